// Removing the matches of remote endpoints that discovery removed.
//
// A match record is written REMOVED before it leaves its table, so that a walk still holding it
// skips it. The remote endpoint records themselves are normally gone before these events run
// (their removal posted the event); only a pattern of one entity id everywhere takes them out
// here. Claims on a match and its local endpoint are dropped, the local endpoint's area kept,
// before the matched status goes through the listener chain.

#include "pres/service/ps_match_change.h"

#include <cstdio>
#include <cstring>
#include <type_traits>

#include "commend/reader/reader_service.h"
#include "commend/writer/writer_service.h"
#include "platform/reda/cursor.h"
#include "platform/reda/fast_buffer_pool.h"
#include "pres/participant/participant_internal.h"
#include "pres/participant/ps_endpoint.h"
#include "pres/service/ps_link.h"
#include "pres/service/ps_liveliness.h"
#include "pres/service/ps_local_endpoint.h"
#include "pres/service/ps_match.h"
#include "pres/service/ps_neighbours.h"
#include "pres/service/ps_notify.h"
#include "pres/service/ps_pending_triggers.h"
#include "pres/service/ps_reader_listener.h"
#include "pres/service/ps_remote_endpoint.h"
#include "pres/service/ps_service_internal.h"
#include "pres/service/ps_writer_filter.h"

namespace {

// The arguments are a text, an unsigned word and a text. The word is the engine endpoint's id with
// the channel already added, so a match on three channels can write three lines for one service.
const QAVLogMessageTemplate PRES_PS_MATCH_CHANGE_REMOVE_REMOTE_sxs = {
    0x020D6B01, "remove remote %s, local 0x%08X in %s service\n"};
const QAVLogMessageTemplate PRES_PS_MATCH_CHANGE_LIVELINESS_CHANGE_ss = {0x020D6B02,
                                                                         "%s liveliness change to %s\n"};
// The last argument is the walk's removalReason, which tells a reader that discovery removed from
// one that went with its whole participant.
const QAVLogMessageTemplate PRES_PS_MATCH_CHANGE_READER_UNMATCHED_sss = {
    0x020D6B10, "writer %s no longer matches remote reader %s: %s\n"};

// The slot of the cursor that takes a pair's records on the remote writer's other channels while
// the walk's own cursor (slot 0) keeps its place.
constexpr int32_t PRES_PS_MATCH_CHANGE_SIBLING_CURSOR = 1;

// The name of the channel match state's pool in log lines.
constexpr const char *PRES_PS_MATCH_CHANGE_MATCH_STATE_POOL = "pres match locator filter";

// The test looks only at the object id, so it works for local and remote ids alike. Callers use it
// to keep builtin endpoints out of the match and endpoint counters, the deleted-pair hook and the
// endpoint-removed listener; their matches are still removed in full.
bool PRESPsMatchChange_isBuiltin(uint32_t objectId) {
    return (objectId & PRES_ENTITY_KIND_BUILTIN_BIT) != 0;
}

// The text is held by value, so one log call can format two GUIDs without one overwriting the
// other. Four words of at most ten characters, three commas and the terminator need 44 bytes,
// which fits.
struct PRESPsMatchChangeGuidText {
    char text[64];
};
PRESPsMatchChangeGuidText PRESPsMatchChange_guidText(const MIGGuid &guid) {
    PRESPsMatchChangeGuidText out;
    // The # flag adds 0X to every word except zero: the words 1, 2, 0 and 0x107 come out as
    // 0X1,0X2,0,0X107.
    snprintf(out.text, sizeof(out.text), "%#X,%#X,%#X,%#X", guid.prefix.hostId, guid.prefix.appId,
             guid.prefix.instanceId, guid.objectId);
    return out;
}

// Whether the channel match state lets channel i through: no state lets every channel through;
// a flag is read only inside the state's buffer.
bool PRESPsMatchChange_channelCovered(const PRESSequenceOctet &state, int32_t channel) {
    if (state.buffer == nullptr) {
        return true;
    }
    // The product is formed in 64 bits, so a large channel number cannot wrap round to a small
    // offset and pass the range test below.
    const int64_t offset = (int64_t)PRES_PS_SERVICE_CHANNEL_MATCH_STATE_SIZE * channel;
    // The whole four-byte flag must lie below maximum, not just its first byte. With a maximum of
    // exactly two entries, channels 0 and 1 are read and channel 2 counts as not covered; a
    // negative channel is turned away before its offset is used.
    if (channel < 0 || offset + (int64_t)sizeof(uint32_t) > state.maximum) {
        return false;
    }
    uint32_t flag = 0;
    // The buffer is made of octets and promises no alignment for a 32-bit word, so the flag is
    // copied out rather than read through a cast pointer.
    memcpy(&flag, state.buffer + offset, sizeof(flag));
    return flag != 0;
}

// Gives a match's channel state back to its pool and resets the sequence to empty. An empty one
// counts as success, so a second call on the same match does nothing. Once it has run,
// channelCovered would let every channel through, so it must come after the engine's writers have
// been told.
bool PRESPsMatchChange_returnMatchState(PRESPsService *service, PRESSequenceOctet *state,
                                        const char *methodName) {
    if (state->buffer == nullptr) {
        return true;
    }
    if (!PRESSequenceOctet_finalizeToPool(state, service->locatorFilterMatchStatusPool)) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &PRES_PARTICIPANT_RETURN_BUFFER_FAILURE_s,
                          PRES_PS_MATCH_CHANGE_MATCH_STATE_POOL);
        return false;
    }
    *state = {0, 0, nullptr};
    return true;
}

void PRESPsMatchChange_callDeletedMatchingPair(PRESPsService *service, const PRESLocalEndpoint *local,
                                               const MIGGuid &remoteGuid, REDAWorker *worker) {
    auto *hook = static_cast<PRESPsServiceStatusListener *>(service->statusListener);
    // Both the listener and its callback are optional. The callback gets the address of the
    // caller's GUID, which is only sure to last for the length of the call.
    if (hook != nullptr && hook->onDeletedMatchingPair != nullptr) {
        hook->onDeletedMatchingPair(hook->listenerData, local, &remoteGuid, worker);
    }
}

// Turns the state a match had before it was marked REMOVED into the kind of change reported.
// Callers must save that state first, because afterwards it can no longer be told. The text in
// kindText has to stay in step with this choice.
PRESMatchChangeKind PRESPsMatchChange_endedKind(bool wasActive) {
    return wasActive ? PRES_MATCH_CHANGE_ACTIVE_DELETED : PRES_MATCH_CHANGE_INACTIVE_DROPPED;
}
const char *PRESPsMatchChange_kindText(bool wasActive) {
    return wasActive ? "ACTIVE_DELETED" : "INACTIVE_DROPPED";
}

// The writer's match is gone: its publication-matched status loses the reader. The writer's
// record is entered by the caller's cursor with the claim dropped.
void PRESPsMatchChange_reportWriterMatchEnded(PRESPsService *service, PRESPsServiceWriterRW *writer,
                                              const MIGGuid &remoteReaderGuid, int32_t reliable,
                                              bool wasActive, const char *methodName, REDAWorker *worker) {
    // The status is updated for builtin writers too; only the hook below is kept for user writers.
    // The hook comes second, so it runs after the writer's matched status has already lost the
    // reader.
    PRESPsService_updateWriterMatchStatus(service, writer, &remoteReaderGuid, reliable,
                                          PRESPsMatchChange_endedKind(wasActive), worker);
    PRESPsService_log(QAVLog_LEVEL_CONTENT, methodName, &PRES_PS_MATCH_CHANGE_LIVELINESS_CHANGE_ss, "writer",
                      PRESPsMatchChange_kindText(wasActive));
    if (!PRESPsMatchChange_isBuiltin(writer->handle->head.guid.objectId)) {
        PRESPsMatchChange_callDeletedMatchingPair(service, &writer->handle->head, remoteReaderGuid, worker);
    }
}

// Does for a reader what reportWriterMatchEnded does for a writer, without a reliability to pass
// on. It is reached once for a whole (reader, remote writer) pair, through reportReaderEnd,
// whereas the writer's version runs once for each record removed.
void PRESPsMatchChange_reportReaderMatchEnded(PRESPsService *service, PRESPsServiceReaderRW *reader,
                                              const MIGGuid &remoteWriterGuid, bool wasActive,
                                              const char *methodName, REDAWorker *worker) {
    PRESPsService_updateReaderMatchStatus(service, reader, &remoteWriterGuid,
                                          PRESPsMatchChange_endedKind(wasActive), worker);
    PRESPsService_log(QAVLog_LEVEL_CONTENT, methodName, &PRES_PS_MATCH_CHANGE_LIVELINESS_CHANGE_ss, "reader",
                      PRESPsMatchChange_kindText(wasActive));
    if (!PRESPsMatchChange_isBuiltin(reader->handle->head.guid.objectId)) {
        PRESPsMatchChange_callDeletedMatchingPair(service, &reader->handle->head, remoteWriterGuid, worker);
    }
}

// The new data a returned queue reported: delivered once the caller's claims are dropped.
void PRESPsMatchChange_notifyDataAvailable(PRESPsService *service, PRESPsServiceReaderRW *reader,
                                           REDAWorker *worker) {
    // The flag is raised before the delivery because 1 is the value notifyPsReaders looks for when
    // it later walks the readers of a group; a reader without it is passed over there.
    reader->handle->dataAvailablePending = 1;
    PRESPsService_deliverReaderDataAvailable(service, reader, worker);
}

