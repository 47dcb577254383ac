// The best-effort writer service on the in-process network: destination groups and how many
// messages a sample takes, fragments, the writer-side filters and the inline QoS they add,
// directed samples, liveliness, asynchronous publishing through dispatcher jobs, and the
// lifecycle of writers and readers. What goes over the network is read back from the network's
// log of datagrams.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>

#include "commend/facade/facade.h"
#include "commend/tests/bew_fixture.h"
#include "platform/event/token_bucket.h"
#include "platform/tests/cursor_finish_guard.h"
#include "platform/tests/log_capture.h"

namespace {

// The parameter of the id in a little-endian parameter list, or empty.
std::string parameterOf(const std::string &list, uint16_t id) {
    // The offset of a parameter header: two octets of id, two of length, then the value. A length
    // of 16 at offset 0 puts the next header at 20. The loop ends when fewer than four octets are
    // left.
    size_t at = 0;
    while (at + 4 <= list.size()) {
        // The casts through uint8_t keep an octet such as 0x80 from being sign-extended where char
        // is signed, which would fill the upper bits of the id.
        const uint16_t pid = (uint16_t)((uint8_t)list[at] | ((uint8_t)list[at + 1] << 8));
        const uint16_t length = (uint16_t)((uint8_t)list[at + 2] | ((uint8_t)list[at + 3] << 8));
        // Id 1 ends the list, so octets after it are not searched. It is tested before the match,
        // so asking for id 1 gives an empty string.
        if (pid == 1) {
            break;
        }
        if (pid == id) {
            // The value without its header. If the length runs past the end of the list, substr
            // gives what is there.
            return list.substr(at + 4, length);
        }
        at += 4 + length;
    }
    return std::string();
}

// Little-endian: the octets 00 00 00 40 give 0x40000000. The caller has to make sure that four
// octets from at exist, as operator[] does not check.
uint32_t word(const std::string &octets, size_t at) {
    return (uint32_t)(uint8_t)octets[at] | ((uint32_t)(uint8_t)octets[at + 1] << 8) |
           ((uint32_t)(uint8_t)octets[at + 2] << 16) | ((uint32_t)(uint8_t)octets[at + 3] << 24);
}

class BewWriterTest : public BewFixture {};

TEST_F(BewWriterTest, SevenUnicastGroupsGoOutAsTwoMessagesOfOneDataEach) {
    makeService(4);
    const COMMENDWriterProperty property = writerProperty();
    ASSERT_TRUE(createWriter(&property));
    for (uint32_t n = 0; n < 7; ++n) {
        ASSERT_TRUE(matchReader(n, (uint8_t)(2 + n)));
    }
    int32_t count = 0;
    ASSERT_TRUE(service->getMatchedDestinations(service, &count, nullptr, &writerWR, writing->worker));
    EXPECT_EQ(count, 7);
    EXPECT_EQ(sampleListener.locatorPairs.size(), 7u);

    ASSERT_TRUE(write(source.add("hello")));
    const std::vector<BewDatagram> sent = takeSent();
    ASSERT_EQ(sent.size(), 7u);  // one datagram per destination
    std::set<int> hosts;
    for (const BewDatagram &d : sent) {
        ASSERT_EQ(d.submessages.size(), 1u);
        EXPECT_EQ(d.submessages[0].id, MIG_SUBMESSAGE_ID_DATA);
        EXPECT_EQ(d.submessages[0].payload.substr(0, 5), "hello");  // padded to 4
        hosts.insert(d.hostOctet);
    }
    EXPECT_EQ(hosts.size(), 7u);
    // A message counts one sample in the writer's statistics: two messages (4 + 3 destinations).
    EXPECT_EQ(writerStatistics().pairs[COMMEND_STATISTICS_SAMPLES_SENT].total, 2);
    COMMENDMatchedSubscriptionStatistics byLocator;
    memset(&byLocator, 0, sizeof(byLocator));
    // The address of reader 2, at host 2 + 2, so the two queries below look at the same
    // destination from two sides. Each gives 1 where the writer's total is 2, as one of the two
    // messages went there.
    const QAVNetioLocator third = CommendTest_locator(10, 0, 0, 4, BEW_TEST_READER_PORT);
    ASSERT_TRUE(service->getMatchedSubscriptionStatisticsByLocator(service, &byLocator, &third, &writerWR, 1,
                                                                   writing->worker));
    EXPECT_EQ(byLocator.pairs[COMMEND_LOCATOR_STATISTICS_SAMPLES_SENT].total, 1);
    COMMENDMatchedSubscriptionStatistics matched;
    memset(&matched, 0, sizeof(matched));
    const MIGGuid reader2 = readerGuid(2);
    ASSERT_TRUE(service->getMatchedSubscriptionStatistics(service, &matched, &reader2, &writerWR, 0,
                                                          writing->worker));
    EXPECT_EQ(matched.pairs[COMMEND_STATISTICS_SAMPLES_SENT].total, 1);
}

TEST_F(BewWriterTest, ReadersBehindOneDestinationShareOneGroup) {
    makeService(8);
    const COMMENDWriterProperty property = writerProperty();
    ASSERT_TRUE(createWriter(&property));
    ASSERT_TRUE(matchReader(0, 2, BEW_TEST_READER_PORT, COMMEND_FILTER_INDEX_NONE, 0, {2, 0}));
    // Another minimum separation and another inline QoS setting do not give this reader a group of
    // its own: the shared address is enough, and the listener reports one locator.
    ASSERT_TRUE(matchReader(1, 2, BEW_TEST_READER_PORT, COMMEND_FILTER_INDEX_NONE, 1, {1, 0}));
    EXPECT_EQ(recordCount(bew->groupCursorPerWorker[0]), 2);  // the head and one group
    EXPECT_EQ(sampleListener.locatorPairs, std::vector<std::string>({"new 10.0.0.2:7400"}));
    ASSERT_TRUE(write(source.add("once")));
    EXPECT_EQ(takeSent().size(), 1u);

    // The second reader's going leaves the group; the first one's removes it, reported once.
    const MIGGuid first = readerGuid(0), second = readerGuid(1);
    ASSERT_TRUE(service->removeRemoteReader(service, BEW_TEST_WRITER_ID, &second, writing->worker));
    EXPECT_EQ(recordCount(bew->groupCursorPerWorker[0]), 2);
    ASSERT_TRUE(write(source.add("first only")));
    EXPECT_EQ(takeSent().size(), 1u);  // the group stays while it has a reader
    ASSERT_TRUE(service->removeRemoteReader(service, BEW_TEST_WRITER_ID, &first, writing->worker));
    EXPECT_EQ(recordCount(bew->groupCursorPerWorker[0]), 1);
    EXPECT_EQ(recordCount(bew->writerReaderGroupCursorPerWorker), 0);
    EXPECT_EQ(sampleListener.locatorPairs,
              std::vector<std::string>({"new 10.0.0.2:7400", "deleted 10.0.0.2:7400"}));
    // Starts at -1, so that the expected 0 has to come from the call.
    int32_t count = -1;
    ASSERT_TRUE(service->getMatchedDestinations(service, &count, nullptr, &writerWR, writing->worker));
    EXPECT_EQ(count, 0);
    ASSERT_TRUE(write(source.add("nobody")));
    EXPECT_TRUE(takeSent().empty());

    // A reader matched again makes the group again, and writes reach it.
    ASSERT_TRUE(matchReader(0, 2, BEW_TEST_READER_PORT, COMMEND_FILTER_INDEX_NONE, 0, {2, 0}));
    ASSERT_TRUE(write(source.add("again")));
    EXPECT_EQ(takeSent().size(), 1u);
}

TEST_F(BewWriterTest, AMulticastReaderIsReachedOnlyThroughItsGroupAddress) {
    makeService();
    const COMMENDWriterProperty property = writerProperty();
    ASSERT_TRUE(createWriter(&property));
    const QAVNetioLocator group = CommendTest_locator(239, 255, 0, 1, 7401);
    ASSERT_TRUE(
        matchReader(0, 2, BEW_TEST_READER_PORT, COMMEND_FILTER_INDEX_NONE, 0, QAVClockTime_ZERO, &group));
    ASSERT_TRUE(write(source.add("to the group")));
    const std::vector<BewDatagram> sent = takeSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].hostOctet, 1);  // 239.255.0.1
    EXPECT_EQ(sent[0].port, 7401u);
}

