// The services registered with the participant and the operations it forwards to them. The
// list changes inside the participant's area and is walked newest first; forwarding enters no
// area of the participant's: the service called takes its own.
//
// Also the lookups the table operations share (entities, ignored endpoints) and the iteration
// over the remote participants, which holds the "remoteParticipant" table from begin to end.

#include <cstring>

#include "platform/log/common_messages.h"
#include "platform/osapi/heap.h"
#include "platform/reda/cursor.h"
#include "platform/reda/table.h"
#include "platform/reda/worker.h"
#include "pres/participant/participant_internal.h"
#include "pres/participant/service.h"

namespace {

// This text appears only in log messages. The table itself is picked by the index
// PRES_PARTICIPANT_TABLE_REMOTE_PARTICIPANT, so changing the string does not change which table is
// used.
const char *const PRES_REMOTE_PARTICIPANT_TABLE = "remoteParticipant";

// The service registered under the id; the warning and NULL when there is none.
PRESService *PRESParticipant_serviceOrWarn(PRESParticipant *participant, int32_t serviceId,
                                           const char *methodName) {
    // A node whose service pointer is NULL gives the same warning as an id with no node, because
    // the lookup returns NULL for both.
    PRESService *service = PRESParticipant_lookupService(participant, serviceId);
    if (service == nullptr) {
        PRESParticipant_log(QAVLog_LEVEL_WARNING, methodName, &PRES_PARTICIPANT_NO_SERVICE_d, serviceId);
    }
    return service;
}

// Lets callers pass NULL when they do not want a reason. The operations below store
// PRES_RETCODE_ERROR through it before doing anything else, so an early return needs no reason of
// its own.
void PRESParticipant_setFailReason(int32_t *failReason, int32_t value) {
    if (failReason != nullptr) {
        *failReason = value;
    }
}

// The worker's "remoteParticipant" cursor, not started.
REDACursor *PRESParticipant_remoteParticipantCursor(PRESParticipant *participant, REDAWorker *worker) {
    // The participant keeps one cursor slot per table, and the worker supplies its own cursor
    // object for that slot. An empty slot gives NULL, which both callers report like a failed
    // start.
    REDACursorPerWorker *cursors = participant->cursors[PRES_PARTICIPANT_TABLE_REMOTE_PARTICIPANT];
    return cursors != nullptr
               ? static_cast<REDACursor *>(REDAWorker_assertObject(worker, cursors->objectPerWorker))
               : nullptr;
}

// Enters or leaves the "remoteParticipant" table's area for the worker.
bool PRESParticipant_changeTableLock(PRESParticipant *participant, bool enter, const char *methodName,
                                     REDAWorker *worker) {
    // The cursor is started only to reach the table's exclusive area. It is finished again before
    // the area is entered or left, so a lock taken here outlives this use of the cursor, and the
    // caller may start the cursor afresh.
    REDACursor *cursor = PRESParticipant_remoteParticipantCursor(participant, worker);
    if (cursor == nullptr || !REDACursor_start(cursor, nullptr)) {
        PRESParticipant_log(QAVLog_LEVEL_ERROR, methodName, &REDA_TABLE_START_FAILURE_s,
                            PRES_REMOTE_PARTICIPANT_TABLE);
        return false;
    }
    // The area is fetched while the cursor is still started; only the area pointer is used after
    // the finish.
    REDAExclusiveArea *area = REDACursor_getTableExclusiveArea(cursor);
    REDACursor_finish(cursor);
    if (enter && !REDAWorker_enterExclusiveArea(worker, nullptr, area)) {
        PRESParticipant_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_SEMAPHORE_TAKE_FAILURE);
        return false;
    }
    if (!enter && !REDAWorker_leaveExclusiveArea(worker, nullptr, area)) {
        PRESParticipant_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_SEMAPHORE_GIVE_FAILURE);
        return false;
    }
    return true;
}

}  // namespace

// ---- the registry ----

