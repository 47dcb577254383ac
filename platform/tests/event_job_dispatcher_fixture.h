/*
 * Drives a real dispatcher from a test and turns its callbacks into values the test can compare.
 * Agents, buckets, threads and groups made through the fixture meet in schedule and addTokens,
 * after which the dispatcher calls AgentProbe::jobFunction; that finds its probe through the
 * address in the agent key, so a probe must stay alive and in place while calls can come. Call
 * order and group events go to process-wide lists, which SetUp clears before a test. Tear-down
 * depends on order: agents go first, then the dispatcher is stopped, shut down and deleted, and
 * the clock and worker factory follow.
 */
#pragma once
// Test fixture of the job dispatcher: a dispatcher over an event generator that only records
// posts (the test fires refill events itself), agents whose job function is a probe that
// records every call and spends its grant on the scheduled jobs in order, and a recorder of
// group events. Keys carry a 32-bit id in their first bytes (an agent's key carries its probe).
// Tests wait for the probes' calls on condition variables, never by sleeping.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/event/job_dispatcher.h"
#include "platform/event/token_bucket.h"
#include "platform/osapi/clock.h"
#include "platform/reda/worker.h"

namespace jobtest {

// Upper bound for waits that are expected to succeed. A passing test returns as soon as its
// condition holds, so the length matters only when something hangs.
constexpr auto WAIT = std::chrono::seconds(20);

// Bytes 0 to 3 hold the id. AgentProbe::key also stores a pointer from byte 8 on, so the size must
// be at least 16 where pointers take 8 bytes.
struct Key {
    unsigned char bytes[QAVEventJobDispatcher_KEY_SIZE];
};

// The bytes after the id are zeroed, so two keys made from one id are equal byte for byte as well
// as under compareIds.
inline Key makeKey(int32_t id) {
    Key key = {};
    memcpy(key.bytes, &id, sizeof(id));
    return key;
}

// Copies the id out instead of casting, so the key pointer needs no particular alignment. A null
// key gives -1, which makes -1 unusable as the id of a real key.
inline int32_t keyId(const void *key) {
    int32_t id = -1;
    if (key != nullptr) {
        memcpy(&id, key, sizeof(id));
    }
    return id;
}

// Orders keys by id; a missing key comes first.
inline int32_t compareIds(const void *left, const void *right) {
    // Two missing keys are equal, which keeps the order consistent when both sides are null.
    if (left == nullptr || right == nullptr) {
        return left == right ? 0 : (left == nullptr ? -1 : 1);
    }
    const int32_t l = keyId(left);
    const int32_t r = keyId(right);
    // Compares rather than subtracts, because the difference of two 32-bit ids can overflow, as
    // with -2147483648 and 1.
    return l < r ? -1 : (l > r ? 1 : 0);
}

// Positive when the left priority is greater (served first); a missing one is smallest.
inline int32_t comparePriorities(const void *left, const void *right) {
    if (left == nullptr || right == nullptr) {
        return left == right ? 0 : (left == nullptr ? -1 : 1);
    }
    const QAVEventJobDispatcherPriority *l = static_cast<const QAVEventJobDispatcherPriority *>(left);
    const QAVEventJobDispatcherPriority *r = static_cast<const QAVEventJobDispatcherPriority *>(right);
    // The low part counts only when the high parts are equal: {2, 0} beats {1, 9}, and {2, 5}
    // beats {2, 0}.
    if (l->high != r->high) {
        return l->high > r->high ? 1 : -1;
    }
    return l->low > r->low ? 1 : (l->low < r->low ? -1 : 0);
}

// Leaves the low part at 0, so priorities made here are ordered by their value alone.
inline QAVEventJobDispatcherPriority priority(int32_t value) {
    return QAVEventJobDispatcherPriority{value, 0};
}

// One call of a job function, as the probe saw it on entry.
struct ProbeCall {
    // The grant as it was passed in, before the probe spends any of it.
    int32_t granted;
    std::vector<std::pair<int32_t, int32_t>> jobs;  // {defined job id, size}, in list order
    // This and the next field keep the bare pointers of the call. The key bytes behind them are
    // not copied, so reading through them later needs the keys to be still there.
    const void *bucketKey;
    const void *threadKey;
    // Empty when the call came without a worker or the worker has no name.
    std::string workerName;
    bool heldWatchedArea;  // the calling worker held AgentProbe::watch's area
};

// The job function of an agent. Spends its grant on the jobs in list order, at most usePerCall
// in one call (-1: no limit), and returns what it did not spend. With the gate closed a call
// waits (after recording itself) until the test opens it.
class AgentProbe {
public:
    explicit AgentProbe(int32_t id = 0, int32_t usePerCall = -1) : id_(id), usePerCall_(usePerCall) {}

