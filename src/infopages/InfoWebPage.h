#pragma once

#include "LinkClickWatcher.h"
#include "TuneloLinks.h"

#include <QWebEnginePage>

#include <functional>

class QWebEngineNewWindowRequest;

namespace tunelo {

// The information view's page: every navigation, of the page or of a frame inside it, is put to
// the controller's policy, which loads it in place, sends it to the browser or acts on it.
//
// How a navigation came about decides whether it may act: the engine reports a page's script
// moving the page just as it reports a link click. Our own pages' scripts are ours (the start
// page sends its field that way), so in our pages both count as chosen. A page from the web (the
// video site's, after "Watch video...") gets no such trust: it reaches an application address, a
// new window or the browser only through the listener. There, a link the listener clicks that
// leaves the site is turned into a window request that LinkClickWatcher marks, and only marked
// window requests are followed, whatever page or frame shows: the page's own script can neither
// act nor open anything by itself, not even in the listener's click on something else.
class InfoWebPage : public QWebEnginePage {
    Q_OBJECT
public:
    // The absolute address, fully encoded as the pages write it, and how the navigation came
    // about. True: the view loads the address.
    using Policy = std::function<bool(const QString &address, TuneloLinks::Cause cause)>;

    InfoWebPage(QWebEngineProfile *profile, Policy policy, QObject *parent = nullptr);

    // Whether the view shows one of our pages rather than a page from the web.
    bool showsOwnPage() const;
    // Whether the address shows something when the view goes there: one of our pages that is no
    // longer kept would be the engine's "couldn't be accessed" page.
    bool canShow(const QUrl &address) const;

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame) override;

private:
    void newWindowWanted(QWebEngineNewWindowRequest &request);
    void installLinkClickWatcher();

    Policy m_policy;
    LinkClickWatcher m_linkClickWatcher;
};

} // namespace tunelo
