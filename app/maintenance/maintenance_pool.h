#pragma once

#include "core/run_in_pool.h"

#include <QCoro/QCoroTask>

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

namespace app {

// Runs a blocking job in the work pool and hands its result, or its exception, to the
// awaiting caller (the pool itself passes on only Qt's own exception type).
template<typename T, typename Job>
QCoro::Task<T> inPool(Job job)
{
    auto guarded = [job = std::move(job)]() mutable -> std::pair<std::optional<T>, std::exception_ptr> {
        try {
            return {job(), nullptr};
        } catch (...) {
            return {std::nullopt, std::current_exception()};
        }
    };
    auto [value, error] = co_await runInPool(std::move(guarded));
    if (error)
        std::rethrow_exception(error);
    co_return std::move(*value);
}

} // namespace app
