// The listener chain of local endpoint statuses: which level a status goes to, what the
// status condition and the record keep afterwards, data available against data on readers,
// the order of pending statuses, and the notify events with installing an endpoint listener.

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/event/event_generator.h"
#include "platform/tests/log_capture.h"
#include "pres/participant/status_condition.h"
#include "pres/service/ps_group.h"
#include "pres/service/ps_local_endpoint.h"
#include "pres/service/ps_notify.h"
#include "pres/service/ps_service.h"
#include "pres/service/ps_status.h"
#include "pres/tests/ps_endpoint_fixture.h"
#include "pres/tests/ps_waitset_fixture.h"

namespace {

// The data-available bit in the form the tests need it: as a listener mask bit, as a bit of a
// reader's status condition, and as the bit PRESPsService_getReaderStatusChanges reports while
// dataAvailablePending is set.
constexpr uint32_t DATA_AVAILABLE = 0x80;

// None has two uses: in the case tables it means that no listener may be called, and from levelOf
// it means that the address was not registered.
enum class Level { None, Endpoint, Group, Service };

// Turns a level into a word so that a failed EXPECT_STREQ prints "group" against "service" instead
// of raw enum values. None falls through to the default.
const char *levelName(Level level) {
    switch (level) {
        case Level::Endpoint:
            return "endpoint";
        case Level::Group:
            return "group";
        case Level::Service:
            return "service";
        default:
            return "none";
    }
}

// One listener call, with its values copied at the time of the call. The copy matters because a
// delivery sets the changes in the endpoint's record back to zero, so a test could not read them
// there afterwards. For dataOnReaders the handle is the reader group, otherwise it is the
// endpoint.
struct Call {
    Level level;
    std::string slot;
    const void *handle;
    // The change counts in the order the slot passes them, with unused places zero. A matched
    // status fills [0] with the total change and [1] with the current change; the reliable queue
    // status fills all four, one for each event kind.
    int32_t changes[4];
};

// What the listeners of a test were called with. Listeners may run on the event thread.
struct Recorder {
    // Guards calls, which a listener may append to while the test thread reads. The levels list is
    // filled during set-up, before the test triggers a delivery.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Call> calls;
    std::vector<std::pair<const void *, Level>> levels;  // listener address -> level

    // Finds the level by the address a slot was called with. A reader group listener starts with
    // its plain reader listener, so both have the same address: a dataAvailable call and a
    // dataOnReaders call from one group listener match the same entry.
    Level levelOf(const void *listener) {
        for (const auto &entry : levels) {
            if (entry.first == listener) {
                return entry.second;
            }
        }
        return Level::None;
    }
    // Called from the slot functions. The level is looked up here and stored with the call, so
    // later checks don't depend on the listener pointer. Statuses with fewer than four counts
    // leave the rest at the default 0.
    void record(const void *listener, const char *slot, const void *handle, int32_t a = 0, int32_t b = 0,
                int32_t c = 0, int32_t d = 0) {
        std::lock_guard<std::mutex> lock(mutex);
        calls.push_back({levelOf(listener), slot, handle, {a, b, c, d}});
        changed.notify_all();
    }
    // Returns a copy, so the test can walk the calls without holding the lock while further calls
    // may be added.
    std::vector<Call> snapshot() {
        std::lock_guard<std::mutex> lock(mutex);
        return calls;
    }
    // True once count calls were recorded; waits at most 10 s.
    bool waitFor(size_t count) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10), [&] { return calls.size() >= count; });
    }
    // Drops the calls but keeps the registered levels, so a test can clear between two deliveries
    // and still have its listeners recognised.
    void clear() {
        std::lock_guard<std::mutex> lock(mutex);
        calls.clear();
    }
};

// The slot functions get no user data, so this global is how they reach the recorder of the
// running test. SetUp sets it and TearDown nulls it; the slots dereference it without a check, so
// a listener must not run outside that span.
Recorder *g_recorder = nullptr;

// ---- the slots, writer side ----

void onOfferedDeadlineMissed(PRESPsWriterListener *l, PRESPsWriter *w, const PRESDeadlineMissedStatus *s,
                             REDAWorker *) {
    // The same function sits in the endpoint, group and service listeners. Passing on the listener
    // pointer is what lets the recorder tell those levels apart.
    g_recorder->record(l, "offeredDeadlineMissed", w, s->totalCountChange);
}
void onOfferedIncompatibleQos(PRESPsWriterListener *l, PRESPsWriter *w, const PRESIncompatibleQosStatus *s,
                              REDAWorker *) {
    g_recorder->record(l, "offeredIncompatibleQos", w, s->totalCountChange);
}
void onLivelinessLost(PRESPsWriterListener *l, PRESPsWriter *w, const PRESCountStatus *s, REDAWorker *) {
    g_recorder->record(l, "livelinessLost", w, s->totalCountChange);
}
void onWriterLivelinessChanged(PRESPsWriterListener *l, PRESPsWriter *w, const PRESLivelinessChangedStatus *s,
                               REDAWorker *) {
    // Recorded under the name of the writer's status bit, reliable reader activity, although the
    // slot takes a liveliness-changed status. The alive change goes to place 0 and the not-alive
    // change to place 1, as on the reader side.
    g_recorder->record(l, "reliableReaderActivity", w, s->aliveCountChange, s->notAliveCountChange);
}
void onPublicationMatched(PRESPsWriterListener *l, PRESPsWriter *w, const PRESMatchedStatus *s,
                          REDAWorker *) {
    g_recorder->record(l, "publicationMatched", w, s->totalCountChange, s->currentCountChange);
}
void onReliableWriterCacheChanged(PRESPsWriterListener *l, PRESPsWriter *w, const PRESReliableQueueStatus *s,
                                  REDAWorker *) {
    // Event i goes to place i, so a change in the wrong event kind shows up as a wrong index. A
    // change of 6 in events[3], for example, is recorded as 0, 0, 0, 6.
    g_recorder->record(l, "reliableWriterCache", w, s->events[0].totalCountChange,
                       s->events[1].totalCountChange, s->events[2].totalCountChange,
                       s->events[3].totalCountChange);
}

// ---- reader side ----

void onRequestedDeadlineMissed(PRESPsReaderListener *l, PRESPsReader *r, const PRESDeadlineMissedStatus *s,
                               REDAWorker *) {
    g_recorder->record(l, "requestedDeadlineMissed", r, s->totalCountChange);
}
void onRequestedIncompatibleQos(PRESPsReaderListener *l, PRESPsReader *r, const PRESIncompatibleQosStatus *s,
                                REDAWorker *) {
    g_recorder->record(l, "requestedIncompatibleQos", r, s->totalCountChange);
}
void onSampleRejected(PRESPsReaderListener *l, PRESPsReader *r, const PRESSampleRejectedStatus *s,
                      REDAWorker *) {
    g_recorder->record(l, "sampleRejected", r, s->totalCountChange);
}
void onReaderLivelinessChanged(PRESPsReaderListener *l, PRESPsReader *r, const PRESLivelinessChangedStatus *s,
                               REDAWorker *) {
    g_recorder->record(l, "livelinessChanged", r, s->aliveCountChange, s->notAliveCountChange);
}
void onSampleLost(PRESPsReaderListener *l, PRESPsReader *r, const PRESCountStatus *s, REDAWorker *) {
    g_recorder->record(l, "sampleLost", r, s->totalCountChange);
}
void onSubscriptionMatched(PRESPsReaderListener *l, PRESPsReader *r, const PRESMatchedStatus *s,
                           REDAWorker *) {
    g_recorder->record(l, "subscriptionMatched", r, s->totalCountChange, s->currentCountChange);
}
void onDataAvailable(PRESPsReaderListener *l, PRESPsReader *r, REDAWorker *) {
    // This slot gets no status structure, so the recorded changes are four zeros and the tests
    // check only the slot, the level and the handle.
    g_recorder->record(l, "dataAvailable", r);
}
void onDataOnReaders(PRESPsReaderGroupListener *l, PRESPsReaderGroup *g, REDAWorker *) {
    // The handle here is the reader group and not a reader, since data on readers is announced for
    // the group as a whole.
    g_recorder->record(l, "dataOnReaders", g);
}

// The initialisers are positional and must follow the field order of the listener structure. The
// trailing slots are null because no test here triggers them. The writer group listener and the
// writer part of the service listener are filled from this same constant.
constexpr PRESPsWriterListener WRITER_LISTENER = {onOfferedDeadlineMissed,
                                                  onOfferedIncompatibleQos,
                                                  onLivelinessLost,
                                                  onWriterLivelinessChanged,
                                                  onPublicationMatched,
                                                  onReliableWriterCacheChanged,
                                                  nullptr,
                                                  nullptr,
                                                  nullptr,
                                                  nullptr,
                                                  nullptr};
