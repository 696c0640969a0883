/*
 * Writes a made-up iTunes library to a temporary file once, then reads it in three ways: merged
 * into a Dictionary, parsed into a property-list tree, and merely tokenized. Each way is a
 * function handed to measure(), which calls it with the file's path and expects a pair of an
 * owning pointer and an item count. Around that call measure() samples the resident memory of the
 * whole process from /proc, so it depends on Linux and glibc. The memory figures hold only if
 * nothing else in the process allocates much meanwhile.
 */
#include "Dictionary.h"
#include "ITunesLibrary.h"
#include "XmlPropertyList.h"

#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>
#include <QXmlStreamReader>

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <memory>
#include <random>

using namespace tunelo;

namespace {

constexpr int kTrackCount = 50000;

// An iTunes library file of the size and shape a large collection has: about thirty keys a
// track, one per line as iTunes writes them, a few podcasts and streams among the songs.
QByteArray trackEntry(int id, std::mt19937_64 &random)
{
    // These go into the XML unescaped, so an ampersand has to be written as an entity already.
    static const char *const artists[] = {"Björk", "Sigur Rós", "Boards of Canada", "Radiohead", "坂本龍一",
                                          "Mogwai", "Godspeed You! Black Emperor", "Múm", "The Album Leaf"};
    static const char *const genres[] = {"Electronic", "Post-Rock", "Ambient", "Rock &amp; Roll", "Soundtrack"};
    const QByteArray artist = artists[size_t(id) % std::size(artists)];
    // Twelve ids in a row share an album number but not the artist: 1000 is on "Sigur Rós – Album
    // 83" and 1001 on "Boards of Canada – Album 83". With nine artists, an album name covers at
    // most two tracks.
    const QByteArray album = artist + " – Album " + QByteArray::number(id / 12);
    const QByteArray name = "Track " + QByteArray::number(id) + " of the session";
    const auto number = [&](quint64 below) -> QByteArray { return QByteArray::number(random() % below); };
    const auto date = [&]() -> QByteArray {
        // From the start of 2005 into September 2017, in UTC.
        const QDateTime when = QDateTime::fromSecsSinceEpoch(qint64(1104537600 + random() % 400000000), Qt::UTC);
        return when.toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'")).toLatin1();
    };
    const auto line = [](const char *key, const char *type, const QByteArray &value) -> QByteArray {
        return QByteArray("\t\t\t<key>") + key + "</key><" + type + ">" + value + "</" + type + ">\n";
    };
    // The lower bound makes the number sixteen hex digits long without padding, so the first digit
    // is always 1.
    const QByteArray id16 = QByteArray::number(0x1000000000000000ull + random() % 0x0FFFFFFFFFFFFFFFull, 16).toUpper();

    QByteArray entry;
    entry.reserve(2200);
    entry += "\t\t<key>" + QByteArray::number(id) + "</key>\n\t\t<dict>\n";
    entry += line("Track ID", "integer", QByteArray::number(id));
    entry += line("Name", "string", name);
    entry += line("Artist", "string", artist);
    entry += line("Album Artist", "string", artist);
    entry += line("Composer", "string", artist + " &amp; Friends");
    entry += line("Album", "string", album);
    entry += line("Genre", "string", genres[size_t(id) % std::size(genres)]);
    entry += line("Kind", "string", "MPEG audio file");
    entry += line("Size", "integer", number(12000000));
    entry += line("Total Time", "integer", number(480000));
    entry += line("Disc Number", "integer", "1");
    entry += line("Disc Count", "integer", "1");
    entry += line("Track Number", "integer", QByteArray::number(id % 12 + 1));
    entry += line("Track Count", "integer", "12");
    entry += line("Year", "integer", QByteArray::number(1970 + id % 50));
    entry += line("Date Modified", "date", date());
    entry += line("Date Added", "date", date());
    entry += line("Bit Rate", "integer", "256");
    entry += line("Sample Rate", "integer", "44100");
    // Tracks whose id divides by three, such as 1002, have none of the play keys, so readers also
    // meet records with keys absent.
    if (id % 3 != 0) {
        entry += line("Play Count", "integer", number(200));
        // Above the range of a signed 32-bit integer. It is drawn separately from Play Date UTC,
        // so the two do not name the same moment.
        entry += line("Play Date", "integer", QByteArray::number(3300000000ull + random() % 400000000));
        entry += line("Play Date UTC", "date", date());
    }
    entry += line("Skip Count", "integer", number(5));
    // The remainder is taken first, giving 0, 20, 40, 60, 80 or 100.
    entry += line("Rating", "integer", QByteArray::number(random() % 6 * 20));
    entry += line("Normalization", "integer", number(4000));
    entry += line("Artwork Count", "integer", "1");
    entry += line("Sort Album", "string", album);
    entry += line("Sort Artist", "string", artist);
    entry += line("Sort Name", "string", name);
    if (id % 4 == 0)
        entry += line("Comments", "string", "Recorded live at the " + QByteArray::number(id % 90) + "th session");
    entry += line("Persistent ID", "string", id16);
    if (id % 97 == 0)
        entry += "\t\t\t<key>Podcast</key><true/>\n";
    // Such a track, 1010 being the first, has neither a Location nor the folder counts.
    if (id % 101 == 0) {
        entry += line("Track Type", "string", "URL");
    } else {
        entry += line("Track Type", "string", "File");
        // The slash is exempt from the encoding so that the path keeps its folders; a space
        // becomes %20 and accented or Japanese letters become their UTF-8 bytes.
        entry += line("Location", "string",
                      "file://localhost/Users/listener/Music/iTunes/iTunes%20Music/" +
                          QUrl::toPercentEncoding(QString::fromUtf8(artist + "/" + album + "/" + name + ".mp3"), "/"));
        entry += line("File Folder Count", "integer", "4");
        entry += line("Library Folder Count", "integer", "1");
    }
    entry += "\t\t</dict>\n";
    return entry;
}

// The file lives as long as the folder object, which deletes it on destruction. A size of 0 means
// that the file could not be opened for writing, and measure() checks for that.
struct Fixture {
    QTemporaryDir dir;
    QString path;
    qint64 size = 0;
};

// Written once: making the file costs more than a measurement, and its bytes must not sit in
// this process's memory while memory is measured.
const Fixture &fixture()
{
    static const std::unique_ptr<Fixture> made = [] {
        auto f = std::make_unique<Fixture>();
        f->path = f->dir.filePath(QStringLiteral("iTunes Music Library.xml"));
        QFile file(f->path);
        if (!file.open(QIODevice::WriteOnly))
            return f;
        // A fixed seed, so every run measures the same bytes.
        std::mt19937_64 random(kTrackCount);
        file.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                   "<!DOCTYPE plist PUBLIC \"-//Apple Computer//DTD PLIST 1.0//EN\" "
                   "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                   "<plist version=\"1.0\">\n<dict>\n"
                   "\t<key>Major Version</key><integer>1</integer>\n"
                   "\t<key>Minor Version</key><integer>1</integer>\n"
                   "\t<key>Application Version</key><string>8.2.1</string>\n"
                   "\t<key>Music Folder</key><string>file://localhost/Users/listener/Music/iTunes/iTunes%20Music/</string>\n"
                   "\t<key>Tracks</key>\n\t<dict>\n");
        QByteArray chunk;
        for (int id = 1000; id < 1000 + kTrackCount; ++id) {
            chunk += trackEntry(id, random);
            // Written out about every mebibyte, so the whole text is never held at once.
            if (chunk.size() > (1 << 20)) {
                file.write(chunk);
                chunk.clear();
            }
        }
        chunk += "\t</dict>\n\t<key>Playlists</key>\n\t<array>\n\t</array>\n</dict>\n</plist>\n";
        file.write(chunk);
        f->size = file.size();
        return f;
    }();
    return *made;
}

