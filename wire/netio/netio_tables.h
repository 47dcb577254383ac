#pragma once
// What the network receiver and sender share about their tables, and the cursor guard of the
// network I/O layer. The receiver and the sender each keep two tables of the participant's
// database, built the same way:
// - a table keyed by QAVNetioLocatorResourceKey (entry ports, destinations), in which a head
//   record {locator info, invalid reference} counts the additions of one locator info and is
//   followed in key order by one member record {info, resource reference} per transport
//   resource that serves it (the invalid reference sorts before every valid one);
// - a table of those transport resources, keyed by a running number, whose read-only area is
//   a QAVNetioTransportResource and whose read-write area counts the member records using it.
// This module holds those records and the steps that both take in the same way: making the
// tables (and undoing that), counting a head's additions, walking and removing its members,
// walking the routes that cover a locator. What a resource is, and how it is shared, released
// or destroyed, stays with its owner.
//
// Helpers that log take the caller's submodule bit of QAVLog_g_maskNetio and method name: each
// line is logged under the caller's name and filtered by the caller's mask as before.

#include <cstdint>

#include "platform/log/log.h"
#include "platform/reda/database.h"  // REDACursorPerWorker, for the start in line
#include "platform/reda/fast_buffer_pool.h"
#include "platform/reda/ordered_data_type.h"
#include "platform/reda/table.h"
#include "platform/reda/weak_reference.h"
#include "wire/netio/configurator.h"
#include "wire/netio/transport_plugin.h"

struct REDACursor;
struct REDACursorPerWorker;
struct REDADatabase;
struct REDAExclusiveArea;
struct REDAWorker;

// Called once, when the last of an object's tables has been finalized (receiver, sender).
typedef void (*QAVNetioStopListenerFunction)(void *stoppedObject, void *parameter, REDAWorker *worker);
struct QAVNetioStopListener {
    QAVNetioStopListenerFunction onStopped;  // NULL: nobody to tell
    void *parameter;
};

// Key of the entry-port table and of the sender's destination table. Order: locator (class,
// address, port; no encapsulations), transport priority (signed), alias list, then the
// reference (index signed first, so the invalid reference sorts first).
struct QAVNetioLocatorResourceKey {
    QAVNetioLocatorInfo locatorInfo;
    REDAWeakReference resourceWR;  // invalid in a head record
};

int32_t QAVNetioLocatorResourceKey_compare(const void *left, const void *right);
void QAVNetioLocatorInfo_print(const QAVNetioLocatorInfo *locatorInfo, const char *label, int indent);
// Takes a QAVNetioLocatorResourceKey (the key print function of both tables).
void QAVNetioLocatorResourceKey_print(const void *key, const char *label, int indent);

// Read-only area of a receive (or send) resource record; never changes while the record lives.
struct QAVNetioTransportResource {
    VORN_Transport_Plugin *transport;
    void *resourceStorage;  // the transport's handle of the resource
};

void QAVNetioTransportResource_print(const void *resource, const char *label, int indent);

// Area types of the tables ------------------------------------------------------------------

extern const REDAOrderedDataType QAVNetioTables_g_resourceNumberType;      // unsigned 32-bit key
extern const REDAOrderedDataType QAVNetioTables_g_transportResourceType;   // QAVNetioTransportResource
extern const REDAOrderedDataType QAVNetioTables_g_locatorResourceKeyType;  // QAVNetioLocatorResourceKey
extern const REDAOrderedDataType QAVNetioTables_g_refCountType;            // signed 32-bit "refCount"

// Cursors -----------------------------------------------------------------------------------

// Finishes the cursors it was given, last started first, on every exit of the scope.
class QAVNetioCursorGuard {
public:
    QAVNetioCursorGuard() = default;
    QAVNetioCursorGuard(const QAVNetioCursorGuard &) = delete;
    QAVNetioCursorGuard &operator=(const QAVNetioCursorGuard &) = delete;
    ~QAVNetioCursorGuard() { finishAll(); }
    void push(REDACursor *cursor) { cursors_[count_++] = cursor; }
    void finishAll();
    // For callees that push on a caller's stack (QAVNetioConfigurator_startMatch).
    REDACursor **stack() { return cursors_; }
    int32_t *count() { return &count_; }

private:
    REDACursor *cursors_[4] = {};
    int32_t count_ = 0;
};

