/*
 * Runs the writer service against an in-process network and gives tests direct access to its
 * records, events and output. SetUp builds a passive participant, replaces the facade's clock and
 * creates the service. A test then creates a writer with createWriter, attaches readers with
 * match, and either fires events that are due with fire or invokes a listener directly with call.
 * Records are read as copies and altered through callbacks that run while a cursor holds the
 * record. What the writer sends gathers in the network's log until traffic turns it into short
 * text lines and empties the log.
 */
#pragma once
// The strict reliable writer on a passive facade over the in-process network, with a clock the
// test sets and the facade's events fired by the test: nothing happens between two steps of a
// test but what the test does. The writing participant is 10.0.0.1; readers are addressed at
// 10.0.0.2 (nobody receives there: what goes out is read from the network's log).

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "commend/srw/srw_service.h"
#include "commend/tests/support/inprocess_transport.h"
#include "commend/tests/support/listeners.h"
#include "commend/tests/support/participant.h"
#include "commend/tests/support/writer_listeners.h"
#include "platform/event/event_generator.h"
#include "platform/osapi/semaphore.h"
#include "platform/reda/cursor.h"
#include "platform/reda/database.h"
#include "platform/reda/worker.h"
#include "platform/tests/cursor_finish_guard.h"
#include "wire/mig/entity_submessage.h"
#include "wire/mig/submessage_format.h"

// The two prefixes differ in their last word alone, so a reader's GUID differs from the writing
// participant's even where the object ids are equal.
constexpr MIGGuidPrefix SRW_TEST_PREFIX = {0x0A0B0C0D, 0x01020304, 0x00000001};
constexpr MIGGuidPrefix SRW_TEST_READER_PREFIX = {0x0A0B0C0D, 0x01020304, 0x00000002};
constexpr uint32_t SRW_TEST_WRITER_ID = 0x00000102;
// This port begins the lines that traffic returns for datagrams sent to a reader's default
// locator, as in "7410: HB 1-4 f=6 n=2 r=0".
constexpr uint32_t SRW_TEST_READER_PORT = 7410;
// The time the test's clock starts at: far from 0, which the writer reads as "never".
constexpr QAVClockTime SRW_TEST_START = {1000, 0};

inline MIGGuid srwReaderGuid(uint32_t objectId) {
    return {SRW_TEST_READER_PREFIX, objectId};
}

inline QAVClockTime srwMilliseconds(uint32_t ms) {
    QAVClockTime t;
    QAVClockTime_fromMilliseconds(&t, ms);
    return t;
}

inline QAVClockTime srwAdd(const QAVClockTime &a, const QAVClockTime &b) {
    QAVClockTime sum;
    QAVClockTime_add(&sum, &a, &b);
    return sum;
}

inline REDASequenceNumber srwSn(int64_t value) {
    REDASequenceNumber sn;
    REDASequenceNumber_fromInt64(&sn, value);
    return sn;
}

inline int64_t srwInt(const REDASequenceNumber &sn) {
    return REDASequenceNumber_toInt64(&sn);
}

// A clock that says what the test set.
struct SrwTestClock {
    // Must stay the first member: getTime receives a pointer to this field and converts it back to
    // the whole SrwTestClock to reach now. The static_assert below stops the build if another
    // field is put before it.
    QAVClock clock;
    QAVClockTime now = SRW_TEST_START;
    SrwTestClock() {
        // Clears the other fields of the clock; getTime is the one entry this holder fills in.
        memset(&clock, 0, sizeof(clock));
        clock.getTime = getTime;
    }
    // Reads now afresh at each call, so a new value set by fire or call is seen at once by whoever
    // asks the clock afterwards.
    static int getTime(QAVClock *clock, QAVClockTime *out) {
        *out = reinterpret_cast<SrwTestClock *>(clock)->now;
        return 1;
    }
};
static_assert(offsetof(SrwTestClock, clock) == 0, "the clock converts back to its holder");

// A remote reader as the presentation layer describes it, with its locators kept alive.
struct SrwTestReader {
    // The vectors own the locators, and the three lists further down merely point into them once
    // get has run. A test edits the vectors, not the lists.
    std::vector<QAVNetioLocator> unicast;
    std::vector<QAVNetioLocator> multicast;
    std::vector<QAVNetioLocator> channel;
    QAVNetioLocatorList unicastList{};
    QAVNetioLocatorList multicastList{};
    QAVNetioLocatorList channelList{};
    COMMENDRemoteReaderProperty property{};

