#include "pres/tests/ps_rematch_fakes.h"

#include "pres/service/ps_neighbours.h"

namespace prestest {

PsRematchFakes &psRematchFakes() {
    static PsRematchFakes fakes;
    return fakes;
}

}  // namespace prestest

void PRESPsReaderQueue_setRemoteWriterLifespan(PRESPsReaderQueue *queue, const MIGGuid *writerGuid,
                                               const QAVClockTime *lifespan, const QAVClockTime *,
                                               uint16_t *, PRESQuerySlotChanges *) {
    prestest::psRematchFakes().lifespanCalls.push_back({queue, false, *writerGuid, *lifespan});
}
