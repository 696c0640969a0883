#pragma once

#include <QImage>
#include <QStyledItemDelegate>

namespace tunelo {

// A text cell with an icon before the text. The image takes a slice at the left (its width and
// 3 points of margin) that editing and the text leave alone.
class PWImageAndTextCell : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int kMargin = 3;

    explicit PWImageAndTextCell(QObject *parent = nullptr);

    QImage image() const { return m_image; }
    void setImage(const QImage &image);

    // Where the image goes in a cell frame: centred across, 3 points from the left.
    QRect imageFrameForCellFrame(const QRect &frame) const;
    // The frame that is left for the text.
    QRect textFrameForCellFrame(const QRect &frame) const;

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    void updateEditorGeometry(QWidget *editor, const QStyleOptionViewItem &option,
                              const QModelIndex &index) const override;

private:
    int sliceWidth() const;

    QImage m_image;
};

} // namespace tunelo