// Positional as well, with onDataAvailable after the six status slots. Group and service listeners
// embed this value and add onDataOnReaders behind it.
constexpr PRESPsReaderListener READER_LISTENER = {onRequestedDeadlineMissed,
                                                  onRequestedIncompatibleQos,
                                                  onSampleRejected,
                                                  onReaderLivelinessChanged,
                                                  onSampleLost,
                                                  onSubscriptionMatched,
                                                  onDataAvailable,
                                                  nullptr};

// One of each listener, known to the recorder by level.
struct Listeners {
    // The recorder identifies these members by address, so the object must stay in place once it
    // is registered. Each level has its own copy of the slots for that reason: one shared listener
    // could not show which level was chosen.
    PRESPsWriterListener writer = WRITER_LISTENER;
    PRESPsWriterGroupListener writerGroup = WRITER_LISTENER;
    PRESPsReaderListener reader = READER_LISTENER;
    PRESPsReaderGroupListener readerGroup = {READER_LISTENER, onDataOnReaders};
    // The reader group part comes first and the writer part second. The chain hands a slot the
    // address of the matching part.
    PRESPsServiceListener service = {{READER_LISTENER, onDataOnReaders}, WRITER_LISTENER};

    void registerWith(Recorder &recorder) {
        // Assigning the whole list replaces earlier entries, so a repeated SetUp adds no
        // duplicates. For the service the two inner listeners are registered, since the slots are
        // called with their addresses. Group and service listeners carry the same functions as the
        // endpoint's, so without this list the calls would look alike.
        recorder.levels = {{&writer, Level::Endpoint},
                           {&reader, Level::Endpoint},
                           {&writerGroup, Level::Group},
                           {&readerGroup, Level::Group},
                           {&service.writerGroupListener, Level::Service},
                           {&service.readerGroupListener, Level::Service}};
    }
};

// A service record with only its listener fields in use, a writer and a reader in their
// records (enabled, in groups of the given kinds) and the listeners; no tables.
class ChainTest : public ::testing::Test {
protected:
    // Tests with case tables call this again by hand for each row, so it must rebuild the whole
    // state: a count, mask or condition left over from the previous row would change the next
    // result. Pointers and references into the records have to be taken after the call, because it
    // replaces the objects.
    void SetUp() override {
        g_recorder = &recorder;
        recorder.clear();
        listeners.registerWith(recorder);
        // Before the conditions they are attached to go.
        for (prestest::PsWaitSetFixture &waitSet : waitSets) {
            waitSet.clear();
        }
        service = std::make_unique<PRESPsService>();
        writer = std::make_unique<PRESPsServiceWriterRW>();
        reader = std::make_unique<PRESPsServiceReaderRW>();
        writerGroup = std::make_unique<PRESPsWriterGroup>();
        readerGroup = std::make_unique<PRESPsReaderGroup>();
        // The low byte of an object id is its kind; the digit separator sets it apart from the
        // entity's number. Tests that need another kind replace that byte and keep the rest.
        writerGroup->head.guid.objectId = 0x000001'08;
        readerGroup->head.guid.objectId = 0x000001'09;
        // Of the two groups, the reader group is the one whose status condition the tests look at:
        // delivering a reader's data touches it along with the reader's own condition.
        PRESStatusCondition_initialize(&readerGroup->statusCondition, nullptr, nullptr);

        // The handle lives inside the record itself, so the pointer stays good exactly as long as
        // the record does. On a real service the tests reach the same structure through the
        // endpoint that create returns.
        writer->handle = &writer->handleStorage;
        // Without the enabled state PRESPsService_getWriterStatusChanges reports nothing, whatever
        // the counts say, and the pending-status tests would find no work.
        writer->handle->head.state = PRES_ENTITY_STATE_ENABLED;
        writer->handle->head.guid.objectId = 0x800000'02;
        writer->handle->group = writerGroup.get();
        PRESStatusCondition_initialize(&writer->handle->statusCondition, nullptr, nullptr);
        PRESPsWriterStatusState_initialize(&writer->status);

        reader->handle = &reader->handleStorage;
        reader->handle->head.state = PRES_ENTITY_STATE_ENABLED;
        reader->handle->head.guid.objectId = 0x800000'07;
        reader->handle->group = readerGroup.get();
        PRESStatusCondition_initialize(&reader->handle->statusCondition, nullptr, nullptr);
        PRESPsReaderStatusState_initialize(&reader->status);
        // Each condition gets exactly one wait set, because expectCondition reads its counters
        // from the first one attached. Index 0 belongs to the writer, 1 to the reader and 2 to the
        // reader group.
        ASSERT_TRUE(waitSets[0].attach(&writer->handle->statusCondition.base));
        ASSERT_TRUE(waitSets[1].attach(&reader->handle->statusCondition.base));
        ASSERT_TRUE(waitSets[2].attach(&readerGroup->statusCondition.base));
    }
    void TearDown() override { g_recorder = nullptr; }

    // Installs the listener of each level that should have one, with the bit in the masks
    // that should hold it and every other bit in the rest.
    void installWriter(uint32_t bit, bool endpointMask, bool endpointListener, bool groupMask,
                       bool groupListener, bool serviceMask, bool serviceListener) {
        writer->listener = endpointListener ? &listeners.writer : nullptr;
        // A level that should lack the bit gets all the other bits instead of an empty mask. A
        // chain that merely tested for a non-zero mask would then stop at the wrong level and fail
        // the case.
        writer->listenerMask = endpointMask ? bit : PRES_LISTENER_MASK_ALL & ~bit;
        // The group's listener and mask sit on the writer's own record, so the chain finds them
        // there; the group object needs no listener for these tests. The reader's record is laid
        // out the same way.
        writer->groupListener = groupListener ? &listeners.writerGroup : nullptr;
        writer->groupListenerMask = groupMask ? bit : PRES_LISTENER_MASK_ALL & ~bit;
        installService(bit, serviceMask, serviceListener);
    }
    void installReader(uint32_t bit, bool endpointMask, bool endpointListener, bool groupMask,
                       bool groupListener, bool serviceMask, bool serviceListener) {
        reader->listener = endpointListener ? &listeners.reader : nullptr;
        reader->listenerMask = endpointMask ? bit : PRES_LISTENER_MASK_ALL & ~bit;
        reader->groupListener = groupListener ? &listeners.readerGroup : nullptr;
        reader->groupListenerMask = groupMask ? bit : PRES_LISTENER_MASK_ALL & ~bit;
        installService(bit, serviceMask, serviceListener);
    }
    void installService(uint32_t bit, bool serviceMask, bool serviceListener) {
        // One structure serves both sides: writer statuses go to its writerGroupListener and
        // reader statuses to its readerGroupListener.
        service->serviceListener = serviceListener ? &listeners.service : nullptr;
        service->serviceListenerMask = serviceMask ? bit : PRES_LISTENER_MASK_ALL & ~bit;
    }

    // A status condition raised undelivered keeps the bit and becomes true; a delivered one
    // only pulses. Either way its wait set hears one event.
    static void expectCondition(const PRESStatusCondition &condition, uint32_t bit, bool delivered) {
        // The wait set is found through the condition's own list, so the caller doesn't have to
        // say which fixture belongs to the condition. An empty list ends this helper but not the
        // calling test.
        const REDAInlineListNode *attached = REDAInlineList_getFirst(&condition.base.waitSets);
        ASSERT_NE(attached, nullptr);
        // The cast relies on the list node being at the start of PRESConditionWaitSetNode.
        const PRESWaitSet *waitSet = reinterpret_cast<const PRESConditionWaitSetNode *>(attached)->waitSet;
        // The counters add up from the moment of attaching, so this helper suits the first
        // delivery after SetUp; a second delivery would raise the count to 2.
        EXPECT_EQ(waitSet->eventCount, 1);
        // A delivered status must not leave the condition true, or a waiting thread would wake for
        // a change the listener has already had. That is why the event is counted while the true
        // count stays 0.
        if (delivered) {
            EXPECT_EQ(waitSet->trueCount, 0);
            EXPECT_EQ(condition.changedStatuses & bit, 0u);
            EXPECT_EQ(condition.base.triggerValue, 0);
        } else {
            EXPECT_EQ(waitSet->trueCount, 1);
            EXPECT_EQ(condition.changedStatuses & bit, bit);
            EXPECT_EQ(condition.base.triggerValue, 1);
        }
    }

    // The recorder and the listeners are kept across repeated SetUp calls, while the records below
    // are replaced. The listener addresses therefore stay the same for the whole test.
    Recorder recorder;
    Listeners listeners;
    std::unique_ptr<PRESPsService> service;
    std::unique_ptr<PRESPsServiceWriterRW> writer;
    std::unique_ptr<PRESPsServiceReaderRW> reader;
    std::unique_ptr<PRESPsWriterGroup> writerGroup;
    std::unique_ptr<PRESPsReaderGroup> readerGroup;
    // The writer's, the reader's and the reader group's; they go before the conditions.
    prestest::PsWaitSetFixture waitSets[3];
};

