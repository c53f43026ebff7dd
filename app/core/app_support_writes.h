#pragma once

#include "app_export.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <atomic>
#include <coroutine>
#include <memory>
#include <optional>
#include <vector>

namespace app {

// The one gate that every writer into the application-support folder passes, so a restore
// can keep the running program from writing over the files it has put in place.
class APP_EXPORT AppSupportWrites {
public:
    // Held while one write runs; letting go ends it.
    class APP_EXPORT Pass {
    public:
        Pass() = default;
        explicit Pass(AppSupportWrites* gate) : gate_(gate) {}
        Pass(Pass&& other) noexcept : gate_(std::exchange(other.gate_, nullptr)) {}
        Pass& operator=(Pass&& other) noexcept;
        Pass(const Pass&) = delete;
        Pass& operator=(const Pass&) = delete;
        ~Pass();

    private:
        AppSupportWrites* gate_ = nullptr;
    };

    // Ends a writer's wait at the closed gate when its owner stops (the program closes); the
    // writer then gets no pass and writes nothing. UI thread only.
    class APP_EXPORT Stop {
    public:
        void stop();
        bool stopped() const { return stopped_; }

    private:
        friend class AppSupportWrites;
        bool stopped_ = false;
        AppSupportWrites* gate_ = nullptr; // while a writer waits
        std::coroutine_handle<> waiting_;
    };

    // Completes once the gate is open, with a pass that holds it for the write. Throws
    // OwnError with the reason once the gate is sealed, also for a writer that waits.
    QCoro::Task<Pass> enter();
    // The same, but none once `stop` is stopped, also while the writer waits.
    QCoro::Task<std::optional<Pass>> enter(std::shared_ptr<Stop> stop);
    // Closes the gate; completes once the writes in progress have ended. Later writers wait.
    QCoro::Task<> close();
    // Opens the gate; held writers go on. A sealed gate stays shut.
    void open();
    // Shuts the gate for the rest of the process: the folder holds data that this process
    // must not write over (a restore whose restart failed). Every writer, held or later,
    // fails at once with the reason instead of waiting.
    void seal(const QString& reason);
    bool sealed() const { return !sealReason_.isEmpty(); }
    // For tests only: a sealed gate opens again.
    void unsealForTests();
    const QString& sealReason() const { return sealReason_; }
    // Safe from any thread (the error log asks from where an error happens).
    bool isOpen() const { return open_.load(); }
    int writesInProgress() const { return inProgress_; }
    int held() const { return static_cast<int>(entering_.size()); }

private:
    struct Wait {
        std::vector<std::coroutine_handle<>>& list;
        bool ready;
        bool await_ready() const noexcept { return ready; }
        void await_suspend(std::coroutine_handle<> handle) { list.push_back(handle); }
        void await_resume() const noexcept {}
    };
    struct StoppableWait {
        AppSupportWrites& gate;
        Stop& stop;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> handle);
        void await_resume() const noexcept {}
    };
    void leave();
    static void resumeLater(std::coroutine_handle<> waiter);
    static void wake(std::vector<std::coroutine_handle<>>& list);

    std::atomic<bool> open_ = true;
    QString sealReason_;
    int inProgress_ = 0;
    std::vector<std::coroutine_handle<>> entering_;
    std::vector<std::coroutine_handle<>> closing_;
};

// The program's gate.
APP_EXPORT AppSupportWrites& appSupportWrites();

} // namespace app
