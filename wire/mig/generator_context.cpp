// The per-worker context of the generator and its writers.
//
// A writer first checks room (message size, scratch octets, gather entries) and then writes
// without further checks, so a failed writer leaves nothing behind. Fixed parts go to the
// scratch area through the layout writers of submessage_format.h and entity_submessage.h;
// a DATA kind's length depends on the pieces that follow it, so its header is written with
// length 0, its offset in the scratch area kept, and the length patched once the pieces are
// counted in the message size.
//
// Alignment invariant: every submessage starts at a multiple of 4 from the message start, as
// receivers require. Fixed parts are multiples of 4; a DATA kind whose pieces end elsewhere is
// followed by up to 3 zero octets, counted in its length, at the start of the fresh entry.
//
// Gather invariant: entries 1 to currentEntry hold the message after the header; the
// current entry ends at writePosition. A writer may add k pieces only while currentEntry + k
// < maxEntries, and maxEntries <= gather entry count, so even with the fresh entry that
// follows the pieces, currentEntry never passes gatherListLength - 1 and a message never
// hands the transport more than maxEntries entries.

#include <bit>
#include <cassert>
#include <climits>
#include <cstring>

#include "platform/log/common_messages.h"
#include "platform/osapi/heap.h"
#include "wire/mig/entity_submessage.h"
#include "wire/mig/generator.h"
#include "wire/mig/submessage_format.h"
#include "wire/netio/sender.h"

#define MIGGenerator_log(level, ...) \
    QAVLog_logIf(QAVLog_g_maskMig, MIG_SUBMODULE_GENERATOR, level, __VA_ARGS__)

#define MIGGenerator_preconditionFailed(methodName)                                     \
    do {                                                                                \
        MIGGenerator_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_PRECONDITION_FAILURE); \
        QAVLog_onPreconditionFailure();                                                 \
    } while (0)

