#pragma once

#include "ModalPresenter.h"

#include <QStringList>

#include <deque>
#include <functional>
#include <memory>
#include <vector>

namespace tunelo::test {

// Answers modal windows from a script instead of a listener, and keeps what was asked. An alert
// or panel that the script did not expect fails the running test.
class ScriptedModalPresenter : public ModalPresenter {
public:
    void answerNextAlert(int buttonCode, bool checkSuppressionButton = false);
    void answerNextOpenPanel(const QStringList &paths);
    // The handler may fill in the dialog's fields before it is "closed" with its answer.
    void answerNextDialog(std::function<int(QDialog &)> handler);

    void activateApplication() override;
    void beep() override;
    AlertResponse runAlert(const AlertRequest &request) override;
    QStringList runOpenPanel(const OpenPanelRequest &request) override;
    int runDialog(QDialog &dialog) override;

    bool hasPendingAnswers() const;

    std::vector<AlertRequest> alerts;
    std::vector<OpenPanelRequest> openPanels;
    int dialogCount = 0;
    // "activate", "beep", "alert", "open panel", "dialog", in the order they happened.
    QStringList events;

private:
    std::deque<AlertResponse> m_alertAnswers;
    std::deque<QStringList> m_openPanelAnswers;
    std::deque<std::function<int(QDialog &)>> m_dialogAnswers;
};

// Installs a scripted presenter for the lifetime of the object and puts the previous one back.
class ScopedScriptedPresenter {
public:
    ScopedScriptedPresenter();
    ~ScopedScriptedPresenter();
    ScopedScriptedPresenter(const ScopedScriptedPresenter &) = delete;
    ScopedScriptedPresenter &operator=(const ScopedScriptedPresenter &) = delete;

    ScriptedModalPresenter *operator->() const { return m_presenter; }
    ScriptedModalPresenter &operator*() const { return *m_presenter; }

private:
    ScriptedModalPresenter *m_presenter;
    std::unique_ptr<ModalPresenter> m_previous;
};

} // namespace tunelo::test
