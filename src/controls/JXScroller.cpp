/*
 * Lays out, paints and tracks presses on a scroll bar with its own look, leaving the scrolling
 * itself to QScrollBar. JXScrollerGeometry::compute turns a size, an arrow placement and a scroll
 * state into part rectangles without touching a widget. A paint goes through drawRect, which
 * rereads the placement, stores a new geometry in m_drawnGeometry and then calls the part
 * painters; these read the stored copy, so they depend on drawRect having run. A press asks the
 * style which part was hit and keeps the answer in m_hitPart, which the next paint turns into the
 * arrow highlight.
 */
#include "JXScroller.h"

#include "JXScrollerStyle.h"

#include "UserDefaults.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionSlider>

#include <algorithm>

namespace tunelo {

namespace {

// Matched by exact text: another spelling selects the layout with one arrow at each end.
const QString kDoubleMax = QStringLiteral("DoubleMax");

JXGradient gradientOf(QGradientStops stops)
{
    // The stops are held as const behind a shared pointer, so holders of one gradient can share it
    // without being able to change it for each other.
    return std::make_shared<const QGradientStops>(std::move(stops));
}

QColor rgb(double red, double green, double blue)
{
    return QColor::fromRgbF(float(red), float(green), float(blue));
}

qreal lengthOf(const QRectF &rect, bool horizontal)
{
    return horizontal ? rect.width() : rect.height();
}

qreal thicknessOf(const QRectF &rect, bool horizontal)
{
    return horizontal ? rect.height() : rect.width();
}

// A rectangle along the bar, from `start` for `length`, across its whole thickness.
QRectF along(bool horizontal, qreal start, qreal length, qreal thickness)
{
    // The start across the bar is 0, so the result is relative to the bar's own top left corner,
    // not to its parent.
    return horizontal ? QRectF(start, 0, length, thickness) : QRectF(0, start, thickness, length);
}

// One style serves every bar: it asks each bar for its own placement. It is not a child of a
// bar, because a widget still looks at its style while it destroys its children.
QStyle *sharedStyle()
{
    // The application object owns the style and deletes it with itself. The QPointer then reads as
    // null, so a bar made under a later application object gets a new style rather than a dangling
    // pointer.
    static QPointer<JXScrollerStyle> style;
    if (!style) {
        style = new JXScrollerStyle();
        style->setParent(QCoreApplication::instance());
    }
    return style;
}

} // namespace

JXScrollerGeometry JXScrollerGeometry::compute(const QSizeF &size, bool doubleMax, int minimum, int maximum,
                                               int position, int pageStep)
{
    JXScrollerGeometry geometry;
    geometry.bounds = QRectF(QPointF(0, 0), size);
    // A square bar counts as vertical.
    geometry.horizontal = size.width() > size.height();
    const bool horizontal = geometry.horizontal;
    const qreal length = lengthOf(geometry.bounds, horizontal);
    const qreal thickness = thicknessOf(geometry.bounds, horizontal);
    const qreal arrow = thickness;

    qreal slotStart = 0;
    qreal slotEnd = length;
    // For a bar 200 long and 15 thick, the double layout puts decrement at 170, increment at 185
    // and the slot from 0 to 170. The other layout puts the arrows at 0 and 185 and the slot from
    // 15 to 185.
    if (doubleMax) {
        geometry.decrementLine = along(horizontal, length - 2 * arrow, arrow, thickness);
        geometry.incrementLine = along(horizontal, length - arrow, arrow, thickness);
        slotEnd = length - 2 * arrow;
    } else {
        geometry.decrementLine = along(horizontal, 0, arrow, thickness);
        geometry.incrementLine = along(horizontal, length - arrow, arrow, thickness);
        slotStart = arrow;
        slotEnd = length - arrow;
    }
    // On a bar shorter than its two arrows the difference is negative, so the slot is given length
    // 0.
    const qreal slotLength = std::max<qreal>(0, slotEnd - slotStart);
    geometry.knobSlot = along(horizontal, slotStart, slotLength, thickness);

    // The knob's share of the slot is the page's share of everything there is to see. Ranges
    // are widened to 64 bits: maximum - minimum overflows an int for the widest ranges.
    const qint64 range = qint64(maximum) - qint64(minimum);
    const qint64 page = std::max<qint64>(0, pageStep);
    qreal knobLength = slotLength;
    // Without a range the knob keeps the full slot length, which the usable parts test further
    // down then rejects.
    if (range > 0 && slotLength > 0) {
        knobLength = slotLength * qreal(page) / qreal(range + page);
        // The lower bound is itself capped at the slot length, because std::clamp is undefined
        // when its low bound exceeds its high one. With a slot of 170, a range of 100 and a page
        // of 10, the share is 170 * 10 / 110, which rounds to 15 and is raised to 20; a page of
        // 100 gives 85.
        knobLength = std::clamp<qreal>(std::round(knobLength), std::min<qreal>(JXScroller::kMinimumKnobLength, slotLength), slotLength);
    }
    qreal knobStart = slotStart;
    if (range > 0) {
        // A position outside the range is pinned to its nearer end. The sum minimum + offset
        // therefore lies between minimum and maximum and fits an int again. Halfway through 0 to
        // 100, with a slot of 170 and a knob of 20, the knob starts 75 pixels into the slot.
        const qint64 offset = std::clamp<qint64>(qint64(position) - minimum, 0, range);
        // The same rounding as QScrollBar's own mapping back from pixels, so a drag follows.
        knobStart += QStyle::sliderPositionFromValue(minimum, maximum, int(minimum + offset),
                                                     int(slotLength - knobLength));
    }
    const QRectF knob = along(horizontal, knobStart, knobLength, thickness);

    // Half a thickness is added so that a knob needs some free slot to move in. On a bar 200 by 15
    // the need is 37.5: a knob filling the slot of 170 makes 207.5 and is dropped, while one of
    // 162 makes 199.5 and stays. The same margin means that a bar shorter than 37.5 shows no
    // arrows, although the two arrows measure 30.
    const qreal need = lengthOf(geometry.incrementLine, horizontal) + lengthOf(geometry.decrementLine, horizontal)
                       + thicknessOf(geometry.incrementLine, horizontal) / 2;
    if (need + lengthOf(knob, horizontal) <= length)
        geometry.usableParts = JXScroller::AllScrollerParts;
    else if (need <= length)
        geometry.usableParts = JXScroller::OnlyScrollerArrows;
    else
        geometry.usableParts = JXScroller::NoScrollerParts;
    // Otherwise the knob stays an empty rectangle, which drawKnob and the style both take to mean
    // that there is no knob.
    if (geometry.usableParts == JXScroller::AllScrollerParts)
        geometry.knob = knob;
    return geometry;
}

// Two defaults copy members set earlier in the list: the highlight button gradient takes the
// active knob's, and the inactive line colour takes the inactive knob outline's. Initialisation
// follows the order of declaration in the class, so the copied members must stay declared first.
// Later setter calls on one member of a pair leave the other as it was.
JXScroller::JXScroller(Qt::Orientation orientation, QWidget *parent)
    : QScrollBar(orientation, parent),
      m_arrowPosition(currentArrowPosition()),
      m_knobSlotGradient(gradientOf({{0.0, jx::calibratedWhite(0.6)},
                                     {0.1, jx::calibratedWhite(0.8)},
                                     {0.25, jx::calibratedWhite(0.92)},
                                     {0.67, jx::calibratedWhite(0.95)},
                                     {0.85, jx::calibratedWhite(0.92)},
                                     {1.0, jx::calibratedWhite(0.88)}})),
      m_activeKnobGradient(jx::twoColorGradient(rgb(0.604, 0.663, 0.745), rgb(0.373, 0.447, 0.569))),
      m_inactiveKnobGradient(jx::twoColorGradient(rgb(0.89, 0.89, 0.89), rgb(0.684, 0.688, 0.688))),
      m_activeButtonGradient(jx::twoColorGradient(rgb(0.93, 0.93, 0.93), rgb(0.671, 0.671, 0.671))),
      m_highlightButtonGradient(m_activeKnobGradient),
      m_inactiveButtonGradient(jx::twoColorGradient(rgb(0.9, 0.9, 0.9), rgb(0.64, 0.64, 0.64))),
      m_activeArrowGradient(jx::twoColorGradient(jx::calibratedWhite(0.3), jx::calibratedWhite(0.2))),
      m_inactiveArrowGradient(jx::twoColorGradient(jx::calibratedWhite(0.47), jx::calibratedWhite(0.45))),
      m_activeKnobOutlineColor(jx::calibratedWhite(0.4)),
      m_inactiveKnobOutlineColor(jx::calibratedWhite(0.6)),
      m_activeLineColor(rgb(0.663, 0.663, 0.663)),
      m_highlightLineColor(rgb(0.51, 0.576, 0.675)),
      m_inactiveLineColor(m_inactiveKnobOutlineColor)
{
    // setStyle takes no ownership, so destroying one bar leaves the shared style in place for the
    // others.
    setStyle(sharedStyle());
}

JXScroller::~JXScroller() = default;

bool JXScroller::isActive() const
{
    // This is the state of the whole application and not of the bar's window, so bars in its
    // background windows keep their active colours too.
    return QGuiApplication::applicationState() == Qt::ApplicationActive;
}

QString JXScroller::arrowPosition() const
{
    return m_arrowPosition;
}

QString JXScroller::currentArrowPosition()
{
    // There is no system-wide domain here: the setting of that name among the listener's own
    // settings stands in for it.
    const QString variant = UserDefaults::standard().stringForKey(QStringLiteral("AppleScrollBarVariant"));
    // A setting stored as empty text counts the same as a missing one.
    return variant.isEmpty() ? kDoubleMax : variant;
}

bool JXScroller::isDoubleMax() const
{
    // Compares the placement held in m_arrowPosition and not the setting itself. The style asks
    // this method too, so after a change of setting the mouse parts keep matching the picture on
    // screen until drawRect reads the new value.
    return m_arrowPosition == kDoubleMax;
}

JXScrollerGeometry JXScroller::geometry() const
{
    // sliderPosition is used rather than value because it follows the mouse during a drag even
    // when tracking is off and value lags behind.
    return JXScrollerGeometry::compute(size(), isDoubleMax(), minimum(), maximum(), sliderPosition(), pageStep());
}

QRectF JXScroller::rectForPart(int part) const
{
    // Computed anew for the present scroll state, so this can differ from m_drawnGeometry until
    // the next draw. NoPart and unknown codes give an empty rectangle, as does a knob that has no
    // room.
    const JXScrollerGeometry parts = geometry();
    switch (part) {
    case KnobPart:
        return parts.knob;
    case DecrementLinePart:
        return parts.decrementLine;
    case IncrementLinePart:
        return parts.incrementLine;
    default:
        return {};
    }
}

void JXScroller::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    drawRect(painter, event->rect());
}

