// Making an entry visible, as the tests of the arrival path need it before the queue's own step
// exists in this build: the entry is committed the way the fixture's commit does. Remove this
// file once ps_reader_queue_visible.cpp defines PRESPsReaderQueue_addQueueEntryToPolled.
#include "pres/tests/keyless_queue_fixture.h"

int PRESPsReaderQueue_addQueueEntryToPolled(PRESReaderStateMask *stateMask, PRESQuerySlotChanges *changes,
                                            PRESPsReaderQueue *queue, PRESPsReaderQueueEntry *entry,
                                            const QAVClockTime * /*receptionTime*/, const QAVClockTime *now,
                                            PRESPsReaderQueueRemoteWriterQueue *writerQueue) {
    prestest::KeylessQueue_commitEntry(
        queue, entry, *now, writerQueue != nullptr ? writerQueue->lifespan : QAVClockTime_INFINITE, changes);
    if (stateMask != nullptr) {
        *stateMask = PRESPsReaderQueue_getStateMask(queue);
    }
    return 1;
}
