/*
 * Implements the plug-in callbacks for Pair as free functions and gathers them into a function
 * table. Writing and reading each go through one shared routine, where a keyOnly flag stops after
 * the id, so the sample and key forms agree on layout. The callbacks that make, lend or take back
 * samples keep their counts in the PairEndpoint passed as endpoint data; the others ignore that
 * argument. Two helpers build the expected octets by hand and push a pair through a writer history
 * driver.
 */
#include "pres/tests/ps_pair_type.h"

#include "wire/cdr/key_hash.h"
#include "wire/cdr/stream.h"

namespace prestest {

namespace {

int32_t Pair_getKeyKind() {
    return PRES_TYPEPLUGIN_USER_KEY;
}

// With a header the body starts aligned behind its 4 octets, so the size is 12. Without one, up to
// 3 octets of padding come first: alignment 6 gives (4 - 2) % 4 = 2, so 10 in all, and the outer %
// 4 turns the 4 of an aligned start into 0.
uint32_t Pair_getMaxSize(PRESTypePluginEndpointData, int includeEncapsulation, uint16_t, uint32_t alignment) {
    return (includeEncapsulation ? 4 : (4 - alignment % 4) % 4) + 8;
}

uint32_t Pair_getSize(PRESTypePluginEndpointData, int includeEncapsulation, uint16_t, uint32_t,
                      const void *) {
    return (includeEncapsulation ? 4 : 0) + 8;
}

uint32_t Pair_getKeyMaxSize(PRESTypePluginEndpointData, int includeEncapsulation, uint16_t, uint32_t) {
    return (includeEncapsulation ? 4 : 0) + 4;
}

int Pair_write(const void *sample, QAVCdrStream *stream, int serializeEncapsulation, uint16_t encapsulationId,
               int serializeSample, bool keyOnly) {
    char *origin = nullptr;
    if (serializeEncapsulation &&
        !QAVCdrStream_serializeEncapsulationHeader(stream, encapsulationId, &origin)) {
        return 0;
    }
    int ok = 1;
    // When this is zero the sample is never dereferenced and at most the header is written.
    if (serializeSample) {
        const Pair *pair = static_cast<const Pair *>(sample);
        ok = QAVCdrStream_serializeLong(stream, pair->id) &&
             (keyOnly || QAVCdrStream_serializeLong(stream, pair->value));
    }
    // Runs even when a long failed to serialize, so the stream gets back the origin that the
    // header call handed out; only a failed header returns before this.
    if (serializeEncapsulation) {
        stream->alignmentOrigin = origin;
    }
    return ok;
}

int Pair_serialize(PRESTypePluginEndpointData, const void *sample, QAVCdrStream *stream,
                   int serializeEncapsulation, uint16_t encapsulationId, int serializeSample, void *) {
    return Pair_write(sample, stream, serializeEncapsulation, encapsulationId, serializeSample, false);
}

int Pair_serializeKey(PRESTypePluginEndpointData, const void *sample, QAVCdrStream *stream,
                      int serializeEncapsulation, uint16_t encapsulationId, int serializeKey, void *) {
    return Pair_write(sample, stream, serializeEncapsulation, encapsulationId, serializeKey, true);
}

// Only the low octet of the id enters the hash: 5 and 261 both give 5 in octet 3, so ids meant to
// be distinct instances must differ in that octet.
int Pair_instanceToKeyHash(PRESTypePluginEndpointData, MIGKeyHash *keyHash, const void *instance) {
    *keyHash = MIGKeyHash{};
    keyHash->value[3] = static_cast<unsigned char>(static_cast<const Pair *>(instance)->id);
    keyHash->length = 16;
    return 1;
}

// The key kind callback takes no arguments, so each kind needs its own function.
int32_t Pair_getGuidKeyKind() {
    return PRES_TYPEPLUGIN_GUID_KEY;
}

// Unchecked cast: the create, destroy, get and return callbacks need endpoint data that really is
// a PairEndpoint.
PairEndpoint *Pair_endpoint(PRESTypePluginEndpointData endpointData) {
    return static_cast<PairEndpoint *>(endpointData);
}

void *Pair_createSample(PRESTypePluginEndpointData endpointData) {
    ++Pair_endpoint(endpointData)->created;
    return new Pair{};
}

void Pair_destroySample(PRESTypePluginEndpointData endpointData, void *sample) {
    ++Pair_endpoint(endpointData)->destroyed;
    delete static_cast<Pair *>(sample);
}

// Lent samples come from the heap; the handle is the sample itself, so a queue that hands back
// a handle of another sample is caught by the check in returnSample.
void *Pair_getSample(PRESTypePluginEndpointData endpointData, void **handle) {
    PairEndpoint *endpoint = Pair_endpoint(endpointData);
    // With a limit of 2 the third outstanding loan fails, and a return makes room again. A limit
    // of 0 refuses every loan. On refusal the handle is left unwritten.
    if (endpoint->lendLimit >= 0 && endpoint->lent >= endpoint->lendLimit) {
        ++endpoint->lendFailures;
        return nullptr;
    }
    ++endpoint->lent;
    Pair *pair = new Pair{};
    *handle = pair;
    return pair;
}

void Pair_returnSample(PRESTypePluginEndpointData endpointData, void *sample, void *handle) {
    PairEndpoint *endpoint = Pair_endpoint(endpointData);
    // A refused return frees nothing and leaves lent as it was, so the loan still counts as
    // outstanding.
    if (sample == nullptr || sample != handle) {
        ++endpoint->lendFailures;  // shows as a mismatch in the counts
        return;
    }
    --endpoint->lent;
    delete static_cast<Pair *>(sample);
}

int Pair_copySample(PRESTypePluginEndpointData, void *destination, const void *source) {
    *static_cast<Pair *>(destination) = *static_cast<const Pair *>(source);
    return 1;
}

// Mirrors Pair_write. A key-only read leaves value untouched, and a read that fails midway may
// already have changed id.
int Pair_read(Pair *pair, QAVCdrStream *stream, int deserializeEncapsulation, int deserializeSample,
              bool keyOnly) {
    char *origin = nullptr;
    if (deserializeEncapsulation && !QAVCdrStream_deserializeEncapsulationHeader(stream, &origin)) {
        return 0;
    }
    int ok = 1;
    if (deserializeSample) {
        ok = QAVCdrStream_deserializeLong(stream, &pair->id) &&
             (keyOnly || QAVCdrStream_deserializeLong(stream, &pair->value));
    }
    if (deserializeEncapsulation) {
        stream->alignmentOrigin = origin;
    }
    return ok;
}

// Fills the Pair that *sample already points to; nothing is allocated here, so the caller must
// supply one.
int Pair_deserialize(PRESTypePluginEndpointData, void **sample, void **, QAVCdrStream *stream,
                     int deserializeEncapsulation, int deserializeSample, void *) {
    return Pair_read(static_cast<Pair *>(*sample), stream, deserializeEncapsulation, deserializeSample,
                     false);
}

int Pair_deserializeKey(PRESTypePluginEndpointData, void **sample, void **, QAVCdrStream *stream,
                        int deserializeEncapsulation, int deserializeKey, void *) {
    return Pair_read(static_cast<Pair *>(*sample), stream, deserializeEncapsulation, deserializeKey, true);
}

// The id comes first in both forms, so reading just the key works on a whole serialized sample as
// well as on a serialized key. The hash then comes from the same function as for instances in
// memory, which keeps the two equal.
int Pair_serializedSampleToKeyHash(PRESTypePluginEndpointData endpointData, QAVCdrStream *stream,
                                   MIGKeyHash *keyHash, int deserializeEncapsulation, void *) {
    Pair pair{};
    if (!Pair_read(&pair, stream, deserializeEncapsulation, 1, true)) {
        return 0;
    }
    return Pair_instanceToKeyHash(endpointData, keyHash, &pair);
}

}  // namespace

PRESTypePlugin Pair_plugin() {
    // Value-initialized, so callbacks not assigned below stay null.
    PRESTypePlugin plugin{};
    plugin.instanceToKeyHash = Pair_instanceToKeyHash;
    plugin.serialize = Pair_serialize;
    plugin.getSerializedSampleMaxSize = Pair_getMaxSize;
    // The body has a fixed length, so one function serves as both minimum and maximum.
    plugin.getSerializedSampleMinSize = Pair_getMaxSize;
    plugin.getSerializedSampleSize = Pair_getSize;
    plugin.getKeyKind = Pair_getKeyKind;
    plugin.getSerializedKeyMaxSize = Pair_getKeyMaxSize;
    plugin.serializeKey = Pair_serializeKey;
    plugin.tag = PRES_TYPEPLUGIN_TAG_DEFAULT;
    plugin.version = PRES_TYPEPLUGIN_VERSION;
    plugin.typeName = "Pair";
    return plugin;
}

PRESTypePlugin Pair_queuePlugin(int32_t keyKind) {
    PRESTypePlugin plugin = Pair_plugin();
    // Any other kind keeps the user key set by Pair_plugin.
    if (keyKind == PRES_TYPEPLUGIN_GUID_KEY) {
        plugin.getKeyKind = Pair_getGuidKeyKind;
    }
    plugin.copySample = Pair_copySample;
    plugin.createSample = Pair_createSample;
    plugin.destroySample = Pair_destroySample;
    plugin.serializedSampleToKeyHash = Pair_serializedSampleToKeyHash;
    plugin.deserialize = Pair_deserialize;
    plugin.getSample = Pair_getSample;
    plugin.returnSample = Pair_returnSample;
    plugin.deserializeKey = Pair_deserializeKey;
    return plugin;
}

std::string Pair_serialized(int32_t id, int32_t value) {
    // The explicit length is needed because the literal starts with a zero octet, at which a plain
    // C string would end.
    std::string octets("\x00\x01\x00\x00", 4);  // CDR little-endian
    for (int32_t word : {id, value}) {
        for (int shift = 0; shift < 32; shift += 8) {
            // Shifting as unsigned keeps negative values well defined. Low octet first: 258 gives
            // 02 01 00 00, and -1 gives four ff octets.
            octets.push_back(static_cast<char>((static_cast<uint32_t>(word) >> shift) & 0xff));
        }
    }
    return octets;
}

int Pair_addWrite(PRESWriterHistoryDriver *driver, const Pair *pair, QAVClockTime time,
                  const WriterHistoryBuffer *cookie, int32_t *failReason, REDAWorker *worker) {
    PRESInstanceHandle handle = PRES_INSTANCE_HANDLE_NIL;
    const uint32_t masks[2] = {0, 0};
    WriterHistorySample *samples[4] = {};
    int32_t count = 0;
    int32_t sessions[4] = {};
    int32_t reason = 0;
    const int result = PRESWriterHistoryDriver_addWrite(driver, &reason, nullptr, nullptr, samples, &count,
                                                        sessions, 1, nullptr, nullptr, pair, &handle, &time,
                                                        &time, masks, cookie, 0, worker);
    // Loans are finished only after a successful add; on failure count is not consulted.
    for (int32_t i = 0; result && i < count; ++i) {
        PRESWriterHistoryDriver_finish(driver, samples[i], &time, worker);
    }
    // Stored on success and failure alike; it is 0 unless the driver set it.
    if (failReason != nullptr) {
        *failReason = reason;
    }
    return result;
}

}  // namespace prestest