// A linked match of a reader leaves the remote writer's alive match count, when the remote
// writer's record is still there to hold it (discovery normally removed it already).
// A reader match that goes: its remote writer keeps what its samples noted and, when the match
// was linked (countedAlive), loses it from the alive count.
void PRESPsMatchChange_leaveRemoteWriter(REDACursor *remoteWriterCursor,
                                         const PRESPsServiceReaderMatchKey &key,
                                         const PRESPsServiceReaderMatchRO &ro,
                                         const PRESPsServiceReaderMatchRW &match, bool countedAlive) {
    // A missing cursor or a remote writer record that is already gone is the ordinary case, so it
    // returns without a log line and the match's removal goes on.
    if (remoteWriterCursor == nullptr ||
        !REDACursor_gotoWeakReference(remoteWriterCursor, nullptr, &ro.remoteWriterWR)) {
        return;
    }
    auto *remoteWriter =
        static_cast<PRESPsServiceRemoteWriterRW *>(REDACursor_modifyReadWriteArea(remoteWriterCursor));
    if (remoteWriter == nullptr) {
        return;
    }
    // The notes are kept even for a match that was never counted alive. This has to happen while
    // the caller still has the match claimed and before its record is removed, as both areas of
    // the match are read here.
    PRESPsService_keepMatchNotes(remoteWriter, key, ro, match.remoteWriterGuid);
    if (countedAlive) {
        // The state passed must be the one the match had while it was counted, so
        // removeReaderMatch calls this function before it writes REMOVED.
        PRESPsService_removeAliveMatch(remoteWriter, match.state);
    }
    REDACursor_finishReadWriteArea(remoteWriterCursor);
}

// Compares all four words. The walks over a sorted table use it as their stop test: the first key
// with another GUID ends the run of records that belong to the endpoint.
bool PRESPsMatchChange_keyHasGuid(const PRESPsServiceRemoteEndpointKey &key, const MIGGuid &guid) {
    return key.hostId == guid.prefix.hostId && key.appId == guid.prefix.appId &&
           key.instanceId == guid.prefix.instanceId && key.objectId == guid.objectId;
}

// Either half is enough: the three prefix words together, or the entity id alone. Prefix 5,6,7
// with entity id 0 takes all endpoints of that prefix; prefix 0,0,0 with entity id 0x107 takes
// 5,6,7,0x107 and 8,9,1,0x107. A pattern with both halves set takes the union, not the overlap.
bool PRESPsMatchChange_fitsPattern(const PRESPsServiceRemoteEndpointKey &key,
                                   const PRESRemoteEndpointMatcher &pattern) {
    return (key.hostId == pattern.prefix.hostId && key.appId == pattern.prefix.appId &&
            key.instanceId == pattern.prefix.instanceId) ||
           key.objectId == pattern.objectId;
}

// ---- the writer side: one WRR record ----

enum class PRESPsMatchChangeStep { NEXT, FAIL };

// What a removal walk works with: its cursors (the matching table's locked), how it treats a
// stale or dying local endpoint, the times handed to the reader queues, and the readers whose
// condition triggers wait to fire.
struct PRESPsMatchChangeWalk {
    PRESPsService *service;
    REDAWorker *worker;
    const char *methodName;
    // Stands on the writer table or the reader table, depending on the side being walked, and is
    // moved anew for each match. Its position means nothing between two matches.
    REDACursor *localCursor;
    // Holds the walk's place in the matching table. Nothing but the walk may move it, which is why
    // a pair's other channels are reached through siblingCursor.
    REDACursor *matchCursor;
    REDACursor *siblingCursor;       // readers only: a pair's records on the writer's other channels
    REDACursor *remoteWriterCursor;  // readers only; may be NULL
    uint32_t staleLevel;             // of a stale local endpoint reference
    // Read on the reader side only. When false, a reader match whose reader is gone is still
    // removed and the engine is still told, but no queue is given back and nobody is notified. The
    // writer side ends the walk on a stale reference in either case.
    bool staleAborts;                // the pattern removal treats it as an error
    // When false, the records of such endpoints are removed as well, but quietly: the matched
    // status is reported for ENABLED endpoints only.
    bool keepBeingDestroyed;         // local endpoints in states 2 and 3 keep their records
    QAVClockTime timestampTime;
    QAVClockTime time;
    // Filled by removeReaderMatch and emptied by the function that runs the walk, between pairs,
    // when no match or reader is claimed by the pair's removal.
    PRESPsServicePendingTriggers pendingTriggers;
    // Why a user writer's matched remote readers go, for the line each gets, and its level.
    const char *removalReason;
    uint32_t removalLevel;
};

// A walk over one matching table from the local endpoint table: the staleness handling and, on the
// reader side, the further cursors and times are the caller's to add.
PRESPsMatchChangeWalk PRESPsMatchChange_newWalk(PRESPsService *service, REDACursor *localCursor,
                                                REDACursor *matchCursor, uint32_t staleLevel,
                                                const char *methodName, REDAWorker *worker) {
    // Starting from zero leaves both flags false and both reader-side cursors NULL, so a writer
    // walk need not set them. A reader walk must call addReaderSide before its first pair, because
    // the sibling cursor is used without a NULL test.
    PRESPsMatchChangeWalk walk = {};
    walk.service = service;
    walk.worker = worker;
    walk.methodName = methodName;
    walk.localCursor = localCursor;
    walk.matchCursor = matchCursor;
    walk.staleLevel = staleLevel;
    // These defaults suit the removal of one endpoint. The pattern removal replaces both when its
    // pattern names a participant.
    walk.removalReason = "discovery removed it";
    walk.removalLevel = QAVLog_LEVEL_REMOTE;
    return walk;
}

// The reader side also reaches a pair's records on the writer's other channels and the remote
// writers, and stamps what it reports with the time of the change.
void PRESPsMatchChange_addReaderSide(PRESPsMatchChangeWalk &walk, REDACursor *siblingCursor,
                                     REDACursor *remoteWriterCursor, const QAVClockTime &time) {
    walk.siblingCursor = siblingCursor;
    walk.remoteWriterCursor = remoteWriterCursor;
    // Worked out once for the walk, so that every queue given back during it gets the same pair of
    // times.
    walk.timestampTime = PRESPsService_getTimestampTime(walk.service, time);
    walk.time = time;
}

// Opens the record the cursor (one of the walk's on the matching table) stands on: its key and
// read-only area, and its read-write area claimed. Only a record that is there and not yet
// removed comes back with *match set (and claimed); otherwise *match is NULL and the step says
// why: FAIL (logged) when an area could not be had, NEXT for a record already removed.
template <typename Key, typename RO, typename RW>
PRESPsMatchChangeStep PRESPsMatchChange_openMatch(PRESPsMatchChangeWalk &walk, REDACursor *cursor,
                                                  const char *matchTable, const Key **key, const RO **ro,
                                                  RW **match) {
    *match = nullptr;
    *key = static_cast<const Key *>(REDACursor_getKey(cursor));
    *ro = static_cast<const RO *>(REDACursor_getReadOnlyArea(cursor));
    // Both areas are fetched before the claim is taken, so a failure here leaves the caller
    // nothing to finish.
    if (*key == nullptr || *ro == nullptr) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, walk.methodName, &QAVLOG_GET_FAILURE_s, matchTable);
        return PRESPsMatchChangeStep::FAIL;
    }
    auto *opened = static_cast<RW *>(REDACursor_modifyReadWriteArea(cursor));
    if (opened == nullptr) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, walk.methodName, &REDA_TABLE_MODIFY_FAILURE_s, matchTable);
        return PRESPsMatchChangeStep::FAIL;
    }
    // Another step of this or an earlier walk has already taken the record's contents apart. The
    // claim is finished here because the caller sees a NULL match and returns without touching the
    // cursor.
    if (opened->state == PRES_MATCH_STATE_REMOVED) {
        REDACursor_finishReadWriteArea(cursor);
        return PRESPsMatchChangeStep::NEXT;
    }
    *match = opened;
    // This step is NEXT with a match set, and also NEXT without one for a removed record. Callers
    // must therefore test the match pointer and not the step.
    return PRESPsMatchChangeStep::NEXT;
}

