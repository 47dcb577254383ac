#pragma once
// The strict reliable writer service: the writer side of the reliable RTPS protocol for every
// local writer whose reliability is reliable. It sends new samples to the matched remote
// readers, announces what the writer holds with HEARTBEATs, answers negative acknowledgements
// with repairs and GAPs, adapts the send window and the keep duration of samples for readers
// that do not acknowledge positively, and keeps liveliness. The presentation layer makes one
// per participant and reaches it only through the COMMENDWriterService table.
//
// State lives in five tables of the participant's database (all under the exclusive area
// given at creation; a writer's records of every table under the writer's own area):
// - "srw writer": one record per writer, keyed by its object id;
// - "srw remote reader": one per {writer, remote reader GUID};
// - "srw group": one per {writer, multicast destination} the writer's readers share;
// - "srw writer locator table": one per {writer, destination locator}: the readers reached
//   through the locator, its designated encapsulation, its send statistics;
// - "srw writer reader locator table": one per {writer, remote reader, writer-locator record}:
//   the transports that reach the destination and the reader's encapsulation ids there.
// Every key begins with the writer's object id, so a writer's records of any table are the
// run from the first key larger than or equal to {W, zeros} while the first word is W (each
// table hashes the first word only, so the run lies in one bucket).
//
// Events and jobs never hold pointers into records: they carry the writer's weak reference
// and, where the record outlives what they are for, an epoch copied from it (heartbeatEpoch,
// livelinessEpoch). destroyWriter raises both and clears the writer's listeners, so a pending
// event finds the record gone or its epoch changed and ends without effect.
//
// Cursors: each operation starts its cursors, locking the tables before it claims any record
// (the tables' area lies below the records' area), and finishes them in reverse order. The
// timed events use the second writer and remote-reader cursors, so that they can run beside an
// operation of the same worker that holds the first ones.
//
// Remote reader state bits (COMMENDSrwRemoteReaderRW::state):
//   0x1 takes part in heartbeats and repairs, 0x2 active, 0x4 asked for a HEARTBEAT with its
//   repair, 0x8 served from the writer's history (durable).
//   matched (0x1|0x2) -heartbeat retries exhausted-> inactive (0x1) -acknowledgement-> active.

#include <cstdint>

#include "commend/common/handle.h"
#include "commend/common/key.h"
#include "commend/writer/writer_property.h"
#include "commend/writer/writer_service.h"
#include "platform/event/event_generator.h"
#include "platform/event/job_dispatcher.h"
#include "platform/event/token_bucket.h"
#include "platform/osapi/clock.h"
#include "platform/reda/sequence_number.h"
#include "platform/reda/weak_reference.h"
#include "wire/cdr/rtps_primitives.h"
#include "wire/cdr/sequence_number_set.h"
#include "wire/mig/interpreter.h"
#include "wire/netio/alias_list.h"
#include "wire/netio/locator.h"
#include "wire/netio/sender.h"
#include "wire/netio/transport_plugin.h"

struct COMMENDFacade;
struct REDACursor;
struct REDACursorPerWorker;
struct REDADatabase;
struct REDAExclusiveArea;
struct REDAFastBufferPool;
struct REDAObjectPerWorker;
struct REDAWorker;

extern const char *const COMMEND_SRW_WRITER_TABLE_NAME;                 // "srw writer"
extern const char *const COMMEND_SRW_REMOTE_READER_TABLE_NAME;          // "srw remote reader"
extern const char *const COMMEND_SRW_GROUP_TABLE_NAME;                  // "srw group"
extern const char *const COMMEND_SRW_WRITER_LOCATOR_TABLE_NAME;         // "srw writer locator table"
extern const char *const COMMEND_SRW_WRITER_READER_LOCATOR_TABLE_NAME;  // "srw writer reader locator table"

// Entry ports of a writer, destinations of each kind per remote reader, readers listed per
// writer-locator record, encapsulation ids kept per reader and destination.
constexpr int32_t COMMEND_SRW_LOCATOR_COUNT_MAX = 4;
// The writer-locator records of a writer that its write reaches without the table (srw_write.cpp).
constexpr int32_t COMMEND_SRW_LOCATOR_WALK_MAX = 4;
constexpr int32_t COMMEND_SRW_ENCAPSULATION_COUNT_MAX = 4;

// Remote reader state bits.
constexpr uint32_t COMMEND_SRW_READER_STATE_TAKES_PART = 0x1;
constexpr uint32_t COMMEND_SRW_READER_STATE_ACTIVE = 0x2;
constexpr uint32_t COMMEND_SRW_READER_STATE_HEARTBEAT_REQUESTED = 0x4;
constexpr uint32_t COMMEND_SRW_READER_STATE_DURABLE = 0x8;

