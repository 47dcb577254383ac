// The deadline timers of local writers and readers and the periodic clean-up.
//
// An endpoint with a finite deadline period has at most one live deadline event: every
// (re)arming moves the record's epoch and posts a new event carrying it, and an event that
// finds another epoch (or an infinite period) ends there. Events run on the event thread,
// claim the record through the worker's first cursor, and drop the cursor's claim (keeping
// the record's area) before the listener chain may call out.

#include "pres/service/ps_event.h"

#include <cstring>

#include "commend/facade/facade.h"
#include "commend/writer/writer_service.h"
#include "platform/osapi/host.h"
#include "platform/reda/cursor.h"
#include "pres/service/ps_local_endpoint.h"
#include "pres/service/ps_neighbours.h"
#include "pres/service/ps_notify.h"
#include "pres/service/ps_service_internal.h"
#include "pres/service/ps_writer_sample.h"
#include "writer_history/driver/driver.h"

const QAVLogMessageTemplate PRES_PS_SERVICE_DEADLINE_EVENT_sxxx = {0x020D6001,
                                                                   "check %s deadline event: (%x,%x,%x)\n"};

namespace {

// The table an event works on, and the slot of the worker's cursor it uses.
struct PRESPsServiceEventTable {
    const PRESPsServiceTable *table;
    const char *name;
};

// The clean-up walks with cursors of its own, apart from those of the events and of the
// history's callbacks.
constexpr int32_t PRES_PS_SERVICE_CLEANUP_WRITER_CURSOR = 4;
constexpr int32_t PRES_PS_SERVICE_CLEANUP_READER_CURSOR = 3;

// Storage of the clean-up event: one pending clean-up is enough, whatever asks again.
constexpr int32_t PRES_PS_SERVICE_CLEANUP_IDENTITY_SIZE = 4;

bool PRESPsService_isInfinite(const QAVClockTime &time) {
    return time.sec == QAVClockTime_INFINITE_SEC;
}

// The keyless reader kinds read through a PRESPsReaderQueue, every other kind through a collator.
bool PRESPsService_isKeylessReader(uint32_t objectId) {
    const uint32_t kind = objectId & 0x3f;
    return kind == 0x03 || kind == 0x04 || kind == 0x3c;
}

bool PRESPsService_now(PRESPsService *service, QAVClockTime *now) {
    QAVClock *clock = service->facade->clock;
    return clock->getTime(clock, now) != 0;
}

PRESPsServiceEndpointEventStorage PRESPsService_readEndpointStorage(const void *storage) {
    PRESPsServiceEndpointEventStorage event{};
    memcpy(&event, storage, sizeof(event));
    return event;
}

// The record the event names, claimed through the worker's first cursor of the table; NULL,
// logged, when the service is off or the record cannot be had.
void *PRESPsService_claimEndpoint(PRESPsService *service, PRESPsServiceCursorStack &cursors,
                                  REDACursor **cursorOut, const PRESPsServiceEventTable &table,
                                  const REDAWeakReference &recordWR, const char *methodName,
                                  REDAWorker *worker) {
    if (service->enabled == 0) {
        return nullptr;
    }
    return PRESPsService_claimRecordArea(table.table, 0, table.name, recordWR, cursors, cursorOut, methodName,
                                         worker);
}

void PRESPsService_countMissed(PRESDeadlineMissedStatus *status, int32_t missed,
                               const PRESInstanceHandle &handle) {
    status->totalCount += missed;
    status->totalCountChange += missed;
    status->lastInstanceHandle = handle;
}

// The reader's missed deadlines as of now; next is lowered to the next deadline.
int32_t PRESPsService_checkReaderDeadline(PRESPsServiceReaderRW *reader, PRESInstanceHandle *handle,
                                          QAVClockTime *next, const QAVClockTime &now) {
    int32_t missed = 0;
    if (PRESPsService_isKeylessReader(reader->handle->head.guid.objectId)) {
        if (PRESPsReaderQueue_checkDeadline(reader->queue, next, &now)) {
            missed = 1;  // the single instance has no handle
        }
        return missed;
    }
    PRESCstReaderCollator *collator = reader->collator;
    PRESCstReaderCollator_beginInstanceIteration(collator);
    for (PRESCstReaderCollatorInstance *instance = PRESCstReaderCollator_nextInstance(collator);
         instance != nullptr; instance = PRESCstReaderCollator_nextInstance(collator)) {
        QAVClockTime instanceNext = QAVClockTime_INFINITE;
        if (PRESCstReaderCollator_checkInstanceDeadline(collator, &instanceNext, &now, instance)) {
            ++missed;
            PRESCstReaderCollator_getInstanceHandle(collator, handle, instance);
        }
        if (QAVClockTime_compare(&instanceNext, next) < 0) {
            *next = instanceNext;
        }
    }
    PRESCstReaderCollator_endInstanceIteration(collator);
    return missed;
}

// Posts the deadline event of an endpoint at next (now + period when next is infinite); no
// event when that too is infinite.
bool PRESPsService_postDeadlineEvent(PRESPsService *service, QAVEventGeneratorListener *listener,
                                     const REDAWeakReference &recordWR, uint32_t epoch, QAVClockTime next,
                                     const QAVClockTime &now, const QAVClockTime &period,
                                     const char *methodName) {
    if (PRESPsService_isInfinite(next)) {
        QAVClockTime_add(&next, &now, &period);
        if (PRESPsService_isInfinite(next)) {
            return true;
        }
    }
    unsigned char storage[QAVEventGenerator_STORAGE_SIZE] = {};
    const PRESPsServiceEndpointEventStorage event = {recordWR, epoch};
    memcpy(storage, &event, sizeof(event));
    const QAVClockTime zero = QAVClockTime_ZERO;
    QAVEventGenerator *generator = service->facade->eventGenerator;
    if (!generator->postEvent(generator, &next, &zero, listener, storage, 0)) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_ADD_FAILURE_s, "event");
        return false;
    }
    return true;
}

