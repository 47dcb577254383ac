// Readers work through a small bounded cursor: each field is taken only after
// the octets left have been checked, and sets go through the sequence-number-set
// readers, which check numBits and the words it announces against the same end.
// Writers compute the whole size first and write nothing unless it fits.

#include "wire/mig/entity_submessage.h"

#include "wire/cdr/parameter_list.h"

namespace {

// Converts the entity-addressed submessages between structs and wire octets. On receipt
// MIGSubmessageBody_deserialize comes first: it takes the entity ids and, for DATA kinds, the two
// 16-bit fields before them, and leaves a position from which the reader of the kind goes on. Flag
// E picks the byte order, set meaning little-endian, while extraFlags and the entity ids are
// big-endian whatever it says. No state is kept between calls. A writer moves the caller's cursor
// only on success, but a reader that returns 0 may already have overwritten some fields of its
// output struct, so the struct counts only after a 1.
int bigEndianOf(uint8_t flags) {
    return (flags & MIG_SUBMESSAGE_FLAG_E) == 0;
}

// The octets left are those from position up to, but not including, end. bigEndian may be changed
// between two reads, which MIGSubmessageBody_deserialize needs because its fields do not share one
// byte order.
struct BoundedReader {
    const char *position;
    const char *end;
    int bigEndian;
};

int readUInt32(BoundedReader *reader, uint32_t *value) {
    // The test subtracts pointers instead of adding 4 to position, so no pointer beyond end is
    // ever formed. On failure neither position nor *value changes.
    if (reader->end - reader->position < 4) {
        return 0;
    }
    *value = MIGOctets_loadUInt32(reader->position, reader->bigEndian);
    reader->position += 4;
    return 1;
}

int readInt32(BoundedReader *reader, int32_t *value) {
    uint32_t word;
    if (!readUInt32(reader, &word)) {
        return 0;
    }
    *value = (int32_t)word;
    // The word is reinterpreted, not range-checked: 0xffffffff on the wire comes out as -1.
    return 1;
}

int readUInt16(BoundedReader *reader, uint16_t *value) {
    if (reader->end - reader->position < 2) {
        return 0;
    }
    *value = MIGOctets_loadUInt16(reader->position, reader->bigEndian);
    reader->position += 2;
    return 1;
}

int readSequenceNumber(BoundedReader *reader, REDASequenceNumber *sn) {
    REDASequenceNumber value;
    // The high word comes first in either byte order; flag E only orders the octets within each
    // word. Reading into a local leaves *sn alone when the low word is missing, though the reader
    // has then already moved past the high one.
    if (!readInt32(reader, &value.high) || !readUInt32(reader, &value.low)) {
        return 0;
    }
    *sn = value;
    return 1;
}

BoundedReader readerOf(const MIGSubmessageBody *body) {
    // A negative length becomes an empty range, so that end never lies before position and the
    // first read fails cleanly.
    const int32_t remaining = body->remainingLength > 0 ? body->remainingLength : 0;
    return BoundedReader{body->position, body->position + remaining, bigEndianOf(body->flags)};
}

// Writers check the whole size before they start, so these only store and advance.
struct Writer {
    char *position;
    int bigEndian;
};

void writeUInt32(Writer *writer, uint32_t value) {
    MIGOctets_storeUInt32(writer->position, value, writer->bigEndian);
    writer->position += 4;
}

void writeUInt16(Writer *writer, uint16_t value) {
    MIGOctets_storeUInt16(writer->position, value, writer->bigEndian);
    writer->position += 2;
}

// An entity id is stored big-endian even in a little-endian submessage, which is why it does not
// go through writeUInt32.
void writeEntityId(Writer *writer, MIGEntityId entityId) {
    MIGOctets_storeUInt32(writer->position, entityId, 1);
    writer->position += 4;
}

void writeSequenceNumber(Writer *writer, const REDASequenceNumber *sn) {
    writeUInt32(writer, (uint32_t)sn->high);
    writeUInt32(writer, sn->low);
}

// Checks room for size octets and writes the submessage header with the
// octetsToNextHeader that size gives. Returns the writer for the body, or a writer
// with a NULL position when the submessage does not fit.
Writer beginSubmessage(uint8_t submessageId, uint8_t flags, int32_t size, char *position, const char *end) {
    // size counts the 4-octet submessage header too. A negative size, as an unknown kind or a
    // refused set would give, must not reach the header writer.
    if (size < 0 || end - position < size) {
        return Writer{nullptr, 0};
    }
    // position is this function's own copy, so the header moves only the returned writer. The
    // caller's cursor still points at the start of the submessage until the body is complete.
    MIGSubmessageHeader_serialize(submessageId, flags, MIGSubmessage_getOctetsToNextHeader(size), &position,
                                  end);
    return Writer{position, bigEndianOf(flags)};
}

int isAckId(uint8_t submessageId) {
    return submessageId == MIG_SUBMESSAGE_ID_ACK || submessageId == MIG_SUBMESSAGE_ID_ACK_BATCH ||
           submessageId == MIG_SUBMESSAGE_ID_ACK_SESSION;
}

// These two kinds carry two more sequence numbers, 16 octets, between lastSn and count. Size,
// writer and reader of a heartbeat all ask here, so that they agree on the layout.
int hasVirtualNumbers(uint8_t submessageId) {
    return submessageId == MIG_SUBMESSAGE_ID_HEARTBEAT_BATCH ||
           submessageId == MIG_SUBMESSAGE_ID_HEARTBEAT_SESSION;
}

// Fields of the fixed part that follow the writer id, per DATA kind.
int readDataFields(MIGDataSubmessage *data, uint8_t submessageId, BoundedReader *reader) {
    if (!readSequenceNumber(reader, &data->writerSn)) {
        return 0;
    }
    // Each case reads in wire order and must match both the cases of
    // MIGDataSubmessage_serializeFixedPart and the size in MIGDataSubmessage_getFixedPartSize. For
    // DATA_FRAG_X that is 8 + 4 + 2 + 2 + 4 = 20 octets after the writer id, and 36 - 16 = 20.
    switch (submessageId) {
        case MIG_SUBMESSAGE_ID_DATA:
            return 1;
        case MIG_SUBMESSAGE_ID_DATA_SESSION:
            return readSequenceNumber(reader, &data->virtualSn);
        case MIG_SUBMESSAGE_ID_DATA_BATCH:
            return readSequenceNumber(reader, &data->virtualSn) &&
                   readUInt32(reader, &data->batchLastSampleOffset) &&
                   readUInt32(reader, &data->batchSampleCount);
        case MIG_SUBMESSAGE_ID_DATA_FRAG_X:
            return readUInt32(reader, &data->fragmentStartingNumber) &&
                   readUInt16(reader, &data->fragmentsInSubmessage) &&
                   readUInt16(reader, &data->fragmentSize) && readUInt32(reader, &data->sampleSize);
        default:
            return 0;
    }
}

// The window of a DATA_FRAG_X's fragment octets: from (start - 1) x size in the
// sample, as many octets as the fragments cover, the last fragment of the sample
// possibly short. A reassembler writes this window at that offset, so it must lie
// inside the sample.
int findFragmentWindow(MIGDataSubmessage *data, const char *payload, int64_t available) {
    // Fragments count from 1, so a starting number of 0 would wrap to 0xffffffff in the
    // subtraction below. A fragment size of 0 covers nothing and would put every fragment at
    // offset 0.
    if (data->fragmentStartingNumber == 0 || data->fragmentSize == 0) {
        return 0;
    }
    // The product is taken in 64 bits because a 32-bit number times a 16-bit size does not fit in
    // 32. Start 3 with size 1000 gives offset 2000.
    const int64_t offset = (int64_t)(data->fragmentStartingNumber - 1) * data->fragmentSize;
    if (offset >= (int64_t)data->sampleSize) {
        return 0;
    }
    int64_t covered = (int64_t)data->fragmentsInSubmessage * data->fragmentSize;
    // Only the sample's end may shorten the window. With a sample of 2500 octets, offset 2000 and
    // one fragment of 1000, covered drops from 1000 to 500.
    if (covered > (int64_t)data->sampleSize - offset) {
        covered = (int64_t)data->sampleSize - offset;
    }
    // Fewer octets than the fragments cover is a failure, not a shorter window. The test also
    // bounds covered by available, which comes from an int32_t, so the cast below cannot overflow.
    if (covered > available) {
        return 0;
    }
    data->serializedData = payload;
    data->serializedDataLength = (int32_t)covered;
    return 1;
}

}  // namespace

