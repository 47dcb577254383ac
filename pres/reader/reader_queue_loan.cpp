// The loan arrays and the nil handle that both reader queues' read,
// take and finish share. Both queues log under the presentation module's publish-subscribe
// submodule.

#include "pres/reader/reader_queue_loan.h"

#include <cstring>

#include "platform/reda/fast_buffer_pool.h"
#include "pres/reader/cst_reader_collator_log.h"

// Both arrays are buffers of the same pool, so one loan uses up two of them. On true both pointers
// are set; on false both are null.
bool PRESReaderQueueLoan_takeArrays(REDAFastBufferPool *pool, void ***samples, PRESSampleInfo ***infos,
                                    const char *methodName, uint32_t logLevel) {
    *samples = static_cast<void **>(REDAFastBufferPool_getBuffer(pool));
    *infos = nullptr;
    if (*samples == nullptr) {
        PRESCstReaderCollator_logIf(logLevel, methodName, &QAVLOG_CREATION_FAILURE_s, "data array");
        return false;
    }
    *infos = static_cast<PRESSampleInfo **>(REDAFastBufferPool_getBuffer(pool));
    if (*infos == nullptr) {
        PRESCstReaderCollator_logIf(logLevel, methodName, &QAVLOG_CREATION_FAILURE_s, "info array");
        // The buffer goes back before the pointer is cleared, and the null makes a later
        // PRESReaderQueueLoan_returnArrays skip it instead of returning it twice.
        REDAFastBufferPool_returnBuffer(pool, *samples);
        *samples = nullptr;
        return false;
    }
    return true;
}

// Only the arrays go back; the entries they point to are not touched. A repeated call, or one
// after a failed take, does nothing.
void PRESReaderQueueLoan_returnArrays(REDAFastBufferPool *pool, void ***samples, PRESSampleInfo ***infos) {
    if (*infos != nullptr) {
        REDAFastBufferPool_returnBuffer(pool, *infos);
        *infos = nullptr;
    }
    if (*samples != nullptr) {
        REDAFastBufferPool_returnBuffer(pool, *samples);
        *samples = nullptr;
    }
}

bool PRESReaderQueue_isNilHandle(const PRESInstanceHandle *handle) {
    static const unsigned char zeros[16] = {};
    // All three tests must hold: an invalid handle with sixteen zero octets but length 0 is not
    // nil.
    return !handle->isValid && handle->keyHash.length == 16 &&
           std::memcmp(handle->keyHash.value, zeros, sizeof(zeros)) == 0;
}
