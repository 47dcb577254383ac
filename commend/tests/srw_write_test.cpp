// Writing samples with the strict reliable writer, synchronously: DATA gathered per message for
// every destination, piggy-backed HEARTBEATs every samplesPerHeartbeat samples, writer-side
// filtering (GAPs and the content filter info), directed samples, samples that cannot be
// serialized or do not fit, and the writer's bookkeeping when nobody reads.

#include <algorithm>
#include <functional>

#include <gtest/gtest.h>

#include "commend/srw/srw_internal.h"
#include "commend/tests/srw_fixture.h"
#include "platform/tests/log_capture.h"
#include "wire/mig/generator.h"

namespace {

class CommendSrwWriteTest : public CommendSrwFixture {
protected:
    explicit CommendSrwWriteTest(int32_t messageSizeMax = 65000) : CommendSrwFixture(messageSizeMax) {}
    bool write(MIGGeneratorSample *sample, REDASequenceNumber *lowest = nullptr,
               const uint32_t *filter = nullptr) {
        const QAVClockTime now = clock.now;
        return service->write(service, lowest, &writerWR, nullptr, nullptr, sample, &now, nullptr, filter,
                              participant->worker);
    }
    // A reader at 10.0.0.2 on the port, with the filter index.
    bool matchAt(uint32_t readerId, uint32_t port, int32_t filterIndex = COMMEND_FILTER_INDEX_NONE,
                 int32_t expectsInlineQos = 0) {
        SrwTestReader description;
        description.unicast[0] = CommendTest_locator(10, 0, 0, 2, port);
        description.property.filterIndex = filterIndex;
        description.property.expectsInlineQos = expectsInlineQos;
        memset(description.property.filterSignature, (int)readerId, 16);
        if (!match(readerId, description)) {
            return false;
        }
        heardFrom(readerId, writerKeyOf());  // these tests are of readers in step
        return true;
    }
};

// Every write goes out as one DATA for all destinations; every 4th carries a HEARTBEAT with flags
// 0 whose count rises by one each time; the statistics count each DATA per destination.
TEST_F(CommendSrwWriteTest, DataForEveryDestinationAndAHeartbeatEveryFourthSample) {
    COMMENDWriterProperty p = property();
    p.samplesPerHeartbeat = 4;
    ASSERT_TRUE(createWriter(&p));
    ASSERT_TRUE(matchAt(0x107, 7410));
    ASSERT_TRUE(matchAt(0x207, 7411));
    traffic();
    std::vector<std::string> sent;
    for (int i = 1; i <= 8; ++i) {
        clock.now = srwAdd(SRW_TEST_START, srwMilliseconds(i));
        ASSERT_TRUE(write(source.add("sample " + std::to_string(i))));
        for (const std::string &line : traffic()) {
            sent.push_back(line);
        }
    }
    std::vector<std::string> expected;
    for (int i = 1; i <= 8; ++i) {
        for (const char *port : {"7410", "7411"}) {
            expected.push_back(format("%s: DATA %d r=0", port, i));
            if (i % 4 == 0) {
                expected.push_back(format("%s: HB 1-%d f=0 n=%d r=0", port, i, 2 + i / 4));
            }
        }
    }
    EXPECT_EQ(sent, expected);
    const COMMENDSrwWriterRW w = writer();
    EXPECT_EQ(srwInt(w.lastAvailableSn), 8);
    EXPECT_EQ(w.heartbeatSampleCount, 0);
    EXPECT_EQ(w.samplesSentInPeriod, 8);
    EXPECT_EQ(w.statistics.counters.pushedSampleCount.total, 8);
    EXPECT_EQ(w.statistics.counters.sentHeartbeatCount.total, 2 + 2);  // two preemptive, two piggy-backed
    const COMMENDSrwRemoteReaderRW r = reader(0x207);
    EXPECT_EQ(r.statistics.counters.pushedSampleCount.total, 8);
    EXPECT_GT(r.statistics.counters.pushedSampleBytes.total, 8 * 8);
    EXPECT_EQ(QAVClockTime_compare(&r.lastHeartbeatTime, &clock.now), 0);  // the 8th write's time
    // Both destinations went out in one send each time: each one's record counts every DATA and
    // piggy-backed HEARTBEAT (with the preemptive one matching sent it).
    for (uint32_t id : {0x107u, 0x207u}) {
        const COMMENDSrwLocatorStats l = locatorRecord(readerRO(id).unicastLocatorRecord[0]).statistics;
        EXPECT_EQ(l.pushedSampleCount.total, 8) << std::hex << id;
        EXPECT_EQ(l.pushedSampleBytes.total, r.statistics.counters.pushedSampleBytes.total) << std::hex << id;
        EXPECT_EQ(l.sentHeartbeatCount.total, 1 + 2) << std::hex << id;
    }
    EXPECT_EQ(source.outstandingLoans(), 0);
}

// A sample sent without a piggy-backed HEARTBEAT is announced by one about 10 ms later, not a
// heartbeat period later: a reader that lost it learns of it soon. One HEARTBEAT announces every
// sample written meanwhile.
TEST_F(CommendSrwWriteTest, SamplesSentWithoutAHeartbeatAreAnnouncedSoonAfter) {
    COMMENDWriterProperty p = property();
    p.samplesPerHeartbeat = 4;
    p.heartbeatPeriod = {3, 0};
    p.fastHeartbeatPeriod = {3, 0};
    ASSERT_TRUE(createWriter(&p));
    ASSERT_TRUE(matchAt(0x107, 7410));
    heardFrom(0x107);
    traffic();
    for (int i = 1; i <= 2; ++i) {
        clock.now = srwAdd(SRW_TEST_START, srwMilliseconds(i));
        ASSERT_TRUE(write(source.add("sample " + std::to_string(i))));
        EXPECT_EQ(traffic(), std::vector<std::string>({format("7410: DATA %d r=0", i)}));
    }
    const std::vector<PendingEvent> events = pending(&srw->sendHeartbeatEventListener);
    ASSERT_EQ(events.size(), 1u);
    const QAVClockTime soon = srwAdd(clock.now, srwMilliseconds(10));
    EXPECT_LE(QAVClockTime_compare(&events[0].time, &soon), 0) << "not announced within 10 ms";
    EXPECT_EQ(fire(&srw->sendHeartbeatEventListener, soon), 1);
    const std::vector<std::string> sent = traffic();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].rfind("7410: HB 1-2 f=0", 0), 0u) << sent[0];
    EXPECT_EQ(source.outstandingLoans(), 0);
}