int MIGSubmessageId_isEntityAddressed(int32_t submessageId) {
    return submessageId == MIG_SUBMESSAGE_ID_ACK || submessageId == MIG_SUBMESSAGE_ID_HEARTBEAT ||
           submessageId == MIG_SUBMESSAGE_ID_GAP ||
           (submessageId >= MIG_SUBMESSAGE_ID_NACK_FRAG &&
            submessageId <= MIG_SUBMESSAGE_ID_HEARTBEAT_SESSION);
}

int MIGSubmessageId_isData(int32_t submessageId) {
    // A positive fixed size is what makes an id a DATA kind; other ids give -1. A kind added to
    // MIGDataSubmessage_getFixedPartSize is therefore recognized here as well.
    return MIGDataSubmessage_getFixedPartSize(submessageId) > 0;
}

int MIGSubmessageBody_deserialize(MIGSubmessageBody *body, const MIGSubmessage *submessage) {
    // The reader starts out big-endian for extraFlags, and for kinds without that field it stays
    // so for the entity ids.
    BoundedReader reader{submessage->body, submessage->body + submessage->bodyLength, 1};
    uint16_t extraFlags = 0;
    // For the other kinds 8 makes inlineQosOffset come out as 0.
    uint16_t octetsToInlineQos = 8;
    if (MIGSubmessageId_isData(submessage->submessageId)) {
        if (!readUInt16(&reader, &extraFlags)) {
            return 0;
        }
        // octetsToInlineQos is the one field here that follows flag E, so the order is switched
        // for it alone and set back before the ids.
        reader.bigEndian = bigEndianOf(submessage->flags);
        if (!readUInt16(&reader, &octetsToInlineQos) || octetsToInlineQos < 8) {
            return 0;
        }
        reader.bigEndian = 1;
    }
    uint32_t readerId;
    uint32_t writerId;
    if (!readUInt32(&reader, &readerId) || !readUInt32(&reader, &writerId)) {
        return 0;
    }
    // The body is filled only once every read has succeeded, so a failure leaves it as it was.
    body->submessageId = submessage->submessageId;
    body->flags = submessage->flags;
    body->extraFlags = extraFlags;
    // octetsToInlineQos counts from just after its own field, and the two ids take the first 8 of
    // those octets. A plain DATA carries 16, which gives 8: the writerSn lies between the writer
    // id and the inline QoS.
    body->inlineQosOffset = (uint16_t)(octetsToInlineQos - 8);
    body->readerId = readerId;
    body->writerId = writerId;
    body->position = reader.position;
    body->remainingLength = (int32_t)(reader.end - reader.position);
    return 1;
}