// The message of 9216 octets less the overhead leaves 1500, and 10000 / 1500 gives six full
// fragments and a seventh of 1000 octets.
TEST_F(BewWriterTest, ASampleLargerThanTheMessageGoesOutAsNumberedFragments) {
    makeService();
    COMMENDWriterProperty property = writerProperty();
    property.rtpsOverhead = 9216 - 1500;  // fragments of 1500 octets
    ASSERT_TRUE(createWriter(&property));
    ASSERT_TRUE(matchReader(0, 2));
    std::string payload;
    for (int i = 0; i < 10000; ++i) {
        payload.push_back((char)(i * 7));
    }
    ASSERT_TRUE(write(source.add(payload)));
    // Laid out at full length first, so that fragments can be put in place in whatever order they
    // arrive and a missing one leaves zeros.
    std::string joined(10000, '\0');
    std::set<uint32_t> numbers;
    for (const BewDatagram &d : takeSent()) {
        for (const BewSubmessage &s : d.submessages) {
            ASSERT_EQ(s.id, MIG_SUBMESSAGE_ID_DATA_FRAG_X);
            EXPECT_EQ(s.sampleSize, 10000u);
            EXPECT_EQ(s.sn, 1);
            // One submessage can carry a run of fragments: start 3 with count 2 stands for 3 and
            // 4.
            for (uint32_t f = 0; f < s.fragmentCount; ++f) {
                numbers.insert(s.fragmentStart + f);
            }
            // Fragments are numbered from 1, so number 3 goes to offset 3000 and number 7 to 9000,
            // where its 1000 octets end exactly at 10000.
            joined.replace((s.fragmentStart - 1) * 1500, s.payload.size(), s.payload);
        }
    }
    EXPECT_EQ(numbers, std::set<uint32_t>({1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(joined, payload);
    // Fragment runs are not counted as samples.
    EXPECT_EQ(writerStatistics().pairs[COMMEND_STATISTICS_SAMPLES_SENT].total, 0);
}

TEST_F(BewWriterTest, AWriterWithoutFragmentationRefusesASampleLargerThanItsSmallestGroup) {
    makeService();
    COMMENDWriterProperty property = writerProperty();
    property.fragmentationEnabled = 0;
    ASSERT_TRUE(createWriter(&property));
    ASSERT_TRUE(matchReader(0, 2));
    LogCapture capture;
    // 9000 octets are fewer than the 9216 of a message, so what refuses them is the limit after
    // the overhead has been taken off.
    EXPECT_FALSE(write(source.add(octets(9000))));
    EXPECT_TRUE(
        capture.contains("COMMENDBeWriterService_write:!fragment data. Not supported by this writer.\n"))
        << (capture.text());
    EXPECT_TRUE(takeSent().empty());
    EXPECT_TRUE(write(source.add(octets(100))));
}

// The fourth argument of matchReader is the reader's filter index, which picks its bit in the
// masks given to write. The four writes differ in their masks: one reader rejected, both rejected,
// no result known, and both rejected again once the policies are invalidated.
TEST_F(BewWriterTest, ContentFilterInformationNamesWhichReadersPassedAndAllRejectedIsAGap) {
    makeService();
    const COMMENDWriterProperty property = writerProperty();
    ASSERT_TRUE(createWriter(&property));
    ASSERT_TRUE(matchReader(0, 2, BEW_TEST_READER_PORT, 0));
    ASSERT_TRUE(matchReader(1, 2, BEW_TEST_READER_PORT, 1));

    // The first word has a bit for each filter index that rejects the sample, the second for those
    // without a result. Here 0x1 rejects for reader 0, and reader 1 passes.
    const uint32_t firstRejected[2] = {0x1, 0};
    ASSERT_TRUE(write(source.add("filtered"), firstRejected));
    std::vector<BewDatagram> sent = takeSent();
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_EQ(sent[0].submessages.size(), 1u);
    const std::string info =
        parameterOf(sent[0].submessages[0].inlineQos, COMMEND_BE_PID_CONTENT_FILTER_INFO);
    // Three words, then a 16-octet signature for each of the two readers: 44 octets. The words are
    // the number of bitmap words, the bitmap and the number of signatures.
    ASSERT_EQ(info.size(), 12u + 2 * 16);
    EXPECT_EQ(word(info, 0), 1u);
    // Bits count from the most significant, and a set bit means passed. Reader 0 has 0x80000000,
    // clear here, and reader 1 has 0x40000000.
    EXPECT_EQ(word(info, 4), 0x40000000u);
    EXPECT_EQ(word(info, 8), 2u);
    EXPECT_EQ(info.substr(12, 16), std::string(16, (char)0xA0));
    EXPECT_EQ(info.substr(28, 16), std::string(16, (char)0xA1));
    // The one DATA reached both readers behind the destination: each counts it.
    EXPECT_EQ(writerStatistics().pairs[COMMEND_STATISTICS_SAMPLES_SENT].total, 1);
    for (uint32_t n = 0; n < 2; ++n) {
        EXPECT_EQ(readerStatistics(n).pairs[COMMEND_STATISTICS_SAMPLES_SENT].total, 1) << "reader " << n;
    }

    const uint32_t bothRejected[2] = {0x3, 0};
    ASSERT_TRUE(write(source.add("nobody wants it"), bothRejected));
    sent = takeSent();
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_EQ(sent[0].submessages.size(), 1u);
    EXPECT_EQ(sent[0].submessages[0].id, MIG_SUBMESSAGE_ID_GAP);
    // The GAP runs from 2 up to but not including its base 3, so it covers this sample alone.
    EXPECT_EQ(sent[0].submessages[0].sn, 2);
    EXPECT_EQ(sent[0].submessages[0].gapBase, 3);
    const COMMENDLocalWriterStatistics statistics = writerStatistics();
    EXPECT_EQ(statistics.pairs[COMMEND_STATISTICS_GAPS_SENT].total, 1);
    // One for the group, although both of its readers rejected the sample.
    EXPECT_EQ(statistics.pairs[COMMEND_STATISTICS_SAMPLES_FILTERED].total, 1);

    // With no result for a reader (unknown mask) the readers are passed over: a plain DATA
    // carrying only what is known.
    const uint32_t unknown[2] = {0x1, 0x3};
    ASSERT_TRUE(write(source.add("unknown"), unknown));
    sent = takeSent();
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_EQ(sent[0].submessages.size(), 1u);
    EXPECT_EQ(sent[0].submessages[0].id, MIG_SUBMESSAGE_ID_DATA);
    EXPECT_EQ(word(parameterOf(sent[0].submessages[0].inlineQos, COMMEND_BE_PID_CONTENT_FILTER_INFO), 8), 0u);

    // Once the filter policy is invalidated for both, the group is no longer filtered.
    const MIGGuid r0 = readerGuid(0), r1 = readerGuid(1);
    ASSERT_TRUE(service->invalidateRemoteFilterPolicy(service, BEW_TEST_WRITER_ID, &r0, writing->worker));
    ASSERT_TRUE(service->invalidateRemoteFilterPolicy(service, BEW_TEST_WRITER_ID, &r1, writing->worker));
    // The same masks that gave a GAP above now give a DATA, since neither reader has a filter any
    // more.
    ASSERT_TRUE(write(source.add("everyone"), bothRejected));
    sent = takeSent();
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_EQ(sent[0].submessages.size(), 1u);
    EXPECT_EQ(sent[0].submessages[0].id, MIG_SUBMESSAGE_ID_DATA);
    EXPECT_TRUE(sent[0].submessages[0].inlineQos.empty());
}

TEST_F(BewWriterTest, MixedInlineQosReadersAreServedOneByOne) {
    makeService();
    const COMMENDWriterProperty property = writerProperty();
    ASSERT_TRUE(createWriter(&property));
    ASSERT_TRUE(matchReader(0, 2, BEW_TEST_READER_PORT, 0, 0));
    ASSERT_TRUE(matchReader(1, 2, BEW_TEST_READER_PORT, 1, 1));  // listed first: expects inline QoS
    const uint32_t none[2] = {0, 0};
    ASSERT_TRUE(write(source.add("each"), none));
    const std::vector<BewDatagram> sent = takeSent();
    ASSERT_EQ(sent.size(), 2u);
    std::set<MIGEntityId> readers;
    for (const BewDatagram &d : sent) {
        ASSERT_EQ(d.submessages.size(), 1u);
        readers.insert(d.submessages[0].readerId);
        const std::string info = parameterOf(d.submessages[0].inlineQos, COMMEND_BE_PID_CONTENT_FILTER_INFO);
        ASSERT_EQ(word(info, 8), 1u);
        EXPECT_EQ(word(info, 4), 0x80000000u);
    }
    // The fixture's readers share the entity id 0x107 and differ in their prefix, so a set of one
    // is right for two datagrams.
    EXPECT_EQ(readers, std::set<MIGEntityId>({0x00000107}));
}

TEST_F(BewWriterTest, DirectedSamplesGoToTheirReaderAloneWithTheDirectedWriteParameter) {
    makeService();
    const COMMENDWriterProperty property = writerProperty();
    ASSERT_TRUE(createWriter(&property));
    ASSERT_TRUE(matchReader(0, 2));
    ASSERT_TRUE(matchReader(1, 3));
    MIGGeneratorSample *sample = source.add("for one");
    sample->directedReaderGuid = readerGuid(1);
    ASSERT_TRUE(write(sample));
    std::vector<BewDatagram> sent = takeSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].hostOctet, 3);
    ASSERT_EQ(sent[0].submessages.size(), 1u);
    EXPECT_EQ(sent[0].submessages[0].readerId, 0x00000107u);
    const std::string directed = parameterOf(sent[0].submessages[0].inlineQos, COMMEND_BE_PID_DIRECTED_WRITE);
    // A GUID: twelve octets of prefix and four of entity id. The word at 8 is the last of the
    // prefix, 0x101 for reader 1.
    ASSERT_EQ(directed.size(), 16u);
    EXPECT_EQ(word(directed, 8), 0x00000101u);
    // The sample is left as it came.
    EXPECT_EQ(sample->inlinePieceB, nullptr);
    EXPECT_EQ(sample->flags & MIG_DATA_FLAG_INLINE_QOS, 0);

    MIGGeneratorSample *stray = source.add("for a stranger");
    // No reader 9 is matched. The write still succeeds, and the sample goes to nobody.
    stray->directedReaderGuid = readerGuid(9);
    ASSERT_TRUE(write(stray));
    EXPECT_TRUE(takeSent().empty());
}

TEST_F(BewWriterTest, TimeBasedFilterHoldsBackAndKeepLivelinessReachesOnlyThatGroup) {
    makeService();
    const COMMENDWriterProperty property = writerProperty();
    ASSERT_TRUE(createWriter(&property));
    ASSERT_TRUE(matchReader(0, 2, BEW_TEST_READER_PORT, COMMEND_FILTER_INDEX_NONE, 0, {1, 0}));
    ASSERT_TRUE(matchReader(1, 3));
    MIGGeneratorSample *first = source.add("first");
    first->sourceTimestamp = {10, 0};
    first->timestampValid = 1;
    MIGGeneratorSample *second = source.add("second");
    // 0x80000000 is half of 2^32, so this sample is stamped 10.5 seconds, half a second after the
    // first and inside the one second that reader 0 asks for between samples.
    second->sourceTimestamp = {10, 0x80000000u};
    second->timestampValid = 1;
    ASSERT_TRUE(write(first));
    EXPECT_EQ(takeSent().size(), 2u);
    ASSERT_TRUE(write(second));
    std::vector<BewDatagram> sent = takeSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].hostOctet, 3);
    EXPECT_EQ(writerStatistics().pairs[COMMEND_STATISTICS_SAMPLES_FILTERED].total, 1);

    // The test calls the event handler itself instead of waiting for a timer. The handler takes
    // its storage from a byte array as large as the generator's, so the structure is copied to the
    // front of one.
    COMMENDBeWriterKeepLivelinessStorage storage = {writerWR, 0};
    unsigned char bytes[QAVEventGenerator_STORAGE_SIZE] = {};
    memcpy(bytes, &storage, sizeof(storage));
    QAVClockTime newTime = QAVClockTime_ZERO, newSnooze = QAVClockTime_ZERO, now = {100, 0};
    EXPECT_EQ(COMMENDBeWriterService_onKeepLivelinessEvent(&bew->keepLivelinessListener, &newTime, &newSnooze,
                                                           &now, &now, &now, bytes, writing->worker),
              1);
    // It started at zero, so the infinite time was set by the handler: it is not asking to be run
    // again.
    EXPECT_TRUE(QAVClockTime_isInfinite(&newTime));
    sent = takeSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].hostOctet, 2);
    ASSERT_EQ(sent[0].submessages.size(), 1u);
    EXPECT_EQ(sent[0].submessages[0].id, MIG_SUBMESSAGE_ID_HEARTBEAT);
    // In an RTPS HEARTBEAT 0x2 is the final flag and 0x4 the liveliness flag. Masking leaves the
    // other bits, such as endianness, out of the comparison.
    EXPECT_EQ(sent[0].submessages[0].flags & 0x6, 0x6);
    EXPECT_EQ(sent[0].submessages[0].sn, 2);
    // The mark is consumed: the next event reaches nobody.
    COMMENDBeWriterService_onKeepLivelinessEvent(&bew->keepLivelinessListener, &newTime, &newSnooze, &now,
                                                 &now, &now, bytes, writing->worker);
    EXPECT_TRUE(takeSent().empty());
}

