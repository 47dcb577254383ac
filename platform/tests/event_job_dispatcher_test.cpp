// The job dispatcher object, its threads, groups and defined jobs. Threads that must not run
// are passive; where a thread runs, the tests wait for its probe's calls and synchronise with
// the end of its batch by taking the thread's EA, which the batch holds throughout.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/event/job_dispatcher.h"
#include "platform/event/token_bucket.h"
#include "platform/reda/database.h"
#include "platform/tests/event_job_dispatcher_fixture.h"
#include "platform/tests/log_capture.h"

namespace {

using namespace jobtest;

QAVClockTime milliseconds(uint32_t ms) {
    QAVClockTime time;
    QAVClockTime_fromMilliseconds(&time, ms);
    return time;
}

// Starts threads through the default factory and records their names and destruction.
struct RecordingThreadFactory {
    QAVOsapiThreadFactory parent;  // first: handed out as its QAVOsapiThreadFactory
    // Guards the names and the counter, since creating and destroying can happen on different
    // threads.
    std::mutex mutex;
    std::vector<std::string> names;
    int destroyed = 0;

    RecordingThreadFactory() : parent{create, destroy, nullptr} {}

    // Notes the name and leaves the real work to the default factory, so the threads do run. The
    // lock ends before that call and is not held while a thread starts.
    static QAVOsapiThread *create(QAVOsapiThreadFactory *factory, const char *name, int32_t priority,
                                  uint32_t options, int32_t stackSize, const QAVOsapiCpuBitmap *cpuBitmap,
                                  QAVOsapiThreadFunction function, void *parameter) {
        RecordingThreadFactory *self = reinterpret_cast<RecordingThreadFactory *>(factory);
        {
            std::lock_guard<std::mutex> lock(self->mutex);
            self->names.emplace_back(name);
        }
        return QAVOsapiThreadFactory_defaultCreateThread(factory, name, priority, options, stackSize,
                                                         cpuBitmap, function, parameter);
    }
    // Counts the requests to destroy a thread, which lets a test check that the threads it started
    // were also given back.
    static int destroy(QAVOsapiThreadFactory *factory, QAVOsapiThread *thread) {
        RecordingThreadFactory *self = reinterpret_cast<RecordingThreadFactory *>(factory);
        {
            std::lock_guard<std::mutex> lock(self->mutex);
            ++self->destroyed;
        }
        return QAVOsapiThreadFactory_defaultDestroyThread(factory, thread);
    }
};

// Thread listener calls, with the worker each came with.
struct ThreadCalls {
    std::mutex mutex;
    std::vector<std::string> started;
    std::vector<std::string> stopped;

