// Receive threads parse concurrently, each with its own context and cursor; the "listener"
// table is read without its area because its records are never changed in place (a change
// is a removal and an assertion) and a started cursor keeps removed records in memory.
//
// Received octets are read only through the bounded readers of submessage_format.h and
// entity_submessage.h: every length and offset is checked against the octets that remain
// before it is used, so nothing at or past the end of the message is ever read, and the
// window handed to a listener (bodyPosition, remainingLength, inlineQosOffset) always lies
// inside its submessage.
//
// The walk is a list of cases: one small check per submessage kind answers accept, skip or
// stop, then an accepted entity-addressed submessage is dispatched. A stop ends the walk
// (logged and counted); the submessages before it were already delivered.

#include "wire/mig/interpreter.h"

#include <cassert>
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>

#include "platform/log/common_messages.h"
#include "platform/log/rate_limit.h"
#include "platform/osapi/heap.h"
#include "platform/reda/cursor.h"
#include "platform/reda/database.h"
#include "platform/reda/ordered_data_type.h"
#include "platform/reda/table.h"
#include "platform/reda/worker.h"
#include "wire/mig/entity_submessage.h"

const QAVLogMessageTemplate MIG_INTERPRETER_SUBMESSAGE_FROM_sXX = {0x020A2000, "%s from %#X,%#X\n"};
const QAVLogMessageTemplate MIG_INTERPRETER_SUBMESSAGE_NOT_ALIGNED_d = {0x020A2001,
                                                                        "submessage not aligned to %d\n"};

const char *const MIG_INTERPRETER_LISTENER_TABLE_NAME = "listener";

#define MIGInterpreter_log(level, ...) \
    QAVLog_logIf(QAVLog_g_maskMig, MIG_SUBMODULE_INTERPRETER, level, __VA_ARGS__)

#define MIGInterpreter_preconditionFailed(methodName)                                     \
    do {                                                                                  \
        MIGInterpreter_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_PRECONDITION_FAILURE); \
        QAVLog_onPreconditionFailure();                                                   \
    } while (0)

