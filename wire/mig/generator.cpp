// The generator record, the opening and closing of messages, and the add operations.
//
// Every add operation follows one pattern: (DATA kinds: INFO_TS when the timestamp changes),
// INFO_DST when the remote participant changes, then the submessage. When a step finds no
// room, the message is sent as it stands (the submessages written before the step included)
// and the steps run once more in the fresh message, which starts without timestamp and
// destination. A second failure, or a failed send in between, drops a DATA kind with a log
// line (the caller goes on with its next sample) and fails every other kind.

#include "wire/mig/generator.h"

#include <cstring>

#include "platform/log/common_messages.h"
#include "platform/osapi/heap.h"
#include "platform/reda/worker.h"
#include "wire/mig/submessage_format.h"
#include "wire/netio/sender.h"

// Builds outgoing messages submessage by submessage and hands them to the sender.
// MIGGenerator_beginMessage fixes destinations, limits and byte order, the add operations append,
// and MIGGenerator_finishMessage sends what is left. All three look up the same context by worker,
// so one message must be begun, filled and finished with the same worker. The context keeps the
// destination group and reference array as pointers, not copies, so both must stay valid until the
// message is finished. A message that fills up is sent along the way, so one begin and finish may
// produce several messages.
const QAVLogMessageTemplate MIG_GENERATOR_SERIALIZE_BUFFER_TOO_SMALL = {0x020A3003,
                                                                        "serialize buffer too small\n"};

#define MIGGenerator_log(level, ...) \
    QAVLog_logIf(QAVLog_g_maskMig, MIG_SUBMODULE_GENERATOR, level, __VA_ARGS__)

// The do and while wrapper makes the two calls one statement, so the macro also works as the body
// of an if without braces. Control may come back from the failure hook, which is why each use is
// followed by a return.
#define MIGGenerator_preconditionFailed(methodName)                                     \
    do {                                                                                \
        MIGGenerator_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_PRECONDITION_FAILURE); \
        QAVLog_onPreconditionFailure();                                                 \
    } while (0)

namespace {

[[gnu::noinline, gnu::cold]] void MIGGenerator_logNoContext(const char *methodName) {
    MIGGenerator_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_GET_FAILURE_s, "context");
}

// The worker's context, made on its first use. Inline, the failure's log out of line: a write
// looks it up three times (begin, the DATA, finish), and out of line each lookup cost three
// times the load of the slot.
[[gnu::always_inline]] inline MIGGeneratorContext *MIGGenerator_getContext(MIGGenerator *generator,
                                                                           REDAWorker *worker,
                                                                           const char *methodName) {
    // The slot holds an untyped object. The cast is right because contextPerWorker was registered
    // in MIGGenerator_new with MIGGenerator_createContext as its maker.
    MIGGeneratorContext *context =
        static_cast<MIGGeneratorContext *>(REDAWorker_assertObject(worker, generator->contextPerWorker));
    if (context == nullptr) [[unlikely]] {
        MIGGenerator_logNoContext(methodName);
    }
    return context;
}

// NO_ROOM and FAILED are kept apart for the DATA kinds: MIGGenerator_addDataKind reports the first
// as a dropped sample and returns true, the second as false. Gaps, heartbeats and acknowledgements
// treat both as failure.
enum class MIGGeneratorOutcome {
    WRITTEN,
    NO_ROOM,  // not even in a fresh message, or the send in between failed
    FAILED,   // refused, or written and its immediate send failed: no second attempt
};

