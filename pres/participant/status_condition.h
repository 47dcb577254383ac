#pragma once
// The status condition of a presentation-layer entity, as far as the participant's entities
// need it: the enabled and changed statuses and the trigger value. Wait sets attach to it
// with the reader queues; until then a pulse is only counted, so that a caller can tell a
// pulsed trigger from one that stays set. Every call runs under the area given at
// initialisation (the record's), which the caller holds.

#include <cstdint>

struct REDAExclusiveArea;
struct REDAWorker;

constexpr uint32_t PRES_STATUS_CONDITION_ALL_STATUSES = 0x6FFFF;

struct PRESStatusCondition {
    REDAExclusiveArea *area;
    uint32_t enabledStatuses;
    uint32_t changedStatuses;
    int32_t triggerValue;
    int32_t pulseCount;  // pulses given since initialisation
};

void PRESStatusCondition_initialize(PRESStatusCondition *condition, REDAExclusiveArea *area,
                                    REDAWorker *worker);
// With pulse set the waiters are woken and nothing is kept; else the bits stay changed.
void PRESStatusCondition_setStatusChanges(PRESStatusCondition *condition, uint32_t statuses, bool pulse,
                                          REDAWorker *worker);
void PRESStatusCondition_resetStatusChanges(PRESStatusCondition *condition, uint32_t statuses,
                                            REDAWorker *worker);
void PRESStatusCondition_finalize(PRESStatusCondition *condition, REDAWorker *worker);