namespace {

const char *const PARSE_METHOD_NAME = "MIGInterpreter_parse";

// What the check of one submessage decides.
enum class MIGInterpreterVerdict {
    ACCEPT,  // understood; the walk goes on
    SKIP,    // ignored; the walk goes on
    STOP,    // malformed or not to be read further: the walk ends here
};

// A context's cachedChangeCount when it keeps no lookup: odd, never a settled count.
constexpr uint32_t MIG_INTERPRETER_NOTHING_CACHED = 1;

// Submessage headers start at multiples of this from the message start.
constexpr int32_t MIG_INTERPRETER_SUBMESSAGE_ALIGNMENT = 4;
// What the INFO_REPLY kinds name as the needed size when they are too short.
constexpr int32_t MIG_INTERPRETER_INFO_REPLY_NEEDED_SIZE = 32;

void MIGInterpreter_count(std::atomic<int32_t> *counter) {
    counter->fetch_add(1, std::memory_order_relaxed);
}

bool MIGInterpreter_isSamePrefix(const MIGGuidPrefix *a, const MIGGuidPrefix *b) {
    return a->hostId == b->hostId && a->appId == b->appId && a->instanceId == b->instanceId;
}

bool MIGInterpreter_isZeroAddress(const QAVNetioAddress *address) {
    for (uint8_t octet : address->octets) {
        if (octet != 0) {
            return false;
        }
    }
    return true;
}

// The key as five words, for log lines.
struct MIGInterpreterKeyText {
    char characters[REDAOrderedDataType_TO_STRING_UINT5_ROOM];
};

const char *MIGInterpreter_keyToString(const MIGInterpreterListenerKey *key, MIGInterpreterKeyText *text) {
    REDATextBuffer buffer = {(int32_t)sizeof(text->characters), text->characters};
    const char *result = REDAOrderedDataType_toStringUInt5(key, &buffer);
    return result != nullptr ? result : "";
}

// |(host + app + instance + remote entity, a 32-bit signed sum) mod bucketCount|: records
// differing only in the local entity share a bucket and lie there in local entity order.
int32_t MIGInterpreter_hashListenerKey(const void *key, int32_t bucketCount) {
    const MIGInterpreterListenerKey *k = static_cast<const MIGInterpreterListenerKey *>(key);
    const int32_t sum = (int32_t)(k->remotePrefix.hostId + k->remotePrefix.appId +
                                  k->remotePrefix.instanceId + k->remoteEntityId);
    const int32_t bucket = sum % bucketCount;
    return bucket < 0 ? -bucket : bucket;
}

int32_t MIGInterpreter_compareListenerRecord(const void *left, const void *right) {
    return memcmp(left, right, sizeof(MIGInterpreterListenerRecord));
}

// Called under the table lock just before and just after each change of the table (see
// MIGInterpreter_dispatch): sequentially consistent, so the first is ordered before the table
// epoch a removal stores.
void MIGInterpreter_countChange(MIGInterpreter *interpreter) {
    interpreter->listenerChangeCount.fetch_add(1);
}

// The worker's first cursor, started with the table locked; NULL (logged) when it cannot be.
REDACursor *MIGInterpreter_startListenerCursor(MIGInterpreter *interpreter, REDAWorker *worker,
                                               const char *methodName) {
    REDACursor *cursor = static_cast<REDACursor *>(
        REDAWorker_assertObject(worker, interpreter->listenerCursorPerWorker->objectPerWorker));
    if (cursor == nullptr || !REDACursor_start(cursor, nullptr)) {
        MIGInterpreter_log(QAVLog_LEVEL_ERROR, methodName, &REDA_TABLE_START_FAILURE_s,
                           MIG_INTERPRETER_LISTENER_TABLE_NAME);
        return nullptr;
    }
    if (!REDACursor_lockTable(cursor)) {
        MIGInterpreter_log(QAVLog_LEVEL_ERROR, methodName, &REDA_TABLE_LOCK_FAILURE_s,
                           MIG_INTERPRETER_LISTENER_TABLE_NAME);
        REDACursor_finish(cursor);
        return nullptr;
    }
    return cursor;
}

// The interpreter could not be completed after its table was made. The table's finalize
// callback reads the record, so the record may only be freed once the table is finalized:
// remove the table and let one cleanup pass finalize it; should that not happen, the record
// is left behind rather than freed under a later callback.
void MIGInterpreter_abandon(MIGInterpreter *interpreter, const REDAWeakReference *table, REDAWorker *worker) {
    REDADatabase *database = interpreter->database;
    REDAWorkerFactory_destroyObjectPerWorker(database->workerFactory, interpreter->contextPerWorker);
    REDADatabase_destroyCursorPerWorker(database, interpreter->contextCursorPerWorker);
    REDADatabase_destroyCursorPerWorker(database, interpreter->listenerCursorPerWorker);
    interpreter->stopListener = QAVNetioStopListener{nullptr, nullptr};
    interpreter->state.store(MIG_INTERPRETER_STATE_SHUT_DOWN);
    REDACursor cursor{};
    if (REDADatabase_bindCursor(database, &cursor, table, worker)) {
        if (REDACursor_start(&cursor, nullptr)) {
            if (REDACursor_lockTable(&cursor)) {
                REDACursor_removeTable(&cursor, nullptr, nullptr);
            }
            REDACursor_finish(&cursor);
        }
        REDACursor_unbind(&cursor);
    }
    REDADatabase_cleanup(database, nullptr, worker);
    if (interpreter->state.load() == MIG_INTERPRETER_STATE_FINALIZED) {
        interpreter->~MIGInterpreter();
        QAVOsapiHeap_freeStructure(interpreter);
    }
}

// ---- parse: refusals ----

// What a refusal is about, each with a line limit of its own: a submessage refused for its
// fields is its id (0 to 255); a message refused as a whole is one of these.
enum MIGInterpreterRefusalKind : int {
    MIG_INTERPRETER_REFUSED_SHORT = 256,
    MIG_INTERPRETER_REFUSED_NOT_RTPS,
    MIG_INTERPRETER_REFUSED_VERSION,
    MIG_INTERPRETER_REFUSED_MISALIGNED,
    MIG_INTERPRETER_REFUSED_SHORT_SUBMESSAGE_HEADER,
    MIG_INTERPRETER_REFUSED_NOT_UNDERSTOOD,
    MIG_INTERPRETER_REFUSAL_KIND_COUNT
};

// One line per refused message that names its sender (when the header named one), the
// submessage and what was wrong; at most one a second of each kind for the whole process (a
// hostile or broken peer sends many), the next one of the kind telling how many were not
// logged. A flood that mixes kinds names every one of them: with one limit for all, the kind
// that happened to come first each second hid the others. what: the submessage's name, or
// NULL for the message as a whole. A line of a level not printed takes no turn (nor is it
// counted): traffic that is not ours (a short or non-RTPS datagram) is told at warning level.
void MIGInterpreter_refuse(uint32_t level, const MIGInterpreterContext *context, int kind, const char *what,
                           const char *fault) {
    static QAVLogRateLimit limits[MIG_INTERPRETER_REFUSAL_KIND_COUNT];
    int32_t unlogged = 0;
    if (kind < 0 || kind >= MIG_INTERPRETER_REFUSAL_KIND_COUNT) {
        kind = MIG_INTERPRETER_REFUSED_NOT_UNDERSTOOD;
    }
    if (!QAVLog_isEnabled(QAVLog_g_maskMig, MIG_SUBMODULE_INTERPRETER, level) ||
        !QAVLogRateLimit_admit(&limits[kind], &unlogged)) {
        return;
    }
    char text[256];
    if (context != nullptr) {
        const MIGGuidPrefix &from = context->sourceGuidPrefix;
        snprintf(text, sizeof(text), "refused %s from %08X.%08X.%08X: %s (%d more refused unlogged)",
                 what != nullptr ? what : "message", (unsigned)from.hostId, (unsigned)from.appId,
                 (unsigned)from.instanceId, fault, (int)unlogged);
    } else {
        snprintf(text, sizeof(text), "refused message: %s (%d more refused unlogged)", fault, (int)unlogged);
    }
    QAVLog_printMessage(PARSE_METHOD_NAME, &QAVLOG_ANY_s, text);
}

// The standard DATA_FRAG as a peer's user knows it, whatever the catalogue calls it.
const char *MIGInterpreter_nameOf(int32_t submessageId) {
    return submessageId == MIG_SUBMESSAGE_ID_DATA_FRAG_X ? "DATA_FRAG"
                                                         : MIGSubmessageId_getName(submessageId);
}

// ---- parse: the header ----

// Usable octets of the message: a length past the signed range is cut there (fewer octets
// are read, never more).
int32_t MIGInterpreter_getMessageLength(const QAVNetioReceivedMessage *message) {
    const uint32_t length = message->descriptor.buffer.length;
    return length > (uint32_t)INT32_MAX ? INT32_MAX : (int32_t)length;
}

// 1 when the walk may start; the source fields of the context come from the header.
int MIGInterpreter_acceptHeader(MIGInterpreter *interpreter, MIGInterpreterContext *context,
                                const char *octets, int32_t length) {
    MIGMessageHeader header;
    const int result = MIGMessageHeader_deserialize(&header, octets, length);
    char fault[96];
    if (result == MIG_MESSAGE_HEADER_TOO_SHORT) {
        snprintf(fault, sizeof(fault), "%d octets, shorter than the %d of an RTPS header", (int)length,
                 (int)MIG_RTPS_MESSAGE_HEADER_SIZE);
        MIGInterpreter_refuse(QAVLog_LEVEL_WARNING, nullptr, MIG_INTERPRETER_REFUSED_SHORT, nullptr, fault);
        MIGInterpreter_count(&interpreter->statistics.shortMessageCount);
        return 0;
    }
    if (result == MIG_MESSAGE_HEADER_NOT_RTPS) {
        snprintf(fault, sizeof(fault), "%d octets that do not start with RTPS", (int)length);
        MIGInterpreter_refuse(QAVLog_LEVEL_WARNING, nullptr, MIG_INTERPRETER_REFUSED_NOT_RTPS, nullptr,
                              fault);
        MIGInterpreter_count(&interpreter->statistics.notRtpsMessageCount);
        return 0;
    }
    context->sourceProtocolVersion = header.protocolVersion;
    context->sourceVendorId = header.vendorId;
    context->sourceGuidPrefix = header.guidPrefix;
    if (result == MIG_MESSAGE_HEADER_BAD_VERSION || result == MIG_MESSAGE_HEADER_VERSION_2_0) {
        snprintf(fault, sizeof(fault), "protocol version %d.%d", (int)(header.protocolVersion >> 8),
                 (int)(header.protocolVersion & 0xFF));
        MIGInterpreter_refuse(QAVLog_LEVEL_ERROR, context, MIG_INTERPRETER_REFUSED_VERSION, nullptr, fault);
        MIGInterpreter_count(&interpreter->statistics.badVersionCount);
        return 0;
    }
    return 1;
}

// ---- parse: one check per submessage kind ----

// A submessage whose fields need more octets than it has.
MIGInterpreterVerdict MIGInterpreter_rejectLength(MIGInterpreter *interpreter,
                                                  const MIGInterpreterContext *context,
                                                  const MIGSubmessage *submessage, int32_t available,
                                                  int32_t needed) {
    char fault[96];
    snprintf(fault, sizeof(fault), "%d octets where its fields need %d", (int)available, (int)needed);
    MIGInterpreter_refuse(QAVLog_LEVEL_ERROR, context, submessage->submessageId,
                          MIGInterpreter_nameOf(submessage->submessageId), fault);
    MIGInterpreter_count(&interpreter->statistics.badSubmessageCount);
    return MIGInterpreterVerdict::STOP;
}

// INFO_TS: with the invalidate flag no length is needed; otherwise 8 octets.
MIGInterpreterVerdict MIGInterpreter_applyInfoTimestamp(MIGInterpreter *interpreter,
                                                        MIGInterpreterContext *context,
                                                        const MIGSubmessage *submessage) {
    MIGInfoTimestampSubmessage info;
    if (!MIGInfoTimestampSubmessage_deserialize(&info, submessage)) {
        return MIGInterpreter_rejectLength(interpreter, context, submessage, submessage->bodyLength, 8);
    }
    context->sourceTimestamp = info.timestamp;
    context->timestampValid = info.invalidate ? 0 : 1;
    return MIGInterpreterVerdict::ACCEPT;
}

// INFO_SRC: 20 octets; any version 2.x is accepted here, minor 0 included.
MIGInterpreterVerdict MIGInterpreter_applyInfoSource(MIGInterpreter *interpreter,
                                                     MIGInterpreterContext *context,
                                                     const MIGSubmessage *submessage) {
    MIGInfoSourceSubmessage info;
    if (!MIGInfoSourceSubmessage_deserialize(&info, submessage)) {
        return MIGInterpreter_rejectLength(interpreter, context, submessage, submessage->bodyLength, 20);
    }
    context->unicastReplyAddress = info.unicastReplyAddress;
    context->unicastReplyPort = 0;
    context->multicastReplyAddress = QAVNetioAddress{};
    context->multicastReplyPort = 0;
    context->timestampValid = 0;
    context->sourceProtocolVersion = info.protocolVersion;
    context->sourceVendorId = info.vendorId;
    context->sourceGuidPrefix = info.guidPrefix;
    if ((info.protocolVersion >> 8) != 2) {
        char fault[64];
        snprintf(fault, sizeof(fault), "protocol version %d.%d", (int)(info.protocolVersion >> 8),
                 (int)(info.protocolVersion & 0xFF));
        MIGInterpreter_refuse(QAVLog_LEVEL_ERROR, context, submessage->submessageId, "INFO_SRC", fault);
        MIGInterpreter_count(&interpreter->statistics.badVersionCount);
        return MIGInterpreterVerdict::STOP;
    }
    return MIGInterpreterVerdict::ACCEPT;
}

typedef int (*MIGInterpreterInfoReplyReader)(MIGInfoReplySubmessage *info, const MIGSubmessage *submessage);

// INFO_REPLY_IP4 (8 octets, 16 with multicast) and INFO_REPLY (32, 64 with multicast). An
// all-zero unicast address keeps the one known (the new port is taken all the same); no
// multicast locator clears it.
MIGInterpreterVerdict MIGInterpreter_applyInfoReply(MIGInterpreter *interpreter,
                                                    MIGInterpreterContext *context,
                                                    const MIGSubmessage *submessage,
                                                    MIGInterpreterInfoReplyReader read) {
    MIGInfoReplySubmessage info;
    if (!read(&info, submessage)) {
        return MIGInterpreter_rejectLength(interpreter, context, submessage, submessage->bodyLength,
                                           MIG_INTERPRETER_INFO_REPLY_NEEDED_SIZE);
    }
    if (!MIGInterpreter_isZeroAddress(&info.unicastAddress)) {
        context->unicastReplyAddress = info.unicastAddress;
    }
    context->unicastReplyPort = info.unicastPort;
    context->multicastReplyAddress = info.multicastAddress;
    context->multicastReplyPort = info.multicastPort;
    return MIGInterpreterVerdict::ACCEPT;
}

// INFO_DST: 12 octets. A zero word stands for the own prefix's word; what follows is for this
// participant only when the result is the own prefix.
MIGInterpreterVerdict MIGInterpreter_applyInfoDestination(MIGInterpreter *interpreter,
                                                          MIGInterpreterContext *context,
                                                          const MIGSubmessage *submessage, bool *forMe) {
    MIGInfoDestinationSubmessage info;
    if (!MIGInfoDestinationSubmessage_deserialize(&info, submessage)) {
        return MIGInterpreter_rejectLength(interpreter, context, submessage, submessage->bodyLength,
                                           MIG_GUID_PREFIX_SIZE);
    }
    const MIGGuidPrefix *own = &context->ownGuidPrefix;
    context->destinationGuidPrefix = MIGGuidPrefix{
        info.guidPrefix.hostId != 0 ? info.guidPrefix.hostId : own->hostId,
        info.guidPrefix.appId != 0 ? info.guidPrefix.appId : own->appId,
        info.guidPrefix.instanceId != 0 ? info.guidPrefix.instanceId : own->instanceId,
    };
    *forMe = MIGInterpreter_isSamePrefix(&context->destinationGuidPrefix, own);
    return MIGInterpreterVerdict::ACCEPT;
}

// How the walk reads a submessage id past the INFO kinds: the same sets as
// MIGSubmessageId_isEntityAddressed and MIGSubmessageId_isData, answered by one switch in line
// (every entity-addressed submessage asked both through calls).
enum class MIGInterpreterEntityKind {
    NONE,         // not entity-addressed
    ENTITY,       // reader id and writer id first, from a remote writer
    FROM_READER,  // the same from a remote reader (ACKNACK, NACK_FRAG): the ids swap in the key
    DATA,         // extraFlags and octetsToInlineQos before them
};

MIGInterpreterEntityKind MIGInterpreter_entityKindOf(uint8_t submessageId) {
    switch (submessageId) {
        case MIG_SUBMESSAGE_ID_DATA:
        case MIG_SUBMESSAGE_ID_DATA_SESSION:
        case MIG_SUBMESSAGE_ID_DATA_FRAG_X:
        case MIG_SUBMESSAGE_ID_DATA_BATCH:
            return MIGInterpreterEntityKind::DATA;
        case MIG_SUBMESSAGE_ID_ACK:
        case MIG_SUBMESSAGE_ID_NACK_FRAG:
        case MIG_SUBMESSAGE_ID_ACK_BATCH:
        case MIG_SUBMESSAGE_ID_ACK_SESSION:
            return MIGInterpreterEntityKind::FROM_READER;
        case MIG_SUBMESSAGE_ID_HEARTBEAT:
        case MIG_SUBMESSAGE_ID_GAP:
        case MIG_SUBMESSAGE_ID_HEARTBEAT_FRAG:
        case MIG_SUBMESSAGE_ID_HEARTBEAT_BATCH:
        case MIG_SUBMESSAGE_ID_HEARTBEAT_SESSION:
            return MIGInterpreterEntityKind::ENTITY;
        default:
            return MIGInterpreterEntityKind::NONE;
    }
}

// Entity-addressed kinds: 8 octets (12 for the DATA kinds), and for the DATA kinds an
// octetsToInlineQos that points neither back into the entity ids (below 8) nor past the end
// of the submessage, so that bodyPosition + inlineQosOffset lies inside it. The length is
// checked first, so the fixed fields are read in place: the ids big-endian, octetsToInlineQos
// in the submessage's order and extraFlags big-endian, as MIGSubmessageBody_deserialize reads
// them. Once every check passed, the fields go straight into the context (no body record is
// cleared, filled and copied for each submessage); a stopped walk leaves them as they were.
MIGInterpreterVerdict MIGInterpreter_checkEntitySubmessage(MIGInterpreter *interpreter,
                                                           MIGInterpreterContext *context,
                                                           const MIGSubmessage *submessage,
                                                           MIGInterpreterEntityKind kind) {
    const bool data = kind == MIGInterpreterEntityKind::DATA;
    const int32_t needed = data ? 12 : 8;
    if (submessage->bodyLength < needed) {
        return MIGInterpreter_rejectLength(interpreter, context, submessage, submessage->bodyLength, needed);
    }
    const char *position = submessage->body;
    uint16_t extraFlags = 0;
    uint16_t octetsToInlineQos = 8;
    if (data) {
        extraFlags = MIGOctets_loadUInt16(position, 1);
        octetsToInlineQos =
            MIGOctets_loadUInt16(position + 2, (submessage->flags & MIG_SUBMESSAGE_FLAG_E) == 0 ? 1 : 0);
        if (octetsToInlineQos < 8) {
            char fault[64];
            snprintf(fault, sizeof(fault), "octetsToInlineQos %u points into its fixed fields",
                     (unsigned)octetsToInlineQos);
            MIGInterpreter_refuse(QAVLog_LEVEL_ERROR, context, submessage->submessageId,
                                  MIGInterpreter_nameOf(submessage->submessageId), fault);
            MIGInterpreter_count(&interpreter->statistics.badSubmessageCount);
            return MIGInterpreterVerdict::STOP;
        }
        position += 4;
    }
    const uint16_t inlineQosOffset = (uint16_t)(octetsToInlineQos - 8);
    const int32_t remainingLength = submessage->bodyLength - needed;
    if (inlineQosOffset > remainingLength) {
        return MIGInterpreter_rejectLength(interpreter, context, submessage, remainingLength,
                                           inlineQosOffset);
    }
    context->extraFlags = extraFlags;
    context->inlineQosOffset = inlineQosOffset;
    context->readerId = MIGOctets_loadUInt32(position, 1);
    context->writerId = MIGOctets_loadUInt32(position + 4, 1);
    context->remainingLength = remainingLength;
    context->bodyPosition = position + 8;
    return MIGInterpreterVerdict::ACCEPT;
}

// Ids without a case here: skipped, unless the id says that a receiver which does not
// understand it must drop the message.
MIGInterpreterVerdict MIGInterpreter_checkOtherSubmessage(const MIGInterpreterContext *context,
                                                          const MIGSubmessage *submessage) {
    if ((submessage->submessageId & MIG_SUBMESSAGE_ID_DROP_MESSAGE_BIT) != 0) {
        char fault[96];
        snprintf(fault, sizeof(fault), "submessage id 0x%02X, not understood, drops the whole message",
                 (unsigned)submessage->submessageId);
        MIGInterpreter_refuse(QAVLog_LEVEL_WARNING, context, MIG_INTERPRETER_REFUSED_NOT_UNDERSTOOD, nullptr,
                              fault);
        return MIGInterpreterVerdict::STOP;
    }
    return MIGInterpreterVerdict::SKIP;
}

// ---- parse: dispatch ----

bool MIGInterpreter_isSameRemote(const MIGInterpreterListenerKey *a, const MIGInterpreterListenerKey *b) {
    return MIGInterpreter_isSamePrefix(&a->remotePrefix, &b->remotePrefix) &&
           a->remoteEntityId == b->remoteEntityId;
}

// Positions the cursor on the first listener candidate: the source's own registration, else
// the one for any participant (key->remotePrefix is then zero). false when there is none.
bool MIGInterpreter_gotoFirstListener(REDACursor *cursor, MIGInterpreterListenerKey *key) {
    if (key->localEntityId != 0) {
        if (REDACursor_gotoKeyEqual(cursor, nullptr, key)) {
            return true;
        }
        key->remotePrefix = MIGGuidPrefix{0, 0, 0};
        return REDACursor_gotoKeyEqual(cursor, nullptr, key) != 0;
    }
    if (REDACursor_gotoKeyLargerOrEqual(cursor, nullptr, key)) {
        const MIGInterpreterListenerKey *found =
            static_cast<const MIGInterpreterListenerKey *>(REDACursor_getKey(cursor));
        if (found != nullptr && MIGInterpreter_isSameRemote(found, key)) {
            return true;
        }
    }
    key->remotePrefix = MIGGuidPrefix{0, 0, 0};
    return REDACursor_gotoKeyLargerOrEqual(cursor, nullptr, key) != 0;
}

bool MIGInterpreter_isListenerOf(REDACursor *cursor, const MIGInterpreterListenerKey *key) {
    const MIGInterpreterListenerKey *found =
        static_cast<const MIGInterpreterListenerKey *>(REDACursor_getKey(cursor));
    return found != nullptr && MIGInterpreter_isSameRemote(found, key) &&
           (key->localEntityId == 0 || found->localEntityId == key->localEntityId);
}

bool MIGInterpreter_isSameKey(const MIGInterpreterListenerKey *a, const MIGInterpreterListenerKey *b) {
    return MIGInterpreter_isSameRemote(a, b) && a->localEntityId == b->localEntityId;
}

void MIGInterpreter_call(const MIGInterpreterListenerRecord *record, MIGInterpreterContext *context,
                         const QAVClockTime *receptionTime, REDAWorker *worker) {
    record->listener->onSubmessage(record->listener, context, receptionTime, record->listenerParameter,
                                   worker);
}

// Calls every listener of key found in the table, in local entity order; the number called,
// the first of them in *first. Requires: the context's cursor is started.
int32_t MIGInterpreter_dispatchThroughTable(MIGInterpreterContext *context, MIGInterpreterListenerKey key,
                                            const QAVClockTime *receptionTime, REDAWorker *worker,
                                            const MIGInterpreterListenerRecord **first) {
    REDACursor *cursor = context->cursor;
    assert((cursor->state & REDA_CURSOR_STATE_STARTED) != 0);
    int32_t called = 0;
    if (!MIGInterpreter_gotoFirstListener(cursor, &key)) {
        return called;
    }
    do {
        if (!MIGInterpreter_isListenerOf(cursor, &key)) {
            return called;
        }
        const MIGInterpreterListenerRecord *record =
            static_cast<const MIGInterpreterListenerRecord *>(REDACursor_getReadOnlyArea(cursor));
        if (called++ == 0) {
            *first = record;
        }
        MIGInterpreter_call(record, context, receptionTime, worker);
    } while (REDACursor_gotoNext(cursor));
    return called;
}

// Calls every listener of the current submessage, in local entity order. Requires: the
// context's cursor is started.
//
// Most messages of a stream address the same endpoint pair, so a lookup that found at most one
// listener is kept in the context with the table's change count read before it, and reused while
// the count stands: the table search costs more than the rest of the walk of a DATA. The kept
// record is safe to read without the walk: a change counts odd before it touches the table (and
// a removal moves the table epoch only after that), and this count is read after the cursor
// started at the table epoch it read. Had the start read the epoch of the kept record's removal,
// this read would see the odd count or a later one; so while the count stands, the record was
// either not removed or removed after the start, and the started cursor keeps it in memory until
// it finishes. A listener that changes registrations during its call changes the count: the next
// submessage looks again, as the walk would.
void MIGInterpreter_dispatch(MIGInterpreter *interpreter, MIGInterpreterContext *context, bool remoteIsReader,
                             const QAVClockTime *receptionTime, REDAWorker *worker) {
    const MIGInterpreterListenerKey key = {
        context->sourceGuidPrefix,
        remoteIsReader ? context->readerId : context->writerId,
        remoteIsReader ? context->writerId : context->readerId,
    };
    const uint32_t changeCount = interpreter->listenerChangeCount.load(std::memory_order_acquire);
    const bool settled = (changeCount & 1u) == 0;
    if (settled && changeCount == context->cachedChangeCount &&
        MIGInterpreter_isSameKey(&key, &context->cachedKey)) {
        if (context->cachedRecord != nullptr) {
            MIGInterpreter_call(context->cachedRecord, context, receptionTime, worker);
        }
        return;
    }
    const MIGInterpreterListenerRecord *first = nullptr;
    const int32_t called = MIGInterpreter_dispatchThroughTable(context, key, receptionTime, worker, &first);
    if (settled && called <= 1) {
        context->cachedKey = key;
        context->cachedRecord = first;
        context->cachedChangeCount = changeCount;
    } else {
        context->cachedChangeCount = MIG_INTERPRETER_NOTHING_CACHED;
    }
}

// ---- parse: the walk ----

void MIGInterpreter_reportWalkDefect(MIGInterpreter *interpreter, const MIGInterpreterContext *context,
                                     const MIGMessageWalk *walk, int defect,
                                     const MIGSubmessage *submessage) {
    const int32_t left = MIGMessageWalk_getRemainder(walk);
    char fault[96];
    switch (defect) {
        case MIG_MESSAGE_WALK_NOT_ALIGNED:
            snprintf(fault, sizeof(fault), "a submessage not aligned to %d",
                     (int)MIG_INTERPRETER_SUBMESSAGE_ALIGNMENT);
            MIGInterpreter_refuse(QAVLog_LEVEL_ERROR, context, MIG_INTERPRETER_REFUSED_MISALIGNED, nullptr,
                                  fault);
            return;
        case MIG_MESSAGE_WALK_SHORT_HEADER:
            snprintf(fault, sizeof(fault),
                     "%d octets after its last submessage, less than a submessage header", (int)left);
            MIGInterpreter_refuse(QAVLog_LEVEL_ERROR, context,
                                  MIG_INTERPRETER_REFUSED_SHORT_SUBMESSAGE_HEADER, nullptr, fault);
            break;
        default:  // MIG_MESSAGE_WALK_SHORT_BODY
            snprintf(fault, sizeof(fault), "it claims %d octets, %d are present",
                     (int)submessage->octetsToNextHeader, (int)(left - MIG_RTPS_SUBMESSAGE_HEADER_SIZE));
            MIGInterpreter_refuse(QAVLog_LEVEL_ERROR, context, submessage->submessageId,
                                  MIGInterpreter_nameOf(submessage->submessageId), fault);
            break;
    }
    MIGInterpreter_count(&interpreter->statistics.badSubmessageCount);
}

MIGInterpreterVerdict MIGInterpreter_interpretSubmessage(MIGInterpreter *interpreter,
                                                         MIGInterpreterContext *context,
                                                         const MIGSubmessage *submessage, bool *forMe,
                                                         const QAVClockTime *receptionTime,
                                                         REDAWorker *worker) {
    switch (submessage->submessageId) {
        case MIG_SUBMESSAGE_ID_INFO_TS:
            return MIGInterpreter_applyInfoTimestamp(interpreter, context, submessage);
        case MIG_SUBMESSAGE_ID_INFO_SRC:
            return MIGInterpreter_applyInfoSource(interpreter, context, submessage);
        case MIG_SUBMESSAGE_ID_INFO_REPLY_IP4:
            return MIGInterpreter_applyInfoReply(interpreter, context, submessage,
                                                 MIGInfoReplySubmessage_deserializeIp4);
        case MIG_SUBMESSAGE_ID_INFO_REPLY:
            return MIGInterpreter_applyInfoReply(interpreter, context, submessage,
                                                 MIGInfoReplySubmessage_deserialize);
        case MIG_SUBMESSAGE_ID_INFO_DST:
            return MIGInterpreter_applyInfoDestination(interpreter, context, submessage, forMe);
        default:
            break;
    }
    const MIGInterpreterEntityKind kind = MIGInterpreter_entityKindOf(submessage->submessageId);
    if (kind == MIGInterpreterEntityKind::NONE) {
        return MIGInterpreter_checkOtherSubmessage(context, submessage);
    }
    const MIGInterpreterVerdict verdict =
        MIGInterpreter_checkEntitySubmessage(interpreter, context, submessage, kind);
    if (verdict != MIGInterpreterVerdict::ACCEPT) {
        return verdict;
    }
    if (!*forMe) {
        return MIGInterpreterVerdict::SKIP;
    }
    MIGInterpreter_dispatch(interpreter, context, kind == MIGInterpreterEntityKind::FROM_READER,
                            receptionTime, worker);
    return MIGInterpreterVerdict::ACCEPT;
}

// ---- parse: telling who spoke ----

// The source listener, once per quiet span it asked for, of a well-formed message from another
// participant. The per-message cost without a listener is one load; with one, a few prefix
// comparisons and a time comparison: the reception time is the receiver's, no clock is read.
void MIGInterpreter_tellSource(MIGInterpreter *interpreter, MIGInterpreterContext *context,
                               const MIGGuidPrefix &source, const QAVClockTime *receptionTime,
                               REDAWorker *worker) {
    MIGInterpreterSourceListener *listener = interpreter->sourceListener.load(std::memory_order_acquire);
    const MIGGuidPrefix none = {0, 0, 0};
    if (listener == nullptr || MIGInterpreter_isSamePrefix(&source, &none) ||
        MIGInterpreter_isSamePrefix(&source, &context->ownGuidPrefix)) {
        return;
    }
    MIGInterpreterSourceNote *note = nullptr;
    for (MIGInterpreterSourceNote &kept : context->sourceNotes) {
        if (MIGInterpreter_isSamePrefix(&kept.prefix, &source)) {
            note = &kept;
            break;
        }
    }
    if (note != nullptr && QAVClockTime_compare(receptionTime, &note->quietUntil) < 0) {
        return;
    }
    if (note == nullptr) {
        note = &context->sourceNotes[context->nextSourceNote % MIG_INTERPRETER_SOURCE_NOTE_COUNT];
        context->nextSourceNote = (context->nextSourceNote + 1) % MIG_INTERPRETER_SOURCE_NOTE_COUNT;
        note->prefix = source;
    }
    const QAVClockTime quiet = listener->onMessage(listener, &source, receptionTime, worker);
    note->quietUntil = *receptionTime;
    if (quiet.sec > 0 || (quiet.sec == 0 && quiet.frac > 0)) {
        QAVClockTime_add(&note->quietUntil, receptionTime, &quiet);
    }
}

// Requires: the context's cursor is started. True when the message was walked to its end.
bool MIGInterpreter_walk(MIGInterpreter *interpreter, MIGInterpreterContext *context, const char *octets,
                         int32_t length, const QAVClockTime *receptionTime, REDAWorker *worker) {
    MIGMessageWalk walk;
    MIGMessageWalk_start(&walk, octets, length);
    bool forMe = true;
    for (;;) {
        MIGSubmessage submessage;
        const int found = MIGMessageWalk_next(&walk, &submessage);
        if (found == MIG_MESSAGE_WALK_END) {
            MIGInterpreter_count(&interpreter->statistics.walkedMessageCount);
            return true;
        }
        if (found != MIG_MESSAGE_WALK_SUBMESSAGE) {
            MIGInterpreter_reportWalkDefect(interpreter, context, &walk, found, &submessage);
            return false;
        }
        MIGInterpreter_log(QAVLog_LEVEL_PERIODIC, PARSE_METHOD_NAME, &MIG_INTERPRETER_SUBMESSAGE_FROM_sXX,
                           MIGSubmessageId_getName(submessage.submessageId), context->sourceGuidPrefix.hostId,
                           context->sourceGuidPrefix.appId);
        if (submessage.submessageId < MIG_SUBMESSAGE_ID_COUNT) {
            MIGInterpreter_count(&interpreter->statistics.submessageCount[submessage.submessageId]);
        }
        context->submessageId = submessage.submessageId;
        context->submessageFlags = submessage.flags;
        // Until an entity-addressed submessage says otherwise: its whole body.
        context->remainingLength = submessage.bodyLength;
        context->bodyPosition = submessage.body;
        if (MIGInterpreter_interpretSubmessage(interpreter, context, &submessage, &forMe, receptionTime,
                                               worker) == MIGInterpreterVerdict::STOP) {
            return false;
        }
    }
}

}  // namespace

