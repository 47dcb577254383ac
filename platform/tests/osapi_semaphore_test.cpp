#include "platform/osapi/semaphore.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/port/sync.h"
#include "platform/tests/log_capture.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// Deletes the semaphore at the end of a test, whatever its outcome.
struct SemaphoreGuard {
    QAVOsapiSemaphore *semaphore;
    ~SemaphoreGuard() { QAVOsapiSemaphore_delete(semaphore); }
};

constexpr QAVClockTime kZeroTimeout = {0, 0};
constexpr QAVClockTime kLongTimeout = {10, 0};

int32_t pendedCountOf(QAVOsapiSemaphore *semaphore) {
    QAVPortMutex_lock(semaphore->pendedCountMutex, QAVPort_WAIT_FOREVER);
    const int32_t count = semaphore->pendedCount;
    QAVPortMutex_unlock(semaphore->pendedCountMutex);
    return count;
}

// Polls until the semaphore has `count` waiters; false after 5 s.
bool waitForWaiters(QAVOsapiSemaphore *semaphore, int32_t count) {
    const auto deadline = steady_clock::now() + std::chrono::seconds(5);
    while (pendedCountOf(semaphore) != count) {
        if (steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(milliseconds(1));
    }
    return true;
}

TEST(OsapiSemaphore, TimeoutConvertsToMilliseconds) {
    struct Case {
        QAVClockTime timeout;
        uint32_t milliseconds;
    };
    const Case cases[] = {
        {{2, 0x80000000}, 2500},
        {{0, 0xffffffff}, 1000},  // rounds up to a whole second: 1000 carried
        {{0, 0}, 1},              // a zero timeout still waits
        {{0, 0x418900}, 1},
        {{0, 2 * 0x418900}, 2},
        {{0, 999u * 0x418900}, 999},
        {{1, 0}, 1000},
        {{0x7fffffff, 0}, 0xffffffff},  // infinite, whatever the fraction
        {{-1, 0}, 1},                   // already passed: the minimum wait
        {{5000000, 0}, 0xfffffffe},     // too long for 32 bits: the longest finite wait
    };
    for (const Case &c : cases) {
        EXPECT_EQ(QAVOsapiSemaphore_getTimeoutMilliseconds(&c.timeout), c.milliseconds)
            << "{" << c.timeout.sec << ", " << std::hex << c.timeout.frac << "}";
    }
    EXPECT_EQ(QAVOsapiSemaphore_getTimeoutMilliseconds(nullptr), 0xffffffffu);
}

TEST(OsapiSemaphore, ZeroTimeoutOnEmptyBinaryWaitsAboutOneMillisecond) {
    SemaphoreGuard guard{QAVOsapiSemaphore_new(QAVOsapiSemaphore_KIND_BINARY, nullptr)};
    ASSERT_NE(guard.semaphore, nullptr);

    const auto start = steady_clock::now();
    EXPECT_EQ(QAVOsapiSemaphore_take(guard.semaphore, &kZeroTimeout), QAVOsapiSemaphore_STATUS_TIMEOUT);
    const auto elapsed = steady_clock::now() - start;
    EXPECT_GE(elapsed, std::chrono::microseconds(900));
    EXPECT_LT(elapsed, std::chrono::seconds(1));
}

TEST(OsapiSemaphore, BinaryAndSignalHoldAtMostOneGive) {
    const QAVOsapiSemaphoreProperty given = {0, 3};
    for (const QAVOsapiSemaphoreKind kind : {QAVOsapiSemaphore_KIND_BINARY, QAVOsapiSemaphore_KIND_SIGNAL}) {
        SCOPED_TRACE(testing::Message() << "kind " << std::hex << kind);
        SemaphoreGuard guard{QAVOsapiSemaphore_new(kind, nullptr)};
        ASSERT_NE(guard.semaphore, nullptr);
        EXPECT_EQ(QAVOsapiSemaphore_give(guard.semaphore), QAVOsapiSemaphore_STATUS_OK);
        EXPECT_EQ(QAVOsapiSemaphore_give(guard.semaphore), QAVOsapiSemaphore_STATUS_OK);
        EXPECT_EQ(QAVOsapiSemaphore_take(guard.semaphore, &kZeroTimeout), QAVOsapiSemaphore_STATUS_OK);
        EXPECT_EQ(QAVOsapiSemaphore_take(guard.semaphore, &kZeroTimeout), QAVOsapiSemaphore_STATUS_TIMEOUT);

        // Any non-zero initial count starts it given once.
        SemaphoreGuard started{QAVOsapiSemaphore_new(kind, &given)};
        ASSERT_NE(started.semaphore, nullptr);
        EXPECT_EQ(QAVOsapiSemaphore_take(started.semaphore, &kZeroTimeout), QAVOsapiSemaphore_STATUS_OK);
        EXPECT_EQ(QAVOsapiSemaphore_take(started.semaphore, &kZeroTimeout), QAVOsapiSemaphore_STATUS_TIMEOUT);
    }
}

// A take until a deadline takes a give already there, ends at once on a passed deadline, and
// otherwise waits until the deadline and not past it by much, for the signal kind (to the
// nanosecond) and the binary kind (the milliseconds left) alike; no deadline waits for a give.
TEST(OsapiSemaphore, TakeUntilADeadlineEndsThereAndNoEarlier) {
    for (const QAVOsapiSemaphoreKind kind : {QAVOsapiSemaphore_KIND_SIGNAL, QAVOsapiSemaphore_KIND_BINARY}) {
        SCOPED_TRACE(testing::Message() << "kind " << std::hex << kind);
        SemaphoreGuard guard{QAVOsapiSemaphore_new(kind, nullptr)};
        ASSERT_NE(guard.semaphore, nullptr);
        const int64_t passed = QAVOsapiSemaphore_now() - 1000000000LL;
        EXPECT_EQ(QAVOsapiSemaphore_give(guard.semaphore), QAVOsapiSemaphore_STATUS_OK);
        EXPECT_EQ(QAVOsapiSemaphore_takeUntil(guard.semaphore, &passed), QAVOsapiSemaphore_STATUS_OK);
        const auto start = steady_clock::now();
        EXPECT_EQ(QAVOsapiSemaphore_takeUntil(guard.semaphore, &passed), QAVOsapiSemaphore_STATUS_TIMEOUT);
        const int64_t negative = -5;  // before the clock's zero
        EXPECT_EQ(QAVOsapiSemaphore_takeUntil(guard.semaphore, &negative), QAVOsapiSemaphore_STATUS_TIMEOUT);
        EXPECT_LT(steady_clock::now() - start, milliseconds(500));

        const int64_t deadline = QAVOsapiSemaphore_now() + 150000000LL;  // 150 ms
        EXPECT_EQ(QAVOsapiSemaphore_takeUntil(guard.semaphore, &deadline), QAVOsapiSemaphore_STATUS_TIMEOUT);
        EXPECT_GE(QAVOsapiSemaphore_now(), deadline);
        EXPECT_LT(QAVOsapiSemaphore_now(), deadline + 2000000000LL);

        std::thread giver([&] {
            std::this_thread::sleep_for(milliseconds(20));
            QAVOsapiSemaphore_give(guard.semaphore);
        });
        EXPECT_EQ(QAVOsapiSemaphore_takeUntil(guard.semaphore, nullptr), QAVOsapiSemaphore_STATUS_OK);
        giver.join();
    }
}

// A poll takes a pending give of the signal kind once and never waits; it leaves a sleeping
// taker's mark, so the give that follows still wakes that taker. Kinds whose take enters the
// system refuse it.
TEST(OsapiSemaphore, PollTakesOnlyAPendingGiveAndLeavesASleeperToItsWake) {
    SemaphoreGuard guard{QAVOsapiSemaphore_new(QAVOsapiSemaphore_KIND_SIGNAL, nullptr)};
    ASSERT_NE(guard.semaphore, nullptr);
    EXPECT_EQ(QAVOsapiSemaphore_poll(guard.semaphore), QAVOsapiSemaphore_STATUS_TIMEOUT);
    EXPECT_EQ(QAVOsapiSemaphore_give(guard.semaphore), QAVOsapiSemaphore_STATUS_OK);
    EXPECT_EQ(QAVOsapiSemaphore_poll(guard.semaphore), QAVOsapiSemaphore_STATUS_OK);
    EXPECT_EQ(QAVOsapiSemaphore_poll(guard.semaphore), QAVOsapiSemaphore_STATUS_TIMEOUT);

    std::atomic<bool> woken{false};
    std::thread sleeper([&] {
        // Bounded, so that a give that never comes fails the test instead of hanging it.
        const int64_t bound = QAVOsapiSemaphore_now() + 5000000000LL;
        EXPECT_EQ(QAVOsapiSemaphore_takeUntil(guard.semaphore, &bound), QAVOsapiSemaphore_STATUS_OK);
        woken.store(true);
    });
    std::this_thread::sleep_for(milliseconds(50));  // the sleeper has marked the word
    EXPECT_EQ(QAVOsapiSemaphore_poll(guard.semaphore), QAVOsapiSemaphore_STATUS_TIMEOUT);
    EXPECT_FALSE(woken.load());
    EXPECT_EQ(QAVOsapiSemaphore_give(guard.semaphore), QAVOsapiSemaphore_STATUS_OK);
    sleeper.join();
    EXPECT_TRUE(woken.load());

    SemaphoreGuard binary{QAVOsapiSemaphore_new(QAVOsapiSemaphore_KIND_BINARY, nullptr)};
    ASSERT_NE(binary.semaphore, nullptr);
    EXPECT_EQ(QAVOsapiSemaphore_give(binary.semaphore), QAVOsapiSemaphore_STATUS_OK);
    EXPECT_EQ(QAVOsapiSemaphore_poll(binary.semaphore), QAVOsapiSemaphore_STATUS_ERROR);
    EXPECT_EQ(QAVOsapiSemaphore_poll(nullptr), QAVOsapiSemaphore_STATUS_ERROR);
}

TEST(OsapiSemaphore, InitialCountComesFromTheSecondWordOfTheProperty) {
    const QAVOsapiSemaphoreProperty three = {0, 3};
    SemaphoreGuard counting{QAVOsapiSemaphore_new(QAVOsapiSemaphore_KIND_COUNTING, &three)};
    SemaphoreGuard binary{QAVOsapiSemaphore_new(QAVOsapiSemaphore_KIND_BINARY, &three)};
    ASSERT_NE(counting.semaphore, nullptr);
    ASSERT_NE(binary.semaphore, nullptr);

    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(QAVOsapiSemaphore_take(counting.semaphore, &kZeroTimeout), QAVOsapiSemaphore_STATUS_OK);
    }
    EXPECT_EQ(QAVOsapiSemaphore_take(counting.semaphore, &kZeroTimeout), QAVOsapiSemaphore_STATUS_TIMEOUT);
    // A binary semaphore created with any non-zero count starts given once.
    EXPECT_EQ(QAVOsapiSemaphore_take(binary.semaphore, &kZeroTimeout), QAVOsapiSemaphore_STATUS_OK);
    EXPECT_EQ(QAVOsapiSemaphore_take(binary.semaphore, &kZeroTimeout), QAVOsapiSemaphore_STATUS_TIMEOUT);
}

