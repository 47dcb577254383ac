// The reliability engine's writers, end to end: samples per second and the latency from write
// to the reader's listener, for small (64 octets) and fragmented (64 000 octets) samples, over
// UDPv4 on loopback and through the in-process transport. Each writer kind is one entry of the
// kinds table (a writer service and the reader service that hears it): the best-effort writer
// with the best-effort reader; the strict reliable writer with the strict reliable reader,
// synchronous (small samples only: it does not fragment) and asynchronous (its jobs paced by a
// bucket that never runs dry). A reliable writer keeps its samples until the reader acknowledges
// them and, as a presentation layer's send window would, writes at most 256 ahead of the
// acknowledgements.
//
// Under loss (BM_ReliableWriterUnderLoss), the strict reliable writers write through a link that
// drops a fifth of the datagrams (the in-process network also duplicates and reorders a tenth;
// over UDPv4 the dropping wrapper drops on both sides), and the counters tell what the repairs
// cost and how long they took: resent / lost, the samples sent again for each one the link lost
// (1 when every loss is resent once and nothing else is; it cannot pass 5 at a fifth dropped,
// since needless resends are lost as often), resent / the first sendings lost (1.25 when every
// loss is resent once, growing with every needless resend), and repair_ms, the mean time from the
// write of a sample whose first sending was lost to its arrival at the reader (delivery_ms the
// same over every sample). The writer's NACK suppression and the reader's heartbeat suppression
// are arguments: both 0 are the engine's defaults, under which a reader that answers every
// heartbeat while a repair is on its way gets the repair again for each answer.
//
// Opens sockets: run it inside scripts/netns (scripts/netns build/release/bench/commend_writer_bench).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "commend/ber/be_reader_service.h"
#include "commend/bew/be_writer_service.h"
#include "commend/srr/sr_reader_service.h"
#include "commend/srw/srw_service.h"
#include "commend/tests/support/inprocess_transport.h"
#include "commend/tests/support/listeners.h"
#include "commend/tests/support/participant.h"
#include "platform/event/token_bucket.h"
#include "wire/transports/udpv4.h"