// attempt(int32_t *failReason) runs the steps of one operation and returns 1 or 0.
template <typename Attempt>
MIGGeneratorOutcome MIGGenerator_writeWithRetry(MIGGeneratorContext *context, REDAWorker *worker,
                                                const Attempt &attempt) {
    // The reason starts at 0, so an attempt that fails without giving one counts as FAILED and is
    // not repeated.
    int32_t failReason = 0;
    if (attempt(&failReason)) {
        return MIGGeneratorOutcome::WRITTEN;
    }
    // Only lack of room can be cured by an empty message. Repeating after another failure could
    // send a submessage twice, as it may already have been written.
    if (failReason != MIG_GENERATOR_FAIL_REASON_NO_ROOM) {
        return MIGGeneratorOutcome::FAILED;
    }
    // The flush sends what the message holds and leaves a fresh one open for the same
    // destinations. If it fails, the result is NO_ROOM, so a DATA kind is dropped and not reported
    // as an error.
    if (!MIGGeneratorContext_flush(context, worker)) {
        return MIGGeneratorOutcome::NO_ROOM;
    }
    // The first attempt left NO_ROOM here. Without the reset, a second failure that sets no reason
    // would be taken for lack of room.
    failReason = 0;
    // The whole attempt is repeated, not only the step that failed: INFO_TS and INFO_DST written
    // before the flush went out with the old message and do not apply to the new one. attempt must
    // therefore give the same result when called twice.
    if (attempt(&failReason)) {
        return MIGGeneratorOutcome::WRITTEN;
    }
    return failReason == MIG_GENERATOR_FAIL_REASON_NO_ROOM ? MIGGeneratorOutcome::NO_ROOM
                                                           : MIGGeneratorOutcome::FAILED;
}

// The signature shared by the context's writers for DATA, DATA_SESSION and DATA_BATCH, which lets
// MIGGenerator_addDataKind take any of them. The fragment writer needs more arguments and so has
// its own add operation.
typedef int (*MIGGeneratorDataWriter)(MIGGeneratorContext *context, int32_t *failReason, int32_t *sizeOut,
                                      MIGEntityId readerId, MIGEntityId writerId,
                                      const MIGGeneratorSample *sample, int32_t payloadIndex,
                                      REDAWorker *worker);

// INFO_TS when the sample's timestamp is not the message's, INFO_DST when the participant is
// not the message's.
int MIGGeneratorContext_addInfos(MIGGeneratorContext *context, int32_t *failReason,
                                 const MIGGeneratorSample *sample, const MIGGuidPrefix *prefix) {
    // Gaps, heartbeats and acknowledgements pass a null sample and so never cause an INFO_TS. A
    // sample without a valid timestamp passes a null time instead of whatever its sourceTimestamp
    // holds.
    if (sample != nullptr && MIGGeneratorContext_needsInfoTimestamp(context, sample) &&
        !MIGGeneratorContext_addInfoTimestamp(context, failReason,
                                              sample->timestampValid ? &sample->sourceTimestamp : nullptr)) {
        return 0;
    }
    // The destination step runs on every call, for DATA and the other kinds alike. A 0 from either
    // step ends the attempt, with the cause in failReason for MIGGenerator_writeWithRetry.
    return MIGGeneratorContext_addInfoDestination(context, failReason, prefix);
}

bool MIGGenerator_addDataKind(MIGGenerator *generator, int32_t *sizeOut, const MIGGuid *readerGuid,
                              MIGEntityId writerId, const MIGGeneratorSample *sample, int32_t payloadIndex,
                              REDAWorker *worker, uint8_t submessageId, MIGGeneratorDataWriter writer,
                              const char *methodName) {
    if (generator == nullptr || readerGuid == nullptr || sample == nullptr || worker == nullptr) {
        MIGGenerator_preconditionFailed(methodName);
        return false;
    }
    // The context must have been set up by MIGGenerator_beginMessage on this worker; nothing here
    // checks that a message is open.
    MIGGeneratorContext *context = MIGGenerator_getContext(generator, worker, methodName);
    if (context == nullptr) {
        return false;
    }
    // Nearly every sample fits the open message: then one pass writes it.
    if (MIGGeneratorContext_addDataInPlace(context, sizeOut, readerGuid, writerId, sample, payloadIndex,
                                           submessageId)) {
        return true;
    }
    // The slow path writes the sample from its beginning, INFO submessages included. It is reached
    // only when the in-place pass returned false, which therefore has to mean that nothing of the
    // sample stayed in the message.
    switch (MIGGenerator_writeWithRetry(context, worker, [&](int32_t *failReason) {
        // The && keeps the wire order and stops at the first step without room, so a submessage is
        // not written when its timestamp or destination could not be.
        return MIGGeneratorContext_addInfos(context, failReason, sample, &readerGuid->prefix) &&
               writer(context, failReason, sizeOut, readerGuid->objectId, writerId, sample, payloadIndex,
                      worker);
    })) {
        case MIGGeneratorOutcome::WRITTEN:
            return true;
        case MIGGeneratorOutcome::NO_ROOM:
            // Dropped: the caller goes on with its next sample; repairs may send it later.
            MIGGenerator_log(QAVLog_LEVEL_ERROR, methodName, &MIG_GENERATOR_SERIALIZE_BUFFER_TOO_SMALL);
            // Since a dropped sample also returns true, a size of 0 is how the caller can tell it
            // from a written one. sizeOut may be null.
            if (sizeOut != nullptr) {
                *sizeOut = 0;
            }
            return true;
        case MIGGeneratorOutcome::FAILED:
        default:
            return false;
    }
}

}  // namespace

