#pragma once

#include <QFont>
#include <QPixmap>
#include <QPointF>
#include <QRectF>
#include <QWidget>

#include <optional>

class QAbstractButton;

namespace tunelo {

// The main window's frame, drawn by the application: a 39-point title bar from "top-bar-bg.png"
// with the title "Tunelo!", a light-grey body and a bottom bar from "bottom-bar-bg.png", the
// window's outer corners rounded. It covers the whole window behind the window's content and
// holds the window buttons; pressing on the title bar moves the window, a double click zooms it.
// Geometry is in widget coordinates, y down: the title bar is the top strip.
class PWThemeFrame : public QWidget {
    Q_OBJECT
public:
    enum WindowButton { CloseButton, MiniaturizeButton, ZoomButton };

    static constexpr int kTitlebarHeight = 39;
    // The radius the title bar and the bottom bar share; the window manager offers none here.
    static constexpr double kRoundedCornerRadius = 6.0;
    // Where the close button starts across the bar, and the distance from one button to the next.
    static constexpr double kCloseButtonX = 10.0;
    static constexpr double kWindowButtonSpacing = 20.0;

    Q_INVOKABLE explicit PWThemeFrame(QWidget *parent = nullptr);
    ~PWThemeFrame() override;

    int titlebarHeight() const { return kTitlebarHeight; }
    // The top strip of the frame, titlebarHeight() high and as wide as the frame.
    QRectF titlebarRect() const;
    // The close button's top-left corner: its lower edge lies 10 points above the title bar's
    // lower edge. The other two buttons follow it to the right on the same line.
    QPointF closeButtonOrigin() const;
    double roundedCornerRadius() const { return kRoundedCornerRadius; }
    QAbstractButton *standardWindowButton(WindowButton button) const;

    static QString title() { return QStringLiteral("Tunelo!"); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;

private:
    void drawTitleBar(QPainter *painter, const QRectF &frame);
    void placeWindowButtons();
    void toggleZoom();
    const QPixmap &topImage();
    const QPixmap &bottomImage();

    struct TitleAttributes {
        QFont font;
        QColor foregroundColor;
    };
    std::optional<TitleAttributes> m_attr;
    // Loaded on the first draw that needs them; a missing image stays null and is not drawn.
    std::optional<QPixmap> m_bgTop;
    std::optional<QPixmap> m_bgBottom;
    QAbstractButton *m_closeButton = nullptr;
    QAbstractButton *m_miniaturizeButton = nullptr;
    QAbstractButton *m_zoomButton = nullptr;
};

} // namespace tunelo
