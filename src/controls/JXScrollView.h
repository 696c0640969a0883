#pragma once

#include <QColor>
#include <QPointer>
#include <QScrollArea>

class QAbstractScrollArea;

namespace tunelo {

// A scroll area with the application's own scroll bars (two JXScrollers), unless the listener
// keeps the system's: "UseAquaScrollers" is read once, when the area is made. Table and tree
// views are scroll areas of their own; they get the same bars through installCustomScrollers.
class JXScrollView : public QScrollArea {
    Q_OBJECT
public:
    explicit JXScrollView(QWidget *parent = nullptr);
    ~JXScrollView() override;

    // Gives `area` a JXScroller as its vertical and its horizontal scroll bar unless
    // "UseAquaScrollers" is set; answers whether it did.
    static bool installCustomScrollers(QAbstractScrollArea *area);

    // The colour of the area's one-line border.
    static QColor lineBorderColor();
    // The corner view at the header stays when the vertical scroll bar hides.
    static bool cornerViewHidesWithVerticalScroller() { return false; }

    QWidget *placard() const { return m_placard; }
    // Takes the new placard as a child; the previous one is removed and deleted. Nothing
    // positions a placard.
    void setPlacard(QWidget *placard);

protected:
    bool event(QEvent *event) override;

private:
    QPointer<QWidget> m_placard;
};

} // namespace tunelo
