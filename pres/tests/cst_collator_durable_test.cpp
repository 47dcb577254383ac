// The durable reader state in its least form, and what the keyed reader queue keeps in it.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "pres/reader/virtual_writer_list.h"
#include "pres/service/ps_neighbours.h"
#include "pres/tests/cst_collator_fixture.h"

namespace prestest {
namespace {

// What is stored on a connection lasts as long as the process. Each iteration of a repeated run
// (--gtest_repeat) starts on connections of its own, so that no test finds the rows an earlier
// iteration left.
uintptr_t durableIteration = 0;

class DurableIterations : public ::testing::EmptyTestEventListener {
    void OnTestIterationStart(const ::testing::UnitTest &, int iteration) override {
        durableIteration = static_cast<uintptr_t>(iteration);
    }
};

[[maybe_unused]] const bool durableIterationsListened = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new DurableIterations);
    return true;
}();

// Connection 0 stays none: a list without a connection keeps its rows in memory only.
PRESOdbcDatabaseConnection *connection(uintptr_t n) {
    return n == 0 ? nullptr : reinterpret_cast<PRESOdbcDatabaseConnection *>(n + (durableIteration << 24));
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

// ---- the durable state through arrival, delivery and consumption ----

// A keyed best-effort queue whose durable state is kept on a connection, with the remote writers
// it links and a take that consumes everything shown. A later reader on the same connection and
// property restores what this one consumed.
class DurableReader {
public:
    DurableReader(const PRESCstReaderCollatorProperty &property, uintptr_t connectionId)
        : queue(&property, PRES_TYPEPLUGIN_GUID_KEY, nullptr, connection(connectionId)) {}
    ~DurableReader() {
        for (PRESCstReaderCollatorRemoteWriterQueue *writer : writers) {
            uint16_t mask = 0;
            PRESQuerySlotChanges changes{};
            PRESCstReaderCollator_returnRemoteWriterQueue(queue.get(), writer, &mask, &changes, &queue.now,
                                                          &queue.now, 1);
        }
    }
    DurableReader(const DurableReader &) = delete;
    DurableReader &operator=(const DurableReader &) = delete;

    // firstSn: where the reader starts the writer's stream (unknown without durable state).
    // virtualGuid: the writer whose samples these are (a channel's writer), the writer itself when
    // all zero.
    PRESCstReaderCollatorRemoteWriterQueue *link(const MIGGuid &guid, REDASequenceNumber *firstSn = nullptr,
                                                 const MIGGuid &virtualGuid = MIGGuid{}) {
        int32_t reason = 0;
        REDASequenceNumber first{};
        const QAVClockTime infinite = QAVClockTime_INFINITE;
        PRESCstReaderCollatorRemoteWriterQueue *writer = PRESCstReaderCollator_getRemoteWriterQueue(
            queue.get(), &reason, &first, &guid, &virtualGuid, &infinite, nullptr, 0, 0);
        if (writer != nullptr) {
            writers.push_back(writer);
        }
        if (firstSn != nullptr) {
            *firstSn = first;
        }
        return writer;
    }

    void unlink(PRESCstReaderCollatorRemoteWriterQueue *writer) {
        writers.erase(std::find(writers.begin(), writers.end(), writer));
        uint16_t mask = 0;
        PRESQuerySlotChanges changes{};
        PRESCstReaderCollator_returnRemoteWriterQueue(queue.get(), writer, &mask, &changes, &queue.now,
                                                      &queue.now, 1);
    }

    // Whether the sample was shown. A reliable reader gets the engine's receive window base and
    // commit point: by default the sample's own number and the next one (it shows at once).
    int arrive(ReceivedPair &pair, PRESCstReaderCollatorRemoteWriterQueue *writer, int64_t windowBase = -1,
               int64_t commitSn = -1) {
        const int64_t sn = REDASequenceNumber_toInt64(&pair.received.sample.sequenceNumber);
        MIGSequenceNumberSet window{};
        REDASequenceNumber_fromInt64(&window.base, windowBase < 0 ? sn : windowBase);
        REDASequenceNumber commit;
        REDASequenceNumber_fromInt64(&commit, commitSn < 0 ? sn + 1 : commitSn);
        int dataAvailable = 0;
        int32_t dropped = 0, rejected = 0, reason = 0, word = 0;
        MIGKeyHash key{};
        uint16_t mask = 0;
        PRESQuerySlotChanges changes{};
        EXPECT_TRUE(PRESCstReaderCollator_newData(queue.get(), &dataAvailable, &dropped, &rejected, &reason,
                                                  &key, &word, writer, &window, &commit, 1, &pair.received, 0,
                                                  -1, &queue.now, &queue.now, &mask, &changes, nullptr));
        return dataAvailable;
    }

    // Data without a writer queue (a writer not matched, as a participant's announcement before it
    // is discovered): whether the sample was shown.
    int arriveAnonymously(ReceivedPair &pair) {
        int dataAvailable = 0;
        int32_t lost = 0, rejected = 0, reason = 0;
        MIGKeyHash key{};
        uint16_t mask = 0;
        PRESQuerySlotChanges changes{};
        EXPECT_EQ(PRESCstReaderCollator_newAnonData(queue.get(), &dataAvailable, &lost, &rejected, &reason,
                                                    &key, &pair.received, &queue.now, &queue.now, &mask,
                                                    &changes, nullptr),
                  1);
        return dataAvailable;
    }

    // The engine commits the writer's stream up to sn: whether something was shown.
    int commit(PRESCstReaderCollatorRemoteWriterQueue *writer, int64_t sn) {
        REDASequenceNumber first;
        REDASequenceNumber_fromInt64(&first, sn);
        int32_t dropped = 0, rejected = 0, reason = 0;
        MIGKeyHash key{};
        uint16_t mask = 0;
        PRESQuerySlotChanges changes{};
        return PRESCstReaderCollator_commitData(queue.get(), &dropped, &rejected, &reason, &key, writer,
                                                &first, -1, &queue.now, &queue.now, &mask, &changes, nullptr);
    }

    // Takes everything shown and finishes the loan: the values (-1 without data).
    std::vector<int32_t> consume() {
        int32_t count = 0;
        int32_t failReason = 0;
        void **samples = nullptr;
        PRESSampleInfo **infos = nullptr;
        PRESPsReaderLoanToken token = 0;
        PRESReaderStateMask mask = 0;
        PRESQuerySlotChanges report{};
        std::vector<int32_t> values;
        EXPECT_TRUE(PRESCstReaderCollator_take(queue.get(), &count, &failReason, &samples, &infos, &token, -1,
                                               PRES_ANY_STATE, PRES_ANY_STATE, PRES_ANY_STATE, -1, &mask,
                                               &report));
        for (int32_t i = 0; i < count; ++i) {
            values.push_back(infos[i]->valid_data ? static_cast<const Pair *>(samples[i])->value : -1);
        }
        if (count > 0) {
            PRESCstReaderCollator_finish(queue.get(), samples, token, infos, count, &mask, &report, nullptr);
        }
        return values;
    }

    CstCollator queue;
    std::vector<PRESCstReaderCollatorRemoteWriterQueue *> writers;
};

PRESCstReaderCollatorProperty durableProperty(int32_t accessScope) {
    PRESCstReaderCollatorProperty p = CstCollator::defaultProperty();
    p.qos.history[0] = 1;  // keep all
    p.qos.presentation.access_scope = accessScope;
    p.durableState.filterRedundantSamples = 1;
    p.durableState.restore = 1;
    p.virtualGuid = CstCollator_guid(0xe0);
    return p;
}

// The row a restarting reader would find for the virtual writer (and instance, at instance scope).
int64_t storedSn(uintptr_t connectionId, const MIGGuid &writer, const MIGKeyHash *instance) {
    const PRESCstReaderCollatorProperty p = durableProperty(0);
    const MIGGuid &reader = p.virtualGuid;
    const uint32_t words[4] = {reader.prefix.hostId, reader.prefix.appId, reader.prefix.instanceId,
                               reader.objectId};
    unsigned char key[16];  // the reader's durable-state key: its virtual GUID, big endian
    for (int i = 0; i < 4; ++i) {
        for (int octet = 0; octet < 4; ++octet) {
            key[4 * i + octet] = static_cast<unsigned char>(words[i] >> (24 - 8 * octet));
        }
    }
    ListGuard list{PRESReaderQueueVirtualWriterList_new(key, nullptr, connection(connectionId))};
    PRESReaderQueueVirtualWriter row{};
    row.virtualWriterGuid = writer;
    row.instanceKey.length = 16;
    if (instance != nullptr) {
        row.instanceKey = *instance;
    }
    int found = 0;
    if (list.list == nullptr ||
        !PRESReaderQueueVirtualWriterList_restoreVirtualWriterEntry(list.list, &row, &found) || !found) {
        return -1;
    }
    return REDASequenceNumber_toInt64(&row.lastSn);
}

// What a reader consumed is what its successor does not take again, per writer at topic scope and
// per writer and instance at instance scope; what was only received comes again.
TEST(CstCollatorDurable, AReaderThatReplacesAnotherDoesNotTakeWhatThatOneConsumed) {
    const struct {
        const char *name;
        int32_t accessScope;
        uintptr_t connection;
    } cases[] = {{"instance scope", 0, 0xe1}, {"topic scope", 1, 0xe2}};
    const MIGGuid guid = CstCollator_guid(1);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const PRESCstReaderCollatorProperty p = durableProperty(c.accessScope);
        {
            DurableReader first(p, c.connection);
            PRESCstReaderCollatorRemoteWriterQueue *writer = first.link(guid);
            ASSERT_NE(writer, nullptr);
            ReceivedPair s1(1, 7, 10, guid), s2(2, 8, 20, guid), s3(3, 7, 30, guid), s4(4, 8, 40, guid);
            for (ReceivedPair *pair : {&s1, &s2, &s3}) {
                EXPECT_EQ(first.arrive(*pair, writer), 1);
            }
            std::vector<int32_t> consumed = first.consume();  // instance by instance at instance scope
            std::sort(consumed.begin(), consumed.end());
            EXPECT_EQ(consumed, (std::vector<int32_t>{10, 20, 30}));
            EXPECT_EQ(first.arrive(s4, writer), 1);  // received, never consumed
            ASSERT_TRUE(first.queue.check());
        }
        DurableReader second(p, c.connection);
        REDASequenceNumber firstSn{};
        PRESCstReaderCollatorRemoteWriterQueue *writer = second.link(guid, &firstSn);
        ASSERT_NE(writer, nullptr);
        if (c.accessScope == 1) {
            EXPECT_EQ(REDASequenceNumber_toInt64(&firstSn), 3) << "the writer's stream resumes after 3";
        }
        ReceivedPair s1(1, 7, 10, guid), s2(2, 8, 20, guid), s3(3, 7, 30, guid), s4(4, 8, 40, guid);
        for (ReceivedPair *pair : {&s1, &s2, &s3, &s4}) {
            second.arrive(*pair, writer);
        }
        EXPECT_EQ(second.consume(), (std::vector<int32_t>{40}));
        ASSERT_TRUE(second.queue.check());
    }
}

