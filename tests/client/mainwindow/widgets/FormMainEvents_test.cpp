// Connect-all, the application's events, the computer's suspend and resume and the Safety
// panel, through the real main window on Qt's offscreen platform: a temporary program folder
// (KARVEL_ROOT) with our generated skin, characters that log in to the demo world server, a
// fake source of the system's power signals, and the program launcher recording the restart.
#include "client/mainwindow/widgets/ClientStartUp.h"
#include "client/mainwindow/widgets/Docking.h"
#include "client/mainwindow/widgets/CommandActions.h"
#include "client/mainwindow/widgets/FormMain.h"

#include "client/characters/Character.h"
#include "client/characters/SelectCharacters.h"
#include "client/characters/SharedMemory.h"
#include "client/config/ConfigEx.h"
#include "client/config/PosMemory.h"
#include "client/mainwindow/FormMainRules.h"
#include "client/mainwindow/Singletons.h"
#include "client/mainwindow/StatusBars.h"
#include "client/log/widgets/FormMEdit.h"
#include "client/map/widgets/FormMap.h"
#include "client/map/widgets/MapCommands.h"
#include "foundation/MacroSocket.h"
#include "platform/Cp932.h"
#include "platform/Fs.h"
#include "platform/UiHooks.h"
#include "platform/qt/QtDispatcher.h"
#include "tests/client/ClientProgramFolder.h"
#include "tests/support/TestSupport.h"
#include "tests/support/qt/QtTestSupport.h"
#include "tools/demoworld/Server.h"
#include "tools/skingen/SkinGen.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QStatusBar>
#include <QTabBar>
#include <QTest>
#include <QTextDocument>
#include <QTimer>

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

using namespace Qor;
using DemoWorld::Server;

namespace {

using QtTestSupport::WaitQt;
using TInhibit = TPowerSource::TInhibit;

// The system's power signals as a test sends them.
class FakePowerSource final : public TPowerSource {
public:
    bool Available() const override { return true; }
    bool Inhibit(TInhibit kind, const std::string&) override
    {
        held = kind;
        return true;
    }
    TInhibit held = TInhibit::None;
};

struct Launch {
    std::string program;
    bool socketGone = false;    // the old copy no longer served macros
    bool windowGone = false;    // its main window was gone
    bool threadsGone = false;   // its open characters were freed
};

class FormMainEventsTest : public testing::Test {
protected:
    void SetUp() override
    {
        env_ = std::make_unique<TestSupport::ClientTestEnvironment>(root_.Path(), "Karvel test events");
        TFormMain::SetProgramLauncher([this](const std::string& path, const std::vector<std::string>&) {
            if (path != SelfPath())
                return false;  // the wizard and the updater of a folder without characters
            Launch launch;
            launch.program = path;
            launch.socketGone = !std::filesystem::exists(SocketPath());
            launch.windowGone = FormMain.isNull();
            launch.threadsGone = !SelectCharacters;
            launched_.push_back(launch);
            return true;
        });
        server_.Start(0);
    }

    void TearDown() override
    {
        env_.reset();
        server_.Stop();
    }

    static std::string SelfPath()
    {
        return Platform::Fs::FromNative(QFile::encodeName(QCoreApplication::applicationFilePath()).toStdString());
    }

    std::string SocketPath() const
    {
        return runtime_.Path() + "karvel/" + MacroSocket::SocketName(Platform::Fs::FromNative(root_.Path()));
    }

    void Register(const std::string& name) const
    {
        TestSupport::RegisterCharacter(root_, name, server_.Port());
    }

    TFormMain& Start()
    {
        TFormMain* form = ClientStartUp::Start();
        EXPECT_TRUE(form);
        return *form;
    }

    // Opens the registered characters as unconnected tabs, in order.
    void OpenTabs(TFormMain& form, int count)
    {
        Config->Tab->ConnectIfAddCharacter = false;
        for (int n = 0; n < count; ++n)
            form.CharacterMenuClick(n);
        ASSERT_EQ(SelectCharacters->Count(), count);
        form.Commands()->Refresh();  // the actions that need an active character
    }

