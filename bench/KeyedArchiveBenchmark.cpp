/*
 * Times the writing and reading of one keyed archive beside the layers beneath it. A single
 * fixture holds the playlist and the archive KeyedArchive made from it, and the reading benchmarks
 * all take those same bytes: back to objects, to a Value tree, and to libplist's nodes. Each rate
 * is computed from that archive's size, so the figures can be set side by side, and the gap
 * between neighbouring layers is the cost of the upper one.
 */
#include "Array.h"
#include "BinaryPropertyList.h"
#include "Dictionary.h"
#include "KeyedArchive.h"
#include "RecordKeys.h"

#include <plist/plist.h>

#include <benchmark/benchmark.h>

#include <random>

using namespace tunelo;

namespace {

// A shared playlist as the sharing service carries it: the largest one allowed, 50 songs of
// web records (the keys a discovery search fills in, less those removed before sharing).
DictionaryPtr makeSharedPlaylist()
{
    static const QString artists[] = {QStringLiteral("Björk"), QStringLiteral("Sigur Rós"),
                                      QStringLiteral("Boards of Canada"), QStringLiteral("坂本龍一"),
                                      QStringLiteral("Mogwai"), QStringLiteral("Múm")};
    // A fixed seed, and braced lists are evaluated from left to right, so the draws below fall to
    // the same fields in every run.
    std::mt19937_64 random(50);
    const QDateTime epoch = QDateTime::fromSecsSinceEpoch(1230768000, Qt::UTC); // 2009-01-01
    auto tracks = Array::create();
    for (int i = 0; i < 50; ++i) {
        // Sixteen hex digits, zero-padded and in capitals: a draw of 0xABC would become
        // 0000000000000ABC.
        const QString id = QStringLiteral("%1").arg(random(), 16, 16, QLatin1Char('0')).toUpper();
        const QString &artist = artists[i % std::size(artists)];
        tracks->append(Dictionary::create({
            {key::ID, id},
            {key::Name, QStringLiteral("Track %1 of the session").arg(i)},
            {key::Artist, artist},
            {key::Album, QStringLiteral("%1 – Album %2").arg(artist).arg(i / 12)},
            {key::Genre, QStringLiteral("Post-Rock")},
            {key::Year, 1990 + i % 30},
            {key::Duration, qint64(180 + random() % 240)},
            {key::Hotness, qint64(random() % 100)},
            {key::Familiarity, qint64(random() % 100)},
            {key::Location, QStringLiteral("http://media.example.com/audio/%1.mp3").arg(id)},
            {key::Info, QStringLiteral("http://www.example.com/track?id=%1&ref=share").arg(id)},
            {key::FoundDate, epoch.addSecs(qint64(random() % 31536000))},
        }));
    }
    // The tracks go in as a nested array of dictionaries, so the archive has objects inside
    // objects to refer to.
    return Dictionary::create({
        {QStringLiteral("Username"), QStringLiteral("vizziroz")},
        {QStringLiteral("Name"), QStringLiteral("Summer mix")},
        {QStringLiteral("Description"), QStringLiteral("Fifty songs for long evenings")},
        {QStringLiteral("Tags"), QStringLiteral("ambient,post-rock,icelandic")},
        {QStringLiteral("ID"), 345},
        {QStringLiteral("Tracks"), tracks},
    });
}

// Members are initialised in the order they are declared, and the archive is made from the
// playlist, so the playlist must stay first.
struct Fixture {
    DictionaryPtr playlist = makeSharedPlaylist();
    QByteArray archive = KeyedArchive::archivedDataWithRootObject(Value(playlist));
};

const Fixture &fixture()
{
    // Built on first use. The benchmarks call fixture() ahead of their loops, which keeps this
    // work out of the timing.
    static const Fixture instance;
    return instance;
}

void BM_ArchivePlaylist(benchmark::State &state)
{
    const Fixture &f = fixture();
    // Wrapped once outside the loop, so only the archiving is timed.
    const Value root(f.playlist);
    for (auto _ : state) {
        QByteArray written = KeyedArchive::archivedDataWithRootObject(root);
        benchmark::DoNotOptimize(written.data());
    }
    state.SetBytesProcessed(state.iterations() * f.archive.size());
    state.counters["bytes"] = double(f.archive.size());
}

void BM_UnarchivePlaylist(benchmark::State &state)
{
    const Fixture &f = fixture();
    for (auto _ : state) {
        std::optional<Value> read = KeyedArchive::unarchiveObjectWithData(f.archive);
        if (!read) {
            // SkipWithError marks the run as failed but does not leave the loop; the break does.
            state.SkipWithError("the archive did not read back");
            break;
        }
        benchmark::DoNotOptimize(read);
    }
    state.SetBytesProcessed(state.iterations() * f.archive.size());
}

// The layer below: the same bytes to a Value tree, UIDs still unresolved.
void BM_ReadBinaryPropertyList(benchmark::State &state)
{
    const Fixture &f = fixture();
    for (auto _ : state) {
        // The tree is destroyed at the end of each pass, so freeing it is timed here as in the
        // unarchiving above.
        std::optional<Value> read = BinaryPropertyList::read(f.archive);
        benchmark::DoNotOptimize(read);
    }
    state.SetBytesProcessed(state.iterations() * f.archive.size());
}

// The floors: libplist alone reading the same bytes into its own nodes, and writing those
// nodes back out.
void BM_LibplistReadFloor(benchmark::State &state)
{
    const Fixture &f = fixture();
    for (auto _ : state) {
        plist_t root = nullptr;
        plist_from_bin(f.archive.constData(), uint32_t(f.archive.size()), &root);
        benchmark::DoNotOptimize(root);
        // The nodes belong to the caller. Freeing them inside the loop keeps memory flat and puts
        // the release into the time, as in the other readers.
        plist_free(root);
    }
    state.SetBytesProcessed(state.iterations() * f.archive.size());
}

void BM_LibplistWriteFloor(benchmark::State &state)
{
    const Fixture &f = fixture();
    plist_t root = nullptr;
    // Parsed once before the loop, which then only writes; the same nodes serve every pass.
    plist_from_bin(f.archive.constData(), uint32_t(f.archive.size()), &root);
    for (auto _ : state) {
        char *bytes = nullptr;
        uint32_t length = 0;
        plist_to_bin(root, &bytes, &length);
        benchmark::DoNotOptimize(bytes);
        // libplist allocates a new buffer on each call, and it must be released with the library's
        // own function.
        plist_to_bin_free(bytes);
    }
    plist_free(root);
    // Uses the fixture's size and not the length libplist wrote, to share a denominator with
    // BM_ArchivePlaylist.
    state.SetBytesProcessed(state.iterations() * f.archive.size());
}

} // namespace

BENCHMARK(BM_ArchivePlaylist)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_UnarchivePlaylist)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadBinaryPropertyList)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LibplistReadFloor)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LibplistWriteFloor)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
