// The writer activity and status listeners: the activity of reliable remote readers as the
// strict reliable writer sees it, the timing of repairs, how the remote readers acknowledge,
// the writer-locator pairs in use and unreachable destinations; and the instance-replaced
// event of writers.

#include <cstring>

#include "platform/reda/cursor.h"
#include "pres/participant/status_condition.h"
#include "pres/service/ps_local_endpoint.h"
#include "pres/service/ps_neighbours.h"
#include "pres/service/ps_notify.h"
#include "pres/service/ps_remote_endpoint.h"
#include "pres/service/ps_service_internal.h"
#include "pres/service/ps_writer_listener.h"
#include "writer_history/driver/driver.h"

namespace {

// Carries events from the writer engines up to a local writer's statuses and listeners. The engine
// hands back a handle whose weak reference names a record, and each callback follows it through
// cursors on a stack local to the call. Activity changes and state requests go through the match
// to its writer, the other callbacks straight to the writer. A record that cannot be reached ends
// the callback with 0 before a listener is called. The replaced-instance event is split in two:
// one function packs the writer's reference and the key hash into event storage, the other
// rebuilds both when the event fires.
const QAVLogMessageTemplate PRES_PS_SERVICE_LIVELINESS_CHANGE_ss = {0x020D6020,
                                                                    "%s liveliness change to %s\n"};

// Bit 0x80 of an object id's kind octet: a built-in entity.
constexpr uint32_t PRES_PS_SERVICE_BUILTIN_KIND_BIT = 0x80;

// What the activity callbacks reach of a writer's match.
struct PRESPsServiceWriterMatch {
    // Kept beside the areas so that a caller can give up the claim on the match before it calls
    // out.
    REDACursor *cursor;
    // This pointer and the two below lead into the record the cursor stands on, so they must not
    // outlive the cursor stack of the callback.
    const PRESPsServiceWriterMatchKey *key;
    const PRESPsServiceWriterMatchRO *ro;
    PRESPsServiceWriterMatchRW *rw;  // NULL unless claimed
};

// The match the weak reference names, through this worker's callback cursor on the matching
// table (pushed to cursors); its read-write area claimed when claim is set. False, logged,
// when it cannot be reached.
bool PRESPsService_reachWriterMatch(PRESPsService *service, PRESPsServiceCursorStack &cursors,
                                    const REDAWeakReference *matchWR, bool claim,
                                    PRESPsServiceWriterMatch *out, const char *methodName,
                                    REDAWorker *worker) {
    const char *const TABLE = PRES_PS_SERVICE_WRITER_MATCHING_REMOTE_READER_TABLE;
    *out = {};
    // The result of the start goes through push, NULL included, so the single check below covers a
    // cursor that could not be started.
    out->cursor = cursors.push(PRESPsService_startCursor(&service->writerMatchingRemoteReaderTable,
                                                         PRES_PS_SERVICE_WRITER_CALLBACK_MATCH_CURSOR, TABLE,
                                                         false, methodName, worker));
    if (out->cursor == nullptr) {
        return false;
    }
    // The reference comes from the engine and may name a match that is no longer in the table; the
    // goto then fails and the callback ends instead of working on a stale record.
    if (!REDACursor_gotoWeakReference(out->cursor, nullptr, matchWR)) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &REDA_TABLE_GOTO_WR_FAILURE_s, TABLE);
        return false;
    }
    out->key = static_cast<const PRESPsServiceWriterMatchKey *>(REDACursor_getKey(out->cursor));
    out->ro = static_cast<const PRESPsServiceWriterMatchRO *>(REDACursor_getReadOnlyArea(out->cursor));
    if (out->key == nullptr || out->ro == nullptr) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_GET_FAILURE_s, TABLE);
        return false;
    }
    // Claiming comes last, after the key and the read-only area are known to be there, so the
    // earlier failures have no claim to undo.
    if (claim) {
        out->rw = static_cast<PRESPsServiceWriterMatchRW *>(REDACursor_modifyReadWriteArea(out->cursor));
        if (out->rw == nullptr) {
            PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_GET_FAILURE_s, TABLE);
            return false;
        }
    }
    return true;
}

