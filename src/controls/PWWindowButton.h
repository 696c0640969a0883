#pragma once

#include <QAbstractButton>
#include <QColor>

namespace tunelo {

// One of the three round buttons at the left of the drawn title bar (close, minimise, zoom). The
// window has no system frame, so these stand in for the window manager's own buttons.
class PWWindowButton : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr int kDiameter = 14;

    PWWindowButton(const QColor &color, const QString &toolTip, QWidget *parent = nullptr);

    QSize sizeHint() const override { return QSize(kDiameter, kDiameter); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    QColor m_color;
    bool m_hovered = false;
};

} // namespace tunelo
