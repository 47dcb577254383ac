#pragma once
// Delivery of the communication statuses of local writers and readers: the listener chain
// (the endpoint's listener, else its group's, else the service's, chosen by their masks), the
// status conditions it raises, and the events that hand the statuses still pending to a
// listener that was installed after they changed.
//
// Every function below that takes an endpoint or group record expects the caller to hold
// the record's exclusive area (the group's), with the cursor's claim dropped before a
// listener is called, so that the listener may reach the record through another cursor.

#include <cstdint>

#include "platform/event/event_generator.h"
#include "platform/osapi/clock.h"
#include "platform/reda/weak_reference.h"
#include "pres/service/ps_status.h"

struct PRESPsReaderGroupRW;
struct PRESPsService;
struct PRESPsServiceReaderRW;
struct PRESPsServiceWriterRW;
struct PRESPsWriterGroupRW;
struct REDAWorker;

// The storage of the notify events: the record's weak reference, then the statuses to
// deliver (only the low 16 bits are read). The rest of the event's storage is zero.
struct PRESPsServiceNotifyEventStorage {
    REDAWeakReference recordWR;
    uint32_t mask;
};
static_assert(sizeof(PRESPsServiceNotifyEventStorage) <= QAVEventGenerator_STORAGE_SIZE,
              "a notify event's storage fits the event");

// The storage of the service listener's notify event: no record, the mask in the fourth word.
struct PRESPsServiceParticipantNotifyEventStorage {
    uint32_t reserved[3];
    uint32_t mask;
};

// The statuses a notify event delivers: the bits of the endpoint statuses kept in records.
constexpr uint32_t PRES_PS_SERVICE_NOTIFY_MASK = 0xFFFF;

// ---- the listener chain ----

// The listener the chain hands a status bit of the writer to: the writer's when its mask has
// the bit, else the group's copy when the group mask has it, else the writer part of the
// service listener when the service mask has it. NULL when the deciding level has no
// listener or no level has the bit: the status is then not delivered.
PRESPsWriterListener *PRESPsService_selectWriterListener(const PRESPsService *service,
                                                         const PRESPsServiceWriterRW *writer,
                                                         uint32_t statusBit);
// The reader twin; readers of kinds 0x3c and 0x3d never get the service listener.
PRESPsReaderListener *PRESPsService_selectReaderListener(const PRESPsService *service,
                                                         const PRESPsServiceReaderRW *reader,
                                                         uint32_t statusBit);

// Hands the writer's status of that bit (0x200, 0x400, 0x100, 0x800, 0x2000 or 0x8000) to the
// chosen listener with its changes, which the record then counts from zero; raises the bit
// on the writer's status condition (pulsed when delivered). An undelivered status keeps its
// changes pending. True when a listener was called; false for any other bit (nothing done).
bool PRESPsService_deliverWriterStatus(PRESPsService *service, PRESPsServiceWriterRW *writer,
                                       uint32_t statusBit, REDAWorker *worker);
// The reader twin for 0x20, 0x40, 0x8, 0x10, 0x2 and 0x4000; 0x80 is handed on to
// PRESPsService_deliverReaderDataAvailable, which also decides data on readers (0x4).
bool PRESPsService_deliverReaderStatus(PRESPsService *service, PRESPsServiceReaderRW *reader,
                                       uint32_t statusBit, REDAWorker *worker);
// New data for a reader whose handle's data-available flag is set: data on readers through the
// group's or the service's onDataOnReaders unless the reader bypasses it, else data available
// through the chain. Updates the reader's and the group's pending flags and raises 0x80 on the
// reader's condition and 0x4 on the group's, both with the delivered value returned.
bool PRESPsService_deliverReaderDataAvailable(PRESPsService *service, PRESPsServiceReaderRW *reader,
                                              REDAWorker *worker);

// ---- pending statuses of one endpoint or of one group's endpoints ----

// Delivers, in their fixed order, the writer's pending statuses whose bits are in the mask;
// returns 1.
int PRESPsService_onNotifyPsWriter(PRESPsServiceWriterRW *writer, PRESPsService *service, uint32_t mask,
                                   REDAWorker *worker);
int PRESPsService_onNotifyPsReader(REDAWorker *worker, PRESPsService *service, PRESPsServiceReaderRW *reader,
                                   uint32_t mask);
// Walks the group's endpoints (the records keyed {group object id, *}) and delivers the
// pending statuses of each enabled one; returns 1. The group's record is held by the caller.
int PRESPsService_onNotifyPsWriterGroup(PRESPsWriterGroupRW *group, PRESPsService *service, uint32_t mask,
                                        REDAWorker *worker);
int PRESPsService_onNotifyPsReaderGroup(PRESPsReaderGroupRW *group, PRESPsService *service, uint32_t mask,
                                        REDAWorker *worker);

// ---- the notify events (the service's timed-event listeners; each returns 0) ----

// Posted when a local writer's or reader's listener is installed.
int PRESPsService_onNotifyPsWriterEndPointListener(QAVEventGeneratorListener *listener,
                                                   QAVClockTime *outNewTime, QAVClockTime *outNewSnooze,
                                                   const QAVClockTime *now, const QAVClockTime *time,
                                                   const QAVClockTime *snooze, const void *storage,
                                                   REDAWorker *worker);
int PRESPsService_onNotifyPsReaderEndPointListener(QAVEventGeneratorListener *listener,
                                                   QAVClockTime *outNewTime, QAVClockTime *outNewSnooze,
                                                   const QAVClockTime *now, const QAVClockTime *time,
                                                   const QAVClockTime *snooze, const void *storage,
                                                   REDAWorker *worker);
// Posted when a group's listener is installed.
int PRESPsService_onNotifyPsWriterGroupListener(QAVEventGeneratorListener *listener, QAVClockTime *outNewTime,
                                                QAVClockTime *outNewSnooze, const QAVClockTime *now,
                                                const QAVClockTime *time, const QAVClockTime *snooze,
                                                const void *storage, REDAWorker *worker);
int PRESPsService_onNotifyPsReaderGroupListener(QAVEventGeneratorListener *listener, QAVClockTime *outNewTime,
                                                QAVClockTime *outNewSnooze, const QAVClockTime *now,
                                                const QAVClockTime *time, const QAVClockTime *snooze,
                                                const void *storage, REDAWorker *worker);
// Posted when the service listener is installed; visits every group. The storage is a
// PRESPsServiceParticipantNotifyEventStorage.
int PRESPsService_onNotifyPsParticipantListener(QAVEventGeneratorListener *listener, QAVClockTime *outNewTime,
                                                QAVClockTime *outNewSnooze, const QAVClockTime *now,
                                                const QAVClockTime *time, const QAVClockTime *snooze,
                                                const void *storage, REDAWorker *worker);
