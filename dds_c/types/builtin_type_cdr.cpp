// CDR form of the built-in data types: serialization, deserialization, serialized sizes, keys and
// key hashes.
//
// A string travels as a CDR string (4-aligned length counting the NUL, the characters, the NUL);
// octets as a 4-aligned signed length and that many octets. The keyed types start with their key,
// so a key holder (a complete sample of the type) and a serialized sample both begin with it, and
// the key operations are shared by the two keyed types through the key field at offset 0.
//
// Received samples are read into the buffers of a pooled sample: every length read is bounded by
// the endpoint's allocation size (the buffer's size) and by the octets left before anything is
// copied, and a refused sample stops the stream where the fault was found.

#include <cstdio>
#include <cstring>

#include "dds_c/dds_string.h"
#include "dds_c/types/builtin_type_cdr.h"
#include "dds_c/types/builtin_type_plugin.h"
#include "dds_c/types/dds_log.h"
#include "wire/cdr/key_hash.h"
#include "wire/cdr/stream.h"

// Puts the error log calls of this file under one submodule mask and one level. The argument after
// the method name is the message template, so a call needs at least that one, followed by the
// values the template takes.
#define DDSBuiltinType_logError(methodName, ...) \
    DDSLog_logIf(DDS_SUBMODULE_MASK_BUILTIN_TYPE, QAVLog_LEVEL_ERROR, methodName, __VA_ARGS__)

