#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/tests/log_capture.h"
#include "platform/tests/thread_join_guard.h"
#include "wire/netio/receiver.h"
#include "wire/tests/netio_fake_transport.h"

namespace {

// The lines QAVOsapiThread_sleep traced: it traces every sleep it is asked for, so a receive
// without such a line did not sleep, however long the machine took.
std::vector<std::string> sleepTraces(const LogCapture &capture) {
    std::vector<std::string> traces;
    for (const std::string &line : capture.lines()) {
        if (line.rfind("QAVOsapiThread_sleep:", 0) == 0) {
            traces.push_back(line);
        }
    }
    return traces;
}

class NetioReceiverTest : public NetioFixture {
protected:
    void TearDown() override {
        if (receiver != nullptr) {
            if (receiver->state == QAV_NETIO_RECEIVER_STATE_RUNNING) {
                EXPECT_TRUE(QAVNetioReceiver_preShutdownWakeup(receiver, worker));
            }
            EXPECT_TRUE(QAVNetioReceiver_shutdown(receiver, worker));
            cleanupUntil([&] { return receiver->state == QAV_NETIO_RECEIVER_STATE_FINALIZED; });
            EXPECT_EQ(receiver->state, QAV_NETIO_RECEIVER_STATE_FINALIZED);
            QAVNetioReceiver_delete(receiver);
        }
        NetioFixture::TearDown();
    }

    void newReceiver(uint32_t flags = QAV_NETIO_RECEIVER_PROPERTY_DEFAULT.flags) {
        QAVNetioReceiverProperty property = QAV_NETIO_RECEIVER_PROPERTY_DEFAULT;
        property.flags = flags;
        const QAVNetioStopListener listener = {NetioStopLog::onStopped, &stopLog};
        receiver = QAVNetioReceiver_new(&clock.clock, tableArea, database, &listener, configurator, &property,
                                        worker);
        ASSERT_NE(receiver, nullptr);
    }

    REDAWeakReference add(const QAVNetioLocatorInfo &info, bool expected = true) {
        REDAWeakReference entryport = REDA_WEAK_REFERENCE_INVALID;
        EXPECT_EQ(QAVNetioReceiver_addEntryport(receiver, &entryport, &info, worker), expected);
        return entryport;
    }

    int32_t entryportRecords() { return recordCount(receiver->entryportCursorPerWorker); }
    int32_t resourceCount() { return QAVNetioReceiver_getEntryportCount(receiver, worker); }

    // refCount of every receive resource, in key order.
    std::vector<int32_t> refCounts() {
        std::vector<int32_t> result;
        for (const QAVNetioReceiveResourceState &state :
             readWriteAreas<QAVNetioReceiveResourceState>(receiver->receiveResourceCursorPerWorker)) {
            result.push_back(state.refCount);
        }
        return result;
    }

    NetioFakeTransport fakeA{"fakea", VORN_TRANSPORT_CLASSID_UDPv4, 65507, 16};
    NetioFakeTransport fakeB{"fakeb", VORN_TRANSPORT_CLASSID_UDPv4, 9000, 8};
    QAVNetioReceiver *receiver = nullptr;
    NetioStopLog stopLog;
};

TEST_F(NetioReceiverTest, EntryportsOnOnePortShareOneResourceUntilTheLastGoes) {
    install(fakeA, "");
    newReceiver();
    const QAVNetioLocatorInfo unicast = NetioTest_locatorInfo(1, 127, 0, 0, 1, 7410);
    const QAVNetioLocatorInfo multicast = NetioTest_locatorInfo(1, 239, 255, 0, 1, 7410);
    const REDAWeakReference first = add(unicast);
    const REDAWeakReference second = add(multicast);

    EXPECT_EQ(resourceCount(), 1);  // one receive thread serves both
    EXPECT_EQ(refCounts(), std::vector<int32_t>({2}));
    EXPECT_EQ(fakeA.counts().recvCreated, 1);
    EXPECT_EQ(fakeA.counts().recvShared, 1);
    EXPECT_EQ(fakeA.recvPorts(0), std::vector<uint32_t>({7410, 7410}));
    EXPECT_EQ(fakeA.recvMulticast(0), std::vector<bool>({false, true}));
    EXPECT_EQ(entryportRecords(), 4);  // two heads, two members

    EXPECT_EQ(QAVNetioReceiver_removeEntryport(receiver, &first, worker), QAV_NETIO_RECEIVER_FAIL_REASON_OK);
    EXPECT_EQ(fakeA.counts().recvUnshared, 1);
    EXPECT_EQ(fakeA.counts().unblocks, 0);
    EXPECT_EQ(refCounts(), std::vector<int32_t>({1}));
    EXPECT_FALSE(fakeA.recvDestroyed(0));

    EXPECT_EQ(QAVNetioReceiver_removeEntryport(receiver, &second, worker), QAV_NETIO_RECEIVER_FAIL_REASON_OK);
    EXPECT_EQ(fakeA.counts().unblocks, 1);
    EXPECT_TRUE(fakeA.recvDestroyed(0));
    EXPECT_EQ(resourceCount(), 0);
    EXPECT_EQ(entryportRecords(), 0);
}

TEST_F(NetioReceiverTest, MulticastAddressGoesToTheTransportOnlyForMulticastLocators) {
    install(fakeA, "");
    fakeA.shareRecvByPort = false;
    newReceiver();
    const uint8_t firstOctets[] = {127, 224, 239, 223, 240};
    uint32_t port = 7410;
    for (uint8_t first : firstOctets) {
        add(NetioTest_locatorInfo(1, first, 255, 0, 1, port++));
    }
    ASSERT_EQ(resourceCount(), 5);
    const bool expected[] = {false, true, true, false, false};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(fakeA.recvMulticast(i), std::vector<bool>({expected[i]})) << (int)firstOctets[i];
    }
}