// The match cursor stands on a WRR record. Removes it with what it holds.
PRESPsMatchChangeStep PRESPsMatchChange_removeWriterMatch(PRESPsMatchChangeWalk &walk) {
    // The order in here is fixed: tell the engine, return the channel state, mark and remove the
    // record, free what the writer holds for the reader, finish the match, then report. From the
    // opening on, each early return must finish the match cursor, and the writer's cursor too once
    // that is claimed.
    PRESPsService *service = walk.service;
    const char *methodName = walk.methodName;
    const char *matchTable = PRES_PS_SERVICE_WRITER_MATCHING_REMOTE_READER_TABLE;
    const PRESPsServiceWriterMatchKey *key = nullptr;
    const PRESPsServiceWriterMatchRO *ro = nullptr;
    PRESPsServiceWriterMatchRW *match = nullptr;
    const PRESPsMatchChangeStep opened =
        PRESPsMatchChange_openMatch(walk, walk.matchCursor, matchTable, &key, &ro, &match);
    if (match == nullptr) {
        return opened;
    }
    // Copied by value because the GUID is still needed for the log line and the report, which come
    // after the match's claim has been finished.
    const MIGGuid remoteGuid = PRESPsServiceRemoteEndpointKey_toGuid(key->remoteReaderGuid);
    const REDAWeakReference remoteReaderWR = ro->remoteReaderWR;
    // A match whose writer cannot be reached ends the walk with its record left in place. Only the
    // log level depends on the walk: LOCAL when one endpoint is removed, ERROR for a pattern.
    if (!REDACursor_gotoWeakReference(walk.localCursor, nullptr, &ro->writerWR)) {
        PRESPsService_log(walk.staleLevel, methodName, &REDA_TABLE_GOTO_WR_FAILURE_s,
                          PRES_PS_SERVICE_WRITER_TABLE);
        REDACursor_finishReadWriteArea(walk.matchCursor);
        return PRESPsMatchChangeStep::FAIL;
    }
    auto *writer = static_cast<PRESPsServiceWriterRW *>(REDACursor_modifyReadWriteArea(walk.localCursor));
    if (writer == nullptr) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_GET_FAILURE_s,
                          PRES_PS_SERVICE_WRITER_TABLE);
        REDACursor_finishReadWriteArea(walk.matchCursor);
        return PRESPsMatchChangeStep::FAIL;
    }
    // A writer without channels still has one engine writer, the one with its own id. A count of 0
    // becomes 1 here, so the loop in endWriterMatch runs once for it.
    const int32_t channelCount = writer->channels.count > 0 ? writer->channels.count : 1;
    // Read once under the first claim. The decision to report further down goes by this value and
    // not by a state the handle may have reached since.
    const int32_t handleState = writer->handle->head.state;
    // The record is left whole: neither the engine nor the counters have been touched yet, so the
    // match is still complete for whoever ends the writer.
    if (walk.keepBeingDestroyed &&
        (handleState == PRES_ENTITY_STATE_BEING_DESTROYED || handleState == PRES_ENTITY_STATE_DESTROYED)) {
        REDACursor_finishReadWriteArea(walk.localCursor);
        REDACursor_finishReadWriteArea(walk.matchCursor);
        return PRESPsMatchChangeStep::NEXT;
    }
    // The engine's writers report the reader's going (its acknowledgement mode, say) to the
    // writer's record: it is not claimed meanwhile. The match's claim keeps the area entered.
    REDACursor_finishReadWriteArea(walk.localCursor);
    // Must come before assertedServices is cleared and the channel state returned, as both decide
    // which engine writers are called. The 0 passed in is the answer for a match that was asserted
    // in neither service.
    const int32_t reliable = PRESPsService_endWriterMatch(service, key->writerObjectId, channelCount, match,
                                                          &remoteGuid, 0, methodName, walk.worker);
    // Claimed a second time, and the pointer is taken afresh instead of relying on the one from
    // before the claim was dropped.
    writer = static_cast<PRESPsServiceWriterRW *>(REDACursor_modifyReadWriteArea(walk.localCursor));
    if (writer == nullptr) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_GET_FAILURE_s,
                          PRES_PS_SERVICE_WRITER_TABLE);
        REDACursor_finishReadWriteArea(walk.matchCursor);
        return PRESPsMatchChangeStep::FAIL;
    }
    if (!PRESPsMatchChange_returnMatchState(service, &match->channelMatchState, methodName)) {
        REDACursor_finishReadWriteArea(walk.localCursor);
        REDACursor_finishReadWriteArea(walk.matchCursor);
        return PRESPsMatchChangeStep::FAIL;
    }
    // Both values are saved before REMOVED overwrites the state. Whether the old state was ACTIVE
    // decides the kind reported, and matched decides whether there is a report at all.
    const uint32_t oldState = match->state;
    const bool matched = match->matched != 0;
    match->state = PRES_MATCH_STATE_REMOVED;
    // With no service asserted, endWriterMatch would make no engine call for this record if it
    // were handed it again.
    match->assertedServices = 0;
    if (!REDACursor_removeRecord(walk.matchCursor, nullptr, nullptr)) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &REDA_TABLE_REMOVE_RECORD_FAILURE_s, matchTable);
        REDACursor_finishReadWriteArea(walk.localCursor);
        REDACursor_finishReadWriteArea(walk.matchCursor);
        return PRESPsMatchChangeStep::FAIL;
    }
    const auto *writerKey =
        static_cast<const PRESPsServiceEndpointKey *>(REDACursor_getKey(walk.localCursor));
    // The index is looked up by the writer's own table key and the remote reader's reference, so
    // the writer cursor must still stand on its record here. Only when the lookup finds one is it
    // freed, and that happens under the writer's claim.
    int32_t filterIndex = PRES_PS_WRITER_FILTER_INDEX_NONE;
    if (writerKey != nullptr && PRESPsService_remoteFilteredwrrRecord(service, writerKey, &remoteReaderWR,
                                                                      &filterIndex, walk.worker)) {
        PRESPsService_freeWriterFilterIndex(writer, filterIndex);
    }
    // The test against zero keeps the counter from going negative. Each record lowers it by one,
    // whether or not the match was ever linked.
    if (!PRESPsMatchChange_isBuiltin(key->writerObjectId) &&
        service->count[PRES_PS_SERVICE_WRITER_READER_MATCH] > 0) {
        --service->count[PRES_PS_SERVICE_WRITER_READER_MATCH];
    }
    // The match is finished before any listener runs, so that a callback does not run with the
    // record claimed.
    REDACursor_finishReadWriteArea(walk.matchCursor);
    // Only a linked match of an enabled writer is reported. One that was never linked was not in
    // the matched status, so reporting its end would take away something that was never added.
    if (matched && handleState == PRES_ENTITY_STATE_ENABLED) {
        // Gives up the claim but not the area: the writer pointer is still used below, and the
        // listener can itself claim the writer's record. The cursor is still finished at the end.
        REDACursor_clearReadWriteAreaOwner(walk.localCursor);
        if (!PRESPsMatchChange_isBuiltin(writer->handle->head.guid.objectId)) {
            // The two texts are temporaries that live until the end of this full statement, so
            // their pointers hold for the length of the call.
            PRESPsService_log(walk.removalLevel, methodName, &PRES_PS_MATCH_CHANGE_READER_UNMATCHED_sss,
                              PRESPsMatchChange_guidText(writer->handle->head.guid).text,
                              PRESPsMatchChange_guidText(remoteGuid).text, walk.removalReason);
        }
        PRESPsMatchChange_reportWriterMatchEnded(service, writer, remoteGuid, reliable,
                                                 oldState == PRES_MATCH_STATE_ACTIVE, methodName,
                                                 walk.worker);
    }
    REDACursor_finishReadWriteArea(walk.localCursor);
    return PRESPsMatchChangeStep::NEXT;
}

// ---- the reader side: one (reader, remote writer) pair ----

// Which records a reader-side removal takes together with the one it met first: those of the same
// reader on the remote writer's other channels.
struct PRESPsMatchChangeChannels {
    int32_t count;   // channels looked at: the writer's own count, or as many as a writer may have
    // Needed when count is only an upper bound. With a bound of 8 and a writer of 3 channels, the
    // last real channel is 2, not 7, so comparing with count - 1 would never name a last writer.
    bool everyLast;  // every queue goes back as its collator's last writer (the pattern removal)
    // Matters for an entity-id pattern. With entity id 0x107, the record on channel 0x107 goes,
    // while the same pair's record on 0x207 does not fit and stays. A prefix pattern fits all
    // channels of the writer.
    const PRESRemoteEndpointMatcher *pattern;  // a channel outside it keeps its record; NULL: none
};

// Keys and GUIDs are compared whole: they are words with no padding between them.
static_assert(sizeof(PRESPsServiceReaderMatchKey) == 5 * sizeof(uint32_t) &&
                  sizeof(PRESPsServiceRemoteEndpointKey) == 4 * sizeof(uint32_t),
              "match keys and remote endpoint keys are bare words");

// What the records of one (reader, remote writer) pair tell the reader once they are all gone.
struct PRESPsMatchChangeReaderEnd {
    // Set by the first record that is really opened. From then on remoteWriterGuid is the
    // yardstick for the pair's other records.
    bool opened;  // a record of the pair was there to remove: remoteWriterGuid is known
    PRESPsServiceRemoteEndpointKey remoteWriterGuid;
    bool reached;  // the reader was reached, enabled and the pair linked: the reader is to be told
    // Kept as a weak reference and not as a pointer, because the reader's claim and area are given
    // up between the channels and it may be gone by the time of the report.
    REDAWeakReference readerWR;
    // Starts false and is only ever raised. Channels that were inactive, ACTIVE and inactive give
    // true, and so one ACTIVE_DELETED for the pair.
    bool wasActive;  // any channel's record was ACTIVE
};

