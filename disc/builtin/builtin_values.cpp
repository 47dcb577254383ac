// The fixed-size values of the discovery lists, and the pooled ones that hold a single buffer
// (octet sequences and the entity name).

#include "disc/builtin/builtin_values.h"

#include <cstddef>
#include <cstring>

#include "disc/builtin/builtin_values_internal.h"
#include "disc/builtin/disc_log.h"
#include "platform/reda/fast_buffer_pool.h"

// The kind-and-duration functions view either policy as a PRESReliabilityQosPolicy. The reader
// assigns the whole structure, so the sizes have to match as well as the offset of the duration.
static_assert(offsetof(PRESReliabilityQosPolicy, maxBlockingTime) ==
                      offsetof(PRESLivelinessQosPolicy, leaseDuration) &&
                  sizeof(PRESReliabilityQosPolicy) == sizeof(PRESLivelinessQosPolicy),
              "reliability and liveliness share the kind-and-duration writer");

namespace {

// Rounds up to a multiple of 4 and returns the difference: offset 5 rounds to 8 and gives 3, while
// offset 8 gives 0.
int32_t DISCBuiltinValue_paddingTo4(int32_t offset) {
    return ((offset + 3) & ~3) - offset;
}

}  // namespace

// ---- shared by the pooled readers ----

void *DISCBuiltinValue_takeBuffer(REDAFastBufferPool *pool, void *held, int32_t heldSize, int32_t *size,
                                  const char *methodName) {
    // The pool is required even when the field already holds a buffer, because a reader that fails
    // later has to give that buffer back.
    if (pool == NULL) {
        DISCBuiltin_logIf(QAVLog_LEVEL_WARNING, methodName, &DISC_LOG_UNMATCHED_MAX_LENGTH_d, 0);
        return NULL;
    }
    // A buffer left by an earlier read into the same field is used again, so reading a value twice
    // into one record does not draw a second buffer and lose the first.
    if (held != NULL) {
        *size = heldSize;
        return held;
    }
    void *buffer = REDAFastBufferPool_getBuffer(pool);
    if (buffer == NULL) {
        DISCBuiltin_logIf(QAVLog_LEVEL_WARNING, methodName, &DISC_LOG_OUT_OF_BUFFERS);
        return NULL;
    }
    *size = REDAFastBufferPool_getBufferSize(pool);
    return buffer;
}

void DISCBuiltinValue_returnBuffer(REDAFastBufferPool *pool, void *buffer) {
    if (pool != NULL && buffer != NULL) {
        REDAFastBufferPool_returnBuffer(pool, buffer);
    }
}

void DISCBuiltinValue_logTooLong(int32_t bufferSize, const char *methodName) {
    DISCBuiltin_logIf(QAVLog_LEVEL_WARNING, methodName, &DISC_LOG_UNMATCHED_MAX_LENGTH_d, bufferSize);
}

// Copies a CDR string into destination and sets used to the octets stored, NUL included. On
// failure neither destination nor used is written.
int DISCBuiltinValue_readString(QAVCdrStream *stream, char *destination, int32_t room, int32_t *used) {
    uint32_t length = 0;
    // At least one octet of room is needed, because even an empty string stores a NUL.
    if (room < 1 || !QAVCdrStream_deserializeUnsignedLong(stream, &length)) {
        return 0;
    }
    // A length of 0, without even a NUL, is accepted as the empty text and reported as one octet
    // used.
    if (length == 0) {
        destination[0] = '\0';
        *used = 1;
        return 1;
    }
    // Both limits come before the text is touched: the copy must fit the destination, and the
    // search for the NUL must stay inside the stream's window. With a room of 256, a length of 257
    // fails here.
    if (length > (uint32_t)room || !QAVCdrStream_checkSize(stream, length)) {
        return 0;
    }
    const char *text = stream->currentPosition;
    // The first NUL must be the last octet: a text that ends early would let the stored length
    // and the text disagree.
    if (memchr(text, '\0', length) != text + length - 1) {
        return 0;
    }
    memcpy(destination, text, length);
    // The text was read straight from the stream's memory, so the position has to be moved past it
    // by hand.
    stream->currentPosition += length;
    *used = (int32_t)length;
    return 1;
}

// ---- words, durations, QoS records ----

