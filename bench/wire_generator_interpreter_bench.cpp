// The message generator feeding the message interpreter in one process, without sockets: per
// iteration the sending participant's generator builds one message for a destination of the
// real network sender, whose transport is an in-memory stand-in that joins the gather list
// into a datagram, as a socket would, and hands it straight to the receiving participant's
// interpreter; a listener registered for the writer/reader pair counts what reaches it.
//
// Two messages, as a reliable writer sends them to every reader: a sample (INFO_TS and one DATA
// of 64 octets of serialized data), and the same sample with a piggy-backed HEARTBEAT; and the
// sample again with the interpreter telling a source listener who sent it, as it does for
// participant discovery (data_told_of_its_source: the per-message check of that). Reported
// as messages and submessages (INFO_TS included) per second, and the allocations made by the
// path per message in steady state: C++ allocations through a replaced operator new, and the
// platform heap's through its system-allocator hook. Opens no socket; run it like the others,
// scripts/netns build/release/bench/wire_generator_interpreter_bench.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "platform/osapi/heap_test_support.h"
#include "platform/reda/database.h"
#include "platform/reda/worker.h"
#include "wire/mig/generator.h"
#include "wire/mig/interpreter.h"
#include "wire/netio/configurator.h"
#include "wire/netio/sender.h"

namespace {

// ---- allocations ----

// Counted only while the path runs inside the timed loop, so that the benchmark library's own
// bookkeeping does not show. The benchmark runs on one thread.
bool g_countAllocations = false;
int64_t g_allocations = 0;

void *countMalloc(size_t size) {
    if (g_countAllocations) {
        ++g_allocations;
    }
    return malloc(size != 0 ? size : 1);
}

void *countCalloc(size_t size) {
    if (g_countAllocations) {
        ++g_allocations;
    }
    return calloc(1, size);
}

void *countRealloc(void *block, size_t size) {
    if (g_countAllocations) {
        ++g_allocations;
    }
    return realloc(block, size);
}

// Not inlined: seen through, a free of what operator new returned reads to the compiler as a
// mismatch, though here both sides are malloc's.
__attribute__((noinline)) void release(void *block) {
    free(block);
}

const QAVOsapiHeapSystemAllocator COUNTING_ALLOCATOR = {countCalloc, countRealloc, release};

}  // namespace

// Every plain form is replaced, deletes included: mixing ours with the runtime's would free a
// block with an allocator that did not make it (a mismatch the sanitizers of the dev build report).
void *operator new(size_t size) {
    void *block = countMalloc(size);
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    return block;
}
void *operator new[](size_t size) {
    return operator new(size);
}
void *operator new(size_t size, const std::nothrow_t &) noexcept {
    return countMalloc(size);
}
void *operator new[](size_t size, const std::nothrow_t &) noexcept {
    return countMalloc(size);
}
void operator delete(void *block) noexcept {
    release(block);
}
void operator delete[](void *block) noexcept {
    release(block);
}
void operator delete(void *block, size_t) noexcept {
    release(block);
}
void operator delete[](void *block, size_t) noexcept {
    release(block);
}