namespace {

static_assert(sizeof(MIGGenerator::header) == MIG_RTPS_MESSAGE_HEADER_SIZE, "entry 0 is the message header");
static_assert(MIG_RTPS_SUBMESSAGE_SIZE_MAX - MIG_RTPS_SUBMESSAGE_HEADER_SIZE <= UINT16_MAX,
              "every stated length fits octetsToNextHeader");
// The largest fixed parts that live in the scratch area alone (GAP and NACK_FRAG with a full
// set) fit one entry's share of it.
static_assert(32 + 4 * MIG_SEQUENCE_NUMBER_SET_WORDS_MAX <= MIG_GENERATOR_SCRATCH_SIZE_PER_ENTRY,
              "a scratch share holds any fixed part");
static_assert((int64_t)MIG_GENERATOR_GATHER_ENTRY_COUNT_MAX * MIG_GENERATOR_SCRATCH_SIZE_PER_ENTRY <=
                      INT32_MAX &&
                  (int64_t)MIG_GENERATOR_GATHER_ENTRY_COUNT_MAX + 1 <= INT32_MAX,
              "scratch size and gather list length stay 32-bit");
static_assert(MIG_RTPS_MESSAGE_HEADER_SIZE % 4 == 0 && MIG_GENERATOR_SCRATCH_SIZE_PER_ENTRY % 4 == 0,
              "fixed parts start 4-aligned in the message");

// Referenced pieces of one DATA kind: inline pieces A and B, the inline QoS, the
// sample-information block (DATA_BATCH) and the payload.
constexpr int32_t MIG_GENERATOR_PIECE_COUNT_MAX = 5;

constexpr int32_t MIG_GENERATOR_INFO_DST_SIZE = 16;
constexpr int32_t MIG_GENERATOR_INFO_TS_SIZE = 12;
constexpr int32_t MIG_GENERATOR_INFO_TS_INVALIDATE_SIZE = 4;
constexpr int32_t MIG_GENERATOR_DATA_FRAG_FIXED_SIZE = 36;
constexpr int32_t MIG_GENERATOR_FRAGMENT_SIZE_MAX = UINT16_MAX;            // a 16-bit field on the wire
constexpr int32_t MIG_GENERATOR_FRAGMENTS_IN_SUBMESSAGE_MAX = UINT16_MAX;  // likewise
// Submessages start at multiples of this from the message start.
constexpr int32_t MIG_GENERATOR_SUBMESSAGE_ALIGNMENT = 4;

static_assert(MIG_GENERATOR_SCRATCH_SIZE_PER_ENTRY % MIG_GENERATOR_SUBMESSAGE_ALIGNMENT == 0 &&
                  MIG_RTPS_SUBMESSAGE_SIZE_MAX % MIG_GENERATOR_SUBMESSAGE_ALIGNMENT == 0,
              "padding never takes the scratch area out of step, nor a stated length past the maximum");

// Sets the swap flag for one submessage and puts back the message's order on every path,
// also after the writer has sent the message.
class MIGGeneratorSwapScope {
public:
    MIGGeneratorSwapScope(MIGGeneratorContext *context, uint8_t submessageFlags) : context_(context) {
        context_->swap = (submessageFlags & MIG_SUBMESSAGE_FLAG_E) == 0;
    }
    ~MIGGeneratorSwapScope() { context_->swap = !context_->littleEndian; }
    MIGGeneratorSwapScope(const MIGGeneratorSwapScope &) = delete;
    MIGGeneratorSwapScope &operator=(const MIGGeneratorSwapScope &) = delete;

private:
    MIGGeneratorContext *context_;
};

// Where a submessage started: the offset of its header in the scratch area and the message
// size before it.
struct MIGGeneratorSubmessageMark {
    int32_t headerOffset;
    int32_t messageSizeBefore;
};

const char *MIGGeneratorContext_scratchEnd(const MIGGeneratorContext *context) {
    return context->scratch + context->scratchSize;
}

// The caller's flags with E as the message's order says.
uint8_t MIGGeneratorContext_frameFlags(const MIGGeneratorContext *context, uint8_t flags) {
    flags &= (uint8_t)~MIG_SUBMESSAGE_FLAG_E;
    return context->littleEndian ? (uint8_t)(flags | MIG_SUBMESSAGE_FLAG_E) : flags;
}

bool MIGGeneratorContext_hasRoom(MIGGeneratorContext *context, int64_t size, int32_t scratchOctets,
                                 int32_t pieceCount, const char *methodName) {
    const bool fits = (int64_t)context->maxMessageSize - context->messageSize >= size &&
                      MIGGeneratorContext_scratchEnd(context) - context->writePosition >= scratchOctets &&
                      context->currentEntry + pieceCount < context->maxEntries;
    if (!fits) {
        MIGGenerator_log(QAVLog_LEVEL_PERIODIC, methodName, &QAVLOG_ANY_FAILURE_s, "space assert");
    }
    return fits;
}

// Counts the octets a layout writer put between writePosition and end in the current entry.
// Every call appends a whole submessage or a DATA kind's fixed part, so a submessage starts here.
void MIGGeneratorContext_appendScratch(MIGGeneratorContext *context, char *end) {
    assert(context->messageSize % MIG_GENERATOR_SUBMESSAGE_ALIGNMENT == 0);
    const int32_t octets = (int32_t)(end - context->writePosition);
    context->gatherList[context->currentEntry].length += (uint32_t)octets;
    context->messageSize += octets;
    context->writePosition = end;
}

void MIGGeneratorContext_appendPiece(MIGGeneratorContext *context, const VORN_Transport_Buffer *piece) {
    ++context->currentEntry;
    assert(context->currentEntry < context->gatherListLength);
    context->gatherList[context->currentEntry] = *piece;
    context->messageSize += (int32_t)piece->length;
}

void MIGGeneratorContext_startFreshEntry(MIGGeneratorContext *context) {
    ++context->currentEntry;
    assert(context->currentEntry < context->gatherListLength);
    context->gatherList[context->currentEntry] = VORN_Transport_Buffer{0, context->writePosition};
}

MIGGeneratorSubmessageMark MIGGeneratorContext_mark(const MIGGeneratorContext *context) {
    return MIGGeneratorSubmessageMark{(int32_t)(context->writePosition - context->scratch),
                                      context->messageSize};
}

// Zero octets that take the message to the next multiple of 4, as the fresh entry's first
// octets. They are taken from the end of a whole 4-octet slot of the scratch area, so that
// writePosition and the scratch room left stay multiples of 4. Without room for them, in the
// message or the scratch area, nothing is appended: then less than 4 octets of room are left,
// no submessage fits after this one, and the next writer sends the message first.
// Requires: the fresh entry after the pieces was started and is still empty.
void MIGGeneratorContext_appendPadding(MIGGeneratorContext *context) {
    static_assert(MIG_GENERATOR_SUBMESSAGE_ALIGNMENT == 4, "the padding is 0 to 3 octets");
    const int32_t padding =
        (MIG_GENERATOR_SUBMESSAGE_ALIGNMENT - context->messageSize % MIG_GENERATOR_SUBMESSAGE_ALIGNMENT) %
        MIG_GENERATOR_SUBMESSAGE_ALIGNMENT;
    if (padding == 0 || (int64_t)context->maxMessageSize - context->messageSize < padding ||
        MIGGeneratorContext_scratchEnd(context) - context->writePosition <
            MIG_GENERATOR_SUBMESSAGE_ALIGNMENT) {
        return;
    }
    assert(context->gatherList[context->currentEntry].length == 0);
    memset(context->writePosition, 0, MIG_GENERATOR_SUBMESSAGE_ALIGNMENT);
    context->gatherList[context->currentEntry] = VORN_Transport_Buffer{
        (uint32_t)padding, context->writePosition + MIG_GENERATOR_SUBMESSAGE_ALIGNMENT - padding};
    context->writePosition += MIG_GENERATOR_SUBMESSAGE_ALIGNMENT;
    context->messageSize += padding;
}

// Ends a DATA kind whose fixed part and pieces are in the message. When the submessage is too
// long to state its length, or sendNow is set, it is the last of its message: its length is
// written at the kept offset and the message sent at once. Otherwise a fresh entry starts
// after the pieces, the padding (when any) goes into it, and the length counts the padding.
// *submessageSize: the octets of the submessage, header and padding included.
int MIGGeneratorContext_endSubmessage(MIGGeneratorContext *context, int32_t *failReason,
                                      int32_t *submessageSize, const MIGGeneratorSubmessageMark *mark,
                                      int32_t pieceCount, bool sendNow, REDAWorker *worker) {
    const bool endsMessage =
        sendNow || context->messageSize - mark->messageSizeBefore > MIG_RTPS_SUBMESSAGE_SIZE_MAX;
    if (!endsMessage && pieceCount > 0) {
        MIGGeneratorContext_startFreshEntry(context);
        MIGGeneratorContext_appendPadding(context);
    }
    const int32_t size = context->messageSize - mark->messageSizeBefore;
    MIGOctets_storeUInt16(context->scratch + mark->headerOffset + 2,
                          MIGSubmessage_getOctetsToNextHeader(size), context->swap);
    *submessageSize = size;
    if (endsMessage && !MIGGeneratorContext_flush(context, worker)) {
        *failReason = MIG_GENERATOR_FAIL_REASON_SEND;
        return 0;
    }
    return 1;
}

// The inline pieces of a sample in sending order: piece A (only while its flag is set), piece
// B, the sample's own inline QoS (when it has octets).
inline void MIGGeneratorSample_collectInlinePieces(const MIGGeneratorSample *sample,
                                                   VORN_Transport_Buffer *pieces, int32_t *pieceCount) {
    if (sample->inlinePieceAFlag && sample->inlinePieceA != nullptr) {
        pieces[(*pieceCount)++] = *sample->inlinePieceA;
    }
    if (sample->inlinePieceB != nullptr) {
        pieces[(*pieceCount)++] = *sample->inlinePieceB;
    }
    if (sample->inlineQos.pointer != nullptr && sample->inlineQos.length > 0) {
        pieces[(*pieceCount)++] = sample->inlineQos;
    }
}

int64_t MIGGenerator_sumLengths(const VORN_Transport_Buffer *pieces, int32_t pieceCount) {
    int64_t sum = 0;
    for (int32_t i = 0; i < pieceCount; ++i) {
        sum += pieces[i].length;
    }
    return sum;
}

// The referenced pieces of a DATA kind in sending order: the inline pieces (with flag 0x02),
// the sample-information block (DATA_BATCH), the payload (DATA_BATCH, or with flag 0x04 or
// 0x08). false when the sample lacks what they come from.
inline bool MIGGeneratorSample_collectDataPieces(const MIGGeneratorSample *sample, uint8_t submessageId,
                                                 int32_t payloadIndex, VORN_Transport_Buffer *pieces,
                                                 int32_t *pieceCount) {
    const uint8_t flags = sample->flags;
    const bool isBatch = submessageId == MIG_SUBMESSAGE_ID_DATA_BATCH;
    const bool sendsPayload = isBatch || (flags & (MIG_DATA_FLAG_DATA | MIG_DATA_FLAG_KEY)) != 0;
    if ((sendsPayload && sample->payloads == nullptr) || (isBatch && sample->sampleInfos == nullptr)) {
        return false;
    }
    if (flags & MIG_DATA_FLAG_INLINE_QOS) {
        MIGGeneratorSample_collectInlinePieces(sample, pieces, pieceCount);
    }
    if (isBatch) {
        pieces[(*pieceCount)++] = sample->sampleInfos[payloadIndex];
    }
    if (sendsPayload) {
        const MIGGeneratorSamplePayload *payload = &sample->payloads[payloadIndex];
        pieces[(*pieceCount)++] = VORN_Transport_Buffer{payload->length, payload->pointer};
    }
    return true;
}

// DATA, DATA_SESSION and DATA_BATCH: the fixed part, then the pieces.
int MIGGeneratorContext_addDataKind(MIGGeneratorContext *context, int32_t *failReason, int32_t *sizeOut,
                                    uint8_t submessageId, MIGEntityId readerId, MIGEntityId writerId,
                                    const MIGGeneratorSample *sample, int32_t payloadIndex,
                                    const char *methodName, REDAWorker *worker) {
    const uint8_t flags = sample->flags;
    VORN_Transport_Buffer pieces[MIG_GENERATOR_PIECE_COUNT_MAX];
    int32_t pieceCount = 0;
    if (!MIGGeneratorSample_collectDataPieces(sample, submessageId, payloadIndex, pieces, &pieceCount)) {
        MIGGenerator_preconditionFailed(methodName);
        *failReason = MIG_GENERATOR_FAIL_REASON_INVALID;
        return 0;
    }
    const int32_t fixedSize = MIGDataSubmessage_getFixedPartSize(submessageId);
    const int64_t size = fixedSize + MIGGenerator_sumLengths(pieces, pieceCount);
    if (!MIGGeneratorContext_hasRoom(context, size, fixedSize, pieceCount, methodName)) {
        *failReason = MIG_GENERATOR_FAIL_REASON_NO_ROOM;
        return 0;
    }

    MIGGeneratorSwapScope swapScope(context, flags);
    MIGDataSubmessage fields = {};
    fields.extraFlags = sample->extraFlags;
    fields.readerId = readerId;
    fields.writerId = writerId;
    fields.writerSn = sample->sequenceNumber;
    fields.virtualSn = sample->virtualSequenceNumber;
    fields.batchLastSampleOffset = (uint32_t)sample->batchLastSampleOffset;
    fields.batchSampleCount = (uint32_t)sample->batchSampleCount;
    const MIGGeneratorSubmessageMark mark = MIGGeneratorContext_mark(context);
    char *cursor = context->writePosition;
    // The length is patched by MIGGeneratorContext_endSubmessage once the pieces are counted.
    MIGDataSubmessage_serializeFixedPart(&fields, submessageId, flags, 0, &cursor,
                                         MIGGeneratorContext_scratchEnd(context));
    MIGGeneratorContext_appendScratch(context, cursor);
    for (int32_t i = 0; i < pieceCount; ++i) {
        MIGGeneratorContext_appendPiece(context, &pieces[i]);
    }
    int32_t submessageSize = 0;
    if (!MIGGeneratorContext_endSubmessage(context, failReason, &submessageSize, &mark, pieceCount, false,
                                           worker)) {
        return 0;
    }
    if (sizeOut != nullptr) {
        *sizeOut = submessageSize;
    }
    return 1;
}

}  // namespace

