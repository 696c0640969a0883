#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/mathematics.h>
#include <libavutil/mem.h>
#include <libswresample/swresample.h>
}

#include <QString>

namespace tunelo::audio {

// The FFmpeg functions the decoders and the movie player call, opened on their first use
// rather than linked: FFmpeg's libraries bring some seventy more (video encoders, subtitle,
// network and SVG libraries among them), about 11 MB of every start of the application,
// though nothing is decoded until a song plays.
#define TUNELO_FFMPEG_FUNCTIONS(X)                                                                                     \
    X(av_channel_layout_compare)                                                                                       \
    X(av_channel_layout_copy)                                                                                          \
    X(av_channel_layout_default)                                                                                       \
    X(av_channel_layout_uninit)                                                                                        \
    X(av_find_best_stream)                                                                                             \
    X(av_frame_alloc)                                                                                                  \
    X(av_frame_free)                                                                                                   \
    X(av_frame_unref)                                                                                                  \
    X(av_mallocz)                                                                                                      \
    X(av_packet_alloc)                                                                                                 \
    X(av_packet_free)                                                                                                  \
    X(av_packet_unref)                                                                                                 \
    X(av_parser_close)                                                                                                 \
    X(av_parser_init)                                                                                                  \
    X(av_parser_parse2)                                                                                                \
    X(av_read_frame)                                                                                                   \
    X(av_rescale)                                                                                                      \
    X(av_rescale_q)                                                                                                    \
    X(av_seek_frame)                                                                                                   \
    X(av_strerror)                                                                                                     \
    X(avcodec_alloc_context3)                                                                                          \
    X(avcodec_find_decoder)                                                                                            \
    X(avcodec_flush_buffers)                                                                                           \
    X(avcodec_free_context)                                                                                            \
    X(avcodec_get_name)                                                                                                \
    X(avcodec_open2)                                                                                                   \
    X(avcodec_parameters_to_context)                                                                                   \
    X(avcodec_receive_frame)                                                                                           \
    X(avcodec_send_packet)                                                                                             \
    X(avformat_close_input)                                                                                            \
    X(avformat_find_stream_info)                                                                                       \
    X(avformat_open_input)                                                                                             \
    X(avformat_seek_file)                                                                                              \
    X(swr_alloc_set_opts2)                                                                                             \
    X(swr_convert)                                                                                                     \
    X(swr_free)                                                                                                        \
    X(swr_get_out_samples)                                                                                             \
    X(swr_init)

struct FFmpegLibrary {
#define TUNELO_FFMPEG_POINTER(name) decltype(&::name) name = nullptr;
    TUNELO_FFMPEG_FUNCTIONS(TUNELO_FFMPEG_POINTER)
#undef TUNELO_FFMPEG_POINTER

    // The libraries of the major versions built against, opened and resolved once (from any
    // thread); null when one of them or one of the functions is missing, with the reason in
    // `error`. They stay open until the process ends.
    static const FFmpegLibrary *get(QString *error = nullptr);
};

// The functions, for code that only runs once get() has answered (every decoder and movie is
// made after it has).
const FFmpegLibrary &ffmpegLibrary();

} // namespace tunelo::audio
