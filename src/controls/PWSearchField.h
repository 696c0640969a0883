#pragma once

#include "PWSearchFieldCell.h"

#include <QLineEdit>

namespace tunelo {

// The search field of the main window's bar: a line edit with a magnifier and a clear button,
// drawn by PWSearchFieldCell over its background image. The controller sets the placeholder
// ("Artist" or "Tag(s)") and starts a search when Enter is pressed (returnPressed).
class PWSearchField : public QLineEdit {
    Q_OBJECT
public:
    explicit PWSearchField(QWidget *parent = nullptr);

    PWSearchFieldCell *cell() { return &m_cell; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void placeInteriorInDrawingRect();

    PWSearchFieldCell m_cell;
};

} // namespace tunelo
