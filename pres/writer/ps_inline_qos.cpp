// The writer's immutable inline QoS and the reading of received inline QoS lists.
//
// Reading walks the list by the lengths it carries and never trusts them: every header and
// value is checked against the octets left before it is read, and a value too short for what
// it should hold is skipped, leaving the caller's field as it was.

#include "pres/writer/ps_inline_qos.h"

#include <cstring>

#include "platform/log/common_messages.h"
#include "platform/reda/fast_buffer_pool.h"
#include "pres/service/ps_local_endpoint.h"
#include "pres/writer/ps_writer_common.h"
#include "wire/cdr/parameter_list.h"
#include "wire/cdr/stream.h"

namespace {

// A shorter value is not taken as a key hash; of a longer one the first 16 octets are read.
constexpr int32_t PRES_INLINE_QOS_KEY_HASH_SIZE = 16;

// ---- writing ----

int PRESInlineQos_writeDuration(QAVCdrStream *stream, const QAVClockTime &time) {
    // The fraction is not tried once the seconds have failed, so a failure is passed up at once.
    return QAVCdrStream_serializeLong(stream, time.sec) &&
           QAVCdrStream_serializeUnsignedLong(stream, time.frac);
}

// Liveliness and reliability have the same form on the wire, a kind and then a duration, 12 octets
// in all, so one struct and one writing function serve both.
struct PRESInlineQosKindAndDuration {
    int32_t kind;
    QAVClockTime duration;
};

// The signature is the one the stream's parameter writer calls for, which is why most arguments go
// unused. The value arrives untyped: passing anything but a PRESInlineQosKindAndDuration would
// compile and write nonsense.
int PRESInlineQos_writeKindAndDuration(void *, const void *value, QAVCdrStream *stream, int, int, int,
                                       void *) {
    const auto *v = static_cast<const PRESInlineQosKindAndDuration *>(value);
    return QAVCdrStream_serializeLong(stream, v->kind) && PRESInlineQos_writeDuration(stream, v->duration);
}

// Writes a long and two octets, 6 in all, which leaves 2 octets of padding before the next
// parameter. The flags are brought to 0 or 1, so a different non-zero value in the policy does not
// reach the wire.
int PRESInlineQos_writePresentation(void *, const void *value, QAVCdrStream *stream, int, int, int, void *) {
    const auto *p = static_cast<const PRESPresentationQosPolicy *>(value);
    return QAVCdrStream_serializeLong(stream, p->access_scope) &&
           QAVCdrStream_serializeOctet(stream, p->coherent_access != 0 ? 1 : 0) &&
           QAVCdrStream_serializeOctet(stream, p->ordered_access != 0 ? 1 : 0);
}

// Logs a failure under the name of the public method and with the policy's name, so the log tells
// which parameter of the chain did not fit.
bool PRESInlineQos_writeLong(QAVCdrStream *stream, int32_t value, uint16_t id, const char *name) {
    if (!QAVCdrStream_serializePrimitiveParameter(stream, &value, QAVCdr_LONG_KIND, id)) {
        PRESPsWriter_log(QAVLog_LEVEL_ERROR, "PRESPsWriter_serializeImmutableInlineQos",
                         &QAVLOG_ANY_FAILURE_s, name);
        return false;
    }
    return true;
}

// The counterpart of PRESInlineQos_writeLong for values of several parts: the stream writes the
// header and calls the given writer for the value, which must match the type behind the pointer.
bool PRESInlineQos_writeComposite(QAVCdrStream *stream, const void *value,
                                  QAVCdrStreamParameterValueWriter writer, uint16_t id, const char *name) {
    if (!QAVCdrStream_serializeParameter(stream, value, writer, id, 0, 0, 0, nullptr, nullptr)) {
        PRESPsWriter_log(QAVLog_LEVEL_ERROR, "PRESPsWriter_serializeImmutableInlineQos",
                         &QAVLOG_ANY_FAILURE_s, name);
        return false;
    }
    return true;
}

}  // namespace

