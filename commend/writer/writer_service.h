#pragma once
// The writer-service interface: the table of twenty operations at the start of every writer
// service record (strict reliable, best-effort, anonymous), through which the presentation
// layer drives a service without knowing its reliability kind, and the three listener records
// through which every service reaches the presentation layer (and the writer history) back.
//
// A NULL slot means the service does not offer the operation; the presentation layer calls an
// operation only on the services that offer it. The listener records are filled by the
// presentation service, live as long as it does, and are kept by address in the services'
// writer records, never copied. Every callback takes the record first and the calling worker
// last and runs on the caller's thread (a presentation thread, the event thread, a dispatcher
// thread or a receive thread); it must not re-enter the calling service's writer record.
//
// Samples are lent with onDataRequest and given back with onDataLoanFinish.

#include <cstdint>

#include "commend/common/handle.h"
#include "platform/osapi/clock.h"
#include "platform/reda/sequence_number.h"
#include "platform/reda/weak_reference.h"
#include "wire/cdr/rtps_primitives.h"
#include "wire/mig/generator.h"
#include "wire/netio/locator.h"

struct COMMENDFacade;
struct COMMENDWriterService;
struct COMMENDWriterSampleListener;
struct COMMENDWriterActivityListener;
struct COMMENDWriterStatusListener;
struct REDADatabase;
struct REDAExclusiveArea;
struct REDAWorker;
// The statistics records of the strict reliable and best-effort writers.
struct COMMENDLocalWriterStatistics;
struct COMMENDMatchedSubscriptionStatistics;

// The filter index of a remote reader without a writer-side filter.
constexpr int32_t COMMEND_FILTER_INDEX_NONE = 0x7FFFFFFF;

// Sample listener ---------------------------------------------------------------------------

// Lends the history's sample with the requested number. TRUE when the history answered: then
// *found is 1 and *sampleLoan the sample (masks written when given) only when it holds exactly
// that number, else *found is 0 and nothing is lent. The four numbers: for an empty history
// F, F - 1, G, G - 1 (F, G the next sequence and virtual sequence numbers); otherwise the
// first held sample's numbers as first available and first virtual, and as sequence and
// virtual sequence number those of the next sample held after the requested one (the
// requested one's own when it is the last held, its virtual number plus its batch offset), or
// of the first later sample held when the requested one is not held, or F - 1 and G - 1 when
// none at or after it is held. So with found 0 the numbers from the requested one up to the
// reported one were never or are no longer held. FALSE on any failure.
// keepDurationScaling and now may be NULL; filterIndex 0..31 or COMMEND_FILTER_INDEX_NONE;
// filterMasks (two words: rejected, unevaluated) may be NULL.
typedef int (*COMMENDWriterSampleListenerOnDataRequestFunction)(
    COMMENDWriterSampleListener *listener, MIGGeneratorSample **sampleLoan, int32_t *found,
    REDASequenceNumber *firstAvailableSn, REDASequenceNumber *sequenceNumber,
    REDASequenceNumber *firstVirtualSn, REDASequenceNumber *virtualSequenceNumber,
    const QAVClockTime *keepDurationScaling, const COMMENDPresHandle *writerHandle,
    const REDASequenceNumber *requestedSn, int32_t filterIndex, uint32_t *filterMasks,
    const QAVClockTime *now, REDAWorker *worker);
typedef void (*COMMENDWriterSampleListenerOnDataLoanFinishFunction)(COMMENDWriterSampleListener *listener,
                                                                    MIGGeneratorSample *sample,
                                                                    const COMMENDPresHandle *writerHandle,
                                                                    REDAWorker *worker);
typedef int (*COMMENDWriterSampleListenerOnFirstUnackedSnChangeFunction)(
    COMMENDWriterSampleListener *listener, const REDASequenceNumber *lowestUnackedVirtualSn,
    const COMMENDPresHandle *writerHandle, const REDASequenceNumber *lowestUnackedSn, REDAWorker *worker);
typedef int (*COMMENDWriterSampleListenerOnBeAsynchPubCompletedFunction)(
    COMMENDWriterSampleListener *listener, const COMMENDPresHandle *writerHandle,
    const REDASequenceNumber *sequenceNumber, int andPrior, REDAWorker *worker);
