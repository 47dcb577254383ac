/*
 * Carries the shared work of owners that each keep two database tables: making and undoing them,
 * starting cursors, and counting the users of records. Records keyed by QAVNetioLocatorResourceKey
 * form groups: a head with an invalid resource reference and a count of its users, then members
 * with the same locator info and a valid reference. reuseHead adds a user and dropHead takes one
 * away; once dropHead has removed the head, removeNextMember can be called repeatedly to take out
 * the members one by one. Cursors go onto a guard as they are started and are finished together.
 * If create fails, abandon undoes whatever part was made.
 */
#include "wire/netio/netio_tables.h"

#include <cstring>

#include "platform/log/common_messages.h"
#include "platform/osapi/heap.h"
#include "platform/reda/cursor.h"
#include "platform/reda/database.h"
#include "platform/reda/string.h"
#include "platform/reda/worker.h"

#define QAVNetioTables_log(submodule, level, ...) \
    QAVLog_logIf(QAVLog_g_maskNetio, submodule, level, __VA_ARGS__)

namespace {

// Decides which records form a group: locator without its encapsulation ids, then priority, then
// aliases. Two infos that differ only in encapsulation ids give 0 and so share one head.
int32_t QAVNetioTables_compareLocatorInfoI(const QAVNetioLocatorInfo *left,
                                           const QAVNetioLocatorInfo *right) {
    int32_t result = QAVNetioLocator_compare(&left->locator, &right->locator, false);
    if (result != 0) {
        return result;
    }
    if (left->transport_priority != right->transport_priority) {
        return left->transport_priority < right->transport_priority ? -1 : 1;
    }
    return QAVNetioAliasList_compare(&left->aliasList, &right->aliasList);
}

// Orders by address, transport first. The pointers go through uintptr_t because < on pointers to
// unrelated objects has no specified result. The order means nothing outside this process.
int32_t QAVNetioTables_compareTransportResourceI(const void *left, const void *right) {
    const QAVNetioTransportResource *l = static_cast<const QAVNetioTransportResource *>(left);
    const QAVNetioTransportResource *r = static_cast<const QAVNetioTransportResource *>(right);
    const uintptr_t lt = reinterpret_cast<uintptr_t>(l->transport);
    const uintptr_t rt = reinterpret_cast<uintptr_t>(r->transport);
    if (lt != rt) {
        return lt < rt ? -1 : 1;
    }
    const uintptr_t ls = reinterpret_cast<uintptr_t>(l->resourceStorage);
    const uintptr_t rs = reinterpret_cast<uintptr_t>(r->resourceStorage);
    return ls < rs ? -1 : (ls > rs ? 1 : 0);
}

void QAVNetioTables_printRefCountI(const void *value, const char *label, int indent) {
    QAVLog_printInt(value, label != NULL ? label : "refCount", indent, 0);
}

// The read-write area of the record under the cursor, opened for modification; NULL, logged
// ("!modify %s\n"), when another cursor holds it or its area cannot be entered.
void *QAVNetioTables_modifyI(REDACursor *cursor, const char *tableName, uint32_t submodule,
                             const char *methodName) {
    // The area stays open on return; reuseHead and dropHead close it with
    // REDACursor_finishReadWriteArea once the count is changed.
    void *area = REDACursor_modifyReadWriteArea(cursor);
    if (area == NULL) {
        QAVNetioTables_log(submodule, QAVLog_LEVEL_ERROR, methodName, &REDA_TABLE_MODIFY_FAILURE_s,
                           tableName);
    }
    return area;
}

// The stop listener of an owner that gave up on itself after making tables.
void QAVNetioTables_freeAbandonedI(void *owner, void *, REDAWorker *) {
    QAVOsapiHeap_freeStructure(owner);
}

}  // namespace

const REDAOrderedDataType QAVNetioTables_g_resourceNumberType = {
    (int32_t)sizeof(uint32_t), (int32_t)alignof(uint32_t), REDAOrderedDataType_compareUInt,
    REDAOrderedDataType_printUInt};
const REDAOrderedDataType QAVNetioTables_g_transportResourceType = {
    (int32_t)sizeof(QAVNetioTransportResource), (int32_t)alignof(QAVNetioTransportResource),
    QAVNetioTables_compareTransportResourceI, QAVNetioTransportResource_print};
