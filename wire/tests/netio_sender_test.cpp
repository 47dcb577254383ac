#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/osapi/heap_test_support.h"
#include "platform/tests/log_capture.h"
#include "platform/tests/scoped_value.h"
#include "platform/tests/thread_join_guard.h"
#include "wire/netio/sender.h"
#include "wire/tests/netio_fake_transport.h"

namespace {

class NetioSenderTest : public NetioFixture {
protected:
    void TearDown() override {
        for (QAVNetioDestinationGroup *group : groups) {
            QAVNetioSender_deleteDestinationGroup(sender, group);
        }
        if (sender != nullptr) {
            EXPECT_TRUE(QAVNetioSender_shutdown(sender, worker));
            cleanupUntil([&] { return stopLog.calls > 0; });
            EXPECT_EQ(stopLog.calls, 1);
            QAVNetioSender_delete(sender);
        }
        EXPECT_EQ(fakeA.counts().useAfterDestroy, 0);
        EXPECT_EQ(fakeB.counts().useAfterDestroy, 0);
        NetioFixture::TearDown();
    }

    void newSender(const QAVNetioSenderProperty &property = QAV_NETIO_SENDER_PROPERTY_DEFAULT) {
        const QAVNetioStopListener listener = {NetioStopLog::onStopped, &stopLog};
        sender =
            QAVNetioSender_new(&clock.clock, tableArea, database, &listener, configurator, &property, worker);
        ASSERT_NE(sender, nullptr);
    }

    QAVNetioDestinationGroup *newGroup() {
        QAVNetioDestinationGroup *group = QAVNetioSender_createDestinationGroup(sender);
        EXPECT_NE(group, nullptr);
        groups.push_back(group);
        return group;
    }

    REDAWeakReference add(const QAVNetioLocatorInfo &info, QAVNetioDestinationGroup *group = nullptr,
                          bool expected = true) {
        REDAWeakReference destination = REDA_WEAK_REFERENCE_INVALID;
        EXPECT_EQ(
            QAVNetioSender_addDestination(sender, NULL, NULL, NULL, 0, &destination, group, &info, worker),
            expected);
        return destination;
    }

    int32_t destinationRecords() { return recordCount(sender->destinationCursorPerWorker); }
    int32_t sendResourceRecords() { return recordCount(sender->sendResourceCursorPerWorker); }

    // Reference count of every send resource, in key order.
    std::vector<int32_t> resourceCounts() {
        return readWriteAreas<int32_t>(sender->sendResourceCursorPerWorker);
    }

    static int32_t nodeCount(const QAVNetioDestinationGroup *group) {
        return REDAInlineList_getSize(&group->nodes);
    }
    static int32_t firstNodeCount(const QAVNetioDestinationGroup *group) {
        return REDAInlineListNode_getRecord<QAVNetioDestinationGroupNode>(
                   REDAInlineList_getFirst(&group->nodes))
            ->refCount;
    }

    bool sendTo(QAVNetioDestinationGroup *group, std::vector<REDAWeakReference> references,
                const std::string &octets = "msg") {
        VORN_Transport_Buffer buffer = {(uint32_t)octets.size(), const_cast<char *>(octets.data())};
        return QAVNetioSender_send(sender, group, references.empty() ? NULL : references.data(),
                                   (int32_t)references.size(), &buffer, 1, 0, worker);
    }

