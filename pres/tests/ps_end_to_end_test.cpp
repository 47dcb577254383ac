// Two participants of one process exchange samples through their publish-subscribe services.
// Each participant has its own service, an active facade (receive and event threads) and a real
// UDPv4 transport listening on 127.0.0.1. One side makes and enables a publisher and a keyed
// writer through the service's table, the other a subscriber and a keyed reader; in place of
// discovery each endpoint is asserted among the remote endpoints of the other service, from the
// property the endpoint announces and with the unicast locators its participant listens on. The
// link events then run on the event threads, as they do in production.
//
// Samples go into the writer's real history and on to its engine writers as the write path
// hands them; the reader queue is still a stand-in that records every sample the reader
// callbacks give it (its data, key and sequence number) and every commit.
//
// Opens sockets: runs only inside scripts/netns. Every test has ports of its own (ctest runs
// them in parallel processes in one namespace).

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "commend/writer/writer_service.h"
#include "platform/log/advlog.h"
#include "platform/reda/cursor.h"
#include "platform/reda/fast_buffer_pool.h"
#include "platform/reda/worker.h"
#include "pres/participant/lifecycle.h"
#include "pres/participant/participant_internal.h"
#include "pres/participant/ps_endpoint.h"
#include "pres/participant/topic.h"
#include "pres/service/ps_enable_writer.h"
#include "pres/service/ps_local_endpoint.h"
#include "pres/service/ps_neighbours.h"
#include "pres/service/ps_remote_endpoint.h"
#include "pres/service/ps_service_internal.h"
#include "pres/service/ps_writer_listener.h"
#include "pres/service/ps_writer_sample.h"
#include "pres/tests/participant_fixture.h"
#include "pres/tests/participant_fixture_util.h"
#include "pres/tests/ps_enable_fakes.h"
#include "pres/tests/ps_enable_reader_fakes.h"
#include "pres/tests/ps_endpoint_fakes.h"
#include "pres/tests/ps_group_fakes.h"
#include "pres/tests/ps_link_fakes.h"
#include "pres/tests/ps_pair_type.h"
#include "pres/tests/ps_reader_listener_fakes.h"
#include "pres/tests/ps_service_fixture.h"
#include "pres/tests/ps_wlisten_fakes.h"
#include "wire/transports/udpv4.h"
#include "writer_history/driver/driver.h"

namespace prestest {
namespace {

constexpr auto PS_END_TO_END_BOUND = std::chrono::seconds(20);

// ---- the calling thread's worker, for the history's callbacks ----

// The history's callbacks find the calling thread's worker through the logger; the facades'
// threads register theirs when they start, the test's thread before each call into a side.
thread_local REDAWorker *t_psEndToEndWorker = nullptr;

REDAWorker *PsEndToEnd_getWorker(ADVLOGLoggerWorkerAccessor *) {
    return t_psEndToEndWorker;
}

void PsEndToEnd_setWorker(ADVLOGLoggerWorkerAccessor *, REDAWorker *worker) {
    t_psEndToEndWorker = worker;
}

// The logger, with its own worker factory, before the participants (their threads register
// their workers as they start) and after them.
class PsEndToEndLogger {
public:
    PsEndToEndLogger() {
        factory_ = REDAWorkerFactory_new(4);
        const ADVLOGLoggerWorkerAccessor accessor = {PsEndToEnd_getWorker, PsEndToEnd_setWorker, nullptr};
        ok_ = factory_ != nullptr && ADVLOGLogger_init(factory_, &accessor, nullptr, nullptr) == 1;
    }
    ~PsEndToEndLogger() {
        ADVLOGLogger_setCurrentWorker(nullptr);
        ADVLOGLogger_finalize();
        if (factory_ != nullptr) {
            REDAWorkerFactory_delete(factory_);
        }
    }
    bool ok() const { return ok_; }

private:
    REDAWorkerFactory *factory_ = nullptr;
    bool ok_ = false;
};

// ---- a participant's UDPv4 transport ----

class PsEndToEndUdpv4 {
public:
    PsEndToEndUdpv4() {
        VORN_Transport_UDPv4_Property property = VORN_TRANSPORT_UDPv4_PROPERTY_DEFAULT;
        // No loss of the kernel's making on loopback.
        property.recv_socket_buffer_size = 1 << 22;
        property.send_socket_buffer_size = 1 << 22;
        plugin = VORN_Transport_UDPv4_newI(&property, nullptr, nullptr, nullptr);
    }
    ~PsEndToEndUdpv4() {
        if (plugin != nullptr) {
            plugin->delete_cEA(plugin, nullptr);
        }
    }
    VORN_Transport_Plugin *plugin = nullptr;
};

// ---- matched statuses, delivered on the event thread ----

class PsEndToEndMatches {
public:
    void set(int32_t current) {
        std::lock_guard<std::mutex> lock(mutex_);
        current_ = current;
        changed_.notify_all();
    }
    bool waitFor(int32_t current) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, PS_END_TO_END_BOUND, [&] { return current_ == current; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int32_t current_ = 0;
};

struct PsEndToEndWriterSpy {
    PRESPsWriterListener listener = {};  // first: the service hands it back
    PsEndToEndMatches matches;
    PsEndToEndWriterSpy() {
        listener.onPublicationMatched = [](PRESPsWriterListener *l, PRESPsWriter *,
                                           const PRESMatchedStatus *s, REDAWorker *) {
            reinterpret_cast<PsEndToEndWriterSpy *>(l)->matches.set(s->currentCount);
        };
    }
};

struct PsEndToEndReaderSpy {
    PRESPsReaderListener listener = {};
    PsEndToEndMatches matches;
    PsEndToEndReaderSpy() {
        listener.onSubscriptionMatched = [](PRESPsReaderListener *l, PRESPsReader *,
                                            const PRESMatchedStatus *s, REDAWorker *) {
            reinterpret_cast<PsEndToEndReaderSpy *>(l)->matches.set(s->currentCount);
        };
    }
};

// ---- one participant with its service ----

// A participant listening on 127.0.0.1:port with an enabled service, the type "Pair", the
// enabled topic "Pairs", an enabled publisher and an enabled subscriber. Destruction goes as an
// application's does: the entities while the participant runs, then the facade's threads, then
// the service, the topic and the type.
class PsEndToEndParticipant {
public:
    PsEndToEndParticipant(uint32_t instanceId, uint32_t port)
        : guid_{{0x0A0B0C0D, 0x01020304, instanceId}, 0x000001C1},
          property_(PsEndToEnd_participantProperty(port)),
          f(PsEndToEnd_options(&guid_, &property_, udpv4_.plugin)) {}

