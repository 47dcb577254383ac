// A local reader's read-only area (its entry ports and fragment pool) and the facade's
// acknowledgement sender, on a passive facade over the in-process transport.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "commend/facade/facade.h"
#include "commend/reader/reader_service.h"
#include "commend/tests/support/inprocess_transport.h"
#include "commend/tests/support/participant.h"
#include "platform/reda/cursor.h"
#include "platform/reda/database.h"
#include "platform/reda/worker.h"
#include "platform/tests/log_capture.h"
#include "wire/mig/submessage_format.h"
#include "wire/netio/netio_tables.h"

namespace {

// Checks what a local reader's area opens, holds and gives back, and what the facade's
// acknowledgement sender puts on the wire. The fixture builds a passive participant on an
// in-process transport and zeroes the property and the area. Each reader test fills in the
// property, calls init(), inspects the area and the transport's receive resource count, then calls
// finalize() itself, since there is no TearDown to do it. The acknowledgement test uses neither
// property nor area: it calls the facade directly and reads the datagrams recorded by the network.
class CommendLocalReaderTest : public ::testing::Test {
protected:
    CommendLocalReaderTest() : network(3), transport(&network, 1) {
        CommendTestParticipantOptions options;
        options.passive = true;
        participant = std::make_unique<CommendTestParticipant>(transport.plugin(), options);
        // Zeroed counts and flags mean no locators and no reassembly, so a test sets only the
        // fields it is about.
        memset(&property, 0, sizeof(property));
        memset(&area, 0, sizeof(area));
    }

    // The locator the entry port of the reference was added for.
    QAVNetioLocator entryportLocator(const REDAWeakReference &entryport) {
        COMMENDFacade *facade = participant->facade;
        // The cursor belongs to the participant's worker, so the lookup must run with that same
        // worker's objects.
        REDACursor *cursor = static_cast<REDACursor *>(REDAWorker_assertObject(
            participant->worker, facade->receiver->entryportCursorPerWorker->objectPerWorker));
        QAVNetioLocator locator;
        QAVNetioLocator_initialize(&locator);
        // EXPECT rather than ASSERT, because gtest's fatal assertions need a function returning
        // void.
        EXPECT_TRUE(REDACursor_start(cursor, nullptr));
        if (REDACursor_gotoWeakReference(cursor, nullptr, &entryport)) {
            // The key holds the locator the port was registered under; it is copied out while the
            // cursor is still on the record.
            locator = static_cast<const QAVNetioLocatorResourceKey *>(REDACursor_getKey(cursor))
                          ->locatorInfo.locator;
        } else {
            // Not fatal, so the cursor is still finished below and the caller gets the merely
            // initialized locator.
            ADD_FAILURE() << "entry port gone";
        }
        REDACursor_finish(cursor);
        return locator;
    }

    bool init() {
        return COMMENDLocalReaderRO_init(&area, participant->facade, &property, &listener,
                                         participant->worker);
    }
    // Also called after a failed init(), so it has to cope with an area that was only partly
    // filled.
    void finalize() { COMMENDLocalReaderRO_finalize(&area, participant->facade, participant->worker); }

