// The "flowController" table. Creation and destruction lock the table for their whole work;
// the other operations reach the record through its own weak reference and claim it. The
// token bucket belongs to the facade's job dispatcher, which guards it.

#include <cstring>

#include "commend/common/key.h"
#include "platform/event/token_bucket.h"
#include "platform/log/common_messages.h"
#include "platform/reda/cursor.h"
#include "pres/participant/participant_internal.h"

namespace {

const char *const PRES_FLOW_CONTROLLER_TABLE = "flowController";

// The reason pointer is optional, so the writes to it in this file go through here. Operations
// store ERROR on entry and replace it once they know better, which lets a plain early return still
// report a failure.
void PRESFlowController_setFailReason(int32_t *failReason, int32_t value) {
    if (failReason != nullptr) {
        *failReason = value;
    }
}

// Carries over the bucket's part of the property. schedulingPolicy stays behind because it only
// selects the comparator when the bucket is created. The values are positional, so their order has
// to follow the fields of the dispatcher's struct; swapped integers would still compile.
QAVEventJobDispatcherTokenBucketProperty PRESFlowController_bucketProperty(
    const PRESFlowControllerProperty &p) {
    return {p.isPassive, p.bytesPerToken, p.maxTokens, p.tokensAddedPerPeriod, p.tokensLeakedPerPeriod,
            p.period};
}

// NULL when the participant has no facade or the facade no dispatcher. Callers treat that as a
// failure of the token bucket operation they were about to make.
QAVEventJobDispatcher *PRESFlowController_dispatcher(const PRESParticipant *participant) {
    return participant->facade != nullptr ? participant->facade->jobDispatcher : nullptr;
}

// The worker's cursor on the flow controller's record, claimed; NULL, logged, otherwise.
PRESFlowControllerRW *PRESFlowController_claim(PRESFlowController *flowController,
                                               PRESParticipantCursorGuard &guard, bool lock,
                                               REDACursor **cursorOut, const char *methodName,
                                               REDAWorker *worker) {
    // The participant comes from the flow controller itself. Only destruction asks for the table
    // lock here, since it goes on to remove the record.
    REDACursor *cursor = PRESParticipant_startCursor(
        flowController->participant, guard, PRES_PARTICIPANT_TABLE_FLOW_CONTROLLER, lock, methodName, worker);
    if (cursor == nullptr) {
        return nullptr;
    }
    // The reference is resolved anew on each call, so a record that has been removed is reported
    // here and never claimed. The reference is read out of flowController, which must therefore
    // still be readable.
    if (!REDACursor_gotoWeakReference(cursor, nullptr, &flowController->selfReference)) {
        PRESParticipant_log(QAVLog_LEVEL_ERROR, methodName, &REDA_TABLE_GOTO_WR_FAILURE_s,
                            PRES_FLOW_CONTROLLER_TABLE);
        return nullptr;
    }
    auto *rw = static_cast<PRESFlowControllerRW *>(REDACursor_modifyReadWriteArea(cursor));
    if (rw == nullptr) {
        PRESParticipant_log(QAVLog_LEVEL_ERROR, methodName, &REDA_TABLE_MODIFY_FAILURE_s,
                            PRES_FLOW_CONTROLLER_TABLE);
    }
    // The cursor is handed out even when the claim failed, so a caller has to test the returned
    // record and not the cursor.
    if (cursorOut != nullptr) {
        *cursorOut = cursor;
    }
    return rw;
}

}  // namespace

// Stands in when creation is given no property. The initializer is positional: a field added or
// moved in the struct shifts the meaning of these values.
const PRESFlowControllerProperty PRES_FLOW_CONTROLLER_PROPERTY_DEFAULT = {0, 0, 2, -1, 5, 0, {1, 0}};