// Five groups at four to a message make two messages. Each has its own count, and the network logs
// it once for each destination: four times count 1 and once count 2.
TEST_F(BewWriterTest, AssertLivelinessSendsOneHeartbeatMessagePerFourGroups) {
    makeService(4);
    const COMMENDWriterProperty property = writerProperty();
    ASSERT_TRUE(createWriter(&property));
    // The call without a group uses up no count, as the first heartbeat below still has count 1.
    ASSERT_TRUE(service->assertLiveliness(service, &writerWR, writing->worker));  // no group: nothing
    EXPECT_TRUE(takeSent().empty());
    for (uint32_t n = 0; n < 5; ++n) {
        ASSERT_TRUE(matchReader(n, (uint8_t)(2 + n)));
    }
    ASSERT_TRUE(write(source.add("one")));
    // Drops the five DATA, so that the next call returns heartbeats alone.
    takeSent();
    ASSERT_TRUE(service->assertLiveliness(service, &writerWR, writing->worker));
    const std::vector<BewDatagram> sent = takeSent();
    ASSERT_EQ(sent.size(), 5u);
    std::multiset<int32_t> counts;
    for (const BewDatagram &d : sent) {
        ASSERT_EQ(d.submessages.size(), 1u);
        EXPECT_EQ(d.submessages[0].id, MIG_SUBMESSAGE_ID_HEARTBEAT);
        EXPECT_EQ(d.submessages[0].sn, 1);
        counts.insert(d.submessages[0].heartbeatCount);
    }
    EXPECT_EQ(counts, std::multiset<int32_t>({1, 1, 1, 1, 2}));
}