// The durable state follows the writers the reader has: a writer's record goes once its queue was
// given back and nothing of it is left in the queue. At instance scope an instance entry keeps
// what it received of each writer after its state went (until the entry is recycled), and with it
// the writer's record. A reader that met relayed data keeps every record (a relay may still bring
// copies of what a writer gone sent), and so does a reader whose state is kept on a connection.
TEST(CstCollatorDurable, AWriterGoneIsForgottenOnceNothingOfItIsLeft) {
    const struct {
        const char *name;
        int32_t accessScope;
        uintptr_t connection;
        bool relayed;
        int32_t recordsAfter;  // once the writer left and everything was consumed
    } cases[] = {{"topic scope", 1, 0, false, 0},
                 {"instance scope", 0, 0, false, 1},
                 {"relayed data met", 1, 0, true, 2},
                 {"kept on a connection", 1, 0xe8, false, 1}};
    const MIGGuid guid = CstCollator_guid(1), relayGuid = CstCollator_guid(2);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        DurableReader reader(durableProperty(c.accessScope), c.connection);
        auto records = [&] {
            return PRESReaderQueueVirtualWriterList_getEntryCount(reader.queue->durableState);
        };
        auto leave = [&](PRESCstReaderCollatorRemoteWriterQueue *writer) {
            reader.unlink(writer);
            PRESCstReaderCollator_forgetDepartedWriters(reader.queue.get());  // as the service does
        };
        PRESCstReaderCollatorRemoteWriterQueue *writer = reader.link(guid);
        ASSERT_NE(writer, nullptr);
        if (c.relayed) {
            // A writer that announces another as the writer of its samples: a relay, gone again.
            PRESCstReaderCollatorRemoteWriterQueue *relay =
                reader.link(relayGuid, nullptr, CstCollator_guid(3));
            ASSERT_NE(relay, nullptr);
            leave(relay);
        }
        ReceivedPair sample(1, 7, 10, guid);
        EXPECT_EQ(reader.arrive(sample, writer), 1);
        const int32_t linked = records();
        leave(writer);
        EXPECT_EQ(records(), linked) << "its sample is still in the queue";
        // The sample, then the instance's loss of its writer.
        EXPECT_EQ(reader.consume(), (std::vector<int32_t>{10, -1}));
        EXPECT_EQ(records(), c.recordsAfter);
        ASSERT_TRUE(reader.queue.check());
        if (c.accessScope == 1) {
            // A writer of the same GUID that comes back is a new writer to a reader that forgot it.
            REDASequenceNumber firstSn{};
            ASSERT_NE(reader.link(guid, &firstSn), nullptr);
            EXPECT_EQ(REDASequenceNumber_toInt64(&firstSn), c.recordsAfter == 0 ? 0 : 1);
        }
    }
}

