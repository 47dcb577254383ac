#pragma once
// The timed events of local writers and readers: their deadline timers, the re-sending of a
// writer's newest sample, and the periodic clean-up of expired samples.
//
// A deadline or resend event names its endpoint by the record's weak reference and carries an
// epoch that the record also keeps; an event whose epoch is no longer the record's ends without
// effect, so re-arming a timer only needs a new epoch and a new post. The events run on the
// event thread with its own worker and reach the records through the service's tables.

#include <cstdint>

#include "platform/event/event_generator.h"
#include "platform/osapi/clock.h"
#include "platform/reda/weak_reference.h"
#include "pres/service/ps_enable.h"

struct PRESPsService;
struct PRESService;
struct REDAWorker;

// The operation that timed out waiting for room in a writer's history.
constexpr int32_t PRES_RETCODE_TIMEOUT = 0x020D100A;

// Endpoint classes of PRESPsService_updateDeadline: PRES_PS_SERVICE_ENDPOINT_CLASS_* (ps_enable.h).

// The storage of the deadline and resend events; the rest of the event's storage is zero.
struct PRESPsServiceEndpointEventStorage {
    REDAWeakReference recordWR;
    uint32_t epoch;
};
static_assert(sizeof(PRESPsServiceEndpointEventStorage) <= QAVEventGenerator_STORAGE_SIZE,
              "an endpoint event's storage fits the event");

// (Re)arms the deadline timer of a writer (class 2) or reader (class 1) whose record the
// caller holds: a new epoch, the history or queue told the period, an event at the next
// deadline (none when the period is infinite), and the deadlines already missed delivered.
// 1, or 0 after a failure (the epoch then has moved, so no event of the endpoint stays live).
// Another class does nothing and gives 1.
int PRESPsService_updateDeadline(PRESPsService *service, void *endpoint, int32_t endpointClass,
                                 REDAWorker *worker);

// The deadline events: the missed deadlines are counted and delivered, and the event comes
// back at the next deadline while the epoch and a finite period last.
int PRESPsService_onWriterDeadlineEvent(QAVEventGeneratorListener *listener, QAVClockTime *outNewTime,
                                        QAVClockTime *outNewSnooze, const QAVClockTime *now,
                                        const QAVClockTime *time, const QAVClockTime *snooze,
                                        const void *storage, REDAWorker *worker);
int PRESPsService_onReaderDeadlineEvent(QAVEventGeneratorListener *listener, QAVClockTime *outNewTime,
                                        QAVClockTime *outNewSnooze, const QAVClockTime *now,
                                        const QAVClockTime *time, const QAVClockTime *snooze,
                                        const void *storage, REDAWorker *worker);

// The participant's periodic clean-up (a slot of the service's table). It runs under the
// participant's area, which lies above the service's areas in the level order, so it only
// posts the clean-up event; the event thread, holding no area, does the walk.
void PRESPsService_cleanup(PRESService *service, REDAWorker *worker);
// Drops the samples whose lifespan expired from every enabled writer's history and prunes
// every enabled reader's queue, refreshing its state and condition triggers. Returns 0.
int PRESPsService_onCleanupEvent(QAVEventGeneratorListener *listener, QAVClockTime *outNewTime,
                                 QAVClockTime *outNewSnooze, const QAVClockTime *now,
                                 const QAVClockTime *time, const QAVClockTime *snooze, const void *storage,
                                 REDAWorker *worker);
