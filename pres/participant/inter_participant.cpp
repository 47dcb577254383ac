// The inter-participant data type and its plug-in table. Endpoint data is the default
// endpoint data, whose type-specific data is this type's record (the bound on the opaque
// data and the pool of data buffers).

#include "pres/participant/inter_participant.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/log/common_messages.h"
#include "platform/osapi/heap.h"
#include "platform/reda/fast_buffer_pool.h"
#include "writer_history/pres_common/pres_common.h"

// Supplies the type plug-in table through which the middleware creates, copies, serializes and
// hashes samples made of a four-word key and a bounded octet sequence. Attaching an endpoint
// builds the default endpoint data, hangs this type's own record on it and, when a data bound is
// configured, adds a pool of data buffers. Deserializing a sample lends it a buffer from that
// pool, and returning the sample gives the buffer back, so both must work on the same endpoint
// data. Key words travel most significant octet first whatever the stream's byte order, which lets
// the key hash be built from the same octet layout.
const char *const PRES_INTER_PARTICIPANT_TYPE_PLUGIN_NAME = "PRESInterParticipant";
// Name of the endpoint property that bounds a sample's data in octets, given as decimal text.
// Attaching parses it; the bound then sizes the data buffers and the maximum serialized size.
const char *const PRES_INTER_PARTICIPANT_DATA_MAX_LENGTH = "PRESInterParticipantDataMaxLength";

