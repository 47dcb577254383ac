/*
 * Moves GUIDs, times, sequence numbers, booleans, locators and policies between host records and
 * their wire octets. Two paths are used: writeRaw and readRaw copy octets whose order is fixed in
 * advance, while the QAVCdrStream long and unsigned long calls follow the byte order of the
 * stream. The serialize and deserialize functions share the value writer and reader signatures of
 * the parameter list, so they can be passed as its callbacks, and larger records are built by
 * calling the smaller ones in wire order. A failure returns 0 without rewinding the stream, so
 * restoring the position is left to the caller, as the parameter frame does.
 */
#include "wire/cdr/rtps_primitives.h"

#include <cstring>

namespace {

// The word-pair functions receive a void pointer and copy 8 octets blindly, so a type of another
// size has to be stopped here, at compile time.
static_assert(sizeof(REDASequenceNumber) == 8 && sizeof(QAVClockTime) == 8,
              "sequence numbers and times travel as two 32-bit words");
static_assert(sizeof(QAVNetioAddress) == 16, "a locator address is 16 octets on the wire");

// Rounds up to the next multiple of 4 and returns the difference: offset 5 rounds to 8 and gives
// 3, offset 8 gives 0.
int32_t paddingTo4(int32_t offset) {
    return ((offset + 3) & ~3) - offset;
}

// Octets that move around a stream without its byte order: checked once, copied,
// then the position advances over them.
int writeRaw(QAVCdrStream *stream, const unsigned char *octets, int32_t count) {
    if (!QAVCdrStream_checkSize(stream, count)) {
        return 0;
    }
    memcpy(stream->currentPosition, octets, (size_t)count);
    return QAVCdrStream_incrementCurrentPosition(stream, count);
}

// Nothing is aligned first, and when too few octets are left neither the destination nor the
// position changes.
int readRaw(QAVCdrStream *stream, unsigned char *octets, int32_t count) {
    if (!QAVCdrStream_checkSize(stream, count)) {
        return 0;
    }
    memcpy(octets, stream->currentPosition, (size_t)count);
    return QAVCdrStream_incrementCurrentPosition(stream, count);
}

// Transport (4), port (4) and address (16); the encapsulation ids are not included.
constexpr int32_t LOCATOR_WIRE_SIZE = 24;

}  // namespace

// Masking first drops the bits outside the role, so kinds that differ only in those bits get the
// same answer. The reader and keyed tests work the same way.
int PRESEntityKind_isWriter(PRESEntityKind kind) {
    const PRESEntityKind role = kind & PRES_ENTITY_KIND_ROLE_MASK;
    return role == PRES_ENTITY_KIND_WRITER_WITH_KEY || role == PRES_ENTITY_KIND_WRITER_NO_KEY;
}

int PRESEntityKind_isReader(PRESEntityKind kind) {
    const PRESEntityKind role = kind & PRES_ENTITY_KIND_ROLE_MASK;
    return role == PRES_ENTITY_KIND_READER_NO_KEY || role == PRES_ENTITY_KIND_READER_WITH_KEY ||
           role == PRES_ENTITY_KIND_VENDOR_READER_NO_KEY || role == PRES_ENTITY_KIND_VENDOR_READER_WITH_KEY;
}

int PRESEntityKind_isKeyed(PRESEntityKind kind) {
    const PRESEntityKind role = kind & PRES_ENTITY_KIND_ROLE_MASK;
    return role == PRES_ENTITY_KIND_WRITER_WITH_KEY || role == PRES_ENTITY_KIND_READER_WITH_KEY ||
           role == PRES_ENTITY_KIND_VENDOR_READER_WITH_KEY;
}

// The word is laid out with a fixed order argument and copied raw, so a GUID has the same octets
// in a stream of either byte order. The value must point to a uint32_t in host order.
int MIGGuid_serializeWord(void *, const void *value, QAVCdrStream *stream, int, int, int, void *) {
    unsigned char octets[4];
    MIGOctets_storeUInt32((char *)octets, *(const uint32_t *)value, 1);
    return writeRaw(stream, octets, 4);
}

// Decodes from a local buffer, so a short stream leaves the value untouched.
int MIGGuid_deserializeWord(void *, void *value, QAVCdrStream *stream, int, int, int, void *) {
    unsigned char octets[4];
    if (!readRaw(stream, octets, 4)) {
        return 0;
    }
    *(uint32_t *)value = MIGOctets_loadUInt32((const char *)octets, 1);
    return 1;
}

