#pragma once

#include <QStringList>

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

// The engine's switches given on the program's command line, added after the flags above. The
// engine reads its switches from QTWEBENGINE_CHROMIUM_FLAGS alone once that is set, and drops
// those of the command line; so they join the variable, which prepareWebEngine has made, before
// the engine starts. A --no-sandbox among them also ends the zygote, as the variable's does.
void passSwitchesToWebEngine(const QStringList &switches);

} // namespace tunelo