TEST_F(NetioReceiverTest, SameLocatorInfoTwiceIsOneEntryportCountedTwice) {
    install(fakeA, "");
    newReceiver();
    const QAVNetioLocatorInfo info = NetioTest_locatorInfo(1, 127, 0, 0, 1, 7410);
    const REDAWeakReference first = add(info);
    LogCapture capture(&QAVLog_g_maskNetio);
    const REDAWeakReference second = add(info);
    EXPECT_EQ(REDAWeakReference_compare(&first, &second), 0);
    EXPECT_TRUE(capture.contains("QAVNetioReceiver_addEntryport:NetioReceiver_Entryport reused\n"))
        << capture.text();
    EXPECT_EQ(fakeA.counts().recvCreated, 1);

    EXPECT_EQ(QAVNetioReceiver_removeEntryport(receiver, &first, worker), QAV_NETIO_RECEIVER_FAIL_REASON_OK);
    EXPECT_TRUE(capture.contains("QAVNetioReceiver_removeEntryport:NetioReceiver_Entryport ref count 1\n"));
    EXPECT_EQ(resourceCount(), 1);
    EXPECT_EQ(entryportRecords(), 2);
    EXPECT_EQ(QAVNetioReceiver_removeEntryport(receiver, &second, worker), QAV_NETIO_RECEIVER_FAIL_REASON_OK);
    EXPECT_EQ(resourceCount(), 0);
    EXPECT_EQ(entryportRecords(), 0);
    EXPECT_TRUE(fakeA.recvDestroyed(0));
}

TEST_F(NetioReceiverTest, RemoveEntryportArgumentsAndStaleReferences) {
    install(fakeA, "");
    newReceiver();
    const REDAWeakReference invalid = REDA_WEAK_REFERENCE_INVALID;
    EXPECT_EQ(QAVNetioReceiver_removeEntryport(receiver, &invalid, worker),
              QAV_NETIO_RECEIVER_FAIL_REASON_OK);
    EXPECT_EQ(QAVNetioReceiver_removeEntryport(receiver, NULL, worker),
              QAV_NETIO_RECEIVER_FAIL_REASON_BAD_PARAMETER);
    const REDAWeakReference entryport = add(NetioTest_locatorInfo(1, 127, 0, 0, 1, 7410));
    EXPECT_EQ(QAVNetioReceiver_removeEntryport(receiver, &entryport, worker),
              QAV_NETIO_RECEIVER_FAIL_REASON_OK);
    LogCapture capture(&QAVLog_g_maskNetio);
    EXPECT_EQ(QAVNetioReceiver_removeEntryport(receiver, &entryport, worker),
              REDA_CURSOR_FAIL_REASON_STALE_WEAK_REFERENCE);
    EXPECT_TRUE(capture.contains("QAVNetioReceiver_removeEntryport:!goto WR NetioReceiver_Entryport\n"));
}

