#include "InfoPageServer.h"

#include "Log.h"
#include "WebSnippets.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QRegularExpression>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

namespace tunelo {

namespace {

constexpr char pagesHost[] = "pages";

void reply(QWebEngineUrlRequestJob *job, const QByteArray &contentType, const QByteArray &data)
{
    // The engine reads the device after this returns; it goes with the job.
    auto *body = new QBuffer(job);
    body->setData(data);
    body->open(QIODevice::ReadOnly);
    job->reply(contentType, body);
}

} // namespace

void InfoPageServer::registerScheme()
{
    static const bool registered = [] {
        QWebEngineUrlScheme scheme(schemeName);
        // A host, so that the pages' relative names resolve as in any web folder. No flags: the
        // pages take their images and scripts from this server and pictures from the web, and a
        // page made of text from the web has no business with the listener's files. Not a local
        // scheme either: the engine would then keep the pages from showing pictures from the web.
        scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
        QWebEngineUrlScheme::registerScheme(scheme);
        return true;
    }();
    (void)registered;
}

InfoPageServer::InfoPageServer(QObject *parent)
    : QWebEngineUrlSchemeHandler(parent)
{
    WebSnippets::registerResources();
}

InfoPageServer *InfoPageServer::of(QWebEngineProfile *profile)
{
    if (!profile)
        return nullptr;
    if (const QWebEngineUrlSchemeHandler *installed = profile->urlSchemeHandler(schemeName))
        return qobject_cast<InfoPageServer *>(const_cast<QWebEngineUrlSchemeHandler *>(installed));
    auto *server = new InfoPageServer(profile);
    profile->installUrlSchemeHandler(schemeName, server);
    return server;
}

QUrl InfoPageServer::load(QWebEnginePage *page, const QString &html)
{
    InfoPageServer *server = page ? of(page->profile()) : nullptr;
    if (!server)
        return {};
    const QUrl address = server->publish(page, html);
    page->load(address);
    return address;
}

QUrl InfoPageServer::publish(QWebEnginePage *page, const QString &html)
{
    if (!m_pages.contains(page))
        connect(page, &QObject::destroyed, this, [this](QObject *gone) { m_pages.remove(gone); });
    std::deque<Published> &pages = m_pages[page];
    pages.push_back({++m_lastNumber, html.toUtf8()});
    while (pages.size() > pagesKept)
        pages.pop_front();
    return WebSnippets::resourceBaseURL().resolved(QUrl(QStringLiteral("page-%1.html").arg(m_lastNumber)));
}

std::optional<quint64> InfoPageServer::pageNumber(const QUrl &address)
{
    if (address.scheme() != QLatin1String(schemeName) || address.host() != QLatin1String(pagesHost))
        return std::nullopt;
    static const QRegularExpression pageName(QStringLiteral("^/page-(\\d+)\\.html$"));
    const QRegularExpressionMatch match = pageName.match(address.path());
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(1).toULongLong();
}

bool InfoPageServer::canShow(const QUrl &address) const
{
    const std::optional<quint64> number = pageNumber(address);
    return !number || !pageText(*number).isNull();
}

QByteArray InfoPageServer::pageText(quint64 number) const
{
    for (const std::deque<Published> &pages : m_pages)
        for (const Published &published : pages)
            if (published.number == number)
                return published.html;
    return {};
}

void InfoPageServer::requestStarted(QWebEngineUrlRequestJob *job)
{
    const QUrl address = job->requestUrl();
    if (job->requestMethod() != "GET") {
        job->fail(QWebEngineUrlRequestJob::RequestDenied);
        return;
    }
    if (address.host() != QLatin1String(pagesHost)) {
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    if (const std::optional<quint64> number = pageNumber(address)) {
        const QByteArray html = pageText(*number);
        if (html.isNull()) {
            // An address kept by the history after the page itself was let go of; the view's
            // history does not go there (InfoWebPage).
            job->fail(QWebEngineUrlRequestJob::UrlNotFound);
            return;
        }
        reply(job, "text/html;charset=utf-8", html);
        return;
    }
    const QString path = address.path();

    // A resource of the pages: only what lies under ":/pages".
    const QString name = QDir::cleanPath(path);
    const QFileInfo resource(QStringLiteral(":/pages") + name);
    QFile file(resource.filePath());
    if (!name.startsWith(u'/') || name.contains(QLatin1String("..")) || !resource.isFile()
        || !file.open(QIODevice::ReadOnly)) {
        logLine(QStringLiteral("Page resource not found: %1").arg(address.toString()));
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    static const QMimeDatabase types;
    reply(job, types.mimeTypeForFile(name, QMimeDatabase::MatchExtension).name().toLatin1(), file.readAll());
}

} // namespace tunelo
