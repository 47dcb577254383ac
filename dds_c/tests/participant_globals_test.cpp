#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "dds_c/participant/participant_globals.h"
#include "platform/log/advlog.h"
#include "platform/osapi/heap.h"
#include "platform/osapi/host.h"
#include "platform/tests/failing_heap.h"
#include "platform/tests/log_capture.h"

namespace {

// Globals of the test's own (the functions take the record), with the worker factory made, and
// a log capture started after it: starting the worker factory routes the log through the
// advanced logger, which the capture then replaces. Everything is undone in reverse.
class GlobalsFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(DDS_DomainParticipantGlobals_initializeI(&globals_), 0);
        factoryMutex_ = QAVOsapiSemaphore_new(QAVOsapiSemaphore_KIND_MUTEX, NULL);
        ASSERT_NE(factoryMutex_, nullptr);
        DDS_DomainParticipantFactoryQos qos = DDS_DomainParticipantFactoryQos_INITIALIZER;
        qos.resource_limits.max_objects_per_thread = 64;
        DDS_Boolean already = DDS_BOOLEAN_TRUE;
        ASSERT_NE(
            DDS_DomainParticipantGlobals_initializeWorkerFactoryI(&globals_, &qos, factoryMutex_, &already),
            nullptr);
        EXPECT_FALSE(already);
        capture_ = std::make_unique<LogCapture>(&QAVLog_g_maskDds);
    }

    void TearDown() override {
        capture_.reset();
        for (REDAExclusiveArea *area : areas_) {
            REDAWorkerFactory_destroyExclusiveArea(globals_.worker_factory, area);
        }
        DDS_DomainParticipantGlobals_set_worker_per_threadI(&globals_, NULL);
        while (globals_.reference_count > 0) {
            DDS_DomainParticipantGlobals_finalizeI(&globals_);
        }
        QAVOsapiSemaphore_delete(factoryMutex_);
    }

    REDAExclusiveArea *area(int32_t level) {
        REDAExclusiveArea *made = REDAWorkerFactory_createExclusiveArea(globals_.worker_factory, level);
        if (made != nullptr) {
            areas_.push_back(made);
        }
        return made;
    }

    REDAWorker *worker() { return DDS_DomainParticipantGlobals_get_worker_per_threadI(&globals_); }

    int32_t workerCount() {
        REDAWorkerFactoryInfo *info = REDAWorkerFactory_getInfo(globals_.worker_factory);
        const int32_t count = info != nullptr ? info->workerCount : -1;
        QAVOsapiHeap_freeStructure(info);
        return count;
    }

    DDS_DomainParticipantGlobals globals_ = {};
    QAVOsapiSemaphore *factoryMutex_ = nullptr;
    std::unique_ptr<LogCapture> capture_;
    std::vector<REDAExclusiveArea *> areas_;
};

std::string workerNameOfThisThread() {
    char name[16];
    snprintf(name, sizeof(name), "U%08x", (unsigned)gettid());
    return name;
}

const std::string LEGAL = "DDS_DomainParticipantGlobals_is_operation_legalI:";

}  // namespace

TEST(ParticipantGlobals, SecondInitializeOnlyCountsAndLastFinalizeDeletes) {
    DDS_DomainParticipantGlobals globals = {};
    ASSERT_EQ(DDS_DomainParticipantGlobals_initializeI(&globals), 0);
    EXPECT_EQ(globals.reference_count, 1u);
    EXPECT_NE(globals.mutex, nullptr);
    EXPECT_NE(globals.monotonic_clock, nullptr);
    EXPECT_NE(globals.system_clock, nullptr);
    EXPECT_NE(globals.tss_factory, nullptr);
    ASSERT_NE(globals.app_id_generator, nullptr);
    // The worker factory waits for its first need.
    EXPECT_EQ(globals.worker_factory, nullptr);
    DDS_RtpsAppIdGenerator *generator = globals.app_id_generator;
    EXPECT_EQ(DDS_RtpsAppIdGenerator_generate_rtps_instance_id(generator), 1u);

    ASSERT_EQ(DDS_DomainParticipantGlobals_initializeI(&globals), 0);
    EXPECT_EQ(globals.reference_count, 2u);
    EXPECT_EQ(globals.app_id_generator, generator);

    EXPECT_EQ(DDS_DomainParticipantGlobals_finalizeI(&globals), 0);
    EXPECT_EQ(globals.reference_count, 1u);
    ASSERT_EQ(globals.app_id_generator, generator);
    // Still the same generator: the count goes on.
    EXPECT_EQ(DDS_RtpsAppIdGenerator_generate_rtps_instance_id(generator), 2u);

    EXPECT_EQ(DDS_DomainParticipantGlobals_finalizeI(&globals), 0);
    EXPECT_EQ(globals.reference_count, 0u);
    EXPECT_EQ(globals.app_id_generator, nullptr);
    EXPECT_EQ(globals.mutex, nullptr);
    EXPECT_EQ(globals.monotonic_clock, nullptr);
    EXPECT_EQ(globals.system_clock, nullptr);
    // A finalize too many changes nothing.
    EXPECT_EQ(DDS_DomainParticipantGlobals_finalizeI(&globals), 0);
    EXPECT_EQ(globals.reference_count, 0u);
}