// ---- generator ----

MIGGenerator *MIGGenerator_new(uint32_t hostId, uint32_t appId, uint32_t instanceId, QAVNetioSender *sender,
                               const MIGGeneratorProperty *property, QAVClock *clock,
                               REDAWorkerFactory *workerFactory) {
    const char *const METHOD_NAME = "MIGGenerator_new";
    // property is optional: without it the default entry count applies. A given count is checked
    // against 1 and the maximum before anything is allocated, so a refusal has nothing to undo.
    const int32_t gatherEntryCount =
        property != nullptr ? property->gatherEntryCount : MIG_GENERATOR_GATHER_ENTRY_COUNT_DEFAULT;
    if (sender == nullptr || workerFactory == nullptr || gatherEntryCount < 1 ||
        gatherEntryCount > MIG_GENERATOR_GATHER_ENTRY_COUNT_MAX) {
        MIGGenerator_preconditionFailed(METHOD_NAME);
        return nullptr;
    }
    MIGGenerator *generator = nullptr;
    if (QAVOsapiHeap_allocateStructure(&generator, MIGGenerator) == nullptr) {
        return nullptr;
    }
    // The prefix is set before the header is serialized below, since the header is built from it.
    generator->guidPrefix = MIGGuidPrefix{hostId, appId, instanceId};
    generator->workerFactory = workerFactory;
    generator->gatherEntryCount = gatherEntryCount;
    // No context is made here, only the slot and its two callbacks. Both callbacks receive the
    // generator, so it must stay at this address until the slot is destroyed.
    generator->contextPerWorker = REDAWorkerFactory_createObjectPerWorker(
        workerFactory, "MIGGeneratorContext", MIGGenerator_createContext, generator,
        MIGGenerator_destroyContext, generator);
    if (generator->contextPerWorker == nullptr) {
        MIGGenerator_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_WORKER_CREATE_OBJECT_FAILURE);
        // The structure is all that exists at this point, so freeing it undoes the whole call.
        QAVOsapiHeap_freeStructure(generator);
        return nullptr;
    }
    // The message header depends only on the prefix, which is fixed for the generator's life, so
    // it is serialized once here and kept in generator->header.
    char *cursor = generator->header;
    MIGMessageHeader_serialize(&generator->guidPrefix, &cursor,
                               generator->header + sizeof(generator->header));
    generator->sender = sender;
    generator->clock = clock;
    return generator;
}

void MIGGenerator_delete(MIGGenerator *generator) {
    if (generator == nullptr) {
        return;
    }
    // The contexts go first: MIGGenerator_destroyContext receives the generator as its argument,
    // so the structure has to outlive them.
    REDAWorkerFactory_destroyObjectPerWorker(generator->workerFactory, generator->contextPerWorker);
    QAVOsapiHeap_freeStructure(generator);
}

