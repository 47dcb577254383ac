#pragma once
// How discovery logs: under QAVLog_g_maskDisc, with the operation's own name; errors at level
// 0x1 ("!" texts), warnings at 0x2, the local participant's activity at 0x4 and remote activity
// at 0x8. Submodule bits: the built-in data types and their values, the plug-in manager and
// plug-in API, the simple participant and endpoint discovery plug-ins.

#include <cstdint>

#include "platform/log/common_messages.h"
#include "platform/log/log.h"

constexpr uint32_t DISC_SUBMODULE_MASK_BUILTIN = 0x1;
constexpr uint32_t DISC_SUBMODULE_MASK_PLUGGABLE = 0x2;
constexpr uint32_t DISC_SUBMODULE_MASK_SIMPLE = 0x4;

// A pooled value reader found its pool empty.
extern const QAVLogMessageTemplate DISC_LOG_OUT_OF_BUFFERS;  // 0x020c0000 "out of buffers\n"
// A pooled value reader had no pool (argument 0) or a value longer than the pool's buffers
// (argument: the buffer size).
extern const QAVLogMessageTemplate DISC_LOG_UNMATCHED_MAX_LENGTH_d;  // 0x020c0001
// A type code did not fit in a publication or subscription; argument: the topic name.
extern const QAVLogMessageTemplate DISC_LOG_TYPE_CODE_TOO_LONG_s;  // 0x020c0002
// A received announcement named no GUID (or the unknown one); argument: the topic name.
extern const QAVLogMessageTemplate DISC_LOG_NO_GUID_s;  // 0x020c0003
// A received announcement held a must-understand parameter this reader does not know;
// arguments: the topic name, the parameter id.
extern const QAVLogMessageTemplate DISC_LOG_NOT_UNDERSTOOD_sx;  // 0x020c0004

#define DISCBuiltin_logIf(level, methodName, ...) \
    QAVLog_logIf(QAVLog_g_maskDisc, DISC_SUBMODULE_MASK_BUILTIN, level, methodName, __VA_ARGS__)
