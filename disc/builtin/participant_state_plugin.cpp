// The participant-state type. Its samples are fixed-size records with no pooled members, so
// every slot works on the record alone; the default endpoint data supplies the sample and key
// pools and, for the writer, the serialization buffers.

#include "disc/builtin/participant_state_plugin.h"

#include <cstring>
#include <mutex>

#include "disc/builtin/builtin_topic_slots.h"
#include "platform/osapi/heap.h"
#include "wire/cdr/disc_builtin.h"
#include "wire/cdr/rtps_primitives.h"

namespace {

// The slot and the mutex that makes building it happen once even when two participants
// create their discovery plug-ins at the same time.
std::mutex g_participantStatePluginMutex;
// Null until a get succeeds in building the table, and null again after delete; both functions
// change it only while holding the mutex.
PRESTypePlugin *g_participantStatePlugin = nullptr;

// Rounds offset up to the next multiple of alignment by adding alignment - 1 and clearing the low
// bits. The mask works only when alignment is a power of two. With offset 6 and alignment 4, 9 &
// ~3 gives 8; an offset of 8 stays 8.
uint32_t DISCParticipantState_align(uint32_t offset, uint32_t alignment) {
    return (offset + alignment - 1) & ~(alignment - 1);
}

// Offset after an optional encapsulation header written at offset.
uint32_t DISCParticipantState_afterHeader(int includeEncapsulation, uint32_t offset) {
    // The header itself starts on a 2-byte boundary, so an offset of 5 counts one padding byte
    // before the header size is added.
    return includeEncapsulation ? DISCParticipantState_align(offset, 2) + QAVCdr_ENCAPSULATION_HEADER_SIZE
                                : offset;
}

// Aligns to 4 first, because the GUID can follow data of another length; the GUID is attempted
// only if the alignment succeeded. The size functions below count the same alignment.
int DISCParticipantState_serializeGuid(QAVCdrStream *stream, const MIGGuid *guid) {
    return QAVCdrStream_alignClearing(stream, 4) && MIGGuid_serialize(nullptr, guid, stream, 0, 0, 0, nullptr);
}

// Has to align exactly as the writing side does, or the GUID would be read from the wrong
// position.
int DISCParticipantState_deserializeGuid(QAVCdrStream *stream, MIGGuid *guid) {
    return QAVCdrStream_align(stream, 4) && MIGGuid_deserialize(nullptr, guid, stream, 0, 0, 0, nullptr);
}

// Creates the records of the sample pool; DISCBuiltin_freeStructure is registered next to it in
// onEndpointAttached as the matching release.
void *DISCParticipantStateParameter_create() {
    DISCParticipantStateParameter *sample = nullptr;
    return QAVOsapiHeap_allocateStructure(&sample, DISCParticipantStateParameter);
}

// A flat byte copy is enough while the record owns no buffers. If a pointer member were added,
// both samples would end up sharing what it points to.
int DISCParticipantState_copySample(PRESTypePluginEndpointData, void *destination, const void *source) {
    memcpy(destination, source, sizeof(DISCParticipantStateParameter));
    return 1;
}

// The key is subjectGuid alone, so two records about the same subject belong to one instance even
// when their participantGuid differs. The key buffer must have room for a whole MIGGuid.
int DISCParticipantState_instanceToKey(PRESTypePluginEndpointData, void *key, const void *instance) {
    memcpy(key, &static_cast<const DISCParticipantStateParameter *>(instance)->subjectGuid, sizeof(MIGGuid));
    return 1;
}

// A key carries only the subject, so the other two fields are set to a marker kind and a zero
// GUID. Otherwise a reused sample would keep the values of its previous use.
int DISCParticipantState_keyToInstance(PRESTypePluginEndpointData, void *instance, const void *key) {
    auto *sample = static_cast<DISCParticipantStateParameter *>(instance);
    sample->kind = DISC_PARTICIPANT_STATE_KIND_FROM_KEY;
    sample->participantGuid = MIGGuid{};
    memcpy(&sample->subjectGuid, key, sizeof(MIGGuid));
    return 1;
}

// Writes the header when asked and keeps the caller's alignment origin around body.
template <typename Body>
int DISCParticipantState_withHeaderWritten(QAVCdrStream *stream, int serializeEncapsulation,
                                           uint16_t encapsulationId, Body body) {
    // Starts as the stream's current origin, so when no header is asked for, the assignment after
    // body changes nothing.
    char *origin = stream->alignmentOrigin;
    if (serializeEncapsulation &&
        !QAVCdrStream_serializeEncapsulationHeader(stream, encapsulationId, &origin)) {
        return 0;
    }
    // The result is held back so that the origin is restored whether body succeeds or fails.
    const int ok = body();
    stream->alignmentOrigin = origin;
    return ok;
}

// Reads the header when asked (plain CDR only: it sets the stream's byte order) and keeps the
// caller's alignment origin around body.
template <typename Body>
int DISCParticipantState_withHeaderRead(QAVCdrStream *stream, int deserializeEncapsulation, Body body) {
    // Only the alignment origin is saved here; the byte order taken from a header stays in force
    // on the stream after the return.
    char *origin = stream->alignmentOrigin;
    if (deserializeEncapsulation && !QAVCdrStream_deserializeEncapsulationHeader(stream, &origin)) {
        return 0;
    }
    // Runs after the header because the values can be decoded only once the stream's byte order is
    // known.
    const int ok = body();
    stream->alignmentOrigin = origin;
    return ok;
}

// Builds the table on the heap, or returns null when the allocation fails. It is value-initialized
// before the assignments, so a slot not named below holds its empty value rather than leftover
// heap bytes.
PRESTypePlugin *DISCParticipantState_newTable() {
    PRESTypePlugin *plugin = nullptr;
    if (QAVOsapiHeap_allocateStructure(&plugin, PRESTypePlugin) == nullptr) {
        return nullptr;
    }
    *plugin = PRESTypePlugin{};
    plugin->onParticipantAttached = DDS_BuiltinTopicDataPlugin_onParticipantAttached;
    plugin->onParticipantDetached = PRESTypePluginDefaultParticipantData_delete;
    // The attach function builds default endpoint data, which is why the default delete can serve
    // as the detach slot and the default pool functions can serve samples, keys and buffers.
    plugin->onEndpointAttached = DISCParticipantStateParameterPlugin_onEndpointAttached;
    plugin->onEndpointDetached = PRESTypePluginDefaultEndpointData_delete;
    plugin->copySample = DISCParticipantState_copySample;
    plugin->createSample = PRESTypePluginDefaultEndpointData_createSample;
    plugin->destroySample = PRESTypePluginDefaultEndpointData_destroySample;
    plugin->instanceToKeyHash = DISCParticipantStateParameterPlugin_instanceToKeyHash;
    plugin->serializedSampleToKeyHash = DISCParticipantStateParameterPlugin_serializedSampleToKeyHash;
    plugin->serialize = DISCParticipantStateParameterPlugin_serialize;
    plugin->deserialize = DISCParticipantStateParameterPlugin_deserialize;
    plugin->getSample = PRESTypePluginDefaultEndpointData_getSample;
    plugin->returnSample = PRESTypePluginDefaultEndpointData_returnSample;
    plugin->getSerializedSampleMaxSize = DISCParticipantStateParameterPlugin_getSerializedSampleMaxSize;
    plugin->getKeyKind = DDS_KeyedStringPlugin_get_key_kind;
    // Keys come from the key pool set up in onEndpointAttached; instanceToKey then fills such a
    // key with sizeof(MIGGuid) bytes.
    plugin->getKey = PRESTypePluginDefaultEndpointData_getKey;
    plugin->returnKey = PRESTypePluginDefaultEndpointData_returnKey;
    plugin->getSerializedKeyMaxSize = DISCParticipantStateParameterPlugin_getSerializedKeyMaxSize;
    plugin->instanceToKey = DISCParticipantState_instanceToKey;
    plugin->keyToInstance = DISCParticipantState_keyToInstance;
    plugin->serializeKey = DISCParticipantStateParameterPlugin_serializeKey;
    plugin->deserializeKey = DISCParticipantStateParameterPlugin_deserializeKey;
    plugin->tag = PRES_TYPEPLUGIN_TAG_DEFAULT;
    plugin->version = PRES_TYPEPLUGIN_VERSION;
    plugin->getBuffer = PRESTypePluginDefaultEndpointData_getBuffer;
    plugin->returnBuffer = PRESTypePluginDefaultEndpointData_returnBuffer;
    return plugin;
}

}  // namespace