// Appends the parameters at the stream's current position, topic name first, and stops at the
// first that fails; those before it stay in the stream. It writes no sentinel, so the list is
// still open when it returns.
bool PRESPsWriter_serializeImmutableInlineQosOnStream(const PRESPsServiceWriterRW *writer,
                                                      const char *topicName, QAVCdrStream *stream) {
    // A name that does not fit fails quietly: the writer then lives without its inline QoS.
    const char *name = topicName != nullptr ? topicName : "";
    // The terminating zero counts as well, so the longest name that passes has one character less
    // than the maximum. A null name is written as an empty one.
    if (strlen(name) + 1 > PRES_INLINE_QOS_TOPIC_NAME_MAX ||
        !QAVCdrStream_serializeStringParameter(stream, name, PRES_INLINE_QOS_TOPIC_NAME_MAX,
                                               PRES_INLINE_QOS_PID_TOPIC_NAME)) {
        return false;
    }
    // Both pairs are local copies handed on by address, so they have to live until the chain below
    // is through.
    const PRESInlineQosKindAndDuration liveliness = {writer->livelinessKind, writer->livelinessLeaseDuration};
    // A reliable writer goes out as kind 2, any other as 1.
    const PRESInlineQosKindAndDuration reliability = {writer->reliable ? 2 : 1, writer->maxBlockingTime};
    // The order of this chain is the order on the wire, and each link runs only if the one before
    // it succeeded.
    return PRESInlineQos_writeLong(stream, writer->durability.kind, PRES_INLINE_QOS_PID_DURABILITY,
                                   "durability qos") &&
           PRESInlineQos_writeComposite(stream, &writer->groupPresentation, PRESInlineQos_writePresentation,
                                        PRES_INLINE_QOS_PID_PRESENTATION, "presentation qos") &&
           PRESInlineQos_writeLong(stream, writer->ownershipKind, PRES_INLINE_QOS_PID_OWNERSHIP,
                                   "ownership qos") &&
           PRESInlineQos_writeComposite(stream, &liveliness, PRESInlineQos_writeKindAndDuration,
                                        PRES_INLINE_QOS_PID_LIVELINESS, "liveliness qos") &&
           PRESInlineQos_writeComposite(stream, &reliability, PRESInlineQos_writeKindAndDuration,
                                        PRES_INLINE_QOS_PID_RELIABILITY, "reliability qos") &&
           PRESInlineQos_writeLong(stream, writer->destinationOrder.kind,
                                   PRES_INLINE_QOS_PID_DESTINATION_ORDER, "destination order qos") &&
           PRESInlineQos_writeLong(stream, writer->transportPriority, PRES_INLINE_QOS_PID_TRANSPORT_PRIORITY,
                                   "transport priority qos");
}

