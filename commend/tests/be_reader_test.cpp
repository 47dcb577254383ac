// The best-effort reader: samples taken in order, losses and GAP commits as the presentation
// layer sees them, reassembly with eviction of the oldest pending sample, liveliness, and its
// remote writers. Messages go through MIGInterpreter_parse.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "commend/ber/be_reader_service.h"
#include "commend/reader/reader_tables.h"
#include "commend/tests/reader_fixture.h"
#include "platform/tests/log_capture.h"

namespace {

class CommendBeReaderTest : public CommendReaderFixture {
protected:
    void SetUp() override {
        ASSERT_TRUE(participant->ok());
        service = COMMENDBeReaderService_new(participant->database, participant->facade, nullptr,
                                             participant->serviceArea, participant->worker);
        ASSERT_NE(service, nullptr);
    }
    void matched() {
        ASSERT_TRUE(createReader());
        ASSERT_TRUE(service->assertRemoteWriter(service, READER, &writerGuid, &writerHandle, &activityHandle,
                                                nullptr, participant->worker));
    }
    // filtered: each DATA carries a content filter info, as its writer filtered it.
    void data(std::initializer_list<uint32_t> sns, bool filtered = false) {
        for (uint32_t sn : sns) {
            char text[8];
            snprintf(text, sizeof(text), "s%03u", sn % 1000);
            messages.data(sn, std::string("\x00\x01\x00\x00", 4) + text,
                          filtered ? CommendWriterMessages::filteredInlineQos() : "");
        }
        send(messages);
    }
    COMMENDMatchedPublicationStatistics matchedStatistics() {
        COMMENDMatchedPublicationStatistics statistics;
        memset(&statistics, 0, sizeof(statistics));
        EXPECT_TRUE(service->getMatchedPublicationStatistics(service, &statistics, &writerGuid, &readerWR, 0,
                                                             participant->worker));
        return statistics;
    }
    std::vector<std::string> trace() {
        std::vector<std::string> kinds;
        for (const CommendReaderCall &call : recorder.calls) {
            kinds.push_back(call.kind + " " + std::to_string(call.sn.low) +
                            (call.kind == "lost" ? "/" + std::to_string(call.count) : ""));
        }
        return kinds;
    }
};

TEST_F(CommendBeReaderTest, SamplesAreTakenInOrderAndSkippedOnesReportedLost) {
    matched();
    data({2, 5, 5, 3});
    // The first sample is taken whatever its number; 3 and 4 are lost before 5; 5 again makes
    // the writer active; 3 is only a duplicate.
    EXPECT_EQ(trace(), (std::vector<std::string>{"new 2", "lost 5/2", "new 5", "active 0"}));
    const COMMENDMatchedPublicationStatistics statistics = matchedStatistics();
    EXPECT_EQ(statistics.receivedSampleCount.total, 2u);
    EXPECT_EQ(statistics.duplicateSampleCount.total, 2u);
    EXPECT_EQ(statistics.lastCommittedSn.low, 5u);
    // A refused sample is counted.
    recorder.accept = false;
    data({6});
    EXPECT_EQ(matchedStatistics().rejectedSampleCount.total, 1u);
}

// A writer that filters for its readers passes over the numbers a filter turned away without a
// GAP (a Fast DDS writer does so for a best-effort reader): a jump before a DATA that carries a
// content filter info is no loss; before one without, it is.
TEST_F(CommendBeReaderTest, NumbersAFilteringWriterPassedOverAreNotLost) {
    matched();
    data({1}, true);
    data({5, 9}, true);
    data({12});
    // A sample made whole from fragments, the content filter info with its first; then one
    // whose inline QoS holds no content filter info.
    const std::string sample(30, 'f');
    messages.dataFrag(15, 1, 1, 10, sample, CommendWriterMessages::filteredInlineQos())
        .dataFrag(15, 2, 2, 10, sample);
    messages.dataFrag(18, 1, 1, 10, sample, CommendWriterMessages::keyHashInlineQos())
        .dataFrag(18, 2, 2, 10, sample);
    send(messages);
    EXPECT_EQ(trace(), (std::vector<std::string>{"new 1", "new 5", "new 9", "lost 12/2", "new 12", "new 15",
                                                 "lost 18/2", "new 18"}));
}

TEST_F(CommendBeReaderTest, ASampleCarriesTheReceptionTimeItsMessageWasStampedWith) {
    matched();
    expectReceptionTime(sendStampedAnHourLater());
}

TEST_F(CommendBeReaderTest, GapsReportTheirLossesAndCommit) {
    matched();
    data({4});
    recorder.calls.clear();
    // gapStart 10, list base 12 with 12 and 14 set: 5 to 9 and 13 are lost.
    messages.gap(10, 12, 3, {12, 14});
    send(messages);
    EXPECT_EQ(trace(), (std::vector<std::string>{"lost 10/6", "commit 15"}));
    // A GAP that ends below what was taken only counts.
    recorder.calls.clear();
    messages.gap(3, 5, 0, {});
    send(messages);
    EXPECT_TRUE(recorder.calls.empty());
    EXPECT_EQ(matchedStatistics().receivedGapCount.total, 2u);
    data({15});
    EXPECT_EQ(trace(), (std::vector<std::string>{"new 15"}));
}

TEST_F(CommendBeReaderTest, BatchesAdvanceByTheirLastSample) {
    matched();
    // Samples 11 to 20 in batch 1; the batch starting at 21 follows without a loss.
    messages.dataBatch(1, 11, 9, std::string(40, 'b')).dataBatch(2, 21, 4, std::string(20, 'c'));
    messages.dataBatch(4, 40, 0, std::string(4, 'd'));  // 26 to 39 never come
    send(messages);
    EXPECT_EQ(trace(), (std::vector<std::string>{"new 1", "new 2", "lost 4/14", "new 4"}));
    const std::vector<CommendReaderCall> news = recorder.of("new");
    ASSERT_FALSE(news.empty());
    EXPECT_EQ(news[0].sampleCount, 10);
    // A GAP from a batching writer commits without reporting losses.
    recorder.calls.clear();
    messages.gap(5, 9, 0, {});
    send(messages);
    EXPECT_EQ(trace(), (std::vector<std::string>{"commit 9"}));
}

TEST_F(CommendBeReaderTest, LivelinessHeartbeatsReportTheWriterActiveOncePerCount) {
    matched();
    messages.heartbeat(1, 5, 0, MIG_HEARTBEAT_FLAG_LIVELINESS);  // a first count of 0 is not newer
    messages.heartbeat(1, 5, 1);                                 // no liveliness flag
    messages.heartbeat(1, 5, 1, MIG_HEARTBEAT_FLAG_LIVELINESS);
    messages.heartbeat(1, 5, 1, MIG_HEARTBEAT_FLAG_LIVELINESS);  // the same count again
    send(messages);
    EXPECT_EQ(trace(), (std::vector<std::string>{"active 0"}));
}

TEST_F(CommendBeReaderTest, AFullFragmentTableGivesUpItsOldestSample) {
    readerProperty.fragmentedSampleTable = {2, -1, 1, -1, -1, -1};  // one pending sample per writer
    matched();
    const std::string first(30, 'a');
    const std::string second(30, 'b');
    messages.dataFrag(1, 1, 1, 10, first).dataFrag(2, 3, 1, 10, second);
    send(messages);
    EXPECT_EQ(trace(), (std::vector<std::string>{"lost 2/1"}));           // 1 was given up for 2
    messages.dataFrag(2, 1, 2, 10, second).dataFrag(1, 2, 1, 10, first);  // 1 is old by now
    send(messages);
    EXPECT_EQ(trace(), (std::vector<std::string>{"lost 2/1", "new 2"}));
    const std::vector<CommendReaderCall> news = recorder.of("new");
    ASSERT_FALSE(news.empty());
    EXPECT_EQ(news[0].data, second);
}

// The pending sample goes from the fragment table too, whether the newer sample is a DATA or
// one made whole from DATA_FRAGs, and whether or not its writer filters (its jump then being no
// loss): with room for two pending samples, the next two take their places and follow without
// a loss.
TEST_F(CommendBeReaderTest, FragmentsOfAnOlderPendingSampleAreLostWhenANewerDataArrives) {
    readerProperty.fragmentedSampleTable = {2, -1, 2, -1, -1, -1};  // two pending samples per writer
    matched();
    struct Case {
        const char *name;
        bool fragmented;
        bool filtered;
    } cases[] = {
        {"DATA", false, false},
        {"DATA of a filtering writer", false, true},
        {"DATA_FRAG", true, false},
        {"DATA_FRAG of a filtering writer", true, true},
    };
    uint32_t n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        recorder.calls.clear();
        const std::string sample(30, 'c');
        data({n + 1});
        messages.dataFrag(n + 3, 1, 1, 10, sample);
        send(messages);
        if (c.fragmented) {
            messages.dataFrag(n + 5, 1, 3, 10, sample,
                              c.filtered ? CommendWriterMessages::filteredInlineQos() : "");
            send(messages);
        } else {
            data({n + 5}, c.filtered);
        }
        messages.dataFrag(n + 6, 1, 1, 10, sample).dataFrag(n + 7, 1, 1, 10, sample);
        messages.dataFrag(n + 6, 2, 2, 10, sample).dataFrag(n + 7, 2, 2, 10, sample);
        send(messages);
        std::vector<std::string> expected;
        for (uint32_t sn : {n + 1, n + 5, n + 6, n + 7}) {
            expected.push_back("new " + std::to_string(sn));
        }
        if (!c.filtered) {
            expected.insert(expected.begin() + 1, "lost " + std::to_string(n + 5) + "/3");
        }
        EXPECT_EQ(trace(), expected);
        n += 7;  // the next case starts after this one's last
    }
}

