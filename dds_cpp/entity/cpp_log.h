#pragma once
// The log lines of the C++ API that the C layer's shared templates (dds_c/types/dds_log.h) do not
// already give. Every line goes under the DDS module's mask.

#include "dds_c/types/dds_log.h"
#include "platform/log/log.h"

// Submodule bits of the C++ API's areas beside the C layer's own.
constexpr uint32_t DDS_CPP_SUBMODULE_MASK_SEQUENCE = 0x1;
constexpr uint32_t DDS_CPP_SUBMODULE_MASK_DOMAIN = 0x8;
constexpr uint32_t DDS_CPP_SUBMODULE_MASK_TOPIC = 0x20;
constexpr uint32_t DDS_CPP_SUBMODULE_MASK_SUBSCRIPTION = 0x40;
constexpr uint32_t DDS_CPP_SUBMODULE_MASK_PUBLICATION = 0x80;
constexpr uint32_t DDS_CPP_SUBMODULE_MASK_CONFIG = 0x200;
constexpr uint32_t DDS_CPP_SUBMODULE_MASK_TRANSPORT = 0x400;

extern const QAVLogMessageTemplate DDS_CPP_LOG_CREATE_FAILURE_s;  // "ERROR: Failed to create %s\n"
extern const QAVLogMessageTemplate DDS_CPP_LOG_INVALID_s;         // "invalid %s\n"
extern const QAVLogMessageTemplate
    DDS_CPP_LOG_AUTO_ENABLE_FAILURE;  // "ERROR: Failed to auto-enable entity\n"
extern const QAVLogMessageTemplate
    DDS_CPP_LOG_SEQUENCE_NOT_INITIALIZED;  // "ERROR: sequence not initialized\n"
