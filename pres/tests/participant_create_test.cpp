// Creation and deletion of the participant: the default property with its tables and pools,
// the property's effect on pools and the user object, a failure at every allocation of the
// creation, and the deletion of a participant that was never shut down.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/log/advlog.h"
#include "platform/osapi/heap.h"
#include "platform/osapi/heap_test_support.h"
#include "platform/tests/log_capture.h"
#include "pres/tests/participant_fixture.h"
#include "pres/tests/participant_fixture_util.h"

namespace prestest {
namespace {

// Refuses exactly one allocation: the one whose number, counted from 0, equals failAt. The counter
// moves on even then, so later calls succeed and the cleanup after the failure is tested under
// normal conditions. Zeroed allocations and reallocations share one count. The members are static
// because the heap takes plain function pointers.
struct FailingAllocator {
    static int64_t calls;
    static int64_t failAt;
    static void *allocateZeroed(size_t size) { return calls++ == failAt ? nullptr : calloc(1, size); }
    // A refusal leaves the old block untouched, as realloc itself does when it fails, so the
    // caller still owns it.
    static void *reallocate(void *block, size_t size) {
        return calls++ == failAt ? nullptr : realloc(block, size);
    }
    static void release(void *block) { free(block); }
};
int64_t FailingAllocator::calls = 0;
// No call has the number -1, so nothing is refused until a test sets a number of its own.
int64_t FailingAllocator::failAt = -1;
const QAVOsapiHeapSystemAllocator FAILING_ALLOCATOR = {
    FailingAllocator::allocateZeroed, FailingAllocator::reallocate, FailingAllocator::release};

// Kept global because the plugin callbacks have no other way to reach it; a test that checks it
// has to reset it first.
struct TypeCounts {
    int attached = 0;
    int detached = 0;
};
TypeCounts g_typeCounts;

// Returns the address of the counters as the attached data. It is not null and needs no release,
// so the detaching function has nothing to do but count.
PRESTypePluginParticipantData countingAttach(void *, const PRESTypePluginParticipantInfo *, int, void *,
                                             DDS_TypeCode *) {
    ++g_typeCounts.attached;
    return &g_typeCounts;
}

void countingDetach(PRESTypePluginParticipantData) {
    ++g_typeCounts.detached;
}

// A null property: the active facade, the default sizes, pools for 256 octets, the placeholder
// filter registered.
TEST(ParticipantCreate, ANullPropertyGivesTheDefaultTablesPoolsAndFilter) {
    ParticipantFixture f(false);
    // Called directly, since the point is the null property in the eleventh argument; the other
    // tests hand over a property at that place or go through the fixture.
    PRESParticipant *p = PRESParticipant_new(
        &f.guid, f.configurator, f.workerFactory, f.activeDatabase, f.clock, f.clock, f.participantArea,
        f.recordArea, nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr, f.worker);
    ASSERT_NE(p, nullptr);
    // Handing the participant to the fixture makes it part of the fixture's cleanup.
    f.participant = p;
    EXPECT_EQ(p->state, PRES_PARTICIPANT_STATE_CREATED);
    EXPECT_EQ(p->self, p);
    EXPECT_EQ(p->property.passiveFacade, 0);
    EXPECT_EQ(p->property.protocolVersion, 0x0201);
    EXPECT_EQ(p->property.vendorId, 0x0101);
    EXPECT_EQ(p->property.defaultUnicastLocators.locators[3].transport, -1);
    EXPECT_EQ(p->property.productVersion.release, 48);
    EXPECT_EQ(p->livelinessUpdateRate.sec, QAVClockTime_INFINITE_SEC);
    // An infinite duration has the infinite seconds value and all bits of the fraction set; both
    // halves have to be right.
    EXPECT_EQ(p->livelinessUpdateRate.frac, 0xffffffffu);
    EXPECT_EQ(p->userObject, nullptr);
    EXPECT_NE(p->facade, nullptr);
    // Slot number with the initial and maximal record count expected of its table; -1 means no
    // limit.
    struct Expected {
        int32_t slot;
        int32_t initial;
        int32_t maximal;
    } tables[] = {{PRES_PARTICIPANT_TABLE_STRING, 8, -1},
                  {PRES_PARTICIPANT_TABLE_LOCAL_TYPE, 8, -1},
                  {PRES_PARTICIPANT_TABLE_LOCAL_TOPIC, 8, 1024},
                  {PRES_PARTICIPANT_TABLE_FLOW_CONTROLLER, 4, -1},
                  {PRES_PARTICIPANT_TABLE_CONTENT_FILTERED_TOPIC, 4, -1},
                  {PRES_PARTICIPANT_TABLE_CONTENT_FILTER_TYPE, 4, -1},
                  {PRES_PARTICIPANT_TABLE_CONTENT_FILTERED_GROUP, 4, -1},
                  {PRES_PARTICIPANT_TABLE_TOPIC_TYPE, 8, -1},
                  {PRES_PARTICIPANT_TABLE_REMOTE_PARTICIPANT, 8, 4096},
                  {PRES_PARTICIPANT_TABLE_IGNORED_ENTITY, 8, -1},
                  {PRES_PARTICIPANT_TABLE_TOPIC_SEMAPHORE, 8, 1024}};
    // The slot leads both to the table and to its name, so a change in the order of either list
    // shows up here.
    for (const Expected &e : tables) {
        REDATable *table = Pres_table(p, e.slot, f.worker);
        ASSERT_NE(table, nullptr);
        EXPECT_STREQ(table->name, PRES_PARTICIPANT_TABLE_NAMES[e.slot]);
        EXPECT_EQ(table->recordPool->property.growth.initial, e.initial) << table->name;
        EXPECT_EQ(table->recordPool->property.growth.maximal, e.maximal) << table->name;
        EXPECT_EQ(table->records->bucketCount, 1) << table->name;
    }
    // These slots are second cursors, not tables of their own, and must lead to the same table as
    // the first.
    EXPECT_EQ(Pres_table(p, PRES_PARTICIPANT_CURSOR_LOCAL_TOPIC_2, f.worker),
              Pres_table(p, PRES_PARTICIPANT_TABLE_LOCAL_TOPIC, f.worker));
    EXPECT_EQ(Pres_table(p, PRES_PARTICIPANT_CURSOR_REMOTE_PARTICIPANT_2, f.worker),
              Pres_table(p, PRES_PARTICIPANT_TABLE_REMOTE_PARTICIPANT, f.worker));
    // The user-data pool starts with one buffer, the name and property-list pools with one more
    // than the remote participant table.
    const REDAFastBufferPool *userData = p->remoteParticipantUserDataFastBufferPool;
    // Derived from the defaults: 256 octets of user data and one more make 257, and at most 4096
    // remote participants and the local one make 4097.
    EXPECT_EQ(userData->bufferSize, 257);
    EXPECT_EQ(userData->property.growth.initial, 1);
    EXPECT_EQ(userData->property.growth.maximal, 4097);
    const REDAFastBufferPool *names = p->remoteParticipantParticipantNameFastBufferPool;
    EXPECT_EQ(names->bufferSize, 256);
    // The remote participant table starts with 8 records, and one more for the participant itself
    // makes 9.
    EXPECT_EQ(names->property.growth.initial, 9);
    EXPECT_EQ(names->property.growth.maximal, 4097);
    EXPECT_EQ(names->property.zeroBufferContent, 1);
    EXPECT_EQ(p->remoteParticipantPropertyListFastBufferPool->property.growth.initial, 9);
    EXPECT_EQ(p->localTopicTopicDataFastBufferPool->bufferSize, 256);
    EXPECT_EQ(p->localTopicTopicDataFastBufferPool->property.growth.maximal, 1024);
    EXPECT_EQ(p->contentfilterPropertyPool->bufferSize, 256);
    // The participant's own user data and property list hold their buffers already.
    EXPECT_EQ(Pres_buffersOut(userData), 1);
    EXPECT_EQ(p->property.userData.maximum, 257);
    EXPECT_EQ(p->property.propertyList.maximum, 32);

    PRESContentFilterCompileFunction compile = nullptr;
    PRESContentFilterEvaluateFunction evaluate = nullptr;
    ASSERT_TRUE(PRESParticipant_lookupContentFilterType(p, "QAVSQLFILTER", &compile, &evaluate, nullptr,
                                                        nullptr, nullptr, nullptr, nullptr, false, f.worker));
    // Starts at 5 so that the compile function has to write 0 itself to pass.
    int32_t error = 5;
    EXPECT_EQ(compile(nullptr, nullptr, "x > 1", nullptr, 0, nullptr, nullptr, &error),
              reinterpret_cast<void *>(static_cast<uintptr_t>(0xDEADC0DE)));
    EXPECT_EQ(error, 0);
    EXPECT_TRUE(evaluate(nullptr, nullptr, nullptr, nullptr));
}

// Creates a participant for each case from the default property with five fields replaced, and
// checks which pools exist and where the user object lies.
TEST(ParticipantCreate, ThePropertyDecidesThePoolsAndTheUserObject) {
    struct Case {
        const char *name;
        int32_t userDataMax;
        int32_t propertyListMax;
        int32_t remoteMaximal;
        int32_t objectSize;
        int32_t objectAlignment;
    } cases[] = {{"no user data", 0, 32, 4096, 0, 0},
                 {"no property list", 256, 0, 4096, 0, 0},
                 {"unlimited remote participants", 256, 32, -1, 0, 0},
                 {"user object 40 at 8", 256, 32, 4096, 40, 8},
                 {"user object 16 at 64", 256, 32, 4096, 16, 64}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new fixture for each round, so that no participant or table of the round before is
        // left in the database.
        ParticipantFixture f;
        PRESParticipantProperty property = PRES_PARTICIPANT_PROPERTY_DEFAULT;
        property.participantUserDataMaxLength = c.userDataMax;
        property.participantPropertyListMaxLength = c.propertyListMax;
        property.remoteParticipantTable.maximal = c.remoteMaximal;
        property.participantUserObjectSize = c.objectSize;
        property.participantUserObjectAlignment = c.objectAlignment;
        PRESParticipant *p = f.create(&property);
        ASSERT_NE(p, nullptr);
        // A maximum length of 0 means that no pool is made, and then the participant has no buffer
        // of its own either.
        EXPECT_EQ(p->remoteParticipantUserDataFastBufferPool != nullptr, c.userDataMax > 0);
        EXPECT_EQ(p->property.userData.buffer != nullptr, c.userDataMax > 0);
        EXPECT_EQ(p->remoteParticipantPropertyListFastBufferPool != nullptr, c.propertyListMax > 0);
        // One buffer more than remote participants, as 4096 gives 4097. No limit has to stay -1:
        // adding one to it would give 0.
        EXPECT_EQ(p->remoteParticipantParticipantNameFastBufferPool->property.growth.maximal,
                  c.remoteMaximal < 0 ? -1 : c.remoteMaximal + 1);
        if (c.objectSize == 0) {
            EXPECT_EQ(p->userObject, nullptr);
            continue;
        }
        // The user object shares the participant's memory block and starts at the first aligned
        // address after the structure. If the structure ended at 0x1014 with an alignment of 64,
        // the division would round it up to 0x1040; an end already at 0x1040 would stay.
        const uintptr_t end = reinterpret_cast<uintptr_t>(p) + sizeof(PRESParticipant);
        const uintptr_t expected = (end + c.objectAlignment - 1) / c.objectAlignment * c.objectAlignment;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p->userObject), expected);
        // The block itself has to meet the object's alignment too, also when that is as large as
        // 64.
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % c.objectAlignment, 0u);
        memset(p->userObject, 0xAB, c.objectSize);  // the whole area is the caller's
    }
}

