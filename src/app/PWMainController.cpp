#include "PWMainController.h"

#include "AppSettings.h"
#include "LibrarySettings.h"
#include "DataManagerStreamerDelegate.h"
#include "InfoPageSettings.h"
#include "JXNetwork.h"
#include "JXScrollView.h"
#include "MainControllerSearchDelegate.h"
#include "MainControllerWebViewDelegate.h"
#include "PWDataManager.h"
#include "PWPlayer.h"
#include "PWPlayerDelegate.h"
#include "PWSourceListController.h"
#include "PWSplitView.h"
#include "PWWindow.h"
#include "RoundedBox.h"
#include "PWWebViewController.h"
#include "RecordKeys.h"
#include "Saturating.h"
#include "StringFormat.h"
#include "TruncatingLabel.h"
#include "UserDefaults.h"
#include "ui_MainWindow.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>
#include <QMutexLocker>
#include <QProgressBar>
#include <QSlider>
#include <QSplitter>
#include <QStyle>
#include <QTableView>
#include <QToolButton>
#include <QTreeView>

namespace tunelo {

namespace {

const QString kBriefStatusMessage = QStringLiteral("BriefStatusMessage");

} // namespace

// What the player asks of the main window: progress and state reports, which the playback side
// of the controller answers, and the library's side of a failed or recorded song.
class MainControllerPlayerDelegate : public PWPlayerDelegate {
public:
    explicit MainControllerPlayerDelegate(PWMainController &controller)
        : m_controller(controller)
    {
    }

