// Turning a discovery answer of 100 artists with 15 audio items each into song records, beside
// its floor: loading the same bytes into an XMLDocument and nothing more. The ratio of the two
// is what the client's own reading costs.
#include "PWPlaylistDownloader.h"
#include "XMLDocument.h"

#include <benchmark/benchmark.h>

#include <cstdlib>

using namespace tunelo;

namespace {

// Builds the answer by plain concatenation, with no escaping, so text added here must already be
// valid XML.
QByteArray discoveryAnswer(int artists, int itemsPerArtist)
{
    QByteArray answer = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<response version=\"4.2\"><status><version>4.2"
                        "</version><code>0</code><message>Success</message></status><start>0</start><total>100</total>"
                        "<artists>";
    for (int a = 0; a < artists; ++a) {
        const QByteArray n = QByteArray::number(a);
        // The number is appended as digits: artist 7 gets 0.67 and 0.47, artist 42 gets 0.642 and
        // 0.442. The id is zero-padded to sixteen digits.
        answer += "<artist><name>Artist Number " + n + "</name><id>AR" + n.rightJustified(16, '0')
            + "</id><hotttnesss>0.6" + n + "</hotttnesss><familiarity>0.4" + n + "</familiarity><audio>";
        for (int s = 0; s < itemsPerArtist; ++s) {
            const QByteArray i = QByteArray::number(s);
            // The id begins with the hex of the number's decimal text: artist 2, song 5 gives 2005
            // and so 32303035. The ids stay distinct while an artist has fewer than 1000 items.
            answer += "<audio><title>Song " + i + " of artist " + n + "</title><url>http://songs.example.org/" + n + "/"
                + i + ".mp3</url><artist>Artist Number " + n
                + "</artist><date>2009-10-13T20:26:57</date><length>215.73</length><link>http://blog.example.org/" + n
                + "</link><release>the GREAT outdoors " + i + "</release><id>" + QByteArray::number(a * 1000 + s).toHex()
                + "0123456789abcdef0123</id></audio>";
        }
        answer += "</audio></artist>";
    }
    answer += "</artists></response>";
    return answer;
}

const QByteArray &answer()
{
    // Built on the first call and shared, so both benchmarks read identical bytes.
    static const QByteArray bytes = discoveryAnswer(100, 15);
    return bytes;
}

void BM_DiscoveryAnswerToRecords(benchmark::State &state)
{
    const QByteArray &bytes = answer();
    for (auto _ : state) {
        const auto result = PWPlaylistDownloader::parseAnswer(bytes);
        // 100 artists times 15 items. A parse that drops songs stops the program instead of
        // passing for a faster one. Change this number together with the arguments in answer().
        if (!result.tracks || result.tracks->size() != 1500)
            std::abort();
        benchmark::DoNotOptimize(result.tracks.get());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * bytes.size());
    state.counters["songs"] = 1500;
}

void BM_XMLDocumentLoadFloor(benchmark::State &state)
{
    const QByteArray &bytes = answer();
    for (auto _ : state) {
        // The document is destroyed at the end of each pass, inside the timing, as the records are
        // in the benchmark above.
        auto document = XMLDocument::fromData(bytes);
        if (!document)
            std::abort();
        benchmark::DoNotOptimize(&*document);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * bytes.size());
}

} // namespace

BENCHMARK(BM_DiscoveryAnswerToRecords)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_XMLDocumentLoadFloor)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