    SrwTestReader() {
        // The zeroed property is a valid start only together with the two settings that follow: no
        // filter and volatile durability. A test changes property before it calls match.
        memset(&property, 0, sizeof(property));
        property.filterIndex = COMMEND_FILTER_INDEX_NONE;
        property.durabilityKind = COMMEND_SRW_DURABILITY_VOLATILE;
        unicast.push_back(CommendTest_locator(10, 0, 0, 2, SRW_TEST_READER_PORT));
    }
    // Binds the lists to the vectors again at each call, because adding a locator may have moved a
    // vector's storage. The result points into this object, so it holds only while the object
    // lives and its vectors stay unchanged.
    const COMMENDRemoteReaderProperty *get() {
        const auto bind = [](std::vector<QAVNetioLocator> &v, QAVNetioLocatorList &list) {
            list = {(int32_t)v.size(), (uint32_t)v.size(), v.data()};
            // An empty vector gives a null list pointer instead of a list of length zero. With the
            // default description, unicast points to one locator while multicast and channel are
            // null.
            return v.empty() ? (const QAVNetioLocatorList *)nullptr : &list;
        };
        property.unicastLocators = bind(unicast, unicastList);
        property.multicastLocators = bind(multicast, multicastList);
        property.channelLocators = bind(channel, channelList);
        return &property;
    }
};

// Base of the writer tests. Helpers that return a value use EXPECT or ADD_FAILURE, since ASSERT
// can only return from a void function; after such a failure they hand back whatever the copy
// holds, and the test runs on. The void helpers use ASSERT, which leaves the helper but not the
// test that called it.
class CommendSrwFixture : public ::testing::Test {
protected:
    // The parameter lets a derived fixture choose another maximum message size for the transport.
    // It has to be given here because the transport is built before SetUp runs.
    explicit CommendSrwFixture(int32_t messageSizeMax = 65000)
        : network(5), transport(&network, 1, VORN_TRANSPORT_CLASSID_UDPv4, messageSizeMax, 256) {}

    void SetUp() override {
        CommendTestParticipantOptions options;
        options.prefix = SRW_TEST_PREFIX;
        // A passive participant leaves pending events in the generator's list until a test fires
        // them. The casts to QAVEventPassiveGenerator in pending and fire rely on this setting.
        options.passive = true;
        participant = std::make_unique<CommendTestParticipant>(transport.plugin(), options);
        ASSERT_TRUE(participant->ok());
        // The facade is the test's: its services read the test's clock.
        participant->facade->clock = &clock.clock;
        COMMENDSrWriterServiceProperty property = {COMMEND_SERVICE_TABLE_PROPERTY_DEFAULT,
                                                   COMMEND_SERVICE_TABLE_PROPERTY_DEFAULT,
                                                   COMMEND_SERVICE_TABLE_PROPERTY_DEFAULT, 16};
        service = COMMENDSrWriterService_new(participant->database, participant->facade, &property,
                                             participant->serviceArea, participant->worker);
        ASSERT_NE(service, nullptr);
        // Both pointers name the same object: service is used for the public calls, srw to reach
        // the cursors and event listeners inside. TearDown releases it once, through service.
        srw = reinterpret_cast<COMMENDSrWriterService *>(service);
        // Counted after the service exists but before any writer does, so a test can compare a
        // later count with it to see whether destinations were given back.
        destinationsBefore = destinationRecords();
    }

    void TearDown() override {
        // Null when SetUp failed before the service was created; GoogleTest runs TearDown in that
        // case too, and then only the participant is left to release. Otherwise the service is
        // shut down, the database cleaned up and the service deleted, in that order, while the
        // participant that holds the database and the worker still exists.
        if (service != nullptr) {
            service->shutdown(service, participant->worker);
            REDADatabase_cleanup(participant->database, nullptr, participant->worker);
            service->deleteService(service, participant->worker);
        }
        participant.reset();
    }

    // A writer property the tests start from: the defaults with an encapsulation descriptor for
    // the in-process transport (ids 1 and 2) and writer encapsulations 1 and 2.
    COMMENDWriterProperty property() {
        // The returned copy points at transportInfo and encapsulations in the fixture, not at
        // storage of its own. It is therefore usable as long as the fixture lives, and a second
        // call refills the same arrays for every property handed out earlier.
        COMMENDWriterProperty p = COMMEND_WRITER_PROPERTY_DEFAULT;
        transportInfo = {transport.plugin(), 2, {1, 2}};
        p.transportEncapsulationInfoCount = 1;
        p.transportEncapsulationInfo = &transportInfo;
        memset(encapsulations, 0, sizeof(encapsulations));
        encapsulations[0].encapsulationId = 1;
        encapsulations[1].encapsulationId = 2;
        p.encapsulationInfoCount = 2;
        p.encapsulationInfo = encapsulations;
        return p;
    }