// ---- life cycle ----

MIGInterpreter *MIGInterpreter_new(REDADatabase *database, REDAExclusiveArea *exclusiveArea, uint32_t hostId,
                                   uint32_t appId, uint32_t instanceId,
                                   const QAVNetioStopListener *stopListener,
                                   const MIGInterpreterProperty *property, QAVClock *clock,
                                   REDAWorker *worker) {
    const char *const METHOD_NAME = "MIGInterpreter_new";
    if (database == nullptr || exclusiveArea == nullptr || worker == nullptr) {
        MIGInterpreter_preconditionFailed(METHOD_NAME);
        return nullptr;
    }
    MIGInterpreter *interpreter = nullptr;
    if (QAVOsapiHeap_allocateStructure(&interpreter, MIGInterpreter) == nullptr) {
        return nullptr;
    }
    new (interpreter) MIGInterpreter();
    interpreter->stopListener =
        stopListener != nullptr ? *stopListener : QAVNetioStopListener{nullptr, nullptr};
    interpreter->database = database;
    interpreter->guidPrefix = MIGGuidPrefix{hostId, appId, instanceId};
    interpreter->clock = clock;
    interpreter->property = property != nullptr ? *property : MIG_INTERPRETER_PROPERTY_DEFAULT;

    const REDAOrderedDataType keyType = {(int32_t)sizeof(MIGInterpreterListenerKey),
                                         (int32_t)alignof(MIGInterpreterListenerKey),
                                         REDAOrderedDataType_compareUInt5, REDAOrderedDataType_printUInt5};
    const REDAOrderedDataType readOnlyType = {(int32_t)sizeof(MIGInterpreterListenerRecord),
                                              (int32_t)alignof(MIGInterpreterListenerRecord),
                                              MIGInterpreter_compareListenerRecord, nullptr};
    const REDAHashedSkiplistHashDescription hash = {MIGInterpreter_hashListenerKey,
                                                    interpreter->property.listenerTableHashBucketCount};
    REDAWeakReference table = REDA_WEAK_REFERENCE_INVALID;
    if (!REDADatabase_createTable(database, &table, MIG_INTERPRETER_LISTENER_TABLE_NAME, &keyType,
                                  &readOnlyType, nullptr, &hash, exclusiveArea, MIGInterpreter_onFinalized,
                                  interpreter, nullptr, nullptr, &interpreter->property.listenerTableGrowth,
                                  nullptr, worker)) {
        MIGInterpreter_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_DATABASE_CREATE_TABLE_FAILURE_s,
                           MIG_INTERPRETER_LISTENER_TABLE_NAME);
        interpreter->~MIGInterpreter();
        QAVOsapiHeap_freeStructure(interpreter);
        return nullptr;
    }
    interpreter->listenerCursorPerWorker = REDADatabase_createCursorPerWorker(database, &table);
    interpreter->contextCursorPerWorker = REDADatabase_createCursorPerWorker(database, &table);
    interpreter->contextPerWorker = REDAWorkerFactory_createObjectPerWorker(
        database->workerFactory, "MIGInterpreterContext", MIGInterpreter_createContext, interpreter,
        MIGInterpreter_destroyContext, interpreter);
    if (interpreter->listenerCursorPerWorker == nullptr || interpreter->contextCursorPerWorker == nullptr ||
        interpreter->contextPerWorker == nullptr) {
        MIGInterpreter_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_WORKER_CREATE_OBJECT_FAILURE);
        MIGInterpreter_abandon(interpreter, &table, worker);
        return nullptr;
    }
    interpreter->state.store(MIG_INTERPRETER_STATE_CREATED);
    return interpreter;
}

