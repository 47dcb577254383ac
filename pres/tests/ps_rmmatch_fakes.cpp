#include "pres/tests/ps_rmmatch_fakes.h"

#include "pres/service/ps_neighbours.h"
#include "pres/tests/ps_link_fakes.h"

namespace prestest {

PsRmMatchFakes &psRmMatchFakes() {
    static PsRmMatchFakes fakes;
    return fakes;
}

void PsRmMatchFakes::reset() {
    *this = PsRmMatchFakes();
}

}  // namespace prestest

namespace {

template <typename Queue>
bool PsRmMatchFakes_return(const void *owner, bool keyed, const Queue *writerQueue, int32_t lastWriter) {
    prestest::PsRmMatchFakes &fakes = prestest::psRmMatchFakes();
    fakes.returnCalls.push_back({owner, keyed, writerQueue->writerGuid, lastWriter});
    int32_t &count = prestest::psLinkFakes().remoteWriterCount[owner];
    if (count > 0) {
        --count;
    }
    return fakes.dataAvailable;
}

}  // namespace

bool PRESPsReaderQueue_returnRemoteWriterQueue(PRESPsReaderQueue *queue,
                                               PRESPsReaderQueueRemoteWriterQueue *writerQueue, uint16_t *,
                                               PRESPsReaderQuerySlotChanges *, const QAVClockTime *,
                                               const QAVClockTime *) {
    return PsRmMatchFakes_return(queue, false, writerQueue, 0);
}

bool PRESCstReaderCollator_returnRemoteWriterQueue(PRESCstReaderCollator *collator,
                                                   PRESCstReaderCollatorRemoteWriterQueue *writerQueue,
                                                   uint16_t *, PRESPsReaderQuerySlotChanges *,
                                                   const QAVClockTime *, const QAVClockTime *,
                                                   int32_t lastWriter) {
    return PsRmMatchFakes_return(collator, true, writerQueue, lastWriter);
}
