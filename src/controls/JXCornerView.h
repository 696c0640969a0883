#pragma once

#include <QWidget>

namespace tunelo {

// The small square where a table's header meets its vertical scroll bar, shaded like the header.
class JXCornerView : public QWidget {
    Q_OBJECT
public:
    explicit JXCornerView(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};

} // namespace tunelo
