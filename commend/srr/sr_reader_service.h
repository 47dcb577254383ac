#pragma once
// The strict reliable reader service: the receive side of the reliability engine for local
// readers whose reliability is strict. Per local reader it keeps a record in "srr reader";
// per {local reader, remote writer} a record in "srr remoteWriter" holding the receive
// window, the protocol state, the destinations its ACKNACKs go to, its fragmented sample
// table and its statistics. The message interpreter hands every submessage of a registered
// writer to COMMENDSrReaderService_onSubmessage; the service hands samples, commit points and
// losses to the reader's sample listener and answers HEARTBEATs with ACKNACK and NACK_FRAG.
//
// Locks: both tables live under the exclusive area given to COMMENDSrReaderService_new; a
// reader record and all its remote-writer records live under the reader's own area, which
// every receive thread, the event thread and the table operations enter by claiming those
// records, so one reader's traffic is handled one submessage at a time. Before calling the
// presentation layer the service drops its claims (staying in the area) so that the
// listener may read the records through cursors of its own.
//
// The receive window is at most 256 sequence numbers wide and the fragment table of a pair
// only keeps samples inside it: a peer cannot make the reader hold more.

#include <cstdint>

#include "commend/common/handle.h"
#include "commend/fragment/table.h"
#include "commend/reader/reader_service.h"
#include "commend/reader/reader_statistics.h"
#include "platform/event/event_generator.h"
#include "platform/osapi/clock.h"
#include "platform/reda/fast_buffer_pool.h"
#include "platform/reda/skiplist.h"
#include "wire/cdr/sequence_number_set.h"
#include "wire/mig/interpreter.h"

struct COMMENDFacade;
struct REDACursorPerWorker;
struct REDADatabase;
struct REDAExclusiveArea;
struct REDAWorker;

extern const char *const COMMEND_SRR_READER_TABLE_NAME;         // "srr reader"
extern const char *const COMMEND_SRR_REMOTE_WRITER_TABLE_NAME;  // "srr remoteWriter"

constexpr int32_t COMMEND_SRR_DESTINATION_COUNT_MAX = 4;
constexpr int32_t COMMEND_SRR_SESSION_ENTRYPORT_COUNT_MAX = 4;
constexpr int32_t COMMEND_SRR_WINDOW_SIZE_MAX = 256;

// Bits of a remote writer's flags octet.
constexpr uint8_t COMMEND_SRR_FLAG_ACK_REQUIRED = 0x01;  // the last HEARTBEAT asks for an answer
constexpr uint8_t COMMEND_SRR_FLAG_ONCE_EVENT_PENDING = 0x04;
constexpr uint8_t COMMEND_SRR_FLAG_RENACK_PENDING = 0x08;  // the repeat-NACK event is posted
// The reader's queue had no room for what the writer has beyond the last delivered number.
constexpr uint8_t COMMEND_SRR_FLAG_ROOM_WANTED = 0x10;

// How the presentation layer describes a remote writer to assertRemoteWriter.
struct COMMENDRemoteWriterProperty {
    int32_t windowSize;                                                  // requested; outside 1..256: 256
    int32_t ackSetSize;                                                  // requested; outside 1..256: 256
    QAVNetioLocator unicastLocators[COMMEND_SRR_DESTINATION_COUNT_MAX];  // where ACKNACKs go
    int32_t unicastLocatorCount;
    QAVNetioLocator writerLocators[COMMEND_SRR_SESSION_ENTRYPORT_COUNT_MAX];  // also received on
    int32_t writerLocatorCount;
    REDASequenceNumber highestKnownSn;  // {-1, 0xffffffff}: unknown
    REDASequenceNumber lastReceivedSn;  // {-1, 0xffffffff}: unknown
    int32_t requestDepthWriter;         // start from the reader's request depth of this writer
    int32_t positiveAcksDisabled;
    int32_t legacyWriter;  // NACK_FRAG numbers go out as indices
};

// "srr reader" -----------------------------------------------------------------------------