// A failure at a later route undoes the member records and resource uses made before it,
// whether the earlier resource was new or shared with another entry port.
TEST_F(NetioReceiverTest, PartlyFailedAddEntryportLeavesNothingBehind) {
    install(fakeA, "");
    install(fakeB, "");
    newReceiver();
    // An entry port for fakeA alone (by alias) holds a resource on port 7410.
    const REDAWeakReference existing = add(NetioTest_locatorInfo(1, 127, 0, 0, 1, 7410, "fakea"));
    ASSERT_EQ(resourceCount(), 1);

    struct Case {
        const char *name;
        uint32_t port;
        bool sharesFakeA;
    };
    const Case cases[] = {{"new resource on fakeA", 7420, false}, {"shared resource on fakeA", 7410, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const NetioFakeTransport::Counts before = fakeA.counts();
        fakeB.failRecvCreateAt = fakeB.recvCreateCalls() + 1;
        LogCapture capture(&QAVLog_g_maskNetio);
        REDAWeakReference entryport = REDA_WEAK_REFERENCE_INVALID;
        const QAVNetioLocatorInfo both = NetioTest_locatorInfo(1, 239, 255, 0, 1, c.port);
        EXPECT_FALSE(QAVNetioReceiver_addEntryport(receiver, &entryport, &both, worker));
        EXPECT_TRUE(
            capture.contains("QAVNetioReceiver_addEntryport:!create NetioReceiver_ReceiveResource\n"));
        EXPECT_TRUE(capture.text().find("Recv Resource") != std::string::npos);

        // Only the other entry port's head and member are left, with its resource alone.
        EXPECT_EQ(entryportRecords(), 2);
        EXPECT_EQ(resourceCount(), 1);
        EXPECT_EQ(refCounts(), std::vector<int32_t>({1}));
        const NetioFakeTransport::Counts after = fakeA.counts();
        if (c.sharesFakeA) {
            EXPECT_EQ(after.recvShared - before.recvShared, 1);
            EXPECT_EQ(after.recvUnshared - before.recvUnshared, 1);
            EXPECT_EQ(after.recvCreated, before.recvCreated);
        } else {
            EXPECT_EQ(after.recvCreated - before.recvCreated, 1);
            EXPECT_EQ(after.recvDestroyed - before.recvDestroyed, 1);
        }
        EXPECT_EQ(fakeA.recvAlive(), 1);
        EXPECT_EQ(fakeB.recvAlive(), 0);
    }
    // And the existing entry port still works as before.
    EXPECT_EQ(QAVNetioReceiver_removeEntryport(receiver, &existing, worker),
              QAV_NETIO_RECEIVER_FAIL_REASON_OK);
    EXPECT_EQ(resourceCount(), 0);
    EXPECT_EQ(fakeA.recvAlive(), 0);
}

// Two routes of one transport cover the entry port: one member, one use of the resource.
TEST_F(NetioReceiverTest, TwoRoutesOfOneTransportServeTheEntryportOnce) {
    const REDAWeakReference handle = install(fakeA, "");
    ASSERT_TRUE(QAVNetioConfigurator_addEntryportRoute(configurator, NULL, &handle, worker));
    newReceiver();
    const REDAWeakReference entryport = add(NetioTest_locatorInfo(1, 127, 0, 0, 1, 7410));
    EXPECT_EQ(entryportRecords(), 2);
    EXPECT_EQ(refCounts(), std::vector<int32_t>({1}));
    EXPECT_EQ(QAVNetioReceiver_removeEntryport(receiver, &entryport, worker),
              QAV_NETIO_RECEIVER_FAIL_REASON_OK);
    EXPECT_EQ(fakeA.recvAlive(), 0);
}

TEST_F(NetioReceiverTest, EntryportWithoutRouteIsRecordedWithoutResource) {
    install(fakeA, "fakeonly");
    newReceiver();
    const REDAWeakReference entryport = add(NetioTest_locatorInfo(1, 127, 0, 0, 1, 7410, "other"));
    EXPECT_EQ(resourceCount(), 0);
    EXPECT_EQ(entryportRecords(), 1);
    EXPECT_EQ(QAVNetioReceiver_removeEntryport(receiver, &entryport, worker),
              QAV_NETIO_RECEIVER_FAIL_REASON_OK);
    EXPECT_EQ(entryportRecords(), 0);
}

TEST_F(NetioReceiverTest, ReceiveFastDeliversStampsAndReleases) {
    install(fakeA, "");
    newReceiver();
    add(NetioTest_locatorInfo(1, 127, 0, 0, 1, 7410));
    char storage[512];
    const VORN_Transport_Buffer buffer = {sizeof(storage), storage};
    fakeA.deliver(0, "hello");

    LogCapture capture(&QAVLog_g_maskNetio);
    QAVNetioReceivedMessage message;
    memset(&message, 0xAB, sizeof(message));
    REDAWeakReference resource = REDA_WEAK_REFERENCE_INVALID;
    ASSERT_EQ(QAVNetioReceiver_receiveFast(receiver, &message, &resource, &buffer, worker), 1);
    EXPECT_EQ(std::string(message.descriptor.buffer.pointer, message.descriptor.buffer.length), "hello");
    EXPECT_EQ(message.descriptor.buffer.pointer, storage);
    EXPECT_EQ(message.descriptor.loan_handle, VORN_TRANSPORT_MESSAGE_NOT_LOANED);
    EXPECT_EQ(message.receptionTime.sec, 5);
    EXPECT_EQ(message.receptionTime.frac, 0x418900u);
    EXPECT_TRUE(capture.contains("QAVNetioReceiver_receiveFast:main received 5 bytes\n")) << capture.text();

    // The resource stays claimed until disowned: another worker finds none free.
    REDAWorker *other = newWorker("other");
    QAVNetioReceivedMessage otherMessage;
    REDAWeakReference otherResource;
    EXPECT_EQ(QAVNetioReceiver_receiveFast(receiver, &otherMessage, &otherResource, &buffer, other), 0);

    QAVNetioReceiver_returnLoan(receiver, &resource, &message.descriptor, worker);  // not a loan: nothing
    QAVNetioReceiver_disownResource(receiver, &resource, worker);
    fakeA.deliver(0, "again");
    ASSERT_EQ(QAVNetioReceiver_receiveFast(receiver, &otherMessage, &otherResource, &buffer, other), 1);
    EXPECT_EQ(REDAWeakReference_compare(&resource, &otherResource), 0);
    QAVNetioReceiver_disownResource(receiver, &otherResource, other);
}

TEST_F(NetioReceiverTest, ReceiveFastWithEveryResourceServicedPausesThenReturnsZero) {
    install(fakeA, "");
    newReceiver();
    char storage[64];
    const VORN_Transport_Buffer buffer = {sizeof(storage), storage};
    QAVNetioReceivedMessage message;
    REDAWeakReference resource;
    // No resource at all is the same as none free.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(QAVNetioReceiver_receiveFast(receiver, &message, &resource, &buffer, worker), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(80));
    EXPECT_EQ(resource.index, -1);
}

// Once entry ports have gone, as when a participant ends, receive threads outnumber resources
// and pause between their looks for one; the shutdown's wake-up ends a pause at once, so that
// the participant does not wait for it. One thread per receiver, each caught at the start of a
// pause. A pause slept through lasts its whole 93.75 ms however loaded the machine: a woken one
// is shorter in at least one of five rounds (their sum, which a loaded machine's scheduling
// stretched past a bound of 200 ms, is only told).
TEST_F(NetioReceiverTest, TheShutdownWakeUpEndsThePauseOfAThreadWithoutAResource) {
    install(fakeA, "");
    std::chrono::steady_clock::duration took{};
    std::chrono::steady_clock::duration shortestPause = std::chrono::hours(1);
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        newReceiver();
        REDAWorker *thread = newWorker(("pausing" + std::to_string(round)).c_str());
        std::atomic<int> pauses{0};
        std::atomic<bool> ended{false};
        // When each of the thread's calls began and ended: its own until it has ended.
        std::vector<std::pair<std::chrono::steady_clock::time_point, std::chrono::steady_clock::time_point>>
            calls;
        QAVNetioReceiver *current = receiver;
        std::thread receiving([current, thread, &pauses, &ended, &calls] {
            char storage[64];
            const VORN_Transport_Buffer buffer = {sizeof(storage), storage};
            QAVNetioReceivedMessage message;
            REDAWeakReference resource;
            for (bool more = true; more;) {
                const auto begun = std::chrono::steady_clock::now();
                more = QAVNetioReceiver_receiveFast(current, &message, &resource, &buffer, thread) == 0;
                calls.emplace_back(begun, std::chrono::steady_clock::now());
                pauses.fetch_add(more ? 1 : 0);
            }
            ended.store(true);
        });
        ThreadJoinGuard guard(receiving, [this] {
            if (receiver->state == QAV_NETIO_RECEIVER_STATE_RUNNING) {
                QAVNetioReceiver_preShutdownWakeup(receiver, worker);
            }
        });
        // The first pause over, the thread is in its second.
        const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (pauses.load() == 0 && std::chrono::steady_clock::now() < bound) {
            std::this_thread::yield();
        }
        ASSERT_GT(pauses.load(), 0);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_TRUE(QAVNetioReceiver_preShutdownWakeup(receiver, worker));
        while (!ended.load() && std::chrono::steady_clock::now() < bound) {
            std::this_thread::yield();
        }
        took += std::chrono::steady_clock::now() - start;
        ASSERT_TRUE(ended.load());
        receiving.join();
        // The call the wake-up came in, if it came in one.
        for (const auto &[begun, returned] : calls) {
            if (begun <= start && start <= returned) {
                shortestPause = std::min(shortestPause, returned - begun);
            }
        }
        if (round < 4) {  // the last one is the fixture's to end
            EXPECT_TRUE(QAVNetioReceiver_shutdown(receiver, worker));
            cleanupUntil([&] { return receiver->state == QAV_NETIO_RECEIVER_STATE_FINALIZED; });
            QAVNetioReceiver_delete(receiver);
            receiver = nullptr;
        }
    }
    EXPECT_LT(shortestPause, std::chrono::microseconds(93750))
        << "the shortest pause met by a wake-up lasted "
        << std::chrono::duration_cast<std::chrono::microseconds>(shortestPause).count()
        << " us; five rounds took " << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
        << " ms";
}

