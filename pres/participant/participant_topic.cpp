// The "localTopic" table: creation, lookup, waiting for a topic, enabling, destruction, the
// topic's property and topic data, and the counts that keep a topic alive.
//
// A topic's record holds one reference on its name and one topic count on its type from its
// creation to its first removal. Waiting finders park their worker's semaphore in
// "topicSemaphore" under the name; enabling gives every semaphore parked under its name.

#include <chrono>
#include <cstring>

#include "platform/log/common_messages.h"
#include "platform/osapi/heap.h"
#include "platform/osapi/semaphore.h"
#include "platform/reda/cursor.h"
#include "platform/reda/fast_buffer_pool.h"
#include "platform/reda/worker.h"
#include "pres/participant/participant_internal.h"
#include "pres/participant/service.h"

namespace {

// Table names used only as text in log messages; the tables themselves are reached through the
// PRES_PARTICIPANT_TABLE_ indexes passed to PRESParticipant_startCursor.
const char *const PRES_LOCAL_TOPIC_TABLE = "localTopic";
const char *const PRES_TOPIC_SEMAPHORE_TABLE = "topicSemaphore";

// Builds the property used when a creation passes none. Members not assigned below keep the zero
// from the memset, including an empty topicData with a null buffer, so a default topic takes no
// buffer from the topic data pool.
PRESTopicProperty PRESTopic_makeDefaultProperty() {
    PRESTopicProperty property;
    // Clearing the whole object also gives any padding a known value. That matters because
    // PRESTopic_setTopicProperty compares the leading part of two properties with memcmp, byte by
    // byte.
    memset(&property, 0, sizeof(property));
    property.liveliness.leaseDuration = QAVClockTime_INFINITE;
    property.reliability.kind = 1;
    property.destinationOrder.sourceTimestampTolerance = {30, 0};
    property.history.depth = 1;
    property.durabilityService.historyDepth = 1;
    property.durabilityService.maxSamples = -1;
    property.durabilityService.maxInstances = -1;
    property.durabilityService.maxSamplesPerInstance = -1;
    property.resourceLimits = {-1, -1, -1};
    property.deadline = QAVClockTime_INFINITE;
    property.lifespan = QAVClockTime_INFINITE;
    return property;
}

// Lets callers pass null when they don't want a reason. The public methods set an error first and
// overwrite it with OK on their success paths, so an early return needs no reason of its own.
void PRESTopic_setFailReason(int32_t *failReason, int32_t value) {
    if (failReason != nullptr) {
        *failReason = value;
    }
}

// The immutable part of a topic property: everything up to and including the vendor flag.
constexpr size_t PRES_TOPIC_PROPERTY_IMMUTABLE_SIZE =
    offsetof(PRESTopicProperty, vendorSpecific) + sizeof(int32_t);

// Claims the read-write area of the record the cursor stands on, so the cursor must have been
// placed on a record first. A null result is already logged here, and callers just return. Where a
// caller doesn't finish the area itself, the claim is left to end with the cursor.
PRESLocalTopicRW *PRESParticipant_claimTopic(REDACursor *cursor, const char *methodName) {
    auto *rw = static_cast<PRESLocalTopicRW *>(REDACursor_modifyReadWriteArea(cursor));
    if (rw == nullptr) {
        PRESParticipant_log(QAVLog_LEVEL_ERROR, methodName, &REDA_TABLE_MODIFY_FAILURE_s,
                            PRES_LOCAL_TOPIC_TABLE);
    }
    return rw;
}

// Moves to the topic's record; "invalid topic\n" when it is gone.
bool PRESParticipant_gotoTopic(REDACursor *cursor, const REDAWeakReference *topicWR, const char *methodName) {
    // A weak reference doesn't keep the record alive, so a topic destroyed since the reference was
    // taken makes this move fail instead of leading to a dead record.
    if (!REDACursor_gotoWeakReference(cursor, nullptr, topicWR)) {
        PRESParticipant_log(QAVLog_LEVEL_ERROR, methodName, &PRES_PARTICIPANT_INVALID_TOPIC);
        return false;
    }
    return true;
}

// Under the locked "topicSemaphore" table: the enabled topic of the name, counted as found.
PRESTopic *PRESParticipant_lookupEnabledTopicAndCount(REDACursor *topics, const REDAWeakReference *nameWR) {
    // The key of "localTopic" is the reference of the topic's name, so at most one topic can match
    // and no walk is needed.
    if (!REDACursor_gotoKeyEqual(topics, nullptr, nameWR)) {
        return nullptr;
    }
    auto *rw = static_cast<PRESLocalTopicRW *>(REDACursor_modifyReadWriteArea(topics));
    if (rw == nullptr) {
        return nullptr;
    }
    PRESTopic *topic = nullptr;
    // A topic that is created but not yet enabled counts as not found. Its finder goes on waiting
    // until PRESParticipant_enableOneTopicWithCursor changes the state and gives the semaphore.
    if (rw->topic != nullptr && rw->topic->state == PRES_TOPIC_STATE_ENABLED) {
        // Each successful find must be paired with one destroy. With findCount at 2, the first two
        // PRESParticipant_destroyTopic calls only bring it to 1 and 0, and the third removes the
        // record.
        ++rw->findCount;
        topic = rw->topic;
    }
    REDACursor_finishReadWriteArea(topics);
    return topic;
}

// Gives the semaphore of every finder waiting for the name. Requires: the semaphore table
// locked.
bool PRESParticipant_wakeTopicFinders(REDACursor *semaphores, const REDAWeakReference *nameWR,
                                      const char *methodName) {
    // The null semaphore makes this a lower bound for the name. The walk relies on the table being
    // ordered by name first and semaphore second, so that the waiters of one name lie next to each
    // other from this position on.
    const PRESTopicSemaphoreKey first = {*nameWR, nullptr};
    if (!REDACursor_gotoKeyLargerOrEqual(semaphores, nullptr, &first)) {
        // No key at or after the bound means that nobody waits for this name or a later one, which
        // is a success and not a failure.
        return true;
    }
    do {
        const auto *key = static_cast<const PRESTopicSemaphoreKey *>(REDACursor_getKey(semaphores));
        if (key == nullptr) {
            PRESParticipant_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_GET_FAILURE_s,
                                PRES_TOPIC_SEMAPHORE_TABLE);
            return false;
        }
        // The first key with a different name ends the run. Without this check the walk would go
        // on and wake finders that wait for other topics.
        if (key->topicNameWR.manager != nameWR->manager || key->topicNameWR.index != nameWR->index) {
            break;
        }
        // Only the give happens here; the waiter's record stays in the table. The finder removes
        // it itself in PRESParticipant_findTopic, once it has the table lock again.
        if (QAVOsapiSemaphore_give(key->semaphore) != QAVOsapiSemaphore_STATUS_OK) {
            PRESParticipant_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_SEMAPHORE_GIVE_FAILURE);
            return false;
        }
    } while (REDACursor_gotoNext(semaphores));
    return true;
}

QAVClockTime PRESTopic_fromDuration(std::chrono::steady_clock::duration duration) {
    if (duration.count() <= 0) {
        return QAVClockTime_ZERO;
    }
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(duration).count();
    const int64_t sec = ns / 1000000000;
    // The remainder is below 10^9, so shifted left by 32 bits it stays below 2^62 and fits 64
    // bits. The division rounds down: 1 ns becomes frac 4, so a remainder of at least one
    // nanosecond doesn't turn into zero.
    const uint64_t frac = ((uint64_t)(ns % 1000000000) << 32) / 1000000000u;
    return {(int32_t)sec, (uint32_t)frac};
}

// The inverse of PRESTopic_fromDuration. A frac of 2147483648 gives (2147483648 * 1000000000) >>
// 32 = 500000000 ns. The cast to 64 bits comes before the multiplication, as the product would
// overflow 32 bits. Rounding down in both directions can lose a nanosecond on a round trip.
std::chrono::steady_clock::duration PRESTopic_toDuration(const QAVClockTime &time) {
    return std::chrono::seconds(time.sec) +
           std::chrono::nanoseconds(((uint64_t)time.frac * 1000000000u) >> 32);
}

}  // namespace