// Enters the name among the participant's strings, asserts a record keyed by that string's
// reference, fills it and creates its token bucket. The result is the record's own read-write area
// and not a copy, so it is good only until the record is removed. The reason becomes OK only when
// a record is returned.
PRESFlowController *PRESParticipant_createFlowController(PRESParticipant *participant, int32_t *failReason,
                                                         const char *name, int32_t isVendorSpecific,
                                                         const PRESFlowControllerProperty *property,
                                                         REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESParticipant_createFlowController";
    PRESFlowController_setFailReason(failReason, PRES_RETCODE_ERROR);
    const PRESFlowControllerProperty &p =
        property != nullptr ? *property : PRES_FLOW_CONTROLLER_PROPERTY_DEFAULT;
    PRESParticipantCursorGuard guard;
    REDACursor *cursor = PRESParticipant_startCursor(
        participant, guard, PRES_PARTICIPANT_TABLE_FLOW_CONTROLLER, true, METHOD_NAME, worker);
    if (cursor == nullptr) {
        return nullptr;
    }
    // A negative maximum means no limit. With a maximum of 4 the call passes at 3 records and is
    // refused at 4; a maximum of 0 refuses every creation. The check comes before the name is
    // looked at, so on a full table even a name already in use ends with ERROR and not with
    // ALREADY_EXISTS.
    const int32_t maximum = participant->property.flowControllerTable.maximal;
    if (maximum >= 0 && REDACursor_getTableRecordCount(cursor) >= maximum) {
        PRESParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &PRES_PARTICIPANT_EXCEED_MAXIMUM_sd,
                            PRES_FLOW_CONTROLLER_TABLE, maximum);
        return nullptr;
    }
    REDAWeakReference nameWR = REDA_WEAK_REFERENCE_INVALID;
    // From here on this call holds a reference to the name, and each later failure has to give it
    // back, which the block at the end of the method does.
    if (!PRESParticipant_addStringWeakReference(participant, failReason, &nameWR, name, worker)) {
        return nullptr;
    }
    // The string call was handed failReason and may have changed it. Setting ERROR again covers
    // the token bucket failure below, which stores no code of its own.
    PRESFlowController_setFailReason(failReason, PRES_RETCODE_ERROR);
    int32_t assertFailure = 0;
    int alreadyExisted = 0;
    REDAWeakReference selfReference = REDA_WEAK_REFERENCE_INVALID;
    // The name's reference is the record's key, so the table itself enforces unique names. The
    // call also yields the record's own reference, which later operations use to find it again.
    auto *rw = static_cast<PRESFlowControllerRW *>(
        REDACursor_assertAndModifyReadWriteArea(cursor, &assertFailure, &alreadyExisted, &selfReference,
                                                &nameWR, nullptr, participant->recordExclusiveArea));
    PRESFlowController *result = nullptr;
    if (rw == nullptr || alreadyExisted) {
        // A duplicate name can show in two ways: an area comes back with alreadyExisted set, or no
        // area comes back and the reason is a record conflict. Both give ALREADY_EXISTS; a missing
        // area for another reason gives OUT_OF_RESOURCES.
        if (rw != nullptr || assertFailure == REDA_CURSOR_FAIL_REASON_RECORD_CONFLICT) {
            PRESParticipant_log(QAVLog_LEVEL_WARNING, METHOD_NAME, &PRES_PARTICIPANT_NAME_NOT_UNIQUE_s, name);
            PRESFlowController_setFailReason(failReason, PRES_RETCODE_ALREADY_EXISTS);
        } else {
            PRESParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ASSERT_FAILURE_s, name);
            PRESFlowController_setFailReason(failReason, PRES_RETCODE_OUT_OF_RESOURCES);
        }
        // The area claimed in this case belongs to the flow controller that already has the name,
        // so it is released without being written.
        if (rw != nullptr) {
            REDACursor_finishReadWriteArea(cursor);
        }
    } else {
        rw->writerCount = 0;
        rw->isVendorSpecific = isVendorSpecific;
        rw->property = p;
        // PRESFlowController_claim and PRESFlowController_getName start from this reference and
        // the participant, so both must be set before the pointer leaves this method.
        rw->selfReference = selfReference;
        rw->participant = participant;
        rw->userObject = nullptr;
        const PRESParticipantProperty &pp = participant->property;
        if (pp.flowControllerUserObjectSize > 0) {
            // The user object lies behind the record in the same area, at the record's size
            // rounded up to the alignment. If the record took 100 bytes and the alignment were 16,
            // the offset would be (100 + 15) / 16 * 16 = 112. An alignment of zero or less counts
            // as 1 and leaves the size as it is. The table's read-write area must be large enough
            // for this offset plus the user object.
            const size_t alignment =
                pp.flowControllerUserObjectAlignment > 0 ? (size_t)pp.flowControllerUserObjectAlignment : 1;
            rw->userObject = reinterpret_cast<char *>(rw) +
                             (sizeof(PRESFlowControllerRW) + alignment - 1) / alignment * alignment;
        }
        // Each flow controller has a bucket of its own: the key is its record's reference.
        unsigned char key[QAVEventJobDispatcher_KEY_SIZE] = {};
        static_assert(sizeof(REDAWeakReference) <= QAVEventJobDispatcher_KEY_SIZE,
                      "the key holds the reference");
        // Bytes beyond the reference keep the zeros of the initializer, so the key depends on the
        // reference alone.
        memcpy(key, &selfReference, sizeof(selfReference));
        const QAVEventJobDispatcherTokenBucketProperty bucketProperty = PRESFlowController_bucketProperty(p);
        QAVEventJobDispatcher *dispatcher = PRESFlowController_dispatcher(participant);
        // Policy 0 gives the bucket the descending sequence number comparator; other policies pass
        // none. Without a dispatcher the bucket stays NULL and the creation fails below.
        rw->tokenBucket =
            dispatcher == nullptr
                ? nullptr
                : QAVEventJobDispatcher_assertTokenBucket(
                      dispatcher, p.schedulingPolicy == 0 ? COMMENDSequenceNumber_compareDescending : nullptr,
                      nullptr, key, &bucketProperty, worker);
        if (rw->tokenBucket == nullptr) {
            PRESParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_CREATION_FAILURE_s, "tokenBucket");
            // A record without a bucket must not stay in the table, where lookups would find it
            // and its name would remain taken. The area is finished before the record is removed,
            // in the same order as in destruction.
            REDACursor_finishReadWriteArea(cursor);
            REDACursor_removeRecord(cursor, nullptr, nullptr);
        } else {
            REDACursor_finishReadWriteArea(cursor);
            result = rw;
            PRESFlowController_setFailReason(failReason, PRES_RETCODE_OK);
        }
    }
    if (result == nullptr) {
        // Gives back the name reference added above, both for a duplicate and for a failed assert
        // or bucket. The guard is finished first, so the cursor on this table is done with before
        // the string is released.
        guard.finishAll();
        PRESParticipant_removeStringWeakReference(participant, &nameWR, worker);
    }
    return result;
}

