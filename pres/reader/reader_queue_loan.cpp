// The loan arrays, the nil handle and the writer identities that both reader queues' read,
// take and finish share. Both queues log under the presentation module's publish-subscribe
// submodule.

#include "pres/reader/reader_queue_loan.h"

#include <cstring>

#include "platform/reda/fast_buffer_pool.h"
#include "pres/reader/cst_reader_collator_log.h"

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
        REDAFastBufferPool_returnBuffer(pool, *samples);
        *samples = nullptr;
        return false;
    }
    return true;
}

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
    return !handle->isValid && handle->keyHash.length == 16 &&
           std::memcmp(handle->keyHash.value, zeros, sizeof(zeros)) == 0;
}

void PRESReaderQueue_guidToOctets(DDS_GUID_t *out, const MIGGuid *guid) {
    const uint32_t words[4] = {guid->prefix.hostId, guid->prefix.appId, guid->prefix.instanceId,
                               guid->objectId};
    DDS_GUID_to_octetsI(out, words);
}

void PRESReaderQueue_setPublicationHandle(DDS_InstanceHandle_t *handle, const MIGGuid *writerGuid, bool valid) {
    *handle = DDS_InstanceHandle_from_presentationI(PRES_INSTANCE_HANDLE_NIL);
    if (!valid) {
        return;
    }
    DDS_GUID_t octets;
    PRESReaderQueue_guidToOctets(&octets, writerGuid);
    std::memcpy(handle->value, octets.value, sizeof(octets.value));
    handle->length = 16;
    handle->is_valid = 1;
}
