/*
 * Turns a received data submessage into the description that a reader's queue takes. The reading
 * functions decode the sequence numbers, the inline QoS and the payload from the interpreter's
 * context, and the filling function writes such values, with the source and destination from the
 * same context, into a sample record. Payload and QoS are not copied: the pointers set here lead
 * into the received octets, so results are good only as long as that buffer is. A reading function
 * returns NULL when all is well and otherwise a short text naming what was wrong, which fits the
 * last argument of the rate-limited refusal log.
 */
#include "commend/reader/received_sample.h"

#include <cstdio>
#include <cstring>

#include "commend/common/log.h"
#include "platform/log/rate_limit.h"
#include "wire/cdr/parameter_list.h"
#include "wire/cdr/stream.h"
#include "wire/mig/entity_submessage.h"

namespace {

const QAVLogMessageTemplate COMMEND_RECEIVED_ANY_s = {0x020B2010, "%s\n"};

// A buffer over length octets at pointer, or the empty buffer when there is none.
VORN_Transport_Buffer COMMENDReceivedSample_bufferI(bool present, int32_t length, const char *pointer) {
    // The length is cast to unsigned, so a buffer that is present must come with a length of 0 or
    // more. The const is dropped only to fit the buffer type; nothing here writes through the
    // pointer.
    return present ? VORN_Transport_Buffer{(uint32_t)length, const_cast<char *>(pointer)}
                   : VORN_Transport_Buffer{0, NULL};
}

// A plain DATA, the kind of nearly every received sample, read in place with the checks
// MIGDataSubmessage_deserialize makes of it: the sequence number (8 octets) inside the
// submessage, the inline QoS after it and inside the submessage, its list ending with a sentinel
// there. false when one fails.
bool COMMENDReceivedData_readPlainI(MIGDataSubmessage *data, const MIGInterpreterContext *context) {
    constexpr int32_t SN_SIZE = 8;
    // A negative length is taken as 0 and so fails the next check, which keeps the end pointer
    // from falling before the body.
    const int32_t remaining = context->remainingLength > 0 ? context->remainingLength : 0;
    const int32_t offset = context->inlineQosOffset;
    // The offset counts from the start of the body. With 20 octets remaining, offsets 8 to 20
    // pass: 8 puts the QoS or payload right behind the sequence number, and 20 leaves it empty. 7
    // would overlap the number, and 21 would point past the end.
    if (remaining < SN_SIZE || offset < SN_SIZE || offset > remaining) {
        return false;
    }
    const char *body = context->bodyPosition;
    const char *end = body + remaining;
    const int bigEndian = (context->submessageFlags & MIG_SUBMESSAGE_FLAG_E) == 0;
    // The high word comes first and is signed, then the low word, each in the submessage's byte
    // order. The big-endian octets 00 00 00 00 00 00 00 05 give {0, 5}. These writes come before
    // the QoS check, so after a false result the data is partly filled and not to be used.
    data->writerSn = {(int32_t)MIGOctets_loadUInt32(body, bigEndian),
                      MIGOctets_loadUInt32(body + 4, bigEndian)};
    const char *inlineQos = body + offset;
    const char *payload = inlineQos;
    data->inlineQos = NULL;
    data->inlineQosLength = 0;
    if (context->submessageFlags & MIG_DATA_FLAG_INLINE_QOS) {
        // Moves payload past the list, its sentinel included, and so finds both the length of the
        // QoS and the start of the payload. With 100 octets remaining, offset 8 and a list of 24
        // octets, the QoS is 24 long and the payload begins at 32 with 68 octets.
        if (!MIGParameterList_skip(&payload, bigEndian, (int32_t)(end - inlineQos))) {
            return false;
        }
        data->inlineQos = inlineQos;
        data->inlineQosLength = (int32_t)(payload - inlineQos);
    }
    // Either flag means that octets follow, full data or only a key. With neither, the pointer is
    // NULL, which later becomes the empty buffer, even if octets are left over.
    const bool carried = (context->submessageFlags & (MIG_DATA_FLAG_DATA | MIG_DATA_FLAG_KEY)) != 0;
    data->serializedData = carried ? payload : NULL;
    data->serializedDataLength = carried ? (int32_t)(end - payload) : 0;
    // The virtual number and the batch fields are not written here. COMMENDReceivedData_read takes
    // them only for the kinds that pass through the full deserializer.
    data->extraFlags = context->extraFlags;
    data->readerId = context->readerId;
    data->writerId = context->writerId;
    return true;
}

}  // namespace

