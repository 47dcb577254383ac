// The event generators driven by a clock and a timer of the test's own: the test sets the
// time, and the event thread only passes when the generator wakes it or the test lets its
// sleep end. So every pass happens at a known time and the tests wait for the thread to be
// asleep again instead of sleeping themselves.

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/event/event_generator.h"
#include "platform/event/timer.h"
#include "platform/log/common_messages.h"
#include "platform/osapi/clock.h"
#include "platform/osapi/thread.h"
#include "platform/reda/worker.h"
#include "platform/tests/log_capture.h"

namespace {

constexpr auto QAVEventTest_WAIT = std::chrono::seconds(20);

QAVClockTime seconds(int32_t sec) {
    return QAVClockTime{sec, 0};
}

QAVClockTime milliseconds(uint32_t ms) {
    QAVClockTime time;
    QAVClockTime_fromMilliseconds(&time, ms);
    return time;
}

// sec seconds and ms milliseconds.
QAVClockTime at(int32_t sec, uint32_t ms) {
    return QAVClockTime{sec, ms * QAVClockTime_FRACTION_PER_MILLISECOND};
}

bool sameTime(const QAVClockTime &left, const QAVClockTime &right) {
    return left.sec == right.sec && left.frac == right.frac;
}

// A clock whose time only the test changes.
struct TestClock {
    QAVClock parent;  // first: handed to the generator as its QAVClock
    std::mutex mutex;
    QAVClockTime now;

    TestClock() : parent(), now(seconds(100)) { parent.getTime = getTime; }
    void set(const QAVClockTime &time) {
        std::lock_guard<std::mutex> lock(mutex);
        now = time;
    }
    static int getTime(QAVClock *clock, QAVClockTime *outTime) {
        TestClock *self = reinterpret_cast<TestClock *>(clock);
        std::lock_guard<std::mutex> lock(self->mutex);
        *outTime = self->now;
        return 1;
    }
};

// A timer whose sleep ends only when the generator wakes it (a post, a shutdown) or the test
// lets the requested time pass (expire). It records every requested duration.
struct TestTimer {
    QAVEventTimer parent;  // first: handed to the generator as its QAVEventTimer
    std::mutex mutex;
    std::condition_variable changed;
    bool sleeping = false;
    bool woken = false;  // a wake-up not yet consumed by a sleep
    int wakeupCount = 0;
    std::vector<QAVClockTime> sleeps;

    TestTimer() : parent() {
        parent.start = start;
        parent.sleep = sleep;
        parent.wakeup = wakeup;
    }

    static int start(QAVEventTimer *, const char *) { return 1; }
    static int sleep(QAVEventTimer *timer, const QAVClockTime *duration) {
        TestTimer *self = reinterpret_cast<TestTimer *>(timer);
        std::unique_lock<std::mutex> lock(self->mutex);
        self->sleeps.push_back(*duration);
        self->sleeping = true;
        self->changed.notify_all();
        // Bounded so that a broken test cannot hang the thread; the generator treats the
        // end of a sleep as the duration having passed.
        self->changed.wait_for(lock, std::chrono::seconds(60), [&] { return self->woken; });
        self->woken = false;
        self->sleeping = false;
        self->changed.notify_all();
        return 1;
    }
    static int wakeup(QAVEventTimer *timer) {
        TestTimer *self = reinterpret_cast<TestTimer *>(timer);
        std::lock_guard<std::mutex> lock(self->mutex);
        ++self->wakeupCount;
        self->woken = true;
        self->changed.notify_all();
        return 1;
    }

    // Ends the current sleep as if its time had passed.
    void expire() {
        std::lock_guard<std::mutex> lock(mutex);
        woken = true;
        changed.notify_all();
    }
    // True once the thread sleeps with nothing left to wake it: every pass it had to make is done.
    bool waitIdle() {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, QAVEventTest_WAIT, [&] { return sleeping && !woken; });
    }
    QAVClockTime lastSleep() {
        std::lock_guard<std::mutex> lock(mutex);
        return sleeps.empty() ? QAVClockTime{-1, 0} : sleeps.back();
    }
    int wakeups() {
        std::lock_guard<std::mutex> lock(mutex);
        return wakeupCount;
    }
};

// 32 bytes of storage: an 8-byte key (the identity the tests post with) and a payload.
struct TestStorage {
    uint64_t key;
    uint64_t payload;
    uint64_t unused[2];
};
static_assert(sizeof(TestStorage) == QAVEventGenerator_STORAGE_SIZE, "posters hand over 32 bytes");
constexpr int32_t TEST_KEY_SIZE = 8;

TestStorage storage(uint64_t key, uint64_t payload = 0) {
    return TestStorage{key, payload, {0, 0}};
}

struct Firing {
    uint64_t key;
    uint64_t payload;
    QAVClockTime now;
    QAVClockTime time;
    QAVClockTime snooze;
    std::string workerName;
};

// Records its firings; what it returns is up to the test (default: end the event).
struct TestListener {
    QAVEventGeneratorListener parent;  // first: the generator hands it back
    std::function<int(QAVClockTime *newTime, QAVClockTime *newSnooze, const Firing &firing)> action;
    std::mutex mutex;
    std::condition_variable fired;
    std::vector<Firing> firings;

    TestListener() : parent() { parent.onEvent = onEvent; }

    static int onEvent(QAVEventGeneratorListener *listener, QAVClockTime *newTime, QAVClockTime *newSnooze,
                       const QAVClockTime *now, const QAVClockTime *time, const QAVClockTime *snooze,
                       const void *storageIn, REDAWorker *worker) {
        TestListener *self = reinterpret_cast<TestListener *>(listener);
        TestStorage s;
        memcpy(&s, storageIn, sizeof(s));
        Firing firing{s.key, s.payload, *now, *time, *snooze, worker != nullptr ? worker->name : ""};
        {
            std::lock_guard<std::mutex> lock(self->mutex);
            self->firings.push_back(firing);
            self->fired.notify_all();
        }
        return self->action ? self->action(newTime, newSnooze, firing) : 0;
    }
    std::vector<uint64_t> keys() {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<uint64_t> result;
        for (const Firing &f : firings) {
            result.push_back(f.key);
        }
        return result;
    }
    std::vector<Firing> all() {
        std::lock_guard<std::mutex> lock(mutex);
        return firings;
    }
    bool waitForCount(size_t count) {
        std::unique_lock<std::mutex> lock(mutex);
        return fired.wait_for(lock, QAVEventTest_WAIT, [&] { return firings.size() >= count; });
    }
};

