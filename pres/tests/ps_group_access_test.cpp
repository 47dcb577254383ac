// Subscribers and publishers as a whole, on a real service with keyed readers over their real
// collators: walking a group's members (all of them, or the readers holding samples in chosen
// states), the subscriber's data-on-readers status, nested access pairs, the notification of a
// subscriber's readers and the instance handle of a GUID.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/reda/worker.h"
#include "platform/tests/log_capture.h"
#include "pres/reader/cst_reader_collator.h"
#include "pres/service/ps_group_access.h"
#include "pres/tests/ps_reader_fixture.h"

namespace prestest {
namespace {

constexpr int32_t REASON_OK = 0x020D1000;
constexpr int32_t REASON_ERROR = 0x020D1001;
constexpr int32_t REASON_NO_ACCESS_BEGUN = 0x020D1012;

class PsGroupAccessTest : public PsReaderTest {
protected:
    PRESPsReaderGroup *sub() { return reinterpret_cast<PRESPsReaderGroup *>(subscriber); }

    // A reader of the subscriber that is made but not enabled (the subscriber does not enable
    // what it makes).
    PRESLocalEndpoint *disabledReader() {
        PRESPsReaderProperty property = PRES_PS_READER_PROPERTY_DEFAULT;
        PRESLocalEndpoint *endpoint = create(subscriber, PRES_ENTITY_KIND_READER_WITH_KEY, &property);
        EXPECT_NE(endpoint, nullptr);
        return endpoint;
    }

    // One full walk of the subscriber's readers with the given selection, between begin and end;
    // every step's reason must be OK. The group is unlocked again afterwards.
    std::vector<PRESLocalEndpoint *> walk(int32_t onlyWithData, int32_t sampleStates = PRES_ANY_STATE,
                                          int32_t viewStates = PRES_ANY_STATE,
                                          int32_t instanceStates = PRES_ANY_STATE) {
        std::vector<PRESLocalEndpoint *> found;
        REDACursor *iterator = nullptr;
        int32_t count = -1;
        if (!PRESPsReaderGroup_beginGetPsReaders(sub(), &iterator, &count, worker())) {
            ADD_FAILURE() << "the walk does not begin";
            return found;
        }
        for (int32_t step = 0; step < 16; ++step) {
            int32_t reason = 0;
            PRESPsReader *reader = PRESPsReaderGroup_getNextPsReader(
                sub(), &reason, iterator, onlyWithData, sampleStates, viewStates, instanceStates, worker());
            EXPECT_EQ(reason, REASON_OK);
            if (reader == nullptr) {
                break;
            }
            found.push_back(&reader->head);
        }
        EXPECT_TRUE(PRESPsReaderGroup_endGetPsReaders(sub(), iterator, worker()));
        EXPECT_EQ(worker()->currentLevel, 0) << "the walk left the group locked";
        return found;
    }

