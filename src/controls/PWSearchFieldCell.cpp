/*
 * Paints the search field's background, loaded once, into the band from drawingRect(), which the
 * field also uses to place its text.
 */
#include "PWSearchFieldCell.h"

#include "SliderAndSearchImages.h"

#include <QPainter>

namespace tunelo {

QRectF PWSearchFieldCell::drawingRect(const QRectF &frame)
{
    // A field 22 high gets a band from y = 1 to 21.
    return QRectF(frame.x(), frame.y() + 1.0, frame.width(), kDrawingHeight);
}

void PWSearchFieldCell::drawWithFrame(QPainter *painter, const QRectF &frame)
{
    if (!m_loaded) {
        m_loaded = true;
        m_bg = sliderAndSearchImage(QStringLiteral("search-field.png"));
    }
    // Without the image, nothing is drawn.
    if (m_bg.isNull())
        return;
    painter->save();
    painter->setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter->setOpacity(1.0);
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->drawPixmap(drawingRect(frame), m_bg, QRectF(QPointF(0, 0), m_bg.size()));
    painter->restore();
}

} // namespace tunelo