// Fills a two-slot record: the second slot is the buffer, the first the length, kept as a number
// in a pointer. A buffer taken from the pool stays in the record even when writing fails, so the
// caller still has it to return.
bool PRESPsWriter_serializeImmutableInlineQos(PRESPsServiceWriterRW *writer, const char *topicName,
                                              void *inlineQos[2], REDAFastBufferPool *pool,
                                              int32_t startOffset, void *, void *, REDAWorker *) {
    const char *const METHOD_NAME = "PRESPsWriter_serializeImmutableInlineQos";
    // A buffer the caller brings along is used as it is. It must be as large as the pool's
    // buffers, or as the record size when there is no pool, because its real size cannot be
    // checked here.
    if (inlineQos[1] == nullptr) {
        inlineQos[1] = pool != nullptr ? REDAFastBufferPool_getBuffer(pool) : nullptr;
        if (inlineQos[1] == nullptr) {
            PRESPsWriter_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ANY_FAILURE_s, "NULL buffer->pointer");
            return false;
        }
    }
    // The length reads as zero until the stream has told where it ended.
    inlineQos[0] = nullptr;
    const int32_t offset = startOffset < 0 ? 0 : startOffset;
    const int32_t size = pool != nullptr ? REDAFastBufferPool_getBufferSize(pool)
                                         : PRES_PS_SERVICE_WRITER_INLINE_QOS_RECORD_SIZE;
    // The stream skips padding octets: cleared here, nothing a buffer's earlier user left goes out.
    if (offset < size) {
        // The guard matters: with an offset beyond the size the difference would be negative and
        // turn into a huge count. Octets before the offset belong to the caller and are kept.
        memset(static_cast<char *>(inlineQos[1]) + offset, 0, (size_t)(size - offset));
    }
    QAVCdrStream stream{};
    // The stream covers the buffer from its start and not from the offset, so positions, and the
    // length taken from them below, include the octets before the offset: starting at 8 and
    // writing 40 gives 48.
    QAVCdrStream_setBuffer(&stream, static_cast<char *>(inlineQos[1]), size);
    QAVCdrStream_setByteOrder(&stream, QAVCdr_HOST_BYTE_ORDER);
    // An offset the stream refuses makes the result false, and nothing is written.
    bool ok = QAVCdrStream_setCurrentPositionOffset(&stream, offset) != 0;
    ok = ok && PRESPsWriter_serializeImmutableInlineQosOnStream(writer, topicName, &stream);
    // What was written before a failing parameter is kept, and so is its length.
    inlineQos[0] =
        reinterpret_cast<void *>(static_cast<intptr_t>(QAVCdrStream_getCurrentPositionOffset(&stream)));
    // False does not mean an empty record: the length may be that of the parameters that did fit.
    return ok;
}

// ---- reading ----