bool COMMENDReceivedSample_fill(COMMENDReceivedSample *sample, QAVCdrStream *inlineQosStream,
                                const MIGInterpreterContext *context,
                                const COMMENDReceivedSampleContent *content) {
    // The generator sample as MIGGeneratorSample_set makes it from these fields, written once
    // field by field rather than cleared first and then written: this runs for every sample.
    const REDASequenceNumber unknown = {-1, 0xffffffff};
    // As the record is not cleared first, a field added to the generator sample needs its own
    // assignment here, or it keeps whatever the memory held from an earlier sample.
    MIGGeneratorSample &g = sample->sample;
    g.sequenceNumber = content->sequenceNumber;
    g.virtualSequenceNumber = content->virtualSequenceNumber;
    g.thirdSequenceNumber = unknown;
    if (content->virtualWriterGuid != NULL) {
        g.keyHash = *content->virtualWriterGuid;
    } else {
        // Without a virtual writer GUID the hash is all zeros but still carries its full length,
        // so the length alone does not tell whether one was given.
        g.keyHash = MIGKeyHash{};
        g.keyHash.length = sizeof(g.keyHash.value);
    }
    g.timestampValid = context->timestampValid ? 1 : 0;
    // Zeroed when the context has no valid timestamp, so that one left over from earlier cannot
    // pass for this sample's.
    g.sourceTimestamp = context->timestampValid ? context->sourceTimestamp : QAVClockTime{};
    g.directedReaderGuid = MIGGuid{};
    g.expiryTime = QAVClockTime{};
    g.flags = content->flags;
    g.status = 0;
    g.payloads = NULL;
    g.reserved1 = 0;
    g.receivedPayload =
        COMMENDReceivedSample_bufferI(content->data != NULL, content->dataLength, content->data);
    // Here presence is judged by length, while the payload and the sample info go by their
    // pointers. A payload of 0 octets thus keeps its pointer, whereas an empty QoS becomes the
    // empty buffer.
    g.inlineQos = COMMENDReceivedSample_bufferI(content->inlineQosLength > 0, content->inlineQosLength,
                                                content->inlineQos);
    g.reserved2 = 0;
    g.inlinePieceB = NULL;
    g.inlinePieceA = NULL;
    g.inlinePieceAFlag = 0;
    g.contentFilterInfoOffset = -1;
    g.extraFlags = context->extraFlags;
    // Takes its value from the buffer set above, as the next line does from the timestamp, so both
    // must stay below those assignments.
    g.savedInlineQosLength = g.inlineQos.length;
    g.savedSourceTimestamp = g.sourceTimestamp;
    g.batchSampleCount = 0;
    g.batchLastSampleOffset = content->batchLastSampleOffset;
    g.sampleInfo = COMMENDReceivedSample_bufferI(content->sampleInfo != NULL, content->sampleInfoLength,
                                                 content->sampleInfo);
    // Points into this same record. Copying the record elsewhere octet by octet would leave the
    // copy pointing at the original's sample info, so a copy has to set this pointer again.
    g.sampleInfos = &g.sampleInfo;
    // The queues number samples in the writer's own numbering: a channel of a multi-channel writer
    // numbers its DATA_SESSION from 1 as every other channel does, and only the writer-wide number
    // it carries beside its own tells the samples of the writer's channels apart in one reader.
    // A DATA's is its own number; a batch's, its first sample's.
    sample->firstSampleSequenceNumber = content->virtualSequenceNumber;
    sample->coherentSetSequenceNumber = REDA_SEQUENCE_NUMBER_UNKNOWN;
    sample->directedWriteGuid = MIGGuid{};
    sample->sampleCount = content->sampleCount;
    sample->writerGuid.prefix = context->sourceGuidPrefix;
    sample->writerGuid.objectId = context->writerId;
    sample->destinationGuidPrefix = context->destinationGuidPrefix;
    sample->readerId = context->readerId;
    sample->inlineQosStream = NULL;
    // The stream belongs to the caller and has to outlive the sample's use of it. Without a QoS or
    // a stream the sample's pointer stays NULL. The stream is only made ready here, in the
    // submessage's byte order; no parameter is read from it.
    if (content->inlineQosLength > 0 && inlineQosStream != NULL) {
        memset(inlineQosStream, 0, sizeof(*inlineQosStream));
        QAVCdrStream_setBuffer(inlineQosStream, const_cast<char *>(content->inlineQos),
                               content->inlineQosLength);
        QAVCdrStream_setByteOrder(inlineQosStream, (context->submessageFlags & MIG_SUBMESSAGE_FLAG_E)
                                                       ? QAVCdr_LITTLE_ENDIAN
                                                       : QAVCdr_BIG_ENDIAN);
        sample->inlineQosStream = inlineQosStream;
    }
    return true;
}