// Data without a writer queue marks nothing shown in the durable state, so it makes no record that
// nothing would forget (only a state that may restore the writer's numbers makes one).
TEST(CstCollatorDurable, DataWithoutAWriterQueueLeavesNoRecordBehind) {
    const struct {
        const char *name;
        int32_t accessScope;
        uintptr_t connection;
        int32_t recordsOfAnonymousWriter;
    } cases[] = {{"topic scope", 1, 0, 0}, {"instance scope", 0, 0, 0}, {"kept on a connection", 1, 0xe9, 1}};
    const MIGGuid anonymousGuid = CstCollator_guid(4), linkedGuid = CstCollator_guid(5);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        DurableReader reader(durableProperty(c.accessScope), c.connection);
        auto records = [&] {
            return PRESReaderQueueVirtualWriterList_getEntryCount(reader.queue->durableState);
        };
        ReceivedPair data(1, 7, 10, anonymousGuid), dispose(2, 7, 0, anonymousGuid);
        dispose.asDispose();
        EXPECT_EQ(reader.arriveAnonymously(data), 1);
        EXPECT_EQ(records(), c.recordsOfAnonymousWriter);
        EXPECT_EQ(reader.consume(), (std::vector<int32_t>{10}));
        EXPECT_EQ(reader.arriveAnonymously(dispose), 1);
        EXPECT_EQ(reader.consume(), (std::vector<int32_t>{-1}));
        EXPECT_EQ(records(), c.recordsOfAnonymousWriter);

        // A writer's queue holds its record; its data coming without the queue makes no other.
        PRESCstReaderCollatorRemoteWriterQueue *writer = reader.link(linkedGuid);
        ASSERT_NE(writer, nullptr);
        ReceivedPair shown(1, 8, 20, linkedGuid), next(2, 8, 21, linkedGuid);
        EXPECT_EQ(reader.arrive(shown, writer), 1);
        EXPECT_EQ(reader.arriveAnonymously(next), 1);
        EXPECT_EQ(reader.consume(), (std::vector<int32_t>{20, 21}));
        EXPECT_EQ(records(), c.recordsOfAnonymousWriter + 1);
        ASSERT_TRUE(reader.queue.check());
    }
}

