#pragma once

#include <QImage>
#include <QTreeView>

namespace tunelo {

// The source list's tree: a blue-grey background with a shaded strip at its right edge, no
// disclosure triangles, and selected rows drawn with a selection image (a large one for tall
// rows) instead of the style's highlight.
class PWOutlineView : public QTreeView {
    Q_OBJECT
public:
    static constexpr int kTallRowHeight = 30;

    explicit PWOutlineView(QWidget *parent = nullptr);

    QImage image() const { return m_image; }
    QImage imageSmall() const { return m_imageSmall; }

    // Rows have no disclosure triangle: there is nothing to draw or click.
    QRect frameOfOutlineCellAtRow(int row) const;

    void highlightSelectionInClipRect(QPainter &painter, const QRectF &clip) const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void drawBranches(QPainter *painter, const QRect &rect, const QModelIndex &index) const override;

private:
    QImage m_image;
    QImage m_imageSmall;
};

} // namespace tunelo
