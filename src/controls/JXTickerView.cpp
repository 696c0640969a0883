#include "JXTickerView.h"

#include "Log.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QtMath>

namespace tunelo {

namespace {

// The text is drawn this far right of its container's edge; the resting inset of -5 cancels it,
// so a still text starts at the view's left edge.
constexpr double kLinePadding = 5.0;
constexpr double kRestingOffset = -5.0;

QString bandGap()
{
    return QString(10, QLatin1Char(' '));
}

} // namespace

JXTickerView::JXTickerView(QWidget *parent) : QWidget(parent)
{
    setFocusPolicy(Qt::NoFocus);
    setAutoFillBackground(false);
    m_timer.setSingleShot(false);
    connect(&m_timer, &QTimer::timeout, this, &JXTickerView::timerFired);
}

JXTickerView::~JXTickerView()
{
    stopAnimation();
}

JXTickerView::Attributes JXTickerView::standardAttributes()
{
    QFont font = QApplication::font();
    // A point is a device-independent pixel here, as on the platform this look comes from.
    font.setPixelSize(11);
    font.setBold(true);
    return {font, QColor::fromRgbF(0.29f, 0.35f, 0.43f, 1.0f)};
}

double JXTickerView::textWidth(const QString &text) const
{
    return QFontMetricsF(standardAttributes().font).horizontalAdvance(text);
}

void JXTickerView::setStringValue(const std::optional<QString> &text)
{
    // While a text scrolls the view holds it twice, so giving the same text again does not match
    // and lays it out anew, which restarts the pause.
    if (text && *text == m_held)
        return;
    if (text)
        m_string = *text;

    stopAnimation();
    m_held = m_string;
    m_scrolls = false;
    m_width = textWidth(m_string);
    if (width() >= m_width) {
        update();
        return;
    }

    m_alignment = Qt::AlignLeft;
    const QString piece = bandGap() + m_string;
    m_width = textWidth(piece);
    appendString(piece);
    m_scrolls = true;
    startAnimation();
}

void JXTickerView::appendString(const QString &text)
{
    m_held += text;
    update();
}

void JXTickerView::setAlignment(Qt::Alignment alignment)
{
    m_alignment = alignment & Qt::AlignHorizontal_Mask;
    update();
}

void JXTickerView::startAnimation()
{
    if (m_timer.isActive())
        return;
    m_timer.setInterval(kPauseMilliseconds);
    m_timer.start();
}

void JXTickerView::stopAnimation()
{
    m_timer.stop();
    m_offset = kRestingOffset;
    update();
}

void JXTickerView::timerFired()
{
    // The first firing ends the pause; from then on the timer beats at the step rate.
    if (m_timer.interval() != kStepMilliseconds)
        m_timer.setInterval(kStepMilliseconds);
    step();
}

void JXTickerView::step()
{
    m_offset -= 1.0;
    update();
    // Once the band has moved by one whole piece the second copy stands where the first stood.
    if (-m_width >= m_offset + 5.0) {
        stopAnimation();
        startAnimation();
    }
}

void JXTickerView::viewWillStartLiveResize()
{
    stopAnimation();
}

void JXTickerView::viewDidEndLiveResize()
{
    setStringValue(std::nullopt);
}

void JXTickerView::setVisible(bool visible)
{
    // Qt also shows a child when its window first appears; only hiding stops the band, and
    // showing again leaves it still until the next text (a hidden view has already stopped).
    if (!visible)
        stopAnimation();
    QWidget::setVisible(visible);
}

void JXTickerView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Layouts resize the view whenever a neighbour's text changes width; laying the text out again
    // each time would restart the pause over and over. Only a size that changes whether the text
    // fits is handled as the end of a live resize.
    const bool fitsNow = width() >= textWidth(m_string);
    if (fitsNow == m_scrolls) {
        viewWillStartLiveResize();
        viewDidEndLiveResize();
    }
}

void JXTickerView::mouseReleaseEvent(QMouseEvent *)
{
    logLine(QStringLiteral("mouse up"));
}

QSize JXTickerView::sizeHint() const
{
    const QFontMetricsF metrics(standardAttributes().font);
    return QSize(qCeil(metrics.horizontalAdvance(m_string)), qCeil(metrics.height()) + 2);
}

void JXTickerView::paintEvent(QPaintEvent *)
{
    if (m_held.isEmpty())
        return;
    const Attributes attributes = standardAttributes();
    const QFontMetricsF metrics(attributes.font);
    double x = m_offset + kLinePadding;
    if (!m_scrolls) {
        const double spare = width() - metrics.horizontalAdvance(m_held);
        if (m_alignment & Qt::AlignHCenter)
            x += spare / 2;
        else if (m_alignment & Qt::AlignRight)
            x += spare;
    }
    const double baseline = (height() - metrics.height()) / 2 + metrics.ascent();

    QPainter painter(this);
    painter.setFont(attributes.font);
    painter.setPen(attributes.foregroundColor);
    painter.drawText(QPointF(x, baseline), m_held);
}

} // namespace tunelo