// Mask and listener vary independently at each level, because the chain treats them differently:
// the mask decides where the search stops, and the listener decides whether anybody is called
// there.
struct PrecedenceCase {
    const char *name;
    // A true mask means that it holds the tested bit; a false one holds all the other bits.
    bool endpointMask, endpointListener, groupMask, groupListener, serviceMask, serviceListener;
    Level expected;
};

// In the second row the endpoint's mask has the bit but its listener is null. The search ends
// there with None, although group and service both have mask and listener. In the third row the
// endpoint has a listener but not the bit, so the search goes on and the group is called. A
// listener alone therefore attracts nothing, and a mask bit alone blocks the levels behind it.
const PrecedenceCase PRECEDENCE_CASES[] = {
    {"the endpoint's listener comes first", true, true, true, true, true, true, Level::Endpoint},
    {"an endpoint mask without listener swallows the status", true, false, true, true, true, true,
     Level::None},
    {"the group's when the endpoint mask lacks the bit", false, true, true, true, true, true, Level::Group},
    {"a group mask without listener swallows the status", false, true, true, false, true, true, Level::None},
    {"the service's when neither endpoint nor group mask has the bit", false, true, false, true, true, true,
     Level::Service},
    {"a service mask without service listener delivers nothing", false, true, false, true, true, false,
     Level::None},
    {"no mask has the bit", false, true, false, true, false, true, Level::None},
};

// Runs the seven rows once for a writer and once for a reader, so both delivery functions are held
// to the same order of levels. Each row delivers twice, the second time to see what the first one
// left in the record.
TEST_F(ChainTest, TheFirstLevelWhoseMaskHasTheBitDecidesAndUndeliveredChangesKeepCounting) {
    for (const bool isWriter : {true, false}) {
        for (const PrecedenceCase &c : PRECEDENCE_CASES) {
            SCOPED_TRACE(std::string(isWriter ? "writer: " : "reader: ") + c.name);
            SetUp();
            const uint32_t bit =
                isWriter ? PRES_STATUS_PUBLICATION_MATCHED : PRES_STATUS_SUBSCRIPTION_MATCHED;
            // Bound after SetUp, which has just replaced the records; a reference taken before the
            // call would point into a freed one.
            PRESMatchedStatus &matched =
                isWriter ? writer->status.publicationMatched : reader->status.subscriptionMatched;
            PRESStatusCondition &condition =
                isWriter ? writer->handle->statusCondition : reader->handle->statusCondition;
            const void *handle = isWriter ? static_cast<const void *>(writer->handle) : reader->handle;
            if (isWriter) {
                installWriter(bit, c.endpointMask, c.endpointListener, c.groupMask, c.groupListener,
                              c.serviceMask, c.serviceListener);
            } else {
                installReader(bit, c.endpointMask, c.endpointListener, c.groupMask, c.groupListener,
                              c.serviceMask, c.serviceListener);
            }
            // Three matches made, two lost: current 1.
            matched.totalCount = 3;
            matched.totalCountChange = 3;
            matched.currentCount = 1;
            matched.currentCountChange = 1;

            // Captures by reference, so the second call sees the counts changed in between. The
            // result says whether a listener was called.
            auto deliver = [&] {
                return isWriter
                           ? PRESPsService_deliverWriterStatus(service.get(), writer.get(), bit, nullptr)
                           : PRESPsService_deliverReaderStatus(service.get(), reader.get(), bit, nullptr);
            };
            const bool delivered = deliver();
            const bool expectDelivered = c.expected != Level::None;
            EXPECT_EQ(delivered, expectDelivered);
            const std::vector<Call> calls = recorder.snapshot();
            if (expectDelivered) {
                ASSERT_EQ(calls.size(), 1u);
                EXPECT_STREQ(levelName(calls[0].level), levelName(c.expected));
                EXPECT_EQ(calls[0].slot, isWriter ? "publicationMatched" : "subscriptionMatched");
                EXPECT_EQ(calls[0].handle, handle);
                // The listener sees the changes as they were before the call, 3 and 1. The
                // record's changes are zero afterwards, so the next call reports only what is new.
                EXPECT_EQ(calls[0].changes[0], 3);
                EXPECT_EQ(calls[0].changes[1], 1);
                EXPECT_EQ(matched.totalCountChange, 0);
                EXPECT_EQ(matched.currentCountChange, 0);
            } else {
                EXPECT_TRUE(calls.empty());
                // Nobody has seen these changes, so they must survive in the record. Clearing them
                // here would hide three matches from a listener installed later.
                EXPECT_EQ(matched.totalCountChange, 3);
                EXPECT_EQ(matched.currentCountChange, 1);
            }
            EXPECT_EQ(matched.totalCount, 3);
            // Has to come before the second delivery, which would give the wait set another event.
            expectCondition(condition, bit, expectDelivered);

            // One more match: an undelivered status adds it to the changes kept.
            matched.totalCount += 1;
            matched.totalCountChange += 1;
            matched.currentCount += 1;
            matched.currentCountChange += 1;
            recorder.clear();
            deliver();
            const std::vector<Call> again = recorder.snapshot();
            if (expectDelivered) {
                ASSERT_EQ(again.size(), 1u);
                // The first delivery reset the changes to zero, so the one new match gives 1 and
                // 1.
                EXPECT_EQ(again[0].changes[0], 1);
                EXPECT_EQ(again[0].changes[1], 1);
            } else {
                EXPECT_TRUE(again.empty());
                // The changes kept from the first attempt grow: 3 + 1 = 4 for the total and 1 + 1
                // = 2 for the current count.
                EXPECT_EQ(matched.totalCountChange, 4);
                EXPECT_EQ(matched.currentCountChange, 2);
            }
        }
    }
}

// Each status bit names its own status record and listener slot.
TEST_F(ChainTest, EachStatusBitReachesItsSlotWithItsRecordsChanges) {
    struct WriterCase {
        uint32_t bit;
        const char *slot;
        // A function pointer and not a value, because the status state it changes is created anew
        // by SetUp for each row.
        void (*change)(PRESPsWriterStatusState &);
        int32_t seen[4];
    };
    // Each row uses a different number, so a status read from the wrong record would show. Places
    // left out of the last field are zero: {0, 5} expects 5 in place 1 and zeros elsewhere. The
    // publication-matched row has a current change of -1 and a total change of 0, which shows that
    // a negative change in one count is enough to make the status pending.
    const WriterCase writerCases[] = {
        {PRES_STATUS_OFFERED_DEADLINE_MISSED,
         "offeredDeadlineMissed",
         [](PRESPsWriterStatusState &s) { s.offeredDeadlineMissed.totalCountChange = 2; },
         {2}},
        {PRES_STATUS_OFFERED_INCOMPATIBLE_QOS,
         "offeredIncompatibleQos",
         [](PRESPsWriterStatusState &s) { s.offeredIncompatibleQos.totalCountChange = 3; },
         {3}},
        {PRES_STATUS_LIVELINESS_LOST,
         "livelinessLost",
         [](PRESPsWriterStatusState &s) { s.livelinessLost.totalCountChange = 4; },
         {4}},
        {PRES_STATUS_RELIABLE_READER_ACTIVITY_CHANGED,
         "reliableReaderActivity",
         [](PRESPsWriterStatusState &s) { s.reliableReaderActivity.notAliveCountChange = 5; },
         {0, 5}},
        {PRES_STATUS_PUBLICATION_MATCHED,
         "publicationMatched",
         [](PRESPsWriterStatusState &s) { s.publicationMatched.currentCountChange = -1; },
         {0, -1}},
        {PRES_STATUS_RELIABLE_WRITER_CACHE_CHANGED,
         "reliableWriterCache",
         [](PRESPsWriterStatusState &s) { s.reliableWriterCache.events[3].totalCountChange = 6; },
         {0, 0, 0, 6}},
    };
    for (const WriterCase &c : writerCases) {
        SCOPED_TRACE(c.slot);
        SetUp();
        installWriter(c.bit, true, true, false, false, false, false);
        c.change(writer->status);
        // The pending bits are worked out from the change counts, so setting one count must give
        // exactly one bit. After the delivery the same function must return 0, because the changes
        // were reset.
        EXPECT_EQ(PRESPsService_getWriterStatusChanges(writer.get()), c.bit);
        EXPECT_TRUE(PRESPsService_deliverWriterStatus(service.get(), writer.get(), c.bit, nullptr));
        const std::vector<Call> calls = recorder.snapshot();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].slot, c.slot);
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(calls[0].changes[i], c.seen[i]) << i;
        }
        EXPECT_EQ(PRESPsService_getWriterStatusChanges(writer.get()), 0u);
    }

    struct ReaderCase {
        uint32_t bit;
        const char *slot;
        void (*change)(PRESPsReaderStatusState &);
        // Two places are enough here, since no reader slot records more than two changes.
        int32_t seen[2];
    };
    // Data available is not in this table: it has no change counts, only a pending flag, and goes
    // out through PRESPsService_deliverReaderDataAvailable.
    const ReaderCase readerCases[] = {
        {PRES_STATUS_REQUESTED_DEADLINE_MISSED,
         "requestedDeadlineMissed",
         [](PRESPsReaderStatusState &s) { s.requestedDeadlineMissed.totalCountChange = 2; },
         {2}},
        {PRES_STATUS_REQUESTED_INCOMPATIBLE_QOS,
         "requestedIncompatibleQos",
         [](PRESPsReaderStatusState &s) { s.requestedIncompatibleQos.totalCountChange = 3; },
         {3}},
        {PRES_STATUS_SAMPLE_REJECTED,
         "sampleRejected",
         [](PRESPsReaderStatusState &s) { s.sampleRejected.totalCountChange = 4; },
         {4}},
        {PRES_STATUS_LIVELINESS_CHANGED,
         "livelinessChanged",
         [](PRESPsReaderStatusState &s) { s.livelinessChanged.aliveCountChange = 5; },
         {5, 0}},
        {PRES_STATUS_SAMPLE_LOST,
         "sampleLost",
         [](PRESPsReaderStatusState &s) { s.sampleLost.totalCountChange = 6; },
         {6}},
        {PRES_STATUS_SUBSCRIPTION_MATCHED,
         "subscriptionMatched",
         [](PRESPsReaderStatusState &s) { s.subscriptionMatched.totalCountChange = 7; },
         {7, 0}},
    };
    for (const ReaderCase &c : readerCases) {
        SCOPED_TRACE(c.slot);
        SetUp();
        installReader(c.bit, true, true, false, false, false, false);
        c.change(reader->status);
        EXPECT_EQ(PRESPsService_getReaderStatusChanges(reader.get()), c.bit);
        EXPECT_TRUE(PRESPsService_deliverReaderStatus(service.get(), reader.get(), c.bit, nullptr));
        const std::vector<Call> calls = recorder.snapshot();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].slot, c.slot);
        EXPECT_EQ(calls[0].changes[0], c.seen[0]);
        EXPECT_EQ(calls[0].changes[1], c.seen[1]);
        EXPECT_EQ(PRESPsService_getReaderStatusChanges(reader.get()), 0u);
    }
}

