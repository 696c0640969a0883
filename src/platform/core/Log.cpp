/*
 * Flattens each message to one line of UTF-8 and writes it to syslog, standard error and the sink,
 * if one is set, under a mutex that also guards replacing the sink.
 */
#include "Log.h"

#include <QByteArray>
#include <QMutex>
#include <QMutexLocker>

#include <cstdio>
#include <syslog.h>

namespace tunelo {

namespace {

QMutex &logMutex()
{
    static QMutex mutex;
    return mutex;
}

LogSink &currentSink()
{
    static LogSink sink;
    return sink;
}

// Line breaks inside a message would split one event over several log lines.
QByteArray singleLine(const QString &line)
{
    QString flat = line;
    // Each character is replaced separately, so "a\r\nb" becomes "a", two spaces, "b".
    flat.replace(QLatin1Char('\r'), QLatin1Char(' '));
    flat.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return flat.toUtf8();
}

} // namespace

void logLine(const QString &line)
{
    const QByteArray bytes = singleLine(line);
    QMutexLocker locker(&logMutex());
    static const bool opened = [] {
        ::openlog("Tunelo", LOG_PID, LOG_USER);
        return true;
    }();
    Q_UNUSED(opened);
    ::syslog(LOG_NOTICE, "%s", bytes.constData());
    std::fprintf(stderr, "Tunelo: %s\n", bytes.constData());
    // The sink runs with the non-recursive mutex held, so calling logLine or setLogSink from it
    // would deadlock.
    if (currentSink())
        currentSink()(QString::fromUtf8(bytes));
}

void setLogSink(LogSink sink)
{
    QMutexLocker locker(&logMutex());
    currentSink() = std::move(sink);
}

} // namespace tunelo