namespace {

// The returned record holds the limits used below: allocSize bounds the string or value,
// allocKeySize bounds the key, and maxKeySize decides how a key hash is formed.
const DDS_BuiltinTypeSizes *DDSBuiltinType_sizesOf(PRESTypePluginEndpointData endpointData) {
    return DDS_BuiltinTypePlugin_getEndpointSizes(endpointData);
}

// Logs and returns false, so that a check can refuse and report in one statement. In the plugin
// functions that return int the false becomes 0. The size functions ignore the result and return 0
// themselves.
bool DDSBuiltinType_fail(const char *methodName, const char *text) {
    DDSBuiltinType_logError(methodName, &DDS_BUILTIN_TYPE_LOG_TEXT_s, text);
    return false;
}

// ---- encapsulation ----

// The header, when asked for; the origin before it goes to *origin for restoreOrigin.
bool DDSBuiltinType_writeHeader(QAVCdrStream *stream, int serializeEncapsulation, uint16_t encapsulationId,
                                char **origin, const char *methodName) {
    // Success without a header leaves *origin as the caller set it. Callers start it at nullptr,
    // so the later restoreOrigin does nothing.
    if (!serializeEncapsulation) {
        return true;
    }
    // The tests run from left to right. An id other than plain big or little endian CDR is refused
    // before the stream is touched, and room for the header is checked before it is written.
    // sampleStart accepts the same two ids, so a new id has to be added in both places.
    if ((encapsulationId != QAVCdr_ENCAPSULATION_ID_CDR_BE &&
         encapsulationId != QAVCdr_ENCAPSULATION_ID_CDR_LE) ||
        !QAVCdrStream_checkSize(stream, QAVCdr_ENCAPSULATION_HEADER_SIZE) ||
        !QAVCdrStream_serializeEncapsulationHeader(stream, encapsulationId, origin)) {
        DDSBuiltinType_logError(methodName, &DDS_BUILTIN_TYPE_LOG_SERIALIZATION_ERROR_s, "cdr encapsulation");
        return false;
    }
    return true;
}

// Reading counterpart of writeHeader with the same contract: no header asked for counts as
// success, and *origin is meant for restoreOrigin once the sample has been read.
bool DDSBuiltinType_readHeader(QAVCdrStream *stream, int deserializeEncapsulation, char **origin,
                               const char *methodName) {
    if (deserializeEncapsulation && !QAVCdrStream_deserializeEncapsulationHeader(stream, origin)) {
        DDSBuiltinType_logError(methodName, &DDS_BUILTIN_TYPE_LOG_DESERIALIZATION_ERROR_s,
                                "cdr encapsulation");
        return false;
    }
    return true;
}

// Alignment after the sample is measured from where it was before the header again.
void DDSBuiltinType_restoreOrigin(QAVCdrStream *stream, int encapsulation, char *origin) {
    // Both tests are needed. Without a header the origin never moved, and a null origin means that
    // none was handed back; storing it would leave the stream with no base for its alignment.
    if (encapsulation && origin != nullptr) {
        stream->alignmentOrigin = origin;
    }
}

// ---- strings and octets ----

// A string of fewer than allocSize characters, written with allocSize as its bound.
bool DDSBuiltinType_writeString(QAVCdrStream *stream, const char *text, DDS_Long allocSize,
                                const char *tooLong, const char *methodName) {
    // allocSize is tested first because a negative value cast to size_t would become a huge bound.
    // strnlen then looks at no more than allocSize characters. With allocSize 8, a string of 7
    // characters passes and one of 8 is refused, since its NUL would not fit.
    if (allocSize < 1 || strnlen(text, (size_t)allocSize) >= (size_t)allocSize) {
        return DDSBuiltinType_fail(methodName, tooLong);
    }
    // A failure here, such as a stream with too little room, is returned without a log entry; only
    // the length refusal above is logged.
    return QAVCdrStream_serializeString(stream, text, (uint32_t)allocSize) != 0;
}

// Writes the length and then the octets with no padding between them, since octets need no
// alignment. The length is trusted to be non-negative and within the allocation, which checkOctets
// establishes before the callers get here.
bool DDSBuiltinType_writeOctets(QAVCdrStream *stream, DDS_Long length, const DDS_Octet *value) {
    if (!QAVCdrStream_serializeLong(stream, length)) {
        return false;
    }
    // For length 0 the test ends before value is used, so an empty sample may carry a null value
    // pointer.
    return length < 1 || QAVCdrStream_serializePrimitiveArrayNative(stream, value, length, QAVCdr_OCTET_KIND);
}

// A received string into a buffer of allocSize octets.
bool DDSBuiltinType_readString(QAVCdrStream *stream, char *buffer, DDS_Long allocSize, const char *what,
                               const char *methodName) {
    // The size is tested before the cast because a negative allocSize would turn into a very large
    // unsigned bound and no longer limit the copy. A null buffer is refused here too, so callers
    // can pass on the pointer of a sample that has none.
    if (buffer == nullptr || allocSize < 1 ||
        !QAVCdrStream_deserializeString(stream, buffer, (uint32_t)allocSize)) {
        DDSBuiltinType_logError(methodName, &DDS_BUILTIN_TYPE_LOG_DESERIALIZATION_ERROR_s, what);
        return false;
    }
    return true;
}

// A received length and its octets into a buffer of allocSize octets. A negative length is
// refused: no sample of ours carries one.
bool DDSBuiltinType_readOctets(QAVCdrStream *stream, DDS_Long *length, DDS_Octet *value, DDS_Long allocSize,
                               const char *methodName) {
    // The length goes into a local first, so the sample's own length keeps its old value unless
    // the whole read succeeds. The octets in the value buffer may already have changed by then.
    DDS_Long received = 0;
    if (!QAVCdrStream_deserializeLong(stream, &received) || received < 0) {
        DDSBuiltinType_logError(methodName, &DDS_BUILTIN_TYPE_LOG_DESERIALIZATION_ERROR_s, "length");
        return false;
    }
    // Must come before the copy: received is taken from the stream, and the buffer holds only
    // allocSize octets. A length equal to allocSize is accepted, because octets need no room for a
    // NUL.
    if (received > allocSize) {
        return DDSBuiltinType_fail(methodName, "value length is greater than alloc size");
    }
    // The buffer matters only when there is something to copy, so a length of 0 is accepted even
    // with a null value pointer.
    if (received > 0 && (value == nullptr || !QAVCdrStream_deserializePrimitiveArrayNative(
                                                 stream, value, received, QAVCdr_OCTET_KIND))) {
        DDSBuiltinType_logError(methodName, &DDS_BUILTIN_TYPE_LOG_DESERIALIZATION_ERROR_s, "value");
        return false;
    }
    *length = received;
    return true;
}

// ---- sample checks before writing ----

// maxSizeProperty: the participant property that raises the allocation, named in the refusal of a
// sample longer than it.
bool DDSBuiltinType_checkOctets(DDS_Long length, const DDS_Octet *value, bool keyed, const char *key,
                                DDS_Long allocSize, const char *maxSizeProperty, const char *methodName) {
    // The checks run in a fixed order and the first one to fail is the one reported. Later steps
    // rely on them: writeOctets uses the length without testing its range and reads value whenever
    // the length is above 0.
    if (length < 0) {
        return DDSBuiltinType_fail(methodName, "length cannot be smaller than zero");
    }
    if (value == nullptr && length != 0) {
        return DDSBuiltinType_fail(methodName, "value can be NULL only when length is zero");
    }
    // For the unkeyed type the caller passes false and a null key, so the key argument is then
    // ignored.
    if (keyed && key == nullptr) {
        return DDSBuiltinType_fail(methodName, "key cannot be NULL");
    }
    // A length equal to allocSize is allowed, unlike a string, which must stay below it. With
    // allocSize 16, 16 octets pass and 17 are refused.
    if (length > allocSize) {
        char text[192];
        // snprintf cuts the text at the size of the buffer, so a long property name shortens the
        // message instead of overrunning it.
        snprintf(
            text, sizeof(text),
            "value length %d cannot be greater than alloc size %d (the participant property %s raises it)",
            (int)length, (int)allocSize, maxSizeProperty);
        return DDSBuiltinType_fail(methodName, text);
    }
    return true;
}

// ---- sizes ----

uint32_t DDSBuiltinType_round4(uint32_t x) {
    // Adding 3 and clearing the two low bits gives the next multiple of 4: 5 becomes 8, while 8
    // becomes 11 and then 8 again. Valid for x up to UINT32_MAX - 3, above which the addition
    // wraps.
    return (x + 3u) & ~3u;
}

// The start of the sample proper (d): after the header when included. UINT32_MAX for an id that
// has no header of ours.
bool DDSBuiltinType_sampleStart(uint32_t *start, int includeEncapsulation, uint16_t encapsulationId,
                                uint32_t currentAlignment, const char *methodName) {
    // With no header the id is not looked at, so whatever id is passed is accepted in that case.
    if (!includeEncapsulation) {
        *start = currentAlignment;
        return true;
    }
    // These are the two ids that writeHeader accepts, so a size is computed only for a header that
    // can also be written. On refusal *start is not set; the size functions then return 1.
    if (encapsulationId != QAVCdr_ENCAPSULATION_ID_CDR_BE &&
        encapsulationId != QAVCdr_ENCAPSULATION_ID_CDR_LE) {
        DDSBuiltinType_logError(methodName, &DDS_BUILTIN_TYPE_LOG_INVALID_ENCAPSULATION_d,
                                (int)encapsulationId);
        return false;
    }
    *start = ((currentAlignment + 1u) & ~1u) + 4u;
    return true;
}

// Turns a signed size or length into an unsigned one, with negative values counting as 0. A plain
// cast would make -1 into 4294967295 and spoil the sums it is used in.
uint32_t DDSBuiltinType_nonNegative(DDS_Long value) {
    return value > 0 ? (uint32_t)value : 0u;
}

}  // namespace

// ---- serialize ----

int DDS_StringPlugin_serialize(PRESTypePluginEndpointData endpointData, const void *sample,
                               QAVCdrStream *stream, int serializeEncapsulation, uint16_t encapsulationId,
                               int serializeSample, void *) {
    // The steps are the same in the four serialize functions: check the sample, write the header,
    // write the fields, restore the origin. A sample refused by the first check leaves the stream
    // as it was.
    static const char *const METHOD_NAME = "DDS_StringPlugin_serialize";
    // The sample is a pointer to the string pointer, not the characters themselves, which is why
    // two levels are tested for null below.
    const DDS_String *string = static_cast<const DDS_String *>(sample);
    // The sample is looked at only when it is to be written. A call that asks for just the header
    // may pass a null sample.
    if (serializeSample && (string == nullptr || *string == nullptr)) {
        return DDSBuiltinType_fail(METHOD_NAME, "string cannot be NULL");
    }
    char *origin = nullptr;
    if (!DDSBuiltinType_writeHeader(stream, serializeEncapsulation, encapsulationId, &origin, METHOD_NAME)) {
        return 0;
    }
    // The length is checked inside writeString, after the header has gone out. A string that is
    // too long therefore fails with the header already in the stream, and the write position is
    // not taken back.
    const bool ok =
        !serializeSample ||
        DDSBuiltinType_writeString(stream, *string, DDSBuiltinType_sizesOf(endpointData)->allocSize,
                                   "string length cannot be greater or equal than alloc size", METHOD_NAME);
    // Runs after success and after a failed write alike, so the alignment base is put back in both
    // cases.
    DDSBuiltinType_restoreOrigin(stream, serializeEncapsulation, origin);
    return ok;
}