void MIGInterpreter_delete(MIGInterpreter *interpreter, REDAWorker *worker) {
    const char *const METHOD_NAME = "MIGInterpreter_delete";
    if (interpreter == nullptr || worker == nullptr ||
        interpreter->state.load() == MIG_INTERPRETER_STATE_CREATED ||
        interpreter->state.load() == MIG_INTERPRETER_STATE_SHUT_DOWN) {
        MIGInterpreter_preconditionFailed(METHOD_NAME);
        return;
    }
    REDADatabase *database = interpreter->database;
    // The contexts first: they point at the cursors.
    REDAWorkerFactory_destroyObjectPerWorker(database->workerFactory, interpreter->contextPerWorker);
    REDADatabase_destroyCursorPerWorker(database, interpreter->contextCursorPerWorker);
    REDADatabase_destroyCursorPerWorker(database, interpreter->listenerCursorPerWorker);
    interpreter->~MIGInterpreter();
    QAVOsapiHeap_freeStructure(interpreter);
}

void *MIGInterpreter_createContext(void *interpreterParameter, REDAWorker *worker) {
    MIGInterpreter *interpreter = static_cast<MIGInterpreter *>(interpreterParameter);
    REDACursor *cursor = static_cast<REDACursor *>(
        REDAWorker_assertObject(worker, interpreter->contextCursorPerWorker->objectPerWorker));
    if (cursor == nullptr) {
        MIGInterpreter_log(QAVLog_LEVEL_ERROR, "MIGInterpreter_createContext", &QAVLOG_ASSERT_FAILURE_s,
                           MIG_INTERPRETER_LISTENER_TABLE_NAME);
        return nullptr;
    }
    MIGInterpreterContext *context = nullptr;
    if (QAVOsapiHeap_allocateStructure(&context, MIGInterpreterContext) == nullptr) {
        return nullptr;
    }
    context->ownGuidPrefix = interpreter->guidPrefix;
    context->cursor = cursor;
    context->cachedKey = MIGInterpreterListenerKey{};
    context->cachedRecord = nullptr;
    context->cachedChangeCount = MIG_INTERPRETER_NOTHING_CACHED;
    for (MIGInterpreterSourceNote &note : context->sourceNotes) {
        note = MIGInterpreterSourceNote{{0, 0, 0}, QAVClockTime_ZERO};
    }
    context->nextSourceNote = 0;
    MIGInterpreter_resetContext(context);
    return context;
}