// Field by field: a writer has one or a few destinations, fewer octets than a call to memcmp costs.
static bool MIGGenerator_sameReferences(const REDAWeakReference *a, const REDAWeakReference *b,
                                        int32_t count) {
    // Order matters: the same references in another order count as different, which costs a new
    // query but never returns a wrong answer. Two empty lists are equal.
    for (int32_t i = 0; i < count; ++i) {
        if (a[i].manager != b[i].manager || a[i].index != b[i].index || a[i].epoch != b[i].epoch) {
            return false;
        }
    }
    return true;
}

// The least common capability of the destinations' transports: remembered from the context's last
// question about the same destinations while the sender's configuration did not change, else
// asked of the sender (two cursors and a walk of the destination and resource tables).
static bool MIGGenerator_leastCommonCapability(MIGGeneratorContext *context, QAVNetioDestinationGroup *group,
                                               const REDAWeakReference *destinationWRs,
                                               int32_t destinationCount, int32_t *messageSizeMax,
                                               int32_t *gatherCountMax, REDAWorker *worker) {
    // A group brings its own sender, which need not be the one the context was made with.
    QAVNetioSender *sender = group != nullptr ? group->sender : context->sender;
    // The epoch is read before the lookup and the query, so that a change during the query shows
    // up in the second read further down.
    const uint32_t epoch = QAVNetioSender_getConfigurationEpoch(sender);
    // The cache stores no sender, so only answers from the context's own sender may use it. The
    // destination limit keeps the copy below within the fixed array. An epoch with its lowest bit
    // set is neither served from the cache nor remembered.
    const bool cacheable = (epoch & 1u) == 0 && sender == context->sender &&
                           destinationCount <= MIG_GENERATOR_CAPABILITY_CACHE_DESTINATIONS;
    auto &cached = context->capability;
    // The cheap comparisons come first and the references last. A group is matched by its address
    // and its destination count is stored as 0, so the caller's destinationCount plays no part in
    // the comparison when a group is given.
    if (cacheable && cached.valid && cached.epoch == epoch && cached.group == group &&
        cached.destinationCount == (group != nullptr ? 0 : destinationCount) &&
        (group != nullptr ||
         MIGGenerator_sameReferences(cached.destinationWRs, destinationWRs, destinationCount))) {
        *messageSizeMax = cached.messageSizeMax;
        *gatherCountMax = cached.gatherCountMax;
        return true;
    }
    // The sender is asked about either the group or the references, never both: with a group the
    // reference list goes in as null with count 0, even if the caller passed one.
    const bool queried =
        group != nullptr
            ? QAVNetioSender_queryLeastCommonCapability(sender, messageSizeMax, gatherCountMax, group,
                                                        nullptr, 0, worker)
            : QAVNetioSender_queryLeastCommonCapability(sender, messageSizeMax, gatherCountMax, nullptr,
                                                        destinationWRs, destinationCount, worker);
    // The answer is remembered only if the epoch is unchanged. Say it was 4 before the query and 6
    // after: the limits are still returned for this message, but the next one asks again. A
    // question that cannot be cached, or a failed query, also discards the answer remembered
    // earlier.
    cached.valid = queried && cacheable && QAVNetioSender_getConfigurationEpoch(sender) == epoch;
    if (cached.valid) {
        cached.epoch = epoch;
        cached.group = group;
        cached.destinationCount = group != nullptr ? 0 : destinationCount;
        // The count is checked because an empty list may come with a null pointer, which memcpy
        // does not accept even for 0 octets.
        if (group == nullptr && destinationCount > 0) {
            memcpy(cached.destinationWRs, destinationWRs,
                   sizeof(REDAWeakReference) * (size_t)destinationCount);
        }
        cached.messageSizeMax = *messageSizeMax;
        cached.gatherCountMax = *gatherCountMax;
    }
    return queried;
}

