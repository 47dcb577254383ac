// The plug-in manager's life: creation with its pools, listener records and the four discovery
// tables, shutdown, deletion, and the registration of plug-ins and built-in topic readers.

#include "disc/manager/plugin_manager.h"

#include <cstring>

#include "platform/osapi/heap.h"
#include "platform/reda/bucket_hash.h"
#include "platform/reda/database.h"
#include "pres/participant/topic.h"

namespace {

// ---- the tables' data types ----

template <typename Area>
int32_t DISCPluginManager_compareOctets(const void *left, const void *right) {
    // memcmp promises a sign and no particular magnitude, so the result is folded to -1, 0 or 1.
    // Every octet of the area takes part, padding included, so two areas are equal when their
    // whole memory is.
    const int difference = memcmp(left, right, sizeof(Area));
    return difference < 0 ? -1 : (difference > 0 ? 1 : 0);
}

int32_t DISCPluginManager_compareRemoteParticipantRO(const void *left, const void *right) {
    return REDAWeakReference_compare(&static_cast<const DISCRemoteParticipantRO *>(left)->weakReference,
                                     &static_cast<const DISCRemoteParticipantRO *>(right)->weakReference);
}

// Orders by service first and looks at the weak reference just within one service: a record of
// service 0 sorts before one of service 2 whatever their references are.
int32_t DISCPluginManager_compareRemoteEndpointRO(const void *left, const void *right) {
    const auto *l = static_cast<const DISCRemoteEndpointRO *>(left);
    const auto *r = static_cast<const DISCRemoteEndpointRO *>(right);
    if (l->serviceId != r->serviceId) {
        return l->serviceId < r->serviceId ? -1 : 1;
    }
    return REDAWeakReference_compare(&l->weakReference, &r->weakReference);
}

// The registration's address decides; within one registration its own compareCookieKey. Both
// registration kinds begin with {manager, index, data, compareCookieKey}.
int32_t DISCPluginManager_compareCookieKey(const void *left, const void *right) {
    const auto *l = static_cast<const DISCCookieKey *>(left);
    const auto *r = static_cast<const DISCCookieKey *>(right);
    // The addresses are compared as integers because C++ leaves the relational order of pointers
    // to unrelated objects unspecified. Registrations are slots in the manager's own arrays and do
    // not move, so the order stays stable while cookies refer to them.
    const auto leftAddress = reinterpret_cast<uintptr_t>(l->registration);
    const auto rightAddress = reinterpret_cast<uintptr_t>(r->registration);
    if (leftAddress != rightAddress) {
        return leftAddress < rightAddress ? -1 : 1;
    }
    const auto *registration = static_cast<const DISCParticipantDiscoveryPlugin *>(l->registration);
    if (registration == nullptr || registration->compareCookieKey == nullptr) {
        // The array type is spelled out as the template argument so that sizeof yields the full
        // DISC_COOKIE_KEY_SIZE; deducing it from the key arguments would give the size of a
        // pointer. This branch serves plug-ins that supply no comparison, and keys without a
        // registration.
        return DISCPluginManager_compareOctets<uint8_t[DISC_COOKIE_KEY_SIZE]>(l->key, r->key);
    }
    // The plug-in's result may have any magnitude and is folded to -1, 0 or 1. Its function must
    // be a consistent order, since the table finds and places cookies by it.
    const int result = registration->compareCookieKey(registration->data, l->key, r->key);
    return result < 0 ? -1 : (result > 0 ? 1 : 0);
}

// The cookie table's record finalizer: whatever a cookie record still lists goes back to the
// pool. Shutdown empties every cookie before it removes the table, so that a record deleted by
// a database cleanup after the manager's deletion finds nothing to return.
void DISCPluginManager_onCookieRecordFinalize(void *parameter, void *, void *, void *readWriteArea,
                                              REDAWorker *) {
    auto *cookie = static_cast<DISCCookieRW *>(readWriteArea);
    if (cookie == nullptr) {
        return;
    }
    // The parameter is the manager, which createTables hands over together with this finalizer. An
    // empty list is skipped before that pointer is used, so a record whose lists were emptied
    // beforehand can be finalized when the manager no longer exists.
    for (REDAInlineList &list : cookie->lists) {
        if (REDAInlineList_getSize(&list) > 0) {
            DISCPluginManager_emptyCookieList(static_cast<DISCPluginManager *>(parameter), &list);
        }
    }
}

// One table's recipe, from which createTables makes the table and its cursors. The cursors member
// must agree with the spacing of the cursor slots: a table with 2 cursors takes its first slot and
// the one after it.
struct DISCPluginManagerTableLayout {
    const char *name;
    REDAOrderedDataType key;
    REDAOrderedDataType readOnly;  // size 0: none
    REDAOrderedDataType readWrite;
    REDAFastBufferPoolGrowthProperty growth;
    int32_t hashBucketCount;
    REDATableRecordFinalizeFunction finalize;
    int32_t cursors;  // per worker
};

// Turns configured growth into values that agree with each other. The initial count is corrected
// first because the maximum is then measured against it: {initial 0, maximal 0} becomes {1, 1},
// and {32, 8} becomes {32, 32}. A negative maximum becomes -1 and is not raised to the initial
// count; a negative increment becomes -1, while 0 stays 0.
REDAFastBufferPoolGrowthProperty DISCPluginManager_fitGrowth(REDAFastBufferPoolGrowthProperty growth) {
    if (growth.initial < 1) {
        growth.initial = 1;
    }
    if (growth.maximal < 0) {
        growth.maximal = -1;
    } else if (growth.maximal < growth.initial) {
        growth.maximal = growth.initial;
    }
    if (growth.increment < 0) {
        growth.increment = -1;
    }
    return growth;
}

// Fills one layout per table from the manager's property, which must therefore be set before this
// runs. The layouts are indexed by table constant, so the order of the assignments below does not
// matter.
void DISCPluginManager_getTableLayouts(
    const DISCPluginManager *manager, DISCPluginManagerTableLayout layouts[DISC_PLUGIN_MANAGER_TABLE_COUNT]) {
    const DISCPluginManagerProperty &p = manager->property;
    const REDAOrderedDataType guidKey = {MIG_GUID_SIZE, 4, REDAOrderedDataType_compareUInt4,
                                         REDAOrderedDataType_printUInt4};
    // Both endpoint tables share these two areas. The read-only one holds a weak reference, which
    // contains a pointer, and so asks for an alignment of 8 where the read-write one asks for 4.
    const REDAOrderedDataType endpointRO = {static_cast<int32_t>(sizeof(DISCRemoteEndpointRO)), 8,
                                            DISCPluginManager_compareRemoteEndpointRO, nullptr};
    const REDAOrderedDataType endpointRW = {static_cast<int32_t>(sizeof(DISCRemoteEndpointRW)), 4,
                                            DISCPluginManager_compareOctets<DISCRemoteEndpointRW>, nullptr};
    // Two cursors per worker let one worker hold two independent positions in this table at a
    // time; the writer and reader tables get one each.
    layouts[DISC_PLUGIN_MANAGER_TABLE_REMOTE_PARTICIPANTS] = {
        DISC_REMOTE_PARTICIPANTS_TABLE_NAME,
        guidKey,
        {static_cast<int32_t>(sizeof(DISCRemoteParticipantRO)), 8,
         DISCPluginManager_compareRemoteParticipantRO, nullptr},
        {static_cast<int32_t>(sizeof(DISCRemoteParticipantRW)), 4,
         DISCPluginManager_compareOctets<DISCRemoteParticipantRW>, nullptr},
        p.remoteParticipantTableGrowth,
        p.remoteParticipantHashBuckets,
        nullptr,
        2};
    layouts[DISC_PLUGIN_MANAGER_TABLE_REMOTE_WRITERS] = {
        DISC_REMOTE_WRITERS_TABLE_NAME, guidKey, endpointRO, endpointRW, p.remoteWriterTableGrowth,
        p.remoteWriterHashBuckets,      nullptr, 1};
    layouts[DISC_PLUGIN_MANAGER_TABLE_REMOTE_READERS] = {
        DISC_REMOTE_READERS_TABLE_NAME, guidKey, endpointRO, endpointRW, p.remoteReaderTableGrowth,
        p.remoteReaderHashBuckets,      nullptr, 1};
    // The key holds the registration pointer beside the key octets, hence its own comparison and
    // the alignment of 8. The read-only size of 0 makes createTables pass NULL for that area. This
    // is the one table with a finalizer, because its records own list nodes taken from a pool.
    layouts[DISC_PLUGIN_MANAGER_TABLE_COOKIES] = {
        DISC_COOKIES_TABLE_NAME,
        {static_cast<int32_t>(sizeof(DISCCookieKey)), 8, DISCPluginManager_compareCookieKey, nullptr},
        {0, 0, nullptr, nullptr},
        {static_cast<int32_t>(sizeof(DISCCookieRW)), 8, DISCPluginManager_compareOctets<DISCCookieRW>,
         nullptr},
        p.cookieTableGrowth,
        p.cookieHashBuckets,
        DISCPluginManager_onCookieRecordFinalize,
        2};
}

// Indexed by table constant like the cursor array below, so a new table needs an entry at the
// matching place in both. Shutdown takes the names for its log lines from here, without building
// the layouts again.
const char *const DISC_PLUGIN_MANAGER_TABLE_NAMES[DISC_PLUGIN_MANAGER_TABLE_COUNT] = {
    DISC_REMOTE_PARTICIPANTS_TABLE_NAME, DISC_REMOTE_WRITERS_TABLE_NAME, DISC_REMOTE_READERS_TABLE_NAME,
    DISC_COOKIES_TABLE_NAME};

// The first cursor slot of each table.
constexpr int32_t DISC_PLUGIN_MANAGER_FIRST_CURSOR[DISC_PLUGIN_MANAGER_TABLE_COUNT] = {
    DISC_PLUGIN_MANAGER_CURSOR_REMOTE_PARTICIPANTS, DISC_PLUGIN_MANAGER_CURSOR_REMOTE_WRITERS,
    DISC_PLUGIN_MANAGER_CURSOR_REMOTE_READERS, DISC_PLUGIN_MANAGER_CURSOR_COOKIES};

// ---- creation steps ----

bool DISCPluginManager_createPools(DISCPluginManager *manager) {
    // Stops at the first pool that cannot be made and leaves the earlier ones in place:
    // DISCPluginManager_new answers a false with shutdown and delete, and delete hands over all
    // three pools. Releasing one here as well would release it twice.
    const char *const METHOD_NAME = "DISCPluginManager_new";
    // The cookie table's finalizer may run on the database cleanup thread: the node pool is
    // shared with it.
    const REDAFastBufferPoolProperty entities = {
        DISCPluginManager_fitGrowth(manager->property.cookieEntityPoolGrowth), 1, 1, 0};
    // The removal lists follow the growth of the cookie table, while both entity pools follow the
    // separate cookieEntityPoolGrowth.
    const REDAFastBufferPoolProperty lists = {
        DISCPluginManager_fitGrowth(manager->property.cookieTableGrowth), 0, 1, 0};
    manager->_cookieAssertedEntitiesPool =
        REDAFastBufferPool_new(static_cast<int32_t>(sizeof(DISCCookieEntity)), 4, &entities);
    if (manager->_cookieAssertedEntitiesPool == nullptr) {
        DISCPluggable_logIf(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_CREATION_FAILURE_s,
                            "_cookieAssertedEntitiesPool");
        return false;
    }
    manager->_cookieRemovalEntitiesPool =
        REDAFastBufferPool_new(static_cast<int32_t>(sizeof(DISCCookieEntity)), 4, &entities);
    if (manager->_cookieRemovalEntitiesPool == nullptr) {
        DISCPluggable_logIf(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_CREATION_FAILURE_s,
                            "_cookieRemovalEntitiesPool");
        return false;
    }
    manager->_cookieRemovalListsPool =
        REDAFastBufferPool_new(static_cast<int32_t>(sizeof(REDAInlineList)), 8, &lists);
    if (manager->_cookieRemovalListsPool == nullptr) {
        DISCPluggable_logIf(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_CREATION_FAILURE_s,
                            "_cookieRemovalListsPool");
        return false;
    }
    return true;
}

// Fills the callback records before the participant learns of them, because a callback may arrive
// as soon as the listener is set and needs the manager pointer stored beside the callbacks.
bool DISCPluginManager_installParticipantListener(DISCPluginManager *manager, REDAWorker *worker) {
    DISCLocalParticipantListenerRecord &record = manager->participantListener;
    record.base.onParticipantEnabled = DISCPluginManager_onAfterLocalParticipantEnabled;
    record.base.onParticipantChanged = DISCPluginManager_onAfterLocalParticipantPropertyChanged;
    record.base.onBeforeParticipantDeleted = DISCPluginManager_onBeforeLocalParticipantDeleted;
    record.base.onParticipantShutdown = DISCPluginManager_onAfterLocalParticipantDeleted;
    record.base.onAfterRemoteParticipantIgnored = DISCPluginManager_onAfterRemoteParticipantIgnored;
    record.manager = manager;
    // The endpoint records are just prepared here. Each is installed in its service by
    // attachToService when the first endpoint plug-in for that service registers, and the count of
    // 0 is what marks it as not yet installed.
    for (DISCLocalEndpointListenerRecord &endpoints : manager->endpointListeners) {
        endpoints.base.onEndpointEnabled = DISCPluginManager_onAfterLocalEndpointEnabled;
        endpoints.base.onEndpointChanged = DISCPluginManager_onAfterLocalEndpointPropertyChanged;
        endpoints.base.onEndpointDestroyed = DISCPluginManager_onAfterLocalEndpointDeleted;
        endpoints.manager = manager;
        endpoints.count = 0;
    }
    if (!PRESParticipant_setLocalParticipantConfigListener(manager->participant, &record.base, worker)) {
        DISCPluggable_logIf(QAVLog_LEVEL_ERROR, "DISCPluginManager_new",
                            &DISC_LOG_PLUGGABLE_SET_PARTICIPANT_LISTENER_FAILURE);
        return false;
    }
    return true;
}

bool DISCPluginManager_createTables(DISCPluginManager *manager, REDAWorker *worker) {
    const char *const METHOD_NAME = "DISCPluginManager_new";
    DISCPluginManagerTableLayout layouts[DISC_PLUGIN_MANAGER_TABLE_COUNT];
    DISCPluginManager_getTableLayouts(manager, layouts);
    for (int32_t t = 0; t < DISC_PLUGIN_MANAGER_TABLE_COUNT; ++t) {
        const DISCPluginManagerTableLayout &layout = layouts[t];
        const REDAHashedSkiplistHashDescription hash = {REDAHashedSkiplist_hashUInt, layout.hashBucketCount};
        const REDAFastBufferPoolGrowthProperty growth = DISCPluginManager_fitGrowth(layout.growth);
        // Every table is created in the manager's exclusive area, so holding that area covers all
        // four. The manager itself is passed after the finalizer and comes back as the finalizer's
        // parameter.
        if (!REDADatabase_createTable(manager->database, &manager->tables[t], layout.name, &layout.key,
                                      layout.readOnly.size > 0 ? &layout.readOnly : nullptr,
                                      &layout.readWrite, &hash, manager->exclusiveArea, nullptr, nullptr,
                                      layout.finalize, manager, &growth, nullptr, worker)) {
            // Resets the reference whatever the failed call may have left in it, so that the
            // shutdown that follows passes over this table.
            manager->tables[t] = REDA_WEAK_REFERENCE_INVALID;
            DISCPluggable_logIf(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_DATABASE_CREATE_TABLE_FAILURE_s,
                                layout.name);
            return false;
        }
        for (int32_t c = 0; c < layout.cursors; ++c) {
            // A reference into the manager's slot array, so the assignment below stores the cursor
            // directly. For the cookie table, c = 0 and c = 1 fill
            // DISC_PLUGIN_MANAGER_CURSOR_COOKIES and the slot after it.
            REDACursorPerWorker *&slot = manager->cursors[DISC_PLUGIN_MANAGER_FIRST_CURSOR[t] + c];
            slot = REDADatabase_createCursorPerWorker(manager->database, &manager->tables[t]);
            if (slot == nullptr) {
                DISCPluggable_logIf(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_WORKER_CREATE_OBJECT_FAILURE);
                return false;
            }
        }
    }
    return true;
}

// ---- registration steps ----

// Enters the manager's area for a registration; false (logged) when it cannot be entered.
bool DISCPluginManager_enterArea(DISCPluginManager *manager, const char *methodName, REDAWorker *worker) {
    if (!REDAWorker_enterExclusiveArea(worker, nullptr, manager->exclusiveArea)) {
        DISCPluggable_logIf(QAVLog_LEVEL_ERROR, methodName, &REDA_WORKER_EA_FAILURE_s,
                            worker != nullptr && worker->name != nullptr ? worker->name : "");
        return false;
    }
    return true;
}

// Pairs with a successful enterArea. The registration functions make their early returns before
// entering or when entering fails; once inside, they run through to this call, and a new return in
// between would leave the worker in the area.
void DISCPluginManager_leaveArea(DISCPluginManager *manager, REDAWorker *worker) {
    REDAWorker_leaveExclusiveArea(worker, nullptr, manager->exclusiveArea);
}

// The checks every plug-in registration makes first, under the area.
bool DISCPluginManager_mayRegister(const DISCPluginManager *manager, const void *listener, int32_t count,
                                   const char *countName, const char *methodName) {
    if (listener == nullptr) {
        DISCPluggable_logIf(QAVLog_LEVEL_ERROR, methodName, &DISC_LOG_PLUGGABLE_BAD_PARAMETER_s, "listener");
        return false;
    }
    if (manager->disabled) {
        DISCPluggable_logIf(QAVLog_LEVEL_WARNING, methodName, &DISC_LOG_PLUGGABLE_DISABLED);
        return false;
    }
    // The count is also the index of the next free slot: at DISC_PLUGIN_MANAGER_MAX_PLUGINS - 1
    // the last slot is still granted, at the maximum none is left. The caller must stay in the
    // area until it has raised the count, or two registrations could be given the same slot.
    if (count >= DISC_PLUGIN_MANAGER_MAX_PLUGINS) {
        DISCPluggable_logIf(QAVLog_LEVEL_ERROR, methodName, &DISC_LOG_PLUGGABLE_EXCEED_MAXIMUM_COUNT_sd,
                            countName, DISC_PLUGIN_MANAGER_MAX_PLUGINS);
        return false;
    }
    return true;
}

// Copies a fixed number of octets, so non-NULL data must point to at least
// DISC_PLUGIN_REGISTRATION_DATA_SIZE readable octets, however little the plug-in uses. The
// caller's buffer is not kept; NULL gives the registration all zeros.
void DISCPluginManager_copyRegistrationData(uint8_t *destination, const void *data) {
    if (data != nullptr) {
        memcpy(destination, data, DISC_PLUGIN_REGISTRATION_DATA_SIZE);
    } else {
        memset(destination, 0, DISC_PLUGIN_REGISTRATION_DATA_SIZE);
    }
}

// The service's endpoint listener record gets the registration, installed in the service
// first when it is that service's first endpoint plug-in.
bool DISCPluginManager_attachToService(DISCPluginManager *manager, DISCEndpointDiscoveryPlugin *registration,
                                       REDAWorker *worker) {
    // The serviceId indexes the array unchecked, so the caller must have validated it. With a
    // count of 0 the record is installed and the plug-in goes to registrations[0]; a second
    // plug-in for the service goes to registrations[1] without another install. A failed install
    // leaves the count at 0, so the next registration tries again.
    DISCLocalEndpointListenerRecord &record = manager->endpointListeners[registration->serviceId];
    if (record.count == 0 && !PRESParticipant_setLocalEndpointconfigListener(
                                 manager->participant, registration->serviceId, &record.base, worker)) {
        DISCPluggable_logIf(QAVLog_LEVEL_ERROR, "DISCPluginManager_registerEndpointDiscoveryPlugin",
                            &DISC_LOG_PLUGGABLE_SET_ENDPOINT_LISTENER_FAILURE);
        return false;
    }
    record.registrations[record.count++] = registration;
    return true;
}

}  // namespace

