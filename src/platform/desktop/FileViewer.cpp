#include "FileViewer.h"

#include "Log.h"
#include "NativePaths.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QFileInfo>
#include <QStringList>
#include <QUrl>

namespace tunelo {

namespace {

std::function<void(const QString &)> &testViewer()
{
    static std::function<void(const QString &)> viewer;
    return viewer;
}

const QString kFileManagerService = QStringLiteral("org.freedesktop.FileManager1");

bool showItemsOverDBus(const QString &path)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface())
        return false;
    // Only a file manager that is running or can be started by the bus will answer; asking
    // another one would hang the call until its time-out.
    const QStringList activatable = bus.interface()->activatableServiceNames().value();
    if (!bus.interface()->isServiceRegistered(kFileManagerService).value() && !activatable.contains(kFileManagerService))
        return false;
    QDBusMessage call = QDBusMessage::createMethodCall(kFileManagerService, QStringLiteral("/org/freedesktop/FileManager1"),
                                                       kFileManagerService, QStringLiteral("ShowItems"));
    call << QStringList{fileURLOfPath(path)} << QString();
    const QDBusMessage reply = bus.call(call, QDBus::Block, 5000);
    if (reply.type() == QDBusMessage::ErrorMessage) {
        logLine(QStringLiteral("File manager did not show %1: %2").arg(path, reply.errorMessage()));
        return false;
    }
    return true;
}

} // namespace

bool selectFileInFileViewer(const QString &path)
{
    // Not QFileInfo::exists: a name that is no UTF-8 is one Qt cannot find.
    const QFileInfo file(path);
    if (!pathExists(path))
        return false;
    if (testViewer()) {
        testViewer()(file.absoluteFilePath());
        return true;
    }
    if (showItemsOverDBus(file.absoluteFilePath()))
        return true;
    // Without the interface the folder is the best the desktop can do.
    return QDesktopServices::openUrl(QUrl(fileURLOfPath(file.absolutePath())));
}

void setFileViewerForTesting(std::function<void(const QString &path)> viewer)
{
    testViewer() = std::move(viewer);
}

} // namespace tunelo
