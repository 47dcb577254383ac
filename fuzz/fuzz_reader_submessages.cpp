// Drives the reader services' submessage path with input-chosen submessages: a strict
// reliable reader and a best-effort reader, both reassembling fragments, are matched with one
// remote writer, and the input, after a fixed RTPS header from that writer, goes through
// MIGInterpreter_parse. Submessages addressed to reader 0 reach both readers.
//
// The message lies in a buffer of exactly its size and the listeners read every octet they
// are handed, so a read outside the message or a reassembly buffer is caught by the address
// sanitizer. The readers are made afresh for every input, so a crash replays from its input.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "commend/ber/be_reader_service.h"
#include "commend/facade/facade.h"
#include "commend/srr/sr_reader_service.h"
#include "platform/log/log.h"
#include "platform/osapi/clock.h"
#include "platform/reda/database.h"
#include "platform/reda/worker.h"
#include "wire/netio/configurator.h"

namespace {

// The two ids must differ from each other and stay the same for creation, matching and
// destruction, since each of those calls finds its reader by the id alone.
constexpr uint32_t RELIABLE_READER = 0x00000107;
constexpr uint32_t BEST_EFFORT_READER = 0x00000207;
// Only the prefix goes into the message header. The object id 0x00000102 has to come from the
// input's own submessages, so those naming another writer do not come from the one matched here.
const MIGGuid WRITER = {{0x01020304, 0x05060708, 0x090a0b0c}, 0x00000102};

// Being volatile, the store cannot be optimized away. Without it the compiler could drop the sums
// and the reads behind them, and the address sanitizer would have nothing to check.
volatile uint32_t g_sink;

// Reads exactly length octets, none when length is 0. The sum is unsigned, so wrapping on a large
// payload is well defined.
void touch(const char *octets, uint32_t length) {
    uint32_t sum = 0;
    for (uint32_t i = 0; i < length; ++i) {
        sum += (unsigned char)octets[i];
    }
    g_sink = g_sink + sum;
}

// Touches whichever of the three parts the sample carries, then accepts or refuses it by its
// number alone. No state is kept, so a number that is refused once is refused each time it is
// offered.
int onNewData(COMMENDReaderSampleListener *, const MIGSequenceNumberSet *, const REDASequenceNumber *,
              COMMENDReceivedSample *sample, int32_t, const QAVClockTime *, const COMMENDPresHandle *,
              REDAWorker *) {
    if (sample->sample.receivedPayload.pointer != nullptr) {
        touch(sample->sample.receivedPayload.pointer, sample->sample.receivedPayload.length);
    }
    if (sample->sample.inlineQos.pointer != nullptr) {
        touch(sample->sample.inlineQos.pointer, sample->sample.inlineQos.length);
    }
    if (sample->sample.sampleInfo.pointer != nullptr) {
        touch(sample->sample.sampleInfo.pointer, sample->sample.sampleInfo.length);
    }
    // Refused are the numbers whose low three bits are all set: 7, 15, 23 and so on. For 15, 15 &
    // 7 is 7 and the result is 0; for 16 it is 0 and the result is 1.
    return (sample->sample.sequenceNumber.low & 7) != 7;  // refuse some, to take that path too
}
int onLostData(COMMENDReaderSampleListener *, const REDASequenceNumber *, int32_t, const QAVClockTime *,
               uint32_t, const COMMENDPresHandle *, REDAWorker *) {
    return 1;
}
int onCommitData(COMMENDReaderSampleListener *, const REDASequenceNumber *, int32_t, const QAVClockTime *,
                 const COMMENDPresHandle *, REDAWorker *) {
    return 1;
}
// A constant, whatever has been delivered before: no sample is stored here, so the room reported
// never shrinks.
int32_t onGetFreeCount(COMMENDReaderSampleListener *, const COMMENDPresHandle *, REDAWorker *) {
    return 3;
}
int onActivity(COMMENDReaderActivityListener *, const COMMENDPresHandle *, REDAWorker *) {
    return 1;
}
// Returns 0 and leaves both time outputs unwritten.
int onStateRequest(COMMENDReaderActivityListener *, QAVClockTime *, QAVClockTime *, const QAVClockTime *,
                   const COMMENDPresHandle *, REDAWorker *) {
    return 0;
}
int onFirstHeartbeat(COMMENDReaderActivityListener *, const COMMENDPresHandle *, const REDASequenceNumber *,
                     REDAWorker *) {
    return 1;
}

// What lasts for the whole process. Both listeners are kept here because createReader is given
// their addresses, which must stay valid as long as the readers do.
struct Environment {
    REDAWorkerFactory *workerFactory;
    REDAWorker *worker;
    REDADatabase *database;
    REDAExclusiveArea *serviceArea;
    // Not used in building the services: it is handed to createReader for both readers on every
    // input.
    REDAExclusiveArea *recordArea;
    COMMENDFacade *facade;
    COMMENDReaderService *reliable;
    COMMENDReaderService *bestEffort;
    COMMENDReaderSampleListener sampleListener;
    COMMENDReaderActivityListener activityListener;
};

// Builds the environment on the first call and returns the same one afterwards, as the initializer
// of a local static runs once. It is never freed; the static pointer keeps it reachable.
Environment *environment() {
    static Environment *made = [] {
        QAVLog_setVerbosityCommend(0, 0);
        QAVLog_setVerbosityMig(0, 0);
        QAVLog_setVerbosityReda(0, 0);
        QAVLog_setVerbosityNetio(0, 0);
        Environment *e = new Environment{};
        e->workerFactory = REDAWorkerFactory_new(64);
        e->worker = REDAWorkerFactory_createWorker(e->workerFactory, "fuzz");
        REDAExclusiveArea *databaseArea = REDAWorkerFactory_createExclusiveArea(e->workerFactory, 50);
        e->database = REDADatabase_new(e->workerFactory, databaseArea, nullptr, e->worker);
        e->serviceArea = REDADatabase_createExclusiveArea(e->database, 10, e->worker);
        REDAExclusiveArea *configuratorArea = REDADatabase_createExclusiveArea(e->database, 30, e->worker);
        e->recordArea = REDADatabase_createExclusiveArea(e->database, 40, e->worker);
        REDAExclusiveArea *facadeArea = REDADatabase_createExclusiveArea(e->database, 45, e->worker);
        QAVClock *clock = QAVMonotonicClock_new();
        // No transport: acknowledgements are composed and find no destination.
        QAVNetioConfigurator *configurator =
            QAVNetioConfigurator_new(nullptr, e->database, configuratorArea, nullptr, e->worker);
        COMMENDFacadeProperty property = COMMEND_FACADE_PROPERTY_DEFAULT;
        // These ids differ from WRITER's prefix, so the messages come from a participant other
        // than the local one.
        property.hostId = 0x0a0b0c0d;
        property.appId = 1;
        property.instanceId = 1;
        e->facade = COMMENDPassiveFacade_new(e->workerFactory, e->database, facadeArea, clock, clock,
                                             &property, configurator, e->worker);
        e->reliable = COMMENDSrReaderService_new(e->database, e->facade, nullptr, e->serviceArea, e->worker);
        e->bestEffort =
            COMMENDBeReaderService_new(e->database, e->facade, nullptr, e->serviceArea, e->worker);
        // Aborting here keeps a broken setup from passing for a run in which no input finds
        // anything.
        if (e->facade == nullptr || e->reliable == nullptr || e->bestEffort == nullptr) {
            fprintf(stderr, "environment: %p %p %p %p %p\n", (void *)e->database, (void *)configurator,
                    (void *)e->facade, (void *)e->reliable, (void *)e->bestEffort);
            abort();
        }
        e->sampleListener = {onNewData, onLostData, onCommitData, onGetFreeCount, nullptr, 0};
        e->activityListener = {onActivity, onActivity, onStateRequest, onFirstHeartbeat, nullptr};
        return e;
    }();
    return made;
}

}  // namespace