namespace {

const MIGGuidPrefix SENDING = {0x0A0B0C0D, 0x01020304, 0x00000041};
const MIGGuidPrefix RECEIVING = {0x0A0B0C0D, 0x01020304, 0x00000042};
constexpr MIGEntityId WRITER_ID = 0x00000102;
constexpr MIGEntityId READER_ID = 0x00000107;
// Reader id 0 with no prefix: every reader of the writer, and no INFO_DST.
const MIGGuid EVERY_READER = {{0, 0, 0}, 0};
constexpr uint32_t SERIALIZED_SIZE = 64;  // the CDR encapsulation header included
const QAVClockTime SOURCE_TIME = {1000, 0};
// The stand-in stamps every datagram alike: reading a clock belongs to the receiver, not measured here.
const QAVClockTime RECEPTION_TIME = {1001, 0};
constexpr int WARM_UP_MESSAGES = 16;  // make the per-worker contexts and cursors first

// What the listener saw, by submessage id.
struct Delivered {
    int64_t byId[MIG_SUBMESSAGE_ID_COUNT] = {};
};

int countSubmessage(MIGInterpreterListener *listener, MIGInterpreterContext *context, const QAVClockTime *,
                    const void *, REDAWorker *) {
    Delivered *delivered = static_cast<Delivered *>(listener->listenerData);
    if (context->submessageId >= 0 && context->submessageId < MIG_SUBMESSAGE_ID_COUNT) {
        ++delivered->byId[context->submessageId];
    }
    return 1;
}

struct Path;

// The in-memory transport: the plug-in table first, so that the plug-in pointer converts back.
struct InMemoryTransport {
    VORN_Transport_Plugin plugin;
    VORN_Transport_Property property;
    Path *path;
    int sendResource;  // its only resource's storage: one destination
};

// Both participants' halves of the path on one database, as two participants in one process
// would share a worker factory; the receive side parses on a worker of its own, as a receive
// thread does.
struct Path {
    REDAWorkerFactory *factory = nullptr;
    REDAWorker *worker = nullptr;         // the writer's
    REDAWorker *receiveWorker = nullptr;  // the receive thread's
    REDAExclusiveArea *databaseArea = nullptr;
    REDADatabase *database = nullptr;
    REDAExclusiveArea *tableArea = nullptr;
    REDAExclusiveArea *configuratorArea = nullptr;
    QAVNetioConfigurator *configurator = nullptr;
    QAVNetioSender *sender = nullptr;
    MIGInterpreter *interpreter = nullptr;
    MIGGenerator *generator = nullptr;
    InMemoryTransport transport{};
    REDAWeakReference destination = REDA_WEAK_REFERENCE_INVALID;
    std::vector<uint32_t> datagram;  // 4-aligned, as a receive buffer is
    Delivered delivered;
    MIGInterpreterListener listener = {countSubmessage, &delivered};
    bool senderStopped = false;
    bool interpreterStopped = false;
    int32_t sendFailures = 0;

    // The platform heap counts from before the first block of the path to after its last.
    Path() { QAVOsapiHeap_setSystemAllocator(&COUNTING_ALLOCATOR); }
    ~Path() {
        close();
        QAVOsapiHeap_setSystemAllocator(nullptr);
    }
    Path(const Path &) = delete;
    Path &operator=(const Path &) = delete;

