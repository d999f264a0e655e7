// A world's line that the player's patterns search for a long time, against the real client on
// Qt's offscreen platform: the main window, the character's connection thread and the demo world
// on loopback. Over a line of one long word that holds the pattern's text but no match, each start
// position walks the rest of the word: minutes over a line of 1 MiB, the longest the client takes.
// The delete pattern "(?:The |)\s*\w+ hits" (an optional article, a word, "hits") is searched by
// PCRE2's interpreter, "(?:[a-z]|[A-Z])+!" by its compiled code. Such a search ends at its bound; a
// close ends it at once; the window's thread sleeps meanwhile. The client program, run in a child
// process (this test program again, running the disabled child test) against the demo world in
// this process, ends promptly on the window's close and on SIGTERM with its settings written,
// while its connection thread searches.
#include "client/characters/Character.h"
#include "client/characters/CharacterFlags.h"
#include "client/characters/CommonData.h"
#include "client/characters/PersonalThread.h"
#include "client/characters/SelectCharacters.h"
#include "client/config/ConfigEx.h"
#include "client/log/HtmlLog.h"
#include "client/mainwindow/FormMainRules.h"
#include "client/mainwindow/Singletons.h"
#include "client/mainwindow/widgets/FormMain.h"
#include "platform/Cp932.h"
#include "tests/client/DemoWorldClient.h"
#include "tools/skingen/SkinGen.h"

#include <QAction>
#include <QApplication>
#include <QEventLoop>
#include <QMenu>
#include <QTimer>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

extern char** environ;

namespace {

using namespace Qor;
using QtTestSupport::WaitQt;

const std::string kPattern = R"(/(?:The |)\s*\w+ hits/)";

// "Bob ", one word, "! hits": a line of 1 MiB.
std::string OneWordLine()
{
    return "Bob " + std::string((std::size_t{1} << 20) - 10, 'x') + "! hits";
}

class LongLineSearchTest : public testing::Test {
public:
    // The client in the demo world with `deletePatterns` as the player's delete list.
    void Start(const std::vector<std::string>& deletePatterns)
    {
        env_ = std::make_unique<TestSupport::ClientTestEnvironment>(root_.Path(), "Karvel test long line search");
        std::string list = "desc\r\n";
        for (const std::string& pattern : deletePatterns)
            list += pattern + "\r\n";
        root_.Write("Config/LogDeleteRegexp.ini", list);
        ASSERT_TRUE(TestSupport::StartInTheDemoWorld(root_, server_));
        character_ = SelectCharacters->Get(0);
        ASSERT_TRUE(character_);
    }
    void TearDown() override
    {
        env_.reset();
        server_.Stop();
    }

    // `count` delete patterns that each search the long line until their bound (100 ms).
    static std::vector<std::string> BoundedPatterns(int count)
    {
        std::vector<std::string> list;
        for (int i = 1; i <= count; ++i)
            list.push_back(R"(/(?:The{)" + std::to_string(i) + R"(} |)\s*\w+ hits/)");
        return list;
    }
    // The world sends the long line once what it sent on entry is handled; returns once the
    // connection thread has begun the line's batch.
    void SendTheLongLine()
    {
        classPersonalThread* thread = character_->Thread();
        ASSERT_TRUE(thread);
        ASSERT_TRUE(server_.SendRaw(1, "Marker before the long word\n"));
        ASSERT_TRUE(WaitQt([&] { return LogCount("Marker before the long word") > 0; }, std::chrono::seconds(60)));
        const unsigned long long batches = thread->BatchCount();
        ASSERT_TRUE(server_.SendRaw(1, OneWordLine() + "\n"));
        ASSERT_TRUE(WaitQt([&] { return thread->BatchCount() > batches; }, std::chrono::seconds(60)));
    }

    // How many lines of the day's HTML log file hold `text` (the log's buffer drops what came
    // before a line of a MiB).
    long FileCount(const std::string& text)
    {
        character_->common->htmlLog->CloseLogFiles();
        return TestSupport::CountInFiles(root_.Path(), ".html", text);
    }
    long LogCount(const std::string& text) const
    {
        const auto lines = character_->common->htmlLog->BufferedLines();
        return std::count_if(lines.begin(), lines.end(),
                             [&](const std::string& line) { return line.find(text) != std::string::npos; });
    }