TEST_F(NetioReceiverTest, LeastServicedModeTakesTurnsAndReturnsAtOnceWhenNoneIsFree) {
    install(fakeA, "");
    fakeA.shareRecvByPort = false;
    newReceiver(QAV_NETIO_RECEIVER_FLAG_LEAST_SERVICED);
    add(NetioTest_locatorInfo(1, 127, 0, 0, 1, 7410));
    add(NetioTest_locatorInfo(1, 127, 0, 0, 1, 7411));
    char storage[64];
    const VORN_Transport_Buffer buffer = {sizeof(storage), storage};
    std::vector<int> order;
    for (int i = 0; i < 4; ++i) {
        fakeA.deliver(0, "m0");
        fakeA.deliver(1, "m1");
        QAVNetioReceivedMessage message;
        REDAWeakReference resource;
        ASSERT_EQ(QAVNetioReceiver_receiveFast(receiver, &message, &resource, &buffer, worker), 1);
        order.push_back(std::string(message.descriptor.buffer.pointer, 2) == "m0" ? 0 : 1);
        QAVNetioReceiver_disownResource(receiver, &resource, worker);
    }
    EXPECT_EQ(order, std::vector<int>({0, 1, 0, 1}));

    // Both claimed: 0 at once, no sleep.
    REDAWorker *a = newWorker("a");
    REDAWorker *b = newWorker("b");
    QAVNetioReceivedMessage message;
    REDAWeakReference ra, rb, rc;
    ASSERT_EQ(QAVNetioReceiver_receiveFast(receiver, &message, &ra, &buffer, a), 1);
    ASSERT_EQ(QAVNetioReceiver_receiveFast(receiver, &message, &rb, &buffer, b), 1);
    {
        LogCapture sleeps(&QAVLog_g_maskOsapi, QAVLog_LEVEL_PERIODIC);
        EXPECT_EQ(QAVNetioReceiver_receiveFast(receiver, &message, &rc, &buffer, worker), 0);
        EXPECT_EQ(sleepTraces(sleeps), std::vector<std::string>());
    }
    QAVNetioReceiver_disownResource(receiver, &ra, a);
    QAVNetioReceiver_disownResource(receiver, &rb, b);
    // Least-serviced mode never unblocks: the remaining queued messages are the fake's business.
}

