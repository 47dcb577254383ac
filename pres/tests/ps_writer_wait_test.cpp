// Waiting for acknowledgements and for asynchronous publishing, on writers enabled through the
// service with real histories: the waiting thread sleeps on its worker's semaphore until the
// acknowledgements (or completed sends) the reliability engine reports pass what was written
// before the call, or until its timeout; it never leaves a request behind. The timeout is counted
// on the service's clock, the fixture's, which stands still unless a test moves it: a wait that
// wakes without ending sleeps again for what is left of it by that clock.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "platform/reda/worker.h"
#include "pres/service/ps_event.h"
#include "pres/service/ps_writer_listener.h"
#include "pres/tests/ps_endpoint_fixture.h"
#include "pres/tests/ps_pair_type.h"
#include "pres/writer/ps_writer_wait.h"
#include "writer_history/driver/driver.h"

namespace prestest {
namespace {

constexpr QAVClockTime WAIT_BOUND = {20, 0};
// How long a test waits for a state of the waiting thread.
constexpr std::chrono::seconds STATE_BOUND{10};

// A thread with a worker of its own that runs one wait and keeps its result. A wait that has not
// ended when it should have, or when the waiter goes, is let go by release (when given), so that
// a failing test ends.
class Waiter {
public:
    Waiter(REDAWorkerFactory *factory, std::function<int32_t(REDAWorker *)> wait,
           std::function<void()> release = {})
        : factory_(factory), release_(std::move(release)) {
        worker_ = REDAWorkerFactory_createWorker(factory, "waiter");
        if (worker_ == nullptr) {
            return;
        }
        thread_ = std::thread([this, wait] {
            result_ = wait(worker_);
            done_ = true;
        });
    }
    ~Waiter() {
        if (!done_ && release_) {
            release_();
        }
        join();
        if (worker_ != nullptr) {
            REDAWorkerFactory_destroyWorker(factory_, worker_);
        }
    }
    bool started() const { return worker_ != nullptr; }
    bool done() const { return done_; }
    // Whether the wait ended within the bound, calling meanwhile (when given) at each look; one
    // that did not is let go.
    bool ends(const std::function<void()> &meanwhile = {}) {
        const auto end = std::chrono::steady_clock::now() + STATE_BOUND;
        while (!done_) {
            if (std::chrono::steady_clock::now() >= end) {
                if (release_) {
                    release_();
                }
                return false;
            }
            if (meanwhile) {
                meanwhile();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
    int32_t join() {
        if (thread_.joinable()) {
            thread_.join();
        }
        return result_;
    }

private:
    REDAWorkerFactory *factory_;
    std::function<void()> release_;
    REDAWorker *worker_ = nullptr;
    std::thread thread_;
    std::atomic<bool> done_{false};
    int32_t result_ = -1;
};

class PsWriterWaitTest : public PsEndpointTest {
protected:
    void configure() override { plugin = Pair_plugin(); }
    void SetUp() override {
        PsEndpointTest::SetUp();
        ASSERT_TRUE(PRESTopic_enable(topic, nullptr, worker()));
        publisher = writerGroup("", 0);
        ASSERT_NE(publisher, nullptr);
        ASSERT_TRUE(table()->enableGroup(table(), nullptr, publisher, worker()));
    }
    void TearDown() override {
        for (PRESPsServiceWriterRW *w : madeAsynchronous) {
            w->flowController = nullptr;
        }
        PsEndpointTest::TearDown();
    }

    // An enabled keyed writer of the publisher, keeping all.
    PRESPsServiceWriterRW *writer(int32_t reliability = PRES_RELIABILITY_RELIABLE) {
        PRESPsWriterProperty property = PRES_PS_WRITER_PROPERTY_DEFAULT;
        property.reliability.kind = reliability;
        property.history = {PRES_HISTORY_KEEP_ALL, 1, 1};
        property.resourceLimits = {4, 64, -1, 2, 8, -1, -1, 1};
        PRESLocalEndpoint *endpoint = create(publisher, PRES_ENTITY_KIND_WRITER_WITH_KEY, &property);
        if (endpoint == nullptr || !table()->enableLocalEndpoint(table(), nullptr, endpoint, worker())) {
            ADD_FAILURE() << "the writer is not enabled";
            return nullptr;
        }
        return writerRecord(endpoint);
    }
    // Makes the writer publish asynchronously as enabling makes a writer with a flow controller:
    // its history releases a sample only once it was both acknowledged and sent.
    void makeAsynchronous(PRESPsServiceWriterRW *w) {
        w->flowController = reinterpret_cast<PRESFlowController *>(&flowControllerStandIn);
        w->historyDriver->property.asynchronousPublication = 1;
        madeAsynchronous.push_back(w);
    }

    // Writes count samples into the writer's history and moves the channel's last written number
    // on, as handing them to the engine does.
    void write(PRESPsServiceWriterRW *w, int32_t count) {
        for (int32_t i = 0; i < count; ++i) {
            pairs.push_back(std::make_unique<Pair>(Pair{i + 1, 10 * (i + 1)}));
            ASSERT_EQ(
                Pair_addWrite(w->historyDriver, pairs.back().get(), {100, 0}, nullptr, nullptr, worker()), 1);
            REDASequenceNumber_plusplus(&w->channels.sendSn[0]);
        }
    }
    // The engine's report that every sample before sn is acknowledged.
    void acknowledgeBefore(PRESPsServiceWriterRW *w, int64_t sn) {
        REDASequenceNumber first;
        REDASequenceNumber_fromInt64(&first, sn);
        const COMMENDPresHandle h = {w->handleStorage.recordWR, 0};
        COMMENDWriterSampleListener *l = &service()->writerSampleListener;
        ASSERT_EQ(l->onFirstUnackedSnChange(l, nullptr, &h, &first, worker()), 1);
    }
    // The asynchronous publisher's report that sample sn (and every earlier one) was sent.
    void sentUpTo(PRESPsServiceWriterRW *w, int64_t sn) {
        REDASequenceNumber number;
        REDASequenceNumber_fromInt64(&number, sn);
        const COMMENDPresHandle h = {w->handleStorage.recordWR, 0};
        COMMENDWriterSampleListener *l = &service()->writerSampleListener;
        ASSERT_EQ(l->onBeAsynchPubCompleted(l, &h, &number, 1, worker()), 1);
    }

    // The writer's open requests, read inside its area.
    int32_t requests(PRESPsServiceWriterRW *w) {
        REDAExclusiveArea *area = w->handle->group->exclusiveArea;
        EXPECT_EQ(REDAWorker_enterExclusiveArea(worker(), nullptr, area), 1);
        const int32_t count = REDAInlineList_getSize(&w->waitForAckRequests);
        EXPECT_EQ(REDAWorker_leaveExclusiveArea(worker(), nullptr, area), 1);
        return count;
    }
    // Whether every writer got its request within the bound.
    bool registered(const std::vector<PRESPsServiceWriterRW *> &writers) { return requestsReach(writers, 1); }
    // Whether every writer's count of open requests came to count within the bound.
    bool requestsReach(const std::vector<PRESPsServiceWriterRW *> &writers, int32_t count) {
        const auto end = std::chrono::steady_clock::now() + STATE_BOUND;
        while (std::chrono::steady_clock::now() < end) {
            bool all = true;
            for (PRESPsServiceWriterRW *w : writers) {
                all = all && requests(w) == count;
            }
            if (all) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

    // The writer's count of matched reliable readers it gave up, as its activity listener keeps
    // it, set inside its area.
    void setGivenUp(PRESPsServiceWriterRW *w, int32_t count) {
        REDAExclusiveArea *area = w->handle->group->exclusiveArea;
        ASSERT_EQ(REDAWorker_enterExclusiveArea(worker(), nullptr, area), 1);
        w->status.reliableReaderActivity.notAliveCount = count;
        ASSERT_EQ(REDAWorker_leaveExclusiveArea(worker(), nullptr, area), 1);
    }

    // A sample written while a wait runs: inside the writer's area, as a write holds its record.
    void writeMeanwhile(PRESPsServiceWriterRW *w) {
        REDAExclusiveArea *area = w->handle->group->exclusiveArea;
        ASSERT_EQ(REDAWorker_enterExclusiveArea(worker(), nullptr, area), 1);
        write(w, 1);
        ASSERT_EQ(REDAWorker_leaveExclusiveArea(worker(), nullptr, area), 1);
    }
    // Lets a wait on the writer go, whatever it is at: its reader back and every sample
    // acknowledged.
    void letGo(PRESPsServiceWriterRW *w) {
        setGivenUp(w, 0);
        acknowledgeBefore(w, REDASequenceNumber_toInt64(&w->channels.sendSn[0]) + 1);
    }

    // The service's clock.
    QAVClockTime now() { return f.base.testClock.now(); }
    void moveClockTo(const QAVClockTime &time) { f.base.testClock.set(time.sec, time.frac); }
    // Moves the service's clock a whole timeout on, again and again, until the waiter is done: a
    // wait passes its deadline at the first move after it read its start, whenever it read it.
    // False (the wait let go) when it was not done within the bound.
    bool movesClockUntilDone(Waiter &waiter, const QAVClockTime &timeout) {
        return waiter.ends([&] {
            const QAVClockTime time = now();
            moveClockTo({time.sec + timeout.sec + 1, time.frac});
        });
    }

    REDAWorkerFactory *factory() { return f.base.workerFactory; }
    PRESPsWriterGroup *publisherHandle() { return reinterpret_cast<PRESPsWriterGroup *>(publisher); }

    PRESGroup *publisher = nullptr;
    std::vector<std::unique_ptr<Pair>> pairs;
    std::vector<PRESPsServiceWriterRW *> madeAsynchronous;
    int flowControllerStandIn = 0;
};

// Nothing to wait for: a best-effort writer's acknowledgements, a reliable writer with nothing
// unacknowledged, a synchronous writer's asynchronous sends, a best-effort asynchronous writer.
// Each answers done at once, well within a short timeout, and registers nothing.
TEST_F(PsWriterWaitTest, AWaitWithNothingToWaitForIsDoneAtOnce) {
    struct Case {
        const char *name;
        int32_t reliability;
        bool asynchronous;
        int32_t written;
        int32_t kind;
    };
    const Case cases[] = {
        {"best effort, acknowledgements", PRES_RELIABILITY_BEST_EFFORT, false, 2,
         PRES_PS_WRITER_WAIT_FOR_ACKNOWLEDGMENTS},
        {"reliable, nothing written", PRES_RELIABILITY_RELIABLE, false, 0,
         PRES_PS_WRITER_WAIT_FOR_ACKNOWLEDGMENTS},
        {"synchronous, sends", PRES_RELIABILITY_RELIABLE, false, 2,
         PRES_PS_WRITER_WAIT_FOR_ASYNCHRONOUS_PUBLISHING},
        {"best effort asynchronous, sends", PRES_RELIABILITY_BEST_EFFORT, true, 2,
         PRES_PS_WRITER_WAIT_FOR_ASYNCHRONOUS_PUBLISHING},
    };
    const QAVClockTime shortTimeout = {0, 0x40000000};  // 250 ms: a sleep would end in a timeout
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PRESPsServiceWriterRW *w = writer(c.reliability);
        ASSERT_NE(w, nullptr);
        if (c.asynchronous) {
            makeAsynchronous(w);
        }
        write(w, c.written);
        EXPECT_EQ(PRESPsWriter_waitFor(w->handle, c.kind, &shortTimeout, worker()), PRES_RETCODE_OK);
        EXPECT_EQ(requests(w), 0);
    }
}

// The waiter sleeps while the first unacknowledged number stays at or below the last sample
// written before the call, and wakes once it passes it; its request is gone afterwards.
TEST_F(PsWriterWaitTest, AnAcknowledgementWaitEndsWhenTheFirstUnacknowledgedNumberPassesTheLastWritten) {
    PRESPsServiceWriterRW *w = writer();
    ASSERT_NE(w, nullptr);
    write(w, 3);
    Waiter waiter(factory(), [&](REDAWorker *wk) {
        return PRESPsWriter_waitForAcknowledgments(w->handle, &WAIT_BOUND, wk);
    });
    ASSERT_TRUE(waiter.started());
    ASSERT_TRUE(registered({w}));

    acknowledgeBefore(w, 3);  // samples 1 and 2
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(waiter.done()) << "woken before sample 3 was acknowledged";

    acknowledgeBefore(w, 4);
    EXPECT_EQ(waiter.join(), PRES_RETCODE_OK);
    EXPECT_EQ(requests(w), 0);
}

// A reader the writer gave up (it stopped answering) did not acknowledge what it missed: the
// writer's numbers moving on without it do not end the wait, which ends at its timeout. Once
// the reader is back, a wait ends when its samples are acknowledged.
TEST_F(PsWriterWaitTest, AWaitDoesNotEndWhileTheWriterHasGivenUpAReader) {
    PRESPsServiceWriterRW *w = writer();
    ASSERT_NE(w, nullptr);
    write(w, 3);
    setGivenUp(w, 1);
    {
        Waiter waiter(
            factory(),
            [&](REDAWorker *wk) { return PRESPsWriter_waitForAcknowledgments(w->handle, &WAIT_BOUND, wk); },
            [&] { letGo(w); });
        ASSERT_TRUE(waiter.started());
        acknowledgeBefore(w, 4);  // the numbers moved on without the reader
        EXPECT_TRUE(movesClockUntilDone(waiter, WAIT_BOUND)) << "the wait outlasts its timeout";
        EXPECT_EQ(waiter.join(), PRES_RETCODE_TIMEOUT);
    }
    EXPECT_EQ(requests(w), 0);

    write(w, 1);
    Waiter waiter(factory(), [&](REDAWorker *wk) {
        return PRESPsWriter_waitForAcknowledgments(w->handle, &WAIT_BOUND, wk);
    });
    ASSERT_TRUE(waiter.started());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(waiter.done());
    setGivenUp(w, 0);
    ASSERT_TRUE(registered({w}));
    acknowledgeBefore(w, 5);
    EXPECT_EQ(waiter.join(), PRES_RETCODE_OK);
    EXPECT_EQ(requests(w), 0);
}

// A timeout ends the wait with the timeout code and takes the request back; a later wait on
// the same worker is not woken by anything the first one left.
TEST_F(PsWriterWaitTest, AWaitWhoseTimeoutPassesReportsTheTimeoutAndLeavesNoRequest) {
    PRESPsServiceWriterRW *w = writer();
    ASSERT_NE(w, nullptr);
    write(w, 1);
    const QAVClockTime timeout = {0, 0x19999999};  // 100 ms
    EXPECT_EQ(PRESPsWriter_waitForAcknowledgments(w->handle, &timeout, worker()), PRES_RETCODE_TIMEOUT);
    EXPECT_EQ(requests(w), 0);
    EXPECT_EQ(PRESPsWriter_waitForAcknowledgments(w->handle, &timeout, worker()), PRES_RETCODE_TIMEOUT);
    EXPECT_EQ(requests(w), 0);
}

// A zero timeout still looks once, for a writer and for its publisher: with samples
// unacknowledged the wait times out at once, and with nothing left to wait for it is done.
TEST_F(PsWriterWaitTest, AWaitWithAZeroTimeoutLooksOnce) {
    PRESPsServiceWriterRW *w = writer();
    ASSERT_NE(w, nullptr);
    write(w, 2);
    const QAVClockTime zero = QAVClockTime_ZERO;
    EXPECT_EQ(PRESPsWriter_waitForAcknowledgments(w->handle, &zero, worker()), PRES_RETCODE_TIMEOUT);
    EXPECT_EQ(PRESPsWriterGroup_waitForAcknowledgments(publisherHandle(), &zero, worker()),
              PRES_RETCODE_TIMEOUT);
    acknowledgeBefore(w, 3);
    EXPECT_EQ(PRESPsWriter_waitForAcknowledgments(w->handle, &zero, worker()), PRES_RETCODE_OK);
    EXPECT_EQ(PRESPsWriterGroup_waitForAcknowledgments(publisherHandle(), &zero, worker()), PRES_RETCODE_OK);
    EXPECT_EQ(requests(w), 0);
    EXPECT_EQ(REDAInlineList_getSize(&writerGroupRecord(publisher)->waiters), 0);
}

// A writer destroyed while a thread waits for its acknowledgements takes the thread's request
// with it: the wait ends, at its timeout, with the error code.
TEST_F(PsWriterWaitTest, AWriterDestroyedWhileWaitedOnEndsTheWaitWithAnError) {
    PRESPsServiceWriterRW *w = writer();
    ASSERT_NE(w, nullptr);
    write(w, 1);
    PRESPsWriter *handle = w->handle;
    const QAVClockTime timeout = {0, 0x4ccccccc};  // 300 ms
    Waiter waiter(factory(),
                  [&](REDAWorker *wk) { return PRESPsWriter_waitForAcknowledgments(handle, &timeout, wk); });
    ASSERT_TRUE(waiter.started());
    ASSERT_TRUE(registered({w}));
    EXPECT_TRUE(table()->destroyLocalEndpoint(table(), nullptr, nullptr, &handle->head, worker()));
    EXPECT_EQ(waiter.join(), PRES_RETCODE_ERROR);
}

// A reliable asynchronous writer's wait for its sends ends only once the samples were both
// acknowledged and sent.
TEST_F(PsWriterWaitTest, AnAsynchronousPublishingWaitEndsWhenTheSamplesWereSent) {
    PRESPsServiceWriterRW *w = writer();
    ASSERT_NE(w, nullptr);
    makeAsynchronous(w);
    write(w, 2);
    Waiter waiter(factory(), [&](REDAWorker *wk) {
        return PRESPsWriter_waitForAsynchronousPublishing(w->handle, &WAIT_BOUND, wk);
    });
    ASSERT_TRUE(waiter.started());
    ASSERT_TRUE(registered({w}));

    acknowledgeBefore(w, 3);  // acknowledged, not sent
    sentUpTo(w, 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(waiter.done()) << "woken before sample 2 was sent";

    sentUpTo(w, 2);
    EXPECT_EQ(waiter.join(), PRES_RETCODE_OK);
    EXPECT_EQ(requests(w), 0);
}

// A publisher-wide wait over three reliable writers (and a best-effort one it passes over)
// wakes only after the last of the three was acknowledged; a publisher without writers is done
// at once.
TEST_F(PsWriterWaitTest, APublisherWaitEndsWhenEveryReliableWriterWasAcknowledged) {
    EXPECT_EQ(PRESPsWriterGroup_waitForAcknowledgments(publisherHandle(), &WAIT_BOUND, worker()),
              PRES_RETCODE_OK);

    std::vector<PRESPsServiceWriterRW *> reliable;
    for (int i = 0; i < 3; ++i) {
        reliable.push_back(writer());
        ASSERT_NE(reliable.back(), nullptr);
        write(reliable.back(), 1 + i);
    }
    PRESPsServiceWriterRW *bestEffort = writer(PRES_RELIABILITY_BEST_EFFORT);
    ASSERT_NE(bestEffort, nullptr);
    write(bestEffort, 1);

    Waiter waiter(factory(), [&](REDAWorker *wk) {
        return PRESPsWriterGroup_waitForAcknowledgments(publisherHandle(), &WAIT_BOUND, wk);
    });
    ASSERT_TRUE(waiter.started());
    ASSERT_TRUE(registered(reliable));
    EXPECT_EQ(requests(bestEffort), 0);

    for (size_t i = 0; i < reliable.size(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_FALSE(waiter.done()) << "woken with " << reliable.size() - i << " writers unacknowledged";
        acknowledgeBefore(reliable[i], 2 + static_cast<int64_t>(i));
    }
    EXPECT_EQ(waiter.join(), PRES_RETCODE_OK);
    for (PRESPsServiceWriterRW *w : reliable) {
        EXPECT_EQ(requests(w), 0);
    }
    EXPECT_EQ(REDAInlineList_getSize(&writerGroupRecord(publisher)->waiters), 0);
}

// A publisher wait that times out takes back the requests of every writer.
TEST_F(PsWriterWaitTest, APublisherWaitThatTimesOutLeavesNoRequest) {
    PRESPsServiceWriterRW *first = writer();
    PRESPsServiceWriterRW *second = writer();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    write(first, 1);
    write(second, 1);
    acknowledgeBefore(first, 2);  // only the second keeps the wait open
    const QAVClockTime timeout = {0, 0x19999999};
    EXPECT_EQ(PRESPsWriterGroup_waitForAcknowledgments(publisherHandle(), &timeout, worker()),
              PRES_RETCODE_TIMEOUT);
    EXPECT_EQ(requests(first), 0);
    EXPECT_EQ(requests(second), 0);
    EXPECT_EQ(REDAInlineList_getSize(&writerGroupRecord(publisher)->waiters), 0);
}

// A publisher wait does not end well while one of its writers has given up a reader, whether
// that writer still had something to wait for or not; it leaves no request behind.
TEST_F(PsWriterWaitTest, APublisherWaitDoesNotEndWhileAWriterHasGivenUpAReader) {
    PRESPsServiceWriterRW *first = writer();
    PRESPsServiceWriterRW *second = writer();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    write(first, 1);
    write(second, 1);
    acknowledgeBefore(first, 2);  // acknowledged, once its reader was given up
    acknowledgeBefore(second, 2);
    setGivenUp(first, 1);
    {
        Waiter waiter(
            factory(),
            [&](REDAWorker *wk) {
                return PRESPsWriterGroup_waitForAcknowledgments(publisherHandle(), &WAIT_BOUND, wk);
            },
            [&] { setGivenUp(first, 0); });
        ASSERT_TRUE(waiter.started());
        EXPECT_TRUE(movesClockUntilDone(waiter, WAIT_BOUND)) << "the wait outlasts its timeout";
        EXPECT_EQ(waiter.join(), PRES_RETCODE_TIMEOUT);
    }
    EXPECT_EQ(requests(first), 0);
    EXPECT_EQ(requests(second), 0);
    EXPECT_EQ(REDAInlineList_getSize(&writerGroupRecord(publisher)->waiters), 0);
    setGivenUp(first, 0);
    EXPECT_EQ(PRESPsWriterGroup_waitForAcknowledgments(publisherHandle(), &WAIT_BOUND, worker()),
              PRES_RETCODE_OK);
}

// A writer that gives up its reader while a publisher wait sleeps moves its numbers on without the
// reader, which wakes the wait: the wait looks at its writers again after its sleep, finds the
// reader given up and does not end well; it ends at its timeout.
TEST_F(PsWriterWaitTest, APublisherWaitWokenByAWriterThatGaveUpItsReaderMeanwhileDoesNotEndWell) {
    PRESPsServiceWriterRW *w = writer();
    ASSERT_NE(w, nullptr);
    write(w, 2);
    const QAVClockTime start = now();
    Waiter waiter(
        factory(),
        [&](REDAWorker *wk) {
            return PRESPsWriterGroup_waitForAcknowledgments(publisherHandle(), &WAIT_BOUND, wk);
        },
        [&] { letGo(w); });
    ASSERT_TRUE(waiter.started());
    ASSERT_TRUE(registered({w}));  // asleep since it read its start
    moveClockTo({start.sec + WAIT_BOUND.sec, 0});
    setGivenUp(w, 1);
    acknowledgeBefore(w, 3);  // the numbers moved on without the reader
    EXPECT_TRUE(waiter.ends()) << "the wait outlasts its timeout";
    EXPECT_EQ(waiter.join(), PRES_RETCODE_TIMEOUT);
    EXPECT_EQ(requests(w), 0);
    EXPECT_EQ(REDAInlineList_getSize(&writerGroupRecord(publisher)->waiters), 0);
}

// A wait woken without ending (its writer gave the reader up, which moved the numbers on) waits
// again once the reader is back, for what is left of its timeout alone. With a millisecond left
// on the service's clock when it goes to sleep again for a sample written meanwhile, it ends in
// the timeout at once; sleeping its whole timeout (an hour) again, it would outlast the bound.
TEST_F(PsWriterWaitTest, AWaitWokenWithoutEndingSleepsAgainOnlyForWhatIsLeftOfItsTimeout) {
    const QAVClockTime timeout = {3600, 0};
    for (const bool publisherWide : {false, true}) {
        SCOPED_TRACE(publisherWide ? "publisher" : "writer");
        PRESPsServiceWriterRW *w = writer();
        ASSERT_NE(w, nullptr);
        write(w, 2);
        const QAVClockTime start = {1000, 0};
        moveClockTo(start);
        Waiter waiter(
            factory(),
            [&](REDAWorker *wk) {
                return publisherWide
                           ? PRESPsWriterGroup_waitForAcknowledgments(publisherHandle(), &timeout, wk)
                           : PRESPsWriter_waitForAcknowledgments(w->handle, &timeout, wk);
            },
            [&] { letGo(w); });
        ASSERT_TRUE(waiter.started());
        // Asleep since it read its start: every look at the clock after its wake sees the move.
        ASSERT_TRUE(registered({w}));
        moveClockTo({start.sec + timeout.sec - 1, 999 * QAVClockTime_FRACTION_PER_MILLISECOND});
        setGivenUp(w, 1);
        acknowledgeBefore(w, 3);  // the numbers moved on without the reader: the wait wakes
        // Its request taken back, it has seen the reader given up (in the same look).
        ASSERT_TRUE(requestsReach({w}, 0)) << "the wait was not woken";
        writeMeanwhile(w);
        setGivenUp(w, 0);  // the reader is back
        EXPECT_TRUE(waiter.ends()) << "the wait sleeps its whole timeout again";
        letGo(w);  // leaves the next case's publisher wait nothing of this writer's
        EXPECT_EQ(waiter.join(), PRES_RETCODE_TIMEOUT);
        EXPECT_EQ(requests(w), 0);
    }
}

}  // namespace
}  // namespace prestest
