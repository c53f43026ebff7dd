#pragma once

#include "app_export.h"

#include <QtGlobal>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

namespace app {

// Maps the pages of a fresh block in one call where the system offers it. On this kind of
// machine a page first touched costs a fault of tens of microseconds; mapping them together
// costs a fraction. A hint only: nothing changes where it is not available.
APP_EXPORT void prefaultPages(void* begin, std::size_t bytes);

// A growable array of plain values whose memory is mapped as a whole when allocated (see
// prefaultPages); for the large, short-lived tables of one import. Values are not
// initialised unless filled.
template<typename T>
class PrefaultedArray {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

public:
    PrefaultedArray() = default;
    PrefaultedArray(qsizetype size, const T& value) { assign(size, value); }
    PrefaultedArray(PrefaultedArray&& other) noexcept
        : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)),
          capacity_(std::exchange(other.capacity_, 0))
    {
    }
    PrefaultedArray& operator=(PrefaultedArray&& other) noexcept
    {
        std::swap(data_, other.data_);
        std::swap(size_, other.size_);
        std::swap(capacity_, other.capacity_);
        return *this;
    }
    PrefaultedArray(const PrefaultedArray&) = delete;
    PrefaultedArray& operator=(const PrefaultedArray&) = delete;
    ~PrefaultedArray() { std::free(data_); }

    qsizetype size() const { return size_; }
    bool isEmpty() const { return size_ == 0; }
    const T* data() const { return data_; }
    T* data() { return data_; }
    const T& operator[](qsizetype i) const { return data_[i]; }
    T& operator[](qsizetype i) { return data_[i]; }

    void reserve(qsizetype capacity)
    {
        if (capacity <= capacity_)
            return;
        T* grown = static_cast<T*>(std::malloc(std::size_t(capacity) * sizeof(T)));
        if (!grown)
            throw std::bad_alloc();
        prefaultPages(grown, std::size_t(capacity) * sizeof(T));
        if (size_ > 0)
            std::memcpy(grown, data_, std::size_t(size_) * sizeof(T));
        std::free(data_);
        data_ = grown;
        capacity_ = capacity;
    }
    void append(const T& value)
    {
        if (size_ == capacity_)
            reserve(qMax<qsizetype>(capacity_ * 2, 1024));
        data_[size_++] = value;
    }
    void assign(qsizetype size, const T& value)
    {
        reserve(size);
        size_ = size;
        std::fill(data_, data_ + size, value);
    }

private:
    T* data_ = nullptr;
    qsizetype size_ = 0;
    qsizetype capacity_ = 0;
};

} // namespace app