    bool read(PRESLocalEndpoint *reader) {
        Loan loan;
        return readOrTake(false, reader, &loan);
    }
};

// Restores a group handle's state when it goes.
struct GroupStateGuard {
    PRESGroup *group;
    int32_t saved;
    GroupStateGuard(PRESGroup *g, int32_t state) : group(g), saved(g->state) { g->state = state; }
    ~GroupStateGuard() { group->state = saved; }
};

// A walk visits the group's own readers in creation order, not those of another subscriber;
// its end is a null with reason OK, after which the walk starts over at the first reader. A
// group without members ends at once. The count given at the begin is the group's.
TEST_F(PsGroupAccessTest, AWalkVisitsTheGroupsMembersAndStartsOverAfterItsEnd) {
    EXPECT_TRUE(walk(0).empty());

    PRESLocalEndpoint *first = keyedReader();
    PRESLocalEndpoint *second = disabledReader();
    PRESGroup *other = enabledGroup(false);
    ASSERT_NE(other, nullptr);
    PRESPsReaderProperty property = PRES_PS_READER_PROPERTY_DEFAULT;
    ASSERT_NE(create(other, PRES_ENTITY_KIND_READER_WITH_KEY, &property), nullptr);
    PRESLocalEndpoint *third = keyedReader();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    ASSERT_NE(third, nullptr);

    REDACursor *iterator = nullptr;
    int32_t count = -1;
    ASSERT_TRUE(PRESPsReaderGroup_beginGetPsReaders(sub(), &iterator, &count, worker()));
    EXPECT_EQ(count, 3);
    const std::vector<PRESLocalEndpoint *> expected = {first, second, third, nullptr, first};
    for (size_t i = 0; i < expected.size(); ++i) {
        int32_t reason = 0;
        PRESPsReader *reader = PRESPsReaderGroup_getNextPsReader(sub(), &reason, iterator, 0, PRES_ANY_STATE,
                                                                 PRES_ANY_STATE, PRES_ANY_STATE, worker());
        EXPECT_EQ(reader != nullptr ? &reader->head : nullptr, expected[i]) << "step " << i;
        EXPECT_EQ(reason, REASON_OK) << "step " << i;
    }
    EXPECT_TRUE(PRESPsReaderGroup_endGetPsReaders(sub(), iterator, worker()));
    EXPECT_EQ(worker()->currentLevel, 0);
}

// The same walk over a publisher's writers.
TEST_F(PsGroupAccessTest, AWalkOverAPublisherReturnsItsWritersAndStartsOver) {
    PRESGroup *publisher = enabledGroup(true);
    ASSERT_NE(publisher, nullptr);
    auto *pub = reinterpret_cast<PRESPsWriterGroup *>(publisher);
    PRESPsWriterProperty property = PRES_PS_WRITER_PROPERTY_DEFAULT;
    PRESLocalEndpoint *a = create(publisher, PRES_ENTITY_KIND_WRITER_WITH_KEY, &property);
    PRESLocalEndpoint *b = create(publisher, PRES_ENTITY_KIND_WRITER_WITH_KEY, &property);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);

