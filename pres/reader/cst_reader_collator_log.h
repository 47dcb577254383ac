#pragma once
// How the keyed reader queue logs: under the presentation module's publish-subscribe submodule,
// with the operation's own name, errors at level 0x1 and exhausted limits as warnings (0x2).

#include "platform/log/common_messages.h"
#include "platform/log/log.h"

// The publish-subscribe submodule bit of the presentation module, which the reader queues share
// with the service.
constexpr uint32_t PRES_SUBMODULE_MASK_CST_READER_COLLATOR = 0x8;

// "exceeded max %s": a resource limit of the queue refused a sample, an instance or a writer.
extern const QAVLogMessageTemplate PRES_LOG_EXCEEDED_MAX_s;  // 0x020D3030

#define PRESCstReaderCollator_logIf(level, methodName, ...) \
    QAVLog_logIf(QAVLog_g_maskPres, PRES_SUBMODULE_MASK_CST_READER_COLLATOR, level, methodName, __VA_ARGS__)