// Unlike the string version, this one checks the length limit before the header, so an oversized
// or inconsistent sample is refused with nothing written.
int DDS_OctetsPlugin_serialize(PRESTypePluginEndpointData endpointData, const void *sample,
                               QAVCdrStream *stream, int serializeEncapsulation, uint16_t encapsulationId,
                               int serializeSample, void *) {
    static const char *const METHOD_NAME = "DDS_OctetsPlugin_serialize";
    const DDS_Octets *octets = static_cast<const DDS_Octets *>(sample);
    const DDS_BuiltinTypeSizes *sizes = DDSBuiltinType_sizesOf(endpointData);
    if (serializeSample &&
        !DDSBuiltinType_checkOctets(octets->length, octets->value, false, nullptr, sizes->allocSize,
                                    "dds.builtin_type.octets.max_size", METHOD_NAME)) {
        return 0;
    }
    char *origin = nullptr;
    if (!DDSBuiltinType_writeHeader(stream, serializeEncapsulation, encapsulationId, &origin, METHOD_NAME)) {
        return 0;
    }
    // checkOctets has already passed at this point if the sample is to be written, so only the
    // stream itself can still make this fail.
    const bool ok = !serializeSample || DDSBuiltinType_writeOctets(stream, octets->length, octets->value);
    DDSBuiltinType_restoreOrigin(stream, serializeEncapsulation, origin);
    return ok;
}

// Writes key and value as two CDR strings, each under its own limit. Null pointers are refused
// before the header; lengths are checked only as each string is written, so a value that is too
// long is found when header and key are already in the stream.
int DDS_KeyedStringPlugin_serialize(PRESTypePluginEndpointData endpointData, const void *sample,
                                    QAVCdrStream *stream, int serializeEncapsulation,
                                    uint16_t encapsulationId, int serializeSample, void *) {
    static const char *const METHOD_NAME = "DDS_KeyedStringPlugin_serialize";
    const DDS_KeyedString *keyed = static_cast<const DDS_KeyedString *>(sample);
    const DDS_BuiltinTypeSizes *sizes = DDSBuiltinType_sizesOf(endpointData);
    if (serializeSample && keyed->value == nullptr) {
        return DDSBuiltinType_fail(METHOD_NAME, "value cannot be NULL");
    }
    if (serializeSample && keyed->key == nullptr) {
        return DDSBuiltinType_fail(METHOD_NAME, "key cannot be NULL");
    }
    char *origin = nullptr;
    if (!DDSBuiltinType_writeHeader(stream, serializeEncapsulation, encapsulationId, &origin, METHOD_NAME)) {
        return 0;
    }
    // The key has to go first. serializedSampleToKeyhash reads it from the front of a serialized
    // sample without knowing what follows, so swapping the two would make it hash the value.
    const bool ok =
        !serializeSample ||
        (DDSBuiltinType_writeString(stream, keyed->key, sizes->allocKeySize,
                                    "key length cannot be greater or equal than alloc key size",
                                    METHOD_NAME) &&
         DDSBuiltinType_writeString(stream, keyed->value, sizes->allocSize,
                                    "value length cannot be greater or equal than alloc size", METHOD_NAME));
    DDSBuiltinType_restoreOrigin(stream, serializeEncapsulation, origin);
    return ok;
}

// Mixes the two ways of checking: length, value pointer and null key are tested before the header,
// but the length of the key is tested only when writeString reaches it.
int DDS_KeyedOctetsPlugin_serialize(PRESTypePluginEndpointData endpointData, const void *sample,
                                    QAVCdrStream *stream, int serializeEncapsulation,
                                    uint16_t encapsulationId, int serializeSample, void *) {
    static const char *const METHOD_NAME = "DDS_KeyedOctetsPlugin_serialize";
    const DDS_KeyedOctets *keyed = static_cast<const DDS_KeyedOctets *>(sample);
    const DDS_BuiltinTypeSizes *sizes = DDSBuiltinType_sizesOf(endpointData);
    if (serializeSample &&
        !DDSBuiltinType_checkOctets(keyed->length, keyed->value, true, keyed->key, sizes->allocSize,
                                    "dds.builtin_type.keyed_octets.max_size", METHOD_NAME)) {
        return 0;
    }
    char *origin = nullptr;
    if (!DDSBuiltinType_writeHeader(stream, serializeEncapsulation, encapsulationId, &origin, METHOD_NAME)) {
        return 0;
    }
    // The && chain stops at the first failure, so no octets follow a key that was refused.
    const bool ok = !serializeSample ||
                    (DDSBuiltinType_writeString(stream, keyed->key, sizes->allocKeySize,
                                                "key length cannot be greater or equal than alloc key size",
                                                METHOD_NAME) &&
                     DDSBuiltinType_writeOctets(stream, keyed->length, keyed->value));
    DDSBuiltinType_restoreOrigin(stream, serializeEncapsulation, origin);
    return ok;
}

// ---- deserialize ----

int DDS_StringPlugin_deserialize(PRESTypePluginEndpointData endpointData, void **sample, void **,
                                 QAVCdrStream *stream, int deserializeEncapsulation, int deserializeSample,
                                 void *) {
    static const char *const METHOD_NAME = "DDS_StringPlugin_deserialize";
    char *origin = nullptr;
    // A header that cannot be read ends the call before the sample is touched.
    if (!DDSBuiltinType_readHeader(stream, deserializeEncapsulation, &origin, METHOD_NAME)) {
        return 0;
    }
    // There are three levels here: sample points to a pointer to the DDS_String, which is itself
    // the pointer to the character buffer. The buffer must already exist, as nothing is allocated
    // on this path.
    DDS_String *string = sample != nullptr ? static_cast<DDS_String *>(*sample) : nullptr;
    // A missing sample is passed on as a null buffer, so readString refuses it and logs it. When
    // deserializeSample is 0 the sample is not needed and the call succeeds after the header.
    const bool ok =
        !deserializeSample ||
        DDSBuiltinType_readString(stream, string != nullptr ? *string : nullptr,
                                  DDSBuiltinType_sizesOf(endpointData)->allocSize, "sample", METHOD_NAME);
    DDSBuiltinType_restoreOrigin(stream, deserializeEncapsulation, origin);
    return ok;
}

