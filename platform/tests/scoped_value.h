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
    ~ScopedValue() { restore(); }
    ScopedValue(const ScopedValue &) = delete;
    ScopedValue &operator=(const ScopedValue &) = delete;

    // Puts the old value back now, where the test goes on without the stand-in; the guard then
    // has nothing left to do.
    void restore() {
        if (armed_) {
            target_ = saved_;
            armed_ = false;
        }
    }

private:
    T &target_;
    T saved_;
    bool armed_ = true;
};

template <typename T, typename U>
ScopedValue(T &, U &&) -> ScopedValue<T>;
