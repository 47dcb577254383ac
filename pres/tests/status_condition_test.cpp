// Conditions and status conditions as a wait set sees them: trigger values and pulses, the
// counts of the wait set, when its waiter is woken, the enabled and changed status bits, and the
// links between conditions and wait sets. The conditions and wait sets are guarded by real
// exclusive areas, entered by a real worker.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <type_traits>

#include "platform/log/log.h"
#include "platform/osapi/semaphore.h"
#include "platform/reda/worker.h"
#include "platform/tests/log_capture.h"
#include "pres/participant/status_condition.h"
#include "pres/service/ps_status.h"
#include "pres/tests/ps_waitset_fixture.h"
#include "writer_history/pres_common/pres_common.h"

namespace {

// A trigger goes from the condition's area on into the wait set's, so the wait set's level has to
// be the higher of the two: a worker may enter a higher area from a lower one, not the other way
// round.
constexpr int32_t CONDITION_AREA_LEVEL = 10;
constexpr int32_t WAIT_SET_AREA_LEVEL = 20;

class ConditionTest : public ::testing::Test {
protected:
    // Builds what the wait set needs before the wait set itself: both areas come from the factory,
    // and the fixture takes the area and the semaphore as they are. The condition is initialized
    // last and left unattached, so a test decides when the wait set first sees it.
    void SetUp() override {
        factory = REDAWorkerFactory_new(4);
        ASSERT_NE(factory, nullptr);
        worker = REDAWorkerFactory_createWorker(factory, "ConditionTest");
        conditionArea = REDAWorkerFactory_createExclusiveArea(factory, CONDITION_AREA_LEVEL);
        waitSetArea = REDAWorkerFactory_createExclusiveArea(factory, WAIT_SET_AREA_LEVEL);
        const QAVOsapiSemaphoreProperty property = {0, 0};
        // A counting semaphore keeps a give until it is taken, so gives() can tell one wake-up
        // from several and a give that comes before the take is not lost.
        semaphore = QAVOsapiSemaphore_new(QAVOsapiSemaphore_KIND_COUNTING, &property);
        ASSERT_NE(worker, nullptr);
        ASSERT_NE(conditionArea, nullptr);
        ASSERT_NE(waitSetArea, nullptr);
        ASSERT_NE(semaphore, nullptr);
        waitSet = std::make_unique<prestest::PsWaitSetFixture>(waitSetArea, semaphore);
        ASSERT_EQ(PRESStatusCondition_initialize(&status, conditionArea, worker), PRES_RETCODE_OK);
    }
    // Runs after a failed SetUp as well, hence the test for a missing factory. The wait set goes
    // first because unlinking it needs the areas and the condition to be there still; the factory
    // goes last because the areas and the worker came from it.
    void TearDown() override {
        waitSet.reset();  // unlinks what a failed test left attached
        QAVOsapiSemaphore_delete(semaphore);
        if (factory != nullptr) {
            REDAWorkerFactory_destroyExclusiveArea(factory, waitSetArea);
            REDAWorkerFactory_destroyExclusiveArea(factory, conditionArea);
            REDAWorkerFactory_delete(factory);  // with its worker
        }
    }

    PRESCondition *condition() { return &status.base; }
    const PRESWaitSet &ws() const { return waitSet->waitSet; }

    // How often the wait set's semaphore was given and not yet taken.
    int32_t gives() {
        // The smallest timeout above zero: no seconds and one unit of the fraction, so the take
        // that finds nothing costs next to no time.
        const QAVClockTime shortest = {0, 1};
        int32_t count = 0;
        // Taking uses the gives up, so a second call counts from zero again and a caller that
        // wants a total has to add the results up. The limit of 16 ends the loop even if takes
        // went on succeeding.
        while (count < 16 && QAVOsapiSemaphore_take(semaphore, &shortest) == QAVOsapiSemaphore_STATUS_OK) {
            ++count;
        }
        return count;
    }

