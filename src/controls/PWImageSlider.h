#pragma once

#include <QWidget>

namespace tunelo {

// What the volume slider and the progress bar share: a horizontal slider of double values that
// its cell draws from images. A press or drag on it moves the value to the pointer and sends the
// action (on every move while continuous, else once at the release), as the platform's slider does.
class PWImageSlider : public QWidget {
    Q_OBJECT
public:
    explicit PWImageSlider(double minValue, double maxValue, QWidget *parent = nullptr);

    double minValue() const { return m_minValue; }
    double maxValue() const { return m_maxValue; }
    // A range given upside down is taken the right way up; the value is kept inside it.
    void setRange(double minValue, double maxValue);
    double doubleValue() const { return m_value; }
    float floatValue() const { return static_cast<float>(m_value); }
    // Values outside the range are clamped to it, and a NaN is taken as the minimum.
    void setDoubleValue(double value);
    void setFloatValue(float value) { setDoubleValue(value); }

    bool isContinuous() const { return m_continuous; }
    void setContinuous(bool continuous) { m_continuous = continuous; }

    // Whether the listener is pressing or dragging the slider right now.
    bool isTracking() const { return m_tracking; }

    // The value a press at this x of the view stands for.
    double valueForPosition(double x) const;

signals:
    // The slider's action: the listener changed the value.
    void action();

protected:
    // The width of the knob, which the pointer's position is measured against; 0 without a knob.
    virtual double knobThickness() const = 0;

    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    double m_minValue;
    double m_maxValue;
    double m_value;
    bool m_continuous = true;
    bool m_tracking = false;
};

} // namespace tunelo