    // The address at byte 8 is what lets the static jobFunction get back to this object.
    // compareIds reads the id alone, so two probes with the same id compare equal although their
    // addresses differ.
    Key key() const {
        Key key = makeKey(id_);
        const AgentProbe *self = this;
        memcpy(key.bytes + 8, &self, sizeof(self));
        return key;
    }

    // Static because the dispatcher takes a plain function pointer. The offset 8 must match the
    // one in key(), and the agent key must have been made by key(), or the pointer read here is
    // meaningless.
    static int32_t jobFunction(const void *bucketKey, const void *threadKey, const void *agentKey,
                               int32_t granted, REDASkiplist *scheduledJobs, REDAWorker *worker) {
        AgentProbe *probe = nullptr;
        memcpy(&probe, static_cast<const unsigned char *>(agentKey) + 8, sizeof(probe));
        return probe->run(bucketKey, threadKey, granted, scheduledJobs, worker);
    }

    // Holds calls that reach the gate from now on; one that has already passed it goes on
    // spending.
    void closeGate() {
        std::lock_guard<std::mutex> lock(mutex_);
        gateOpen_ = false;
    }
    void openGate() {
        std::lock_guard<std::mutex> lock(mutex_);
        gateOpen_ = true;
        // Wakes every waiter, since calls held at the gate and tests in waitForCalls share this
        // condition variable.
        changed_.notify_all();
    }
    // The limit is read after the gate, so a change made while a call is held there still applies
    // to that call.
    void setUsePerCall(int32_t usePerCall) {
        std::lock_guard<std::mutex> lock(mutex_);
        usePerCall_ = usePerCall;
    }
    // With the gate open, run keeps the mutex until it has spent its grant, so a true result means
    // the counted calls have finished spending. With the gate closed it means they are recorded
    // and waiting. In both cases the dispatcher may still be busy with the batch. Gives false
    // after WAIT.
    bool waitForCalls(size_t count) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, WAIT, [&] { return calls_.size() >= count; });
    }
    std::vector<ProbeCall> calls() const {
        std::lock_guard<std::mutex> lock(mutex_);
        // Returns a copy, so the test can look at it while further calls are being recorded.
        return calls_;
    }
    size_t callCount() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_.size();
    }
    // Defined job ids in the order the probe spent on them (one entry per job and call).
    std::vector<int32_t> served() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return served_;
    }

    // Every call of every probe, by probe id, in call order.
    static std::vector<int32_t> callOrder() {
        // Shared by all probes and guarded by its own mutex, as no single probe's mutex covers it.
        std::lock_guard<std::mutex> lock(orderMutex());
        return order();
    }
    static void clearCallOrder() {
        std::lock_guard<std::mutex> lock(orderMutex());
        order().clear();
    }
    // The area whose possession every later call records.
    static void watch(REDAExclusiveArea *area) { watched().store(area); }

    // For tests that cannot tell which probe is called first. The count runs from the last
    // clearCallOrder. A call enters this list before its probe's own record, so calls() of that
    // probe may still lack it when this returns.
    static bool waitForCallOrder(size_t count) {
        std::unique_lock<std::mutex> lock(orderMutex());
        return orderChanged().wait_for(lock, WAIT, [&] { return order().size() >= count; });
    }

