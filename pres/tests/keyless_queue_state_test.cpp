// The keyless reader queue's implicit instance: the reader state mask, the NO_WRITERS placeholder,
// expiration of committed entries (lifespan and autopurge) and the requested deadline.
#include <gtest/gtest.h>

#include "platform/tests/log_capture.h"
#include "pres/tests/keyless_queue_fixture.h"

namespace prestest {
namespace {

constexpr PRESInstanceState NEW = PRES_NEW_VIEW_STATE;
constexpr PRESInstanceState NOT_NEW = PRES_NOT_NEW_VIEW_STATE;
constexpr PRESInstanceState ALIVE = PRES_ALIVE_INSTANCE_STATE;
constexpr PRESInstanceState DISPOSED = PRES_NOT_ALIVE_DISPOSED_INSTANCE_STATE;
constexpr PRESInstanceState NO_WRITERS = PRES_NOT_ALIVE_NO_WRITERS_INSTANCE_STATE;

// The mask has four bits per instance state: ALIVE in bits 0 to 3, DISPOSED in 4 to 7, NO_WRITERS
// in 8 to 11. Inside a group the order is NEW read, NEW unread, NOT_NEW read, NOT_NEW unread. So
// one unread sample with NOT_NEW and DISPOSED sets bit 4 + 3, which is 0x080.
TEST(KeylessQueueState, StateMaskFromQueueState) {
    const struct {
        // Only zero or not zero matters for the two counts: 2 read and 3 unread set one bit each,
        // just as 1 and 1 would.
        int32_t read;
        int32_t unread;
        PRESInstanceState view;
        PRESInstanceState instance;
        PRESReaderStateMask expected;
    } cases[] = {
        {0, 0, NEW, ALIVE, 0x000},
        {1, 0, NEW, ALIVE, 0x001},
        {0, 1, NEW, ALIVE, 0x002},
        {2, 3, NOT_NEW, ALIVE, 0x00C},
        {1, 1, NEW, DISPOSED, 0x030},
        {0, 1, NOT_NEW, DISPOSED, 0x080},
        {1, 0, NEW, NO_WRITERS, 0x100},
        {0, 1, NOT_NEW, NO_WRITERS, 0x800},
        {5, 5, NOT_NEW, NO_WRITERS, 0xC00},
        {1, 1, 0, ALIVE, 0x000},
        {1, 1, NEW, 0, 0x000},  // no sample yet: nothing to report
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.read << " read, " << c.unread << " unread, view " << c.view
                                          << ", instance " << c.instance);
        EXPECT_EQ(PRESReaderStateMask_fromQueueState(c.read, c.unread, c.view, c.instance), c.expected);
    }
}

TEST(KeylessQueueState, PlaceholderReportsTheLastWritersDeparture) {
    KeylessQueue queue;
    ASSERT_NE(queue.get(), nullptr);
    ASSERT_NE(queue.commit(1), nullptr);
    EXPECT_EQ(queue->instanceState, ALIVE);
    EXPECT_EQ(queue->viewState, NEW);
    EXPECT_EQ(PRESPsReaderQueue_getStateMask(queue.get()), 0x002);
    // A value other than zero is planted here so that its reset by the departure shows below.
    queue->lastAcceptedTime = {99, 0};

    // The clock moves from 100 to 101, so the departure times checked below cannot be mistaken for
    // the sample's arrival time.
    queue.advance(1);
    const MIGGuid writer = KeylessQueue_guid(7);
    queue.loseLastWriter(writer);
    ASSERT_TRUE(queue.check());
    EXPECT_EQ(queue->instanceState, NO_WRITERS);
    EXPECT_EQ(queue->placeholderPending, 1);
    EXPECT_EQ(queue->placeholderSampleState, PRES_NOT_READ_SAMPLE_STATE);
    EXPECT_EQ(queue->entriesWithUnreadSamples, 2);  // the sample and the placeholder
    EXPECT_EQ(queue->placeholderGuidValid, 1);
    EXPECT_EQ(queue->placeholderWriterGuid.objectId, writer.objectId);
    EXPECT_EQ(queue->noWritersTime.sec, 101);
    EXPECT_EQ(queue->placeholderReceptionTime.sec, 101);
    // The placeholder takes a reception sequence number like a sample does, which orders it after
    // what was received before. The counter then stands at 3, the next number to give out.
    EXPECT_EQ(REDASequenceNumber_toInt64(&queue->placeholderReceptionSequence), 2);  // after the sample's 1
    EXPECT_EQ(REDASequenceNumber_toInt64(&queue->receptionSequenceCounter), 3);
    EXPECT_EQ(queue->lastAcceptedTime.sec, 0);
    // Nothing has been read, so the view is still NEW. The unread bit moves from the ALIVE group
    // (0x002) to the NO_WRITERS group (0x200).
    EXPECT_EQ(PRESPsReaderQueue_getStateMask(queue.get()), 0x200);

    // The next committed sample brings the instance back: placeholder consumed, new generation.
    ASSERT_NE(queue.commit(2), nullptr);
    ASSERT_TRUE(queue.check());
    EXPECT_EQ(queue->placeholderPending, 0);
    EXPECT_EQ(queue->placeholderGuidValid, 0);
    EXPECT_EQ(queue->noWritersGenerationCount, 1);
    EXPECT_EQ(queue->instanceState, ALIVE);
    // Still 2, but made up differently: the consumed placeholder went out of the count and the new
    // sample came in.
    EXPECT_EQ(queue->entriesWithUnreadSamples, 2);
}

// A local unregister leaves the GUIDs as they are and re-derives no expiration.
TEST(KeylessQueueState, LocalUnregisterKeepsGuidsAndExpirations) {
    PRESPsReaderQueueProperty p = KeylessQueue::defaultProperty();
    // The delay must be finite for this test to say anything. With an infinite one the expirations
    // below would be infinite even if they had been derived again.
    p.qos.autopurgeNoWriterSamplesDelay = {5, 0};
    KeylessQueue queue(&p);
    ASSERT_NE(queue.get(), nullptr);
    ASSERT_NE(queue.commit(1), nullptr);
    // Called directly with null for the GUIDs, unlike the departure of a remote writer, which
    // records one. The state still changes to NO_WRITERS, but no expiration becomes 100 + 5 = 105.
    PRESPsReaderQueue_createPlaceholder(queue.get(), nullptr, nullptr, 0, &queue.now, &queue.now,
                                        &queue.changes);
    ASSERT_TRUE(queue.check());
    EXPECT_EQ(queue->placeholderGuidValid, 0);
    EXPECT_EQ(queue->instanceState, NO_WRITERS);
    EXPECT_TRUE(QAVClockTime_isInfinite(&queue->committedHead->expiration));
    EXPECT_TRUE(QAVClockTime_isInfinite(&queue->placeholderExpiration));
}

TEST(KeylessQueueExpire, LifespanEndsExactlyAtArrivalPlusLifespan) {
    KeylessQueue queue;
    ASSERT_NE(queue.get(), nullptr);
    queue.now = {10, 0};
    // The third argument is the lifespan, so this entry is due at 10 + 1 = 11.
    ASSERT_NE(queue.commit(1, KeylessQueue_guid(1), {1, 0}), nullptr);
    const QAVClockTime almost = {10, 0xFFBE76C8u};  // 10.999
    PRESReaderStateMask mask = 0;
    // The third argument of pruneAndUpdate is the number of samples wanted, and the result tells
    // whether that many were removed. One is wanted here and none is due, hence 0. The mask is
    // written all the same.
    EXPECT_EQ(PRESPsReaderQueue_pruneAndUpdate(queue.get(), &almost, 1, 0, nullptr, 0, nullptr, 0, &mask,
                                               &queue.changes),
              0);
    EXPECT_EQ(queue->committedSampleCount, 1);
    EXPECT_EQ(mask, 0x002);
    // Expiration is inclusive: an entry whose expiration equals the current time is due.
    const QAVClockTime eleven = {11, 0};
    EXPECT_EQ(PRESPsReaderQueue_pruneAndUpdate(queue.get(), &eleven, 1, 0, nullptr, 0, nullptr, 0, &mask,
                                               &queue.changes),
              1);
    EXPECT_EQ(queue->committedSampleCount, 0);
    // Removing the only entry must also clear the list head and the first unread pointer, which
    // would otherwise point at a returned entry.
    EXPECT_EQ(queue->committedHead, nullptr);
    EXPECT_EQ(queue->firstUnreadEntry, nullptr);
    EXPECT_EQ(mask, 0);
    EXPECT_EQ(queue.endpoint.lent, 0);  // the sample's data went back at once
    EXPECT_TRUE(queue.check());
}

// The walk stops once the asked number of samples went; only due entries go.
TEST(KeylessQueueExpire, CountStopsTheWalk) {
    KeylessQueue queue;
    ASSERT_NE(queue.get(), nullptr);
    // These three are due at 101, well before the 105 reached below, so only the wanted count can
    // keep one of them in the queue.
    for (int32_t i = 0; i < 3; ++i) {
        ASSERT_NE(queue.commit(i, KeylessQueue_guid(1), {1, 0}), nullptr);
    }
    ASSERT_NE(queue.commit(3), nullptr);  // never expires
    queue.advance(5);
    // Two of the three due entries go and the result is 1, as the wanted number was reached. Of
    // the four samples, one due and one without a lifespan remain.
    EXPECT_EQ(PRESPsReaderQueue_pruneAndUpdate(queue.get(), &queue.now, 2, 0, nullptr, 0, nullptr, 0, nullptr,
                                               &queue.changes),
              1);
    EXPECT_EQ(queue->committedSampleCount, 2);
    ASSERT_TRUE(queue.check());
    // Two are wanted again, but only one goes. The result is 0 even though a sample was removed,
    // so 0 does not mean that the queue is unchanged.
    EXPECT_EQ(PRESPsReaderQueue_pruneAndUpdate(queue.get(), &queue.now, 2, 0, nullptr, 0, nullptr, 0, nullptr,
                                               &queue.changes),
              0);  // only one more was due
    EXPECT_EQ(queue->committedSampleCount, 1);
    EXPECT_TRUE(queue.check());
}

// The autopurge example: delay 5 s, no lifespan, NO_WRITERS at 20 with two samples.
TEST(KeylessQueueExpire, AutopurgeEndsWithAnEmptyMask) {
    PRESPsReaderQueueProperty p = KeylessQueue::defaultProperty();
    p.qos.autopurgeNoWriterSamplesDelay = {5, 0};
    KeylessQueue queue(&p);
    ASSERT_NE(queue.get(), nullptr);
    queue.now = {18, 0};
    ASSERT_NE(queue.commit(1), nullptr);
    ASSERT_NE(queue.commit(2), nullptr);
    // The samples arrived at 18, but the delay runs from the departure at 20. Both entries and the
    // placeholder are therefore due at 25, not at 23.
    queue.now = {20, 0};
    queue.loseLastWriter();
    ASSERT_TRUE(queue.check());
    for (const PRESPsReaderQueueEntry *e = queue->committedHead; e != nullptr; e = e->committedNext) {
        EXPECT_EQ(e->expiration.sec, 25);
    }
    EXPECT_EQ(queue->placeholderExpiration.sec, 25);

    PRESReaderStateMask mask = 0;
    // 0xF0000000 is 15/16 of a second, so this is 24.9375, just short of 25.
    const QAVClockTime before = {24, 0xF0000000u};
    // A wanted count of 0 sets no limit: the same call at 25 removes both samples.
    PRESPsReaderQueue_pruneAndUpdate(queue.get(), &before, 0, 0, nullptr, 0, nullptr, 0, &mask,
                                     &queue.changes);
    EXPECT_EQ(queue->committedSampleCount, 2);
    EXPECT_EQ(mask, 0x200);

    // Samples and placeholder fall due together. Once all are gone nothing is read or unread, so
    // the mask is 0, while the instance itself stays NO_WRITERS.
    queue.now = {25, 0};
    PRESPsReaderQueue_pruneAndUpdate(queue.get(), &queue.now, 0, 0, nullptr, 0, nullptr, 0, &mask,
                                     &queue.changes);
    EXPECT_EQ(queue->committedSampleCount, 0);
    EXPECT_EQ(queue->placeholderPending, 0);
    EXPECT_EQ(mask, 0);
    EXPECT_EQ(queue->instanceState, NO_WRITERS);
    EXPECT_TRUE(queue.check());
}

// A writer coming back before the purge: the old samples' expiration is infinite again.
TEST(KeylessQueueExpire, ReturnToAliveCancelsTheAutopurge) {
    // The departure at 20 sets the expirations to 25. The commit at 22 comes before that and has
    // to undo them on the two older entries as well.
    PRESPsReaderQueueProperty p = KeylessQueue::defaultProperty();
    p.qos.autopurgeNoWriterSamplesDelay = {5, 0};
    KeylessQueue queue(&p);
    ASSERT_NE(queue.get(), nullptr);
    queue.now = {18, 0};
    ASSERT_NE(queue.commit(1), nullptr);
    ASSERT_NE(queue.commit(2), nullptr);
    queue.now = {20, 0};
    queue.loseLastWriter();
    queue.now = {22, 0};
    ASSERT_NE(queue.commit(3), nullptr);
    ASSERT_TRUE(queue.check());
    for (const PRESPsReaderQueueEntry *e = queue->committedHead; e != nullptr; e = e->committedNext) {
        EXPECT_TRUE(QAVClockTime_isInfinite(&e->expiration));
    }
    // 30 is past the old expiration of 25, so an entry that had kept it would be removed here.
    queue.now = {30, 0};
    PRESPsReaderQueue_pruneAndUpdate(queue.get(), &queue.now, 0, 0, nullptr, 0, nullptr, 0, nullptr,
                                     &queue.changes);
    EXPECT_EQ(queue->committedSampleCount, 3);
    EXPECT_TRUE(queue.check());
}

// A consumed placeholder's old expiration must not consume the next one at once.
TEST(KeylessQueueExpire, ASecondDepartureGetsAFreshPlaceholder) {
    PRESPsReaderQueueProperty p = KeylessQueue::defaultProperty();
    p.qos.autopurgeNoWriterSamplesDelay = {5, 0};
    KeylessQueue queue(&p);
    ASSERT_NE(queue.get(), nullptr);
    ASSERT_NE(queue.commit(1), nullptr);
    queue.loseLastWriter();
    // The first departure at 100 made sample and placeholder due at 105. At 110 this prune
    // consumes both, which leaves 105 behind as the old value.
    queue.advance(10);
    PRESPsReaderQueue_pruneAndUpdate(queue.get(), &queue.now, 0, 0, nullptr, 0, nullptr, 0, nullptr,
                                     &queue.changes);
    ASSERT_EQ(queue->placeholderPending, 0);
    ASSERT_NE(queue.commit(2), nullptr);
    queue.advance(1);
    // The second departure is at 111, so the new expiration has to be 116. Had 105 been kept, the
    // new placeholder would be past due from the start.
    queue.loseLastWriter();
    EXPECT_EQ(queue->placeholderPending, 1);
    EXPECT_EQ(queue->placeholderExpiration.sec, queue.now.sec + 5);
    EXPECT_TRUE(queue.check());
}

// A writer's new lifespan applies to its entries only, from their arrival.
TEST(KeylessQueueExpire, NewLifespanOfOneWriter) {
    KeylessQueue queue;
    ASSERT_NE(queue.get(), nullptr);
    const MIGGuid a = KeylessQueue_guid(1);
    const MIGGuid b = KeylessQueue_guid(2);
    ASSERT_NE(queue.commit(1, a), nullptr);
    ASSERT_NE(queue.commit(2, b), nullptr);
    // Both samples arrived at 100 without a lifespan. With 2 s counted from arrival, an entry of
    // writer a is due at 102, which has passed at 103. Counted from now, it would last until 105
    // and stay.
    queue.advance(3);
    const QAVClockTime lifespan = {2, 0};
    // The fourth argument asks for an update ahead of the pruning, and the GUID limits it to the
    // entries of that writer. One call thus derives the new expiration and removes what it makes
    // due.
    PRESPsReaderQueue_pruneAndUpdate(queue.get(), &queue.now, 0, 1, &a, PRES_PS_READER_QUEUE_EXPIRE_LIFESPAN,
                                     &lifespan, 1, nullptr, &queue.changes);
    ASSERT_EQ(queue->committedSampleCount, 1);
    EXPECT_EQ(queue->committedHead->writerGuid.objectId, b.objectId);
    EXPECT_TRUE(queue.check());
}

// The placeholder stands for a NO_WRITERS instance, so a disposed delay does not apply to it. The
// call logs a failed precondition and leaves the placeholder's expiration at 105.
TEST(KeylessQueueExpire, DisposedUpdateOnThePlaceholderIsRefused) {
    PRESPsReaderQueueProperty p = KeylessQueue::defaultProperty();
    p.qos.autopurgeNoWriterSamplesDelay = {5, 0};
    KeylessQueue queue(&p);
    ASSERT_NE(queue.get(), nullptr);
    ASSERT_NE(queue.commit(1), nullptr);
    queue.loseLastWriter();
    // Taken by value before the call, so the comparison below is with the old expiration.
    const QAVClockTime placeholderExpiration = queue->placeholderExpiration;
    // The capture has to be in place before the call, because the refusal shows only in the log
    // and in the unchanged state.
    LogCapture capture(&QAVLog_g_maskPres);
    const QAVClockTime delay = {1, 0};
    PRESPsReaderQueue_pruneAndUpdate(queue.get(), &queue.now, 0, 1, nullptr,
                                     PRES_PS_READER_QUEUE_EXPIRE_DISPOSED, &delay, 0, nullptr,
                                     &queue.changes);
    EXPECT_TRUE(capture.contains("PRESPsReaderQueue_pruneAndUpdate:!precondition\n")) << capture.text();
    EXPECT_EQ(QAVClockTime_compare(&queue->placeholderExpiration, &placeholderExpiration), 0);
    EXPECT_EQ(queue->placeholderPending, 1);
    EXPECT_EQ(queue->committedSampleCount, 1);  // the instance is not disposed: its entries stay
    EXPECT_TRUE(queue.check());
}

// An expired entry with a sample on loan leaves the queue's lists and counts at once but waits
// for the loan; its sample is marked, not freed.
TEST(KeylessQueueExpire, LoanedEntryWaitsForItsLoan) {
    KeylessQueue queue;
    ASSERT_NE(queue.get(), nullptr);
    PRESPsReaderQueueEntry *entry = queue.commit(1, KeylessQueue_guid(1), {1, 0});
    ASSERT_NE(entry, nullptr);
    // The first sample is part of the entry itself, so it is valid only as long as the entry is.
    PRESPsReaderQueueSample *sample = &entry->firstSample;
    // As a read leaves it: READ and lent.
    sample->sampleState = PRES_READ_SAMPLE_STATE;
    // The entry's only sample changes from unread to read, so the entry moves from one queue count
    // to the other and no unread entry is left. All these fields must agree or check() fails.
    entry->readSampleCount = 1;
    --queue->entriesWithUnreadSamples;
    ++queue->entriesWithReadSamples;
    queue->firstUnreadEntry = nullptr;
    // A loan is counted on the sample, on its entry and on the queue, and the three are raised and
    // lowered together.
    sample->loanCount = entry->loanCount = queue->loanedSampleCount = 1;
    ASSERT_TRUE(queue.check());

    // At 102 the entry is past its expiration of 101, so only the loan keeps its memory in use.
    queue.advance(2);
    EXPECT_EQ(PRESPsReaderQueue_pruneAndUpdate(queue.get(), &queue.now, 1, 0, nullptr, 0, nullptr, 0, nullptr,
                                               &queue.changes),
              0);  // a sample on loan does not count as removed
    EXPECT_EQ(queue->committedHead, nullptr);
    EXPECT_EQ(entry->removed, 1);
    EXPECT_EQ(sample->removed, 1);
    EXPECT_EQ(queue->entriesWithReadSamples, 0);
    // The storage and the endpoint's data are still held, although the entry no longer shows in
    // the list or the read count.
    EXPECT_EQ(queue->allocatedSampleCount, 1);
    EXPECT_EQ(queue.endpoint.lent, 1);
    EXPECT_TRUE(queue.check());

    // What finish does when the loan ends.
    sample->loanCount = entry->loanCount = queue->loanedSampleCount = 0;
    PRESPsReaderQueue_returnSample(queue.get(), sample);
    --queue->countedSampleCount;
    PRESPsReaderQueue_returnQueueEntry(entry, queue.get());
    EXPECT_TRUE(queue.check());
}

// An expired entry of three samples, one READ and lent, one READ, one NOT_READ, in a query slot:
// the two not on loan go at once with their data and their slot membership; the lent one stays
// marked until its loan ends, and the queue's counts no longer see any of them.
TEST(KeylessQueueExpire, ExpiredEntryOnLoanFreesTheSamplesNotLent) {
    PRESPsReaderQueueProperty p = KeylessQueue::defaultProperty();
    // Makes room for one query slot, the slot 0 used below.
    p.qos.maxQueryConditionFilters = 1;
    KeylessQueue queue(&p);
    ASSERT_NE(queue.get(), nullptr);
    // This filter accepts every sample, so all three become members of slot 0 and their removal
    // from it can be checked.
    PRESPsReaderQueue_setQueryCondition(
        queue.get(), 0, nullptr, nullptr, [](void *, void *, void *, const void *) { return true; }, nullptr,
        nullptr, 0, &queue.changes);
    PRESPsReaderQueueEntry *entry = queue.commit(1, KeylessQueue_guid(1), {1, 0});
    ASSERT_NE(entry, nullptr);
    PRESPsReaderQueueSample *second = queue.addSample(entry, 2);
    ASSERT_NE(queue.addSample(entry, 3), nullptr);
    ASSERT_NE(second, nullptr);
    PRESPsReaderQueueSample *lent = &entry->firstSample;
    // A read of the first two, the first still lent: READ on both sides of the queue and slot.
    for (PRESPsReaderQueueSample *read : {lent, second}) {
        read->sampleState = PRES_READ_SAMPLE_STATE;
        PRESPsReaderQueue_sampleChangesStateInQuerySlots(queue.get(), read, PRES_NOT_READ_SAMPLE_STATE,
                                                         PRES_READ_SAMPLE_STATE, &queue.changes);
    }
    // The third sample is unread, so the entry now belongs to both counts. The read count goes up,
    // and the unread count stays as it is.
    entry->readSampleCount = 2;
    ++queue->entriesWithReadSamples;
    lent->loanCount = entry->loanCount = queue->loanedSampleCount = 1;
    ASSERT_TRUE(queue.check());
    ASSERT_EQ(queue.endpoint.lent, 3);

    // Cleared so that the slot changes checked below come from the prune and not from the commit
    // or the reads.
    queue.changes = {};
    queue.advance(2);
    PRESPsReaderQueue_pruneAndUpdate(queue.get(), &queue.now, 0, 0, nullptr, 0, nullptr, 0, nullptr,
                                     &queue.changes);
    EXPECT_EQ(queue->committedHead, nullptr);
    EXPECT_EQ(queue->committedSampleCount, 0);
    EXPECT_EQ(queue->entriesWithReadSamples, 0);
    EXPECT_EQ(queue->entriesWithUnreadSamples, 0);
    // The lent sample has left the slot too, so the slot's counts and member list are empty while
    // the loan is still open.
    EXPECT_EQ(queue->querySlots[0].readCount, 0);
    EXPECT_EQ(queue->querySlots[0].unreadCount, 0);
    EXPECT_EQ(REDAInlineList_getSize(&queue->querySlots[0].members), 0);
    // Bit 0 reports that slot 0 changed, and its new state mask is 0 because no member is left.
    EXPECT_EQ(queue.changes.mask, 1u);
    EXPECT_EQ(queue.changes.states[0], 0);
    EXPECT_EQ(queue.endpoint.lent, 1) << "only the lent sample keeps its data";
    EXPECT_EQ(queue->allocatedSampleCount, 1);
    // The counted number still includes the lent sample, while the committed number is already 0.
    // It goes down only when the loan ends.
    EXPECT_EQ(queue->countedSampleCount, 1);
    EXPECT_EQ(lent->removed, 1);
    EXPECT_EQ(REDAInlineList_getSize(&entry->samples), 0);
    EXPECT_TRUE(queue.check());

    // What finish does when the loan ends.
    lent->loanCount = entry->loanCount = queue->loanedSampleCount = 0;
    PRESPsReaderQueue_returnSample(queue.get(), lent);
    --queue->countedSampleCount;
    PRESPsReaderQueue_returnQueueEntry(entry, queue.get());
    EXPECT_TRUE(queue.check());
}

// A writer passes if it is stronger than the owner, or equally strong with a GUID that is not
// higher. The owner therefore passes against itself, and a tie has one clear winner.
TEST(KeylessQueueOwnership, WhoMayTakeTheOwnersPlace) {
    const struct {
        const char *name;
        bool owned;
        // Without an owner the GUID is zero and the strength is the no-owner constant, which even
        // a writer of strength 0 can replace.
        int32_t ownerStrength;
        uint32_t ownerGuid;
        int32_t strength;
        uint32_t guid;
        int expected;
    } cases[] = {
        {"no owner", false, PRES_PS_READER_QUEUE_NO_OWNER_STRENGTH, 0, 0, 5, 1},
        {"stronger", true, 5, 2, 6, 9, 1},
        {"weaker", true, 5, 2, 4, 1, 0},
        {"equal, lower GUID", true, 5, 2, 5, 1, 1},
        {"equal, the owner itself", true, 5, 2, 5, 2, 1},
        {"equal, higher GUID", true, 5, 2, 5, 3, 0},
    };
    KeylessQueue queue;
    ASSERT_NE(queue.get(), nullptr);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        queue->ownerGuid = c.owned ? KeylessQueue_guid(c.ownerGuid) : MIGGuid{};
        queue->ownerStrength = c.ownerStrength;
        PRESPsReaderQueueRemoteWriterQueue writer{};
        writer.writerGuid = KeylessQueue_guid(c.guid);
        writer.ownershipStrength = c.strength;
        EXPECT_EQ(PRESPsReaderQueue_canTakeOwnership(queue.get(), &writer), c.expected);
    }
}

