// Changing a local endpoint's property. The endpoint's and its group's records are claimed
// together for the whole change; the matches, discovery and the self-assertion are told after
// they are released, still inside the service's area.

#include "pres/service/ps_endpoint_change.h"

#include <cstring>
#include <new>
#include <type_traits>

#include "commend/anonymous/anon_writer_service.h"
#include "commend/facade/facade.h"
#include "commend/reader/reader_service.h"
#include "commend/srw/srw_service.h"
#include "commend/writer/writer_property.h"
#include "commend/writer/writer_service.h"
#include "platform/log/common_messages.h"
#include "platform/osapi/heap.h"
#include "platform/reda/cursor.h"
#include "platform/reda/table.h"
#include "platform/reda/worker.h"
#include "pres/participant/participant_internal.h"
#include "pres/participant/topic.h"
#include "pres/service/ps_enable.h"
#include "pres/service/ps_event.h"
#include "pres/service/ps_link.h"
#include "pres/service/ps_liveliness.h"
#include "pres/service/ps_local_endpoint.h"
#include "pres/service/ps_neighbours.h"
#include "pres/service/ps_reliable_queue.h"
#include "pres/service/ps_remote_endpoint.h"
#include "pres/service/ps_service_internal.h"
#include "pres/service/ps_writer_filter.h"
#include "writer_history/driver/driver.h"

namespace {

// Passed to each log call of this file, helpers included, so a failure anywhere in the change is
// logged under the public entry point's name and not under the helper's.
const char *const METHOD_NAME = "PRESPsService_setLocalEndpointProperty";

// The word the strict reliable engine reader keeps for the service, as the enabling gave it.
constexpr int32_t PRES_PS_CHANGE_RELIABLE_READER_ENGINE_WORD = 0x7fffffff;

// The fail reason is optional: a caller that passes null still gets the boolean result, and the
// steps below can set a reason without testing for null themselves.
void PRESPsChange_setFailReason(int32_t *failReason, int32_t value) {
    if (failReason != nullptr) {
        *failReason = value;
    }
}

// Equality as the clock's own comparison sees it. The change uses it to find which durations
// really moved, so that setting the same value again does not re-arm a deadline or touch the
// history.
bool PRESPsChange_sameTime(const QAVClockTime &a, const QAVClockTime &b) {
    return QAVClockTime_compare(&a, &b) == 0;
}

// What the steps after the records are released need to know.
struct PRESPsChangeOutcome {
    // Decides whether anything happens after the records are released. While it is false, the
    // change ends with the record itself: no minimum-lease update, no event, no listener call, no
    // self-assertion.
    bool announce = false;  // enabled and of an announced kind
    bool matched = false;
    // Set only together with matched. It tells the later step to assert this endpoint again as a
    // remote one, using the remote property that was prepared while the record was still claimed.
    bool assertAsRemote = false;
    MIGGuid guid = {};
    REDAWeakReference recordWR = {};
    // The lease before and after the change. Both are needed because the minimum-lease update gets
    // the old value as well as the new one, and the record holds only the new one by then.
    QAVClockTime oldLease = QAVClockTime_INFINITE;
    QAVClockTime newLease = QAVClockTime_INFINITE;
    int32_t livelinessKind = 0;
    // Stays false for an endpoint that is not enabled yet. For such an endpoint only the stored
    // property changes, and the change still counts as a success.
    bool enabled = false;
    PRESPsWriterProperty writerProperty = PRES_PS_WRITER_PROPERTY_DEFAULT;
    PRESPsReaderProperty readerProperty = PRES_PS_READER_PROPERTY_DEFAULT;
    // Only one of the two remote records is filled, the one of the endpoint's own kind, and only
    // when assertAsRemote is set.
    PRESPsRemoteWriterProperty remoteWriter = {};
    PRESPsRemoteReaderProperty remoteReader = {};
    // Backing storage for the pointers in the announcement property. Because that property points
    // into this same structure, an outcome must not be copied or moved once it is filled: the
    // copy's pointers would still lead to the first one's buffers.
    char topicName[PRES_ENDPOINT_NAME_BUFFER_SIZE] = {};
    char typeName[PRES_ENDPOINT_NAME_BUFFER_SIZE] = {};
    char partition[PRES_ENDPOINT_NAME_BUFFER_SIZE] = {};
};

// The names, topic data, group data and partition of the announcement property.
template <typename Property>
bool PRESPsChange_fillShared(PRESPsService *service, Property &property, PRESPsChangeOutcome &outcome,
                             const REDAWeakReference &topicTypeWR, const REDAWeakReference &topicWR,
                             const PRESSequenceOctet &groupData, const REDAWeakReference &partitionWR,
                             uint32_t groupObjectId, REDAWorker *worker) {
    // The pointers are set before the buffers are filled, which works because both live in the
    // outcome. The strings are copied out of the topic type because the property is used after the
    // records are released.
    property.topicName = outcome.topicName;
    property.typeName = outcome.typeName;
    if (!PRESParticipant_copyStringsFromTopicType(
            service->participant, outcome.topicName, (int32_t)sizeof(outcome.topicName), outcome.typeName,
            (int32_t)sizeof(outcome.typeName), nullptr, &topicTypeWR, worker)) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ANY_FAILURE_s, "getType/TopicName");
        return false;
    }
    property.groupObjectId = groupObjectId;
    if (!PRESParticipant_copyTopicDataFromLocalTopic(service->participant, &property.topicData, &topicWR,
                                                     worker)) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ANY_FAILURE_s, "get topicData");
        return false;
    }
    property.groupData = groupData;
    // An endpoint without a partition announces an empty sequence. Otherwise maximum and buffer
    // have to be set before the copy, since they tell it where to write and how much room there
    // is.
    property.partition = {};
    if (!PRESPsService_isNoPartition(&partitionWR)) {
        property.partition.maximum = (int32_t)sizeof(outcome.partition);
        property.partition.buffer = outcome.partition;
        if (!PRESPsQosTable_copyPartitionString(service, &property.partition, &partitionWR, worker)) {
            PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ANY_FAILURE_s, "copy partition");
            return false;
        }
    }
    return true;
}