int DISCBuiltin_serializeLong(void *, const void *value, QAVCdrStream *stream, int, int, int, void *) {
    return QAVCdrStream_serializeLong(stream, *(const int32_t *)value);
}

int DISCBuiltin_deserializeLong(void *, void *value, QAVCdrStream *stream, int, int, int, void *) {
    return QAVCdrStream_deserializeLong(stream, (int32_t *)value);
}

int DISCBuiltin_copyLong(int32_t *destination, const int32_t *source) {
    *destination = *source;
    return 1;
}

int DISCBuiltin_deserializeDuration(void *, void *value, QAVCdrStream *stream, int, int, int, void *) {
    QAVClockTime *time = (QAVClockTime *)value;
    // Both words go into a local first, so a stream that ends after the seconds leaves the
    // record's old duration whole.
    QAVClockTime read = {0, 0};
    if (!QAVCdrStream_deserializeLong(stream, &read.sec) ||
        !QAVCdrStream_deserializeUnsignedLong(stream, &read.frac)) {
        return 0;
    }
    *time = read;
    return 1;
}

int32_t DISCBuiltin_getDurationMaxSizeSerialized(int32_t offset) {
    // From offset 6 this is 2 octets of padding plus 8 for the two words, 10 in all.
    return DISCBuiltinValue_paddingTo4(offset) + 8;
}

int DISCBuiltin_serializeKindAndDuration(void *context, const void *value, QAVCdrStream *stream, int, int,
                                         int, void *) {
    // The value may really be a liveliness policy; the static_assert at the top of the file is
    // what allows this view.
    const PRESReliabilityQosPolicy *policy = (const PRESReliabilityQosPolicy *)value;
    return QAVCdrStream_serializeLong(stream, policy->kind) &&
           DISCBuiltin_serializeDuration(context, &policy->maxBlockingTime, stream, 0, 0, 0, NULL);
}

int DISCBuiltin_deserializeKindAndDuration(void *context, void *value, QAVCdrStream *stream, int, int, int,
                                           void *) {
    PRESReliabilityQosPolicy *policy = (PRESReliabilityQosPolicy *)value;
    // Kind and duration are replaced together or not at all, so a truncated value cannot pair a
    // new kind with an old duration.
    PRESReliabilityQosPolicy read = {0, {0, 0}};
    if (!QAVCdrStream_deserializeLong(stream, &read.kind) ||
        !DISCBuiltin_deserializeDuration(context, &read.maxBlockingTime, stream, 0, 0, 0, NULL)) {
        return 0;
    }
    *policy = read;
    return 1;
}

int32_t DISCBuiltin_getKindAndDurationMaxSizeSerialized(int32_t offset) {
    return DISCBuiltinValue_paddingTo4(offset) + 12;
}

int DISCBuiltin_deserializeDurabilityQosPolicy(void *, void *value, QAVCdrStream *stream, int, int, int,
                                               void *) {
    PRESDurabilityQosPolicy *policy = (PRESDurabilityQosPolicy *)value;
    int32_t kind = 0;
    if (!QAVCdrStream_deserializeLong(stream, &kind)) {
        return 0;
    }
    policy->kind = kind;
    // Only the kind is on the wire, so this member is set here and not left at whatever the record
    // held.
    policy->directCommunication = 1;
    return 1;
}

int DISCBuiltin_serializeHistoryQosPolicy(void *, const void *value, QAVCdrStream *stream, int, int, int,
                                          void *) {
    const PRESPsHistoryQosPolicy *policy = (const PRESPsHistoryQosPolicy *)value;
    return QAVCdrStream_serializeLong(stream, policy->kind) &&
           QAVCdrStream_serializeLong(stream, policy->depth);
}

int DISCBuiltin_deserializeHistoryQosPolicy(void *, void *value, QAVCdrStream *stream, int, int, int,
                                            void *) {
    PRESPsHistoryQosPolicy *policy = (PRESPsHistoryQosPolicy *)value;
    int32_t kind = 0;
    int32_t depth = 0;
    if (!QAVCdrStream_deserializeLong(stream, &kind) || !QAVCdrStream_deserializeLong(stream, &depth)) {
        return 0;
    }
    // The members are assigned one by one because the record has another member that does not
    // travel and must keep its value.
    policy->kind = kind;
    policy->depth = depth;
    return 1;
}