// Readers behind one destination are counted once per DATA however many destinations list them,
// also as readers leave and join between writes (the destination's list changes under the
// pointers a write keeps to its readers); with no reader known at the lowest number, the
// statistics name the first one sent to.
TEST_F(CommendSrwWriteTest, EachReaderCountsEverySendAsReadersLeaveAndJoin) {
    const COMMENDWriterProperty p = property();
    ASSERT_TRUE(createWriter(&p));
    SrwTestReader both;  // listed by two destinations
    both.unicast = {CommendTest_locator(10, 0, 0, 2, 7410), CommendTest_locator(10, 0, 0, 2, 7411)};
    ASSERT_TRUE(match(0x107, both));
    heardFrom(0x107);
    ASSERT_TRUE(matchAt(0x207, 7410));
    ASSERT_TRUE(matchAt(0x307, 7410));
    COMMENDSrwWriterRW w = writer();
    memset(&w.statistics.lowestUnackedReaderGuid, 0, sizeof(MIGGuid));  // no reader
    ASSERT_TRUE(service->setLocalWriterStatistics(
        service, reinterpret_cast<const COMMENDLocalWriterStatistics *>(&w.statistics), &writerWR,
        participant->worker));
    const auto pushed = [&](uint32_t id) { return reader(id).statistics.counters.pushedSampleCount.total; };
    ASSERT_TRUE(write(source.add("one")));
    EXPECT_EQ(pushed(0x107), 1);
    EXPECT_EQ(pushed(0x207), 1);
    EXPECT_EQ(pushed(0x307), 1);
    EXPECT_EQ(writer().statistics.lowestUnackedReaderGuid.objectId, 0x107u);

    ASSERT_TRUE(unmatch(0x207));  // the last listed takes its place in 7410's list
    ASSERT_TRUE(matchAt(0x407, 7410));
    ASSERT_TRUE(unmatch(0x107));
    ASSERT_TRUE(matchAt(0x507, 7411));
    traffic();
    ASSERT_TRUE(write(source.add("two")));
    ASSERT_TRUE(write(source.add("three")));
    std::vector<std::string> data;  // (the pacing's HEARTBEATs aside)
    for (const std::string &line : traffic()) {
        if (line.find("DATA") != std::string::npos) {
            data.push_back(line);
        }
    }
    EXPECT_EQ(data, std::vector<std::string>(
                        {"7410: DATA 2 r=0", "7411: DATA 2 r=0", "7410: DATA 3 r=0", "7411: DATA 3 r=0"}));
    EXPECT_EQ(pushed(0x307), 3);
    EXPECT_EQ(pushed(0x407), 2);
    EXPECT_EQ(pushed(0x507), 2);
    const COMMENDSrwRemoteReaderRW r = reader(0x507);
    EXPECT_GT(r.statistics.counters.pushedSampleBytes.total, 0);
    EXPECT_EQ(reader(0x407).statistics.counters.pushedSampleBytes.total,
              r.statistics.counters.pushedSampleBytes.total);
}

