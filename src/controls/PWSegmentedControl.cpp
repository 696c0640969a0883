/*
 * Keeps a row of segment widths and one selected index, and turns mouse clicks into changes of
 * that index. Painting and hit testing both take their rectangles from PWSegmentedCell, while tool
 * tips use rectangles stored by awakeFromNib. A press only remembers its segment; the release
 * decides whether to select it and emit action(). Selecting from code uses the same setter but
 * emits nothing.
 */
#include "PWSegmentedControl.h"

#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>

#include <cmath>

namespace tunelo {

PWSegmentedControl::PWSegmentedControl(QWidget *parent) : QWidget(parent), m_widths(3, kDefaultSegmentWidth)
{
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void PWSegmentedControl::setSegmentCount(int count)
{
    // Segments that remain keep their widths, and a negative count gives an empty row.
    m_widths.resize(std::max(0, count), kDefaultSegmentWidth);
    // Shrinking to 2 segments while segment 2 is selected leaves none selected.
    if (m_selected >= segmentCount())
        m_selected = -1;
    updateGeometry();
    update();
}

double PWSegmentedControl::widthForSegment(int segment) const
{
    return segment >= 0 && segment < segmentCount() ? m_widths[segment] : 0.0;
}

void PWSegmentedControl::setWidth(double width, int segment)
{
    // The negated comparison refuses NaN as well as negative widths; zero is accepted.
    if (segment < 0 || segment >= segmentCount() || !(width >= 0))
        return;
    m_widths[segment] = width;
    updateGeometry();
    update();
}

void PWSegmentedControl::setSelectedSegment(int segment)
{
    // -1 passes, which clears the selection.
    if (segment < -1 || segment >= segmentCount())
        return;
    m_selected = segment;
    update();
}

void PWSegmentedControl::awakeFromNib()
{
    m_awake = true;
    m_toolTipRects.clear();
    double x = 0;
    for (int segment = 0; segment < segmentCount(); ++segment) {
        // Three widths of 32 give rectangles starting at 0, 32 and 64.
        m_toolTipRects.push_back({QRectF(x, 0, widthForSegment(segment), height()), PWSegmentedCell::toolTipForSegment(segment)});
        x += widthForSegment(segment);
    }
}

QString PWSegmentedControl::stringForToolTip(const QPointF &, const QString &userData) const
{
    return userData;
}

QString PWSegmentedControl::toolTipAt(const QPointF &point) const
{
    // QRectF counts its edges as inside, so on a shared edge the earlier segment's text wins.
    for (const ToolTipRect &registered : m_toolTipRects)
        if (registered.rect.contains(point))
            return stringForToolTip(point, registered.userData);
    return QString();
}

void PWSegmentedControl::showEvent(QShowEvent *event)
{
    if (!m_awake)
        awakeFromNib();
    QWidget::showEvent(event);
}

bool PWSegmentedControl::event(QEvent *event)
{
    if (event->type() == QEvent::ToolTip) {
        auto *help = static_cast<QHelpEvent *>(event);
        const QString text = toolTipAt(help->pos());
        if (text.isEmpty()) {
            QToolTip::hideText();
            // Ignoring the event lets Qt offer it to the parent widget, even though true is
            // returned.
            event->ignore();
        } else {
            QToolTip::showText(help->globalPos(), text, this);
        }
        return true;
    }
    return QWidget::event(event);
}

int PWSegmentedControl::segmentAt(const QPointF &point) const
{
    // The bottom edge is excluded here because QRectF::contains would accept it.
    if (point.y() < 0 || point.y() >= height())
        return -1;
    for (int segment = 0; segment < segmentCount(); ++segment)
        if (PWSegmentedCell::segmentFrame(QRectF(rect()), *this, segment).contains(point))
            return segment;
    return -1;
}

void PWSegmentedControl::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    m_pressed = segmentAt(event->position());
}

void PWSegmentedControl::mouseReleaseEvent(QMouseEvent *event)
{
    const int pressed = m_pressed;
    // Cleared before the checks, so a release that selects nothing still ends the press.
    m_pressed = -1;
    // As on the platform, the choice counts when the button comes up over the segment pressed.
    if (event->button() != Qt::LeftButton || pressed < 0 || segmentAt(event->position()) != pressed)
        return;
    // Selected before the signal, so slots read the new index; clicking the selected segment emits
    // again.
    setSelectedSegment(pressed);
    emit action();
}

QSize PWSegmentedControl::sizeHint() const
{
    double width = 0;
    for (double segment : m_widths)
        width += segment;
    // Rounded up so that fractional widths fit: a sum of 96.5 gives 97.
    return QSize(static_cast<int>(std::ceil(width)), 22);
}

QSize PWSegmentedControl::minimumSizeHint() const
{
    return sizeHint();
}

void PWSegmentedControl::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    m_cell.drawWithFrame(&painter, QRectF(rect()), *this);
}

} // namespace tunelo
