#pragma once
// What the reliability engine's writers call back for a local writer, and the acknowledgement
// bookkeeping they share with the write path.
//
// The engine's writers own no samples: they ask the writer's history for a sample (and its
// serialized form) through the sample listener, and report acknowledgements, completed
// asynchronous sends, keep-duration changes and send-window changes, which advance the
// history and wake the threads waiting for acknowledgements. The activity and status
// listeners report the activity of reliable remote readers, how the remote readers
// acknowledge, and the writer-locator pairs in use.
//
// Every callback reaches the local writer through the writer listener data the engine writer
// carries ({the writer record's weak reference, channel index}) with this worker's own cursor
// on "pres psWriter", so that it may run inside a caller (the write path, an event, linking)
// that holds the same record through another cursor with its claim dropped. The history
// driver and the listeners are called with the record's exclusive area held and the cursor's
// claim dropped, so that the history's own callbacks can reach the record again.

#include <cstdint>

#include "commend/common/handle.h"
#include "commend/writer/writer_service.h"
#include "platform/event/event_generator.h"
#include "platform/osapi/clock.h"
#include "platform/reda/sequence_number.h"
#include "platform/reda/weak_reference.h"
#include "pres/service/ps_link.h"
#include "wire/cdr/key_hash.h"
#include "wire/cdr/rtps_primitives.h"
#include "wire/mig/generator.h"
#include "wire/netio/locator.h"
#include "wire/netio/transport_plugin.h"
#include "writer_history/pres_common/pres_common.h"
#include "writer_history/pres_common/pres_sequence.h"

struct PRESPsService;
struct PRESPsServiceWriterRW;
struct PRESPsWriter;
struct PRESPsWriterListener;
struct REDAWorker;
struct WriterHistorySample;

// The cursor slots the callbacks use: apart from the events' (0), the group walks' (1), the
// history callbacks' (2) and the clean-up's (4) writer cursors, and from the first cursors of
// the tables that linking walks.
constexpr int32_t PRES_PS_SERVICE_WRITER_CALLBACK_WRITER_CURSOR = 3;
constexpr int32_t PRES_PS_SERVICE_WRITER_CALLBACK_MATCH_CURSOR = 1;
constexpr int32_t PRES_PS_SERVICE_WRITER_CALLBACK_FILTERED_CURSOR = 1;
constexpr int32_t PRES_PS_SERVICE_WRITER_CALLBACK_REMOTE_READER_CURSOR = 1;

// ---- the writer listener slots the callbacks call with arguments of their own ----

// A cookie as the application's listener sees it: length and maximum are the cookie's length.
struct PRESPsWriterCookie {
    int32_t length;
    int32_t maximum;
    char *buffer;
};
// Slot onDataRequest: the data of a sample the history holds by cookie only; NULL when the
// application has none.
typedef void *(*PRESPsWriterListenerDataRequestFunction)(PRESPsWriterListener *listener, PRESPsWriter *writer,
                                                         const PRESPsWriterCookie *cookie,
                                                         REDAWorker *worker);
// Slot onDataReturn: the data obtained by onDataRequest is no longer used.
typedef void (*PRESPsWriterListenerDataReturnFunction)(PRESPsWriterListener *listener, PRESPsWriter *writer,
                                                       void *data, const PRESPsWriterCookie *cookie,
                                                       REDAWorker *worker);
// Slot onDestinationUnreachable: instance is the remote reader's GUID, each word big-endian.
typedef void (*PRESPsWriterListenerDestinationUnreachableFunction)(PRESPsWriterListener *listener,
                                                                   PRESPsWriter *writer,
                                                                   const PRESInstanceHandle *instance,
                                                                   const QAVNetioLocator *locator,
                                                                   REDAWorker *worker);
// Slot onInstanceReplaced.
typedef void (*PRESPsWriterListenerInstanceReplacedFunction)(PRESPsWriterListener *listener,
                                                             PRESPsWriter *writer,
                                                             const PRESInstanceHandle *instance,
                                                             REDAWorker *worker);

// ---- event storages ----

