/*
 * Supplies the type plug-in operations that the built-in topic types share and assembles their
 * tables. DDSBuiltinTopicPlugin_newTable joins the shared slots with a type's own. When an
 * endpoint is attached, DDSBuiltinTopicPlugin_attach builds its default data and pools, and
 * DDSBuiltinTopicPlugin_detach takes them down, also after an attach that failed halfway. Slots
 * that need the default data reach it through the first member of the type's record. Only keys are
 * serialized, and the key functions put the stream's alignment origin back on every return.
 */
#include "dds_c/types/builtin_topic_key_plugin.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "dds_c/types/dds_log.h"
#include "disc/builtin/builtin_topic_slots.h"
#include "platform/osapi/heap.h"
#include "pres/reader/reader_state.h"
#include "wire/cdr/disc_builtin.h"

namespace {

// Four 32-bit words: the length of the key hash and of the serialized key without header or
// padding.
constexpr uint32_t DDS_BUILTIN_TOPIC_KEY_SIZE = 16;

// Adds alignment - 1 and clears the low bits, which works only when alignment is a power of two.
// Value 5 with alignment 4 gives (5 + 3) & ~3 = 8, and 8 stays 8.
uint32_t DDSBuiltinTopicPlugin_alignUp(uint32_t value, uint32_t alignment) {
    return (value + alignment - 1) & ~(alignment - 1);
}

// Two octets, most significant first, whatever the stream's byte order.
bool DDSBuiltinTopicPlugin_putHeaderField(QAVCdrStream *stream, uint16_t value) {
    return QAVCdrStream_serializeOctet(stream, static_cast<uint8_t>(value >> 8)) &&
           QAVCdrStream_serializeOctet(stream, static_cast<uint8_t>(value & 0xff));
}

// Nothing is created or returned for a writer's sample size: built-in samples are never
// serialized.
uint32_t DDSBuiltinTopicPlugin_zeroMaxSize(PRESTypePluginEndpointData, int, uint16_t, uint32_t) {
    return 0;
}

uint32_t DDSBuiltinTopicPlugin_zeroSize(PRESTypePluginEndpointData, int, uint16_t, uint32_t, const void *) {
    return 0;
}

// Returns 0, as the key functions below do on failure, and leaves the key hash unwritten. A hash
// is obtained from an instance instead, through DDS_BuiltinTopicDataPlugin_instanceToKeyHash.
int DDSBuiltinTopicPlugin_noKeyHash(PRESTypePluginEndpointData, QAVCdrStream *, MIGKeyHash *, int, void *) {
    return 0;
}

int DDSBuiltinTopicPlugin_noSerialize(PRESTypePluginEndpointData, const void *, QAVCdrStream *, int, uint16_t,
                                      int, void *) {
    return 0;
}

int DDSBuiltinTopicPlugin_noDeserialize(PRESTypePluginEndpointData, void **, void **, QAVCdrStream *, int,
                                        int, void *) {
    return 0;
}

// Takes over the keyed string plug-in's answer, so the built-in types report the same key kind as
// that type.
int32_t DDSBuiltinTopicPlugin_getKeyKind(void) {
    return DDS_KeyedStringPlugin_get_key_kind();
}

// Creates the pools in the order of the specs and stops at the first that cannot be made. Earlier
// pools stay in their slots, so the caller has to run the detach function with the same specs to
// release them.
bool DDSBuiltinTopicPlugin_createPools(const PRESTypePluginEndpointInfo *endpointInfo,
                                       const DDSBuiltinTopicPoolSpec *specs, int32_t specCount,
                                       const char *methodName) {
    REDAFastBufferPoolProperty property = REDAFastBufferPoolProperty_DEFAULT;
    // A pool needs at least one buffer in its first block; the reader's own initial count may
    // be 0 while its maximum is not.
    property.growth.initial = endpointInfo->initialSamples > 0 ? endpointInfo->initialSamples : 1;
    property.growth.maximal = endpointInfo->maxSamples;
    property.growth.increment = -1;
    for (int32_t i = 0; i < specCount; ++i) {
        const DDSBuiltinTopicPoolSpec &spec = specs[i];
        // A skipped spec's slot is not written. It must already be NULL, or the detach function
        // would delete whatever it points at.
        if (spec.bufferSize < 1) {
            continue;
        }
        // One property record serves all the specs, so this field is set anew in each round while
        // the growth limits stay the same.
        property.zeroBufferContent = spec.zeroBufferContent;
        // The pool takes a 32-bit size. A larger one, such as 2147483648, is not narrowed: the
        // creation is skipped and the slot, which must be NULL beforehand, leads into the failure
        // branch below.
        if (spec.bufferSize <= INT32_MAX) {
            *spec.pool = REDAFastBufferPool_newWithNotification(static_cast<int32_t>(spec.bufferSize),
                                                                spec.alignment, spec.initialize, nullptr,
                                                                spec.finalize, nullptr, &property);
        }
        if (*spec.pool == nullptr) {
            DDSLog_logIf(DDS_SUBMODULE_MASK_BUILTIN_TOPIC, QAVLog_LEVEL_ERROR, methodName,
                         &DDS_LOG_CREATE_FAILURE_s, spec.label);
            return false;
        }
    }
    return true;
}

}  // namespace

