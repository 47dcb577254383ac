/*
 * Runs a passive protocol engine in one process for fuzzing, with an in-memory network, a clock
 * that stands still unless a target moves it, and no threads of its own here. Input octets are
 * shaped into a message from a remote participant, parsed on the caller's thread, and the events
 * this schedules are fired by hand. The engine is built once and shared by later inputs, so a
 * target has to drain the events between inputs to keep one from affecting the next.
 */
#include "fuzz/engine_environment.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/event/event_generator.h"
#include "platform/log/log.h"
#include "platform/osapi/semaphore.h"
#include "wire/cdr/rtps_primitives.h"
#include "wire/mig/entity_submessage.h"
#include "wire/mig/interpreter.h"
#include "wire/mig/submessage_format.h"

namespace vornfuzz {

// The two differ in the last word alone. The facade takes the local one and the built messages
// carry the remote one as their source, so the engine sees them as coming from another
// participant.
const MIGGuidPrefix FUZZ_LOCAL_PREFIX = {0x0A0B0C0D, 0x01020304, 0x00000001};
const MIGGuidPrefix FUZZ_REMOTE_PREFIX = {0x0A0B0C0D, 0x01020304, 0x00000002};

namespace {

// The cast relies on the QAVClock being at the start of FuzzClock, as the engine passes back the
// pointer to that member.
int getTime(QAVClock *clock, QAVClockTime *out) {
    *out = reinterpret_cast<FuzzClock *>(clock)->now;
    return 1;
}

[[noreturn]] void fail(const char *what) {
    fprintf(stderr, "fuzz environment: %s\n", what);
    abort();
}

// The order follows the dependencies: the transport uses the network, the database needs the
// worker, the configurator needs the database, and the facade needs them all. A step that is
// checked and fails ends the process, as no input could be run without it.
FuzzParticipant *make() {
    QAVLog_setVerbosityCommend(0, 0);
    QAVLog_setVerbosityMig(0, 0);
    QAVLog_setVerbosityReda(0, 0);
    QAVLog_setVerbosityNetio(0, 0);
    FuzzParticipant *p = new FuzzParticipant();
    memset(&p->clock.clock, 0, sizeof(p->clock.clock));
    p->clock.clock.getTime = getTime;
    p->clock.now = {1000, 0};  // far from 0, which the engine reads as "never"
    p->network = std::make_unique<InProcessNetwork>(1);
    // Messages of many gather entries, as large as a datagram gets.
    p->transport =
        std::make_unique<InProcessTransport>(p->network.get(), 1, VORN_TRANSPORT_CLASSID_UDPv4, 65000, 256);
    p->workerFactory = REDAWorkerFactory_new(64);
    p->worker = REDAWorkerFactory_createWorker(p->workerFactory, "fuzz");
    REDAExclusiveArea *databaseArea = REDAWorkerFactory_createExclusiveArea(p->workerFactory, 50);
    p->database = REDADatabase_new(p->workerFactory, databaseArea, nullptr, p->worker);
    if (p->database == nullptr) {
        fail("database");
    }
    p->serviceArea = REDADatabase_createExclusiveArea(p->database, 10, p->worker);
    REDAExclusiveArea *configuratorArea = REDADatabase_createExclusiveArea(p->database, 30, p->worker);
    p->recordArea = REDADatabase_createExclusiveArea(p->database, 40, p->worker);
    REDAExclusiveArea *facadeArea = REDADatabase_createExclusiveArea(p->database, 45, p->worker);
    p->configurator = QAVNetioConfigurator_new(nullptr, p->database, configuratorArea, nullptr, p->worker);
    if (p->configurator == nullptr) {
        fail("configurator");
    }
    REDAWeakReference transportHandle = REDA_WEAK_REFERENCE_INVALID;
    QAVNetioAliasList aliases{};
    const QAVNetioAddress networkAddress{};
    // The default routes are added after the transport is installed, and not at all if that fails.
    if (!QAVNetioConfigurator_installTransportPlugin(p->configurator, &transportHandle,
                                                     p->transport->plugin(), &aliases, &networkAddress,
                                                     p->worker) ||
        !QAVNetioConfigurator_addDefaultRoutes(p->configurator, p->worker)) {
        fail("transport");
    }
    COMMENDFacadeProperty property = COMMEND_FACADE_PROPERTY_DEFAULT;
    property.hostId = FUZZ_LOCAL_PREFIX.hostId;
    property.appId = FUZZ_LOCAL_PREFIX.appId;
    property.instanceId = FUZZ_LOCAL_PREFIX.instanceId;
    // Larger than the 65000 given to the transport above, so the largest message fits.
    property.receiveBufferSize = 65536;
    // The same clock is passed in both places, so everything the facade times follows
    // p->clock.now.
    p->facade = COMMENDPassiveFacade_new(p->workerFactory, p->database, facadeArea, &p->clock.clock,
                                         &p->clock.clock, &property, p->configurator, p->worker);
    if (p->facade == nullptr) {
        fail("facade");
    }
    return p;
}

// For 0x0102, little endian stores 02 then 01, and big endian 01 then 02.
void putUInt16(char *at, uint16_t value, bool littleEndian) {
    at[littleEndian ? 0 : 1] = (char)(value & 0xFF);
    at[littleEndian ? 1 : 0] = (char)(value >> 8);
}

// Most significant octet first whatever the submessage's endianness flag says, as RTPS treats an
// entity id as octets and not as a number.
void putEntityId(std::vector<char> &out, uint32_t id) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back((char)(id >> shift));
    }
}