// The activity change of one match: a match in state `from` goes to `to` and the writer's
// statuses count the change. 1 when the match and its writer were reached.
int PRESPsService_changeRemoteReaderActivity(COMMENDWriterActivityListener *listener,
                                             const void *remoteReaderRO, uint32_t from, uint32_t to,
                                             PRESMatchChangeKind changeKind, const char *kindWord,
                                             const char *methodName, REDAWorker *worker) {
    auto *service = static_cast<PRESPsService *>(listener->listenerData);
    // The reader data the engine passes back is read as a handle, and its record reference leads
    // into the matching table, not into the table of remote readers. A handle that names another
    // kind of record would break the goto that follows.
    const auto *handle = static_cast<const COMMENDPresHandle *>(remoteReaderRO);
    PRESPsServiceCursorStack cursors;
    PRESPsServiceWriterMatch match;
    if (!PRESPsService_reachWriterMatch(service, cursors, &handle->record, true, &match, methodName,
                                        worker)) {
        return 0;
    }
    if ((match.rw->state & PRES_MATCH_STATE_CREATED) != 0) {
        return 0;  // not linked (yet, or any more): the engine's view is not the match's
    }
    REDACursor *writerCursor = nullptr;
    PRESPsServiceWriterRW *writer =
        PRESPsService_reachWriterForCallback(service, cursors, &writerCursor, &match.ro->writerWR,
                                             PRES_PS_SERVICE_WRITER_REACH_CALLBACK, methodName, worker);
    if (writer == nullptr) {
        return 0;
    }
    // The change is applied only from the expected state, so a repeated event is not counted
    // twice. For example, when a match goes from ACTIVE to INACTIVE and the engine reports
    // inactivity again, the second call finds INACTIVE instead of ACTIVE, leaves the statuses
    // alone and still returns 1.
    if (match.rw->state == from) {
        // The statuses' listeners may reach both records through cursors of their own.
        REDACursor_clearReadWriteAreaOwner(match.cursor);
        // Both claims have to be given up before the status update, not just the one on the match,
        // because the update takes the writer and may end in user code. The cursors themselves
        // stay on the stack, and the two areas are used until the update returns.
        REDACursor_clearReadWriteAreaOwner(writerCursor);
        // The new state is stored before the statuses are updated, so a listener that looks at the
        // match from inside its callback sees the state it is being told about.
        match.rw->state = to;
        const MIGGuid remoteReader = PRESPsServiceRemoteEndpointKey_toGuid(match.key->remoteReaderGuid);
        PRESPsService_updateWriterMatchStatus(service, writer, &remoteReader, 1, changeKind, worker);
        PRESPsService_log(QAVLog_LEVEL_CONTENT, methodName, &PRES_PS_SERVICE_LIVELINESS_CHANGE_ss, "writer",
                          kindWord);
    }
    // Reached as well when the state was not the expected one: the result tells whether the
    // records were reached, not whether something changed.
    return 1;
}

// The writer-locator pair callbacks: the service's status listener hears of user writers'
// pairs.
int PRESPsService_reportWriterLocatorPair(COMMENDWriterStatusListener *listener,
                                          const COMMENDPresHandle *writerHandle, uint32_t writerObjectId,
                                          const QAVNetioLocator *locator, bool added, const char *methodName,
                                          REDAWorker *worker) {
    // The kind octet is the lowest octet of the object id. For 0x000100C2 it is 0xC2, and 0xC2 &
    // 0x80 is 0x80, so the pair is dropped and counts as handled; for 0x00000102 it is 0x02, the
    // result is 0 and the pair is reported.
    if ((writerObjectId & PRES_PS_SERVICE_BUILTIN_KIND_BIT) != 0) {
        return 1;
    }
    auto *service = static_cast<PRESPsService *>(listener->listenerData);
    PRESPsServiceCursorStack cursors;
    PRESPsServiceWriterRW *writer = PRESPsService_reachWriterUnclaimed(
        service, cursors, &writerHandle->record, PRES_PS_SERVICE_WRITER_REACH_CALLBACK, methodName, worker);
    if (writer == nullptr) {
        return 0;
    }
    const PRESLocalEndpoint *endpoint = &writer->handle->head;
    const auto *statusListener = static_cast<const PRESPsServiceStatusListener *>(service->statusListener);
    // The service's status listener is optional, and so is each of its two pair functions. With
    // either missing the pair goes unreported and the callback still returns 1; 0 is kept for a
    // writer that could not be reached.
    if (statusListener != nullptr) {
        // One flag picks the function, so both entry points share the built-in test, the reach of
        // the writer and the arguments handed on.
        PRESPsServiceStatusListenerLocatorPairFunction entry =
            added ? statusListener->onNewWriterLocatorPair : statusListener->onDeletedWriterLocatorPair;
        if (entry != nullptr) {
            entry(statusListener->listenerData, endpoint, locator, worker);
        }
    }
    return 1;
}

}  // namespace