// The cast relies on the common part being the first member of the type's record. NULL is passed
// through, so the result can be NULL too.
PRESTypePluginEndpointData DDSBuiltinTopicPlugin_defaultOf(PRESTypePluginEndpointData endpointData) {
    return endpointData == nullptr
               ? nullptr
               : static_cast<DDSBuiltinTopicPluginEndpointData *>(endpointData)->defaultEndpointData;
}

// Each failure returns at once and leaves what was already built in place. The pool slots must be
// NULL before the call, because a failure can come before some of them are written and the detach
// function tests every one.
bool DDSBuiltinTopicPlugin_attach(DDSBuiltinTopicPluginEndpointData *endpointData,
                                  PRESTypePluginParticipantData participantData,
                                  const PRESTypePluginEndpointInfo *endpointInfo,
                                  PRESTypePluginDefaultCreateFunction createSample,
                                  PRESTypePluginDefaultDestroyFunction destroySample,
                                  const DDSBuiltinTopicPoolSpec *specs, int32_t specCount,
                                  const char *methodName) {
    // The last two arguments belong together: keys made by DISCBuiltinTopicDataPlugin_createKey
    // are released by DISCBuiltin_freeStructure, so changing one means checking the other.
    endpointData->defaultEndpointData = PRESTypePluginDefaultEndpointData_newWithKeyPool(
        participantData, endpointInfo, createSample, destroySample, DISCBuiltinTopicDataPlugin_createKey,
        DISCBuiltin_freeStructure);
    if (endpointData->defaultEndpointData == nullptr) {
        DDSLog_logIf(DDS_SUBMODULE_MASK_BUILTIN_TOPIC, QAVLog_LEVEL_ERROR, methodName,
                     &DDS_LOG_CREATE_FAILURE_s, "default endpoint data");
        return false;
    }
    // Only exactly 0 skips the pools. A maximum of -1, for example, still creates them and is
    // handed on unchanged as their growth limit.
    if (endpointInfo->maxSamples != 0 &&
        !DDSBuiltinTopicPlugin_createPools(endpointInfo, specs, specCount, methodName)) {
        return false;
    }
    // The size callback is the same zero function that the table carries, so the writer pool and
    // the table's size slots agree.
    if (endpointInfo->endpointKind == PRES_TYPEPLUGIN_ENDPOINT_WRITER &&
        !PRESTypePluginDefaultEndpointData_createWriterPool(endpointData->defaultEndpointData, endpointInfo,
                                                            DDSBuiltinTopicPlugin_zeroMaxSize, nullptr,
                                                            nullptr, nullptr)) {
        DDSLog_logIf(DDS_SUBMODULE_MASK_BUILTIN_TOPIC, QAVLog_LEVEL_ERROR, methodName,
                     &DDS_LOG_CREATE_FAILURE_s, "writer pool");
        return false;
    }
    return true;
}

// Accepts a half-built record, since pool slots that are still NULL are skipped. The specs must
// point at the same slots as at attach time, or a pool is left behind. Clearing each slot keeps
// the record from holding a pointer to a deleted pool.
void DDSBuiltinTopicPlugin_detach(DDSBuiltinTopicPluginEndpointData *endpointData,
                                  const DDSBuiltinTopicPoolSpec *specs, int32_t specCount) {
    PRESTypePluginDefaultEndpointData_delete(endpointData->defaultEndpointData);
    endpointData->defaultEndpointData = nullptr;
    for (int32_t i = 0; i < specCount; ++i) {
        if (*specs[i].pool != nullptr) {
            REDAFastBufferPool_delete(*specs[i].pool);
            *specs[i].pool = nullptr;
        }
    }
}