bool PRESParticipant_assertService(PRESParticipant *participant, int32_t serviceId, PRESService *service,
                                   REDAWorker *worker) {
    // Registering is repeatable. With service A under id 3, asserting (3, A) again returns true
    // and adds nothing, while asserting (3, B) logs a warning, returns false and leaves A in
    // place.
    const char *const METHOD_NAME = "PRESParticipant_assertService";
    // The area is held over both the search and the insertion. Otherwise two workers asserting the
    // same new id could each miss the other's node and both add one.
    if (!PRESParticipant_enterArea(participant, METHOD_NAME, worker)) {
        return false;
    }
    bool ok = true;
    bool found = false;
    for (PRESParticipantServiceNode *node = participant->services.first; node != nullptr; node = node->next) {
        // A node without a service does not count as registered. A new node for the same id then
        // goes in front of it, and PRESParticipant_lookupService, which compares ids alone, meets
        // the new one first.
        if (node->serviceId != serviceId || node->service == nullptr) {
            continue;
        }
        found = true;
        if (node->service != service) {
            PRESParticipant_log(QAVLog_LEVEL_WARNING, METHOD_NAME, &PRES_PARTICIPANT_SERVICE_EXISTS_d,
                                serviceId);
            ok = false;
        }
        break;
    }
    if (!found) {
        PRESParticipantServiceNode *node = nullptr;
        // A failed allocation only clears ok. Returning from here would skip the leave below and
        // keep the area held.
        if (QAVOsapiHeap_allocateStructure(&node, PRESParticipantServiceNode) == nullptr) {
            PRESParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVOSAPI_HEAP_STRUCTURE_FAILURE_d,
                                (int)sizeof(PRESParticipantServiceNode));
            ok = false;
        } else {
            *node = {serviceId, service, QAVClockTime_INFINITE, participant->services.first};
            // The initializer has already stored the old head as the node's next, so the rest of
            // the list stays attached when the head moves. Adding at the head is what makes the
            // walks run newest first. The liveliness update rate starts as infinite, the value
            // PRESParticipant_removeService expects to find again.
            participant->services.first = node;
            ++participant->services.count;
        }
    }
    // A failed leave makes the result false even when the node was added, so false does not prove
    // that the service is unregistered.
    if (!PRESParticipant_leaveArea(participant, METHOD_NAME, worker)) {
        ok = false;
    }
    return ok;
}

bool PRESParticipant_removeService(PRESParticipant *participant, int32_t *failReason, int32_t serviceId,
                                   REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESParticipant_removeService";
    // This covers the failure to enter the area. Past that point each branch stores its own
    // reason: not found, precondition not met, or OK.
    PRESParticipant_setFailReason(failReason, PRES_RETCODE_ERROR);
    if (!PRESParticipant_enterArea(participant, METHOD_NAME, worker)) {
        return false;
    }
    bool ok = false;
    // The walk keeps the address of the pointer that leads to the node, so the head needs no
    // special case. With C, B, A in the list and B to be removed, link ends as the address of C's
    // next, and storing B's next there joins C to A.
    PRESParticipantServiceNode **link = &participant->services.first;
    while (*link != nullptr && (*link)->serviceId != serviceId) {
        link = &(*link)->next;
    }
    PRESParticipantServiceNode *node = *link;
    // The walk stops either on the matching node or on the NULL that ends the list, so this test
    // also handles an empty list.
    if (node == nullptr) {
        PRESParticipant_log(QAVLog_LEVEL_WARNING, METHOD_NAME, &PRES_PARTICIPANT_NO_SERVICE_d, serviceId);
        PRESParticipant_setFailReason(failReason, PRES_RETCODE_NOT_FOUND);
    } else if (node->service != nullptr && node->service->hasGroup != nullptr &&
               node->service->hasGroup(node->service, worker)) {
        // The node stays in the list while the service still has a group, so the caller must
        // destroy the groups first and then try again. A service that supplies no hasGroup is
        // treated as having none.
        PRESParticipant_log(QAVLog_LEVEL_WARNING, METHOD_NAME, &PRES_PARTICIPANT_SERVICE_HAS_GROUP);
        PRESParticipant_setFailReason(failReason, PRES_RETCODE_PRECONDITION_NOT_MET);
    } else {
        *link = node->next;
        --participant->services.count;
        // A finite rate left on the node is only reported; it does not stop the removal. Nodes are
        // created with an infinite rate, so a finite one was set after registration and not put
        // back.
        if (node->livelinessUpdateRate.sec != QAVClockTime_INFINITE_SEC) {
            PRESParticipant_log(QAVLog_LEVEL_WARNING, METHOD_NAME, &PRES_PARTICIPANT_SERVICE_UPDATE_RATE);
        }
        // Only the list node is freed. The service object is not touched and remains the business
        // of whoever registered it.
        QAVOsapiHeap_freeStructure(node);
        PRESParticipant_setFailReason(failReason, PRES_RETCODE_OK);
        ok = true;
    }
    if (!PRESParticipant_leaveArea(participant, METHOD_NAME, worker)) {
        ok = false;
    }
    return ok;
}