    // first..last held, lowest unacknowledged given (last + 1 when 0).
    bool createWriter(const COMMENDWriterProperty *p, int64_t first = 1, int64_t last = 0, int64_t lowest = 0,
                      uint32_t key = SRW_TEST_WRITER_ID, REDAWeakReference *out = nullptr) {
        // With first 1 and last 5 and no lowest given, u becomes 6: nothing awaits
        // acknowledgement. The default arguments give the range 1 to 0, an empty history, with u
        // at 1. The range is passed twice, so the virtual numbers equal the plain ones.
        const REDASequenceNumber f = srwSn(first), l = srwSn(last),
                                 u = srwSn(lowest != 0 ? lowest : last + 1);
        // A second writer needs its own key, and passing out keeps writerWR on the first one.
        // Helpers without a reference parameter, such as changeWriter and call, work on writerWR
        // alone.
        return service->createWriter(service, out != nullptr ? out : &writerWR, key, listeners.sample(),
                                     listeners.activity(), listeners.status(), &writerHandle, p, &f, &l, &f,
                                     &l, &u, participant->recordArea, participant->worker);
    }

    // Takes the description by non-const reference because get rebinds its lists. The reader's id
    // serves both as the object id of its GUID and as the number in its handle.
    bool match(uint32_t readerId, SrwTestReader &reader, const REDAWeakReference *writer = nullptr) {
        const MIGGuid guid = srwReaderGuid(readerId);
        const COMMENDPresHandle handle = {REDA_WEAK_REFERENCE_INVALID, (int32_t)readerId};
        return service->assertRemoteReader(service, writer != nullptr ? writer : &writerWR, nullptr, &guid,
                                           &handle, reader.get(), participant->worker);
    }

    // Names the writer by key, whereas match names it by reference. After createWriter with
    // another key, that key has to be passed here as well.
    bool unmatch(uint32_t readerId, uint32_t writerKey = SRW_TEST_WRITER_ID) {
        const MIGGuid guid = srwReaderGuid(readerId);
        return service->removeRemoteReader(service, writerKey, &guid, participant->worker);
    }

    // Uses one range for both the plain and the virtual numbers; a test that needs them to differ
    // calls the service itself.
    bool setHistory(int64_t first, int64_t last) {
        const REDASequenceNumber f = srwSn(first), l = srwSn(last);
        return service->firstLastSequenceNumberChanged(service, &writerWR, &f, &l, &f, &l,
                                                       participant->worker);
    }

    // The cursor belongs to the participant's worker, and asking for the same slot is not a way to
    // get a second independent one. The helpers below finish a cursor before they start another
    // from the same slot.
    REDACursor *cursorOf(REDACursorPerWorker *cursorPerWorker) {
        return static_cast<REDACursor *>(
            REDAWorker_assertObject(participant->worker, cursorPerWorker->objectPerWorker));
    }

    int32_t recordCount(REDACursorPerWorker *cursorPerWorker) {
        REDACursor *cursor = cursorOf(cursorPerWorker);
        EXPECT_TRUE(REDACursor_start(cursor, nullptr));
        EXPECT_TRUE(REDACursor_lockTable(cursor));
        const int32_t count = REDACursor_getTableRecordCount(cursor);
        REDACursor_finish(cursor);
        return count;
    }

    // The sender's destination records (heads and members).
    int32_t destinationRecords() {
        return recordCount(participant->facade->sender->destinationCursorPerWorker);
    }

