/*
 * Reads a writer's statuses and statistics through its claimed table record. The communication
 * status getters share one template that copies a member of the record's status block and can
 * clear its change counts. The protocol getters describe their record layout in a query, pick a
 * read function and share one loop that sums over the engine writers. The remaining two getters
 * claim the record and ask the history driver or the service. Each call has its own cursor stack,
 * declared before the claim, because the record pointer may be used only while that stack lives.
 */
#include "pres/writer/ps_writer_status.h"

#include <cstring>

#include "commend/writer/writer_service.h"
#include "platform/log/common_messages.h"
#include "platform/reda/cursor.h"
#include "pres/participant/status_condition.h"
#include "pres/service/ps_local_endpoint.h"
#include "pres/service/ps_service_internal.h"
#include "pres/writer/ps_writer_common.h"
#include "writer_history/driver/driver.h"
#include "writer_history/plugin/plugin.h"

namespace {

// The counters every protocol statistics record begins with: 30 of the writer's and of a
// matched reader's record, 20 of the per-locator one; and where the fields behind them start.
constexpr int32_t PRES_PS_WRITER_PROTOCOL_COUNTERS = 2 * COMMEND_WRITER_STATISTICS_CLEARED_PAIRS;
// Must not exceed PRES_PS_WRITER_PROTOCOL_COUNTERS: PRESPsWriterStatus_addCounters has a buffer of
// that size and copies this many values into it.
constexpr int32_t PRES_PS_WRITER_LOCATOR_COUNTERS = 2 * COMMEND_LOCATOR_STATISTICS_PAIRS;
// 30 counters of 8 octets put the first field behind them at octet 240. The one offset serves the
// output and the scratch record alike, so it has to hold for both statistics types.
constexpr size_t PRES_PS_WRITER_PROTOCOL_TAIL_OFFSET = PRES_PS_WRITER_PROTOCOL_COUNTERS * sizeof(int64_t);
// 32-bit words behind the counters that the strict reliable writer's record carries.
constexpr size_t PRES_PS_WRITER_LOCAL_TAIL_WORDS = 19;
// One word less than the writer's own record copies; the two counts are independent and each must
// follow its own structure.
constexpr size_t PRES_PS_WRITER_MATCHED_TAIL_WORDS = 18;

// Ties the copy offset to the pair count: one more cleared pair would add 16 octets and stop the
// build here, before a tail is copied from a shifted place.
static_assert(PRES_PS_WRITER_PROTOCOL_TAIL_OFFSET == 240, "the counters take 240 octets");
// The copy ends at octet 240 + 4 * 19 = 316. This checks the size alone: fields reordered behind
// the counters, or added there, still pass, so the word count has to be kept in step by hand.
static_assert(PRES_PS_WRITER_PROTOCOL_TAIL_OFFSET + 4 * PRES_PS_WRITER_LOCAL_TAIL_WORDS <=
                  sizeof(COMMENDLocalWriterStatistics),
              "the writer's fields fit its record");
// Here the copy ends at octet 240 + 4 * 18 = 312.
static_assert(PRES_PS_WRITER_PROTOCOL_TAIL_OFFSET + 4 * PRES_PS_WRITER_MATCHED_TAIL_WORDS <=
                  sizeof(COMMENDMatchedSubscriptionStatistics),
              "a matched reader's fields fit its record");

// Names the table in the log messages, both for a failed claim and for a writer already destroyed.
constexpr const char *PRES_PS_WRITER_STATUS_TABLE = "pres psWriter";
// The getters' own cursor on the writer table (the last of its five). A listener may read a
// status on the thread of the operation that called it, while that operation holds the record
// through the first cursor: starting that cursor again would drop the operation's claim under
// it. Through a cursor of their own the getters' claim is refused cleanly while the operation
// owns the record, and succeeds when it dropped its ownership mark.
constexpr int32_t PRES_PS_WRITER_STATUS_CURSOR_SLOT = 4;

// The writer's head holds its service under another pointer type; the cast gets back the
// PRESPsService that owns the writer table and the two engine writer services used below.
PRESPsService *PRESPsWriterStatus_serviceOf(PRESPsWriter *writer) {
    return reinterpret_cast<PRESPsService *>(writer->head.service);
}

// Claims the writer's record for the getters: NULL, logged, when the cursor cannot start, the
// record is gone or cannot be claimed, or the writer is being or already destroyed. The cursor
// finishes with the stack.
PRESPsServiceWriterRW *PRESPsWriterStatus_claim(PRESPsWriter *writer, PRESPsServiceCursorStack &cursors,
                                                const char *methodName, REDAWorker *worker) {
    // Filled in by the claim but not needed afterwards: the claim's lifetime hangs on the caller's
    // cursor stack, not on this pointer.
    REDACursor *cursor = nullptr;
    auto *record = static_cast<PRESPsServiceWriterRW *>(PRESPsService_claimRecordArea(
        &PRESPsWriterStatus_serviceOf(writer)->writerTable, PRES_PS_WRITER_STATUS_CURSOR_SLOT,
        PRES_PS_WRITER_STATUS_TABLE, writer->recordWR, cursors, &cursor, methodName, worker));
    if (record == nullptr) {
        return nullptr;
    }
    // Two states are refused, not everything other than enabled. A writer that is not enabled yet
    // gets through, so callers must cope with a record that has no history driver or no engine
    // writers.
    const int32_t state = record->handle->head.state;
    if (state == PRES_ENTITY_STATE_BEING_DESTROYED || state == PRES_ENTITY_STATE_DESTROYED) {
        PRESPsWriter_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_ALREADY_DESTROYED_s,
                         PRES_PS_WRITER_STATUS_TABLE);
        // The record is still claimed at this point; the claim ends when the caller returns and
        // its cursor stack finishes.
        return nullptr;
    }
    return record;
}

