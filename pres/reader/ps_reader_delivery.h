#pragma once
// What a local reader receives from inside its own participant and what it tells of itself.
//
// PRESPsReader_addSample puts a sample produced by the participant (the discovery plug-ins'
// data of discovered participants and endpoints) into a built-in reader's queue and raises data
// available, sample rejected and sample lost through the listener chain of ps_notify.h. It
// claims the reader's record through a "pres psReader" cursor of its own and drops the claim
// (keeping the record's exclusive area) before any listener runs, so that a listener may read
// or take on the same reader with the cursor the reader operations use.
//
// The status getters copy a status record out of the reader's record; with clearChange set they
// then zero its change counts and reset its bit on the reader's status condition. They work from
// the reader's creation until its destruction (the sample rejected getter also on a reader being
// destroyed).

#include <cstdint>

#include "commend/reader/reader_statistics.h"
#include "pres/reader/cst_reader_collator.h"
#include "pres/service/ps_status.h"
#include "wire/cdr/rtps_primitives.h"

struct PRESPsReader;
struct REDAWorker;

// ---- samples produced inside the participant ----

// Change kinds of PRESPsReader_addSample: those of the keyed queue. A reader without keys keeps
// one implicit instance: it takes an unregister as this writer leaving it, refuses a dispose, and
// takes anything else as a write; it reports no lost sample and no rejected instance.
// copy is called by the queue with (the queue's sample, sample, the type plug-in's endpoint data).
// sample is NULL for a dispose or an unregister; sourceTime NULL when the sample has none.
// writerGuid: the source writer; keyHash: the instance's key hash, network order, which is also
// the GUID of the entity described: a sample about an ignored entity succeeds and adds nothing.
// What the queue cannot store is counted as a rejected sample; the call still succeeds. False,
// logged, when the reader is not enabled or its record cannot be had, and for a dispose on a
// reader without keys.
bool PRESPsReader_addSample(PRESPsReader *reader, PRESCstReaderCollatorCopyFunction copy, const void *sample,
                            const MIGGuid *writerGuid, const MIGKeyHash *keyHash,
                            const QAVClockTime *sourceTime, int32_t changeKind,
                            const QAVClockTime *receptionTime, const QAVClockTime *now, REDAWorker *worker);

// Forgets a gone instance of a keyed reader for good (PRESCstReaderCollator_forgetInstance): the
// discovery plug-ins call it, with no loan of the reader outstanding, once the entity the
// instance describes was removed, so that a long-lived participant does not keep a record for
// every remote entity it has ever seen. False, logged, when the reader is not enabled or its
// record cannot be had; true otherwise, whether or not the instance could go.
bool PRESPsReader_forgetInstance(PRESPsReader *reader, const PRESInstanceHandle *instance,
                                 REDAWorker *worker);

// ---- statuses ----

// Resets PRES_STATUS_SAMPLE_REJECTED; also answers for a reader being destroyed.
bool PRESPsReader_getSampleRejectedStatus(PRESPsReader *reader, PRESSampleRejectedStatus *status,
                                          bool clearChange, REDAWorker *worker);
// Resets PRES_STATUS_REQUESTED_DEADLINE_MISSED.
bool PRESPsReader_getRequestedDeadlineMissedStatus(PRESPsReader *reader, PRESDeadlineMissedStatus *status,
                                                   bool clearChange, REDAWorker *worker);
// Both changes; resets PRES_STATUS_LIVELINESS_CHANGED.
bool PRESPsReader_getLivelinessChangedStatus(PRESPsReader *reader, PRESLivelinessChangedStatus *status,
                                             bool clearChange, REDAWorker *worker);
// Resets PRES_STATUS_REQUESTED_INCOMPATIBLE_QOS.
bool PRESPsReader_getRequestedIncompatibleQosStatus(PRESPsReader *reader, PRESIncompatibleQosStatus *status,
                                                    bool clearChange, REDAWorker *worker);
// Resets PRES_STATUS_SAMPLE_LOST.
bool PRESPsReader_getSampleLostStatus(PRESPsReader *reader, PRESCountStatus *status, bool clearChange,
                                      REDAWorker *worker);
// The total and current changes; resets PRES_STATUS_SUBSCRIPTION_MATCHED.
bool PRESPsReader_getSubscriptionMatchStatus(PRESPsReader *reader, PRESMatchedStatus *status,
                                             bool clearChange, REDAWorker *worker);

// The status bits with pending changes of an enabled reader (data available while its handle's
// flag is set); 0 for any other reader and when the record cannot be had.
uint32_t PRESPsReader_getStatusChange(PRESPsReader *reader, REDAWorker *worker);

// ---- statistics ----

// The queue's statistics (the keyed or the keyless one), not reset; zeros for a destroyed reader.
bool PRESPsReader_getDataReaderCacheStatus(PRESPsReader *reader, PRESCstReaderCollatorStatistics *statistics,
                                           REDAWorker *worker);

// The reliability engine's counters of the reader, then its queue's statistics.
struct PRESDataReaderProtocolStatus {
    COMMENDLocalReaderStatistics engine;
    PRESCstReaderCollatorStatistics queue;
};
// clearChange resets the queue's since-reset counters and is passed on to the engine reader (the
// strict reliable one of a reliable reader, else the best-effort one). False, logged, when the
// engine cannot tell.
bool PRESPsReader_getDataReaderProtocolStatus(PRESPsReader *reader, PRESDataReaderProtocolStatus *status,
                                              bool clearChange, REDAWorker *worker);
// The engine reader's counters for one matched remote writer.
bool PRESPsReader_getMatchedPublicationDataReaderProtocolStatus(PRESPsReader *reader,
                                                                COMMENDMatchedPublicationStatistics *status,
                                                                const MIGGuid *remoteWriterGuid,
                                                                bool clearChange, REDAWorker *worker);
