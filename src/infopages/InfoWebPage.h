#pragma once

#include "TuneloLinks.h"

#include <QWebEnginePage>

#include <functional>

namespace tunelo {

// The information view's page: every navigation, of the page or of a frame inside it, is put to
// the controller's policy, which loads it in place, sends it to the browser or acts on it.
class InfoWebPage : public QWebEnginePage {
    Q_OBJECT
public:
    // The absolute address, fully encoded as the pages write it, and how the navigation came
    // about. True: the view loads the address.
    using Policy = std::function<bool(const QString &address, TuneloLinks::Cause cause)>;

    InfoWebPage(QWebEngineProfile *profile, Policy policy, QObject *parent = nullptr);

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame) override;

private:
    Policy m_policy;
};

} // namespace tunelo
