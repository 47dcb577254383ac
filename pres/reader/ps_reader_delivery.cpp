// Samples produced inside the participant put into a reader's queue, and the reader's statuses
// and statistics. The statuses are raised through the service's listener chain (ps_notify.h), so
// that data the participant delivers and data received from the network reach the same listener
// and the same status conditions in the same way.

#include "pres/reader/ps_reader_delivery.h"

#include <cstring>

#include "commend/reader/reader_service.h"
#include "platform/log/common_messages.h"
#include "platform/reda/cursor.h"
#include "pres/participant/participant.h"
#include "pres/participant/ps_endpoint.h"
#include "pres/participant/status_condition.h"
#include "pres/reader/ps_reader_condition.h"
#include "pres/reader/ps_reader_internal.h"
#include "pres/reader/ps_reader_queue.h"
#include "pres/service/ps_group.h"
#include "pres/service/ps_local_endpoint.h"
#include "pres/service/ps_notify.h"
#include "pres/service/ps_reader_listener.h"
#include "pres/service/ps_service_internal.h"

namespace {

// The reader table's cursor that serves PRESPsReader_addSample alone. The claim it takes is
// dropped before the listeners run, and a listener reads or takes through the reader
// operations' own cursor (slot 0); sharing one cursor would restart it under the caller.
constexpr int32_t PRES_PS_READER_DELIVERY_CURSOR = 1;
// Status and statistics getters claim through this slot, so one of them called from a listener
// during a delivery moves a different cursor from the one PRESPsReader_addSample still has open.
constexpr int32_t PRES_PS_READER_OPERATION_CURSOR = 0;
// In octets: the four 32-bit words that PRESPsReaderDelivery_guidOf reads.
constexpr uint32_t PRES_PS_READER_KEY_HASH_LENGTH = 16;

// Dereferences reader unchecked, so callers must have ruled out NULL, as the claim does before it
// asks for the reader table.
PRESPsService *PRESPsReaderDelivery_serviceOf(PRESPsReader *reader) {
    return reinterpret_cast<PRESPsService *>(reader->head.service);
}

// A reader that was created but not yet enabled is not destroyed by this test, which is what lets
// the status getters work before enabling.
bool PRESPsReaderDelivery_isDestroyed(int32_t state) {
    return state == PRES_ENTITY_STATE_BEING_DESTROYED || state == PRES_ENTITY_STATE_DESTROYED;
}

// The key hash of a sample the participant produces is the GUID of the entity it describes,
// each word in network order.
MIGGuid PRESPsReaderDelivery_guidOf(const MIGKeyHash &keyHash) {
    uint32_t words[4];
    for (int32_t i = 0; i < 4; ++i) {
        const unsigned char *octets = &keyHash.value[4 * i];
        // Built octet by octet, so the result does not depend on the host's byte order: octets 01
        // 02 03 04 give 0x01020304 everywhere. Each octet is widened to 32 bits unsigned before
        // its shift, since one of 0x80 or more shifted by 24 as a signed int would reach the sign
        // bit.
        words[i] = (uint32_t{octets[0]} << 24) | (uint32_t{octets[1]} << 16) | (uint32_t{octets[2]} << 8) |
                   uint32_t{octets[3]};
    }
    // Octets 0 to 11 become the three leading words and octets 12 to 15 the last one.
    return MIGGuid{{words[0], words[1], words[2]}, words[3]};
}

// Claims the reader's record through the cursor of slot; NULL, logged, when it cannot be had or
// the reader's state is refused (enabled only, or not being or already destroyed, or any).
enum class PRESPsReaderDeliveryState { ENABLED, NOT_DESTROYED, ANY };

// The cursor is started on the caller's stack of cursors because the record is used after this
// returns; the caller must keep that stack in scope for as long as it touches the record. A record
// that comes back has a handle in each of the three accepted modes, so callers follow
// record->handle without a test of their own.
PRESPsServiceReaderRW *PRESPsReaderDelivery_claim(PRESPsReader *reader, int32_t slot,
                                                  PRESPsReaderDeliveryState accepted,
                                                  PRESPsServiceCursorStack &cursors, REDACursor **cursor,
                                                  const char *methodName, REDAWorker *worker) {
    // Tested before the lookup, which needs the reader for both its service and its record
    // reference.
    if (reader == nullptr || worker == nullptr) {
        PRESPsReader_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_PRECONDITION_FAILURE);
        return nullptr;
    }
    auto *record = static_cast<PRESPsServiceReaderRW *>(PRESPsService_claimRecordArea(
        &PRESPsReaderDelivery_serviceOf(reader)->readerTable, slot, PRES_PS_SERVICE_READER_TABLE,
        reader->recordWR, cursors, cursor, methodName, worker));
    if (record == nullptr) {
        return nullptr;
    }
    // A record that has lost its handle counts as destroyed, so the ENABLED and NOT_DESTROYED
    // modes refuse it without following the pointer.
    const int32_t state =
        record->handle != nullptr ? record->handle->head.state : PRES_ENTITY_STATE_DESTROYED;
    // A created but not enabled reader passes NOT_DESTROYED and ANY; one being destroyed passes
    // ANY alone. ANY still demands a handle, because clearing a status goes on to the condition
    // kept there.
    const bool ok = accepted == PRESPsReaderDeliveryState::ENABLED ? state == PRES_ENTITY_STATE_ENABLED
                    : accepted == PRESPsReaderDeliveryState::ANY   ? record->handle != nullptr
                                                                   : !PRESPsReaderDelivery_isDestroyed(state);
    if (!ok) {
        PRESPsReader_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_ALREADY_DESTROYED_s,
                         PRES_PS_SERVICE_READER_TABLE);
        return nullptr;
    }
    return record;
}