// Thread start and stop as the generator reports them.
struct ThreadEvents {
    std::mutex mutex;
    std::condition_variable changed;
    int started = 0;
    int stopped = 0;
    std::string startedName;

    static void onStarted(QAVEventGenerator *, void *self, REDAWorker *worker) {
        ThreadEvents *events = static_cast<ThreadEvents *>(self);
        std::lock_guard<std::mutex> lock(events->mutex);
        ++events->started;
        events->startedName = worker->name;
        events->changed.notify_all();
    }
    static void onStopped(QAVEventGenerator *, void *self, REDAWorker *) {
        ThreadEvents *events = static_cast<ThreadEvents *>(self);
        std::lock_guard<std::mutex> lock(events->mutex);
        ++events->stopped;
        events->changed.notify_all();
    }
    bool waitStopped() {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, QAVEventTest_WAIT, [&] { return stopped > 0; });
    }
};

QAVEventActiveGenerator *active(QAVEventGenerator *generator) {
    return reinterpret_cast<QAVEventActiveGenerator *>(generator);
}

class EventGeneratorTest : public ::testing::Test {
protected:
    void SetUp() override {
        factory = REDAWorkerFactory_new(4);
        ASSERT_NE(factory, nullptr);
        worker = REDAWorkerFactory_createWorker(factory, "main");
        threadListener = {ThreadEvents::onStopped, &threadEvents, ThreadEvents::onStarted, &threadEvents};
    }

    void TearDown() override {
        if (generator != nullptr) {
            stop();
            EXPECT_EQ(QAVEventActiveGenerator_delete(generator, worker), 1);
        }
        capture.reset();  // only now: the event thread read the masks until it ended
        REDAWorkerFactory_destroyWorker(factory, worker);
        REDAWorkerFactory_delete(factory);
    }

    // Captures the log with every line of the event module until the end of the test.
    LogCapture &captureLog() {
        capture = std::make_unique<LogCapture>(&QAVLog_g_maskEvent);
        return *capture;
    }

    // Starts the generator on the test clock and timer and waits for its first sleep.
    void start(const QAVEventActiveGeneratorProperty *property = nullptr, const char *name = nullptr) {
        generator = QAVEventActiveGenerator_new(name, factory, &clock.parent, &timer.parent, &threadListener,
                                                property, nullptr);
        ASSERT_NE(generator, nullptr);
        ASSERT_TRUE(timer.waitIdle());
    }

    void stop() {
        ASSERT_EQ(QAVEventActiveGenerator_shutdown(generator, worker), 1);
        ASSERT_TRUE(threadEvents.waitStopped());
        ASSERT_EQ(QAVEventActiveGenerator_getState(generator), QAVEventActiveGenerator_STATE_STOPPED);
    }

    int post(TestListener *listener, const QAVClockTime &time, const QAVClockTime &snooze,
             const TestStorage &s, int32_t size = TEST_KEY_SIZE) {
        return generator->postEvent(generator, &time, &snooze, &listener->parent, &s, size);
    }

    // Moves the clock and lets the thread pass once at that time.
    void advanceTo(int32_t sec) { advanceTo(seconds(sec)); }
    void advanceTo(const QAVClockTime &time) {
        clock.set(time);
        timer.expire();
        ASSERT_TRUE(timer.waitIdle());
    }

    REDAWorkerFactory *factory = nullptr;
    REDAWorker *worker = nullptr;
    TestClock clock;
    TestTimer timer;
    ThreadEvents threadEvents;
    QAVEventGeneratorThreadListener threadListener{};
    // Members, so that they outlive the event thread, which TearDown stops.
    TestListener listener;
    TestListener other;
    TestListener follower;
    QAVEventGenerator *generator = nullptr;
    std::unique_ptr<LogCapture> capture;
};

TEST_F(EventGeneratorTest, EventsFireInTimeOrderAndTheThreadSleepsUntilTheEarliest) {
    start();
    // Posted out of order; "now" is 100.
    ASSERT_EQ(post(&listener, seconds(120), seconds(0), storage(1)), 1);
    ASSERT_EQ(post(&listener, seconds(110), seconds(0), storage(2)), 1);
    ASSERT_EQ(post(&listener, seconds(130), seconds(0), storage(3)), 1);
    ASSERT_TRUE(timer.waitIdle());
    EXPECT_TRUE(sameTime(timer.lastSleep(), seconds(10)));

    advanceTo(109);  // early wake-up: nothing is due
    EXPECT_TRUE(listener.keys().empty());
    EXPECT_TRUE(sameTime(timer.lastSleep(), seconds(1)));

    advanceTo(110);
    EXPECT_EQ(listener.keys(), (std::vector<uint64_t>{2}));
    EXPECT_TRUE(sameTime(timer.lastSleep(), seconds(10)));
    advanceTo(120);
    advanceTo(130);
    EXPECT_EQ(listener.keys(), (std::vector<uint64_t>{2, 1, 3}));
    // The last event gone, the thread waits for the next post.
    const QAVClockTime lastSleep = timer.lastSleep();
    EXPECT_NE(QAVClockTime_isInfinite(&lastSleep), 0);

    const std::vector<Firing> firings = listener.all();
    ASSERT_FALSE(firings.empty());
    EXPECT_TRUE(sameTime(firings[0].now, seconds(110)));
    EXPECT_TRUE(sameTime(firings[0].time, seconds(110)));
    EXPECT_EQ(firings[0].workerName, "rEvt0000");
}