// Where a remote reader stands with the writer (COMMENDSrwRemoteReaderRW::phase). What the writer
// does for the reader follows from it alone: whom it asks and how often, what its HEARTBEATs
// announce, whether the writer holds samples back, and what counts as acknowledged.
// - NEW: matched; asked (every new-reader period) until it answers a HEARTBEAT sent after it knew
//   of the writer. A reader may acknowledge before it heard any HEARTBEAT (a peer's reader does so
//   within a millisecond of matching): that says only that it knows the writer (NEW_HEARD), and
//   the writer asks it at once (NEW_ASKED); its next ACKNACK answers that, and the reader is in
//   step. Until then every HEARTBEAT to it announces nothing past matchedLastSn: a volatile
//   reader takes the first HEARTBEAT it hears as the start of what it is owed, and one that
//   announced samples written since would have it acknowledge them unreceived.
// - IN_STEP: answered; it has what was sent to it or has not said it lacks any.
// - LACKING: asked for a sample sent to it that it is owed, and has not acknowledged it since
//   (lackedSn). Only such a reader drops what comes too far past its gap: the writer's pacing
//   holds back only while some reader lacks.
// - GIVEN_UP: silent past its retries; inactive, holds nothing back, asked once a period. Heard
//   again, it is NEW_HEARD: asked once more before its ACKNACKs count.
constexpr int32_t COMMEND_SRW_READER_PHASE_NEW = 0;
constexpr int32_t COMMEND_SRW_READER_PHASE_NEW_HEARD = 1;
constexpr int32_t COMMEND_SRW_READER_PHASE_NEW_ASKED = 2;
constexpr int32_t COMMEND_SRW_READER_PHASE_IN_STEP = 3;
constexpr int32_t COMMEND_SRW_READER_PHASE_LACKING = 4;
constexpr int32_t COMMEND_SRW_READER_PHASE_GIVEN_UP = 5;

// Durability kinds of COMMENDRemoteReaderProperty.
constexpr int32_t COMMEND_SRW_DURABILITY_HISTORY = 1;   // served from what the history holds
constexpr int32_t COMMEND_SRW_DURABILITY_VOLATILE = 2;  // served from the lowest unacknowledged number

// Group flags.
constexpr uint32_t COMMEND_SRW_GROUP_FLAG_MULTICAST_REPAIR = 0x1;
constexpr uint32_t COMMEND_SRW_GROUP_FLAG_HEARTBEAT_REQUESTED = 0x2;

// Statistics kinds of the senders (bits).
constexpr int32_t COMMEND_SRW_STATS_GAP = 0x1;
constexpr int32_t COMMEND_SRW_STATS_PUSHED = 0x2;
constexpr int32_t COMMEND_SRW_STATS_FILTERED = 0x4;
constexpr int32_t COMMEND_SRW_STATS_REPAIRED = 0x8;
constexpr int32_t COMMEND_SRW_STATS_HEARTBEAT = 0x10;

// Octets a HEARTBEAT counts in the statistics.
constexpr int32_t COMMEND_SRW_HEARTBEAT_OCTETS = 32;

// {-1, 0xFFFFFFFF}: a joinSn that is not set.
constexpr REDASequenceNumber COMMEND_SRW_SN_UNSET = {-1, 0xFFFFFFFFu};
// 0xFFFF: no designated encapsulation yet.
constexpr uint16_t COMMEND_SRW_ENCAPSULATION_NONE = 0xFFFF;

// Statistics ---------------------------------------------------------------------------------

// A 64-bit total and what was added since the change counts were last cleared; both rise
// together.
struct COMMENDSrwCounter {
    int64_t total;
    int64_t change;
};

// The fifteen counter pairs that the writer's and every matched reader's statistics begin with.
struct COMMENDSrwSendCounters {
    COMMENDSrwCounter pushedSampleCount;  // first sends of new samples
    COMMENDSrwCounter pushedSampleBytes;
    COMMENDSrwCounter filteredSampleCount;  // answered with a GAP by writer-side filtering
    COMMENDSrwCounter filteredSampleBytes;
    COMMENDSrwCounter sentHeartbeatCount;
    COMMENDSrwCounter sentHeartbeatBytes;  // 32 per HEARTBEAT
    COMMENDSrwCounter repairedSampleCount;
    COMMENDSrwCounter repairedSampleBytes;
    COMMENDSrwCounter receivedAckCount;
    COMMENDSrwCounter receivedAckBytes;
    COMMENDSrwCounter receivedNackCount;
    COMMENDSrwCounter receivedNackBytes;
    COMMENDSrwCounter sentGapCount;
    COMMENDSrwCounter sentGapBytes;
    COMMENDSrwCounter writeOperation;  // kept by the writing operation
};

// The writer's statistics, embedded in its read-write area; the statistics operations copy
// it whole (it is the COMMENDLocalWriterStatistics of this service).
struct COMMENDSrwWriterStats {
    COMMENDSrwSendCounters counters;
    int32_t sendWindowSize;
    REDASequenceNumber firstAvailableSn;
    REDASequenceNumber lastAvailableSn;
    REDASequenceNumber lowestUnackedSn;
    REDASequenceNumber firstVirtualSn;
    REDASequenceNumber lastVirtualSn;
    REDASequenceNumber lowestUnackedVirtualSn;
    MIGGuid lowestUnackedReaderGuid;  // the reader holding the lowest number; zeros when none
    REDASequenceNumber firstNonElapsedSn;
};

// A matched reader's statistics (the COMMENDMatchedSubscriptionStatistics of this service).
struct COMMENDSrwMatchedReaderStats {
    COMMENDSrwSendCounters counters;
    REDASequenceNumber firstUnackedSn;
};

// A writer-locator record's statistics (what the by-locator operations read and write).
struct COMMENDSrwLocatorStats {
    COMMENDSrwCounter pushedSampleCount;
    COMMENDSrwCounter pushedSampleBytes;
    COMMENDSrwCounter filteredSampleCount;
    COMMENDSrwCounter filteredSampleBytes;
    COMMENDSrwCounter sentHeartbeatCount;
    COMMENDSrwCounter sentHeartbeatBytes;
    COMMENDSrwCounter repairedSampleCount;
    COMMENDSrwCounter repairedSampleBytes;
    COMMENDSrwCounter sentGapCount;
    COMMENDSrwCounter sentGapBytes;
};

// Property ---------------------------------------------------------------------------------

// What createWriter takes without a property: a synchronous writer that pushes on write, a
// HEARTBEAT every 30 s, 10 retries, a fixed send window of 256, no fragmentation.
extern const COMMENDWriterProperty COMMEND_WRITER_PROPERTY_DEFAULT;