// Every allocation of the creation is made to fail once: each time the creation returns NULL,
// logs the step, and leaves no table of its own behind (the fixture proves the database empty
// and the sanitizer that nothing leaked).
TEST(ParticipantCreate, AFailureAtAnyAllocationLeavesNothingBehind) {
    ParticipantFixture f;
    PRESParticipantProperty property = PRES_PARTICIPANT_PROPERTY_DEFAULT;
    property.passiveFacade = 1;
    // A name gives the creation one more thing to store, and it is checked after the one creation
    // that gets through.
    char name[] = "failing";
    property.participantName = name;
    LogCapture capture(&QAVLog_g_maskPres);
    // Collects the tables whose creation was seen to fail. A set, because several refused
    // allocations can hit the same table.
    std::set<std::string> tablesFailed;
    int64_t failures = 0;
    // The loop normally ends at the break; the bound only stops it from running without end.
    // Should it ever be reached, the check for a participant after the loop fails.
    for (int64_t failAt = 0; failAt < 100000; ++failAt) {
        // Without this, messages of an earlier round would count for this one.
        capture.clear();
        FailingAllocator::calls = 0;
        FailingAllocator::failAt = failAt;
        // Installed only around the creation, so the test's own work and the deletion below are
        // neither counted nor refused.
        QAVOsapiHeap_setSystemAllocator(&FAILING_ALLOCATOR);
        PRESParticipant *p = f.create(&property);
        QAVOsapiHeap_setSystemAllocator(nullptr);
        // If the creation makes 200 allocations, they are numbered 0 to 199. With failAt at 199
        // the count still exceeds it; at 200 the count equals it, so nothing was refused. The
        // participant of that round is kept for the checks after the loop.
        if (p != nullptr && FailingAllocator::calls <= failAt) {
            break;  // no allocation was refused: every step has been through
        }
        if (p != nullptr) {
            // Has to go before the next round, which creates into the same fixture and database.
            f.destroy();  // a refusal the creation could absorb
            continue;
        }
        ++failures;
        for (const char *table : PRES_PARTICIPANT_TABLE_NAMES) {
            if (capture.contains(std::string("PRESParticipant_new:!create table ") + table + "\n")) {
                tablesFailed.insert(table);
            }
            // The cleanup runs before the search by name, and after it no table of the failed
            // participant may be found.
            REDAWeakReference found;
            ASSERT_FALSE(REDADatabase_cleanup(f.database, nullptr, f.worker) &&
                         REDADatabase_findTable(f.database, &found, table, f.worker))
                << table << " outlived the failed creation at " << failAt;
        }
    }
    // Guards against a loop that ended early: with few failures the checks inside it would have
    // proved little.
    EXPECT_GT(failures, 30);
    EXPECT_EQ(tablesFailed.size(), (size_t)PRES_PARTICIPANT_TABLE_COUNT)
        << "every table's creation failed once";
    ASSERT_NE(f.participant, nullptr);
    EXPECT_STREQ(f.participant->property.participantName, "failing");
}