const PRESTopicProperty PRES_TOPIC_PROPERTY_DEFAULT = PRESTopic_makeDefaultProperty();

// Reads the first 32 bits of whatever it is given as the state. It works only for entities that
// keep their state as their first member, so that member must not be moved or preceded by another.
bool PRESEntity_isEnabled(const void *entity) {
    return *static_cast<const int32_t *>(entity) == PRES_TOPIC_STATE_ENABLED;
}

// Creates the topic in four steps: find the type's name, count the topic on its type, reference
// the topic's name, then insert the record keyed by that name. A failure in the later steps leaves
// topic null and is undone at the single exit near the end. The returned pointer points into the
// record itself, so it is valid only as long as the record is.
PRESTopic *PRESParticipant_createTopic(PRESParticipant *participant, int32_t *failReason,
                                       int32_t *autoenableOut, const char *topicName, const char *typeName,
                                       uint32_t kindOrObjectId, const PRESTopicProperty *property,
                                       PRESTopicListener *listener, uint32_t listenerMask,
                                       REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESParticipant_createTopic";
    PRESTopic_setFailReason(failReason, PRES_RETCODE_ERROR);
    const PRESTopicProperty &p = property != nullptr ? *property : PRES_TOPIC_PROPERTY_DEFAULT;
    PRESParticipantCursorGuard guard;
    REDACursor *cursor = PRESParticipant_startCursor(participant, guard, PRES_PARTICIPANT_TABLE_LOCAL_TOPIC,
                                                     true, METHOD_NAME, worker);
    if (cursor == nullptr) {
        return nullptr;
    }
    const int32_t maximum = participant->property.localTopicTable.maximal;
    // A negative maximum means no limit. With a maximum of 10, the eleventh creation finds 10
    // records and is refused; with 0, even the first is. The check comes before any count or
    // reference is taken, so there is nothing to undo.
    if (maximum >= 0 && REDACursor_getTableRecordCount(cursor) >= maximum) {
        PRESParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &PRES_PARTICIPANT_EXCEED_MAXIMUM_sd,
                            PRES_LOCAL_TOPIC_TABLE, maximum);
        return nullptr;
    }
    REDAWeakReference typeStringWR = REDA_WEAK_REFERENCE_INVALID;
    // The type name is only looked up, not added. A name the participant has no string for can't
    // belong to a registered type, and the creation ends here.
    if (!PRESParticipant_lookupStringWeakReference(participant, &typeStringWR, typeName, worker)) {
        return nullptr;
    }
    PRESLocalTopicRO ro = {REDA_WEAK_REFERENCE_INVALID};
    // The count is raised before the record exists. From here on, each failure has to lower it
    // again, which is why the code below sets topic instead of returning from the middle.
    if (!PRESParticipant_lookupLocalTypeWeakReferenceAndIncrementCount(participant, &ro.localTypeWR,
                                                                       &typeStringWR, worker)) {
        return nullptr;
    }
    REDAWeakReference nameWR = REDA_WEAK_REFERENCE_INVALID;
    bool nameReferenced = false;
    PRESTopic *topic = nullptr;
    PRESLocalTopicRW *rw = nullptr;
    bool created = false;
    if (PRESParticipant_addStringWeakReference(participant, failReason, &nameWR, topicName, worker)) {
        nameReferenced = true;
        // The call above was given failReason and may have changed it, so the error is set again
        // for the steps that follow.
        PRESTopic_setFailReason(failReason, PRES_RETCODE_ERROR);
        int32_t assertFailure = 0;
        int alreadyExisted = 0;
        REDAWeakReference recordWR = REDA_WEAK_REFERENCE_INVALID;
        // Inserts the record under the name and claims it in one step. The reference written to
        // recordWR is the handle by which later calls find this record again from the topic.
        rw = static_cast<PRESLocalTopicRW *>(
            REDACursor_assertAndModifyReadWriteArea(cursor, &assertFailure, &alreadyExisted, &recordWR,
                                                    &nameWR, &ro, participant->recordExclusiveArea));
        if (rw == nullptr) {
            // The name can turn out to be taken in two ways: the insertion fails with a conflict,
            // or it succeeds but reports a record that was already there. Both get the same
            // warning. In the second case the existing topic is left as it is and only its area is
            // finished.
            if (assertFailure == REDA_CURSOR_FAIL_REASON_RECORD_CONFLICT) {
                PRESParticipant_log(QAVLog_LEVEL_WARNING, METHOD_NAME, &PRES_PARTICIPANT_NAME_NOT_UNIQUE_s,
                                    topicName);
            } else {
                PRESParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ASSERT_FAILURE_s, topicName);
            }
        } else if (alreadyExisted) {
            PRESParticipant_log(QAVLog_LEVEL_WARNING, METHOD_NAME, &PRES_PARTICIPANT_NAME_NOT_UNIQUE_s,
                                topicName);
            REDACursor_finishReadWriteArea(cursor);
        } else {
            created = true;
            // The topic object isn't allocated separately but lies inside the record's read-write
            // area. Its memory is therefore governed by the table, and the pointer handed to the
            // user must not be freed.
            PRESTopic *t = &rw->topicRecord;
            t->state = PRES_TOPIC_STATE_CREATED;
            t->guid.prefix = participant->guid.prefix;
            // A value that fits in the low byte is only a kind, and a fresh key from the
            // participant's counter goes above it: with lastTopicKey at 0 and kind 0x0A the result
            // is 0x0000010A. A value with higher bits set, such as 0x00012345, is a complete
            // object id and is used unchanged, without advancing the counter.
            t->guid.objectId = (kindOrObjectId & ~0xFFu) == 0
                                   ? ((uint32_t)(++participant->lastTopicKey) << 8) | kindOrObjectId
                                   : kindOrObjectId;
            t->participant = participant;
            t->userObject = nullptr;
            const PRESParticipantProperty &pp = participant->property;
            // A user object is laid out only when a size is configured and bit 0x80 of the object
            // id is clear. Other topics keep a null userObject, which the finalizer checks before
            // it calls the hook.
            if (pp.topicUserObjectSize > 0 && (t->guid.objectId & 0x80u) == 0) {
                const size_t alignment =
                    pp.topicUserObjectAlignment > 0 ? (size_t)pp.topicUserObjectAlignment : 1;
                // Rounds the size of the record's structure up to the next multiple of the
                // alignment, so that the user object directly follows it. A size of 100 with
                // alignment 8 gives (100 + 7) / 8 * 8 = 104. The record's area must have been
                // sized with this padding and the user object included.
                const size_t offset = (sizeof(PRESLocalTopicRW) + alignment - 1) / alignment * alignment;
                t->userObject = reinterpret_cast<char *>(rw) + offset;
            }
            PRESStatusCondition_initialize(&t->statusCondition, participant->recordExclusiveArea, worker);
            t->recordWR = recordWR;
            // The topic type is attached only on enabling. Until then the reference stays invalid,
            // and destruction uses that to tell whether there is one to release.
            t->topicTypeWR = REDA_WEAK_REFERENCE_INVALID;
            rw->topic = t;
            rw->totalCount = 0;
            rw->totalCountChange = 0;
            rw->localEndpointCount = 0;
            rw->findCount = 0;
            rw->property = p;
            // The assignment above also copied the caller's topicData, including its buffer
            // pointer. It is emptied at once, so that the record never keeps or returns to its
            // pool a buffer that belongs to the caller.
            rw->property.topicData = {0, 0, nullptr};
            rw->listener = listener;
            rw->listenerMask = listenerMask;
            bool dataOk = true;
            // Topic data gets a pool buffer only when there is some; an empty sequence stays with
            // a null buffer. PRESTopic_setTopicProperty can fetch one later if data is then set.
            if (p.topicData.length > 0) {
                if (!PRESSequenceOctet_initializeFromPool(&rw->property.topicData,
                                                          participant->localTopicTopicDataFastBufferPool)) {
                    PRESParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME,
                                        &PRES_PARTICIPANT_GET_BUFFER_FAILURE_s, PRES_LOCAL_TOPIC_TABLE);
                    dataOk = false;
                } else if (!PRESSequenceOctet_copy(&rw->property.topicData, &p.topicData)) {
                    PRESParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME,
                                        &PRES_PARTICIPANT_COPY_SEQUENCE_FAILURE_s, PRES_LOCAL_TOPIC_TABLE);
                    dataOk = false;
                }
            }
            if (dataOk) {
                topic = t;
                REDACursor_finishReadWriteArea(cursor);
            } else {
                rw->listener = nullptr;
                rw->listenerMask = 0;
                REDACursor_finishReadWriteArea(cursor);
                // The record is already in the table at this point, so it has to be taken out
                // again for the name to be free for another attempt. The listener was cleared
                // before, so the failed topic keeps no pointer to it.
                REDACursor_removeRecord(cursor, nullptr, nullptr);
            }
        }
    }
    (void)created;
    // The common undo for everything after the type count was raised. The cursors are closed
    // first, then the type count goes down by one, and the name's reference is given back only if
    // it was really obtained.
    if (topic == nullptr) {
        guard.finishAll();
        PRESParticipant_changeLocalTopicCOuntInLocalType(participant, -1, &ro.localTypeWR, worker);
        if (nameReferenced) {
            PRESParticipant_removeStringWeakReference(participant, &nameWR, worker);
        }
        return nullptr;
    }
    PRESTopic_setFailReason(failReason, PRES_RETCODE_OK);
    // Creation doesn't enable the topic. It only reports the participant's setting, and the caller
    // has to act on it; the topic is still in the created state when it is returned.
    if (autoenableOut != nullptr) {
        *autoenableOut = participant->property.autoenableCreatedEntities;
    }
    return topic;
}