// The hand-off shortcut takes the samples of a writer without a reader, and a reader matched
// later hears of the last of them in the liveliness HEARTBEAT as if every one had been written;
// with a reader, and again once it goes and another comes, the samples go through write.
TEST_F(BewWriterTest, ShortcutKeepsTheNumbersOfSamplesNoReaderWasThereFor) {
    // Sample numbers come from source.add, whichever way the sample then goes: 1 to 3 kept by the
    // shortcut, 4 refused, 5 written, 6 kept, 7 written and 8 kept.
    makeService();
    const COMMENDWriterProperty property = writerProperty();
    ASSERT_TRUE(createWriter(&property));
    COMMENDBeWriterShortcut *shortcut =
        COMMENDBeWriterService_getShortcut(service, &writerWR, writing->worker);
    ASSERT_NE(shortcut, nullptr);
    // Sends a liveliness heartbeat and returns the last sequence number it names, or -1.
    // ADD_FAILURE is used because an ASSERT returns void, which a lambda returning a number does
    // not allow.
    const auto heartbeatLast = [&]() -> int64_t {
        EXPECT_TRUE(service->assertLiveliness(service, &writerWR, writing->worker));
        const std::vector<BewDatagram> sent = takeSent();
        if (sent.size() != 1u || sent[0].submessages.size() != 1u ||
            sent[0].submessages[0].id != MIG_SUBMESSAGE_ID_HEARTBEAT) {
            ADD_FAILURE() << "not one HEARTBEAT";
            return -1;
        }
        return sent[0].submessages[0].sn;
    };
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(COMMENDBeWriterShortcut_keepUnsent(shortcut, source.add("unheard")));
    }
    EXPECT_TRUE(takeSent().empty());
    ASSERT_TRUE(matchReader(0, 2));
    EXPECT_EQ(heartbeatLast(), 3);
    // Refused because a reader is matched: false tells the caller to go through write.
    EXPECT_FALSE(COMMENDBeWriterShortcut_keepUnsent(shortcut, source.add("heard")));
    ASSERT_TRUE(write(source.add("heard")));  // sequence number 5
    EXPECT_EQ(takeSent().size(), 1u);

    const MIGGuid first = readerGuid(0);
    ASSERT_TRUE(service->removeRemoteReader(service, BEW_TEST_WRITER_ID, &first, writing->worker));
    EXPECT_TRUE(COMMENDBeWriterShortcut_keepUnsent(shortcut, source.add("unheard again")));
    ASSERT_TRUE(write(source.add("written without a reader")));  // 7: through the record itself
    EXPECT_TRUE(COMMENDBeWriterShortcut_keepUnsent(shortcut, source.add("unheard again")));
    ASSERT_TRUE(matchReader(1, 3));
    EXPECT_EQ(heartbeatLast(), 8);
}

