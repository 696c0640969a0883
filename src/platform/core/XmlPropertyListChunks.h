#pragma once

// The cutting of a large XML property list into runs of a dictionary's entries, and their
// hand-off to worker threads; internal to the XML property-list reader.

#include "Dictionary.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

namespace tunelo::xml_plist {

// A run of a large dictionary's entries read on a thread of its own while the document is read
// from its start. It starts at a guessed entry boundary ("</dict>" then "<key>") and is taken
// only when the reader from the start arrives at that same byte between two entries of a
// dictionary, so a guess that lands inside a comment, a CDATA section or another container is
// simply not used: the document is read as if the run had never been made.
struct Chunk {
    const char *start = nullptr;
    const char *stopAt = nullptr; // the next run's start; null for the last run, which ends at "</dict>"
    const char *end = nullptr;    // where the entries end (the next tag), once read
    bool ok = false;
    int maxDepth = 0; // below the dictionary whose entries these are
    Dictionary::Storage entries;
};

// The runs of one document, shared with the worker threads that read them. Each run is read by
// whoever claims it first: a worker thread, or the reader from the start once it gets there, so a
// busy machine never keeps the document waiting for a thread.
struct ChunkReading {
    // Reads one run of the document into it, with caches of its own; never throws.
    using ReadChunk = void (*)(const char *begin, qsizetype length, Chunk &chunk);

    ChunkReading(const char *document, qsizetype size, ReadChunk read) : begin(document), length(size), readChunk(read) {}

    const char *const begin;
    const qsizetype length;
    const ReadChunk readChunk;
    std::vector<Chunk> chunks; // not resized once the workers have them
    std::mutex mutex;
    std::condition_variable finished;
    std::vector<bool> claimed;
    int reading = 0; // claimed by worker threads, not read yet

    // On a worker thread: reads run `i` unless it was claimed already.
    void readByWorker(size_t i);
    // Reads here whatever no thread took, then waits for what the threads took.
    void finish();
    // What no thread took is left unread; waits for what the threads took, which read the
    // document, before the document may go.
    void abandon();
};

// Cuts the document into about `shares` runs at guessed entry boundaries and hands every run but
// the first, which the calling thread reads from the document's start, to the worker threads.
void startChunks(const std::shared_ptr<ChunkReading> &reading, qsizetype shares, bool onWorkerThreads);

} // namespace tunelo::xml_plist