// The election takes the strongest alive writer that has not missed its deadline, the lowest GUID
// among equals.
TEST(KeylessQueueOwnership, ElectionTakesTheStrongestEligibleWriter) {
    KeylessQueue queue;
    ASSERT_NE(queue.get(), nullptr);
    PRESPsReaderQueueRemoteWriterQueue writers[5] = {};
    const struct {
        uint32_t guid;
        int32_t strength;
        int32_t alive;
        int32_t missed;
    } setup[] = {{4, 7, 1, 0}, {1, 9, 0, 0}, {3, 7, 1, 0}, {2, 8, 1, 1}, {5, 7, 1, 0}};
    for (int i = 0; i < 5; ++i) {
        writers[i].writerGuid = KeylessQueue_guid(setup[i].guid);
        writers[i].ownershipStrength = setup[i].strength;
        writers[i].alive = setup[i].alive;
        writers[i].deadlineMissed = setup[i].missed;
        writers[i].next = i < 4 ? &writers[i + 1] : nullptr;
    }
    queue->remoteWriterHead = &writers[0];
    PRESPsReaderQueue_selectOwner(queue.get(), 0);
    EXPECT_EQ(queue->ownerGuid.objectId, KeylessQueue_guid(3).objectId);
    EXPECT_EQ(queue->ownerStrength, 7);
    // The writers are local and are destroyed before the queue, so the list is emptied again
    // before teardown.
    queue->remoteWriterHead = nullptr;
}