int DISCBuiltin_serializeResourceLimitsQosPolicy(void *, const void *value, QAVCdrStream *stream, int, int,
                                                 int, void *) {
    const PRESPsResourceLimitsQosPolicy *policy = (const PRESPsResourceLimitsQosPolicy *)value;
    return QAVCdrStream_serializeLong(stream, policy->maxSamples) &&
           QAVCdrStream_serializeLong(stream, policy->maxInstances) &&
           QAVCdrStream_serializeLong(stream, policy->maxSamplesPerInstance);
}

int DISCBuiltin_deserializeResourceLimitsQosPolicy(void *, void *value, QAVCdrStream *stream, int, int, int,
                                                   void *) {
    PRESPsResourceLimitsQosPolicy *policy = (PRESPsResourceLimitsQosPolicy *)value;
    // The words are collected in wire order, the same order the writer uses, and stored only after
    // all three were read.
    int32_t words[3] = {0, 0, 0};
    for (int32_t &word : words) {
        if (!QAVCdrStream_deserializeLong(stream, &word)) {
            return 0;
        }
    }
    policy->maxSamples = words[0];
    policy->maxInstances = words[1];
    policy->maxSamplesPerInstance = words[2];
    return 1;
}

int DISCBuiltin_serializeDurabilityServiceQosPolicy(void *context, const void *value, QAVCdrStream *stream,
                                                    int, int, int, void *) {
    const PRESPsDurabilityServiceQosPolicy *policy = (const PRESPsDurabilityServiceQosPolicy *)value;
    // Temporary records let the history and resource limits writers be used again, which keeps one
    // wire layout for each. The zeros fill members that those writers do not send.
    PRESPsHistoryQosPolicy history = {policy->historyKind, 0, policy->historyDepth};
    PRESPsResourceLimitsQosPolicy limits = {
        0, policy->maxSamples, 0, 0, policy->maxInstances, 0, policy->maxSamplesPerInstance, 0};
    // The reader consumes the parts in this same order, so the two have to change together.
    return DISCBuiltin_serializeDuration(context, &policy->serviceCleanupDelay, stream, 0, 0, 0, NULL) &&
           DISCBuiltin_serializeHistoryQosPolicy(context, &history, stream, 0, 0, 0, NULL) &&
           DISCBuiltin_serializeResourceLimitsQosPolicy(context, &limits, stream, 0, 0, 0, NULL);
}

int DISCBuiltin_deserializeDurabilityServiceQosPolicy(void *context, void *value, QAVCdrStream *stream, int,
                                                      int, int, void *) {
    PRESPsDurabilityServiceQosPolicy *policy = (PRESPsDurabilityServiceQosPolicy *)value;
    // Three locals hold the parts until the last has been read. A failure in the limits then
    // leaves the delay and history in the record unchanged too.
    QAVClockTime delay = {0, 0};
    PRESPsHistoryQosPolicy history = {0, 0, 0};
    PRESPsResourceLimitsQosPolicy limits = {0, 0, 0, 0, 0, 0, 0, 0};
    if (!DISCBuiltin_deserializeDuration(context, &delay, stream, 0, 0, 0, NULL) ||
        !DISCBuiltin_deserializeHistoryQosPolicy(context, &history, stream, 0, 0, 0, NULL) ||
        !DISCBuiltin_deserializeResourceLimitsQosPolicy(context, &limits, stream, 0, 0, 0, NULL)) {
        return 0;
    }
    policy->serviceCleanupDelay = delay;
    policy->historyKind = history.kind;
    policy->historyDepth = history.depth;
    policy->maxSamples = limits.maxSamples;
    policy->maxInstances = limits.maxInstances;
    policy->maxSamplesPerInstance = limits.maxSamplesPerInstance;
    return 1;
}

int32_t DISCBuiltin_getDurabilityServiceMaxSizeSerialized(int32_t offset) {
    // The 28 octets are 8 for the delay, 8 for the history and 12 for the limits; from offset 2
    // the result is 30.
    return DISCBuiltinValue_paddingTo4(offset) + 28;
}