// Fills the length and the existing value buffer of the sample. The length changes only when all
// octets were read, so a refused sample can hold a mix of the old length and new octets and must
// not be used.
int DDS_OctetsPlugin_deserialize(PRESTypePluginEndpointData endpointData, void **sample, void **,
                                 QAVCdrStream *stream, int deserializeEncapsulation, int deserializeSample,
                                 void *) {
    static const char *const METHOD_NAME = "DDS_OctetsPlugin_deserialize";
    char *origin = nullptr;
    if (!DDSBuiltinType_readHeader(stream, deserializeEncapsulation, &origin, METHOD_NAME)) {
        return 0;
    }
    DDS_Octets *octets = sample != nullptr ? static_cast<DDS_Octets *>(*sample) : nullptr;
    bool ok = true;
    if (deserializeSample) {
        // The null test comes first because the next operand takes the address of a member. A
        // missing sample fails here without a log entry of its own.
        ok = octets != nullptr &&
             DDSBuiltinType_readOctets(stream, &octets->length, octets->value,
                                       DDSBuiltinType_sizesOf(endpointData)->allocSize, METHOD_NAME);
    }
    DDSBuiltinType_restoreOrigin(stream, deserializeEncapsulation, origin);
    return ok;
}

// Reads key and value in the order in which serialize writes them, each into its existing buffer
// and under its own limit. If the value is refused, the key buffer already holds the new key, so
// after a failure the sample is not what it was before.
int DDS_KeyedStringPlugin_deserialize(PRESTypePluginEndpointData endpointData, void **sample, void **,
                                      QAVCdrStream *stream, int deserializeEncapsulation,
                                      int deserializeSample, void *) {
    static const char *const METHOD_NAME = "DDS_KeyedStringPlugin_deserialize";
    char *origin = nullptr;
    if (!DDSBuiltinType_readHeader(stream, deserializeEncapsulation, &origin, METHOD_NAME)) {
        return 0;
    }
    DDS_KeyedString *keyed = sample != nullptr ? static_cast<DDS_KeyedString *>(*sample) : nullptr;
    const DDS_BuiltinTypeSizes *sizes = DDSBuiltinType_sizesOf(endpointData);
    bool ok = true;
    if (deserializeSample) {
        // Order matters: the stream has no field tags, so the second read starts wherever the
        // first one stopped. Should the key be refused, the value is not tried.
        ok = keyed != nullptr &&
             DDSBuiltinType_readString(stream, keyed->key, sizes->allocKeySize, "key", METHOD_NAME) &&
             DDSBuiltinType_readString(stream, keyed->value, sizes->allocSize, "value", METHOD_NAME);
    }
    DDSBuiltinType_restoreOrigin(stream, deserializeEncapsulation, origin);
    return ok;
}

// Same course as the keyed string, with the value read as a length and octets. A refused value
// leaves the new key in the sample next to the old length.
int DDS_KeyedOctetsPlugin_deserialize(PRESTypePluginEndpointData endpointData, void **sample, void **,
                                      QAVCdrStream *stream, int deserializeEncapsulation,
                                      int deserializeSample, void *) {
    static const char *const METHOD_NAME = "DDS_KeyedOctetsPlugin_deserialize";
    char *origin = nullptr;
    if (!DDSBuiltinType_readHeader(stream, deserializeEncapsulation, &origin, METHOD_NAME)) {
        return 0;
    }
    DDS_KeyedOctets *keyed = sample != nullptr ? static_cast<DDS_KeyedOctets *>(*sample) : nullptr;
    const DDS_BuiltinTypeSizes *sizes = DDSBuiltinType_sizesOf(endpointData);
    bool ok = true;
    if (deserializeSample) {
        // The key has its own limit, allocKeySize; allocSize covers just the octets of the value.
        ok = keyed != nullptr &&
             DDSBuiltinType_readString(stream, keyed->key, sizes->allocKeySize, "key", METHOD_NAME) &&
             DDSBuiltinType_readOctets(stream, &keyed->length, keyed->value, sizes->allocSize, METHOD_NAME);
    }
    DDSBuiltinType_restoreOrigin(stream, deserializeEncapsulation, origin);
    return ok;
}

// ---- sizes ----

#define DDS_BUILTIN_TYPE_SAMPLE_START(methodName)                                                \
    uint32_t d = 0;                                                                              \
    if (!DDSBuiltinType_sampleStart(&d, includeEncapsulation, encapsulationId, currentAlignment, \
                                    methodName)) {                                               \
        return 1;                                                                                \
    }                                                                                            \
    const uint32_t a = currentAlignment;                                                         \
    const DDS_BuiltinTypeSizes *sizes = DDSBuiltinType_sizesOf(endpointData);                    \
    const uint32_t A = DDSBuiltinType_nonNegative(sizes->allocSize);                             \
    const uint32_t K = DDSBuiltinType_nonNegative(sizes->allocKeySize);                          \
    (void)A;                                                                                     \
    (void)K

// The size functions share a prologue macro that sets a to the starting alignment, d to where the
// sample begins, and A and K to the two allocation sizes. For an unsupported id it makes the
// function return 1, which is less than any real size computed here.
uint32_t DDS_StringPlugin_get_serialized_sample_max_size(PRESTypePluginEndpointData endpointData,
                                                         int includeEncapsulation, uint16_t encapsulationId,
                                                         uint32_t currentAlignment) {
    DDS_BUILTIN_TYPE_SAMPLE_START("DDS_StringPlugin_get_serialized_sample_max_size");
    // A already counts the NUL, so only the 4 octets of the length are added. Subtracting a turns
    // an end position into the number of octets added. With a = 0, a header and A = 1024: d = 4,
    // and the result is 4 + 4 + 1024 = 1032.
    return DDSBuiltinType_round4(d) + 4 + A - a;
}

