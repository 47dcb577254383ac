// The keyless reader queue's query slots: set-up with the inventory of committed samples (on the
// samples or on their serialized form), the counts and reports as samples and the placeholder
// come and go, and removal.
#include <gtest/gtest.h>

#include <cstring>

#include "pres/tests/keyless_queue_fixture.h"
#include "wire/cdr/stream.h"
#include "wire/cdr/type_plugin.h"

namespace prestest {
namespace {

bool everything(void *, void *, void *, const void *) {
    return true;
}

bool evenValue(void *, void *, void *, const void *sample) {
    return static_cast<const Pair *>(sample)->value % 2 == 0;
}

// The serialized form of a Pair without encapsulation: id, then value, each 4 octets.
bool evenSerializedValue(void *, void *, void *, const void *stream) {
    const auto *s = static_cast<const QAVCdrStream *>(stream);
    if (s->bufferLength != 8) {
        return false;
    }
    int32_t value = 0;
    std::memcpy(&value, s->buffer + 4, sizeof(value));
    return value % 2 == 0;
}

PRESPsReaderQueueProperty withSlots(int32_t slots) {
    PRESPsReaderQueueProperty p = KeylessQueue::defaultProperty();
    p.qos.maxQueryConditionFilters = slots;
    return p;
}

void setSlot(KeylessQueue &queue, int32_t slot, PRESCstReaderCollatorQueryFunction filter,
             PRESCstReaderCollatorQueryFunction serialized = nullptr) {
    PRESPsReaderQueue_setQueryCondition(queue.get(), slot, nullptr, nullptr, filter, serialized, nullptr, 0,
                                        &queue.changes);
}

TEST(KeylessQueueQuery, InventoryCountsTheCommittedSamplesThatPass) {
    const struct {
        const char *name;
        int32_t tag;
    } cases[] = {{"on the sample", PRES_TYPEPLUGIN_TAG_DEFAULT},
                 {"on the serialized sample", PRES_PS_READER_QUEUE_SERIALIZED_FILTER_TAG}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const PRESPsReaderQueueProperty p = withSlots(2);
        KeylessQueue queue(&p);
        ASSERT_NE(queue.get(), nullptr);
        queue.plugin.tag = c.tag;
        for (int32_t value = 1; value <= 4; ++value) {
            ASSERT_NE(queue.commit(value), nullptr);
        }
        setSlot(queue, 1, evenValue, evenSerializedValue);
        ASSERT_TRUE(queue.check());
        EXPECT_EQ(queue->querySlots[1].unreadCount, 2);
        EXPECT_EQ(queue->querySlots[1].readCount, 0);
        EXPECT_EQ(REDAInlineList_getSize(&queue->querySlots[1].members), 2);
        EXPECT_EQ(queue.changes.mask, 1u << 1);
        EXPECT_EQ(queue.changes.states[1], 0x002);
        int32_t value = 1;
        for (const PRESPsReaderQueueEntry *e = queue->committedHead; e != nullptr;
             e = e->committedNext, ++value) {
            EXPECT_EQ(e->firstSample.querySlotMask, value % 2 == 0 ? 2u : 0u) << "value " << value;
        }
        // New samples join the slot as they are committed.
        ASSERT_NE(queue.commit(6), nullptr);
        EXPECT_EQ(queue->querySlots[1].unreadCount, 3);
        EXPECT_TRUE(queue.check());
    }
}

// The placeholder counts in every active slot; a slot set later counts it in that slot only.
TEST(KeylessQueueQuery, PlaceholderEntersEveryActiveSlot) {
    const PRESPsReaderQueueProperty p = withSlots(3);
    KeylessQueue queue(&p);
    ASSERT_NE(queue.get(), nullptr);
    setSlot(queue, 0, evenValue);
    setSlot(queue, 1, evenValue);
    ASSERT_NE(queue.commit(1), nullptr);  // passes neither
    queue.changes = {};
    queue.loseLastWriter();
    ASSERT_TRUE(queue.check());
    EXPECT_EQ(queue->querySlots[0].unreadCount, 1);
    EXPECT_EQ(queue->querySlots[1].unreadCount, 1);
    EXPECT_EQ(queue.changes.mask, 0x3u);
    EXPECT_EQ(queue.changes.states[0], 0x200);
    EXPECT_EQ(queue.changes.states[1], 0x200);

    queue.changes = {};
    setSlot(queue, 2, everything);
    ASSERT_TRUE(queue.check());
    EXPECT_EQ(queue->querySlots[0].unreadCount, 1);
    EXPECT_EQ(queue->querySlots[1].unreadCount, 1);
    EXPECT_EQ(queue->querySlots[2].unreadCount, 2);  // the sample and the placeholder
    EXPECT_EQ(queue.changes.mask, 1u << 2);
    EXPECT_EQ(queue.changes.states[2], 0x200);

    // The writer comes back: the placeholder leaves every slot; slots left empty are reported.
    queue.changes = {};
    ASSERT_NE(queue.commit(3), nullptr);
    EXPECT_TRUE(queue.check());
    EXPECT_EQ(queue->querySlots[0].unreadCount, 0);
    EXPECT_EQ(queue->querySlots[2].unreadCount, 2);
    EXPECT_EQ(queue.changes.mask & 0x3u, 0x3u);
    EXPECT_EQ(queue.changes.states[0], 0);
}

TEST(KeylessQueueQuery, ExpiredMembersLeaveTheSlot) {
    const PRESPsReaderQueueProperty p = withSlots(1);
    KeylessQueue queue(&p);
    ASSERT_NE(queue.get(), nullptr);
    setSlot(queue, 0, everything);
    ASSERT_NE(queue.commit(1, KeylessQueue_guid(1), {1, 0}), nullptr);
    ASSERT_EQ(queue->querySlots[0].unreadCount, 1);
    queue.changes = {};
    queue.advance(1);
    PRESPsReaderQueue_pruneAndUpdate(queue.get(), &queue.now, 0, 0, nullptr, 0, nullptr, 0, nullptr,
                                     &queue.changes);
    EXPECT_EQ(queue->querySlots[0].unreadCount, 0);
    EXPECT_EQ(REDAInlineList_getSize(&queue->querySlots[0].members), 0);
    EXPECT_EQ(queue.changes.mask, 1u);
    EXPECT_EQ(queue.changes.states[0], 0);
    EXPECT_TRUE(queue.check());
}

// Clearing or replacing a slot drops its members' nodes and bits; samples and loans stay.
TEST(KeylessQueueQuery, ClearingASlotLeavesSamplesAndLoans) {
    const PRESPsReaderQueueProperty p = withSlots(2);
    KeylessQueue queue(&p);
    ASSERT_NE(queue.get(), nullptr);
    setSlot(queue, 0, everything);
    setSlot(queue, 1, everything);
    PRESPsReaderQueueEntry *entry = queue.commit(2);
    ASSERT_NE(entry, nullptr);
    entry->firstSample.loanCount = entry->loanCount = queue->loanedSampleCount = 1;

    setSlot(queue, 0, evenValue);  // replaced: cleared first, no second node
    ASSERT_TRUE(queue.check());
    EXPECT_EQ(REDAInlineList_getSize(&entry->firstSample.filterMemberNodes), 2);

    PRESPsReaderQueue_clearQueryCondition(queue.get(), 1);
    EXPECT_EQ(queue->activeQuerySlotMask, 1u);
    EXPECT_EQ(entry->firstSample.querySlotMask, 1u);
    EXPECT_EQ(REDAInlineList_getSize(&entry->firstSample.filterMemberNodes), 1);
    EXPECT_EQ(queue->querySlots[1].unreadCount, 0);
    EXPECT_EQ(entry->loanCount, 1);
    EXPECT_EQ(queue->committedSampleCount, 1);
    EXPECT_EQ(static_cast<Pair *>(entry->firstSample.data)->value, 2);
    EXPECT_TRUE(queue.check());
    entry->firstSample.loanCount = entry->loanCount = queue->loanedSampleCount = 0;
}

// A member read moves from the slot's NOT_READ side to its READ side; the placeholder moves in
// every active slot.
TEST(KeylessQueueQuery, ReadMovesMembersBetweenTheSides) {
    const PRESPsReaderQueueProperty p = withSlots(2);
    KeylessQueue queue(&p);
    ASSERT_NE(queue.get(), nullptr);
    setSlot(queue, 0, everything);
    setSlot(queue, 1, evenValue);
    PRESPsReaderQueueEntry *entry = queue.commit(1);
    ASSERT_NE(entry, nullptr);
    queue.changes = {};
    PRESPsReaderQueue_sampleChangesStateInQuerySlots(
        queue.get(), &entry->firstSample, PRES_NOT_READ_SAMPLE_STATE, PRES_READ_SAMPLE_STATE, &queue.changes);
    EXPECT_EQ(queue->querySlots[0].readCount, 1);
    EXPECT_EQ(queue->querySlots[0].unreadCount, 0);
    EXPECT_EQ(queue->querySlots[1].readCount, 0) << "not a member";
    EXPECT_EQ(queue.changes.mask, 1u);
    EXPECT_EQ(queue.changes.states[0], 0x001);
    // Undo, so that the queue agrees with its sample again.
    PRESPsReaderQueue_sampleChangesStateInQuerySlots(queue.get(), &entry->firstSample, PRES_READ_SAMPLE_STATE,
                                                     PRES_NOT_READ_SAMPLE_STATE, &queue.changes);

    queue.loseLastWriter();
    queue.changes = {};
    PRESPsReaderQueue_sampleChangesStateInQuerySlots(queue.get(), nullptr, PRES_NOT_READ_SAMPLE_STATE,
                                                     PRES_READ_SAMPLE_STATE, &queue.changes);
    EXPECT_EQ(queue->querySlots[0].readCount, 1);
    EXPECT_EQ(queue->querySlots[1].readCount, 1);
    EXPECT_EQ(queue->querySlots[1].unreadCount, 0);
    EXPECT_EQ(queue.changes.mask, 3u);
    EXPECT_EQ(queue.changes.states[1], 0x100);  // NO_WRITERS, NEW, READ
    PRESPsReaderQueue_sampleChangesStateInQuerySlots(queue.get(), nullptr, PRES_READ_SAMPLE_STATE,
                                                     PRES_NOT_READ_SAMPLE_STATE, &queue.changes);
    EXPECT_TRUE(queue.check());
}

// A slot index the queue has no slot for is ignored.
TEST(KeylessQueueQuery, SlotsBeyondTheConfiguredCountAreIgnored) {
    const PRESPsReaderQueueProperty p = withSlots(1);
    KeylessQueue queue(&p);
    ASSERT_NE(queue.get(), nullptr);
    setSlot(queue, 1, everything);
    setSlot(queue, -1, everything);
    EXPECT_EQ(queue->activeQuerySlotMask, 0u);
    PRESPsReaderQueue_clearQueryCondition(queue.get(), 5);
    KeylessQueue none;
    ASSERT_NE(none.get(), nullptr);
    setSlot(none, 0, everything);
    EXPECT_EQ(none->activeQuerySlotMask, 0u);
}

}  // namespace
}  // namespace prestest
