// Stand-in for a keyless reader queue taking a remote writer's new lifespan, not built yet: the
// keyless queue keeps no lifespans, so there is nothing to do.

#include "pres/service/ps_neighbours.h"

void PRESPsReaderQueue_setRemoteWriterLifespan(PRESPsReaderQueue *, const MIGGuid *, const QAVClockTime *,
                                               const QAVClockTime *, uint16_t *, PRESQuerySlotChanges *) {}