    // The writer's records, read or changed by the test between two steps.
    COMMENDSrwWriterRW writer(const REDAWeakReference *wr = nullptr) {
        // Cleared first so that a failed lookup yields zeros next to the reported failure, not
        // indeterminate memory. The result is a snapshot: it does not follow later changes to the
        // record, and writing to it changes nothing in the service.
        COMMENDSrwWriterRW copy;
        memset(&copy, 0, sizeof(copy));
        REDACursor *cursor = cursorOf(srw->writerCursorPerWorker[0]);
        EXPECT_TRUE(REDACursor_start(cursor, nullptr));
        EXPECT_TRUE(REDACursor_gotoWeakReference(cursor, nullptr, wr != nullptr ? wr : &writerWR));
        EXPECT_TRUE(REDACursor_copyReadWriteArea(cursor, nullptr, &copy, (int32_t)sizeof(copy), 0, 0));
        REDACursor_finish(cursor);
        return copy;
    }
    // The reader of the test's writer as if given up: inactive, its phase GIVEN_UP, the writer's
    // counts following.
    void giveUp(uint32_t readerId) {
        // Kept because the callback overwrites the phase, while the writer's counts below depend
        // on the one the reader had before. The reader must be active when this is called: a
        // second call for the same reader would take activeReaderCount down again.
        int32_t phase = 0;
        changeReader(readerId, [&](COMMENDSrwRemoteReaderRW *r) {
            phase = r->phase;
            r->state &= ~COMMEND_SRW_READER_STATE_ACTIVE;
            r->phase = COMMEND_SRW_READER_PHASE_GIVEN_UP;
            r->followUpDelay = QAVClockTime_ZERO;
        });
        // The reader was looked up under SRW_TEST_WRITER_ID but this goes to writerWR, so both
        // must name the same writer. For a reader that was lacking, activeReaderCount and
        // lackingReaderCount fall by one, inactiveReaderCount rises by one and newReaderCount
        // stays.
        changeWriter([&](COMMENDSrwWriterRW *w) {
            --w->activeReaderCount;
            ++w->inactiveReaderCount;
            w->newReaderCount -= phase <= COMMEND_SRW_READER_PHASE_NEW_ASKED ? 1 : 0;
            w->lackingReaderCount -= phase == COMMEND_SRW_READER_PHASE_LACKING ? 1 : 0;
            // The reader given up may have been the one that held the lowest unacknowledged number
            // down, so the number has to be searched again without it.
            w->lowestUnackedSnDirty = 1;
        });
    }
    // The key of the writer of the reference (the test's writer when none).
    uint32_t writerKeyOf(const REDAWeakReference *wr = nullptr) {
        // Stays 0 when the reference leads to no writer, and that case is not reported as a
        // failure, unlike in writer and writerRO.
        uint32_t key = 0;
        REDACursor *cursor = cursorOf(srw->writerCursorPerWorker[0]);
        EXPECT_TRUE(REDACursor_start(cursor, nullptr));
        if (REDACursor_gotoWeakReference(cursor, nullptr, wr != nullptr ? wr : &writerWR)) {
            key = *static_cast<const uint32_t *>(REDACursor_getKey(cursor));
        }
        REDACursor_finish(cursor);
        return key;
    }
    COMMENDSrwWriterRO writerRO() {
        COMMENDSrwWriterRO copy;
        memset(&copy, 0, sizeof(copy));
        REDACursor *cursor = cursorOf(srw->writerCursorPerWorker[0]);
        EXPECT_TRUE(REDACursor_start(cursor, nullptr));
        if (REDACursor_gotoWeakReference(cursor, nullptr, &writerWR)) {
            // The area is reached through the cursor, so it is copied out before the cursor is
            // finished.
            copy = *static_cast<const COMMENDSrwWriterRO *>(REDACursor_getReadOnlyArea(cursor));
        } else {
            ADD_FAILURE() << "no writer";
        }
        REDACursor_finish(cursor);
        return copy;
    }
    // The callback runs while the cursor is on the record. It must not call writer, writerRO or
    // changeWriter, since these start the cursor of the same slot.
    void changeWriter(const std::function<void(COMMENDSrwWriterRW *)> &change) {
        REDACursor *cursor = cursorOf(srw->writerCursorPerWorker[0]);
        ASSERT_TRUE(REDACursor_start(cursor, nullptr));
        // A failing ASSERT returns from the function at once and skips the finish at the end; the
        // guard covers those paths.
        const CursorFinishGuard finish(cursor);
        ASSERT_TRUE(REDACursor_gotoWeakReference(cursor, nullptr, &writerWR));
        COMMENDSrwWriterRW *rw = static_cast<COMMENDSrwWriterRW *>(REDACursor_modifyReadWriteArea(cursor));
        ASSERT_NE(rw, nullptr);
        change(rw);
        REDACursor_finish(cursor);
    }
    // Positions a cursor on the reader of the writer; false when there is none.
    bool gotoReader(REDACursor *cursor, uint32_t readerId, uint32_t writerKey) {
        // The key joins writer and reader, so one reader matched to two writers has two records.
        // It is cleared first so that its padding, too, has a defined value. The caller starts the
        // cursor beforehand and finishes it afterwards.
        COMMENDSrwRemoteReaderKey key;
        memset(&key, 0, sizeof(key));
        key.writerKey = writerKey;
        key.remoteReaderGuid = srwReaderGuid(readerId);
        return REDACursor_gotoKeyEqual(cursor, nullptr, &key) != 0;
    }
    // A missing reader is an ordinary answer here, which makes this the lookup for checking that a
    // reader is gone; reader and readerRO report a failure instead.
    bool hasReader(uint32_t readerId, uint32_t writerKey = SRW_TEST_WRITER_ID) {
        REDACursor *cursor = cursorOf(srw->remoteReaderCursorPerWorker[0]);
        EXPECT_TRUE(REDACursor_start(cursor, nullptr));
        const bool found = gotoReader(cursor, readerId, writerKey);
        REDACursor_finish(cursor);
        return found;
    }
    // The copy is shallow: its stats pointer still leads to the statistics of the live record, so
    // values read through it can change after the call, while the other plain fields cannot.
    COMMENDSrwRemoteReaderRW reader(uint32_t readerId, uint32_t writerKey = SRW_TEST_WRITER_ID) {
        COMMENDSrwRemoteReaderRW copy;
        memset(&copy, 0, sizeof(copy));
        REDACursor *cursor = cursorOf(srw->remoteReaderCursorPerWorker[0]);
        EXPECT_TRUE(REDACursor_start(cursor, nullptr));
        EXPECT_TRUE(gotoReader(cursor, readerId, writerKey)) << "no reader " << readerId;
        REDACursor_copyReadWriteArea(cursor, nullptr, &copy, (int32_t)sizeof(copy), 0, 0);
        REDACursor_finish(cursor);
        return copy;
    }
    COMMENDSrwRemoteReaderRO readerRO(uint32_t readerId, uint32_t writerKey = SRW_TEST_WRITER_ID) {
        COMMENDSrwRemoteReaderRO copy;
        memset(&copy, 0, sizeof(copy));
        REDACursor *cursor = cursorOf(srw->remoteReaderCursorPerWorker[0]);
        EXPECT_TRUE(REDACursor_start(cursor, nullptr));
        if (gotoReader(cursor, readerId, writerKey)) {
            copy = *static_cast<const COMMENDSrwRemoteReaderRO *>(REDACursor_getReadOnlyArea(cursor));
        } else {
            ADD_FAILURE() << "no reader " << readerId;
        }
        REDACursor_finish(cursor);
        return copy;
    }
    // Reaches only readers of the writer with SRW_TEST_WRITER_ID, and leaves that writer's counts
    // alone. A change of state or phase that the counts should follow needs a matching
    // changeWriter, as in giveUp.
    void changeReader(uint32_t readerId, const std::function<void(COMMENDSrwRemoteReaderRW *)> &change) {
        REDACursor *cursor = cursorOf(srw->remoteReaderCursorPerWorker[0]);
        ASSERT_TRUE(REDACursor_start(cursor, nullptr));
        const CursorFinishGuard finish(cursor);
        ASSERT_TRUE(gotoReader(cursor, readerId, SRW_TEST_WRITER_ID));
        COMMENDSrwRemoteReaderRW *rw =
            static_cast<COMMENDSrwRemoteReaderRW *>(REDACursor_modifyReadWriteArea(cursor));
        ASSERT_NE(rw, nullptr);
        change(rw);
        REDACursor_finish(cursor);
    }
    // The reader as if it had answered a HEARTBEAT once (in step), for tests of what a reader the
    // writer has heard from gets; owed from owedFrom when given (as if it had matched before the
    // samples from there on were written; SRW_TEST_OWED_FROM_LOWEST: the writer's lowest
    // unacknowledged number), the writer's lowest number then searched again.
    static constexpr int64_t SRW_TEST_OWED_FROM_LOWEST = -1;
    // Changes the reader first and its writer second. An owedFrom of 0 leaves the reader's
    // position as it is; a positive number becomes the new position; the special value is first
    // replaced by the writer's current lowest number, so with that at 3 the reader is owed samples
    // from 3 on.
    void heardFrom(uint32_t readerId, uint32_t writerKey = SRW_TEST_WRITER_ID, int64_t owedFrom = 0) {
        REDACursor *cursor = cursorOf(srw->remoteReaderCursorPerWorker[0]);
        ASSERT_TRUE(REDACursor_start(cursor, nullptr));
        const CursorFinishGuard finish(cursor);
        ASSERT_TRUE(gotoReader(cursor, readerId, writerKey));
        COMMENDSrwRemoteReaderRW *r =
            static_cast<COMMENDSrwRemoteReaderRW *>(REDACursor_modifyReadWriteArea(cursor));
        ASSERT_NE(r, nullptr);
        // Copied while the reader's cursor is still open, as it is needed after that cursor is
        // finished. It leads to the writer that the reader belongs to, which need not be the one
        // in writerWR.
        const REDAWeakReference writerOfReader =
            static_cast<const COMMENDSrwRemoteReaderRO *>(REDACursor_getReadOnlyArea(cursor))->writerRecord;
        // Must be read before the phase is overwritten: only a reader that was still new may be
        // taken off newReaderCount.
        const bool wasNew = r->phase <= COMMEND_SRW_READER_PHASE_NEW_ASKED;
        if (owedFrom == SRW_TEST_OWED_FROM_LOWEST) {
            // Takes the second writer slot while the reader's record is still held; slot 0 is left
            // for the change to the writer further down.
            REDACursor *w = cursorOf(srw->writerCursorPerWorker[1]);
            ASSERT_TRUE(REDACursor_start(w, nullptr));
            const CursorFinishGuard finishW(w);
            const REDAWeakReference writerRef =
                static_cast<const COMMENDSrwRemoteReaderRO *>(REDACursor_getReadOnlyArea(cursor))->writerRecord;
            ASSERT_TRUE(REDACursor_gotoWeakReference(w, nullptr, &writerRef));
            COMMENDSrwWriterRW copy;
            ASSERT_TRUE(REDACursor_copyReadWriteArea(w, nullptr, &copy, (int32_t)sizeof(copy), 0, 0));
            owedFrom = srwInt(copy.lowestUnackedSn);
            REDACursor_finish(w);
        }
        r->phase = COMMEND_SRW_READER_PHASE_IN_STEP;
        if (owedFrom != 0) {
            // These three move together: the reader's position, the same number in its statistics,
            // and the base of its set of requested samples, which would otherwise still start at
            // the old position.
            r->firstUnackedSn = srwSn(owedFrom);
            r->stats->firstUnackedSn = r->firstUnackedSn;
            r->nackedSnSet.base = r->firstUnackedSn;
        }
        REDACursor_finish(cursor);
        REDACursor *writerCursor = cursorOf(srw->writerCursorPerWorker[0]);
        ASSERT_TRUE(REDACursor_start(writerCursor, nullptr));
        const CursorFinishGuard finishWriter(writerCursor);
        ASSERT_TRUE(REDACursor_gotoWeakReference(writerCursor, nullptr, &writerOfReader));
        COMMENDSrwWriterRW *w = static_cast<COMMENDSrwWriterRW *>(REDACursor_modifyReadWriteArea(writerCursor));
        ASSERT_NE(w, nullptr);
        w->newReaderCount -= wasNew ? 1 : 0;
        if (owedFrom != 0) {
            w->lowestUnackedSnDirty = 1;  // searched again by the next acknowledgement
        }
        REDACursor_finish(writerCursor);
    }
    COMMENDSrwWriterLocatorRW locatorRecord(const REDAWeakReference &wr) {
        COMMENDSrwWriterLocatorRW copy;
        memset(&copy, 0, sizeof(copy));
        REDACursor *cursor = cursorOf(srw->writerLocatorCursorPerWorker[0]);
        EXPECT_TRUE(REDACursor_start(cursor, nullptr));
        EXPECT_TRUE(REDACursor_gotoWeakReference(cursor, nullptr, &wr));
        REDACursor_copyReadWriteArea(cursor, nullptr, &copy, (int32_t)sizeof(copy), 0, 0);
        REDACursor_finish(cursor);
        return copy;
    }

