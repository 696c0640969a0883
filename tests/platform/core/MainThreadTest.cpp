/*
 * Checks that work handed to the main thread is queued, not run inside the call, whichever thread
 * posts it. Queued work runs only once the test pumps the event loop itself.
 */
#include "MainThread.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStringList>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>

using namespace tunelo;

TEST(MainThread, WorkFromAnotherThreadRunsOnTheMainThreadWithoutWaiting)
{
    std::atomic<bool> posted{false};
    QThread *ranOn = nullptr;
    bool ran = false;
    QThread *worker = QThread::create([&] {
        EXPECT_FALSE(isMainThread());
        runOnMainThread([&] {
            ranOn = QThread::currentThread();
            ran = true;
        });
        posted = true; // returned while the main thread is blocked in wait() below
    });
    worker->start();
    // Blocks without processing events, so the queued work cannot have run when ran is checked
    // below.
    worker->wait();
    EXPECT_TRUE(posted);
    EXPECT_FALSE(ran) << "the work must wait for the main loop";

    QElapsedTimer timer;
    timer.start();
    // Pumps until the work has run, giving up after 5 seconds so a lost post fails instead of
    // hanging.
    while (!ran && timer.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_TRUE(ran);
    EXPECT_EQ(ranOn, QCoreApplication::instance()->thread());
    EXPECT_TRUE(isMainThread());
    delete worker;
}

TEST(MainThread, WorkPostedOnTheMainThreadRunsLaterInOrder)
{
    QStringList order;
    runOnMainThread([&] { order << QStringLiteral("first"); });
    runOnMainThread([&] { order << QStringLiteral("second"); });
    // Appended before events are processed, so it comes first although both posts precede it.
    order << QStringLiteral("caller");
    QCoreApplication::processEvents();
    EXPECT_EQ(order, (QStringList{QStringLiteral("caller"), QStringLiteral("first"), QStringLiteral("second")}));
}