// Every allocation of the initialization refused in turn: each failure is logged, leaves the
// globals unreferenced and returns what it made.
TEST(ParticipantGlobals, AFailedInitializationReleasesWhatItMade) {
    int failures = 0;
    for (int failAt = 1; failAt < 100; ++failAt) {
        SCOPED_TRACE(failAt);
        DDS_DomainParticipantGlobals globals = {};
        LogCapture capture(&QAVLog_g_maskDds);
        int result = 0;
        int leftOver = 0;
        {
            FailingHeap heap(failAt);
            result = DDS_DomainParticipantGlobals_initializeI(&globals);
            leftOver = FailingHeap::live();
        }
        if (result == 0) {
            DDS_DomainParticipantGlobals_finalizeI(&globals);
            break;
        }
        ++failures;
        EXPECT_TRUE(result == 1 || result == DDS_RETCODE_OUT_OF_RESOURCES) << result;
        EXPECT_EQ(globals.reference_count, 0u);
        EXPECT_EQ(globals.mutex, nullptr);
        EXPECT_EQ(globals.monotonic_clock, nullptr);
        EXPECT_EQ(globals.system_clock, nullptr);
        EXPECT_EQ(globals.app_id_generator, nullptr);
        EXPECT_EQ(leftOver, 0);
        EXPECT_NE(capture.text().find("DDS_DomainParticipantGlobals_initializeI:!create "), std::string::npos)
            << capture.text();
    }
    // The mutex, the clocks, the generator and its mutex each need the heap.
    EXPECT_GE(failures, 5);
}

// A worker factory without room for per-worker objects cannot hold the callback records: no
// worker factory is handed out, and a second attempt does not make another one.
TEST(ParticipantGlobals, WorkerFactoryWithoutRoomForCallbackRecordsIsRefusedAndKept) {
    DDS_DomainParticipantGlobals globals = {};
    ASSERT_EQ(DDS_DomainParticipantGlobals_initializeI(&globals), 0);
    DDS_DomainParticipantFactoryQos qos = DDS_DomainParticipantFactoryQos_INITIALIZER;
    qos.resource_limits.max_objects_per_thread = 0;
    DDS_Boolean already = DDS_BOOLEAN_TRUE;
    // Nor is there room for the advanced logger's per-worker object: the log stays unrouted.
    LogCapture capture(&QAVLog_g_maskDds);
    EXPECT_EQ(DDS_DomainParticipantGlobals_initializeWorkerFactoryI(&globals, &qos, nullptr, &already),
              nullptr);
    EXPECT_TRUE(capture.contains(
        "DDS_DomainParticipantGlobals_initializeWorkerFactoryI:!create callbackInfoPerWorker\n"))
        << capture.text();
    REDAWorkerFactory *kept = globals.worker_factory;
    EXPECT_NE(kept, nullptr);
    EXPECT_EQ(globals.callback_info, nullptr);
    EXPECT_EQ(DDS_DomainParticipantGlobals_initializeWorkerFactoryI(&globals, &qos, nullptr, &already),
              nullptr);
    EXPECT_EQ(globals.worker_factory, kept);
    EXPECT_EQ(DDS_DomainParticipantGlobals_finalizeI(&globals), 0);
    EXPECT_EQ(globals.worker_factory, nullptr);
    // The logger that never started keeps no way to these globals: later threads set their
    // workers through nothing, not through a record that has gone.
    EXPECT_EQ(ADVLOGLogger_setCurrentWorker(nullptr), 0);
}