typedef int (*COMMENDWriterSampleListenerOnFirstNonElapsedSnUpdateFunction)(
    COMMENDWriterSampleListener *listener, const COMMENDPresHandle *writerHandle,
    REDASequenceNumber *firstNonElapsedSn, const QAVClockTime *newKeepDuration, const QAVClockTime *now,
    REDAWorker *worker);
typedef int (*COMMENDWriterSampleListenerOnKeepDurationChangeFunction)(COMMENDWriterSampleListener *listener,
                                                                       const COMMENDPresHandle *writerHandle,
                                                                       const QAVClockTime *keepDuration,
                                                                       const QAVClockTime *now,
                                                                       REDAWorker *worker);
// onSerializeSample and onReturnSerializationBuffer: encapsulationId is a 16-bit id.
typedef int (*COMMENDWriterSampleListenerSerializationFunction)(COMMENDWriterSampleListener *listener,
                                                                const COMMENDPresHandle *writerHandle,
                                                                MIGGeneratorSample *sample,
                                                                uint32_t encapsulationId, REDAWorker *worker);
typedef int (*COMMENDWriterSampleListenerOnDestinationUnreachableFunction)(
    COMMENDWriterSampleListener *listener, const COMMENDPresHandle *writerHandle,
    const MIGGuid *remoteReaderGuid, const QAVNetioLocator *locator, REDAWorker *worker);
typedef int (*COMMENDWriterSampleListenerOnSendWindowChangeFunction)(COMMENDWriterSampleListener *listener,
                                                                     const COMMENDPresHandle *writerHandle,
                                                                     int32_t *samplesPerHeartbeat,
                                                                     int32_t newWindowSize,
                                                                     REDAWorker *worker);

struct COMMENDWriterSampleListener {
    COMMENDWriterSampleListenerOnDataRequestFunction onDataRequest;
    COMMENDWriterSampleListenerOnDataLoanFinishFunction onDataLoanFinish;
    COMMENDWriterSampleListenerOnFirstUnackedSnChangeFunction onFirstUnackedSnChange;
    COMMENDWriterSampleListenerOnBeAsynchPubCompletedFunction onBeAsynchPubCompleted;
    COMMENDWriterSampleListenerOnFirstNonElapsedSnUpdateFunction onFirstNonElapsedSnUpdate;
    COMMENDWriterSampleListenerOnKeepDurationChangeFunction onKeepDurationChange;
    COMMENDWriterSampleListenerSerializationFunction onSerializeSample;
    COMMENDWriterSampleListenerSerializationFunction onReturnSerializationBuffer;
    COMMENDWriterSampleListenerOnDestinationUnreachableFunction onDestinationUnreachable;
    COMMENDWriterSampleListenerOnSendWindowChangeFunction onSendWindowChange;
    void *listenerData;  // the presentation service
};

// Activity and status listeners ---------------------------------------------------------------

// remoteReaderRO: the service's read-only area of the remote reader, which begins with the
// presentation layer's handle of it.
typedef int (*COMMENDWriterActivityListenerRemoteReaderFunction)(COMMENDWriterActivityListener *listener,
                                                                 const void *remoteReaderRO,
                                                                 REDAWorker *worker);
// Non-zero when the response is to be delayed to *responseTime (with *responseSnooze of slack).
typedef int (*COMMENDWriterActivityListenerOnStateRequestFunction)(
    COMMENDWriterActivityListener *listener, QAVClockTime *responseTime, QAVClockTime *responseSnooze,
    const QAVClockTime *now, const void *remoteReaderRO, REDAWorker *worker);
typedef int (*COMMENDWriterActivityListenerOnAckModeChangedFunction)(COMMENDWriterActivityListener *listener,
                                                                     const COMMENDPresHandle *writerHandle,
                                                                     int somePositive, int someNonPositive,
                                                                     REDAWorker *worker);

struct COMMENDWriterActivityListener {
    COMMENDWriterActivityListenerRemoteReaderFunction onRemoteReaderInactive;
    COMMENDWriterActivityListenerRemoteReaderFunction onRemoteReaderActive;
    COMMENDWriterActivityListenerOnStateRequestFunction onStateRequest;
    COMMENDWriterActivityListenerOnAckModeChangedFunction onRemoteReaderAckModeChanged;
    void *listenerData;
};

