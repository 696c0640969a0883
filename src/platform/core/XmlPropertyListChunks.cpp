/*
 * Looks for cuts from evenly spaced offsets, queues one task per run, and lets a claim flag settle
 * who reads it. The mutex guards the flags and the count of runs that workers are reading; the
 * parsing itself goes on outside it. startChunks() comes first, finish() before any result is
 * used, and abandon() before the document's bytes go.
 */
#include "XmlPropertyListChunks.h"

#include "WorkerThreads.h"
#include "XmlPropertyListFormat.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace tunelo::xml_plist {

namespace {

// The '<' of the first "<key>" at or after `from` that follows a "</dict>": most likely the
// start of an entry of a dictionary of records, such as a library's songs.
const char *nextEntryBoundary(const char *from, const char *end)
{
    constexpr std::string_view kClose = "</dict>";
    constexpr std::string_view kKey = "<key>";
    while (from < end) {
        const std::string_view rest(from, size_t(end - from));
        const size_t close = rest.find(kClose);
        if (close == std::string_view::npos)
            return nullptr;
        const char *p = from + close + kClose.size();
        while (p < end && isXmlSpace(*p))
            ++p;
        if (size_t(end - p) >= kKey.size() && std::memcmp(p, kKey.data(), kKey.size()) == 0)
            return p;
        // Resuming at `p` keeps a "</dict>" that follows directly: in "</dict></dict><key>" the
        // second one gives the boundary.
        from = p;
    }
    return nullptr;
}

} // namespace

void ChunkReading::readByWorker(size_t i)
{
    {
        const std::lock_guard<std::mutex> lock(mutex);
        if (claimed[i])
            return;
        claimed[i] = true;
        ++reading;
    }
    // The claim makes this thread the run's only writer, so no lock is held while it parses.
    readChunk(begin, length, chunks[i]);
    const std::lock_guard<std::mutex> lock(mutex);
    --reading;
    finished.notify_all();
}

void ChunkReading::finish()
{
    for (size_t i = 0; i < chunks.size(); ++i) {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            if (claimed[i])
                continue;
            claimed[i] = true;
        }
        readChunk(begin, length, chunks[i]);
    }
    std::unique_lock<std::mutex> lock(mutex);
    // A repeated call, as splice() may make, finds every run claimed and the count at zero, and
    // returns at once.
    finished.wait(lock, [this] { return reading == 0; });
}

void ChunkReading::abandon()
{
    std::unique_lock<std::mutex> lock(mutex);
    // A task that starts later sees its run claimed and returns before touching the document.
    std::fill(claimed.begin(), claimed.end(), true);
    finished.wait(lock, [this] { return reading == 0; });
}

void startChunks(const std::shared_ptr<ChunkReading> &reading, qsizetype shares, bool onWorkerThreads)
{
    const char *begin = reading->begin;
    const char *end = begin + reading->length;
    std::vector<Chunk> &chunks = reading->chunks;
    for (qsizetype i = 1; i < shares; ++i) {
        // With 1000 bytes and 4 shares the searches start at 250, 500 and 750.
        const char *boundary = nextEntryBoundary(begin + reading->length / shares * i, end);
        if (!boundary)
            break;
        // An entry longer than a share can lead two searches to the same boundary.
        if (!chunks.empty() && boundary <= chunks.back().start)
            continue;
        chunks.emplace_back().start = boundary;
    }
    for (size_t i = 0; i + 1 < chunks.size(); ++i)
        chunks[i].stopAt = chunks[i + 1].start;
    // Sized before any task is queued, because readByWorker() indexes it.
    reading->claimed.assign(chunks.size(), false);
    for (size_t i = 0; onWorkerThreads && i < chunks.size(); ++i)
        WorkerThreads::shared().run([reading, i] { reading->readByWorker(i); }, int(shares) - 1);
}

} // namespace tunelo::xml_plist
