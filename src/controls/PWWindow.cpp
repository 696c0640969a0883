#include "PWWindow.h"

#include <QAbstractButton>
#include <QResizeEvent>

namespace tunelo {

PWWindow::PWWindow(QWidget *parent) : QMainWindow(parent)
{
    // The frame is ours: the window manager draws none, and the rounded corners need the
    // window's own background to be see-through.
    setWindowFlag(Qt::FramelessWindowHint);
    setAttribute(Qt::WA_TranslucentBackground);

    const QMetaObject *frameClass = frameViewClassForStyleMask(unsigned(windowFlags()));
    m_frameView = qobject_cast<PWThemeFrame *>(frameClass->newInstance(Q_ARG(QWidget *, this)));
    if (!m_frameView)
        m_frameView = new PWThemeFrame(this);
    m_frameView->setGeometry(rect());
    m_frameView->lower();
    // The menu bar and the central widget start below the drawn title bar.
    setContentsMargins(0, m_frameView->titlebarHeight(), 0, 0);
}

PWWindow::~PWWindow() = default;

const QMetaObject *PWWindow::frameViewClassForStyleMask(unsigned styleMask)
{
    Q_UNUSED(styleMask);
    return &PWThemeFrame::staticMetaObject;
}

QAbstractButton *PWWindow::standardWindowButton(PWThemeFrame::WindowButton button) const
{
    return m_frameView ? m_frameView->standardWindowButton(button) : nullptr;
}

QRect PWWindow::contentViewFrame() const
{
    return contentsRect();
}

void PWWindow::awakeFromNib()
{
    if (m_windowDidResize)
        m_windowDidResize();
    // A window that has not been shown yet has had no resize event to bring its frame along.
    if (m_frameView)
        m_frameView->setGeometry(rect());
    QAbstractButton *close = standardWindowButton(PWThemeFrame::CloseButton);
    QWidget *frame = close ? close->parentWidget() : nullptr;
    if (!m_titleBarView || !frame)
        return;
    const QRect content = contentViewFrame();
    const int width = m_titleBarView->width();
    m_titleBarView->setParent(frame);
    // 30 points above the content's top edge: inside the title bar, clear of its upper edge.
    m_titleBarView->setGeometry(frame->width() - width - 10, content.top() - 30, width, content.height());
    m_titleBarViewRightMargin = frame->width() - m_titleBarView->geometry().right() - 1;
    // It spans the content's height but only its top shows in the title bar; clicks go through.
    m_titleBarView->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_titleBarView->show();
}

void PWWindow::placeTitleBarView()
{
    if (!m_titleBarView || m_titleBarViewRightMargin < 0 || m_titleBarView->parentWidget() != m_frameView)
        return;
    const QRect content = contentViewFrame();
    const int width = m_titleBarView->width();
    m_titleBarView->setGeometry(m_frameView->width() - width - m_titleBarViewRightMargin, content.top() - 30, width,
                                content.height());
}

void PWWindow::resizeEvent(QResizeEvent *event)
{
    QMainWindow::resizeEvent(event);
    if (m_frameView)
        m_frameView->setGeometry(rect());
    placeTitleBarView();
}

} // namespace tunelo
