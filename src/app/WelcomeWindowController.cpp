/*
 * Runs the licence dialog modally and turns its outcome into a yes or no for start-up.
 * Construction builds the form, wires both buttons and fills in the text; showWindow then blocks
 * until a button or closing the window ends the dialog. Any result but acceptance calls the quit
 * function.
 */
#include "WelcomeWindowController.h"

#include "AppResources.h"
#include "JXScrollView.h"
#include "ModalPresenter.h"
#include "ui_Welcome.h"

#include <QCoreApplication>
#include <QFile>
#include <QGuiApplication>
#include <QScreen>
#include <QThread>

#include <cstdlib>

namespace tunelo {

namespace {

void quitApplication()
{
    // Before the event loop runs, QCoreApplication::quit() has no loop to end and start-up would
    // go on to show the main window.
    if (QThread::currentThread()->loopLevel() > 0)
        QCoreApplication::quit();
    else
        std::exit(EXIT_SUCCESS);
}

} // namespace

// An empty `quit` is replaced here, so showWindow can call m_quit untested.
WelcomeWindowController::WelcomeWindowController(QuitFunction quit, QObject *parent)
    : QObject(parent)
    , m_window(std::make_unique<QDialog>())
    , m_ui(std::make_unique<Ui::Welcome>())
    , m_quit(quit ? std::move(quit) : QuitFunction(quitApplication))
{
    initAppResources();
    m_ui->setupUi(m_window.get());
    // textView exists only once setupUi has run.
    JXScrollView::installCustomScrollers(m_ui->textView);
    connect(m_ui->acceptButton, &QPushButton::clicked, this, &WelcomeWindowController::accept);
    connect(m_ui->declineButton, &QPushButton::clicked, this, &WelcomeWindowController::decline);
    awakeFromNib();
}

// Defined here because unique_ptr needs the complete Ui::Welcome to delete it.
WelcomeWindowController::~WelcomeWindowController() = default;

void WelcomeWindowController::awakeFromNib()
{
    QFile agreement(QStringLiteral(":/licence.html"));
    if (agreement.open(QIODevice::ReadOnly))
        m_ui->textView->setHtml(QString::fromUtf8(agreement.readAll()));

    // With the screen's centre at (960, 540) and the window's at (200, 150), it moves to (760,
    // 390).
    if (QScreen *screen = QGuiApplication::primaryScreen())
        m_window->move(screen->availableGeometry().center() - m_window->rect().center());
}

bool WelcomeWindowController::showWindow()
{
    const int result = ModalPresenter::current().runDialog(*m_window);
    m_window->close();
    // Closing the window or pressing Escape is no consent either: it counts as Decline.
    if (result != QDialog::Accepted) {
        // The default may exit the process here, and then nothing returns to the caller.
        m_quit();
        return false;
    }
    return true;
}

void WelcomeWindowController::accept()
{
    m_window->done(QDialog::Accepted);
}

void WelcomeWindowController::decline()
{
    m_window->done(QDialog::Rejected);
}

} // namespace tunelo
