/*
 * Turns Blob samples into CDR and back, and bundles the functions for this into a type plug-in
 * table through which callers reach them. Sizing, writing and reading each spell out the same
 * layout, the id and then the counted octets, so a change to one must be made in the others or
 * buffer sizes stop matching the data. A key-only form stops after the id. Both ways to a key
 * hash, from a sample and from its serialized form, meet in one helper and so agree. The functions
 * share no state; samples live on the heap until handed back. Separate helpers build and hash
 * predictable test data.
 */
#include "pres/tests/blob_type.h"

#include "wire/cdr/key_hash.h"
#include "wire/cdr/stream.h"

namespace prestest {

namespace {

constexpr int32_t BLOB_KEY_MAX_SIZE = 4;

// Octets of a blob of length data octets from the alignment given; the encapsulation header, when
// included, restarts the alignment after it.
uint32_t Blob_sizeFrom(int includeEncapsulation, uint32_t alignment, uint32_t length, bool keyOnly) {
    // With a header the alignment passed in is ignored, since the body's alignment counts from
    // just after those 4 octets.
    const uint32_t start = includeEncapsulation ? 0 : alignment;
    // Rounds up to the id's 4-octet boundary, then adds the id. From alignment 2 without a header,
    // 5 data octets give 4 + 4 = 8, then 8 + 4 + 5 = 17, and 17 - 2 = 15 octets, 2 of them
    // padding.
    uint32_t position = ((start + 3) & ~3u) + 4;
    if (!keyOnly) {
        position += 4 + length;
    }
    return (includeEncapsulation ? 4 : 0) + position - start;
}

int32_t Blob_getKeyKind() {
    return PRES_TYPEPLUGIN_USER_KEY;
}

uint32_t Blob_getMaxSize(PRESTypePluginEndpointData, int includeEncapsulation, uint16_t, uint32_t alignment) {
    return Blob_sizeFrom(includeEncapsulation, alignment, BLOB_DATA_BOUND, false);
}

uint32_t Blob_getMinSize(PRESTypePluginEndpointData, int includeEncapsulation, uint16_t, uint32_t alignment) {
    // An empty sequence still carries its length word, so the minimum with a header is 4 + 4 + 4 =
    // 12 octets.
    return Blob_sizeFrom(includeEncapsulation, alignment, 0, false);
}

uint32_t Blob_getSize(PRESTypePluginEndpointData, int includeEncapsulation, uint16_t, uint32_t alignment,
                      const void *sample) {
    return Blob_sizeFrom(includeEncapsulation, alignment,
                         (uint32_t) static_cast<const BlobSample *>(sample)->data.size(), false);
}

uint32_t Blob_getKeyMaxSize(PRESTypePluginEndpointData, int includeEncapsulation, uint16_t,
                            uint32_t alignment) {
    return Blob_sizeFrom(includeEncapsulation, alignment, 0, true);
}

int Blob_write(const BlobSample *blob, QAVCdrStream *stream, int serializeEncapsulation,
               uint16_t encapsulationId, int serializeSample, bool keyOnly) {
    char *origin = nullptr;
    if (serializeEncapsulation &&
        !QAVCdrStream_serializeEncapsulationHeader(stream, encapsulationId, &origin)) {
        return 0;
    }
    int ok = 1;
    if (serializeSample) {
        ok = QAVCdrStream_serializeLong(stream, blob->id) &&
             (keyOnly ||
              QAVCdrStream_serializePrimitiveSequence(stream, blob->data.data(), (uint32_t)blob->data.size(),
                                                      BLOB_DATA_BOUND, QAVCdr_OCTET_KIND));
    }
    // The origin handed out with the header is put back even when the body failed, so that
    // whatever follows in the stream aligns as before. Without a header the stream's origin is
    // left alone.
    if (serializeEncapsulation) {
        stream->alignmentOrigin = origin;
    }
    return ok;
}

int Blob_serialize(PRESTypePluginEndpointData, const void *sample, QAVCdrStream *stream,
                   int serializeEncapsulation, uint16_t encapsulationId, int serializeSample, void *) {
    return Blob_write(static_cast<const BlobSample *>(sample), stream, serializeEncapsulation,
                      encapsulationId, serializeSample, false);
}

int Blob_serializeKey(PRESTypePluginEndpointData, const void *sample, QAVCdrStream *stream,
                      int serializeEncapsulation, uint16_t encapsulationId, int serializeKey, void *) {
    return Blob_write(static_cast<const BlobSample *>(sample), stream, serializeEncapsulation,
                      encapsulationId, serializeKey, true);
}

// The length is read and checked against the bound and what is left before anything is sized,
// and the caller's sample changes only when all of it was read.
int Blob_read(BlobSample *blob, QAVCdrStream *stream, int deserializeEncapsulation, int deserializeSample,
              bool keyOnly) {
    char *origin = nullptr;
    if (deserializeEncapsulation && !QAVCdrStream_deserializeEncapsulationHeader(stream, &origin)) {
        return 0;
    }
    int ok = 1;
    if (deserializeSample) {
        int32_t id = 0;
        uint32_t length = 0;
        ok = QAVCdrStream_deserializeLong(stream, &id);
        if (ok && !keyOnly) {
            ok = QAVCdrStream_deserializeUnsignedLong(stream, &length) && length <= BLOB_DATA_BOUND &&
                 QAVCdrStream_checkSize(stream, length);
            // Sized only after the checks passed, and left empty otherwise. The bound also keeps
            // the length well within the int32_t cast below.
            std::vector<uint8_t> data(ok ? length : 0);
            ok = ok && QAVCdrStream_deserializePrimitiveArray(stream, data.data(), (int32_t)length,
                                                              QAVCdr_OCTET_KIND);
            if (ok) {
                // Swapping hands over the filled buffer without copying; the sample's former
                // octets are freed with the local vector. A key-only read never gets here, so it
                // keeps the sample's data and changes the id alone.
                blob->data.swap(data);
            }
        }
        if (ok) {
            blob->id = id;
        }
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

// Serializes the id big-endian whatever the host's byte order, so that equal ids give equal hashes
// everywhere: id 7 becomes the octets 0, 0, 0, 7. The encapsulation id is set by hand because no
// header is written to this stream.
int Blob_idKeyHash(MIGKeyHash *keyHash, int32_t id) {
    char octets[BLOB_KEY_MAX_SIZE] = {};
    QAVCdrStream stream{};
    QAVCdrStream_setBuffer(&stream, octets, BLOB_KEY_MAX_SIZE);
    QAVCdrStream_setByteOrder(&stream, QAVCdr_BIG_ENDIAN);
    stream.encapsulationId = QAVCdr_ENCAPSULATION_ID_CDR_BE;
    return QAVCdrStream_serializeLong(&stream, id) && MIGKeyHash_compute(keyHash, &stream, BLOB_KEY_MAX_SIZE);
}

int Blob_instanceToKeyHash(PRESTypePluginEndpointData, MIGKeyHash *keyHash, const void *instance) {
    return Blob_idKeyHash(keyHash, static_cast<const BlobSample *>(instance)->id);
}

// The id comes first in the serialized sample, so a key-only read into a scratch blob is enough.
// The data is neither read nor checked, and the stream is left just after the id.
int Blob_serializedSampleToKeyHash(PRESTypePluginEndpointData, QAVCdrStream *stream, MIGKeyHash *keyHash,
                                   int deserializeEncapsulation, void *) {
    BlobSample blob;
    return Blob_read(&blob, stream, deserializeEncapsulation, 1, true) && Blob_idKeyHash(keyHash, blob.id);
}

void *Blob_createSample(PRESTypePluginEndpointData) {
    return new BlobSample();
}

void Blob_destroySample(PRESTypePluginEndpointData, void *sample) {
    delete static_cast<BlobSample *>(sample);
}

// Allocates a new sample per call, with no pool behind it. The handle is the same pointer;
// Blob_returnSample ignores it and deletes the sample, so each sample must be returned exactly
// once.
void *Blob_getSample(PRESTypePluginEndpointData, void **handle) {
    auto *blob = new BlobSample();
    *handle = blob;
    return blob;
}

void Blob_returnSample(PRESTypePluginEndpointData, void *sample, void *) {
    delete static_cast<BlobSample *>(sample);
}

// Vector assignment copies the octets, so the two samples share no memory afterwards. The
// destination must already be a constructed BlobSample.
int Blob_copySample(PRESTypePluginEndpointData, void *destination, const void *source) {
    *static_cast<BlobSample *>(destination) = *static_cast<const BlobSample *>(source);
    return 1;
}

}  // namespace

PRESTypePlugin Blob_plugin() {
    // Value initialization leaves the entries not assigned below null or zero.
    PRESTypePlugin plugin{};
    plugin.copySample = Blob_copySample;
    plugin.createSample = Blob_createSample;
    plugin.destroySample = Blob_destroySample;
    plugin.instanceToKeyHash = Blob_instanceToKeyHash;
    plugin.serializedSampleToKeyHash = Blob_serializedSampleToKeyHash;
    plugin.serialize = Blob_serialize;
    plugin.deserialize = Blob_deserialize;
    plugin.getSample = Blob_getSample;
    plugin.returnSample = Blob_returnSample;
    plugin.getSerializedSampleMaxSize = Blob_getMaxSize;
    plugin.getSerializedSampleMinSize = Blob_getMinSize;
    plugin.getSerializedSampleSize = Blob_getSize;
    plugin.getKeyKind = Blob_getKeyKind;
    plugin.getSerializedKeyMaxSize = Blob_getKeyMaxSize;
    plugin.serializeKey = Blob_serializeKey;
    plugin.deserializeKey = Blob_deserializeKey;
    plugin.tag = PRES_TYPEPLUGIN_TAG_DEFAULT;
    plugin.version = PRES_TYPEPLUGIN_VERSION;
    plugin.typeName = "Blob";
    return plugin;
}

BlobSample Blob_make(int32_t id, uint32_t length, uint32_t n) {
    BlobSample blob;
    blob.id = id;
    blob.data.resize(length);
    for (uint32_t i = 0; i < length; ++i) {
        // The cast keeps the low 8 bits: with n = 3, octet 40 is 283 - 256 = 27. Unsigned
        // wrap-around of the sum does not disturb this, as 256 divides 2^32.
        blob.data[i] = (uint8_t)(i * 7 + n);
    }
    return blob;
}

uint32_t Blob_hash(const std::vector<uint8_t> &data) {
    uint32_t hash = 2166136261u;
    for (uint8_t octet : data) {
        // The octet goes in before the multiplication, which wraps modulo 2^32; the order matters
        // for matching the peers' value. Empty data returns the starting value unchanged.
        hash = (hash ^ octet) * 16777619u;
    }
    return hash;
}

}  // namespace prestest
