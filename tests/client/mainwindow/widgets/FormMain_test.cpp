// The client as a player meets it, on Qt's offscreen platform: the start-up in a temporary
// program folder (KARVEL_ROOT) with our generated skin, the Character menu, tabs that connect
// to the demo world server, and the shut-down that stops every connection first.
#include "client/mainwindow/widgets/ClientStartUp.h"
#include "client/mainwindow/widgets/FormMain.h"

#include "client/characters/Character.h"
#include "client/characters/CommonData.h"
#include "client/characters/ListCharacters.h"
#include "client/characters/PersonalThread.h"
#include "client/characters/SelectCharacters.h"
#include "client/characters/SharedMemory.h"
#include "client/config/PosMemory.h"
#include "client/log/IeView.h"
#include "client/log/widgets/IeViewWidget.h"
#include "client/log/widgets/TextWindows.h"
#include "client/mainwindow/FormMainRules.h"
#include "client/mainwindow/Singletons.h"
#include "foundation/AliasBounds.h"
#include "platform/Cp932.h"
#include "platform/qt/QtDispatcher.h"
#include "platform/qt/QtUiHooks.h"
#include "tests/client/ClientProgramFolder.h"
#include "tests/client/mainwindow/MainWindowTestSupport.h"
#include "tests/support/TestSupport.h"
#include "tests/support/qt/QtTestSupport.h"
#include "tools/skingen/SkinGen.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QTimer>
#include <QTabBar>

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <thread>

using namespace Qor;
using DemoWorld::Server;
using TestSupport::Sjis;

namespace {

using QtTestSupport::WaitQt;

// Ends the test program when a step hangs.
class Watchdog {
public:
    explicit Watchdog(std::chrono::seconds limit)
        : thread_([this, limit](std::stop_token stop) {
              std::unique_lock lock(mutex_);
              // The predicate always answers false, so wait_for returns false both when the limit
              // passes and when the stop token is requested; only the stop_requested check tells
              // the two apart. If the guarded step ends after 2 s of a 30 s limit, the
              // destructor's stop request wakes the wait, stop_requested() is true, and nothing
              // happens.
              if (!cv_.wait_for(lock, stop, limit, [] { return false; }) && !stop.stop_requested()) {
                  std::cerr << "watchdog: the step did not end within " << limit.count() << " s\n";
                  // The hung step holds the main thread, so no test assertion could report it;
                  // abort ends the whole test program instead.
                  std::abort();
              }
          })
    {
    }

private:
    std::mutex mutex_;
    std::condition_variable_any cv_;
    // Declared after the mutex and the condition variable, so both exist before the thread starts
    // waiting on them. The thread is destroyed first, and that destruction requests the stop and
    // joins.
    std::jthread thread_;
};

// One program start that the form asked for, recorded instead of run.
struct Launch {
    std::string program;
    std::vector<std::string> args;
};

class FormMainTest : public testing::Test {
protected:
    void SetUp() override
    {
        env_ = std::make_unique<TestSupport::ClientTestEnvironment>(root_.Path(), "Karvel test form", false);
        // Every request is recorded and answered with false, so no program is ever started from
        // these tests.
        TFormMain::SetProgramLauncher([this](const std::string& path, const std::vector<std::string>& args) {
            // Keeps only the part after the last backslash, so "C:\Karvel\KarvelUpdate" is
            // recorded as "KarvelUpdate". A path without a backslash gives npos, and npos + 1
            // wraps to 0, so the whole path is kept.
            launched_.push_back({path.substr(path.rfind('\\') + 1), args});
            return false;
        });
        // Port 0 lets the server take a free port; Register writes the port it got into each
        // character.
        server_.Start(0);
    }

    void TearDown() override
    {
        // The client environment is torn down first, while the demo server still answers its
        // connections.
        env_.reset();
        server_.Stop();
    }

    void Register(const std::string& utf8Name) const
    {
        // Writes a character into the temporary program folder that logs in to this fixture's demo
        // server.
        TestSupport::RegisterCharacter(root_, utf8Name, server_.Port());
    }

    TFormMain& Start()
    {
        TFormMain* form = ClientStartUp::Start();
        // EXPECT rather than ASSERT, because gtest's ASSERT macros need a function that returns
        // void.
        EXPECT_TRUE(form);
        return *form;
    }

