#include "test_watchdog.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#ifdef __linux__
#include <csignal>
#include <fstream>
#include <filesystem>

#include <unistd.h>
#endif

namespace testing_support {

namespace {

#ifdef __linux__
// Every process below pid, children before parents' siblings.
void collectDescendants(pid_t pid, std::vector<pid_t>& found)
{
    std::error_code error;
    const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
    for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
        std::ifstream children(task.path() / "children");
        for (pid_t child; children >> child;) {
            found.push_back(child);
            collectDescendants(child, found);
        }
    }
}
#endif

// The browser, its driver and the other programs a test started hold the output pipe open:
// they go first, or ctest would wait on them until its own limit.
void endChildProcesses()
{
#ifdef __linux__
    std::vector<pid_t> descendants;
    collectDescendants(getpid(), descendants);
    for (const pid_t pid : descendants)
        kill(pid, SIGKILL);
#endif
}

class TestWatchdog : public ::testing::EmptyTestEventListener {
public:
    explicit TestWatchdog(std::chrono::seconds limit)
        : limit_(limit)
        , thread_([this] { watch(); })
    {
        arm("the start of the test program");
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

    // Every step between tests has the limit too: a suite's set-up (a browser to start, say),
    // its tear-down and the end of the program.
    void OnTestSuiteStart(const ::testing::TestSuite& suite) override
    {
        arm(std::string("the set-up of ") + suite.name());
    }
    void OnTestStart(const ::testing::TestInfo& test) override
    {
        arm(std::string(test.test_suite_name()) + '.' + test.name());
    }
    void OnTestEnd(const ::testing::TestInfo& test) override
    {
        arm(std::string("the steps after ") + test.test_suite_name() + '.' + test.name());
    }
    void OnTestProgramEnd(const ::testing::UnitTest&) override { arm("the end of the test program"); }

private:
    // Starts the limit for what runs now.
    void arm(std::string running)
    {
        {
            std::lock_guard lock(mutex_);
            running_ = std::move(running);
            deadline_ = std::chrono::steady_clock::now() + limit_;
        }
        changed_.notify_all();
    }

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
                endChildProcesses();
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
