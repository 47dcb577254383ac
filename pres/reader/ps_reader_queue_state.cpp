// The implicit instance of the keyless reader queue: its reader state mask and the placeholder
// that reports NOT_ALIVE_NO_WRITERS to the application.
#include "pres/reader/ps_reader_queue.h"
#include "pres/reader/ps_reader_queue_records.h"

PRESReaderStateMask PRESPsReaderQueue_getStateMask(const PRESPsReaderQueue *queue) {
    return PRESReaderStateMask_fromQueueState(queue->entriesWithReadSamples, queue->entriesWithUnreadSamples,
                                              queue->viewState, queue->instanceState);
}