// ---- the writer activity listener ----

int PRESPsService_writerActivityListenerOnRemoteReaderInactive(COMMENDWriterActivityListener *listener,
                                                               const void *remoteReaderRO,
                                                               REDAWorker *worker) {
    // The expected state is ACTIVE, so a match that is already inactive is left as it is. The name
    // of this entry point is passed along so that the log shows which callback failed rather than
    // the shared helper.
    return PRESPsService_changeRemoteReaderActivity(
        listener, remoteReaderRO, PRES_MATCH_STATE_ACTIVE, PRES_MATCH_STATE_INACTIVE,
        PRES_MATCH_CHANGE_BECAME_INACTIVE, "BECAME_INACTIVE",
        "PRESPsService_writerActivityListenerOnRemoteReaderInactive", worker);
}

// The mirror of the inactive callback, with the two states swapped: a match that was never marked
// inactive does not match the expected state, so its writer hears of no change.
int PRESPsService_writerActivityListenerOnRemoteReaderActive(COMMENDWriterActivityListener *listener,
                                                             const void *remoteReaderRO, REDAWorker *worker) {
    return PRESPsService_changeRemoteReaderActivity(
        listener, remoteReaderRO, PRES_MATCH_STATE_INACTIVE, PRES_MATCH_STATE_ACTIVE,
        PRES_MATCH_CHANGE_BECAME_ACTIVE, "BECAME_ACTIVE",
        "PRESPsService_writerActivityListenerOnRemoteReaderActive", worker);
}

// Works out when the writer should answer a remote reader's state request. The handle leads to the
// match, the match to its writer, and the writer's record supplies the two delays for the
// calculation; the times are left to the caller's two output arguments. With the match or the
// writer out of reach it returns 0 before that calculation, so the outputs are not set here.
int PRESPsService_writerActivityListenerOnStateRequest(COMMENDWriterActivityListener *listener,
                                                       QAVClockTime *responseTime,
                                                       QAVClockTime *responseSpread, const QAVClockTime *now,
                                                       const void *remoteReaderRO, REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESPsService_writerActivityListenerOnStateRequest";
    auto *service = static_cast<PRESPsService *>(listener->listenerData);
    const auto *handle = static_cast<const COMMENDPresHandle *>(remoteReaderRO);
    PRESPsServiceCursorStack cursors;
    PRESPsServiceWriterMatch match;
    // No claim is asked for: the match serves just to find its writer through the read-only area,
    // so match.rw stays NULL and must not be used in this function.
    if (!PRESPsService_reachWriterMatch(service, cursors, &handle->record, false, &match, METHOD_NAME,
                                        worker)) {
        return 0;
    }
    REDACursor *writerCursor = nullptr;
    const PRESPsServiceWriterRW *writer =
        PRESPsService_reachWriterForCallback(service, cursors, &writerCursor, &match.ro->writerWR,
                                             PRES_PS_SERVICE_WRITER_REACH_STATE_REQUEST, METHOD_NAME, worker);
    if (writer == nullptr) {
        return 0;
    }
    // Both delays are read from the writer's record at each request, so a change of them takes
    // effect at the next request without telling the engine.
    return PRESPsService_getResponseTime(responseTime, responseSpread, now, writer->minNackResponseDelay,
                                         writer->maxNackResponseDelay);
}