// Copies one status record of the writer to the caller; with clearChange, clears its change
// counters (clear) and the status bits on the writer's condition.
template <typename Status, typename Clear>
bool PRESPsWriterStatus_get(PRESPsWriter *writer, Status *out, Status PRESPsWriterStatusState::*member,
                            bool clearChange, PRESStatusKind bits, Clear clear, const char *methodName,
                            REDAWorker *worker) {
    PRESPsServiceCursorStack cursors;
    PRESPsServiceWriterRW *record = PRESPsWriterStatus_claim(writer, cursors, methodName, worker);
    // A refused claim leaves out untouched, unlike the cache and protocol getters, which zero
    // their output before they claim.
    if (record == nullptr) {
        return false;
    }
    // A reference into the record, not a copy, so that clear below changes the stored status. The
    // copy to the caller must come first: with a total of 7 and a change of 3 the caller gets 7
    // and 3, the record keeps 7 and 0, and a second call without new events returns 7 and 0.
    Status &status = record->status.*member;
    *out = status;
    if (clearChange) {
        // Counters and condition bits are reset under the same claim, so a listener that needs the
        // record cannot count a new event between the two steps and have its bit wiped.
        clear(status);
        PRESStatusCondition_resetStatusChanges(&record->handle->statusCondition, bits, worker);
    }
    return true;
}

// Adds the first count values of a record to sum, leaving sum's later elements alone. The record
// is taken as raw octets, so the same code serves both statistics types, provided the counters
// stand at their very start.
void PRESPsWriterStatus_addCounters(int64_t *sum, const void *record, int32_t count) {
    // Room for 30 values, the upper bound for count; the per-locator query uses 20 of them.
    int64_t counters[PRES_PS_WRITER_PROTOCOL_COUNTERS] = {};
    memcpy(counters, record, static_cast<size_t>(count) * sizeof(int64_t));
    for (int32_t i = 0; i < count; ++i) {
        sum[i] += counters[i];
    }
}

// What one protocol getter asks of one engine writer.
struct PRESPsWriterProtocolQuery {
    // Also decides how much of the output the sums may touch; whatever lies behind stays as it was
    // zeroed, unless tailWords covers it.
    int32_t counters;   // added from each engine writer
    size_t tailWords;   // copied from the strict reliable writer's record behind the counters
    size_t recordSize;  // of the output and the scratch record
    // Log texts that tell which of a session's two engine writers could not be read.
    const char *beFailure;
    const char *srFailure;
};

// Reads one engine writer into a zeroed scratch record (the engine adds to what it finds for
// the per-locator counts); false when it fails.
typedef bool (*PRESPsWriterProtocolRead)(COMMENDWriterService *service, void *scratch,
                                         const REDAWeakReference *engineWriter, const void *argument,
                                         int clearChange, REDAWorker *worker);

// Takes no argument: the engine writer reference alone selects the statistics.
bool PRESPsWriterStatus_readLocal(COMMENDWriterService *service, void *scratch,
                                  const REDAWeakReference *engineWriter, const void *, int clearChange,
                                  REDAWorker *worker) {
    return service->getLocalWriterStatistics(service, static_cast<COMMENDLocalWriterStatistics *>(scratch),
                                             engineWriter, clearChange, worker);
}

