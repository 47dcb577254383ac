/*
 * Turns Blob samples into CDR and back, derives their key hash and supplies the memory that
 * received ones live in, all behind the callback table filled by Blob_plugin. Full samples and
 * bare keys share Blob_write and Blob_read, so a change of layout belongs in both, and in
 * Blob_serializedSize, from which the sample size callbacks take their numbers. A received sample
 * is a BlobSample whose octets pointer must lead into its own storage, so reading and copying both
 * set it anew. Blob_take works at the other end, checking what a reader received.
 */
#include "bench/support/bench_blob.h"

#include <cstring>
#include <mutex>
#include <vector>

#include "wire/cdr/key_hash.h"
#include "wire/cdr/stream.h"

namespace benchsupport {

namespace {

int32_t Blob_getKeyKind() {
    return PRES_TYPEPLUGIN_USER_KEY;
}

// The bound for the longest payload: 4 + 8 + 8192 = 8204 octets with the encapsulation header,
// 8200 without.
uint32_t Blob_getMaxSize(PRESTypePluginEndpointData, int includeEncapsulation, uint16_t, uint32_t) {
    return Blob_serializedSize(BLOB_PAYLOAD_MAX, includeEncapsulation);
}

// An empty blob: its id and the length of its octets.
uint32_t Blob_getMinSize(PRESTypePluginEndpointData, int includeEncapsulation, uint16_t, uint32_t) {
    return Blob_serializedSize(0, includeEncapsulation);
}

uint32_t Blob_getSize(PRESTypePluginEndpointData, int includeEncapsulation, uint16_t, uint32_t,
                      const void *sample) {
    return Blob_serializedSize((uint32_t) static_cast<const Blob *>(sample)->length, includeEncapsulation);
}

// A serialized key is the 4-octet id with no octet count after it: 8 octets with the header, 4
// without.
uint32_t Blob_getKeyMaxSize(PRESTypePluginEndpointData, int includeEncapsulation, uint16_t, uint32_t) {
    return (includeEncapsulation ? 4 : 0) + 4;
}

// Writes the optional header, then the id, then the octets unless keyOnly is set. The && chain
// stops at the first failure, and the result is 0 if any requested part did not go in.
int Blob_write(const void *sample, QAVCdrStream *stream, int serializeEncapsulation, uint16_t encapsulationId,
               int serializeSample, bool keyOnly) {
    char *origin = nullptr;
    if (serializeEncapsulation &&
        !QAVCdrStream_serializeEncapsulationHeader(stream, encapsulationId, &origin)) {
        return 0;
    }
    int ok = 1;
    if (serializeSample) {
        const Blob *blob = static_cast<const Blob *>(sample);
        ok = QAVCdrStream_serializeLong(stream, blob->id) &&
             (keyOnly || QAVCdrStream_serializePrimitiveSequence(stream, blob->octets, (uint32_t)blob->length,
                                                                 BLOB_PAYLOAD_MAX, QAVCdr_OCTET_KIND));
    }
    // Restored even when the body failed, but only if a header was requested: otherwise origin is
    // still null and would overwrite the alignment origin the caller set.
    if (serializeEncapsulation) {
        stream->alignmentOrigin = origin;
    }
    return ok;
}

int Blob_serialize(PRESTypePluginEndpointData, const void *sample, QAVCdrStream *stream,
                   int serializeEncapsulation, uint16_t encapsulationId, int serializeSample, void *) {
    return Blob_write(sample, stream, serializeEncapsulation, encapsulationId, serializeSample, false);
}

int Blob_serializeKey(PRESTypePluginEndpointData, const void *sample, QAVCdrStream *stream,
                      int serializeEncapsulation, uint16_t encapsulationId, int serializeKey, void *) {
    return Blob_write(sample, stream, serializeEncapsulation, encapsulationId, serializeKey, true);
}

int Blob_instanceToKeyHash(PRESTypePluginEndpointData, MIGKeyHash *keyHash, const void *instance) {
    *keyHash = MIGKeyHash{};
    // Only the low octet of the id survives the cast, so id 258 hashes like id 2. The other octets
    // stay zero from the reset above.
    keyHash->value[3] = static_cast<unsigned char>(static_cast<const Blob *>(instance)->id);
    keyHash->length = 16;
    return 1;
}

// Mirror of Blob_write: the fields must be read in the order they were written. With
// deserializeSample zero the sample is left untouched.
int Blob_read(BlobSample *sample, QAVCdrStream *stream, int deserializeEncapsulation, int deserializeSample,
              bool keyOnly) {
    char *origin = nullptr;
    if (deserializeEncapsulation && !QAVCdrStream_deserializeEncapsulationHeader(stream, &origin)) {
        return 0;
    }
    int ok = 1;
    if (deserializeSample) {
        uint32_t length = 0;
        ok = QAVCdrStream_deserializeLong(stream, &sample->blob.id) &&
             (keyOnly || QAVCdrStream_deserializePrimitiveSequence(stream, sample->storage, &length,
                                                                   BLOB_PAYLOAD_MAX, QAVCdr_OCTET_KIND));
        // A key-only or failed read leaves length 0, so a reused sample never shows the octet
        // count of its previous content.
        sample->blob.length = ok && !keyOnly ? (int32_t)length : 0;
        sample->blob.octets = sample->storage;
    }
    if (deserializeEncapsulation) {
        stream->alignmentOrigin = origin;
    }
    return ok;
}

int Blob_deserialize(PRESTypePluginEndpointData, void **sample, void **, QAVCdrStream *stream,
                     int deserializeEncapsulation, int deserializeSample, void *) {
    return Blob_read(static_cast<BlobSample *>(*sample), stream, deserializeEncapsulation, deserializeSample,
                     false);
}

int Blob_deserializeKey(PRESTypePluginEndpointData, void **sample, void **, QAVCdrStream *stream,
                        int deserializeEncapsulation, int deserializeKey, void *) {
    return Blob_read(static_cast<BlobSample *>(*sample), stream, deserializeEncapsulation, deserializeKey,
                     true);
}

// Reads just the id, which comes first in a full sample and in a bare key alike, so either form
// can be in the stream. Going through Blob_instanceToKeyHash keeps both routes to the same hash.
int Blob_serializedSampleToKeyHash(PRESTypePluginEndpointData endpointData, QAVCdrStream *stream,
                                   MIGKeyHash *keyHash, int deserializeEncapsulation, void *) {
    BlobSample sample{};
    return Blob_read(&sample, stream, deserializeEncapsulation, 1, true) &&
           Blob_instanceToKeyHash(endpointData, keyHash, &sample.blob);
}

void *Blob_createSample(PRESTypePluginEndpointData) {
    // The braces zero the whole object, so octets is null until a read or a copy points it at
    // storage.
    return new BlobSample{};
}

void Blob_destroySample(PRESTypePluginEndpointData, void *sample) {
    delete static_cast<BlobSample *>(sample);
}

// The samples a reader's queue got and gave back, kept for the next ones: the queue asks for a
// sample per sample received, and a heap allocation (and the clearing of 8 KB) each time would
// be the type's cost, not the middleware's. Shared by every reader of the process; the samples
// go when the process does.
class BlobSamplePool {
public:
    BlobSample *get() {
        {
            // The lock covers only the free list; it is released before the allocation below, so a
            // slow heap call does not hold up other readers. A reused sample comes back uncleared,
            // with its old id, length and octets.
            std::lock_guard<std::mutex> lock(mutex_);
            if (!free_.empty()) {
                BlobSample *sample = free_.back();
                free_.pop_back();
                return sample;
            }
        }
        return new BlobSample{};
    }
    // The pool owns the sample from here on, and a later get may hand it to another reader at
    // once.
    void put(BlobSample *sample) {
        std::lock_guard<std::mutex> lock(mutex_);
        free_.push_back(sample);
    }
    ~BlobSamplePool() {
        for (BlobSample *sample : free_) {
            delete sample;
        }
    }

private:
    std::mutex mutex_;
    std::vector<BlobSample *> free_;
};

BlobSamplePool &Blob_samplePool() {
    // Built on the first call, which C++ makes thread-safe for a local static, and destroyed at
    // process exit.
    static BlobSamplePool pool;
    return pool;
}

// The handle is the sample itself; Blob_returnSample ignores it and works from the sample pointer.
void *Blob_getSample(PRESTypePluginEndpointData, void **handle) {
    BlobSample *sample = Blob_samplePool().get();
    *handle = sample;
    return sample;
}

void Blob_returnSample(PRESTypePluginEndpointData, void *sample, void *) {
    Blob_samplePool().put(static_cast<BlobSample *>(sample));
}

// Both sides must be BlobSample objects, since the payload is read from the source's storage and
// not through its octets pointer. Only length octets are copied: 100 for a 100-octet payload, not
// all 8192.
int Blob_copySample(PRESTypePluginEndpointData, void *destination, const void *source) {
    auto *to = static_cast<BlobSample *>(destination);
    const auto *from = static_cast<const BlobSample *>(source);
    to->blob = from->blob;
    memcpy(to->storage, from->storage, (size_t)from->blob.length);
    // The struct assignment copied the source's pointer; left so, the copy would read storage that
    // the source may reuse or free.
    to->blob.octets = to->storage;
    return 1;
}

}  // namespace

uint32_t Blob_serializedSize(uint32_t octets, int includeEncapsulation) {
    // The 8 is the id and the octet count, 4 each; octets need no padding. A payload of 100 takes
    // 112 with the header and 108 without.
    return (includeEncapsulation ? 4u : 0u) + 8u + octets;
}

PRESTypePlugin Blob_plugin() {
    // Value initialization zeroes every member that is not assigned below.
    PRESTypePlugin plugin{};
    plugin.copySample = Blob_copySample;
    plugin.createSample = Blob_createSample;
    plugin.destroySample = Blob_destroySample;
    plugin.serializedSampleToKeyHash = Blob_serializedSampleToKeyHash;
    plugin.deserialize = Blob_deserialize;
    plugin.getSample = Blob_getSample;
    plugin.returnSample = Blob_returnSample;
    plugin.deserializeKey = Blob_deserializeKey;
    plugin.instanceToKeyHash = Blob_instanceToKeyHash;
    plugin.serialize = Blob_serialize;
    plugin.getSerializedSampleMaxSize = Blob_getMaxSize;
    plugin.getSerializedSampleMinSize = Blob_getMinSize;
    plugin.getSerializedSampleSize = Blob_getSize;
    plugin.getKeyKind = Blob_getKeyKind;
    plugin.getSerializedKeyMaxSize = Blob_getKeyMaxSize;
    plugin.serializeKey = Blob_serializeKey;
    plugin.tag = PRES_TYPEPLUGIN_TAG_DEFAULT;
    plugin.version = PRES_TYPEPLUGIN_VERSION;
    plugin.typeName = "Blob";
    return plugin;
}

// An empty take yields 0, not -1. One sample without valid data or of another length turns the
// whole result into -1, though all samples are still visited and the loan is returned by
// Blob_takeEach.
int64_t Blob_take(PRESPsReader *reader, int32_t length, REDAWorker *worker) {
    bool asWritten = true;
    const int32_t count = Blob_takeEach(reader, worker, [&](const Blob &blob, const PRESSampleInfo &info) {
        asWritten = asWritten && info.valid_data && blob.length == length;
    });
    return count >= 0 && asWritten ? count : -1;
}

}  // namespace benchsupport
