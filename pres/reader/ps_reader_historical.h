#pragma once
// A local reader's historical data, the last sequence number the application already has of a
// publication, the reader's lock, and the publications it is matched with.
//
// Each operation runs in the reader's frame (ps_reader.h): the worker's first "pres psReader"
// cursor, the record claimed through the handle's weak reference. The matched writers are the
// reader's records in "pres reader matching remote writer", walked with the worker's first cursor
// of that table.

#include <cstdint>

#include "platform/osapi/clock.h"
#include "platform/reda/sequence_number.h"
#include "wire/cdr/rtps_primitives.h"
#include "writer_history/pres_common/pres_common.h"

struct PRESPsReader;
struct REDACursor;
struct REDAExclusiveArea;
struct REDAWorker;

// The reader was destroyed while a thread waited for its historical data.
constexpr int32_t PRES_RETCODE_NOT_ENABLED = 0x020D1004;

// ---- historical data ----

// Blocks until every writer matched with a reliable, non-volatile reader has had what it had
// available when the wait began committed to the reader's queue, or until maxWait passes.
// failReason (may be NULL): ERROR on entry; PRES_RETCODE_TIMEOUT when the time passed first,
// PRES_RETCODE_NOT_ENABLED when the reader was destroyed meanwhile. A best-effort or volatile
// reader succeeds at once; so does every wait after one that saw the data in. Only one thread
// may wait on a reader: a second one fails at once. A wait that did not see the data in (timed
// out) leaves the count to be made again by the next one, which so never succeeds while a
// matched writer's data is still missing.
bool PRESPsReader_waitForHistoricalData(PRESPsReader *reader, int32_t *failReason,
                                        const QAVClockTime *maxWait, REDAWorker *worker);

// ---- the last sequence number the application already has ----

// Tells the strict reliable engine reader that the application has the remote writer's samples
// up to *sn (deferral 0: at once; non-zero: the engine keeps it as its start offset of that
// mode). failReason (may be NULL): ERROR on entry; PRES_RETCODE_READER_PRECONDITION_NOT_MET for a
// reader that is gone or not reliable, and for what the engine refuses as a precondition (a
// negative number, a writer that is not matched, a number set already).
bool PRESPsReader_setLastReceivedSn(PRESPsReader *reader, int32_t *failReason,
                                    const MIGGuid *remoteWriterGuid, int32_t deferral,
                                    const REDASequenceNumber *sn, REDAWorker *worker);

// ---- the reader's lock ----

// The exclusive area of an enabled reader's record (NULL, logged, otherwise).
REDAExclusiveArea *PRESPsReader_getEA(PRESPsReader *reader, REDAWorker *worker);
// Enter and leave that area with the worker. Unlocking a reader that is gone succeeds.
bool PRESPsReader_lock(PRESPsReader *reader, REDAWorker *worker);
bool PRESPsReader_unlock(PRESPsReader *reader, REDAWorker *worker);

// ---- the matched publications ----

// Locks the reader and starts the iterator; *sizeHint (unless NULL) is the remote writers the
// service holds, read apart from the walk: a hint, which writers that come and go may leave
// below what the walk lists. On success the caller ends the walk with
// PRESPsReader_endGetMatchingPsWriters, which unlocks the reader again.
bool PRESPsReader_beginGetMatchingPsWriters(PRESPsReader *reader, REDACursor **iterator, int32_t *sizeHint,
                                            REDAWorker *worker);
// The iterator alone, before the first match (NULL, logged, when it cannot be started).
REDACursor *PRESPsReader_getMatchingPsWriterIterator(PRESPsReader *reader, int32_t *sizeHint,
                                                     REDAWorker *worker);
// The next matched publication's handle (its GUID's four words, each most significant octet
// first); false at the end of the list, and when a match cannot be claimed (failReason ERROR).
bool PRESPsReader_getNextMatchingPsWriter(PRESPsReader *reader, int32_t *failReason, REDACursor *iterator,
                                          PRESInstanceHandle *publicationHandle, REDAWorker *worker);
bool PRESPsReader_endGetMatchingPsWriters(PRESPsReader *reader, REDACursor *iterator, REDAWorker *worker);