// An endpoint holds pool buffers for its user data and property list only while they are not
// empty: a first value takes one, an emptied one gives it back.
template <typename Record, typename Property>
bool PRESPsChange_adjustBuffers(Record *record, const Property &p, REDAFastBufferPool *userDataPool,
                                REDAFastBufferPool *propertyPool, int32_t propertyListMaxLength,
                                int32_t propertyStringMaxLength, const char *tableName) {
    // Runs before the new values are copied into the record, so a needed buffer is already there.
    // Going from 0 to 16 octets takes a buffer, 16 to 32 keeps the one held, and 32 to 0 gives it
    // back. A missing pool is a failure only when a buffer has to be taken or returned.
    if (p.userData.length != 0 && record->userData.buffer == nullptr) {
        if (userDataPool == nullptr ||
            !PRESSequenceOctet_initializeFromPool(&record->userData, userDataPool)) {
            PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &PRES_PARTICIPANT_GET_BUFFER_FAILURE_s,
                              tableName);
            return false;
        }
    } else if (p.userData.length == 0 && record->userData.buffer != nullptr) {
        if (userDataPool == nullptr || !PRESSequenceOctet_finalizeToPool(&record->userData, userDataPool)) {
            PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &PRES_PARTICIPANT_RETURN_BUFFER_FAILURE_s,
                              tableName);
            return false;
        }
    }
    // The same exchange for the property list, with entries as the sign that a buffer is held. The
    // maximum list and string lengths are passed when a buffer is taken, and they come from the
    // service's settings for this endpoint class, not from the length of the new list.
    if (p.propertyList.length > 0 && record->propertyList.entries == nullptr) {
        if (propertyPool == nullptr ||
            !PRESSequenceProperty_initializeFromPool(propertyListMaxLength, propertyStringMaxLength,
                                                     &record->propertyList, propertyPool)) {
            PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &PRES_PARTICIPANT_GET_BUFFER_FAILURE_s,
                              tableName);
            return false;
        }
    } else if (p.propertyList.length == 0 && record->propertyList.entries != nullptr) {
        if (propertyPool == nullptr ||
            !PRESSequenceProperty_finalizeToPool(&record->propertyList, propertyPool)) {
            PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &PRES_PARTICIPANT_RETURN_BUFFER_FAILURE_s,
                              tableName);
            return false;
        }
    }
    return true;
}

// A watermark crossing that the new effective watermarks make of the current count.
bool PRESPsChange_reportWatermarkCrossing(PRESPsService *service, PRESPsServiceWriterRW *w, int32_t oldLow,
                                          int32_t oldHigh) {
    // The count is read now, after the new property and any lifespan change were applied. The
    // comparison is therefore between one present count and two sets of watermarks, not between
    // two counts.
    const int32_t count = PRESPsService_getNonReclaimableCount(w->historyDriver);
    const int32_t low = w->effectiveLowWatermark;
    const int32_t high = w->effectiveHighWatermark;
    PRESReliableQueueStatus *status = &w->status.reliableWriterCache;
    int32_t level = 0;
    // High is crossed when the count was below the old mark, or there was none (-1), and reaches
    // the new one. With 50 samples, lowering the mark from 80 to 40 reports it, because 80 > 50
    // and 50 >= 40. Raising it from 40 to 80 reports nothing.
    if ((oldHigh > count || oldHigh == -1) && count >= high && high != -1) {
        ++status->events[PRES_RELIABLE_QUEUE_HIGH_WATERMARK].totalCount;
        ++status->events[PRES_RELIABLE_QUEUE_HIGH_WATERMARK].totalCountChange;
        status->lastKind = PRES_RELIABLE_QUEUE_HIGH_WATERMARK;
        level = PRES_PS_SERVICE_QUEUE_LEVEL_HIGH;
    } else if (oldLow < count && count <= low) {
        ++status->events[PRES_RELIABLE_QUEUE_LOW_WATERMARK].totalCount;
        ++status->events[PRES_RELIABLE_QUEUE_LOW_WATERMARK].totalCountChange;
        status->lastKind = PRES_RELIABLE_QUEUE_LOW_WATERMARK;
        level = PRES_PS_SERVICE_QUEUE_LEVEL_LOW;
    }
    // Without a crossing, the status counters, the stored queue level and the event generator are
    // all left alone.
    if (level == 0) {
        return true;
    }
    w->queueLevel = level;
    // The event carries the record's weak reference and the level by value. It is posted with a
    // zero time rather than called here, so the listener is not run from this function while the
    // writer's record is claimed.
    unsigned char storage[QAVEventGenerator_STORAGE_SIZE] = {};
    const PRESPsServiceQueueEventStorage event = {w->handle->recordWR, level};
    memcpy(storage, &event, sizeof(event));
    QAVEventGenerator *generator = service->facade->eventGenerator;
    if (!generator->postEvent(generator, &QAVClockTime_ZERO, &QAVClockTime_ZERO,
                              &service->eventListeners.writerCallReliableQueueStatus, storage,
                              PRES_PS_SERVICE_QUEUE_EVENT_COMPARE_SIZE)) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ADD_FAILURE_s, "event");
        return false;
    }
    return true;
}

