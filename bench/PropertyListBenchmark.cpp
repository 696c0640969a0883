/*
 * Times XmlPropertyList::write and read on synthetic song libraries of three sizes, beside a bare
 * QXmlStreamReader pass over the same bytes. makeLibrary builds the tree, and fixture() keeps it
 * with its serialized form, so the write run starts from the tree and the other two from the
 * document. Each benchmark fetches its fixture before its timed loop and reports throughput
 * against that document's size.
 */
#include "Array.h"
#include "Dictionary.h"
#include "RecordKeys.h"
#include "XmlPropertyList.h"

#include <QXmlStreamReader>

#include <benchmark/benchmark.h>

#include <map>
#include <random>

using namespace tunelo;

namespace {

// A library file as the application saves it: the root dictionary, N song records under
// 16-hex-digit IDs, no playlists or searches (those are small beside the songs).
DictionaryPtr makeLibrary(int count)
{
    // Non-ASCII names here, and the ampersands in a genre and in the Info links, make the document
    // carry multi-byte text and characters that XML must escape.
    static const QString artists[] = {
        QStringLiteral("Björk"), QStringLiteral("Sigur Rós"), QStringLiteral("Boards of Canada"),
        QStringLiteral("Radiohead"), QStringLiteral("坂本龍一"), QStringLiteral("Mogwai"),
        QStringLiteral("Godspeed You! Black Emperor"), QStringLiteral("Múm"),
    };
    static const QString genres[] = {QStringLiteral("Electronic"), QStringLiteral("Post-Rock"),
                                     QStringLiteral("Ambient"), QStringLiteral("Rock & Roll")};
    // Seeding with the count makes every run of one size produce the same records. Adding,
    // removing or reordering a random() call shifts all later values and so changes the document
    // being measured.
    std::mt19937_64 random(count);
    // Offsets stay below 31536000 seconds, which is 365 days, so both dates fall within 2009. They
    // are drawn separately, so PlayDate may come before FoundDate.
    const QDateTime epoch = QDateTime::fromSecsSinceEpoch(1230768000, Qt::UTC); // 2009-01-01
    Dictionary::Storage tracks;
    tracks.reserve(size_t(count));
    for (int i = 0; i < count; ++i) {
        // Zero padding keeps the width fixed: a draw of 0x2af becomes 00000000000002AF.
        const QString id = QStringLiteral("%1").arg(random(), 16, 16, QLatin1Char('0')).toUpper();
        const QString &artist = artists[i % std::size(artists)];
        // For i = 13 the artist is index 5, the album number 1, the position 2 and the year 2003.
        auto track = Dictionary::create({
            {key::ID, id},
            {key::Name, QStringLiteral("Track %1 of the session").arg(i)},
            {key::Artist, artist},
            {key::Album, QStringLiteral("%1 – Album %2").arg(artist).arg(i / 12)},
            {key::Genre, genres[i % std::size(genres)]},
            {key::Year, 1990 + i % 30},
            {key::Position, i % 12 + 1},
            {key::Duration, qint64(180000 + random() % 240000)},
            {key::Hotness, qint64(random() % 100)},
            {key::Familiarity, qint64(random() % 100)},
            {key::PlayCount, qint64(random() % 50)},
            {key::Location, QStringLiteral("http://media.example.com/audio/%1.mp3").arg(id)},
            {key::Info, QStringLiteral("http://www.example.com/track?id=%1&ref=library").arg(id)},
            {key::FoundDate, epoch.addSecs(qint64(random() % 31536000))},
            {key::PlayDate, epoch.addSecs(qint64(random() % 31536000))},
            {key::Favorite, i % 7 == 0},
            {key::Downloaded, i % 3 == 0},
        });
        tracks.emplace_back(id, track);
    }
    auto library = Dictionary::create();
    library->insertMany(std::move(tracks));
    return Dictionary::create({
        {key::ApplicationVersion, QStringLiteral("1.0")},
        {key::Library, library},
        {key::Playlists, Array::create()},
        {key::RecentSearches, Array::create()},
    });
}

struct Fixture {
    DictionaryPtr library;
    QByteArray document;
};

// Built once per size: making 100 000 records takes longer than the measurement.
const Fixture &fixture(int count)
{
    // References handed out stay valid as other sizes are added, because std::map does not move
    // its nodes. Nothing locks the map, so call this from one thread.
    static std::map<int, Fixture> fixtures;
    auto found = fixtures.find(count);
    if (found == fixtures.end()) {
        DictionaryPtr library = makeLibrary(count);
        // Must come before the emplace below, which moves the library away.
        QByteArray document = XmlPropertyList::write(Value(library));
        found = fixtures.emplace(count, Fixture{std::move(library), std::move(document)}).first;
    }
    return found->second;
}

void BM_WritePropertyList(benchmark::State &state)
{
    const Fixture &f = fixture(int(state.range(0)));
    const Value root(f.library);
    for (auto _ : state) {
        QByteArray written = XmlPropertyList::write(root);
        benchmark::DoNotOptimize(written.data());
    }
    state.SetBytesProcessed(state.iterations() * f.document.size());
}

void BM_ReadPropertyList(benchmark::State &state)
{
    const Fixture &f = fixture(int(state.range(0)));
    for (auto _ : state) {
        std::optional<Value> read = XmlPropertyList::read(f.document);
        // SkipWithError does not leave the loop by itself, hence the break.
        if (!read) {
            state.SkipWithError("the document did not read back");
            break;
        }
        benchmark::DoNotOptimize(read);
        // Freeing the tree is the caller's cost, not the reader's; keep it out of the figure.
        state.PauseTiming();
        // Left to the end of the scope, the tree would be freed after ResumeTiming and be counted.
        read.reset();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * f.document.size());
}

// The floor: Qt's own streaming tokenizer over the same bytes, building nothing.
void BM_TokenizeFloor(benchmark::State &state)
{
    const Fixture &f = fixture(int(state.range(0)));
    for (auto _ : state) {
        QXmlStreamReader reader(f.document);
        // Summing the sizes gives the loop a result that depends on every name and text, which
        // DoNotOptimize then keeps alive.
        qsizetype touched = 0;
        while (!reader.atEnd()) {
            switch (reader.readNext()) {
            case QXmlStreamReader::StartElement:
            case QXmlStreamReader::EndElement:
                touched += reader.name().size();
                break;
            case QXmlStreamReader::Characters:
                touched += reader.text().size();
                break;
            default:
                break;
            }
        }
        // atEnd() also turns true on a parse error, so a broken document would otherwise pass for
        // a fast run.
        if (reader.hasError()) {
            state.SkipWithError("QXmlStreamReader rejected the document");
            break;
        }
        benchmark::DoNotOptimize(touched);
    }
    state.SetBytesProcessed(state.iterations() * f.document.size());
}

} // namespace

// The three benchmarks use the same sizes so that they share fixtures and their figures compare
// line by line.
BENCHMARK(BM_WritePropertyList)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadPropertyList)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TokenizeFloor)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
