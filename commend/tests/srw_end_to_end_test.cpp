// The reliable protocol end to end between this system's own services: a strict reliable writer
// of one participant and a strict reliable reader of another, each with an active facade, over
// the in-process network with a fifth of the datagrams dropped and some duplicated and
// reordered, and over UDPv4 on loopback through the dropping wrapper. Small samples go out from
// a synchronous writer; 64 KB and 1 MB samples from an asynchronous one, in fragments paced by a
// token bucket. Every sample reaches the reader exactly once and the reader commits them all in
// order; afterwards the dispatcher's jobs, the event generators' events, the reader's fragment
// nodes and the history's loans are back at what they were before the first sample.
//
// The UDPv4 runs open sockets: they run only inside scripts/netns, on ports of their own.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "commend/srr/sr_reader_service.h"
#include "commend/srw/srw_service.h"
#include "commend/tests/reader_fixture.h"
#include "commend/tests/support/inprocess_transport.h"
#include "commend/tests/support/listeners.h"
#include "commend/tests/support/participant.h"
#include "commend/tests/support/writer_listeners.h"
#include "platform/event/token_bucket.h"
#include "platform/reda/cursor.h"
#include "wire/transports/udpv4.h"

namespace {

// The prefixes differ only in the last word, which is enough to make the two sides separate
// participants.
const MIGGuidPrefix WRITING = {0x0A0B0C0D, 0x01020304, 0x00000041};
const MIGGuidPrefix READING = {0x0A0B0C0D, 0x01020304, 0x00000042};
constexpr MIGEntityId WRITER_ID = 0x00000102;
constexpr MIGEntityId READER_ID = 0x00000107;

// Buffers of the pool that are out.
int32_t outstanding(const REDAFastBufferPool *pool) {
    // Buffers owned less those lying on the free stack: with 32 buffers and 30 on the stack, 2 are
    // out. A missing pool counts as none out. The two figures are read separately, so the caller
    // has to keep other threads off the pool meanwhile.
    return pool == nullptr ? 0 : pool->bufferCount - (int32_t)(pool->freeStackTop - pool->freeStack);
}

// Derives the content from the sequence number, so the receiving check can rebuild it without
// keeping a copy. Sample 1 starts 31, 38, 45 and sample 2 starts 62, 69, 76. Along a sample the
// pattern repeats every 256 octets.
std::string payloadOf(int64_t sn, size_t octets) {
    std::string payload(octets, '\0');
    for (size_t i = 0; i < octets; ++i) {
        payload[i] = (char)((sn * 31 + (int64_t)i * 7) & 0xFF);
    }
    return payload;
}

// One run's settings. asynchronous decides whether setUp gives the writer a token bucket, a thread
// of its own and fragmentation; the ports go into the locators of both kinds of transport.
struct PairOptions {
    bool udpv4 = false;
    uint32_t seed = 1;
    uint32_t writerPort = 7810;
    uint32_t readerPort = 7811;
    bool asynchronous = false;
};

// What must come back to where it was: jobs, events, fragment nodes.
struct PoolCounts {
    int32_t definedJobs = 0;
    int32_t scheduledJobs = 0;
    int32_t writingEvents = 0;
    int32_t readingEvents = 0;
    int32_t fragmentNodes = 0;
    int32_t fragmentBitmaps = 0;
    // Back where they started: no job, no fragment node held, no event more than before (a
    // reader's periodic acknowledgement may have ended meanwhile).
    bool backTo(const PoolCounts &start) const {
        // Jobs and fragment buffers are compared for equality, so a count below the start fails as
        // well. Events are only bounded from above.
        return definedJobs == start.definedJobs && scheduledJobs == start.scheduledJobs &&
               writingEvents <= start.writingEvents && readingEvents <= start.readingEvents &&
               fragmentNodes == start.fragmentNodes && fragmentBitmaps == start.fragmentBitmaps;
    }
};

// Lets a failed comparison print both sets of counts: jobs as defined/scheduled, events as
// writing/reading side, fragments as nodes/bitmaps.
std::ostream &operator<<(std::ostream &out, const PoolCounts &c) {
    return out << "{jobs " << c.definedJobs << "/" << c.scheduledJobs << ", events " << c.writingEvents << "/"
               << c.readingEvents << ", fragments " << c.fragmentNodes << "/" << c.fragmentBitmaps << "}";
}

// A writing and a reading participant with a matched strict reliable writer and reader.
class SrwReliablePair {
public:
    explicit SrwReliablePair(const PairOptions &options) : options_(options), listeners_(&source) {}