// Writers whose writes have work to do without a reader have no shortcut.
TEST_F(BewWriterTest, NoShortcutForAWriterThatGivesItsBuffersBack) {
    makeService();
    encapsulation.returnSerializationBuffer = 1;
    const COMMENDWriterProperty property = writerProperty();
    ASSERT_TRUE(createWriter(&property));
    EXPECT_EQ(COMMENDBeWriterService_getShortcut(service, &writerWR, writing->worker), nullptr);
    // A null shortcut refuses the sample, so a caller can use the result of getShortcut as it is
    // and fall back to write.
    EXPECT_FALSE(COMMENDBeWriterShortcut_keepUnsent(nullptr, source.add("through write")));
}

TEST_F(BewWriterTest, AnUnserializableSampleBecomesAGapPerGroup) {
    makeService();
    const COMMENDWriterProperty property = writerProperty();
    ASSERT_TRUE(createWriter(&property));
    ASSERT_TRUE(matchReader(0, 2));
    ASSERT_TRUE(matchReader(1, 3));
    MIGGeneratorSample *sample = source.add("lazy");
    sample->payloads[0].pointer = nullptr;  // serialized on demand, which fails
    sample->payloads[0].length = 0;
    sampleListener.refuseSerialization = true;
    // The write succeeds although serialization fails: the number 1 is spent, and both groups are
    // told with a GAP from 1 to base 2 that it will not come.
    ASSERT_TRUE(write(sample));
    const std::vector<BewDatagram> sent = takeSent();
    ASSERT_EQ(sent.size(), 2u);
    for (const BewDatagram &d : sent) {
        ASSERT_EQ(d.submessages.size(), 1u);
        EXPECT_EQ(d.submessages[0].id, MIG_SUBMESSAGE_ID_GAP);
        EXPECT_EQ(d.submessages[0].sn, 1);
        EXPECT_EQ(d.submessages[0].gapBase, 2);
    }
    EXPECT_EQ(writerStatistics().pairs[COMMEND_STATISTICS_GAPS_SENT].total, 2);
}