// The auto-acknowledgement-delay event of one writer channel.
struct PRESPsServiceAutoAckDelayEventStorage {
    REDAWeakReference writerWR;
    int32_t channelIndex;
};
static_assert(sizeof(PRESPsServiceAutoAckDelayEventStorage) <= QAVEventGenerator_STORAGE_SIZE,
              "the auto-acknowledgement-delay event's storage fits the event");

// The instance-replaced event. The writer's reference, the key hash and its length take 36
// octets where a pointer has 8, more than an event holds: the reference's manager is the
// database's single one (that of the service's tables), so only its index and epoch travel.
struct PRESPsServiceInstanceReplacedEventStorage {
    int32_t writerIndex;
    uint32_t writerEpoch;
    unsigned char keyHash[sizeof(MIGKeyHash::value)];
    uint32_t keyHashLength;
};
static_assert(sizeof(PRESPsServiceInstanceReplacedEventStorage) <= QAVEventGenerator_STORAGE_SIZE,
              "the instance-replaced event's storage fits the event");

// The storage of an instance-replaced event of the writer whose record reference is given.
PRESPsServiceInstanceReplacedEventStorage PRESPsService_makeInstanceReplacedEventStorage(
    const REDAWeakReference *writerWR, const MIGKeyHash *keyHash);

// ---- acknowledgement tracking (the writer's record held by the caller) ----

// The writer's serialized immutable inline QoS, {length, buffer} in its two words; empty when
// the length is not within the pool buffer that holds it.
VORN_Transport_Buffer PRESPsService_getWriterInlineQos(const PRESPsServiceWriterRW *writer);

// Fires, in list order, the wait-for-acknowledgement requests whose target on the channel lies
// below sequenceNumber: each such target is cleared for good, and a request with no channel left
// to wait for calls its callback (data word: the service). Returns PRES_RETCODE_OK.
int32_t PRESPsService_writerNotifyWaitForAck(PRESPsServiceWriterRW *writer, PRESPsService *service,
                                             const REDASequenceNumber *sequenceNumber, int32_t channelIndex,
                                             REDAWorker *worker);
// Lets the history reclaim what the keep duration released on the channels; the first
// non-elapsed sequence numbers (one per channel) are read and updated. The reliable queue is
// checked and the waiting requests of a channel whose first non-reclaimable number moved on
// are notified. The history driver's result.
int PRESPsService_writerCheckSampleKeepDuration(PRESPsService *service, PRESPsServiceWriterRW *writer,
                                                REDASequenceNumber *firstNonElapsedSn,
                                                const QAVClockTime *now, int32_t channelCount,
                                                const int32_t *channelIndexes, REDAWorker *worker);
// The channel's samples before firstUnackedSn are acknowledged. acknowledgementState: the
// engine's number the history may update (its first unacknowledged virtual number), or NULL.
// A reliable writer also checks its reliable queue and notifies the waiting requests. The
// history driver's result.
int PRESPsService_writerChangeFirstUnackedSn(PRESPsService *service, REDASequenceNumber *acknowledgementState,
                                             PRESPsServiceWriterRW *writer,
                                             const REDASequenceNumber *firstUnackedSn, int32_t channelIndex,
                                             REDAWorker *worker);
// The asynchronous publication of one lent history sample on the channel is complete. The
// history driver's result.
int PRESPsService_writerCompleteBeAsynchPub(PRESPsService *service, PRESPsServiceWriterRW *writer,
                                            WriterHistorySample *sample, int32_t channelIndex,
                                            REDAWorker *worker);
// The asynchronous publication of the sample (andPrior 0), or of it and every earlier one
// (andPrior 1), is complete on each listed channel. 1 when every completion succeeded.
int PRESPsService_writerCompleteBeAsynchPubForChannels(PRESPsService *service, PRESPsServiceWriterRW *writer,
                                                       const REDASequenceNumber *sequenceNumber, int andPrior,
                                                       int32_t channelCount, const int32_t *channelIndexes,
                                                       REDAWorker *worker);

// ---- the writer sample listener (slots of COMMENDWriterSampleListener) ----

