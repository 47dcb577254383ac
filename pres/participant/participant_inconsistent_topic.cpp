// Inconsistent topics: counting them on the local topic, deciding who hears of it (the
// topic's listener, the participant's, or only the topic's status condition) and calling the
// listener from the participant's event thread, never from the thread that detected it.
//
// Also the setters of the participant's listener and of the services' endpoint configuration
// listeners.

#include <cstring>

#include "platform/log/common_messages.h"
#include "platform/reda/cursor.h"
#include "pres/participant/participant_internal.h"
#include "pres/participant/service.h"

namespace {

const char *const PRES_LOCAL_TOPIC_TABLE = "localTopic";

// The event carries a weak reference to the topic and not a pointer, so the handler can notice
// that the topic has gone. With no topicWR the storage stays zero, which suits the notify event,
// whose handler ignores it. False means that there was no generator or that it refused the event.
bool PRESParticipant_postInconsistentTopicEvent(PRESParticipant *participant,
                                                QAVEventGeneratorListener *listener,
                                                const REDAWeakReference *topicWR, const char *methodName) {
    static_assert(sizeof(REDAWeakReference) <= QAVEventGenerator_STORAGE_SIZE, "the event carries the topic");
    unsigned char storage[QAVEventGenerator_STORAGE_SIZE] = {};
    if (topicWR != nullptr) {
        memcpy(storage, topicWR, sizeof(*topicWR));
    }
    QAVEventGenerator *generator =
        participant->facade != nullptr ? participant->facade->eventGenerator : nullptr;
    if (generator == nullptr ||
        !generator->postEvent(generator, &QAVClockTime_ZERO, &QAVClockTime_ZERO, listener, storage, 0)) {
        PRESParticipant_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_ADD_FAILURE_s, "event");
        return false;
    }
    return true;
}

// The kind is the lowest octet of the object id: 0x12345678 gives 0x78.
uint8_t PRESTopic_kindOctet(const PRESTopic *topic) {
    return (uint8_t)(topic->guid.objectId & 0xFFu);
}

}  // namespace

// Raises both counters of an enabled topic and then has the listener chosen while the record is
// still claimed. totalCount only grows here, while totalCountChange holds what has not yet been
// delivered or cleared. False can also mean that the event could not be posted, in which case the
// counters have been raised all the same.
bool PRESParticipant_incrementInconsistentTopicCount(PRESParticipant *participant,
                                                     const REDAWeakReference *topicWR, REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESParticipant_incrementInconsistentTopicCount";
    PRESParticipantCursorGuard guard;
    REDACursor *cursor = PRESParticipant_startCursor(participant, guard, PRES_PARTICIPANT_TABLE_LOCAL_TOPIC,
                                                     false, METHOD_NAME, worker);
    if (cursor == nullptr || !REDACursor_gotoWeakReference(cursor, nullptr, topicWR)) {
        return false;
    }
    auto *rw = static_cast<PRESLocalTopicRW *>(REDACursor_modifyReadWriteArea(cursor));
    if (rw == nullptr) {
        PRESParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_MODIFY_FAILURE_s,
                            PRES_LOCAL_TOPIC_TABLE);
        return false;
    }
    if (rw->topic == nullptr || rw->topic->state != PRES_TOPIC_STATE_ENABLED) {
        return false;
    }
    ++rw->totalCount;
    ++rw->totalCountChange;
    return PRESParticipant_invokeInconsistentTopicListener(participant, rw, topicWR, worker);
}

// Decides who is to hear of the status, but calls no listener itself: it either posts the event or
// marks the status condition. The caller must have the record claimed, and rw->topic must not be
// NULL, as it is used unchecked.
bool PRESParticipant_invokeInconsistentTopicListener(PRESParticipant *participant, void *record,
                                                     const REDAWeakReference *topicWR, REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESParticipant_invokeInconsistentTopicListener";
    auto *rw = static_cast<PRESLocalTopicRW *>(record);
    PRESTopic *topic = rw->topic;
    bool post = false;
    // A set bit in the topic's mask settles the matter at the topic, even without a listener
    // there. With the bit set and a NULL listener nothing is posted and the participant's listener
    // is not asked; only the status condition hears of it. The participant's listener comes into
    // play only when the bit is clear.
    if ((rw->listenerMask & PRES_STATUS_INCONSISTENT_TOPIC) != 0) {
        post = rw->listener != nullptr;
    } else {
        post = PRESTopic_kindOctet(topic) != PRES_TOPIC_KIND_NO_PARTICIPANT_LISTENER &&
               participant->listener != nullptr &&
               (participant->listenerMask & PRES_STATUS_INCONSISTENT_TOPIC) != 0;
    }
    if (!post) {
        // With no listener to call, the condition is set right here. When an event is posted
        // instead, the condition is left to PRESParticipant_deliverInconsistentTopicStatus.
        PRESStatusCondition_setStatusChanges(&topic->statusCondition, PRES_STATUS_INCONSISTENT_TOPIC, false,
                                             worker);
        return true;
    }
    return PRESParticipant_postInconsistentTopicEvent(
        participant, &participant->inconsistentTopicEvents.invokeListener, topicWR, METHOD_NAME);
}

