// The strict reliable writer on an active facade: its heartbeat and late-joiner events run on
// the event thread while the test's thread matches and unmatches readers, changes the history
// and asserts liveliness on the same writer.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "commend/srw/srw_service.h"
#include "commend/tests/support/at_exit.h"
#include "commend/tests/support/inprocess_transport.h"
#include "commend/tests/support/participant.h"
#include "commend/tests/support/writer_listeners.h"
#include "platform/reda/cursor.h"
#include "platform/reda/database.h"
#include "platform/reda/worker.h"
#include "platform/tests/cursor_finish_guard.h"
#include "wire/mig/entity_submessage.h"
#include "wire/mig/submessage_format.h"

namespace {

// The steady reader and the four that come and go share this prefix, so only their entity ids tell
// them apart.
constexpr MIGGuidPrefix READER_PREFIX = {0x0A0B0C0D, 0x01020304, 0x00000002};

// Periodic HEARTBEATs (neither final nor liveliness) among the datagrams.
int periodicHeartbeats(const std::vector<InProcessDatagram> &datagrams) {
    int count = 0;
    for (const InProcessDatagram &d : datagrams) {
        MIGMessageWalk walk;
        MIGMessageWalk_start(&walk, d.octets.data(), (int32_t)d.octets.size());
        MIGSubmessage submessage;
        // The walk goes on only while it yields submessages, so the end of a datagram or any other
        // result ends the count for that datagram and keeps what was counted before it.
        while (MIGMessageWalk_next(&walk, &submessage) == MIG_MESSAGE_WALK_SUBMESSAGE) {
            // A HEARTBEAT with either flag set is passed over, so one flagged as liveliness is not
            // taken for the work of the periodic event.
            if (submessage.submessageId == MIG_SUBMESSAGE_ID_HEARTBEAT &&
                (submessage.flags & (MIG_HEARTBEAT_FLAG_FINAL | MIG_HEARTBEAT_FLAG_LIVELINESS)) == 0) {
                ++count;
            }
        }
    }
    return count;
}

TEST(CommendSrwConcurrencyTest, EventsRunBesideMatchingOnTheSameWriter) {
    InProcessNetwork network(17);
    InProcessTransport transport(&network, 1);
    CommendTestParticipant participant(transport.plugin());
    ASSERT_TRUE(participant.ok());
    RecordingWriterListeners listeners;  // before the guard: the event thread calls into them until then
    const COMMENDSrWriterServiceProperty serviceProperty = {COMMEND_SERVICE_TABLE_PROPERTY_DEFAULT,
                                                            COMMEND_SERVICE_TABLE_PROPERTY_DEFAULT,
                                                            COMMEND_SERVICE_TABLE_PROPERTY_DEFAULT, 16};
    COMMENDWriterService *service =
        COMMENDSrWriterService_new(participant.database, participant.facade, &serviceProperty,
                                   participant.serviceArea, participant.worker);
    // Tells the guard below whether the body has already shut the service down, so that shutdown
    // runs once whether the test ends normally or at a failed ASSERT.
    bool shutDown = false;
    // Declared after the participant and the listeners, so it runs before either is destroyed. The
    // threads stop first, because events still running could otherwise enter a service being
    // deleted. It is set up before the null check on the service and so has to allow for a null
    // one.
    CommendAtExit endService([&] {
        EXPECT_TRUE(participant.stopThreads());
        if (service != nullptr) {
            if (!shutDown) {
                service->shutdown(service, participant.worker);
            }
            service->deleteService(service, participant.worker);
        }
    });
    ASSERT_NE(service, nullptr);
    // The baseline for the last check, taken before a writer or reader exists. The lambda returns
    // a value, which rules out ASSERT macros inside it, and it finishes the cursor before the
    // writer is created.
    const int32_t destinationsBefore = [&] {
        REDACursor *cursor = static_cast<REDACursor *>(REDAWorker_assertObject(
            participant.worker, participant.facade->sender->destinationCursorPerWorker->objectPerWorker));
        EXPECT_TRUE(REDACursor_start(cursor, nullptr));
        EXPECT_TRUE(REDACursor_lockTable(cursor));
        const int32_t count = REDACursor_getTableRecordCount(cursor);
        REDACursor_finish(cursor);
        return count;
    }();

    COMMENDWriterProperty property = COMMEND_WRITER_PROPERTY_DEFAULT;
    COMMENDTransportEncapsulationInfo transportInfo = {transport.plugin(), 1, {1}};
    property.transportEncapsulationInfoCount = 1;
    property.transportEncapsulationInfo = &transportInfo;
    // 5 ms. The 60 rounds below sleep at least 1 ms each, so they span about twelve periods or
    // more.
    property.heartbeatPeriod = {0, 5 * QAVClockTime_FRACTION_PER_MILLISECOND};
    property.lateJoinerHeartbeatPeriod = property.heartbeatPeriod;
    property.maxHeartbeatRetries = -1;
    const COMMENDPresHandle handle = {REDA_WEAK_REFERENCE_INVALID, 1};
    // The history starts as samples 1 to 10. Each round raises only the low word of last, which
    // reaches 70 and never needs a carry into the high word.
    REDASequenceNumber first = {0, 1}, last = {0, 10}, lowest = {0, 1};
    REDAWeakReference writerWR;
    ASSERT_TRUE(service->createWriter(service, &writerWR, 0x102, listeners.sample(), listeners.activity(),
                                      listeners.status(), &handle, &property, &first, &last, &first, &last,
                                      &lowest, participant.recordArea, participant.worker));
    // One reader stays matched throughout, so that the events always have someone to serve.
    QAVNetioLocator locator = CommendTest_locator(10, 0, 0, 2, 7410);
    QAVNetioLocatorList list = {1, 1, &locator};
    COMMENDRemoteReaderProperty reader;
    memset(&reader, 0, sizeof(reader));
    reader.unicastLocators = &list;
    reader.filterIndex = COMMEND_FILTER_INDEX_NONE;
    reader.durabilityKind = COMMEND_SRW_DURABILITY_VOLATILE;
    // Its entity id 0x1007 is none of those used in the loop (0x107, 0x207, 0x307, 0x407), so no
    // round removes it.
    const MIGGuid steady = {READER_PREFIX, 0x1007};
    ASSERT_TRUE(service->assertRemoteReader(service, &writerWR, nullptr, &steady, &handle, &reader,
                                            participant.worker));

    for (int round = 0; round < 60; ++round) {
        // Four ids in turn: round 0 gives 0x107, round 5 gives 0x207. Each round removes its
        // reader again, so an id comes back four rounds later as a new match.
        const MIGGuid guid = {READER_PREFIX, (uint32_t)(0x107 + (round % 4) * 0x100)};
        // Parity follows the id, so 0x107 and 0x307 are volatile and 0x207 and 0x407 ask for
        // history, while the acknowledgement setting below varies with a period of three.
        reader.durabilityKind = round % 2 ? COMMEND_SRW_DURABILITY_HISTORY : COMMEND_SRW_DURABILITY_VOLATILE;
        reader.disablePositiveAcks = round % 3 == 0;
        EXPECT_TRUE(service->assertRemoteReader(service, &writerWR, nullptr, &guid, &handle, &reader,
                                                participant.worker));
        last.low += 1;
        EXPECT_TRUE(service->firstLastSequenceNumberChanged(service, &writerWR, &first, &last, &first, &last,
                                                            participant.worker));
        EXPECT_TRUE(service->assertLiveliness(service, &writerWR, participant.worker));
        // Leaves the event thread time to run while this reader is matched and the history has
        // just grown.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_TRUE(service->removeRemoteReader(service, 0x102, &guid, participant.worker));
    }
    // The event thread went on sending periodic HEARTBEATs all along.
    bool seen = false;
    // Waits at least 5 s in all before giving up, so a slow machine delays the test rather than
    // failing it.
    for (int i = 0; i < 1000 && !seen; ++i) {
        seen = periodicHeartbeats(network.sent()) >= 5;
        if (!seen) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    EXPECT_TRUE(seen);
    // The last reader and the writer go while the event thread still runs, so their removal too
    // happens beside live events. Only then do the threads stop and the service shut down.
    ASSERT_TRUE(service->removeRemoteReader(service, 0x102, &steady, participant.worker));
    ASSERT_TRUE(service->destroyWriter(service, 0x102, participant.worker));
    EXPECT_TRUE(participant.stopThreads());
    service->shutdown(service, participant.worker);
    shutDown = true;
    REDACursor *cursor = static_cast<REDACursor *>(REDAWorker_assertObject(
        participant.worker, participant.facade->sender->destinationCursorPerWorker->objectPerWorker));
    ASSERT_TRUE(REDACursor_start(cursor, nullptr));
    // Covers a failing ASSERT below. Being declared after endService it is destroyed first, so the
    // cursor is finished before the service is deleted.
    const CursorFinishGuard finishOnReturn(cursor);
    ASSERT_TRUE(REDACursor_lockTable(cursor));
    // Destinations asserted for the readers must all have been released by now. One left over from
    // any of the 60 rounds would show as a higher count.
    EXPECT_EQ(REDACursor_getTableRecordCount(cursor), destinationsBefore);
    REDACursor_finish(cursor);
    endService.now();
}

}  // namespace