// The cursor must stand on flowController's record with the area claimed, because the key is read
// through it and the area is finished here. The parts go in the order name, token bucket, user
// object, record. After success the pointer must not be used again.
bool PRESParticipant_destroyOneFlowControllerWithCursor(PRESParticipant *participant, int32_t *failReason,
                                                        REDACursor *cursor,
                                                        PRESFlowController *flowController,
                                                        REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESParticipant_destroyOneFlowControllerWithCursor";
    PRESFlowController_setFailReason(failReason, PRES_RETCODE_ERROR);
    // A single attached writer is enough to refuse. Nothing has been taken apart yet, so the flow
    // controller keeps working, and PRESParticipant_destroyFlowController passes this reason on
    // unchanged.
    if (flowController->writerCount >= 1) {
        PRESParticipant_log(QAVLog_LEVEL_WARNING, METHOD_NAME,
                            &PRES_PARTICIPANT_FLOW_CONTROLLER_HAS_WRITERS_d, flowController->writerCount);
        PRESFlowController_setFailReason(failReason, PRES_RETCODE_PRECONDITION_NOT_MET);
        return false;
    }
    // The key is the weak reference of the name that creation asserted, so the string can be
    // released without searching for it.
    const auto *key = static_cast<const REDAWeakReference *>(REDACursor_getKey(cursor));
    if (key == nullptr) {
        PRESParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &PRES_PARTICIPANT_GET_KEY_FAILURE_s,
                            PRES_FLOW_CONTROLLER_TABLE);
        return false;
    }
    if (!PRESParticipant_removeStringWeakReference(participant, key, worker)) {
        return false;
    }
    QAVEventJobDispatcher *dispatcher = PRESFlowController_dispatcher(participant);
    if (dispatcher == nullptr ||
        !QAVEventJobDispatcher_removeTokenBucket(
            dispatcher, static_cast<QAVEventJobDispatcherTokenBucket *>(flowController->tokenBucket),
            worker)) {
        PRESParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_DELETION_FAILURE_s, "tokenBucket");
        return false;
    }
    flowController->tokenBucket = nullptr;
    const PRESParticipantFinalizerHooks *hooks = participant->finalizerHooks;
    if (hooks != nullptr && hooks->flowControllerHook != nullptr) {
        // The hook has to run before the record is removed, since the user object lies inside the
        // record's area. It receives NULL when the participant was configured without a user
        // object size.
        hooks->flowControllerHook(hooks->flowControllerHookData, flowController->userObject, worker);
    }
    REDACursor_finishReadWriteArea(cursor);
    if (!REDACursor_removeRecord(cursor, nullptr, nullptr)) {
        PRESParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_REMOVE_RECORD_FAILURE_s,
                            PRES_FLOW_CONTROLLER_TABLE);
        return false;
    }
    PRESFlowController_setFailReason(failReason, PRES_RETCODE_OK);
    return true;
}

