/*
 * Paints the list's background and selection images on the viewport, then lets QTreeView draw the
 * rows over them. The constructor loads both images and makes the palette's highlight transparent,
 * so the second pass leaves them visible. Each paint event goes through both passes, and the first
 * covers just the rectangle being redrawn.
 */
#include "PWOutlineView.h"

#include "JXDrawing.h"
#include "ViewsResources.h"

#include <QPaintEvent>
#include <QPainter>

namespace tunelo {

PWOutlineView::PWOutlineView(QWidget *parent) : QTreeView(parent)
{
    initViewsResources();
    m_image = QImage(QStringLiteral(":/images/selector-large.png"));
    m_imageSmall = QImage(QStringLiteral(":/images/selector-small.png"));
    // Groups stay as the code opens them: the listener has no triangle to fold them with.
    setItemsExpandable(false);
    setExpandsOnDoubleClick(false);
    setRootIsDecorated(false);
    // The selection image is the highlight; the style's own would cover it.
    QPalette colours = palette();
    colours.setBrush(QPalette::Active, QPalette::Highlight, Qt::transparent);
    colours.setBrush(QPalette::Inactive, QPalette::Highlight, Qt::transparent);
    colours.setColor(QPalette::Active, QPalette::HighlightedText, Qt::white);
    colours.setColor(QPalette::Inactive, QPalette::HighlightedText, Qt::white);
    setPalette(colours);
}

QRect PWOutlineView::frameOfOutlineCellAtRow(int row) const
{
    Q_UNUSED(row);
    return {};
}

void PWOutlineView::drawBranches(QPainter *painter, const QRect &rect, const QModelIndex &index) const
{
    Q_UNUSED(painter);
    Q_UNUSED(rect);
    Q_UNUSED(index);
}

void PWOutlineView::highlightSelectionInClipRect(QPainter &painter, const QRectF &clip) const
{
    const QColor background = QColor::fromRgbF(0.863f, 0.894f, 0.925f);
    painter.fillRect(clip, background);
    // The shaded strip belongs at the list's right edge, wherever the redrawn area lies.
    painter.save();
    // The strip's rectangle ignores the clip's left and right edges, so the clip keeps it within
    // the requested area.
    painter.setClipRect(clip);
    jx::drawGradient(painter, {{0.0, background}, {1.0, QColor::fromRgbF(0.824f, 0.855f, 0.886f)}},
                     QRectF(viewport()->width() - 10, clip.top(), 9, clip.height()), 0);
    painter.restore();
    if (!selectionModel())
        return;
    // Starts at the row at the clip's top and goes down in displayed order; with no row there, the
    // index is invalid and the loop never runs.
    for (QModelIndex index = indexAt(QPoint(0, int(clip.top()))); index.isValid(); index = indexBelow(index)) {
        QRect row = visualRect(index);
        if (row.top() >= clip.bottom())
            break;
        if (!selectionModel()->isSelected(index))
            continue;
        // visualRect() covers just the item's own cell, so the row is widened to the whole
        // viewport. QRect's right edge is inclusive, hence the - 1.
        row.setLeft(0);
        row.setRight(viewport()->width() - 1);
        // A row 30 high still takes the small image; 31 takes the large one.
        const QImage &selector = row.height() > kTallRowHeight ? m_image : m_imageSmall;
        painter.drawImage(QRectF(row), selector, QRectF(selector.rect()));
    }
}

void PWOutlineView::paintEvent(QPaintEvent *event)
{
    {
        // The inner block ends this painter before QTreeView opens its own on the same viewport.
        QPainter painter(viewport());
        highlightSelectionInClipRect(painter, event->rect());
    }
    QTreeView::paintEvent(event);
}

} // namespace tunelo
