/*
 * Works out where a slider's groove, fill and knob go and paints them from images. Drawing goes
 * groove, fill, knob, so each covers the one before. The positions are computed from the control's
 * current value at every call, and only the images are kept. Methods that need image sizes call
 * loadImages first, so they can be called before any drawing.
 */
#include "PWVolumeSliderCell.h"

#include "ImageDrawing.h"
#include "PWImageSlider.h"
#include "SliderAndSearchImages.h"

#include <QPainter>

#include <cmath>

namespace tunelo {

namespace {

// The fill's pieces sit this far below the view's top, inside the groove.
constexpr double kFillTop = 5.0;
// Above half volume the fill stops short of the knob's far side by this much.
constexpr double kUpperHalfDeduction = 4.0;

} // namespace

PWVolumeSliderCell::PWVolumeSliderCell(const PWImageSlider *control) : m_control(control) {}

void PWVolumeSliderCell::loadImages()
{
    if (m_loaded)
        return;
    // Set before loading, so images that fail to load are not requested again.
    m_loaded = true;
    m_bgImage = sliderAndSearchImage(QStringLiteral("volume-empty.png"));
    m_knob = sliderAndSearchImage(QStringLiteral("volume-knob.png"));
    m_leftImage = sliderAndSearchImage(QStringLiteral("volume-fill-cap-left.png"));
    m_fillImage = sliderAndSearchImage(QStringLiteral("volume-fill-middle.png"));
    m_rightImage = sliderAndSearchImage(QStringLiteral("volume-fill-cap-right.png"));
}

double PWVolumeSliderCell::knobWidth()
{
    loadImages();
    return imageSize(m_knob).width();
}

void PWVolumeSliderCell::drawWithFrame(QPainter *painter, const QRectF &frame)
{
    loadImages();
    const QSizeF background = imageSize(m_bgImage);
    drawImageInRect(painter, QRectF(QPointF(frame.x(), frame.y() + (frame.height() - background.height()) / 2), background),
              m_bgImage);
    drawBarInside(painter, frame, true);
    drawKnob(painter, knobRect(frame));
}

PWVolumeSliderCell::FillPieces PWVolumeSliderCell::fillPieces(double frameWidth)
{
    loadImages();
    const double value = m_control->doubleValue();
    const double maximum = m_control->maxValue();
    // The default pieces have a null left cap, which is what isEmpty tests; drawBarInside then
    // paints nothing.
    if (value <= 0.0 || maximum <= 0.0)
        return {};
    const QSizeF left = imageSize(m_leftImage);
    const QSizeF right = imageSize(m_rightImage);
    const double height = left.height();

    // With a frame 80 wide, a maximum of 1 and caps 3 wide, a value of 0.25 gives floor(20) - 3 =
    // 17. At 0.75 it is 60 - 3 = 57, less the deduction of 4, so 53.
    double middleWidth = std::floor(frameWidth * value / maximum) - right.width();
    if (value > maximum / 2)
        middleWidth -= kUpperHalfDeduction;
    FillPieces pieces;
    pieces.leftCap = QRectF(0, kFillTop, left.width(), height);
    pieces.middle = QRectF(left.width(), kFillTop, middleWidth, height);
    pieces.rightCap = QRectF(left.width() + middleWidth, kFillTop, right.width(), height);
    return pieces;
}

void PWVolumeSliderCell::drawBarInside(QPainter *painter, const QRectF &frame, bool)
{
    const FillPieces pieces = fillPieces(frame.width());
    if (pieces.isEmpty())
        return;
    drawImageInRect(painter, pieces.leftCap, m_leftImage);
    drawImageInRect(painter, pieces.middle, m_fillImage);
    drawImageInRect(painter, pieces.rightCap, m_rightImage);
}

QRectF PWVolumeSliderCell::knobRect(const QRectF &frame)
{
    const double knob = knobWidth();
    const double span = m_control->maxValue() - m_control->minValue();
    // A range of zero width puts the knob at the left end instead of dividing by zero.
    const double fraction = span > 0 ? (m_control->doubleValue() - m_control->minValue()) / span : 0.0;
    // The knob travels the frame's width less its own, so it stays inside at both ends: in a frame
    // 80 wide a knob of 16 at half way starts at 32.
    return QRectF(frame.x() + fraction * (frame.width() - knob), frame.y(), knob, frame.height());
}

QRectF PWVolumeSliderCell::knobImageRect(const QRectF &rect)
{
    loadImages();
    double x = rect.x();
    double y = rect.y();
    // A knob rectangle off the view's edge is placed again from the value, taken as 0 to 1.
    if (x < 0 || y < 0) {
        x = m_control->floatValue() * (m_control->width() - imageSize(m_knob).width());
        y = 0;
    }
    const QSizeF knob = imageSize(m_knob);
    // The image keeps its natural size and is centred: 12 high in a rectangle of 16, it sits 2
    // below the top.
    return QRectF(QPointF(x + (rect.width() - knob.width()) / 2, y + (rect.height() - knob.height()) / 2), knob);
}

void PWVolumeSliderCell::drawKnob(QPainter *painter, const QRectF &rect)
{
    drawImageInRect(painter, knobImageRect(rect), m_knob);
}

} // namespace tunelo