    QAction* MenuItemFor(TFormMain& form, const std::string& name)
    {
        // Matches on the name taken from the CP932 caption property, not on the shown text, which
        // carries the numbering and accelerator prefix such as "&a：". Returns nullptr when no item
        // has that name.
        for (QAction* item : form.MenuCharacter()->actions())
            if (FormMainRules::CaptionName(item->property("cp932Caption").toByteArray().toStdString()) == name)
                return item;
        return nullptr;
    }

    // Client numbers count the server's connections from 1, in the order they were made. This
    // polls until that connection is open and has reached the in-world stage.
    bool LoggedIn(int client)
    {
        return WaitQt([&] {
            auto state = server_.State(client);
            return state && state->connected && state->stage == DemoWorld::Stage::InWorld;
        });
    }

    // The log view's HTML; tests look in it for lines and for the title picture "Title.bmp".
    std::string Body(TFormMain& form) { return form.LogView()->GetBodyHtml(); }

    // Declared before env_, so the temporary folder outlives the environment that uses it.
    TestSupport::TempDir root_;
    std::unique_ptr<TestSupport::ClientTestEnvironment> env_;
    Server server_;
    std::vector<Launch> launched_;
};

} // namespace

TEST_F(FormMainTest, AFreshProgramFolderGetsItsSettingsAndTheWizard)
{
    TFormMain& form = Start();
    EXPECT_TRUE(form.isVisible());
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Karvel"));
    for (const char* file : {"Config/Karvel.ini", "Config/PosMemory.ini"})
        EXPECT_TRUE(std::filesystem::exists(root_.Path() + file)) << file;
    // No character yet: the wizard, and the updater with the full update.
    ASSERT_EQ(launched_.size(), 2u);
    // The launcher keeps only file names, so these checks hold wherever the program folder lies.
    EXPECT_EQ(launched_[0].program, "KarvelNewCharacter");
    EXPECT_TRUE(launched_[0].args.empty());
    EXPECT_EQ(launched_[1].program, "KarvelUpdate");
    // A folder with no characters gets the full update flags; compare the two flags asked for once
    // characters exist.
    EXPECT_EQ(launched_[1].args, (std::vector<std::string>{"-c", "-w", "-a", "-u"}));
    EXPECT_TRUE(form.MenuCharacter()->actions().isEmpty());
    // The skin: its tab icons, its menu captions and the title picture.
    EXPECT_EQ(form.TabIconCount(), 4);
    EXPECT_EQ(form.TopMenus().size(), 9u);
    EXPECT_EQ(form.TopMenus()[1]->text(), QString::fromUtf8("キャラクター(&C)"));
    EXPECT_NE(Body(form).find("Title.bmp"), std::string::npos);
    EXPECT_EQ(form.StatusPanelText(1), Sjis("発言")) << "the input line has the focus";
}

// An alias file left out for its size, whose name reads like markup: the box at start-up names
// it as it is, not as a heading.
TEST_F(FormMainTest, TheAliasBoxShowsFileNamesAsTheyAre)
{
    // Markup-like name; one byte past MaxAliasFileBytes is enough for start-up to leave the file
    // out and say so.
    const std::string name = "<h1>ALIAS<i>x.ali";
    root_.Write("chara/" + name, "");
    std::filesystem::resize_file(root_.Path() + "chara/" + name, MaxAliasFileBytes + 1);
    // Real Qt message boxes for this test; the previous hooks are kept and put back after the
    // start-up.
    auto headless = Platform::InstallUiHooks(std::make_unique<Platform::QtUiHooks>(env_->Dispatcher()));
    QString text;
    bool plain = false, seen = false;
    // Polls every 20 ms. The box is modal inside Start(), and its event loop keeps running this
    // timer.
    QTimer watch;   // the box comes up inside the start-up
    QObject::connect(&watch, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        const auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
        if (label && label->text().contains(QStringLiteral("ALIAS"))) {
            seen = true;
            text = label->text();
            // Counts as plain when the label is set to plain text, or when it is automatic and Qt
            // would not take the text for rich text.
            plain = label->textFormat() == Qt::PlainText ||
                    (label->textFormat() == Qt::AutoText && !Qt::mightBeRichText(label->text()));
        }
        // Any modal box is dismissed with its first button, so no box leaves the start-up waiting.
        box->buttons().first()->click();
    });
    watch.start(20);
    Start();
    Platform::InstallUiHooks(std::move(headless));
    ASSERT_TRUE(seen);
    EXPECT_TRUE(text.contains(QString::fromStdString(name))) << text.toStdString();
    EXPECT_TRUE(plain) << "the name is read as markup";
}

