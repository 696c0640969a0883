#pragma once

#include "Array.h"
#include "Dictionary.h"
#include "PWDataManagerDelegate.h"
#include "SourceListHost.h"
#include "URLFetch.h"
#include "WelcomeWindowRunner.h"

#include <QIcon>
#include <QMutex>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <vector>

class QAction;
class QAbstractItemView;
class QButtonGroup;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QMainWindow;
class QMenu;
class QProgressBar;
class QSlider;
class QSplitter;
class QTimer;
class QToolButton;
class QTreeView;
class QWidget;

namespace Ui {
class MainWindow;
}

namespace tunelo {

class FileViewController;
class JXNetwork;
class JXTickerView;
class PWProgressBar;
class PWSegmentedControl;
class PWVolumeSlider;
class MainControllerSearchDelegate;
class PWDataManager;
class PWPlayer;
class PWPlaylistDownloader;
class PWPlaylistUploader;
class PWSongInfoDownloader;
class PWSourceListController;
class PWWebViewController;
class MainControllerWebViewDelegate;
class MainControllerPlayerDelegate;
class MainControllerSongInfoDelegate;
class MainControllerInfoPanelDelegate;
class MainControllerShareDelegate;
class ShareWindowController;
struct Notification;
struct URLError;

// The controller of the one main window (layout "MainWindow"): it creates the library store and
// the window's companions at set-up, answers the library's questions about what plays, and owns
// everything the window shows. Its roles are split over files: this one holds the fields, set-up
// and the idle state.
class PWMainController : public QObject, public PWDataManagerDelegate, public SourceListHost {
    Q_OBJECT
public:
    // Registers the defaults of the settings; runs once, before the controller is first used.
    static void initialize();

    // `runWelcomeWindow` runs the welcome window modally when there is no readable library.
    explicit PWMainController(const QString &windowNibName = QStringLiteral("MainWindow"),
                              WelcomeWindowRunner runWelcomeWindow = {}, QObject *parent = nullptr);
    ~PWMainController() override;

    // Loads the layout on the first call (and with it the set-up), then shows the window.
    void showWindow();
    QMainWindow *window();
    // The main menu's top-level menus, found by their tags.
    QMenu *menuWithTag(int tag) const;

    PWDataManager *dataManager() override;
    PWSourceListController *sourceList() const { return m_sourceList.get(); }
    PWPlayer *player() const { return m_player.get(); }
    DictionaryPtr snapshot() override;
    void setSnapshot(DictionaryPtr snapshot);
    QLabel *urlField() const;
    bool connectedToInternet() override { return m_connectedToInternet; }
    bool connectedToInternet() const override { return m_connectedToInternet; }

    // SourceListHost
    QWidget *placeHolderView() override { return m_placeHolderView; }
    QWidget *informationView() override;
    void loadInformationForNowPlayingTrack() override;
    void loadErrorPage(const QString &message) override;
    void clearURLField() override;
    void setRemoveButtonEnabled(bool enabled) override;
    void setActionButtonEnabled(bool enabled) override;
    bool playerHasMedia() const override;
    int nowplayingSourceType() const override;
    int nowplayingPlaylistIndex() const override;
    int nowplayingFilterType() const override;
    QList<int> nowplayingIndexPath() const override;
    RecordPtr nowplayingTrack() const override;

    // PWDataManagerDelegate
    RecordPtr nowplayingTrack() override;
    QString nowplayingTrackID() override;
    int nowplayingTrackIndex() override;
    int nowplayingPlaylistUID() override;
    int nowplayingSourceType() override;
    void updateURLField() override;
    void updateNowplayingTrack(const RecordPtr &track) override;
    void stop() override;
    void songSelected(QObject *sender) override;

