#include "platform/qt/DesktopOpener.h"

#include <QObject>
#include <QProcess>

#include <atomic>
#include <memory>

namespace Platform {

namespace {

std::atomic<std::size_t> g_watched{0};

// One started opener. It deletes itself when the opener ends. One still running at exit is
// never deleted: deleting a QProcess kills its process, and the opener must outlive us.
class OpenerWatch final : public QObject {
public:
    explicit OpenerWatch(std::function<void()> failed) : failed_(std::move(failed))
    {
        // The opener writes its complaints where ours go; it reads nothing.
        process_.setProcessChannelMode(QProcess::ForwardedChannels);
        process_.setStandardInputFile(QProcess::nullDevice());
        connect(&process_, &QProcess::finished, this, [this](int exitCode, QProcess::ExitStatus status) {
            Ended(status == QProcess::NormalExit && exitCode == 0);
        });
        connect(&process_, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
            if (error == QProcess::FailedToStart)
                Ended(false);
        });
    }

    bool Start(const QString& argument)
    {
        // Opened for reading only so that Qt leaves the forwarded output alone (with no mode at all
        // it would point it at the null device first, and complain about the mix).
        process_.start(QString::fromLatin1(DesktopOpenerProgram), {argument}, QIODevice::ReadOnly);
        return process_.waitForStarted(-1);
    }

    // Runs `failed` unless the opener succeeded, once; the watch goes at the next turn of
    // the event loop.
    void Ended(bool ok)
    {
        if (done_)
            return;
        done_ = true;
        --g_watched;
        deleteLater();
        if (!ok && failed_)
            failed_();
    }

private:

    QProcess process_;
    std::function<void()> failed_;
    bool done_ = false;
};

} // namespace

void OpenWithDesktop(const QString& argument, std::function<void()> failed)
{
    auto watch = std::make_unique<OpenerWatch>(std::move(failed));
    ++g_watched;
    if (watch->Start(argument)) {
        watch.release();  // deletes itself when the opener ends
        return;
    }
    watch->Ended(false);  // nothing if FailedToStart has told it already
}

std::size_t WatchedOpeners()
{
    return g_watched.load();
}

} // namespace Platform