TEST_F(EventGeneratorTest, EventsDueInOnePassFireInCreationOrderNotTimeOrder) {
    start();
    ASSERT_EQ(post(&listener, seconds(150), seconds(0), storage(1)), 1);
    ASSERT_EQ(post(&listener, seconds(140), seconds(0), storage(2)), 1);
    ASSERT_EQ(post(&listener, seconds(145), seconds(0), storage(3)), 1);
    ASSERT_TRUE(timer.waitIdle());
    advanceTo(200);  // the thread woke late: all three are due together
    EXPECT_EQ(listener.keys(), (std::vector<uint64_t>{1, 2, 3}));
}

TEST_F(EventGeneratorTest, PostWithTheSameListenerAndKeyMovesThePendingEvent) {
    start();
    ASSERT_EQ(post(&listener, seconds(110), seconds(0), storage(7, 1)), 1);
    // Same 8-byte key, other payload: replaces time, snooze and all 32 bytes.
    ASSERT_EQ(post(&listener, seconds(120), seconds(2), storage(7, 2)), 1);
    // Same key under another listener, and a post without identity: new events.
    ASSERT_EQ(post(&other, seconds(120), seconds(0), storage(7, 3)), 1);
    ASSERT_EQ(post(&listener, seconds(120), seconds(0), storage(7, 4), 0), 1);
    ASSERT_TRUE(timer.waitIdle());
    EXPECT_EQ(REDAInlineList_getSize(&active(generator)->pendingList), 3);

    advanceTo(110);
    EXPECT_TRUE(listener.all().empty());
    advanceTo(120);
    const std::vector<Firing> firings = listener.all();
    ASSERT_EQ(firings.size(), 2u);
    // The moved event kept its place (created first), so it fires before the unkeyed one.
    EXPECT_EQ(firings[0].payload, 2u);
    EXPECT_TRUE(sameTime(firings[0].time, seconds(120)));
    EXPECT_TRUE(sameTime(firings[0].snooze, seconds(2)));
    EXPECT_EQ(firings[1].payload, 4u);
    EXPECT_EQ(other.all().size(), 1u);
}

TEST_F(EventGeneratorTest, ListenerResultDecidesRescheduling) {
    start();
    int calls = 0;
    // Fires again 5 s after each firing with 8 ms of snooze, twice, then ends.
    listener.action = [&](QAVClockTime *newTime, QAVClockTime *newSnooze, const Firing &firing) {
        if (++calls > 2) {
            return 0;
        }
        const QAVClockTime period = seconds(5);
        QAVClockTime_add(newTime, &firing.now, &period);
        *newSnooze = milliseconds(8);
        return 1;
    };
    ASSERT_EQ(post(&listener, seconds(110), seconds(0), storage(1)), 1);
    ASSERT_TRUE(timer.waitIdle());

    advanceTo(110);
    EXPECT_EQ(listener.all().size(), 1u);
    // Rescheduled at 115 with 8 ms of snooze: the thread sleeps until its fire time, 115.008.
    EXPECT_TRUE(sameTime(timer.lastSleep(), at(5, 8)));
    advanceTo(115);  // due by its time: fires in a pass that runs after 115
    ASSERT_EQ(listener.all().size(), 2u);
    EXPECT_TRUE(sameTime(listener.all()[1].time, seconds(115)));
    EXPECT_TRUE(sameTime(listener.all()[1].snooze, milliseconds(8)));
    advanceTo(120);
    advanceTo(500);
    EXPECT_EQ(listener.all().size(), 3u);  // the third call returned 0: never called again
    EXPECT_EQ(REDAInlineList_getSize(&active(generator)->pendingList), 0);
}

TEST_F(EventGeneratorTest, SnoozeLetsAnEventWaitForALaterOneForTenMillisecondsAtMost) {
    start();
    // The sleep from one wake-up (or the start, at 100) to the next.
    const auto sleptUntil = [&](const QAVClockTime &from, const QAVClockTime &to) {
        QAVClockTime expected;
        QAVClockTime_subtract(&expected, &to, &from);
        return sameTime(timer.lastSleep(), expected);
    };
    const QAVClockTime at110And4 = at(110, 4);
    // A at 110 with 6 ms of slack, B at 110.004 without: one wake-up at 110.004 fires both.
    ASSERT_EQ(post(&listener, seconds(110), milliseconds(6), storage(1)), 1);
    ASSERT_EQ(post(&listener, at110And4, seconds(0), storage(2)), 1);
    ASSERT_TRUE(timer.waitIdle());
    EXPECT_TRUE(sleptUntil(seconds(100), at110And4));
    advanceTo(at110And4);
    EXPECT_EQ(listener.keys(), (std::vector<uint64_t>{1, 2}));

    // Alone, an event with snooze wakes the thread only at time + snooze...
    ASSERT_EQ(post(&listener, seconds(120), milliseconds(3), storage(3)), 1);
    ASSERT_TRUE(timer.waitIdle());
    EXPECT_TRUE(sleptUntil(at110And4, at(120, 3)));
    // ...and a snooze counts for 10 ms at most, an infinite one too: the event waits no longer
    // for another to wake the thread.
    ASSERT_EQ(post(&listener, seconds(124), QAVClockTime_INFINITE, storage(4)), 1);
    ASSERT_EQ(post(&listener, seconds(130), seconds(5), storage(5)), 1);
    ASSERT_TRUE(timer.waitIdle());
    EXPECT_TRUE(sleptUntil(at110And4, at(120, 3)));
    advanceTo(at(120, 3));
    EXPECT_EQ(listener.keys(), (std::vector<uint64_t>{1, 2, 3}));
    EXPECT_TRUE(sleptUntil(at(120, 3), at(124, 10)));
    advanceTo(at(124, 10));
    EXPECT_EQ(listener.keys(), (std::vector<uint64_t>{1, 2, 3, 4}));
    EXPECT_TRUE(sleptUntil(at(124, 10), at(130, 10)));
    advanceTo(at(130, 10));
    EXPECT_EQ(listener.keys(), (std::vector<uint64_t>{1, 2, 3, 4, 5}));
}