// A write reaches exactly the destinations its writer has at that moment, however they changed
// since the previous write: the first one made after writes that found none, a second one, the
// first one gone, and one made again whose key sorts before the rest (its destination lives on
// for another writer, so it keeps its reference).
TEST_F(CommendSrwWriteTest, EveryWriteReachesTheDestinationsMatchedAndLeftSinceTheLast) {
    const COMMENDWriterProperty p = property();
    ASSERT_TRUE(createWriter(&p));
    REDAWeakReference otherWR = REDA_WEAK_REFERENCE_INVALID;
    ASSERT_TRUE(createWriter(&p, 1, 0, 0, SRW_TEST_WRITER_ID + 1, &otherWR));
    SrwTestReader atFirstPort;
    atFirstPort.unicast[0] = CommendTest_locator(10, 0, 0, 2, 7410);
    ASSERT_TRUE(match(0x907, atFirstPort, &otherWR));
    heardFrom(0x907, SRW_TEST_WRITER_ID + 1);
    int64_t sn = 0;
    const auto writeOne = [&]() {
        std::vector<std::string> data;  // (the HEARTBEATs aside), in port order
        if (!write(source.add("sample " + std::to_string(++sn)))) {
            ADD_FAILURE() << "write " << sn;
            return data;
        }
        for (const std::string &line : traffic()) {
            if (line.find("DATA") != std::string::npos) {
                data.push_back(line);
            }
        }
        std::sort(data.begin(), data.end());
        return data;
    };
    traffic();
    EXPECT_TRUE(writeOne().empty());
    EXPECT_TRUE(writeOne().empty());
    ASSERT_TRUE(matchAt(0x107, 7410));
    EXPECT_EQ(writeOne(), std::vector<std::string>({"7410: DATA 3 r=0"}));
    ASSERT_TRUE(matchAt(0x207, 7411));
    EXPECT_EQ(writeOne(), std::vector<std::string>({"7410: DATA 4 r=0", "7411: DATA 4 r=0"}));
    ASSERT_TRUE(unmatch(0x107));
    EXPECT_EQ(writeOne(), std::vector<std::string>({"7411: DATA 5 r=0"}));
    EXPECT_EQ(writeOne(), std::vector<std::string>({"7411: DATA 6 r=0"}));
    ASSERT_TRUE(matchAt(0x307, 7410));
    EXPECT_EQ(writeOne(), std::vector<std::string>({"7410: DATA 7 r=0", "7411: DATA 7 r=0"}));
    EXPECT_EQ(writeOne(), std::vector<std::string>({"7410: DATA 8 r=0", "7411: DATA 8 r=0"}));
    ASSERT_TRUE(unmatch(0x207));
    ASSERT_TRUE(unmatch(0x307));
    EXPECT_TRUE(writeOne().empty());
    EXPECT_EQ(source.outstandingLoans(), 0);
}

// A write reaches every destination of its writer however many there are: more than the walk
// notes for the next write as well as fewer, the second write after each change included.
TEST_F(CommendSrwWriteTest, EveryDestinationIsReachedAboveAndBelowWhatTheWalkNotes) {
    const COMMENDWriterProperty p = property();
    ASSERT_TRUE(createWriter(&p));
    int64_t sn = 0;
    const auto portsReached = [&]() {
        std::vector<std::string> ports;
        if (!write(source.add("sample " + std::to_string(++sn)))) {
            ADD_FAILURE() << "write " << sn;
            return ports;
        }
        for (const std::string &line : traffic()) {
            if (line.find("DATA") != std::string::npos) {
                ports.push_back(line.substr(0, line.find(':')));
            }
        }
        std::sort(ports.begin(), ports.end());
        return ports;
    };
    const auto ports = [](int32_t first, int32_t count) {
        std::vector<std::string> out;
        for (int32_t i = 0; i < count; ++i) {
            out.push_back(std::to_string(first + i));
        }
        return out;
    };
    traffic();
    constexpr int32_t COUNT = COMMEND_SRW_LOCATOR_WALK_MAX + 2;
    for (int32_t i = 0; i < COUNT; ++i) {
        ASSERT_TRUE(matchAt((uint32_t)(0x107 + 0x100 * i), (uint32_t)(7410 + i)));
        for (int pass = 0; pass < 2; ++pass) {
            EXPECT_EQ(portsReached(), ports(7410, i + 1)) << i + 1 << " destinations, write " << pass + 1;
        }
    }
    for (int32_t i = 0; i < COUNT; ++i) {
        ASSERT_TRUE(unmatch((uint32_t)(0x107 + 0x100 * i)));
        for (int pass = 0; pass < 2; ++pass) {
            EXPECT_EQ(portsReached(), ports(7411 + i, COUNT - i - 1))
                << COUNT - i - 1 << " destinations, write " << pass + 1;
        }
    }
    EXPECT_EQ(source.outstandingLoans(), 0);
}

