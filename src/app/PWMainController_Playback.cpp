// PWMainController as the player's controller: which song plays, the now-playing snapshot, the
// playback controls and the now-playing display, and the player's and song-information
// request's reports. Main thread only.

#include "PWMainController.h"

#include "Alerts.h"
#include "AppResources.h"
#include "AppSettings.h"
#include "Log.h"
#include "ModalPresenter.h"
#include "NotificationCenter.h"
#include "PWDataManager.h"
#include "PWPlayer.h"
#include "PWSongInfoDownloader.h"
#include "PWSourceListController.h"
#include "PWWebViewController.h"
#include "RecordKeys.h"
#include "StringFormat.h"
#include "TrackTableModel.h"
#include "URLConnection.h"
#include "UserDefaults.h"
#include "WebStreamer.h"
#include "ui_MainWindow.h"

#include <QDateTime>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QMutexLocker>
#include <QPixmap>
#include <QProgressBar>
#include <QSignalBlocker>
#include "JXTickerView.h"
#include "PWProgressBar.h"
#include "PWVolumeSlider.h"
#include <QStyle>
#include <QMainWindow>
#include <QTableView>
#include <QToolButton>
#include <QUrl>

#include <algorithm>

namespace tunelo {

namespace {

const QString kBriefStatusMessage = QStringLiteral("BriefStatusMessage");
const QString kSoundLevel = QStringLiteral("SoundLevel");
const QString kCoverStandardBackground = QStringLiteral(":/images/cover-standard-background.svg");
const QString kIdleArtwork = QStringLiteral(":/images/echonest-small.svg");
const QString kSpeakerImage = QStringLiteral(":/images/speaker.svg");
constexpr int kArtworkSize = 48;
// The volume slider works in whole percent; the level is kept as 0.0 to 1.0.

bool isOnDisk(const Record &track)
{
    // Either sign is enough: a location that names a file, or the Downloaded mark, which playTrack
    // sets on a song that plays from disk although its location is not a file address.
    return track.string(key::Location).startsWith(QLatin1String("file://")) || track.boolean(key::Downloaded);
}

QString artistDashName(const QString &artist, const QString &name)
{
    // Both texts go in with one arg call, so a "%1" or "%2" inside an artist's name stays as it
    // is; with two chained calls the second could replace it.
    return QStringLiteral("%1 - %2").arg(artist, name);
}

QString artistDashName(const Record &track)
{
    return artistDashName(track.string(key::Artist), track.string(key::Name));
}

void setStatusMessage(const QString &text)
{
    // The status line travels through the user defaults, not through a widget; whatever displays
    // it has to read this key.
    UserDefaults::standard().setString(kBriefStatusMessage, text);
}

// The stored level, and not the slider, is the common source: the slider's first position, the
// volume steps and each stream that starts playing read it from here.
float storedSoundLevel()
{
    return float(UserDefaults::standard().doubleForKey(kSoundLevel));
}

// Positions are stored as 64-bit integer values in their original order; an empty path gives an
// empty array, not null.
ArrayPtr indexPathArray(const QList<int> &positions)
{
    Array::Storage values;
    values.reserve(size_t(positions.size()));
    for (int position : positions)
        values.emplace_back(qint64(position));
    return std::make_shared<Array>(std::move(values));
}

// Text for the log when the playing song is missing from its list: one line per row, such as "3:
// Artist - Name". A record without an index shows -1, and a row that is no record is written as
// its plain string.
QString describeRows(const Array &rows)
{
    QStringList lines;
    for (const Value &row : rows) {
        const DictionaryPtr track = row.toDictionary();
        lines << (track ? QStringLiteral("%1: %2").arg(track->integer(key::Index, -1)).arg(artistDashName(*track))
                        : row.toString());
    }
    return QStringLiteral("(\n") + lines.join(QStringLiteral(",\n")) + QStringLiteral("\n)");
}

// The cover is fetched at once; only web addresses are followed, since the address comes from a
// web answer and must not reach into the listener's own files.
QPixmap fetchCoverImage(const QString &address)
{
    const QUrl url(address);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        logLine(QStringLiteral("Cover image not loaded from %1").arg(address));
        return {};
    }
    // This waits for the answer on the calling thread. The callers run on the main thread, so the
    // window does not respond until the cover has arrived or failed.
    const URLConnection::SyncResult result =
        URLConnection::sendSynchronousRequest(URLRequest(url, URLAnswerKind::Cover));
    QImage image;
    // The data is decoded only after a successful request. Both kinds of failure give a null
    // pixmap, which showArtworkImage turns into an empty artwork view.
    if (!result.ok() || !image.loadFromData(result.data)) {
        logLine(QStringLiteral("Cover image could not be loaded from %1").arg(address));
        return {};
    }
    return QPixmap::fromImage(image);
}

} // namespace