    // Events -------------------------------------------------------------------------------------

    struct PendingEvent {
        QAVClockTime time;
        QAVClockTime snooze;
        COMMENDSrwEventStorage storage;
    };
    // Gives copies in list order, whether or not the events are due. An event that fire has moved
    // to the firing list does not appear until it is put back. The storage is copied as well, so a
    // test can check an event's writer and epoch.
    std::vector<PendingEvent> pending(QAVEventGeneratorListener *listener) {
        QAVEventPassiveGenerator *generator =
            reinterpret_cast<QAVEventPassiveGenerator *>(participant->facade->eventGenerator);
        std::vector<PendingEvent> events;
        QAVOsapiSemaphore_take(generator->mutex, nullptr);
        for (REDAInlineListNode *n = REDAInlineList_getFirst(&generator->pendingList); n != nullptr;
             n = REDAInlineListNode_getNext(n)) {
            const QAVEventGeneratorEvent *e = REDAInlineListNode_getRecord<QAVEventGeneratorEvent>(n);
            if (e->listener == listener) {
                PendingEvent p;
                p.time = e->time;
                p.snooze = e->snooze;
                memcpy(&p.storage, e->storage, sizeof(p.storage));
                events.push_back(p);
            }
        }
        QAVOsapiSemaphore_give(generator->mutex);
        return events;
    }