// Fires the event as the event thread would and puts it back when it asks to go on; false
// when it ended.
bool fireOne(FuzzParticipant *p, QAVEventPassiveGenerator *generator, QAVEventGeneratorEvent *e) {
    QAVClockTime newTime = QAVClockTime_ZERO, newSnooze = QAVClockTime_ZERO;
    // The listener runs without the generator's mutex, which is taken just afterwards to move the
    // event between lists.
    const int again = e->listener->onEvent(e->listener, &newTime, &newSnooze, &p->clock.now, &e->time,
                                           &e->snooze, e->storage, p->worker);
    QAVOsapiSemaphore_take(generator->mutex, nullptr);
    // Both have to agree: the listener asks to go on, and keep has not been cleared, possibly
    // while the listener ran.
    const bool kept = again && e->keep.load() != 0;
    if (kept) {
        REDAInlineList_removeNode(&generator->firingList, &e->node);
        QAVEventGenerator_setEventTime(e, &newTime, &newSnooze);
        REDAInlineList_addNodeToBack(&generator->pendingList, &e->node);
    } else {
        // The event belongs to the pool again after this, so the caller must not touch it.
        QAVEventGenerator_returnEvent(generator->eventPool, e);
    }
    QAVOsapiSemaphore_give(generator->mutex);
    return kept;
}

// Moves the pending events due by the time (all when due is NULL) to the firing list.
std::vector<QAVEventGeneratorEvent *> takeDue(QAVEventPassiveGenerator *generator, const QAVClockTime *due) {
    std::vector<QAVEventGeneratorEvent *> taken;
    QAVOsapiSemaphore_take(generator->mutex, nullptr);
    REDAInlineListNode *n = REDAInlineList_getFirst(&generator->pendingList);
    while (n != nullptr) {
        // Fetched before the node can move, because adding it to the other list rewrites its
        // links.
        REDAInlineListNode *next = REDAInlineListNode_getNext(n);
        QAVEventGeneratorEvent *e = REDAInlineListNode_getRecord<QAVEventGeneratorEvent>(n);
        // An event due exactly at the given time counts: at 1000 s, one set for 1000 s is taken
        // and one for 1001 s stays pending.
        if (due == nullptr || QAVClockTime_compare(&e->fireTime, due) <= 0) {
            REDAInlineList_removeNode(&generator->pendingList, n);
            REDAInlineList_addNodeToBack(&generator->firingList, n);
            taken.push_back(e);
        }
        n = next;
    }
    QAVOsapiSemaphore_give(generator->mutex);
    return taken;
}

// Valid because make builds the facade with COMMENDPassiveFacade_new, whose generator is the
// passive kind.
QAVEventPassiveGenerator *generatorOf(FuzzParticipant *p) {
    return reinterpret_cast<QAVEventPassiveGenerator *>(p->facade->eventGenerator);
}

}  // namespace

// Built on the first call and kept until the process ends; later calls return the same engine with
// the state earlier inputs left in it.
FuzzParticipant *FuzzParticipant_get() {
    static FuzzParticipant *made = make();
    return made;
}

QAVNetioLocator FuzzParticipant_remoteLocator(uint32_t port) {
    QAVNetioLocator locator;
    QAVNetioLocator_initialize(&locator);
    locator.transport = VORN_TRANSPORT_CLASSID_UDPv4;
    // Octets 12 to 15 of the address carry an IPv4 address; the two not set here stay as the
    // initialization left them.
    locator.address.octets[12] = 10;
    locator.address.octets[15] = 2;
    locator.port = port;
    return locator;
}