// ---- creation and deletion ----

DISCPluginManager *DISCPluginManager_new(PRESParticipant *participant, REDADatabase *database,
                                         REDAExclusiveArea *exclusiveArea, void *,
                                         const DISCPluginManagerProperty *property, REDAWorker *worker) {
    DISCPluginManager *manager = nullptr;
    QAVOsapiHeap_allocateStructure(&manager, DISCPluginManager);
    if (manager == nullptr) {
        return nullptr;  // the heap has said why
    }
    // Zeroing makes a half-built manager recognisable: pools and cursors not yet made are NULL and
    // listener counts are 0, which shutdown and delete depend on when creation fails midway.
    memset(static_cast<void *>(manager), 0, sizeof(*manager));
    manager->property = property != nullptr ? *property : DISC_PLUGIN_MANAGER_PROPERTY_DEFAULT;
    manager->participant = participant;
    manager->database = database;
    manager->exclusiveArea = exclusiveArea;
    for (REDAWeakReference &table : manager->tables) {
        table = REDA_WEAK_REFERENCE_INVALID;
    }
    if (participant != nullptr) {
        manager->facade = PRESParticipant_getFacade(participant);
        // A property without a GUID prefix takes the participant's: the plug-in API refuses
        // assertions of the local participant by that prefix.
        if (manager->property.hostId == 0 && manager->property.appId == 0 &&
            manager->property.instanceId == 0) {
            MIGGuid guid = {};
            PRESParticipant_getGuid(participant, &guid);
            manager->property.hostId = guid.prefix.hostId;
            manager->property.appId = guid.prefix.appId;
            manager->property.instanceId = guid.prefix.instanceId;
        }
    }
    // The NULL checks come first and stop the chain before a step uses the pointers. The pools
    // precede the tables because the cookie table's finalizer returns nodes to them. A failure at
    // any step takes the same way out, so a new step must leave a state that shutdown and delete
    // can handle.
    if (participant == nullptr || database == nullptr || exclusiveArea == nullptr ||
        !DISCPluginManager_createPools(manager) ||
        !DISCPluginManager_installParticipantListener(manager, worker) ||
        !DISCPluginManager_createTables(manager, worker)) {
        DISCPluginManager_shutdown(manager, worker);
        DISCPluginManager_delete(manager, worker);
        return nullptr;
    }
    return manager;
}