// The words go out as hostId, appId, instanceId, objectId, and the reader relies on that same
// order. If a later word does not fit, the earlier ones stay in the stream.
int MIGGuid_serialize(void *context, const void *value, QAVCdrStream *stream, int, int, int, void *) {
    const MIGGuid *guid = (const MIGGuid *)value;
    const uint32_t words[4] = {guid->prefix.hostId, guid->prefix.appId, guid->prefix.instanceId,
                               guid->objectId};
    for (const uint32_t &word : words) {
        if (!MIGGuid_serializeWord(context, &word, stream, 0, 0, 0, NULL)) {
            return 0;
        }
    }
    return 1;
}

// Each word is stored as soon as it is read: a stream that ends in the third word leaves hostId
// and appId already replaced.
int MIGGuid_deserialize(void *context, void *value, QAVCdrStream *stream, int, int, int, void *) {
    MIGGuid *guid = (MIGGuid *)value;
    uint32_t *words[4] = {&guid->prefix.hostId, &guid->prefix.appId, &guid->prefix.instanceId,
                          &guid->objectId};
    for (uint32_t *word : words) {
        if (!MIGGuid_deserializeWord(context, word, stream, 0, 0, 0, NULL)) {
            return 0;
        }
    }
    return 1;
}

// An upper bound from this offset: the padding is counted although MIGGuid_serialize adds none
// itself.
int32_t MIGGuid_getMaxSizeSerialized(int32_t offset) {
    return paddingTo4(offset) + MIG_GUID_SIZE;
}

// The first differing word decides, so hostId weighs most and objectId least. The words are
// unsigned and are compared rather than subtracted, since a 32-bit difference could wrap and give
// the wrong sign.
int MIGGuid_compare(const MIGGuid *a, const MIGGuid *b) {
    const uint32_t left[4] = {a->prefix.hostId, a->prefix.appId, a->prefix.instanceId, a->objectId};
    const uint32_t right[4] = {b->prefix.hostId, b->prefix.appId, b->prefix.instanceId, b->objectId};
    for (int i = 0; i < 4; ++i) {
        if (left[i] != right[i]) {
            return left[i] > right[i] ? 1 : -1;
        }
    }
    return 0;
}

// The source holds octets as received, so its fields are not yet usable as numbers.
void MIGGuid_ntoh(MIGGuid *destination, const MIGGuid *source) {
    char octets[MIG_GUID_SIZE];
    // Copying the source out first lets destination and source be the same record.
    memcpy(octets, source, sizeof(octets));
    destination->prefix.hostId = MIGOctets_loadUInt32(octets, 1);
    destination->prefix.appId = MIGOctets_loadUInt32(octets + 4, 1);
    destination->prefix.instanceId = MIGOctets_loadUInt32(octets + 8, 1);
    destination->objectId = MIGOctets_loadUInt32(octets + 12, 1);
}

// Each word becomes 7 characters: one for the top 2 bits, then six of 5 bits each. For example
// 0x000001C1 is 14 * 32 + 1 and gives 00000E1. The 28 characters are written without a terminating
// NUL, which the caller has to add if it needs one. Fixed width and ascending digits make the
// texts sort as MIGGuid_compare orders the GUIDs.
void MIGGuid_toString(const MIGGuid *guid, char *destination) {
    static const char DIGITS[] = "0123456789ABCDEFGHIJKLMNOPQRSTUV";
    const uint32_t words[4] = {guid->prefix.hostId, guid->prefix.appId, guid->prefix.instanceId,
                               guid->objectId};
    for (const uint32_t word : words) {
        *destination++ = (char)('0' + (word >> 30));
        for (int shift = 25; shift >= 0; shift -= 5) {
            *destination++ = DIGITS[(word >> shift) & 0x1f];
        }
    }
}

// The two octets have a fixed order, like the GUID words, and do not follow the stream's byte
// order.
int MIGProtocolVersion_serialize(void *, const void *value, QAVCdrStream *stream, int, int, int, void *) {
    unsigned char octets[2];
    MIGOctets_storeUInt16((char *)octets, *(const uint16_t *)value, 1);
    return writeRaw(stream, octets, 2);
}

int MIGProtocolVersion_deserialize(void *, void *value, QAVCdrStream *stream, int, int, int, void *) {
    unsigned char octets[2];
    if (!readRaw(stream, octets, 2)) {
        return 0;
    }
    *(uint16_t *)value = MIGOctets_loadUInt16((const char *)octets, 1);
    return 1;
}

