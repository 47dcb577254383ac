#pragma once
// The RTPS message generator: builds the messages the reliability services send. A service
// opens a message for a set of destinations (MIGGenerator_beginMessage), appends submessages
// (MIGGenerator_addData, _addHeartbeat, ...) and closes it (MIGGenerator_finishMessage), which
// hands it to the network sender. When the next submessage does not fit, the generator sends
// what it has and goes on in a fresh message for the same destinations, so a service never
// sees message boundaries. INFO_TS and INFO_DST are inserted whenever the timestamp or the
// destination participant changes within a message.
//
// A message is never assembled in one buffer. It is a gather list of (length, pointer)
// entries: entry 0 the 20-octet header, prebuilt once per participant; then entries over a
// per-worker scratch area that receives the fixed parts of the submessages, interleaved with
// entries that reference the caller's own octets (inline QoS, serialized samples) in place.
// Those octets must stay valid until the message is sent, at the latest at
// MIGGenerator_finishMessage. Each worker has its own context: building takes no lock.
//
// Every submessage starts at a multiple of 4 from the message start: a DATA kind whose pieces
// end elsewhere is followed by up to 3 zero octets, counted in its length (a receiver reads them
// as the end of the serialized data). They take no gather entry of their own.
//
// Byte order: INFO_DST, INFO_TS, acknowledgements, NACK_FRAG, GAP and heartbeats follow the
// message's order (little-endian unless the caller asks for big-endian); each DATA kind takes
// flag E from its sample's flags. The layouts are those of submessage_format.h and
// entity_submessage.h.

#include <cstdint>

#include "platform/log/log.h"
#include "platform/osapi/clock.h"
#include "platform/reda/sequence_number.h"
#include "platform/reda/weak_reference.h"
#include "wire/cdr/key_hash.h"
#include "wire/cdr/rtps_primitives.h"
#include "wire/cdr/sequence_number_set.h"
#include "wire/netio/transport_plugin.h"

struct QAVNetioDestinationGroup;
struct QAVNetioSender;
struct REDAObjectPerWorker;
struct REDAWorker;
struct REDAWorkerFactory;

// Submodule bit of QAVLog_g_maskMig for the generator's statements (codes 0x020A3nnn).
constexpr uint32_t MIG_SUBMODULE_GENERATOR = 0x4;

// "serialize buffer too small\n"
extern const QAVLogMessageTemplate MIG_GENERATOR_SERIALIZE_BUFFER_TOO_SMALL;

// Scratch octets per gather entry: room for the largest fixed part (a GAP or NACK_FRAG with
// a full 256-bit set) in every entry's share.
constexpr int32_t MIG_GENERATOR_SCRATCH_SIZE_PER_ENTRY = 64;
constexpr int32_t MIG_GENERATOR_GATHER_ENTRY_COUNT_DEFAULT = 128;
// Keeps the scratch size (count x 64) and the gather list length (count + 1) in 32 bits.
constexpr int32_t MIG_GENERATOR_GATHER_ENTRY_COUNT_MAX = 0x7fffffff / MIG_GENERATOR_SCRATCH_SIZE_PER_ENTRY;

// Failure reasons of the context's writers.
constexpr int32_t MIG_GENERATOR_FAIL_REASON_INVALID = 1;  // an argument the writer refuses; no retry
constexpr int32_t MIG_GENERATOR_FAIL_REASON_NO_ROOM = 2;  // nothing written; a fresh message may take it
// A submessage over 65536 octets was written and the message had to be sent at once (or a
// DATA_FRAG_X filled the message), and that send failed.
constexpr int32_t MIG_GENERATOR_FAIL_REASON_SEND = 3;

