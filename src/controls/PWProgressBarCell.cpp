/*
 * Turns the control's value into rectangles for the fill and draws the images into them.
 * drawWithFrame() paints the groove, then asks fillPieces() for the layout, which reads the value
 * and maximum from the control on each call, so the cell holds no copy that could go stale.
 */
#include "PWProgressBarCell.h"

#include "ImageDrawing.h"
#include "PWImageSlider.h"
#include "SliderAndSearchImages.h"

#include <QPainter>

#include <cmath>

namespace tunelo {

PWProgressBarCell::PWProgressBarCell(const PWImageSlider *control) : m_control(control) {}

void PWProgressBarCell::loadImages()
{
    if (m_loaded)
        return;
    // Set before loading, so an image that fails to load is not tried again.
    m_loaded = true;
    m_bg = sliderAndSearchImage(QStringLiteral("progress-bg.png"));
    m_leftCap = sliderAndSearchImage(QStringLiteral("progress-fill-cap-left.png"));
    // The middle is drawn stretched to whatever width the value gives it.
    m_filler = sliderAndSearchImage(QStringLiteral("progress-fill-middle.png"));
    m_rightCap = sliderAndSearchImage(QStringLiteral("progress-fill-cap-right.png"));
}

PWProgressBarCell::FillPieces PWProgressBarCell::fillPieces(const QRectF &frame)
{
    // The layout depends on the caps' sizes, and this may be called before any drawing.
    loadImages();
    const double value = m_control->doubleValue();
    const double maximum = m_control->maxValue();
    // Also keeps a maximum of 0 out of the division below.
    if (value <= 0.0 || maximum <= 0.0)
        return {};
    const QRectF inner(frame.x() + 1.0, frame.y() + 2.0, frame.width() - 2.0, kBarHeight - 4.0);
    const QSizeF left = imageSize(m_leftCap);
    const QSizeF right = imageSize(m_rightCap);
    const double height = left.height();

    FillPieces pieces;
    pieces.leftCap = QRectF(inner.x(), inner.y(), left.width(), height);
    // In a frame 200 wide, 50 of 100 gives floor(198 * 0.5) = 99; a right cap 4 wide leaves 95 for
    // the middle.
    const double middleWidth = std::floor(inner.width() * value / maximum) - right.width();
    if (middleWidth > 0)
        pieces.middle = QRectF(pieces.leftCap.right(), inner.y(), middleWidth, height);
    // A middle of a point or less would leave a gap or an overlap: the caps then meet.
    const double rightX = middleWidth > 1.0 ? pieces.leftCap.right() + middleWidth : pieces.leftCap.right();
    pieces.rightCap = QRectF(rightX, inner.y(), right.width(), height);
    return pieces;
}

void PWProgressBarCell::drawWithFrame(QPainter *painter, const QRectF &frame)
{
    loadImages();
    drawImageInRect(painter, QRectF(frame.x(), frame.y(), frame.width(), kBarHeight), m_bg);
    const FillPieces pieces = fillPieces(frame);
    if (pieces.isEmpty())
        return;
    // The right cap goes last: a middle of one point or less starts at the same x, and the cap is
    // drawn over it.
    drawImageInRect(painter, pieces.leftCap, m_leftCap);
    drawImageInRect(painter, pieces.middle, m_filler);
    drawImageInRect(painter, pieces.rightCap, m_rightCap);
}

} // namespace tunelo
