// The reliability engine's writers, end to end: samples per second and the latency from write
// to the reader's listener, for small (64 octets) and fragmented (64 000 octets) samples, over
// UDPv4 on loopback and through the in-process transport. Each writer kind is one entry of the
// kinds table (a writer service and the reader service that hears it); the best-effort writer
// with the best-effort reader is the first, and further kinds add an entry.
//
// Opens sockets: run it inside scripts/netns (scripts/netns build/release/bench/commend_writer_bench).

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "commend/ber/be_reader_service.h"
#include "commend/bew/be_writer_service.h"
#include "commend/tests/support/inprocess_transport.h"
#include "commend/tests/support/listeners.h"
#include "commend/tests/support/participant.h"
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

// One writer kind: how its services are made and its writer matched with the reader.
struct WriterKind {
    const char *name;
    COMMENDWriterService *(*newWriterService)(CommendTestParticipant &p);
    COMMENDReaderService *(*newReaderService)(CommendTestParticipant &p);
    // The writer (sample listener from the source) matched with the reader at the locator.
    bool (*createAndMatchWriter)(COMMENDWriterService *service, CommendTestParticipant &p,
                                 COMMENDWriterSampleListener *listener, REDAWeakReference *writerWR,
                                 const QAVNetioLocator &readerLocator);
};

COMMENDEncapsulationInfo g_encapsulation = {1, 0, 0, 0, 0};
COMMENDTransportEncapsulationInfo g_udpv4Encapsulation = {nullptr, 1, {1}};  // the writer's transport

COMMENDWriterService *newBestEffortWriterService(CommendTestParticipant &p) {
    return COMMENDBeWriterService_new(p.database, p.facade, nullptr, p.serviceArea, p.worker);
}

COMMENDReaderService *newBestEffortReaderService(CommendTestParticipant &p) {
    return COMMENDBeReaderService_new(p.database, p.facade, nullptr, p.serviceArea, p.worker);
}

bool createAndMatchBestEffortWriter(COMMENDWriterService *service, CommendTestParticipant &p,
                                    COMMENDWriterSampleListener *listener, REDAWeakReference *writerWR,
                                    const QAVNetioLocator &readerLocator) {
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
    if (!service->createWriter(service, writerWR, WRITER_ID, listener, nullptr, nullptr, &handle, &property,
                               nullptr, nullptr, nullptr, nullptr, nullptr, p.recordArea, p.worker)) {
        return false;
    }
    QAVNetioLocator locator = readerLocator;
    const QAVNetioLocatorList unicast = {1, 1, &locator};
    COMMENDBeRemoteReaderInfo info;
    memset(&info, 0, sizeof(info));
    info.unicastLocators = &unicast;
    info.filterIndex = COMMEND_FILTER_INDEX_NONE;
    const MIGGuid readerGuid = {READING, READER_ID};
    return service->assertRemoteReader(service, writerWR, nullptr, &readerGuid, nullptr, &info, p.worker);
}

const WriterKind KINDS[] = {
    {"best_effort", newBestEffortWriterService, newBestEffortReaderService, createAndMatchBestEffortWriter},
};