TEST_F(ChainTest, TheReliableQueueStatusResetsAllFourChangesAndIsRestoredWholeWhenUndelivered) {
    PRESReliableQueueStatus &cache = writer->status.reliableWriterCache;
    auto fill = [&] {
        cache.lastKind = PRES_RELIABLE_QUEUE_HIGH_WATERMARK;
        // Event 1 has no change while the others do, so the test also shows that the four events
        // travel as one status. The totals become 10, 11, 12 and 13, which makes a mix-up between
        // events visible.
        const int32_t changes[4] = {1, 0, 2, 3};
        for (int32_t i = 0; i < 4; ++i) {
            cache.events[i].totalCount = 10 + i;
            cache.events[i].totalCountChange = changes[i];
        }
        cache.unacknowledgedSampleCount = 7;
        cache.unacknowledgedSampleCountPeak = 9;
    };
    fill();
    // A copy by value, needed because the delivery attempt works on the record itself. It also
    // holds the event kinds, which fill does not set and which must come through unchanged.
    const PRESReliableQueueStatus before = cache;
    // The endpoint's mask has the bit but there is no listener, so the status is swallowed. Every
    // field of the record must then read as before, not just the changes.
    installWriter(PRES_STATUS_RELIABLE_WRITER_CACHE_CHANGED, true, false, false, false, false, false);
    EXPECT_FALSE(PRESPsService_deliverWriterStatus(service.get(), writer.get(),
                                                   PRES_STATUS_RELIABLE_WRITER_CACHE_CHANGED, nullptr));
    EXPECT_EQ(cache.lastKind, before.lastKind);
    for (int32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(cache.events[i].kind, before.events[i].kind);
        EXPECT_EQ(cache.events[i].totalCount, before.events[i].totalCount);
        EXPECT_EQ(cache.events[i].totalCountChange, before.events[i].totalCountChange);
    }
    EXPECT_EQ(cache.unacknowledgedSampleCount, 7);
    EXPECT_EQ(cache.unacknowledgedSampleCountPeak, 9);

    // The record is not filled again: the listener must get the changes that the failed attempt
    // left behind.
    installWriter(PRES_STATUS_RELIABLE_WRITER_CACHE_CHANGED, true, true, false, false, false, false);
    EXPECT_TRUE(PRESPsService_deliverWriterStatus(service.get(), writer.get(),
                                                  PRES_STATUS_RELIABLE_WRITER_CACHE_CHANGED, nullptr));
    const std::vector<Call> calls = recorder.snapshot();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].changes[0], 1);
    EXPECT_EQ(calls[0].changes[1], 0);
    EXPECT_EQ(calls[0].changes[2], 2);
    EXPECT_EQ(calls[0].changes[3], 3);
    for (int32_t i = 0; i < 4; ++i) {
        // The totals are lifetime counts and stay at 10 + i; only the changes since the last call
        // go back to zero.
        EXPECT_EQ(cache.events[i].totalCountChange, 0);
        EXPECT_EQ(cache.events[i].totalCount, 10 + i);
    }
}

TEST_F(ChainTest, BitsWithoutAStatusRecordAreNotDeliveredAndTouchNothing) {
    // Listener and full mask are in place on both endpoints, so a refusal can only come from the
    // bit having no status record.
    writer->listener = &listeners.writer;
    writer->listenerMask = PRES_LISTENER_MASK_ALL;
    reader->listener = &listeners.reader;
    reader->listenerMask = PRES_LISTENER_MASK_ALL;
    for (const uint32_t bit : {PRES_STATUS_DESTINATION_UNREACHABLE, PRES_STATUS_SAMPLE_REMOVED, 0x1u, 0u}) {
        EXPECT_FALSE(PRESPsService_deliverWriterStatus(service.get(), writer.get(), bit, nullptr)) << bit;
        EXPECT_FALSE(PRESPsService_deliverReaderStatus(service.get(), reader.get(), bit, nullptr)) << bit;
    }
    EXPECT_TRUE(recorder.snapshot().empty());
    // A bit without a record must not raise the condition either, or a waiting thread would wake
    // and find nothing to read.
    EXPECT_EQ(writer->handle->statusCondition.base.triggerValue, 0);
    EXPECT_EQ(reader->handle->statusCondition.base.triggerValue, 0);
}

TEST_F(ChainTest, VendorReadersNeverReachTheServiceListener) {
    for (const uint32_t kind : {0x3cu, 0x3du, 0x04u}) {
        SCOPED_TRACE(kind);
        SetUp();
        reader->handle->head.guid.objectId = 0x800000'00 | kind;
        // Endpoint and group have listeners but lack the bit, so the service level decides. That
        // is the level where the reader's kind matters.
        installReader(PRES_STATUS_SUBSCRIPTION_MATCHED, false, true, false, true, true, true);
        reader->status.subscriptionMatched.totalCountChange = 1;
        const bool delivered = PRESPsService_deliverReaderStatus(service.get(), reader.get(),
                                                                 PRES_STATUS_SUBSCRIPTION_MATCHED, nullptr);
        // Kind 0x04 is the control: with the same masks its status does reach the service
        // listener, so the refusals of 0x3c and 0x3d come from the kind alone.
        const bool vendor = kind != 0x04;
        EXPECT_EQ(delivered, !vendor);
        EXPECT_EQ(recorder.snapshot().size(), vendor ? 0u : 1u);
        expectCondition(reader->handle->statusCondition, PRES_STATUS_SUBSCRIPTION_MATCHED, !vendor);
        // A refused status is treated like any other undelivered one: the change stays at 1 for a
        // later listener.
        EXPECT_EQ(reader->status.subscriptionMatched.totalCountChange, vendor ? 1 : 0);
    }
}

// ---- data available and data on readers ----

struct DataCase {
    // The three masks are given in full here, unlike in PrecedenceCase, because two bits compete
    // in one delivery: data on readers and data available.
    const char *name;
    bool bypass;
    uint32_t groupKind;
    uint32_t readerKind;
    uint32_t readerMask;  // the reader always has a listener
    uint32_t groupMask;
    bool groupListener;
    uint32_t serviceMask;
    bool serviceListener;
    Level expectedLevel;
    const char *expectedSlot;  // NULL: nothing called
    // The values expected afterwards in the reader's dataAvailablePending and the group's
    // dataOnReadersPending.
    int32_t readerFlag, groupFlag;
};

constexpr uint32_t DOR = PRES_STATUS_DATA_ON_READERS;
constexpr uint32_t DA = DATA_AVAILABLE;

