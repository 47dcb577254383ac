#pragma once
// The reader-service interface: the table of thirteen operations at the start of every reader
// service record (strict reliable, best-effort, anonymous), the two listener records through
// which a reader service hands received samples to the presentation layer, the received-sample
// record it hands them in, the reader property, and the read-only area that every local reader
// record begins with (COMMENDLocalReaderRO), which opens the reader's entry ports through the
// facade and holds its fragment pool.
//
// A NULL slot means the service does not offer the operation. Every reader service registers
// its submessage listener with MIGInterpreter_assertListener for {remote writer GUID, reader
// key}; a zero GUID prefix stands for any remote participant.

#include <cstdint>

#include "commend/common/handle.h"
#include "commend/fragment/fragmented_sample_table.h"
#include "platform/osapi/clock.h"
#include "platform/reda/sequence_number.h"
#include "platform/reda/weak_reference.h"
#include "wire/cdr/rtps_primitives.h"
#include "wire/cdr/sequence_number_set.h"
#include "wire/cdr/stream.h"
#include "wire/mig/generator.h"
#include "wire/netio/alias_list.h"
#include "wire/netio/locator.h"

struct COMMENDFacade;
struct COMMENDReaderService;
struct COMMENDReaderSampleListener;
struct COMMENDReaderActivityListener;
struct REDADatabase;
struct REDAExclusiveArea;
struct REDAWorker;
// The statistics records of the strict reliable and best-effort readers.
struct COMMENDLocalReaderStatistics;
struct COMMENDMatchedPublicationStatistics;

// The received sample -----------------------------------------------------------------------

// A received DATA (or batch) as a reader service hands it to the reader queues. The sample is
// filled with MIGGeneratorSample_set (sequence number, key hash when the submessage carries
// one, source timestamp when the message had one, the submessage's flags and extra flags, the
// serialized data, the inline QoS), the rest by the service, except the two fields the queue
// writes from the inline QoS. The octets stay in the receive buffer: the record is valid only
// during the listener call.
//
// Who reads what. The reader services fill every field (COMMENDReceivedSample_fill). The keyed
// reader queue, storing the message into entries, reads sample.sequenceNumber,
// firstSampleSequenceNumber, sample.sourceTimestamp with sample.timestampValid, sample.flags
// (0x01 little-endian, 0x02 inline QoS, 0x04 data, 0x08 key), sample.receivedPayload,
// sample.inlineQos (the octets themselves, bounded by their length: it does not use
// inlineQosStream) and sample.sampleInfo (a batch's sample-information list; pointer NULL for a
// DATA); it writes coherentSetSequenceNumber and directedWriteGuid and nothing else.
// sample.keyHash is not read there: the queue takes the key hash from the inline QoS or
// computes it from the data.
struct COMMENDReceivedSample {
    MIGGeneratorSample sample;
    // Of the (first) sample in the writer's own numbering: a DATA's own number, a DATA_SESSION's
    // writer-wide number, a batch's first sample's.
    REDASequenceNumber firstSampleSequenceNumber;
    REDASequenceNumber coherentSetSequenceNumber;  // written by the queue; {-1, 0xffffffff}: none
    MIGGuid directedWriteGuid;                     // written by the queue; zero: none
    int32_t sampleCount;                           // samples the submessage carries
    MIGGuid writerGuid;                            // the message's source prefix, the writer id
    MIGGuidPrefix destinationGuidPrefix;
    MIGEntityId readerId;  // of the submessage
    // Over the inline QoS, in its byte order; NULL: none, or the listener does not read it
    // (COMMENDReaderSampleListener::readsInlineQosStream 0).
    QAVCdrStream *inlineQosStream;
};

// Listeners ---------------------------------------------------------------------------------