int DISCBuiltin_deserializePresentationQosPolicy(void *context, void *value, QAVCdrStream *stream, int, int,
                                                 int, void *) {
    PRESPresentationQosPolicy *policy = (PRESPresentationQosPolicy *)value;
    // The flags take one octet each on the wire but are wider in the record, so they go through
    // the boolean reader and not a plain copy.
    PRESPresentationQosPolicy read = {0, 0, 0};
    if (!QAVCdrStream_deserializeLong(stream, &read.access_scope) ||
        !QAVCdrStream_deserializeBooleanByte(context, &read.coherent_access, stream, 0, 0, 0, NULL) ||
        !QAVCdrStream_deserializeBooleanByte(context, &read.ordered_access, stream, 0, 0, 0, NULL)) {
        return 0;
    }
    *policy = read;
    return 1;
}

int32_t DISCBuiltin_getPresentationMaxSizeSerialized(int32_t offset) {
    // A 4-octet scope and two single octets make 6; nothing is added for padding after the value.
    return DISCBuiltinValue_paddingTo4(offset) + 6;
}

int DISCBuiltin_serializeDataRepresentationQosPolicy(void *, const void *value, QAVCdrStream *stream, int,
                                                     int, int, void *) {
    const PRESDataRepresentationQosPolicy *policy = (const PRESDataRepresentationQosPolicy *)value;
    // The range is checked before the count is written, which also keeps the loop below inside the
    // fixed value array.
    if (policy->count < 0 || policy->count > PRES_DATA_REPRESENTATION_MAX_COUNT ||
        !QAVCdrStream_serializeLong(stream, policy->count)) {
        return 0;
    }
    for (int32_t i = 0; i < policy->count; ++i) {
        if (!QAVCdrStream_serializeShort(stream, policy->value[i])) {
            return 0;
        }
    }
    return 1;
}

int DISCBuiltin_deserializeDataRepresentationQosPolicy(void *, void *value, QAVCdrStream *stream, int, int,
                                                       int, void *) {
    PRESDataRepresentationQosPolicy read = {};
    uint32_t count = 0;
    // Two octets per id must be there before any is read: a count from the network sizes nothing.
    if (!QAVCdrStream_deserializeUnsignedLong(stream, &count) ||
        !QAVCdrStream_checkSize(stream, int64_t{2} * count)) {
        return 0;
    }
    // The loop runs over every id on the wire, not only those that are kept, so the stream ends up
    // just past the sequence. With two ids more than the record can hold, the last two are read
    // and dropped.
    for (uint32_t i = 0; i < count; ++i) {
        int16_t id = 0;
        if (!QAVCdrStream_deserializeShort(stream, &id)) {
            return 0;
        }
        if (read.count < PRES_DATA_REPRESENTATION_MAX_COUNT) {
            read.value[read.count++] = id;
        }
    }
    *(PRESDataRepresentationQosPolicy *)value = read;
    return 1;
}

int32_t DISCBuiltin_getDataRepresentationMaxSizeSerialized(int32_t offset) {
    // This covers the count word and a full set of 2-octet ids, the most the writer accepts.
    return DISCBuiltinValue_paddingTo4(offset) + 4 + 2 * PRES_DATA_REPRESENTATION_MAX_COUNT;
}

int DISCBuiltin_serializeBoolean(void *context, const void *value, QAVCdrStream *stream, int, int, int,
                                 void *) {
    return QAVCdrStream_serializeBooleanByte(context, value, stream, 0, 0, 0, NULL);
}

int DISCBuiltin_deserializeBoolean(void *context, void *value, QAVCdrStream *stream, int, int, int, void *) {
    // The octet is widened into a local, so the record's flag changes only when the read succeeds.
    int32_t read = 0;
    if (!QAVCdrStream_deserializeBooleanByte(context, &read, stream, 0, 0, 0, NULL)) {
        return 0;
    }
    *(int32_t *)value = read;
    return 1;
}

// ---- identities and versions ----

int DISCBuiltin_serializeGuid(void *context, const void *value, QAVCdrStream *stream, int, int, int, void *) {
    return MIGGuid_serialize(context, value, stream, 0, 0, 0, NULL);
}

