#pragma once

#include <QPointF>
#include <QPointer>
#include <QSizeF>
#include <QWebEngineView>
#include <QWidget>

namespace tunelo {

class JXScroller;

// The scroll view around the information pages' web view. The engine's own scroll bars are
// hidden and a JXScroller pair takes their place beside the page, always the application's own
// bars whatever "UseAquaScrollers" holds: the engine's bars could not be restyled, and the page
// is part of the window's look. The bars follow the page's scroll position and size, and moving
// a bar scrolls the page.
class WebScrollView : public QWidget {
    Q_OBJECT
public:
    // Takes `view` as its child.
    explicit WebScrollView(QWebEngineView *view, QWidget *parent = nullptr);
    ~WebScrollView() override;

    QWebEngineView *webView() const { return m_view; }
    JXScroller *verticalScroller() const { return m_vertical; }
    JXScroller *horizontalScroller() const { return m_horizontal; }

    // The page's scroll position and contents size as last reported, in the page's pixels.
    QPointF scrollPosition() const { return m_position; }
    QSizeF contentsSize() const { return m_contents; }

    // Scrolls the page to a position, as a move of the bars does.
    void scrollPageTo(const QPointF &position);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void pageScrolled(const QPointF &position);
    void pageResized(const QSizeF &size);
    void updateScrollers();
    QSizeF visibleSize() const;
    void scrollerMoved();

    QPointer<QWebEngineView> m_view;
    JXScroller *m_vertical = nullptr;
    JXScroller *m_horizontal = nullptr;
    QWidget *m_corner = nullptr;
    QPointF m_position;
    QSizeF m_contents;
    // The view's size when the page last reported its contents size.
    QSizeF m_layoutSize;
    // Set while the bars are set from the page, so that they do not send it back.
    bool m_followingPage = false;
};

} // namespace tunelo
