/*
 * Tests of Platform::Macro::Send, which writes a macro to a local socket under a per-test
 * temporary folder and reports the outcome as a SendResult. Each test builds the folder, usually
 * starts a TestSupport::IpcListener on the socket path, calls Send, then checks both the result
 * and the bytes the listener received. The retry tests install a fake Platform::Clock through
 * ClockGuard, so Send's waits either run a callback after a short real pause or only move a
 * counter. The last test checks how SocketFolder chooses its folder from XDG_RUNTIME_DIR.
 */
#include "platform/MacroSender.h"

#include "platform/Clock.h"
#include "tests/support/IpcListener.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <sys/stat.h>
#include <thread>

using Platform::Macro::SendOptions;
using Platform::Macro::SendResult;
using TestSupport::IpcListener;
using TestSupport::Sjis;

namespace {

class MacroSenderTest : public ::testing::Test {
protected:
    // The socket lives one folder below "run"; the tests that expect delivery create only "run"
    // themselves.
    std::string Folder() const { return dir_.Path() + "run/karvel"; }
    std::string Socket() const { return Folder() + "/Karvel.KarvelDdeServer"; }
    // Default options; a test copies them and changes only the fields it needs.
    SendOptions Options() const { return {}; }

    TestSupport::TempDir dir_;
};

TEST_F(MacroSenderTest, SendsEachLineInCodePage932EndedByCrLfAndTakesTheAnswer)
{
    std::filesystem::create_directories(dir_.Path() + "run");
    IpcListener listener(Socket());
    EXPECT_EQ(Platform::Macro::Send(Socket(), {"Command=UpdateExists"}, Options()), SendResult::Delivered);
    EXPECT_EQ(Platform::Macro::Send(Socket(), {"Command=Get", Sjis("表示の剣")}, Options()), SendResult::Delivered);
    ASSERT_TRUE(listener.WaitForMacros(2));
    EXPECT_EQ(listener.Macros()[0], "Command=UpdateExists\r\n");
    // Every line ends in CR LF, the last one included, and the second line arrives as code page
    // 932 bytes.
    EXPECT_EQ(listener.Macros()[1], "Command=Get\r\n\x95\x5C\x8E\xA6\x82\xCC\x8C\x95\r\n");
}

TEST_F(MacroSenderTest, AnAnswerOtherThanOneIsNotTaken)
{
    std::filesystem::create_directories(dir_.Path() + "run");
    // In Close mode the listener ends the connection instead of answering, and in Silent mode it
    // never answers; the 200 ms answer time-out keeps the silent case short.
    IpcListener listener(Socket(), IpcListener::Mode::Close);
    EXPECT_EQ(Platform::Macro::Send(Socket(), {"Command=UpdateCancel"}, Options()), SendResult::NotTaken);

    listener.SetMode(IpcListener::Mode::Silent);
    SendOptions quick = Options();
    quick.answerTimeoutMs = 200;
    EXPECT_EQ(Platform::Macro::Send(Socket(), {"Command=UpdateCancel"}, quick), SendResult::NotTaken);
    // The listener records a macro even when it does not answer, so this shows that Send wrote
    // both before giving up.
    EXPECT_EQ(listener.Macros().size(), 2u);  // both were written; neither was answered
}

TEST_F(MacroSenderTest, RefusesAMacroOverTheCapWithoutWriting)
{
    std::filesystem::create_directories(dir_.Path() + "run");
    IpcListener listener(Socket());
    // With CR LF added, justFits becomes exactly MaxMacroBytes bytes on the wire; one more
    // character makes MaxMacroBytes + 1, which Send refuses before writing anything.
    const std::string justFits(Platform::Macro::MaxMacroBytes - 2, 'x');
    EXPECT_EQ(Platform::Macro::Send(Socket(), {justFits + "x"}, Options()), SendResult::TooLarge);
    EXPECT_EQ(Platform::Macro::Send(Socket(), {justFits}, Options()), SendResult::Delivered);
    ASSERT_TRUE(listener.WaitForMacros(1));
    EXPECT_EQ(listener.Macros().size(), 1u);
    EXPECT_EQ(listener.Macros()[0].size(), Platform::Macro::MaxMacroBytes);
}

TEST_F(MacroSenderTest, WritesNothingIntoAFolderThatOthersMayReachOrThatIsALink)
{
    std::filesystem::create_directories(dir_.Path() + "run");
    IpcListener listener(Socket());
    ::chmod(Folder().c_str(), 0750);
    EXPECT_EQ(Platform::Macro::Send(Socket(), {"Command=UpdateExists"}, Options()), SendResult::UnsafeFolder);
    ::chmod(Folder().c_str(), 0700);

    // The same socket reached through a linked folder.
    std::filesystem::create_directory_symlink(Folder(), dir_.Path() + "run/linked");
    // Called without options, so Send's default options apply.
    EXPECT_EQ(Platform::Macro::Send(dir_.Path() + "run/linked/Karvel.KarvelDdeServer", {"Command=UpdateExists"}),
              SendResult::UnsafeFolder);
    // Neither refused send reached the listener.
    EXPECT_TRUE(listener.Macros().empty());
}

TEST_F(MacroSenderTest, NoServerAndNothingToStart)
{
    // With no folder and no startProgram, Send reports NoServer; it does the same for an empty
    // regular file in the socket's place.
    EXPECT_EQ(Platform::Macro::Send(Socket(), {"Command=UpdateExists"}, Options()), SendResult::NoServer);
    std::filesystem::create_directories(Folder());
    ::chmod(Folder().c_str(), 0700);
    dir_.Write("run/karvel/Karvel.KarvelDdeServer", "");  // a dead socket file
    EXPECT_EQ(Platform::Macro::Send(Socket(), {"Command=UpdateExists"}, Options()), SendResult::NoServer);
}

// A clock that really sleeps a little and lets the test act between the sender's retries.
class PollingClock final : public Platform::Clock {
public:
    // NowMs and WallNow come from the manual clock. SleepMs really sleeps 10 ms so the started
    // stub can run, moves manual time forward by the requested amount, then calls the test's
    // callback.
    explicit PollingClock(std::function<void()> each) : each_(std::move(each)) {}
    long long NowMs() const override { return manual_.NowMs(); }
    std::time_t WallNow() const override { return manual_.WallNow(); }
    void SleepMs(long long ms) override
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        manual_.Advance(ms);
        each_();
    }

private:
    Platform::ManualClock manual_;
    std::function<void()> each_;
};

