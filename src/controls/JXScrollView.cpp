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

bool JXScrollView::event(QEvent *event)
{
    const bool handled = QScrollArea::event(event);
    // Paint events of the area itself (its frame; the viewport and the bars are children
    // drawn over it). Those of the viewport go to paintEvent and are left to the base class.
    if (event->type() == QEvent::Paint) {
        QPainter painter(this);
        if (!verticalScrollBar()->isVisibleTo(this)) {
            painter.fillRect(static_cast<QPaintEvent *>(event)->rect(), jx::lightGray());
        } else if (frameShape() == QFrame::Box && lineWidth() == 1) {
            // The one-line border in the look's own grey instead of the style's text colour.
            painter.setPen(lineBorderColor());
            painter.drawRect(rect().adjusted(0, 0, -1, -1));
        }
    }
    return handled;
}

} // namespace tunelo
