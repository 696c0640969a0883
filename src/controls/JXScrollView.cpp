#include "JXScrollView.h"

#include "JXDrawing.h"
#include "JXScroller.h"

#include "UserDefaults.h"

#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>

namespace tunelo {

JXScrollView::JXScrollView(QWidget *parent) : QScrollArea(parent)
{
    installCustomScrollers(this);
}

JXScrollView::~JXScrollView() = default;

bool JXScrollView::installCustomScrollers(QAbstractScrollArea *area)
{
    if (!area || UserDefaults::standard().boolForKey(QStringLiteral("UseAquaScrollers")))
        return false;
    // The area takes ownership of the bars it is given.
    area->setVerticalScrollBar(new JXScroller(Qt::Vertical));
    area->setHorizontalScrollBar(new JXScroller(Qt::Horizontal));
    return true;
}

QColor JXScrollView::lineBorderColor()
{
    return jx::lightGray();
}

void JXScrollView::setPlacard(QWidget *placard)
{
    if (placard == m_placard)
        return;
    if (m_placard) {
        m_placard->setParent(nullptr);
        m_placard->deleteLater();
    }
    m_placard = placard;
    if (placard) {
        placard->setParent(this);
        placard->show();
    }
}

void JXScrollView::paintEvent(QPaintEvent *event)
{
    // Paint events of the area reach this for its viewport, beneath the content.
    QScrollArea::paintEvent(event);
    if (!verticalScrollBar()->isVisibleTo(this)) {
        QPainter painter(viewport());
        painter.fillRect(event->rect(), jx::lightGray());
    }
}

bool JXScrollView::event(QEvent *event)
{
    const bool handled = QScrollArea::event(event);
    if (event->type() == QEvent::Paint && frameShape() == QFrame::Box && lineWidth() == 1) {
        // The one-line border in the look's own grey instead of the style's text colour.
        QPainter painter(this);
        painter.setPen(lineBorderColor());
        painter.drawRect(rect().adjusted(0, 0, -1, -1));
    }
    return handled;
}

} // namespace tunelo