// The DATA that goes to every reader carries the writer's own inline QoS (piece A) exactly when
// a reader expects inline QoS, whatever the sample's own piece A flag says; its flag Q is set
// exactly when some list goes out, whatever the sample's flags say.
TEST_F(CommendSrwWriteTest, TheSharedDataCarriesPieceAAndFlagQAsItsReadersNeed) {
    struct Case {
        const char *name;
        bool ownList;
        bool pieceA;
        int32_t samplePieceAFlag;
        uint8_t sampleFlags;  // E and D, with or without Q
        int32_t readerExpectsInlineQos;
        bool expectQ;
        std::vector<uint16_t> expectParameters;  // in order, the sentinel left out
    };
    constexpr uint8_t ED = 0x01 | 0x04;
    constexpr uint8_t EQD = 0x01 | 0x02 | 0x04;
    const Case cases[] = {
        {"piece A to a reader that expects it", true, true, 0, ED, 1, true, {0x0005, 0x0070}},
        {"no piece A to a reader that does not", true, true, 1, ED, 0, true, {0x0070}},
        {"piece A flagged already", true, true, 1, ED, 1, true, {0x0005, 0x0070}},
        {"the own list alone", true, true, 0, ED, 0, true, {0x0070}},
        {"no list: Q cleared", false, false, 0, EQD, 0, false, {}},
        {"no list, no Q", false, false, 0, ED, 1, false, {}},
    };
    // PID 0x0005 with "abc", and PID 0x0070 with four octets then the sentinel, little-endian.
    const std::string pieceAOctets(
        "\x05\x00\x04\x00"
        "abc\0",
        8);
    const std::string ownList(
        "\x70\x00\x04\x00"
        "wxyz"
        "\x01\x00\x00\x00",
        12);
    VORN_Transport_Buffer pieceA = {(uint32_t)pieceAOctets.size(), const_cast<char *>(pieceAOctets.data())};
    const COMMENDWriterProperty p = property();
    ASSERT_TRUE(createWriter(&p));
    uint32_t readerId = 0x107;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(matchAt(readerId, 7410, COMMEND_FILTER_INDEX_NONE, c.readerExpectsInlineQos));
        network.clearSent();
        MIGGeneratorSample *sample = source.add("sample", c.ownList ? ownList : std::string(), c.sampleFlags);
        sample->inlinePieceA = c.pieceA ? &pieceA : nullptr;
        sample->inlinePieceAFlag = c.samplePieceAFlag;
        ASSERT_TRUE(write(sample));
        int dataCount = 0;
        for (const InProcessDatagram &d : network.sent()) {
            MIGMessageWalk walk;
            MIGMessageWalk_start(&walk, d.octets.data(), (int32_t)d.octets.size());
            MIGSubmessage submessage;
            while (MIGMessageWalk_next(&walk, &submessage) == MIG_MESSAGE_WALK_SUBMESSAGE) {
                if (submessage.submessageId != MIG_SUBMESSAGE_ID_DATA) {
                    continue;
                }
                ++dataCount;
                MIGSubmessageBody body;
                MIGDataSubmessage data = {};
                ASSERT_TRUE(MIGSubmessageBody_deserialize(&body, &submessage));
                ASSERT_TRUE(MIGDataSubmessage_deserialize(&data, &body));
                EXPECT_EQ((submessage.flags & MIG_DATA_FLAG_INLINE_QOS) != 0, c.expectQ);
                std::vector<uint16_t> parameters;
                for (int32_t at = 0; data.inlineQos != nullptr && at + 4 <= data.inlineQosLength;) {
                    const uint8_t *u = reinterpret_cast<const uint8_t *>(data.inlineQos + at);
                    const uint16_t id = (uint16_t)(u[0] | u[1] << 8);
                    if (id == 1) {
                        break;
                    }
                    parameters.push_back(id);
                    at += 4 + (u[2] | u[3] << 8);
                }
                EXPECT_EQ(parameters, c.expectParameters);
            }
        }
        EXPECT_EQ(dataCount, 1);
        ASSERT_TRUE(unmatch(readerId));
        readerId += 0x100;
    }
}