    TestSupport::TempDir root_;
    std::unique_ptr<TestSupport::ClientTestEnvironment> env_;
    DemoWorld::Server server_;
    classCharacter* character_ = nullptr;
};

// Searched by PCRE2's compiled code; over a word of 1 MiB followed by " !" every start position
// walks the rest of the word and steps back over it (seconds over 64 KiB, and the time grows with
// the square of the word).
const std::string kCompiledPattern = R"(/(?:[a-z]|[A-Z])+!/)";

// The line is not deleted (the pattern counts as not matching it), the player is told once, the
// next line of the world reaches the log, and the pattern still deletes the lines it matches.
void ExpectTheNextLineFollows(LongLineSearchTest& test, const std::string& pattern, const std::string& longLine,
                              const std::string& deleted)
{
    test.Start({pattern});
    Config->Log->LogSaveHtml = true;
    test.character_->common->flags->logToFile = true;
    ASSERT_TRUE(test.server_.SendRaw(1, longLine + "\n" + deleted + "\nMarker after the long word\n"));
    ASSERT_TRUE(WaitQt([&] { return test.LogCount("Marker after the long word") > 0; }, std::chrono::seconds(60)));

    EXPECT_EQ(test.LogCount("Bob xxxxxxxx"), 1);
    EXPECT_EQ(test.LogCount(deleted), 0);
    EXPECT_EQ(test.FileCount(Platform::Cp932::FromUtf8OrThrow("Config\\LogDeleteRegexp.ini の正規表現「" + pattern
                                                             + "」を受信した行に使えませんでした（match limit exceeded）。")),
              1);
}

TEST_F(LongLineSearchTest, TheNextLineFollowsALineThatAPatternCannotSearchInTime)
{
    ExpectTheNextLineFollows(*this, kPattern, OneWordLine(), "The orc hits");
}

TEST_F(LongLineSearchTest, TheNextLineFollowsALineThatACompiledPatternCannotSearchInTime)
{
    ExpectTheNextLineFollows(*this, kCompiledPattern, "Bob " + std::string((std::size_t{1} << 20) - 10, 'x') + " !",
                             "The orc!");
}

// The window's close while the connection thread searches such a line with many such patterns
// (each of which would end only at its bound): the shut-down ends the search under way, does not
// wait for the others, and stores the settings.
TEST_F(LongLineSearchTest, TheCloseDuringALongLinesSearchesEndsAtOnceAndStoresTheSettings)
{
    constexpr int patterns = 60;
    Start(BoundedPatterns(patterns));
    ASSERT_NO_FATAL_FAILURE(SendTheLongLine());
    classPersonalThread* thread = character_->Thread();
    const std::filesystem::path settings = std::filesystem::path(root_.Path()) / "Config" / "Karvel.ini";
    std::filesystem::remove(settings);

    const auto asked = std::chrono::steady_clock::now();
    ClientStartUp::Finish();  // the window's close, then the end of the program's objects
    const auto took = std::chrono::steady_clock::now() - asked;
    // A thread that the shut-down's wait left running (it logs the long line after the stop,
    // slower under the sanitizers) still reaches the program's objects: the program ends its
    // process then, the test waits for the thread before its objects go.
    if (FormMain && FormMain->ThreadsLeftRunning())
        thread->StopAndWait();

    // Uncut, the line's searches take `patterns` bounds (100 ms each).
    EXPECT_LT(took, std::chrono::milliseconds(patterns * 100 / 2));
    EXPECT_TRUE(std::filesystem::exists(settings)) << "the settings were not stored";
}

// While the connection thread is inside such searches the main thread has nothing to do: its
// event loop sleeps (the window answers the player, but spends no time of its own waiting).
TEST_F(LongLineSearchTest, TheWindowSleepsWhileTheConnectionThreadSearches)
{
    Start(BoundedPatterns(60));
    ASSERT_NO_FATAL_FAILURE(SendTheLongLine());
    classPersonalThread* thread = character_->Thread();
    const unsigned long long busyBatches = thread->BatchCount(), busyTicks = thread->IdleTickCount();

    // The program's own loop for two seconds (the line's searches take six).
    const auto cpuNow = [] {
        timespec now{};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
    };
    const auto wallStart = std::chrono::steady_clock::now();
    const auto cpuStart = cpuNow();
    QEventLoop loop;
    QTimer::singleShot(2000, &loop, &QEventLoop::quit);
    loop.exec();
    const auto cpu = cpuNow() - cpuStart;
    const auto wall = std::chrono::steady_clock::now() - wallStart;
    const bool busy = thread->BatchCount() == busyBatches && thread->IdleTickCount() == busyTicks;
    thread->StopAndWait();  // before the shut-down, whose wait may run out (see above)

    ASSERT_TRUE(busy) << "the connection thread was not busy with the line throughout";
    EXPECT_LT(cpu, wall / 4) << "the main thread used "
                             << std::chrono::duration_cast<std::chrono::milliseconds>(cpu).count() << " ms of "
                             << std::chrono::duration_cast<std::chrono::milliseconds>(wall).count() << " ms";
}

// ---- the client program's exit during a line's long searches --------------------------------

constexpr const char* kChildVariable = "KARVEL_LONG_SEARCH_CHILD";

// A file of the child's folder, the flags the two processes hand each other.
bool Exists(const std::string& root, const char* name)
{
    return std::filesystem::exists(std::filesystem::path(root) / name);
}
void Touch(const std::string& root, const char* name)
{
    std::ofstream(std::filesystem::path(root) / name) << "1";
}

// The child: the client program's run. It connects the character, tells the parent when the
// world's first marker is in the log ("ready") and when the thread is busy with a later batch
// ("searching"), and closes the main window once the parent asks for it ("close").
TEST(LongLineSearchChild, DISABLED_RunsTheClientUntilTheExit)
{
    const char* root = std::getenv(kChildVariable);
    if (!root)
        GTEST_SKIP() << "run by LongLineSearchExit.*";
    auto* poll = new QTimer;
    bool clicked = false;
    unsigned long long batches = 0, busyBatches = 0, busyTicks = 0;
    std::chrono::steady_clock::time_point busySince;
    enum class TStep { Connect, Marker, Line, Close, Done } step = TStep::Connect;
    QObject::connect(poll, &QTimer::timeout, [&, root] {
        if (!FormMain)
            return;
        classCharacter* active = SelectCharacters ? SelectCharacters->Active() : nullptr;
        classPersonalThread* thread = active ? active->Thread() : nullptr;
        switch (step) {
        case TStep::Connect:
            if (!clicked)
                for (QAction* item : FormMain->MenuCharacter()->actions())
                    if (FormMainRules::CaptionName(item->property("cp932Caption").toByteArray().toStdString()) ==
                        "Traveller") {
                        item->trigger();
                        clicked = true;
                    }
            if (thread && active->Connected())
                step = TStep::Marker;
            break;
        case TStep::Marker: {
            const auto lines = active->common->htmlLog->BufferedLines();
            if (std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
                    return line.find("Marker before the long word") != std::string::npos;
                })) {
                batches = thread->BatchCount();
                Touch(root, "ready");
                step = TStep::Line;
            }
            break;
        }
        case TStep::Line: {
            // A batch after the marker's, and the thread has counted no idle tick (one each
            // 100 ms of its wait for the world) nor begun another batch for 300 ms since: it is
            // inside the long line's searches.
            const unsigned long long nowBatches = thread->BatchCount(), nowTicks = thread->IdleTickCount();
            if (nowBatches <= batches)
                break;
            if (nowBatches != busyBatches || nowTicks != busyTicks) {
                busyBatches = nowBatches;
                busyTicks = nowTicks;
                busySince = std::chrono::steady_clock::now();
            } else if (std::chrono::steady_clock::now() - busySince >= std::chrono::milliseconds(300)) {
                Touch(root, "searching");
                step = TStep::Close;
            }
            break;
        }
        case TStep::Close:
            if (Exists(root, "close")) {
                step = TStep::Done;
                FormMain->close();
            }
            break;
        case TStep::Done:
            break;
        }
    });
    poll->start(10);
    // Run returns once the connection thread has ended (its stop ends the search under way), or
    // does not return (the exit leaves a thread still searching behind); the parent times both.
    const int code = ClientStartUp::Run(*qApp);
    std::fflush(nullptr);
    std::_Exit(code);
}

