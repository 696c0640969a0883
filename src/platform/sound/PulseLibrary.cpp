#include "PulseLibrary.h"

#include "Log.h"

#include <dlfcn.h>

#include <cstdlib>
#include <type_traits>

namespace tunelo::audio {

namespace {

// The name of libpulse's one interface so far.
constexpr const char *libraryName = "libpulse.so.0";

struct Loaded {
    PulseLibrary functions;
    QString error;
    bool complete = false;
};

Loaded load()
{
    Loaded loaded;
    void *handle = ::dlopen(libraryName, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        loaded.error = QStringLiteral("cannot open %1: %2").arg(QString::fromUtf8(libraryName), QString::fromUtf8(::dlerror()));
        return loaded;
    }
    const auto resolve = [&](auto &pointer, const char *name) {
        if (void *symbol = ::dlsym(handle, name)) {
            pointer = reinterpret_cast<std::remove_reference_t<decltype(pointer)>>(symbol);
            return true;
        }
        loaded.error = QStringLiteral("libpulse has no %1").arg(QString::fromUtf8(name));
        return false;
    };
#define TUNELO_PULSE_RESOLVE(name)                                                                                     \
    if (!resolve(loaded.functions.name, #name))                                                                        \
        return loaded;
    TUNELO_PULSE_FUNCTIONS(TUNELO_PULSE_RESOLVE)
#undef TUNELO_PULSE_RESOLVE
    loaded.complete = true;
    return loaded;
}

const Loaded &loaded()
{
    static const Loaded once = [] {
        Loaded result = load();
        if (!result.complete)
            logLine(QStringLiteral("Sound: PulseAudio is not usable: %1").arg(result.error));
        return result;
    }();
    return once;
}

} // namespace

const PulseLibrary *PulseLibrary::get(QString *error)
{
    const Loaded &library = loaded();
    if (!library.complete) {
        if (error)
            *error = library.error;
        return nullptr;
    }
    return &library.functions;
}

const PulseLibrary &pulseLibrary()
{
    const PulseLibrary *library = PulseLibrary::get();
    if (!library)
        std::abort();
    return *library;
}

} // namespace tunelo::audio