// The new engine settings of an enabled writer: the strict reliable writer (reliable writers),
// its watermarks, then the best-effort writer. The writer's first channel only.
bool PRESPsChange_updateEngineWriters(PRESPsService *service, PRESPsServiceWriterRW *w, REDAWorker *worker) {
    // Starts from the engine's defaults and not from its present settings, so every setting that
    // must survive a change has to be filled in again here.
    COMMENDWriterProperty property = COMMEND_WRITER_PROPERTY_DEFAULT;
    property.livelinessPeriod = w->livelinessLeaseDuration;
    property.transportPriority = w->transportPriority;
    const PRESPsServiceChannelEngineWriters *engine =
        w->channels.engineWriters != nullptr ? &w->channels.engineWriters[0] : nullptr;
    // A writer that is not reliable has nothing to set in this step and succeeds. For a reliable
    // one, a missing service or missing engine writers is a failure.
    if (w->reliable) {
        // The same fill the rate switches use, so the samples per heartbeat follow the
        // effective maximum both ways.
        PRESPsService_fillReliableWriterProperty(w, &property);
        property.useFastHeartbeat = w->fastHeartbeatMode;
        COMMENDWriterService *srw = service->srWriterService;
        if (srw == nullptr || engine == nullptr ||
            !srw->setWriterProperty(srw, &engine->reliable, &property, worker)) {
            PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ANY_FAILURE_s,
                              "srw->setWriterProperty");
            return false;
        }
    }
    return true;
}

// Run for reliable writers too, since their channel also has a best-effort engine writer. It comes
// after the watermarks are rescaled, and a reliable writer's settings go through the same fill as
// for the strict reliable engine, so both engines work from the same record values.
bool PRESPsChange_updateBestEffortWriter(PRESPsService *service, PRESPsServiceWriterRW *w,
                                         REDAWorker *worker) {
    COMMENDWriterProperty property = COMMEND_WRITER_PROPERTY_DEFAULT;
    property.livelinessPeriod = w->livelinessLeaseDuration;
    property.transportPriority = w->transportPriority;
    if (w->reliable) {
        PRESPsService_fillReliableWriterProperty(w, &property);
    }
    const PRESPsServiceChannelEngineWriters *engine =
        w->channels.engineWriters != nullptr ? &w->channels.engineWriters[0] : nullptr;
    COMMENDWriterService *bew = service->beWriterService;
    if (bew == nullptr || engine == nullptr ||
        !bew->setWriterProperty(bew, &engine->bestEffort, &property, worker)) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ANY_FAILURE_s, "bew->setWriterProperty");
        return false;
    }
    return true;
}

// An anonymous writer's engine writer takes its changed anonymous settings, and its
// destination reader is asserted again with the property's locators (which replace the ones
// it had).
bool PRESPsChange_updateAnonymousWriter(PRESPsService *service, PRESPsServiceWriterRW *w,
                                        const PRESPsWriterProperty &p, REDAWorker *worker) {
    COMMENDWriterService *anonw = service->anonWriterService;
    COMMENDAnonWriterProperty property = COMMEND_ANON_WRITER_PROPERTY_DEFAULT;
    // As the enabling made it: the heartbeat follows the (immutable) lease.
    property.heartbeatPeriod = w->livelinessLeaseDuration;
    property.transportPriority = w->transportPriority;
    property.push = w->anonymousOption;
    // The flag forces the broadcast period to zero. Without it, the period is the writer's minimum
    // NACK response delay.
    property.broadcastPeriod = (w->writerFlags & PRES_WRITER_FLAG_CLEAR_ANONYMOUS_SETTINGS) != 0
                                   ? QAVClockTime{0, 0}
                                   : w->minNackResponseDelay;
    property.responseByteLimit = w->maxBytesPerNackResponse;
    if (anonw == nullptr || !anonw->setWriterProperty(anonw, &w->anonymousEngineWriter, &property, worker)) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ANY_FAILURE_s, "anonw->setWriterProperty");
        return false;
    }
    // The engine writer has its new settings by now, so without a destination the work is done and
    // the count is not looked at. With one, a negative count fails before the engine is called.
    if (p.anonymousProtocol.destinationLocators == nullptr) {
        return true;  // no destination named
    }
    const int32_t count = p.anonymousProtocol.destinationLocatorCount;
    // The engine only reads the locators while it asserts the reader.
    QAVNetioLocatorList locators = {count, (uint32_t)count,
                                    const_cast<QAVNetioLocator *>(p.anonymousProtocol.destinationLocators)};
    MIGGuid destination = {};
    destination.objectId = p.anonymousProtocol.destinationReaderObjectId;
    if (count < 0 || !anonw->assertRemoteReader(anonw, &w->anonymousEngineWriter, nullptr, &destination,
                                                nullptr, &locators, worker)) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ANY_FAILURE_s,
                          "anonw->assertRemoteReader");
        return false;
    }
    return true;
}