bool MIGGenerator_beginMessage(MIGGenerator *generator, int byteOrder, QAVNetioDestinationGroup *group,
                               const REDAWeakReference *destinationWRs, int32_t destinationCount, int32_t,
                               REDAWorker *worker) {
    const char *const METHOD_NAME = "MIGGenerator_beginMessage";
    // Finish the worker's previous message first, as no flush is made here. The unnamed int32_t
    // parameter is ignored.
    if (generator == nullptr || worker == nullptr) {
        MIGGenerator_preconditionFailed(METHOD_NAME);
        return false;
    }
    MIGGeneratorContext *context = MIGGenerator_getContext(generator, worker, METHOD_NAME);
    if (context == nullptr) {
        return false;
    }
    int32_t messageSizeMax = 0;
    int32_t gatherCountMax = 0;
    // The limits go into locals first. If the query fails, the context still has the destinations
    // and limits of the message before.
    if (!MIGGenerator_leastCommonCapability(context, group, destinationWRs, destinationCount, &messageSizeMax,
                                            &gatherCountMax, worker)) {
        return false;
    }
    context->destinationGroup = group;
    context->destinationWRs = destinationWRs;
    context->destinationCount = destinationCount;
    // The smaller of the two limits holds: with 16 from the transports and 64 from the generator,
    // a message gets at most 16 entries.
    context->maxEntries =
        gatherCountMax < generator->gatherEntryCount ? gatherCountMax : generator->gatherEntryCount;
    context->maxMessageSize = messageSizeMax;
    // Any value other than the big-endian constant selects little-endian.
    context->littleEndian = byteOrder != MIG_GENERATOR_BYTE_ORDER_BIG_ENDIAN;
    // The reset comes last, so the empty message starts with the new limits, destinations and byte
    // order already in place.
    MIGGeneratorContext_reset(context);
    return true;
}

bool MIGGenerator_finishMessage(MIGGenerator *generator, REDAWorker *worker) {
    const char *const METHOD_NAME = "MIGGenerator_finishMessage";
    if (generator == nullptr || worker == nullptr) {
        MIGGenerator_preconditionFailed(METHOD_NAME);
        return false;
    }
    MIGGeneratorContext *context = MIGGenerator_getContext(generator, worker, METHOD_NAME);
    if (context == nullptr) {
        return false;
    }
    // This is the same flush that MIGGenerator_writeWithRetry uses when a message is full. The
    // result covers only this last send: a failed send along the way was reported by the add
    // operation that caused it.
    return MIGGeneratorContext_flush(context, worker);
}

// ---- add operations ----

bool MIGGenerator_addData(MIGGenerator *generator, int32_t *sizeOut, const MIGGuid *readerGuid,
                          MIGEntityId writerId, const MIGGeneratorSample *sample, int32_t payloadIndex,
                          REDAWorker *worker) {
    // The id and the writer function must name the same kind: the in-place pass goes by the id,
    // the retry path by the function. A mismatch would make the submessage depend on whether the
    // sample happened to fit.
    return MIGGenerator_addDataKind(generator, sizeOut, readerGuid, writerId, sample, payloadIndex, worker,
                                    MIG_SUBMESSAGE_ID_DATA, MIGGeneratorContext_addData,
                                    "MIGGenerator_addData");
}

bool MIGGenerator_addDataSession(MIGGenerator *generator, int32_t *sizeOut, const MIGGuid *readerGuid,
                                 MIGEntityId writerId, const MIGGeneratorSample *sample, int32_t payloadIndex,
                                 REDAWorker *worker) {
    // Same path as MIGGenerator_addData, so true can also mean a dropped sample here; sizeOut
    // tells.
    return MIGGenerator_addDataKind(generator, sizeOut, readerGuid, writerId, sample, payloadIndex, worker,
                                    MIG_SUBMESSAGE_ID_DATA_SESSION, MIGGeneratorContext_addDataSession,
                                    "MIGGenerator_addDataSession");
}

bool MIGGenerator_addDataBatch(MIGGenerator *generator, int32_t *sizeOut, const MIGGuid *readerGuid,
                               MIGEntityId writerId, const MIGGeneratorSample *sample, int32_t payloadIndex,
                               REDAWorker *worker) {
    // The retry moves the batch as a whole to the next message. It is not split, so a batch too
    // big for an empty message is dropped.
    return MIGGenerator_addDataKind(generator, sizeOut, readerGuid, writerId, sample, payloadIndex, worker,
                                    MIG_SUBMESSAGE_ID_DATA_BATCH, MIGGeneratorContext_addDataBatch,
                                    "MIGGenerator_addDataBatch");
}