    // Copes with a setUp that stopped halfway: the flags and null checks limit the work to what
    // was really created. The order runs from users to used: reader and writer, the dispatcher's
    // thread and bucket, the participants' threads, the services, the participants, and last the
    // UDPv4 plugins.
    ~SrwReliablePair() {
        if (writing_ != nullptr && reading_ != nullptr) {
            if (readerService_ != nullptr && readerCreated_) {
                readerService_->destroyReader(readerService_, READER_ID, reading_->worker);
            }
            if (writerService_ != nullptr && writerCreated_) {
                writerService_->destroyWriter(writerService_, WRITER_ID, writing_->worker);
            }
            QAVEventJobDispatcher *dispatcher = writing_->facade->jobDispatcher;
            // The writer's property named both this thread and the bucket, so they can go only
            // after destroyWriter. They are removed in the reverse of the order in which setUp
            // asserted them.
            if (thread_ != nullptr) {
                QAVEventJobDispatcher_removeThread(dispatcher, thread_, writing_->worker);
            }
            if (bucket_ != nullptr) {
                QAVEventJobDispatcher_removeTokenBucket(dispatcher, bucket_, writing_->worker);
            }
            // Both sides stop before either service is shut down, so no receive or event thread is
            // left to call into a service while it is being deleted.
            writing_->stopThreads();
            reading_->stopThreads();
            if (writerService_ != nullptr) {
                writerService_->shutdown(writerService_, writing_->worker);
                writerService_->deleteService(writerService_, writing_->worker);
            }
            if (readerService_ != nullptr) {
                readerService_->shutdown(readerService_, reading_->worker);
                readerService_->deleteService(readerService_, reading_->worker);
            }
        }
        // Reset by hand because members are destroyed only after this body, and by then the UDPv4
        // plugins under the participants would already be deleted.
        writing_.reset();
        reading_.reset();
        for (VORN_Transport_Plugin *udpv4 : {writingUdpv4_, readingUdpv4_}) {
            if (udpv4 != nullptr) {
                udpv4->delete_cEA(udpv4, nullptr);
            }
        }
    }

