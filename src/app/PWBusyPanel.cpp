#include "PWBusyPanel.h"

#include "OwnerWindow.h"
#include "WindowTitle.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QProgressBar>
#include <QScreen>

namespace tunelo {

QPointer<PWBusyPanel> PWBusyPanel::s_shared;

PWBusyPanel *PWBusyPanel::sharedPanel()
{
    if (!s_shared)
        s_shared = new PWBusyPanel;
    return s_shared;
}

PWBusyPanel::PWBusyPanel()
    : QWidget(nullptr, Qt::Tool | Qt::WindowTitleHint | Qt::CustomizeWindowHint | Qt::WindowStaysOnTopHint)
    , m_textfield(new QLabel(this))
    , m_progress(new QProgressBar(this))
{
    setObjectName(QStringLiteral("PWBusyPanel"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QString());
    setFixedSize(400, 60);

    m_textfield->setObjectName(QStringLiteral("textfield"));
    m_textfield->setGeometry(10, 10, 380, 20);
    m_textfield->setAlignment(Qt::AlignCenter);
    m_textfield->setTextFormat(Qt::PlainText);
    QFont small = m_textfield->font();
    if (small.pointSizeF() > 0)
        small.setPointSizeF(small.pointSizeF() * 0.9);
    m_textfield->setFont(small);

    // A range of 0..0 is Qt's busy bar: it runs without anyone reporting progress.
    m_progress->setObjectName(QStringLiteral("progress"));
    m_progress->setGeometry(100, 35, 200, 15);
    m_progress->setRange(0, 0);
    m_progress->setTextVisible(false);

    setInformativeText(tr("Please wait..."));

    if (QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

PWBusyPanel::~PWBusyPanel()
{
    if (s_shared == this)
        s_shared = nullptr;
}

void PWBusyPanel::setInformativeText(const QString &text)
{
    m_text = text;
    showElidedText();
    if (m_textfield->isVisible())
        m_textfield->repaint();
}

void PWBusyPanel::showElidedText()
{
    // Long texts are file paths more often than not: their start and their name both matter.
    m_textfield->setText(m_textfield->fontMetrics().elidedText(m_text, Qt::ElideMiddle, m_textfield->width()));
}

void PWBusyPanel::closeEvent(QCloseEvent *event)
{
    QWidget::closeEvent(event);
    // The panel is only deleted later, from the event loop; a caller asking for the shared panel
    // right after close() must already get a new one.
    if (event->isAccepted() && s_shared == this)
        s_shared = nullptr;
}

void PWBusyPanel::showEvent(QShowEvent *event)
{
    // Both before the panel is mapped, where the window system reads them.
    OwnerWindow::attach(this);
    WindowTitle::showEmptyTitle(this);
    QWidget::showEvent(event);
}

void PWBusyPanel::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    showElidedText();
}

} // namespace tunelo
