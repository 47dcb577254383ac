// The reliability engine's reader callbacks: samples, lost and committed ranges and free space
// go to the local reader's queue (keyless readers) or collator (keyed readers); what the queue
// reports becomes the reader's statuses and condition triggers; remote writer activity brings
// an inactive match back; and a thread waiting for historical data is woken once every matched
// writer has had what it announced committed.
//
// Records. A callback reaches its match ("pres reader matching remote writer") by the weak
// reference the engine hands back, the local reader and the remote writer through the match's
// read-only area. The match lives in its reader's exclusive area, so claiming it enters the
// reader's area and the reader's own claim re-enters it; the remote writer lives in the remote
// endpoint area and is always released before any listener is called. Listeners, the match
// status update and the status conditions run with the reader's area held but the claims on
// the match and the reader dropped, so that a listener may reach the reader again through a
// cursor of its own. A new sample claims its remote writer only to bring an inactive match back
// or to copy the writer's strength again after a remote writer changed: what it tells of the
// writer (its number, its reception time) is noted on the match, where the readers of the
// writer's last-available numbers and liveliness fold it in.
//
// Cursors. The engine may call back while an operation of the same thread holds the service's
// first cursors (linking registers a remote writer with the engine, which may ask for the free
// count at once), so the callbacks use cursors of their own: the second of the match and remote
// writer tables and the third of the reader table.

#include "pres/service/ps_reader_listener.h"

#include <bit>

#include "commend/facade/facade.h"
#include "platform/osapi/semaphore.h"
#include "platform/reda/cursor.h"
#include "pres/participant/status_condition.h"
#include "pres/reader/cst_reader_collator.h"
#include "pres/service/ps_link.h"
#include "pres/service/ps_local_endpoint.h"
#include "pres/service/ps_neighbours.h"
#include "pres/service/ps_notify.h"
#include "pres/service/ps_remote_endpoint.h"
#include "pres/service/ps_service_internal.h"
#include "wire/cdr/key_hash.h"

bool PRESPsService_isKeylessReader(uint32_t readerObjectId) {
    const uint32_t kind = readerObjectId & PRES_ENTITY_KIND_ROLE_MASK;
    return kind == 0x03 || kind == PRES_ENTITY_KIND_READER_NO_KEY ||
           kind == PRES_ENTITY_KIND_VENDOR_READER_NO_KEY;
}

void PRESPsService_activateWriterQueue(PRESPsServiceReaderRW *reader, PRESPsServiceReaderMatchRW *match,
                                       bool keyless) {
    if (keyless) {
        PRESPsReaderQueue_activateRemoteWriterQueue(reader->queue, match->keylessWriterQueue);
    } else {
        PRESCstReaderCollator_activateRemoteWriterQueue(reader->collator, match->keyedWriterQueue);
    }
}

void PRESPsService_readWriterQueueCommittedSn(PRESPsServiceReaderRW *reader,
                                              PRESPsServiceReaderMatchRW *match, bool keyless) {
    if (keyless) {
        PRESPsReaderQueue_getRemoteWriterQueueCommittedSn(reader->queue, &match->committedSn,
                                                          match->keylessWriterQueue);
    } else {
        PRESCstReaderCollator_getRemoteWriterQueueCommittedSn(reader->collator, &match->committedSn,
                                                              match->keyedWriterQueue);
    }
}

bool PRESPsService_otherChannelAlive(REDACursor *siblingCursor, const PRESPsServiceReaderMatchKey &matchKey,
                                     const PRESPsServiceRemoteEndpointKey &remoteWriterGuid,
                                     int32_t channelCount) {
    // The leading fields of a match's read-write area, copied without claiming it.
    struct {
        uint32_t state;
        int32_t matched;
    } head = {};
    static_assert(offsetof(PRESPsServiceReaderMatchRW, matched) == sizeof(uint32_t),
                  "state and matched lead the match record");
    for (int32_t channel = 0; channel < channelCount; ++channel) {
        PRESPsServiceReaderMatchKey sibling = {remoteWriterGuid, matchKey.readerObjectId};
        sibling.channelWriterGuid.objectId += (uint32_t)channel << 8;
        if (sibling.channelWriterGuid.objectId == matchKey.channelWriterGuid.objectId) {
            continue;
        }
        if (REDACursor_gotoKeyEqual(siblingCursor, nullptr, &sibling) &&
            REDACursor_copyReadWriteArea(siblingCursor, nullptr, &head, (int32_t)sizeof(head), 0, 0) &&
            head.matched != 0 && head.state == PRES_MATCH_STATE_ACTIVE) {
            return true;
        }
    }
    return false;
}

bool PRESPsService_applyReaderStates(PRESPsServiceReaderRW *reader, uint16_t stateMask,
                                     const PRESQuerySlotChanges &changedSlots, bool update,
                                     REDAWorker *worker) {
    bool pending = false;
    reader->readTrigger.stateMask = stateMask;
    if (reader->readConditionCount != 0) {
        if (update) {
            PRESPsReader_updateReadConditionTriggers(reader, worker);
        } else if (PRESPsReader_markReadConditionTriggers(reader, worker)) {
            pending = true;
        }
    }
    // Only the changed slots, lowest first: most calls change none.
    static_assert(PRES_PS_READER_QUERY_SLOT_MAX == 32, "one bit of the mask per slot");
    for (uint32_t left = changedSlots.mask; left != 0; left &= left - 1) {
        const int32_t slot = std::countr_zero(left);
        reader->queryTriggers[slot].stateMask = changedSlots.states[slot];
        if (PRESPsReader_updateQueryConditionTriggers(reader, slot, worker) && !update) {
            pending = true;
        }
    }
    return pending;
}

