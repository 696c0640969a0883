/*
 * Computes one rounded outline from the widget's size and border width and uses it both to clip
 * the gradient and to stroke the border, so the two keep the same shape. The setters store a value
 * and ask for a repaint, some of them only when the gradient flag calls for it. The constructor
 * applies the defaults; awakeFromNib applies them again and then its own look, so colours, fonts
 * and flags set before it are overwritten, while the title text stays.
 */
#include "RoundedBox.h"

#include <QApplication>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tunelo {

namespace {

// A line from the path's current point towards `corner`, then a circular arc of `radius` tangent
// to both legs of the corner, ending on the leg towards `towards`.
void appendArcFromPoint(QPainterPath &path, const QPointF &corner, const QPointF &towards, double radius)
{
    const QPointF current = path.currentPosition();
    const QPointF in = current - corner;
    const QPointF out = towards - corner;
    const double inLength = std::hypot(in.x(), in.y());
    const double outLength = std::hypot(out.x(), out.y());
    const double cross = in.x() * out.y() - in.y() * out.x();
    // No arc can be fitted to a zero radius, a leg without length or legs in one line (cross
    // product near zero), so the corner stays a plain point. This also keeps the divisions below
    // away from zero.
    if (radius <= 0 || inLength == 0 || outLength == 0 || std::abs(cross) < 1e-12) {
        path.lineTo(corner);
        return;
    }
    const QPointF inUnit = in / inLength;
    const QPointF outUnit = out / outLength;
    // Rounding can push the dot product of two unit vectors slightly past 1 or -1, where acos
    // returns NaN; the clamp prevents that.
    const double angle = std::acos(std::clamp(inUnit.x() * outUnit.x() + inUnit.y() * outUnit.y(), -1.0, 1.0));
    // The arc touches each leg this far from the corner. For a right angle and radius 4 it is 4 /
    // tan(45°) = 4, and the centre lies 4 / sin(45°), about 5.66, along the bisector.
    const double tangentDistance = radius / std::tan(angle / 2);
    const QPointF start = corner + inUnit * tangentDistance;
    const QPointF end = corner + outUnit * tangentDistance;
    QPointF bisector = inUnit + outUnit;
    bisector /= std::hypot(bisector.x(), bisector.y());
    const QPointF centre = corner + bisector * (radius / std::sin(angle / 2));

    // Qt's angles run counter-clockwise on screen, where y grows downwards.
    const auto degreesOf = [&centre](const QPointF &point) {
        return std::atan2(-(point.y() - centre.y()), point.x() - centre.x()) * 180.0 / std::numbers::pi;
    };
    const double startAngle = degreesOf(start);
    // The raw difference can go the long way round, because atan2 jumps at 180 degrees. At the
    // bottom-left corner the arc starts at -90 and may end at 180: the difference of 270 becomes
    // -90, the short quarter turn.
    double sweep = degreesOf(end) - startAngle;
    while (sweep > 180)
        sweep -= 360;
    while (sweep < -180)
        sweep += 360;
    path.lineTo(start);
    path.arcTo(QRectF(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius), startAngle, sweep);
}

// An invalid colour stays invalid instead of turning into black, since paintEvent takes invalid to
// mean that there is no gradient.
QColor rgbOrNone(const QColor &color)
{
    return color.isValid() ? color.toRgb() : QColor();
}

} // namespace

RoundedBox::RoundedBox(QWidget *parent) : QWidget(parent)
{
    setDefaults();
}

void RoundedBox::setDefaults()
{
    setTitleEditable(true);
    setBorderWidth(2.0);
    // The platform's grey and light grey: a half and two thirds of white.
    setBorderColor(QColor::fromRgbF(0.5f, 0.5f, 0.5f));
    setTitleColor(Qt::white);
    setGradientStartColor(QColor::fromRgbF(0.92f, 0.92f, 0.92f));
    setGradientEndColor(QColor::fromRgbF(0.82f, 0.82f, 0.82f));
    setBackgroundColor(QColor::fromRgbF(0.9f, 0.9f, 0.9f));
    QFont font = QApplication::font();
    // The platform's small-control size; a point is a device-independent pixel here.
    font.setPixelSize(11);
    font.setBold(true);
    setTitleFont(font);
    setDrawsFullTitleBar(false);
    setSelected(false);
    setDrawsGradientBackground(true);
}

void RoundedBox::awakeFromNib()
{
    // The defaults must come first: setDefaults writes every property changed below and would undo
    // them.
    setDefaults();
    setBorderWidth(1.5);
    setTitleEditable(false);
    setBorderColor(QColor::fromRgbF(2.0f / 3.0f, 2.0f / 3.0f, 2.0f / 3.0f));
    setGradientStartColor(QColor(239, 243, 229));
    setGradientEndColor(QColor(226, 238, 208));
}