namespace {

const MIGGuidPrefix WRITING = {0x0A0B0C0D, 0x01020304, 0x00000031};
const MIGGuidPrefix READING = {0x0A0B0C0D, 0x01020304, 0x00000032};
constexpr MIGEntityId WRITER_ID = 0x00000102;
constexpr MIGEntityId READER_ID = 0x00000107;
constexpr int32_t MESSAGE_SIZE = 8192;  // of both transports: 64 000 octets leave as fragments

enum Network { NETWORK_UDPV4, NETWORK_IN_PROCESS };

// The recorder takes new samples only; losses (a best-effort reader gives up what it cannot
// reassemble) and commits are counted here.
std::atomic<int64_t> g_lost{0};
int onLostData(COMMENDReaderSampleListener *, const REDASequenceNumber *, int32_t, const QAVClockTime *,
               uint32_t count, const COMMENDPresHandle *, REDAWorker *) {
    g_lost += count;
    return 1;
}
int onCommitData(COMMENDReaderSampleListener *, const REDASequenceNumber *, int32_t, const QAVClockTime *,
                 const COMMENDPresHandle *, REDAWorker *) {
    return 1;
}

// The loss a pair's link adds and the suppression settings of its writer and reader.
struct LossOptions {
    int dropPercent = 0;
    uint32_t nackSuppressionMilliseconds = 0;       // the writer's
    uint32_t heartbeatSuppressionMilliseconds = 0;  // the reader's
};

// When each sample was written and arrived, by sequence number (steady clock, nanoseconds; 0:
// not yet), for the lossy runs; the reader's listener fills the arrivals on its receive thread.
struct Arrivals {
    std::mutex mutex;
    std::vector<int64_t> written;
    std::vector<int64_t> arrived;
};
Arrivals g_arrivals;

int64_t nowNanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void noteTime(std::vector<int64_t> *times, int64_t sn, int64_t at) {
    std::lock_guard<std::mutex> lock(g_arrivals.mutex);
    if ((int64_t)times->size() <= sn) {
        times->resize((size_t)sn + 1024, 0);
    }
    if ((*times)[(size_t)sn] == 0) {
        (*times)[(size_t)sn] = at;
    }
}

int onArrival(COMMENDReaderSampleListener *, const MIGSequenceNumberSet *, const REDASequenceNumber *,
              COMMENDReceivedSample *sample, int32_t, const QAVClockTime *, const COMMENDPresHandle *,
              REDAWorker *) {
    noteTime(&g_arrivals.arrived, REDASequenceNumber_toInt64(&sample->sample.sequenceNumber),
             nowNanoseconds());
    return 1;
}

// What a kind's functions get to work with.
struct KindContext {
    CommendTestParticipant *writing;
    CommendTestParticipant *reading;
    QAVNetioLocator readerLocator;
    QAVNetioLocator writerLocator;  // the writer's entry port, for a reliable reader's answers
    COMMENDWriterSampleListener *sampleListener;
    // Made by the kind for an asynchronous writer, removed with the pair.
    QAVEventJobDispatcherTokenBucket *bucket = nullptr;
    QAVEventJobDispatcherThread *thread = nullptr;
    LossOptions loss;
};

// One writer kind: how its services are made and its writer matched with the reader.
struct WriterKind {
    const char *name;
    COMMENDWriterService *(*newWriterService)(CommendTestParticipant &p);
    COMMENDReaderService *(*newReaderService)(CommendTestParticipant &p);
    // The reader told of the writer.
    bool (*matchWriter)(COMMENDReaderService *service, KindContext &c);
    // The writer (sample listener from the context) matched with the reader.
    bool (*createAndMatchWriter)(COMMENDWriterService *service, KindContext &c, REDAWeakReference *writerWR);
    bool reliable;   // the history keeps a sample until the reader acknowledged it
    bool fragments;  // samples larger than a message go out
};

COMMENDEncapsulationInfo g_encapsulation = {1, 0, 0, 0, 0};
COMMENDTransportEncapsulationInfo g_udpv4Encapsulation = {nullptr, 1, {1}};  // the writer's transport

COMMENDWriterService *newBestEffortWriterService(CommendTestParticipant &p) {
    return COMMENDBeWriterService_new(p.database, p.facade, nullptr, p.serviceArea, p.worker);
}

COMMENDReaderService *newBestEffortReaderService(CommendTestParticipant &p) {
    return COMMENDBeReaderService_new(p.database, p.facade, nullptr, p.serviceArea, p.worker);
}

bool matchBestEffortWriter(COMMENDReaderService *service, KindContext &c) {
    const MIGGuid writerGuid = {WRITING, WRITER_ID};
    const COMMENDPresHandle handle = {REDA_WEAK_REFERENCE_INVALID, 0};
    return service->assertRemoteWriter(service, READER_ID, &writerGuid, &handle, nullptr, nullptr,
                                       c.reading->worker);
}

bool createAndMatchBestEffortWriter(COMMENDWriterService *service, KindContext &c,
                                    REDAWeakReference *writerWR) {
    CommendTestParticipant &p = *c.writing;
    COMMENDWriterProperty property;
    memset(&property, 0, sizeof(property));
    property.livelinessPeriod = QAVClockTime_INFINITE;
    property.fragmentationEnabled = 1;
    property.maxAsynchronousFragmentSize = -1;
    property.jobGroupMaximalJobs = -1;
    property.transportEncapsulationInfoCount = 1;
    g_udpv4Encapsulation.transport = p.transport;
    property.transportEncapsulationInfo = &g_udpv4Encapsulation;
    property.encapsulationInfoCount = 1;
    property.encapsulationInfo = &g_encapsulation;
    property.rtpsOverhead = 512;
    const COMMENDPresHandle handle = {REDA_WEAK_REFERENCE_INVALID, 0};
    if (!service->createWriter(service, writerWR, WRITER_ID, c.sampleListener, nullptr, nullptr, &handle,
                               &property, nullptr, nullptr, nullptr, nullptr, nullptr, p.recordArea,
                               p.worker)) {
        return false;
    }
    QAVNetioLocator locator = c.readerLocator;
    const QAVNetioLocatorList unicast = {1, 1, &locator};
    COMMENDBeRemoteReaderInfo info;
    memset(&info, 0, sizeof(info));
    info.unicastLocators = &unicast;
    info.filterIndex = COMMEND_FILTER_INDEX_NONE;
    const MIGGuid readerGuid = {READING, READER_ID};
    return service->assertRemoteReader(service, writerWR, nullptr, &readerGuid, nullptr, &info, p.worker);
}

COMMENDWriterService *newStrictReliableWriterService(CommendTestParticipant &p) {
    const COMMENDSrWriterServiceProperty property = {COMMEND_SERVICE_TABLE_PROPERTY_DEFAULT,
                                                     COMMEND_SERVICE_TABLE_PROPERTY_DEFAULT,
                                                     COMMEND_SERVICE_TABLE_PROPERTY_DEFAULT, 16};
    return COMMENDSrWriterService_new(p.database, p.facade, &property, p.serviceArea, p.worker);
}

COMMENDReaderService *newStrictReliableReaderService(CommendTestParticipant &p) {
    return COMMENDSrReaderService_new(p.database, p.facade, nullptr, p.serviceArea, p.worker);
}

bool matchStrictReliableWriter(COMMENDReaderService *service, KindContext &c) {
    COMMENDRemoteWriterProperty remoteWriter;
    memset(&remoteWriter, 0, sizeof(remoteWriter));
    remoteWriter.windowSize = -1;
    remoteWriter.ackSetSize = -1;
    remoteWriter.unicastLocatorCount = 1;
    remoteWriter.unicastLocators[0] = c.writerLocator;
    remoteWriter.highestKnownSn = REDA_SEQUENCE_NUMBER_UNKNOWN;
    remoteWriter.lastReceivedSn = REDA_SEQUENCE_NUMBER_UNKNOWN;
    const MIGGuid writerGuid = {WRITING, WRITER_ID};
    const COMMENDPresHandle handle = {REDA_WEAK_REFERENCE_INVALID, 0};
    return service->assertRemoteWriter(service, READER_ID, &writerGuid, &handle, &handle, &remoteWriter,
                                       c.reading->worker);
}

int onRemoteReader(COMMENDWriterActivityListener *, const void *, REDAWorker *) {
    return 1;
}
COMMENDWriterActivityListener g_writerActivity = {onRemoteReader, onRemoteReader, nullptr, nullptr, nullptr};

bool createAndMatchStrictReliableWriter(COMMENDWriterService *service, KindContext &c,
                                        REDAWeakReference *writerWR, bool asynchronous) {
    CommendTestParticipant &p = *c.writing;
    COMMENDWriterProperty property = COMMEND_WRITER_PROPERTY_DEFAULT;
    g_udpv4Encapsulation.transport = p.transport;
    property.transportEncapsulationInfoCount = 1;
    property.transportEncapsulationInfo = &g_udpv4Encapsulation;
    property.encapsulationInfoCount = 1;
    property.encapsulationInfo = &g_encapsulation;
    property.unicastLocator[0] = c.writerLocator;
    property.unicastLocatorCount = 1;
    QAVClockTime_fromMilliseconds(&property.heartbeatPeriod, 10);
    property.fastHeartbeatPeriod = property.heartbeatPeriod;
    property.lateJoinerHeartbeatPeriod = property.heartbeatPeriod;
    property.samplesPerHeartbeat = 16;
    property.maxBytesPerNackResponse = 256 * 1024;
    QAVClockTime_fromMilliseconds(&property.nackSuppressionDuration, c.loss.nackSuppressionMilliseconds);
    if (asynchronous) {
        QAVEventJobDispatcher *dispatcher = p.facade->jobDispatcher;
        // Never dry: filled up to 64 MB every millisecond, nothing leaks, so a job finds tokens
        // at once.
        const QAVEventJobDispatcherTokenBucketProperty bucketProperty = {0,  1024, 65536,
                                                                         -1, 0,    {0, 0x418937}};
        c.bucket = QAVEventJobDispatcher_assertTokenBucket(dispatcher, nullptr, nullptr, nullptr,
                                                           &bucketProperty, p.worker);
        QAVEventJobDispatcherThreadSettings settings = {};
        c.thread = QAVEventJobDispatcher_assertThread(dispatcher, nullptr, p.recordArea, &settings, p.worker);
        if (c.bucket == nullptr || c.thread == nullptr) {
            return false;
        }
        property.tokenBucket = c.bucket;
        property.asynchronousThread = c.thread;
        property.jobGroupMaximalJobs = -1;
        property.fragmentationEnabled = 1;
    }
    const COMMENDPresHandle handle = {REDA_WEAK_REFERENCE_INVALID, 0};
    if (!service->createWriter(service, writerWR, WRITER_ID, c.sampleListener, &g_writerActivity, nullptr,
                               &handle, &property, nullptr, nullptr, nullptr, nullptr, nullptr, p.recordArea,
                               p.worker)) {
        return false;
    }
    QAVNetioLocator locator = c.readerLocator;
    const QAVNetioLocatorList unicast = {1, 1, &locator};
    COMMENDRemoteReaderProperty remoteReader;
    memset(&remoteReader, 0, sizeof(remoteReader));
    remoteReader.unicastLocators = &unicast;
    remoteReader.filterIndex = COMMEND_FILTER_INDEX_NONE;
    remoteReader.durabilityKind = COMMEND_SRW_DURABILITY_VOLATILE;
    const MIGGuid readerGuid = {READING, READER_ID};
    return service->assertRemoteReader(service, writerWR, nullptr, &readerGuid, &handle, &remoteReader,
                                       p.worker);
}

bool createAndMatchSynchronousWriter(COMMENDWriterService *service, KindContext &c,
                                     REDAWeakReference *writerWR) {
    return createAndMatchStrictReliableWriter(service, c, writerWR, false);
}

bool createAndMatchAsynchronousWriter(COMMENDWriterService *service, KindContext &c,
                                      REDAWeakReference *writerWR) {
    return createAndMatchStrictReliableWriter(service, c, writerWR, true);
}

const WriterKind KINDS[] = {
    {"best_effort", newBestEffortWriterService, newBestEffortReaderService, matchBestEffortWriter,
     createAndMatchBestEffortWriter, false, true},
    {"strict_reliable", newStrictReliableWriterService, newStrictReliableReaderService,
     matchStrictReliableWriter, createAndMatchSynchronousWriter, true, false},
    {"strict_reliable_async", newStrictReliableWriterService, newStrictReliableReaderService,
     matchStrictReliableWriter, createAndMatchAsynchronousWriter, true, true},
};

// The answers a reliable reader asks the presentation layer for.
int32_t onGetFreeCount(COMMENDReaderSampleListener *, const COMMENDPresHandle *, REDAWorker *) {
    return 0x7fffffff;
}
int onRemoteWriter(COMMENDReaderActivityListener *, const COMMENDPresHandle *, REDAWorker *) {
    return 1;
}
int onFirstHeartbeat(COMMENDReaderActivityListener *, const COMMENDPresHandle *, const REDASequenceNumber *,
                     REDAWorker *) {
    return 1;
}
COMMENDReaderActivityListener g_readerActivity = {onRemoteWriter, onRemoteWriter, nullptr, onFirstHeartbeat,
                                                  nullptr};

// Two participants with a matched writer and reader.
class WriterBenchPair {
public:
    WriterBenchPair(const WriterKind &kind, Network network, const LossOptions &loss = LossOptions())
        : reliable_(kind.reliable) {
        context_.loss = loss;
        if (network == NETWORK_UDPV4) {
            VORN_Transport_UDPv4_Property property = VORN_TRANSPORT_UDPv4_PROPERTY_DEFAULT;
            property.parent.message_size_max = MESSAGE_SIZE;
            property.recv_socket_buffer_size = 1 << 22;
            property.send_socket_buffer_size = 1 << 22;
            udpv4Plugins_[0] = writingPlugin_ =
                VORN_Transport_UDPv4_newI(&property, nullptr, nullptr, nullptr);
            udpv4Plugins_[1] = readingPlugin_ =
                VORN_Transport_UDPv4_newI(&property, nullptr, nullptr, nullptr);
            if (loss.dropPercent > 0 && writingPlugin_ != nullptr && readingPlugin_ != nullptr) {
                writingDropping_ = std::make_unique<DroppingTransport>(writingPlugin_, 3);
                readingDropping_ = std::make_unique<DroppingTransport>(readingPlugin_, 1003);
                writingDropping_->setDropPercent(loss.dropPercent);
                readingDropping_->setDropPercent(loss.dropPercent);
                writingPlugin_ = writingDropping_->plugin();
                readingPlugin_ = readingDropping_->plugin();
            }
            context_.readerLocator = CommendTest_locator(127, 0, 0, 1, 7951);
            context_.writerLocator = CommendTest_locator(127, 0, 0, 1, 7952);
        } else {
            inProcess_ = std::make_unique<InProcessNetwork>(3);
            if (loss.dropPercent > 0) {
                InProcessFaults faults;
                faults.dropPercent = loss.dropPercent;
                faults.duplicatePercent = 10;
                faults.reorderPercent = 10;
                inProcess_->setFaults(faults);
            }
            writingInProcess_ = std::make_unique<InProcessTransport>(
                inProcess_.get(), 1, VORN_TRANSPORT_CLASSID_UDPv4, MESSAGE_SIZE, 64);
            readingInProcess_ = std::make_unique<InProcessTransport>(
                inProcess_.get(), 2, VORN_TRANSPORT_CLASSID_UDPv4, MESSAGE_SIZE, 64);
            writingPlugin_ = writingInProcess_->plugin();
            readingPlugin_ = readingInProcess_->plugin();
            context_.readerLocator = CommendTest_locator(10, 0, 0, 2, 7951);
            context_.writerLocator = CommendTest_locator(10, 0, 0, 1, 7952);
        }
        recorder.listener()->onLostData = onLostData;
        recorder.listener()->onCommitData = onCommitData;
        recorder.listener()->onGetFreeCount = onGetFreeCount;
        if (loss.dropPercent > 0) {
            recorder.listener()->onNewData = onArrival;  // times, no copies
        }
        // The history is the source; a reliable writer's acknowledgements let its samples go.
        sampleListener_ = *source.listener();
        sampleListener_.onDataRequest = onDataRequest;
        sampleListener_.onDataLoanFinish = onDataLoanFinish;
        sampleListener_.onFirstUnackedSnChange = onFirstUnackedSnChange;
        sampleListener_.listenerData = this;
        CommendTestParticipantOptions writingOptions;
        writingOptions.prefix = WRITING;
        writing_ = std::make_unique<CommendTestParticipant>(writingPlugin_, writingOptions);
        CommendTestParticipantOptions readingOptions;
        readingOptions.prefix = READING;
        readingOptions.threadNameNumberA = 1;
        reading_ = std::make_unique<CommendTestParticipant>(readingPlugin_, readingOptions);
        if (!writing_->ok() || !reading_->ok()) {
            return;
        }
        context_.writing = writing_.get();
        context_.reading = reading_.get();
        context_.sampleListener = &sampleListener_;
        writerService_ = kind.newWriterService(*writing_);
        readerService_ = kind.newReaderService(*reading_);
        if (writerService_ == nullptr || readerService_ == nullptr) {
            return;
        }
        COMMENDReaderProperty readerProperty;
        memset(&readerProperty, 0, sizeof(readerProperty));
        readerProperty.unicastLocatorCount = 1;
        readerProperty.unicastLocators[0] = context_.readerLocator;
        readerProperty.fragmentReassembly = 1;
        readerProperty.fragmentedSampleTable = {2, -1, 8, -1, -1, -1};
        QAVClockTime_fromMilliseconds(&readerProperty.periodicAckPeriod, 100);
        QAVClockTime_fromMilliseconds(&readerProperty.heartbeatSuppressionDuration,
                                      loss.heartbeatSuppressionMilliseconds);
        REDAWeakReference readerWR;
        readerCreated_ = readerService_->createReader(
            readerService_, &readerWR, READER_ID, recorder.listener(), &g_readerActivity, nullptr,
            &readerProperty, reading_->recordArea, reading_->worker);
        ok_ = readerCreated_ && kind.matchWriter(readerService_, context_) &&
              kind.createAndMatchWriter(writerService_, context_, &writerWR_);
        writerCreated_ = ok_;
    }

