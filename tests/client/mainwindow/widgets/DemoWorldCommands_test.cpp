// The demo world against the real client: every game command of the command table, reached
// as the player reaches it (the window's actions, their dialogs, the game keys), goes to the
// demo world on loopback in the form the client sends it, and the world answers each one as a
// world does. None comes back as the character's speech.
#include "client/mainwindow/widgets/ClientStartUp.h"
#include "client/mainwindow/widgets/CommandActions.h"
#include "client/mainwindow/widgets/FormMain.h"
#include "client/mainwindow/widgets/NumberDialogs.h"

#include "client/characters/Character.h"
#include "client/characters/CommonData.h"
#include "client/characters/ListMode.h"
#include "client/characters/PersonalThread.h"
#include "client/characters/SelectCharacters.h"
#include "client/config/ConfigEx.h"
#include "client/log/IeView.h"
#include "client/log/MEdit.h"
#include "client/mainwindow/Command.h"
#include "client/mainwindow/Singletons.h"
#include "controls/widgets/NewEdit.h"
#include "client/map/widgets/FormEagleEye.h"
#include "platform/Cp932.h"
#include "platform/Dispatcher.h"
#include "tests/client/ClientProgramFolder.h"
#include "tests/support/TestSupport.h"
#include "tests/support/qt/QtTestSupport.h"
#include "tools/demoworld/World.h"

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <set>
#include <thread>

using namespace Qor;

namespace {

using QtTestSupport::WaitQt;
using TestSupport::Sjis;

class DemoWorldCommandsTest : public testing::Test {
protected:
    void SetUp() override
    {
        env_ = std::make_unique<TestSupport::ClientTestEnvironment>(root_.Path(), "Karvel test demo world");
        worlds_.Start(0, [this](int world, const DemoWorld::TraceEvent& event) {
            if (world == 1 && event.kind == DemoWorld::TraceEvent::Kind::Sent) {
                std::lock_guard lock(mutex_);
                sent_.push_back(event.text);
            }
        });
    }

    void TearDown() override
    {
        env_.reset();
        worlds_.Stop();
    }

    // What the world said since the last call, once it has taken every line the client sent
    // before (a marker line is sent after them and awaited; the world answers a line before
    // it reads the next).
    std::vector<std::string> Answers()
    {
        static int marker = 0;
        const std::string mark = "#mark-" + std::to_string(++marker);
        SelectCharacters->SendTo(mark + "\n", 0);
        EXPECT_TRUE(worlds_.First().WaitForLine(mark, std::chrono::seconds(10)).has_value()) << mark;
        std::lock_guard lock(mutex_);
        std::vector<std::string> since(sent_.begin() + static_cast<long>(std::min(seen_, sent_.size())), sent_.end());
        seen_ = sent_.size();
        return since;
    }

    // Waits until the client has taken everything the world sent so far: a line the world
    // sends now reaches the log after them.
    void Settle(TFormMain& form)
    {
        static int sync = 0;
        const std::string line = "DM > settled-" + std::to_string(++sync);
        ASSERT_TRUE(worlds_.First().Send(1, line));
        EXPECT_TRUE(WaitQt([&] { return form.LogView()->GetBodyHtml().find(line.substr(5)) != std::string::npos; }))
            << line;
        Answers();
    }

    // A list or a question left open by the command before is cancelled with ".", as the player
    // would; the world passes over a "." when nothing is open. The client's own idea of an open
    // list is not asked: it rests on how soon the list came after the command, so under load a
    // list it was not waiting for stays open in the world.
    void CancelList(TFormMain& form)
    {
        SelectCharacters->SendTo(".\n", 0);
        Answers();
        Settle(form);
    }

    // Answers the dialog the next command opens (the calculator or a text prompt).
    static void AnswerDialog(const QString& text)
    {
        QTimer::singleShot(0, [text] {
            if (auto* calculator = dynamic_cast<TIntInputDialog*>(QApplication::activeModalWidget())) {
                calculator->Edit()->setText(text);
                QTest::keyClick(calculator->Edit(), Qt::Key_Return);
            } else if (auto* prompt = dynamic_cast<TStringDialog*>(QApplication::activeModalWidget())) {
                prompt->InputArea()->setText(text);
                QTest::keyClick(prompt->InputArea(), Qt::Key_Return);
            } else {
                ADD_FAILURE() << "no dialog";
            }
        });
    }

