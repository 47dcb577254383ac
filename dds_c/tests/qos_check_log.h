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
// Built by appending: gcc misreads the operator+ chain as out of bounds in the release build.
inline std::string one(const char *method, const std::string &field) {
    std::string line(method);
    line.append("inconsistent QoS policy: ").append(field).append("\n");
    return line;
}
inline std::string two(const char *method, const std::string &a, const std::string &b) {
    std::string line(method);
    line.append("inconsistent QoS policies: ").append(a).append(" and ").append(b).append("\n");
    return line;
}

inline bool sameSpan(const DDS_Duration_t &a, const DDS_Duration_t &b) {
    return a.sec == b.sec && a.nanosec == b.nanosec;
}
