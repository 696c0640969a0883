/*
 * Turns one list of libpulse function names into a table of typed pointers, so the pulse headers
 * are needed to build but the library itself is looked up at run time. The list macro takes
 * another macro and applies it to each name: the struct uses it to declare a pointer per function,
 * and get() uses it to find the addresses, so the two cannot drift apart. Callers ask get() first
 * and check its result; after that has succeeded, pulseLibrary() gives the table as a reference,
 * and it aborts the process if there is none.
 */
#pragma once

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/proplist.h>
#include <pulse/rtclock.h>
#include <pulse/stream.h>
#include <pulse/thread-mainloop.h>

#include <QString>

namespace tunelo::audio {

// The PulseAudio functions of the sound output, opened when the first output is made rather than
// linked: libpulse brings libsndfile and its FLAC, Vorbis, Opus and MP3 libraries, about 1 MB of
// every start of the application, though nothing plays until the listener starts a song.
#define TUNELO_PULSE_FUNCTIONS(X)                                                                                      \
    X(pa_channel_map_init_auto)                                                                                        \
    X(pa_context_connect)                                                                                              \
    X(pa_context_disconnect)                                                                                           \
    X(pa_context_errno)                                                                                                \
    X(pa_context_get_state)                                                                                            \
    X(pa_context_new_with_proplist)                                                                                    \
    X(pa_context_rttime_new)                                                                                           \
    X(pa_context_set_sink_input_volume)                                                                                \
    X(pa_context_set_state_callback)                                                                                   \
    X(pa_context_unref)                                                                                                \
    X(pa_cvolume_set)                                                                                                  \
    X(pa_operation_cancel)                                                                                             \
    X(pa_operation_get_state)                                                                                          \
    X(pa_operation_unref)                                                                                              \
    X(pa_proplist_free)                                                                                                \
    X(pa_proplist_new)                                                                                                 \
    X(pa_proplist_sets)                                                                                                \
    X(pa_rtclock_now)                                                                                                  \
    X(pa_sample_spec_valid)                                                                                            \
    X(pa_stream_connect_playback)                                                                                      \
    X(pa_stream_cork)                                                                                                  \
    X(pa_stream_disconnect)                                                                                            \
    X(pa_stream_drain)                                                                                                 \
    X(pa_stream_flush)                                                                                                 \
    X(pa_stream_get_index)                                                                                             \
    X(pa_stream_get_latency)                                                                                           \
    X(pa_stream_get_sample_spec)                                                                                       \
    X(pa_stream_get_state)                                                                                             \
    X(pa_stream_new)                                                                                                   \
    X(pa_stream_set_state_callback)                                                                                    \
    X(pa_stream_set_write_callback)                                                                                    \
    X(pa_stream_unref)                                                                                                 \
    X(pa_stream_writable_size)                                                                                         \
    X(pa_stream_write)                                                                                                 \
    X(pa_strerror)                                                                                                     \
    X(pa_sw_volume_from_linear)                                                                                        \
    X(pa_threaded_mainloop_free)                                                                                       \
    X(pa_threaded_mainloop_get_api)                                                                                    \
    X(pa_threaded_mainloop_lock)                                                                                       \
    X(pa_threaded_mainloop_new)                                                                                        \
    X(pa_threaded_mainloop_signal)                                                                                     \
    X(pa_threaded_mainloop_start)                                                                                      \
    X(pa_threaded_mainloop_stop)                                                                                       \
    X(pa_threaded_mainloop_unlock)                                                                                     \
    X(pa_threaded_mainloop_wait)                                                                                       \
    X(pa_usec_to_bytes)

// Holds one pointer per name in the list, null until get() has filled it, so a PulseLibrary made
// by hand cannot be called through. To use another libpulse function, add its name to the list and
// include the pulse header that declares it; the member and the lookup follow from that. The new
// name then becomes a requirement: on a machine whose libpulse lacks it, get() gives null and none
// of the other functions can be used either.
struct PulseLibrary {
// decltype takes the pointer type from the function's own declaration, so no signature is written
// out by hand. For pa_stream_cork the line becomes decltype(&::pa_stream_cork) pa_stream_cork =
// nullptr. The operand of decltype is not evaluated, so naming the function here does not make the
// program need libpulse at link time. The leading :: names the global function explicitly, apart
// from the member that takes the same name.
#define TUNELO_PULSE_POINTER(name) decltype(&::name) name = nullptr;
    // The list puts no separators between the names, so the macro passed in has to bring its own:
    // the semicolon here, the leading && in the lookup. The member keeps the function's exact
    // name, so a call such as library.pa_stream_write(...) takes the same arguments as a direct
    // one.
    TUNELO_PULSE_FUNCTIONS(TUNELO_PULSE_POINTER)
#undef TUNELO_PULSE_POINTER

    // The library opened and resolved once (from any thread); null when it or one of the
    // functions is missing, with the reason in `error`. It stays open until the process ends.
    static const PulseLibrary *get(QString *error = nullptr);
};

// The functions, for code that only runs once get() has answered (every connection to the
// server starts by asking it).
const PulseLibrary &pulseLibrary();

} // namespace tunelo::audio
