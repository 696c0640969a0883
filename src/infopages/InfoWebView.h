#pragma once

#include <QWebEngineView>

class QMenu;

namespace tunelo {

// The information pages' web view. Its context menu offers what works in it: no saving of pages,
// pictures or links and no page source (the application has nowhere to put them), no new windows
// (a link does here what a click on it does), and Back or Forward only to a page that can still
// be shown.
class InfoWebView : public QWebEngineView {
    Q_OBJECT
public:
    explicit InfoWebView(QWidget *parent = nullptr);

    // The menu for the place last asked about (lastContextMenuRequest()), owned by the caller.
    QMenu *createContextMenu();

protected:
    void contextMenuEvent(QContextMenuEvent *event) override;
};

} // namespace tunelo
