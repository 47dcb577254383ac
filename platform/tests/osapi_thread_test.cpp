/*
 * Exercises the thread layer on Linux: sleep conversion, processor count, priorities, thread
 * factories, joining, destroying and thread-specific storage. Tests that need a view from inside a
 * thread hand it a small struct, let the thread function fill it and read it after the join, which
 * orders the thread's writes before the test's reads. Joining and destroying are separate steps: a
 * joined thread object still has to be destroyed through a factory, and the default destroy does
 * not wait for the thread.
 */
#include "platform/osapi/thread.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/tests/log_capture.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// What a test thread saw of itself.
struct ThreadReport {
    // Linux limits a thread name to 16 bytes with its terminating null, so at most 15 characters
    // of a name can appear here.
    char systemName[16];
    size_t stackSize;
    int policy;
};

// Returns its own parameter, so that a test can check that join hands back the thread function's
// result.
void *reportSelf(void *parameter) {
    auto *report = static_cast<ThreadReport *>(parameter);
    pthread_getname_np(pthread_self(), report->systemName, sizeof(report->systemName));
    pthread_attr_t attributes;
    // Reads the attributes of the running thread, so the stack size is the one in effect and not
    // the one asked for. The call initialises the object, which is why it is destroyed below.
    pthread_getattr_np(pthread_self(), &attributes);
    pthread_attr_getstacksize(&attributes, &report->stackSize);
    pthread_attr_destroy(&attributes);
    sched_param parameters{};
    pthread_getschedparam(pthread_self(), &report->policy, &parameters);
    return report;
}

TEST(OsapiThread, SleepConvertsToMilliseconds) {
    struct Case {
        QAVClockTime duration;
        uint32_t milliseconds;
    };
    // Fractions count in units of 2^-32 second: 0x80000000 is half a second, so {2, 0x80000000}
    // gives 2000 + 500 = 2500 ms. 0xffffffff falls just short of a second and must give 1000, not
    // 999. 0x7fffffff seconds do not fit 32 bits of milliseconds and give 0xffffffff; negative
    // seconds give 0.
    const Case cases[] = {
        {{0, 1}, 10},  // any positive duration sleeps at least 10 ms
        {{0, 0}, 0},   // a yield
        {{1, 0}, 1000},
        {{0, 10 * QAVClockTime_FRACTION_PER_MILLISECOND}, 10},
        {{0, 11 * QAVClockTime_FRACTION_PER_MILLISECOND}, 11},
        {{0, 0xffffffff}, 1000},
        {{2, 0x80000000}, 2500},
        {{0x7fffffff, 0}, 0xffffffff},
        {{-1, 5}, 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(QAVOsapiThread_getSleepMilliseconds(&c.duration), c.milliseconds)
            << "{" << c.duration.sec << ", " << std::hex << c.duration.frac << "}";
    }
    EXPECT_EQ(QAVOsapiThread_getSleepMilliseconds(nullptr), 0xffffffffu);
}

TEST(OsapiThread, SleepTracesAndSleepsAtLeastTenMilliseconds) {
    LogCapture capture;
    capture.preserveMask(&QAVLog_g_maskOsapi);
    // The sleep trace is a periodic-level message, so the mask must let that level through before
    // the sleep. preserveMask is called first, while the mask still has its old value.
    QAVLog_g_maskOsapi = {QAVOsapi_SUBMODULE_THREAD, QAVLog_LEVEL_PERIODIC};
    const QAVClockTime tiny = {0, 1};

    const auto start = steady_clock::now();
    EXPECT_EQ(QAVOsapiThread_sleep(&tiny), 1);
    const auto elapsed = steady_clock::now() - start;
    EXPECT_GE(elapsed, milliseconds(10));
    // The bound is loose to allow for a busy machine, yet it still catches 10 ms being taken as 10
    // s.
    EXPECT_LT(elapsed, std::chrono::seconds(1));
    EXPECT_TRUE(capture.contains("QAVOsapiThread_sleep: Sleep(10 ms)\n"));
}

// The processor count follows the thread's affinity, also when it changes after the thread
// started: a thread pinned to one processor counts 1.
TEST(OsapiThread, ProcessorCountFollowsTheThreadsAffinity) {
    // Affinity set for id 0 applies to the calling thread, so the pinning is done in a thread of
    // its own and the test runner keeps its processors. An ASSERT in here leaves only the lambda.
    std::thread([] {
        cpu_set_t all;
        ASSERT_EQ(sched_getaffinity(0, sizeof(all), &all), 0);
        EXPECT_EQ(QAVOsapiThread_getProcessorCount(), CPU_COUNT(&all));
        cpu_set_t one;
        CPU_ZERO(&one);
        // Picks the lowest processor the thread may already use. Processor 0 can be outside the
        // allowed set, and sched_setaffinity would then fail.
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
            if (CPU_ISSET(cpu, &all)) {
                CPU_SET(cpu, &one);
                break;
            }
        }
        ASSERT_EQ(sched_setaffinity(0, sizeof(one), &one), 0);
        EXPECT_EQ(QAVOsapiThread_getProcessorCount(), 1);
    }).join();
}

