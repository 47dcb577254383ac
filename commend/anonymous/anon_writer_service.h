#pragma once
// The anonymous writer service: writers that keep no per-reader reliability state. A writer
// sends to all its destinations at once and never waits for acknowledgements. Per writer, its
// property chooses:
// - broadcast mode (non-zero broadcast period): a periodic event re-sends the latest sample
//   (push mode) or a HEARTBEAT (pull mode) to every destination, an optional second periodic
//   event sends liveliness HEARTBEATs, and new samples are sent at once;
// - reply mode (zero broadcast period): no periodic events; the writer opens up to four
//   unicast entry ports of its own and answers ACKNACKs.
// In pull mode (push flag 0) ACKNACKs are answered with DATA and GAP, at once or, with a
// response delay, after a random delay by one event per reply destination, into which later
// ACKNACKs from there are merged until it fires.
//
// Answers go only to a locator of the remote reader the writer matched (assertRemoteReader):
// the reply locator of the message (INFO_REPLY, which nothing authenticates) only selects
// among them, and when it names none of them the reader's first locator is answered. The
// answer's destination is one addition of the sender's destination taken for the answer and
// released once it is sent (a pending delayed answer holds it in its group record).
//
// Tables (the exclusive area given at creation; writer records under the writer's area):
// - "commend anon writer": one record per writer, keyed by its object id;
// - "commend anon remote reader": one per {writer, remote reader}, hashed on the writer key:
//   the destinations the remote reader's locators were added as;
// - "commend anon group": one per {writer, reply destination} with a delayed answer pending:
//   the pending sequence-number set.
// Events and jobs hold no pointers into records: they carry the record's weak reference and,
// for the periodic events, an epoch copied from the writer; an event that finds the record gone
// or the epoch changed ends without effect.

#include <cstdint>

#include "commend/common/handle.h"
#include "commend/common/key.h"
#include "commend/writer/writer_service.h"
#include "platform/event/event_generator.h"
#include "platform/reda/inline_list.h"
#include "wire/mig/interpreter.h"
#include "wire/netio/alias_list.h"
#include "wire/netio/locator.h"
#include "wire/netio/sender.h"

struct COMMENDFacade;
struct REDACursorPerWorker;
struct REDADatabase;
struct REDAExclusiveArea;
struct REDAFastBufferPool;
struct REDAWorker;

extern const char *const COMMEND_ANON_WRITER_TABLE_NAME;         // "commend anon writer"
extern const char *const COMMEND_ANON_REMOTE_READER_TABLE_NAME;  // "commend anon remote reader"
extern const char *const COMMEND_ANON_GROUP_TABLE_NAME;          // "commend anon group"

constexpr int32_t COMMEND_ANON_WRITER_REPLY_LOCATOR_COUNT_MAX = 4;
// The most samples one answer message lends at once.
constexpr int32_t COMMEND_ANON_WRITER_LOAN_COUNT_MAX = 32;
// The longest inline QoS list without its sentinel a write terminates: the copy that gets the
// sentinel lives on the writing thread's stack until the send. A longer one is refused.
constexpr int32_t COMMEND_ANON_WRITER_INLINE_QOS_MAX = 1024;

struct COMMENDAnonWriterProperty {
    int32_t keyed;                 // selects the periodic log line
    QAVClockTime heartbeatPeriod;  // liveliness HEARTBEATs; infinite: none
    int32_t transportPriority;
    QAVNetioAliasList transportAliases;
    QAVNetioLocator replyLocators[COMMEND_ANON_WRITER_REPLY_LOCATOR_COUNT_MAX];  // reply mode's entry ports
    int32_t replyLocatorCount;
    int32_t reserved[14];  // the presentation layer's; not read by this service
    int32_t push;  // 1: broadcast re-sends the latest sample; 0: a HEARTBEAT, and ACKNACKs are answered
    QAVClockTime broadcastPeriod;  // 0: reply mode
    QAVClockTime responseDelay;    // 0: answer at once
    int32_t responseByteLimit;     // octets of samples one answer sends at most
};

// keyed 0, heartbeat period infinite, priority 0, no aliases, no reply locators, push, a
// broadcast every 30 s, no response delay, 5000 octets per answer.
extern const COMMENDAnonWriterProperty COMMEND_ANON_WRITER_PROPERTY_DEFAULT;

