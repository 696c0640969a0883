#pragma once

#include "Log.h"

#include <QByteArray>
#include <QString>

#include <dlfcn.h>

#include <initializer_list>
#include <type_traits>
#include <vector>

namespace tunelo {

// The functions of shared libraries that are opened when first needed instead of linked, so that
// a start that never uses them does not map them, nor everything they bring in. `Functions` is a
// struct of function pointers; whether they all resolved, and why not, is kept beside them.
template<typename Functions>
struct LoadedLibrary {
    Functions functions;
    QString error;
    bool complete = false;

    // The functions, or none with `whyNot` saying why they could not be had.
    const Functions *functionsOr(QString *whyNot) const
    {
        if (!complete) {
            if (whyNot)
                *whyNot = error;
            return nullptr;
        }
        return &functions;
    }
};

// Opens `names` in order and fills the functions: `resolveAll(functions, resolve)` calls
// `resolve(pointer, "name")` for each, which looks the name up in each library in turn and is
// false (the error naming it, after `what`) when none has it. `complete` only when all resolved.
template<typename Functions, typename ResolveAll>
LoadedLibrary<Functions> openLibrary(const QString &what, std::initializer_list<QByteArray> names, ResolveAll resolveAll)
{
    LoadedLibrary<Functions> loaded;
    std::vector<void *> handles;
    for (const QByteArray &name : names) {
        void *handle = ::dlopen(name.constData(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            loaded.error = QStringLiteral("cannot open %1: %2").arg(QString::fromUtf8(name), QString::fromUtf8(::dlerror()));
            return loaded;
        }
        handles.push_back(handle);
    }
    const auto resolve = [&](auto &pointer, const char *name) {
        for (void *handle : handles) {
            if (void *symbol = ::dlsym(handle, name)) {
                pointer = reinterpret_cast<std::remove_reference_t<decltype(pointer)>>(symbol);
                return true;
            }
        }
        loaded.error = QStringLiteral("%1 has no %2").arg(what, QString::fromUtf8(name));
        return false;
    };
    loaded.complete = resolveAll(loaded.functions, resolve);
    return loaded;
}

// The library as `load` gives it, loaded by the first call of the process (the static makes sure
// two threads never run `load` at once) and logged after `logPrefix` when it is not usable.
template<typename Functions, typename Load>
const LoadedLibrary<Functions> &loadOnce(const QString &logPrefix, Load load)
{
    static const LoadedLibrary<Functions> once = [&] {
        LoadedLibrary<Functions> result = load();
        if (!result.complete)
            logLine(logPrefix + result.error);
        return result;
    }();
    return once;
}

} // namespace tunelo