// The transport's receive woken by an unblock (as at shutdown): its result comes back and the
// resource is released in the same call.
TEST_F(NetioReceiverTest, UnblockedReceiveReleasesTheResourceInTheSameCall) {
    install(fakeA, "");
    newReceiver();
    add(NetioTest_locatorInfo(1, 127, 0, 0, 1, 7410));
    char storage[64];
    const VORN_Transport_Buffer buffer = {sizeof(storage), storage};
    ASSERT_TRUE(fakeA.plugin()->unblock_receive_rrEA(fakeA.plugin(), fakeA.recvHandle(0), worker));
    QAVNetioReceivedMessage message;
    REDAWeakReference resource;
    EXPECT_EQ(QAVNetioReceiver_receiveFast(receiver, &message, &resource, &buffer, worker),
              VORN_TRANSPORT_RECEIVE_UNBLOCKED);
    EXPECT_EQ(message.descriptor.buffer.length, 0u);
    EXPECT_EQ(resource.index, -1);
    // Released: another worker claims it at once.
    fakeA.deliver(0, "x");
    REDAWorker *other = newWorker("other");
    ASSERT_EQ(QAVNetioReceiver_receiveFast(receiver, &message, &resource, &buffer, other), 1);
    QAVNetioReceiver_disownResource(receiver, &resource, other);
}

// A receive thread keeps its claim from one message to the next. Whichever way the claim
// ends, the resource is destroyed only after it is given back, and never used after that:
// its last entry port gone between two receives (the next pass gives it back without
// receiving), the receiver woken for shutdown, or the thread leaving its loop.
TEST_F(NetioReceiverTest, AKeptClaimReceivesAgainUntilItsResourceGoesOrTheThreadLeaves) {
    install(fakeA, "");
    newReceiver();
    char storage[64];
    const VORN_Transport_Buffer buffer = {sizeof(storage), storage};
    enum How { ENTRYPORT_REMOVED, THREAD_LEAVES, RECEIVER_WOKEN };  // the receiver stays woken
    for (How how : {ENTRYPORT_REMOVED, THREAD_LEAVES, RECEIVER_WOKEN}) {
        SCOPED_TRACE((int)how);
        const int id = fakeA.counts().recvCreated;
        const REDAWeakReference entryport = add(NetioTest_locatorInfo(1, 127, 0, 0, 1, 7410));
        fakeA.deliver(id, "one");
        fakeA.deliver(id, "two");
        QAVNetioReceiveClaim claim = {REDA_WEAK_REFERENCE_INVALID, {nullptr, nullptr}, 0};
        QAVNetioReceivedMessage message;
        for (const char *expected : {"one", "two"}) {
            ASSERT_EQ(QAVNetioReceiver_receiveKeepingClaim(receiver, &message, &claim, &buffer, worker), 1);
            EXPECT_EQ(std::string(message.descriptor.buffer.pointer, message.descriptor.buffer.length),
                      expected);
            EXPECT_EQ(message.receptionTime.sec, 5);
            const std::vector<QAVNetioReceiveResourceState> states =
                readWriteAreas<QAVNetioReceiveResourceState>(receiver->receiveResourceCursorPerWorker);
            ASSERT_EQ(states.size(), 1u);
            EXPECT_EQ(states[0].worker, worker);  // still claimed between the messages
        }
        if (how == THREAD_LEAVES) {
            QAVNetioReceiver_releaseClaim(receiver, &claim, worker);
            EXPECT_EQ(claim.resourceWR.index, -1);
            fakeA.deliver(id, "three");  // free again: another worker claims it at once
            REDAWorker *other = newWorker("other");
            REDAWeakReference resource;
            ASSERT_EQ(QAVNetioReceiver_receiveFast(receiver, &message, &resource, &buffer, other), 1);
            QAVNetioReceiver_disownResource(receiver, &resource, other);
            EXPECT_EQ(QAVNetioReceiver_removeEntryport(receiver, &entryport, worker),
                      QAV_NETIO_RECEIVER_FAIL_REASON_OK);
        } else {
            fakeA.deliver(id, "late");
            if (how == ENTRYPORT_REMOVED) {
                EXPECT_EQ(QAVNetioReceiver_removeEntryport(receiver, &entryport, worker),
                          QAV_NETIO_RECEIVER_FAIL_REASON_OK);
            } else {
                EXPECT_TRUE(QAVNetioReceiver_preShutdownWakeup(receiver, worker));
            }
            EXPECT_FALSE(fakeA.recvDestroyed(id));  // claimed: waits for the thread
            // Given back without receiving "late": nothing else to claim (0), or not running.
            EXPECT_EQ(QAVNetioReceiver_receiveKeepingClaim(receiver, &message, &claim, &buffer, worker),
                      how == ENTRYPORT_REMOVED ? 0 : -1);
            EXPECT_EQ(claim.resourceWR.index, -1);
            EXPECT_EQ(message.descriptor.buffer.length, 0u);
        }
        EXPECT_TRUE(fakeA.recvDestroyed(id));
        EXPECT_EQ(resourceCount(), 0);
    }
    EXPECT_EQ(fakeA.counts().useAfterDestroy, 0);
}