// The description of a remote reader that assertRemoteReader takes.
struct COMMENDRemoteReaderProperty {
    const QAVNetioLocatorList *unicastLocators;    // at most 4; NULL: none
    const QAVNetioLocatorList *multicastLocators;  // at most 1; may be NULL
    // The writer channel's locators, or NULL: its multicast entries replace multicastLocators,
    // its other entries unicastLocators (each only when the channel has such entries).
    const QAVNetioLocatorList *channelLocators;
    int32_t expectsInlineQos;
    int32_t filterIndex;  // 0..31, COMMEND_FILTER_INDEX_NONE without writer-side filter
    uint8_t filterSignature[16];
    int32_t durabilityKind;  // COMMEND_SRW_DURABILITY_*
    int32_t disablePositiveAcks;
    int32_t legacyFragmentNumbering;
};

// Records --------------------------------------------------------------------------------------

// The writer record's read-only area, written once by createWriter.
struct COMMENDSrwWriterRO {
    int32_t keyedWriter;
    COMMENDPresHandle writerHandle;  // the presentation layer's; handed back in every listener call
    QAVNetioDestinationGroup *destinationGroup;  // every destination; deleted by the record finalizer
    QAVNetioAliasList aliasList;
    int32_t fragmenting;   // the writer fragments large samples
    int32_t fragmentSize;  // octets; 0 when the writer does not fragment (or nothing fits)
    // Set exactly for an asynchronous writer; every operation tells one by it.
    QAVEventJobDispatcherTokenBucket *tokenBucket;
    QAVEventJobDispatcherThread *asynchronousThread;
    int32_t maxAsynchronousFragmentSize;
    int32_t fragmentKeepDataFlag;
    int32_t encapsulationInfoCount;
    COMMENDEncapsulationInfo *encapsulationInfo;  // heap copy
    int32_t transportEncapsulationInfoCount;
    COMMENDTransportEncapsulationInfo *transportEncapsulationInfo;  // heap copy
    // Buffers of transportEncapsulationInfoCount transport pointers (at least one), for the
    // transports of each writer-reader-locator record.
    REDAFastBufferPool *transportPluginPool;
    // Buffers of multicastRepairThreshold - 1 reader weak references; NULL below a threshold of 3.
    REDAFastBufferPool *requestReadersPool;
    REDAWeakReference entryport[COMMEND_SRW_LOCATOR_COUNT_MAX];
    int32_t entryportCount;
    int32_t rtpsOverhead;
    int32_t pushOnWrite;
    int32_t disablePositiveAcks;
    int32_t skipUnchangedAck;
    int32_t disablePreemptiveHeartbeat;
    int32_t locatorCount;
    REDAExclusiveArea *exclusiveArea;  // every record of the writer
    char topicName[256];               // the property's, cut to fit; empty when it named none
};

struct COMMENDSrwWriterLocatorRW;

