// The companions' macros as the running client meets them: the real main window on Qt's
// offscreen platform, its macro server in a private XDG_RUNTIME_DIR, the macros sent by the
// karvel-macro program (a second process), the characters on the demo world.
#include "client/mainwindow/widgets/ClientStartUp.h"
#include "client/mainwindow/widgets/FormMain.h"

#include "client/characters/ListCharacters.h"
#include "client/characters/SelectCharacters.h"
#include "client/characters/SharedMemory.h"
#include "client/characters/ThreadNeighbours.h"
#include "client/mainwindow/FormMainRules.h"
#include "client/mainwindow/Macros.h"
#include "client/mainwindow/Singletons.h"
#include "client/mainwindow/StatusBars.h"
#include "foundation/AliasBounds.h"
#include "foundation/MacroSocket.h"
#include "platform/Fs.h"
#include "platform/MacroSender.h"
#include "platform/UiHooks.h"
#include "platform/qt/QtDispatcher.h"
#include "tests/client/ClientProgramFolder.h"
#include "tests/client/mainwindow/MainWindowTestSupport.h"
#include "tests/support/TestSupport.h"
#include "tests/support/qt/QtTestSupport.h"
#include "tools/demoworld/NewCharacterDialog.h"
#include "tools/skingen/SkinGen.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QProcess>
#include <QTabBar>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstdlib>
#include <filesystem>
#include <thread>

using namespace Qor;
using TestSupport::Sjis;
using MainWindowTest::LinesSince;
using MainWindowTest::LoggedIn;

namespace {

// A longer wait than the shared default: each step here crosses to a second process.
bool WaitQt(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(15))
{
    return QtTestSupport::WaitQt(done, timeout);
}

// Counts the resets; while closed, a reset waits until it is opened (at most 10 s, so that a
// reset on the UI thread fails the test instead of hanging it).
class RecordingCaches : public classPictureCachesLink {
public:
    // Opening on destruction wakes any reset still blocked in the wait below, so it returns before
    // the mutex and condition variable are destroyed.
    ~RecordingCaches() override { Open(); }
    std::string Reset() override
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // The count rises before the wait, so a test can see a reset that is still held by Close,
        // as the time-out test does with resets == 1.
        ++resets;
        // The predicate ends the wait as soon as open_ is true; after 10 s the wait gives up and
        // Reset returns normally, so a held reset never blocks for longer than that.
        opened_.wait_for(lock, std::chrono::seconds(10), [&] { return open_; });
        // This is empty unless a test sets it; the time-out test sets "no default figure" and
        // expects that text in each box.
        return failure;
    }
    void Close()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = false;
    }
    void Open()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            open_ = true;
        }
        // The lock is released before notifying, and notify_all wakes every reset that is waiting,
        // not just one.
        opened_.notify_all();
    }
    // This is atomic because the test reads it from the UI thread while Reset may be running on
    // another thread.
    std::atomic<int> resets{0};
    std::string failure;  // set before the first reset

private:
    std::mutex mutex_;
    std::condition_variable opened_;
    // It starts open, so a reset returns at once unless Close was called first.
    bool open_ = true;
};

class MacroWindowTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Each test gets a fresh client environment on its own root; ui_ points at that
        // environment's headless boxes, whose shown list records every message box.
        env_ = std::make_unique<TestSupport::ClientTestEnvironment>(root_.Path(), "Karvel test macros");
        ui_ = env_->Boxes();
        DemoWorld::InstallNewCharacterDialog(world_);
        // The new-character dialogue is installed before the world starts; Port() is read
        // afterwards for registrations and macros.
        world_.Start(0);
    }

    void TearDown() override
    {
        // The environment, and the client with it, goes first; the world is stopped after it.
        env_.reset();
        world_.Stop();
    }

    void Register(const std::string& name) const
    {
        // Each character gets the ID "ID-" plus its name, on the world's port; registering happens
        // before Start so the window's list includes it.
        TestSupport::RegisterCharacter(root_, name, world_.Port(), "ID-" + name);
    }

    TFormMain& Start()
    {
        TFormMain* form = ClientStartUp::Start();
        EXPECT_TRUE(form);
        return *form;
    }

    // Runs karvel-macro with these (UTF-8) lines; answers its exit status once the macro,
    // when taken, has run.
    int Macro(TFormMain& form, const QStringList& lines)
    {
        // The count is read before sending, so the wait below can tell this macro's run apart from
        // earlier ones.
        const int ranBefore = form.KarvelDdeServer()->MacrosRun();
        QProcess process;
        process.start(QStringLiteral(KARVEL_MACRO_TOOL), lines);
        EXPECT_TRUE(WaitQt([&] { return process.state() == QProcess::NotRunning; }));
        // If the sender crashed or was killed, there is no exit code to trust, so -1 is answered.
        if (process.exitStatus() != QProcess::NormalExit)
            return -1;
        const int status = process.exitCode();
        // The wait happens only on success; a refused sender exits 1 and nothing runs in the
        // window, so waiting would just time out.
        if (status == 0) {
            EXPECT_TRUE(WaitQt([&] { return form.KarvelDdeServer()->MacrosRun() > ranBefore; }));
        }
        return status;
    }

    QAction* MenuItemFor(TFormMain& form, const std::string& name)
    {
        // An item is matched by the name taken from its cp932Caption property, not by the action's
        // displayed text; nullptr means no item has that name.
        for (QAction* item : form.MenuCharacter()->actions())
            if (FormMainRules::CaptionName(item->property("cp932Caption").toByteArray().toStdString()) == name)
                return item;
        return nullptr;
    }

    QStringList NewCharacterMacro(const QString& displayName) const
    {
        // Every field is fixed except DisplayName; the slow-world test swaps the Port line
        // afterwards.
        return {QStringLiteral("Command=NewCharacter"), QString::fromUtf8("Name=ボブ"),
                QStringLiteral("Mail=bob@example.com"), QStringLiteral("Password=pw1234"),
                QStringLiteral("IP=127.0.0.1"), QStringLiteral("Port=%1").arg(world_.Port()),
                QStringLiteral("DisplayName=") + displayName, QStringLiteral("New=false")};
    }

    // Declared first, so it is built before the environment and the window's socket under it, and
    // destroyed after them.
    TestSupport::PrivateRuntimeDir runtime_;
    TestSupport::TempDir root_;
    std::unique_ptr<TestSupport::ClientTestEnvironment> env_;
    // This is not owned: it belongs to env_ and dangles once TearDown resets env_.
    Platform::HeadlessUiHooks* ui_ = nullptr;
    DemoWorld::Server world_;
};