TEST(OsapiThread, OnlyTheTablePrioritiesAreAccepted) {
    LogCapture capture;
    for (int32_t priority = -17; priority <= 17; ++priority) {
        const bool inTable = priority == -15 || (priority >= -3 && priority <= 3) || priority == 15;
        EXPECT_EQ(QAVOsapiThreadChild_setPriority(priority), inTable ? 1 : 0) << priority;
    }
    // -17..17 holds 35 values, 9 of them in the table.
    const std::vector<std::string> lines = capture.lines();
    EXPECT_EQ(lines.size(), 26u);
    EXPECT_TRUE(capture.contains("QAVOsapiThreadChild_setPriority:!precondition\n"));
}

// A factory that records its calls and makes threads through the default one.
struct RecordingFactory {
    int creates = 0;
    int destroys = 0;
    std::string name;
    int32_t priority = 0;
    uint32_t options = 0;
    int32_t stackSize = 0;
    // Keeps the pointer itself, so the test can tell that the caller's bitmap was handed on and
    // not a copy.
    const QAVOsapiCpuBitmap *cpuBitmap = nullptr;
    QAVOsapiThreadFactory *seenFactory = nullptr;
};

// Finds its record through factory->parameter, the pointer given to QAVOsapiThreadFactory_new,
// notes the arguments and leaves the real work to the default function.
QAVOsapiThread *recordingCreate(QAVOsapiThreadFactory *factory, const char *name, int32_t priority,
                                uint32_t options, int32_t stackSize, const QAVOsapiCpuBitmap *cpuBitmap,
                                QAVOsapiThreadFunction function, void *parameter) {
    auto *record = static_cast<RecordingFactory *>(factory->parameter);
    ++record->creates;
    record->seenFactory = factory;
    record->name = name;
    record->priority = priority;
    record->options = options;
    record->stackSize = stackSize;
    record->cpuBitmap = cpuBitmap;
    return QAVOsapiThreadFactory_defaultCreateThread(factory, name, priority, options, stackSize, cpuBitmap,
                                                     function, parameter);
}

// Joins first because the default destroy does not wait. Once destroyThread returns, the thread
// function has finished and the test can read its report.
int recordingDestroy(QAVOsapiThreadFactory *factory, QAVOsapiThread *thread) {
    auto *record = static_cast<RecordingFactory *>(factory->parameter);
    ++record->destroys;
    QAVOsapiThread_join(thread, nullptr);
    return QAVOsapiThreadFactory_defaultDestroyThread(factory, thread);
}

TEST(OsapiThreadConcurrency, FactoryPassesEverySettingThrough) {
    // The callbacks write to this record through the factory, so it has to stay alive as long as
    // the factory is used.
    RecordingFactory record;
    QAVOsapiThreadFactory *factory = QAVOsapiThreadFactory_new(recordingCreate, recordingDestroy, &record);
    ASSERT_NE(factory, nullptr);
    QAVOsapiCpuBitmap cpus{};
    ThreadReport report{};

    QAVOsapiThread *thread = QAVOsapiThreadFactory_createThread(
        factory, "rDsp001p2t3", -2, QAVOsapiThread_OPTIONS_DEFAULT, 1 << 20, &cpus, reportSelf, &report);
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(record.creates, 1);
    EXPECT_EQ(record.seenFactory, factory);
    EXPECT_EQ(record.name, "rDsp001p2t3");
    EXPECT_EQ(record.priority, -2);
    EXPECT_EQ(record.options, 0x12u);
    EXPECT_EQ(record.stackSize, 1 << 20);
    EXPECT_EQ(record.cpuBitmap, &cpus);

    // A null thread gives 0 without reaching the callback, so the destroy count stays 0.
    EXPECT_EQ(QAVOsapiThreadFactory_destroyThread(factory, nullptr), 0);
    EXPECT_EQ(record.destroys, 0);
    EXPECT_EQ(QAVOsapiThreadFactory_destroyThread(factory, thread), 1);
    EXPECT_EQ(record.destroys, 1);
    // The thread may get more stack than asked for, so this is a lower bound. The report is
    // complete here because recordingDestroy joined the thread.
    EXPECT_GE(report.stackSize, static_cast<size_t>(1 << 20));

    QAVOsapiThreadFactory_delete(factory);
    QAVOsapiThreadFactory_delete(nullptr);
}