// The writer record's read-write area; changed only while a cursor holds it, under the
// writer's exclusive area.
struct COMMENDSrwWriterRW {
    COMMENDSrwWriterStats *stats;  // points at statistics below
    int32_t transportPriority;
    int32_t livelinessEpoch;  // raised by destroyWriter; a keep-liveliness event of another epoch stops
    QAVClockTime livelinessPeriod;
    REDASequenceNumber firstAvailableSn;  // the range the writer history holds
    REDASequenceNumber lastAvailableSn;
    REDASequenceNumber firstVirtualSn;  // the second range carried by HEARTBEATs
    REDASequenceNumber lastVirtualSn;
    QAVClockTime heartbeatPeriod;
    int32_t maxBytesPerNackResponse;
    COMMENDWriterSampleListener *sampleListener;  // NULL: the writer is destroyed
    COMMENDWriterStatusListener *statusListener;
    int32_t heartbeatBatchMode;    // HEARTBEAT kind 2
    int32_t heartbeatSessionMode;  // else kind 3; else 1
    QAVClockTime fastHeartbeatPeriod;
    int32_t useFastHeartbeat;
    QAVClockTime currentHeartbeatPeriod;            // the fast one when useFastHeartbeat
    QAVClockTime currentLateJoinerHeartbeatPeriod;  // at most currentHeartbeatPeriod
    QAVClockTime nackSuppressionDuration;
    int32_t keptWord0;
    int32_t keptWord1;
    QAVClockTime sampleKeepDuration;  // for readers that do not acknowledge positively
    QAVClockTime ackDelayUpdateTime;  // of the current ack-delay update event
    QAVClockTime minSampleKeepDuration;
    QAVClockTime maxSampleKeepDuration;
    QAVClockTime keepDurationHoldOff;         // 0.75 ms
    QAVClockTime keepDurationHoldOffEndTime;  // no decrease before it
    QAVClockTime nextKeepDurationDecreaseTime;
    int32_t adaptiveKeepDuration;
    int32_t keepDurationDecreaseFactor;  // percent
    int32_t keepDurationIncreaseFactor;  // percent
    int32_t lateJoinerEventScheduled;
    int32_t ackDelayUpdateEventScheduled;
    int32_t heartbeatEpoch;  // 1 at creation, raised by destroyWriter; heartbeat events carry it
    int32_t maxHeartbeatRetries;
    int32_t maxBytesPerNackResponseKept;  // the property's word after the retries; not read here
    int32_t samplesPerHeartbeat;
    COMMENDWriterActivityListener *activityListener;  // NULL: the writer is destroyed
    // The first number not acknowledged by every active reliable reader.
    REDASequenceNumber lowestUnackedSn;
    REDASequenceNumber lowestUnackedVirtualSn;
    REDASequenceNumber firstNonElapsedSn;  // the first sample whose keep duration has not elapsed
    int32_t lowestUnackedSnDirty;          // set when a reader leaves; cleared by the heartbeat event
    REDASequenceNumber lastUndirectedSn;   // the last sample written for all readers
    int32_t activeReaderCount;
    int32_t inactiveReaderCount;
    int32_t readersAtLowestUnackedCount;
    int32_t readersBehindLowestUnackedCount;
    int32_t nonPositiveAckReaderCount;  // active readers that send no positive acknowledgements
    int32_t heartbeatSampleCount;       // samples since the last piggy-backed HEARTBEAT
    REDAWeakReference writerWR;         // the record's own; its timed events carry it
    int32_t heartbeatCount;             // of the last HEARTBEAT sent; raised before each
    // When the periodic heartbeat event last set itself to fire (zero: not known): a reader
    // that starts being repaired brings it forward only when it would come later.
    QAVClockTime heartbeatEventTime;
    // When a synchronous writer last sent a sample without a HEARTBEAT after it (zero: never):
    // a reader that has had no HEARTBEAT since gets one soon after, so that it acknowledges, and
    // asks for what its socket dropped, without waiting for the period.
    QAVClockTime lastUnannouncedSendTime;
    // Active readers in a NEW phase (COMMEND_SRW_READER_PHASE_NEW*): the periodic heartbeat event
    // walks the readers to ask them even with everything acknowledged, and no write piggy-backs a
    // HEARTBEAT (which would announce to them what they are not to hear of yet).
    int32_t newReaderCount;
    int32_t ackDelayUpdateDivisor;
    QAVClockTime ackDelayUpdatePeriod;
    int32_t sendWindowSize;
    int32_t previousSendWindowSize;
    int32_t minSendWindowSize;
    int32_t maxSendWindowSize;
    int32_t sendWindowDecreaseFactor;  // percent
    int32_t sendWindowIncreaseFactor;  // percent
    int32_t dynamicSendWindow;         // maxSendWindowSize >= 1 and not minSendWindowSize
    QAVClockTime sendWindowUpdatePeriod;
    int32_t sendWindowEventScheduled;
    QAVClockTime nextSendWindowDecreaseTime;
    int32_t multicastPeriodicHeartbeats;
    int32_t multicastRepairThreshold;
    // An asynchronous writer's job groups in the facade's job dispatcher; NULL otherwise.
    QAVEventJobDispatcherGroup *sendJobGroup;
    QAVEventJobDispatcherGroup *sampleRepairJobGroup;
    QAVEventJobDispatcherGroup *fragmentRepairJobGroup;
    int32_t repairsInPeriod;      // since the last send-window event
    int32_t samplesSentInPeriod;  // since the last send-window event
    int32_t sendWindowRatioThreshold;
    int32_t badPeriodCount;
    // Pacing on unacknowledged data (COMMENDWriterPacing_*): the running mean of the payloads
    // written, in 1/16 octets, and the estimate at which the next HEARTBEAT asking for an answer is
    // piggy-backed (0: the high mark).
    int64_t pacingMean16;
    int64_t pacingNextMark;
    // A synchronous writer sends no new sample past the pacing window of its readers' first
    // unacknowledged number (COMMENDWriterPacing_window): a reader keeps only so many samples past
    // one it lacks and drops the rest, which would be sent again. The first number written and not
    // yet sent ({0, 0}: none); it and those after it wait in the history and go out, in order,
    // as acknowledgements open the window (srw_ack.cpp) or as the reader asks for them.
    REDASequenceNumber heldFromSn;
    // Active readers in the LACKING phase. Only past such a gap does a reader drop what comes too far
    // after it: while none is known, nothing is held back, and a reader that keeps up never has a
    // write wait for its answer, however late within its response delay that comes.
    int32_t lackingReaderCount;
    // Where the write's walk last found the writer's first writer-locator record (srw_write.cpp):
    // it stands while the table's epoch (moved on by every removal) and record count are the ones
    // noted with it. noted 0 (as made): nothing noted; first invalid: the writer had none.
    // complete 1: the last walk reached every record of the writer, at most
    // COMMEND_SRW_LOCATOR_WALK_MAX of them, in table order: their destinations and read-write
    // areas, which stand for the walk while the note does.
    struct LocatorStart {
        REDAWeakReference first;
        int32_t tableEpoch;
        int32_t recordCount;
        int32_t noted;
        int32_t complete;
        int32_t count;
        REDAWeakReference destination[COMMEND_SRW_LOCATOR_WALK_MAX];
        COMMENDSrwWriterLocatorRW *record[COMMEND_SRW_LOCATOR_WALK_MAX];
    } locatorStart;
    COMMENDSrwWriterStats statistics;
};

// Five plain words compared unsigned in order (REDAOrderedDataType_compareUInt5).
struct COMMENDSrwRemoteReaderKey {
    uint32_t writerKey;
    MIGGuid remoteReaderGuid;
};
static_assert(sizeof(COMMENDSrwRemoteReaderKey) == 5 * sizeof(uint32_t), "five plain words");

