// Renders Tunelo's windows into PNG files for a look by eye: the main window idle and while a
// song plays from a playlist, the preferences' two tabs, the welcome, about and share windows
// and the busy panel. It runs in a temporary home, so the listener's own library and settings
// are never touched.
//
// Usage: window_pictures OUTPUT-FOLDER
// Offscreen unless QT_QPA_PLATFORM says otherwise (tools/window-pictures.sh can use Xvfb).

#include "AppDelegate.h"
#include "AudioFixtures.h"
#include "FixtureHttpServer.h"
#include "ModalPresenter.h"
#include "PWBusyPanel.h"
#include "PWDataManager.h"
#include "PWMainController.h"
#include "PWPlayer.h"
#include "PreferencesController.h"
#include "RecordKeys.h"
#include "ShareWindowController.h"
#include "TestEnvironment.h"
#include "TuneloURLScheme.h"
#include "WebEngineSetup.h"
#include "UserDefaults.h"
#include "WebServiceSettings.h"
#include "WelcomeWindowController.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDialog>
#include <QDir>
#include <QMainWindow>
#include <QTabWidget>
#include <QTableView>
#include <QThread>
#include <QUrl>

#include <cstdio>
#include <functional>
#include <unistd.h>

using namespace tunelo;

namespace {

QString g_folder;
int g_failures = 0;

// Lets the window lay itself out and draw before it is grabbed.
void settle(int milliseconds = 300)
{
    const QDeadlineTimer deadline(milliseconds);
    while (!deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(10);
    }
}

bool waitUntil(const std::function<bool()> &done, int milliseconds = 10000)
{
    const QDeadlineTimer deadline(milliseconds);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(10);
    }
    return true;
}

void save(QWidget *window, const QString &name)
{
    const QString path = g_folder + QLatin1Char('/') + name + QStringLiteral(".png");
    if (window->grab().save(path)) {
        std::printf("%s\n", qPrintable(path));
    } else {
        std::fprintf(stderr, "window_pictures: could not write %s\n", qPrintable(path));
        ++g_failures;
    }
}

// Every modal window is shown, pictured under the name it was given, and dismissed.
class PicturePresenter : public ModalPresenter {
public:
    QString nextDialogName = QStringLiteral("dialog");

    void activateApplication() override {}
    void beep() override {}
    AlertResponse runAlert(const AlertRequest &) override { return {}; }
    QStringList runOpenPanel(const OpenPanelRequest &) override { return {}; }
    int runDialog(QDialog &dialog) override
    {
        dialog.show();
        settle();
        save(&dialog, nextDialogName);
        dialog.hide();
        // The welcome window goes on only when accepted; the others are cancelled.
        return nextDialogName == QStringLiteral("welcome") ? QDialog::Accepted : QDialog::Rejected;
    }
};

PicturePresenter *g_presenter = nullptr;

// The song's information as the music service would answer it, so that the window shows the
// playing song's names. Nothing leaves this machine: every service points at this server.
QByteArray trackInformation()
{
    return QByteArrayLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                             "<lfm status=\"ok\"><track><name>A Tone with a Name Long Enough to Scroll</name>"
                             "<artist><name>The Tone Makers</name></artist>"
                             "<album><title>Tones</title></album>"
                             "<toptags><tag><name>ambient</name></tag></toptags></track></lfm>");
}

