// Creation and deletion of the keyless reader queue: defaults, pools sized from the property with
// the maxima kept by the queue, query slots, the durable state of the implicit instance, and
// failures that log and leave nothing behind.
#include <gtest/gtest.h>

#include <string>

#include "platform/reda/fast_buffer_pool.h"
#include "platform/tests/log_capture.h"
#include "pres/reader/virtual_writer_list.h"
#include "pres/tests/keyless_queue_fixture.h"

namespace prestest {
namespace {

// A null pool is reported here and the helper returns before reading its property. ASSERT_NE
// leaves only this function, so the calling test carries on with its next check.
void expectGrowth(const REDAFastBufferPool *pool, int32_t initial, int32_t maximal, int32_t increment) {
    ASSERT_NE(pool, nullptr);
    EXPECT_EQ(pool->property.growth.initial, initial);
    EXPECT_EQ(pool->property.growth.maximal, maximal);
    EXPECT_EQ(pool->property.growth.increment, increment);
}

TEST(KeylessQueueCreate, DefaultsWithoutProperty) {
    KeylessQueue queue;
    ASSERT_NE(queue.get(), nullptr);
    // A reference into the queue's own property, so the checks below see the values as creation
    // left them.
    const PRESPsReaderQueueProperty &p = queue->property;
    EXPECT_EQ(p.samples.initial, 32);
    EXPECT_EQ(p.maxSamplesPerRemoteWriter, 32);
    EXPECT_EQ(p.maxSamplesPerRead, 256);
    EXPECT_EQ(p.qos.reliability, 1);
    EXPECT_EQ(p.qos.history[0], 0);  // keep last
    EXPECT_EQ(p.qos.history[2], 1);  // depth 1
    EXPECT_EQ(p.qos.sourceTimestampTolerance.sec, 30);
    EXPECT_EQ(p.durableState.checkpointFrequency, 1);
    // The queue's own maxima are -1, meaning no limit; the next test gives finite ones.
    EXPECT_EQ(queue->maxSamples, -1);
    EXPECT_EQ(queue->maxRemoteWriters, -1);
    expectGrowth(queue->entryPool, 32, -1, -1);  // increment -1 stays: only 0 becomes 1
    expectGrowth(queue->infoPool, 32, -1, -1);
    // There are two arrays per outstanding read, so the initial count is doubled, while an
    // unlimited maximal stays -1.
    expectGrowth(queue->pointerArrayPool, 2, -1, -1);
    // Each array has room for one pointer more than maxSamplesPerRead: 256 + 1 = 257.
    EXPECT_EQ(REDAFastBufferPool_getBufferSize(queue->pointerArrayPool), 257 * (int32_t)sizeof(void *));
    EXPECT_EQ(queue->querySlots, nullptr);
    EXPECT_EQ(queue->filterMemberNodePool, nullptr);
    EXPECT_EQ(queue->virtualWriterList, nullptr);
    EXPECT_NE(queue->sharedSample, nullptr);
    EXPECT_EQ(queue->ownerStrength, PRES_PS_READER_QUEUE_NO_OWNER_STRENGTH);
    // The counter holds the next number to hand out, so the first committed entry gets 1.
    EXPECT_EQ(REDASequenceNumber_toInt64(&queue->receptionSequenceCounter), 1);
    EXPECT_TRUE(QAVClockTime_isInfinite(&queue->placeholderExpiration));
    EXPECT_EQ(queue->deadlineEnabled, 0);
    EXPECT_EQ(queue->expirationInUse, 0);
    EXPECT_EQ(queue->instanceState, 0);
    EXPECT_EQ(queue->viewState, 0);
    EXPECT_EQ(PRESPsReaderQueue_getStateMask(queue.get()), 0);
    EXPECT_TRUE(queue.check());
}

TEST(KeylessQueueCreate, PoolsGrowWithoutLimitAndTheQueueKeepsTheMaxima) {
    PRESPsReaderQueueProperty p = KeylessQueue::defaultProperty();
    // The samples and remote writers get finite maxima and a zero increment. The checks below
    // expect the maxima to move to the queue, the pools to grow without limit and the increment to
    // be raised to 1.
    p.samples = {4, 10, 0};
    p.remoteWriters = {1, 3, 0};
    p.infos = {6, 12, 2};
    p.outstandingReads = {2, 5, 1};
    p.maxSamplesPerRead = 7;
    p.qos.maxQueryConditionFilters = 3;
    p.qos.deadlinePeriod = {2, 0};
    p.qos.autopurgeNoWriterSamplesDelay = {5, 0};
    KeylessQueue queue(&p);
    ASSERT_NE(queue.get(), nullptr);
    EXPECT_EQ(queue->maxSamples, 10);
    EXPECT_EQ(queue->maxRemoteWriters, 3);
    // The queue's copy of the property no longer holds the limit: 10 and 3 are now in maxSamples
    // and maxRemoteWriters, and -1 is left here.
    EXPECT_EQ(queue->property.samples.max, -1);
    EXPECT_EQ(queue->property.remoteWriters.max, -1);
    {
        SCOPED_TRACE("entries and samples: increment 0 became 1");
        expectGrowth(queue->entryPool, 4, -1, 1);
        expectGrowth(queue->samplePool, 4, -1, 1);
    }
    {
        SCOPED_TRACE("remote writers");
        expectGrowth(queue->remoteWriterPool, 1, -1, 1);
    }
    {
        SCOPED_TRACE("infos as given");
        // Unlike the sample and remote writer pools, this one keeps its finite maximal of 12, so
        // the limit on infos is the pool's own.
        expectGrowth(queue->infoPool, 6, 12, 2);
    }
    {
        SCOPED_TRACE("two pointer arrays per outstanding read");
        // Initial and maximal are doubled, 2 to 4 and 5 to 10, but the increment stays 1. The
        // buffer holds 7 + 1 = 8 pointers.
        expectGrowth(queue->pointerArrayPool, 4, 10, 1);
        EXPECT_EQ(REDAFastBufferPool_getBufferSize(queue->pointerArrayPool), 8 * (int32_t)sizeof(void *));
    }
    {
        SCOPED_TRACE("query slots and their member nodes");
        EXPECT_NE(queue->querySlots, nullptr);
        // The member nodes are expected to grow like the samples, from 4 by 1 without limit. The
        // filter count of 3 does not appear in these numbers.
        expectGrowth(queue->filterMemberNodePool, 4, -1, 1);
    }
    // The finite deadline period and purge delay set above are expected to raise these two flags,
    // which a queue with default properties leaves at 0.
    EXPECT_EQ(queue->deadlineEnabled, 1);
    EXPECT_EQ(queue->expirationInUse, 1);
    EXPECT_TRUE(queue.check());
}

TEST(KeylessQueueCreate, FailuresLogAndLeaveNothing) {
    // Each case changes one setting of a fresh default property and names the message that
    // creation must log. The lambdas capture nothing, which is what lets them convert to plain
    // function pointers.
    const struct {
        const char *name;
        void (*change)(PRESPsReaderQueueProperty *);
        const char *logged;
    } cases[] = {
        {"infos used as given: increment 0 below a larger maximal",
         [](PRESPsReaderQueueProperty *p) {
             // For samples a zero increment would become 1. Infos get no such correction, so
             // growth from 2 to 8 in steps of 0 reaches the pool and is refused.
             p->infos = {2, 8, 0};
         },
         "PRESPsReaderQueue_new:!create infoPool"},
        {"no initial samples", [](PRESPsReaderQueueProperty *p) { p->samples.initial = 0; },
         "PRESPsReaderQueue_new:!create entryPool"},
        {"no outstanding reads",
         [](PRESPsReaderQueueProperty *p) {
             // Doubling 0 outstanding reads still gives 0 arrays, so the pointer array pool starts
             // empty and its creation is expected to fail.
             p->outstandingReads = {0, -1, -1};
         },
         "PRESPsReaderQueue_new:!create ptrArrayPool"},
        {"more query slots than mask bits",
         [](PRESPsReaderQueueProperty *p) { p->qos.maxQueryConditionFilters = 33; },
         "PRESPsReaderQueue_new:!precondition: max_query_condition_filters"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Built inside the loop so that a message logged by one case cannot satisfy the next.
        LogCapture capture(&QAVLog_g_maskPres);
        PRESPsReaderQueueProperty p = KeylessQueue::defaultProperty();
        c.change(&p);
        PairEndpoint endpoint;
        const PRESTypePlugin plugin = Pair_queuePlugin(0);
        // The queue is created directly instead of through the fixture, so that the returned
        // pointer, the log and the endpoint's counts can be checked after a failure.
        EXPECT_EQ(PRESPsReaderQueue_new(&p, &plugin, &endpoint, nullptr, nullptr, nullptr, nullptr), nullptr);
        // The added newline ties the match to the end of the message, so a longer message with the
        // same beginning does not pass.
        EXPECT_TRUE(capture.contains(std::string(c.logged) + "\n")) << capture.text();
        // Creation can fail after user samples were made, so the two counts must agree. They also
        // agree when it failed before making one.
        EXPECT_EQ(endpoint.created, endpoint.destroyed);
    }
    // Deleting null must simply return. The fixture's destructor relies on this when its queue
    // could not be created.
    PRESPsReaderQueue_delete(nullptr);
}

// Deleting a queue with committed samples gives every user sample back (the fixture counts them).
TEST(KeylessQueueCreate, DeleteGivesBackCommittedSamplesAndTheSharedSample) {
    {
        KeylessQueue queue;
        ASSERT_NE(queue.get(), nullptr);
        for (int32_t i = 0; i < 3; ++i) {
            ASSERT_NE(queue.commit(i), nullptr);
        }
        // One user sample is lent for each commit. The shared sample is counted apart from these,
        // under created.
        EXPECT_EQ(queue.endpoint.lent, 3);
        EXPECT_EQ(queue.endpoint.created, 1);  // the shared sample
        EXPECT_EQ(queue->statistics->currentSamples, 3);
        EXPECT_TRUE(queue.check());
    }  // the fixture fails the test when anything stays lent or created
}

// The address of this object is also the callback parameter, so it serves both as the counter and
// as the user object stored in each info.
struct InfoCalls {
    int32_t initialized = 0;
    int32_t finalized = 0;
};

TEST(KeylessQueueCreate, InfoCallbacksRunOnEveryInfoRecord) {
    InfoCalls calls;
    // The first callback stores the parameter at the tail it is given and the second checks that
    // it is still there. Both receive the same address, &calls.
    const PRESPsReaderQueueInfoCallbacks callbacks = {[](void *tail, void *parameter) {
                                                          *static_cast<void **>(tail) =
                                                              parameter;  // the user object
                                                          ++static_cast<InfoCalls *>(parameter)->initialized;
                                                      },
                                                      &calls,
                                                      [](void *tail, void *parameter) {
                                                          EXPECT_EQ(*static_cast<void **>(tail), parameter);
                                                          ++static_cast<InfoCalls *>(parameter)->finalized;
                                                      },
                                                      &calls};
    {
        KeylessQueue queue(nullptr, &callbacks);
        ASSERT_NE(queue.get(), nullptr);
        // The default info pool starts with 32 records, and each is initialized when the pool is
        // created, before a read asks for one.
        EXPECT_EQ(calls.initialized, 32);
        // The record is taken straight from the pool to show that the tail given to the callback
        // is the info's user_object. It goes back below, so that the pool is whole again when the
        // queue is deleted.
        auto *info = static_cast<PRESSampleInfo *>(REDAFastBufferPool_getBuffer(queue->infoPool));
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->user_object, &calls);
        REDAFastBufferPool_returnBuffer(queue->infoPool, info);
    }
    // Checked after the block because the finalizers run when the queue is deleted. The count is
    // still 32, as borrowing one record made no new one.
    EXPECT_EQ(calls.finalized, 32);
}

// The virtual-writer list exists only to filter redundant samples; ordering by source timestamp
// with a persistent list restores the implicit instance's last timestamp, or stores a row for it.
TEST(KeylessQueueCreate, DurableStateOfTheImplicitInstance) {
    // A made-up, non-null handle that the test only passes on and never dereferences. The queues
    // and the list opened below share it, so what one stores the next can find.
    PRESOdbcDatabaseConnection *connection = reinterpret_cast<PRESOdbcDatabaseConnection *>(0x6b6b0001);
    PRESPsReaderQueueProperty p = KeylessQueue::defaultProperty();
    p.virtualGuid = MIGGuid{{0x11121314u, 0x15161718u, 0x191a1b1cu}, 0x1d1e1f20u};
    p.durableState.restore = 1;
    const PRESTypePlugin plugin = Pair_queuePlugin(0);
    PairEndpoint endpoint;
    {
        SCOPED_TRACE("no redundant-sample filter: no list, whatever restore says");
        PRESPsReaderQueue *queue =
            PRESPsReaderQueue_new(&p, &plugin, &endpoint, nullptr, nullptr, nullptr, connection);
        ASSERT_NE(queue, nullptr);
        EXPECT_EQ(queue->virtualWriterList, nullptr);
        PRESPsReaderQueue_delete(queue);
    }
    // From here on the list is expected to exist. The destination order is the second condition
    // for restoring the instance's last timestamp.
    p.durableState.filterRedundantSamples = 1;
    p.qos.destinationOrder[0] = 1;
    unsigned char key[16];
    // The key comes from the same virtual GUID the queues use, so the list opened directly below
    // reaches the rows they stored.
    PRESReaderQueueVirtualWriterList_keyOfGuid(key, &p.virtualGuid);
    {
        SCOPED_TRACE("nothing stored yet: a row with timestamp zero is made");
        PRESPsReaderQueue *queue =
            PRESPsReaderQueue_new(&p, &plugin, &endpoint, nullptr, nullptr, nullptr, connection);
        ASSERT_NE(queue, nullptr);
        ASSERT_NE(queue->virtualWriterList, nullptr);
        EXPECT_EQ(queue->lastSourceTimestamp.sec, 0);
        // The list is shut down and the queue deleted first, so the row found below must have
        // outlived the queue that made it.
        PRESPsReaderQueue_shutdownVirtualWriterList(queue);
        PRESPsReaderQueue_delete(queue);
        PRESReaderQueueVirtualWriterList *list =
            PRESReaderQueueVirtualWriterList_new(key, nullptr, connection);
        ASSERT_NE(list, nullptr);
        PRESReaderQueueVirtualWriterInstance instance{};
        instance.length = 16;
        // The call's result says whether the lookup worked, and found says whether there was a
        // row. Both are checked, since a lookup can succeed without finding one.
        int found = 0;
        EXPECT_TRUE(PRESReaderQueueVirtualWriterList_restoreInstanceEntry(list, &instance, &found));
        EXPECT_TRUE(found);
        // Both parts are non-zero and differ, so the next queue cannot pass with a zero default or
        // with the parts swapped.
        instance.lastSourceTime = {77, 5};
        EXPECT_TRUE(PRESReaderQueueVirtualWriterList_persistInstanceEntry(list, &instance, 0));
        PRESReaderQueueVirtualWriterList_delete(list);
    }
    {
        SCOPED_TRACE("a stored row gives the last source timestamp back");
        PRESPsReaderQueue *queue =
            PRESPsReaderQueue_new(&p, &plugin, &endpoint, nullptr, nullptr, nullptr, connection);
        ASSERT_NE(queue, nullptr);
        // This queue was given no samples, so 77 and 5 can only come from the row written above.
        EXPECT_EQ(queue->lastSourceTimestamp.sec, 77);
        EXPECT_EQ(queue->lastSourceTimestamp.frac, 5u);
        PRESPsReaderQueue_delete(queue);
    }
    EXPECT_EQ(endpoint.created, endpoint.destroyed);
}

}  // namespace
}  // namespace prestest
