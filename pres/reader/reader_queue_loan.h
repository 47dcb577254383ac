#pragma once
// What read, take and finish of both reader queues do alike: the pair of pointer arrays that
// carries a loan, the one instance handle a queue accepts without looking it up, and a writer's
// identity as the sample information shows it.
//
// Requires (every function here): the reader's exclusive area, held by the caller.

#include <bit>
#include <cstdint>
#include <cstring>

#include "pres/reader/reader_state.h"
#include "wire/cdr/rtps_primitives.h"

struct REDAFastBufferPool;

// Takes the data array and the info array of one loan from the pool; when the second cannot be
// had the first goes back, so a failure holds nothing. A failure is logged "!create %s" with
// "data array" or "info array" at the caller's level, under the caller's method name.
bool PRESReaderQueueLoan_takeArrays(REDAFastBufferPool *pool, void ***samples, PRESSampleInfo ***infos,
                                    const char *methodName, uint32_t logLevel);
// Gives back whichever of the two arrays is held and clears the pointers.
void PRESReaderQueueLoan_returnArrays(REDAFastBufferPool *pool, void ***samples, PRESSampleInfo ***infos);

// The nil handle: not valid, length 16, sixteen zero octets.
bool PRESReaderQueue_isNilHandle(const PRESInstanceHandle *handle);

// The word most significant octet first, as four octets at out. Every sample lent carries up to
// three GUIDs; whole-word stores keep that to a few instructions each.
inline void PRESReaderQueue_storeBigEndian32(unsigned char *out, uint32_t word) {
    if constexpr (std::endian::native == std::endian::little) {
        word = __builtin_bswap32(word);
    }
    std::memcpy(out, &word, sizeof(word));
}

// The GUID's words as the API shows them, each most significant octet first. Inline, like the
// handle below: every sample taken fills three of them.
inline void PRESReaderQueue_guidToOctets(DDS_GUID_t *out, const MIGGuid *guid) {
    PRESReaderQueue_storeBigEndian32(out->value, guid->prefix.hostId);
    PRESReaderQueue_storeBigEndian32(out->value + 4, guid->prefix.appId);
    PRESReaderQueue_storeBigEndian32(out->value + 8, guid->prefix.instanceId);
    PRESReaderQueue_storeBigEndian32(out->value + 12, guid->objectId);
}

// The publication handle of a sample from a known writer (valid set): the GUID's octets, length
// 16, valid; else the nil handle.
inline void PRESReaderQueue_setPublicationHandle(DDS_InstanceHandle_t *handle, const MIGGuid *writerGuid,
                                                 bool valid) {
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