int PRESPsService_updateWriterDeadline(PRESPsService *service, PRESPsServiceWriterRW *writer,
                                       REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESPsService_updateDeadline";
    if (PRESPsService_isInfinite(writer->deadline)) {
        ++writer->status.deadlineEpoch;  // the pending event ends at its next firing
        return 1;
    }
    QAVClockTime now = {};
    if (!PRESPsService_now(service, &now)) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_GET_FAILURE_s, "time");
        return 0;
    }
    PRESWriterHistoryDriver_setDeadlinePeriod(writer->historyDriver, &writer->deadline);
    int32_t missed = 0;
    PRESInstanceHandle handle = PRES_INSTANCE_HANDLE_NIL;
    QAVClockTime next = QAVClockTime_INFINITE;
    if (!PRESWriterHistoryDriver_checkDeadline(writer->historyDriver, &missed, &handle, &next, &now)) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ADD_FAILURE_s, "check deadline");
        return 0;
    }
    const uint32_t epoch = ++writer->status.deadlineEpoch;
    if (!PRESPsService_postDeadlineEvent(service, &service->eventListeners.writerDeadline,
                                         writer->handle->recordWR, epoch, next, now, writer->deadline,
                                         METHOD_NAME)) {
        return 0;
    }
    if (missed > 0) {
        PRESPsService_countMissed(&writer->status.offeredDeadlineMissed, missed, handle);
        PRESPsService_deliverWriterStatus(service, writer, PRES_STATUS_OFFERED_DEADLINE_MISSED, worker);
    }
    return 1;
}

int PRESPsService_updateReaderDeadline(PRESPsService *service, PRESPsServiceReaderRW *reader,
                                       REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESPsService_updateDeadline";
    if (PRESPsService_isInfinite(reader->deadline)) {
        ++reader->status.deadlineEpoch;
        return 1;
    }
    QAVClockTime now = {};
    if (!PRESPsService_now(service, &now)) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_GET_FAILURE_s, "time");
        return 0;
    }
    if (PRESPsService_isKeylessReader(reader->handle->head.guid.objectId)) {
        PRESPsReaderQueue_setDeadline(reader->queue, &reader->deadline);
    } else {
        PRESCstReaderCollator_setDeadline(reader->collator, &reader->deadline);
    }
    PRESInstanceHandle handle = PRES_INSTANCE_HANDLE_NIL;
    QAVClockTime next = QAVClockTime_INFINITE;
    const int32_t missed = PRESPsService_checkReaderDeadline(reader, &handle, &next, now);
    const uint32_t epoch = ++reader->status.deadlineEpoch;
    if (!PRESPsService_postDeadlineEvent(service, &service->eventListeners.readerDeadline,
                                         reader->handle->recordWR, epoch, next, now, reader->deadline,
                                         METHOD_NAME)) {
        return 0;
    }
    if (missed > 0) {
        PRESPsService_countMissed(&reader->status.requestedDeadlineMissed, missed, handle);
        PRESPsService_deliverReaderStatus(service, reader, PRES_STATUS_REQUESTED_DEADLINE_MISSED, worker);
    }
    return 1;
}