// The channels of a multi-channel writer bring the writer's samples each in its own order, at
// instance scope as at topic scope: an instance that showed 12 (through one channel) after 10 still
// shows 11 (through another), once. Each instance keeps its own record of the writer.
TEST(CstCollatorDurable, AnInstanceShowsANumberAnotherChannelPassedOverOnce) {
    const PRESCstReaderCollatorProperty p = durableProperty(0);
    const MIGGuid writerGuid = CstCollator_guid(1);
    const MIGGuid channelGuids[] = {CstCollator_guid(2), CstCollator_guid(3), CstCollator_guid(4)};
    DurableReader reader(p, 0xe9);
    PRESCstReaderCollatorRemoteWriterQueue *channels[3];
    for (int c = 0; c < 3; ++c) {
        channels[c] = reader.link(channelGuids[c], nullptr, writerGuid);
        ASSERT_NE(channels[c], nullptr);
    }
    const struct {
        int channel;
        int64_t sn;  // the writer's own number
        int32_t instance;
        int shown;
    } steps[] = {
        {0, 10, 7, 1}, {1, 12, 7, 1}, {0, 11, 7, 1},  // 11 passed over by 12, then shown
        {2, 11, 7, 0}, {2, 12, 7, 0}, {2, 13, 7, 1},  // what was shown comes no second time
        {1, 14, 8, 1}, {0, 16, 8, 1}, {2, 15, 8, 1}, {2, 16, 8, 0},
    };
    std::vector<int32_t> expected;
    for (const auto &step : steps) {
        SCOPED_TRACE(testing::Message() << "number " << step.sn << " through channel " << step.channel);
        ReceivedPair pair(step.sn, step.instance, static_cast<int32_t>(step.sn), channelGuids[step.channel]);
        EXPECT_EQ(reader.arrive(pair, channels[step.channel]), step.shown);
        ASSERT_TRUE(reader.queue.check());
        if (step.shown) {
            expected.push_back(static_cast<int32_t>(step.sn));
        }
    }
    std::vector<int32_t> consumed = reader.consume();  // instance by instance
    std::sort(consumed.begin(), consumed.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(consumed, expected);
}

// A writer that relays another writer's samples has its own stream: a relayed copy that waited in
// the relaying writer's queue while the original's own copy was shown is dropped when committed,
// yet counts as consumed in the relaying writer's stream once the shown copy is consumed (or at
// once, when that was consumed already); a relayed sample shown counts in both streams.
TEST(CstCollatorDurable, ARelayedCopyCountsAsConsumedInTheRelayingWritersStream) {
    const struct {
        const char *name;
        bool consumeFirst;
        uintptr_t connection;
    } cases[] = {{"copy before consumption", false, 0xe3}, {"copy after consumption", true, 0xe4}};
    const MIGGuid originalGuid = CstCollator_guid(1), relayGuid = CstCollator_guid(2);
    const MIGKeyHash seven = CstCollator_keyHash(7);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        PRESCstReaderCollatorProperty p = durableProperty(0);
        p.qos.reliability = 2;
        DurableReader reader(p, c.connection);
        PRESCstReaderCollatorRemoteWriterQueue *original = reader.link(originalGuid);
        PRESCstReaderCollatorRemoteWriterQueue *relay = reader.link(relayGuid);
        ASSERT_NE(original, nullptr);
        ASSERT_NE(relay, nullptr);
        ReceivedPair direct(5, 7, 50, originalGuid), copy(100, 7, 50, relayGuid), next(101, 7, 60, relayGuid);
        copy.fromOriginalWriter(originalGuid, 5);
        next.fromOriginalWriter(originalGuid, 6);

        EXPECT_EQ(reader.arrive(copy, relay, 99, 99), 0) << "waits for the relay's number 99";
        EXPECT_EQ(reader.arrive(direct, original), 1);
        if (c.consumeFirst) {
            EXPECT_EQ(reader.consume(), (std::vector<int32_t>{50}));
        }
        EXPECT_EQ(reader.commit(relay, 101), 0) << "received before from its original writer";
        EXPECT_EQ(relay->entries.nodeCount, 0);
        ASSERT_TRUE(reader.queue.check());
        if (!c.consumeFirst) {
            EXPECT_EQ(storedSn(c.connection, relayGuid, &seven), 0) << "nothing consumed yet";
            EXPECT_EQ(reader.consume(), (std::vector<int32_t>{50}));
        }
        EXPECT_EQ(storedSn(c.connection, originalGuid, &seven), 5);
        EXPECT_EQ(storedSn(c.connection, relayGuid, &seven), 100);

        EXPECT_EQ(reader.arrive(next, relay), 1);
        EXPECT_EQ(reader.consume(), (std::vector<int32_t>{60}));
        EXPECT_EQ(storedSn(c.connection, originalGuid, &seven), 6);
        EXPECT_EQ(storedSn(c.connection, relayGuid, &seven), 101);
        ASSERT_TRUE(reader.queue.check());
    }
}