TEST(ParticipantCreate, RefusesANameTooLongAndAnActiveDatabaseWithoutDatabase) {
    ParticipantFixture f;
    LogCapture capture(&QAVLog_g_maskPres);
    PRESParticipantProperty property = PRES_PARTICIPANT_PROPERTY_DEFAULT;
    // 256 characters need 257 octets with their NUL, one more than the name buffers of 256 hold;
    // 255 would be the longest that fits.
    std::string longName(256, 'n');
    property.participantName = longName.data();
    EXPECT_EQ(f.create(&property), nullptr);
    EXPECT_TRUE(capture.contains("PRESParticipant_storeMutableProperty:!copy sequence for Participant\n"));

    // Zeroed, so it names no database. The remaining arguments are the fixture's usual ones, which
    // leaves this as the cause of the refusal. It takes a direct call, since the fixture would
    // pass its own active database.
    QAVEventActiveDatabase empty{};
    PRESParticipantProperty active = PRES_PARTICIPANT_PROPERTY_DEFAULT;
    EXPECT_EQ(PRESParticipant_new(&f.guid, f.configurator, f.workerFactory, &empty, f.clock, f.clock,
                                  f.participantArea, f.recordArea, nullptr, nullptr, &active, nullptr, 0,
                                  nullptr, nullptr, nullptr, f.worker),
              nullptr);
    EXPECT_TRUE(capture.contains("PRESParticipant_new:!create db\n"));
}

