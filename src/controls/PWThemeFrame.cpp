/*
 * Paints a window's title bar, body and bottom bar and turns mouse input on the bar into window
 * actions. The constructor creates three child buttons whose clicks act on the top-level window,
 * and each resize puts them back in place. Painting clears the area to transparent first, then
 * draws title bar, body and bottom bar in that order, with the images fetched through topImage and
 * bottomImage and kept. The zoom button and a double click on the bar share toggleZoom.
 */
#include "PWThemeFrame.h"

#include "PWWindowButton.h"
#include "RoundedRectanglePath.h"
#include "WindowFrameImages.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QWindow>

namespace tunelo {

namespace {

// The platform's light grey: two thirds of white.
QColor lightGrayColor()
{
    return QColor::fromRgbF(2.0f / 3.0f, 2.0f / 3.0f, 2.0f / 3.0f);
}

} // namespace

PWThemeFrame::PWThemeFrame(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("frameView"));
    m_closeButton = new PWWindowButton(QColor(0xfc, 0x5f, 0x57), tr("Close"), this);
    m_closeButton->setObjectName(QStringLiteral("closeButton"));
    m_miniaturizeButton = new PWWindowButton(QColor(0xfd, 0xbc, 0x2e), tr("Minimize"), this);
    m_miniaturizeButton->setObjectName(QStringLiteral("miniaturizeButton"));
    m_zoomButton = new PWWindowButton(QColor(0x28, 0xc8, 0x40), tr("Zoom"), this);
    m_zoomButton->setObjectName(QStringLiteral("zoomButton"));
    // The window is looked up at each click, not captured here, so the buttons act on whichever
    // top-level window holds the frame at that moment.
    connect(m_closeButton, &QAbstractButton::clicked, this, [this] { window()->close(); });
    connect(m_miniaturizeButton, &QAbstractButton::clicked, this, [this] { window()->showMinimized(); });
    connect(m_zoomButton, &QAbstractButton::clicked, this, &PWThemeFrame::toggleZoom);
    // This must follow the creation of all three buttons, because placing them dereferences each
    // one.
    placeWindowButtons();
}

PWThemeFrame::~PWThemeFrame() = default;

QRectF PWThemeFrame::titlebarRect() const
{
    return QRectF(0, 0, width(), titlebarHeight());
}

QPointF PWThemeFrame::closeButtonOrigin() const
{
    const double buttonHeight = m_closeButton ? m_closeButton->height() : PWWindowButton::kDiameter;
    // The height comes from the button itself, so the lower edge stays put whatever its size: a
    // button 14 high starts at y = 39 - 10 - 14 = 15.
    return QPointF(kCloseButtonX, titlebarRect().bottom() - 10 - buttonHeight);
}

QAbstractButton *PWThemeFrame::standardWindowButton(WindowButton button) const
{
    switch (button) {
    case CloseButton:
        return m_closeButton;
    case MiniaturizeButton:
        return m_miniaturizeButton;
    case ZoomButton:
        return m_zoomButton;
    }
    return nullptr;
}

void PWThemeFrame::placeWindowButtons()
{
    const QPointF origin = closeButtonOrigin();
    int index = 0;
    // The array's order sets the order on screen: close at x = 10, miniaturize at 30, zoom at 50.
    for (QAbstractButton *button : {m_closeButton, m_miniaturizeButton, m_zoomButton})
        button->move(QPointF(origin.x() + kWindowButtonSpacing * index++, origin.y()).toPoint());
}

void PWThemeFrame::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeWindowButtons();
}

void PWThemeFrame::mousePressEvent(QMouseEvent *event)
{
    // Without a system frame the title bar is what the listener drags the window by.
    if (event->button() == Qt::LeftButton && titlebarRect().contains(event->position())) {
        // The handle is null until the window has a native counterpart. The press is accepted
        // either way, so it does not travel on to the parent widget.
        if (QWindow *handle = window()->windowHandle())
            handle->startSystemMove();
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void PWThemeFrame::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && titlebarRect().contains(event->position())) {
        toggleZoom();
        event->accept();
        return;
    }
    QWidget::mouseDoubleClickEvent(event);
}

