/*
 * Works out where each segment and its image go, and draws the image that matches the segment's
 * state. The control supplies widths and selection at each drawing, so the cell keeps just the
 * images. The control's hit test calls segmentFrame() too, so clicks follow the same geometry as
 * the drawing.
 */
#include "PWSegmentedCell.h"

#include "ImageDrawing.h"
#include "PWSegmentedControl.h"
#include "SliderAndSearchImages.h"

#include <QCoreApplication>
#include <QPainter>

#include <cmath>

namespace tunelo {

QString PWSegmentedCell::toolTipForSegment(int segment)
{
    switch (segment) {
    case 0:
        return QCoreApplication::translate("PWSegmentedCell", "Find songs by artist");
    case 1:
        return QCoreApplication::translate("PWSegmentedCell", "Find songs by tag(s, separated by comma)");
    default:
        return QCoreApplication::translate("PWSegmentedCell", "Find songs by similar artists");
    }
}

double PWSegmentedCell::xShiftForSegment(int segment)
{
    switch (segment) {
    case 0:
        return 0;
    case 1:
        return -1;
    default:
        return -2;
    }
}

void PWSegmentedCell::loadImages()
{
    if (m_loaded)
        return;
    m_loaded = true;
    m_seg0Active = sliderAndSearchImage(QStringLiteral("search-artist-active.png"));
    m_seg0Inactive = sliderAndSearchImage(QStringLiteral("search-artist-inactive.png"));
    m_seg1Active = sliderAndSearchImage(QStringLiteral("search-tags-active.png"));
    m_seg1Inactive = sliderAndSearchImage(QStringLiteral("search-tags-inactive.png"));
    m_seg2Active = sliderAndSearchImage(QStringLiteral("search-similar-active.png"));
    m_seg2Inactive = sliderAndSearchImage(QStringLiteral("search-similar-inactive.png"));
}

// Loads nothing itself: before loadImages() has run, the pixmap returned is null.
const QPixmap &PWSegmentedCell::image(int segment, bool selected) const
{
    switch (segment) {
    case 0:
        return selected ? m_seg0Active : m_seg0Inactive;
    case 1:
        return selected ? m_seg1Active : m_seg1Inactive;
    default:
        return selected ? m_seg2Active : m_seg2Inactive;
    }
}

QRectF PWSegmentedCell::segmentFrame(const QRectF &frame, const PWSegmentedControl &view, int segment)
{
    double x = frame.x();
    // Just the offset is cut, not the width: with segments 32.5 wide, the second starts at 32 and
    // the third at 64, each overlapping the next by half a point.
    for (int earlier = 0; earlier < segment; ++earlier)
        x += std::trunc(view.widthForSegment(earlier));
    return QRectF(x, frame.y(), view.widthForSegment(segment), frame.height());
}

QRectF PWSegmentedCell::imageRect(int segment, const QRectF &segmentFrame, bool selected)
{
    // The image's size is needed here, so this can be called before the first drawing.
    loadImages();
    const QPixmap &picture = image(segment, selected);
    // Measured in points, not pixels, so a high-resolution image keeps its intended size.
    const QSizeF size = picture.isNull() ? QSizeF(0, 0) : picture.deviceIndependentSize();
    // For segment 1 at x = 32, 32 wide, an image 30 wide lands at 32 + 1 - 1 = 32.
    return QRectF(QPointF(segmentFrame.x() + (segmentFrame.width() - size.width()) / 2 + xShiftForSegment(segment),
                          segmentFrame.y() + (segmentFrame.height() - size.height()) / 2),
                  size);
}

void PWSegmentedCell::drawSegment(QPainter *painter, int segment, const QRectF &frame, bool selected)
{
    drawImageInRect(painter, imageRect(segment, frame, selected), image(segment, selected));
}

void PWSegmentedCell::drawWithFrame(QPainter *painter, const QRectF &frame, const PWSegmentedControl &view)
{
    // Goes from left to right, so where neighbouring images overlap the later segment's is on top.
    for (int segment = 0; segment < view.segmentCount(); ++segment)
        drawSegment(painter, segment, segmentFrame(frame, view, segment), view.isSelectedForSegment(segment));
}

} // namespace tunelo
