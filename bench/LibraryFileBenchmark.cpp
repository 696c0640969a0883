#include "Array.h"
#include "Dictionary.h"
#include "LibraryCipher.h"
#include "LibraryFile.h"
#include "LibrarySaver.h"
#include "RecordKeys.h"
#include "XmlPropertyList.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QXmlStreamReader>

#include <openssl/evp.h>

#include <pugixml.hpp>

#include <benchmark/benchmark.h>

#include <ctime>
#include <malloc.h>
#include <map>
#include <memory>
#include <random>

// The library file at start-up and at every save, each beside a floor measured in the same run:
// loading against deciphering plus bare XML tokenising, the main thread's share of a save (the
// deep copy) on its own, and the whole save against raw AES-CBC of the same bytes.

using namespace tunelo;

namespace {

// The model as it is in memory: songs of the fifteen keys a real record carries, a few
// playlists of IDs and the five recent searches with their whole records.
struct Model {
    Array searches;
    Array playlists;
    Dictionary library;
};

std::unique_ptr<Model> makeModel(int count)
{
    static const QString artists[] = {
        QStringLiteral("Björk"), QStringLiteral("Sigur Rós"), QStringLiteral("Boards of Canada"),
        QStringLiteral("Radiohead"), QStringLiteral("坂本龍一"), QStringLiteral("Mogwai"),
        QStringLiteral("Godspeed You! Black Emperor"), QStringLiteral("Múm"),
    };
    static const QString genres[] = {QStringLiteral("Electronic"), QStringLiteral("Post-Rock"),
                                     QStringLiteral("Ambient"), QStringLiteral("Rock & Roll")};
    std::mt19937_64 random(count);
    const QDateTime epoch = QDateTime::fromSecsSinceEpoch(1230768000, Qt::UTC);
    auto model = std::make_unique<Model>();
    Dictionary::Storage songs;
    songs.reserve(size_t(count));
    QStringList ids;
    for (int i = 0; i < count; ++i) {
        const QString id = QStringLiteral("%1").arg(random(), 16, 16, QLatin1Char('0')).toUpper();
        const QString &artist = artists[i % std::size(artists)];
        songs.emplace_back(id, Dictionary::create({
                                   {key::ID, id},
                                   {key::Name, QStringLiteral("Track %1 of the session").arg(i)},
                                   {key::Artist, artist},
                                   {key::Album, QStringLiteral("%1 – Album %2").arg(artist).arg(i / 12)},
                                   {key::Genre, genres[i % std::size(genres)]},
                                   {key::Year, 1990 + i % 30},
                                   {key::Position, i % 12 + 1},
                                   {key::Duration, qint64(180000 + random() % 240000)},
                                   {key::Location, QStringLiteral("http://media.example.com/audio/%1.mp3").arg(id)},
                                   {key::Info, QStringLiteral("http://www.example.com/track?id=%1&ref=library").arg(id)},
                                   {key::Hotness, double(random() % 1000) / 1000.0},
                                   {key::Familiarity, double(random() % 1000) / 1000.0},
                                   {key::FoundDate, epoch.addSecs(qint64(random() % 31536000))},
                                   {key::PlayCount, qint64(random() % 50)},
                                   {key::Favorite, i % 7 == 0},
                               }));
        ids.append(id);
    }
    model->library.insertMany(std::move(songs));
    for (int p = 0; p < 10; ++p) {
        auto tracks = Array::create();
        for (int t = 0; t < 50 && t < count; ++t)
            tracks->append(ids[(p * 50 + t) % count]);
        model->playlists.append(Dictionary::create({{key::ID, 316000000 + p}, {key::Kind, 0},
                                                    {key::Name, QStringLiteral("Playlist %1").arg(p)},
                                                    {key::Tracks, tracks}}));
    }
    for (int s = 0; s < 5; ++s) {
        auto tracks = Array::create();
        for (int t = 0; t < 20 && t < count; ++t)
            tracks->append(model->library.dictionary(ids[(s * 20 + t) % count])->deepCopy());
        model->searches.append(Dictionary::create({{key::ID, 317000000 + s}, {key::Kind, 1},
                                                   {key::Name, QStringLiteral("search %1").arg(s)},
                                                   {key::Tracks, tracks}}));
    }
    return model;
}

struct Fixture {
    // As after start-up: read from the file, records laid out in memory in file order and
    // sharing their keys the way the reader makes them share.
    std::unique_ptr<Model> model;
    // As built record by record at run time (imports, downloads): the same content scattered
    // over the heap, the worst case for the copy's memory traffic.
    std::unique_ptr<Model> built;
    QByteArray plist;
    QByteArray file;
    QString path;
};

QTemporaryDir &folder()
{
    static QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/tunelo-bench-XXXXXX"));
    return dir;
}

// Built once per size: making 100 000 records takes longer than most measurements.
const Fixture &fixture(int count)
{
    static std::map<int, Fixture> fixtures;
    auto found = fixtures.find(count);
    if (found == fixtures.end()) {
        Fixture f;
        f.built = makeModel(count);
        const DictionaryPtr root = makeLibraryRootForSave(f.built->searches, f.built->playlists, f.built->library);
        f.plist = XmlPropertyList::write(Value(root));
        f.file = encryptLibraryData(f.plist);
        f.path = folder().path() + QStringLiteral("/library-%1.tunelo").arg(count);
        writeFileAtomically(f.path, f.file);
        const LibraryLoadResult loaded = readLibraryFile(f.path);
        f.model = std::make_unique<Model>();
        f.model->library = *loaded.root->dictionary(key::Library);
        f.model->playlists = *loaded.root->array(key::Playlists);
        f.model->searches = *loaded.root->array(key::RecentSearches);
        found = fixtures.emplace(count, std::move(f)).first;
    }
    return found->second;
}

QByteArray readWhole(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// What start-up waits for: read, decipher, parse into records. The parse runs on several
// threads, so the time is the wall clock's and the CPU time that of every thread of the process.
void BM_Load(benchmark::State &state)
{
    const Fixture &f = fixture(int(state.range(0)));
    for (auto _ : state) {
        LibraryLoadResult result = readLibraryFile(f.path);
        if (result.status != LibraryLoadResult::Loaded) {
            state.SkipWithError("the library did not load");
            break;
        }
        benchmark::DoNotOptimize(result.root.get());
        // Freeing the tree is not part of the load.
        state.PauseTiming();
        result.root.reset();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * f.file.size());
    state.counters["file_MB"] = double(f.file.size()) / 1e6;
}

// What the loaded library costs in memory, per song: the heap in use after a load (the tree kept)
// less the heap in use before it, divided by the number of songs. The floor beside it is the
// song's text alone, as UTF-16, the least any in-memory form of the same strings could take.
void BM_MemoryPerSong(benchmark::State &state)
{
    const Fixture &f = fixture(int(state.range(0)));
    double perSong = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const size_t before = mallinfo2().uordblks;
        state.ResumeTiming();
        LibraryLoadResult result = readLibraryFile(f.path);
        state.PauseTiming();
        const size_t after = mallinfo2().uordblks;
        perSong = double(after - before) / double(state.range(0));
        result.root.reset();
        state.ResumeTiming();
    }
    state.counters["bytes_per_song"] = perSong;

    const LibraryLoadResult result = readLibraryFile(f.path);
    double text = 0;
    if (const DictionaryPtr songs = result.root ? result.root->dictionary(key::Library) : DictionaryPtr())
        for (const auto &[id, value] : *songs)
            for (const auto &[name, field] : *value.toDictionary())
                text += double(field.toString().size()) * 2;
    state.counters["text_bytes_per_song_floor"] = text / double(state.range(0));
}

// The floor of a load: the same read and decipher, then Qt's tokenizer over the property list,
// building nothing.
void BM_LoadFloor(benchmark::State &state)
{
    const Fixture &f = fixture(int(state.range(0)));
    for (auto _ : state) {
        const std::optional<QByteArray> plist = decryptLibraryData(readWhole(f.path));
        if (!plist) {
            state.SkipWithError("the file did not decipher");
            break;
        }
        QXmlStreamReader reader(*plist);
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
        if (reader.hasError()) {
            state.SkipWithError("QXmlStreamReader rejected the document");
            break;
        }
        benchmark::DoNotOptimize(touched);
    }
    state.SetBytesProcessed(state.iterations() * f.file.size());
}

// The stronger floor of a load: the same read and decipher, then pugixml's in-situ parse of the
// property list into its own node tree (no records, no dates or numbers decoded). Our reader
// knows the one layout it reads and builds the records as well; it should not be slower.
void BM_LoadFloorPugixml(benchmark::State &state)
{
    const Fixture &f = fixture(int(state.range(0)));
    for (auto _ : state) {
        std::optional<QByteArray> plist = decryptLibraryData(readWhole(f.path));
        if (!plist) {
            state.SkipWithError("the file did not decipher");
            break;
        }
        pugi::xml_document document;
        const pugi::xml_parse_result parsed = document.load_buffer_inplace(plist->data(), size_t(plist->size()));
        if (!parsed) {
            state.SkipWithError("pugixml rejected the document");
            break;
        }
        benchmark::DoNotOptimize(document.first_child().name());
        state.PauseTiming();
        document.reset();
        plist.reset();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * f.file.size());
}

// The whole copy of the library that a save made on the main thread before the saver kept the
// songs' texts; it is still made, once, when the library must be written whole (a file laid out
// otherwise than ours, another library handed in), and it is the figure a change is set beside.
void saveMainThread(benchmark::State &state, const Model &model)
{
    for (auto _ : state) {
        DictionaryPtr root = makeLibraryRootForSave(model.searches, model.playlists, model.library);
        benchmark::DoNotOptimize(root.get());
        // The worker frees the copy, not the main thread.
        state.PauseTiming();
        root.reset();
        state.ResumeTiming();
    }
}

void BM_SaveMainThread(benchmark::State &state)
{
    saveMainThread(state, *fixture(int(state.range(0))).model);
}

void BM_SaveMainThreadBuiltRecords(benchmark::State &state)
{
    saveMainThread(state, *fixture(int(state.range(0))).built);
}

// A whole save as the worker runs it after the copy: serialise, encipher, write and flush.
void BM_SaveWhole(benchmark::State &state)
{
    const Fixture &f = fixture(int(state.range(0)));
    const QString path = folder().path() + QStringLiteral("/saved-%1.tunelo").arg(state.range(0));
    for (auto _ : state) {
        DictionaryPtr root = makeLibraryRootForSave(f.model->searches, f.model->playlists, f.model->library);
        const QByteArray file = encryptLibraryData(XmlPropertyList::write(Value(root)));
        if (!writeFileAtomically(path, file)) {
            state.SkipWithError("the write failed");
            break;
        }
        root.reset();
    }
    state.SetBytesProcessed(state.iterations() * f.file.size());
}

void BM_Encipher(benchmark::State &state)
{
    const Fixture &f = fixture(int(state.range(0)));
    for (auto _ : state) {
        QByteArray file = encryptLibraryData(f.plist);
        benchmark::DoNotOptimize(file.data());
    }
    state.SetBytesProcessed(state.iterations() * f.file.size());
}

void BM_Decipher(benchmark::State &state)
{
    const Fixture &f = fixture(int(state.range(0)));
    for (auto _ : state) {
        std::optional<QByteArray> plist = decryptLibraryData(f.file);
        benchmark::DoNotOptimize(plist->data());
    }
    state.SetBytesProcessed(state.iterations() * f.file.size());
}

// Raw AES-128-CBC over the ciphertext's length, in place, with a fixed key: the floor of both
// cipher steps.
void aesFloor(benchmark::State &state, bool encipher)
{
    const Fixture &f = fixture(int(state.range(0)));
    const unsigned char key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    const unsigned char vector[16] = {};
    QByteArray buffer = f.file.mid(16);
    auto *bytes = reinterpret_cast<unsigned char *>(buffer.data());
    for (auto _ : state) {
        EVP_CIPHER_CTX *context = EVP_CIPHER_CTX_new();
        int written = 0;
        EVP_CipherInit_ex(context, EVP_aes_128_cbc(), nullptr, key, vector, encipher ? 1 : 0);
        EVP_CIPHER_CTX_set_padding(context, 0);
        EVP_CipherUpdate(context, bytes, &written, bytes, int(buffer.size()));
        EVP_CIPHER_CTX_free(context);
        benchmark::DoNotOptimize(bytes);
    }
    state.SetBytesProcessed(state.iterations() * buffer.size());
}

void BM_AesCbcEncipherFloor(benchmark::State &state)
{
    aesFloor(state, true);
}

void BM_AesCbcDecipherFloor(benchmark::State &state)
{
    aesFloor(state, false);
}

// ---------------------------------------------------------------------------------------------
// A change of one song, as the data manager saves it: a loaded library handed to the saver with
// its property list, one record changed, the save asked for. The main thread's part (the
// song's text, the copies of the lists) is timed; the worker's write is waited for outside the
// timing. `vs_1k` sets the time beside the same figure at 1 000 songs of the same run, and
// `vs_whole_copy` beside the whole copy above. The caches are emptied before each change at
// every size, as the write of a large library does between two changes in the application, so
// that the small library is not timed from warm caches alone.

struct LoadedSaver {
    Model model;
    std::unique_ptr<LibrarySaver> saver;
    QString path;
};

std::unique_ptr<LoadedSaver> loadedSaver(int count)
{
    auto loaded = std::make_unique<LoadedSaver>();
    loaded->path = folder().path() + QStringLiteral("/changed-%1.tunelo").arg(count);
    {
        const std::unique_ptr<Model> built = makeModel(count);
        writeFileAtomically(loaded->path,
                            encryptLibraryData(XmlPropertyList::write(Value(
                                makeLibraryRootForSave(built->searches, built->playlists, built->library)))));
    }
    LibraryLoadResult result = readLibraryFile(loaded->path);
    loaded->model.library = *result.root->dictionary(key::Library);
    loaded->model.playlists = *result.root->array(key::Playlists);
    loaded->model.searches = *result.root->array(key::RecentSearches);
    result.root.reset();
    loaded->saver = std::make_unique<LibrarySaver>(loaded->path);
    // The model's library is held by value here; the saver follows the one it is handed.
    loaded->saver->adoptLoadedLibrary(std::shared_ptr<Dictionary>(&loaded->model.library, [](Dictionary *) {}),
                                      std::move(result.plist));
    loaded->saver->waitForPendingSaves();
    malloc_trim(0);
    return loaded;
}

// The calling thread's own CPU time: what the change costs the main thread, whatever else the
// machine runs meanwhile.
double threadSeconds()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

void evictCaches()
{
    static std::vector<char> sweep(128 << 20);
    for (size_t i = 0; i < sweep.size(); i += 64)
        sweep[i] = char(sweep[i] + 1);
    benchmark::DoNotOptimize(sweep.data());
}

std::map<int, double> &oneChangeSeconds()
{
    static std::map<int, double> seconds;
    return seconds;
}

void BM_SaveOneChangeMainThread(benchmark::State &state)
{
    const int count = int(state.range(0));
    const std::unique_ptr<LoadedSaver> loaded = loadedSaver(count);
    const DictionaryPtr library(&loaded->model.library, [](Dictionary *) {});
    const QStringList ids = loaded->model.library.keys();
    evictCaches();
    qint64 round = 0;
    double timed = 0;
    for (auto _ : state) {
        const double begin = threadSeconds();
        const DictionaryPtr song = loaded->model.library.dictionary(ids[round % ids.size()]);
        song->set(key::PlayCount, ++round);
        loaded->saver->requestLibrarySave(loaded->model.searches, loaded->model.playlists, library);
        timed += threadSeconds() - begin;
        state.PauseTiming();
        loaded->saver->waitForPendingSaves();
        evictCaches();
        state.ResumeTiming();
    }
    if (!loaded->saver->lastFailure().isEmpty())
        state.SkipWithError("the save failed");
    const double perChange = timed / double(std::max<qint64>(round, 1));
    oneChangeSeconds()[count] = perChange;
    state.counters["main_thread_cpu_ms"] = perChange * 1e3;
    if (const auto small = oneChangeSeconds().find(1000); small != oneChangeSeconds().end() && small->second > 0)
        state.counters["vs_1k"] = perChange / small->second;
    state.counters["song_texts_bytes_per_song"] = double(loaded->saver->songTextsSize()) / double(count);
    // The whole copy, once, on the same library.
    const double begin = threadSeconds();
    DictionaryPtr root = makeLibraryRootForSave(loaded->model.searches, loaded->model.playlists, loaded->model.library);
    const double whole = threadSeconds() - begin;
    root.reset();
    state.counters["vs_whole_copy"] = perChange / whole;
}

// The memory a save takes beyond what the process held before it: the resident size before the
// save of one change, the peak during it (the kernel's high-water mark, reset just before), and
// their ratio. Run on its own (--benchmark_filter=BM_SaveMemoryPeak) so that the fixtures of the
// other benchmarks do not sit in the resident size.
qint64 statusKilobytes(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray name = QByteArray(field) + ':';
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(name))
            return line.mid(name.size()).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

void BM_SaveMemoryPeak(benchmark::State &state)
{
    const int count = int(state.range(0));
    const std::unique_ptr<LoadedSaver> loaded = loadedSaver(count);
    const DictionaryPtr library(&loaded->model.library, [](Dictionary *) {});
    double resident = 0;
    double peak = 0;
    qint64 round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        loaded->model.library.begin().value().dictionaryPointer()->set(key::PlayCount, ++round);
        QFile clear(QStringLiteral("/proc/self/clear_refs"));
        if (!clear.open(QIODevice::WriteOnly) || clear.write("5") != 1) {
            state.SkipWithError("VmHWM cannot be reset here");
            break;
        }
        clear.close();
        resident = double(statusKilobytes("VmRSS")) / 1024;
        state.ResumeTiming();
        loaded->saver->requestLibrarySave(loaded->model.searches, loaded->model.playlists, library);
        loaded->saver->waitForPendingSaves();
        peak = double(statusKilobytes("VmHWM")) / 1024;
    }
    state.counters["resident_before_MB"] = resident;
    state.counters["peak_MB"] = peak;
    state.counters["peak_vs_resident"] = resident > 0 ? peak / resident : 0;
}

