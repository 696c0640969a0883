#pragma once

#include <QByteArray>
#include <QHash>
#include <QUrl>
#include <QWebEngineUrlSchemeHandler>

#include <deque>
#include <optional>

class QWebEnginePage;
class QWebEngineProfile;

namespace tunelo {

// Serves the information pages to the web engine from memory, under a scheme of ours
// ("tunelo-page://pages/"), together with the images and scripts they name by relative name,
// which come from the compiled-in ":/pages". A page handed to the engine as text instead
// (QWebEnginePage::setHtml) becomes a data: address, which the engine caps at 2 MB: a long
// biography would never show and leave the previous page on screen.
class InfoPageServer : public QWebEngineUrlSchemeHandler {
    Q_OBJECT
public:
    static constexpr char schemeName[] = "tunelo-page";
    // Pages kept for each web page, so that going back or reloading finds the last few again.
    static constexpr std::size_t pagesKept = 8;

    // Makes the scheme known to the engine; must run before the application object is made
    // (registerTuneloURLScheme() calls it). Calling it again does nothing.
    static void registerScheme();

    // Shows `html` in `page` as one of our pages, its relative names resolved against
    // WebSnippets::resourceBaseURL(). Answers the address under which it is served.
    static QUrl load(QWebEnginePage *page, const QString &html);

    // The server of the profile, installed the first time it is asked for.
    static InfoPageServer *of(QWebEngineProfile *profile);

    // False for the address of one of our pages that is no longer kept: the engine would show its
    // own "couldn't be accessed" page for it. True for any other address.
    bool canShow(const QUrl &address) const;

    void requestStarted(QWebEngineUrlRequestJob *job) override;

private:
    explicit InfoPageServer(QObject *parent);

    QUrl publish(QWebEnginePage *page, const QString &html);
    // The number of the page at that address; no value for any other address.
    static std::optional<quint64> pageNumber(const QUrl &address);
    // The text of a published page; a null array when there is none of that number.
    QByteArray pageText(quint64 number) const;

    struct Published {
        quint64 number = 0;
        QByteArray html;
    };
    QHash<const QObject *, std::deque<Published>> m_pages;
    quint64 m_lastNumber = 0;
};

} // namespace tunelo
