#include "PWTableView.h"

#include "JXDrawing.h"
#include "JXTableHeaderView.h"

#include <QHeaderView>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>

#include <cmath>

namespace tunelo {

PWTableView::PWTableView(QWidget *parent) : QTableView(parent) {}

void PWTableView::setTag(int tag)
{
    m_tag = tag;
    // The list look draws its own column lines.
    if (tag == kListLookTag)
        setShowGrid(false);
    viewport()->update();
}

qreal PWTableView::rowStep() const
{
    return qMax(1, verticalHeader()->defaultSectionSize());
}

void PWTableView::setSortDescriptors(const QList<SortDescriptor> &descriptors)
{
    markSortDescriptors(descriptors);
    emit sortDescriptorsChanged(descriptors);
}

void PWTableView::markSortDescriptors(const QList<SortDescriptor> &descriptors)
{
    if (auto *header = qobject_cast<JXTableHeaderView *>(horizontalHeader())) {
        const bool ascending = descriptors.isEmpty() || descriptors.first().second;
        for (int column = 0; column < header->count(); ++column) {
            if (JXTableHeaderCell *cell = header->headerCell(column))
                cell->setSortAscending(ascending, 1);
        }
        if (!descriptors.isEmpty()) {
            if (JXTableHeaderCell *cell = header->headerCellForIdentifier(descriptors.first().first))
                cell->setSortAscending(ascending, 0);
        }
    }
    m_sortDescriptors = descriptors;
}

void PWTableView::highlightSelectionInClipRect(QPainter &painter, const QRectF &clip) const
{
    if (m_tag != kListLookTag)
        return;
    // Bands are laid out in the list's own coordinates, so they stay on their rows however far
    // the list is scrolled, and carry on below the last row.
    const qreal step = rowStep();
    const qreal offset = verticalOffset();
    const qreal top = clip.top() + offset;
    const QRectF visible = viewport()->rect();
    const QColor blueGrey = QColor::fromRgbF(0.949f, 0.965f, 0.980f);
    for (qreal y = std::floor(top / step) * step; y < top + clip.height(); y += step) {
        const QRectF band = QRectF(visible.x(), y - offset, visible.width(), step).intersected(clip);
        const bool even = qint64(std::floor((y + step / 2) / step)) % 2 == 0;
        painter.fillRect(band, even ? blueGrey : QColor(Qt::white));
    }
}

void PWTableView::drawGridInClipRect(QPainter &painter, const QRectF &clip) const
{
    if (m_tag != kListLookTag)
        return;
    const QHeaderView *header = horizontalHeader();
    for (int visual = 0; visual < header->count(); ++visual) {
        const int column = header->logicalIndex(visual);
        if (header->isSectionHidden(column))
            continue;
        const int right = columnViewportPosition(column) + columnWidth(column);
        // A line centred half a point inside the column's right edge fills the pixel column
        // just left of it.
        const QRectF line(right - 1, clip.top(), 1, clip.height());
        if (line.left() >= clip.left() - 1 && line.left() < clip.right())
            painter.fillRect(line, jx::lightGray());
    }
}

void PWTableView::paintEvent(QPaintEvent *event)
{
    const QRectF clip = event->rect();
    {
        QPainter painter(viewport());
        highlightSelectionInClipRect(painter, clip);
    }
    // Cells and the selection highlight go over the bands.
    QTableView::paintEvent(event);
    QPainter painter(viewport());
    if (m_tag == kListLookTag) {
        drawGridInClipRect(painter, clip);
    } else if (!verticalScrollBar()->isVisibleTo(this)) {
        // A line at the right edge where a vertical scroll bar would border the rows; drawn
        // where it meets the area redrawn, whatever part of the width that is.
        const QRectF edge(viewport()->width() - 1, clip.top(), 1, clip.height());
        painter.fillRect(edge.intersected(clip), jx::lightGray());
    }
}

} // namespace tunelo
