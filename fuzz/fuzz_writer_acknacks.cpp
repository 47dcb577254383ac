// Drives the strict reliable writer's handling of its readers' ACKNACKs and NACK_FRAGs with
// input-chosen bodies (see engine_environment.h for the input's records): a synchronous writer
// and an asynchronous one that fragments, each holding samples 1 to 12 (4 and 5 gone, 9 large
// enough for ten fragments), are matched with three remote readers (volatile; durable and in a
// multicast group, numbering fragments the legacy way; not acknowledging positively). The
// submessages reach the writers through MIGInterpreter_parse, as from a receive thread; then
// the events due two seconds later fire (heartbeats, late joiners, delayed repairs).
//
// The writers, readers and history are made afresh for every input and destroyed after it, so
// a crash replays from its input. Every sample lent must come back, once: a loan still out
// or a stray return traps.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "commend/srw/srw_service.h"
#include "commend/tests/support/listeners.h"
#include "commend/tests/support/writer_listeners.h"
#include "fuzz/engine_environment.h"
#include "platform/event/job_dispatcher.h"
#include "platform/event/token_bucket.h"
#include "wire/mig/submessage_format.h"

using namespace vornfuzz;

namespace {

constexpr uint32_t SYNCHRONOUS_WRITER = 0x00000102;
constexpr uint32_t ASYNCHRONOUS_WRITER = 0x00000202;
constexpr uint32_t READERS[] = {0x00000107, 0x00000207, 0x00000307};
constexpr int64_t LAST_SAMPLE = 12;

// Every reader with every writer, and one reader nobody matched.
constexpr FuzzEndpointPair PAIRS[] = {
    {0x00000107, SYNCHRONOUS_WRITER},  {0x00000207, SYNCHRONOUS_WRITER},  {0x00000307, SYNCHRONOUS_WRITER},
    {0x00000107, ASYNCHRONOUS_WRITER}, {0x00000207, ASYNCHRONOUS_WRITER}, {0x00000307, ASYNCHRONOUS_WRITER},
    {0x00000407, SYNCHRONOUS_WRITER},
};

constexpr FuzzSubmessageKind KINDS[] = {
    {MIG_SUBMESSAGE_ID_ACK, true},       {MIG_SUBMESSAGE_ID_NACK_FRAG, true},
    {MIG_SUBMESSAGE_ID_ACK_BATCH, true}, {MIG_SUBMESSAGE_ID_ACK_SESSION, true},
    {MIG_SUBMESSAGE_ID_INFO_DST, false},
};

struct Environment {
    FuzzParticipant *participant;
    COMMENDWriterService *service;
    QAVEventJobDispatcherTokenBucket *bucket;  // passive, no tokens: repair jobs stay scheduled
    QAVEventJobDispatcherThread *thread;       // passive: runs nothing
    COMMENDTransportEncapsulationInfo transportInfo;
    COMMENDEncapsulationInfo encapsulations[2];
};

Environment *environment() {
    static Environment *made = [] {
        Environment *e = new Environment{};
        e->participant = FuzzParticipant_get();
        FuzzParticipant *p = e->participant;
        const COMMENDSrWriterServiceProperty property = {COMMEND_SERVICE_TABLE_PROPERTY_DEFAULT,
                                                         COMMEND_SERVICE_TABLE_PROPERTY_DEFAULT,
                                                         COMMEND_SERVICE_TABLE_PROPERTY_DEFAULT, 16};
        e->service = COMMENDSrWriterService_new(p->database, p->facade, &property, p->serviceArea, p->worker);
        QAVEventJobDispatcher *dispatcher = p->facade->jobDispatcher;
        const QAVEventJobDispatcherTokenBucketProperty bucketProperty = {1, 1, 0, 0, -1, {1, 0}};
        e->bucket = QAVEventJobDispatcher_assertTokenBucket(dispatcher, nullptr, nullptr, nullptr,
                                                            &bucketProperty, p->worker);
        QAVEventJobDispatcherThreadSettings settings = {};
        settings.isPassive = 1;
        e->thread =
            QAVEventJobDispatcher_assertThread(dispatcher, nullptr, p->recordArea, &settings, p->worker);
        if (e->service == nullptr || e->bucket == nullptr || e->thread == nullptr) {
            fprintf(stderr, "environment: %p %p %p\n", (void *)e->service, (void *)e->bucket,
                    (void *)e->thread);
            abort();
        }
        e->transportInfo = {p->transport->plugin(), 2, {1, 2}};
        memset(e->encapsulations, 0, sizeof(e->encapsulations));
        e->encapsulations[0].encapsulationId = 1;
        e->encapsulations[1].encapsulationId = 2;
        return e;
    }();
    return made;
}

COMMENDWriterProperty writerProperty(Environment *e, bool asynchronous) {
    COMMENDWriterProperty p = COMMEND_WRITER_PROPERTY_DEFAULT;
    p.transportEncapsulationInfoCount = 1;
    p.transportEncapsulationInfo = &e->transportInfo;
    p.encapsulationInfoCount = 2;
    p.encapsulationInfo = e->encapsulations;
    p.heartbeatPeriod = {1, 0};
    p.fastHeartbeatPeriod = {1, 0};
    p.lateJoinerHeartbeatPeriod = {1, 0};
    p.maxHeartbeatRetries = 2;
    if (asynchronous) {
        // Fragments of 1000 octets: the overhead leaves 5000 of the transport's 65000.
        p.tokenBucket = e->bucket;
        p.asynchronousThread = e->thread;
        p.jobGroupMaximalJobs = -1;
        p.fragmentationEnabled = 1;
        p.maxAsynchronousFragmentSize = 1000;
        p.rtpsOverhead = 60000;
    }
    return p;
}

// A remote reader as the presentation layer describes it, its locators kept alive.
struct Reader {
    QAVNetioLocator unicast;
    QAVNetioLocator multicast;
    QAVNetioLocatorList unicastList;
    QAVNetioLocatorList multicastList;
    COMMENDRemoteReaderProperty property;

