#pragma once
// The record steps the strict reliable and best-effort reader services take the same way on
// their two tables: starting a worker's cursor, walking the remote writers of one reader (the
// remote-writer key is five words, the reader's object id first and hashed, so a reader's
// writers share a bucket and follow {reader, 0, 0, 0, 0} in order), finding one by GUID,
// claiming a reader or a {reader, remote writer} pair by the reader's weak reference, and
// reading or replacing the statistics the claimed records hold.

#include <cstddef>
#include <cstdint>

#include "platform/reda/ordered_data_type.h"
#include "platform/reda/weak_reference.h"
#include "wire/cdr/rtps_primitives.h"
#include "wire/mig/interpreter.h"

struct COMMENDLocalReaderStatistics;
struct COMMENDMatchedPublicationStatistics;
struct REDACursor;
struct REDACursorPerWorker;
struct REDADatabase;
struct REDAExclusiveArea;
struct REDAWorker;

// How a reader service's tables are reached, and where its read-write areas keep statistics.
struct COMMENDReaderTables {
    uint32_t submodule;  // COMMEND_SUBMODULE_*: under which the steps log their failures
    REDACursorPerWorker *readerCursorPerWorker;
    const char *readerTableName;
    REDACursorPerWorker *remoteWriterCursorPerWorker;
    const char *remoteWriterTableName;
    size_t readerStatisticsOffset;        // of COMMENDLocalReaderStatistics in the reader's area
    size_t remoteWriterStatisticsOffset;  // of COMMENDMatchedPublicationStatistics in the pair's
    const char *readerClaimFailureText;   // "%s" of the "!%s\n" when the reader's area is refused
};

// The read-only and read-write areas of a reader service's two tables, by name.
struct COMMENDReaderTableLayout {
    const char *readerTableName;
    REDAOrderedDataType readerRO;
    REDAOrderedDataType readerRW;
    const char *remoteWriterTableName;
    REDAOrderedDataType remoteWriterRO;
    REDAOrderedDataType remoteWriterRW;
};

// The service record's fields the creation fills: the first and second cursors of each table,
// then the database once everything is made.
struct COMMENDReaderTableSlots {
    REDADatabase **database;
    REDACursorPerWorker **readerCursorPerWorker;
    REDACursorPerWorker **remoteWriterCursorPerWorker;
    REDACursorPerWorker **readerCursorPerWorker2;
    REDACursorPerWorker **remoteWriterCursorPerWorker2;
};

// Creates the reader table (keyed by the reader's object id) and the remote-writer table (the
// five-word key, hashed on the reader) under tableExclusiveArea, with settings: eight integers
// {reader pool initial, maximal, increment, hash buckets, the same for remote writers}, then
// two cursors per worker of each, and sets the database slot. false when a step failed (logged
// under the submodule): what was made is given back, the tables removed and the slots left
// empty, so the caller only frees its record.
bool COMMENDReaderTables_create(const COMMENDReaderTableLayout *layout, const COMMENDReaderTableSlots *slots,
                                REDADatabase *database, const int32_t *settings,
                                REDAExclusiveArea *tableExclusiveArea, uint32_t submodule,
                                const char *methodName, REDAWorker *worker);

// Removes both tables, the remote writers' first, each locked through its first cursor;
// failures logged.
void COMMENDReaderTables_remove(const COMMENDReaderTables *tables, const char *methodName,
                                REDAWorker *worker);
// Destroys the cursors the creation made (none without a database).
void COMMENDReaderTables_destroyCursors(const COMMENDReaderTableSlots *slots);

// setLastReceivedSn of a service without a receive window: "invalid %s\n" ("operation") under the
// submodule, reason 4, false.
bool COMMENDReaderTables_refuseLastReceivedSn(uint32_t submodule, const char *methodName,
                                              int32_t *failReason);

// The worker's cursor of the per-worker object, started; NULL ("!start %s\n" with the table's
// name, under the submodule) when it cannot be.
REDACursor *COMMENDReaderTables_startCursor(uint32_t submodule, REDACursorPerWorker *cursorPerWorker,
                                            const char *tableName, const char *methodName,
                                            REDAWorker *worker);
// Finishes what was started of the two cursors, the remote writers' first.
void COMMENDReaderTables_finishBoth(REDACursor *readers, REDACursor *writers);

bool COMMENDReaderTables_sameGuid(const MIGGuid *a, const MIGGuid *b);
// Positions a started remote-writer cursor on the first, or the next, remote writer of the
// reader; false when there is none (more).
bool COMMENDReaderTables_gotoFirstWriter(REDACursor *writers, uint32_t readerObjectId);
bool COMMENDReaderTables_nextWriter(REDACursor *writers, uint32_t readerObjectId);

// The interpreter key of a {reader, remote writer} pair, and its text for messages
// ("0xhost.app.instance.object 0xreader"); text returned.
MIGInterpreterListenerKey COMMENDReaderTables_listenerKey(uint32_t readerObjectId, const MIGGuid *writerGuid);
const char *COMMENDReaderTables_keyText(uint32_t readerObjectId, const MIGGuid *writerGuid, char *text,
                                        size_t size);

// Removes the remote-writer record the (locked) cursor is on, then the pair's interpreter
// listener; false, logged, at the first that fails.
bool COMMENDReaderTables_removeCurrentWriter(const COMMENDReaderTables *tables, REDACursor *writers,
                                             MIGInterpreter *interpreter, uint32_t readerObjectId,
                                             const MIGGuid *writerGuid, const char *methodName,
                                             REDAWorker *worker);

// Claims the reader's read-write area by weak reference through the first reader cursor
// (*cursor, NULL or started, for the caller to finish); NULL when it cannot, logged when asked.
void *COMMENDReaderTables_claimReader(const COMMENDReaderTables *tables, REDACursor **cursor,
                                      const REDAWeakReference *readerWR, bool logFailures,
                                      const char *methodName, REDAWorker *worker);
// Claims the read-write area of the reader's remote writer of the GUID through the first
// cursors (*readers, *writers for the caller to finish): 1 claimed (*rw), 0 none matched, -1
// failure.
int COMMENDReaderTables_claimMatched(const COMMENDReaderTables *tables, REDACursor **readers,
                                     REDACursor **writers, void **rw, const MIGGuid *writerGuid,
                                     const REDAWeakReference *readerWR, const char *methodName,
                                     REDAWorker *worker);

// The statistics of a claimed reader, or pair: copied to *out (their changes then cleared when
// asked) when out is given, replaced by *in when in is. False when the reader cannot be
// claimed; a reader without the remote writer leaves the matched ones untouched and is true.
bool COMMENDReaderTables_localStatistics(const COMMENDReaderTables *tables, COMMENDLocalReaderStatistics *out,
                                         const COMMENDLocalReaderStatistics *in, int clearChanges,
                                         const REDAWeakReference *readerWR, const char *methodName,
                                         REDAWorker *worker);
bool COMMENDReaderTables_matchedStatistics(const COMMENDReaderTables *tables,
                                           COMMENDMatchedPublicationStatistics *out,
                                           const COMMENDMatchedPublicationStatistics *in, int clearChanges,
                                           const MIGGuid *writerGuid, const REDAWeakReference *readerWR,
                                           const char *methodName, REDAWorker *worker);