// The writer record's read-only area (compared by COMMENDKey_compare272).
struct COMMENDAnonWriterRO {
    int32_t keyed;
    COMMENDPresHandle writerHandle;
    QAVNetioDestinationGroup *destinationGroup;  // deleted when the record is finalized
    QAVNetioAliasList transportAliases;
    int32_t push;
    int32_t replyMode;  // 1 when the broadcast period is zero
    int32_t entryportCount;
    REDAWeakReference entryports[COMMEND_ANON_WRITER_REPLY_LOCATOR_COUNT_MAX];
};

// The writer record's read-write area (compared by COMMENDKey_compare96); changed only while a
// cursor holds it, under the writer's exclusive area.
struct COMMENDAnonWriterRW {
    int32_t reserved0;
    int32_t transportPriority;
    uint32_t heartbeatEpoch;
    QAVClockTime heartbeatPeriod;
    REDASequenceNumber firstSn;
    REDASequenceNumber lastSn;
    REDASequenceNumber firstVirtualSn;
    REDASequenceNumber lastVirtualSn;
    QAVClockTime broadcastPeriod;
    int32_t responseByteLimit;
    COMMENDWriterSampleListener *sampleListener;  // NULL stops all sending
    int32_t reserved1[3];
    uint32_t broadcastEpoch;
    QAVClockTime responseDelay;
    int32_t heartbeatCount;  // incremented before every HEARTBEAT
};

// The key of a remote reader record: five words, compared unsigned in order.
struct COMMENDAnonWriterRemoteReaderKey {
    uint32_t writerKey;
    MIGGuid remoteReaderGuid;
};
static_assert(sizeof(COMMENDAnonWriterRemoteReaderKey) == 5 * sizeof(uint32_t), "five plain words");

// One destination of a remote reader, from the service's destination pool.
struct COMMENDAnonWriterDestinationEntry {
    REDAInlineListNode node;          // must stay first
    REDAWeakReference destinationWR;  // the sender's destination (one addition, in the writer's group)
};

// The remote reader record's read-write area (compared by COMMENDKey_compare24).
struct COMMENDAnonWriterRemoteReaderRW {
    REDAInlineList destinations;  // COMMENDAnonWriterDestinationEntry, in the locator list's order
    int32_t addedCount;           // destinations the latest assertion added
};

// The group record's read-write area (compared by COMMENDKey_compare44). Its key is a
// COMMENDKeyUIntIntWeakReference {writer key, -1, reply destination}; the record holds one
// addition of that destination, released when the record is removed.
struct COMMENDAnonWriterGroupRW {
    MIGSequenceNumberSet pending;  // requested numbers not answered yet
};

struct COMMENDAnonWriterServiceProperty {
    COMMENDServiceTableProperty writer;
    COMMENDServiceTableProperty remoteReader;
    COMMENDServiceTableProperty group;
};

struct COMMENDAnonWriterService {
    COMMENDWriterService operations;  // first: the service is handed out as its table
    REDADatabase *database;
    COMMENDFacade *facade;
    REDACursorPerWorker *writerCursorPerWorker;
    REDACursorPerWorker *groupCursorPerWorker;
    REDACursorPerWorker *remoteReaderCursorPerWorker;
    MIGInterpreterListener submessageListener;         // {onSubmessage, the service}
    QAVEventGeneratorListener heartbeatEventListener;  // {onHeartbeatEvent, the service}
    QAVEventGeneratorListener broadcastEventListener;  // {onBroadcastEvent, the service}
    QAVEventGeneratorListener sendDataEventListener;   // {onSendDataEvent, the service}
    REDAFastBufferPool *destinationPool;               // COMMENDAnonWriterDestinationEntry; multi-threaded
};

// Storage of the periodic events: the writer and the epoch the event was posted with.
struct COMMENDAnonWriterEventStorage {
    REDAWeakReference writerWR;
    uint32_t epoch;
};

// NULL on failure; every argument but property is required ("!precondition\n"). property
// NULL: every table {16, -1, -1} with one bucket.
COMMENDWriterService *COMMENDAnonWriterService_new(REDADatabase *database, COMMENDFacade *facade,
                                                   const COMMENDAnonWriterServiceProperty *property,
                                                   REDAExclusiveArea *exclusiveArea, REDAWorker *worker);

// The operations of the table, in its slot order. writerProperty is a COMMENDAnonWriterProperty
// (NULL: the defaults); the first four sequence numbers start at 1, 0, 1 and 1 when NULL; the
// activity and status listeners and the lowest unacknowledged number are not used.
bool COMMENDAnonWriterService_createWriter(
    COMMENDWriterService *service, REDAWeakReference *writerWR, uint32_t writerKey,
    COMMENDWriterSampleListener *sampleListener, COMMENDWriterActivityListener *activityListener,
    COMMENDWriterStatusListener *statusListener, const COMMENDPresHandle *writerHandle,
    const void *writerProperty, const REDASequenceNumber *firstSn, const REDASequenceNumber *lastSn,
    const REDASequenceNumber *firstVirtualSn, const REDASequenceNumber *lastVirtualSn,
    const REDASequenceNumber *lowestUnackedSn, REDAExclusiveArea *writerExclusiveArea, REDAWorker *worker);
