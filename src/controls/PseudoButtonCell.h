#pragma once

#include <QAbstractButton>
#include <QImage>

namespace tunelo {

// A button drawn as its image with a white title centred over it; pressing dims the image.
class PseudoButtonCell : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr qreal kPressedOpacity = 0.75;

    explicit PseudoButtonCell(QWidget *parent = nullptr);

    QImage image() const { return m_image; }
    void setImage(const QImage &image);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QImage m_image;
};

} // namespace tunelo