// Whether a deadline event still stands for its endpoint: the endpoint enabled (else the event
// ends without a word), the event's epoch the endpoint's and the period finite (else "event
// epoch" at the local level). A live event is logged with the endpoint's GUID.
template <typename Record>
bool PRESPsService_isLiveDeadlineEvent(const Record *record, uint32_t epoch, const char *endpointName,
                                       const char *methodName) {
    if (record->handle->head.state != PRES_ENTITY_STATE_ENABLED) {
        return false;
    }
    if (epoch != record->status.deadlineEpoch || PRESPsService_isInfinite(record->deadline)) {
        PRESPsService_log(QAVLog_LEVEL_LOCAL, methodName, &QAVLOG_ANY_s, "event epoch");
        return false;
    }
    const MIGGuid &guid = record->handle->head.guid;
    PRESPsService_log(QAVLog_LEVEL_PERIODIC, methodName, &PRES_PS_SERVICE_DEADLINE_EVENT_sxxx, endpointName,
                      guid.prefix.hostId, guid.prefix.appId, guid.prefix.instanceId);
    return true;
}

// The next firing of a live deadline event.
void PRESPsService_rescheduleDeadline(QAVClockTime *outNewTime, QAVClockTime *outNewSnooze,
                                      const QAVClockTime &next, const QAVClockTime &now,
                                      const QAVClockTime &period, const QAVClockTime &snooze) {
    if (PRESPsService_isInfinite(next)) {
        QAVClockTime_add(outNewTime, &now, &period);
    } else {
        *outNewTime = next;
    }
    *outNewSnooze = snooze;
}

}  // namespace

int PRESPsService_updateDeadline(PRESPsService *service, void *endpoint, int32_t endpointClass,
                                 REDAWorker *worker) {
    switch (endpointClass) {
        case PRES_PS_SERVICE_ENDPOINT_CLASS_WRITER:
            return PRESPsService_updateWriterDeadline(service, static_cast<PRESPsServiceWriterRW *>(endpoint),
                                                      worker);
        case PRES_PS_SERVICE_ENDPOINT_CLASS_READER:
            return PRESPsService_updateReaderDeadline(service, static_cast<PRESPsServiceReaderRW *>(endpoint),
                                                      worker);
        default:
            return 1;
    }
}

int PRESPsService_onWriterDeadlineEvent(QAVEventGeneratorListener *listener, QAVClockTime *outNewTime,
                                        QAVClockTime *outNewSnooze, const QAVClockTime *now,
                                        const QAVClockTime *, const QAVClockTime *snooze, const void *storage,
                                        REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESPsService_onWriterDeadlineEvent";
    auto *service = static_cast<PRESPsService *>(listener->listenerData);
    const PRESPsServiceEndpointEventStorage event = PRESPsService_readEndpointStorage(storage);
    PRESPsServiceCursorStack cursors;
    REDACursor *cursor = nullptr;
    auto *writer = static_cast<PRESPsServiceWriterRW *>(PRESPsService_claimEndpoint(
        service, cursors, &cursor, {&service->writerTable, PRES_PS_SERVICE_WRITER_TABLE}, event.recordWR,
        METHOD_NAME, worker));
    if (writer == nullptr) {
        return 0;
    }
    int result = 0;
    do {
        if (!PRESPsService_isLiveDeadlineEvent(writer, event.epoch, "writer", METHOD_NAME)) {
            break;
        }
        // A flush that fails (no room in time, say) leaves the batch for the next firing; the
        // deadlines are still checked and the event comes back, or monitoring would stop for good.
        if (writer->batch.enable && writer->batch.threadSafeWrite) {
            int32_t failReason = PRES_RETCODE_OK;
            if (!PRESPsWriter_flushBatchWithCursor(&failReason, service, writer, cursor, 0, 1, now, worker) &&
                failReason != PRES_RETCODE_TIMEOUT) {
                PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ANY_FAILURE_s, "flush batch");
            }
        }
        int32_t missed = 0;
        PRESInstanceHandle handle = PRES_INSTANCE_HANDLE_NIL;
        QAVClockTime next = QAVClockTime_INFINITE;
        if (!PRESWriterHistoryDriver_checkDeadline(writer->historyDriver, &missed, &handle, &next, now)) {
            PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ADD_FAILURE_s, "check deadline");
            break;
        }
        if (missed > 0) {
            PRESPsService_countMissed(&writer->status.offeredDeadlineMissed, missed, handle);
            REDACursor_clearReadWriteAreaOwner(cursor);
            PRESPsService_deliverWriterStatus(service, writer, PRES_STATUS_OFFERED_DEADLINE_MISSED, worker);
        }
        PRESPsService_rescheduleDeadline(outNewTime, outNewSnooze, next, *now, writer->deadline, *snooze);
        result = 1;
    } while (false);
    REDACursor_finishReadWriteArea(cursor);
    return result;
}

