// The staged program bin/KarvelUpdate ended by a termination signal (a desktop's log-out) in the
// middle of an update: its exit status and its words say that the update did not complete.
#include "tests/support/ArchiveWriter.h"
#include "tests/support/TestSupport.h"
#include "tests/update/widgets/StagedUpdater.h"
#include "tools/webfixture/WebFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using WebFixture::TReply;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using UpdaterTest::StagedUpdater;
using UpdaterTest::WaitForExit;

// Runs the staged updater hidden and automatic ("-c -a") over a program folder of its own,
// its standard error into a file.
pid_t StartHidden(const TestSupport::TempDir& dir)
{
    const pid_t pid = UpdaterTest::Spawn({StagedUpdater().string(), "-c", "-a"},
                                         {"KARVEL_ROOT=" + dir.Path() + "root/", "XDG_RUNTIME_DIR=" + dir.Path(),
                                          "TMPDIR=" + dir.Path() + "tmp", "QT_QPA_PLATFORM=offscreen"},
                                         dir.Path() + "stderr");
    EXPECT_GT(pid, 0);
    return pid;
}

// Two sources: the first is placed and recorded; the signal comes while the second downloads.
// The run did not complete: status 1 and the usual failure words naming the source it did not
// reach (not the one it placed). Without the signal the same run answers 0.
TEST(InterruptedUpdate, ASignalMidRunEndsWithAFailureStatusAndSaysWhatWasNotUpdated)
{
    ASSERT_TRUE(fs::exists(StagedUpdater())) << StagedUpdater();
    for (const bool signalled : {true, false}) {
        SCOPED_TRACE(signalled ? "a signal during the second download" : "no signal");
        TestSupport::TempDir dir;
        fs::create_directories(dir.Path() + "root/Config");
        fs::create_directories(dir.Path() + "tmp");
        // The program folder holds the pattern library, as the staged one does.
        const fs::path library = StagedUpdater().parent_path().parent_path() / "libbregexp.so";
        if (fs::exists(library))
            fs::copy_file(library, dir.Path() + "root/libbregexp.so");
        TestSupport::WriteArchive(dir.Path() + "one.zip", TestSupport::ArchiveFormat::ZipCp932, {{"chip/one.bmp", "first"}});
        TestSupport::WriteArchive(dir.Path() + "two.zip", TestSupport::ArchiveFormat::ZipCp932,
                                  {{"chip/two.bmp", std::string(4000, 'x')}});
        WebFixture::TWebServer web;
        dir.Write("root/unew.ini", "[Schedule1]\r\nURL=" + web.Url("/one.zip")
                                       + "\r\nTitle=first chips\r\nexOption=chip\\\r\n[Schedule2]\r\nURL="
                                       + web.Url("/two.zip") + "\r\nTitle=second chips\r\nexOption=chip\\\r\n");
        // The second archive's download drips (its check is answered at once), so that the
        // signal falls inside it; the handler owns what it uses.
        auto twoServed = std::make_shared<std::atomic<int>>(0);
        web.SetHandler([twoServed, signalled, one = dir.Read("one.zip"),
                        two = dir.Read("two.zip")](const WebFixture::TRequest& request) -> std::optional<TReply> {
            if (request.target == "/one.zip")
                return TReply::Ok(one, 1'760'000'000);
            TReply r = TReply::Ok(two, 1'760'000'000);
            if (++*twoServed > 1 && signalled) {
                r.chunkBytes = 2;
                r.chunkPauseMs = 500;
            }
            return r;
        });

        const pid_t pid = StartHidden(dir);
        if (signalled) {
            // Two checks, the first download, then the second download has begun.
            ASSERT_TRUE(web.WaitForRequests(4, 30000)) << web.RequestCount() << " requests; " << dir.Read("stderr");
            ASSERT_EQ(::kill(pid, SIGTERM), 0);
        }
        const std::optional<int> status = WaitForExit(pid, 30s);
        ASSERT_TRUE(status) << "the program did not end";
        ASSERT_TRUE(WIFEXITED(*status));
        EXPECT_EQ(fs::exists(dir.Path() + "root/chip/one.bmp"), true);
        const std::string words = dir.Read("stderr");
        if (signalled) {
            EXPECT_EQ(WEXITSTATUS(*status), 1);
            EXPECT_FALSE(fs::exists(dir.Path() + "root/chip/two.bmp"));
            EXPECT_NE(words.find("更新できなかったデータがあります。"), std::string::npos) << words;
            EXPECT_NE(words.find("second chips"), std::string::npos) << words;
            EXPECT_EQ(words.find("first chips"), std::string::npos) << words;
        } else {
            EXPECT_EQ(WEXITSTATUS(*status), 0) << words;
            EXPECT_TRUE(fs::exists(dir.Path() + "root/chip/two.bmp"));
        }
    }
}

} // namespace