// The handle belongs to the returned sample and has to be handed back with it to
// DDSBuiltinTopicPlugin_returnSample. A failure is already logged here under the calling type's
// method name, so that caller only has to deal with the NULL.
void *DDSBuiltinTopicPlugin_getSample(PRESTypePluginEndpointData endpointData, void **handle,
                                      const char *methodName) {
    void *sample =
        PRESTypePluginDefaultEndpointData_getSample(DDSBuiltinTopicPlugin_defaultOf(endpointData), handle);
    if (sample == nullptr) {
        DDSLog_logIf(DDS_SUBMODULE_MASK_BUILTIN_TOPIC, QAVLog_LEVEL_ERROR, methodName,
                     &DDS_LOG_CREATE_FAILURE_s, "sample");
    }
    return sample;
}

void DDSBuiltinTopicPlugin_returnSample(PRESTypePluginEndpointData endpointData, void *sample, void *handle) {
    PRESTypePluginDefaultEndpointData_returnSample(DDSBuiltinTopicPlugin_defaultOf(endpointData), sample,
                                                   handle);
}

// ---- the shared slots ----

void *DDS_BuiltinTopicDataPlugin_createSample(PRESTypePluginEndpointData endpointData) {
    return DISCBuiltinTopicDataPlugin_createSample(DDSBuiltinTopicPlugin_defaultOf(endpointData));
}

// Releases the sample through the finalize function, which receives the default endpoint data and
// not the type's whole record.
void DDS_BuiltinTopicDataPlugin_destroySample(PRESTypePluginEndpointData endpointData, void *sample) {
    DDS_BuiltinTopicDataPlugin_finalizeSample(DDSBuiltinTopicPlugin_defaultOf(endpointData), sample);
}

int DDS_BuiltinTopicDataPlugin_instanceToKeyHash(PRESTypePluginEndpointData, MIGKeyHash *keyHash,
                                                 const void *instance) {
    // Going through octets keeps the hash the same on little-endian and big-endian hosts, which a
    // memcpy of the words would not: the word 0x01020304 always yields 01 02 03 04.
    DDS_GUID_t octets = {};
    DDS_GUID_to_octetsI(&octets, static_cast<const DDS_BuiltinTopicKey_t *>(instance)->value);
    memcpy(keyHash->value, octets.value, DDS_BUILTIN_TOPIC_KEY_SIZE);
    keyHash->length = DDS_BUILTIN_TOPIC_KEY_SIZE;
    return 1;
}

void *DDS_BuiltinTopicDataPlugin_getKey(PRESTypePluginEndpointData endpointData, void **handle) {
    return PRESTypePluginDefaultEndpointData_getKey(DDSBuiltinTopicPlugin_defaultOf(endpointData), handle);
}

void DDS_BuiltinTopicDataPlugin_returnKey(PRESTypePluginEndpointData endpointData, void *key, void *handle) {
    PRESTypePluginDefaultEndpointData_returnKey(DDSBuiltinTopicPlugin_defaultOf(endpointData), key, handle);
}

uint32_t DDS_BuiltinTopicDataPlugin_getSerializedKeyMaxSize(PRESTypePluginEndpointData,
                                                            int includeEncapsulation, uint16_t,
                                                            uint32_t currentAlignment) {
    if (!includeEncapsulation) {
        // The result is the number of octets added, not the end position. From offset 5 it is 8 +
        // 16 - 5 = 19, of which 3 are padding.
        return DDSBuiltinTopicPlugin_alignUp(currentAlignment, 4) + DDS_BUILTIN_TOPIC_KEY_SIZE -
               currentAlignment;
    }
    // The key starts at a fresh alignment origin right after the header.
    uint32_t end = DDSBuiltinTopicPlugin_alignUp(currentAlignment, 2) + 2;
    // Two 2-octet fields make up the header. From offset 5 the first ends at 8 and the second at
    // 10, so the result is 10 - 5 + 16 = 21, with no padding to 4 before the key.
    end = DDSBuiltinTopicPlugin_alignUp(end, 2) + 2;
    return end - currentAlignment + DDS_BUILTIN_TOPIC_KEY_SIZE;
}

