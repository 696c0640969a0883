#pragma once

#include <QString>

namespace tunelo::test {

// Gives the test process a home of its own: a temporary HOME and XDG folders, removed at exit,
// and the headless Qt platform. Call before the application object is made.
void prepareEnvironment();

// The temporary home folder of this test process.
QString homePath();

} // namespace tunelo::test
