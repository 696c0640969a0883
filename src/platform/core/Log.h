#pragma once

#include <QString>

#include <functional>

namespace tunelo {

// One line to the system log (syslog, facility user, tagged "Tunelo") and to standard error:
// the place where details of failures go that the listener is not shown.
void logLine(const QString &line);

// Lets a test see the lines logged while the sink is set; nullptr restores the default.
// The sink receives every line in addition to the system log.
using LogSink = std::function<void(const QString &line)>;
void setLogSink(LogSink sink);

} // namespace tunelo