TEST_F(BewWriterTest, CreationRefusesADuplicateAndDefaultsWithoutProperty) {
    makeService();
    ASSERT_TRUE(createWriter(nullptr));
    // Its own reference, so that the refused creation cannot overwrite writerWR.
    REDAWeakReference other = REDA_WEAK_REFERENCE_INVALID;
    {
        LogCapture capture;
        EXPECT_FALSE(createWriter(nullptr, BEW_TEST_WRITER_ID, &other));
        EXPECT_TRUE(capture.contains("COMMENDBeWriterService_createWriter:!precondition\n"));
    }
    EXPECT_EQ(recordCount(bew->writerCursorPerWorker[0]), 1);
    EXPECT_EQ(recordCount(bew->groupCursorPerWorker[0]), 1);
    // A writer without property has no encapsulation: readers are matched, nothing is sent.
    ASSERT_TRUE(matchReader(0, 2));
    ASSERT_TRUE(write(source.add("nothing")));
    EXPECT_TRUE(takeSent().empty());
    // The reader is still matched: destroying the writer also removes its groups and the records
    // of its reader.
    ASSERT_TRUE(service->destroyWriter(service, BEW_TEST_WRITER_ID, writing->worker));
    EXPECT_EQ(recordCount(bew->writerCursorPerWorker[0]), 0);
    EXPECT_EQ(recordCount(bew->groupCursorPerWorker[0]), 0);
    EXPECT_EQ(recordCount(bew->remoteReaderCursorPerWorker[0]), 0);
    EXPECT_EQ(recordCount(bew->writerReaderGroupCursorPerWorker), 0);
}

TEST_F(BewWriterTest, DestroyingAWriterFreesNothingACursorOnItsRecordStillReads) {
    makeService();
    const COMMENDWriterProperty property = writerProperty();
    ASSERT_TRUE(createWriter(&property));
    // A second worker, because destroyWriter runs on the participant's own while this cursor is
    // still started.
    REDAWorker *other = writing->newWorker("reader of the record");
    REDACursor *cursor = static_cast<REDACursor *>(
        REDAWorker_assertObject(other, bew->writerCursorPerWorker[0]->objectPerWorker));
    ASSERT_TRUE(REDACursor_start(cursor, nullptr));
    // An ASSERT returns from the test at once; the guard is there so that the cursor is finished
    // then too.
    const CursorFinishGuard finishOnReturn(cursor);
    ASSERT_TRUE(REDACursor_gotoWeakReference(cursor, nullptr, &writerWR));
    // Points into the record itself and not to a copy, so the reads after destroyWriter touch the
    // record's memory.
    const COMMENDBeWriterRO *ro = static_cast<const COMMENDBeWriterRO *>(REDACursor_getReadOnlyArea(cursor));
    ASSERT_TRUE(service->destroyWriter(service, BEW_TEST_WRITER_ID, writing->worker));
    // The record is removed but still in memory for the started cursor, and so is what it points to.
    EXPECT_EQ(ro->encapsulations[0].encapsulationId, 1);
    EXPECT_EQ(ro->transportEncapsulations[0].transport, writingTransport.plugin());
    REDACursor_finish(cursor);
}

TEST_F(BewWriterTest, GroupRecordsKeepTheirOwnTransportClassesWhilePoolBuffersAreReused) {
    makeService();
    const COMMENDWriterProperty property = writerProperty();
    ASSERT_TRUE(createWriter(&property));
    for (uint32_t n = 0; n < 6; ++n) {
        ASSERT_TRUE(matchReader(n, (uint8_t)(2 + n)));
    }
    REDACursor *cursor = static_cast<REDACursor *>(
        REDAWorker_assertObject(writing->worker, bew->writerReaderGroupCursorPerWorker->objectPerWorker));
    ASSERT_TRUE(REDACursor_start(cursor, nullptr));
    const CursorFinishGuard finishOnReturn(cursor);
    int records = 0;
    // Runs after the six readers are matched, so the earlier records are read after later matches
    // have had the chance to reuse a buffer.
    while (REDACursor_gotoNext(cursor)) {
        COMMENDBeWriterReaderGroupRW record;
        ASSERT_TRUE(REDACursor_copyReadWriteArea(cursor, nullptr, &record, (int32_t)sizeof(record), 0, 0));
        EXPECT_EQ(record.transportClassCount, 1);
        EXPECT_EQ(record.transportClasses[0], VORN_TRANSPORT_CLASSID_UDPv4);
        EXPECT_EQ(record.encapsulationCount, 1);  // a locator without ids offers id 1
        EXPECT_EQ(record.encapsulations[0], 1);
        ++records;
    }
    REDACursor_finish(cursor);
    EXPECT_EQ(records, 6);
}

TEST_F(BewWriterTest, AReaderWhoseEncapsulationTheWriterCannotUseIsReportedUnreachable) {
    makeService();
    COMMENDWriterProperty property = writerProperty();
    // A transport of another class than the one that reaches the readers.
    InProcessTransport udpv6(&network, 9, VORN_TRANSPORT_CLASSID_UDPv6, 9216, 256);
    // Offers encapsulation 1 on a UDPv6 transport, while the readers are at UDPv4 addresses, so no
    // encapsulation fits them. Kept in a local, which has to live through createWriter.
    const COMMENDTransportEncapsulationInfo otherClass = {udpv6.plugin(), 1, {1}};
    property.transportEncapsulationInfo = &otherClass;
    ASSERT_TRUE(createWriter(&property));
    ASSERT_TRUE(matchReader(0, 2));
    EXPECT_EQ(sampleListener.unreachable, std::vector<std::string>({"10.0.0.2:7400"}));
    sampleListener.refuseUnreachable = true;
    // The first match succeeded although the reader was unreachable; it is the listener's refusal
    // that makes this one fail.
    EXPECT_FALSE(matchReader(1, 3));
    LogCapture capture;
    ASSERT_TRUE(write(source.add("no encapsulation")));
    EXPECT_TRUE(takeSent().empty());
}

// A transport whose messages leave no room after the RTPS overhead.
class BewSmallMessageTest : public BewFixture {
protected:
    BewSmallMessageTest() : BewFixture(512) {}
};

// The overhead takes the whole 512 octets of a message, so the fragment size comes out as zero.
// The writer is created all the same, with a log line, and the write fails, even for 100 octets.
TEST_F(BewSmallMessageTest, AZeroFragmentSizeIsLoggedAndNeverDividedBy) {
    makeService();
    const COMMENDWriterProperty property = writerProperty();
    {
        LogCapture capture;
        ASSERT_TRUE(createWriter(&property));
        EXPECT_TRUE(capture.contains(
            "COMMENDBeWriterService_createWriter:fragment size not large enough for RTPS overhead\n"))
            << (capture.text());
    }
    ASSERT_TRUE(matchReader(0, 2));
    LogCapture capture;
    EXPECT_FALSE(write(source.add(octets(100))));
    EXPECT_TRUE(capture.contains("COMMENDBeWriterService_write:zero fragment size. Dropping this sample.\n"))
        << (capture.text());
    EXPECT_TRUE(takeSent().empty());
}

