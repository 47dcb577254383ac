// The type plug-in of ShapeType: what the presentation layer and the writer history call to make,
// copy, serialize and deserialize samples and keys and to compute instance key hashes.
//
// A sample on the wire (behind the optional 4-octet encapsulation header, alignment counted from
// the octet after it): the colour as a CDR string (length with the NUL, then the octets), padding
// to 4, then x, y and shapesize as 32-bit integers. A key is the colour alone.

#include <cstring>

#include "app/shape_type/shape_type.h"
#include "platform/osapi/heap.h"
#include "wire/cdr/key_hash.h"
#include "wire/cdr/stream.h"
#include "wire/cdr/type_plugin.h"

namespace {

// Octets of the longest key serialized without header: the length word and 129 octets.
constexpr uint32_t SHAPE_TYPE_KEY_MAX_SIZE = 4 + (uint32_t)SHAPE_TYPE_COLOR_BOUND;

// Rounds position up to a multiple of alignment, which must be a power of two for the mask to
// work: 5 with alignment 4 gives (5 + 3) & ~3 = 8, and 8 stays 8.
uint32_t ShapeTypePlugin_align(uint32_t position, uint32_t alignment) {
    return (position + alignment - 1) & ~(alignment - 1);
}

bool ShapeTypePlugin_isEncapsulationKnown(uint16_t encapsulationId) {
    return encapsulationId == QAVCdr_ENCAPSULATION_ID_CDR_BE ||
           encapsulationId == QAVCdr_ENCAPSULATION_ID_CDR_LE;
}

// What every size function shares: the octets of a sample whose body takes bodyAt(a) octets from
// alignment a; with the header, the header is 2-aligned and the body counted from its end.
template <class Body>
uint32_t ShapeTypePlugin_size(int includeEncapsulation, uint16_t encapsulationId, uint32_t alignment,
                              Body body) {
    // Without a header the body is measured from the caller's own alignment, so the padding before
    // the length word counts towards the size.
    if (!includeEncapsulation) {
        return body(alignment);
    }
    // For an id other than the two plain CDR ones the result is 1 and the body is not measured.
    if (!ShapeTypePlugin_isEncapsulationKnown(encapsulationId)) {
        return 1;
    }
    // After the header alignment starts again, hence body(0). From alignment 5 this is 1 octet of
    // padding, 4 of header and the body; the largest sample, 148 octets, comes to 153.
    return ShapeTypePlugin_align(alignment, 2) - alignment + 4 + body(0);
}

// colorOctets includes the NUL. The 7 is the 4-octet length word plus 3 for rounding up to the
// next multiple of 4, and the 12 is the three integers. From alignment 0, "RED" (4 octets) gives
// (0 + 4 + 7) & ~3 = 8, plus 12 = 20; "BLUE" (5 octets) gives 12 + 12 = 24.
uint32_t ShapeTypePlugin_bodySize(uint32_t alignment, uint32_t colorOctets) {
    return ((ShapeTypePlugin_align(alignment, 4) + colorOctets + 7) & ~3u) + 12 - alignment;
}

// ---- header ----

bool ShapeTypePlugin_writeHeader(QAVCdrStream *stream, int serializeEncapsulation, uint16_t encapsulationId,
                                 char **origin) {
    // Without a header this succeeds and leaves origin as it was, so the caller must use origin
    // only under the same flag.
    return !serializeEncapsulation ||
           QAVCdrStream_serializeEncapsulationHeader(stream, encapsulationId, origin);
}

bool ShapeTypePlugin_readHeader(QAVCdrStream *stream, int deserializeEncapsulation, char **origin) {
    return !deserializeEncapsulation || QAVCdrStream_deserializeEncapsulationHeader(stream, origin);
}

// ---- members ----

bool ShapeTypePlugin_writeMembers(const ShapeType *shape, QAVCdrStream *stream, bool keyOnly) {
    // A sample whose colour buffer could not be allocated is refused here. The bound passed on
    // counts the NUL, so it is 129 and not 128.
    if (shape->color == nullptr ||
        !QAVCdrStream_serializeString(stream, shape->color, (uint32_t)SHAPE_TYPE_COLOR_BOUND)) {
        return false;
    }
    // A key ends after the colour. For a whole sample the order x, y, shapesize is the wire
    // format: changing it here means changing the reader, the type code and the peers as well.
    return keyOnly ||
           (QAVCdrStream_serializeLong(stream, shape->x) && QAVCdrStream_serializeLong(stream, shape->y) &&
            QAVCdrStream_serializeLong(stream, shape->shapesize));
}

bool ShapeTypePlugin_readMembers(ShapeType *shape, QAVCdrStream *stream, bool keyOnly) {
    // The colour is read into the buffer the sample already has, so a sample without one cannot be
    // filled. The bound is that buffer's full size.
    if (shape == nullptr || shape->color == nullptr ||
        !QAVCdrStream_deserializeString(stream, shape->color, (uint32_t)SHAPE_TYPE_COLOR_BOUND)) {
        return false;
    }
    // The reads stop at the first failure, and fields read before it keep their new values, so a
    // sample must not be used after a result of 0.
    return keyOnly || (QAVCdrStream_deserializeLong(stream, &shape->x) &&
                       QAVCdrStream_deserializeLong(stream, &shape->y) &&
                       QAVCdrStream_deserializeLong(stream, &shape->shapesize));
}

// Shared by samples and keys, which differ in keyOnly alone. Header and members are switched
// separately: with serializeMembers 0 and the header on, the header is all that is written.
int ShapeTypePlugin_write(const void *sample, QAVCdrStream *stream, int serializeEncapsulation,
                          uint16_t encapsulationId, int serializeMembers, bool keyOnly) {
    char *origin = nullptr;
    if (!ShapeTypePlugin_writeHeader(stream, serializeEncapsulation, encapsulationId, &origin)) {
        return 0;
    }
    if (serializeMembers &&
        !ShapeTypePlugin_writeMembers(static_cast<const ShapeType *>(sample), stream, keyOnly)) {
        return 0;
    }
    // The members are aligned from the end of the header. Once they are written, the origin handed
    // out by the header step goes back into the stream, so the body's origin does not carry over
    // to what follows.
    if (serializeEncapsulation) {
        stream->alignmentOrigin = origin;
    }
    return 1;
}

// The mirror of ShapeTypePlugin_write. With deserializeMembers 0 the sample pointer is not used,
// and the header alone is consumed.
int ShapeTypePlugin_read(void *sample, QAVCdrStream *stream, int deserializeEncapsulation,
                         int deserializeMembers, bool keyOnly) {
    char *origin = nullptr;
    if (!ShapeTypePlugin_readHeader(stream, deserializeEncapsulation, &origin)) {
        return 0;
    }
    if (deserializeMembers &&
        !ShapeTypePlugin_readMembers(static_cast<ShapeType *>(sample), stream, keyOnly)) {
        return 0;
    }
    if (deserializeEncapsulation) {
        stream->alignmentOrigin = origin;
    }
    return 1;
}

// ---- participant and endpoint ----

PRESTypePluginParticipantData ShapeTypePlugin_on_participant_attached(
    void *, const PRESTypePluginParticipantInfo *info, int, void *, DDS_TypeCode *) {
    return PRESTypePluginDefaultParticipantData_new(info != nullptr ? &info->propertyList : nullptr);
}

void ShapeTypePlugin_on_participant_detached(PRESTypePluginParticipantData participantData) {
    PRESTypePluginDefaultParticipantData_delete(participantData);
}

void *ShapeTypePlugin_createSampleForPool() {
    return ShapeType_create_data();
}

// Declared ahead because the writer pool below takes these two as callbacks, while their
// definitions stand with the other size functions.
uint32_t ShapeTypePlugin_get_serialized_sample_max_size(PRESTypePluginEndpointData, int, uint16_t, uint32_t);
uint32_t ShapeTypePlugin_get_serialized_sample_size(PRESTypePluginEndpointData, int, uint16_t, uint32_t,
                                                    const void *);

PRESTypePluginEndpointData ShapeTypePlugin_on_endpoint_attached(PRESTypePluginParticipantData participantData,
                                                                const PRESTypePluginEndpointInfo *info, int,
                                                                void *) {
    // Samples and keys share one delete function because both are complete ShapeType records, each
    // with its own colour buffer.
    PRESTypePluginEndpointData endpointData = PRESTypePluginDefaultEndpointData_newWithKeyPool(
        participantData, info, ShapeTypePlugin_createSampleForPool, ShapeTypePlugin_delete_sample,
        ShapeTypePlugin_create_key, ShapeTypePlugin_delete_sample);
    if (endpointData == nullptr) {
        return nullptr;
    }
    // Both readers and writers get the MD5 stream, since the key hash functions need it; a writer
    // also gets a pool sized by the two callbacks. The chain stops at the first failure, and the
    // endpoint data made above is then deleted, so the caller receives either a complete object or
    // null.
    const bool ok =
        PRESTypePluginDefaultEndpointData_createMD5Stream(endpointData, SHAPE_TYPE_KEY_MAX_SIZE) &&
        (info->endpointKind != PRES_TYPEPLUGIN_ENDPOINT_WRITER ||
         PRESTypePluginDefaultEndpointData_createWriterPool(
             endpointData, info, ShapeTypePlugin_get_serialized_sample_max_size, endpointData,
             ShapeTypePlugin_get_serialized_sample_size, endpointData));
    if (!ok) {
        PRESTypePluginDefaultEndpointData_delete(endpointData);
        return nullptr;
    }
    return endpointData;
}

void ShapeTypePlugin_on_endpoint_detached(PRESTypePluginEndpointData endpointData) {
    PRESTypePluginDefaultEndpointData_delete(endpointData);
}

// ---- samples and keys ----

int ShapeTypePlugin_copy_sample(PRESTypePluginEndpointData, void *destination, const void *source) {
    return ShapeType_copy(static_cast<ShapeType *>(destination), static_cast<const ShapeType *>(source));
}

int ShapeTypePlugin_instance_to_key(PRESTypePluginEndpointData, void *destination, const void *source) {
    auto *to = static_cast<ShapeType *>(destination);
    const auto *from = static_cast<const ShapeType *>(source);
    // The bounded scan comes first, so the strlen below runs on a colour known to end within 129
    // octets and the copy fits the destination's buffer.
    if (from->color == nullptr || to->color == nullptr ||
        strnlen(from->color, (size_t)SHAPE_TYPE_COLOR_BOUND) >= (size_t)SHAPE_TYPE_COLOR_BOUND) {
        return 0;
    }
    // The colour is all that is copied; the destination's x, y and shapesize keep their values.
    // That lets the same function serve as keyToInstance.
    memcpy(to->color, from->color, strlen(from->color) + 1);
    return 1;
}

int32_t ShapeTypePlugin_get_key_kind() {
    return PRES_TYPEPLUGIN_USER_KEY;
}

// ---- serialization ----

int ShapeTypePlugin_serialize(PRESTypePluginEndpointData, const void *sample, QAVCdrStream *stream,
                              int serializeEncapsulation, uint16_t encapsulationId, int serializeSample,
                              void *) {
    return ShapeTypePlugin_write(sample, stream, serializeEncapsulation, encapsulationId, serializeSample,
                                 false);
}

int ShapeTypePlugin_deserialize(PRESTypePluginEndpointData, void **sample, void **, QAVCdrStream *stream,
                                int deserializeEncapsulation, int deserializeSample, void *) {
    // Nothing is allocated here: *sample must already point to a record with a colour buffer, such
    // as one made by ShapeType_create_data.
    return ShapeTypePlugin_read(*sample, stream, deserializeEncapsulation, deserializeSample, false);
}

int ShapeTypePlugin_serialize_key(PRESTypePluginEndpointData, const void *key, QAVCdrStream *stream,
                                  int serializeEncapsulation, uint16_t encapsulationId, int serializeKey,
                                  void *) {
    return ShapeTypePlugin_write(key, stream, serializeEncapsulation, encapsulationId, serializeKey, true);
}

// The colour is the first member, so a sample's key is read by reading its colour and stopping.
int ShapeTypePlugin_serialized_sample_to_key(PRESTypePluginEndpointData, void *sample, QAVCdrStream *stream,
                                             int deserializeEncapsulation, int deserializeKey, void *) {
    return ShapeTypePlugin_read(sample, stream, deserializeEncapsulation, deserializeKey, true);
}

int ShapeTypePlugin_deserialize_key(PRESTypePluginEndpointData endpointData, void **key, void **,
                                    QAVCdrStream *stream, int deserializeEncapsulation, int deserializeKey,
                                    void *qos) {
    // A serialized key is laid out like the start of a serialized sample, so one reader serves
    // both.
    return ShapeTypePlugin_serialized_sample_to_key(endpointData, *key, stream, deserializeEncapsulation,
                                                    deserializeKey, qos);
}

// ---- sizes ----

uint32_t ShapeTypePlugin_get_serialized_sample_max_size(PRESTypePluginEndpointData, int includeEncapsulation,
                                                        uint16_t encapsulationId, uint32_t alignment) {
    // The longest colour takes 4 + 129 = 133 octets, padded to 136, and the three integers add 12,
    // which makes 148. This has to be updated by hand if the colour bound or the members change.
    return ShapeTypePlugin_size(includeEncapsulation, encapsulationId, alignment,
                                [](uint32_t a) { return ShapeTypePlugin_align(a, 4) - a + 148; });
}

uint32_t ShapeTypePlugin_get_serialized_sample_min_size(PRESTypePluginEndpointData, int includeEncapsulation,
                                                        uint16_t encapsulationId, uint32_t alignment) {
    // An empty colour still has its NUL: 4 + 1 = 5 octets, padded to 8, and 12 for the integers
    // make 20.
    return ShapeTypePlugin_size(includeEncapsulation, encapsulationId, alignment,
                                [](uint32_t a) { return ShapeTypePlugin_align(a, 4) - a + 20; });
}

uint32_t ShapeTypePlugin_get_serialized_key_max_size(PRESTypePluginEndpointData, int includeEncapsulation,
                                                     uint16_t encapsulationId, uint32_t alignment) {
    // No integer follows the colour in a key, so its 133 octets are not padded at the end.
    return ShapeTypePlugin_size(includeEncapsulation, encapsulationId, alignment, [](uint32_t a) {
        return ShapeTypePlugin_align(a, 4) - a + SHAPE_TYPE_KEY_MAX_SIZE;
    });
}

uint32_t ShapeTypePlugin_get_serialized_sample_size(PRESTypePluginEndpointData, int includeEncapsulation,
                                                    uint16_t encapsulationId, uint32_t alignment,
                                                    const void *sample) {
    // The sample itself must not be null. A null colour counts as a bare length word, 4 + 12 = 16
    // octets from alignment 0, although ShapeTypePlugin_writeMembers refuses to write such a
    // sample.
    const char *color = static_cast<const ShapeType *>(sample)->color;
    const uint32_t colorOctets =
        color != nullptr ? (uint32_t)strnlen(color, (size_t)SHAPE_TYPE_COLOR_BOUND) + 1 : 0;
    return ShapeTypePlugin_size(includeEncapsulation, encapsulationId, alignment, [colorOctets](uint32_t a) {
        return ShapeTypePlugin_bodySize(a, colorOctets);
    });
}

// ---- key hashes ----

// The colour serialized big-endian into the endpoint's key-hash stream, then hashed: the key can
// exceed 16 octets, so the hash is the MD5 of its 4 + L octets whatever the encapsulation.
int ShapeTypePlugin_colorToKeyHash(PRESTypePluginDefaultEndpointData *data, MIGKeyHash *keyHash,
                                   const char *color) {
    if (data == nullptr || data->md5Stream.buffer == nullptr || color == nullptr) {
        return 0;
    }
    // The endpoint has one such stream and it is reused for each hash, so two hashes on the same
    // endpoint data must not overlap. Zeroing it first clears what an earlier colour left behind.
    QAVCdrStream *stream = &data->md5Stream;
    QAVCdrStream_zeroBuffer(stream);
    // A fixed byte order makes the hash the same for peers of either endianness. "RED" is hashed
    // as the length 0, 0, 0, 4, then R, E, D and the NUL: 8 octets.
    QAVCdrStream_setByteOrder(stream, QAVCdr_BIG_ENDIAN);
    if (!QAVCdrStream_serializeString(stream, color, (uint32_t)SHAPE_TYPE_COLOR_BOUND)) {
        return 0;
    }
    return MIGKeyHash_compute(keyHash, stream, data->keyMaxSize);
}

int ShapeTypePlugin_instance_to_keyhash(PRESTypePluginEndpointData endpointData, MIGKeyHash *keyHash,
                                        const void *instance) {
    return ShapeTypePlugin_colorToKeyHash(static_cast<PRESTypePluginDefaultEndpointData *>(endpointData),
                                          keyHash, static_cast<const ShapeType *>(instance)->color);
}

// The received octets cannot be hashed directly, as their length word may be little-endian. The
// colour is therefore read into the endpoint's scratch sample, overwriting the previous one, and
// serialized again in big-endian order.
int ShapeTypePlugin_serialized_sample_to_keyhash(PRESTypePluginEndpointData endpointData,
                                                 QAVCdrStream *stream, MIGKeyHash *keyHash,
                                                 int deserializeEncapsulation, void *) {
    auto *data = static_cast<PRESTypePluginDefaultEndpointData *>(endpointData);
    if (data == nullptr || data->keyHashSample == nullptr ||
        !ShapeTypePlugin_read(data->keyHashSample, stream, deserializeEncapsulation, 1, true)) {
        return 0;
    }
    return ShapeTypePlugin_colorToKeyHash(data, keyHash,
                                          static_cast<ShapeType *>(data->keyHashSample)->color);
}

}  // namespace

