#pragma once

#include <QString>
#include <QtGlobal>

#include <memory>

namespace tunelo::audio {

// Posted through NotificationCenter::defaultCenter() on the main thread when a movie has played
// to its end; the object is the movie.
inline const QString QTMovieDidEndNotification = QStringLiteral("QTMovieDidEndNotification");

// A point or a length in a movie: timeValue / timeScale seconds.
struct MovieTime {
    qint64 timeValue = 0;
    qint64 timeScale = 1;

    static MovieTime fromSeconds(double seconds, qint64 scale);
    double seconds() const { return timeScale ? double(timeValue) / double(timeScale) : 0.0; }
    bool operator==(const MovieTime &) const = default;
};

// The player of a local audio file, in the manner of the classic movie player: opened on a
// file, played and paused by its rate, sought by time. It reads the file with libavformat,
// decodes on a thread of its own and plays through an AudioOutput. Times are in samples of the
// file's rate. Use it from one thread (the main thread); the end notification needs the main
// thread's event loop.
class Movie {
public:
    // Null, with a readable description in `errorDescription`, when the file cannot be opened or
    // holds no audio that can be decoded.
    static std::unique_ptr<Movie> movieWithFile(const QString &path, QString *errorDescription = nullptr);

    ~Movie();
    Movie(const Movie &) = delete;
    Movie &operator=(const Movie &) = delete;

    // Rate 1.0.
    void play();
    // Rate 0: playback holds where it is.
    void stop();
    void gotoBeginning();

    // Any rate above 0 plays (at normal speed: the rate is kept as given, as the player reads
    // it back); 0 or below pauses. A movie that reaches its end falls back to rate 0.
    void setRate(float rate);
    float rate() const;

    void setVolume(float volume);
    float volume() const;

    MovieTime currentTime() const;
    MovieTime duration() const;
    // Clamped to the movie; playback, if running, goes on from there.
    void setCurrentTime(const MovieTime &time);

    QString path() const;

private:
    struct Impl;
    explicit Movie(std::unique_ptr<Impl> impl);

    std::unique_ptr<Impl> d;
};

} // namespace tunelo::audio
