#pragma once

namespace tunelo {

// Everything the web engine must learn before the application object exists: the "tunelo"
// address scheme, and how it draws. The information pages are plain documents (text, a few
// images, a video frame), so the engine and the window draw in software: no OpenGL context
// is made in the process (under a display without a GPU, Mesa's software renderer alone costs
// tens of megabytes and a thread per core), and the engine starts no GPU process. Pages look
// the same: without a GPU the engine rasterises in software either way.
// The environment is complete afterwards: starting the engine replaces a value but adds
// none, since other threads may be reading it by then.
// Flags the listener sets in QTWEBENGINE_CHROMIUM_FLAGS stay, after ours. Every program that
// makes a main window calls this first.
void prepareWebEngine();

} // namespace tunelo
