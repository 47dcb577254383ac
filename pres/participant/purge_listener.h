#pragma once
// The remote participant purge: a timed event on the facade's event generator that walks the
// "remoteParticipant" table and removes, with their endpoints, the remote participants that
// were unregistered and whose lease lapsed since their last liveliness. Its period follows
// the shortest lease among the remote participants that remain, never longer than the
// property's check period.
//
// The event's identity is the listener's address, so a new post moves the one pending event.
// detectionPeriod is written by the pass (event thread) and by asserting threads that bring a
// shorter lease; it is atomic, so neither write is ever torn, and either writer's value is fine.

#include <atomic>
#include <cstdint>

#include "platform/event/event_generator.h"
#include "platform/osapi/clock.h"

struct PRESParticipant;
struct REDAWorker;

struct PRESRemoteParticipantPurgeListener {
    QAVEventGeneratorListener parent;  // onEvent = PRESRemoteParticipantPurgeListener_onEvent
    PRESParticipant *participant;
    std::atomic<QAVClockTime> detectionPeriod;
    std::atomic<int32_t> started;  // 1 once the event was posted
};

// NULL, logged, when it cannot be allocated.
PRESRemoteParticipantPurgeListener *PRESRemoteParticipantPurgeListener_initialize(
    PRESParticipant *participant);
void PRESRemoteParticipantPurgeListener_finalize(PRESRemoteParticipantPurgeListener *listener);
// Posts the event one detectionPeriod from now on the facade's clock.
bool PRESRemoteParticipantPurgeListener_start(PRESRemoteParticipantPurgeListener *listener);
// A shorter lease shortens the period and, once started, moves the next pass to one new period
// from now.
void PRESRemoteParticipantPurgeListener_updateDetectionPeriod(PRESRemoteParticipantPurgeListener *listener,
                                                              const QAVClockTime *leaseDuration);
// One pass; always asks to fire again, one period after now.
int PRESRemoteParticipantPurgeListener_onEvent(QAVEventGeneratorListener *listener, QAVClockTime *newTimeOut,
                                               QAVClockTime *newSnoozeOut, const QAVClockTime *now,
                                               const QAVClockTime *time, const QAVClockTime *snooze,
                                               const void *storage, REDAWorker *worker);