void MIGInterpreter_destroyContext(void *context, void *, REDAWorker *) {
    QAVOsapiHeap_freeStructure(static_cast<MIGInterpreterContext *>(context));
}

void MIGInterpreter_resetContext(MIGInterpreterContext *context) {
    context->sourceProtocolVersion = MIG_RTPS_PROTOCOL_VERSION;
    context->sourceVendorId = 0;
    context->sourceGuidPrefix = MIGGuidPrefix{0, 0, 0};
    context->destinationGuidPrefix = context->ownGuidPrefix;
    context->unicastReplyAddress = QAVNetioAddress{};
    context->unicastReplyPort = 0;
    context->multicastReplyAddress = QAVNetioAddress{};
    context->multicastReplyPort = 0;
    context->sourceTimestamp = QAVClockTime_ZERO;
    context->timestampValid = 0;
    context->extraFlags = 0;
    context->inlineQosOffset = 0;
    context->readerId = 0;
    context->writerId = 0;
    context->submessageId = 0;
    context->remainingLength = 0;
    context->bodyPosition = nullptr;
    context->submessageFlags = 0;
}

MIGInterpreterContext *MIGInterpreter_getContext(MIGInterpreter *interpreter, REDAWorker *worker) {
    const char *const METHOD_NAME = "MIGInterpreter_getContext";
    if (interpreter == nullptr || worker == nullptr) {
        MIGInterpreter_preconditionFailed(METHOD_NAME);
        return nullptr;
    }
    MIGInterpreterContext *context =
        static_cast<MIGInterpreterContext *>(REDAWorker_assertObject(worker, interpreter->contextPerWorker));
    if (context == nullptr) {
        MIGInterpreter_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_WORKER_GET_OBJECT_FAILURE);
        return nullptr;
    }
    MIGInterpreter_resetContext(context);
    return context;
}

