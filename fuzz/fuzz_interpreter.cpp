// Parses each input as one received message with an interpreter that has a few listeners
// (built-in endpoints and a user pair for any participant, one pair for a single remote
// participant), set up once.
//
// The message lies in a buffer of exactly its size, so a read past it is caught by the
// address sanitizer; every listener reads its whole window and runs the services' body
// reader of its kind over it. A window outside the message, an inline QoS offset past the
// window, or a call that does not match the key it was registered for traps.

#include <cstdint>
#include <cstring>
#include <memory>

#include "platform/log/log.h"
#include "platform/reda/database.h"
#include "platform/reda/worker.h"
#include "wire/mig/entity_submessage.h"
#include "wire/mig/interpreter.h"

namespace {

void check(bool condition) {
    if (!condition) {
        __builtin_trap();
    }
}

// The participants of the seed corpus: the interpreter stands for the second.
constexpr MIGGuidPrefix SENDER = {0x01109918, 0x148044f3, 0x544c0b32};
constexpr MIGGuidPrefix OWN = {0x011080c0, 0x67370a34, 0xbb9a56b2};

struct Pair {
    MIGEntityId writerId;
    MIGEntityId readerId;
};

constexpr Pair PAIRS[] = {
    {0x000100c2, 0x000100c7}, {0x000003c2, 0x000003c7}, {0x000004c2, 0x000004c7}, {0x000200c2, 0x000200c7},
    {0x000300c3, 0x000300c4}, {0x000301c3, 0x000301c4}, {0x00000c02, 0x00000b07},
};

// Where the message being parsed lies.
const char *g_messageStart = nullptr;
const char *g_messageEnd = nullptr;
volatile uint32_t g_sink = 0;

bool isSamePrefix(const MIGGuidPrefix &a, const MIGGuidPrefix &b) {
    return a.hostId == b.hostId && a.appId == b.appId && a.instanceId == b.instanceId;
}

void readBody(const MIGInterpreterContext *c) {
    const MIGSubmessageBody body = {(uint8_t)c->submessageId, c->submessageFlags, c->extraFlags,
                                    c->inlineQosOffset,       c->readerId,        c->writerId,
                                    c->bodyPosition,          c->remainingLength};
    switch (c->submessageId) {
        case MIG_SUBMESSAGE_ID_ACK:
        case MIG_SUBMESSAGE_ID_ACK_BATCH:
        case MIG_SUBMESSAGE_ID_ACK_SESSION: {
            MIGAckSubmessage ack;
            MIGAckSubmessage_deserialize(&ack, &body);
            break;
        }
        case MIG_SUBMESSAGE_ID_HEARTBEAT:
        case MIG_SUBMESSAGE_ID_HEARTBEAT_BATCH:
        case MIG_SUBMESSAGE_ID_HEARTBEAT_SESSION: {
            MIGHeartbeatSubmessage heartbeat;
            MIGHeartbeatSubmessage_deserialize(&heartbeat, &body);
            break;
        }
        case MIG_SUBMESSAGE_ID_GAP: {
            MIGGapSubmessage gap;
            MIGGapSubmessage_deserialize(&gap, &body);
            break;
        }
        case MIG_SUBMESSAGE_ID_NACK_FRAG: {
            MIGNackFragSubmessage nackFrag;
            MIGNackFragSubmessage_deserialize(&nackFrag, &body);
            break;
        }
        default:
            if (MIGSubmessageId_isData(c->submessageId)) {
                MIGDataSubmessage data;
                MIGDataSubmessage_deserialize(&data, &body);
            }
            break;
    }
}

int onSubmessage(MIGInterpreterListener *, MIGInterpreterContext *context, const QAVClockTime *receptionTime,
                 const void *listenerParameter, REDAWorker *) {
    check(receptionTime != nullptr && receptionTime->sec == 77);
    check(MIGSubmessageId_isEntityAddressed(context->submessageId));
    // The window lies inside the message, the inline QoS offset inside the window.
    const char *window = context->bodyPosition;
    check(context->remainingLength >= 0 && window >= g_messageStart && window <= g_messageEnd &&
          context->remainingLength <= g_messageEnd - window);
    check(context->inlineQosOffset <= context->remainingLength);
    uint32_t sum = 0;
    for (int32_t i = 0; i < context->remainingLength; ++i) {
        sum += (uint8_t)window[i];
    }
    g_sink = g_sink + sum;
    // The call matches the key the listener was registered for.
    MIGInterpreterListenerKey key;
    memcpy(&key, listenerParameter, sizeof(key));
    const bool remoteIsReader = context->submessageId == MIG_SUBMESSAGE_ID_ACK ||
                                context->submessageId == MIG_SUBMESSAGE_ID_NACK_FRAG ||
                                context->submessageId == MIG_SUBMESSAGE_ID_ACK_BATCH ||
                                context->submessageId == MIG_SUBMESSAGE_ID_ACK_SESSION;
    const MIGEntityId remote = remoteIsReader ? context->readerId : context->writerId;
    const MIGEntityId local = remoteIsReader ? context->writerId : context->readerId;
    const MIGGuidPrefix any = {0, 0, 0};
    check(key.remoteEntityId == remote);
    check(local == 0 || key.localEntityId == local);
    check(isSamePrefix(key.remotePrefix, context->sourceGuidPrefix) || isSamePrefix(key.remotePrefix, any));
    check(isSamePrefix(context->destinationGuidPrefix, context->ownGuidPrefix));
    readBody(context);
    return 1;
}

void discardLine(const char *) {}

struct Setup {
    REDAWorkerFactory *factory;
    REDAWorker *worker;
    MIGInterpreter *interpreter;
    MIGInterpreterListener listener;
};

bool listen(Setup *setup, const MIGGuidPrefix &prefix, MIGEntityId remote, MIGEntityId local) {
    const MIGInterpreterListenerKey key = {prefix, remote, local};
    char parameter[MIG_INTERPRETER_LISTENER_PARAMETER_SIZE] = {};
    memcpy(parameter, &key, sizeof(key));
    return MIGInterpreter_assertListener(setup->interpreter, &key, &setup->listener, parameter,
                                         setup->worker);
}

Setup *setUp() {
    // Every statement formats its line (names of unknown ids included), and the line is dropped.
    QAVLog_setOutputFunction(discardLine);
    QAVLog_setPrintOutputFunction(discardLine);
    QAVLog_setVerbosityMig(0xffffffff, 0xffffffff);
    Setup *setup = new Setup();
    setup->factory = REDAWorkerFactory_new(16);
    setup->worker = REDAWorkerFactory_createWorker(setup->factory, "rR00");
    REDAExclusiveArea *databaseArea = REDAWorkerFactory_createExclusiveArea(setup->factory, 50);
    REDADatabase *database = REDADatabase_new(setup->factory, databaseArea, nullptr, setup->worker);
    check(database != nullptr);
    REDAExclusiveArea *tableArea = REDADatabase_createExclusiveArea(database, 10, setup->worker);
    setup->interpreter = MIGInterpreter_new(database, tableArea, OWN.hostId, OWN.appId, OWN.instanceId,
                                            nullptr, nullptr, nullptr, setup->worker);
    check(setup->interpreter != nullptr);
    setup->listener = {onSubmessage, nullptr};
    const MIGGuidPrefix any = {0, 0, 0};
    for (const Pair &pair : PAIRS) {
        check(listen(setup, any, pair.writerId, pair.readerId));
        check(listen(setup, any, pair.readerId, pair.writerId));
    }
    // One registration for the sender alone, beside the one for any participant.
    check(listen(setup, SENDER, 0x00000c02, 0x00000b07));
    check(listen(setup, SENDER, 0x00000c02, 0x00000a07));
    return setup;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static Setup *setup = setUp();
    std::unique_ptr<char[]> octets(new char[size > 0 ? size : 1]);
    if (size > 0) {
        memcpy(octets.get(), data, size);
    }
    g_messageStart = octets.get();
    g_messageEnd = octets.get() + size;
    QAVNetioReceivedMessage message = {};
    message.descriptor.buffer = {(uint32_t)size, octets.get()};
    message.descriptor.loan_handle = VORN_TRANSPORT_MESSAGE_NOT_LOANED;
    message.receptionTime = {77, 0};
    MIGInterpreterContext *context = MIGInterpreter_getContext(setup->interpreter, setup->worker);
    check(context != nullptr);
    MIGInterpreter_parse(setup->interpreter, context, &message, setup->worker);
    return 0;
}