// The remote reader record's read-only area, written once by assertRemoteReader.
struct COMMENDSrwRemoteReaderRO {
    COMMENDPresHandle remoteReaderHandle;  // first: the activity listener reads it
    REDAWeakReference multicastDestination[COMMEND_SRW_LOCATOR_COUNT_MAX];
    int32_t multicastDestinationCount;
    int32_t multicastMaxMessageSize;
    REDAWeakReference unicastDestination[COMMEND_SRW_LOCATOR_COUNT_MAX];
    int32_t unicastDestinationCount;
    int32_t unicastMaxMessageSize;
    REDAWeakReference multicastGroup[COMMEND_SRW_LOCATOR_COUNT_MAX];  // "srw group" records
    int32_t multicastGroupCount;
    REDAWeakReference writerRecord;
    int32_t expectsInlineQos;
    int32_t disablePositiveAcks;  // the reader's flag, or the writer's
    int32_t legacyFragmentNumbering;
    // "srw writer locator table" records, in the order of the destinations.
    REDAWeakReference multicastLocatorRecord[COMMEND_SRW_LOCATOR_COUNT_MAX];
    REDAWeakReference unicastLocatorRecord[COMMEND_SRW_LOCATOR_COUNT_MAX];
};

struct COMMENDSrwRemoteReaderRW {
    COMMENDSrwMatchedReaderStats *stats;  // points at statistics below
    MIGSequenceNumberSet nackedSnSet;     // asked for again, not answered yet
    REDASequenceNumber firstUnackedSn;
    REDASequenceNumber preemptiveGapFloorSn;  // no preemptive GAP starts at or below it
    int32_t heartbeatRetries;                 // HEARTBEATs not answered by catching up
    int32_t followUpsUnanswered;              // follow-ups since followUpDelay started
    uint32_t state;                           // COMMEND_SRW_READER_STATE_*
    int32_t lastAckNackCount;
    int32_t lastNackFragCount;
    uint8_t filterSignature[16];
    QAVClockTime lastHeartbeatTime;  // 0x7FFFFFFF seconds: never
    QAVClockTime lastRepairTime;
    REDASequenceNumber lastRepairFirstSn;
    // The numbers the synchronous responses resent since lastRepairSetTime (set bits): until
    // the writer's nackSuppressionDuration has passed since then, they are not resent again.
    MIGSequenceNumberSet lastRepairSet;
    QAVClockTime lastRepairSetTime;
    // The shortest time seen from a HEARTBEAT to the reader to its next ACKNACK (0: not
    // measured yet): at most one round trip through the network and the reader. A request that
    // arrives sooner after a repair was sent cannot have seen it: with no configured
    // nackSuppressionDuration, it is the hold-off of resends. The shortest, not an average: an
    // answer lost, or one the reader delays, makes a measure as long as the wait for the next,
    // and a hold-off that long would hold back requests that had seen the repair was lost.
    QAVClockTime repairRoundTrip;
    // While the reader is being repaired (it asked for samples or fragments and has not caught
    // up since), or chased (a period without an answer since it answered, or past half its
    // retries if it never did): how long after the last HEARTBEAT it got it gets another if it
    // has not answered, doubled at every third such HEARTBEAT (followUpsUnanswered counts them)
    // up to the fast heartbeat period and started again at each answer (and, chased, at each
    // retry).
    // A lost repair or a lost answer to its HEARTBEAT then costs this, not a heartbeat period.
    // Zero while the reader is neither.
    QAVClockTime followUpDelay;
    int32_t durabilityKind;
    int32_t filterIndex;
    int32_t lateJoiner;  // served by the late-joiner heartbeat event
    int32_t pastJoinSn;
    REDASequenceNumber joinSn;       // COMMEND_SRW_SN_UNSET when unset
    QAVClockTime lateJoinerEndTime;  // a non-positive-ack reader stops being a late joiner then
    int32_t reserved1[2];
    int32_t repairPending;
    // The last numbers available when the reader matched. A volatile reader is owed what comes
    // after (firstUnackedSn starts there); while it is new, its HEARTBEATs announce no more.
    REDASequenceNumber matchedLastSn;
    REDASequenceNumber matchedLastVirtualSn;
    int32_t phase;  // COMMEND_SRW_READER_PHASE_*
    // The highest sample sent to the reader that it asked for (in an ACKNACK, or its fragments in a
    // NACK_FRAG); {0, 0}: none yet. While it has not acknowledged it, the reader is LACKING.
    REDASequenceNumber lackedSn;
    // The reader's sent-HEARTBEAT count when it was last heard from: the HEARTBEATs it has not
    // answered since are the count now less this.
    int64_t heartbeatsWhenHeard;
    // When the reader was last heard from (an ACKNACK or NACK_FRAG taken in; the match before
    // any): a reader is given up only after a silence as long as its retries would take at the
    // periodic rate, however often the events that count its retries run.
    QAVClockTime lastHeardTime;
    // When the reader's last retry was counted, or it was last heard from (zero: neither yet): a
    // HEARTBEAT a fast heartbeat period after it counts the next retry, however many follow-ups
    // went to the reader in between.
    QAVClockTime lastRetryTime;
    // The encapsulation chosen per destination: the writer's descriptor index and the id.
    int32_t unicastEncapsulationIndex[COMMEND_SRW_LOCATOR_COUNT_MAX];
    uint16_t unicastEncapsulationId[COMMEND_SRW_LOCATOR_COUNT_MAX];
    int32_t multicastEncapsulationIndex[COMMEND_SRW_LOCATOR_COUNT_MAX];
    uint16_t multicastEncapsulationId[COMMEND_SRW_LOCATOR_COUNT_MAX];
    COMMENDSrwMatchedReaderStats statistics;
};