TEST_F(EventGeneratorTest, ListenerMayPostAndAPostWinsOverItsOwnReschedule) {
    start();
    listener.action = [&](QAVClockTime *newTime, QAVClockTime *newSnooze, const Firing &firing) {
        if (firing.payload != 0) {
            return 0;  // the replacement posted below
        }
        // Its own event again, at 140: the post replaces the firing event...
        QAVClockTime later = seconds(140);
        EXPECT_EQ(post(&listener, later, seconds(0), storage(1, 9)), 1);
        // ...another event, due at once...
        EXPECT_EQ(post(&follower, firing.now, seconds(0), storage(2)), 1);
        // ...and the reschedule asked for here is ignored.
        *newTime = seconds(111);
        *newSnooze = seconds(0);
        return 1;
    };
    ASSERT_EQ(post(&listener, seconds(110), seconds(0), storage(1)), 1);
    ASSERT_TRUE(timer.waitIdle());
    const int wakeupsBefore = timer.wakeups();

    advanceTo(110);
    // The follower was due at once: the thread ran another pass without sleeping.
    EXPECT_EQ(follower.all().size(), 1u);
    // Posts from the firing thread do not wake the timer; the pass picks them up.
    EXPECT_EQ(timer.wakeups(), wakeupsBefore);
    EXPECT_TRUE(sameTime(timer.lastSleep(), seconds(30)));
    EXPECT_EQ(REDAInlineList_getSize(&active(generator)->pendingList), 1);

    advanceTo(111);
    EXPECT_EQ(listener.all().size(), 1u);
    advanceTo(140);
    ASSERT_EQ(listener.all().size(), 2u);
    EXPECT_EQ(listener.all()[1].payload, 9u);
}

TEST_F(EventGeneratorTest, OnlyAnEarlierFireTimeWakesTheSleepingThread) {
    start();
    ASSERT_EQ(post(&listener, seconds(120), seconds(0), storage(1)), 1);
    ASSERT_TRUE(timer.waitIdle());
    const int wakeups = timer.wakeups();
    ASSERT_EQ(post(&listener, seconds(125), seconds(0), storage(2)), 1);
    EXPECT_EQ(timer.wakeups(), wakeups);
    ASSERT_EQ(post(&listener, seconds(115), seconds(0), storage(3)), 1);
    EXPECT_EQ(timer.wakeups(), wakeups + 1);
    ASSERT_TRUE(timer.waitIdle());
    EXPECT_TRUE(sameTime(timer.lastSleep(), seconds(15)));
}

TEST_F(EventGeneratorTest, ShutdownWakesTheThreadWhichStopsWithoutFiringPendingEvents) {
    LogCapture &log = captureLog();
    start();
    ASSERT_EQ(post(&listener, seconds(100), seconds(0), storage(1)), 1);  // due now
    ASSERT_TRUE(listener.waitForCount(1));
    ASSERT_EQ(post(&listener, seconds(110), seconds(0), storage(2)), 1);
    ASSERT_EQ(post(&listener, seconds(100000), seconds(0), storage(3)), 1);
    ASSERT_TRUE(timer.waitIdle());

    clock.set(seconds(200));  // the pending events are due by now, yet none fires
    ASSERT_EQ(QAVEventActiveGenerator_shutdown(generator, worker), 1);
    ASSERT_TRUE(threadEvents.waitStopped());
    EXPECT_TRUE(log.contains("QAVEventActiveGenerator_shutdown:main shutting down\n"));
    EXPECT_TRUE(log.contains("QAVEventActiveGeneratorThread_loop:stopped rEvt0000\n"));
    EXPECT_EQ(listener.keys(), (std::vector<uint64_t>{1}));
    EXPECT_EQ(QAVEventActiveGenerator_shutdown(generator, worker), 1);  // stopped: nothing to do
    EXPECT_EQ(QAVEventActiveGenerator_delete(generator, worker), 1);    // discards 2 and 3 unfired
    generator = nullptr;
    EXPECT_EQ(listener.keys(), (std::vector<uint64_t>{1}));
}

TEST_F(EventGeneratorTest, DeleteIsRefusedUntilTheThreadHasStopped) {
    LogCapture &log = captureLog();
    start();
    std::mutex gateMutex;
    std::condition_variable gateChanged;
    bool open = false;
    listener.action = [&](QAVClockTime *, QAVClockTime *, const Firing &) {
        std::unique_lock<std::mutex> lock(gateMutex);
        gateChanged.wait_for(lock, QAVEventTest_WAIT, [&] { return open; });
        return 0;
    };
    ASSERT_EQ(post(&listener, seconds(100), seconds(0), storage(1)), 1);
    ASSERT_TRUE(listener.waitForCount(1));  // the thread is now held inside the listener

    ASSERT_EQ(QAVEventActiveGenerator_shutdown(generator, worker), 1);
    EXPECT_EQ(QAVEventActiveGenerator_getState(generator), QAVEventActiveGenerator_STATE_SHUTTING_DOWN);
    EXPECT_EQ(QAVEventActiveGenerator_delete(generator, worker), 0);
    EXPECT_EQ(QAVEventActiveGenerator_shutdown(generator, worker), 0);  // state 4
    EXPECT_TRUE(log.contains("QAVEventActiveGenerator_delete:!precondition\n"));
    EXPECT_TRUE(log.contains("QAVEventActiveGenerator_shutdown:!precondition\n"));
    {
        std::lock_guard<std::mutex> lock(gateMutex);
        open = true;
        gateChanged.notify_all();
    }
    ASSERT_TRUE(threadEvents.waitStopped());
    EXPECT_EQ(QAVEventActiveGenerator_delete(generator, worker), 1);
    generator = nullptr;
}