// Destroys the topic of the record the cursor stands on. The caller must already have claimed the
// read-write area and passes it as record. The call may succeed without removing anything, when it
// only gives back one find. With force the finds are ignored, but endpoints still prevent the
// removal.
bool PRESParticipant_destroyOneTopicWithCursor(PRESParticipant *participant, int32_t *failReason,
                                               REDACursor *cursor, void *record, bool force,
                                               REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESParticipant_destroyOneTopicWithCursor";
    PRESTopic_setFailReason(failReason, PRES_RETCODE_ERROR);
    auto *rw = static_cast<PRESLocalTopicRW *>(record);
    PRESTopic *topic = rw->topic;
    // A destroyed topic is refused here, so its counts and references can't be released a second
    // time by a repeated call.
    if (topic == nullptr || topic->state == PRES_TOPIC_STATE_DESTROYED) {
        PRESParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &PRES_PARTICIPANT_NOT_ENABLED_s,
                            PRES_LOCAL_TOPIC_TABLE);
        return false;
    }
    if (force) {
        rw->findCount = 0;
    } else if (rw->findCount > 0) {
        --rw->findCount;
        PRESTopic_setFailReason(failReason, PRES_RETCODE_OK);
        return true;
    }
    // Endpoints depend on the topic, so it can't go while any is counted.
    // PRESParticipant_changeLocalEndpointCountInLocalTopic maintains this number. The caller gets
    // a precondition error and can try again after deleting the endpoints.
    if (rw->localEndpointCount != 0) {
        PRESParticipant_log(QAVLog_LEVEL_WARNING, METHOD_NAME, &PRES_PARTICIPANT_TOPIC_HAS_ENDPOINTS_d,
                            rw->localEndpointCount);
        PRESTopic_setFailReason(failReason, PRES_RETCODE_PRECONDITION_NOT_MET);
        return false;
    }
    // Only a topic that has been enabled holds a topic type. For one that was merely created the
    // reference is still invalid and there is nothing to remove.
    if (PRESParticipant_isValidWR(&topic->topicTypeWR)) {
        if (!PRESParticipant_removeTopicTypeWeakReference(participant, &topic->topicTypeWR, worker)) {
            return false;
        }
    }
    topic->topicTypeWR = REDA_WEAK_REFERENCE_INVALID;
    rw->listener = nullptr;
    rw->listenerMask = 0;
    const auto *key = static_cast<const REDAWeakReference *>(REDACursor_getKey(cursor));
    const auto *ro = static_cast<const PRESLocalTopicRO *>(REDACursor_getReadOnlyArea(cursor));
    if (key == nullptr || ro == nullptr) {
        PRESParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &PRES_PARTICIPANT_GET_KEY_FAILURE_s,
                            PRES_LOCAL_TOPIC_TABLE);
        return false;
    }
    // Both references are copied out of the record because key and ro point into it, and they are
    // needed after it has been removed.
    const REDAWeakReference nameWR = *key;
    const REDAWeakReference localTypeWR = ro->localTypeWR;
    int alreadyRemoved = 0;
    // The claim is finished before the record is removed, in the same order as in the failure path
    // of PRESParticipant_createTopic.
    REDACursor_finishReadWriteArea(cursor);
    if (!REDACursor_removeRecord(cursor, nullptr, &alreadyRemoved)) {
        PRESParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_REMOVE_RECORD_FAILURE_s,
                            PRES_LOCAL_TOPIC_TABLE);
        return false;
    }
    PRESStatusCondition_finalize(&topic->statusCondition, worker);
    topic->state = PRES_TOPIC_STATE_DESTROYED;
    PRESTopic_setFailReason(failReason, PRES_RETCODE_OK);
    // The name reference and the type count belong to the record once. If the record had been
    // removed before, they were released then, and doing it again would take them away from other
    // topics that share the name string or the type.
    if (!alreadyRemoved) {
        PRESParticipant_removeStringWeakReference(participant, &nameWR, worker);
        PRESParticipant_changeLocalTopicCOuntInLocalType(participant, -1, &localTypeWR, worker);
    }
    return true;
}

// The user-level destroy: it finds the record through the topic's own reference and passes force
// as false, so outstanding finds are given back one by one before the topic really goes.
bool PRESParticipant_destroyTopic(PRESParticipant *participant, int32_t *failReason, PRESTopic *topic,
                                  REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESParticipant_destroyTopic";
    PRESTopic_setFailReason(failReason, PRES_RETCODE_ERROR);
    PRESParticipantCursorGuard guard;
    REDACursor *cursor = PRESParticipant_startCursor(participant, guard, PRES_PARTICIPANT_TABLE_LOCAL_TOPIC,
                                                     true, METHOD_NAME, worker);
    if (cursor == nullptr || !PRESParticipant_gotoTopic(cursor, &topic->recordWR, METHOD_NAME)) {
        return false;
    }
    PRESLocalTopicRW *rw = PRESParticipant_claimTopic(cursor, METHOD_NAME);
    if (rw == nullptr) {
        return false;
    }
    return PRESParticipant_destroyOneTopicWithCursor(participant, failReason, cursor, rw, false, worker);
}

