#pragma once

#include <QFont>
#include <QPixmap>
#include <QPointer>
#include <QString>

class QHeaderView;
class QPainter;

namespace tunelo {

class JXTableHeaderView;

// How one column's header is drawn: a gradient band with an embossed bold title, the sort
// arrow of the primary sort column, and small icons instead of titles for the popularity
// columns. Cells belong to their JXTableHeaderView, one per column.
class JXTableHeaderCell {
public:
    JXTableHeaderCell(const QString &title, const QString &identifier);

    QString title() const { return m_title; }
    QString identifier() const { return m_identifier; }
    // The title's text attributes.
    QFont font() const { return m_font; }
    Qt::Alignment alignment() const { return m_alignment; }

    int sortPriority() const { return m_sortPriority; }
    bool sortAscending() const { return m_sortAscending; }
    // Primary sort column (priority 0) or not (1).
    bool isSelected() const { return m_sortPriority == 0; }
    void setSortAscending(bool ascending, int priority);

    // The view that draws the cell, redrawn when the sort marks change.
    void setControlView(QHeaderView *view) { m_controlView = view; }

    void drawWithFrame(QPainter &painter, const QRectF &frame, const JXTableHeaderView &view);

private:
    const QPixmap &hotnessIcon();
    const QPixmap &familiarityIcon();

    QString m_title;
    QString m_identifier;
    QFont m_font;
    Qt::Alignment m_alignment = Qt::AlignLeft;
    int m_sortPriority = 1;
    bool m_sortAscending = true;
    QPixmap m_hotnessIcon;
    QPixmap m_familiarityIcon;
    QPointer<QHeaderView> m_controlView;
};

} // namespace tunelo