uint32_t DDS_StringPlugin_get_serialized_sample_min_size(PRESTypePluginEndpointData endpointData,
                                                         int includeEncapsulation, uint16_t encapsulationId,
                                                         uint32_t currentAlignment) {
    DDS_BUILTIN_TYPE_SAMPLE_START("DDS_StringPlugin_get_serialized_sample_min_size");
    // The smallest string is empty: 4 octets of length and 1 for the NUL. Padding counts as well:
    // with a = 1 and no header the result is 4 + 5 - 1 = 8, of which 3 octets are padding.
    return DDSBuiltinType_round4(d) + 5 - a;
}

uint32_t DDS_StringPlugin_get_serialized_sample_size(PRESTypePluginEndpointData endpointData,
                                                     int includeEncapsulation, uint16_t encapsulationId,
                                                     uint32_t currentAlignment, const void *sample) {
    static const char *const METHOD_NAME = "DDS_StringPlugin_get_serialized_sample_size";
    DDS_BUILTIN_TYPE_SAMPLE_START(METHOD_NAME);
    const DDS_String *string = static_cast<const DDS_String *>(sample);
    // 0 is the mark for a missing string. It cannot be taken for a size, because even an empty
    // string gives at least 5.
    if (string == nullptr || *string == nullptr) {
        DDSBuiltinType_fail(METHOD_NAME, "value cannot be NULL");
        return 0;
    }
    // The 5 stands for the length field and the NUL. For "abc" with a = 0 and no header this gives
    // 0 + 3 + 5 = 8. The allocation limit is not applied here; serialize does that.
    return DDSBuiltinType_round4(d) + (uint32_t)strlen(*string) + 5 - a;
}

// Same formula as for strings, but all of A is available for data here, since octets have no NUL.
uint32_t DDS_OctetsPlugin_get_serialized_sample_max_size(PRESTypePluginEndpointData endpointData,
                                                         int includeEncapsulation, uint16_t encapsulationId,
                                                         uint32_t currentAlignment) {
    DDS_BUILTIN_TYPE_SAMPLE_START("DDS_OctetsPlugin_get_serialized_sample_max_size");
    return DDSBuiltinType_round4(d) + 4 + A - a;
}

uint32_t DDS_OctetsPlugin_get_serialized_sample_min_size(PRESTypePluginEndpointData endpointData,
                                                         int includeEncapsulation, uint16_t encapsulationId,
                                                         uint32_t currentAlignment) {
    DDS_BUILTIN_TYPE_SAMPLE_START("DDS_OctetsPlugin_get_serialized_sample_min_size");
    // An empty value is just its length field, hence 4 and not the 5 of a string.
    return DDSBuiltinType_round4(d) + 4 - a;
}

uint32_t DDS_OctetsPlugin_get_serialized_sample_size(PRESTypePluginEndpointData endpointData,
                                                     int includeEncapsulation, uint16_t encapsulationId,
                                                     uint32_t currentAlignment, const void *sample) {
    DDS_BUILTIN_TYPE_SAMPLE_START("DDS_OctetsPlugin_get_serialized_sample_size");
    const DDS_Octets *octets = static_cast<const DDS_Octets *>(sample);
    // Only the length is used, not the value pointer. A negative length counts as 0 here;
    // serialize refuses such a sample.
    return DDSBuiltinType_round4(d) + 4 + DDSBuiltinType_nonNegative(octets->length) - a;
}

uint32_t DDS_KeyedStringPlugin_get_serialized_sample_max_size(PRESTypePluginEndpointData endpointData,
                                                              int includeEncapsulation,
                                                              uint16_t encapsulationId,
                                                              uint32_t currentAlignment) {
    DDS_BUILTIN_TYPE_SAMPLE_START("DDS_KeyedStringPlugin_get_serialized_sample_max_size");
    // The inner sum is where the longest key ends; rounding it up gives the place of the value's
    // length field. With a = 0, no header, K = 6 and A = 10: 4 + 6 = 10 becomes 12, and 12 + 4 +
    // 10 = 26.
    return DDSBuiltinType_round4(DDSBuiltinType_round4(d) + 4 + K) + 4 + A - a;
}

uint32_t DDS_KeyedStringPlugin_get_serialized_sample_min_size(PRESTypePluginEndpointData endpointData,
                                                              int includeEncapsulation,
                                                              uint16_t encapsulationId,
                                                              uint32_t currentAlignment) {
    DDS_BUILTIN_TYPE_SAMPLE_START("DDS_KeyedStringPlugin_get_serialized_sample_min_size");
    // 13 is made up of an empty key (4 + 1), 3 octets of padding so that the next length is
    // aligned, and an empty value (4 + 1).
    return DDSBuiltinType_round4(d) + 13 - a;
}

uint32_t DDS_KeyedStringPlugin_get_serialized_sample_size(PRESTypePluginEndpointData endpointData,
                                                          int includeEncapsulation, uint16_t encapsulationId,
                                                          uint32_t currentAlignment, const void *sample) {
    static const char *const METHOD_NAME = "DDS_KeyedStringPlugin_get_serialized_sample_size";
    DDS_BUILTIN_TYPE_SAMPLE_START(METHOD_NAME);
    const DDS_KeyedString *keyed = static_cast<const DDS_KeyedString *>(sample);
    // Both pointers are tested before strlen reads them. As in the string version, 0 means that
    // the size could not be determined.
    if (keyed->key == nullptr) {
        DDSBuiltinType_fail(METHOD_NAME, "key cannot be NULL");
        return 0;
    }
    if (keyed->value == nullptr) {
        DDSBuiltinType_fail(METHOD_NAME, "value cannot be NULL");
        return 0;
    }
    // A key of n characters takes n + 1 octets, which padding brings to (n & ~3) + 4. With the two
    // length fields and the NUL of the value the constants add up to 13. For key "abcd" and value
    // "hi" with a = 0 and no header: 4 + 2 + 13 = 19, made of 4 + 5 + 3 of padding + 4 + 3.
    return DDSBuiltinType_round4(d) + ((uint32_t)strlen(keyed->key) & ~3u) + (uint32_t)strlen(keyed->value) +
           13 - a;
}

// The padding after the key is taken at its largest possible end, and the value adds up to A
// octets without a NUL.
uint32_t DDS_KeyedOctetsPlugin_get_serialized_sample_max_size(PRESTypePluginEndpointData endpointData,
                                                              int includeEncapsulation,
                                                              uint16_t encapsulationId,
                                                              uint32_t currentAlignment) {
    DDS_BUILTIN_TYPE_SAMPLE_START("DDS_KeyedOctetsPlugin_get_serialized_sample_max_size");
    return DDSBuiltinType_round4(DDSBuiltinType_round4(d) + 4 + K) + 4 + A - a;
}