// With pushOnWrite 0 nothing goes out, but the numbers and the piggy-back counter move; with
// batches of 3 in batch and session mode the counter goes 3, -2, 1, 0 for 4 samples per HEARTBEAT.
TEST_F(CommendSrwWriteTest, WithoutPushTheCountersStillMove) {
    COMMENDWriterProperty p = property();
    p.pushOnWrite = 0;
    p.samplesPerHeartbeat = 4;
    p.heartbeatBatchMode = 1;
    p.heartbeatSessionMode = 1;
    ASSERT_TRUE(createWriter(&p));
    ASSERT_TRUE(matchAt(0x107, 7410));
    traffic();
    const int32_t expected[] = {3, -2, 1, 0};
    for (int i = 0; i < 4; ++i) {
        MIGGeneratorSample *sample = source.add("batch");
        sample->batchSampleCount = 3;
        sample->batchLastSampleOffset = 2;
        ASSERT_TRUE(write(sample));
        EXPECT_EQ(writer().heartbeatSampleCount, expected[i]) << "write " << i + 1;
    }
    EXPECT_TRUE(traffic().empty());
    const COMMENDSrwWriterRW w = writer();
    EXPECT_EQ(srwInt(w.lastAvailableSn), 4);
    EXPECT_EQ(srwInt(w.lastVirtualSn), 4 + 2);  // the last batch's last sample
    EXPECT_EQ(srwInt(w.lastUndirectedSn), 4);
    EXPECT_EQ(w.heartbeatCount, 1);  // the preemptive one only
}

// Without an active reader the writer reports the number after the last written as the lowest
// unacknowledged; without the out-number it hands the news to the heartbeat event at once.
TEST_F(CommendSrwWriteTest, WithNobodyToReadEverythingCountsAsAcknowledged) {
    const COMMENDWriterProperty p = property();
    ASSERT_TRUE(createWriter(&p));
    REDASequenceNumber lowest = srwSn(0);
    for (int i = 1; i <= 5; ++i) {
        ASSERT_TRUE(write(source.add("x"), &lowest));
    }
    EXPECT_EQ(srwInt(lowest), 6);
    EXPECT_EQ(srwInt(writer().lowestUnackedSn), 6);
    EXPECT_TRUE(traffic().empty());

    const std::vector<PendingEvent> before = pending(&srw->sendHeartbeatEventListener);
    ASSERT_EQ(before.size(), 1u);
    ASSERT_TRUE(write(source.add("y")));  // heartbeatSampleCount 0 again after each sample
    const std::vector<PendingEvent> after = pending(&srw->sendHeartbeatEventListener);
    ASSERT_EQ(after.size(), 1u);  // the same event, moved to now
    EXPECT_EQ(QAVClockTime_compare(&after[0].time, &QAVClockTime_ZERO), 0);
}

// Three readers behind one locator with writer-side filters 0, 1 and 2, filter 1 rejecting: a
// GAP to reader 1 and one DATA with the two passing signatures. When one of them expects inline
// QoS, each reader that gets the sample gets a DATA of its own.
TEST_F(CommendSrwWriteTest, WriterSideFilterGapsRejectingReadersAndNamesThePassingOnes) {
    struct Case {
        const char *name;
        int32_t inlineQosReader;  // 0: none
        std::vector<std::string> sent;
    };
    const Case cases[] = {
        {"one message",
         0,
         {"7410: GAP 1-2 r=207", "7410: DATA 1 r=0 cfi=2/C0000000", "7410: HB 1-1 f=0 n=4 r=0"}},
        // (The source numbers on: this writer's sample is 2.) The inline-QoS reader stands first; the others
        // start a list of their own; the GAP to the rejecting reader rides in the last message.
        {"split",
         0x307,
         {"7410: DATA 2 r=307 cfi=1/80000000", "7410: HB 1-2 f=0 n=4 r=307",
          "7410: DATA 2 r=107 cfi=1/80000000", "7410: HB 1-2 f=0 n=4 r=107", "7410: GAP 2-3 r=207"}},
    };
    uint32_t writerKey = 0x100;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const COMMENDWriterProperty p = property();
        ASSERT_TRUE(createWriter(&p, 1, 0, 0, ++writerKey));
        for (uint32_t id : {0x107u, 0x207u, 0x307u}) {
            ASSERT_TRUE(matchAt(id, 7410, (int32_t)(id >> 8) - 1, id == (uint32_t)c.inlineQosReader));
        }
        traffic();
        const uint32_t masks[2] = {0x2, 0x0};
        ASSERT_TRUE(write(source.add("filtered"), nullptr, masks));
        EXPECT_EQ(traffic(), c.sent);
        const COMMENDSrwRemoteReaderRW rejected = reader(0x207, writerKey);
        EXPECT_EQ(rejected.statistics.counters.filteredSampleCount.total, 1);
        EXPECT_EQ(rejected.statistics.counters.sentGapCount.total, 1);
        EXPECT_EQ(writer().statistics.counters.filteredSampleCount.total, 1);
        const COMMENDSrwLocatorStats l =
            locatorRecord(readerRO(0x207, writerKey).unicastLocatorRecord[0]).statistics;
        EXPECT_EQ(l.filteredSampleCount.total, 1);
        EXPECT_EQ(l.filteredSampleBytes.total, rejected.statistics.counters.filteredSampleBytes.total);
        EXPECT_EQ(l.sentGapCount.total, 1);
        EXPECT_EQ(l.pushedSampleCount.total, c.inlineQosReader != 0 ? 2 : 1);  // a DATA per passing reader
    }
}

