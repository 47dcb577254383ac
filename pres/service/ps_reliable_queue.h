#pragma once
// The watch over the unacknowledged samples of reliable local writers, and the ways the writer
// history reaches back into the service: waking a writer blocked on a full history, and
// reporting a replaced instance or a removed sample.

#include <cstdint>

#include "platform/event/event_generator.h"
#include "platform/osapi/clock.h"
#include "platform/reda/weak_reference.h"
#include "writer_history/driver/driver.h"

struct COMMENDWriterProperty;
struct PRESPsService;
struct PRESPsServiceWriterRW;
struct REDAWorker;

// The storage of the reliable queue status event: one pending event per writer (the first 12
// octets compared where a pointer has 4; here the whole weak reference), updated in place so
// that it carries the latest level.
struct PRESPsServiceQueueEventStorage {
    REDAWeakReference writerWR;
    int32_t queueLevel;
};
constexpr int32_t PRES_PS_SERVICE_QUEUE_EVENT_COMPARE_SIZE = (int32_t)sizeof(REDAWeakReference);

// Queue levels carried by the event.
constexpr int32_t PRES_PS_SERVICE_QUEUE_LEVEL_LOW = 1;
constexpr int32_t PRES_PS_SERVICE_QUEUE_LEVEL_HIGH = 2;

// Counts the empty, full and watermark crossings of a change of the writer's unacknowledged
// samples from previousCount to newCount and posts the status event when one happened. The
// caller holds the writer's record. 1, or 0 when the event could not be posted.
int PRESPsService_checkReliableQueueStatus(PRESPsService *service, PRESPsServiceWriterRW *writer,
                                           int32_t previousCount, int32_t newCount, REDAWorker *worker);

// The status event: switches the strict reliable writer between its normal and fast heartbeat
// rates at the watermarks and delivers the reliable writer cache changes. Returns 0.
int PRESPsService_onWriterCallReliableQueueStatusEvent(QAVEventGeneratorListener *listener,
                                                       QAVClockTime *outNewTime, QAVClockTime *outNewSnooze,
                                                       const QAVClockTime *now, const QAVClockTime *time,
                                                       const QAVClockTime *snooze, const void *storage,
                                                       REDAWorker *worker);

// An unlimited maximum (-1) counts as this many samples when heartbeats are spread over the
// maximum and when watermarks are scaled to the send window.
constexpr int32_t PRES_PS_SERVICE_UNLIMITED_AS_COUNT = 100000000;

// What watermarks are scaled against (watermark x window / this): the writer's maximum
// samples, or PRES_PS_SERVICE_UNLIMITED_AS_COUNT when that is unlimited or not positive, so
// that no maximum ever divides by zero.
int64_t PRESPsService_getWatermarkScaleBase(int32_t maxSamples);

// The history's count of samples not yet reclaimable, over all its sessions: the count the
// reliable queue status follows. 0 when the history cannot tell (the driver logged why).
int32_t PRESPsService_getNonReclaimableCount(PRESWriterHistoryDriver *driver);

// The samples one heartbeat of the strict reliable writer covers, for its enabling and for every
// switch of its heartbeat rate: 0 without heartbeats_per_max_samples; else the writer's maximum
// batches (batching with no channels in its multi_channel policy) or maximum samples, -1
// counting as PRES_PS_SERVICE_UNLIMITED_AS_COUNT, divided by heartbeats_per_max_samples and
// capped at a positive effective maximum (the history depth enabling worked out).
int32_t PRESPsService_getSamplesPerHeartbeat(const PRESPsServiceWriterRW *writer);

// The writer's reliability protocol in an engine writer property, as the reliable engine writer
// gets it when it is made and again at every switch of its heartbeat rate: the heartbeat,
// fast heartbeat (the heartbeat period when unset) and late-joiner periods, the heartbeat
// retries, the bytes per NACK response, the positive-acknowledgement settings and the samples
// per heartbeat. The other fields are left as they are.
void PRESPsService_fillReliableWriterProperty(const PRESPsServiceWriterRW *writer,
                                              COMMENDWriterProperty *property);

// The wake function of the service's writer-unblock listener: gives the semaphore of the
// "pres semaphore" record whose weak reference the key's octets hold.
void PRESService_unblockWriter(PRESWriterHistoryDriverRequester *listener, const unsigned char *key16,
                               REDAWorker *worker);

// The writer history's callbacks. param[0] is the service, param[1] the address of the writer's
// weak reference (inside the writer's record, which outlives its history).
int PRESPsService_writerHistoryDriverListenerOnInstanceReplaced(
    const PRESWriterHistoryDriverWriterCallbacks *listener, const MIGKeyHash *keyHash,
    const void *const *param);
int PRESPsService_writerHistoryDriverListenerOnSampleRemoved(
    const PRESWriterHistoryDriverWriterCallbacks *listener, const WriterHistoryBuffer *cookie,
    const void *const *param);