const REDAOrderedDataType QAVNetioTables_g_locatorResourceKeyType = {
    (int32_t)sizeof(QAVNetioLocatorResourceKey), (int32_t)alignof(QAVNetioLocatorResourceKey),
    QAVNetioLocatorResourceKey_compare, QAVNetioLocatorResourceKey_print};
// No compare function: the count sits in a record's read-write area, where reuseHead and dropHead
// change it, and is not part of the key.
const REDAOrderedDataType QAVNetioTables_g_refCountType = {
    (int32_t)sizeof(int32_t), (int32_t)alignof(int32_t), NULL, QAVNetioTables_printRefCountI};

// Comparing and printing --------------------------------------------------------------------

int32_t QAVNetioLocatorResourceKey_compare(const void *left, const void *right) {
    const QAVNetioLocatorResourceKey *l = static_cast<const QAVNetioLocatorResourceKey *>(left);
    const QAVNetioLocatorResourceKey *r = static_cast<const QAVNetioLocatorResourceKey *>(right);
    // The locator info decides first, so the records of one group lie next to each other in key
    // order and the reference only orders them within it. removeNextMember relies on this.
    const int32_t result = QAVNetioTables_compareLocatorInfoI(&l->locatorInfo, &r->locatorInfo);
    if (result != 0) {
        return result;
    }
    return REDAWeakReference_compare(&l->resourceWR, &r->resourceWR);
}

void QAVNetioLocatorInfo_print(const QAVNetioLocatorInfo *locatorInfo, const char *label, int indent) {
    if (QAVLog_printStructHeader(locatorInfo, label, indent) == NULL) {
        return;
    }
    QAVNetioLocator_print(&locatorInfo->locator, "locator", indent + 1);
    REDAString_printIndent(indent + 1);
    QAVLog_print("transport_priority: %d\n", locatorInfo->transport_priority);
    QAVNetioAliasList_print(&locatorInfo->aliasList, "aliasList", indent + 1);
}

void QAVNetioLocatorResourceKey_print(const void *key, const char *label, int indent) {
    const QAVNetioLocatorResourceKey *k = static_cast<const QAVNetioLocatorResourceKey *>(key);
    if (QAVLog_printStructHeader(k, label, indent) == NULL) {
        return;
    }
    QAVNetioLocatorInfo_print(&k->locatorInfo, "locatorInfo", indent + 1);
    REDAWeakReference_print(&k->resourceWR, "resourceWR", indent + 1);
}

void QAVNetioTransportResource_print(const void *resource, const char *label, int indent) {
    const QAVNetioTransportResource *r = static_cast<const QAVNetioTransportResource *>(resource);
    if (QAVLog_printStructHeader(r, label, indent) == NULL) {
        return;
    }
    REDAString_printIndent(indent + 1);
    QAVLog_print("transport: %p\n", (void *)r->transport);
    REDAString_printIndent(indent + 1);
    QAVLog_print("resourceStorage: %p\n", r->resourceStorage);
}

// Cursors -----------------------------------------------------------------------------------

void QAVNetioCursorGuard::finishAll() {
    // The count drops before each finish, so the last cursor started is finished first, and a
    // second call finds count_ at 0 and does nothing.
    while (count_ > 0) {
        REDACursor_finish(cursors_[--count_]);
    }
}

// The cursor is the worker's own, reached through cursorPerWorker, and is finished through the
// guard, not by the caller. NULL comes back for a missing cursorPerWorker, a failed start or a
// failed lock; *failReason concerns the start alone.
REDACursor *QAVNetioTables_startCursorSlowly(QAVNetioCursorGuard &guard, REDACursorPerWorker *cursorPerWorker,
                                             const char *tableName, bool lock, uint32_t submodule,
                                             const char *methodName, REDAWorker *worker,
                                             int32_t *failReason) {
    REDACursor *cursor =
        cursorPerWorker != NULL
            ? static_cast<REDACursor *>(REDAWorker_assertObject(worker, cursorPerWorker->objectPerWorker))
            : NULL;
    if (cursor == NULL || !REDACursor_start(cursor, failReason)) {
        QAVNetioTables_log(submodule, QAVLog_LEVEL_ERROR, methodName, &REDA_TABLE_START_FAILURE_s, tableName);
        return NULL;
    }
    // Pushed before the lock is tried: when the lock fails, the started cursor is already on the
    // guard, whose finishAll will finish it.
    guard.push(cursor);
    if (lock && !QAVNetioTables_lock(cursor, tableName, submodule, methodName)) {
        return NULL;
    }
    return cursor;
}

