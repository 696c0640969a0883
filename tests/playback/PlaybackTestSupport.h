#pragma once

#include "AudioTestSupport.h"
#include "FixtureHttpServer.h"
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
#include <utility>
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
//   steady.mp3, steady-info.mp3, steady.m4a
//               four seconds of even.mp3, of tagged.mp3 and of tone.m4a
//   steady.aac  four seconds of the tone as AAC in ADTS at 128 kbit/s, without the encoder's
//               first two frames, which are larger than the rest: with frames of one size the
//               streamer starts playing before it has counted enough packets for a bit rate
inline QByteArray song(const QString &name)
{
    using audio::test::toneFile;
    const QStringList aac = {QStringLiteral("-c:a"), QStringLiteral("aac"), QStringLiteral("-b:a"), QStringLiteral("128k")};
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
        path = toneFile(QStringLiteral("playback-tone.m4a"), aac + QStringList{QStringLiteral("-movflags"), QStringLiteral("+faststart")},
                        3.0);
    else if (name == QStringLiteral("steady.mp3"))
        path = toneFile(QStringLiteral("playback-steady.mp3"),
                        mp3 + QStringList{QStringLiteral("-ar"), QStringLiteral("48000"), QStringLiteral("-write_xing"),
                                          QStringLiteral("0"), QStringLiteral("-id3v2_version"), QStringLiteral("0")},
                        4.0);
    else if (name == QStringLiteral("steady-info.mp3"))
        path = toneFile(QStringLiteral("playback-steady-info.mp3"), tagged, 4.0);
    else if (name == QStringLiteral("steady.m4a"))
        path = toneFile(QStringLiteral("playback-steady.m4a"),
                        aac + QStringList{QStringLiteral("-movflags"), QStringLiteral("+faststart")}, 4.0);
    else if (name == QStringLiteral("steady.aac"))
        path = toneFile(QStringLiteral("playback-steady.aac"), aac + QStringList{QStringLiteral("-f"), QStringLiteral("adts")}, 4.0);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString() << " could not be made";
    QByteArray bytes = file.readAll();
    if (name == QStringLiteral("steady.aac")) {
        for (int frame = 0; frame < 2 && bytes.size() > 7; ++frame)
            bytes.remove(0, ((uchar(bytes[3]) & 3) << 11) | (uchar(bytes[4]) << 3) | (uchar(bytes[5]) >> 5));
    }
    return bytes;
}

// Where each packet of a song lies in its file, read from the file's own structure (the headers
// of MPEG-1 layer III or ADTS frames, or an MP4 sample table), so that a test can tell which
// moment of the song a byte offset holds without asking the streamer.
struct PacketLayout {
    std::vector<qint64> starts; // the offset of each packet, then the end of the last one
    double packetSeconds = 0.0;
    QString error;

    std::size_t count() const { return starts.empty() ? 0 : starts.size() - 1; }
    double length() const { return double(count()) * packetSeconds; }
    double timeOf(std::size_t packet) const { return double(packet) * packetSeconds; }
    // The first packet that starts at or after `offset`: where a parser that looks for the next
    // frame goes on.
    std::size_t packetFrom(qint64 offset) const
    {
        return std::size_t(std::lower_bound(starts.begin(), starts.end() - 1, offset) - starts.begin());
    }
};

namespace detail {

inline quint32 be32(const QByteArray &bytes, qint64 at)
{
    const auto *p = reinterpret_cast<const uchar *>(bytes.constData() + at);
    return (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | p[3];
}

inline void layoutOfFrames(const QByteArray &file, PacketLayout &layout)
{
    const auto *p = reinterpret_cast<const uchar *>(file.constData());
    const qint64 size = file.size();
    static const int adtsRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000, 7350};
    static const int mp3Rates[] = {44100, 48000, 32000};
    static const int mp3BitRates[] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
    qint64 at = 0;
    if (size >= 10 && file.startsWith("ID3"))
        at = 10 + ((p[6] & 0x7F) << 21) + ((p[7] & 0x7F) << 14) + ((p[8] & 0x7F) << 7) + (p[9] & 0x7F);
    bool first = true;
    while (at + 7 <= size && p[at] == 0xFF) {
        qint64 frame = 0;
        if ((p[at + 1] & 0xF6) == 0xF0) { // ADTS, one raw block per frame
            frame = ((p[at + 3] & 3) << 11) | (p[at + 4] << 3) | (p[at + 5] >> 5);
            layout.packetSeconds = 1024.0 / adtsRates[std::min((p[at + 2] >> 2) & 0xF, 12)];
        } else if ((p[at + 1] & 0xFE) == 0xFA) { // MPEG-1 layer III
            const int rate = mp3Rates[std::min((p[at + 2] >> 2) & 3, 2)];
            frame = 144 * 1000 * mp3BitRates[std::min(p[at + 2] >> 4, 14)] / rate + ((p[at + 2] >> 1) & 1);
            layout.packetSeconds = 1152.0 / rate;
        }
        if (frame <= 7 || at + frame > size)
            break;
        // A Xing or Info frame in front of the audio is no packet.
        const QByteArray head = file.mid(at + 4, 40);
        if (!std::exchange(first, false) || (!head.contains("Xing") && !head.contains("Info")))
            layout.starts.push_back(at);
        at += frame;
    }
    layout.starts.push_back(at);
    if (at != size)
        layout.error = QStringLiteral("frames end at %1 of %2 bytes").arg(at).arg(size);
}

// The one audio track's sample sizes ('stsz'), first chunk ('stco') and time scale ('mdhd'); its
// samples lie one after another from the first chunk, as ffmpeg writes a single track.
inline void layoutOfMp4(const QByteArray &file, PacketLayout &layout)
{
    qint64 firstChunk = -1;
    quint32 timeScale = 0;
    std::vector<qint64> sizes;
    const std::function<void(qint64, qint64)> walk = [&](qint64 from, qint64 to) {
        while (from + 8 <= to) {
            const qint64 boxSize = be32(file, from);
            const QByteArray type = file.mid(from + 4, 4);
            if (boxSize < 8 || from + boxSize > to)
                return;
            const qint64 body = from + 8;
            if (type == "moov" || type == "trak" || type == "mdia" || type == "minf" || type == "stbl")
                walk(body, from + boxSize);
            else if (type == "mdhd")
                timeScale = be32(file, body + 12);
            else if (type == "stco")
                firstChunk = be32(file, body + 8);
            else if (type == "stsz")
                for (quint32 i = 0, n = be32(file, body + 8); i < n; ++i)
                    sizes.push_back(be32(file, body + 12 + 4 * qint64(i)));
            from += boxSize;
        }
    };
    walk(0, file.size());
    if (firstChunk < 0 || timeScale == 0 || sizes.empty()) {
        layout.error = QStringLiteral("no sample table");
        return;
    }
    layout.packetSeconds = 1024.0 / timeScale;
    qint64 at = firstChunk;
    for (const qint64 size : sizes) {
        layout.starts.push_back(at);
        at += size;
    }
    layout.starts.push_back(at);
}

} // namespace detail

