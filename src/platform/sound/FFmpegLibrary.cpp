/*
 * Opens FFmpeg's shared libraries at run time and fills a table of function pointers from them.
 * The first request runs load(), and loaded() keeps its outcome, good or bad, until the process
 * ends. Callers get the table or the error text through get(); ffmpegLibrary() counts on that
 * having succeeded.
 */
#include "FFmpegLibrary.h"

#include "Log.h"

#include <QByteArray>

#include <dlfcn.h>

#include <cstdlib>
#include <iterator>
#include <type_traits>

namespace tunelo::audio {

namespace {

struct Loaded {
    FFmpegLibrary functions;
    QString error;
    bool complete = false;
};

Loaded load()
{
    Loaded loaded;
    // libavformat needs libavcodec and libavutil, so their symbols come through its handle too.
    const QByteArray names[] = {"libavformat.so." + QByteArray::number(LIBAVFORMAT_VERSION_MAJOR),
                                "libswresample.so." + QByteArray::number(LIBSWRESAMPLE_VERSION_MAJOR)};
    void *handles[std::size(names)] = {};
    for (std::size_t i = 0; i < std::size(names); ++i) {
        // RTLD_NOW makes a library with unresolvable symbols fail here, with a reason, rather than
        // at a later call.
        handles[i] = ::dlopen(names[i].constData(), RTLD_NOW | RTLD_LOCAL);
        if (!handles[i]) {
            loaded.error = QStringLiteral("cannot open %1: %2").arg(QString::fromUtf8(names[i]), QString::fromUtf8(::dlerror()));
            return loaded;
        }
    }
    // The first handle that knows the name wins; the cast takes its type from the pointer passed
    // in.
    const auto resolve = [&](auto &pointer, const char *name) {
        for (void *handle : handles) {
            if (void *symbol = ::dlsym(handle, name)) {
                pointer = reinterpret_cast<std::remove_reference_t<decltype(pointer)>>(symbol);
                return true;
            }
        }
        loaded.error = QStringLiteral("FFmpeg has no %1").arg(QString::fromUtf8(name));
        return false;
    };
// The first function not found returns from load() with `complete` still false.
#define TUNELO_FFMPEG_RESOLVE(name)                                                                                    \
    if (!resolve(loaded.functions.name, #name))                                                                        \
        return loaded;
    TUNELO_FFMPEG_FUNCTIONS(TUNELO_FFMPEG_RESOLVE)
#undef TUNELO_FFMPEG_RESOLVE
    loaded.complete = true;
    return loaded;
}

const Loaded &loaded()
{
    // Concurrent first callers wait for this one initialisation; a failure is logged once and not
    // retried.
    static const Loaded once = [] {
        Loaded result = load();
        if (!result.complete)
            logLine(QStringLiteral("Sound: FFmpeg is not usable: %1").arg(result.error));
        return result;
    }();
    return once;
}

} // namespace

const FFmpegLibrary *FFmpegLibrary::get(QString *error)
{
    const Loaded &library = loaded();
    if (!library.complete) {
        if (error)
            *error = library.error;
        return nullptr;
    }
    return &library.functions;
}

const FFmpegLibrary &ffmpegLibrary()
{
    // A null here ends the process, so get() must have answered non-null before.
    const FFmpegLibrary *library = FFmpegLibrary::get();
    if (!library)
        std::abort();
    return *library;
}

} // namespace tunelo::audio
