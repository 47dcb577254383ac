#pragma once
// Local writers and readers of the publish-subscribe service: the records of "pres psWriter"
// and "pres psReader", the handles the layer above holds (embedded in the records), the
// service's operations that create them and read their listeners and properties.

#include <atomic>
#include <cstdint>

#include "platform/reda/inline_list.h"
#include "platform/reda/sequence_number.h"
#include "pres/participant/flow_controller.h"
#include "pres/participant/participant.h"
#include "pres/participant/service.h"
#include "pres/participant/status_condition.h"
#include "pres/service/ps_endpoint_property.h"
#include "pres/service/ps_group.h"
#include "pres/service/ps_service.h"
#include "pres/service/ps_status.h"

// Entity kinds (PRESEntityKind, PRES_ENTITY_KIND_*) are those of the wire representation.
constexpr uint32_t PRES_ENTITY_KIND_VENDOR_SPECIFIC_BIT = 0x40;

// The fail reason of a reader whose multicast list holds an address outside the multicast ranges.
constexpr int32_t PRES_RETCODE_INVALID_MULTICAST_ADDRESS = 0x020D100D;

// Endpoint classes of PRESPsService_getEndpointKind.
constexpr int32_t PRES_ENDPOINT_KIND_NONE = 0;
constexpr int32_t PRES_ENDPOINT_KIND_WRITER = 1;
constexpr int32_t PRES_ENDPOINT_KIND_READER = 2;

// The class of an object id's kind octet.
int32_t PRESPsService_getEndpointKind(uint32_t objectId);

// Local writer and reader handles. The head (state, GUID, service) is what the participant
// forwards through.
struct PRESPsWriter {
    PRESLocalEndpoint head;
    PRESParticipant *participant;
    PRESStatusCondition statusCondition;
    void *userObject;  // the data writer's record inside this writer's record, or NULL
    PRESPsWriterGroup *group;
    REDAWeakReference topicWR;      // the participant's local topic
    REDAWeakReference topicTypeWR;  // invalid until enabled
    REDAWeakReference recordWR;     // in "pres psWriter"
    int32_t writeWords[2];          // 0 at creation; batching, unprotected batch writes
    // 1 while an operation makes, after leaving the writer's area, the sends it held inside it
    // (PRESPsWriterOperation_releaseRecord); set under the area, read atomically.
    int32_t sending;
};

// Requires: the writer's area. Waits until the messages an operation of another thread held and
// is making after it left the area are out: the writer's messages leave in the order its
// operations had it (a best-effort reader, which takes no number below one it has had, misses
// none), and the writer is not torn down under them.
void PRESPsWriter_waitForSends(PRESPsWriter *writer);

struct PRESPsServiceReaderRW;
struct REDAWorker;

struct PRESPsReader {
    PRESLocalEndpoint head;
    PRESParticipant *participant;
    PRESStatusCondition statusCondition;
    void *userObject;
    PRESPsReaderGroup *group;
    REDAWeakReference topicWR;
    REDAWeakReference topicTypeWR;
    REDAWeakReference recordWR;    // in "pres psReader"
    int32_t dataAvailablePending;  // data available not delivered yet
    // The worker whose thread runs the reader's data-available listener for received data, and
    // the record it holds, or NULL: reads, takes and loan returns that thread makes in the
    // listener use that record (see PRESPsReader_enterSampleFrame). Written only by that thread
    // while it holds the reader's exclusive area; read through PRESPsReader_listenerWorker.
    REDAWorker *listenerWorker;
    PRESPsServiceReaderRW *listenerRecord;
};

// Any thread may ask; only the thread that set its own worker can find it there.
inline REDAWorker *PRESPsReader_listenerWorker(PRESPsReader *reader) {
    return std::atomic_ref<REDAWorker *>(reader->listenerWorker).load(std::memory_order_relaxed);
}