// A directed sample goes to its reader alone, after a GAP over what was directed to others since
// the last sample for everybody; with a HEARTBEAT due the others learn it is not theirs.
TEST_F(CommendSrwWriteTest, DirectedSampleGoesToItsReaderOnly) {
    COMMENDWriterProperty p = property();
    p.samplesPerHeartbeat = 13;
    ASSERT_TRUE(createWriter(&p));
    ASSERT_TRUE(matchAt(0x107, 7410));
    ASSERT_TRUE(matchAt(0x207, 7411));
    ASSERT_TRUE(matchAt(0x307, 7412));
    for (int i = 1; i <= 10; ++i) {
        ASSERT_TRUE(write(source.add("all")));
    }
    const uint32_t directedTo[] = {0x207, 0x307, 0x107};
    for (uint32_t id : directedTo) {
        MIGGeneratorSample *sample = source.add("for one");
        sample->directedReaderGuid = srwReaderGuid(id);
        traffic();
        ASSERT_TRUE(write(sample));
    }
    EXPECT_EQ(traffic(), std::vector<std::string>({
                             "7410: GAP 11-13 r=107",
                             "7410: DATA 13 r=107 dw=107",
                             "7410: HB 1-13 f=0 n=4 r=107",
                             "7411: GAP 12-14 r=207",
                             "7411: HB 1-13 f=0 n=4 r=207",
                             "7412: GAP 13-14 r=307",
                             "7412: HB 1-13 f=0 n=4 r=307",
                         }));
    EXPECT_EQ(srwInt(reader(0x107).preemptiveGapFloorSn), 13);
    EXPECT_EQ(srwInt(writer().lastUndirectedSn), 10);
    EXPECT_EQ(reader(0x107).statistics.counters.pushedSampleCount.total, 10 + 1);
}

// A sample the presentation layer cannot serialize is answered with a GAP to the destination;
// one larger than a message fails a synchronous writer.
TEST_F(CommendSrwWriteTest, UnserializableAndOversizedSamples) {
    const COMMENDWriterProperty p = property();
    ASSERT_TRUE(createWriter(&p));
    ASSERT_TRUE(matchAt(0x107, 7410));
    traffic();
    {
        LogCapture capture(&QAVLog_g_maskCommend);
        MIGGeneratorSample *sample = source.add("lazy");
        sample->payloads[0].pointer = nullptr;  // to be serialized on demand: nobody can
        ASSERT_TRUE(write(sample));
        EXPECT_TRUE(capture.contains("COMMENDSrWriterService_write:!serialize sample\n")) << capture.text();
    }
    EXPECT_EQ(traffic(), std::vector<std::string>({"7410: GAP 1-2 r=0"}));
    EXPECT_EQ(writer().statistics.counters.sentGapCount.total, 1);
    const COMMENDSrwLocatorStats l = locatorRecord(readerRO(0x107).unicastLocatorRecord[0]).statistics;
    EXPECT_EQ(l.sentGapCount.total, 1);
    EXPECT_EQ(l.sentGapBytes.total, writer().statistics.counters.sentGapBytes.total);
    EXPECT_EQ(l.pushedSampleCount.total, 0);
    EXPECT_EQ(reader(0x107).statistics.counters.sentGapBytes.total, l.sentGapBytes.total);  // and its reader
    {
        LogCapture capture(&QAVLog_g_maskCommend);
        EXPECT_FALSE(write(source.add(std::string(65000 - 512 + 1, 'x'))));
        EXPECT_TRUE(
            capture.contains("COMMENDSrWriterService_write:!write. Reliable large data requires asynchronous "
                             "writer (asynchronous publish mode).\n"))
            << capture.text();
    }
    EXPECT_TRUE(traffic().empty());
    // The refused sample is not announced: the writer's numbers are those before it.
    EXPECT_EQ(srwInt(writer().lastAvailableSn), 1);
    EXPECT_EQ(srwInt(writer().lastVirtualSn), 1);
    EXPECT_EQ(srwInt(writer().statistics.lastAvailableSn), 1);
}

