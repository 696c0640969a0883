#include "Reachability.h"

#include "ManualReachabilitySource.h"
#include "PostedEventProbe.h"
#include "ScratchNetworkNamespace.h"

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
    second.scheduleWithMainLoop();
    first.scheduleWithMainLoop();
    ASSERT_TRUE(test::mainThreadWorkHasRun()); // the first reports' turn
    EXPECT_TRUE(firstHeard.isEmpty()) << "no verdict yet, nothing to report";

    network->setFlags(reachability::Reachable);
    EXPECT_EQ(firstHeard, QList<quint32>({reachability::Reachable}));
    // The second one came first in the list and heard this change before it was unscheduled.
    EXPECT_EQ(secondHeard, QList<quint32>({reachability::Reachable}));
    network->setFlags(reachability::ConnectionRequired);
    EXPECT_EQ(secondHeard.size(), 1);
    first.unschedule();
    network->setFlags(0);
    EXPECT_EQ(firstHeard.size(), 2);
}

namespace {

QStringList words(const char *text)
{
    return QString::fromLatin1(text).split(QLatin1Char(' '));
}

// Installs a source for the life of the value and puts the previous one back.
class ScopedReachabilitySource {
public:
    explicit ScopedReachabilitySource(std::unique_ptr<ReachabilitySource> source)
        : m_previous(setReachabilitySource(std::move(source)))
    {
    }
    ~ScopedReachabilitySource() { setReachabilitySource(std::move(m_previous)); }

private:
    std::unique_ptr<ReachabilitySource> m_previous;
};

// What a target has heard, as "online" and "offline".
struct Heard {
    QStringList verdicts;
    void operator()(quint32 flags)
    {
        const bool offline = flags & (reachability::ConnectionRequired | reachability::InterventionRequired);
        verdicts << QString::fromLatin1(offline ? "offline" : "online");
    }
};

} // namespace

// One end of a veth pair carries the scratch network's address and its default route; the other
// end stands for the network beyond it: taking that end down takes the carrier away, as an
// unplugged cable does, while the routes stay.
TEST(Reachability, TheSystemSourceReportsAHostGoingOfflineAndBackAsItsRouteAndLinkComeAndGo)
{
    struct Family {
        const char *name;
        const char *webHost;
        const char *neighbour; // on the scratch link itself: reached without the default route
        const char *address;
        const char *defaultRoute;
        const char *noDefaultRoute;
    };
    const std::vector<Family> families = {
        {"IPv4", "203.0.113.7", "10.201.0.9", "addr replace 10.201.0.2/24 dev v0",
         "route replace default via 10.201.0.1", "route del default"},
        {"IPv6", "2001:db8:ff::7", "2001:db8:1::9", "-6 addr replace 2001:db8:1::2/64 dev v0 nodad",
         "-6 route replace default via 2001:db8:1::1", "-6 route del default"},
    };
    for (const Family &family : families) {
        SCOPED_TRACE(family.name);
        QString whyNot;
        const auto scratch = ScratchNetworkNamespace::make(&whyNot);
        if (!scratch)
            GTEST_SKIP() << whyNot.toStdString();
        const auto ip = [&](const char *arguments) {
            const QString failure = scratch->ip(words(arguments));
            EXPECT_TRUE(failure.isEmpty()) << failure.toStdString();
            return failure.isEmpty();
        };
        // Taking a link down also drops its IPv6 addresses: they are given again each time.
        const auto connect = [&] { return ip(family.address) && ip(family.defaultRoute); };
        ASSERT_TRUE(ip("link add v0 type veth peer name v1") && ip("link set v1 up") && ip("link set v0 up"));
        ASSERT_TRUE(connect());

        std::unique_ptr<ReachabilitySource> source;
        ASSERT_TRUE(scratch->inside([&] { source = std::make_unique<SystemReachabilitySource>(); }));
        if (QNetworkInformation *information = QNetworkInformation::instance();
            information && information->reachability() != QNetworkInformation::Reachability::Online)
            GTEST_SKIP() << "this machine's NetworkManager says it is offline, and that holds every host offline";
        ScopedReachabilitySource installed(std::move(source));
        Heard webHost;
        Heard neighbour;
        ReachabilityTarget webTarget(QString::fromLatin1(family.webHost));
        ReachabilityTarget neighbourTarget(QString::fromLatin1(family.neighbour));
        webTarget.setCallback(std::ref(webHost));
        neighbourTarget.setCallback(std::ref(neighbour));
        webTarget.scheduleWithMainLoop();
        neighbourTarget.scheduleWithMainLoop();
        // The two hosts are judged together, so once both have heard, no report of this change is
        // still to come.
        const auto heard = [&](qsizetype web, qsizetype near) {
            return QTest::qWaitFor([&] { return webHost.verdicts.size() >= web && neighbour.verdicts.size() >= near; },
                                   10000);
        };
        ASSERT_TRUE(heard(1, 1));

        ASSERT_TRUE(ip(family.noDefaultRoute));
        ASSERT_TRUE(heard(2, 1)) << "no route to the web host any more";
        EXPECT_EQ(neighbour.verdicts.size(), 1) << "the neighbour is still reached: its verdict did not change";
        ASSERT_TRUE(ip(family.defaultRoute));
        ASSERT_TRUE(heard(3, 1));

        ASSERT_TRUE(ip("link set v1 down"));
        ASSERT_TRUE(heard(4, 2)) << "the carrier went, the routes stayed";
        ASSERT_TRUE(ip("link set v1 up") && connect());
        ASSERT_TRUE(heard(5, 3));

        ASSERT_TRUE(ip("link set v0 down"));
        ASSERT_TRUE(heard(6, 4)) << "the link itself went down";
        ASSERT_TRUE(ip("link set v0 up") && connect());
        ASSERT_TRUE(heard(7, 5));

        const QString on = QStringLiteral("online");
        const QString off = QStringLiteral("offline");
        EXPECT_EQ(webHost.verdicts, QStringList({on, off, on, off, on, off, on}));
        EXPECT_EQ(neighbour.verdicts, QStringList({on, off, on, off, on}));
    }
}
