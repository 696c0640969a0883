#pragma once

#include "JXDrawing.h"

#include <QMutex>
#include <QScrollBar>

namespace tunelo {

// Where the parts of a scroll bar lie for one size, arrow placement and scroll state. The two
// arrow buttons are squares of the bar's thickness; with "DoubleMax" both sit at the far end
// (decrement above or left of increment), with any other placement one sits at each end.
struct JXScrollerGeometry {
    QRectF bounds;
    bool horizontal = false;
    QRectF knobSlot;       // the stretch the knob moves in
    QRectF knob;           // empty when the knob would fill its slot: nothing to scroll
    QRectF decrementLine;
    QRectF incrementLine;
    int usableParts = 2;

    static JXScrollerGeometry compute(const QSizeF &size, bool doubleMax, int minimum, int maximum,
                                      int position, int pageStep);
};

// A scroll bar that keeps QScrollBar's tracking, paging and arrow repeat and draws every part
// itself: a shaded track, a capsule knob and flat arrow buttons. The part rectangles that the
// mouse handling uses come from the same geometry as the drawing (see JXScrollerStyle).
class JXScroller : public QScrollBar {
    Q_OBJECT
public:
    // The part and arrow codes that the drawing is written in.
    enum Part { NoPart = 0, KnobPart = 2, DecrementLinePart = 4, IncrementLinePart = 5 };
    enum Arrow { IncrementArrow = 0, DecrementArrow = 1 };
    enum UsableParts { NoScrollerParts = 0, OnlyScrollerArrows = 1, AllScrollerParts = 2 };

    static constexpr int kThickness = 15;
    static constexpr int kMinimumKnobLength = 20;

    explicit JXScroller(Qt::Orientation orientation = Qt::Vertical, QWidget *parent = nullptr);
    ~JXScroller() override;

    JXGradient knobSlotGradient() const { return read(m_knobSlotGradient); }
    void setKnobSlotGradient(JXGradient gradient) { write(m_knobSlotGradient, std::move(gradient)); }
    JXGradient activeKnobGradient() const { return read(m_activeKnobGradient); }
    void setActiveKnobGradient(JXGradient gradient) { write(m_activeKnobGradient, std::move(gradient)); }
    JXGradient inactiveKnobGradient() const { return read(m_inactiveKnobGradient); }
    void setInactiveKnobGradient(JXGradient gradient) { write(m_inactiveKnobGradient, std::move(gradient)); }
    JXGradient activeButtonGradient() const { return read(m_activeButtonGradient); }
    void setActiveButtonGradient(JXGradient gradient) { write(m_activeButtonGradient, std::move(gradient)); }
    JXGradient highlightButtonGradient() const { return read(m_highlightButtonGradient); }
    void setHighlightButtonGradient(JXGradient gradient) { write(m_highlightButtonGradient, std::move(gradient)); }
    JXGradient inactiveButtonGradient() const { return read(m_inactiveButtonGradient); }
    void setInactiveButtonGradient(JXGradient gradient) { write(m_inactiveButtonGradient, std::move(gradient)); }
    JXGradient activeArrowGradient() const { return read(m_activeArrowGradient); }
    void setActiveArrowGradient(JXGradient gradient) { write(m_activeArrowGradient, std::move(gradient)); }
    JXGradient inactiveArrowGradient() const { return read(m_inactiveArrowGradient); }
    void setInactiveArrowGradient(JXGradient gradient) { write(m_inactiveArrowGradient, std::move(gradient)); }
    QColor activeKnobOutlineColor() const { return read(m_activeKnobOutlineColor); }
    void setActiveKnobOutlineColor(const QColor &color) { write(m_activeKnobOutlineColor, color); }
    QColor inactiveKnobOutlineColor() const { return read(m_inactiveKnobOutlineColor); }
    void setInactiveKnobOutlineColor(const QColor &color) { write(m_inactiveKnobOutlineColor, color); }
    QColor activeLineColor() const { return read(m_activeLineColor); }
    void setActiveLineColor(const QColor &color) { write(m_activeLineColor, color); }
    QColor highlightLineColor() const { return read(m_highlightLineColor); }
    void setHighlightLineColor(const QColor &color) { write(m_highlightLineColor, color); }
    QColor inactiveLineColor() const { return read(m_inactiveLineColor); }
    void setInactiveLineColor(const QColor &color) { write(m_inactiveLineColor, color); }

    // Whether the application is the active one; asked at every choice of colours.
    virtual bool isActive() const;

    // The arrow placement as last read ("AppleScrollBarVariant", "DoubleMax" when absent).
    QString arrowPosition() const;
    static QString currentArrowPosition();
    bool isDoubleMax() const;

    // The geometry for the bar's present size and scroll state, with the placement last read.
    JXScrollerGeometry geometry() const;
    QRectF rectForPart(int part) const;
    // The part the mouse was pressed in, while the press lasts; NoPart otherwise.
    int hitPart() const { return m_hitPart; }
    // The orientation and usable parts recorded by the last draw.
    bool isHorizontalBar() const { return m_horizontal; }
    int usableParts() const { return m_usableParts; }

    void drawRect(QPainter &painter, const QRectF &dirtyRect);
    virtual void drawKnobSlotInRect(QPainter &painter, const QRectF &slot, bool highlight);
    virtual void drawKnob(QPainter &painter);
    // Draws one arrow the way the platform's arrow hook is called: `highlightPart` is the part
    // value that hook receives.
    void drawArrow(QPainter &painter, int arrow, int highlightPart);
    virtual void drawIncrementArrow(QPainter &painter, bool highlight);
    virtual void drawDecrementArrow(QPainter &painter, bool highlight);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    template <typename T> T read(const T &field) const
    {
        QMutexLocker locker(&m_propertiesLock);
        return field;
    }
    template <typename T> void write(T &field, T value)
    {
        QMutexLocker locker(&m_propertiesLock);
        field = std::move(value);
    }

    QColor plainLineColor() const;
    QColor lineColor(bool highlight) const;
    JXGradient arrowGradient() const;
    void drawButton(QPainter &painter, const QRectF &rect, const QPainterPath &outline, bool highlight,
                    qreal angle);
    void drawTriangle(QPainter &painter, const QPointF &a, const QPointF &b, const QPointF &c, qreal angle);

    QString m_arrowPosition;
    mutable QMutex m_propertiesLock;
    JXGradient m_knobSlotGradient;
    JXGradient m_activeKnobGradient;
    JXGradient m_inactiveKnobGradient;
    JXGradient m_activeButtonGradient;
    JXGradient m_highlightButtonGradient;
    JXGradient m_inactiveButtonGradient;
    JXGradient m_activeArrowGradient;
    JXGradient m_inactiveArrowGradient;
    QColor m_activeKnobOutlineColor;
    QColor m_inactiveKnobOutlineColor;
    QColor m_activeLineColor;
    QColor m_highlightLineColor;
    QColor m_inactiveLineColor;

    // Worked out again at every draw, as the drawing's own record of the bar's state.
    bool m_horizontal = false;
    int m_usableParts = AllScrollerParts;
    JXScrollerGeometry m_drawnGeometry;
    int m_hitPart = NoPart;
};

} // namespace tunelo
