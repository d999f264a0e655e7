#include "client/mainwindow/widgets/MacroSocket.h"

#include <QSocketNotifier>

#include <algorithm>
#include <exception>
#include <iostream>

namespace Qor {

TMacroSocket::TMacroSocket(Runner runner, QObject* parent) : QObject(parent), runner_(std::move(runner))
{
    expiry_.setSingleShot(true);
    connect(&expiry_, &QTimer::timeout, this, [this] {
        for (int fd : server_.Expire())
            Forget(fd);
        ArmExpiry();
    });
}

TMacroSocket::~TMacroSocket()
{
    Stop();
}

classMacroServer::TStart TMacroSocket::Start(const std::string& socketPath)
{
    const classMacroServer::TStart result = server_.Start(socketPath);
    if (result == classMacroServer::TStart::Serving && !listen_) {
        listen_ = new QSocketNotifier(server_.ListenFd(), QSocketNotifier::Read, this);
        connect(listen_, &QSocketNotifier::activated, this, [this] { ListenReadable(); });
    }
    return result;
}

void TMacroSocket::Stop()
{
    // The notifiers go before their descriptors are closed.
    for (auto& [fd, notifier] : connections_)
        delete notifier;
    connections_.clear();
    delete listen_;
    listen_ = nullptr;
    expiry_.stop();
    server_.Stop();
    while (server_.HasMacro())
        server_.TakeMacro();
}

void TMacroSocket::ListenReadable()
{
    const std::vector<int> accepted = server_.OnListenReadable();
    // The server may have closed older connections to make room (their descriptors may even
    // be in use again by new ones): their notifiers go first.
    const std::vector<int> open = server_.ConnectionFds();
    std::vector<int> stale;
    for (const auto& [fd, notifier] : connections_)
        if (std::find(open.begin(), open.end(), fd) == open.end() ||
            std::find(accepted.begin(), accepted.end(), fd) != accepted.end())
            stale.push_back(fd);
    for (int fd : stale)
        Forget(fd);
    for (int fd : accepted) {
        auto* notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
        connect(notifier, &QSocketNotifier::activated, this, [this, fd] { ConnectionReadable(fd); });
        connections_[fd] = notifier;
    }
    ArmExpiry();
    // A connection closed to make room may have completed its macro.
    if (server_.HasMacro())
        ScheduleRun();
}

void TMacroSocket::ConnectionReadable(int fd)
{
    if (!server_.OnConnectionReadable(fd))
        return;
    Forget(fd);
    ArmExpiry();
    if (server_.HasMacro())
        ScheduleRun();
}

void TMacroSocket::Forget(int fd)
{
    const auto it = connections_.find(fd);
    if (it == connections_.end())
        return;
    // Called from the notifier's own signal: it goes once the signal has returned.
    it->second->setEnabled(false);
    it->second->deleteLater();
    connections_.erase(it);
}

void TMacroSocket::ArmExpiry()
{
    const long long next = server_.NextExpiryMs();
    if (next < 0)
        expiry_.stop();
    else
        expiry_.start(static_cast<int>(std::min(next + 1, 60'000LL)));
}

void TMacroSocket::ScheduleRun()
{
    if (runScheduled_ || running_)
        return;
    runScheduled_ = true;
    QTimer::singleShot(0, this, [this] {
        runScheduled_ = false;
        RunQueued();
    });
}

void TMacroSocket::RunQueued()
{
    if (running_)
        return;  // a macro runs (we are inside its nested loop): the queue waits for it
    running_ = true;
    while (server_.HasMacro()) {
        const std::vector<std::string> lines = server_.TakeMacro();
        ++macrosRun_;
        try {
            runner_(lines);
        } catch (const std::exception& error) {
            std::cerr << "Karvel: a macro failed: " << error.what() << '\n';
        }
    }
    running_ = false;
}

} // namespace Qor