// A shown sample that carried a relaying writer along and is replaced before it is consumed
// takes that writer with it: the sample that gets its recycled entry persists only its own.
TEST(CstCollatorDurable, ASampleReplacedUnconsumedLeavesNoRelayingWriterToItsSuccessor) {
    const MIGGuid originalGuid = CstCollator_guid(1), relayGuid = CstCollator_guid(2);
    const MIGKeyHash seven = CstCollator_keyHash(7);
    PRESCstReaderCollatorProperty p = durableProperty(0);
    p.qos.reliability = 2;
    p.qos.history[0] = 0;  // keep last
    p.qos.history[1] = 1;
    p.qos.history[2] = 1;
    const uintptr_t connectionId = 0xea;
    DurableReader reader(p, connectionId);
    PRESCstReaderCollatorRemoteWriterQueue *original = reader.link(originalGuid);
    PRESCstReaderCollatorRemoteWriterQueue *relay = reader.link(relayGuid);
    ASSERT_NE(original, nullptr);
    ASSERT_NE(relay, nullptr);
    ReceivedPair direct(5, 7, 50, originalGuid), copy(100, 7, 50, relayGuid);
    ReceivedPair second(6, 7, 60, originalGuid), third(7, 7, 70, originalGuid);
    copy.fromOriginalWriter(originalGuid, 5);

    EXPECT_EQ(reader.arrive(copy, relay, 99, 99), 0);
    EXPECT_EQ(reader.arrive(direct, original), 1);
    EXPECT_EQ(reader.commit(relay, 101), 0) << "received before from its original writer";
    EXPECT_EQ(reader.arrive(second, original), 1);  // replaces the copy-carrying sample
    EXPECT_EQ(reader.arrive(third, original), 1);
    EXPECT_EQ(reader.consume(), (std::vector<int32_t>{70}));
    EXPECT_EQ(storedSn(connectionId, originalGuid, &seven), 7);
    EXPECT_EQ(storedSn(connectionId, relayGuid, &seven), 0) << "the relay's copy was never consumed";
    ASSERT_TRUE(reader.queue.check());
}