namespace {

// A status count grows by more: a writer's sequence numbers can skip more samples than the
// 32-bit counts hold, so a count stops at its most instead of wrapping to a negative one.
int32_t PRESPsReaderListener_addToCount(int32_t count, int32_t more) {
    return more > 0 && count > INT32_MAX - more ? INT32_MAX : count + more;
}

constexpr int32_t PRES_PS_SERVICE_READER_LISTENER_MATCH_CURSOR = 1;
// The cursor that looks at the other channels' matches of the same pair.
constexpr int32_t PRES_PS_SERVICE_READER_LISTENER_SIBLING_CURSOR = 2;
constexpr int32_t PRES_PS_SERVICE_READER_LISTENER_REMOTE_WRITER_CURSOR = 1;
constexpr int32_t PRES_PS_SERVICE_READER_LISTENER_READER_CURSOR = 2;

const QAVLogMessageTemplate PRES_PS_SERVICE_LIVELINESS_CHANGE_ss = {0x020D6010,
                                                                    "%s liveliness change to %s\n"};

constexpr int32_t PRES_PS_SERVICE_KEY_HASH_LENGTH = 16;

// The kinds whose collators hold writer queues back until another writer's data completes them.
bool PRESPsService_commitsPendingWriterQueues(uint32_t objectId) {
    const uint32_t kind = objectId & PRES_ENTITY_KIND_ROLE_MASK;
    return kind == PRES_ENTITY_KIND_WRITER_WITH_KEY || kind == PRES_ENTITY_KIND_READER_WITH_KEY ||
           kind == PRES_ENTITY_KIND_VENDOR_READER_WITH_KEY;
}

bool PRESPsService_isUnknownSn(const REDASequenceNumber &sn) {
    return sn.high == REDA_SEQUENCE_NUMBER_UNKNOWN.high && sn.low == REDA_SEQUENCE_NUMBER_UNKNOWN.low;
}

// What one queue operation reports.
struct PRESPsReaderQueueOutcome {
    int dataAvailable;
    int32_t lostCount;
    int32_t rejectedCount;
    int32_t rejectedReason;
    MIGKeyHash keyHash;  // of a rejected instance; reported by collators only
    uint16_t stateMask;
    PRESQuerySlotChanges changedSlots;
};

// The counts and the rejected instance of one more queue operation, nothing reported yet.
void PRESPsReaderQueueOutcome_clearCounts(PRESPsReaderQueueOutcome *outcome) {
    outcome->dataAvailable = 0;
    outcome->lostCount = 0;
    outcome->rejectedCount = 0;
    outcome->rejectedReason = 0;
    outcome->keyHash = MIGKeyHash{};
    outcome->keyHash.length = PRES_PS_SERVICE_KEY_HASH_LENGTH;
}

// The queues change the state mask only when what they hold changes: it starts as the reader's
// present states, or a call that stores nothing would clear them (and with them the read
// conditions' triggers) while the samples are still there. Of the changed query slots only
// the mask is cleared: a slot's state is written with its bit and read only under it, and this
// runs for every sample.
PRESPsReaderQueueOutcome PRESPsReaderQueueOutcome_new(const PRESPsServiceReaderRW *reader) {
    PRESPsReaderQueueOutcome outcome;
    PRESPsReaderQueueOutcome_clearCounts(&outcome);
    outcome.stateMask = reader->readTrigger.stateMask;
    outcome.changedSlots.mask = 0;
    return outcome;
}

// One callback's records and what it has done to them. The cursors are finished, the last
// started first, when the call goes out of scope.
class PRESPsReaderListenerCall {
public:
    PRESPsReaderListenerCall(PRESPsService *service, const char *methodName, REDAWorker *worker)
        : service_(service), methodName_(methodName), worker_(worker) {}
    PRESPsReaderListenerCall(const PRESPsReaderListenerCall &) = delete;
    PRESPsReaderListenerCall &operator=(const PRESPsReaderListenerCall &) = delete;
    // The cursors are finished (the last started first), then a match claimed without a cursor
    // is released: its new modification epoch published while the area is still held.
    ~PRESPsReaderListenerCall() {
        cursors_.finishAll();
        REDARecordClaim_end(&matchClaim_);
    }

    // The match by the engine's reference: its key and read-only area copied and, with claim,
    // its read-write area claimed.
    bool reachMatch(const COMMENDPresHandle *handle, uint32_t staleLevel,
                    const QAVLogMessageTemplate *missing, bool claim) {
        const char *const tableName = PRES_PS_SERVICE_READER_MATCHING_REMOTE_WRITER_TABLE;
        matchCursor_ = cursors_.push(PRESPsService_startCursor(&service_->readerMatchingRemoteWriterTable,
                                                               PRES_PS_SERVICE_READER_LISTENER_MATCH_CURSOR,
                                                               tableName, false, methodName_, worker_));
        if (matchCursor_ == nullptr) {
            return false;
        }
        if (handle == nullptr || !REDACursor_gotoWeakReference(matchCursor_, nullptr, &handle->record)) {
            PRESPsService_log(staleLevel, methodName_, &REDA_TABLE_GOTO_WR_FAILURE_s, tableName);
            return false;
        }
        const auto *key = static_cast<const PRESPsServiceReaderMatchKey *>(REDACursor_getKey(matchCursor_));
        const auto *readOnly =
            static_cast<const PRESPsServiceReaderMatchRO *>(REDACursor_getReadOnlyArea(matchCursor_));
        if (claim) {
            match = static_cast<PRESPsServiceReaderMatchRW *>(REDACursor_modifyReadWriteArea(matchCursor_));
        }
        if (key == nullptr || readOnly == nullptr || (claim && match == nullptr)) {
            PRESPsService_log(QAVLog_LEVEL_ERROR, methodName_, missing, tableName);
            return false;
        }
        matchKey = *key;
        // The read-only area is not copied: its weak references never change and the cursor
        // keeps the record for the call; its notes change under other threads' folding.
        matchArea_ = readOnly;
        return true;
    }