int PRESPsService_onReaderDeadlineEvent(QAVEventGeneratorListener *listener, QAVClockTime *outNewTime,
                                        QAVClockTime *outNewSnooze, const QAVClockTime *now,
                                        const QAVClockTime *, const QAVClockTime *snooze, const void *storage,
                                        REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESPsService_onReaderDeadlineEvent";
    auto *service = static_cast<PRESPsService *>(listener->listenerData);
    const PRESPsServiceEndpointEventStorage event = PRESPsService_readEndpointStorage(storage);
    PRESPsServiceCursorStack cursors;
    REDACursor *cursor = nullptr;
    auto *reader = static_cast<PRESPsServiceReaderRW *>(PRESPsService_claimEndpoint(
        service, cursors, &cursor, {&service->readerTable, PRES_PS_SERVICE_READER_TABLE}, event.recordWR,
        METHOD_NAME, worker));
    if (reader == nullptr) {
        return 0;
    }
    int result = 0;
    do {
        if (!PRESPsService_isLiveDeadlineEvent(reader, event.epoch, "reader", METHOD_NAME)) {
            break;
        }
        PRESInstanceHandle handle = PRES_INSTANCE_HANDLE_NIL;
        QAVClockTime next = QAVClockTime_INFINITE;
        const int32_t missed = PRESPsService_checkReaderDeadline(reader, &handle, &next, *now);
        if (missed > 0) {
            PRESPsService_countMissed(&reader->status.requestedDeadlineMissed, missed, handle);
            REDACursor_clearReadWriteAreaOwner(cursor);
            PRESPsService_deliverReaderStatus(service, reader, PRES_STATUS_REQUESTED_DEADLINE_MISSED, worker);
        }
        PRESPsService_rescheduleDeadline(outNewTime, outNewSnooze, next, *now, reader->deadline, *snooze);
        result = 1;
    } while (false);
    REDACursor_finishReadWriteArea(cursor);
    return result;
}

// ---- re-sending a writer's newest sample ----

const QAVLogMessageTemplate PRES_PS_SERVICE_RESEND_EVENT_xxx = {0x020D6002,
                                                                "writer resend event: (%x,%x,%x)\n"};