// Kinds of MIGGenerator_addHeartbeat and MIGGenerator_addAck.
constexpr int32_t MIG_GENERATOR_HEARTBEAT_KIND_HEARTBEAT = 1;
constexpr int32_t MIG_GENERATOR_HEARTBEAT_KIND_BATCH = 2;
constexpr int32_t MIG_GENERATOR_HEARTBEAT_KIND_SESSION = 3;
constexpr int32_t MIG_GENERATOR_ACK_KIND_ACK = 1;
constexpr int32_t MIG_GENERATOR_ACK_KIND_BATCH = 2;
constexpr int32_t MIG_GENERATOR_ACK_KIND_SESSION = 3;

// Byte order argument of MIGGenerator_beginMessage: 0 is big-endian, any other value
// little-endian; every caller passes -1.
constexpr int MIG_GENERATOR_BYTE_ORDER_BIG_ENDIAN = 0;
constexpr int MIG_GENERATOR_BYTE_ORDER_DEFAULT = -1;

struct MIGGeneratorProperty {
    int32_t gatherEntryCount;  // the most entries, besides the header, one message may hold
};

constexpr MIGGeneratorProperty MIG_GENERATOR_PROPERTY_DEFAULT = {MIG_GENERATOR_GATHER_ENTRY_COUNT_DEFAULT};

// One per participant. Written at creation only; every worker reads it.
struct MIGGenerator {
    MIGGuidPrefix guidPrefix;  // host id, app id, instance id
    REDAWorkerFactory *workerFactory;
    REDAObjectPerWorker *contextPerWorker;  // MIGGeneratorContext of each worker
    int32_t gatherEntryCount;
    char header[20];         // "RTPS", 2, 1, 1, 1, the prefix words big-endian; entry 0 of every message
    QAVNetioSender *sender;  // for messages addressed by destination references
    QAVClock *clock;         // kept from creation; not read
};

// One per worker; only that worker's thread touches it.
//
// The scratch area and the gather list grow in step: fixed parts are appended at
// writePosition and counted in the current entry; a referenced piece takes the next entry;
// after the last piece of a submessage a fresh current entry starts at writePosition.
// Destinations of one message whose capability a context remembers (more are asked each time).
constexpr int32_t MIG_GENERATOR_CAPABILITY_CACHE_DESTINATIONS = 8;

struct MIGGeneratorContext {
    MIGGuidPrefix guidPrefix;           // the generator's
    QAVNetioSender *sender;             // the generator's
    VORN_Transport_Buffer *gatherList;  // gatherListLength entries; entry 0 is the header
    int32_t gatherListLength;           // gather entry count + 1
    char *scratch;                      // scratchSize octets, 4-aligned
    int32_t scratchSize;                // gather entry count x 64
    // Destinations of the open message: the group, or (without one) the references, which
    // belong to the caller and must stay valid until the message is finished.
    QAVNetioDestinationGroup *destinationGroup;
    const REDAWeakReference *destinationWRs;
    int32_t destinationCount;
    int32_t maxEntries;      // gather entries a message may use, the header included
    int32_t maxMessageSize;  // octets
    // The receiver state a peer will build, never sent. The source is the header's, set with
    // the context; the rest is reset with every message.
    uint16_t sourceProtocolVersion;
    uint16_t sourceVendorId;
    MIGGuidPrefix sourceGuidPrefix;
    MIGGuidPrefix destinationGuidPrefix;  // of the last INFO_DST; zero at the start of a message
    QAVClockTime timestamp;               // of the last INFO_TS, meaningful while timestampValid
    int32_t timestampValid;
    int32_t littleEndian;  // the message's order: flag E of the submessages the generator frames
    // Nonzero while the fields being written go most significant octet first; outside a
    // submessage write always !littleEndian.
    int32_t swap;
    char *writePosition;        // in the scratch area
    int32_t messageSize;        // octets: 20 after the header, then every submessage and piece
    int32_t currentEntry;       // the gather entry that receives scratch octets; 1 in a fresh message
    int32_t transportPriority;  // always 0
    // The transports' least common capability for the last destinations asked about, with the
    // sender's configuration epoch it held for: a writer sends to the same destinations message
    // after message, and the answer holds while the sender's destinations do not change.
    struct {
        bool valid;
        uint32_t epoch;
        const QAVNetioDestinationGroup *group;
        int32_t destinationCount;
        REDAWeakReference destinationWRs[MIG_GENERATOR_CAPABILITY_CACHE_DESTINATIONS];
        int32_t messageSizeMax;
        int32_t gatherCountMax;
    } capability;
};