// ---- PRESPsReader_addSample ----

// What the queue reported of one added sample.
struct PRESPsReaderDeliveryOutcome {
    // The defaults are part of the result: the keyless queue is given no place to report lost
    // samples or a rejected instance, so for it sampleLost stays 0 and rejectedInstance stays nil.
    int dataAvailable = 0;
    int sampleLost = 0;
    int rejected = 0;
    int32_t rejectedReason = 0;
    PRESInstanceHandle rejectedInstance = PRES_INSTANCE_HANDLE_NIL;
    // Goes both ways: loaded with the reader's current mask before the add, changed by the queue,
    // then handed with changes to PRESPsService_applyReaderStates.
    PRESReaderStateMask stateMask = 0;
    PRESQuerySlotChanges changes = {};
};

// The arguments of one PRESPsReader_addSample call, bundled so that both queue paths take the same
// thing. It borrows every pointer and lives no longer than that call.
struct PRESPsReaderDeliverySample {
    PRESCstReaderCollatorCopyFunction copy;
    const void *sample;
    const MIGGuid *writerGuid;
    const MIGKeyHash *keyHash;
    const QAVClockTime *sourceTime;
    // The caller's kind, not yet mapped: each queue path reduces it to what its own queue
    // understands.
    int32_t changeKind;
    const QAVClockTime *receptionTime;
    const QAVClockTime *now;
};

// The keyed queue takes writes, disposes and unregisters as they are; anything else is a write.
void PRESPsReaderDelivery_addToCollator(PRESPsServiceReaderRW *record, const PRESPsReaderDeliverySample &in,
                                        PRESPsReaderDeliveryOutcome *out) {
    // A kind that is none of the known values is therefore stored as a write instead of being
    // refused.
    const int32_t kind = in.changeKind == PRES_CST_READER_COLLATOR_CHANGE_DISPOSE ||
                                 in.changeKind == PRES_CST_READER_COLLATOR_CHANGE_UNREGISTER
                             ? in.changeKind
                             : PRES_CST_READER_COLLATOR_CHANGE_WRITE;
    // The queue works on this copy and not on the record's own mask; the delivery step applies the
    // outcome while the claim is still held.
    out->stateMask = record->readTrigger.stateMask;
    // What the queue fails to store comes back as a rejected sample: its result is not needed.
    (void)PRESCstReaderCollator_addSample(
        record->collator, &out->dataAvailable, &out->sampleLost, &out->rejected, &out->rejectedReason,
        &out->rejectedInstance, in.copy, in.sample, record->endpointData, in.writerGuid, in.keyHash,
        in.sourceTime, kind, in.receptionTime, in.now, &out->stateMask, &out->changes);
}