bool QAVNetioTables_lock(REDACursor *cursor, const char *tableName, uint32_t submodule,
                         const char *methodName) {
    if (!REDACursor_lockTable(cursor)) {
        QAVNetioTables_log(submodule, QAVLog_LEVEL_ERROR, methodName, &REDA_TABLE_LOCK_FAILURE_s, tableName);
        return false;
    }
    return true;
}

bool QAVNetioTables_removeTable(REDACursor *cursor, const char *tableName, uint32_t submodule,
                                const char *methodName) {
    if (!REDACursor_removeTable(cursor, NULL, NULL)) {
        QAVNetioTables_log(submodule, QAVLog_LEVEL_ERROR, methodName, &REDA_TABLE_REMOVE_TABLE_FAILURE_s,
                           tableName);
        return false;
    }
    return true;
}

// Records -----------------------------------------------------------------------------------

void QAVNetioTables_initHeadKey(QAVNetioLocatorResourceKey *headKey, const QAVNetioLocatorInfo *locatorInfo) {
    // locatorInfo must not point into headKey, as this would wipe it before the copy.
    memset(headKey, 0, sizeof(*headKey));
    headKey->locatorInfo.locator = locatorInfo->locator;
    headKey->locatorInfo.transport_priority = locatorInfo->transport_priority;
    QAVNetioAliasList_set(&headKey->locatorInfo.aliasList, locatorInfo->aliasList.value);
    // The invalid reference is what marks a head: isMemberOf turns such a key down, even against
    // its own locator info.
    headKey->resourceWR = REDA_WEAK_REFERENCE_INVALID;
}

bool QAVNetioTables_isMemberOf(const QAVNetioLocatorResourceKey *key, const QAVNetioLocatorInfo *headInfo) {
    return QAVNetioTables_isValidWR(&key->resourceWR) &&
           QAVNetioTables_compareLocatorInfoI(&key->locatorInfo, headInfo) == 0;
}

void *QAVNetioTables_gotoAndModify(REDACursor *cursor, const REDAWeakReference *reference,
                                   bool quietWhenStale, const char *tableName, uint32_t submodule,
                                   const char *methodName) {
    int32_t failReason = 0;
    if (!REDACursor_gotoWeakReference(cursor, &failReason, reference)) {
        // A stale reference means the record is gone, which a caller may expect; with
        // quietWhenStale set, only this reason goes unlogged. NULL is returned either way, so the
        // caller cannot tell it from other failures.
        if (!quietWhenStale || failReason != REDA_CURSOR_FAIL_REASON_STALE_WEAK_REFERENCE) {
            QAVNetioTables_log(submodule, QAVLog_LEVEL_ERROR, methodName, &REDA_TABLE_GOTO_WR_FAILURE_s,
                               tableName);
        }
        return NULL;
    }
    return QAVNetioTables_modifyI(cursor, tableName, submodule, methodName);
}

// Works on the record the cursor already stands on. *reference may be filled in although NULL is
// returned, when the area cannot be opened, so use it only with a non-NULL result.
void *QAVNetioTables_referenceAndModify(REDACursor *cursor, REDAWeakReference *reference,
                                        const char *tableName, uint32_t submodule, const char *methodName) {
    if (!REDACursor_getWeakReference(cursor, NULL, reference)) {
        QAVNetioTables_log(submodule, QAVLog_LEVEL_ERROR, methodName, &REDA_TABLE_CREATE_WR_FAILURE_s,
                           tableName);
        return NULL;
    }
    return QAVNetioTables_modifyI(cursor, tableName, submodule, methodName);
}

bool QAVNetioTables_reuseHead(REDACursor *cursor, REDAWeakReference *headWR,
                              const QAVLogMessageTemplate *reusedTemplate, const char *tableName,
                              uint32_t submodule, const char *methodName) {
    // The reference first: a head counted for a caller who got no reference would never be
    // dropped.
    if (!REDACursor_getWeakReference(cursor, NULL, headWR)) {
        QAVNetioTables_log(submodule, QAVLog_LEVEL_ERROR, methodName, &REDA_TABLE_CREATE_WR_FAILURE_s,
                           tableName);
        return false;
    }
    int32_t *count = static_cast<int32_t *>(QAVNetioTables_modifyI(cursor, tableName, submodule, methodName));
    if (count == NULL) {
        return false;
    }
    ++*count;
    REDACursor_finishReadWriteArea(cursor);
    QAVNetioTables_log(submodule, QAVLog_LEVEL_LOCAL, methodName, reusedTemplate, tableName);
    return true;
}