    // reachMatch with claim for a caller that holds the reader's area (callerHoldsArea of
    // reachMatchReader): the match, which lives in that area, is claimed without a cursor. Every
    // removal of a match claims it first (so enters that area), so while this thread holds the
    // area the match a valid reference names stays in its table, and in memory without a started
    // cursor; lock-free copies of the match still see its modification in progress. Anything
    // else (a stale reference, the area not held, the record owned by a cursor) takes the cursor,
    // which logs as before.
    bool reachMatchHeld(const COMMENDPresHandle *handle, uint32_t staleLevel,
                        const QAVLogMessageTemplate *missing) {
        const void *key = nullptr;
        const void *readOnly = nullptr;
        void *readWrite = nullptr;
        if (handle == nullptr ||
            !REDARecordClaim_begin(&matchClaim_, &handle->record, worker_, &key, &readOnly, &readWrite) ||
            readOnly == nullptr) {
            REDARecordClaim_end(&matchClaim_);
            return reachMatch(handle, staleLevel, missing, true);
        }
        matchKey = *static_cast<const PRESPsServiceReaderMatchKey *>(key);
        matchArea_ = static_cast<const PRESPsServiceReaderMatchRO *>(readOnly);
        match = static_cast<PRESPsServiceReaderMatchRW *>(readWrite);
        return true;
    }

    // The reached match's reader and remote writer.
    const REDAWeakReference &readerWR() const { return matchArea_->readerWR; }
    const REDAWeakReference &remoteWriterWR() const { return matchArea_->remoteWriterWR; }

    // What a sample tells of its remote writer, noted on the claimed match rather than on the
    // remote writer's record: whoever reads the writer's last-available numbers or its
    // liveliness folds the matches' notes in.
    void noteSample(const REDASequenceNumber &sn, const QAVClockTime &receptionTime) {
        PRESPsServiceReaderMatchRO_noteSample(matchArea_, sn, receptionTime);
    }

    // The strength a sample with number sn is delivered with: one the writer had sent before its
    // strength last changed keeps the strength it had then. The claimed match keeps a copy of
    // what that takes from the remote writer's record, taken again (the record claimed for it)
    // after any remote writer was asserted or removed since; the sample's note was made before
    // the count is read. False when the remote writer cannot be reached.
    bool sampleStrength(const REDASequenceNumber &sn, uint32_t staleLevel, int32_t *strength) {
        const uint32_t changes = service_->remoteWriterChanges.load();
        if (match->strengthCopied == 0 || match->strengthChanges != changes) {
            if (!reachRemoteWriter(staleLevel)) {
                return false;
            }
            uint32_t channel = 0;
            match->strengthChannelKnown = channelIndex(&channel) ? 1 : 0;
            match->strengthChangeSn = match->strengthChannelKnown != 0 ? remoteWriter->channelSnCopy[channel]
                                                                       : REDASequenceNumber{0, 0};
            match->ownershipStrength = remoteWriter->ownershipStrength;
            match->previousOwnershipStrength = remoteWriter->previousOwnershipStrength;
            match->strengthChanges = changes;
            match->strengthCopied = 1;
        }
        const bool sentAfterStrengthChange =
            match->strengthChannelKnown == 0 || REDASequenceNumber_compare(&sn, &match->strengthChangeSn) > 0;
        *strength = sentAfterStrengthChange ? match->ownershipStrength : match->previousOwnershipStrength;
        return true;
    }

    // The match by the engine's reference, claimed, when it is linked (nothing reaches the reader
    // of a match that is not: quietly false), then its reader.
    bool reachLinkedMatchAndReader(const COMMENDPresHandle *handle, uint32_t staleLevel,
                                   const QAVLogMessageTemplate *readerMissing) {
        return reachMatch(handle, staleLevel, &QAVLOG_GET_FAILURE_s, true) &&
               (match->state & PRES_MATCH_STATE_CREATED) == 0 && reachMatchReader(readerMissing);
    }

    // The reader by reference, claimed, its handle enabled.
    bool reachReader(const REDAWeakReference &readerWR, const QAVLogMessageTemplate *missing) {
        if (!gotoReader(readerWR)) {
            return false;
        }
        reader = static_cast<PRESPsServiceReaderRW *>(REDACursor_modifyReadWriteArea(readerCursor_));
        if (reader == nullptr) {
            PRESPsService_log(QAVLog_LEVEL_ERROR, methodName_, missing, PRES_PS_SERVICE_READER_TABLE);
            return false;
        }
        readerClaimed_ = true;
        return checkReaderEnabled();
    }

    // The reader of the claimed match, reached without claiming its record: the match lives in
    // the reader's area, so the match's claim holds that area already, and what the callback
    // changes on the reader is changed under it. The reader's record is found by reference
    // (which proves it still the match's reader and keeps it in memory for the call), its
    // read-write area is the one the match noted; the first callback of a match claims the
    // record once to learn it. Left unclaimed, the record's modification epoch stays published,
    // so lock-free copies of it (the link walk's, the listener lookup's) need not wait for a
    // listener the callback calls.
    //
    // callerHoldsArea: the engine called with the reader's area entered since before the match
    // was reached (it claims its remote writer record, which lives in that area, before handing
    // a sample on). Then the noted area is used without looking the record up: a reader with
    // matches leaves its table only through PRESPsDestroy_reader, which holds that area from its
    // claim on the reader through the removal of the reader's matches to the removal of the
    // record, so while this thread has held the area since before it reached the match by
    // reference, the match's reader is there. Its state is checked all the same.
    bool reachMatchReader(const QAVLogMessageTemplate *missing, bool callerHoldsArea = false) {
        if (callerHoldsArea && match->readerRecord != nullptr) {
            reader = match->readerRecord;
            return checkReaderEnabled();
        }
        if (!gotoReader(readerWR())) {
            return false;
        }
        if (match->readerRecord == nullptr) {
            match->readerRecord =
                static_cast<PRESPsServiceReaderRW *>(REDACursor_modifyReadWriteArea(readerCursor_));
            if (match->readerRecord == nullptr) {
                PRESPsService_log(QAVLog_LEVEL_ERROR, methodName_, missing, PRES_PS_SERVICE_READER_TABLE);
                return false;
            }
            REDACursor_finishReadWriteArea(readerCursor_);
        }
        reader = match->readerRecord;
        return checkReaderEnabled();
    }