// Returns the address of the slot, not the table, so the result is never null even when the
// allocation failed: check the pointer it refers to. A failed build leaves the slot null, and the
// next call tries again.
PRESTypePlugin **DISCParticipantStateParameterPlugin_get(void) {
    std::lock_guard<std::mutex> guard(g_participantStatePluginMutex);
    if (g_participantStatePlugin == nullptr) {
        g_participantStatePlugin = DISCParticipantState_newTable();
    }
    return &g_participantStatePlugin;
}

// Nothing counts the users of the table, so the caller must be done with it everywhere before this
// call.
void DISCParticipantStateParameterPlugin_delete(void) {
    std::lock_guard<std::mutex> guard(g_participantStatePluginMutex);
    DISCBuiltin_freeStructure(g_participantStatePlugin);
    // Clearing the slot makes a later get build a new table instead of handing out the freed one.
    g_participantStatePlugin = nullptr;
}

// Builds the per-endpoint state with a sample pool and a key pool, each given its create and
// release function. Returns null on failure, with nothing left for the caller to release.
PRESTypePluginEndpointData DISCParticipantStateParameterPlugin_onEndpointAttached(
    PRESTypePluginParticipantData participantData, const PRESTypePluginEndpointInfo *endpointInfo, int,
    void *) {
    PRESTypePluginEndpointData endpointData = PRESTypePluginDefaultEndpointData_newWithKeyPool(
        participantData, endpointInfo, DISCParticipantStateParameter_create, DISCBuiltin_freeStructure,
        DISCBuiltinTopicDataPlugin_createKey, DISCBuiltin_freeStructure);
    if (endpointData == nullptr) {
        return nullptr;
    }
    // Only a writer needs serialization buffers. Their size comes from getSerializedSampleMaxSize,
    // so that function must cover everything serialize can write.
    if (endpointInfo->endpointKind == PRES_TYPEPLUGIN_ENDPOINT_WRITER &&
        !PRESTypePluginDefaultEndpointData_createWriterPool(
            endpointData, endpointInfo, DISCParticipantStateParameterPlugin_getSerializedSampleMaxSize,
            nullptr, nullptr, nullptr)) {
        // The caller receives only null, so the endpoint data and its pools have to be released
        // here or they would leak.
        PRESTypePluginDefaultEndpointData_delete(endpointData);
        return nullptr;
    }
    return endpointData;
}

