#include "AppDelegate.h"

#include "AppResources.h"
#include "AppSettings.h"
#include "CrashReporter.h"
#include "FileImporter.h"
#include "ModalPresenter.h"
#include "NativePaths.h"
#include "PWBusyPanel.h"
#include "PWDataManager.h"
#include "PWMainController.h"
#include "PWWebViewController.h"
#include "PreferencesController.h"
#include "RecordKeys.h"
#include "SingleInstance.h"
#include "TrackPaths.h"
#include "TuneloLinks.h"
#include "URLConnection.h"
#include "UserDefaults.h"
#include "WelcomeWindowController.h"
#include "ui_About.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMainWindow>
#include <QScreen>
#include <QStandardPaths>
#include <QUrl>
#include <QVBoxLayout>

namespace tunelo {

AppDelegate::AppDelegate(QObject *parent)
    : QObject(parent)
{
    initAppResources();
}

AppDelegate::~AppDelegate() = default;

void AppDelegate::applicationDidFinishLaunching()
{
    CrashReporter::shared().offerReportsOfEarlierCrash();
    m_myWindowController = std::make_unique<PWMainController>(QStringLiteral("MainWindow"), [this] {
        WelcomeWindowController welcome(m_quit);
        m_licenceDeclined = !welcome.showWindow();
        return !m_licenceDeclined;
    });
    PWMainController *controller = m_myWindowController.get();
    connect(controller, &PWMainController::openPreferencesRequested, this, &AppDelegate::openPreferences);
    connect(controller, &PWMainController::openAboutWindowRequested, this, &AppDelegate::openAboutWindow);
    connect(controller, &PWMainController::openFeedbackFormRequested, this, &AppDelegate::openFeedbackForm);
    connect(controller, &PWMainController::openReadMeRequested, this, &AppDelegate::openReadMe);
    connect(controller, &PWMainController::goToWebsiteRequested, this, &AppDelegate::goToWebsite);
    connect(controller, &PWMainController::openFilesRequested, this, &AppDelegate::applicationOpenFiles);
    connect(controller, &PWMainController::quitRequested, qApp, &QApplication::quit);
    // Loading the window reads the library; a listener who declines the licence there never
    // sees the main window.
    controller->window();
    if (m_licenceDeclined) {
        m_waitingArguments.clear();
        return;
    }
    controller->showWindow();
    m_launched = true;
    while (!m_waitingArguments.isEmpty())
        applicationOpenFiles(m_waitingArguments.takeFirst());
}

void AppDelegate::takeLaterStartsFrom(SingleInstance &instance)
{
    connect(&instance, &SingleInstance::argumentsReceived, this, &AppDelegate::laterStartHandedOver);
}

void AppDelegate::laterStartHandedOver(const QStringList &arguments)
{
    applicationShouldHandleReopen(false);
    if (!arguments.isEmpty())
        applicationOpenFiles(arguments);
}

bool AppDelegate::applicationShouldHandleReopen(bool hasVisibleWindows)
{
    // After a decline the application is on its way out and has no window to show; before
    // launching has finished the window is half made, and the launch shows it.
    if (!hasVisibleWindows && m_launched && !m_licenceDeclined)
        m_myWindowController->showWindow();
    return false;
}

void AppDelegate::applicationWillTerminate()
{
    UserDefaults::standard().removeObjectForKey(QStringLiteral("BriefStatusMessage"));
    // Whatever changed in the last moments reaches the library file before the process ends,
    // or the listener hears that it did not.
    if (m_myWindowController && m_myWindowController->dataManager())
        m_myWindowController->dataManager()->saveLibraryBeforeQuit();
    UserDefaults::standard().synchronize();
    // Requests still running would answer into a shutting-down application; none outlives it.
    URLConnection::cancelAllConnections();
}

void AppDelegate::goToWebsite(int tag)
{
    QString address;
    if (tag == 7)
        address = settings::appAddress(settings::ProductSiteURL) + QStringLiteral("support/");
    else if (tag == 8)
        address = settings::appAddress(settings::ProductSiteURL) + QStringLiteral("playlists/");
    else
        address = settings::appAddress(settings::HomePageURL);
    QDesktopServices::openUrl(QUrl(address));
}

void AppDelegate::openCloseMainWindow()
{
    if (!m_myWindowController || m_licenceDeclined)
        return;
    QMainWindow *window = m_myWindowController->window();
    if (window->isVisible())
        window->close();
    else
        m_myWindowController->showWindow();
}

void AppDelegate::openPreferences()
{
    if (!m_prefsController) {
        m_prefsController = std::make_unique<PreferencesController>();
        // A download writes into the music folder while it runs: the folder stays where it is.
        m_prefsController->setMoveGuard([this]() -> QString {
            PWDataManager *manager = m_myWindowController ? m_myWindowController->dataManager() : nullptr;
            if (manager && !manager->downloads().empty())
                return tr("The music folder cannot be moved while songs are downloading.");
            return {};
        });
        // Songs copied into the music folder are known by their file address: they follow the
        // folder, or every one of them would read as a broken link after a move.
        m_prefsController->setFolderMovedHandler([this](const QString &from, const QString &to) {
            PWDataManager *manager = m_myWindowController ? m_myWindowController->dataManager() : nullptr;
            if (!manager)
                return;
            const QString oldFolder = from + QLatin1Char('/');
            for (const auto &[id, value] : *manager->library()) {
                const DictionaryPtr track = value.toDictionary();
                const QString file = track ? localFileOfLocation(track->string(key::Location)) : QString();
                if (file.startsWith(oldFolder))
                    track->set(key::Location, fileURLOfPath(to + QLatin1Char('/') + file.mid(oldFolder.size())));
            }
            manager->reloadData();
            manager->saveLibrary();
        });
    }
    m_prefsController->showWindow();
}

void AppDelegate::openAboutWindow()
{
    if (!m_aboutWindow) {
        auto window = std::make_unique<QDialog>();
        Ui::About layout;
        layout.setupUi(window.get());
        layout.iconLabel->setPixmap(QIcon(QStringLiteral(":/images/tunelo.svg")).pixmap(96, 96));
        layout.versionLabel->setText(tr("Version %1").arg(QApplication::applicationVersion()));
        m_aboutWindow = std::move(window);
    }
    if (QScreen *screen = QApplication::primaryScreen()) {
        m_aboutWindow->adjustSize();
        m_aboutWindow->move(screen->availableGeometry().center() - m_aboutWindow->rect().center());
    }
    m_aboutWindow->show();
    m_aboutWindow->raise();
}

void AppDelegate::openFeedbackForm()
{
    CrashReporter::shared().openFeedbackForm();
}

void AppDelegate::openReadMe()
{
    // The read-me is compiled in; the listener's text viewer needs a file of it.
    QFile resource(QStringLiteral(":/ReadMe.txt"));
    if (!resource.open(QIODevice::ReadOnly))
        return;
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    QDir().mkpath(folder);
    const QString path = folder + QStringLiteral("/ReadMe.txt");
    QFile::remove(path);
    QFile copy(path);
    if (!copy.open(QIODevice::WriteOnly) || copy.write(resource.readAll()) < 0)
        return;
    copy.close();
    QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

void AppDelegate::applicationOpenFiles(const QStringList &arguments)
{
    if (arguments.isEmpty() || m_licenceDeclined)
        return;
    if (!m_launched) {
        m_waitingArguments.append(arguments);
        return;
    }
    // The application's own addresses ("tunelo://open/playlist/...") go to the information
    // pages, which dispatch them; everything else is a file to import.
    QStringList paths;
    for (const QString &argument : arguments) {
        if (const std::optional<QString> address = TuneloLinks::applicationAddress(argument)) {
            if (PWWebViewController *pages = m_myWindowController->webController())
                pages->getUrl(*address);
        } else {
            paths.append(argument);
        }
    }
    if (paths.isEmpty())
        return;
    if (isLibraryFileOpenRequest(paths)) {
        m_myWindowController->showWindow();
        return;
    }
    PWBusyPanel *panel = PWBusyPanel::sharedPanel();
    panel->show();
    panel->raise();
    addFiles(paths);
    PWDataManager *manager = m_myWindowController->dataManager();
    manager->reloadData();
    manager->saveLibrary();
    panel->close();
}

void AppDelegate::addFiles(const QStringList &paths)
{
    PWDataManager *manager = m_myWindowController ? m_myWindowController->dataManager() : nullptr;
    if (!manager)
        return;
    FileImporter importer(*manager->library(), [](const QString &path) {
        PWBusyPanel::sharedPanel()->setInformativeText(tr("Adding %1").arg(path));
    });
    importer.addFiles(paths);
}

void AppDelegate::addToLibrary()
{
    // The main window's controller runs the panel; its choice comes back as openFilesRequested.
    if (m_myWindowController)
        m_myWindowController->addToLibrary();
}

} // namespace tunelo
