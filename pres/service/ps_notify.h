#pragma once
// The events that deliver the statuses still pending when a listener is installed: on the
// service, on a group or on a local endpoint. Each is the onEvent of one of the service's
// timed-event listener records (listener data: the service); each returns 0.

#include "platform/event/event_generator.h"

int PRESPsService_onNotifyPsParticipantListener(QAVEventGeneratorListener *listener, QAVClockTime *newTime,
                                                QAVClockTime *newSnooze, const QAVClockTime *now,
                                                const QAVClockTime *time, const QAVClockTime *snooze,
                                                const void *storage, REDAWorker *worker);
int PRESPsService_onNotifyPsReaderGroupListener(QAVEventGeneratorListener *listener, QAVClockTime *newTime,
                                                QAVClockTime *newSnooze, const QAVClockTime *now,
                                                const QAVClockTime *time, const QAVClockTime *snooze,
                                                const void *storage, REDAWorker *worker);
int PRESPsService_onNotifyPsWriterGroupListener(QAVEventGeneratorListener *listener, QAVClockTime *newTime,
                                                QAVClockTime *newSnooze, const QAVClockTime *now,
                                                const QAVClockTime *time, const QAVClockTime *snooze,
                                                const void *storage, REDAWorker *worker);
int PRESPsService_onNotifyPsReaderEndPointListener(QAVEventGeneratorListener *listener, QAVClockTime *newTime,
                                                   QAVClockTime *newSnooze, const QAVClockTime *now,
                                                   const QAVClockTime *time, const QAVClockTime *snooze,
                                                   const void *storage, REDAWorker *worker);
int PRESPsService_onNotifyPsWriterEndPointListener(QAVEventGeneratorListener *listener, QAVClockTime *newTime,
                                                   QAVClockTime *newSnooze, const QAVClockTime *now,
                                                   const QAVClockTime *time, const QAVClockTime *snooze,
                                                   const void *storage, REDAWorker *worker);