TEST_F(FormMainTest, TheCharacterMenuNamesEveryRegisteredCharacter)
{
    // Twelve characters, so the menu runs past its tenth item and the letter accelerators appear.
    for (int i = 0; i < 12; ++i)
        Register("c" + std::to_string(100 + i));
    root_.Write("c105.chara/Trans.log",
                Sjis("ID\r\n2026/01/02 03:04:05 デモの国                        広場                            "
                     "127.0.0.1 20017 ログイン中\r\n"));
    TFormMain& form = Start();
    const QList<QAction*> items = form.MenuCharacter()->actions();
    ASSERT_EQ(items.size(), 12);
    for (int n = 0; n < 12; ++n) {
        const std::string caption = items[n]->property("cp932Caption").toByteArray().toStdString();
        const std::string name = ListCharacters->names[n];
        EXPECT_EQ(caption, FormMainRules::CharacterMenuCaption(n, name));
        EXPECT_EQ(items[n]->text().toStdString(), Platform::Cp932::ToDisplay(caption));
        const std::string hint = name == "c105" ? Sjis("現在地 ： デモの国 ： 広場") : Sjis("現在地 ： ???");
        EXPECT_EQ(TextWindows::Bytes(items[n]->statusTip()), hint) << name;
    }
    EXPECT_EQ(items[10]->text().left(3), QString::fromUtf8("&a："));
    EXPECT_EQ(items[11]->text().left(3), QString::fromUtf8("&b："));
    // Characters exist: only the updater's check.
    ASSERT_EQ(launched_.size(), 1u);
    EXPECT_EQ(launched_[0].args, (std::vector<std::string>{"-c", "-w"}));
}

TEST_F(FormMainTest, TheLastSessionReopensItsTabsUnconnected)
{
    for (const char* name : {"a", "b", "c"})
        Register(name);
    // "stranger" is not registered and the second "b" repeats one. Only b and a open, in the
    // file's order.
    root_.Write("Config/TabSession.ini", "b\r\nstranger\r\na\r\nb\r\n");
    TFormMain& form = Start();
    QTabBar* tabs = form.SelectCharacterTab();
    ASSERT_EQ(tabs->count(), 2);
    EXPECT_EQ(form.TabText(0), "b");
    EXPECT_EQ(form.TabText(1), "a");
    EXPECT_EQ(tabs->currentIndex(), 0);
    EXPECT_EQ(SelectCharacters->Active()->Name(), "b");
    EXPECT_TRUE(MenuItemFor(form, "a")->isChecked());
    EXPECT_TRUE(MenuItemFor(form, "b")->isChecked());
    EXPECT_FALSE(MenuItemFor(form, "c")->isChecked());
    EXPECT_EQ(form.TabIconShown(0), 2);
    EXPECT_EQ(form.TabIconShown(1), 2);
    // No client reaches the server within 200 ms, so the reopened tabs stay unconnected.
    EXPECT_FALSE(server_.WaitForClient(std::chrono::milliseconds(200)).has_value()) << "nothing connects";
}

