#pragma once
// Reading and taking through a local reader: the road from the application to the reader's
// queue (the keyed collator or the keyless queue, chosen by the kind octet of the reader's object
// id), the return of a loan, copying lent samples out, and the keys and handles of instances.
//
// Every operation runs in one frame: the worker's first "pres psReader" cursor is started, moved
// to the reader's record through the handle's weak reference and the record claimed, which enters
// its exclusive area (the queue never locks: that area guards it, the reader's statuses and its
// conditions); the cursor is finished at the end whatever the outcome. After each read, take and
// finish the reader's conditions follow the states the queue reported; after each read and take
// the data-available statuses are cleared.
//
// A successful read or take with count 0 lent nothing. Otherwise the caller owns the sample
// array, the info array and the token until it hands all of them, with the count, to
// PRESPsReader_finish.

#include <cstdint>

#include "pres/reader/reader_state.h"
#include "writer_history/pres_common/pres_common.h"

struct PRESCondition;
struct PRESPsReader;
struct REDAWorker;

// Failure codes of the reader operations beside those of pres_common.h.
constexpr int32_t PRES_RETCODE_NO_INSTANCE = 0x020D1009;
// A condition of another reader (and the failures of the conditions' own preconditions).
constexpr int32_t PRES_RETCODE_READER_PRECONDITION_NOT_MET = 0x020D1014;

// ---- read and take ----

// failReason may be NULL; the queue stores OK or OUT_OF_RESOURCES in it (the latter with the
// samples it could lend). maxSamples -1: no limit; masks of PRESInstanceState bits, -1 any;
// querySlot -1: none.
bool PRESPsReader_takeI(PRESPsReader *reader, int32_t *failReason, void ***samples, int32_t *count,
                        PRESSampleInfo ***infos, PRESPsReaderLoanToken *token, int32_t maxSamples,
                        int32_t sampleStateMask, int32_t viewStateMask, int32_t instanceStateMask,
                        int32_t querySlot, REDAWorker *worker);
bool PRESPsReader_readI(PRESPsReader *reader, int32_t *failReason, void ***samples, int32_t *count,
                        PRESSampleInfo ***infos, PRESPsReaderLoanToken *token, int32_t maxSamples,
                        int32_t sampleStateMask, int32_t viewStateMask, int32_t instanceStateMask,
                        int32_t querySlot, REDAWorker *worker);
bool PRESPsReader_take(PRESPsReader *reader, int32_t *failReason, void ***samples, int32_t *count,
                       PRESSampleInfo ***infos, PRESPsReaderLoanToken *token, int32_t maxSamples,
                       int32_t sampleStateMask, int32_t viewStateMask, int32_t instanceStateMask,
                       REDAWorker *worker);
bool PRESPsReader_read(PRESPsReader *reader, int32_t *failReason, void ***samples, int32_t *count,
                       PRESSampleInfo ***infos, PRESPsReaderLoanToken *token, int32_t maxSamples,
                       int32_t sampleStateMask, int32_t viewStateMask, int32_t instanceStateMask,
                       REDAWorker *worker);

// The samples of one instance. detailedFailure (may be NULL) is set to ERROR on entry and to
// PRES_RETCODE_NO_INSTANCE when the keyed queue does not know the instance.
bool PRESPsReader_takeInstance(PRESPsReader *reader, int32_t *failReason, int32_t *detailedFailure,
                               void ***samples, int32_t *count, PRESSampleInfo ***infos,
                               PRESPsReaderLoanToken *token, int32_t maxSamples,
                               const PRESInstanceHandle *instance, int32_t sampleStateMask,
                               int32_t viewStateMask, int32_t instanceStateMask, REDAWorker *worker);
bool PRESPsReader_readInstance(PRESPsReader *reader, int32_t *failReason, int32_t *detailedFailure,
                               void ***samples, int32_t *count, PRESSampleInfo ***infos,
                               PRESPsReaderLoanToken *token, int32_t maxSamples,
                               const PRESInstanceHandle *instance, int32_t sampleStateMask,
                               int32_t viewStateMask, int32_t instanceStateMask, REDAWorker *worker);

// The samples of the first instance after previousInstance (the nil handle: from the start)
// that has any.
bool PRESPsReader_takeNextInstanceI(PRESPsReader *reader, int32_t *failReason, void ***samples,
                                    int32_t *count, PRESSampleInfo ***infos, PRESPsReaderLoanToken *token,
                                    int32_t maxSamples, const PRESInstanceHandle *previousInstance,
                                    int32_t sampleStateMask, int32_t viewStateMask, int32_t instanceStateMask,
                                    int32_t querySlot, REDAWorker *worker);