// Writes kind, participantGuid and subjectGuid in that order and stops at the first that fails.
// The order is the wire format: deserialize and getSerializedSampleMaxSize must change along with
// it. With serializeSample 0, only the header, if requested, is written and the call succeeds.
int DISCParticipantStateParameterPlugin_serialize(PRESTypePluginEndpointData, const void *sample,
                                                  QAVCdrStream *stream, int serializeEncapsulation,
                                                  uint16_t encapsulationId, int serializeSample, void *) {
    const auto *state = static_cast<const DISCParticipantStateParameter *>(sample);
    return DISCParticipantState_withHeaderWritten(stream, serializeEncapsulation, encapsulationId, [&] {
        return !serializeSample || (QAVCdrStream_serializeLong(stream, state->kind) &&
                                    DISCParticipantState_serializeGuid(stream, &state->participantGuid) &&
                                    DISCParticipantState_serializeGuid(stream, &state->subjectGuid));
    });
}

// Fills the record that *sample already points to; none is allocated here. A failure part way
// leaves the earlier fields overwritten, for instance a new kind beside the old GUIDs.
int DISCParticipantStateParameterPlugin_deserialize(PRESTypePluginEndpointData, void **sample, void **,
                                                    QAVCdrStream *stream, int deserializeEncapsulation,
                                                    int deserializeSample, void *) {
    auto *state = static_cast<DISCParticipantStateParameter *>(*sample);
    return DISCParticipantState_withHeaderRead(stream, deserializeEncapsulation, [&] {
        return !deserializeSample || (QAVCdrStream_deserializeLong(stream, &state->kind) &&
                                      DISCParticipantState_deserializeGuid(stream, &state->participantGuid) &&
                                      DISCParticipantState_deserializeGuid(stream, &state->subjectGuid));
    });
}