typedef int (*COMMENDWriterStatusListenerLocatorPairFunction)(COMMENDWriterStatusListener *listener,
                                                              const COMMENDPresHandle *writerHandle,
                                                              uint32_t writerKey,
                                                              const QAVNetioLocator *locator,
                                                              REDAWorker *worker);

struct COMMENDWriterStatusListener {
    COMMENDWriterStatusListenerLocatorPairFunction onNewWriterLocatorPair;
    COMMENDWriterStatusListenerLocatorPairFunction onDeletedWriterLocatorPair;
    void *listenerData;
};

// Pacing on unacknowledged data ---------------------------------------------------------------
//
// A reliable writer whose samples are not yet acknowledged by every reader that acknowledges
// positively holds their octets in flight; a burst of them larger than the reader's socket
// receive buffer is partly dropped and waits for repair. The octets in flight are estimated as
// the count of such samples times a running mean of their payloads, each counted as at least
// 4 KiB. A small sample costs more than its octets: the kernel charges a datagram of its own
// its buffers (about 1 to 2 KiB on loopback), and a reader that lost one sample keeps only so
// many of those that follow it until the lost one is repaired (128 for one peer), dropping the
// rest, which the writer then sends again. At the default high mark, at most 128 small samples
// are in flight. Once the estimate reaches the high mark the reliability engine piggy-backs a
// HEARTBEAT that asks for an answer, and the presentation layer makes the next write wait
// (within the writer's maximum blocking time) until acknowledgements bring the estimate to the
// low mark. The high mark is half the default
// 1 MiB socket receive buffer (512 KiB), or four repair responses' worth
// (maxBytesPerNackResponse, the octets one response may carry) when that is more; the low mark is
// a quarter of it. When a wait or a HEARTBEAT at the mark goes unanswered the next one comes only
// another high mark's worth later, so that a reader that answers late costs one wait per high
// mark, not one per sample; what a synchronous writer writes meanwhile past the pacing window
// (below) is not sent until acknowledgements open the window again.
struct COMMENDWriterPacingMarks {
    int64_t high;  // octets
    int64_t low;
};

constexpr int64_t COMMEND_WRITER_PACING_HIGH_MARK_MIN = 512 * 1024;

inline COMMENDWriterPacingMarks COMMENDWriterPacing_marks(int32_t maxBytesPerNackResponse) {
    const int64_t responses = 4 * int64_t{maxBytesPerNackResponse};
    const int64_t high =
        responses > COMMEND_WRITER_PACING_HIGH_MARK_MIN ? responses : COMMEND_WRITER_PACING_HIGH_MARK_MIN;
    return {high, high / 4};
}

// The least a sample counts for in the estimate (above).
constexpr int32_t COMMEND_WRITER_PACING_SAMPLE_MIN = 4096;

// The running mean of the payloads (each at least COMMEND_WRITER_PACING_SAMPLE_MIN), in 1/16
// octets: each new payload weighs 1/8.
inline int64_t COMMENDWriterPacing_updateMean16(int64_t mean16, int32_t octets) {
    const int64_t value =
        int64_t{octets > COMMEND_WRITER_PACING_SAMPLE_MIN ? octets : COMMEND_WRITER_PACING_SAMPLE_MIN} * 16;
    return mean16 == 0 ? value : mean16 + (value - mean16) / 8;
}

inline int64_t COMMENDWriterPacing_estimate(int64_t unacknowledgedSamples, int64_t mean16) {
    return unacknowledgedSamples <= 0 ? 0 : unacknowledgedSamples * mean16 / 16;
}

// Whether the estimate is at the pacing mark: *nextMark (0 for the high mark) is where the next
// wait or HEARTBEAT starts; at or below the low mark it goes back to 0.
inline bool COMMENDWriterPacing_atMark(int64_t estimate, const COMMENDWriterPacingMarks &marks,
                                       int64_t *nextMark) {
    if (marks.high <= 0) {
        return false;
    }
    if (estimate <= marks.low) {
        *nextMark = 0;
        return false;
    }
    return estimate >= (*nextMark != 0 ? *nextMark : marks.high);
}