// Enters no area, so it can be called from the forwarding functions without nesting the
// participant's area around the service's own. If two nodes carry the same id, the newer one
// answers.
PRESService *PRESParticipant_lookupService(PRESParticipant *participant, int32_t serviceId) {
    for (PRESParticipantServiceNode *node = participant->services.first; node != nullptr; node = node->next) {
        if (node->serviceId == serviceId) {
            return node->service;
        }
    }
    return nullptr;
}

// ---- forwarding to one service ----

PRESGroup *PRESParticipant_createGroup(PRESParticipant *participant, int32_t *failReason,
                                       int32_t *autoenableOut, int32_t serviceId, int32_t groupKind,
                                       const void *groupProperty, const void *groupListener,
                                       uint32_t listenerMask, REDAExclusiveArea *exclusiveArea,
                                       REDAWorker *worker) {
    // The same pointer is handed on to the service, which can replace this general error with a
    // more exact reason when it refuses the group.
    PRESParticipant_setFailReason(failReason, PRES_RETCODE_ERROR);
    PRESService *service =
        PRESParticipant_serviceOrWarn(participant, serviceId, "PRESParticipant_createGroup");
    if (service == nullptr) {
        return nullptr;
    }
    // Called without a test for NULL, unlike the remote endpoint operations below, so a service
    // that is to hold groups has to supply createGroup.
    PRESGroup *group = service->createGroup(service, failReason, autoenableOut, groupKind, groupProperty,
                                            groupListener, listenerMask, exclusiveArea, worker);
    // On success the reason becomes OK whatever the service left there, and the autoenable answer
    // comes from the participant's property, overriding any value the service stored. On failure
    // both outputs stay as the service left them.
    if (group != nullptr) {
        PRESParticipant_setFailReason(failReason, PRES_RETCODE_OK);
        if (autoenableOut != nullptr) {
            *autoenableOut = participant->property.autoenableCreatedEntities;
        }
    }
    return group;
}

bool PRESParticipant_assertRemoteEndpoint(PRESParticipant *participant, int32_t *failReason,
                                          int32_t serviceId, const void *remoteEndpointKey,
                                          const void *remoteEndpointProperty, REDAWorker *worker) {
    PRESParticipant_setFailReason(failReason, PRES_RETCODE_ERROR);
    PRESService *service =
        PRESParticipant_serviceOrWarn(participant, serviceId, "PRESParticipant_assertRemoteEndpoint");
    // The tests run left to right: no service, then no such operation, then the service's own
    // answer. A service without the operation yields false with the reason still
    // PRES_RETCODE_ERROR and no warning. When the call is made, the reason is the service's to
    // update, since nothing here stores OK.
    return service != nullptr && service->assertRemoteEndpoint != nullptr &&
           service->assertRemoteEndpoint(service, failReason, remoteEndpointKey, remoteEndpointProperty,
                                         worker);
}

bool PRESParticipant_removeRemoteEndpoint(PRESParticipant *participant, int32_t *failReason,
                                          int32_t serviceId, const MIGGuid *remoteEndpointGuid,
                                          REDAWorker *worker) {
    PRESParticipant_setFailReason(failReason, PRES_RETCODE_ERROR);
    PRESService *service =
        PRESParticipant_serviceOrWarn(participant, serviceId, "PRESParticipant_removeRemoteEndpoint");
    // Same order of tests as for asserting. The endpoint is named by its whole GUID and the
    // service id selects who is asked, so no other service is tried when this one fails.
    return service != nullptr && service->removeRemoteEndpoint != nullptr &&
           service->removeRemoteEndpoint(service, failReason, remoteEndpointGuid, worker);
}

bool PRESParticipant_unregisterRemoteEndpoint(PRESParticipant *participant, int32_t *failReason,
                                              int32_t serviceId, void *firstArgument, void *secondArgument,
                                              REDAWorker *worker) {
    PRESParticipant_setFailReason(failReason, PRES_RETCODE_ERROR);
    PRESService *service =
        PRESParticipant_serviceOrWarn(participant, serviceId, "PRESParticipant_unregisterRemoteEndpoint");
    // The two untyped arguments pass through unread, so their meaning is a matter between the
    // caller and the service chosen by the id.
    return service != nullptr && service->unregisterRemoteEndpoint != nullptr &&
           service->unregisterRemoteEndpoint(service, failReason, firstArgument, secondArgument, worker);
}

