#pragma once

#include "JXTableHeaderCell.h"

#include <QHeaderView>

#include <memory>
#include <vector>

class QTableView;

namespace tunelo {

class JXCornerView;

// The 22-point table header of the list look. It draws each column through a
// JXTableHeaderCell, and steers clicks on the narrow button columns at the left onto the
// sortable columns beside them. A press only becomes a column move or resize once it moves.
class JXTableHeaderView : public QHeaderView {
    Q_OBJECT
public:
    // The model's horizontal header data under this role is the column's identifier (the
    // track table's model answers it under the same role).
    static constexpr int IdentifierRole = Qt::UserRole + 1;
    static constexpr int kHeight = 22;
    // The list has button columns narrower than the style's usual minimum.
    static constexpr int kMinimumSectionSize = 8;

    explicit JXTableHeaderView(QWidget *parent = nullptr);
    ~JXTableHeaderView() override;

    // Becomes `table`'s horizontal header, gives every column a header cell made from its title
    // and identifier, and puts a corner view above the vertical scroll bar. The corner view stays
    // when the bar hides, over the header's last points.
    void adoptTable(QTableView *table);
    QTableView *table() const { return m_table; }
    JXCornerView *cornerView() const { return m_cornerView; }

    JXTableHeaderCell *headerCell(int logicalIndex) const;
    JXTableHeaderCell *headerCellForIdentifier(const QString &identifier) const;
    int logicalIndexForIdentifier(const QString &identifier) const;

    // Whether the application is the active one; the primary sort column's band follows it.
    virtual bool isApplicationActive() const;
    bool isDragging() const { return m_isDragging; }

    QSize sizeHint() const override;
    void setModel(QAbstractItemModel *model) override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintSection(QPainter *painter, const QRect &rect, int logicalIndex) const override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    // The second press of a double click is a press like the first: each click sorts.
    void mouseDoubleClickEvent(QMouseEvent *event) override;

private:
    void rebuildCells();
    void placeCornerView();
    // The horizontal shift that moves a click off the narrow columns at the left.
    qreal clickShift(qreal x) const;

    QTableView *m_table = nullptr;
    // The table and the parts of it whose changes move the corner view, as plain widgets: their
    // events still come while the table is being destroyed.
    QWidget *m_tableWidget = nullptr;
    QWidget *m_watchedBar = nullptr;
    QWidget *m_watchedViewport = nullptr;
    JXCornerView *m_cornerView = nullptr;
    std::vector<std::unique_ptr<JXTableHeaderCell>> m_cells;
    bool m_isDragging = false;
    bool m_pressed = false;
    QPointF m_pressPosition;
    QPointF m_pressGlobalPosition;
    QList<QMetaObject::Connection> m_modelConnections;
};

} // namespace tunelo
