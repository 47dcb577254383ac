#pragma once
// The keyless reader queue under test: a queue of Pair samples made from a property, with a clock
// the test moves, a step that commits a sample through the queue's records as the commit path
// does, and the invariant checker that every test of the queue runs after each step.

#include <gtest/gtest.h>

#include <cstdint>

#include "pres/reader/ps_reader_queue.h"
#include "pres/reader/ps_reader_queue_records.h"
#include "pres/tests/ps_pair_type.h"

namespace prestest {

// Recomputes from the committed entries, their samples and the query slots every count the queue
// keeps and compares: the committed sample count; the entries with READ / NOT_READ samples (the
// pending placeholder on its side); each entry's READ samples; the loaned samples; the first
// unread entry (never past an entry with a NOT_READ sample, set while one exists); the committed
// list's links; each active slot's READ / NOT_READ counts, its member list against the samples'
// slot masks and node lists; the samples that exist against the statistics.
::testing::AssertionResult KeylessQueue_checkInvariants(const PRESPsReaderQueue *queue);

// A writer GUID whose words grow with n.
MIGGuid KeylessQueue_guid(uint32_t n);

// Commits an entry whose sample, sn and writer are filled as the commit path does (see
// KeylessQueue::commit), without counting it against the limits (a pending entry already is).
void KeylessQueue_commitEntry(PRESPsReaderQueue *queue, PRESPsReaderQueueEntry *entry,
                              const QAVClockTime &now, QAVClockTime lifespan, PRESQuerySlotChanges *changes);

// A queue of Pair samples. The clock reads now, which the test moves. The destructor checks the
// invariants, deletes the queue and fails the test when user samples were not all given back.
class KeylessQueue {
public:
    // property NULL: the queue's defaults.
    explicit KeylessQueue(const PRESPsReaderQueueProperty *property = nullptr,
                          const PRESPsReaderQueueInfoCallbacks *infoCallbacks = nullptr);
    ~KeylessQueue();
    KeylessQueue(const KeylessQueue &) = delete;
    KeylessQueue &operator=(const KeylessQueue &) = delete;

    // The defaults, to change before constructing.
    static PRESPsReaderQueueProperty defaultProperty();

    PRESPsReaderQueue *get() const { return queue_; }
    PRESPsReaderQueue *operator->() const { return queue_; }
    ::testing::AssertionResult check() const { return KeylessQueue_checkInvariants(queue_); }

    // Commits one NOT_READ sample {0, value} of writer as the commit path leaves it: appended to
    // the committed list with the next reception sequence, counted, stamped with now (arrival,
    // reception, deadline base) and the lifespan, the instance back to ALIVE and NEW (a pending
    // placeholder consumed, the no-writers generation raised and the expirations re-derived),
    // evaluated by the active query slots. NULL when no entry could be had.
    PRESPsReaderQueueEntry *commit(int32_t value, const MIGGuid &writer = KeylessQueue_guid(1),
                                   QAVClockTime lifespan = QAVClockTime_INFINITE);
    // One more NOT_READ sample {0, value} in a committed entry, as a batch's run holds several:
    // a record from the sample pool with its data, counted and evaluated like the first. NULL
    // when no sample could be had.
    PRESPsReaderQueueSample *addSample(PRESPsReaderQueueEntry *entry, int32_t value);
    // The last alive writer leaves: the NO_WRITERS transition with its placeholder.
    void loseLastWriter(const MIGGuid &writer = KeylessQueue_guid(1));

    void advance(int32_t seconds, uint32_t fraction = 0);

    PairEndpoint endpoint;
    PRESTypePlugin plugin;
    QAVClockTime now = {100, 0};
    PRESQuerySlotChanges changes = {};

private:
    struct Clock {
        QAVClock clock;  // first: handed to the queue as its clock
        KeylessQueue *owner;
    };
    static int readClock(QAVClock *clock, QAVClockTime *out);

    Clock clock_{};
    PRESPsReaderQueue *queue_ = nullptr;
};

}  // namespace prestest
