// The macro server on the UI thread's event loop: socket notifiers for the listening socket
// and each connection, a timer for the connections' time-out, and the queue runner, which
// hands the taken macros to the window one at a time, in order, and never inside another
// macro's nested loop (a message box).
#pragma once

#include "client/mainwindow/MacroServer.h"

#include <QObject>
#include <QTimer>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class QSocketNotifier;

namespace Qor {

class TMacroSocket : public QObject {
public:
    using Runner = std::function<void(const std::vector<std::string>& lines)>;

    explicit TMacroSocket(Runner runner, QObject* parent = nullptr);
    ~TMacroSocket() override;

    // Starts serving on `socketPath` (see classMacroServer::Start).
    classMacroServer::TStart Start(const std::string& socketPath);
    // Stops serving; macros already taken are dropped.
    void Stop();
    bool Serving() const { return server_.Serving(); }
    // The server itself (tests set its peer check and time-out).
    classMacroServer& Server() { return server_; }
    // Macros taken and run so far.
    int MacrosRun() const { return macrosRun_; }

private:
    void ListenReadable();
    void ConnectionReadable(int fd);
    void Forget(int fd);
    void ArmExpiry();
    void ScheduleRun();
    void RunQueued();

    Runner runner_;
    classMacroServer server_;
    QSocketNotifier* listen_ = nullptr;
    std::map<int, QSocketNotifier*> connections_;
    QTimer expiry_;
    bool running_ = false;
    bool runScheduled_ = false;
    int macrosRun_ = 0;
};

} // namespace Qor