// The argument must point to a MIGGuid. Nothing checks the type behind the untyped pointer, so a
// getter has to pass this function and a matching argument together.
bool PRESPsWriterStatus_readMatched(COMMENDWriterService *service, void *scratch,
                                    const REDAWeakReference *engineWriter, const void *remoteReaderGuid,
                                    int clearChange, REDAWorker *worker) {
    return service->getMatchedSubscriptionStatistics(
        service, static_cast<COMMENDMatchedSubscriptionStatistics *>(scratch),
        static_cast<const MIGGuid *>(remoteReaderGuid), engineWriter, clearChange, worker);
}

// Same output type as the matched reader's function, but the argument must be a QAVNetioLocator.
bool PRESPsWriterStatus_readByLocator(COMMENDWriterService *service, void *scratch,
                                      const REDAWeakReference *engineWriter, const void *locator,
                                      int clearChange, REDAWorker *worker) {
    return service->getMatchedSubscriptionStatisticsByLocator(
        service, static_cast<COMMENDMatchedSubscriptionStatistics *>(scratch),
        static_cast<const QAVNetioLocator *>(locator), engineWriter, clearChange, worker);
}

// One engine writer's part: its counters added to out, and with tail set its fields behind the
// counters copied over out's.
bool PRESPsWriterStatus_addEngineWriter(void *out, const PRESPsWriterProtocolQuery &query,
                                        PRESPsWriterProtocolRead read, COMMENDWriterService *service,
                                        const REDAWeakReference *engineWriter, const void *argument,
                                        bool clearChange, bool tail, const char *failure,
                                        const char *methodName, REDAWorker *worker) {
    // Sized for the larger of the two statistics types, so one buffer suits each read function,
    // and aligned for the 64-bit counters. It is new and zeroed for each engine writer; reused, it
    // would carry one writer's counts into the next one's sum.
    alignas(int64_t) unsigned char
        scratch[sizeof(COMMENDLocalWriterStatistics) > sizeof(COMMENDMatchedSubscriptionStatistics)
                    ? sizeof(COMMENDLocalWriterStatistics)
                    : sizeof(COMMENDMatchedSubscriptionStatistics)] = {};
    // A missing engine service counts as a failed read and is logged the same way; the test comes
    // first because read calls through the service pointer.
    if (service == nullptr || !read(service, scratch, engineWriter, argument, clearChange ? 1 : 0, worker)) {
        PRESPsWriter_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_ANY_FAILURE_s, failure);
        return false;
    }
    // Adding straight to the output works because both statistics types begin with their counters.
    PRESPsWriterStatus_addCounters(static_cast<int64_t *>(out), scratch, query.counters);
    if (tail && query.tailWords > 0) {
        // Copied, not added, so the last call with tail set wins. With two sessions whose first
        // counter is 5 and 8, the output's counter shows 13, while the fields behind the counters
        // are those of the second session.
        memcpy(static_cast<unsigned char *>(out) + PRES_PS_WRITER_PROTOCOL_TAIL_OFFSET,
               scratch + PRES_PS_WRITER_PROTOCOL_TAIL_OFFSET, query.tailWords * sizeof(int32_t));
    }
    return true;
}