    // The reader's record by reference, the cursor on it.
    bool gotoReader(const REDAWeakReference &readerWR) {
        const char *const tableName = PRES_PS_SERVICE_READER_TABLE;
        readerCursor_ = cursors_.push(PRESPsService_startCursor(&service_->readerTable,
                                                                PRES_PS_SERVICE_READER_LISTENER_READER_CURSOR,
                                                                tableName, false, methodName_, worker_));
        if (readerCursor_ == nullptr) {
            return false;
        }
        if (!REDACursor_gotoWeakReference(readerCursor_, nullptr, &readerWR)) {
            PRESPsService_log(QAVLog_LEVEL_ERROR, methodName_, &REDA_TABLE_GOTO_WR_FAILURE_s, tableName);
            return false;
        }
        return true;
    }

    // The reached reader's handle is enabled; its kind is noted.
    bool checkReaderEnabled() {
        const char *const tableName = PRES_PS_SERVICE_READER_TABLE;
        if (reader->handle == nullptr || reader->handle->head.state != PRES_ENTITY_STATE_ENABLED) {
            PRESPsService_log(QAVLog_LEVEL_ERROR, methodName_, &QAVLOG_ALREADY_DESTROYED_s, tableName);
            return false;
        }
        keyless_ = PRESPsService_isKeylessReader(reader->handle->head.guid.objectId);
        return true;
    }

    // The remote writer of the match, claimed.
    bool reachRemoteWriter(uint32_t staleLevel) {
        const char *const tableName = PRES_PS_SERVICE_REMOTE_WRITER_TABLE;
        remoteWriterCursor_ = cursors_.push(PRESPsService_startCursor(
            &service_->remoteWriterTable, PRES_PS_SERVICE_READER_LISTENER_REMOTE_WRITER_CURSOR, tableName,
            false, methodName_, worker_));
        if (remoteWriterCursor_ == nullptr) {
            return false;
        }
        if (!REDACursor_gotoWeakReference(remoteWriterCursor_, nullptr, &remoteWriterWR())) {
            PRESPsService_log(staleLevel, methodName_, &REDA_TABLE_GOTO_WR_FAILURE_s, tableName);
            return false;
        }
        remoteWriter =
            static_cast<PRESPsServiceRemoteWriterRW *>(REDACursor_modifyReadWriteArea(remoteWriterCursor_));
        if (remoteWriter == nullptr) {
            PRESPsService_log(QAVLog_LEVEL_ERROR, methodName_, &REDA_TABLE_MODIFY_FAILURE_s, tableName);
            return false;
        }
        return true;
    }

    void releaseRemoteWriter() {
        if (remoteWriterCursor_ != nullptr) {
            REDACursor_finishReadWriteArea(remoteWriterCursor_);
            REDACursor_finish(remoteWriterCursor_);
            remoteWriterCursor_ = nullptr;
        }
        remoteWriter = nullptr;
    }

    // The match's and the reader's areas stay held; a listener may claim them again.
    void dropClaims() {
        if (matchCursor_ != nullptr) {
            REDACursor_clearReadWriteAreaOwner(matchCursor_);
        }
        if (readerClaimed_) {
            REDACursor_clearReadWriteAreaOwner(readerCursor_);
        }
    }

    // The match's channel: how far its key's entity id lies above the remote writer's own, in
    // units of 0x100. False when the remote writer record has no entry for it.
    bool channelIndex(uint32_t *index) const {
        const uint32_t channel =
            (matchKey.channelWriterGuid.objectId - match->remoteWriterGuid.objectId) >> 8;
        if (remoteWriter->channelLastAvailableSn == nullptr || remoteWriter->channelSnCopy == nullptr ||
            remoteWriter->channelCount < 1 || channel >= (uint32_t)remoteWriter->channelCount) {
            return false;
        }
        *index = channel;
        return true;
    }

    // An inactive match becomes active: its writer queue counts as alive again in the reader.
    // Liveliness belongs to the (reader, remote writer) pair: the reader hears of it unless
    // another channel of the same writer is already alive in it, whatever the other readers of
    // that writer saw. The match, the reader and the remote writer are claimed.
    void activate() {
        PRESPsService_activateWriterQueue(reader, match, keyless_);
        match->state = PRES_MATCH_STATE_ACTIVE;
        becameActive = !otherChannelAlive();
        remoteWriterGuid_ = match->remoteWriterGuid;
        ++remoteWriter->aliveMatchCount;
    }

    // An inactive match becomes active, its remote writer claimed for it unless the callback
    // claimed it already. False when the remote writer cannot be reached.
    bool activateIfInactive(uint32_t staleLevel) {
        if (match->state != PRES_MATCH_STATE_INACTIVE) {
            return true;
        }
        if (remoteWriter == nullptr && !reachRemoteWriter(staleLevel)) {
            return false;
        }
        activate();
        return true;
    }

    // Whether another channel's match of the same remote writer is active in this reader.
    bool otherChannelAlive() {
        if (remoteWriter->channelCount <= 1) {
            return false;
        }
        REDACursor *sibling = cursors_.push(PRESPsService_startCursor(
            &service_->readerMatchingRemoteWriterTable, PRES_PS_SERVICE_READER_LISTENER_SIBLING_CURSOR,
            PRES_PS_SERVICE_READER_MATCHING_REMOTE_WRITER_TABLE, false, methodName_, worker_));
        return sibling != nullptr &&
               PRESPsService_otherChannelAlive(sibling, matchKey, match->remoteWriterGuid,
                                               remoteWriter->channelCount);
    }

    MIGGuid channelWriterGuid() const {
        return PRESPsServiceRemoteEndpointKey_toGuid(matchKey.channelWriterGuid);
    }

