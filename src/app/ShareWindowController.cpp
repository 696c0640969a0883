#include "ShareWindowController.h"

#include "AppResources.h"
#include "ModalPresenter.h"
#include "ShareWindowControllerDelegate.h"
#include "ui_Share.h"

#include <QDialog>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>

namespace tunelo {

ShareWindowController::ShareWindowController(QObject *parent)
    : QObject(parent)
    , m_window(std::make_unique<QDialog>())
    , m_ui(std::make_unique<Ui::Share>())
{
    initAppResources();
    m_ui->setupUi(m_window.get());
    connect(m_ui->okButton, &QPushButton::clicked, this, &ShareWindowController::ok);
    connect(m_ui->cancelButton, &QPushButton::clicked, this, &ShareWindowController::cancel);
}

ShareWindowController::~ShareWindowController() = default;

void ShareWindowController::awakeFromNib()
{
    if (m_title)
        m_ui->titleField->setText(*m_title);
    if (m_description)
        m_ui->textField->setPlainText(*m_description);
    if (m_tagstring)
        m_ui->tokenField->setText(*m_tagstring);

    m_window->adjustSize();
    if (QScreen *screen = QGuiApplication::primaryScreen())
        m_window->move(screen->availableGeometry().center() - m_window->rect().center());
}

void ShareWindowController::showWindow()
{
    // The delegate usually disposes of this dialog from inside performShare.
    const std::shared_ptr<ShareWindowController> keep = weak_from_this().lock();
    awakeFromNib();
    m_confirmed = false;
    ModalPresenter::current().runDialog(*m_window);
    m_window->close();
    // Sent after the modal run rather than from the button's click, so that a delegate that lets
    // go of the dialog does not destroy it while its own event loop is still running.
    if (m_confirmed && m_delegate)
        m_delegate->performShare(this);
}

QString ShareWindowController::limitedTagstring(const QString &text)
{
    return text.split(QLatin1Char(',')).mid(0, maximumTags).join(QLatin1Char(','));
}

void ShareWindowController::ok()
{
    m_title = m_ui->titleField->text();
    m_description = m_ui->textField->toPlainText();
    m_tagstring = limitedTagstring(m_ui->tokenField->text());
    m_confirmed = true;
    m_window->done(QDialog::Accepted);
}

void ShareWindowController::cancel()
{
    m_confirmed = false;
    m_window->done(QDialog::Rejected);
}

} // namespace tunelo
