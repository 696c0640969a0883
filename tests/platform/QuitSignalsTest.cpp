#include "QuitSignals.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <gtest/gtest.h>

#include <csignal>

namespace tunelo {
namespace {

// Each request to end reaches the quit on the main loop, never inside the handler, and the
// process lives on to run it. One installation per signal: the first request resets its
// handler, so a second one would end the process the default way.
TEST(QuitSignals, EachPoliteRequestToEndReachesTheQuitOnTheMainLoop)
{
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(sigabbrev_np(signal));
        int quits = 0;
        QuitSignals installed([&quits] { ++quits; });
        ASSERT_TRUE(installed.isInstalled());
        ASSERT_EQ(std::raise(signal), 0);
        EXPECT_EQ(quits, 0) << "nothing runs inside the handler";
        const QDeadlineTimer deadline(30000);
        while (quits == 0 && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        EXPECT_EQ(quits, 1);
    }
}

TEST(QuitSignals, TheEarlierHandlersComeBackWhenItGoes)
{
    struct sigaction before = {};
    ASSERT_EQ(::sigaction(SIGHUP, nullptr, &before), 0);
    {
        QuitSignals installed([] {});
        struct sigaction during = {};
        ASSERT_EQ(::sigaction(SIGHUP, nullptr, &during), 0);
        EXPECT_NE(during.sa_handler, before.sa_handler);
    }
    struct sigaction after = {};
    ASSERT_EQ(::sigaction(SIGHUP, nullptr, &after), 0);
    EXPECT_EQ(after.sa_handler, before.sa_handler);
}

} // namespace
} // namespace tunelo
