#pragma once
// How the service builds and takes down its data layer: the buffer pools, the tables and the
// per-worker cursors and semaphores. Each step logs what it could not make and leaves what it
// made in the record, so that shutdown and delete can take it down.

#include "pres/service/ps_service.h"

struct REDAWorker;

// The pools of the service in their order; false, logged "!create %s", at the first failure.
bool PRESPsService_createPools(PRESPsService *service, const PRESPsServiceProperty *property,
                               const char *methodName);
void PRESPsService_deletePools(PRESPsService *service);
// The tables in their order (the partition table apart); false, logged "!create table %s", at
// the first failure.
bool PRESPsService_createTables(PRESPsService *service, const PRESPsServiceProperty *property,
                                const char *methodName, REDAWorker *worker);
// Every table's cursor-per-worker objects and the worker semaphores; false when one is missing.
bool PRESPsService_createCursors(PRESPsService *service);
void PRESPsService_destroyCursors(PRESPsService *service);