    // The rest of the setting up; false (with the failure recorded) when a step fails.
    bool start() {
        if (udpv4_.plugin == nullptr || f.participant == nullptr || f.create() == nullptr) {
            ADD_FAILURE() << "no participant or service";
            return false;
        }
        REDAWorker *w = worker();
        plugin_ = Pair_plugin();
        if (!PRESParticipant_registerType(f.participant, nullptr, &plugin_, "Pair", nullptr, w) ||
            !PRESPsService_enable(table(), nullptr, w)) {
            ADD_FAILURE() << "no type or engine services";
            return false;
        }
        topic_ = PRESParticipant_createTopic(f.participant, nullptr, nullptr, "Pairs", "Pair",
                                             PRES_TOPIC_KIND_USER, nullptr, nullptr, 0, w);
        if (topic_ == nullptr || !PRESTopic_enable(topic_, nullptr, w)) {
            ADD_FAILURE() << "no topic";
            return false;
        }
        publisher_ = group(PRES_ENTITY_KIND_WRITER_GROUP, PRESPsWriterGroupProperty{});
        subscriber_ = group(PRES_ENTITY_KIND_READER_GROUP, PRESPsReaderGroupProperty{});
        return publisher_ != nullptr && subscriber_ != nullptr;
    }

    ~PsEndToEndParticipant() {
        if (f.service == nullptr) {
            return;
        }
        REDAWorker *w = worker();
        // As a participant goes: its entities while it runs, then its threads stop, so that no
        // receive or event thread enters the service while the service goes.
        EXPECT_TRUE(PRESPsService_destroyAllEntities(table(), nullptr, w));
        EXPECT_TRUE(PRESParticipant_preShutdownWakeup(f.participant, nullptr, w));
        EXPECT_TRUE(PRESPsService_shutdown(table(), nullptr, w));
        EXPECT_TRUE(REDADatabase_cleanup(f.database, nullptr, w));
        PRESPsService_delete(table(), w);
        f.service = nullptr;
        if (topic_ != nullptr) {
            // The stand-in destruction of endpoints leaves the topic's count as it was.
            PRESLocalTopicRW area;
            if (Pres_readArea(f.participant, PRES_PARTICIPANT_TABLE_LOCAL_TOPIC, &topic_->recordWR, &area,
                              w)) {
                PRESParticipant_changeLocalEndpointCountInLocalTopic(f.participant, &topic_->recordWR,
                                                                     -area.localEndpointCount, w);
            }
            EXPECT_TRUE(PRESParticipant_destroyTopic(f.participant, nullptr, topic_, w));
        }
        EXPECT_TRUE(PRESParticipant_unregisterType(f.participant, nullptr, "Pair", w));
    }

    PRESService *table() { return f.table(); }
    PRESPsService *service() { return f.service; }
    // The test thread's worker for calls into this side, registered as the thread's current one.
    REDAWorker *worker() {
        ADVLOGLogger_setCurrentWorker(f.worker);
        return f.worker;
    }