namespace {

// The newest sample of the writer's first channel, lent by its history (NULL when the history
// no longer holds it). The history finds a sample by its exact number; asked for a number past
// every sample it answers with the last number it gave out, which is then asked for.
bool PRESPsService_requestNewestSample(PRESWriterHistoryDriver *driver, WriterHistorySample **sample,
                                       const QAVClockTime *now, REDAWorker *worker) {
    REDASequenceNumber first = {};
    REDASequenceNumber last = {};
    REDASequenceNumber firstVirtual = {};
    REDASequenceNumber lastVirtual = {};
    const REDASequenceNumber beyond = {0x7fffffff, 0xffffffff};
    int32_t found = 0;
    *sample = nullptr;
    if (!PRESWriterHistoryDriver_requestData(driver, sample, &found, &first, &last, &firstVirtual,
                                             &lastVirtual, &beyond, now, COMMEND_FILTER_INDEX_NONE, nullptr,
                                             nullptr, 0, worker)) {
        return false;
    }
    if (found) {
        return true;
    }
    *sample = nullptr;
    if (REDASequenceNumber_compare(&last, &first) < 0) {
        return true;  // nothing written yet
    }
    const REDASequenceNumber newest = last;
    if (!PRESWriterHistoryDriver_requestData(driver, sample, &found, &first, &last, &firstVirtual,
                                             &lastVirtual, &newest, now, COMMEND_FILTER_INDEX_NONE, nullptr,
                                             nullptr, 0, worker)) {
        *sample = nullptr;
        return false;
    }
    if (!found) {
        *sample = nullptr;
    }
    return true;
}

// Hands the sample to the engine's writers of the writer's first channel: the anonymous one
// for an anonymous writer, otherwise the best-effort one and, for a reliable writer, the
// strict reliable one. false, logged, at the first refusal.
bool PRESPsService_writeToEngine(PRESPsService *service, const PRESPsServiceWriterRW *writer,
                                 MIGGeneratorSample *sample, const QAVClockTime *now, const char *methodName,
                                 REDAWorker *worker) {
    struct Target {
        COMMENDWriterService *service;
        const REDAWeakReference *engineWriter;
        const char *name;
    };
    Target targets[2] = {};
    int32_t count = 0;
    if ((writer->writerFlags & PRES_ENDPOINT_FLAG_ANONYMOUS) != 0) {
        targets[count++] = {service->anonWriterService, &writer->anonymousEngineWriter, "anonw->write"};
    } else {
        const PRESPsServiceChannelEngineWriters *engineWriters = writer->channels.engineWriters;
        targets[count++] = {service->beWriterService,
                            engineWriters != nullptr ? &engineWriters[0].bestEffort : nullptr, "bew->write"};
        if (writer->reliable) {
            targets[count++] = {service->srWriterService,
                                engineWriters != nullptr ? &engineWriters[0].reliable : nullptr,
                                "srw->write"};
        }
    }
    for (int32_t i = 0; i < count; ++i) {
        const Target &target = targets[i];
        REDASequenceNumber completed = {};
        if (target.service == nullptr || target.engineWriter == nullptr || target.service->write == nullptr ||
            !target.service->write(target.service, &completed, target.engineWriter, nullptr, nullptr, sample,
                                   now, nullptr, nullptr, worker)) {
            PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_ANY_FAILURE_s, target.name);
            return false;
        }
    }
    return true;
}

// The readers the resend is directed to: the listed ones, never more than the list holds,
// whatever count the record carries; 0 (every matched reader) below one.
int32_t PRESPsService_listedResendDestinations(const PRESPsWriterResendDestinations &destinations) {
    if (destinations.count < 1) {
        return 0;
    }
    return destinations.count < PRES_PS_WRITER_RESEND_DESTINATION_MAX ? destinations.count
                                                                      : PRES_PS_WRITER_RESEND_DESTINATION_MAX;
}

// Hands the resent sample to the engine's writers, to the listed readers or, with none listed,
// to every matched reader. The engine's sample names at most one directed reader (its GUID
// field) and the best-effort and strict reliable writers read no other addressing, so a list
// cannot ride on one write: one write with the list would reach every matched reader. Each
// listed reader therefore gets its own directed write, which reaches exactly the listed ones.
// The anonymous writer sends to its whole destination group and reads no directed reader, so
// it gets the sample once whatever is listed (more writes would only repeat the broadcast).
bool PRESPsService_resendToEngine(PRESPsService *service, const PRESPsServiceWriterRW *writer,
                                  const PRESPsWriterResendDestinations &destinations,
                                  MIGGeneratorSample *sample, const QAVClockTime *now, const char *methodName,
                                  REDAWorker *worker) {
    const bool anonymous = (writer->writerFlags & PRES_ENDPOINT_FLAG_ANONYMOUS) != 0;
    const int32_t listed = anonymous ? 0 : PRESPsService_listedResendDestinations(destinations);
    if (listed == 0) {
        return PRESPsService_writeToEngine(service, writer, sample, now, methodName, worker);
    }
    for (int32_t i = 0; i < listed; ++i) {
        sample->directedReaderGuid = destinations.readers[i];
        if (!PRESPsService_writeToEngine(service, writer, sample, now, methodName, worker)) {
            return false;
        }
    }
    return true;
}