MIGSubmessageBody COMMENDReceivedSample_bodyOf(const MIGInterpreterContext *context) {
    // The values are given by position, so their order must follow the fields of
    // MIGSubmessageBody. The body borrows the octets at bodyPosition.
    return MIGSubmessageBody{(uint8_t)context->submessageId, context->submessageFlags, context->extraFlags,
                             context->inlineQosOffset,       context->readerId,        context->writerId,
                             context->bodyPosition,          context->remainingLength};
}

bool COMMENDReceivedSample_carriesContentFilterInfo(const char *inlineQos, int32_t length,
                                                    const MIGInterpreterContext *context) {
    constexpr uint16_t PID_CONTENT_FILTER_INFO = 0x0055;
    // The list is searched in the submessage's byte order, so the context must be that of the
    // submessage the QoS came from. NULL, as a submessage without inline QoS leaves it, answers
    // false without a search.
    return inlineQos != NULL &&
           MIGParameterList_find(inlineQos, (context->submessageFlags & MIG_SUBMESSAGE_FLAG_E) == 0, length,
                                 PID_CONTENT_FILTER_INFO) != 0;
}

bool COMMENDReceivedData_carriesContentFilterInfo(const COMMENDReceivedData *received,
                                                  const MIGInterpreterContext *context) {
    return COMMENDReceivedSample_carriesContentFilterInfo(
        received->submessage.inlineQos, (int32_t)received->submessage.inlineQosLength, context);
}