namespace {

// A window over one value of the list: reads fail past its end instead of reading on.
class PRESInlineQosValueReader {
public:
    // Only points into the received list, so the list has to outlive it. The length is that of the
    // one value, not of the list.
    PRESInlineQosValueReader(const unsigned char *value, int32_t length, bool bigEndian)
        : value_(value), length_(length), bigEndian_(bigEndian) {}
    // The position never passes the length, as it moves only after this check has succeeded.
    bool fits(int32_t octets) const { return position_ + octets <= length_; }
    // Puts the word together octet by octet, so the value may lie at any address and the host's
    // own order plays no part. The octets 00 00 01 02 read as 258 in big-endian order. If fewer
    // than four are left, the output and the position stay as they were.
    bool readU32(uint32_t *out) {
        if (!fits(4)) {
            return false;
        }
        const unsigned char *p = value_ + position_;
        *out = bigEndian_ ? (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3]
                          : (uint32_t)p[3] << 24 | (uint32_t)p[2] << 16 | (uint32_t)p[1] << 8 | p[0];
        position_ += 4;
        return true;
    }
    // Keeps the bit pattern, so FF FF FF FF becomes -1. The separate word keeps the caller's value
    // untouched on failure.
    bool readS32(int32_t *out) {
        uint32_t word = 0;
        if (!readU32(&word)) {
            return false;
        }
        *out = (int32_t)word;
        return true;
    }
    // Copies the octets in wire order without swapping, as signatures, hashes and identifiers need
    // it.
    bool readOctets(unsigned char *out, int32_t count) {
        if (!fits(count)) {
            return false;
        }
        memcpy(out, value_ + position_, (size_t)count);
        position_ += count;
        return true;
    }
    // Reads the whole value into *out only when every part fits.
    bool readDuration(QAVClockTime *out) {
        // Checking all eight octets first is what lets the two reads below go without a check of
        // their own; otherwise a value of four octets would replace the seconds and leave an old
        // fraction.
        if (!fits(8)) {
            return false;
        }
        readS32(&out->sec);
        readU32(&out->frac);
        return true;
    }
    // Like the duration it is read whole or not at all, the signed high half before the unsigned
    // low half.
    bool readSequenceNumber(REDASequenceNumber *out) {
        if (!fits(8)) {
            return false;
        }
        readS32(&out->high);
        readU32(&out->low);
        return true;
    }

private:
    const unsigned char *value_;
    int32_t length_;
    int32_t position_ = 0;
    bool bigEndian_;
};

// Looks for the reader's own filter among the signatures the writer evaluated and takes that
// filter's bit as the verdict. A signature that is not listed, or a value that ends early, leaves
// the verdict as the caller set it.
void PRESInlineQos_readFilterInfo(PRESInlineQosValues *values, const PRESInlineQosReader &reader,
                                  PRESInlineQosValueReader &in, bool *failed) {
    if (reader.filterSignature == nullptr) {
        return;
    }
    uint32_t words = 0;
    if (!in.readU32(&words)) {
        return;
    }
    // Only a bitmap of exactly one word is read. Any other count, zero included, marks the whole
    // list as failed, though the parameters after this one are still read.
    if (words != 1) {
        *failed = true;
        return;
    }
    uint32_t bitmap = 0;
    uint32_t signatures = 0;
    if (!in.readU32(&bitmap) || !in.readU32(&signatures)) {
        return;
    }
    // The count comes from the wire. It is held to 32, since the bitmap has no more bits and a
    // shift by 32 would be undefined; a count larger than the octets present ends at the failing
    // read.
    for (uint32_t i = 0; i < signatures && i < 32; ++i) {
        unsigned char signature[16];
        if (!in.readOctets(signature, sizeof(signature))) {
            return;
        }
        if (memcmp(signature, reader.filterSignature, sizeof(signature)) == 0) {
            // The first signature has the highest bit. With the bitmap 0xA0000000 the signatures 0
            // and 2 pass and signature 1 fails.
            values->filterVerdict = (bitmap & (0x80000000u >> i)) != 0 ? PRES_INLINE_QOS_FILTER_VERDICT_PASS
                                                                       : PRES_INLINE_QOS_FILTER_VERDICT_FAIL;
            return;
        }
    }
}

void PRESInlineQos_readOriginalWriterInfo(PRESInlineQosValues *values, PRESInlineQosValueReader &in) {
    MIGGuid guid{};
    REDASequenceNumber sn{};
    uint32_t words[4];
    // 16 octets of GUID and 8 of sequence number. Checked together, so a GUID is never stored
    // without its number.
    if (!in.fits(24)) {
        return;
    }
    // The GUID's wire form is big-endian whatever the message's order.
    unsigned char octets[16];
    in.readOctets(octets, sizeof(octets));
    for (int i = 0; i < 4; ++i) {
        words[i] = (uint32_t)octets[4 * i] << 24 | (uint32_t)octets[4 * i + 1] << 16 |
                   (uint32_t)octets[4 * i + 2] << 8 | octets[4 * i + 3];
    }
    guid.prefix = {words[0], words[1], words[2]};
    guid.objectId = words[3];
    // The number, unlike the GUID before it, follows the byte order of the message, so it goes
    // through the reader's own decoding.
    in.readSequenceNumber(&sn);
    values->originalWriterGuid = guid;
    values->originalWriterSn = sn;
    values->originalWriterInfoPresent = 1;
}

// Reads one known parameter; false when the id is not one the queues know.
bool PRESInlineQos_readParameter(PRESInlineQosValues *values, const PRESInlineQosReader &reader, uint16_t id,
                                 PRESInlineQosValueReader &in, bool *failed) {
    // A presence bit tells that the id was in the list, not that its value was read: it is set
    // also for a value that is too short or that a reader without keys passes over. The parameters
    // with a flag of their own set it only once the value has been stored.
    switch (id) {
        case PRES_INLINE_QOS_PID_OWNERSHIP_STRENGTH:
            // A reader without keys keeps the caller's strength, and only the presence is noted.
            if (reader.keyed) {
                in.readS32(&values->ownershipStrength);
            }
            values->presence |= PRES_INLINE_QOS_PRESENT_OWNERSHIP_STRENGTH;
            return true;
        case PRES_INLINE_QOS_PID_RELIABILITY:
            // The value is not looked at here or for the other policies that only set their bit.
            values->presence |= PRES_INLINE_QOS_PRESENT_RELIABILITY;
            return true;
        case PRES_INLINE_QOS_PID_LIVELINESS:
            values->presence |= PRES_INLINE_QOS_PRESENT_LIVELINESS;
            return true;
        case PRES_INLINE_QOS_PID_DURABILITY:
            values->presence |= PRES_INLINE_QOS_PRESENT_DURABILITY;
            return true;
        case PRES_INLINE_QOS_PID_OWNERSHIP:
            values->presence |= PRES_INLINE_QOS_PRESENT_OWNERSHIP;
            return true;
        case PRES_INLINE_QOS_PID_PRESENTATION:
            values->presence |= PRES_INLINE_QOS_PRESENT_PRESENTATION;
            return true;
        case PRES_INLINE_QOS_PID_DEADLINE:
            if (reader.keyed) {
                in.readDuration(&values->deadline);
            }
            values->presence |= PRES_INLINE_QOS_PRESENT_DEADLINE;
            return true;
        case PRES_INLINE_QOS_PID_DESTINATION_ORDER:
            values->presence |= PRES_INLINE_QOS_PRESENT_DESTINATION_ORDER;
            return true;
        case PRES_INLINE_QOS_PID_LATENCY_BUDGET:
            if (reader.keyed) {
                in.readDuration(&values->latencyBudget);
            }
            values->presence |= PRES_INLINE_QOS_PRESENT_LATENCY_BUDGET;
            return true;
        case PRES_INLINE_QOS_PID_PARTITION:
            values->presence |= PRES_INLINE_QOS_PRESENT_PARTITION;
            return true;
        case PRES_INLINE_QOS_PID_LIFESPAN:
            // Read for both kinds of reader, unlike the deadline and the latency budget.
            in.readDuration(&values->lifespan);
            values->presence |= PRES_INLINE_QOS_PRESENT_LIFESPAN;
            return true;
        case PRES_INLINE_QOS_PID_TRANSPORT_PRIORITY:
            values->presence |= PRES_INLINE_QOS_PRESENT_TRANSPORT_PRIORITY;
            return true;
        case PRES_INLINE_QOS_PID_CONTENT_FILTER_INFO:
            PRESInlineQos_readFilterInfo(values, reader, in, failed);
            values->presence |= PRES_INLINE_QOS_PRESENT_CONTENT_FILTER_INFO;
            return true;
        case PRES_INLINE_QOS_PID_COHERENT_SET:
            in.readSequenceNumber(&values->coherentSetSn);
            values->presence |= PRES_INLINE_QOS_PRESENT_COHERENT_SET;
            return true;
        case PRES_INLINE_QOS_PID_DIRECTED_WRITE:
            // The check for all 16 octets keeps the destination from being half overwritten by a
            // short value.
            if (in.fits(16)) {
                for (uint32_t &word : values->directedWrite) {
                    in.readU32(&word);
                }
                values->directedWritePresent = 1;
            }
            return true;
        case PRES_INLINE_QOS_PID_ORIGINAL_WRITER_INFO:
            PRESInlineQos_readOriginalWriterInfo(values, in);
            return true;
        case PRES_INLINE_QOS_PID_KEY_HASH:
            if (reader.keyed && in.fits(PRES_INLINE_QOS_KEY_HASH_SIZE)) {
                in.readOctets(values->keyHash.value, PRES_INLINE_QOS_KEY_HASH_SIZE);
                values->keyHash.length = PRES_INLINE_QOS_KEY_HASH_SIZE;
                values->keyHashPresent = 1;
            }
            return true;
        case PRES_INLINE_QOS_PID_STATUS_INFO:
            // Put together in big-endian order whatever the list's order: the octets 00 00 00 01
            // give 1 in either case.
            if (reader.keyed && in.fits(4)) {
                unsigned char octets[4];
                in.readOctets(octets, 4);
                values->statusInfo = (uint32_t)octets[0] << 24 | (uint32_t)octets[1] << 16 |
                                     (uint32_t)octets[2] << 8 | octets[3];
                values->statusInfoPresent = 1;
            }
            return true;
        default:
            // Leaves the decision to the caller, which knows whether the sender insisted on the
            // parameter being understood.
            return false;
    }
}

// The octets 01 00 give 256 in big-endian order and 1 in little-endian order. The caller has
// checked that both are there.
uint16_t PRESInlineQos_read16(const unsigned char *p, bool bigEndian) {
    return bigEndian ? (uint16_t)(p[0] << 8 | p[1]) : (uint16_t)(p[1] << 8 | p[0]);
}

}  // namespace