    // An enabled keyed writer (or reader) of the property, its listener the spy's.
    PRESLocalEndpoint *writer(const PRESPsWriterProperty &property, PsEndToEndWriterSpy *spy) {
        PRESLocalEndpoint *endpoint =
            table()->createLocalEndpoint(table(), nullptr, nullptr, publisher_, &topic_->recordWR, &plugin_,
                                         PRES_ENTITY_KIND_WRITER_WITH_KEY, &property, &spy->listener,
                                         PRES_STATUS_PUBLICATION_MATCHED, worker());
        return enable(endpoint);
    }
    PRESLocalEndpoint *reader(const PRESPsReaderProperty &property, PsEndToEndReaderSpy *spy) {
        PRESLocalEndpoint *endpoint =
            table()->createLocalEndpoint(table(), nullptr, nullptr, subscriber_, &topic_->recordWR, &plugin_,
                                         PRES_ENTITY_KIND_READER_WITH_KEY, &property, &spy->listener,
                                         PRES_STATUS_SUBSCRIPTION_MATCHED, worker());
        return enable(endpoint);
    }

    // What participant discovery would tell the other side of this participant: its prefix and
    // the locators it announces (its default unicast locators, on which it listens), with a
    // lease that never lapses.
    bool announceParticipantTo(PsEndToEndParticipant &other) {
        PRESRemoteParticipantProperty remote{};
        remote.protocolVersion = f.participant->property.protocolVersion;
        remote.vendorId = f.participant->property.vendorId;
        remote.defaultUnicastLocators = property_.defaultUnicastLocators;
        remote.leaseDuration = QAVClockTime_INFINITE;
        remote.productVersion = f.participant->property.productVersion;
        remote.lastSn = {-1, 0xFFFFFFFF};
        return PRESParticipant_assertRemoteParticipant(other.f.participant, nullptr, &guid_.prefix, &remote,
                                                       other.worker());
    }

    // Asserts the local endpoint among the remote endpoints of the other side's service, as
    // endpoint discovery would once it heard the endpoint's announcement: the property the
    // endpoint announces, read back from this service (its locator lists empty, which leaves
    // them to the participant's announcement) and, for a writer, the last number its channel
    // has available now.
    bool announceTo(PsEndToEndParticipant &other, PRESLocalEndpoint *endpoint) {
        char topicName[PRES_ENDPOINT_NAME_BUFFER_SIZE] = {};
        char typeName[PRES_ENDPOINT_NAME_BUFFER_SIZE] = {};
        const MIGGuid &guid = endpoint->guid;
        const PRESPsServiceRemoteEndpointKey key = {guid.prefix.hostId, guid.prefix.appId,
                                                    guid.prefix.instanceId, guid.objectId};
        int32_t failReason = 0;
        if (PRESPsService_getEndpointKind(guid.objectId) == PRES_ENDPOINT_KIND_WRITER) {
            PRESPsWriterProperty local = PRES_PS_WRITER_PROPERTY_DEFAULT;
            local.topicName = topicName;
            local.typeName = typeName;
            REDASequenceNumber lastAvailable = {};
            if (!table()->getLocalEndpointProperty(table(), &local, endpoint, worker()) ||
                !lastAvailableSn(endpoint, &lastAvailable)) {
                return false;
            }
            PRESPsRemoteWriterProperty remote;
            PRESPsRemoteWriterProperty_fromLocalProperty(&remote, &local, &lastAvailable, 1);
            return other.table()->assertRemoteEndpoint(other.table(), &failReason, &key, &remote,
                                                       other.worker());
        }
        PRESPsReaderProperty local = PRES_PS_READER_PROPERTY_DEFAULT;
        local.topicName = topicName;
        local.typeName = typeName;
        if (!table()->getLocalEndpointProperty(table(), &local, endpoint, worker())) {
            return false;
        }
        PRESPsRemoteReaderProperty remote;
        PRESPsRemoteReaderProperty_fromLocalProperty(&remote, &local);
        return other.table()->assertRemoteEndpoint(other.table(), &failReason, &key, &remote, other.worker());
    }

