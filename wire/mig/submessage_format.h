#pragma once
// The framing of an RTPS message: the 20-octet message header, the 4-octet
// submessage header, the submessage ids and flags, the walk over a received
// message, and the INFO submessages that change the receiver's state. The layouts
// of the entity-addressed submessages are in wire/mig/entity_submessage.h.
//
// Byte order: every submessage states its own in flag E (0x01: little-endian).
// Its length and numbers follow E; entity ids, GUID prefix words and the extra
// flags of the DATA kinds are always big-endian. One message may mix both orders.
//
// Received octets are read only through bounded readers: every length, count and
// offset taken from a message is checked against the octets that remain before it
// is used, and nothing at or beyond the end of the window is ever read.

#include <cstdint>

#include "platform/osapi/clock.h"
#include "wire/cdr/rtps_primitives.h"
#include "wire/netio/address.h"

constexpr int32_t MIG_RTPS_MESSAGE_HEADER_SIZE = 20;
constexpr int32_t MIG_RTPS_SUBMESSAGE_HEADER_SIZE = 4;
// Submessages up to this size, header included, state their length; a longer one
// writes octetsToNextHeader 0 and must be the last of its message.
constexpr int32_t MIG_RTPS_SUBMESSAGE_SIZE_MAX = 65536;

// Submessage ids. Ids 0x04, 0x05, 0x0a and 0x0b are named UNKNOWN.
enum MIGSubmessageId : uint8_t {
    MIG_SUBMESSAGE_ID_INVALID = 0x00,
    MIG_SUBMESSAGE_ID_PAD = 0x01,
    MIG_SUBMESSAGE_ID_VAR = 0x02,
    MIG_SUBMESSAGE_ID_ISSUE = 0x03,
    MIG_SUBMESSAGE_ID_ACK = 0x06,
    MIG_SUBMESSAGE_ID_HEARTBEAT = 0x07,
    MIG_SUBMESSAGE_ID_GAP = 0x08,
    MIG_SUBMESSAGE_ID_INFO_TS = 0x09,
    MIG_SUBMESSAGE_ID_INFO_SRC = 0x0c,
    MIG_SUBMESSAGE_ID_INFO_REPLY_IP4 = 0x0d,
    MIG_SUBMESSAGE_ID_INFO_DST = 0x0e,
    MIG_SUBMESSAGE_ID_INFO_REPLY = 0x0f,
    MIG_SUBMESSAGE_ID_DATA_FRAG = 0x10,
    MIG_SUBMESSAGE_ID_NOKEY_DATA_FRAG = 0x11,
    MIG_SUBMESSAGE_ID_NACK_FRAG = 0x12,
    MIG_SUBMESSAGE_ID_HEARTBEAT_FRAG = 0x13,
    MIG_SUBMESSAGE_ID_DATA_SESSION = 0x14,
    MIG_SUBMESSAGE_ID_DATA = 0x15,
    MIG_SUBMESSAGE_ID_DATA_FRAG_X = 0x16,
    MIG_SUBMESSAGE_ID_ACK_BATCH = 0x17,
    MIG_SUBMESSAGE_ID_DATA_BATCH = 0x18,
    MIG_SUBMESSAGE_ID_HEARTBEAT_BATCH = 0x19,
    MIG_SUBMESSAGE_ID_ACK_SESSION = 0x1a,
    MIG_SUBMESSAGE_ID_HEARTBEAT_SESSION = 0x1b,
};
// Entries of the name table: ids 0 to 27.
constexpr int32_t MIG_SUBMESSAGE_ID_COUNT = 28;
// An id with this bit that the receiver does not know drops the rest of the message.
constexpr uint8_t MIG_SUBMESSAGE_ID_DROP_MESSAGE_BIT = 0x40;

// Flags. E is common to all submessages; the others depend on the id.
constexpr uint8_t MIG_SUBMESSAGE_FLAG_E = 0x01;          // little-endian
constexpr uint8_t MIG_INFO_TS_FLAG_INVALIDATE = 0x02;    // no timestamp follows
constexpr uint8_t MIG_INFO_REPLY_FLAG_MULTICAST = 0x02;  // a multicast locator follows
constexpr uint8_t MIG_DATA_FLAG_INLINE_QOS = 0x02;       // DATA, DATA_SESSION, DATA_BATCH, DATA_FRAG_X
constexpr uint8_t MIG_DATA_FLAG_DATA = 0x04;             // DATA, DATA_SESSION, DATA_BATCH
constexpr uint8_t MIG_DATA_FLAG_KEY = 0x08;              // DATA, DATA_SESSION, DATA_BATCH
constexpr uint8_t MIG_DATA_FRAG_FLAG_KEY = 0x04;         // DATA_FRAG_X: the fragments hold the key
constexpr uint8_t MIG_HEARTBEAT_FLAG_FINAL = 0x02;       // no response required
constexpr uint8_t MIG_HEARTBEAT_FLAG_LIVELINESS = 0x04;
constexpr uint8_t MIG_ACK_FLAG_FINAL = 0x02;