// Serves both sequence numbers and times: the words are sent in memory order, each in the stream's
// byte order. Going through memcpy avoids reading the record through an unrelated type.
int QAVCdrStream_serializeWordPair(void *, const void *value, QAVCdrStream *stream, int, int, int, void *) {
    uint32_t words[2];
    memcpy(words, value, sizeof(words));
    return QAVCdrStream_serializeUnsignedLong(stream, words[0]) &&
           QAVCdrStream_serializeUnsignedLong(stream, words[1]);
}

int QAVCdrStream_deserializeWordPair(void *, void *value, QAVCdrStream *stream, int, int, int, void *) {
    uint32_t words[2];
    if (!QAVCdrStream_deserializeUnsignedLong(stream, &words[0])) {
        return 0;
    }
    // The first half is stored before the second is read, so a failure on the second word leaves
    // the value half updated.
    memcpy(value, words, 4);
    if (!QAVCdrStream_deserializeUnsignedLong(stream, &words[1])) {
        return 0;
    }
    memcpy((char *)value + 4, &words[1], 4);
    return 1;
}

int32_t QAVCdrStream_getWordPairMaxSizeSerialized(int32_t offset) {
    return paddingTo4(offset) + 8;
}

// The flag is an int32_t in memory and one octet on the wire. Exactly 1 is sent as 1; any other
// value, 2 or -1 included, is sent as 0.
int QAVCdrStream_serializeBooleanByte(void *, const void *value, QAVCdrStream *stream, int, int, int,
                                      void *) {
    const unsigned char octet = *(const int32_t *)value == 1 ? 1 : 0;
    return writeRaw(stream, &octet, 1);
}

// Applies the same rule as the writer: an octet other than 1 reads as 0. The value is set to 0 on
// failure too, so it is never left unset.
int QAVCdrStream_deserializeBooleanByte(void *, void *value, QAVCdrStream *stream, int, int, int, void *) {
    unsigned char octet = 0;
    const int ok = readRaw(stream, &octet, 1);
    *(int32_t *)value = ok && octet == 1 ? 1 : 0;
    return ok;
}

// The address arrives as one number in the stream's byte order and is placed in the last 4 of the
// 16 address octets, with the 12 before them cleared. On failure the address is not touched.
int MIGIpv4Address_deserialize(void *, void *value, QAVCdrStream *stream, int, int, int, void *) {
    uint32_t number;
    if (!QAVCdrStream_deserializeUnsignedLong(stream, &number)) {
        return 0;
    }
    QAVNetioAddress *address = (QAVNetioAddress *)value;
    memset(address->octets, 0, 12);
    MIGOctets_storeUInt32((char *)address->octets + 12, number, 1);
    return 1;
}

// Space for the whole 24 octets is checked after aligning, because the padding uses up room too; a
// locator that does not fit is refused before its first field is written.
int MIGLocator_serialize(void *, const void *value, QAVCdrStream *stream, int, int, int, void *) {
    const QAVNetioLocator *locator = (const QAVNetioLocator *)value;
    return QAVCdrStream_alignClearing(stream, 4) && QAVCdrStream_checkSize(stream, LOCATOR_WIRE_SIZE) &&
           QAVCdrStream_serializeLong(stream, locator->transport) &&
           QAVCdrStream_serializeUnsignedLong(stream, locator->port) &&
           writeRaw(stream, locator->address.octets, sizeof(locator->address.octets));
}

// The fields are collected in locals and stored together at the end, so a failed read leaves the
// record as it was. The encapsulation count and ids are not touched here.
int MIGLocator_deserialize(void *, void *value, QAVCdrStream *stream, int, int, int, void *) {
    QAVNetioLocator *locator = (QAVNetioLocator *)value;
    int32_t transport;
    uint32_t port;
    QAVNetioAddress address;
    if (!(QAVCdrStream_align(stream, 4) && QAVCdrStream_checkSize(stream, LOCATOR_WIRE_SIZE) &&
          QAVCdrStream_deserializeLong(stream, &transport) &&
          QAVCdrStream_deserializeUnsignedLong(stream, &port) &&
          readRaw(stream, address.octets, sizeof(address.octets)))) {
        return 0;
    }
    locator->transport = transport;
    locator->port = port;
    locator->address = address;
    return 1;
}