    // --- Search and reachability (PWMainController_Search.cpp)
    // The search-type control's action: the segment chosen (a PWSearchMode).
    void radioTypeSelected(int segment);
    // The search field's action, on Enter.
    void performSearchAction();
    void beginSearchForTags(const QStringList &tags);
    void beginSearchForArtists(const QStringList &artists);
    // The discovery clients' callbacks (searches, What's Hot, Recommended).
    void searchCompletedWithResult(const ArrayPtr &result, PWPlaylistDownloader *request);
    void searchFailedWithError(const QString &error, PWPlaylistDownloader *request);
    // The network watcher's callbacks.
    void connectedToInternetNotification();
    void disconnectedFromInternetNotification();
    PWPlaylistDownloader *playlistDownloader() const { return m_playlistDownloader.get(); }
    JXNetwork *network() const { return m_network.get(); }
    QLineEdit *searchField() const { return m_searchField; }
    QProgressBar *loader() const { return m_loader; }

private:
    void setUpSearch();
    void startNetworkWatcher();
    void tearDownSearchAndNetwork();
    void startLoader();
    void stopLoader();
    void disposeOfDiscoveryRequest(PWPlaylistDownloader *request);
    void startTopHotRequest();
    void startRecommendedRequest();

    PWSegmentedControl *m_searchTypeControl = nullptr;
    std::unique_ptr<MainControllerSearchDelegate> m_searchDelegate;
    // The search in flight, or none; replaced searches still answer (they hold themselves).
    std::shared_ptr<PWPlaylistDownloader> m_playlistDownloader;
    // Every discovery request that has not answered yet (a replaced search still answers). The
    // controller holds them: they end when it goes.
    std::vector<std::shared_ptr<PWPlaylistDownloader>> m_discoveryRequests;
    std::unique_ptr<JXNetwork> m_network;
    // --- end of search and reachability

signals:
    // Menu actions that belong to the application's delegate.
    void openPreferencesRequested();
    void openAboutWindowRequested();
    void openFeedbackFormRequested();
    void openReadMeRequested();
    void goToWebsiteRequested(int tag);
    void quitRequested();

private:
    void awakeFromNib();
    void buildMainMenu();
    void showIdleState();
    void showStatusText(const QString &text);

    WelcomeWindowRunner m_runWelcomeWindow;
    std::unique_ptr<QMainWindow> m_window;
    std::unique_ptr<Ui::MainWindow> m_ui;

    // Outlets of the layout.
    QTreeView *m_outlineView = nullptr;
    QWidget *m_placeHolderView = nullptr;
    QSplitter *m_splitView = nullptr;
    QToolButton *m_addFolderButton = nullptr;
    QToolButton *m_removeButton = nullptr;
    QToolButton *m_actionButton = nullptr;
    JXTickerView *m_tickerView = nullptr;
    QProgressBar *m_loader = nullptr;
    QLabel *m_iconView = nullptr;
    QLabel *m_curTimeField = nullptr;
    QLabel *m_remTimeField = nullptr;
    QLabel *m_urlField = nullptr;
    QWidget *m_controlButtons = nullptr;
    QLabel *m_artworkView = nullptr;
    PWProgressBar *m_progressBar = nullptr;
    QToolButton *m_playPauseButton = nullptr;
    QToolButton *m_favoriteButton = nullptr;
    QToolButton *m_downloadButton = nullptr;
    QLabel *m_tickerHeaderField = nullptr;
    QLineEdit *m_searchField = nullptr;
    QLabel *m_statusField = nullptr;

    QIcon m_playlistImage;
    QIcon m_artistImage;
    QIcon m_artistRadioImage;
    std::unique_ptr<PWDataManager> m_dataManager;
    std::unique_ptr<PWSourceListController> m_sourceList;
    // The player's delegate side of the controller; a class of its own because the player and
    // the source list each ask their delegate for a "dataManager" of a different kind.
    std::unique_ptr<MainControllerPlayerDelegate> m_playerDelegate;
    std::unique_ptr<PWPlayer> m_player;

    mutable QMutex m_propertiesMutex;
    DictionaryPtr m_snapshot;
    bool m_connectedToInternet = true;
    QList<QMenu *> m_menus;

    // --- Source-list editing (PWMainController_SourceListEditing.cpp)
public:
    void addPlaylistAction(QObject *sender = nullptr);
    void addPlaylistFromSelectionAction(QObject *sender = nullptr);
    void removePlaylistAction(QObject *sender = nullptr);
    void editPlaylistAction(QObject *sender = nullptr);

private:
    // The buttons under the source list and the action button's menu.
    void connectSourceListEditing();
    // --- end of source-list editing