// One encapsulation of a sample, as the writer history prepared it.
struct MIGGeneratorSamplePayload {
    uint32_t encapsulationId;  // a 16-bit id; not read by the generator
    uint32_t length;           // octets
    char *pointer;
};

// One sample as the generator sends it (filled by the writer history and the presentation
// layer) and as a reader service hands it up (filled with MIGGeneratorSample_set). The
// generator reads sequenceNumber, virtualSequenceNumber, sourceTimestamp, flags, payloads,
// inlineQos, inlinePieceB, inlinePieceA, inlinePieceAFlag, timestampValid, extraFlags,
// batchSampleCount, batchLastSampleOffset and sampleInfos.
struct MIGGeneratorSample {
    REDASequenceNumber sequenceNumber;         // the writer's; of a batch, the batch's
    REDASequenceNumber virtualSequenceNumber;  // all ones when not given
    REDASequenceNumber thirdSequenceNumber;    // all ones when not given; not read here
    MIGKeyHash keyHash;                        // 16 zero octets, length 16, when not given
    QAVClockTime sourceTimestamp;              // meaningful while timestampValid
    MIGGuid directedReaderGuid;                // zero: meant for every reader; not read here
    QAVClockTime expiryTime;                   // the writer side's; zero from MIGGeneratorSample_set
    uint8_t flags;                             // the DATA flags: 0x01 E, 0x02 inline QoS, 0x04 data, 0x08 key
    uint32_t status;                           // 0x1 dispose, 0x2 unregister; zero from _set
    MIGGeneratorSamplePayload *payloads;       // one per encapsulation the writer offers
    int32_t reserved1;                         // zero
    VORN_Transport_Buffer receivedPayload;     // the serialized data of a received sample
    VORN_Transport_Buffer inlineQos;           // the sample's own list; length 0 or pointer NULL: none
    int32_t reserved2;                         // zero
    VORN_Transport_Buffer *inlinePieceB;       // further inline QoS octets, or NULL
    VORN_Transport_Buffer *inlinePieceA;       // further inline QoS octets, or NULL
    int32_t inlinePieceAFlag;                  // piece A is sent only while this is nonzero
    int32_t contentFilterInfoOffset;           // -1: none
    int32_t timestampValid;                    // 1 when sourceTimestamp was given
    uint16_t extraFlags;                       // sent in the extra-flags field of the DATA kinds
    uint32_t savedInlineQosLength;             // a copy of inlineQos.length
    QAVClockTime savedSourceTimestamp;         // a copy of sourceTimestamp
    int32_t batchSampleCount;
    int32_t batchLastSampleOffset;       // last sample's virtual sequence number minus the first's
    VORN_Transport_Buffer sampleInfo;    // zero when not given
    VORN_Transport_Buffer *sampleInfos;  // indexed like payloads; _set points it at sampleInfo
};

// ---- generator ----

// property NULL: MIG_GENERATOR_PROPERTY_DEFAULT. NULL on failure: "!precondition\n" without
// sender or worker factory (or with a gather entry count outside 1 to
// MIG_GENERATOR_GATHER_ENTRY_COUNT_MAX), "!create worker-specific object\n".
MIGGenerator *MIGGenerator_new(uint32_t hostId, uint32_t appId, uint32_t instanceId, QAVNetioSender *sender,
                               const MIGGeneratorProperty *property, QAVClock *clock,
                               REDAWorkerFactory *workerFactory);
// Destroys every worker's context and frees the generator. Requires: no worker uses it.
void MIGGenerator_delete(MIGGenerator *generator);

