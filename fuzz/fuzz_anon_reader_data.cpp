// Drives the anonymous reader's DATA path, its inline-QoS key hash scan included, with
// input-chosen submessages (see engine_environment.h for the input's records): an anonymous
// reader matched with one writer of the remote participant receives them through
// MIGInterpreter_parse. The reader keeps no state between submessages, so it is made once.
//
// The listener checks what it is handed: the payload and the inline QoS lie inside the
// message, and a key hash the reader reports is one that the inline QoS carries. It reads
// every octet it is handed, so a window outside the message is caught by the address
// sanitizer too.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "commend/anonymous/anon_reader_service.h"
#include "fuzz/engine_environment.h"
#include "wire/mig/submessage_format.h"

using namespace vornfuzz;

namespace {

constexpr uint32_t READER = 0x00000107;
constexpr uint32_t WRITER = 0x00000102;

constexpr FuzzEndpointPair PAIRS[] = {
    {READER, WRITER},
    {0, WRITER},           // for every reader
    {READER, 0x00000202},  // a writer nobody matched
};

constexpr FuzzSubmessageKind KINDS[] = {
    {MIG_SUBMESSAGE_ID_DATA, true},        {MIG_SUBMESSAGE_ID_HEARTBEAT, true},
    {MIG_SUBMESSAGE_ID_DATA_FRAG_X, true}, {MIG_SUBMESSAGE_ID_INFO_TS, false},
    {MIG_SUBMESSAGE_ID_GAP, true},
};

// Where the message being parsed lies.
const char *g_messageStart = nullptr;
const char *g_messageEnd = nullptr;
volatile uint32_t g_sink = 0;

// The window lies inside the message; every octet is read.
void checkWindow(const char *octets, uint32_t length, const char *what) {
    if (octets == nullptr || length == 0) {
        return;
    }
    FuzzParticipant_check(octets >= g_messageStart && length <= (uint32_t)(g_messageEnd - octets), what);
    uint32_t sum = 0;
    for (uint32_t i = 0; i < length; ++i) {
        sum += (unsigned char)octets[i];
    }
    g_sink = g_sink + sum;
}

bool isZero(const unsigned char *octets, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        if (octets[i] != 0) {
            return false;
        }
    }
    return true;
}

int onNewData(COMMENDReaderSampleListener *, const MIGSequenceNumberSet *, const REDASequenceNumber *,
              COMMENDReceivedSample *received, int32_t, const QAVClockTime *, const COMMENDPresHandle *,
              REDAWorker *) {
    const MIGGeneratorSample &sample = received->sample;
    checkWindow(sample.receivedPayload.pointer, sample.receivedPayload.length, "payload outside the message");
    checkWindow(sample.inlineQos.pointer, sample.inlineQos.length, "inline QoS outside the message");
    const unsigned char *hash = reinterpret_cast<const unsigned char *>(sample.keyHash.value);
    const size_t hashLength = sizeof(sample.keyHash.value);
    if (!isZero(hash, hashLength)) {
        // A key hash comes from the inline QoS only: its octets lie there.
        const char *qos = sample.inlineQos.pointer;
        const uint32_t qosLength = sample.inlineQos.length;
        FuzzParticipant_check(qos != nullptr && qosLength >= hashLength &&
                  memmem(qos, qosLength, sample.keyHash.value, hashLength) != nullptr,
              "a key hash the inline QoS does not carry");
    }
    return 1;
}
int onLostData(COMMENDReaderSampleListener *, const REDASequenceNumber *, int32_t, const QAVClockTime *,
               uint32_t, const COMMENDPresHandle *, REDAWorker *) {
    return 1;
}
int onCommitData(COMMENDReaderSampleListener *, const REDASequenceNumber *, int32_t, const QAVClockTime *,
                 const COMMENDPresHandle *, REDAWorker *) {
    return 1;
}
int32_t onGetFreeCount(COMMENDReaderSampleListener *, const COMMENDPresHandle *, REDAWorker *) {
    return 3;
}

struct Environment {
    FuzzParticipant *participant;
    COMMENDReaderService *service;
    COMMENDReaderSampleListener listener;
};

Environment *environment() {
    static Environment *made = [] {
        Environment *e = new Environment{};
        e->participant = FuzzParticipant_get();
        FuzzParticipant *p = e->participant;
        e->listener = {onNewData, onLostData, onCommitData, onGetFreeCount, nullptr, 0};
        e->service = COMMENDAnonReaderService_new(p->database, p->facade, nullptr, p->serviceArea, p->worker);
        COMMENDReaderProperty property;
        memset(&property, 0, sizeof(property));
        REDAWeakReference readerWR = REDA_WEAK_REFERENCE_INVALID;
        const MIGGuid writer = {FUZZ_REMOTE_PREFIX, WRITER};
        const COMMENDPresHandle handle = {REDA_WEAK_REFERENCE_INVALID, 0};
        const int32_t description = 0;
        if (e->service == nullptr ||
            !e->service->createReader(e->service, &readerWR, READER, &e->listener, nullptr, nullptr,
                                      &property, p->recordArea, p->worker) ||
            !e->service->assertRemoteWriter(e->service, READER, &writer, &handle, nullptr, &description,
                                            p->worker)) {
            abort();
        }
        return e;
    }();
    return made;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Environment *e = environment();
    FuzzParticipant *p = e->participant;
    std::vector<char> message = FuzzParticipant_message(data, size, KINDS, sizeof(KINDS) / sizeof(KINDS[0]),
                                                        PAIRS, sizeof(PAIRS) / sizeof(PAIRS[0]));
    // The receive step copies the message into a buffer of exactly its size: the listener
    // checks against that copy.
    FuzzParticipant_receive(p, message, &g_messageStart, &g_messageEnd);
    return 0;
}
