/*
 * Checks how a system network verdict turns into reachability flags and how scheduled targets hear
 * flag changes. The conversion is a static call, tried on a table of verdicts. The other test puts
 * a manual source in place for its scope, so setFlags drives the callbacks, which have run by the
 * time it returns.
 */
#include "Reachability.h"

#include "ManualReachabilitySource.h"

#include <QNetworkInformation>
#include <QTest>

#include <gtest/gtest.h>

using namespace tunelo;
using namespace tunelo::test;

TEST(Reachability, TheSystemVerdictBecomesFlagsThatOnlyOnlineLeavesConnected)
{
    const quint32 offline = reachability::ConnectionRequired | reachability::InterventionRequired;
    struct Case {
        QNetworkInformation::Reachability reachability;
        bool online;
    };
    const std::vector<Case> cases = {
        {QNetworkInformation::Reachability::Online, true},
        // A backend that cannot tell keeps the listener online.
        {QNetworkInformation::Reachability::Unknown, true},
        {QNetworkInformation::Reachability::Disconnected, false},
        {QNetworkInformation::Reachability::Local, false},
        {QNetworkInformation::Reachability::Site, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(int(c.reachability));
        const quint32 flags = SystemReachabilitySource::flagsForNetworkReachability(int(c.reachability));
        EXPECT_EQ((flags & offline) == 0, c.online);
    }
}

TEST(Reachability, TargetsReportUntilUnscheduledEvenWhenOneUnschedulesAnotherInItsReport)
{
    ScopedManualReachability network;
    ReachabilityTarget first(QStringLiteral("one.example.org"));
    ReachabilityTarget second(QStringLiteral("two.example.org"));
    QList<quint32> firstHeard;
    QList<quint32> secondHeard;
    first.setCallback([&](quint32 flags) {
        firstHeard << flags;
        second.unschedule();
    });
    second.setCallback([&](quint32 flags) { secondHeard << flags; });
    // Scheduling order decides who hears a change first: were first scheduled ahead of second, its
    // callback would unschedule second before the first change got there.
    second.scheduleWithMainLoop();
    first.scheduleWithMainLoop();
    QTest::qWait(20);
    EXPECT_TRUE(firstHeard.isEmpty()) << "no verdict yet, nothing to report";

    network->setFlags(reachability::Reachable);
    EXPECT_EQ(firstHeard, QList<quint32>({reachability::Reachable}));
    // The second one came first in the list and heard this change before it was unscheduled.
    EXPECT_EQ(secondHeard, QList<quint32>({reachability::Reachable}));
    // The callback of first unschedules second again here, so a repeated unschedule has to do no
    // harm. firstHeard now holds two entries and must stay at two after first is unscheduled
    // itself.
    network->setFlags(reachability::ConnectionRequired);
    EXPECT_EQ(secondHeard.size(), 1);
    first.unschedule();
    network->setFlags(0);
    EXPECT_EQ(firstHeard.size(), 2);
}