    // Sets the clock to now and fires, as the event thread would, every pending event of the
    // listener whose fire time has come; returns how many fired.
    int fire(QAVEventGeneratorListener *listener, const QAVClockTime &now) {
        // The clock is set before any listener runs, so a listener that reads the facade's clock
        // sees the same instant as the now it is passed.
        clock.now = now;
        QAVEventPassiveGenerator *generator =
            reinterpret_cast<QAVEventPassiveGenerator *>(participant->facade->eventGenerator);
        // Due events are gathered first and run afterwards. An event that its listener reschedules
        // to a time not later than now therefore waits for the next call to fire and cannot loop
        // within this one.
        std::vector<QAVEventGeneratorEvent *> due;
        QAVOsapiSemaphore_take(generator->mutex, nullptr);
        REDAInlineListNode *n = REDAInlineList_getFirst(&generator->pendingList);
        while (n != nullptr) {
            // Read before the node moves, because adding it to the firing list changes its links
            // and the walk would go on in the wrong list.
            REDAInlineListNode *next = REDAInlineListNode_getNext(n);
            QAVEventGeneratorEvent *e = REDAInlineListNode_getRecord<QAVEventGeneratorEvent>(n);
            if (e->listener == listener && QAVClockTime_compare(&e->fireTime, &now) <= 0) {
                REDAInlineList_removeNode(&generator->pendingList, n);
                REDAInlineList_addNodeToBack(&generator->firingList, n);
                due.push_back(e);
            }
            n = next;
        }
        QAVOsapiSemaphore_give(generator->mutex);
        // The mutex is given back before the listeners run and taken again to file each event, so
        // a listener is not called with the generator's lock held.
        for (QAVEventGeneratorEvent *e : due) {
            QAVClockTime newTime = QAVClockTime_ZERO, newSnooze = QAVClockTime_ZERO;
            const int again = e->listener->onEvent(e->listener, &newTime, &newSnooze, &now, &e->time,
                                                   &e->snooze, e->storage, participant->worker);
            QAVOsapiSemaphore_take(generator->mutex, nullptr);
            // An event goes back to the pending list only if its listener asks for it and keep is
            // still set. It is checked after the listener returns, so clearing keep during the
            // call ends the event even when the listener returned nonzero.
            if (again && e->keep.load() != 0) {
                REDAInlineList_removeNode(&generator->firingList, &e->node);
                QAVEventGenerator_setEventTime(e, &newTime, &newSnooze);
                REDAInlineList_addNodeToFront(&generator->pendingList, &e->node);
            } else {
                QAVEventGenerator_returnEvent(generator->eventPool, e);
            }
            QAVOsapiSemaphore_give(generator->mutex);
        }
        // Counts the events run, including those that ended, so a listener that declines to go on
        // still adds one.
        return (int)due.size();
    }

