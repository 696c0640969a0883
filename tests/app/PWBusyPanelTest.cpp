/*
 * Checks the shared busy panel with real widgets: one instance is handed out until it is closed,
 * new text reaches the screen within the call, and the window belongs to the main window. The
 * instance outlives a single call, so each test closes it and flushes deferred deletions;
 * otherwise its text and visibility would carry over into the next test.
 */
#include "PWBusyPanel.h"

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QLabel>
#include <QMainWindow>
#include <QPointer>
#include <QProgressBar>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

namespace tunelo {
namespace {

// Counts the paint events sent to a watched object and lets them through, so the widget still
// paints as usual.
class PaintCounter : public QObject {
public:
    int paints = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return QObject::eventFilter(watched, event);
    }
};

// close() leaves the object alive until its deferred deletion is handled, and no event loop runs
// here to do that, so those events are sent by hand. The pointer passed in dangles afterwards.
void closeAndFlush(PWBusyPanel *panel)
{
    panel->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST(PWBusyPanel, IsSharedUntilClosedAndStartsAfreshAfterwards)
{
    PWBusyPanel *panel = PWBusyPanel::sharedPanel();
    EXPECT_EQ(panel, PWBusyPanel::sharedPanel());
    EXPECT_EQ(panel->informativeText(), QStringLiteral("Please wait..."));
    EXPECT_FALSE(panel->isVisible()) << "hidden until a caller shows it";

    panel->setInformativeText(QStringLiteral("Adding song.mp3"));
    // QPointer turns null when its object is destroyed, which is how the deletion is observed
    // below.
    QPointer<PWBusyPanel> old = panel;
    panel->show();
    panel->close();

    // Asked for right after close(), before the old panel's deferred deletion has run.
    PWBusyPanel *fresh = PWBusyPanel::sharedPanel();
    EXPECT_NE(fresh, old.data());
    EXPECT_EQ(fresh->informativeText(), QStringLiteral("Please wait..."));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(old.isNull()) << "a closed panel is destroyed";
    EXPECT_EQ(fresh, PWBusyPanel::sharedPanel());

    // A panel that was never shown is destroyed by close() as well.
    QPointer<PWBusyPanel> hidden = fresh;
    closeAndFlush(fresh);
    EXPECT_TRUE(hidden.isNull());
}

TEST(PWBusyPanel, NewTextIsPaintedBeforeTheCallReturns)
{
    PWBusyPanel *panel = PWBusyPanel::sharedPanel();
    panel->show();
    // Delivers the first paint caused by show(), so that the counter installed below sees the
    // paint made by the text change.
    QCoreApplication::processEvents();
    auto *label = panel->findChild<QLabel *>(QStringLiteral("textfield"));
    ASSERT_NE(label, nullptr);

    PaintCounter counter;
    label->installEventFilter(&counter);
    panel->setInformativeText(QStringLiteral("Adding “Blue in Green.m4a”"));
    // No event was processed in between: only a synchronous repaint shows the text while the
    // caller keeps the main thread busy.
    EXPECT_GE(counter.paints, 1);
    EXPECT_EQ(label->text(), QStringLiteral("Adding “Blue in Green.m4a”"));

    // 235 characters are too many for a panel 400 pixels wide: the label gets a shortened form
    // while informativeText() keeps the full path.
    const QString longPath = QStringLiteral("/home/listener/Music/") + QString(200, QLatin1Char('x')) + QStringLiteral("/last-song.mp3");
    panel->setInformativeText(longPath);
    EXPECT_EQ(panel->informativeText(), longPath);
    EXPECT_TRUE(label->text().startsWith(QStringLiteral("/home/")));
    EXPECT_TRUE(label->text().endsWith(QStringLiteral("last-song.mp3"))) << "truncated in the middle";
    EXPECT_LT(label->text().size(), longPath.size());

    auto *bar = panel->findChild<QProgressBar *>();
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->maximum(), 0) << "a busy bar, not a measured one";
    EXPECT_EQ(panel->size(), QSize(400, 60));
    closeAndFlush(panel);
}

} // namespace
} // namespace tunelo

namespace tunelo {
namespace {

TEST(PWBusyPanel, HasNoTitleAndStandsInFrontOfTheMainWindow)
{
    QMainWindow main;
    main.resize(500, 300);
    main.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));

    PWBusyPanel *panel = PWBusyPanel::sharedPanel();
    panel->show();
    EXPECT_EQ(panel->windowTitle(), QString());
    EXPECT_TRUE(panel->windowFlags().testFlag(Qt::WindowTitleHint)) << "a title bar, with nothing in it";
    ASSERT_TRUE(panel->windowHandle());
    // The transient parent is what ties the panel to the main window in stacking order. Native
    // handles exist once both windows have been shown.
    EXPECT_EQ(panel->windowHandle()->transientParent(), main.windowHandle());
    closeAndFlush(panel);
}

} // namespace
} // namespace tunelo
