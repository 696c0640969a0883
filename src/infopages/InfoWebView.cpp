#include "InfoWebView.h"

#include "InfoWebPage.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QWebEngineHistory>

namespace tunelo {

namespace {

// What the engine offers and nothing here carries out.
constexpr QWebEnginePage::WebAction unavailable[] = {
    QWebEnginePage::SavePage,
    QWebEnginePage::ViewSource,
    QWebEnginePage::DownloadLinkToDisk,
    QWebEnginePage::DownloadImageToDisk,
    QWebEnginePage::DownloadMediaToDisk,
    QWebEnginePage::OpenLinkInNewWindow,
    QWebEnginePage::OpenLinkInNewTab,
    QWebEnginePage::OpenLinkInNewBackgroundTab,
    QWebEnginePage::InspectElement,
};

// No separator at either end, nor two in a row, once entries are gone.
void tidySeparators(QMenu *menu)
{
    QAction *previous = nullptr;
    for (QAction *action : menu->actions()) {
        if (action->isSeparator() && (!previous || previous->isSeparator()))
            menu->removeAction(action);
        else
            previous = action;
    }
    if (previous && previous->isSeparator())
        menu->removeAction(previous);
}

} // namespace

InfoWebView::InfoWebView(QWidget *parent)
    : QWebEngineView(parent)
{
}

QMenu *InfoWebView::createContextMenu()
{
    QMenu *menu = createStandardContextMenu();
    if (!menu)
        return nullptr;
    QWebEnginePage *shown = page();
    for (const QWebEnginePage::WebAction action : unavailable)
        menu->removeAction(shown->action(action));

    // The engine enables Back and Forward by its history alone, which still lists pages that are
    // no longer kept. Those entries get a disabled stand-in instead.
    const auto *infoPage = qobject_cast<const InfoWebPage *>(shown);
    const auto standIn = [&](QWebEnginePage::WebAction step, const QWebEngineHistoryItem &destination) {
        QAction *original = shown->action(step);
        if (!infoPage || !original->isEnabled() || !menu->actions().contains(original) || infoPage->canShow(destination.url()))
            return;
        auto *disabled = new QAction(original->icon(), original->text(), menu);
        disabled->setEnabled(false);
        menu->insertAction(original, disabled);
        menu->removeAction(original);
    };
    standIn(QWebEnginePage::Back, history()->backItem());
    standIn(QWebEnginePage::Forward, history()->forwardItem());

    tidySeparators(menu);
    return menu;
}

void InfoWebView::contextMenuEvent(QContextMenuEvent *event)
{
    QMenu *menu = createContextMenu();
    if (!menu)
        return;
    if (menu->isEmpty()) {
        delete menu;
        return;
    }
    menu->setAttribute(Qt::WA_DeleteOnClose, true);
    menu->popup(event->globalPos());
}

} // namespace tunelo