// The per-worker descriptor's callbacks: generator as create and destroy parameter.
void *MIGGenerator_createContext(void *generator, REDAWorker *worker);
void MIGGenerator_destroyContext(void *context, void *generator, REDAWorker *worker);

// Opens a message for the group's destinations (through the group's sender), or, with group
// NULL, for the references (through the generator's sender). byteOrder: see
// MIG_GENERATOR_BYTE_ORDER_*. transportPriority is not read: every message is sent with 0.
// false, with the context as it was, when the destinations' capabilities cannot be queried.
bool MIGGenerator_beginMessage(MIGGenerator *generator, int byteOrder, QAVNetioDestinationGroup *group,
                               const REDAWeakReference *destinationWRs, int32_t destinationCount,
                               int32_t transportPriority, REDAWorker *worker);
// Sends the open message (nothing when it holds no submessage) and resets the context, also
// when the send fails. The sender's result; true when there was nothing to send.
bool MIGGenerator_finishMessage(MIGGenerator *generator, REDAWorker *worker);

// The add operations. Each writes INFO_DST for the remote participant's prefix when it
// differs from the message's current one (the DATA kinds first INFO_TS when the timestamp
// changes), then the submessage; when something does not fit, the message is sent and
// everything is written again in a fresh one. sizeOut (may be NULL) receives the octets of
// the submessage itself (its padding included); it is left alone on failure.
//
// The DATA kinds: a sample that does not fit even in a fresh message (or when the send in
// between fails) is dropped: "serialize buffer too small\n", *sizeOut = 0, true.
// readerGuid: its prefix decides INFO_DST, its entity id is written as the reader id.
bool MIGGenerator_addData(MIGGenerator *generator, int32_t *sizeOut, const MIGGuid *readerGuid,
                          MIGEntityId writerId, const MIGGeneratorSample *sample, int32_t payloadIndex,
                          REDAWorker *worker);
bool MIGGenerator_addDataSession(MIGGenerator *generator, int32_t *sizeOut, const MIGGuid *readerGuid,
                                 MIGEntityId writerId, const MIGGeneratorSample *sample, int32_t payloadIndex,
                                 REDAWorker *worker);
bool MIGGenerator_addDataBatch(MIGGenerator *generator, int32_t *sizeOut, const MIGGuid *readerGuid,
                               MIGEntityId writerId, const MIGGeneratorSample *sample, int32_t payloadIndex,
                               REDAWorker *worker);
// One DATA_FRAG_X with as many of fragmentsWanted fragments, from startingFragmentNumber (1 is
// the first) on, as fit; *fragmentsWritten tells how many. When the message is full it is sent
// at once. keepDataFlag: see MIGDataFragSubmessage_getFlags. No room even in a fresh message:
// "serialize buffer too small\n", false.
bool MIGGenerator_addDataFrag_new(MIGGenerator *generator, int32_t *sizeOut, const MIGGuid *readerGuid,
                                  MIGEntityId writerId, const MIGGeneratorSample *sample,
                                  int32_t fragmentsWanted, uint32_t startingFragmentNumber,
                                  int32_t fragmentSize, int32_t *fragmentsWritten, int keepDataFlag,
                                  int32_t payloadIndex, REDAWorker *worker);
bool MIGGenerator_addGap(MIGGenerator *generator, int32_t *sizeOut, uint8_t flags, const MIGGuid *readerGuid,
                         MIGEntityId writerId, const REDASequenceNumber *gapStart,
                         const MIGSequenceNumberSet *gapList, REDAWorker *worker);
// kind: MIG_GENERATOR_HEARTBEAT_KIND_*; the virtual numbers (NULL: zero) only for 2 and 3.
bool MIGGenerator_addHeartbeat(MIGGenerator *generator, uint8_t flags, const MIGGuid *readerGuid,
                               MIGEntityId writerId, const REDASequenceNumber *firstSn,
                               const REDASequenceNumber *lastSn, const REDASequenceNumber *firstVirtualSn,
                               const REDASequenceNumber *lastVirtualSn, int32_t count, int32_t kind,
                               REDAWorker *worker);