// ---- context life cycle ----

void *MIGGenerator_createContext(void *generatorParameter, REDAWorker *) {
    const MIGGenerator *generator = static_cast<const MIGGenerator *>(generatorParameter);
    MIGGeneratorContext *context = nullptr;
    if (QAVOsapiHeap_allocateStructure(&context, MIGGeneratorContext) == nullptr) {
        return nullptr;
    }
    context->gatherListLength = generator->gatherEntryCount + 1;
    context->scratchSize = generator->gatherEntryCount * MIG_GENERATOR_SCRATCH_SIZE_PER_ENTRY;
    // The default alignment of 8 is more than the 4 the fixed parts need.
    if (QAVOsapiHeap_allocateArray(&context->gatherList, context->gatherListLength, VORN_Transport_Buffer) ==
            nullptr ||
        QAVOsapiHeap_allocateArray(&context->scratch, context->scratchSize, char) == nullptr) {
        MIGGenerator_destroyContext(context, generatorParameter, nullptr);
        return nullptr;
    }
    // The header is read, never written, through this entry.
    context->gatherList[0] =
        VORN_Transport_Buffer{MIG_RTPS_MESSAGE_HEADER_SIZE, const_cast<char *>(generator->header)};
    context->guidPrefix = generator->guidPrefix;
    context->sender = generator->sender;
    // Every message starts with the same header, so the source a peer's receiver takes from it
    // never changes.
    context->sourceProtocolVersion = MIG_RTPS_PROTOCOL_VERSION;
    context->sourceVendorId = MIG_RTPS_VENDOR_ID;
    context->sourceGuidPrefix = generator->guidPrefix;
    context->transportPriority = 0;
    // No destination and no room until the first beginMessage.
    context->littleEndian = 1;
    MIGGeneratorContext_reset(context);
    return context;
}

void MIGGenerator_destroyContext(void *contextParameter, void *, REDAWorker *) {
    MIGGeneratorContext *context = static_cast<MIGGeneratorContext *>(contextParameter);
    if (context == nullptr) {
        return;
    }
    QAVOsapiHeap_freeArray(context->scratch);
    QAVOsapiHeap_freeArray(context->gatherList);
    QAVOsapiHeap_freeStructure(context);
}

