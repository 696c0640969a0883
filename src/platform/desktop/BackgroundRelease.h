#pragma once

#include <memory>

namespace tunelo {

// Drops a reference on a thread of its own. Freeing a hundred thousand record copies (the rows a
// rebuilt table replaces) takes tens of milliseconds that the main thread need not wait for.
// Only for objects that no other thread changes: the last reference may go on the worker.
void releaseInBackground(std::shared_ptr<const void> object);

// Blocks until everything handed over so far has been released (for tests and the end of a run).
void waitForBackgroundReleases();

} // namespace tunelo