struct COMMENDSrReaderRO {
    COMMENDLocalReaderRO local;
    COMMENDReaderActivityListener *activityListener;
    QAVClockTime heartbeatSuppressionDuration;
    int32_t transportPriority;
    QAVNetioAliasList transportAliases;
    int32_t requestDepth;
    int32_t positiveAcksDisabled;
    int32_t preemptiveNackDisabled;
};

struct COMMENDSrReaderRW {
    QAVClockTime periodicAckPeriod;
    int32_t furtherValue2;
    uint32_t periodicAckEpoch;  // raised by destroyReader so that a pending periodic event stops
    uint32_t ackNackCount;      // count of the last ACKNACK sent; shared by the reader's writers
    uint32_t nackFragCount;
    int32_t periodicAckScheduled;
    COMMENDLocalReaderStatistics statistics;
};

// "srr remoteWriter" -----------------------------------------------------------------------

// Five words compared unsigned in order and hashed on the first, so that the remote writers
// of one reader share a bucket and are walked in order from {reader, 0, 0, 0, 0}.
struct COMMENDSrRemoteWriterKey {
    uint32_t readerObjectId;
    MIGGuid writerGuid;
};
static_assert(sizeof(COMMENDSrRemoteWriterKey) == 5 * sizeof(uint32_t), "five plain words");

struct COMMENDSrRemoteWriterRO {
    COMMENDPresHandle writerReference;            // passed by address to every sample-listener call
    COMMENDFragmentedSampleTable *fragmentTable;  // NULL when the reader does not reassemble
    COMMENDPresHandle activityReference;          // passed by address to the activity listener
    int32_t destinationCount;
    REDAWeakReference destinations[COMMEND_SRR_DESTINATION_COUNT_MAX];
    int32_t transportPriority;
    int32_t positiveAcksDisabled;
    int32_t legacyWriter;
    // The local reader's record: the receive path reaches it by this reference rather than by a
    // key search for every submessage (by key again when it no longer leads there).
    REDAWeakReference readerWR;
};

// One batch a batching writer sent: its sample sequence numbers run from firstSampleSn to
// firstSampleSn + lastSampleOffset.
struct COMMENDSrBatchInfo {
    REDASequenceNumber batchSn;
    REDASequenceNumber firstSampleSn;
    uint32_t lastSampleOffset;
    int32_t sampleCount;
};

// The batches of a writer in batch mode, ordered by batch sequence number.
struct COMMENDSrBatchList {
    REDAFastBufferPool *pool;  // COMMENDSrBatchInfo, {32, 256, doubling}
    REDASkiplistDescription allocator;
    REDASkiplist list;
};

// The reader-wide counts a remote writer's DATA raised since the reader's record last took them.
// The receive path keeps them under the writer's record it holds already instead of claiming the
// reader's record for every sample; whatever reads, replaces or loses the reader's counts (the
// statistics calls, the writer's removal) adds them to the reader's record first.
struct COMMENDSrReaderDataCounts {
    uint64_t receivedSampleCount;
    uint64_t receivedSampleBytes;
    uint64_t duplicateSampleCount;
    uint64_t duplicateSampleBytes;
    uint64_t rejectedSampleCount;
};