// What the song-information request reports to its owner; a class of its own so that the
// controller's base classes stay those of its other roles.
class MainControllerSongInfoDelegate : public PWWebServiceDelegate {
public:
    // Holds a plain reference, so it must not be called after the controller is gone. The
    // controller keeps it in m_songInfoDelegate, and each downloader gets just the raw pointer.
    explicit MainControllerSongInfoDelegate(PWMainController &controller)
        : m_controller(controller)
    {
    }

    bool implementsWebServiceCompletedForRequest() const override { return true; }
    void webServiceCompletedForRequest(QObject *request) override { m_controller.webServiceCompletedForRequest(request); }
    bool implementsWebServiceFailedForRequest() const override { return true; }
    void webServiceFailedForRequest(QObject *request, const URLError &error) override
    {
        m_controller.webServiceFailedForRequest(request, error);
    }

private:
    PWMainController &m_controller;
};

// Runs once the window, its layout, the data manager and the play, favourite and download buttons
// are in place: it uses all of them without a check and fetches just four of the controls itself.
// Calling it twice would connect each button twice, and one click would then act twice.
void PWMainController::connectPlaybackControls()
{
    // Comes before the first use of a ":/images/" path, because an image from resources that are
    // not yet registered loads as empty.
    initAppResources();
    m_backButton = m_ui->backButton;
    m_nextButton = m_ui->nextButton;
    m_stopButton = m_ui->stopButton;
    m_volumeSlider = m_ui->volumeSlider;
    m_songInfoDelegate = std::make_shared<MainControllerSongInfoDelegate>(*this);

    // The theme's media images where it has them; the layout's glyphs are not in every font.
    const QStyle *style = m_window->style();
    m_backButton->setIcon(QIcon::fromTheme(QStringLiteral("media-skip-backward"), style->standardIcon(QStyle::SP_MediaSkipBackward)));
    m_nextButton->setIcon(QIcon::fromTheme(QStringLiteral("media-skip-forward"), style->standardIcon(QStyle::SP_MediaSkipForward)));
    m_stopButton->setIcon(QIcon::fromTheme(QStringLiteral("media-playback-stop"), style->standardIcon(QStyle::SP_MediaStop)));
    // A checkable button flips its own state before clicked is sent. The handlers for favourite
    // and download rely on that and read isChecked() as the state the listener has just asked for.
    for (QToolButton *twoState : {m_playPauseButton, m_favoriteButton, m_downloadButton})
        twoState->setCheckable(true);
    // Neither button has a song to act on yet; playTrack enables them and stop disables them
    // again.
    m_favoriteButton->setEnabled(false);
    m_downloadButton->setEnabled(false);
    m_iconView->setPixmap(QIcon(kSpeakerImage).pixmap(16, 16));
    m_iconView->setVisible(false);
    m_loader->setVisible(false);

    connect(m_playPauseButton, &QToolButton::clicked, this, [this] { playPause(m_playPauseButton); });
    connect(m_backButton, &QToolButton::clicked, this, [this] { backTrack(m_backButton); });
    connect(m_nextButton, &QToolButton::clicked, this, [this] { nextTrack(m_nextButton); });
    connect(m_stopButton, &QToolButton::clicked, this, [this] { stopPlayback(m_stopButton); });
    connect(m_favoriteButton, &QToolButton::clicked, this, [this] { addCurrentFavorite(m_favoriteButton); });
    connect(m_downloadButton, &QToolButton::clicked, this, [this] { downloadCurrentSong(m_downloadButton); });
    // The favourite and download marks in the rows of the tracks table.
    connect(m_dataManager.get(), &PWDataManager::favoriteMarkClicked, this, [this](int row) { addFavorite(row); });
    connect(m_dataManager.get(), &PWDataManager::downloadButtonClicked, this, [this](int row) { downloadSong(row); });

    // Not continuous: a drag seeks once, when the bar is let go, and a click seeks at once. The
    // progress timer sets the value without sending the action, so it never seeks.
    m_progressBar->setRange(0, 100);
    m_progressBar->setContinuous(false);
    connect(m_progressBar, &PWProgressBar::action, this, [this] { scanTrack(m_progressBar->doubleValue()); });

    // The slider has the same 0 to 1 range as the stored level, so values pass between them
    // without conversion.
    m_volumeSlider->setRange(0, 1);
    // Set before the action is connected, so restoring the level cannot run setSoundLevel and
    // write it back.
    m_volumeSlider->setDoubleValue(storedSoundLevel());
    connect(m_volumeSlider, &PWVolumeSlider::action, this, [this] { setSoundLevel(m_volumeSlider->floatValue()); });
    showPlayPauseState();
}

