// Reading's type code and type plug-in: what any program of the type needs, whichever API it uses.
// It is C++ (the plug-in's headers are), in an object file of its own with nothing of the C++ API,
// so that a C program links it with the C API alone and registers the type with
// Reading_register_type.
//
// On the wire (behind the 4-octet encapsulation header when there is one, alignment counted from
// the octet after it) a sample is three 32-bit integers: sensor, count, millidegrees; a key is the
// sensor alone. A key of at most 16 octets is its own key hash (zero-padded, big-endian).
#include "reading_plugin.h"

#include <cstdlib>

#include "dds_c/dds_domain_participant.h"
#include "wire/cdr/key_hash.h"
#include "wire/cdr/stream.h"
#include "wire/cdr/type_plugin.h"

namespace {

// The octets of the one key member, a CDR long. The constant sizes both the body that key_size
// reports and the stream that on_endpoint_attached asks for key hashing, so a second key member
// would have to raise it, or both would be too small.
constexpr uint32_t READING_KEY_MAX_SIZE = 4;

// Fields not named here stay zero from the value initialization. The const_cast only satisfies the
// non-const field type: the names are string literals and must not be written through.
DDS_TypeCodeMember member(const char *name, uint8_t flags) {
    DDS_TypeCodeMember m{};
    m.name = const_cast<char *>(name);
    m.bits = DDS_TypeCodeMember_NOT_BITFIELD;
    m.type = &DDS_PrimitiveTc_long;
    m.flags = flags;
    m.visibility = DDS_TypeCodeMember_VISIBILITY_PUBLIC;
    return m;
}

// The entries stand in the order in which write and read pass the fields over the wire. A
// reordering has to be made in both places, or the announced type no longer describes the octets.
DDS_TypeCodeMember g_members[] = {member("sensor", DDS_TypeCodeMember_FLAG_KEY), member("count", 0),
                                  member("millidegrees", 0)};

// Refers to g_members rather than copying it, and takes the count from the array (three entries,
// 3), so a member added there is counted without a change here. As the type is a struct and not a
// union, default_index is -1: there is no default member.
DDS_TypeCode g_typecode = [] {
    DDS_TypeCode tc{};
    tc.kind = DDS_TK_STRUCT;
    tc.default_index = -1;
    tc.name = const_cast<char *>("Reading");
    tc.member_count = sizeof(g_members) / sizeof(g_members[0]);
    tc.members = g_members;
    return tc;
}();

// ---- samples and keys: plain records ----

void *create_sample() {
    // Zeroed memory makes a new record a valid Reading at once, and a failed allocation is passed
    // on as null. It has to be paired with free, as delete_sample does.
    return calloc(1, sizeof(Reading));
}

void delete_sample(void *sample) {
    free(sample);
}

// Assignment is a complete copy because Reading holds three integers and no pointers. A string or
// sequence member would need its own storage copied here, and released in delete_sample.
int copy_sample(PRESTypePluginEndpointData, void *destination, const void *source) {
    *static_cast<Reading *>(destination) = *static_cast<const Reading *>(source);
    return 1;
}

// A key is held in a whole Reading with just the sensor meaningful. That lets the table use this
// function in both directions, as instanceToKey and keyToInstance; count and millidegrees of the
// destination keep whatever they held.
int instance_to_key(PRESTypePluginEndpointData, void *destination, const void *source) {
    static_cast<Reading *>(destination)->sensor = static_cast<const Reading *>(source)->sensor;
    return 1;
}

int32_t get_key_kind() {
    return PRES_TYPEPLUGIN_USER_KEY;
}

// ---- serialization ----

// Writes or reads the optional header, then the members (the key alone when keyOnly).
int write(const void *sample, QAVCdrStream *stream, int withHeader, uint16_t encapsulationId, int withMembers,
          bool keyOnly) {
    char *origin = nullptr;
    // With withHeader zero the stream goes on with the alignment origin it came with, and origin
    // is not used.
    if (withHeader && !QAVCdrStream_serializeEncapsulationHeader(stream, encapsulationId, &origin)) {
        return 0;
    }
    const auto *reading = static_cast<const Reading *>(sample);
    // The chain stops at the first field that does not fit, and with keyOnly it ends after the
    // sensor. Behind a header the body is 12 octets for a sample and 4 for a key, the same figures
    // the size functions report.
    if (withMembers && (!QAVCdrStream_serializeLong(stream, reading->sensor) ||
                        (!keyOnly && (!QAVCdrStream_serializeLong(stream, reading->count) ||
                                      !QAVCdrStream_serializeLong(stream, reading->millidegrees))))) {
        return 0;
    }
    // The body is aligned from the octet after the header; the origin handed out by the header
    // call goes back into the stream once the body is done, so that it does not govern what
    // follows.
    if (withHeader) {
        stream->alignmentOrigin = origin;
    }
    return 1;
}

// The mirror of write, with the same order of fields. With keyOnly the stream is left right after
// the sensor, and count and millidegrees of the record are not touched. A failure part way leaves
// the fields read so far in the record.
int read(void *sample, QAVCdrStream *stream, int withHeader, int withMembers, bool keyOnly) {
    char *origin = nullptr;
    if (withHeader && !QAVCdrStream_deserializeEncapsulationHeader(stream, &origin)) {
        return 0;
    }
    auto *reading = static_cast<Reading *>(sample);
    if (withMembers && (!QAVCdrStream_deserializeLong(stream, &reading->sensor) ||
                        (!keyOnly && (!QAVCdrStream_deserializeLong(stream, &reading->count) ||
                                      !QAVCdrStream_deserializeLong(stream, &reading->millidegrees))))) {
        return 0;
    }
    if (withHeader) {
        stream->alignmentOrigin = origin;
    }
    return 1;
}

int serialize(PRESTypePluginEndpointData, const void *sample, QAVCdrStream *stream, int withHeader,
              uint16_t encapsulationId, int withSample, void *) {
    return write(sample, stream, withHeader, encapsulationId, withSample, false);
}

// Decodes into the record that *sample already points at: nothing is allocated and the pointer is
// not replaced, so the caller must supply a record. With withSample zero just the header is
// consumed.
int deserialize(PRESTypePluginEndpointData, void **sample, void **, QAVCdrStream *stream, int withHeader,
                int withSample, void *) {
    return read(*sample, stream, withHeader, withSample, false);
}

// The key passed in is a whole Reading, as made by the key pool, of which write looks at the
// sensor alone.
int serialize_key(PRESTypePluginEndpointData, const void *key, QAVCdrStream *stream, int withHeader,
                  uint16_t encapsulationId, int withKey, void *) {
    return write(key, stream, withHeader, encapsulationId, withKey, true);
}

// The key is the first member: a sample's key is read by stopping after it.
int serialized_sample_to_key(PRESTypePluginEndpointData, void *sample, QAVCdrStream *stream, int withHeader,
                             int withKey, void *) {
    return read(sample, stream, withHeader, withKey, true);
}

// Does the same work as serialized_sample_to_key, since a key and a sample begin with the same
// octets; the two differ in taking the record through a pointer to a pointer or directly.
int deserialize_key(PRESTypePluginEndpointData, void **key, void **, QAVCdrStream *stream, int withHeader,
                    int withKey, void *) {
    return read(*key, stream, withHeader, withKey, true);
}

// ---- sizes: a header of 4 octets (2-aligned), then a body counted from alignment 0 ----

uint32_t align4(uint32_t position) {
    // Rounds up to a multiple of 4: 5 becomes 8 & ~3 = 8, while 8 becomes 11 & ~3 = 8 and so
    // stays.
    return (position + 3) & ~3u;
}

// The octets a body adds to a stream standing at position alignment, padding included. The result
// is an increment, not the new position.
uint32_t size(int withHeader, uint16_t encapsulationId, uint32_t alignment, uint32_t bodyOctets) {
    if (!withHeader) {
        // Without a header the body itself is aligned to 4: from position 6, a sample takes 8 - 6
        // + 12 = 14 octets.
        return align4(alignment) - alignment + bodyOctets;
    }
    // Sizes are worked out for plain CDR in either byte order. Any other id yields 1, which cannot
    // be mistaken for a real size with a header, as the smallest of those is 4 + 4 = 8.
    if (encapsulationId != QAVCdr_ENCAPSULATION_ID_CDR_BE &&
        encapsulationId != QAVCdr_ENCAPSULATION_ID_CDR_LE) {
        return 1;
    }
    // Just the header is padded, to 2; the body needs no padding because its alignment starts
    // afresh behind the header. From position 3, a sample takes 1 + 4 + 12 = 17 octets.
    return ((alignment + 1) & ~1u) - alignment + 4 + bodyOctets;
}

uint32_t sample_size(PRESTypePluginEndpointData, int withHeader, uint16_t encapsulationId,
                     uint32_t alignment) {
    return size(withHeader, encapsulationId, alignment, 12);
}

// The sample is ignored because each Reading has the same size on the wire. A member of variable
// length would have to be measured here.
uint32_t sample_size_of(PRESTypePluginEndpointData, int withHeader, uint16_t encapsulationId,
                        uint32_t alignment, const void *) {
    return size(withHeader, encapsulationId, alignment, 12);
}

uint32_t key_size(PRESTypePluginEndpointData, int withHeader, uint16_t encapsulationId, uint32_t alignment) {
    return size(withHeader, encapsulationId, alignment, READING_KEY_MAX_SIZE);
}

// ---- key hashes: the key serialized big-endian into the endpoint's key-hash stream ----

int sensor_to_keyhash(PRESTypePluginDefaultEndpointData *data, MIGKeyHash *keyHash, DDS_Long sensor) {
    // The stream belongs to the endpoint data and is rewritten by each call, so two calls for the
    // same endpoint must not overlap.
    if (data == nullptr || data->md5Stream.buffer == nullptr) {
        return 0;
    }
    QAVCdrStream *stream = &data->md5Stream;
    QAVCdrStream_zeroBuffer(stream);
    // The byte order is fixed whatever the host's own, so that writers and readers on different
    // machines get the same hash for a sensor. Sensor 7 is written as 00 00 00 07, which the
    // padding extends with twelve zero octets.
    QAVCdrStream_setByteOrder(stream, QAVCdr_BIG_ENDIAN);
    return QAVCdrStream_serializeLong(stream, sensor) &&
           MIGKeyHash_compute(keyHash, stream, data->keyMaxSize);
}

int instance_to_keyhash(PRESTypePluginEndpointData endpointData, MIGKeyHash *keyHash, const void *instance) {
    return sensor_to_keyhash(static_cast<PRESTypePluginDefaultEndpointData *>(endpointData), keyHash,
                             static_cast<const Reading *>(instance)->sensor);
}

// Hashes a sample still in its wire form: the sensor is decoded into the endpoint's scratch record
// and serialized again. Going through the decoded value makes the hash independent of the byte
// order the sender used. The scratch record is overwritten by each call.
int serialized_sample_to_keyhash(PRESTypePluginEndpointData endpointData, QAVCdrStream *stream,
                                 MIGKeyHash *keyHash, int withHeader, void *) {
    auto *data = static_cast<PRESTypePluginDefaultEndpointData *>(endpointData);
    if (data == nullptr || data->keyHashSample == nullptr ||
        !read(data->keyHashSample, stream, withHeader, 1, true)) {
        return 0;
    }
    return sensor_to_keyhash(data, keyHash, static_cast<Reading *>(data->keyHashSample)->sensor);
}

// ---- participant and endpoints: the default data, with sample and key pools ----

PRESTypePluginParticipantData on_participant_attached(void *, const PRESTypePluginParticipantInfo *info, int,
                                                      void *, DDS_TypeCode *) {
    // The info may be null, and the default data is then made without a property list.
    return PRESTypePluginDefaultParticipantData_new(info != nullptr ? &info->propertyList : nullptr);
}

void on_participant_detached(PRESTypePluginParticipantData participantData) {
    PRESTypePluginDefaultParticipantData_delete(participantData);
}

// Both pools use the same create and delete functions because a key is stored as a whole Reading.
// Unlike at the participant, info must not be null here: its endpointKind is read.
PRESTypePluginEndpointData on_endpoint_attached(PRESTypePluginParticipantData participantData,
                                                const PRESTypePluginEndpointInfo *info, int, void *) {
    PRESTypePluginEndpointData endpointData = PRESTypePluginDefaultEndpointData_newWithKeyPool(
        participantData, info, create_sample, delete_sample, create_sample, delete_sample);
    if (endpointData == nullptr) {
        return nullptr;
    }
    // Readers and writers both hash keys and get the stream; the pool for serialized samples is
    // made for writers alone. endpointData is passed again as the first argument for the two size
    // functions. If either step fails, the endpoint data is deleted as a whole and the attachment
    // refused.
    if (!PRESTypePluginDefaultEndpointData_createMD5Stream(endpointData, READING_KEY_MAX_SIZE) ||
        (info->endpointKind == PRES_TYPEPLUGIN_ENDPOINT_WRITER &&
         !PRESTypePluginDefaultEndpointData_createWriterPool(endpointData, info, sample_size, endpointData,
                                                             sample_size_of, endpointData))) {
        PRESTypePluginDefaultEndpointData_delete(endpointData);
        return nullptr;
    }
    return endpointData;
}

void on_endpoint_detached(PRESTypePluginEndpointData endpointData) {
    PRESTypePluginDefaultEndpointData_delete(endpointData);
}

}  // namespace

