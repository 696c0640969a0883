#include "ManualReachabilitySource.h"
#include "TestEnvironment.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <cstring>

namespace {

// ctest asks every program for its tests before running any. Listing needs no application
// object, and making one would load the platform's libraries for nothing: a listing must not
// fail on what they leave behind at exit.
bool onlyListsTests(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--gtest_list_tests") == 0)
            return true;
    return false;
}

} // namespace

int main(int argc, char **argv)
{
    if (onlyListsTests(argc, argv)) {
        ::testing::InitGoogleTest(&argc, argv);
        return RUN_ALL_TESTS();
    }
    tunelo::test::prepareEnvironment();
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tunelo"));
    QApplication::setOrganizationName(QStringLiteral("Tunelo"));
    // No test reaches the internet: the network says nothing until a test speaks for it.
    tunelo::setReachabilitySource(std::make_unique<tunelo::test::ManualReachabilitySource>());
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