namespace {

#define PRESInterParticipant_log(level, methodName, ...) \
    QAVLog_logIf(QAVLog_g_maskPres, PRES_SUBMODULE_MASK_LIVELINESS, level, methodName, __VA_ARGS__)

std::atomic<PRESTypePlugin *> g_lastPlugin{nullptr};

// NULL when the endpoint has no endpoint data: the service goes on with an endpoint whose attach
// failed (its pools were refused), and the slots below must then neither read nor lend a buffer.
PRESInterParticipantEndpointData *PRESInterParticipant_own(PRESTypePluginEndpointData endpointData) {
    if (endpointData == nullptr) {
        return nullptr;
    }
    // The result is also NULL while attaching has not yet stored the type's record, so detaching a
    // half-built endpoint has to test it as well.
    return static_cast<PRESInterParticipantEndpointData *>(
        static_cast<PRESTypePluginDefaultEndpointData *>(endpointData)->typeSpecificData);
}

// Four octets, most significant first, at the next multiple of 4.
bool PRESInterParticipant_writeWord(QAVCdrStream *stream, uint32_t value) {
    // Padding and room are both checked before an octet is stored, so a full stream yields false
    // without a partly written word. The octets are placed by hand and the stream's byte order is
    // not consulted: 0x01020304 becomes 01 02 03 04 even under a little-endian encapsulation.
    if (!QAVCdrStream_alignClearing(stream, 4) || !QAVCdrStream_checkSize(stream, 4)) {
        return false;
    }
    auto *out = reinterpret_cast<unsigned char *>(stream->currentPosition);
    out[0] = (unsigned char)(value >> 24);
    out[1] = (unsigned char)(value >> 16);
    out[2] = (unsigned char)(value >> 8);
    out[3] = (unsigned char)value;
    stream->currentPosition += 4;
    return true;
}

// Counterpart of the word writer: takes four octets at the next multiple of 4 as most significant
// first, whatever byte order the header gave the stream. On failure the output is left untouched.
bool PRESInterParticipant_readWord(QAVCdrStream *stream, uint32_t *value) {
    if (!QAVCdrStream_align(stream, 4) || !QAVCdrStream_checkSize(stream, 4)) {
        return false;
    }
    // Each octet is widened to 32 unsigned bits before the shift; shifting a promoted int by 24
    // would reach the sign bit for a first octet of 0x80 or more.
    const auto *in = reinterpret_cast<const unsigned char *>(stream->currentPosition);
    *value = ((uint32_t)in[0] << 24) | ((uint32_t)in[1] << 16) | ((uint32_t)in[2] << 8) | in[3];
    stream->currentPosition += 4;
    return true;
}

// Lays the key out exactly as it is serialized, but without a stream: hostId fills octets 0 to 3,
// appId 4 to 7, instanceId 8 to 11 and kind 12 to 15. The result does not depend on the machine's
// byte order, so equal keys give equal hashes on different hosts.
void PRESInterParticipant_keyToBytes(const PRESInterParticipantKey *key, unsigned char out[16]) {
    const uint32_t words[4] = {key->hostId, key->appId, key->instanceId, key->kind};
    for (int i = 0; i < 4; ++i) {
        out[4 * i] = (unsigned char)(words[i] >> 24);
        out[4 * i + 1] = (unsigned char)(words[i] >> 16);
        out[4 * i + 2] = (unsigned char)(words[i] >> 8);
        out[4 * i + 3] = (unsigned char)words[i];
    }
}

// The start of the data after an optional encapsulation header, from alignment A.
uint32_t PRESInterParticipant_afterHeader(int includeEncapsulation, uint32_t alignment) {
    // The header starts at an even offset and takes four octets: alignment 0 gives 4, and
    // alignment 3 is rounded up to 4 and gives 8. Without a header the data starts at the
    // alignment itself.
    return includeEncapsulation ? ((alignment + 1) & ~1u) + 4 : alignment;
}

void *PRESInterParticipantParameter_create() {
    PRESInterParticipantParameter *sample = nullptr;
    return QAVOsapiHeap_allocateStructure(&sample, PRESInterParticipantParameter);
}

// Frees the structure alone. A data buffer lent from the endpoint's pool is not released here, so
// it must have gone back through the return of the sample first.
void PRESInterParticipantParameter_destroy(void *sample) {
    QAVOsapiHeap_freeStructure(static_cast<PRESInterParticipantParameter *>(sample));
}

void *PRESInterParticipantKey_create() {
    PRESInterParticipantKey *key = nullptr;
    return QAVOsapiHeap_allocateStructure(&key, PRESInterParticipantKey);
}

void PRESInterParticipantKey_destroy(void *key) {
    QAVOsapiHeap_freeStructure(static_cast<PRESInterParticipantKey *>(key));
}

PRESTypePluginParticipantData PRESInterParticipant_onParticipantAttached(
    void *, const PRESTypePluginParticipantInfo *participantInfo, int, void *, DDS_TypeCode *) {
    return PRESTypePluginDefaultParticipantData_new(
        participantInfo != nullptr ? &participantInfo->propertyList : nullptr);
}

// Undoes attaching and also serves as its clean-up on failure, so it accepts an endpoint with no
// type record or no data pool. The order matters: the pool is reached through the type's record,
// and the record through the default endpoint data, which therefore goes last.
void PRESInterParticipant_onEndpointDetached(PRESTypePluginEndpointData endpointData) {
    if (endpointData == nullptr) {
        return;
    }
    PRESInterParticipantEndpointData *own = PRESInterParticipant_own(endpointData);
    if (own != nullptr) {
        if (own->dataPool != nullptr) {
            REDAFastBufferPool_delete(own->dataPool);
        }
        QAVOsapiHeap_freeStructure(own);
        static_cast<PRESTypePluginDefaultEndpointData *>(endpointData)->typeSpecificData = nullptr;
    }
    PRESTypePluginDefaultEndpointData_delete(endpointData);
}

// The key is copied by value and the octets through the sequence copy, whose outcome is the
// result. When that copy fails the destination already carries the new key, so it must not be
// taken for an unchanged sample.
int PRESInterParticipant_copySample(PRESTypePluginEndpointData, void *destination, const void *source) {
    auto *d = static_cast<PRESInterParticipantParameter *>(destination);
    const auto *s = static_cast<const PRESInterParticipantParameter *>(source);
    d->key = s->key;
    return PRESSequenceOctet_copy(&d->data, &s->data) ? 1 : 0;
}

// The serialized key is exactly 16 octets, the size of the hash value filled here, so the key
// itself serves as the hash and no digest is computed.
int PRESInterParticipant_instanceToKeyHash(PRESTypePluginEndpointData, MIGKeyHash *keyHash,
                                           const void *instance) {
    PRESInterParticipant_keyToBytes(&static_cast<const PRESInterParticipantParameter *>(instance)->key,
                                    keyHash->value);
    keyHash->length = 16;
    return 1;
}

// The parameter-list encapsulations, which one vendor puts on its messages.
constexpr uint16_t PRES_INTER_PARTICIPANT_ENCAPSULATION_PL_CDR_BE = 2;
constexpr uint16_t PRES_INTER_PARTICIPANT_ENCAPSULATION_PL_CDR_LE = 3;

// Reads the encapsulation header when asked; the stream takes the header's byte order. Another
// vendor marks its messages as a parameter list (PL_CDR_BE or PL_CDR_LE) although what follows
// is the plain CDR of the message: such a header is read as plain CDR of its byte order.
int PRESInterParticipant_readHeader(QAVCdrStream *stream, int deserializeEncapsulation, char **origin) {
    // Without a header the stream keeps the byte order and alignment origin the caller gave it,
    // and the caller's origin variable keeps the value it was initialized with.
    if (!deserializeEncapsulation) {
        return 1;
    }
    if (!QAVCdrStream_checkSize(stream, 4)) {
        return 0;
    }
    const auto *in = reinterpret_cast<const unsigned char *>(stream->currentPosition);
    // The identifier is put together most significant octet first in all cases, because it is what
    // decides the byte order of the rest. The octets 00 03 give 3, the little-endian parameter
    // list.
    const uint16_t id = (uint16_t)(in[0] << 8 | in[1]);
    if (id != PRES_INTER_PARTICIPANT_ENCAPSULATION_PL_CDR_BE &&
        id != PRES_INTER_PARTICIPANT_ENCAPSULATION_PL_CDR_LE) {
        return QAVCdrStream_deserializeEncapsulationHeader(stream, origin);
    }
    const bool bigEndian = id == PRES_INTER_PARTICIPANT_ENCAPSULATION_PL_CDR_BE;
    QAVCdrStream_setByteOrder(stream, bigEndian ? QAVCdr_BIG_ENDIAN : QAVCdr_LITTLE_ENDIAN);
    // The stream records the plain CDR identifier in place of the parameter-list one, so code that
    // later looks at the stream's encapsulation sees the form in which the body is really read.
    stream->encapsulationId = bigEndian ? QAVCdr_ENCAPSULATION_ID_CDR_BE : QAVCdr_ENCAPSULATION_ID_CDR_LE;
    stream->encapsulationOptions = (uint16_t)(in[2] << 8 | in[3]);
    stream->currentPosition += 4;
    // The octet after the header becomes the origin, as for any encapsulation header.
    stream->savedAlignmentOrigin = stream->alignmentOrigin;
    // The caller receives the origin that was in force before the header and puts it back once the
    // body has been read.
    if (origin != nullptr) {
        *origin = stream->alignmentOrigin;
    }
    stream->alignmentOrigin = stream->currentPosition;
    return 1;
}

int PRESInterParticipant_serialize(PRESTypePluginEndpointData endpointData, const void *sample,
                                   QAVCdrStream *stream, int serializeEncapsulation, uint16_t encapsulationId,
                                   int serializeSample, void *) {
    // Starts as the current origin, so that the restore at the end changes nothing when no header
    // is written. With a header, the header call receives this variable to fill in.
    char *origin = stream->alignmentOrigin;
    if (serializeEncapsulation &&
        !QAVCdrStream_serializeEncapsulationHeader(stream, encapsulationId, &origin)) {
        return 0;
    }
    int ok = 1;
    // With this flag off, only the header, if asked for, is written. Otherwise the key comes first
    // and the octet sequence second, the order in which deserializing reads them; a failed key
    // keeps the sequence from being written.
    if (serializeSample) {
        const auto *s = static_cast<const PRESInterParticipantParameter *>(sample);
        ok = PRESInterParticipantKey_serialize(endpointData, &s->key, stream) &&
             QAVCdrStream_serializePrimitiveSequence(stream, s->data.buffer, (uint32_t)s->data.length,
                                                     (uint32_t)s->data.maximum, QAVCdr_OCTET_KIND);
    }
    // Reached also when the key or the sequence failed, so the caller's stream gets its alignment
    // origin back either way.
    stream->alignmentOrigin = origin;
    return ok;
}

int PRESInterParticipant_deserialize(PRESTypePluginEndpointData endpointData, void **sample, void **,
                                     QAVCdrStream *stream, int deserializeEncapsulation,
                                     int deserializeSample, void *) {
    char *origin = stream->alignmentOrigin;
    if (!PRESInterParticipant_readHeader(stream, deserializeEncapsulation, &origin)) {
        return 0;
    }
    int ok = 1;
    if (deserializeSample) {
        auto *s = static_cast<PRESInterParticipantParameter *>(*sample);
        PRESInterParticipantEndpointData *own = PRESInterParticipant_own(endpointData);
        // Only reading a sample needs the type's record; a call that asks for the header alone
        // succeeds without it. The origin is restored here because this return bypasses the common
        // end.
        if (own == nullptr) {
            stream->alignmentOrigin = origin;
            return 0;
        }
        ok = PRESInterParticipantKey_deserialize(endpointData, &s->key, stream) ? 1 : 0;
        // A buffer is lent only to a sample that has none; one that still holds a buffer is filled
        // again in place. A bound of 0 means there is no pool to ask, so the test on the bound
        // must come before the pool is used. An exhausted pool makes the call fail.
        if (ok && own->maxDataLength > 0 && s->data.buffer == nullptr) {
            s->data.buffer = static_cast<unsigned char *>(REDAFastBufferPool_getBuffer(own->dataPool));
            s->data.maximum = s->data.buffer != nullptr ? own->maxDataLength : 0;
            s->data.length = 0;
            ok = s->data.buffer != nullptr ? 1 : 0;
        }
        uint32_t length = 0;
        if (ok) {
            ok = QAVCdrStream_deserializePrimitiveSequence(stream, s->data.buffer, &length,
                                                           (uint32_t)s->data.maximum, QAVCdr_OCTET_KIND);
            // The length is stored only after a successful read. Setting it to 0 on failure also
            // makes the next step take the buffer back.
            s->data.length = ok ? (int32_t)length : 0;
        }
        // An empty or unreadable sequence does not keep a buffer: it goes back to the pool at once
        // and the sample's data is cleared. Without the clearing, a later return of the sample
        // would hand the same buffer back twice.
        if (own->maxDataLength > 0 && s->data.buffer != nullptr && s->data.length == 0) {
            REDAFastBufferPool_returnBuffer(own->dataPool, s->data.buffer);
            s->data = {0, 0, nullptr};
        }
    }
    stream->alignmentOrigin = origin;
    return ok;
}

// Reads the whole sample, data included, into the scratch sample of the endpoint data and hashes
// its key. Data that cannot be read thus fails the call although only the key is wanted. The
// scratch is shared by all calls on one endpoint, so such calls must not overlap.
int PRESInterParticipant_serializedSampleToKeyHash(PRESTypePluginEndpointData endpointData,
                                                   QAVCdrStream *stream, MIGKeyHash *keyHash,
                                                   int deserializeEncapsulation, void *qos) {
    PRESInterParticipantEndpointData *own = PRESInterParticipant_own(endpointData);
    if (own == nullptr) {
        return 0;
    }
    void *scratch = &own->scratch;
    // Clearing the scratch first makes deserializing borrow a fresh buffer, since it does so only
    // when the sample holds none.
    own->scratch = {};
    const int ok = PRESInterParticipant_deserialize(endpointData, &scratch, nullptr, stream,
                                                    deserializeEncapsulation, 1, qos) &&
                   PRESInterParticipant_instanceToKeyHash(endpointData, keyHash, &own->scratch);
    // A buffer is still held here only if the data was read and not empty; in the other cases
    // deserializing has already given it back.
    if (own->scratch.data.buffer != nullptr) {
        REDAFastBufferPool_returnBuffer(own->dataPool, own->scratch.data.buffer);
        own->scratch.data = {0, 0, nullptr};
    }
    return ok;
}

void PRESInterParticipant_returnSample(PRESTypePluginEndpointData endpointData, void *sample, void *handle) {
    auto *s = static_cast<PRESInterParticipantParameter *>(sample);
    PRESInterParticipantEndpointData *own = PRESInterParticipant_own(endpointData);
    // The data buffer goes back before the sample does. Had the sample kept the pointer, its next
    // use in deserializing would write into a buffer that the pool may have lent to another
    // sample.
    if (s->data.buffer != nullptr && own != nullptr && own->dataPool != nullptr) {
        REDAFastBufferPool_returnBuffer(own->dataPool, s->data.buffer);
    }
    s->data = {0, 0, nullptr};
    PRESTypePluginDefaultEndpointData_returnSample(endpointData, sample, handle);
}

uint32_t PRESInterParticipant_getSerializedSampleMaxSize(PRESTypePluginEndpointData endpointData,
                                                         int includeEncapsulation, uint16_t,
                                                         uint32_t alignment) {
    const uint32_t start = PRESInterParticipant_afterHeader(includeEncapsulation, alignment);
    const uint32_t keyEnd = (start + PRESInterParticipantKey_getMaxSizeSerialized(start) + 3) & ~3u;
    // The data follows the key as a four-octet length and up to the bound in octets. With a
    // header, alignment 0 and a bound of 256, the data starts at 4, the key ends at 20, and the
    // result is 20 + 256 + 4 = 280. An endpoint without the type's record counts no octets of
    // data.
    const PRESInterParticipantEndpointData *own = PRESInterParticipant_own(endpointData);
    return keyEnd + (uint32_t)(own != nullptr ? own->maxDataLength : 0) + 4 - alignment;
}

uint32_t PRESInterParticipant_getSerializedKeyMaxSize(PRESTypePluginEndpointData, int includeEncapsulation,
                                                      uint16_t, uint32_t alignment) {
    // With a header and alignment 0 the key starts at 4 and takes 16 octets, so the result is 20.
    const uint32_t start = PRESInterParticipant_afterHeader(includeEncapsulation, alignment);
    return start + PRESInterParticipantKey_getMaxSizeSerialized(start) - alignment;
}

int32_t PRESInterParticipant_getKeyKind() {
    return PRES_TYPEPLUGIN_USER_KEY;
}

// Fills both the instance-to-key and the key-to-instance slot. This works only while the key lies
// at the very start of a sample; moving it within the structure would break both directions. The
// sample's data is neither read nor changed.
int PRESInterParticipant_copyKey(PRESTypePluginEndpointData, void *destination, const void *source) {
    memcpy(destination, source, sizeof(PRESInterParticipantKey));
    return 1;
}

// Here the sample argument points to a bare key, not to a whole sample as in serializing one. With
// the key flag off, the call succeeds after the header alone.
int PRESInterParticipant_serializeKey(PRESTypePluginEndpointData endpointData, const void *sample,
                                      QAVCdrStream *stream, int serializeEncapsulation,
                                      uint16_t encapsulationId, int serializeKey, void *) {
    char *origin = stream->alignmentOrigin;
    if (serializeEncapsulation &&
        !QAVCdrStream_serializeEncapsulationHeader(stream, encapsulationId, &origin)) {
        return 0;
    }
    const int ok =
        !serializeKey || PRESInterParticipantKey_serialize(
                             endpointData, static_cast<const PRESInterParticipantKey *>(sample), stream);
    stream->alignmentOrigin = origin;
    return ok;
}

// Fills a bare key, so no data buffer is borrowed and the endpoint data may be NULL.
// Parameter-list headers are accepted here just as for whole samples.
int PRESInterParticipant_deserializeKey(PRESTypePluginEndpointData endpointData, void **sample, void **,
                                        QAVCdrStream *stream, int deserializeEncapsulation,
                                        int deserializeKey, void *) {
    char *origin = stream->alignmentOrigin;
    if (!PRESInterParticipant_readHeader(stream, deserializeEncapsulation, &origin)) {
        return 0;
    }
    const int ok =
        !deserializeKey || PRESInterParticipantKey_deserialize(
                               endpointData, static_cast<PRESInterParticipantKey *>(*sample), stream);
    stream->alignmentOrigin = origin;
    return ok;
}

// Whatever encapsulation the caller writes, the buffers come from the pool of id 1.
int PRESInterParticipant_getBuffer(PRESTypePluginEndpointData endpointData,
                                   PRESTypePluginSerializationBuffer *buffer, uint16_t, const void *sample) {
    return PRESTypePluginDefaultEndpointData_getBuffer(endpointData, buffer, QAVCdr_ENCAPSULATION_ID_CDR_LE,
                                                       sample);
}

// Must name the same encapsulation identifier as the call that lent the buffer, so the caller's
// own identifier is ignored here too.
void PRESInterParticipant_returnBuffer(PRESTypePluginEndpointData endpointData,
                                       PRESTypePluginSerializationBuffer *buffer, uint16_t) {
    PRESTypePluginDefaultEndpointData_returnBuffer(endpointData, buffer, QAVCdr_ENCAPSULATION_ID_CDR_LE);
}

}  // namespace

