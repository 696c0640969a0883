#pragma once

#include "TuneloLinkTarget.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace tunelo {

// The application's own addresses ("tunelo://current/...", "tunelo://search/...",
// "tunelo://open/playlist/..."), from the information pages and from outside the application.
class TuneloLinks {
public:
    // What becomes of a navigation of the information view.
    struct Navigation {
        enum class Kind {
            LoadInPlace,    // one of our pages, or the video site
            OpenInBrowser,  // refused here; `address` is for the browser
            Dispatch,       // an application address; `address` is for handleURLString()
            Refuse,         // nothing happens but a log line
        };
        Kind kind = Kind::Refuse;
        QString address;
    };

    // How a navigation came about (InfoWebPage tells).
    enum class Cause {
        // A link followed in one of our pages (its main frame), or that page's own script; or, in
        // a page from the web, a link the listener clicked or a window they opened.
        PageLink,
        PageForm, // a form sent from one of our pages
        // Anything else: a frame loading, a page from the web moving by itself, a redirect, the
        // history, a reload.
        Other,
    };

    // `address` is the navigation's absolute address; a form sent from the page also gives its
    // body ("Artist=Los+Ni%C3%B1os"), whose first value is appended to the form's address. Our
    // pages and the video site load in place; an application address chosen in the page is
    // dispatched and a web page chosen in it goes to the browser; anything else is refused and
    // logged.
    static Navigation decideNavigation(const QString &address, Cause cause, const QByteArray &formBody = {});

    // Decides, then acts: the browser or handleURLString(). True when the view is to load the
    // address itself.
    static bool followNavigation(TuneloLinkTarget &target, const QString &address, Cause cause,
                                 const QByteArray &formBody = {});

    // Acts on an application address; one it does not know is logged and has no effect.
    static void handleURLString(TuneloLinkTarget &target, const QString &address);

    // The hint for the link under the mouse (`linkAddress` empty when there is none), for the
    // main window's information line; no value when the line is to stay as it is.
    static std::optional<QString> hintForLink(const QString &linkAddress, PWInfoPage currentPage);

    // The address as a log line shows it: a frame may try a data: address of megabytes, and the
    // start of it says what it was.
    static QString loggedAddress(const QString &address);

    // The text as an application address when its scheme is ours in any letter case ("TUNELO://"
    // names the same address), with the scheme written as handleURLString() compares it; no
    // value for anything else (a file, a web address).
    static std::optional<QString> applicationAddress(const QString &text);

    // The text after the last "/", a "/" at the very end passed over.
    static QString lastPathComponent(const QString &address);
    // Percent escapes decoded as UTF-8; no value when they do not decode.
    static std::optional<QString> decoded(const QString &component);
};

} // namespace tunelo
