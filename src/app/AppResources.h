#pragma once

namespace tunelo {

// Registers the compiled-in resources of the application shell (licence, read-me, images). They
// sit in a static library, whose registration the linker drops unless something refers to it;
// every user of a ":/" path of ours calls this first. Calling it again does nothing.
void initAppResources();

} // namespace tunelo
