/*
 * Paints a table column's heading: a shaded band, an arrow when the column leads the sort, a
 * dividing line, and then an icon or the title. The constructor settles font and alignment,
 * setSortAscending stores the sort state and asks the attached header to repaint, and
 * drawWithFrame reads that state. The column's identifier and its neighbour are looked up in the
 * view from the frame's position, while title, alignment and sort state come from the cell being
 * drawn.
 */
#include "JXTableHeaderCell.h"

#include "JXDrawing.h"
#include "JXTableHeaderView.h"
#include "ViewsResources.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QHeaderView>
#include <QPainter>

#include <cmath>

namespace tunelo {

namespace {

QColor rgb(double red, double green, double blue)
{
    return QColor::fromRgbF(float(red), float(green), float(blue));
}

bool isOneOf(const QString &identifier, std::initializer_list<QLatin1String> names)
{
    for (QLatin1String name : names) {
        if (identifier == name)
            return true;
    }
    return false;
}

} // namespace

JXTableHeaderCell::JXTableHeaderCell(const QString &title, const QString &identifier)
    : m_title(title.isEmpty() ? QStringLiteral(" ") : title), m_identifier(identifier)
{
    m_font = QApplication::font();
    m_font.setBold(true);
    // Lengths of the look are points of the original screen: pixels here.
    m_font.setPixelSize(11);
    if (isOneOf(identifier, {QLatin1String("Index"), QLatin1String("Total Time"), QLatin1String("Track")}))
        m_alignment = Qt::AlignRight;
    // Starts as not sorted: priority 0 is what brings the arrow and the tinted band.
    setSortAscending(true, 1);
}

void JXTableHeaderCell::setSortAscending(bool ascending, int priority)
{
    m_sortAscending = ascending;
    m_sortPriority = priority;
    // A header paints on its viewport, so that is the widget to update; a cell without a view just
    // stores the state.
    if (m_controlView)
        m_controlView->viewport()->update();
}

const QPixmap &JXTableHeaderCell::hotnessIcon()
{
    initViewsResources();
    // Loaded at first use and kept. A failed load leaves the pixmap null, so the next call tries
    // again.
    if (m_hotnessIcon.isNull())
        m_hotnessIcon = QPixmap(QStringLiteral(":/images/table-hot.png"));
    return m_hotnessIcon;
}

const QPixmap &JXTableHeaderCell::familiarityIcon()
{
    initViewsResources();
    if (m_familiarityIcon.isNull())
        m_familiarityIcon = QPixmap(QStringLiteral(":/images/table-fam.png"));
    return m_familiarityIcon;
}

void JXTableHeaderCell::drawWithFrame(QPainter &painter, const QRectF &frame, const JXTableHeaderView &view)
{
    const qreal x = frame.x();
    const qreal y = frame.y();
    const qreal w = frame.width();
    const qreal h = frame.height();

    // The column is found from the frame rather than taken from the cell, as the table would.
    QString identifier;
    bool left = false;
    const int column = view.logicalIndexAt(int(frame.center().x()));
    if (column >= 0) {
        if (const JXTableHeaderCell *cell = view.headerCell(column))
            identifier = cell->identifier();
        const int visual = view.visualIndex(column);
        // The first column on screen has no neighbour before it and stands in for itself, so its
        // own selection decides the divider.
        const int before = visual > 0 ? view.logicalIndex(visual - 1) : column;
        if (const JXTableHeaderCell *cell = view.headerCell(before))
            left = cell->isSelected();
    }
    // Leaves before save(), so there is no painter state to restore.
    if (identifier == QLatin1String("Favorite"))
        return;

    painter.save();
    painter.fillRect(frame, jx::lightGray());
    // The header is flipped: the band moves up a point and leaves a grey line at the bottom.
    const qreal top = y - 1;
    qreal bandX = x;
    qreal bandWidth = w;
    // The narrow columns beside "Index" and "Name" are covered by their neighbours' bands.
    if (identifier == QLatin1String("Index")) {
        bandWidth = w + 19;
    } else if (identifier == QLatin1String("Name")) {
        // Start and width change by the same 19, so the right end stays put: a frame from 100 to
        // 300 gets a band from 81 to 300.
        bandX = x - 19;
        bandWidth = w + 19;
    }
    const QRectF band(bandX, top, bandWidth, h);
    if (m_sortPriority == 0 && view.isApplicationActive())
        jx::drawGradient(painter, {{0.0, rgb(0.898, 0.914, 0.937)}, {1.0, rgb(0.671, 0.675, 0.694)}}, band, 90);
    else
        jx::drawGradient(painter, {{0.0, Qt::white}, {1.0, rgb(0.863, 0.863, 0.863)}}, band, 90);

    if (m_sortPriority == 0) {
        // The sort arrow at the band's right end, pointing up for an ascending order.
        const qreal centreX = bandX + bandWidth - 9;
        const qreal centreY = top + h / 2;
        QPainterPath arrow;
        // With y growing downwards, -3 puts the tip above the centre. For a centre at 10,
        // ascending has its tip at 7 and base at 13, and descending the reverse.
        const qreal tip = m_sortAscending ? -3 : 3;
        arrow.moveTo(centreX, centreY + tip);
        arrow.lineTo(centreX + 3.5, centreY - tip);
        arrow.lineTo(centreX - 3.5, centreY - tip);
        arrow.closeSubpath();
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillPath(arrow, jx::calibratedWhite(0.25));
    }

    if (identifier != QLatin1String("Progress") && identifier != QLatin1String("Index") && !left) {
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillRect(QRectF(bandX, 0, 0.5, h / 1.75), jx::lightGray());
    }

    if (identifier == QLatin1String("Hotness") || identifier == QLatin1String("Familiarity")) {
        const QPixmap &icon = identifier == QLatin1String("Hotness") ? hotnessIcon() : familiarityIcon();
        // Since top is y - 1, this asks whether the frame starts at 0.
        const qreal iconY = (1 + top == 0) ? 3 : h - 3;
        painter.drawPixmap(QPointF(bandX + 5, iconY), icon);
        painter.restore();
        return;
    }

    qreal textX = bandX + 3;
    // The text rectangle keeps the band's width, so moving it left pulls its right edge in by 3 or
    // 17 pixels. The 17 clears the sort arrow, which reaches 12.5 pixels in from the band's end.
    if (!(m_alignment & Qt::AlignLeft))
        textX = m_sortPriority == 0 ? bandX - 17 : bandX - 3;
    const QFontMetricsF metrics(m_font);
    // Negative when the text is taller than half the header, which moves it down: heights of 17
    // and 13 give -5, so the text starts at top + 5.
    const qreal offset = std::floor(h / 2 - metrics.height());
    const qreal textY = top - offset;
    const int flags = int(m_alignment | Qt::AlignTop) | Qt::TextSingleLine;
    painter.setFont(m_font);
    // The half opaque white copy goes first and the black text lands half a pixel right and up,
    // leaving a pale edge below it.
    painter.setOpacity(0.5);
    painter.setPen(Qt::white);
    painter.drawText(QRectF(textX, textY, bandWidth, h), flags, m_title);
    painter.setOpacity(1.0);
    painter.setPen(Qt::black);
    painter.drawText(QRectF(textX + 0.5, textY - 0.5, bandWidth, h), flags, m_title);
    painter.restore();
}

} // namespace tunelo