    // The parameter is the ThreadCalls object that the test put next to this function in the
    // listener structure.
    static void onStarted(QAVEventJobDispatcher *, void *parameter, REDAWorker *worker) {
        ThreadCalls *self = static_cast<ThreadCalls *>(parameter);
        std::lock_guard<std::mutex> lock(self->mutex);
        self->started.emplace_back(worker->name);
    }
    static void onStopped(QAVEventJobDispatcher *, void *parameter, REDAWorker *worker) {
        ThreadCalls *self = static_cast<ThreadCalls *>(parameter);
        std::lock_guard<std::mutex> lock(self->mutex);
        self->stopped.emplace_back(worker->name);
    }
};

// The order is running, stopping, shut down, deleted. A step taken out of turn returns 0, and the
// log names the function that refused.
TEST_F(JobDispatcherTest, LifecycleRefusesOperationsInTheWrongState) {
    LogCapture log(&QAVLog_g_maskEvent);
    ASSERT_NE(create(), nullptr);
    EXPECT_EQ(QAVEventJobDispatcher_shutdown(dispatcher_, worker_), 0);
    EXPECT_TRUE(log.contains("QAVEventJobDispatcher_shutdown:!wrong state\n"));
    EXPECT_EQ(QAVEventJobDispatcher_delete(dispatcher_, worker_), 0);
    EXPECT_TRUE(log.contains("QAVEventJobDispatcher_delete:!wrong state\n"));

    ASSERT_EQ(QAVEventJobDispatcher_preShutdownWakeup(dispatcher_, worker_), 1);
    EXPECT_EQ(dispatcher_->state.load(), QAVEventJobDispatcher_STATE_STOPPING);
    // Stopping twice is refused as well, so a caller cannot simply repeat the wake-up.
    EXPECT_EQ(QAVEventJobDispatcher_preShutdownWakeup(dispatcher_, worker_), 0);
    EXPECT_TRUE(log.contains("QAVEventJobDispatcher_preShutdownWakeup:!wrong state\n"));
    // Stopping is not enough for deletion; the shutdown in between is required.
    EXPECT_EQ(QAVEventJobDispatcher_delete(dispatcher_, worker_), 0);

    ASSERT_EQ(QAVEventJobDispatcher_shutdown(dispatcher_, worker_), 1);
    EXPECT_EQ(dispatcher_->state.load(), QAVEventJobDispatcher_STATE_SHUT_DOWN);
    EXPECT_EQ(QAVEventJobDispatcher_delete(dispatcher_, worker_), 1);
    // Keeps tear-down away from the deleted dispatcher.
    dispatcher_ = nullptr;
}

TEST_F(JobDispatcherTest, CreationFailureNamesThePartAndUndoesTheRest) {
    struct Case {
        // A pointer to member, so that one loop can spoil a different pool of the property in each
        // case.
        REDAFastBufferPoolGrowthProperty QAVEventJobDispatcherProperty::*pool;
        const char *line;
    };
    // The agents pool reports the same text as the groups pool, so the log line does not tell
    // those two apart.
    const Case cases[] = {
        {&QAVEventJobDispatcherProperty::definedJobsGrowth,
         "QAVEventJobDispatcher_new:!create defined jobs pool\n"},
        {&QAVEventJobDispatcherProperty::scheduledJobsGrowth,
         "QAVEventJobDispatcher_new:!create scheduled jobs pool\n"},
        {&QAVEventJobDispatcherProperty::groupsGrowth,
         "QAVEventJobDispatcher_new:!create definedJob groups pool\n"},
        {&QAVEventJobDispatcherProperty::agentsGrowth,
         "QAVEventJobDispatcher_new:!create definedJob groups pool\n"},
        {&QAVEventJobDispatcherProperty::threadsGrowth,
         "QAVEventJobDispatcher_new:!create execution threads pool\n"},
        {&QAVEventJobDispatcherProperty::tokenBucketsGrowth,
         "QAVEventJobDispatcher_new:!create token buckets pool\n"},
    };
    for (const Case &c : cases) {
        LogCapture log(&QAVLog_g_maskEvent);
        QAVEventJobDispatcherProperty property = QAVEventJobDispatcherProperty_DEFAULT;
        (property.*c.pool).initial = 0;  // a pool refuses to start empty
        // A failed creation leaves dispatcher_ null, so there is nothing to delete between the
        // cases or in tear-down.
        EXPECT_EQ(create(property), nullptr) << c.line;
        EXPECT_TRUE(log.contains(c.line)) << c.line;
    }
    LogCapture log(&QAVLog_g_maskEvent);
    // Calls the constructor function directly, because create always passes a worker factory and
    // key comparisons.
    EXPECT_EQ(QAVEventJobDispatcher_new(clock_, &generator_.parent, nullptr, nullptr, nullptr, nullptr,
                                        nullptr, nullptr, &QAVEventJobDispatcherProperty_DEFAULT, worker_),
              nullptr);
    EXPECT_TRUE(log.contains("QAVEventJobDispatcher_new:!precondition\n"));
}

TEST_F(JobDispatcherTest, ThreadsAreNamedFromThePropertyAndReportTheirStartAndStop) {
    struct Case {
        int32_t nameKind, a, b;
        const char *first, *second;
    };
    // The name is built from the property's numbers and a counter that starts at 0. With kind 0, 7
    // becomes 007 and 31 becomes 1f in hexadecimal, which gives rDsp0071ft0. With kind 1, 0 and 1
    // are joined by a p, as in rDsp000p1t0.
    const Case cases[] = {{1, 0, 1, "rDsp000p1t0", "rDsp000p1t1"}, {0, 7, 31, "rDsp0071ft0", "rDsp0071ft1"}};
    for (const Case &c : cases) {
        // Declared before the dispatcher is created and used until it is deleted at the end of the
        // round, so both must live that long.
        RecordingThreadFactory factory;
        ThreadCalls calls;
        const QAVEventJobDispatcherThreadListener listener = {ThreadCalls::onStarted, &calls,
                                                              ThreadCalls::onStopped, &calls};
        QAVEventJobDispatcherProperty property = QAVEventJobDispatcherProperty_DEFAULT;
        property.nameKind = c.nameKind;
        property.nameNumberA = c.a;
        property.nameNumberB = c.b;
        // Captures with the local level, for the start-up message checked below.
        LogCapture log(&QAVLog_g_maskEvent, QAVLog_LEVEL_LOCAL);
        ASSERT_NE(create(property, &factory.parent, &listener), nullptr);
        ASSERT_NE(thread(1, 0), nullptr);
        ASSERT_NE(thread(2, 0), nullptr);
        ASSERT_NE(thread(3, 1), nullptr);  // passive: no system thread, and no name taken
        EXPECT_EQ(factory.names, (std::vector<std::string>{c.first, c.second}));
        EXPECT_TRUE(log.contains(
            std::string("QAVEventJobDispatcher_createThread:job dispatcher thread starting up: name=") +
            c.first + ", priority=0, stack=0B\n"));

        ASSERT_EQ(QAVEventJobDispatcher_preShutdownWakeup(dispatcher_, worker_), 1);
        ASSERT_EQ(QAVEventJobDispatcher_shutdown(dispatcher_, worker_), 1);
        // Shutdown returns only once the threads of their own have ended.
        EXPECT_EQ(REDAInlineList_getSize(&dispatcher_->threads), 0);
        // Two and not three, since the passive thread never went through the factory.
        EXPECT_EQ(factory.destroyed, 2);
        ASSERT_EQ(QAVEventJobDispatcher_delete(dispatcher_, worker_), 1);
        dispatcher_ = nullptr;
        // The worker given to the listener carries the bare prefix, without the numbers that the
        // system thread's name has. Reading the lists without their lock is possible here because
        // the threads have ended.
        EXPECT_EQ(calls.started, (std::vector<std::string>{"rDsp", "rDsp"}));
        EXPECT_EQ(calls.stopped, (std::vector<std::string>{"rDsp", "rDsp"}));
    }
}

TEST_F(JobDispatcherTest, ThreadsAreSharedByKeyAndKeptWhileTheyHaveAgents) {
    LogCapture log(&QAVLog_g_maskEvent);
    ASSERT_NE(create(), nullptr);
    QAVEventJobDispatcherThread *first = thread(1, 0);
    ASSERT_NE(first, nullptr);
    // The second request adds a reference instead of a thread, so two removals are needed before
    // the thread can go.
    EXPECT_EQ(thread(1, 0), first);
    EXPECT_EQ(first->referenceCount, 2);
    QAVEventJobDispatcherThread *other = thread(2, 1);
    EXPECT_NE(other, first);

    QAVEventJobDispatcherTokenBucket *tokens = bucket(passiveBucket(-1, -1, 1, 0));
    AgentProbe probe;
    QAVEventJobDispatcherAgent *busy = agent(tokens, first, probe);
    ASSERT_NE(busy, nullptr);
    EXPECT_EQ(first->agentCount, 1);

    // The first removal takes the count from 2 to 1 and is allowed although the thread has an
    // agent. The second would give up the last reference, so it is refused and the count stays at
    // 1.
    EXPECT_EQ(QAVEventJobDispatcher_removeThread(dispatcher_, first, worker_), 1);
    EXPECT_EQ(QAVEventJobDispatcher_removeThread(dispatcher_, first, worker_), 0);
    EXPECT_TRUE(log.contains(
        "QAVEventJobDispatcher_destroyThread:!thread must have no associated agents when deleting\n"));
    EXPECT_EQ(first->referenceCount, 1);

    // Once the agent is gone, the same removal that was refused before succeeds.
    ASSERT_EQ(removeAgent(busy), 1);
    EXPECT_EQ(first->agentCount, 0);
    EXPECT_EQ(QAVEventJobDispatcher_removeThread(dispatcher_, first, worker_), 1);
    EXPECT_EQ(QAVEventJobDispatcher_removeThread(dispatcher_, other, worker_), 1);
    // The passive thread is gone at once; the other may still be ending, but is never found again.
    QAVEventJobDispatcherThread *fresh = thread(1, 0);
    ASSERT_NE(fresh, nullptr);
    // A count of 1 shows that the earlier references were not carried over to this request.
    EXPECT_EQ(fresh->referenceCount, 1);
}

TEST_F(JobDispatcherTest, JobFunctionsRunInsideTheThreadsExclusiveArea) {
    ASSERT_NE(create(), nullptr);
    REDAExclusiveArea *area = REDAWorkerFactory_createExclusiveArea(workerFactory_, 10);
    ASSERT_NE(area, nullptr);
    // Set before any token is added, since the probe reads the watched area at the moment it is
    // called.
    AgentProbe::watch(area);
    const Key key = makeKey(1);
    const QAVEventJobDispatcherThreadSettings settings = threadSettings(0);
    QAVEventJobDispatcherThread *guarded =
        QAVEventJobDispatcher_assertThread(dispatcher_, key.bytes, area, &settings, worker_);
    QAVEventJobDispatcherTokenBucket *tokens = bucket(passiveBucket(-1, -1, 1, 0));
    AgentProbe probe;
    QAVEventJobDispatcherAgent *sender = agent(tokens, guarded, probe);
    // The job waits on the agent until the bucket has tokens, so the function cannot run before
    // the next line.
    ASSERT_EQ(schedule(sender, define(group(1), 1, 5)), QAVEventJobDispatcher_RESULT_OK);
    ASSERT_EQ(addTokens(tokens), 1);
    ASSERT_TRUE(probe.waitForCalls(1));
    EXPECT_TRUE(probe.calls()[0].heldWatchedArea);

    // The thread must have left the area for good before it goes.
    ASSERT_EQ(removeAgent(sender), 1);
    ASSERT_EQ(QAVEventJobDispatcher_preShutdownWakeup(dispatcher_, worker_), 1);
    ASSERT_EQ(QAVEventJobDispatcher_shutdown(dispatcher_, worker_), 1);
    ASSERT_EQ(QAVEventJobDispatcher_delete(dispatcher_, worker_), 1);
    dispatcher_ = nullptr;
    // The watched pointer is shared by all probes and SetUp does not reset it. Left in place, it
    // would make probes of later tests ask about an area that is destroyed below.
    AgentProbe::watch(nullptr);
    REDAWorkerFactory_destroyExclusiveArea(workerFactory_, area);
}

// A thread holds a reference to its area until its record is gone, so that the database's
// cleanup never destroys the area under a thread that may still enter it (woken for a job just as
// its owner, a writer, went): the passive thread's goes with its removal, the running thread's
// once its loop has ended.
TEST_F(JobDispatcherTest, AThreadKeepsItsAreaAliveUntilItIsGone) {
    ASSERT_NE(create(), nullptr);
    REDAExclusiveArea *area = REDAWorkerFactory_createExclusiveArea(workerFactory_, 10);
    ASSERT_NE(area, nullptr);
    const QAVEventJobDispatcherThreadSettings running = threadSettings(0);
    QAVEventJobDispatcherThreadSettings passive = running;
    // The same settings apart from this flag, so the difference seen below comes from having a
    // thread of its own or not.
    passive.isPassive = 1;
    const Key runningKey = makeKey(1);
    const Key passiveKey = makeKey(2);
    QAVEventJobDispatcherThread *own =
        QAVEventJobDispatcher_assertThread(dispatcher_, runningKey.bytes, area, &running, worker_);
    QAVEventJobDispatcherThread *lent =
        QAVEventJobDispatcher_assertThread(dispatcher_, passiveKey.bytes, area, &passive, worker_);
    ASSERT_NE(own, nullptr);
    ASSERT_NE(lent, nullptr);
    // One reference from each of the two threads.
    EXPECT_EQ(area->referenceCount.load(), 2);
    ASSERT_EQ(QAVEventJobDispatcher_removeThread(dispatcher_, lent, worker_), 1);
    // Removing the passive thread gives its reference back at once, as there is no loop to wait
    // for.
    EXPECT_EQ(area->referenceCount.load(), 1);
    // Returns without waiting for the loop, so the count is not checked until the shutdown is
    // over.
    ASSERT_EQ(QAVEventJobDispatcher_removeThread(dispatcher_, own, worker_), 1);
    // Shutting down waits for the running thread's loop to end.
    ASSERT_EQ(QAVEventJobDispatcher_preShutdownWakeup(dispatcher_, worker_), 1);
    ASSERT_EQ(QAVEventJobDispatcher_shutdown(dispatcher_, worker_), 1);
    // Zero before the dispatcher is deleted: the end of the loop releases the area, not the
    // deletion.
    EXPECT_EQ(area->referenceCount.load(), 0);
    ASSERT_EQ(QAVEventJobDispatcher_delete(dispatcher_, worker_), 1);
    dispatcher_ = nullptr;
    REDAWorkerFactory_destroyExclusiveArea(workerFactory_, area);
}

// A publisher releases its area when it goes, while its publishing thread (destroyed a moment
// before) may still be waking up to enter it: the database cleanup must keep the area until
// the thread's loop has ended. The test holds the dispatcher EA, under which an ending loop
// unlinks its record, so that the thread is still there during the first cleanup.
TEST_F(JobDispatcherTest, TheDatabaseCleanupKeepsAThreadsAreaUntilItsLoopHasEnded) {
    ASSERT_NE(create(), nullptr);
    REDAExclusiveArea *databaseArea = REDAWorkerFactory_createExclusiveArea(workerFactory_, 50);
    ASSERT_NE(databaseArea, nullptr);
    REDADatabase *database = REDADatabase_new(workerFactory_, databaseArea, nullptr, worker_);
    ASSERT_NE(database, nullptr);
    // Made by the database, not by the worker factory, so that the database's cleanup is what
    // destroys it. The area above belongs to the database itself and is destroyed at the end by
    // the factory.
    REDAExclusiveArea *area = REDADatabase_createExclusiveArea(database, 10, worker_);
    ASSERT_NE(area, nullptr);
    const Key key = makeKey(1);
    const QAVEventJobDispatcherThreadSettings settings = threadSettings(0);
    QAVEventJobDispatcherThread *publishing =
        QAVEventJobDispatcher_assertThread(dispatcher_, key.bytes, area, &settings, worker_);
    ASSERT_NE(publishing, nullptr);

    ASSERT_EQ(QAVOsapiSemaphore_take(dispatcher_->dispatcherEA, nullptr), QAVOsapiSemaphore_STATUS_OK);
    // Works while this same thread holds the dispatcher EA. The loop is told to end but cannot
    // unlink its record until the EA is given back.
    EXPECT_EQ(QAVEventJobDispatcher_removeThread(dispatcher_, publishing, worker_), 1);
    // Gives up the owner's hold, which leaves the thread's reference as the one thing that keeps
    // the area.
    EXPECT_EQ(REDADatabase_releaseExclusiveArea(database, area, worker_), 1);
    int allGone = -1;
    // Leaving an area behind is not a failure: the call returns 1 and reports the rest through
    // allGone.
    EXPECT_EQ(REDADatabase_cleanup(database, &allGone, worker_), 1);
    EXPECT_EQ(allGone, 0) << "the area was destroyed while its thread could still enter it";
    QAVOsapiSemaphore_give(dispatcher_->dispatcherEA);

    // Once the loop has ended, a cleanup destroys the area (bounded: the thread only has to end).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Nothing signals that the record is gone, so the cleanup is repeated, with 5 ms between
    // tries, until it reports that nothing is left or the deadline passes.
    do {
        ASSERT_EQ(REDADatabase_cleanup(database, &allGone, worker_), 1);
        if (allGone == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    } while (allGone == 0 && std::chrono::steady_clock::now() < deadline);
    EXPECT_EQ(allGone, 1);
    EXPECT_EQ(REDADatabase_delete(database, worker_), 1);
    REDAWorkerFactory_destroyExclusiveArea(workerFactory_, databaseArea);
}

TEST_F(JobDispatcherTest, GroupsAreSharedByKeyAndAnEqualJobIsReturnedAgain) {
    ASSERT_NE(create(), nullptr);
    QAVEventJobDispatcherGroup *shared = group(1);
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(group(1), shared);
    EXPECT_EQ(shared->referenceCount, 2);
    EXPECT_EQ(QAVEventJobDispatcher_removeGroup(dispatcher_, shared, worker_), 1);
    // One reference of the two is left, so the group is still in the dispatcher's list.
    EXPECT_EQ(REDAInlineList_getSize(&dispatcher_->groups), 1);

    // A finalized job still scheduled on an agent (whose passive thread never runs it).
    AgentProbe probe;
    // The bucket adds 0 tokens and the thread is passive, so the job stays scheduled for the whole
    // test.
    QAVEventJobDispatcherAgent *holder = agent(bucket(passiveBucket(1, -1, 0, 0)), thread(1, 1), probe);
    int32_t status = -1;
    QAVEventJobDispatcherDefinedJob *job = define(shared, 5, 10, nullptr, nullptr, &status);
    ASSERT_NE(job, nullptr);
    EXPECT_EQ(status, QAVEventJobDispatcher_RESULT_OK);
    ASSERT_EQ(schedule(holder, job), QAVEventJobDispatcher_RESULT_OK);
    // The agent still holds the job, so finalizing marks it finished and leaves it in the group.
    // An unscheduled job would be destroyed here.
    ASSERT_EQ(finalize(job), 1);
    EXPECT_EQ(job->finished, 1);
    // The key matches the finished job, which is returned and made unfinished again. The new size
    // of 99 is ignored and the job keeps its 10.
    EXPECT_EQ(define(shared, 5, 99, nullptr, nullptr, &status), job);
    EXPECT_EQ(status, QAVEventJobDispatcher_RESULT_EXISTS);
    EXPECT_EQ(job->finished, 0);
    EXPECT_EQ(job->size, 10);
    EXPECT_EQ(REDAInlineList_getSize(&shared->definedJobs), 1);

    // Without a comparison function the group cannot recognise equal keys, so key 5 gives two
    // separate jobs, both with the plain OK status.
    QAVEventJobDispatcherGroup *plain = group(2, -1, QAVEventJobDispatcher_PRUNE_TIMEOUT, 0xf, nullptr);
    QAVEventJobDispatcherDefinedJob *a = define(plain, 5, 1, nullptr, nullptr, &status);
    QAVEventJobDispatcherDefinedJob *b = define(plain, 5, 1, nullptr, nullptr, &status);
    EXPECT_EQ(status, QAVEventJobDispatcher_RESULT_OK);
    EXPECT_NE(a, b);
}

TEST_F(JobDispatcherTest, FinalizingAnUnscheduledJobDestroysItAndTheMaskSelectsTheEvents) {
    ASSERT_NE(create(), nullptr);
    struct Case {
        int32_t mask;
        std::vector<GroupEvent> events;
    };
    // Entries read group, job, event. Event 1 is reported for a completed job and event 8 when the
    // group becomes empty; their values are also their bits in the mask, so 0x8 leaves just the
    // last entry and 0x0 none.
    const Case cases[] = {
        {0xf, {{7, 1, 1}, {7, 2, 1}, {7, -1, 8}}},
        {0x8, {{7, -1, 8}}},
        {0x0, {}},
    };
    for (const Case &c : cases) {
        GroupEvents::instance().clear();
        QAVEventJobDispatcherGroup *jobs = group(7, -1, QAVEventJobDispatcher_PRUNE_TIMEOUT, c.mask);
        QAVEventJobDispatcherDefinedJob *first = define(jobs, 1, 1);
        QAVEventJobDispatcherDefinedJob *second = define(jobs, 2, 1);
        // One job remains after this call, so no group-empty event follows it. The second call
        // empties the group and reports job 2 first, then the group.
        EXPECT_EQ(finalize(first), 1);
        EXPECT_EQ(finalize(second), 1);
        EXPECT_EQ(REDAInlineList_getSize(&jobs->definedJobs), 0);
        EXPECT_EQ(GroupEvents::instance().events(), c.events) << "mask " << c.mask;
        // Must succeed before the next round, which asserts key 7 again with another mask and
        // would otherwise find this group.
        ASSERT_EQ(QAVEventJobDispatcher_removeGroup(dispatcher_, jobs, worker_), 1);
    }
}

TEST_F(JobDispatcherTest, TimeoutPruningWaitsForAFreeSlot) {
    LogCapture log(&QAVLog_g_maskEvent);
    ASSERT_NE(create(), nullptr);
    // Room for two jobs, which the next two definitions fill.
    QAVEventJobDispatcherGroup *full = group(1, 2, QAVEventJobDispatcher_PRUNE_TIMEOUT);
    QAVEventJobDispatcherDefinedJob *first = define(full, 1, 1);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(define(full, 2, 1), nullptr);

    int32_t status = -1;
    const QAVClockTime timeout = milliseconds(100);
    const auto start = std::chrono::steady_clock::now();
    // Neither job is finalized, so no slot can come free and the call has to use up its 100 ms.
    EXPECT_EQ(define(full, 3, 1, nullptr, &timeout, &status), nullptr);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(status, QAVEventJobDispatcher_RESULT_FAILURE);
    // The bound is 10 ms below the timeout, to allow for differences between the clocks and their
    // rounding. The upper bound shows that the wait ended by itself.
    EXPECT_GE(waited, std::chrono::milliseconds(90));
    EXPECT_LT(waited, WAIT);
    EXPECT_TRUE(log.contains("QAVEventJobDispatcher_defineJob:!create defined job pruning\n"));
    EXPECT_EQ(define(full, 3, 1, nullptr, nullptr, &status), nullptr);  // no timeout: one short try

    // A wait without limit ends when a job is destroyed, whenever that happens.
    const QAVClockTime forever = QAVClockTime_INFINITE;
    auto waiting = std::async(std::launch::async, [&] {
        int32_t result = -1;
        // Uses the helper's worker, since the test thread is using its own for finalize at the
        // same time.
        QAVEventJobDispatcherDefinedJob *job = define(full, 3, 1, nullptr, &forever, &result, helperWorker_);
        return job != nullptr ? result : -1;
    });
    // Works whether the other thread is already waiting or has not started yet, because the slot
    // is free from here on in either case.
    EXPECT_EQ(finalize(first), 1);
    ASSERT_EQ(waiting.wait_for(WAIT), std::future_status::ready);
    EXPECT_EQ(waiting.get(), QAVEventJobDispatcher_RESULT_OK);
}

TEST_F(JobDispatcherTest, DispatcherWideLimitOfDefinedJobsSpansGroups) {
    LogCapture log(&QAVLog_g_maskEvent);  // the refusals log their failure
    QAVEventJobDispatcherProperty property = QAVEventJobDispatcherProperty_DEFAULT;
    // Starts with one job and allows two in the whole dispatcher. The groups set no limit of their
    // own, so a refusal below can come only from this pool.
    property.definedJobsGrowth = {1, 2, -1};
    ASSERT_NE(create(property), nullptr);
    QAVEventJobDispatcherGroup *left = group(1);
    QAVEventJobDispatcherGroup *right = group(2);
    QAVEventJobDispatcherDefinedJob *first = define(left, 1, 1);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(define(right, 2, 1), nullptr);
    int32_t status = -1;
    // The group on the right has one job and no limit; it is the job on the left that uses up the
    // second place.
    EXPECT_EQ(define(right, 3, 1, nullptr, nullptr, &status), nullptr);
    EXPECT_EQ(status, QAVEventJobDispatcher_RESULT_FAILURE);
    // The group slot taken for the failed attempt went back: the group is unlimited anyway, and
    // a freed dispatcher slot is usable from the other group.
    EXPECT_EQ(finalize(first), 1);
    EXPECT_NE(define(right, 3, 1, nullptr, nullptr, &status), nullptr);
    EXPECT_EQ(status, QAVEventJobDispatcher_RESULT_OK);
}

TEST_F(JobDispatcherTest, AnUnlimitedSlotWaitEndsWhenTheDispatcherStops) {
    LogCapture log(&QAVLog_g_maskEvent);  // the refusals log their failure
    ASSERT_NE(create(), nullptr);
    // One slot, filled by the next line with a job that is never finalized, so the wait below can
    // end only through the stop.
    QAVEventJobDispatcherGroup *full = group(1, 1, QAVEventJobDispatcher_PRUNE_TIMEOUT);
    ASSERT_NE(define(full, 1, 1), nullptr);
    const QAVClockTime forever = QAVClockTime_INFINITE;
    auto waiting = std::async(std::launch::async, [&] {
        int32_t result = -1;
        // Gives the status only if no job came back. A job would turn the result into -1 and fail
        // the check below.
        return define(full, 2, 1, nullptr, &forever, &result, helperWorker_) == nullptr ? result : -1;
    });
    // The result is a refusal both when the helper is already waiting and when it asks after the
    // stop. Tear-down then finds the dispatcher stopping and goes on with the shutdown.
    ASSERT_EQ(QAVEventJobDispatcher_preShutdownWakeup(dispatcher_, worker_), 1);
    ASSERT_EQ(waiting.wait_for(WAIT), std::future_status::ready);
    EXPECT_EQ(waiting.get(), QAVEventJobDispatcher_RESULT_FAILURE);
}

TEST_F(JobDispatcherTest, OldestUnstartedPruningReusesTheOldestFinishedJobThatNoAgentStarted) {
    LogCapture log(&QAVLog_g_maskEvent);  // the refusals log their failure
    ASSERT_NE(create(), nullptr);
    QAVEventJobDispatcherThread *runner = thread(1, 0);
    // Each refill adds 4 tokens of one byte each, too few for a job of 10, so the first job is
    // left partly done.
    QAVEventJobDispatcherTokenBucket *tokens = bucket(passiveBucket(1, -1, 4, -1));
    AgentProbe probe;
    QAVEventJobDispatcherAgent *sender = agent(tokens, runner, probe);
    QAVEventJobDispatcherGroup *full = group(9, 2, QAVEventJobDispatcher_PRUNE_OLDEST_UNSTARTED);

    QAVEventJobDispatcherDefinedJob *started = define(full, 1, 10);
    QAVEventJobDispatcherDefinedJob *unstarted = define(full, 2, 10);
    ASSERT_EQ(schedule(sender, started), QAVEventJobDispatcher_RESULT_OK);
    ASSERT_EQ(addTokens(tokens), 1);  // 4 of its 10 units processed
    ASSERT_TRUE(probe.waitForCalls(1));
    // Taking the thread's EA waits for the end of the batch, so the started flag is read after the
    // dispatcher has set it.
    ASSERT_EQ(scheduledCount(sender), 1);  // after the batch: the thread EA was free again
    EXPECT_EQ(started->started, 1);
    // Scheduled after the batch has spent its tokens, and none are added again, so no agent starts
    // this job.
    ASSERT_EQ(schedule(sender, unstarted), QAVEventJobDispatcher_RESULT_OK);
    // Both jobs become finished but stay in the group, as the agent still has them. The older one
    // has been started, which leaves the second as the one candidate for pruning.
    ASSERT_EQ(finalize(started), 1);
    ASSERT_EQ(finalize(unstarted), 1);

    int32_t status = -1;
    QAVEventJobDispatcherDefinedJob *reused = define(full, 3, 5, nullptr, nullptr, &status);
    EXPECT_EQ(status, QAVEventJobDispatcher_RESULT_OK);
    // The record of job 2 is taken over for the new key, so the old pointer now stands for job 3.
    EXPECT_EQ(reused, unstarted);
    EXPECT_EQ(keyId(reused->key), 3);
    EXPECT_EQ(reused->finished, 0);
    // Event 4 reports the pruned job, here job 2 of group 9. The started job causes no event,
    // because it is still waiting for its remaining units.
    EXPECT_EQ(GroupEvents::instance().events(), (std::vector<GroupEvent>{{9, 2, 4}}));
    EXPECT_EQ(scheduledCount(sender), 1);  // only the started job is left on the agent
    // The started job's 10 units less the 4 processed. The 10 units of the pruned job no longer
    // count.
    EXPECT_EQ(sender->need, 6);

    // Neither the started job nor the unfinished new one may be pruned.
    EXPECT_EQ(define(full, 4, 1, nullptr, nullptr, &status), nullptr);
    EXPECT_EQ(status, QAVEventJobDispatcher_RESULT_FAILURE);
}

// Records what getFirstDefinedJob reports from inside the group listener, where the job being
// retired is still in the group.
struct FirstJobProbe {
    // Static, as the listener gets no parameter of its own. A test must set this before the first
    // event, because the listener passes it on.
    static QAVEventJobDispatcher *dispatcher;
    static std::vector<std::pair<int32_t, int32_t>> reported;  // {selector 0, selector 1}; -1: none

    static void listener(QAVEventJobDispatcherGroup *group, const void *, const void *, int32_t,
                         REDAWorker *worker) {
        int32_t ids[2];
        // Asks both questions during the same event, so each pair describes one state of the
        // group.
        for (int selector = 0; selector < 2; ++selector) {
            int hasJob = 0;
            Key key = {};
            EXPECT_EQ(QAVEventJobDispatcher_getFirstDefinedJob(dispatcher, &hasJob, nullptr, nullptr,
                                                               key.bytes, group, selector, 1, worker),
                      1);
            ids[selector] = hasJob ? keyId(key.bytes) : -1;
        }
        reported.emplace_back(ids[0], ids[1]);
    }
};
QAVEventJobDispatcher *FirstJobProbe::dispatcher = nullptr;
std::vector<std::pair<int32_t, int32_t>> FirstJobProbe::reported;

TEST_F(JobDispatcherTest, FirstDefinedJobIsTheOldestOrWithTheSelectorTheOldestStillPending) {
    ASSERT_NE(create(), nullptr);
    QAVEventJobDispatcherGroup *jobs = group(1);
    // Starts as 1, so the 0 checked below must have been written by the call.
    int hasJob = 1;
    // An empty group is not a failure: the call returns 1 and says through hasJob that there is
    // none. The values that are not wanted may be passed as null.
    EXPECT_EQ(QAVEventJobDispatcher_getFirstDefinedJob(dispatcher_, &hasJob, nullptr, nullptr, nullptr, jobs,
                                                       0, 0, worker_),
              1);
    EXPECT_EQ(hasJob, 0);

    const QAVEventJobDispatcherPriority seven = priority(7);
    define(jobs, 1, 3, &seven);
    define(jobs, 2, 4);
    QAVEventJobDispatcherPriority reportedPriority = {};
    int32_t size = 0;
    Key key = {};
    // The first definition is reported with its own priority 7 and size 3, although a newer job
    // has been added since.
    EXPECT_EQ(QAVEventJobDispatcher_getFirstDefinedJob(dispatcher_, &hasJob, &reportedPriority, &size,
                                                       key.bytes, jobs, 0, 0, worker_),
              1);
    EXPECT_EQ(hasJob, 1);
    EXPECT_EQ(reportedPriority.high, 7);
    EXPECT_EQ(size, 3);
    EXPECT_EQ(keyId(key.bytes), 1);

    FirstJobProbe::dispatcher = dispatcher_;
    FirstJobProbe::reported.clear();
    // The mask lets through completed jobs alone, so the group-empty event adds no fourth pair to
    // the list.
    const QAVEventJobDispatcherGroupProperty property = {-1, QAVEventJobDispatcher_PRUNE_TIMEOUT,
                                                         QAVEventJobDispatcher_EVENT_JOB_COMPLETED};
    const Key groupKey = makeKey(2);
    // Asserted directly, since the fixture's helper would install the GroupEvents listener.
    QAVEventJobDispatcherGroup *completing = QAVEventJobDispatcher_assertGroup(
        dispatcher_, nullptr, FirstJobProbe::listener, groupKey.bytes, &property, worker_);
    QAVEventJobDispatcherDefinedJob *oldest = define(completing, 10, 1);
    QAVEventJobDispatcherDefinedJob *middle = define(completing, 11, 1);
    QAVEventJobDispatcherDefinedJob *newest = define(completing, 12, 1);
    finalize(middle);  // not the oldest: both answers name the oldest
    finalize(oldest);  // the oldest: the selector passes over the job being retired
    finalize(newest);  // the last: nothing is pending any more
    // While 11 is retired, 10 is the oldest and pending, giving {10, 10}. While 10 is retired it
    // is still the oldest, but 12 is the next one pending. While 12 is retired nothing else is
    // left, hence -1.
    EXPECT_EQ(FirstJobProbe::reported,
              (std::vector<std::pair<int32_t, int32_t>>{{10, 10}, {10, 12}, {12, -1}}));
}

TEST_F(JobDispatcherTest, ShutdownWithReadyJobsEndsAfterTheRunningJobFunction) {
    ASSERT_NE(create(), nullptr);
    QAVEventJobDispatcherThread *runner = thread(1, 0);
    QAVEventJobDispatcherTokenBucket *tokens = bucket(passiveBucket(-1, -1, 5, 0));
    QAVEventJobDispatcherGroup *jobs = group(1);
    // Held by pointer because an agent's key contains its probe's address, which must not change
    // as the vector grows; a probe also has a mutex and cannot be moved.
    std::vector<std::unique_ptr<AgentProbe>> probes;
    for (int32_t i = 0; i < 5; ++i) {
        probes.push_back(std::make_unique<AgentProbe>(i));
        // Closed for all five, since any of them may be called first and has to hold the thread.
        probes.back()->closeGate();
        QAVEventJobDispatcherAgent *ready = agent(tokens, runner, *probes.back());
        ASSERT_EQ(schedule(ready, define(jobs, i, 100)), QAVEventJobDispatcher_RESULT_OK);
    }
    ASSERT_EQ(addTokens(tokens), 1);  // all five are ready; the first call holds the thread
    // Waits on the shared order, as the test does not know which probe's record to watch.
    ASSERT_TRUE(AgentProbe::waitForCallOrder(1));

    // Has to come before the gates open. Otherwise the thread could finish the first call and go
    // on to the next ready agent before it learns of the stop.
    ASSERT_EQ(QAVEventJobDispatcher_preShutdownWakeup(dispatcher_, worker_), 1);
    for (auto &probe : probes) {
        probe->openGate();
    }
    const auto start = std::chrono::steady_clock::now();
    // Loops over a copy, because removeAgent erases from agents_ while the loop runs.
    for (QAVEventJobDispatcherAgent *ready : std::vector<QAVEventJobDispatcherAgent *>(agents_)) {
        EXPECT_EQ(removeAgent(ready), 1);
    }
    EXPECT_EQ(QAVEventJobDispatcher_shutdown(dispatcher_, worker_), 1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, WAIT);
    EXPECT_EQ(AgentProbe::callOrder().size(), 1u);  // the other four were never called
    EXPECT_EQ(QAVEventJobDispatcher_delete(dispatcher_, worker_), 1);
    dispatcher_ = nullptr;
}

TEST_F(JobDispatcherTest, ShutdownDropsPendingJobsAndIsRefusedWhileAgentsRemain) {
    LogCapture log(&QAVLog_g_maskEvent);
    ASSERT_NE(create(), nullptr);
    QAVEventJobDispatcherThread *runner = thread(1, 0);
    // The bucket would add one token per refill, but the test never calls addTokens, so the job of
    // 100 stays pending.
    QAVEventJobDispatcherTokenBucket *tokens = bucket(passiveBucket(1, -1, 1, 0));
    AgentProbe probe;
    QAVEventJobDispatcherAgent *pending = agent(tokens, runner, probe);
    QAVEventJobDispatcherGroup *jobs = group(3);
    ASSERT_EQ(schedule(pending, define(jobs, 1, 100)), QAVEventJobDispatcher_RESULT_OK);

    ASSERT_EQ(QAVEventJobDispatcher_preShutdownWakeup(dispatcher_, worker_), 1);
    // Refused because of the remaining agent, but not without effect: the groups and their jobs
    // are already gone, as the checks below show.
    EXPECT_EQ(QAVEventJobDispatcher_shutdown(dispatcher_, worker_), 0);
    EXPECT_TRUE(log.contains("QAVEventJobDispatcher_shutdown:!destroy token bucket\n"));
    EXPECT_TRUE(log.contains(
        "QAVEventJobDispatcher_destroyTokenBucket:!token bucket must contain no agents when deleting\n"));
    // The groups went first, with their jobs.
    EXPECT_EQ(GroupEvents::instance().events(), (std::vector<GroupEvent>{{3, 1, 2}, {3, -1, 8}}));
    // The dropped job was also taken off the agent, which itself still exists.
    EXPECT_EQ(scheduledCount(pending), 0);

    ASSERT_EQ(removeAgent(pending), 1);
    // A refused shutdown can be repeated: the dispatcher is still stopping, and with the agent
    // gone its bucket can be destroyed.
    EXPECT_EQ(QAVEventJobDispatcher_shutdown(dispatcher_, worker_), 1);
    // The agent never had a token to spend, and dropping its job did not call the job function
    // either.
    EXPECT_EQ(probe.callCount(), 0u);
}

}  // namespace