TEST_F(CommendBeReaderTest, FragmentsForAReaderThatDoesNotReassembleAdvanceTheWriter) {
    readerProperty.fragmentReassembly = 0;
    matched();
    LogCapture log(&QAVLog_g_maskCommend);
    data({1});
    messages.dataFrag(4, 1, 1, 10, std::string(20, 'q'));
    send(messages);
    data({5});
    // 2 and 3 are lost before 4; 4 itself is dropped without being reported.
    EXPECT_EQ(trace(), (std::vector<std::string>{"new 1", "lost 4/2", "new 5"}));
    EXPECT_TRUE(log.contains("COMMENDBeReaderService_onSubmessage:!support fragments. Message dropped.\n"));
}

TEST_F(CommendBeReaderTest, HostileFragmentsAreRefusedWithOneLineAndWithoutHarm) {
    matched();
    const std::string sample(60, 'y');
    for (const CommendHostileFragment &c : CommendTest_hostileFragments()) {
        SCOPED_TRACE(c.name);
        LogCapture log(&QAVLog_g_maskCommend);
        messages.dataFrag(1, c.start, c.count, c.fragmentSize, sample);
        send(messages);
        EXPECT_EQ(log.lines(), std::vector<std::string>{
                                   std::string("COMMENDBeReaderService_onSubmessage:refused DATA_FRAG from "
                                               "01020304.05060708.090A0B0C writer 0x102: ") +
                                   c.fault + " (0 more refused unlogged)\n"});
    }
    EXPECT_TRUE(recorder.calls.empty());
    messages.dataFrag(1, 1, 4, 16, sample);
    send(messages);
    ASSERT_EQ(recorder.of("new").size(), 1u);
    EXPECT_EQ(recorder.of("new")[0].data, sample);
}