// receiveWindow and commitSn: the strict reliable reader's receive window and commit point;
// the other readers pass NULL and {-1, 0xffffffff}. missingCount -1 when not counted.
// writerHandle: the 16-octet handle given to assertRemoteWriter (its address). Non-zero when
// the queue took the sample.
typedef int (*COMMENDReaderSampleListenerOnNewDataFunction)(
    COMMENDReaderSampleListener *listener, const MIGSequenceNumberSet *receiveWindow,
    const REDASequenceNumber *commitSn, COMMENDReceivedSample *sample, int32_t missingCount,
    const QAVClockTime *receptionTime, const COMMENDPresHandle *writerHandle, REDAWorker *worker);
// The count sequence numbers before firstExpectedSn will never arrive.
typedef int (*COMMENDReaderSampleListenerOnLostDataFunction)(
    COMMENDReaderSampleListener *listener, const REDASequenceNumber *firstExpectedSn, int32_t missingCount,
    const QAVClockTime *receptionTime, uint32_t count, const COMMENDPresHandle *writerHandle,
    REDAWorker *worker);
// Nothing below sn is expected any more from the writer.
typedef int (*COMMENDReaderSampleListenerOnCommitDataFunction)(
    COMMENDReaderSampleListener *listener, const REDASequenceNumber *sn, int32_t missingCount,
    const QAVClockTime *receptionTime, const COMMENDPresHandle *writerHandle, REDAWorker *worker);
// How many more samples of the writer the reader's queue can take now.
typedef int32_t (*COMMENDReaderSampleListenerOnGetFreeCountFunction)(COMMENDReaderSampleListener *listener,
                                                                     const COMMENDPresHandle *writerHandle,
                                                                     REDAWorker *worker);

struct COMMENDReaderSampleListener {
    COMMENDReaderSampleListenerOnNewDataFunction onNewData;
    COMMENDReaderSampleListenerOnLostDataFunction onLostData;
    COMMENDReaderSampleListenerOnCommitDataFunction onCommitData;
    COMMENDReaderSampleListenerOnGetFreeCountFunction onGetFreeCount;
    void *listenerData;  // the presentation service
    // Non-zero when onNewData reads COMMENDReceivedSample::inlineQosStream; 0 (the presentation
    // service, which reads the inline QoS octets themselves): the services leave it NULL rather
    // than build a stream no one reads for every sample.
    int32_t readsInlineQosStream;
};

typedef int (*COMMENDReaderActivityListenerRemoteWriterFunction)(COMMENDReaderActivityListener *listener,
                                                                 const COMMENDPresHandle *activityHandle,
                                                                 REDAWorker *worker);
// 1 when the answer to a HEARTBEAT is to wait until *responseTime (with *responseSnooze of slack).
typedef int (*COMMENDReaderActivityListenerOnStateRequestFunction)(
    COMMENDReaderActivityListener *listener, QAVClockTime *responseTime, QAVClockTime *responseSnooze,
    const QAVClockTime *now, const COMMENDPresHandle *activityHandle, REDAWorker *worker);
typedef int (*COMMENDReaderActivityListenerOnFirstHeartbeatFunction)(COMMENDReaderActivityListener *listener,
                                                                     const COMMENDPresHandle *activityHandle,
                                                                     const REDASequenceNumber *lastSn,
                                                                     REDAWorker *worker);

struct COMMENDReaderActivityListener {
    COMMENDReaderActivityListenerRemoteWriterFunction onRemoteWriterInactive;
    COMMENDReaderActivityListenerRemoteWriterFunction onRemoteWriterActive;
    COMMENDReaderActivityListenerOnStateRequestFunction onStateRequest;
    COMMENDReaderActivityListenerOnFirstHeartbeatFunction onFirstHeartbeat;
    void *listenerData;
};

// Property and the local reader's read-only area ------------------------------------------

constexpr int32_t COMMEND_LOCAL_READER_ENTRYPORT_COUNT_MAX = 4;