    REDACursor *iterator = nullptr;
    int32_t count = -1;
    ASSERT_TRUE(PRESPsWriterGroup_beginGetPsWriters(pub, &iterator, &count, worker()));
    EXPECT_EQ(count, 2);
    const std::vector<PRESLocalEndpoint *> expected = {a, b, nullptr, a};
    for (size_t i = 0; i < expected.size(); ++i) {
        int32_t reason = 0;
        PRESPsWriter *writer = PRESPsWriterGroup_getNextPsWriter(pub, &reason, iterator, worker());
        EXPECT_EQ(writer != nullptr ? &writer->head : nullptr, expected[i]) << "step " << i;
        EXPECT_EQ(reason, REASON_OK) << "step " << i;
    }
    EXPECT_TRUE(PRESPsWriterGroup_endGetPsWriters(pub, iterator, worker()));
    EXPECT_EQ(worker()->currentLevel, 0);
}

// A walk holds the subscriber's lock from its begin to its end: another thread's access to the
// subscriber waits for the end.
TEST_F(PsGroupAccessTest, AWalkHoldsTheGroupLockUntilItsEnd) {
    REDACursor *iterator = nullptr;
    ASSERT_TRUE(PRESPsReaderGroup_beginGetPsReaders(sub(), &iterator, nullptr, worker()));
    std::atomic<bool> done{false};
    std::thread other([&] {
        REDAWorker *own = REDAWorkerFactory_createWorker(f.base.workerFactory, "other");
        if (own != nullptr) {
            EXPECT_TRUE(PRESPsReaderGroup_beginAccess(sub(), nullptr, own));
            REDAWorkerFactory_destroyWorker(f.base.workerFactory, own);
        }
        done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(done) << "the other thread got into the subscriber during the walk";
    EXPECT_EQ(readerGroupRecord(subscriber)->accessCount, 0);
    EXPECT_TRUE(PRESPsReaderGroup_endGetPsReaders(sub(), iterator, worker()));
    other.join();
    EXPECT_TRUE(done);
    EXPECT_EQ(readerGroupRecord(subscriber)->accessCount, 1);
}

// With only-with-data a reader is returned when its refreshed queue holds samples in a
// selected combination of states; a disabled reader never is.
TEST_F(PsGroupAccessTest, OnlyReadersWithSamplesInTheSelectedStatesAreReturned) {
    PRESLocalEndpoint *readOnly = keyedReader();
    PRESLocalEndpoint *unread = keyedReader();
    PRESLocalEndpoint *disposed = keyedReader();
    PRESLocalEndpoint *disabled = disabledReader();
    PRESLocalEndpoint *empty = keyedReader();
    ASSERT_TRUE(readOnly != nullptr && unread != nullptr && disposed != nullptr && disabled != nullptr &&
                empty != nullptr);
    ASSERT_TRUE(add(readOnly, 1, 10));
    ASSERT_TRUE(read(readOnly));
    ASSERT_TRUE(add(unread, 2, 20));
    ASSERT_TRUE(add(disposed, 3, 30));
    ASSERT_TRUE(read(disposed));
    ASSERT_TRUE(add(disposed, 3, 0, PRES_CST_READER_COLLATOR_CHANGE_DISPOSE));

    struct Case {
        const char *name;
        int32_t onlyWithData, sampleStates, viewStates, instanceStates;
        std::vector<PRESLocalEndpoint *> expected;
    } cases[] = {
        {"every member",
         0,
         PRES_NOT_READ_SAMPLE_STATE,
         PRES_ANY_STATE,
         PRES_ALIVE_INSTANCE_STATE,
         {readOnly, unread, disposed, disabled, empty}},
        {"not read, alive",
         1,
         PRES_NOT_READ_SAMPLE_STATE,
         PRES_ANY_STATE,
         PRES_ALIVE_INSTANCE_STATE,
         {unread}},
        {"read, alive", 1, PRES_READ_SAMPLE_STATE, PRES_ANY_STATE, PRES_ALIVE_INSTANCE_STATE, {readOnly}},
        {"disposed", 1, PRES_ANY_STATE, PRES_ANY_STATE, PRES_NOT_ALIVE_DISPOSED_INSTANCE_STATE, {disposed}},
        {"any data", 1, PRES_ANY_STATE, PRES_ANY_STATE, PRES_ANY_STATE, {readOnly, unread, disposed}},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(walk(c.onlyWithData, c.sampleStates, c.viewStates, c.instanceStates), c.expected) << c.name;
    }
}

// The walk tests the queue's states as of now, not the state word the reader kept: a stale
// word is refreshed (and kept) by the walk itself.
TEST_F(PsGroupAccessTest, TheWalkRefreshesTheReadersStatesBeforeTestingThem) {
    PRESLocalEndpoint *reader = keyedReader();
    ASSERT_NE(reader, nullptr);
    ASSERT_TRUE(add(reader, 1, 10));
    const uint16_t current = readerRecord(reader)->readTrigger.stateMask;
    ASSERT_NE(current, 0);
    readerRecord(reader)->readTrigger.stateMask = 0;
    EXPECT_EQ(walk(1, PRES_NOT_READ_SAMPLE_STATE), std::vector<PRESLocalEndpoint *>{reader});
    EXPECT_EQ(readerRecord(reader)->readTrigger.stateMask, current);
}

// The subscriber reports data on readers from the moment a reader receives data until the
// data is read.
TEST_F(PsGroupAccessTest, DataOnReadersIsReportedUntilTheDataIsRead) {
    PRESLocalEndpoint *reader = keyedReader();
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(PRESPsReaderGroup_getStatusChange(sub(), worker()), 0u);
    ASSERT_TRUE(add(reader, 1, 10));
    EXPECT_EQ(PRESPsReaderGroup_getStatusChange(sub(), worker()), 0x4u);
    EXPECT_EQ(PRESPsReaderGroup_getStatusChange(sub(), worker()), 0x4u) << "asking does not clear it";
    ASSERT_TRUE(read(reader));
    EXPECT_EQ(PRESPsReaderGroup_getStatusChange(sub(), worker()), 0u);
}

// Access pairs nest; an end without a matching begin fails with its own reason and no log
// line, and leaves the count at zero.
TEST_F(PsGroupAccessTest, AccessPairsNestAndAnUnmatchedEndFails) {
    LogCapture capture(&QAVLog_g_maskPres);
    for (int32_t round = 0; round < 2; ++round) {
        int32_t reason = 0;
        ASSERT_TRUE(PRESPsReaderGroup_beginAccess(sub(), &reason, worker()));
        EXPECT_EQ(reason, REASON_ERROR) << "success leaves the reason as set on entry";
        ASSERT_TRUE(PRESPsReaderGroup_beginAccess(sub(), nullptr, worker()));
        EXPECT_EQ(readerGroupRecord(subscriber)->accessCount, 2);
        EXPECT_TRUE(PRESPsReaderGroup_endAccess(sub(), &reason, worker()));
        EXPECT_TRUE(PRESPsReaderGroup_endAccess(sub(), nullptr, worker()));
        EXPECT_FALSE(PRESPsReaderGroup_endAccess(sub(), &reason, worker()));
        EXPECT_EQ(reason, REASON_NO_ACCESS_BEGUN);
        EXPECT_FALSE(PRESPsReaderGroup_endAccess(sub(), nullptr, worker()));
        EXPECT_EQ(readerGroupRecord(subscriber)->accessCount, 0);
    }
    EXPECT_EQ(capture.text(), "");
}

// A subscriber being destroyed refuses every operation, logging that it is.
TEST_F(PsGroupAccessTest, ADestroyedSubscriberRefusesEveryOperation) {
    PRESLocalEndpoint *reader = keyedReader();
    ASSERT_NE(reader, nullptr);
    ASSERT_TRUE(add(reader, 1, 10));
    ASSERT_TRUE(PRESPsReaderGroup_beginAccess(sub(), nullptr, worker()));
    for (const int32_t state : {PRES_ENTITY_STATE_BEING_DESTROYED, PRES_ENTITY_STATE_DESTROYED}) {
        SCOPED_TRACE(state);
        LogCapture capture(&QAVLog_g_maskPres);
        const GroupStateGuard guard(subscriber, state);
        int32_t reason = 0;
        EXPECT_FALSE(PRESPsReaderGroup_beginAccess(sub(), &reason, worker()));
        EXPECT_FALSE(PRESPsReaderGroup_endAccess(sub(), &reason, worker()));
        EXPECT_EQ(reason, REASON_ERROR);
        EXPECT_EQ(PRESPsReaderGroup_getStatusChange(sub(), worker()), 0u);
        EXPECT_EQ(PRESPsReaderGroup_getEA(sub(), worker()), nullptr);
        EXPECT_FALSE(PRESPsReaderGroup_lock(sub(), worker()));
        int32_t count = -1;
        EXPECT_EQ(PRESPsReaderGroup_getPsReaders(sub(), &count, worker()), nullptr);
        EXPECT_TRUE(capture.contains("PRESPsReaderGroup_beginAccess:pres psReaderGroup already destroyed\n"))
            << capture.text();
        EXPECT_TRUE(capture.contains("PRESPsReaderGroup_lock:!take semaphore\n")) << capture.text();
        EXPECT_EQ(worker()->currentLevel, 0);
    }
    EXPECT_EQ(readerGroupRecord(subscriber)->accessCount, 1);
}

// The notification goes to the event thread, naming the subscriber's record.
TEST_F(PsGroupAccessTest, NotifyingTheReadersPostsAnEventForTheSubscriber) {
    QAVEventGeneratorListener *listener = &service()->eventListeners.notifyPsReaders;
    ASSERT_TRUE(PRESPsReaderGroup_notifyPsReaders(sub()));
    const std::vector<EventStorage> events = takeEvents(listener);
    ASSERT_EQ(events.size(), 1u);
    const REDAWeakReference &groupWR = sub()->recordWR;
    EXPECT_EQ(memcmp(events[0].data(), &groupWR, sizeof(groupWR)), 0);
}

TEST(PsGuidToInstanceHandle, TheFourWordsGoMostSignificantOctetFirst) {
    const MIGGuid guid = {{1, 2, 3}, 0x1C1};
    PRESInstanceHandle handle = PRES_INSTANCE_HANDLE_NIL;
    PRESPsService_guidToInstanceHandle(&guid, &handle);
    const unsigned char expected[16] = {0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 1, 0xC1};
    EXPECT_EQ(memcmp(handle.keyHash.value, expected, 16), 0);
    EXPECT_EQ(handle.keyHash.length, 16);
    EXPECT_EQ(handle.isValid, 1);
}

}  // namespace
}  // namespace prestest