// The keyless queue fills its new sample through a function of its own shape; this carries the
// caller's copy function and sample to it.
struct PRESPsReaderDeliveryFill {
    PRESCstReaderCollatorCopyFunction copy;
    const void *sample;
};

// The argument is the fill record that PRESPsReaderDelivery_addToQueue passes along with this
// function, so the two must change together. The queue's sample is the destination and comes
// first; the copy's result is reduced to 1 or 0.
int PRESPsReaderDelivery_fill(void *data, void *argument, void *endpointData) {
    const auto *fill = static_cast<const PRESPsReaderDeliveryFill *>(argument);
    return fill->copy(data, fill->sample, endpointData) ? 1 : 0;
}

// The keyless queue has one implicit instance: an unregister is passed as one (it may leave the
// instance without writers), anything else but a dispose, which the caller refused, as a write.
// It reports neither lost samples nor a rejected instance.
void PRESPsReaderDelivery_addToQueue(PRESPsServiceReaderRW *record, const PRESPsReaderDeliverySample &in,
                                     PRESPsReaderDeliveryOutcome *out) {
    // Lives on this stack frame, so the queue may use it during the add only. The key hash is left
    // out: with a single implicit instance it has done its work once the ignore check has passed.
    PRESPsReaderDeliveryFill fill = {in.copy, in.sample};
    // A dispose would come out as 0 here and be stored as a write, which is why
    // PRESPsReader_addSample must turn it away first.
    const int unregister = in.changeKind == PRES_CST_READER_COLLATOR_CHANGE_UNREGISTER ? 1 : 0;
    // Seeded from the record as for the keyed queue, so that the queue's changes start from the
    // reader's present state.
    out->stateMask = record->readTrigger.stateMask;
    // What the queue fails to store comes back as a rejected sample: its result is not needed.
    (void)PRESPsReaderQueue_addSample(record->queue, &out->dataAvailable, &out->rejected,
                                      &out->rejectedReason, PRESPsReaderDelivery_fill, &fill,
                                      record->endpointData, in.writerGuid, in.sourceTime, unregister,
                                      in.receptionTime, in.now, &out->stateMask, &out->changes);
}

// Sample rejected, then sample lost, each through the listener chain.
void PRESPsReaderDelivery_raiseCounts(PRESPsService *service, PRESPsServiceReaderRW *record,
                                      const PRESPsReaderDeliveryOutcome &outcome, REDAWorker *worker) {
    // Rejected and lost are tested separately, so one add can raise both, one or neither. The
    // claim is already dropped here; the counts are changed under the record's area alone.
    if (outcome.rejected != 0) {
        PRESSampleRejectedStatus &rejected = record->status.sampleRejected;
        ++rejected.totalCount;
        // The total keeps growing while the change restarts at each clearing: three rejections
        // with a clear after the first leave a total of 3 and a change of 2.
        ++rejected.totalCountChange;
        rejected.lastReason = outcome.rejectedReason;
        rejected.lastInstanceHandle = outcome.rejectedInstance;
        // Done for both kinds of queue. The keyless one reports no instance, so its status carries
        // the nil handle's key hash with length 16 and marked valid.
        rejected.lastInstanceHandle.keyHash.length = PRES_PS_READER_KEY_HASH_LENGTH;
        rejected.lastInstanceHandle.isValid = 1;
        // Comes after the counts and the last reason are stored, so that whoever is told of the
        // status finds this rejection in it.
        PRESPsService_deliverReaderStatus(service, record, PRES_STATUS_SAMPLE_REJECTED, worker);
    }
    if (outcome.sampleLost != 0) {
        PRESCountStatus &lost = record->status.sampleLost;
        ++lost.totalCount;
        ++lost.totalCountChange;
        PRESPsService_deliverReaderStatus(service, record, PRES_STATUS_SAMPLE_LOST, worker);
    }
}

