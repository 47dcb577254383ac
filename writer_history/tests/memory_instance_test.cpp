// Instances through the plug-in table: registration, unregistration, loans, purges, the instance
// walk and deadlines.

#include <gtest/gtest.h>

#include <set>

#include "platform/tests/log_capture.h"
#include "writer_history/tests/memory_history_fixture.h"

namespace whtest {
namespace {

// Drives the life of instances through the function pointers of the plug-in table and compares
// three things: the returned codes, the fake driver's counters and the history's own records. A
// test changes property first and then calls create(), which builds the history from it. Added
// samples stay on loan until returnLast() or returnLoan(), and instances looked up with
// withoutLoan 0 stay lent until returnInstanceLoan. These loans, along with the one an instance
// walk holds, decide when a removed instance is really finalized. Tests that call the table
// directly run checkCounts() themselves where a removal could upset the counts.
int32_t registerInstance(WriterHistoryPlugin *plugin, WriterHistoryPluginHistory *history, uint32_t k,
                         void *userSample, const QAVClockTime *now) {
    const MIGKeyHash keyHash = key(k);
    return plugin->registerInstance(plugin, history, &keyHash, userSample, nullptr, now);
}

// Hands back the plug-in's code unchecked, because callers expect success in some places and
// INSTANCE_NOT_FOUND in others.
int32_t unregisterInstance(WriterHistoryPlugin *plugin, WriterHistoryPluginHistory *history, uint32_t k,
                           const QAVClockTime *now) {
    const MIGKeyHash keyHash = key(k);
    return plugin->unregisterInstance(plugin, history, &keyHash, nullptr, now);
}

// Being registered and being disposed are separate flags: registering sets the first and leaves
// the second, yet moves the instance from the disposed list to the end of the alive one. Instance
// 2 is written in between so that the last place in the alive list has to be taken over by
// instance 1. It also accounts for the second of the two initializeInstance calls.
TEST_F(MemoryHistoryTest, RegisteringADisposedInstanceMakesItAliveAndKeepsItDisposed) {
    ASSERT_NO_FATAL_FAILURE(create());
    ASSERT_EQ(0, add(WRITERHISTORY_SAMPLE_KIND_DISPOSE, 1));
    returnLast();
    ASSERT_EQ(0, write(2));
    returnLast();
    WriterHistoryMemoryInstance *instance = instanceOf(1);
    ASSERT_NE(nullptr, instance);
    EXPECT_EQ(&memory()->disposedInstances, instance->stateNode.list);
    ASSERT_EQ(0, registerInstance(plugin, history, 1, &userSample, &clock.now));
    EXPECT_EQ(1, instance->parent.registered);
    EXPECT_EQ(1, instance->parent.disposed);
    EXPECT_EQ(&instance->stateNode, REDAInlineList_getLast(&memory()->aliveInstances)) << "last changed";
    EXPECT_EQ(2, driver.initializeInstanceCalls)
        << "one per instance made; registering a known one makes none";
}

// A lookup finds the instance of exactly its key as the index orders keys (length first, then
// the octets the length covers), also right after another key was looked up: two keys that the
// index tells apart are two instances, two it does not are one.
TEST_F(MemoryHistoryTest, ALookupTellsKeysApartAsTheIndexDoes) {
    // Every key shares the octets of key(9); only the length and octet 15 vary. Octet 15 counts
    // only at length 16, so at length 8 or 15 it lies outside the compared part.
    auto keyOf = [](uint32_t length, unsigned char last) {
        MIGKeyHash keyHash = key(9);
        keyHash.length = length;
        keyHash.value[15] = last;
        return keyHash;
    };
    struct Case {
        const char *name;
        MIGKeyHash first;
        MIGKeyHash second;
        bool same;
    };
    // In the third case both keys cover octets 0 to 7, which are equal, so the differing octet 15
    // is ignored and the second lookup must find the first instance. In the second case the
    // covered octets agree too, but 16 against 15 already separates the keys.
    const Case cases[] = {
        {"the last octet differs", keyOf(16, 1), keyOf(16, 2), false},
        {"only the length differs", keyOf(16, 1), keyOf(15, 1), false},
        {"differs past a short length", keyOf(8, 1), keyOf(8, 2), true},
        {"equal", keyOf(16, 3), keyOf(16, 3), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(create());
        ASSERT_EQ(0, plugin->registerInstance(plugin, history, &c.first, &userSample, nullptr, &clock.now));
        WriterHistoryInstance *first = nullptr;
        // Looking up the first key immediately before the second matters: a result carried over
        // from the previous lookup would appear here as a wrong match. The final argument 1 asks
        // for no loan, so nothing has to be returned.
        ASSERT_EQ(0, plugin->findInstance(plugin, &first, history, &c.first, 1));
        WriterHistoryInstance *second = nullptr;
        const int32_t found = plugin->findInstance(plugin, &second, history, &c.second, 1);
        if (c.same) {
            ASSERT_EQ(0, found);
            EXPECT_EQ(first, second);
        } else {
            EXPECT_EQ(WRITERHISTORY_RETCODE_INSTANCE_NOT_FOUND, found);
            ASSERT_EQ(0,
                      plugin->registerInstance(plugin, history, &c.second, &userSample, nullptr, &clock.now));
            ASSERT_EQ(0, plugin->findInstance(plugin, &second, history, &c.second, 1));
            EXPECT_NE(first, second);
            // The same check in the other direction, now that the second key was the one looked up
            // last.
            WriterHistoryInstance *again = nullptr;
            ASSERT_EQ(0, plugin->findInstance(plugin, &again, history, &c.first, 1));
            EXPECT_EQ(first, again);
        }
        // Each case needs an empty history, as the cases share keys and a leftover instance would
        // turn an expected miss into a hit.
        destroy();
    }
}

// With no samples to wait for and no loan out, unregistering takes the instance out of the index
// and finalizes it in the same call. A second attempt therefore finds nothing, and reports that
// both by its code and in the log.
TEST_F(MemoryHistoryTest, UnregisteringAnInstanceWithoutSamplesRemovesIt) {
    ASSERT_NO_FATAL_FAILURE(create());
    ASSERT_EQ(0, registerInstance(plugin, history, 1, &userSample, &clock.now));
    EXPECT_EQ(0, findInstance(1));
    ASSERT_EQ(0, unregisterInstance(plugin, history, 1, &clock.now));
    EXPECT_EQ(WRITERHISTORY_RETCODE_INSTANCE_NOT_FOUND, findInstance(1));
    EXPECT_EQ(1, driver.finalizeInstanceCalls);
    LogCapture capture(&QAVLog_g_maskWriterHistory);
    EXPECT_EQ(WRITERHISTORY_RETCODE_INSTANCE_NOT_FOUND, unregisterInstance(plugin, history, 1, &clock.now));
    EXPECT_TRUE(capture.contains("WriterHistoryMemoryPlugin_unregisterInstance:instance not found\n"));
}

TEST_F(MemoryHistoryTest, AnInstanceRemovedWhileLentIsUnreachableByKeyAndFreedAtItsLastLoan) {
    ASSERT_NO_FATAL_FAILURE(create());
    ASSERT_EQ(0, registerInstance(plugin, history, 1, &userSample, &clock.now));
    WriterHistoryInstance *lent = nullptr;
    // Passing 0 for withoutLoan takes a loan, which keeps the record in existence after the
    // unregistration below.
    ASSERT_EQ(0, findInstance(1, &lent, 0));
    ASSERT_EQ(0, unregisterInstance(plugin, history, 1, &clock.now));
    checkCounts();
    EXPECT_EQ(WRITERHISTORY_RETCODE_INSTANCE_NOT_FOUND, findInstance(1));
    EXPECT_EQ(0, driver.finalizeInstanceCalls) << "still lent";

    // A new instance of the same key is a new record.
    ASSERT_EQ(0, write(1));
    returnLast();
    // The old record has not been freed, so its address cannot have been reused, and differing
    // pointers prove a separate record.
    EXPECT_NE(lent, &instanceOf(1)->parent);

    int32_t removed = 0;
    ASSERT_EQ(0, plugin->returnInstanceLoan(plugin, &removed, history, lent));
    EXPECT_EQ(1, removed);
    EXPECT_EQ(1, driver.finalizeInstanceCalls);
    EXPECT_EQ(0, findInstance(1)) << "the new one stays";
}

TEST_F(MemoryHistoryTest, AnInstanceReplacedWhileLentDoesNotTakeTheNewInstancesPlace) {
    // Room for a single instance forces the write of key 2 to replace instance 1.
    property.instances = {1, 1, -1};
    property.instanceReplacement = WRITERHISTORY_REPLACE_ALIVE;
    ASSERT_NO_FATAL_FAILURE(create());
    ASSERT_EQ(0, write(1));
    returnLast();
    // Acknowledges everything below 2, which is sample 1, the only one instance 1 has.
    ASSERT_EQ(0, acknowledge(0, 2));
    WriterHistoryInstance *lent = nullptr;
    ASSERT_EQ(0, findInstance(1, &lent, 0));
    ASSERT_EQ(0, write(2)) << "instance 1 is given up though lent";
    returnLast();
    EXPECT_EQ((std::vector<uint32_t>{1}), driver.replacedKeys);
    EXPECT_EQ(WRITERHISTORY_RETCODE_INSTANCE_NOT_FOUND, findInstance(1));
    // The replaced record still exists because of its loan, but it no longer counts as an instance
    // of the history.
    EXPECT_EQ(1, memory()->instanceCount);
    int32_t removed = 0;
    ASSERT_EQ(0, plugin->returnInstanceLoan(plugin, &removed, history, lent));
    EXPECT_EQ(1, removed);
    EXPECT_EQ(1, driver.finalizeInstanceCalls);
}

TEST_F(MemoryHistoryTest, AnInstanceHeldByALoanedSampleOutlivesItsRemoval) {
    property.historyDepth = 4;
    ASSERT_NO_FATAL_FAILURE(create());
    ASSERT_EQ(0, write(1));
    // Kept aside because the next add overwrites samples, so returnLast() gives back only the
    // unregister sample and this one stays on loan.
    WriterHistorySample *written = samples[0];
    ASSERT_EQ(0, add(WRITERHISTORY_SAMPLE_KIND_UNREGISTER, 1, true));
    returnLast();
    // The write is number 1 and the unregister number 2, so a bound of 3 acknowledges both.
    ASSERT_EQ(0, acknowledge(0, 3));
    EXPECT_EQ(WRITERHISTORY_RETCODE_INSTANCE_NOT_FOUND, findInstance(1))
        << "unregistered with no sample left";
    EXPECT_EQ(0, driver.finalizeInstanceCalls) << "the written sample on loan still names it";
    int32_t reclaimed = 0;
    ASSERT_EQ(0, returnLoan(written, &reclaimed));
    EXPECT_EQ(1, reclaimed);
    EXPECT_EQ(1, driver.finalizeInstanceCalls);
}

TEST_F(MemoryHistoryTest, PurgingAnInstanceRemovesItsSamplesUnlessOneIsLent) {
    property.historyDepth = 4;
    ASSERT_NO_FATAL_FAILURE(create());
    ASSERT_EQ(0, write(1));
    // Sample 1 stays on loan and blocks the purge; samples 2 and 3 are returned at once.
    WriterHistorySample *lent = samples[0];
    ASSERT_EQ(0, write(1));
    returnLast();
    ASSERT_EQ(0, write(2));
    returnLast();
    const MIGKeyHash one = key(1);
    LogCapture capture(&QAVLog_g_maskWriterHistory);
    EXPECT_EQ(WRITERHISTORY_RETCODE_ERROR, plugin->purgeInstance(plugin, history, &one));
    checkCounts();
    EXPECT_EQ(0, findInstance(1)) << "left in the index";
    ASSERT_EQ(0, returnLoan(lent));
    ASSERT_EQ(0, plugin->purgeInstance(plugin, history, &one));
    checkCounts();
    EXPECT_EQ(WRITERHISTORY_RETCODE_INSTANCE_NOT_FOUND, findInstance(1));
    // Samples 1 and 2 went with instance 1 although neither was ever acknowledged; purging does
    // not wait for that. Sample 3 of instance 2 is untouched and is the one still counted as
    // non-reclaimable.
    EXPECT_EQ((std::vector<int64_t>{3}), entrySns());
    EXPECT_EQ(1, nonReclaimable());
    const MIGKeyHash unknown = key(7);
    EXPECT_EQ(WRITERHISTORY_RETCODE_INSTANCE_NOT_FOUND, plugin->purgeInstance(plugin, history, &unknown));
}

TEST_F(MemoryHistoryTest, ReturningTheLastLoanOfAFullyAcknowledgedUnregisteredInstanceDropsIt) {
    // With this setting acknowledgement alone does not drop an unregistered instance: the lookup
    // after acknowledge() still succeeds, and the removal happens when the loan is returned.
    property.durabilityKind = 1;
    ASSERT_NO_FATAL_FAILURE(create());
    ASSERT_EQ(0, write(1));
    returnLast();
    ASSERT_EQ(0, add(WRITERHISTORY_SAMPLE_KIND_UNREGISTER, 1, true));
    returnLast();
    WriterHistoryInstance *lent = nullptr;
    ASSERT_EQ(0, findInstance(1, &lent, 0));
    int32_t removed = 0;
    LogCapture capture(&QAVLog_g_maskWriterHistory, QAVLog_LEVEL_WARNING);
    ASSERT_EQ(0, plugin->returnInstanceLoan(plugin, &removed, history, lent));
    EXPECT_EQ(0, removed) << "not acknowledged yet";
    // Only numbers 1 and 2 exist, so a bound of 10 covers them with room to spare.
    ASSERT_EQ(0, acknowledge(0, 10));
    ASSERT_EQ(0, findInstance(1, &lent, 0));
    ASSERT_EQ(0, plugin->returnInstanceLoan(plugin, &removed, history, lent));
    checkCounts();
    EXPECT_EQ(1, removed);
    EXPECT_EQ(WRITERHISTORY_RETCODE_INSTANCE_NOT_FOUND, findInstance(1));
    EXPECT_TRUE(entrySns().empty());
}

TEST_F(MemoryHistoryTest, TheInstanceWalkVisitsEveryInstanceOnceAndSurvivesRemovalUnderIt) {
    // Twelve instances in four buckets must share buckets, so the walk has to move both within a
    // bucket and from one bucket to the next.
    property.instanceHashBuckets = 4;
    ASSERT_NO_FATAL_FAILURE(create());
    for (uint32_t k = 1; k <= 12; ++k) {
        ASSERT_EQ(0, registerInstance(plugin, history, k, &userSample, &clock.now));
    }
    // The order is recorded, not assumed, since it follows the index and not the key numbers.
    std::vector<uint32_t> order;
    WriterHistoryInstance *instance = nullptr;
    ASSERT_EQ(0, plugin->beginInstanceIteration(plugin, history, nullptr));
    while (plugin->nextInstance(plugin, &instance, history) == 0 && instance != nullptr) {
        order.push_back(keyNumber(instance->keyHash));
    }
    // Twelve distinct keys show that none was left out, and the size check that follows shows that
    // none came twice.
    EXPECT_EQ(12u, std::set<uint32_t>(order.begin(), order.end()).size());
    ASSERT_EQ(12u, order.size());
    ASSERT_EQ(0, plugin->nextInstance(plugin, &instance, history));
    EXPECT_EQ(nullptr, instance) << "the end stays the end";

    // Starting at a key goes on from that key's place; the walk's instance may leave meanwhile.
    const MIGKeyHash start = key(order[4]);
    ASSERT_EQ(0, plugin->beginInstanceIteration(plugin, history, &start));
    ASSERT_EQ(0, plugin->nextInstance(plugin, &instance, history));
    ASSERT_NE(nullptr, instance);
    ASSERT_EQ(order[4], keyNumber(instance->keyHash));
    // order[4] is where the walk stands, so its loan keeps the record alive and the walk can go on
    // from it. order[5] is the next in line and not lent, so the walk must not run into it; what
    // remains starts at order[6].
    ASSERT_EQ(0, unregisterInstance(plugin, history, order[4], &clock.now));
    ASSERT_EQ(0, unregisterInstance(plugin, history, order[5], &clock.now));
    checkCounts();
    std::vector<uint32_t> rest;
    while (plugin->nextInstance(plugin, &instance, history) == 0 && instance != nullptr) {
        rest.push_back(keyNumber(instance->keyHash));
    }
    EXPECT_EQ(std::vector<uint32_t>(order.begin() + 6, order.end()), rest);
    ASSERT_EQ(0, plugin->endInstanceIteration(plugin, history));
    EXPECT_EQ(2, driver.finalizeInstanceCalls) << "the walk's instance went with the walk's loan";
    for (size_t i = 6; i < order.size(); ++i) {
        EXPECT_EQ(0, instanceOf(order[i])->loanCount);
    }
    LogCapture capture(&QAVLog_g_maskWriterHistory);
    // A start key has to be in the index, and order[4] was unregistered above.
    EXPECT_EQ(WRITERHISTORY_RETCODE_INSTANCE_NOT_FOUND,
              plugin->beginInstanceIteration(plugin, history, &start));
}

// A walk left part-way (ended, or begun anew) gives back the loan it holds: on the instance it
// stands on, or on the start it has not reached yet. An instance that left the index under the
// walk is freed then, not later.
TEST_F(MemoryHistoryTest, AWalkLeftPartWayGivesBackItsLoan) {
    enum Leave { END, BEGIN_AGAIN };
    struct Case {
        const char *name;
        bool fromKey;  // begun at the second instance of a first full walk
        int steps;     // next_instance calls before leaving
        bool removeCurrent;
        Leave leave;
    } cases[] = {
        {"ended on its third instance", false, 3, false, END},
        {"ended on its start", true, 1, false, END},
        {"ended before reaching its start", true, 0, false, END},
        {"ended on an instance removed under it", false, 2, true, END},
        {"begun again on its third instance", false, 3, false, BEGIN_AGAIN},
        {"begun again before reaching its start", true, 0, false, BEGIN_AGAIN},
        {"begun again on an instance removed under it", true, 1, true, BEGIN_AGAIN},
    };
    property.instanceHashBuckets = 4;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        destroy();
        // Reset after the old history is gone, so that instances finalized by its teardown are not
        // counted in this case.
        driver.finalizeInstanceCalls = 0;
        create();
        for (uint32_t k = 1; k <= 6; ++k) {
            ASSERT_EQ(0, registerInstance(plugin, history, k, &userSample, &clock.now));
        }
        WriterHistoryInstance *instance = nullptr;
        uint32_t second = 0;
        // A first walk finds out which key comes second. It is deliberately left standing there,
        // so the begin that follows must give back its loan; otherwise a walk from that key would
        // show a loanCount of 2 below.
        ASSERT_EQ(0, plugin->beginInstanceIteration(plugin, history, nullptr));
        for (int i = 0; i < 2; ++i) {
            ASSERT_EQ(0, plugin->nextInstance(plugin, &instance, history));
            ASSERT_NE(nullptr, instance);
            second = keyNumber(instance->keyHash);
        }
        const MIGKeyHash start = key(second);
        ASSERT_EQ(0, plugin->beginInstanceIteration(plugin, history, c.fromKey ? &start : nullptr));
        // A walk begun at a key holds that instance before any step, and its first step returns
        // that same instance. A walk from the beginning holds nothing yet, so such cases need at
        // least one step.
        uint32_t current = c.fromKey ? second : 0;
        for (int i = 0; i < c.steps; ++i) {
            ASSERT_EQ(0, plugin->nextInstance(plugin, &instance, history));
            ASSERT_NE(nullptr, instance);
            current = keyNumber(instance->keyHash);
        }
        ASSERT_NE(0u, current);
        ASSERT_EQ(1, instanceOf(current)->loanCount) << "the walk holds what it stands on or starts at";
        if (c.removeCurrent) {
            ASSERT_EQ(0, unregisterInstance(plugin, history, current, &clock.now));
            ASSERT_EQ(0, driver.finalizeInstanceCalls) << "still lent to the walk";
        }

        if (c.leave == END) {
            ASSERT_EQ(0, plugin->endInstanceIteration(plugin, history));
        } else {
            ASSERT_EQ(0, plugin->beginInstanceIteration(plugin, history, nullptr));
        }
        checkCounts();
        EXPECT_EQ(c.removeCurrent ? 1 : 0, driver.finalizeInstanceCalls);
        for (uint32_t k = 1; k <= 6; ++k) {
            // The removed instance is no longer found by key and is skipped; its release is shown
            // by the finalize count above.
            if (WriterHistoryMemoryInstance *left = instanceOf(k)) {
                EXPECT_EQ(0, left->loanCount) << "instance " << k;
            }
        }
        if (c.leave == BEGIN_AGAIN) {
            ASSERT_EQ(0, plugin->endInstanceIteration(plugin, history));
        }
    }
}

TEST_F(MemoryHistoryTest, DeadlinesAreMissedOncePerPeriodFromTheLastWrite) {
    property.deadlinePeriod = ms(1000);
    ASSERT_NO_FATAL_FAILURE(create());
    // Sets the time of the writes, so the first deadline of instance 1 falls at 10000 + 1000 =
    // 11000.
    clock.now = ms(10000);
    ASSERT_EQ(0, write(1));
    returnLast();
    ASSERT_EQ(0, add(WRITERHISTORY_SAMPLE_KIND_DISPOSE, 2));
    returnLast();
    ASSERT_EQ(0, write(3));
    returnLast();
    ASSERT_EQ(0, unregisterInstance(plugin, history, 3, &clock.now));
    struct Case {
        int64_t at;
        int32_t missed;
        int64_t next;
    } cases[] = {{10500, 0, 11000}, {11000, 1, 12000}, {11500, 0, 12000}, {12000, 1, 13000}};
    for (const Case &c : cases) {
        int32_t missed = -1;
        // Neither last nor next is initialized, so the checks below rely on checkDeadline filling
        // both even when nothing is missed; the key then reads as 0.
        MIGKeyHash last;
        QAVClockTime next;
        const QAVClockTime at = ms(c.at);
        ASSERT_EQ(0, plugin->checkDeadline(plugin, &missed, &last, &next, history, &at));
        EXPECT_EQ(c.missed, missed) << c.at;
        const QAVClockTime expected = ms(c.next);
        EXPECT_EQ(0, QAVClockTime_compare(&expected, &next)) << c.at;
        EXPECT_EQ(c.missed ? 1u : 0u, keyNumber(last))
            << "only instance 1 counts: 2 is disposed, 3 unregistered";
    }
}

}  // namespace
}  // namespace whtest
