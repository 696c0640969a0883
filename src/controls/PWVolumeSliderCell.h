#pragma once

#include <QPixmap>
#include <QRectF>

class QPainter;

namespace tunelo {

class PWImageSlider;

// Draws the volume slider from its images: the empty groove, a fill from the left made of a left
// cap, a stretched middle and a right cap, and the round knob. The images are loaded at the first
// drawing and kept. Coordinates are those of the slider's view, y growing downwards.
class PWVolumeSliderCell {
public:
    explicit PWVolumeSliderCell(const PWImageSlider *control);

    void drawWithFrame(QPainter *painter, const QRectF &frame);
    // The fill for the control's value; the flag is the platform's and changes nothing.
    void drawBarInside(QPainter *painter, const QRectF &frame, bool flipped);
    void drawKnob(QPainter *painter, const QRectF &knobRect);

    // Where the fill's three pieces go in a frame of this width; all empty when the value is 0
    // or less. The middle's width may come out 0 or less for small values: it is then not drawn.
    struct FillPieces {
        QRectF leftCap;
        QRectF middle;
        QRectF rightCap;
        bool isEmpty() const { return leftCap.isNull(); }
    };
    FillPieces fillPieces(double frameWidth);
    // The rectangle the knob is centred in: as wide as the knob, as high as the frame, moved
    // along the frame's width by the value.
    QRectF knobRect(const QRectF &frame);
    // Where the knob image lands when drawn in this rectangle.
    QRectF knobImageRect(const QRectF &knobRect);
    double knobWidth();

private:
    void loadImages();

    const PWImageSlider *m_control;
    bool m_loaded = false;
    QPixmap m_bgImage;
    QPixmap m_leftImage;
    QPixmap m_fillImage;
    QPixmap m_rightImage;
    QPixmap m_knob;
};

} // namespace tunelo