// Asynchronous publishing: a passive token bucket refilled by the test, and the dispatcher
// thread that runs the writer's agents entering the writer's area first.
class BewAsynchronousTest : public BewFixture {
protected:
    void SetUp() override {
        BewFixture::SetUp();
        // An ASSERT that fails in the base SetUp leaves only that function, so it is checked for
        // here.
        ASSERT_FALSE(HasFatalFailure());
        makeService();
        QAVEventJobDispatcher *dispatcher = writing->facade->jobDispatcher;
        // A refill grants 1000 octets, on which the tests below count: 3000 octets need three
        // refills.
        const QAVEventJobDispatcherTokenBucketProperty bucketProperty = {1, 1000, 1, 1, -1, {1, 0}};
        bucket = QAVEventJobDispatcher_assertTokenBucket(dispatcher, nullptr, nullptr, nullptr,
                                                         &bucketProperty, writing->worker);
        ASSERT_NE(bucket, nullptr);
        QAVEventJobDispatcherThreadSettings settings = {};
        thread = QAVEventJobDispatcher_assertThread(dispatcher, nullptr, writing->recordArea, &settings,
                                                    writing->worker);
        ASSERT_NE(thread, nullptr);
    }

    void TearDown() override {
        // The writer was given the bucket and the thread, so it goes before them. It is destroyed
        // only if a test created one, in which case writerWR is no longer the invalid reference.
        if (service != nullptr && REDAWeakReference_compare(&writerWR, &REDA_WEAK_REFERENCE_INVALID) != 0) {
            service->destroyWriter(service, BEW_TEST_WRITER_ID, writing->worker);
        }
        QAVEventJobDispatcher *dispatcher = writing->facade->jobDispatcher;
        if (thread != nullptr) {
            QAVEventJobDispatcher_removeThread(dispatcher, thread, writing->worker);
        }
        if (bucket != nullptr) {
            QAVEventJobDispatcher_removeTokenBucket(dispatcher, bucket, writing->worker);
        }
        BewFixture::TearDown();
    }

    COMMENDWriterProperty asynchronousProperty() {
        COMMENDWriterProperty property = writerProperty();
        property.tokenBucket = bucket;
        property.asynchronousThread = thread;
        return property;
    }

    void refill() {
        ASSERT_TRUE(QAVEventJobDispatcher_addTokens(writing->facade->jobDispatcher, bucket, writing->worker));
    }

    // Refills until the completions reach sn (bounded).
    bool completeUpTo(int64_t sn) {
        // Up to 2000 rounds of at least 2 ms, so a failing run gives up after four seconds or a
        // little more.
        for (int i = 0; i < 2000; ++i) {
            {
                // Held for the look alone and not while refilling or sleeping, so that the
                // dispatcher thread can record a completion.
                std::lock_guard<std::mutex> lock(sampleListener.mutex);
                if (!sampleListener.completions.empty() && sampleListener.completions.back().first >= sn) {
                    return true;
                }
            }
            refill();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }

    QAVEventJobDispatcherTokenBucket *bucket = nullptr;
    QAVEventJobDispatcherThread *thread = nullptr;
};

TEST_F(BewAsynchronousTest, AnAsynchronousWriterHasNoShortcut) {
    const COMMENDWriterProperty property = asynchronousProperty();
    ASSERT_TRUE(createWriter(&property));
    EXPECT_EQ(COMMENDBeWriterService_getShortcut(service, &writerWR, writing->worker), nullptr);
}

TEST_F(BewAsynchronousTest, JobsGoOutWithinTheBudgetAndCompleteInOrder) {
    const COMMENDWriterProperty property = asynchronousProperty();
    ASSERT_TRUE(createWriter(&property));
    REDASequenceNumber completed = {0, 0};
    ASSERT_TRUE(write(source.add("early"), nullptr, &completed));
    EXPECT_EQ(REDASequenceNumber_toInt64(&completed), 1);  // no reader: complete at once
    ASSERT_TRUE(matchReader(0, 2));
    ASSERT_TRUE(matchReader(1, 3));
    completed = {0, 0};
    // Larger than one refill; the three small samples behind it must wait and not overtake it.
    ASSERT_TRUE(write(source.add(octets(3000)), nullptr, &completed));
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(write(source.add("small " + std::to_string(i)), nullptr, &completed));
    }
    EXPECT_EQ(REDASequenceNumber_toInt64(&completed), 0);  // handed to the dispatcher
    ASSERT_TRUE(completeUpTo(5));                          // jobs retire after their agents sent them
    std::map<int, std::vector<int64_t>> perHost;
    for (const BewDatagram &d : takeSent()) {
        for (const BewSubmessage &s : d.submessages) {
            EXPECT_EQ(s.id, MIG_SUBMESSAGE_ID_DATA);
            perHost[d.hostOctet].push_back(s.sn);
        }
    }
    // Sample 1 is missing because it was written before a reader was matched.
    EXPECT_EQ(perHost[2], std::vector<int64_t>({2, 3, 4, 5}));
    EXPECT_EQ(perHost[3], std::vector<int64_t>({2, 3, 4, 5}));
    // The dispatcher thread is still running and may write to the same list.
    std::lock_guard<std::mutex> lock(sampleListener.mutex);
    int64_t previous = 0;
    for (const auto &completion : sampleListener.completions) {
        EXPECT_GT(completion.first, previous);
        previous = completion.first;
    }
}