// Releases what a record still owns: the user object through its hook, then the topic data buffer.
// The participant arrives as an untyped parameter, so this callback must be registered with the
// participant as its argument.
void PRESParticipant_finalizeLocalTopicRecord(void *participantParameter, void *key, void *readOnlyArea,
                                              void *readWriteArea, REDAWorker *worker) {
    (void)key;
    (void)readOnlyArea;
    auto *participant = static_cast<PRESParticipant *>(participantParameter);
    auto *rw = static_cast<PRESLocalTopicRW *>(readWriteArea);
    const PRESParticipantFinalizerHooks *hooks = participant->finalizerHooks;
    // The hook must run before rw->topic is cleared below, since the user object is reached
    // through it. It is skipped for topics without a user object, and nothing here requires a hook
    // to be installed.
    if (hooks != nullptr && hooks->topicHook != nullptr && rw->topic != nullptr &&
        rw->topic->userObject != nullptr) {
        hooks->topicHook(hooks->topicHookData, rw->topic->userObject, worker);
    }
    rw->topic = nullptr;
    rw->listener = nullptr;
    rw->listenerMask = 0;
    // Topic data that was never set, or was set back to empty, has a null buffer and nothing to
    // return. A failed return is only logged, and the rest of the cleanup still takes place.
    if (rw->property.topicData.buffer != nullptr &&
        !PRESSequenceOctet_finalizeToPool(&rw->property.topicData,
                                          participant->localTopicTopicDataFastBufferPool)) {
        PRESParticipant_log(QAVLog_LEVEL_ERROR, "PRESParticipant_finalizeLocalTopicRecord",
                            &PRES_PARTICIPANT_RETURN_BUFFER_FAILURE_s, PRES_LOCAL_TOPIC_TABLE);
    }
    // Zeroes the embedded topic, so that the record's memory keeps no reference, user object
    // pointer or state of the old one.
    memset(static_cast<void *>(&rw->topicRecord), 0, sizeof(rw->topicRecord));
}

// Looks the topic up by name without waiting. Unlike PRESParticipant_findTopic it accepts a topic
// that isn't enabled and doesn't raise findCount, so its result needs no matching destroy but also
// doesn't keep the topic alive.
PRESTopic *PRESParticipant_lookupTopicorTopicTypeWR(PRESParticipant *participant,
                                                    REDAWeakReference *topicWeakReferenceOut,
                                                    const char *name, REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESParticipant_lookupTopicorTopicTypeWR";
    if (topicWeakReferenceOut != nullptr) {
        *topicWeakReferenceOut = REDA_WEAK_REFERENCE_INVALID;
    }
    PRESParticipantCursorGuard guard;
    REDACursor *cursor = PRESParticipant_startCursor(participant, guard, PRES_PARTICIPANT_TABLE_LOCAL_TOPIC,
                                                     false, METHOD_NAME, worker);
    if (cursor == nullptr) {
        return nullptr;
    }
    REDAWeakReference nameWR = REDA_WEAK_REFERENCE_INVALID;
    // The name is looked up as a string first and not added. An unknown string means that no topic
    // of this name exists, since each topic's record holds a reference on its name. Neither miss
    // is logged, as not finding a topic is a normal answer.
    if (!PRESParticipant_lookupStringWeakReference(participant, &nameWR, name, worker) ||
        !REDACursor_gotoKeyEqual(cursor, nullptr, &nameWR)) {
        return nullptr;
    }
    PRESLocalTopicRW *rw = PRESParticipant_claimTopic(cursor, METHOD_NAME);
    if (rw == nullptr) {
        return nullptr;
    }
    PRESTopic *topic = rw->topic;
    if (topicWeakReferenceOut != nullptr && topic != nullptr) {
        *topicWeakReferenceOut = topic->recordWR;
    }
    return topic;
}

PRESTopic *PRESParticipant_lookupTopic(PRESParticipant *participant, const char *name, REDAWorker *worker) {
    return PRESParticipant_lookupTopicorTopicTypeWR(participant, nullptr, name, worker);
}

bool PRESParticipant_lookupTopicWR(PRESParticipant *participant, REDAWeakReference *weakReferenceOut,
                                   const char *name, REDAWorker *worker) {
    return PRESParticipant_lookupTopicorTopicTypeWR(participant, weakReferenceOut, name, worker) != nullptr;
}

// Returns the enabled topic of the name, waiting up to the timeout for it to appear. The worker
// looks once, then parks its semaphore under the name and looks again after each wake-up. A null
// timeout sets no limit; a zero or negative one makes it a single look. A topic returned here has
// been counted and must be given back through PRESParticipant_destroyTopic.
PRESTopic *PRESParticipant_findTopic(PRESParticipant *participant, const char *name,
                                     const QAVClockTime *timeout, REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESParticipant_findTopic";
    // Taken before any other work, so that time spent on cursors and locks counts against the
    // timeout too.
    const auto start = std::chrono::steady_clock::now();
    PRESParticipantCursorGuard guard;
    REDACursor *topics = PRESParticipant_startCursor(participant, guard, PRES_PARTICIPANT_TABLE_LOCAL_TOPIC,
                                                     false, METHOD_NAME, worker);
    if (topics == nullptr) {
        return nullptr;
    }
    REDACursor *semaphores = PRESParticipant_startCursor(
        participant, guard, PRES_PARTICIPANT_TABLE_TOPIC_SEMAPHORE, false, METHOD_NAME, worker);
    if (semaphores == nullptr) {
        return nullptr;
    }
    REDAWeakReference nameWR = REDA_WEAK_REFERENCE_INVALID;
    // The name is added, not just looked up, because the topic may not exist yet. This reference
    // gives the waiter a key to park under and is held until the end of the call, when it is
    // released whether or not a topic was found.
    if (!PRESParticipant_addStringWeakReference(participant, nullptr, &nameWR, name, worker)) {
        return nullptr;
    }
    PRESTopic *topic = nullptr;
    // The lock covers both the first look and the parking. Without it a topic could be enabled
    // between the two: the look would miss it, and the enabling would find no semaphore to give,
    // so the finder would sleep although its topic is there.
    if (!REDACursor_lockTable(semaphores)) {
        PRESParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_LOCK_FAILURE_s,
                            PRES_TOPIC_SEMAPHORE_TABLE);
    } else if ((topic = PRESParticipant_lookupEnabledTopicAndCount(topics, &nameWR)) != nullptr ||
               (timeout != nullptr && (timeout->sec < 0 || (timeout->sec == 0 && timeout->frac == 0)))) {
        REDACursor_unlockTable(semaphores);
    } else {
        // The semaphore belongs to the worker and is reused for all its waits. Together with the
        // name it forms a key that is unique per waiting worker, so a record that already exists
        // is treated as an error.
        auto *semaphore = static_cast<QAVOsapiSemaphore *>(
            participant->workerSemaphore != nullptr
                ? REDAWorker_assertObject(worker, participant->workerSemaphore)
                : nullptr);
        const PRESTopicSemaphoreKey key = {nameWR, semaphore};
        int alreadyExisted = 0;
        if (semaphore == nullptr) {
            PRESParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &PRES_PARTICIPANT_NO_WORKER_OBJECT);
            REDACursor_unlockTable(semaphores);
        } else if (!REDACursor_assertRecord(semaphores, nullptr, &alreadyExisted, nullptr, &key, nullptr) ||
                   alreadyExisted) {
            PRESParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ASSERT_FAILURE_s,
                                PRES_TOPIC_SEMAPHORE_TABLE);
            REDACursor_unlockTable(semaphores);
        } else {
            // A give left over from an earlier wait of this worker (an enable that came after
            // that wait had timed out) wakes this wait at once: the topic is looked for again
            // and the wait resumes for the time left, so a stale wake-up never ends it early.
            for (;;) {
                // The lock must be released before the wait, as enabling needs the semaphore table
                // to reach this waiter.
                REDACursor_unlockTable(semaphores);
                QAVClockTime left = QAVClockTime_INFINITE;
                if (timeout != nullptr) {
                    // The time left is worked out anew in each round from the fixed start. With a
                    // timeout of 5 s and a stale wake-up after 2 s, the next take gets 3 s and not
                    // another 5. Once the time is used up the result is zero.
                    left = PRESTopic_fromDuration(PRESTopic_toDuration(*timeout) -
                                                  (std::chrono::steady_clock::now() - start));
                }
                // With no time left the take is skipped and treated as a timeout. The loop then
                // still makes its last look under the lock.
                const QAVOsapiSemaphoreStatus status =
                    (left.sec == 0 && left.frac == 0)
                        ? QAVOsapiSemaphore_STATUS_TIMEOUT
                        : QAVOsapiSemaphore_take(semaphore, timeout != nullptr ? &left : nullptr);
                if (status == QAVOsapiSemaphore_STATUS_ERROR) {
                    PRESParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_SEMAPHORE_TAKE_FAILURE);
                }
                if (!REDACursor_lockTable(semaphores)) {
                    PRESParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_LOCK_FAILURE_s,
                                        PRES_TOPIC_SEMAPHORE_TABLE);
                    break;
                }
                // The look also follows a timeout, so a topic enabled just as the time ran out is
                // still returned. After a semaphore error no look is made and the call returns
                // null.
                if (status != QAVOsapiSemaphore_STATUS_ERROR) {
                    topic = PRESParticipant_lookupEnabledTopicAndCount(topics, &nameWR);
                }
                // The loop repeats only when the semaphore was given but no enabled topic was
                // found; success, a timeout and an error all end it.
                if (topic != nullptr || status != QAVOsapiSemaphore_STATUS_OK) {
                    break;
                }
            }
            // Takes the waiter out again on every way out of the loop. A record left behind would
            // make the worker's next wait for this name fail as a duplicate and would keep
            // receiving gives.
            if (REDACursor_gotoKeyEqual(semaphores, nullptr, &key)) {
                REDACursor_removeRecord(semaphores, nullptr, nullptr);
            }
            REDACursor_unlockTable(semaphores);
        }
    }
    // The cursors are closed before the name reference is given back, so that none of them is
    // still open on either table during the release.
    guard.finishAll();
    PRESParticipant_removeStringWeakReference(participant, &nameWR, worker);
    return topic;
}

