// A cancelled transfer ends while the name lookup of its host still runs: a world can name a
// picture on a host whose name servers never answer, and closing the view (the main window's
// close closes them all) must not wait for the lookup's own time-outs.
#include "platform/Http.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <netdb.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string_view>
#include <thread>

namespace {

// The name lookup of a host under "slow.invalid" hangs until the test lets it go (or half a
// minute has passed), then fails; every other name is looked up as usual.
std::mutex g_lookupMutex;
std::condition_variable g_lookupChanged;
int g_lookupsWaiting = 0;
bool g_lookupsReleased = false;

void ReleaseLookups()
{
    std::lock_guard lock(g_lookupMutex);
    g_lookupsReleased = true;
    g_lookupChanged.notify_all();
}

} // namespace

// libcurl's resolver thread calls getaddrinfo: the program's own definition comes first.
extern "C" int getaddrinfo(const char* node, const char* service, const addrinfo* hints, addrinfo** result)
{
    using Real = int (*)(const char*, const char*, const addrinfo*, addrinfo**);
    static const Real real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "getaddrinfo"));
    if (node && std::string_view(node).ends_with(".slow.invalid")) {
        std::unique_lock lock(g_lookupMutex);
        ++g_lookupsWaiting;
        g_lookupChanged.notify_all();
        g_lookupChanged.wait_for(lock, std::chrono::seconds(30), [] { return g_lookupsReleased; });
        --g_lookupsWaiting;
        g_lookupChanged.notify_all();
        return EAI_NONAME;
    }
    return real(node, service, hints, result);
}

namespace {

TEST(Http, ACancelEndsTheTransferWhileItsNameLookupStillHangs)
{
    std::atomic<bool> cancel{false};
    Platform::Http::TRequest request;
    request.url = "http://pictures.slow.invalid/p.png";
    request.body = [](std::string_view) { return true; };
    request.cancelled = [&] { return cancel.load(); };
    auto transfer = std::async(std::launch::async, [&] {
        Platform::Http::TClient client;
        return client.Get(request);
    });
    {
        std::unique_lock lock(g_lookupMutex);
        ASSERT_TRUE(g_lookupChanged.wait_for(lock, std::chrono::seconds(30), [] { return g_lookupsWaiting > 0; }))
            << "the transfer looks its host up";
    }
    cancel = true;
    // The transfer ends on its cancel, not when the lookup gives up (the lookup still hangs:
    // it is let go only afterwards).
    const bool ended = transfer.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    bool lookupStillHangs = false;
    {
        std::lock_guard lock(g_lookupMutex);
        lookupStillHangs = g_lookupsWaiting > 0;
    }
    ReleaseLookups();
    EXPECT_TRUE(ended) << "the cancelled transfer waited for its name lookup";
    EXPECT_TRUE(lookupStillHangs);
    const Platform::Http::TResult result = transfer.get();
    EXPECT_TRUE(result.cancelled);
    EXPECT_FALSE(result.completed);
    // The lookup left behind ends on its own once its name servers answer.
    std::unique_lock lock(g_lookupMutex);
    EXPECT_TRUE(g_lookupChanged.wait_for(lock, std::chrono::seconds(30), [] { return g_lookupsWaiting == 0; }));
}

} // namespace
