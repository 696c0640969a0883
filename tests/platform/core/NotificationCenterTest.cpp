/*
 * Exercises observer registration, filtering by name and sender, removal, and the thread handlers
 * run on. Posting is synchronous: the tests read what the handlers recorded right after the post
 * returns, with no event loop. Local ints serve only as distinct addresses to identify observers
 * and senders.
 */
#include "NotificationCenter.h"

#include <QThread>

#include <gtest/gtest.h>

using namespace tunelo;

TEST(NotificationCenter, DeliversByNameAndSender)
{
    NotificationCenter center;
    int streamerA = 0, streamerB = 0;
    QStringList heard;
    int observer = 0;
    // One observer may hold several registrations, and each is matched separately.
    center.addObserver(&observer, QStringLiteral("WebStreamerStatusChangedNotification"), &streamerA,
                       [&](const Notification &n) { heard << QStringLiteral("A-only:") + n.name; });
    // A null sender matches posts from every sender.
    center.addObserver(&observer, QStringLiteral("WebStreamerStatusChangedNotification"), nullptr,
                       [&](const Notification &) { heard << QStringLiteral("any sender"); });
    // A null name with a null sender matches every post.
    center.addObserver(&observer, QString(), nullptr, [&](const Notification &) { heard << QStringLiteral("every name"); });

    // Sender B fails the first filter, so two of the three handlers run, in registration order.
    center.postNotification(QStringLiteral("WebStreamerStatusChangedNotification"), &streamerB);
    EXPECT_EQ(heard, (QStringList{QStringLiteral("any sender"), QStringLiteral("every name")}));

    heard.clear();
    center.postNotification(QStringLiteral("WebStreamerStatusChangedNotification"), &streamerA,
                            Dictionary::create({{QStringLiteral("k"), 1}}));
    EXPECT_EQ(heard.size(), 3);
    EXPECT_EQ(heard.first(), QStringLiteral("A-only:WebStreamerStatusChangedNotification"));

    heard.clear();
    // Sender A matches the first registration but the name does not; both must match.
    center.postNotification(QStringLiteral("Other"), &streamerA);
    EXPECT_EQ(heard, QStringList{QStringLiteral("every name")});
}

TEST(NotificationCenter, RemovalStopsDeliveryEvenDuringAPost)
{
    NotificationCenter center;
    int first = 0, second = 0;
    int calls = 0;
    // The first handler removes the second observer: it must not be called by this very post.
    center.addObserver(&first, QStringLiteral("N"), nullptr, [&](const Notification &) {
        // The second handler adds 100, so a total of 101 would mean it still ran after being
        // removed mid-post.
        ++calls;
        center.removeObserver(&second);
    });
    center.addObserver(&second, QStringLiteral("N"), nullptr, [&](const Notification &) { calls += 100; });
    center.postNotification(QStringLiteral("N"));
    EXPECT_EQ(calls, 1);

    // Removal by name leaves this observer nothing for "N", so the count stays at 1.
    center.removeObserver(&first, QStringLiteral("N"));
    center.postNotification(QStringLiteral("N"));
    EXPECT_EQ(calls, 1);
}

TEST(NotificationCenter, PostRunsHandlersOnThePostingThread)
{
    NotificationCenter center;
    int observer = 0;
    QThread *handlerThread = nullptr;
    center.addObserver(&observer, QStringLiteral("N"), nullptr,
                       [&](const Notification &) { handlerThread = QThread::currentThread(); });
    QThread *poster = QThread::create([&] { center.postNotification(QStringLiteral("N")); });
    poster->start();
    // Joining first guarantees the handler has finished before handlerThread is read here.
    poster->wait();
    EXPECT_EQ(handlerThread, poster);
    delete poster;
}
