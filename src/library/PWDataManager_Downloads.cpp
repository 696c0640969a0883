/*
 * Runs song downloads from the request to the finished file in the music folder. A request first
 * checks whose file lies at the target path, may add the song to the library, then starts a
 * downloader that reports back to the manager. The song's record carries the state between these
 * steps: CanAbort while a download runs, Abort once the user wants it stopped, Progress for the
 * bar. Success, failure and abort each clear those keys and then drop the downloader from the
 * running list.
 */
#include "PWDataManager.h"

#include "Alerts.h"
#include "LibraryFile.h"
#include "Log.h"
#include "PWDownloadProgress.h"
#include "PWFileDownloader.h"
#include "RecordKeys.h"
#include "SongFiles.h"
#include "TrackPaths.h"
#include "TrackTableModel.h"
#include "UserDefaults.h"

#include <QDir>
#include <QFileInfo>
#include <QTableView>

#include <algorithm>

namespace tunelo {

namespace {

const QString kBriefStatusMessage = QStringLiteral("BriefStatusMessage");

// Songs of these two sources count as library songs already, so a download started there skips the
// step that adds them.
bool isShownFromTheLibrary(int sourceType)
{
    return sourceType == PWSourceLibrary || sourceType == PWSourcePlaylists;
}

PWDownloadProgress *progressOf(const Record &track)
{
    // The bar sits two levels deep: the record's Progress is a dictionary whose own Progress entry
    // is the object. The result is null when no bar has been made, which callers must expect.
    const DictionaryPtr holder = track.dictionary(key::Progress);
    return holder ? qobject_cast<PWDownloadProgress *>(holder->value(key::Progress).toObject()) : nullptr;
}

// Whether a download started from outside the library adds the song to it: only a song with an
// ID that the library lacks. One the library holds keeps its record, and a copy of it (a
// search's row, the playing song) never takes its place.
bool joinsLibrary(const Dictionary &songs, const Record &track)
{
    const QString id = track.string(key::ID);
    return !id.isEmpty() && !songs.dictionary(id);
}

// Back to idle: the bar leaves its cell and the record no longer says that a download runs.
void clearDownloadState(Record &track)
{
    delete progressOf(track);
    track.remove(key::Progress);
    track.remove(key::CanAbort);
    track.remove(key::Abort);
}

} // namespace

// Owns the downloads in progress. The manager reaches it through of(), which creates it on first
// use.
struct PWDataManager::DownloadsInternals {
    DownloadsInternals() = default;
    DownloadsInternals(const DownloadsInternals &) = delete;
    DownloadsInternals &operator=(const DownloadsInternals &) = delete;

    ~DownloadsInternals()
    {
        // A download still running at quit is lost; its callbacks must not reach a manager that
        // is going.
        for (const auto &download : running) {
            // The delegate goes first, so nothing that cancel() sets off can call back into the
            // manager.
            download->setDelegate(nullptr);
            download->cancel();
        }
    }

    static DownloadsInternals &of(const PWDataManager &manager)
    {
        // The const_cast lets const methods such as downloads() create the slot too.
        std::shared_ptr<DownloadsInternals> &slot = const_cast<PWDataManager &>(manager).m_downloads;
        if (!slot)
            slot = std::make_shared<DownloadsInternals>();
        return *slot;
    }

    void start(PWDataManager &manager, const RecordPtr &track)
    {
        // From here on, a click on the same row in downloadSongAtIndex means abort instead of a
        // second start.
        track->set(key::CanAbort, true);
        const auto download = PWFileDownloader::initWithDict(track, &manager);
        // Remembers which source was shown at the start; later callbacks compare it with the
        // current one before they touch the bar or the table.
        download->setUid(manager.currentUID());
        running.push_back(download);
    }

    // The manager's hold is the last one once the transfer has ended or been cancelled.
    void dispose(PWFileDownloader *download)
    {
        // This may destroy the downloader, so callers take the record from it beforehand and do
        // not use the pointer afterwards.
        running.erase(std::remove_if(running.begin(), running.end(),
                                     [download](const auto &held) { return held.get() == download; }),
                      running.end());
    }