// Takes one user off the head under the cursor. With a count of 2, remaining is 1 and the head
// stays: the result is true and *headRemoved false. With a count of 1, remaining is 0, so the
// record is removed and *headKey receives its key, ready for removeNextMember. *headKey is not
// written while users remain.
bool QAVNetioTables_dropHead(REDACursor *cursor, bool *headRemoved, QAVNetioLocatorResourceKey *headKey,
                             int32_t *failReason, const char *tableName, uint32_t submodule,
                             const char *methodName) {
    *headRemoved = false;
    int32_t *count = static_cast<int32_t *>(QAVNetioTables_modifyI(cursor, tableName, submodule, methodName));
    if (count == NULL) {
        if (failReason != NULL) {
            *failReason = REDA_CURSOR_FAIL_REASON_RECORD_CONFLICT;
        }
        return false;
    }
    const int32_t remaining = --*count;
    REDACursor_finishReadWriteArea(cursor);
    if (remaining >= 1) {
        QAVNetioTables_log(submodule, QAVLog_LEVEL_LOCAL, methodName, &QAVLOG_REFCOUNT_sd, tableName,
                           remaining);
        return true;
    }
    *headKey = *static_cast<const QAVNetioLocatorResourceKey *>(REDACursor_getKey(cursor));
    // The key is copied out first, since the cursor's key belongs to the record that goes away
    // here.
    if (!REDACursor_removeRecord(cursor, failReason, NULL)) {
        QAVNetioTables_log(submodule, QAVLog_LEVEL_ERROR, methodName, &REDA_TABLE_REMOVE_RECORD_FAILURE_s,
                           tableName);
        return false;
    }
    *headRemoved = true;
    return true;
}

// Removes one member of the group and hands out its resource reference; a caller can repeat it
// until it returns false. The search starts from the head's key, so the head itself has to be
// gone: while it exists, the search lands on it and the result is false. Reaching the members also
// needs valid references to sort after the invalid one in REDAWeakReference_compare.
bool QAVNetioTables_removeNextMember(REDACursor *cursor, const QAVNetioLocatorResourceKey *headKey,
                                     REDAWeakReference *resourceWR, const char *tableName, uint32_t submodule,
                                     const char *methodName) {
    if (!REDACursor_gotoKeyLargerOrEqual(cursor, NULL, headKey)) {
        return false;
    }
    const QAVNetioLocatorResourceKey *key =
        static_cast<const QAVNetioLocatorResourceKey *>(REDACursor_getKey(cursor));
    // When no member is left, the next key in order belongs to another group, whose records must
    // stay.
    if (!QAVNetioTables_isMemberOf(key, &headKey->locatorInfo)) {
        return false;
    }
    *resourceWR = key->resourceWR;
    if (!REDACursor_removeRecord(cursor, NULL, NULL)) {
        QAVNetioTables_log(submodule, QAVLog_LEVEL_ERROR, methodName, &REDA_TABLE_REMOVE_RECORD_FAILURE_s,
                           tableName);
        return false;
    }
    return true;
}

// Routes ------------------------------------------------------------------------------------

bool QAVNetioRouteWalk::start(const char *routingTableName, REDAWorker *worker) {
    // The guard's stack and count are handed down, so that cursors started for the match can be
    // finished with the guard's others. Call this before next, which uses the two cursors set
    // here.
    return QAVNetioConfigurator_startMatch(configurator_, &routingCursor_, &installedPluginsCursor_,
                                           guard_.stack(), guard_.count(), routingTableName, worker);
}

bool QAVNetioRouteWalk::next(VORN_Transport_Plugin **transport, QAVNetioAliasList *aliasList,
                             REDAWorker *worker) {
    REDAWeakReference pluginHandle;
    // The plugin is looked up only after a match, so *transport and *aliasList keep their old
    // values when this returns false.
    if (!QAVNetioConfigurator_gotoNextMatch(configurator_, &pluginHandle, locatorInfo_, routingCursor_,
                                            installedPluginsCursor_, worker)) {
        return false;
    }
    *transport = QAVNetioConfigurator_getTransportPlugin(configurator_, aliasList, NULL, &pluginHandle,
                                                         installedPluginsCursor_);
    return true;
}