// Makes the choice of listener again instead of relying on the one made when the event was posted,
// because listeners and masks may have been replaced in between. If no listener is left, the
// counters stay as they are and only the condition is set.
void PRESParticipant_deliverInconsistentTopicStatus(PRESParticipant *participant, void *record,
                                                    REDAWorker *worker) {
    auto *rw = static_cast<PRESLocalTopicRW *>(record);
    PRESTopic *topic = rw->topic;
    const PRESInconsistentTopicStatus status = {rw->totalCount, rw->totalCountChange};
    bool pulse = false;
    if ((rw->listenerMask & PRES_STATUS_INCONSISTENT_TOPIC) != 0) {
        if (rw->listener != nullptr) {
            // The change is zeroed before the call, and the listener gets the copy taken above.
            // With counters of 5 and 2 it receives {5, 2} while the record already holds {5, 0};
            // an inconsistency counted during the call then makes it {6, 1}. Zeroing afterwards
            // would lose that one.
            rw->totalCountChange = 0;
            rw->listener->onInconsistentTopic(rw->listener, topic, &status, worker);
            pulse = true;
        }
    } else if (PRESTopic_kindOctet(topic) != PRES_TOPIC_KIND_NO_PARTICIPANT_LISTENER &&
               participant->listener != nullptr &&
               (participant->listenerMask & PRES_STATUS_INCONSISTENT_TOPIC) != 0) {
        rw->totalCountChange = 0;
        participant->listener->onInconsistentTopic(participant->listener, topic, &status, worker);
        pulse = true;
    }
    // pulse is true only when a listener was called, so the condition can tell a status already
    // handed to a listener from one that still waits to be read.
    PRESStatusCondition_setStatusChanges(&topic->statusCondition, PRES_STATUS_INCONSISTENT_TOPIC, pulse,
                                         worker);
}

// Handles the event for a single topic. Each way out returns 0 and leaves newTime and newSnooze
// unwritten, including those where the participant is not enabled or the topic cannot be found.
int PRESParticipant_onInvokeInconsistentTopicListenerEvent(QAVEventGeneratorListener *listener,
                                                           QAVClockTime *newTime, QAVClockTime *newSnooze,
                                                           const QAVClockTime *now, const QAVClockTime *time,
                                                           const QAVClockTime *snooze, const void *storage,
                                                           REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESParticipant_onInvokeInconsistentTopicListenerEvent";
    (void)newTime;
    (void)newSnooze;
    (void)now;
    (void)time;
    (void)snooze;
    auto *participant = static_cast<PRESParticipant *>(listener->listenerData);
    if (participant->state != PRES_PARTICIPANT_STATE_ENABLED) {
        return 0;
    }
    REDAWeakReference topicWR;
    // Copied out byte by byte, since the storage is a plain byte buffer and need not be aligned
    // for a weak reference.
    memcpy(&topicWR, storage, sizeof(topicWR));
    PRESParticipantCursorGuard guard;
    // This cursor is a different one from the cursor that the topic's operations start. A listener
    // that calls PRESTopic_getInconsistentTopicStatus does so while this one is still open.
    REDACursor *cursor = PRESParticipant_startCursor(
        participant, guard, PRES_PARTICIPANT_CURSOR_LOCAL_TOPIC_2, false, METHOD_NAME, worker);
    if (cursor == nullptr || !REDACursor_gotoWeakReference(cursor, nullptr, &topicWR)) {
        return 0;  // the topic went meanwhile
    }
    auto *rw = static_cast<PRESLocalTopicRW *>(REDACursor_modifyReadWriteArea(cursor));
    if (rw == nullptr) {
        PRESParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_MODIFY_FAILURE_s,
                            PRES_LOCAL_TOPIC_TABLE);
        return 0;
    }
    // The test for a change merges events. If three inconsistencies are counted before this thread
    // runs, three events are queued; the first delivers a change of 3, and the other two find 0
    // and do nothing. The same happens when a reader has cleared the status meanwhile.
    if (rw->topic != nullptr && rw->topic->state == PRES_TOPIC_STATE_ENABLED && rw->totalCountChange != 0) {
        // The listener runs in the record's area but without the claim, so that it may read
        // the topic through the participant's operations.
        REDACursor_clearReadWriteAreaOwner(cursor);
        PRESParticipant_deliverInconsistentTopicStatus(participant, rw, worker);
    }
    return 0;
}