// Under destination order by source time an instance's accepted source time outlives the reader,
// also when it came from a dispose that changed nothing: the next reader refuses what is older.
TEST(CstCollatorDurable, TheSourceTimeOfADisposeNotKeptStillOutlivesTheReader) {
    PRESCstReaderCollatorProperty p = durableProperty(0);
    p.qos.destinationOrder[0] = 1;  // by source time
    p.qos.destinationOrder[1] = 0;  // per instance
    const MIGGuid guid = CstCollator_guid(1);
    {
        DurableReader first(p, 0xe5);
        PRESCstReaderCollatorRemoteWriterQueue *writer = first.link(guid);
        ASSERT_NE(writer, nullptr);
        ReceivedPair data(1, 7, 10, guid), dispose(2, 7, 0, guid), again(3, 7, 0, guid);
        data.withSourceTime({10, 0});
        dispose.asDispose();
        dispose.withSourceTime({20, 0});
        again.asDispose();
        again.withSourceTime({30, 0});
        EXPECT_EQ(first.arrive(data, writer), 1);
        EXPECT_EQ(first.arrive(dispose, writer), 1);
        EXPECT_EQ(first.arrive(again, writer), 0) << "the instance is disposed already";
        ASSERT_TRUE(first.queue.check());
    }
    DurableReader second(p, 0xe5);
    PRESCstReaderCollatorRemoteWriterQueue *writer = second.link(guid);
    ASSERT_NE(writer, nullptr);
    ReceivedPair older(4, 7, 25, guid), newer(5, 7, 35, guid);
    older.withSourceTime({25, 0});
    newer.withSourceTime({35, 0});
    EXPECT_EQ(second.arrive(older, writer), 0) << "older than the dispose the first reader saw";
    EXPECT_EQ(second.arrive(newer, writer), 1);
    EXPECT_EQ(second.consume(), (std::vector<int32_t>{35}));
    ASSERT_TRUE(second.queue.check());
}