TEST_F(FormMainTest, AMenuClickOpensAndConnectsAndTheIconsFollow)
{
    Register("a");
    Register("b");
    TFormMain& form = Start();
    // Needed for the application-active check after Enter is sent.
    form.activateWindow();

    MenuItemFor(form, "a")->trigger();
    ASSERT_EQ(form.SelectCharacterTab()->count(), 1);
    EXPECT_TRUE(MenuItemFor(form, "a")->isChecked());
    ASSERT_TRUE(LoggedIn(1));
    EXPECT_EQ(SelectCharacters->Active()->Name(), "a");
    EXPECT_TRUE(WaitQt([&] { return form.TabIconShown(0) == 0; })) << "connected";
    // The world's text reaches the log view.
    server_.Send(1, Sjis("DM > /*c=red*/ようこそ/*.*/、テストの国へ。"));
    EXPECT_TRUE(WaitQt([&] { return Body(form).find(Sjis("テストの国へ")) != std::string::npos; }));
    EXPECT_EQ(Body(form).find("Title.bmp"), std::string::npos) << "the title gave way to the log";

    // Enter in the input line sends the caret line.
    form.InputEditWidget()->setFocus();
    form.RestoreInputText("typed line");
    // A Return key press whose text is a carriage return, sent straight to the input widget.
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
    QApplication::sendEvent(form.InputEditWidget(), &enter);
    ASSERT_EQ(QGuiApplication::applicationState(), Qt::ApplicationActive);
    EXPECT_TRUE(server_.WaitForLine("typed line", std::chrono::seconds(5)).has_value());
    EXPECT_EQ(form.InputText(), "typed line\r\n") << "a new empty line after the sent one";

    // A second tab becomes the active one; text for the first marks its tab.
    MenuItemFor(form, "b")->trigger();
    ASSERT_TRUE(LoggedIn(2));
    EXPECT_EQ(form.SelectCharacterTab()->currentIndex(), 1);
    // A villager line is used because DM lines never mark a tab.
    server_.Send(1, Sjis("村人 > more text for a"));  // DM lines never mark a tab
    EXPECT_TRUE(WaitQt([&] { return form.TabIconShown(0) == 1; })) << "new text";
    EXPECT_EQ(Body(form).find("more text for a"), std::string::npos) << "the view shows b";
    // Back on the first tab: its log is shown and the mark is gone.
    form.SelectTab(0);
    // The tab-change handler is called by hand after the index is set.
    form.SelectCharacterTabChange();
    // The line may still be on its way from the connection's batch to the log: it comes.
    EXPECT_TRUE(WaitQt([&] { return Body(form).find("more text for a") != std::string::npos; }));
    EXPECT_TRUE(WaitQt([&] { return form.TabIconShown(0) == 0; }));
    // The world drops the connection: not connected.
    server_.Close(1);
    EXPECT_TRUE(WaitQt([&] { return form.TabIconShown(0) == 2; })) << "disconnected";

    // Clicking a checked item closes its tab; closing a connected tab stops its connection.
    MenuItemFor(form, "a")->trigger();
    EXPECT_EQ(form.SelectCharacterTab()->count(), 1);
    EXPECT_FALSE(MenuItemFor(form, "a")->isChecked());
    form.CloseTabAt(0);
    EXPECT_TRUE(server_.WaitForDisconnect(2, std::chrono::seconds(5)));
    EXPECT_EQ(form.SelectCharacterTab()->count(), 0);
    EXPECT_FALSE(MenuItemFor(form, "b")->isChecked());
    EXPECT_NE(Body(form).find("Title.bmp"), std::string::npos) << "no tab: the title again";
    // The session file is emptied once no tab is left open.
    EXPECT_EQ(root_.Read("Config/TabSession.ini"), "");
}

namespace {

// Another window of the client: it notes whether every connection had stopped when it
// was closed.
class OtherWindow : public QWidget {
public:
    bool closedAfterStop = false;
    int closes = 0;

protected:
    // Counts a character as stopped only when it is disconnected and its thread exists and has
    // finished; a character with no thread counts as not stopped.
    void closeEvent(QCloseEvent* event) override
    {
        ++closes;
        closedAfterStop = true;
        for (int i = 0; i < SelectCharacters->Count(); ++i) {
            classCharacter* c = SelectCharacters->Get(i);
            if (c->Connected() || !c->Thread() || !c->Thread()->Finished())
                closedAfterStop = false;
        }
        QWidget::closeEvent(event);
    }
};

} // namespace

TEST_F(FormMainTest, ClosingStopsEveryConnectionFirstAndKeepsThePlace)
{
    for (const char* name : {"a", "b", "c"})
        Register(name);
    TFormMain& form = Start();
    // The expected session file: each name followed by CRLF, in the order the tabs opened.
    std::string opened;  // the session: the names in the order their tabs opened
    for (int i = 0; i < 3; ++i) {
        form.CharacterMenuClick(i);
        ASSERT_TRUE(LoggedIn(i + 1));
        opened += ListCharacters->names[i] + "\r\n";
    }
    auto* other = new OtherWindow;
    other->setAttribute(Qt::WA_DeleteOnClose);
    other->show();
    form.move(123, 45);
    form.resize(700, 480);
    // Lets layout and geometry settle for 100 ms before the input height is read for the splitter.
    WaitQt([] { return false; }, std::chrono::milliseconds(100));
    const int inputHeight = form.InputEditWidget()->height();

    // Text floods in from all three while the window closes.
    std::atomic<bool> flooding{true};
    // Sends to all three clients until the flag is cleared, so lines are still arriving while the
    // window closes.
    std::jthread flood([&] {
        for (int n = 0; flooding; ++n)
            for (int client = 1; client <= 3; ++client)
                server_.Send(client, "flood line " + std::to_string(n) + " " + std::string(60, 'x'));
    });
    WaitQt([] { return false; }, std::chrono::milliseconds(200));
    bool closedAfterStop = false;
    {
        // The 30 s limit covers only form.close(); a close that hangs aborts the program.
        Watchdog watchdog(std::chrono::seconds(30));
        form.close();
        // Read inside the scope, before the event loop can delete the window (it has
        // WA_DeleteOnClose). closes == 1 shows it was closed exactly once.
        closedAfterStop = other->closedAfterStop && other->closes == 1;  // deleted later, by the loop
    }
    // Ends the flood loop; the jthread joins when the test body ends.
    flooding = false;
    EXPECT_TRUE(closedAfterStop) << "a window closed before every connection had stopped";
    EXPECT_FALSE(form.isVisible());
    for (int client = 1; client <= 3; ++client)
        EXPECT_TRUE(server_.WaitForDisconnect(client, std::chrono::seconds(5))) << client;

    // Finish writes the positions file, so it has to run before the file is read.
    ClientStartUp::Finish();  // the positions reach their file
    const std::string positions = root_.Read("Config/PosMemory.ini");
    for (const std::string& key : {std::string("Left=123"), std::string("Top=45"), std::string("Width=700"),
                                   std::string("Height=480"), "FormMainSplitter=" + std::to_string(inputHeight)})
        EXPECT_NE(positions.find(key + " "), std::string::npos) << key;
    EXPECT_EQ(root_.Read("Config/TabSession.ini"), opened) << "the open tabs stay the session";
}

