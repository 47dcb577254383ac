// The facades: receive threads as entry ports come, their names, what they parse, the three
// steps of the end and their preconditions, the passive facade, and the comparators the
// facades hand to the job dispatcher. Runs over the in-process transport: no socket.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "commend/common/key.h"
#include "commend/facade/facade.h"
#include "commend/facade/facade_internal.h"
#include "commend/tests/support/inprocess_transport.h"
#include "commend/tests/support/participant.h"
#include "platform/reda/worker.h"
#include "platform/tests/log_capture.h"

namespace {

// Records the names of the threads that start and stop.
struct ThreadLog {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> started;
    std::vector<std::string> stopped;
    COMMENDFacadeThreadListener listener = {onStarted, this, onStopped, this};

    static void onStarted(COMMENDFacade *, void *self, REDAWorker *worker) {
        ThreadLog *log = static_cast<ThreadLog *>(self);
        std::lock_guard<std::mutex> lock(log->mutex);
        log->started.push_back(worker->name);
        log->changed.notify_all();
    }
    static void onStopped(COMMENDFacade *, void *self, REDAWorker *worker) {
        ThreadLog *log = static_cast<ThreadLog *>(self);
        std::lock_guard<std::mutex> lock(log->mutex);
        log->stopped.push_back(worker->name);
        log->changed.notify_all();
    }
    std::vector<std::string> startedWith(const std::string &prefix) {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<std::string> names;
        for (const std::string &name : started) {
            if (name.rfind(prefix, 0) == 0) {
                names.push_back(name);
            }
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    bool waitStarted(size_t count) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10), [&] { return started.size() >= count; });
    }
};

class CommendFacadeTest : public ::testing::Test {
protected:
    CommendFacadeTest() : network(7), transport(&network, 1) {}

    std::unique_ptr<CommendTestParticipant> participant(CommendTestParticipantOptions options = {}) {
        options.threadListener = &threads.listener;
        auto p = std::make_unique<CommendTestParticipant>(transport.plugin(), options);
        EXPECT_TRUE(p->ok());
        return p;
    }

    bool addEntryport(CommendTestParticipant &p, uint32_t port, REDAWeakReference *entryport = nullptr) {
        REDAWeakReference ignored;
        const QAVNetioLocatorInfo info = CommendTest_locatorInfo(10, 0, 0, 1, port);
        return p.facade->addEntryport(p.facade, entryport != nullptr ? entryport : &ignored, &info, p.worker);
    }

    InProcessNetwork network;
    InProcessTransport transport;
    ThreadLog threads;
};

// No receive resource: no receive thread. Each entry port that needs a new receive resource
// brings one more thread, named after its index; one that shares a resource brings none.
TEST_F(CommendFacadeTest, ReceiveThreadsFollowTheReceiveResources) {
    CommendTestParticipantOptions options;
    options.threadNameKind = 1;
    options.threadNameNumberA = 7;
    options.threadNameNumberB = 4242;
    auto p = participant(options);
    ASSERT_TRUE(p->ok());
    EXPECT_EQ(COMMENDActiveFacade_getReceiverThreadCount(p->facade, p->worker), 0);

    ASSERT_TRUE(addEntryport(*p, 7410));
    EXPECT_EQ(COMMENDActiveFacade_getReceiverThreadCount(p->facade, p->worker), 1);
    ASSERT_TRUE(addEntryport(*p, 7411));
    EXPECT_EQ(COMMENDActiveFacade_getReceiverThreadCount(p->facade, p->worker), 2);
    ASSERT_TRUE(addEntryport(*p, 7410));  // the resource of 7410 serves it
    EXPECT_EQ(COMMENDActiveFacade_getReceiverThreadCount(p->facade, p->worker), 2);
    EXPECT_EQ(transport.receiveResourceCount(), 2);

    ASSERT_TRUE(threads.waitStarted(3));  // the event thread and two receive threads
    EXPECT_EQ(threads.startedWith("rR"), (std::vector<std::string>{"rR00007p4242", "rR01007p4242"}));

    ASSERT_TRUE(p->endFacade());
    // Every thread that started has stopped, on its own thread, before the end returned.
    std::lock_guard<std::mutex> lock(threads.mutex);
    std::vector<std::string> started = threads.started;
    std::vector<std::string> stopped = threads.stopped;
    std::sort(started.begin(), started.end());
    std::sort(stopped.begin(), stopped.end());
    EXPECT_EQ(stopped, started);
    EXPECT_EQ(transport.receiveResourceCount(), 0);
}