// The whole way of QAVNetioTables_startCursor (the cursor made, started, locked, or the failure
// logged); call that.
REDACursor *QAVNetioTables_startCursorSlowly(QAVNetioCursorGuard &guard, REDACursorPerWorker *cursorPerWorker,
                                             const char *tableName, bool lock, uint32_t submodule,
                                             const char *methodName, REDAWorker *worker, int32_t *failReason);
// The worker's cursor on the table, started (and locked when asked) and pushed on the guard;
// NULL, logged ("!start %s\n", "!lock %s\n" with the table's name), when it cannot be. The
// start's fail reason goes to *failReason when given.
// In line: every send starts one (and every received message). The worker's cursor, made and not
// in use, without the table's lock, starts without a call; anything else, a failed start too,
// goes the whole way (which starts the cursor again, and logs and reports its failure).
inline REDACursor *QAVNetioTables_startCursor(QAVNetioCursorGuard &guard,
                                              REDACursorPerWorker *cursorPerWorker, const char *tableName,
                                              bool lock, uint32_t submodule, const char *methodName,
                                              REDAWorker *worker, int32_t *failReason = NULL) {
    if (!lock && cursorPerWorker != NULL) {
        if (REDACursor *cursor = REDACursorPerWorker_startInline(cursorPerWorker, worker)) [[likely]] {
            guard.push(cursor);
            return cursor;
        }
    }
    return QAVNetioTables_startCursorSlowly(guard, cursorPerWorker, tableName, lock, submodule, methodName,
                                            worker, failReason);
}
// Locks the cursor's table; false, logged ("!lock %s\n"), when refused.
bool QAVNetioTables_lock(REDACursor *cursor, const char *tableName, uint32_t submodule,
                         const char *methodName);
// Requires: the table locked. False, logged ("!remove table %s\n"), when it cannot be removed.
bool QAVNetioTables_removeTable(REDACursor *cursor, const char *tableName, uint32_t submodule,
                                const char *methodName);

// Records -----------------------------------------------------------------------------------

// In line: the receive loop asks it three times for every message.
inline bool QAVNetioTables_isValidWR(const REDAWeakReference *reference) {
    return reference->manager != NULL && reference->index != -1;
}
// The head key of a locator info: a copy of the info whose padding and alias-list tail are
// zero, so that equal infos are equal keys, and the invalid reference.
void QAVNetioTables_initHeadKey(QAVNetioLocatorResourceKey *headKey, const QAVNetioLocatorInfo *locatorInfo);
// A member of the head whose info this is: a valid reference and the same locator info. An
// addition in progress inserts a new head's members before the head itself, right after the
// head before it in key order: the info tells them apart.
bool QAVNetioTables_isMemberOf(const QAVNetioLocatorResourceKey *key, const QAVNetioLocatorInfo *headInfo);

// Requires: the cursor started. The record of the reference with its read-write area opened
// for modification (the caller finishes it); NULL, logged ("!goto WR %s\n", "!modify %s\n"),
// when it cannot be had. A stale reference is not logged when quietWhenStale.
void *QAVNetioTables_gotoAndModify(REDACursor *cursor, const REDAWeakReference *reference,
                                   bool quietWhenStale, const char *tableName, uint32_t submodule,
                                   const char *methodName);
// Requires: the cursor on a record. Its reference in *reference and its read-write area opened
// for modification (the caller finishes it); NULL, logged ("!create WR %s\n", "!modify %s\n"),
// when either cannot be had.
void *QAVNetioTables_referenceAndModify(REDACursor *cursor, REDAWeakReference *reference,
                                        const char *tableName, uint32_t submodule, const char *methodName);

// Requires: the key table locked, its cursor on a head record. Gives the head's reference in
// *headWR, counts one more addition of the head and logs reusedTemplate with the table's name
// (level 0x4). False, logged and with nothing counted, on a table failure.
bool QAVNetioTables_reuseHead(REDACursor *cursor, REDAWeakReference *headWR,
                              const QAVLogMessageTemplate *reusedTemplate, const char *tableName,
                              uint32_t submodule, const char *methodName);
