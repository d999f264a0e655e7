// The picture loader of a view starts its thread with its first picture: the many views that
// never show one (private windows, most of all) neither start a thread nor wait for one when
// they close, which the main window's close does for every window at once.
#include "client/log/PictureSource.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace Qor;

namespace {

std::size_t ThreadsOfProcess()
{
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
        ++count;
    return count;
}

TEST(PictureLoader, StartsItsThreadWithTheFirstPictureOnly)
{
    std::mutex mutex;
    std::condition_variable answered;
    std::vector<std::pair<std::string, bool>> answers;
    const auto done = [&](const std::string&, const std::string& src, classPictureLoader::TLoaded loaded) {
        std::lock_guard lock(mutex);
        answers.emplace_back(src, loaded.bytes != nullptr);
        answered.notify_all();
    };

    // (A thread sanitizer starts a helper thread of its own with the process's first thread.)
    std::thread([] {}).join();
    const std::size_t before = ThreadsOfProcess();
    std::vector<std::unique_ptr<classPictureLoader>> loaders;
    for (int i = 0; i < 32; ++i)
        loaders.push_back(std::make_unique<classPictureLoader>(done));
    EXPECT_EQ(ThreadsOfProcess(), before) << "32 views without a picture";
    // Nothing that may be shown is asked for: still no thread.
    EXPECT_FALSE(loaders[0]->Request("/etc/passwd"));
    EXPECT_EQ(ThreadsOfProcess(), before);

    // A web picture that no server answers (nothing listens on port 1 of loopback): the
    // loader's thread tries it and answers without bytes.
    const std::string src = "http://127.0.0.1:1/p.png";
    ASSERT_TRUE(loaders[5]->Request(src));
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(answered.wait_for(lock, std::chrono::seconds(30), [&] { return !answers.empty(); }));
        EXPECT_EQ(answers, (std::vector<std::pair<std::string, bool>>{{src, false}}));
    }
    EXPECT_EQ(ThreadsOfProcess(), before + 1);
    // A second picture of the same view is loaded on the same thread.
    ASSERT_TRUE(loaders[5]->Request(src + "?2"));
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(answered.wait_for(lock, std::chrono::seconds(30), [&] { return answers.size() == 2; }));
    }
    EXPECT_EQ(ThreadsOfProcess(), before + 1);

    // (A joined thread may stay listed a moment longer while the kernel lets it go.)
    loaders.clear();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (ThreadsOfProcess() != before && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(ThreadsOfProcess(), before);
}

// The room for files on their way is shared by host: every port and scheme of a host is one.
TEST(PictureSource, TheRoomForFilesIsSharedByHost)
{
    const std::pair<const char*, const char*> cases[] = {
        {"http://Example.COM/a.png", "example.com"},
        {"https://example.com:8443/b.png", "example.com"},
        {"http://user:pass@example.com:81/c.png?d#e", "example.com"},
        {"http://[::1]:8080/f.png", "[::1]"},
        {"http://[::1]/g.png", "[::1]"},
        {"http://127.0.0.1:9/h.png", "127.0.0.1"},
        {"pictures/i.png", ""},
    };
    for (const auto& [src, host] : cases)
        EXPECT_EQ(PictureSource::HostOf(src), host) << src;
}

} // namespace
