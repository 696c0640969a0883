#pragma once

#include <QLabel>

namespace tunelo {

// A one-line label that cuts a text too long for it instead of growing or clipping it: at the
// end, at the start or in the middle, as its line-break mode says. text() keeps the whole text.
class TruncatingLabel : public QLabel {
    Q_OBJECT
public:
    explicit TruncatingLabel(QWidget *parent = nullptr);

    Qt::TextElideMode lineBreakMode() const { return m_lineBreakMode; }
    void setLineBreakMode(Qt::TextElideMode mode);

    // The text as it is drawn at the label's present width.
    QString shownText() const;

    // However long the text, the label can be made as narrow as its layout wants.
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Qt::TextElideMode m_lineBreakMode = Qt::ElideRight;
};

} // namespace tunelo
