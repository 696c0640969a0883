/*
 * Splits a cell's rectangle into an image slice at the left and a text frame for the rest. The
 * base delegate paints and edits inside a copy of the style option narrowed to the text frame.
 * Size hints grow by the same slice.
 */
#include "PWImageAndTextCell.h"

#include <QPainter>

#include <cmath>

namespace tunelo {

PWImageAndTextCell::PWImageAndTextCell(QObject *parent) : QStyledItemDelegate(parent) {}

void PWImageAndTextCell::setImage(const QImage &image)
{
    if (image != m_image)
        m_image = image;
}

int PWImageAndTextCell::sliceWidth() const
{
    return (m_image.isNull() ? 0 : m_image.width()) + kMargin;
}

QRect PWImageAndTextCell::imageFrameForCellFrame(const QRect &frame) const
{
    if (m_image.isNull())
        return {};
    // The spare height is halved and rounded up: an image 17 high in a frame 20 high starts 2
    // below the top. A taller image gives a negative offset and sticks out on both sides.
    const int top = frame.y() + int(std::ceil((frame.height() - m_image.height()) / 2.0));
    return {frame.x() + kMargin, top, m_image.width(), m_image.height()};
}

QRect PWImageAndTextCell::textFrameForCellFrame(const QRect &frame) const
{
    return frame.adjusted(sliceWidth(), 0, 0, 0);
}

QSize PWImageAndTextCell::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    size.rwidth() += sliceWidth();
    return size;
}

void PWImageAndTextCell::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    if (m_image.isNull()) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    // The base class only paints within the narrowed rectangle, so the model's background has to
    // be filled in behind the image here, before the image is drawn.
    const QRect slice(option.rect.x(), option.rect.y(), sliceWidth(), option.rect.height());
    const QVariant background = index.data(Qt::BackgroundRole);
    if (background.canConvert<QBrush>())
        painter->fillRect(slice, background.value<QBrush>());
    painter->drawImage(imageFrameForCellFrame(option.rect), m_image);
    QStyleOptionViewItem text = option;
    text.rect = textFrameForCellFrame(option.rect);
    QStyledItemDelegate::paint(painter, text, index);
}

void PWImageAndTextCell::updateEditorGeometry(QWidget *editor, const QStyleOptionViewItem &option,
                                              const QModelIndex &index) const
{
    QStyleOptionViewItem text = option;
    text.rect = textFrameForCellFrame(option.rect);
    QStyledItemDelegate::updateEditorGeometry(editor, text, index);
}

} // namespace tunelo