TEST_F(EventGeneratorTest, ThreadAndWorkerAreNamedFromThePropertyOrTheGivenName) {
    struct Case {
        const char *name;
        int32_t kind;
        int32_t a;
        int32_t b;
        const char *expected;
    };
    const Case cases[] = {
        {nullptr, 0, 7, 0x1f, "rEvt0071f"},
        {nullptr, 1, 7, 31, "rEvt007p31"},
        {nullptr, 2, 123, 0xabc, "rEvt123abc"},  // any kind but 1 is the hexadecimal form
        {"myEvents", 1, 7, 31, "myEvents"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expected);
        QAVEventActiveGeneratorProperty property = QAVEventActiveGeneratorProperty_DEFAULT;
        property.nameKind = c.kind;
        property.nameNumberA = c.a;
        property.nameNumberB = c.b;
        threadEvents.stopped = 0;
        start(&property, c.name);
        EXPECT_STREQ(active(generator)->threadRecord.worker->name, c.expected);
        EXPECT_STREQ(active(generator)->threadRecord.thread->name, c.expected);
        EXPECT_EQ(threadEvents.startedName, c.expected);
        stop();
        ASSERT_EQ(QAVEventActiveGenerator_delete(generator, worker), 1);
        generator = nullptr;
    }
}

// A thread factory whose threads start their function only once the gate opens, so that the
// creator is surely waiting for the thread when it starts.
struct GatedThreadFactory {
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;
    QAVOsapiThreadFunction function = nullptr;
    void *parameter = nullptr;

    static void *run(void *self) {
        GatedThreadFactory *gate = static_cast<GatedThreadFactory *>(self);
        {
            std::unique_lock<std::mutex> lock(gate->mutex);
            gate->opened.wait_for(lock, QAVEventTest_WAIT, [&] { return gate->open; });
        }
        return gate->function(gate->parameter);
    }
    static QAVOsapiThread *create(QAVOsapiThreadFactory *factory, const char *name, int32_t priority,
                                  uint32_t options, int32_t stackSize, const QAVOsapiCpuBitmap *cpuBitmap,
                                  QAVOsapiThreadFunction function, void *parameter) {
        GatedThreadFactory *gate = static_cast<GatedThreadFactory *>(factory->parameter);
        gate->function = function;
        gate->parameter = parameter;
        return QAVOsapiThreadFactory_defaultCreateThread(factory, name, priority, options, stackSize,
                                                         cpuBitmap, run, gate);
    }
    void openGate() {
        std::lock_guard<std::mutex> lock(mutex);
        open = true;
        opened.notify_all();
    }
};

// Makes the generator on a thread factory whose thread starts only once `opener` opens the gate;
// `opener` runs on a thread of its own while the creator waits.
class GatedCreationTest : public EventGeneratorTest {
protected:
    void TearDown() override {
        EventGeneratorTest::TearDown();  // the generator goes before the factory its thread came from
        if (threads != nullptr) {
            QAVOsapiThreadFactory_delete(threads);
        }
        osapiLog.reset();  // only now: the generator's thread read the masks until it ended
    }

    LogCapture &captureOsapiLog() {
        osapiLog = std::make_unique<LogCapture>(&QAVLog_g_maskOsapi);
        return *osapiLog;
    }

    void createWhileHeldBack(const std::function<void(GatedThreadFactory &)> &opener) {
        threads = QAVOsapiThreadFactory_new(GatedThreadFactory::create,
                                            QAVOsapiThreadFactory_defaultDestroyThread, &gate);
        ASSERT_NE(threads, nullptr);
        std::thread opening([&] { opener(gate); });
        generator = QAVEventActiveGenerator_new(nullptr, factory, &clock.parent, &timer.parent,
                                                &threadListener, nullptr, threads);
        opening.join();
        ASSERT_NE(generator, nullptr);
        ASSERT_TRUE(timer.waitIdle());
    }

    GatedThreadFactory gate;
    QAVOsapiThreadFactory *threads = nullptr;
    std::unique_ptr<LogCapture> osapiLog;
};

// Creation waits for its thread in pauses of its own, not through the portable sleep, which
// turns every pause of up to 10 ms into 10 ms and so made every participant 10 ms slower to make.
TEST_F(GatedCreationTest, CreationWaitsForItsThreadWithoutTheTenMillisecondSleep) {
    LogCapture &sleeps = captureOsapiLog();
    // Opens well after the creator began waiting: the wait pauses at least once.
    createWhileHeldBack([](GatedThreadFactory &held) {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        held.openGate();
    });
    EXPECT_FALSE(sleeps.contains("QAVOsapiThread_sleep: Sleep(10 ms)\n")) << sleeps.text();
}

