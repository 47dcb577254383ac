#pragma once
// Lines of a failure that repeats as fast as its callers go (a database that fails every write
// alike), said at most once a second with the count of those not said.

#include <cstdint>

#include "platform/log/log.h"

// For a failure that repeats as fast as its callers go (a database that fails every write alike):
// a line of a method and text said less than a second after the same one is not said but counted.
// 1 when the line is to be said now; *unsaidOut is then the count of those not said since it was
// said last, which the caller says after it (QAVLOG_REPEATED_lld). A few dozen lines are told apart.
int QAVLog_sayRepeated(const char *methodName, const char *text, int64_t *unsaidOut);
// After a line QAVLog_sayRepeated let through: how many like it were not said.
extern const QAVLogMessageTemplate QAVLOG_REPEATED_lld;
