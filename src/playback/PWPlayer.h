#pragma once

#include "Dictionary.h"
#include "Movie.h"
#include "PWPlayerDelegate.h"
#include "WebStreamer.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <memory>
#include <optional>

namespace tunelo {

// The main window's player: a song on disk (a local file, or the downloaded copy of a web song)
// plays through the movie player, any other song streams through a new WebStreamer. Main thread
// only.
class PWPlayer : public QObject {
    Q_OBJECT
public:
    static constexpr int kProgressIntervalMs = 100;

    // The delegate is not owned; it must outlive the player.
    explicit PWPlayer(PWPlayerDelegate *delegate, QObject *parent = nullptr);
    ~PWPlayer() override;

    void playTrack(const RecordPtr &track);
    void stop();

    bool isPlaying() const;
    bool hasMedia() const;
    bool isStreaming() const;
    void playPause();
    void setVolume(float volume);
    void backTrack();
    // A percentage of the song, 0 to 100. In the first moments of a stream, before it knows its
    // length, the percentage is held and carried out as soon as the length is known.
    void seekToTime(double percentage);

    // Whole seconds.
    qint32 currentTime() const;
    qint32 duration() const;
    qint32 remainingTime();

    WebStreamer *streamer() const { return m_streamer.get(); }
    audio::Movie *qtMovie() const { return m_qtMovie.get(); }
    PWPlayerDelegate *delegate() const { return m_delegate; }
    void setDelegate(PWPlayerDelegate *delegate) { m_delegate = delegate; }
    QTimer *progressUpdateTimer() const { return m_progressUpdateTimer; }

private:
    // The file that plays this record from disk: empty when it is to be streamed.
    QString localPathForTrack(const RecordPtr &track, bool *noFolder) const;
    void startProgressTimer();
    void carryOutHeldSeek();

    std::unique_ptr<WebStreamer> m_streamer;
    std::unique_ptr<audio::Movie> m_qtMovie;
    PWPlayerDelegate *m_delegate;
    QPointer<QTimer> m_progressUpdateTimer;
    // A percentage asked for while the stream's length was not known yet.
    std::optional<double> m_heldSeekPercentage;
};

} // namespace tunelo
