// An asynchronous strict reliable writer: its samples, repairs and fragment repairs go out as
// jobs of the job dispatcher, paced by a token bucket the test refills, sent by a dispatcher
// thread that enters the writer's area before its job functions. A token buys one octet.

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <thread>

#include "commend/tests/srw_fixture.h"
#include "platform/event/token_bucket.h"
#include "wire/mig/entity_submessage.h"

namespace {

class CommendSrwAgentTest : public CommendSrwFixture {
protected:
    void SetUp() override {
        CommendSrwFixture::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        QAVEventJobDispatcher *dispatcher = participant->facade->jobDispatcher;
        bucketProperty = {1, 1, -1, 0, -1, {1, 0}};
        bucket = QAVEventJobDispatcher_assertTokenBucket(dispatcher, nullptr, nullptr, nullptr,
                                                         &bucketProperty, participant->worker);
        ASSERT_NE(bucket, nullptr);
        QAVEventJobDispatcherThreadSettings settings = {};
        thread = QAVEventJobDispatcher_assertThread(dispatcher, nullptr, participant->recordArea, &settings,
                                                    participant->worker);
        ASSERT_NE(thread, nullptr);
    }

    void TearDown() override {
        if (service != nullptr) {
            for (uint32_t key : writerKeys) {
                service->destroyWriter(service, key, participant->worker);
            }
        }
        QAVEventJobDispatcher *dispatcher = participant->facade->jobDispatcher;
        if (thread != nullptr) {
            QAVEventJobDispatcher_removeThread(dispatcher, thread, participant->worker);
        }
        if (bucket != nullptr) {
            QAVEventJobDispatcher_removeTokenBucket(dispatcher, bucket, participant->worker);
        }
        CommendSrwFixture::TearDown();
    }

