#include "TuneloURLScheme.h"

#include "InfoPageServer.h"

#include <QWebEngineProfile>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>

namespace tunelo {

namespace {

// A literal, not a QByteArray object: registration may run from another file's static
// initialiser, before objects of this file are constructed.
constexpr char schemeName[] = "tunelo";

class TuneloURLSchemeHandler : public QWebEngineUrlSchemeHandler {
public:
    using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;

    void requestStarted(QWebEngineUrlRequestJob *job) override
    {
        job->fail(QWebEngineUrlRequestJob::RequestDenied);
    }
};

} // namespace

void registerTuneloURLScheme()
{
    static const bool registered = [] {
        QWebEngineUrlScheme scheme(schemeName);
        // Path syntax: the engine keeps "tunelo://search/artist/Name" as written instead of
        // reading "search" as a host to be normalised.
        scheme.setSyntax(QWebEngineUrlScheme::Syntax::Path);
        QWebEngineUrlScheme::registerScheme(scheme);
        InfoPageServer::registerScheme();
        return true;
    }();
    (void)registered;
}

void installTuneloURLSchemeHandler(QWebEngineProfile *profile)
{
    if (!profile || profile->urlSchemeHandler(schemeName))
        return;
    profile->installUrlSchemeHandler(schemeName, new TuneloURLSchemeHandler(profile));
}

} // namespace tunelo
