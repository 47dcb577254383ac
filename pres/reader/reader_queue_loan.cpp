// The loan arrays, the nil handle and the writer identities that both reader queues' read,
// take and finish share. Both queues log under the presentation module's publish-subscribe
// submodule.

#include "pres/reader/reader_queue_loan.h"

#include <bit>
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

namespace {

// The word most significant octet first, as four octets at out. Every sample lent carries up to
// three GUIDs; whole-word stores keep that to a few instructions each.
void PRESReaderQueue_storeBigEndian32(unsigned char *out, uint32_t word) {
    if constexpr (std::endian::native == std::endian::little) {
        word = __builtin_bswap32(word);
    }
    std::memcpy(out, &word, sizeof(word));
}

}  // namespace

void PRESReaderQueue_guidToOctets(DDS_GUID_t *out, const MIGGuid *guid) {
    PRESReaderQueue_storeBigEndian32(out->value, guid->prefix.hostId);
    PRESReaderQueue_storeBigEndian32(out->value + 4, guid->prefix.appId);
    PRESReaderQueue_storeBigEndian32(out->value + 8, guid->prefix.instanceId);
    PRESReaderQueue_storeBigEndian32(out->value + 12, guid->objectId);
}

void PRESReaderQueue_setPublicationHandle(DDS_InstanceHandle_t *handle, const MIGGuid *writerGuid, bool valid) {
    if (!valid) {
        *handle = DDS_InstanceHandle_from_presentationI(PRES_INSTANCE_HANDLE_NIL);
        return;
    }
    DDS_GUID_t octets;
    PRESReaderQueue_guidToOctets(&octets, writerGuid);
    std::memcpy(handle->value, octets.value, sizeof(octets.value));
    handle->length = 16;
    handle->is_valid = 1;
}
