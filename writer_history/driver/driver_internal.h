#pragma once
// What the driver's source files share and nobody else calls.

#include <cstring>

#include "platform/log/common_messages.h"
#include "platform/log/log.h"
#include "writer_history/driver/driver.h"

// Every driver line goes to the presentation layer's writer-history-driver submodule.
#define PRESWriterHistoryDriver_log(level, ...) \
    QAVLog_logIf(QAVLog_g_maskPres, PRES_SUBMODULE_MASK_WRITER_HISTORY_DRIVER, level, __VA_ARGS__)

inline PRESWriterHistoryDriver *PRESWriterHistoryDriver_of(WriterHistoryCallbacks *callbacks) {
    return static_cast<PRESWriterHistoryDriver *>(callbacks->listenerData);
}

inline void PRESWriterHistoryDriver_setFailReason(int32_t *failReason, int32_t reason) {
    if (failReason != nullptr) {
        *failReason = reason;
    }
}

// Valid 0, length 16 and 16 zero octets: the caller asks the driver to compute the key hash.
// Asked on every write: inline, and two words rather than sixteen octets.
inline bool PRESWriterHistoryDriver_isUncomputedHandle(const PRESInstanceHandle *handle) {
    if (handle->isValid != 0 || handle->keyHash.length != 16) {
        return false;
    }
    uint64_t words[2];
    memcpy(words, handle->keyHash.value, sizeof(words));
    return (words[0] | words[1]) == 0;
}
// Each group of four octets reversed: the layout of a caller's 16-octet instance handle.
void PRESWriterHistoryDriver_reverseGroups(unsigned char *out, const unsigned char *in);
// The send-window check of writing: false with *failReason set when some session is full.
bool PRESWriterHistoryDriver_checkSendWindow(PRESWriterHistoryDriver *driver, int32_t *failReason,
                                             const char *methodName, int skipSendWindowCheck);
// The source-timestamp check of batched writers ordered by source timestamp: false with
// failure reason 7 when t steps back past the tolerance; otherwise t may be raised to the
// last accepted timestamp.
bool PRESWriterHistoryDriver_checkSourceTimestamp(PRESWriterHistoryDriver *driver, int32_t *failReason,
                                                  const char *methodName, QAVClockTime *t);
// instance_to_keyhash through the type plug-in; false (logged, failure reason 6) on failure.
bool PRESWriterHistoryDriver_computeKeyHash(PRESWriterHistoryDriver *driver, int32_t *failReason,
                                            const char *methodName, MIGKeyHash *keyHash, const void *sample);
// Index of the encapsulation with this id; -1 when the writer has none.
int32_t PRESWriterHistoryDriver_encapsulationIndex(const PRESWriterHistoryDriver *driver, uint16_t id);
// Copies the instance's serialized key of one encapsulation into the stream as octets.
bool PRESWriterHistoryDriver_copyInstanceKey(QAVCdrStream *stream, const WriterHistoryInstance *instance,
                                             int32_t encapsulationIndex);
// Evaluates a remote reader's filter on a stored sample's data of the CDR encapsulation:
// 1 pass, 0 no pass, -1 not evaluated (logged where the reason is a fault).
int PRESWriterHistoryDriver_evaluateStoredSample(PRESWriterHistoryDriver *driver, const char *methodName,
                                                 WriterHistorySample *sample, void *filter);

// Batching state of creation and deletion.
bool PRESWriterHistoryDriver_createBatchState(PRESWriterHistoryDriver *driver);
void PRESWriterHistoryDriver_deleteBatchState(PRESWriterHistoryDriver *driver);

inline int32_t PRESWriterHistoryDriver_roundUp4(int64_t value) {
    return static_cast<int32_t>((value + 3) & ~static_cast<int64_t>(3));
}