// A refusal whose line is not printed (errors off) takes no turn from the next one: printed
// again, the next refusal within the second is said at once, with nothing counted unlogged.
TEST_F(CommendBeReaderTest, ARefusalNotPrintedTakesNoTurnFromTheNextLine) {
    matched();
    const std::string sample(60, 'y');
    const CommendHostileFragment c = CommendTest_hostileFragments()[0];
    LogCapture log(&QAVLog_g_maskCommend, 0);
    messages.dataFrag(1, c.start, c.count, c.fragmentSize, sample);
    send(messages);
    EXPECT_TRUE(log.lines().empty()) << log.text();
    QAVLog_setMask(&QAVLog_g_maskCommend, 0xffffffff, QAVLog_LEVEL_ERROR);
    messages.dataFrag(1, c.start, c.count, c.fragmentSize, sample);
    send(messages);
    EXPECT_EQ(log.lines(), std::vector<std::string>{std::string("COMMENDBeReaderService_onSubmessage:refused "
                                                                "DATA_FRAG from 01020304.05060708.090A0B0C "
                                                                "writer 0x102: ") +
                                                    c.fault + " (0 more refused unlogged)\n"});
    EXPECT_TRUE(recorder.calls.empty());
}

TEST_F(CommendBeReaderTest, TableOperationsOfARemoteWriter) {
    matched();
    // Asserting again changes nothing.
    EXPECT_TRUE(service->assertRemoteWriter(service, READER, &writerGuid, &writerHandle, &activityHandle,
                                            nullptr, participant->worker));
    LogCapture log;
    int32_t reason = 0;
    const REDASequenceNumber sn = {0, 1};
    EXPECT_FALSE(
        service->setLastReceivedSn(service, &reason, READER, &writerGuid, 0, &sn, participant->worker));
    EXPECT_EQ(reason, 4);
    REDASequenceNumber last = {5, 5};
    EXPECT_TRUE(
        service->getRemoteWriterStatus(service, nullptr, &last, READER, &writerGuid, participant->worker));
    EXPECT_EQ(last.low, 0u);
    COMMENDMatchedPublicationStatistics untouched;
    memset(&untouched, 0xAB, sizeof(untouched));
    const MIGGuid other = {writerPrefix, 0x999};
    EXPECT_TRUE(service->getMatchedPublicationStatistics(service, &untouched, &other, &readerWR, 0,
                                                         participant->worker));
    EXPECT_EQ(untouched.receivedSampleCount.total, 0xABABABABABABABABull);
    // A second reader with the same object id is refused.
    EXPECT_FALSE(service->createReader(service, nullptr, READER, &recorder.sampleListener, nullptr, nullptr,
                                       &readerProperty, participant->recordArea, participant->worker));
    EXPECT_TRUE(service->removeRemoteWriter(service, READER, &writerGuid, participant->worker));
    EXPECT_FALSE(service->removeRemoteWriter(service, READER, &writerGuid, participant->worker));
}