// Writes hostId, appId, instanceId and kind in this order, 16 octets when the stream is already
// aligned. It stops at the first word that does not fit; the words before it stay in the stream
// and its position stays advanced, so the caller must discard the output.
bool PRESInterParticipantKey_serialize(PRESTypePluginEndpointData, const PRESInterParticipantKey *key,
                                       QAVCdrStream *stream) {
    if (!PRESInterParticipant_writeWord(stream, key->hostId)) {
        fputs("PRESInterParticipantKey_serialize: Host id failed\n", stderr);
        return false;
    }
    if (!PRESInterParticipant_writeWord(stream, key->appId)) {
        fputs("PRESInterParticipantKey_serialize: App id failed\n", stderr);
        return false;
    }
    if (!PRESInterParticipant_writeWord(stream, key->instanceId)) {
        fputs("PRESInterParticipantKey_serialize: Instance id failed\n", stderr);
        return false;
    }
    return PRESInterParticipant_writeWord(stream, key->kind);
}

// Reads the words in the order they were written and stops at the first failure, which leaves the
// output key partly filled. It must not be used when the result is false.
bool PRESInterParticipantKey_deserialize(PRESTypePluginEndpointData, PRESInterParticipantKey *keyOut,
                                         QAVCdrStream *stream) {
    return PRESInterParticipant_readWord(stream, &keyOut->hostId) &&
           PRESInterParticipant_readWord(stream, &keyOut->appId) &&
           PRESInterParticipant_readWord(stream, &keyOut->instanceId) &&
           PRESInterParticipant_readWord(stream, &keyOut->kind);
}