    // Calls the event's listener directly with the storage {writer, epoch}.
    int call(QAVEventGeneratorListener *listener, const QAVClockTime &now, int32_t epoch,
             QAVClockTime *newTime = nullptr) {
        // Goes round the generator: no pending event is needed, consumed or rescheduled. The
        // return value tells whether the event would go on, and newTime, when given, receives the
        // time the listener asks for.
        clock.now = now;
        unsigned char storage[QAVEventGenerator_STORAGE_SIZE];
        // The listener is handed a buffer of the full storage size, as it would be for a real
        // event; the part beyond the writer reference and epoch stays zero.
        memset(storage, 0, sizeof(storage));
        COMMENDSrwEventStorage event;
        memset(&event, 0, sizeof(event));
        event.writerWR = writerWR;
        event.epoch = epoch;
        memcpy(storage, &event, sizeof(event));
        QAVClockTime time = QAVClockTime_ZERO, snooze = QAVClockTime_ZERO;
        QAVClockTime ignored = QAVClockTime_ZERO;
        return listener->onEvent(listener, newTime != nullptr ? newTime : &ignored, &snooze, &now, &time,
                                 &snooze, storage, participant->worker);
    }

    // Traffic ------------------------------------------------------------------------------------

    __attribute__((format(printf, 1, 2))) static std::string format(const char *pattern, ...) {
        // Text beyond 159 characters is cut. The function is static, so the attribute counts its
        // parameters from 1 with no hidden this before them.
        char text[160];
        va_list arguments;
        va_start(arguments, pattern);
        vsnprintf(text, sizeof(text), pattern, arguments);
        va_end(arguments);
        return text;
    }

    // One line per entity submessage: "HB 1-5 f=2 n=3 r=107", "GAP 11-21 r=107".
    static std::vector<std::string> describe(const std::string &datagram) {
        // The walk stops at the first result that is not a submessage, whether that is the end or
        // an error, so lines found up to there are still returned. Submessages not addressed to an
        // entity are left out.
        std::vector<std::string> lines;
        MIGMessageWalk walk;
        MIGMessageWalk_start(&walk, datagram.data(), (int32_t)datagram.size());
        MIGSubmessage submessage;
        while (MIGMessageWalk_next(&walk, &submessage) == MIG_MESSAGE_WALK_SUBMESSAGE) {
            if (!MIGSubmessageId_isEntityAddressed(submessage.submessageId)) {
                continue;
            }
            MIGSubmessageBody body;
            if (!MIGSubmessageBody_deserialize(&body, &submessage)) {
                lines.push_back("BAD");
                continue;
            }
            if (submessage.submessageId == MIG_SUBMESSAGE_ID_GAP) {
                MIGGapSubmessage gap = {};
                MIGGapSubmessage_deserialize(&gap, &body);
                // The second number is the base of the gap's list, the first number past the
                // contiguous part: "GAP 11-21" covers 11 to 20. Further numbers marked in the list
                // itself are not printed.
                lines.push_back(format("GAP %lld-%lld r=%x", (long long)srwInt(gap.gapStart),
                                       (long long)srwInt(gap.gapList.base), gap.readerId));
            } else if (submessage.submessageId == MIG_SUBMESSAGE_ID_HEARTBEAT) {
                MIGHeartbeatSubmessage hb = {};
                MIGHeartbeatSubmessage_deserialize(&hb, &body);
                // The byte order flag is masked out so that expected lines do not depend on the
                // machine. Flags of 7 print as f=6, which leaves the final and liveliness bits.
                lines.push_back(format("HB %lld-%lld f=%x n=%d r=%x", (long long)srwInt(hb.firstSn),
                                       (long long)srwInt(hb.lastSn),
                                       submessage.flags & ~MIG_SUBMESSAGE_FLAG_E, hb.count, hb.readerId));
            } else if (MIGSubmessageId_isData(submessage.submessageId)) {
                lines.push_back(describeData(submessage, body));
            } else {
                lines.push_back(MIGSubmessageId_getName(submessage.submessageId));
            }
        }
        return lines;
    }