// The next resend: the minimum delay from now, then a uniformly drawn part of the span up to
// the maximum delay as snooze.
void PRESPsService_rescheduleResend(QAVClockTime *outNewTime, QAVClockTime *outNewSnooze,
                                    const QAVClockTime &now, const PRESPsServiceWriterRW *writer) {
    *outNewSnooze = QAVClockTime_ZERO;
    if (PRESPsService_isInfinite(writer->resendMinimumDelay)) {
        *outNewTime = QAVClockTime_INFINITE;
        return;
    }
    QAVClockTime_add(outNewTime, &now, &writer->resendMinimumDelay);
    if (QAVClockTime_compare(&writer->resendMaximumDelay, &writer->resendMinimumDelay) > 0) {
        QAVClockTime span = {};
        QAVClockTime_subtract(&span, &writer->resendMaximumDelay, &writer->resendMinimumDelay);
        QAVOsapiHost_getRandomTime(outNewSnooze, &span);
    }
}

}  // namespace

int PRESPsService_onWriterResendEvent(QAVEventGeneratorListener *listener, QAVClockTime *outNewTime,
                                      QAVClockTime *outNewSnooze, const QAVClockTime *now,
                                      const QAVClockTime *, const QAVClockTime *, const void *storage,
                                      REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESPsService_onWriterResendEvent";
    auto *service = static_cast<PRESPsService *>(listener->listenerData);
    const PRESPsServiceEndpointEventStorage event = PRESPsService_readEndpointStorage(storage);
    PRESPsServiceCursorStack cursors;
    REDACursor *cursor = nullptr;
    auto *writer = static_cast<PRESPsServiceWriterRW *>(PRESPsService_claimEndpoint(
        service, cursors, &cursor, {&service->writerTable, PRES_PS_SERVICE_WRITER_TABLE}, event.recordWR,
        METHOD_NAME, worker));
    if (writer == nullptr) {
        return 0;
    }
    int result = 0;
    do {
        if (writer->handle->head.state != PRES_ENTITY_STATE_ENABLED) {
            break;
        }
        const MIGGuid &guid = writer->handle->head.guid;
        PRESPsService_log(QAVLog_LEVEL_PERIODIC, METHOD_NAME, &PRES_PS_SERVICE_RESEND_EVENT_xxx,
                          guid.prefix.hostId, guid.prefix.appId, guid.prefix.instanceId);
        if (event.epoch != writer->resendEpoch || writer->resendCount <= 0) {
            break;
        }
        WriterHistorySample *sample = nullptr;
        if (!PRESPsService_requestNewestSample(writer->historyDriver, &sample, now, worker)) {
            PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ANY_FAILURE_s, "requestData");
            // The event ends here: no count may stay behind for it, or a later request would
            // take this event for pending and never post one.
            writer->resendCount = 0;
            break;
        }
        if (sample == nullptr) {
            // Nothing to send this time; the count waits for a sample.
            PRESPsService_log(QAVLog_LEVEL_WARNING, METHOD_NAME, &QAVLOG_GET_FAILURE_s, "last sample");
        } else {
            PRESPsServiceWriterSample engineSample;
            bool written = PRESPsService_toGeneratorSample(
                &engineSample, sample, writer->historyDriver->encapsulationCount, &writer->lifespan, nullptr);
            if (written) {
                --writer->resendCount;
                // Taken while the record is still ours: the engine's writers may call the
                // service back for this writer.
                const PRESPsWriterResendDestinations destinations = writer->resendDestinations;
                REDACursor_clearReadWriteAreaOwner(cursor);
                written = PRESPsService_resendToEngine(
                    service, writer, destinations, &engineSample.generatorSample, now, METHOD_NAME, worker);
            }
            PRESWriterHistoryDriver_finish(writer->historyDriver, sample, now, worker);
            if (!written) {
                writer->resendCount = 0;  // the event ends: see above
                break;
            }
        }
        PRESPsService_rescheduleResend(outNewTime, outNewSnooze, *now, writer);
        result = 1;
    } while (false);
    REDACursor_finishReadWriteArea(cursor);
    return result;
}