int PRESPsService_writerSampleListenerOnDataRequest(
    COMMENDWriterSampleListener *listener, MIGGeneratorSample **sampleLoan, int32_t *found,
    REDASequenceNumber *firstAvailableSn, REDASequenceNumber *sequenceNumber,
    REDASequenceNumber *firstVirtualSn, REDASequenceNumber *virtualSequenceNumber,
    const QAVClockTime *keepDurationScaling, const COMMENDPresHandle *writerHandle,
    const REDASequenceNumber *requestedSn, int32_t filterIndex, uint32_t *filterMasks,
    const QAVClockTime *now, REDAWorker *worker);
void PRESPsService_writerSampleListenerOnDataLoanFinish(COMMENDWriterSampleListener *listener,
                                                        MIGGeneratorSample *sample,
                                                        const COMMENDPresHandle *writerHandle,
                                                        REDAWorker *worker);
int PRESPsService_writerSampleListenerOnFirstUnackedSnChange(COMMENDWriterSampleListener *listener,
                                                             const REDASequenceNumber *acknowledgementState,
                                                             const COMMENDPresHandle *writerHandle,
                                                             const REDASequenceNumber *firstUnackedSn,
                                                             REDAWorker *worker);
int PRESPsService_writerSampleListenerOnBeAsynchPubCompleted(COMMENDWriterSampleListener *listener,
                                                             const COMMENDPresHandle *writerHandle,
                                                             const REDASequenceNumber *sequenceNumber,
                                                             int andPrior, REDAWorker *worker);
int PRESPsService_writerSampleListenerOnFirstNonElapsedSnUpdate(COMMENDWriterSampleListener *listener,
                                                                const COMMENDPresHandle *writerHandle,
                                                                REDASequenceNumber *firstNonElapsedSn,
                                                                const QAVClockTime *keepDuration,
                                                                const QAVClockTime *now, REDAWorker *worker);
int PRESPsService_writerSampleListenerOnKeepDurationChange(COMMENDWriterSampleListener *listener,
                                                           const COMMENDPresHandle *writerHandle,
                                                           const QAVClockTime *keepDuration,
                                                           const QAVClockTime *ignored, REDAWorker *worker);
int PRESPsService_writerSampleListenerOnSerializeSample(COMMENDWriterSampleListener *listener,
                                                        const COMMENDPresHandle *writerHandle,
                                                        MIGGeneratorSample *sample, uint32_t encapsulationId,
                                                        REDAWorker *worker);
int PRESPsService_writerSampleListenerOnReturnSerializationBuffer(COMMENDWriterSampleListener *listener,
                                                                  const COMMENDPresHandle *writerHandle,
                                                                  MIGGeneratorSample *sample,
                                                                  uint32_t encapsulationId,
                                                                  REDAWorker *worker);
int PRESPsService_writerSampleListenerOnDestinationUnreachable(COMMENDWriterSampleListener *listener,
                                                               const COMMENDPresHandle *writerHandle,
                                                               const MIGGuid *remoteReaderGuid,
                                                               const QAVNetioLocator *locator,
                                                               REDAWorker *worker);
int PRESPsService_writerSampleListenerOnSendWindowChange(COMMENDWriterSampleListener *listener,
                                                         const COMMENDPresHandle *writerHandle,
                                                         int32_t *samplesPerHeartbeat, int32_t newWindowSize,
                                                         REDAWorker *worker);

// The auto-acknowledgement-delay event (storage: PRESPsServiceAutoAckDelayEventStorage): while
// the writer keeps samples for a duration, the elapsed ones are released every minimum keep
// duration. 1 to come back, 0 to stop.
int PRESPsService_onWriterAutoAckDelayUpdateEvent(QAVEventGeneratorListener *listener,
                                                  QAVClockTime *outNewTime, QAVClockTime *outNewSnooze,
                                                  const QAVClockTime *now, const QAVClockTime *time,
                                                  const QAVClockTime *snooze, const void *storage,
                                                  REDAWorker *worker);

// ---- the writer activity listener (slots of COMMENDWriterActivityListener) ----

