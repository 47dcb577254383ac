// The strict reliable writer's writers and groups: what creation builds from the property and
// what it refuses, property changes, destruction, multicast groups, the removal of a remote
// reader and of its filter, and shutdown.

#include <gtest/gtest.h>

#include "commend/tests/srw_fixture.h"
#include "commend/tests/support/at_exit.h"
#include "platform/tests/cursor_finish_guard.h"
#include "platform/tests/log_capture.h"

namespace {

class CommendSrwWriterTest : public CommendSrwFixture {
protected:
    int32_t writers() { return recordCount(srw->writerCursorPerWorker[0]); }
    int32_t readers() { return recordCount(srw->remoteReaderCursorPerWorker[0]); }
    int32_t groups() { return recordCount(srw->groupCursorPerWorker); }
    int32_t locators() { return recordCount(srw->writerLocatorCursorPerWorker[0]); }
    int32_t pairs() { return recordCount(srw->writerReaderLocatorCursorPerWorker); }
    int32_t interpreterListeners() {
        return recordCount(participant->facade->interpreter->listenerCursorPerWorker);
    }
};

// Without a property: a 30 s heartbeat period (its event due then), 10 retries, a fixed send
// window of 256, no fragmentation, the keep duration halfway between 1 ms and 1 s, the
// ack-delay update period of a divisor of -1.
TEST_F(CommendSrwWriterTest, WriterWithoutPropertyTakesTheDefaults) {
    ASSERT_TRUE(createWriter(nullptr, 1, 10, 4));
    EXPECT_EQ(writers(), 1);
    const COMMENDSrwWriterRW rw = writer();
    const COMMENDSrwWriterRO ro = writerRO();
    EXPECT_EQ(rw.currentHeartbeatPeriod.sec, 30);
    EXPECT_EQ(rw.currentHeartbeatPeriod.frac, 0u);
    EXPECT_EQ(rw.maxHeartbeatRetries, 10);
    EXPECT_EQ(rw.sendWindowSize, 256);
    EXPECT_EQ(rw.minSendWindowSize, 256);
    EXPECT_EQ(rw.dynamicSendWindow, 0);
    EXPECT_EQ(ro.fragmenting, 0);
    EXPECT_EQ(ro.fragmentSize, 0);
    EXPECT_EQ(ro.pushOnWrite, 1);
    EXPECT_EQ(ro.rtpsOverhead, 512);
    EXPECT_EQ(rw.heartbeatEpoch, 1);
    EXPECT_EQ(srwInt(rw.lowestUnackedSn), 4);
    EXPECT_EQ(srwInt(rw.firstNonElapsedSn), 4);
    EXPECT_EQ(srwInt(rw.lastUndirectedSn), 10);
    EXPECT_EQ(srwInt(rw.lowestUnackedVirtualSn), 1);
    EXPECT_EQ(rw.sampleKeepDuration.sec, 0);  // 1 ms + (1 s - 1 ms) x 50 x 655 / 65536
    EXPECT_EQ(rw.sampleKeepDuration.frac, 0x800EC937u);
    EXPECT_EQ(rw.ackDelayUpdatePeriod.frac, 0x68DB8u);  // 100 us
    EXPECT_EQ(rw.keepDurationHoldOff.frac, 3221225u);
    EXPECT_EQ(rw.statistics.sendWindowSize, 256);
    EXPECT_EQ(srwInt(rw.statistics.lastAvailableSn), 10);
    EXPECT_EQ(srwInt(rw.statistics.lowestUnackedSn), 4);

    const std::vector<PendingEvent> heartbeat = pending(&srw->sendHeartbeatEventListener);
    ASSERT_EQ(heartbeat.size(), 1u);
    EXPECT_EQ(heartbeat[0].time.sec, SRW_TEST_START.sec + 30);
    EXPECT_EQ(heartbeat[0].storage.epoch, 1);
    EXPECT_EQ(REDAWeakReference_compare(&heartbeat[0].storage.writerWR, &writerWR), 0);
    EXPECT_TRUE(pending(&srw->sendWindowEventListener).empty());
}

// A send window whose maximum differs from its minimum is dynamic: its event is posted.
TEST_F(CommendSrwWriterTest, DynamicSendWindowPostsItsEvent) {
    COMMENDWriterProperty p = property();
    p.minSendWindowSize = 50;
    p.maxSendWindowSize = 200;
    p.sendWindowUpdatePeriod = {2, 0};
    p.ackDelayUpdateDivisor = 4;  // 1 ms / 4
    ASSERT_TRUE(createWriter(&p));
    const COMMENDSrwWriterRW rw = writer();
    EXPECT_EQ(rw.dynamicSendWindow, 1);
    EXPECT_EQ(rw.sendWindowSize, 200);
    EXPECT_EQ(rw.sendWindowEventScheduled, 1);
    EXPECT_EQ(rw.ackDelayUpdatePeriod.sec, 0);
    EXPECT_EQ(rw.ackDelayUpdatePeriod.frac, 0x00100000u);  // 65 / 4 in units of 2^-16 s: about 244 us
    const std::vector<PendingEvent> window = pending(&srw->sendWindowEventListener);
    ASSERT_EQ(window.size(), 1u);
    EXPECT_EQ(window[0].time.sec, SRW_TEST_START.sec + 2);
}

// Refused: more than four entry ports, a heartbeat period that is not positive, an object id
// in use. Nothing is made, nothing changes.
TEST_F(CommendSrwWriterTest, CreationRefusesWhatItCannotBuild) {
    ASSERT_TRUE(createWriter(nullptr, 1, 3));
    const int32_t resources = transport.receiveResourceCount();
    const int32_t destinations = destinationRecords();
    struct Case {
        const char *name;
        std::function<void(COMMENDWriterProperty &)> change;
        uint32_t key;
    };
    const Case cases[] = {
        {"five entry ports",
         [](COMMENDWriterProperty &p) {
             p.unicastLocatorCount = 5;
             for (int i = 0; i < 4; ++i) {
                 p.unicastLocator[i] = CommendTest_locator(10, 0, 0, 1, 7500 + i);
             }
         },
         0x202},
        {"zero heartbeat period",
         [](COMMENDWriterProperty &p) {
             p.heartbeatPeriod = {0, 0};
         },
         0x202},
        {"zero fast period in use",
         [](COMMENDWriterProperty &p) {
             p.useFastHeartbeat = 1;
             p.fastHeartbeatPeriod = {0, 0};
         },
         0x202},
        {"object id in use", [](COMMENDWriterProperty &) {}, SRW_TEST_WRITER_ID},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        COMMENDWriterProperty p = property();
        c.change(p);
        LogCapture capture(&QAVLog_g_maskCommend);
        REDAWeakReference other = REDA_WEAK_REFERENCE_INVALID;
        EXPECT_FALSE(createWriter(&p, 1, 0, 0, c.key, &other));
        EXPECT_TRUE(capture.contains("COMMENDSrWriterService_createWriter:!precondition\n"))
            << capture.text();
        EXPECT_EQ(writers(), 1);
        EXPECT_EQ(transport.receiveResourceCount(), resources);
        EXPECT_EQ(destinationRecords(), destinations);
        EXPECT_EQ(pending(&srw->sendHeartbeatEventListener).size(), 1u);
    }
    EXPECT_EQ(srwInt(writer().lastAvailableSn), 3);  // the writer in place is untouched
}

// The event generator's post, refusing the events of one listener.
QAVEventGeneratorPostEventFunction srwRealPostEvent = nullptr;
QAVEventGeneratorListener *srwRefusedListener = nullptr;
int srwPostRefusing(QAVEventGenerator *generator, const QAVClockTime *time, const QAVClockTime *snooze,
                    QAVEventGeneratorListener *listener, const void *storage, int32_t storageSize) {
    return listener == srwRefusedListener
               ? 0
               : srwRealPostEvent(generator, time, snooze, listener, storage, storageSize);
}

// The send window's event cannot be posted after the record was made and the heartbeat event
// posted: the record goes again with its entry port and destination group, the heartbeat event
// finds nothing to do, and the object id is free for the next creation.
TEST_F(CommendSrwWriterTest, CreationFailingAfterItsRecordTakesItBack) {
    const int32_t resources = transport.receiveResourceCount();
    COMMENDWriterProperty p = property();
    p.unicastLocatorCount = 1;
    p.unicastLocator[0] = CommendTest_locator(10, 0, 0, 1, 7500);
    p.minSendWindowSize = 50;
    p.maxSendWindowSize = 200;  // dynamic: its event is posted after the heartbeat's
    QAVEventGenerator *generator = participant->facade->eventGenerator;
    srwRealPostEvent = generator->postEvent;
    srwRefusedListener = &srw->sendWindowEventListener;
    generator->postEvent = srwPostRefusing;
    bool created = true;
    {
        LogCapture capture(&QAVLog_g_maskCommend);
        created = createWriter(&p);
        EXPECT_TRUE(capture.contains("COMMENDSrWriterService_createWriter:!add send window event\n"))
            << capture.text();
    }
    generator->postEvent = srwRealPostEvent;
    EXPECT_FALSE(created);
    EXPECT_EQ(writers(), 0);
    REDADatabase_cleanup(participant->database, nullptr, participant->worker);
    EXPECT_EQ(transport.receiveResourceCount(), resources);
    EXPECT_EQ(destinationRecords(), destinationsBefore);
    EXPECT_EQ(fire(&srw->sendHeartbeatEventListener, srwAdd(SRW_TEST_START, {60, 0})), 1);
    EXPECT_TRUE(pending(&srw->sendHeartbeatEventListener).empty());
    EXPECT_TRUE(traffic().empty());

    ASSERT_TRUE(createWriter(&p));
    EXPECT_EQ(writers(), 1);
    EXPECT_EQ(transport.receiveResourceCount(), resources + 1);
}

// A fragmenting writer takes the smallest message size of its transports less the RTPS
// overhead; when that leaves nothing it says so and fragments with size 0. A writer with
// sessions does not fragment.
TEST_F(CommendSrwWriterTest, FragmentSizeIsTheMessageSizeLessTheOverhead) {
    struct Case {
        const char *name;
        int32_t messageSize;
        int32_t sessionMode;
        int32_t fragmenting;
        int32_t fragmentSize;
        bool logged;
    };
    const Case cases[] = {
        {"room", 9216, 0, 1, 9216 - 512, false},
        {"less than the overhead", 500, 0, 1, 0, true},
        {"sessions", 9216, 1, 0, 0, false},
    };
    uint8_t host = 20;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        InProcessTransport small(&network, host++, VORN_TRANSPORT_CLASSID_UDPv4, c.messageSize);
        CommendTestParticipantOptions options;
        options.passive = true;
        CommendTestParticipant other(small.plugin(), options);
        ASSERT_TRUE(other.ok());
        COMMENDSrWriterServiceProperty serviceProperty = {COMMEND_SERVICE_TABLE_PROPERTY_DEFAULT,
                                                          COMMEND_SERVICE_TABLE_PROPERTY_DEFAULT,
                                                          COMMEND_SERVICE_TABLE_PROPERTY_DEFAULT, 16};
        COMMENDWriterService *otherService = COMMENDSrWriterService_new(
            other.database, other.facade, &serviceProperty, other.serviceArea, other.worker);
        CommendAtExit endOtherService([&] {
            if (otherService != nullptr) {
                otherService->shutdown(otherService, other.worker);
                REDADatabase_cleanup(other.database, nullptr, other.worker);
                otherService->deleteService(otherService, other.worker);
            }
        });
        ASSERT_NE(otherService, nullptr);
        COMMENDWriterProperty p = COMMEND_WRITER_PROPERTY_DEFAULT;
        p.fragmentationEnabled = 1;
        p.heartbeatSessionMode = c.sessionMode;
        LogCapture capture(&QAVLog_g_maskCommend);
        REDAWeakReference wr;
        ASSERT_TRUE(otherService->createWriter(otherService, &wr, 1, listeners.sample(), listeners.activity(),
                                               nullptr, &writerHandle, &p, nullptr, nullptr, nullptr, nullptr,
                                               nullptr, other.recordArea, other.worker));
        REDACursor *cursor = static_cast<REDACursor *>(
            REDAWorker_assertObject(other.worker, reinterpret_cast<COMMENDSrWriterService *>(otherService)
                                                      ->writerCursorPerWorker[0]
                                                      ->objectPerWorker));
        ASSERT_TRUE(REDACursor_start(cursor, nullptr));
        const CursorFinishGuard finishOnReturn(cursor);
        ASSERT_TRUE(REDACursor_gotoWeakReference(cursor, nullptr, &wr));
        const COMMENDSrwWriterRO ro =
            *static_cast<const COMMENDSrwWriterRO *>(REDACursor_getReadOnlyArea(cursor));
        REDACursor_finish(cursor);
        EXPECT_EQ(ro.fragmenting, c.fragmenting);
        EXPECT_EQ(ro.fragmentSize, c.fragmentSize);
        EXPECT_EQ(
            capture.contains("COMMENDSrWriterService_createWriter:fragment size not large enough for RTPS "
                             "overhead\n"),
            c.logged)
            << capture.text();
    }
}