// Picks one number out of lines such as "VmRSS:   1234 kB": what follows the name is trimmed and
// its first word, 1234, is converted. Gives 0 when the file cannot be opened or the field is
// absent.
qint64 statusKilobytes(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    // The colon keeps a name from matching a longer one that begins with it.
    const QByteArray prefix = QByteArray(field) + ':';
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').value(0).toLongLong();
    }
    return 0;
}

// Starts a memory measurement: gives freed heap back to the system and resets the peak to the
// current resident size. Returns that size in kilobytes.
qint64 startMemoryMeasurement()
{
    ::malloc_trim(0);
    // Writing 5 is the kernel's request to reset VmHWM. If the file cannot be opened, the peak
    // stays that of the process so far and may belong to an earlier step.
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
    return statusKilobytes("VmRSS");
}

// Measures `run` and reports how far above the resident size before it the peak went.
template<typename Run>
void measure(benchmark::State &state, Run run)
{
    // Fetched before the loop, so making the file is neither timed nor counted.
    const Fixture &f = fixture();
    if (f.size <= 0) {
        state.SkipWithError("the iTunes library file could not be written");
        return;
    }
    qint64 peakAbove = 0;
    qint64 peakAboveResult = 0;
    qint64 resultSize = 0;
    qint64 peak = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Must follow the release of the previous result, or that memory would be part of the
        // starting size.
        const qint64 before = startMemoryMeasurement();
        state.ResumeTiming();
        // Held until the second resident size has been read; freeing it earlier would make the
        // result look as if it cost nothing.
        auto result = run(f.path);
        state.PauseTiming();
        // Read before anything else, so that later allocations cannot raise the peak.
        const qint64 hwm = statusKilobytes("VmHWM");
        // What stays is the result (the library, or the tree); the peak above it is what the
        // reading cost on the way.
        ::malloc_trim(0);
        const qint64 after = statusKilobytes("VmRSS");
        // With 100 MB before, a peak of 400 and 250 after, the peak is 300 above the start, the
        // result takes 150 and the reading cost 150 on top of it. The largest value of all
        // iterations is kept, and since the maxima begin at 0, a negative difference shows as 0.
        peakAbove = std::max(peakAbove, hwm - before);
        peakAboveResult = std::max(peakAboveResult, hwm - after);
        resultSize = std::max(resultSize, after - before);
        peak = std::max(peak, hwm);
        state.counters["items"] = double(result.second);
        // Freed while the clock is stopped, so destruction is not part of the time.
        result.first.reset();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * f.size);
    // Bytes are divided by 1048576, while the sizes below come in kilobytes and need only 1024.
    state.counters["file_MB"] = double(f.size) / (1 << 20);
    state.counters["peak_above_start_MB"] = double(peakAbove) / 1024;
    state.counters["result_MB"] = double(resultSize) / 1024;
    state.counters["peak_above_result_MB"] = double(peakAboveResult) / 1024;
    state.counters["VmHWM_MB"] = double(peak) / 1024;
}

