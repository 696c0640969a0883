#pragma once

#include "NotificationCenter.h"

#include <QString>

namespace tunelo {

// Posted on the workspace's centre just before the machine sleeps and after it woke up.
inline const QString WorkspaceWillSleepNotification = QStringLiteral("WorkspaceWillSleepNotification");
inline const QString WorkspaceDidWakeNotification = QStringLiteral("WorkspaceDidWakeNotification");

// The centre of the machine's own events, apart from the application's default centre. Tests post
// the sleep and wake notifications on it by hand.
NotificationCenter &workspaceNotificationCenter();

// Starts posting the sleep and wake notifications from logind's PrepareForSleep signal, on the main
// thread. Once per process; later calls only answer. False when there is no system bus to listen
// on: the machine then seems never to sleep.
bool observeSystemSleep();

} // namespace tunelo