TEST(KeylessQueueDeadline, MissedWhenNoSampleCameWithinThePeriod) {
    PRESPsReaderQueueProperty p = KeylessQueue::defaultProperty();
    p.qos.deadlinePeriod = {2, 0};
    KeylessQueue queue(&p);
    ASSERT_NE(queue.get(), nullptr);
    QAVClockTime next = {};
    queue.now = {10, 0};
    // A finite period alone is not enough: until startDeadline gives a base time, no deadline can
    // be missed.
    EXPECT_EQ(PRESPsReaderQueue_checkDeadline(queue.get(), &next, &queue.now), 0) << "not started";
    PRESPsReaderQueue_startDeadline(queue.get(), &queue.now);
    ASSERT_NE(queue.commit(1), nullptr);  // the last sample at 10

    // The period runs from the sample at 10, so at 11.9 the deadline is not missed and the next
    // check is due at 12.
    const QAVClockTime early = {11, 0xE6666666u};  // 11.9
    EXPECT_EQ(PRESPsReaderQueue_checkDeadline(queue.get(), &next, &early), 0);
    EXPECT_EQ(next.sec, 12);
    EXPECT_EQ(next.frac, 0u);
    // The boundary is inclusive: at exactly 10 + 2 = 12 the deadline is missed. The base then
    // moves to 12, which puts the next deadline at 14 and keeps one miss from being reported again
    // at once.
    const QAVClockTime due = {12, 0};
    EXPECT_EQ(PRESPsReaderQueue_checkDeadline(queue.get(), &next, &due), 1);
    EXPECT_EQ(next.sec, 14);
    EXPECT_EQ(queue->deadlineBase.sec, 12);

    // An infinite period switches the check off although it was started: even at 100 nothing is
    // missed, and the next time is infinite.
    PRESPsReaderQueue_setDeadline(queue.get(), &QAVClockTime_INFINITE);
    const QAVClockTime late = {100, 0};
    EXPECT_EQ(PRESPsReaderQueue_checkDeadline(queue.get(), &next, &late), 0);
    EXPECT_TRUE(QAVClockTime_isInfinite(&next));
}