// cursor stands on an RRW record. Removes it, gives its queues back (as the collator's last
// writer on the writer's last channel) and notes in end what its reader is to be told. Once end
// is opened, a record of another remote writer is left as it is.
PRESPsMatchChangeStep PRESPsMatchChange_removeReaderMatch(PRESPsMatchChangeWalk &walk, REDACursor *cursor,
                                                          const PRESPsMatchChangeChannels &channels,
                                                          PRESPsMatchChangeReaderEnd *end) {
    PRESPsService *service = walk.service;
    const char *methodName = walk.methodName;
    const char *matchTable = PRES_PS_SERVICE_READER_MATCHING_REMOTE_WRITER_TABLE;
    const PRESPsServiceReaderMatchKey *key = nullptr;
    const PRESPsServiceReaderMatchRO *ro = nullptr;
    PRESPsServiceReaderMatchRW *match = nullptr;
    const PRESPsMatchChangeStep opened =
        PRESPsMatchChange_openMatch(walk, cursor, matchTable, &key, &ro, &match);
    if (match == nullptr) {
        return opened;
    }
    // Channel ids are built by adding 0x100, so a looked-up key can belong to another writer.
    // Looking for four channels of base 0x107 also tries 0x307; if the record there names 0x307 as
    // its own base, the GUIDs differ and it is left alone.
    if (end->opened &&
        memcmp(&match->remoteWriterGuid, &end->remoteWriterGuid, sizeof(end->remoteWriterGuid)) != 0) {
        REDACursor_finishReadWriteArea(cursor);
        return PRESPsMatchChangeStep::NEXT;
    }
    end->opened = true;
    end->remoteWriterGuid = match->remoteWriterGuid;
    // The channel number is the distance from the base id in steps of 0x100. Base 0x107 and
    // channel id 0x307 differ by 0x200, which gives channel 2.
    const uint32_t channel = (key->channelWriterGuid.objectId - match->remoteWriterGuid.objectId) >> 8;
    // With a count of 3, channel 2 is the last and its queue goes back with the last-writer flag.
    // Channels 0 and 1 go back without it, whatever the order in which they are met.
    const bool lastWriter = channels.everyLast || channel == (uint32_t)(channels.count - 1);
    const MIGGuid channelGuid = PRESPsServiceRemoteEndpointKey_toGuid(key->channelWriterGuid);
    // The reader's id comes from the match key, so the engine can be told and the counter
    // corrected even when the reader's own record cannot be reached.
    const uint32_t readerId = key->readerObjectId;
    PRESPsServiceReaderRW *reader = nullptr;
    if (!REDACursor_gotoWeakReference(walk.localCursor, nullptr, &ro->readerWR)) {
        PRESPsService_log(walk.staleLevel, methodName, &REDA_TABLE_GOTO_WR_FAILURE_s,
                          PRES_PS_SERVICE_READER_TABLE);
        // When the walk does not abort, reader stays NULL and the removal carries on. Each later
        // use of reader has to allow for that.
        if (walk.staleAborts) {
            REDACursor_finishReadWriteArea(cursor);
            return PRESPsMatchChangeStep::FAIL;
        }
    } else {
        reader = static_cast<PRESPsServiceReaderRW *>(REDACursor_modifyReadWriteArea(walk.localCursor));
        if (reader == nullptr) {
            PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_GET_FAILURE_s,
                              PRES_PS_SERVICE_READER_TABLE);
            REDACursor_finishReadWriteArea(cursor);
            return PRESPsMatchChangeStep::FAIL;
        }
    }
    // A reader that could not be reached counts as DESTROYED, which sends it down the quiet path
    // below along with readers that are not enabled.
    const int32_t handleState = reader != nullptr ? reader->handle->head.state : PRES_ENTITY_STATE_DESTROYED;
    // The NULL test matters here: without it, an unreachable reader, which counts as DESTROYED,
    // would be finished on a cursor that was never claimed.
    if (reader != nullptr && walk.keepBeingDestroyed &&
        (handleState == PRES_ENTITY_STATE_BEING_DESTROYED || handleState == PRES_ENTITY_STATE_DESTROYED)) {
        REDACursor_finishReadWriteArea(walk.localCursor);
        REDACursor_finishReadWriteArea(cursor);
        return PRESPsMatchChangeStep::NEXT;
    }
    // The engine is given the channel's GUID and not the writer's base GUID, since each channel
    // has a match record of its own. It must run while assertedServices is still set.
    PRESPsService_endReaderMatch(service, readerId, match, &channelGuid, methodName, walk.worker);
    const uint32_t oldState = match->state;
    const bool matched = match->matched != 0;
    // The match was counted alive only if it was linked and its state does not carry the CREATED
    // bit. The old state is used and the match is still unchanged, as the count is corrected by
    // that state.
    PRESPsMatchChange_leaveRemoteWriter(walk.remoteWriterCursor, *key, *ro, *match,
                                        matched && (oldState & PRES_MATCH_STATE_CREATED) == 0);
    match->state = PRES_MATCH_STATE_REMOVED;
    match->assertedServices = 0;
    if (!REDACursor_removeRecord(cursor, nullptr, nullptr)) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &REDA_TABLE_REMOVE_RECORD_FAILURE_s, matchTable);
        if (reader != nullptr) {
            REDACursor_finishReadWriteArea(walk.localCursor);
        }
        REDACursor_finishReadWriteArea(cursor);
        return PRESPsMatchChangeStep::FAIL;
    }
    // Lowered once for each channel's record, so a pair on three channels lowers the counter by
    // three although the reader is told only once.
    if (!PRESPsMatchChange_isBuiltin(readerId) && service->count[PRES_PS_SERVICE_READER_WRITER_MATCH] > 0) {
        --service->count[PRES_PS_SERVICE_READER_WRITER_MATCH];
    }
    if (reader == nullptr || !matched || handleState != PRES_ENTITY_STATE_ENABLED) {
        // Never linked, or its reader is gone or going: no queue of the reader to give back.
        if (reader != nullptr) {
            REDACursor_finishReadWriteArea(walk.localCursor);
        }
        REDACursor_finishReadWriteArea(cursor);
        return PRESPsMatchChangeStep::NEXT;
    }
    // The reader's area stays entered but its claim is dropped, because giving the queues back and
    // delivering data can lead to work on the same reader record.
    REDACursor_clearReadWriteAreaOwner(walk.localCursor);
    bool pendingTriggers = false;
    // Both queues hang off the match, so they are given back while it is still claimed. What the
    // reader is owed comes out in two parts: new data as the result, and condition triggers
    // through the flag.
    const bool dataAvailable = PRESPsService_returnRemoteWriterQueues(
        reader, match, lastWriter, walk.timestampTime, walk.time, &pendingTriggers, walk.worker);
    const REDAWeakReference readerWR = reader->handle->recordWR;
    REDACursor_finishReadWriteArea(cursor);
    // Noted here and fired by the walk between pairs, after the reader's cursor has been finished.
    // Only the weak reference is kept, so a reader destroyed before then can be recognised.
    if (pendingTriggers) {
        PRESPsServicePendingTriggers_note(&walk.pendingTriggers, readerWR, methodName);
    }
    // Comes after the match cursor has been finished, so the data listener does not run with the
    // match claimed.
    if (dataAvailable) {
        PRESPsMatchChange_notifyDataAvailable(service, reader, walk.worker);
    }
    // A remote writer's channels end as one match for the reader, ACTIVE when any channel was.
    end->reached = true;
    end->readerWR = readerWR;
    // Adds this channel to what earlier channels of the pair left, so the order in which the
    // channels are met does not change the result.
    end->wasActive = end->wasActive || oldState == PRES_MATCH_STATE_ACTIVE;
    REDACursor_finishReadWriteArea(walk.localCursor);
    return PRESPsMatchChangeStep::NEXT;
}

// Tells the reader of end that its match with the remote writer ended.
bool PRESPsMatchChange_reportReaderEnd(PRESPsMatchChangeWalk &walk, const PRESPsMatchChangeReaderEnd &end) {
    // The reader is looked up again through its reference, as its cursor was finished after each
    // channel and listeners may have run since.
    if (!REDACursor_gotoWeakReference(walk.localCursor, nullptr, &end.readerWR)) {
        return true;  // destroyed meanwhile: nobody to tell
    }
    auto *reader = static_cast<PRESPsServiceReaderRW *>(REDACursor_modifyReadWriteArea(walk.localCursor));
    if (reader == nullptr) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, walk.methodName, &QAVLOG_GET_FAILURE_s,
                          PRES_PS_SERVICE_READER_TABLE);
        return false;
    }
    // The state is tested again for the same reason: a reader that was enabled when its queues
    // went back may have begun to go since then, and it is then not told.
    if (reader->handle->head.state == PRES_ENTITY_STATE_ENABLED) {
        REDACursor_clearReadWriteAreaOwner(walk.localCursor);
        PRESPsMatchChange_reportReaderMatchEnded(walk.service, reader,
                                                 PRESPsServiceRemoteEndpointKey_toGuid(end.remoteWriterGuid),
                                                 end.wasActive, walk.methodName, walk.worker);
    }
    REDACursor_finishReadWriteArea(walk.localCursor);
    return true;
}