// Each input runs one full cycle over the shared environment: create both readers, match the
// writer, parse one message, destroy the readers, clean the database. An early return in between
// would leave readers behind whose ids the next input creates again.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Environment *e = environment();
    COMMENDReaderProperty readerProperty;
    // Fields not set below stay zero.
    memset(&readerProperty, 0, sizeof(readerProperty));
    readerProperty.fragmentReassembly = 1;
    // Small limits, heap buffers: what a peer can make the reader hold is bounded by them.
    readerProperty.fragmentedSampleTable = {1, 8, 2, 1024, -1, -1};
    readerProperty.heartbeatSuppressionDuration = {0, 0};
    COMMENDPresHandle handle = {REDA_WEAK_REFERENCE_INVALID, 0};
    COMMENDRemoteWriterProperty writerProperty;
    memset(&writerProperty, 0, sizeof(writerProperty));
    writerProperty.windowSize = 16;
    writerProperty.ackSetSize = 16;
    // The zeros from the memset would read as the ordinary number 0, so both fields need the
    // unknown marker explicitly.
    writerProperty.highestKnownSn = REDA_SEQUENCE_NUMBER_UNKNOWN;
    writerProperty.lastReceivedSn = REDA_SEQUENCE_NUMBER_UNKNOWN;
    // The order matters: a reader must exist before a remote writer is asserted on its id, and ||
    // stops at the first failure. Only the reliable reader gets writerProperty; the best-effort
    // one is passed null.
    if (!e->reliable->createReader(e->reliable, nullptr, RELIABLE_READER, &e->sampleListener,
                                   &e->activityListener, nullptr, &readerProperty, e->recordArea,
                                   e->worker) ||
        !e->bestEffort->createReader(e->bestEffort, nullptr, BEST_EFFORT_READER, &e->sampleListener,
                                     &e->activityListener, nullptr, &readerProperty, e->recordArea,
                                     e->worker) ||
        !e->reliable->assertRemoteWriter(e->reliable, RELIABLE_READER, &WRITER, &handle, &handle,
                                         &writerProperty, e->worker) ||
        !e->bestEffort->assertRemoteWriter(e->bestEffort, BEST_EFFORT_READER, &WRITER, &handle, &handle,
                                           nullptr, e->worker)) {
        abort();
    }
    // An RTPS header takes 20 octets: 4 of magic, 2 of version, 2 of vendor id and 12 of GUID
    // prefix. An input of 5 octets makes a message of 25, and an empty one leaves the header
    // alone.
    std::vector<char> message(20 + size);
    char *cursor = message.data();
    MIGMessageHeader_serialize(&WRITER.prefix, &cursor, message.data() + 20);
    // With size 0 the data pointer may be null, which memcpy does not allow even for no octets.
    if (size > 0) {
        memcpy(message.data() + 20, data, size);
    }
    QAVNetioReceivedMessage received = {};
    // The descriptor only points into the vector, so message has to outlive the parse.
    received.descriptor.buffer = {(uint32_t)message.size(), message.data()};
    received.descriptor.loan_handle = -1;
    MIGInterpreterContext *context = MIGInterpreter_getContext(e->facade->interpreter, e->worker);
    if (context == nullptr) {
        abort();
    }
    // The outcome is not examined, as malformed input is expected. A run fails through a sanitizer
    // report or through an abort around this call.
    MIGInterpreter_parse(e->facade->interpreter, context, &received, e->worker);
    // Both readers go before the next input creates them again under the same ids. A failure
    // aborts, since it would carry one input's state into the next.
    if (!e->reliable->destroyReader(e->reliable, RELIABLE_READER, e->worker) ||
        !e->bestEffort->destroyReader(e->bestEffort, BEST_EFFORT_READER, e->worker)) {
        abort();
    }
    // Comes after both destructions, because the database lives on and would otherwise keep what
    // the deleted readers left for cleanup.
    REDADatabase_cleanup(e->database, nullptr, e->worker);
    return 0;
}
