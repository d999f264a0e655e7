/*
 * Turns SIGTERM, SIGINT and SIGHUP into an orderly end of the run. The handler only stores to
 * atomics, including the state's InstallAborted, and writes one byte to a non-blocking pipe. A
 * QSocketNotifier on the pipe's read end then calls Handle on the UI thread, which finishes the
 * abort and closes the open dialogs unless a progress dialog is still running. The globals hold a
 * single watch's pipe and flag, so a second watch would replace the first one's. The destructor
 * puts the earlier handlers back before it closes the pipe.
 */
#include "installer/widgets/TerminationWatch.h"

#include "installer/core/InstallerState.h"
#include "installer/widgets/ProgressDialog.h"

#include <QApplication>
#include <QDialog>
#include <QPointer>
#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace Installer {

namespace {

constexpr int Signals[3] = {SIGTERM, SIGINT, SIGHUP};

std::atomic<bool> requested{false};
std::atomic<int> wakeFd{-1};
std::atomic<bool>* abortFlag = nullptr;

// Uses only atomic stores and write, and restores errno so the interrupted code sees the value it
// had before.
extern "C" void OnSignal(int)
{
    const int saved = errno;
    requested.store(true);
    if (abortFlag)
        abortFlag->store(true);
    // The byte wakes the notifier. Because the pipe is non-blocking, a full pipe drops the byte
    // instead of stalling the handler.
    if (const int fd = wakeFd.load(); fd >= 0) {
        const char c = 1;
        (void)!::write(fd, &c, 1);
    }
    errno = saved;
}

} // namespace

TerminationWatch::TerminationWatch(QObject* parent) : QObject(parent)
{
    // Starts each watch with the request flag cleared.
    requested.store(false);
    abortFlag = &State().InstallAborted;
    // If the pipe cannot be made, the handlers still set the flags, but Handle never runs.
    if (::pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) == 0) {
        wakeFd.store(pipe_[1]);
        notifier_ = new QSocketNotifier(pipe_[0], QSocketNotifier::Read, this);
        connect(notifier_, &QSocketNotifier::activated, this, [this] { Handle(); });
    }
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART lets system calls that the signal interrupted resume instead of failing.
    action.sa_flags = SA_RESTART;
    // The previous actions are kept in old_ so the destructor can restore them.
    for (int i = 0; i < 3; ++i)
        ::sigaction(Signals[i], &action, &old_[i]);
}

TerminationWatch::~TerminationWatch()
{
    // The handlers are restored first, so OnSignal cannot write to a descriptor after it is closed
    // below.
    for (int i = 0; i < 3; ++i)
        ::sigaction(Signals[i], &old_[i], nullptr);
    wakeFd.store(-1);
    requested.store(false);
    delete notifier_;
    for (int fd : pipe_)
        if (fd >= 0)
            ::close(fd);
}

bool TerminationWatch::Requested()
{
    return requested.load();
}

void TerminationWatch::Handle()
{
    char buffer[64];
    // Drains every pending byte, so several signals end up as one pass and the read end stops
    // signalling readable.
    while (::read(pipe_[0], buffer, sizeof buffer) > 0) {
    }
    // The handler raised the flag; this also cuts a pause the worker is in.
    if (State().InstallAborted)
        State().Abort();
    // A running worker ends first (the wizard closes after it); otherwise every dialog closes.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* progress = dynamic_cast<ProgressDialog*>(w); progress && progress->isVisible() && !progress->Ended())
            return;
    // The dialogs are collected first and held through QPointer, because closing one can delete
    // another before the loop reaches it.
    QList<QPointer<QDialog>> open;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* dialog = qobject_cast<QDialog*>(w); dialog && dialog->isVisible())
            open.append(dialog);
    for (const QPointer<QDialog>& dialog : open)
        if (dialog)
            dialog->done(0);
}

} // namespace Installer
