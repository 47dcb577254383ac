#pragma once
// The operations of a local writer that are neither writes nor instance operations: asserting
// its liveliness, asking for a delayed re-send of its newest sample, holding its record's
// exclusive area across calls, listing its matched remote readers and their destinations.
//
// Every operation runs in the frame of the other writer operations: the worker's "pres psWriter"
// cursor goes to the record through the handle's weak reference and claims it; the claim ends
// before the call returns.

#include <cstdint>

#include "platform/osapi/clock.h"
#include "writer_history/pres_common/pres_common.h"

struct PRESPsWriter;
struct QAVNetioLocator;
struct REDACursor;
struct REDAExclusiveArea;
struct REDAWorker;

// The writer's last write time (and, for a user writer, its participant's liveliness) moves to
// now; a writer asserting its liveliness by topic also asks its engine writers to announce it.
// *failReason (0x020D1001 on entry) keeps no other code.
bool PRESPsWriter_assertLiveliness(PRESPsWriter *writer, int32_t *failReason, REDAWorker *worker);

// Asks for count re-sends of the writer's newest sample, each after a delay between
// minimumDelay and maximumDelay. A window that contains the pending one only raises the pending
// count; any other becomes the pending window and (re)schedules the writer's re-send event. A
// maximum delay of zero or a count of 0 asks for nothing. When the event cannot be posted the
// pending window and count stay what they were and the call fails.
bool PRESPsWriter_resend(PRESPsWriter *writer, int32_t *failReason, const QAVClockTime *minimumDelay,
                         const QAVClockTime *maximumDelay, int32_t count, REDAWorker *worker);
// As PRESPsWriter_resend, but the first of the re-sends goes at once (the pending event, if
// any, moves to now) and only the rest wait between minimumDelay and maximumDelay: for a reader
// that has just appeared and should not wait a whole period for the sample.
bool PRESPsWriter_resendAtOnce(PRESPsWriter *writer, int32_t *failReason, const QAVClockTime *minimumDelay,
                               const QAVClockTime *maximumDelay, int32_t count, REDAWorker *worker);

// The exclusive area of the writer's record, or NULL (logged) when the writer is not alive or
// its record cannot be had.
REDAExclusiveArea *PRESPsWriter_getEA(PRESPsWriter *writer, REDAWorker *worker);
// Enter and leave that area for the worker; the area is re-entrant for its owner, so the
// writer's own operations still run while the caller holds it.
bool PRESPsWriter_lock(PRESPsWriter *writer, REDAWorker *worker);
bool PRESPsWriter_unlock(PRESPsWriter *writer, REDAWorker *worker);

// The matched remote readers of the writer, one instance handle (the reader's GUID) at a time.
// begin locks the writer and gives an iterator (the worker's started cursor on "pres writer
// matching remote reader") and, in *count (unless NULL), the service's number of remote readers,
// read apart from the walk: a hint, which readers that come and go may leave below what the
// iteration returns; end finishes the iterator and unlocks the writer.
bool PRESPsWriter_beginGetMatchingPsReaders(PRESPsWriter *writer, REDACursor **iterator, int32_t *count,
                                            REDAWorker *worker);
// false at the end of the table; failReason may be NULL.
bool PRESPsWriter_getNextMatchingPsReader(PRESPsWriter *writer, int32_t *failReason, REDACursor *iterator,
                                          PRESInstanceHandle *handle, REDAWorker *worker);
bool PRESPsWriter_endGetMatchingPsReaders(PRESPsWriter *writer, REDACursor *iterator, REDAWorker *worker);
// The iterator alone, placed before the first record; NULL (logged) when it cannot start.
REDACursor *PRESPsWriter_getMatchingPsReaderIterator(PRESPsWriter *writer, int32_t *count,
                                                     REDAWorker *worker);

// The destinations the writer's engine writers of its first session send to: filled into
// locators (NULL: only counted), the best-effort writer's first, then the reliable writer's.
// The number of destinations; 0 when the writer cannot be locked.
int32_t PRESPsWriter_getMatchedDestinations(PRESPsWriter *writer, QAVNetioLocator *locators,
                                            REDAWorker *worker);