// Applies a writer's new property in stages: buffers, record, history, deadline, engine writers,
// then the property to announce. A writer that is not enabled stops after the record. The caller
// holds both the writer's and the group's record, and what later steps need is left in the
// outcome.
bool PRESPsChange_writer(PRESPsService *service, int32_t *failReason, PRESPsServiceWriterRW *w,
                         const PRESPsServiceEndpointRO *versionData, const PRESPsServiceEndpointKey *key,
                         PRESPsWriterGroupRW *group, const PRESPsWriterProperty &p,
                         PRESPsChangeOutcome &outcome, REDAWorker *worker) {
    const bool enabled = w->handle->head.state == PRES_ENTITY_STATE_ENABLED;
    if (!enabled && p.flowController != w->flowController) {
        PRESPsService_log(QAVLog_LEVEL_WARNING, METHOD_NAME, &PRES_PARTICIPANT_MODIFY_IMMUTABLE_s,
                          PRES_PS_SERVICE_WRITER_TABLE);
        PRESPsChange_setFailReason(failReason, PRES_RETCODE_IMMUTABLE_POLICY);
        return false;
    }
    if (!PRESPsChange_adjustBuffers(w, p, service->writerUserDataPool, service->writerPropertyPool,
                                    service->writerPropertyListMaxLength,
                                    service->writerPropertyStringMaxLength, PRES_PS_SERVICE_WRITER_TABLE)) {
        return false;
    }
    // Taken before the copy below overwrites them. These old values are the only way to tell
    // afterwards which durations changed and whether a watermark was crossed.
    const QAVClockTime oldDeadline = w->deadline;
    const QAVClockTime oldLease = w->livelinessLeaseDuration;
    const QAVClockTime oldLifespan = w->lifespan;
    const QAVClockTime oldMinKeep = w->minSampleKeepDuration;
    const QAVClockTime oldMaxKeep = w->maxSampleKeepDuration;
    const int32_t oldLow = w->effectiveLowWatermark;
    const int32_t oldHigh = w->effectiveHighWatermark;
    if (!PRESPsServiceWriterRW_copyFromProperty(failReason, w, service, &p, &group->property.presentation,
                                                &group->partitionWR, enabled, worker)) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ANY_FAILURE_s, "copyToWriterRW");
        return false;
    }
    // The copy may have left a reason of its own. Resetting it makes a later failure report the
    // general error, and it also means the reason says something only when the result is false.
    PRESPsChange_setFailReason(failReason, PRES_RETCODE_ERROR);
    if (!enabled) {
        return true;
    }
    if (service->enabled != 0 && (!PRESPsChange_sameTime(oldMinKeep, w->minSampleKeepDuration) ||
                                  !PRESPsChange_sameTime(oldMaxKeep, w->maxSampleKeepDuration))) {
        PRESWriterHistoryDriver_setSampleKeepDuration(w->historyDriver, &w->minSampleKeepDuration,
                                                      &w->maxSampleKeepDuration);
    }
    // The history's count is taken on both sides of the lifespan change because a new lifespan can
    // change how many samples still count. The two numbers are kept for the queue status check at
    // the end of this method.
    const bool lifespanChanged = !PRESPsChange_sameTime(oldLifespan, w->lifespan);
    int32_t countBefore = 0;
    int32_t countAfter = 0;
    if (lifespanChanged) {
        countBefore = PRESPsService_getNonReclaimableCount(w->historyDriver);
        PRESWriterHistoryDriver_setLifespan(w->historyDriver, &w->lifespan);
        countAfter = PRESPsService_getNonReclaimableCount(w->historyDriver);
    }
    outcome.enabled = true;
    // Copied out while the record is claimed, because the matching, lease and self-assertion steps
    // run after its release and work from the outcome alone.
    outcome.matched = (w->writerFlags & PRES_ENDPOINT_FLAG_MATCHED) != 0;
    outcome.assertAsRemote = outcome.matched && w->assertedAsRemote != 0;
    outcome.oldLease = oldLease;
    outcome.newLease = w->livelinessLeaseDuration;
    outcome.livelinessKind = w->livelinessKind;
    // A new deadline period re-arms the timer at once: a new epoch ends the pending event.
    if (!PRESPsChange_sameTime(oldDeadline, w->deadline) &&
        !PRESPsService_updateDeadline(service, w, PRES_PS_SERVICE_ENDPOINT_CLASS_WRITER, worker)) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ANY_FAILURE_s, "updateDeadline");
        return false;
    }
    // An anonymous writer has its own engine writer and skips the reliable and best-effort ones
    // altogether, and with them the watermark scaling.
    if ((w->writerFlags & PRES_ENDPOINT_FLAG_ANONYMOUS) != 0) {
        if (!PRESPsChange_updateAnonymousWriter(service, w, p, worker)) {
            return false;
        }
    } else {
        if (!PRESPsChange_updateEngineWriters(service, w, worker)) {
            return false;
        }
        if (w->reliable) {
            // Scaling has to come before the crossing check, which compares the old effective
            // marks saved above with the new ones stored here.
            PRESPsService_scaleWatermarks(w);
            if (!PRESPsChange_reportWatermarkCrossing(service, w, oldLow, oldHigh)) {
                return false;
            }
        }
        if (!PRESPsChange_updateBestEffortWriter(service, w, worker)) {
            return false;
        }
    }
    PRESPsWriterProperty &property = outcome.writerProperty;
    // The property is rebuilt from the record instead of being passed on from the caller, so what
    // is announced is what the writer now holds. The read-only part gives the values fixed at
    // creation, the read-write part the changeable ones.
    PRESPsServiceWriterRO_copyToProperty(versionData, &property);
    PRESPsServiceWriterRW_copyToProperty(w, service, &property);
    property.userData = w->userData;
    property.propertyList = w->propertyList;
    property.locatorFilter = w->locatorFilter;  // views, as the enabling announces them
    property.locatorFilterPolicy = w->locatorFilterPolicy;
    property.typeCode = w->typePlugin != nullptr ? w->typePlugin->typeCode : nullptr;
    if (!PRESPsChange_fillShared(service, property, outcome, w->handle->topicTypeWR, w->handle->topicWR,
                                 group->property.groupData, group->partitionWR, key->groupObjectId, worker)) {
        return false;
    }
    // Built while the record is still claimed, because it reads the channels' last available
    // sequence numbers, and only after the shared names and data are in the property it is derived
    // from.
    if (outcome.assertAsRemote) {
        PRESPsRemoteWriterProperty_fromLocalProperty(&outcome.remoteWriter, &property,
                                                     w->channels.lastAvailableSn, w->channels.count);
    }
    // Left until the end so that the status is judged with the new watermarks already in place. It
    // covers the samples that the lifespan change itself added to or took from the count.
    if (lifespanChanged && w->reliable) {
        PRESPsService_checkReliableQueueStatus(service, w, countBefore, countAfter, worker);
    }
    return true;
}