void mainWindowPictures()
{
    test::FixtureHttpServer services;
    services.setRoute(QStringLiteral("/2.0/"), test::FixtureHttpResponse::ok(trackInformation(), "text/xml"));
    for (const QString &key : {settings::EchoNestBaseURL, settings::LastFMBaseURL, settings::MusicBrainzBaseURL,
                               settings::ChartLyricsBaseURL, settings::SharingServiceBaseURL})
        UserDefaults::standard().setString(key, services.url(QStringLiteral("/")).toString());

    g_presenter->nextDialogName = QStringLiteral("welcome");
    PWMainController controller(QStringLiteral("MainWindow"), [] {
        WelcomeWindowController welcome([] {});
        welcome.showWindow();
    });
    QMainWindow *window = controller.window();
    window->resize(1280, 800);
    window->show();
    settle(1500);
    save(window, QStringLiteral("main-window-idle"));

    QString why;
    const QString tone = test::audioFixturePath(QStringLiteral("pcm16.wav"), &why);
    if (tone.isEmpty()) {
        std::fprintf(stderr, "window_pictures: no song to play (%s)\n", qPrintable(why));
        ++g_failures;
        return;
    }
    PWDataManager *manager = controller.dataManager();
    ArrayPtr tracks = Array::create();
    for (const auto &[id, name] : {std::pair{"a", "A Tone with a Name Long Enough to Scroll"}, std::pair{"b", "B Tone"}})
        tracks->append(Dictionary::create({{key::ID, QString::fromLatin1(id)},
                                           {key::Name, QString::fromLatin1(name)},
                                           {key::Artist, QStringLiteral("The Tone Makers")},
                                           {key::Album, QStringLiteral("Tones")},
                                           {key::Duration, 3},
                                           {key::Location, QUrl::fromLocalFile(tone).toString()}}));
    manager->addPlaylistWithTitle(QStringLiteral("Mix"), tracks, PWPlaylistKindUser);
    manager->setSource(PWSourcePlaylists);
    manager->setCurrentPlaylistIndex(int(manager->playlists()->size()) - 1);
    controller.songSelected(manager->playlistsTableView());
    waitUntil([&] { return controller.player()->currentTime() >= 1; });
    controller.updateProgress(nullptr);
    settle(500);
    save(window, QStringLiteral("main-window-playing"));
    controller.stop();
    window->close();
    manager->waitForPendingSaves();
}

void secondaryWindowPictures()
{
    PreferencesController preferences;
    QWidget *prefs = preferences.window();
    prefs->resize(560, 520);
    prefs->show();
    auto *tabs = prefs->findChild<QTabWidget *>(QStringLiteral("tabs"));
    for (int tab = 0; tabs && tab < tabs->count(); ++tab) {
        tabs->setCurrentIndex(tab);
        settle();
        save(prefs, QStringLiteral("preferences-") + tabs->tabText(tab).toLower());
    }
    prefs->close();

    AppDelegate delegate;
    delegate.openAboutWindow();
    settle();
    save(delegate.aboutWindow(), QStringLiteral("about"));
    delegate.aboutWindow()->close();

    auto share = std::make_shared<ShareWindowController>();
    share->setTitle(QStringLiteral("Summer Mix"));
    share->setDescription(QStringLiteral("Songs for a long, hot afternoon."));
    share->setTagstring(QStringLiteral("pop,summer"));
    g_presenter->nextDialogName = QStringLiteral("share");
    share->showWindow();

    PWBusyPanel *panel = PWBusyPanel::sharedPanel();
    panel->show();
    panel->setInformativeText(QStringLiteral("Adding “Blue in Green.m4a”"));
    settle();
    save(panel, QStringLiteral("busy-panel"));
    panel->close();
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: window_pictures OUTPUT-FOLDER\n");
        return 2;
    }
    g_folder = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
    QDir().mkpath(g_folder);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    test::prepareEnvironment(); // a temporary home: the listener's library stays untouched
    qputenv("QT_QPA_PLATFORM", platform);
    qputenv("TUNELO_AUDIO_OUTPUT", "null");
    // The engine's sandbox refuses to start as root; listeners are not root and keep it.
    if (geteuid() == 0)
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    // The engine and the window draw as the application's do.
    prepareWebEngine();
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tunelo"));
    QApplication::setOrganizationName(QStringLiteral("Tunelo"));

    auto presenter = std::make_unique<PicturePresenter>();
    g_presenter = presenter.get();
    ModalPresenter::install(std::move(presenter));

    mainWindowPictures();
    secondaryWindowPictures();
    return g_failures == 0 ? 0 : 1;
}