void JXScroller::mousePressEvent(QMouseEvent *event)
{
    // Presses of other buttons leave m_hitPart as it is. A left press in the page areas reaches
    // the default case and highlights nothing.
    if (event->button() == Qt::LeftButton) {
        QStyleOptionSlider option;
        initStyleOption(&option);
        switch (style()->hitTestComplexControl(QStyle::CC_ScrollBar, &option, event->position().toPoint(), this)) {
        case QStyle::SC_ScrollBarAddLine:
            m_hitPart = IncrementLinePart;
            break;
        case QStyle::SC_ScrollBarSubLine:
            m_hitPart = DecrementLinePart;
            break;
        case QStyle::SC_ScrollBarSlider:
            m_hitPart = KnobPart;
            break;
        default:
            m_hitPart = NoPart;
        }
    }
    // The part is recorded before the base class acts, so a repaint during its handling already
    // shows the highlight.
    QScrollBar::mousePressEvent(event);
    update();
}

void JXScroller::mouseReleaseEvent(QMouseEvent *event)
{
    // The base class goes first, so slots run by its sliderReleased signal can still read
    // hitPart().
    QScrollBar::mouseReleaseEvent(event);
    m_hitPart = NoPart;
    update();
}

void JXScroller::drawRect(QPainter &painter, const QRectF &dirtyRect)
{
    Q_UNUSED(dirtyRect);
    // Read again at every draw so that a changed setting or size shows at the next redraw.
    m_arrowPosition = currentArrowPosition();
    // Has to follow the reread above, since geometry() takes the placement from m_arrowPosition;
    // the other way round a changed setting would show one draw late.
    m_drawnGeometry = geometry();
    m_horizontal = m_drawnGeometry.horizontal;
    m_usableParts = m_drawnGeometry.usableParts;

    // The track is painted across the whole bar and not just the knob's slot, so it has to come
    // before the arrows and the knob that lie on it. On a bar too short for arrows it is the whole
    // picture.
    drawKnobSlotInRect(painter, m_drawnGeometry.bounds, true);
    if (m_usableParts == NoScrollerParts)
        return;
    // Qt has no arrow hook of its own, so the arrows take the highlight worked out here.
    drawIncrementArrow(painter, m_hitPart == IncrementLinePart);
    drawDecrementArrow(painter, m_hitPart == DecrementLinePart);
    if (m_usableParts == AllScrollerParts)
        drawKnob(painter);
}