// Data on readers is looked for first, in the group's mask and then in the service's. If neither
// takes part, data available follows the usual order of endpoint, group and service. In the third
// row the group has the data-on-readers bit without a listener, so nothing is called, although the
// reader has data available and the service has a data-on-readers listener. A delivered
// dataOnReaders leaves the flags 1 and 0, a delivered dataAvailable 0 and 0, no delivery 1 and 1.
const DataCase DATA_CASES[] = {
    {"the group's data on readers, not the reader's data available", false, 0x09, 0x07, DA, DOR, true, 0,
     false, Level::Group, "dataOnReaders", 1, 0},
    {"the reader's bypass gives data available", true, 0x09, 0x07, DA, DOR, true, 0, false, Level::Endpoint,
     "dataAvailable", 0, 0},
    {"a group data-on-readers bit without group listener", false, 0x09, 0x07, DA, DOR, false, DOR, true,
     Level::None, nullptr, 1, 1},
    {"the service's data on readers", false, 0x09, 0x07, DA, 0, true, DOR, true, Level::Service,
     "dataOnReaders", 1, 0},
    {"the built-in subscriber never gets the service's data on readers", false, 0x3e, 0x07, DA, 0, true, DOR,
     true, Level::Endpoint, "dataAvailable", 0, 0},
    {"a service data-on-readers bit without service listener", false, 0x09, 0x07, DA, 0, true, DOR, false,
     Level::None, nullptr, 1, 1},
    {"the group's data available", false, 0x09, 0x07, 0, DA, true, DA, true, Level::Group, "dataAvailable", 0,
     0},
    {"a group data-available bit without group listener", false, 0x09, 0x07, 0, DA, false, DA, true,
     Level::None, nullptr, 1, 1},
    {"the service's data available", false, 0x09, 0x07, 0, 0, true, DA, true, Level::Service, "dataAvailable",
     0, 0},
    {"a vendor reader never gets the service's data available", false, 0x09, 0x3d, 0, 0, true, DA, true,
     Level::None, nullptr, 1, 1},
    {"no level has either bit", false, 0x09, 0x07, 0, 0, true, 0, true, Level::None, nullptr, 1, 1},
};

// Besides the slot that is called, each row checks both pending flags and both conditions, because
// one arrival of data concerns the reader and its group.
TEST_F(ChainTest, DataOnReadersComesBeforeDataAvailableUnlessTheReaderBypassesIt) {
    for (const DataCase &c : DATA_CASES) {
        SCOPED_TRACE(c.name);
        SetUp();
        readerGroup->head.guid.objectId = 0x000001'00 | c.groupKind;
        reader->handle->head.guid.objectId = 0x800000'00 | c.readerKind;
        reader->dataOnReadersBypass = c.bypass ? 1 : 0;
        reader->listener = &listeners.reader;
        reader->listenerMask = c.readerMask;
        reader->groupListener = c.groupListener ? &listeners.readerGroup : nullptr;
        reader->groupListenerMask = c.groupMask;
        service->serviceListener = c.serviceListener ? &listeners.service : nullptr;
        service->serviceListenerMask = c.serviceMask;
        // Stands for data that has arrived and has not been announced yet. It stays 1 after
        // dataOnReaders, since the reader's own data available has not been delivered by that
        // call.
        reader->handle->dataAvailablePending = 1;
        readerGroup->dataOnReadersPending = 1 - c.groupFlag;  // so that the change shows

        const bool delivered = PRESPsService_deliverReaderDataAvailable(service.get(), reader.get(), nullptr);
        const bool expectDelivered = c.expectedSlot != nullptr;
        EXPECT_EQ(delivered, expectDelivered);
        const std::vector<Call> calls = recorder.snapshot();
        if (expectDelivered) {
            ASSERT_EQ(calls.size(), 1u);
            EXPECT_EQ(calls[0].slot, c.expectedSlot);
            EXPECT_STREQ(levelName(calls[0].level), levelName(c.expectedLevel));
            // The expected handle follows from the slot: dataOnReaders gets the group,
            // dataAvailable the reader.
            const bool toGroup = std::string(c.expectedSlot) == "dataOnReaders";
            EXPECT_EQ(calls[0].handle,
                      toGroup ? static_cast<const void *>(readerGroup.get()) : reader->handle);
        } else {
            EXPECT_TRUE(calls.empty());
        }
        EXPECT_EQ(reader->handle->dataAvailablePending, c.readerFlag);
        EXPECT_EQ(readerGroup->dataOnReadersPending, c.groupFlag);
        // Both conditions are touched whichever slot was called. A delivery of either kind pulses
        // the reader's and the group's condition; without a delivery both stay true, each with its
        // own bit.
        expectCondition(reader->handle->statusCondition, DATA_AVAILABLE, expectDelivered);
        expectCondition(readerGroup->statusCondition, PRES_STATUS_DATA_ON_READERS, expectDelivered);
    }
}

// ---- pending statuses of one endpoint ----

TEST_F(ChainTest, PendingStatusesGoOutInTheirOrderAndOnlyThoseOfTheMask) {
    writer->listener = &listeners.writer;
    writer->listenerMask = PRES_LISTENER_MASK_ALL;
    PRESPsWriterStatusState &w = writer->status;
    w.offeredDeadlineMissed.totalCountChange = 1;
    w.offeredIncompatibleQos.totalCountChange = 1;
    w.livelinessLost.totalCountChange = 1;
    w.reliableReaderActivity.aliveCountChange = 1;
    w.publicationMatched.totalCountChange = 1;
    w.reliableWriterCache.events[0].totalCountChange = 1;

    // The bits are written in a different order from the expected calls, since the order of
    // delivery belongs to the service and not to the mask. Three of the six pending statuses are
    // left out, to see that they stay pending.
    const uint32_t mask = PRES_STATUS_RELIABLE_WRITER_CACHE_CHANGED | PRES_STATUS_PUBLICATION_MATCHED |
                          PRES_STATUS_OFFERED_DEADLINE_MISSED;
    EXPECT_EQ(PRESPsService_onNotifyPsWriter(writer.get(), service.get(), mask, nullptr), 1);
    std::vector<std::string> slots;
    for (const Call &call : recorder.snapshot()) {
        slots.push_back(call.slot);
    }
    EXPECT_EQ(slots, (std::vector<std::string>{"offeredDeadlineMissed", "publicationMatched",
                                               "reliableWriterCache"}));
    EXPECT_EQ(PRESPsService_getWriterStatusChanges(writer.get()),
              PRES_STATUS_OFFERED_INCOMPATIBLE_QOS | PRES_STATUS_LIVELINESS_LOST |
                  PRES_STATUS_RELIABLE_READER_ACTIVITY_CHANGED);

    recorder.clear();
    // The first three statuses were reset by the earlier call, so even the full mask now delivers
    // only the three that were left out.
    PRESPsService_onNotifyPsWriter(writer.get(), service.get(), PRES_LISTENER_MASK_ALL, nullptr);
    slots.clear();
    for (const Call &call : recorder.snapshot()) {
        slots.push_back(call.slot);
    }
    EXPECT_EQ(slots, (std::vector<std::string>{"offeredIncompatibleQos", "livelinessLost",
                                               "reliableReaderActivity"}));

    reader->listener = &listeners.reader;
    reader->listenerMask = PRES_LISTENER_MASK_ALL;
    // With the bypass set, the pending data is announced by dataAvailable on the reader, which
    // makes it the last entry in the list of calls.
    reader->dataOnReadersBypass = 1;
    PRESPsReaderStatusState &r = reader->status;
    r.requestedDeadlineMissed.totalCountChange = 1;
    r.requestedIncompatibleQos.totalCountChange = 1;
    r.sampleRejected.totalCountChange = 1;
    r.livelinessChanged.notAliveCountChange = 1;
    r.sampleLost.totalCountChange = 1;
    r.subscriptionMatched.currentCountChange = 1;
    reader->handle->dataAvailablePending = 1;
    recorder.clear();
    EXPECT_EQ(PRESPsService_onNotifyPsReader(nullptr, service.get(), reader.get(), PRES_LISTENER_MASK_ALL),
              1);
    slots.clear();
    for (const Call &call : recorder.snapshot()) {
        slots.push_back(call.slot);
    }
    EXPECT_EQ(slots, (std::vector<std::string>{"requestedDeadlineMissed", "requestedIncompatibleQos",
                                               "sampleRejected", "livelinessChanged", "sampleLost",
                                               "subscriptionMatched", "dataAvailable"}));
    // Zero here also means that the data-available flag was cleared, since this function reports
    // that flag along with the change counts.
    EXPECT_EQ(PRESPsService_getReaderStatusChanges(reader.get()), 0u);
}