    // The writer's record, claimed through this worker's cursor with the claim's ownership
    // dropped (the engine's callbacks on this thread claim it again), its area held until the
    // claim ends.
    class WriterClaim {
    public:
        WriterClaim(PsEndToEndParticipant &side, PRESLocalEndpoint *endpoint) {
            REDAWorker *w = side.worker();
            cursor_ = PRESPsService_startCursor(&side.service()->writerTable, 0, PRES_PS_SERVICE_WRITER_TABLE,
                                                false, "PsEndToEnd", w);
            if (cursor_ == nullptr ||
                !REDACursor_gotoWeakReference(cursor_, nullptr,
                                              &reinterpret_cast<PRESPsWriter *>(endpoint)->recordWR)) {
                return;
            }
            record = static_cast<PRESPsServiceWriterRW *>(REDACursor_modifyReadWriteArea(cursor_));
            if (record != nullptr) {
                REDACursor_clearReadWriteAreaOwner(cursor_);
            }
        }
        ~WriterClaim() {
            if (record != nullptr) {
                REDACursor_finishReadWriteArea(cursor_);
            }
            if (cursor_ != nullptr) {
                REDACursor_finish(cursor_);
            }
        }
        WriterClaim(const WriterClaim &) = delete;
        WriterClaim &operator=(const WriterClaim &) = delete;
        PRESPsServiceWriterRW *record = nullptr;

    private:
        REDACursor *cursor_ = nullptr;
    };

    bool lastAvailableSn(PRESLocalEndpoint *writerEndpoint, REDASequenceNumber *out) {
        WriterClaim claim(*this, writerEndpoint);
        if (claim.record == nullptr || claim.record->channels.count < 1) {
            return false;
        }
        *out = claim.record->channels.lastAvailableSn[0];
        return true;
    }

private:
    static PRESParticipantProperty PsEndToEnd_participantProperty(uint32_t port) {
        PRESParticipantProperty property = PRES_PARTICIPANT_PROPERTY_DEFAULT;
        property.defaultUnicastLocators.count = 1;
        property.defaultUnicastLocators.locators[0] = Pres_locator(1, port);
        return property;
    }
    static PsServiceFixtureOptions PsEndToEnd_options(const MIGGuid *guid,
                                                      const PRESParticipantProperty *property,
                                                      VORN_Transport_Plugin *transport) {
        PsServiceFixtureOptions options;
        options.passive = false;
        options.monotonicClock = true;
        options.guid = guid;
        options.participantProperty = property;
        options.transport = transport;
        return options;
    }

    template <typename Property>
    PRESGroup *group(uint32_t kind, Property property) {
        property.partition = {1, 0, const_cast<char *>("")};
        property.autoenableCreatedEntities = 0;
        int32_t failReason = 0;
        PRESGroup *made = table()->createGroup(table(), &failReason, nullptr, (int32_t)kind, &property,
                                               nullptr, 0, nullptr, worker());
        if (made == nullptr || !table()->enableGroup(table(), nullptr, made, worker())) {
            ADD_FAILURE() << "no enabled group of kind " << kind;
            return nullptr;
        }
        return made;
    }

    PRESLocalEndpoint *enable(PRESLocalEndpoint *endpoint) {
        if (endpoint == nullptr || !table()->enableLocalEndpoint(table(), nullptr, endpoint, worker())) {
            ADD_FAILURE() << "the endpoint is not enabled";
            return nullptr;
        }
        return endpoint;
    }