// The two flags are independent: either part can be written alone, and with both at 0 nothing is
// written and the result is 1. The encapsulation id parameter is ignored, as the header takes its
// id from the stream.
int DDS_BuiltinTopicDataPlugin_serializeKey(PRESTypePluginEndpointData, const void *key, QAVCdrStream *stream,
                                            int serializeEncapsulation, uint16_t, int serializeKey, void *) {
    char *const origin = stream->alignmentOrigin;
    if (serializeEncapsulation) {
        if (!QAVCdrStream_alignClearing(stream, 2) ||
            !DDSBuiltinTopicPlugin_putHeaderField(stream, stream->encapsulationId) ||
            !DDSBuiltinTopicPlugin_putHeaderField(stream, stream->encapsulationOptions)) {
            // Only the alignment origin is put back. Nothing here rewinds the stream, so part of
            // the header may already have been written.
            stream->alignmentOrigin = origin;
            return 0;
        }
        // The words align relative to this point. After a header that ends at offset 10 the first
        // word starts right there, as DDS_BuiltinTopicDataPlugin_getSerializedKeyMaxSize assumes.
        stream->alignmentOrigin = stream->currentPosition;
    }
    int ok = 1;
    if (serializeKey) {
        const DDS_BuiltinTopicKey_t *words = static_cast<const DDS_BuiltinTopicKey_t *>(key);
        // The first word that does not fit ends the loop, and its 0 becomes the result.
        for (int i = 0; ok && i < DDS_BUILTIN_TOPIC_KEY_WORD_COUNT; ++i) {
            ok = QAVCdrStream_serializeUnsignedLong(stream, words->value[i]);
        }
    }
    // Data written after the key must align to the caller's origin again, not to the end of the
    // header.
    stream->alignmentOrigin = origin;
    return ok;
}

int DDS_BuiltinTopicDataPlugin_serializedSampleToKey(PRESTypePluginEndpointData, void *key,
                                                     QAVCdrStream *stream, int deserializeEncapsulation,
                                                     int deserializeKey, void *) {
    // Saved before the header is read and put back on both ways out, so the caller's alignment
    // does not depend on what the header reader does to it.
    char *const origin = stream->alignmentOrigin;
    if (deserializeEncapsulation && !QAVCdrStream_deserializeEncapsulationHeader(stream, nullptr)) {
        stream->alignmentOrigin = origin;
        return 0;
    }
    int ok = 1;
    if (deserializeKey) {
        // The words are gathered in a local key and copied out only when all have been read. A
        // stream that ends after two words therefore cannot leave the caller with a key that is
        // half new and half old.
        DDS_BuiltinTopicKey_t read = DDS_BuiltinTopicKey_t_INITIALIZER;
        for (int i = 0; ok && i < DDS_BUILTIN_TOPIC_KEY_WORD_COUNT; ++i) {
            ok = QAVCdrStream_deserializeUnsignedLong(stream, &read.value[i]);
        }
        if (ok) {
            DDS_BuiltinTopicKey_copy(static_cast<DDS_BuiltinTopicKey_t *>(key), &read);
        }
    }
    stream->alignmentOrigin = origin;
    return ok;
}

// Reads into the key that *key already points at. The caller has to supply that storage, since
// nothing is allocated here and the auxiliary result is left unwritten.
int DDS_BuiltinTopicDataPlugin_deserializeKey(PRESTypePluginEndpointData endpointData, void **key, void **,
                                              QAVCdrStream *stream, int deserializeEncapsulation,
                                              int deserializeKey, void *endpointPluginQos) {
    return DDS_BuiltinTopicDataPlugin_serializedSampleToKey(
        endpointData, *key, stream, deserializeEncapsulation, deserializeKey, endpointPluginQos);
}

int DDS_BuiltinTopicDataPlugin_getBuffer(PRESTypePluginEndpointData endpointData,
                                         PRESTypePluginSerializationBuffer *buffer, uint16_t encapsulationId,
                                         const void *sample) {
    return PRESTypePluginDefaultEndpointData_getBuffer(DDSBuiltinTopicPlugin_defaultOf(endpointData), buffer,
                                                       encapsulationId, sample);
}