// The statuses of one added sample. The claim is dropped first (the record's area stays
// entered), so that a listener may read or take on this reader; conditions marked on arrival
// fire after the listeners, so that data a listener took turns their trigger into a pulse.
void PRESPsReaderDelivery_deliver(PRESPsService *service, REDACursor *cursor, PRESPsServiceReaderRW *record,
                                  const PRESPsReaderDeliveryOutcome &outcome, REDAWorker *worker) {
    // Applied while the claim is still held, so that the state this add produced is in place
    // before a listener can read or take and move it on. The result is kept because the triggers
    // it speaks of fire only at the end.
    const bool firePending =
        PRESPsService_applyReaderStates(record, outcome.stateMask, outcome.changes, false, worker);
    // Gives up the ownership of the read-write area but does not finish the cursor, which is why
    // record can still be used for the counts and triggers below. It has to precede the first call
    // that may reach a listener.
    REDACursor_clearReadWriteAreaOwner(cursor);
    if (outcome.dataAvailable != 0) {
        // Pending unless onDataAvailable takes it; data on readers leaves it pending for the reader.
        record->handle->dataAvailablePending = 1;
        // The flag is set before this call, so a listener that takes the data can clear it; set
        // afterwards, it would report data that is already gone. While it stays set,
        // PRESPsReader_getStatusChange includes data available.
        PRESPsService_deliverReaderDataAvailable(service, record, worker);
    }
    PRESPsReaderDelivery_raiseCounts(service, record, outcome, worker);
    if (firePending) {
        // Whether to fire was decided before the listeners ran; this runs even if one of them has
        // since taken the sample.
        PRESPsReader_firePendingConditionTriggers(record, worker);
    }
}

// The statistics of whichever queue the reader keeps its samples in; cacheOnly and reset as the
// queues take them.
void PRESPsReaderDelivery_copyStatistics(PRESPsServiceReaderRW *record, PRESCstReaderCollatorStatistics *out,
                                         int cacheOnly, int reset) {
    // The kind comes from the object id in the reader's GUID, not from which queue pointer happens
    // to be set. When the matching queue is absent, out is left as it was, so callers zero it
    // beforehand and then report zeros.
    if (PRESPsReader_isKeylessKind(record->handle->head.guid.objectId)) {
        if (record->queue != nullptr) {
            PRESPsReaderQueue_getStatistics(record->queue, out, cacheOnly, reset);
        }
    } else if (record->collator != nullptr) {
        PRESCstReaderCollator_getStatistics(record->collator, out, cacheOnly, reset);
    }
}

// ---- status getters ----

template <typename Status, typename Clear>
bool PRESPsReaderDelivery_getStatus(PRESPsReader *reader, Status *out,
                                    Status PRESPsReaderStatusState::*member, bool clearChange,
                                    PRESStatusKind bit, PRESPsReaderDeliveryState accepted, Clear clear,
                                    const char *methodName, REDAWorker *worker) {
    // Shared body of the status getters: the member pointer picks the status in the record, clear
    // zeroes that type's change counts, and bit names it on the status condition. Copying and
    // clearing happen under one claim, so an event cannot be counted between the two and vanish
    // unreported.
    PRESPsServiceCursorStack cursors;
    REDACursor *cursor = nullptr;
    PRESPsServiceReaderRW *record = PRESPsReaderDelivery_claim(
        reader, PRES_PS_READER_OPERATION_CURSOR, accepted, cursors, &cursor, methodName, worker);
    // A NULL out ends the call here with nothing cleared, so changes that could not be handed over
    // stay pending.
    if (record == nullptr || out == nullptr) {
        return false;
    }
    Status &status = record->status.*member;
    *out = status;
    // The copy is made first, so the caller still receives the changes about to be zeroed: with a
    // total of 5 and a change of 2, it gets 5 and 2 while the record keeps 5 and 0.
    if (clearChange) {
        clear(status);
        // Count and condition bit are cleared together; clearing just one would make the status
        // condition disagree with PRESPsReader_getStatusChange, which works from the counts.
        PRESStatusCondition_resetStatusChanges(&record->handle->statusCondition, bit, worker);
    }
    return true;
}

// The engine reader of the reader's reliability, with the word its failure is logged with.
struct PRESPsReaderDeliveryEngine {
    // May be NULL, which callers must test before calling through it.
    COMMENDReaderService *service;
    // Points into the reader's record, so it is good only while the caller keeps that record
    // claimed.
    const REDAWeakReference *readerWR;
    const char *failureWord;
};