PRESTypePlugin *ShapeTypePlugin_new() {
    PRESTypePlugin *plugin = nullptr;
    // The table is cleared after allocation, so an entry that is not assigned below stays null or
    // zero.
    if (QAVOsapiHeap_allocateStructure(&plugin, PRESTypePlugin) == nullptr) {
        return nullptr;
    }
    *plugin = PRESTypePlugin{};
    plugin->onParticipantAttached = ShapeTypePlugin_on_participant_attached;
    plugin->onParticipantDetached = ShapeTypePlugin_on_participant_detached;
    plugin->onEndpointAttached = ShapeTypePlugin_on_endpoint_attached;
    plugin->onEndpointDetached = ShapeTypePlugin_on_endpoint_detached;
    plugin->copySample = ShapeTypePlugin_copy_sample;
    // Creating, destroying, lending and returning samples goes to the default endpoint data, which
    // was given ShapeType's own create and delete functions in
    // ShapeTypePlugin_on_endpoint_attached.
    plugin->createSample = PRESTypePluginDefaultEndpointData_createSample;
    plugin->destroySample = PRESTypePluginDefaultEndpointData_destroySample;
    plugin->instanceToKeyHash = ShapeTypePlugin_instance_to_keyhash;
    plugin->serializedSampleToKeyHash = ShapeTypePlugin_serialized_sample_to_keyhash;
    plugin->serialize = ShapeTypePlugin_serialize;
    plugin->deserialize = ShapeTypePlugin_deserialize;
    plugin->getSample = PRESTypePluginDefaultEndpointData_getSample;
    plugin->returnSample = PRESTypePluginDefaultEndpointData_returnSample;
    plugin->getSerializedSampleMaxSize = ShapeTypePlugin_get_serialized_sample_max_size;
    plugin->getSerializedSampleMinSize = ShapeTypePlugin_get_serialized_sample_min_size;
    plugin->getSerializedSampleSize = ShapeTypePlugin_get_serialized_sample_size;
    plugin->getKeyKind = ShapeTypePlugin_get_key_kind;
    plugin->getKey = PRESTypePluginDefaultEndpointData_getKey;
    plugin->returnKey = PRESTypePluginDefaultEndpointData_returnKey;
    plugin->getSerializedKeyMaxSize = ShapeTypePlugin_get_serialized_key_max_size;
    plugin->instanceToKey = ShapeTypePlugin_instance_to_key;
    // The same function serves both directions, as a key holder is a ShapeType too. Turning a key
    // into an instance sets its colour and leaves the coordinates as they were.
    plugin->keyToInstance = ShapeTypePlugin_instance_to_key;
    plugin->serializeKey = ShapeTypePlugin_serialize_key;
    plugin->deserializeKey = ShapeTypePlugin_deserialize_key;
    plugin->serializedSampleToKey = ShapeTypePlugin_serialized_sample_to_key;
    // The type code is a static object shared by all tables made here, so it must outlive them and
    // is not freed with them.
    plugin->typeCode = ShapeType_get_typecode();
    plugin->tag = PRES_TYPEPLUGIN_TAG_DEFAULT;
    plugin->version = PRES_TYPEPLUGIN_VERSION;
    plugin->getBuffer = PRESTypePluginDefaultEndpointData_getBuffer;
    plugin->returnBuffer = PRESTypePluginDefaultEndpointData_returnBuffer;
    plugin->typeName = "ShapeType";
    return plugin;
}

// Frees the table alone: the type code and the type name it points to are static.
void ShapeTypePlugin_delete(PRESTypePlugin *plugin) {
    if (plugin != nullptr) {
        QAVOsapiHeap_freeStructure(plugin);
    }
}