    // Made before the fixture (it installs the transport) and deleted after it.
    PsEndToEndUdpv4 udpv4_;
    MIGGuid guid_;
    PRESParticipantProperty property_;
    PsServiceFixture f;
    PRESTypePlugin plugin_ = {};
    PRESTopic *topic_ = nullptr;
    PRESGroup *publisher_ = nullptr;
    PRESGroup *subscriber_ = nullptr;
};

// ---- the write path's hand-off ----

// What the write path does with one sample, until it exists: the sample goes into the writer's
// history through its driver, and every sample the history produced goes to the engine writers
// of its session (best effort, then strict reliable for a reliable writer); what the reliable
// writer reports acknowledged already advances the history at once. The writer's record is held
// throughout, its claim's ownership dropped so that the engine's callbacks on this thread reach
// it. True when the history took the sample and every engine writer took what it produced.
bool PsEndToEnd_writeAsTheWritePathWould(PsEndToEndParticipant &side, PRESLocalEndpoint *writer,
                                         const Pair *pair) {
    REDAWorker *worker = side.worker();
    PRESPsService *service = side.service();
    PsEndToEndParticipant::WriterClaim claim(side, writer);
    PRESPsServiceWriterRW *record = claim.record;
    if (record == nullptr || record->handle->head.state != PRES_ENTITY_STATE_ENABLED) {
        return false;
    }
    QAVClockTime now = {};
    service->facade->clock->getTime(service->facade->clock, &now);
    constexpr int32_t PRODUCED_MAX = 4;
    REDASequenceNumber firstAvailable[PRODUCED_MAX] = {};
    REDASequenceNumber firstVirtual[PRODUCED_MAX] = {};
    WriterHistorySample *produced[PRODUCED_MAX] = {};
    int32_t sessions[PRODUCED_MAX] = {};
    int32_t count = 0;
    int32_t failReason = 0;
    PRESInstanceHandle handle = PRES_INSTANCE_HANDLE_NIL;
    const uint32_t filterResult[2] = {0, 0};
    if (!PRESWriterHistoryDriver_addWrite(record->historyDriver, &failReason, firstAvailable, firstVirtual,
                                          produced, &count, sessions, 1, nullptr, nullptr, pair, &handle,
                                          &now, &now, filterResult, nullptr, 0, worker)) {
        return false;
    }
    const VORN_Transport_Buffer inlineQos = PRESPsService_getWriterInlineQos(record);
    bool handed = true;
    for (int32_t i = 0; i < count && handed; ++i) {
        if (produced[i] == nullptr) {
            continue;
        }
        const int32_t session = sessions[i];
        PRESPsServiceWriterSample sample;
        handed = PRESPsService_toGeneratorSample(
            &sample, produced[i], record->historyDriver->encapsulationCount, &record->lifespan, &inlineQos);
        const PRESPsServiceChannelEngineWriters &engineWriters = record->channels.engineWriters[session];
        REDASequenceNumber completed = {};
        COMMENDWriterService *bew = service->beWriterService;
        handed = handed &&
                 bew->write(bew, &completed, &engineWriters.bestEffort, &firstAvailable[i], &firstVirtual[i],
                            &sample.generatorSample, &now, nullptr, filterResult, worker);
        if (handed && record->reliable) {
            COMMENDWriterService *srw = service->srWriterService;
            REDASequenceNumber lowestUnacked = {};
            handed =
                srw->write(srw, &lowestUnacked, &engineWriters.reliable, &firstAvailable[i], &firstVirtual[i],
                           &sample.generatorSample, &now, nullptr, filterResult, worker);
            const REDASequenceNumber zero = {};
            if (handed && REDASequenceNumber_compare(&lowestUnacked, &zero) != 0) {
                handed = PRESPsService_writerChangeFirstUnackedSn(service, nullptr, record, &lowestUnacked,
                                                                  session, worker) != 0;
            }
        }
    }
    for (int32_t i = 0; i < count; ++i) {
        if (produced[i] != nullptr) {
            PRESWriterHistoryDriver_finish(record->historyDriver, produced[i], &now, worker);
        }
    }
    return handed;
}

// ---- what the reader's queue was handed ----

struct PsEndToEndDelivery {
    int64_t sn;
    std::string payload;
    MIGKeyHash keyHash;  // from the sample's inline QoS
};

std::vector<PsEndToEndDelivery> PsEndToEnd_deliveries(const std::vector<PsReaderQueueCall> &calls) {
    std::vector<PsEndToEndDelivery> deliveries;
    for (const PsReaderQueueCall &call : calls) {
        if (call.operation == "newData") {
            deliveries.push_back({REDASequenceNumber_toInt64(&call.sn), call.payload, call.inlineKeyHash});
        }
    }
    return deliveries;
}

// The reliable reader's commit point as the queue was told it: everything below it is in
// (received or known lost). It comes with each sample and with each commit or loss.
int64_t PsEndToEnd_committed(const std::vector<PsReaderQueueCall> &calls) {
    int64_t committed = 0;
    for (const PsReaderQueueCall &call : calls) {
        const REDASequenceNumber *point = nullptr;
        if (call.operation == "commitData" || call.operation == "lostData") {
            point = &call.sn;
        } else if (call.operation == "newData" && call.firstMissingSn != nullptr) {
            point = &call.firstMissingSnValue;
        }
        if (point != nullptr) {
            committed = std::max(committed, REDASequenceNumber_toInt64(point));
        }
    }
    return committed;
}

// ---- the cases ----

// In which order the endpoints appear and are announced. The walk that links a pair is the one
// whose event runs when both ends are known: the remote endpoint's assertion, or the local
// endpoint's enabling; which one it is the event thread decides, as in production.
enum class PsEndToEndOrder {
    // Both enabled, then each announced to the other side.
    TOGETHER,
    // The writer enabled and announced, then the reader enabled and announced.
    READER_AFTER_WRITER_ANNOUNCED,
    // The reader enabled and announced, then the writer enabled and announced.
    WRITER_AFTER_READER_ANNOUNCED,
    // As TOGETHER, but the writer writes its first samples before the reader exists.
    LATE_READER,
};

struct PsEndToEndCase {
    const char *name;
    bool writerReliable;
    bool readerReliable;
    bool transientLocal;  // the writer and the reader
    int32_t depth;        // the writer's keep-last depth per instance
    PsEndToEndOrder order;
    uint32_t port;  // the writer's participant's; the reader's has the next
};

std::ostream &operator<<(std::ostream &out, const PsEndToEndCase &c) {
    return out << c.name;
}

const PsEndToEndCase PS_END_TO_END_CASES[] = {
    {"ReliableKeyed", true, true, false, 16, PsEndToEndOrder::TOGETHER, 24410},
    {"BestEffortKeyed", false, false, false, 16, PsEndToEndOrder::TOGETHER, 24420},
    {"ReliableWriterBestEffortReader", true, false, false, 16, PsEndToEndOrder::TOGETHER, 24430},
    {"ReaderEnabledAfterTheWriterWasAnnounced", true, true, false, 16,
     PsEndToEndOrder::READER_AFTER_WRITER_ANNOUNCED, 24440},
    {"WriterEnabledAfterTheReaderWasAnnounced", true, true, false, 16,
     PsEndToEndOrder::WRITER_AFTER_READER_ANNOUNCED, 24450},
    {"LateReaderGetsTheKeptHistory", true, true, true, 3, PsEndToEndOrder::LATE_READER, 24460},
    {"LateVolatileReaderGetsOnlyNewSamples", true, true, false, 3, PsEndToEndOrder::LATE_READER, 24470},
};

class PsEndToEndTest : public ::testing::TestWithParam<PsEndToEndCase> {
protected:
    void SetUp() override {
        const char *flag = getenv("VORN_IN_PRIVATE_NETNS");
        if (flag == nullptr || strcmp(flag, "1") != 0) {
            GTEST_SKIP() << "opens sockets: run inside scripts/netns (scripts/test does so)";
        }
        g_psEndpointFakes = PsEndpointFakes();
        psGroupFakes().reset();
        psEnableFakes().reset();
        psEnableReaderFakes().reset();
        psLinkFakes().reset();
        psReaderListenerFakes().reset();
        psWlistenFakes().reset();
        // The queue stand-in takes whatever the engine offers.
        psReaderListenerFakes().setFreeCount(1 << 20);
        ASSERT_TRUE(logger.ok());
        const uint32_t port = GetParam().port;
        writing = std::make_unique<PsEndToEndParticipant>(0x11, port);
        reading = std::make_unique<PsEndToEndParticipant>(0x12, port + 1);
        ASSERT_TRUE(writing->start());
        ASSERT_TRUE(reading->start());
        // Participant discovery, done: each knows the other and where it listens.
        ASSERT_TRUE(writing->announceParticipantTo(*reading));
        ASSERT_TRUE(reading->announceParticipantTo(*writing));
    }
    void TearDown() override {
        reading.reset();
        writing.reset();
        psWlistenFakes().reset();
    }