bool PRESParticipant_destroyGroup(PRESParticipant *participant, int32_t *failReason, PRESGroup *group,
                                  REDAWorker *worker) {
    (void)participant;
    // The group records its own service, so no id is needed and the registry is not searched. The
    // caller must pass a valid group. The reason is left wholly to the service, as nothing is
    // stored in it here before or after.
    return group->service->destroyGroup(group->service, failReason, group, worker);
}

bool PRESParticipant_destroyLocalEndpoint(PRESParticipant *participant, int32_t *failReason, PRESGroup *group,
                                          PRESLocalEndpoint *endpoint, REDAWorker *worker) {
    (void)participant;
    // Unlike PRESParticipant_destroyGroup, this frames the service's call with its own reasons:
    // ERROR beforehand, which the service may refine, and OK once it has succeeded.
    PRESParticipant_setFailReason(failReason, PRES_RETCODE_ERROR);
    // The service comes from the endpoint, not from the group, which is only passed along.
    if (!endpoint->service->destroyLocalEndpoint(endpoint->service, failReason, group, endpoint, worker)) {
        return false;
    }
    PRESParticipant_setFailReason(failReason, PRES_RETCODE_OK);
    return true;
}

// ---- calls on every service ----

bool PRESParticipant_removeMatchingRemoteEndpoints(PRESParticipant *participant,
                                                   const PRESRemoteEndpointMatcher *matcher,
                                                   REDAWorker *worker) {
    bool ok = true;
    // One service's failure is remembered but does not end the walk, so the remaining services
    // still drop their matching endpoints. With no services registered the result is true.
    for (PRESParticipantServiceNode *node = participant->services.first; node != nullptr; node = node->next) {
        // A service without remote endpoints has none to remove.
        if (node->service->removeMatchingRemoteEndpoints != nullptr &&
            !node->service->removeMatchingRemoteEndpoints(node->service, matcher, worker)) {
            ok = false;
        }
    }
    return ok;
}

bool PRESParticipant_removeRemoteEndpointsByObjectId(PRESParticipant *participant, MIGEntityId objectId,
                                                     REDAWorker *worker) {
    // Only the object id is filled in and the three prefix words stay zero.
    // PRESParticipant_removeRemoteEndpointsOfParticipant fills in the opposite half.
    const PRESRemoteEndpointMatcher matcher = {{0, 0, 0}, objectId};
    return PRESParticipant_removeMatchingRemoteEndpoints(participant, &matcher, worker);
}

bool PRESParticipant_removeRemoteEndpointsOfParticipant(PRESParticipant *participant,
                                                        const MIGGuidPrefix *guidPrefix, REDAWorker *worker) {
    // The prefix is copied into the matcher and the object id is left zero, so the matcher names a
    // participant and no particular endpoint.
    const PRESRemoteEndpointMatcher matcher = {*guidPrefix, 0};
    return PRESParticipant_removeMatchingRemoteEndpoints(participant, &matcher, worker);
}

bool PRESParticipant_removeRemoteEndpointsByTopic(PRESParticipant *participant, int32_t *failReason,
                                                  int32_t *removedCountOut,
                                                  const REDAWeakReference *topicTypeWR, REDAWorker *worker) {
    PRESParticipant_setFailReason(failReason, PRES_RETCODE_ERROR);
    if (removedCountOut != nullptr) {
        *removedCountOut = 0;
    }
    bool ok = true;
    for (PRESParticipantServiceNode *node = participant->services.first; node != nullptr; node = node->next) {
        // Reset for each service, so a service that does not write its count adds nothing rather
        // than the previous service's number.
        int32_t removed = 0;
        if (node->service->removeRemoteEndpointsByTopic == nullptr) {
            continue;
        }
        // Services share the caller's failReason, so a later one may overwrite what an earlier one
        // stored. Counts are added only while no service has failed: with 2 removed, then a
        // failure, then 3 removed, the total stays 2 and the result is false.
        if (!node->service->removeRemoteEndpointsByTopic(node->service, failReason, &removed, topicTypeWR,
                                                         worker)) {
            ok = false;
        } else if (ok && removedCountOut != nullptr) {
            *removedCountOut += removed;
        }
    }
    // OK is stored only after the whole walk, because success of one service says nothing about
    // the next.
    if (ok) {
        PRESParticipant_setFailReason(failReason, PRES_RETCODE_OK);
    }
    return ok;
}