void MIGGeneratorContext_reset(MIGGeneratorContext *context) {
    context->destinationGuidPrefix = MIGGuidPrefix{0, 0, 0};
    context->timestamp = QAVClockTime{0, 0};
    context->timestampValid = 0;
    context->writePosition = context->scratch;
    context->gatherList[1] = VORN_Transport_Buffer{0, context->scratch};
    context->currentEntry = 1;
    context->messageSize = MIG_RTPS_MESSAGE_HEADER_SIZE;
    context->swap = !context->littleEndian;
}

bool MIGGeneratorContext_flush(MIGGeneratorContext *context, REDAWorker *worker) {
    bool sent = true;
    // Every submessage starts with a fixed part in entry 1, so an empty entry 1 is an empty message.
    if (context->gatherList[1].length > 0) {
        const int32_t entryCount =
            context->currentEntry + (context->gatherList[context->currentEntry].length > 0 ? 1 : 0);
        if (context->destinationGroup != nullptr) {
            sent =
                QAVNetioSender_send(context->destinationGroup->sender, context->destinationGroup, nullptr, 0,
                                    context->gatherList, entryCount, context->transportPriority, worker);
        } else {
            sent = QAVNetioSender_send(context->sender, nullptr, context->destinationWRs,
                                       context->destinationCount, context->gatherList, entryCount,
                                       context->transportPriority, worker);
        }
    }
    MIGGeneratorContext_reset(context);
    return sent;
}

// ---- INFO submessages ----

int MIGGeneratorContext_addInfoDestination(MIGGeneratorContext *context, int32_t *failReason,
                                           const MIGGuidPrefix *prefix) {
    const MIGGuidPrefix &current = context->destinationGuidPrefix;
    if (current.hostId == prefix->hostId && current.appId == prefix->appId &&
        current.instanceId == prefix->instanceId) {
        return 1;
    }
    if (!MIGGeneratorContext_hasRoom(context, MIG_GENERATOR_INFO_DST_SIZE, MIG_GENERATOR_INFO_DST_SIZE, 0,
                                     "MIGGeneratorContext_addInfoDestination")) {
        *failReason = MIG_GENERATOR_FAIL_REASON_NO_ROOM;
        return 0;
    }
    const uint8_t flags = MIGGeneratorContext_frameFlags(context, 0);
    MIGGeneratorSwapScope swapScope(context, flags);
    const MIGInfoDestinationSubmessage info = {*prefix};
    char *cursor = context->writePosition;
    MIGInfoDestinationSubmessage_serialize(&info, flags, &cursor, MIGGeneratorContext_scratchEnd(context));
    MIGGeneratorContext_appendScratch(context, cursor);
    context->destinationGuidPrefix = *prefix;
    return 1;
}

int MIGGeneratorContext_needsInfoTimestamp(const MIGGeneratorContext *context,
                                           const MIGGeneratorSample *sample) {
    if (!sample->timestampValid) {
        return context->timestampValid != 0;
    }
    return !context->timestampValid || context->timestamp.sec != sample->sourceTimestamp.sec ||
           context->timestamp.frac != sample->sourceTimestamp.frac;
}

int MIGGeneratorContext_addInfoTimestamp(MIGGeneratorContext *context, int32_t *failReason,
                                         const QAVClockTime *timestamp) {
    const int32_t size =
        timestamp != nullptr ? MIG_GENERATOR_INFO_TS_SIZE : MIG_GENERATOR_INFO_TS_INVALIDATE_SIZE;
    if (!MIGGeneratorContext_hasRoom(context, size, size, 0, "MIGGeneratorContext_addInfoTimestamp")) {
        *failReason = MIG_GENERATOR_FAIL_REASON_NO_ROOM;
        return 0;
    }
    const uint8_t flags = MIGGeneratorContext_frameFlags(context, 0);
    MIGGeneratorSwapScope swapScope(context, flags);
    MIGInfoTimestampSubmessage info = {};
    info.invalidate = timestamp == nullptr;
    info.timestamp = timestamp != nullptr ? *timestamp : QAVClockTime{0, 0};
    char *cursor = context->writePosition;
    MIGInfoTimestampSubmessage_serialize(&info, flags, &cursor, MIGGeneratorContext_scratchEnd(context));
    MIGGeneratorContext_appendScratch(context, cursor);
    context->timestampValid = !info.invalidate;
    context->timestamp = info.timestamp;
    return 1;
}

// ---- submessages that live in the scratch area alone ----

int MIGGeneratorContext_addAck(MIGGeneratorContext *context, int32_t *failReason, int32_t *sizeOut,
                               uint8_t flags, MIGEntityId readerId, MIGEntityId writerId,
                               const MIGSequenceNumberSet *readerSnState, int32_t count, int32_t kind) {
    const char *const METHOD_NAME = "MIGGeneratorContext_addAck";
    uint8_t submessageId;
    switch (kind) {
        case MIG_GENERATOR_ACK_KIND_ACK:
            submessageId = MIG_SUBMESSAGE_ID_ACK;
            break;
        case MIG_GENERATOR_ACK_KIND_BATCH:
            submessageId = MIG_SUBMESSAGE_ID_ACK_BATCH;
            break;
        case MIG_GENERATOR_ACK_KIND_SESSION:
            submessageId = MIG_SUBMESSAGE_ID_ACK_SESSION;
            break;
        default:
            submessageId = MIG_SUBMESSAGE_ID_INVALID;
            break;
    }
    const int32_t setSize = MIGSequenceNumberSet_getSerializedSize(readerSnState->numBits);
    if (submessageId == MIG_SUBMESSAGE_ID_INVALID || setSize < 0) {
        MIGGenerator_preconditionFailed(METHOD_NAME);
        *failReason = MIG_GENERATOR_FAIL_REASON_INVALID;
        return 0;
    }
    const int32_t size = 4 + 8 + setSize + 4;
    if (!MIGGeneratorContext_hasRoom(context, size, size, 0, METHOD_NAME)) {
        *failReason = MIG_GENERATOR_FAIL_REASON_NO_ROOM;
        return 0;
    }
    flags = MIGGeneratorContext_frameFlags(context, flags);
    MIGGeneratorSwapScope swapScope(context, flags);
    const MIGAckSubmessage ack = {readerId, writerId, *readerSnState, count};
    char *cursor = context->writePosition;
    MIGAckSubmessage_serialize(&ack, submessageId, flags, &cursor, MIGGeneratorContext_scratchEnd(context));
    MIGGeneratorContext_appendScratch(context, cursor);
    if (sizeOut != nullptr) {
        *sizeOut = size;
    }
    return 1;
}