// Counts the padding up to the first word as part of the size. From alignment 0 the position goes
// to 12 and then 16, giving 16; from alignment 1 it goes to 4, 16 and 20, giving 19.
uint32_t PRESInterParticipantKey_getMaxSizeSerialized(uint32_t alignment) {
    const uint32_t start = alignment;
    uint32_t position = (alignment + 3) & ~3u;  // three words with their padding
    position += 12;
    position = ((position + 3) & ~3u) + 4;
    return position - start;
}

// Builds the endpoint in dependent steps: default data, digest stream, the type's record, the data
// bound and its pool, and last a writer's serialization pool. Once the default data exists, each
// failing step hands it to the detach function, which releases whatever has been built so far, and
// NULL is returned.
PRESTypePluginEndpointData PRESInterParticipantDataTypePlugin_onEndpointAttached(
    PRESTypePluginParticipantData participantData, const PRESTypePluginEndpointInfo *endpointInfo, int,
    void *) {
    const char *const METHOD_NAME = "PRESInterParticipantDataTypePlugin_onEndpointAttached";
    PRESTypePluginEndpointData endpointData = PRESTypePluginDefaultEndpointData_newWithKeyPool(
        participantData, endpointInfo, PRESInterParticipantParameter_create,
        PRESInterParticipantParameter_destroy, PRESInterParticipantKey_create,
        PRESInterParticipantKey_destroy);
    if (endpointData == nullptr) {
        PRESInterParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_CREATION_FAILURE_s,
                                 "default endpoint data");
        return nullptr;
    }
    if (!PRESTypePluginDefaultEndpointData_createMD5Stream(endpointData,
                                                           PRESInterParticipantKey_getMaxSizeSerialized(0))) {
        PRESInterParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_CREATION_FAILURE_s, "MD5 stream");
        PRESInterParticipant_onEndpointDetached(endpointData);
        return nullptr;
    }
    PRESInterParticipantEndpointData *own = nullptr;
    // An endpoint without the length property relies on this allocation to deliver a zero bound
    // and a NULL pool, as neither field is set explicitly in that case.
    if (QAVOsapiHeap_allocateStructure(&own, PRESInterParticipantEndpointData) == nullptr) {
        PRESInterParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_CREATION_FAILURE_s, "pool");
        PRESInterParticipant_onEndpointDetached(endpointData);
        return nullptr;
    }
    // Stored before the remaining steps so that detaching finds the record, and later its pool, if
    // one of them fails.
    static_cast<PRESTypePluginDefaultEndpointData *>(endpointData)->typeSpecificData = own;
    const char *value =
        PRESTypePlugin_lookupProperty(&endpointInfo->properties, PRES_INTER_PARTICIPANT_DATA_MAX_LENGTH);
    if (value != nullptr) {
        char *end = nullptr;
        // The whole text must be a positive decimal number: "256" gives 256, while "256k", "-5"
        // and an empty text give 0, which means no data pool.
        const long parsed = strtol(value, &end, 10);
        own->maxDataLength =
            (end != value && *end == '\0' && parsed > 0 && parsed <= INT32_MAX) ? (int32_t)parsed : 0;
    }
    // Each buffer has room for the full bound, and at least one is asked for at the start even
    // when the endpoint names no initial samples. The limit follows the endpoint's maximum number
    // of samples, as each sample holds at most one data buffer.
    if (own->maxDataLength >= 1) {
        const REDAFastBufferPoolProperty property = {
            {endpointInfo->initialSamples > 0 ? endpointInfo->initialSamples : 1, endpointInfo->maxSamples,
             -1},
            0,
            0,
            0};
        own->dataPool = REDAFastBufferPool_new(own->maxDataLength, 1, &property);
        if (own->dataPool == nullptr) {
            PRESInterParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_CREATION_FAILURE_s,
                                     "inter participant data pool");
            PRESInterParticipant_onEndpointDetached(endpointData);
            return nullptr;
        }
    }
    // The maximum size depends on this endpoint's data bound: the size function reads it from the
    // endpoint data, which the pool hands it only when given (a NULL parameter stays NULL).
    if (endpointInfo->endpointKind == PRES_TYPEPLUGIN_ENDPOINT_WRITER &&
        !PRESTypePluginDefaultEndpointData_createWriterPool(endpointData, endpointInfo,
                                                            PRESInterParticipant_getSerializedSampleMaxSize,
                                                            endpointData, nullptr, nullptr)) {
        PRESInterParticipant_onEndpointDetached(endpointData);
        return nullptr;
    }
    return endpointData;
}