    // --- Playback control and now playing (PWMainController_Playback.cpp)
public:
    // Replaces the snapshot with the context of the list now shown (no "Track" yet).
    void updateSnapshot();
    void playTrack(const RecordPtr &track);
    // Shows the song-information answer held for the playing song: cover, ticker, status.
    void setArtworkForCurrentTrack();
    void stopPlayback(QObject *sender = nullptr);
    void playPause(QObject *sender = nullptr);
    // Pauses a song that plays; never starts one (the machine goes to sleep).
    void pause();
    void nextTrack(QObject *sender = nullptr);
    void backTrack(QObject *sender = nullptr);
    // The position slider's value, a percentage of the song.
    void scanTrack(double percentage);
    // The volume slider's value, 0.0 to 1.0.
    void setSoundLevel(float level);
    void volumeUp(QObject *sender = nullptr);
    void volumeDown(QObject *sender = nullptr);
    // The favourite button, whose state the click has already flipped.
    void addCurrentFavorite(QObject *sender = nullptr);
    // The favourite mark of the tracks table's row that was clicked.
    void addFavorite(int clickedRow);
    // The download button, whose state the click has already flipped.
    void downloadCurrentSong(QObject *sender = nullptr);
    // The download (or stop) mark of the tracks table's row that was clicked.
    void downloadSong(int clickedRow);

    // The player's reports.
    void updateProgress(QTimer *timer);
    void playbackStateChanged(const Notification &notification);
    void movieDidEnd(const Notification &notification);
    // The song-information request's reports.
    void webServiceCompletedForRequest(QObject *request);
    void webServiceFailedForRequest(QObject *request, const URLError &error);

    // The reachability verdict that the choice of songs follows.
    void setConnectedToInternet(bool connected) { m_connectedToInternet = connected; }
    // The snapshot's "Playlist Items"; null when nothing plays.
    ArrayPtr nowplayingPlaylistItems() const;
    std::shared_ptr<PWSongInfoDownloader> artworkDownloader() const;

private:
    void connectPlaybackControls();
    void setArtworkDownloader(std::shared_ptr<PWSongInfoDownloader> downloader);
    // Next song within the chosen list, or stop, by the list's kind and the listener's setting.
    void advanceToNextTrackOrStop();
    // The same, a turn of the event loop later, if the song is still the one loaded.
    void advanceToNextTrackOrStopLater();
    void countPlayOfNowplayingTrack();
    // The playing record's row in "Playlist Items" (matched by "Index"); -1, logged, when absent.
    qsizetype nowplayingRowInPlaylistItems(const ArrayPtr &rows) const;
    bool canPlayInTurn(const Record &row) const;
    void reloadTracksTable();
    void setTickerText(const QString &text);
    void showPlayPauseState();
    void setLoaderSpinning(bool spinning);
    // `coverAddress` is where the image came from when it is a song's cover.
    void showArtworkImage(const QPixmap &image, const QString &coverAddress = {});
    // Loads the cover in the background and shows it if its song still plays by then.
    void fetchCoverImage(const QString &address);
    // The information pages' side: the song information of the playing song, and the start page
    // after a stop.
    void passSongInformationToWebController(const PWSongInfoDownloader &answer);
    void loadStoppedPageInInformationView();

    QToolButton *m_backButton = nullptr;
    QToolButton *m_nextButton = nullptr;
    QToolButton *m_stopButton = nullptr;
    PWVolumeSlider *m_volumeSlider = nullptr;
    // Counts the songs loaded and the stops, so that a deferred move-on knows its song.
    quint64 m_mediaGeneration = 0;
    // Shared so that the adapter's type stays private to the playback file.
    std::shared_ptr<MainControllerSongInfoDelegate> m_songInfoDelegate;
    std::shared_ptr<PWSongInfoDownloader> m_artworkDownloader;
    // The cover being loaded for the playing song; a newer one, another song or a stop ends it.
    std::shared_ptr<URLFetch> m_coverFetch;
    // Where the cover now shown came from; empty when the view shows no song's cover.
    QString m_shownCoverAddress;

