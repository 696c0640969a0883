#include "JXCornerView.h"

#include "JXDrawing.h"

#include <QAbstractScrollArea>
#include <QPaintEvent>
#include <QPainter>

namespace tunelo {

JXCornerView::JXCornerView(QWidget *parent) : QWidget(parent) {}

void JXCornerView::paintEvent(QPaintEvent *event)
{
    const QRectF r = event->rect();
    QPainter painter(this);
    painter.fillRect(r, jx::lightGray());
    // White at the top; the last point row stays light grey as the header's bottom line.
    jx::drawGradient(painter, {{0.0, Qt::white}, {1.0, QColor(220, 220, 220)}},
                     QRectF(r.x(), r.y(), r.width(), r.height() - 1), 90);
    // The view sits in the scroll bar's container, so the scroll area is further up.
    const QAbstractScrollArea *area = nullptr;
    for (QWidget *up = parentWidget(); up && !area; up = up->parentWidget())
        area = qobject_cast<const QAbstractScrollArea *>(up);
    if (area && area->frameShape() == QFrame::Box) {
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillRect(QRectF(r.x() + r.width() - 0.5, r.y() + 1, 0.5, r.height() - 1), jx::lightGray());
    }
}

} // namespace tunelo
