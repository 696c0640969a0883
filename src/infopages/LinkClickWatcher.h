#pragma once

#include <QString>
#include <QUrl>

#include <optional>

namespace tunelo {

// The listener's clicks on links that the information view must act on itself, told apart from
// anything a page's script can ask for.
//
// A script of ours runs in a world of its own in every frame, out of reach of the pages' scripts.
// A trusted click (which no script of a page can make) on a link that would leave the frame's
// document for another window, a modified click included, or, in a page from the web in the main
// frame, for an application address or another site, is asked for as a window instead. The
// engine cannot tell such a request from one that a page's script makes in the same gesture of
// the listener's (a click on the video's play button), nor which frame made it; so the script
// marks the address it asks for with a secret that only this object and its world know, and
// only a marked request stands for a link the listener clicked.
class LinkClickWatcher {
public:
    // A fresh secret, from the system's random source.
    LinkClickWatcher();

    // The script, for QWebEngineScript::ApplicationWorld at document creation in every frame.
    // `ownScheme`: the scheme of our own pages, whose plain link clicks the view's navigation
    // policy sees as they are.
    QString scriptSource(const QString &ownScheme) const;

    // The address of the link the listener clicked, exactly as the link had it (fully encoded,
    // its own fragment kept), when the requested window carries this watcher's mark; no value
    // for any other request.
    std::optional<QString> clickedLinkAddress(const QUrl &requested) const;

private:
    QString m_mark;
};

} // namespace tunelo