// The name used in debug output; "UNKNOWN" for ids without a name and above 27.
const char *MIGSubmessageId_getName(int32_t submessageId);

// ---- message header ----

struct MIGMessageHeader {
    uint16_t protocolVersion;  // major in the high octet
    uint16_t vendorId;         // first octet in the high octet
    MIGGuidPrefix guidPrefix;  // host order
};

// Results of MIGMessageHeader_deserialize.
constexpr int MIG_MESSAGE_HEADER_OK = 0;
constexpr int MIG_MESSAGE_HEADER_TOO_SHORT = 1;    // fewer than 20 octets
constexpr int MIG_MESSAGE_HEADER_NOT_RTPS = 2;     // the first four octets are not "RTPS"
constexpr int MIG_MESSAGE_HEADER_BAD_VERSION = 3;  // major version other than 2
constexpr int MIG_MESSAGE_HEADER_VERSION_2_0 = 4;  // minor version 0

// "RTPS", 2, 1, 1, 1, then the prefix words big-endian: 20 octets at *cursor.
// 0 without writing when they do not fit before end; else *cursor advances.
int MIGMessageHeader_serialize(const MIGGuidPrefix *guidPrefix, char **cursor, const char *end);
// Fills header whenever 20 octets and the protocol are there (also for a refused
// version, so that it can be reported); any minor version from 1 and any vendor
// id are accepted.
int MIGMessageHeader_deserialize(MIGMessageHeader *header, const char *message, int32_t length);

// ---- submessage header and the walk ----

// The octetsToNextHeader a submessage of size octets (header included) states: size
// - 4 up to MIG_RTPS_SUBMESSAGE_SIZE_MAX, else 0 (the submessage runs to the end).
uint16_t MIGSubmessage_getOctetsToNextHeader(int32_t size);
// id, flags and the length in the order of flag E. 0 without writing when 4
// octets do not fit before end.
int MIGSubmessageHeader_serialize(uint8_t submessageId, uint8_t flags, uint16_t octetsToNextHeader,
                                  char **cursor, const char *end);

// One submessage as the walk found it. body and bodyLength always lie inside the message.
struct MIGSubmessage {
    uint8_t submessageId;
    uint8_t flags;
    uint16_t octetsToNextHeader;  // as received
    const char *body;             // first octet after the submessage header
    int32_t bodyLength;           // octetsToNextHeader, or the rest of the message for 0 (not PAD, INFO_TS)
};

struct MIGMessageWalk {
    const char *message;   // first octet of the message header
    const char *position;  // next submessage header
    const char *end;       // one past the last octet of the message
};

// Results of MIGMessageWalk_next.
constexpr int MIG_MESSAGE_WALK_SUBMESSAGE = 1;     // *submessage filled, walk advanced past it
constexpr int MIG_MESSAGE_WALK_END = 0;            // no octet left
constexpr int MIG_MESSAGE_WALK_NOT_ALIGNED = -1;   // the next header is not at a multiple of 4
constexpr int MIG_MESSAGE_WALK_SHORT_HEADER = -2;  // fewer than 4 octets left
constexpr int MIG_MESSAGE_WALK_SHORT_BODY =
    -3;  // octetsToNextHeader beyond the message; header fields filled