// writerGuid names the remote writer: its prefix decides INFO_DST. kind: MIG_GENERATOR_ACK_KIND_*;
// any other logs "!precondition\n" and fails.
bool MIGGenerator_addAck(MIGGenerator *generator, int32_t *sizeOut, uint8_t flags, MIGEntityId readerId,
                         const MIGGuid *writerGuid, const MIGSequenceNumberSet *readerSnState, int32_t count,
                         int32_t kind, REDAWorker *worker);
bool MIGGenerator_addNackFrag(MIGGenerator *generator, uint8_t flags, MIGEntityId readerId,
                              const MIGGuid *writerGuid, const REDASequenceNumber *writerSn,
                              const MIGFragmentNumberSet *fragmentNumberState, int32_t count,
                              REDAWorker *worker);

// ---- the context's writers ----
// Each returns 1, or 0 with *failReason set (MIG_GENERATOR_FAIL_REASON_*) and nothing
// written. They check room against the context's limits: the message size, the scratch
// area and the gather entries (so that no message hands the transport more than maxEntries
// entries, the header included); a submessage that does not fit logs "!space assert\n".

// Empties the message (unsent content is discarded) keeping destinations, limits and byte order.
void MIGGeneratorContext_reset(MIGGeneratorContext *context);
// Sends the message when it holds anything, then resets it. The sender's result; true when
// there was nothing to send.
bool MIGGeneratorContext_flush(MIGGeneratorContext *context, REDAWorker *worker);

// Nothing when prefix is the message's current destination.
int MIGGeneratorContext_addInfoDestination(MIGGeneratorContext *context, int32_t *failReason,
                                           const MIGGuidPrefix *prefix);
// 1 when a DATA kind of this sample needs an INFO_TS first: the sample's timestamp differs
// from the message's, or the sample has none while the message has one.
int MIGGeneratorContext_needsInfoTimestamp(const MIGGeneratorContext *context,
                                           const MIGGeneratorSample *sample);
// timestamp NULL writes the invalidating form.
int MIGGeneratorContext_addInfoTimestamp(MIGGeneratorContext *context, int32_t *failReason,
                                         const QAVClockTime *timestamp);
int MIGGeneratorContext_addAck(MIGGeneratorContext *context, int32_t *failReason, int32_t *sizeOut,
                               uint8_t flags, MIGEntityId readerId, MIGEntityId writerId,
                               const MIGSequenceNumberSet *readerSnState, int32_t count, int32_t kind);
int MIGGeneratorContext_addNackFrag(MIGGeneratorContext *context, int32_t *failReason, uint8_t flags,
                                    MIGEntityId readerId, MIGEntityId writerId,
                                    const REDASequenceNumber *writerSn,
                                    const MIGFragmentNumberSet *fragmentNumberState, int32_t count);
int MIGGeneratorContext_addGap(MIGGeneratorContext *context, int32_t *failReason, int32_t *sizeOut,
                               uint8_t flags, MIGEntityId readerId, MIGEntityId writerId,
                               const REDASequenceNumber *gapStart, const MIGSequenceNumberSet *gapList);
int MIGGeneratorContext_addHeartbeat(MIGGeneratorContext *context, int32_t *failReason, uint8_t flags,
                                     MIGEntityId readerId, MIGEntityId writerId,
                                     const REDASequenceNumber *firstSn, const REDASequenceNumber *lastSn,
                                     const REDASequenceNumber *firstVirtualSn,
                                     const REDASequenceNumber *lastVirtualSn, int32_t count, int32_t kind);
