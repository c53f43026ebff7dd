#pragma once

// A test that needs a tool the machine may lack (a browser, FFmpeg, wine, dbus-daemon,
// pulseaudio, a free port) skips without it, but fails in CI (CI=true): a runner that lost a
// tool must not pass by skipping the tests that need it.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QtGlobal>

#include <string>

namespace testing_support {

inline bool everyToolRequired() { return qgetenv("CI") == QByteArrayLiteral("true"); }

} // namespace testing_support

// Ends the test (or its SetUp) without the tool: failed with the reason in CI, else skipped.
#define ZORVIK_MISSING_TOOL(reason) \
    do { \
        const std::string missingTool_ = (reason); \
        if (::testing_support::everyToolRequired()) \
            GTEST_FAIL() << missingTool_ << " (a tool the tests need in CI)"; \
        else \
            GTEST_SKIP() << missingTool_; \
    } while (false)