// --- Choosing and playing

void PWMainController::songSelected(QObject *sender)
{
    Q_UNUSED(sender);
    const ArrayPtr rows = m_dataManager ? m_dataManager->items() : ArrayPtr();
    if (!rows || rows->isEmpty())
        return;
    // The third element of the index path is the row in the tracks table: a path of 1, 4, 7 picks
    // row 7. A shorter path gives -1, and that, like a row past the end, falls back to the first
    // song.
    const int selected = m_dataManager->currentIndexPath().value(2, -1);
    const int row = selected >= 0 && selected < rows->size() ? selected : 0;
    const RecordPtr track = rows->dictionaryAt(row);
    if (!track)
        return;

    // The check comes before the snapshot is replaced, so a refused choice leaves the playing song
    // and its list as they were.
    if (!m_connectedToInternet && !isOnDisk(*track)) {
        ModalPresenter &presenter = ModalPresenter::current();
        presenter.activateApplication();
        presenter.beep();
        AlertRequest request;
        request.messageText = tr("You are not connected to the Internet");
        request.informativeText = tr("This computer\u2019s Internet connection appears to be offline.");
        request.buttonTitles = {tr("OK")};
        presenter.runAlert(request);
        return;
    }

    // The snapshot has to be renewed first: playTrack writes the song into whichever snapshot is
    // current, and next and back walk that snapshot's list. In the other order the new song would
    // be tied to the old list.
    updateSnapshot();
    playTrack(track);
}

// Records where the song was started from, so that next, back and the continuous-play rule keep
// following that list while the listener browses elsewhere. The dictionary is filled completely
// before setSnapshot hands it over.
void PWMainController::updateSnapshot()
{
    DictionaryPtr now = Dictionary::create();
    now->set(key::PlaylistIndex, m_dataManager->currentPlaylistIndex());
    now->set(key::SourceType, m_dataManager->currentSourceType());
    // The same records in an order of their own: sorting the table later does not move them.
    const ArrayPtr items = m_dataManager->items();
    now->set(key::PlaylistItems, items ? items->shallowCopy() : Array::create());
    now->set(key::IndexPath, indexPathArray(m_dataManager->currentIndexPath()));
    now->set(key::PlaylistUID, m_dataManager->currentUID());
    now->set(key::FilterType, m_dataManager->currentFilterType());
    setSnapshot(now);
}

// The one way a song starts, whether chosen by hand or reached by next and back. It stops the old
// song, starts the new one, sets the buttons by the outcome, records the song in the snapshot and
// then sees to cover and ticker. A null song leaves everything untouched.
void PWMainController::playTrack(const RecordPtr &chosen)
{
    if (!chosen)
        return;
    RecordPtr track = chosen;
    // A new number makes any advance still queued for the previous song void; see
    // advanceToNextTrackOrStopLater.
    ++m_mediaGeneration;
    m_player->stop();
    setLoaderSpinning(false);
    m_remTimeField->setText(QStringLiteral("-0:00"));

    // Read before the new song goes into the snapshot further down; the comparison of the two
    // texts decides whether the cover answer can be used again.
    const RecordPtr previous = nowplayingTrack();
    const QString previousText = previous ? artistDashName(*previous) : QString();
    const QString newText = artistDashName(*track);

    m_player->playTrack(track);

    showPlayPauseState();
    m_favoriteButton->setChecked(track->boolean(key::Favorite));
    m_favoriteButton->setEnabled(true);
    const bool onDisk = isOnDisk(*track);
    m_downloadButton->setChecked(onDisk);
    // A song already on disk shows the mark but cannot be clicked, as there is nothing to fetch.
    m_downloadButton->setEnabled(!onDisk);

    // Playing without streaming means that the player did find a file. That is the moment to
    // replace a record marked as broken by the one fileRefound returns, and to mark a song with a
    // web location as downloaded.
    if (m_player->isPlaying() && !m_player->isStreaming()) {
        if (track->boolean(key::BrokenLink))
            if (const RecordPtr refound = m_dataManager->fileRefound(track))
                track = refound;
        if (!track->string(key::Location).startsWith(QLatin1String("file://")))
            track->set(key::Downloaded, true);
    }

    // Comes after the step above because track may by now be the refound record. Without a
    // snapshot the song plays but is not recorded here.
    if (const DictionaryPtr now = snapshot())
        now->set(key::Track, track);
    reloadTracksTable();

    if (m_connectedToInternet) {
        // The same "Artist - Name" as before, for instance when a song is started again, reuses
        // the answer at hand and saves a request. Otherwise a new request replaces the old one,
        // and the cover follows when webServiceCompletedForRequest is called.
        if (!previousText.isEmpty() && previousText == newText && artworkDownloader()) {
            setArtworkForCurrentTrack();
            return;
        }
        setArtworkDownloader(PWSongInfoDownloader::initWithDict(track, m_songInfoDelegate.get()));
    } else if (m_player->isPlaying()) {
        showArtworkImage(QIcon(kCoverStandardBackground).pixmap(kArtworkSize, kArtworkSize));
        m_tickerHeaderField->setText(tr("Now Playing"));
        setTickerText(newText);
        setStatusMessage(tr("Playing from disk"));
    }
}