bool PRESParticipant_notifyOfTopicDataChange(PRESParticipant *participant, const void *topicReference,
                                             const PRESSequenceOctet *topicData, REDAWorker *worker) {
    bool ok = true;
    for (PRESParticipantServiceNode *node = participant->services.first; node != nullptr; node = node->next) {
        // A service without this operation is passed over and does not count as a failure. One
        // that fails does not keep the later services from hearing of the change.
        if (node->service->notifyOfTopicDataChange != nullptr &&
            !node->service->notifyOfTopicDataChange(node->service, topicReference, topicData, worker)) {
            ok = false;
        }
    }
    return ok;
}

bool PRESParticipant_finalizeFilteredRemoteReaders(PRESParticipant *participant, void *ignored,
                                                   const REDAWeakReference *filterTypeWR,
                                                   REDAWorker *worker) {
    (void)ignored;
    // Unlike the walks above, this one stops at the first failure, so services registered earlier
    // than the failing one are not called.
    for (PRESParticipantServiceNode *node = participant->services.first; node != nullptr; node = node->next) {
        if (node->service->finalizeFilteredRemoteReader != nullptr &&
            !node->service->finalizeFilteredRemoteReader(node->service, filterTypeWR, worker)) {
            return false;
        }
    }
    return true;
}

// ---- lookups ----

void *PRESParticipant_lookupEntity(PRESParticipant *participant, void *context, const MIGGuid *guid,
                                   REDAWorker *worker) {
    // Only the low byte of the object id decides where to search. An id of 0x0000014A gives 0x4A
    // and goes to the local topic table; a byte not listed here goes to the services. The first
    // four cases share their low six bits and differ only in the top two.
    switch (guid->objectId & 0xFFu) {
        case 0x0A:
        case 0x4A:
        case 0x8A:
        case 0xCA:
        case 0x3F: {
            PRESParticipantCursorGuard guard;
            REDACursor *cursor =
                PRESParticipant_startCursor(participant, guard, PRES_PARTICIPANT_TABLE_LOCAL_TOPIC, false,
                                            "PRESParticipant_lookupEntity", worker);
            if (cursor == nullptr) {
                return nullptr;
            }
            // The GUID is compared with the one inside each topic object, so this is a walk over
            // the records and its cost grows with the number of local topics.
            while (REDACursor_gotoNext(cursor)) {
                // A record whose area cannot be obtained is skipped, and the search goes on with
                // the next one.
                auto *rw = static_cast<PRESLocalTopicRW *>(REDACursor_modifyReadWriteArea(cursor));
                if (rw == nullptr) {
                    continue;
                }
                // The topic pointer is copied out first because rw must not be used once the
                // read-write area has been finished.
                PRESTopic *topic = rw->topic;
                REDACursor_finishReadWriteArea(cursor);
                if (topic != nullptr && memcmp(&topic->guid, guid, sizeof(MIGGuid)) == 0) {
                    return topic;
                }
            }
            // The services are not asked about an id with a topic's low byte, even when no topic
            // matched.
            return nullptr;
        }
        default:
            break;
    }
    // The first service that knows the GUID ends the search, newest first. Each registered service
    // must supply lookupEntity, since it is called without a test.
    for (PRESParticipantServiceNode *node = participant->services.first; node != nullptr; node = node->next) {
        void *entity = node->service->lookupEntity(node->service, context, guid, worker);
        if (entity != nullptr) {
            return entity;
        }
    }
    return nullptr;
}

bool PRESParticipant_containsEntity(const PRESParticipant *participant, const MIGGuid *guid) {
    const MIGGuidPrefix &own = participant->guid.prefix;
    // This compares identifiers only and does not check that such an entity exists. The last
    // condition excludes the participant itself, which shares the prefix with its entities.
    return guid->prefix.hostId == own.hostId && guid->prefix.appId == own.appId &&
           guid->prefix.instanceId == own.instanceId && guid->objectId != participant->guid.objectId;
}

bool PRESParticipant_isEndpointIgnored(PRESParticipant *participant, const MIGGuid *guid,
                                       REDAWorker *worker) {
    PRESParticipantCursorGuard guard;
    REDACursor *cursor =
        PRESParticipant_startCursor(participant, guard, PRES_PARTICIPANT_TABLE_IGNORED_ENTITY, false,
                                    "PRESParticipant_isEndpointIgnored", worker);
    // When the table cannot be read the answer is the same as for an endpoint that is not listed.
    if (cursor == nullptr) {
        return false;
    }
    // An entry with object id 0 stands for a whole participant. It is tried first, so one such
    // entry covers every endpoint with that prefix, and the exact GUID is looked up only when
    // there is none.
    const MIGGuid wholeParticipant = {guid->prefix, 0};
    return REDACursor_gotoKeyEqual(cursor, nullptr, &wholeParticipant) ||
           REDACursor_gotoKeyEqual(cursor, nullptr, guid);
}