    NetioFakeTransport fakeA{"fakea", VORN_TRANSPORT_CLASSID_UDPv4, 65507, 16};
    NetioFakeTransport fakeB{"fakeb", VORN_TRANSPORT_CLASSID_UDPv4, 9000, 3};
    QAVNetioSender *sender = nullptr;
    std::vector<QAVNetioDestinationGroup *> groups;
    NetioStopLog stopLog;
};

TEST_F(NetioSenderTest, DestinationIsSharedByCountAcrossGroups) {
    install(fakeA, "");
    newSender();
    QAVNetioDestinationGroup *g1 = newGroup();
    QAVNetioDestinationGroup *g2 = newGroup();
    const QAVNetioLocatorInfo info = NetioTest_locatorInfo(1, 10, 0, 0, 1, 7400);
    const REDAWeakReference d1 = add(info, g1);
    LogCapture capture(&QAVLog_g_maskNetio);
    const REDAWeakReference d2 = add(info, g2);
    EXPECT_EQ(REDAWeakReference_compare(&d1, &d2), 0);
    EXPECT_TRUE(capture.contains("QAVNetioSender_addDestination:NetioSender_Destination reused\n"));
    EXPECT_EQ(destinationRecords(), 2);  // one head, one member
    EXPECT_EQ(fakeA.counts().sendCreated, 1);

    QAVNetioSender_removeDestination(sender, g1, &d1, worker);
    EXPECT_TRUE(capture.contains("QAVNetioSender_removeDestination:NetioSender_Destination ref count 1\n"));
    EXPECT_EQ(nodeCount(g1), 0);
    EXPECT_EQ(nodeCount(g2), 1);
    EXPECT_TRUE(sendTo(g1, {}));  // no destination: nothing sent, and that is fine
    EXPECT_TRUE(fakeA.sends().empty());
    EXPECT_TRUE(sendTo(g2, {}));
    EXPECT_EQ(fakeA.sends().size(), 1u);

    QAVNetioSender_removeDestination(sender, g2, &d2, worker);
    EXPECT_EQ(nodeCount(g2), 0);
    EXPECT_EQ(destinationRecords(), 0);
    cleanup();  // a send resource goes when the database deletes its record
    EXPECT_EQ(fakeA.sendAlive(), 0);
}

TEST_F(NetioSenderTest, SameDestinationTwiceInOneGroupIsOneNodeCountedTwice) {
    install(fakeA, "");
    newSender();
    QAVNetioDestinationGroup *group = newGroup();
    const QAVNetioLocatorInfo info = NetioTest_locatorInfo(1, 10, 0, 0, 1, 7400);
    const REDAWeakReference d = add(info, group);
    add(info, group);
    ASSERT_EQ(nodeCount(group), 1);
    EXPECT_EQ(firstNodeCount(group), 2);
    QAVNetioSender_removeDestination(sender, group, &d, worker);
    ASSERT_EQ(nodeCount(group), 1);
    EXPECT_EQ(firstNodeCount(group), 1);
    EXPECT_EQ(fakeA.sendAlive(), 1);
    QAVNetioSender_removeDestination(sender, group, &d, worker);
    EXPECT_EQ(nodeCount(group), 0);
    EXPECT_EQ(destinationRecords(), 0);
    cleanup();  // a send resource goes when the database deletes its record
    EXPECT_EQ(fakeA.sendAlive(), 0);
    QAVNetioSender_removeDestination(sender, group, &d, worker);  // stale now: logged, nothing else
    const REDAWeakReference invalid = REDA_WEAK_REFERENCE_INVALID;
    QAVNetioSender_removeDestination(sender, group, &invalid, worker);
}

TEST_F(NetioSenderTest, TwoDestinationsOnOneHostAndPortShareOneSendResource) {
    install(fakeA, "");
    newSender();
    // Different destinations (alias lists differ) that the transport reaches with one resource.
    const REDAWeakReference any = add(NetioTest_locatorInfo(1, 10, 0, 0, 1, 7400, ""));
    const REDAWeakReference named = add(NetioTest_locatorInfo(1, 10, 0, 0, 1, 7400, "fakea"));
    EXPECT_NE(REDAWeakReference_compare(&any, &named), 0);
    EXPECT_EQ(fakeA.counts().sendCreated, 1);
    EXPECT_EQ(resourceCounts(), std::vector<int32_t>({2}));

    QAVNetioSender_removeDestination(sender, NULL, &any, worker);
    EXPECT_EQ(fakeA.counts().sendUnshared, 1);
    EXPECT_EQ(resourceCounts(), std::vector<int32_t>({1}));
    QAVNetioSender_removeDestination(sender, NULL, &named, worker);
    cleanup();  // a send resource goes when the database deletes its record
    EXPECT_EQ(fakeA.counts().sendDestroyed, 1);
    EXPECT_EQ(sendResourceRecords(), 0);
}

TEST_F(NetioSenderTest, TransportArrayReportsRoutesUpToItsCapacity) {
    install(fakeA, "");
    install(fakeB, "");
    newSender();
    const QAVNetioLocatorInfo info = NetioTest_locatorInfo(1, 10, 0, 0, 1, 7400);
    VORN_Transport_Plugin *transports[2] = {};
    int32_t count = 0;
    bool overflow = false;
    REDAWeakReference d = REDA_WEAK_REFERENCE_INVALID;
    LogCapture capture(&QAVLog_g_maskNetio);
    ASSERT_TRUE(
        QAVNetioSender_addDestination(sender, &overflow, &count, transports, 1, &d, NULL, &info, worker));
    EXPECT_EQ(count, 1);
    EXPECT_EQ(transports[0], fakeA.plugin());
    EXPECT_TRUE(overflow);
    EXPECT_TRUE(
        capture.contains("QAVNetioSender_addDestination:\"fakeb\" ignoring excess plugins > capacity 1\n"))
        << capture.text();
    EXPECT_EQ(fakeA.sendAlive(), 1);
    EXPECT_EQ(fakeB.sendAlive(), 1);

    // An existing destination reports its transports again, touching no resource.
    count = 0;
    ASSERT_TRUE(
        QAVNetioSender_addDestination(sender, &overflow, &count, transports, 2, &d, NULL, &info, worker));
    EXPECT_EQ(count, 2);
    EXPECT_EQ(transports[1], fakeB.plugin());
    EXPECT_FALSE(overflow);
    EXPECT_EQ(fakeA.counts().sendCreated + fakeB.counts().sendCreated, 2);
    QAVNetioSender_removeDestination(sender, NULL, &d, worker);
    QAVNetioSender_removeDestination(sender, NULL, &d, worker);
    cleanup();  // a send resource goes when the database deletes its record
    EXPECT_EQ(fakeA.sendAlive() + fakeB.sendAlive(), 0);
}

// Two routes of one transport cover the destination: one member, one use of the resource, one
// transport reported.
TEST_F(NetioSenderTest, TwoRoutesOfOneTransportReachTheDestinationOnce) {
    const REDAWeakReference handle = install(fakeA, "");
    ASSERT_TRUE(QAVNetioConfigurator_addDestinationRoute(configurator, 0, NULL, &handle, false, worker));
    newSender();
    VORN_Transport_Plugin *transports[4] = {};
    int32_t count = 0;
    REDAWeakReference d = REDA_WEAK_REFERENCE_INVALID;
    const QAVNetioLocatorInfo info = NetioTest_locatorInfo(1, 10, 0, 0, 1, 7400);
    ASSERT_TRUE(QAVNetioSender_addDestination(sender, NULL, &count, transports, 4, &d, NULL, &info, worker));
    EXPECT_EQ(count, 1);
    EXPECT_EQ(destinationRecords(), 2);
    EXPECT_EQ(resourceCounts(), std::vector<int32_t>({1}));
    EXPECT_TRUE(sendTo(nullptr, {d}));
    EXPECT_EQ(fakeA.sends().size(), 1u);
    QAVNetioSender_removeDestination(sender, NULL, &d, worker);
    cleanup();  // a send resource goes when the database deletes its record
    EXPECT_EQ(fakeA.sendAlive(), 0);
}

TEST_F(NetioSenderTest, DestinationThatNoTransportReachesFails) {
    install(fakeA, "");
    newSender();
    LogCapture capture(&QAVLog_g_maskNetio);
    add(NetioTest_locatorInfo(1, 10, 0, 0, 1, 7400, "nosuch"), nullptr, false);
    EXPECT_TRUE(capture.contains("QAVNetioSender_addDestination:no transport for request\n"));
    // A transport that cannot create a resource is skipped; with none left the call fails.
    fakeA.failSendCreateAt = fakeA.sendCreateCalls() + 1;
    add(NetioTest_locatorInfo(1, 10, 0, 0, 1, 7400), nullptr, false);
    EXPECT_TRUE(capture.contains("QAVNetioSender_addDestination:!create NetioSender_SendResource\n"));
    EXPECT_TRUE(capture.text().find("Send Resource") != std::string::npos);
    EXPECT_EQ(destinationRecords(), 0);
    EXPECT_EQ(sendResourceRecords(), 0);
}

// The heap fails from the second transport's resource on, so a destination of two transports
// fails after its first member record: the member records and resource uses made before are
// undone, whether the first resource was new or shared with another destination.
TEST_F(NetioSenderTest, PartlyFailedAddDestinationLeavesNothingBehind) {
    install(fakeA, "");
    install(fakeB, "");
    QAVNetioSenderProperty property = QAV_NETIO_SENDER_PROPERTY_DEFAULT;
    property.destinationGrowth = {3, -1, -1};  // the head of the new destination needs more room
    newSender(property);
    const REDAWeakReference existing = add(NetioTest_locatorInfo(1, 10, 0, 0, 1, 7400, "fakea"));
    ASSERT_EQ(destinationRecords(), 2);
    static const QAVOsapiHeapSystemAllocator failing = {
        [](size_t) -> void * { return nullptr; }, [](void *, size_t) -> void * { return nullptr; }, free};
    fakeB.onCreateSend = [] { QAVOsapiHeap_setSystemAllocator(&failing); };

    struct Case {
        const char *name;
        uint32_t port;
        bool sharesFakeA;
    };
    const Case cases[] = {{"new resources", 7410, false}, {"shared resource on fakeA", 7400, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const NetioFakeTransport::Counts a = fakeA.counts();
        const NetioFakeTransport::Counts b = fakeB.counts();
        VORN_Transport_Plugin *transports[4] = {};
        int32_t count = 1;  // one entry already there
        bool overflow = true;
        REDAWeakReference d = REDA_WEAK_REFERENCE_INVALID;
        const QAVNetioLocatorInfo info = NetioTest_locatorInfo(1, 10, 0, 0, 1, c.port);
        const bool added =
            QAVNetioSender_addDestination(sender, &overflow, &count, transports, 4, &d, NULL, &info, worker);
        QAVOsapiHeap_setSystemAllocator(NULL);
        EXPECT_FALSE(added);
        EXPECT_EQ(count, 1);
        EXPECT_FALSE(overflow);
        cleanup();  // the undone records give their room back, and their resources go

        EXPECT_EQ(destinationRecords(), 2);
        EXPECT_EQ(resourceCounts(), std::vector<int32_t>({1}));
        EXPECT_EQ(fakeA.sendAlive(), 1);
        EXPECT_EQ(fakeB.sendAlive(), 0);
        EXPECT_EQ(fakeB.counts().sendCreated - b.sendCreated, 1);
        if (c.sharesFakeA) {
            EXPECT_EQ(fakeA.counts().sendShared - a.sendShared, 1);
            EXPECT_EQ(fakeA.counts().sendUnshared - a.sendUnshared, 1);
        } else {
            EXPECT_EQ(fakeA.counts().sendDestroyed - a.sendDestroyed, 1);
        }
    }
    fakeB.onCreateSend = nullptr;
    const REDAWeakReference more = add(NetioTest_locatorInfo(1, 10, 0, 0, 1, 7400));
    EXPECT_EQ(resourceCounts(), std::vector<int32_t>({2, 1}));
    QAVNetioSender_removeDestination(sender, NULL, &more, worker);
    QAVNetioSender_removeDestination(sender, NULL, &existing, worker);
    cleanup();  // a send resource goes when the database deletes its record
    EXPECT_EQ(fakeA.sendAlive() + fakeB.sendAlive(), 0);
}

TEST_F(NetioSenderTest, AddDestinationWithoutAGroupNodeTakesItsAdditionBack) {
    install(fakeA, "");
    QAVNetioSenderProperty property = QAV_NETIO_SENDER_PROPERTY_DEFAULT;
    property.destinationGroupNodeGrowth = {1, 1, 0};
    newSender(property);
    QAVNetioDestinationGroup *group = newGroup();
    QAVNetioDestinationGroup *other = newGroup();
    const QAVNetioLocatorInfo first = NetioTest_locatorInfo(1, 10, 0, 0, 1, 7400);
    const REDAWeakReference kept = add(first, group);
    LogCapture capture(&QAVLog_g_maskNetio);
    add(NetioTest_locatorInfo(1, 10, 0, 0, 2, 7400), group, false);  // new destination
    EXPECT_TRUE(capture.text().find("QAVNetioSender_addDestination:!malloc ") != std::string::npos);
    add(first, other, false);  // existing destination
    EXPECT_EQ(destinationRecords(), 2);
    cleanup();
    EXPECT_EQ(fakeA.sendAlive(), 1);
    EXPECT_EQ(nodeCount(group), 1);
    EXPECT_EQ(nodeCount(other), 0);
    QAVNetioSender_removeDestination(sender, group, &kept, worker);  // its only addition
    EXPECT_EQ(destinationRecords(), 0);
}

TEST_F(NetioSenderTest, SendCallsTheTransportOncePerResourceOfEachDestination) {
    install(fakeA, "");
    install(fakeB, "");
    newSender();
    QAVNetioDestinationGroup *group = newGroup();
    const REDAWeakReference both = add(NetioTest_locatorInfo(1, 10, 0, 0, 1, 7400), group);
    const REDAWeakReference onlyA = add(NetioTest_locatorInfo(1, 10, 0, 0, 2, 7401, "fakea"), group);

    char h[] = "head", p[] = "-payload", t[] = "-tail";
    const VORN_Transport_Buffer gather[3] = {{4, h}, {8, p}, {5, t}};
    EXPECT_TRUE(QAVNetioSender_send(sender, group, NULL, 0, gather, 3, 7, worker));
    const std::vector<NetioFakeSend> a = fakeA.sends();
    const std::vector<NetioFakeSend> b = fakeB.sends();
    ASSERT_EQ(a.size(), 2u);
    ASSERT_EQ(b.size(), 1u);
    for (const NetioFakeSend &s : {a[0], a[1], b[0]}) {
        EXPECT_EQ(s.octets, "head-payload-tail");
        EXPECT_EQ(s.bufferCount, 3);
        EXPECT_EQ(s.priority, 7);
        EXPECT_EQ(s.address.octets[12], 10);
    }
    // Newest node first: the fakea-only destination, then the one of both transports.
    EXPECT_EQ(a[0].port, 7401u);
    EXPECT_EQ(a[0].address.octets[15], 2);
    EXPECT_EQ(a[1].port, 7400u);
    EXPECT_EQ(b[0].port, 7400u);

    // A reference array wins over the group.
    fakeA.clearSends();
    fakeB.clearSends();
    EXPECT_TRUE(QAVNetioSender_send(sender, group, &onlyA, 1, gather, 1, 0, worker));
    EXPECT_EQ(fakeA.sends().size(), 1u);
    EXPECT_TRUE(fakeB.sends().empty());
    QAVNetioSender_removeDestination(sender, group, &both, worker);
    QAVNetioSender_removeDestination(sender, group, &onlyA, worker);
}

// The table cursor start every send makes: the worker's cursor, made on its first start, started and
// put on the guard (which finishes it), locked when asked; one that cannot start (marked unusable, as
// when its table is removed) is refused with its reason and logged, and left unstarted off the guard.
TEST_F(NetioSenderTest, TableCursorStartsOnTheGuardAndOneThatCannotStartIsRefused) {
    newSender();
    REDACursorPerWorker *perWorker = sender->destinationCursorPerWorker;
    REDACursor *made = nullptr;
    for (const bool lock : {false, true, false}) {
        SCOPED_TRACE(lock);
        QAVNetioCursorGuard guard;
        REDACursor *cursor = QAVNetioTables_startCursor(guard, perWorker, "dest", lock,
                                                        QAVNetioSender_SUBMODULE, "test", worker);
        ASSERT_NE(cursor, nullptr);
        EXPECT_TRUE(made == nullptr || cursor == made);
        made = cursor;
        EXPECT_EQ(*guard.count(), 1);
        EXPECT_NE(cursor->state & REDA_CURSOR_STATE_STARTED, 0);
        EXPECT_EQ((cursor->state & REDA_CURSOR_STATE_TABLE_LOCKED) != 0, lock);
        guard.finishAll();
        EXPECT_EQ(cursor->state & REDA_CURSOR_STATE_STARTED, 0);
    }

    made->unusable.store(1);
    {
        LogCapture capture(&QAVLog_g_maskNetio);
        QAVNetioCursorGuard guard;
        int32_t failReason = 0;
        EXPECT_EQ(QAVNetioTables_startCursor(guard, perWorker, "dest", false, QAVNetioSender_SUBMODULE,
                                             "test", worker, &failReason),
                  nullptr);
        EXPECT_EQ(failReason, REDA_CURSOR_FAIL_REASON_TABLE_REMOVED);
        EXPECT_EQ(*guard.count(), 0);
        EXPECT_EQ(made->state & REDA_CURSOR_STATE_STARTED, 0);
        EXPECT_TRUE(capture.contains("test:!start dest\n")) << capture.text();
    }
    made->unusable.store(0);
}

TEST_F(NetioSenderTest, SendSkipsStaleDestinationsAndTreatsTransportFailuresAsBestEffort) {
    install(fakeA, "");
    newSender();
    const REDAWeakReference gone = add(NetioTest_locatorInfo(1, 10, 0, 0, 1, 7400));
    const REDAWeakReference live = add(NetioTest_locatorInfo(1, 10, 0, 0, 2, 7400));
    QAVNetioSender_removeDestination(sender, NULL, &gone, worker);
    LogCapture capture(&QAVLog_g_maskNetio);
    EXPECT_TRUE(sendTo(nullptr, {gone, live}));
    EXPECT_TRUE(capture.contains("QAVNetioSender_send:!goto WR NetioSender_Destination\n"));
    ASSERT_EQ(fakeA.sends().size(), 1u);
    EXPECT_EQ(fakeA.sends()[0].address.octets[15], 2);

    fakeA.failSends = true;
    EXPECT_TRUE(sendTo(nullptr, {live}));
    EXPECT_TRUE(capture.text().find("send failed") != std::string::npos);
    EXPECT_TRUE(sendTo(nullptr, {}));
    QAVNetioSender_removeDestination(sender, NULL, &live, worker);
}

// Releases what a test left held on this thread, so that a failed check does not hold the sends
// of the tests after it.
struct HeldSendsGuard {
    REDAWorker *worker;
    ~HeldSendsGuard() { QAVNetioSender_releaseSends(worker); }
};

// Held sends: copies (the caller's octets may change once send returns), made as one buffer each,
// in the order they were made, on the release or when asked for meanwhile; one that cannot be
// held (too large, too many destinations, to a group) goes out at once, after what was held
// before it, as does what is held when the store is full.
TEST_F(NetioSenderTest, HeldSendsGoOutInTheirOrderOnTheRelease) {
    install(fakeA, "");
    newSender();
    const REDAWeakReference first = add(NetioTest_locatorInfo(1, 10, 0, 0, 1, 7400));
    const REDAWeakReference second = add(NetioTest_locatorInfo(1, 10, 0, 0, 2, 7401));
    HeldSendsGuard guard{worker};
    const auto sent = [&] {
        std::vector<std::string> octets;
        for (const NetioFakeSend &s : fakeA.sends()) {
            octets.push_back(s.octets + "@" + std::to_string(s.port));
        }
        return octets;
    };

    ASSERT_TRUE(QAVNetioSender_holdSends());
    char head[] = "head", payload[] = "-payload";
    const VORN_Transport_Buffer gather[2] = {{4, head}, {8, payload}};
    EXPECT_TRUE(QAVNetioSender_send(sender, nullptr, &second, 1, gather, 2, 0, worker));
    memcpy(payload, "-changed", 8);
    EXPECT_TRUE(sendTo(nullptr, {first}, "two"));
    EXPECT_FALSE(QAVNetioSender_holdSends()) << "a thread holds once";
    EXPECT_TRUE(fakeA.sends().empty());
    EXPECT_TRUE(QAVNetioSender_hasHeldSends());
    EXPECT_TRUE(QAVNetioSender_sendHeld(worker));
    EXPECT_EQ(sent(), (std::vector<std::string>{"head-payload@7401", "two@7400"}));
    EXPECT_TRUE(QAVNetioSender_isHoldingSends());
    EXPECT_TRUE(sendTo(nullptr, {second}, "three"));
    EXPECT_EQ(fakeA.sends().size(), 2u);
    EXPECT_TRUE(QAVNetioSender_releaseSends(worker));
    EXPECT_EQ(sent(), (std::vector<std::string>{"head-payload@7401", "two@7400", "three@7401"}));
    for (const NetioFakeSend &s : fakeA.sends()) {
        EXPECT_EQ(s.bufferCount, 1);
    }
    EXPECT_FALSE(QAVNetioSender_isHoldingSends());
    EXPECT_FALSE(QAVNetioSender_hasHeldSends());

    // Too large to hold, too many destinations, a full store: the held ones go first.
    fakeA.clearSends();
    ASSERT_TRUE(QAVNetioSender_holdSends());
    EXPECT_TRUE(sendTo(nullptr, {first}, "small"));
    EXPECT_TRUE(sendTo(nullptr, {first}, std::string(QAV_NETIO_SENDER_HELD_OCTETS_MAX + 1, 'L')));
    EXPECT_EQ(fakeA.sends().size(), 2u);
    EXPECT_TRUE(sendTo(nullptr, {first}, "held"));
    EXPECT_TRUE(sendTo(
        nullptr, std::vector<REDAWeakReference>(QAV_NETIO_SENDER_HELD_DESTINATIONS_MAX + 1, second), "wide"));
    EXPECT_EQ(fakeA.sends().size(), 3u + QAV_NETIO_SENDER_HELD_DESTINATIONS_MAX + 1);
    for (int i = 0; i <= QAV_NETIO_SENDER_HELD_SENDS_MAX; ++i) {
        EXPECT_TRUE(sendTo(nullptr, {first}, "n" + std::to_string(i)));
    }
    const size_t beforeRelease = fakeA.sends().size();
    EXPECT_TRUE(QAVNetioSender_releaseSends(worker));
    const std::vector<std::string> all = sent();
    ASSERT_EQ(all.size(), beforeRelease + 1);
    EXPECT_EQ(all[0], "small@7400");
    EXPECT_EQ(all[1].size(), QAV_NETIO_SENDER_HELD_OCTETS_MAX + 1 + 5);
    EXPECT_EQ(all[2], "held@7400");
    EXPECT_EQ(all[3], "wide@7401");
    EXPECT_EQ(beforeRelease,
              3u + QAV_NETIO_SENDER_HELD_DESTINATIONS_MAX + 1 + QAV_NETIO_SENDER_HELD_SENDS_MAX);
    for (int i = 0; i <= QAV_NETIO_SENDER_HELD_SENDS_MAX; ++i) {
        EXPECT_EQ(all[all.size() - 1 - QAV_NETIO_SENDER_HELD_SENDS_MAX + i],
                  "n" + std::to_string(i) + "@7400");
    }

    // A group send is made at once, after what is held.
    QAVNetioDestinationGroup *group = newGroup();
    const REDAWeakReference grouped = add(NetioTest_locatorInfo(1, 10, 0, 0, 3, 7402), group);
    fakeA.clearSends();
    ASSERT_TRUE(QAVNetioSender_holdSends());
    EXPECT_TRUE(sendTo(nullptr, {first}, "before"));
    EXPECT_TRUE(sendTo(group, {}, "grouped"));
    EXPECT_EQ(sent(), (std::vector<std::string>{"before@7400", "grouped@7402"}));
    EXPECT_TRUE(QAVNetioSender_releaseSends(worker));
    QAVNetioSender_removeDestination(sender, group, &grouped, worker);
    QAVNetioSender_removeDestination(sender, NULL, &first, worker);
    QAVNetioSender_removeDestination(sender, NULL, &second, worker);
}

// A held send that fails (here, its sender shut down meanwhile) says so at the release, and only
// at that release.
TEST_F(NetioSenderTest, AHeldSendThatFailsSaysSoAtTheRelease) {
    install(fakeA, "");
    newSender();
    const REDAWeakReference destination = add(NetioTest_locatorInfo(1, 10, 0, 0, 1, 7400));
    HeldSendsGuard guard{worker};
    LogCapture capture(&QAVLog_g_maskNetio);
    ASSERT_TRUE(QAVNetioSender_holdSends());
    EXPECT_TRUE(sendTo(nullptr, {destination}, "late"));
    EXPECT_TRUE(QAVNetioSender_hasHeldSends());
    EXPECT_TRUE(QAVNetioSender_shutdown(sender, worker));
    EXPECT_FALSE(QAVNetioSender_releaseSends(worker));
    ASSERT_TRUE(QAVNetioSender_holdSends());
    EXPECT_TRUE(QAVNetioSender_releaseSends(worker));
    cleanupUntil([&] { return stopLog.calls > 0; });
    QAVNetioSender_delete(sender);
    sender = nullptr;
}

// A thread's store of held sends is freed when the thread ends; what the thread sends after that
// (the main thread does when the process's exit handlers and static destructors delete
// participants) goes out at once instead of into a store that is gone or made anew and lost.
TEST_F(NetioSenderTest, SendsAfterTheThreadsEndFreedItsStoreGoOutAtOnce) {
    install(fakeA, "");
    newSender();
    const REDAWeakReference destination = add(NetioTest_locatorInfo(1, 10, 0, 0, 1, 7400));
    struct AtThreadEnd {
        std::function<void()> run;
        ~AtThreadEnd() { run(); }
    };
    bool heldAtTheEnd = true;
    size_t sentAtTheEnd = 0;
    bool releasedAtTheEnd = false;
    std::thread thread([&] {
        // Made before the thread's first held send, so it is destroyed after the store's release.
        thread_local AtThreadEnd atEnd;
        atEnd.run = [&] {
            QAVNetioSender_holdSends();
            sendTo(nullptr, {destination}, "late");
            heldAtTheEnd = QAVNetioSender_hasHeldSends();
            sentAtTheEnd = fakeA.sends().size();
            releasedAtTheEnd = QAVNetioSender_releaseSends(worker);
        };
        QAVNetioSender_holdSends();
        sendTo(nullptr, {destination}, "early");
        QAVNetioSender_releaseSends(worker);
    });
    thread.join();
    EXPECT_FALSE(heldAtTheEnd);
    EXPECT_EQ(sentAtTheEnd, 2u);
    EXPECT_TRUE(releasedAtTheEnd);
    ASSERT_EQ(fakeA.sends().size(), 2u);
    EXPECT_EQ(fakeA.sends()[0].octets, "early");
    EXPECT_EQ(fakeA.sends()[1].octets, "late");
    QAVNetioSender_removeDestination(sender, NULL, &destination, worker);
}

TEST_F(NetioSenderTest, LeastCommonCapabilityIsTheSmallestOverTheDestinationsTransports) {
    install(fakeA, "");
    install(fakeB, "");
    newSender();
    const REDAWeakReference a = add(NetioTest_locatorInfo(1, 10, 0, 0, 1, 7400, "fakea"));
    const REDAWeakReference b = add(NetioTest_locatorInfo(1, 10, 0, 0, 2, 7400, "fakeb"));
    const REDAWeakReference gone = add(NetioTest_locatorInfo(1, 10, 0, 0, 3, 7400, "fakeb"));
    QAVNetioSender_removeDestination(sender, NULL, &gone, worker);

    struct Case {
        const char *name;
        std::vector<REDAWeakReference> references;
        int32_t size;
        int32_t gather;
    };
    const Case cases[] = {
        {"none", {}, QAV_NETIO_SENDER_CAPABILITY_UNLIMITED, QAV_NETIO_SENDER_CAPABILITY_UNLIMITED},
        {"fakea", {a}, 65507, 16},
        {"both", {a, b}, 9000, 3},
        {"stale skipped", {gone, a}, 65507, 16},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        int32_t size = 0, gather = 0;
        EXPECT_TRUE(QAVNetioSender_queryLeastCommonCapability(
            sender, &size, &gather, NULL, c.references.empty() ? NULL : c.references.data(),
            (int32_t)c.references.size(), worker));
        EXPECT_EQ(size, c.size);
        EXPECT_EQ(gather, c.gather);
    }
    QAVNetioSender_removeDestination(sender, NULL, &a, worker);
    QAVNetioSender_removeDestination(sender, NULL, &b, worker);
}

// A sender that fails after making a table gives up: the tables made are removed, and the
// record goes when the database has finalized them (the leak check sees it otherwise).
TEST_F(NetioSenderTest, NewThatFailsAfterItsFirstTableRemovesWhatItMade) {
    struct Case {
        const char *name;
        REDAFastBufferPoolGrowthProperty destinationGrowth;
        REDAFastBufferPoolGrowthProperty nodeGrowth;
        const char *line;
    };
    // Growth with no initial room is refused by the pools.
    const Case cases[] = {
        {"second table",
         {0, -1, -1},
         {256, -1, -1},
         "QAVNetioSender_new:!create table NetioSender_Destination\n"},
        {"node pool", {32, -1, -1}, {0, -1, -1}, "QAVNetioSender_new:!create pool\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QAVNetioSenderProperty property = QAV_NETIO_SENDER_PROPERTY_DEFAULT;
        property.destinationGrowth = c.destinationGrowth;
        property.destinationGroupNodeGrowth = c.nodeGrowth;
        LogCapture capture(&QAVLog_g_maskNetio);
        EXPECT_EQ(
            QAVNetioSender_new(&clock.clock, tableArea, database, NULL, configurator, &property, worker),
            nullptr);
        EXPECT_TRUE(capture.contains(c.line)) << capture.text();
        cleanupUntil([&] { return capture.contains("QAVNetioSender_onFinalized:stopped sender\n"); });
        EXPECT_TRUE(capture.contains("QAVNetioSender_onFinalized:stopped sender\n"));
        EXPECT_FALSE(
            REDADatabase_findTable(database, NULL, QAV_NETIO_SENDER_SEND_RESOURCE_TABLE_NAME, worker));
        EXPECT_FALSE(REDADatabase_findTable(database, NULL, QAV_NETIO_SENDER_DESTINATION_TABLE_NAME, worker));
    }
}

TEST_F(NetioSenderTest, GetLocatorFromWRCopiesTheDestinationsLocator) {
    install(fakeA, "");
    newSender();
    const QAVNetioLocatorInfo info = NetioTest_locatorInfo(1, 10, 0, 0, 9, 7400);
    const REDAWeakReference d = add(info);
    QAVNetioLocator locator;
    ASSERT_TRUE(QAVNetioSender_getLocatorFromWR(sender, &locator, &d, worker));
    EXPECT_EQ(QAVNetioLocator_compare(&locator, &info.locator, true), 0);
    QAVNetioSender_removeDestination(sender, NULL, &d, worker);
    LogCapture capture(&QAVLog_g_maskNetio);
    EXPECT_FALSE(QAVNetioSender_getLocatorFromWR(sender, &locator, &d, worker));
    EXPECT_TRUE(capture.contains("QAVNetioSender_getLocatorFromWR:!goto WR NetioSender_Destination\n"));
    EXPECT_FALSE(QAVNetioSender_getLocatorFromWR(sender, NULL, &d, worker));
    EXPECT_TRUE(capture.contains("QAVNetioSender_getLocatorFromWR:!precondition\n"));
}

TEST_F(NetioSenderTest, ShutdownDestroysEverySendResourceAndStopsOnceFinalized) {
    install(fakeA, "");
    install(fakeB, "");
    newSender();
    add(NetioTest_locatorInfo(1, 10, 0, 0, 1, 7400));
    add(NetioTest_locatorInfo(1, 10, 0, 0, 2, 7400, "fakea"));
    ASSERT_EQ(fakeA.sendAlive() + fakeB.sendAlive(), 3);
    LogCapture capture(&QAVLog_g_maskNetio);
    EXPECT_TRUE(QAVNetioSender_shutdown(sender, worker));
    EXPECT_FALSE(sendTo(nullptr, {}));  // the tables are gone
    cleanupUntil([&] { return stopLog.calls > 0; });
    EXPECT_EQ(fakeA.sendAlive() + fakeB.sendAlive(), 0);  // destroyed before the sender stopped
    EXPECT_EQ(stopLog.calls, 1);
    EXPECT_EQ(stopLog.stopped, sender);
    EXPECT_TRUE(capture.contains("QAVNetioSender_onFinalized:stopped sender\n"));
    QAVNetioSender_delete(sender);
    sender = nullptr;
}

// The member records of a destination being added sit in the table before its head; a send
// to the destination just before it in key order must not reach them.
TEST_F(NetioSenderTest, SendDoesNotReachMembersOfADestinationBeingAdded) {
    install(fakeA, "");
    install(fakeB, "");
    newSender();
    const REDAWeakReference before = add(NetioTest_locatorInfo(1, 10, 0, 0, 1, 7400, "fakea"));
    REDAWorker *other = newWorker("other");
    size_t sendsDuringAdd = 0;
    fakeB.onCreateSend = [&] {
        // fakeA's member of the new destination exists now; its head does not yet.
        char octets[] = "x";
        const VORN_Transport_Buffer buffer = {1, octets};
        EXPECT_TRUE(QAVNetioSender_send(sender, NULL, &before, 1, &buffer, 1, 0, other));
        sendsDuringAdd = fakeA.sends().size();
    };
    const REDAWeakReference added = add(NetioTest_locatorInfo(1, 10, 0, 0, 1, 7401));
    fakeB.onCreateSend = nullptr;
    EXPECT_EQ(sendsDuringAdd, 1u);
    ASSERT_EQ(fakeA.sends().size(), 1u);
    EXPECT_EQ(fakeA.sends()[0].port, 7400u);
    QAVNetioSender_removeDestination(sender, NULL, &before, worker);
    QAVNetioSender_removeDestination(sender, NULL, &added, worker);
}

// A group remembers where its sends went; every change between two sends must show in the
// next one. Each step changes the destinations, then one send through the group is checked
// against where it went: (transport, resource id, last address octet, port), in send order.
TEST_F(NetioSenderTest, GroupSendFollowsEveryChangeOfItsDestinations) {
    install(fakeA, "");
    install(fakeB, "");
    newSender();
    QAVNetioDestinationGroup *group = newGroup();
    QAVNetioDestinationGroup *other = newGroup();
    std::map<std::string, REDAWeakReference> held;  // additions made by the steps, by name
    const auto addTo = [&](const char *name, QAVNetioDestinationGroup *g, const QAVNetioLocatorInfo &info) {
        held[name] = add(info, g);
    };
    const auto removeFrom = [&](const char *name, QAVNetioDestinationGroup *g) {
        QAVNetioSender_removeDestination(sender, g, &held[name], worker);
    };
    using Sent = std::tuple<char, int, int, uint32_t>;
    struct Step {
        const char *change;
        std::function<void()> apply;
        std::vector<Sent> expected;
    };
    const std::vector<Step> steps = {
        {"first destination, fakea only",
         [&] { addTo("a1", group, NetioTest_locatorInfo(1, 10, 0, 0, 1, 7400, "fakea")); },
         {{'a', 0, 1, 7400}}},
        {"nothing changed", [] {}, {{'a', 0, 1, 7400}}},
        {"second destination, both transports",
         [&] { addTo("ab2", group, NetioTest_locatorInfo(1, 10, 0, 0, 2, 7401)); },
         {{'a', 1, 2, 7401}, {'b', 0, 2, 7401}, {'a', 0, 1, 7400}}},
        {"another group's destination",
         [&] { addTo("o", other, NetioTest_locatorInfo(1, 10, 0, 0, 9, 7409)); },
         {{'a', 1, 2, 7401}, {'b', 0, 2, 7401}, {'a', 0, 1, 7400}}},
        {"first destination removed",
         [&] { removeFrom("a1", group); },
         {{'a', 1, 2, 7401}, {'b', 0, 2, 7401}}},
        {"removed and made again: new resources",
         [&] {
             removeFrom("ab2", group);
             cleanup();
             addTo("ab2", group, NetioTest_locatorInfo(1, 10, 0, 0, 2, 7401));
         },
         // fakea 2 and fakeb 1 went to the other group's destination
         {{'a', 3, 2, 7401}, {'b', 2, 2, 7401}}},
        {"removed outside the group: skipped", [&] { removeFrom("ab2", nullptr); }, {}},
    };
    // The group's destinations as a reference array, sent by a worker of its own: each worker
    // remembers its last send, and they must not displace each other here.
    REDAWorker *referenceWorker = newWorker("refs");
    std::vector<REDAWeakReference> references;
    for (const Step &step : steps) {
        SCOPED_TRACE(step.change);
        step.apply();
        // A removal outside the group leaves its node, so its reference stays in the array too.
        references.clear();
        for (REDAInlineListNode *n = REDAInlineList_getFirst(&group->nodes); n != NULL;
             n = REDAInlineListNode_getNext(n)) {
            references.push_back(
                REDAInlineListNode_getRecord<QAVNetioDestinationGroupNode>(n)->destinationWR);
        }
        for (const bool throughGroup : {true, false}) {
            SCOPED_TRACE(throughGroup ? "through the group" : "through references");
            fakeA.clearSends();
            fakeB.clearSends();
            char octets[] = "msg";
            const VORN_Transport_Buffer buffer = {3, octets};
            EXPECT_TRUE(throughGroup
                            ? QAVNetioSender_send(sender, group, NULL, 0, &buffer, 1, 0, worker)
                            : QAVNetioSender_send(sender, NULL, references.data(), (int32_t)references.size(),
                                                  &buffer, 1, 0, referenceWorker));
            // The fakes record separately; a destination's sends per transport keep the group's order.
            std::vector<Sent> sent;
            size_t ia = 0, ib = 0;
            const std::vector<NetioFakeSend> a = fakeA.sends(), b = fakeB.sends();
            for (const Sent &e : step.expected) {
                const bool fromA = std::get<0>(e) == 'a';
                const std::vector<NetioFakeSend> &from = fromA ? a : b;
                size_t &i = fromA ? ia : ib;
                if (i < from.size()) {
                    sent.emplace_back(std::get<0>(e), from[i].resourceId, from[i].address.octets[15],
                                      from[i].port);
                    ++i;
                }
            }
            EXPECT_EQ(sent, step.expected);
            EXPECT_EQ(a.size() + b.size(), step.expected.size());
        }
    }
    EXPECT_EQ(fakeA.counts().useAfterDestroy + fakeB.counts().useAfterDestroy, 0);
    removeFrom("o", other);
}

// Senders ----------------------------------------------------------------------------------

class NetioSenderConcurrencyTest : public NetioSenderTest {};

// Threads send to stable destinations without the tables' lock while another thread adds and
// removes other destinations: every send reaches exactly the stable destinations' resources.
TEST_F(NetioSenderConcurrencyTest, SendsWhileDestinationsComeAndGo) {
    install(fakeA, "");
    install(fakeB, "");
    newSender();
    const std::vector<REDAWeakReference> stable = {add(NetioTest_locatorInfo(1, 10, 0, 0, 1, 7400, "fakea")),
                                                   add(NetioTest_locatorInfo(1, 10, 0, 0, 2, 7400))};
    // Resource ids: fakeA 0 for the first, fakeA 1 and fakeB 0 for the second.
    constexpr int THREADS = 3;
    constexpr int SENDS = 300;
    std::vector<REDAWorker *> workers;
    for (int t = 0; t < THREADS; ++t) {
        workers.push_back(newWorker(("snd" + std::to_string(t)).c_str()));
    }
    REDAWorker *churnWorker = newWorker("churn");
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&, t] {
            char octets[] = "data";
            const VORN_Transport_Buffer buffer = {4, octets};
            for (int i = 0; i < SENDS; ++i) {
                if (!QAVNetioSender_send(sender, NULL, stable.data(), 2, &buffer, 1, 0, workers[t])) {
                    ++failures;
                }
            }
        });
    }
    threads.emplace_back([&] {
        for (int i = 0; i < 100; ++i) {
            const QAVNetioLocatorInfo info = NetioTest_locatorInfo(1, 10, 0, 0, 1, (uint32_t)(7401 + i % 5));
            REDAWeakReference d = REDA_WEAK_REFERENCE_INVALID;
            if (!QAVNetioSender_addDestination(sender, NULL, NULL, NULL, 0, &d, NULL, &info, churnWorker)) {
                ++failures;
            }
            QAVNetioSender_removeDestination(sender, NULL, &d, churnWorker);
        }
    });
    for (std::thread &thread : threads) {
        thread.join();
    }
    EXPECT_EQ(failures.load(), 0);
    std::map<int, int> perResourceA, perResourceB;
    for (const NetioFakeSend &s : fakeA.sends()) {
        ++perResourceA[s.resourceId];
    }
    for (const NetioFakeSend &s : fakeB.sends()) {
        ++perResourceB[s.resourceId];
    }
    EXPECT_EQ(perResourceA, (std::map<int, int>{{0, THREADS * SENDS}, {1, THREADS * SENDS}}));
    EXPECT_EQ(perResourceB, (std::map<int, int>{{0, THREADS * SENDS}}));
    for (const REDAWeakReference &d : stable) {
        QAVNetioSender_removeDestination(sender, NULL, &d, worker);
    }
    cleanup();  // a send resource goes when the database deletes its record
    EXPECT_EQ(fakeA.sendAlive() + fakeB.sendAlive(), 0);
}

