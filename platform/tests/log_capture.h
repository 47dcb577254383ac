#pragma once
// Test fixture: while alive, both log outputs go to an in-memory list that any
// thread may append to; optionally one module mask is widened, and everything is
// restored on destruction. One capture at a time: the list is process-wide.

#include <string>
#include <utility>
#include <vector>

#include "platform/log/log.h"

class LogCapture {
public:
    LogCapture();
    // Widens mask to every submodule and level until destruction.
    explicit LogCapture(QAVLogModuleMask *mask, uint32_t levelMask = 0xff);
    ~LogCapture();
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    // Message and debug-print lines in arrival order.
    std::vector<std::string> lines() const;
    // All lines joined, convenient for multi-line reports.
    std::string text() const;
    bool contains(const std::string &line) const;
    void clear();

    // Saves *mask as it is now and puts it back on destruction, so the test may
    // change it freely.
    void preserveMask(QAVLogModuleMask *mask);

private:
    std::vector<std::pair<QAVLogModuleMask *, QAVLogModuleMask>> savedMasks_;
};