// ---- the periodic clean-up ----

void PRESPsService_cleanup(PRESService *serviceTable, REDAWorker *) {
    const char *const METHOD_NAME = "PRESPsService_cleanup";
    auto *service = reinterpret_cast<PRESPsService *>(serviceTable);
    if (service->enabled == 0) {
        return;
    }
    const unsigned char storage[QAVEventGenerator_STORAGE_SIZE] = {};
    const QAVClockTime zero = QAVClockTime_ZERO;
    QAVEventGenerator *generator = service->facade->eventGenerator;
    if (!generator->postEvent(generator, &zero, &zero, &service->eventListeners.cleanup, storage,
                              PRES_PS_SERVICE_CLEANUP_IDENTITY_SIZE)) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ADD_FAILURE_s, "event");
    }
}

namespace {

// Visits every record of the table (locked for the walk) with visit(record, cursor); false,
// logged, when the walk could not be made or a record could not be claimed.
template <typename Record, typename Visit>
bool PRESPsService_walkEndpoints(const PRESPsServiceTable *table, int32_t slot, const char *tableName,
                                 const char *methodName, REDAWorker *worker, Visit visit) {
    PRESPsServiceCursorStack cursors;
    REDACursor *cursor =
        cursors.push(PRESPsService_startCursor(table, slot, tableName, true, methodName, worker));
    if (cursor == nullptr) {
        return false;
    }
    while (REDACursor_gotoNext(cursor)) {
        auto *record = static_cast<Record *>(REDACursor_modifyReadWriteArea(cursor));
        if (record == nullptr) {
            PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &REDA_TABLE_MODIFY_FAILURE_s, tableName);
            return false;
        }
        if (record->handle->head.state == PRES_ENTITY_STATE_ENABLED) {
            visit(record);
        }
        REDACursor_finishReadWriteArea(cursor);
    }
    return true;
}

void PRESPsService_cleanupReader(PRESPsServiceReaderRW *reader, const QAVClockTime &now, REDAWorker *worker) {
    uint16_t stateMask = reader->readTrigger.stateMask;
    PRESQuerySlotChanges changes = {};
    // The keyed queue: everything expired as of now, nothing to recompute, no force (a queue
    // without expiration checks has nothing to do).
    const bool pruned =
        PRESPsService_isKeylessReader(reader->handle->head.guid.objectId)
            ? PRESPsReaderQueue_pruneAndUpdate(reader->queue, &now, &stateMask, &changes, worker)
            : PRESCstReaderCollator_pruneAndUpdate(reader->collator, &now, 0, 0, nullptr,
                                                   PRES_CST_READER_COLLATOR_PRUNE_WRITER, nullptr, 0,
                                                   &stateMask, &changes) != 0;
    if (pruned) {
        PRESPsReader_applyStates(reader, stateMask, changes, worker);
    }
}

}  // namespace

int PRESPsService_onCleanupEvent(QAVEventGeneratorListener *listener, QAVClockTime *, QAVClockTime *,
                                 const QAVClockTime *now, const QAVClockTime *, const QAVClockTime *,
                                 const void *, REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESPsService_cleanup";
    auto *service = static_cast<PRESPsService *>(listener->listenerData);
    if (service->enabled == 0) {
        return 0;
    }
    const QAVClockTime time = *now;
    const bool writersDone = PRESPsService_walkEndpoints<PRESPsServiceWriterRW>(
        &service->writerTable, PRES_PS_SERVICE_CLEANUP_WRITER_CURSOR, PRES_PS_SERVICE_WRITER_TABLE,
        METHOD_NAME, worker, [&](PRESPsServiceWriterRW *writer) {
            PRESWriterHistoryDriver_pruneLifespanExpiredEntries(writer->historyDriver, &time, 0);
        });
    if (!writersDone) {
        return 0;  // a failure ends the clean-up of both tables
    }
    PRESPsService_walkEndpoints<PRESPsServiceReaderRW>(
        &service->readerTable, PRES_PS_SERVICE_CLEANUP_READER_CURSOR, PRES_PS_SERVICE_READER_TABLE,
        METHOD_NAME, worker,
        [&](PRESPsServiceReaderRW *reader) { PRESPsService_cleanupReader(reader, time, worker); });
    return 0;
}