struct COMMENDSrRemoteWriterRW {
    // NULL while the record is being removed.
    COMMENDReaderSampleListener *sampleListener;
    COMMENDReaderActivityListener *activityListener;
    int32_t windowSize;
    int32_t ackSetSize;
    // base: the lowest sequence number neither received nor given up; a set bit: received
    // or declared irrelevant.
    MIGSequenceNumberSet receiveWindow;
    REDASequenceNumber nextSampleSn;     // batch mode: the sample after the last committed batch
    REDASequenceNumber lastDeliveredSn;  // highest handed to the sample listener
    REDASequenceNumber highestKnownSn;   // highest the writer is known to have
    int32_t batchMode;
    COMMENDSrBatchList *batchList;
    int32_t startOffsetMode;  // 0 none; a window repositioning due at the next HEARTBEAT
    REDASequenceNumber startOffset;
    uint32_t lastHeartbeatCount;
    QAVClockTime lastAckTime;
    REDASequenceNumber lastAckBase;
    uint8_t flags;  // COMMEND_SRR_FLAG_*
    int32_t firstHeartbeatReceived;
    // The writer's last new DATA (or sample made whole from DATA_FRAGs) carried a content filter
    // info: it filters for its readers, and what a HEARTBEAT says it no longer has may be what a
    // filter turned away.
    int32_t writerFilters;
    int32_t batchWindowInitialized;
    REDAWeakReference sessionEntryports[COMMEND_SRR_SESSION_ENTRYPORT_COUNT_MAX];
    int32_t sessionEntryportCount;
    REDASequenceNumber firstHeartbeatLastSn;  // {-1, 0xffffffff} before the first HEARTBEAT
    int32_t historicalDataPending;            // the first HEARTBEAT's data is not all here yet
    COMMENDMatchedPublicationStatistics statistics;
    // The wait before the next repeat of an unanswered NACK: the reader's heartbeat suppression
    // duration at first (renackFirstDelay), doubled at each repeat up to its NACK period, and
    // back to the first once the writer answers.
    QAVClockTime renackDelay;
    QAVClockTime renackFirstDelay;
    COMMENDSrReaderDataCounts readerCounts;
};

// The service -------------------------------------------------------------------------------

struct COMMENDSrReaderService {
    COMMENDReaderService operations;  // first: the service is handed out as its table
    REDADatabase *database;
    COMMENDFacade *facade;
    // The first cursors serve the table operations, the second the receive path and events.
    REDACursorPerWorker *readerCursorPerWorker;
    REDACursorPerWorker *remoteWriterCursorPerWorker;
    REDACursorPerWorker *readerCursorPerWorker2;
    REDACursorPerWorker *remoteWriterCursorPerWorker2;
    QAVEventGeneratorListener ackOnceListener;      // {onAckOnceEvent, the service}
    QAVEventGeneratorListener ackPeriodicListener;  // {onAckPeriodicEvent, the service}
    QAVEventGeneratorListener renackListener;       // {onRenackEvent, the service}
    MIGInterpreterListener submessageListener;      // {onSubmessage, the service}
};

// Storage of the periodic event: the reader's weak reference and its epoch at posting, both
// part of the event's identity.
struct COMMENDSrPeriodicAckStorage {
    REDAWeakReference readerWR;
    uint32_t epoch;
};

// tableSettings: NULL or eight integers, {initial, maximal, increment, hash buckets} of
// "srr reader" then of "srr remoteWriter"; NULL means {16, -1, -1, 1} for both. NULL on
// failure ("!precondition\n" without database, facade, exclusive area or worker).
COMMENDReaderService *COMMENDSrReaderService_new(REDADatabase *database, COMMENDFacade *facade,
                                                 const int32_t *tableSettings,
                                                 REDAExclusiveArea *tableExclusiveArea, REDAWorker *worker);

bool COMMENDSrReaderService_createReader(COMMENDReaderService *service, REDAWeakReference *readerWR,
                                         uint32_t readerObjectId, COMMENDReaderSampleListener *sampleListener,
                                         COMMENDReaderActivityListener *activityListener,
                                         const void *identity, const COMMENDReaderProperty *readerProperty,
                                         REDAExclusiveArea *readerExclusiveArea, REDAWorker *worker);
bool COMMENDSrReaderService_destroyReader(COMMENDReaderService *service, uint32_t readerObjectId,
                                          REDAWorker *worker);
// description: the COMMENDRemoteWriterProperty. Asserting an existing pair refreshes it.
bool COMMENDSrReaderService_assertRemoteWriter(COMMENDReaderService *service, uint32_t readerObjectId,
                                               const MIGGuid *writerGuid,
                                               const COMMENDPresHandle *writerReference,
                                               const COMMENDPresHandle *activityReference,
                                               const void *description, REDAWorker *worker);
bool COMMENDSrReaderService_removeRemoteWriter(COMMENDReaderService *service, uint32_t readerObjectId,
                                               const MIGGuid *writerGuid, REDAWorker *worker);