    // Declared before the transport that takes its address, and the transport before the
    // participant that uses its plugin: members are destroyed in reverse, so each user goes before
    // what it uses.
    InProcessNetwork network;
    InProcessTransport transport;
    std::unique_ptr<CommendTestParticipant> participant;
    COMMENDReaderProperty property;
    COMMENDLocalReaderRO area;
    // The area keeps this object's address, so the listener must outlive the area.
    COMMENDReaderSampleListener listener = {};
};

TEST_F(CommendLocalReaderTest, UnicastLocatorsOpenEntryPortsInTheirOrder) {
    ASSERT_TRUE(participant->ok());
    property.unicastLocatorCount = 4;
    for (int i = 0; i < 4; ++i) {
        // Distinct ports, 7500 to 7503, so that each locator needs its own receive resource and
        // the order can be told from the port.
        property.unicastLocators[i] = CommendTest_locator(10, 0, 0, 1, (uint32_t)(7500 + i));
        property.unicastLocators[i].encapsulationCount = 1;  // not part of the entry port
    }
    ASSERT_TRUE(init());
    EXPECT_EQ(area.sampleListener, &listener);
    ASSERT_EQ(area.unicastEntryportCount, 4);
    EXPECT_EQ(area.multicastEntryportCount, 0);
    for (int i = 0; i < 4; ++i) {
        const QAVNetioLocator locator = entryportLocator(area.unicastEntryports[i]);
        EXPECT_EQ(locator.port, (uint32_t)(7500 + i));
        // The locator went in with a count of 1 and comes back with 0: encapsulations are cleared
        // before the port is keyed.
        EXPECT_EQ(locator.encapsulationCount, 0);
    }
    EXPECT_EQ(transport.receiveResourceCount(), 4);
    EXPECT_EQ(area.fragmentPool, nullptr);  // no reassembly: no pool
    finalize();
    EXPECT_EQ(transport.receiveResourceCount(), 0);
}

// Only multicast addresses open multicast entry ports; others are skipped without a message.
TEST_F(CommendLocalReaderTest, MulticastListKeepsOnlyMulticastAddresses) {
    ASSERT_TRUE(participant->ok());
    property.multicastLocatorCount = 3;
    property.multicastLocators[0] = CommendTest_locator(239, 255, 0, 1, 7510);
    property.multicastLocators[1] = CommendTest_locator(10, 0, 0, 1, 7511);
    property.multicastLocators[2] = CommendTest_locator(0, 0, 0, 0, 7512, VORN_TRANSPORT_CLASSID_UDPv6);
    // An IPv6 address starting with the octet FF is multicast; this one is ff02::.
    property.multicastLocators[2].address.octets[0] = 0xFF;
    property.multicastLocators[2].address.octets[1] = 0x02;
    LogCapture capture(&QAVLog_g_maskCommend);
    ASSERT_TRUE(init());
    EXPECT_EQ(area.multicastEntryportCount, 2);
    EXPECT_EQ(entryportLocator(area.multicastEntryports[0]).port, 7510u);
    // The skipped 7511 leaves no hole: 7512, third in the property, becomes the second entry port.
    EXPECT_EQ(entryportLocator(area.multicastEntryports[1]).port, 7512u);
    EXPECT_TRUE(capture.lines().empty()) << capture.text();
    EXPECT_EQ(transport.receiveResourceCount(), 1);  // the in-process transport serves IPv4 only
    finalize();
    EXPECT_EQ(transport.receiveResourceCount(), 0);
}

TEST_F(CommendLocalReaderTest, ReassemblingReaderGetsAPoolAndLosesItWithTheArea) {
    ASSERT_TRUE(participant->ok());
    property.fragmentReassembly = 1;
    property.fragmentedSampleTable = {2, 8, 4, 512, 1024, -1};
    property.furtherValue = 11;
    property.use43LargeDataFormat = 1;
    ASSERT_TRUE(init());
    ASSERT_NE(area.fragmentPool, nullptr);
    EXPECT_NE(area.fragmentPool->sampleDataPool, nullptr);
    EXPECT_EQ(area.fragmentPool->sampleParamsPool, nullptr);  // heap buffers for inline QoS
    EXPECT_EQ(area.furtherValue, 11);
    EXPECT_EQ(area.use43LargeDataFormat, 1);
    finalize();
    EXPECT_EQ(area.fragmentPool, nullptr);

    // Only the first number changes from the table above, 2 to 0, so the refusal comes from the
    // initial buffer count.
    property.fragmentedSampleTable = {0, 8, 4, 512, 1024, -1};  // a pool of no initial buffer
    LogCapture capture(&QAVLog_g_maskCommend);
    EXPECT_FALSE(init());
    EXPECT_TRUE(capture.contains("COMMENDLocalReaderRO_init:!create fstResourcePool\n")) << capture.text();
    // The failed init() is finalized as well, just like a successful one.
    finalize();
}

// An entry port that fails leaves the ones added before counted, for the finalization.
TEST_F(CommendLocalReaderTest, FailedEntryPortLeavesTheEarlierOnesToTheFinalization) {
    ASSERT_TRUE(participant->ok());
    property.unicastLocatorCount = 2;
    property.unicastLocators[0] = CommendTest_locator(10, 0, 0, 1, 7520);
    property.unicastLocators[1] = CommendTest_locator(10, 0, 0, 1, 7521);
    // A shallow copy: it shares the participant's receiver and tables, and only its addEntryport
    // pointer is replaced, leaving the participant's own facade as it was.
    COMMENDFacade failing = *participant->facade;
    failing.addEntryport = [](COMMENDFacade *facade, REDAWeakReference *entryport,
                              const QAVNetioLocatorInfo *descriptor, REDAWorker *worker) {
        // Port 7520 goes on to the real function; for 7521 the && stops at false and nothing is
        // added.
        return descriptor->locator.port == 7520 &&
               COMMENDPassiveFacade_addEntryport(facade, entryport, descriptor, worker);
    };
    LogCapture capture(&QAVLog_g_maskCommend);
    EXPECT_FALSE(COMMENDLocalReaderRO_init(&area, &failing, &property, &listener, participant->worker));
    EXPECT_TRUE(capture.contains("COMMENDLocalReaderRO_init:!create unicast entryPort\n"));
    EXPECT_EQ(area.unicastEntryportCount, 1);
    // Uses the participant's own facade, not the copy; the one port counted is enough for it to
    // release the receive resource.
    finalize();
    EXPECT_EQ(transport.receiveResourceCount(), 0);
}

TEST_F(CommendLocalReaderTest, SendAckSendsOneAcknackOrNothingWithoutDestinations) {
    ASSERT_TRUE(participant->ok());
    COMMENDFacade *facade = participant->facade;
    MIGSequenceNumberSet set = {};
    set.base = {0, 3};
    set.numBits = 8;
    // Bits count from the most significant: A0000000 sets bits 0 and 2, which from base 3 are
    // sequence numbers 3 and 5.
    set.bitmap[0] = 0xA0000000u;
    const MIGGuid writer = {{0x0A0B0C0D, 0x01020304, 0x00000002}, 0x00000102};

    LogCapture capture(&QAVLog_g_maskCommend);
    // A value no send would report, so the check below shows that the call left it untouched.
    int32_t bytes = -1;
    // No destinations counts as success, though it logs a precondition line and sends nothing.
    EXPECT_TRUE(COMMENDFacade_sendAck(facade, &bytes, nullptr, 0, 0, 0, 0x107, &writer, &set, 1,
                                      MIG_GENERATOR_ACK_KIND_ACK, participant->worker));
    EXPECT_EQ(bytes, -1);
    EXPECT_TRUE(capture.contains("COMMENDFacade_sendAck:!precondition\n"));
    EXPECT_TRUE(network.sent().empty());

    REDAWeakReference destination;
    const QAVNetioLocatorInfo info = CommendTest_locatorInfo(10, 0, 0, 2, 7530);
    ASSERT_TRUE(QAVNetioSender_addDestination(facade->sender, nullptr, nullptr, nullptr, 0, &destination,
                                              nullptr, &info, participant->worker));
    EXPECT_TRUE(COMMENDFacade_sendAck(facade, &bytes, &destination, 1, 0, MIG_ACK_FLAG_FINAL, 0x107, &writer,
                                      &set, 5, MIG_GENERATOR_ACK_KIND_ACK, participant->worker));
    EXPECT_EQ(bytes, 32);  // 28 octets and one bitmap word
    const std::vector<InProcessDatagram> sent = network.sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].port, 7530u);
    // Header, INFO_DST for the writer's participant, then the ACKNACK.
    ASSERT_EQ(sent[0].octets.size(), 20u + 16u + 32u);
    // The ACKNACK starts at 20 + 16 = 36: its id is there and its flags are in the next octet.
    EXPECT_EQ((uint8_t)sent[0].octets[36], MIG_SUBMESSAGE_ID_ACK);
    EXPECT_EQ((uint8_t)sent[0].octets[37], MIG_SUBMESSAGE_FLAG_E | MIG_ACK_FLAG_FINAL);

    // Drops the earlier precondition line, leaving only what the next call logs.
    capture.clear();
    // 9 is not an acknowledgement kind the generator accepts, so the call fails before a message
    // is complete.
    EXPECT_FALSE(COMMENDFacade_sendAck(facade, &bytes, &destination, 1, 0, 0, 0x107, &writer, &set, 1, 9,
                                       participant->worker));
    EXPECT_TRUE(capture.contains("COMMENDFacade_sendAck:!add ACK to MIG\n"));
    // The test added this destination to the sender itself, so it also removes it.
    QAVNetioSender_removeDestination(facade->sender, nullptr, &destination, participant->worker);
}

}  // namespace