// At topic scope under destination order by source time the queue's last accepted source time
// outlives the reader: the next reader on the same durable state refuses what is older, from any
// writer and of any instance.
TEST(CstCollatorDurable, TheQueuesLastSourceTimeOutlivesTheReaderAtTopicScope) {
    PRESCstReaderCollatorProperty p = durableProperty(1);
    p.qos.destinationOrder[0] = 1;  // by source time
    p.qos.destinationOrder[1] = 1;  // across the topic
    const MIGGuid firstWriter = CstCollator_guid(1), otherWriter = CstCollator_guid(2);
    // What is stored on a connection lasts as long as the process: each run takes its own.
    static uintptr_t runs = 0;
    const uintptr_t store = 0xe600 + runs++;
    {
        DurableReader first(p, store);
        PRESCstReaderCollatorRemoteWriterQueue *writer = first.link(firstWriter);
        ASSERT_NE(writer, nullptr);
        ReceivedPair data(1, 7, 20, firstWriter);
        data.withSourceTime({20, 0});
        EXPECT_EQ(first.arrive(data, writer), 1);
        ASSERT_TRUE(first.queue.check());
    }
    DurableReader second(p, store);
    PRESCstReaderCollatorRemoteWriterQueue *same = second.link(firstWriter);
    PRESCstReaderCollatorRemoteWriterQueue *other = second.link(otherWriter);
    ASSERT_NE(same, nullptr);
    ASSERT_NE(other, nullptr);
    ReceivedPair sameInstance(2, 7, 15, firstWriter), otherInstance(1, 8, 16, otherWriter),
        newer(2, 9, 25, otherWriter);
    sameInstance.withSourceTime({15, 0});
    otherInstance.withSourceTime({16, 0});
    newer.withSourceTime({25, 0});
    EXPECT_EQ(second.arrive(sameInstance, same), 0) << "older than what the first reader accepted";
    EXPECT_EQ(second.arrive(otherInstance, other), 0) << "older, from another writer and instance";
    EXPECT_EQ(second.arrive(newer, other), 1);
    EXPECT_EQ(second.consume(), (std::vector<int32_t>{25}));
    ASSERT_TRUE(second.queue.check());
}