    // Before anything is delivered: the remote writer is released, the claims on the match and
    // the reader are dropped, and the reader hears that the remote writer is alive again.
    void releaseForDelivery() {
        releaseRemoteWriter();
        dropClaims();
        if (!becameActive) {
            return;
        }
        // The pair's status names the remote writer itself, whichever channel brought it back,
        // as the liveliness checks do.
        const MIGGuid guid = PRESPsServiceRemoteEndpointKey_toGuid(remoteWriterGuid_);
        PRESPsService_updateReaderMatchStatus(service_, reader, &guid, PRES_MATCH_CHANGE_BECAME_ACTIVE,
                                              worker_);
        PRESPsService_log(QAVLog_LEVEL_CONTENT, methodName_, &PRES_PS_SERVICE_LIVELINESS_CHANGE_ss, "reader",
                          "BECAME_ACTIVE");
    }

    // The reader's new state mask and the triggers of its conditions: the read conditions
    // updated (update) or only marked, then each changed query slot from the lowest.
    void applyStates(const PRESPsReaderQueueOutcome &outcome, bool update) {
        if (PRESPsService_applyReaderStates(reader, outcome.stateMask, outcome.changedSlots, update,
                                            worker_)) {
            triggersPending_ = true;
        }
    }

    // Data available (with data on readers), samples rejected, samples lost: each through the
    // listener chain.
    void deliver(const PRESPsReaderQueueOutcome &outcome) {
        if (outcome.dataAvailable != 0) {
            reader->handle->dataAvailablePending = 1;
            // Every call reaches the reader's record claimed (through the engine's claim on the
            // match or its own cursor) and holds its exclusive area until it ends, so the
            // listener's reads and takes on this thread may use the record as it is.
            PRESPsReaderListenerMark mark(reader->handle, reader, worker_);
            PRESPsService_deliverReaderDataAvailable(service_, reader, worker_);
        }
        if (outcome.rejectedCount != 0) {
            PRESSampleRejectedStatus &rejected = reader->status.sampleRejected;
            rejected.totalCount = PRESPsReaderListener_addToCount(rejected.totalCount, outcome.rejectedCount);
            rejected.totalCountChange =
                PRESPsReaderListener_addToCount(rejected.totalCountChange, outcome.rejectedCount);
            rejected.lastReason = outcome.rejectedReason;
            rejected.lastInstanceHandle.keyHash = outcome.keyHash;
            rejected.lastInstanceHandle.keyHash.length = PRES_PS_SERVICE_KEY_HASH_LENGTH;
            rejected.lastInstanceHandle.isValid = 1;
            PRESPsService_deliverReaderStatus(service_, reader, PRES_STATUS_SAMPLE_REJECTED, worker_);
        }
        if (outcome.lostCount != 0) {
            PRESCountStatus &lost = reader->status.sampleLost;
            lost.totalCount = PRESPsReaderListener_addToCount(lost.totalCount, outcome.lostCount);
            lost.totalCountChange = PRESPsReaderListener_addToCount(lost.totalCountChange, outcome.lostCount);
            PRESPsService_deliverReaderStatus(service_, reader, PRES_STATUS_SAMPLE_LOST, worker_);
        }
    }

    // A queue result: states and triggers, the statuses, then the pending writer queues of keyed
    // readers when data became available.
    void deliverOutcome(const PRESPsReaderQueueOutcome &outcome, bool firstRoundOfNewData,
                        const QAVClockTime &stamp, const QAVClockTime &time) {
        applyStates(outcome, firstRoundOfNewData);
        deliverAndCommitPending(outcome, stamp, time);
    }

    // The statuses of a queue result whose states are applied, then the pending writer queues.
    void deliverAndCommitPending(const PRESPsReaderQueueOutcome &outcome, const QAVClockTime &stamp,
                                 const QAVClockTime &time) {
        deliver(outcome);
        if (outcome.dataAvailable == 0 ||
            !PRESPsService_commitsPendingWriterQueues(reader->handle->head.guid.objectId)) {
            return;
        }
        if (!PRESCstReaderCollator_hasPendingRemoteWriterQueues(reader->collator)) {
            // No queue holds anything back: a commit round would show nothing and count nothing,
            // and applying the reader's own state mask again changes nothing but the read
            // conditions' marks, which only conditions can need.
            if (reader->readConditionCount != 0) {
                applyStates(PRESPsReaderQueueOutcome_new(reader), false);
            }
            return;
        }
        // Each commit may complete more; the calls share the state outputs, applied once at the end.
        PRESPsReaderQueueOutcome pending = PRESPsReaderQueueOutcome_new(reader);
        do {
            PRESPsReaderQueueOutcome_clearCounts(&pending);
            pending.dataAvailable = PRESCstReaderCollator_commitPendingRemoteWriterQueues(
                reader->collator, &pending.lostCount, &pending.rejectedCount, &pending.rejectedReason,
                &pending.keyHash, &stamp, &time, &pending.stateMask, &pending.changedSlots, worker_);
            deliver(pending);
        } while (pending.dataAvailable != 0);
        applyStates(pending, false);
    }

    void readCommittedSn() { PRESPsService_readWriterQueueCommittedSn(reader, match, keyless_); }

    // One matched writer has had what it announced committed: the waiting thread wakes after the
    // last. False, logged, when its semaphore could not be given.
    bool countHistoricalWriterDone() {
        if (reader->pendingHistoricalWriters <= 0) {
            return true;  // nothing awaited any more: the waiter was woken already
        }
        if (--reader->pendingHistoricalWriters == 0 &&
            QAVOsapiSemaphore_give(reader->historicalDataSemaphore) != QAVOsapiSemaphore_STATUS_OK) {
            PRESPsService_log(QAVLog_LEVEL_ERROR, methodName_, &QAVLOG_SEMAPHORE_GIVE_FAILURE);
            return false;
        }
        return true;
    }