// The counts are set once and stay untouched while the state changes. A state other than enabled
// hides pending changes without discarding them, as the return to enabled at the end shows.
TEST_F(ChainTest, OnlyAnEnabledEndpointHasPendingStatusChanges) {
    writer->status.publicationMatched.totalCountChange = 1;
    reader->handle->dataAvailablePending = 1;
    reader->status.sampleLost.totalCountChange = 2;
    for (const int32_t state :
         {PRES_ENTITY_STATE_CREATED, PRES_ENTITY_STATE_BEING_DESTROYED, PRES_ENTITY_STATE_DESTROYED}) {
        writer->handle->head.state = state;
        reader->handle->head.state = state;
        EXPECT_EQ(PRESPsService_getWriterStatusChanges(writer.get()), 0u) << state;
        EXPECT_EQ(PRESPsService_getReaderStatusChanges(reader.get()), 0u) << state;
    }
    writer->handle->head.state = PRES_ENTITY_STATE_ENABLED;
    reader->handle->head.state = PRES_ENTITY_STATE_ENABLED;
    EXPECT_EQ(PRESPsService_getWriterStatusChanges(writer.get()), PRES_STATUS_PUBLICATION_MATCHED);
    // The pending data flag and a lost-sample count are reported together, as two bits in one
    // result.
    EXPECT_EQ(PRESPsService_getReaderStatusChanges(reader.get()), DATA_AVAILABLE | PRES_STATUS_SAMPLE_LOST);
}

TEST(PsStatusStateTest, NewEndpointsStartWithTheirPolicyIdsEventKindsAndInvalidHandles) {
    PRESPsWriterStatusState writer;
    // Fills the structure with a non-zero pattern first, so that a field the initialiser leaves
    // out is caught; on zeroed memory the many checks for 0 would pass by themselves.
    memset(&writer, 0x5a, sizeof(writer));
    PRESPsWriterStatusState_initialize(&writer);
    EXPECT_EQ(writer.deadlineChanged, 1);
    EXPECT_EQ(writer.deadlineCheckWord, 1);
    EXPECT_EQ(writer.offeredDeadlineMissed.totalCount, 0);
    EXPECT_EQ(writer.offeredDeadlineMissed.lastInstanceHandle.isValid, 0);
    // The key hash has its length of 16 from the start even though the handle is marked not valid,
    // so length and validity have to be checked separately.
    EXPECT_EQ(writer.offeredDeadlineMissed.lastInstanceHandle.keyHash.length, 16u);
    EXPECT_EQ(writer.offeredDeadlineMissed.lastInstanceHandle.keyHash.value[0], 0);
    // Both initialisers must give the eight policy entries these ids in this order; the reader's
    // are compared with the same array below.
    const int32_t ids[8] = {11, 6, 3, 8, 2, 4, 5, 12};
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(writer.offeredIncompatibleQos.policies[i].policyId, ids[i]);
        EXPECT_EQ(writer.offeredIncompatibleQos.policies[i].count, 0);
    }
    // -1 lies outside the event kinds 0 to 3, so it cannot be mistaken for an event that has
    // happened.
    EXPECT_EQ(writer.reliableWriterCache.lastKind, -1);
    for (int i = 0; i < 4; ++i) {
        // The kind equals the index, which is what lets the other tests address an event directly
        // by its position.
        EXPECT_EQ(writer.reliableWriterCache.events[i].kind, i);
        EXPECT_EQ(writer.reliableWriterCache.events[i].totalCount, 0);
    }
    for (const PRESInstanceHandle &handle : writer.furtherInstanceHandles) {
        EXPECT_EQ(handle.keyHash.length, 16u);
        EXPECT_EQ(handle.isValid, 0);
    }
    EXPECT_EQ(writer.publicationMatched.totalCountChange, 0);

    PRESPsReaderStatusState reader;
    memset(&reader, 0x5a, sizeof(reader));
    PRESPsReaderStatusState_initialize(&reader);
    EXPECT_EQ(reader.deadlineChanged, 1);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(reader.requestedIncompatibleQos.policies[i].policyId, ids[i]);
    }
    EXPECT_EQ(reader.sampleRejected.lastInstanceHandle.keyHash.length, 16u);
    EXPECT_EQ(reader.sampleRejected.lastInstanceHandle.isValid, 0);
    EXPECT_EQ(reader.requestedDeadlineMissed.lastInstanceHandle.isValid, 0);
    EXPECT_EQ(reader.subscriptionMatched.currentCountChange, 0);
    EXPECT_EQ(reader.sampleLost.totalCountChange, 0);
}

// ---- on a real service: installing listeners and the notify events ----

using Storage = std::vector<unsigned char>;

// Endpoints made through the service, on the participant's passive facade: posted events stay
// queued and the test runs them as the event thread would, with its own worker.
class NotifyEventTest : public prestest::PsEndpointTest {
protected:
    // Events do nothing until the service is enabled; the tests enable it where they need it.
    void configure() override { enableService = false; }
    void SetUp() override {
        PsEndpointTest::SetUp();
        // A failed ASSERT in the base SetUp only leaves that function, so it has to be asked for
        // here before the test relies on the service.
        ASSERT_FALSE(HasFatalFailure());
        g_recorder = &recorder;
        listeners.registerWith(recorder);
    }
    void TearDown() override {
        // The base goes first, while the recorder is still set, so that a listener called during
        // the teardown would find it.
        PsEndpointTest::TearDown();
        g_recorder = nullptr;
    }

    PRESLocalEndpoint *writerIn(PRESGroup *group, int32_t state = PRES_ENTITY_STATE_ENABLED,
                                const void *listener = nullptr, uint32_t mask = 0) {
        const PRESPsWriterProperty property = PRES_PS_WRITER_PROPERTY_DEFAULT;
        // Listener and mask are handed over at creation, so a test can start with a listener in
        // place and no notify event to deal with. A failed creation is reported here and returned
        // as null, which callers check before use.
        PRESLocalEndpoint *writer =
            create(group, PRES_ENTITY_KIND_WRITER_WITH_KEY, &property, nullptr, nullptr, listener, mask);
        EXPECT_NE(writer, nullptr);
        if (writer != nullptr) {
            writer->state = state;  // enabling belongs to the endpoint enabling, not built here
        }
        return writer;
    }
    PRESLocalEndpoint *readerIn(PRESGroup *group, const void *listener = nullptr, uint32_t mask = 0) {
        const PRESPsReaderProperty property = PRES_PS_READER_PROPERTY_DEFAULT;
        PRESLocalEndpoint *reader =
            create(group, PRES_ENTITY_KIND_READER_WITH_KEY, &property, nullptr, nullptr, listener, mask);
        EXPECT_NE(reader, nullptr);
        if (reader != nullptr) {
            // Set directly, as in writerIn; without it the reader's pending statuses would be
            // reported as none.
            reader->state = PRES_ENTITY_STATE_ENABLED;
        }
        return reader;
    }

    // The storages of the queued events of that listener, each posted to fire at once.
    std::vector<EventStorage> takeEvents(QAVEventGeneratorListener *listener) {
        // Collects time and snooze of each event from the base version. A zero time means that the
        // event is due at once and not at some later moment.
        std::vector<std::pair<QAVClockTime, QAVClockTime>> times;
        std::vector<EventStorage> storages = PsEndpointTest::takeEvents(listener, &times);
        for (const auto &[time, snooze] : times) {
            EXPECT_EQ(time.sec, 0);
            EXPECT_EQ(snooze.sec, 0);
        }
        return storages;
    }
    // What the event thread does with an event of that listener.
    int run(QAVEventGeneratorListener *listener, const void *storage) {
        // The listener runs on the test's own thread and has returned by the time run does, so the
        // calls can be read straight away. The new time and snooze it may set are not looked at.
        QAVClockTime newTime = {};
        QAVClockTime newSnooze = {};
        const QAVClockTime zero = QAVClockTime_ZERO;
        return listener->onEvent(listener, &newTime, &newSnooze, &zero, &zero, &zero, storage, worker());
    }
    // Builds an event by hand, so that tests can use masks and references which installing a
    // listener would not post. The buffer has the full storage size and the event is copied to its
    // start; the rest stays zero. Callers pass data() of the temporary, which lives until their
    // call to run is over.
    static Storage endpointStorage(const REDAWeakReference &recordWR, uint32_t mask) {
        Storage storage(QAVEventGenerator_STORAGE_SIZE, 0);
        const PRESPsServiceNotifyEventStorage event = {recordWR, mask};
        memcpy(storage.data(), &event, sizeof(event));
        return storage;
    }
    std::vector<std::string> slotsCalled() {
        std::vector<std::string> slots;
        for (const Call &call : recorder.snapshot()) {
            slots.push_back(call.slot);
        }
        return slots;
    }

    QAVEventGeneratorListener *writerEvent() { return &service()->eventListeners.notifyPsWriterEndPoint; }
    QAVEventGeneratorListener *readerEvent() { return &service()->eventListeners.notifyPsReaderEndPoint; }

    Recorder recorder;
    Listeners listeners;
};