TEST_F(MacroWindowTest, MacrosOfASecondProcessReachTheRunningWindow)
{
    for (const char* name : {"alpha", "beta", "gamma"})
        Register(name);
    TFormMain& form = Start();
    ASSERT_TRUE(form.KarvelDdeServer()->Serving());
    // Three tabs, each connected in turn: client n of the world is tab n - 1.
    for (int n = 0; n < 3; ++n) {
        form.CharacterMenuClick(n);
        SelectCharacters->ConnectActive();
        ASSERT_TRUE(WaitQt([&] { return LoggedIn(world_, 3) == n + 1; })) << n;
    }
    // ActiveIndex counts from 0 and the world's client ids from 1, so the last connected tab
    // (index 2) is client 3.
    const int active = SelectCharacters->ActiveIndex() + 1;
    ASSERT_EQ(active, 3);

    // Get: one line per item, to the active character only.
    std::size_t from = world_.LinesOf(active).size();
    EXPECT_EQ(Macro(form, {"Command=Get", "sword", "shield"}), 0);
    ASSERT_TRUE(WaitQt([&] { return LinesSince(world_, active, from).size() >= 2; }));
    // The wait asks for at least two lines, but this compares exactly, so any extra line sent
    // would fail.
    EXPECT_EQ(LinesSince(world_, active, from), (std::vector<std::string>{"get sword", "get shield"}));

    // The name ignores case, the verb does not.
    from = world_.LinesOf(active).size();
    EXPECT_EQ(Macro(form, {"Command=get", "axe"}), 0) << "taken, though it does nothing";
    EXPECT_EQ(Macro(form, {"command=Get", "lance"}), 0);
    ASSERT_TRUE(WaitQt([&] { return !LinesSince(world_, active, from).empty(); }));
    // "get lance" being the only new line proves the "get axe" macro sent nothing.
    EXPECT_EQ(LinesSince(world_, active, from), (std::vector<std::string>{"get lance"}));

    // ConfigChanged: every connected character asks for its intervals and switches once.
    std::size_t before[4];
    for (int id = 1; id <= 3; ++id)
        before[id] = world_.LinesOf(id).size();
    EXPECT_EQ(Macro(form, {"Command=ConfigChanged"}), 0);
    for (int id = 1; id <= 3; ++id) {
        ASSERT_TRUE(WaitQt([&] {
            const auto lines = LinesSince(world_, id, before[id]);
            // The wait is for the last expected line; after that, each expected line must appear
            // exactly once.
            return std::find(lines.begin(), lines.end(), "#ex-switch ex-disp-magic=false") != lines.end();
        })) << id;
        const auto lines = LinesSince(world_, id, before[id]);
        for (const char* line : {"#map-iv 2", "#status-iv 2", "#ex-map size=57", "#ex-map style=solid",
                                 "#ex-switch ex-disp-magic=false"})
            EXPECT_EQ(std::count(lines.begin(), lines.end(), line), 1) << id << " " << line;
    }

    // The updater's verbs.
    RecordingCaches caches;
    classPictureCachesLink* const realCaches = ThreadNeighbours::PictureCaches();
    ThreadNeighbours::InstallPictureCaches(&caches);
    QAction* update = form.ActionKarvelUpdate();
    ASSERT_TRUE(update);
    EXPECT_FALSE(update->isVisible());
    StatusBars->SetMainText("checking");
    EXPECT_EQ(Macro(form, {"Command=UpdateExists"}), 0);
    EXPECT_TRUE(update->isVisible());
    EXPECT_TRUE(update->isEnabled());
    EXPECT_EQ(form.StatusPanelText(2), "");
    EXPECT_EQ(caches.resets, 0);
    StatusBars->SetMainText("updating");
    EXPECT_EQ(Macro(form, {"Command=UpdateComplete"}), 0);
    EXPECT_FALSE(update->isVisible());
    EXPECT_FALSE(update->isEnabled());
    // The reset runs outside the macro, so the count is checked only once the reload reports idle.
    EXPECT_TRUE(WaitQt([&] { return form.PictureCacheReload().Idle(); }));
    EXPECT_EQ(caches.resets, 1);
    EXPECT_EQ(form.StatusPanelText(2), "");
    ThreadNeighbours::InstallPictureCaches(realCaches);
}

TEST_F(MacroWindowTest, UpdateCompleteEmptiesThePictureCachesWithoutHoldingTheWindow)
{
    Register("alpha");
    // An alias file over the bound: the player is told once the window stands.
    root_.Write("chara/big.ali", std::string(static_cast<std::size_t>(MaxAliasFileBytes) + 1, 'x'));
    TFormMain& form = Start();
    // The over-large alias file gives exactly one box at start; the list is cleared so the later
    // counts start from zero.
    ASSERT_EQ(ui_->shown.size(), 1u);
    EXPECT_NE(ui_->shown[0].text.find("big.ali"), std::string::npos) << ui_->shown[0].text;
    ui_->shown.clear();
    classPictureCachesLink* const realCaches = ThreadNeighbours::PictureCaches();
    RecordingCaches caches;
    caches.failure = "no default figure";
    // The caches are closed before being installed, so the first reset blocks inside Reset;
    // failure is set before it, as that field requires.
    caches.Close();
    ThreadNeighbours::InstallPictureCaches(&caches);
    QAction* update = form.ActionKarvelUpdate();
    ASSERT_TRUE(update);

    // The window answers the next macros while the first reset still reads.
    EXPECT_EQ(Macro(form, {"Command=UpdateComplete"}), 0);
    // Macro has already returned while this reset is still held, which shows the window did not
    // wait for it.
    EXPECT_TRUE(WaitQt([&] { return caches.resets == 1; }));
    // UpdateCancel makes the update action visible again.
    EXPECT_EQ(Macro(form, {"Command=UpdateCancel"}), 0);
    EXPECT_TRUE(update->isVisible());
    EXPECT_EQ(Macro(form, {"Command=UpdateComplete"}), 0);
    EXPECT_FALSE(update->isVisible());
    EXPECT_FALSE(form.PictureCacheReload().Idle());
    // The second UpdateComplete, sent while the first reset is held, starts no new reset: the
    // count stays at 1 and the reload is still busy.
    EXPECT_EQ(caches.resets, 1);
    EXPECT_TRUE(ui_->shown.empty());

    // The two asked meanwhile make one more reset; each failure is told in a box.
    caches.Open();
    // Once opened, the held reset returns its failure and one more reset follows, so two boxes
    // appear.
    EXPECT_TRUE(WaitQt([&] { return form.PictureCacheReload().Idle() && ui_->shown.size() == 2; }));
    EXPECT_EQ(caches.resets, 2);
    for (const auto& box : ui_->shown)
        EXPECT_EQ(box.text, "no default figure");
    ThreadNeighbours::InstallPictureCaches(realCaches);
}