// Succeeds only if the sentinel is reached and no parameter marked the list as failed. Values are
// stored as they are met, so after a failure or a drop those read so far remain, and a parameter
// that occurs twice leaves the later value.
PRESInlineQosReadResult PRESInlineQos_read(PRESInlineQosValues *values, const PRESInlineQosReader &reader,
                                           const unsigned char *list, int32_t length, bool bigEndian) {
    const char *const METHOD_NAME =
        reader.keyed ? "PRESCstReaderCollator_storeInlineQos" : "PRESPsReaderQueue_storeInlineQos";
    bool failed = false;
    // The offset of the next header. It moves by the length in the header and not by what a
    // parameter's reader consumed, so a value that is longer than needed is stepped over
    // correctly.
    int32_t total = 0;
    // A null list, or one too short for a single header, never enters the loop and ends as a list
    // without a sentinel.
    while (list != nullptr && total + QAVCdr_PARAMETER_HEADER_SIZE <= length) {
        uint16_t id = PRESInlineQos_read16(list + total, bigEndian);
        const uint16_t valueLength = PRESInlineQos_read16(list + total + 2, bigEndian);
        const bool mustUnderstand = (id & PRES_INLINE_QOS_PID_MUST_UNDERSTAND) != 0;
        // The flag is taken off before the id is compared; otherwise a known parameter that
        // carries it would look unknown and drop the message.
        id &= (uint16_t)~PRES_INLINE_QOS_PID_MUST_UNDERSTAND;
        // Tested before the length is used, so a sentinel in the last four octets ends the list
        // whatever its length field says.
        if (id == QAVCdr_PID_SENTINEL) {
            return failed ? PRES_INLINE_QOS_READ_FAILED : PRES_INLINE_QOS_READ_OK;
        }
        const int32_t valueStart = total + QAVCdr_PARAMETER_HEADER_SIZE;
        total = valueStart + valueLength;
        // In a list of 12 octets a first value of 8 ends at 12 and is not read; in one of 16 it is
        // read, and the last four octets are left for the sentinel.
        if (total >= length) {
            break;  // no room is left for the sentinel
        }
        PRESInlineQosValueReader in(list + valueStart, valueLength, bigEndian);
        if (!PRESInlineQos_readParameter(values, reader, id, in, &failed)) {
            if (mustUnderstand) {
                PRESPsWriter_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ANY_FAILURE_s,
                                 "dropping message due to incompatible inline QoS");
                // Returns at once without reading the rest, and takes precedence over a failure
                // noted earlier.
                return PRES_INLINE_QOS_READ_DROP;
            }
            // Another vendor's parameters (a peer's dispose carries some): ignored, as the
            // protocol asks of any it need not understand.
            PRESPsWriter_log(QAVLog_LEVEL_REMOTE, METHOD_NAME, &QAVLOG_ANY_FAILURE_s,
                             "ignoring unknown inline QoS");
        }
    }
    // Reached when the list ran out before a sentinel. The wording and the log message differ by
    // kind of reader; the result is the same.
    if (reader.keyed) {
        PRESPsWriter_log(QAVLog_LEVEL_WARNING, METHOD_NAME, &QAVLOG_ANY_FAILURE_s,
                         "sentinel not found when deserializing inline params");
    } else {
        PRESPsWriter_log(QAVLog_LEVEL_WARNING, METHOD_NAME, &QAVLOG_ANY_s,
                         "sentinel not found in inline params");
    }
    return PRES_INLINE_QOS_READ_FAILED;
}