TEST(OsapiSemaphore, UnknownKindIsRefused) {
    LogCapture capture;
    EXPECT_EQ(QAVOsapiSemaphore_new(0x0202000D, nullptr), nullptr);
    EXPECT_EQ(QAVOsapiSemaphore_new(0x02020007, nullptr), nullptr);
    const std::vector<std::string> lines = capture.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "QAVOsapiSemaphore_new:!precondition\n");

    QAVOsapiSemaphore_delete(nullptr);
}

TEST(OsapiSemaphore, MutexGiveFromOutsideIsAnError) {
    SemaphoreGuard guard{QAVOsapiSemaphore_new(QAVOsapiSemaphore_KIND_MUTEX, nullptr)};
    ASSERT_NE(guard.semaphore, nullptr);
    LogCapture capture;
    EXPECT_EQ(QAVOsapiSemaphore_give(guard.semaphore), QAVOsapiSemaphore_STATUS_ERROR);
    EXPECT_EQ(capture.lines().size(), 1u);
}

TEST(OsapiSemaphore, CpuBitmapsCompareCountWordsAndRotation) {
    QAVOsapiCpuBitmap base{};
    base.cpuBits[0] = 0x0000000a;  // CPUs 1 and 3
    base.cpuCount = 2;

    QAVOsapiCpuBitmap rotated = base;
    rotated.cpuRotation = 1;
    QAVOsapiCpuBitmap highCpu = base;
    highCpu.cpuBits[31] = 0x80000000;  // CPU 1023
    QAVOsapiCpuBitmap recounted = base;
    recounted.cpuCount = 3;
    QAVOsapiCpuBitmap reserved = base;
    reserved.reserved = 7;

    EXPECT_EQ(QAVOsapiCpuBitmap_equal(&base, &base), 1);
    EXPECT_EQ(QAVOsapiCpuBitmap_equal(&base, &reserved), 1);
    EXPECT_EQ(QAVOsapiCpuBitmap_equal(&base, &rotated), 0);
    EXPECT_EQ(QAVOsapiCpuBitmap_equal(&base, &highCpu), 0);
    EXPECT_EQ(QAVOsapiCpuBitmap_equal(&base, &recounted), 0);
}