    // An asynchronous writer that fragments in pieces of 1000 octets whatever fits a message: the
    // RTPS overhead leaves 5000 octets of the in-process transport's 65000.
    COMMENDWriterProperty asynchronous() {
        COMMENDWriterProperty p = property();
        p.tokenBucket = bucket;
        p.asynchronousThread = thread;
        p.jobGroupMaximalJobs = -1;
        p.fragmentationEnabled = 1;
        p.maxAsynchronousFragmentSize = 1000;
        p.rtpsOverhead = 60000;
        return p;
    }
    bool makeWriter(const COMMENDWriterProperty &p) {
        writerKeys.push_back(SRW_TEST_WRITER_ID);
        return createWriter(&p);
    }
    bool write(MIGGeneratorSample *sample) {
        const QAVClockTime now = clock.now;
        return service->write(service, nullptr, &writerWR, nullptr, nullptr, sample, &now, nullptr, nullptr,
                              participant->worker);
    }
    // One refill of the given number of tokens, then what the agents sent once count datagrams
    // went out.
    std::vector<std::string> refill(int32_t tokens, size_t count) {
        network.clearSent();
        bucketProperty.tokens_added_per_period = tokens;
        EXPECT_TRUE(QAVEventJobDispatcher_setTokenBucketProperty(participant->facade->jobDispatcher, bucket,
                                                                 &bucketProperty, participant->worker));
        EXPECT_TRUE(
            QAVEventJobDispatcher_addTokens(participant->facade->jobDispatcher, bucket, participant->worker));
        EXPECT_TRUE(network.waitForSent(count)) << "waited for " << count;
        return traffic();
    }
    // Waits until the writer's job group of the kind holds no job still to send.
    bool groupDrained(QAVEventJobDispatcherGroup *COMMENDSrwWriterRW::*group) {
        for (int i = 0; i < 2000; ++i) {
            int hasJob = 1;
            const COMMENDSrwWriterRW w = writer();
            if (!QAVEventJobDispatcher_getFirstDefinedJob(participant->facade->jobDispatcher, &hasJob,
                                                          nullptr, nullptr, nullptr, w.*group, 1, 0,
                                                          participant->worker)) {
                return false;
            }
            if (!hasJob) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
    void ack(uint32_t readerId, int64_t base, int32_t numBits, const std::vector<int64_t> &missing) {
        MIGAckSubmessage a = {};
        a.readerId = readerId;
        a.writerId = SRW_TEST_WRITER_ID;
        a.readerSnState.base = srwSn(base);
        a.readerSnState.numBits = numBits;
        for (int64_t sn : missing) {
            const REDASequenceNumber s = srwSn(sn);
            MIGSequenceNumberSet_setBit(&a.readerSnState, &s, 1);
        }
        a.count = ++counts[readerId];
        char octets[256];
        char *cursor = octets;
        ASSERT_TRUE(MIGMessageHeader_serialize(&SRW_TEST_READER_PREFIX, &cursor, octets + sizeof(octets)));
        ASSERT_TRUE(MIGAckSubmessage_serialize(&a, MIG_SUBMESSAGE_ID_ACK, MIG_SUBMESSAGE_FLAG_E, &cursor,
                                               octets + sizeof(octets)));
        parse(octets, cursor);
    }
    void nackFrag(uint32_t readerId, int64_t sn, uint32_t base, int32_t numBits,
                  const std::vector<uint32_t> &missing) {
        MIGNackFragSubmessage n = {};
        n.readerId = readerId;
        n.writerId = SRW_TEST_WRITER_ID;
        n.writerSn = srwSn(sn);
        n.fragmentNumberState.base = {0, base};
        n.fragmentNumberState.numBits = numBits;
        for (uint32_t f : missing) {
            const REDASequenceNumber s = {0, f};
            MIGSequenceNumberSet_setBit(&n.fragmentNumberState, &s, 1);
        }
        n.count = ++counts[readerId];
        char octets[256];
        char *cursor = octets;
        ASSERT_TRUE(MIGMessageHeader_serialize(&SRW_TEST_READER_PREFIX, &cursor, octets + sizeof(octets)));
        ASSERT_TRUE(
            MIGNackFragSubmessage_serialize(&n, MIG_SUBMESSAGE_FLAG_E, &cursor, octets + sizeof(octets)));
        parse(octets, cursor);
    }
    void parse(char *begin, char *end) {
        QAVNetioReceivedMessage message = {};
        message.descriptor.buffer = {(uint32_t)(end - begin), begin};
        message.descriptor.loan_handle = -1;
        message.receptionTime = clock.now;
        MIGInterpreterContext *context =
            MIGInterpreter_getContext(participant->facade->interpreter, participant->worker);
        ASSERT_NE(context, nullptr);
        MIGInterpreter_parse(participant->facade->interpreter, context, &message, participant->worker);
    }

    QAVEventJobDispatcherTokenBucketProperty bucketProperty{};
    QAVEventJobDispatcherTokenBucket *bucket = nullptr;
    QAVEventJobDispatcherThread *thread = nullptr;
    std::vector<uint32_t> writerKeys;
    std::map<uint32_t, int32_t> counts;
};

// A budget exactly the first job's cost sends that job (with the HEARTBEAT its write asked for)
// and nothing more; the next refill sends the next one.
TEST_F(CommendSrwAgentTest, BudgetOfTheFirstJobSendsItAlone) {
    ASSERT_TRUE(makeWriter(asynchronous()));
    SrwTestReader description;
    ASSERT_TRUE(match(0x107, description));
    heardFrom(0x107);
    traffic();
    ASSERT_TRUE(write(source.add(std::string(1000, 'a'))));
    ASSERT_TRUE(write(source.add(std::string(1000, 'b'))));
    EXPECT_TRUE(traffic().empty());  // written, not sent
    EXPECT_EQ(refill(1000, 1), std::vector<std::string>({"7410: DATA 1 r=0", "7410: HB 1-1 f=0 n=2 r=0"}));
    EXPECT_EQ(refill(1000, 1), std::vector<std::string>({"7410: DATA 2 r=0", "7410: HB 1-2 f=0 n=3 r=0"}));
    ASSERT_TRUE(groupDrained(&COMMENDSrwWriterRW::sendJobGroup));
    const COMMENDSrwWriterRW w = writer();
    EXPECT_EQ(w.statistics.counters.pushedSampleCount.total, 2);
    EXPECT_EQ(reader(0x107).statistics.counters.pushedSampleCount.total, 2);
    EXPECT_EQ(source.outstandingLoans(), 0);
}

// A 10 000-octet sample in fragments of 1000: 3500 tokens send fragments 1 to 3 and set 500
// aside, 2000 more send 4 and 5, and so on; the call whose budget covers the rest sends it all
// with the HEARTBEAT.
TEST_F(CommendSrwAgentTest, LargeSampleGoesOutInFragmentsAsTheBudgetAllows) {
    ASSERT_TRUE(makeWriter(asynchronous()));
    EXPECT_EQ(writerRO().fragmentSize, 1000);
    SrwTestReader description;
    ASSERT_TRUE(match(0x107, description));
    heardFrom(0x107);
    traffic();
    ASSERT_TRUE(write(source.add(std::string(10000, 'f'))));
    EXPECT_EQ(refill(3500, 1), std::vector<std::string>({"7410: FRAG 1 1+3 r=0"}));
    EXPECT_EQ(refill(2000, 1), std::vector<std::string>({"7410: FRAG 1 4+2 r=0"}));
    EXPECT_EQ(refill(2000, 1), std::vector<std::string>({"7410: FRAG 1 6+2 r=0"}));
    EXPECT_EQ(refill(2500, 1),
              std::vector<std::string>({"7410: FRAG 1 8+3 r=0", "7410: HB 1-1 f=0 n=2 r=0"}));
    ASSERT_TRUE(groupDrained(&COMMENDSrwWriterRW::sendJobGroup));
    EXPECT_EQ(source.outstandingLoans(), 0);
}

// A writer that piggy-backs a HEARTBEAT on every tenth sample: a small sample goes alone, while
// the last fragments of a large one always bring one (a reader that lost some of the burst asks
// for them at once).
TEST_F(CommendSrwAgentTest, TheLastFragmentsOfASampleBringAHeartbeat) {
    COMMENDWriterProperty p = asynchronous();
    p.samplesPerHeartbeat = 10;
    ASSERT_TRUE(makeWriter(p));
    SrwTestReader description;
    ASSERT_TRUE(match(0x107, description));
    heardFrom(0x107);
    traffic();
    ASSERT_TRUE(write(source.add(std::string(500, 's'))));
    EXPECT_EQ(refill(1000, 1), std::vector<std::string>({"7410: DATA 1 r=0"}));
    ASSERT_TRUE(write(source.add(std::string(10000, 'f'))));
    EXPECT_EQ(refill(5000, 1), std::vector<std::string>({"7410: FRAG 2 1+5 r=0"}));
    EXPECT_EQ(refill(5000, 1),
              std::vector<std::string>({"7410: FRAG 2 6+5 r=0", "7410: HB 1-2 f=0 n=2 r=0"}));
    ASSERT_TRUE(groupDrained(&COMMENDSrwWriterRW::sendJobGroup));
    EXPECT_EQ(source.outstandingLoans(), 0);
}

// A negative acknowledgement of an asynchronous writer becomes a repair job of the repair
// event, sent to the reader by the agent with a HEARTBEAT as the last job; a repair for a
// reader that is gone by then is dropped unsent.
TEST_F(CommendSrwAgentTest, RepairsGoThroughTheAgents) {
    ASSERT_TRUE(makeWriter(asynchronous()));
    for (uint32_t id : {0x107u, 0x207u}) {
        SrwTestReader description;  // both behind 7410
        ASSERT_TRUE(match(id, description));
        heardFrom(id);
    }
    traffic();
    ASSERT_TRUE(write(source.add("one")));
    EXPECT_EQ(refill(100, 1), std::vector<std::string>({"7410: DATA 1 r=0", "7410: HB 1-1 f=0 n=3 r=0"}));

    ack(0x107, 1, 1, {1});
    EXPECT_TRUE(traffic().empty());
    EXPECT_EQ(fire(&srw->sendDataEventListener, clock.now), 1);
    EXPECT_EQ(refill(100, 1), std::vector<std::string>({"7410: DATA 1 r=107", "7410: HB 1-1 f=0 n=4 r=0"}));
    ASSERT_TRUE(groupDrained(&COMMENDSrwWriterRW::sampleRepairJobGroup));
    EXPECT_EQ(writer().statistics.counters.repairedSampleCount.total, 1);

    ack(0x107, 1, 1, {1});
    EXPECT_EQ(fire(&srw->sendDataEventListener, clock.now), 1);
    ASSERT_TRUE(unmatch(0x107));
    network.clearSent();
    bucketProperty.tokens_added_per_period = 100;
    ASSERT_TRUE(QAVEventJobDispatcher_setTokenBucketProperty(participant->facade->jobDispatcher, bucket,
                                                             &bucketProperty, participant->worker));
    ASSERT_TRUE(
        QAVEventJobDispatcher_addTokens(participant->facade->jobDispatcher, bucket, participant->worker));
    ASSERT_TRUE(groupDrained(&COMMENDSrwWriterRW::sampleRepairJobGroup));
    EXPECT_TRUE(traffic().empty());
    EXPECT_EQ(source.outstandingLoans(), 0);
}

// One call sends at most 32 samples per message: the 33rd starts a new one. A flushed message
// counts no HEARTBEAT (none was in it). A sample that cannot be serialized is a GAP at once, and
// no job.
TEST_F(CommendSrwAgentTest, FullMessagesAreFlushedWithoutCountingAHeartbeat) {
    COMMENDWriterProperty p = asynchronous();
    p.samplesPerHeartbeat = 0;
    ASSERT_TRUE(makeWriter(p));
    SrwTestReader description;
    ASSERT_TRUE(match(0x107, description));
    heardFrom(0x107);
    traffic();
    for (int i = 1; i <= 40; ++i) {
        MIGGeneratorSample *sample = source.add(std::string(10, 's'));
        if (i == 40) {
            sample->payloads[0].pointer = nullptr;  // nobody serializes it
        }
        ASSERT_TRUE(write(sample));
    }
    EXPECT_EQ(traffic(), std::vector<std::string>({"7410: GAP 40-41 r=0"}));
    // 39 samples of 10 octets: exactly the budget.
    bucketProperty.tokens_added_per_period = 390;
    ASSERT_TRUE(QAVEventJobDispatcher_setTokenBucketProperty(participant->facade->jobDispatcher, bucket,
                                                             &bucketProperty, participant->worker));
    ASSERT_TRUE(
        QAVEventJobDispatcher_addTokens(participant->facade->jobDispatcher, bucket, participant->worker));
    ASSERT_TRUE(groupDrained(&COMMENDSrwWriterRW::sendJobGroup));
    const std::vector<InProcessDatagram> datagrams = network.sent();
    ASSERT_EQ(datagrams.size(), 2u);
    EXPECT_EQ(describe(datagrams[0].octets).size(), 32u);
    const std::vector<std::string> last = describe(datagrams[1].octets);
    ASSERT_EQ(last.size(), 7u);
    EXPECT_EQ(last.back(), "DATA 39 r=0");
    const COMMENDSrwWriterRW w = writer();
    EXPECT_EQ(w.statistics.counters.sentHeartbeatCount.total, 1);  // the preemptive one
    EXPECT_EQ(w.statistics.counters.pushedSampleCount.total, 39);
    EXPECT_EQ(w.statistics.counters.sentGapCount.total, 1);
    EXPECT_EQ(locatorRecord(readerRO(0x107).unicastLocatorRecord[0]).statistics.sentHeartbeatCount.total, 1);
    EXPECT_EQ(source.outstandingLoans(), 0);
}

// NACK_FRAG fragment numbers count from 1 on the wire; a reader of the legacy numbering sends
// indexes. Each run of missing fragments becomes a fragment repair job.
TEST_F(CommendSrwAgentTest, NackFragRepairsTheRunsOfMissingFragments) {
    struct Case {
        int32_t legacy;
        std::vector<std::string> sent;
    };
    // (Two preemptive and two piggy-backed HEARTBEATs went before.)
    const Case cases[] = {
        {0, {"7410: FRAG 1 3+3 r=107", "7410: FRAG 1 8+1 r=107", "7410: HB 1-1 f=0 n=5 r=0"}},
        {1, {"7411: FRAG 1 4+3 r=207", "7411: FRAG 1 9+1 r=207", "7411: HB 1-1 f=0 n=6 r=0"}},
    };
    ASSERT_TRUE(makeWriter(asynchronous()));
    for (const Case &c : cases) {
        SrwTestReader description;
        description.unicast[0] = CommendTest_locator(10, 0, 0, 2, 7410 + (uint32_t)c.legacy);
        description.property.legacyFragmentNumbering = c.legacy;
        ASSERT_TRUE(match(c.legacy ? 0x207 : 0x107, description));
        heardFrom(c.legacy ? 0x207 : 0x107);
    }
    traffic();
    ASSERT_TRUE(write(source.add(std::string(10000, 'f'))));
    refill(20000, 2);
    ASSERT_TRUE(groupDrained(&COMMENDSrwWriterRW::sendJobGroup));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.legacy);
        const int32_t lackingBefore = writer().lackingReaderCount;
        nackFrag(c.legacy ? 0x207 : 0x107, 1, 3, 6, {3, 4, 5, 8});
        // Fragments of the last sample sent: the reader lacks a sample sent to it.
        EXPECT_EQ(reader(c.legacy ? 0x207 : 0x107).phase, COMMEND_SRW_READER_PHASE_LACKING);
        EXPECT_EQ(writer().lackingReaderCount, lackingBefore + 1);
        EXPECT_EQ(refill(20000, 1), c.sent);
        ASSERT_TRUE(groupDrained(&COMMENDSrwWriterRW::fragmentRepairJobGroup));
    }
    EXPECT_EQ(source.outstandingLoans(), 0);
}

// The HEARTBEAT that rides on the last of a burst may be lost with the burst's tail: a reader that
// has not acknowledged what went out gets another at the shortest follow-up delay (10 ms), not a
// heartbeat period later.
TEST_F(CommendSrwAgentTest, AReaderThatDoesNotAcknowledgeABurstGetsAHeartbeatSoon) {
    COMMENDWriterProperty p = asynchronous();
    p.heartbeatPeriod = {3, 0};
    p.fastHeartbeatPeriod = {3, 0};
    ASSERT_TRUE(makeWriter(p));
    SrwTestReader description;
    ASSERT_TRUE(match(0x107, description));
    heardFrom(0x107, SRW_TEST_WRITER_ID, SRW_TEST_OWED_FROM_LOWEST);
    traffic();
    clock.now = srwAdd(clock.now, srwMilliseconds(1));  // after the HEARTBEAT of the match
    ASSERT_TRUE(write(source.add(std::string(3000, 'f'))));
    EXPECT_EQ(refill(3000, 1), std::vector<std::string>({"7410: DATA 1 r=0", "7410: HB 1-1 f=0 n=2 r=0"}));
    ASSERT_TRUE(groupDrained(&COMMENDSrwWriterRW::sendJobGroup));
    const QAVClockTime sent = clock.now;
    EXPECT_EQ(fire(&srw->sendHeartbeatEventListener, srwAdd(sent, srwMilliseconds(11))), 1);
    EXPECT_EQ(traffic(), std::vector<std::string>({"7410: HB 1-1 f=0 n=3 r=107"}));
    EXPECT_EQ(source.outstandingLoans(), 0);
}

// An acknowledgement that leaves a sent sample open brings a HEARTBEAT at the shortest follow-up
// delay; one that leaves open only what the flow controller has not sent yet does not (the sample
// brings its own).
TEST_F(CommendSrwAgentTest, AnAcknowledgementLeavingASentSampleOpenBringsAHeartbeatSoon) {
    COMMENDWriterProperty p = asynchronous();
    p.heartbeatPeriod = {3, 0};
    p.fastHeartbeatPeriod = {3, 0};
    ASSERT_TRUE(makeWriter(p));
    for (uint32_t id : {0x107u, 0x207u}) {
        SrwTestReader description;
        description.unicast[0] = CommendTest_locator(10, 0, 0, 2, id == 0x107 ? 7410 : 7411);
        ASSERT_TRUE(match(id, description));
        heardFrom(id, SRW_TEST_WRITER_ID, SRW_TEST_OWED_FROM_LOWEST);
    }
    traffic();
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(write(source.add(std::string(1000, 'a'))));
    }
    refill(2000, 2);
    refill(2000, 2);
    // The follow-up of the sends goes first.
    clock.now = srwAdd(clock.now, srwMilliseconds(100));
    fire(&srw->sendHeartbeatEventListener, clock.now);
    traffic();
    // Whether the heartbeat event comes within the shortest follow-up delay (10 ms).
    const auto heartbeatEventSoon = [&] {
        const QAVClockTime soon = srwAdd(clock.now, srwMilliseconds(11));
        for (const PendingEvent &e : pending(&srw->sendHeartbeatEventListener)) {
            if (QAVClockTime_compare(&e.time, &soon) <= 0) {
                return true;
            }
        }
        return false;
    };
    const struct {
        uint32_t reader;
        int64_t base;  // 1 and 2 sent, 3 not yet
        bool soon;
    } steps[] = {{0x107, 3, false}, {0x207, 2, true}};
    for (const auto &step : steps) {
        SCOPED_TRACE(step.base);
        clock.now = srwAdd(clock.now, srwMilliseconds(100));
        MIGAckSubmessage a = {};
        a.readerId = step.reader;
        a.writerId = SRW_TEST_WRITER_ID;
        a.readerSnState.base = srwSn(step.base);
        a.count = ++counts[step.reader];
        char octets[256];
        char *cursor = octets;
        ASSERT_TRUE(MIGMessageHeader_serialize(&SRW_TEST_READER_PREFIX, &cursor, octets + sizeof(octets)));
        ASSERT_TRUE(MIGAckSubmessage_serialize(&a, MIG_SUBMESSAGE_ID_ACK,
                                               MIG_SUBMESSAGE_FLAG_E | MIG_ACK_FLAG_FINAL, &cursor,
                                               octets + sizeof(octets)));
        parse(octets, cursor);
        EXPECT_EQ(heartbeatEventSoon(), step.soon);
    }
    refill(2000, 2);
    ASSERT_TRUE(groupDrained(&COMMENDSrwWriterRW::sendJobGroup));
    EXPECT_EQ(source.outstandingLoans(), 0);
}

}  // namespace