QColor JXScroller::plainLineColor() const
{
    return isActive() ? activeLineColor() : inactiveLineColor();
}

QColor JXScroller::lineColor(bool highlight) const
{
    if (!highlight)
        return plainLineColor();
    // A highlight shows in the line colour only while the application is active; otherwise both
    // cases give the inactive colour.
    return isActive() ? highlightLineColor() : inactiveLineColor();
}

JXGradient JXScroller::arrowGradient() const
{
    return isActive() ? activeArrowGradient() : inactiveArrowGradient();
}

void JXScroller::drawKnobSlotInRect(QPainter &painter, const QRectF &slot, bool highlight)
{
    const QRectF &s = slot;
    const JXGradient gradient = knobSlotGradient();
    if (!m_drawnGeometry.horizontal) {
        if (gradient)
            jx::drawGradient(painter, *gradient, s, 0);
        jx::strokeLine(painter, {s.x() + s.width(), s.y()}, {s.x() + s.width(), s.y() + s.height()},
                       lineColor(highlight));
        // No arrow covers the near end in this layout, so a curved line closes it. The radius
        // follows the thickness, 7.5 for a bar of 15, while the centre stays 11 pixels from the
        // end.
        if (isDoubleMax()) {
            QPainterPath top;
            top.moveTo(s.x() + 0.5, s.y());
            jx::appendArc(top, {s.x() + s.width() / 2, s.y() + 11}, s.width() / 2, 180, 0, true);
            jx::strokePath(painter, top, plainLineColor());
        }
    } else {
        if (gradient)
            jx::drawGradient(painter, *gradient, s, 90);
        jx::strokeLine(painter, {0, s.y() + s.height()}, {s.x() + s.width(), s.y() + s.height()},
                       lineColor(highlight));
        if (isDoubleMax()) {
            QPainterPath left;
            left.moveTo(s.x(), s.y() + 0.5);
            jx::appendArc(left, {s.x() + 11, s.y() + s.height() / 2}, s.height() / 2, 270, 90, false);
            jx::strokePath(painter, left, plainLineColor());
        }
    }
}

