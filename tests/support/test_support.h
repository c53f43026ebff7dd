#pragma once

#include "support/free_port.h"

#include <QCoro/QCoroTask>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QString>
#include <QTimer>

#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>

namespace app {
class SyncPageState;
}

namespace testing_support {

namespace detail {
template<typename T>
struct TaskOutcome {
    bool done = false;
    std::exception_ptr error;
    std::optional<T> value;
};
template<>
struct TaskOutcome<void> {
    bool done = false;
    std::exception_ptr error;
};

template<typename T>
QCoro::Task<> capture(QCoro::Task<T> task, std::shared_ptr<TaskOutcome<T>> outcome)
{
    try {
        if constexpr (std::is_void_v<T>)
            co_await task;
        else
            outcome->value.emplace(co_await task);
    } catch (...) {
        outcome->error = std::current_exception();
    }
    outcome->done = true;
}
} // namespace detail

// Spins the event loop until the condition holds; false when the time-out passed first.
bool waitUntil(const std::function<bool()>& condition, int timeoutMs = 5000);

// Runs a coroutine to completion with a time-out. A throwing task rethrows here
// (a bare QCoro::waitFor would hang); a task that does not finish in time throws.
template<typename T>
T runTask(QCoro::Task<T> task, int timeoutMs = 5000)
{
    auto outcome = std::make_shared<detail::TaskOutcome<T>>();
    detail::capture(std::move(task), outcome);
    if (!waitUntil([&] { return outcome->done; }, timeoutMs))
        throw std::runtime_error("task did not finish in time");
    if (outcome->error)
        std::rethrow_exception(outcome->error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*outcome->value);
}

// Starts the page state and waits until its library document has been applied; false when
// that took longer than the time-out.
bool startPageState(app::SyncPageState& page, int timeoutMs = 5000);

// Unless the application-support folder holds remote_control.json, writes one with a valid
// code and a port free on 127.0.0.1, so test processes running side by side never meet on
// the default port. startPageState calls it.
void prepareRemoteControlSettings();

// Runs the events already posted, then tells whether no library save waits for its
// debounce or runs in the store: the check that nothing was saved, which a pause before
// counting the writes cannot make.
bool librarySaveIdle(app::SyncPageState& page);

// Runs out a running single-shot timer now, as the event loop would at its interval: stops
// it and emits its timeout, so a test drives the timer instead of waiting for it.
void fireTimer(const QTimer& timer);

// A fresh folder inside the run's temporary folder.
QString makeTempFolder();

// Points the application-support folder at a fresh folder for its lifetime, so a test's
// files are its own, and restores the previous folder afterwards.
class FreshAppSupportFolder {
public:
    FreshAppSupportFolder();
    ~FreshAppSupportFolder();
    FreshAppSupportFolder(const FreshAppSupportFolder&) = delete;
    FreshAppSupportFolder& operator=(const FreshAppSupportFolder&) = delete;
    const QString& path() const { return path_; }

private:
    QString previous_;
    QString path_;
};
// Writes a file fixture (folders created as needed) and returns its path.
QString writeFile(const QString& path, const QByteArray& content);

} // namespace testing_support