// Passes a change in how remote readers acknowledge on to the writer's history. Unlike the
// activity callbacks it gets the writer's own handle, so it goes to the writer's record without a
// match in between.
int PRESPsService_writerActivityListenerOnRemoteReaderAckModeChanged(COMMENDWriterActivityListener *listener,
                                                                     const COMMENDPresHandle *writerHandle,
                                                                     int positive, int keepDuration,
                                                                     REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESPsService_writerActivityListenerOnRemoteReaderAckModeChanged";
    auto *service = static_cast<PRESPsService *>(listener->listenerData);
    PRESPsServiceCursorStack cursors;
    PRESPsServiceWriterRW *writer = PRESPsService_reachWriterUnclaimed(
        service, cursors, &writerHandle->record, PRES_PS_SERVICE_WRITER_REACH_CALLBACK, METHOD_NAME, worker);
    if (writer == nullptr) {
        return 0;
    }
    writer->acknowledgementMode = keepDuration;
    // The driver takes a count and an array of channels; the handle's word names the one channel
    // concerned, so a local of that value serves as an array of length 1 for the length of the
    // call.
    const int32_t channel = writerHandle->word;
    // A refusal by the history driver is logged and turned into 0, so the engine can tell it from
    // a mode that was taken over.
    if (!PRESWriterHistoryDriver_setSampleKeepDurationMode(writer->historyDriver, 1, &channel, positive,
                                                           keepDuration)) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ANY_FAILURE_s, "setAckMode");
        return 0;
    }
    return 1;
}

// ---- the writer status listener ----

int PRESPsService_writerStatusListenerOnNewWriterLocatorPair(COMMENDWriterStatusListener *listener,
                                                             const COMMENDPresHandle *writerHandle,
                                                             uint32_t writerObjectId,
                                                             const QAVNetioLocator *locator,
                                                             REDAWorker *worker) {
    // Differs from its deleted counterpart in the flag alone: true selects onNewWriterLocatorPair
    // in the shared helper.
    return PRESPsService_reportWriterLocatorPair(listener, writerHandle, writerObjectId, locator, true,
                                                 "PRESPsService_writerStatusListenerOnNewWriterLocatorPair",
                                                 worker);
}

// False selects onDeletedWriterLocatorPair. Pairs of built-in writers are filtered by the same
// test as on creation, so the status listener does not hear of the end of a pair whose start was
// held back.
int PRESPsService_writerStatusListenerOnDeletedWriterLocatorPair(COMMENDWriterStatusListener *listener,
                                                                 const COMMENDPresHandle *writerHandle,
                                                                 uint32_t writerObjectId,
                                                                 const QAVNetioLocator *locator,
                                                                 REDAWorker *worker) {
    return PRESPsService_reportWriterLocatorPair(
        listener, writerHandle, writerObjectId, locator, false,
        "PRESPsService_writerStatusListenerOnDeletedWriterLocatorPair", worker);
}

// ---- unreachable destinations and replaced instances ----

int PRESPsService_writerSampleListenerOnDestinationUnreachable(COMMENDWriterSampleListener *listener,
                                                               const COMMENDPresHandle *writerHandle,
                                                               const MIGGuid *remoteReaderGuid,
                                                               const QAVNetioLocator *locator,
                                                               REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESPsService_writerSampleListenerOnDestinationUnreachable";
    auto *service = static_cast<PRESPsService *>(listener->listenerData);
    PRESPsServiceCursorStack cursors;
    // The handle names the writer that was sending, not the unreachable reader. The reader is
    // known by its GUID alone, so its match need not exist for the listener to be told.
    PRESPsServiceWriterRW *writer = PRESPsService_reachWriterUnclaimed(
        service, cursors, &writerHandle->record, PRES_PS_SERVICE_WRITER_REACH_CALLBACK, METHOD_NAME, worker);
    if (writer == nullptr) {
        return 0;
    }
    // The listener identifies the remote reader by an instance handle, so the GUID is turned into
    // one. It is a local of this call, as its address is what the listener receives.
    const PRESInstanceHandle instance = PRESPsService_instanceHandleOfGuid(*remoteReaderGuid);
    // Only the listener is chosen: the status is neither kept nor raised on the condition.
    PRESPsWriterListener *chosen =
        PRESPsService_selectWriterListener(service, writer, PRES_STATUS_DESTINATION_UNREACHABLE);
    // No listener may be chosen, or the chosen one may lack this callback; both cases count as
    // handled.
    if (chosen != nullptr && chosen->onDestinationUnreachable != nullptr) {
        // The listener keeps the callback under another pointer type, and it is cast back here.
        // Whoever fills in onDestinationUnreachable must supply a function of exactly this
        // signature, since the compiler cannot check it.
        reinterpret_cast<PRESPsWriterListenerDestinationUnreachableFunction>(
            chosen->onDestinationUnreachable)(chosen, writer->handle, &instance, locator, worker);
    }
    return 1;
}