    bool open();
    void close();
};

bool InMemoryTransport_send(VORN_Transport_Plugin *plugin, VORN_Transport_SendResource,
                            const QAVNetioAddress *, uint32_t, int32_t, const VORN_Transport_Buffer *buffers,
                            int32_t bufferCount, REDAWorker *) {
    Path *path = reinterpret_cast<InMemoryTransport *>(plugin)->path;
    char *const start = reinterpret_cast<char *>(path->datagram.data());
    const size_t capacity = path->datagram.size() * sizeof(uint32_t);
    size_t length = 0;
    for (int32_t i = 0; i < bufferCount; ++i) {
        if (buffers[i].length > capacity - length) {
            ++path->sendFailures;
            return false;
        }
        memcpy(start + length, buffers[i].pointer, buffers[i].length);
        length += buffers[i].length;
    }
    MIGInterpreterContext *context = MIGInterpreter_getContext(path->interpreter, path->receiveWorker);
    if (context == nullptr) {
        ++path->sendFailures;
        return false;
    }
    QAVNetioReceivedMessage message{};
    message.descriptor.buffer = {(uint32_t)length, start};
    message.descriptor.loan_handle = VORN_TRANSPORT_MESSAGE_NOT_LOANED;
    message.receptionTime = RECEPTION_TIME;
    MIGInterpreter_parse(path->interpreter, context, &message, path->receiveWorker);
    return true;
}

bool InMemoryTransport_createSendResource(VORN_Transport_Plugin *plugin, VORN_Transport_SendResource *out,
                                          const QAVNetioAddress *, uint32_t, int32_t) {
    *out = &reinterpret_cast<InMemoryTransport *>(plugin)->sendResource;
    return true;
}

void InMemoryTransport_destroySendResource(VORN_Transport_Plugin *, VORN_Transport_SendResource) {}

bool InMemoryTransport_shareSendResource(VORN_Transport_Plugin *, VORN_Transport_SendResource,
                                         const QAVNetioAddress *, uint32_t, int32_t) {
    return true;
}

const char *InMemoryTransport_getClassName(VORN_Transport_Plugin *) {
    return "inmemory";
}

void onStopped(void *, void *stopped, REDAWorker *) {
    *static_cast<bool *>(stopped) = true;
}

// The limits of the UDPv4 transport's defaults, so that messages split where they would on
// the wire.
void InMemoryTransport_initialize(InMemoryTransport *transport, Path *path) {
    transport->property.classid = VORN_TRANSPORT_CLASSID_INTRA;
    transport->property.address_bit_count = 32;
    transport->property.gather_send_buffer_count_max = 16;
    transport->property.message_size_max = 9216;
    VORN_Transport_Plugin &p = transport->plugin;
    p.property = &transport->property;
    p.send = InMemoryTransport_send;
    p.create_sendresource_srEA = InMemoryTransport_createSendResource;
    p.destroy_sendresource_srEA = InMemoryTransport_destroySendResource;
    p.share_sendresource_srEA = InMemoryTransport_shareSendResource;
    p.unshare_sendresource_srEA = VORN_Transport_Plugin_unshareSendResourceTrue;
    p.get_class_name_cEA = InMemoryTransport_getClassName;
    p.reserved = VORN_Transport_Plugin_reservedTrue;
    transport->path = path;
    path->datagram.assign((size_t)transport->property.message_size_max / sizeof(uint32_t), 0);
}

bool Path::open() {
    factory = REDAWorkerFactory_new(16);
    if (factory == nullptr) {
        return false;
    }
    worker = REDAWorkerFactory_createWorker(factory, "wW00000p1");
    receiveWorker = REDAWorkerFactory_createWorker(factory, "rR00000p1");
    databaseArea = REDAWorkerFactory_createExclusiveArea(factory, 50);
    database = REDADatabase_new(factory, databaseArea, nullptr, worker);
    if (database == nullptr) {
        return false;
    }
    tableArea = REDADatabase_createExclusiveArea(database, 10, worker);
    configuratorArea = REDADatabase_createExclusiveArea(database, 30, worker);
    configurator = QAVNetioConfigurator_new(nullptr, database, configuratorArea, nullptr, worker);
    if (configurator == nullptr) {
        return false;
    }
    InMemoryTransport_initialize(&transport, this);
    const QAVNetioAliasList aliases{};
    const QAVNetioAddress networkAddress{};
    REDAWeakReference plugin = REDA_WEAK_REFERENCE_INVALID;
    if (!QAVNetioConfigurator_installTransportPlugin(configurator, &plugin, &transport.plugin, &aliases,
                                                     &networkAddress, worker) ||
        !QAVNetioConfigurator_addDestinationRoute(configurator, 0, nullptr, &plugin, false, worker)) {
        return false;
    }
    const QAVNetioStopListener senderStop = {onStopped, &senderStopped};
    sender = QAVNetioSender_new(nullptr, tableArea, database, &senderStop, configurator, nullptr, worker);
    const QAVNetioStopListener interpreterStop = {onStopped, &interpreterStopped};
    interpreter = MIGInterpreter_new(database, tableArea, RECEIVING.hostId, RECEIVING.appId,
                                     RECEIVING.instanceId, &interpreterStop, nullptr, nullptr, worker);
    if (sender == nullptr || interpreter == nullptr) {
        return false;
    }
    QAVNetioLocatorInfo info{};
    QAVNetioLocator_initialize(&info.locator);
    info.locator.transport = VORN_TRANSPORT_CLASSID_INTRA;
    info.locator.address.octets[15] = 1;
    info.locator.port = 7411;
    const MIGInterpreterListenerKey key = {SENDING, WRITER_ID, READER_ID};
    const char parameter[MIG_INTERPRETER_LISTENER_PARAMETER_SIZE] = "reader";
    generator = MIGGenerator_new(SENDING.hostId, SENDING.appId, SENDING.instanceId, sender, nullptr, nullptr,
                                 factory);
    return generator != nullptr &&
           QAVNetioSender_addDestination(sender, nullptr, nullptr, nullptr, 0, &destination, nullptr, &info,
                                         worker) &&
           MIGInterpreter_assertListener(interpreter, &key, &listener, parameter, worker);
}

// Undoes what open made, in the reverse order, also after a failure part-way. Removed tables
// are reclaimed by the database's cleanups, which call the stop listeners.
void Path::close() {
    if (database == nullptr) {
        if (factory != nullptr) {
            REDAWorkerFactory_delete(factory);
            factory = nullptr;
        }
        return;
    }
    MIGGenerator_delete(generator);
    if (sender != nullptr && QAVNetioSender_shutdown(sender, worker)) {
        for (int pass = 0; pass < 10 && !senderStopped; ++pass) {
            REDADatabase_cleanup(database, nullptr, worker);
        }
    }
    if (interpreter != nullptr && MIGInterpreter_shutdown(interpreter, worker)) {
        for (int pass = 0; pass < 10 && !interpreterStopped; ++pass) {
            REDADatabase_cleanup(database, nullptr, worker);
        }
    }
    if (configurator != nullptr) {
        QAVNetioConfigurator_disableTables(configurator, worker);
        for (int pass = 0; pass < 10 && configurator->state != QAV_NETIO_CONFIGURATOR_STATE_FINALIZED;
             ++pass) {
            REDADatabase_cleanup(database, nullptr, worker);
        }
    }
    // What did not stop is left allocated rather than freed under a table that may still use it.
    if (senderStopped) {
        QAVNetioSender_delete(sender);
    }
    if (interpreterStopped) {
        MIGInterpreter_delete(interpreter, worker);
    }
    if (configurator != nullptr && configurator->state == QAV_NETIO_CONFIGURATOR_STATE_FINALIZED) {
        QAVNetioConfigurator_delete(configurator);
    }
    REDADatabase_releaseExclusiveArea(database, configuratorArea, worker);
    REDADatabase_releaseExclusiveArea(database, tableArea, worker);
    REDADatabase_delete(database, worker);
    REDAWorkerFactory_destroyWorker(factory, receiveWorker);
    REDAWorkerFactory_destroyWorker(factory, worker);
    REDAWorkerFactory_destroyExclusiveArea(factory, databaseArea);
    REDAWorkerFactory_delete(factory);
    database = nullptr;
    factory = nullptr;
}

// One message, as a reliable writer sends a new sample: the DATA, then, when asked, the
// HEARTBEAT announcing it. The sample record is the caller's, renumbered each time.
bool sendMessage(Path &path, MIGGeneratorSample &sample, uint32_t sequenceNumber, bool withHeartbeat) {
    sample.sequenceNumber = {0, sequenceNumber};
    if (!MIGGenerator_beginMessage(path.generator, MIG_GENERATOR_BYTE_ORDER_DEFAULT, nullptr,
                                   &path.destination, 1, 0, path.worker)) {
        return false;
    }
    bool ok =
        MIGGenerator_addData(path.generator, nullptr, &EVERY_READER, WRITER_ID, &sample, 0, path.worker);
    if (ok && withHeartbeat) {
        const REDASequenceNumber first = {0, 1};
        ok = MIGGenerator_addHeartbeat(path.generator, 0, &EVERY_READER, WRITER_ID, &first,
                                       &sample.sequenceNumber, nullptr, nullptr, (int32_t)sequenceNumber,
                                       MIG_GENERATOR_HEARTBEAT_KIND_HEARTBEAT, path.worker);
    }
    // Finished on every path: the context must be reset for the next message.
    return MIGGenerator_finishMessage(path.generator, path.worker) && ok;
}

int64_t walkedSubmessages(const MIGInterpreter *interpreter) {
    int64_t walked = 0;
    for (const std::atomic<int32_t> &count : interpreter->statistics.submessageCount) {
        walked += count.load();
    }
    return walked;
}

// The source listener as participant discovery sets it: a second of quiet per source. The stamp
// never moves here, so after the first message it is never called: what is measured is the check
// every message pays.
QAVClockTime countSource(MIGInterpreterSourceListener *listener, const MIGGuidPrefix *, const QAVClockTime *,
                         REDAWorker *) {
    ++*static_cast<int64_t *>(listener->listenerData);
    return QAVClockTime{1, 0};
}

void BM_GeneratorToInterpreter(benchmark::State &state, bool withHeartbeat, bool toldOfSource) {
    Path path;
    if (!path.open()) {
        state.SkipWithError("the generator, sender and interpreter could not be set up");
        return;
    }
    int64_t sourceCalls = 0;
    MIGInterpreterSourceListener sourceListener = {countSource, &sourceCalls};
    if (toldOfSource) {
        MIGInterpreter_setSourceListener(path.interpreter, &sourceListener);
    }
    std::vector<char> serialized(SERIALIZED_SIZE, 0x2a);
    memcpy(serialized.data(), "\x00\x01\x00\x00", 4);  // CDR little-endian encapsulation
    MIGGeneratorSamplePayload payload = {1, SERIALIZED_SIZE, serialized.data()};
    MIGGeneratorSample sample{};
    const REDASequenceNumber first = {0, 1};
    if (!MIGGeneratorSample_set(&sample, &first, nullptr, nullptr, 0, nullptr, &SOURCE_TIME, nullptr,
                                MIG_SUBMESSAGE_FLAG_E | MIG_DATA_FLAG_DATA, 0, nullptr, nullptr, nullptr,
                                nullptr, nullptr, nullptr, &payload)) {
        state.SkipWithError("the sample could not be made");
        return;
    }
    uint32_t sequenceNumber = 0;
    for (int i = 0; i < WARM_UP_MESSAGES; ++i) {
        if (!sendMessage(path, sample, ++sequenceNumber, withHeartbeat)) {
            state.SkipWithError("a warm-up message could not be sent");
            return;
        }
    }

    const int64_t sourceCallsBefore = sourceCalls;
    const Delivered before = path.delivered;
    const int64_t walkedBefore = walkedSubmessages(path.interpreter);
    const int32_t messagesBefore = path.interpreter->statistics.walkedMessageCount.load();
    g_allocations = 0;
    bool ok = true;
    for (auto _ : state) {
        g_countAllocations = true;
        ok = sendMessage(path, sample, ++sequenceNumber, withHeartbeat) && ok;
        g_countAllocations = false;
    }

    // Every message must have been walked to its end and every entity submessage delivered:
    // otherwise the rate would be that of a path that drops.
    const int64_t messages = (int64_t)state.iterations();
    const int64_t data = path.delivered.byId[MIG_SUBMESSAGE_ID_DATA] - before.byId[MIG_SUBMESSAGE_ID_DATA];
    const int64_t heartbeats =
        path.delivered.byId[MIG_SUBMESSAGE_ID_HEARTBEAT] - before.byId[MIG_SUBMESSAGE_ID_HEARTBEAT];
    const int64_t walkedMessages = path.interpreter->statistics.walkedMessageCount.load() - messagesBefore;
    if (!ok || path.sendFailures != 0 || walkedMessages != messages || data != messages ||
        heartbeats != (withHeartbeat ? messages : 0) || sourceCalls != sourceCallsBefore ||
        sourceCalls != (toldOfSource ? 1 : 0)) {
        state.SkipWithError("a message was not sent, walked or delivered whole");
        return;
    }
    const double walked = (double)(walkedSubmessages(path.interpreter) - walkedBefore);
    state.counters["messages_per_second"] = benchmark::Counter((double)messages, benchmark::Counter::kIsRate);
    state.counters["submessages_per_second"] = benchmark::Counter(walked, benchmark::Counter::kIsRate);
    state.counters["submessages_per_message"] = walked / (double)messages;
    state.counters["allocs_per_message"] = (double)g_allocations / (double)messages;
}

BENCHMARK_CAPTURE(BM_GeneratorToInterpreter, data, false, false);
BENCHMARK_CAPTURE(BM_GeneratorToInterpreter, data_heartbeat, true, false);
BENCHMARK_CAPTURE(BM_GeneratorToInterpreter, data_told_of_its_source, false, true);

}  // namespace