// The time-based filter and the reader data lifecycle reach the reader's queue (keyless kinds)
// or collator; a lifecycle change may purge at once, so the reader's state and its conditions'
// triggers follow.
bool PRESPsChange_updateReaderQueue(PRESPsService *service, PRESPsServiceReaderRW *r, REDAWorker *worker) {
    // The current time is fetched first because the lifecycle call on the queue needs it. If the
    // clock fails, neither the filter nor the lifecycle has been touched.
    QAVClockTime now = {};
    QAVClock *clock = service->facade->clock;
    if (!clock->getTime(clock, &now)) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_GET_FAILURE_s, "time");
        return false;
    }
    const PRESReaderDataLifecycleQosPolicy lifecycle = {r->autopurgeNoWriterSamplesDelay,
                                                        r->autopurgeDisposedSamplesDelay};
    // The mask goes in with its present value and comes back updated. It is stored in the record
    // before the triggers are refreshed, since the refresh is handed only the reader.
    uint16_t stateMask = r->readTrigger.stateMask;
    PRESQuerySlotChanges changes = {};
    // The mask keeps the low six bits of the object id. An id ending in 0xC4 gives 0x04 and uses
    // the queue, while one ending in 0xC7 gives 0x07 and uses the collator. Only the member
    // belonging to the kind may be used.
    const uint32_t kind = r->handle->head.guid.objectId & 0x3fu;
    if (kind == 0x03 || kind == 0x04 || kind == 0x3c) {
        PRESPsReaderQueue_setTimeBasedFilter(r->queue, &r->timeBasedFilterMinimumSeparation);
        PRESPsReaderQueue_setReaderDataLifecycle(r->queue, &lifecycle, &now, &stateMask, &changes);
    } else {
        PRESCstReaderCollator_setTimeBasedFilter(r->collator, &r->timeBasedFilterMinimumSeparation);
        PRESCstReaderCollator_setReaderDataLifecycle(r->collator, worker, &lifecycle, &stateMask, &changes);
    }
    r->readTrigger.stateMask = stateMask;
    if (r->readConditionCount > 0) {
        PRESPsReader_updateReadConditionTriggers(r, worker);
    }
    // Each bit of the mask stands for one query slot, so a mask of 0x5 refreshes slots 0 and 2.
    // Other slots keep their state, because changes.states is read only where the bit is set.
    for (int32_t slot = 0; slot < PRES_PS_READER_QUERY_SLOT_MAX; ++slot) {
        if ((changes.mask & (1u << slot)) != 0) {
            r->queryTriggers[slot].stateMask = changes.states[slot];
            PRESPsReader_updateQueryConditionTriggers(r, slot, worker);
        }
    }
    return true;
}

