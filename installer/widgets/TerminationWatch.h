// SIGTERM, SIGINT and SIGHUP while the installer runs: a request to end, handled as the player's
// Cancel. A running install is aborted (the copy engine rolls it back), and once its worker
// has ended the wizard closes; with no worker running the open dialogs close at once. The run
// then ends as any other, removing its private temporary folder.
#pragma once

#include <QObject>

#include <csignal>

class QSocketNotifier;

namespace Installer {

class TerminationWatch final : public QObject {
public:
    // Catches the signals for as long as it lives; the earlier handlers come back afterwards.
    explicit TerminationWatch(QObject* parent = nullptr);
    ~TerminationWatch() override;
    TerminationWatch(const TerminationWatch&) = delete;
    TerminationWatch& operator=(const TerminationWatch&) = delete;

    // Whether a signal asked the run to end.
    static bool Requested();

private:
    void Handle();

    int pipe_[2] = {-1, -1};
    QSocketNotifier* notifier_ = nullptr;
    struct sigaction old_[3] = {};
};

} // namespace Installer