    ~WriterBenchPair() {
        if (readerCreated_) {
            readerService_->destroyReader(readerService_, READER_ID, reading_->worker);
        }
        if (writerCreated_) {
            writerService_->destroyWriter(writerService_, WRITER_ID, writing_->worker);
        }
        if (writing_->ok()) {
            QAVEventJobDispatcher *dispatcher = writing_->facade->jobDispatcher;
            if (context_.thread != nullptr) {
                QAVEventJobDispatcher_removeThread(dispatcher, context_.thread, writing_->worker);
            }
            if (context_.bucket != nullptr) {
                QAVEventJobDispatcher_removeTokenBucket(dispatcher, context_.bucket, writing_->worker);
            }
        }
        writing_->stopThreads();
        reading_->stopThreads();
        for (auto [service, p] : {std::pair{writerService_, writing_.get()}}) {
            if (service != nullptr) {
                service->shutdown(service, p->worker);
                service->deleteService(service, p->worker);
            }
        }
        if (readerService_ != nullptr) {
            readerService_->shutdown(readerService_, reading_->worker);
            readerService_->deleteService(readerService_, reading_->worker);
        }
        writing_.reset();
        reading_.reset();
        writingDropping_.reset();
        readingDropping_.reset();
        for (VORN_Transport_Plugin *plugin : udpv4Plugins_) {
            if (plugin != nullptr) {
                plugin->delete_cEA(plugin, nullptr);
            }
        }
    }

