#pragma once

#include <QtGlobal>

#include <utility>

namespace app {

// A value with a revision that every change bumps, so data derived from it (sorted rows,
// filters) can be cached on the revision instead of comparing the value.
// Reading is free; writing goes through assignment or edit().
template<typename T>
class Tracked {
public:
    Tracked() = default;
    Tracked(T value) : value_(std::move(value)) {}

    Tracked& operator=(T value)
    {
        value_ = std::move(value);
        ++revision_;
        return *this;
    }

    const T& get() const { return value_; }
    const T& operator*() const { return value_; }
    const T* operator->() const { return &value_; }

    // For changes in place; counts as a change whether or not the caller changes anything.
    T& edit()
    {
        ++revision_;
        return value_;
    }

    quint64 revision() const { return revision_; }

private:
    T value_{};
    quint64 revision_ = 0;
};

} // namespace app
