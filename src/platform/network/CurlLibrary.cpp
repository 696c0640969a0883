#include "CurlLibrary.h"

#include "LoadedLibrary.h"

#include <cstdlib>

namespace tunelo {

namespace {

// The name every libcurl of this interface has carried since 7.16.
constexpr const char *libraryName = "libcurl.so.4";

using Loaded = LoadedLibrary<CurlLibrary>;

Loaded load()
{
    Loaded loaded = openLibrary<CurlLibrary>(QStringLiteral("libcurl"), {libraryName}, [](CurlLibrary &functions, auto &&resolve) {
#define TUNELO_CURL_RESOLVE(name) &&resolve(functions.name, #name)
        return true TUNELO_CURL_FUNCTIONS(TUNELO_CURL_RESOLVE);
#undef TUNELO_CURL_RESOLVE
    });
    if (!loaded.complete)
        return loaded;
    // Once per process, before any handle is made; loadOnce makes sure two threads never run it
    // at once.
    const CURLcode initialised = loaded.functions.curl_global_init(CURL_GLOBAL_DEFAULT);
    if (initialised != CURLE_OK) {
        loaded.error = QStringLiteral("libcurl could not be initialised: %1")
                           .arg(QString::fromUtf8(loaded.functions.curl_easy_strerror(initialised)));
        loaded.complete = false;
    }
    return loaded;
}

} // namespace

const CurlLibrary *CurlLibrary::get(QString *error)
{
    return loadOnce<CurlLibrary>(QStringLiteral("HTTP: libcurl is not usable: "), load).functionsOr(error);
}

const CurlLibrary &curlLibrary()
{
    const CurlLibrary *library = CurlLibrary::get();
    if (!library)
        std::abort();
    return *library;
}

} // namespace tunelo