// Goes from the topic to its local type and from there to the plugin. The type reference is in the
// record's read-only part, set at creation, so this also works before the topic is enabled.
PRESTypePlugin *PRESParticipant_getTypePluginFromTopicType(PRESParticipant *participant,
                                                           const PRESTopic *topic, REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESParticipant_getTypePluginFromTopicType";
    REDAWeakReference localTypeWR = REDA_WEAK_REFERENCE_INVALID;
    {
        PRESParticipantCursorGuard guard;
        REDACursor *cursor = PRESParticipant_startCursor(
            participant, guard, PRES_PARTICIPANT_TABLE_LOCAL_TOPIC, false, METHOD_NAME, worker);
        if (cursor == nullptr || !PRESParticipant_gotoTopic(cursor, &topic->recordWR, METHOD_NAME)) {
            return nullptr;
        }
        const auto *ro = static_cast<const PRESLocalTopicRO *>(REDACursor_getReadOnlyArea(cursor));
        if (ro == nullptr) {
            PRESParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME,
                                &PRES_PARTICIPANT_GET_READ_ONLY_AREA_FAILURE_s, PRES_LOCAL_TOPIC_TABLE);
            return nullptr;
        }
        localTypeWR = ro->localTypeWR;
    }
    return PRESParticipant_getTypePluginFromLocalType(participant, &localTypeWR, worker);
}

// Enables the topic the cursor stands on: it attaches the topic type, takes over the count of
// inconsistencies found, changes the state and wakes the finders. The cursor must already be at
// the record but not have it claimed, as the claim is made here.
bool PRESParticipant_enableOneTopicWithCursor(PRESParticipant *participant, int32_t *failReason,
                                              REDACursor *cursor, REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESParticipant_enableOneTopicWithCursor";
    PRESTopic_setFailReason(failReason, PRES_RETCODE_ERROR);
    PRESParticipantCursorGuard guard;
    // The semaphore table's cursor is started before the topic's record is claimed.
    // PRESParticipant_findTopic uses the same order, locking that table first and claiming the
    // topic after it. Keeping the order equal stops the two from each holding what the other waits
    // for.
    REDACursor *semaphores = PRESParticipant_startCursor(
        participant, guard, PRES_PARTICIPANT_TABLE_TOPIC_SEMAPHORE, true, METHOD_NAME, worker);
    if (semaphores == nullptr) {
        return false;
    }
    PRESLocalTopicRW *rw = PRESParticipant_claimTopic(cursor, METHOD_NAME);
    if (rw == nullptr) {
        return false;
    }
    PRESTopic *topic = rw->topic;
    // Enabling twice is allowed and does nothing the second time: no new topic type reference, no
    // reset of the counts and no second round of gives.
    if (topic->state == PRES_TOPIC_STATE_ENABLED) {
        REDACursor_finishReadWriteArea(cursor);
        PRESTopic_setFailReason(failReason, PRES_RETCODE_OK);
        return true;
    }
    const auto *key = static_cast<const REDAWeakReference *>(REDACursor_getKey(cursor));
    const auto *ro = static_cast<const PRESLocalTopicRO *>(REDACursor_getReadOnlyArea(cursor));
    REDAWeakReference typeStringWR = REDA_WEAK_REFERENCE_INVALID;
    int32_t inconsistentCount = 0;
    REDAWeakReference topicTypeWR = REDA_WEAK_REFERENCE_INVALID;
    // The steps depend on each other from left to right: the record's key and type, then the
    // type's name, then the topic type for that pair of names. If any fails, the topic keeps its
    // state and can be enabled later.
    if (key == nullptr || ro == nullptr ||
        !PRESParticipant_getTypeStringWeakReferenceFromLocalType(participant, &ro->localTypeWR, &typeStringWR,
                                                                 worker) ||
        !PRESParticipant_assertTopicTypeWeakReference(participant, nullptr, &topicTypeWR, &inconsistentCount,
                                                      key, &typeStringWR, &topic->recordWR, worker)) {
        REDACursor_finishReadWriteArea(cursor);
        return false;
    }
    topic->topicTypeWR = topicTypeWR;
    // Both counters start from the mismatches reported while the topic type was asserted. If that
    // was 2, the total and the change are both 2 when the listener is told.
    rw->totalCount = inconsistentCount;
    rw->totalCountChange = inconsistentCount;
    // The state must change before the finders are woken. A finder looks for an enabled topic
    // after its wake-up, and with the old state it would go back to waiting with no further give
    // to come.
    topic->state = PRES_TOPIC_STATE_ENABLED;
    bool ok = PRESParticipant_wakeTopicFinders(semaphores, key, METHOD_NAME);
    if (inconsistentCount > 0) {
        PRESParticipant_invokeInconsistentTopicListener(participant, rw, &topic->recordWR, worker);
    }
    REDACursor_finishReadWriteArea(cursor);
    if (ok) {
        PRESTopic_setFailReason(failReason, PRES_RETCODE_OK);
    }
    return ok;
}

// Enables one topic from its pointer. The state is checked first without a cursor to spare the
// work for an enabled topic; PRESParticipant_enableOneTopicWithCursor checks it again once it has
// claimed the record.
bool PRESTopic_enable(PRESTopic *topic, int32_t *failReason, REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESTopic_enable";
    PRESTopic_setFailReason(failReason, PRES_RETCODE_ERROR);
    if (topic->state == PRES_TOPIC_STATE_ENABLED) {
        PRESTopic_setFailReason(failReason, PRES_RETCODE_OK);
        return true;
    }
    PRESParticipant *participant = topic->participant;
    PRESParticipantCursorGuard guard;
    REDACursor *cursor = PRESParticipant_startCursor(participant, guard, PRES_PARTICIPANT_TABLE_LOCAL_TOPIC,
                                                     true, METHOD_NAME, worker);
    if (cursor == nullptr || !PRESParticipant_gotoTopic(cursor, &topic->recordWR, METHOD_NAME)) {
        return false;
    }
    if (!PRESParticipant_enableOneTopicWithCursor(participant, failReason, cursor, worker)) {
        PRESParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ENABLE_FAILURE_s,
                            PRES_LOCAL_TOPIC_TABLE);
        return false;
    }
    return true;
}

