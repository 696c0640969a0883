/*
 * Opens libpulse at run time and fills a table of its function pointers by expanding the header's
 * function list; callers get that table or a reason.
 */
#include "PulseLibrary.h"

#include "LoadedLibrary.h"

#include <cstdlib>

namespace tunelo::audio {

namespace {

// The name of libpulse's one interface so far.
constexpr const char *libraryName = "libpulse.so.0";

} // namespace

const PulseLibrary *PulseLibrary::get(QString *error)
{
    const auto load = [] {
        return openLibrary<PulseLibrary>(QStringLiteral("libpulse"), {libraryName}, [](PulseLibrary &functions, auto &&resolve) {
#define TUNELO_PULSE_RESOLVE(name) &&resolve(functions.name, #name)
            // Expands to true &&resolve(...) &&resolve(...) and so on, so the first name that
            // fails to resolve ends the chain and makes the result false.
            return true TUNELO_PULSE_FUNCTIONS(TUNELO_PULSE_RESOLVE);
#undef TUNELO_PULSE_RESOLVE
        });
    };
    return loadOnce<PulseLibrary>(QStringLiteral("Sound: PulseAudio is not usable: "), load).functionsOr(error);
}

const PulseLibrary &pulseLibrary()
{
    const PulseLibrary *library = PulseLibrary::get();
    if (!library)
        std::abort();
    return *library;
}

} // namespace tunelo::audio