// Packs what the replaced-instance event needs into a flat value that can be copied as bytes. The
// table manager of the writer's reference is left out, and onInstanceReplacedEvent puts it back; a
// field added here must be read there too.
PRESPsServiceInstanceReplacedEventStorage PRESPsService_makeInstanceReplacedEventStorage(
    const REDAWeakReference *writerWR, const MIGKeyHash *keyHash) {
    // Starting from zeros gives defined values to the members that are not set below.
    PRESPsServiceInstanceReplacedEventStorage storage = {};
    storage.writerIndex = writerWR->index;
    storage.writerEpoch = writerWR->epoch;
    memcpy(storage.keyHash, keyHash->value, sizeof(storage.keyHash));
    // The length is stored as given; the event handler limits it to the size of its own buffer
    // before use.
    storage.keyHashLength = keyHash->length;
    return storage;
}

// Runs when the event made by makeInstanceReplacedEventStorage fires. It rebuilds the writer
// reference and the instance handle, calls the chosen listener and then updates the writer's
// status condition. The time arguments are ignored, and the result is 0 whether or not the writer
// was found.
int PRESPsService_onInstanceReplacedEvent(QAVEventGeneratorListener *listener, QAVClockTime *, QAVClockTime *,
                                          const QAVClockTime *, const QAVClockTime *, const QAVClockTime *,
                                          const void *storage, REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESPsService_onInstanceReplacedEvent";
    auto *service = static_cast<PRESPsService *>(listener->listenerData);
    PRESPsServiceInstanceReplacedEventStorage event{};
    // The storage arrives as untyped bytes, so it is copied into a proper object rather than read
    // through a cast pointer, which would depend on its alignment.
    memcpy(&event, storage, sizeof(event));
    // Every record reference of the database comes from its one manager, the tables' own.
    const REDAWeakReference writerWR = {service->writerTable.table.manager, event.writerIndex,
                                        event.writerEpoch};
    PRESPsServiceCursorStack cursors;
    PRESPsServiceWriterRW *writer = PRESPsService_reachWriterUnclaimed(
        service, cursors, &writerWR, PRES_PS_SERVICE_WRITER_REACH_EVENT, METHOD_NAME, worker);
    if (writer == nullptr) {
        return 0;
    }
    PRESInstanceHandle instance = {};
    memcpy(instance.keyHash.value, event.keyHash, sizeof(instance.keyHash.value));
    // The length is cut to the capacity of the value, so a reader of the handle does not run past
    // it. If the value holds 16 octets, a stored length of 20 becomes 16, while 8 stays 8.
    instance.keyHash.length = event.keyHashLength < sizeof(instance.keyHash.value)
                                  ? event.keyHashLength
                                  : sizeof(instance.keyHash.value);
    instance.isValid = 1;
    PRESPsWriterListener *chosen =
        PRESPsService_selectWriterListener(service, writer, PRES_STATUS_INSTANCE_REPLACED);
    // Remembered because the status condition is told afterwards whether a listener took the
    // event. A chosen listener without this callback counts as not called.
    const bool called = chosen != nullptr && chosen->onInstanceReplaced != nullptr;
    if (called) {
        reinterpret_cast<PRESPsWriterListenerInstanceReplacedFunction>(chosen->onInstanceReplaced)(
            chosen, writer->handle, &instance, worker);
    }
    // Done in both cases, with or without a listener, unlike the unreachable-destination callback,
    // which leaves the condition alone.
    PRESStatusCondition_setStatusChanges(&writer->handle->statusCondition, PRES_STATUS_INSTANCE_REPLACED,
                                         called, worker);
    return 0;
}