void changeSizes(benchmark::internal::Benchmark *benchmark)
{
    benchmark->Arg(1000)->Arg(100000)->Arg(300000)->Unit(benchmark::kMillisecond);
}

void sizes(benchmark::internal::Benchmark *benchmark)
{
    benchmark->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
}

} // namespace

BENCHMARK(BM_Load)->Apply(sizes)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_MemoryPerSong)->Apply(sizes)->Iterations(1)->UseRealTime();
BENCHMARK(BM_LoadFloor)->Apply(sizes);
BENCHMARK(BM_LoadFloorPugixml)->Apply(sizes);
BENCHMARK(BM_SaveMainThread)->Apply(sizes);
BENCHMARK(BM_SaveMainThreadBuiltRecords)->Apply(sizes);
BENCHMARK(BM_SaveWhole)->Apply(sizes);
BENCHMARK(BM_SaveOneChangeMainThread)->Apply(changeSizes)->Iterations(40);
BENCHMARK(BM_SaveMemoryPeak)->Apply(changeSizes)->Iterations(3);
BENCHMARK(BM_Encipher)->Apply(sizes);
BENCHMARK(BM_Decipher)->Apply(sizes);
BENCHMARK(BM_AesCbcEncipherFloor)->Apply(sizes);
BENCHMARK(BM_AesCbcDecipherFloor)->Apply(sizes);

BENCHMARK_MAIN();