// The name has 24 characters. The thread object keeps them all, while the system name holds only
// the first 15, "rR01002p3-recei".
TEST(OsapiThreadConcurrency, NewThreadIsNamedBeforeItRunsAndKeepsTheFullName) {
    QAVOsapiThreadFactory *factory = QAVOsapiThreadFactory_newDefault();
    ASSERT_NE(factory, nullptr);
    ThreadReport report{};
    const char *name = "rR01002p3-receive-thread";

    QAVOsapiThread *thread =
        QAVOsapiThreadFactory_createThread(factory, name, 0, 0, 0, nullptr, reportSelf, &report);
    ASSERT_NE(thread, nullptr);
    EXPECT_STREQ(thread->name, name);

    void *result = nullptr;
    ASSERT_EQ(QAVOsapiThread_join(thread, &result), 1);
    EXPECT_EQ(result, &report);
    // The user function already saw the system name: its creator set it before
    // letting the thread go.
    EXPECT_STREQ(report.systemName, std::string(name, 15).c_str());

    {
        // POSIX leaves a second pthread_join on the same thread undefined, so the wrapper has to
        // refuse it with a log line.
        LogCapture capture;
        EXPECT_EQ(QAVOsapiThread_join(thread, nullptr), 0);
        EXPECT_TRUE(capture.contains("QAVOsapiThread_join:!precondition\n"));
    }
    EXPECT_EQ(QAVOsapiThreadFactory_destroyThread(factory, thread), 1);
    QAVOsapiThreadFactory_delete(factory);
}

// Priority 4 is just past the accepted range of -3 to 3. The refusal happens inside the new
// thread, so creation succeeds and the log is examined only after the join.
TEST(OsapiThreadConcurrency, RejectedPriorityIsLoggedInTheNewThreadWhichStillRuns) {
    LogCapture capture;
    ThreadReport report{};
    QAVOsapiThread *thread = QAVOsapiThread_new("prio4", 4, 0, 0, nullptr, reportSelf, &report);
    ASSERT_NE(thread, nullptr);
    void *result = nullptr;
    ASSERT_EQ(QAVOsapiThread_join(thread, &result), 1);
    EXPECT_EQ(result, &report);
    EXPECT_STREQ(report.systemName, "prio4");
    EXPECT_TRUE(capture.contains("QAVOsapiThreadChild_setPriority:!precondition\n"));

    // A default factory made after the thread can still destroy it, although the thread came from
    // QAVOsapiThread_new.
    QAVOsapiThreadFactory *factory = QAVOsapiThreadFactory_newDefault();
    QAVOsapiThreadFactory_destroyThread(factory, thread);
    QAVOsapiThreadFactory_delete(factory);
}

// SCHED_FIFO usually needs a privilege the test process may lack, so both outcomes pass: the
// policy took effect and nothing was logged, or it did not and exactly one line says so.
TEST(OsapiThreadConcurrency, RealtimeOptionIsAppliedOrWarnedAbout) {
    LogCapture capture;
    capture.preserveMask(&QAVLog_g_maskOsapi);
    QAVLog_g_maskOsapi = {0xffff, QAVLog_LEVEL_ERROR | QAVLog_LEVEL_WARNING};
    ThreadReport report{};
    QAVOsapiThread *thread =
        QAVOsapiThread_new("realtime", QAVOsapiThread_PRIORITY_ABOVE_NORMAL,
                           DDS_THREAD_SETTINGS_REALTIME_PRIORITY, 0, nullptr, reportSelf, &report);
    ASSERT_NE(thread, nullptr);
    ASSERT_EQ(QAVOsapiThread_join(thread, nullptr), 1);

    const std::vector<std::string> lines = capture.lines();
    if (report.policy == SCHED_FIFO) {
        EXPECT_TRUE(lines.empty());
    } else {
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find("QAVOsapiThreadChild_onSpawned:OS pthread_setschedparam() failure"),
                  std::string::npos);
    }
    QAVOsapiThreadFactory *factory = QAVOsapiThreadFactory_newDefault();
    QAVOsapiThreadFactory_destroyThread(factory, thread);
    QAVOsapiThreadFactory_delete(factory);
}

// Owned by the thread; it signals `done` last.
struct DetachedWork {
    // Belongs to the test, which deletes it only after `done` is set and the take has therefore
    // returned.
    QAVOsapiSemaphore *release;
    std::promise<QAVOsapiSemaphoreStatus> done;
};