// Requires: both tables locked, the key cursor on a head record. Takes back one addition: while
// others remain the new count is logged ("%s ref count %d\n", level 0x4) and *headRemoved is
// false; the last one removes the head record and copies its key to *headKey, for the caller
// to remove its members. False, logged, on a table failure, with the fail reason in
// *failReason (REDA_CURSOR_FAIL_REASON_RECORD_CONFLICT when the count cannot be modified).
bool QAVNetioTables_dropHead(REDACursor *cursor, bool *headRemoved, QAVNetioLocatorResourceKey *headKey,
                             int32_t *failReason, const char *tableName, uint32_t submodule,
                             const char *methodName);
// Requires: the key table locked. Removes the first member record left after the head key and
// gives its resource reference; false when none is left, or (logged, "!remove record %s\n")
// when it cannot be removed. Each call seeks again from the head key: the cursor never steps
// off a removed record.
bool QAVNetioTables_removeNextMember(REDACursor *cursor, const QAVNetioLocatorResourceKey *headKey,
                                     REDAWeakReference *resourceWR, const char *tableName, uint32_t submodule,
                                     const char *methodName);

// Routes ------------------------------------------------------------------------------------

// The transports of the routes of one routing table that cover a locator, route by route
// (the configurator's match walk). Its cursors are finished with the walk.
class QAVNetioRouteWalk {
public:
    QAVNetioRouteWalk(QAVNetioConfigurator *configurator, const QAVNetioLocatorInfo *locatorInfo)
        : configurator_(configurator), locatorInfo_(locatorInfo) {}
    // False when the matching cannot start (not logged here).
    bool start(const char *routingTableName, REDAWorker *worker);
    // The next route that covers the locator: true with its transport (NULL when the route's
    // plug-in cannot be had) and, when aliasList is given, the plug-in's alias list. False at
    // the end of the routes.
    bool next(VORN_Transport_Plugin **transport, QAVNetioAliasList *aliasList, REDAWorker *worker);

private:
    QAVNetioConfigurator *configurator_;
    const QAVNetioLocatorInfo *locatorInfo_;
    QAVNetioCursorGuard guard_;
    REDACursor *routingCursor_ = NULL;
    REDACursor *installedPluginsCursor_ = NULL;
};

// Making and stopping the tables ------------------------------------------------------------

// One of the two tables of a receiver or sender.
struct QAVNetioTableDescription {
    const char *name;
    const REDAOrderedDataType *keyType;
    const REDAOrderedDataType *readOnlyType;  // NULL: no read-only area
    const REDAOrderedDataType *readWriteType;
    const REDAFastBufferPoolGrowthProperty *growth;
    REDACursorPerWorker **cursorPerWorker;  // set to the table's cursor-per-worker
    // Called with the owner for every record the database deletes, once no cursor can stand on
    // it any more; NULL: none.
    REDATableRecordFinalizeFunction onRecordFinalized;
};

// Creates the two tables in order with the owner's exclusive area and finalize callback (the
// owner as parameter), each raising *liveTableCount, then their cursors-per-worker. False,
// logged ("!create table %s\n", "!create worker-specific object\n"), at the first failure;
// tableReferences then holds the tables made, for QAVNetioTables_abandon.
bool QAVNetioTables_create(REDAWeakReference tableReferences[2], int32_t *liveTableCount,
                           const QAVNetioTableDescription tables[2], REDADatabase *database,
                           REDAExclusiveArea *exclusiveArea, REDATableFinalizeFunction onFinalized,
                           void *owner, uint32_t submodule, const char *methodName, REDAWorker *worker);
// Undoes a failed QAVNetioTables_create (and whatever the owner made after it): the
// cursors-per-worker go at once. The owner's record (heap structure) is freed at once when no
// table was made; else the tables made are removed, last first, and the stop listener is
// replaced by one that frees the record: the database finalizes removed tables later and calls
// back with it. The owner's finalize callback must accept that call.
void QAVNetioTables_abandon(void *owner, QAVNetioStopListener *stopListener,
                            const QAVNetioTableDescription tables[2],
                            const REDAWeakReference tableReferences[2], int32_t liveTableCount,
                            REDADatabase *database, REDAWorker *worker);
// The owner's last table is finalized: logs "stopped %s\n" with what (level 0x4) and tells the
// stop listener, the last use of the owner's record (an abandoned owner's listener frees it).
void QAVNetioTables_notifyStopped(void *owner, const QAVNetioStopListener *stopListener, const char *what,
                                  uint32_t submodule, const char *methodName, REDAWorker *worker);
