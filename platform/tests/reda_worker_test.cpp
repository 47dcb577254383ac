/*
 * Checks exclusive areas, which are locks with a level, the workers that enter them, and the
 * factory that owns the workers and their objects. A worker may enter an area it does not hold
 * only above its current level; the tests follow owner, entry count, level and held list through
 * entries, refusals, leaves and deferred work. A fixture makes one factory per test and destroys
 * the areas before it. Logs and reports go through global hooks into shared buffers and are
 * compared with expected text. The intrusive list that links workers and held areas is tested
 * first.
 */
#include "platform/reda/worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/osapi/heap.h"
#include "platform/reda/inline_list.h"

namespace {

// ---------------------------------------------------------------------------------------------
// Log and print capture

std::mutex g_captureMutex;
// Both buffers are shared by the hooks, which may run on several threads, and are touched only
// under g_captureMutex.
std::vector<std::string> g_messages;
std::string g_printed;

void captureMessage(const char *line) {
    std::lock_guard<std::mutex> lock(g_captureMutex);
    g_messages.emplace_back(line);
}

// Joins the pieces into one string, so a report can be compared whole however many calls print it,
// while log lines stay separate for counting.
void capturePrint(const char *text) {
    std::lock_guard<std::mutex> lock(g_captureMutex);
    g_printed += text;
}

// Routes log messages and report prints to memory while alive.
class Capture {
public:
    // Empties the buffers before the hooks go in, so that leftovers of an earlier test are not
    // counted. The buffers are global: a second Capture alive at the same time would clear the
    // first one's lines and unhook it on its way out.
    Capture() {
        std::lock_guard<std::mutex> lock(g_captureMutex);
        g_messages.clear();
        g_printed.clear();
        QAVLog_setOutputFunction(captureMessage);
        QAVLog_setPrintOutputFunction(capturePrint);
    }
    ~Capture() {
        QAVLog_setPrintOutputFunction(nullptr);
        QAVLog_setOutputFunction(nullptr);
    }
    // Returns a copy, so the caller can walk the lines without the lock while other threads go on
    // logging.
    std::vector<std::string> messages() {
        std::lock_guard<std::mutex> lock(g_captureMutex);
        return g_messages;
    }
    // Takes the text and leaves the buffer empty, so that the next report in the same test is
    // compared on its own.
    std::string takePrinted() {
        std::lock_guard<std::mutex> lock(g_captureMutex);
        std::string printed;
        printed.swap(g_printed);
        return printed;
    }
    // Counts lines that contain the text, not occurrences. It must not hold g_captureMutex itself,
    // because messages() locks it and a std::mutex cannot be locked twice by one thread.
    int countContaining(const std::string &text) {
        int count = 0;
        for (const std::string &line : messages()) {
            if (line.find(text) != std::string::npos) {
                ++count;
            }
        }
        return count;
    }
};

// The arguments go straight to snprintf, so they have to match the format, and strings must be
// passed as const char *, not std::string. Text beyond 1023 characters is cut off.
template <typename... Args>
std::string format(const char *fmt, Args... args) {
    char buffer[1024];
    std::snprintf(buffer, sizeof(buffer), fmt, args...);
    return buffer;
}

// workerLevel is the worker's level before the refused entry. A worker at level 40 that tries an
// area of level 20 gives a line ending in "of level 20 from level 40".
std::string deadlockLine(const char *workerName, const REDAExclusiveArea *area, int32_t workerLevel) {
    return format(
        "REDAWorker_enterExclusiveArea:worker %s deadlock risk: cannot enter %p of level %d from level "
        "%d\n",
        workerName, (const void *)area, area->level, workerLevel);
}

// ---------------------------------------------------------------------------------------------
// Intrusive list

struct Item {
    // The links live inside the item, so the list points into items that the test owns; they must
    // stay in place while linked.
    REDAInlineListNode node;
    int value;
};

// Follows the next links only. Paired with valuesBackwards, which follows the previous links, it
// shows a node that was joined in one direction but not in the other.
std::vector<int> valuesOf(const REDAInlineList *list) {
    std::vector<int> values;
    for (REDAInlineListNode *n = REDAInlineList_getFirst(list); n != nullptr;
         n = REDAInlineListNode_getNext(n)) {
        values.push_back(REDAInlineListNode_getRecord<Item>(n)->value);
    }
    return values;
}

std::vector<int> valuesBackwards(const REDAInlineList *list) {
    std::vector<int> values;
    for (REDAInlineListNode *n = REDAInlineList_getLast(list); n != nullptr;
         n = REDAInlineListNode_getPrevious(n)) {
        values.push_back(REDAInlineListNode_getRecord<Item>(n)->value);
    }
    return values;
}

// The list grows as 1, then 2 1, then 2 1 3, then 4 2 1 3. The first insertion into the empty list
// has to set both its ends.
TEST(REDAInlineListTest, FrontAndBackInsertionKeepLinksConsistentBothWays) {
    REDAInlineList list;
    REDAInlineList_init(&list);
    Item items[4] = {{{}, 1}, {{}, 2}, {{}, 3}, {{}, 4}};
    for (Item &item : items) {
        REDAInlineListNode_init(&item.node);
    }
    EXPECT_EQ(REDAInlineList_getFirst(&list), nullptr);
    EXPECT_EQ(REDAInlineList_getLast(&list), nullptr);

    REDAInlineList_addNodeToFront(&list, &items[0].node);
    REDAInlineList_addNodeToFront(&list, &items[1].node);
    REDAInlineList_addNodeToBack(&list, &items[2].node);
    REDAInlineList_addNodeToFront(&list, &items[3].node);
    EXPECT_EQ(valuesOf(&list), (std::vector<int>{4, 2, 1, 3}));
    EXPECT_EQ(valuesBackwards(&list), (std::vector<int>{3, 1, 2, 4}));
    EXPECT_EQ(REDAInlineList_getSize(&list), 4);
    EXPECT_TRUE(REDAInlineListNode_isLinked(&items[0].node));
    EXPECT_EQ(items[0].node.list, &list);
}

TEST(REDAInlineListTest, RemovingFirstMiddleLastAndOnlyNode) {
    struct Case {
        const char *name;
        std::vector<int> removeOrder;  // values, from a list built as 1 2 3 (front to back)
        std::vector<int> expected;
    };
    // The cases cover a node with neighbours on both sides, one at either end, and the last one
    // left, where both ends have to become empty again.
    const Case cases[] = {
        {"first", {1}, {2, 3}},
        {"middle", {2}, {1, 3}},
        {"last", {3}, {1, 2}},
        {"all, last to first", {3, 2, 1}, {}},
        {"all, first to last", {1, 2, 3}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        REDAInlineList list;
        REDAInlineList_init(&list);
        Item items[3] = {{{}, 1}, {{}, 2}, {{}, 3}};
        // Adding 3, 2, 1 to the front gives the list 1 2 3, so the item with value v sits at
        // items[v - 1].
        for (int i = 2; i >= 0; --i) {
            REDAInlineListNode_init(&items[i].node);
            REDAInlineList_addNodeToFront(&list, &items[i].node);
        }
        for (int value : c.removeOrder) {
            REDAInlineList_removeNode(&list, &items[value - 1].node);
            EXPECT_FALSE(REDAInlineListNode_isLinked(&items[value - 1].node));
        }
        EXPECT_EQ(valuesOf(&list), c.expected);
        std::vector<int> backwards(c.expected.rbegin(), c.expected.rend());
        EXPECT_EQ(valuesBackwards(&list), backwards);
        EXPECT_EQ(REDAInlineList_getSize(&list), (int32_t)c.expected.size());
        // A removed node can be linked again.
        REDAInlineList_addNodeToBack(&list, &items[c.removeOrder[0] - 1].node);
        const std::vector<int> relinked = valuesOf(&list);
        // Calling back() on an empty vector is undefined, so the test stops here if the node was
        // not linked.
        ASSERT_FALSE(relinked.empty());
        EXPECT_EQ(relinked.back(), c.removeOrder[0]);
    }
}

// ---------------------------------------------------------------------------------------------
// Fixture: one factory, workers and areas freed at the end.

class REDAWorkerTest : public ::testing::Test {
protected:
    // Number of object descriptors the factory can hold. The report test below expects this 3 in
    // its text, so both change together.
    static constexpr int32_t kCapacity = 3;

    void SetUp() override {
        factory = REDAWorkerFactory_new(kCapacity);
        ASSERT_NE(factory, nullptr);
    }
    // Areas go before the factory. Workers that a test leaves behind are not destroyed here, as
    // deleting the factory takes them along with their objects. This runs after the test body,
    // when the body's local variables are already gone.
    void TearDown() override {
        for (REDAExclusiveArea *area : areas) {
            REDAWorkerFactory_destroyExclusiveArea(factory, area);
        }
        REDAWorkerFactory_delete(factory);
    }

    // Uses EXPECT because the ASSERT macros return without a value and so cannot stand in a
    // function that returns one.
    REDAWorker *worker(const char *name) {
        REDAWorker *w = REDAWorkerFactory_createWorker(factory, name);
        EXPECT_NE(w, nullptr);
        return w;
    }
    // The area is remembered for TearDown, so a test must not destroy it on its own.
    REDAExclusiveArea *area(int32_t level) {
        REDAExclusiveArea *a = REDAWorkerFactory_createExclusiveArea(factory, level);
        EXPECT_NE(a, nullptr);
        areas.push_back(a);
        return a;
    }
    int enter(REDAWorker *w, REDAExclusiveArea *a) { return REDAWorker_enterExclusiveArea(w, nullptr, a); }
    int leave(REDAWorker *w, REDAExclusiveArea *a) { return REDAWorker_leaveExclusiveArea(w, nullptr, a); }

    // Lists the areas from the front, which is the one entered last: after entering 10 and then 40
    // the result is 40, 10.
    std::vector<const REDAExclusiveArea *> heldAreas(const REDAWorker *w) {
        std::vector<const REDAExclusiveArea *> held;
        for (REDAInlineListNode *n = REDAInlineList_getFirst(&w->exclusiveAreas); n != nullptr;
             n = REDAInlineListNode_getNext(n)) {
            held.push_back(REDAInlineListNode_getRecord<REDAExclusiveArea>(n));
        }
        return held;
    }

    REDAWorkerFactory *factory = nullptr;
    std::vector<REDAExclusiveArea *> areas;
};

// ---------------------------------------------------------------------------------------------
// The level rule

TEST_F(REDAWorkerTest, LevelRuleRefusesAnyEntryNotStrictlyAboveTheHeldLevels) {
    struct Case {
        const char *name;
        // Has to be in rising order, or the set-up itself would be refused.
        std::vector<int32_t> heldLevels;  // entered in this order first
        int32_t tryLevel;                 // a fresh area of this level
        int expected;
    };
    // The rule is strict and looks at the highest held level. Holding 10 and 40, a worker gets
    // into 50 but not 40, and not 20 either, although 20 lies above 10. With nothing held the
    // level is 0, so an area of level 0 is refused even then.
    const Case cases[] = {
        {"level 0 worker, level 0 area", {}, 0, 0},
        {"level 0 worker, level 1 area", {}, 1, 1},
        {"equal level", {10}, 10, 0},
        {"below", {10}, 5, 0},
        {"holding 10 and 40, enter 50", {10, 40}, 50, 1},
        {"holding 10 and 40, enter 40", {10, 40}, 40, 0},
        {"holding 10 and 40, enter 20", {10, 40}, 20, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh capture per case, since the checks compare the whole list of messages and not
        // just a part.
        Capture capture;
        REDAWorker *w = worker("levels");
        std::vector<REDAExclusiveArea *> held;
        for (int32_t level : c.heldLevels) {
            held.push_back(area(level));
            ASSERT_EQ(enter(w, held.back()), 1);
        }
        const int32_t levelBefore = w->currentLevel;
        const auto heldBefore = heldAreas(w);
        REDAExclusiveArea *target = area(c.tryLevel);

        // A value that is not a reason code, so that a write would show; a refusal by level must
        // leave it alone.
        int32_t failReason = -7;
        EXPECT_EQ(REDAWorker_enterExclusiveArea(w, &failReason, target), c.expected);
        EXPECT_EQ(failReason, -7) << "the fail reason is only written when the mutex fails";
        if (c.expected == 1) {
            EXPECT_EQ(target->owner.load(), w);
            EXPECT_EQ(target->enterCount, 1);
            EXPECT_EQ(w->currentLevel, c.tryLevel);
            const auto heldAfter = heldAreas(w);
            EXPECT_EQ(heldAfter.empty() ? nullptr : heldAfter.front(), target);
            EXPECT_TRUE(capture.messages().empty());
            EXPECT_EQ(leave(w, target), 1);
        } else {
            // A refusal logs exactly one line, with the level from before the attempt, and leaves
            // the area free.
            EXPECT_EQ(capture.messages(),
                      std::vector<std::string>{deadlockLine("levels", target, levelBefore)});
            EXPECT_EQ(target->owner.load(), nullptr);
            EXPECT_EQ(target->enterCount, 0);
            EXPECT_FALSE(REDAWorker_holdsExclusiveArea(w, target));
        }
        // Holds on both paths: a refusal changed nothing, and a successful entry was undone by its
        // leave.
        EXPECT_EQ(w->currentLevel, levelBefore);
        EXPECT_EQ(heldAreas(w), heldBefore);
        for (auto it = held.rbegin(); it != held.rend(); ++it) {
            EXPECT_EQ(leave(w, *it), 1);
        }
        EXPECT_EQ(w->currentLevel, 0);
        REDAWorkerFactory_destroyWorker(factory, w);
    }
}

// The level after a leave is worked out from the areas still held, not from the one just left. The
// three parts cover an empty list, a drop from 40 to 10, and a leave that does not change the
// level.
TEST_F(REDAWorkerTest, LeavingLowersTheLevelToTheHighestStillHeld) {
    REDAWorker *w = worker("w");
    REDAExclusiveArea *a10 = area(10), *a40 = area(40), *a20 = area(20);

    ASSERT_EQ(enter(w, a10), 1);
    EXPECT_EQ(leave(w, a10), 1);
    EXPECT_EQ(w->currentLevel, 0) << "after leaving the only area";
    EXPECT_EQ(a10->owner.load(), nullptr);

    ASSERT_EQ(enter(w, a10), 1);
    ASSERT_EQ(enter(w, a40), 1);
    EXPECT_EQ(heldAreas(w), (std::vector<const REDAExclusiveArea *>{a40, a10}));
    EXPECT_EQ(leave(w, a40), 1);
    EXPECT_EQ(w->currentLevel, 10);
    // Possible only because the level fell back to 10; at 40 this entry would be refused.
    EXPECT_EQ(enter(w, a20), 1) << "level 20 above the remaining 10";
    EXPECT_EQ(w->currentLevel, 20);

    // Leaving out of order: the lower area goes first, the level stays at the higher one.
    EXPECT_EQ(leave(w, a10), 1);
    EXPECT_EQ(w->currentLevel, 20);
    EXPECT_EQ(heldAreas(w), (std::vector<const REDAExclusiveArea *>{a20}));
    EXPECT_EQ(leave(w, a20), 1);
    EXPECT_EQ(w->currentLevel, 0);
    EXPECT_TRUE(heldAreas(w).empty());
}

// An area the worker already holds can be entered again from a higher level, since its own lock
// cannot make it wait. Such an entry raises enterCount and leaves the level and the held list
// alone.
TEST_F(REDAWorkerTest, OwnerReentersWhateverTheLevelAndCountsEntries) {
    Capture capture;
    REDAWorker *w = worker("w");
    REDAExclusiveArea *a10 = area(10), *a40 = area(40);
    ASSERT_EQ(enter(w, a10), 1);
    ASSERT_EQ(enter(w, a40), 1);

    EXPECT_EQ(enter(w, a10), 1) << "re-entry below the current level";
    EXPECT_EQ(enter(w, a40), 1) << "re-entry at the current level";
    EXPECT_EQ(a10->enterCount, 2);
    EXPECT_EQ(a40->enterCount, 2);
    EXPECT_EQ(w->currentLevel, 40);
    EXPECT_EQ(REDAInlineList_getSize(&w->exclusiveAreas), 2) << "counts different areas, not entries";
    EXPECT_TRUE(capture.messages().empty());

    // The count of a10 goes from 2 to 1 to 0 while a40 stays held, and the area counts as held
    // until it reaches 0.
    EXPECT_EQ(leave(w, a10), 1);
    EXPECT_TRUE(REDAWorker_holdsExclusiveArea(w, a10)) << "one entry left";
    EXPECT_EQ(leave(w, a10), 1);
    EXPECT_FALSE(REDAWorker_holdsExclusiveArea(w, a10));
    EXPECT_EQ(leave(w, a40), 1);
    EXPECT_EQ(leave(w, a40), 1);
    EXPECT_EQ(w->currentLevel, 0);
}

TEST_F(REDAWorkerTest, ThreeEntriesNeedThreeLeavesBeforeAnotherWorkerGetsIn) {
    REDAWorker *owner = worker("owner");
    REDAWorker *other = worker("other");
    REDAExclusiveArea *a = area(10);
    // Takes the area to a count of 3 before the other thread starts, so that thread is bound to
    // wait until the third leave.
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(enter(owner, a), 1);
    }

    std::atomic<bool> otherEntered{false};
    // Declared before the future, so it is still there when the future's destructor waits for the
    // thread that uses it.
    std::promise<void> otherMayLeave;
    auto otherThread = std::async(std::launch::async, [&] {
        const int entered = REDAWorker_enterExclusiveArea(other, nullptr, a);  // blocks
        otherEntered = true;
        // Read while the other worker is inside. The main thread no longer looks at enterCount
        // after its own last leave, so it does not read the field while the other thread changes
        // it.
        const bool exclusive = (a->owner.load() == other && a->enterCount == 1);
        otherMayLeave.get_future().wait();
        const int left = REDAWorker_leaveExclusiveArea(other, nullptr, a);
        return entered == 1 && exclusive && left == 1;
    });

    // The first two leaves bring the count to 2 and then 1. Until it reaches 0 the owner and its
    // level stay the same and the other thread stays outside.
    for (int remaining = 2; remaining >= 1; --remaining) {
        ASSERT_EQ(leave(owner, a), 1);
        EXPECT_EQ(a->owner.load(), owner);
        EXPECT_EQ(a->enterCount, remaining);
        EXPECT_EQ(owner->currentLevel, 10);
        EXPECT_FALSE(otherEntered.load());
    }
    ASSERT_EQ(leave(owner, a), 1);
    EXPECT_EQ(owner->currentLevel, 0);

    // It does not matter whether the other thread has reached its wait yet: the promise keeps the
    // value, and a later wait returns at once.
    otherMayLeave.set_value();
    ASSERT_EQ(otherThread.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_TRUE(otherThread.get());
    EXPECT_TRUE(otherEntered.load());
    EXPECT_EQ(a->owner.load(), nullptr);
}

TEST_F(REDAWorkerTest, MutexFailuresReportReasonTwoAndTheWorkerLine) {
    Capture capture;
    REDAWorker *w = worker("failing");
    REDAExclusiveArea *a = area(10);

    // Taking fails: an area whose mutex cannot be taken.
    QAVOsapiSemaphore *realMutex = a->mutex;
    // Without a mutex the take fails, which imitates a failing lock. The real one is put back
    // after the two attempts, because the second half of the test needs it.
    a->mutex = nullptr;
    int32_t failReason = 0;
    EXPECT_EQ(REDAWorker_enterExclusiveArea(w, &failReason, a), 0);
    EXPECT_EQ(REDAWorker_enterExclusiveArea(w, nullptr, a), 0) << "a NULL fail reason is allowed";
    a->mutex = realMutex;
    EXPECT_EQ(failReason, REDA_EXCLUSIVE_AREA_FAIL_REASON_MUTEX);
    EXPECT_EQ(failReason, 2);
    // Two lines for two calls: the log line is written whether or not a place for the reason was
    // given.
    EXPECT_EQ(capture.countContaining("REDAWorker_enterExclusiveArea:worker failing !EA\n"), 2);
    // A failed take must leave no trace, or the worker would keep a level and an area that it
    // never got.
    EXPECT_EQ(w->currentLevel, 0);
    EXPECT_EQ(a->owner.load(), nullptr);
    EXPECT_TRUE(heldAreas(w).empty());

    // Releasing fails: the worker is (wrongly) left from a thread that does not hold the
    // mutex. The area is then marked free; the thread that took the mutex gives it back.
    std::promise<void> entered, mayRelease;
    // Enters through w so that this thread holds the mutex. It later gives the semaphore back
    // directly, because by then the failed leave has already cleared the area's owner.
    auto holder = std::async(std::launch::async, [&] {
        const int result = REDAWorker_enterExclusiveArea(w, nullptr, a);
        entered.set_value();
        mayRelease.get_future().wait();
        return result == 1 && QAVOsapiSemaphore_give(a->mutex) == QAVOsapiSemaphore_STATUS_OK;
    });
    // Released however the test ends: the future's destructor waits for the holder, which
    // would wait for ever on a release that a failed assertion skipped.
    bool released = false;
    // Acts once however often it is called: the test releases on its normal path and the guard
    // calls it again on return, where a second set_value would throw.
    const auto release = [&] {
        if (!released) {
            released = true;
            mayRelease.set_value();
        }
    };
    struct ReleaseOnReturn {
        const decltype(release) &onReturn;
        ~ReleaseOnReturn() { onReturn(); }
    };
    // Declared after holder and so destroyed before it: the release comes first, and the wait in
    // the future's destructor can end.
    const ReleaseOnReturn releaseOnReturn{release};
    ASSERT_EQ(entered.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    failReason = 0;
    // The mutex cannot be given from this thread, so the leave returns 0 with reason 2. The owner
    // and the worker's level are cleared all the same.
    EXPECT_EQ(REDAWorker_leaveExclusiveArea(w, &failReason, a), 0);
    EXPECT_EQ(failReason, 2);
    EXPECT_EQ(capture.countContaining("REDAWorker_leaveExclusiveArea:worker failing !EA\n"), 1);
    EXPECT_EQ(a->owner.load(), nullptr);
    EXPECT_EQ(w->currentLevel, 0);
    release();
    ASSERT_EQ(holder.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_TRUE(holder.get());
}

// ---------------------------------------------------------------------------------------------
// Per-worker objects

struct ObjectLog {
    // The arguments of one callback, kept so that tests can tell which object, log and worker it
    // was called with.
    struct Call {
        void *object;
        void *parameter;
        REDAWorker *worker;
    };
    std::vector<Call> created;
    std::vector<Call> destroyed;
    // Makes createObject return null without recording a call, so created holds successes only.
    bool failCreation = false;
    int nextObject = 1;
};

// The descriptor hands its parameter back here, and the tests use it to pass the log. The int
// mainly gives the object an address of its own: tests compare pointers, not values.
void *createObject(void *parameter, REDAWorker *worker) {
    ObjectLog *log = static_cast<ObjectLog *>(parameter);
    if (log->failCreation) {
        return nullptr;
    }
    void *object = new int(log->nextObject++);
    log->created.push_back({object, parameter, worker});
    return object;
}

// Records the address before freeing it. Later checks may compare the stored pointer but not read
// through it.
void destroyObject(void *object, void *parameter, REDAWorker *worker) {
    ObjectLog *log = static_cast<ObjectLog *>(parameter);
    log->destroyed.push_back({object, parameter, worker});
    delete static_cast<int *>(object);
}

TEST_F(REDAWorkerTest, AssertObjectCreatesOnceOnFirstUseAndRetriesAfterAFailure) {
    ObjectLog log;
    REDAObjectPerWorker *descriptor =
        REDAWorkerFactory_createObjectPerWorker(factory, "counter", createObject, &log, destroyObject, &log);
    ASSERT_NE(descriptor, nullptr);
    EXPECT_STREQ(descriptor->name, "counter");
    EXPECT_EQ(descriptor->index, 0);
    REDAWorker *w = worker("w");

    log.failCreation = true;
    // A failure is not remembered: the slot stays null, and the next call tries again.
    EXPECT_EQ(REDAWorker_assertObject(w, descriptor), nullptr);
    EXPECT_EQ(w->objects[0], nullptr);

    log.failCreation = false;
    void *object = REDAWorker_assertObject(w, descriptor);
    ASSERT_NE(object, nullptr);
    // The second call returns the object already in the slot, so created still has one entry.
    EXPECT_EQ(REDAWorker_assertObject(w, descriptor), object);
    ASSERT_EQ(log.created.size(), 1u);
    EXPECT_EQ(log.created[0].parameter, &log);
    EXPECT_EQ(log.created[0].worker, w);
    EXPECT_EQ(w->objects[descriptor->index], object);
    // Destroys the object while log is alive. Left to TearDown, destroyObject would write to a
    // local variable that is gone.
    REDAWorkerFactory_destroyObjectPerWorker(factory, descriptor);
}

TEST_F(REDAWorkerTest, DescriptorTableFillsFirstFreeSlotAndRefusesWhenFull) {
    // No worker is made here, so no object exists and destroyObject has nothing to record in this
    // log, even when TearDown deletes the descriptors after the log is gone.
    ObjectLog log;
    REDAObjectPerWorker *descriptors[kCapacity];
    for (int32_t i = 0; i < kCapacity; ++i) {
        descriptors[i] =
            REDAWorkerFactory_createObjectPerWorker(factory, "d", createObject, &log, destroyObject, &log);
        ASSERT_NE(descriptors[i], nullptr);
        EXPECT_EQ(descriptors[i]->index, i);
    }
    // Slots 0 to 2 are taken, so the fourth request gets null.
    EXPECT_EQ(
        REDAWorkerFactory_createObjectPerWorker(factory, "full", createObject, &log, destroyObject, &log),
        nullptr);

    // Frees the middle slot. The next descriptor has to take index 1 again, and that index is also
    // its place in a worker's objects array.
    REDAWorkerFactory_destroyObjectPerWorker(factory, descriptors[1]);
    REDAObjectPerWorker *again =
        REDAWorkerFactory_createObjectPerWorker(factory, "again", createObject, &log, destroyObject, &log);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->index, 1);
    REDAWorkerFactory_destroyObjectPerWorker(factory, nullptr);  // ignored

    // Descriptors still present go with the factory (the leak checker watches).
}

// Capacity 0 is valid and means no arrays at all: a descriptor is refused, while a worker can
// still be made and carries a null objects pointer. The worker goes with the factory.
TEST(REDAWorkerFactoryTest, ZeroCapacityHasNoObjectsAndNoDescriptors) {
    REDAWorkerFactory *factory = REDAWorkerFactory_new(0);
    ASSERT_NE(factory, nullptr);
    EXPECT_EQ(factory->descriptors, nullptr);
    ObjectLog log;
    EXPECT_EQ(
        REDAWorkerFactory_createObjectPerWorker(factory, "none", createObject, &log, destroyObject, &log),
        nullptr);
    REDAWorker *w = REDAWorkerFactory_createWorker(factory, "w");
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->objects, nullptr);
    REDAWorkerFactory_delete(factory);
}

TEST_F(REDAWorkerTest, DestroyingADescriptorDestroysExactlyTheObjectsThatWereMade) {
    ObjectLog log, otherLog;
    REDAObjectPerWorker *descriptor =
        REDAWorkerFactory_createObjectPerWorker(factory, "d", createObject, &log, destroyObject, &log);
    REDAObjectPerWorker *otherDescriptor = REDAWorkerFactory_createObjectPerWorker(
        factory, "o", createObject, &otherLog, destroyObject, &otherLog);
    ASSERT_NE(descriptor, nullptr);
    ASSERT_NE(otherDescriptor, nullptr);
    REDAWorker *a = worker("a"), *b = worker("b"), *c = worker("c");
    void *objectOfA = REDAWorker_assertObject(a, descriptor);
    void *objectOfC = REDAWorker_assertObject(c, descriptor);
    // Gives b an object in slot 1 only. Its slot 0 stays empty, so destroying the first descriptor
    // must pass b by without a callback, and log ends with two entries, not three.
    REDAWorker_assertObject(b, otherDescriptor);

    REDAWorkerFactory_destroyObjectPerWorker(factory, descriptor);

    ASSERT_EQ(log.destroyed.size(), 2u);
    // Workers are walked newest first: c, then a.
    EXPECT_EQ(log.destroyed[0].object, objectOfC);
    EXPECT_EQ(log.destroyed[0].worker, c);
    EXPECT_EQ(log.destroyed[0].parameter, &log);
    EXPECT_EQ(log.destroyed[1].object, objectOfA);
    EXPECT_EQ(log.destroyed[1].worker, a);
    // Cleared slots keep a later destruction of a or c from freeing the same object again.
    EXPECT_EQ(a->objects[0], nullptr);
    EXPECT_EQ(c->objects[0], nullptr);
    EXPECT_TRUE(otherLog.destroyed.empty()) << "another descriptor's objects stay";
    EXPECT_NE(b->objects[otherDescriptor->index], nullptr);
    EXPECT_EQ(factory->descriptors[0], nullptr);

    // Destroying a worker destroys its own objects and no one else's.
    REDAWorkerFactory_destroyWorker(factory, b);
    ASSERT_EQ(otherLog.destroyed.size(), 1u);
    EXPECT_EQ(otherLog.destroyed[0].worker, b);
    // With b gone no object of this descriptor is left, so the callback count stays at 1.
    REDAWorkerFactory_destroyObjectPerWorker(factory, otherDescriptor);
    EXPECT_EQ(otherLog.destroyed.size(), 1u);
}

TEST_F(REDAWorkerTest, FactoryDeleteDestroysEveryRemainingWorkersObjects) {
    // A factory of its own, so that the deletion happens inside the test body, while log is alive
    // and can be checked afterwards.
    REDAWorkerFactory *own = REDAWorkerFactory_new(2);
    ASSERT_NE(own, nullptr);
    ObjectLog log;
    REDAObjectPerWorker *descriptor =
        REDAWorkerFactory_createObjectPerWorker(own, "d", createObject, &log, destroyObject, &log);
    ASSERT_NE(descriptor, nullptr);
    REDAWorker *a = REDAWorkerFactory_createWorker(own, "a");
    REDAWorker *b = REDAWorkerFactory_createWorker(own, "b");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    REDAWorker_assertObject(a, descriptor);
    REDAWorker_assertObject(b, descriptor);
    // Neither the workers nor the descriptor are destroyed first, so the deletion itself has to
    // run the destroy callback for both objects.
    REDAWorkerFactory_delete(own);
    EXPECT_EQ(log.destroyed.size(), 2u);
    REDAWorkerFactory_delete(nullptr);  // ignored
}

TEST_F(REDAWorkerTest, WorkerKeepsItsOwnCopyOfTheNameAndJoinsTheFront) {
    char name[] = "rEvt001p7";
    REDAWorker *w = worker(name);
    ASSERT_NE(w->name, nullptr);
    EXPECT_NE(w->name, name);
    // Overwrites the caller's buffer to prove the copy. Both texts have nine characters, so the
    // new one fits.
    std::strcpy(name, "changed!!");
    EXPECT_STREQ(w->name, "rEvt001p7");
    EXPECT_EQ(w->currentLevel, 0);
    EXPECT_EQ(w->factory, factory);

    // A worker without a name is allowed and keeps a null pointer.
    REDAWorker *anonymous = worker(nullptr);
    EXPECT_EQ(anonymous->name, nullptr);
    // New workers join at the front, which gives the newest-first order that the descriptor test
    // above relies on.
    EXPECT_EQ(REDAInlineList_getFirst(&factory->workers), &anonymous->node);
    EXPECT_EQ(REDAInlineList_getSize(&factory->workers), 2);
    REDAWorkerFactory_destroyWorker(factory, w);
    EXPECT_EQ(REDAInlineList_getSize(&factory->workers), 1);
}

// The count starts at 0, not 1, so two additions and one removal give 1. It is separate from
// ownership: the area stays free with enterCount 0.
TEST_F(REDAWorkerTest, ReferenceCountAddsAndSubtracts) {
    REDAExclusiveArea *a = area(50);
    EXPECT_EQ(a->referenceCount.load(), 0);
    REDAExclusiveArea_addReference(a);
    REDAExclusiveArea_addReference(a);
    REDAExclusiveArea_removeReference(a);
    EXPECT_EQ(a->referenceCount.load(), 1);
    EXPECT_EQ(a->level, 50);
    EXPECT_EQ(a->owner.load(), nullptr);
    EXPECT_EQ(a->enterCount, 0);
}

// ---------------------------------------------------------------------------------------------
// Work put off until an area is left

// What a deferred action saw when it ran: its name, and whether its area was free by then.
struct DeferredRun {
    std::string name;
    bool areaFree;
    // Lets EXPECT_EQ compare whole vectors of runs.
    bool operator==(const DeferredRun &) const = default;
};
struct DeferredProbe {
    const char *name;
    REDAExclusiveArea *area;
    // Shared by the probes of one test, so the entries show the order across areas.
    std::vector<DeferredRun> *runs;
    // Static, to fit a plain function pointer that takes one void pointer. Only the probe's
    // address is handed over, so the probe has to live until the area is left.
    static void run(void *parameter) {
        auto *probe = static_cast<DeferredProbe *>(parameter);
        probe->runs->push_back({probe->name, probe->area->owner.load() == nullptr});
    }
};

// Leaving a40 runs y alone, although x was put off earlier; the last leave of a10 then runs x and
// z in that order. The true in the expected runs shows that the area had been released before its
// actions ran.
TEST_F(REDAWorkerTest, DeferredWorkRunsRightAfterTheLastLeaveOfItsAreaInTheOrderPutOff) {
    REDAWorker *w = worker("w");
    REDAExclusiveArea *a10 = area(10), *a40 = area(40), *free20 = area(20);
    std::vector<DeferredRun> runs;
    DeferredProbe x{"x", a10, &runs}, y{"y", a40, &runs}, z{"z", a10, &runs},
        refused{"refused", free20, &runs};
    ASSERT_EQ(enter(w, a10), 1);
    ASSERT_EQ(enter(w, a40), 1);
    EXPECT_EQ(REDAWorker_deferUntilLeft(w, a10, DeferredProbe::run, &x), 1);
    EXPECT_EQ(REDAWorker_deferUntilLeft(w, a40, DeferredProbe::run, &y), 1);
    EXPECT_EQ(REDAWorker_deferUntilLeft(w, a10, DeferredProbe::run, &z), 1);
    // The worker does not hold free20, so there is no leave to wait for; the action is refused and
    // its probe must not show up in runs.
    EXPECT_EQ(REDAWorker_deferUntilLeft(w, free20, DeferredProbe::run, &refused), 0) << "an area not held";
    // Brings a10 to two entries, so that the first of its two leaves must not run anything.
    ASSERT_EQ(enter(w, a10), 1);

    EXPECT_EQ(leave(w, a40), 1);
    EXPECT_EQ(runs, (std::vector<DeferredRun>{{"y", true}}));
    EXPECT_EQ(leave(w, a10), 1);
    EXPECT_EQ(runs.size(), 1u) << "a10 is still held once";
    EXPECT_EQ(leave(w, a10), 1);
    EXPECT_EQ(runs, (std::vector<DeferredRun>{{"y", true}, {"x", true}, {"z", true}}));
    EXPECT_EQ(w->deferredCount, 0);
}

TEST_F(REDAWorkerTest, DeferredWorkBeyondTheTableIsRefusedAndWhatWasKeptStillRuns) {
    REDAWorker *w = worker("w");
    REDAExclusiveArea *a = area(10);
    std::vector<DeferredRun> runs;
    DeferredProbe probe{"kept", a, &runs};
    ASSERT_EQ(enter(w, a), 1);
    // The same function and parameter are put off again and again; they are not merged but count
    // as separate actions.
    for (int32_t i = 0; i < REDA_WORKER_DEFERRED_ACTION_MAX; ++i) {
        EXPECT_EQ(REDAWorker_deferUntilLeft(w, a, DeferredProbe::run, &probe), 1);
    }
    // The table has a fixed size, so a caller has to look at the result: a refused action is run
    // neither now nor at the leave.
    EXPECT_EQ(REDAWorker_deferUntilLeft(w, a, DeferredProbe::run, &probe), 0);
    EXPECT_TRUE(runs.empty());
    EXPECT_EQ(leave(w, a), 1);
    // Exactly the accepted actions ran, and the table is empty for the next use.
    EXPECT_EQ(runs.size(), (size_t)REDA_WORKER_DEFERRED_ACTION_MAX);
    EXPECT_EQ(w->deferredCount, 0);
}

// ---------------------------------------------------------------------------------------------
// Reports

TEST_F(REDAWorkerTest, FactoryAndWorkerReportsCountWhatIsPresent) {
    Capture capture;
    ObjectLog log;
    REDAObjectPerWorker *d0 =
        REDAWorkerFactory_createObjectPerWorker(factory, "d0", createObject, &log, destroyObject, &log);
    REDAObjectPerWorker *d1 =
        REDAWorkerFactory_createObjectPerWorker(factory, "d1", createObject, &log, destroyObject, &log);
    ASSERT_NE(d1, nullptr);
    // Has no object and no area, so it shows up only in the factory's count of 2 workers.
    worker("idle");
    REDAWorker *w = worker("busy");
    // Only d0 gets an object. The factory report says 2 for the descriptors, while the worker
    // report says 1 for the objects made.
    REDAWorker_assertObject(w, d0);
    REDAExclusiveArea *a = area(10), *b = area(20);
    ASSERT_EQ(enter(w, a), 1);
    ASSERT_EQ(enter(w, b), 1);

    REDAWorkerFactoryInfo *factoryInfo = REDAWorkerFactory_getInfo(factory);
    ASSERT_NE(factoryInfo, nullptr);
    REDAWorkerFactory_printInfo(factoryInfo, 2, nullptr);
    EXPECT_EQ(capture.takePrinted(), format("  WORKERFACTORYINFO FOR WORKERFACTORY 0x%p\n", (void *)factory) +
                                         "    there are 2 workers in the worker factory\n"
                                         "    maximum number of object per worker is 3\n"
                                         "    there are 2 object per worker in the worker factory\n");
    QAVOsapiHeap_freeStructure(factoryInfo);

    // Taken while both areas are held, hence the 2 areas and the level 20 in the text.
    REDAWorkerInfo *workerInfo = REDAWorker_getInfo(w);
    ASSERT_NE(workerInfo, nullptr);
    REDAWorker_printInfo(workerInfo, 0, nullptr);
    EXPECT_EQ(capture.takePrinted(), format("WORKERINFO FOR WORKER 0x%p busy\n", (void *)w) +
                                         "  this worker has entered 2 exclusive areas\n"
                                         "  highest level of exclusive area entered is 20\n"
                                         "  there are 1 worker specific objects in this worker\n");
    QAVOsapiHeap_freeStructure(workerInfo);

    EXPECT_EQ(leave(w, b), 1);
    EXPECT_EQ(leave(w, a), 1);
    REDAWorkerFactory_destroyObjectPerWorker(factory, d0);  // before log goes out of scope
    REDAWorkerFactory_destroyObjectPerWorker(factory, d1);
}

TEST_F(REDAWorkerTest, ExclusiveAreaReportsFreeAndHeldAreas) {
    Capture capture;
    REDAWorker *w = worker("rDtb001p2");
    REDAExclusiveArea *a = area(40);
    REDAExclusiveArea_addReference(a);

    REDAExclusiveAreaInfo *freeInfo = REDAExclusiveArea_getInfo(a);
    ASSERT_NE(freeInfo, nullptr);
    // With no owner there is no worker report to attach; the printed text then says that no worker
    // is inside.
    EXPECT_EQ(freeInfo->ownerInfo, nullptr);
    REDAExclusiveArea_printInfo(freeInfo, 1, nullptr);
    EXPECT_EQ(capture.takePrinted(), format(" EXCLUSIVEAREAINFO FOR EXCLUSIVEAREA 0x%p\n", (void *)a) +
                                         "   level is 40\n"
                                         "   ref count is 1\n"
                                         "   there are no workers in this exclusive area\n");
    // Freed with its own function and not with freeStructure like the other reports, because this
    // one may own the report of the worker inside.
    REDAExclusiveArea_deleteInfo(freeInfo);

    ASSERT_EQ(enter(w, a), 1);
    // The second entry separates two numbers: the worker's report counts 1 area, the area's report
    // 2 entries.
    ASSERT_EQ(enter(w, a), 1);
    REDAExclusiveAreaInfo *heldInfo = REDAExclusiveArea_getInfo(a);
    ASSERT_NE(heldInfo, nullptr);
    ASSERT_NE(heldInfo->ownerInfo, nullptr);
    REDAExclusiveArea_printInfo(heldInfo, 2, nullptr);
    // The worker's report sits inside the area's and two spaces deeper: indent 2 for the area, 4
    // for the worker.
    EXPECT_EQ(capture.takePrinted(), format("  EXCLUSIVEAREAINFO FOR EXCLUSIVEAREA 0x%p\n", (void *)a) +
                                         "    level is 40\n"
                                         "    ref count is 1\n" +
                                         format("    WORKERINFO FOR WORKER 0x%p rDtb001p2\n", (void *)w) +
                                         "      this worker has entered 1 exclusive areas\n"
                                         "      highest level of exclusive area entered is 40\n"
                                         "      there are 0 worker specific objects in this worker\n"
                                         "    worker has entered this exclusive area 2 times\n");
    REDAExclusiveArea_deleteInfo(heldInfo);  // frees the owner's report too (leak checker)
    REDAExclusiveArea_deleteInfo(nullptr);
    EXPECT_EQ(leave(w, a), 1);
    EXPECT_EQ(leave(w, a), 1);
}

// ---------------------------------------------------------------------------------------------
// Concurrency: several threads, each with its own worker, share three areas taken in level
// order; the counters guarded by the areas must come out exact and nobody may deadlock.

TEST(REDAWorkerConcurrencyTest, WorkersTakingSharedAreasInLevelOrderKeepCountersExact) {
    constexpr int kThreads = 4;
    // Divisible by 3, so a thread runs each of the three kinds 1000 times whatever its starting
    // point.
    constexpr int kIterations = 3000;
    Capture capture;
    REDAWorkerFactory *factory = REDAWorkerFactory_new(1);
    ASSERT_NE(factory, nullptr);
    REDAExclusiveArea *low = REDAWorkerFactory_createExclusiveArea(factory, 10);
    REDAExclusiveArea *mid = REDAWorkerFactory_createExclusiveArea(factory, 20);
    REDAExclusiveArea *high = REDAWorkerFactory_createExclusiveArea(factory, 30);
    ASSERT_TRUE(low != nullptr && mid != nullptr && high != nullptr);
    // Plain integers, not atomics: the areas are their only protection, so an overlap of two
    // threads can show up as a lost count.
    int64_t lowCount = 0, midCount = 0, highCount = 0;  // each guarded by its area

    // Handed back through the future, so the threads make no test assertions themselves and need
    // no shared failure counter.
    struct Outcome {
        int failures = 0;  // any unexpected result
        int refusals = 0;  // out-of-order entries refused, as expected
        REDAWorker *worker = nullptr;
    };
    auto run = [&](int id) {
        Outcome outcome;
        char name[16];
        std::snprintf(name, sizeof(name), "t%d", id);
        // The threads may call this at the same time, so the factory has to guard its list of
        // workers; the size check at the end counts them.
        REDAWorker *w = REDAWorkerFactory_createWorker(factory, name);
        outcome.worker = w;
        if (w == nullptr) {
            outcome.failures = 1;
            return outcome;
        }
        auto check = [&](bool ok) { outcome.failures += ok ? 0 : 1; };
        for (int i = 0; i < kIterations; ++i) {
            // Adding id shifts the starting kind, so the threads mix the three patterns from the
            // first round on.
            switch ((i + id) % 3) {
                case 0:  // all three, in order
                    check(REDAWorker_enterExclusiveArea(w, nullptr, low) == 1);
                    ++lowCount;
                    check(REDAWorker_enterExclusiveArea(w, nullptr, mid) == 1);
                    ++midCount;
                    check(REDAWorker_enterExclusiveArea(w, nullptr, high) == 1);
                    ++highCount;
                    check(REDAWorker_leaveExclusiveArea(w, nullptr, high) == 1);
                    check(REDAWorker_leaveExclusiveArea(w, nullptr, mid) == 1);
                    check(REDAWorker_leaveExclusiveArea(w, nullptr, low) == 1);
                    break;
                case 1:  // skip the lowest; an entry back down must be refused, not block
                    check(REDAWorker_enterExclusiveArea(w, nullptr, mid) == 1);
                    check(REDAWorker_enterExclusiveArea(w, nullptr, high) == 1);
                    ++highCount;
                    // The worker is at level 30 and low has level 10. Waiting here could close a
                    // circle, as a thread in the first case holds low while it waits for mid.
                    if (REDAWorker_enterExclusiveArea(w, nullptr, low) == 0) {
                        ++outcome.refusals;
                    } else {
                        ++outcome.failures;
                    }
                    // Raised after the refusal, which must not have given up mid.
                    ++midCount;
                    check(REDAWorker_leaveExclusiveArea(w, nullptr, high) == 1);
                    check(REDAWorker_leaveExclusiveArea(w, nullptr, mid) == 1);
                    break;
                default:  // re-entry of a lower area while holding a higher one
                    check(REDAWorker_enterExclusiveArea(w, nullptr, low) == 1);
                    check(REDAWorker_enterExclusiveArea(w, nullptr, high) == 1);
                    // Needs no wait since low is already held. The first leave of low takes its
                    // count from 2 to 1, so low stays locked until the last leave of this case.
                    check(REDAWorker_enterExclusiveArea(w, nullptr, low) == 1);
                    check(REDAWorker_holdsExclusiveArea(w, low) == 1);
                    ++lowCount;
                    ++highCount;
                    check(REDAWorker_leaveExclusiveArea(w, nullptr, low) == 1);
                    check(REDAWorker_leaveExclusiveArea(w, nullptr, high) == 1);
                    check(REDAWorker_leaveExclusiveArea(w, nullptr, low) == 1);
                    break;
            }
            // An entry without its leave shows up in the round where it happens and not rounds
            // later.
            check(w->currentLevel == 0);
        }
        return outcome;
    };

    std::vector<std::future<Outcome>> futures;
    for (int id = 0; id < kThreads; ++id) {
        futures.push_back(std::async(std::launch::async, run, id));
    }
    // One deadline for the whole group, not 60 seconds per thread.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (auto &f : futures) {
        if (f.wait_until(deadline) != std::future_status::ready) {
            std::fprintf(stderr, "worker threads did not finish within 60 s: deadlock\n");
            std::abort();  // the blocked threads can never be joined
        }
    }

    // Replays the choice of kinds without threads. With 4 threads and 1000 rounds of each kind
    // this gives 8000 for low and for mid, 12000 for high and 4000 refusals.
    int64_t expectedLow = 0, expectedMid = 0, expectedHigh = 0;
    int expectedRefusals = 0;
    for (int id = 0; id < kThreads; ++id) {
        for (int i = 0; i < kIterations; ++i) {
            const int kind = (i + id) % 3;
            expectedLow += (kind != 1) ? 1 : 0;
            expectedMid += (kind != 2) ? 1 : 0;
            expectedHigh += 1;
            expectedRefusals += (kind == 1) ? 1 : 0;
        }
    }
    int refusals = 0;
    for (auto &f : futures) {
        Outcome outcome = f.get();
        EXPECT_EQ(outcome.failures, 0);
        refusals += outcome.refusals;
        ASSERT_NE(outcome.worker, nullptr);
        EXPECT_EQ(REDAInlineList_getSize(&outcome.worker->exclusiveAreas), 0);
    }
    EXPECT_EQ(lowCount, expectedLow);
    EXPECT_EQ(midCount, expectedMid);
    EXPECT_EQ(highCount, expectedHigh);
    EXPECT_EQ(refusals, expectedRefusals);
    // One log line per refusal, so lines written from several threads must arrive whole and none
    // may be lost.
    EXPECT_EQ(capture.countContaining("deadlock risk: cannot enter"), expectedRefusals);
    EXPECT_EQ(REDAInlineList_getSize(&factory->workers), kThreads);
    for (REDAExclusiveArea *a : {low, mid, high}) {
        // The futures are done by now, so no thread can still be inside an area when it is
        // destroyed.
        EXPECT_EQ(a->owner.load(), nullptr);
        REDAWorkerFactory_destroyExclusiveArea(factory, a);
    }
    // Takes the four workers with it, so the pointers in the outcomes must not be used after this.
    REDAWorkerFactory_delete(factory);
}

}  // namespace