void RoundedBox::setBorderWidth(double width)
{
    m_borderWidth = width;
    update();
}

void RoundedBox::setBorderColor(const QColor &color)
{
    m_borderColor = color;
    update();
}

void RoundedBox::setGradientStartColor(const QColor &color)
{
    m_gradientStartColor = rgbOrNone(color);
    // The colour is stored in either case; with the flag off it shows at the next repaint that
    // something else causes.
    if (m_drawsGradientBackground)
        update();
}

void RoundedBox::setGradientEndColor(const QColor &color)
{
    m_gradientEndColor = rgbOrNone(color);
    if (m_drawsGradientBackground)
        update();
}

void RoundedBox::setBackgroundColor(const QColor &color)
{
    m_backgroundColor = color;
    if (!m_drawsGradientBackground)
        update();
}

void RoundedBox::setDrawsFullTitleBar(bool flag)
{
    m_drawsFullTitleBar = flag;
    update();
}

void RoundedBox::setSelected(bool flag)
{
    m_selected = flag;
    update();
}

void RoundedBox::setDrawsGradientBackground(bool flag)
{
    m_drawsGradientBackground = flag;
    update();
}

void RoundedBox::setTitle(const QString &title)
{
    m_title = title;
    update();
}

void RoundedBox::setTitleColor(const QColor &color)
{
    m_titleColor = color;
    update();
}

void RoundedBox::setTitleFont(const QFont &font)
{
    m_titleFont = font;
    update();
}

QPainterPath RoundedBox::outlinePath() const
{
    const double inset = m_borderWidth / 2;
    // The smallest whole-point rectangle around the inset bounds keeps the border on pixel edges.
    const QRectF r = QRectF(rect()).adjusted(inset, inset, -inset, -inset).toAlignedRect();
    // Adding a half and truncating rounds these coordinates to the nearest whole number. The
    // aligned rectangle is whole already, so only the midpoints can change. A box 101 wide with a
    // border of 2 runs from 1 to 100, and its middle, 50.5, becomes 51.
    const double x0 = std::trunc(r.x() + 0.5);
    const double x1 = std::trunc(r.x() + r.width() + 0.5);
    const double xm = std::trunc(r.x() + r.width() / 2 + 0.5);
    const double y0 = std::trunc(r.y() + 0.5);
    const double y1 = std::trunc(r.y() + r.height() + 0.5);
    const double ym = std::trunc(r.y() + r.height() / 2 + 0.5);

    QPainterPath path;
    // The path starts in the middle of the top edge and runs clockwise. Each call continues from
    // the end of the previous arc, and the midpoints passed as targets only give the direction of
    // the next leg. closeSubpath draws the last half of the top edge.
    path.moveTo(xm, y0);
    appendArcFromPoint(path, QPointF(x1, y0), QPointF(x1, ym), kCornerRadius);
    appendArcFromPoint(path, QPointF(x1, y1), QPointF(xm, y1), kCornerRadius);
    appendArcFromPoint(path, QPointF(x0, y1), QPointF(x0, ym), kCornerRadius);
    appendArcFromPoint(path, QPointF(x0, y0), QPointF(xm, y0), kCornerRadius);
    path.closeSubpath();
    return path;
}

void RoundedBox::paintEvent(QPaintEvent *)
{
    const QPainterPath path = outlinePath();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);

    if (m_gradientStartColor.isValid() && m_gradientEndColor.isValid()) {
        // The clip must be gone before the border is stroked, or the half of the line outside the
        // path would be cut away; restore takes care of that.
        painter.save();
        painter.setClipPath(path);
        const QRectF bounds = path.boundingRect();
        // The start colour at the top, the end colour at the bottom.
        QLinearGradient gradient(bounds.topLeft(), bounds.bottomLeft());
        gradient.setColorAt(0.0, m_gradientStartColor);
        gradient.setColorAt(1.0, m_gradientEndColor);
        painter.fillRect(bounds, gradient);
        painter.restore();
    }

    // Qt draws a pen of width 0 as a one-pixel line, so a box without a border has to skip the
    // stroke altogether.
    if (m_borderWidth > 0) {
        painter.setPen(QPen(m_borderColor, m_borderWidth));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(path);
    }
}

void RoundedBox::mousePressEvent(QMouseEvent *event)
{
    // The box swallows the click: nothing behind it, nor the window, should react to it.
    event->accept();
}

} // namespace tunelo