    // Builds both sides and matches them; the faults start afterwards.
    void setUp() {
        VORN_Transport_Plugin *writingPlugin = nullptr;
        VORN_Transport_Plugin *readingPlugin = nullptr;
        if (options_.udpv4) {
            VORN_Transport_UDPv4_Property property = VORN_TRANSPORT_UDPv4_PROPERTY_DEFAULT;
            // 1 << 22 is 4 MiB, room for a burst well beyond one 1 MiB sample, so that the losses
            // come from the wrapper and follow the seed.
            property.recv_socket_buffer_size = 1 << 22;  // no loss of the kernel's making on loopback
            property.send_socket_buffer_size = 1 << 22;
            writingUdpv4_ = VORN_Transport_UDPv4_newI(&property, nullptr, nullptr, nullptr);
            readingUdpv4_ = VORN_Transport_UDPv4_newI(&property, nullptr, nullptr, nullptr);
            ASSERT_NE(writingUdpv4_, nullptr);
            ASSERT_NE(readingUdpv4_, nullptr);
            writingDropping_ = std::make_unique<DroppingTransport>(writingUdpv4_, options_.seed);
            // A seed of its own, so that the two directions do not drop by the same pattern: seed
            // 6 gives 6 for the writing side and 1006 for the reading side.
            readingDropping_ = std::make_unique<DroppingTransport>(readingUdpv4_, options_.seed + 1000);
            writingPlugin = writingDropping_->plugin();
            readingPlugin = readingDropping_->plugin();
            writerLocator_ = CommendTest_locator(127, 0, 0, 1, options_.writerPort);
            readerLocator_ = CommendTest_locator(127, 0, 0, 1, options_.readerPort);
        } else {
            network_ = std::make_unique<InProcessNetwork>(options_.seed);
            writingTransport_ = std::make_unique<InProcessTransport>(
                network_.get(), 1, VORN_TRANSPORT_CLASSID_UDPv4, 65000, 256);
            readingTransport_ = std::make_unique<InProcessTransport>(
                network_.get(), 2, VORN_TRANSPORT_CLASSID_UDPv4, 65000, 256);
            writingPlugin = writingTransport_->plugin();
            readingPlugin = readingTransport_->plugin();
            writerLocator_ = CommendTest_locator(10, 0, 0, 1, options_.writerPort);
            readerLocator_ = CommendTest_locator(10, 0, 0, 2, options_.readerPort);
        }
        CommendTestParticipantOptions writingOptions;
        writingOptions.prefix = WRITING;
        writing_ = std::make_unique<CommendTestParticipant>(writingPlugin, writingOptions);
        CommendTestParticipantOptions readingOptions;
        readingOptions.prefix = READING;
        readingOptions.threadNameNumberA = 1;
        reading_ = std::make_unique<CommendTestParticipant>(readingPlugin, readingOptions);
        ASSERT_TRUE(writing_->ok());
        ASSERT_TRUE(reading_->ok());

        const COMMENDSrWriterServiceProperty serviceProperty = {COMMEND_SERVICE_TABLE_PROPERTY_DEFAULT,
                                                                COMMEND_SERVICE_TABLE_PROPERTY_DEFAULT,
                                                                COMMEND_SERVICE_TABLE_PROPERTY_DEFAULT, 16};
        writerService_ = COMMENDSrWriterService_new(writing_->database, writing_->facade, &serviceProperty,
                                                    writing_->serviceArea, writing_->worker);
        readerService_ = COMMENDSrReaderService_new(reading_->database, reading_->facade, nullptr,
                                                    reading_->serviceArea, reading_->worker);
        ASSERT_NE(writerService_, nullptr);
        ASSERT_NE(readerService_, nullptr);

        COMMENDReaderProperty readerProperty;
        memset(&readerProperty, 0, sizeof(readerProperty));
        readerProperty.unicastLocatorCount = 1;
        readerProperty.unicastLocators[0] = readerLocator_;
        // Set for each run, including those whose small samples are never fragmented, so the
        // reader is built the same way throughout.
        readerProperty.fragmentReassembly = 1;
        readerProperty.fragmentedSampleTable = {2, -1, 8, -1, -1, -1};
        // The reader's periodic acknowledgement comes every 100 ms, against the writer's 20 ms
        // heartbeat period below.
        QAVClockTime_fromMilliseconds(&readerProperty.periodicAckPeriod, 100);
        ASSERT_TRUE(readerService_->createReader(
            readerService_, &readerWR_, READER_ID, &recorder.sampleListener, &recorder.activityListener,
            nullptr, &readerProperty, reading_->recordArea, reading_->worker));
        readerCreated_ = true;
        COMMENDRemoteWriterProperty remoteWriter;
        memset(&remoteWriter, 0, sizeof(remoteWriter));
        remoteWriter.windowSize = -1;
        remoteWriter.ackSetSize = -1;
        remoteWriter.unicastLocatorCount = 1;
        remoteWriter.unicastLocators[0] = writerLocator_;
        // The reader starts without any knowledge of the writer's numbers and has to learn them
        // from what arrives.
        remoteWriter.highestKnownSn = REDA_SEQUENCE_NUMBER_UNKNOWN;
        remoteWriter.lastReceivedSn = REDA_SEQUENCE_NUMBER_UNKNOWN;
        const MIGGuid writerGuid = {WRITING, WRITER_ID};
        const COMMENDPresHandle handle = {REDA_WEAK_REFERENCE_INVALID, 1};
        // The reader learns of the writer before the writer exists, so the writer's first datagram
        // already finds a match.
        ASSERT_TRUE(readerService_->assertRemoteWriter(readerService_, READER_ID, &writerGuid, &handle,
                                                       &handle, &remoteWriter, reading_->worker));

        COMMENDWriterProperty property = COMMEND_WRITER_PROPERTY_DEFAULT;
        // The property holds only pointers to this and to encapsulation_, so both are members that
        // live as long as the pair. The plugin named here is the wrapper when there is one, which
        // puts the writer's traffic under its faults.
        transportEncapsulation_ = {writingPlugin, 1, {1}};
        property.transportEncapsulationInfoCount = 1;
        property.transportEncapsulationInfo = &transportEncapsulation_;
        memset(&encapsulation_, 0, sizeof(encapsulation_));
        encapsulation_.encapsulationId = 1;
        property.encapsulationInfoCount = 1;
        property.encapsulationInfo = &encapsulation_;
        property.unicastLocator[0] = writerLocator_;
        property.unicastLocatorCount = 1;
        // Short periods keep a run quick under loss: when a datagram is dropped, the next
        // heartbeat is due within about 20 ms.
        QAVClockTime_fromMilliseconds(&property.heartbeatPeriod, 20);
        property.fastHeartbeatPeriod = property.heartbeatPeriod;
        property.lateJoinerHeartbeatPeriod = property.heartbeatPeriod;
        property.maxHeartbeatRetries = -1;
        property.samplesPerHeartbeat = 4;
        property.maxBytesPerNackResponse = 64000;
        if (options_.asynchronous) {
            QAVEventJobDispatcher *dispatcher = writing_->facade->jobDispatcher;
            // 256 KB every 10 ms.
            const QAVEventJobDispatcherTokenBucketProperty bucketProperty = {0,   1024, -1,
                                                                             256, -1,   {0, 0x28F5C28}};
            bucket_ = QAVEventJobDispatcher_assertTokenBucket(dispatcher, nullptr, nullptr, nullptr,
                                                              &bucketProperty, writing_->worker);
            ASSERT_NE(bucket_, nullptr);
            QAVEventJobDispatcherThreadSettings settings = {};
            thread_ = QAVEventJobDispatcher_assertThread(dispatcher, nullptr, writing_->recordArea, &settings,
                                                         writing_->worker);
            ASSERT_NE(thread_, nullptr);
            // The writer only refers to the bucket and the thread. Both have to exist before
            // createWriter and outlast the writer, which the destructor sees to.
            property.tokenBucket = bucket_;
            property.asynchronousThread = thread_;
            property.jobGroupMaximalJobs = -1;
            property.fragmentationEnabled = 1;
            // A 64 KiB sample needs at least 9 fragments (65536 / 8000 is a little over 8) and a 1
            // MiB sample at least 132. With a fifth of the datagrams dropped, hardly any large
            // sample arrives whole at the first try.
            property.maxAsynchronousFragmentSize = 8000;
        }
        const COMMENDPresHandle writerHandle = {REDA_WEAK_REFERENCE_INVALID, 2};
        // The null sequence numbers hand over no existing history, unlike a writer that takes over
        // samples already present. The first sample written is number 1, as write() checks.
        ASSERT_TRUE(writerService_->createWriter(writerService_, &writerWR_, WRITER_ID, listeners_.sample(),
                                                 listeners_.activity(), listeners_.status(), &writerHandle,
                                                 &property, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                 writing_->recordArea, writing_->worker));
        writerCreated_ = true;
        QAVNetioLocator locator = readerLocator_;
        const QAVNetioLocatorList unicast = {1, 1, &locator};
        COMMENDRemoteReaderProperty remoteReader;
        memset(&remoteReader, 0, sizeof(remoteReader));
        remoteReader.unicastLocators = &unicast;
        remoteReader.filterIndex = COMMEND_FILTER_INDEX_NONE;
        // Volatile is enough here because the match comes before the first write, so there is no
        // earlier sample the reader could miss.
        remoteReader.durabilityKind = COMMEND_SRW_DURABILITY_VOLATILE;
        const MIGGuid readerGuid = {READING, READER_ID};
        const COMMENDPresHandle readerHandle = {REDA_WEAK_REFERENCE_INVALID, 3};
        ASSERT_TRUE(writerService_->assertRemoteReader(writerService_, &writerWR_, nullptr, &readerGuid,
                                                       &readerHandle, &remoteReader, writing_->worker));
    }