// The reader's counterpart of the writer's change: buffers, record, deadline, queue or collator,
// engine reader, then the property to announce. A reader that is not enabled stops after the
// record. Both records stay claimed by the caller throughout.
bool PRESPsChange_reader(PRESPsService *service, int32_t *failReason, PRESPsServiceReaderRW *r,
                         const PRESPsServiceEndpointRO *versionData, const PRESPsServiceEndpointKey *key,
                         PRESPsReaderGroupRW *group, const PRESPsReaderProperty &p,
                         PRESPsChangeOutcome &outcome, REDAWorker *worker) {
    const bool enabled = r->handle->head.state == PRES_ENTITY_STATE_ENABLED;
    if (!PRESPsChange_adjustBuffers(r, p, service->readerUserDataPool, service->readerPropertyPool,
                                    service->readerPropertyListMaxLength,
                                    service->readerPropertyStringMaxLength, PRES_PS_SERVICE_READER_TABLE)) {
        return false;
    }
    const QAVClockTime oldDeadline = r->deadline;
    const QAVClockTime oldLease = r->liveliness.leaseDuration;
    if (!PRESPsServiceReaderRW_copyFromProperty(failReason, r, service, &p, &group->property.presentation,
                                                &group->partitionWR, enabled, worker)) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ANY_FAILURE_s, "copyToReaderRW");
        return false;
    }
    PRESPsChange_setFailReason(failReason, PRES_RETCODE_ERROR);
    if (!enabled) {
        return true;
    }
    outcome.enabled = true;
    if (!PRESPsChange_sameTime(oldDeadline, r->deadline) &&
        !PRESPsService_updateDeadline(service, r, PRES_PS_SERVICE_ENDPOINT_CLASS_READER, worker)) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ANY_FAILURE_s, "updateDeadline");
        return false;
    }
    if (!PRESPsChange_updateReaderQueue(service, r, worker)) {
        return false;
    }
    const uint32_t kind = r->handle->head.guid.objectId & 0x3fu;
    // These kinds are done once their queue is up to date. Returning before announce is set keeps
    // them out of the lease minima, the listener call and the self-assertion, though the change
    // itself succeeds.
    if (kind == 0x3c || kind == 0x3d) {
        return true;
    }
    outcome.announce = true;
    outcome.matched = (r->readerFlags & PRES_ENDPOINT_FLAG_MATCHED) != 0;
    outcome.assertAsRemote = outcome.matched && r->assertedAsRemote != 0;
    outcome.oldLease = oldLease;
    outcome.newLease = r->liveliness.leaseDuration;
    outcome.livelinessKind = r->liveliness.kind;
    // The engine reader is updated only for a matched reliable reader. It is found by object id,
    // whereas the writers are reached through handles kept in their record.
    if (outcome.matched && r->reliable) {
        COMMENDReaderProperty property = {};
        property.transportPriority = r->transportPriority;
        property.periodicAckPeriod = r->nackPeriod;
        property.furtherValue2 = PRES_PS_CHANGE_RELIABLE_READER_ENGINE_WORD;
        property.heartbeatSuppressionDuration = r->heartbeatSuppressionDuration;
        property.positiveAcksDisabled = r->disablePositiveAcks;
        COMMENDReaderService *srr = service->srReaderService;
        if (srr == nullptr ||
            !srr->setReaderProperty(srr, r->handle->head.guid.objectId, &property, worker)) {
            PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ANY_FAILURE_s, "srr->modifyReader");
            return false;
        }
    }
    PRESPsReaderProperty &property = outcome.readerProperty;
    PRESPsServiceReaderRO_copyToProperty(versionData, &property);
    PRESPsServiceReaderRW_copyToProperty(r, service, &property);
    property.userData = r->userData;
    property.propertyList = r->propertyList;
    property.contentFilter = r->contentFilter;
    property.typeCode = r->typePlugin != nullptr ? r->typePlugin->typeCode : nullptr;
    if (!PRESPsChange_fillShared(service, property, outcome, r->handle->topicTypeWR, r->handle->topicWR,
                                 group->property.groupData, group->partitionWR, key->groupObjectId, worker)) {
        return false;
    }
    if (outcome.assertAsRemote) {
        PRESPsRemoteReaderProperty_fromLocalProperty(&outcome.remoteReader, &property);
    }
    return true;
}

// The steps after the records are released: matches, discovery and the self-assertion.
void PRESPsChange_propagate(PRESPsService *service, int32_t *failReason, bool isWriter,
                            PRESPsChangeOutcome &outcome, REDAWorker *worker) {
    // The matches are updated from an event that carries the weak reference and object id, not a
    // pointer to the record. If it cannot be posted, that is logged and the steps below still run,
    // because the endpoint's own property has already changed.
    if (outcome.matched) {
        unsigned char storage[QAVEventGenerator_STORAGE_SIZE] = {};
        const PRESPsServiceLocalEndpointEventStorage event = {outcome.recordWR, outcome.guid.objectId};
        memcpy(storage, &event, sizeof(event));
        QAVEventGenerator *generator = service->facade->eventGenerator;
        if (!generator->postEvent(generator, &QAVClockTime_ZERO, &QAVClockTime_ZERO,
                                  &service->eventListeners.modifyLocalEndpointInMatchingTable, storage, 0)) {
            PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ADD_FAILURE_s, "event");
        }
    }
    auto *listener = static_cast<PRESLocalEndpointConfigListener *>(service->localEndpointConfigListener);
    if (listener != nullptr && listener->onEndpointChanged != nullptr) {
        const void *property = isWriter ? static_cast<const void *>(&outcome.writerProperty)
                                        : static_cast<const void *>(&outcome.readerProperty);
        // The property and its name buffers belong to the outcome, which is freed when the change
        // returns. A listener that needs any of it later has to take its own copy.
        listener->onEndpointChanged(listener, &outcome.guid, property, worker);
    }
    if (outcome.assertAsRemote) {
        const MIGGuid &guid = outcome.guid;
        const PRESPsServiceRemoteEndpointKey key = {guid.prefix.hostId, guid.prefix.appId,
                                                    guid.prefix.instanceId, guid.objectId};
        const void *remote = isWriter ? static_cast<const void *>(&outcome.remoteWriter)
                                      : static_cast<const void *>(&outcome.remoteReader);
        // An ignored entity is an expected refusal and is not logged. That can be told only
        // through the fail reason, so with a null failReason each refusal is logged. The call may
        // also write a reason although the change as a whole succeeds.
        if (!PRESPsService_assertRemoteEndpoint(&service->base, failReason, &key, remote, worker) &&
            (failReason == nullptr || *failReason != PRES_RETCODE_ENTITY_IGNORED)) {
            PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ASSERT_FAILURE_s, "remote endpoint");
        }
    }
}