const char *COMMENDReceivedData_read(COMMENDReceivedData *received, const MIGInterpreterContext *context) {
    MIGDataSubmessage &data = received->submessage;
    // Plain DATA takes the short path in this file; the other kinds go through the general
    // deserializer.
    if (context->submessageId == MIG_SUBMESSAGE_ID_DATA) {
        if (!COMMENDReceivedData_readPlainI(&data, context)) {
            return "DATA";
        }
    } else {
        const MIGSubmessageBody body = COMMENDReceivedSample_bodyOf(context);
        if (!MIGDataSubmessage_deserialize(&data, &body)) {
            return "DATA";
        }
    }
    // These are the values of a plain DATA: its virtual number is its own and it holds one sample.
    // The branches below replace what differs for a session or a batch, so the defaults must come
    // first.
    received->virtualSn = data.writerSn;
    received->batchLastSampleOffset = 0;
    received->sampleCount = 1;
    received->kind = "DATA";
    received->payload = data.serializedData;
    received->payloadLength = data.serializedDataLength;
    received->sampleInfo = NULL;
    received->sampleInfoLength = 0;
    if (context->submessageId == MIG_SUBMESSAGE_ID_DATA_SESSION) {
        received->kind = "DATA_SESSION";
        received->virtualSn = data.virtualSn;
    } else if (context->submessageId == MIG_SUBMESSAGE_ID_DATA_BATCH) {
        received->kind = "DATA_BATCH";
        received->virtualSn = data.virtualSn;
        received->batchLastSampleOffset = data.batchLastSampleOffset;
        received->sampleCount = (int32_t)data.batchSampleCount;
        const int bigEndian = (context->submessageFlags & MIG_SUBMESSAGE_FLAG_E) ? 0 : 1;
        // A batch payload begins with a 4-octet length of the sample info. Both tests come before
        // the load, and the second also keeps the subtraction below from going negative.
        if (received->payload == NULL || received->payloadLength < 4) {
            return "DATA_BATCH";
        }
        const uint32_t infoLength = MIGOctets_loadUInt32(received->payload, bigEndian);
        // Compared with what is left after the length field. Of a payload of 100 octets, an info
        // length of 96 passes and leaves no sample octets; 97 is refused. Once this holds, the
        // length also fits the int32_t casts below.
        if (infoLength > (uint32_t)(received->payloadLength - 4)) {
            return "DATA_BATCH";
        }
        received->sampleInfo = received->payload + 4;
        received->sampleInfoLength = (int32_t)infoLength;
        // Uses the info pointer set just above. With a payload of 100 octets and an info length of
        // 20, the info covers octets 4 to 23, and the samples begin at 24 with 76 octets left.
        received->payload = received->sampleInfo + infoLength;
        received->payloadLength -= 4 + (int32_t)infoLength;
    }
    return NULL;
}

uint8_t COMMENDReceivedSample_fragmentedSampleFlags(uint8_t submessageFlags, int32_t use43LargeDataFormat,
                                                    int hasInlineQos) {
    uint8_t flags = submessageFlags;
    if (!use43LargeDataFormat) {
        // Makes exactly one of the bits 0x04 and 0x08 set, the opposite of what 0x04 said before:
        // 0x05 becomes 0x09, and 0x01 becomes 0x05. An incoming 0x08 does not count by itself, so
        // 0x09 also becomes 0x05. With use43LargeDataFormat set, both bits pass unchanged.
        flags = (flags & 0x04) ? (uint8_t)((flags & ~0x04) | 0x08) : (uint8_t)((flags | 0x04) & ~0x08);
    }
    // Only adds the flag; one already present in the submessage flags stays even when hasInlineQos
    // is 0.
    if (hasInlineQos) {
        flags |= MIG_DATA_FLAG_INLINE_QOS;
    }
    return flags;
}

void COMMENDReceivedSample_logRefused(uint32_t submoduleBit, const char *methodName,
                                      const MIGInterpreterContext *context, MIGEntityId writerId,
                                      const char *what) {
    // One limit for each submessage kind: a flood that mixes kinds names every one of them (with
    // one limit for all, whatever came first each second hid the rest).
    static QAVLogRateLimit limits[256];
    // The limits are static, so all readers and writers in the process share the turn of a
    // submessage kind. The cast of the id to uint8_t keeps the index within the 256 entries.
    int32_t unlogged = 0;
    // A line not printed takes no turn.
    if (!QAVLog_isEnabled(QAVLog_g_maskCommend, submoduleBit, QAVLog_LEVEL_ERROR) ||
        !QAVLogRateLimit_admit(&limits[(uint8_t)context->submessageId], &unlogged)) {
        return;
    }
    const MIGGuidPrefix &from = context->sourceGuidPrefix;
    char text[256];
    snprintf(text, sizeof(text), "refused %s from %08X.%08X.%08X writer 0x%X: %s (%d more refused unlogged)",
             // The standard DATA_FRAG, whatever the catalogue calls it.
             context->submessageId == MIG_SUBMESSAGE_ID_DATA_FRAG_X
                 ? "DATA_FRAG"
                 : MIGSubmessageId_getName(context->submessageId),
             (unsigned)from.hostId, (unsigned)from.appId, (unsigned)from.instanceId, (unsigned)writerId, what,
             (int)unlogged);
    // The finished text goes in as the argument of a "%s\n" template and not as a format, so a
    // percent sign in it is printed as it stands.
    QAVLog_printMessage(methodName, &COMMEND_RECEIVED_ANY_s, text);
}

