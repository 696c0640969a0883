#pragma once

#include <curl/curl.h>

#include <QString>

namespace tunelo {

// The curl functions of the HTTP read stream, opened when the first stream is made rather than
// linked: libcurl brings its TLS, LDAP, RTMP, SSH and Kerberos libraries with it, whose loading
// and set-up (GnuTLS and p11-kit initialise themselves as they load) cost every start of the
// application some 3 MB, though nothing streams until a web song plays. Everything else reaches
// the web through Qt.
#define TUNELO_CURL_FUNCTIONS(X)                                                                                       \
    X(curl_easy_cleanup)                                                                                               \
    X(curl_easy_init)                                                                                                  \
    X(curl_easy_pause)                                                                                                 \
    X(curl_easy_setopt)                                                                                                \
    X(curl_easy_strerror)                                                                                              \
    X(curl_global_init)                                                                                                \
    X(curl_multi_add_handle)                                                                                           \
    X(curl_multi_cleanup)                                                                                              \
    X(curl_multi_info_read)                                                                                            \
    X(curl_multi_init)                                                                                                 \
    X(curl_multi_perform)                                                                                              \
    X(curl_multi_poll)                                                                                                 \
    X(curl_multi_remove_handle)                                                                                        \
    X(curl_multi_strerror)                                                                                             \
    X(curl_slist_append)                                                                                               \
    X(curl_slist_free_all)

// Calls go through the pointers, written `(curl.curl_easy_setopt)(...)` where curl's headers
// make the name a macro as well (its type-checking wrapper would call the linked function).
struct CurlLibrary {
#define TUNELO_CURL_POINTER(name) decltype(&::name) name = nullptr;
    TUNELO_CURL_FUNCTIONS(TUNELO_CURL_POINTER)
#undef TUNELO_CURL_POINTER

    // The library opened, resolved and globally initialised once (from any thread); null when
    // it or one of the functions is missing, with the reason in `error`. It stays open until the
    // process ends.
    static const CurlLibrary *get(QString *error = nullptr);
};

// The functions, for code that only runs once get() has answered (every stream is made after it
// has).
const CurlLibrary &curlLibrary();

} // namespace tunelo