// The type code is static and shared with each table made by ReadingPlugin_new, so a caller must
// not free it.
DDS_TypeCode *Reading_get_typecode() {
    return &g_typecode;
}

// The calloc leaves the entries not assigned below null.
PRESTypePlugin *ReadingPlugin_new() {
    auto *plugin = static_cast<PRESTypePlugin *>(calloc(1, sizeof(PRESTypePlugin)));
    if (plugin == nullptr) {
        return nullptr;
    }
    plugin->onParticipantAttached = on_participant_attached;
    plugin->onParticipantDetached = on_participant_detached;
    plugin->onEndpointAttached = on_endpoint_attached;
    plugin->onEndpointDetached = on_endpoint_detached;
    plugin->copySample = copy_sample;
    plugin->createSample = PRESTypePluginDefaultEndpointData_createSample;
    plugin->destroySample = PRESTypePluginDefaultEndpointData_destroySample;
    plugin->instanceToKeyHash = instance_to_keyhash;
    plugin->serializedSampleToKeyHash = serialized_sample_to_keyhash;
    plugin->serialize = serialize;
    plugin->deserialize = deserialize;
    plugin->getSample = PRESTypePluginDefaultEndpointData_getSample;
    plugin->returnSample = PRESTypePluginDefaultEndpointData_returnSample;
    // One function answers for both the largest and the smallest size, as samples do not vary in
    // length.
    plugin->getSerializedSampleMaxSize = sample_size;
    plugin->getSerializedSampleMinSize = sample_size;
    plugin->getSerializedSampleSize = sample_size_of;
    plugin->getKeyKind = get_key_kind;
    plugin->getKey = PRESTypePluginDefaultEndpointData_getKey;
    plugin->returnKey = PRESTypePluginDefaultEndpointData_returnKey;
    plugin->getSerializedKeyMaxSize = key_size;
    plugin->instanceToKey = instance_to_key;
    plugin->keyToInstance = instance_to_key;
    plugin->serializeKey = serialize_key;
    plugin->deserializeKey = deserialize_key;
    plugin->serializedSampleToKey = serialized_sample_to_key;
    plugin->typeCode = Reading_get_typecode();
    plugin->tag = PRES_TYPEPLUGIN_TAG_DEFAULT;
    plugin->version = PRES_TYPEPLUGIN_VERSION;
    plugin->getBuffer = PRESTypePluginDefaultEndpointData_getBuffer;
    plugin->returnBuffer = PRESTypePluginDefaultEndpointData_returnBuffer;
    plugin->typeName = "Reading";
    return plugin;
}

// Frees the table alone; the type code and the type name it points at are static.
void ReadingPlugin_delete(PRESTypePlugin *plugin) {
    free(plugin);
}

extern "C" const char *Reading_get_type_name(void) {
    return "Reading";
}

extern "C" DDS_ReturnCode_t Reading_register_type(DDS_DomainParticipant *participant, const char *type_name) {
    // A null participant and a failed allocation end in the same error, before anything is
    // registered.
    PRESTypePlugin *plugin = participant != nullptr ? ReadingPlugin_new() : nullptr;
    if (plugin == nullptr) {
        return DDS_RETCODE_ERROR;
    }
    // The participant keeps a copy of the table.
    const DDS_ReturnCode_t result =
        DDS_DomainParticipant_register_type(participant, type_name, plugin, nullptr);
    // The table goes whether the participant accepted it or not, so a refused registration leaks
    // nothing.
    ReadingPlugin_delete(plugin);
    return result;
}