// Marks the reader's data-available listener as running on worker's thread with record, for
// the scope's life. The thread must hold the record's exclusive area for all of it; the marks
// it finds are put back as it leaves.
class PRESPsReaderListenerMark {
public:
    PRESPsReaderListenerMark(PRESPsReader *reader, PRESPsServiceReaderRW *record, REDAWorker *worker)
        : reader_(reader), worker_(reader->listenerWorker), record_(reader->listenerRecord) {
        reader->listenerRecord = record;
        std::atomic_ref<REDAWorker *>(reader->listenerWorker).store(worker, std::memory_order_relaxed);
    }
    ~PRESPsReaderListenerMark() {
        std::atomic_ref<REDAWorker *>(reader_->listenerWorker).store(worker_, std::memory_order_relaxed);
        reader_->listenerRecord = record_;
    }
    PRESPsReaderListenerMark(const PRESPsReaderListenerMark &) = delete;
    PRESPsReaderListenerMark &operator=(const PRESPsReaderListenerMark &) = delete;

private:
    PRESPsReader *reader_;
    REDAWorker *worker_;
    PRESPsServiceReaderRW *record_;
};

// Key of both endpoint tables.
struct PRESPsServiceEndpointKey {
    uint32_t groupObjectId;
    uint32_t objectId;
};

// The read-only area of both endpoint tables, copied from the participant at creation.
struct PRESPsServiceEndpointRO {
    uint16_t protocolVersion;
    uint16_t vendorId;
    PRESProductVersion productVersion;
};

struct COMMENDBeWriterShortcut;
struct PRESContentFilterPolicy;
struct PRESCstReaderCollator;
struct PRESPsReaderQueue;
struct PRESWriterHistoryDriver;
struct QAVOsapiSemaphore;
struct REDAFastBufferPool;

// The two engine writers of one channel of a local writer.
struct PRESPsServiceChannelEngineWriters {
    REDAWeakReference bestEffort;
    REDAWeakReference reliable;
};

// Of a writer with more than one channel the per-channel arrays live on the heap; with one
// channel they point at the inline elements that follow them.
struct PRESPsServiceWriterChannels {
    int32_t count;  // at least 1 once enabled
    PRESPsServiceChannelEngineWriters *engineWriters;
    REDASequenceNumber *firstAvailableSn;
    REDASequenceNumber *lastAvailableSn;
    REDASequenceNumber *sendSn;  // the highest number the write path handed to the services
    REDASequenceNumber *firstNonReclaimableSn;
    int32_t *sendWords;  // kept for the writer's sending code
    int32_t *indexes;    // element i holds i
    PRESPsServiceChannelEngineWriters inlineEngineWriters;
    REDASequenceNumber inlineFirstAvailableSn;
    REDASequenceNumber inlineLastAvailableSn;
    REDASequenceNumber inlineSendSn;
    REDASequenceNumber inlineFirstNonReclaimableSn;
    int32_t inlineSendWord;
    int32_t inlineIndex;
};

// Frees the heap arrays of more than one channel (any of them may be NULL) and clears the
// channels to none.
void PRESPsServiceWriterChannels_finalize(PRESPsServiceWriterChannels *channels);

// The remote readers a writer re-sends its newest sample to. The engine's writers send a sample
// to every matched reader or to one directed reader, so each listed reader gets its own
// directed send.
constexpr int32_t PRES_PS_WRITER_RESEND_DESTINATION_MAX = 8;
struct PRESPsWriterResendDestinations {
    // 0 to PRES_PS_WRITER_RESEND_DESTINATION_MAX; the resend event reads no further than
    // readers holds, whatever the count says.
    int32_t count;
    MIGGuid readers[PRES_PS_WRITER_RESEND_DESTINATION_MAX];
};