// A new heartbeat period reschedules the pending heartbeat event at once (the same event: its
// identity is the writer and epoch); the late-joiner period follows it down; the send window
// keeps its creation values.
TEST_F(CommendSrwWriterTest, NewPropertyReschedulesTheHeartbeat) {
    COMMENDWriterProperty p = property();
    ASSERT_TRUE(createWriter(&p, 1, 5, 1));
    p.heartbeatPeriod = {5, 0};
    p.maxHeartbeatRetries = 2;
    p.samplesPerHeartbeat = 8;
    p.maxSendWindowSize = 10;
    changeWriter([](COMMENDSrwWriterRW *rw) { rw->heartbeatSampleCount = 3; });
    ASSERT_TRUE(service->setWriterProperty(service, &writerWR, &p, participant->worker));
    const COMMENDSrwWriterRW rw = writer();
    EXPECT_EQ(rw.currentHeartbeatPeriod.sec, 5);
    EXPECT_EQ(rw.currentLateJoinerHeartbeatPeriod.sec, 5);
    EXPECT_EQ(rw.maxHeartbeatRetries, 2);
    EXPECT_EQ(rw.samplesPerHeartbeat, 8);
    EXPECT_EQ(rw.heartbeatSampleCount, 0);
    EXPECT_EQ(rw.sendWindowSize, 256);
    const std::vector<PendingEvent> heartbeat = pending(&srw->sendHeartbeatEventListener);
    ASSERT_EQ(heartbeat.size(), 1u);
    EXPECT_EQ(heartbeat[0].time.sec, 0);
    // It runs at once and goes on at the new period.
    EXPECT_EQ(fire(&srw->sendHeartbeatEventListener, SRW_TEST_START), 1);
    const std::vector<PendingEvent> reposted = pending(&srw->sendHeartbeatEventListener);
    ASSERT_EQ(reposted.size(), 1u);
    EXPECT_EQ(reposted[0].time.sec, SRW_TEST_START.sec + 5);

    // The same period again moves nothing.
    ASSERT_TRUE(service->setWriterProperty(service, &writerWR, &p, participant->worker));
    const std::vector<PendingEvent> again = pending(&srw->sendHeartbeatEventListener);
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].time.sec, SRW_TEST_START.sec + 5);
}