void JXScroller::drawKnob(QPainter &painter)
{
    const QRectF k = m_drawnGeometry.knob;
    // drawKnob is public, so this covers a call made before the first draw or while the bar has no
    // room for a knob.
    if (k.isEmpty())
        return;
    const bool active = isActive();
    const QColor outline = active ? activeKnobOutlineColor() : inactiveKnobOutlineColor();
    const JXGradient fill = active ? activeKnobGradient() : inactiveKnobGradient();
    // Builds the knob's outline from two end arcs, with the straight sides joining them. The inset
    // shrinks the radius and leaves the centres in place, so the shape narrows evenly. A vertical
    // knob 15 wide from 75 to 95 has radius 7 and centres at 82 and 88.
    const auto capsule = [&](qreal inset) {
        QPainterPath path;
        if (!m_drawnGeometry.horizontal) {
            const qreal radius = (k.width() - 1) / 2;
            const qreal axis = k.x() + k.width() / 2 + 0.25;
            jx::appendArc(path, {axis, k.y() + radius}, radius - inset, 180, 0, true);
            jx::appendArc(path, {axis, k.y() + k.height() - radius}, radius - inset, 0, 180, true);
        } else {
            const qreal radius = k.height() / 2;
            const qreal axis = k.y() + k.height() / 2 + 0.5;
            jx::appendArc(path, {k.x() + k.height() / 2 + 0.25, axis}, radius - inset, 90, 270, true);
            jx::appendArc(path, {k.x() + k.width() - k.height() / 2 - 0.25, axis}, radius - inset, 270, 90, true);
        }
        path.closeSubpath();
        return path;
    };
    // The full shape is filled with the outline colour and the gradient then covers a shape one
    // pixel smaller, which leaves a rim. With a null gradient the knob stays solid in the outline
    // colour.
    painter.fillPath(capsule(0), outline);
    if (fill)
        jx::drawGradient(painter, *fill, capsule(1), m_drawnGeometry.horizontal ? 90 : 0);
}