// The pacing window: how many samples, counted from a reader's first unacknowledged one, bring
// the estimate to the high mark (the sample that reaches it counts in). A synchronous reliable
// writer sends a reader no sample past it: the write that finds the window full leaves the
// sample in the history, and acknowledgements that move the reader on send it. Without a mean
// yet (nothing written), or without a mark, there is no window (INT64_MAX).
inline int64_t COMMENDWriterPacing_window(const COMMENDWriterPacingMarks &marks, int64_t mean16) {
    if (marks.high <= 0 || mean16 <= 0) {
        return INT64_MAX;
    }
    const int64_t samples = (marks.high * 16 + mean16 - 1) / mean16;
    return samples > 1 ? samples : 1;
}

// The service table -------------------------------------------------------------------------

// The sequence numbers are given by pointer; NULL ones start at the service's defaults.
// writerProperty is the service's own property record.
typedef bool (*COMMENDWriterServiceCreateWriterFunction)(
    COMMENDWriterService *service, REDAWeakReference *writerWR, uint32_t writerKey,
    COMMENDWriterSampleListener *sampleListener, COMMENDWriterActivityListener *activityListener,
    COMMENDWriterStatusListener *statusListener, const COMMENDPresHandle *writerHandle,
    const void *writerProperty, const REDASequenceNumber *firstSn, const REDASequenceNumber *lastSn,
    const REDASequenceNumber *firstVirtualSn, const REDASequenceNumber *lastVirtualSn,
    const REDASequenceNumber *lowestUnackedSn, REDAExclusiveArea *writerExclusiveArea, REDAWorker *worker);
typedef bool (*COMMENDWriterServiceSetWriterPropertyFunction)(COMMENDWriterService *service,
                                                              const REDAWeakReference *writerWR,
                                                              const void *writerProperty, REDAWorker *worker);
typedef bool (*COMMENDWriterServiceByKeyFunction)(COMMENDWriterService *service, uint32_t writerKey,
                                                  REDAWorker *worker);
typedef bool (*COMMENDWriterServiceAssertGroupFunction)(COMMENDWriterService *service,
                                                        REDAWeakReference *groupWR,
                                                        const REDAWeakReference *writerWR,
                                                        const QAVNetioLocator *multicastLocator,
                                                        REDAWorker *worker);
typedef bool (*COMMENDWriterServiceRemoveGroupFunction)(COMMENDWriterService *service,
                                                        const REDAWeakReference *groupWR, REDAWorker *worker);
// description: the service's description of the remote reader (the anonymous writer: a
// QAVNetioLocatorList of its locators).
typedef bool (*COMMENDWriterServiceAssertRemoteReaderFunction)(COMMENDWriterService *service,
                                                               const REDAWeakReference *writerWR,
                                                               void *presReaderRecord,
                                                               const MIGGuid *remoteReaderGuid,
                                                               const COMMENDPresHandle *remoteReaderHandle,
                                                               const void *description, REDAWorker *worker);
typedef bool (*COMMENDWriterServiceRemoteReaderFunction)(COMMENDWriterService *service, uint32_t writerKey,
                                                         const MIGGuid *remoteReaderGuid, REDAWorker *worker);
// filterResult: the two masks of the sample listener's onDataRequest, or NULL.
typedef bool (*COMMENDWriterServiceWriteFunction)(
    COMMENDWriterService *service, REDASequenceNumber *lowestUnackedSn, const REDAWeakReference *writerWR,
    const REDASequenceNumber *firstSn, const REDASequenceNumber *firstVirtualSn, MIGGeneratorSample *sample,
    const QAVClockTime *writeTime, void *jobParameter, const uint32_t *filterResult, REDAWorker *worker);
typedef bool (*COMMENDWriterServiceFirstLastChangedFunction)(
    COMMENDWriterService *service, const REDAWeakReference *writerWR, const REDASequenceNumber *firstSn,
    const REDASequenceNumber *lastSn, const REDASequenceNumber *firstVirtualSn,
    const REDASequenceNumber *lastVirtualSn, REDAWorker *worker);
typedef bool (*COMMENDWriterServiceByWriterFunction)(COMMENDWriterService *service,
                                                     const REDAWeakReference *writerWR, REDAWorker *worker);