// One per {writer, multicast destination}; key COMMENDKeyUIntIntWeakReference {writer object
// id, -1, destination}.
struct COMMENDSrwGroupRW {
    MIGSequenceNumberSet nackSet;            // merged negative acknowledgements not answered yet
    REDAWeakReference firstNackReader;       // invalid: none
    REDAWeakReference *repairRequestBuffer;  // from the writer's request readers pool, or NULL
    int32_t repairRequestCount;
    uint32_t flags;                   // COMMEND_SRW_GROUP_FLAG_*
    QAVClockTime groupHeartbeatTime;  // a repair response last carried a multicast HEARTBEAT
    // 1 when assertGroup made the record: it then holds one addition of its destination, which
    // its removal gives back (records made by matching hold none).
    int32_t holdsDestination;
    int32_t reserved0;
};

// One per {writer, destination locator}; key COMMENDKeyUIntWeakReference {writer object id,
// destination}.
struct COMMENDSrwWriterLocatorRW {
    COMMENDSrwLocatorStats *stats;                            // points at statistics below
    REDAWeakReference reader[COMMEND_SRW_LOCATOR_COUNT_MAX];  // those expecting inline QoS first
    int32_t readerCount;  // -readers for a multicast locator, +readers for a unicast one
    int16_t listedReaderCount;
    int16_t filteredReaderCount;  // listed readers with a filter index below 32
    int32_t inlineQosReaderCount;
    int32_t jobReaderCount;  // asynchronous writer: readers served through jobAgent
    QAVEventJobDispatcherAgent *jobAgent;
    REDASequenceNumber lastSentSn;  // what the paced sending sent through the locator
    REDASequenceNumber lastSentVirtualSn;
    QAVClockTime lastSendTime;   // a HEARTBEAT last piggy-backed on data; 0x7FFFFFFF s: never
    int32_t lastHeartbeatCount;  // of the last periodic multicast HEARTBEAT sent to it
    int32_t maxMessageSize;
    uint16_t designatedEncapsulationId;  // COMMEND_SRW_ENCAPSULATION_NONE: none yet
    REDAWeakReference emptyReference;
    int32_t designatedEncapsulationReaderCount;
    int32_t encapsulationIndexCache;
    // The write's way to the listed readers' read-write areas without looking each one up (see
    // srw_write.cpp): listedRW[i] stands for reader[i] while it was taken for the same index and
    // epoch. Zero at creation (epoch 0 is never a taken slot's).
    struct ListedReader {
        int32_t index;
        uint32_t epoch;
        COMMENDSrwRemoteReaderRW *rw;
    } listedRW[COMMEND_SRW_LOCATOR_COUNT_MAX];
    COMMENDSrwLocatorStats statistics;
};

// One per {writer, remote reader, writer-locator record}; key COMMENDKeyUIntTwoWeakReferences.
struct COMMENDSrwWriterReaderLocatorRW {
    int32_t transportCount;
    VORN_Transport_Plugin **transports;  // a buffer of the writer's transport plugin pool
    int32_t encapsulationCount;          // at least 1
    uint16_t encapsulationId[COMMEND_SRW_ENCAPSULATION_COUNT_MAX];
    int32_t encapsulationSettled;
};

// The storage of the heartbeat, late-joiner heartbeat and keep-liveliness events: the
// writer and the epoch they were posted with (the send-window and ack-delay events carry the
// reference alone). Zero-filled before use: its octets are the event's identity.
struct COMMENDSrwEventStorage {
    REDAWeakReference writerWR;
    int32_t epoch;
};

// Service --------------------------------------------------------------------------------------

struct COMMENDSrWriterServiceProperty {
    COMMENDServiceTableProperty writer;  // also the two locator tables
    COMMENDServiceTableProperty remoteReader;
    COMMENDServiceTableProperty group;
    int32_t maxDestinations;  // destinations one message of the service reaches at most
};

struct COMMENDSrWriterService {
    COMMENDWriterService operations;  // first: the service is handed out as its table
    REDADatabase *database;
    COMMENDFacade *facade;
    // An operation that must hold two records of a table at once takes a further cursor.
    REDACursorPerWorker *writerCursorPerWorker[3];
    REDACursorPerWorker *groupCursorPerWorker;
    REDACursorPerWorker *remoteReaderCursorPerWorker[4];
    REDACursorPerWorker *writerLocatorCursorPerWorker[3];
    REDACursorPerWorker *writerReaderLocatorCursorPerWorker;
    // Weak-reference arrays per worker: maxDestinations, maxDestinations x 4, maxDestinations.
    REDAObjectPerWorker *destinationArrayPerWorker[3];
    MIGInterpreterListener submessageListener;             // {onSubmessage, the service}
    QAVEventGeneratorListener sendHeartbeatEventListener;  // {onSendHeartbeatEvent, ...}
    QAVEventGeneratorListener sendLateJoinerHeartbeatEventListener;
    QAVEventGeneratorListener keepLivelinessEventListener;
    QAVEventGeneratorListener sendDataEventListener;
    QAVEventGeneratorListener ackDelayUpdateEventListener;
    QAVEventGeneratorListener sendWindowEventListener;
    int32_t maxDestinations;
    int32_t maxDestinationsTimes4;
};

// Every argument is required ("!precondition\n"). NULL on failure, with what was made undone.
COMMENDWriterService *COMMENDSrWriterService_new(REDADatabase *database, COMMENDFacade *facade,
                                                 const COMMENDSrWriterServiceProperty *property,
                                                 REDAExclusiveArea *exclusiveArea, REDAWorker *worker);
// The per-worker constructor of the destination arrays (count: the address of the service's
// int32_t count): count weak references, each invalid. NULL, logged, on failure.
void *COMMENDSrWriterService_createDestinationArray(void *count, REDAWorker *worker);
void COMMENDSrWriterService_destroyDestinationArray(void *array, void *ignored, REDAWorker *worker);

// The operations of the table, in its slot order -------------------------------------------