// Replaces the topic's property. Before enabling everything may change; afterwards the leading
// part must match and only the members from deadline on are taken over. The topic data is handled
// apart, because its buffer belongs to the record. The result tells whether the property was
// stored, not whether the services could be notified.
bool PRESTopic_setTopicProperty(PRESTopic *topic, int32_t *failReason, const PRESTopicProperty *property,
                                REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESTopic_setTopicProperty";
    PRESTopic_setFailReason(failReason, PRES_RETCODE_ERROR);
    PRESParticipant *participant = topic->participant;
    // The area is held across the whole change and beyond the cursor's block, until the topic data
    // has been copied for the services. Each path after this point must reach the matching
    // PRESParticipant_leaveArea.
    if (!PRESParticipant_enterArea(participant, METHOD_NAME, worker)) {
        return false;
    }
    bool ok = false;
    bool notify = false;
    REDAWeakReference topicTypeWR = REDA_WEAK_REFERENCE_INVALID;
    PRESSequenceOctet topicData = {0, 0, nullptr};
    {
        PRESParticipantCursorGuard guard;
        REDACursor *cursor = PRESParticipant_startCursor(
            participant, guard, PRES_PARTICIPANT_TABLE_LOCAL_TOPIC, false, METHOD_NAME, worker);
        PRESLocalTopicRW *rw = nullptr;
        if (cursor != nullptr && PRESParticipant_gotoTopic(cursor, &topic->recordWR, METHOD_NAME) &&
            (rw = PRESParticipant_claimTopic(cursor, METHOD_NAME)) != nullptr) {
            const bool enabled = rw->topic->state == PRES_TOPIC_STATE_ENABLED;
            // The comparison covers the property's raw bytes up to and including vendorSpecific. A
            // caller who wants to change only later members should therefore start from the
            // topic's current property.
            if (enabled && memcmp(&rw->property, property, PRES_TOPIC_PROPERTY_IMMUTABLE_SIZE) != 0) {
                PRESTopic_setFailReason(failReason, PRES_RETCODE_IMMUTABLE_POLICY);
            } else {
                // The record's own sequence is set aside because the full assignment below would
                // overwrite it with the caller's buffer pointer. The own buffer would then be lost
                // and the caller's would later go to the pool.
                const PRESSequenceOctet kept = rw->property.topicData;
                if (enabled) {
                    // Copies the stretch that starts at deadline and ends just before topicData,
                    // by offsets. A new member that may change after enabling has to be placed
                    // inside this stretch, and one that may not has to lie in the compared part.
                    memcpy(reinterpret_cast<char *>(&rw->property) + offsetof(PRESTopicProperty, deadline),
                           reinterpret_cast<const char *>(property) + offsetof(PRESTopicProperty, deadline),
                           offsetof(PRESTopicProperty, topicData) - offsetof(PRESTopicProperty, deadline));
                } else {
                    rw->property = *property;
                }
                rw->property.topicData = kept;
                const bool changed = PRESSequenceOctet_compare(&kept, &property->topicData) != 0;
                ok = true;
                if (changed) {
                    PRESSequenceOctet &own = rw->property.topicData;
                    // Empty topic data gives the buffer back, so a null buffer again stands for no
                    // data. A topic that had none gets its first buffer in the next branch. One
                    // that has a buffer reuses it for the copy.
                    if (property->topicData.length == 0) {
                        if (own.buffer != nullptr &&
                            !PRESSequenceOctet_finalizeToPool(
                                &own, participant->localTopicTopicDataFastBufferPool)) {
                            PRESParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME,
                                                &PRES_PARTICIPANT_RETURN_BUFFER_FAILURE_s,
                                                PRES_LOCAL_TOPIC_TABLE);
                            ok = false;
                        }
                        own = {0, 0, nullptr};
                    } else if (own.buffer == nullptr &&
                               !PRESSequenceOctet_initializeFromPool(
                                   &own, participant->localTopicTopicDataFastBufferPool)) {
                        PRESParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME,
                                            &PRES_PARTICIPANT_GET_BUFFER_FAILURE_s, PRES_LOCAL_TOPIC_TABLE);
                        ok = false;
                    } else if (!PRESSequenceOctet_copy(&own, &property->topicData)) {
                        PRESParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME,
                                            &PRES_PARTICIPANT_COPY_SEQUENCE_FAILURE_s,
                                            PRES_LOCAL_TOPIC_TABLE);
                        ok = false;
                    }
                }
                if (ok) {
                    PRESTopic_setFailReason(failReason, PRES_RETCODE_OK);
                    // Only a real change on an enabled topic is announced. A topic that isn't
                    // enabled has no topic type under which the services could be told.
                    notify = changed && enabled;
                    topicTypeWR = rw->topic->topicTypeWR;
                    topicData = rw->property.topicData;
                }
            }
        }
    }
    // The services are told after the participant's area is left: they claim their endpoints'
    // records, whose areas rank below the participant's. They are told of a copy of the topic
    // data, as the topic's own buffer is no longer guarded then. The copy comes from the heap's
    // own operation: without it the services are not told, as when they fail to hear.
    unsigned char *topicDataCopy = nullptr;
    // Data that became empty needs no copy: the services are then told with length 0 and a null
    // buffer.
    if (notify && topicData.length > 0 && topicData.buffer != nullptr) {
        if (QAVOsapiHeap_allocateArray(&topicDataCopy, topicData.length, unsigned char) == nullptr) {
            PRESParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVOSAPI_HEAP_ARRAY_FAILURE_dd,
                                topicData.length, 1);
            PRESParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &PRES_PARTICIPANT_NOTIFY_TOPIC_CHANGE);
            notify = false;
        } else {
            memcpy(topicDataCopy, topicData.buffer, static_cast<size_t>(topicData.length));
            // From here topicData describes the private copy, with its maximum cut to the bytes
            // allocated. The record's own sequence isn't affected, as topicData is a separate
            // structure.
            topicData.buffer = topicDataCopy;
            topicData.maximum = topicData.length;
        }
    }
    PRESParticipant_leaveArea(participant, METHOD_NAME, worker);
    if (notify && !PRESParticipant_notifyOfTopicDataChange(participant, &topicTypeWR, &topicData, worker)) {
        PRESParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &PRES_PARTICIPANT_NOTIFY_TOPIC_CHANGE);
    }
    // The copy is needed only during the notification. The pointer is still null when no copy was
    // made.
    QAVOsapiHeap_freeArray(topicDataCopy);
    return ok;
}

// Copies the topic's property out. The caller's topicData decides how: with a null buffer the
// stored data is left out, and with a buffer it is copied into that buffer. The caller must
// therefore set propertyOut->topicData before the call.
bool PRESParticipant_getPropertyFromLocalTopic(PRESParticipant *participant, PRESTopicProperty *propertyOut,
                                               const REDAWeakReference *topicWR, REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESParticipant_getPropertyFromLocalTopic";
    PRESParticipantCursorGuard guard;
    REDACursor *cursor = PRESParticipant_startCursor(participant, guard, PRES_PARTICIPANT_TABLE_LOCAL_TOPIC,
                                                     false, METHOD_NAME, worker);
    if (cursor == nullptr || !PRESParticipant_gotoTopic(cursor, topicWR, METHOD_NAME)) {
        return false;
    }
    // Saved first because both ways overwrite the whole property, including this sequence. Without
    // restoring it the caller would lose the own buffer and hold a pointer to the record's.
    const PRESSequenceOctet callers = propertyOut->topicData;
    if (callers.buffer == nullptr) {
        if (!REDACursor_copyReadWriteArea(cursor, nullptr, propertyOut, (int32_t)sizeof(PRESTopicProperty),
                                          (int32_t)offsetof(PRESLocalTopicRW, property), 0)) {
            PRESParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_COPY_FAILURE_s,
                                PRES_LOCAL_TOPIC_TABLE);
            return false;
        }
        propertyOut->topicData = callers;
        return true;
    }
    PRESLocalTopicRW *rw = PRESParticipant_claimTopic(cursor, METHOD_NAME);
    if (rw == nullptr) {
        return false;
    }
    *propertyOut = rw->property;
    propertyOut->topicData = callers;
    if (!PRESSequenceOctet_copy(&propertyOut->topicData, &rw->property.topicData)) {
        PRESParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &PRES_PARTICIPANT_COPY_SEQUENCE_FAILURE_s,
                            PRES_LOCAL_TOPIC_TABLE);
        return false;
    }
    return true;
}

