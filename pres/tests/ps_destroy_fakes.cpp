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

int PRESCstReaderCollator_hasOutstandingLoans(PRESCstReaderCollator *collator) {
    return collator->loans > 0 ? 1 : 0;
}

void PRESPsReaderQueue_shutdownVirtualWriterList(PRESPsReaderQueue *queue) {
    queue->virtualWritersShutDown = true;
}

void PRESCstReaderCollator_shutdownVirtualWriterList(PRESCstReaderCollator *collator) {
    collator->virtualWritersShutDown = true;
}

void PRESPsReaderQueue_delete(PRESPsReaderQueue *queue) {
    if (queue != nullptr) {
        queue->deleted = true;
    }
}

// The service still makes stand-in queues; real ones (the queue's own tests) are deleted for real.
void PRESCstReaderCollator_deleteRecords(PRESCstReaderCollator *collator);

void PRESCstReaderCollator_delete(PRESCstReaderCollator *collator) {
    if (collator != nullptr && prestest::psEnableReaderFakes().isStandIn(collator)) {
        collator->deleted = true;
        return;
    }
    PRESCstReaderCollator_deleteRecords(collator);
}
