// The walk trusts nothing it reads: a length that points past the message ends the
// walk, and every body reader checks its window before the first load. Positions
// are compared as differences to the window's end, never by forming a pointer past
// it.

#include "wire/mig/submessage_format.h"

#include <cstring>

namespace {

// The index is the submessage id, so ids without a name of their own hold "UNKNOWN" to keep later
// entries in place: INFO_TS has to stay at index 9 and INFO_DST at 14.
const char *const SUBMESSAGE_NAMES[] = {
    "INVALID",      "PAD",
    "VAR",          "ISSUE",
    "UNKNOWN",      "UNKNOWN",
    "ACK",          "HEARTBEAT",
    "GAP",          "INFO_TS",
    "UNKNOWN",      "UNKNOWN",
    "INFO_SRC",     "INFO_REPLY_IP4",
    "INFO_DST",     "INFO_REPLY",
    "DATA_FRAG",    "NOKEY_DATA_FRAG",
    "NACK_FRAG",    "HEARTBEAT_FRAG",
    "DATA_SESSION", "DATA",
    "DATA_FRAG_X",  "ACK_BATCH",
    "DATA_BATCH",   "HEARTBEAT_BATCH",
    "ACK_SESSION",  "HEARTBEAT_SESSION",
};
// MIGSubmessageId_getName checks an id against this count alone before it indexes, so a table of
// another length must not build.
static_assert(sizeof(SUBMESSAGE_NAMES) / sizeof(SUBMESSAGE_NAMES[0]) == MIG_SUBMESSAGE_ID_COUNT,
              "one name per submessage id 0 to 27");

// Four characters without a terminator, so that sizeof gives exactly the octets to copy and
// compare.
constexpr char PROTOCOL[4] = {'R', 'T', 'P', 'S'};

// A set E flag means little-endian, so the result is 1 only when the bit is clear. The writers and
// readers below both derive their order from it, which keeps the two directions in step.
int bigEndianOf(uint8_t flags) {
    return (flags & MIG_SUBMESSAGE_FLAG_E) == 0;
}

// Both pointers must belong to the same buffer. The difference is signed, so a position already
// beyond the end gives a negative number and fails for any positive size.
int fits(const char *position, const char *end, int32_t size) {
    return end - position >= size;
}

// A prefix goes out most significant octet first whatever the E flag says, hence no order
// parameter. A hostId of 0x0A000001 becomes the octets 0A 00 00 01. The caller has already checked
// for 12 octets of room.
void storePrefix(char *octets, const MIGGuidPrefix *prefix) {
    MIGOctets_storeUInt32(octets, prefix->hostId, 1);
    MIGOctets_storeUInt32(octets + 4, prefix->appId, 1);
    MIGOctets_storeUInt32(octets + 8, prefix->instanceId, 1);
}

// The inverse of storePrefix, giving host-order words; the caller has checked that 12 octets are
// there.
void loadPrefix(MIGGuidPrefix *prefix, const char *octets) {
    prefix->hostId = MIGOctets_loadUInt32(octets, 1);
    prefix->appId = MIGOctets_loadUInt32(octets + 4, 1);
    prefix->instanceId = MIGOctets_loadUInt32(octets + 8, 1);
}

// A 32-bit value in the submessage's order, stored most significant octet first in
// the last four octets of an otherwise zero address.
void loadIpv4Address(QAVNetioAddress *address, const char *octets, int bigEndian) {
    // Clearing belongs here because MIGInfoSourceSubmessage_deserialize does not zero its struct
    // first; old octets would otherwise remain in front of the IPv4 part.
    memset(address->octets, 0, sizeof(address->octets));
    // Two conversions: little-endian octets 01 00 00 0A load as 0x0A000001 and are stored as 0A 00
    // 00 01 in octets 12 to 15.
    MIGOctets_storeUInt32((char *)address->octets + 12, MIGOctets_loadUInt32(octets, bigEndian), 1);
}

// A 128-bit value in the submessage's order: as it stands when big-endian, reversed otherwise.
void loadIpv6Address(QAVNetioAddress *address, const char *octets, int bigEndian) {
    for (int i = 0; i < 16; ++i) {
        address->octets[i] = (uint8_t)octets[bigEndian ? i : 15 - i];
    }
}

}  // namespace

const char *MIGSubmessageId_getName(int32_t submessageId) {
    // The id is signed, so the lower bound needs its own test before the value can serve as an
    // index.
    if (submessageId < 0 || submessageId >= MIG_SUBMESSAGE_ID_COUNT) {
        return "UNKNOWN";
    }
    return SUBMESSAGE_NAMES[submessageId];
}