TEST(OsapiSemaphoreConcurrency, MutexTakenTwiceNeedsTwoGives) {
    SemaphoreGuard guard{QAVOsapiSemaphore_new(QAVOsapiSemaphore_KIND_MUTEX, nullptr)};
    ASSERT_NE(guard.semaphore, nullptr);

    ASSERT_EQ(QAVOsapiSemaphore_take(guard.semaphore, nullptr), QAVOsapiSemaphore_STATUS_OK);
    ASSERT_EQ(QAVOsapiSemaphore_take(guard.semaphore, &kZeroTimeout), QAVOsapiSemaphore_STATUS_OK);
    ASSERT_EQ(QAVOsapiSemaphore_give(guard.semaphore), QAVOsapiSemaphore_STATUS_OK);

    std::atomic<bool> entered{false};
    std::thread other([&] {
        QAVOsapiSemaphore_take(guard.semaphore, nullptr);
        entered = true;
        QAVOsapiSemaphore_give(guard.semaphore);
    });
    std::this_thread::sleep_for(milliseconds(50));
    EXPECT_FALSE(entered.load()) << "the mutex was free after one give";

    EXPECT_EQ(QAVOsapiSemaphore_give(guard.semaphore), QAVOsapiSemaphore_STATUS_OK);
    other.join();
    EXPECT_TRUE(entered.load());
}