    // Called only once both sides are matched and the pool baseline is taken. The faults hit both
    // directions, so acknowledgements and heartbeats get lost as well as samples. The UDPv4
    // wrappers only drop, while the in-process network also duplicates and reorders.
    void startFaults() {
        if (options_.udpv4) {
            writingDropping_->setDropPercent(20);
            readingDropping_->setDropPercent(20);
        } else {
            InProcessFaults faults;
            faults.dropPercent = 20;
            faults.duplicatePercent = 10;
            faults.reorderPercent = 10;
            network_->setFaults(faults);
        }
    }

    // The source assigns the number and the caller states the one it expects. The payload is built
    // from the expected number, so a mismatch returns false before anything is sent; otherwise the
    // receiving check would compare against the wrong content.
    bool write(int64_t expectedSn, size_t octets) {
        MIGGeneratorSample *sample = source.add(payloadOf(expectedSn, octets));
        if (REDASequenceNumber_toInt64(&sample->sequenceNumber) != expectedSn) {
            return false;
        }
        // The time comes from the clock of the writer's own facade, the one its side of the
        // protocol runs on.
        QAVClockTime now = QAVClockTime_ZERO;
        writing_->facade->clock->getTime(writing_->facade->clock, &now);
        return writerService_->write(writerService_, nullptr, &writerWR_, nullptr, nullptr, sample, &now,
                                     nullptr, nullptr, writing_->worker);
    }