void BM_MergeITunesLibrary(benchmark::State &state)
{
    measure(state, [](const QString &path) {
        auto library = std::make_unique<Dictionary>();
        mergeITunesLibrary(*library, path);
        // Taken before the pair is made, because the pointer is null once moved from.
        const qsizetype count = library->size();
        return std::pair{std::move(library), count};
    });
}

// The property-list reader alone on the same bytes (read into memory first), the tree kept
// until the peak is taken: what the merge costs beyond it is the making of the records.
void BM_ReadPropertyListOnly(benchmark::State &state)
{
    measure(state, [](const QString &path) {
        QFile file(path);
        // The optional sits in a unique_ptr because measure() releases the result through reset().
        auto tree = std::make_unique<std::optional<Value>>();
        if (file.open(QIODevice::ReadOnly)) {
            // Local to this block, so the bytes add to the peak but are let go before the result's
            // size is taken.
            const QByteArray bytes = file.readAll();
            *tree = XmlPropertyList::read(bytes);
        }
        // A failed read, a root that is not a dictionary or a missing Tracks entry counts as 0
        // items.
        const qsizetype count = *tree && (*tree)->toDictionary() && (*tree)->toDictionary()->dictionary(QStringLiteral("Tracks"))
                                    ? (*tree)->toDictionary()->dictionary(QStringLiteral("Tracks"))->size()
                                    : 0;
        return std::pair{std::move(tree), count};
    });
}

// The floor: Qt's streaming tokenizer reading the file, building nothing.
void BM_TokenizeFloor(benchmark::State &state)
{
    measure(state, [](const QString &path) {
        QFile file(path);
        qsizetype tokens = 0;
        if (file.open(QIODevice::ReadOnly)) {
            QXmlStreamReader reader(&file);
            // atEnd() also turns true on a parse error, so a malformed file ends the loop early
            // with fewer tokens.
            while (!reader.atEnd()) {
                reader.readNext();
                ++tokens;
            }
        }
        // There is nothing to keep, but measure() needs a pointer to reset; a null one does no
        // harm. The item count here is tokens, not tracks.
        return std::pair{std::unique_ptr<int>(), tokens};
    });
}

} // namespace

// Exactly three passes, each with its own memory reading, reported by wall-clock time and not by
// the main thread's CPU time.
BENCHMARK(BM_MergeITunesLibrary)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ReadPropertyListOnly)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_TokenizeFloor)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

BENCHMARK_MAIN();