uint32_t DDS_KeyedOctetsPlugin_get_serialized_sample_min_size(PRESTypePluginEndpointData endpointData,
                                                              int includeEncapsulation,
                                                              uint16_t encapsulationId,
                                                              uint32_t currentAlignment) {
    DDS_BUILTIN_TYPE_SAMPLE_START("DDS_KeyedOctetsPlugin_get_serialized_sample_min_size");
    // An empty key takes 4 + 1 octets and 3 of padding, and the length of an empty value takes 4
    // more, which makes 12.
    return DDSBuiltinType_round4(d) + 12 - a;
}

uint32_t DDS_KeyedOctetsPlugin_get_serialized_sample_size(PRESTypePluginEndpointData endpointData,
                                                          int includeEncapsulation, uint16_t encapsulationId,
                                                          uint32_t currentAlignment, const void *sample) {
    static const char *const METHOD_NAME = "DDS_KeyedOctetsPlugin_get_serialized_sample_size";
    DDS_BUILTIN_TYPE_SAMPLE_START(METHOD_NAME);
    const DDS_KeyedOctets *keyed = static_cast<const DDS_KeyedOctets *>(sample);
    // Only the key is tested, since strlen has to read it. The value pointer is not used for the
    // size.
    if (keyed->key == nullptr) {
        DDSBuiltinType_fail(METHOD_NAME, "key cannot be NULL");
        return 0;
    }
    // Same padding rule as for the keyed string, but 12 instead of 13 because octets end without a
    // NUL. Key "abc" and 5 octets with a = 0 and no header: 0 + 12 + 5 = 17, which is 4 + 4 for
    // the key, 4 for the length and 5 of data.
    return DDSBuiltinType_round4(d) + ((uint32_t)strlen(keyed->key) & ~3u) + 12 +
           DDSBuiltinType_nonNegative(keyed->length) - a;
}

uint32_t DDS_KeyedStringPlugin_get_serialized_key_max_size(PRESTypePluginEndpointData endpointData,
                                                           int includeEncapsulation, uint16_t encapsulationId,
                                                           uint32_t currentAlignment) {
    DDS_BUILTIN_TYPE_SAMPLE_START("DDS_KeyedStringPlugin_get_serialized_key_max_size");
    // Covers the key alone and ends at its NUL, so the padding that precedes a value is not
    // counted. With a = 0, a header and K = 256 the result is 4 + 4 + 256 = 264.
    return DDSBuiltinType_round4(d) + 4 + K - a;
}

uint32_t DDS_KeyedOctetsPlugin_get_serialized_key_max_size(PRESTypePluginEndpointData endpointData,
                                                           int includeEncapsulation, uint16_t encapsulationId,
                                                           uint32_t currentAlignment) {
    DDS_BUILTIN_TYPE_SAMPLE_START("DDS_KeyedOctetsPlugin_get_serialized_key_max_size");
    // Equal to the keyed string's result for the same K, because both types serialize their key as
    // the same kind of string.
    return DDSBuiltinType_round4(d) + 4 + K - a;
}

// ---- keys (both keyed types: the key is the holder's first field) ----

namespace {

// The names the key operations of one keyed type log under.
struct DDSBuiltinTypeKeyNames {
    // The order of the fields matters: DDS_BUILTIN_TYPE_KEY_OPERATIONS fills them by position, so
    // moving one without the other would make operations log under the wrong name.
    const char *serializeKey;
    const char *deserializeKey;
    const char *instanceToKey;
    const char *keyToInstance;
    const char *instanceToKeyhash;
    const char *serializedSampleToKeyhash;
};

// Treats the address of the holder as the address of its key pointer, which holds only while the
// key is the first member of both keyed types. A member placed before it would break every key
// operation. The double pointer lets a caller store a new buffer in the holder.
char **DDSBuiltinType_keyOf(void *holder) {
    return static_cast<char **>(holder);
}

// Returns the key itself and not its address, for callers that only read it. The holder must not
// be null, but the key returned may be.
const char *DDSBuiltinType_constKeyOf(const void *holder) {
    return *static_cast<const char *const *>(holder);
}

// The key string into a holder's key buffer of allocKeySize octets.
bool DDSBuiltinType_copyKey(char *destination, const char *source, DDS_Long allocKeySize,
                            const char *methodName) {
    // The null and size tests must precede strnlen, which reads source and takes an unsigned
    // bound. The + 1 is for the NUL: with allocKeySize 8, 7 characters give 8 and pass, while 8
    // characters give 9 and are refused.
    if (destination == nullptr || source == nullptr || allocKeySize < 1 ||
        strnlen(source, (size_t)allocKeySize) + 1 > (size_t)allocKeySize) {
        DDSBuiltinType_logError(methodName, &DDS_LOG_FAILURE_s, "coping key");
        return false;
    }
    // strlen is fine at this point because the test above found the NUL within allocKeySize
    // characters. The NUL is copied along.
    memcpy(destination, source, strlen(source) + 1);
    return true;
}

// A holder without key buffer gets one of allocKeySize octets.
bool DDSBuiltinType_ensureKeyBuffer(char **key, DDS_Long allocKeySize, const char *what,
                                    const char *methodName) {
    // An existing buffer is kept and its size is not checked, so it must have been allocated with
    // at least allocKeySize octets.
    if (*key != nullptr) {
        return true;
    }
    // DDS_String_alloc adds the octet for the NUL itself, hence the - 1: an allocKeySize of 256
    // asks for 255 characters. A size below 1 skips the allocation, and the null key is then
    // reported as out of resources.
    if (allocKeySize >= 1) {
        *key = DDS_String_alloc((size_t)allocKeySize - 1);
    }
    if (*key == nullptr) {
        DDSBuiltinType_logError(methodName, &DDS_LOG_OUT_OF_RESOURCES_s, what);
        return false;
    }
    return true;
}

}  // namespace