// The change itself, inside the service's area.
bool PRESPsChange_run(PRESPsService *service, int32_t *failReason, PRESLocalEndpoint *endpoint,
                      const void *propertyIn, int32_t endpointKind, REDAWorker *worker) {
    // The caller has already refused endpoints of no kind, so whatever is not a writer is handled
    // as a reader here. This one flag picks the tables, the casts and the property type, which all
    // have to agree.
    const bool isWriter = endpointKind == PRES_ENDPOINT_KIND_WRITER;
    const char *tableName = isWriter ? PRES_PS_SERVICE_WRITER_TABLE : PRES_PS_SERVICE_READER_TABLE;
    const char *groupTableName =
        isWriter ? PRES_PS_SERVICE_WRITER_GROUP_TABLE : PRES_PS_SERVICE_READER_GROUP_TABLE;
    // The outcome is large (two properties and two remote records): it lives on the heap, taken
    // through the heap's own operation, which fails with a line instead of throwing.
    PRESPsChangeOutcome *outcome = nullptr;
    if (QAVOsapiHeap_allocateStructure(&outcome, PRESPsChangeOutcome) == nullptr) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVOSAPI_HEAP_STRUCTURE_FAILURE_d,
                          static_cast<int32_t>(sizeof(PRESPsChangeOutcome)));
        return false;
    }
    static_assert(std::is_trivially_destructible_v<PRESPsChangeOutcome>,
                  "the outcome is freed without a destructor");
    // The heap gives raw memory, so the structure is constructed in place to get its defaults,
    // such as the infinite leases and the flags set to false.
    new (outcome) PRESPsChangeOutcome();
    // Declared outside the cursor block, so the outcome outlives the cursors and is still there
    // for the later steps. It is freed on each return path below.
    struct Free {
        PRESPsChangeOutcome *o;
        ~Free() { QAVOsapiHeap_freeStructure(o); }
    } freeOutcome{outcome};
    bool ok = false;
    {
        // This block bounds the life of both cursors. They are gone before the lease minima are
        // updated and before the listener and the remote assertion are called.
        PRESPsServiceCursorStack cursors;
        REDACursor *cursor =
            cursors.push(PRESPsService_startCursor(isWriter ? &service->writerTable : &service->readerTable,
                                                   0, tableName, false, METHOD_NAME, worker));
        REDACursor *groupCursor = cursors.push(
            PRESPsService_startCursor(isWriter ? &service->writerGroupTable : &service->readerGroupTable, 0,
                                      groupTableName, false, METHOD_NAME, worker));
        if (cursor == nullptr || groupCursor == nullptr) {
            return false;
        }
        // The cast follows the kind taken from the endpoint's object id, so the id and the real
        // type of the handle must agree.
        const REDAWeakReference &recordWR = isWriter ? reinterpret_cast<PRESPsWriter *>(endpoint)->recordWR
                                                     : reinterpret_cast<PRESPsReader *>(endpoint)->recordWR;
        if (!REDACursor_gotoWeakReference(cursor, nullptr, &recordWR)) {
            PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_GOTO_WR_FAILURE_s, tableName);
            return false;
        }
        const auto *versionData =
            static_cast<const PRESPsServiceEndpointRO *>(REDACursor_getReadOnlyArea(cursor));
        if (versionData == nullptr) {
            PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &PRES_PARTICIPANT_GET_READ_ONLY_AREA_FAILURE_s,
                              tableName);
            return false;
        }
        // Up to here a failure may simply return. Once the area is claimed, each path has to reach
        // the finish call below, which is why the following steps leave by break.
        void *rw = REDACursor_modifyReadWriteArea(cursor);
        if (rw == nullptr) {
            PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_MODIFY_FAILURE_s, tableName);
            return false;
        }
        const PRESLocalEndpoint &head = isWriter
                                            ? static_cast<PRESPsServiceWriterRW *>(rw)->handleStorage.head
                                            : static_cast<PRESPsServiceReaderRW *>(rw)->handleStorage.head;
        const auto *key = static_cast<const PRESPsServiceEndpointKey *>(REDACursor_getKey(cursor));
        bool claimedGroup = false;
        do {
            // Looked at after the claim, so the state cannot be one read before another holder of
            // the record changed it. A destroyed endpoint is refused and logged only at the local
            // level.
            if (head.state == PRES_ENTITY_STATE_BEING_DESTROYED ||
                head.state == PRES_ENTITY_STATE_DESTROYED) {
                PRESPsService_log(QAVLog_LEVEL_LOCAL, METHOD_NAME, &QAVLOG_ALREADY_DESTROYED_s, tableName);
                break;
            }
            if (key == nullptr) {
                PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &PRES_PARTICIPANT_GET_KEY_FAILURE_s,
                                  tableName);
                break;
            }
            // The group is reached through the endpoint's own handle. Its record supplies the
            // presentation, the group data and the partition that the endpoint's new property is
            // checked and announced with.
            const REDAWeakReference &groupWR =
                isWriter ? static_cast<PRESPsServiceWriterRW *>(rw)->handleStorage.group->recordWR
                         : static_cast<PRESPsServiceReaderRW *>(rw)->handleStorage.group->recordWR;
            if (!REDACursor_gotoWeakReference(groupCursor, nullptr, &groupWR)) {
                PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_GOTO_WR_FAILURE_s,
                                  groupTableName);
                break;
            }
            void *groupRW = REDACursor_modifyReadWriteArea(groupCursor);
            if (groupRW == nullptr) {
                PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_GET_FAILURE_s, groupTableName);
                break;
            }
            claimedGroup = true;
            // head refers to storage inside the record, so the guid is copied out before the
            // release. The propagation afterwards uses only this copy.
            outcome->guid = head.guid;
            outcome->recordWR = recordWR;
            if (isWriter) {
                ok = PRESPsChange_writer(service, failReason, static_cast<PRESPsServiceWriterRW *>(rw),
                                         versionData, key, static_cast<PRESPsWriterGroupRW *>(groupRW),
                                         *static_cast<const PRESPsWriterProperty *>(propertyIn), *outcome,
                                         worker);
                const uint32_t kind = head.guid.objectId & 0x3fu;
                // Worked out here for writers, while the reader's change sets it itself. An
                // enabled writer of one of these two kinds still gets its engine settings but is
                // not announced.
                outcome->announce = outcome->enabled && kind != 0x3c && kind != 0x3d;
            } else {
                ok = PRESPsChange_reader(service, failReason, static_cast<PRESPsServiceReaderRW *>(rw),
                                         versionData, key, static_cast<PRESPsReaderGroupRW *>(groupRW),
                                         *static_cast<const PRESPsReaderProperty *>(propertyIn), *outcome,
                                         worker);
            }
        } while (false);
        // The group's area is finished only if it was claimed, and before the endpoint's, which is
        // the reverse of the order in which they were taken.
        if (claimedGroup) {
            REDACursor_finishReadWriteArea(groupCursor);
        }
        REDACursor_finishReadWriteArea(cursor);
    }
    // Endpoints of the unannounced kinds were never counted in the minimum leases (their
    // enabling skipped that), so a change leaves the minima alone too.
    if (!ok || !outcome->announce) {
        // Three cases end here: a failed change returns false, while an endpoint not yet enabled
        // or of an unannounced kind returns true with nothing more to do.
        return ok;
    }
    // From here on a failure is logged but no longer changes the result, because the endpoint
    // already holds its new property.
    if (!PRESPsService_updateMinLeaseDuration(
            service, &outcome->oldLease, &outcome->newLease,
            isWriter ? PRES_PS_SERVICE_ENDPOINT_CLASS_WRITER : PRES_PS_SERVICE_ENDPOINT_CLASS_READER,
            outcome->livelinessKind, worker)) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ANY_FAILURE_s, "updateMinLeaseDuration");
    }
    PRESPsChange_propagate(service, failReason, isWriter, *outcome, worker);
    return true;
}

}  // namespace

