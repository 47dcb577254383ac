#pragma once
// The RTPS message interpreter: checks a received message's header, walks its submessages,
// keeps the receiver state (source, destination, source timestamp, reply locators) as the
// INFO submessages change it, and hands every entity-addressed submessage, still in wire
// form, to the listener registered for {remote endpoint, local endpoint}.
//
// Listeners live in the "listener" table of the participant's database, keyed by
// MIGInterpreterListenerKey. A remote prefix of zeros registers for any remote participant;
// a submessage whose local entity is 0 reaches every local endpoint registered for its
// remote endpoint.
//
// Each receive thread has its own MIGInterpreterContext (a per-worker object) with its own
// cursor on the table; MIGInterpreter_parse reads the table without its lock, the listener
// operations and the shutdown lock it. Records are never changed in place.
//
// States: 1 created (MIGInterpreter_new) -MIGInterpreter_shutdown-> 4 (table removed)
// -MIGInterpreter_onFinalized-> 8 (table finalized by a database cleanup) -> delete.

#include <atomic>
#include <cstdint>

#include "platform/log/log.h"
#include "platform/osapi/clock.h"
#include "platform/reda/fast_buffer_pool.h"
#include "wire/cdr/rtps_primitives.h"
#include "wire/mig/submessage_format.h"
#include "wire/netio/address.h"
#include "wire/netio/receiver.h"

struct REDACursor;
struct REDACursorPerWorker;
struct REDADatabase;
struct REDAExclusiveArea;
struct REDAObjectPerWorker;
struct REDAWorker;

// Submodule bit of QAVLog_g_maskMig for the interpreter's statements (codes 0x020A2nnn).
constexpr uint32_t MIG_SUBMODULE_INTERPRETER = 0x2;

// The interpreter's own messages.
extern const QAVLogMessageTemplate MIG_INTERPRETER_SUBMESSAGE_FROM_sXX;  // "%s from %#X,%#X\n"
extern const QAVLogMessageTemplate
    MIG_INTERPRETER_SUBMESSAGE_NOT_ALIGNED_d;  // "submessage not aligned to %d\n"

extern const char *const MIG_INTERPRETER_LISTENER_TABLE_NAME;  // "listener"

constexpr int32_t MIG_INTERPRETER_STATE_CREATED = 1;
constexpr int32_t MIG_INTERPRETER_STATE_SHUT_DOWN = 4;
constexpr int32_t MIG_INTERPRETER_STATE_FINALIZED = 8;

// Octets of the parameter a listener is registered with; the table keeps a copy.
constexpr int32_t MIG_INTERPRETER_LISTENER_PARAMETER_SIZE = 32;

struct MIGInterpreterProperty {
    int32_t reserved;  // not read
    REDAFastBufferPoolGrowthProperty listenerTableGrowth;
    int32_t listenerTableHashBucketCount;
};

constexpr MIGInterpreterProperty MIG_INTERPRETER_PROPERTY_DEFAULT = {0, {32, -1, -1}, 9};

// Five words compared in order as unsigned numbers. Entity ids as 32-bit values (key octets
// high, kind octet low). For a local reader: {remote writer's prefix, remote writer, local
// reader}; for a local writer: {remote reader's prefix, remote reader, local writer}.
struct MIGInterpreterListenerKey {
    MIGGuidPrefix remotePrefix;  // all zero: any remote participant
    MIGEntityId remoteEntityId;
    MIGEntityId localEntityId;
};

static_assert(sizeof(MIGInterpreterListenerKey) == 5 * sizeof(uint32_t), "the key is five plain words");

struct MIGInterpreterListenerRecord;

// How many remote participants a context remembers telling the source listener of.
constexpr int32_t MIG_INTERPRETER_SOURCE_NOTE_COUNT = 4;

// One remote participant the source listener was told of, and until when it need not be again.
struct MIGInterpreterSourceNote {
    MIGGuidPrefix prefix;  // all zero: a free note
    QAVClockTime quietUntil;
};

