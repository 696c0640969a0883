#pragma once

#include "PWImageSlider.h"
#include "PWVolumeSliderCell.h"

namespace tunelo {

// The volume control of the main window's bar: 0.0 to 1.0 unless the layout says otherwise. Its
// action is the controller's volume change; the scroll wheel moves it too and sends the action
// at once, so the sound follows the wheel.
class PWVolumeSlider : public PWImageSlider {
    Q_OBJECT
public:
    explicit PWVolumeSlider(QWidget *parent = nullptr);

    PWVolumeSliderCell *cell() { return &m_cell; }
    // The value moves by the vertical scroll amount (kept inside the range) and the action is sent.
    void scrollWheel(double verticalScrollAmount);
    // One notch of a mouse wheel scrolls by this much.
    static constexpr double kScrollAmountPerNotch = 0.1;

    QSize sizeHint() const override;

protected:
    double knobThickness() const override;
    void paintEvent(QPaintEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;

private:
    mutable PWVolumeSliderCell m_cell;
};

} // namespace tunelo
