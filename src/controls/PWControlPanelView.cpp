#include "PWControlPanelView.h"

#include "WindowFrameImages.h"

#include <QPainter>
#include <QPixmap>

namespace tunelo {

PWControlPanelView::PWControlPanelView(QWidget *parent) : QWidget(parent)
{
    awakeFromNib();
}

void PWControlPanelView::awakeFromNib()
{
    const QPixmap image = windowFrameImage(QStringLiteral("main-bar-bg.png"));
    // A missing image leaves no pattern, and the bar is not painted.
    if (image.isNull()) {
        m_patternImageColor = QBrush();
        return;
    }
    m_patternImageColor = QBrush(image.scaled(kTileSize, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
}

void PWControlPanelView::paintEvent(QPaintEvent *)
{
    if (m_patternImageColor.style() == Qt::NoBrush)
        return;
    QPainter painter(this);
    QBrush pattern = m_patternImageColor;
    // Tiles are laid from the view's lower edge up, so a bar of any height ends on a whole tile.
    pattern.setTransform(QTransform::fromTranslate(0, height() % kTileSize.height()));
    painter.fillRect(rect(), pattern);
}

} // namespace tunelo