int MIGGeneratorContext_addNackFrag(MIGGeneratorContext *context, int32_t *failReason, uint8_t flags,
                                    MIGEntityId readerId, MIGEntityId writerId,
                                    const REDASequenceNumber *writerSn,
                                    const MIGFragmentNumberSet *fragmentNumberState, int32_t count) {
    const char *const METHOD_NAME = "MIGGeneratorContext_addNackFrag";
    const int32_t setSize = MIGFragmentNumberSet_getSerializedSize(fragmentNumberState->numBits);
    if (setSize < 0) {
        MIGGenerator_preconditionFailed(METHOD_NAME);
        *failReason = MIG_GENERATOR_FAIL_REASON_INVALID;
        return 0;
    }
    const int32_t size = 4 + 8 + 8 + setSize + 4;
    // The entry check too: a NACK_FRAG after a piece would otherwise open one entry more
    // than the transport takes.
    if (!MIGGeneratorContext_hasRoom(context, size, size, 0, METHOD_NAME)) {
        *failReason = MIG_GENERATOR_FAIL_REASON_NO_ROOM;
        return 0;
    }
    flags = MIGGeneratorContext_frameFlags(context, flags);
    MIGGeneratorSwapScope swapScope(context, flags);
    const MIGNackFragSubmessage nackFrag = {readerId, writerId, *writerSn, *fragmentNumberState, count};
    char *cursor = context->writePosition;
    MIGNackFragSubmessage_serialize(&nackFrag, flags, &cursor, MIGGeneratorContext_scratchEnd(context));
    MIGGeneratorContext_appendScratch(context, cursor);
    return 1;
}

int MIGGeneratorContext_addGap(MIGGeneratorContext *context, int32_t *failReason, int32_t *sizeOut,
                               uint8_t flags, MIGEntityId readerId, MIGEntityId writerId,
                               const REDASequenceNumber *gapStart, const MIGSequenceNumberSet *gapList) {
    const char *const METHOD_NAME = "MIGGeneratorContext_addGap";
    const int32_t setSize = MIGSequenceNumberSet_getSerializedSize(gapList->numBits);
    if (setSize < 0) {
        MIGGenerator_preconditionFailed(METHOD_NAME);
        *failReason = MIG_GENERATOR_FAIL_REASON_INVALID;
        return 0;
    }
    const int32_t size = 4 + 8 + 8 + setSize;
    if (!MIGGeneratorContext_hasRoom(context, size, size, 0, METHOD_NAME)) {
        *failReason = MIG_GENERATOR_FAIL_REASON_NO_ROOM;
        return 0;
    }
    flags = MIGGeneratorContext_frameFlags(context, flags);
    MIGGeneratorSwapScope swapScope(context, flags);
    const MIGGapSubmessage gap = {readerId, writerId, *gapStart, *gapList};
    char *cursor = context->writePosition;
    MIGGapSubmessage_serialize(&gap, flags, &cursor, MIGGeneratorContext_scratchEnd(context));
    MIGGeneratorContext_appendScratch(context, cursor);
    if (sizeOut != nullptr) {
        *sizeOut = size;
    }
    return 1;
}

int MIGGeneratorContext_addHeartbeat(MIGGeneratorContext *context, int32_t *failReason, uint8_t flags,
                                     MIGEntityId readerId, MIGEntityId writerId,
                                     const REDASequenceNumber *firstSn, const REDASequenceNumber *lastSn,
                                     const REDASequenceNumber *firstVirtualSn,
                                     const REDASequenceNumber *lastVirtualSn, int32_t count, int32_t kind) {
    uint8_t submessageId;
    int32_t size = 48;
    switch (kind) {
        case MIG_GENERATOR_HEARTBEAT_KIND_HEARTBEAT:
            submessageId = MIG_SUBMESSAGE_ID_HEARTBEAT;
            size = 32;
            break;
        case MIG_GENERATOR_HEARTBEAT_KIND_BATCH:
            submessageId = MIG_SUBMESSAGE_ID_HEARTBEAT_BATCH;
            break;
        case MIG_GENERATOR_HEARTBEAT_KIND_SESSION:
            submessageId = MIG_SUBMESSAGE_ID_HEARTBEAT_SESSION;
            break;
        default:
            *failReason = MIG_GENERATOR_FAIL_REASON_INVALID;
            return 0;
    }
    if (!MIGGeneratorContext_hasRoom(context, size, size, 0, "MIGGeneratorContext_addHeartbeat")) {
        *failReason = MIG_GENERATOR_FAIL_REASON_NO_ROOM;
        return 0;
    }
    flags = MIGGeneratorContext_frameFlags(context, flags);
    MIGGeneratorSwapScope swapScope(context, flags);
    const REDASequenceNumber zero = {0, 0};
    const MIGHeartbeatSubmessage heartbeat = {readerId,
                                              writerId,
                                              *firstSn,
                                              *lastSn,
                                              firstVirtualSn != nullptr ? *firstVirtualSn : zero,
                                              lastVirtualSn != nullptr ? *lastVirtualSn : zero,
                                              count};
    char *cursor = context->writePosition;
    MIGHeartbeatSubmessage_serialize(&heartbeat, submessageId, flags, &cursor,
                                     MIGGeneratorContext_scratchEnd(context));
    MIGGeneratorContext_appendScratch(context, cursor);
    return 1;
}

// ---- DATA kinds ----

int MIGGeneratorContext_addData(MIGGeneratorContext *context, int32_t *failReason, int32_t *sizeOut,
                                MIGEntityId readerId, MIGEntityId writerId, const MIGGeneratorSample *sample,
                                int32_t payloadIndex, REDAWorker *worker) {
    return MIGGeneratorContext_addDataKind(context, failReason, sizeOut, MIG_SUBMESSAGE_ID_DATA, readerId,
                                           writerId, sample, payloadIndex, "MIGGeneratorContext_addData",
                                           worker);
}