void MIGInterpreter_parse(MIGInterpreter *interpreter, MIGInterpreterContext *context,
                          const QAVNetioReceivedMessage *message, REDAWorker *worker) {
    if (interpreter == nullptr || context == nullptr || message == nullptr ||
        (message->descriptor.buffer.pointer == nullptr && message->descriptor.buffer.length > 0)) {
        MIGInterpreter_preconditionFailed(PARSE_METHOD_NAME);
        return;
    }
    // Requires: the worker's own context, so that no two threads share a cursor.
    assert(worker == nullptr || worker->objects[interpreter->contextPerWorker->index] == context);
    const char *octets = message->descriptor.buffer.pointer;
    const int32_t length = MIGInterpreter_getMessageLength(message);
    if (!MIGInterpreter_acceptHeader(interpreter, context, octets, length)) {
        return;
    }
    // Without the table lock: see the note at the top. Inline: every received message starts it.
    REDACursor *cursor = context->cursor;
    if (!REDACursor_startInline(cursor, nullptr)) {
        MIGInterpreter_log(QAVLog_LEVEL_ERROR, PARSE_METHOD_NAME, &REDA_TABLE_START_FAILURE_s,
                           MIG_INTERPRETER_LISTENER_TABLE_NAME);
        return;
    }
    // The header's source: an INFO_SRC inside may name another for what follows it.
    const MIGGuidPrefix source = context->sourceGuidPrefix;
    const bool whole =
        MIGInterpreter_walk(interpreter, context, octets, length, &message->receptionTime, worker);
    REDACursor_finish(cursor);
    if (whole) {
        MIGInterpreter_tellSource(interpreter, context, source, &message->receptionTime, worker);
    }
}