// A lent buffer keeps the resource alive after its entry ports went: whichever of returnLoan
// and disownResource comes last destroys it.
TEST_F(NetioReceiverTest, LoanedResourceOutlivesItsEntryportsUntilReturnedAndDisowned) {
    install(fakeA, "");
    fakeA.lend = true;
    newReceiver();
    char storage[64];
    const VORN_Transport_Buffer buffer = {sizeof(storage), storage};
    for (bool disownFirst : {false, true}) {
        SCOPED_TRACE(disownFirst ? "disown first" : "return first");
        const int id = fakeA.counts().recvCreated;
        const REDAWeakReference entryport = add(NetioTest_locatorInfo(1, 127, 0, 0, 1, 7410));
        fakeA.deliver(id, "lent");
        QAVNetioReceivedMessage message;
        REDAWeakReference resource;
        ASSERT_EQ(QAVNetioReceiver_receiveFast(receiver, &message, &resource, &buffer, worker), 1);
        EXPECT_NE(message.descriptor.buffer.pointer, storage);
        EXPECT_NE(message.descriptor.loan_handle, VORN_TRANSPORT_MESSAGE_NOT_LOANED);
        EXPECT_EQ(fakeA.counts().loansOut, 1);

        EXPECT_EQ(QAVNetioReceiver_removeEntryport(receiver, &entryport, worker),
                  QAV_NETIO_RECEIVER_FAIL_REASON_OK);
        EXPECT_FALSE(fakeA.recvDestroyed(id));
        EXPECT_EQ(resourceCount(), 1);
        if (disownFirst) {
            QAVNetioReceiver_disownResource(receiver, &resource, worker);
            EXPECT_FALSE(fakeA.recvDestroyed(id));
            // Unserviced now, but no entry port uses it: a receive thread must not take it up,
            // not even with a message waiting on it.
            fakeA.deliver(id, "after removal");
            QAVNetioReceivedMessage late;
            REDAWeakReference lateResource;
            EXPECT_EQ(QAVNetioReceiver_receiveFast(receiver, &late, &lateResource, &buffer, worker), 0);
            EXPECT_EQ(lateResource.index, -1);
            EXPECT_EQ(refCounts(), std::vector<int32_t>({0}));
            EXPECT_EQ(fakeA.counts().loansOut, 1);  // the waiting message was not taken
            QAVNetioReceiver_returnLoan(receiver, &resource, &message.descriptor, worker);
        } else {
            QAVNetioReceiver_returnLoan(receiver, &resource, &message.descriptor, worker);
            EXPECT_FALSE(fakeA.recvDestroyed(id));
            QAVNetioReceiver_disownResource(receiver, &resource, worker);
        }
        EXPECT_TRUE(fakeA.recvDestroyed(id));
        EXPECT_EQ(fakeA.counts().loansOut, 0);
        EXPECT_EQ(resourceCount(), 0);
    }
    EXPECT_EQ(fakeA.counts().useAfterDestroy, 0);
}

