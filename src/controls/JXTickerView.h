#pragma once

#include <QColor>
#include <QFont>
#include <QPointF>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <optional>

namespace tunelo {

// The one-line now-playing text of the main window. A text that fits stands still; a wider one
// scrolls left one point per tick after a pause, as an endless band of the text, ten spaces and
// the text again: when the second copy reaches the place of the first, the band is back where it
// started and pauses again. It has no background, takes no focus and cannot be edited or selected.
class JXTickerView : public QWidget {
    Q_OBJECT
public:
    // The pause before a pass and the time between two steps of it.
    static constexpr int kPauseMilliseconds = 7000;
    static constexpr int kStepMilliseconds = 50;

    explicit JXTickerView(QWidget *parent = nullptr);
    ~JXTickerView() override;

    // Shows a new text; std::nullopt lays the last given text out again (after a resize).
    void setStringValue(const std::optional<QString> &text);
    // What the view holds now: while a text scrolls, the text, ten spaces and the text.
    QString stringValue() const { return m_held; }
    void appendString(const QString &text);

    struct Attributes {
        QFont font;
        QColor foregroundColor;
    };
    static Attributes standardAttributes();

    void startAnimation();
    void stopAnimation();
    // One step of a pass; the timer calls it, and so can a test.
    void step();

    // A resize of the view is what a live resize is here: the band stops when the size starts to
    // change and is measured again against the new width when it has changed.
    void viewWillStartLiveResize();
    void viewDidEndLiveResize();

    // Alignment of a text that fits; a text that scrolls sets it to left for good.
    Qt::Alignment alignment() const { return m_alignment; }
    void setAlignment(Qt::Alignment alignment);

    // The horizontal text inset: -5 at rest, one point less after each step.
    QPointF textContainerInset() const { return QPointF(m_offset, 0); }
    // The width of one pass: of the text when it fits, of ten spaces and the text when it scrolls.
    double passWidth() const { return m_width; }
    bool isAnimationScheduled() const { return m_timer.isActive(); }
    // The wait until the timer fires next: the pause, or the time of one step.
    int timerInterval() const { return m_timer.interval(); }
    // Lets a test fire the timer at once instead of waiting for it.
    void fireTimerForTesting() { timerFired(); }

    void setVisible(bool visible) override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void timerFired();
    double textWidth(const QString &text) const;

    QTimer m_timer;
    double m_offset = -5.0;
    double m_width = 0;
    QString m_string;
    QString m_held;
    // Whether the text laid out last is wider than the view and scrolls.
    bool m_scrolls = false;
    Qt::Alignment m_alignment = Qt::AlignLeft;
};

} // namespace tunelo