// The receiver state and the current submessage, one per receive thread. Listeners read it
// during their call only; the interpreter resets it for every message.
struct MIGInterpreterContext {
    uint16_t sourceProtocolVersion;  // major in the high octet
    uint16_t sourceVendorId;         // first octet in the high octet
    MIGGuidPrefix sourceGuidPrefix;  // host order
    MIGGuidPrefix destinationGuidPrefix;
    QAVNetioAddress unicastReplyAddress;  // network order; IPv4 in octets 12 to 15
    uint32_t unicastReplyPort;
    QAVNetioAddress multicastReplyAddress;
    uint32_t multicastReplyPort;
    QAVClockTime sourceTimestamp;  // meaningful only while timestampValid
    int32_t timestampValid;
    uint16_t extraFlags;       // of the current DATA kind, 0 for other kinds
    uint16_t inlineQosOffset;  // DATA kinds: octetsToInlineQos - 8, counted from bodyPosition
    MIGEntityId readerId;      // of the current submessage, host order
    MIGEntityId writerId;
    int32_t submessageId;
    // Octets of the current submessage from bodyPosition on (after the writer id for
    // entity-addressed submessages); never beyond the end of the message.
    int32_t remainingLength;
    const char *bodyPosition;  // inside the receive buffer, valid during the listener call
    uint8_t submessageFlags;
    MIGGuidPrefix ownGuidPrefix;  // copied from the interpreter
    REDACursor *cursor;           // this worker's cursor on the "listener" table
    // The last lookup that found at most one listener, kept across messages (a reset leaves it)
    // and used while the interpreter's listenerChangeCount still equals cachedChangeCount (an
    // odd count: nothing kept). cachedRecord NULL: no listener for cachedKey.
    MIGInterpreterListenerKey cachedKey;
    const MIGInterpreterListenerRecord *cachedRecord;
    uint32_t cachedChangeCount;
    // The remote participants this thread told the source listener of last, kept across messages
    // (a reset leaves them); the next note to reuse when none is free.
    MIGInterpreterSourceNote sourceNotes[MIG_INTERPRETER_SOURCE_NOTE_COUNT];
    uint32_t nextSourceNote;
};

struct MIGInterpreterSourceListener;

// Called on the receive thread after a message from a remote participant was walked to its end
// with nothing malformed in it: source is the prefix of its header (never the own prefix nor
// zero), receptionTime the receiver's stamp of the message. Returns how long this thread need
// not call again for the same source (a few sources are remembered per thread; zero or less:
// call for its next message too). It must not parse or register listeners.
typedef QAVClockTime (*MIGInterpreterSourceListenerOnMessageFunction)(MIGInterpreterSourceListener *listener,
                                                                      const MIGGuidPrefix *source,
                                                                      const QAVClockTime *receptionTime,
                                                                      REDAWorker *worker);

// Kept by its registrant for as long as it is set, and until the threads that parse have stopped
// (a parse may still call it just after it is replaced).
struct MIGInterpreterSourceListener {
    MIGInterpreterSourceListenerOnMessageFunction onMessage;
    void *listenerData;
};

struct MIGInterpreterListener;

// Called on the receive thread for every entity-addressed submessage that reaches the
// listener; receptionTime is the receiver's stamp of the message (the same for every
// submessage of one message); listenerParameter is the table's copy of the 32 octets given
// at registration. The result is ignored.
typedef int (*MIGInterpreterListenerOnSubmessageFunction)(MIGInterpreterListener *listener,
                                                          MIGInterpreterContext *context,
                                                          const QAVClockTime *receptionTime,
                                                          const void *listenerParameter, REDAWorker *worker);

// Kept by its registrant for as long as it is registered: the table holds its address.
struct MIGInterpreterListener {
    MIGInterpreterListenerOnSubmessageFunction onSubmessage;
    void *listenerData;
};

// The read-only area of a "listener" record, compared octet by octet (no padding).
struct MIGInterpreterListenerRecord {
    MIGInterpreterListener *listener;
    char listenerParameter[MIG_INTERPRETER_LISTENER_PARAMETER_SIZE];
};

static_assert(sizeof(MIGInterpreterListenerRecord) ==
                  sizeof(MIGInterpreterListener *) + MIG_INTERPRETER_LISTENER_PARAMETER_SIZE,
              "listener records compare octet by octet: no padding");

// Counted by every receive thread at once, hence atomic; read as they stand.
struct MIGInterpreterStatistics {
    std::atomic<int32_t> submessageCount[MIG_SUBMESSAGE_ID_COUNT];  // by id, once its header is read
    std::atomic<int32_t> walkedMessageCount;                        // walked to their end
    std::atomic<int32_t> shortMessageCount;                         // under 20 octets
    std::atomic<int32_t> notRtpsMessageCount;
    std::atomic<int32_t> badVersionCount;     // messages or INFO_SRC with an unaccepted version
    std::atomic<int32_t> badSubmessageCount;  // submessages rejected for their lengths
};

static_assert(sizeof(MIGInterpreterStatistics) == 33 * sizeof(int32_t), "33 counters");