// Service and reader reference are chosen as a pair, because a reference belongs to the engine
// that the reader was registered with. The local flag affects nothing but the words logged on
// failure.
PRESPsReaderDeliveryEngine PRESPsReaderDelivery_engineOf(PRESPsService *service,
                                                         const PRESPsServiceReaderRW *record, bool local) {
    if (record->reliable != 0) {
        return {service->srReaderService, &record->reliableReaderWR,
                local ? "srr getLocalReaderStatistics" : "srr getMatchedPublicationStatistics"};
    }
    return {service->beReaderService, &record->bestEffortReaderWR,
            local ? "ber getLocalReaderStatistics" : "ber getMatchedPublicationStatistics"};
}

}  // namespace

// The checks all come before the queue is touched, so a false result means that nothing was added
// and no status was raised. True means the sample was dealt with, not that it was stored.
bool PRESPsReader_addSample(PRESPsReader *reader, PRESCstReaderCollatorCopyFunction copy, const void *sample,
                            const MIGGuid *writerGuid, const MIGKeyHash *keyHash,
                            const QAVClockTime *sourceTime, int32_t changeKind,
                            const QAVClockTime *receptionTime, const QAVClockTime *now, REDAWorker *worker) {
    static const char *const METHOD_NAME = "PRESPsReader_addSample";
    // The key hash is required for keyless readers too, since the ignore check below reads it
    // whatever the reader's kind.
    if (reader == nullptr || keyHash == nullptr || worker == nullptr) {
        PRESPsReader_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_PRECONDITION_FAILURE);
        return false;
    }
    const MIGGuid described = PRESPsReaderDelivery_guidOf(*keyHash);
    // Comes before the claim, so a sample about an ignored entity costs no record lookup and
    // succeeds even on a reader that is not enabled.
    if (PRESParticipant_isEndpointIgnored(reader->participant, &described, worker)) {
        return true;
    }
    // Declared at function level because delivery at the end still works on the claimed record; a
    // narrower scope would end before the listeners run.
    PRESPsServiceCursorStack cursors;
    REDACursor *cursor = nullptr;
    PRESPsServiceReaderRW *record =
        PRESPsReaderDelivery_claim(reader, PRES_PS_READER_DELIVERY_CURSOR, PRESPsReaderDeliveryState::ENABLED,
                                   cursors, &cursor, METHOD_NAME, worker);
    if (record == nullptr) {
        return false;
    }
    const bool keyless = PRESPsReader_isKeylessKind(record->handle->head.guid.objectId);
    // A reader without keys has no instance to dispose.
    if (keyless && changeKind == PRES_CST_READER_COLLATOR_CHANGE_DISPOSE) {
        PRESPsReader_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_PRECONDITION_FAILURE);
        QAVLog_onPreconditionFailure();
        return false;
    }
    // Tests just the queue this kind of reader uses and logs which one is missing.
    if (keyless ? record->queue == nullptr : record->collator == nullptr) {
        PRESPsReader_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ANY_FAILURE_s,
                         keyless ? "queue" : "collator");
        return false;
    }
    const PRESPsReaderDeliverySample in = {copy,       sample,     writerGuid,    keyHash,
                                           sourceTime, changeKind, receptionTime, now};
    // Starts from the defaults, so whatever the chosen queue does not report reads as not having
    // happened.
    PRESPsReaderDeliveryOutcome outcome;
    if (keyless) {
        PRESPsReaderDelivery_addToQueue(record, in, &outcome);
    } else {
        PRESPsReaderDelivery_addToCollator(record, in, &outcome);
    }
    // Storing and raising are separate steps: the queue first reports everything into outcome, and
    // only then may listeners run, so none of them is entered from inside the queue's add.
    PRESPsReaderDelivery_deliver(PRESPsReaderDelivery_serviceOf(reader), cursor, record, outcome, worker);
    return true;
}

