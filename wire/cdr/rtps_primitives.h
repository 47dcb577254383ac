#pragma once
// The RTPS primitives every layer shares: GUIDs and their parts, entity kinds,
// protocol version and vendor id, and the writers and readers of the small values
// that travel inside parameter lists (sequence numbers, durations, booleans,
// locators, original writer info, presentation).
//
// GUIDs, protocol versions and vendor ids are octet arrays on the wire and ignore
// the stream's byte order; numbers (sequence numbers, durations, ports, locator
// kinds) follow it. The value writers and readers have the shape of
// QAVCdrStreamParameterValueWriter / ...Reader; context, flag words and parameter
// are not used. Each returns 1, or 0 when a room check or alignment fails; octets
// written before the failure stay written. Nothing is logged here.

#include <cstdint>

#include "platform/osapi/clock.h"
#include "platform/reda/sequence_number.h"
#include "wire/cdr/stream.h"
#include "wire/netio/locator.h"

// ---- explicit byte order for octets outside a stream ----
// Unchecked: callers have checked that the octets lie inside their window.

inline uint16_t MIGOctets_loadUInt16(const char *octets, int bigEndian) {
    const unsigned char *p = (const unsigned char *)octets;
    return bigEndian ? (uint16_t)((p[0] << 8) | p[1]) : (uint16_t)((p[1] << 8) | p[0]);
}

inline uint32_t MIGOctets_loadUInt32(const char *octets, int bigEndian) {
    const unsigned char *p = (const unsigned char *)octets;
    return bigEndian ? ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | p[3]
                     : ((uint32_t)p[3] << 24) | ((uint32_t)p[2] << 16) | ((uint32_t)p[1] << 8) | p[0];
}

inline void MIGOctets_storeUInt16(char *octets, uint16_t value, int bigEndian) {
    octets[bigEndian ? 0 : 1] = (char)(value >> 8);
    octets[bigEndian ? 1 : 0] = (char)value;
}

inline void MIGOctets_storeUInt32(char *octets, uint32_t value, int bigEndian) {
    for (int i = 0; i < 4; ++i) {
        octets[bigEndian ? i : 3 - i] = (char)(value >> (24 - 8 * i));
    }
}

// ---- GUIDs ----

// Host order in memory, big-endian words on the wire.
struct MIGGuidPrefix {
    uint32_t hostId;
    uint32_t appId;
    uint32_t instanceId;
};

// Three entity-key octets in the upper 24 bits, the entity kind in the low 8 bits.
typedef uint32_t MIGEntityId;

// Copied and compared as four words.
struct MIGGuid {
    MIGGuidPrefix prefix;
    MIGEntityId objectId;
};

constexpr int32_t MIG_GUID_PREFIX_SIZE = 12;  // octets on the wire
constexpr int32_t MIG_GUID_SIZE = 16;
constexpr int32_t MIG_GUID_STRING_LENGTH = 28;  // characters of MIGGuid_toString, no terminator

static_assert(sizeof(MIGGuidPrefix) == MIG_GUID_PREFIX_SIZE && sizeof(MIGGuid) == MIG_GUID_SIZE,
              "GUIDs are copied and compared as plain words");

// ---- entity kinds ----

// The low octet of an entity id: the low six bits give the role, the top two bits
// the variant. Whatever classifies an entity looks at the six role bits only.
typedef uint8_t PRESEntityKind;

constexpr PRESEntityKind PRES_ENTITY_KIND_ROLE_MASK = 0x3f;
constexpr PRESEntityKind PRES_ENTITY_KIND_VARIANT_MASK = 0xc0;
constexpr PRESEntityKind PRES_ENTITY_KIND_USER = 0x00;
constexpr PRESEntityKind PRES_ENTITY_KIND_VENDOR = 0x40;
constexpr PRESEntityKind PRES_ENTITY_KIND_BUILTIN_BIT = 0x80;  // also numbered by the services alone
constexpr PRESEntityKind PRES_ENTITY_KIND_BUILTIN = 0xc0;

