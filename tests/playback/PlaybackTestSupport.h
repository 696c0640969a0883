#pragma once

#include "AudioTestSupport.h"
#include "WebStreamer.h"
#include "WebStreamerDelegate.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>

#include <functional>
#include <mutex>
#include <vector>

namespace tunelo::playback::test {

// Songs made by the ffmpeg tool (started with posix_spawn: a forked Qt process would blind
// ThreadSanitizer), a 440 Hz tone each:
//   tagged.mp3  128 kbit/s at 44.1 kHz with an ID3v2 tag and an Info frame (data offset > 0)
//   even.mp3    128 kbit/s at 48 kHz, no Info frame: every frame 384 bytes, so seeks are exact
//   pcm16.wav   16-bit mono linear PCM
//   pcm16.aiff  16-bit stereo, big-endian, in AIFF
//   tone.m4a    AAC at 128 kbit/s in MP4 with its 'moov' first
//   long.mp3    ten seconds of tagged.mp3
//   quiet.aac   AAC in ADTS at 128 kbit/s, stereo: a second of silence (frames of a few bytes),
//               then two of a loud tone with noise (frames of hundreds)
inline QByteArray song(const QString &name)
{
    using audio::test::toneFile;
    if (name == QStringLiteral("quiet.aac")) {
        static const QString path = [] {
            static QTemporaryDir folder;
            const QString file = folder.filePath(QStringLiteral("quiet.aac"));
            QByteArray errors;
            EXPECT_TRUE(audio::test::runTool(
                {QStringLiteral("ffmpeg"), QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                 QStringLiteral("-y"), QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                 QStringLiteral("aevalsrc=if(lt(t\\,1)\\,0\\,0.7*sin(440*2*PI*t)+0.3*(random(0)-0.5)):s=44100:d=3"),
                 QStringLiteral("-ac"), QStringLiteral("2"), QStringLiteral("-c:a"), QStringLiteral("aac"), QStringLiteral("-b:a"),
                 QStringLiteral("128k"), file},
                nullptr, &errors))
                << errors.toStdString();
            return file;
        }();
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << "quiet.aac could not be made";
        return file.readAll();
    }
    const QStringList mp3 = {QStringLiteral("-c:a"), QStringLiteral("libmp3lame"), QStringLiteral("-b:a"), QStringLiteral("128k")};
    const QStringList tagged = mp3 + QStringList{QStringLiteral("-metadata"), QStringLiteral("title=A tone for the streamer tests"),
                                                 QStringLiteral("-ar"), QStringLiteral("44100")};
    QString path;
    if (name == QStringLiteral("tagged.mp3"))
        path = toneFile(QStringLiteral("playback-tagged.mp3"), tagged, 3.0);
    else if (name == QStringLiteral("long.mp3"))
        path = toneFile(QStringLiteral("playback-long.mp3"), tagged, 10.0);
    else if (name == QStringLiteral("even.mp3"))
        path = toneFile(QStringLiteral("playback-even.mp3"),
                        mp3 + QStringList{QStringLiteral("-ar"), QStringLiteral("48000"), QStringLiteral("-write_xing"),
                                          QStringLiteral("0"), QStringLiteral("-id3v2_version"), QStringLiteral("0")},
                        3.0);
    else if (name == QStringLiteral("pcm16.wav"))
        path = toneFile(QStringLiteral("playback-pcm16.wav"), {QStringLiteral("-c:a"), QStringLiteral("pcm_s16le")}, 3.0);
    else if (name == QStringLiteral("pcm16.aiff"))
        path = toneFile(QStringLiteral("playback-pcm16.aiff"),
                        {QStringLiteral("-c:a"), QStringLiteral("pcm_s16be"), QStringLiteral("-ac"), QStringLiteral("2")}, 3.0);
    else if (name == QStringLiteral("tone.m4a"))
        path = toneFile(QStringLiteral("playback-tone.m4a"),
                        {QStringLiteral("-c:a"), QStringLiteral("aac"), QStringLiteral("-b:a"), QStringLiteral("128k"),
                         QStringLiteral("-movflags"), QStringLiteral("+faststart")},
                        3.0);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString() << " could not be made";
    return file.readAll();
}

// Pumps the main thread's events (where notices and delegate calls arrive) until `done`.
inline bool processEventsUntil(const std::function<bool()> &done, int timeoutMs = 20000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

inline void processEventsFor(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// The library's side, counted.
class RecordingDelegate : public WebStreamerDelegate {
public:
    void fileNotFound(const RecordPtr &track) override
    {
        EXPECT_TRUE(QCoreApplication::instance()->thread() == QThread::currentThread());
        notFound.push_back(track);
    }
    void exportedFile(const RecordPtr &track) override
    {
        EXPECT_TRUE(QCoreApplication::instance()->thread() == QThread::currentThread());
        exported.push_back(track);
    }
    std::vector<RecordPtr> notFound;
    std::vector<RecordPtr> exported;
};

// Every state a streamer passes through, in order, taken as it changes.
class StateLog {
public:
    void attach(WebStreamer &streamer)
    {
        streamer.setStateTrace([this](WebStreamerState state) {
            std::lock_guard lock(m_mutex);
            m_states.push_back(state);
        });
    }
    void clear()
    {
        std::lock_guard lock(m_mutex);
        m_states.clear();
    }
    std::vector<WebStreamerState> states() const
    {
        std::lock_guard lock(m_mutex);
        return m_states;
    }
    bool contains(WebStreamerState state) const
    {
        std::lock_guard lock(m_mutex);
        return std::find(m_states.begin(), m_states.end(), state) != m_states.end();
    }
    // Whether `wanted` appears in order, with anything in between.
    bool hasSubsequence(const std::vector<WebStreamerState> &wanted, std::size_t from = 0) const
    {
        std::lock_guard lock(m_mutex);
        std::size_t next = 0;
        for (std::size_t i = from; i < m_states.size() && next < wanted.size(); ++i)
            if (m_states[i] == wanted[next])
                ++next;
        return next == wanted.size();
    }
    std::size_t size() const
    {
        std::lock_guard lock(m_mutex);
        return m_states.size();
    }
    // Whether the latest state taken is Idle after at least one other. The streamer stores a
    // state before it reports it here, so its own state may read Idle while the report is
    // still on its way.
    bool endedIdle() const
    {
        std::lock_guard lock(m_mutex);
        return m_states.size() > 1 && m_states.back() == WebStreamerState::Idle;
    }
    QString describe() const
    {
        std::lock_guard lock(m_mutex);
        QStringList names;
        for (WebStreamerState state : m_states)
            names.append(QString::number(int(state)));
        return names.join(QStringLiteral(" "));
    }

private:
    mutable std::mutex m_mutex;
    std::vector<WebStreamerState> m_states;
};

} // namespace tunelo::playback::test