const char *COMMENDReceivedSample_readFragment(MIGDataSubmessage *data, const MIGInterpreterContext *context,
                                               char *text, size_t size) {
    // After the sequence number (8): starting number (4), count (2), size (2), sample size (4).
    constexpr int32_t FIELDS_END = 20;
    // Has to come before the loads below, which reach up to octet 19 of the body. A negative
    // length is caught as well. This message is built in the caller's buffer while others are
    // constant strings, so the buffer must live as long as the result is used.
    if (context->remainingLength < FIELDS_END) {
        snprintf(text, size, "%d octets where its fixed fields need %d", (int)context->remainingLength,
                 (int)FIELDS_END);
        return text;
    }
    const char *fields = context->bodyPosition + 8;
    const int bigEndian = (context->submessageFlags & MIG_SUBMESSAGE_FLAG_E) == 0;
    const uint32_t start = MIGOctets_loadUInt32(fields, bigEndian);
    const uint32_t inSubmessage = MIGOctets_loadUInt16(fields + 4, bigEndian);
    const uint32_t fragmentSize = MIGOctets_loadUInt16(fields + 6, bigEndian);
    const uint32_t sampleSize = MIGOctets_loadUInt32(fields + 8, bigEndian);
    // Must come before the count is worked out, which divides by this size.
    if (fragmentSize == 0) {
        return "fragment size 0";
    }
    if (start == 0) {
        return "fragment number 0 (numbers start at 1)";
    }
    // With 0 the last fragment would come out as one below the first, and the range check could
    // let it through.
    if (inSubmessage == 0) {
        return "no fragment in it";
    }
    // 2147483647 octets are still accepted; anything larger would not fit a signed 32-bit length.
    if (sampleSize > 0x7FFFFFFFu) {
        snprintf(text, size, "a sample of %u octets (over 2 GB)", (unsigned)sampleSize);
        return text;
    }
    // Rounds up: a sample of 2500 octets in fragments of 1000 has (2500 + 999) / 1000 = 3. Both
    // sums are made in 64 bits, since a start near the top of 32 bits would otherwise wrap to a
    // small last number and pass.
    const uint64_t count = ((uint64_t)sampleSize + fragmentSize - 1) / fragmentSize;
    const uint64_t last = (uint64_t)start + inSubmessage - 1;
    // With those 3 fragments, starting at 3 with one fragment passes, and starting at 3 with two
    // gives a last of 4 and is refused. A sample size of 0 has a count of 0, so any fragment of it
    // is refused here.
    if (last > count) {
        snprintf(text, size, "fragments %u-%llu past the %llu of a %u-octet sample in %u-octet fragments",
                 (unsigned)start, (unsigned long long)last, (unsigned long long)count, (unsigned)sampleSize,
                 (unsigned)fragmentSize);
        return text;
    }
    const MIGSubmessageBody body = COMMENDReceivedSample_bodyOf(context);
    // Data is first written here, so the refusals above leave it untouched.
    if (!MIGDataSubmessage_deserialize(data, &body)) {
        return "its inline QoS or fragment octets run past the submessage";
    }
    return NULL;
}