    bool ok() const { return ok_; }

    // The samples the writing side sent, resent and lost (nothing without loss).
    SampleTraffic traffic() {
        if (writingDropping_ != nullptr) {
            return writingDropping_->sampleTraffic();
        }
        return inProcess_ != nullptr ? inProcess_->sampleTraffic() : SampleTraffic();
    }
    // Whether, within the bound, the reader acknowledged everything written.
    bool waitForAcknowledgements(std::chrono::seconds bound) {
        std::unique_lock<std::mutex> lock(mutex_);
        return acknowledged_.wait_for(lock, bound, [&] { return acknowledgedUpTo_ >= written_; });
    }

    // Writes one sample. A best-effort writer is done with it on return and the source forgets
    // it; a reliable one keeps it until it is acknowledged, and the write first waits (bounded)
    // until fewer than 256 samples are unacknowledged.
    bool write(const std::string &payload) {
        if (reliable_) {
            std::unique_lock<std::mutex> lock(mutex_);
            if (!acknowledged_.wait_for(lock, std::chrono::seconds(10),
                                        [&] { return written_ - acknowledgedUpTo_ < 256; })) {
                return false;
            }
        }
        MIGGeneratorSample *sample = source.add(payload);
        const int64_t sn = REDASequenceNumber_toInt64(&sample->sequenceNumber);
        if (context_.loss.dropPercent > 0) {
            noteTime(&g_arrivals.written, sn, nowNanoseconds());
        }
        QAVClockTime now = QAVClockTime_ZERO;
        writing_->facade->clock->getTime(writing_->facade->clock, &now);
        const bool written = writerService_->write(writerService_, nullptr, &writerWR_, nullptr, nullptr,
                                                   sample, &now, nullptr, nullptr, writing_->worker);
        if (!reliable_) {
            source.remove(sn);
        } else {
            std::lock_guard<std::mutex> lock(mutex_);
            written_ = sn;
        }
        return written;
    }