// The presentation layer's serialization on demand: the sample's own octets, put back when
// asked for, and every buffer given back counted.
struct OnDemandSerializer {
    static inline MIGGeneratorSamplePayload held{};
    static inline int serialized = 0;
    static inline int returned = 0;
    static int serialize(COMMENDWriterSampleListener *, const COMMENDPresHandle *, MIGGeneratorSample *sample,
                         uint32_t, REDAWorker *) {
        ++serialized;
        sample->payloads[0] = held;
        return 1;
    }
    static int giveBack(COMMENDWriterSampleListener *, const COMMENDPresHandle *, MIGGeneratorSample *,
                        uint32_t, REDAWorker *) {
        ++returned;
        return 1;
    }
};

// A sample serialized for the write gives its buffer back once the write is done; one that came
// serialized has nothing to give back.
TEST_F(CommendSrwWriteTest, ASampleSerializedForTheWriteGivesItsBufferBackOnce) {
    const COMMENDWriterProperty p = property();
    encapsulations[0].returnSerializationBuffer = 1;
    listeners.sample()->onSerializeSample = OnDemandSerializer::serialize;
    listeners.sample()->onReturnSerializationBuffer = OnDemandSerializer::giveBack;
    OnDemandSerializer::serialized = 0;
    OnDemandSerializer::returned = 0;
    ASSERT_TRUE(createWriter(&p));
    ASSERT_TRUE(matchAt(0x107, 7410));
    traffic();
    MIGGeneratorSample *lazy = source.add("lazy");
    OnDemandSerializer::held = lazy->payloads[0];
    lazy->payloads[0].pointer = nullptr;
    ASSERT_TRUE(write(lazy));
    EXPECT_EQ(OnDemandSerializer::serialized, 1);
    EXPECT_EQ(OnDemandSerializer::returned, 1);
    ASSERT_TRUE(write(source.add("ready")));
    EXPECT_EQ(OnDemandSerializer::serialized, 1);
    EXPECT_EQ(OnDemandSerializer::returned, 1);
    EXPECT_EQ(reader(0x107).statistics.counters.pushedSampleCount.total, 2);
}

// A clock whose reading runs the test's step: a write without a write time reads it once it
// holds its writer record.
struct SrwHookClock {
    QAVClock clock;
    QAVClockTime now = SRW_TEST_START;
    std::function<void()> during;
    SrwHookClock() {
        memset(&clock, 0, sizeof(clock));
        clock.getTime = getTime;
    }
    static int getTime(QAVClock *clock, QAVClockTime *out) {
        auto *self = reinterpret_cast<SrwHookClock *>(clock);
        *out = self->now;
        if (self->during) {
            self->during();
        }
        return 1;
    }
};
static_assert(offsetof(SrwHookClock, clock) == 0, "the clock converts back to its holder");

// Under the writer's area (as every presentation write calls it) the write claims its writer
// record without the writer cursor; a lock-free copy of the record (the statistics' way) is
// refused while the write is in it and accepted after, with the write's numbers. Without the
// area held the write reaches the record through the writer cursor as before; a stale reference
// under the area still fails with the cursor's log.
TEST_F(CommendSrwWriteTest, UnderTheWritersAreaTheWriteClaimsItsRecordWithoutACursor) {
    COMMENDWriterProperty p = property();
    ASSERT_TRUE(createWriter(&p));
    ASSERT_TRUE(matchAt(0x107, 7410));
    REDAWorker *worker = participant->worker;
    REDACursor *writerCursor = cursorOf(srw->writerCursorPerWorker[0]);
    REDACursor *copyCursor = cursorOf(srw->writerCursorPerWorker[1]);
    SrwHookClock hook;
    // Put back however the cases below end: the fixture's tear-down reads the clock.
    struct ClockRestore {
        QAVClock **slot;
        QAVClock *kept;
        ~ClockRestore() { *slot = kept; }
    } restore{&participant->facade->clock, participant->facade->clock};
    participant->facade->clock = &hook.clock;
    // Lock-free only (noLock): refused while a modification is in progress.
    const auto copyWriter = [&](COMMENDSrwWriterRW *copy) {
        EXPECT_TRUE(REDACursor_start(copyCursor, nullptr));
        EXPECT_TRUE(REDACursor_gotoWeakReference(copyCursor, nullptr, &writerWR));
        const bool copied =
            REDACursor_copyReadWriteArea(copyCursor, nullptr, copy, (int32_t)sizeof(*copy), 0, 1) != 0;
        REDACursor_finish(copyCursor);
        return copied;
    };
    for (const bool held : {true, false}) {
        SCOPED_TRACE(held ? "area held" : "area not held");
        bool cursorStarted = true;
        bool copiedDuring = true;
        int calls = 0;
        hook.during = [&] {
            ++calls;
            cursorStarted = (writerCursor->state & REDA_CURSOR_STATE_STARTED) != 0;
            COMMENDSrwWriterRW during;
            copiedDuring = copyWriter(&during);
        };
        MIGGeneratorSample *sample = source.add(held ? "held" : "not held");
        if (held) {
            ASSERT_TRUE(REDAWorker_enterExclusiveArea(worker, nullptr, participant->recordArea));
        }
        const bool written = service->write(service, nullptr, &writerWR, nullptr, nullptr, sample, nullptr,
                                            nullptr, nullptr, worker);
        if (held) {
            ASSERT_TRUE(REDAWorker_leaveExclusiveArea(worker, nullptr, participant->recordArea));
        }
        hook.during = nullptr;
        ASSERT_TRUE(written);
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(cursorStarted, !held);
        EXPECT_FALSE(copiedDuring);
        COMMENDSrwWriterRW after;
        ASSERT_TRUE(copyWriter(&after));
        EXPECT_EQ(srwInt(after.lastUndirectedSn), srwInt(sample->sequenceNumber));
    }
    participant->facade->clock = restore.kept;

    REDAWeakReference stale = writerWR;
    stale.epoch += 2;
    LogCapture capture;
    ASSERT_TRUE(REDAWorker_enterExclusiveArea(worker, nullptr, participant->recordArea));
    const QAVClockTime now = clock.now;
    EXPECT_FALSE(service->write(service, nullptr, &stale, nullptr, nullptr, source.add("stale"), &now,
                                nullptr, nullptr, worker));
    ASSERT_TRUE(REDAWorker_leaveExclusiveArea(worker, nullptr, participant->recordArea));
    EXPECT_TRUE(capture.contains("COMMENDSrWriterService_write:!goto WR srw writer\n")) << capture.text();
}

