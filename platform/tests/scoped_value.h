#pragma once
// Test guard: gives a variable or field a value for the guard's lifetime and puts the old value
// back on destruction, so a test that swaps a service, a listener or a record's field for a
// stand-in leaves it as it was even when a failed ASSERT returns early, before the fixture's
// tear-down destroys what still points at it.

#include <utility>

template <typename T>
class ScopedValue {
public:
    template <typename U>
    ScopedValue(T &target, U &&value) : target_(target), saved_(target) {
        target_ = std::forward<U>(value);
    }
    ~ScopedValue() { target_ = saved_; }
    ScopedValue(const ScopedValue &) = delete;
    ScopedValue &operator=(const ScopedValue &) = delete;

    const T &saved() const { return saved_; }

private:
    T &target_;
    T saved_;
};

template <typename T, typename U>
ScopedValue(T &, U &&) -> ScopedValue<T>;