int MIGAckSubmessage_serialize(const MIGAckSubmessage *ack, uint8_t submessageId, uint8_t flags,
                               char **cursor, const char *end) {
    const int32_t setSize = MIGSequenceNumberSet_getSerializedSize(ack->readerSnState.numBits);
    // Both refusals come before beginSubmessage, so a wrong id or an unusable numBits leaves the
    // buffer untouched.
    if (!isAckId(submessageId) || setSize < 0) {
        return 0;
    }
    // The terms are header, two entity ids, set and count. A set of n words takes 12 + 4n octets,
    // so two words make 4 + 8 + 20 + 4 = 36.
    Writer writer = beginSubmessage(submessageId, flags, 4 + 8 + setSize + 4, *cursor, end);
    if (writer.position == nullptr) {
        return 0;
    }
    writeEntityId(&writer, ack->readerId);
    writeEntityId(&writer, ack->writerId);
    // The set writer advances writer.position itself, and its octets were counted in setSize, so
    // count goes right behind it.
    MIGSequenceNumberSet_serialize(&ack->readerSnState, &writer.position, writer.bigEndian, end);
    writeUInt32(&writer, (uint32_t)ack->count);
    *cursor = writer.position;
    return 1;
}

namespace {

// The empty set at base 0: the preemptive ACKNACK of a reader that knows nothing of the writer
// yet, which our own readers and other implementations send, though a set's base is otherwise
// at least 1. Read as it stands; anything else below 1 stays refused.
int readPreemptiveAckSet(BoundedReader *reader, MIGSequenceNumberSet *set) {
    uint32_t words[3] = {};
    // The words are read through a copy, and the caller's reader moves only when all three are
    // zero: the two halves of the base and numBits. With numBits 0 no bitmap words follow, so
    // count is next.
    BoundedReader at = *reader;
    if (!readUInt32(&at, &words[0]) || !readUInt32(&at, &words[1]) || !readUInt32(&at, &words[2]) ||
        words[0] != 0 || words[1] != 0 || words[2] != 0) {
        return 0;
    }
    set->base = {0, 0};
    set->numBits = 0;
    *reader = at;
    return 1;
}

}  // namespace