struct COMMENDReaderProperty {
    int32_t transportPriority;
    QAVNetioAliasList transportAliases;
    QAVNetioLocator multicastLocators[COMMEND_LOCAL_READER_ENTRYPORT_COUNT_MAX];
    int32_t multicastLocatorCount;
    QAVNetioLocator unicastLocators[COMMEND_LOCAL_READER_ENTRYPORT_COUNT_MAX];
    int32_t unicastLocatorCount;
    int32_t fragmentReassembly;  // non-zero: the reader reassembles fragmented samples
    COMMENDFragmentedSampleTableProperty fragmentedSampleTable;
    int32_t furtherValue;  // kept in the read-only area, not used by the services
    int32_t use43LargeDataFormat;
    QAVClockTime periodicAckPeriod;
    int32_t furtherValue2;  // stored by the strict reliable reader, not used
    QAVClockTime heartbeatSuppressionDuration;
    int32_t requestDepth;
    int32_t positiveAcksDisabled;
    int32_t preemptiveNackDisabled;
};

// The head of a local reader's read-only area in every reader service's reader table; the
// services append their own fields after it.
struct COMMENDLocalReaderRO {
    COMMENDReaderSampleListener *sampleListener;
    int32_t unicastEntryportCount;    // entry ports actually added, 0 to 4
    int32_t multicastEntryportCount;  // entry ports actually added, 0 to 4
    REDAWeakReference multicastEntryports[COMMEND_LOCAL_READER_ENTRYPORT_COUNT_MAX];
    REDAWeakReference unicastEntryports[COMMEND_LOCAL_READER_ENTRYPORT_COUNT_MAX];
    int32_t fragmentReassembly;
    COMMENDFragmentedSampleTableResourcePool *fragmentPool;  // NULL without reassembly
    int32_t furtherValue;
    unsigned char identity[16];  // createReader's optional record; zero when absent
    int32_t use43LargeDataFormat;
};

// Stores the listener, adds an entry port for each unicast locator and for each multicast
// locator whose address is a multicast address (the others are skipped silently), copies the
// settings and creates the fragment pool when the reader reassembles. False, logged, at the
// first failure; the counts then hold the entry ports actually added, which the caller gives
// back with COMMENDLocalReaderRO_finalize.
bool COMMENDLocalReaderRO_init(COMMENDLocalReaderRO *area, COMMENDFacade *facade,
                               const COMMENDReaderProperty *property,
                               COMMENDReaderSampleListener *sampleListener, REDAWorker *worker);
// Removes the unicast entry ports, then the multicast ones, then deletes the pool.
void COMMENDLocalReaderRO_finalize(COMMENDLocalReaderRO *area, COMMENDFacade *facade, REDAWorker *worker);

// The service table -------------------------------------------------------------------------

typedef bool (*COMMENDReaderServiceCreateReaderFunction)(
    COMMENDReaderService *service, REDAWeakReference *readerWR, uint32_t readerKey,
    COMMENDReaderSampleListener *sampleListener, COMMENDReaderActivityListener *activityListener,
    const void *identity, const COMMENDReaderProperty *readerProperty, REDAExclusiveArea *readerExclusiveArea,
    REDAWorker *worker);
typedef bool (*COMMENDReaderServiceByKeyFunction)(COMMENDReaderService *service, uint32_t readerKey,
                                                  REDAWorker *worker);
// writerHandle and activityHandle are copied into the remote writer's record; description is
// the service's description of the remote writer (required; not read by every service).
typedef bool (*COMMENDReaderServiceAssertRemoteWriterFunction)(COMMENDReaderService *service,
                                                               uint32_t readerKey,
                                                               const MIGGuid *remoteWriterGuid,
                                                               const COMMENDPresHandle *writerHandle,
                                                               const COMMENDPresHandle *activityHandle,
                                                               const void *description, REDAWorker *worker);