    void updateProgress(QTimer *timer) override { m_controller.updateProgress(timer); }
    void playbackStateChanged(const Notification &notification) override { m_controller.playbackStateChanged(notification); }
    void movieDidEnd(const Notification &notification) override { m_controller.movieDidEnd(notification); }
    std::shared_ptr<WebStreamerDelegate> dataManager() override
    {
        if (!m_streamerDelegate)
            m_streamerDelegate = std::make_shared<DataManagerStreamerDelegate>(m_controller.dataManager());
        return m_streamerDelegate;
    }

private:
    PWMainController &m_controller;
    std::shared_ptr<WebStreamerDelegate> m_streamerDelegate;
};

void PWMainController::initialize()
{
    static const bool registered = [] {
        QVariantMap defaults = settings::libraryDefaults();
        defaults.insert(settings::infoPageDefaults());
        defaults.insert(QStringLiteral("CurrentSearchType"), 0);
        defaults.insert(settings::MusicFolder, UserDefaults::expandTilde(settings::MusicFolderDefault));
        defaults.insert(QStringLiteral("SoundLevel"), 1.0);
        defaults.insert(settings::CopyImportedFilesToLibrary, true);
        defaults.insert(settings::WantsPublicShare, true);
        UserDefaults::standard().registerDefaults(defaults);
        return true;
    }();
    Q_UNUSED(registered);
}

PWMainController::PWMainController(const QString &windowNibName, WelcomeWindowRunner runWelcomeWindow, QObject *parent)
    : QObject(parent)
    , m_runWelcomeWindow(std::move(runWelcomeWindow))
{
    Q_UNUSED(windowNibName); // the one layout this controller knows
    initialize();
    m_playlistImage = QIcon(QStringLiteral(":/images/playlist.svg"));
    m_artistImage = QIcon(QStringLiteral(":/images/artist.svg"));
    m_artistRadioImage = QIcon(QStringLiteral(":/images/similar-artists.svg"));
}

PWMainController::~PWMainController()
{
    // No discovery request or network report may reach a controller that is going.
    tearDownSearchAndNetwork();
    // A song-information answer, a cover or a shared playlist must not reach a controller being
    // taken apart.
    setArtworkDownloader({});
    m_coverFetch.reset();
    m_sharedPlaylistFetch.reset();
    // The window's keys must not reach a controller being taken apart.
    m_keyFilter.reset();
    // The source list and the track table's view live in the window; let them go first.
    m_player.reset();
    m_sourceList.reset();
    m_window.reset();
}

void PWMainController::showWindow()
{
    if (!m_window)
        awakeFromNib();
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

QMainWindow *PWMainController::window()
{
    if (!m_window)
        awakeFromNib();
    return m_window.get();
}

void PWMainController::awakeFromNib()
{
    auto window = std::make_unique<PWWindow>();
    PWWindow *frameWindow = window.get();
    m_window = std::move(window);
    m_ui = std::make_unique<Ui::MainWindow>();
    m_ui->setupUi(m_window.get());
    m_outlineView = m_ui->outlineView;
    m_placeHolderView = m_ui->placeHolderView;
    m_splitView = m_ui->splitView;
    m_addFolderButton = m_ui->addFolderButton;
    m_removeButton = m_ui->removeButton;
    m_actionButton = m_ui->actionButton;
    m_tickerView = m_ui->tickerView;
    m_loader = m_ui->loader;
    m_iconView = m_ui->iconView;
    m_curTimeField = m_ui->curTimeField;
    m_remTimeField = m_ui->remTimeField;
    m_urlField = m_ui->urlField;
    m_controlButtons = m_ui->controlButtons;
    m_artworkView = m_ui->artworkView;
    m_progressBar = m_ui->progressBar;
    m_playPauseButton = m_ui->playPauseButton;
    m_favoriteButton = m_ui->favoriteButton;
    m_downloadButton = m_ui->downloadButton;
    m_tickerHeaderField = m_ui->tickerHeaderField;
    m_searchField = m_ui->searchField;
    m_statusField = m_ui->statusField;
    // The source list's scroll bars are the application's own (unless the listener keeps the
    // system's); the tables of the track view get theirs when their layout loads.
    JXScrollView::installCustomScrollers(m_outlineView);

    // The control bar keeps its height; the split view takes whatever the window gives.
    m_ui->controlBar->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    m_ui->nowPlayingBox->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    m_ui->nowPlayingBox->setMaximumHeight(66);
    m_ui->mainLayout->setStretchFactor(m_splitView, 1);

    // A text that fits the ticker stands centred under its header.
    m_tickerView->setAlignment(Qt::AlignHCenter);
    // The boxes of the layout take the look every box of the running application has.
    m_ui->nowPlayingBox->awakeFromNib();
    // The title bar's accessory (the spinner) moves into the drawn title bar.
    frameWindow->setTitleBarView(m_ui->titleBarView);
    frameWindow->awakeFromNib();

    // 1. The main menu; its menus are enabled by their rules each time one opens.
    buildMainMenu();

    // 2. The library and its track table. With no readable library the welcome window runs here,
    // before the window is ever shown.
    m_dataManager = std::make_unique<PWDataManager>(QStringLiteral("TableView"), m_runWelcomeWindow);
    m_dataManager->setDelegate(this);
    // A declined licence ends the start: nothing more is made, nothing is written.
    if (m_dataManager->licenceDeclined())
        return;

    // 3. The player.
    m_playerDelegate = std::make_unique<MainControllerPlayerDelegate>(*this);
    m_player = std::make_unique<PWPlayer>(m_playerDelegate.get());

    // 4. Connected until the network watcher says otherwise.
    m_connectedToInternet = true;

    // 5. The information pages, which the source list shows for Now Playing.
    setUpWebController();

    // 6. The bottom bar is 30 points high.
    m_ui->statusBarFrame->setFixedHeight(30);

    // 7-9. The source list with its cells; building it selects Now Playing, which shows the
    // information pages (the start page while nothing plays).
    m_sourceList = std::make_unique<PWSourceListController>(*this);
    m_sourceList->setOutlineView(m_outlineView);
    m_sourceList->populateOutlineContents();

    // 10. One source at a time.
    m_outlineView->setSelectionMode(QAbstractItemView::SingleSelection);

    // 11. The network watcher: its first verdict starts the What's Hot and Recommended requests.
    // The search controls act from here on.
    startNetworkWatcher();
    setUpSearch();

    // 12. Button images.
    QStyle *style = m_window->style();
    m_addFolderButton->setIcon(QIcon::fromTheme(QStringLiteral("list-add"), style->standardIcon(QStyle::SP_FileDialogNewFolder)));
    m_removeButton->setIcon(QIcon::fromTheme(QStringLiteral("list-remove"), style->standardIcon(QStyle::SP_TrashIcon)));
    // The action button's image is the button's own: a pull-down button shows its first item
    // as its face, which a Qt menu would list as an empty first row.
    const QIcon actionImage = QIcon::fromTheme(QStringLiteral("preferences-system"),
                                               style->standardIcon(QStyle::SP_FileDialogDetailedView));
    m_actionButton->setIcon(actionImage);
    m_actionButton->setIconSize(QSize(10, 10));
    m_actionButton->setToolButtonStyle(Qt::ToolButtonIconOnly);
    if (!m_actionButton->menu())
        m_actionButton->setMenu(new QMenu(m_actionButton));

    // 13. The information line is cut in its middle when it does not fit.
    m_ui->urlField->setLineBreakMode(Qt::ElideMiddle);

    // 17. The split between source list and content.
    m_splitView->setStretchFactor(0, 0);
    m_splitView->setStretchFactor(1, 1);
    m_splitView->setSizes({200, 900});
    m_ui->splitView->setDelegate(std::make_unique<PWSplitViewDelegate>());

    // The window shows the status text, whoever writes it.
    UserDefaults::standard().observe(kBriefStatusMessage, this,
                                     [this](const QVariant &value) { showStatusText(value.toString()); });

    // The playback controls and the now-playing display.
    connectPlaybackControls();
    connectSourceListEditing();

    // 18. The idle state.
    showIdleState();
    updateURLField();

    // The keys of the window, the add button, and the first fix-up of the content view.
    connectMenusAndKeys();
}

void PWMainController::buildMainMenu()
{
    QMenuBar *bar = m_window->menuBar();
    const auto addMenu = [&](const QString &title, int tag) {
        QMenu *menu = bar->addMenu(title);
        menu->setProperty("tag", tag);
        m_menus.append(menu);
        return menu;
    };
    const auto addItem = [](QMenu *menu, const QString &title, int tag, const QKeySequence &keys = {}) {
        QAction *action = menu->addAction(title);
        action->setProperty("tag", tag);
        action->setShortcut(keys);
        return action;
    };

    QMenu *file = addMenu(tr("&Tunelo"), 1);
    connect(addItem(file, tr("About Tunelo"), 1), &QAction::triggered, this, &PWMainController::openAboutWindowRequested);
    connect(addItem(file, tr("Preferences…"), 2, QKeySequence::Preferences), &QAction::triggered, this,
            &PWMainController::openPreferencesRequested);
    file->addSeparator();
    connect(addItem(file, tr("Quit Tunelo"), 9, QKeySequence::Quit), &QAction::triggered, this, &PWMainController::quitRequested);

    addEditMenuItems(addMenu(tr("&Edit"), 2));

    addLibraryMenuItems(addMenu(tr("&Library"), 3));
    addControlsMenuItems(addMenu(tr("&Controls"), 4));

    QMenu *window = addMenu(tr("&Window"), 6);
    QAction *mainWindow = addItem(window, tr("Tunelo"), 1);
    mainWindow->setCheckable(true);
    connect(mainWindow, &QAction::triggered, this, [this] {
        if (m_window->isVisible())
            m_window->close();
        else
            showWindow();
    });

    QMenu *help = addMenu(tr("&Help"), 7);
    connect(addItem(help, tr("Tunelo Read Me"), 1), &QAction::triggered, this, &PWMainController::openReadMeRequested);
    connect(addItem(help, tr("Send Feedback…"), 2), &QAction::triggered, this, &PWMainController::openFeedbackFormRequested);
    help->addSeparator();
    connect(addItem(help, tr("Tunelo Support"), 7), &QAction::triggered, this, [this] { emit goToWebsiteRequested(7); });
    connect(addItem(help, tr("Shared Playlists"), 8), &QAction::triggered, this, [this] { emit goToWebsiteRequested(8); });
    connect(addItem(help, tr("Tunelo on the Web"), 0), &QAction::triggered, this, [this] { emit goToWebsiteRequested(0); });

    // Each menu that opens has its items enabled by the rules of the moment.
    for (QMenu *menu : std::as_const(m_menus))
        connect(menu, &QMenu::aboutToShow, this, &PWMainController::mainMenuDidBeginTracking);
}

QMenu *PWMainController::menuWithTag(int tag) const
{
    for (QMenu *menu : m_menus)
        if (menu->property("tag").toInt() == tag)
            return menu;
    return nullptr;
}

void PWMainController::showIdleState()
{
    m_remTimeField->clear();
    m_curTimeField->clear();
    m_tickerHeaderField->setText(tr("Powered by"));
    m_artworkView->setPixmap(QIcon(QStringLiteral(":/images/echonest-small.svg")).pixmap(48, 48));
    setTickerText(tr("The Echo Nest"));
    UserDefaults::standard().setString(kBriefStatusMessage, settings::appAddress(settings::EchoNestHomeURL));
    showStatusText(UserDefaults::standard().stringForKey(kBriefStatusMessage));
}

void PWMainController::showStatusText(const QString &text)
{
    if (m_statusField)
        m_statusField->setText(text);
}

PWDataManager *PWMainController::dataManager()
{
    return m_dataManager.get();
}

DictionaryPtr PWMainController::snapshot()
{
    QMutexLocker locker(&m_propertiesMutex);
    return m_snapshot;
}

void PWMainController::setSnapshot(DictionaryPtr snapshot)
{
    QMutexLocker locker(&m_propertiesMutex);
    m_snapshot = std::move(snapshot);
}

QLabel *PWMainController::urlField() const
{
    return m_urlField;
}

RecordPtr PWMainController::nowplayingTrack()
{
    return std::as_const(*this).nowplayingTrack();
}

RecordPtr PWMainController::nowplayingTrack() const
{
    QMutexLocker locker(&m_propertiesMutex);
    return m_snapshot ? m_snapshot->dictionary(key::Track) : RecordPtr();
}

QString PWMainController::nowplayingTrackID()
{
    const RecordPtr track = nowplayingTrack();
    return track ? track->string(key::ID) : QString();
}

int PWMainController::nowplayingTrackIndex()
{
    const RecordPtr track = nowplayingTrack();
    return track ? int(track->integer(key::Index, -1)) : -1;
}

int PWMainController::nowplayingPlaylistUID()
{
    const DictionaryPtr now = snapshot();
    return now ? int(now->integer(key::PlaylistUID, -1)) : -1;
}

int PWMainController::nowplayingSourceType()
{
    return std::as_const(*this).nowplayingSourceType();
}

int PWMainController::nowplayingSourceType() const
{
    QMutexLocker locker(&m_propertiesMutex);
    return m_snapshot ? int(m_snapshot->integer(key::SourceType, -1)) : -1;
}

int PWMainController::nowplayingPlaylistIndex() const
{
    QMutexLocker locker(&m_propertiesMutex);
    return m_snapshot ? int(m_snapshot->integer(key::PlaylistIndex, -1)) : -1;
}

int PWMainController::nowplayingFilterType() const
{
    QMutexLocker locker(&m_propertiesMutex);
    return m_snapshot ? int(m_snapshot->integer(key::FilterType, 0)) : 0;
}

QList<int> PWMainController::nowplayingIndexPath() const
{
    QMutexLocker locker(&m_propertiesMutex);
    QList<int> path;
    if (const ArrayPtr positions = m_snapshot ? m_snapshot->array(key::IndexPath) : ArrayPtr())
        for (const Value &position : *positions)
            path.append(int(position.toInteger(-1)));
    return path;
}

bool PWMainController::playerHasMedia() const
{
    return m_player && m_player->hasMedia();
}

void PWMainController::clearURLField()
{
    if (m_urlField)
        m_urlField->clear();
}

void PWMainController::setRemoveButtonEnabled(bool enabled)
{
    if (m_removeButton)
        m_removeButton->setEnabled(enabled);
}

void PWMainController::setActionButtonEnabled(bool enabled)
{
    if (m_actionButton)
        m_actionButton->setEnabled(enabled);
}

void PWMainController::updateURLField()
{
    if (!m_urlField || !m_dataManager)
        return;
    const ArrayPtr rows = m_dataManager->items();
    qint64 seconds = 0;
    for (const Value &row : *rows)
        if (const DictionaryPtr track = row.toDictionary())
            seconds = saturatingAdd(seconds, track->integer(key::Duration));
    m_urlField->setText(tr("%1 tracks, total time %2").arg(rows->size()).arg(timeString(QString::number(seconds))));
}

} // namespace tunelo