// Detaches the listeners, empties the cookies and then removes the tables, so that callbacks are
// unhooked before the tables they may need go away. NULL is a success. A return of 0 leaves the
// manager allocated with its remaining tables, and the call can be repeated.
int DISCPluginManager_shutdown(DISCPluginManager *manager, REDAWorker *worker) {
    const char *const METHOD_NAME = "DISCPluginManager_shutdown";
    if (manager == nullptr) {
        return 1;
    }
    if (manager->participant != nullptr) {
        // The listener is cleared just when it is this manager's own. After a creation that failed
        // before installing it, whatever the participant holds instead is left alone.
        if (manager->participant->localParticipantConfigListener == &manager->participantListener.base) {
            PRESParticipant_setLocalParticipantConfigListener(manager->participant, nullptr, worker);
        }
        for (int32_t service = 0; service < DISC_PLUGIN_MANAGER_SERVICE_COUNT; ++service) {
            // A count above 0 means that attachToService installed the record in this service; the
            // other services were not touched and need no clearing.
            if (manager->endpointListeners[service].count > 0) {
                PRESParticipant_setLocalEndpointconfigListener(manager->participant, service, nullptr,
                                                               worker);
            }
        }
    }
    // Has to run while the cookie table and the pools still exist. A failure returns before any
    // table has been removed.
    if (!DISCPluginManager_emptyCookies(manager, worker)) {
        return 0;
    }
    for (int32_t t = 0; t < DISC_PLUGIN_MANAGER_TABLE_COUNT; ++t) {
        REDACursor *cursor =
            manager->tables[t].manager != nullptr
                ? DISCPluginManager_getCursor(manager, DISC_PLUGIN_MANAGER_FIRST_CURSOR[t], worker)
                : nullptr;
        if (cursor == nullptr) {
            continue;  // never made, or removed by an earlier shutdown
        }
        if (!REDACursor_start(cursor, nullptr)) {
            DISCPluggable_logIf(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_START_FAILURE_s,
                                DISC_PLUGIN_MANAGER_TABLE_NAMES[t]);
            return 0;
        }
        // The removal is tried just when the lock was obtained, and the cursor is finished in
        // either case before the result is examined, so the error return does not leave it
        // started.
        const bool removed = REDACursor_lockTable(cursor) && REDACursor_removeTable(cursor, nullptr, nullptr);
        REDACursor_finish(cursor);
        if (!removed) {
            DISCPluggable_logIf(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_REMOVE_TABLE_FAILURE_s,
                                DISC_PLUGIN_MANAGER_TABLE_NAMES[t]);
            return 0;
        }
        // Marks the table as gone at once. If a later table fails, a repeated shutdown skips this
        // one and resumes with the table that failed.
        manager->tables[t] = REDA_WEAK_REFERENCE_INVALID;
    }
    return 1;
}