// Two participants with a matched writer and reader.
class WriterBenchPair {
public:
    WriterBenchPair(const WriterKind &kind, Network network) {
        if (network == NETWORK_UDPV4) {
            VORN_Transport_UDPv4_Property property = VORN_TRANSPORT_UDPv4_PROPERTY_DEFAULT;
            property.parent.message_size_max = MESSAGE_SIZE;
            property.recv_socket_buffer_size = 1 << 22;
            property.send_socket_buffer_size = 1 << 22;
            writingPlugin_ = VORN_Transport_UDPv4_newI(&property, nullptr, nullptr, nullptr);
            readingPlugin_ = VORN_Transport_UDPv4_newI(&property, nullptr, nullptr, nullptr);
            readerLocator_ = CommendTest_locator(127, 0, 0, 1, 7951);
        } else {
            inProcess_ = std::make_unique<InProcessNetwork>(3);
            writingInProcess_ = std::make_unique<InProcessTransport>(
                inProcess_.get(), 1, VORN_TRANSPORT_CLASSID_UDPv4, MESSAGE_SIZE, 64);
            readingInProcess_ = std::make_unique<InProcessTransport>(
                inProcess_.get(), 2, VORN_TRANSPORT_CLASSID_UDPv4, MESSAGE_SIZE, 64);
            writingPlugin_ = writingInProcess_->plugin();
            readingPlugin_ = readingInProcess_->plugin();
            readerLocator_ = CommendTest_locator(10, 0, 0, 2, 7951);
        }
        recorder.listener()->onLostData = onLostData;
        recorder.listener()->onCommitData = onCommitData;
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
        writerService_ = kind.newWriterService(*writing_);
        readerService_ = kind.newReaderService(*reading_);
        if (writerService_ == nullptr || readerService_ == nullptr) {
            return;
        }
        COMMENDReaderProperty readerProperty;
        memset(&readerProperty, 0, sizeof(readerProperty));
        readerProperty.unicastLocatorCount = 1;
        readerProperty.unicastLocators[0] = readerLocator_;
        readerProperty.fragmentReassembly = 1;
        readerProperty.fragmentedSampleTable = {2, -1, 8, -1, -1, -1};
        REDAWeakReference readerWR;
        readerCreated_ =
            readerService_->createReader(readerService_, &readerWR, READER_ID, recorder.listener(), nullptr,
                                         nullptr, &readerProperty, reading_->recordArea, reading_->worker);
        const MIGGuid writerGuid = {WRITING, WRITER_ID};
        const COMMENDPresHandle handle = {REDA_WEAK_REFERENCE_INVALID, 0};
        ok_ = readerCreated_ &&
              readerService_->assertRemoteWriter(readerService_, READER_ID, &writerGuid, &handle, nullptr,
                                                 nullptr, reading_->worker) &&
              kind.createAndMatchWriter(writerService_, *writing_, source.listener(), &writerWR_,
                                        readerLocator_);
    }

    ~WriterBenchPair() {
        if (readerCreated_) {
            readerService_->destroyReader(readerService_, READER_ID, reading_->worker);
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
        if (inProcess_ == nullptr) {
            for (VORN_Transport_Plugin *plugin : {writingPlugin_, readingPlugin_}) {
                if (plugin != nullptr) {
                    plugin->delete_cEA(plugin, nullptr);
                }
            }
        }
    }

    bool ok() const { return ok_; }

    // Writes one sample and lets the source forget it (the writer is done with it on return).
    bool write(const std::string &payload) {
        MIGGeneratorSample *sample = source.add(payload);
        const int64_t sn = REDASequenceNumber_toInt64(&sample->sequenceNumber);
        const QAVClockTime now = QAVClockTime_ZERO;
        const bool written = writerService_->write(writerService_, nullptr, &writerWR_, nullptr, nullptr,
                                                   sample, &now, nullptr, nullptr, writing_->worker);
        source.remove(sn);
        return written;
    }

    InMemorySampleSource source;
    RecordingReaderListener recorder;

private:
    std::unique_ptr<InProcessNetwork> inProcess_;
    std::unique_ptr<InProcessTransport> writingInProcess_;
    std::unique_ptr<InProcessTransport> readingInProcess_;
    VORN_Transport_Plugin *writingPlugin_ = nullptr;
    VORN_Transport_Plugin *readingPlugin_ = nullptr;
    QAVNetioLocator readerLocator_;
    std::unique_ptr<CommendTestParticipant> writing_;
    std::unique_ptr<CommendTestParticipant> reading_;
    COMMENDWriterService *writerService_ = nullptr;
    COMMENDReaderService *readerService_ = nullptr;
    bool readerCreated_ = false;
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

void writerArguments(benchmark::internal::Benchmark *b) {
    for (int64_t kind = 0; kind < (int64_t)(sizeof(KINDS) / sizeof(KINDS[0])); ++kind) {
        for (int64_t network : {NETWORK_UDPV4, NETWORK_IN_PROCESS}) {
            for (int64_t size : {64, 64000}) {
                b->Args({kind, network, size});
            }
        }
    }
    b->ArgNames({"kind", "udp0_inproc1", "octets"});
}

BENCHMARK(BM_WriterThroughput)->Apply(writerArguments)->UseRealTime();
BENCHMARK(BM_WriterLatency)->Apply(writerArguments)->UseRealTime();

}  // namespace
