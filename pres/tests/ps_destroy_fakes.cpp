#include "pres/tests/ps_destroy_fakes.h"

#include "pres/service/ps_neighbours.h"
#include "pres/tests/ps_enable_reader_fakes.h"
#include "pres/tests/ps_link_fakes.h"

namespace prestest {

PsDestroyFakes &psDestroyFakes() {
    static PsDestroyFakes fakes;
    return fakes;
}

}  // namespace prestest

using prestest::psDestroyFakes;

bool PRESPsReaderQueue_hasOutstandingLoans(PRESPsReaderQueue *queue, REDAWorker *) {
    return queue->loans > 0;
}

void PRESPsReaderQueue_shutdownVirtualWriterList(PRESPsReaderQueue *queue) {
    queue->virtualWritersShutDown = true;
}

void PRESPsReaderQueue_delete(PRESPsReaderQueue *queue) {
    if (queue != nullptr) {
        queue->deleted = true;
    }
}