// Claims the record under the table lock and leaves the work to the method above. participant must
// be the one the flow controller belongs to: the cursor comes from flowController->participant,
// but the string, the dispatcher and the hooks come from the argument.
bool PRESParticipant_destroyFlowController(PRESParticipant *participant, int32_t *failReason,
                                           PRESFlowController *flowController, REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESParticipant_destroyFlowController";
    PRESFlowController_setFailReason(failReason, PRES_RETCODE_ERROR);
    PRESParticipantCursorGuard guard;
    REDACursor *cursor = nullptr;
    PRESFlowControllerRW *rw =
        PRESFlowController_claim(flowController, guard, true, &cursor, METHOD_NAME, worker);
    if (rw == nullptr) {
        return false;
    }
    if (!PRESParticipant_destroyOneFlowControllerWithCursor(participant, failReason, cursor, rw, worker)) {
        PRESParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_DELETION_FAILURE_s,
                            PRES_FLOW_CONTROLLER_TABLE);
        return false;
    }
    return true;
}

PRESFlowController *PRESParticipant_lookupFlowController(PRESParticipant *participant, int32_t *failReason,
                                                         const char *name, REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESParticipant_lookupFlowController";
    PRESFlowController_setFailReason(failReason, PRES_RETCODE_ERROR);
    PRESParticipantCursorGuard guard;
    REDACursor *cursor = PRESParticipant_startCursor(
        participant, guard, PRES_PARTICIPANT_TABLE_FLOW_CONTROLLER, false, METHOD_NAME, worker);
    if (cursor == nullptr) {
        return nullptr;
    }
    REDAWeakReference nameWR = REDA_WEAK_REFERENCE_INVALID;
    // A string the participant does not know and a known string that names no flow controller both
    // end as NOT_FOUND. Neither is logged here, so a caller may probe for a name.
    if (!PRESParticipant_lookupStringWeakReference(participant, &nameWR, name, worker) ||
        !REDACursor_gotoKeyEqual(cursor, nullptr, &nameWR)) {
        PRESFlowController_setFailReason(failReason, PRES_RETCODE_NOT_FOUND);
        return nullptr;
    }
    // The pointer returned is the record's area itself, the same one that creation returned for
    // this name.
    auto *rw = static_cast<PRESFlowControllerRW *>(REDACursor_modifyReadWriteArea(cursor));
    if (rw == nullptr) {
        PRESParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_MODIFY_FAILURE_s,
                            PRES_FLOW_CONTROLLER_TABLE);
        return nullptr;
    }
    PRESFlowController_setFailReason(failReason, PRES_RETCODE_OK);
    return rw;
}

// Copies the property while the record is claimed, so that it is not mixed with a change
// PRESFlowController_setProperty is making. On failure propertyOut is left untouched.
bool PRESFlowController_getProperty(PRESFlowController *flowController,
                                    PRESFlowControllerProperty *propertyOut, REDAWorker *worker) {
    PRESParticipantCursorGuard guard;
    PRESFlowControllerRW *rw = PRESFlowController_claim(flowController, guard, false, nullptr,
                                                        "PRESFlowController_getProperty", worker);
    if (rw == nullptr) {
        return false;
    }
    *propertyOut = rw->property;
    return true;
}

bool PRESFlowController_setProperty(PRESFlowController *flowController,
                                    const PRESFlowControllerProperty *property, REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESFlowController_setProperty";
    PRESParticipantCursorGuard guard;
    PRESFlowControllerRW *rw =
        PRESFlowController_claim(flowController, guard, false, nullptr, METHOD_NAME, worker);
    if (rw == nullptr) {
        return false;
    }
    // The comparator was chosen from the policy when the bucket was created, and the bucket
    // property does not carry the policy. Accepting a new one would store a value the bucket does
    // not follow.
    if (property->schedulingPolicy != rw->property.schedulingPolicy) {
        PRESParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ANY_FAILURE_s,
                            "tokenBucket property schedPolicy immutable");
        return false;
    }
    const QAVEventJobDispatcherTokenBucketProperty bucketProperty =
        PRESFlowController_bucketProperty(*property);
    QAVEventJobDispatcher *dispatcher = PRESFlowController_dispatcher(rw->participant);
    if (dispatcher == nullptr ||
        !QAVEventJobDispatcher_setTokenBucketProperty(
            dispatcher, static_cast<QAVEventJobDispatcherTokenBucket *>(rw->tokenBucket), &bucketProperty,
            worker)) {
        PRESParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ANY_FAILURE_s, "tokenBucket property");
        return false;
    }
    // Stored only after the dispatcher took the new values. If it refuses, the record still holds
    // the old property, and that is what PRESFlowController_getProperty reports.
    rw->property = *property;
    return true;
}