int DISCBuiltin_deserializeGuid(void *context, void *value, QAVCdrStream *stream, int, int, int, void *) {
    // A GUID cut short fails without leaving a mix of old and new words in the record.
    MIGGuid read = {{0, 0, 0}, 0};
    if (!MIGGuid_deserialize(context, &read, stream, 0, 0, 0, NULL)) {
        return 0;
    }
    *(MIGGuid *)value = read;
    return 1;
}

int32_t DISCBuiltin_getGuidMaxSizeSerialized(int32_t offset) {
    return DISCBuiltinValue_paddingTo4(offset) + MIG_GUID_SIZE;
}

int DISCBuiltin_serializeEntityId(void *context, const void *value, QAVCdrStream *stream, int, int, int,
                                  void *) {
    // An entity id is written by the same routine as a single GUID word, which gives both the same
    // octet order.
    return MIGGuid_serializeWord(context, value, stream, 0, 0, 0, NULL);
}

int DISCBuiltin_deserializeEntityId(void *context, void *value, QAVCdrStream *stream, int, int, int, void *) {
    // The word is read into a plain unsigned local and converted to the entity id type only on
    // success.
    uint32_t read = 0;
    if (!MIGGuid_deserializeWord(context, &read, stream, 0, 0, 0, NULL)) {
        return 0;
    }
    *(MIGEntityId *)value = read;
    return 1;
}

int DISCBuiltin_serializeProductVersion(void *, const void *value, QAVCdrStream *stream, int, int, int,
                                        void *) {
    // The octet kind makes this a copy of four single octets, so the stream's byte order has no
    // effect on the version.
    return QAVCdrStream_serializePrimitiveArrayNative(stream, value, 4, QAVCdr_OCTET_KIND);
}

int DISCBuiltin_deserializeProductVersion(void *, void *value, QAVCdrStream *stream, int, int, int, void *) {
    // Unlike most readers here, this one reads straight into the record with no local in between.
    return QAVCdrStream_deserializePrimitiveArrayNative(stream, value, 4, QAVCdr_OCTET_KIND);
}

int DISCBuiltin_copyProductVersion(PRESProductVersion *destination, const PRESProductVersion *source) {
    *destination = *source;
    return 1;
}

// ---- octet sequences ----

int DISCBuiltin_serializeOctetSequence(void *, const void *value, QAVCdrStream *stream, int, int, int,
                                       void *) {
    const PRESSequenceOctet *sequence = (const PRESSequenceOctet *)value;
    // A negative length would turn into a huge unsigned count on the wire. A null buffer is
    // accepted only for an empty sequence, where there are no octets to take from it.
    if (sequence->length < 0 || (sequence->length > 0 && sequence->buffer == NULL)) {
        return 0;
    }
    return QAVCdrStream_serializeUnsignedLong(stream, (uint32_t)sequence->length) &&
           QAVCdrStream_serializePrimitiveArrayNative(stream, sequence->buffer, sequence->length,
                                                      QAVCdr_OCTET_KIND);
}

// Shared body of the user, group and topic data readers. The buffer is obtained before the length
// is known, so an empty sequence also ends up holding a pool buffer.
static int DISCBuiltinValue_readOctetSequence(PRESSequenceOctet *sequence, QAVCdrStream *stream,
                                              REDAFastBufferPool *pool, const char *methodName) {
    int32_t size = 0;
    unsigned char *buffer = (unsigned char *)DISCBuiltinValue_takeBuffer(
        pool, sequence->buffer, sequence->maximum, &size, methodName);
    if (buffer == NULL) {
        return 0;
    }
    uint32_t length = 0;
    int ok = QAVCdrStream_deserializeUnsignedLong(stream, &length);
    // The comparison is unsigned, so a length too large for int32_t is refused as well and the
    // cast below cannot turn negative. With a 256-octet buffer, a length of 300 is logged with 256
    // and fails.
    if (ok && length > (uint32_t)size) {
        DISCBuiltinValue_logTooLong(size, methodName);
        ok = 0;
    }
    ok = ok &&
         QAVCdrStream_deserializePrimitiveArrayNative(stream, buffer, (int32_t)length, QAVCdr_OCTET_KIND);
    if (!ok) {
        // The buffer going back may be the one the sequence already held. All three fields are
        // cleared so that the record does not keep a pointer to a buffer the pool can hand out
        // again.
        DISCBuiltinValue_returnBuffer(pool, buffer);
        sequence->maximum = 0;
        sequence->length = 0;
        sequence->buffer = NULL;
        return 0;
    }
    // This is the size of the whole buffer, not of the data, because the next read into this
    // sequence passes it on as the room available.
    sequence->maximum = size;
    sequence->length = (int32_t)length;
    sequence->buffer = buffer;
    return 1;
}