bool MIGGenerator_addDataFrag_new(MIGGenerator *generator, int32_t *sizeOut, const MIGGuid *readerGuid,
                                  MIGEntityId writerId, const MIGGeneratorSample *sample,
                                  int32_t fragmentsWanted, uint32_t startingFragmentNumber,
                                  int32_t fragmentSize, int32_t *fragmentsWritten, int keepDataFlag,
                                  int32_t payloadIndex, REDAWorker *worker) {
    const char *const METHOD_NAME = "MIGGenerator_addDataFrag_new";
    if (generator == nullptr || readerGuid == nullptr || sample == nullptr || worker == nullptr) {
        MIGGenerator_preconditionFailed(METHOD_NAME);
        return false;
    }
    MIGGeneratorContext *context = MIGGenerator_getContext(generator, worker, METHOD_NAME);
    if (context == nullptr) {
        return false;
    }
    // There is no in-place pass for fragments, so each call goes through the retry. The lambda
    // hands sizeOut and fragmentsWritten to the context's writer, and nothing in this function
    // resets them when the outcome is not WRITTEN.
    const MIGGeneratorOutcome outcome =
        MIGGenerator_writeWithRetry(context, worker, [&](int32_t *failReason) {
            return MIGGeneratorContext_addInfos(context, failReason, sample, &readerGuid->prefix) &&
                   MIGGeneratorContext_addDataFrag(context, failReason, sizeOut, readerGuid->objectId,
                                                   writerId, sample, fragmentsWanted, startingFragmentNumber,
                                                   fragmentSize, fragmentsWritten, keepDataFlag, payloadIndex,
                                                   worker);
        });
    // Unlike the other DATA kinds, lack of room ends in the log line and false. The caller must
    // not count the wanted fragments as sent.
    if (outcome == MIGGeneratorOutcome::NO_ROOM) {
        MIGGenerator_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &MIG_GENERATOR_SERIALIZE_BUFFER_TOO_SMALL);
    }
    return outcome == MIGGeneratorOutcome::WRITTEN;
}

bool MIGGenerator_addGap(MIGGenerator *generator, int32_t *sizeOut, uint8_t flags, const MIGGuid *readerGuid,
                         MIGEntityId writerId, const REDASequenceNumber *gapStart,
                         const MIGSequenceNumberSet *gapList, REDAWorker *worker) {
    const char *const METHOD_NAME = "MIGGenerator_addGap";
    if (generator == nullptr || readerGuid == nullptr || gapStart == nullptr || gapList == nullptr ||
        worker == nullptr) {
        MIGGenerator_preconditionFailed(METHOD_NAME);
        return false;
    }
    MIGGeneratorContext *context = MIGGenerator_getContext(generator, worker, METHOD_NAME);
    // The destination prefix comes from the reader, since a gap travels from writer to reader. The
    // result is true only for WRITTEN, so no room and refusal look alike to the caller.
    return context != nullptr &&
           MIGGenerator_writeWithRetry(context, worker, [&](int32_t *failReason) {
               return MIGGeneratorContext_addInfos(context, failReason, nullptr, &readerGuid->prefix) &&
                      MIGGeneratorContext_addGap(context, failReason, sizeOut, flags, readerGuid->objectId,
                                                 writerId, gapStart, gapList);
           }) == MIGGeneratorOutcome::WRITTEN;
}

