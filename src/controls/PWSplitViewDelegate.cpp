/*
 * Limits where a splitter's divider may go and shares out a new width between two panes. The two
 * constrain methods shift a proposed bound inwards by a pane's minimum width. The resize method
 * reads the current pane geometry, has layOutPanes work out the frames and hands only the widths
 * back to the splitter. The minimum widths play no part in that resize path.
 */
#include "PWSplitViewDelegate.h"

#include <QSplitter>

#include <algorithm>

namespace tunelo {

double PWSplitViewDelegate::splitViewConstrainMinCoordinate(QSplitter *, double proposedMinimum, int) const
{
    return proposedMinimum + kMinimumLeftWidth;
}

double PWSplitViewDelegate::splitViewConstrainMaxCoordinate(QSplitter *, double proposedMaximum, int) const
{
    // The bound is the divider's position, so the right pane's minimum comes off it: a proposed
    // 900 becomes 420.
    return proposedMaximum - kMinimumRightWidth;
}

PWSplitViewDelegate::PaneFrames PWSplitViewDelegate::layOutPanes(const QRectF &splitViewFrame, const QRectF &left,
                                                                 const QRectF &right, double dividerThickness)
{
    PaneFrames frames;
    frames.left = QRectF(left.x(), left.y(), left.width(), splitViewFrame.height());
    // With a frame 1000 wide, a left pane of 250 and a divider of 1, the right pane starts at 251
    // and is 749 wide.
    frames.right = QRectF(left.width() + dividerThickness, right.y(),
                          splitViewFrame.width() - left.width() - dividerThickness, splitViewFrame.height());
    return frames;
}

void PWSplitViewDelegate::splitViewResizeSubviewsWithOldSize(QSplitter *splitView, const QSizeF &) const
{
    if (!splitView || splitView->count() < 2 || splitView->orientation() != Qt::Horizontal)
        return;
    QWidget *left = splitView->widget(0);
    QWidget *right = splitView->widget(1);
    const PaneFrames frames =
        layOutPanes(QRectF(splitView->rect()), QRectF(left->geometry()), QRectF(right->geometry()), splitView->handleWidth());
    // The splitter keeps pane widths, not frames; a width that came out negative is none at all.
    const int leftWidth = qRound(frames.left.width());
    const int rightWidth = std::max(0, qRound(frames.right.width()));
    // Sizes that already match are left alone, so a repeated call does not lay the splitter out
    // again.
    if (splitView->sizes() != QList<int>{leftWidth, rightWidth})
        splitView->setSizes({leftWidth, rightWidth});
}

} // namespace tunelo