// A writer whose group mask has publication matched without a group listener: the matches
// call nobody and keep counting on the record and the condition, and the writer listener
// installed later gets them all in one call from the event its installation posted.
TEST_F(NotifyEventTest, AListenerInstalledLaterGetsTheChangesASilentGroupMaskKept) {
    PRESGroup *group = writerGroup();
    // Set before the writer exists, so the new writer's record takes the group's mask over at
    // creation, as the check below confirms. The listener is null on purpose.
    ASSERT_TRUE(table()->setGroupListener(table(), nullptr, group, nullptr, PRES_STATUS_PUBLICATION_MATCHED,
                                          worker()));
    PRESLocalEndpoint *endpoint = writerIn(group);
    ASSERT_NE(endpoint, nullptr);
    PRESPsServiceWriterRW *writer = writerRecord(endpoint);
    ASSERT_EQ(writer->groupListenerMask, PRES_STATUS_PUBLICATION_MATCHED);
    ASSERT_EQ(writer->groupListener, nullptr);
    // The service has a listener and a full mask, so it would take the status if the chain got
    // that far. That nobody is called therefore shows that the group's mask stopped it.
    service()->serviceListener = &listeners.service;
    service()->serviceListenerMask = PRES_LISTENER_MASK_ALL;

    PRESMatchedStatus &matched = writer->status.publicationMatched;
    // Each round is one match with one failed delivery, so the changes go from 1 to 2 instead of
    // starting again.
    for (int32_t match = 1; match <= 2; ++match) {
        ++matched.totalCount;
        ++matched.totalCountChange;
        ++matched.currentCount;
        ++matched.currentCountChange;
        EXPECT_FALSE(
            PRESPsService_deliverWriterStatus(service(), writer, PRES_STATUS_PUBLICATION_MATCHED, worker()));
    }
    EXPECT_TRUE(recorder.snapshot().empty());
    EXPECT_EQ(matched.totalCountChange, 2);
    EXPECT_EQ(matched.currentCountChange, 2);
    const PRESStatusCondition &condition = writer->handle->statusCondition;
    EXPECT_EQ(condition.changedStatuses & PRES_STATUS_PUBLICATION_MATCHED, PRES_STATUS_PUBLICATION_MATCHED);
    EXPECT_EQ(condition.base.triggerValue, 1);

    int32_t failReason = 0;
    // The mask holds a second status that is not pending, to show that the posted event is
    // narrowed to the statuses which are both wanted and pending.
    ASSERT_TRUE(table()->setLocalEndpointListener(
        table(), &failReason, endpoint, &listeners.writer,
        PRES_STATUS_PUBLICATION_MATCHED | PRES_STATUS_LIVELINESS_LOST, worker()));
    EXPECT_EQ(writer->listener, &listeners.writer);
    EXPECT_EQ(writer->listenerMask, PRES_STATUS_PUBLICATION_MATCHED | PRES_STATUS_LIVELINESS_LOST);
    EXPECT_TRUE(recorder.snapshot().empty()) << "delivered on the event thread, not by the caller";
    const std::vector<Storage> events = takeEvents(writerEvent());
    ASSERT_EQ(events.size(), 1u);
    PRESPsServiceNotifyEventStorage posted = {};
    memcpy(&posted, events[0].data(), sizeof(posted));
    // The event names the record by index and epoch and not by pointer, so a record that is gone
    // by the time the event runs can be recognised.
    EXPECT_EQ(posted.recordWR.index, writer->handle->recordWR.index);
    EXPECT_EQ(posted.recordWR.epoch, writer->handle->recordWR.epoch);
    EXPECT_EQ(posted.mask, PRES_STATUS_PUBLICATION_MATCHED) << "the pending statuses of the mask only";

    // Nothing happens while the service is not enabled.
    EXPECT_EQ(run(writerEvent(), events[0].data()), 0);
    EXPECT_TRUE(recorder.snapshot().empty());

    // Attached only now, so that the two earlier failed deliveries are not counted and the single
    // event seen below belongs to the listener call.
    prestest::PsWaitSetFixture waitSet;
    ASSERT_TRUE(waitSet.attach(&writer->handle->statusCondition.base));
    ASSERT_TRUE(table()->enable(table(), nullptr, worker()));
    EXPECT_EQ(run(writerEvent(), events[0].data()), 0);
    const std::vector<Call> calls = recorder.snapshot();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].slot, "publicationMatched");
    // The group's mask still has the bit without a listener, but the endpoint's mask is looked at
    // first, so the new listener is reached.
    EXPECT_EQ(calls[0].level, Level::Endpoint);
    EXPECT_EQ(calls[0].handle, writer->handle);
    // Two matches in a single call: the changes of both undelivered attempts had been added up.
    EXPECT_EQ(calls[0].changes[0], 2);
    EXPECT_EQ(calls[0].changes[1], 2);
    EXPECT_EQ(matched.totalCountChange, 0);
    EXPECT_EQ(matched.currentCountChange, 0);
    EXPECT_EQ(waitSet.waitSet.eventCount, 1) << "one pulse";

    // Running it again finds nothing pending.
    recorder.clear();
    // The event carries a mask and no counts. The changes are read from the record when it runs,
    // and the previous run has set them to zero.
    run(writerEvent(), events[0].data());
    EXPECT_TRUE(recorder.snapshot().empty());
}

