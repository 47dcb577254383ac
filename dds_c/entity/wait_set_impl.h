#pragma once
// The wait set and guard condition records over the presentation layer's condition side of wait
// sets (pres/participant/status_condition.h).
//
// Lock order: a condition's exclusive area, then the wait set's; the wait set's area has the
// highest level of the system, so that a condition held under any other area can still be
// attached or detached, and a guard condition's the level just below; innermost, the wait set's
// list lock, taken to link or unlink a node and by the waiter (which enters no area) to report.
// Nothing else is entered while a wait set's area is held, and the waiting thread holds nothing
// while it blocks. Trigger changes take neither (see pres/participant/status_condition.h).

#include "dds_c/dds_wait_set.h"
#include "dds_c/entity/entity_impl.h"
#include "pres/participant/status_condition.h"

struct REDAWorkerFactory;

constexpr int32_t DDS_WAITSET_EA_LEVEL = 0x7FFFFFF0;
constexpr int32_t DDS_GUARD_CONDITION_EA_LEVEL = DDS_WAITSET_EA_LEVEL - 1;

struct DDS_WaitSetImpl {
    PRESWaitSet presentation;  // its area is made with the first condition attached
    // The first attached condition's: its worker factory made the area, and its workers enter it.
    DDS_DomainParticipantFactory *factory;
    REDAWorkerFactory *worker_factory;
    DDS_Boolean waiting;  // a thread is in DDS_WaitSet_wait; atomic (set without the area)
    // The last wait ended within DDS_WAITSET_SPIN_NANOSECONDS of blocking: the next polls that
    // long before it sleeps (see DDSWaitSet_block). Only the waiting thread touches it.
    bool spin;
};

// How long a waiter polls for a give before it sleeps, while its waits end that soon: about
// the round trip of an exchange of answers between two processes on one host.
constexpr int64_t DDS_WAITSET_SPIN_NANOSECONDS = 100000;

struct DDS_GuardConditionImpl {
    DDS_Condition as_condition;  // first: a guard condition is a condition
    PRESCondition presentation;
    REDAWorkerFactory *worker_factory;  // made the area
};

// A guard condition whose workers are factory's (the public one takes the process's factory).
DDS_GuardCondition *DDS_GuardCondition_new_w_factoryI(DDS_DomainParticipantFactory *factory);
