#pragma once

#include <QRectF>
#include <QSizeF>

class QSplitter;

namespace tunelo {

// The limits and the resize rule of the main split view: the left pane (the source list) stays at
// least 180 points wide and the right pane at least 480 points wide while the divider is dragged,
// and a resize of the window changes only the right pane.
class PWSplitViewDelegate {
public:
    static constexpr double kMinimumLeftWidth = 180;
    static constexpr double kMinimumRightWidth = 480;

    struct PaneFrames {
        QRectF left;
        QRectF right;
    };

    virtual ~PWSplitViewDelegate() = default;

    // Divider positions are measured from the split view's left edge.
    double splitViewConstrainMinCoordinate(QSplitter *splitView, double proposedMinimum, int dividerIndex) const;
    double splitViewConstrainMaxCoordinate(QSplitter *splitView, double proposedMaximum, int dividerIndex) const;

    // The panes' frames for a split view of this frame whose panes had these frames: the left
    // keeps its width, the right takes the rest, which may come out zero or negative.
    static PaneFrames layOutPanes(const QRectF &splitViewFrame, const QRectF &left, const QRectF &right,
                                  double dividerThickness);
    // Lays the two panes of the split view out by that rule.
    void splitViewResizeSubviewsWithOldSize(QSplitter *splitView, const QSizeF &oldSize) const;
};

} // namespace tunelo