// The read-write area of "pres psWriter"; the data writer's user object follows it at the
// user-object alignment. Fields filled by enabling, the write path and the timed events are 0
// when the record is created.
struct PRESPsServiceWriterRW {
    PRESPsWriterListener *listener;
    int32_t livelinessKind;  // PRES_LIVELINESS_*
    QAVClockTime livelinessLeaseDuration;
    QAVClockTime enableTime;
    // Reliable protocol settings; of an anonymous writer both delays are its anonymous period.
    QAVClockTime minNackResponseDelay;
    QAVClockTime maxNackResponseDelay;
    QAVClockTime nackSuppressionDuration;
    uint32_t listenerMask;
    PRESPsWriterGroupListener *groupListener;
    uint32_t groupListenerMask;
    const PRESTypePlugin *typePlugin;
    void *endpointData;  // the type plug-in's, once attached
    int32_t attached;
    int32_t maxSerializedSampleSize;
    PRESWriterHistoryDriver *historyDriver;
    void *sampleRemovedCallback;
    void *instanceReplacedCallback;
    int32_t historySetting;
    void *typeSupportData;
    PRESPsWriter *handle;                // &handleStorage
    PRESFlowController *flowController;  // NULL: synchronous publishing
    void *asynchronousPublishingAgent;
    int32_t bytesPerToken;  // of the flow controller; 0 without one
    int32_t reliable;
    int32_t anonymousOption;  // writer flags bit 2 of an anonymous writer
    MIGEntityId anonymousDestination;
    uint32_t writerFlags;
    int32_t assertedAsRemote;
    int32_t maxSamples;
    int32_t writerSetting;
    int32_t transportPriority;
    char transportAliasList[PRES_TRANSPORT_ALIAS_LIST_SIZE];
    PRESPsUnicastLocatorBlock unicastLocators;            // enabling fills the locators actually used
    PRESLocatorFilterQosProperty locatorFilter;           // "writerLocatorFilterPropertyBufferPool"
    PRESSequenceLocatorFilterPolicy locatorFilterPolicy;  // "writerLocatorFilterPolicyBufferPool"
    PRESPsServiceWriterChannels channels;
    REDAWeakReference anonymousEngineWriter;
    REDASequenceNumber lastWrittenSn;
    PRESPsDestinationOrderQosPolicy destinationOrder;
    PRESDurabilityQosPolicy durability;
    PRESPsDurabilityServiceQosPolicy durabilityService;
    int32_t serviceKind;
    PRESPsHistoryQosPolicy history;
    PRESPsWriterResourceLimitsQosPolicy writerResourceLimits;
    // Writer-side filtering: bit i set while filter index i is given to a matched remote reader
    // (0 at creation); and whether the writer may filter samples in serialized form, which a
    // type that filters only that way needs (nothing sets it yet: 0).
    uint32_t filterIndexMask;
    int32_t serializedFilterAllowed;
    PRESPsBatchQosPolicy batch;
    int32_t ownershipKind;
    PRESPsResourceLimitsQosPolicy resourceLimits;
    PRESPresentationQosPolicy groupPresentation;
    QAVClockTime latencyBudget;
    QAVClockTime lifespan;
    PRESSequenceOctet userData;         // "writerUserDataBufferPool"
    PRESSequenceProperty propertyList;  // "writerPropertyBufferPool"
    int32_t autodisposeUnregisteredInstances;
    PRESPsEncapsulationSettingSeq encapsulations;  // a heap array
    QAVClockTime deadline;
    int32_t ownershipStrength;
    QAVClockTime persistence;
    QAVClockTime maxBlockingTime;
    REDAWeakReference groupPartitionWR;
    int32_t lowWatermark;
    int32_t highWatermark;
    int32_t effectiveLowWatermark;  // scaled to the current send window
    int32_t effectiveHighWatermark;
    QAVClockTime heartbeatPeriod;
    QAVClockTime fastHeartbeatPeriod;
    QAVClockTime lateJoinerHeartbeatPeriod;
    int32_t maxHeartbeatRetries;
    int32_t heartbeatsPerMaxSamples;
    int32_t maxBytesPerNackResponse;
    int32_t pushOnWrite;
    int32_t inactivateNonprogressingReaders;
    int32_t reliableExtension[5];
    int32_t anonymousSettings[2];
    int32_t previousOwnershipStrength;
    REDASequenceNumber strengthChangeSn;
    // Deadline state, offered incompatible QoS, further status instance handles, reliable
    // writer cache and the other statuses of the writer.
    PRESPsWriterStatusState status;
    REDAFastBufferPool *waitForAcknowledgementPool;
    int32_t createdInCoherentSet;
    PRESPsWriter handleStorage;
    void *inlineQos[2];  // the serialized immutable inline QoS and its pool buffer
    MIGGuid virtualGuid;
    int32_t disablePositiveAcks;
    QAVClockTime minSampleKeepDuration;
    QAVClockTime maxSampleKeepDuration;
    QAVClockTime sampleMinSeparation;
    int32_t adaptiveKeepDuration;
    int32_t adaptiveKeepDurationSecondFlag;
    int32_t keepDurationDecreaseFactor;
    int32_t keepDurationIncreaseFactor;
    int32_t unacknowledgedCount;
    // Pacing on unacknowledged data (COMMENDWriterPacing_*): the running mean of the serialized
    // samples written, in 1/16 octets, and the estimate at which the next write waits (0: the
    // high mark); an asynchronous writer, which is not paced, keeps neither. Under the record's area.
    int64_t pacingMean16;
    int64_t pacingNextMark;
    QAVClockTime keepDurationQuantum;
    QAVClockTime keepDurationThreshold;
    int32_t keepDurationCounters[2];
    QAVClockTime furtherTime;
    int32_t disableInlineKeyHash;
    int32_t serializeKeyWithDispose;
    int32_t encapsulationCount;
    int32_t hasCdrEncapsulation;
    int32_t cdrEncapsulationIndex;
    void *encapsulationInfo;
    REDAFastBufferPool *serializationBufferPool;
    REDAFastBufferPool *cachedCookiePool;
    int32_t lastWatermarkCrossing;
    int32_t minSendWindowSize;  // -1 unlimited
    int32_t maxSendWindowSize;
    int32_t effectiveSendWindows[3];
    QAVClockTime sendWindowUpdatePeriod;
    int32_t sendWindowIncreaseFactor;
    int32_t sendWindowDecreaseFactor;
    // Liveliness bookkeeping of the write path and the liveliness events.
    QAVClockTime lastLivelinessAssertionTime;
    QAVClockTime livelinessReferenceTime;
    // Reliable queue watch: 1 once the low watermark was reached, 2 the high one; whether the
    // strict reliable writer runs at the fast heartbeat rate; the most unacknowledged samples
    // kept; of a batching writer, whether the latest flush found the history full ([0]) and
    // whether the one before did ([1]).
    int32_t queueLevel;
    int32_t fastHeartbeatMode;
    int32_t effectiveMaximum;
    int32_t batchFull[2];
    // Re-sending of the newest sample (set by the writer's resend request, read by its event):
    // the delays between two sends, the sends still to make, the epoch of the live resend
    // event and the readers to send to (count 0: every matched reader).
    QAVClockTime resendMinimumDelay;
    QAVClockTime resendMaximumDelay;
    int32_t resendCount;
    uint32_t resendEpoch;
    PRESPsWriterResendDestinations resendDestinations;
    // Acknowledgement tracking: the mode the reliable engine writer reported last (non-zero
    // while samples are kept for a duration instead of waiting for positive acknowledgements),
    // and the requests of the threads waiting for acknowledgements or asynchronous sends (an
    // empty list when zeroed), read and changed only inside the writer's exclusive area.
    int32_t acknowledgementMode;
    REDAInlineList waitForAckRequests;
    // Whether enabling counted the writer among its publisher's batch-flushing writers, so that
    // destruction gives back exactly what enabling took, also after a failed enabling.
    int32_t batchFlushingCounted;
    // The keep-duration spin throttle of the write path: while the writer keeps samples for a
    // duration (acknowledgementMode), a write that brings the unacknowledged count to
    // spinThreshold (-1: never) spins for spinDuration, and a write that finds the history full
    // spins to the end of the first sample's keep duration instead of sleeping. Off (0) until
    // the keep-duration listeners turn it on.
    int32_t spinWaitEnabled;
    int32_t spinThreshold;
    QAVClockTime spinDuration;
    // The hand-off's shortcut to the best-effort engine writer of a one-channel writer, asked
    // for at its first hand-off; it holds while beShortcutWR is that engine writer's reference
    // (zeroed, it is no reference). NULL there: the writer's samples go through the engine.
    REDAWeakReference beShortcutWR;
    COMMENDBeWriterShortcut *beShortcut;
    // Of a synchronous reliable writer, the most serialized octets of one sample that one message
    // of its transports holds beside the headers: a larger sample could only go in fragments,
    // which such a writer does not send, so its write is refused before the history takes it.
    // 0: no limit (asynchronous, best-effort or batching writers, or transports that cannot tell).
    int32_t synchronousSampleRoom;
};

