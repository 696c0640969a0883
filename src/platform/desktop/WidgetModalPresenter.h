#pragma once

#include "ModalPresenter.h"

namespace tunelo {

// The presenter on screen: Qt's message box, our open panel and QDialog::exec(), each in front
// of the window it belongs to.
class WidgetModalPresenter : public ModalPresenter {
public:
    void activateApplication() override;
    void beep() override;
    AlertResponse runAlert(const AlertRequest &request) override;
    QStringList runOpenPanel(const OpenPanelRequest &request) override;
    int runDialog(QDialog &dialog) override;
};

} // namespace tunelo