// A send that is inside the transport on a resource while another thread removes the last
// destination using it: the resource must outlive that send. The removing thread also runs
// the database cleanups, as the cleanup thread would; a resource is destroyed only once no send
// can still be on it.
TEST_F(NetioSenderConcurrencyTest, RemovedResourceOutlivesTheSendsInsideIt) {
    install(fakeA, "");
    newSender();
    const ScopedValue slowSends(fakeA.onSend,
                                [] { std::this_thread::sleep_for(std::chrono::microseconds(200)); });
    std::mutex currentMutex;
    REDAWeakReference current = REDA_WEAK_REFERENCE_INVALID;
    std::atomic<bool> done{false};
    std::vector<std::thread> threads;
    const ThreadJoinGuard joinThreads(threads, [&] { done.store(true); });
    for (int t = 0; t < 2; ++t) {
        REDAWorker *sendWorker = newWorker(("snd" + std::to_string(t)).c_str());
        threads.emplace_back([&, sendWorker] {
            char octets[] = "data";
            const VORN_Transport_Buffer buffer = {4, octets};
            while (!done.load()) {
                REDAWeakReference destination;
                {
                    std::lock_guard<std::mutex> lock(currentMutex);
                    destination = current;
                }
                QAVNetioSender_send(sender, NULL, &destination, 1, &buffer, 1, 0, sendWorker);
            }
        });
    }
    REDAWorker *churnWorker = newWorker("churn");
    const QAVNetioLocatorInfo info = NetioTest_locatorInfo(1, 10, 0, 0, 1, 7400);
    for (int i = 0; i < 200; ++i) {
        REDAWeakReference d = REDA_WEAK_REFERENCE_INVALID;
        ASSERT_TRUE(QAVNetioSender_addDestination(sender, NULL, NULL, NULL, 0, &d, NULL, &info, churnWorker));
        {
            std::lock_guard<std::mutex> lock(currentMutex);
            current = d;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(300));
        QAVNetioSender_removeDestination(sender, NULL, &d, churnWorker);
        REDADatabase_cleanup(database, NULL, churnWorker);
    }
    done.store(true);
    for (std::thread &thread : threads) {
        thread.join();
    }
    cleanup();
    EXPECT_FALSE(fakeA.sends().empty());
    EXPECT_EQ(fakeA.counts().useAfterDestroy, 0);
    EXPECT_EQ(fakeA.sendAlive(), 0);
}