// writerProperty: a COMMENDWriterProperty (NULL: COMMEND_WRITER_PROPERTY_DEFAULT). The
// sequence numbers start at 1, 0, 1, 0 and 1 when NULL.
bool COMMENDSrWriterService_createWriter(
    COMMENDWriterService *service, REDAWeakReference *writerWR, uint32_t writerKey,
    COMMENDWriterSampleListener *sampleListener, COMMENDWriterActivityListener *activityListener,
    COMMENDWriterStatusListener *statusListener, const COMMENDPresHandle *writerHandle,
    const void *writerProperty, const REDASequenceNumber *firstSn, const REDASequenceNumber *lastSn,
    const REDASequenceNumber *firstVirtualSn, const REDASequenceNumber *lastVirtualSn,
    const REDASequenceNumber *lowestUnackedSn, REDAExclusiveArea *writerExclusiveArea, REDAWorker *worker);
bool COMMENDSrWriterService_setWriterProperty(COMMENDWriterService *service,
                                              const REDAWeakReference *writerWR, const void *writerProperty,
                                              REDAWorker *worker);
bool COMMENDSrWriterService_destroyWriter(COMMENDWriterService *service, uint32_t writerKey,
                                          REDAWorker *worker);
// multicastLocator must be an IPv4 or IPv6 multicast address. An unreachable one is reported
// ("can't reach") and gives true without a group record.
bool COMMENDSrWriterService_assertGroup(COMMENDWriterService *service, REDAWeakReference *groupWR,
                                        const REDAWeakReference *writerWR,
                                        const QAVNetioLocator *multicastLocator, REDAWorker *worker);
bool COMMENDSrWriterService_removeGroup(COMMENDWriterService *service, const REDAWeakReference *groupWR,
                                        REDAWorker *worker);
// description: a COMMENDRemoteReaderProperty. A second assertion of a matched reader only
// replaces its filter signature.
bool COMMENDSrWriterService_assertRemoteReader(COMMENDWriterService *service,
                                               const REDAWeakReference *writerWR, void *presReaderRecord,
                                               const MIGGuid *remoteReaderGuid,
                                               const COMMENDPresHandle *remoteReaderHandle,
                                               const void *description, REDAWorker *worker);
bool COMMENDSrWriterService_removeRemoteReader(COMMENDWriterService *service, uint32_t writerKey,
                                               const MIGGuid *remoteReaderGuid, REDAWorker *worker);
bool COMMENDSrWriterService_invalidateRemoteFilterPolicy(COMMENDWriterService *service, uint32_t writerKey,
                                                         const MIGGuid *remoteReaderGuid, REDAWorker *worker);
// Pushes a new sample (or batch) that the presentation layer stored in the writer history to the
// matched readers, at once or through the writer's send jobs. lowestUnackedSn (may be NULL)
// receives the writer's new lowest unacknowledged number when it has no active reader;
// firstSn and firstVirtualSn (each may be NULL) are the history's first numbers; jobParameter
// is the defineJob timeout of an asynchronous writer; filterResult (may be NULL: nothing
// evaluated) holds the rejected and unevaluated masks of the readers' writer-side filters.
// An asynchronous writer's dispatcher thread must enter the writer's exclusive area before its
// job functions (QAVEventJobDispatcher_assertThread), so that the writer's records are taken
// before the dispatcher's own locks on every thread.
bool COMMENDSrWriterService_write(COMMENDWriterService *service, REDASequenceNumber *lowestUnackedSn,
                                  const REDAWeakReference *writerWR, const REDASequenceNumber *firstSn,
                                  const REDASequenceNumber *firstVirtualSn, MIGGeneratorSample *sample,
                                  const QAVClockTime *writeTime, void *jobParameter,
                                  const uint32_t *filterResult, REDAWorker *worker);
bool COMMENDSrWriterService_firstLastSequenceNumberChanged(
    COMMENDWriterService *service, const REDAWeakReference *writerWR, const REDASequenceNumber *firstSn,
    const REDASequenceNumber *lastSn, const REDASequenceNumber *firstVirtualSn,
    const REDASequenceNumber *lastVirtualSn, REDAWorker *worker);
bool COMMENDSrWriterService_assertLiveliness(COMMENDWriterService *service, const REDAWeakReference *writerWR,
                                             REDAWorker *worker);
void COMMENDSrWriterService_shutdown(COMMENDWriterService *service, REDAWorker *worker);
void COMMENDSrWriterService_delete(COMMENDWriterService *service, REDAWorker *worker);
// locators may be NULL: the count alone. Otherwise it must have room for every destination.
bool COMMENDSrWriterService_getMatchedDestinations(COMMENDWriterService *service, int32_t *count,
                                                   QAVNetioLocator *locators,
                                                   const REDAWeakReference *writerWR, REDAWorker *worker);
// statistics: a COMMENDSrwWriterStats.
bool COMMENDSrWriterService_getLocalWriterStatistics(COMMENDWriterService *service,
                                                     COMMENDLocalWriterStatistics *statistics,
                                                     const REDAWeakReference *writerWR, int clearChange,
                                                     REDAWorker *worker);
// statistics: a COMMENDSrwMatchedReaderStats; left alone (true) when no reader has the GUID.
bool COMMENDSrWriterService_getMatchedSubscriptionStatistics(COMMENDWriterService *service,
                                                             COMMENDMatchedSubscriptionStatistics *statistics,
                                                             const MIGGuid *remoteReaderGuid,
                                                             const REDAWeakReference *writerWR,
                                                             int clearChange, REDAWorker *worker);
