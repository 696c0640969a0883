#include "WidgetModalPresenter.h"

#include "Log.h"
#include "OpenPanel.h"
#include "OwnerWindow.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QWidget>

namespace tunelo {

namespace {

// Longer texts come from outside (a service's error page, a whole answer): a message box lays
// them out for seconds while the window hangs, and nobody reads that much in an alert anyway.
constexpr qsizetype kMaximumAlertTextLength = 400;

QString readableAlertText(const QString &text)
{
    if (text.size() <= kMaximumAlertTextLength)
        return text;
    qsizetype cut = kMaximumAlertTextLength;
    if (text.at(cut - 1).isHighSurrogate())
        --cut; // never half a character
    logLine(QStringLiteral("Alert text shortened; in full: %1").arg(text));
    return text.left(cut).trimmed() + QChar(0x2026);
}

} // namespace

void WidgetModalPresenter::activateApplication()
{
    if (QWidget *window = OwnerWindow::of()) {
        if (window->isMinimized())
            window->showNormal();
        window->raise();
        window->activateWindow();
    }
}

void WidgetModalPresenter::beep()
{
    QApplication::beep();
}

AlertResponse WidgetModalPresenter::runAlert(const AlertRequest &request)
{
    QMessageBox box(OwnerWindow::of());
    box.setWindowModality(Qt::ApplicationModal);
    box.setIcon(QMessageBox::Warning);
    box.setWindowTitle(QApplication::applicationDisplayName());
    box.setText(readableAlertText(request.messageText));
    box.setInformativeText(readableAlertText(request.informativeText));
    // Alert texts carry outside words (a service's error answer, a file or song name): they are
    // shown as they read. A message box would take text that looks like markup for rich text,
    // headings and links included, and open those links in the browser.
    box.setTextFormat(Qt::PlainText);
    for (QLabel *label : box.findChildren<QLabel *>()) {
        label->setTextFormat(Qt::PlainText);
        label->setOpenExternalLinks(false);
    }

    QList<QAbstractButton *> buttons;
    const QStringList titles = request.buttonTitles.isEmpty()
        ? QStringList{QApplication::translate("Alerts", "OK")}
        : request.buttonTitles;
    for (qsizetype i = 0; i < titles.size(); ++i) {
        const auto role = i == 0 ? QMessageBox::AcceptRole : QMessageBox::RejectRole;
        QPushButton *button = box.addButton(titles[i], role);
        buttons.append(button);
        if (i == 0)
            box.setDefaultButton(button);
    }
    // Escape presses the last button: "Cancel" where there is one, the only button otherwise.
    box.setEscapeButton(buttons.last());

    if (request.showsSuppressionButton) {
        auto *checkBox = new QCheckBox(request.suppressionButtonTitle.isEmpty()
                                           ? QApplication::translate("Alerts", "Do not show this message again")
                                           : request.suppressionButtonTitle);
        box.setCheckBox(checkBox);
    }

    box.exec();

    AlertResponse response;
    const qsizetype pressed = buttons.indexOf(box.clickedButton());
    response.buttonCode = AlertFirstButtonReturn + int(pressed < 0 ? buttons.size() - 1 : pressed);
    response.suppressionButtonChecked = box.checkBox() && box.checkBox()->isChecked();
    return response;
}

QStringList WidgetModalPresenter::runOpenPanel(const OpenPanelRequest &request)
{
    // Our own panel for every choice: Qt's file dialog offers files or folders, never both, and
    // looks like no other window of the application.
    OpenPanel panel(request, OwnerWindow::of());
    panel.setWindowModality(Qt::ApplicationModal);
    panel.exec();
    return panel.chosenPaths();
}

int WidgetModalPresenter::runDialog(QDialog &dialog)
{
    dialog.setWindowModality(Qt::ApplicationModal);
    OwnerWindow::attach(&dialog);
    return dialog.exec();
}

} // namespace tunelo