// Shows what the current request holds, so it may run before the answer is complete. Playback
// start, a repeated song and the finished request all call it, and each call with a cover address
// fetches that cover anew.
void PWMainController::setArtworkForCurrentTrack()
{
    const std::shared_ptr<PWSongInfoDownloader> answer = artworkDownloader();
    if (!answer)
        return;
    const QString cover = answer->artwork();
    // No cover address gives the standard background, while an address that fails to load gives a
    // null pixmap and so an empty view.
    showArtworkImage(cover.isEmpty() ? QIcon(kCoverStandardBackground).pixmap(kArtworkSize, kArtworkSize)
                                     : fetchCoverImage(cover));
    m_tickerHeaderField->setText(tr("Now Playing"));
    setTickerText(artistDashName(answer->artist(), answer->name()));
    setStatusMessage(m_player->isStreaming() ? tr("Streaming...") : tr("Playing from disk"));
}

// Swaps the record in the snapshot without touching playback. A null track is written to the
// snapshot too, but the ticker then keeps its text.
void PWMainController::updateNowplayingTrack(const RecordPtr &track)
{
    if (const DictionaryPtr now = snapshot())
        now->set(key::Track, track);
    if (track)
        setTickerText(artistDashName(*track));
}

// --- Stopping, play and pause

void PWMainController::stop()
{
    // Voids a queued advance, so that a song which ended just before the stop does not start the
    // next one afterwards.
    ++m_mediaGeneration;
    if (m_player)
        m_player->stop();
    setSnapshot({});
    setArtworkDownloader({});
    // Player, snapshot and request are dealt with above this point, so stopping also works without
    // a window; everything below touches widgets.
    if (!m_window)
        return;
    setLoaderSpinning(false);
    showPlayPauseState();
    {
        m_progressBar->setDoubleValue(0);
    }
    reloadTracksTable();

    showIdleState();
    m_iconView->setVisible(false);
    m_favoriteButton->setEnabled(false);
    m_downloadButton->setEnabled(false);

    // With Now Playing selected the information view is left alone; for any other selection it
    // gets the stopped page.
    if (m_sourceList && m_sourceList->categoryOfSelectedNode() != PWSourceNowPlaying)
        loadStoppedPageInInformationView();
}

void PWMainController::stopPlayback(QObject *sender)
{
    Q_UNUSED(sender);
    stop();
}

void PWMainController::playPause(QObject *sender)
{
    Q_UNUSED(sender);
    // With a song loaded this toggles it. With none it acts as a play button for the selected row,
    // or for the first row when none is selected.
    if (m_player->hasMedia())
        m_player->playPause();
    else
        songSelected(sender);
    showPlayPauseState();
}

// Unlike playPause this can only pause: a song that is already paused, or no player at all, is
// left as it is, so repeated calls do not start playback again.
void PWMainController::pause()
{
    if (!m_player || !m_player->isPlaying())
        return;
    m_player->playPause();
    showPlayPauseState();
}

// --- The player's reports