void JXScroller::drawArrow(QPainter &painter, int arrow, int highlightPart)
{
    // The part value works by exclusion: 0 highlights the increment arrow, 1 the decrement arrow,
    // -1 neither, and other values whichever arrow is asked for. The arrow is placed by the
    // geometry of the last draw.
    if (arrow == IncrementArrow)
        drawIncrementArrow(painter, highlightPart != 1 && highlightPart != -1);
    else if (arrow == DecrementArrow)
        drawDecrementArrow(painter, highlightPart != 0 && highlightPart != -1);
}

void JXScroller::drawButton(QPainter &painter, const QRectF &rect, const QPainterPath &outline, bool highlight,
                            qreal angle)
{
    const JXGradient gradient = highlightButtonGradient();
    // An empty outline marks a plain square button: highlighted it fills the rectangle, otherwise
    // it draws nothing and the track shows through. A button with an outline is filled when
    // highlighted and stroked when not.
    if (outline.isEmpty()) {
        if (highlight && gradient)
            jx::drawGradient(painter, *gradient, rect, angle);
        return;
    }
    if (highlight) {
        if (gradient)
            jx::drawGradient(painter, *gradient, outline, angle);
    } else {
        jx::strokePath(painter, outline, plainLineColor());
    }
}

void JXScroller::drawTriangle(QPainter &painter, const QPointF &a, const QPointF &b, const QPointF &c, qreal angle)
{
    QPainterPath triangle;
    triangle.moveTo(a);
    triangle.lineTo(b);
    triangle.lineTo(c);
    triangle.closeSubpath();
    if (const JXGradient gradient = arrowGradient())
        jx::drawGradient(painter, *gradient, triangle, angle);
}

