// The reliability engine with several threads at once, run under ThreadSanitizer by
// scripts/test: the facade's message generator sending from several threads while the
// destinations they send to are removed (and their send resources reclaimed by the database
// cleanup thread), and the anonymous writer written to, matched and answering at once.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "commend/tests/anon_fixture.h"
#include "commend/tests/support/at_exit.h"

namespace {

class CommendFacadeConcurrencyTest : public CommendAnonFixture {};

// Threads send through the generator to a destination reference they read from a shared slot,
// holding no addition of it, while another thread adds and removes that destination through
// the facade (whose removal wakes the cleanup thread). The in-process transport reads its send
// resource in every send and frees it when destroyed: a resource destroyed under a send is a
// use after free that the sanitizers report.
TEST_F(CommendFacadeConcurrencyTest, SendsFromSeveralThreadsWhileTheirDestinationGoes) {
    COMMENDFacade *facade = writing->facade;
    InProcessFaults slowSends;
    slowSends.sendDelayMicroseconds = 100;
    network.setFaults(slowSends);
    std::mutex slotMutex;
    REDAWeakReference slot = REDA_WEAK_REFERENCE_INVALID;
    std::atomic<bool> done{false};
    std::atomic<int> sends{0};
    std::vector<std::thread> senders;
    InMemorySampleSource source;
    MIGGeneratorSample *sample = source.add("octets");
    CommendAtExit stopSenders([&] {
        done.store(true);
        for (std::thread &thread : senders) {
            thread.join();
        }
    });
    for (int t = 0; t < 3; ++t) {
        REDAWorker *worker = writing->newWorker("sender" + std::to_string(t));
        senders.emplace_back([&, worker] {
            const MIGGuid everyReader = {{0, 0, 0}, 0};
            while (!done.load()) {
                REDAWeakReference destination;
                {
                    std::lock_guard<std::mutex> lock(slotMutex);
                    destination = slot;
                }
                if (MIGGenerator_beginMessage(facade->generator, MIG_GENERATOR_BYTE_ORDER_DEFAULT, nullptr,
                                              &destination, 1, 0, worker)) {
                    MIGGenerator_addData(facade->generator, nullptr, &everyReader, COMMEND_TEST_WRITER_ID,
                                         sample, 0, worker);
                    MIGGenerator_finishMessage(facade->generator, worker);
                    ++sends;
                }
            }
        });
    }
    const QAVNetioLocatorInfo info = CommendTest_locatorInfo(10, 0, 0, 2, 7800);
    for (int i = 0; i < 200; ++i) {
        REDAWeakReference destination = REDA_WEAK_REFERENCE_INVALID;
        ASSERT_TRUE(QAVNetioSender_addDestination(facade->sender, nullptr, nullptr, nullptr, 0, &destination,
                                                  nullptr, &info, writing->worker));
        {
            std::lock_guard<std::mutex> lock(slotMutex);
            slot = destination;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        facade->removeDestination(facade, nullptr, &destination, writing->worker);
    }
    stopSenders.now();
    EXPECT_GT(sends.load(), 0);
    EXPECT_FALSE(network.sent().empty());
    writing->cleanupUntil([&] { return writingTransport.sendResourceCount() == 0; });
    EXPECT_EQ(writingTransport.sendResourceCount(), 0);
}

class CommendAnonWriterConcurrencyTest : public CommendAnonFixture {};

// One thread writes, another matches and unmatches remote readers, the reader's receive
// threads take the samples and the event thread broadcasts, all on one writer.
TEST_F(CommendAnonWriterConcurrencyTest, WritesWhileRemoteReadersComeAndGo) {
    const COMMENDAnonWriterServiceProperty serviceProperty = {COMMEND_SERVICE_TABLE_PROPERTY_DEFAULT,
                                                              COMMEND_SERVICE_TABLE_PROPERTY_DEFAULT,
                                                              COMMEND_SERVICE_TABLE_PROPERTY_DEFAULT};
    // Before the guard: the services' threads call into them until it has ended them.
    RecordingReaderListener recorder;
    InMemorySampleSource source;
    COMMENDWriterService *service = COMMENDAnonWriterService_new(
        writing->database, writing->facade, &serviceProperty, writing->serviceArea, writing->worker);
    COMMENDReaderService *readerService = COMMENDAnonReaderService_new(
        reading->database, reading->facade, nullptr, reading->serviceArea, reading->worker);
    CommendAtExit endServices([&] {
        EXPECT_TRUE(writing->stopThreads());
        EXPECT_TRUE(reading->stopThreads());
        if (service != nullptr) {
            service->shutdown(service, writing->worker);
            service->deleteService(service, writing->worker);
        }
        if (readerService != nullptr) {
            readerService->shutdown(readerService, reading->worker);
            readerService->deleteService(readerService, reading->worker);
        }
    });
    ASSERT_NE(service, nullptr);
    ASSERT_NE(readerService, nullptr);
    const COMMENDReaderProperty readerProperty = CommendAnonFixture::readerProperty(7810);
    REDAWeakReference readerWR;
    ASSERT_TRUE(readerService->createReader(readerService, &readerWR, COMMEND_TEST_READER_ID,
                                            recorder.listener(), nullptr, nullptr, &readerProperty,
                                            reading->recordArea, reading->worker));
    const MIGGuid writerGuid = {COMMEND_TEST_WRITING_PREFIX, COMMEND_TEST_WRITER_ID};
    const COMMENDPresHandle handle = {REDA_WEAK_REFERENCE_INVALID, 0};
    const int32_t description = 0;
    ASSERT_TRUE(readerService->assertRemoteWriter(readerService, COMMEND_TEST_READER_ID, &writerGuid, &handle,
                                                  nullptr, &description, reading->worker));

    COMMENDAnonWriterProperty property = COMMEND_ANON_WRITER_PROPERTY_DEFAULT;
    property.broadcastPeriod = {0, 5 * QAVClockTime_FRACTION_PER_MILLISECOND};
    REDAWeakReference writerWR;
    ASSERT_TRUE(service->createWriter(service, &writerWR, COMMEND_TEST_WRITER_ID, source.listener(), nullptr,
                                      nullptr, &handle, &property, nullptr, nullptr, nullptr, nullptr,
                                      nullptr, writing->recordArea, writing->worker));
    const MIGGuid readerGuid = {COMMEND_TEST_READING_PREFIX, COMMEND_TEST_READER_ID};
    QAVNetioLocator locators[2] = {CommendTest_locator(10, 0, 0, 2, 7810),
                                   CommendTest_locator(10, 0, 0, 2, 7811)};

    REDAWorker *writerWorker = writing->newWorker("writer thread");
    REDAWorker *matcherWorker = writing->newWorker("matcher thread");
    std::vector<MIGGeneratorSample *> samples;
    for (int i = 0; i < 200; ++i) {
        samples.push_back(source.add("sample"));
    }
    std::thread writer([&] {
        for (MIGGeneratorSample *sample : samples) {
            service->write(service, nullptr, &writerWR, nullptr, nullptr, sample, nullptr, nullptr, nullptr,
                           writerWorker);
        }
    });
    std::thread matcher([&] {
        for (int i = 0; i < 100; ++i) {
            const QAVNetioLocatorList list = {2, (uint32_t)(1 + i % 2), locators};
            service->assertRemoteReader(service, &writerWR, nullptr, &readerGuid, nullptr, &list,
                                        matcherWorker);
            if (i % 3 == 0) {
                service->removeRemoteReader(service, COMMEND_TEST_WRITER_ID, &readerGuid, matcherWorker);
            }
        }
        const QAVNetioLocatorList last = {2, 1, locators};
        service->assertRemoteReader(service, &writerWR, nullptr, &readerGuid, nullptr, &last, matcherWorker);
    });
    writer.join();
    matcher.join();
    // Matched at the end: the broadcasts keep bringing the latest sample.
    bool latest = false;
    for (int i = 0; i < 1000 && !latest; ++i) {
        for (const RecordedSample &s : recorder.samples()) {
            latest = latest || REDASequenceNumber_toInt64(&s.sequenceNumber) == 200;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(latest);

    endServices.now();
    EXPECT_EQ(source.outstandingLoans(), 0);
}

}  // namespace