void PWMainController::updateProgress(QTimer *timer)
{
    Q_UNUSED(timer);
    const qint64 current = m_player->currentTime();
    const qint64 length = m_player->duration();
    const qint64 remaining = length - current;
    // At 45 of 180 the remaining time is 135 and the bar stands at 45 * 100 / 180 = 25. An unknown
    // length of 0, or a position at or past the end, goes to the other branch, which also keeps
    // the division from meeting a zero.
    if (remaining > 0 && length > 0) {
        m_remTimeField->setText(QStringLiteral("-") + timeString(QString::number(remaining)));
        // While the listener drags the bar the timer must not pull it back; the remaining time
        // goes on counting.
        if (!m_progressBar->isTracking()) {
            m_progressBar->setDoubleValue(current * 100 / length);
        }
        m_progressBar->setEnabled(true);
    } else {
        m_remTimeField->clear();
        m_progressBar->setEnabled(false);
    }
}

// Follows a stream through waiting, playing and idle. A song played from a file has no streamer,
// so such a report is ignored; its end arrives through movieDidEnd.
void PWMainController::playbackStateChanged(const Notification &notification)
{
    Q_UNUSED(notification);
    WebStreamer *streamer = m_player->streamer();
    if (!streamer)
        return;
    if (streamer->isWaiting()) {
        m_iconView->setVisible(false);
        if (m_connectedToInternet) {
            setLoaderSpinning(true);
            setStatusMessage(tr("Buffering..."));
        } else {
            // Nothing will arrive: give the stream up at once.
            setLoaderSpinning(false);
            advanceToNextTrackOrStopLater();
        }
    } else if (streamer->isPlaying()) {
        setLoaderSpinning(false);
        // The stream gets the stored level once it is playing, so that it matches the slider.
        m_player->setVolume(storedSoundLevel());
        if (const RecordPtr track = nowplayingTrack())
            setTickerText(artistDashName(*track));
        setStatusMessage(tr("Streaming..."));
        m_iconView->setVisible(true);
        setArtworkForCurrentTrack();
        showPlayPauseState();
        const RecordPtr track = nowplayingTrack();
        // A stream that plays proves the link works again, so the refound record takes the broken
        // one's place in the snapshot and the table is redrawn.
        if (track && track->boolean(key::BrokenLink)) {
            if (const RecordPtr refound = m_dataManager->fileRefound(track))
                if (const DictionaryPtr now = snapshot())
                    now->set(key::Track, refound);
            reloadTracksTable();
        }
    } else if (streamer->isIdle()) {
        setStatusMessage(tr("Idle"));
        m_iconView->setVisible(false);
        setLoaderSpinning(false);
        // An idle stream is treated like the end of a file: the same rule decides between the next
        // song and stopping.
        advanceToNextTrackOrStopLater();
    }
}

void PWMainController::movieDidEnd(const Notification &notification)
{
    Q_UNUSED(notification);
    advanceToNextTrackOrStopLater();
}

void PWMainController::advanceToNextTrackOrStopLater()
{
    // These reports come from inside the movie's or the streamer's own code, which moving on
    // would destroy under it; so the rule runs once that code has returned.
    const quint64 song = m_mediaGeneration;
    // The number is taken now and compared when the queued call runs. Say the song numbered 5 ends
    // and the listener starts another before the event loop gets there: the count is then 6, and
    // the call does nothing. Without the comparison the song just chosen would be skipped.
    QMetaObject::invokeMethod(
        this,
        [this, song] {
            if (song == m_mediaGeneration)
                advanceToNextTrackOrStop();
        },
        Qt::QueuedConnection);
}

void PWMainController::advanceToNextTrackOrStop()
{
    // The source the song was started from decides, not the one selected now; the setting
    // overrides it for all sources.
    if (m_dataManager->sourceIsContinuos(nowplayingSourceType())
        || UserDefaults::standard().boolForKey(settings::PlayAllSourcesContinuously))
        nextTrack(nullptr);
    else
        stop();
}

// --- Next and previous

void PWMainController::countPlayOfNowplayingTrack()
{
    const RecordPtr track = nowplayingTrack();
    if (!track)
        return;
    // The new count is computed once and written to both records, so the row's copy and the
    // library's record agree afterwards even if they differed before.
    const qint64 count = track->integer(key::PlayCount) + 1;
    const QDateTime now = QDateTime::currentDateTime();
    track->set(key::PlayCount, count);
    track->set(key::PlayDate, now);
    // A row of a list other than a playlist is a copy: the library's own record counts too.
    if (const DictionaryPtr library = m_dataManager->library()) {
        const DictionaryPtr stored = library->dictionary(track->string(key::ID));
        // When the row is the library's own record it has been updated already, and the second
        // write is left out.
        if (stored && stored != track) {
            stored->set(key::PlayCount, count);
            stored->set(key::PlayDate, now);
        }
    }
    reloadTracksTable();
    m_dataManager->saveLibrary();
}