TEST_F(GlobalsFixture, WorkerFactoryIsMadeOnceWithTheFactoryQosLimit) {
    REDAWorkerFactory *factory = globals_.worker_factory;
    ASSERT_NE(factory, nullptr);
    EXPECT_EQ(factory->descriptorCapacity, 64);
    EXPECT_NE(globals_.callback_info, nullptr);
    DDS_DomainParticipantFactoryQos qos = DDS_DomainParticipantFactoryQos_INITIALIZER;
    qos.resource_limits.max_objects_per_thread = 128;
    DDS_Boolean already = DDS_BOOLEAN_FALSE;
    EXPECT_EQ(DDS_DomainParticipantGlobals_initializeWorkerFactoryI(&globals_, &qos, factoryMutex_, &already),
              factory);
    EXPECT_TRUE(already);
    EXPECT_EQ(factory->descriptorCapacity, 64);
}

TEST_F(GlobalsFixture, EachThreadKeepsItsOwnWorkerNamedAfterItsThreadId) {
    REDAWorker *mine = worker();
    ASSERT_NE(mine, nullptr);
    EXPECT_EQ(worker(), mine);
    ASSERT_NE(mine->name, nullptr);
    EXPECT_EQ(std::string(mine->name), workerNameOfThisThread());

    REDAWorker *other = nullptr;
    std::string otherName;
    std::string expectedOtherName;
    std::thread thread([&] {
        other = worker();
        otherName = other != nullptr && other->name != nullptr ? other->name : "";
        expectedOtherName = workerNameOfThisThread();
    });
    thread.join();
    EXPECT_NE(other, nullptr);
    EXPECT_NE(other, mine);
    EXPECT_EQ(otherName, expectedOtherName);
    EXPECT_NE(otherName, mine->name);
    EXPECT_EQ(worker(), mine);
}

TEST_F(GlobalsFixture, SettingTheThreadsWorkerDestroysTheOneItReplaces) {
    REDAWorker *first = worker();
    ASSERT_NE(first, nullptr);
    const int32_t before = workerCount();
    EXPECT_EQ(DDS_DomainParticipantGlobals_set_worker_per_threadI(&globals_, first), 0);
    EXPECT_EQ(workerCount(), before);

    REDAWorker *replacement = REDAWorkerFactory_createWorker(globals_.worker_factory, "replacement");
    ASSERT_NE(replacement, nullptr);
    EXPECT_EQ(DDS_DomainParticipantGlobals_set_worker_per_threadI(&globals_, replacement), 0);
    EXPECT_EQ(worker(), replacement);
    EXPECT_EQ(workerCount(), before);  // one made, the first destroyed

    // Clearing the slot (what deleting the thread's worker does): the next call makes a new one.
    EXPECT_EQ(DDS_DomainParticipantGlobals_set_worker_per_threadI(&globals_, NULL), 0);
    EXPECT_EQ(workerCount(), before - 1);
    REDAWorker *fresh = worker();
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(std::string(fresh->name), workerNameOfThisThread());
}