// The match cursor stands on the first record met of a (reader, remote writer) pair. Removes it
// and the pair's records on the writer's other channels, then tells the reader once, whatever
// the number of channels: ACTIVE_DELETED when any channel was active. Taking the pair whole keeps
// the walk free of any list of pairs met so far.
PRESPsMatchChangeStep PRESPsMatchChange_removeReaderPair(PRESPsMatchChangeWalk &walk,
                                                         const PRESPsMatchChangeChannels &channels) {
    // The key is copied in full below, because the reader's id is needed for the sibling keys
    // after this record has been removed.
    const auto *keyArea =
        static_cast<const PRESPsServiceReaderMatchKey *>(REDACursor_getKey(walk.matchCursor));
    if (keyArea == nullptr) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, walk.methodName, &QAVLOG_GET_FAILURE_s,
                          PRES_PS_SERVICE_READER_MATCHING_REMOTE_WRITER_TABLE);
        return PRESPsMatchChangeStep::FAIL;
    }
    const PRESPsServiceReaderMatchKey met = *keyArea;
    PRESPsMatchChangeReaderEnd end = {};
    if (PRESPsMatchChange_removeReaderMatch(walk, walk.matchCursor, channels, &end) ==
        PRESPsMatchChangeStep::FAIL) {
        return PRESPsMatchChangeStep::FAIL;
    }
    // The record was already REMOVED when the walk reached it, so the remote writer's base GUID is
    // not known and there is nothing to look for or report.
    if (!end.opened) {
        return PRESPsMatchChangeStep::NEXT;
    }
    // Starts at channel 0 even when the walk met a later one. With base 0x107, a count of 3 and a
    // first record on 0x207, it tries 0x107, skips 0x207 as the record just removed, and tries
    // 0x307. Channels without a record are passed over.
    for (int32_t c = 0; c < channels.count; ++c) {
        PRESPsServiceReaderMatchKey sibling = {end.remoteWriterGuid, met.readerObjectId};
        sibling.channelWriterGuid.objectId += (uint32_t)c << 8;
        // The lookup stands last, so the sibling cursor moves only for a key that is neither the
        // one already taken nor outside the pattern.
        if (memcmp(&sibling, &met, sizeof(sibling)) == 0 ||
            (channels.pattern != nullptr &&
             !PRESPsMatchChange_fitsPattern(sibling.channelWriterGuid, *channels.pattern)) ||
            !REDACursor_gotoKeyEqual(walk.siblingCursor, nullptr, &sibling)) {
            continue;
        }
        if (PRESPsMatchChange_removeReaderMatch(walk, walk.siblingCursor, channels, &end) ==
            PRESPsMatchChangeStep::FAIL) {
            return PRESPsMatchChangeStep::FAIL;
        }
    }
    // Holds only if at least one channel was linked and its reader enabled. A pair that was never
    // linked loses its records without a word to the reader.
    if (end.reached && !PRESPsMatchChange_reportReaderEnd(walk, end)) {
        return PRESPsMatchChangeStep::FAIL;
    }
    return PRESPsMatchChangeStep::NEXT;
}

// ---- the entity-id pattern: the remote endpoint records themselves ----

// Every record of the remote endpoint table the cursor walks whose entity id is objectId.
template <typename RO, typename RW>
bool PRESPsMatchChange_removeRemoteEndpointsOfObjectId(PRESPsService *service, REDACursor *cursor,
                                                       const char *tableName, uint32_t objectId,
                                                       PRESPsServiceEntityClass countIndex, bool reader,
                                                       const char *methodName, REDAWorker *worker) {
    REDACursor_gotoTop(cursor);
    while (REDACursor_gotoNext(cursor)) {
        const auto *keyArea = static_cast<const PRESPsServiceRemoteEndpointKey *>(REDACursor_getKey(cursor));
        if (keyArea == nullptr) {
            PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_GET_FAILURE_s, tableName);
            return false;
        }
        const PRESPsServiceRemoteEndpointKey key = *keyArea;
        // The entity id is compared in full and the prefix is ignored, so the walk covers the
        // whole table and takes the id from all participants.
        if (key.objectId != objectId) {
            continue;
        }
        const auto *ro = static_cast<const RO *>(REDACursor_getReadOnlyArea(cursor));
        if (ro == nullptr) {
            PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &PRES_PARTICIPANT_GET_READ_ONLY_AREA_FAILURE_s,
                              tableName);
            return false;
        }
        // Copied out now because the topic type is released last, after the record has been
        // removed and its claim finished.
        const REDAWeakReference topicTypeWR = ro->topicTypeWR;
        auto *rw = static_cast<RW *>(REDACursor_modifyReadWriteArea(cursor));
        if (rw == nullptr) {
            PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &REDA_TABLE_MODIFY_FAILURE_s, tableName);
            return false;
        }
        // Marked invalid before it is removed, for the same reason a match is written REMOVED:
        // whoever still holds the record can see that it no longer counts.
        rw->valid = 0;
        if (!REDACursor_removeRecord(cursor, nullptr, nullptr)) {
            PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &REDA_TABLE_REMOVE_RECORD_FAILURE_s, tableName);
            REDACursor_finishReadWriteArea(cursor);
            return false;
        }
        // An endpoint without a partition carries a marker in place of a reference, and there is
        // nothing to release for it. If the release fails, that is logged and the removal goes on,
        // since the record has already left its table.
        if (!PRESPsService_isNoPartition(&rw->partitionWR)) {
            if (!PRESPsQosTable_removePartition(service, &rw->partitionWR, worker)) {
                if (reader) {
                    PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_REMOVE_FAILURE_s, "partition");
                } else {
                    PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_ANY_FAILURE_s,
                                      "removePartition");
                }
            }
            rw->partitionWR = REDA_WEAK_REFERENCE_INVALID;
        }
        const bool builtin = PRESPsMatchChange_isBuiltin(key.objectId);
        if (!builtin && service->count[countIndex] > 0) {
            --service->count[countIndex];
        }
        // Its matches take the strength again and so learn that it went.
        if constexpr (std::is_same_v<RW, PRESPsServiceRemoteWriterRW>) {
            // Raised once for each remote writer removed, builtin ones included.
            service->remoteWriterChanges.fetch_add(1);
        }
        // The branch is dropped at compile time for remote writers, whose record then need not
        // have this field.
        if constexpr (std::is_same_v<RW, PRESPsServiceRemoteReaderRW>) {
            PRESContentFilterPolicy *policy = rw->contentFilterPolicy;
            if (policy != nullptr) {
                // The filter's own finalize runs before the policy goes back to the pool, because
                // its arguments are read from the policy. The pointer is then cleared, so the
                // policy cannot be returned twice through this record.
                if (policy->finalize != nullptr) {
                    policy->finalize(policy->owner, policy->filterData, policy->handle);
                }
                REDAFastBufferPool_returnBuffer(service->readerContentFilterPolicyPool, policy);
                rw->contentFilterPolicy = nullptr;
            }
        }
        // Finished before the listener call, so that the callback finds the record neither claimed
        // nor in the table. Only the copied key and topic type reference are used from here on.
        REDACursor_finishReadWriteArea(cursor);
        auto *listener =
            static_cast<PRESRemoteEndpointConfigListener *>(service->remoteEndpointConfigListener);
        if (!builtin && listener != nullptr && listener->onRemoteEndpointRemoved != nullptr) {
            const MIGGuid guid = PRESPsServiceRemoteEndpointKey_toGuid(key);
            listener->onRemoteEndpointRemoved(listener, &guid, worker);
        }
        // A reference without a manager was never set, so there is no topic type to release. As
        // with the partition, a failure is logged and does not stop the walk.
        if (topicTypeWR.manager != nullptr &&
            !PRESParticipant_removeRemoteTopicType(service->participant, &topicTypeWR, worker)) {
            if (reader) {
                PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_REMOVE_FAILURE_s,
                                  "RemoteTopicType");
            } else {
                PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_ANY_FAILURE_s,
                                  "removeRemoteTopicType");
            }
        }
    }
    return true;
}

}  // namespace

// ---- ending one match ----

int32_t PRESPsService_endWriterMatch(PRESPsService *service, uint32_t writerObjectId, int32_t channelCount,
                                     const PRESPsServiceWriterMatchRW *match, const MIGGuid *remoteReaderGuid,
                                     int32_t reliableIn, const char *methodName, REDAWorker *worker) {
    // Starts as the caller's value and is returned unchanged if no channel is covered or no
    // service is asserted. Where both services are asserted the reliable one is handled second, so
    // the result is 1.
    int32_t reliable = reliableIn;
    const PRESPsMatchChangeGuidText guidText = PRESPsMatchChange_guidText(*remoteReaderGuid);
    // The same assertedServices word applies to all channels; only the channel state can leave one
    // out. With channel 1 not covered, the engine writers of channels 0 and 2 are told and that of
    // channel 1 is not.
    for (int32_t i = 0; i < channelCount; ++i) {
        if (!PRESPsMatchChange_channelCovered(match->channelMatchState, i)) {
            continue;
        }
        // Each channel has an engine writer of its own, 0x100 apart. For a writer 0x103, channel 0
        // is 0x103 and channel 2 is 0x303.
        const uint32_t engineWriterId = writerObjectId + 0x100u * (uint32_t)i;
        if ((match->assertedServices & PRES_MATCH_SERVICE_BEST_EFFORT) != 0) {
            COMMENDWriterService *bew = service->beWriterService;
            bew->removeRemoteReader(bew, engineWriterId, remoteReaderGuid, worker);
            PRESPsService_log(QAVLog_LEVEL_REMOTE, methodName, &PRES_PS_MATCH_CHANGE_REMOVE_REMOTE_sxs,
                              guidText.text, engineWriterId, "best effort writer");
            reliable = 0;
        }
        if ((match->assertedServices & PRES_MATCH_SERVICE_RELIABLE) != 0) {
            COMMENDWriterService *srw = service->srWriterService;
            srw->removeRemoteReader(srw, engineWriterId, remoteReaderGuid, worker);
            PRESPsService_log(QAVLog_LEVEL_REMOTE, methodName, &PRES_PS_MATCH_CHANGE_REMOVE_REMOTE_sxs,
                              guidText.text, engineWriterId, "reliable writer");
            reliable = 1;
        }
    }
    return reliable;
}