// Handles the event that setting the participant's listener posts. It visits the local topics and
// delivers what was counted before the listener was there. Delivery chooses the listener per
// topic, so a topic whose own mask has the bit still goes to its own listener.
int PRESParticipant_notifyInconsistentTopicListenerEvent(QAVEventGeneratorListener *listener,
                                                         QAVClockTime *newTime, QAVClockTime *newSnooze,
                                                         const QAVClockTime *now, const QAVClockTime *time,
                                                         const QAVClockTime *snooze, const void *storage,
                                                         REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESParticipant_notifyInconsistentTopicListenerEvent";
    (void)newTime;
    (void)newSnooze;
    (void)now;
    (void)time;
    (void)snooze;
    (void)storage;
    auto *participant = static_cast<PRESParticipant *>(listener->listenerData);
    if (participant->state != PRES_PARTICIPANT_STATE_ENABLED) {
        return 0;
    }
    PRESParticipantCursorGuard guard;
    REDACursor *cursor = PRESParticipant_startCursor(participant, guard, PRES_PARTICIPANT_TABLE_LOCAL_TOPIC,
                                                     false, METHOD_NAME, worker);
    if (cursor == nullptr) {
        return 0;
    }
    while (REDACursor_gotoNext(cursor)) {
        auto *rw = static_cast<PRESLocalTopicRW *>(REDACursor_modifyReadWriteArea(cursor));
        // A record that cannot be claimed is passed over, so that one topic does not keep the rest
        // from being delivered.
        if (rw == nullptr) {
            continue;
        }
        if (rw->topic != nullptr && rw->totalCountChange != 0) {
            REDACursor_clearReadWriteAreaOwner(cursor);
            PRESParticipant_deliverInconsistentTopicStatus(participant, rw, worker);
        }
        // The area is finished before the cursor moves on to the next record.
        REDACursor_finishReadWriteArea(cursor);
    }
    return 0;
}

// Reads both counters under the claim. With clear, the caller still gets the change as it was
// before the reset, and an event still queued for the topic finds no change and calls no listener.
// Without clear, nothing is altered.
bool PRESTopic_getInconsistentTopicStatus(PRESTopic *topic, PRESInconsistentTopicStatus *statusOut,
                                          bool clear, REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESTopic_getInconsistentTopicStatus";
    PRESParticipant *participant = topic->participant;
    PRESParticipantCursorGuard guard;
    REDACursor *cursor = PRESParticipant_startCursor(participant, guard, PRES_PARTICIPANT_TABLE_LOCAL_TOPIC,
                                                     false, METHOD_NAME, worker);
    if (cursor == nullptr || !REDACursor_gotoWeakReference(cursor, nullptr, &topic->recordWR)) {
        return false;
    }
    auto *rw = static_cast<PRESLocalTopicRW *>(REDACursor_modifyReadWriteArea(cursor));
    if (rw == nullptr) {
        PRESParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_MODIFY_FAILURE_s,
                            PRES_LOCAL_TOPIC_TABLE);
        return false;
    }
    statusOut->totalCount = rw->totalCount;
    statusOut->totalCountChange = rw->totalCountChange;
    if (clear) {
        // The counter and the condition are reset together; otherwise the condition would go on
        // signalling a status whose change is already 0.
        rw->totalCountChange = 0;
        PRESStatusCondition_resetStatusChanges(&topic->statusCondition, PRES_STATUS_INCONSISTENT_TOPIC,
                                               worker);
    }
    return true;
}

// Returns the status bit while a change is pending. A result of 0 can also mean that the topic is
// not enabled or that its record could not be read.
uint32_t PRESTopic_getStatusChanges(PRESTopic *topic, REDAWorker *worker) {
    if (topic->state != PRES_TOPIC_STATE_ENABLED) {
        return 0;
    }
    PRESParticipantCursorGuard guard;
    REDACursor *cursor =
        PRESParticipant_startCursor(topic->participant, guard, PRES_PARTICIPANT_TABLE_LOCAL_TOPIC, false,
                                    "PRESTopic_getStatusChanges", worker);
    if (cursor == nullptr || !REDACursor_gotoWeakReference(cursor, nullptr, &topic->recordWR)) {
        return 0;
    }
    PRESInconsistentTopicStatus counts = {0, 0};
    // Copies the two counters without claiming the record. It reads one block the size of the
    // status struct starting at totalCount, so totalCountChange must directly follow totalCount in
    // PRESLocalTopicRW, in the same order and with the same types as in
    // PRESInconsistentTopicStatus.
    if (!REDACursor_copyReadWriteArea(cursor, nullptr, &counts, (int32_t)sizeof(counts),
                                      (int32_t)offsetof(PRESLocalTopicRW, totalCount), 0)) {
        return 0;
    }
    return counts.totalCountChange != 0 ? PRES_STATUS_INCONSISTENT_TOPIC : 0;
}