// Roles (low six bits).
constexpr PRESEntityKind PRES_ENTITY_KIND_WRITER_WITH_KEY = 0x02;
constexpr PRESEntityKind PRES_ENTITY_KIND_WRITER_NO_KEY = 0x03;
constexpr PRESEntityKind PRES_ENTITY_KIND_READER_NO_KEY = 0x04;
constexpr PRESEntityKind PRES_ENTITY_KIND_READER_WITH_KEY = 0x07;
constexpr PRESEntityKind PRES_ENTITY_KIND_VENDOR_READER_NO_KEY = 0x3c;
constexpr PRESEntityKind PRES_ENTITY_KIND_VENDOR_READER_WITH_KEY = 0x3d;

inline PRESEntityKind MIGEntityId_getKind(MIGEntityId entityId) {
    return (PRESEntityKind)(entityId & 0xff);
}

// Each 1 or 0, judged on the six role bits.
int PRESEntityKind_isWriter(PRESEntityKind kind);
int PRESEntityKind_isReader(PRESEntityKind kind);
int PRESEntityKind_isKeyed(PRESEntityKind kind);

// ---- protocol version and vendor id ----
// 16-bit numbers whose high octet is the first octet on the wire.

constexpr uint16_t MIG_RTPS_PROTOCOL_VERSION = 0x0201;  // RTPS 2.1
constexpr uint16_t MIG_RTPS_VENDOR_ID = 0x0101;         // written 1, 1

// ---- values carried in parameter lists ----

constexpr uint16_t MIG_PID_ORIGINAL_WRITER_INFO = 0x61;

struct MIGOriginalWriterInfo {
    MIGGuid writerGuid;
    REDASequenceNumber sequenceNumber;  // the sample's number in the original writer
};

// Held as three 32-bit words; access scope 0 instance, 1 topic, 2 group.
struct PRESPresentationQosPolicy {
    int32_t access_scope;
    int32_t coherent_access;
    int32_t ordered_access;
};

// The data representations of an endpoint (the DATA_REPRESENTATION parameter, 0x0073): a writer
// writes its samples in the first, a reader accepts each listed one. An empty list stands for
// XCDR alone, what an endpoint that announces none uses. A received list keeps its first
// PRES_DATA_REPRESENTATION_MAX_COUNT entries.
constexpr uint16_t MIG_PID_DATA_REPRESENTATION = 0x0073;
constexpr int16_t PRES_DATA_REPRESENTATION_XCDR = 0;
constexpr int16_t PRES_DATA_REPRESENTATION_XML = 1;
constexpr int16_t PRES_DATA_REPRESENTATION_XCDR2 = 2;
constexpr int32_t PRES_DATA_REPRESENTATION_MAX_COUNT = 8;

struct PRESDataRepresentationQosPolicy {
    int32_t count;
    int16_t value[PRES_DATA_REPRESENTATION_MAX_COUNT];
};

// What every endpoint of ours uses and announces: XCDR.
constexpr PRESDataRepresentationQosPolicy PRES_DATA_REPRESENTATION_OWN = {1, {PRES_DATA_REPRESENTATION_XCDR}};

// ---- GUID operations ----

// value: const uint32_t *. 4 octets most significant first whatever the stream's
// byte order; no alignment.
int MIGGuid_serializeWord(void *context, const void *value, QAVCdrStream *stream, int flag1, int flag2,
                          int flag3, void *parameter);
// value: uint32_t *, host order.
int MIGGuid_deserializeWord(void *context, void *value, QAVCdrStream *stream, int flag1, int flag2, int flag3,
                            void *parameter);
// value: const MIGGuid *; 16 octets in network order. Fails at the first word that
// does not fit.
int MIGGuid_serialize(void *context, const void *value, QAVCdrStream *stream, int flag1, int flag2, int flag3,
                      void *parameter);
// value: MIGGuid *.
int MIGGuid_deserialize(void *context, void *value, QAVCdrStream *stream, int flag1, int flag2, int flag3,
                        void *parameter);
// Padding to 4 at offset plus 16.
int32_t MIGGuid_getMaxSizeSerialized(int32_t offset);
// Words 0 to 3 as unsigned numbers: 1 when a is greater, -1 when smaller, 0 when equal.
int MIGGuid_compare(const MIGGuid *a, const MIGGuid *b);
// Each word of source, stored in network order, to host order. destination may be source.
void MIGGuid_ntoh(MIGGuid *destination, const MIGGuid *source);
// Exactly MIG_GUID_STRING_LENGTH characters, no terminator: per word '0' + its top
// two bits, then its six 5-bit groups as base-32 digits 0-9 A-V. The texts sort as
// the GUIDs compare.
void MIGGuid_toString(const MIGGuid *guid, char *destination);

