#include "WebScrollView.h"

#include "JXScroller.h"

#include <QEvent>
#include <QGridLayout>
#include <QWebEnginePage>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include <algorithm>
#include <cmath>

namespace tunelo {

namespace {

// One arrow click moves the page as far as a notch of the wheel does in the engine.
constexpr int kLineStep = 40;

int whole(qreal value)
{
    return int(std::lround(value));
}

} // namespace

WebScrollView::WebScrollView(QWebEngineView *view, QWidget *parent)
    : QWidget(parent)
    , m_view(view)
    , m_vertical(new JXScroller(Qt::Vertical, this))
    , m_horizontal(new JXScroller(Qt::Horizontal, this))
    , m_corner(new QWidget(this))
{
    setObjectName(QStringLiteral("webScrollView"));
    auto *layout = new QGridLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(view, 0, 0);
    layout->addWidget(m_vertical, 0, 1);
    layout->addWidget(m_horizontal, 1, 0);
    layout->addWidget(m_corner, 1, 1);
    m_corner->setFixedSize(JXScroller::kThickness, JXScroller::kThickness);
    m_corner->setAutoFillBackground(true);
    m_vertical->setSingleStep(kLineStep);
    m_horizontal->setSingleStep(kLineStep);
    m_vertical->hide();
    m_horizontal->hide();
    m_corner->hide();

    view->settings()->setAttribute(QWebEngineSettings::ShowScrollBars, false);
    view->installEventFilter(this);
    // The bars follow the page the view has now: it is made before the scroll view and kept.
    if (QWebEnginePage *page = view->page()) {
        connect(page, &QWebEnginePage::scrollPositionChanged, this, &WebScrollView::pageScrolled);
        connect(page, &QWebEnginePage::contentsSizeChanged, this, &WebScrollView::pageResized);
    }
    connect(m_vertical, &QAbstractSlider::valueChanged, this, &WebScrollView::scrollerMoved);
    connect(m_horizontal, &QAbstractSlider::valueChanged, this, &WebScrollView::scrollerMoved);
}

WebScrollView::~WebScrollView()
{
    // The view and its page go with the children, after this object's own part: they must not
    // report to it on their way out.
    if (m_view) {
        m_view->removeEventFilter(this);
        if (QWebEnginePage *page = m_view->page())
            page->disconnect(this);
    }
}

void WebScrollView::pageScrolled(const QPointF &position)
{
    m_position = position;
    updateScrollers();
}

void WebScrollView::pageResized(const QSizeF &size)
{
    m_contents = size;
    m_layoutSize = visibleSize();
    updateScrollers();
}

QSizeF WebScrollView::visibleSize() const
{
    if (!m_view)
        return {};
    QWebEnginePage *page = m_view->page();
    const qreal zoom = page && page->zoomFactor() > 0 ? page->zoomFactor() : 1.0;
    // The page measures in its own pixels; the view shows them zoomed.
    return QSizeF(m_view->size()) / zoom;
}

void WebScrollView::updateScrollers()
{
    if (!m_view)
        return;
    const QSizeF visible = visibleSize();
    // A page never measures less than the view it was laid out in. Until it has been laid out
    // again in a view that a bar just made narrower or lower, that size says nothing about its
    // content: only a page larger than the view it was laid out in has something to scroll
    // to (else each bar would bring the other for a moment).
    const bool taller = m_contents.height() > m_layoutSize.height() + 0.5;
    const bool wider = m_contents.width() > m_layoutSize.width() + 0.5;
    const int verticalRange = taller ? std::max(0, whole(m_contents.height() - visible.height())) : 0;
    const int horizontalRange = wider ? std::max(0, whole(m_contents.width() - visible.width())) : 0;
    m_followingPage = true;
    m_vertical->setRange(0, verticalRange);
    m_vertical->setPageStep(std::max(1, whole(visible.height())));
    m_vertical->setValue(whole(m_position.y()));
    m_horizontal->setRange(0, horizontalRange);
    m_horizontal->setPageStep(std::max(1, whole(visible.width())));
    m_horizontal->setValue(whole(m_position.x()));
    m_followingPage = false;
    // A bar shows only while there is something to scroll, as a scroll view's bars do.
    m_vertical->setVisible(verticalRange > 0);
    m_horizontal->setVisible(horizontalRange > 0);
    m_corner->setVisible(verticalRange > 0 && horizontalRange > 0);
}

void WebScrollView::scrollerMoved()
{
    if (m_followingPage)
        return;
    scrollPageTo(QPointF(m_horizontal->value(), m_vertical->value()));
}

void WebScrollView::scrollPageTo(const QPointF &position)
{
    if (!m_view || !m_view->page())
        return;
    m_view->page()->runJavaScript(
        QStringLiteral("window.scrollTo(%1, %2);").arg(whole(position.x())).arg(whole(position.y())));
}

bool WebScrollView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_view && event->type() == QEvent::Resize)
        updateScrollers();
    return QWidget::eventFilter(watched, event);
}

} // namespace tunelo
