#pragma once
// Liveliness inside the publish-subscribe service: the minimum lease durations kept over the
// local writers (per liveliness kind) and readers, the rate at which the participant asserts
// the automatic writers' liveliness, the checks that report a manual writer's lost liveliness,
// and the reader check that decides, for every match of a local reader with a remote writer,
// whether that remote writer is alive for that reader.
//
// Every liveliness event carries an epoch that the service also keeps; re-arming a check only
// needs a new epoch and a new post, and an event with an older epoch ends after its run.

#include <cstdint>

#include "platform/event/event_generator.h"
#include "platform/osapi/clock.h"
#include "wire/cdr/rtps_primitives.h"

struct PRESPsService;
struct PRESPsServiceRemoteWriterRW;
struct REDAWorker;

// Storage of the reader liveliness event; the rest of the event's storage is zero.
struct PRESPsServiceReaderLivelinessEventStorage {
    uint32_t epoch;  // the service's reader liveliness epoch when posted
};

// Storage of the writer liveliness event of one manual kind.
struct PRESPsServiceWriterLivelinessEventStorage {
    uint32_t epoch;          // the service's epoch of that kind when posted
    int32_t livelinessKind;  // PRES_LIVELINESS_MANUAL_BY_PARTICIPANT or PRES_LIVELINESS_MANUAL_BY_TOPIC
};

// Storage of the event that recomputes one minimum lease.
struct PRESPsServiceFindMinLeaseEventStorage {
    int32_t endpointClass;  // PRES_PS_SERVICE_ENDPOINT_CLASS_READER or _WRITER
    int32_t livelinessKind;
};

// Takes a local endpoint's lease change (previous lease infinite when it is enabled, new lease
// infinite when it goes) into the service's minimum leases; endpointClass 1 reader, 2 writer.
// Arms the reader check when the reader minimum drops (or, first of all, at the service's
// check cap) and posts the find event when a minimum may have to be recomputed. False only
// when the reader check could not be posted.
bool PRESPsService_updateMinLeaseDuration(PRESPsService *service, const QAVClockTime *previousLease,
                                          const QAVClockTime *newLease, int32_t endpointClass,
                                          int32_t livelinessKind, REDAWorker *worker);

// Recomputes one minimum from the endpoint records, under the service's area: for readers the
// minimum reader lease and the reader check; for automatic writers the participant's assertion
// rate (half the smallest lease); for manual writers the next check of that kind. False after a
// failure, which leaves the previous minima in place.
bool PRESPsService_findMinLeaseDuration(PRESPsService *service, int32_t endpointClass, int32_t livelinessKind,
                                        REDAWorker *worker);

// Takes a remote writer's lease (on its assertion) into the reader check: a lease shorter than
// any known makes the check run four times per lease from now on. False only when the check
// could not be posted.
bool PRESPsService_noteRemoteWriterLease(PRESPsService *service, const QAVClockTime *lease,
                                         const char *methodName);

// Something arrived that speaks for the remote writer's liveliness without being its own
// assertion (from its participant, when the writer's liveliness is its participant's lease): its
// liveliness runs from now. False, with nothing logged, when the service does not know the
// writer (and when its record cannot be claimed, logged).
bool PRESPsService_renewRemoteWriterLiveliness(PRESPsService *service, const MIGGuid *writerGuid,
                                               REDAWorker *worker);

// The find event (storage: PRESPsServiceFindMinLeaseEventStorage); fires once, returns 0.
int PRESPsService_onFindMinLeaseDurationListener(QAVEventGeneratorListener *listener,
                                                 QAVClockTime *outNewTime, QAVClockTime *outNewSnooze,
                                                 const QAVClockTime *now, const QAVClockTime *time,
                                                 const QAVClockTime *snooze, const void *storage,
                                                 REDAWorker *worker);

// The check of the enabled writers of one manual kind (storage:
// PRESPsServiceWriterLivelinessEventStorage): a writer that neither asserted (kind 2) nor had its
// participant assert (kind 1) within its lease reports liveliness lost once, until it asserts
// again. Comes back at the earliest next check while its epoch is the service's.
int PRESPsService_onWriterLivelinessEvent(QAVEventGeneratorListener *listener, QAVClockTime *outNewTime,
                                          QAVClockTime *outNewSnooze, const QAVClockTime *now,
                                          const QAVClockTime *time, const QAVClockTime *snooze,
                                          const void *storage, REDAWorker *worker);

// The reader check (storage: PRESPsServiceReaderLivelinessEventStorage): every linked match of
// a local reader with a remote writer is judged alive or not from the remote writer's lease and
// its (or its participant's) latest assertion. A change inactivates or activates the remote
// writer's queue in that reader and, when the pair's liveliness changed, reports it to that
// reader; each reader of a shared remote writer hears of it. Comes back a check period later
// while its epoch is the service's.
int PRESPsService_onReaderLivelinessEvent(QAVEventGeneratorListener *listener, QAVClockTime *outNewTime,
                                          QAVClockTime *outNewSnooze, const QAVClockTime *now,
                                          const QAVClockTime *time, const QAVClockTime *snooze,
                                          const void *storage, REDAWorker *worker);

// A linked match of a local reader with this remote writer goes (removed or unlinked) while in
// state previousState: an alive match leaves the remote writer's alive match count with it, so
// that the count stays the number of the writer's alive matches. Called by whatever removes a
// reader-writer match, with the remote writer's record claimed. True when the remote writer has
// no alive match left.
bool PRESPsService_removeAliveMatch(PRESPsServiceRemoteWriterRW *remoteWriter, uint32_t previousState);