// Finds the song by its index value, not by record identity, because the snapshot's song may have
// been replaced by a refound record. Returns -1, and logs the list, when there is no song, no list
// or no match.
qsizetype PWMainController::nowplayingRowInPlaylistItems(const ArrayPtr &rows) const
{
    const RecordPtr track = nowplayingTrack();
    const qint64 index = track ? track->integer(key::Index, -1) : -1;
    if (rows && track) {
        for (qsizetype row = 0; row < rows->size(); ++row) {
            const DictionaryPtr candidate = rows->dictionaryAt(row);
            if (candidate && candidate->integer(key::Index, -1) == index)
                return row;
        }
    }
    logLine(QStringLiteral("current track not found! %1\n%2").arg(index).arg(rows ? describeRows(*rows) : QString()));
    return -1;
}

bool PWMainController::canPlayInTurn(const Record &row) const
{
    if (row.boolean(key::BrokenLink))
        return false;
    if (m_connectedToInternet)
        return true;
    return !row.string(key::Location).startsWith(QLatin1String("http://")) || row.boolean(key::Downloaded);
}

void PWMainController::nextTrack(QObject *sender)
{
    Q_UNUSED(sender);
    if (!m_player->hasMedia())
        return;
    // Leaving a song in its second half counts as a play: with a length of 200, from position 100
    // on. This must happen before playTrack or stop, which change the song and the position. A
    // song that ran to its end passes the same test.
    if (m_player->currentTime() >= m_player->duration() / 2 && nowplayingTrack())
        countPlayOfNowplayingTrack();

    const ArrayPtr rows = nowplayingPlaylistItems();
    const qsizetype playing = nowplayingRowInPlaylistItems(rows);
    if (playing < 0)
        return;
    // If row 2 plays and row 3 has a broken link, row 4 is next. The search does not wrap round:
    // when no later row can be played, playback stops.
    for (qsizetype row = playing + 1; row < rows->size(); ++row) {
        const RecordPtr candidate = rows->dictionaryAt(row);
        if (candidate && canPlayInTurn(*candidate)) {
            playTrack(candidate);
            return;
        }
    }
    stop();
}

void PWMainController::backTrack(QObject *sender)
{
    Q_UNUSED(sender);
    if (!m_player->hasMedia())
        return;
    // Past position 3 the button is left to the player's own backTrack; up to 3 it goes to an
    // earlier song. The first row has none before it, so it also falls to the player.
    if (m_player->currentTime() > 3) {
        m_player->backTrack();
        return;
    }
    const ArrayPtr rows = nowplayingPlaylistItems();
    const qsizetype playing = nowplayingRowInPlaylistItems(rows);
    if (playing < 0)
        return;
    if (playing == 0) {
        m_player->backTrack();
        return;
    }
    // Walks upward over rows that cannot be played. When no earlier one is left, playback stops,
    // just as at the end of the list.
    for (qsizetype row = playing - 1; row >= 0; --row) {
        const RecordPtr candidate = rows->dictionaryAt(row);
        if (candidate && canPlayInTurn(*candidate)) {
            playTrack(candidate);
            return;
        }
    }
    stop();
}

// --- Position and volume

void PWMainController::scanTrack(double percentage)
{
    // The value is the bar's percentage, not a time, and is held between 0 and 100 before the
    // player gets it.
    m_player->seekToTime(std::clamp(percentage, 0.0, 100.0));
}

void PWMainController::setSoundLevel(float level)
{
    // The same clamped value goes to the player and to the defaults, so the next stream starts at
    // the level heard now.
    const float clamped = std::clamp(level, 0.0f, 1.0f);
    m_player->setVolume(clamped);
    UserDefaults::standard().setDouble(kSoundLevel, double(clamped));
}

void PWMainController::volumeUp(QObject *sender)
{
    Q_UNUSED(sender);
    const double level = storedSoundLevel();
    if (level >= 1.0)
        return;
    // Steps by a tenth from the stored level and stops at full volume: 0.95 becomes 1.0, not 1.05.
    // Player, defaults and slider are then set together so that they agree.
    const float raised = float(std::min(1.0, level + 0.1));
    m_player->setVolume(raised);
    UserDefaults::standard().setDouble(kSoundLevel, double(raised));
    m_volumeSlider->setDoubleValue(raised);
}

