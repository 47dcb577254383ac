#pragma once
// Taking matches out of the matching tables when discovery removes a remote endpoint or a whole
// GUID pattern (a remote participant, or one entity id everywhere): each match record of the
// endpoint goes, with its registrations in the reliability engine, the remote writer's queues in
// the local reader, the writer-side filter index and the local endpoint's matched and
// liveliness-changed statuses. The steps that end one match are shared with the re-evaluation
// of matches after a change.
//
// Everything here runs on the event thread of the service's facade. The matching tables walked
// are locked for the whole operation; a match record is claimed together with its local endpoint,
// and both claims are dropped (the areas kept) before a status goes through the listener chain.

#include <cstdint>

#include "platform/event/event_generator.h"
#include "platform/osapi/clock.h"
#include "wire/cdr/rtps_primitives.h"

struct PRESPsService;
struct PRESPsServiceReaderMatchRW;
struct PRESPsServiceReaderRW;
struct PRESPsServiceWriterMatchRW;
struct PRESRemoteEndpointMatcher;
struct REDAWeakReference;
struct REDAWorker;

// ---- the removal events (timed-event listeners of the service; each returns 0) ----

// A removed remote endpoint (storage: PRESPsServiceRemoveRemoteEndpointEventStorage): its
// matches go. Nothing while the service is off, nor for a kind that is neither writer nor reader.
int PRESPsService_onRemoveRemoteEndpointInMatchingTableEvent(
    QAVEventGeneratorListener *listener, QAVClockTime *outNewTime, QAVClockTime *outNewSnooze,
    const QAVClockTime *now, const QAVClockTime *time, const QAVClockTime *snooze, const void *storage,
    REDAWorker *worker);
// The remote endpoints of a GUID pattern (storage: the four words of the pattern): their
// matches go.
int PRESPsService_onRemoveMatchingRemoteEndpointsListener(QAVEventGeneratorListener *listener,
                                                          QAVClockTime *outNewTime,
                                                          QAVClockTime *outNewSnooze, const QAVClockTime *now,
                                                          const QAVClockTime *time,
                                                          const QAVClockTime *snooze, const void *storage,
                                                          REDAWorker *worker);

// A reader group's readers have data (storage: the group's REDAWeakReference): each enabled
// reader whose data-available status is still pending hands it to its listener chain.
int PRESPsService_onNotifyPsReadersListener(QAVEventGeneratorListener *listener, QAVClockTime *outNewTime,
                                            QAVClockTime *outNewSnooze, const QAVClockTime *now,
                                            const QAVClockTime *time, const QAVClockTime *snooze,
                                            const void *storage, REDAWorker *worker);

// ---- the removals ----
// True when they finished, also with nothing to remove; false, logged, at the first failure,
// with the records done before it removed and the others as they were.

// Every match of local writers with the remote reader.
bool PRESPsService_removeRemoteReaderInWrrTable(PRESPsService *service, const MIGGuid *remoteReaderGuid,
                                                REDAWorker *worker);
// Every match of local readers with the remote writer's channels (channelCount of them; none
// when it is 0 or less). time is the event's firing time.
bool PRESPsService_removeRemoteWriterInRrwTable(PRESPsService *service, const MIGGuid *remoteWriterGuid,
                                                const QAVClockTime *time, int32_t channelCount,
                                                REDAWorker *worker);
// Every match whose remote GUID has the pattern's three prefix words, or its entity id word.
// A pattern whose prefix is all zero and whose entity id is not also takes the remote endpoint
// records of that entity id out of their tables.
bool PRESPsService_internalRemoveMatchingRemoteEndpoints(PRESPsService *service,
                                                         const PRESRemoteEndpointMatcher *pattern,
                                                         const QAVClockTime *time, REDAWorker *worker);

// Delivers the pending data-available status of each enabled reader of the group, under the
// group's area; true also when the group is gone or no longer enabled.
bool PRESPsService_notifyPsReaders(PRESPsService *service, const REDAWeakReference *readerGroupWR,
                                   REDAWorker *worker);

// ---- ending one match (also used when a re-evaluated pair stops matching) ----

// Unregisters the remote reader from the writer's engine writers of every channel the match
// covers (a channel match state whose flag is 0 skips the channel), on the services its
// asserted-services word names. The reliable flag for the matched status: 1 when the reliable
// service was the last one the reader was removed from, 0 for best effort, reliableIn when the
// match named none.
int32_t PRESPsService_endWriterMatch(PRESPsService *service, uint32_t writerObjectId, int32_t channelCount,
                                     const PRESPsServiceWriterMatchRW *match, const MIGGuid *remoteReaderGuid,
                                     int32_t reliableIn, const char *methodName, REDAWorker *worker);
// Unregisters one channel of the remote writer from the reader's engine readers named by the
// match's asserted-services word.
void PRESPsService_endReaderMatch(PRESPsService *service, uint32_t readerObjectId,
                                  const PRESPsServiceReaderMatchRW *match, const MIGGuid *channelWriterGuid,
                                  const char *methodName, REDAWorker *worker);
// Gives the match's remote writer queues back to the reader's queue or collator (lastWriter for
// the collator) and clears them; the reader's state mask and condition triggers follow. True
// when data became available (the caller notifies after dropping its claims); *pendingTriggers
// is set when triggers were marked that must fire once the caller is done with the reader.
bool PRESPsService_returnRemoteWriterQueues(PRESPsServiceReaderRW *reader, PRESPsServiceReaderMatchRW *match,
                                            bool lastWriter, const QAVClockTime &timestampTime,
                                            const QAVClockTime &time, bool *pendingTriggers,
                                            REDAWorker *worker);