// Tabs change while two characters receive a flood: the view always ends with the active
// character's lines, every one of them once and in order.
TEST_F(FormMainTest, ATabChangeDuringAFloodShowsEachCharactersLinesInOrder)
{
    Register("a");
    Register("b");
    TFormMain& form = Start();
    form.CharacterMenuClick(0);
    ASSERT_TRUE(LoggedIn(1));
    form.CharacterMenuClick(1);
    ASSERT_TRUE(LoggedIn(2));
    constexpr int kLines = 3000;
    std::atomic<bool> sent{false};
    // 3000 numbered lines to each client, with a 2 ms pause after every 50, so tab changes fall in
    // the middle of the flood.
    std::jthread flood([&] {
        for (int n = 0; n < kLines; ++n) {
            server_.Send(1, "Villager > a " + std::to_string(n));
            server_.Send(2, "Villager > b " + std::to_string(n));
            if (n % 50 == 49)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        sent = true;
    });
    // The numbers of the lines the view shows, all of the active character's.
    auto shown = [&](char who) {
        std::vector<int> numbers;
        const std::string body = Body(form);
        // The log is HTML, so the "> " of a villager line appears escaped as "&gt; ", followed by
        // the character's letter.
        const std::string tag = std::string("&gt; ") + who + " ";
        for (std::size_t at = body.find(tag); at != std::string::npos; at = body.find(tag, at + 1))
            numbers.push_back(std::atoi(body.c_str() + at + tag.size()));
        const char other = who == 'a' ? 'b' : 'a';
        // Any line of the inactive character in the view fails the test.
        EXPECT_EQ(body.find(std::string("&gt; ") + other + " "), std::string::npos) << "the other character's line";
        return numbers;
    };
    // Requires each number to be one more than the one before; empty or single-line lists pass,
    // and the first number may be anything.
    auto inOrder = [](const std::vector<int>& numbers) {
        for (std::size_t i = 1; i < numbers.size(); ++i)
            if (numbers[i] != numbers[i - 1] + 1)
                return false;
        return true;
    };
    // Alternates tabs 0 and 1. The loop keeps going until the flood is sent and at least six
    // changes have been made.
    for (int change = 0; !sent || change < 6; ++change) {
        const int tab = change % 2;
        form.SelectTab(tab);
        form.SelectCharacterTabChange();
        WaitQt([] { return false; }, std::chrono::milliseconds(30));
        const std::vector<int> numbers = shown(tab == 0 ? 'a' : 'b');
        EXPECT_TRUE(inOrder(numbers)) << "change " << change;
    }
    flood.join();
    // Whichever tab the loop left active is the one whose lines must finish.
    const char who = form.SelectCharacterTab()->currentIndex() == 0 ? 'a' : 'b';
    EXPECT_TRUE(WaitQt([&] {
        const auto numbers = shown(who);
        // The last line sent has the number kLines − 1, i.e. 2999.
        return !numbers.empty() && numbers.back() == kLines - 1;
    }));
    const std::vector<int> numbers = shown(who);
    EXPECT_TRUE(inOrder(numbers));
    // Checks that at least 500 of the active character's lines reached the view.
    EXPECT_GE(numbers.size(), 500u) << "at least the buffered lines";
}