// Releases memory and cursors but removes no table, so shutdown has to come first. The
// registrations handed out to plug-ins are part of this structure, and their pointers become
// invalid here.
int DISCPluginManager_delete(DISCPluginManager *manager, REDAWorker *) {
    if (manager == nullptr) {
        return 1;
    }
    REDAFastBufferPool_delete(manager->_cookieAssertedEntitiesPool);
    REDAFastBufferPool_delete(manager->_cookieRemovalEntitiesPool);
    REDAFastBufferPool_delete(manager->_cookieRemovalListsPool);
    // Cursors are destroyed through the database, which must therefore outlive the manager. A NULL
    // slot is one that creation did not reach.
    for (REDACursorPerWorker *&cursors : manager->cursors) {
        if (cursors != nullptr) {
            REDADatabase_destroyCursorPerWorker(manager->database, cursors);
            cursors = nullptr;
        }
    }
    QAVOsapiHeap_freeStructure(manager);
    return 1;
}

// ---- registration ----

int DISCPluginManager_registerBuiltinTopic(DISCPluginManager *manager, int32_t kindIndex,
                                           PRESPsReader *reader, PRESCstReaderCollatorCopyFunction converter,
                                           REDAWorker *worker) {
    const char *const METHOD_NAME = "DISCPluginManager_registerBuiltinTopic";
    // Checked before the area is entered, as the index comes from the caller and an early return
    // here has no area to leave.
    if (kindIndex < 0 || kindIndex >= DISC_ENTITY_KIND_INDEX_COUNT) {
        DISCPluggable_logIf(QAVLog_LEVEL_ERROR, METHOD_NAME, &DISC_LOG_PLUGGABLE_BAD_PARAMETER_s,
                            "kindIndex");
        return 0;
    }
    if (!DISCPluginManager_enterArea(manager, METHOD_NAME, worker)) {
        return 0;
    }
    // Either pointer being set counts as registered. A second registration for the same kind logs
    // a warning, keeps the first reader and converter, and still returns 1, so the return value
    // does not tell the caller whose reader is in use.
    if (manager->builtinTopicReaders[kindIndex] != nullptr ||
        manager->builtinTopicConverters[kindIndex] != nullptr) {
        DISCPluggable_logIf(QAVLog_LEVEL_WARNING, METHOD_NAME, &QAVLOG_ANY_s,
                            "builtin topic already registered");
    } else {
        manager->builtinTopicReaders[kindIndex] = reader;
        manager->builtinTopicConverters[kindIndex] = converter;
    }
    DISCPluginManager_leaveArea(manager, worker);
    return 1;
}