bool PRESPsReader_forgetInstance(PRESPsReader *reader, const PRESInstanceHandle *instance,
                                 REDAWorker *worker) {
    static const char *const METHOD_NAME = "PRESPsReader_forgetInstance";
    // The reader and worker are checked by the claim; the instance is the one argument it does not
    // see.
    if (instance == nullptr) {
        PRESPsReader_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_PRECONDITION_FAILURE);
        return false;
    }
    PRESPsServiceCursorStack cursors;
    REDACursor *cursor = nullptr;
    // Takes the same slot and the same enabled-only rule as PRESPsReader_addSample, so a reader
    // that cannot be given samples cannot be made to forget instances either.
    PRESPsServiceReaderRW *record =
        PRESPsReaderDelivery_claim(reader, PRES_PS_READER_DELIVERY_CURSOR, PRESPsReaderDeliveryState::ENABLED,
                                   cursors, &cursor, METHOD_NAME, worker);
    if (record == nullptr) {
        return false;
    }
    // A reader without a keyed queue, or a handle not marked valid, has nothing to forget, and the
    // call still succeeds.
    if (record->collator != nullptr && instance->isValid) {
        (void)PRESCstReaderCollator_forgetInstance(record->collator, &instance->keyHash);
    }
    return true;
}

bool PRESPsReader_getSampleRejectedStatus(PRESPsReader *reader, PRESSampleRejectedStatus *status,
                                          bool clearChange, REDAWorker *worker) {
    // Clearing zeroes the change alone: the total, the last reason and the last rejected instance
    // stay readable. This is the one getter that accepts any state, as long as the record still
    // has its handle.
    return PRESPsReaderDelivery_getStatus(
        reader, status, &PRESPsReaderStatusState::sampleRejected, clearChange, PRES_STATUS_SAMPLE_REJECTED,
        PRESPsReaderDeliveryState::ANY, [](PRESSampleRejectedStatus &s) { s.totalCountChange = 0; },
        "PRESPsReader_getSampleRejectedStatus", worker);
}

bool PRESPsReader_getRequestedDeadlineMissedStatus(PRESPsReader *reader, PRESDeadlineMissedStatus *status,
                                                   bool clearChange, REDAWorker *worker) {
    // The lambda leaves everything but the change in place, so a second call straight after a
    // clearing one returns the same total with a change of 0.
    return PRESPsReaderDelivery_getStatus(
        reader, status, &PRESPsReaderStatusState::requestedDeadlineMissed, clearChange,
        PRES_STATUS_REQUESTED_DEADLINE_MISSED, PRESPsReaderDeliveryState::NOT_DESTROYED,
        [](PRESDeadlineMissedStatus &s) { s.totalCountChange = 0; },
        "PRESPsReader_getRequestedDeadlineMissedStatus", worker);
}

bool PRESPsReader_getLivelinessChangedStatus(PRESPsReader *reader, PRESLivelinessChangedStatus *status,
                                             bool clearChange, REDAWorker *worker) {
    // This status has two change counts behind a single condition bit, so both must be zeroed
    // together; one left over would keep PRESPsReader_getStatusChange reporting it after the bit
    // was reset.
    return PRESPsReaderDelivery_getStatus(
        reader, status, &PRESPsReaderStatusState::livelinessChanged, clearChange,
        PRES_STATUS_LIVELINESS_CHANGED, PRESPsReaderDeliveryState::NOT_DESTROYED,
        [](PRESLivelinessChangedStatus &s) {
            s.aliveCountChange = 0;
            s.notAliveCountChange = 0;
        },
        "PRESPsReader_getLivelinessChangedStatus", worker);
}

bool PRESPsReader_getRequestedIncompatibleQosStatus(PRESPsReader *reader, PRESIncompatibleQosStatus *status,
                                                    bool clearChange, REDAWorker *worker) {
    // Apart from the change count, what the status tells of earlier incompatible offers survives
    // the clearing.
    return PRESPsReaderDelivery_getStatus(
        reader, status, &PRESPsReaderStatusState::requestedIncompatibleQos, clearChange,
        PRES_STATUS_REQUESTED_INCOMPATIBLE_QOS, PRESPsReaderDeliveryState::NOT_DESTROYED,
        [](PRESIncompatibleQosStatus &s) { s.totalCountChange = 0; },
        "PRESPsReader_getRequestedIncompatibleQosStatus", worker);
}

bool PRESPsReader_getSampleLostStatus(PRESPsReader *reader, PRESCountStatus *status, bool clearChange,
                                      REDAWorker *worker) {
    // On a keyless reader, samples added through PRESPsReader_addSample never raise this count,
    // because its queue reports no losses.
    return PRESPsReaderDelivery_getStatus(
        reader, status, &PRESPsReaderStatusState::sampleLost, clearChange, PRES_STATUS_SAMPLE_LOST,
        PRESPsReaderDeliveryState::NOT_DESTROYED, [](PRESCountStatus &s) { s.totalCountChange = 0; },
        "PRESPsReader_getSampleLostStatus", worker);
}

