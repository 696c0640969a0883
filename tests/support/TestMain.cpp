#include "ManualReachabilitySource.h"
#include "TestEnvironment.h"

#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    tunelo::test::prepareEnvironment();
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tunelo"));
    QApplication::setOrganizationName(QStringLiteral("Tunelo"));
    // No test reaches the internet: the network says nothing until a test speaks for it.
    tunelo::setReachabilitySource(std::make_unique<tunelo::test::ManualReachabilitySource>());
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
