#pragma once
// The C API's log statements: its submodule bits and the message templates every part of the
// API shares. Each statement tests one level bit and one submodule bit of the DDS module's mask
// (QAVLog_g_maskDds) before it formats anything:
//   DDSLog_logIf(DDS_SUBMODULE_MASK_SEQUENCE, QAVLog_LEVEL_ERROR, METHOD_NAME,
//                &DDS_LOG_BAD_PARAMETER_s, "self");
// Parts of the API with messages of their own keep their templates beside their code, with
// codes 0x020FSNNN (S the submodule's digit below, NNN from 0x100 up).

#include "platform/log/log.h"

constexpr uint32_t DDS_SUBMODULE_MASK_SEQUENCE = 0x1;
constexpr uint32_t DDS_SUBMODULE_MASK_STRING = 0x2;
constexpr uint32_t DDS_SUBMODULE_MASK_QOS = 0x4;
constexpr uint32_t DDS_SUBMODULE_MASK_DOMAIN = 0x8;  // participant and factory
constexpr uint32_t DDS_SUBMODULE_MASK_BUILTIN_TYPE_READER = 0x10;
constexpr uint32_t DDS_SUBMODULE_MASK_TOPIC = 0x20;
constexpr uint32_t DDS_SUBMODULE_MASK_DATAREADER = 0x40;
constexpr uint32_t DDS_SUBMODULE_MASK_PUBLICATION =
    0x80;  // publisher, subscriber, writer QoS, flow controller
constexpr uint32_t DDS_SUBMODULE_MASK_BUILTIN_TOPIC = 0x100;
constexpr uint32_t DDS_SUBMODULE_MASK_CONFIG = 0x200;  // logger and versions
constexpr uint32_t DDS_SUBMODULE_MASK_TRANSPORT = 0x400;
constexpr uint32_t DDS_SUBMODULE_MASK_TYPECODE = 0x1000;
constexpr uint32_t DDS_SUBMODULE_MASK_BUILTIN_TYPE = 0x10000;

#define DDSLog_logIf(submoduleBit, levelBit, ...) \
    QAVLog_logIf(QAVLog_g_maskDds, submoduleBit, levelBit, __VA_ARGS__)

// The shared templates (each format ends with its newline).
extern const QAVLogMessageTemplate DDS_LOG_BAD_PARAMETER_s;        // "ERROR: Bad parameter: %s\n"
extern const QAVLogMessageTemplate DDS_LOG_COPY_FAILURE_s;         // "ERROR: Failed to copy %s\n"
extern const QAVLogMessageTemplate DDS_LOG_SET_FAILURE_s;          // "ERROR: Failed to set %s\n"
extern const QAVLogMessageTemplate DDS_LOG_GET_FAILURE_s;          // "ERROR: Failed to get %s\n"
extern const QAVLogMessageTemplate DDS_LOG_INCONSISTENT_POLICY_s;  // "inconsistent QoS policy: %s\n"
extern const QAVLogMessageTemplate
    DDS_LOG_INCONSISTENT_POLICIES_ss;  // "inconsistent QoS policies: %s and %s\n"
extern const QAVLogMessageTemplate
    DDS_LOG_INCONSISTENT_QOS;  // "ERROR: Inconsistent QoS (more information at WARN verbosity level)\n"
extern const QAVLogMessageTemplate DDS_LOG_NOT_ENABLED;         // "not enabled\n"
extern const QAVLogMessageTemplate DDS_LOG_ILLEGAL_OPERATION;   // "INTERNAL ERROR: illegal operation\n"
extern const QAVLogMessageTemplate DDS_LOG_CREATE_FAILURE_s;    // "!create %s\n"
extern const QAVLogMessageTemplate DDS_LOG_DELETE_FAILURE_s;    // "!delete %s\n"
extern const QAVLogMessageTemplate DDS_LOG_GET_s;               // "!get %s\n"
extern const QAVLogMessageTemplate DDS_LOG_ENABLE_FAILURE_s;    // "!enable %s\n"
extern const QAVLogMessageTemplate DDS_LOG_INIT_FAILURE_s;      // "!init %s\n"
extern const QAVLogMessageTemplate DDS_LOG_FAILURE_s;           // "!%s\n"
extern const QAVLogMessageTemplate DDS_LOG_TAKE_MUTEX_FAILURE;  // "!take mutex\n"
extern const QAVLogMessageTemplate DDS_LOG_GIVE_MUTEX_FAILURE;  // "!give mutex\n"
extern const QAVLogMessageTemplate DDS_LOG_ASSERT_s;            // "!assert %s\n"
extern const QAVLogMessageTemplate DDS_LOG_AVAILABLE_SPACE_dd;  // "available space %d < %d\n"
extern const QAVLogMessageTemplate DDS_LOG_MALLOC_FAILURE_lu;   // "!malloc %lu bytes\n"
extern const QAVLogMessageTemplate
    DDS_LOG_MEMORY_ALLOCATION_dd;                               // "memory allocation: original %d, new %d\n"
extern const QAVLogMessageTemplate DDS_LOG_OUT_OF_RESOURCES_s;  // "ERROR: Out of resources for %s\n"