    explicit Reader(int index) {
        memset(&property, 0, sizeof(property));
        property.filterIndex = COMMEND_FILTER_INDEX_NONE;
        property.durabilityKind = COMMEND_SRW_DURABILITY_VOLATILE;
        unicast = FuzzParticipant_remoteLocator(7410 + (uint32_t)index);
        unicastList = {1, 1, &unicast};
        property.unicastLocators = &unicastList;
        if (index == 1) {
            property.durabilityKind = COMMEND_SRW_DURABILITY_HISTORY;
            property.legacyFragmentNumbering = 1;
            multicast = unicast;
            multicast.address.octets[12] = 239;
            multicast.address.octets[13] = 255;
            multicast.address.octets[14] = 0;
            multicast.address.octets[15] = 1;
            multicast.port = 7400;
            multicastList = {1, 1, &multicast};
            property.multicastLocators = &multicastList;
        } else if (index == 2) {
            property.disablePositiveAcks = 1;
        }
    }
};

bool makeWriter(Environment *e, RecordingWriterListeners *listeners, uint32_t key, bool asynchronous) {
    FuzzParticipant *p = e->participant;
    const COMMENDWriterProperty property = writerProperty(e, asynchronous);
    const REDASequenceNumber first = {0, 1}, last = {0, (uint32_t)LAST_SAMPLE}, lowest = {0, 1};
    const COMMENDPresHandle handle = {REDA_WEAK_REFERENCE_INVALID, (int32_t)key};
    REDAWeakReference writerWR = REDA_WEAK_REFERENCE_INVALID;
    if (!e->service->createWriter(e->service, &writerWR, key, listeners->sample(), listeners->activity(),
                                  listeners->status(), &handle, &property, &first, &last, &first, &last,
                                  &lowest, p->recordArea, p->worker)) {
        return false;
    }
    for (int i = 0; i < 3; ++i) {
        Reader reader(i);
        const MIGGuid guid = {FUZZ_REMOTE_PREFIX, READERS[i]};
        const COMMENDPresHandle readerHandle = {REDA_WEAK_REFERENCE_INVALID, (int32_t)READERS[i]};
        if (!e->service->assertRemoteReader(e->service, &writerWR, nullptr, &guid, &readerHandle,
                                            &reader.property, p->worker)) {
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Environment *e = environment();
    FuzzParticipant *p = e->participant;
    p->clock.now = {1000, 0};
    InMemorySampleSource source;
    for (int64_t sn = 1; sn <= LAST_SAMPLE; ++sn) {
        source.add(std::string(sn == 9 ? 10000 : (size_t)(16 * sn), (char)('a' + sn)));
    }
    source.remove(4);
    source.remove(5);
    RecordingWriterListeners listeners(&source);
    if (!makeWriter(e, &listeners, SYNCHRONOUS_WRITER, false) ||
        !makeWriter(e, &listeners, ASYNCHRONOUS_WRITER, true)) {
        abort();
    }
    std::vector<char> message = FuzzParticipant_message(data, size, KINDS, sizeof(KINDS) / sizeof(KINDS[0]),
                                                        PAIRS, sizeof(PAIRS) / sizeof(PAIRS[0]));
    FuzzParticipant_receive(p, message);
    p->clock.now.sec += 2;
    FuzzParticipant_fireDue(p);
    if (!e->service->destroyWriter(e->service, SYNCHRONOUS_WRITER, p->worker) ||
        !e->service->destroyWriter(e->service, ASYNCHRONOUS_WRITER, p->worker)) {
        abort();
    }
    FuzzParticipant_drainEvents(p);
    REDADatabase_cleanup(p->database, nullptr, p->worker);
    FuzzParticipant_check(source.outstandingLoans() == 0, "a sample still lent");
    FuzzParticipant_check(source.strayReturns() == 0, "a sample returned that was not lent");
    return 0;
}