void MIGInterpreter_setSourceListener(MIGInterpreter *interpreter, MIGInterpreterSourceListener *listener) {
    if (interpreter == nullptr) {
        MIGInterpreter_preconditionFailed("MIGInterpreter_setSourceListener");
        return;
    }
    interpreter->sourceListener.store(listener, std::memory_order_release);
}

// ---- listeners ----

bool MIGInterpreter_assertListener(MIGInterpreter *interpreter, const MIGInterpreterListenerKey *key,
                                   MIGInterpreterListener *listener, const void *listenerParameter,
                                   REDAWorker *worker) {
    const char *const METHOD_NAME = "MIGInterpreter_assertListener";
    if (interpreter == nullptr || key == nullptr || listener == nullptr || listenerParameter == nullptr ||
        worker == nullptr) {
        MIGInterpreter_preconditionFailed(METHOD_NAME);
        return false;
    }
    REDACursor *cursor = MIGInterpreter_startListenerCursor(interpreter, worker, METHOD_NAME);
    if (cursor == nullptr) {
        return false;
    }
    MIGInterpreterListenerRecord record;
    record.listener = listener;
    memcpy(record.listenerParameter, listenerParameter, sizeof(record.listenerParameter));
    int alreadyExisted = 0;
    MIGInterpreter_countChange(interpreter);
    const int asserted = REDACursor_assertRecord(cursor, nullptr, &alreadyExisted, nullptr, key, &record);
    MIGInterpreter_countChange(interpreter);
    REDACursor_finish(cursor);
    MIGInterpreterKeyText text;
    if (!asserted) {
        MIGInterpreter_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ASSERT_FAILURE_s,
                           MIGInterpreter_keyToString(key, &text));
        return false;
    }
    if (alreadyExisted) {
        MIGInterpreter_log(QAVLog_LEVEL_WARNING, METHOD_NAME, &QAVLOG_ALREADY_CREATED_s,
                           MIGInterpreter_keyToString(key, &text));
    }
    return true;
}