    PRESPsWriterProperty writerProperty() const {
        const PsEndToEndCase &c = GetParam();
        PRESPsWriterProperty property = PRES_PS_WRITER_PROPERTY_DEFAULT;
        property.reliability.kind =
            c.writerReliable ? PRES_RELIABILITY_RELIABLE : PRES_RELIABILITY_BEST_EFFORT;
        property.reliability.maxBlockingTime = {1, 0};
        property.durability.kind =
            c.transientLocal ? PRES_DURABILITY_TRANSIENT_LOCAL : PRES_DURABILITY_VOLATILE;
        property.history = {PRES_HISTORY_KEEP_LAST, 1, c.depth};
        property.resourceLimits = {64, 64, -1, 8, 8, -1, c.depth, 1};
        // Quick repairs: a late reader is told of the history within 50 ms.
        property.protocol.heartbeatPeriod = {0, 0x0CCCCCCC};
        property.protocol.lateJoinerHeartbeatPeriod = {0, 0x0CCCCCCC};
        property.protocol.maxHeartbeatRetries = -1;
        return property;
    }
    PRESPsReaderProperty readerProperty() const {
        const PsEndToEndCase &c = GetParam();
        PRESPsReaderProperty property = PRES_PS_READER_PROPERTY_DEFAULT;
        property.reliability.kind =
            c.readerReliable ? PRES_RELIABILITY_RELIABLE : PRES_RELIABILITY_BEST_EFFORT;
        property.durability.kind =
            c.transientLocal ? PRES_DURABILITY_TRANSIENT_LOCAL : PRES_DURABILITY_VOLATILE;
        property.history = {PRES_HISTORY_KEEP_LAST, 1, 16};
        property.resourceLimits = {64, 64, -1, 8, 8, -1, 16, 1};
        return property;
    }

    // Writes {id, value} through the write path's stand-in; the pair stays for the history.
    bool write(int32_t id, int32_t value) {
        pairs.push_back(std::make_unique<Pair>(Pair{id, value}));
        written.push_back(*pairs.back());
        return PsEndToEnd_writeAsTheWritePathWould(*writing, writerEndpoint, pairs.back().get());
    }

