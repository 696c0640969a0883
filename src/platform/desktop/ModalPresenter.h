#pragma once

#include <QString>
#include <QStringList>

#include <memory>

class QDialog;

namespace tunelo {

// Button codes of an alert: the first button answers 1000, the second 1001, and so on.
enum AlertReturn : int {
    AlertFirstButtonReturn = 1000,
    AlertSecondButtonReturn = 1001,
    AlertThirdButtonReturn = 1002,
};

struct AlertRequest {
    QString messageText;
    QString informativeText;
    QStringList buttonTitles; // in order; the first is the default button
    bool showsSuppressionButton = false;
    QString suppressionButtonTitle;
};

struct AlertResponse {
    int buttonCode = AlertFirstButtonReturn;
    bool suppressionButtonChecked = false;
};

struct OpenPanelRequest {
    QString title;
    bool canChooseFiles = true;
    bool canChooseDirectories = false;
    bool allowsMultipleSelection = false;
    // Symbolic links chosen are answered as the paths they name.
    bool resolvesAliases = true;
    QStringList nameFilters;
    QString directory;
};

// Every modal interaction of the application goes through the presenter that is installed:
// on screen the real windows, in tests a scripted stand-in that answers without a listener.
class ModalPresenter {
public:
    virtual ~ModalPresenter();

    // Brings the application in front of every other one.
    virtual void activateApplication() = 0;
    virtual void beep() = 0;
    // Runs the alert application-modally and returns when a button was pressed.
    virtual AlertResponse runAlert(const AlertRequest &request) = 0;
    // The chosen paths; empty when the listener cancelled.
    virtual QStringList runOpenPanel(const OpenPanelRequest &request) = 0;
    // Runs a window of ours modally; answers QDialog::Accepted or QDialog::Rejected.
    virtual int runDialog(QDialog &dialog) = 0;

    // The installed presenter; the on-screen one unless another was installed.
    static ModalPresenter &current();
    // Installs a presenter and hands back the one it replaces (null for the built-in default).
    static std::unique_ptr<ModalPresenter> install(std::unique_ptr<ModalPresenter> presenter);
};

} // namespace tunelo
