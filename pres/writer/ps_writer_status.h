#pragma once
// What a local writer tells of itself: its communication statuses as the service's listeners
// keep them in the writer's record, the history's sample counts and the reliability engine's
// protocol statistics of its engine writers, and which of its statuses have changes pending.
//
// Every operation claims the writer's "pres psWriter" record for its length ("!start %s",
// "!goto WR %s", "!modify %s" with "pres psWriter"), so a status is never read in the middle of a
// listener's update, and refuses a writer being or already destroyed ("%s already destroyed").
// A status getter with clearChange set returns the change counters as they were, then sets them
// to 0 and resets the status's changed bits on the writer's status condition.

#include <cstdint>

#include "commend/writer/writer_statistics.h"
#include "pres/service/ps_status.h"
#include "wire/cdr/rtps_primitives.h"

struct PRESPsWriter;
struct QAVNetioLocator;
struct REDAWorker;

// Offered deadline missed; resets PRES_STATUS_OFFERED_DEADLINE_MISSED.
bool PRESPsWriter_getOfferedDeadlineMissedStatus(PRESPsWriter *writer, PRESDeadlineMissedStatus *status,
                                                 bool clearChange, REDAWorker *worker);
// Liveliness lost; resets PRES_STATUS_LIVELINESS_LOST.
bool PRESPsWriter_getLivelinessLostStatus(PRESPsWriter *writer, PRESCountStatus *status, bool clearChange,
                                          REDAWorker *worker);
// Offered incompatible QoS; resets PRES_STATUS_OFFERED_INCOMPATIBLE_QOS.
bool PRESPsWriter_getOfferedIncompatibleQosStatus(PRESPsWriter *writer, PRESIncompatibleQosStatus *status,
                                                  bool clearChange, REDAWorker *worker);
// The reliable readers' activity; resets PRES_STATUS_RELIABLE_READER_ACTIVITY_CHANGED and
// PRES_STATUS_LIVELINESS_CHANGED.
bool PRESPsWriter_getLivelinessChangedStatus(PRESPsWriter *writer, PRESLivelinessChangedStatus *status,
                                             bool clearChange, REDAWorker *worker);
// Publication matched; resets PRES_STATUS_PUBLICATION_MATCHED.
bool PRESPsWriter_getPublicationMatchStatus(PRESPsWriter *writer, PRESMatchedStatus *status, bool clearChange,
                                            REDAWorker *worker);
// The reliable writer cache; resets PRES_STATUS_RELIABLE_WRITER_CACHE_CHANGED.
bool PRESPsWriter_getPublicationReliableQueueStatus(PRESPsWriter *writer, PRESReliableQueueStatus *status,
                                                    bool clearChange, REDAWorker *worker);

// The history's counts, in the history's order, widened with their sign.
struct PRESDataWriterCacheStatus {
    int64_t sampleCount;
    int64_t sampleCountPeak;
};
// clearChange is not used: the history keeps no changes. The output is zeroed first; false,
// logged "!%s" "WHDriver getStatistics", when the history cannot tell.
bool PRESPsWriter_getDataWriterCacheStatus(PRESPsWriter *writer, PRESDataWriterCacheStatus *status,
                                           bool clearChange, REDAWorker *worker);

// The protocol statistics of the writer's engine writers, summed over its sessions: the counters
// of the best-effort engine writer of each session and, of a reliable writer, of its strict
// reliable one; the fields behind the counters are the strict reliable writer's of the last
// session (zero for a best-effort writer). A writer without sessions has zeros. The output is
// zeroed first; false, logged, when an engine writer cannot tell. clearChange is passed on: the
// engine writers clear their change counts after reading.
bool PRESPsWriter_getDataWriterProtocolStatus(PRESPsWriter *writer, COMMENDLocalWriterStatistics *status,
                                              bool clearChange, REDAWorker *worker);
// The same for one matched remote reader.
bool PRESPsWriter_getMatchedSubscriptionDataWriterProtocolStatus(PRESPsWriter *writer,
                                                                 COMMENDMatchedSubscriptionStatistics *status,
                                                                 const MIGGuid *remoteReaderGuid,
                                                                 bool clearChange, REDAWorker *worker);
// The same for the readers reached through one locator: the first
// COMMEND_LOCATOR_STATISTICS_PAIRS pairs, summed; nothing behind them.
bool PRESPsWriter_getMatchedSubscriptionDataWriterProtocolStatusByLocator(
    PRESPsWriter *writer, COMMENDMatchedSubscriptionStatistics *status, const QAVNetioLocator *locator,
    bool clearChange, REDAWorker *worker);

// The status bits with pending changes of an enabled writer; 0 for any other writer and when the
// record cannot be claimed (logged).
uint32_t PRESPsWriter_getStatusChange(PRESPsWriter *writer, REDAWorker *worker);