int MIGLocatorWithEncapsulations_serialize(void *context, const void *value, QAVCdrStream *stream, int, int,
                                           int, void *) {
    const QAVNetioLocator *locator = (const QAVNetioLocator *)value;
    // Checked before anything is written: a negative count would turn into a huge one in the
    // unsigned cast below, and one above the maximum would read past the ids.
    if (locator->encapsulationCount < 0 ||
        locator->encapsulationCount > QAVNetioLocator_ENCAPSULATION_COUNT_MAX) {
        return 0;
    }
    if (!MIGLocator_serialize(context, value, stream, 0, 0, 0, NULL)) {
        return 0;
    }
    // Without ids the value ends right after the locator's 24 octets; not even a zero count
    // follows.
    if (locator->encapsulationCount == 0) {
        return 1;
    }
    return QAVCdrStream_serializePrimitiveSequence(
        stream, locator->encapsulations, (uint32_t)locator->encapsulationCount,
        QAVNetioLocator_ENCAPSULATION_COUNT_MAX, QAVCdr_UNSIGNED_SHORT_KIND);
}

int MIGLocatorWithEncapsulations_deserialize(void *context, void *value, QAVCdrStream *stream, int, int, int,
                                             void *) {
    QAVNetioLocator *locator = (QAVNetioLocator *)value;
    // This already stores transport, port and address, so they stay changed if reading the ids
    // fails afterwards.
    if (!MIGLocator_deserialize(context, value, stream, 0, 0, 0, NULL)) {
        return 0;
    }
    // The received count is stored before it is checked: keep it out of the record
    // until the whole sequence has been read within the 8 ids the record holds.
    uint16_t ids[QAVNetioLocator_ENCAPSULATION_COUNT_MAX];
    uint32_t count = 0;
    if (!QAVCdrStream_deserializePrimitiveSequence(
            stream, ids, &count, QAVNetioLocator_ENCAPSULATION_COUNT_MAX, QAVCdr_UNSIGNED_SHORT_KIND) ||
        count > (uint32_t)QAVNetioLocator_ENCAPSULATION_COUNT_MAX) {
        return 0;
    }
    // Copies just the received ids; slots past the count keep their old contents, so readers must
    // go by encapsulationCount.
    memcpy(locator->encapsulations, ids, count * sizeof(ids[0]));
    locator->encapsulationCount = (int32_t)count;
    return 1;
}

// Worst case with a full id list: 24 locator octets, a 4-octet count and 2 octets per id, which
// for 8 ids makes 44, plus up to 3 octets of padding.
int32_t MIGLocator_getMaxSizeSerialized(int32_t offset) {
    return paddingTo4(offset) + LOCATOR_WIRE_SIZE + 4 + 2 * QAVNetioLocator_ENCAPSULATION_COUNT_MAX;
}

// Mixes both paths: the GUID keeps its fixed order, while the sequence number follows the stream's
// byte order.
int MIGOriginalWriterInfo_serialize(void *context, const void *value, QAVCdrStream *stream, int, int, int,
                                    void *) {
    const MIGOriginalWriterInfo *info = (const MIGOriginalWriterInfo *)value;
    return MIGGuid_serialize(context, &info->writerGuid, stream, 0, 0, 0, NULL) &&
           QAVCdrStream_serializeWordPair(context, &info->sequenceNumber, stream, 0, 0, 0, NULL);
}

// If the sequence number cannot be read, writerGuid has already been replaced.
int MIGOriginalWriterInfo_deserialize(void *context, void *value, QAVCdrStream *stream, int, int, int,
                                      void *) {
    MIGOriginalWriterInfo *info = (MIGOriginalWriterInfo *)value;
    return MIGGuid_deserialize(context, &info->writerGuid, stream, 0, 0, 0, NULL) &&
           QAVCdrStream_deserializeWordPair(context, &info->sequenceNumber, stream, 0, 0, 0, NULL);
}

// The scope takes 4 octets and the flags one each, 6 in all, with no padding added here. Inside a
// parameter, the frame's alignment to 4 brings the recorded length to 8.
int DISCBuiltin_serializePresentationQosPolicy(void *context, const void *value, QAVCdrStream *stream, int,
                                               int, int, void *) {
    const PRESPresentationQosPolicy *policy = (const PRESPresentationQosPolicy *)value;
    return QAVCdrStream_serializeLong(stream, policy->access_scope) &&
           QAVCdrStream_serializeBooleanByte(context, &policy->coherent_access, stream, 0, 0, 0, NULL) &&
           QAVCdrStream_serializeBooleanByte(context, &policy->ordered_access, stream, 0, 0, 0, NULL);
}