TEST_F(NetioReceiverTest, ShutdownOnlyAfterWakeupWhichRemovesLeftoverEntryports) {
    install(fakeA, "");
    newReceiver();
    add(NetioTest_locatorInfo(1, 127, 0, 0, 1, 7410));
    add(NetioTest_locatorInfo(1, 127, 0, 0, 1, 7410));  // counted twice

    EXPECT_FALSE(QAVNetioReceiver_shutdown(receiver, worker));
    EXPECT_EQ(receiver->state, QAV_NETIO_RECEIVER_STATE_RUNNING);
    EXPECT_EQ(resourceCount(), 1);

    LogCapture capture(&QAVLog_g_maskNetio);
    EXPECT_TRUE(QAVNetioReceiver_preShutdownWakeup(receiver, worker));
    EXPECT_EQ(receiver->state, QAV_NETIO_RECEIVER_STATE_WOKEN);
    EXPECT_TRUE(capture.contains("QAVNetioReceiver_preShutdownWakeup:unremoved EP\n"));
    EXPECT_TRUE(capture.text().find("Entryport:") != std::string::npos);
    EXPECT_EQ(entryportRecords(), 0);
    EXPECT_TRUE(fakeA.recvDestroyed(0));

    char storage[64];
    const VORN_Transport_Buffer buffer = {sizeof(storage), storage};
    QAVNetioReceivedMessage message;
    REDAWeakReference resource;
    EXPECT_EQ(QAVNetioReceiver_receiveFast(receiver, &message, &resource, &buffer, worker), -1);

    QAVNetioReceiver_delete(receiver);  // refused before finalization
    EXPECT_TRUE(capture.contains("QAVNetioReceiver_delete:!precondition\n"));

    EXPECT_TRUE(QAVNetioReceiver_shutdown(receiver, worker));
    EXPECT_EQ(receiver->state, QAV_NETIO_RECEIVER_STATE_SHUT_DOWN);
    cleanupUntil([&] { return receiver->state == QAV_NETIO_RECEIVER_STATE_FINALIZED; });
    EXPECT_EQ(receiver->state, QAV_NETIO_RECEIVER_STATE_FINALIZED);
    EXPECT_EQ(stopLog.calls, 1);
    EXPECT_EQ(stopLog.stopped, receiver);
    EXPECT_TRUE(capture.contains("QAVNetioReceiver_onFinalized:stopped receiver\n"));
    QAVNetioReceiver_delete(receiver);
    receiver = nullptr;
}

TEST_F(NetioReceiverTest, NewWithoutDatabaseIsAPrecondition) {
    LogCapture capture(&QAVLog_g_maskNetio);
    EXPECT_EQ(QAVNetioReceiver_new(&clock.clock, tableArea, NULL, NULL, configurator, NULL, worker), nullptr);
    EXPECT_EQ(QAVNetioReceiver_new(&clock.clock, NULL, database, NULL, configurator, NULL, worker), nullptr);
    EXPECT_TRUE(capture.contains("QAVNetioReceiver_new:!precondition\n"));
}

// A receiver that cannot make its second table gives up: the first is removed, and the record
// goes when the database has finalized that table (the leak check sees it otherwise).
TEST_F(NetioReceiverTest, NewThatCannotMakeItsSecondTableRemovesTheFirst) {
    QAVNetioReceiverProperty property = QAV_NETIO_RECEIVER_PROPERTY_DEFAULT;
    property.entryportGrowth = {0, -1, -1};  // refused by the table's record pool
    LogCapture capture(&QAVLog_g_maskNetio);
    EXPECT_EQ(QAVNetioReceiver_new(&clock.clock, tableArea, database, NULL, configurator, &property, worker),
              nullptr);
    EXPECT_TRUE(capture.contains("QAVNetioReceiver_new:!create table NetioReceiver_Entryport\n"));
    EXPECT_TRUE(
        REDADatabase_findTable(database, NULL, QAV_NETIO_RECEIVER_RECEIVE_RESOURCE_TABLE_NAME, worker));
    cleanupUntil([&] { return capture.contains("QAVNetioReceiver_onFinalized:stopped receiver\n"); });
    EXPECT_TRUE(capture.contains("QAVNetioReceiver_onFinalized:stopped receiver\n")) << capture.text();
    EXPECT_FALSE(capture.contains("QAVNetioReceiver_onFinalized:!precondition\n"));
    EXPECT_FALSE(
        REDADatabase_findTable(database, NULL, QAV_NETIO_RECEIVER_RECEIVE_RESOURCE_TABLE_NAME, worker));
}

// Receive threads ------------------------------------------------------------------------

class NetioReceiverConcurrencyTest : public NetioReceiverTest {
protected:
    void receiveLoopsShareTwoLendingResources(bool keepClaim);
};

