#pragma once

#include "PWImageSlider.h"
#include "PWProgressBarCell.h"

namespace tunelo {

// The song-position bar of the main window: a thin bar filled from the left, 0 to 100 unless the
// layout says otherwise. Pressing or dragging on it sends its action (the seek); the controller
// disables it while no song has a length.
class PWProgressBar : public PWImageSlider {
    Q_OBJECT
public:
    explicit PWProgressBar(QWidget *parent = nullptr);

    PWProgressBarCell *cell() { return &m_cell; }
    QSize sizeHint() const override;

protected:
    double knobThickness() const override { return 0; }
    void paintEvent(QPaintEvent *event) override;

private:
    PWProgressBarCell m_cell;
};

} // namespace tunelo
