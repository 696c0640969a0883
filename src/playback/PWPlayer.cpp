/*
 * Plays one track at a time, either a local file through Movie or a stream through WebStreamer,
 * and passes progress and state changes to a delegate. playTrack() first clears the previous track
 * with stop(), then picks the source from the path that localPathForTrack() gives. At most one of
 * m_streamer and m_qtMovie is set, and the controls and time queries branch on which one it is. A
 * repeating timer drives the delegate's progress updates and also carries out a seek that had to
 * wait for the stream's length.
 */
#include "PWPlayer.h"

#include "Alerts.h"
#include "LibrarySettings.h"
#include "Log.h"
#include "ModalPresenter.h"
#include "NativePaths.h"
#include "RecordKeys.h"
#include "TrackPaths.h"
#include "UserDefaults.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <utility>

namespace tunelo {

using namespace audio;

namespace {

const QString SoundLevel = QStringLiteral("SoundLevel");

QString text(const char *source)
{
    return QCoreApplication::translate("PWPlayer", source);
}

QString describe(const Record &track)
{
    QStringList parts;
    for (const auto &[name, value] : track)
        parts.append(name + QStringLiteral(" = ") + value.toString());
    return QStringLiteral("{") + parts.join(QStringLiteral("; ")) + QStringLiteral("}");
}

} // namespace

PWPlayer::PWPlayer(PWPlayerDelegate *delegate, QObject *parent) : QObject(parent), m_delegate(delegate)
{
    // No single movie is named, because m_qtMovie is replaced for each local file while this
    // registration lasts as long as the player.
    NotificationCenter::defaultCenter().addObserver(this, QTMovieDidEndNotification, nullptr,
                                                    [this](const Notification &notification) {
                                                        if (m_delegate)
                                                            m_delegate->movieDidEnd(notification);
                                                    });
}

PWPlayer::~PWPlayer()
{
    stop();
    NotificationCenter::defaultCenter().removeObserver(this);
}

// An empty result has two meanings, told apart by noFolder: when it is true the record gives no
// artist folder and playTrack() gives up; when it is false there is no local path and the track is
// streamed.
QString PWPlayer::localPathForTrack(const RecordPtr &track, bool *noFolder) const
{
    *noFolder = false;
    const QString location = track->string(key::Location);
    if (location.startsWith(QStringLiteral("file://"))) {
        // A file of another host (or a malformed address) is a file this machine does not have:
        // the song is missing as surely as a deleted one, under the name its record gives.
        const QString file = localFileOfLocation(location);
        return file.isEmpty() ? location : file;
    }
    if (artistPath(*track).isEmpty()) {
        *noFolder = true;
        return {};
    }
    return downloadedCopyPath(*track);
}

void PWPlayer::playTrack(const RecordPtr &track)
{
    // Comes before the null check, so a null track ends the current one and starts nothing.
    stop();
    if (!track)
        return;

    bool noFolder = false;
    const QString path = localPathForTrack(track, &noFolder);
    if (noFolder) {
        logLine(QStringLiteral("Nil dirpath for %1!?").arg(describe(*track)));
        stop();
        return;
    }

    if (!path.isEmpty()) {
        if (!path.startsWith(QLatin1Char('/')) || !pathExists(path)) {
            if (m_delegate) {
                if (const std::shared_ptr<WebStreamerDelegate> dataManager = m_delegate->dataManager())
                    dataManager->fileNotFound(track);
            }
            ModalPresenter &presenter = ModalPresenter::current();
            presenter.activateApplication();
            presenter.beep();
            AlertRequest request;
            request.messageText = text("File not found");
            request.informativeText = text("The file at path %1 could not be located.").arg(path);
            request.buttonTitles = {text("OK")};
            presenter.runAlert(request);
            return;
        }
        QString error;
        m_qtMovie = Movie::movieWithFile(path, &error);
        if (!m_qtMovie) {
            runNoticeAlert(error);
            return;
        }
        // The setting is registered at start-up; a player made before that plays at full level.
        const QVariant level = UserDefaults::standard().objectForKey(SoundLevel);
        m_qtMovie->setVolume(level.isValid() ? level.toFloat() : 1.0f);
        m_qtMovie->play();
    } else {
        m_streamer = WebStreamer::initWithDict(track, m_delegate ? m_delegate->dataManager() : nullptr);
        if (!m_streamer)
            return;
        m_streamer->start();
        NotificationCenter::defaultCenter().addObserver(this, WebStreamerStatusChangedNotification, m_streamer.get(),
                                                        [this](const Notification &notification) {
                                                            if (m_delegate)
                                                                m_delegate->playbackStateChanged(notification);
                                                        });
    }
    // Reached only with a movie or a streamer in place; the failure paths above return with no
    // timer running.
    startProgressTimer();
}

// Overwrites m_progressUpdateTimer without stopping an earlier timer, so stop() has to run first,
// as it does in playTrack().
void PWPlayer::startProgressTimer()
{
    auto *timer = new QTimer(this);
    timer->setInterval(kProgressIntervalMs);
    connect(timer, &QTimer::timeout, this, [this, timer] {
        carryOutHeldSeek();
        if (m_delegate)
            m_delegate->updateProgress(timer);
    });
    timer->start();
    m_progressUpdateTimer = timer;
}

void PWPlayer::stop()
{
    m_heldSeekPercentage.reset();
    if (m_streamer) {
        // Removed before the streamer stops, so that a status change caused by stopping does not
        // reach the delegate, and before reset() clears the pointer that identifies the
        // registration.
        NotificationCenter::defaultCenter().removeObserver(this, WebStreamerStatusChangedNotification, m_streamer.get());
        m_streamer->stop();
        m_streamer.reset();
    }
    if (m_qtMovie) {
        m_qtMovie->stop();
        m_qtMovie.reset();
    }
    if (m_progressUpdateTimer) {
        m_progressUpdateTimer->stop();
        // A delegate that calls stop() from updateProgress() gets here inside the timer's own
        // timeout, so the timer is left for the event loop to delete.
        m_progressUpdateTimer->deleteLater();
        m_progressUpdateTimer = nullptr;
    }
}

bool PWPlayer::isPlaying() const
{
    if (m_streamer)
        return m_streamer->isPlaying();
    if (m_qtMovie)
        return m_qtMovie->rate() == 1.0f;
    return false;
}

bool PWPlayer::hasMedia() const
{
    return m_streamer || m_qtMovie;
}

bool PWPlayer::isStreaming() const
{
    return m_streamer != nullptr;
}

void PWPlayer::playPause()
{
    if (m_streamer) {
        if (m_streamer->isPlaying())
            m_streamer->pause();
        else
            m_streamer->start();
    } else if (m_qtMovie) {
        m_qtMovie->setRate(m_qtMovie->rate() == 1.0f ? 0.0f : 1.0f);
    }
}

void PWPlayer::setVolume(float volume)
{
    if (m_qtMovie)
        m_qtMovie->setVolume(volume);
    else if (m_streamer)
        m_streamer->setVolume(volume);
}

void PWPlayer::backTrack()
{
    if (m_qtMovie) {
        m_qtMovie->stop();
        m_qtMovie->gotoBeginning();
        m_qtMovie->play();
    } else if (m_streamer) {
        // A seek still held would otherwise jump away from the beginning once the length is known.
        m_heldSeekPercentage.reset();
        m_streamer->seekToTime(0.0);
    }
}

// The argument is a percentage from 0 to 100, not a time: 50 in a stream of 240 seconds seeks to
// 120. Nothing happens while playback is paused.
void PWPlayer::seekToTime(double percentage)
{
    if (!isPlaying())
        return;
    if (m_streamer) {
        m_heldSeekPercentage.reset();
        const double length = m_streamer->duration();
        if (length == 0.0)
            return;
        // A share of the placeholder length would be a few milliseconds into the song.
        if (!m_streamer->isDurationKnown()) {
            m_heldSeekPercentage = percentage;
            return;
        }
        m_streamer->seekToTime(percentage / 100.0 * length);
    } else if (m_qtMovie) {
        const MovieTime length = m_qtMovie->duration();
        // duration() gives whole seconds: for a movie of 200.9 seconds, 25 percent is taken of 200
        // and gives 50 seconds, expressed in the movie's own time scale.
        m_qtMovie->setCurrentTime(MovieTime::fromSeconds(percentage / 100.0 * duration(), length.timeScale));
    }
}

void PWPlayer::carryOutHeldSeek()
{
    if (!m_heldSeekPercentage || !m_streamer || !m_streamer->isDurationKnown() || !m_streamer->isPlaying())
        return;
    // Emptied before the seek, so a held percentage is used once; 75, held until a length of 200
    // seconds is known, seeks to 150.
    const double percentage = *std::exchange(m_heldSeekPercentage, std::nullopt);
    m_streamer->seekToTime(percentage / 100.0 * m_streamer->duration());
}

qint32 PWPlayer::currentTime() const
{
    if (m_streamer)
        return qint32(m_streamer->progress());
    if (m_qtMovie) {
        const MovieTime time = m_qtMovie->currentTime();
        return time.timeScale ? qint32(time.timeValue / time.timeScale) : 0;
    }
    return 0;
}

qint32 PWPlayer::duration() const
{
    if (m_streamer)
        return qint32(m_streamer->duration());
    if (m_qtMovie) {
        const MovieTime time = m_qtMovie->duration();
        return time.timeScale ? qint32(time.timeValue / time.timeScale) : 0;
    }
    return 0;
}

// Gives -1 when the time left is unknown: a stream with no bit rate yet, or no media. It is not
// const because a zero time scale makes it stop playback.
qint32 PWPlayer::remainingTime()
{
    if (m_streamer) {
        if (m_streamer->bitRate() == 0)
            return -1;
        return qint32(double(qint32(m_streamer->duration())) - m_streamer->progress());
    }
    if (m_qtMovie) {
        const MovieTime length = m_qtMovie->duration();
        const MovieTime now = m_qtMovie->currentTime();
        if (length.timeScale == 0 || now.timeScale == 0) {
            logLine(QStringLiteral("div by zero crash ahead! cancelling..."));
            stop();
            return 0;
        }
        // Each side is cut to whole seconds first: 200.9 and 50.5 give 200 - 50 = 150, which
        // agrees with duration() minus currentTime().
        return qint32(length.timeValue / length.timeScale - now.timeValue / now.timeScale);
    }
    return -1;
}

} // namespace tunelo