// A trigger record of a reader's conditions: the queue's latest condition state word, the union
// of the masks of the conditions the record serves (all read conditions, or the query conditions
// of one query slot), and the bits of both already turned into trigger values. After every
// update, triggered == stateMask & unionMask.
struct PRESPsReaderTriggerRecord {
    uint16_t stateMask;
    uint16_t unionMask;
    uint16_t triggered;
};
constexpr int32_t PRES_PS_READER_QUERY_SLOT_MAX = 32;

struct PRESPsReaderQuerySlot;

// The read-write area of "pres psReader"; the data reader's user object follows it.
struct PRESPsServiceReaderRW {
    PRESPsReaderListener *listener;
    PRESLivelinessQosPolicy liveliness;
    QAVClockTime minHeartbeatResponseDelay;
    QAVClockTime maxHeartbeatResponseDelay;
    uint32_t listenerMask;
    PRESPsReaderGroupListener *groupListener;
    uint32_t groupListenerMask;
    const PRESTypePlugin *typePlugin;
    int32_t zeroWord;
    PRESPsReader *handle;             // &handleStorage
    PRESPsReaderQueue *queue;         // kinds 3, 4 and 0x3c
    PRESCstReaderCollator *collator;  // the other reader kinds
    void *typeSupportData;
    int32_t reliable;
    QAVClockTime maxBlockingTime;
    QAVClockTime heartbeatSuppressionDuration;
    int32_t maxSamples;
    PRESPsReaderResourceLimitsQosPolicy readerResourceLimits;
    int32_t dataOnReadersBypass;
    int32_t anonymousWord;  // with reader flags bit 1
    uint32_t readerFlags;
    int32_t assertedAsRemote;
    PRESPsDestinationOrderQosPolicy destinationOrder;
    int32_t transportPriority;
    char transportAliasList[PRES_TRANSPORT_ALIAS_LIST_SIZE];
    PRESPsUnicastLocatorBlock unicastLocators;
    PRESLocatorQosPolicy multicastLocators;
    PRESContentFilterPolicy *contentFilterPolicy;  // "readerContentFilterPolicyBufferPool"
    PRESContentFilterProperty contentFilter;       // its buffer from "readerFilterPropertyBufferPool"
    int32_t expectsInlineQos;
    int32_t propagateDisposeOfUnregisteredInstances;
    QAVClockTime timeBasedFilterMinimumSeparation;
    QAVClockTime deadline;
    PRESDurabilityQosPolicy durability;
    int32_t serviceKind;
    PRESPsHistoryQosPolicy history;
    int32_t ownershipKind;
    PRESPsResourceLimitsQosPolicy resourceLimits;
    PRESPresentationQosPolicy groupPresentation;
    QAVClockTime latencyBudget;
    PRESSequenceOctet userData;         // "readerUserDataBufferPool"
    PRESSequenceProperty propertyList;  // "readerPropertyBufferPool"
    QAVClockTime autopurgeNoWriterSamplesDelay;
    QAVClockTime autopurgeDisposedSamplesDelay;
    REDAWeakReference groupPartitionWR;
    QAVClockTime nackPeriod;
    int32_t protocolWord;
    int32_t protocolFlag;
    // Deadline state, requested incompatible QoS, the four status instance handles and the
    // other statuses of the reader.
    PRESPsReaderStatusState status;
    // The reader's read conditions and their trigger record, whose state is the reader's
    // sample, view and instance states as its queue reported them last.
    PRESPsReaderTriggerRecord readTrigger;
    uint16_t readConditionCount;
    // One trigger record per query slot, and the slots themselves (a heap array of
    // max_query_condition_filters slots, or NULL).
    PRESPsReaderTriggerRecord queryTriggers[PRES_PS_READER_QUERY_SLOT_MAX];
    PRESPsReaderQuerySlot *querySlots;
    PRESPsReader handleStorage;
    MIGGuid virtualGuid;
    PRESOdbcDatabaseConnectionGroup *connectionGroup;  // the group's
    int32_t disablePositiveAcks;
    // Set when the reader is enabled.
    void *endpointData;  // the type plug-in's, once attached
    int32_t attached;
    REDAWeakReference anonymousReaderWR;   // in the anonymous reader service
    REDAWeakReference bestEffortReaderWR;  // in the best-effort reader service
    REDAWeakReference reliableReaderWR;    // in the strict reliable reader service
    // While a thread waits for historical data: its semaphore (NULL while none waits) and the
    // number of matched writers whose historical data it still awaits.
    QAVOsapiSemaphore *historicalDataSemaphore;
    int32_t pendingHistoricalWriters;
    // Set once a wait has counted the matched writers and seen their historical data in (or
    // found none to wait for); a wait that timed out leaves it clear, so the next one counts again.
    int32_t historicalDataScanDone;
    // Query conditions attached (kept by the conditions, as readConditionCount): a reader is not
    // destroyed while it has any.
    uint16_t queryConditionCount;
    // The conditions themselves (PRESPsReadCondition records, newest first; empty when zeroed)
    // and the query slots in use: how many, and one bit per slot.
    REDAInlineList readConditions;
    REDAInlineList queryConditions;
    int32_t usedQuerySlotCount;
    uint32_t usedQuerySlotMask;
    // Set when the reliable reader was told the queue has no room for a writer's samples; the
    // next take or returned loan tells it room was made, so that it asks for them at once.
    int32_t roomWanted;
};

