// Storing a received DATA, as the tests of the arrival path need it before the queue's own step
// exists in this build: one entry of one Pair sample {0, sn} of the writer, in the DATA's
// coherent set. Remove this file once ps_reader_queue_store.cpp defines
// PRESPsReaderQueue_storeSampleToEntry.
#include "commend/reader/reader_service.h"
#include "pres/tests/keyless_queue_fixture.h"

int PRESPsReaderQueue_storeSampleToEntry(PRESPsReaderQueue *queue, int32_t *reason, int32_t *count,
                                         REDAInlineList *entries,
                                         PRESPsReaderQueueRemoteWriterQueue *writerQueue,
                                         COMMENDReceivedSample *received, int32_t /*ownershipStrength*/,
                                         int /*batch*/, int /*checkVirtualWriters*/, int /*create*/,
                                         int /*deserialize*/) {
    PRESPsReaderQueueEntry *entry = PRESPsReaderQueue_getQueueEntry(queue, reason, 1, 1, 1);
    if (entry == nullptr) {
        return 0;
    }
    const REDASequenceNumber sn = received->sample.sequenceNumber;
    *static_cast<prestest::Pair *>(entry->firstSample.data) = prestest::Pair{0, (int32_t)sn.low};
    entry->sn = entry->firstSample.sn = sn;
    entry->coherentSetSn = received->coherentSetSequenceNumber;
    entry->writerGuid = entry->virtualWriterGuid = entry->originalWriterGuid = writerQueue->writerGuid;
    entry->writerGuidValid = 1;
    REDAInlineList_addNodeToBack(entries, &entry->node);
    *count = 1;
    return 1;
}