    // The waiting thread's count of matched writers whose announced samples are awaited: a match
    // made active here counts again while its committed number has not passed the awaited one,
    // any other match counts out once it has. readQueue: take the committed number from the
    // queue first. False when the callback must end.
    bool updateHistoricalData(bool readQueue) {
        if (reader->historicalDataSemaphore == nullptr || PRESPsService_isUnknownSn(match->awaitedSn) ||
            REDASequenceNumber_compare(&match->committedSn, &match->awaitedSn) > 0) {
            return true;
        }
        if (readQueue) {
            readCommittedSn();
        }
        const bool done = REDASequenceNumber_compare(&match->committedSn, &match->awaitedSn) > 0;
        if (becameActive) {
            if (!done) {
                ++reader->pendingHistoricalWriters;
            }
            return true;
        }
        return done ? countHistoricalWriterDone() : true;
    }

    void firePendingTriggers() {
        if (triggersPending_) {
            PRESPsReader_firePendingConditionTriggers(reader, worker_);
        }
    }

    // Remote writer active (bit 0x1000) through listener slot 7 with the channel writer GUID.
    void deliverRemoteWriterActive() {
        const MIGGuid guid = channelWriterGuid();
        PRESPsReaderListener *listener =
            PRESPsService_selectReaderListener(service_, reader, PRES_STATUS_REMOTE_WRITER_ACTIVE);
        bool delivered = false;
        if (listener != nullptr && listener->onRemoteWriterActive != nullptr) {
            listener->onRemoteWriterActive(listener, reader->handle, &guid, worker_);
            delivered = true;
        }
        PRESStatusCondition_setStatusChanges(&reader->handle->statusCondition,
                                             PRES_STATUS_REMOTE_WRITER_ACTIVE, delivered, worker_);
    }

    bool keyless() const { return keyless_; }

    PRESPsServiceReaderMatchKey matchKey = {};
    PRESPsServiceReaderMatchRW *match = nullptr;
    PRESPsServiceReaderRW *reader = nullptr;
    PRESPsServiceRemoteWriterRW *remoteWriter = nullptr;
    bool becameActive = false;

private:
    PRESPsService *service_;
    const char *methodName_;
    REDAWorker *worker_;
    PRESPsServiceCursorStack cursors_;
    REDARecordClaim matchClaim_ = {};  // the match claimed without a cursor (reachMatchHeld)
    REDACursor *matchCursor_ = nullptr;
    const PRESPsServiceReaderMatchRO *matchArea_ = nullptr;  // the record's own area
    REDACursor *readerCursor_ = nullptr;
    bool readerClaimed_ = false;  // else the match's claim holds the reader's area
    REDACursor *remoteWriterCursor_ = nullptr;
    bool keyless_ = false;
    PRESPsServiceRemoteEndpointKey remoteWriterGuid_ = {};  // of the match that came back
    bool triggersPending_ = false;
};

PRESPsService *PRESPsService_ofSampleListener(const COMMENDReaderSampleListener *listener) {
    return static_cast<PRESPsService *>(listener->listenerData);
}

PRESPsService *PRESPsService_ofActivityListener(const COMMENDReaderActivityListener *listener) {
    return static_cast<PRESPsService *>(listener->listenerData);
}

// Lost data and committed data differ only in the queue operation and the engine's lost count.
int PRESPsService_onLostOrCommitData(PRESPsService *service, bool lost, const REDASequenceNumber *sn,
                                     int32_t missingCount, const QAVClockTime *time, uint32_t engineLostCount,
                                     const COMMENDPresHandle *handle, const char *methodName,
                                     REDAWorker *worker) {
    PRESPsReaderListenerCall call(service, methodName, worker);
    if (!call.reachLinkedMatchAndReader(handle, QAVLog_LEVEL_WARNING, &REDA_TABLE_MODIFY_FAILURE_s) ||
        !call.activateIfInactive(QAVLog_LEVEL_WARNING)) {
        return 0;
    }
    call.releaseForDelivery();

    PRESPsServiceReaderRW *reader = call.reader;
    PRESPsServiceReaderMatchRW *match = call.match;
    const QAVClockTime stamp = PRESPsService_getTimestampTime(service, *time);
    PRESPsReaderQueueOutcome outcome = PRESPsReaderQueueOutcome_new(reader);
    if (call.keyless()) {
        outcome.dataAvailable =
            lost ? PRESPsReaderQueue_lostData(reader->queue, &outcome.lostCount, match->keylessWriterQueue,
                                              sn, missingCount, &stamp, time, &outcome.stateMask,
                                              &outcome.changedSlots, worker)
                 : PRESPsReaderQueue_commitData(reader->queue, &outcome.lostCount, match->keylessWriterQueue,
                                                sn, missingCount, &stamp, time, &outcome.stateMask,
                                                &outcome.changedSlots, worker);
    } else {
        outcome.dataAvailable =
            lost ? PRESCstReaderCollator_lostData(
                       reader->collator, &outcome.lostCount, &outcome.rejectedCount, &outcome.rejectedReason,
                       &outcome.keyHash, match->keyedWriterQueue, sn, missingCount, &stamp, time,
                       &outcome.stateMask, &outcome.changedSlots, worker)
                 : PRESCstReaderCollator_commitData(
                       reader->collator, &outcome.lostCount, &outcome.rejectedCount, &outcome.rejectedReason,
                       &outcome.keyHash, match->keyedWriterQueue, sn, missingCount, &stamp, time,
                       &outcome.stateMask, &outcome.changedSlots, worker);
    }
    // The engine's own count of lost samples is reported with the queue's.
    outcome.lostCount = PRESPsReaderListener_addToCount(
        outcome.lostCount, engineLostCount > (uint32_t)INT32_MAX ? INT32_MAX : (int32_t)engineLostCount);
    call.deliverOutcome(outcome, false, stamp, *time);
    if (!call.updateHistoricalData(true)) {
        return 0;
    }
    call.firePendingTriggers();
    return 1;
}

}  // namespace