void *waitForRelease(void *parameter) {
    auto *work = static_cast<DetachedWork *>(parameter);
    // The limit keeps the thread from blocking for good if the test fails before giving the
    // semaphore.
    const QAVClockTime timeout = {10, 0};
    const QAVOsapiSemaphoreStatus status = QAVOsapiSemaphore_take(work->release, &timeout);
    // Moving the promise out lets the heap block be deleted before the signal. After set_value the
    // thread touches nothing the test owns.
    std::promise<QAVOsapiSemaphoreStatus> done = std::move(work->done);
    delete work;
    done.set_value(status);
    return nullptr;
}

TEST(OsapiThreadConcurrency, DefaultDestroyNeitherStopsNorWaits) {
    QAVOsapiSemaphore *release = QAVOsapiSemaphore_new(QAVOsapiSemaphore_KIND_BINARY, nullptr);
    ASSERT_NE(release, nullptr);
    auto *work = new DetachedWork{release, {}};
    // The future must be taken before the thread exists, because from then on the thread owns
    // `work` and may delete it.
    std::future<QAVOsapiSemaphoreStatus> done = work->done.get_future();

    QAVOsapiThreadFactory *factory = QAVOsapiThreadFactory_newDefault();
    QAVOsapiThread *thread =
        QAVOsapiThreadFactory_createThread(factory, "detached", 0, 0, 0, nullptr, waitForRelease, work);
    ASSERT_NE(thread, nullptr);
    // The thread is blocked on `release`: a waiting destroy would never return.
    EXPECT_EQ(QAVOsapiThreadFactory_destroyThread(factory, thread), 1);
    QAVOsapiThreadFactory_delete(factory);

    // An OK status, and not a timeout, shows that the thread went on waiting after its object was
    // destroyed.
    EXPECT_EQ(QAVOsapiSemaphore_give(release), QAVOsapiSemaphore_STATUS_OK);
    ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(done.get(), QAVOsapiSemaphore_STATUS_OK);
    QAVOsapiSemaphore_delete(release);
}

struct TssProbe {
    QAVOsapiThreadTssKey key;
    void *before;  // value read before setting one
    void *after;
};

void *probeTss(void *parameter) {
    auto *probe = static_cast<TssProbe *>(parameter);
    probe->before = QAVOsapiThread_getTssValue(probe->key);
    // Stores the probe's own address, which differs between the threads, so a shared slot would
    // show up as the wrong pointer.
    QAVOsapiThread_setTssValue(probe->key, probe);
    probe->after = QAVOsapiThread_getTssValue(probe->key);
    return nullptr;
}

TEST(OsapiThreadConcurrency, TssValuesArePerThread) {
    QAVOsapiThreadTssFactory *tss = QAVOsapiThread_getTssFactory();
    ASSERT_NE(tss, nullptr);
    EXPECT_EQ(QAVOsapiThread_getTssFactory(), tss);
    QAVOsapiThreadTssKey key = 0;
    ASSERT_EQ(QAVOsapiThread_createTssKey(&key, tss), 1);

    int mine = 0;
    EXPECT_EQ(QAVOsapiThread_getTssValue(key), nullptr);
    // This thread's value is set before the others start. If the slot were shared, their first
    // read would find it instead of null.
    ASSERT_NE(QAVOsapiThread_setTssValue(key, &mine), 0);

    TssProbe first{key, nullptr, nullptr};
    TssProbe second{key, nullptr, nullptr};
    QAVOsapiThread *one = QAVOsapiThread_new("tss1", 0, 0, 0, nullptr, probeTss, &first);
    QAVOsapiThread *two = QAVOsapiThread_new("tss2", 0, 0, 0, nullptr, probeTss, &second);
    ASSERT_NE(one, nullptr);
    ASSERT_NE(two, nullptr);
    EXPECT_EQ(QAVOsapiThread_join(one, nullptr), 1);
    EXPECT_EQ(QAVOsapiThread_join(two, nullptr), 1);

    EXPECT_EQ(first.before, nullptr);
    EXPECT_EQ(second.before, nullptr);
    EXPECT_EQ(first.after, &first);
    EXPECT_EQ(second.after, &second);
    EXPECT_EQ(QAVOsapiThread_getTssValue(key), &mine);

    QAVOsapiThreadFactory *factory = QAVOsapiThreadFactory_newDefault();
    QAVOsapiThreadFactory_destroyThread(factory, one);
    QAVOsapiThreadFactory_destroyThread(factory, two);
    QAVOsapiThreadFactory_delete(factory);
    // The key is deleted last, after both threads that use it have been joined.
    EXPECT_NE(QAVOsapiThread_deleteTssKey(tss, key), 0);
}

}  // namespace
