#pragma once

#include <QPixmap>
#include <QRectF>

class QPainter;

namespace tunelo {

// The look of the main window's search field: its background image stretched into a band 20
// points high that starts 1 point below the field's top, in which the field's own text,
// placeholder and buttons are drawn too. The image is loaded at the first drawing and kept.
class PWSearchFieldCell {
public:
    // The band the background and the interior are drawn in, for a field of this frame.
    static QRectF drawingRect(const QRectF &frame);
    static constexpr double kDrawingHeight = 20.0;

    // Draws the background; the field draws its interior in drawingRect() afterwards.
    void drawWithFrame(QPainter *painter, const QRectF &frame);

private:
    bool m_loaded = false;
    QPixmap m_bg;
};

} // namespace tunelo
