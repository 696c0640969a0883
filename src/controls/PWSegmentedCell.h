#pragma once

#include <QPixmap>
#include <QRectF>
#include <QString>

class QPainter;

namespace tunelo {

class PWSegmentedControl;

// The look of the search-type selector: one image per segment and state, centred in the
// segment (the second one point, the third two points to the left, so that their edges overlap
// their neighbours'), and no background. The six images are loaded together at the first drawing
// of a segment and kept.
class PWSegmentedCell {
public:
    // "Find songs by artist", "Find songs by tag(s, separated by comma)", "Find songs by similar
    // artists"; any segment past the second is the similar-artists one.
    static QString toolTipForSegment(int segment);
    static double xShiftForSegment(int segment);

    void drawWithFrame(QPainter *painter, const QRectF &frame, const PWSegmentedControl &view);
    void drawSegment(QPainter *painter, int segment, const QRectF &frame, bool selected);

    // The rectangle segment i is drawn in: the frame's y and height, the segment's width, and an
    // x that grows by each earlier segment's width cut to whole points.
    static QRectF segmentFrame(const QRectF &frame, const PWSegmentedControl &view, int segment);
    // Where a segment's image lands in that rectangle.
    QRectF imageRect(int segment, const QRectF &segmentFrame, bool selected);

private:
    void loadImages();
    const QPixmap &image(int segment, bool selected) const;

    bool m_loaded = false;
    QPixmap m_seg0Active;
    QPixmap m_seg0Inactive;
    QPixmap m_seg1Active;
    QPixmap m_seg1Inactive;
    QPixmap m_seg2Active;
    QPixmap m_seg2Inactive;
};

} // namespace tunelo
