/*
 * Keeps a first-in, first-out queue of prepared answers for each kind of modal window. A run
 * method logs its event, then takes the front answer of its queue, so the code under test goes on
 * without a person. When the queue is empty, it records a test failure and returns a fallback. The
 * scoped holder installs such a presenter and, when destroyed, checks that the queues are empty
 * before it restores the previous one.
 */
#include "ScriptedModalPresenter.h"

#include <QDialog>

#include <gtest/gtest.h>

namespace tunelo::test {

void ScriptedModalPresenter::answerNextAlert(int buttonCode, bool checkSuppressionButton)
{
    m_alertAnswers.push_back({buttonCode, checkSuppressionButton});
}

void ScriptedModalPresenter::answerNextOpenPanel(const QStringList &paths)
{
    m_openPanelAnswers.push_back(paths);
}

void ScriptedModalPresenter::answerNextDialog(std::function<int(QDialog &)> handler)
{
    m_dialogAnswers.push_back(std::move(handler));
}

void ScriptedModalPresenter::activateApplication()
{
    events.append(QStringLiteral("activate"));
}

void ScriptedModalPresenter::beep()
{
    events.append(QStringLiteral("beep"));
}

AlertResponse ScriptedModalPresenter::runAlert(const AlertRequest &request)
{
    events.append(QStringLiteral("alert"));
    alerts.push_back(request);
    if (m_alertAnswers.empty()) {
        ADD_FAILURE() << "Unexpected alert: " << request.messageText.toStdString() << " / "
                      << request.informativeText.toStdString();
        // The fallback is the last button: with two titles it returns AlertFirstButtonReturn + 1.
        return {AlertFirstButtonReturn + int(request.buttonTitles.size()) - 1, false};
    }
    AlertResponse answer = m_alertAnswers.front();
    m_alertAnswers.pop_front();
    // A check box that is not shown cannot be ticked.
    answer.suppressionButtonChecked = answer.suppressionButtonChecked && request.showsSuppressionButton;
    return answer;
}

QStringList ScriptedModalPresenter::runOpenPanel(const OpenPanelRequest &request)
{
    events.append(QStringLiteral("open panel"));
    openPanels.push_back(request);
    if (m_openPanelAnswers.empty()) {
        ADD_FAILURE() << "Unexpected open panel: " << request.title.toStdString();
        return {};
    }
    QStringList answer = m_openPanelAnswers.front();
    m_openPanelAnswers.pop_front();
    return answer;
}

int ScriptedModalPresenter::runDialog(QDialog &dialog)
{
    events.append(QStringLiteral("dialog"));
    ++dialogCount;
    if (m_dialogAnswers.empty()) {
        ADD_FAILURE() << "Unexpected modal window: " << dialog.windowTitle().toStdString();
        return QDialog::Rejected;
    }
    // The handler leaves the queue before it runs, so a dialog opened from inside it gets the next
    // answer, not the same one again.
    auto handler = std::move(m_dialogAnswers.front());
    m_dialogAnswers.pop_front();
    return handler(dialog);
}

bool ScriptedModalPresenter::hasPendingAnswers() const
{
    return !m_alertAnswers.empty() || !m_openPanelAnswers.empty() || !m_dialogAnswers.empty();
}

ScopedScriptedPresenter::ScopedScriptedPresenter()
{
    auto presenter = std::make_unique<ScriptedModalPresenter>();
    // The raw pointer is taken first, because the move leaves the unique_ptr null.
    m_presenter = presenter.get();
    m_previous = ModalPresenter::install(std::move(presenter));
}

ScopedScriptedPresenter::~ScopedScriptedPresenter()
{
    // This check comes before install(), whose result is discarded here, which ends the scripted
    // presenter's life.
    EXPECT_FALSE(m_presenter->hasPendingAnswers()) << "A scripted answer was never asked for";
    ModalPresenter::install(std::move(m_previous));
}

} // namespace tunelo::test