// Under exclusive ownership a missed deadline hands the instance to the next eligible writer and
// marks the old owner.
TEST(KeylessQueueDeadline, MissedDeadlineReelectsTheOwner) {
    PRESPsReaderQueueProperty p = KeylessQueue::defaultProperty();
    p.qos.deadlinePeriod = {2, 0};
    p.qos.ownershipKind = 1;
    KeylessQueue queue(&p);
    ASSERT_NE(queue.get(), nullptr);
    PRESPsReaderQueueRemoteWriterQueue strong{};
    PRESPsReaderQueueRemoteWriterQueue weak{};
    strong.writerGuid = KeylessQueue_guid(1);
    strong.ownershipStrength = 5;
    weak.writerGuid = KeylessQueue_guid(2);
    weak.ownershipStrength = 3;
    // Both writers must be alive to be eligible, so only the missed deadline can decide between
    // them.
    strong.alive = weak.alive = 1;
    strong.next = &weak;
    weak.prev = &strong;
    queue->remoteWriterHead = &strong;
    queue->remoteWriterTail = &weak;
    // The owner is set by hand to the stronger writer, as an election would leave it.
    queue->ownerGuid = strong.writerGuid;
    queue->ownerStrength = 5;
    PRESPsReaderQueue_startDeadline(queue.get(), &queue.now);
    // No sample came since the start at 100, so at 102 the 2 s period is over.
    queue.advance(2);
    QAVClockTime next = {};
    EXPECT_EQ(PRESPsReaderQueue_checkDeadline(queue.get(), &next, &queue.now), 1);
    // The mark is what shuts the old owner out. Its strength of 5 still beats 3, so without it the
    // election would choose the same writer again.
    EXPECT_EQ(strong.deadlineMissed, 1);
    EXPECT_EQ(queue->ownerGuid.objectId, weak.writerGuid.objectId);
    EXPECT_EQ(queue->ownerStrength, 3);
    // Both ends of the list point at local writers that are destroyed before the queue, so they
    // are cleared here.
    queue->remoteWriterHead = queue->remoteWriterTail = nullptr;
}

}  // namespace
}  // namespace prestest