// Destroying a writer leaves nothing of it: records in every table, destinations, entry
// ports, interpreter listeners, its group's destination; its pending events find it gone.
TEST_F(CommendSrwWriterTest, DestroyedWriterLeavesNothingBehind) {
    const int32_t resources = transport.receiveResourceCount();
    const int32_t listenersBefore = interpreterListeners();
    COMMENDWriterProperty p = property();
    p.unicastLocatorCount = 1;
    p.unicastLocator[0] = CommendTest_locator(10, 0, 0, 1, 7500);
    ASSERT_TRUE(createWriter(&p, 5, 10, 8));
    EXPECT_EQ(transport.receiveResourceCount(), resources + 1);
    SrwTestReader plain;
    SrwTestReader durable;
    durable.property.durabilityKind = COMMEND_SRW_DURABILITY_HISTORY;  // a late joiner: its event is pending
    durable.multicast.push_back(CommendTest_locator(239, 255, 0, 1, 7400));
    ASSERT_TRUE(match(0x107, plain));
    ASSERT_TRUE(match(0x207, durable));
    REDAWeakReference group;
    const QAVNetioLocator groupLocator = CommendTest_locator(239, 255, 0, 2, 7401);
    ASSERT_TRUE(service->assertGroup(service, &group, &writerWR, &groupLocator, participant->worker));
    EXPECT_EQ(readers(), 2);
    EXPECT_EQ(groups(), 2);
    EXPECT_EQ(locators(), 2);  // the plain reader's unicast one, the multicast one
    EXPECT_EQ(pairs(), 2);
    EXPECT_EQ(pending(&srw->sendLateJoinerHeartbeatEventListener).size(), 1u);
    network.clearSent();

    ASSERT_TRUE(service->destroyWriter(service, SRW_TEST_WRITER_ID, participant->worker));
    EXPECT_EQ(writers(), 0);
    EXPECT_EQ(readers(), 0);
    EXPECT_EQ(groups(), 0);
    EXPECT_EQ(locators(), 0);
    EXPECT_EQ(pairs(), 0);
    EXPECT_EQ(destinationRecords(), destinationsBefore);
    EXPECT_EQ(interpreterListeners(), listenersBefore);
    REDADatabase_cleanup(participant->database, nullptr, participant->worker);
    EXPECT_EQ(transport.receiveResourceCount(), resources);

    EXPECT_EQ(fire(&srw->sendHeartbeatEventListener, srwAdd(SRW_TEST_START, {60, 0})), 1);
    EXPECT_EQ(fire(&srw->sendLateJoinerHeartbeatEventListener, srwAdd(SRW_TEST_START, {60, 0})), 1);
    EXPECT_TRUE(pending(&srw->sendHeartbeatEventListener).empty());
    EXPECT_TRUE(pending(&srw->sendLateJoinerHeartbeatEventListener).empty());
    EXPECT_TRUE(traffic().empty());
    EXPECT_FALSE(service->assertLiveliness(service, &writerWR, participant->worker));
    EXPECT_FALSE(service->destroyWriter(service, SRW_TEST_WRITER_ID, participant->worker));
}

