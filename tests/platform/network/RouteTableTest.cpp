#include "RouteTable.h"

#include "ScratchNetworkNamespace.h"

#include <gtest/gtest.h>

using namespace tunelo;
using namespace tunelo::test;

// The default route stands for the route to a host whose name has not resolved: only one that
// leaves over a link able to carry it counts.
TEST(RouteTable, OnlyADefaultRouteOutOverALinkWithACarrierCounts)
{
    QString whyNot;
    const auto scratch = ScratchNetworkNamespace::make(&whyNot);
    if (!scratch)
        GTEST_SKIP() << whyNot.toStdString();
    const auto ip = [&](const QString &arguments) {
        const QString failure = scratch->ip(arguments.split(QLatin1Char(' ')));
        EXPECT_TRUE(failure.isEmpty()) << failure.toStdString();
        return failure.isEmpty();
    };
    ASSERT_TRUE(ip(QStringLiteral("link add v0 type veth peer name v1")) && ip(QStringLiteral("link set v1 up"))
                && ip(QStringLiteral("link set v0 up")) && ip(QStringLiteral("addr add 10.201.0.2/24 dev v0"))
                && ip(QStringLiteral("-6 addr add 2001:db8:1::2/64 dev v0 nodad")));
    ASSERT_TRUE(scratch->waitForOperationalState(QStringLiteral("v0"), true));
    std::unique_ptr<RouteTable> table;
    ASSERT_TRUE(scratch->inside([&] { table = std::make_unique<RouteTable>(); }));
    ASSERT_TRUE(table->isReadable());

    struct Step {
        const char *commands; // separated by "; "
        bool hasDefaultRoute;
        std::optional<bool> linkUp = std::nullopt; // the state of v0 the step's commands lead to
    };
    const std::vector<Step> steps = {
        {"", false}, // routes to the link's own network only
        {"route add unreachable default", false},
        {"route replace default dev lo", false},
        {"route replace default via 10.201.0.1", true},
        {"link set v1 down", false, false},
        {"link set v1 up", true, true},
        {"route del default; -6 route add default via 2001:db8:1::1", true},
        {"-6 route del default", false},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.commands);
        for (const QString &command : QString::fromLatin1(step.commands).split(QStringLiteral("; "), Qt::SkipEmptyParts))
            ASSERT_TRUE(ip(command));
        if (step.linkUp) {
            ASSERT_TRUE(scratch->waitForOperationalState(QStringLiteral("v0"), *step.linkUp));
        }
        EXPECT_EQ(table->hasDefaultRoute(), std::optional<bool>(step.hasDefaultRoute));
    }
}
