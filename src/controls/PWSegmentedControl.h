#pragma once

#include "PWSegmentedCell.h"

#include <QVector>
#include <QWidget>

namespace tunelo {

// The search-type selector beside the search field: three segments (artist, tags, similar
// artists), one of them selected, each drawn from its images with a tool tip of its own. A click
// on a segment selects it and sends the action.
class PWSegmentedControl : public QWidget {
    Q_OBJECT
public:
    static constexpr double kDefaultSegmentWidth = 32.0;

    explicit PWSegmentedControl(QWidget *parent = nullptr);

    PWSegmentedCell *cell() { return &m_cell; }

    int segmentCount() const { return static_cast<int>(m_widths.size()); }
    void setSegmentCount(int count);
    double widthForSegment(int segment) const;
    void setWidth(double width, int segment);
    // -1 when no segment is selected.
    int selectedSegment() const { return m_selected; }
    void setSelectedSegment(int segment);
    bool isSelectedForSegment(int segment) const { return segment == m_selected; }

    // Registers one tool-tip rectangle per segment, side by side from x = 0 and as high as the
    // control, each holding its segment's tool tip. Runs by itself when the control is first
    // shown; a layout that sets other widths before then needs nothing more.
    void awakeFromNib();
    // The tool tip of a registered rectangle is the text it was registered with.
    QString stringForToolTip(const QPointF &point, const QString &userData) const;
    // The tool tip shown at this point of the control; empty outside every rectangle.
    QString toolTipAt(const QPointF &point) const;

    // The segments are drawn from images of fixed sizes: a narrower control would cut them, so
    // its least size is the whole row of segments.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    void action();

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    int segmentAt(const QPointF &point) const;

    struct ToolTipRect {
        QRectF rect;
        QString userData;
    };

    PWSegmentedCell m_cell;
    QVector<double> m_widths;
    int m_selected = 0;
    int m_pressed = -1;
    bool m_awake = false;
    QVector<ToolTipRect> m_toolTipRects;
};

} // namespace tunelo