    COMMENDSrwWriterStats statistics() {
        COMMENDSrwWriterStats stats;
        memset(&stats, 0, sizeof(stats));
        // The service interface takes the general statistics type, and the cast passes the strict
        // reliable writer's own block through it. The block is zeroed first, so a failed call
        // leaves zeros and not stray memory.
        EXPECT_TRUE(writerService_->getLocalWriterStatistics(
            writerService_, reinterpret_cast<COMMENDLocalWriterStatistics *>(&stats), &writerWR_, 0,
            writing_->worker));
        return stats;
    }
    // The writer's lowest unacknowledged number, as its statistics tell.
    int64_t lowestUnacknowledged() {
        const COMMENDSrwWriterStats stats = statistics();
        return REDASequenceNumber_toInt64(&stats.lowestUnackedSn);
    }
    // Datagrams the faults dropped.
    int dropped() {
        return options_.udpv4 ? writingDropping_->droppedCount() + readingDropping_->droppedCount()
                              : network_->droppedCount();
    }

    // True once the reader has count distinct samples, has committed all of them and the writer
    // knows they are acknowledged, within the bound.
    bool waitForAll(int64_t count, int boundSeconds) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(boundSeconds);
        while (std::chrono::steady_clock::now() < deadline) {
            // Both values name the first number not yet settled, hence count + 1: after 300
            // samples each must reach 301. The writer's statistics are queried only once the
            // reader's commit point has got there.
            if (committed() >= count + 1 && lowestUnacknowledged() >= count + 1) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    // The samples the writer's side sent, resent and lost.
    SampleTraffic traffic() {
        if (options_.udpv4) {
            return writingDropping_ != nullptr ? writingDropping_->sampleTraffic() : SampleTraffic();
        }
        return network_ != nullptr ? network_->sampleTraffic() : SampleTraffic();
    }

    // The reader's commit point: the first number it still expects.
    int64_t committed() {
        int64_t commit = 0;
        std::lock_guard<std::mutex> lock(recorder.mutex);
        for (const CommendReaderCall &call : recorder.calls) {
            const REDASequenceNumber &sn = call.kind == "new" ? call.commitSn : call.sn;
            if ((call.kind == "new" || call.kind == "commit") && REDASequenceNumber_toInt64(&sn) > commit) {
                commit = REDASequenceNumber_toInt64(&sn);
            }
        }
        return commit;
    }

    // Each pool is read under the lock of its owner, one after another, so the result is not one
    // snapshot while traffic flows. It is meant for comparing the pair at rest, and poolsBackTo
    // repeats it until it settles.
    PoolCounts pools() {
        PoolCounts counts;
        QAVEventJobDispatcher *dispatcher = writing_->facade->jobDispatcher;
        // One semaphore covers both job pools, so the defined and scheduled counts belong to the
        // same moment.
        QAVOsapiSemaphore_take(dispatcher->groupEA, nullptr);
        counts.definedJobs = outstanding(dispatcher->definedJobPool);
        counts.scheduledJobs = outstanding(dispatcher->scheduledJobPool);
        QAVOsapiSemaphore_give(dispatcher->groupEA);
        for (auto [p, out] : {std::pair{writing_.get(), &counts.writingEvents},
                              std::pair{reading_.get(), &counts.readingEvents}}) {
            // The cast relies on both participants having active facades, whose generators keep
            // their events in a pool under a mutex.
            QAVEventActiveGenerator *generator =
                reinterpret_cast<QAVEventActiveGenerator *>(p->facade->eventGenerator);
            QAVOsapiSemaphore_take(generator->mutex, nullptr);
            *out = outstanding(generator->eventPool);
            QAVOsapiSemaphore_give(generator->mutex);
        }
        COMMENDSrReaderService *srr = reinterpret_cast<COMMENDSrReaderService *>(readerService_);
        REDACursor *cursor = static_cast<REDACursor *>(
            REDAWorker_assertObject(reading_->worker, srr->readerCursorPerWorker->objectPerWorker));
        // If the cursor cannot start or the reader is not found, the fragment counts stay 0, the
        // same as for a reader without a fragment pool.
        if (REDACursor_start(cursor, nullptr)) {
            if (REDACursor_gotoWeakReference(cursor, nullptr, &readerWR_)) {
                // The fragment pool is the reader's: its area keeps the receive threads out.
                if (REDACursor_modifyReadWriteArea(cursor) != nullptr) {
                    const COMMENDLocalReaderRO *local =
                        static_cast<const COMMENDLocalReaderRO *>(REDACursor_getReadOnlyArea(cursor));
                    if (local->fragmentPool != nullptr) {
                        counts.fragmentNodes = outstanding(local->fragmentPool->sampleInfoNodePool);
                        counts.fragmentBitmaps = outstanding(local->fragmentPool->bitmapNodePool);
                    }
                }
            }
            // Gives up the reader's record, which the receive threads need to go on. It has to run
            // whichever of the inner steps failed.
            REDACursor_finish(cursor);
        }
        return counts;
    }

    // Waits (bounded) until the counts are back at start; the last counts seen.
    PoolCounts poolsBackTo(const PoolCounts &start, int boundSeconds) {
        PoolCounts now = pools();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(boundSeconds);
        while (!now.backTo(start) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            now = pools();
        }
        return now;
    }

    // These two are declared before the private members and so are destroyed after them. The
    // listeners hold a pointer to source, and the reader is created with listeners that live
    // inside recorder.
    InMemorySampleSource source;
    CommendReaderRecorder recorder;

private:
    PairOptions options_;
    RecordingWriterListeners listeners_;
    // Declared before the transports that point to it, so it is destroyed after them.
    std::unique_ptr<InProcessNetwork> network_;
    std::unique_ptr<InProcessTransport> writingTransport_;
    std::unique_ptr<InProcessTransport> readingTransport_;
    // Owned by hand: the dropping wrappers are only given the pointers, and the destructor deletes
    // the plugins. Both stay null in an in-process run.
    VORN_Transport_Plugin *writingUdpv4_ = nullptr;
    VORN_Transport_Plugin *readingUdpv4_ = nullptr;
    std::unique_ptr<DroppingTransport> writingDropping_;
    std::unique_ptr<DroppingTransport> readingDropping_;
    QAVNetioLocator writerLocator_{};
    QAVNetioLocator readerLocator_{};
    std::unique_ptr<CommendTestParticipant> writing_;
    std::unique_ptr<CommendTestParticipant> reading_;
    COMMENDWriterService *writerService_ = nullptr;
    COMMENDReaderService *readerService_ = nullptr;
    bool writerCreated_ = false;
    bool readerCreated_ = false;
    REDAWeakReference writerWR_ = REDA_WEAK_REFERENCE_INVALID;
    REDAWeakReference readerWR_ = REDA_WEAK_REFERENCE_INVALID;
    QAVEventJobDispatcherTokenBucket *bucket_ = nullptr;
    QAVEventJobDispatcherThread *thread_ = nullptr;
    COMMENDTransportEncapsulationInfo transportEncapsulation_{};
    COMMENDEncapsulationInfo encapsulation_{};
};

// Writes count samples of the size and checks that each arrives once, intact, all committed.
void runExchange(const PairOptions &options, int64_t count, size_t octets) {
    SCOPED_TRACE(::testing::Message() << "seed " << options.seed << ", " << count << " x " << octets
                                      << " octets" << (options.udpv4 ? ", UDPv4" : ", in-process"));
    SrwReliablePair pair(options);
    ::testing::Test::RecordProperty("fault_seed", std::to_string(options.seed));
    // However the run ends, it tells what the repairs cost: a line of its own, and in the XML
    // report under the run's name (a test makes several runs).
    struct TrafficReport {
        // The report is declared after the pair and so destroyed before it, also when an ASSERT
        // returns early. The transports it asks for figures are therefore still there.
        SrwReliablePair &pair;
        // Names the run by transport, mode, size and seed, for example
        // inprocess_async_20x65536_seed4.
        std::string run;
        ~TrafficReport() {
            // Keys without the run's name are overwritten by the next run of the same test, so the
            // XML report keeps the last run's values for them. The key with the name stays for
            // each run.
            const SampleTraffic traffic = pair.traffic();
            ::testing::Test::RecordProperty("datagrams_dropped", std::to_string(pair.dropped()));
            ::testing::Test::RecordProperty("resent_per_lost", std::to_string(traffic.ratio()));
            ::testing::Test::RecordProperty("resent_per_first_lost",
                                            std::to_string(traffic.ratioToFirstLosses()));
            ::testing::Test::RecordProperty(run + "_transmissions_per_sample",
                                            std::to_string(traffic.transmissionsPerSample()));
            std::cout << "[ TRAFFIC  ] " << run << ": samples " << SampleTraffic_describe(traffic)
                      << std::endl;
        }
    } report{pair, (options.udpv4 ? "udpv4_" : "inprocess_") +
                       std::string(options.asynchronous ? "async_" : "") + std::to_string(count) + "x" +
                       std::to_string(octets) + "_seed" + std::to_string(options.seed)};
    pair.setUp();
    // A failed ASSERT in setUp ended only setUp. Without this check the run would go on with
    // services that may be null.
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    // Taken after matching, so the events that a matched pair keeps going are part of the baseline
    // and do not count as leaks.
    const PoolCounts start = pair.pools();
    pair.startFaults();
    for (int64_t sn = 1; sn <= count; ++sn) {
        ASSERT_TRUE(pair.write(sn, octets));
    }
    ASSERT_TRUE(pair.waitForAll(count, 180))
        << "committed up to " << pair.committed() << ", acknowledged up to " << pair.lowestUnacknowledged();
    std::set<int64_t> seen;
    for (const CommendReaderCall &call : pair.recorder.of("new")) {
        const int64_t sn = REDASequenceNumber_toInt64(&call.sn);
        // insert() tells whether the number was new, so a duplicated or resent datagram that
        // reached the listener a second time shows up here.
        EXPECT_TRUE(seen.insert(sn).second) << "sample " << sn << " delivered twice";
        EXPECT_TRUE(call.data == payloadOf(sn, octets)) << "sample " << sn << " altered";
    }
    // Distinct numbers, count of them, lowest 1 and highest count: together these leave no gap,
    // without testing each number.
    EXPECT_EQ((int64_t)seen.size(), count);
    EXPECT_EQ(*seen.begin(), 1);
    EXPECT_EQ(*seen.rbegin(), count);
    // The reader must not have given up on any sample; a strict reliable one waits for the repair.
    EXPECT_TRUE(pair.recorder.of("lost").empty());
    // Losses were repaired. Which datagrams a seed drops is fixed by their numbers, but how many
    // datagrams a run sends depends on timing: a seed may drop nothing, which proves less but is
    // no fault.
    if (pair.dropped() > 0) {
        const COMMENDSrwWriterStats stats = pair.statistics();
        EXPECT_GT(stats.counters.repairedSampleCount.total + stats.counters.receivedNackCount.total, 0);
    } else {
        std::cout << "[lossy] seed " << options.seed << " dropped nothing; the link behaved as lossless"
                  << std::endl;
    }
    std::vector<CommendReaderCall> calls;
    {
        // Copied under the lock because the participants' threads still run and may add calls
        // while the loop below walks the list.
        std::lock_guard<std::mutex> lock(pair.recorder.mutex);
        calls = pair.recorder.calls;
    }
    int64_t previous = 0;
    for (const CommendReaderCall &call : calls) {
        if (call.kind == "new" || call.kind == "commit") {
            const int64_t commit = REDASequenceNumber_toInt64(call.kind == "new" ? &call.commitSn : &call.sn);
            // Equal values are fine, since several samples can arrive while one gap holds the
            // commit point. A course of 2, 2, 2, 5 passes, whereas 5 followed by 4 does not.
            EXPECT_GE(commit, previous) << "commit point went back";
            previous = commit;
        }
    }
    const PoolCounts end = pair.poolsBackTo(start, 20);
    EXPECT_TRUE(end.backTo(start)) << "at the start " << start << ", at the end " << end;
    // Each sample lent to the writer has come back, and the next check shows that none came back
    // without being out on loan.
    EXPECT_EQ(pair.source.outstandingLoans(), 0);
    EXPECT_EQ(pair.source.strayReturns(), 0);
}

// 300 small samples run past number 256, where the payload pattern comes round again: samples 1
// and 257 have equal content, so the set of numbers is what tells them apart.
TEST(CommendSrwEndToEndConcurrencyTest, SmallSamplesInProcessWithLossDuplicationAndReordering) {
    for (uint32_t seed : {1u, 2u, 3u}) {
        PairOptions options;
        options.seed = seed;
        runExchange(options, 300, 100);
    }
}

TEST(CommendSrwEndToEndConcurrencyTest, FragmentedSamplesInProcessWithLossDuplicationAndReordering) {
    for (uint32_t seed : {4u, 5u}) {
        PairOptions options;
        options.seed = seed;
        options.asynchronous = true;
        // 20 samples of 64 KiB are 1.25 MiB, or five token periods before repairs. The 1 MiB run
        // after it has fewer samples but far more fragments in each.
        runExchange(options, 20, 64 * 1024);
        runExchange(options, 3, 1024 * 1024);
    }
}

class CommendSrwUdpv4EndToEndConcurrencyTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The variable has to be exactly "1"; unset or any other value skips. Skipping in SetUp
        // keeps the test body from running, so no socket is opened.
        const char *flag = getenv("VORN_IN_PRIVATE_NETNS");
        if (flag == nullptr || strcmp(flag, "1") != 0) {
            GTEST_SKIP() << "opens sockets: run inside scripts/netns (scripts/test does so)";
        }
    }
};

TEST_F(CommendSrwUdpv4EndToEndConcurrencyTest, SmallAndFragmentedSamplesThroughTheDroppingWrapper) {
    // Two ports for each of six runs: 7820 to 7831. No run then has to bind a port that an earlier
    // run has just closed.
    uint32_t port = 7820;  // each run binds ports of its own
    // Captures port by reference, so each call moves it on by two. The two increments are separate
    // statements, which fixes their order: the first run writes from 7820 and reads on 7821.
    const auto options = [&](uint32_t seed, bool asynchronous) {
        PairOptions o;
        o.udpv4 = true;
        o.seed = seed;
        o.asynchronous = asynchronous;
        o.writerPort = port++;
        o.readerPort = port++;
        return o;
    };
    for (uint32_t seed : {6u, 7u}) {
        runExchange(options(seed, false), 200, 100);
        runExchange(options(seed, true), 10, 64 * 1024);
        runExchange(options(seed, true), 2, 1024 * 1024);
    }
}

}  // namespace