bool MIGGenerator_addHeartbeat(MIGGenerator *generator, uint8_t flags, const MIGGuid *readerGuid,
                               MIGEntityId writerId, const REDASequenceNumber *firstSn,
                               const REDASequenceNumber *lastSn, const REDASequenceNumber *firstVirtualSn,
                               const REDASequenceNumber *lastVirtualSn, int32_t count, int32_t kind,
                               REDAWorker *worker) {
    const char *const METHOD_NAME = "MIGGenerator_addHeartbeat";
    // The two virtual numbers are left out of this check because a plain heartbeat has none.
    if (generator == nullptr || readerGuid == nullptr || firstSn == nullptr || lastSn == nullptr ||
        worker == nullptr) {
        MIGGenerator_preconditionFailed(METHOD_NAME);
        return false;
    }
    MIGGeneratorContext *context = MIGGenerator_getContext(generator, worker, METHOD_NAME);
    if (context == nullptr) {
        return false;
    }
    // The heartbeat a reliable writer piggy-backs on its samples: nearly always room for it.
    if (kind == MIG_GENERATOR_HEARTBEAT_KIND_HEARTBEAT &&
        MIGGeneratorContext_addHeartbeatInPlace(context, flags, readerGuid, writerId, firstSn, lastSn,
                                                count)) {
        return true;
    }
    // The other heartbeat kinds always come this way: the in-place function takes no virtual
    // numbers and could not write them. A plain heartbeat arrives here only when it did not fit in
    // place, and is then written anew with its INFO_DST.
    return MIGGenerator_writeWithRetry(context, worker, [&](int32_t *failReason) {
               return MIGGeneratorContext_addInfos(context, failReason, nullptr, &readerGuid->prefix) &&
                      MIGGeneratorContext_addHeartbeat(context, failReason, flags, readerGuid->objectId,
                                                       writerId, firstSn, lastSn, firstVirtualSn,
                                                       lastVirtualSn, count, kind);
           }) == MIGGeneratorOutcome::WRITTEN;
}

bool MIGGenerator_addAck(MIGGenerator *generator, int32_t *sizeOut, uint8_t flags, MIGEntityId readerId,
                         const MIGGuid *writerGuid, const MIGSequenceNumberSet *readerSnState, int32_t count,
                         int32_t kind, REDAWorker *worker) {
    const char *const METHOD_NAME = "MIGGenerator_addAck";
    if (generator == nullptr || writerGuid == nullptr || readerSnState == nullptr || worker == nullptr) {
        MIGGenerator_preconditionFailed(METHOD_NAME);
        return false;
    }
    MIGGeneratorContext *context = MIGGenerator_getContext(generator, worker, METHOD_NAME);
    return context != nullptr &&
           MIGGenerator_writeWithRetry(context, worker, [&](int32_t *failReason) {
               // The roles are reversed against the writer's submessages: an acknowledgement
               // travels from reader to writer, so INFO_DST takes the writer's prefix and only the
               // reader's entity id is needed.
               return MIGGeneratorContext_addInfos(context, failReason, nullptr, &writerGuid->prefix) &&
                      MIGGeneratorContext_addAck(context, failReason, sizeOut, flags, readerId,
                                                 writerGuid->objectId, readerSnState, count, kind);
           }) == MIGGeneratorOutcome::WRITTEN;
}

bool MIGGenerator_addNackFrag(MIGGenerator *generator, uint8_t flags, MIGEntityId readerId,
                              const MIGGuid *writerGuid, const REDASequenceNumber *writerSn,
                              const MIGFragmentNumberSet *fragmentNumberState, int32_t count,
                              REDAWorker *worker) {
    const char *const METHOD_NAME = "MIGGenerator_addNackFrag";
    if (generator == nullptr || writerGuid == nullptr || writerSn == nullptr ||
        fragmentNumberState == nullptr || worker == nullptr) {
        MIGGenerator_preconditionFailed(METHOD_NAME);
        return false;
    }
    MIGGeneratorContext *context = MIGGenerator_getContext(generator, worker, METHOD_NAME);
    return context != nullptr &&
           MIGGenerator_writeWithRetry(context, worker, [&](int32_t *failReason) {
               // The writer is again the remote side, so its prefix selects the destination.
               // writerSn names the one sample whose fragments the set lists.
               return MIGGeneratorContext_addInfos(context, failReason, nullptr, &writerGuid->prefix) &&
                      MIGGeneratorContext_addNackFrag(context, failReason, flags, readerId,
                                                      writerGuid->objectId, writerSn, fragmentNumberState,
                                                      count);
           }) == MIGGeneratorOutcome::WRITTEN;
}