int MIGGeneratorContext_addDataSession(MIGGeneratorContext *context, int32_t *failReason, int32_t *sizeOut,
                                       MIGEntityId readerId, MIGEntityId writerId,
                                       const MIGGeneratorSample *sample, int32_t payloadIndex,
                                       REDAWorker *worker) {
    return MIGGeneratorContext_addDataKind(context, failReason, sizeOut, MIG_SUBMESSAGE_ID_DATA_SESSION,
                                           readerId, writerId, sample, payloadIndex,
                                           "MIGGeneratorContext_addDataSession", worker);
}

int MIGGeneratorContext_addDataBatch(MIGGeneratorContext *context, int32_t *failReason, int32_t *sizeOut,
                                     MIGEntityId readerId, MIGEntityId writerId,
                                     const MIGGeneratorSample *sample, int32_t payloadIndex,
                                     REDAWorker *worker) {
    return MIGGeneratorContext_addDataKind(context, failReason, sizeOut, MIG_SUBMESSAGE_ID_DATA_BATCH,
                                           readerId, writerId, sample, payloadIndex,
                                           "MIGGeneratorContext_addDataBatch", worker);
}

int MIGGeneratorContext_addDataFrag(MIGGeneratorContext *context, int32_t *failReason, int32_t *sizeOut,
                                    MIGEntityId readerId, MIGEntityId writerId,
                                    const MIGGeneratorSample *sample, int32_t fragmentsWanted,
                                    uint32_t startingFragmentNumber, int32_t fragmentSize,
                                    int32_t *fragmentsWritten, int keepDataFlag, int32_t payloadIndex,
                                    REDAWorker *worker) {
    const char *const METHOD_NAME = "MIGGeneratorContext_addDataFrag";
    // Fragment numbers and sizes that describe no octet of the sample (or cannot be stated in
    // the 16-bit fields) are refused before anything is divided by or written.
    const MIGGeneratorSamplePayload *payload =
        sample->payloads != nullptr ? &sample->payloads[payloadIndex] : nullptr;
    if (payload == nullptr || fragmentSize <= 0 || fragmentSize > MIG_GENERATOR_FRAGMENT_SIZE_MAX ||
        fragmentsWanted <= 0 || startingFragmentNumber == 0 ||
        (int64_t)fragmentSize * (startingFragmentNumber - 1) >= (int64_t)payload->length) {
        MIGGenerator_preconditionFailed(METHOD_NAME);
        *failReason = MIG_GENERATOR_FAIL_REASON_INVALID;
        return 0;
    }
    if (fragmentsWanted > MIG_GENERATOR_FRAGMENTS_IN_SUBMESSAGE_MAX) {
        fragmentsWanted = MIG_GENERATOR_FRAGMENTS_IN_SUBMESSAGE_MAX;
    }
    const uint8_t flags = MIGDataFragSubmessage_getFlags(sample->flags, startingFragmentNumber, keepDataFlag);
    VORN_Transport_Buffer pieces[MIG_GENERATOR_PIECE_COUNT_MAX];
    int32_t pieceCount = 0;
    if (flags & MIG_DATA_FLAG_INLINE_QOS) {
        MIGGeneratorSample_collectInlinePieces(sample, pieces, &pieceCount);
    }
    const int64_t fixedSize =
        MIG_GENERATOR_DATA_FRAG_FIXED_SIZE + MIGGenerator_sumLengths(pieces, pieceCount);
    // The fragments' octets take one entry more; without inline QoS the message room is
    // judged by the fragment arithmetic below.
    if (!MIGGeneratorContext_hasRoom(context, (flags & MIG_DATA_FLAG_INLINE_QOS) ? fixedSize : 0,
                                     MIG_GENERATOR_DATA_FRAG_FIXED_SIZE, pieceCount + 1, METHOD_NAME)) {
        *failReason = MIG_GENERATOR_FAIL_REASON_NO_ROOM;
        return 0;
    }

    const int64_t room = (int64_t)context->maxMessageSize - fixedSize - context->messageSize;
    const int64_t offset = (int64_t)fragmentSize * (startingFragmentNumber - 1);
    const int64_t remaining = (int64_t)payload->length - offset;
    int64_t written;
    int64_t fragmentOctets;
    bool messageFull = false;
    if (room < remaining) {
        const int64_t fitting = room / fragmentSize;
        if (fragmentsWanted > fitting) {
            if (fitting <= 0) {
                MIGGenerator_log(QAVLog_LEVEL_PERIODIC, METHOD_NAME, &QAVLOG_ANY_FAILURE_s, "space assert");
                *failReason = MIG_GENERATOR_FAIL_REASON_NO_ROOM;
                return 0;
            }
            written = fitting;
            messageFull = true;
        } else {
            written = fragmentsWanted;
        }
        fragmentOctets = written * fragmentSize;
    } else {
        written = (remaining + fragmentSize - 1) / fragmentSize;
        if (fragmentsWanted < written) {
            written = fragmentsWanted;
            fragmentOctets = written * fragmentSize;
        } else {
            fragmentOctets = remaining;  // the last fragment may be short
        }
    }

    MIGGeneratorSwapScope swapScope(context, flags);
    MIGDataSubmessage fields = {};
    fields.extraFlags = sample->extraFlags;
    fields.readerId = readerId;
    fields.writerId = writerId;
    fields.writerSn = sample->sequenceNumber;
    fields.fragmentStartingNumber = startingFragmentNumber;
    fields.fragmentsInSubmessage = (uint16_t)written;
    fields.fragmentSize = (uint16_t)fragmentSize;
    fields.sampleSize = payload->length;
    const MIGGeneratorSubmessageMark mark = MIGGeneratorContext_mark(context);
    char *cursor = context->writePosition;
    MIGDataSubmessage_serializeFixedPart(&fields, MIG_SUBMESSAGE_ID_DATA_FRAG_X, flags, 0, &cursor,
                                         MIGGeneratorContext_scratchEnd(context));
    MIGGeneratorContext_appendScratch(context, cursor);
    for (int32_t i = 0; i < pieceCount; ++i) {
        MIGGeneratorContext_appendPiece(context, &pieces[i]);
    }
    const VORN_Transport_Buffer fragments = {(uint32_t)fragmentOctets, payload->pointer + offset};
    MIGGeneratorContext_appendPiece(context, &fragments);
    int32_t submessageSize = 0;
    if (!MIGGeneratorContext_endSubmessage(context, failReason, &submessageSize, &mark, pieceCount + 1,
                                           messageFull, worker)) {
        return 0;
    }
    if (sizeOut != nullptr) {
        *sizeOut = submessageSize;
    }
    if (fragmentsWritten != nullptr) {
        *fragmentsWritten = (int32_t)written;
    }
    return 1;
}

