/*
 * Runs the licence window without a person at the screen: a scripted presenter stands in for the
 * modal loop and lets a listener answer the dialog. Each parameter brings its own listener and the
 * outcome expected from it. The listener is handed over before showWindow() is called, and
 * afterwards the return value, the quit callback and the presenter's dialog count are compared. A
 * separate test reads the licence text and its scroll bars from the window directly.
 */
#include "WelcomeWindowController.h"

#include "JXScroller.h"
#include "ScriptedModalPresenter.h"

#include <QDialog>
#include <QDir>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBrowser>

#include <gtest/gtest.h>

namespace tunelo {
namespace {

struct WelcomeCase {
    const char *name;
    std::function<int(QDialog &)> listener;
    bool accepted;
};

// A case goes by its name in the test list and in a failure, instead of its bytes.
void PrintTo(const WelcomeCase &testCase, std::ostream *out) { *out << testCase.name; }

int click(QDialog &dialog, const char *button)
{
    auto *pushButton = dialog.findChild<QPushButton *>(QString::fromLatin1(button));
    if (!pushButton) {
        ADD_FAILURE() << "no button " << button;
        // Rejected lets the modal call end as a refusal, so a missing button is reported and no
        // null pointer is used.
        return QDialog::Rejected;
    }
    pushButton->click();
    // click() runs directly connected slots before it returns, so a result set by the button can
    // already be read.
    return dialog.result();
}

class Welcome : public ::testing::TestWithParam<WelcomeCase> {};

TEST_P(Welcome, OnlyAcceptGoesOnAndEverythingElseQuits)
{
    test::ScopedScriptedPresenter presenter;
    presenter->answerNextDialog(GetParam().listener);
    int quits = 0;
    WelcomeWindowController controller([&quits] { ++quits; });

    EXPECT_EQ(controller.showWindow(), GetParam().accepted);
    // Consent must leave the callback alone, and a refusal must call it exactly once: a second
    // call fails too.
    EXPECT_EQ(quits, GetParam().accepted ? 0 : 1);
    EXPECT_EQ(presenter->dialogCount, 1);
    EXPECT_FALSE(controller.window()->isVisible());
}

INSTANTIATE_TEST_SUITE_P(
    Welcome, Welcome,
    ::testing::Values(WelcomeCase{"AcceptButton", [](QDialog &d) { return click(d, "acceptButton"); }, true},
                      WelcomeCase{"DeclineButton", [](QDialog &d) { return click(d, "declineButton"); }, false},
                      // The window closed or Escape pressed: no consent.
                      WelcomeCase{"WindowClosed", [](QDialog &) { return int(QDialog::Rejected); }, false}),
    [](const auto &testCase) { return std::string(testCase.param.name); });

TEST(WelcomeWindow, ShowsTheLicenceAgreement)
{
    WelcomeWindowController controller([] {});
    auto *text = controller.window()->findChild<QTextBrowser *>(QStringLiteral("textView"));
    ASSERT_NE(text, nullptr);
    EXPECT_TRUE(text->toPlainText().contains(QStringLiteral("Tunelo Licence Agreement")));
    EXPECT_TRUE(text->toPlainText().contains(QStringLiteral("No warranty")));
    // The licence scrolls with the application's bars, like every other list and text of it.
    EXPECT_TRUE(qobject_cast<JXScroller *>(text->verticalScrollBar()));
    EXPECT_TRUE(qobject_cast<JXScroller *>(text->horizontalScrollBar()));
}

} // namespace
} // namespace tunelo