// A reader match record stands for a single channel, so there is no loop as in endWriterMatch: the
// caller comes once for each channel's record and passes that channel's GUID. It only reads the
// match; clearing assertedServices is left to the caller.
void PRESPsService_endReaderMatch(PRESPsService *service, uint32_t readerObjectId,
                                  const PRESPsServiceReaderMatchRW *match, const MIGGuid *channelWriterGuid,
                                  const char *methodName, REDAWorker *worker) {
    const PRESPsMatchChangeGuidText guidText = PRESPsMatchChange_guidText(*channelWriterGuid);
    // The two services are tested one after the other and not as alternatives, since a match can
    // be asserted in both.
    if ((match->assertedServices & PRES_MATCH_SERVICE_BEST_EFFORT) != 0) {
        COMMENDReaderService *ber = service->beReaderService;
        ber->removeRemoteWriter(ber, readerObjectId, channelWriterGuid, worker);
        PRESPsService_log(QAVLog_LEVEL_REMOTE, methodName, &PRES_PS_MATCH_CHANGE_REMOVE_REMOTE_sxs,
                          guidText.text, readerObjectId, "best effort reader");
    }
    if ((match->assertedServices & PRES_MATCH_SERVICE_RELIABLE) != 0) {
        COMMENDReaderService *srr = service->srReaderService;
        srr->removeRemoteWriter(srr, readerObjectId, channelWriterGuid, worker);
        PRESPsService_log(QAVLog_LEVEL_REMOTE, methodName, &PRES_PS_MATCH_CHANGE_REMOVE_REMOTE_sxs,
                          guidText.text, readerObjectId, "reliable reader");
    }
}

bool PRESPsService_returnRemoteWriterQueues(PRESPsServiceReaderRW *reader, PRESPsServiceReaderMatchRW *match,
                                            bool lastWriter, const QAVClockTime &timestampTime,
                                            const QAVClockTime &time, bool *pendingTriggers,
                                            REDAWorker *worker) {
    PRESQuerySlotChanges changes = {};
    // Starts from the reader's present mask. Both queue returns change the same mask and the same
    // slot changes, and the result is applied once at the end, so the reader does not pass through
    // a state between the two.
    uint16_t stateMask = reader->readTrigger.stateMask;
    bool dataAvailable = false;
    if (match->keylessWriterQueue != nullptr) {
        // The call stands to the left of the ||, so it runs whatever dataAvailable holds. The
        // other way round, an earlier true would skip the call and the queue would not be given
        // back.
        dataAvailable =
            PRESPsReaderQueue_returnRemoteWriterQueue(reader->queue, match->keylessWriterQueue, &stateMask,
                                                      &changes, &timestampTime, &time) ||
            dataAvailable;
        // Cleared at once, so a second pass over this match finds no queue to return.
        match->keylessWriterQueue = nullptr;
        PRESPsReaderQueue_forgetDepartedWriters(reader->queue);
    }
    if (match->keyedWriterQueue != nullptr) {
        // Keyed readers keep their samples in a collator, which also wants to know whether this is
        // the last of the writer's channels. The keyless queue above takes no such argument.
        dataAvailable = PRESCstReaderCollator_returnRemoteWriterQueue(
                            reader->collator, match->keyedWriterQueue, &stateMask, &changes, &timestampTime,
                            &time, lastWriter ? 1 : 0) ||
                        dataAvailable;
        match->keyedWriterQueue = nullptr;
        PRESCstReaderCollator_forgetDepartedWriters(reader->collator);
    }
    // The flag is only ever raised here and never lowered, so the caller has to set it to false
    // beforehand.
    if (PRESPsService_applyReaderStates(reader, stateMask, changes, false, worker)) {
        *pendingTriggers = true;
    }
    return dataAvailable;
}

// ---- the removals ----

bool PRESPsService_removeRemoteReaderInWrrTable(PRESPsService *service, const MIGGuid *remoteReaderGuid,
                                                REDAWorker *worker) {
    const char *const methodName = "PRESPsService_removeRemoteReaderInWrrTable";
    // Each cursor goes onto the stack as soon as it is started, which is why the early returns
    // below have no clean-up of their own.
    PRESPsServiceCursorStack cursors;
    REDACursor *writerCursor = cursors.push(PRESPsService_startCursor(
        &service->writerTable, 0, PRES_PS_SERVICE_WRITER_TABLE, false, methodName, worker));
    if (writerCursor == nullptr) {
        return false;
    }
    REDACursor *matchCursor = cursors.push(PRESPsService_startCursor(
        &service->writerMatchingRemoteReaderTable, 0, PRES_PS_SERVICE_WRITER_MATCHING_REMOTE_READER_TABLE,
        true, methodName, worker));
    if (matchCursor == nullptr) {
        return false;
    }
    PRESPsMatchChangeWalk walk =
        PRESPsMatchChange_newWalk(service, writerCursor, matchCursor, QAVLog_LEVEL_LOCAL, methodName, worker);
    walk.staleAborts = true;
    // Keys sort by the remote reader's GUID first and the writer's id second. With writer id 0
    // this is the lowest key the reader can have, so the search lands on its first record if it
    // has any.
    const PRESPsServiceWriterMatchKey start = {PRESPsServiceRemoteEndpointKey_fromGuid(*remoteReaderGuid), 0};
    // No key at or beyond the start means the reader has no matches. That is success, not failure.
    if (!REDACursor_gotoKeyLargerOrEqual(matchCursor, nullptr, &start)) {
        return true;
    }
    do {
        const auto *key = static_cast<const PRESPsServiceWriterMatchKey *>(REDACursor_getKey(matchCursor));
        if (key == nullptr) {
            PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_GET_FAILURE_s,
                              PRES_PS_SERVICE_WRITER_MATCHING_REMOTE_READER_TABLE);
            return false;
        }
        // The records of one remote reader lie next to each other, so the first foreign GUID ends
        // the work. This also covers a search that landed past a reader without matches.
        if (!PRESPsMatchChange_keyHasGuid(key->remoteReaderGuid, *remoteReaderGuid)) {
            break;
        }
        if (PRESPsMatchChange_removeWriterMatch(walk) == PRESPsMatchChangeStep::FAIL) {
            return false;
        }
    } while (REDACursor_gotoNext(matchCursor));
    return true;
}

bool PRESPsService_removeRemoteWriterInRrwTable(PRESPsService *service, const MIGGuid *remoteWriterGuid,
                                                const QAVClockTime *time, int32_t channelCount,
                                                REDAWorker *worker) {
    const char *const methodName = "PRESPsService_removeRemoteWriterInRrwTable";
    PRESPsServiceCursorStack cursors;
    REDACursor *readerCursor = cursors.push(PRESPsService_startCursor(
        &service->readerTable, 0, PRES_PS_SERVICE_READER_TABLE, false, methodName, worker));
    if (readerCursor == nullptr) {
        return false;
    }
    REDACursor *matchCursor = cursors.push(PRESPsService_startCursor(
        &service->readerMatchingRemoteWriterTable, 0, PRES_PS_SERVICE_READER_MATCHING_REMOTE_WRITER_TABLE,
        true, methodName, worker));
    if (matchCursor == nullptr) {
        return false;
    }
    // A second cursor on the same table, in its own slot. Looking up a pair's other channels with
    // matchCursor would lose the walk's place.
    REDACursor *siblingCursor = cursors.push(PRESPsService_startCursor(
        &service->readerMatchingRemoteWriterTable, PRES_PS_MATCH_CHANGE_SIBLING_CURSOR,
        PRES_PS_SERVICE_READER_MATCHING_REMOTE_WRITER_TABLE, false, methodName, worker));
    if (siblingCursor == nullptr) {
        return false;
    }
    REDACursor *remoteWriterCursor = cursors.push(PRESPsService_startCursor(
        &service->remoteWriterTable, 0, PRES_PS_SERVICE_REMOTE_WRITER_TABLE, false, methodName, worker));
    if (remoteWriterCursor == nullptr) {
        return false;
    }
    // Without a channel there is no key to look for and no last channel to name, so the call
    // succeeds without doing anything.
    if (channelCount <= 0) {
        return true;
    }
    PRESPsMatchChangeWalk walk =
        PRESPsMatchChange_newWalk(service, readerCursor, matchCursor, QAVLog_LEVEL_LOCAL, methodName, worker);
    PRESPsMatchChange_addReaderSide(walk, siblingCursor, remoteWriterCursor, *time);
    const PRESPsMatchChangeChannels channels = {channelCount, false, nullptr};
    // A reader need not match on all channels, so starting from channel 0 alone would miss some. A
    // reader matched only on channel 1 is first met when c is 1. One matched on 0 and 1 is taken
    // whole when c is 0 and does not turn up again.
    for (int32_t c = 0; c < channelCount; ++c) {
        MIGGuid channelGuid = *remoteWriterGuid;
        channelGuid.objectId += 0x100u * (uint32_t)c;
        const PRESPsServiceReaderMatchKey start = {PRESPsServiceRemoteEndpointKey_fromGuid(channelGuid), 0};
        // Nothing at or beyond this channel's first key; the remaining channels are still tried.
        if (!REDACursor_gotoKeyLargerOrEqual(matchCursor, nullptr, &start)) {
            continue;
        }
        do {
            const auto *key =
                static_cast<const PRESPsServiceReaderMatchKey *>(REDACursor_getKey(matchCursor));
            if (key == nullptr) {
                PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_GET_FAILURE_s,
                                  PRES_PS_SERVICE_READER_MATCHING_REMOTE_WRITER_TABLE);
                return false;
            }
            if (!PRESPsMatchChange_keyHasGuid(key->channelWriterGuid, channelGuid)) {
                break;
            }
            // A reader met on an earlier channel was taken whole there: its records are gone.
            if (PRESPsMatchChange_removeReaderPair(walk, channels) == PRESPsMatchChangeStep::FAIL) {
                return false;
            }
            // The list of noted readers has limited room, so it is emptied during the walk when it
            // is full. It is done here, after a pair is finished, because firing uses
            // readerCursor, which the pair's removal also moves.
            PRESPsServicePendingTriggers_fireWhenFull(&walk.pendingTriggers, readerCursor, methodName,
                                                      worker);
        } while (REDACursor_gotoNext(matchCursor));
    }
    // Fires what is left over from the last pairs, which fireWhenFull did not yet have cause to
    // send.
    PRESPsServicePendingTriggers_fire(&walk.pendingTriggers, readerCursor, methodName, worker);
    return true;
}