    // --- Menus, keys and library actions (PWMainController_Menus.cpp)
public:
    // Enables the tagged items of the Library and Controls menus by their rules and checks the
    // main window's item of the Window menu; runs each time one of the main menus opens.
    void mainMenuDidBeginTracking();
    // The keys that the focused widget (`firstResponder`) leaves to the window; true when the
    // key was used here.
    bool keyUp(const QKeyEvent &event, QWidget *firstResponder);
    bool keyDown(const QKeyEvent &event, QWidget *firstResponder);
    // The item of a main menu by the menu's tag and its own.
    QAction *menuItemWithTag(int menuTag, int itemTag) const;

    void addToLibrary(QObject *sender = nullptr);
    void importITunesLibrary(QObject *sender = nullptr);
    void removeITunesImports(QObject *sender = nullptr);
    void removeBrokenLinks(QObject *sender = nullptr);
    void revealInFinder(QObject *sender = nullptr);
    void windowDidResize();
    // The bottom-bar fix-up behind windowDidResize, for any window and its content.
    static void fixUpContentViewHeight(const QWidget &window, QWidget &contentView);

    // Actions of the menus that other roles of the controller carry out.
    void sharePlaylistAction(QObject *sender = nullptr);

signals:
    // Files and folders chosen to be added to the library; the application's delegate imports them.
    void openFilesRequested(const QStringList &paths);

private:
    void addEditMenuItems(QMenu *edit);
    void addLibraryMenuItems(QMenu *library);
    void addControlsMenuItems(QMenu *controls);
    void connectMenusAndKeys();

    std::unique_ptr<QObject> m_keyFilter;
    // --- end of menus, keys and library actions
    // --- Song information and tag editor (PWMainController_InfoPanel.cpp)
public:
    // Opens the song-information window for the songs chosen in the list that has the focus
    // (`firstResponder`; the window's focus widget when null): the selected artist's or album's
    // songs after a confirmation, or the tracks table's selected rows.
    void openInfoPanel(QObject *sender = nullptr, QAbstractItemView *firstResponder = nullptr);
    // The top-level source-list entry that the selected entry lies under (a PWSourceType).
    int categoryOfSelectedNode() const;
    // Made on the first opening and kept; null before.
    FileViewController *infoPanel() const { return m_fileViewController.get(); }

private:
    // Shared so that the delegate's type stays private to its file.
    std::shared_ptr<MainControllerInfoPanelDelegate> m_infoPanelDelegate;
    std::shared_ptr<FileViewController> m_fileViewController;
    // --- end of song information and tag editor
    // --- Playlist sharing (PWMainController_Sharing.cpp)
public:
    // The share menu items; `tag` is the follow-up: 1 Facebook, 2 Twitter, else copy the link.
    void sharePlaylistAction(int tag);
    // The share dialog's OK: uploads the shown playlist's web songs.
    void performShare(ShareWindowController *sender);
    // The upload's answers.
    void uploadCompletedWithResult(const QString &result, PWPlaylistUploader *request);
    void uploadFailedWithError(const QString &error, PWPlaylistUploader *request);
    // A "tunelo://open/playlist/<id>" link: fetches the shared playlist under the busy panel and
    // adds it when it arrives.
    void openSharedPlaylist(const QString &shareID);
    // The shared playlist on its way; none once it has arrived or failed.
    URLFetch *sharedPlaylistFetch() const { return m_sharedPlaylistFetch.get(); }
    // The dialog of the share being prepared, and the newest upload in flight; none between shares.
    std::shared_ptr<ShareWindowController> shareWindowController() const { return m_shareWindowController; }
    PWPlaylistUploader *playlistUploader() const;

private:
    void sharedPlaylistArrived(const QString &shareID, const URLFetch::Result &fetched);

    // Shared so that the adapter's type stays private to the sharing file; it also holds the
    // uploads in flight, and lets them know when the controller goes.
    std::shared_ptr<MainControllerShareDelegate> m_shareDelegate;
    std::shared_ptr<ShareWindowController> m_shareWindowController;
    std::shared_ptr<URLFetch> m_sharedPlaylistFetch;
    // --- end of playlist sharing
    // --- Information pages (PWMainController_Information.cpp)
public:
    PWWebViewController *webController() const;

private:
    void setUpWebController();

    // Declared before the pages' controller, which calls it until it goes.
    std::unique_ptr<MainControllerWebViewDelegate> m_webViewDelegate;
    std::unique_ptr<PWWebViewController> m_webController;
    // --- end of information pages
};

} // namespace tunelo