// The window's close and SIGTERM while the connection thread is inside such a search: the
// program ends at once, with the settings and the main window's place written.
TEST(LongLineSearchExit, TheProgramEndsPromptlyWhileAConnectionThreadSearchesALongLine)
{
    using namespace std::chrono_literals;
    namespace fs = std::filesystem;
    for (const bool bySignal : {false, true}) {
        SCOPED_TRACE(bySignal ? "SIGTERM" : "the window's close");
        TestSupport::TempDir root;
        const fs::path own = fs::read_symlink("/proc/self/exe");
        fs::copy_file(own.parent_path() / "libbregexp.so", fs::path(root.Path()) / "libbregexp.so");
        SkinGen::WriteSkin(root.Path() + "Skins/Default");
        // Compiled patterns that each search the long line until the bound: 20 s in all.
        std::string list = "desc\r\n";
        for (int i = 1; i <= 200; ++i)
            list += "/(?:[a-z]|[A-Z])+!(?#" + std::to_string(i) + ")/\r\n";
        root.Write("Config/LogDeleteRegexp.ini", list);
        DemoWorld::Server world;
        world.Start(0);
        root.Write("Traveller.chara/.qorrc", "ID0001\r\n127.0.0.1 " + std::to_string(world.Port()) + "\r\n");

        const std::string errors = root.Path() + "child-stderr.txt";
        // The process ends without destroying what the running thread uses: no leak report.
        const pid_t pid = TestSupport::StartSelf("LongLineSearchChild.*", root.Path(), errors, {{kChildVariable, root.Path()}});
        ASSERT_GT(pid, 0);

        int status = 0;
        bool ended = false;
        const auto waitFor = [&](const std::function<bool()>& done, std::chrono::milliseconds limit) {
            const auto end = std::chrono::steady_clock::now() + limit;
            while (!done()) {
                if (::waitpid(pid, &status, WNOHANG) == pid) {
                    ended = true;
                    return false;
                }
                if (std::chrono::steady_clock::now() > end)
                    return false;
                std::this_thread::sleep_for(5ms);
            }
            return true;
        };
        // The character in the world, a marker, then the long line once the marker is in.
        bool asked = waitFor([&] { return world.SendRaw(1, "Marker before the long word\n") && Exists(root.Path(), "ready"); },
                             60s) &&
            world.SendRaw(1, "Bob " + std::string((std::size_t{1} << 20) - 10, 'x') + " !\n") &&
            waitFor([&] { return Exists(root.Path(), "searching"); }, 60s);
        fs::remove(fs::path(root.Path()) / "Config" / "Karvel.ini");
        fs::remove(fs::path(root.Path()) / "Config" / "PosMemory.ini");
        const auto requested = std::chrono::steady_clock::now();
        if (asked) {
            if (bySignal)
                ::kill(pid, SIGTERM);
            else
                Touch(root.Path(), "close");
            asked = waitFor([] { return false; }, 20s) || ended;
        }
        const auto took = std::chrono::steady_clock::now() - requested;
        if (!ended) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
        }
        world.Stop();
        std::ifstream in(errors);
        std::stringstream errorText;
        errorText << in.rdbuf();
        ASSERT_TRUE(asked) << "the child never reached the search, or did not end: " << errorText.str();
        // (The line's searches take 20 s; the exit's own work well under a second.)
        EXPECT_LT(took, 2s) << "the exit waited " << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
                            << " ms";
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << (WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status))
                                    : "status " + std::to_string(WEXITSTATUS(status)))
            << ": " << errorText.str();
        EXPECT_TRUE(fs::exists(fs::path(root.Path()) / "Config" / "Karvel.ini")) << "the settings were not written";
        EXPECT_TRUE(fs::exists(fs::path(root.Path()) / "Config" / "PosMemory.ini")) << "the places were not written";
    }
}

} // namespace