namespace {

// Writes the key alone, optionally after a header. It also serves instanceToKeyhash, which passes
// a whole sample as the holder; that works because the key is its first field.
int DDSBuiltinType_serializeKey(const DDSBuiltinTypeKeyNames *names, PRESTypePluginEndpointData endpointData,
                                const void *keyHolder, QAVCdrStream *stream, int serializeEncapsulation,
                                uint16_t encapsulationId, int serializeKey) {
    const char *const METHOD_NAME = names->serializeKey;
    const DDS_Long allocKeySize = DDSBuiltinType_sizesOf(endpointData)->allocKeySize;
    const char *key = keyHolder != nullptr ? DDSBuiltinType_constKeyOf(keyHolder) : nullptr;
    if (serializeKey && key == nullptr) {
        return DDSBuiltinType_fail(METHOD_NAME, "key cannot be NULL");
    }
    // The same limit as in writeString, tested here before the header so that a key that is too
    // long leaves the stream untouched. For instanceToKeyhash this also limits what goes into the
    // hash stream.
    if (serializeKey && (allocKeySize < 1 || strnlen(key, (size_t)allocKeySize) >= (size_t)allocKeySize)) {
        return DDSBuiltinType_fail(METHOD_NAME, "key length cannot be greater or equal than alloc key size");
    }
    char *origin = nullptr;
    if (!DDSBuiltinType_writeHeader(stream, serializeEncapsulation, encapsulationId, &origin, METHOD_NAME)) {
        return 0;
    }
    bool ok = true;
    // Calls the stream directly because the length was checked above, and logs a stream failure,
    // which writeString would return silently.
    if (serializeKey && !QAVCdrStream_serializeString(stream, key, (uint32_t)allocKeySize)) {
        DDSBuiltinType_logError(METHOD_NAME, &DDS_BUILTIN_TYPE_LOG_SERIALIZATION_ERROR_s, "key");
        ok = false;
    }
    DDSBuiltinType_restoreOrigin(stream, serializeEncapsulation, origin);
    return ok;
}

// Reads a key into the first field of the holder and, unlike the sample deserializers, supplies
// the buffer when the holder has none.
int DDSBuiltinType_deserializeKey(const DDSBuiltinTypeKeyNames *names,
                                  PRESTypePluginEndpointData endpointData, void **keyHolder,
                                  QAVCdrStream *stream, int deserializeEncapsulation, int deserializeKey) {
    const char *const METHOD_NAME = names->deserializeKey;
    const DDS_Long allocKeySize = DDSBuiltinType_sizesOf(endpointData)->allocKeySize;
    char *origin = nullptr;
    if (!DDSBuiltinType_readHeader(stream, deserializeEncapsulation, &origin, METHOD_NAME)) {
        return 0;
    }
    bool ok = true;
    if (deserializeKey) {
        char **key =
            keyHolder != nullptr && *keyHolder != nullptr ? DDSBuiltinType_keyOf(*keyHolder) : nullptr;
        // The buffer must exist before *key is read for the next call, and && guarantees that
        // order. A buffer allocated here stays with the holder even when the read then fails.
        ok = key != nullptr && DDSBuiltinType_ensureKeyBuffer(key, allocKeySize, "sample key", METHOD_NAME) &&
             DDSBuiltinType_readString(stream, *key, allocKeySize, "key", METHOD_NAME);
    }
    DDSBuiltinType_restoreOrigin(stream, deserializeEncapsulation, origin);
    return ok;
}

int DDSBuiltinType_instanceToKey(const DDSBuiltinTypeKeyNames *names, PRESTypePluginEndpointData endpointData,
                                 void *keyHolder, const void *instance) {
    // A null argument gives 0 without a log entry. The holder must already have a key buffer: none
    // is allocated here, and copyKey refuses a null destination.
    return keyHolder != nullptr && instance != nullptr &&
           DDSBuiltinType_copyKey(*DDSBuiltinType_keyOf(keyHolder), DDSBuiltinType_constKeyOf(instance),
                                  DDSBuiltinType_sizesOf(endpointData)->allocKeySize, names->instanceToKey);
}

// The reverse of instanceToKey. It does allocate a key buffer when the instance lacks one, and
// only the key is set; the value of the instance stays as it is.
int DDSBuiltinType_keyToInstance(const DDSBuiltinTypeKeyNames *names, PRESTypePluginEndpointData endpointData,
                                 void *instance, const void *keyHolder) {
    const char *const METHOD_NAME = names->keyToInstance;
    if (instance == nullptr || keyHolder == nullptr) {
        DDSBuiltinType_logError(METHOD_NAME, &DDS_LOG_COPY_FAILURE_s, "key");
        return 0;
    }
    const DDS_Long allocKeySize = DDSBuiltinType_sizesOf(endpointData)->allocKeySize;
    char **key = DDSBuiltinType_keyOf(instance);
    // *key is read only after ensureKeyBuffer has had the chance to set it. If the copy fails, a
    // new buffer remains in the instance.
    return DDSBuiltinType_ensureKeyBuffer(key, allocKeySize, "key", METHOD_NAME) &&
           DDSBuiltinType_copyKey(*key, DDSBuiltinType_constKeyOf(keyHolder), allocKeySize, METHOD_NAME);
}

// Hashes the serialized form of the key, built in a scratch stream that belongs to the endpoint
// data. Calls that share one endpoint data therefore must not overlap, or one would overwrite the
// other's key.
int DDSBuiltinType_instanceToKeyhash(const DDSBuiltinTypeKeyNames *names,
                                     PRESTypePluginEndpointData endpointData, MIGKeyHash *keyHash,
                                     const void *instance) {
    const char *const METHOD_NAME = names->instanceToKeyhash;
    PRESTypePluginDefaultEndpointData *data = static_cast<PRESTypePluginDefaultEndpointData *>(endpointData);
    // The scratch stream is usable only once it has a buffer. Without one the hash is refused and
    // nothing is written.
    if (data->md5Stream.buffer == nullptr) {
        DDSBuiltinType_logError(METHOD_NAME, &DDS_LOG_GET_s, "MD5 stream");
        return 0;
    }
    // The stream is reused from call to call. Without the reset this key would be written behind
    // the previous one.
    QAVCdrStream_resetPosition(&data->md5Stream);
    // The 0 asks for no header, so that the hash covers only the key. The id is then not looked
    // at, as writeHeader returns before testing it.
    if (!DDSBuiltinType_serializeKey(names, endpointData, instance, &data->md5Stream, 0,
                                     QAVCdr_ENCAPSULATION_ID_CDR_BE, 1)) {
        DDSBuiltinType_logError(METHOD_NAME, &DDS_BUILTIN_TYPE_LOG_SERIALIZATION_ERROR_s, "key");
        return 0;
    }
    // Keys that always fit the 16 octets are their own hash; longer ones are digested.
    const int32_t keyMaxSize = 4 + DDSBuiltinType_sizesOf(endpointData)->maxKeySize;
    // The 4 in keyMaxSize is the length field in front of the key. A maxKeySize of 12 gives 16,
    // which still fits, while 13 gives 17 and means a digest. The choice rests on the limit and
    // not on the key at hand, so a short key is digested as well when the limit is large.
    if (!MIGKeyHash_compute(keyHash, &data->md5Stream, keyMaxSize)) {
        DDSBuiltinType_logError(METHOD_NAME, &DDS_BUILTIN_TYPE_LOG_SERIALIZATION_ERROR_s, "key");
        return 0;
    }
    // The full hash size is set for short keys too, and only when the hash was computed.
    keyHash->length = QAVCdr_KEY_HASH_SIZE;
    return 1;
}

// Gets the hash without deserializing the whole sample: it reads the key from the front into a
// scratch sample of the endpoint and hashes that. The value stays unread and the stream stops
// after the key. The scratch sample is shared state like the hash stream, so the same rule against
// overlapping calls applies.
int DDSBuiltinType_serializedSampleToKeyhash(const DDSBuiltinTypeKeyNames *names,
                                             PRESTypePluginEndpointData endpointData, QAVCdrStream *stream,
                                             MIGKeyHash *keyHash, int deserializeEncapsulation) {
    const char *const METHOD_NAME = names->serializedSampleToKeyhash;
    PRESTypePluginDefaultEndpointData *data = static_cast<PRESTypePluginDefaultEndpointData *>(endpointData);
    char *origin = nullptr;
    if (!DDSBuiltinType_readHeader(stream, deserializeEncapsulation, &origin, METHOD_NAME)) {
        return 0;
    }
    bool ok = true;
    // Each step of this chain runs only if the one before it succeeded, and every outcome reaches
    // restoreOrigin below. The scratch sample must come with a key buffer, because none is
    // allocated here and readString refuses a null one.
    if (data->keyHashSample == nullptr) {
        DDSBuiltinType_logError(METHOD_NAME, &DDS_LOG_GET_s, "sample");
        ok = false;
    } else if (!DDSBuiltinType_readString(stream, *DDSBuiltinType_keyOf(data->keyHashSample),
                                          DDSBuiltinType_sizesOf(endpointData)->allocKeySize, "key",
                                          METHOD_NAME)) {
        ok = false;
    } else if (!DDSBuiltinType_instanceToKeyhash(names, endpointData, keyHash, data->keyHashSample)) {
        DDSBuiltinType_logError(METHOD_NAME, &DDS_LOG_FAILURE_s, "instance to keyhash");
        ok = false;
    }
    DDSBuiltinType_restoreOrigin(stream, deserializeEncapsulation, origin);
    return ok;
}

}  // namespace

