// The fake phone's own tests run without the application: Qt Core and Network only.
#include "watchdog/test_watchdog.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

// Freed blocks stay in AddressSanitizer's quarantine; a small one keeps the memory
// figures of the upload tests meaningful in sanitizer builds.
extern "C" const char* __asan_default_options()
{
    return "quarantine_size_mb=4";
}

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    testing_support::installTestWatchdog();
    QCoreApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
