#include "WebSnippets.h"

#include "InfoPageServer.h"
#include "Log.h"

#include <QFile>
#include <QHash>

// Q_INIT_RESOURCE names a function of the global namespace; it cannot be used inside ours.
static void initPageResources()
{
    Q_INIT_RESOURCE(pages);
    // Debian's Prototype library, compiled in from the build folder.
    Q_INIT_RESOURCE(prototype);
}

namespace tunelo {

namespace {

QString snippet(const QString &name)
{
    WebSnippets::registerResources();
    // The texts never change while the program runs.
    static QHash<QString, QString> cache;
    const auto found = cache.constFind(name);
    if (found != cache.constEnd())
        return *found;
    QFile file(QStringLiteral(":/pagetemplates/") + name + QStringLiteral(".html"));
    if (!file.open(QIODevice::ReadOnly)) {
        logLine(QStringLiteral("Page template missing: %1").arg(name));
        return {};
    }
    const QString text = QString::fromUtf8(file.readAll());
    cache.insert(name, text);
    return text;
}

} // namespace

QString WebSnippets::blueStyle() { return snippet(QStringLiteral("blueStyle")); }
QString WebSnippets::grayStyle() { return snippet(QStringLiteral("grayStyle")); }
QString WebSnippets::errorPage() { return snippet(QStringLiteral("errorPage")); }
QString WebSnippets::busyPage() { return snippet(QStringLiteral("busyPage")); }
QString WebSnippets::startPage() { return snippet(QStringLiteral("startPage")); }
QString WebSnippets::artistPage() { return snippet(QStringLiteral("artistPage")); }
QString WebSnippets::albumPage() { return snippet(QStringLiteral("albumPage")); }
QString WebSnippets::trackPage() { return snippet(QStringLiteral("trackPage")); }
QString WebSnippets::imagesPage() { return snippet(QStringLiteral("imagesPage")); }
QString WebSnippets::feedPage() { return snippet(QStringLiteral("feedPage")); }

void WebSnippets::registerResources()
{
    // The resources sit in a static library, whose registration the linker drops unless
    // something refers to it.
    static const bool registered = [] {
        initPageResources();
        return true;
    }();
    (void)registered;
}

QUrl WebSnippets::resourceBaseURL()
{
    return QUrl(QString::fromLatin1(InfoPageServer::schemeName) + QStringLiteral("://pages/"));
}

QString WebSnippets::resourceAddress(const QString &name)
{
    return resourceBaseURL().resolved(QUrl(name)).toString();
}

} // namespace tunelo