// A participant that was never enabled is deleted with remote participants and a registered
// type in its tables: the type is detached, the records' buffers go back to the pools before
// the pools go (no "all buffers returned" warning), and the tables leave the database.
TEST(ParticipantCreate, DeletingAParticipantNeverShutDownRemovesItsTablesAndTheirRecords) {
    for (bool passive : {true, false}) {
        SCOPED_TRACE(passive ? "passive facade" : "active facade");
        // Cleared in each round, because each one expects exactly one detachment.
        g_typeCounts = {};
        {
            ParticipantFixture f(passive);
            PRESParticipant *p = f.create();
            ASSERT_NE(p, nullptr);
            PRESTypePlugin plugin{};
            plugin.onParticipantAttached = countingAttach;
            plugin.onParticipantDetached = countingDetach;
            plugin.typeName = "T";
            ASSERT_TRUE(PRESParticipant_registerType(p, nullptr, &plugin, "T", nullptr, f.worker));
            unsigned char octets[4] = {1, 2, 3, 4};
            char remoteName[] = "remote";
            // The host differs each time, which gives three prefixes and so three separate remote
            // participants, each with its own user data buffer.
            for (uint32_t host = 1; host <= 3; ++host) {
                PRESRemoteParticipantProperty remote{};
                remote.leaseDuration = {10, 0};
                remote.userData = {4, 4, octets};
                remote.participantName = remoteName;
                const MIGGuidPrefix prefix = {host, 2, 3};
                ASSERT_TRUE(PRESParticipant_assertRemoteParticipant(p, nullptr, &prefix, &remote, f.worker));
            }
            // Three buffers for the remote participants and one for the participant itself.
            EXPECT_EQ(Pres_buffersOut(p->remoteParticipantUserDataFastBufferPool), 4);
            // Opened only now, so the text examined below comes from the deletion alone.
            LogCapture capture(&QAVLog_g_maskReda);
            f.destroy();
            EXPECT_EQ(std::string::npos, capture.text().find("all buffers returned")) << capture.text();
            EXPECT_EQ(g_typeCounts.detached, 1);
        }  // the fixture proves the database empty
    }
}