// The legality guard as one table: what callback the worker runs, what the operation asks.
TEST_F(GlobalsFixture, OperationLegalityInsideCallbacks) {
    int entityA = 0;
    int entityB = 0;
    REDAExclusiveArea *ea10 = area(10);
    REDAExclusiveArea *ea40 = area(40);
    REDAExclusiveArea *otherEa40 = area(40);
    REDAExclusiveArea *ea50 = area(50);
    ASSERT_TRUE(ea10 && ea40 && otherEa40 && ea50);
    struct Case {
        const char *name;
        bool inCallback;
        REDAExclusiveArea *callbackArea;
        int32_t noRecursion;
        REDAExclusiveArea *operationArea;
        void *operationEntity;
        bool legal;
        std::string message;  // "" when nothing is logged
    };
    const Case cases[] = {
        {"no callback, even without area", false, nullptr, 0, nullptr, &entityA, true, ""},
        {"no recursion", true, ea40, 1, ea50, &entityB, false,
         "ERROR: Callback does not allow recursive operation\n"},
        {"no area in callback", true, ea40, 0, nullptr, &entityB, false,
         "ERROR: This operation is illegal in callback\n"},
        {"the callback's own entity", true, ea40, 0, ea50, &entityA, false,
         "ERROR: Cannot delete entity within the entity's callback\n"},
        {"callback holds no area", true, nullptr, 0, ea10, &entityB, true, ""},
        {"the callback's own area", true, ea40, 0, ea40, &entityB, true, ""},
        {"level 40 to 50", true, ea40, 0, ea50, nullptr, true, ""},
        {"level 40 to 10", true, ea40, 0, ea10, &entityB, false,
         "INTERNAL ERROR: illegal operation due to exclusive area problem. Cannot enter EA from level 40 to "
         "level 10\n"},
        {"level 40 to another 40", true, ea40, 0, otherEa40, &entityB, false,
         "INTERNAL ERROR: illegal operation due to exclusive area problem. Cannot enter EA from level 40 to "
         "level 40\n"},
    };
    REDAWorker *w = worker();
    ASSERT_NE(w, nullptr);
    // Each case twice: the guard set on its own, and entered as a listener forwarder does, whose
    // frame the combined lookup then reads instead of the thread's slot (a nested callback that
    // forbids recursion gives the no-recursion case its flag there).
    for (const bool viaListener : {false, true}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.name) + (viaListener ? " (listener frame)" : ""));
            DDS_DomainParticipantGlobalsListenerFrame outerFrame = {};
            if (c.inCallback && !viaListener) {
                ASSERT_TRUE(DDS_DomainParticipantGlobals_set_callback_infoI(
                    &globals_, &entityA, c.callbackArea, 4, c.noRecursion, w));
            } else if (c.inCallback) {
                ASSERT_TRUE(DDS_DomainParticipantGlobals_enter_listenerI(&globals_, &entityA, c.callbackArea,
                                                                         4, w, &outerFrame));
                EXPECT_EQ(outerFrame.globals, nullptr);
                if (c.noRecursion != 0) {
                    ASSERT_TRUE(DDS_DomainParticipantGlobals_set_callback_infoI(&globals_, &entityB, nullptr,
                                                                                5, 1, w));
                }
            }
            capture_->clear();
            EXPECT_EQ(DDS_DomainParticipantGlobals_is_operation_legalI(&globals_, c.operationArea,
                                                                       c.operationEntity, w),
                      c.legal ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE);
            if (c.message.empty()) {
                EXPECT_TRUE(capture_->lines().empty()) << capture_->text();
            } else {
                EXPECT_EQ(capture_->lines(), std::vector<std::string>{LEGAL + c.message});
            }
            // The data path's combined lookup and check (no entity) agrees, log included, and hands
            // back the thread's worker.
            capture_->clear();
            const DDS_Boolean alone =
                DDS_DomainParticipantGlobals_is_operation_legalI(&globals_, c.operationArea, nullptr, w);
            const std::vector<std::string> aloneLines = capture_->lines();
            capture_->clear();
            REDAWorker *found = nullptr;
            EXPECT_EQ(DDS_DomainParticipantGlobals_get_worker_if_legalI(&globals_, c.operationArea, &found),
                      alone);
            EXPECT_EQ(found, w);
            EXPECT_EQ(capture_->lines(), aloneLines);
            if (c.inCallback && c.noRecursion != 0 && viaListener) {
                ASSERT_TRUE(DDS_DomainParticipantGlobals_clear_callback_infoI(&globals_, w));
            }
            if (c.inCallback && viaListener) {
                DDS_DomainParticipantGlobals_leave_listenerI(&globals_, w, &outerFrame);
            } else if (c.inCallback) {
                ASSERT_TRUE(DDS_DomainParticipantGlobals_clear_callback_infoI(&globals_, w));
            }
            // After the callback everything is legal again.
            EXPECT_TRUE(DDS_DomainParticipantGlobals_is_operation_legalI(&globals_, nullptr, &entityA, w));
            capture_->clear();
            REDAWorker *after = nullptr;
            EXPECT_TRUE(DDS_DomainParticipantGlobals_get_worker_if_legalI(&globals_, nullptr, &after));
            EXPECT_EQ(after, w);
        }
    }
}

