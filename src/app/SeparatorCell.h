#pragma once

#include <QStyledItemDelegate>

#include <memory>

namespace tunelo {

// The separator row of the source list: a blue-grey line over a white one across the whole
// width of the view. It is never selected or edited.
class SeparatorCell : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit SeparatorCell(QObject *parent = nullptr);
    ~SeparatorCell() override;

    // `viewWidth` is the width of the whole view: the line runs past the cell's own frame.
    void drawWithFrame(QPainter *painter, const QRectF &frame, qreal viewWidth) const;
    std::unique_ptr<SeparatorCell> copy() const;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    // A separator is never edited.
    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};

} // namespace tunelo