// The participant's own factory is added to the advanced logger, so that the facade's threads
// (workers of that factory) log with contexts of their own; deletion removes it again.
thread_local REDAWorker *t_worker = nullptr;
// The logger finds and sets the calling thread's worker through this pair. The variable exists
// once per thread, so what the test thread sets is not seen by the event thread, which starts out
// with null.
REDAWorker *getWorker(ADVLOGLoggerWorkerAccessor *) {
    return t_worker;
}
void setWorker(ADVLOGLoggerWorkerAccessor *, REDAWorker *worker) {
    t_worker = worker;
}

TEST(ParticipantCreate, TheParticipantsWorkersGetLoggerContextsWhileItLives) {
    // The logger gets a factory of its own, apart from the participant's. It is deleted only after
    // the logger is finalized.
    REDAWorkerFactory *loggerFactory = REDAWorkerFactory_new(4);
    const ADVLOGLoggerWorkerAccessor accessor = {getWorker, setWorker, nullptr};
    ASSERT_EQ(ADVLOGLogger_init(loggerFactory, &accessor, nullptr, nullptr), 1);
    const QAVLogMessageTemplate context = {0x020f1001, "D%04d"};
    {
        ParticipantFixture f;
        REDAWorker *w = REDAWorkerFactory_createWorker(f.workerFactory, "rEvt");
        // The worker comes from the participant's factory, which the logger does not know yet, so
        // entering a context gives null.
        EXPECT_EQ(ADVLOGLogger_enterContext(w, &context, 1, nullptr), nullptr);
        ASSERT_NE(f.create(), nullptr);
        // The worker is older than the participant, so adding the factory has to serve workers
        // that already exist, not just those made later.
        EXPECT_EQ(ADVLOGLogger_enterContext(w, &context, 1, nullptr), w);
        f.destroy();
        EXPECT_EQ(ADVLOGLogger_enterContext(w, &context, 2, nullptr), nullptr);
        // Returned while the fixture, whose factory made it, is still there.
        REDAWorkerFactory_destroyWorker(f.workerFactory, w);
    }
    ADVLOGLogger_finalize();
    REDAWorkerFactory_delete(loggerFactory);
}

// A facade thread of the participant (its event thread) logs with a context of its own: the
// participant's factory serves the logger's per-worker state to its threads.
struct RecordingDevice {
    ADVLOGLoggerDevice device{};  // first: handed back to the write function
    // The event thread adds lines while the test thread reads them, so both take this lock.
    std::mutex mutex;
    std::vector<std::string> lines;
};

void recordLine(ADVLOGLoggerDevice *device, REDAWorker *, const char *line) {
    RecordingDevice *recording = reinterpret_cast<RecordingDevice *>(device);
    std::lock_guard<std::mutex> lock(recording->mutex);
    // Stores a copy, since the text is the logger's and need not last beyond the call.
    recording->lines.emplace_back(line);
}

struct ContextEvent {
    QAVEventGeneratorListener listener;  // first: the generator hands it back
    std::mutex mutex;
    std::condition_variable done;
    // Tells the waiting test that the event has really run, so neither an early wake-up nor a
    // notification sent before the wait can mislead it.
    bool fired = false;
    bool entered = false;
};

