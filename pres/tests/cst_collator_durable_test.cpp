// The durable reader state in its least form, and what the keyed reader queue keeps in it.
#include <gtest/gtest.h>

#include <memory>

#include "pres/reader/virtual_writer_list.h"
#include "pres/tests/cst_collator_fixture.h"

namespace prestest {
namespace {

PRESOdbcDatabaseConnection *connection(uintptr_t n) {
    return reinterpret_cast<PRESOdbcDatabaseConnection *>(n);
}

struct ListGuard {
    PRESReaderQueueVirtualWriterList *list;
    ~ListGuard() { PRESReaderQueueVirtualWriterList_delete(list); }
};

PRESReaderQueueVirtualWriterListProperty listProperty(int32_t checkpointFrequency, int32_t maxWriters) {
    return {{1, maxWriters, -1}, 1, checkpointFrequency, 0, 0, {30, 0}};
}

// A list restores what an earlier list wrote on the same connection and key, and nothing else.
TEST(CstCollatorDurable, RowsOutliveTheirListOnTheSameConnectionAndKey) {
    const unsigned char key[16] = {0xd1, 1};
    const unsigned char otherKey[16] = {0xd1, 2};
    const MIGGuid writer = CstCollator_guid(4);
    const PRESReaderQueueVirtualWriterListProperty property = listProperty(1, -1);
    {
        ListGuard earlier{PRESReaderQueueVirtualWriterList_new(key, &property, connection(0xd1))};
        ASSERT_NE(earlier.list, nullptr);
        PRESReaderQueueVirtualWriter *record =
            PRESReaderQueueVirtualWriterList_assertEntry(earlier.list, &writer, 1);
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(PRESReaderQueueVirtualWriterList_assertEntry(earlier.list, &writer, 1), record);
        record->lastSn = {0, 42};
        ASSERT_TRUE(PRESReaderQueueVirtualWriterList_persistVirtualWriterEntry(earlier.list, record, 0));
        EXPECT_EQ(record->lastPersistedSn.low, 42u);
    }
    const struct {
        const char *name;
        const unsigned char *key;
        uintptr_t connection;
        bool found;
    } cases[] = {{"same", key, 0xd1, true},
                 {"other key", otherKey, 0xd1, false},
                 {"other connection", key, 0xd2, false},
                 {"in memory", key, 0, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ListGuard later{PRESReaderQueueVirtualWriterList_new(c.key, &property, connection(c.connection))};
        ASSERT_NE(later.list, nullptr);
        EXPECT_EQ(PRESReaderQueueVirtualWriterList_isPersistent(later.list), c.connection != 0);
        PRESReaderQueueVirtualWriter *record =
            PRESReaderQueueVirtualWriterList_assertEntry(later.list, &writer, 1);
        ASSERT_NE(record, nullptr);
        int found = -1;
        ASSERT_TRUE(PRESReaderQueueVirtualWriterList_restoreVirtualWriterEntry(later.list, record, &found));
        EXPECT_EQ(found, c.found ? 1 : 0);
        EXPECT_EQ(record->lastSn.low, c.found ? 42u : 0u);
    }
}

TEST(CstCollatorDurable, CheckpointsWriteEveryNthChangeAndShutdownStopsWriting) {
    const unsigned char key[16] = {0xd3};
    const MIGGuid writer = CstCollator_guid(1);
    const PRESReaderQueueVirtualWriterListProperty property = listProperty(3, 1);
    ListGuard list{PRESReaderQueueVirtualWriterList_new(key, &property, connection(0xd3))};
    ASSERT_NE(list.list, nullptr);
    PRESReaderQueueVirtualWriter *record =
        PRESReaderQueueVirtualWriterList_assertEntry(list.list, &writer, 1);
    ASSERT_NE(record, nullptr);
    const MIGGuid another = CstCollator_guid(2);
    EXPECT_EQ(PRESReaderQueueVirtualWriterList_assertEntry(list.list, &another, 1),
              nullptr);  // one writer at most
    for (uint32_t sn = 1; sn <= 4; ++sn) {
        record->lastSn = {0, sn};
        ASSERT_TRUE(PRESReaderQueueVirtualWriterList_persistVirtualWriterEntry(list.list, record, 1));
    }
    EXPECT_EQ(record->lastPersistedSn.low, 3u);  // the third change was written, the fourth waits

    PRESReaderQueueVirtualWriterList_shutdownOdbc(list.list);
    record->lastSn = {0, 9};
    ASSERT_TRUE(PRESReaderQueueVirtualWriterList_persistVirtualWriterEntry(list.list, record, 0));
    ListGuard later{PRESReaderQueueVirtualWriterList_new(key, &property, connection(0xd3))};
    PRESReaderQueueVirtualWriter *restored =
        PRESReaderQueueVirtualWriterList_assertEntry(later.list, &writer, 1);
    int found = 0;
    ASSERT_TRUE(PRESReaderQueueVirtualWriterList_restoreVirtualWriterEntry(later.list, restored, &found));
    EXPECT_EQ(found, 1);
    EXPECT_EQ(restored->lastSn.low, 3u);
}

// Under destination order by source time an instance's last accepted source time outlives the
// reader: the first queue stores it when the key is new, a later one restores it.
TEST(CstCollatorDurable, AnInstancesLastSourceTimeComesBack) {
    PRESCstReaderCollatorProperty p = CstCollator::defaultProperty();
    p.durableState.filterRedundantSamples = 1;
    p.qos.destinationOrder[0] = 1;
    p.qos.presentation.access_scope = 0;
    p.virtualGuid = CstCollator_guid(0xd4);
    const PRESTypePlugin plugin = Pair_queuePlugin(PRES_TYPEPLUGIN_GUID_KEY);
    PairEndpoint endpoint;
    const MIGKeyHash key = CstCollator_keyHash(7);
    const QAVClockTime now = {1, 0};
    // What is stored on a connection lasts as long as the process: each run of the test (the
    // executable may repeat it) takes a connection of its own, so that the first queue finds the
    // key new.
    static uintptr_t runs = 0;
    const uintptr_t store = 0xd400 + runs++;
    for (int reader = 0; reader < 2; ++reader) {
        SCOPED_TRACE(reader);
        std::unique_ptr<PRESCstReaderCollator, void (*)(PRESCstReaderCollator *)> owner(
            PRESCstReaderCollator_new(&p, &plugin, &endpoint, nullptr, nullptr, nullptr, connection(store)),
            PRESCstReaderCollator_delete);
        PRESCstReaderCollator *queue = owner.get();
        ASSERT_NE(queue, nullptr);
        PRESCstReaderCollatorInstanceEntry *instanceEntry =
            PRESCstReaderCollator_addInstanceEntry(queue, &key, 0, nullptr, &now);
        ASSERT_NE(instanceEntry, nullptr);
        if (reader == 0) {
            EXPECT_EQ(instanceEntry->lastSourceTime.sec, 0);
            // What delivery writes back when it accepts a sample.
            PRESReaderQueueVirtualWriterInstance stored{};
            stored.keyHash[3] = 7;
            stored.length = 16;
            stored.lastSourceTime = {33, 0};
            ASSERT_TRUE(
                PRESReaderQueueVirtualWriterList_persistInstanceEntry(queue->durableState, &stored, 0));
        } else {
            EXPECT_EQ(instanceEntry->lastSourceTime.sec, 33);
        }
        EXPECT_TRUE(CstCollator_checkInvariants(queue));
    }
}

}  // namespace
}  // namespace prestest