// Messages of at most 40 octets: the RTPS header and an INFO_DST fit, a GAP never does.
class CommendSrwTinyMessageTest : public CommendSrwWriteTest {
protected:
    CommendSrwTinyMessageTest() : CommendSrwWriteTest(40) {}
};

// A directed sample for a reader nobody matched, with a HEARTBEAT due: the matched reader is
// told with a GAP that the sample is not its own. The GAP does not fit and the write fails, but
// the message begun for it is finished: nothing stays written in the worker's message context.
TEST_F(CommendSrwTinyMessageTest, AFailedPreemptiveGapStillFinishesItsMessage) {
    COMMENDWriterProperty p = property();
    p.samplesPerHeartbeat = 1;
    p.disablePreemptiveHeartbeat = 1;
    ASSERT_TRUE(createWriter(&p));
    ASSERT_TRUE(matchAt(0x107, 7410));
    MIGGeneratorSample *sample = source.add("for nobody here");
    sample->directedReaderGuid = srwReaderGuid(0x907);
    LogCapture capture;
    EXPECT_FALSE(write(sample));
    EXPECT_TRUE(capture.contains("COMMENDSrWriterService_write:!add GAP to MIG\n")) << capture.text();
    MIGGenerator *generator = participant->facade->generator;
    const MIGGeneratorContext *context = static_cast<const MIGGeneratorContext *>(
        REDAWorker_assertObject(participant->worker, generator->contextPerWorker));
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(context->gatherList[1].length, 0u);
    EXPECT_EQ(context->messageSize, 20);
}

// A destination keeps the index of its encapsulation's descriptor from one write to the next.
// The kept index is taken only while the descriptor there still has the destination's id: a
// destination whose encapsulation changed (its readers gone, a new one matched with another)
// looks its id up again, and an id the writer does not offer finds nothing.
TEST(CommendSrwDescriptorIndexTest, TheKeptIndexServesOnlyWhileItNamesTheId) {
    COMMENDEncapsulationInfo infos[3]{};
    infos[0].encapsulationId = 1;
    infos[1].encapsulationId = 2;
    infos[2].encapsulationId = 7;
    COMMENDSrwWriterRO ro{};
    ro.encapsulationInfoCount = 3;
    ro.encapsulationInfo = infos;
    const struct {
        uint16_t id;
        int32_t kept;
        int32_t index;
        int32_t keptAfter;
    } cases[] = {
        {2, 1, 1, 1},   // the kept index names the id
        {1, 1, 0, 0},   // it names another id: looked up again and kept anew
        {7, -1, 2, 2},  // nothing kept yet
        {2, 3, 1, 1},   // kept past the descriptors
        {9, 0, -1, 0},  // an id the writer does not offer: none, the kept index left alone
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.id);
        int32_t kept = c.kept;
        EXPECT_EQ(COMMENDSrw_descriptorIndex(&ro, c.id, &kept), c.index);
        EXPECT_EQ(kept, c.keptAfter);
    }
    EXPECT_EQ(COMMENDSrw_descriptorIndex(&ro, 7, nullptr), 2);
}

}  // namespace