bool PRESPsReader_getSubscriptionMatchStatus(PRESPsReader *reader, PRESMatchedStatus *status,
                                             bool clearChange, REDAWorker *worker) {
    // As with liveliness, two changes share one bit and are zeroed together, while the total and
    // current counts themselves stay.
    return PRESPsReaderDelivery_getStatus(
        reader, status, &PRESPsReaderStatusState::subscriptionMatched, clearChange,
        PRES_STATUS_SUBSCRIPTION_MATCHED, PRESPsReaderDeliveryState::NOT_DESTROYED,
        [](PRESMatchedStatus &s) {
            s.totalCountChange = 0;
            s.currentCountChange = 0;
        },
        "PRESPsReader_getSubscriptionMatchStatus", worker);
}

uint32_t PRESPsReader_getStatusChange(PRESPsReader *reader, REDAWorker *worker) {
    PRESPsServiceCursorStack cursors;
    REDACursor *cursor = nullptr;
    // Any reader that is not destroyed may be asked; only an enabled one has changes to tell of.
    const PRESPsServiceReaderRW *record = PRESPsReaderDelivery_claim(
        reader, PRES_PS_READER_OPERATION_CURSOR, PRESPsReaderDeliveryState::NOT_DESTROYED, cursors, &cursor,
        "PRESPsReader_getStatusChange", worker);
    // The claim logs a destroyed reader, but one that is merely not enabled yet gets 0 without a
    // message, since asking it is legitimate.
    if (record == nullptr || record->handle->head.state != PRES_ENTITY_STATE_ENABLED) {
        return 0;
    }
    // The mask is worked out afresh from the change counts, and nothing is reset: asking twice
    // gives the same bits until a getter clears a status or the data is taken.
    const PRESPsReaderStatusState &s = record->status;
    // For example, a lost-sample change of 2 with the data flag set and no other change gives the
    // sample lost and data available bits together.
    uint32_t bits = 0;
    bits |= s.sampleRejected.totalCountChange != 0 ? PRES_STATUS_SAMPLE_REJECTED : 0;
    bits |= s.requestedDeadlineMissed.totalCountChange != 0 ? PRES_STATUS_REQUESTED_DEADLINE_MISSED : 0;
    // Compared with 0 rather than tested for being positive, because a change in a current count
    // can be negative, as when a writer stops being alive.
    bits |= s.livelinessChanged.aliveCountChange != 0 || s.livelinessChanged.notAliveCountChange != 0
                ? PRES_STATUS_LIVELINESS_CHANGED
                : 0;
    bits |= s.requestedIncompatibleQos.totalCountChange != 0 ? PRES_STATUS_REQUESTED_INCOMPATIBLE_QOS : 0;
    bits |= s.sampleLost.totalCountChange != 0 ? PRES_STATUS_SAMPLE_LOST : 0;
    // Both changes are needed: a writer that matches and then leaves brings the current change
    // back to 0, while the total change of 1 still shows that something happened.
    bits |= s.subscriptionMatched.totalCountChange != 0 || s.subscriptionMatched.currentCountChange != 0
                ? PRES_STATUS_SUBSCRIPTION_MATCHED
                : 0;
    // The one bit that comes from a flag on the handle instead of a count; the delivery step sets
    // it when the queue reports new data.
    bits |= record->handle->dataAvailablePending != 0 ? PRES_STATUS_DATA_AVAILABLE : 0;
    return bits;
}