// Writes the same field that instanceToKey copies, so the serialized key and the in-memory key
// identify the same instance.
int DISCParticipantStateParameterPlugin_serializeKey(PRESTypePluginEndpointData, const void *sample,
                                                     QAVCdrStream *stream, int serializeEncapsulation,
                                                     uint16_t encapsulationId, int serializeKey, void *) {
    const auto *state = static_cast<const DISCParticipantStateParameter *>(sample);
    return DISCParticipantState_withHeaderWritten(stream, serializeEncapsulation, encapsulationId, [&] {
        return !serializeKey || DISCParticipantState_serializeGuid(stream, &state->subjectGuid);
    });
}

// Sets subjectGuid only. Unlike keyToInstance, it leaves kind and participantGuid as they were in
// the caller's record.
int DISCParticipantStateParameterPlugin_deserializeKey(PRESTypePluginEndpointData, void **sample, void **,
                                                       QAVCdrStream *stream, int deserializeEncapsulation,
                                                       int deserializeKey, void *) {
    auto *state = static_cast<DISCParticipantStateParameter *>(*sample);
    return DISCParticipantState_withHeaderRead(stream, deserializeEncapsulation, [&] {
        return !deserializeKey || DISCParticipantState_deserializeGuid(stream, &state->subjectGuid);
    });
}

// The four GUID words are themselves the hash; no digest is computed, so different subjects give
// different hashes.
int DISCParticipantStateParameterPlugin_instanceToKeyHash(PRESTypePluginEndpointData, MIGKeyHash *keyHash,
                                                          const void *instance) {
    const MIGGuid &subject = static_cast<const DISCParticipantStateParameter *>(instance)->subjectGuid;
    const uint32_t words[4] = {subject.prefix.hostId, subject.prefix.appId, subject.prefix.instanceId,
                               subject.objectId};
    for (int i = 0; i < 4; ++i) {
        // Word i fills octets 4 * i to 4 * i + 3, so instanceId (i = 2) lands in octets 8 to 11
        // and objectId ends at octet 15.
        MIGOctets_storeUInt32(reinterpret_cast<char *>(keyHash->value) + 4 * i, words[i], 1);
    }
    keyHash->length = QAVCdr_KEY_HASH_SIZE;
    return 1;
}

int DISCParticipantStateParameterPlugin_serializedSampleToKeyHash(PRESTypePluginEndpointData endpointData,
                                                                  QAVCdrStream *stream, MIGKeyHash *keyHash,
                                                                  int deserializeEncapsulation, void *qos) {
    // A record on the stack serves as the scratch sample: the key is all it receives.
    DISCParticipantStateParameter scratch{};
    // deserializeKey takes the address of a sample pointer, so the scratch record needs a pointer
    // variable of its own.
    void *sample = &scratch;
    // The hash is computed only after a successful read; on failure keyHash is left untouched.
    return DISCParticipantStateParameterPlugin_deserializeKey(endpointData, &sample, nullptr, stream,
                                                              deserializeEncapsulation, 1, qos) &&
           DISCParticipantStateParameterPlugin_instanceToKeyHash(endpointData, keyHash, &scratch);
}

// Walks the same fields as serialize, adding alignment and size for each. From currentAlignment 2
// without a header, kind is aligned to 4 and ends at 8, and the result is 6 + 2 * MIG_GUID_SIZE,
// which includes the two padding bytes.
uint32_t DISCParticipantStateParameterPlugin_getSerializedSampleMaxSize(PRESTypePluginEndpointData,
                                                                        int includeEncapsulation, uint16_t,
                                                                        uint32_t currentAlignment) {
    uint32_t offset = DISCParticipantState_afterHeader(includeEncapsulation, currentAlignment);
    offset = DISCParticipantState_align(offset, 4) + 4;
    offset = DISCParticipantState_align(offset, 4) + MIG_GUID_SIZE;
    offset = DISCParticipantState_align(offset, 4) + MIG_GUID_SIZE;
    // Subtracting the start turns the end offset into a byte count, leading padding included.
    return offset - currentAlignment;
}

// The key counterpart, covering one GUID: from currentAlignment 2 without a header the result is
// MIG_GUID_SIZE + 2.
uint32_t DISCParticipantStateParameterPlugin_getSerializedKeyMaxSize(PRESTypePluginEndpointData,
                                                                     int includeEncapsulation, uint16_t,
                                                                     uint32_t currentAlignment) {
    const uint32_t offset = DISCParticipantState_afterHeader(includeEncapsulation, currentAlignment);
    return DISCParticipantState_align(offset, 4) + MIG_GUID_SIZE - currentAlignment;
}