// The frame of the three protocol getters: every session's best-effort engine writer, then, of
// a reliable writer, its strict reliable one.
bool PRESPsWriterStatus_getProtocol(PRESPsWriter *writer, void *out, const PRESPsWriterProtocolQuery &query,
                                    PRESPsWriterProtocolRead read, const void *argument, bool clearChange,
                                    const char *methodName, REDAWorker *worker) {
    // Done before the claim, so the output is zeroed even when the writer is refused, and the sums
    // below start from 0.
    memset(out, 0, query.recordSize);
    PRESPsServiceCursorStack cursors;
    PRESPsServiceWriterRW *record = PRESPsWriterStatus_claim(writer, cursors, methodName, worker);
    if (record == nullptr) {
        return false;
    }
    PRESPsService *service = PRESPsWriterStatus_serviceOf(writer);
    const PRESPsServiceWriterChannels &channels = record->channels;
    // No engine writer array means no sessions: the loop is skipped and the call succeeds with
    // zeros.
    const int32_t sessions = channels.engineWriters != nullptr ? channels.count : 0;
    for (int32_t i = 0; i < sessions; ++i) {
        const PRESPsServiceChannelEngineWriters &engineWriters = channels.engineWriters[i];
        // Read for reliable writers too, without its tail. A reliable writer with two sessions
        // takes four reads: best-effort and reliable of session 0, then both of session 1.
        if (!PRESPsWriterStatus_addEngineWriter(out, query, read, service->beWriterService,
                                                &engineWriters.bestEffort, argument, clearChange, false,
                                                query.beFailure, methodName, worker)) {
            // Stops at the first failure. The output then holds a partial sum, so its contents
            // mean something only after true.
            return false;
        }
        // The reliable flag is tested first, so a best-effort writer never needs the strict
        // reliable service or its engine writer reference.
        if (record->reliable != 0 && !PRESPsWriterStatus_addEngineWriter(
                                         out, query, read, service->srWriterService, &engineWriters.reliable,
                                         argument, clearChange, true, query.srFailure, methodName, worker)) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool PRESPsWriter_getOfferedDeadlineMissedStatus(PRESPsWriter *writer, PRESDeadlineMissedStatus *status,
                                                 bool clearChange, REDAWorker *worker) {
    // The member pointer picks the status and its type fixes the template's; the lambda names the
    // change fields to zero, leaving totals and other fields as they are.
    return PRESPsWriterStatus_get(
        writer, status, &PRESPsWriterStatusState::offeredDeadlineMissed, clearChange,
        PRES_STATUS_OFFERED_DEADLINE_MISSED, [](PRESDeadlineMissedStatus &s) { s.totalCountChange = 0; },
        "PRESPsWriter_getOfferedDeadlineMissedStatus", worker);
}

bool PRESPsWriter_getLivelinessLostStatus(PRESPsWriter *writer, PRESCountStatus *status, bool clearChange,
                                          REDAWorker *worker) {
    return PRESPsWriterStatus_get(
        writer, status, &PRESPsWriterStatusState::livelinessLost, clearChange, PRES_STATUS_LIVELINESS_LOST,
        [](PRESCountStatus &s) { s.totalCountChange = 0; }, "PRESPsWriter_getLivelinessLostStatus", worker);
}

bool PRESPsWriter_getOfferedIncompatibleQosStatus(PRESPsWriter *writer, PRESIncompatibleQosStatus *status,
                                                  bool clearChange, REDAWorker *worker) {
    return PRESPsWriterStatus_get(
        writer, status, &PRESPsWriterStatusState::offeredIncompatibleQos, clearChange,
        PRES_STATUS_OFFERED_INCOMPATIBLE_QOS, [](PRESIncompatibleQosStatus &s) { s.totalCountChange = 0; },
        "PRESPsWriter_getOfferedIncompatibleQosStatus", worker);
}

bool PRESPsWriter_getLivelinessChangedStatus(PRESPsWriter *writer, PRESLivelinessChangedStatus *status,
                                             bool clearChange, REDAWorker *worker) {
    // Two bits are reset because both statuses are answered from this one record; clearing one
    // alone would leave the other pending with its changes already taken.
    return PRESPsWriterStatus_get(
        writer, status, &PRESPsWriterStatusState::reliableReaderActivity, clearChange,
        PRES_STATUS_RELIABLE_READER_ACTIVITY_CHANGED | PRES_STATUS_LIVELINESS_CHANGED,
        [](PRESLivelinessChangedStatus &s) {
            // The two change counts are cleared while the alive and not-alive counts themselves
            // stay. The waiting code reads notAliveCount from this same status, so zeroing the
            // whole record would disturb it.
            s.aliveCountChange = 0;
            s.notAliveCountChange = 0;
        },
        "PRESPsWriter_getLivelinessChangedStatus", worker);
}

bool PRESPsWriter_getPublicationMatchStatus(PRESPsWriter *writer, PRESMatchedStatus *status, bool clearChange,
                                            REDAWorker *worker) {
    return PRESPsWriterStatus_get(
        writer, status, &PRESPsWriterStatusState::publicationMatched, clearChange,
        PRES_STATUS_PUBLICATION_MATCHED,
        [](PRESMatchedStatus &s) {
            // Total and current count have separate changes, and both have to be cleared for the
            // next call to start from none.
            s.totalCountChange = 0;
            s.currentCountChange = 0;
        },
        "PRESPsWriter_getPublicationMatchStatus", worker);
}

bool PRESPsWriter_getPublicationReliableQueueStatus(PRESPsWriter *writer, PRESReliableQueueStatus *status,
                                                    bool clearChange, REDAWorker *worker) {
    return PRESPsWriterStatus_get(
        writer, status, &PRESPsWriterStatusState::reliableWriterCache, clearChange,
        PRES_STATUS_RELIABLE_WRITER_CACHE_CHANGED,
        [](PRESReliableQueueStatus &s) {
            // The changes are kept per kind of event, while the status has a single bit, so all of
            // them are cleared together.
            for (PRESReliableQueueEventCount &event : s.events) {
                event.totalCountChange = 0;
            }
        },
        "PRESPsWriter_getPublicationReliableQueueStatus", worker);
}

bool PRESPsWriter_getDataWriterCacheStatus(PRESPsWriter *writer, PRESDataWriterCacheStatus *status,
                                           bool clearChange, REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESPsWriter_getDataWriterCacheStatus";
    (void)clearChange;
    *status = {};
    PRESPsServiceCursorStack cursors;
    PRESPsServiceWriterRW *record = PRESPsWriterStatus_claim(writer, cursors, METHOD_NAME, worker);
    if (record == nullptr) {
        return false;
    }
    // Filled by the driver and then copied field by field, so the caller's structure stays
    // independent of the history's.
    WriterHistoryStatistics statistics = {};
    // A writer not enabled yet has no history to ask.
    if (record->historyDriver == nullptr ||
        !PRESWriterHistoryDriver_getStatistics(record->historyDriver, &statistics)) {
        // The status was zeroed on entry and is not filled yet, so the caller sees zeros along
        // with false.
        PRESPsWriter_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ANY_FAILURE_s, "WHDriver getStatistics");
        return false;
    }
    status->sampleCount = statistics.sampleCount;
    status->sampleCountPeak = statistics.sampleCountPeak;
    return true;
}

bool PRESPsWriter_getDataWriterProtocolStatus(PRESPsWriter *writer, COMMENDLocalWriterStatistics *status,
                                              bool clearChange, REDAWorker *worker) {
    static const PRESPsWriterProtocolQuery QUERY = {
        PRES_PS_WRITER_PROTOCOL_COUNTERS, PRES_PS_WRITER_LOCAL_TAIL_WORDS,
        sizeof(COMMENDLocalWriterStatistics), "bew getLocalWriterStatistics", "srw getLocalWriterStatistics"};
    // The null argument fits PRESPsWriterStatus_readLocal, which ignores it.
    return PRESPsWriterStatus_getProtocol(writer, status, QUERY, PRESPsWriterStatus_readLocal, nullptr,
                                          clearChange, "PRESPsWriter_getDataWriterProtocolStatus", worker);
}

bool PRESPsWriter_getMatchedSubscriptionDataWriterProtocolStatus(PRESPsWriter *writer,
                                                                 COMMENDMatchedSubscriptionStatistics *status,
                                                                 const MIGGuid *remoteReaderGuid,
                                                                 bool clearChange, REDAWorker *worker) {
    static const PRESPsWriterProtocolQuery QUERY = {
        PRES_PS_WRITER_PROTOCOL_COUNTERS, PRES_PS_WRITER_MATCHED_TAIL_WORDS,
        sizeof(COMMENDMatchedSubscriptionStatistics), "bew getMatchedSubscriptionStatistics",
        "srw getMatchedSubscriptionStatistics"};
    // The reader's GUID goes to each engine writer in turn, so the result is that reader's share
    // summed over all sessions.
    return PRESPsWriterStatus_getProtocol(
        writer, status, QUERY, PRESPsWriterStatus_readMatched, remoteReaderGuid, clearChange,
        "PRESPsWriter_getMatchedSubscriptionDataWriterProtocolStatus", worker);
}

bool PRESPsWriter_getMatchedSubscriptionDataWriterProtocolStatusByLocator(
    PRESPsWriter *writer, COMMENDMatchedSubscriptionStatistics *status, const QAVNetioLocator *locator,
    bool clearChange, REDAWorker *worker) {
    // 20 counters and no tail: the output has the full matched reader's type, but everything from
    // octet 160 on stays zero, even if the engine filled more of the scratch record.
    static const PRESPsWriterProtocolQuery QUERY = {
        PRES_PS_WRITER_LOCATOR_COUNTERS, 0, sizeof(COMMENDMatchedSubscriptionStatistics),
        "bew getMatchedSubscriptionStatisticsByLocator", "srw getMatchedSubscriptionStatisticsByLocator"};
    return PRESPsWriterStatus_getProtocol(
        writer, status, QUERY, PRESPsWriterStatus_readByLocator, locator, clearChange,
        "PRESPsWriter_getMatchedSubscriptionDataWriterProtocolStatusByLocator", worker);
}

// A result of 0 does not tell a writer without pending changes from one that could not be claimed.
// The call only looks: it neither clears change counts nor resets bits.
uint32_t PRESPsWriter_getStatusChange(PRESPsWriter *writer, REDAWorker *worker) {
    PRESPsServiceCursorStack cursors;
    PRESPsServiceWriterRW *record =
        PRESPsWriterStatus_claim(writer, cursors, "PRESPsWriter_getStatusChange", worker);
    // Only an enabled writer has changes to tell of.
    return record != nullptr ? PRESPsService_getWriterStatusChanges(record) : 0;
}