// ---- other values ----

// value: const uint16_t *. High octet, then low octet, whatever the stream's byte
// order; no alignment. Protocol version and vendor id parameters.
int MIGProtocolVersion_serialize(void *context, const void *value, QAVCdrStream *stream, int flag1, int flag2,
                                 int flag3, void *parameter);
// value: uint16_t *.
int MIGProtocolVersion_deserialize(void *context, void *value, QAVCdrStream *stream, int flag1, int flag2,
                                   int flag3, void *parameter);

// value: address of two 32-bit words (REDASequenceNumber high then low, or
// QAVClockTime seconds then fraction). Each aligned to 4, in the stream's byte order.
int QAVCdrStream_serializeWordPair(void *context, const void *value, QAVCdrStream *stream, int flag1,
                                   int flag2, int flag3, void *parameter);
int QAVCdrStream_deserializeWordPair(void *context, void *value, QAVCdrStream *stream, int flag1, int flag2,
                                     int flag3, void *parameter);
// Padding to 4 at offset plus 8.
int32_t QAVCdrStream_getWordPairMaxSizeSerialized(int32_t offset);

// value: const int32_t *. One octet: 1 when the value is exactly 1, else 0.
int QAVCdrStream_serializeBooleanByte(void *context, const void *value, QAVCdrStream *stream, int flag1,
                                      int flag2, int flag3, void *parameter);
// value: int32_t *. 1 when the octet is exactly 1, else 0; 0 stored on failure.
int QAVCdrStream_deserializeBooleanByte(void *context, void *value, QAVCdrStream *stream, int flag1,
                                        int flag2, int flag3, void *parameter);

// value: 16 address octets (QAVNetioAddress *). An aligned 4-octet number in the
// stream's byte order becomes octets 12 to 15, most significant first; octets 0 to
// 11 become zero. The deprecated IP-address parameters of participant data.
int MIGIpv4Address_deserialize(void *context, void *value, QAVCdrStream *stream, int flag1, int flag2,
                               int flag3, void *parameter);

// Locator on the wire, 24 octets: kind (signed) and port, each aligned to 4 in the
// stream's byte order, then the 16 address octets as they stand (network order).
int MIGLocator_serialize(void *context, const void *value, QAVCdrStream *stream, int flag1, int flag2,
                         int flag3, void *parameter);
// Leaves the record's encapsulation fields alone; on failure the record is untouched.
int MIGLocator_deserialize(void *context, void *value, QAVCdrStream *stream, int flag1, int flag2, int flag3,
                           void *parameter);
// The locator, then, when it has encapsulation ids, a CDR sequence of them
// (unsigned short, at most 8). Fails for a count outside 0..8.
int MIGLocatorWithEncapsulations_serialize(void *context, const void *value, QAVCdrStream *stream, int flag1,
                                           int flag2, int flag3, void *parameter);
// The locator and the sequence, which is required. The count and ids reach the
// record only when the whole sequence was read and holds at most 8 ids.
int MIGLocatorWithEncapsulations_deserialize(void *context, void *value, QAVCdrStream *stream, int flag1,
                                             int flag2, int flag3, void *parameter);
// Padding to 4 at offset plus 44 (24 octets, count and 8 ids).
int32_t MIGLocator_getMaxSizeSerialized(int32_t offset);

// value: const MIGOriginalWriterInfo *. The GUID (network order), then the
// sequence number as a word pair in the stream's byte order.
int MIGOriginalWriterInfo_serialize(void *context, const void *value, QAVCdrStream *stream, int flag1,
                                    int flag2, int flag3, void *parameter);
// value: MIGOriginalWriterInfo *.
int MIGOriginalWriterInfo_deserialize(void *context, void *value, QAVCdrStream *stream, int flag1, int flag2,
                                      int flag3, void *parameter);

// value: const PRESPresentationQosPolicy *. Access scope as an aligned 4-octet
// number, then coherent and ordered access as one boolean octet each.
int DISCBuiltin_serializePresentationQosPolicy(void *context, const void *value, QAVCdrStream *stream,
                                               int flag1, int flag2, int flag3, void *parameter);
