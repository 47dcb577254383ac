#pragma once
// Layouts of the entity-addressed submessages: ACK (and ACK_BATCH, ACK_SESSION),
// NACK_FRAG, GAP, HEARTBEAT (and HEARTBEAT_BATCH, HEARTBEAT_SESSION) and the DATA
// kinds (DATA, DATA_SESSION, DATA_BATCH, DATA_FRAG_X).
//
// Reading happens in two steps, as the interpreter and the reliability services
// split it: MIGSubmessageBody_deserialize decodes the addressing fields (extra
// flags and octetsToInlineQos of the DATA kinds, reader and writer id) of a
// submessage found by the walk; a service then reads the rest of the body from
// the position after the writer id with one of the readers below. Readers return
// 1, or 0 when a field, set or window they need does not lie inside the remaining
// octets; octets beyond what they need are ignored.
//
// Writers write a whole submessage (for the DATA kinds its fixed part: the pieces
// that follow are the caller's) at *cursor, with the byte order of flag E, and
// fail without writing when it does not fit before end.

#include <cstdint>

#include "platform/reda/sequence_number.h"
#include "wire/cdr/rtps_primitives.h"
#include "wire/cdr/sequence_number_set.h"
#include "wire/mig/submessage_format.h"

// What the receiver decodes of every entity-addressed submessage.
struct MIGSubmessageBody {
    uint8_t submessageId;
    uint8_t flags;
    uint16_t extraFlags;       // DATA kinds, big-endian on the wire
    uint16_t inlineQosOffset;  // DATA kinds: octetsToInlineQos - 8, counted from position
    MIGEntityId readerId;      // big-endian on the wire
    MIGEntityId writerId;
    const char *position;     // first octet after the writer id
    int32_t remainingLength;  // octets of the submessage from position on
};

// 1 for ACK, HEARTBEAT, GAP and ids 0x12 to 0x1b.
int MIGSubmessageId_isEntityAddressed(int32_t submessageId);
// 1 for DATA, DATA_SESSION, DATA_FRAG_X and DATA_BATCH.
int MIGSubmessageId_isData(int32_t submessageId);

// Needs 8 octets (12 for the DATA kinds). Fails as well for an octetsToInlineQos
// below 8, which would point back into the entity ids.
int MIGSubmessageBody_deserialize(MIGSubmessageBody *body, const MIGSubmessage *submessage);

// ---- ACK, ACK_BATCH, ACK_SESSION: 28 + 4n octets ----

struct MIGAckSubmessage {
    MIGEntityId readerId;
    MIGEntityId writerId;
    MIGSequenceNumberSet readerSnState;  // set bits: missing
    int32_t count;
};

// submessageId: MIG_SUBMESSAGE_ID_ACK, _ACK_BATCH or _ACK_SESSION; any other fails.
int MIGAckSubmessage_serialize(const MIGAckSubmessage *ack, uint8_t submessageId, uint8_t flags,
                               char **cursor, const char *end);
int MIGAckSubmessage_deserialize(MIGAckSubmessage *ack, const MIGSubmessageBody *body);

// ---- NACK_FRAG: 32 + 4n octets ----

struct MIGNackFragSubmessage {
    MIGEntityId readerId;
    MIGEntityId writerId;
    REDASequenceNumber writerSn;               // the sample
    MIGFragmentNumberSet fragmentNumberState;  // set bits: missing fragments
    int32_t count;
};

int MIGNackFragSubmessage_serialize(const MIGNackFragSubmessage *nackFrag, uint8_t flags, char **cursor,
                                    const char *end);
int MIGNackFragSubmessage_deserialize(MIGNackFragSubmessage *nackFrag, const MIGSubmessageBody *body);

// ---- GAP: 32 + 4n octets ----

struct MIGGapSubmessage {
    MIGEntityId readerId;
    MIGEntityId writerId;
    REDASequenceNumber gapStart;
    MIGSequenceNumberSet gapList;
};

int MIGGapSubmessage_serialize(const MIGGapSubmessage *gap, uint8_t flags, char **cursor, const char *end);
int MIGGapSubmessage_deserialize(MIGGapSubmessage *gap, const MIGSubmessageBody *body);