    std::vector<std::shared_ptr<PWFileDownloader>> running;
};

bool PWDataManager::wouldReplaceAnotherSongsFile(const Record &track) const
{
    // False when there is no library or nothing lies at the path yet. A file there counts only if
    // it belongs to a different song.
    const QString path = filePath(track);
    const DictionaryPtr songs = library();
    return songs && QFileInfo::exists(path) && isAnotherLocalSongsFile(*songs, track, path);
}

QString PWDataManager::anotherSongsFileText(const Record &track)
{
    return tr("\"%1\" is the file of another song in your library. It stays as it is, and this song is not "
              "downloaded.")
        .arg(filePath(track));
}

void PWDataManager::downloadSongAtIndex(int row)
{
    const RecordPtr track = items()->dictionaryAt(row);
    if (!track)
        return;
    // A song already downloading skips this check, so that the click can still reach the abort
    // branch below.
    if (!track->contains(key::CanAbort) && wouldReplaceAnotherSongsFile(*track)) {
        runNoticeAlert(anotherSongsFileText(*track));
        return;
    }

    if (!downloadedCopyPath(*track).isEmpty()
        && !runConfirmationAlert(tr("Tunelo!"), tr("A song like this has already been downloaded. Do you want to overwrite it?"),
                                 tr("Overwrite")))
        return;

    if (!isShownFromTheLibrary(currentSourceType()) && joinsLibrary(*library(), *track)) {
        logLine(QStringLiteral("not in lib, adding it now..."));
        changeSongState(track, {}, {}, SongEntry::EntersLibrary);
    }

    if (track->contains(key::CanAbort)) {
        logLine(QStringLiteral("wants abort!"));
        // Only leaves a request in the record. The transfer is cancelled when
        // downloadReceivedContentLength next finds the key while the source that started it is
        // shown.
        track->set(key::Abort, true);
        return;
    }

    DownloadsInternals::of(*this).start(*this, track);
    if (m_playlistsTableView)
        m_playlistsTableView->viewport()->update();
}

// Takes a record instead of a row, so the song need not be among the shown rows, and asks no
// question about an earlier copy.
void PWDataManager::downloadSong(const RecordPtr &track)
{
    if (!track)
        return;
    if (wouldReplaceAnotherSongsFile(*track)) {
        runNoticeAlert(anotherSongsFileText(*track));
        return;
    }
    if (!isShownFromTheLibrary(currentSourceType()))
        changeSongState(track, {}, {}, SongEntry::EntersLibrary);
    DownloadsInternals::of(*this).start(*this, track);
}

std::vector<std::shared_ptr<PWFileDownloader>> PWDataManager::downloads() const
{
    // The caller gets a copy of the list, whose shared pointers keep those downloads alive even
    // after dispose().
    return DownloadsInternals::of(*this).running;
}

void PWDataManager::downloadGotExpectedContentLength(PWFileDownloader *download)
{
    // If another source is shown by now, no bar is made, and later progress reports find none to
    // move.
    if (download->uid() != currentUID())
        return;
    const RecordPtr track = download->fileDict();
    delete progressOf(*track); // a second answer after a first one starts the bar afresh
    auto *progress = new PWDownloadProgress(this);
    const qint64 expected = download->expectedContentLength();
    // A negative length means the size is unknown, so the bar shows activity without a share.
    progress->setIndeterminate(expected < 0);
    progress->setMaximum(double(expected));
    track->set(key::Progress, Dictionary::create({{key::Progress, Value::fromObject(progress)}}));
    if (m_playlistsTableView)
        m_playlistsTableView->viewport()->update();
}

void PWDataManager::downloadReceivedContentLength(PWFileDownloader *download)
{
    const RecordPtr track = download->fileDict();
    PWDataManagerDelegate *owner = delegate();
    const QString playingID = owner ? owner->nowplayingTrackID() : QString();
    // The empty check keeps a song without an ID from matching when nothing plays.
    const bool isPlaying = !playingID.isEmpty() && track->string(key::ID) == playingID;

    if (download->uid() == currentUID()) {
        if (track->contains(key::Abort)) {
            logLine(QStringLiteral("aborting..."));
            clearDownloadState(*track);
            if (const auto connection = download->connection())
                connection->cancel();
            DownloadsInternals::of(*this).dispose(download);
            if (m_playlistsTableView)
                m_playlistsTableView->viewport()->update();
            if (isPlaying)
                UserDefaults::standard().setString(kBriefStatusMessage, tr("Download cancelled"));
            return;
        }
        if (PWDownloadProgress *progress = progressOf(*track))
            progress->setValue(double(download->contentLength()));
        // Gives -1 when the record is not among the shown rows; otherwise only its progress cell
        // is repainted.
        const qsizetype row = items()->indexOf(track);
        if (row >= 0 && m_playlistsTableView && m_trackModel)
            m_playlistsTableView->update(
                m_trackModel->index(int(row), TrackTableModel::columnForIdentifier(key::Progress)));
    }

    if (isPlaying) {
        // The share is cut to a whole number: 1,500,000 of 4,000,000 bytes is 37.5 and shows as
        // 37. Requiring a length above zero also avoids dividing by zero.
        const qint64 expected = download->expectedContentLength();
        // Without an announced length there is no share to give.
        const QString status = expected > 0
            ? tr("Downloading... (%1 %2)")
                  .arg(int(double(download->contentLength()) / double(expected) * 100.0))
                  .arg(QStringLiteral("%"))
            : tr("Downloading...");
        UserDefaults::standard().setString(kBriefStatusMessage, status);
    }
}

void PWDataManager::downloadCompletedForRequest(PWFileDownloader *download)
{
    const RecordPtr track = download->fileDict();
    const QString path = filePath(*track);
    // A song on disk may have come to lie there while the download ran.
    if (wouldReplaceAnotherSongsFile(*track)) {
        // The failure path does the whole clean-up, dispose() included, so each early exit here
        // returns right after it.
        downloadFailedForRequest(download, URLError{0, anotherSongsFileText(*track), {}, {}});
        return;
    }
    const QString folder = basePath(*track);
    if (!QDir().mkpath(folder)) {
        downloadFailedForRequest(download, URLError{0, tr("The folder \"%1\" could not be created.").arg(folder), {}, {}});
        return;
    }
    QString problem;
    // Until this copy succeeds, the record is not marked as downloaded.
    if (!copyFileAtomically(download->receivedFilePath(), path, &problem, FileAccess::LikeOtherFiles)) {
        logLine(problem);
        downloadFailedForRequest(download,
                                 URLError{0, tr("The song could not be saved as \"%1\".").arg(path), {}, problem});
        return;
    }
    logLine(QStringLiteral("exported -> %1").arg(path));

    // Must come before exportedFile(), which saves: the library should not be written with a
    // download still marked as running.
    clearDownloadState(*track);
    // Marks the song downloaded in every container that holds it, and saves.
    exportedFile(track);
    DownloadsInternals::of(*this).dispose(download);
}

void PWDataManager::downloadFailedForRequest(PWFileDownloader *download, const URLError &error)
{
    // Cleared before the reload, so the redrawn row no longer shows a running download. The alert
    // waits until the downloader is off the list.
    clearDownloadState(*download->fileDict());
    reloadData();
    DownloadsInternals::of(*this).dispose(download);
    runNoticeAlert(error.localizedDescription);
}

} // namespace tunelo