// ---- DATA kinds in place ----
//
// A writer sends samples to the same readers one after the other, and nearly every one fits the
// open message. For them the steps above (INFO_TS, INFO_DST, the fixed part, each with its own
// room check, byte-order scope and layout writer) are done in one pass: the room for everything
// is checked once, and the submessages are stored in place as whole words in the layouts of
// submessage_format.h and entity_submessage.h. Whatever does not fit, refuses or would end the
// message goes the step-by-step way, which sends, logs and retries as its steps say; the octets
// are the same either way.

namespace {

static_assert(std::endian::native == std::endian::little || std::endian::native == std::endian::big,
              "the word stores swap at most once");
constexpr bool MIG_GENERATOR_HOST_BIG_ENDIAN = std::endian::native == std::endian::big;

void MIGGeneratorOctets_store16(char *at, uint16_t value, bool bigEndian) {
    if (bigEndian != MIG_GENERATOR_HOST_BIG_ENDIAN) {
        value = __builtin_bswap16(value);
    }
    memcpy(at, &value, sizeof(value));
}

void MIGGeneratorOctets_store32(char *at, uint32_t value, bool bigEndian) {
    if (bigEndian != MIG_GENERATOR_HOST_BIG_ENDIAN) {
        value = __builtin_bswap32(value);
    }
    memcpy(at, &value, sizeof(value));
}

void MIGGeneratorOctets_storeSequenceNumber(char *at, const REDASequenceNumber *sn, bool bigEndian) {
    MIGGeneratorOctets_store32(at, (uint32_t)sn->high, bigEndian);
    MIGGeneratorOctets_store32(at + 4, sn->low, bigEndian);
}

// Id, flags, and the length in the order of flag E.
void MIGGeneratorOctets_storeSubmessageHeader(char *at, uint8_t submessageId, uint8_t flags,
                                              uint16_t octetsToNextHeader) {
    at[0] = (char)submessageId;
    at[1] = (char)flags;
    MIGGeneratorOctets_store16(at + 2, octetsToNextHeader, (flags & MIG_SUBMESSAGE_FLAG_E) == 0);
}

// INFO_TS for the sample (its timestamp, or the invalidating form) in the message's order; the
// message's timestamp becomes the sample's. Returns the octets written.
int32_t MIGGeneratorContext_storeInfoTimestamp(MIGGeneratorContext *context, char *at,
                                               const MIGGeneratorSample *sample) {
    const uint8_t flags = MIGGeneratorContext_frameFlags(context, 0);
    if (!sample->timestampValid) {
        MIGGeneratorOctets_storeSubmessageHeader(at, MIG_SUBMESSAGE_ID_INFO_TS,
                                                 flags | MIG_INFO_TS_FLAG_INVALIDATE, 0);
        context->timestampValid = 0;
        context->timestamp = QAVClockTime{0, 0};
        return MIG_GENERATOR_INFO_TS_INVALIDATE_SIZE;
    }
    const bool bigEndian = !context->littleEndian;
    MIGGeneratorOctets_storeSubmessageHeader(at, MIG_SUBMESSAGE_ID_INFO_TS, flags, 8);
    MIGGeneratorOctets_store32(at + 4, (uint32_t)sample->sourceTimestamp.sec, bigEndian);
    MIGGeneratorOctets_store32(at + 8, sample->sourceTimestamp.frac, bigEndian);
    context->timestampValid = 1;
    context->timestamp = sample->sourceTimestamp;
    return MIG_GENERATOR_INFO_TS_SIZE;
}

// INFO_DST in the message's order (the prefix words are big-endian in either); the message's
// destination becomes prefix.
void MIGGeneratorContext_storeInfoDestination(MIGGeneratorContext *context, char *at,
                                              const MIGGuidPrefix *prefix) {
    MIGGeneratorOctets_storeSubmessageHeader(at, MIG_SUBMESSAGE_ID_INFO_DST,
                                             MIGGeneratorContext_frameFlags(context, 0),
                                             MIG_GENERATOR_INFO_DST_SIZE - MIG_RTPS_SUBMESSAGE_HEADER_SIZE);
    MIGGeneratorOctets_store32(at + 4, prefix->hostId, true);
    MIGGeneratorOctets_store32(at + 8, prefix->appId, true);
    MIGGeneratorOctets_store32(at + 12, prefix->instanceId, true);
    context->destinationGuidPrefix = *prefix;
}

// The fixed part of DATA, DATA_SESSION or DATA_BATCH with the sample's flags as they are (E
// gives the order of the length, octetsToInlineQos and the numbers; extra flags and entity ids
// are big-endian).
void MIGGeneratorOctets_storeDataFixedPart(char *at, uint8_t submessageId, int32_t fixedSize,
                                           uint16_t octetsToNextHeader, MIGEntityId readerId,
                                           MIGEntityId writerId, const MIGGeneratorSample *sample) {
    const uint8_t flags = sample->flags;
    const bool bigEndian = (flags & MIG_SUBMESSAGE_FLAG_E) == 0;
    MIGGeneratorOctets_storeSubmessageHeader(at, submessageId, flags, octetsToNextHeader);
    MIGGeneratorOctets_store16(at + 4, sample->extraFlags, true);
    MIGGeneratorOctets_store16(at + 6, (uint16_t)(fixedSize - 8), bigEndian);
    MIGGeneratorOctets_store32(at + 8, readerId, true);
    MIGGeneratorOctets_store32(at + 12, writerId, true);
    MIGGeneratorOctets_storeSequenceNumber(at + 16, &sample->sequenceNumber, bigEndian);
    if (submessageId != MIG_SUBMESSAGE_ID_DATA) {
        MIGGeneratorOctets_storeSequenceNumber(at + 24, &sample->virtualSequenceNumber, bigEndian);
    }
    if (submessageId == MIG_SUBMESSAGE_ID_DATA_BATCH) {
        MIGGeneratorOctets_store32(at + 32, (uint32_t)sample->batchLastSampleOffset, bigEndian);
        MIGGeneratorOctets_store32(at + 36, (uint32_t)sample->batchSampleCount, bigEndian);
    }
}

int32_t MIGGenerator_dataFixedPartSize(uint8_t submessageId) {
    switch (submessageId) {
        case MIG_SUBMESSAGE_ID_DATA:
            return 24;
        case MIG_SUBMESSAGE_ID_DATA_SESSION:
            return 32;
        default:
            return 40;  // DATA_BATCH
    }
}

bool MIGGenerator_samePrefix(const MIGGuidPrefix &a, const MIGGuidPrefix &b) {
    return a.hostId == b.hostId && a.appId == b.appId && a.instanceId == b.instanceId;
}

}  // namespace