int MIGAckSubmessage_deserialize(MIGAckSubmessage *ack, const MIGSubmessageBody *body) {
    BoundedReader reader = readerOf(body);
    // The ordinary set reader goes first and the zero set is tried only after it refuses. The
    // second attempt starts at reader.position, so it relies on a refused set leaving that
    // position where it was.
    if (!(MIGSequenceNumberSet_deserialize(&ack->readerSnState, &reader.position, reader.bigEndian,
                                           reader.end) ||
          readPreemptiveAckSet(&reader, &ack->readerSnState)) ||
        !readInt32(&reader, &ack->count)) {
        return 0;
    }
    ack->readerId = body->readerId;
    ack->writerId = body->writerId;
    return 1;
}

int MIGNackFragSubmessage_serialize(const MIGNackFragSubmessage *nackFrag, uint8_t flags, char **cursor,
                                    const char *end) {
    // The fragment set has a 32-bit base, so it takes 8 + 4n octets against the 12 + 4n of a
    // sequence number set.
    const int32_t setSize = MIGFragmentNumberSet_getSerializedSize(nackFrag->fragmentNumberState.numBits);
    if (setSize < 0) {
        return 0;
    }
    Writer writer =
        beginSubmessage(MIG_SUBMESSAGE_ID_NACK_FRAG, flags, 4 + 8 + 8 + setSize + 4, *cursor, end);
    if (writer.position == nullptr) {
        return 0;
    }
    writeEntityId(&writer, nackFrag->readerId);
    writeEntityId(&writer, nackFrag->writerId);
    writeSequenceNumber(&writer, &nackFrag->writerSn);
    MIGFragmentNumberSet_serialize(&nackFrag->fragmentNumberState, &writer.position, writer.bigEndian, end);
    writeUInt32(&writer, (uint32_t)nackFrag->count);
    *cursor = writer.position;
    return 1;
}

int MIGNackFragSubmessage_deserialize(MIGNackFragSubmessage *nackFrag, const MIGSubmessageBody *body) {
    BoundedReader reader = readerOf(body);
    if (!readSequenceNumber(&reader, &nackFrag->writerSn) ||
        !MIGFragmentNumberSet_deserialize(&nackFrag->fragmentNumberState, &reader.position, reader.bigEndian,
                                          reader.end) ||
        !readInt32(&reader, &nackFrag->count)) {
        return 0;
    }
    nackFrag->readerId = body->readerId;
    nackFrag->writerId = body->writerId;
    return 1;
}

int MIGGapSubmessage_serialize(const MIGGapSubmessage *gap, uint8_t flags, char **cursor, const char *end) {
    const int32_t setSize = MIGSequenceNumberSet_getSerializedSize(gap->gapList.numBits);
    if (setSize < 0) {
        return 0;
    }
    // No count follows the set in a GAP: header, ids, gapStart and set are the whole submessage.
    Writer writer = beginSubmessage(MIG_SUBMESSAGE_ID_GAP, flags, 4 + 8 + 8 + setSize, *cursor, end);
    if (writer.position == nullptr) {
        return 0;
    }
    writeEntityId(&writer, gap->readerId);
    writeEntityId(&writer, gap->writerId);
    writeSequenceNumber(&writer, &gap->gapStart);
    MIGSequenceNumberSet_serialize(&gap->gapList, &writer.position, writer.bigEndian, end);
    *cursor = writer.position;
    return 1;
}

int MIGGapSubmessage_deserialize(MIGGapSubmessage *gap, const MIGSubmessageBody *body) {
    BoundedReader reader = readerOf(body);
    if (!readSequenceNumber(&reader, &gap->gapStart) ||
        !MIGSequenceNumberSet_deserialize(&gap->gapList, &reader.position, reader.bigEndian, reader.end)) {
        return 0;
    }
    gap->readerId = body->readerId;
    gap->writerId = body->writerId;
    return 1;
}