// Making and stopping the tables ------------------------------------------------------------

bool QAVNetioTables_create(REDAWeakReference tableReferences[2], int32_t *liveTableCount,
                           const QAVNetioTableDescription tables[2], REDADatabase *database,
                           REDAExclusiveArea *exclusiveArea, REDATableFinalizeFunction onFinalized,
                           void *owner, uint32_t submodule, const char *methodName, REDAWorker *worker) {
    for (int32_t i = 0; i < 2; ++i) {
        tableReferences[i] = REDA_WEAK_REFERENCE_INVALID;
    }
    for (int32_t i = 0; i < 2; ++i) {
        const QAVNetioTableDescription &table = tables[i];
        if (!REDADatabase_createTable(database, &tableReferences[i], table.name, table.keyType,
                                      table.readOnlyType, table.readWriteType, NULL, exclusiveArea,
                                      onFinalized, owner, table.onRecordFinalized, owner, table.growth, NULL,
                                      worker)) {
            QAVNetioTables_log(submodule, QAVLog_LEVEL_ERROR, methodName,
                               &REDA_DATABASE_CREATE_TABLE_FAILURE_s, table.name);
            return false;
        }
        // Counted at once, so that a failure at table 1 leaves a count of 1 and abandon removes
        // only table 0.
        ++*liveTableCount;
    }
    // Both are made before either is checked: the undo destroys whichever exists.
    for (int32_t i = 0; i < 2; ++i) {
        *tables[i].cursorPerWorker = REDADatabase_createCursorPerWorker(database, &tableReferences[i]);
    }
    for (int32_t i = 0; i < 2; ++i) {
        if (*tables[i].cursorPerWorker == NULL) {
            QAVNetioTables_log(submodule, QAVLog_LEVEL_ERROR, methodName, &REDA_WORKER_CREATE_OBJECT_FAILURE);
            return false;
        }
    }
    return true;
}

// Also disposes of owner, so the caller must not use it afterwards.
void QAVNetioTables_abandon(void *owner, QAVNetioStopListener *stopListener,
                            const QAVNetioTableDescription tables[2],
                            const REDAWeakReference tableReferences[2], int32_t liveTableCount,
                            REDADatabase *database, REDAWorker *worker) {
    for (int32_t i = 0; i < 2; ++i) {
        if (*tables[i].cursorPerWorker != NULL) {
            REDADatabase_destroyCursorPerWorker(database, *tables[i].cursorPerWorker);
            *tables[i].cursorPerWorker = NULL;
        }
    }
    // With no table made, there is none whose end could lead to the listener, so owner is freed
    // directly.
    if (liveTableCount == 0) {
        QAVOsapiHeap_freeStructure(owner);
        return;
    }
    *stopListener = QAVNetioStopListener{QAVNetioTables_freeAbandonedI, NULL};
    // Goes from the last table made to the first. Owner is now freed through the listener set
    // above, possibly during this loop, so the loop runs on a count passed by value and reads each
    // table reference before that table is removed.
    for (int32_t i = liveTableCount - 1; i >= 0; --i) {
        // A local cursor is bound for the removal, because the per-worker ones were destroyed
        // above.
        REDACursor cursor{};
        if (REDADatabase_bindCursor(database, &cursor, &tableReferences[i], worker)) {
            if (REDACursor_start(&cursor, NULL) && REDACursor_lockTable(&cursor)) {
                REDACursor_removeTable(&cursor, NULL, NULL);
            }
            REDACursor_finish(&cursor);
            REDACursor_unbind(&cursor);
        }
    }
}

// Has to be the caller's last use of owner: with QAVNetioTables_freeAbandonedI as the listener,
// owner is freed inside this call.
void QAVNetioTables_notifyStopped(void *owner, const QAVNetioStopListener *stopListener, const char *what,
                                  uint32_t submodule, const char *methodName, REDAWorker *worker) {
    QAVNetioTables_log(submodule, QAVLog_LEVEL_LOCAL, methodName, &QAVLOG_STOPPED_s, what);
    const QAVNetioStopListener listener = *stopListener;  // the listener may free the record holding it
    if (listener.onStopped != NULL) {
        listener.onStopped(owner, listener.parameter, worker);
    }
}