TEST_F(BewAsynchronousTest, AJobLargerThanTheBudgetWaitsForEnoughRuns) {
    const COMMENDWriterProperty property = asynchronousProperty();
    ASSERT_TRUE(createWriter(&property));
    ASSERT_TRUE(matchReader(0, 2));
    ASSERT_TRUE(write(source.add(octets(3000))));
    refill();
    refill();
    EXPECT_TRUE(network.sent().empty());  // 2000 of 3000 octets granted at most
    ASSERT_TRUE(completeUpTo(1));
    const std::vector<BewDatagram> sent = takeSent();
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_FALSE(sent[0].submessages.empty());
    // Once paid for, the job goes out whole: 3000 octets fit one message, so waiting for tokens
    // does not cut it.
    EXPECT_EQ(sent[0].submessages[0].payload.size(), 3000u);
}

TEST_F(BewAsynchronousTest, FragmentsOfAnAsynchronousWriterAreCappedByItsMaximum) {
    COMMENDWriterProperty property = asynchronousProperty();
    property.maxAsynchronousFragmentSize = 1000;
    ASSERT_TRUE(createWriter(&property));
    REDACursor *cursor = static_cast<REDACursor *>(
        REDAWorker_assertObject(writing->worker, bew->writerCursorPerWorker[0]->objectPerWorker));
    ASSERT_TRUE(REDACursor_start(cursor, nullptr));
    const CursorFinishGuard finishOnReturn(cursor);
    ASSERT_TRUE(REDACursor_gotoWeakReference(cursor, nullptr, &writerWR));
    EXPECT_EQ(static_cast<const COMMENDBeWriterRO *>(REDACursor_getReadOnlyArea(cursor))->fragmentSize, 1000);
    REDACursor_finish(cursor);
    ASSERT_TRUE(matchReader(0, 2));
    ASSERT_TRUE(write(source.add(octets(9500))));
    ASSERT_TRUE(completeUpTo(1));
    std::set<uint32_t> numbers;
    for (const BewDatagram &d : takeSent()) {
        for (const BewSubmessage &s : d.submessages) {
            EXPECT_EQ(s.id, MIG_SUBMESSAGE_ID_DATA_FRAG_X);
            for (uint32_t f = 0; f < s.fragmentCount; ++f) {
                numbers.insert(s.fragmentStart + f);
            }
        }
    }
    // 9500 / 1000 gives nine full fragments and one of 500. Ten different numbers with 10 as the
    // largest are 1 to 10, as counting starts at 1.
    EXPECT_EQ(numbers.size(), 10u);
    EXPECT_EQ(*numbers.rbegin(), 10u);
}

// A lent sample that has lost its payload while fragments are still to go cannot be cut into
// fragments: a GAP stands for it, both where the budget covers the rest of the job and where
// it does not, and the jobs complete.
TEST_F(BewAsynchronousTest, ALentSampleWithoutPayloadForItsFragmentsIsReplacedByAGap) {
    COMMENDWriterProperty property = asynchronousProperty();
    property.maxAsynchronousFragmentSize = 1000;
    ASSERT_TRUE(createWriter(&property));
    ASSERT_TRUE(matchReader(0, 2));
    MIGGeneratorSample *first = source.add(octets(9500));
    ASSERT_TRUE(write(first));
    // Each refill pays for one fragment: nine of ten go, 500 octets are left.
    for (size_t run = 1; run <= 9; ++run) {
        refill();
        // Waits until the run's datagram is logged and the sample is no longer on loan, for 2000
        // rounds at most. After the last run the dispatcher has given the sample back, so its
        // payloads pointer can be changed below.
        for (int i = 0; i < 2000 && (network.sent().size() < run || source.outstandingLoans() != 0); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    for (const BewDatagram &d : takeSent()) {
        ASSERT_EQ(d.submessages.size(), 1u);
        EXPECT_EQ(d.submessages[0].id, MIG_SUBMESSAGE_ID_DATA_FRAG_X);
        EXPECT_EQ(d.submessages[0].fragmentCount, 1u);
    }
    // takeSent leaves the network's log as it is, so this counts from the start: nine datagrams in
    // all.
    ASSERT_EQ(network.sent().size(), 9u);

    MIGGeneratorSample *second = source.add(octets(9500));
    // Written before another refill, so the job is queued with its payload and nothing of it goes
    // out yet.
    ASSERT_TRUE(write(second));
    MIGGeneratorSamplePayload *payloads[2] = {first->payloads, second->payloads};
    // Both pointers are taken away before the next refill, so that no agent run comes in between.
    // They are saved first and put back once the jobs have completed.
    first->payloads = second->payloads = nullptr;
    LogCapture capture;
    ASSERT_TRUE(completeUpTo(2));
    EXPECT_TRUE(capture.contains(
        "COMMENDBeWriterService_agentFunction:fragment sample without payload. Sending a GAP instead.\n"))
        << capture.text();
    first->payloads = payloads[0];
    second->payloads = payloads[1];
    std::vector<std::pair<int64_t, int64_t>> gaps;
    for (const BewDatagram &d : takeSent()) {
        for (const BewSubmessage &sm : d.submessages) {
            ASSERT_EQ(sm.id, MIG_SUBMESSAGE_ID_GAP);
            gaps.push_back({sm.sn, sm.gapBase});
        }
    }
    // Sample 1 gets a GAP although nine of its fragments have gone. Its 500 octets left are
    // covered by one refill of 1000, while the 9500 of sample 2 are not.
    EXPECT_EQ(gaps, (std::vector<std::pair<int64_t, int64_t>>{{1, 2}, {2, 3}}));
    EXPECT_EQ(writerStatistics().pairs[COMMEND_STATISTICS_GAPS_SENT].total, 2);
    EXPECT_EQ(readerStatistics(0).pairs[COMMEND_STATISTICS_GAPS_SENT].total, 2);
}

}  // namespace