int PRESPsService_readerSampleListenerOnNewData(COMMENDReaderSampleListener *listener,
                                                const MIGSequenceNumberSet *receivedSet,
                                                const REDASequenceNumber *firstMissingSn,
                                                COMMENDReceivedSample *sample, int32_t missingCount,
                                                const QAVClockTime *receptionTime,
                                                const COMMENDPresHandle *match, REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESPsService_readerSampleListenerOnNewData";
    PRESPsService *service = PRESPsService_ofSampleListener(listener);
    if (sample == nullptr || receptionTime == nullptr) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_PRECONDITION_FAILURE);
        return 0;
    }
    PRESPsReaderListenerCall call(service, METHOD_NAME, worker);
    // Both engines hand a sample on with the reader's area entered (their remote writer's claim).
    if (!call.reachMatchHeld(match, QAVLog_LEVEL_WARNING, &QAVLOG_GET_FAILURE_s)) {
        return 0;
    }
    // What the remote writer sent is noted even for a match that is not linked. A common sample
    // (the match active, its strength copy current) claims no remote writer.
    const REDASequenceNumber &sn = sample->sample.sequenceNumber;
    call.noteSample(sn, *receptionTime);
    int32_t strength = 0;
    // A sample already on its way when its writer was removed (its participant left) finds no
    // remote writer: expected.
    if (!call.sampleStrength(sn, QAVLog_LEVEL_REMOTE, &strength)) {
        return 0;
    }
    if ((call.match->state & PRES_MATCH_STATE_CREATED) != 0) {
        PRESPsService_log(QAVLog_LEVEL_WARNING, METHOD_NAME, &QAVLOG_INVALID_s,
                          PRES_PS_SERVICE_REMOTE_WRITER_TABLE);
        return 0;
    }
    // Both engines hand a sample on with the reader's area entered (their remote writer's claim).
    if (!call.reachMatchReader(&QAVLOG_GET_FAILURE_s, true) ||
        !call.activateIfInactive(QAVLog_LEVEL_WARNING)) {
        return 0;
    }
    call.releaseForDelivery();

    PRESPsServiceReaderRW *reader = call.reader;
    PRESPsServiceReaderMatchRW *matchRecord = call.match;
    const QAVClockTime stamp = PRESPsService_getTimestampTime(service, *receptionTime);
    PRESPsReaderQueueOutcome outcome = PRESPsReaderQueueOutcome_new(reader);
    int32_t unusedWord = 0;
    int taken = 0;
    if (call.keyless()) {
        taken = PRESPsReaderQueue_newData(reader->queue, &outcome.dataAvailable, &outcome.lostCount,
                                          &outcome.rejectedCount, &outcome.rejectedReason, &unusedWord,
                                          matchRecord->keylessWriterQueue, receivedSet, firstMissingSn, 1,
                                          sample, strength, missingCount, &stamp, receptionTime,
                                          &outcome.stateMask, &outcome.changedSlots, worker);
    } else {
        taken = PRESCstReaderCollator_newData(
            reader->collator, &outcome.dataAvailable, &outcome.lostCount, &outcome.rejectedCount,
            &outcome.rejectedReason, &outcome.keyHash, &unusedWord, matchRecord->keyedWriterQueue,
            receivedSet, firstMissingSn, 1, sample, strength, missingCount, &stamp, receptionTime,
            &outcome.stateMask, &outcome.changedSlots, worker);
    }
    // A reliable reader has the refused sample sent again; to a best-effort reader it is lost,
    // unless the queue rejected it for its limits: that sample did reach the reader and is
    // counted as rejected only.
    if (reader->reliable == 0 && taken == 0 && outcome.rejectedCount == 0) {
        ++outcome.lostCount;
    }
    call.deliverOutcome(outcome, true, stamp, *receptionTime);
    if (!call.updateHistoricalData(true)) {
        return taken;
    }
    call.firePendingTriggers();
    return taken;
}

int PRESPsService_readerSampleListenerOnNewDataAnon(
    COMMENDReaderSampleListener *listener, const MIGSequenceNumberSet *ignoredSet,
    const REDASequenceNumber *ignoredSn, COMMENDReceivedSample *sample, int32_t ignoredCount,
    const QAVClockTime *receptionTime, const COMMENDPresHandle *readerHandle, REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESPsService_readerSampleListenerOnNewDataAnon";
    (void)ignoredSet, (void)ignoredSn, (void)ignoredCount;
    PRESPsService *service = PRESPsService_ofSampleListener(listener);
    if (sample == nullptr || receptionTime == nullptr || readerHandle == nullptr) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_PRECONDITION_FAILURE);
        return 0;
    }
    PRESPsReaderListenerCall call(service, METHOD_NAME, worker);
    if (!call.reachReader(readerHandle->record, &QAVLOG_GET_FAILURE_s)) {
        return 0;
    }
    if (call.keyless()) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ANY_FAILURE_s, "CST Type");
        return 0;
    }
    PRESPsServiceReaderRW *reader = call.reader;
    const QAVClockTime stamp = PRESPsService_getTimestampTime(service, *receptionTime);
    PRESPsReaderQueueOutcome outcome = PRESPsReaderQueueOutcome_new(reader);
    const int taken = PRESCstReaderCollator_newAnonData(
        reader->collator, &outcome.dataAvailable, &outcome.lostCount, &outcome.rejectedCount,
        &outcome.rejectedReason, &outcome.keyHash, sample, &stamp, receptionTime, &outcome.stateMask,
        &outcome.changedSlots, worker);
    // Nothing asks an anonymous writer again: a refused sample is lost whatever the reliability,
    // but one the queue rejected for its limits is counted as rejected only.
    if (taken == 0 && outcome.rejectedCount == 0) {
        ++outcome.lostCount;
    }
    call.applyStates(outcome, false);
    call.dropClaims();
    call.deliverAndCommitPending(outcome, stamp, *receptionTime);
    call.firePendingTriggers();
    return taken;
}

