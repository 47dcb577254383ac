#pragma once
// What the tests of QoS rules share: the DDS module's errors and warnings captured, the warning
// lines the rules print, and a duration comparison to the letter (an infinite span included).

#include <string>

#include "dds_c/dds_basic.h"
#include "platform/tests/log_capture.h"

// Errors and warnings of the DDS module, every submodule.
struct DdsLog : LogCapture {
    DdsLog() : LogCapture(&QAVLog_g_maskDds, QAVLog_LEVEL_ERROR | QAVLog_LEVEL_WARNING) {}
};

// The warning of a rule broken by one field, and by two fields together.
inline std::string one(const char *method, const std::string &field) {
    return std::string(method) + "inconsistent QoS policy: " + field + "\n";
}
inline std::string two(const char *method, const std::string &a, const std::string &b) {
    return std::string(method) + "inconsistent QoS policies: " + a + " and " + b + "\n";
}

inline bool sameSpan(const DDS_Duration_t &a, const DDS_Duration_t &b) {
    return a.sec == b.sec && a.nanosec == b.nanosec;
}