// ---- the remote participant table's lock and iteration ----

bool PRESParticipant_lockTable(PRESParticipant *participant, REDAWorker *worker) {
    // A successful call must be paired with PRESParticipant_unlockTable by the same worker, since
    // the area is entered in that worker's name.
    return PRESParticipant_changeTableLock(participant, true, "PRESParticipant_lockTable", worker);
}

bool PRESParticipant_unlockTable(PRESParticipant *participant, REDAWorker *worker) {
    return PRESParticipant_changeTableLock(participant, false, "PRESParticipant_unlockTable", worker);
}

bool PRESParticipant_beginGetRemoteParticipants(PRESParticipant *participant, void **iteratorOut,
                                                int32_t *countOut, REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESParticipant_beginGetRemoteParticipants";
    // The table is locked before the cursor starts, so the count and the walk that follow are both
    // made under the lock.
    if (!PRESParticipant_lockTable(participant, worker)) {
        PRESParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_GET_FAILURE_s,
                            "PRESParticipant_lockTable");
        return false;
    }
    // Locking used this worker's cursor and finished it, so it has to be started again for the
    // iteration.
    REDACursor *cursor = PRESParticipant_remoteParticipantCursor(participant, worker);
    if (cursor == nullptr || !REDACursor_start(cursor, nullptr)) {
        PRESParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_START_FAILURE_s,
                            PRES_REMOTE_PARTICIPANT_TABLE);
        PRESParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_GET_FAILURE_s,
                            "PRESParticipant_getRemoteParticipantIterator");
        // Gives back the lock taken above. A caller that gets false has nothing to end and must
        // not call PRESParticipant_endGetRemoteParticipants.
        PRESParticipant_unlockTable(participant, worker);
        return false;
    }
    if (countOut != nullptr) {
        *countOut = REDACursor_getTableRecordCount(cursor);
    }
    *iteratorOut = cursor;
    // From here the caller holds a started cursor and the table's area. Both are released only by
    // PRESParticipant_endGetRemoteParticipants, which is needed even when the caller stops before
    // the last participant.
    return true;
}

bool PRESParticipant_getNextRemoteParticipant(PRESParticipant *participant, int32_t *failReason,
                                              void *iterator, MIGGuidPrefix *guidPrefixOut) {
    (void)participant;
    REDACursor *cursor = static_cast<REDACursor *>(iterator);
    // False has two meanings that the reason tells apart: OK when the walk has reached its end,
    // ERROR when a record's key could not be read.
    PRESParticipant_setFailReason(failReason, PRES_RETCODE_ERROR);
    if (!REDACursor_gotoNext(cursor)) {
        REDACursor_gotoTop(cursor);  // ready to start again
        PRESParticipant_setFailReason(failReason, PRES_RETCODE_OK);
        return false;
    }
    // The prefix is copied out to the caller, so it stays usable after the cursor moves on.
    const auto *key = static_cast<const MIGGuidPrefix *>(REDACursor_getKey(cursor));
    if (key == nullptr) {
        PRESParticipant_log(QAVLog_LEVEL_ERROR, "PRESParticipant_getNextRemoteParticipant",
                            &QAVLOG_GET_FAILURE_s, PRES_REMOTE_PARTICIPANT_TABLE);
        return false;
    }
    *guidPrefixOut = *key;
    return true;
}

bool PRESParticipant_endGetRemoteParticipants(PRESParticipant *participant, void *iterator,
                                              REDAWorker *worker) {
    // The cursor must be finished before the unlock, because unlocking starts this worker's cursor
    // for the same table again to find the area.
    REDACursor_finish(static_cast<REDACursor *>(iterator));
    if (!PRESParticipant_unlockTable(participant, worker)) {
        PRESParticipant_log(QAVLog_LEVEL_ERROR, "PRESParticipant_endGetRemoteParticipants",
                            &QAVLOG_GET_FAILURE_s, "PRESParticipant_unLockTable");
        return false;
    }
    return true;
}