void JXScroller::drawIncrementArrow(QPainter &painter, bool highlight)
{
    const QRectF a = m_drawnGeometry.incrementLine;
    // The rectangle is empty until drawRect has stored a geometry.
    if (a.isEmpty())
        return;
    const QColor line = lineColor(highlight);
    const bool doubleMax = isDoubleMax();
    if (!m_drawnGeometry.horizontal) {
        const qreal cy = a.y() + a.height() / 2;
        const qreal mid = a.width() / 2;
        if (doubleMax) {
            drawButton(painter, a, {}, highlight, 0);
            // The tip is below the base, so the arrow points down. For a button at 185 on a bar 15
            // wide, the tip is at 195.5 and the base at 189.5, from 4 to 11 across.
            drawTriangle(painter, {mid, cy + 3}, {mid + 3.5, cy - 3}, {mid - 3.5, cy - 3}, 0);
        } else {
            QPainterPath outline;
            // The circle lies above the button and its lowest point is at a.y() + 2, whatever the
            // thickness, so the track's round end dips two pixels into the button. The triangle
            // below sits one pixel lower than in the other layout.
            jx::appendArc(outline, {mid, a.y() + 2 - mid}, mid, 0, 180, true);
            outline.lineTo(a.x(), a.y());
            outline.lineTo(a.x(), a.y() + a.height());
            outline.lineTo(a.x() + a.width(), a.y() + a.height());
            outline.lineTo(a.x() + a.width(), a.y());
            drawButton(painter, a, outline, highlight, 0);
            drawTriangle(painter, {mid, cy + 4}, {mid + 3.5, cy - 2}, {mid - 3.5, cy - 2}, 0);
        }
        painter.fillRect(QRectF(a.x(), a.y() + 15, a.width(), 0.5), line);
    } else {
        // Half the height also serves as an offset along the bar in the triangles below, which
        // holds because compute makes the buttons square.
        const qreal mid = a.height() / 2;
        if (doubleMax) {
            drawButton(painter, a, {}, highlight, 90);
            drawTriangle(painter, {a.x() + a.width() / 2 + 3, mid}, {a.x() + mid - 3, mid + 3.5},
                         {a.x() + mid - 3, mid - 3.5}, 90);
        } else {
            QPainterPath outline;
            jx::appendArc(outline, {a.x() - mid + 2, a.y() + mid}, mid, 270, 90, true);
            outline.lineTo(a.x() - mid + 1, a.y() + a.height());
            outline.lineTo(a.x() + a.width(), a.y() + a.height());
            outline.lineTo(a.x() + a.width(), a.y());
            outline.lineTo(a.x() - mid + 1, a.y());
            drawButton(painter, a, outline, highlight, 0);
            drawTriangle(painter, {a.x() + a.width() / 2 + 4, mid}, {a.x() + mid - 2, mid + 3.5},
                         {a.x() + mid - 2, mid - 3.5}, 0);
        }
        painter.fillRect(QRectF(a.x() + 15, a.y(), 0.5, a.height()), line);
    }
}

