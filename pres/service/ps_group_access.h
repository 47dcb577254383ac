#pragma once
// What the layer above does with a publisher or subscriber as a whole: locking it, walking its
// writers or readers (a subscriber's optionally only those holding samples in given states), the
// subscriber's data-on-readers status and its begin/end access pair, posting a data-on-readers
// notification; and, for a publisher, its coherent sets and its suspension of publications.
//
// Every operation takes the group's handle first and the calling thread's worker last; the
// optional reason out-parameter gets a PRES_RETCODE_* code (PRES_RETCODE_ERROR unless said).
// A group whose handle is being or was destroyed refuses every operation.

#include <cstdint>

#include "pres/service/ps_group.h"
#include "writer_history/pres_common/pres_common.h"

struct MIGGuid;
struct REDACursor;
struct REDAExclusiveArea;
struct REDAWorker;

// An end of access without a begin; a resume without a suspend; an end of coherent changes
// without a begin.
constexpr int32_t PRES_RETCODE_NO_ACCESS_BEGUN = 0x020D1012;
constexpr int32_t PRES_RETCODE_NOT_SUSPENDED = 0x020D1011;
constexpr int32_t PRES_RETCODE_NO_COHERENT_SET_BEGUN = 0x020D1010;

// The status bit a subscriber reports while one of its readers holds data it did not read.
constexpr uint32_t PRES_PS_READER_GROUP_STATUS_DATA_ON_READERS = 0x4;

// ---- locking ----

// The group record's exclusive area; NULL, logged, when the record cannot be had.
REDAExclusiveArea *PRESPsReaderGroup_getEA(PRESPsReaderGroup *group, REDAWorker *worker);
REDAExclusiveArea *PRESPsWriterGroup_getEA(PRESPsWriterGroup *group, REDAWorker *worker);
bool PRESPsReaderGroup_lock(PRESPsReaderGroup *group, REDAWorker *worker);
bool PRESPsReaderGroup_unlock(PRESPsReaderGroup *group, REDAWorker *worker);
bool PRESPsWriterGroup_lock(PRESPsWriterGroup *group, REDAWorker *worker);
bool PRESPsWriterGroup_unlock(PRESPsWriterGroup *group, REDAWorker *worker);

// ---- iteration over a group's members ----
//
// An iterator is the worker's own cursor on "pres psReader" ("pres psWriter"); it lives from
// the begin call to the end call on one worker, which hold the group's lock all that time. A
// step that reaches the end (or fails) rewinds it, so the next step starts again at the first
// member.

// Opens an iterator (memberCount, when given, gets the group's member count); NULL, logged.
REDACursor *PRESPsReaderGroup_getPsReaders(PRESPsReaderGroup *group, int32_t *memberCount,
                                           REDAWorker *worker);
REDACursor *PRESPsWriterGroup_getPsWriters(PRESPsWriterGroup *group, int32_t *memberCount,
                                           REDAWorker *worker);
// Locks the group and opens an iterator (unlocking again when it cannot be opened).
bool PRESPsReaderGroup_beginGetPsReaders(PRESPsReaderGroup *group, REDACursor **iterator,
                                         int32_t *memberCount, REDAWorker *worker);
bool PRESPsWriterGroup_beginGetPsWriters(PRESPsWriterGroup *group, REDACursor **iterator,
                                         int32_t *memberCount, REDAWorker *worker);
// Closes the iterator and unlocks the group.
bool PRESPsReaderGroup_endGetPsReaders(PRESPsReaderGroup *group, REDACursor *iterator, REDAWorker *worker);
bool PRESPsWriterGroup_endGetPsWriters(PRESPsWriterGroup *group, REDACursor *iterator, REDAWorker *worker);

// The next reader of the group in key order, NULL at the end (*reason PRES_RETCODE_OK) or on a
// failure (PRES_RETCODE_ERROR). With onlyWithData, only enabled readers whose queue, refreshed
// now (expired samples pruned, conditions updated), holds samples in the states the three DDS
// masks (-1: any) select.
PRESPsReader *PRESPsReaderGroup_getNextPsReader(PRESPsReaderGroup *group, int32_t *reason,
                                                REDACursor *iterator, int32_t onlyWithData,
                                                int32_t sampleStateMask, int32_t viewStateMask,
                                                int32_t instanceStateMask, REDAWorker *worker);
PRESPsWriter *PRESPsWriterGroup_getNextPsWriter(PRESPsWriterGroup *group, int32_t *reason,
                                                REDACursor *iterator, REDAWorker *worker);

// ---- a subscriber's status and access ----

// PRES_PS_READER_GROUP_STATUS_DATA_ON_READERS while the enabled subscriber has data on readers
// not yet read; else (also on failure) 0.
uint32_t PRESPsReaderGroup_getStatusChange(PRESPsReaderGroup *group, REDAWorker *worker);
// Nested begin/end pairs; an end without a begin fails with PRES_RETCODE_NO_ACCESS_BEGUN.
bool PRESPsReaderGroup_beginAccess(PRESPsReaderGroup *group, int32_t *reason, REDAWorker *worker);
bool PRESPsReaderGroup_endAccess(PRESPsReaderGroup *group, int32_t *reason, REDAWorker *worker);
// Posts the notification of the group's readers on the facade's event thread.
bool PRESPsReaderGroup_notifyPsReaders(PRESPsReaderGroup *group);

// The instance handle of an entity GUID: its four words, most significant octet first.
void PRESPsService_guidToInstanceHandle(const MIGGuid *guid, PRESInstanceHandle *handle);

// ---- a publisher's coherent sets and suspension ----

// Opens a coherent set (nesting counts); the outermost begin of a publisher with coherent
// access marks its writers and has their histories start a set.
bool PRESPsWriterGroup_beginCoherentChanges(PRESPsWriterGroup *publisher, int32_t *reason,
                                            REDAWorker *worker);
// Closes one level; the outermost end of a publisher with coherent access flushes its batching
// writers and has every writer's history close the set, handing the samples that end it to the
// engine. Without a begin: PRES_RETCODE_NO_COHERENT_SET_BEGUN; a flush that found no room in
// time: PRES_RETCODE_TIMEOUT. A failed outermost end keeps the set open, so that the caller
// may end it again: the writers it already closed are not closed twice.
bool PRESPsWriterGroup_endCoherentChanges(PRESPsWriterGroup *publisher, int32_t *reason, REDAWorker *worker);
// Nested suspensions; a resume without a suspend fails with PRES_RETCODE_NOT_SUSPENDED.
bool PRESPsWriterGroup_suspendPublications(PRESPsWriterGroup *publisher, int32_t *reason, REDAWorker *worker);
bool PRESPsWriterGroup_resumePublications(PRESPsWriterGroup *publisher, int32_t *reason, REDAWorker *worker);
