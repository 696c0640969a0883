/*
 * Opens FFmpeg at run time and fills a table of function pointers from the header's one name list,
 * so a name added there is both declared and resolved here.
 */
#include "FFmpegLibrary.h"

#include "LoadedLibrary.h"

#include <cstdlib>

namespace tunelo::audio {

const FFmpegLibrary *FFmpegLibrary::get(QString *error)
{
    const auto load = [] {
        // libavformat needs libavcodec and libavutil, so their symbols come through its handle too.
        return openLibrary<FFmpegLibrary>(QStringLiteral("FFmpeg"),
                                          {"libavformat.so." + QByteArray::number(LIBAVFORMAT_VERSION_MAJOR),
                                           "libswresample.so." + QByteArray::number(LIBSWRESAMPLE_VERSION_MAJOR)},
                                          [](FFmpegLibrary &functions, auto &&resolve) {
#define TUNELO_FFMPEG_RESOLVE(name) &&resolve(functions.name, #name)
                                              // Expands to `true &&
                                              // resolve(functions.av_channel_layout_compare,
                                              // "av_channel_layout_compare") && ...`: `true` gives
                                              // the first && its left operand, and the chain stops
                                              // at the first resolve that yields false.
                                              return true TUNELO_FFMPEG_FUNCTIONS(TUNELO_FFMPEG_RESOLVE);
#undef TUNELO_FFMPEG_RESOLVE
                                          });
    };
    return loadOnce<FFmpegLibrary>(QStringLiteral("Sound: FFmpeg is not usable: "), load).functionsOr(error);
}

const FFmpegLibrary &ffmpegLibrary()
{
    const FFmpegLibrary *library = FFmpegLibrary::get();
    // Nothing is reported to the caller here, so code that can still fail gracefully asks get()
    // first, as Movie::movieWithFile does.
    if (!library)
        std::abort();
    return *library;
}

} // namespace tunelo::audio
