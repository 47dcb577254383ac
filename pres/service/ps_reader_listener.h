#pragma once
// What the reliability engine's reader services call back: the reader sample listener (new,
// lost and committed samples, free space; the anonymous reader service has its own record with
// only the new-data slot) and the reader activity listener (remote writer activity, response
// timing, first HEARTBEAT). The service installs them in its own record; their listener data
// is the service.
//
// Every callback but the anonymous one is handed the weak reference of a "pres reader matching
// remote writer" record (in the handle's record field), through which it finds the local reader
// and the remote writer; the anonymous one is handed the local reader's own weak reference.
// They run on the engine's receive and event threads with the calling thread's worker.

#include <cstdint>

#include "commend/common/handle.h"
#include "commend/reader/reader_service.h"
#include "platform/osapi/clock.h"
#include "platform/reda/sequence_number.h"

struct PRESQuerySlotChanges;
struct PRESPsServiceReaderMatchKey;
struct PRESPsServiceReaderMatchRW;
struct PRESPsServiceReaderRW;
struct PRESPsServiceRemoteEndpointKey;
struct REDACursor;
struct REDAWorker;

// ---- COMMENDReaderSampleListener of the best-effort and strict reliable reader services ----

// Hands a received sample to the reader's queue; non-zero when the queue took it. receivedSet,
// firstMissingSn and missingCount go to the queue unchanged (the best-effort reader gives NULL,
// the unknown sequence number and -1).
int PRESPsService_readerSampleListenerOnNewData(COMMENDReaderSampleListener *listener,
                                                const MIGSequenceNumberSet *receivedSet,
                                                const REDASequenceNumber *firstMissingSn,
                                                COMMENDReceivedSample *sample, int32_t missingCount,
                                                const QAVClockTime *receptionTime,
                                                const COMMENDPresHandle *match, REDAWorker *worker);
// The samples from firstLostSn on are lost; lostCount of them counted by the engine.
int PRESPsService_readerSampleListenerOnLostData(COMMENDReaderSampleListener *listener,
                                                 const REDASequenceNumber *firstLostSn, int32_t missingCount,
                                                 const QAVClockTime *time, uint32_t lostCount,
                                                 const COMMENDPresHandle *match, REDAWorker *worker);
// Every sample of the remote writer up to sn has been received.
int PRESPsService_readerSampleListenerOnCommitData(COMMENDReaderSampleListener *listener,
                                                   const REDASequenceNumber *sn, int32_t missingCount,
                                                   const QAVClockTime *time, const COMMENDPresHandle *match,
                                                   REDAWorker *worker);
// How many further samples the reader's queue takes from the remote writer; 0 on any failure.
int32_t PRESPsService_readerSampleListenerOnGetFreeCount(COMMENDReaderSampleListener *listener,
                                                         const COMMENDPresHandle *match, REDAWorker *worker);

// ---- COMMENDReaderSampleListener of the anonymous reader service (new data only) ----

// readerHandle names the local reader itself; only keyed readers are served.
int PRESPsService_readerSampleListenerOnNewDataAnon(
    COMMENDReaderSampleListener *listener, const MIGSequenceNumberSet *ignoredSet,
    const REDASequenceNumber *ignoredSn, COMMENDReceivedSample *sample, int32_t ignoredCount,
    const QAVClockTime *receptionTime, const COMMENDPresHandle *readerHandle, REDAWorker *worker);

// ---- COMMENDReaderActivityListener of the strict reliable reader service ----

// Never expected: the reader liveliness checks make matches inactive. Logs and returns 0.
int PRESPsService_readerActivityListenerOnRemoteWriterInactive(COMMENDReaderActivityListener *listener,
                                                               const COMMENDPresHandle *match,
                                                               REDAWorker *worker);
// The remote writer showed activity: an inactive match becomes active again and the remote
// writer's activity time is now.
int PRESPsService_readerActivityListenerOnRemoteWriterActive(COMMENDReaderActivityListener *listener,
                                                             const COMMENDPresHandle *match,
                                                             REDAWorker *worker);
// When to answer a HEARTBEAT: 1 with now + the reader's minimum response delay and the spread up
// to its maximum; 0 when both delays are zero (answer at once) or on failure.
int PRESPsService_readerActivityListenerOnStateRequest(COMMENDReaderActivityListener *listener,
                                                       QAVClockTime *responseTime,
                                                       QAVClockTime *responseSpread, const QAVClockTime *now,
                                                       const COMMENDPresHandle *match, REDAWorker *worker);
// The remote writer's first HEARTBEAT announced lastSn; 1 on success.
int PRESPsService_readerSampleListenerOnFirstHeartbeat(COMMENDReaderActivityListener *listener,
                                                       const COMMENDPresHandle *match,
                                                       const REDASequenceNumber *lastSn, REDAWorker *worker);

// ---- what the reader liveliness checks do to a reader as the callbacks do ----

// Keyless readers keep their remote writers' queues in a PRESPsReaderQueue, every other kind in
// a collator.
bool PRESPsService_isKeylessReader(uint32_t readerObjectId);
// The match's remote writer queue counts as alive again in the reader's queue or collator.
void PRESPsService_activateWriterQueue(PRESPsServiceReaderRW *reader, PRESPsServiceReaderMatchRW *match,
                                       bool keyless);
// The match's committed sequence number, as its writer queue has it.
void PRESPsService_readWriterQueueCommittedSn(PRESPsServiceReaderRW *reader,
                                              PRESPsServiceReaderMatchRW *match, bool keyless);
// Whether the match of another channel of the same remote writer with the same reader is matched
// and active: the pair's liveliness changes only with the first channel that comes alive or the
// last that lapses. siblingCursor is a started cursor on "pres reader matching remote writer"
// other than the one standing on the match; the call moves it.
bool PRESPsService_otherChannelAlive(REDACursor *siblingCursor, const PRESPsServiceReaderMatchKey &matchKey,
                                     const PRESPsServiceRemoteEndpointKey &remoteWriterGuid,
                                     int32_t channelCount);
// The reader's new state mask and the triggers of its conditions after a queue operation: the
// read conditions updated (update) or only marked, then each changed query slot from the lowest.
// True when PRESPsReader_firePendingConditionTriggers is to run after the listeners: read
// conditions were marked, or a query slot changed, outside the first round of new data.
bool PRESPsService_applyReaderStates(PRESPsServiceReaderRW *reader, uint16_t stateMask,
                                     const PRESQuerySlotChanges &changedSlots, bool update,
                                     REDAWorker *worker);