private:
    // A function-local static gives one object for the whole program from a header, made on first
    // use. The three accessors below work the same way.
    static std::mutex &orderMutex() {
        static std::mutex mutex;
        return mutex;
    }
    // Atomic because a dispatcher thread loads the pointer in run while the test thread may be
    // setting it.
    static std::atomic<REDAExclusiveArea *> &watched() {
        static std::atomic<REDAExclusiveArea *> area{nullptr};
        return area;
    }
    static std::condition_variable &orderChanged() {
        static std::condition_variable changed;
        return changed;
    }
    static std::vector<int32_t> &order() {
        static std::vector<int32_t> ids;
        return ids;
    }

    // Records the call, waits at the gate, then spends. With 10 granted, a limit of 6 and jobs of
    // sizes 4 and 5, it takes 4 and then 2, leaves the second job at 3 and returns 4.
    int32_t run(const void *bucketKey, const void *threadKey, int32_t granted, REDASkiplist *scheduledJobs,
                REDAWorker *worker) {
        {
            // This lock ends with its block, before the probe's mutex is taken. The two are never
            // nested here, and a call held at a closed gate does not stop other probes from
            // recording theirs.
            std::lock_guard<std::mutex> lock(orderMutex());
            order().push_back(id_);
            orderChanged().notify_all();
        }
        // Held until the function returns, apart from the time spent waiting at the gate.
        std::unique_lock<std::mutex> lock(mutex_);
        REDAExclusiveArea *area = watched().load();
        ProbeCall call{granted,
                       {},
                       bucketKey,
                       threadKey,
                       worker != nullptr && worker->name ? worker->name : "",
                       area != nullptr && REDAWorker_holdsExclusiveArea(worker, area) != 0};
        // The sizes are copied in a pass of their own before any spending, so the record shows
        // what the dispatcher offered.
        for (REDASkiplistNode *node = REDASkiplist_getFirstNode(scheduledJobs); node != nullptr;
             node = REDASkiplistNode_getNext(node)) {
            const auto *job = static_cast<const QAVEventJobDispatcherScheduledJob *>(node->userData);
            call.jobs.emplace_back(keyId(job->definedJobKey), job->size);
        }
        calls_.push_back(call);
        changed_.notify_all();
        // Waiting releases the mutex; without that, neither openGate nor waitForCalls could get in
        // while the call is held.
        changed_.wait(lock, [&] { return gateOpen_; });
        // The budget is what goes back to the dispatcher, while the allowance is what this call
        // may still use. They differ when usePerCall_ is below the grant.
        int32_t budget = granted;
        int32_t allowance = usePerCall_ == -1 ? granted : std::min(granted, usePerCall_);
        for (REDASkiplistNode *node = REDASkiplist_getFirstNode(scheduledJobs);
             node != nullptr && allowance > 0; node = REDASkiplistNode_getNext(node)) {
            auto *job = static_cast<QAVEventJobDispatcherScheduledJob *>(node->userData);
            const int32_t spend = std::min(allowance, job->size);
            // A job with nothing left is passed over without an entry in served_, and the walk
            // goes on to the next one.
            if (spend <= 0) {
                continue;
            }
            // Written into the dispatcher's own scheduled job, so the remaining size is still
            // there for a later call. The node itself is not removed here.
            job->size -= spend;
            budget -= spend;
            allowance -= spend;
            served_.push_back(keyId(job->definedJobKey));
        }
        return budget;
    }

    int32_t id_;
    int32_t usePerCall_;
    // Guards the members below and usePerCall_; id_ needs no lock because nothing changes it after
    // construction. Mutable so that the const readers can lock it.
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool gateOpen_ = true;
    std::vector<ProbeCall> calls_;
    std::vector<int32_t> served_;
};

// Group events of every group, in order; jobId -1 for the group-empty event.
struct GroupEvent {
    int32_t groupId;
    int32_t jobId;
    int32_t event;
    // Lets waitFor search with std::find and lets tests compare whole event vectors.
    bool operator==(const GroupEvent &other) const {
        return groupId == other.groupId && jobId == other.jobId && event == other.event;
    }
};

// A single instance, because the group listener gets no parameter that could lead to a test's own
// object.
class GroupEvents {
public:
    static GroupEvents &instance() {
        static GroupEvents events;
        return events;
    }
    static void listener(QAVEventJobDispatcherGroup *, const void *groupKey, const void *jobKey,
                         int32_t event, REDAWorker *) {
        GroupEvents &self = instance();
        std::lock_guard<std::mutex> lock(self.mutex_);
        // An event without a job key is stored with job id -1, which keeps the group-empty event
        // apart from jobs with ids of 0 and above.
        self.events_.push_back({keyId(groupKey), jobKey != nullptr ? keyId(jobKey) : -1, event});
        self.changed_.notify_all();
    }
    void clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        events_.clear();
    }
    std::vector<GroupEvent> events() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return events_;
    }
    // Looks through the whole list, so an equal event recorded before the call satisfies it at
    // once. Call clear first if only a new one should count.
    bool waitFor(const GroupEvent &expected) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(
            lock, WAIT, [&] { return std::find(events_.begin(), events_.end(), expected) != events_.end(); });
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<GroupEvent> events_;
};

