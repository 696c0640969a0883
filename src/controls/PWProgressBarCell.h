#pragma once

#include <QPixmap>
#include <QRectF>

class QPainter;

namespace tunelo {

class PWImageSlider;

// Draws the progress bar: a groove 10 points high stretched to the frame's width and, inside it,
// a fill from the left in proportion to the value, made of a left cap, a stretched middle and a
// right cap. The images are loaded at the first drawing and kept.
class PWProgressBarCell {
public:
    explicit PWProgressBarCell(const PWImageSlider *control);

    void drawWithFrame(QPainter *painter, const QRectF &frame);

    static constexpr double kBarHeight = 10.0;

    // Where the fill's pieces go in this frame; all empty when the value is 0 or less. The
    // middle is left empty when it would be 0 points wide or less.
    struct FillPieces {
        QRectF leftCap;
        QRectF middle;
        QRectF rightCap;
        bool isEmpty() const { return leftCap.isNull(); }
    };
    FillPieces fillPieces(const QRectF &frame);

private:
    void loadImages();

    const PWImageSlider *m_control;
    bool m_loaded = false;
    QPixmap m_bg;
    QPixmap m_leftCap;
    QPixmap m_filler;
    QPixmap m_rightCap;
};

} // namespace tunelo