    // "DATA 5 r=107", "FRAG 5 3+2 r=0" (first fragment and count), followed by the inline QoS
    // the writer added: " dw=107" (directed write), " cfi=2/C0000000" (signatures, bitmap).
    static std::string describeData(const MIGSubmessage &submessage, const MIGSubmessageBody &body) {
        MIGDataSubmessage data = {};
        if (!MIGDataSubmessage_deserialize(&data, &body)) {
            return "BAD DATA";
        }
        std::string line;
        if (submessage.submessageId == MIG_SUBMESSAGE_ID_DATA_FRAG_X) {
            line = format("FRAG %lld %u+%u r=%x", (long long)srwInt(data.writerSn),
                          data.fragmentStartingNumber, (unsigned)data.fragmentsInSubmessage, data.readerId);
        } else {
            line = format("%s %lld r=%x", MIGSubmessageId_getName(submessage.submessageId),
                          (long long)srwInt(data.writerSn), data.readerId);
        }
        // Inline QoS follows the byte order of its submessage. The two readers below assemble
        // values octet by octet, which also avoids any demand on the pointer's alignment.
        const bool little = (submessage.flags & MIG_SUBMESSAGE_FLAG_E) != 0;
        const auto read16 = [&](const char *at) {
            const uint8_t *u = reinterpret_cast<const uint8_t *>(at);
            return (uint16_t)(little ? (u[0] | u[1] << 8) : (u[0] << 8 | u[1]));
        };
        const auto read32 = [&](const char *at) {
            const uint8_t *u = reinterpret_cast<const uint8_t *>(at);
            // The top octet is widened to unsigned before the shift; as a plain int, a value of
            // 0x80 or more shifted by 24 would not fit.
            return little ? (uint32_t)(u[0] | u[1] << 8 | u[2] << 16 | (uint32_t)u[3] << 24)
                          : (uint32_t)((uint32_t)u[0] << 24 | u[1] << 16 | u[2] << 8 | u[3]);
        };
        // Each parameter is a four-octet header, id then length, followed by its value. One at
        // offset 0 with length 16 puts the next header at offset 20. Id 1 ends the list, and a
        // null inlineQos skips the loop.
        for (int32_t at = 0; data.inlineQos != nullptr && at + 4 <= data.inlineQosLength;) {
            const uint16_t id = read16(data.inlineQos + at);
            const uint16_t length = read16(data.inlineQos + at + 2);
            if (id == 1) {
                break;
            }
            const char *value = data.inlineQos + at + 4;
            if (id == 0x57 && length >= 16) {
                // Prints the last word of the sixteen octets, the object id of the addressed
                // reader, so a write directed to reader 0x107 shows dw=107.
                line += format(" dw=%x", read32(value + 12));
            } else if (id == 0x55 && length >= 12) {
                // The word at offset 8 is printed before the one at offset 4; the first word of
                // the value is not shown.
                line += format(" cfi=%u/%08X", read32(value + 8), read32(value + 4));
            }
            at += 4 + length;
        }
        return line;
    }

    // Every submessage sent since the last call, a datagram's destination port before its lines
    // ("7410: HB 1-5 f=0 n=2 r=107").
    std::vector<std::string> traffic() {
        // Lines come in the order the datagrams were sent. Reading empties the log, so a test
        // calls this once and ignores the result to drop what matching caused before the step it
        // wants to check. A datagram without entity submessages leaves no line.
        std::vector<std::string> lines;
        for (const InProcessDatagram &d : network.sent()) {
            for (const std::string &line : describe(d.octets)) {
                lines.push_back(format("%u: %s", d.port, line.c_str()));
            }
        }
        network.clearSent();
        return lines;
    }

    // The order of these members matters. The transport is built on the network, and the facade
    // points at the clock, so the participant is declared after all three and would be destroyed
    // before them.
    InProcessNetwork network;
    InProcessTransport transport;
    SrwTestClock clock;
    std::unique_ptr<CommendTestParticipant> participant;
    COMMENDWriterService *service = nullptr;
    COMMENDSrWriterService *srw = nullptr;
    // Must come before listeners, which is constructed with its address.
    InMemorySampleSource source;
    RecordingWriterListeners listeners{&source};
    REDAWeakReference writerWR = REDA_WEAK_REFERENCE_INVALID;
    COMMENDPresHandle writerHandle = {REDA_WEAK_REFERENCE_INVALID, 7};
    COMMENDTransportEncapsulationInfo transportInfo{};
    COMMENDEncapsulationInfo encapsulations[2]{};
    int32_t destinationsBefore = 0;
};
