// From start to the shown main window with a library of 10k and 100k songs (the library load
// dominates), and the resident memory after start. The floor beside it is the load of the same
// library file alone.
#include "LibraryCipher.h"
#include "LibraryFile.h"
#include "PWDataManager.h"
#include "PWMainController.h"
#include "RecordKeys.h"
#include "WebEngineSetup.h"
#include "XmlPropertyList.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMainWindow>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <unistd.h>
#include <malloc.h>
#include <random>

using namespace tunelo;

namespace {

double residentMegabytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    return 0;
}

// Writes a library of `count` songs of fifteen keys where the application reads it.
void writeLibrary(int count)
{
    std::mt19937_64 random(count);
    Dictionary::Storage songs;
    songs.reserve(size_t(count));
    const QDateTime epoch = QDateTime::fromSecsSinceEpoch(1230768000, Qt::UTC);
    for (int i = 0; i < count; ++i) {
        const QString id = QStringLiteral("%1").arg(random(), 16, 16, QLatin1Char('0'));
        const QString artist = QStringLiteral("Artist %1").arg(i / 10);
        songs.emplace_back(id, Dictionary::create({
                                   {key::ID, id},
                                   {key::Name, QStringLiteral("Song %1").arg(i)},
                                   {key::Artist, artist},
                                   {key::Album, QStringLiteral("%1 – Album %2").arg(artist).arg(i / 12)},
                                   {key::Genre, QStringLiteral("Rock")},
                                   {key::Year, 1990 + i % 30},
                                   {key::Position, i % 12 + 1},
                                   {key::Duration, qint64(180 + random() % 240)},
                                   {key::Location, QStringLiteral("http://media.example.com/audio/%1.mp3").arg(id)},
                                   {key::Info, QStringLiteral("http://www.example.com/track?id=%1").arg(id)},
                                   {key::Hotness, qint64(random() % 100)},
                                   {key::Familiarity, qint64(random() % 100)},
                                   {key::FoundDate, epoch.addSecs(qint64(random() % 31536000))},
                                   {key::PlayCount, qint64(random() % 50)},
                                   {key::Favorite, i % 7 == 0},
                               }));
    }
    Dictionary library;
    library.insertMany(std::move(songs));
    const DictionaryPtr root = makeLibraryRootForSave(Array(), Array(), library);
    const QString path = PWDataManager::libraryFilePath();
    QDir().mkpath(QFileInfo(path).path());
    writeFileAtomically(path, encryptLibraryData(XmlPropertyList::write(Value(root))));
}

void BM_StartToShownWindow(benchmark::State &state)
{
    writeLibrary(int(state.range(0)));
    // What was built to write the file goes back to the system, so that the figure after start
    // is the application's own.
    malloc_trim(0);
    double before = 0;
    double after = 0;
    for (auto _ : state) {
        before = residentMegabytes();
        PWMainController controller(QStringLiteral("MainWindow"), [] {});
        controller.showWindow();
        QApplication::processEvents();
        state.PauseTiming();
        after = residentMegabytes();
        controller.dataManager()->waitForPendingSaves();
        state.ResumeTiming();
    }
    state.counters["resident_MB_after_start"] = after;
    state.counters["resident_MB_before_start"] = before;
}

void BM_LoadFloor(benchmark::State &state)
{
    writeLibrary(int(state.range(0)));
    for (auto _ : state) {
        LibraryLoadResult result = readLibraryFile(PWDataManager::libraryFilePath());
        benchmark::DoNotOptimize(result.root.get());
    }
}

} // namespace

BENCHMARK(BM_StartToShownWindow)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_LoadFloor)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char **argv)
{
    // A home of its own: the application reads and writes its library there.
    QTemporaryDir home;
    ::setenv("HOME", QFile::encodeName(home.path()).constData(), 1);
    ::setenv("XDG_CONFIG_HOME", QFile::encodeName(home.path() + QStringLiteral("/config")).constData(), 1);
    ::setenv("XDG_DATA_HOME", QFile::encodeName(home.path() + QStringLiteral("/data")).constData(), 1);
    if (!std::getenv("QT_QPA_PLATFORM"))
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // The window embeds the web engine, which refuses to start its sandbox as root and has no GPU
    // when headless; it learns the application's scheme before the application object exists.
    if (geteuid() == 0)
        ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
    prepareWebEngine();
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