// Installing succeeds and stores listener and mask in every row; the rows differ only in whether
// an event is posted.
TEST_F(NotifyEventTest, InstallingAListenerPostsOnlyWhenListenerMaskAndPendingStatusesMeet) {
    PRESGroup *group = writerGroup();
    PRESLocalEndpoint *enabled = writerIn(group);
    PRESLocalEndpoint *created = writerIn(group, PRES_ENTITY_STATE_CREATED);
    ASSERT_NE(enabled, nullptr);
    ASSERT_NE(created, nullptr);
    writerRecord(enabled)->status.publicationMatched.currentCountChange = 1;
    // Both writers have the same pending change, so the state is the only difference between the
    // created writer's row and one that would post.
    writerRecord(created)->status.publicationMatched.currentCountChange = 1;

    struct Case {
        const char *name;
        PRESLocalEndpoint *endpoint;
        const void *listener;
        uint32_t mask;
        bool posts;
    };
    // The first four rows leave the pending change in place, so the last row still finds it. That
    // row asks for all statuses, yet the posted mask holds just the pending one.
    const Case cases[] = {
        {"no listener", enabled, nullptr, PRES_STATUS_PUBLICATION_MATCHED, false},
        {"a zero mask", enabled, &listeners.writer, 0, false},
        {"a mask without the pending status", enabled, &listeners.writer, PRES_STATUS_LIVELINESS_LOST, false},
        {"a writer not enabled has nothing pending", created, &listeners.writer,
         PRES_STATUS_PUBLICATION_MATCHED, false},
        {"listener, mask and a pending status", enabled, &listeners.writer, PRES_LISTENER_MASK_ALL, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(
            table()->setLocalEndpointListener(table(), nullptr, c.endpoint, c.listener, c.mask, worker()));
        EXPECT_EQ(writerRecord(c.endpoint)->listener, c.listener);
        EXPECT_EQ(writerRecord(c.endpoint)->listenerMask, c.mask);
        const std::vector<Storage> events = takeEvents(writerEvent());
        ASSERT_EQ(events.size(), c.posts ? 1u : 0u);
        if (c.posts) {
            PRESPsServiceNotifyEventStorage posted = {};
            memcpy(&posted, events[0].data(), sizeof(posted));
            EXPECT_EQ(posted.mask, PRES_STATUS_PUBLICATION_MATCHED);
        }
    }
    EXPECT_TRUE(recorder.snapshot().empty());

    // A reader's data not yet taken is pending as data available.
    PRESLocalEndpoint *reader = readerIn(readerGroup());
    ASSERT_NE(reader, nullptr);
    // Data available has no change count, so this flag alone makes it pending. Sample lost is in
    // the listener's mask but has no change, and must therefore be missing from the posted mask.
    readerRecord(reader)->handle->dataAvailablePending = 1;
    EXPECT_TRUE(table()->setLocalEndpointListener(table(), nullptr, reader, &listeners.reader,
                                                  DATA_AVAILABLE | PRES_STATUS_SAMPLE_LOST, worker()));
    const std::vector<Storage> events = takeEvents(readerEvent());
    ASSERT_EQ(events.size(), 1u);
    PRESPsServiceNotifyEventStorage posted = {};
    memcpy(&posted, events[0].data(), sizeof(posted));
    EXPECT_EQ(posted.mask, DATA_AVAILABLE);
    EXPECT_EQ(posted.recordWR.index, readerRecord(reader)->handle->recordWR.index);
}

// Checks that a refusal leaves the record as it was, and that the reason is reported when the
// caller passes a place for it. The writer's call passes null there and must be refused just the
// same.
TEST_F(NotifyEventTest, InstallingAListenerIsRefusedForADestroyedEndpointOrAnUnknownKind) {
    PRESLocalEndpoint *writer = writerIn(writerGroup());
    PRESLocalEndpoint *reader = readerIn(readerGroup());
    ASSERT_NE(writer, nullptr);
    ASSERT_NE(reader, nullptr);
    for (const int32_t state : {PRES_ENTITY_STATE_BEING_DESTROYED, PRES_ENTITY_STATE_DESTROYED}) {
        SCOPED_TRACE(state);
        writer->state = state;
        reader->state = state;
        // Created inside the loop, so each state has to produce its own two messages.
        LogCapture capture(&QAVLog_g_maskPres);
        EXPECT_FALSE(table()->setLocalEndpointListener(table(), nullptr, writer, &listeners.writer,
                                                       PRES_LISTENER_MASK_ALL, worker()));
        int32_t failReason = 0;
        EXPECT_FALSE(table()->setLocalEndpointListener(table(), &failReason, reader, &listeners.reader,
                                                       PRES_LISTENER_MASK_ALL, worker()));
        EXPECT_EQ(failReason, PRES_RETCODE_ERROR);
        EXPECT_TRUE(
            capture.contains("PRESPsService_setLocalEndpointListener:pres psWriter already destroyed\n"))
            << capture.text();
        EXPECT_TRUE(
            capture.contains("PRESPsService_setLocalEndpointListener:pres psReader already destroyed\n"))
            << capture.text();
        EXPECT_EQ(writerRecord(writer)->listener, nullptr);
        EXPECT_EQ(readerRecord(reader)->listener, nullptr);
    }
    // Back to enabled, so that the copy made below is refused for its kind and not for its state.
    writer->state = PRES_ENTITY_STATE_ENABLED;
    reader->state = PRES_ENTITY_STATE_ENABLED;

    // A handle whose kind is no endpoint's.
    PRESLocalEndpoint notAnEndpoint = *writer;
    notAnEndpoint.guid.objectId = 0x00000108;
    LogCapture capture(&QAVLog_g_maskPres);
    EXPECT_FALSE(table()->setLocalEndpointListener(table(), nullptr, &notAnEndpoint, &listeners.writer,
                                                   PRES_LISTENER_MASK_ALL, worker()));
    EXPECT_TRUE(capture.contains("PRESPsService_setLocalEndpointListener:!precondition\n")) << capture.text();
}

TEST_F(NotifyEventTest, EndpointEventsDeliverOnlyToEnabledLivingEndpointsAndOnlyTheLowSixteenBits) {
    ASSERT_TRUE(table()->enable(table(), nullptr, worker()));
    PRESGroup *group = writerGroup();
    PRESLocalEndpoint *endpoint =
        writerIn(group, PRES_ENTITY_STATE_ENABLED, &listeners.writer, PRES_LISTENER_MASK_ALL);
    ASSERT_NE(endpoint, nullptr);
    PRESPsServiceWriterRW *writer = writerRecord(endpoint);
    // Two statuses are pending, so that a mask for one of them can be seen to leave the other
    // alone.
    writer->status.publicationMatched.totalCountChange = 1;
    writer->status.livelinessLost.totalCountChange = 1;
    const REDAWeakReference recordWR = writer->handle->recordWR;

    // Bits above 0xffff are not statuses of the record: a mask of only those delivers nothing.
    run(writerEvent(), endpointStorage(recordWR, ~0xFFFFu).data());
    EXPECT_TRUE(recorder.snapshot().empty());
    // The high bits are ignored without spoiling the rest: liveliness lost goes out, while
    // publication matched, not in the mask, stays pending for the checks below.
    run(writerEvent(), endpointStorage(recordWR, 0xFFFF0000u | PRES_STATUS_LIVELINESS_LOST).data());
    EXPECT_EQ(slotsCalled(), std::vector<std::string>{"livelinessLost"});

    recorder.clear();
    endpoint->state = PRES_ENTITY_STATE_CREATED;
    run(writerEvent(), endpointStorage(recordWR, PRES_LISTENER_MASK_ALL).data());
    EXPECT_TRUE(recorder.snapshot().empty()) << "not enabled";
    // An event that finds its endpoint not enabled must not use up the change; it stays for a
    // later event.
    EXPECT_EQ(writer->status.publicationMatched.totalCountChange, 1);
    endpoint->state = PRES_ENTITY_STATE_ENABLED;

    // The endpoint gone since the event was posted: logged as a warning, nothing else.
    REDAWeakReference stale = recordWR;
    // The same index with another epoch looks like a record that was removed after the event was
    // posted, without having to delete the writer.
    ++stale.epoch;
    LogCapture capture(&QAVLog_g_maskPres);
    EXPECT_EQ(run(writerEvent(), endpointStorage(stale, PRES_LISTENER_MASK_ALL).data()), 0);
    EXPECT_TRUE(recorder.snapshot().empty());
    EXPECT_TRUE(capture.contains("PRESPsService_onNotifyPsWriterEndPointListener:!goto WR pres psWriter\n"))
        << capture.text();
}

// The group event visits the group's own endpoints only; the participant event visits every
// group; both notify only enabled endpoints, and only those with changes call a listener.
TEST_F(NotifyEventTest, GroupAndParticipantEventsWalkTheGroupsEndpoints) {
    ASSERT_TRUE(table()->enable(table(), nullptr, worker()));
    PRESGroup *first = writerGroup();
    PRESGroup *second = writerGroup();
    PRESGroup *subscriber = readerGroup();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    ASSERT_NE(subscriber, nullptr);
    // One status from each side, so the same mask serves writers and readers; the bit of the other
    // side simply finds nothing to deliver.
    const uint32_t mask = PRES_STATUS_PUBLICATION_MATCHED | PRES_STATUS_SAMPLE_LOST;
    PRESLocalEndpoint *changed = writerIn(first, PRES_ENTITY_STATE_ENABLED, &listeners.writer, mask);
    PRESLocalEndpoint *unchanged = writerIn(first, PRES_ENTITY_STATE_ENABLED, &listeners.writer, mask);
    PRESLocalEndpoint *disabled = writerIn(first, PRES_ENTITY_STATE_CREATED, &listeners.writer, mask);
    PRESLocalEndpoint *other = writerIn(second, PRES_ENTITY_STATE_ENABLED, &listeners.writer, mask);
    PRESLocalEndpoint *reader = readerIn(subscriber, &listeners.reader, mask);
    for (PRESLocalEndpoint *writer : {changed, disabled, other}) {
        ASSERT_NE(writer, nullptr);
        // The disabled writer gets a change as well, so that its silence comes from its state. The
        // unchanged writer is enabled but gets none, so its silence comes from having nothing to
        // report.
        writerRecord(writer)->status.publicationMatched.totalCountChange = 1;
    }
    ASSERT_NE(unchanged, nullptr);
    ASSERT_NE(reader, nullptr);
    readerRecord(reader)->status.sampleLost.totalCountChange = 3;

    // The group event of the first publisher, posted as the group's listener installation
    // posts it: only while the group is enabled.
    const Storage firstGroup = endpointStorage(writerGroupRecord(first)->handle->recordWR, mask);
    run(&service()->eventListeners.notifyPsWriterGroup, firstGroup.data());
    EXPECT_TRUE(recorder.snapshot().empty()) << "the group is not enabled";
    // The first run left the change pending, so the same storage can be run again now that the
    // group is enabled.
    first->state = PRES_ENTITY_STATE_ENABLED;
    run(&service()->eventListeners.notifyPsWriterGroup, firstGroup.data());
    std::vector<Call> calls = recorder.snapshot();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].handle, writerRecord(changed)->handle);
    // The writer in the second group had a pending change and a listener too, so its count of 1
    // shows that the walk stayed within the first group.
    EXPECT_EQ(writerRecord(other)->status.publicationMatched.totalCountChange, 1) << "another group's";

    // The participant event: every group, enabled or not, but only enabled endpoints.
    writerRecord(changed)->status.publicationMatched.totalCountChange = 1;
    recorder.clear();
    PRESPsServiceParticipantNotifyEventStorage participantEvent = {};
    // The extra bit lies above the low sixteen, where it must make no difference. The participant
    // event needs no record reference, since it goes through the whole service.
    participantEvent.mask = mask | 0x10000;
    Storage storage(QAVEventGenerator_STORAGE_SIZE, 0);
    memcpy(storage.data(), &participantEvent, sizeof(participantEvent));
    EXPECT_EQ(run(&service()->eventListeners.notifyPsParticipant, storage.data()), 0);
    calls = recorder.snapshot();
    std::vector<const void *> handles;
    for (const Call &call : calls) {
        handles.push_back(call.handle);
    }
    // The three are the changed writer, the writer of the second group and the reader. They are
    // looked up by handle and not by position, so the test does not depend on the order in which
    // the groups are visited.
    EXPECT_EQ(handles.size(), 3u);
    EXPECT_NE(std::find(handles.begin(), handles.end(), writerRecord(changed)->handle), handles.end());
    EXPECT_NE(std::find(handles.begin(), handles.end(), writerRecord(other)->handle), handles.end());
    EXPECT_NE(std::find(handles.begin(), handles.end(), readerRecord(reader)->handle), handles.end());
    // The disabled writer keeps its change through both events, while the reader's change of 3 was
    // delivered and reset.
    EXPECT_EQ(writerRecord(disabled)->status.publicationMatched.totalCountChange, 1);
    EXPECT_EQ(readerRecord(reader)->status.sampleLost.totalCountChange, 0);
}

}  // namespace
