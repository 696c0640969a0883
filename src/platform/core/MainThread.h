#pragma once

#include <functional>

namespace tunelo {

// Hands work to the main thread's event loop and returns at once, without waiting for it to run;
// called on the main thread itself, the work runs on a later turn of the loop.
void runOnMainThread(std::function<void()> work);

bool isMainThread();

} // namespace tunelo
