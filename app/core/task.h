#pragma once

#include "app_export.h"

#include <QCoro/QCoroTask>

#include <exception>

namespace app {

namespace detail {
APP_EXPORT void reportDroppedError(std::exception_ptr error);

template<typename T>
QCoro::Task<> runDetached(QCoro::Task<T> task)
{
    try {
        co_await task;
    } catch (...) {
        reportDroppedError(std::current_exception());
    }
}
} // namespace detail

// Starts a step without waiting for it. The step keeps running after the caller
// returns; an error that escapes it is printed in debug builds and otherwise dropped.
template<typename T>
void detach(QCoro::Task<T>&& task)
{
    detail::runDetached(std::move(task));
}

} // namespace app
