/*
 * Makes audio test files on demand and keeps their bytes and paths for the rest of the process. A
 * request locks one shared store and looks in its cache; on a miss it either runs ffmpeg with a
 * recipe from a table or builds a CAF from another fixture found by the same lookup. A new fixture
 * is written to the temporary folder and cached, while a failure is not, so a later request tries
 * again. The byte helpers need neither the store nor ffmpeg: they put MPEG frames and CAF chunks
 * together in memory.
 */
#include "AudioFixtures.h"

#include <cstring>
#include <QFile>
#include <QMutex>
#include <QMutexLocker>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <map>
#include <memory>
#include <vector>

namespace tunelo::test {

namespace {

struct Recipe {
    const char *name;
    QStringList arguments; // between the sine source and the output path
    const char *container; // ffmpeg's output format
};

QStringList args(std::initializer_list<const char *> list)
{
    QStringList out;
    for (const char *a : list)
        out << QString::fromLatin1(a);
    return out;
}

const std::vector<Recipe> &recipes()
{
    // More than 127 bytes of tag text, so that the tag's size needs its syncsafe form.
    static const QString comment = QStringLiteral("Tunelo fixture ").repeated(12);
    // At 128 kb/s and 48 kHz a layer III frame takes 144 * 128000 / 48000 = 384 bytes with no
    // remainder, so cbr48.mp3 needs no padding. slow.m4a goes without +faststart, which leaves its
    // index behind the audio.
    static const std::vector<Recipe> list = {
        {"cbr.mp3", args({"-ac", "2", "-c:a", "libmp3lame", "-b:a", "128k", "-metadata", "title=Fixture"}) << QStringLiteral("-metadata")
                                                                                                               << QStringLiteral("comment=") + comment, "mp3"},
        {"cbr48.mp3", args({"-ar", "48000", "-c:a", "libmp3lame", "-b:a", "128k", "-write_xing", "0"}), "mp3"},
        {"vbr.mp3", args({"-ac", "2", "-c:a", "libmp3lame", "-q:a", "4"}), "mp3"},
        {"mpeg2.mp3", args({"-ar", "22050", "-c:a", "libmp3lame", "-b:a", "64k"}), "mp3"},
        {"layer2.mp2", args({"-ac", "2", "-c:a", "mp2", "-b:a", "192k"}), "mp2"},
        {"adts.aac", args({"-ac", "2", "-c:a", "aac", "-b:a", "128k"}), "adts"},
        {"pcm16.wav", args({"-ac", "2", "-c:a", "pcm_s16le"}), "wav"},
        {"pcm24.wav", args({"-ac", "2", "-c:a", "pcm_s24le"}), "wav"},
        {"u8.wav", args({"-c:a", "pcm_u8"}), "wav"},
        {"float.wav", args({"-c:a", "pcm_f32le"}), "wav"},
        {"pcm.aiff", args({"-ac", "2", "-c:a", "pcm_s16be"}), "aiff"},
        {"sowt.aifc", args({"-c:a", "pcm_s16le"}), "aiff"},
        {"float.aifc", args({"-c:a", "pcm_f32be"}), "aiff"},
        {"pcm.caf", args({"-ac", "2", "-c:a", "pcm_s16le"}), "caf"},
        {"alac-pakt-last.caf", args({"-ac", "2", "-c:a", "alac"}), "caf"},
        {"aac.m4a", args({"-ac", "2", "-c:a", "aac", "-b:a", "128k", "-movflags", "+faststart"}), "ipod"},
        {"alac.m4a", args({"-ac", "2", "-c:a", "alac", "-movflags", "+faststart"}), "ipod"},
        {"slow.m4a", args({"-c:a", "aac", "-b:a", "96k"}), "ipod"},
    };
    return list;
}

// The mutex guards the other two members. It is not recursive, so audioFixture() and
// audioFixturePath() take it, and the helpers that are passed a Store rely on it being held.
struct Store {
    QMutex mutex;
    std::unique_ptr<QTemporaryDir> dir;
    std::map<QString, QByteArray> bytes;
};

Store &store()
{
    // Built on first use, even if threads race for it, and destroyed at normal process exit, when
    // QTemporaryDir removes the folder.
    static Store s;
    return s;
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

std::optional<QByteArray> runFfmpeg(const Recipe &recipe, const QString &path, QString *error)
{
    const QString program = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    if (program.isEmpty()) {
        if (error)
            *error = QStringLiteral("the ffmpeg program is not installed (apt-get install ffmpeg)");
        return std::nullopt;
    }
    // ffmpeg applies options to the file that follows them, so the order is input options, input,
    // recipe, output path. With -y it overwrites a file left by an earlier try.
    QStringList arguments = args({"-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                  "sine=frequency=440:duration=3:sample_rate=44100"});
    arguments << recipe.arguments << QStringLiteral("-f") << QString::fromLatin1(recipe.container) << path;
    QProcess process;
    process.start(program, arguments);
    // Covers a failed start, more than a minute of work, a crash and an error exit.
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        if (error)
            *error = QStringLiteral("ffmpeg failed making %1: %2")
                         .arg(QString::fromLatin1(recipe.name), QString::fromLocal8Bit(process.readAllStandardError()));
        return std::nullopt;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = QStringLiteral("cannot read %1").arg(path);
        return std::nullopt;
    }
    return file.readAll();
}

// get() and make() call each other, because a derived fixture starts from the bytes of another
// one.
std::optional<QByteArray> make(Store &s, const QString &name, QString *error);

std::optional<QByteArray> get(Store &s, const QString &name, QString *error)
{
    const auto it = s.bytes.find(name);
    if (it != s.bytes.end())
        return it->second;
    auto made = make(s, name, error);
    if (made) {
        // For a recipe this rewrites the file ffmpeg made with the same bytes; for a derived
        // fixture it is what puts the file into the folder.
        writeFile(s.dir->filePath(name), *made);
        s.bytes[name] = *made;
    }
    return made;
}

std::optional<QByteArray> make(Store &s, const QString &name, QString *error)
{
    if (!s.dir) {
        s.dir = std::make_unique<QTemporaryDir>();
        if (!s.dir->isValid()) {
            if (error)
                *error = QStringLiteral("no temporary folder");
            // Dropping the unusable folder lets the next call try again and keeps the rule that a
            // non-null `dir` is a valid one.
            s.dir.reset();
            return std::nullopt;
        }
    }
    // Derived files: CAF layouts that ffmpeg does not write itself.
    if (name == QStringLiteral("alac.caf")) {
        // Going through get() caches the source too, so asking for alac.caf also leaves
        // alac-pakt-last.caf in the store.
        const auto raw = get(s, QStringLiteral("alac-pakt-last.caf"), error);
        return raw ? std::optional<QByteArray>(moveCafChunk(*raw, "pakt", "data")) : std::nullopt;
    }
    if (name == QStringLiteral("aac.caf")) {
        const auto adts = get(s, QStringLiteral("adts.aac"), error);
        return adts ? std::optional<QByteArray>(cafFromAdts(*adts)) : std::nullopt;
    }
    for (const Recipe &recipe : recipes()) {
        if (name == QString::fromLatin1(recipe.name))
            return runFfmpeg(recipe, s.dir->filePath(name), error);
    }
    if (error)
        *error = QStringLiteral("no fixture named %1").arg(name);
    return std::nullopt;
}

void putBe16(QByteArray &out, quint32 v)
{
    out.append(char(v >> 8));
    out.append(char(v));
}

void putBe32(QByteArray &out, quint32 v)
{
    putBe16(out, v >> 16);
    putBe16(out, v & 0xFFFF);
}

void putBe64(QByteArray &out, quint64 v)
{
    putBe32(out, quint32(v >> 32));
    putBe32(out, quint32(v));
}

// A CAF chunk is a four-character type, a 64-bit big-endian size that leaves out this 12-byte
// header, and the body.
void putChunk(QByteArray &out, const char *type, const QByteArray &body, qint64 size)
{
    out.append(type, 4);
    putBe64(out, quint64(size));
    out.append(body);
}

// An MPEG-4 descriptor: tag, then its length in the four-byte form.
QByteArray descriptor(quint8 tag, const QByteArray &body)
{
    QByteArray out;
    out.append(char(tag));
    // Seven bits a byte, with the top bit set on the first three to say that more follow: 300
    // becomes 80 80 82 2C.
    const auto n = quint32(body.size());
    out.append(char(0x80 | ((n >> 21) & 0x7F)));
    out.append(char(0x80 | ((n >> 14) & 0x7F)));
    out.append(char(0x80 | ((n >> 7) & 0x7F)));
    out.append(char(n & 0x7F));
    return out + body;
}

} // namespace

// slow.m4a and alac-pakt-last.caf are left out: in both, what a reader needs to find its way in
// the audio comes behind the audio.
QStringList streamableAudioFixtures()
{
    return {QStringLiteral("cbr.mp3"),   QStringLiteral("cbr48.mp3"),  QStringLiteral("vbr.mp3"),
            QStringLiteral("mpeg2.mp3"), QStringLiteral("layer2.mp2"), QStringLiteral("adts.aac"),
            QStringLiteral("pcm16.wav"), QStringLiteral("pcm24.wav"),  QStringLiteral("u8.wav"),
            QStringLiteral("float.wav"), QStringLiteral("pcm.aiff"),   QStringLiteral("sowt.aifc"),
            QStringLiteral("float.aifc"), QStringLiteral("pcm.caf"),   QStringLiteral("alac.caf"),
            QStringLiteral("aac.caf"),   QStringLiteral("aac.m4a"),    QStringLiteral("alac.m4a")};
}

std::optional<QByteArray> audioFixture(const QString &name, QString *error)
{
    Store &s = store();
    QMutexLocker locker(&s.mutex);
    return get(s, name, error);
}

QString audioFixturePath(const QString &name, QString *error)
{
    // This call locks the same non-recursive mutex, so it has to return before the lock is taken
    // here. Its success also means that `dir` is set.
    if (!audioFixture(name, error))
        return QString();
    Store &s = store();
    QMutexLocker locker(&s.mutex);
    return s.dir->filePath(name);
}

QByteArray bareMpegFrames(qint64 size, char fill)
{
    // The length is given because the header ends in a zero byte. 144 * 128000 / 44100 is 417.96,
    // hence 417 bytes for a frame without padding.
    QByteArray frame("\xFF\xFB\x90\x00", 4);
    frame.append(QByteArray(417 - 4, fill));
    // The extra frame covers a cut inside a frame: for 1000 bytes, 1000 / 417 + 1 = 3 frames make
    // 1251 bytes, which are then cut to 1000.
    QByteArray frames = frame.repeated(qsizetype(size / frame.size() + 1));
    frames.truncate(qsizetype(size));
    return frames;
}

QByteArray cafFromAdts(const QByteArray &adts, const QByteArray &decoderConfig)
{
    const auto *p = reinterpret_cast<const quint8 *>(adts.constData());
    const qsizetype n = adts.size();
    qsizetype at = 0;
    // Past an ID3v2 tag, should the stream start with one.
    if (n >= 10 && adts.startsWith("ID3"))
        at = 10 + ((p[6] << 21) | (p[7] << 14) | (p[8] << 7) | p[9]);
    QByteArray frames;
    QByteArray table;
    quint64 count = 0;
    quint32 profile = 0, rateIndex = 0, channels = 0;
    // The mask checks the twelve sync bits and the two zero layer bits, and leaves the MPEG
    // version and the CRC flag open. The walk ends at the first bytes that do not fit and keeps
    // the frames before them.
    while (at + 7 <= n && p[at] == 0xFF && (p[at + 1] & 0xF6) == 0xF0) {
        const bool crc = (p[at + 1] & 1) == 0;
        // This 13-bit length includes the header, which is two bytes longer when it carries a CRC.
        const qsizetype length = ((p[at + 3] & 3) << 11) | (p[at + 4] << 3) | (p[at + 5] >> 5);
        const qsizetype header = crc ? 9 : 7;
        if (length <= header || at + length > n)
            break;
        if (count == 0) {
            profile = p[at + 2] >> 6;
            rateIndex = (p[at + 2] >> 2) & 0xF;
            channels = ((p[at + 2] & 1) << 2) | (p[at + 3] >> 6);
        }
        frames.append(adts.mid(at + header, length - header));
        // Packet sizes as CAF writes them: seven bits a byte, most significant first.
        quint32 size = quint32(length - header);
        // The lowest seven bits go in first and the higher groups are put before them with the top
        // bit set: 300 becomes 82 2C.
        QByteArray varint;
        varint.prepend(char(size & 0x7F));
        while (size >>= 7)
            varint.prepend(char(0x80 | (size & 0x7F)));
        table.append(varint);
        ++count;
        at += length;
    }
    static const quint32 rates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000, 7350};
    QByteArray config = decoderConfig;
    if (config.isEmpty()) {
        // Five bits of object type, four of rate index, four of channels, three zero bits. Profile
        // 1 at index 4 (44.1 kHz) in stereo gives 12 10.
        config.append(char(((profile + 1) << 3) | (rateIndex >> 1)));
        config.append(char(((rateIndex & 1) << 7) | (channels << 3)));
    }

    QByteArray out("caff\x00\x01\x00\x00", 8);
    QByteArray desc;
    const double rate = rates[rateIndex < 13 ? rateIndex : 4];
    quint64 rateBits = 0;
    // CAF stores the rate as a big-endian double, so its bits are copied into an integer that
    // putBe64() can write.
    std::memcpy(&rateBits, &rate, sizeof rate);
    putBe64(desc, rateBits);
    desc.append("aac ", 4);
    putBe32(desc, profile + 1);
    // Zero bytes per packet means that the packets vary in size, which makes the 'pakt' chunk
    // necessary.
    putBe32(desc, 0);
    putBe32(desc, 1024);
    putBe32(desc, channels);
    putBe32(desc, 0);
    putChunk(out, "desc", desc, desc.size());

    QByteArray decoderInfo;
    decoderInfo.append(char(0x40)); // MPEG-4 audio
    decoderInfo.append(char(0x15)); // audio stream
    decoderInfo.append(QByteArray(3 + 4 + 4, '\0'));
    // Descriptors are nested and state their length up front, so they are built from the inside
    // out.
    decoderInfo.append(descriptor(0x05, config));
    QByteArray es("\x00\x00\x00", 3); // ES id, flags
    es.append(descriptor(0x04, decoderInfo));
    es.append(descriptor(0x06, QByteArray(1, '\x02')));
    const QByteArray kuki = descriptor(0x03, es);
    putChunk(out, "kuki", kuki, kuki.size());

    QByteArray pakt;
    putBe64(pakt, count);
    // Priming and remainder frames are written as zero below, so the total is packets times 1024:
    // 130 packets give 133120.
    putBe64(pakt, count * 1024);
    putBe32(pakt, 0);
    putBe32(pakt, 0);
    pakt.append(table);
    putChunk(out, "pakt", pakt, pakt.size());

    // The chunk's body opens with a four-byte edit count, which the chunk size includes.
    const QByteArray data = QByteArray(4, '\0') + frames;
    putChunk(out, "data", data, data.size());
    return out;
}

QByteArray moveCafChunk(const QByteArray &caf, const char *moved, const char *before)
{
    struct Chunk {
        QByteArray type;
        QByteArray whole;
    };
    std::vector<Chunk> chunks;
    const auto *p = reinterpret_cast<const quint8 *>(caf.constData());
    qsizetype at = 8;
    while (at + 12 <= caf.size()) {
        qint64 size = 0;
        for (int k = 0; k < 8; ++k)
            size = (size << 8) | p[at + 4 + k];
        // CAF allows a size of -1 for a data chunk of unknown length, which then runs to the end
        // of the file.
        const qsizetype end = size < 0 ? caf.size() : qsizetype(at + 12 + size);
        chunks.push_back({caf.mid(at, 4), caf.mid(at, end - at)});
        at = end;
    }
    QByteArray out = caf.left(8);
    QByteArray movedChunk;
    // The moved chunk may lie behind its new place, so it is looked up before the output pass.
    // That pass skips it at its old place: desc, data, pakt becomes desc, pakt, data.
    for (const Chunk &c : chunks) {
        if (c.type == moved)
            movedChunk = c.whole;
    }
    for (const Chunk &c : chunks) {
        if (c.type == before)
            out.append(movedChunk);
        if (c.type != moved)
            out.append(c.whole);
    }
    return out;
}

} // namespace tunelo::test