// Records the posts of the dispatcher; the test fires the refill events itself.
struct RecordingGenerator {
    // A copy of the posted arguments, so that fire can replay them after the caller's time and
    // storage are gone.
    struct Posted {
        QAVClockTime time;
        QAVClockTime snooze;
        QAVEventGeneratorListener *listener;
        unsigned char storage[QAVEventGenerator_STORAGE_SIZE];
        int32_t storageSize;
    };

    QAVEventGenerator parent;  // first: handed out as its QAVEventGenerator
    std::vector<Posted> pending;
    // Set to 0, it makes post refuse and record nothing, which shows how the dispatcher deals with
    // a generator that fails.
    int postResult = 1;

    RecordingGenerator() : parent() { parent.postEvent = post; }

    static int post(QAVEventGenerator *generator, const QAVClockTime *time, const QAVClockTime *snooze,
                    QAVEventGeneratorListener *listener, const void *storage, int32_t storageSize) {
        // Valid only while parent is the first member, so that both have the same address.
        RecordingGenerator *self = reinterpret_cast<RecordingGenerator *>(generator);
        if (!self->postResult) {
            return 0;
        }
        Posted posted{*time, *snooze, listener, {}, storageSize};
        // Copies the full storage size whatever storageSize says, so the caller's block must be
        // readable to that length.
        memcpy(posted.storage, storage, sizeof(posted.storage));
        for (Posted &existing : self->pending) {
            // A repeated post with the same listener and the same leading storageSize bytes
            // replaces the pending event and keeps its index. Events posted with size 0 never
            // match and are added one after another.
            if (existing.listener == listener && storageSize != 0 &&
                memcmp(existing.storage, storage, (size_t)storageSize) == 0) {
                existing = posted;
                return 1;
            }
        }
        self->pending.push_back(posted);
        return 1;
    }

    // Fires pending event index at now; returns the listener's result, keeping the event
    // with its new time when it asks for that; -1 when there is no such event.
    int fire(size_t index, const QAVClockTime &now, REDAWorker *worker) {
        if (index >= pending.size()) {
            // Reports without leaving the function, since the ASSERT macros cannot be used where a
            // value is returned.
            ADD_FAILURE() << "no pending event " << index;
            return -1;
        }
        // Works on a copy, because the listener may post again during the call, and that can
        // overwrite this entry or move the vector's storage.
        Posted event = pending[index];
        // Both outputs start from the old values, so a listener that asks to be kept but changes
        // neither leaves the event's times as they were.
        QAVClockTime newTime = event.time;
        QAVClockTime newSnooze = event.snooze;
        const int result = event.listener->onEvent(event.listener, &newTime, &newSnooze, &now, &event.time,
                                                   &event.snooze, event.storage, worker);
        if (result) {
            // Goes through the index again instead of a reference taken before the call. Posting
            // replaces in place or appends, so the index still names the same event.
            pending[index].time = newTime;
            pending[index].snooze = newSnooze;
        } else {
            // Moves later events down by one, so indexes a test noted before are no longer right.
            pending.erase(pending.begin() + (long)index);
        }
        return result;
    }
};

// A clock that reads what the test set.
struct ManualClock {
    QAVClock parent;  // first: handed out as its QAVClock
    // Atomic so that a test can move the time while dispatcher threads read it.
    std::atomic<QAVClockTime> now{QAVClockTime_ZERO};

    ManualClock() : parent() { parent.getTime = read; }
    static int read(QAVClock *clock, QAVClockTime *outTime) {
        *outTime = reinterpret_cast<ManualClock *>(clock)->now.load();
        return 1;
    }
};

inline QAVEventJobDispatcherThreadSettings threadSettings(int32_t isPassive) {
    QAVEventJobDispatcherThreadSettings settings = {};
    settings.isPassive = isPassive;
    settings.options = QAVOsapiThread_OPTIONS_DEFAULT;
    return settings;
}

// Fixes the first and last fields, so a test chooses just the token numbers. Tests then hand out
// tokens through addTokens.
inline QAVEventJobDispatcherTokenBucketProperty passiveBucket(int32_t bytesPerToken, int32_t maxTokens,
                                                              int32_t added, int32_t leaked) {
    return QAVEventJobDispatcherTokenBucketProperty{1, bytesPerToken, maxTokens, added, leaked, {1, 0}};
}