// A message already on its way when its writer was removed (its participant left): the parse
// found the writer's listener record before the removal and calls it after, when the writer's
// record is being removed (its sample listener already cleared) or is gone. An everyday event:
// said at the remote-entity level, never as a warning, and nothing reaches the presentation layer.
TEST_F(CommendBeReaderTest, AMessageForARemovedWriterIsSaidBelowTheWarnings) {
    matched();
    MIGInterpreter *interpreter = participant->facade->interpreter;
    MIGInterpreterListenerRecord found = {};
    {
        REDACursor *cursor = static_cast<REDACursor *>(
            REDAWorker_assertObject(participant->worker, interpreter->listenerCursorPerWorker->objectPerWorker));
        ASSERT_TRUE(cursor != nullptr && REDACursor_start(cursor, nullptr));
        const MIGInterpreterListenerKey key = COMMENDReaderTables_listenerKey(READER, &writerGuid);
        const bool there = REDACursor_gotoKeyEqual(cursor, nullptr, &key);
        const void *record = there ? REDACursor_getReadOnlyArea(cursor) : nullptr;
        if (record != nullptr) {
            memcpy(&found, record, sizeof(found));
        }
        REDACursor_finish(cursor);
        ASSERT_NE(record, nullptr);
    }
    // The writer's record as the removal's first step leaves it: its sample listener set to
    // listener (NULL), the one it had handed back.
    auto setSampleListener = [&](COMMENDReaderSampleListener *listener) {
        COMMENDBeReaderService *ber = reinterpret_cast<COMMENDBeReaderService *>(service);
        REDACursor *cursor = static_cast<REDACursor *>(
            REDAWorker_assertObject(participant->worker, ber->remoteWriterCursorPerWorker->objectPerWorker));
        COMMENDReaderSampleListener *had = nullptr;
        if (cursor != nullptr && REDACursor_start(cursor, nullptr)) {
            const COMMENDBeRemoteWriterKey key = {READER, writerGuid};
            auto *rw = REDACursor_gotoKeyEqual(cursor, nullptr, &key)
                           ? static_cast<COMMENDBeRemoteWriterRW *>(REDACursor_modifyReadWriteArea(cursor))
                           : nullptr;
            if (rw != nullptr) {
                had = rw->sampleListener;
                rw->sampleListener = listener;
            }
            REDACursor_finish(cursor);
        }
        EXPECT_NE(had == nullptr, listener == nullptr);
        return had;
    };
    const QAVClockTime reception = {50, 0};
    auto deliverLate = [&](const std::string &expected) {
        MIGInterpreterContext *context = MIGInterpreter_getContext(interpreter, participant->worker);
        ASSERT_NE(context, nullptr);
        {
            LogCapture warnings(&QAVLog_g_maskCommend, QAVLog_LEVEL_ERROR | QAVLog_LEVEL_WARNING);
            found.listener->onSubmessage(found.listener, context, &reception, found.listenerParameter,
                                         participant->worker);
            EXPECT_TRUE(warnings.lines().empty()) << warnings.text();
        }
        LogCapture remote(&QAVLog_g_maskCommend, QAVLog_LEVEL_REMOTE);
        found.listener->onSubmessage(found.listener, context, &reception, found.listenerParameter,
                                     participant->worker);
        EXPECT_EQ(remote.lines(), std::vector<std::string>{"COMMENDBeReaderService_onSubmessage:" + expected});
    };
    {
        SCOPED_TRACE("being removed");
        COMMENDReaderSampleListener *had = setSampleListener(nullptr);
        deliverLate("!get ber remoteWriter\n");
        setSampleListener(had);
    }
    ASSERT_TRUE(service->removeRemoteWriter(service, READER, &writerGuid, participant->worker));
    {
        SCOPED_TRACE("removed");
        deliverLate("!goto WR ber remoteWriter\n");
    }
    EXPECT_TRUE(recorder.calls.empty());
}

