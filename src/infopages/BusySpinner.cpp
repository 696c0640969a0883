#include "BusySpinner.h"

#include <QPainter>
#include <QTimer>

namespace tunelo {

namespace {

constexpr int spokeCount = 12;

} // namespace

BusySpinner::BusySpinner(QWidget *parent)
    : QWidget(parent)
    , m_timer(new QTimer(this))
{
    // The wheel lies over a page; only its spokes are drawn and clicks go through to the page.
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    m_timer->setInterval(80);
    connect(m_timer, &QTimer::timeout, this, [this] {
        m_step = (m_step + 1) % spokeCount;
        update();
    });
}

void BusySpinner::startAnimation()
{
    m_timer->start();
}

void BusySpinner::stopAnimation()
{
    m_timer->stop();
}

bool BusySpinner::isAnimating() const
{
    return m_timer->isActive();
}

void BusySpinner::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal side = qMin(width(), height());
    painter.translate(width() / 2.0, height() / 2.0);
    const qreal inner = side * 0.22;
    const qreal outer = side * 0.46;
    QPen pen;
    pen.setWidthF(qMax(2.0, side / 11.0));
    pen.setCapStyle(Qt::RoundCap);
    for (int spoke = 0; spoke < spokeCount; ++spoke) {
        // The spoke at the current step is the darkest; the ones behind it fade out.
        const int age = (m_step - spoke + spokeCount) % spokeCount;
        QColor colour(88, 88, 88);
        colour.setAlphaF(1.0 - age * 0.07);
        pen.setColor(colour);
        painter.setPen(pen);
        painter.save();
        painter.rotate(spoke * 360.0 / spokeCount);
        painter.drawLine(QPointF(0, -inner), QPointF(0, -outer));
        painter.restore();
    }
}

} // namespace tunelo