int MIGHeartbeatSubmessage_serialize(const MIGHeartbeatSubmessage *heartbeat, uint8_t submessageId,
                                     uint8_t flags, char **cursor, const char *end) {
    if (submessageId != MIG_SUBMESSAGE_ID_HEARTBEAT && !hasVirtualNumbers(submessageId)) {
        return 0;
    }
    // 4 for the header, 8 for the ids, 16 for firstSn and lastSn and 4 for count make 32; the two
    // virtual numbers add 16.
    const int32_t size = hasVirtualNumbers(submessageId) ? 48 : 32;
    Writer writer = beginSubmessage(submessageId, flags, size, *cursor, end);
    if (writer.position == nullptr) {
        return 0;
    }
    writeEntityId(&writer, heartbeat->readerId);
    writeEntityId(&writer, heartbeat->writerId);
    writeSequenceNumber(&writer, &heartbeat->firstSn);
    writeSequenceNumber(&writer, &heartbeat->lastSn);
    if (hasVirtualNumbers(submessageId)) {
        writeSequenceNumber(&writer, &heartbeat->firstVirtualSn);
        writeSequenceNumber(&writer, &heartbeat->lastVirtualSn);
    }
    writeUInt32(&writer, (uint32_t)heartbeat->count);
    *cursor = writer.position;
    return 1;
}

int MIGHeartbeatSubmessage_deserialize(MIGHeartbeatSubmessage *heartbeat, const MIGSubmessageBody *body) {
    BoundedReader reader = readerOf(body);
    if (!readSequenceNumber(&reader, &heartbeat->firstSn) ||
        !readSequenceNumber(&reader, &heartbeat->lastSn)) {
        return 0;
    }
    // The virtual numbers have to be consumed before count, which lies 16 octets after the writer
    // id in a plain HEARTBEAT and 32 in the others. Taking the wrong layout would read part of a
    // sequence number as count.
    if (hasVirtualNumbers(body->submessageId) && (!readSequenceNumber(&reader, &heartbeat->firstVirtualSn) ||
                                                  !readSequenceNumber(&reader, &heartbeat->lastVirtualSn))) {
        return 0;
    }
    if (!readInt32(&reader, &heartbeat->count)) {
        return 0;
    }
    heartbeat->readerId = body->readerId;
    heartbeat->writerId = body->writerId;
    return 1;
}

// The sizes count from the submessage header through the last fixed field. All kinds share 24
// octets: header 4, extraFlags and octetsToInlineQos 4, ids 8, writerSn 8.
int32_t MIGDataSubmessage_getFixedPartSize(int32_t submessageId) {
    switch (submessageId) {
        case MIG_SUBMESSAGE_ID_DATA:
            return 24;
        case MIG_SUBMESSAGE_ID_DATA_SESSION:
            return 32;
        case MIG_SUBMESSAGE_ID_DATA_BATCH:
            return 40;
        case MIG_SUBMESSAGE_ID_DATA_FRAG_X:
            return 36;
        default:
            return -1;
    }
}

int MIGDataSubmessage_serializeFixedPart(const MIGDataSubmessage *data, uint8_t submessageId, uint8_t flags,
                                         uint16_t octetsToNextHeader, char **cursor, const char *end) {
    const int32_t size = MIGDataSubmessage_getFixedPartSize(submessageId);
    char *position = *cursor;
    if (size < 0 || end - position < size) {
        return 0;
    }
    // octetsToNextHeader comes from the caller because the inline QoS and payload that follow are
    // not known here; beginSubmessage would derive it from the fixed part alone.
    MIGSubmessageHeader_serialize(submessageId, flags, octetsToNextHeader, &position, end);
    // The writer starts big-endian for extraFlags and takes the order of flag E from
    // octetsToInlineQos on.
    Writer writer{position, 1};
    writeUInt16(&writer, data->extraFlags);
    writer.bigEndian = bigEndianOf(flags);
    // The 8 octets left out are the header, extraFlags and this field itself. A DATA_BATCH thus
    // writes 40 - 8 = 32.
    writeUInt16(&writer, (uint16_t)(size - 8));
    writeEntityId(&writer, data->readerId);
    writeEntityId(&writer, data->writerId);
    writeSequenceNumber(&writer, &data->writerSn);
    switch (submessageId) {
        case MIG_SUBMESSAGE_ID_DATA_SESSION:
            writeSequenceNumber(&writer, &data->virtualSn);
            break;
        case MIG_SUBMESSAGE_ID_DATA_BATCH:
            writeSequenceNumber(&writer, &data->virtualSn);
            writeUInt32(&writer, data->batchLastSampleOffset);
            writeUInt32(&writer, data->batchSampleCount);
            break;
        case MIG_SUBMESSAGE_ID_DATA_FRAG_X:
            writeUInt32(&writer, data->fragmentStartingNumber);
            writeUInt16(&writer, data->fragmentsInSubmessage);
            writeUInt16(&writer, data->fragmentSize);
            writeUInt32(&writer, data->sampleSize);
            break;
        default:
            break;
    }
    *cursor = writer.position;
    return 1;
}