// remoteReaderRO begins with the handle the match was registered with: the weak reference of
// its record in "pres writer matching remote reader".
int PRESPsService_writerActivityListenerOnRemoteReaderInactive(COMMENDWriterActivityListener *listener,
                                                               const void *remoteReaderRO,
                                                               REDAWorker *worker);
int PRESPsService_writerActivityListenerOnRemoteReaderActive(COMMENDWriterActivityListener *listener,
                                                             const void *remoteReaderRO, REDAWorker *worker);
int PRESPsService_writerActivityListenerOnStateRequest(COMMENDWriterActivityListener *listener,
                                                       QAVClockTime *responseTime,
                                                       QAVClockTime *responseSpread, const QAVClockTime *now,
                                                       const void *remoteReaderRO, REDAWorker *worker);
int PRESPsService_writerActivityListenerOnRemoteReaderAckModeChanged(COMMENDWriterActivityListener *listener,
                                                                     const COMMENDPresHandle *writerHandle,
                                                                     int positive, int keepDuration,
                                                                     REDAWorker *worker);

// ---- the writer status listener (slots of COMMENDWriterStatusListener) ----

int PRESPsService_writerStatusListenerOnNewWriterLocatorPair(COMMENDWriterStatusListener *listener,
                                                             const COMMENDPresHandle *writerHandle,
                                                             uint32_t writerObjectId,
                                                             const QAVNetioLocator *locator,
                                                             REDAWorker *worker);
int PRESPsService_writerStatusListenerOnDeletedWriterLocatorPair(COMMENDWriterStatusListener *listener,
                                                                 const COMMENDPresHandle *writerHandle,
                                                                 uint32_t writerObjectId,
                                                                 const QAVNetioLocator *locator,
                                                                 REDAWorker *worker);

// The instance-replaced event (storage: PRESPsServiceInstanceReplacedEventStorage). Returns 0.
int PRESPsService_onInstanceReplacedEvent(QAVEventGeneratorListener *listener, QAVClockTime *outNewTime,
                                          QAVClockTime *outNewSnooze, const QAVClockTime *now,
                                          const QAVClockTime *time, const QAVClockTime *snooze,
                                          const void *storage, REDAWorker *worker);

// ---- reaching the writer from a callback ----

struct REDACursor;
class PRESPsServiceCursorStack;

// How a caller reports a writer it cannot reach: the callbacks of the engine log a stale
// reference as a failure, a missing area as "!get %s" and a writer being destroyed as such; the
// events log a stale reference at the local-entity level, a missing area as "!modify %s" and a
// writer that is not enabled not at all; the state request logs as the callbacks do but for a
// missing area, "!modify %s".
enum PRESPsServiceWriterReachKind {
    PRES_PS_SERVICE_WRITER_REACH_CALLBACK = 0,
    PRES_PS_SERVICE_WRITER_REACH_EVENT,
    PRES_PS_SERVICE_WRITER_REACH_STATE_REQUEST,
};

// The enabled writer the reference names, its record claimed through this worker's callback
// cursor (pushed to cursors, which finishes it); NULL, logged, when it cannot be reached, is
// not claimed or is not enabled. *cursorOut is the cursor standing on the record.
PRESPsServiceWriterRW *PRESPsService_reachWriterForCallback(PRESPsService *service,
                                                            PRESPsServiceCursorStack &cursors,
                                                            REDACursor **cursorOut,
                                                            const REDAWeakReference *writerWR,
                                                            PRESPsServiceWriterReachKind kind,
                                                            const char *methodName, REDAWorker *worker);

// The same, the cursor's claim dropped again at once while the record's exclusive area stays
// held: what the callback calls (the history driver, the listeners) may reach the record
// through a cursor of its own.
PRESPsServiceWriterRW *PRESPsService_reachWriterUnclaimed(PRESPsService *service,
                                                          PRESPsServiceCursorStack &cursors,
                                                          const REDAWeakReference *writerWR,
                                                          PRESPsServiceWriterReachKind kind,
                                                          const char *methodName, REDAWorker *worker);
