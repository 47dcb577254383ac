#pragma once
// Test guard: on destruction tells the test's threads to stop (when given a way to) and joins
// those still joinable. Declared after the threads, it runs before their destructors: a failed
// ASSERT in the test body returns at once, and a std::thread destroyed while joinable would end
// the whole test executable, or a thread left running would reach into the next test's fixture.
// The test's own stop and join on its normal path are unchanged; the guard then finds nothing
// left to join.

#include <functional>
#include <thread>
#include <utility>
#include <vector>

class ThreadJoinGuard {
public:
    explicit ThreadJoinGuard(std::vector<std::thread> &threads, std::function<void()> stop = {})
        : threads_(&threads), stop_(std::move(stop)) {}
    explicit ThreadJoinGuard(std::thread &thread, std::function<void()> stop = {})
        : thread_(&thread), stop_(std::move(stop)) {}
    ~ThreadJoinGuard() {
        if (!anyJoinable()) {
            return;
        }
        if (stop_) {
            stop_();
        }
        if (thread_ != nullptr && thread_->joinable()) {
            thread_->join();
        }
        if (threads_ != nullptr) {
            for (std::thread &thread : *threads_) {
                if (thread.joinable()) {
                    thread.join();
                }
            }
        }
    }
    ThreadJoinGuard(const ThreadJoinGuard &) = delete;
    ThreadJoinGuard &operator=(const ThreadJoinGuard &) = delete;

private:
    bool anyJoinable() const {
        if (thread_ != nullptr && thread_->joinable()) {
            return true;
        }
        if (threads_ != nullptr) {
            for (const std::thread &thread : *threads_) {
                if (thread.joinable()) {
                    return true;
                }
            }
        }
        return false;
    }

    std::vector<std::thread> *threads_ = nullptr;
    std::thread *thread_ = nullptr;
    std::function<void()> stop_;
};