// Replaces the topic's listener and mask together under the claim, so that whoever claims the
// record next sees a matching pair.
bool PRESTopic_setListener(PRESTopic *topic, int32_t *failReason, PRESTopicListener *listener, uint32_t mask,
                           REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESParticipant_setListener";
    if (failReason != nullptr) {
        *failReason = PRES_RETCODE_ERROR;
    }
    PRESParticipant *participant = topic->participant;
    PRESParticipantCursorGuard guard;
    REDACursor *cursor = PRESParticipant_startCursor(participant, guard, PRES_PARTICIPANT_TABLE_LOCAL_TOPIC,
                                                     false, METHOD_NAME, worker);
    if (cursor == nullptr) {
        return false;
    }
    if (!REDACursor_gotoWeakReference(cursor, nullptr, &topic->recordWR)) {
        PRESParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_GOTO_WR_FAILURE_s,
                            PRES_LOCAL_TOPIC_TABLE);
        return false;
    }
    auto *rw = static_cast<PRESLocalTopicRW *>(REDACursor_modifyReadWriteArea(cursor));
    if (rw == nullptr) {
        PRESParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_MODIFY_FAILURE_s,
                            PRES_LOCAL_TOPIC_TABLE);
        return false;
    }
    rw->listener = listener;
    rw->listenerMask = mask;
    // Inconsistencies counted before the listener was set would otherwise wait for the next one.
    // If 2 are pending, an event is posted now and the new listener gets a change of 2 from the
    // event thread, not from inside this call. The outcome of the post does not affect the result.
    if (listener != nullptr && (mask & PRES_STATUS_INCONSISTENT_TOPIC) != 0 &&
        topic->state == PRES_TOPIC_STATE_ENABLED && rw->totalCountChange != 0) {
        PRESParticipant_invokeInconsistentTopicListener(participant, rw, &topic->recordWR, worker);
    }
    if (failReason != nullptr) {
        *failReason = PRES_RETCODE_OK;
    }
    return true;
}

// Stores the listener in the participant, whatever its state. The event is posted without a topic,
// because changes may be pending on several; its handler goes through them all. False means only
// that the event was not posted, as the listener and mask are already in place by then.
bool PRESParticipant_setListener(PRESParticipant *participant, PRESParticipantListener *listener,
                                 uint32_t mask) {
    participant->listener = listener;
    participant->listenerMask = mask;
    if (participant->state == PRES_PARTICIPANT_STATE_ENABLED && listener != nullptr &&
        (mask & PRES_STATUS_INCONSISTENT_TOPIC) != 0) {
        return PRESParticipant_postInconsistentTopicEvent(
            participant, &participant->inconsistentTopicEvents.notifyListener, nullptr,
            "PRESParticipant_setListener");
    }
    return true;
}

// Only finds the service by its id and hands the listener over untyped; the service decides what
// it accepts, and its answer is the result. An unknown id is logged as a warning and gives false.
bool PRESParticipant_setLocalEndpointconfigListener(PRESParticipant *participant, int32_t serviceId,
                                                    void *listener, REDAWorker *worker) {
    PRESService *service = PRESParticipant_lookupService(participant, serviceId);
    if (service == nullptr) {
        PRESParticipant_log(QAVLog_LEVEL_WARNING, "PRESParticipant_setLocalEndpointconfigListener",
                            &PRES_PARTICIPANT_NO_SERVICE_d, serviceId);
        return false;
    }
    return service->setLocalEndpointConfigListener(service, listener, worker);
}

// The counterpart for remote endpoints, with the same lookup and the same handling of an unknown
// service id.
bool PRESParticipant_setRemoteEndpointconfigListener(PRESParticipant *participant, int32_t serviceId,
                                                     void *listener, REDAWorker *worker) {
    PRESService *service = PRESParticipant_lookupService(participant, serviceId);
    if (service == nullptr) {
        PRESParticipant_log(QAVLog_LEVEL_WARNING, "PRESParticipant_setRemoteEndpointconfigListener",
                            &PRES_PARTICIPANT_NO_SERVICE_d, serviceId);
        return false;
    }
    return service->setRemoteEndpointConfigListener(service, listener, worker);
}