int DISCBuiltin_deserializeUserDataQosPolicy(void *, void *value, QAVCdrStream *stream, int, int, int,
                                             void *parameter) {
    // The three readers differ only in the method name given to the log, which shows which kind of
    // data did not fit.
    return DISCBuiltinValue_readOctetSequence((PRESSequenceOctet *)value, stream,
                                              (REDAFastBufferPool *)parameter,
                                              "DISCBuiltin_deserializeUserDataQosPolicy");
}

int DISCBuiltin_deserializeGroupDataQosPolicy(void *, void *value, QAVCdrStream *stream, int, int, int,
                                              void *parameter) {
    return DISCBuiltinValue_readOctetSequence((PRESSequenceOctet *)value, stream,
                                              (REDAFastBufferPool *)parameter,
                                              "DISCBuiltin_deserializeGroupDataQosPolicy");
}

int DISCBuiltin_deserializeTopicDataQosPolicy(void *, void *value, QAVCdrStream *stream, int, int, int,
                                              void *parameter) {
    return DISCBuiltinValue_readOctetSequence((PRESSequenceOctet *)value, stream,
                                              (REDAFastBufferPool *)parameter,
                                              "DISCBuiltin_deserializeTopicDataQosPolicy");
}

int32_t DISCBuiltin_getOctetSequenceMaxSizeSerialized(int32_t offset, int32_t maximumLength) {
    // From offset 3 with a maximum of 256 this is 1 + 4 + 256 = 261.
    return DISCBuiltinValue_paddingTo4(offset) + 4 + maximumLength;
}

// ---- entity name ----

int DISCBuiltin_serializeEntityNameQosPolicy(void *, const void *value, QAVCdrStream *stream, int, int, int,
                                             void *) {
    // The value is the address of the record's pointer, so it takes one more dereference to reach
    // the text.
    const char *name = *(char *const *)value;
    if (name == NULL) {
        return 0;
    }
    return QAVCdrStream_serializeString(stream, name, DISC_BUILTIN_NAME_BUFFER_SIZE);
}

int DISCBuiltin_deserializeEntityNameQosPolicy(void *, void *value, QAVCdrStream *stream, int, int, int,
                                               void *parameter) {
    static const char *const METHOD_NAME = "DISCBuiltin_deserializeEntityNameQosPolicy";
    char **name = (char **)value;
    REDAFastBufferPool *pool = (REDAFastBufferPool *)parameter;
    int32_t size = 0;
    // A bare char pointer carries no size, so a name already in the record is taken to have
    // DISC_BUILTIN_NAME_BUFFER_SIZE octets. Whatever fills this field must therefore provide a
    // buffer at least that large.
    char *buffer =
        (char *)DISCBuiltinValue_takeBuffer(pool, *name, DISC_BUILTIN_NAME_BUFFER_SIZE, &size, METHOD_NAME);
    if (buffer == NULL) {
        return 0;
    }
    int32_t used = 0;
    // The smaller of the two sizes applies: larger pool buffers do not raise the limit on a name,
    // and smaller ones lower it so that the copy cannot overrun.
    const int32_t room = size < DISC_BUILTIN_NAME_BUFFER_SIZE ? size : DISC_BUILTIN_NAME_BUFFER_SIZE;
    if (!DISCBuiltinValue_readString(stream, buffer, room, &used)) {
        // As with octet sequences, this may be the name the record held before, so the pointer has
        // to be cleared along with the return.
        DISCBuiltinValue_returnBuffer(pool, buffer);
        *name = NULL;
        return 0;
    }
    *name = buffer;
    return 1;
}

int32_t DISCBuiltin_getEntityNameMaxSizeSerialized(int32_t offset) {
    // The 4 is the string's length word; the buffer size already counts the NUL.
    return DISCBuiltinValue_paddingTo4(offset) + 4 + DISC_BUILTIN_NAME_BUFFER_SIZE;
}