// ---- samples ----

bool MIGGeneratorSample_set(MIGGeneratorSample *sample, const REDASequenceNumber *sequenceNumber,
                            const REDASequenceNumber *thirdSequenceNumber,
                            const REDASequenceNumber *virtualSequenceNumber, int32_t batchLastSampleOffset,
                            const MIGKeyHash *keyHash, const QAVClockTime *sourceTimestamp,
                            const MIGGuid *guid, uint8_t flags, uint16_t extraFlags, const void *,
                            const VORN_Transport_Buffer *receivedPayload,
                            const VORN_Transport_Buffer *inlineQos, VORN_Transport_Buffer *inlinePieceB,
                            VORN_Transport_Buffer *inlinePieceA, const VORN_Transport_Buffer *sampleInfo,
                            MIGGeneratorSamplePayload *payloads) {
    // Each optional input may be null, but a receivedPayload that is given must point at octets.
    // The check comes before the sample is touched, so a refusal leaves it unchanged.
    if (sample == nullptr || (receivedPayload != nullptr && receivedPayload->pointer == nullptr)) {
        MIGGenerator_preconditionFailed("MIGGeneratorSample_set");
        return false;
    }
    // This value stands for a number the caller did not supply. Only the virtual and third numbers
    // use it; a missing sequenceNumber becomes 0 instead.
    const REDASequenceNumber unknown = {-1, 0xffffffff};
    *sample = MIGGeneratorSample{};
    sample->sequenceNumber = sequenceNumber != nullptr ? *sequenceNumber : REDASequenceNumber{0, 0};
    sample->virtualSequenceNumber = virtualSequenceNumber != nullptr ? *virtualSequenceNumber : unknown;
    sample->thirdSequenceNumber = thirdSequenceNumber != nullptr ? *thirdSequenceNumber : unknown;
    if (keyHash != nullptr) {
        sample->keyHash = *keyHash;
    } else {
        // Without a key hash the length is still that of the full value, so the sample does not
        // carry a hash of length 0.
        sample->keyHash.length = sizeof(sample->keyHash.value);
    }
    if (sourceTimestamp != nullptr) {
        sample->sourceTimestamp = *sourceTimestamp;
        // The flag is raised only together with a copied time. MIGGeneratorContext_addInfos reads
        // it to choose between that time and a null one.
        sample->timestampValid = 1;
    }
    if (guid != nullptr) {
        sample->directedReaderGuid = *guid;
    }
    sample->flags = flags;
    // Only the pointer is kept, so the caller's payload array must outlive the sample's use. The
    // same goes for inlinePieceB and inlinePieceA below.
    sample->payloads = payloads;
    if (receivedPayload != nullptr) {
        // The buffer descriptor is copied but not the octets it points at, so those must stay in
        // place while the sample is in use.
        sample->receivedPayload = *receivedPayload;
    }
    if (inlineQos != nullptr) {
        sample->inlineQos = *inlineQos;
    }
    sample->inlinePieceB = inlinePieceB;
    sample->inlinePieceA = inlinePieceA;
    sample->inlinePieceAFlag = 0;
    // The offset is set to -1 because 0 could be a real position.
    sample->contentFilterInfoOffset = -1;
    sample->extraFlags = extraFlags;
    // The saved length and time are taken after their originals are set; placed earlier they would
    // record the values of a blank sample. Without an inlineQos the saved length is that of the
    // blank buffer.
    sample->savedInlineQosLength = sample->inlineQos.length;
    sample->savedSourceTimestamp = sample->sourceTimestamp;
    sample->batchLastSampleOffset = batchLastSampleOffset;
    if (sampleInfo != nullptr) {
        sample->sampleInfo = *sampleInfo;
    }
    // The pointer leads into the sample itself. A plain copy of the struct would still point at
    // the original's sampleInfo, so a copy has to set this field again.
    sample->sampleInfos = &sample->sampleInfo;
    return true;
}
