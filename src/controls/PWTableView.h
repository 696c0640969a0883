#pragma once

#include <QList>
#include <QPair>
#include <QTableView>

namespace tunelo {

// A table with the list look when its tag is 2: rows banded light blue-grey and white from
// the top of the list down to the bottom of the visible area, and thin column lines instead
// of a grid. Any other tag keeps Qt's rows and grid. Rows are of one height (the vertical
// header's default section size), as the list's rows are.
class PWTableView : public QTableView {
    Q_OBJECT
public:
    static constexpr int kListLookTag = 2;
    // One sort key: a column identifier and whether it sorts ascending.
    using SortDescriptor = QPair<QString, bool>;

    explicit PWTableView(QWidget *parent = nullptr);

    int tag() const { return m_tag; }
    void setTag(int tag);

    qreal rowStep() const;

    QList<SortDescriptor> sortDescriptors() const { return m_sortDescriptors; }
    // Marks the header cells (the first key's column becomes the primary sort column), keeps
    // the order and announces it, so that the data source sorts again.
    void setSortDescriptors(const QList<SortDescriptor> &descriptors);
    // Marks the header cells and keeps the order without announcing it: for an order that the
    // rows already have (a list shown in its own order), or header cells made anew.
    void markSortDescriptors(const QList<SortDescriptor> &descriptors);

    // The two drawing steps of the list look, in viewport coordinates.
    void highlightSelectionInClipRect(QPainter &painter, const QRectF &clip) const;
    void drawGridInClipRect(QPainter &painter, const QRectF &clip) const;

signals:
    void sortDescriptorsChanged(const QList<tunelo::PWTableView::SortDescriptor> &descriptors);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int m_tag = 0;
    QList<SortDescriptor> m_sortDescriptors;
};

} // namespace tunelo