// Whether thread tid of this process sleeps in the futex call (its current system call).
bool sleepsInFutex(pid_t tid) {
    FILE *file = fopen(("/proc/self/task/" + std::to_string(tid) + "/syscall").c_str(), "r");
    if (file == nullptr) {
        return false;
    }
    long number = -1;
    const bool read = fscanf(file, "%ld", &number) == 1;
    fclose(file);
    return read && number == SYS_futex;
}

// Two takers asleep on a signal: each give wakes one of them. The first one woken must leave
// the word saying that a taker may still sleep, or the second give wakes nobody.
TEST(OsapiSemaphoreConcurrency, SignalWakesEachOfTwoSleepingTakersWithAGiveEach) {
    SemaphoreGuard guard{QAVOsapiSemaphore_new(QAVOsapiSemaphore_KIND_SIGNAL, nullptr)};
    ASSERT_NE(guard.semaphore, nullptr);
    std::atomic<int> woken{0};
    std::atomic<pid_t> tids[2] = {0, 0};
    std::vector<std::thread> takers;
    for (auto &tid : tids) {
        takers.emplace_back([&] {
            tid = static_cast<pid_t>(syscall(SYS_gettid));
            if (QAVOsapiSemaphore_take(guard.semaphore, &kLongTimeout) == QAVOsapiSemaphore_STATUS_OK) {
                ++woken;
            }
        });
    }
    const auto bothAsleep = [&] {
        return tids[0] != 0 && tids[1] != 0 && sleepsInFutex(tids[0]) && sleepsInFutex(tids[1]);
    };
    const auto deadline = steady_clock::now() + std::chrono::seconds(5);
    while (!bothAsleep() && steady_clock::now() < deadline) {
        std::this_thread::sleep_for(milliseconds(1));
    }
    ASSERT_TRUE(bothAsleep()) << "the takers never slept";
    for (int give = 1; give <= 2; ++give) {
        EXPECT_EQ(QAVOsapiSemaphore_give(guard.semaphore), QAVOsapiSemaphore_STATUS_OK);
        const auto until = steady_clock::now() + std::chrono::seconds(5);
        while (woken.load() < give && steady_clock::now() < until) {
            std::this_thread::sleep_for(milliseconds(1));
        }
        EXPECT_EQ(woken.load(), give);
    }
    for (auto &taker : takers) {
        taker.join();
    }
    EXPECT_EQ(woken.load(), 2);
}

