#pragma once
// What the presentation layer shares with the writer-history driver and registry, which sit
// below it: the fail reasons its operations report and the submodule bits of its log mask.

#include <cstdint>

#include "platform/log/log.h"
#include "wire/cdr/key_hash.h"

// Fail reasons of the presentation layer's operations. An operation sets its fail-reason
// out-parameter to PRES_RETCODE_ERROR on entry and to PRES_RETCODE_OK on success.
constexpr int32_t PRES_RETCODE_OK = 0x020D1000;
constexpr int32_t PRES_RETCODE_ERROR = 0x020D1001;
constexpr int32_t PRES_RETCODE_UNSUPPORTED = 0x020D1002;
constexpr int32_t PRES_RETCODE_OUT_OF_RESOURCES = 0x020D1003;
constexpr int32_t PRES_RETCODE_IMMUTABLE_POLICY = 0x020D1005;
constexpr int32_t PRES_RETCODE_PRECONDITION_NOT_MET = 0x020D1007;
constexpr int32_t PRES_RETCODE_NOT_FOUND = 0x020D1008;
constexpr int32_t PRES_RETCODE_ALREADY_EXISTS = 0x020D100B;
constexpr int32_t PRES_RETCODE_IGNORED = 0x020D1013;  // a remote entity the participant ignores

// Submodule bits of QAVLog_g_maskPres.
constexpr uint32_t PRES_SUBMODULE_MASK_PARTICIPANT = 0x4;
constexpr uint32_t PRES_SUBMODULE_MASK_PLUGIN_REGISTRY = 0x8;
constexpr uint32_t PRES_SUBMODULE_MASK_WRITER_HISTORY_DRIVER = 0x100;

// Messages of the presentation layer that the layers below it log too.
extern const QAVLogMessageTemplate PRES_LOG_GET_BUFFER_FAILURE_s;              // 0x020D3000
extern const QAVLogMessageTemplate PRES_LOG_PLUGIN_NAME_ALREADY_REGISTERED;    // 0x020D4000
extern const QAVLogMessageTemplate PRES_LOG_PLUGIN_OBJECT_ALREADY_REGISTERED;  // 0x020D4001

// Every instance handle: the key hash and whether it names an instance. The nil handle is
// 16 zero octets, length 16, valid 0.
struct PRESInstanceHandle {
    MIGKeyHash keyHash;
    int32_t isValid;
};

extern const PRESInstanceHandle PRES_INSTANCE_HANDLE_NIL;
