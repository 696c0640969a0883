#pragma once

#include "PWThemeFrame.h"

#include <QMainWindow>
#include <QPointer>

#include <functional>

namespace tunelo {

// The main window's class: a window without the system's frame whose frame view, a PWThemeFrame
// behind the content, draws the title bar and the bottom bar. The content starts below the title
// bar. Once the layout is loaded, awakeFromNib moves the title bar's accessory view into the frame
// view at its right edge; it stays there, as high as the content, when the window is resized.
class PWWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit PWWindow(QWidget *parent = nullptr);
    ~PWWindow() override;

    // The frame view's class for any style of window.
    static const QMetaObject *frameViewClassForStyleMask(unsigned styleMask);

    PWThemeFrame *frameView() const { return m_frameView; }
    QAbstractButton *standardWindowButton(PWThemeFrame::WindowButton button) const;

    QWidget *titleBarView() const { return m_titleBarView; }
    void setTitleBarView(QWidget *view) { m_titleBarView = view; }
    // The window controller's resize hook, run once before the accessory view is placed.
    void setWindowDidResizeHandler(std::function<void()> handler) { m_windowDidResize = std::move(handler); }

    // The area below the title bar that the menu bar and the central widget share.
    QRect contentViewFrame() const;

    void awakeFromNib();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void placeTitleBarView();

    PWThemeFrame *m_frameView = nullptr;
    QPointer<QWidget> m_titleBarView;
    std::function<void()> m_windowDidResize;
    // The accessory's distance from the frame's right edge, kept through resizes.
    int m_titleBarViewRightMargin = -1;
};

} // namespace tunelo