// Writes protocol at 0, version at 4, vendor at 6 and prefix at 8, 20 octets in all. The cursor
// moves only on success, so a failed call leaves both it and the buffer as they were.
int MIGMessageHeader_serialize(const MIGGuidPrefix *guidPrefix, char **cursor, const char *end) {
    char *position = *cursor;
    if (!fits(position, end, MIG_RTPS_MESSAGE_HEADER_SIZE)) {
        return 0;
    }
    memcpy(position, PROTOCOL, sizeof(PROTOCOL));
    MIGOctets_storeUInt16(position + 4, MIG_RTPS_PROTOCOL_VERSION, 1);
    MIGOctets_storeUInt16(position + 6, MIG_RTPS_VENDOR_ID, 1);
    storePrefix(position + 8, guidPrefix);
    *cursor = position + MIG_RTPS_MESSAGE_HEADER_SIZE;
    return 1;
}

// For a short or foreign message the header is left unwritten. For the other results, a bad
// version included, all its fields are filled in and may be read.
int MIGMessageHeader_deserialize(MIGMessageHeader *header, const char *message, int32_t length) {
    if (length < MIG_RTPS_MESSAGE_HEADER_SIZE) {
        return MIG_MESSAGE_HEADER_TOO_SHORT;
    }
    if (memcmp(message, PROTOCOL, sizeof(PROTOCOL)) != 0) {
        return MIG_MESSAGE_HEADER_NOT_RTPS;
    }
    header->protocolVersion = MIGOctets_loadUInt16(message + 4, 1);
    header->vendorId = MIGOctets_loadUInt16(message + 6, 1);
    loadPrefix(&header->guidPrefix, message + 8);
    // The major version is the high octet: 0x0201 passes both tests, 0x0200 gets the separate 2.0
    // result, and 0x0301 is rejected here.
    if ((header->protocolVersion >> 8) != 2) {
        return MIG_MESSAGE_HEADER_BAD_VERSION;
    }
    if ((header->protocolVersion & 0xff) == 0) {
        return MIG_MESSAGE_HEADER_VERSION_2_0;
    }
    return MIG_MESSAGE_HEADER_OK;
}

// Zero stands both for a size out of range and for a submessage that is only its 4-octet header,
// so the result alone does not tell them apart.
uint16_t MIGSubmessage_getOctetsToNextHeader(int32_t size) {
    if (size < MIG_RTPS_SUBMESSAGE_HEADER_SIZE || size > MIG_RTPS_SUBMESSAGE_SIZE_MAX) {
        return 0;
    }
    return (uint16_t)(size - MIG_RTPS_SUBMESSAGE_HEADER_SIZE);
}

int MIGSubmessageHeader_serialize(uint8_t submessageId, uint8_t flags, uint16_t octetsToNextHeader,
                                  char **cursor, const char *end) {
    char *position = *cursor;
    if (!fits(position, end, MIG_RTPS_SUBMESSAGE_HEADER_SIZE)) {
        return 0;
    }
    position[0] = (char)submessageId;
    position[1] = (char)flags;
    // The length field follows the E flag written just before it, so a reader must look at the
    // flags octet first.
    MIGOctets_storeUInt16(position + 2, octetsToNextHeader, bigEndianOf(flags));
    *cursor = position + MIG_RTPS_SUBMESSAGE_HEADER_SIZE;
    return 1;
}

void MIGMessageWalk_start(MIGMessageWalk *walk, const char *message, int32_t length) {
    walk->message = message;
    // A negative length counts as zero, which keeps the end from falling before the start.
    walk->end = message + (length > 0 ? length : 0);
    // A message too short for its header starts at the end, so 19 octets leave a remainder of 0,
    // while 48 leave 28.
    walk->position =
        length >= MIG_RTPS_MESSAGE_HEADER_SIZE ? message + MIG_RTPS_MESSAGE_HEADER_SIZE : walk->end;
}

int32_t MIGMessageWalk_getRemainder(const MIGMessageWalk *walk) {
    return (int32_t)(walk->end - walk->position);
}

int MIGInfoDestinationSubmessage_serialize(const MIGInfoDestinationSubmessage *info, uint8_t flags,
                                           char **cursor, const char *end) {
    char *position = *cursor;
    // Header and prefix, 4 + 12 octets, are checked together. The header call below therefore
    // cannot run out of room, and its result needs no test.
    if (!fits(position, end, 16)) {
        return 0;
    }
    // This advances the local position past the header; the caller's cursor moves only once the
    // prefix is written too.
    MIGSubmessageHeader_serialize(MIG_SUBMESSAGE_ID_INFO_DST, flags & MIG_SUBMESSAGE_FLAG_E, 12, &position,
                                  end);
    storePrefix(position, &info->guidPrefix);
    *cursor = position + MIG_GUID_PREFIX_SIZE;
    return 1;
}