// A listener frame names the thread's worker only while it is the thread's: a worker set for the
// thread under the callback (which destroys the one it replaces) is what operations then get.
TEST_F(GlobalsFixture, ListenerFrameFollowsTheThreadsWorker) {
    int entity = 0;
    REDAExclusiveArea *ea40 = area(40);
    ASSERT_NE(ea40, nullptr);
    REDAWorker *lent = REDAWorkerFactory_createWorker(globals_.worker_factory, "lent");
    ASSERT_NE(lent, nullptr);
    // The presentation layer's worker becomes the thread's for the callback.
    DDS_DomainParticipantGlobalsListenerFrame outer = {};
    ASSERT_TRUE(DDS_DomainParticipantGlobals_enter_listenerI(&globals_, &entity, ea40, 4, lent, &outer));
    EXPECT_EQ(worker(), lent);
    REDAWorker *found = nullptr;
    EXPECT_TRUE(DDS_DomainParticipantGlobals_get_worker_if_legalI(&globals_, ea40, &found));
    EXPECT_EQ(found, lent);

    // A nested listener of the same thread with the same worker keeps the frame on leaving.
    DDS_DomainParticipantGlobalsListenerFrame nestedOuter = {};
    ASSERT_TRUE(
        DDS_DomainParticipantGlobals_enter_listenerI(&globals_, &entity, ea40, 2, lent, &nestedOuter));
    EXPECT_EQ(nestedOuter.worker, lent);
    DDS_DomainParticipantGlobals_leave_listenerI(&globals_, lent, &nestedOuter);
    found = nullptr;
    EXPECT_TRUE(DDS_DomainParticipantGlobals_get_worker_if_legalI(&globals_, ea40, &found));
    EXPECT_EQ(found, lent);
    DDS_DomainParticipantGlobals_leave_listenerI(&globals_, lent, &outer);

    // Under a callback, the thread's worker replaced: the lookup hands out the replacement, never
    // the destroyed one the frame held. (The destroyed worker's callback is not left here: its
    // record went with it.)
    ASSERT_TRUE(DDS_DomainParticipantGlobals_enter_listenerI(&globals_, &entity, ea40, 4, lent, &outer));
    REDAWorker *replacement = REDAWorkerFactory_createWorker(globals_.worker_factory, "replacement");
    ASSERT_NE(replacement, nullptr);
    ASSERT_EQ(DDS_DomainParticipantGlobals_set_worker_per_threadI(&globals_, replacement), 0);
    found = nullptr;
    capture_->clear();
    EXPECT_TRUE(DDS_DomainParticipantGlobals_get_worker_if_legalI(&globals_, nullptr, &found));
    EXPECT_EQ(found, replacement);
    EXPECT_TRUE(capture_->lines().empty()) << capture_->text();
}