typedef void (*COMMENDWriterServiceLifecycleFunction)(COMMENDWriterService *service, REDAWorker *worker);
typedef bool (*COMMENDWriterServiceGetMatchedDestinationsFunction)(COMMENDWriterService *service,
                                                                   int32_t *count, QAVNetioLocator *locators,
                                                                   const REDAWeakReference *writerWR,
                                                                   REDAWorker *worker);
typedef bool (*COMMENDWriterServiceGetLocalStatisticsFunction)(COMMENDWriterService *service,
                                                               COMMENDLocalWriterStatistics *statistics,
                                                               const REDAWeakReference *writerWR,
                                                               int clearChange, REDAWorker *worker);
typedef bool (*COMMENDWriterServiceGetMatchedStatisticsFunction)(
    COMMENDWriterService *service, COMMENDMatchedSubscriptionStatistics *statistics,
    const MIGGuid *remoteReaderGuid, const REDAWeakReference *writerWR, int clearChange, REDAWorker *worker);
typedef bool (*COMMENDWriterServiceGetLocatorStatisticsFunction)(
    COMMENDWriterService *service, COMMENDMatchedSubscriptionStatistics *statistics,
    const QAVNetioLocator *locator, const REDAWeakReference *writerWR, int clearChange, REDAWorker *worker);
typedef bool (*COMMENDWriterServiceSetLocalStatisticsFunction)(COMMENDWriterService *service,
                                                               const COMMENDLocalWriterStatistics *statistics,
                                                               const REDAWeakReference *writerWR,
                                                               REDAWorker *worker);
typedef bool (*COMMENDWriterServiceSetMatchedStatisticsFunction)(
    COMMENDWriterService *service, const COMMENDMatchedSubscriptionStatistics *statistics,
    const MIGGuid *remoteReaderGuid, const REDAWeakReference *writerWR, REDAWorker *worker);
typedef bool (*COMMENDWriterServiceSetLocatorStatisticsFunction)(
    COMMENDWriterService *service, const COMMENDMatchedSubscriptionStatistics *statistics,
    const QAVNetioLocator *locator, const REDAWeakReference *writerWR, REDAWorker *worker);

// The head of every writer service record; slots in this order.
struct COMMENDWriterService {
    COMMENDWriterServiceCreateWriterFunction createWriter;                                       // 0
    COMMENDWriterServiceSetWriterPropertyFunction setWriterProperty;                             // 1
    COMMENDWriterServiceByKeyFunction destroyWriter;                                             // 2
    COMMENDWriterServiceAssertGroupFunction assertGroup;                                         // 3
    COMMENDWriterServiceRemoveGroupFunction removeGroup;                                         // 4
    COMMENDWriterServiceAssertRemoteReaderFunction assertRemoteReader;                           // 5
    COMMENDWriterServiceRemoteReaderFunction removeRemoteReader;                                 // 6
    COMMENDWriterServiceRemoteReaderFunction invalidateRemoteFilterPolicy;                       // 7
    COMMENDWriterServiceWriteFunction write;                                                     // 8
    COMMENDWriterServiceFirstLastChangedFunction firstLastSequenceNumberChanged;                 // 9
    COMMENDWriterServiceByWriterFunction assertLiveliness;                                       // 10
    COMMENDWriterServiceLifecycleFunction shutdown;                                              // 11
    COMMENDWriterServiceLifecycleFunction deleteService;                                         // 12 delete
    COMMENDWriterServiceGetMatchedDestinationsFunction getMatchedDestinations;                   // 13
    COMMENDWriterServiceGetLocalStatisticsFunction getLocalWriterStatistics;                     // 14
    COMMENDWriterServiceGetMatchedStatisticsFunction getMatchedSubscriptionStatistics;           // 15
    COMMENDWriterServiceGetLocatorStatisticsFunction getMatchedSubscriptionStatisticsByLocator;  // 16
    COMMENDWriterServiceSetLocalStatisticsFunction setLocalWriterStatistics;                     // 17
    COMMENDWriterServiceSetMatchedStatisticsFunction setMatchedSubscriptionStatistics;           // 18
    COMMENDWriterServiceSetLocatorStatisticsFunction setMatchedSubscriptionStatisticsByLocator;  // 19
};

// Every writer service record continues after the table with the participant's REDADatabase
// and the COMMENDFacade, then the service's own fields.
static_assert(sizeof(COMMENDWriterService) == 20 * sizeof(void *), "twenty operation slots");
