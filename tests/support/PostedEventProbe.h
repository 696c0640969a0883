#pragma once

#include "MainThread.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QTest>

#include <memory>

namespace tunelo::test {

// Posts an event to `target` and waits until the target has been given it: the main thread's
// event loop turns, and nothing holds it inside a call that waits for something else.
inline bool postedEventIsHandled(QObject *target, int timeoutMs = 15000)
{
    static const auto probeType = QEvent::Type(QEvent::registerEventType());
    class Probe : public QObject {
    public:
        bool seen = false;
        bool eventFilter(QObject *, QEvent *event) override
        {
            if (event->type() == probeType)
                seen = true;
            return false;
        }
    } probe;
    target->installEventFilter(&probe);
    QCoreApplication::postEvent(target, new QEvent(probeType));
    const bool handled = QTest::qWaitFor([&] { return probe.seen; }, timeoutMs);
    target->removeEventFilter(&probe);
    return handled;
}

// Hands a mark to the main thread's work queue and waits until it has run. The queue runs its
// work in the order it was handed over, so whatever went there before the mark (a first report
// promised for a later turn, a notice from another thread) has run by then.
inline bool mainThreadWorkHasRun(int timeoutMs = 15000)
{
    // Shared: after a time-out the mark may still run, when this frame is gone.
    const auto ran = std::make_shared<bool>(false);
    runOnMainThread([ran] { *ran = true; });
    return QTest::qWaitFor([&] { return *ran; }, timeoutMs);
}

} // namespace tunelo::test
