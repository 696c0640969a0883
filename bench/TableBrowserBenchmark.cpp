// The rebuilds of the artist and album browser and of the tracks table's rows, which run at
// every source switch, browser click and favourite toggle, beside what the same pass over the
// records costs at the least: reading every artist into a set, and the numbered copies of every
// record that the rows are.

#include "BackgroundRelease.h"
#include "PWDataManager.h"
#include "RecordKeys.h"
#include "RecordLists.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>

using namespace tunelo;

namespace {

// N songs of fifteen keys, about one artist for ten songs and two albums per artist. The records
// are made in the order of their IDs, as the library file lists them and its reader makes them.
DictionaryPtr makeLibrary(int count)
{
    static const QString genres[] = {QStringLiteral("Electronic"), QStringLiteral("Post-Rock"),
                                     QStringLiteral("Ambient"), QStringLiteral("Rock & Roll")};
    std::mt19937_64 random{std::uint64_t(count)};
    const QDateTime epoch = QDateTime::fromSecsSinceEpoch(1230768000, Qt::UTC);
    QStringList ids;
    ids.reserve(count);
    for (int i = 0; i < count; ++i)
        ids.append(QStringLiteral("%1").arg(random(), 16, 16, QLatin1Char('0')).toUpper());
    std::sort(ids.begin(), ids.end());
    Dictionary::Storage tracks;
    tracks.reserve(size_t(count));
    for (int i = 0; i < count; ++i) {
        const QString &id = ids.at(i);
        const int artist = int(random() % std::uint64_t(std::max(1, count / 10)));
        // Every fourth artist carries the article, so the name order has work to do.
        const QString artistName = (artist % 4 == 0 ? QStringLiteral("The Artist %1") : QStringLiteral("Artist %1"))
                                       .arg(artist);
        auto track = Dictionary::create({
            {key::ID, id},
            {key::Name, QStringLiteral("Track %1 of the session").arg(i)},
            {key::Artist, artistName},
            {key::Album, QStringLiteral("%1 – Album %2").arg(artistName).arg(i % 2)},
            {key::Genre, genres[i % std::size(genres)]},
            {key::Year, 1990 + i % 30},
            {key::Position, i % 12 + 1},
            {key::Duration, qint64(120 + random() % 300)},
            {key::Location, QStringLiteral("http://media.example.com/audio/%1.mp3").arg(id)},
            {key::Info, QStringLiteral("http://www.example.com/track?id=%1").arg(id)},
            {key::Hotness, qint64(random() % 100)},
            {key::Familiarity, qint64(random() % 100)},
            {key::FoundDate, epoch.addSecs(qint64(random() % 31536000))},
            {key::PlayCount, qint64(random() % 50)},
            {key::PlayDate, epoch.addSecs(qint64(random() % 31536000))},
        });
        tracks.emplace_back(id, track);
    }
    auto library = Dictionary::create();
    library->insertMany(std::move(tracks));
    return library;
}

DictionaryPtr libraryOf(int count)
{
    static std::map<int, DictionaryPtr> made;
    DictionaryPtr &library = made[count];
    if (!library)
        library = makeLibrary(count);
    return library;
}

std::unique_ptr<PWDataManager> &theManager()
{
    static std::unique_ptr<PWDataManager> manager;
    return manager;
}

// One manager for the run, shown the Library of the size asked for; the view is never loaded.
PWDataManager &managerShowing(int count)
{
    std::unique_ptr<PWDataManager> &manager = theManager();
    static int shown = -1;
    if (!manager)
        manager = std::make_unique<PWDataManager>(QStringLiteral("TableView"), [] {});
    if (shown != count) {
        manager->setLibrary(libraryOf(count));
        manager->setSource(PWSourceLibrary);
        shown = count;
    }
    return *manager;
}

// The rows a rebuild replaces are freed on a worker thread. A listener's rebuilds are far apart;
// back to back, the next one would race the freeing of the last for the allocator, which no
// listener ever sees. Let the worker finish, off the clock.
void settleReleases(benchmark::State &state)
{
    state.PauseTiming();
    waitForBackgroundReleases();
    state.ResumeTiming();
}

void BM_UpdateArtistsBrowser(benchmark::State &state)
{
    PWDataManager &manager = managerShowing(int(state.range(0)));
    for (auto _ : state) {
        manager.updateArtistsBrowser();
        settleReleases(state);
    }
    state.counters["artists"] = double(manager.allArtists().size() - 1);
}

void BM_UpdateTracksBrowser(benchmark::State &state)
{
    PWDataManager &manager = managerShowing(int(state.range(0)));
    for (auto _ : state) {
        manager.updateTracksBrowser();
        settleReleases(state);
    }
    state.counters["rows"] = double(manager.items()->size());
}

void BM_FloorCollectArtists(benchmark::State &state)
{
    const DictionaryPtr library = libraryOf(int(state.range(0)));
    for (auto _ : state) {
        QSet<QString> artists;
        for (const auto &entry : *library)
            if (const Value *artist = entry.second.toDictionary()->find(key::Artist))
                artists.insert(artist->toString());
        benchmark::DoNotOptimize(artists.size());
    }
}

void BM_FloorIndexedArray(benchmark::State &state)
{
    const DictionaryPtr library = libraryOf(int(state.range(0)));
    Array records;
    records.reserve(library->size());
    for (const auto &entry : *library)
        records.append(entry.second);
    for (auto _ : state) {
        ArrayPtr rows = indexedArray(records);
        benchmark::DoNotOptimize(rows->size());
    }
}

} // namespace

BENCHMARK(BM_UpdateArtistsBrowser)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UpdateTracksBrowser)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FloorCollectArtists)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FloorIndexedArray)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    // The manager reads and writes the library file under the home folder: give it one of its own.
    QTemporaryDir home;
    ::setenv("HOME", QFile::encodeName(home.path()).constData(), 1);
    ::setenv("XDG_CONFIG_HOME", QFile::encodeName(home.path() + QStringLiteral("/config")).constData(), 1);
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    theManager().reset(); // while the application object and the home folder still exist
    return 0;
}
