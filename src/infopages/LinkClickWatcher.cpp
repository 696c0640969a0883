#include "LinkClickWatcher.h"

#include <QRandomGenerator>

namespace tunelo {

namespace {

// %1: the mark, %2: the scheme of our pages. Registered before any script of a page, so its
// listeners are the first to see a click. The mark goes in the fragment, which no request sends
// to a server: "#<mark>" for a link without a fragment, "#<mark>-<fragment>" for one with one
// (an empty one included), so that the link's address can be given back exactly.
const char watcherScript[] = R"JS(
(function () {
    var mark = '%1';
    var ownPage = location.protocol === '%2:';
    var mainFrame = window.top === window;
    function clickedLink(event) {
        var path = event.composedPath();
        for (var i = 0; i < path.length; ++i) {
            var node = path[i];
            if ((node instanceof HTMLAnchorElement || node instanceof HTMLAreaElement) && node.hasAttribute('href'))
                return node;
        }
        return null;
    }
    function namesAFrame(name) {
        var frames = document.querySelectorAll('iframe[name], frame[name]');
        for (var i = 0; i < frames.length; ++i)
            if (frames[i].getAttribute('name') === name)
                return true;
        return false;
    }
    // Whether the engine would follow the link in some other window than this frame's.
    function opensElsewhere(link, event) {
        if (event.ctrlKey || event.shiftKey || event.metaKey || event.button === 1)
            return true;
        var name = link.getAttribute('target');
        if (name === null) {
            var base = document.querySelector('base[target]');
            name = base ? base.getAttribute('target') : '';
        }
        var keyword = name.toLowerCase();
        if (name === '' || keyword === '_self')
            return false;
        if (keyword === '_top' || keyword === '_parent')
            return !mainFrame;
        return !namesAFrame(name);
    }
    function leavesSite(link) {
        if (link.protocol === 'tunelo:')
            return true;
        var web = link.protocol === 'http:' || link.protocol === 'https:';
        return web && link.origin !== location.origin;
    }
    function follow(event) {
        if (!event.isTrusted)
            return;
        var link = clickedLink(event);
        if (!link)
            return;
        if (!opensElsewhere(link, event) && (ownPage || !mainFrame || !leavesSite(link)))
            return;
        event.preventDefault();
        var address = link.href;
        var fragment = address.indexOf('#');
        window.open(fragment < 0 ? address + '#' + mark
                                 : address.slice(0, fragment) + '#' + mark + '-' + address.slice(fragment + 1));
    }
    window.addEventListener('click', follow, true);
    window.addEventListener('auxclick', function (event) {
        if (event.button === 1)
            follow(event);
    }, true);
})();
)JS";

} // namespace

LinkClickWatcher::LinkClickWatcher()
{
    quint32 words[4];
    QRandomGenerator::system()->fillRange(words);
    for (const quint32 word : words)
        m_mark += QStringLiteral("%1").arg(word, 8, 16, QLatin1Char('0'));
}

QString LinkClickWatcher::scriptSource(const QString &ownScheme) const
{
    return QString::fromLatin1(watcherScript).arg(m_mark, ownScheme);
}

std::optional<QString> LinkClickWatcher::clickedLinkAddress(const QUrl &requested) const
{
    // Fully encoded, the first "#" is where the fragment starts: the other parts write it as
    // "%23".
    const QString address = requested.toString(QUrl::FullyEncoded);
    const qsizetype fragment = address.indexOf(u'#');
    if (fragment < 0 || QStringView(address).mid(fragment + 1, m_mark.size()) != m_mark)
        return std::nullopt;
    const QStringView rest = QStringView(address).mid(fragment + 1 + m_mark.size());
    if (rest.isEmpty())
        return address.left(fragment);
    if (!rest.startsWith(u'-'))
        return std::nullopt;
    return address.left(fragment) + u'#' + rest.mid(1);
}

} // namespace tunelo