    TestSupport::TempDir root_;
    std::unique_ptr<TestSupport::ClientTestEnvironment> env_;
    DemoWorld::DemoWorlds worlds_{DemoWorld::Scenario::Default()};
    std::mutex mutex_;
    std::vector<std::string> sent_;
    std::size_t seen_ = 0;
};

TEST_F(DemoWorldCommandsTest, EveryGameCommandIsAnsweredAndNoneIsEchoedAsSpeech)
{
    TestSupport::RegisterCharacter(root_, "a", worlds_.First().Port());
    TFormMain* form = ClientStartUp::Start();
    ASSERT_TRUE(form);
    form->activateWindow();
    form->CharacterMenuClick(0);
    ASSERT_TRUE(WaitQt([&] {
        auto state = worlds_.First().State(1);
        return state && state->stage == DemoWorld::Stage::InWorld;
    }));
    // The function-key shortcuts carry commands of their own.
    Config->Shortcut->SetShortcutF08("look");
    Config->Shortcut->SetShortcutF09("spells");
    Config->Shortcut->SetShortcutF10("skills");
    Config->Shortcut->SetShortcutF11("check");
    Config->Shortcut->SetShortcutF12("sort");
    Answers();

    const std::string speech = Sjis("旅人 > ");
    // The game keys that send words of their own.
    form->EditDummy()->setFocus();
    for (Qt::Key key : {Qt::Key_H, Qt::Key_Y, Qt::Key_N}) {
        Answers();
        QTest::keyClick(form->EditDummy(), key);
        const std::vector<std::string> answers = Answers();
        EXPECT_FALSE(answers.empty()) << key;
        for (const std::string& line : answers)
            EXPECT_NE(line.rfind(speech, 0), 0u) << key << ": " << line;
    }

    // Each row of the table that sends game commands; the Alt+G word is speech by design.
    std::vector<TActionId> commands;
    for (const TActionRow& row : ActionTable())
        if (row.number <= 61)
            commands.push_back(row.id);
    for (TActionId id : commands) {
        const TActionRow& row = ActionRow(id);
        CancelList(*form);
        Answers();
        form->Commands()->Refresh();
        ASSERT_TRUE(form->Commands()->Action(id)->isEnabled()) << row.name;
        if (id == TActionId::Pay)
            AnswerDialog(QStringLiteral("5"));
        if (id == TActionId::Search)
            AnswerDialog(QStringLiteral("ようこそ"));
        if (id == TActionId::Appear || id == TActionId::Disappear)
            AnswerDialog(QStringLiteral("ゴーレム"));
        form->Commands()->Action(id)->trigger();
        std::vector<std::string> answers;
        if (id != TActionId::Write) {
            answers = Answers();
            Settle(*form);
        } else {
            // The signboard editor sends its lines and the end line ".".
            classMEdit& editor = static_cast<classMEdit&>(*SelectCharacters->Active()->common->medit);
            ASSERT_TRUE(WaitQt([&] { return editor.IsOpen(); }));
            EXPECT_EQ(editor.Send(classMEdit::WireText(Sjis("デモの看板"), true)), 0);
            // The world's "#." closes the editor and frees the character.
            ASSERT_TRUE(WaitQt([&] { return !editor.IsOpen(); }));
            answers = Answers();
            EXPECT_NE(std::find(answers.begin(), answers.end(), "#."), answers.end());
            Settle(*form);
        }
        EXPECT_FALSE(answers.empty()) << row.name << " got no answer";
        for (const std::string& line : answers)
            EXPECT_NE(line.rfind(speech, 0), 0u) << row.name << " came back as speech: " << line;
        if (id == TActionId::EagleEye) {
            EXPECT_TRUE(WaitQt([] {
                for (QWidget* window : QApplication::topLevelWidgets())
                    if (dynamic_cast<TFormEagleEye*>(window) && window->isVisible())
                        return true;
                return false;
            })) << "the eagle-eye view opens";
        }
    }

    // 切断: the world logs the character out and ends the connection. As on a loaded machine, its
    // answer comes while the connection thread waits for the UI thread: once the thread idles,
    // the UI thread serves nothing until an idle tick's call to it is queued.
    classPersonalThread& thread = *SelectCharacters->Active()->Thread();
    const unsigned long long ticks = thread.IdleTickCount();
    ASSERT_TRUE(WaitQt([&] { return thread.IdleTickCount() > ticks; }));
    Platform::Dispatcher& dispatcher = *Platform::Dispatcher::Installed();
    dispatcher.ServePending();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (dispatcher.QueuedCount() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_GT(dispatcher.QueuedCount(), 0u) << "no call of an idle tick";
    // The wait serves the client's UI thread: the connection thread may be waiting for it (an
    // idle tick refreshes the active tab through a waiting call every 100 ms) when "#x" comes,
    // and reads the line and closes its socket only after that call.
    form->Commands()->Action(TActionId::Close)->trigger();
    EXPECT_TRUE(WaitQt([&] { return worlds_.First().WaitForDisconnect(1, std::chrono::milliseconds(0)); }));
    std::lock_guard lock(mutex_);
    EXPECT_EQ(sent_.back(), "#x");
}

}  // namespace