PRESTypePlugin *PRESInterParticipantDataTypePlugin_new() {
    PRESTypePlugin *plugin = nullptr;
    if (QAVOsapiHeap_allocateStructure(&plugin, PRESTypePlugin) == nullptr) {
        PRESInterParticipant_log(QAVLog_LEVEL_ERROR, "PRESInterParticipantDataTypePlugin_new",
                                 &QAVLOG_CREATION_FAILURE_s, "plugin");
        return nullptr;
    }
    plugin->onParticipantAttached = PRESInterParticipant_onParticipantAttached;
    plugin->onParticipantDetached = PRESTypePluginDefaultParticipantData_delete;
    plugin->onEndpointAttached = PRESInterParticipantDataTypePlugin_onEndpointAttached;
    plugin->onEndpointDetached = PRESInterParticipant_onEndpointDetached;
    plugin->copySample = PRESInterParticipant_copySample;
    // The sample and key slots with default functions work on the create and destroy functions
    // that attaching gave to the default endpoint data, so they handle this type without code of
    // their own.
    plugin->createSample = PRESTypePluginDefaultEndpointData_createSample;
    plugin->destroySample = PRESTypePluginDefaultEndpointData_destroySample;
    plugin->instanceToKeyHash = PRESInterParticipant_instanceToKeyHash;
    plugin->serializedSampleToKeyHash = PRESInterParticipant_serializedSampleToKeyHash;
    plugin->serialize = PRESInterParticipant_serialize;
    plugin->deserialize = PRESInterParticipant_deserialize;
    plugin->getSample = PRESTypePluginDefaultEndpointData_getSample;
    // Not the default function, unlike the slot that gets a sample: the data buffer has to be
    // given back before the sample returns to its pool.
    plugin->returnSample = PRESInterParticipant_returnSample;
    plugin->getSerializedSampleMaxSize = PRESInterParticipant_getSerializedSampleMaxSize;
    plugin->getKeyKind = PRESInterParticipant_getKeyKind;
    plugin->getKey = PRESTypePluginDefaultEndpointData_getKey;
    plugin->returnKey = PRESTypePluginDefaultEndpointData_returnKey;
    plugin->getSerializedKeyMaxSize = PRESInterParticipant_getSerializedKeyMaxSize;
    plugin->instanceToKey = PRESInterParticipant_copyKey;
    plugin->keyToInstance = PRESInterParticipant_copyKey;
    plugin->serializeKey = PRESInterParticipant_serializeKey;
    plugin->deserializeKey = PRESInterParticipant_deserializeKey;
    plugin->tag = PRES_TYPEPLUGIN_TAG_DEFAULT;
    plugin->version = PRES_TYPEPLUGIN_VERSION;
    plugin->getBuffer = PRESInterParticipant_getBuffer;
    plugin->returnBuffer = PRESInterParticipant_returnBuffer;
    plugin->typeName = PRES_INTER_PARTICIPANT_TYPE_PLUGIN_NAME;
    g_lastPlugin.store(plugin);
    return plugin;
}

// Clears the remembered pointer and frees nothing; the memory of a table is released by deleting
// that table.
void PRESInterParticipantDataTypePlugin_delete() {
    g_lastPlugin.store(nullptr);
}

void PRESInterParticipantDataTypePlugin_deleteTable(PRESTypePlugin *plugin) {
    // The exchange writes the pointer it found into its first argument when the two differ, so it
    // works on a copy and the table to free stays known. The remembered pointer is cleared only if
    // it still names this table; deleting an older table leaves a newer one remembered.
    PRESTypePlugin *expected = plugin;
    g_lastPlugin.compare_exchange_strong(expected, nullptr);
    QAVOsapiHeap_freeStructure(plugin);
}