// Reads the input as a series of records: one octet choosing kind and pair, one of flags, one
// giving the body length, then the body. The octets 21 01 05 choose kinds[1 % kindCount] and
// pairs[2 % pairCount], little endian, with five body octets. Both counts must be above zero, and
// a choice reaches the first 16 entries at most.
std::vector<char> FuzzParticipant_message(const uint8_t *data, size_t size, const FuzzSubmessageKind *kinds,
                                          size_t kindCount, const FuzzEndpointPair *pairs, size_t pairCount) {
    // The size of an RTPS message header, which is serialized over these octets.
    std::vector<char> out(20);
    char *cursor = out.data();
    MIGMessageHeader_serialize(&FUZZ_REMOTE_PREFIX, &cursor, out.data() + out.size());
    size_t at = 0;
    // One or two octets left at the end cannot form a record and are ignored.
    while (at + 3 <= size) {
        const FuzzSubmessageKind &kind = kinds[(data[at] & 0x0F) % kindCount];
        const FuzzEndpointPair &pair = pairs[(data[at] >> 4) % pairCount];
        const uint8_t flags = data[at + 1];
        size_t n = data[at + 2];
        at += 3;
        // A length beyond the input is cut to what is left: 200 with 10 octets remaining becomes
        // 10.
        if (n > size - at) {
            n = size - at;
        }
        const bool littleEndian = (flags & MIG_SUBMESSAGE_FLAG_E) != 0;
        const size_t header = out.size();
        // Room for the submessage header, whose length field is filled in once the body is
        // complete. Its place is kept as an index because growing the vector may move the octets.
        out.resize(header + 4);
        out[header] = (char)kind.submessageId;
        out[header + 1] = (char)flags;
        size_t lead = 0;  // body octets before the ids
        if (kind.entityAddressed) {
            // In a data submessage four octets stand before the entity ids, so up to four of the
            // body go there first; in other addressed kinds the ids come at once.
            lead = MIGSubmessageId_isData(kind.submessageId) ? (n < 4 ? n : 4) : 0;
            out.insert(out.end(), data + at, data + at + lead);
            putEntityId(out, pair.readerId);
            putEntityId(out, pair.writerId);
        }
        out.insert(out.end(), data + at + lead, data + at + n);
        at += n;
        // The length leaves out the four header octets: a data submessage with 10 body octets has
        // 10 + 8 = 18.
        const size_t length = out.size() - header - 4;
        putUInt16(&out[header + 2], (uint16_t)(length > 0xFFFF ? 0xFFFF : length), littleEndian);
    }
    out.shrink_to_fit();
    return out;
}

void FuzzParticipant_receive(FuzzParticipant *p, const std::vector<char> &message, const char **start,
                             const char **end) {
    std::unique_ptr<char[]> exact(new char[message.size()]);
    memcpy(exact.get(), message.data(), message.size());
    // Set before parsing so that code called during it can tell whether a pointer lies within the
    // message. The block is freed on return, and the two must not be dereferenced after that.
    if (start != nullptr && end != nullptr) {
        *start = exact.get();
        *end = exact.get() + message.size();
    }
    QAVNetioReceivedMessage received = {};
    received.descriptor.buffer = {(uint32_t)message.size(), exact.get()};
    received.descriptor.loan_handle = -1;
    received.receptionTime = p->clock.now;
    MIGInterpreterContext *context = MIGInterpreter_getContext(p->facade->interpreter, p->worker);
    if (context == nullptr) {
        fail("interpreter context");
    }
    MIGInterpreter_parse(p->facade->interpreter, context, &received, p->worker);
}

// Fires what is due at the moment of the call and returns how many that was, whether they ended or
// were put back. An event that reschedules itself goes to the pending list and waits for the next
// call, even if it is due again already.
int FuzzParticipant_fireDue(FuzzParticipant *p) {
    QAVEventPassiveGenerator *generator = generatorOf(p);
    const std::vector<QAVEventGeneratorEvent *> due = takeDue(generator, &p->clock.now);
    for (QAVEventGeneratorEvent *e : due) {
        fireOne(p, generator, e);
    }
    return (int)due.size();
}

// Fires pending events regardless of their time. Events that keep rescheduling themselves would
// make this endless, hence the limit on passes; what is still pending afterwards is returned to
// the pool without being fired.
void FuzzParticipant_drainEvents(FuzzParticipant *p, int maxPasses) {
    QAVEventPassiveGenerator *generator = generatorOf(p);
    for (int pass = 0; pass < maxPasses; ++pass) {
        const std::vector<QAVEventGeneratorEvent *> all = takeDue(generator, nullptr);
        if (all.empty()) {
            break;
        }
        for (QAVEventGeneratorEvent *e : all) {
            fireOne(p, generator, e);
        }
    }
    QAVOsapiSemaphore_take(generator->mutex, nullptr);
    REDAInlineListNode *n;
    // The loop relies on returnEvent taking the event off the pending list, so that the next one
    // becomes the first.
    while ((n = REDAInlineList_getFirst(&generator->pendingList)) != nullptr) {
        QAVEventGenerator_returnEvent(generator->eventPool,
                                      REDAInlineListNode_getRecord<QAVEventGeneratorEvent>(n));
    }
    QAVOsapiSemaphore_give(generator->mutex);
    // Forgets what the engine sent, so the record does not carry over into the next input.
    p->network->clearSent();
}

void FuzzParticipant_check(bool condition, const char *what) {
    if (!condition) {
        fprintf(stderr, "broken: %s\n", what);
        // Stops the process at the broken condition, so that the fuzzer records the input as a
        // crash.
        __builtin_trap();
    }
}

}  // namespace vornfuzz