void PWThemeFrame::toggleZoom()
{
    QWidget *top = window();
    // The state is asked of the window each time rather than kept here, so a window maximized by
    // other means is still restored correctly.
    if (top->isMaximized())
        top->showNormal();
    else
        top->showMaximized();
}

const QPixmap &PWThemeFrame::topImage()
{
    // An empty optional means not loaded yet, while a null pixmap inside it means loading failed.
    // A failed load is therefore not tried again at every paint.
    if (!m_bgTop)
        m_bgTop = windowFrameImage(QStringLiteral("top-bar-bg.png"));
    return *m_bgTop;
}

const QPixmap &PWThemeFrame::bottomImage()
{
    if (!m_bgBottom)
        m_bgBottom = windowFrameImage(QStringLiteral("bottom-bar-bg.png"));
    return *m_bgBottom;
}

void PWThemeFrame::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);

    // Whatever the clips leave out (the rounded corners) stays see-through.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    // Source mode replaces the pixels, alpha included; blending a transparent colour over them
    // would change nothing. The mode has to go back to SourceOver before the images and text are
    // drawn.
    painter.fillRect(event->rect(), Qt::transparent);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);

    // The layout uses the whole widget, not the event's rectangle, so a partial repaint puts
    // everything in the same place as a full one.
    const QRectF frame = rect();
    drawTitleBar(&painter, frame);

    const double titleHeight = titlebarHeight();
    const QRectF body(0, titleHeight, frame.width(), frame.height() - titleHeight);
    // The last 10 points above the lower edge are left to the bottom bar, whose corners are round.
    painter.fillRect(QRectF(body.x(), body.y(), body.width(), body.height() - 10), lightGrayColor());

    const QPixmap &bottom = bottomImage();
    if (!bottom.isNull()) {
        const double imageHeight = bottom.deviceIndependentSize().height();
        painter.save();
        // The clip follows the body, not the image, so its rounded corners are the frame's own
        // lower corners. In a frame 400 high the body runs from 39 to 400.
        painter.setClipPath(bezierPathWithRoundedRect(body, roundedCornerRadius(), RoundedCornersBottom));
        painter.drawPixmap(QRectF(0, frame.height() - imageHeight, frame.width(), imageHeight), bottom,
                           QRectF(bottom.rect()));
        painter.restore();
        // A light line across the bottom bar, 5 points below its top edge, outside the clip.
        painter.fillRect(QRectF(0, frame.height() - imageHeight + 4, frame.width(), 1), lightGrayColor());
    }
}

void PWThemeFrame::drawTitleBar(QPainter *painter, const QRectF &frame)
{
    const double titleHeight = titlebarHeight();
    const QRectF bar(0, 0, frame.width(), titleHeight);

    const QPixmap &top = topImage();
    if (!top.isNull()) {
        painter->save();
        painter->setClipPath(bezierPathWithRoundedRect(bar, roundedCornerRadius(), RoundedCornersTop));
        // The whole image is stretched to the bar, whatever its natural size, and the clip rounds
        // the upper corners only.
        painter->drawPixmap(bar, top, QRectF(top.rect()));
        painter->restore();
    }

    // The font is resolved at the first draw and reused, so a later change of the application font
    // does not reach the title. The colour is set anew before each of the two passes below.
    if (!m_attr) {
        QFont font = QApplication::font();
        // The system font at 13 points; a point is a device-independent pixel here.
        font.setPixelSize(13);
        m_attr = TitleAttributes{font, Qt::black};
    }

    // The title's first line starts 12 points below the top edge, centred across the frame.
    const QRectF titleRect(1, 12, frame.width(), titleHeight);
    painter->setFont(m_attr->font);
    m_attr->foregroundColor = QColor::fromRgbF(1, 1, 1, 0.5f);
    painter->setPen(m_attr->foregroundColor);
    // The text is aligned to the top, so only the rectangle's upper edge places it; its lower
    // edge, at 12 + 39 = 51, lies below the bar and has no effect.
    painter->drawText(titleRect, Qt::AlignHCenter | Qt::AlignTop, title());
    m_attr->foregroundColor = Qt::black;
    painter->setPen(m_attr->foregroundColor);
    painter->drawText(titleRect, Qt::AlignHCenter | Qt::AlignTop, title());
}

} // namespace tunelo
