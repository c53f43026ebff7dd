#pragma once

namespace testing_support {

// Ends the process, naming the test, when one test runs longer than ZORVIK_TEST_TIMEOUT
// seconds (unset or 0: no limit). A process runs a whole suite, so a hung test would
// otherwise hold back the rest until ctest ends them all without a name. Call after
// InitGoogleTest.
void installTestWatchdog();

} // namespace testing_support