bool PRESPsReader_getDataReaderCacheStatus(PRESPsReader *reader, PRESCstReaderCollatorStatistics *statistics,
                                           REDAWorker *worker) {
    if (statistics == nullptr) {
        return false;
    }
    // Zeroed before the claim, so a refused reader or a missing queue leaves zeros and not the
    // caller's old contents.
    memset(statistics, 0, sizeof(*statistics));
    PRESPsServiceCursorStack cursors;
    REDACursor *cursor = nullptr;
    PRESPsServiceReaderRW *record = PRESPsReaderDelivery_claim(
        reader, PRES_PS_READER_OPERATION_CURSOR, PRESPsReaderDeliveryState::NOT_DESTROYED, cursors, &cursor,
        "PRESPsReader_getDataReaderCacheStatus", worker);
    if (record == nullptr) {
        return false;
    }
    // Cache figures only and without a reset, so polling this does not disturb the since-reset
    // counters that PRESPsReader_getDataReaderProtocolStatus hands out.
    PRESPsReaderDelivery_copyStatistics(record, statistics, 1, 0);
    return true;
}

bool PRESPsReader_getDataReaderProtocolStatus(PRESPsReader *reader, PRESDataReaderProtocolStatus *status,
                                              bool clearChange, REDAWorker *worker) {
    static const char *const METHOD_NAME = "PRESPsReader_getDataReaderProtocolStatus";
    if (status == nullptr) {
        return false;
    }
    // Both halves are zeroed at the start, so a half that never gets filled reads as zeros.
    memset(status, 0, sizeof(*status));
    PRESPsServiceCursorStack cursors;
    REDACursor *cursor = nullptr;
    PRESPsServiceReaderRW *record = PRESPsReaderDelivery_claim(reader, PRES_PS_READER_OPERATION_CURSOR,
                                                               PRESPsReaderDeliveryState::NOT_DESTROYED,
                                                               cursors, &cursor, METHOD_NAME, worker);
    if (record == nullptr) {
        return false;
    }
    // Asks for the full statistics, not just the cache figures, and resets them only on request.
    // This half does not depend on the engine, so it is filled even when the engine call below
    // fails.
    PRESPsReaderDelivery_copyStatistics(record, &status->queue, 0, clearChange ? 1 : 0);
    const PRESPsReaderDeliveryEngine engine =
        PRESPsReaderDelivery_engineOf(PRESPsReaderDelivery_serviceOf(reader), record, true);
    // A service without the engine that this reader's reliability calls for is treated like an
    // engine that refuses: logged under the same word, with a false result.
    if (engine.service == nullptr ||
        !engine.service->getLocalReaderStatistics(engine.service, &status->engine, engine.readerWR,
                                                  clearChange ? 1 : 0, worker)) {
        PRESPsReader_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ANY_FAILURE_s, engine.failureWord);
        return false;
    }
    return true;
}

bool PRESPsReader_getMatchedPublicationDataReaderProtocolStatus(PRESPsReader *reader,
                                                                COMMENDMatchedPublicationStatistics *status,
                                                                const MIGGuid *remoteWriterGuid,
                                                                bool clearChange, REDAWorker *worker) {
    static const char *const METHOD_NAME = "PRESPsReader_getMatchedPublicationDataReaderProtocolStatus";
    if (status == nullptr || remoteWriterGuid == nullptr) {
        return false;
    }
    // Follows the argument check, so with a NULL writer GUID the caller's structure is left
    // untouched; from here on a failure leaves it zeroed unless the engine wrote to it.
    memset(status, 0, sizeof(*status));
    PRESPsServiceCursorStack cursors;
    REDACursor *cursor = nullptr;
    PRESPsServiceReaderRW *record = PRESPsReaderDelivery_claim(reader, PRES_PS_READER_OPERATION_CURSOR,
                                                               PRESPsReaderDeliveryState::NOT_DESTROYED,
                                                               cursors, &cursor, METHOD_NAME, worker);
    if (record == nullptr) {
        return false;
    }
    // The engine is the sole source here: the queue statistics above cover the whole reader and
    // are not split by writer.
    const PRESPsReaderDeliveryEngine engine =
        PRESPsReaderDelivery_engineOf(PRESPsReaderDelivery_serviceOf(reader), record, false);
    // The engine finds the pair from the remote writer's GUID and this reader's own reference, so
    // the reader must stay claimed across the call.
    if (engine.service == nullptr ||
        !engine.service->getMatchedPublicationStatistics(engine.service, status, remoteWriterGuid,
                                                         engine.readerWR, clearChange ? 1 : 0, worker)) {
        PRESPsReader_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ANY_FAILURE_s, engine.failureWord);
        return false;
    }
    return true;
}
