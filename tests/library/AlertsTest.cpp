/*
 * Checks the alert functions against a scripted presenter, which records each alert and gives
 * prepared answers in place of a user. Answers are prepared before the call that uses them and are
 * taken in order. Suppressible alerts also keep a tick in the user defaults, which makes later
 * calls return as if OK had been pressed; the tests follow that tick from one call to the next.
 */
#include "Alerts.h"

#include "ScriptedModalPresenter.h"
#include "UserDefaults.h"

#include <gtest/gtest.h>

using namespace tunelo;
using tunelo::test::ScopedScriptedPresenter;

namespace {

class AlertsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The defaults outlive a single test, so a tick stored by one would silence the alerts of
        // the next.
        for (const QString &key : {suppress::Download, suppress::Favorites, suppress::ITunes})
            UserDefaults::standard().removeObjectForKey(key);
    }
    ScopedScriptedPresenter presenter;
};

} // namespace

TEST_F(AlertsTest, SuppressibleNoticeShowsOnceTickedAndThenStaysSilent)
{
    presenter->answerNextAlert(AlertFirstButtonReturn, /*checkSuppressionButton=*/true);
    // 1000 stands for the first button, here OK; 1001 in the tests below is the second, Cancel.
    EXPECT_EQ(runSuppressibleNotice(QStringLiteral("Loved songs go to Favorites."), suppress::Favorites), 1000);
    ASSERT_EQ(presenter->alerts.size(), 1u);
    const AlertRequest &shown = presenter->alerts[0];
    EXPECT_EQ(shown.messageText, QStringLiteral("Tunelo!"));
    EXPECT_EQ(shown.informativeText, QStringLiteral("Loved songs go to Favorites."));
    EXPECT_EQ(shown.buttonTitles, QStringList{QStringLiteral("OK")});
    EXPECT_TRUE(shown.showsSuppressionButton);
    EXPECT_EQ(presenter->events, (QStringList{QStringLiteral("activate"), QStringLiteral("alert")}))
        << "brought to the front first, and no beep";
    EXPECT_TRUE(UserDefaults::standard().boolForKey(suppress::Favorites));

    // No answer is prepared for this call, because a silenced notice does not ask the presenter.
    EXPECT_EQ(runSuppressibleNotice(QStringLiteral("again"), suppress::Favorites), 1000);
    EXPECT_EQ(presenter->alerts.size(), 1u) << "a silenced notice shows nothing";
}

TEST_F(AlertsTest, SuppressibleConfirmationStoresTheTickEvenWithCancel)
{
    // Ticking the box and pressing Cancel cancels this download; every later one goes ahead.
    presenter->answerNextAlert(AlertSecondButtonReturn, /*checkSuppressionButton=*/true);
    EXPECT_EQ(runSuppressibleConfirmation(QStringLiteral("Download?"), suppress::Download), 1001);
    EXPECT_EQ(presenter->alerts[0].buttonTitles, (QStringList{QStringLiteral("OK"), QStringLiteral("Cancel")}));
    // The tick was stored although Cancel was pressed, and a silenced question counts as OK: it
    // now gives 1000 without being shown.
    EXPECT_EQ(runSuppressibleConfirmation(QStringLiteral("Download?"), suppress::Download), 1000);
    EXPECT_EQ(presenter->alerts.size(), 1u);
}

TEST_F(AlertsTest, UntickedConfirmationAsksEveryTime)
{
    // Two answers for two calls: without a stored tick the second call has to ask again and gets
    // the second answer.
    presenter->answerNextAlert(AlertFirstButtonReturn);
    presenter->answerNextAlert(AlertSecondButtonReturn);
    EXPECT_EQ(runSuppressibleConfirmation(QStringLiteral("Import?"), suppress::ITunes), 1000);
    EXPECT_EQ(runSuppressibleConfirmation(QStringLiteral("Import?"), suppress::ITunes), 1001);
    EXPECT_FALSE(UserDefaults::standard().boolForKey(suppress::ITunes));
}

TEST_F(AlertsTest, ConfirmationIsTrueUnlessCancel)
{
    presenter->answerNextAlert(AlertFirstButtonReturn);
    presenter->answerNextAlert(AlertSecondButtonReturn);
    EXPECT_TRUE(runConfirmationAlert(QStringLiteral("Replace?"), QStringLiteral("A file exists."), QStringLiteral("Replace")));
    EXPECT_FALSE(runConfirmationAlert(QStringLiteral("Replace?"), QStringLiteral("A file exists."), QStringLiteral("Replace")));
    const AlertRequest &shown = presenter->alerts[0];
    EXPECT_EQ(shown.messageText, QStringLiteral("Replace?"));
    EXPECT_EQ(shown.informativeText, QStringLiteral("A file exists."));
    EXPECT_EQ(shown.buttonTitles, (QStringList{QStringLiteral("Replace"), QStringLiteral("Cancel")}));
    EXPECT_FALSE(shown.showsSuppressionButton);
    // Both confirmations have added events, so only the first three, those of the first alert, are
    // compared.
    EXPECT_EQ(presenter->events.mid(0, 3),
              (QStringList{QStringLiteral("activate"), QStringLiteral("beep"), QStringLiteral("alert")}));
}

TEST_F(AlertsTest, NoticeHasOneButtonAndBeeps)
{
    presenter->answerNextAlert(AlertFirstButtonReturn);
    // The text becomes the message itself, unlike that of a suppressible notice, which stands
    // below the title "Tunelo!".
    runNoticeAlert(QStringLiteral("File not found"));
    ASSERT_EQ(presenter->alerts.size(), 1u);
    EXPECT_EQ(presenter->alerts[0].messageText, QStringLiteral("File not found"));
    EXPECT_TRUE(presenter->alerts[0].informativeText.isEmpty());
    EXPECT_EQ(presenter->alerts[0].buttonTitles, QStringList{QStringLiteral("OK")});
    EXPECT_EQ(presenter->events, (QStringList{QStringLiteral("activate"), QStringLiteral("beep"), QStringLiteral("alert")}));
}
