#pragma once

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>
#include <QVariant>
#include <QWebEnginePage>

#include <memory>
#include <utility>

namespace tunelo::test {

// The value of a script run in the page, or an invalid value when no answer came in time. A
// late answer still arrives after that, so what it writes to lives as long as the callback.
inline QVariant runScript(QWebEnginePage *page, const QString &script, int timeoutMs = 20000)
{
    auto answer = std::make_shared<std::pair<QVariant, bool>>();
    page->runJavaScript(script, [answer](const QVariant &value) {
        answer->first = value;
        answer->second = true;
    });
    const QDeadlineTimer deadline(timeoutMs);
    QEventLoop loop;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        if (answer->second || deadline.hasExpired())
            loop.quit();
    });
    tick.start(10);
    loop.exec();
    return answer->first;
}

} // namespace tunelo::test