TEST_F(CommendBeReaderTest, ARemoteWriterWhoseListenerCannotRegisterIsNotKept) {
    readerCreated = service->createReader(service, &readerWR, READER, &recorder.sampleListener,
                                          &recorder.activityListener, nullptr, &readerProperty,
                                          participant->recordArea, participant->worker);
    ASSERT_TRUE(readerCreated);
    MIGInterpreterListener other = {COMMENDBeReaderService_onSubmessage, nullptr};
    char parameter[MIG_INTERPRETER_LISTENER_PARAMETER_SIZE] = {1};
    const MIGInterpreterListenerKey key = {writerPrefix, WRITER, READER};
    ASSERT_TRUE(MIGInterpreter_assertListener(participant->facade->interpreter, &key, &other, parameter,
                                              participant->worker));
    {
        LogCapture log(&QAVLog_g_maskCommend);
        EXPECT_FALSE(service->assertRemoteWriter(service, READER, &writerGuid, &writerHandle, &activityHandle,
                                                 nullptr, participant->worker));
        // Without the mend this second assertion would report the deaf record as asserted.
        EXPECT_FALSE(service->assertRemoteWriter(service, READER, &writerGuid, &writerHandle, &activityHandle,
                                                 nullptr, participant->worker));
    }
    ASSERT_TRUE(MIGInterpreter_remove(participant->facade->interpreter, &key, participant->worker));
    ASSERT_TRUE(service->assertRemoteWriter(service, READER, &writerGuid, &writerHandle, &activityHandle,
                                            nullptr, participant->worker));
    data({1});
    EXPECT_EQ(recorder.of("new").size(), 1u);
}

}  // namespace
