/*
 * Pushes one sample into a reader's queue through a remote writer's queue, and looks up the state
 * a collator holds for an instance. The two deliveries prepare the same in-order window and commit
 * number and differ in the queue function they call. Of what that function reports, the outcome
 * keeps its return value and the data-available flag; the lost and rejected counts, the reason and
 * the masks are dropped.
 */
#include "pres/tests/ps_remote_sample.h"

#include <cstring>

#include "commend/reader/reader_service.h"
#include "pres/service/ps_neighbours.h"
#include "pres/tests/cst_collator_fixture.h"

namespace prestest {

PsRemoteSampleOutcome PsRemoteSample_deliver(PRESCstReaderCollator *collator,
                                             PRESCstReaderCollatorRemoteWriterQueue *writerQueue, int64_t sn,
                                             int32_t id, int32_t value, const QAVClockTime &now) {
    // received is a reference into this local, so the pair has to stay in scope until the queue
    // function returns.
    ReceivedPair sample(sn, id, value, writerQueue->writerGuid);
    COMMENDReceivedSample &received = sample.received;

    // Received in order: the window starts at the sample and everything up to it is committed.
    MIGSequenceNumberSet window{};
    window.base = received.sample.sequenceNumber;
    REDASequenceNumber commit;
    // The commit number is one past the sample: for sn 5 the window is based at 5 and the commit
    // number is 6.
    REDASequenceNumber_fromInt64(&commit, sn + 1);
    PsRemoteSampleOutcome o;
    int32_t lost = 0;
    int32_t rejected = 0;
    int32_t reason = 0;
    MIGKeyHash key{};
    key.length = 16;
    int32_t word = 0;
    uint16_t mask = 0;
    PRESQuerySlotChanges changes{};
    o.taken = PRESCstReaderCollator_newData(collator, &o.dataAvailable, &lost, &rejected, &reason, &key,
                                            &word, writerQueue, &window, &commit, 1, &received, 0, -1, &now,
                                            &now, &mask, &changes, nullptr);
    return o;
}

PsRemoteSampleOutcome PsRemoteSample_deliver(PRESPsReaderQueue *queue,
                                             PRESPsReaderQueueRemoteWriterQueue *writerQueue, int64_t sn,
                                             int32_t id, int32_t value, const QAVClockTime &now) {
    ReceivedPair sample(sn, id, value, writerQueue->writerGuid);
    COMMENDReceivedSample &received = sample.received;
    MIGSequenceNumberSet window{};
    window.base = received.sample.sequenceNumber;
    REDASequenceNumber commit;
    REDASequenceNumber_fromInt64(&commit, sn + 1);
    PsRemoteSampleOutcome o;
    int32_t lost = 0;
    int32_t rejected = 0;
    int32_t reason = 0;
    int32_t word = 0;
    uint16_t mask = 0;
    PRESQuerySlotChanges changes{};
    // Same arguments as for the collator, less the key hash, which the keyless queue's function
    // does not take.
    o.taken = PRESPsReaderQueue_newData(queue, &o.dataAvailable, &lost, &rejected, &reason, &word, writerQueue,
                                        &window, &commit, 1, &received, 0, -1, &now, &now, &mask, &changes,
                                        nullptr);
    return o;
}

PRESInstanceState PsRemoteSample_instanceState(const PRESCstReaderCollator *collator, int32_t id) {
    const MIGKeyHash wanted = CstCollator_keyHash(id);
    for (const PRESCstReaderCollatorInstance *instance = collator->stateHead; instance != nullptr;
         instance = instance->stateNext) {
        // Instances are told apart by the whole key hash value, the same bytes CstCollator_keyHash
        // makes from the id.
        if (std::memcmp(instance->instanceEntry->keyHash.value, wanted.value, sizeof(wanted.value)) == 0) {
            return instance->instanceState;
        }
    }
    return 0;
}

}  // namespace prestest
