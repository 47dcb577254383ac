#pragma once
// Destroying local writers and readers: the service slot the layer above calls for one endpoint
// and the destruction proper on a cursor already on the endpoint's record, which the group
// destruction also calls. Destruction undoes creation and, for an enabled endpoint, enabling:
// matches, engine endpoints, timers, the record, the partition reference and counts, the history
// or reader queue, the type plug-in attachment and the discovery announcement.

#include <cstdint>

#include "pres/participant/service.h"
#include "pres/service/ps_service.h"

struct REDACursor;
struct REDAWorker;

// Service slot destroyLocalEndpoint. Refuses a reader that still has read or query conditions
// (fail reason 0x020D1014) or loaned samples (PRECONDITION_NOT_MET); a refused endpoint keeps its
// status condition, its matches and its record.
bool PRESPsService_destroyLocalEndpoint(PRESService *service, int32_t *failReason, PRESGroup *ignored,
                                        PRESLocalEndpoint *endpoint, REDAWorker *worker);

// endpointClass 1 reader, 2 writer. The caller holds the service's exclusive area and has entered
// the group record's area (shared with its endpoints); groupRecord is the group's read-write area;
// endpointCursor is started, its table locked and positioned on the endpoint's record.
bool PRESPsService_destroyLocalEndpointWithCursor(PRESPsService *service, int32_t *failReason,
                                                  int32_t endpointClass, void *groupRecord,
                                                  REDACursor *endpointCursor, REDAWorker *worker);

// Waits for the batch threads that deletions asked to stop and deletes them with their timers
// and semaphores, unless the worker still holds an area (a later call, at the latest the
// service's deletion, does it then). A thread that does not stop in time is logged and kept.
void PRESPsService_stopRetiredBatchThreads(PRESPsService *service, REDAWorker *worker);