int MIGDataSubmessage_deserialize(MIGDataSubmessage *data, const MIGSubmessageBody *body) {
    const int32_t fixedSize = MIGDataSubmessage_getFixedPartSize(body->submessageId);
    BoundedReader reader = readerOf(body);
    if (fixedSize < 0 || !readDataFields(data, body->submessageId, &reader)) {
        return 0;
    }
    // The inline QoS may start later than the fixed fields end (a longer fixed part
    // of a newer version), never earlier and never beyond the submessage.
    const int32_t fieldsAfterWriterId = fixedSize - 16;
    // This is measured from body->position, the origin of inlineQosOffset, and not from
    // reader.position, which has already moved past the fixed fields.
    const int32_t remaining = (int32_t)(reader.end - body->position);
    if (body->inlineQosOffset < fieldsAfterWriterId || body->inlineQosOffset > remaining) {
        return 0;
    }
    // The windows set from here on point into the received submessage and copy nothing, so they
    // hold only as long as its buffer does.
    const char *inlineQos = body->position + body->inlineQosOffset;
    const char *payload = inlineQos;
    data->inlineQos = nullptr;
    data->inlineQosLength = 0;
    if (body->flags & MIG_DATA_FLAG_INLINE_QOS) {
        // The skip moves payload behind the list's sentinel, which is the only way to find where
        // the payload starts. Without the flag, payload stays at the inline QoS position.
        if (!MIGParameterList_skip(&payload, reader.bigEndian, (int32_t)(reader.end - inlineQos))) {
            return 0;
        }
        data->inlineQos = inlineQos;
        data->inlineQosLength = (int32_t)(payload - inlineQos);
    }
    const int32_t available = (int32_t)(reader.end - payload);
    data->serializedData = nullptr;
    data->serializedDataLength = 0;
    switch (body->submessageId) {
        case MIG_SUBMESSAGE_ID_DATA_FRAG_X:
            if (!findFragmentWindow(data, payload, available)) {
                return 0;
            }
            break;
        case MIG_SUBMESSAGE_ID_DATA_BATCH:
            // A batch takes all that is left whatever its data and key flags say.
            data->serializedData = payload;
            data->serializedDataLength = available;
            break;
        default:
            // With neither flag set the sample has no payload: the window stays null and octets
            // left over are ignored.
            if (body->flags & (MIG_DATA_FLAG_DATA | MIG_DATA_FLAG_KEY)) {
                data->serializedData = payload;
                data->serializedDataLength = available;
            }
            break;
    }
    data->extraFlags = body->extraFlags;
    data->readerId = body->readerId;
    data->writerId = body->writerId;
    return 1;
}

uint8_t MIGDataFragSubmessage_getFlags(uint8_t sampleFlags, uint32_t fragmentStartingNumber,
                                       int keepDataFlag) {
    // The key bit is cleared first because a DATA_FRAG_X uses another bit for it. Sample flags
    // 0x0a, inline QoS and key, give 0x06 at fragment 1 and 0x04 at fragment 2; with keepDataFlag
    // fragment 1 gets 0x02.
    uint8_t flags = sampleFlags & (uint8_t)~MIG_DATA_FLAG_KEY;
    if (!keepDataFlag) {
        // The data bit has to go before the key bit is set, since both use 0x04 here: clearing it
        // afterwards would erase the key.
        flags &= (uint8_t)~MIG_DATA_FLAG_DATA;
        if (sampleFlags & MIG_DATA_FLAG_KEY) {
            flags |= MIG_DATA_FRAG_FLAG_KEY;
        }
    }
    if (fragmentStartingNumber > 1) {
        flags &= (uint8_t)~MIG_DATA_FLAG_INLINE_QOS;
    }
    return flags;
}