void DDS_BuiltinTopicDataPlugin_returnBuffer(PRESTypePluginEndpointData endpointData,
                                             PRESTypePluginSerializationBuffer *buffer,
                                             uint16_t encapsulationId) {
    PRESTypePluginDefaultEndpointData_returnBuffer(DDSBuiltinTopicPlugin_defaultOf(endpointData), buffer,
                                                   encapsulationId);
}

// ---- tables ----

PRESTypePlugin *DDSBuiltinTopicPlugin_newTable(const DDSBuiltinTopicPluginTypeSlots *slots) {
    // The slots record is only read during this call, but its typeName pointer is stored as it is,
    // so that string must outlive the table.
    PRESTypePlugin *plugin = nullptr;
    if (QAVOsapiHeap_allocateStructure(&plugin, PRESTypePlugin) == nullptr) {
        return nullptr;
    }
    // Heap memory has no defined content, so it is cleared first; a slot that is not assigned
    // below then reads as NULL.
    memset(plugin, 0, sizeof(*plugin));
    plugin->onParticipantAttached = DDS_BuiltinTopicDataPlugin_onParticipantAttached;
    plugin->onParticipantDetached = PRESTypePluginDefaultParticipantData_delete;
    plugin->onEndpointAttached = slots->onEndpointAttached;
    plugin->onEndpointDetached = slots->onEndpointDetached;
    plugin->copySample = slots->copySample;
    plugin->createSample = DDS_BuiltinTopicDataPlugin_createSample;
    plugin->destroySample = DDS_BuiltinTopicDataPlugin_destroySample;
    plugin->instanceToKeyHash = DDS_BuiltinTopicDataPlugin_instanceToKeyHash;
    // These three slots hold functions that return 0 instead of being NULL, so calling them yields
    // a plain 0 and not a jump through a null pointer.
    plugin->serializedSampleToKeyHash = DDSBuiltinTopicPlugin_noKeyHash;
    plugin->serialize = DDSBuiltinTopicPlugin_noSerialize;
    plugin->deserialize = DDSBuiltinTopicPlugin_noDeserialize;
    plugin->getSample = slots->getSample;
    plugin->returnSample = slots->returnSample;
    // One function serves both the maximum and the minimum. The size slot further down needs its
    // own because its signature also takes a sample.
    plugin->getSerializedSampleMaxSize = DDSBuiltinTopicPlugin_zeroMaxSize;
    plugin->getSerializedSampleMinSize = DDSBuiltinTopicPlugin_zeroMaxSize;
    plugin->getSerializedSampleSize = DDSBuiltinTopicPlugin_zeroSize;
    plugin->getKeyKind = DDSBuiltinTopicPlugin_getKeyKind;
    plugin->getKey = DDS_BuiltinTopicDataPlugin_getKey;
    plugin->returnKey = DDS_BuiltinTopicDataPlugin_returnKey;
    plugin->getSerializedKeyMaxSize = DDS_BuiltinTopicDataPlugin_getSerializedKeyMaxSize;
    // One copy serves both directions because instance and key are both addressed as a
    // DDS_BuiltinTopicKey_t. This holds only while the key lies at the very start of each sample
    // type, which the key hash function relies on as well.
    plugin->instanceToKey = DDS_BuiltinTopicKey_copyI;
    plugin->keyToInstance = DDS_BuiltinTopicKey_copyI;
    plugin->serializeKey = DDS_BuiltinTopicDataPlugin_serializeKey;
    plugin->deserializeKey = DDS_BuiltinTopicDataPlugin_deserializeKey;
    plugin->serializedSampleToKey = DDS_BuiltinTopicDataPlugin_serializedSampleToKey;
    plugin->reserved = nullptr;
    plugin->typeCode = nullptr;
    plugin->typeSupport = nullptr;
    plugin->tag = PRES_TYPEPLUGIN_TAG_DEFAULT;
    plugin->version = PRES_TYPEPLUGIN_VERSION;
    plugin->getBuffer = DDS_BuiltinTopicDataPlugin_getBuffer;
    plugin->returnBuffer = DDS_BuiltinTopicDataPlugin_returnBuffer;
    plugin->typeName = slots->typeName;
    return plugin;
}
