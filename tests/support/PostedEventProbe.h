#pragma once

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QTest>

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

} // namespace tunelo::test
