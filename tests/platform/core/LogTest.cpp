/*
 * Captures log output through a replaceable sink to check that line breaks inside a message cannot
 * split it.
 */
#include "Log.h"

#include <QStringList>

#include <gtest/gtest.h>

using namespace tunelo;

TEST(Log, EachMessageIsOneLine)
{
    QStringList lines;
    setLogSink([&](const QString &line) { lines << line; });
    // CR and LF each become one space, hence two before "injected".
    logLine(QStringLiteral("Web service failed for request: %1").arg(QStringLiteral("http://x/\r\ninjected")));
    setLogSink(nullptr);
    logLine(QStringLiteral("not captured"));
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(lines.first(), QStringLiteral("Web service failed for request: http://x/  injected"));
}