// A group is made for a multicast address only, once per address; one of a kind no installed
// transport sends to gives no record and is skipped without the "can't reach" report (such
// locators come from other vendors' participants); removing a group gives its destination back.
TEST_F(CommendSrwWriterTest, GroupsAreMulticastDestinationsOfTheWriter) {
    ASSERT_TRUE(createWriter(nullptr));
    struct Case {
        const char *name;
        QAVNetioLocator locator;
        bool result;
        bool record;
        const char *logged;
        const char *notLogged = nullptr;
    };
    QAVNetioLocator ipv6 = CommendTest_locator(0, 0, 0, 0, 7402, VORN_TRANSPORT_CLASSID_UDPv6);
    ipv6.address.octets[0] = 0xFF;
    ipv6.address.octets[1] = 0x02;
    ipv6.address.octets[15] = 1;
    const Case cases[] = {
        {"unicast", CommendTest_locator(10, 0, 0, 1, 7400), false, false,
         "COMMENDSrWriterService_assertGroup:!precondition\n"},
        {"IPv4 multicast", CommendTest_locator(239, 255, 0, 1, 7400), true, true, nullptr},
        {"IPv6 multicast, no transport for it", ipv6, true, false, nullptr, "can't reach"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const int32_t groupsBefore = groups();
        LogCapture capture(&QAVLog_g_maskCommend);
        REDAWeakReference group = REDA_WEAK_REFERENCE_INVALID;
        EXPECT_EQ(service->assertGroup(service, &group, &writerWR, &c.locator, participant->worker),
                  c.result);
        EXPECT_EQ(groups(), groupsBefore + (c.record ? 1 : 0));
        EXPECT_EQ(group.manager != nullptr, c.record);
        if (c.logged != nullptr) {
            EXPECT_NE(capture.text().find(c.logged), std::string::npos) << capture.text();
        }
        if (c.notLogged != nullptr) {
            EXPECT_EQ(capture.text().find(c.notLogged), std::string::npos) << capture.text();
        }
        if (c.record) {
            REDAWeakReference again = REDA_WEAK_REFERENCE_INVALID;
            const int32_t destinations = destinationRecords();
            ASSERT_TRUE(service->assertGroup(service, &again, &writerWR, &c.locator, participant->worker));
            EXPECT_EQ(REDAWeakReference_compare(&again, &group), 0);
            EXPECT_EQ(destinationRecords(), destinations);  // one addition per record, however often asserted
            ASSERT_TRUE(service->removeGroup(service, &group, participant->worker));
            EXPECT_EQ(groups(), groupsBefore);
        }
    }
    EXPECT_EQ(destinationRecords(), destinationsBefore);
}

// Unmatching a reader gives back everything its matching took, its unicast destinations
// included, brings the counts back and has the heartbeat event recompute the lowest
// unacknowledged number at once.
TEST_F(CommendSrwWriterTest, RemovedReaderGivesBackWhatItTook) {
    const int32_t listenersBefore = interpreterListeners();
    const COMMENDWriterProperty p = property();
    ASSERT_TRUE(createWriter(&p, 3, 5, 3));
    SrwTestReader reader;
    reader.property.durabilityKind = COMMEND_SRW_DURABILITY_HISTORY;  // owed from 3, the lowest
    reader.unicast.push_back(CommendTest_locator(10, 0, 0, 2, SRW_TEST_READER_PORT + 1));
    ASSERT_TRUE(match(0x107, reader));
    EXPECT_GT(destinationRecords(), destinationsBefore);
    EXPECT_EQ(locators(), 2);
    EXPECT_EQ(pairs(), 2);
    EXPECT_EQ(writer().readersAtLowestUnackedCount, 1);
    EXPECT_EQ(writer().activeReaderCount, 1);
    EXPECT_EQ(listeners.calls().newLocatorPairs.size(), 2u);

    ASSERT_TRUE(unmatch(0x107));
    EXPECT_EQ(destinationRecords(), destinationsBefore);
    EXPECT_EQ(readers(), 0);
    EXPECT_EQ(locators(), 0);
    EXPECT_EQ(pairs(), 0);
    EXPECT_EQ(interpreterListeners(), listenersBefore);
    const COMMENDSrwWriterRW rw = writer();
    EXPECT_EQ(rw.activeReaderCount, 0);
    EXPECT_EQ(rw.readersAtLowestUnackedCount, 0);
    EXPECT_EQ(rw.lowestUnackedSnDirty, 1);
    const RecordedWriterCalls calls = listeners.calls();
    ASSERT_EQ(calls.deletedLocatorPairs.size(), 2u);
    EXPECT_EQ(calls.deletedLocatorPairs[0].writerKey, SRW_TEST_WRITER_ID);
    EXPECT_EQ(calls.deletedLocatorPairs[0].locator.port, SRW_TEST_READER_PORT);
    const std::vector<PendingEvent> heartbeat = pending(&srw->sendHeartbeatEventListener);
    ASSERT_EQ(heartbeat.size(), 1u);
    EXPECT_EQ(heartbeat[0].time.sec, 0);
    // The event finds nobody active and takes the data as acknowledged.
    fire(&srw->sendHeartbeatEventListener, SRW_TEST_START);
    EXPECT_EQ(srwInt(writer().lowestUnackedSn), 6);

    // An inactive reader leaves the inactive count; an unknown one is refused.
    ASSERT_TRUE(match(0x207, reader));
    changeReader(0x207, [](COMMENDSrwRemoteReaderRW *r) { r->state &= ~COMMEND_SRW_READER_STATE_ACTIVE; });
    changeWriter([](COMMENDSrwWriterRW *rw) {
        --rw->activeReaderCount;
        ++rw->inactiveReaderCount;
    });
    ASSERT_TRUE(unmatch(0x207));
    EXPECT_EQ(writer().inactiveReaderCount, 0);
    LogCapture capture(&QAVLog_g_maskCommend);
    EXPECT_FALSE(unmatch(0x207));
    EXPECT_EQ(capture.lines().size(), 1u) << capture.text();
}

// Taking back a reader's writer-side filter takes it off its locators' lists and leaves it
// without a filter index.
TEST_F(CommendSrwWriterTest, InvalidatedFilterLeavesTheLocatorList) {
    const COMMENDWriterProperty p = property();
    ASSERT_TRUE(createWriter(&p));
    SrwTestReader reader;
    reader.property.filterIndex = 3;
    ASSERT_TRUE(match(0x107, reader));
    const REDAWeakReference locatorWR = readerRO(0x107).unicastLocatorRecord[0];
    EXPECT_EQ(locatorRecord(locatorWR).listedReaderCount, 1);
    EXPECT_EQ(locatorRecord(locatorWR).filteredReaderCount, 1);
    const MIGGuid guid = srwReaderGuid(0x107);
    ASSERT_TRUE(
        service->invalidateRemoteFilterPolicy(service, SRW_TEST_WRITER_ID, &guid, participant->worker));
    EXPECT_EQ(this->reader(0x107).filterIndex, COMMEND_FILTER_INDEX_NONE);
    EXPECT_EQ(locatorRecord(locatorWR).listedReaderCount, 0);
    EXPECT_EQ(locatorRecord(locatorWR).filteredReaderCount, 0);
    EXPECT_EQ(locatorRecord(locatorWR).readerCount, 1);  // still a destination of the reader
}

// After shutdown no record can be used.
TEST_F(CommendSrwWriterTest, ShutdownEndsEveryOperation) {
    ASSERT_TRUE(createWriter(nullptr));
    service->shutdown(service, participant->worker);
    LogCapture capture(&QAVLog_g_maskCommend);
    EXPECT_FALSE(service->assertLiveliness(service, &writerWR, participant->worker));
    REDAWeakReference other;
    EXPECT_FALSE(createWriter(nullptr, 1, 0, 0, 0x202, &other));
    EXPECT_TRUE(capture.contains("COMMENDSrWriterService_createWriter:!start srw writer\n"))
        << capture.text();
}

}  // namespace