    // The writer and the reader, enabled and each asserted on the other side in the case's
    // order (the writer's first early samples written before the reader exists), linked on both.
    void connect(int32_t early) {
        const PsEndToEndOrder order = GetParam().order;
        if (order == PsEndToEndOrder::WRITER_AFTER_READER_ANNOUNCED) {
            ASSERT_NE(readerEndpoint = reading->reader(readerProperty(), &readerSpy), nullptr);
            ASSERT_TRUE(reading->announceTo(*writing, readerEndpoint));
        }
        ASSERT_NE(writerEndpoint = writing->writer(writerProperty(), &writerSpy), nullptr);
        for (int32_t i = 1; i <= early; ++i) {
            ASSERT_TRUE(write(1 + i % 2, 100 + i)) << i;
        }
        if (order == PsEndToEndOrder::READER_AFTER_WRITER_ANNOUNCED) {
            ASSERT_TRUE(writing->announceTo(*reading, writerEndpoint));
            ASSERT_NE(readerEndpoint = reading->reader(readerProperty(), &readerSpy), nullptr);
            ASSERT_TRUE(reading->announceTo(*writing, readerEndpoint));
        } else if (order == PsEndToEndOrder::WRITER_AFTER_READER_ANNOUNCED) {
            ASSERT_TRUE(writing->announceTo(*reading, writerEndpoint));
        } else {
            ASSERT_NE(readerEndpoint = reading->reader(readerProperty(), &readerSpy), nullptr);
            ASSERT_TRUE(writing->announceTo(*reading, writerEndpoint));
            ASSERT_TRUE(reading->announceTo(*writing, readerEndpoint));
        }
        ASSERT_TRUE(writerSpy.matches.waitFor(1)) << "the writer never matched the remote reader";
        ASSERT_TRUE(readerSpy.matches.waitFor(1)) << "the reader never matched the remote writer";
    }