// The same through a group, whose sends go to the targets it remembers: the last destination
// of a resource is removed (outside the group, so without the group's owner) while a send
// through the group may be inside the transport on it.
TEST_F(NetioSenderConcurrencyTest, RemovedResourceOutlivesTheGroupSendsInsideIt) {
    install(fakeA, "");
    newSender();
    const ScopedValue slowSends(fakeA.onSend,
                                [] { std::this_thread::sleep_for(std::chrono::microseconds(200)); });
    std::mutex currentMutex;  // the group's owner: the sending thread holds it while it sends
    QAVNetioDestinationGroup *current = nullptr;
    std::atomic<bool> done{false};
    std::vector<std::thread> threads;
    const ThreadJoinGuard joinThreads(threads, [&] { done.store(true); });
    REDAWorker *sendWorker = newWorker("snd");
    threads.emplace_back([&] {
        char octets[] = "data";
        const VORN_Transport_Buffer buffer = {4, octets};
        while (!done.load()) {
            {
                std::lock_guard<std::mutex> lock(currentMutex);
                if (current != nullptr) {
                    QAVNetioSender_send(sender, current, NULL, 0, &buffer, 1, 0, sendWorker);
                }
            }
            std::this_thread::yield();  // let the owner in
        }
    });
    REDAWorker *churnWorker = newWorker("churn");
    const QAVNetioLocatorInfo info = NetioTest_locatorInfo(1, 10, 0, 0, 1, 7400);
    for (int i = 0; i < 200; ++i) {
        QAVNetioDestinationGroup *group = QAVNetioSender_createDestinationGroup(sender);
        ASSERT_NE(group, nullptr);
        REDAWeakReference d = REDA_WEAK_REFERENCE_INVALID;
        ASSERT_TRUE(
            QAVNetioSender_addDestination(sender, NULL, NULL, NULL, 0, &d, group, &info, churnWorker));
        {
            std::lock_guard<std::mutex> lock(currentMutex);
            current = group;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(600));
        QAVNetioSender_removeDestination(sender, NULL, &d, churnWorker);
        REDADatabase_cleanup(database, NULL, churnWorker);
        std::this_thread::sleep_for(std::chrono::microseconds(100));
        {
            std::lock_guard<std::mutex> lock(currentMutex);
            current = nullptr;
        }
        QAVNetioSender_deleteDestinationGroup(sender, group);
    }
    done.store(true);
    for (std::thread &thread : threads) {
        thread.join();
    }
    cleanup();
    EXPECT_FALSE(fakeA.sends().empty());
    EXPECT_EQ(fakeA.counts().useAfterDestroy, 0);
    EXPECT_EQ(fakeA.sendAlive(), 0);
}

}  // namespace