bool PRESPsService_internalRemoveMatchingRemoteEndpoints(PRESPsService *service,
                                                         const PRESRemoteEndpointMatcher *patternIn,
                                                         const QAVClockTime *time, REDAWorker *worker) {
    const char *const methodName = "PRESPsService_internalRemoveMatchingRemoteEndpoints";
    // The copy lasts for the whole function, which matters because the channel description for the
    // reader walk below keeps its address.
    const PRESRemoteEndpointMatcher pattern = *patternIn;
    PRESPsServiceCursorStack cursors;
    REDACursor *writerCursor = cursors.push(PRESPsService_startCursor(
        &service->writerTable, 0, PRES_PS_SERVICE_WRITER_TABLE, false, methodName, worker));
    if (writerCursor == nullptr) {
        return false;
    }
    REDACursor *readerCursor = cursors.push(PRESPsService_startCursor(
        &service->readerTable, 0, PRES_PS_SERVICE_READER_TABLE, false, methodName, worker));
    if (readerCursor == nullptr) {
        return false;
    }
    REDACursor *wrrCursor = cursors.push(PRESPsService_startCursor(
        &service->writerMatchingRemoteReaderTable, 0, PRES_PS_SERVICE_WRITER_MATCHING_REMOTE_READER_TABLE,
        true, methodName, worker));
    if (wrrCursor == nullptr) {
        return false;
    }
    REDACursor *rrwCursor = cursors.push(PRESPsService_startCursor(
        &service->readerMatchingRemoteWriterTable, 0, PRES_PS_SERVICE_READER_MATCHING_REMOTE_WRITER_TABLE,
        true, methodName, worker));
    if (rrwCursor == nullptr) {
        return false;
    }
    REDACursor *siblingCursor = cursors.push(PRESPsService_startCursor(
        &service->readerMatchingRemoteWriterTable, PRES_PS_MATCH_CHANGE_SIBLING_CURSOR,
        PRES_PS_SERVICE_READER_MATCHING_REMOTE_WRITER_TABLE, false, methodName, worker));
    if (siblingCursor == nullptr) {
        return false;
    }
    // Both remote endpoint tables are started with true, unlike the remote writer table in
    // removeRemoteWriterInRrwTable, because this function may remove records from them itself.
    REDACursor *remoteReaderCursor = cursors.push(PRESPsService_startCursor(
        &service->remoteReaderTable, 0, PRES_PS_SERVICE_REMOTE_READER_TABLE, true, methodName, worker));
    if (remoteReaderCursor == nullptr) {
        return false;
    }
    REDACursor *remoteWriterCursor = cursors.push(PRESPsService_startCursor(
        &service->remoteWriterTable, 0, PRES_PS_SERVICE_REMOTE_WRITER_TABLE, true, methodName, worker));
    if (remoteWriterCursor == nullptr) {
        return false;
    }

    // An entity id everywhere: the records of those remote endpoints go here, discovery having
    // no participant to remove them by.
    if (pattern.prefix.hostId == 0 && pattern.prefix.appId == 0 && pattern.prefix.instanceId == 0 &&
        pattern.objectId != 0) {
        // The endpoint records go before their matches, the same order as when discovery removes
        // them. The reader walk below then finds no remote writer record for them, and
        // leaveRemoteWriter has nothing to correct.
        if (!PRESPsMatchChange_removeRemoteEndpointsOfObjectId<PRESPsServiceRemoteReaderRO,
                                                               PRESPsServiceRemoteReaderRW>(
                service, remoteReaderCursor, PRES_PS_SERVICE_REMOTE_READER_TABLE, pattern.objectId,
                PRES_PS_SERVICE_REMOTE_READER, true, methodName, worker) ||
            !PRESPsMatchChange_removeRemoteEndpointsOfObjectId<PRESPsServiceRemoteWriterRO,
                                                               PRESPsServiceRemoteWriterRW>(
                service, remoteWriterCursor, PRES_PS_SERVICE_REMOTE_WRITER_TABLE, pattern.objectId,
                PRES_PS_SERVICE_REMOTE_WRITER, false, methodName, worker)) {
            return false;
        }
    }

    PRESPsMatchChangeWalk writerWalk =
        PRESPsMatchChange_newWalk(service, writerCursor, wrrCursor, QAVLog_LEVEL_ERROR, methodName, worker);
    writerWalk.staleAborts = true;
    // Unlike the removal of a single endpoint, this walk leaves the matches of a local writer that
    // is being destroyed untouched.
    writerWalk.keepBeingDestroyed = true;
    // One nonzero word is enough to count as a prefix. An entity-id pattern has all three at zero
    // and keeps the default reason and level.
    if (pattern.prefix.hostId != 0 || pattern.prefix.appId != 0 || pattern.prefix.instanceId != 0) {
        // Mostly a participant whose lease lapsed: a participant that leaves in good order
        // disposes of its endpoints first.
        writerWalk.removalReason = "its participant was removed";
        writerWalk.removalLevel = QAVLog_LEVEL_WARNING;
    }
    // The whole table is walked, with no early stop: an entity-id pattern can fit records
    // anywhere, as the keys sort by host first.
    while (REDACursor_gotoNext(wrrCursor)) {
        const auto *key = static_cast<const PRESPsServiceWriterMatchKey *>(REDACursor_getKey(wrrCursor));
        if (key == nullptr) {
            PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_GET_FAILURE_s,
                              PRES_PS_SERVICE_WRITER_MATCHING_REMOTE_READER_TABLE);
            return false;
        }
        if (!PRESPsMatchChange_fitsPattern(key->remoteReaderGuid, pattern)) {
            continue;
        }
        if (PRESPsMatchChange_removeWriterMatch(writerWalk) == PRESPsMatchChangeStep::FAIL) {
            return false;
        }
    }

    PRESPsMatchChangeWalk readerWalk =
        PRESPsMatchChange_newWalk(service, readerCursor, rrwCursor, QAVLog_LEVEL_ERROR, methodName, worker);
    // The remote writer cursor was started above and may have been used to remove records; from
    // here on it is only moved by weak reference.
    PRESPsMatchChange_addReaderSide(readerWalk, siblingCursor, remoteWriterCursor, *time);
    readerWalk.staleAborts = true;
    readerWalk.keepBeingDestroyed = true;
    // The remote writers' channel counts are not at hand (their records may be gone): a pair's
    // other channels are looked for as far as any writer may have them.
    const PRESPsMatchChangeChannels channels = {
        service->channelSeqMaxLength > 1 ? service->channelSeqMaxLength : 1, true, &pattern};
    // Walks the whole table as the writer side does. Records of a pair that went with an earlier
    // channel are gone or marked REMOVED by now, so the reader is not told a second time.
    while (REDACursor_gotoNext(rrwCursor)) {
        const auto *key = static_cast<const PRESPsServiceReaderMatchKey *>(REDACursor_getKey(rrwCursor));
        if (key == nullptr) {
            PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_GET_FAILURE_s,
                              PRES_PS_SERVICE_READER_MATCHING_REMOTE_WRITER_TABLE);
            return false;
        }
        if (!PRESPsMatchChange_fitsPattern(key->channelWriterGuid, pattern)) {
            continue;
        }
        if (PRESPsMatchChange_removeReaderPair(readerWalk, channels) == PRESPsMatchChangeStep::FAIL) {
            return false;
        }
        PRESPsServicePendingTriggers_fireWhenFull(&readerWalk.pendingTriggers, readerCursor, methodName,
                                                  worker);
    }
    PRESPsServicePendingTriggers_fire(&readerWalk.pendingTriggers, readerCursor, methodName, worker);
    return true;
}

// ---- the events ----