void PRESPsService_scaleWatermarks(PRESPsServiceWriterRW *w) {
    const int32_t maxSamples = w->resourceLimits.maxSamples;
    const int32_t window = w->effectiveMaximum;
    // With the effective maximum equal to the resource limit there is nothing to scale, and the
    // configured marks are used exactly as given.
    if (maxSamples == window) {
        w->effectiveLowWatermark = w->lowWatermark;
        w->effectiveHighWatermark = w->highWatermark;
        return;
    }
    const int64_t m = PRESPsService_getWatermarkScaleBase(maxSamples);
    // The product is formed in 64 bits, since 100000 * 100000 would not fit in 32. With a base of
    // 100 and a window of 10, marks of 80 and 20 become 8 and 2, the division dropping any
    // fraction.
    w->effectiveHighWatermark = static_cast<int32_t>(int64_t{w->highWatermark} * window / m);
    w->effectiveLowWatermark = static_cast<int32_t>(int64_t{w->lowWatermark} * window / m);
    // Rounding down can make the two marks meet. With a base of 100 and a window of 10, marks of 5
    // and 1 both become 0, and the high one is then raised to 1. Equal marks would let one count
    // satisfy both.
    if (w->effectiveHighWatermark == w->effectiveLowWatermark) {
        ++w->effectiveHighWatermark;
    }
}

// The entry point holds the service's exclusive area around the whole change, including the steps
// after the records are released. The property must be of the type that fits the endpoint's kind,
// because it arrives untyped and is cast by that kind alone.
bool PRESPsService_setLocalEndpointProperty(PRESService *serviceTable, int32_t *failReason,
                                            PRESLocalEndpoint *endpoint, const void *property,
                                            REDAWorker *worker) {
    auto *service = reinterpret_cast<PRESPsService *>(serviceTable);
    // Set before anything can fail, so that each early exit already carries a reason. It is not
    // cleared on success, so callers should read it only when the result is false.
    PRESPsChange_setFailReason(failReason, PRES_RETCODE_ERROR);
    if (!REDAWorker_enterExclusiveArea(worker, nullptr, service->serviceExclusiveArea)) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_SEMAPHORE_TAKE_FAILURE);
        return false;
    }
    // A null endpoint is given no kind and so falls into the same precondition failure as an
    // unknown id. The check is made inside the area, and both branches go on to the single leave
    // call below.
    const int32_t endpointKind = endpoint != nullptr ? PRESPsService_getEndpointKind(endpoint->guid.objectId)
                                                     : PRES_ENDPOINT_KIND_NONE;
    bool ok = false;
    if (endpointKind == PRES_ENDPOINT_KIND_NONE || property == nullptr) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_PRECONDITION_FAILURE);
        QAVLog_onPreconditionFailure();
    } else {
        ok = PRESPsChange_run(service, failReason, endpoint, property, endpointKind, worker);
    }
    // Failing to leave the area is logged but does not alter the result, which speaks only of the
    // property change.
    if (!REDAWorker_leaveExclusiveArea(worker, nullptr, service->serviceExclusiveArea)) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_SEMAPHORE_GIVE_FAILURE);
    }
    return ok;
}
