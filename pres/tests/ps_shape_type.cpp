/*
 * Implements a type plugin for a keyed shape sample: a bounded color string, which is the key,
 * followed by three 32-bit integers, all carried as CDR. The plugin table hands out the callbacks,
 * and these funnel into a few shared helpers: one for sizes, one for writing, one for reading and
 * one for hashing the key. The size helper must follow the same field order and padding as the
 * writer and reader, so a change of layout touches all three. Samples lent through the table are
 * counted in a process-wide counter that tests can read back.
 */
#include "pres/tests/ps_shape_type.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "wire/cdr/key_hash.h"
#include "wire/cdr/stream.h"

namespace prestest {

namespace {

// The color's octets on the wire at most: its characters and the NUL.
constexpr uint32_t SHAPE_COLOR_BOUND = SHAPE_COLOR_MAX_LENGTH + 1;
// The key serialized big-endian without encapsulation: the color's length word and octets.
constexpr int32_t SHAPE_KEY_MAX_SIZE = 4 + (int32_t)SHAPE_COLOR_BOUND;

// Shared by every endpoint, since the callbacks ignore their endpoint data. It is atomic so that
// loans and returns on different threads are not lost.
std::atomic<int32_t> g_shapeLent{0};

// Rounds up to the next multiple of 4 and leaves multiples as they are: 9 becomes 12, 12 stays 12.
uint32_t Shape_align4(uint32_t position) {
    return (position + 3) & ~3u;
}

// Octets of a shape whose color takes colorOctets (NUL included), from the alignment given; the
// encapsulation header, when included, restarts the alignment after it.
uint32_t Shape_sizeFrom(int includeEncapsulation, uint32_t alignment, uint32_t colorOctets, bool keyOnly) {
    // Padding depends on where the sample starts, so the position runs from the caller's alignment
    // and the start is subtracted at the end. With alignment 2, no header and 5 color octets, the
    // position goes 4, 13, 16, 28 and the size is 26, leading padding included.
    const uint32_t start = includeEncapsulation ? 0 : alignment;
    uint32_t position = Shape_align4(start) + 4 + colorOctets;
    if (!keyOnly) {
        // The integers need 4-octet alignment after a string of any length. From 0, a color of 5
        // octets ends at 9, is padded to 12, and the three integers end at 24, or 28 with the
        // header. A key stops at the color, with no trailing padding.
        position = Shape_align4(position) + 12;
    }
    return (includeEncapsulation ? 4 : 0) + position - start;
}

int32_t Shape_getKeyKind() {
    return PRES_TYPEPLUGIN_USER_KEY;
}

uint32_t Shape_getMaxSize(PRESTypePluginEndpointData, int includeEncapsulation, uint16_t,
                          uint32_t alignment) {
    return Shape_sizeFrom(includeEncapsulation, alignment, SHAPE_COLOR_BOUND, false);
}

uint32_t Shape_getMinSize(PRESTypePluginEndpointData, int includeEncapsulation, uint16_t,
                          uint32_t alignment) {
    // The smallest color is the empty one, which still takes one octet for its NUL.
    return Shape_sizeFrom(includeEncapsulation, alignment, 1, false);
}

uint32_t Shape_getSize(PRESTypePluginEndpointData, int includeEncapsulation, uint16_t, uint32_t alignment,
                       const void *sample) {
    const auto *shape = static_cast<const ShapeType *>(sample);
    // The scan is bounded, so the size never exceeds what Shape_getMaxSize gives for the same
    // arguments.
    const uint32_t colorOctets = (uint32_t)strnlen(shape->color, SHAPE_COLOR_MAX_LENGTH) + 1;
    return Shape_sizeFrom(includeEncapsulation, alignment, colorOctets, false);
}

uint32_t Shape_getKeyMaxSize(PRESTypePluginEndpointData, int includeEncapsulation, uint16_t,
                             uint32_t alignment) {
    return Shape_sizeFrom(includeEncapsulation, alignment, SHAPE_COLOR_BOUND, true);
}

int Shape_write(const ShapeType *shape, QAVCdrStream *stream, int serializeEncapsulation,
                uint16_t encapsulationId, int serializeSample, bool keyOnly) {
    // Holds the alignment origin handed back by the header call, to be put back once the body is
    // written.
    char *origin = nullptr;
    if (serializeEncapsulation &&
        !QAVCdrStream_serializeEncapsulationHeader(stream, encapsulationId, &origin)) {
        return 0;
    }
    int ok = 1;
    // With serializeSample zero only the header, if requested, is written and the call succeeds.
    // Otherwise the chain stops at the first field that fails, and octets already written are not
    // rolled back here.
    if (serializeSample) {
        ok = QAVCdrStream_serializeString(stream, shape->color, SHAPE_COLOR_BOUND) &&
             (keyOnly ||
              (QAVCdrStream_serializeLong(stream, shape->x) && QAVCdrStream_serializeLong(stream, shape->y) &&
               QAVCdrStream_serializeLong(stream, shape->shapesize)));
    }
    // Runs after a failed body too, so the stream does not keep the origin of this encapsulation.
    if (serializeEncapsulation) {
        stream->alignmentOrigin = origin;
    }
    return ok;
}

int Shape_serialize(PRESTypePluginEndpointData, const void *sample, QAVCdrStream *stream,
                    int serializeEncapsulation, uint16_t encapsulationId, int serializeSample, void *) {
    return Shape_write(static_cast<const ShapeType *>(sample), stream, serializeEncapsulation,
                       encapsulationId, serializeSample, false);
}

int Shape_serializeKey(PRESTypePluginEndpointData, const void *sample, QAVCdrStream *stream,
                       int serializeEncapsulation, uint16_t encapsulationId, int serializeKey, void *) {
    return Shape_write(static_cast<const ShapeType *>(sample), stream, serializeEncapsulation,
                       encapsulationId, serializeKey, true);
}

// A shape read from the stream is written into a copy first, so that a truncated or malformed
// sample leaves the caller's sample as it was.
int Shape_read(ShapeType *shape, QAVCdrStream *stream, int deserializeEncapsulation, int deserializeSample,
               bool keyOnly) {
    char *origin = nullptr;
    if (deserializeEncapsulation && !QAVCdrStream_deserializeEncapsulationHeader(stream, &origin)) {
        return 0;
    }
    int ok = 1;
    if (deserializeSample) {
        // Starting from the caller's values matters for a key-only read: x, y and shapesize are
        // not on the wire then and keep what they held.
        ShapeType read = *shape;
        ok = QAVCdrStream_deserializeString(stream, read.color, SHAPE_COLOR_BOUND) &&
             (keyOnly || (QAVCdrStream_deserializeLong(stream, &read.x) &&
                          QAVCdrStream_deserializeLong(stream, &read.y) &&
                          QAVCdrStream_deserializeLong(stream, &read.shapesize)));
        // Only the sample is protected from a failure; the stream position is not put back here.
        if (ok) {
            *shape = read;
        }
    }
    if (deserializeEncapsulation) {
        stream->alignmentOrigin = origin;
    }
    return ok;
}

int Shape_deserialize(PRESTypePluginEndpointData, void **sample, void **, QAVCdrStream *stream,
                      int deserializeEncapsulation, int deserializeSample, void *) {
    return Shape_read(static_cast<ShapeType *>(*sample), stream, deserializeEncapsulation, deserializeSample,
                      false);
}

int Shape_deserializeKey(PRESTypePluginEndpointData, void **sample, void **, QAVCdrStream *stream,
                         int deserializeEncapsulation, int deserializeKey, void *) {
    return Shape_read(static_cast<ShapeType *>(*sample), stream, deserializeEncapsulation, deserializeKey,
                      true);
}

// Both hash callbacks and Shape_keyHash end here, so a key hashes alike whether it comes from an
// instance, a serialized sample or a plain string.
int Shape_colorKeyHash(MIGKeyHash *keyHash, const char *color) {
    char octets[SHAPE_KEY_MAX_SIZE] = {};
    QAVCdrStream stream{};
    QAVCdrStream_setBuffer(&stream, octets, SHAPE_KEY_MAX_SIZE);
    // The byte order is fixed, whatever the host or the received sample uses, because the hash is
    // taken over the serialized octets.
    QAVCdrStream_setByteOrder(&stream, QAVCdr_BIG_ENDIAN);
    stream.encapsulationId = QAVCdr_ENCAPSULATION_ID_CDR_BE;
    // The size given is the bound for any color, not the length of this one, so it is the same for
    // every key.
    return QAVCdrStream_serializeString(&stream, color, SHAPE_COLOR_BOUND) &&
           MIGKeyHash_compute(keyHash, &stream, SHAPE_KEY_MAX_SIZE);
}

int Shape_instanceToKeyHash(PRESTypePluginEndpointData, MIGKeyHash *keyHash, const void *instance) {
    return Shape_colorKeyHash(keyHash, static_cast<const ShapeType *>(instance)->color);
}

int Shape_serializedSampleToKeyHash(PRESTypePluginEndpointData, QAVCdrStream *stream, MIGKeyHash *keyHash,
                                    int deserializeEncapsulation, void *) {
    ShapeType shape{};
    // The color comes first on the wire, so a key-only read works on a full sample as well as on a
    // serialized key. The integers are left unread.
    return Shape_read(&shape, stream, deserializeEncapsulation, 1, true) &&
           Shape_colorKeyHash(keyHash, shape.color);
}

void *Shape_createSample(PRESTypePluginEndpointData) {
    return new ShapeType{};
}

// Pairs with Shape_createSample; neither touches the lent count.
void Shape_destroySample(PRESTypePluginEndpointData, void *sample) {
    delete static_cast<ShapeType *>(sample);
}

// The handle is the sample itself, so that a queue handing back another sample's handle shows.
void *Shape_getSample(PRESTypePluginEndpointData, void **handle) {
    auto *shape = new ShapeType{};
    *handle = shape;
    // Each loan adds one, which only a return with the matching handle takes off again.
    ++g_shapeLent;
    return shape;
}

void Shape_returnSample(PRESTypePluginEndpointData, void *sample, void *handle) {
    if (sample == nullptr || sample != handle) {
        return;  // left lent: the count shows the mismatch
    }
    --g_shapeLent;
    delete static_cast<ShapeType *>(sample);
}

// A plain structure assignment that replaces the whole destination, key included, and cannot fail.
int Shape_copySample(PRESTypePluginEndpointData, void *destination, const void *source) {
    *static_cast<ShapeType *>(destination) = *static_cast<const ShapeType *>(source);
    return 1;
}

}  // namespace

ShapeType Shape_make(const std::string &color, int32_t x, int32_t y, int32_t shapesize) {
    ShapeType shape{};
    // A longer color is cut without an error. The sample starts zeroed, so the octets after the
    // copied characters stay NUL.
    const size_t length = std::min<size_t>(color.size(), SHAPE_COLOR_MAX_LENGTH);
    memcpy(shape.color, color.data(), length);
    shape.x = x;
    shape.y = y;
    shape.shapesize = shapesize;
    return shape;
}

PRESTypePlugin Shape_plugin() {
    // Value-initialized, so that a member not assigned below does not hold an indeterminate value.
    PRESTypePlugin plugin{};
    plugin.copySample = Shape_copySample;
    plugin.createSample = Shape_createSample;
    plugin.destroySample = Shape_destroySample;
    plugin.instanceToKeyHash = Shape_instanceToKeyHash;
    plugin.serializedSampleToKeyHash = Shape_serializedSampleToKeyHash;
    plugin.serialize = Shape_serialize;
    plugin.deserialize = Shape_deserialize;
    plugin.getSample = Shape_getSample;
    plugin.returnSample = Shape_returnSample;
    plugin.getSerializedSampleMaxSize = Shape_getMaxSize;
    plugin.getSerializedSampleMinSize = Shape_getMinSize;
    plugin.getSerializedSampleSize = Shape_getSize;
    plugin.getKeyKind = Shape_getKeyKind;
    plugin.getSerializedKeyMaxSize = Shape_getKeyMaxSize;
    plugin.serializeKey = Shape_serializeKey;
    plugin.deserializeKey = Shape_deserializeKey;
    plugin.tag = PRES_TYPEPLUGIN_TAG_DEFAULT;
    plugin.version = PRES_TYPEPLUGIN_VERSION;
    plugin.typeName = "ShapeType";
    return plugin;
}

MIGKeyHash Shape_keyHash(const std::string &color) {
    // Going through Shape_make applies the same truncation as for samples, so colors that differ
    // only beyond SHAPE_COLOR_MAX_LENGTH share a hash. The zeros do not matter, as only the color
    // is hashed.
    const ShapeType shape = Shape_make(color, 0, 0, 0);
    MIGKeyHash keyHash{};
    Shape_colorKeyHash(&keyHash, shape.color);
    return keyHash;
}

int32_t Shape_lentSamples() {
    // A snapshot: it is zero when every sample from getSample has come back with its own handle,
    // and stays above zero after a mismatched return.
    return g_shapeLent.load();
}

}  // namespace prestest
