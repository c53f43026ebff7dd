#include "test_watchdog.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

namespace testing_support {

namespace {

class TestWatchdog : public ::testing::EmptyTestEventListener {
public:
    explicit TestWatchdog(std::chrono::seconds limit)
        : limit_(limit)
        , thread_([this] { watch(); })
    {
    }

    ~TestWatchdog() override
    {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }

    void OnTestStart(const ::testing::TestInfo& test) override
    {
        {
            std::lock_guard lock(mutex_);
            running_ = std::string(test.test_suite_name()) + '.' + test.name();
            deadline_ = std::chrono::steady_clock::now() + limit_;
        }
        changed_.notify_all();
    }

    void OnTestEnd(const ::testing::TestInfo&) override
    {
        {
            std::lock_guard lock(mutex_);
            running_.clear();
        }
        changed_.notify_all();
    }

private:
    void watch()
    {
        std::unique_lock lock(mutex_);
        while (!stopping_) {
            if (running_.empty()) {
                changed_.wait(lock);
                continue;
            }
            if (changed_.wait_until(lock, deadline_) == std::cv_status::timeout && !running_.empty()
                && std::chrono::steady_clock::now() >= deadline_) {
                std::fprintf(stderr, "\n[  TIMEOUT ] %s ran longer than its limit of %lld s\n", running_.c_str(),
                             static_cast<long long>(limit_.count()));
                std::fflush(stderr);
                std::fflush(stdout);
                std::_Exit(124);
            }
        }
    }

    const std::chrono::seconds limit_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::string running_;
    std::chrono::steady_clock::time_point deadline_;
    bool stopping_ = false;
    std::thread thread_; // last: starts once the rest is made
};

} // namespace

void installTestWatchdog()
{
    const char* value = std::getenv("ZORVIK_TEST_TIMEOUT");
    const long seconds = value ? std::strtol(value, nullptr, 10) : 0;
    if (seconds <= 0)
        return;
    // The listener list owns and deletes it at exit.
    ::testing::UnitTest::GetInstance()->listeners().Append(new TestWatchdog(std::chrono::seconds(seconds)));
}

} // namespace testing_support
