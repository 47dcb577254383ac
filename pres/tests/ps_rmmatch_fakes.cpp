// Stand-in for a keyless reader queue giving back a remote writer's queue when its match ends,
// not built yet: the queue's remote-writer count (kept by the linking stand-in) goes down; no
// data becomes available.

#include "pres/service/ps_neighbours.h"
#include "pres/tests/ps_link_fakes.h"

bool PRESPsReaderQueue_returnRemoteWriterQueue(PRESPsReaderQueue *queue, PRESPsReaderQueueRemoteWriterQueue *,
                                               uint16_t *, PRESQuerySlotChanges *, const QAVClockTime *,
                                               const QAVClockTime *) {
    int32_t &count = prestest::psLinkFakes().remoteWriterCount[queue];
    if (count > 0) {
        --count;
    }
    return false;
}