void JXScroller::drawDecrementArrow(QPainter &painter, bool highlight)
{
    const QRectF d = m_drawnGeometry.decrementLine;
    if (d.isEmpty())
        return;
    const QColor line = lineColor(highlight);
    const bool doubleMax = isDoubleMax();
    if (!m_drawnGeometry.horizontal) {
        const qreal mid = d.width() / 2;
        QPainterPath outline;
        QPainterPath cap;
        qreal cy = d.y() + d.height() / 2;
        if (doubleMax) {
            // The circle's lowest point is one pixel inside the button. The separate cap path has
            // its circle half a pixel or more higher, touching d.y(), and is stroked even when the
            // button is filled by a highlight.
            jx::appendArc(outline, {mid, d.y() + 1 - mid}, mid, 0, 180, true);
            outline.lineTo(d.x(), d.y());
            outline.lineTo(d.x(), d.y() + d.height());
            outline.lineTo(d.x() + d.width(), d.y() + d.height());
            outline.lineTo(d.x() + d.width(), d.y());
            cap.moveTo(d.x() + 0.5, d.y() + d.height());
            jx::appendArc(cap, {d.x() + mid, d.y() - d.height() / 2}, mid, 180, 0, false);
        } else {
            // The centre leaves out d.y(), which is right because compute starts this arrow at 0
            // in this layout. With a height of 15 the centre is at 19.5 and the circle reaches up
            // to 12, three pixels into the button; the cap below uses the same circle.
            jx::appendArc(outline, {mid, d.height() + mid - 3}, mid, 180, 0, true);
            outline.lineTo(d.x() + d.width(), d.y() + d.height());
            outline.lineTo(d.x() + d.width(), d.y());
            outline.lineTo(d.x(), d.y());
            outline.lineTo(d.x(), d.y() + d.height());
            cap.moveTo(d.x() + 0.5, d.y());
            jx::appendArc(cap, {d.x() + mid, d.y() + 1.5 * d.height() - 3}, mid, 180, 0, true);
            // Moves the triangle away from the curve: for a button 15 high it spans 2.5 to 8.5,
            // clear of the curve at 12.
            cy -= 2;
        }
        drawButton(painter, d, outline, highlight, 0);
        jx::strokePath(painter, cap, line);
        drawTriangle(painter, {mid, cy - 3}, {mid + 3.5, cy + 3}, {mid - 3.5, cy + 3}, 0);
        // This dividing line falls half a pixel inside the increment button, so drawRect has to
        // draw the decrement arrow second; otherwise a highlighted increment button would paint
        // over it.
        if (doubleMax)
            jx::strokeLine(painter, {0, d.y() + d.height() + 0.5}, {d.width(), d.y() + d.height() + 0.5}, line);
    } else {
        const qreal mid = d.height() / 2;
        QPainterPath outline;
        if (doubleMax) {
            jx::appendArc(outline, {d.x() - mid, d.y() + mid}, mid, 270, 90, true);
            outline.lineTo(d.x() - mid + 1, d.y() + d.height());
            outline.lineTo(d.x() + d.width(), d.y() + d.height());
            outline.lineTo(d.x() + d.width(), d.y());
            outline.lineTo(d.x() - mid + 1, d.y());
            drawButton(painter, d, outline, highlight, 90);
            QPainterPath cap;
            cap.moveTo(d.x() + d.width(), d.y() + 0.5);
            jx::appendArc(cap, {d.x() - mid, d.y() + mid}, mid, 270, 90, true);
            jx::strokePath(painter, cap, line);
            drawTriangle(painter, {d.x() + d.width() / 2 - 3, mid}, {d.x() + mid + 3, mid + 3.5},
                         {d.x() + mid + 3, mid - 3.5}, 90);
            // Here the dividing line lies half a pixel inside this button's own right edge, so it
            // has to follow drawButton, whose highlight fills that area.
            jx::strokeLine(painter, {d.x() + d.width() - 0.5, d.y()}, {d.x() + d.width() - 0.5, d.y() + d.height()},
                           line);
        } else {
            // The circle's left edge is two pixels inside the button, at 13 for a width of 15. The
            // triangle spans 3.5 to 9.5 and stays clear of it.
            jx::appendArc(outline, {d.x() + d.width() - 2 + mid, d.y() + mid}, mid, 90, 270, true);
            outline.lineTo(d.x() + d.width(), d.y());
            outline.lineTo(d.x(), d.y());
            outline.lineTo(d.x(), d.y() + d.height());
            outline.lineTo(d.x() + d.width(), d.y() + d.height());
            drawButton(painter, d, outline, highlight, 90);
            drawTriangle(painter, {d.x() + d.width() / 2 - 4, mid}, {d.x() + mid + 2, mid + 3.5},
                         {d.x() + mid + 2, mid - 3.5}, 90);
        }
    }
}

} // namespace tunelo