// ---- the service's operations on local endpoints (slots of PRESService) ----

PRESLocalEndpoint *PRESPsService_createLocalEndpoint(
    PRESService *service, int32_t *failReason, int32_t *autoenableOut, PRESGroup *group,
    const REDAWeakReference *topicWR, const PRESTypePlugin *typePlugin, MIGEntityId kindOrObjectId,
    const void *property, const void *listener, uint32_t listenerMask, REDAWorker *worker);
const void *PRESPsService_getLocalEndpointListener(PRESService *service, PRESLocalEndpoint *endpoint,
                                                   REDAWorker *worker);
bool PRESPsService_setLocalEndpointListener(PRESService *service, int32_t *failReason,
                                            PRESLocalEndpoint *endpoint, const void *listener, uint32_t mask,
                                            REDAWorker *worker);
// Fills the caller's PRESPsWriterProperty or PRESPsReaderProperty from the endpoint's record.
bool PRESPsService_getLocalEndpointProperty(PRESService *service, void *propertyOut,
                                            PRESLocalEndpoint *endpoint, REDAWorker *worker);

// Pending statuses of an endpoint: 0 unless its handle is enabled.
uint32_t PRESPsService_getWriterStatusChanges(const PRESPsServiceWriterRW *writer);
uint32_t PRESPsService_getReaderStatusChanges(const PRESPsServiceReaderRW *reader);