// The creator sleeps on the generator's state, which the thread wakes as it starts: a pause of
// fixed length was paid whole by every generator of every participant although the thread was
// up long before its end. Seen from outside: while the thread is held back, the creator is
// blocked in the futex call, not in a timed sleep.
TEST_F(GatedCreationTest, CreationSleepsOnTheStateUntilItsThreadWakesIt) {
    const std::string creatorSyscall = "/proc/self/task/" + std::to_string(syscall(SYS_gettid)) + "/syscall";
    std::atomic<bool> creatorInFutex{false};
    createWhileHeldBack([&](GatedThreadFactory &held) {
        const auto deadline = std::chrono::steady_clock::now() + QAVEventTest_WAIT;
        while (!creatorInFutex && std::chrono::steady_clock::now() < deadline) {
            long number = -1;
            std::ifstream(creatorSyscall) >> number;  // the blocked call's number, "running" else
            creatorInFutex = number == SYS_futex;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        held.openGate();
    });
    EXPECT_TRUE(creatorInFutex);
}

TEST_F(EventGeneratorTest, CreationAndPostingRefuseBadArguments) {
    LogCapture &log = captureLog();
    const std::string longName(QAVEventActiveGenerator_NAME_SIZE_MAX, 'x');
    EXPECT_EQ(QAVEventActiveGenerator_new(longName.c_str(), factory, &clock.parent, &timer.parent,
                                          &threadListener, nullptr, nullptr),
              nullptr);
    EXPECT_TRUE(log.contains("QAVEventActiveGenerator_new:active generator name too long\n"));
    EXPECT_EQ(QAVEventActiveGenerator_new(nullptr, factory, nullptr, &timer.parent, &threadListener, nullptr,
                                          nullptr),
              nullptr);
    EXPECT_EQ(QAVEventActiveGenerator_new(nullptr, factory, &clock.parent, &timer.parent, nullptr, nullptr,
                                          nullptr),
              nullptr);
    EXPECT_TRUE(log.contains("QAVEventActiveGenerator_new:!precondition\n"));
    EXPECT_EQ(QAVEventActiveGenerator_shutdown(nullptr, worker), 0);
    EXPECT_EQ(QAVEventActiveGenerator_delete(nullptr, worker), 0);
    EXPECT_EQ(threadEvents.started, 0);

    // A name of 48 characters is accepted.
    start(nullptr, longName.substr(1).c_str());
    TestStorage s = storage(1);
    const QAVClockTime time = seconds(110);
    EXPECT_EQ(generator->postEvent(generator, &time, &time, &listener.parent, &s,
                                   QAVEventGenerator_STORAGE_SIZE + 1),
              0);
    EXPECT_EQ(generator->postEvent(generator, &time, &time, &listener.parent, nullptr, TEST_KEY_SIZE), 0);
    EXPECT_EQ(
        generator->postEvent(generator, &time, &time, &listener.parent, &s, QAVEventGenerator_STORAGE_SIZE),
        1);
    EXPECT_EQ(generator->postEvent(generator, &time, &time, &listener.parent, nullptr, 0), 1);
}

TEST_F(EventGeneratorTest, PostFailsWhenThePoolMayNotGrow) {
    QAVEventActiveGeneratorProperty property = QAVEventActiveGeneratorProperty_DEFAULT;
    property.eventPoolGrowth = {1, 1, 0};
    LogCapture &log = captureLog();
    start(&property);
    ASSERT_EQ(post(&listener, seconds(110), seconds(0), storage(1)), 1);
    EXPECT_EQ(post(&listener, seconds(110), seconds(0), storage(2)), 0);
    EXPECT_TRUE(log.contains("QAVEventGenerator_createEvent:!create event\n"));
    EXPECT_TRUE(log.contains("QAVEventActiveGenerator_postEvent:!create event\n"));
    // Moving the one pending event needs no record.
    EXPECT_EQ(post(&listener, seconds(105), seconds(0), storage(1)), 1);
    ASSERT_TRUE(timer.waitIdle());
    advanceTo(105);
    EXPECT_EQ(listener.keys(), (std::vector<uint64_t>{1}));
    // Its record is back in the pool once it fired.
    EXPECT_EQ(post(&listener, seconds(110), seconds(0), storage(2)), 1);
}

TEST_F(EventGeneratorTest, PassivePassesOnTheIdentityRulesAndNeverFires) {
    LogCapture &log = captureLog();
    EXPECT_EQ(QAVEventPassiveGenerator_new(nullptr, nullptr), nullptr);
    EXPECT_TRUE(log.contains("QAVEventPassiveGenerator_new:!precondition\n"));

    QAVEventGenerator *passive = QAVEventPassiveGenerator_new(&clock.parent, nullptr);
    ASSERT_NE(passive, nullptr);
    QAVEventPassiveGenerator *record = reinterpret_cast<QAVEventPassiveGenerator *>(passive);
    EXPECT_EQ(record->eventPoolGrowth.initial, 100);
    const QAVClockTime time = seconds(0);
    const QAVClockTime later = seconds(50);
    TestStorage first = storage(5, 1);
    TestStorage second = storage(5, 2);
    ASSERT_EQ(passive->postEvent(passive, &time, &time, &listener.parent, &first, TEST_KEY_SIZE), 1);
    ASSERT_EQ(passive->postEvent(passive, &later, &time, &listener.parent, &second, TEST_KEY_SIZE), 1);
    ASSERT_EQ(passive->postEvent(passive, &later, &time, &listener.parent, &second, 0), 1);
    ASSERT_EQ(REDAInlineList_getSize(&record->pendingList), 2);
    QAVEventGeneratorEvent *moved =
        QAVEventGenerator_findEvent(&record->pendingList, &listener.parent, &second, TEST_KEY_SIZE);
    ASSERT_NE(moved, nullptr);
    EXPECT_TRUE(sameTime(moved->time, later));
    EXPECT_EQ(memcmp(moved->storage, &second, sizeof(second)), 0);
    QAVEventPassiveGenerator_delete(passive);
    EXPECT_TRUE(listener.all().empty());
    QAVEventPassiveGenerator_delete(nullptr);
}

TEST(EventGeneratorEvent, FireTimeIsTimePlusSnoozeOfTenMillisecondsAtMostAndInfiniteWithTheTime) {
    REDAFastBufferPoolGrowthProperty growth = {2, 2, 0};
    REDAFastBufferPoolProperty property = REDAFastBufferPoolProperty_DEFAULT;
    property.growth = growth;
    REDAFastBufferPool *pool = REDAFastBufferPool_new((int32_t)sizeof(QAVEventGeneratorEvent),
                                                      (int32_t)alignof(QAVEventGeneratorEvent), &property);
    ASSERT_NE(pool, nullptr);
    QAVEventGeneratorListener listener{};
    const QAVClockTime time = {10, 0x80000000u};
    const QAVClockTime snooze = milliseconds(7);
    QAVEventGeneratorEvent *event = QAVEventGenerator_createEvent(pool, &time, &snooze, &listener, nullptr);
    ASSERT_NE(event, nullptr);
    EXPECT_TRUE(sameTime(event->fireTime, {10, 0x80000000u + 7 * QAVClockTime_FRACTION_PER_MILLISECOND}));
    EXPECT_EQ(event->keep.load(), 1);
    EXPECT_EQ(event->storage[QAVEventGenerator_STORAGE_SIZE - 1], 0);
    const QAVClockTime tenMsLater = {10, 0x80000000u + 10 * QAVClockTime_FRACTION_PER_MILLISECOND};
    const QAVClockTime longSnooze = {1, 0x80000000u};
    QAVEventGenerator_setEventTime(event, &time, &longSnooze);
    EXPECT_TRUE(sameTime(event->fireTime, tenMsLater));
    EXPECT_TRUE(sameTime(event->snooze, longSnooze));  // as given: the listener gets it back
    QAVEventGenerator_setEventTime(event, &time, &QAVClockTime_INFINITE);
    EXPECT_TRUE(sameTime(event->fireTime, tenMsLater));
    QAVEventGenerator_setEventTime(event, &QAVClockTime_INFINITE, &snooze);
    EXPECT_NE(QAVClockTime_isInfinite(&event->fireTime), 0);

    QAVEventGeneratorEvent *second = QAVEventGenerator_createEvent(pool, &time, &snooze, &listener, nullptr);
    ASSERT_NE(second, nullptr);
    {
        LogCapture log(&QAVLog_g_maskEvent);
        EXPECT_EQ(QAVEventGenerator_createEvent(pool, &time, &snooze, &listener, nullptr), nullptr);
        EXPECT_TRUE(log.contains("QAVEventGenerator_createEvent:!create event\n"));
    }
    QAVEventGenerator_returnEvent(pool, second);
    QAVEventGenerator_returnEvent(pool, event);
    REDAFastBufferPool_delete(pool);
}

// The real timer and the monotonic clock: what the middleware runs with.
TEST_F(EventGeneratorTest, SmartTimerAndMonotonicClockFireOnTimeAndStopPromptly) {
    QAVEventTimer *smartTimer = QAVEventSmartTimer_new();
    ASSERT_NE(smartTimer, nullptr);
    QAVClock *monotonic = QAVMonotonicClock_new();
    ASSERT_NE(monotonic, nullptr);
    QAVEventGenerator *real = QAVEventActiveGenerator_new(nullptr, factory, monotonic, smartTimer,
                                                          &threadListener, nullptr, nullptr);
    ASSERT_NE(real, nullptr);

    QAVClockTime now;
    ASSERT_EQ(monotonic->getTime(monotonic, &now), 1);
    QAVClockTime due;
    QAVClockTime delay = milliseconds(30);
    QAVClockTime_add(&due, &now, &delay);
    TestStorage s = storage(1);
    ASSERT_EQ(real->postEvent(real, &due, &QAVClockTime_ZERO, &listener.parent, &s, TEST_KEY_SIZE), 1);
    // Pending far in the future when the generator is shut down.
    QAVClockTime far = now;
    far.sec += 3600;
    TestStorage s2 = storage(2);
    ASSERT_EQ(real->postEvent(real, &far, &QAVClockTime_ZERO, &listener.parent, &s2, TEST_KEY_SIZE), 1);

    ASSERT_TRUE(listener.waitForCount(1));
    const Firing firing = listener.all()[0];
    EXPECT_EQ(firing.key, 1u);
    EXPECT_GE(QAVClockTime_compare(&firing.now, &due), 0);  // never before its time

    const auto before = std::chrono::steady_clock::now();
    ASSERT_EQ(QAVEventActiveGenerator_shutdown(real, worker), 1);
    ASSERT_TRUE(threadEvents.waitStopped());
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
    EXPECT_EQ(QAVEventActiveGenerator_delete(real, worker), 1);
    EXPECT_EQ(listener.all().size(), 1u);
    QAVMonotonicClock_delete(monotonic);
    QAVEventSmartTimer_delete(smartTimer);
}

TEST(EventSmartTimer, KeepsAWakeupForTheNextSleepAndTimesOut) {
    QAVEventTimer *timer = QAVEventSmartTimer_new();
    ASSERT_NE(timer, nullptr);
    EXPECT_EQ(timer->start(timer, "ignored"), 1);

    // A wake-up before the sleep is not lost; several count as one.
    ASSERT_EQ(timer->wakeup(timer), 1);
    ASSERT_EQ(timer->wakeup(timer), 1);
    const QAVClockTime forever = QAVClockTime_INFINITE;
    EXPECT_EQ(timer->sleep(timer, &forever), 1);

    const QAVClockTime shortSleep = milliseconds(20);
    auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(timer->sleep(timer, &shortSleep), 1);  // the second wake-up was not kept
    auto slept = std::chrono::steady_clock::now() - before;
    EXPECT_GE(slept, std::chrono::milliseconds(15));
    EXPECT_LT(slept, std::chrono::seconds(5));

    // A wake-up from another thread ends an unlimited sleep.
    std::thread waker([timer] { timer->wakeup(timer); });
    EXPECT_EQ(timer->sleep(timer, &forever), 1);
    waker.join();
    QAVEventSmartTimer_delete(timer);
    QAVEventSmartTimer_delete(nullptr);
}

// The clocks a timer serves count whole milliseconds: a sleep ends at a tick, counted from the
// start of the millisecond now is in, so a periodic event woken late in one is not carried a tick
// late; and never before the next tick, before which the clock shows nothing new.
TEST(EventSmartTimer, ASleepEndsAtTheTickItCountsToFromTheMillisecondTheClockShows) {
    constexpr int64_t MS = 1000000;
    const auto fractionOf = [](uint32_t microseconds) {
        return QAVClockTime{0, (uint32_t)(((uint64_t)microseconds << 32) / 1000000)};
    };
    const struct {
        const char *why;
        int64_t now;
        QAVClockTime duration;
        int64_t deadline;
    } cases[] = {
        {"late in its millisecond: the next tick, not a millisecond from now", 5 * MS + 900000,
         milliseconds(1), 6 * MS},
        {"at a tick: a whole millisecond", 5 * MS, milliseconds(1), 6 * MS},
        {"two milliseconds, as a clock time a little short of them", 5 * MS + 300000, milliseconds(2), 7 * MS},
        {"to the nearest tick, below", 5 * MS + 300000, fractionOf(1400), 6 * MS},
        {"to the nearest tick, above", 5 * MS + 300000, fractionOf(1600), 7 * MS},
        {"shorter than a tick: the next one", 5 * MS + 300000, fractionOf(125), 6 * MS},
        {"nothing: the next tick", 5 * MS + 1, {0, 0}, 6 * MS},
        {"seconds", 5 * MS + 999999, {2, 0}, 2005 * MS},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(QAVEventSmartTimer_deadline(c.now, &c.duration), c.deadline) << c.why;
    }
}

// Several threads post while the event thread fires, with the real timer and clock.
TEST(EventGeneratorConcurrency, PostersAndListenersPostWhileTheThreadFires) {
    REDAWorkerFactory *factory = REDAWorkerFactory_new(4);
    ASSERT_NE(factory, nullptr);
    REDAWorker *worker = REDAWorkerFactory_createWorker(factory, "main");
    QAVEventTimer *timer = QAVEventSmartTimer_new();
    QAVClock *clock = QAVMonotonicClock_new();
    ThreadEvents threadEvents;
    QAVEventGeneratorThreadListener threadListener = {ThreadEvents::onStopped, &threadEvents,
                                                      ThreadEvents::onStarted, &threadEvents};
    QAVEventGenerator *generator =
        QAVEventActiveGenerator_new(nullptr, factory, clock, timer, &threadListener, nullptr, nullptr);
    ASSERT_NE(generator, nullptr);

    constexpr int POSTERS = 4;
    constexpr int EVENTS_PER_POSTER = 300;
    constexpr uint64_t SHARED_KEY = 0xffffffff;

    // Unique keys fire exactly once; each firing of a unique key below 100 of a poster also
    // posts a follow-up from inside the listener. The shared key is posted by everyone.
    std::mutex countMutex;
    std::condition_variable countChanged;
    std::vector<int> uniqueFirings(POSTERS * EVENTS_PER_POSTER, 0);
    int followUps = 0;
    int sharedFirings = 0;
    struct ConcurrencyListener {
        QAVEventGeneratorListener parent;
        std::function<int(const TestStorage &, const QAVClockTime &)> body;
        static int onEvent(QAVEventGeneratorListener *listener, QAVClockTime *, QAVClockTime *,
                           const QAVClockTime *now, const QAVClockTime *, const QAVClockTime *,
                           const void *storageIn, REDAWorker *) {
            TestStorage s;
            memcpy(&s, storageIn, sizeof(s));
            return reinterpret_cast<ConcurrencyListener *>(listener)->body(s, *now);
        }
    };
    ConcurrencyListener followUpListener{{ConcurrencyListener::onEvent, nullptr}, {}};
    followUpListener.body = [&](const TestStorage &, const QAVClockTime &) {
        std::lock_guard<std::mutex> lock(countMutex);
        ++followUps;
        countChanged.notify_all();
        return 0;
    };
    ConcurrencyListener listener{{ConcurrencyListener::onEvent, nullptr}, {}};
    listener.body = [&](const TestStorage &s, const QAVClockTime &now) {
        if (s.key == SHARED_KEY) {
            std::lock_guard<std::mutex> lock(countMutex);
            ++sharedFirings;
            return 0;
        }
        if (s.key % EVENTS_PER_POSTER < 100) {
            TestStorage follow = storage(s.key);
            EXPECT_EQ(generator->postEvent(generator, &now, &QAVClockTime_ZERO, &followUpListener.parent,
                                           &follow, 0),
                      1);
        }
        std::lock_guard<std::mutex> lock(countMutex);
        ++uniqueFirings[s.key];
        countChanged.notify_all();
        return 0;
    };

    std::vector<std::thread> posters;
    for (int p = 0; p < POSTERS; ++p) {
        posters.emplace_back([&, p] {
            for (int i = 0; i < EVENTS_PER_POSTER; ++i) {
                QAVClockTime now;
                clock->getTime(clock, &now);
                // Due now or within a few milliseconds, so that posts and firings interleave.
                QAVClockTime offset = milliseconds((uint32_t)(i % 5));
                QAVClockTime due;
                QAVClockTime_add(&due, &now, &offset);
                TestStorage unique = storage((uint64_t)(p * EVENTS_PER_POSTER + i));
                EXPECT_EQ(generator->postEvent(generator, &due, &QAVClockTime_ZERO, &listener.parent, &unique,
                                               TEST_KEY_SIZE),
                          1);
                TestStorage shared = storage(SHARED_KEY);
                EXPECT_EQ(generator->postEvent(generator, &due, &QAVClockTime_ZERO, &listener.parent, &shared,
                                               TEST_KEY_SIZE),
                          1);
            }
        });
    }
    for (std::thread &poster : posters) {
        poster.join();
    }
    {
        std::unique_lock<std::mutex> lock(countMutex);
        const bool allFired = countChanged.wait_for(lock, QAVEventTest_WAIT, [&] {
            for (int count : uniqueFirings) {
                if (count == 0) {
                    return false;
                }
            }
            return followUps == POSTERS * 100;
        });
        EXPECT_TRUE(allFired);
        for (size_t key = 0; key < uniqueFirings.size(); ++key) {
            EXPECT_EQ(uniqueFirings[key], 1) << "key " << key;
        }
        EXPECT_GE(sharedFirings, 1);
        EXPECT_LE(sharedFirings, POSTERS * EVENTS_PER_POSTER);
    }

    ASSERT_EQ(QAVEventActiveGenerator_shutdown(generator, worker), 1);
    ASSERT_TRUE(threadEvents.waitStopped());
    ASSERT_EQ(QAVEventActiveGenerator_delete(generator, worker), 1);
    QAVMonotonicClock_delete(clock);
    QAVEventSmartTimer_delete(timer);
    REDAWorkerFactory_destroyWorker(factory, worker);
    REDAWorkerFactory_delete(factory);
}

}  // namespace