// Asks the dispatcher to add tokens to this flow controller's bucket. How many is not passed, and
// the record itself is not changed.
bool PRESFlowController_trigger(PRESFlowController *flowController, REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESFlowController_trigger";
    PRESParticipantCursorGuard guard;
    PRESFlowControllerRW *rw =
        PRESFlowController_claim(flowController, guard, false, nullptr, METHOD_NAME, worker);
    if (rw == nullptr) {
        return false;
    }
    QAVEventJobDispatcher *dispatcher = PRESFlowController_dispatcher(rw->participant);
    if (dispatcher == nullptr ||
        !QAVEventJobDispatcher_addTokens(
            dispatcher, static_cast<QAVEventJobDispatcherTokenBucket *>(rw->tokenBucket), worker)) {
        PRESParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ANY_FAILURE_s, "tokenBucket addTokens");
        return false;
    }
    return true;
}

const char *PRESFlowController_getName(PRESFlowController *flowController, REDAWorker *worker) {
    PRESParticipant *participant = flowController->participant;
    REDAWeakReference nameWR = REDA_WEAK_REFERENCE_INVALID;
    {
        // The inner scope ends the guard before the string is resolved. The key is copied out
        // because the pointer to it comes from the cursor, which is not used beyond this block.
        // The read-write area is not claimed, as only the key is needed.
        PRESParticipantCursorGuard guard;
        REDACursor *cursor =
            PRESParticipant_startCursor(participant, guard, PRES_PARTICIPANT_TABLE_FLOW_CONTROLLER, false,
                                        "PRESFlowController_getName", worker);
        if (cursor == nullptr ||
            !REDACursor_gotoWeakReference(cursor, nullptr, &flowController->selfReference)) {
            return nullptr;
        }
        const auto *key = static_cast<const REDAWeakReference *>(REDACursor_getKey(cursor));
        if (key == nullptr) {
            return nullptr;
        }
        nameWR = *key;
    }
    return PRESParticipant_getStringFromStringWeakReference(participant, &nameWR, worker);
}

bool PRESFlowController_changeWriterCount(PRESFlowController *flowController, int32_t delta,
                                          REDAWorker *worker) {
    PRESParticipantCursorGuard guard;
    PRESFlowControllerRW *rw = PRESFlowController_claim(flowController, guard, false, nullptr,
                                                        "PRESFlowController_changeWriterCount", worker);
    if (rw == nullptr) {
        return false;
    }
    // Changed under the claim, so that two callers do not lose an update. Destruction is refused
    // while the count is 1 or more: a delta of -1 on a count of 1 gives 0 and lifts that refusal.
    rw->writerCount += delta;
    return true;
}

// Walks the table and returns the first user object that accept takes; data is handed through to
// accept unchanged. NULL means that none matched, or that the cursor or a record could not be had.
void *PRESParticipant_findFlowControllerUserObject(PRESParticipant *participant,
                                                   bool (*accept)(void *userObject, void *data), void *data,
                                                   REDAWorker *worker) {
    PRESParticipantCursorGuard guard;
    REDACursor *cursor =
        PRESParticipant_startCursor(participant, guard, PRES_PARTICIPANT_TABLE_FLOW_CONTROLLER, false,
                                    "PRESParticipant_findFlowControllerUserObject", worker);
    if (cursor == nullptr) {
        return nullptr;
    }
    REDACursor_gotoTop(cursor);
    while (REDACursor_gotoNext(cursor)) {
        const auto *rw = static_cast<const PRESFlowControllerRW *>(REDACursor_modifyReadWriteArea(cursor));
        if (rw == nullptr) {
            return nullptr;
        }
        void *userObject = rw->userObject;
        // The claim is released before accept runs, so the caller's function is not called with
        // the record claimed. The user object pointer still leads into the record's area.
        REDACursor_finishReadWriteArea(cursor);
        if (userObject != nullptr && accept(userObject, data)) {
            return userObject;
        }
    }
    return nullptr;
}

// Reads the field without a cursor or a claim; it is set while the record is being created and not
// changed afterwards in this code. A NULL flow controller gives NULL.
void *PRESFlowController_getUserObject(PRESFlowController *flowController) {
    return flowController != nullptr ? flowController->userObject : nullptr;
}