int DISCPluginManager_addBuiltinEndpoints(DISCPluginManager *manager, uint32_t mask, REDAWorker *worker) {
    if (!DISCPluginManager_enterArea(manager, "DISCPluginManager_addBuiltinEndpoints", worker)) {
        return 0;
    }
    // Bits are added and none are cleared: a mask of 0x3 with 0x4 added becomes 0x7, and adding
    // 0x4 again changes nothing.
    manager->builtinEndpointMask |= mask;
    DISCPluginManager_leaveArea(manager, worker);
    return 1;
}

// Returns a slot inside the manager, which the manager owns and the caller must not free, or NULL
// when the area or the registration is refused. The listener is kept by pointer and must outlive
// the registration. Registering the same listener twice takes two slots.
DISCParticipantDiscoveryPlugin *DISCPluginManager_registerParticipantDiscoveryPlugin(
    DISCPluginManager *manager, DISCParticipantDiscoveryPDFListener *listener, const void *data,
    REDAWorker *worker) {
    const char *const METHOD_NAME = "DISCPluginManager_registerParticipantDiscoveryPlugin";
    if (!DISCPluginManager_enterArea(manager, METHOD_NAME, worker)) {
        return nullptr;
    }
    DISCParticipantDiscoveryPlugin *registration = nullptr;
    if (DISCPluginManager_mayRegister(manager, listener, manager->_numPdpPlugins, "_numPdpPlugins",
                                      METHOD_NAME)) {
        registration = &manager->pdpPlugins[manager->_numPdpPlugins];
        registration->manager = manager;
        registration->index = manager->_numPdpPlugins;
        DISCPluginManager_copyRegistrationData(registration->data, data);
        // Copied out of the listener because the cookie table's key comparison reads it from the
        // registration.
        registration->compareCookieKey = listener->compareCookieKey;
        registration->listener = listener;
        // Starts at 0 so that a listener without the callback, or one that writes nothing, adds no
        // endpoints. The callback runs inside the manager's area and receives a filled
        // registration that is not yet counted in _numPdpPlugins.
        uint32_t mask = 0;
        if (listener->getBuiltinEndpointMask != nullptr) {
            listener->getBuiltinEndpointMask(listener, registration, &mask, registration->data, worker);
        }
        manager->builtinEndpointMask |= mask;
        ++manager->_numPdpPlugins;
    }
    DISCPluginManager_leaveArea(manager, worker);
    return registration;
}