// Several receive loops share two lending resources: every message is delivered once, no
// resource is serviced by two threads at once, every loan comes back, and after the wake-up
// for shutdown every resource is destroyed, by the last thread to give it back. The loops
// claim a resource for every message, or keep it from one message to the next.
void NetioReceiverConcurrencyTest::receiveLoopsShareTwoLendingResources(bool keepClaim) {
    install(fakeA, "");
    fakeA.lend = true;
    fakeA.shareRecvByPort = false;
    newReceiver();
    add(NetioTest_locatorInfo(1, 127, 0, 0, 1, 7410));
    add(NetioTest_locatorInfo(1, 127, 0, 0, 1, 7411));
    constexpr int THREADS = 4;
    constexpr int PER_RESOURCE = 200;
    std::vector<REDAWorker *> workers;
    for (int t = 0; t < THREADS; ++t) {
        workers.push_back(newWorker(("rcv" + std::to_string(t)).c_str()));
    }
    std::atomic<bool> stop{false};
    std::mutex receivedMutex;
    std::multiset<std::string> received;
    std::vector<std::thread> threads;
    const ThreadJoinGuard joinThreads(threads, [&] {
        stop.store(true);
        QAVNetioReceiver_preShutdownWakeup(receiver, worker);
    });
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&, t] {
            char storage[256];
            const VORN_Transport_Buffer buffer = {sizeof(storage), storage};
            QAVNetioReceiveClaim claim = {REDA_WEAK_REFERENCE_INVALID, {nullptr, nullptr}, 0};
            while (!stop.load()) {
                QAVNetioReceivedMessage message;
                const int32_t n = keepClaim ? QAVNetioReceiver_receiveKeepingClaim(receiver, &message, &claim,
                                                                                   &buffer, workers[t])
                                            : QAVNetioReceiver_receiveFast(
                                                  receiver, &message, &claim.resourceWR, &buffer, workers[t]);
                if (n <= 0) {
                    continue;
                }
                {
                    std::lock_guard<std::mutex> lock(receivedMutex);
                    received.insert(
                        std::string(message.descriptor.buffer.pointer, message.descriptor.buffer.length));
                }
                QAVNetioReceiver_returnLoan(receiver, &claim.resourceWR, &message.descriptor, workers[t]);
                if (!keepClaim) {
                    QAVNetioReceiver_disownResource(receiver, &claim.resourceWR, workers[t]);
                }
            }
            QAVNetioReceiver_releaseClaim(receiver, &claim, workers[t]);
        });
    }
    std::multiset<std::string> sent;
    for (int i = 0; i < PER_RESOURCE; ++i) {
        for (int r = 0; r < 2; ++r) {
            const std::string message = "r" + std::to_string(r) + "#" + std::to_string(i);
            sent.insert(message);
            fakeA.deliver(r, message);
        }
    }
    ASSERT_TRUE(fakeA.waitForQueueEmpty());
    // Every queued message was taken; wait (bounded) until each has been recorded.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(receivedMutex);
            if (received.size() == sent.size() || std::chrono::steady_clock::now() > deadline) {
                break;
            }
        }
        std::this_thread::yield();
    }
    // Unblock the threads blocked in receive: removing the entry ports does it.
    ASSERT_TRUE(QAVNetioReceiver_preShutdownWakeup(receiver, worker));
    stop.store(true);
    for (std::thread &thread : threads) {
        thread.join();
    }
    EXPECT_EQ(received, sent);
    EXPECT_EQ(fakeA.maxReceivers(0), 1);
    EXPECT_EQ(fakeA.maxReceivers(1), 1);
    EXPECT_EQ(fakeA.counts().loansOut, 0);
    EXPECT_EQ(fakeA.counts().loansReturned, 2 * PER_RESOURCE);
    EXPECT_EQ(fakeA.recvAlive(), 0);  // the last thread's disown destroyed each resource
    EXPECT_EQ(fakeA.counts().useAfterDestroy, 0);
}

TEST_F(NetioReceiverConcurrencyTest, ReceiveLoopsTakeTurnsAndReturnEveryLoan) {
    receiveLoopsShareTwoLendingResources(false);
}

TEST_F(NetioReceiverConcurrencyTest, ReceiveLoopsKeepingTheirClaimsDeliverEverythingAndLetTheResourcesGo) {
    receiveLoopsShareTwoLendingResources(true);
}

TEST_F(NetioReceiverConcurrencyTest, RemovingTheLastEntryportUnblocksAWaitingReceive) {
    install(fakeA, "");
    newReceiver();
    const REDAWeakReference entryport = add(NetioTest_locatorInfo(1, 127, 0, 0, 1, 7410));
    REDAWorker *receiveWorker = newWorker("rcv");
    std::atomic<int32_t> result{100};
    std::thread thread([&] {
        char storage[64];
        const VORN_Transport_Buffer buffer = {sizeof(storage), storage};
        QAVNetioReceivedMessage message;
        REDAWeakReference resource;
        result.store(QAVNetioReceiver_receiveFast(receiver, &message, &resource, &buffer, receiveWorker));
    });
    const ThreadJoinGuard joinThread(thread,
                                     [&] { QAVNetioReceiver_removeEntryport(receiver, &entryport, worker); });
    ASSERT_TRUE(fakeA.waitForReceivers(0, 1));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(QAVNetioReceiver_removeEntryport(receiver, &entryport, worker),
              QAV_NETIO_RECEIVER_FAIL_REASON_OK);
    thread.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start,
              std::chrono::seconds(5));  // not the fake's 10 s bound
    EXPECT_EQ(result.load(), VORN_TRANSPORT_RECEIVE_UNBLOCKED);
    // The receiving thread's own disown destroyed the resource.
    EXPECT_TRUE(fakeA.recvDestroyed(0));
    EXPECT_EQ(resourceCount(), 0);
    EXPECT_EQ(fakeA.counts().useAfterDestroy, 0);
}

}  // namespace