    PsEndToEndLogger logger;
    std::unique_ptr<PsEndToEndParticipant> writing;
    std::unique_ptr<PsEndToEndParticipant> reading;
    PsEndToEndWriterSpy writerSpy;
    PsEndToEndReaderSpy readerSpy;
    PRESLocalEndpoint *writerEndpoint = nullptr;
    PRESLocalEndpoint *readerEndpoint = nullptr;
    std::vector<std::unique_ptr<Pair>> pairs;
    std::vector<Pair> written;  // by sequence number - 1
};

// Samples of several instances go from the writer's history over loopback to the reader's
// queue, each exactly once, in order, with its data and its key; a reliable reader's queue is
// told that everything up to the last is in, and the reliable writer hears the reader's
// acknowledgement of all of them: a thread waiting for it is woken. A late reader gets what the
// writer kept of the earlier samples (the newest of each instance, as deep as the writer's
// history) when it asks for the history, else only what is written after it matched.
TEST_P(PsEndToEndTest, SamplesReachTheRemoteReadersQueue) {
    const PsEndToEndCase &c = GetParam();
    // A late reader appears after EARLY samples of instances 1 and 2 (four each); the samples
    // written after it matched are of instances 3 and 4, so that none of the kept history is
    // replaced while the reader catches up.
    constexpr int32_t EARLY = 8;
    constexpr int32_t TOTAL = 12;

    const bool lateReader = c.order == PsEndToEndOrder::LATE_READER;
    const bool reliable = c.writerReliable && c.readerReliable;
    connect(lateReader ? EARLY : 0);
    if (HasFatalFailure()) {
        return;
    }

    // A thread waiting for the acknowledgement of the last sample, as the write path registers it.
    std::mutex mutex;
    std::condition_variable acknowledged;
    bool woken = false;
    bool wokenByThisThread = false;  // by the write itself, not by an acknowledgement
    const std::thread::id testThread = std::this_thread::get_id();
    PRESPsServiceWaitForAckRequest *request = nullptr;
    if (reliable) {
        psWlistenFakes().onUnblock = [&](const PsWlistenFakes::UnblockCall &) {
            std::lock_guard<std::mutex> lock(mutex);
            woken = true;
            wokenByThisThread = std::this_thread::get_id() == testThread;
            acknowledged.notify_all();
        };
        PsEndToEndParticipant::WriterClaim claim(*writing, writerEndpoint);
        ASSERT_NE(claim.record, nullptr);
        REDASequenceNumber last;
        REDASequenceNumber_fromInt64(&last, TOTAL);
        psWlistenFakes().nextTargets = {last};
        ASSERT_TRUE(PRESPsWriter_registerWaitForAckCallback(claim.record, nullptr, &request, &woken,
                                                            writing->worker()));
    }
    const int32_t first = lateReader ? EARLY + 1 : 1;
    for (int32_t i = first; i <= TOTAL; ++i) {
        ASSERT_TRUE(write(lateReader ? 3 + i % 2 : 1 + i % 3, 100 + i)) << i;
    }

    // What the reader should get: every sample written after it matched, and, when it asked
    // for the history, what the writer kept of the earlier ones (the newest depth per instance).
    std::set<int64_t> expected;
    for (int64_t sn = first; sn <= TOTAL; ++sn) {
        expected.insert(sn);
    }
    if (lateReader && c.transientLocal) {
        std::map<int32_t, std::vector<int64_t>> byInstance;
        for (int64_t sn = 1; sn < first; ++sn) {
            byInstance[written[(size_t)sn - 1].id].push_back(sn);
        }
        for (auto &[id, numbers] : byInstance) {
            const size_t keep = std::min(numbers.size(), (size_t)c.depth);
            expected.insert(numbers.end() - (ptrdiff_t)keep, numbers.end());
        }
    }
    const auto received = [&](const std::vector<PsReaderQueueCall> &calls) {
        std::set<int64_t> numbers;
        for (const PsEndToEndDelivery &d : PsEndToEnd_deliveries(calls)) {
            numbers.insert(d.sn);
        }
        return std::includes(numbers.begin(), numbers.end(), expected.begin(), expected.end()) &&
               (!reliable || PsEndToEnd_committed(calls) >= TOTAL + 1);
    };
    if (!psReaderListenerFakes().waitFor(received, PS_END_TO_END_BOUND)) {
        const std::vector<PsReaderQueueCall> calls = psReaderListenerFakes().snapshot();
        std::string arrived;
        for (const PsEndToEndDelivery &d : PsEndToEnd_deliveries(calls)) {
            arrived += " " + std::to_string(d.sn);
        }
        FAIL() << "the reader's queue got" << arrived << ", committed up to " << PsEndToEnd_committed(calls);
    }

    const std::vector<PsReaderQueueCall> calls = psReaderListenerFakes().snapshot();
    std::vector<int64_t> order;
    for (const PsEndToEndDelivery &d : PsEndToEnd_deliveries(calls)) {
        order.push_back(d.sn);
        ASSERT_GE(d.sn, 1);
        ASSERT_LE(d.sn, TOTAL);
        const Pair &pair = written[(size_t)d.sn - 1];
        EXPECT_EQ(d.payload, Pair_serialized(pair.id, pair.value)) << "sample " << d.sn;
        // The instance's key hash travels with the sample: the pair's id in octet 3.
        MIGKeyHash key = {};
        key.value[3] = (uint8_t)pair.id;
        key.length = 16;
        EXPECT_EQ(d.keyHash.length, 16u) << "sample " << d.sn;
        EXPECT_EQ(memcmp(d.keyHash.value, key.value, sizeof(key.value)), 0) << "sample " << d.sn;
    }
    // Each exactly once, nothing the reader should not have; in order when the reader was there
    // from the start (a late reader hears the new samples while the history is repaired).
    std::vector<int64_t> sorted = order;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, std::vector<int64_t>(expected.begin(), expected.end()));
    if (!lateReader) {
        EXPECT_EQ(order, sorted);
    }
    for (const PsReaderQueueCall &call : calls) {
        if (call.operation == "newData") {
            EXPECT_TRUE(call.keyed);
            EXPECT_EQ(call.writerGuid.objectId, writerEndpoint->guid.objectId);
        }
    }

    if (reliable) {
        {
            std::unique_lock<std::mutex> lock(mutex);
            EXPECT_TRUE(acknowledged.wait_for(lock, PS_END_TO_END_BOUND, [&] { return woken; }))
                << "the writer never heard the acknowledgement of the last sample";
        }
        EXPECT_FALSE(wokenByThisThread) << "the request was completed by the write, not by the reader";
        // The woken writer takes its request back, as the write path's wait does; the
        // acknowledgements made every sample of the history reclaimable.
        PsEndToEndParticipant::WriterClaim claim(*writing, writerEndpoint);
        ASSERT_NE(claim.record, nullptr);
        const int32_t allSessions = WRITERHISTORY_SESSION_ALL;
        int32_t unacknowledged = -1;
        EXPECT_EQ(PRESWriterHistoryDriver_getNonReclaimableCount(claim.record->historyDriver, &unacknowledged,
                                                                 1, &allSessions),
                  0);
        EXPECT_EQ(unacknowledged, 0);
        ASSERT_NE(request, nullptr);
        REDAInlineList_removeNode(&claim.record->waitForAckRequests, &request->node);
        REDAFastBufferPool_returnBuffer(claim.record->waitForAcknowledgementPool, request);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, PsEndToEndTest, ::testing::ValuesIn(PS_END_TO_END_CASES),
                         [](const ::testing::TestParamInfo<PsEndToEndCase> &info) {
                             return info.param.name;
                         });

}  // namespace
}  // namespace prestest