// The data path keeps a copy of the thread's worker beside the thread-specific slot: every change
// of the slot, and the end of the globals (new ones may come at the same address with a reused
// key), must show in the next lookup.
TEST_F(GlobalsFixture, DataPathLookupFollowsTheThreadsSlot) {
    auto lookup = [this] {
        REDAWorker *found = nullptr;
        EXPECT_TRUE(DDS_DomainParticipantGlobals_get_worker_if_legalI(&globals_, nullptr, &found));
        EXPECT_EQ(found, QAVOsapiThread_getTssValue(globals_.tss_key));
        return found;
    };
    REDAWorker *first = lookup();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(lookup(), first);
    REDAWorker *replacement = REDAWorkerFactory_createWorker(globals_.worker_factory, "replacement");
    ASSERT_NE(replacement, nullptr);
    ASSERT_EQ(DDS_DomainParticipantGlobals_set_worker_per_threadI(&globals_, replacement), 0);
    EXPECT_EQ(lookup(), replacement);
    // The thread gives its worker up: the next lookup makes a new one.
    ASSERT_EQ(DDS_DomainParticipantGlobals_set_worker_per_threadI(&globals_, NULL), 0);
    EXPECT_NE(lookup(), nullptr);

    // The globals end and begin again in the same record, on the same thread.
    capture_.reset();
    while (globals_.reference_count > 0) {
        DDS_DomainParticipantGlobals_finalizeI(&globals_);
    }
    ASSERT_EQ(DDS_DomainParticipantGlobals_initializeI(&globals_), 0);
    DDS_DomainParticipantFactoryQos qos = DDS_DomainParticipantFactoryQos_INITIALIZER;
    DDS_Boolean already = DDS_BOOLEAN_TRUE;
    ASSERT_NE(DDS_DomainParticipantGlobals_initializeWorkerFactoryI(&globals_, &qos, factoryMutex_, &already),
              nullptr);
    capture_ = std::make_unique<LogCapture>(&QAVLog_g_maskDds);
    EXPECT_EQ(QAVOsapiThread_getTssValue(globals_.tss_key), nullptr);
    EXPECT_NE(lookup(), nullptr);
    EXPECT_EQ(workerCount(), 1);
}

TEST_F(GlobalsFixture, NestedCallbacksKeepTheOuterEntityAndRefuseRecursionWhereForbidden) {
    int outer = 0;
    int inner = 0;
    REDAExclusiveArea *ea40 = area(40);
    REDAExclusiveArea *ea50 = area(50);
    ASSERT_TRUE(ea40 && ea50);
    REDAWorker *w = worker();
    ASSERT_NE(w, nullptr);

    ASSERT_TRUE(DDS_DomainParticipantGlobals_set_callback_infoI(&globals_, &outer, ea40, 1, 0, w));
    ASSERT_TRUE(DDS_DomainParticipantGlobals_set_callback_infoI(&globals_, &inner, ea50, 2, 0, w));
    // Still the outer callback's entity and area.
    EXPECT_FALSE(DDS_DomainParticipantGlobals_is_operation_legalI(&globals_, ea50, &outer, w));
    EXPECT_TRUE(DDS_DomainParticipantGlobals_is_operation_legalI(&globals_, ea50, &inner, w));

    // A nested callback that forbids recursion: a further callback is not delivered.
    ASSERT_TRUE(DDS_DomainParticipantGlobals_set_callback_infoI(&globals_, &inner, ea50, 3, 1, w));
    capture_->clear();
    EXPECT_FALSE(DDS_DomainParticipantGlobals_set_callback_infoI(&globals_, &inner, ea50, 5, 0, w));
    EXPECT_TRUE(capture_->contains(
        "DDS_DomainParticipantGlobals_set_callback_infoI:INTERNAL ERROR: recursive callback "
        "detected, previous status kind: 1 current status kind: 5\n"))
        << capture_->text();

    // Leaving the innermost clears the flag; the outer callbacks are still running.
    ASSERT_TRUE(DDS_DomainParticipantGlobals_clear_callback_infoI(&globals_, w));
    EXPECT_TRUE(DDS_DomainParticipantGlobals_is_operation_legalI(&globals_, ea50, &inner, w));
    ASSERT_TRUE(DDS_DomainParticipantGlobals_clear_callback_infoI(&globals_, w));
    EXPECT_FALSE(DDS_DomainParticipantGlobals_is_operation_legalI(&globals_, nullptr, nullptr, w));
    ASSERT_TRUE(DDS_DomainParticipantGlobals_clear_callback_infoI(&globals_, w));
    EXPECT_TRUE(DDS_DomainParticipantGlobals_is_operation_legalI(&globals_, nullptr, &outer, w));
}