bool COMMENDSrReaderService_getRemoteWriterStatus(COMMENDReaderService *service, int32_t *notFound,
                                                  REDASequenceNumber *lastSn, uint32_t readerObjectId,
                                                  const MIGGuid *writerGuid, REDAWorker *worker);
bool COMMENDSrReaderService_setReaderProperty(COMMENDReaderService *service, uint32_t readerObjectId,
                                              const COMMENDReaderProperty *readerProperty,
                                              REDAWorker *worker);
// *failReason: 0 success, 3 precondition (negative sequence number, unknown pair, something
// delivered already), 1 otherwise.
bool COMMENDSrReaderService_setLastReceivedSn(COMMENDReaderService *service, int32_t *failReason,
                                              uint32_t readerObjectId, const MIGGuid *writerGuid,
                                              int32_t mode, const REDASequenceNumber *sequenceNumber,
                                              REDAWorker *worker);
void COMMENDSrReaderService_shutdown(COMMENDReaderService *service, REDAWorker *worker);
void COMMENDSrReaderService_delete(COMMENDReaderService *service, REDAWorker *worker);
bool COMMENDSrReaderService_getLocalReaderStatistics(COMMENDReaderService *service,
                                                     COMMENDLocalReaderStatistics *statistics,
                                                     const REDAWeakReference *readerWR, int clearChanges,
                                                     REDAWorker *worker);
bool COMMENDSrReaderService_getMatchedPublicationStatistics(COMMENDReaderService *service,
                                                            COMMENDMatchedPublicationStatistics *statistics,
                                                            const MIGGuid *writerGuid,
                                                            const REDAWeakReference *readerWR,
                                                            int clearChanges, REDAWorker *worker);
bool COMMENDSrReaderService_setLocalReaderStatistics(COMMENDReaderService *service,
                                                     const COMMENDLocalReaderStatistics *statistics,
                                                     const REDAWeakReference *readerWR, REDAWorker *worker);
bool COMMENDSrReaderService_setMatchedPublicationStatistics(
    COMMENDReaderService *service, const COMMENDMatchedPublicationStatistics *statistics,
    const MIGGuid *writerGuid, const REDAWeakReference *readerWR, REDAWorker *worker);

// The application made room in the reader's queue: each remote writer whose last answer could
// ask for nothing for want of room is asked at once (by the repeat-NACK event) for what the
// reader misses, instead of at the writer's next HEARTBEAT. Cheap when no writer waits.
bool COMMENDSrReaderService_onRoomFreed(COMMENDReaderService *service, uint32_t readerObjectId,
                                        REDAWorker *worker);

// The interpreter listener; listenerParameter holds the remote-writer record's weak reference.
int COMMENDSrReaderService_onSubmessage(MIGInterpreterListener *listener, MIGInterpreterContext *context,
                                        const QAVClockTime *receptionTime, const void *listenerParameter,
                                        REDAWorker *worker);
// The acknowledgement events (storage: the remote writer's weak reference, or
// COMMENDSrPeriodicAckStorage).
int COMMENDSrReaderService_onAckOnceEvent(QAVEventGeneratorListener *listener, QAVClockTime *newTime,
                                          QAVClockTime *newSnooze, const QAVClockTime *now,
                                          const QAVClockTime *time, const QAVClockTime *snooze,
                                          const void *storage, REDAWorker *worker);
// While a pair misses numbers it has asked for, asks again (storage: the remote writer's weak
// reference) once no ACKNACK went to the writer for the pair's current delay.
int COMMENDSrReaderService_onRenackEvent(QAVEventGeneratorListener *listener, QAVClockTime *newTime,
                                         QAVClockTime *newSnooze, const QAVClockTime *now,
                                         const QAVClockTime *time, const QAVClockTime *snooze,
                                         const void *storage, REDAWorker *worker);
int COMMENDSrReaderService_onAckPeriodicEvent(QAVEventGeneratorListener *listener, QAVClockTime *newTime,
                                              QAVClockTime *newSnooze, const QAVClockTime *now,
                                              const QAVClockTime *time, const QAVClockTime *snooze,
                                              const void *storage, REDAWorker *worker);