// Works like the participant registration, but ties the plug-in to one service and can still fail
// after the slot is filled, in which case the slot, the count and the mask are put back.
DISCEndpointDiscoveryPlugin *DISCPluginManager_registerEndpointDiscoveryPlugin(
    DISCPluginManager *manager, int32_t serviceId, DISCEndpointDiscoveryPDFListener *listener,
    const void *data, REDAWorker *worker) {
    const char *const METHOD_NAME = "DISCPluginManager_registerEndpointDiscoveryPlugin";
    // The serviceId later indexes endpointListeners in attachToService, which does not check it
    // again.
    if (serviceId < 0 || serviceId >= DISC_PLUGIN_MANAGER_SERVICE_COUNT) {
        DISCPluggable_logIf(QAVLog_LEVEL_ERROR, METHOD_NAME, &DISC_LOG_PLUGGABLE_BAD_PARAMETER_s,
                            "serviceId");
        return nullptr;
    }
    if (!DISCPluginManager_enterArea(manager, METHOD_NAME, worker)) {
        return nullptr;
    }
    DISCEndpointDiscoveryPlugin *registration = nullptr;
    if (DISCPluginManager_mayRegister(manager, listener, manager->_numEdpPlugins, "_numEdpPlugins",
                                      METHOD_NAME)) {
        registration = &manager->edpPlugins[manager->_numEdpPlugins];
        registration->manager = manager;
        registration->index = manager->_numEdpPlugins;
        DISCPluginManager_copyRegistrationData(registration->data, data);
        registration->compareCookieKey = listener->compareCookieKey;
        registration->serviceId = serviceId;
        registration->listener = listener;
        uint32_t mask = 0;
        if (listener->getBuiltinEndpointMask != nullptr) {
            listener->getBuiltinEndpointMask(listener, registration, &mask, registration->data, worker);
        }
        // Saved whole because the plug-in's bits may overlap those already announced. With 0x3
        // before and a plug-in mask of 0x6 the union is 0x7; clearing 0x6 on failure would leave
        // 0x1 and lose the shared 0x2, while restoring gives 0x3. The area is held throughout, so
        // no other registration changes the mask in between.
        const uint32_t previousMask = manager->builtinEndpointMask;
        manager->builtinEndpointMask |= mask;
        ++manager->_numEdpPlugins;
        if (!DISCPluginManager_attachToService(manager, registration, worker)) {
            // A plug-in that would never hear of its service's endpoints must not announce
            // endpoints for it, nor hold a slot.
            --manager->_numEdpPlugins;
            manager->builtinEndpointMask = previousMask;
            // Clears the slot, which the next registration will be given again, so that no
            // listener or service of the failed attempt remains in it. NULL is then returned in
            // its place.
            memset(static_cast<void *>(registration), 0, sizeof(*registration));
            registration = nullptr;
        }
    }
    DISCPluginManager_leaveArea(manager, worker);
    return registration;
}
