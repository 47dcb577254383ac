#include "pres/tests/ps_remote_fakes.h"

#include <cstring>

#include "pres/service/ps_neighbours.h"

namespace prestest {

PsRemoteFakes &psRemoteFakes() {
    static PsRemoteFakes fakes;
    return fakes;
}

void PsRemoteFakes::reset() {
    std::lock_guard<std::mutex> lock(mutex);
    linkEvents.clear();
    modifyEvents.clear();
    removeEvents.clear();
    removeMatchingEvents.clear();
}

}  // namespace prestest

using prestest::psRemoteFakes;

namespace {

template <typename Storage>
int PsRemoteFakes_record(std::vector<Storage> &events, const void *storage) {
    Storage copy;
    memcpy(static_cast<void *>(&copy), storage, sizeof(copy));
    std::lock_guard<std::mutex> lock(psRemoteFakes().mutex);
    events.push_back(copy);
    return 0;  // not rescheduled
}

}  // namespace

int PRESPsService_onRemoveRemoteEndpointInMatchingTableEvent(QAVEventGeneratorListener *, QAVClockTime *,
                                                             QAVClockTime *, const QAVClockTime *,
                                                             const QAVClockTime *, const QAVClockTime *,
                                                             const void *storage, REDAWorker *) {
    return PsRemoteFakes_record(psRemoteFakes().removeEvents, storage);
}

int PRESPsService_onRemoveMatchingRemoteEndpointsListener(QAVEventGeneratorListener *, QAVClockTime *,
                                                          QAVClockTime *, const QAVClockTime *,
                                                          const QAVClockTime *, const QAVClockTime *,
                                                          const void *storage, REDAWorker *) {
    return PsRemoteFakes_record(psRemoteFakes().removeMatchingEvents, storage);
}