int PRESPsService_onRemoveRemoteEndpointInMatchingTableEvent(QAVEventGeneratorListener *listener,
                                                             QAVClockTime *, QAVClockTime *,
                                                             const QAVClockTime *, const QAVClockTime *time,
                                                             const QAVClockTime *, const void *storage,
                                                             REDAWorker *worker) {
    const char *const methodName = "PRESPsService_onRemoveRemoteEndpointInMatchingTableEvent";
    auto *service = static_cast<PRESPsService *>(listener->listenerData);
    // A service that is not enabled ignores the event. All paths return 0, and failures show only
    // in the log.
    if (service->enabled == 0) {
        return 0;
    }
    PRESPsServiceRemoveRemoteEndpointEventStorage event{};
    // The event storage is plain bytes, so it is copied into a typed local and not read in place.
    memcpy(&event, storage, sizeof(event));
    const MIGGuid guid = PRESPsServiceRemoteEndpointKey_toGuid(event.guid);
    // The kind is that of the remote endpoint that went, so the table is the opposite one: a
    // remote writer is taken out of the readers' matches, a remote reader out of the writers'.
    // Other kinds have no matches here.
    switch (PRESPsService_getEndpointKind(event.entityKind)) {
        case PRES_ENDPOINT_KIND_WRITER:
            // The event carries the channel count because the remote writer's own record is
            // normally gone by now and could not be asked.
            if (!PRESPsService_removeRemoteWriterInRrwTable(service, &guid, time, event.channelCount,
                                                            worker)) {
                PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_ANY_FAILURE_s,
                                  "removeRemoteWriterInRrwTable");
            }
            break;
        case PRES_ENDPOINT_KIND_READER:
            if (!PRESPsService_removeRemoteReaderInWrrTable(service, &guid, worker)) {
                PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_ANY_FAILURE_s,
                                  "removeRemoteReaderInWrrTable");
            }
            break;
        default:
            break;
    }
    return 0;
}

int PRESPsService_onRemoveMatchingRemoteEndpointsListener(QAVEventGeneratorListener *listener, QAVClockTime *,
                                                          QAVClockTime *, const QAVClockTime *,
                                                          const QAVClockTime *time, const QAVClockTime *,
                                                          const void *storage, REDAWorker *worker) {
    PRESRemoteEndpointMatcher pattern{};
    // Also fills in the pattern from the storage. A NULL result means there is nothing to do for
    // this event, and the pattern must then not be used.
    PRESPsService *service = PRESPsService_openEvent(listener, storage, &pattern);
    if (service == nullptr) {
        return 0;
    }
    if (!PRESPsService_internalRemoveMatchingRemoteEndpoints(service, &pattern, time, worker)) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, "PRESPsService_onRemoveMatchingRemoteEndpointsListener",
                          &QAVLOG_ANY_FAILURE_s, "PRESPsService_internalRemoveMatchingRemoteEndpoints");
    }
    return 0;
}

// ---- notifying the readers of a group ----

bool PRESPsService_notifyPsReaders(PRESPsService *service, const REDAWeakReference *readerGroupWR,
                                   REDAWorker *worker) {
    const char *const methodName = "PRESPsService_notifyPsReaders";
    PRESPsServiceCursorStack groupCursors;
    REDACursor *groupCursor = groupCursors.push(PRESPsService_startCursor(
        &service->readerGroupTable, 0, PRES_PS_SERVICE_READER_GROUP_TABLE, false, methodName, worker));
    if (groupCursor == nullptr) {
        return false;
    }
    // A group that has gone since the event was posted is an ordinary outcome, so the call reports
    // success.
    if (!REDACursor_gotoWeakReference(groupCursor, nullptr, readerGroupWR)) {
        PRESPsService_log(QAVLog_LEVEL_LOCAL, methodName, &REDA_TABLE_GOTO_WR_FAILURE_s,
                          PRES_PS_SERVICE_READER_GROUP_TABLE);
        return true;
    }
    auto *group = static_cast<PRESPsReaderGroupRW *>(REDACursor_modifyReadWriteArea(groupCursor));
    if (group == nullptr) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &REDA_TABLE_MODIFY_FAILURE_s,
                          PRES_PS_SERVICE_READER_GROUP_TABLE);
        return false;
    }
    // A group that is not enabled is treated the same way: its readers are not notified and the
    // event does not count as failed.
    if (group->handle->head.state != PRES_ENTITY_STATE_ENABLED) {
        PRESPsService_log(QAVLog_LEVEL_LOCAL, methodName, &QAVLOG_ALREADY_DESTROYED_s,
                          PRES_PS_SERVICE_READER_GROUP_TABLE);
        return true;
    }
    // The group's area stays entered for the whole walk: its readers' flags and listeners are
    // read and changed under it.
    REDAExclusiveArea *groupArea = REDACursor_getRecordExclusiveArea(groupCursor);
    // Entered while the group's cursor still stands on its record, and so before finishAll. From
    // here on there must be no plain return before the area is left at the end.
    if (!REDAWorker_enterExclusiveArea(worker, nullptr, groupArea)) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_ANY_FAILURE_s, "");
        return false;
    }
    // The id and the handle are taken out now because the group's record is given up two lines
    // below, while the walk needs both of them.
    const uint32_t groupObjectId = group->handle->head.guid.objectId;
    PRESPsReaderGroup *groupHandle = group->handle;
    groupCursors.finishAll();

    bool ok = true;
    {
        // The inner block ends the life of the reader cursors before the group's area is left
        // below.
        PRESPsServiceCursorStack readerCursors;
        REDACursor *readerCursor = readerCursors.push(PRESPsService_startCursor(
            &service->readerTable, 0, PRES_PS_SERVICE_READER_TABLE, false, methodName, worker));
        // Reader keys sort by group first, so reader id 0 leads to the group's first reader. A
        // group without readers leaves ok at true.
        const PRESPsServiceEndpointKey start = {groupObjectId, 0};
        if (readerCursor == nullptr) {
            ok = false;
        } else if (REDACursor_gotoKeyLargerOrEqual(readerCursor, nullptr, &start)) {
            do {
                const auto *key =
                    static_cast<const PRESPsServiceEndpointKey *>(REDACursor_getKey(readerCursor));
                if (key == nullptr) {
                    PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_GET_FAILURE_s,
                                      PRES_PS_SERVICE_READER_TABLE);
                    ok = false;
                    break;
                }
                // The group's readers lie next to each other; the first key of another group ends
                // the walk.
                if (key->groupObjectId != groupObjectId) {
                    break;
                }
                auto *reader =
                    static_cast<PRESPsServiceReaderRW *>(REDACursor_modifyReadWriteArea(readerCursor));
                if (reader == nullptr) {
                    PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &REDA_TABLE_MODIFY_FAILURE_s,
                                      PRES_PS_SERVICE_READER_TABLE);
                    // Failures set ok and break out of the loop instead of returning, so that the
                    // group's area is still left.
                    ok = false;
                    break;
                }
                PRESPsReader *handle = reader->handle;
                // Only a reader with data not yet announced is called. One whose data a listener
                // has already been told about has its flag at 0 and is passed over.
                if (handle->head.state == PRES_ENTITY_STATE_ENABLED && handle->dataAvailablePending == 1) {
                    // Drops the claim before the listener is called, so that the callback can work
                    // on the same reader. The cursor itself is finished at the end of the round.
                    REDACursor_clearReadWriteAreaOwner(readerCursor);
                    PRESPsReaderListener *listener =
                        PRESPsService_selectReaderListener(service, reader, PRES_STATUS_DATA_AVAILABLE);
                    if (listener != nullptr && listener->onDataAvailable != nullptr) {
                        // Both flags are lowered before the call. If new data raises them while
                        // the listener runs, that is kept; lowering them afterwards would wipe it
                        // out.
                        handle->dataAvailablePending = 0;
                        groupHandle->dataOnReadersPending = 0;
                        listener->onDataAvailable(listener, handle, worker);
                    }
                    // The status changes are reset even when no listener took the data. In that
                    // case the pending flags above stay raised.
                    PRESStatusCondition_resetStatusChanges(&handle->statusCondition,
                                                           PRES_STATUS_DATA_AVAILABLE, worker);
                    PRESStatusCondition_resetStatusChanges(&groupHandle->statusCondition,
                                                           PRES_STATUS_DATA_ON_READERS, worker);
                }
                REDACursor_finishReadWriteArea(readerCursor);
            } while (REDACursor_gotoNext(readerCursor));
        }
    }
    // Reached on all paths once the area was entered. A failure to leave it is logged but does not
    // change the result.
    if (!REDAWorker_leaveExclusiveArea(worker, nullptr, groupArea)) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_SEMAPHORE_GIVE_FAILURE);
    }
    return ok;
}

int PRESPsService_onNotifyPsReadersListener(QAVEventGeneratorListener *listener, QAVClockTime *,
                                            QAVClockTime *, const QAVClockTime *, const QAVClockTime *,
                                            const QAVClockTime *, const void *storage, REDAWorker *worker) {
    auto *service = static_cast<PRESPsService *>(listener->listenerData);
    if (service->enabled == 0) {
        return 0;
    }
    REDAWeakReference groupWR;
    // The event carries only the group's weak reference, copied out of the raw storage. Whether
    // the group still exists is found out in notifyPsReaders.
    memcpy(&groupWR, storage, sizeof(groupWR));
    if (!PRESPsService_notifyPsReaders(service, &groupWR, worker)) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, "PRESPsService_onNotifyPsReadersListener",
                          &QAVLOG_ANY_FAILURE_s, "PRESPsService_notifyPsReaders");
    }
    return 0;
}