    REDAWorkerFactory *factory = nullptr;
    REDAWorker *worker = nullptr;
    REDAExclusiveArea *conditionArea = nullptr;
    REDAExclusiveArea *waitSetArea = nullptr;
    QAVOsapiSemaphore *semaphore = nullptr;
    // Held by pointer because its area and semaphore exist only once SetUp has made them, and
    // because TearDown has to end it before they go.
    std::unique_ptr<prestest::PsWaitSetFixture> waitSet;
    PRESStatusCondition status = {};
};

// The rows run in order on one condition within one wait, so their counts are running totals. The
// events go 1, 2, 3, stay at 3 through both false rows and reach 4 with the pulse on the false
// condition; moving a row changes what the later ones should expect.
struct TriggerStep {
    const char *what;
    PRESConditionTriggerValue value;
    // givenSoFar is a sum over the rows up to this one, since gives() empties the semaphore after
    // each.
    int32_t trigger, trueCount, eventCount, firedCount, givenSoFar;
};

// One waiter with event threshold 1 throughout: the condition counts as true once, every set
// to true and every pulse is an event, and the semaphore is given once in the wait.
const TriggerStep TRIGGER_STEPS[] = {
    {"true: the condition becomes true, fires and wakes the waiter", 1, 1, 1, 1, 1, 1},
    {"true again: one more event, still true once, no second give", 1, 1, 1, 2, 1, 1},
    {"a pulse on a true condition: an event, the value stays", 2, 1, 1, 3, 1, 1},
    {"false: no longer true, no event", 0, 0, 0, 3, 1, 1},
    {"false again: nothing", 0, 0, 0, 3, 1, 1},
    {"a pulse on a false condition: an event, the value stays false", 2, 0, 0, 4, 1, 1},
    {"another value: no event, the value stays", 7, 0, 0, 4, 1, 1},
};

// Plays the table through a single call, PRESCondition_set_trigger_valueI, and compares the
// condition's own value with the wait set's counts after each step, so that a count that drifts is
// caught at the row that moved it.
TEST_F(ConditionTest, TriggerValuesAndPulsesAsTheWaitSetCountsThem) {
    ASSERT_TRUE(waitSet->attach(condition()));
    waitSet->beginWait(1);
    int32_t given = 0;
    for (const TriggerStep &step : TRIGGER_STEPS) {
        SCOPED_TRACE(step.what);
        // Success is asked for even where the step changes nothing: the value 7 is neither refused
        // nor stored, and the call still returns true.
        ASSERT_TRUE(PRESCondition_set_trigger_valueI(condition(), step.value, worker));
        given += gives();
        EXPECT_EQ(condition()->triggerValue, step.trigger);
        EXPECT_EQ(ws().trueCount, step.trueCount);
        EXPECT_EQ(ws().eventCount, step.eventCount);
        EXPECT_EQ(ws().firedCount, step.firedCount);
        EXPECT_EQ(given, step.givenSoFar);
    }
    // The worker's level is back at zero once it holds no area. An area left entered on one of the
    // paths above would show here.
    EXPECT_EQ(worker->currentLevel, 0) << "both areas left";
}

// Unlike the trigger steps, these rows stand alone: each begins its own wait, and its expected
// counts cover its own pulses only.
struct WakeCase {
    const char *what;
    bool waiting;
    int32_t threshold, pulses;
    int32_t expectedGives, expectedFired;
};

const WakeCase WAKE_CASES[] = {
    {"a pulse below the threshold wakes nobody", true, 2, 1, 0, 1},
    {"the pulse that reaches the threshold wakes the waiter", true, 2, 2, 1, 1},
    {"pulses past the threshold give once per wait", true, 2, 5, 1, 1},
    {"without a waiter events count but nobody is woken or fired", false, 1, 3, 0, 0},
};

TEST_F(ConditionTest, APulseWakesTheWaiterOnceTheEventThresholdIsReached) {
    ASSERT_TRUE(waitSet->attach(condition()));
    for (const WakeCase &c : WAKE_CASES) {
        SCOPED_TRACE(c.what);
        // Beginning a wait starts the counts over. Without that the second row would see three
        // events, its own two and the one of the first row, rather than two.
        waitSet->beginWait(c.threshold);
        if (!c.waiting) {
            // Takes back the waiting state that beginWait has just set but keeps its fresh counts
            // and threshold, which leaves a wait set that counts with nobody to wake.
            waitSet->waitSet.state = 0;
        }
        // With threshold 2 and five pulses the second pulse gives the semaphore; the other three
        // still add to the event count but find the waiter already woken.
        for (int32_t i = 0; i < c.pulses; ++i) {
            ASSERT_TRUE(PRESCondition_set_trigger_valueI(condition(), PRES_CONDITION_TRIGGER_PULSE, worker));
        }
        EXPECT_EQ(gives(), c.expectedGives);
        EXPECT_EQ(ws().eventCount, c.pulses);
        EXPECT_EQ(ws().firedCount, c.expectedFired);
        // A pulse leaves no trace in the value: however many were sent, the condition is still
        // false and not among the true ones.
        EXPECT_EQ(condition()->triggerValue, 0);
        EXPECT_EQ(ws().trueCount, 0);
    }
}

// A thread blocked on the wait set's semaphore is woken by a trigger set on another thread.
TEST_F(ConditionTest, ATriggerSetOnOneThreadWakesTheThreadWaiting) {
    ASSERT_TRUE(waitSet->attach(condition()));
    // The wait begins before either thread goes on: a trigger that reached a wait set without a
    // waiter would count an event and give nothing, and the take would run into its timeout.
    waitSet->beginWait(1);
    // Starts as an error, so a waiter that never stored its result cannot pass for one that was
    // woken.
    std::atomic<QAVOsapiSemaphoreStatus> result{QAVOsapiSemaphore_STATUS_ERROR};
    std::thread waiter([&] {
        // Twenty seconds bound the take, so a wake-up that never comes fails the test instead of
        // hanging it.
        const QAVClockTime bound = {20, 0};
        result = QAVOsapiSemaphore_take(semaphore, &bound);
    });
    // The false says that no listener handled the status, so it stays changed and turns the
    // condition true. It does not matter whether the waiter has reached its take by now, as the
    // semaphore keeps the give.
    PRESStatusCondition_setStatusChanges(&status, PRES_STATUS_LIVELINESS_LOST, false, worker);
    waiter.join();
    EXPECT_EQ(result.load(), QAVOsapiSemaphore_STATUS_OK);
    EXPECT_EQ(ws().woken, 1);
}

// One call on the status condition and what it should leave behind. The rows build on each other:
// the bits left changed by one row are what the next starts from.
struct StatusStep {
    const char *what;
    enum { Set, Pulse, Reset, Enable } op;
    // For Enable this is the whole new mask and not bits to add, so leaving PUBLICATION_MATCHED
    // out of all statuses disables just that one.
    PRESStatusKind bits;
    // What the entity itself reports as changed when the mask is set. Only newly enabled bits are
    // taken over from it: LIVELINESS_LOST passed while already enabled leaves the changed statuses
    // and the event count as they were.
    PRESStatusKind currentChanges;  // of Enable
    PRESStatusKind changed;
    // The event count runs through the whole table. Setting two statuses in one call adds one
    // event, not two, which takes it from 1 to 2, and a reset adds none.
    int32_t trigger, eventCount;
};

// From initialization on: every status but 0x10000 enabled, none changed.
const StatusStep STATUS_STEPS[] = {
    {"a status that is not enabled changes nothing", StatusStep::Set, PRES_STATUS_DESTINATION_UNREACHABLE, 0,
     0, 0, 0},
    {"a status a listener handled only pulses", StatusStep::Pulse, PRES_STATUS_LIVELINESS_LOST, 0, 0, 0, 1},
    {"a pulse of a status that is not enabled does nothing", StatusStep::Pulse,
     PRES_STATUS_DESTINATION_UNREACHABLE, 0, 0, 0, 1},
    {"an unhandled status stays changed and makes the condition true", StatusStep::Set,
     PRES_STATUS_LIVELINESS_LOST | PRES_STATUS_PUBLICATION_MATCHED, 0,
     PRES_STATUS_LIVELINESS_LOST | PRES_STATUS_PUBLICATION_MATCHED, 1, 2},
    {"resetting one of two changes leaves the condition true", StatusStep::Reset, PRES_STATUS_LIVELINESS_LOST,
     0, PRES_STATUS_PUBLICATION_MATCHED, 1, 2},
    {"disabling the last pending change clears it and the condition", StatusStep::Enable,
     PRES_STATUS_CONDITION_ALL_STATUSES & ~PRES_STATUS_PUBLICATION_MATCHED, PRES_STATUS_PUBLICATION_MATCHED,
     0, 0, 2},
    {"enabling a status the entity reports changed sets the condition at once", StatusStep::Enable,
     PRES_STATUS_CONDITION_ALL_STATUSES, PRES_STATUS_PUBLICATION_MATCHED, PRES_STATUS_PUBLICATION_MATCHED, 1,
     3},
    {"enabling what was enabled already adds nothing", StatusStep::Enable, PRES_STATUS_CONDITION_ALL_STATUSES,
     PRES_STATUS_LIVELINESS_LOST, PRES_STATUS_PUBLICATION_MATCHED, 1, 3},
    {"resetting the last change makes the condition false", StatusStep::Reset,
     PRES_STATUS_PUBLICATION_MATCHED | PRES_STATUS_OFFERED_DEADLINE_MISSED, 0, 0, 0, 3},
    {"resetting nothing pending keeps it false", StatusStep::Reset, PRES_STATUS_LIVELINESS_LOST, 0, 0, 0, 3},
};

// Shows that the trigger follows from the changed statuses: it is 1 while at least one enabled
// status is changed and returns to 0 with the last of them, whether that one is reset or disabled.
TEST_F(ConditionTest, EnabledAndChangedStatusesDecideTheTrigger) {
    // 0x7FFFF less the bit 0x10000 gives 0x6FFFF.
    EXPECT_EQ(PRESStatusCondition_getEnabledStatuses(&status), 0x6FFFFu);
    EXPECT_EQ(status.changedStatuses, 0u);
    // No wait is begun here or between the steps, so nothing starts the event count over and the
    // table can give it as a running total.
    ASSERT_TRUE(waitSet->attach(condition()));
    for (const StatusStep &step : STATUS_STEPS) {
        SCOPED_TRACE(step.what);
        switch (step.op) {
            case StatusStep::Set:
            // Both go through the same call and differ only in the flag that says a listener
            // handled the status: with it the condition pulses, without it the bits stay changed.
            case StatusStep::Pulse:
                PRESStatusCondition_setStatusChanges(&status, step.bits, step.op == StatusStep::Pulse,
                                                     worker);
                break;
            case StatusStep::Reset:
                PRESStatusCondition_resetStatusChanges(&status, step.bits, worker);
                break;
            case StatusStep::Enable:
                ASSERT_EQ(
                    PRESStatusCondition_set_enabled_statuses(&status, step.bits, step.currentChanges, worker),
                    PRES_RETCODE_OK);
                EXPECT_EQ(PRESStatusCondition_getEnabledStatuses(&status), step.bits);
                break;
        }
        EXPECT_EQ(status.changedStatuses, step.changed);
        EXPECT_EQ(condition()->triggerValue, step.trigger);
        // Only one condition is attached, so the count of true conditions can be compared with the
        // trigger value itself: both are 0 or 1.
        EXPECT_EQ(ws().trueCount, step.trigger) << "the wait set agrees";
        EXPECT_EQ(ws().eventCount, step.eventCount);
    }
}

// Covers the two ways a link can be half there: a condition the wait set never held, and one the
// wait set has dropped while the condition still keeps its own node.
TEST_F(ConditionTest, RemovingAConditionThatIsNotAttachedIsRefusedAndTheWaitSetGoesOn) {
    PRESStatusCondition other = {};
    ASSERT_EQ(PRESStatusCondition_initialize(&other, conditionArea, worker), PRES_RETCODE_OK);
    ASSERT_TRUE(waitSet->attach(condition()));
    {
        // The capture ends with this block, so what the later steps log does not mix with the
        // message looked for here.
        LogCapture capture(&QAVLog_g_maskPres);
        EXPECT_EQ(PRESWaitSet_remove_condition(&waitSet->waitSet, &other.base, worker),
                  PRES_RETCODE_CONDITION_NOT_ATTACHED);
        EXPECT_TRUE(capture.contains("PRESWaitSet_remove_condition:!condition no instance\n"))
            << capture.text();
    }
    // The refusal comes after the area was entered, so this checks that the early return left it
    // again.
    EXPECT_EQ(worker->currentLevel, 0);
    waitSet->beginWait(1);
    ASSERT_TRUE(PRESCondition_set_trigger_valueI(condition(), PRES_CONDITION_TRIGGER_TRUE, worker));
    EXPECT_EQ(ws().trueCount, 1);
    EXPECT_EQ(gives(), 1);

    // Removing the true condition takes it out of the true count; its own node stays with the
    // condition until it detaches.
    EXPECT_EQ(PRESWaitSet_remove_condition(&waitSet->waitSet, condition(), worker), PRES_RETCODE_OK);
    // The removal has to correct the count itself, because the condition stays true and no later
    // change to false will reach this wait set.
    EXPECT_EQ(ws().trueCount, 0);
    EXPECT_EQ(REDAInlineList_getSize(&ws().conditions), 0);
    // The condition's node is still in place, so this pulse has something to follow; the one event
    // counted is that of the earlier set to true.
    ASSERT_TRUE(PRESCondition_set_trigger_valueI(condition(), PRES_CONDITION_TRIGGER_PULSE, worker));
    EXPECT_EQ(ws().eventCount, 1) << "a removed condition no longer reaches the wait set";
    // Detaching has to cope with a wait set that no longer lists the condition, and it clears the
    // node left on the condition's side.
    ASSERT_TRUE(PRESCondition_detach(condition(), worker));
    EXPECT_EQ(REDAInlineList_getSize(&condition()->waitSets), 0);
}

// Two wait sets share the condition and the second also holds another one, so finalizing has to
// walk all the condition's links and yet take nothing but this condition out of each list.
TEST_F(ConditionTest, FinalizingAStatusConditionDetachesItFromEveryWaitSet) {
    PRESStatusCondition other = {};  // before the wait set that holds it, which goes first
    ASSERT_EQ(PRESStatusCondition_initialize(&other, conditionArea, worker), PRES_RETCODE_OK);
    // It needs no semaphore, since no wait is begun on it and so nothing is given.
    prestest::PsWaitSetFixture second(waitSetArea, nullptr);
    // The condition becomes true before it is attached. The attach has to count it, which gives
    // the true count of 1 checked below; finalizing then has to bring that count down again.
    PRESStatusCondition_setStatusChanges(&status, PRES_STATUS_LIVELINESS_LOST, false, worker);
    ASSERT_TRUE(waitSet->attach(condition()));
    ASSERT_TRUE(second.attach(condition()));
    ASSERT_TRUE(second.attach(&other.base));
    ASSERT_EQ(second.waitSet.trueCount, 1);

    ASSERT_TRUE(PRESStatusCondition_finalize(&status, worker));
    EXPECT_EQ(REDAInlineList_getSize(&condition()->waitSets), 0);
    EXPECT_EQ(REDAInlineList_getSize(&ws().conditions), 0);
    EXPECT_EQ(ws().trueCount, 0);
    EXPECT_EQ(REDAInlineList_getSize(&second.waitSet.conditions), 1) << "the other condition stays";
    EXPECT_EQ(second.waitSet.trueCount, 0);
    EXPECT_EQ(worker->currentLevel, 0);
}

// A worker that holds an area above the condition's may not enter it: the trigger is not
// changed and the failure is reported, and the wait set refuses the same way.
TEST_F(ConditionTest, AnAreaThatCannotBeEnteredFailsTheCall) {
    ASSERT_TRUE(waitSet->attach(condition()));
    // Level 30 lies above both areas, 10 and 20, so a worker that holds it can enter neither.
    REDAExclusiveArea *higher = REDAWorkerFactory_createExclusiveArea(factory, WAIT_SET_AREA_LEVEL + 10);
    ASSERT_NE(higher, nullptr);
    ASSERT_TRUE(REDAWorker_enterExclusiveArea(worker, nullptr, higher));
    {
        LogCapture capture(&QAVLog_g_maskPres);
        EXPECT_FALSE(PRESCondition_set_trigger_valueI(condition(), PRES_CONDITION_TRIGGER_TRUE, worker));
        EXPECT_TRUE(capture.contains("PRESCondition_set_trigger_valueI:!take semaphore\n")) << capture.text();
        // A plain error and not CONDITION_NOT_ATTACHED: a caller can tell that the list was not
        // reached from a condition that is missing in it.
        EXPECT_EQ(PRESWaitSet_remove_condition(&waitSet->waitSet, condition(), worker), PRES_RETCODE_ERROR);
        EXPECT_TRUE(capture.contains("PRESWaitSet_remove_condition:!take semaphore\n"));
    }
    // Left before the area is destroyed and before the state is checked, and also needed by
    // TearDown, whose unlinking enters the lower areas again.
    EXPECT_TRUE(REDAWorker_leaveExclusiveArea(worker, nullptr, higher));
    REDAWorkerFactory_destroyExclusiveArea(factory, higher);
    EXPECT_EQ(condition()->triggerValue, 0);
    EXPECT_EQ(ws().eventCount, 0);
    EXPECT_EQ(REDAInlineList_getSize(&ws().conditions), 1);
}

// Entering the condition's area fails while the worker holds a higher one: whether a call
// succeeds tells whether it entered.
TEST_F(ConditionTest, WithoutAWaitSetOnlyAChangeOfValueEntersTheAreaAndAWaitSetAttachedLaterSeesIt) {
    REDAExclusiveArea *higher = REDAWorkerFactory_createExclusiveArea(factory, WAIT_SET_AREA_LEVEL + 10);
    ASSERT_NE(higher, nullptr);
    LogCapture capture(&QAVLog_g_maskPres);
    // Turns whether the area was entered into a result: with the higher area held a set succeeds
    // only if it never tries to enter the condition's. The higher area is left again before
    // returning, so the next case can prepare its value.
    const auto setWhileHigherIsHeld = [&](PRESConditionTriggerValue value) {
        EXPECT_TRUE(REDAWorker_enterExclusiveArea(worker, nullptr, higher));
        const bool done = PRESCondition_set_trigger_valueI(condition(), value, worker);
        EXPECT_TRUE(REDAWorker_leaveExclusiveArea(worker, nullptr, higher));
        return done;
    };
    // Of the six pairs only the two that change the value, 0 to true and 1 to false, enter the
    // area. A pulse never changes the value, and without a wait set there is nobody to tell of it.
    const struct {
        PRESConditionTriggerValue before, value;
        bool entersArea;
    } cases[] = {{0, PRES_CONDITION_TRIGGER_PULSE, false}, {0, PRES_CONDITION_TRIGGER_FALSE, false},
                 {0, PRES_CONDITION_TRIGGER_TRUE, true},   {1, PRES_CONDITION_TRIGGER_TRUE, false},
                 {1, PRES_CONDITION_TRIGGER_PULSE, false}, {1, PRES_CONDITION_TRIGGER_FALSE, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "trigger " << c.before << ", set " << c.value);
        // Prepares the value while no area is held, so this call may enter and has to succeed.
        ASSERT_TRUE(PRESCondition_set_trigger_valueI(condition(), c.before, worker));
        EXPECT_EQ(setWhileHigherIsHeld(c.value), !c.entersArea);
        // Holds for both outcomes: a call that skipped the area had nothing to change, and one
        // that was refused must not have changed anything.
        EXPECT_EQ(condition()->triggerValue, c.before);
    }
    // The value is set while no wait set is attached. Attaching has to read it, or a condition
    // that became true early would never count.
    ASSERT_TRUE(PRESCondition_set_trigger_valueI(condition(), PRES_CONDITION_TRIGGER_TRUE, worker));
    ASSERT_TRUE(waitSet->attach(condition()));
    EXPECT_EQ(ws().trueCount, 1);
    // With a wait set to tell, even a pulse enters.
    EXPECT_FALSE(setWhileHigherIsHeld(PRES_CONDITION_TRIGGER_PULSE));
    // With the last wait set gone the pulse takes the path without the area again, so the same
    // call that failed just above succeeds.
    waitSet->clear();
    EXPECT_TRUE(setWhileHigherIsHeld(PRES_CONDITION_TRIGGER_PULSE));
    REDAWorkerFactory_destroyExclusiveArea(factory, higher);
}

// A wake-up decided while the waker holds the condition's area (as a receive thread holds its
// reader's) is given only once the waker has left that area, to every wait set it woke: the
// woken thread's take needs the area at once.
TEST_F(ConditionTest, AWakeDecidedUnderTheConditionsAreaIsGivenOnceTheWakerHasLeftIt) {
    const QAVOsapiSemaphoreProperty property = {0, 0};
    QAVOsapiSemaphore *secondSemaphore = QAVOsapiSemaphore_new(QAVOsapiSemaphore_KIND_COUNTING, &property);
    ASSERT_NE(secondSemaphore, nullptr);
    {
        // Lives in an inner block so that it ends before its semaphore is deleted below.
        prestest::PsWaitSetFixture second(waitSetArea, secondSemaphore);
        ASSERT_TRUE(waitSet->attach(condition()));
        ASSERT_TRUE(second.attach(condition()));
        // Takes one give at most, so a 1 says that the wake-up came, not that it came only once;
        // gives() makes that check on the first wait set.
        const auto secondGives = [&] {
            const QAVClockTime shortest = {0, 1};
            return QAVOsapiSemaphore_take(secondSemaphore, &shortest) == QAVOsapiSemaphore_STATUS_OK ? 1 : 0;
        };
        const struct {
            const char *what;
            std::function<void()> raise;
        } cases[] = {
            {"a trigger set", [&] { PRESCondition_set_trigger_valueI(condition(), 1, worker); }},
            {"a pulse", [&] { PRESCondition_set_trigger_valueI(condition(), 2, worker); }},
            {"a status change",
             [&] {
                 PRESStatusCondition_setStatusChanges(&status, PRES_STATUS_LIVELINESS_LOST, false, worker);
             }},
        };
        for (const auto &c : cases) {
            SCOPED_TRACE(c.what);
            // Returns the condition to false before the new waits begin. The first case leaves it
            // true, and a status change should start from a false condition to turn it true.
            ASSERT_TRUE(PRESCondition_set_trigger_valueI(condition(), PRES_CONDITION_TRIGGER_FALSE, worker));
            waitSet->beginWait(1);
            second.beginWait(1);
            // The call raised below enters this same area once more and leaves it again. That
            // inner leave must not give yet; only the outermost one may.
            ASSERT_TRUE(REDAWorker_enterExclusiveArea(worker, nullptr, conditionArea));
            c.raise();
            // The decision is already made and recorded in both wait sets, while their semaphores
            // have not been given.
            EXPECT_EQ(ws().woken, 1);
            EXPECT_EQ(second.waitSet.woken, 1);
            EXPECT_EQ(gives(), 0) << "given while the waker still holds the condition's area";
            EXPECT_EQ(secondGives(), 0);
            ASSERT_TRUE(REDAWorker_leaveExclusiveArea(worker, nullptr, conditionArea));
            EXPECT_EQ(gives(), 1);
            EXPECT_EQ(secondGives(), 1);
            // A put-off give keeps a hold on its wait set so that the wait set cannot end before
            // it. The fixture starts with no hold of its own, so the count is back at 0.
            EXPECT_EQ(ws().holdCount, 0) << "the hold of the give went with it";
        }
        second.clear();
    }
    QAVOsapiSemaphore_delete(secondSemaphore);
}

// The condition is detached and the wait set released (its owner deletes it) while the waker
// still holds the condition's area: the put-off give still comes, and the wait set is finalized
// only after it.
struct FinalizeRecord {
    int32_t calls = 0;
    // Whether the semaphore could be taken inside the finalizer, which proves that the give came
    // before it.
    bool givenBefore = false;
};
// The finalizer is a plain function without a context to carry a record, so this one lives outside
// the test and is reset at its start.
FinalizeRecord g_finalized;

TEST_F(ConditionTest, AWaitSetReleasedWhileItsGiveIsPutOffIsFinalizedByThatGive) {
    g_finalized = {};
    // Stands for the owner's hold. The put-off give adds one, making 2; the release brings it to
    // 1, and the give takes it to 0, which is when the finalizer runs.
    waitSet->waitSet.holdCount = 1;
    // Only records and frees nothing, since the fixture still owns the wait set and TearDown ends
    // it.
    waitSet->waitSet.finalize = [](PRESWaitSet *released) {
        const QAVClockTime shortest = {0, 1};
        ++g_finalized.calls;
        g_finalized.givenBefore =
            QAVOsapiSemaphore_take(released->semaphore, &shortest) == QAVOsapiSemaphore_STATUS_OK;
    };
    ASSERT_TRUE(waitSet->attach(condition()));
    waitSet->beginWait(1);
    ASSERT_TRUE(REDAWorker_enterExclusiveArea(worker, nullptr, conditionArea));
    ASSERT_TRUE(PRESCondition_set_trigger_valueI(condition(), PRES_CONDITION_TRIGGER_TRUE, worker));
    // The waker already holds the condition's area, so it can detach before it leaves. From here
    // on the condition no longer leads to the wait set, and only the put-off give does.
    ASSERT_TRUE(PRESCondition_detach(condition(), worker));
    EXPECT_EQ(REDAInlineList_getSize(&ws().conditions), 0);
    PRESWaitSet_release(&waitSet->waitSet);
    EXPECT_EQ(g_finalized.calls, 0) << "the put-off give still holds it";
    ASSERT_TRUE(REDAWorker_leaveExclusiveArea(worker, nullptr, conditionArea));
    EXPECT_EQ(g_finalized.calls, 1);
    EXPECT_TRUE(g_finalized.givenBefore);
}

// One thread raises the condition under its area while another detaches it and releases the wait
// set (its owner deleting it): whichever comes last frees the wait set, once, and a give still to
// come never finds it freed.
TEST(ConditionConcurrencyTest, AWaitSetReleasedWhileAnotherThreadWakesItIsFinalizedOnceAfterTheGive) {
    // Each thread needs a worker of its own, because the worker carries the areas it has entered;
    // one shared by two threads would mix up their levels.
    REDAWorkerFactory *factory = REDAWorkerFactory_new(4);
    ASSERT_NE(factory, nullptr);
    REDAWorker *main = REDAWorkerFactory_createWorker(factory, "main");
    REDAWorker *waker = REDAWorkerFactory_createWorker(factory, "waker");
    REDAWorker *owner = REDAWorkerFactory_createWorker(factory, "owner");
    REDAExclusiveArea *conditionArea = REDAWorkerFactory_createExclusiveArea(factory, CONDITION_AREA_LEVEL);
    REDAExclusiveArea *waitSetArea = REDAWorkerFactory_createExclusiveArea(factory, WAIT_SET_AREA_LEVEL);
    ASSERT_TRUE(main != nullptr && waker != nullptr && owner != nullptr);
    ASSERT_TRUE(conditionArea != nullptr && waitSetArea != nullptr);
    PRESCondition condition = {};
    PRESCondition_init(&condition, nullptr, conditionArea, main);
    // Static so that the finalizer, a lambda without captures, can reach it; set to zero apart
    // from its definition so that running the test again in one process starts afresh.
    static std::atomic<int32_t> finalized{0};
    finalized = 0;
    // The finalizer gets the wait set and has to delete the fixture around it. The cast is valid
    // only for a standard-layout type whose first member is the wait set, so keep it in front.
    static_assert(std::is_standard_layout_v<prestest::PsWaitSetFixture>, "the wait set leads the fixture");
    // Which thread comes first is left to chance, so many rounds are run to meet both orders.
    constexpr int32_t ROUNDS = 200;
    for (int32_t round = 0; round < ROUNDS; ++round) {
        // Made with a bare new because the finalizer deletes it; a smart pointer here would free
        // it a second time.
        auto *fixture = new prestest::PsWaitSetFixture(
            waitSetArea, QAVOsapiSemaphore_new(QAVOsapiSemaphore_KIND_SIGNAL, nullptr));
        ASSERT_NE(fixture->waitSet.semaphore, nullptr);
        fixture->waitSet.holdCount = 1;
        fixture->waitSet.finalize = [](PRESWaitSet *waitSet) {
            // The semaphore goes first, as its pointer is read from the wait set that the next
            // line frees. The count is raised last, once both are gone.
            QAVOsapiSemaphore_delete(waitSet->semaphore);
            delete reinterpret_cast<prestest::PsWaitSetFixture *>(waitSet);
            finalized.fetch_add(1);
        };
        // The round before left the condition true. From false, the set in the waking thread is a
        // real change and an event for the new wait set.
        ASSERT_TRUE(PRESCondition_set_trigger_valueI(&condition, PRES_CONDITION_TRIGGER_FALSE, main));
        ASSERT_TRUE(fixture->attach(&condition));
        fixture->beginWait(1);
        // Holding the area around the set puts the give off until the leave, which widens the gap
        // in which the other thread may release. If the detach came first, the set finds no wait
        // set and only changes the value.
        std::thread wake([&] {
            EXPECT_TRUE(REDAWorker_enterExclusiveArea(waker, nullptr, conditionArea));
            EXPECT_TRUE(PRESCondition_set_trigger_valueI(&condition, PRES_CONDITION_TRIGGER_TRUE, waker));
            EXPECT_TRUE(REDAWorker_leaveExclusiveArea(waker, nullptr, conditionArea));
        });
        // Detaches before releasing, so that no new wake-up can find the wait set once the owner's
        // hold is gone. The fixture may be freed by the release and is not touched after it.
        std::thread release([&] {
            EXPECT_TRUE(PRESCondition_detach(&condition, owner));
            PRESWaitSet_release(&fixture->waitSet);
        });
        wake.join();
        release.join();
        // One more than the rounds before: a wait set finalized twice or not at all shows in the
        // very round it happens. Both threads are joined by then, so no finalizer is still to
        // come.
        ASSERT_EQ(finalized.load(), round + 1);
    }
    REDAWorkerFactory_destroyExclusiveArea(factory, waitSetArea);
    REDAWorkerFactory_destroyExclusiveArea(factory, conditionArea);
    REDAWorkerFactory_delete(factory);
}

}  // namespace