TEST(OsapiSemaphoreConcurrency, PendedThreadGiveReleasesEveryWaiterOfThatMoment) {
    SemaphoreGuard guard{QAVOsapiSemaphore_new(QAVOsapiSemaphore_KIND_PENDED_THREAD, nullptr)};
    ASSERT_NE(guard.semaphore, nullptr);

    std::vector<std::future<QAVOsapiSemaphoreStatus>> waiters;
    for (int i = 0; i < 3; ++i) {
        waiters.push_back(std::async(std::launch::async,
                                     [&] { return QAVOsapiSemaphore_take(guard.semaphore, &kLongTimeout); }));
    }
    ASSERT_TRUE(waitForWaiters(guard.semaphore, 3));
    EXPECT_EQ(QAVOsapiSemaphore_give(guard.semaphore), QAVOsapiSemaphore_STATUS_OK);
    for (auto &waiter : waiters) {
        EXPECT_EQ(waiter.get(), QAVOsapiSemaphore_STATUS_OK);
    }
    ASSERT_TRUE(waitForWaiters(guard.semaphore, 0));

    // The give was used up by the three: a later taker waits for the next give.
    const QAVClockTime shortTimeout = {0, 50 * QAVClockTime_FRACTION_PER_MILLISECOND};
    EXPECT_EQ(QAVOsapiSemaphore_take(guard.semaphore, &shortTimeout), QAVOsapiSemaphore_STATUS_TIMEOUT);

    auto late = std::async(std::launch::async,
                           [&] { return QAVOsapiSemaphore_take(guard.semaphore, &kLongTimeout); });
    ASSERT_TRUE(waitForWaiters(guard.semaphore, 1));
    EXPECT_EQ(QAVOsapiSemaphore_give(guard.semaphore), QAVOsapiSemaphore_STATUS_OK);
    EXPECT_EQ(late.get(), QAVOsapiSemaphore_STATUS_OK);
}

TEST(OsapiSemaphoreConcurrency, CountingSemaphoreLosesNoGive) {
    SemaphoreGuard guard{QAVOsapiSemaphore_new(QAVOsapiSemaphore_KIND_COUNTING, nullptr)};
    ASSERT_NE(guard.semaphore, nullptr);
    constexpr int kThreads = 4;
    constexpr int kGivesPerThread = 500;

    std::vector<std::thread> givers;
    std::vector<std::future<int>> takers;
    for (int i = 0; i < kThreads; ++i) {
        givers.emplace_back([&] {
            for (int n = 0; n < kGivesPerThread; ++n) {
                QAVOsapiSemaphore_give(guard.semaphore);
            }
        });
        takers.push_back(std::async(std::launch::async, [&] {
            int taken = 0;
            for (int n = 0; n < kGivesPerThread; ++n) {
                taken +=
                    QAVOsapiSemaphore_take(guard.semaphore, &kLongTimeout) == QAVOsapiSemaphore_STATUS_OK;
            }
            return taken;
        }));
    }
    for (auto &giver : givers) {
        giver.join();
    }
    int taken = 0;
    for (auto &taker : takers) {
        taken += taker.get();
    }
    EXPECT_EQ(taken, kThreads * kGivesPerThread);
    EXPECT_EQ(QAVOsapiSemaphore_take(guard.semaphore, &kZeroTimeout), QAVOsapiSemaphore_STATUS_TIMEOUT);
}

// Mutex takers in contention, with a plain counter that only the mutex guards: lost increments
// show a take that did not exclude, a run that does not end shows a sleeper left unwoken. Run
// twice: every thread on one core (a taker sees the owner on its own core and sleeps at once,
// so nearly every hand-over goes through the sleeper mark and a wake call) and unpinned (the
// takers spin and take the lock as it comes free).
TEST(OsapiSemaphoreConcurrency, ContendedMutexExcludesAndWakesEverySleeper) {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    ASSERT_EQ(sched_getaffinity(0, sizeof(allowed), &allowed), 0);
    int firstCpu = 0;
    while (!CPU_ISSET(firstCpu, &allowed)) {
        ++firstCpu;
    }
    for (const bool oneCore : {true, false}) {
        SCOPED_TRACE(oneCore ? "one core" : "unpinned");
        SemaphoreGuard guard{QAVOsapiSemaphore_new(QAVOsapiSemaphore_KIND_MUTEX, nullptr)};
        ASSERT_NE(guard.semaphore, nullptr);
        constexpr int kThreads = 4;
        constexpr int kRounds = 20000;
        long counter = 0;  // guarded by the mutex only
        std::vector<std::future<void>> takers;
        for (int i = 0; i < kThreads; ++i) {
            takers.push_back(std::async(std::launch::async, [&, oneCore] {
                if (oneCore) {
                    cpu_set_t one;
                    CPU_ZERO(&one);
                    CPU_SET(firstCpu, &one);
                    pthread_setaffinity_np(pthread_self(), sizeof(one), &one);
                }
                for (int n = 0; n < kRounds; ++n) {
                    QAVOsapiSemaphore_take(guard.semaphore, nullptr);
                    const long seen = counter;
                    if (n % 64 == 0) {
                        std::this_thread::yield();  // another taker finds it held, and sleeps
                    }
                    counter = seen + 1;
                    QAVOsapiSemaphore_give(guard.semaphore);
                }
            }));
        }
        for (auto &taker : takers) {
            ASSERT_EQ(taker.wait_for(std::chrono::seconds(60)), std::future_status::ready)
                << "a taker sleeps on a free mutex";
        }
        EXPECT_EQ(counter, (long)kThreads * kRounds);
    }
}