bool PRESTopic_getProperty(PRESTopic *topic, PRESTopicProperty *propertyOut, REDAWorker *worker) {
    return PRESParticipant_getPropertyFromLocalTopic(topic->participant, propertyOut, &topic->recordWR,
                                                     worker);
}

// The topic's name is the record's key, so it is found without touching the read-write area. The
// key is copied out because the pointer to it is only good while the cursor is on the record.
const char *PRESTopic_getTopicNameFromWR(PRESParticipant *participant, const REDAWeakReference *topicWR,
                                         REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESTopic_getTopicNameFromWR";
    REDAWeakReference nameWR = REDA_WEAK_REFERENCE_INVALID;
    {
        PRESParticipantCursorGuard guard;
        REDACursor *cursor = PRESParticipant_startCursor(
            participant, guard, PRES_PARTICIPANT_TABLE_LOCAL_TOPIC, false, METHOD_NAME, worker);
        if (cursor == nullptr || !PRESParticipant_gotoTopic(cursor, topicWR, METHOD_NAME)) {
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

const char *PRESTopic_getTopicName(PRESTopic *topic, REDAWorker *worker) {
    return PRESTopic_getTopicNameFromWR(topic->participant, &topic->recordWR, worker);
}

// Follows three references: the topic's record to its local type, the local type to the reference
// of its name, and that to the string. Null is returned if any of these steps fails.
const char *PRESTopic_getTypeName(PRESTopic *topic, REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESTopic_getTypeName";
    PRESParticipant *participant = topic->participant;
    REDAWeakReference localTypeWR = REDA_WEAK_REFERENCE_INVALID;
    {
        PRESParticipantCursorGuard guard;
        REDACursor *cursor = PRESParticipant_startCursor(
            participant, guard, PRES_PARTICIPANT_TABLE_LOCAL_TOPIC, false, METHOD_NAME, worker);
        if (cursor == nullptr || !PRESParticipant_gotoTopic(cursor, &topic->recordWR, METHOD_NAME)) {
            return nullptr;
        }
        const auto *ro = static_cast<const PRESLocalTopicRO *>(REDACursor_getReadOnlyArea(cursor));
        if (ro == nullptr) {
            return nullptr;
        }
        localTypeWR = ro->localTypeWR;
    }
    REDAWeakReference typeStringWR = REDA_WEAK_REFERENCE_INVALID;
    if (!PRESParticipant_getTypeStringWeakReferenceFromLocalType(participant, &localTypeWR, &typeStringWR,
                                                                 worker)) {
        return nullptr;
    }
    return PRESParticipant_getStringFromStringWeakReference(participant, &typeStringWR, worker);
}

// Adjusts the count that keeps a topic from being destroyed while endpoints use it. The delta is
// signed, so the same call serves both directions, and each increase needs its matching decrease
// or the topic can never be removed.
bool PRESParticipant_changeLocalEndpointCountInLocalTopic(PRESParticipant *participant,
                                                          const REDAWeakReference *topicWR, int32_t delta,
                                                          REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESParticipant_changeLocalEndpointCountInLocalTopic";
    PRESParticipantCursorGuard guard;
    REDACursor *cursor = PRESParticipant_startCursor(participant, guard, PRES_PARTICIPANT_TABLE_LOCAL_TOPIC,
                                                     false, METHOD_NAME, worker);
    if (cursor == nullptr || !PRESParticipant_gotoTopic(cursor, topicWR, METHOD_NAME)) {
        return false;
    }
    PRESLocalTopicRW *rw = PRESParticipant_claimTopic(cursor, METHOD_NAME);
    if (rw == nullptr) {
        return false;
    }
    rw->localEndpointCount += delta;
    return true;
}

// The answer is the number of records in the table, whether or not their topics are enabled. Zero
// is also returned when the cursor can't be started, so it doesn't prove that the table is empty.
int32_t PRESParticipant_getUserTopicCount(PRESParticipant *participant, REDAWorker *worker) {
    PRESParticipantCursorGuard guard;
    REDACursor *cursor = PRESParticipant_startCursor(participant, guard, PRES_PARTICIPANT_TABLE_LOCAL_TOPIC,
                                                     false, "PRESParticipant_getUserTopicCount", worker);
    return cursor != nullptr ? REDACursor_getTableRecordCount(cursor) : 0;
}

// The table is keyed by name, so finding a GUID takes a walk over its records. The result is the
// topic type reference, which is invalid for a topic that was found but isn't enabled. When
// nothing matches, the output isn't written.
bool PRESParticipant_getLocalTopicByGuid(PRESParticipant *participant, REDAWeakReference *topicTypeWROut,
                                         const MIGGuid *guid, REDAWorker *worker) {
    PRESParticipantCursorGuard guard;
    REDACursor *cursor = PRESParticipant_startCursor(participant, guard, PRES_PARTICIPANT_TABLE_LOCAL_TOPIC,
                                                     false, "PRESParticipant_getLocalTopicByGuid", worker);
    if (cursor == nullptr) {
        return false;
    }
    while (REDACursor_gotoNext(cursor)) {
        PRESLocalTopicRW rw;
        // Each record is copied to a local instead of being claimed. In the copy, topic still
        // points into the real record, so it is only tested for null and the GUID is read from the
        // copied topicRecord.
        if (REDACursor_copyReadWriteArea(cursor, nullptr, &rw, (int32_t)sizeof(rw), 0, 0) &&
            rw.topic != nullptr && memcmp(&rw.topicRecord.guid, guid, sizeof(MIGGuid)) == 0) {
            *topicTypeWROut = rw.topicRecord.topicTypeWR;
            return true;
        }
    }
    return false;
}

// Resolves the topic's type plugin and hands the creation to the group's service. The service gets
// the topic as a weak reference to its record, not as a pointer.
PRESLocalEndpoint *PRESParticipant_createLocalEndpoint(PRESParticipant *participant, int32_t *failReason,
                                                       int32_t *autoenableOut, PRESGroup *group,
                                                       PRESTopic *topic, MIGEntityId objectId,
                                                       const void *endpointProperty, const void *listener,
                                                       uint32_t listenerMask, REDAWorker *worker) {
    PRESTopic_setFailReason(failReason, PRES_RETCODE_ERROR);
    const PRESTypePlugin *typePlugin = PRESParticipant_getTypePluginFromTopicType(participant, topic, worker);
    if (typePlugin == nullptr) {
        PRESParticipant_log(QAVLog_LEVEL_ERROR, "PRESParticipant_createLocalEndpoint",
                            &PRES_PARTICIPANT_GET_TYPE_PLUGIN_FAILURE);
        return nullptr;
    }
    PRESService *service = group->service;
    // The service receives failReason and can state a more exact cause. It is overwritten with OK
    // only if an endpoint came back.
    PRESLocalEndpoint *endpoint =
        service->createLocalEndpoint(service, failReason, autoenableOut, group, &topic->recordWR, typePlugin,
                                     objectId, endpointProperty, listener, listenerMask, worker);
    if (endpoint != nullptr) {
        PRESTopic_setFailReason(failReason, PRES_RETCODE_OK);
    }
    return endpoint;
}

// ---- small accessors and the topic walk ----

bool PRESParticipant_lock(PRESParticipant *participant, int32_t *failReason, REDAWorker *worker) {
    // Enters the participant's area on behalf of a caller who needs several calls to see the same
    // state. Each success must be followed by PRESParticipant_unlock with the same worker.
    PRESTopic_setFailReason(failReason, PRES_RETCODE_ERROR);
    if (!PRESParticipant_enterArea(participant, "PRESParticipant_lock", worker)) {
        return false;
    }
    PRESTopic_setFailReason(failReason, PRES_RETCODE_OK);
    return true;
}

bool PRESParticipant_unlock(PRESParticipant *participant, int32_t *failReason, REDAWorker *worker) {
    PRESTopic_setFailReason(failReason, PRES_RETCODE_ERROR);
    if (!PRESParticipant_leaveArea(participant, "PRESParticipant_unlock", worker)) {
        return false;
    }
    PRESTopic_setFailReason(failReason, PRES_RETCODE_OK);
    return true;
}

// Copies only the sequence's structure, so the buffer in the result still belongs to the topic. It
// must not be modified or freed, and it is good only while the topic data can't change, since
// PRESTopic_setTopicProperty may rewrite the buffer or return it to the pool.
bool PRESParticipant_copyTopicDataFromLocalTopic(PRESParticipant *participant,
                                                 PRESSequenceOctet *topicDataOut,
                                                 const REDAWeakReference *topicWR, REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESParticipant_copyTopicDataFromLocalTopic";
    PRESParticipantCursorGuard guard;
    REDACursor *cursor = PRESParticipant_startCursor(participant, guard, PRES_PARTICIPANT_TABLE_LOCAL_TOPIC,
                                                     false, METHOD_NAME, worker);
    if (cursor == nullptr || !PRESParticipant_gotoTopic(cursor, topicWR, METHOD_NAME)) {
        return false;
    }
    if (!REDACursor_copyReadWriteArea(
            cursor, nullptr, topicDataOut, (int32_t)sizeof(PRESSequenceOctet),
            (int32_t)(offsetof(PRESLocalTopicRW, property) + offsetof(PRESTopicProperty, topicData)), 0)) {
        PRESParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_COPY_FAILURE_s,
                            PRES_LOCAL_TOPIC_TABLE);
        return false;
    }
    return true;
}

// Builds the handle from the topic's GUID, so the same topic always gives the same 16 octets.
bool PRESParticipant_getInstanceHandleFromLocalTopic(PRESParticipant *participant,
                                                     PRESInstanceHandle *handleOut,
                                                     const REDAWeakReference *topicWR, REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESParticipant_getInstanceHandleFromLocalTopic";
    PRESParticipantCursorGuard guard;
    REDACursor *cursor = PRESParticipant_startCursor(participant, guard, PRES_PARTICIPANT_TABLE_LOCAL_TOPIC,
                                                     false, METHOD_NAME, worker);
    if (cursor == nullptr || !PRESParticipant_gotoTopic(cursor, topicWR, METHOD_NAME)) {
        return false;
    }
    MIGGuid guid;
    if (!REDACursor_copyReadWriteArea(
            cursor, nullptr, &guid, (int32_t)sizeof(guid),
            (int32_t)(offsetof(PRESLocalTopicRW, topicRecord) + offsetof(PRESTopic, guid)), 0)) {
        PRESParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_COPY_FAILURE_s,
                            PRES_LOCAL_TOPIC_TABLE);
        return false;
    }
    // The GUID's four words, most significant octet first.
    const uint32_t words[4] = {guid.prefix.hostId, guid.prefix.appId, guid.prefix.instanceId, guid.objectId};
    for (int i = 0; i < 4; ++i) {
        for (int octet = 0; octet < 4; ++octet) {
            // Shifting makes the order independent of the machine's byte order. An objectId of
            // 0x0000010A is word 3 and fills value[12] to value[15] with 00, 00, 01 and 0A; the
            // octet 01 comes from i = 3, octet = 2 and a shift of 8.
            handleOut->keyHash.value[4 * i + octet] = (unsigned char)(words[i] >> (24 - 8 * octet));
        }
    }
    handleOut->keyHash.length = 16;
    handleOut->isValid = 1;
    return true;
}

// Starts a walk over the topics and leaves the cursor open for PRESPsService_getNextUserTopic. No
// guard is used, as the cursor has to outlive this call, so whoever receives it must finish it.
REDACursor *PRESParticipant_getTopicIterator(PRESParticipant *participant, int32_t *failReason,
                                             REDAWorker *worker) {
    PRESTopic_setFailReason(failReason, PRES_RETCODE_ERROR);
    REDACursorPerWorker *cursorPerWorker = participant->cursors[PRES_PARTICIPANT_TABLE_LOCAL_TOPIC];
    REDACursor *cursor =
        cursorPerWorker != nullptr
            ? static_cast<REDACursor *>(REDAWorker_assertObject(worker, cursorPerWorker->objectPerWorker))
            : nullptr;
    if (cursor == nullptr || !REDACursor_start(cursor, nullptr)) {
        PRESParticipant_log(QAVLog_LEVEL_ERROR, "PRESParticipant_getTopicIterator",
                            &REDA_TABLE_START_FAILURE_s, PRES_LOCAL_TOPIC_TABLE);
        return nullptr;
    }
    // Places the cursor before the first record, so that the first REDACursor_gotoNext arrives at
    // that record and doesn't skip it.
    REDACursor_gotoTop(cursor);
    PRESTopic_setFailReason(failReason, PRES_RETCODE_OK);
    return cursor;
}

// Tells whether the address is the user object of a topic in the table, comparing pointers only. A
// null address is answered with false before the walk, because it would otherwise match each topic
// that has no user object.
bool PRESParticipant_hasTopicWithUserObject(PRESParticipant *participant, const void *userObject,
                                            REDAWorker *worker) {
    REDACursor *cursor =
        userObject != nullptr ? PRESParticipant_getTopicIterator(participant, nullptr, worker) : nullptr;
    if (cursor == nullptr) {
        return false;
    }
    bool found = false;
    while (!found && REDACursor_gotoNext(cursor)) {
        const auto *rw = static_cast<const PRESLocalTopicRW *>(REDACursor_modifyReadWriteArea(cursor));
        if (rw == nullptr) {
            break;
        }
        found = rw->topic != nullptr && rw->topic->userObject == userObject;
        // The claim is given back in each round, before the cursor moves on to the next record.
        REDACursor_finishReadWriteArea(cursor);
    }
    // The iterator comes without a guard, so it is finished here by hand. The loop leaves through
    // break and never returns, so this line is always reached.
    REDACursor_finish(cursor);
    return found;
}

// Moves the iterator on to the next topic of the given kind and returns it. The position is kept
// in the iterator, so repeated calls walk through the table, and topics of other kinds are passed
// over.
PRESTopic *PRESPsService_getNextUserTopic(PRESParticipant *participant, int32_t *failReason,
                                          REDACursor *iterator, uint32_t kind, REDAWorker *worker) {
    (void)participant;
    (void)worker;
    PRESTopic_setFailReason(failReason, PRES_RETCODE_OK);
    while (REDACursor_gotoNext(iterator)) {
        auto *rw = static_cast<PRESLocalTopicRW *>(REDACursor_modifyReadWriteArea(iterator));
        if (rw == nullptr) {
            PRESParticipant_log(QAVLog_LEVEL_ERROR, "PRESPsService_getNextUserTopic", &QAVLOG_GET_FAILURE_s,
                                PRES_LOCAL_TOPIC_TABLE);
            return nullptr;
        }
        PRESTopic *topic = rw->topic;
        REDACursor_finishReadWriteArea(iterator);
        // The kind is the low byte of the object id: 0x0000010A matches kind 0x0A. A kind above
        // 0xFF can't match anything.
        if (topic != nullptr && (topic->guid.objectId & 0xFF) == kind) {
            return topic;
        }
    }
    return nullptr;
}