// The walk starts after the message header. A message shorter than 20 octets has
// no submessage.
void MIGMessageWalk_start(MIGMessageWalk *walk, const char *message, int32_t length);
// On every result other than MIG_MESSAGE_WALK_SUBMESSAGE the walk stays where it
// is; every later call gives the same result. Inline: every received message takes three
// steps (INFO_TS, DATA, the end), each a few loads and compares. Positions are compared as
// differences to the end, never by forming a pointer past it.
inline int MIGMessageWalk_next(MIGMessageWalk *walk, MIGSubmessage *submessage) {
    const char *position = walk->position;
    if (position == walk->end) {
        return MIG_MESSAGE_WALK_END;
    }
    if ((position - walk->message) % 4 != 0) {
        return MIG_MESSAGE_WALK_NOT_ALIGNED;
    }
    if (walk->end - position < MIG_RTPS_SUBMESSAGE_HEADER_SIZE) {
        return MIG_MESSAGE_WALK_SHORT_HEADER;
    }
    submessage->submessageId = (uint8_t)position[0];
    submessage->flags = (uint8_t)position[1];
    submessage->octetsToNextHeader =
        MIGOctets_loadUInt16(position + 2, (submessage->flags & MIG_SUBMESSAGE_FLAG_E) == 0);
    submessage->body = position + MIG_RTPS_SUBMESSAGE_HEADER_SIZE;
    const int32_t left = (int32_t)(walk->end - submessage->body);
    // 0 runs to the end of the message, except where it means an empty body.
    if (submessage->octetsToNextHeader == 0 && submessage->submessageId != MIG_SUBMESSAGE_ID_PAD &&
        submessage->submessageId != MIG_SUBMESSAGE_ID_INFO_TS) {
        submessage->bodyLength = left;
    } else if (submessage->octetsToNextHeader <= left) {
        submessage->bodyLength = submessage->octetsToNextHeader;
    } else {
        submessage->bodyLength = 0;
        return MIG_MESSAGE_WALK_SHORT_BODY;
    }
    walk->position = submessage->body + submessage->bodyLength;
    return MIG_MESSAGE_WALK_SUBMESSAGE;
}
// Octets between the walk's position and the end of the message.
int32_t MIGMessageWalk_getRemainder(const MIGMessageWalk *walk);

// ---- INFO submessages ----
// Readers take a submessage from the walk; they return 1, or 0 when the body is
// too short for what its flags announce. Octets beyond what they need are ignored.

// INFO_DST: the destination participant; always E and no other flag.
struct MIGInfoDestinationSubmessage {
    MIGGuidPrefix guidPrefix;
};

// INFO_TS: with invalidate, no timestamp (4 octets on the wire, length 0).
struct MIGInfoTimestampSubmessage {
    int invalidate;
    QAVClockTime timestamp;  // seconds and fraction in order E
};

// INFO_SRC (read only): the unicast reply address, the source's version and
// vendor and its GUID prefix.
struct MIGInfoSourceSubmessage {
    QAVNetioAddress unicastReplyAddress;  // the 32-bit value in octets 12 to 15, network order
    uint16_t protocolVersion;
    uint16_t vendorId;
    MIGGuidPrefix guidPrefix;
};

// INFO_REPLY_IP4 and INFO_REPLY (read only): where replies go.
struct MIGInfoReplySubmessage {
    QAVNetioAddress unicastAddress;  // network order; IPv4 in octets 12 to 15
    uint32_t unicastPort;
    int hasMulticast;  // flag 0x02
    QAVNetioAddress multicastAddress;
    uint32_t multicastPort;
};

// Whole submessages (header included) written at *cursor with byte order E from
// flags; 0 without writing when they do not fit before end.
// 16 octets; every flag but E is cleared.
int MIGInfoDestinationSubmessage_serialize(const MIGInfoDestinationSubmessage *info, uint8_t flags,
                                           char **cursor, const char *end);
// 12 octets, or 4 with invalidate (which sets flag 0x02).
int MIGInfoTimestampSubmessage_serialize(const MIGInfoTimestampSubmessage *info, uint8_t flags, char **cursor,
                                         const char *end);

// Needs 12 octets.
int MIGInfoDestinationSubmessage_deserialize(MIGInfoDestinationSubmessage *info,
                                             const MIGSubmessage *submessage);
// Invalidate needs nothing (a body is skipped); otherwise 8 octets.
int MIGInfoTimestampSubmessage_deserialize(MIGInfoTimestampSubmessage *info, const MIGSubmessage *submessage);
// Needs 20 octets.
int MIGInfoSourceSubmessage_deserialize(MIGInfoSourceSubmessage *info, const MIGSubmessage *submessage);
// INFO_REPLY_IP4: needs 8 octets, 16 with the multicast flag. Addresses and ports
// are 32-bit values in order E; without the flag the multicast locator is zero.
int MIGInfoReplySubmessage_deserializeIp4(MIGInfoReplySubmessage *info, const MIGSubmessage *submessage);
// INFO_REPLY: needs 32 octets, 64 with the multicast flag (each locator is given 32
// octets of room; the fields read take 20). Each 16-octet address is one value in
// order E, reversed when E is set.
int MIGInfoReplySubmessage_deserialize(MIGInfoReplySubmessage *info, const MIGSubmessage *submessage);
