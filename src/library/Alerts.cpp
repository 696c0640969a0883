/*
 * Builds alert requests and runs them through the current ModalPresenter, which is asked to
 * activate the application first. The two suppressible dialogs share one routine that consults the
 * user defaults before asking and may write to them afterwards. The other two keep no state and
 * beep before they show.
 */
#include "Alerts.h"

#include "ModalPresenter.h"
#include "UserDefaults.h"

#include <QCoreApplication>

namespace tunelo {

namespace {

// These are free functions with no QObject to translate for them, so the context "Alerts" is given
// here.
QString tr(const char *text)
{
    return QCoreApplication::translate("Alerts", text);
}

int runSuppressible(const QString &informativeText, const QString &key, QStringList buttons)
{
    UserDefaults &defaults = UserDefaults::standard();
    if (defaults.boolForKey(key))
        return AlertFirstButtonReturn;

    AlertRequest request;
    request.messageText = tr("Tunelo!");
    request.informativeText = informativeText;
    request.buttonTitles = std::move(buttons);
    request.showsSuppressionButton = true;

    ModalPresenter &presenter = ModalPresenter::current();
    presenter.activateApplication();
    const AlertResponse response = presenter.runAlert(request);
    // An unticked box writes nothing. Cancel with the box ticked answers 1001 now, but later calls
    // under that key answer 1000 unasked.
    if (response.suppressionButtonChecked)
        defaults.setBool(key, true);
    return response.buttonCode;
}

} // namespace

int runSuppressibleNotice(const QString &informativeText, const QString &key)
{
    return runSuppressible(informativeText, key, {tr("OK")});
}

int runSuppressibleConfirmation(const QString &informativeText, const QString &key)
{
    return runSuppressible(informativeText, key, {tr("OK"), tr("Cancel")});
}

bool runConfirmationAlert(const QString &messageText, const QString &informativeText,
                          const QString &confirmButtonTitle)
{
    AlertRequest request;
    request.messageText = messageText;
    request.informativeText = informativeText;
    // Order matters: Cancel must stay second, since the result is compared with the second
    // button's code.
    request.buttonTitles = {confirmButtonTitle, tr("Cancel")};

    ModalPresenter &presenter = ModalPresenter::current();
    presenter.activateApplication();
    presenter.beep();
    return presenter.runAlert(request).buttonCode != AlertSecondButtonReturn;
}

void runNoticeAlert(const QString &messageText, const QString &informativeText)
{
    AlertRequest request;
    request.messageText = messageText;
    request.informativeText = informativeText;
    request.buttonTitles = {tr("OK")};

    ModalPresenter &presenter = ModalPresenter::current();
    presenter.activateApplication();
    presenter.beep();
    presenter.runAlert(request);
}

} // namespace tunelo
