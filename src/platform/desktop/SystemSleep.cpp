/*
 * Turns logind's PrepareForSleep signal on the system bus into notifications on the workspace
 * centre. observeSystemSleep() makes the connection and keeps its outcome; from then on the
 * listener's slot posts each signal from the application object's thread.
 */
#include "SystemSleep.h"

#include "Log.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusError>
#include <QObject>

namespace tunelo {

namespace {

const QString kLogindService = QStringLiteral("org.freedesktop.login1");
const QString kLogindPath = QStringLiteral("/org/freedesktop/login1");
const QString kLogindManager = QStringLiteral("org.freedesktop.login1.Manager");

// The receiver of logind's signal; QtDBus delivers signals to slots only.
class LogindSleepListener : public QObject {
    Q_OBJECT
public slots:
    void prepareForSleep(bool start)
    {
        // logind sends true before the machine sleeps and false once it has woken.
        workspaceNotificationCenter().postNotification(start ? WorkspaceWillSleepNotification
                                                             : WorkspaceDidWakeNotification);
    }
};

bool connectToLogind()
{
    if (!QCoreApplication::instance())
        return false;
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) {
        logLine(QStringLiteral("No system bus: sleep and wake go unnoticed"));
        return false;
    }
    // Lives as long as the process, as the application object does.
    auto *listener = new LogindSleepListener;
    // Moved before connecting, so that even the first signal is delivered on the application's
    // thread.
    listener->moveToThread(QCoreApplication::instance()->thread());
    if (!bus.connect(kLogindService, kLogindPath, kLogindManager, QStringLiteral("PrepareForSleep"), listener,
                     SLOT(prepareForSleep(bool)))) {
        logLine(QStringLiteral("Cannot listen to logind for sleep and wake: %1").arg(bus.lastError().message()));
        delete listener;
        return false;
    }
    return true;
}

} // namespace

NotificationCenter &workspaceNotificationCenter()
{
    static NotificationCenter center;
    return center;
}

bool observeSystemSleep()
{
    // The static runs the connection attempt once and keeps a failure as well: a call made before
    // the application object exists fixes the answer at false for the rest of the process.
    static const bool observing = connectToLogind();
    return observing;
}

} // namespace tunelo

#include "SystemSleep.moc"
