#pragma once
// Re-evaluating the matches of an endpoint that is already in the matching tables after it
// changed: a remote endpoint asserted again by discovery, or a local endpoint whose partition,
// group data or content filter changed. Every pair the endpoint belongs to is tested again; a
// pair that still matches stays linked, one that stops matching is unlinked (its record stays,
// not linked, until an endpoint goes) and one that starts matching is linked.

#include <cstdint>

#include "platform/event/event_generator.h"
#include "platform/reda/weak_reference.h"

struct PRESPsService;
struct PRESPsServiceEndpointKey;
struct PRESPsServiceRemoteReaderRW;
struct PRESPsServiceWriterRW;
struct REDACursor;
struct REDAWorker;

// A re-asserted remote endpoint (storage: PRESPsServiceLinkEventStorage). Returns 0.
int PRESPsService_onModifyRemoteEndpointInMatchingTableEvent(
    QAVEventGeneratorListener *listener, QAVClockTime *outNewTime, QAVClockTime *outNewSnooze,
    const QAVClockTime *now, const QAVClockTime *time, const QAVClockTime *snooze, const void *storage,
    REDAWorker *worker);
// A local endpoint whose partition, group data or content filter changed (storage:
// PRESPsServiceLocalEndpointEventStorage). Returns 0.
int PRESPsService_onModifyLocalEndpointInMatchingTableEvent(
    QAVEventGeneratorListener *listener, QAVClockTime *outNewTime, QAVClockTime *outNewSnooze,
    const QAVClockTime *now, const QAVClockTime *time, const QAVClockTime *snooze, const void *storage,
    REDAWorker *worker);

// Re-runs the writer's history filter for the filter index a (writer, remote reader) pair owns,
// as the writer's refilter setting asks: with the reader's compiled filter (0), or marking the
// samples for evaluation on demand (1, 2). A pair without an index, or another setting, does
// nothing. The cursor is started on "pres filtered writer remote reader"; the writer's record is
// claimed by the caller. Always true.
bool PRESPsService_refilterRemoteReader(REDACursor *filteredCursor, PRESPsServiceWriterRW *writer,
                                        const PRESPsServiceRemoteReaderRW *remoteReader,
                                        const REDAWeakReference *remoteReaderWR,
                                        const PRESPsServiceEndpointKey *writerKey);

// Each is true when it finished (also when the endpoint is gone, not valid or no longer
// enabled) and false, logged, at the first failure that stops it; pairs already handled keep
// their new state.
bool PRESPsService_modifyRemoteReaderInWrrTable(PRESPsService *service, const REDAWeakReference *remoteReaderWR,
                                                REDAWorker *worker);
bool PRESPsService_modifyLocalWriterInWrrTable(PRESPsService *service, const REDAWeakReference *localWriterWR,
                                               REDAWorker *worker);
// The reader twins: a remote writer asserted again and a local reader that changed, each with
// the event's firing time. Each collects the pairs it re-evaluates in batches of at most
// PRES_PS_REMATCH_BATCH_SIZE, kept on the stack, and walks on after each batch.
constexpr int32_t PRES_PS_REMATCH_BATCH_SIZE = 32;
bool PRESPsService_modifyRemoteWriterInRrwTable(PRESPsService *service, const REDAWeakReference *remoteWriterWR,
                                                const QAVClockTime *time, REDAWorker *worker);
bool PRESPsService_modifyLocalReaderInRrwTable(PRESPsService *service, const REDAWeakReference *localReaderWR,
                                               const QAVClockTime *time, REDAWorker *worker);