int MIGInfoTimestampSubmessage_serialize(const MIGInfoTimestampSubmessage *info, uint8_t flags, char **cursor,
                                         const char *end) {
    char *position = *cursor;
    // An invalidating submessage is a bare header with length 0, so the caller's cursor is handed
    // on and the header writer does the room check and the advance.
    if (info->invalidate) {
        return MIGSubmessageHeader_serialize(MIG_SUBMESSAGE_ID_INFO_TS, flags | MIG_INFO_TS_FLAG_INVALIDATE,
                                             0, cursor, end);
    }
    if (!fits(position, end, 12)) {
        return 0;
    }
    // A leftover invalidate bit would make the reader ignore the timestamp that follows.
    flags &= (uint8_t)~MIG_INFO_TS_FLAG_INVALIDATE;
    MIGSubmessageHeader_serialize(MIG_SUBMESSAGE_ID_INFO_TS, flags, 8, &position, end);
    // The cast keeps the bits of negative seconds: -1 travels as FFFFFFFF and the reader's cast
    // back restores it.
    MIGOctets_storeUInt32(position, (uint32_t)info->timestamp.sec, bigEndianOf(flags));
    MIGOctets_storeUInt32(position + 4, info->timestamp.frac, bigEndianOf(flags));
    *cursor = position + 8;
    return 1;
}

int MIGInfoDestinationSubmessage_deserialize(MIGInfoDestinationSubmessage *info,
                                             const MIGSubmessage *submessage) {
    // Only a minimum is required; octets after the prefix are ignored.
    if (submessage->bodyLength < MIG_GUID_PREFIX_SIZE) {
        return 0;
    }
    loadPrefix(&info->guidPrefix, submessage->body);
    return 1;
}

int MIGInfoTimestampSubmessage_deserialize(MIGInfoTimestampSubmessage *info,
                                           const MIGSubmessage *submessage) {
    // Tested before the length, because this form may have an empty body.
    if (submessage->flags & MIG_INFO_TS_FLAG_INVALIDATE) {
        info->invalidate = 1;
        info->timestamp = QAVClockTime_ZERO;
        return 1;
    }
    if (submessage->bodyLength < 8) {
        return 0;
    }
    const int bigEndian = bigEndianOf(submessage->flags);
    info->invalidate = 0;
    info->timestamp.sec = (int32_t)MIGOctets_loadUInt32(submessage->body, bigEndian);
    info->timestamp.frac = MIGOctets_loadUInt32(submessage->body + 4, bigEndian);
    return 1;
}

int MIGInfoSourceSubmessage_deserialize(MIGInfoSourceSubmessage *info, const MIGSubmessage *submessage) {
    // Address 4, version 2, vendor 2 and prefix 12 make 20 octets.
    if (submessage->bodyLength < 20) {
        return 0;
    }
    const char *body = submessage->body;
    loadIpv4Address(&info->unicastReplyAddress, body, bigEndianOf(submessage->flags));
    // Only the address follows the E flag; version, vendor and prefix are big-endian. The version
    // is passed on unchecked, so judging it is left to the caller.
    info->protocolVersion = MIGOctets_loadUInt16(body + 4, 1);
    info->vendorId = MIGOctets_loadUInt16(body + 6, 1);
    loadPrefix(&info->guidPrefix, body + 8);
    return 1;
}

int MIGInfoReplySubmessage_deserializeIp4(MIGInfoReplySubmessage *info, const MIGSubmessage *submessage) {
    const int hasMulticast = (submessage->flags & MIG_INFO_REPLY_FLAG_MULTICAST) != 0;
    // Each locator takes 8 octets, address and port; the flag announces a second one. A body that
    // is too short leaves info untouched.
    if (submessage->bodyLength < (hasMulticast ? 16 : 8)) {
        return 0;
    }
    const int bigEndian = bigEndianOf(submessage->flags);
    const char *body = submessage->body;
    // Without the multicast flag, its address and port thus read as zero instead of old contents.
    memset(info, 0, sizeof(*info));
    loadIpv4Address(&info->unicastAddress, body, bigEndian);
    info->unicastPort = MIGOctets_loadUInt32(body + 4, bigEndian);
    info->hasMulticast = hasMulticast;
    if (hasMulticast) {
        loadIpv4Address(&info->multicastAddress, body + 8, bigEndian);
        info->multicastPort = MIGOctets_loadUInt32(body + 12, bigEndian);
    }
    return 1;
}

int MIGInfoReplySubmessage_deserialize(MIGInfoReplySubmessage *info, const MIGSubmessage *submessage) {
    const int hasMulticast = (submessage->flags & MIG_INFO_REPLY_FLAG_MULTICAST) != 0;
    if (submessage->bodyLength < (hasMulticast ? 64 : 32)) {
        return 0;
    }
    const int bigEndian = bigEndianOf(submessage->flags);
    const char *body = submessage->body;
    memset(info, 0, sizeof(*info));
    loadIpv6Address(&info->unicastAddress, body, bigEndian);
    info->unicastPort = MIGOctets_loadUInt32(body + 16, bigEndian);
    info->hasMulticast = hasMulticast;
    if (hasMulticast) {
        // The second locator starts at 20, after 16 address and 4 port octets, which puts its port
        // at 36.
        loadIpv6Address(&info->multicastAddress, body + 20, bigEndian);
        info->multicastPort = MIGOctets_loadUInt32(body + 36, bigEndian);
    }
    return 1;
}