TEST_F(MacroWindowTest, ANewCharacterIsRegisteredOpenedCreatedAndConnected)
{
    Register("old");
    TFormMain& form = Start();
    // The window is minimized first so the test can check that the macro restores it.
    form.showMinimized();
    ASSERT_TRUE(WaitQt([&] { return form.isMinimized(); }));

    EXPECT_EQ(Macro(form, NewCharacterMacro(QStringLiteral("Bob"))), 0);
    EXPECT_FALSE(form.isMinimized()) << "restored before the tab opens";
    // The list now holds "old" at index 0 and Bob at index 1; only Bob's tab is open, as index 0.
    ASSERT_EQ(ListCharacters->count, 2);
    EXPECT_EQ(ListCharacters->names[1], "Bob");
    QAction* item = MenuItemFor(form, "Bob");
    ASSERT_TRUE(item);
    EXPECT_TRUE(item->isChecked());
    ASSERT_EQ(form.SelectCharacterTab()->count(), 1);
    EXPECT_EQ(form.SelectCharacterTab()->tabText(0), QStringLiteral("Bob"));
    EXPECT_EQ(SelectCharacters->ActiveIndex(), 0);

    // The world's dialogue, then the log-in on the same connection.
    ASSERT_TRUE(WaitQt([&] { return LoggedIn(world_, 1) == 1; }));
    const auto lines = world_.LinesOf(1);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "#open newuser");
    // The dialogue sends the name in CP932, the encoding the Sjis helper produces.
    EXPECT_NE(std::find(lines.begin(), lines.end(), Sjis("ボブ")), lines.end());
    // The creation has ended (its files are written) and the connection thread took over.
    EXPECT_TRUE(WaitQt([&] { return SelectCharacters->Get(0)->Connected() && !SelectCharacters->Get(0)->Opening(); }));
    EXPECT_TRUE(SelectCharacters->Get(0)->Thread());
    EXPECT_TRUE(std::filesystem::exists(root_.Path() + "Bob.chara/.qorrc"));

    // The same name again: known, not registered twice, no second tab.
    EXPECT_EQ(Macro(form, NewCharacterMacro(QStringLiteral("Bob"))), 0);
    EXPECT_EQ(ListCharacters->count, 2);
    EXPECT_EQ(form.SelectCharacterTab()->count(), 1);
    EXPECT_TRUE(ui_->shown.empty());
}

TEST_F(MacroWindowTest, ACreationInProgressHoldsItsTabUntilTheWindowCloses)
{
    // A world that never hands out the ID: the creation waits.
    DemoWorld::Server slowWorld;
    DemoWorld::NewCharacterRules rules;
    rules.handOutId = false;
    DemoWorld::InstallNewCharacterDialog(slowWorld, rules);
    slowWorld.Start(0);
    Register("old");
    TFormMain& form = Start();
    QStringList macro = NewCharacterMacro(QStringLiteral("Slow"));
    // Only the Port line changes, pointing the creation at the world that never hands out an ID.
    macro.replaceInStrings(QStringLiteral("Port=%1").arg(world_.Port()), QStringLiteral("Port=%1").arg(slowWorld.Port()));
    EXPECT_EQ(Macro(form, macro), 0);
    // Each try waits just 1 ms for the line, so the UI loop keeps running between tries while the
    // creation goes on.
    ASSERT_TRUE(WaitQt([&] { return slowWorld.WaitForLine("y", std::chrono::milliseconds(1)).has_value(); }));

    // Slot 0 is the new tab, because "old" was never opened.
    EXPECT_TRUE(SelectCharacters->Get(0)->Opening());
    form.CloseTabAt(0);
    EXPECT_EQ(form.SelectCharacterTab()->count(), 1) << "a tab being created is not closed";
    EXPECT_EQ(SelectCharacters->Count(), 1);

    // StopAll ends the creation: the world never answers, so a close that waited for it would
    // never return (the test's time-out tells that, however busy the machine is).
    form.FormCloseQuery();
    // The slow world's only client drops its connection once the window closes, and no settings
    // file is written for the unfinished character.
    EXPECT_TRUE(slowWorld.WaitForDisconnect(1, std::chrono::seconds(5)));
    EXPECT_FALSE(std::filesystem::exists(root_.Path() + "Slow.chara/.qorrc"));
    slowWorld.Stop();
}