int PRESPsService_readerSampleListenerOnLostData(COMMENDReaderSampleListener *listener,
                                                 const REDASequenceNumber *firstLostSn, int32_t missingCount,
                                                 const QAVClockTime *time, uint32_t lostCount,
                                                 const COMMENDPresHandle *match, REDAWorker *worker) {
    return PRESPsService_onLostOrCommitData(PRESPsService_ofSampleListener(listener), true, firstLostSn,
                                            missingCount, time, lostCount, match,
                                            "PRESPsService_readerSampleListenerOnLostData", worker);
}

int PRESPsService_readerSampleListenerOnCommitData(COMMENDReaderSampleListener *listener,
                                                   const REDASequenceNumber *sn, int32_t missingCount,
                                                   const QAVClockTime *time, const COMMENDPresHandle *match,
                                                   REDAWorker *worker) {
    return PRESPsService_onLostOrCommitData(PRESPsService_ofSampleListener(listener), false, sn, missingCount,
                                            time, 0, match, "PRESPsService_readerSampleListenerOnCommitData",
                                            worker);
}

int32_t PRESPsService_readerSampleListenerOnGetFreeCount(COMMENDReaderSampleListener *listener,
                                                         const COMMENDPresHandle *match, REDAWorker *worker) {
    PRESPsReaderListenerCall call(PRESPsService_ofSampleListener(listener),
                                  "PRESPsService_readerSampleListenerOnGetFreeCount", worker);
    if (!call.reachLinkedMatchAndReader(match, QAVLog_LEVEL_WARNING, &REDA_TABLE_MODIFY_FAILURE_s)) {
        return 0;
    }
    if (!call.activateIfInactive(QAVLog_LEVEL_WARNING)) {
        return 0;
    }
    call.releaseRemoteWriter();
    PRESPsServiceReaderRW *reader = call.reader;
    const int32_t freeCount =
        call.keyless() ? PRESPsReaderQueue_getFreeCount(reader->queue, call.match->keylessWriterQueue)
                       : PRESCstReaderCollator_getFreeCount(reader->collator, call.match->keyedWriterQueue);
    if (freeCount == 0) {
        reader->roomWanted = 1;
    }
    if (call.becameActive) {
        call.releaseForDelivery();
        call.updateHistoricalData(false);
    }
    return freeCount;
}

int PRESPsService_readerActivityListenerOnRemoteWriterInactive(COMMENDReaderActivityListener *listener,
                                                               const COMMENDPresHandle *match,
                                                               REDAWorker *worker) {
    (void)listener, (void)match, (void)worker;
    PRESPsService_log(QAVLog_LEVEL_ERROR, "PRESPsService_readerActivityListenerOnRemoteWriterInactive",
                      &QAVLOG_ANY_FAILURE_s, "shouldn't called");
    return 0;
}

int PRESPsService_readerActivityListenerOnRemoteWriterActive(COMMENDReaderActivityListener *listener,
                                                             const COMMENDPresHandle *match,
                                                             REDAWorker *worker) {
    PRESPsService *service = PRESPsService_ofActivityListener(listener);
    PRESPsReaderListenerCall call(service, "PRESPsService_readerActivityListenerOnRemoteWriterActive",
                                  worker);
    if (!call.reachLinkedMatchAndReader(match, QAVLog_LEVEL_REMOTE, &QAVLOG_GET_FAILURE_s) ||
        !call.reachRemoteWriter(QAVLog_LEVEL_REMOTE)) {
        return 0;
    }
    if (call.match->state == PRES_MATCH_STATE_INACTIVE) {
        call.activate();
    }
    QAVClock *clock = service->facade->clock;
    QAVClockTime now = {};
    if (clock->getTime(clock, &now)) {
        call.remoteWriter->lastLivelinessAssertion = now;
    }
    call.releaseForDelivery();
    call.deliverRemoteWriterActive();
    if (call.becameActive) {
        call.updateHistoricalData(false);
    }
    return 1;
}

int PRESPsService_readerActivityListenerOnStateRequest(COMMENDReaderActivityListener *listener,
                                                       QAVClockTime *responseTime,
                                                       QAVClockTime *responseSpread, const QAVClockTime *now,
                                                       const COMMENDPresHandle *match, REDAWorker *worker) {
    PRESPsReaderListenerCall call(PRESPsService_ofActivityListener(listener),
                                  "PRESPsService_readerActivityListenerOnStateRequest", worker);
    // Only the match's read-only area is needed: its state is not looked at.
    if (!call.reachMatch(match, QAVLog_LEVEL_WARNING, &QAVLOG_GET_FAILURE_s, false) ||
        !call.reachReader(call.readerWR(), &REDA_TABLE_MODIFY_FAILURE_s)) {
        return 0;
    }
    return PRESPsService_getResponseTime(responseTime, responseSpread, now,
                                         call.reader->minHeartbeatResponseDelay,
                                         call.reader->maxHeartbeatResponseDelay);
}

int PRESPsService_readerSampleListenerOnFirstHeartbeat(COMMENDReaderActivityListener *listener,
                                                       const COMMENDPresHandle *match,
                                                       const REDASequenceNumber *lastSn, REDAWorker *worker) {
    PRESPsReaderListenerCall call(PRESPsService_ofActivityListener(listener),
                                  "PRESPsService_readerSampleListenerOnFirstHeartbeat", worker);
    if (!call.reachLinkedMatchAndReader(match, QAVLog_LEVEL_REMOTE, &QAVLOG_GET_FAILURE_s)) {
        return 0;
    }
    // A reader waiting for historical data that did not know what this writer has learns it now.
    if (call.reader->historicalDataSemaphore != nullptr && lastSn != nullptr &&
        PRESPsService_isUnknownSn(call.match->awaitedSn)) {
        call.match->awaitedSn = *lastSn;
        call.readCommittedSn();
        if (REDASequenceNumber_compare(&call.match->committedSn, &call.match->awaitedSn) > 0 &&
            !call.countHistoricalWriterDone()) {
            return 0;
        }
    }
    return 1;
}