// Two threads on one core take turns in a section, each giving the core away inside it (as an
// owner preempted in a send is): the other then finds the section held by an owner on its own
// core. It must wait without overlapping the owner, and wait by handing the core back, not by
// sleeping: a sleep (a voluntary switch) would cost the owner a wake call on its way out.
TEST(OsapiSemaphoreConcurrency, SectionHeldOnTheCallersCoreIsWaitedForByYielding) {
    cpu_set_t allowed;
    ASSERT_EQ(sched_getaffinity(0, sizeof(allowed), &allowed), 0);
    int core = 0;
    while (!CPU_ISSET(core, &allowed)) {
        ++core;
    }
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(core, &one);

    QAVPortCriticalSection section;
    ASSERT_EQ(QAVPortCriticalSection_init(&section), 0);
    constexpr int kRounds = 2000;
    int inside = 0;  // guarded by the section only
    int overlaps = 0;
    std::atomic<int> contended{0};
    std::atomic<long> sleeps{0};
    std::atomic<int> ready{0};
    auto turns = [&] {
        // Not a fatal assertion: the other thread waits for this one to be ready.
        EXPECT_EQ(sched_setaffinity(0, sizeof(one), &one), 0);
        ready.fetch_add(1);
        while (ready.load() < 2) {
            sched_yield();
        }
        rusage before{};
        getrusage(RUSAGE_THREAD, &before);
        for (int n = 0; n < kRounds; ++n) {
            if (section.owner.load(std::memory_order_relaxed) != pthread_t{}) {
                contended.fetch_add(1, std::memory_order_relaxed);
            }
            QAVPortCriticalSection_enter(&section);
            overlaps += inside++ != 0 ? 1 : 0;
            sched_yield();
            --inside;
            EXPECT_EQ(QAVPortCriticalSection_leave(&section), 0);
            sched_yield();
        }
        rusage after{};
        getrusage(RUSAGE_THREAD, &after);
        sleeps.fetch_add(after.ru_nvcsw - before.ru_nvcsw);
    };
    std::thread first(turns);
    std::thread second(turns);
    first.join();
    second.join();
    EXPECT_EQ(QAVPortCriticalSection_finalize(&section), 0);

    EXPECT_EQ(overlaps, 0);
    // The scheduler decides who runs after each yield: most entries, not all, meet the other.
    ASSERT_GT(contended.load(), kRounds / 2) << "the turns never met: nothing was tested";
    EXPECT_LT(sleeps.load(), contended.load() / 4) << "waits on a same-core owner slept";
}

TEST(OsapiSemaphoreConcurrency, GlobalLockIsReentrantAndExclusive) {
    constexpr int kThreads = 4;
    constexpr int kRounds = 1000;
    int counter = 0;  // guarded by the global lock only

    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&] {
            for (int n = 0; n < kRounds; ++n) {
                EXPECT_EQ(QAVOsapi_global_lock(), 0);
                EXPECT_EQ(QAVOsapi_global_lock(), 0);
                ++counter;
                EXPECT_EQ(QAVOsapi_global_unlock(), 0);
                EXPECT_EQ(QAVOsapi_global_unlock(), 0);
            }
        });
    }
    for (auto &thread : threads) {
        thread.join();
    }
    EXPECT_EQ(counter, kThreads * kRounds);
}

}  // namespace