bool MIGInterpreter_remove(MIGInterpreter *interpreter, const MIGInterpreterListenerKey *key,
                           REDAWorker *worker) {
    const char *const METHOD_NAME = "MIGInterpreter_remove";
    if (interpreter == nullptr || key == nullptr || worker == nullptr) {
        MIGInterpreter_preconditionFailed(METHOD_NAME);
        return false;
    }
    REDACursor *cursor = MIGInterpreter_startListenerCursor(interpreter, worker, METHOD_NAME);
    if (cursor == nullptr) {
        return false;
    }
    MIGInterpreterKeyText text;
    if (!REDACursor_gotoKeyEqual(cursor, nullptr, key)) {
        REDACursor_finish(cursor);
        MIGInterpreter_log(QAVLog_LEVEL_WARNING, METHOD_NAME, &REDA_TABLE_GOTO_KEY_FAILURE_s,
                           MIGInterpreter_keyToString(key, &text));
        return false;
    }
    MIGInterpreter_countChange(interpreter);
    const int removed = REDACursor_removeRecord(cursor, nullptr, nullptr);
    MIGInterpreter_countChange(interpreter);
    REDACursor_finish(cursor);
    if (!removed) {
        MIGInterpreter_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_REMOVE_RECORD_FAILURE_s,
                           MIGInterpreter_keyToString(key, &text));
        return false;
    }
    return true;
}

bool MIGInterpreter_shutdown(MIGInterpreter *interpreter, REDAWorker *worker) {
    const char *const METHOD_NAME = "MIGInterpreter_shutdown";
    if (interpreter == nullptr || worker == nullptr) {
        MIGInterpreter_preconditionFailed(METHOD_NAME);
        return false;
    }
    interpreter->state.store(MIG_INTERPRETER_STATE_SHUT_DOWN);
    REDACursor *cursor = MIGInterpreter_startListenerCursor(interpreter, worker, METHOD_NAME);
    if (cursor == nullptr) {
        return false;
    }
    MIGInterpreter_countChange(interpreter);
    if (!REDACursor_removeTable(cursor, nullptr, nullptr)) {
        MIGInterpreter_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_REMOVE_TABLE_FAILURE_s,
                           MIG_INTERPRETER_LISTENER_TABLE_NAME);
    }
    MIGInterpreter_countChange(interpreter);
    REDACursor_finish(cursor);
    return true;
}

void MIGInterpreter_onFinalized(void *interpreterParameter, void *, void *, REDAWorker *worker) {
    MIGInterpreter *interpreter = static_cast<MIGInterpreter *>(interpreterParameter);
    MIGInterpreter_log(QAVLog_LEVEL_LOCAL, "MIGInterpreter_onFinalized", &QAVLOG_STOPPED_s, "interpreter");
    const QAVNetioStopListener stopListener = interpreter->stopListener;
    // State 8 before the listener: the owner may delete the interpreter as soon as it is told.
    interpreter->state.store(MIG_INTERPRETER_STATE_FINALIZED);
    if (stopListener.onStopped != nullptr) {
        stopListener.onStopped(interpreter, stopListener.parameter, worker);
    }
}
