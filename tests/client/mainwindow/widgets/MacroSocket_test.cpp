// The macro server on the UI loop: macros run in order, one at a time, and a macro that runs
// a nested loop (a message box) does not have the next one run inside it.
#include "client/mainwindow/widgets/MacroSocket.h"

#include "platform/LocalAddress.h"
#include "platform/MacroSender.h"
#include "tests/support/TestSupport.h"
#include "tests/support/qt/QtTestSupport.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

using namespace Qor;
using Platform::Macro::SendResult;

namespace {

using QtTestSupport::WaitQt;

std::future<SendResult> SendLater(const std::string& path, std::vector<std::string> lines)
{
    return std::async(std::launch::async, [path, lines] {
        return Platform::Macro::Send(path, lines);
    });
}

TEST(MacroSocket, MacrosRunOneAtATimeAndNeverInsideAnothersNestedLoop)
{
    TestSupport::TempDir dir;
    const std::string path = dir.Path() + "karvel/Karvel.KarvelDdeServer";
    std::vector<std::string> events;
    int depth = 0;
    int deepest = 0;
    bool secondTaken = false;
    TMacroSocket* socket = nullptr;
    std::future<SendResult> second, third;
    TMacroSocket server([&](const std::vector<std::string>& lines) {
        ++depth;
        deepest = std::max(deepest, depth);
        events.push_back("begin " + lines.at(1));
        if (lines.at(1) == "first") {
            // Two more arrive while this one shows a message box: a nested loop that lasts
            // until the next macro has been taken.
            second = SendLater(path, {"Command=Get", "second"});
            third = SendLater(path, {"Command=Get", "third"});
            QEventLoop nested;
            QTimer poll;
            QObject::connect(&poll, &QTimer::timeout, [&] {
                if (socket->Server().Queued() > 0) {
                    secondTaken = true;
                    nested.quit();
                }
            });
            poll.start(5);
            QTimer::singleShot(5000, &nested, &QEventLoop::quit);
            nested.exec();
        }
        events.push_back("end " + lines.at(1));
        --depth;
    });
    socket = &server;
    ASSERT_EQ(server.Start(path), classMacroServer::TStart::Serving);

    auto first = SendLater(path, {"Command=Get", "first"});
    ASSERT_TRUE(WaitQt([&] { return server.MacrosRun() == 3 && depth == 0; }));
    EXPECT_EQ(first.get(), SendResult::Delivered);
    EXPECT_EQ(second.get(), SendResult::Delivered) << "taken (answered) while the first still ran";
    EXPECT_EQ(third.get(), SendResult::Delivered);
    EXPECT_TRUE(secondTaken);
    EXPECT_EQ(deepest, 1);
    ASSERT_EQ(events.size(), 6u);
    EXPECT_EQ(events[0], "begin first");
    EXPECT_EQ(events[1], "end first");
    EXPECT_EQ(events[2].substr(0, 6), "begin ");
    EXPECT_EQ(events[3], "end " + events[2].substr(6));
}

TEST(MacroSocket, ASilentSenderIsDroppedAfterTheTimeOutWhileOthersGoThrough)
{
    TestSupport::TempDir dir;
    const std::string path = dir.Path() + "karvel/Karvel.KarvelDdeServer";
    std::vector<std::string> taken;
    TMacroSocket server([&](const std::vector<std::string>& lines) { taken.push_back(lines.at(1)); });
    server.Server().SetTimeoutMs(1000);
    ASSERT_EQ(server.Start(path), classMacroServer::TStart::Serving);

    // A sender that writes half a macro and then says nothing.
    const int silent = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const Platform::LocalAddress address(path);
    ASSERT_TRUE(address.Valid());
    ASSERT_EQ(::connect(silent, address.Get(), address.Size()), 0);
    ASSERT_EQ(::send(silent, "Command=Get\r\n", 13, MSG_NOSIGNAL), 13);
    const auto opened = std::chrono::steady_clock::now();

    auto quick = SendLater(path, {"Command=Get", "quick"});
    ASSERT_TRUE(WaitQt([&] { return !taken.empty(); }));
    EXPECT_EQ(quick.get(), SendResult::Delivered);
    // ...while the silent one is still open.
    {
        pollfd p{silent, POLLIN, 0};
        EXPECT_EQ(::poll(&p, 1, 0), 0);
    }

    // The server closes it without an answer once its time is up.
    std::string answer = "open";
    ASSERT_TRUE(WaitQt([&] {
        pollfd p{silent, POLLIN, 0};
        if (::poll(&p, 1, 0) <= 0)
            return false;
        char c;
        answer = ::recv(silent, &c, 1, 0) == 1 ? std::string(1, c) : std::string();
        return true;
    }));
    EXPECT_EQ(answer, "");
    // (A coarse timer may fire up to 5 % early.)
    EXPECT_GE(std::chrono::steady_clock::now() - opened, std::chrono::milliseconds(950));
    ::close(silent);
    EXPECT_EQ(taken, (std::vector<std::string>{"quick"}));
}

} // namespace