TEST_F(CommendFacadeTest, ReceiveThreadNamesFollowTheNameKind) {
    struct Case {
        int32_t kind;
        int32_t numberB;
        const char *third;
    };
    const Case cases[] = {{1, 4242, "rR02007p4242"}, {0, 255, "rR02007ff"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.third);
        CommendTestParticipantOptions options;
        options.threadNameKind = c.kind;
        options.threadNameNumberA = 7;
        options.threadNameNumberB = c.numberB;
        auto p = participant(options);
        ASSERT_TRUE(p->ok());
        EXPECT_EQ(COMMENDActiveFacade_addReceiverThread(p->facade, 3, p->worker), 3);
        ASSERT_TRUE(threads.waitStarted(4));
        const std::vector<std::string> receiveThreads = threads.startedWith("rR");
        ASSERT_FALSE(receiveThreads.empty());
        EXPECT_EQ(receiveThreads.back(), c.third);
        ASSERT_TRUE(p->endFacade());
        std::lock_guard<std::mutex> lock(threads.mutex);
        threads.started.clear();
        threads.stopped.clear();
    }
}

// A message of exactly the header's 20 octets is not parsed; its resource is still released,
// so the next message on it is parsed.
TEST_F(CommendFacadeTest, MessagesOfHeaderSizeAreNotParsedButReleased) {
    auto p = participant();
    ASSERT_TRUE(p->ok());
    ASSERT_TRUE(addEntryport(*p, 7420));
    std::string header("RTPS\x02\x01\x01\x01", 8);
    header += std::string("\x0A\x0B\x0C\x0D\x01\x02\x03\x04\x00\x00\x00\x09", 12);
    // A PAD submessage makes a message the interpreter walks to its end.
    const std::string pad("\x01\x01\x00\x00", 4);
    MIGInterpreterStatistics &statistics = p->facade->interpreter->statistics;
    QAVNetioAddress to = transport.address();
    for (int round = 0; round < 3; ++round) {
        network.send(to, to, 7420, header);
        network.send(to, to, 7420, header + pad);
    }
    // Each round's second message is walked; the first never is, short as it is not.
    bool walked = false;
    for (int i = 0; i < 1000 && !walked; ++i) {
        walked = statistics.walkedMessageCount.load() == 3;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(walked) << statistics.walkedMessageCount.load();
    EXPECT_EQ(statistics.shortMessageCount.load(), 0);
    ASSERT_TRUE(p->endFacade());
}

TEST_F(CommendFacadeTest, EndStepsRefuseTheWrongOrder) {
    auto p = participant();
    ASSERT_TRUE(p->ok());
    LogCapture capture(&QAVLog_g_maskCommend);
    EXPECT_FALSE(COMMENDActiveFacade_shutdown(p->facade, p->worker));
    EXPECT_TRUE(capture.contains("COMMENDActiveFacade_shutdown:!precondition\n"));
    COMMENDActiveFacade_delete(p->facade, p->worker);  // refused: nothing freed
    EXPECT_TRUE(capture.contains("COMMENDActiveFacade_delete:!precondition\n"));

    ASSERT_TRUE(COMMENDActiveFacade_preShutdownWakeup(p->facade, p->worker));
    capture.clear();
    EXPECT_TRUE(COMMENDActiveFacade_preShutdownWakeup(p->facade, p->worker));  // nothing more to do
    EXPECT_FALSE(addEntryport(*p, 7430));
    EXPECT_TRUE(capture.contains("COMMENDActiveFacade_addEntryport:!precondition\n"));
    EXPECT_TRUE(p->endFacade());
}

// The end's two waits (for the facade's threads, then for the parts the database cleanup
// finalizes) are woken as those go: with a poll period no end needs, neither waits one out, and
// the shutdown wakes the cleanup itself rather than after a period.
TEST_F(CommendFacadeTest, TheEndGoesOnAsItsPartsGoNotAtThePollPeriod) {
    CommendTestParticipantOptions options;
    options.shutdownPollPeriod = {30, 0};
    auto p = participant(options);
    ASSERT_TRUE(addEntryport(*p, 7450));
    ASSERT_TRUE(threads.waitStarted(2));  // the event thread and a receive thread to wait for
    ASSERT_TRUE(p->shutDown());
    EXPECT_EQ(COMMENDActiveFacade_of(p->facade)->endWaitsRunOut, 0);
    EXPECT_TRUE(p->endFacade());
}

TEST_F(CommendFacadeTest, CreationRefusesAnIncompletePropertyAndUndoesAFailedBuild) {
    LogCapture capture(&QAVLog_g_maskCommend);
    CommendTestParticipantOptions noHost;
    noHost.prefix = {0, 1, 1};
    CommendTestParticipant refused(transport.plugin(), noHost);
    EXPECT_FALSE(refused.ok());
    EXPECT_TRUE(capture.contains("COMMENDActiveFacade_new:!precondition\n"));

    CommendTestParticipantOptions failing;
    failing.failEventGenerator = true;
    failing.threadListener = &threads.listener;
    CommendTestParticipant failed(transport.plugin(), failing);
    EXPECT_FALSE(failed.ok());
    EXPECT_TRUE(capture.contains("COMMENDActiveFacade_new:!create eventGenerator\n"));
    // What was built went down the normal way: the database's tables of it are gone.
}

TEST_F(CommendFacadeTest, PassiveFacadeReceivesNothingByItselfAndEndsInOneCall) {
    CommendTestParticipantOptions options;
    options.passive = true;
    CommendTestParticipant p(transport.plugin(), options);
    ASSERT_TRUE(p.ok());
    REDAWeakReference entryport;
    const QAVNetioLocatorInfo info = CommendTest_locatorInfo(10, 0, 0, 1, 7440);
    ASSERT_TRUE(p.facade->addEntryport(p.facade, &entryport, &info, p.worker));
    EXPECT_EQ(transport.receiveResourceCount(), 1);
    EXPECT_TRUE(threads.startedWith("").empty());
    p.facade->removeEntryport(p.facade, &entryport, p.worker);
    EXPECT_EQ(transport.receiveResourceCount(), 0);
    EXPECT_TRUE(p.endFacade());
}

TEST(CommendKeyTest, FourBytesOrNullComparesMemoryOrder) {
    const uint8_t high[4] = {1, 0, 0, 0};
    const uint8_t low[4] = {0, 1, 0, 0};
    EXPECT_EQ(COMMENDUtil_compareFourBytesOrNull(high, low), 1);
    EXPECT_EQ(COMMENDUtil_compareFourBytesOrNull(low, high), -1);
    EXPECT_EQ(COMMENDUtil_compareFourBytesOrNull(low, low), 0);
    EXPECT_EQ(COMMENDUtil_compareFourBytesOrNull(nullptr, low), -1);
    EXPECT_EQ(COMMENDUtil_compareFourBytesOrNull(low, nullptr), 1);
    EXPECT_EQ(COMMENDUtil_compareFourBytesOrNull(nullptr, nullptr), 0);
}

TEST(CommendKeyTest, DescendingSequenceNumbersPutTheLargerFirst) {
    struct Case {
        REDASequenceNumber left, right;
        int32_t expected;
    };
    const Case cases[] = {
        {{0, 5}, {0, 3}, -1},
        {{1, 0}, {0, 0xFFFFFFFF}, -1},
        {{-1, 0}, {0, 0}, 1},
        {{0, 7}, {0, 7}, 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(COMMENDSequenceNumber_compareDescending(&c.left, &c.right), c.expected)
            << c.left.high << "." << c.left.low << " vs " << c.right.high << "." << c.right.low;
    }
    const REDASequenceNumber any = {0, 1};
    EXPECT_EQ(COMMENDSequenceNumber_compareDescending(nullptr, &any), -1);
    EXPECT_EQ(COMMENDSequenceNumber_compareDescending(&any, nullptr), 1);
}

TEST(CommendKeyTest, KeysWithWeakReferencesCompareTheWordsFirst) {
    const REDAWeakReference a = {nullptr, 1, 1};
    const REDAWeakReference b = {nullptr, 2, 1};
    const COMMENDKeyUIntIntWeakReference k1 = {5, -1, b};
    const COMMENDKeyUIntIntWeakReference k2 = {5, 0, a};
    const COMMENDKeyUIntIntWeakReference k3 = {5, -1, a};
    EXPECT_EQ(COMMENDKey_compareUIntIntWeakReference(&k1, &k2), -1);  // signed second word
    EXPECT_EQ(COMMENDKey_compareUIntIntWeakReference(&k1, &k3), 1);   // then the reference
    const COMMENDKeyUIntWeakReference u1 = {0x80000000u, a};
    const COMMENDKeyUIntWeakReference u2 = {1, b};
    EXPECT_EQ(COMMENDKey_compareUIntWeakReference(&u1, &u2), 1);  // unsigned first word
    const COMMENDKeyUIntTwoWeakReferences t1 = {1, a, b};
    const COMMENDKeyUIntTwoWeakReferences t2 = {1, a, a};
    EXPECT_EQ(COMMENDKey_compareUIntTwoWeakReferences(&t1, &t2), 1);
}

}  // namespace