// ---- copies between an endpoint property and an endpoint record ----

bool PRESPsServiceWriterRW_copyFromProperty(int32_t *failReason, PRESPsServiceWriterRW *writer,
                                            PRESPsService *service, const PRESPsWriterProperty *property,
                                            const PRESPresentationQosPolicy *groupPresentation,
                                            const REDAWeakReference *groupPartitionWR, bool checkImmutable,
                                            REDAWorker *worker);
bool PRESPsServiceReaderRW_copyFromProperty(int32_t *failReason, PRESPsServiceReaderRW *reader,
                                            PRESPsService *service, const PRESPsReaderProperty *property,
                                            const PRESPresentationQosPolicy *groupPresentation,
                                            const REDAWeakReference *groupPartitionWR, bool checkImmutable,
                                            REDAWorker *worker);
bool PRESPsServiceWriterRW_copyToProperty(const PRESPsServiceWriterRW *writer, PRESPsService *service,
                                          PRESPsWriterProperty *property);
bool PRESPsServiceReaderRW_copyToProperty(const PRESPsServiceReaderRW *reader, PRESPsService *service,
                                          PRESPsReaderProperty *property);
bool PRESPsServiceWriterRO_copyToProperty(const PRESPsServiceEndpointRO *versionData,
                                          PRESPsWriterProperty *property);
bool PRESPsServiceReaderRO_copyToProperty(const PRESPsServiceEndpointRO *versionData,
                                          PRESPsReaderProperty *property);

// ---- record finalizers of the two endpoint tables ----

void PRESPsService_writerTableRecordFinalize(void *service, void *key, void *readOnlyArea,
                                             void *readWriteArea, REDAWorker *worker);
void PRESPsService_readerTableRecordFinalize(void *service, void *key, void *readOnlyArea,
                                             void *readWriteArea, REDAWorker *worker);
