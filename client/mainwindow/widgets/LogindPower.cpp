/*
 * Watches the system's sleep and sets sleep inhibitor locks through logind on the D-Bus system
 * bus. The source subscribes to logind's PrepareForSleep signal through a small QObject receiver,
 * which hands the flag on to onPrepareForSleep, and Inhibit holds the lock as the file descriptor
 * logind returns. Built without D-Bus support, the factory gives a source that is never available.
 */
#include "client/mainwindow/widgets/LogindPower.h"

#ifdef KARVEL_HAVE_DBUS

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusUnixFileDescriptor>
#include <QObject>

namespace Qor {

namespace {

const QString kService = QStringLiteral("org.freedesktop.login1");
const QString kPath = QStringLiteral("/org/freedesktop/login1");
const QString kManager = QStringLiteral("org.freedesktop.login1.Manager");

// A QObject with a slot, needed for the string-based SLOT connection of a bus signal; its meta
// code comes from the moc include below.
class TLogindReceiver : public QObject {
    Q_OBJECT
public:
    std::function<void(bool)> onSignal;
public Q_SLOTS:
    void PrepareForSleep(bool start)
    {
        if (onSignal)
            onSignal(start);
    }
};

class TLogindPowerSource final : public TPowerSource {
public:
    TLogindPowerSource() : bus_(QDBusConnection::systemBus())
    {
        // Without a bus, available_ stays false and only TInhibit::None succeeds.
        if (!bus_.isConnected())
            return;
        receiver_.onSignal = [this](bool start) {
            if (onPrepareForSleep)
                onPrepareForSleep(start);
        };
        available_ = bus_.connect(kService, kPath, kManager, QStringLiteral("PrepareForSleep"), &receiver_,
                                  SLOT(PrepareForSleep(bool)));
    }

    ~TLogindPowerSource() override
    {
        // The lock is let go before the signal is disconnected.
        held_ = QDBusUnixFileDescriptor();
        if (available_)
            bus_.disconnect(kService, kPath, kManager, QStringLiteral("PrepareForSleep"), &receiver_,
                            SLOT(PrepareForSleep(bool)));
    }

    bool Available() const override { return available_; }

    bool Inhibit(TInhibit kind, const std::string& why) override
    {
        // At most one lock is held; None only lets go of it and counts as success.
        held_ = QDBusUnixFileDescriptor();  // closing the descriptor lets go of the old one
        if (kind == TInhibit::None || !available_)
            return kind == TInhibit::None;
        QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kManager, QStringLiteral("Inhibit"));
        call << QStringLiteral("sleep") << QStringLiteral("Karvel") << QString::fromStdString(why)
             << (kind == TInhibit::Block ? QStringLiteral("block") : QStringLiteral("delay"));
        // Blocks for at most 2000 ms; an error or a missing descriptor leaves no lock held.
        const QDBusReply<QDBusUnixFileDescriptor> reply = bus_.call(call, QDBus::Block, 2000);
        if (!reply.isValid() || !reply.value().isValid())
            return false;
        held_ = reply.value();
        return true;
    }

private:
    QDBusConnection bus_;
    TLogindReceiver receiver_;
    QDBusUnixFileDescriptor held_;
    bool available_ = false;
};

} // namespace

std::unique_ptr<TPowerSource> MakeLogindPowerSource()
{
    return std::make_unique<TLogindPowerSource>();
}

} // namespace Qor

#include "LogindPower.moc"

#else

namespace Qor {

namespace {

class TNoPowerSource final : public TPowerSource {
public:
    bool Available() const override { return false; }
    // Only the request for no lock succeeds.
    bool Inhibit(TInhibit kind, const std::string&) override { return kind == TInhibit::None; }
};

} // namespace

std::unique_ptr<TPowerSource> MakeLogindPowerSource()
{
    return std::make_unique<TNoPowerSource>();
}

} // namespace Qor

#endif
