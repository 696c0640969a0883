/*
 * Drives a JXNetwork with a hand-set reachability source and with posted sleep and wake
 * notifications, and checks the exact sequence of callbacks its delegate hears. The source is
 * installed before the watcher is made, and the delegate's list of words is compared after each
 * step. A change of flags is heard within setFlags() itself, while a new watcher's first report
 * comes through the event loop, so tests concerned with that report let the loop run.
 */
#include "JXNetwork.h"

#include "AppSettings.h"
#include "ManualReachabilitySource.h"
#include "PostedEventProbe.h"
#include "SystemSleep.h"
#include "UserDefaults.h"

#include <QTest>

#include <gtest/gtest.h>

using namespace tunelo;
using namespace tunelo::test;

namespace {

// Writes down what the watcher says, and answers only for the callbacks it is told to have.
class RecordingNetworkDelegate : public JXNetworkDelegate {
public:
    // These switches steer only the answers of the implements methods. The callbacks write down
    // their word regardless, so one sent without asking first would show up in the list.
    bool hasConnected = true;
    bool hasDisconnected = true;
    bool hasPause = true;
    QStringList calls;

    bool implementsConnectedToInternetNotification() const override { return hasConnected; }
    void connectedToInternetNotification() override { calls << QStringLiteral("connected"); }
    bool implementsDisconnectedFromInternetNotification() const override { return hasDisconnected; }
    void disconnectedFromInternetNotification() override { calls << QStringLiteral("disconnected"); }
    bool implementsPause() const override { return hasPause; }
    void pause() override { calls << QStringLiteral("pause"); }
};

// Posts the notification by hand; the watcher has taken it in by the time the call returns.
void sleepMachine() { workspaceNotificationCenter().postNotification(WorkspaceWillSleepNotification); }
void wakeMachine() { workspaceNotificationCenter().postNotification(WorkspaceDidWakeNotification); }

} // namespace

TEST(JXNetwork, TellsConnectedOrDisconnectedByTheConnectionAndInterventionBits)
{
    // One row: the bits set and the single word expected. Either of the two named bits, connection
    // required or intervention required, gives "disconnected", with or without the reachable bit;
    // the other bits tried here leave it at "connected".
    struct Case {
        quint32 flags;
        const char *verdict;
    };
    // The reachable bit is not asked: a verdict of 0 is online.
    const std::vector<Case> cases = {
        {0, "connected"},
        {reachability::Reachable, "connected"},
        {1, "connected"},
        {8 | 32 | 0x10000, "connected"},
        {reachability::ConnectionRequired, "disconnected"},
        {reachability::InterventionRequired, "disconnected"},
        {reachability::Reachable | reachability::ConnectionRequired, "disconnected"},
        {reachability::ConnectionRequired | reachability::InterventionRequired, "disconnected"},
    };
    // Locals go in reverse order, so the watcher is destroyed before the delegate and the source
    // it uses.
    ScopedManualReachability network;
    RecordingNetworkDelegate delegate;
    JXNetwork watcher(&delegate);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.flags);
        delegate.calls.clear();
        // The first four rows all expect "connected", so new flags are reported even when the
        // verdict stays the same. The event loop does not run in this test, which keeps the
        // watcher's first report out of the list.
        network->setFlags(c.flags);
        EXPECT_EQ(delegate.calls, QStringList({QString::fromLatin1(c.verdict)}));
    }
}

TEST(JXNetwork, ReportsOnceAfterStartingAndThenAtEachChangeForTheHostOfTheSetting)
{
    ScopedManualReachability network;
    // Flags and host name are in place before the watcher is made, so its first report has a
    // verdict to give.
    network->setFlags(reachability::Reachable);
    UserDefaults::standard().setString(settings::ReachabilityHostName, QStringLiteral("reach.example.org"));
    RecordingNetworkDelegate delegate;
    {
        JXNetwork watcher(&delegate);
        EXPECT_TRUE(delegate.calls.isEmpty()) << "the first verdict comes once the creator is done";
        ASSERT_TRUE(QTest::qWaitFor([&] { return !delegate.calls.isEmpty(); }, 2000));
        EXPECT_EQ(delegate.calls, QStringList({QStringLiteral("connected")}));
        EXPECT_EQ(network->askedHosts, QStringList({QStringLiteral("reach.example.org")}));
        // No turn of the loop is needed from here on: the change is heard at once.
        network->setFlags(reachability::ConnectionRequired);
        EXPECT_EQ(delegate.calls.last(), QStringLiteral("disconnected"));
    }
    // Brings the default name back, and keeps the setting from reaching other tests.
    UserDefaults::standard().removeObjectForKey(settings::ReachabilityHostName);
    EXPECT_EQ(JXNetwork::reachabilityHostName(), JXNetwork::ReachabilityHostNameDefault);

    // Gone watchers hear nothing, also not the first report they had coming.
    const int heard = int(delegate.calls.size());
    {
        // Made and destroyed without a turn of the loop, so its first report is still pending when
        // it goes.
        JXNetwork shortLived(&delegate);
    }
    // The change of flags would reach a watcher still listening, and the turn of the loop after it
    // would deliver a report still pending. The delegate is alive, so either would raise the
    // count.
    network->setFlags(0);
    ASSERT_TRUE(test::mainThreadWorkHasRun());
    EXPECT_EQ(delegate.calls.size(), heard);
}

TEST(JXNetwork, SleepPausesAndDropsReportsUntilTheMachineWakes)
{
    ScopedManualReachability network;
    RecordingNetworkDelegate delegate;
    JXNetwork watcher(&delegate);
    ASSERT_TRUE(test::mainThreadWorkHasRun()); // the first report, without a verdict yet

    sleepMachine();
    EXPECT_TRUE(watcher.isSleeping());
    EXPECT_EQ(delegate.calls, QStringList({QStringLiteral("pause")}));
    // Two changes with different verdicts, neither of them heard nor kept for later: the list
    // still holds only "pause" after waking.
    network->setFlags(0);
    network->setFlags(reachability::ConnectionRequired);
    EXPECT_EQ(delegate.calls, QStringList({QStringLiteral("pause")}));

    // Waking asks nothing again: the next change decides.
    wakeMachine();
    EXPECT_FALSE(watcher.isSleeping());
    ASSERT_TRUE(test::mainThreadWorkHasRun());
    EXPECT_EQ(delegate.calls, QStringList({QStringLiteral("pause")}));
    // The last flags set during sleep asked for a connection, so 0 is a real change and brings
    // "connected".
    network->setFlags(0);
    EXPECT_EQ(delegate.calls, QStringList({QStringLiteral("pause"), QStringLiteral("connected")}));
}

TEST(JXNetwork, SendsOnlyTheCallbacksTheDelegateHas)
{
    ScopedManualReachability network;
    RecordingNetworkDelegate delegate;
    // The disconnected callback stays on, to show that the watcher does report. Of the four steps
    // below, the first would give "connected" and the second "pause"; only the last may leave a
    // word.
    delegate.hasConnected = false;
    delegate.hasPause = false;
    JXNetwork watcher(&delegate);
    network->setFlags(0);
    sleepMachine();
    wakeMachine();
    // Comes after waking, since flags changed during sleep are dropped.
    network->setFlags(reachability::InterventionRequired);
    EXPECT_EQ(delegate.calls, QStringList({QStringLiteral("disconnected")}));
}