    bool Connected(int index) const
    {
        const classCharacter* character = SelectCharacters ? SelectCharacters->Get(index) : nullptr;
        return character && character->Connected();
    }

    // The number of connections the server has taken.
    int Clients() const
    {
        int n = 0;
        while (server_.State(n + 1))
            ++n;
        return n;
    }

    bool InWorld(int client)
    {
        return WaitQt([&] {
            auto state = server_.State(client);
            return state && state->connected && state->stage == DemoWorld::Stage::InWorld;
        });
    }

    // Clicks the button captioned `caption` of the next modal message box, once it shows.
    void AnswerNextBox(const QString& objectName, const QString& caption)
    {
        QTimer::singleShot(20, [this, objectName, caption] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || box->objectName() != objectName) {
                AnswerNextBox(objectName, caption);  // not up yet
                return;
            }
            boxes_.push_back(box->windowTitle() + QLatin1Char('|') + box->text());
            for (QAbstractButton* button : box->buttons())
                if (button->text() == caption) {
                    button->click();
                    return;
                }
            box->reject();
        });
    }

    std::string ReadFile(const std::string& relative) const
    {
        std::ifstream in(root_.Path() + relative, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    TestSupport::TempDir root_;
    TestSupport::PrivateRuntimeDir runtime_;
    std::unique_ptr<TestSupport::ClientTestEnvironment> env_;
    Server server_;
    std::vector<Launch> launched_;
    QStringList boxes_;
};

TEST_F(FormMainEventsTest, ConnectAllSkipsTheConnectedAndPausesBetweenTheOthers)
{
    for (const char* name : {"a", "b", "c"})
        Register(name);
    TFormMain& form = Start();
    OpenTabs(form, 3);
    // The second is connected already.
    SelectCharacters->Connect(1);
    ASSERT_TRUE(InWorld(1));
    std::vector<bool> hook;
    form.SetAllOpenRunningHook([&](bool running) { hook.push_back(running); });

    QElapsedTimer clock;
    clock.start();
    form.Commands()->Action(TActionId::AllOpen)->trigger();
    ASSERT_TRUE(form.AllOpenRunning());
    EXPECT_EQ(form.AllOpen()->NextIndex(), 1) << "the first is connected at once";
    // The command bar waits for the run's end.
    ASSERT_TRUE(DockingControl && DockingControl->Bar(1));
    EXPECT_FALSE(DockingControl->Bar(1)->isEnabled());

    // Meanwhile the tabs cannot be closed (beep and the hint for 3 s), dragged or popped up.
    form.CloseTabAt(2);
    EXPECT_EQ(SelectCharacters->Count(), 3);
    EXPECT_EQ(form.StatusPanelText(2), FormMainRules::TabBusyText());
    EXPECT_EQ(StatusBars->Timer().Enabled(), true);
    QTabBar* tabs = form.SelectCharacterTab();
    emit tabs->customContextMenuRequested(tabs->tabRect(2).center());
    EXPECT_FALSE(QApplication::activePopupWidget()) << "no tab popup while connecting";
    ASSERT_TRUE(InWorld(2));
    EXPECT_TRUE(Connected(0));

    // The third after the pause, skipping the second.
    ASSERT_TRUE(WaitQt([&] { return form.AllOpen()->NextIndex() == 3; }));
    EXPECT_GE(clock.elapsed(), classAllOpen::StepMs);
    ASSERT_TRUE(InWorld(3));
    EXPECT_TRUE(Connected(2));
    EXPECT_EQ(Clients(), 3) << "the connected second was not connected again";
    // The run ends after the pause that follows the last connection.
    ASSERT_TRUE(WaitQt([&] { return !form.AllOpenRunning(); }));
    EXPECT_GE(clock.elapsed(), 2 * classAllOpen::StepMs);
    EXPECT_EQ(hook, std::vector<bool>({true, false}));
    EXPECT_TRUE(DockingControl->Bar(1)->isEnabled());
    // Now the close goes through.
    form.CloseTabAt(2);
    EXPECT_EQ(SelectCharacters->Count(), 2);
}

TEST_F(FormMainEventsTest, ClosingTheWindowMidRunConnectsNothingMore)
{
    for (const char* name : {"a", "b", "c"})
        Register(name);
    TFormMain& form = Start();
    OpenTabs(form, 3);
    std::vector<bool> hook;
    form.SetAllOpenRunningHook([&](bool running) { hook.push_back(running); });
    form.AllOpenExecute();
    ASSERT_TRUE(form.AllOpenRunning());
    ASSERT_TRUE(SelectCharacters->Get(0)->Thread()) << "the first connection started at once";
    form.close();
    EXPECT_FALSE(form.AllOpenRunning());
    EXPECT_EQ(hook, std::vector<bool>({true, false}));
    // Well past two pauses: the others never started a connection.
    QTest::qWait(3 * classAllOpen::StepMs);
    EXPECT_FALSE(SelectCharacters->Get(1)->Thread());
    EXPECT_FALSE(SelectCharacters->Get(2)->Thread());
    EXPECT_LE(Clients(), 1);
}

// A world that sends thousands of "#m-edit"/"#." pairs at once: each pair opens and closes a
// signboard editor through the main thread. Closing the window meanwhile ends the character's
// thread without handling the rest of that batch, so the shut-down opens no more editors.
TEST_F(FormMainEventsTest, ClosingTheWindowDuringAFloodOfEditorsLeavesTheRestOfTheBatch)
{
    Register("a");
    TFormMain& form = Start();
    form.CharacterMenuClick(0);
    ASSERT_TRUE(InWorld(1));

    struct EditorsShown : QObject {
        int count = 0;
        bool eventFilter(QObject* object, QEvent* event) override
        {
            if (event->type() == QEvent::Show && dynamic_cast<TFormMEdit*>(object))
                ++count;
            return false;
        }
    } editors;
    qApp->installEventFilter(&editors);
    std::string flood;
    for (int i = 0; i < 3000; ++i)
        flood += "#m-edit\n#.\n";
    ASSERT_TRUE(server_.SendRaw(1, flood));
    ASSERT_TRUE(WaitQt([&] { return editors.count >= 1; }));
    const int beforeClose = editors.count;
    form.close();
    qApp->removeEventFilter(&editors);
    EXPECT_FALSE(SelectCharacters->Get(0)->Thread() && SelectCharacters->Get(0)->Connected());
    EXPECT_LE(editors.count - beforeClose, 1) << "editors opened while the window closed";
}

TEST_F(FormMainEventsTest, PowerSignalsFollowTheSettings)
{
    for (const char* name : {"a", "b"})
        Register(name);
    TFormMain& form = Start();
    OpenTabs(form, 2);
    auto fake = std::make_unique<FakePowerSource>();
    FakePowerSource* power = fake.get();
    Config->Other->PowerSuspend = 1;
    Config->Other->PowerResume = 1;
    form.SetPowerSource(std::move(fake));
    EXPECT_EQ(power->held, TInhibit::Delay);
    form.AllOpenExecute();
    ASSERT_TRUE(InWorld(1));
    ASSERT_TRUE(InWorld(2));

    // The suspend: every tab is force-closed, then the delay inhibitor is let go.
    power->onPrepareForSleep(true);
    EXPECT_EQ(power->held, TInhibit::None);
    ASSERT_TRUE(server_.WaitForDisconnect(1, std::chrono::seconds(10)));
    ASSERT_TRUE(server_.WaitForDisconnect(2, std::chrono::seconds(10)));
    ASSERT_TRUE(WaitQt([&] { return !Connected(0) && !Connected(1) && !form.AllOpenRunning(); }));

    // The resume connects all again.
    power->onPrepareForSleep(false);
    EXPECT_EQ(power->held, TInhibit::Delay);
    ASSERT_TRUE(form.AllOpenRunning());
    ASSERT_TRUE(InWorld(3));
    ASSERT_TRUE(InWorld(4));

    // 2 holds a block inhibitor once the settings are applied, and the suspend closes nothing.
    Config->Other->PowerSuspend = 2;
    Config->Other->PowerResume = 0;
    Config->AfterLoad();
    EXPECT_EQ(power->held, TInhibit::Block);
    power->onPrepareForSleep(true);
    power->onPrepareForSleep(false);
    QTest::qWait(100);
    EXPECT_TRUE(Connected(0) && Connected(1));
    EXPECT_EQ(power->held, TInhibit::Block);
}

TEST_F(FormMainEventsTest, SafetyResetsThePositionsAndRestartsAfterTheShutDown)
{
    TFormMain& form = Start();
    ASSERT_TRUE(std::filesystem::exists(SocketPath())) << "the macro server serves";
    PosMemory->FormMap->Left = 33;
    PosMemory->Save();
    const std::string moved = ReadFile("Config/PosMemory.ini");
    Config->Other->PowerResume = 1;
    Config->Save();
    const std::string settings = ReadFile("Config/Karvel.ini");
    QLabel* panel = form.SafetyPanel();
    ASSERT_TRUE(panel);
    form.resize(600, 400);
    form.show();
    const QPoint inside(10, panel->height() / 2 + 2);

    // Held down the panel draws the held cells; released outside it only redraws.
    const QImage up = panel->grab().toImage();
    QTest::mousePress(panel, Qt::LeftButton, {}, inside);
    EXPECT_TRUE(form.SafetyPressed());
    const QImage down = panel->grab().toImage();
    EXPECT_NE(up.pixel(4, 6), down.pixel(4, 6));
    QTest::mouseRelease(panel, Qt::LeftButton, {}, QPoint(panel->width() + 20, inside.y()));
    EXPECT_FALSE(form.SafetyPressed());
    EXPECT_TRUE(boxes_.isEmpty());

    // Cancel at either question changes nothing.
    AnswerNextBox(QStringLiteral("AskSafetyChoice"), QStringLiteral("Cancel"));
    QTest::mousePress(panel, Qt::LeftButton, {}, inside);
    QTest::mouseRelease(panel, Qt::LeftButton, {}, inside);
    AnswerNextBox(QStringLiteral("AskSafetyChoice"), QString::fromUtf8("表示位置(&D)"));
    AnswerNextBox(QStringLiteral("ConfirmSafetyReset"), QStringLiteral("Cancel"));
    form.Commands()->Action(TActionId::SafetyButton)->trigger();
    ASSERT_EQ(boxes_.size(), 3);
    EXPECT_TRUE(form.isVisible());
    EXPECT_EQ(ReadFile("Config/PosMemory.ini"), moved);

    // Positions, OK: the positions' defaults are written, the settings stay, the window closes.
    AnswerNextBox(QStringLiteral("AskSafetyChoice"), QString::fromUtf8("表示位置(&D)"));
    AnswerNextBox(QStringLiteral("ConfirmSafetyReset"), QStringLiteral("OK"));
    QTest::mousePress(panel, Qt::LeftButton, {}, inside);
    QTest::mouseRelease(panel, Qt::LeftButton, {}, inside);
    ASSERT_EQ(boxes_.size(), 5);
    EXPECT_EQ(boxes_[4], QString::fromUtf8("Karvel 安心ボタン|表示位置を初期化します。\n初期化後に Karvel を自動的に再起動します。\n"
                                           "接続しているキャラクターは全て切断されます。\n\nよろしいですか？"));
    EXPECT_FALSE(form.isVisible());
    EXPECT_TRUE(launched_.empty()) << "nothing starts while this copy still runs";
    ClientStartUp::Finish();
    EXPECT_NE(ReadFile("Config/PosMemory.ini"), moved);
    EXPECT_EQ(ReadFile("Config/Karvel.ini"), settings);
    // The restart comes last: the old copy's macro socket, window and connections are gone.
    ASSERT_EQ(launched_.size(), 1u);
    EXPECT_TRUE(launched_[0].socketGone);
    EXPECT_TRUE(launched_[0].windowGone);
    EXPECT_TRUE(launched_[0].threadsGone);

    // The next start reads the defaults that were written.
    Start();
    EXPECT_NE(PosMemory->FormMap->Left, 33);
    EXPECT_EQ(Config->Other->PowerResume.load(), 1);
}

TEST_F(FormMainEventsTest, ActivationSendsTheChatModeLinesAndRestoreShowsOnlyWhatMinimiseHid)
{
    Register("a");
    TFormMain& form = Start();
    Config->Tab->ConnectIfAddCharacter = true;
    form.CharacterMenuClick(0);
    ASSERT_TRUE(InWorld(1));
    Config->Automation->AutoChatModeDeactivate = true;
    const std::size_t before = server_.LinesOf(1).size();
    form.ApplicationEventsDeactivate();
    form.ApplicationEventsActivate();
    ASSERT_TRUE(WaitQt([&] { return server_.LinesOf(1).size() >= before + 4; }));
    const auto lines = server_.LinesOf(1);
    EXPECT_EQ(std::vector<std::string>(lines.begin() + static_cast<long>(before), lines.end()),
              std::vector<std::string>({"#leave-win", "", "#enter-win", "#map"}));

    // Two windows of the main window: one shown, one the player hid.
    form.show();
    auto* shown = new QWidget(&form, Qt::Window);
    auto* hidden = new QWidget(&form, Qt::Window);
    shown->show();
    hidden->show();
    hidden->hide();
    QWidget* map = MapCommands::FormMap();
    form.setWindowState(Qt::WindowMinimized);
    EXPECT_TRUE(form.MinimizedByApp());
    EXPECT_FALSE(shown->isVisible());
    EXPECT_FALSE(hidden->isVisible());
    if (map) {
        EXPECT_FALSE(map->isVisible());
    }
    form.setWindowState(Qt::WindowNoState);
    EXPECT_FALSE(form.MinimizedByApp());
    EXPECT_TRUE(shown->isVisible());
    EXPECT_FALSE(hidden->isVisible()) << "the player hid it before the minimise";
    // The map window follows its switch, whether or not it was shown.
    ASSERT_TRUE(map);
    EXPECT_EQ(map->isVisible(), form.Commands()->Action(TActionId::DispMap)->isChecked());
    // The restore returns to the game: "#enter-win" and "#map" again (the activation that
    // follows it may send them once more), and nothing else.
    ASSERT_TRUE(WaitQt([&] { return server_.LinesOf(1).size() >= before + 6; }));
    QTest::qWait(100);
    const auto after = server_.LinesOf(1);
    const std::vector<std::string> restored(after.begin() + static_cast<long>(before) + 4, after.end());
    ASSERT_EQ(restored.size() % 2, 0u);
    for (std::size_t i = 0; i < restored.size(); i += 2)
        EXPECT_EQ(std::vector<std::string>(restored.begin() + static_cast<long>(i), restored.begin() + static_cast<long>(i) + 2),
                  std::vector<std::string>({"#enter-win", "#map"}));
}

TEST_F(FormMainEventsTest, ServerTextsShowAsPlainText)
{
    Register("a");
    TFormMain& form = Start();
    const std::string hostile = "<b>Town</b> &amp; <img src=x>";
    StatusBars->SetMainText(hostile);
    EXPECT_EQ(form.StatusPanelText(2), hostile);
    for (QLabel* label : form.statusBar()->findChildren<QLabel*>())
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->objectName().toStdString();
    // The map window's panel shows the location the same way.
    ASSERT_TRUE(MapCommands::FormMap());
    StatusBars->SetMapText(hostile);
    EXPECT_EQ(MapCommands::FormMap()->MapStatusText().toStdString(), hostile);
    int showing = 0;
    for (QLabel* label : MapCommands::FormMap()->findChildren<QLabel*>())
        if (label->text() == QString::fromStdString(hostile)) {
            ++showing;
            EXPECT_EQ(label->textFormat(), Qt::PlainText);
        }
    EXPECT_EQ(showing, 1);
    // The Character menu's hint (the location the server last named) as a tool tip.
    form.SetCharacterMenuHint("a", hostile);
    QAction* item = form.MenuCharacter()->actions().value(0);
    ASSERT_TRUE(item);
    QTextDocument shown;
    shown.setHtml(item->toolTip());
    EXPECT_EQ(shown.toPlainText().toStdString(), hostile);
}

} // namespace