inline PacketLayout packetLayout(const QByteArray &file)
{
    PacketLayout layout;
    if (file.mid(4, 4) == "ftyp")
        detail::layoutOfMp4(file, layout);
    else
        detail::layoutOfFrames(file, layout);
    if (layout.count() == 0 && layout.error.isEmpty())
        layout.error = QStringLiteral("no packets");
    return layout;
}

// Where the "Range" header of a request starts; -1 without one.
inline qint64 rangeStart(const QByteArray &range)
{
    if (!range.startsWith("bytes="))
        return -1;
    return range.mid(6, range.indexOf('-') - 6).toLongLong();
}

// How many packets each answer of a song served in stalls gives before it holds still: enough
// for the streamer to start playing, and not more than it counts before it estimates a bit rate
// of its own, so that the moment a test seeks at is the same however busy the machine is.
constexpr std::size_t kPacketsBeforeStall = 50;

// Serves `body` at `path` in stalls: the whole-file answer holds still after kPacketsBeforeStall
// packets until releaseStalls(), and an answer to a range after as many whole packets from the
// first one that starts in it.
inline void serveInStalls(tunelo::test::FixtureHttpServer &server, const QString &path, const QByteArray &body,
                          const PacketLayout &layout)
{
    server.setHandler(path, [body, layout](const tunelo::test::FixtureHttpRequest &request) {
        using tunelo::test::FixtureHttpResponse;
        const qint64 from = request.hasHeader("Range") ? rangeStart(request.header("Range")) : 0;
        const std::size_t last = std::min(layout.packetFrom(from) + kPacketsBeforeStall, layout.count());
        return FixtureHttpResponse::ok(body).withStallAfter(layout.starts[last] - from);
    });
}

// The songs for a seek made while only the first packets have come: whether the file tells its
// length before the streamer can estimate a bit rate (the frame header's rate with the
// Content-Length, the Info frame, the MP4 sample table); an ADTS stream tells nothing. The MP3
// with an Info frame has frames of two sizes, so that its seeks are estimates that no packet
// table puts right.
struct EarlySeekCase {
    const char *name;
    bool tellsItsLength;
};
inline constexpr EarlySeekCase kEarlySeekCases[] = {
    {"steady.mp3", true}, {"steady-info.mp3", true}, {"steady.m4a", true}, {"steady.aac", false}};

// The case's song served in stalls at a path of its own. The path is empty, with the test marked
// failed, when the song's packets cannot be laid out.
struct EarlySeekSong {
    QString path;
    QByteArray body;
    PacketLayout layout;
};
inline EarlySeekSong serveEarlySeekSong(tunelo::test::FixtureHttpServer &server, const EarlySeekCase &c)
{
    EarlySeekSong served;
    served.body = song(QString::fromUtf8(c.name));
    served.layout = packetLayout(served.body);
    if (!served.layout.error.isEmpty()) {
        ADD_FAILURE() << served.layout.error.toStdString();
        return served;
    }
    served.path = QStringLiteral("/early-") + QString::fromUtf8(c.name);
    serveInStalls(server, served.path, served.body, served.layout);
    return served;
}

// A seek to `target` seconds on a song served in stalls, looked at once the answer from the seek
// position has played out and the streamer buffers: the answer was asked from the target (a
// packet early at most), and the position shown is the end of what was heard, the packets of
// that answer; the streamer's last part-filled buffer and the device's tenth of a second may lag.
inline void expectShownAsHeard(const PacketLayout &layout, qint64 rangeFrom, double target, double shown)
{
    ASSERT_GE(rangeFrom, 0) << "the seek asked for no range";
    const std::size_t first = layout.packetFrom(rangeFrom);
    EXPECT_NEAR(layout.timeOf(first), target, 0.25) << "heard from byte " << rangeFrom;
    const double heard = layout.timeOf(std::min(first + kPacketsBeforeStall, layout.count()));
    EXPECT_NEAR(shown, heard, 0.25) << "heard up to " << heard;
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
