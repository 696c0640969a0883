/*
 * Paints the label's text itself, shortened to the present width on each paint, so a resize needs
 * no extra handling. The frame and the alignment still follow QLabel and the style.
 */
#include "TruncatingLabel.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOption>

namespace tunelo {

TruncatingLabel::TruncatingLabel(QWidget *parent) : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
}

void TruncatingLabel::setLineBreakMode(Qt::TextElideMode mode)
{
    m_lineBreakMode = mode;
    update();
}

QString TruncatingLabel::shownText() const
{
    // The same rectangle as in paintEvent; if the two differed, the text would be cut for a width
    // other than the one it is drawn in.
    const QRect area = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
    // One line only: a line break in the text would otherwise be drawn as a second line.
    QString line = text();
    line.replace(u'\n', u' ');
    return fontMetrics().elidedText(line, m_lineBreakMode, area.width());
}

QSize TruncatingLabel::minimumSizeHint() const
{
    // QLabel's own minimum width grows with the text, so only its height is kept.
    return {0, QLabel::minimumSizeHint().height()};
}

void TruncatingLabel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    drawFrame(&painter);
    const QRect area = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
    QStyleOption option;
    option.initFrom(this);
    style()->drawItemText(&painter, area, int(QStyle::visualAlignment(layoutDirection(), alignment())),
                          option.palette, isEnabled(), shownText(), foregroundRole());
}

} // namespace tunelo