// The key operations of one keyed type, each logging under its own name.
#define DDS_BUILTIN_TYPE_KEY_OPERATIONS(Prefix)                                                              \
    static const DDSBuiltinTypeKeyNames Prefix##_g_keyNames = {#Prefix "_serialize_key",                     \
                                                               #Prefix "_deserialize_key",                   \
                                                               #Prefix "_instance_to_key",                   \
                                                               #Prefix "_key_to_instance",                   \
                                                               #Prefix "_instance_to_keyhash",               \
                                                               #Prefix "_serialized_sample_to_keyhash"};     \
    int Prefix##_serialize_key(PRESTypePluginEndpointData endpointData, const void *keyHolder,               \
                               QAVCdrStream *stream, int serializeEncapsulation, uint16_t encapsulationId,   \
                               int serializeKey, void *) {                                                   \
        return DDSBuiltinType_serializeKey(&Prefix##_g_keyNames, endpointData, keyHolder, stream,            \
                                           serializeEncapsulation, encapsulationId, serializeKey);           \
    }                                                                                                        \
    int Prefix##_deserialize_key(PRESTypePluginEndpointData endpointData, void **keyHolder, void **,         \
                                 QAVCdrStream *stream, int deserializeEncapsulation, int deserializeKey,     \
                                 void *) {                                                                   \
        return DDSBuiltinType_deserializeKey(&Prefix##_g_keyNames, endpointData, keyHolder, stream,          \
                                             deserializeEncapsulation, deserializeKey);                      \
    }                                                                                                        \
    int Prefix##_instance_to_key(PRESTypePluginEndpointData endpointData, void *keyHolder,                   \
                                 const void *instance) {                                                     \
        return DDSBuiltinType_instanceToKey(&Prefix##_g_keyNames, endpointData, keyHolder, instance);        \
    }                                                                                                        \
    int Prefix##_key_to_instance(PRESTypePluginEndpointData endpointData, void *instance,                    \
                                 const void *keyHolder) {                                                    \
        return DDSBuiltinType_keyToInstance(&Prefix##_g_keyNames, endpointData, instance, keyHolder);        \
    }                                                                                                        \
    int Prefix##_instance_to_keyhash(PRESTypePluginEndpointData endpointData, MIGKeyHash *keyHash,           \
                                     const void *instance) {                                                 \
        return DDSBuiltinType_instanceToKeyhash(&Prefix##_g_keyNames, endpointData, keyHash, instance);      \
    }                                                                                                        \
    int Prefix##_serialized_sample_to_keyhash(PRESTypePluginEndpointData endpointData, QAVCdrStream *stream, \
                                              MIGKeyHash *keyHash, int deserializeEncapsulation, void *) {   \
        return DDSBuiltinType_serializedSampleToKeyhash(&Prefix##_g_keyNames, endpointData, stream, keyHash, \
                                                        deserializeEncapsulation);                           \
    }

// Each use defines a static name table and six functions with external linkage. They pass their
// arguments on to the shared helpers and differ only in the table, so a change to a helper affects
// both keyed types.
DDS_BUILTIN_TYPE_KEY_OPERATIONS(DDS_KeyedStringPlugin)
DDS_BUILTIN_TYPE_KEY_OPERATIONS(DDS_KeyedOctetsPlugin)