bool COMMENDAnonWriterService_setWriterProperty(COMMENDWriterService *service,
                                                const REDAWeakReference *writerWR, const void *writerProperty,
                                                REDAWorker *worker);
bool COMMENDAnonWriterService_destroyWriter(COMMENDWriterService *service, uint32_t writerKey,
                                            REDAWorker *worker);
// Not supported: a warning, true, *groupWR invalid.
bool COMMENDAnonWriterService_assertGroup(COMMENDWriterService *service, REDAWeakReference *groupWR,
                                          const REDAWeakReference *writerWR,
                                          const QAVNetioLocator *multicastLocator, REDAWorker *worker);
bool COMMENDAnonWriterService_removeGroup(COMMENDWriterService *service, const REDAWeakReference *groupWR,
                                          REDAWorker *worker);
// description: the remote reader's QAVNetioLocatorList. A new assertion replaces the remote
// reader's destinations.
bool COMMENDAnonWriterService_assertRemoteReader(COMMENDWriterService *service,
                                                 const REDAWeakReference *writerWR, void *presReaderRecord,
                                                 const MIGGuid *remoteReaderGuid,
                                                 const COMMENDPresHandle *remoteReaderHandle,
                                                 const void *description, REDAWorker *worker);
bool COMMENDAnonWriterService_removeRemoteReader(COMMENDWriterService *service, uint32_t writerKey,
                                                 const MIGGuid *remoteReaderGuid, REDAWorker *worker);
bool COMMENDAnonWriterService_write(COMMENDWriterService *service, REDASequenceNumber *lowestUnackedSn,
                                    const REDAWeakReference *writerWR, const REDASequenceNumber *firstSn,
                                    const REDASequenceNumber *firstVirtualSn, MIGGeneratorSample *sample,
                                    const QAVClockTime *writeTime, void *jobParameter,
                                    const uint32_t *filterResult, REDAWorker *worker);
bool COMMENDAnonWriterService_firstLastSequenceNumberChanged(
    COMMENDWriterService *service, const REDAWeakReference *writerWR, const REDASequenceNumber *firstSn,
    const REDASequenceNumber *lastSn, const REDASequenceNumber *firstVirtualSn,
    const REDASequenceNumber *lastVirtualSn, REDAWorker *worker);
bool COMMENDAnonWriterService_assertLiveliness(COMMENDWriterService *service,
                                               const REDAWeakReference *writerWR, REDAWorker *worker);
void COMMENDAnonWriterService_shutdown(COMMENDWriterService *service, REDAWorker *worker);
void COMMENDAnonWriterService_delete(COMMENDWriterService *service, REDAWorker *worker);

// The interpreter listener (parameter: the writer's weak reference) and the three events.
int COMMENDAnonWriterService_onSubmessage(MIGInterpreterListener *listener, MIGInterpreterContext *context,
                                          const QAVClockTime *receptionTime, const void *listenerParameter,
                                          REDAWorker *worker);
int COMMENDAnonWriterService_onHeartbeatEvent(QAVEventGeneratorListener *listener, QAVClockTime *newTime,
                                              QAVClockTime *newSnooze, const QAVClockTime *now,
                                              const QAVClockTime *time, const QAVClockTime *snooze,
                                              const void *storage, REDAWorker *worker);
int COMMENDAnonWriterService_onBroadcastEvent(QAVEventGeneratorListener *listener, QAVClockTime *newTime,
                                              QAVClockTime *newSnooze, const QAVClockTime *now,
                                              const QAVClockTime *time, const QAVClockTime *snooze,
                                              const void *storage, REDAWorker *worker);
int COMMENDAnonWriterService_onSendDataEvent(QAVEventGeneratorListener *listener, QAVClockTime *newTime,
                                             QAVClockTime *newSnooze, const QAVClockTime *now,
                                             const QAVClockTime *time, const QAVClockTime *snooze,
                                             const void *storage, REDAWorker *worker);
// The writer table's record finalizer (parameter: the facade): deletes the destination group.
void COMMENDAnonWriterService_onWriterFinalized(void *facade, void *key, void *readOnlyArea,
                                                void *readWriteArea, REDAWorker *worker);