    InMemorySampleSource source;
    RecordingReaderListener recorder;

private:
    static WriterBenchPair *of(COMMENDWriterSampleListener *listener) {
        return static_cast<WriterBenchPair *>(listener->listenerData);
    }
    static int onDataRequest(COMMENDWriterSampleListener *listener, MIGGeneratorSample **sampleLoan,
                             int32_t *found, REDASequenceNumber *firstAvailableSn,
                             REDASequenceNumber *sequenceNumber, REDASequenceNumber *firstVirtualSn,
                             REDASequenceNumber *virtualSequenceNumber, const QAVClockTime *scaling,
                             const COMMENDPresHandle *handle, const REDASequenceNumber *requestedSn,
                             int32_t filterIndex, uint32_t *filterMasks, const QAVClockTime *now,
                             REDAWorker *worker) {
        COMMENDWriterSampleListener *inner = of(listener)->source.listener();
        return inner->onDataRequest(inner, sampleLoan, found, firstAvailableSn, sequenceNumber,
                                    firstVirtualSn, virtualSequenceNumber, scaling, handle, requestedSn,
                                    filterIndex, filterMasks, now, worker);
    }
    static void onDataLoanFinish(COMMENDWriterSampleListener *listener, MIGGeneratorSample *sample,
                                 const COMMENDPresHandle *handle, REDAWorker *worker) {
        COMMENDWriterSampleListener *inner = of(listener)->source.listener();
        inner->onDataLoanFinish(inner, sample, handle, worker);
    }
    // Everything below the number is acknowledged: the history lets it go.
    static int onFirstUnackedSnChange(COMMENDWriterSampleListener *listener, const REDASequenceNumber *,
                                      const COMMENDPresHandle *, const REDASequenceNumber *lowestUnackedSn,
                                      REDAWorker *) {
        WriterBenchPair *self = of(listener);
        const int64_t lowest = REDASequenceNumber_toInt64(lowestUnackedSn);
        std::lock_guard<std::mutex> lock(self->mutex_);
        for (int64_t sn = self->acknowledgedUpTo_ + 1; sn < lowest; ++sn) {
            self->source.remove(sn);
        }
        if (lowest - 1 > self->acknowledgedUpTo_) {
            self->acknowledgedUpTo_ = lowest - 1;
        }
        self->acknowledged_.notify_all();
        return 1;
    }