bool PRESPsReader_readNextInstanceI(PRESPsReader *reader, int32_t *failReason, void ***samples,
                                    int32_t *count, PRESSampleInfo ***infos, PRESPsReaderLoanToken *token,
                                    int32_t maxSamples, const PRESInstanceHandle *previousInstance,
                                    int32_t sampleStateMask, int32_t viewStateMask, int32_t instanceStateMask,
                                    int32_t querySlot, REDAWorker *worker);
bool PRESPsReader_takeNextInstance(PRESPsReader *reader, int32_t *failReason, void ***samples, int32_t *count,
                                   PRESSampleInfo ***infos, PRESPsReaderLoanToken *token, int32_t maxSamples,
                                   const PRESInstanceHandle *previousInstance, int32_t sampleStateMask,
                                   int32_t viewStateMask, int32_t instanceStateMask, REDAWorker *worker);
bool PRESPsReader_readNextInstance(PRESPsReader *reader, int32_t *failReason, void ***samples, int32_t *count,
                                   PRESSampleInfo ***infos, PRESPsReaderLoanToken *token, int32_t maxSamples,
                                   const PRESInstanceHandle *previousInstance, int32_t sampleStateMask,
                                   int32_t viewStateMask, int32_t instanceStateMask, REDAWorker *worker);

// Through a read or query condition of this reader (its masks and query slot); another reader's
// condition fails with PRES_RETCODE_READER_PRECONDITION_NOT_MET.
bool PRESPsReader_takeWCondition(PRESPsReader *reader, int32_t *failReason, void ***samples, int32_t *count,
                                 PRESSampleInfo ***infos, PRESPsReaderLoanToken *token, int32_t maxSamples,
                                 PRESCondition *condition, REDAWorker *worker);
bool PRESPsReader_readWCondition(PRESPsReader *reader, int32_t *failReason, void ***samples, int32_t *count,
                                 PRESSampleInfo ***infos, PRESPsReaderLoanToken *token, int32_t maxSamples,
                                 PRESCondition *condition, REDAWorker *worker);
bool PRESPsReader_takeNextInstanceWCondition(PRESPsReader *reader, int32_t *failReason, void ***samples,
                                             int32_t *count, PRESSampleInfo ***infos,
                                             PRESPsReaderLoanToken *token, int32_t maxSamples,
                                             const PRESInstanceHandle *previousInstance,
                                             PRESCondition *condition, REDAWorker *worker);
bool PRESPsReader_readNextInstanceWCondition(PRESPsReader *reader, int32_t *failReason, void ***samples,
                                             int32_t *count, PRESSampleInfo ***infos,
                                             PRESPsReaderLoanToken *token, int32_t maxSamples,
                                             const PRESInstanceHandle *previousInstance,
                                             PRESCondition *condition, REDAWorker *worker);

// One NOT_READ sample of any view and instance state, copied into destinationSample (when it
// carries data) and destinationInfo; nothing stays lent. *found tells whether one was.
bool PRESPsReader_takeNextSample(PRESPsReader *reader, int *found, void *destinationSample,
                                 DDS_SampleInfo *destinationInfo, REDAWorker *worker);
bool PRESPsReader_readNextSample(PRESPsReader *reader, int *found, void *destinationSample,
                                 DDS_SampleInfo *destinationInfo, REDAWorker *worker);

// Returns a loan. When the frame fails (logged) the loan stays with the caller.
void PRESPsReader_finish(PRESPsReader *reader, void **samples, int32_t count, PRESSampleInfo **infos,
                         PRESPsReaderLoanToken token, REDAWorker *worker);

// ---- copies, keys and handles ----

// Copies samples[0..count) into destination at steps of elementSize with the type plug-in's
// copy; false at the first copy that fails (the earlier ones stay copied).
bool PRESPsReader_copyToSampleArray(PRESPsReader *reader, void *destination, void **samples,
                                    int32_t elementSize, int32_t count, REDAWorker *worker);
// The key of an instance into keyHolder (key kind 1: its key hash with the octets of each
// 32-bit word reversed, 16 octets). A keyless reader succeeds and leaves keyHolder alone;
// failReason (may be NULL) is ERROR on entry, PRES_RETCODE_NO_INSTANCE for an unknown instance.
bool PRESPsReader_getReaderKey(PRESPsReader *reader, int32_t *failReason, void *keyHolder,
                               const PRESInstanceHandle *instance, REDAWorker *worker);
// The handle of the instance of keyHolder's key; the nil handle (16 zero octets, length 16, not
// valid) when there is none or the reader has no key.
void PRESPsReader_lookupInstance(PRESPsReader *reader, const void *keyHolder, PRESInstanceHandle *instance,
                                 REDAWorker *worker);