typedef bool (*COMMENDReaderServiceRemoveRemoteWriterFunction)(COMMENDReaderService *service,
                                                               uint32_t readerKey,
                                                               const MIGGuid *remoteWriterGuid,
                                                               REDAWorker *worker);
typedef bool (*COMMENDReaderServiceGetRemoteWriterStatusFunction)(
    COMMENDReaderService *service, int32_t *notFound, REDASequenceNumber *lastSn, uint32_t readerKey,
    const MIGGuid *remoteWriterGuid, REDAWorker *worker);
typedef bool (*COMMENDReaderServiceSetReaderPropertyFunction)(COMMENDReaderService *service,
                                                              uint32_t readerKey,
                                                              const COMMENDReaderProperty *readerProperty,
                                                              REDAWorker *worker);
typedef bool (*COMMENDReaderServiceSetLastReceivedSnFunction)(COMMENDReaderService *service,
                                                              int32_t *failReason, uint32_t readerKey,
                                                              const MIGGuid *remoteWriterGuid, int32_t mode,
                                                              const REDASequenceNumber *sn,
                                                              REDAWorker *worker);
typedef void (*COMMENDReaderServiceLifecycleFunction)(COMMENDReaderService *service, REDAWorker *worker);
typedef bool (*COMMENDReaderServiceGetLocalStatisticsFunction)(COMMENDReaderService *service,
                                                               COMMENDLocalReaderStatistics *statistics,
                                                               const REDAWeakReference *readerWR,
                                                               int clearChanges, REDAWorker *worker);
typedef bool (*COMMENDReaderServiceGetMatchedStatisticsFunction)(
    COMMENDReaderService *service, COMMENDMatchedPublicationStatistics *statistics,
    const MIGGuid *remoteWriterGuid, const REDAWeakReference *readerWR, int clearChanges, REDAWorker *worker);
typedef bool (*COMMENDReaderServiceSetLocalStatisticsFunction)(COMMENDReaderService *service,
                                                               const COMMENDLocalReaderStatistics *statistics,
                                                               const REDAWeakReference *readerWR,
                                                               REDAWorker *worker);
typedef bool (*COMMENDReaderServiceSetMatchedStatisticsFunction)(
    COMMENDReaderService *service, const COMMENDMatchedPublicationStatistics *statistics,
    const MIGGuid *remoteWriterGuid, const REDAWeakReference *readerWR, REDAWorker *worker);

// The head of every reader service record; slots in this order. Every reader service record
// continues with the participant's REDADatabase and the COMMENDFacade, then its own fields.
struct COMMENDReaderService {
    COMMENDReaderServiceCreateReaderFunction createReader;                             // 0
    COMMENDReaderServiceByKeyFunction destroyReader;                                   // 1
    COMMENDReaderServiceAssertRemoteWriterFunction assertRemoteWriter;                 // 2
    COMMENDReaderServiceRemoveRemoteWriterFunction removeRemoteWriter;                 // 3
    COMMENDReaderServiceGetRemoteWriterStatusFunction getRemoteWriterStatus;           // 4
    COMMENDReaderServiceSetReaderPropertyFunction setReaderProperty;                   // 5
    COMMENDReaderServiceSetLastReceivedSnFunction setLastReceivedSn;                   // 6
    COMMENDReaderServiceLifecycleFunction shutdown;                                    // 7
    COMMENDReaderServiceLifecycleFunction deleteService;                               // 8 delete
    COMMENDReaderServiceGetLocalStatisticsFunction getLocalReaderStatistics;           // 9
    COMMENDReaderServiceGetMatchedStatisticsFunction getMatchedPublicationStatistics;  // 10
    COMMENDReaderServiceSetLocalStatisticsFunction setLocalReaderStatistics;           // 11
    COMMENDReaderServiceSetMatchedStatisticsFunction setMatchedPublicationStatistics;  // 12
};

static_assert(sizeof(COMMENDReaderService) == 13 * sizeof(void *), "thirteen operation slots");