struct MIGInterpreter {
    std::atomic<int32_t> state;  // MIG_INTERPRETER_STATE_*; 8 is written by the cleanup thread
    QAVNetioStopListener stopListener;
    REDADatabase *database;
    MIGGuidPrefix guidPrefix;  // the participant's own
    MIGInterpreterStatistics statistics;
    // Changed twice by every change of the "listener" table, under its lock: odd while the
    // change is under way, even again after it. A context's cached lookup holds while the
    // count it was made at stands (see MIGInterpreter_dispatch).
    std::atomic<uint32_t> listenerChangeCount;
    // Told of the remote participants that messages come from; NULL: nobody is.
    std::atomic<MIGInterpreterSourceListener *> sourceListener;
    // Started by assertListener, remove and shutdown; the other by the contexts, so that a
    // listener may register and remove listeners while it is being called.
    REDACursorPerWorker *listenerCursorPerWorker;
    REDACursorPerWorker *contextCursorPerWorker;
    REDAObjectPerWorker *contextPerWorker;
    QAVClock *clock;  // kept, not read
    MIGInterpreterProperty property;
};

// NULL on failure ("!precondition\n" without database, exclusive area or worker). The
// exclusive area guards the "listener" table. stopListener and property may be NULL.
MIGInterpreter *MIGInterpreter_new(REDADatabase *database, REDAExclusiveArea *exclusiveArea, uint32_t hostId,
                                   uint32_t appId, uint32_t instanceId,
                                   const QAVNetioStopListener *stopListener,
                                   const MIGInterpreterProperty *property, QAVClock *clock,
                                   REDAWorker *worker);

// Frees the interpreter and every worker's context; refused ("!precondition\n") before the
// table is finalized (states 1 and 4) or without a worker.
// Requires: no thread parses with it any more.
void MIGInterpreter_delete(MIGInterpreter *interpreter, REDAWorker *worker);

// The per-worker object functions of the contexts (parameter: the interpreter).
void *MIGInterpreter_createContext(void *interpreter, REDAWorker *worker);
void MIGInterpreter_destroyContext(void *context, void *interpreter, REDAWorker *worker);

// The worker's context, reset for a new message; NULL ("!get worker-specific object\n")
// when it cannot be made.
MIGInterpreterContext *MIGInterpreter_getContext(MIGInterpreter *interpreter, REDAWorker *worker);

// Resets a context got before for a new message: what the last walk left in it (source,
// destination, reply locators, timestamp, submessage fields) is cleared; the kept listener
// lookup stays. A receive loop keeps its context and resets it for each message instead of
// getting it again.
void MIGInterpreter_resetContext(MIGInterpreterContext *context);

// Walks one received message and calls the listeners on this thread with
// &message->receptionTime. A defect ends the walk; what came before it was delivered.
// Requires: context is this worker's, got or reset for this message.
void MIGInterpreter_parse(MIGInterpreter *interpreter, MIGInterpreterContext *context,
                          const QAVNetioReceivedMessage *message, REDAWorker *worker);

// listener must outlive its registration. TRUE when the record is in the table afterwards
// (also when it was already there with the same listener and parameter).
bool MIGInterpreter_assertListener(MIGInterpreter *interpreter, const MIGInterpreterListenerKey *key,
                                   MIGInterpreterListener *listener, const void *listenerParameter,
                                   REDAWorker *worker);

// TRUE when a listener was removed. A parse already walking the listeners may still call it
// after this returns, so its owner keeps it alive until the threads that parse have stopped.
bool MIGInterpreter_remove(MIGInterpreter *interpreter, const MIGInterpreterListenerKey *key,
                           REDAWorker *worker);

// Sets (or, with NULL, clears) the one listener told of the remote participants that well-formed
// messages come from, each at most once per quiet span it asks for per receive thread. What each
// thread remembers of the earlier listener's spans still holds after a change.
void MIGInterpreter_setSourceListener(MIGInterpreter *interpreter, MIGInterpreterSourceListener *listener);

// State 4 and the table removed. TRUE once the table was locked, also when removing it
// failed (logged); FALSE when the cursor does not start or the table cannot be locked.
bool MIGInterpreter_shutdown(MIGInterpreter *interpreter, REDAWorker *worker);

// The table's finalize callback (interpreter as table parameter): "stopped interpreter",
// state 8, then the stop listener with (interpreter, its parameter, worker).
void MIGInterpreter_onFinalized(void *interpreter, void *recordFinalizeParameter, void *finalizeArgument,
                                REDAWorker *worker);
