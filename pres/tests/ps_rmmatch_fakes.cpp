#include "pres/tests/ps_rmmatch_fakes.h"

#include <deque>

#include "pres/service/ps_neighbours.h"
#include "pres/tests/ps_destroy_fakes.h"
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

// The writer GUID of a queue the linking stand-ins made; other tests hand in queue pointers of
// their own, which are only compared, never read.
const void *PsRmMatchFakes_address(const PRESPsReaderQueueRemoteWriterQueue &queue) {
    return &queue;
}

template <typename Queue>
MIGGuid PsRmMatchFakes_writerGuidOf(const std::deque<Queue> &made, const void *writerQueue) {
    for (const Queue &queue : made) {
        if (PsRmMatchFakes_address(queue) == writerQueue) {
            return queue.writerGuid;
        }
    }
    return MIGGuid{};
}

template <typename Queue>
bool PsRmMatchFakes_return(const void *owner, bool keyed, const std::deque<Queue> &made,
                           const void *writerQueue, int32_t lastWriter) {
    prestest::PsRmMatchFakes &fakes = prestest::psRmMatchFakes();
    fakes.returnCalls.push_back({owner, keyed, PsRmMatchFakes_writerGuidOf(made, writerQueue), lastWriter});
    // The destruction tests look at the same calls.
    prestest::psDestroyFakes().returnCalls.push_back({writerQueue, keyed, lastWriter});
    int32_t &count = prestest::psLinkFakes().remoteWriterCount[owner];
    if (count > 0) {
        --count;
    }
    return fakes.dataAvailable;
}

}  // namespace

bool PRESPsReaderQueue_returnRemoteWriterQueue(PRESPsReaderQueue *queue,
                                               PRESPsReaderQueueRemoteWriterQueue *writerQueue, uint16_t *,
                                               PRESQuerySlotChanges *, const QAVClockTime *,
                                               const QAVClockTime *) {
    return PsRmMatchFakes_return(queue, false, prestest::psLinkFakes().keylessQueues, writerQueue, 0);
}
