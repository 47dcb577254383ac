#pragma once
// What the presentation-layer fuzz targets share: a participant made once per process (passive
// facade, no transport, a clock that only moves forward), without durable state.

#include <cstdint>

#include "pres/participant/participant.h"

struct REDADatabase;
struct REDAWorker;
struct REDAWorkerFactory;

struct FuzzPresParticipant {
    REDAWorkerFactory *workerFactory;
    REDAWorker *worker;
    REDADatabase *database;
    PRESParticipant *participant;
};

// The process's participant, made on first use; aborts when it cannot be made (a target that
// cannot start would find nothing).
FuzzPresParticipant *FuzzPres_participant();

struct PRESPsService;
struct PRESPsServiceProperty;

// The property of a service with small pools.
PRESPsServiceProperty FuzzPres_serviceProperty();

// A publish-subscribe service of the process's participant with small pools (or with property),
// asserted under serviceId and enabled; aborts when it cannot be made.
PRESPsService *FuzzPres_enabledService(int32_t serviceId);
PRESPsService *FuzzPres_enabledService(int32_t serviceId, const PRESPsServiceProperty &property);
