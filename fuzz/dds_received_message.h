#pragma once
// What the fuzz targets of a whole C API participant share: a received message parsed by the
// participant's own interpreter on the target's thread, as a receive thread parses it.

#include <cstddef>

#include "dds_c/dds_entity_types.h"

struct REDAWorker;

// Parses the octets as one received message, copied into a heap block of exactly their length
// (so that any read past it is caught by the sanitizers) and stamped with the participant's
// current time; aborts, naming the target, when the worker has no interpreter context.
void FuzzDds_parseReceived(const char *target, DDS_DomainParticipant *participant, const void *octets,
                           size_t length, REDAWorker *worker);