TEST_F(GlobalsFixture, WorkersWithoutACallbackRecord) {
    REDAWorker *w = worker();
    ASSERT_NE(w, nullptr);
    EXPECT_FALSE(DDS_DomainParticipantGlobals_clear_callback_infoI(&globals_, w));
    EXPECT_TRUE(
        capture_->contains("DDS_DomainParticipantGlobals_clear_callback_infoI:!get worker-specific object\n"))
        << capture_->text();

    // A worker of another factory has no slot for the record: no callback is tracked for it.
    REDAWorkerFactory *otherFactory = REDAWorkerFactory_new(1);
    ASSERT_NE(otherFactory, nullptr);
    REDAWorker *stranger = REDAWorkerFactory_createWorker(otherFactory, "stranger");
    if (stranger != nullptr) {
        int entity = 0;
        capture_->clear();
        EXPECT_FALSE(
            DDS_DomainParticipantGlobals_set_callback_infoI(&globals_, &entity, nullptr, 1, 1, stranger));
        EXPECT_TRUE(capture_->contains(
            "DDS_DomainParticipantGlobals_set_callback_infoI:!create worker-specific object\n"))
            << capture_->text();
        EXPECT_TRUE(DDS_DomainParticipantGlobals_is_operation_legalI(&globals_, nullptr, &entity, stranger));
    }
    REDAWorkerFactory_delete(otherFactory);
    EXPECT_NE(stranger, nullptr);
}

TEST(RtpsAppIdGenerator, InstanceNumbersStartAtOneAndNeverRepeat) {
    DDS_RtpsAppIdGenerator *generator = DDS_RtpsAppIdGenerator_newI();
    ASSERT_NE(generator, nullptr);
    EXPECT_EQ(DDS_RtpsAppIdGenerator_generate_rtps_instance_id(generator), 1u);
    EXPECT_EQ(DDS_RtpsAppIdGenerator_generate_rtps_instance_id(generator), 2u);

    constexpr int THREADS = 4;
    constexpr int PER_THREAD = 500;
    std::vector<std::vector<uint32_t>> drawn(THREADS);
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < PER_THREAD; ++i) {
                drawn[t].push_back(DDS_RtpsAppIdGenerator_generate_rtps_instance_id(generator));
            }
        });
    }
    for (std::thread &thread : threads) {
        thread.join();
    }
    std::set<uint32_t> all;
    for (const std::vector<uint32_t> &values : drawn) {
        all.insert(values.begin(), values.end());
    }
    EXPECT_EQ(all.size(), (size_t)(THREADS * PER_THREAD));
    EXPECT_EQ(*all.begin(), 3u);
    EXPECT_EQ(*all.rbegin(), (uint32_t)(THREADS * PER_THREAD + 2));

    // The MAC form: the process id, then the low octet of the next number (2003 = 0x7d3).
    EXPECT_EQ(DDS_RtpsAppIdGenerator_generate_mac_instance_id(generator), ((uint32_t)getpid() << 8) | 0xd3u);
    DDS_RtpsAppIdGenerator_deleteI(generator);
}

TEST(RtpsAppIdGenerator, HostProcessAndHardwareReaders) {
    DDS_RtpsAppIdGenerator *generator = DDS_RtpsAppIdGenerator_newI();
    ASSERT_NE(generator, nullptr);
    EXPECT_EQ(DDS_RtpsAppIdGenerator_get_host_idI(generator), QAVOsapiHost_getId());
    EXPECT_EQ(DDS_RtpsAppIdGenerator_get_process_idI(generator), (uint32_t)getpid());
    uint8_t hostAddress[8];
    QAVOsapiHost_getHWAddress(hostAddress);
    EXPECT_EQ(memcmp(generator->hardware_address, hostAddress, sizeof(hostAddress)), 0);
    // The words are read big-endian from the stored octets, whatever the host has.
    const uint8_t octets[8] = {0x00, 0x1b, 0x21, 0x3c, 0x4d, 0x5e, 0x6f, 0x70};
    memcpy(generator->hardware_address, octets, sizeof(octets));
    EXPECT_EQ(DDS_RtpsAppIdGenerator_get_hardware_address_highI(generator), 0x001b213cu);
    EXPECT_EQ(DDS_RtpsAppIdGenerator_get_hardware_address_lowI(generator), 0x4d5e6f70u);
    DDS_RtpsAppIdGenerator_deleteI(generator);

    EXPECT_EQ(DDS_RtpsAppIdGenerator_get_thread_identityI(0x1234, 0x56), 0x123456);
    // Taken as 32 bits: the application id's top octet falls off.
    EXPECT_EQ(DDS_RtpsAppIdGenerator_get_thread_identityI(0x81020304, 0x05), 0x02030405);
}