// INFO_DST as the reader needs it, then a plain HEARTBEAT (MIG_GENERATOR_HEARTBEAT_KIND_HEARTBEAT),
// in one pass: 1, or 0 with nothing written when they do not fit the open message (then the
// steps, as for MIGGeneratorContext_addDataInPlace).
int MIGGeneratorContext_addHeartbeatInPlace(MIGGeneratorContext *context, uint8_t flags,
                                            const MIGGuid *readerGuid, MIGEntityId writerId,
                                            const REDASequenceNumber *firstSn,
                                            const REDASequenceNumber *lastSn, int32_t count);
// The DATA kinds may send the message (a submessage over 65536 octets, a full DATA_FRAG_X)
// and so take the worker.
int MIGGeneratorContext_addData(MIGGeneratorContext *context, int32_t *failReason, int32_t *sizeOut,
                                MIGEntityId readerId, MIGEntityId writerId, const MIGGeneratorSample *sample,
                                int32_t payloadIndex, REDAWorker *worker);
int MIGGeneratorContext_addDataSession(MIGGeneratorContext *context, int32_t *failReason, int32_t *sizeOut,
                                       MIGEntityId readerId, MIGEntityId writerId,
                                       const MIGGeneratorSample *sample, int32_t payloadIndex,
                                       REDAWorker *worker);
int MIGGeneratorContext_addDataBatch(MIGGeneratorContext *context, int32_t *failReason, int32_t *sizeOut,
                                     MIGEntityId readerId, MIGEntityId writerId,
                                     const MIGGeneratorSample *sample, int32_t payloadIndex,
                                     REDAWorker *worker);
// INFO_TS and INFO_DST as the sample and the reader need them, then a DATA, DATA_SESSION or
// DATA_BATCH (submessageId), in one pass with one room check: 1, or 0 with nothing written when
// anything of it does not fit the open message, would end it (a submessage over 65536 octets) or
// is refused. Then the caller takes the steps one by one (MIGGeneratorContext_addInfoTimestamp,
// _addInfoDestination, _addData...), which send, log and refuse as each says; the octets are
// the same either way.
int MIGGeneratorContext_addDataInPlace(MIGGeneratorContext *context, int32_t *sizeOut,
                                       const MIGGuid *readerGuid, MIGEntityId writerId,
                                       const MIGGeneratorSample *sample, int32_t payloadIndex,
                                       uint8_t submessageId);
int MIGGeneratorContext_addDataFrag(MIGGeneratorContext *context, int32_t *failReason, int32_t *sizeOut,
                                    MIGEntityId readerId, MIGEntityId writerId,
                                    const MIGGeneratorSample *sample, int32_t fragmentsWanted,
                                    uint32_t startingFragmentNumber, int32_t fragmentSize,
                                    int32_t *fragmentsWritten, int keepDataFlag, int32_t payloadIndex,
                                    REDAWorker *worker);

// ---- samples ----

// Fills every field: the given values, defaults for NULL pointers (see the record), zero for
// the rest; inlinePieceAFlag cleared, contentFilterInfoOffset -1, sampleInfos pointing at
// sampleInfo. unused is not read. "!precondition\n" and false, with the sample untouched,
// when receivedPayload is given with a NULL pointer.
bool MIGGeneratorSample_set(MIGGeneratorSample *sample, const REDASequenceNumber *sequenceNumber,
                            const REDASequenceNumber *thirdSequenceNumber,
                            const REDASequenceNumber *virtualSequenceNumber, int32_t batchLastSampleOffset,
                            const MIGKeyHash *keyHash, const QAVClockTime *sourceTimestamp,
                            const MIGGuid *guid, uint8_t flags, uint16_t extraFlags, const void *unused,
                            const VORN_Transport_Buffer *receivedPayload,
                            const VORN_Transport_Buffer *inlineQos, VORN_Transport_Buffer *inlinePieceB,
                            VORN_Transport_Buffer *inlinePieceA, const VORN_Transport_Buffer *sampleInfo,
                            MIGGeneratorSamplePayload *payloads);