// A running dispatcher and what a test makes in it; tear-down removes the agents the test
// left and shuts the dispatcher down.
class JobDispatcherTest : public ::testing::Test {
protected:
    void SetUp() override {
        workerFactory_ = REDAWorkerFactory_new(4);
        // Stops here on failure, since the workers below are created from this factory.
        ASSERT_NE(workerFactory_, nullptr);
        worker_ = REDAWorkerFactory_createWorker(workerFactory_, "test");
        helperWorker_ = REDAWorkerFactory_createWorker(workerFactory_, "helper");
        clock_ = QAVMonotonicClock_new();
        // Both recorders live as long as the process and could still hold entries of the previous
        // test.
        GroupEvents::instance().clear();
        AgentProbe::clearCallOrder();
    }

    void TearDown() override {
        // Null when the test deleted the dispatcher itself or its creation failed.
        if (dispatcher_ != nullptr) {
            // Has to come before the shutdown, which is refused while a token bucket still has
            // agents.
            for (QAVEventJobDispatcherAgent *agent : agents_) {
                EXPECT_EQ(QAVEventJobDispatcher_removeAgent(dispatcher_, agent, worker_), 1);
            }
            // Two separate checks, because the first moves the state on to the one the second
            // looks for. A test that stopped or shut down the dispatcher itself joins at the right
            // step.
            if (dispatcher_->state.load() == QAVEventJobDispatcher_STATE_RUNNING) {
                EXPECT_EQ(QAVEventJobDispatcher_preShutdownWakeup(dispatcher_, worker_), 1);
            }
            if (dispatcher_->state.load() == QAVEventJobDispatcher_STATE_STOPPING) {
                EXPECT_EQ(QAVEventJobDispatcher_shutdown(dispatcher_, worker_), 1);
            }
            EXPECT_EQ(QAVEventJobDispatcher_delete(dispatcher_, worker_), 1);
        }
        // The clock and the factory were handed to the dispatcher, so they go after it.
        QAVMonotonicClock_delete(clock_);
        REDAWorkerFactory_delete(workerFactory_);
    }

    QAVEventJobDispatcher *create(
        const QAVEventJobDispatcherProperty &property = QAVEventJobDispatcherProperty_DEFAULT,
        QAVOsapiThreadFactory *threadFactory = nullptr,
        const QAVEventJobDispatcherThreadListener *listener = nullptr, QAVClock *clock = nullptr) {
        // The result, null included, replaces dispatcher_. A test that creates several must delete
        // one before it makes the next, or tear-down will not see it.
        dispatcher_ = QAVEventJobDispatcher_new(clock != nullptr ? clock : clock_, &generator_.parent,
                                                workerFactory_, threadFactory, compareIds, compareIds,
                                                compareIds, listener, &property, worker_);
        return dispatcher_;
    }

    // Gives the thread no exclusive area; tests that need one call assertThread themselves. Asking
    // twice for one id returns the same thread with one more reference.
    QAVEventJobDispatcherThread *thread(int32_t id, int32_t isPassive) {
        const Key key = makeKey(id);
        const QAVEventJobDispatcherThreadSettings settings = threadSettings(isPassive);
        return QAVEventJobDispatcher_assertThread(dispatcher_, key.bytes, nullptr, &settings, worker_);
    }

    QAVEventJobDispatcherTokenBucket *bucket(const QAVEventJobDispatcherTokenBucketProperty &property,
                                             REDAOrderedDataTypeCompareFunction priorityCompare = nullptr,
                                             int32_t id = 0) {
        const Key key = makeKey(id);
        // The id is 0 unless given, so two calls without one use the same key.
        return QAVEventJobDispatcher_assertTokenBucket(dispatcher_, nullptr, priorityCompare, key.bytes,
                                                       &property, worker_);
    }

    QAVEventJobDispatcherAgent *agent(QAVEventJobDispatcherTokenBucket *bucket,
                                      QAVEventJobDispatcherThread *thread, const AgentProbe &probe) {
        const Key key = probe.key();
        QAVEventJobDispatcherAgent *agent = QAVEventJobDispatcher_assertAgent(
            dispatcher_, bucket, thread, AgentProbe::jobFunction, key.bytes, nullptr, worker_);
        // A refused agent is not kept, so tear-down removes just those that exist.
        if (agent != nullptr) {
            agents_.push_back(agent);
        }
        return agent;
    }

    // Removes an agent the fixture made before tear-down does.
    int removeAgent(QAVEventJobDispatcherAgent *agent) {
        // Taken off the list before the removal, so tear-down does not try to remove the agent a
        // second time.
        agents_.erase(std::remove(agents_.begin(), agents_.end(), agent), agents_.end());
        return QAVEventJobDispatcher_removeAgent(dispatcher_, agent, worker_);
    }