// ---- HEARTBEAT (32 octets), HEARTBEAT_BATCH and HEARTBEAT_SESSION (48 octets) ----

struct MIGHeartbeatSubmessage {
    MIGEntityId readerId;
    MIGEntityId writerId;
    REDASequenceNumber firstSn;
    REDASequenceNumber lastSn;
    REDASequenceNumber firstVirtualSn;  // HEARTBEAT_BATCH and HEARTBEAT_SESSION only
    REDASequenceNumber lastVirtualSn;   // HEARTBEAT_BATCH and HEARTBEAT_SESSION only
    int32_t count;
};

// submessageId: MIG_SUBMESSAGE_ID_HEARTBEAT, _HEARTBEAT_BATCH or _HEARTBEAT_SESSION.
int MIGHeartbeatSubmessage_serialize(const MIGHeartbeatSubmessage *heartbeat, uint8_t submessageId,
                                     uint8_t flags, char **cursor, const char *end);
// The layout follows body->submessageId; the virtual numbers of a plain HEARTBEAT
// are left alone.
int MIGHeartbeatSubmessage_deserialize(MIGHeartbeatSubmessage *heartbeat, const MIGSubmessageBody *body);

// ---- DATA kinds ----
// Fixed parts: DATA 24 octets, DATA_SESSION 32, DATA_BATCH 40, DATA_FRAG_X 36;
// octetsToInlineQos is written as the fixed part minus 8.

struct MIGDataSubmessage {
    uint16_t extraFlags;
    MIGEntityId readerId;
    MIGEntityId writerId;
    REDASequenceNumber writerSn;      // DATA_BATCH: the batch sequence number
    REDASequenceNumber virtualSn;     // DATA_SESSION; DATA_BATCH: the first sample's
    uint32_t batchLastSampleOffset;   // DATA_BATCH: last sample's virtual number = virtualSn + this
    uint32_t batchSampleCount;        // DATA_BATCH
    uint32_t fragmentStartingNumber;  // DATA_FRAG_X, 1 = first fragment
    uint16_t fragmentsInSubmessage;   // DATA_FRAG_X
    uint16_t fragmentSize;            // DATA_FRAG_X, octets
    uint32_t sampleSize;              // DATA_FRAG_X: octets of the whole serialized sample
    // Windows into a received submessage, filled by the reader only.
    const char *inlineQos;  // with flag 0x02: the parameter list up to and including its sentinel
    int32_t inlineQosLength;
    // DATA, DATA_SESSION: the serialized data or key (only with flag 0x04 or 0x08);
    // DATA_BATCH: the sample-information block and the samples, opaque here;
    // DATA_FRAG_X: the fragments' octets, exactly what the fragments cover of the sample.
    const char *serializedData;
    int32_t serializedDataLength;
};

// -1 for an id that is not a DATA kind.
int32_t MIGDataSubmessage_getFixedPartSize(int32_t submessageId);
// The fixed part of a DATA kind with the caller's flags unchanged (E governs its
// byte order) and octetsToNextHeader as the caller computed it for the pieces
// that follow.
int MIGDataSubmessage_serializeFixedPart(const MIGDataSubmessage *data, uint8_t submessageId, uint8_t flags,
                                         uint16_t octetsToNextHeader, char **cursor, const char *end);
// Reads the fields of body->submessageId's layout and finds the inline QoS at
// position + inlineQosOffset (which must lie after the fixed fields and within the
// submessage) and the payload after it. Fails when the inline QoS list does not
// end with a sentinel inside the submessage, or when the fragment fields of a
// DATA_FRAG_X do not describe octets of the sample (starting number 0, fragment
// size 0, an offset at or beyond the sample size, or fewer octets than the
// fragments cover).
int MIGDataSubmessage_deserialize(MIGDataSubmessage *data, const MIGSubmessageBody *body);

// Flags of a DATA_FRAG_X derived from the sample's DATA flags: by default the key
// bit 0x08 moves to 0x04 and the data bit 0x04 is dropped; with keepDataFlag only
// 0x08 is cleared. Inline QoS (0x02) only in the submessage that starts at fragment 1.
uint8_t MIGDataFragSubmessage_getFlags(uint8_t sampleFlags, uint32_t fragmentStartingNumber,
                                       int keepDataFlag);