// statistics: a COMMENDSrwLocatorStats into which the records of the locator are added.
bool COMMENDSrWriterService_getMatchedSubscriptionStatisticsByLocator(
    COMMENDWriterService *service, COMMENDMatchedSubscriptionStatistics *statistics,
    const QAVNetioLocator *locator, const REDAWeakReference *writerWR, int clearChange, REDAWorker *worker);
bool COMMENDSrWriterService_setLocalWriterStatistics(COMMENDWriterService *service,
                                                     const COMMENDLocalWriterStatistics *statistics,
                                                     const REDAWeakReference *writerWR, REDAWorker *worker);
bool COMMENDSrWriterService_setMatchedSubscriptionStatistics(
    COMMENDWriterService *service, const COMMENDMatchedSubscriptionStatistics *statistics,
    const MIGGuid *remoteReaderGuid, const REDAWeakReference *writerWR, REDAWorker *worker);
bool COMMENDSrWriterService_setMatchedSubscriptionStatisticsByLocator(
    COMMENDWriterService *service, const COMMENDMatchedSubscriptionStatistics *statistics,
    const QAVNetioLocator *locator, const REDAWeakReference *writerWR, REDAWorker *worker);

// Internal operations ----------------------------------------------------------------------

// Requires: the writer's read-write area held. Recomputes the lowest sequence number that
// every active positive-ack reader lacks (third remote-reader cursor) and commits a new one
// to the writer and the sample listener. FALSE when a reader record cannot be reached.
bool COMMENDSrWriterService_updateLowestUnackedSnByAll(COMMENDSrWriterService *service,
                                                       COMMENDSrwWriterRW *rw, const COMMENDSrwWriterRO *ro,
                                                       uint32_t writerKey, REDAWorker *worker);
// Requires: the writer's read-write area held. Takes the reader out of the writer-locator
// record's reader list (the record on the given cursor, found by destinationKey).
bool COMMENDSrWriterService_freeFilterIndex(const COMMENDKeyUIntWeakReference *destinationKey,
                                            const COMMENDSrwRemoteReaderRO *readerRO,
                                            const COMMENDSrwRemoteReaderRW *readerRW,
                                            REDACursor *readerCursor, REDACursor *writerLocatorCursor,
                                            REDAWorker *worker);
// Adds one send of the kind (COMMEND_SRW_STATS_*) and size to the statistics of the reader's
// destination locators (second writer-locator cursor). Requires: the writer's area held.
bool COMMENDSrWriterServiceMatchedStats_updateLocatorFromRemoteReader(
    COMMENDSrWriterService *service, const COMMENDSrwRemoteReaderRO *readerRO, int32_t octets, int32_t kind,
    REDAWorker *worker);
// Adds one send to the statistics of every reader the locator record lists (pushed, HEARTBEAT
// and GAP kinds only), through the given remote-reader cursor.
bool COMMENDSrWriterServiceMatchedStats_updateRemoteReaderFromLocator(
    const COMMENDSrwWriterLocatorRW *locatorRW, int32_t octets, int32_t kind, REDACursor *readerCursor);

// Listeners ------------------------------------------------------------------------------------

// The interpreter's listener for the matched readers' submessages (parameter: the remote
// reader record's weak reference).
int COMMENDSrWriterService_onSubmessage(MIGInterpreterListener *listener, MIGInterpreterContext *context,
                                        const QAVClockTime *receptionTime, const void *listenerParameter,
                                        REDAWorker *worker);
// The timed events (storage: COMMENDSrwEventStorage, or the writer's reference alone).
int COMMENDSrWriterService_onSendHeartbeatEvent(QAVEventGeneratorListener *listener, QAVClockTime *newTime,
                                                QAVClockTime *newSnooze, const QAVClockTime *now,
                                                const QAVClockTime *time, const QAVClockTime *snooze,
                                                const void *storage, REDAWorker *worker);
int COMMENDSrWriterService_onSendLateJoinerHeartbeatEvent(QAVEventGeneratorListener *listener,
                                                          QAVClockTime *newTime, QAVClockTime *newSnooze,
                                                          const QAVClockTime *now, const QAVClockTime *time,
                                                          const QAVClockTime *snooze, const void *storage,
                                                          REDAWorker *worker);
int COMMENDSrWriterService_onKeepLivelinessEvent(QAVEventGeneratorListener *listener, QAVClockTime *newTime,
                                                 QAVClockTime *newSnooze, const QAVClockTime *now,
                                                 const QAVClockTime *time, const QAVClockTime *snooze,
                                                 const void *storage, REDAWorker *worker);
int COMMENDSrWriterService_onAckDelayUpdateEvent(QAVEventGeneratorListener *listener, QAVClockTime *newTime,
                                                 QAVClockTime *newSnooze, const QAVClockTime *now,
                                                 const QAVClockTime *time, const QAVClockTime *snooze,
                                                 const void *storage, REDAWorker *worker);
int COMMENDSrWriterService_onSendWindowEvent(QAVEventGeneratorListener *listener, QAVClockTime *newTime,
                                             QAVClockTime *newSnooze, const QAVClockTime *now,
                                             const QAVClockTime *time, const QAVClockTime *snooze,
                                             const void *storage, REDAWorker *worker);
// The job function of the writer-locator records' job agents (agent key {service, writer-
// locator record's weak reference}).
int32_t COMMENDSrWriterService_agentFunction(const void *bucketKey, const void *threadKey,
                                             const void *agentKey, int32_t granted,
                                             REDASkiplist *scheduledJobs, REDAWorker *worker);
// The writer table's record finalizer (parameter: the facade): deletes the destination group,
// the copied descriptors and the writer's pools.
void COMMENDSrWriterService_onWriterFinalized(void *facade, void *key, void *readOnlyArea,
                                              void *readWriteArea, REDAWorker *worker);