const QAVLogMessageTemplate CONTEXT_DOMAIN_d = {0x020f1001, "D%04d"};
const QAVLogMessageTemplate LINE_s = {0x020d3f00, "%s\n"};

// Runs on the participant's event thread. It enters a context, logs one line inside it, leaves the
// context, and only then reports to the waiting test, so the line has been logged when the test
// goes on.
int logInContext(QAVEventGeneratorListener *listener, QAVClockTime *, QAVClockTime *, const QAVClockTime *,
                 const QAVClockTime *, const QAVClockTime *, const void *, REDAWorker *worker) {
    ContextEvent *event = reinterpret_cast<ContextEvent *>(listener);
    // No worker is passed, so the logger has to find out by itself which one belongs to this
    // thread; the answer must be the worker the generator gave this callback.
    const bool entered = ADVLOGLogger_enterContext(nullptr, &CONTEXT_DOMAIN_d, 7, nullptr) == worker;
    QAVLog_printMessage("onEvent", &LINE_s, "from the event thread");
    ADVLOGLogger_leaveContext(nullptr, &CONTEXT_DOMAIN_d);
    std::lock_guard<std::mutex> lock(event->mutex);
    // Set under the lock together with fired, so a test that sees fired also sees this result.
    event->entered = entered;
    event->fired = true;
    event->done.notify_all();
    return 0;
}

TEST(ParticipantLoggerConcurrency, TheEventThreadLogsWithAContextOfItsOwn) {
    REDAWorkerFactory *loggerFactory = REDAWorkerFactory_new(4);
    const ADVLOGLoggerWorkerAccessor accessor = {getWorker, setWorker, nullptr};
    ASSERT_EQ(ADVLOGLogger_init(loggerFactory, &accessor, nullptr, nullptr), 1);
    // Declared before finalizeLogger: locals are destroyed in reverse order, so the logger is
    // finalized while this device still exists, even when an assertion ends the test early.
    RecordingDevice recording;
    // Whatever the outcome, the logger leaves the core log and goes, with its factory, before the
    // device it writes to leaves this stack: a later test's log line must not reach it.
    const std::unique_ptr<REDAWorkerFactory, void (*)(REDAWorkerFactory *)> finalizeLogger(
        loggerFactory, [](REDAWorkerFactory *factory) {
            // The logger goes before the factory it was set up with.
            ADVLOGLogger_finalize();
            REDAWorkerFactory_delete(factory);
        });
    recording.device.kind = 100;
    recording.device.write = recordLine;
    recording.device.maxCapacity = 0xffffffffu;
    ASSERT_EQ(ADVLOGLogger_setDevice(0, &recording.device, nullptr, ADVLOG_SCOPE_GLOBAL), 1);
    // From here on messages of the core log reach the device; without it the line printed by the
    // event would not be recorded.
    ADVLOGLogger_attachToLog();
    // Outside the inner block, so that it outlives the participant whose event thread uses it.
    ContextEvent event;
    event.listener = {logInContext, nullptr};
    {
        // An active facade, since the test needs the participant's own event thread to run the
        // listener.
        ParticipantFixture f(false);
        ASSERT_NE(f.create(), nullptr);
        COMMENDFacade *facade = PRESParticipant_getFacade(f.participant);
        const QAVClockTime zero = QAVClockTime_ZERO;
        ASSERT_TRUE(facade->eventGenerator->postEvent(facade->eventGenerator, &zero, &zero, &event.listener,
                                                      nullptr, 0));
        std::unique_lock<std::mutex> lock(event.mutex);
        // The condition is also tested before waiting, so an event that has already fired is not
        // lost. The time limit turns an event that does not come into a failed test instead of a
        // hanging one.
        ASSERT_TRUE(event.done.wait_for(lock, std::chrono::seconds(10), [&] { return event.fired; }));
        EXPECT_TRUE(event.entered);
    }
    ADVLOGLogger_detachFromLog();
    std::lock_guard<std::mutex> lock(recording.mutex);
    bool found = false;
    // Other lines may have been recorded as well, so the whole list is searched.
    for (const std::string &line : recording.lines) {
        // The number 7 in "D%04d" gives D0007, followed by the method name and the text. The line
        // carries this prefix only if the context was entered on the thread that logged it.
        found = found || line == "[D0007]onEvent:from the event thread\n";
    }
    EXPECT_TRUE(found);
}

}  // namespace
}  // namespace prestest
