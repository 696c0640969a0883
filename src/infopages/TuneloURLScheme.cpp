#include "TuneloURLScheme.h"

#include <QWebEngineUrlScheme>

namespace tunelo {

void registerTuneloURLScheme()
{
    static const bool registered = [] {
        QWebEngineUrlScheme scheme("tunelo");
        // Path syntax: the engine keeps "tunelo://search/artist/Name" as written instead of
        // reading "search" as a host to be normalised.
        scheme.setSyntax(QWebEngineUrlScheme::Syntax::Path);
        QWebEngineUrlScheme::registerScheme(scheme);
        return true;
    }();
    (void)registered;
}

} // namespace tunelo
