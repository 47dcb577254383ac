#pragma once
// Runs an action when a test body leaves its scope, however it leaves: what the body set up
// beyond its fixture (a service, threads, a flow controller) is taken down even when a failed
// assertion returns early, so that one failure never takes the rest of the executable down.

#include <functional>
#include <utility>

class CommendAtExit {
public:
    explicit CommendAtExit(std::function<void()> action) : action_(std::move(action)) {}
    CommendAtExit(const CommendAtExit &) = delete;
    CommendAtExit &operator=(const CommendAtExit &) = delete;
    ~CommendAtExit() { now(); }

    // Runs the action here, once; the scope's end then does nothing.
    void now() {
        std::function<void()> action = std::move(action_);
        action_ = nullptr;
        if (action) {
            action();
        }
    }

private:
    std::function<void()> action_;
};