// At instance scope an instance whose state goes (no writers, nothing left to read) keeps its key
// with the durable state: what it accepted and received stays, for any writer that comes later.
TEST(CstCollatorDurable, AnInstanceWhoseStateWentStillKnowsWhatItAcceptedAndReceived) {
    PRESCstReaderCollatorProperty p = durableProperty(0);
    p.qos.destinationOrder[0] = 1;  // by source time
    p.qos.destinationOrder[1] = 0;  // per instance
    DurableReader reader(p, 0);     // in memory
    const MIGGuid firstGuid = CstCollator_guid(1), laterGuid = CstCollator_guid(2);
    const MIGKeyHash seven = CstCollator_keyHash(7);
    PRESCstReaderCollatorRemoteWriterQueue *first = reader.link(firstGuid);
    ASSERT_NE(first, nullptr);
    ReceivedPair s1(1, 7, 10, firstGuid);
    s1.withSourceTime({10, 0});
    EXPECT_EQ(reader.arrive(s1, first), 1);
    reader.unlink(first);
    EXPECT_EQ(reader.consume(), (std::vector<int32_t>{10, -1}));
    const PRESCstReaderCollatorInstanceEntry *kept =
        PRESCstReaderCollator_findInstanceEntry(reader.queue.get(), &seven);
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->instance, nullptr) << "the state went, the key stayed";
    ASSERT_TRUE(reader.queue.check());

    PRESCstReaderCollatorRemoteWriterQueue *later = reader.link(laterGuid);
    first = reader.link(firstGuid);
    ASSERT_NE(later, nullptr);
    ASSERT_NE(first, nullptr);
    ReceivedPair older(1, 7, 5, laterGuid), again(1, 7, 11, firstGuid), newer(2, 7, 15, laterGuid);
    older.withSourceTime({5, 0});
    again.withSourceTime({20, 0});
    newer.withSourceTime({15, 0});
    EXPECT_EQ(reader.arrive(older, later), 0) << "older than what the instance accepted";
    EXPECT_EQ(reader.arrive(again, first), 0) << "the first writer's number 1 was received";
    EXPECT_EQ(reader.arrive(newer, later), 1);
    EXPECT_EQ(reader.consume(), (std::vector<int32_t>{15}));
    ASSERT_TRUE(reader.queue.check());
}

// The durable check of a waiting sample finds its instance's key; before the sample shows, the
// limit of one instance entry recycles that key's entry for another instance. The waiting sample
// must not follow the recycled entry into the other instance: it looks its own key up again (and,
// with no room for it, is refused by the instances limit).
TEST(CstCollatorDurable, AWaitingSampleWhoseInstanceEntryWasRecycledDoesNotJoinAnotherInstance) {
    PRESCstReaderCollatorProperty p = durableProperty(0);
    p.qos.reliability = 2;
    p.totalInstances = {1, 1, -1};
    DurableReader reader(p, 0);  // in memory
    const MIGGuid firstGuid = CstCollator_guid(1), laterGuid = CstCollator_guid(2);
    PRESCstReaderCollatorRemoteWriterQueue *first = reader.link(firstGuid);
    ASSERT_NE(first, nullptr);
    ReceivedPair s1(1, 7, 10, firstGuid);
    EXPECT_EQ(reader.arrive(s1, first), 1);
    reader.unlink(first);
    EXPECT_EQ(reader.consume(), (std::vector<int32_t>{10, -1}));  // instance 7 keeps only its key

    PRESCstReaderCollatorRemoteWriterQueue *later = reader.link(laterGuid);
    ASSERT_NE(later, nullptr);
    ReceivedPair waiting(2, 7, 20, laterGuid), other(1, 8, 30, laterGuid);
    EXPECT_EQ(reader.arrive(waiting, later, 1, 1), 0) << "waits for number 1";
    EXPECT_EQ(reader.arrive(other, later, 1, 2), 1) << "instance 8 takes the only instance entry";
    reader.commit(later, 3);
    EXPECT_EQ(reader.consume(), (std::vector<int32_t>{30}));
    ASSERT_TRUE(reader.queue.check());
}

}  // namespace
}  // namespace prestest