// Installs the clock for one scope and installs nullptr on exit, including when an ASSERT returns
// early.
struct ClockGuard {
    explicit ClockGuard(Platform::Clock* c) { Platform::Clock::Install(c); }
    ~ClockGuard() { Platform::Clock::Install(nullptr); }
};

TEST_F(MacroSenderTest, StartsTheClientOnceWithItsArgumentsAndDeliversWhenItListens)
{
    std::filesystem::create_directories(dir_.Path() + "run");
    // The stub client notes each start and its arguments; the test plays its server once it ran.
    const std::string stub = dir_.Path() + "Karvel";
    // On each start the stub appends its arguments and then $KARVEL_MARK, each followed by "|",
    // adds a newline to "args", and touches "started".
    dir_.Write("Karvel", "#!/bin/sh\nd=$(dirname \"$0\")\nprintf '%s|' \"$@\" \"$KARVEL_MARK\" >> \"$d/args\"\necho >> \"$d/args\"\n"
                         "touch \"$d/started\"\n");
    ::chmod(stub.c_str(), 0755);

    std::unique_ptr<IpcListener> listener;
    int sleeps = 0;
    PollingClock clock([&] {
        ++sleeps;
        // The server appears only after the stub has run and at least three sleeps have passed, so
        // Send must retry its connect several times before it can deliver.
        if (!listener && std::filesystem::exists(dir_.Path() + "started") && sleeps >= 3)
            listener = std::make_unique<IpcListener>(Socket());
    });
    ClockGuard guard(&clock);

    SendOptions options = Options();
    options.startProgram = stub;
    options.startArguments = {"a b", "$HOME;"};
    options.startEnvironment = {"KARVEL_MARK=set"};
    EXPECT_EQ(Platform::Macro::Send(Socket(), {"Command=UpdateComplete"}, options), SendResult::Delivered);
    ASSERT_TRUE(listener);
    ASSERT_TRUE(listener->WaitForMacros(1));
    EXPECT_EQ(listener->Macros()[0], "Command=UpdateComplete\r\n");
    // A single line means a single start; "a b" stays one argument, "$HOME;" arrives unexpanded,
    // and the extra environment entry reaches the child.
    EXPECT_EQ(dir_.Read("args"), "a b|$HOME;|set|\n");  // once, arguments untouched by any shell
    EXPECT_GE(sleeps, 3);
}

TEST_F(MacroSenderTest, GivesUpAfterTheRetryTimeAndReportsAProgramThatCannotStart)
{
    // This stub exits at once without listening, so Send retries until its retry time runs out;
    // with a ManualClock that minute passes without any real waiting.
    dir_.Write("Karvel", "#!/bin/sh\nexit 0\n");
    ::chmod((dir_.Path() + "Karvel").c_str(), 0755);
    Platform::ManualClock clock;
    ClockGuard guard(&clock);
    SendOptions options = Options();
    options.startProgram = dir_.Path() + "Karvel";
    const long long before = clock.NowMs();
    EXPECT_EQ(Platform::Macro::Send(Socket(), {"Command=UpdateComplete"}, options), SendResult::NoServer);
    // The manual time that passed falls between 60 000 and 60 100 ms, which bounds how far the
    // last sleep can overshoot.
    EXPECT_GE(clock.NowMs() - before, 60'000);
    EXPECT_LE(clock.NowMs() - before, 60'100);

    options.startProgram = dir_.Path() + "missing";
    // A program that does not exist is reported as StartFailed, not NoServer.
    EXPECT_EQ(Platform::Macro::Send(Socket(), {"Command=UpdateComplete"}, options), SendResult::StartFailed);
}

TEST(MacroSocketFolder, FollowsXdgRuntimeDirElsePerUserTmp)
{
    const char* saved = std::getenv("XDG_RUNTIME_DIR");
    const std::string keep = saved ? saved : "";
    ::setenv("XDG_RUNTIME_DIR", "/run/user/77", 1);
    EXPECT_EQ(Platform::Macro::SocketFolder(), "/run/user/77/karvel/");
    ::unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(Platform::Macro::SocketFolder(), "/tmp/karvel-" + std::to_string(::geteuid()) + "/");
    // If the variable was unset before the test, the unsetenv above leaves it unset.
    if (saved)
        ::setenv("XDG_RUNTIME_DIR", keep.c_str(), 1);
}

} // namespace