void PWMainController::volumeDown(QObject *sender)
{
    Q_UNUSED(sender);
    const double level = storedSoundLevel();
    if (level <= 0.0)
        return;
    // The mirror of volumeUp: 0.05 goes to 0.0 and not below it.
    const float lowered = float(std::max(0.0, level - 0.1));
    m_player->setVolume(lowered);
    UserDefaults::standard().setDouble(kSoundLevel, double(lowered));
    m_volumeSlider->setDoubleValue(lowered);
}

// --- Favourites and downloads

void PWMainController::addCurrentFavorite(QObject *sender)
{
    Q_UNUSED(sender);
    const RecordPtr track = nowplayingTrack();
    if (!track)
        return;
    m_dataManager->addFavorite(track);
    // The click has already flipped the button, so its state is the new mark for the song. The
    // notice appears when a song is marked, not when the mark is taken away.
    const bool loved = m_favoriteButton->isChecked();
    track->set(key::Favorite, loved);
    if (loved)
        runSuppressibleNotice(tr("You just loved a song. This is a good thing! The more songs you love, the better "
                                 "recommendations you get."),
                              suppress::Favorites);
}

void PWMainController::addFavorite(int clickedRow)
{
    const ArrayPtr rows = m_dataManager->items();
    const RecordPtr track = rows && clickedRow >= 0 && clickedRow < rows->size() ? rows->dictionaryAt(clickedRow) : RecordPtr();
    if (!track)
        return;
    // Worked out before markFavoriteAtIndex touches the row; read afterwards, the old state would
    // no longer be known.
    const bool loved = !track->boolean(key::Favorite);
    // Compared by content because the row and the playing song can be two separate records of one
    // song; the button in the controls then follows the mark in the table.
    if (contentEquals(track, nowplayingTrack()))
        m_favoriteButton->setChecked(loved);
    m_dataManager->markFavoriteAtIndex(clickedRow);
    if (loved)
        runSuppressibleNotice(tr("You just loved a song. This is a good thing! The more songs you love, the better "
                                 "recommendations you get."),
                              suppress::Favorites);
}

namespace {

// True for the first button alone; any other answer counts as a refusal.
bool confirmDownload()
{
    return runSuppressibleConfirmation(
               PWMainController::tr("You are about to download a song. Please make sure the song is not subject to "
                                    "copyright before proceeding. Downloading copyrighted material is a crime in many "
                                    "countries."),
               suppress::Download)
        == AlertFirstButtonReturn;
}

} // namespace

void PWMainController::downloadCurrentSong(QObject *sender)
{
    Q_UNUSED(sender);
    // The button was checked before this click, which has just unchecked it; it is set back so
    // that the mark stays.
    if (!m_downloadButton->isChecked()) {
        // A download is neither undone nor stopped from here.
        m_downloadButton->setChecked(true);
        return;
    }
    const RecordPtr track = nowplayingTrack();
    // CanAbort is set below once a download has been handed over, so another click on the same
    // song neither asks again nor starts a second one.
    if (!track || track->boolean(key::CanAbort))
        return;
    if (!confirmDownload())
        return;
    m_dataManager->downloadSong(track);
    track->set(key::CanAbort, true);
}

void PWMainController::downloadSong(int clickedRow)
{
    const ArrayPtr rows = m_dataManager->items();
    // The row comes from a click in the table and is checked before the question, so a row that no
    // longer exists does not bring up the dialog.
    if (!rows || clickedRow < 0 || clickedRow >= rows->size())
        return;
    if (!confirmDownload())
        return;
    m_dataManager->downloadSongAtIndex(clickedRow);
}

// --- The song-information request

void PWMainController::webServiceCompletedForRequest(QObject *request)
{
    const std::shared_ptr<PWSongInfoDownloader> answer = artworkDownloader();
    // A request that was replaced may still report; only the playing song's answer counts.
    if (!answer || answer.get() != request)
        return;
    passSongInformationToWebController(*answer);
    // The song may have been unloaded while the answer was on its way; the cover is then left
    // alone, though the web controller has received the details.
    if (m_player->hasMedia())
        setArtworkForCurrentTrack();
    if (m_sourceList && m_sourceList->categoryOfSelectedNode() == PWSourceNowPlaying)
        m_sourceList->changeItemView();
}