TEST_F(MacroWindowTest, ABadNameOrAFullListWarnsAndRegistersNothing)
{
    // With 31 registered and a capacity of 32, exactly one slot is free.
    for (int i = 0; i < 31; ++i)
        Register("c" + std::to_string(100 + i));
    TFormMain& form = Start();
    ASSERT_EQ(ListCharacters->count, 31);
    ASSERT_EQ(ListCharacters->capacity, 32);

    const struct {
        QString name;
        std::string warning;  // empty: registered
    } cases[] = {
        {QStringLiteral("../x"), Macros::BadNameText("../x")},
        {QStringLiteral("a\\b"), Macros::BadNameText("a\\b")},
        {QStringLiteral("last"), ""},
        {QStringLiteral("more"), Macros::FullListText()},
    };
    for (const auto& c : cases) {
        const int count = ListCharacters->count;
        const std::size_t shown = ui_->shown.size();
        EXPECT_EQ(Macro(form, NewCharacterMacro(c.name)), 0);
        // A successful registration adds one entry and shows no box.
        if (c.warning.empty()) {
            EXPECT_EQ(ListCharacters->count, count + 1);
            EXPECT_EQ(ui_->shown.size(), shown);
            continue;
        }
        EXPECT_EQ(ListCharacters->count, count) << c.name.toStdString();
        ASSERT_EQ(ui_->shown.size(), shown + 1) << c.name.toStdString();
        EXPECT_EQ(ui_->shown.back().text, c.warning);
        EXPECT_EQ(ui_->shown.back().caption, "Karvel");
        EXPECT_EQ(ui_->shown.back().icon, Platform::MessageIcon::Warning);
    }
    // The rejected "../x" left no folder beside the root.
    EXPECT_FALSE(std::filesystem::exists(root_.Path() + "../x.chara"));
    EXPECT_EQ(form.MenuCharacter()->actions().size(), 32);
}

TEST_F(MacroWindowTest, TheSocketComesAndGoesWithTheWindow)
{
    Register("old");
    TFormMain& form = Start();
    const std::string socket = MacroSocket::SocketPath(Platform::Fs::FromNative(root_.Path()));
    // rfind at position 0 works as a prefix test: the socket lies in the runtime folder's karvel
    // directory, and its name begins with this prefix.
    ASSERT_EQ(socket.rfind(runtime_.Path() + "karvel/Karvel.KarvelDdeServer.", 0), 0u) << socket;
    EXPECT_TRUE(std::filesystem::exists(socket));
    form.FormCloseQuery();
    EXPECT_FALSE(std::filesystem::exists(socket)) << "stopped and removed on close";
    // Once the socket is gone the sender exits 1, so Macro returns without waiting for a run.
    EXPECT_EQ(Macro(form, {"Command=UpdateExists"}), 1);
}

TEST_F(MacroWindowTest, AFolderOpenToOthersIsNotServed)
{
    Register("old");
    std::filesystem::create_directory(runtime_.Path() + "karvel");
    ::chmod((runtime_.Path() + "karvel").c_str(), 0755);
    TFormMain& form = Start();
    EXPECT_FALSE(form.KarvelDdeServer()->Serving());
    EXPECT_FALSE(std::filesystem::exists(MacroSocket::SocketPath(Platform::Fs::FromNative(root_.Path()))));
    EXPECT_EQ(Macro(form, {"Command=UpdateExists"}), 1) << "the sender refuses the folder as well";
}

} // namespace