    bool reliable_;
    COMMENDWriterSampleListener sampleListener_{};
    KindContext context_{};
    std::mutex mutex_;
    std::condition_variable acknowledged_;
    int64_t written_ = 0;
    int64_t acknowledgedUpTo_ = 0;
    std::unique_ptr<InProcessNetwork> inProcess_;
    std::unique_ptr<InProcessTransport> writingInProcess_;
    std::unique_ptr<InProcessTransport> readingInProcess_;
    VORN_Transport_Plugin *udpv4Plugins_[2] = {nullptr, nullptr};  // deleted with the pair
    std::unique_ptr<DroppingTransport> writingDropping_;
    std::unique_ptr<DroppingTransport> readingDropping_;
    VORN_Transport_Plugin *writingPlugin_ = nullptr;
    VORN_Transport_Plugin *readingPlugin_ = nullptr;
    std::unique_ptr<CommendTestParticipant> writing_;
    std::unique_ptr<CommendTestParticipant> reading_;
    COMMENDWriterService *writerService_ = nullptr;
    COMMENDReaderService *readerService_ = nullptr;
    bool readerCreated_ = false;
    bool writerCreated_ = false;
    bool ok_ = false;
    REDAWeakReference writerWR_ = REDA_WEAK_REFERENCE_INVALID;
};

// Arguments: kind index, network, payload octets.
void BM_WriterThroughput(benchmark::State &state) {
    WriterBenchPair pair(KINDS[state.range(0)], (Network)state.range(1));
    if (!pair.ok()) {
        state.SkipWithError("the writer and reader could not be set up");
        return;
    }
    const std::string payload((size_t)state.range(2), 'p');
    int64_t written = 0;
    g_lost = 0;
    for (auto _ : state) {
        if (!pair.write(payload)) {
            state.SkipWithError("write failed");
            break;
        }
        ++written;
        if (written % 256 == 0) {
            pair.recorder.clear();  // keeps the recorder's copies few
        }
    }
    state.counters["lost"] = (double)g_lost.load();
    state.SetItemsProcessed(written);
    state.SetBytesProcessed(written * (int64_t)payload.size());
}

// The time from write to the reader's listener, one sample at a time.
void BM_WriterLatency(benchmark::State &state) {
    WriterBenchPair pair(KINDS[state.range(0)], (Network)state.range(1));
    if (!pair.ok()) {
        state.SkipWithError("the writer and reader could not be set up");
        return;
    }
    const std::string payload((size_t)state.range(2), 'l');
    int64_t lost = 0;
    for (auto _ : state) {
        pair.recorder.clear();
        if (!pair.write(payload)) {
            state.SkipWithError("write failed");
            break;
        }
        if (pair.recorder.waitFor(1, std::chrono::milliseconds(200)).empty()) {
            ++lost;
        }
    }
    state.counters["lost"] = (double)lost;
    state.SetItemsProcessed(state.iterations());
}

// The mean, in milliseconds, of arrival - write over the given samples (every sample when none
// is given); the largest in *maxMs.
double meanDeliveryMs(const std::vector<int64_t> &numbers, int64_t written, double *maxMs) {
    std::lock_guard<std::mutex> lock(g_arrivals.mutex);
    double sum = 0;
    int64_t count = 0;
    *maxMs = 0;
    const auto add = [&](int64_t sn) {
        if (sn < 1 || sn >= (int64_t)g_arrivals.written.size() || sn >= (int64_t)g_arrivals.arrived.size() ||
            g_arrivals.arrived[(size_t)sn] == 0) {
            return;
        }
        const double ms = (double)(g_arrivals.arrived[(size_t)sn] - g_arrivals.written[(size_t)sn]) / 1e6;
        sum += ms;
        *maxMs = std::max(*maxMs, ms);
        ++count;
    };
    if (numbers.empty()) {
        for (int64_t sn = 1; sn <= written; ++sn) {
            add(sn);
        }
    } else {
        for (int64_t sn : numbers) {
            add(sn);
        }
    }
    return count > 0 ? sum / (double)count : 0.0;
}

// Arguments: kind index (a reliable one), network, payload octets, the writer's NACK suppression
// and the reader's heartbeat suppression in milliseconds. 20% of the datagrams are dropped.
void BM_ReliableWriterUnderLoss(benchmark::State &state) {
    LossOptions loss;
    loss.dropPercent = 20;
    loss.nackSuppressionMilliseconds = (uint32_t)state.range(3);
    loss.heartbeatSuppressionMilliseconds = (uint32_t)state.range(4);
    {
        std::lock_guard<std::mutex> lock(g_arrivals.mutex);
        g_arrivals.written.clear();
        g_arrivals.arrived.clear();
    }
    WriterBenchPair pair(KINDS[state.range(0)], (Network)state.range(1), loss);
    if (!pair.ok()) {
        state.SkipWithError("the writer and reader could not be set up");
        return;
    }
    const std::string payload((size_t)state.range(2), 'r');
    int64_t written = 0;
    for (auto _ : state) {
        if (!pair.write(payload)) {
            state.SkipWithError("write failed");
            break;
        }
        ++written;
    }
    if (!pair.waitForAcknowledgements(std::chrono::seconds(60))) {
        state.SkipWithError("the reader did not acknowledge everything");
    }
    const SampleTraffic traffic = pair.traffic();
    std::vector<int64_t> lostFirst = traffic.lostFirst;
    std::sort(lostFirst.begin(), lostFirst.end());
    lostFirst.erase(std::unique(lostFirst.begin(), lostFirst.end()), lostFirst.end());
    double repairMaxMs = 0;
    double deliveryMaxMs = 0;
    state.counters["lost"] = (double)traffic.lost;
    state.counters["resent"] = (double)traffic.resent;
    state.counters["resent_per_lost"] = traffic.ratio();
    state.counters["resent_per_first_lost"] = traffic.ratioToFirstLosses();
    state.counters["repair_ms"] = lostFirst.empty() ? 0.0 : meanDeliveryMs(lostFirst, written, &repairMaxMs);
    state.counters["repair_max_ms"] = repairMaxMs;
    state.counters["delivery_ms"] = meanDeliveryMs({}, written, &deliveryMaxMs);
    state.SetItemsProcessed(written);
}

void lossArguments(benchmark::internal::Benchmark *b) {
    for (int64_t kind : {1, 2}) {
        for (int64_t network : {NETWORK_UDPV4, NETWORK_IN_PROCESS}) {
            // The engine's defaults; the writer's NACK suppression; the reader's heartbeat
            // suppression as the presentation layer's reader has it; both.
            for (auto [nack, heartbeat] : {std::pair{0, 0}, {5, 0}, {20, 0}, {0, 62}, {5, 62}}) {
                b->Args({kind, network, 64, nack, heartbeat});
            }
        }
    }
    b->ArgNames({"kind", "udp0_inproc1", "octets", "nack_supp_ms", "hb_supp_ms"});
}

void writerArguments(benchmark::internal::Benchmark *b) {
    for (int64_t kind = 0; kind < (int64_t)(sizeof(KINDS) / sizeof(KINDS[0])); ++kind) {
        for (int64_t network : {NETWORK_UDPV4, NETWORK_IN_PROCESS}) {
            for (int64_t size : {64, 64000}) {
                if (size > MESSAGE_SIZE && !KINDS[kind].fragments) {
                    continue;
                }
                b->Args({kind, network, size});
            }
        }
    }
    b->ArgNames({"kind", "udp0_inproc1", "octets"});
}

BENCHMARK(BM_WriterThroughput)->Apply(writerArguments)->UseRealTime();
BENCHMARK(BM_WriterLatency)->Apply(writerArguments)->UseRealTime();
BENCHMARK(BM_ReliableWriterUnderLoss)->Apply(lossArguments)->UseRealTime()->Iterations(3000);

}  // namespace