// A failure is just logged: the request stays in place and the display keeps what it shows. A null
// request is logged as "(none)", and a song request also names its song.
void PWMainController::webServiceFailedForRequest(QObject *request, const URLError &error)
{
    Q_UNUSED(error);
    QString description = request ? QString::fromLatin1(request->metaObject()->className()) : QStringLiteral("(none)");
    if (const auto *songInfo = qobject_cast<PWSongInfoDownloader *>(request))
        description += QStringLiteral(" ") + artistDashName(songInfo->artist(), songInfo->name());
    logLine(QStringLiteral("Web service failed for request: %1").arg(description));
}

void PWMainController::passSongInformationToWebController(const PWSongInfoDownloader &answer)
{
    if (!m_webController)
        return;
    // The reset goes before the setters; placed after them it would undo what they pass on.
    m_webController->resetParameters();
    m_webController->setArtwork(answer.artworkLarge());
    m_webController->setTrack_wiki(answer.wiki());
    m_webController->setArtist(answer.artist());
    m_webController->setAlbum(answer.album());
    m_webController->setTrack(answer.name());
    m_webController->setTrack_tags(Array::fromStrings(answer.tags()));
    m_webController->setMbid(answer.mbid());
}

void PWMainController::loadStoppedPageInInformationView()
{
    if (m_webController)
        m_webController->loadStoppedPage();
}

// --- Accessors

ArrayPtr PWMainController::nowplayingPlaylistItems() const
{
    // The lock covers reading the snapshot pointer and looking up its list. The returned pointer
    // shares ownership, so a caller can walk the list after the snapshot has been replaced.
    QMutexLocker locker(&m_propertiesMutex);
    return m_snapshot ? m_snapshot->array(key::PlaylistItems) : ArrayPtr();
}

std::shared_ptr<PWSongInfoDownloader> PWMainController::artworkDownloader() const
{
    QMutexLocker locker(&m_propertiesMutex);
    return m_artworkDownloader;
}

void PWMainController::setArtworkDownloader(std::shared_ptr<PWSongInfoDownloader> downloader)
{
    std::shared_ptr<PWSongInfoDownloader> replaced;
    {
        // The lock is held for the swap alone. The old request is ended, and its last reference
        // here dropped, after the lock is released, so code run by that can call
        // artworkDownloader() without waiting for itself.
        QMutexLocker locker(&m_propertiesMutex);
        replaced = std::exchange(m_artworkDownloader, std::move(downloader));
    }
    // The one replaced must not report into the next song; it ends here.
    if (replaced) {
        // Detached before it is cancelled, so that a report caused by the cancelling no longer
        // reaches the controller.
        replaced->setDelegate(nullptr);
        replaced->cancel();
    }
}

// --- The display

void PWMainController::reloadTracksTable()
{
    QTableView *table = m_dataManager ? m_dataManager->playlistsTableView() : nullptr;
    if (!table)
        return;
    // The table may have a different model or none; the cast then gives null, and the viewport is
    // still repainted.
    if (auto *rows = qobject_cast<TrackTableModel *>(table->model()))
        rows->reload();
    table->viewport()->update();
}

void PWMainController::setTickerText(const QString &text)
{
    if (m_tickerView)
        m_tickerView->setStringValue(text);
}

void PWMainController::showPlayPauseState()
{
    if (!m_playPauseButton)
        return;
    const bool playing = m_player && m_player->isPlaying();
    // Checked means playing, while the icon shows what a click would do: pause during playback,
    // play otherwise. Setting the state from the player also corrects the flip that the click
    // itself made.
    m_playPauseButton->setChecked(playing);
    const QStyle *style = m_playPauseButton->style();
    m_playPauseButton->setIcon(playing ? QIcon::fromTheme(QStringLiteral("media-playback-pause"), style->standardIcon(QStyle::SP_MediaPause))
                                       : QIcon::fromTheme(QStringLiteral("media-playback-start"), style->standardIcon(QStyle::SP_MediaPlay)));
}

void PWMainController::setLoaderSpinning(bool spinning)
{
    if (m_loader)
        m_loader->setVisible(spinning);
}

void PWMainController::showArtworkImage(const QPixmap &image)
{
    // A null image empties the view, so the previous song's cover does not stay beside the new
    // one.
    if (image.isNull())
        m_artworkView->clear();
    else
        m_artworkView->setPixmap(image);
}

} // namespace tunelo