int MIGGeneratorContext_addDataInPlace(MIGGeneratorContext *context, int32_t *sizeOut,
                                       const MIGGuid *readerGuid, MIGEntityId writerId,
                                       const MIGGeneratorSample *sample, int32_t payloadIndex,
                                       uint8_t submessageId) {
    assert(submessageId == MIG_SUBMESSAGE_ID_DATA || submessageId == MIG_SUBMESSAGE_ID_DATA_SESSION ||
           submessageId == MIG_SUBMESSAGE_ID_DATA_BATCH);
    VORN_Transport_Buffer pieces[MIG_GENERATOR_PIECE_COUNT_MAX];
    int32_t pieceCount = 0;
    if (!MIGGeneratorSample_collectDataPieces(sample, submessageId, payloadIndex, pieces, &pieceCount)) {
        return 0;
    }
    const int32_t fixedSize = MIGGenerator_dataFixedPartSize(submessageId);
    const int64_t dataSize = fixedSize + MIGGenerator_sumLengths(pieces, pieceCount);
    const bool needsTimestamp = MIGGeneratorContext_needsInfoTimestamp(context, sample);
    const bool needsDestination =
        !MIGGenerator_samePrefix(context->destinationGuidPrefix, readerGuid->prefix);
    const int32_t infoOctets =
        (needsTimestamp
             ? (sample->timestampValid ? MIG_GENERATOR_INFO_TS_SIZE : MIG_GENERATOR_INFO_TS_INVALIDATE_SIZE)
             : 0) +
        (needsDestination ? MIG_GENERATOR_INFO_DST_SIZE : 0);
    // The room every step would check, for all of them at once: the message size and the
    // scratch area grow by the sum, and only the DATA kind takes entries. A submessage too long
    // to state its length ends its message, which the steps do.
    if (dataSize > MIG_RTPS_SUBMESSAGE_SIZE_MAX ||
        (int64_t)context->maxMessageSize - context->messageSize < infoOctets + dataSize ||
        MIGGeneratorContext_scratchEnd(context) - context->writePosition < infoOctets + fixedSize ||
        context->currentEntry + pieceCount >= context->maxEntries) {
        return 0;
    }

    char *at = context->writePosition;
    if (needsTimestamp) {
        at += MIGGeneratorContext_storeInfoTimestamp(context, at, sample);
    }
    if (needsDestination) {
        MIGGeneratorContext_storeInfoDestination(context, at, &readerGuid->prefix);
        at += MIG_GENERATOR_INFO_DST_SIZE;
    }
    char *const header = at;
    MIGGeneratorContext_appendScratch(context, at + fixedSize);
    const int32_t messageSizeBefore = context->messageSize - fixedSize;
    for (int32_t i = 0; i < pieceCount; ++i) {
        MIGGeneratorContext_appendPiece(context, &pieces[i]);
    }
    if (pieceCount > 0) {
        MIGGeneratorContext_startFreshEntry(context);
        MIGGeneratorContext_appendPadding(context);
    }
    const int32_t size = context->messageSize - messageSizeBefore;
    MIGGeneratorOctets_storeDataFixedPart(header, submessageId, fixedSize,
                                          (uint16_t)(size - MIG_RTPS_SUBMESSAGE_HEADER_SIZE),
                                          readerGuid->objectId, writerId, sample);
    if (sizeOut != nullptr) {
        *sizeOut = size;
    }
    return 1;
}

int MIGGeneratorContext_addHeartbeatInPlace(MIGGeneratorContext *context, uint8_t flags,
                                            const MIGGuid *readerGuid, MIGEntityId writerId,
                                            const REDASequenceNumber *firstSn,
                                            const REDASequenceNumber *lastSn, int32_t count) {
    constexpr int32_t HEARTBEAT_SIZE = 32;
    const bool needsDestination =
        !MIGGenerator_samePrefix(context->destinationGuidPrefix, readerGuid->prefix);
    const int32_t octets = (needsDestination ? MIG_GENERATOR_INFO_DST_SIZE : 0) + HEARTBEAT_SIZE;
    if ((int64_t)context->maxMessageSize - context->messageSize < octets ||
        MIGGeneratorContext_scratchEnd(context) - context->writePosition < octets ||
        context->currentEntry >= context->maxEntries) {
        return 0;
    }
    char *at = context->writePosition;
    if (needsDestination) {
        MIGGeneratorContext_storeInfoDestination(context, at, &readerGuid->prefix);
        at += MIG_GENERATOR_INFO_DST_SIZE;
    }
    flags = MIGGeneratorContext_frameFlags(context, flags);
    const bool bigEndian = !context->littleEndian;
    MIGGeneratorOctets_storeSubmessageHeader(at, MIG_SUBMESSAGE_ID_HEARTBEAT, flags,
                                             HEARTBEAT_SIZE - MIG_RTPS_SUBMESSAGE_HEADER_SIZE);
    MIGGeneratorOctets_store32(at + 4, readerGuid->objectId, true);
    MIGGeneratorOctets_store32(at + 8, writerId, true);
    MIGGeneratorOctets_storeSequenceNumber(at + 12, firstSn, bigEndian);
    MIGGeneratorOctets_storeSequenceNumber(at + 20, lastSn, bigEndian);
    MIGGeneratorOctets_store32(at + 28, (uint32_t)count, bigEndian);
    MIGGeneratorContext_appendScratch(context, at + HEARTBEAT_SIZE);
    return 1;
}
