#include "CurlLibrary.h"

#include "Log.h"

#include <dlfcn.h>

#include <cstdlib>
#include <type_traits>

namespace tunelo {

namespace {

// The name every libcurl of this interface has carried since 7.16.
constexpr const char *libraryName = "libcurl.so.4";

struct Loaded {
    CurlLibrary functions;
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
        loaded.error = QStringLiteral("libcurl has no %1").arg(QString::fromUtf8(name));
        return false;
    };
#define TUNELO_CURL_RESOLVE(name)                                                                                      \
    if (!resolve(loaded.functions.name, #name))                                                                        \
        return loaded;
    TUNELO_CURL_FUNCTIONS(TUNELO_CURL_RESOLVE)
#undef TUNELO_CURL_RESOLVE
    // Once per process, before any handle is made; the static that keeps the result makes sure
    // two threads never run it at once.
    const CURLcode initialised = loaded.functions.curl_global_init(CURL_GLOBAL_DEFAULT);
    if (initialised != CURLE_OK) {
        loaded.error = QStringLiteral("libcurl could not be initialised: %1")
                           .arg(QString::fromUtf8(loaded.functions.curl_easy_strerror(initialised)));
        return loaded;
    }
    loaded.complete = true;
    return loaded;
}

const Loaded &loaded()
{
    static const Loaded once = [] {
        Loaded result = load();
        if (!result.complete)
            logLine(QStringLiteral("HTTP: libcurl is not usable: %1").arg(result.error));
        return result;
    }();
    return once;
}

} // namespace

const CurlLibrary *CurlLibrary::get(QString *error)
{
    const Loaded &library = loaded();
    if (!library.complete) {
        if (error)
            *error = library.error;
        return nullptr;
    }
    return &library.functions;
}

const CurlLibrary &curlLibrary()
{
    const CurlLibrary *library = CurlLibrary::get();
    if (!library)
        std::abort();
    return *library;
}

} // namespace tunelo
