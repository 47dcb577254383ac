// Stand-ins for what destroying a local endpoint asks of the keyless reader queues, not built
// yet: the loans, virtual writer lists and deletion are kept on the queue stand-ins of enabling.

#include "pres/service/ps_neighbours.h"
#include "pres/tests/ps_enable_reader_fakes.h"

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