    // By default the group has no job limit and reports the events of all four mask bits. Passing
    // a null jobCompare makes a group in which equal keys give separate jobs.
    QAVEventJobDispatcherGroup *group(int32_t id, int32_t maximalJobs = -1,
                                      int32_t pruningKind = QAVEventJobDispatcher_PRUNE_TIMEOUT,
                                      int32_t eventMask = 0xf,
                                      REDAOrderedDataTypeCompareFunction jobCompare = compareIds) {
        const Key key = makeKey(id);
        const QAVEventJobDispatcherGroupProperty property = {maximalJobs, pruningKind, eventMask};
        return QAVEventJobDispatcher_assertGroup(dispatcher_, jobCompare, GroupEvents::listener, key.bytes,
                                                 &property, worker_);
    }

    // worker: another thread's own (helperWorker_), else the test thread's.
    QAVEventJobDispatcherDefinedJob *define(QAVEventJobDispatcherGroup *group, int32_t id, int32_t size,
                                            const QAVEventJobDispatcherPriority *jobPriority = nullptr,
                                            const QAVClockTime *timeout = nullptr,
                                            int32_t *outStatus = nullptr, REDAWorker *worker = nullptr) {
        const Key key = makeKey(id);
        // Starts at -1, so a status the dispatcher did not write can be told from a real one.
        int32_t status = -1;
        QAVEventJobDispatcherDefinedJob *job =
            QAVEventJobDispatcher_defineJob(dispatcher_, &status, group, jobPriority, size, timeout,
                                            key.bytes, worker != nullptr ? worker : worker_);
        if (outStatus != nullptr) {
            *outStatus = status;
        }
        return job;
    }

    int32_t schedule(QAVEventJobDispatcherAgent *agent, QAVEventJobDispatcherDefinedJob *job,
                     int allowDuplicate = 0, const int32_t *size = nullptr) {
        // The returned scheduled job is dropped, and tests judge by the status alone.
        int32_t status = -1;
        QAVEventJobDispatcher_scheduleJob(dispatcher_, &status, agent, job, allowDuplicate, size, nullptr,
                                          worker_);
        return status;
    }

    int finalize(QAVEventJobDispatcherDefinedJob *job) {
        return QAVEventJobDispatcher_finalizeJob(dispatcher_, job, worker_);
    }

    int addTokens(QAVEventJobDispatcherTokenBucket *bucket) {
        return QAVEventJobDispatcher_addTokens(dispatcher_, bucket, worker_);
    }

    // Read under the EAs that guard them, as a dispatcher thread may be changing them.
    int32_t returnedTokens(QAVEventJobDispatcherTokenBucket *bucket) {
        QAVOsapiSemaphore_take(dispatcher_->groupEA, nullptr);
        const int32_t tokens = bucket->returnedTokens;
        QAVOsapiSemaphore_give(dispatcher_->groupEA);
        return tokens;
    }
    int32_t tokensOf(QAVEventJobDispatcherTokenBucket *bucket) {
        QAVOsapiSemaphore_take(bucket->bucketEA, nullptr);
        const int32_t tokens = bucket->tokens;
        QAVOsapiSemaphore_give(bucket->bucketEA);
        return tokens;
    }
    // The thread's EA is held for a whole batch, so this also waits for a running batch to end,
    // and tests use it for that. Calling it while a probe on that thread is held at a closed gate
    // blocks until the gate opens.
    int32_t scheduledCount(QAVEventJobDispatcherAgent *agent) {
        QAVOsapiSemaphore_take(agent->thread->threadEA, nullptr);
        const int32_t count = agent->scheduledJobs->nodeCount;
        QAVOsapiSemaphore_give(agent->thread->threadEA);
        return count;
    }

    REDAWorkerFactory *workerFactory_ = nullptr;
    REDAWorker *worker_ = nullptr;
    REDAWorker *helperWorker_ = nullptr;  // for one helper thread of a test
    QAVClock *clock_ = nullptr;
    // A member of the fixture, so it outlives the dispatcher that tear-down deletes.
    RecordingGenerator generator_;
    QAVEventJobDispatcher *dispatcher_ = nullptr;
    // Agents still to be removed by tear-down; removeAgent takes its agent out.
    std::vector<QAVEventJobDispatcherAgent *> agents_;
};

}  // namespace jobtest
