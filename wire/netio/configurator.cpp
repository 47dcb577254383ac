// Every operation works through the calling worker's cursors; the three tables share the
// configurator's exclusive area, so locking several of them is one re-entrant lock. Cursors
// are started installed-plugins first, routing tables after, and a guard finishes them in
// reverse order on every exit.
//
// A failed QAVNetioConfigurator_new cannot free a record whose tables exist: the database
// finalizes removed tables later and calls back with the record. Such a record is left to
// free itself when its last table is finalized.

#include "wire/netio/configurator.h"

#include <atomic>
#include <cstring>

#include "platform/log/common_messages.h"
#include "platform/osapi/heap.h"
#include "platform/reda/cursor.h"
#include "platform/reda/database.h"
#include "platform/reda/ordered_data_type.h"
#include "platform/reda/worker.h"
#include "wire/netio/netio_tables.h"

const QAVLogMessageTemplate QAV_NETIO_CONFIGURATOR_NETWORK_ADDRESS_PREVIOUSLY_USED_ss = {
    0x02095000, "!network address \"%s\" previously used for plugin installed with alias list \"%s\"\n"};
const QAVLogMessageTemplate QAV_NETIO_CONFIGURATOR_EXCESS_INTERFACES_sd = {
    0x02095001, "\"%s\" ignoring excess interfaces > capacity %d\n"};
const QAVLogMessageTemplate QAV_NETIO_CONFIGURATOR_EXCESS_LOCATORS_sd = {
    0x02095002, "\"%s\" ignoring excess locators > capacity %d\n"};
const QAVLogMessageTemplate QAV_NETIO_CONFIGURATOR_ADD_ROUTE_FAILURE_s = {0x02095003,
                                                                          "!\"%s\" error adding route\n"};

const char *const QAV_NETIO_CONFIGURATOR_INSTALLED_PLUGINS_TABLE_NAME = "NetioConfigurator_InstalledPlugins";
// The routing functions recognise a table by the address of its name constant, so callers must
// pass these constants themselves; an equal text stored elsewhere is refused.
const char *const QAV_NETIO_CONFIGURATOR_DESTINATION_ROUTING_TABLE_NAME =
    "NetioConfigurator_DestinationRouting";
const char *const QAV_NETIO_CONFIGURATOR_ENTRYPORT_ROUTING_TABLE_NAME = "NetioConfigurator_EntryportRouting";

#define QAVNetioConfigurator_log(level, ...) \
    QAVLog_logIf(QAVLog_g_maskNetio, QAVNetioConfigurator_SUBMODULE, level, __VA_ARGS__)

// The do/while wrapper makes the two calls one statement, so the macro can be followed by a
// semicolon in an unbraced if. It does not leave the calling function: each user returns right
// after it.
#define QAVNetioConfigurator_preconditionFailed(methodName)                                     \
    do {                                                                                        \
        QAVNetioConfigurator_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_PRECONDITION_FAILURE); \
        QAVLog_onPreconditionFailure();                                                         \
    } while (0)

namespace {

int32_t QAVNetioConfigurator_comparePluginKeyI(const void *left, const void *right) {
    // The key is the plug-in's address, compared as an unsigned number.
    uintptr_t a;
    uintptr_t b;
    // memcpy reads the pointer value out of the key without assuming how the octets are aligned.
    // The three-way compare avoids a subtraction, whose result might not fit in 32 bits.
    memcpy(&a, left, sizeof(a));
    memcpy(&b, right, sizeof(b));
    return a < b ? -1 : (a > b ? 1 : 0);
}

void QAVNetioConfigurator_printPluginKeyI(const void *value, const char *label, int indent) {
    VORN_Transport_Plugin *plugin;
    memcpy(&plugin, value, sizeof(plugin));
    QAVLog_printIndentedNameAndNull(value, label, indent);
    QAVLog_print("%p\n", (void *)plugin);
}

// Compares whole records as octets. This works because installing zeroes the record before filling
// it and alias lists carry zeros after their terminator, so equal contents give equal octets. A
// new field that brings padding would call for a compare field by field, as for the routes.
int32_t QAVNetioConfigurator_compareInstalledPluginI(const void *left, const void *right) {
    const int result = memcmp(left, right, sizeof(QAVNetioConfiguratorInstalledPlugin));
    return result < 0 ? -1 : (result > 0 ? 1 : 0);
}

void QAVNetioConfigurator_printInstalledPluginI(const void *value, const char *label, int indent) {
    QAVNetioConfiguratorInstalledPlugin_print(static_cast<const QAVNetioConfiguratorInstalledPlugin *>(value),
                                              label, indent);
}

// Field by field: the record has padding before pluginWR.
int32_t QAVNetioConfigurator_compareRouteI(const void *left, const void *right) {
    const QAVNetioConfiguratorRoute *a = static_cast<const QAVNetioConfiguratorRoute *>(left);
    const QAVNetioConfiguratorRoute *b = static_cast<const QAVNetioConfiguratorRoute *>(right);
    // Orders by class, then range, then plug-in reference. The two addresses of a range are octet
    // arrays without padding, so one memcmp covers address and mask together.
    if (a->serviceTransportClass != b->serviceTransportClass) {
        return a->serviceTransportClass < b->serviceTransportClass ? -1 : 1;
    }
    const int result = memcmp(&a->serviceAddressRange, &b->serviceAddressRange, sizeof(QAVNetioAddressRange));
    if (result != 0) {
        return result < 0 ? -1 : 1;
    }
    return REDAWeakReference_compare(&a->pluginWR, &b->pluginWR);
}

void QAVNetioConfigurator_printRouteI(const void *value, const char *label, int indent) {
    QAVNetioConfiguratorRoute_print(static_cast<const QAVNetioConfiguratorRoute *>(value), label, indent);
}

// Describes key and record to the database: size, alignment, compare and print. The key is the
// plug-in pointer itself, so asserting the same plug-in again meets its existing record.
const REDAOrderedDataType QAVNetioConfigurator_g_pluginKeyType = {
    (int32_t)sizeof(VORN_Transport_Plugin *), (int32_t)alignof(VORN_Transport_Plugin *),
    QAVNetioConfigurator_comparePluginKeyI, QAVNetioConfigurator_printPluginKeyI};
const REDAOrderedDataType QAVNetioConfigurator_g_installedPluginType = {
    (int32_t)sizeof(QAVNetioConfiguratorInstalledPlugin),
    (int32_t)alignof(QAVNetioConfiguratorInstalledPlugin), QAVNetioConfigurator_compareInstalledPluginI,
    QAVNetioConfigurator_printInstalledPluginI};
// Routes are keyed by a running number, so two routes with the same class, range and plug-in can
// stand side by side.
const REDAOrderedDataType QAVNetioConfigurator_g_routeNumberType = {
    (int32_t)sizeof(uint32_t), (int32_t)alignof(uint32_t), REDAOrderedDataType_compareUInt,
    REDAOrderedDataType_printUInt};
const REDAOrderedDataType QAVNetioConfigurator_g_routeType = {
    (int32_t)sizeof(QAVNetioConfiguratorRoute), (int32_t)alignof(QAVNetioConfiguratorRoute),
    QAVNetioConfigurator_compareRouteI, QAVNetioConfigurator_printRouteI};

bool QAVNetioConfigurator_sameRecordI(const REDAWeakReference *a, const REDAWeakReference *b) {
    return REDAWeakReference_compare(a, b) == 0;
}

// A plug-in is selected when each given list is empty or shares an element with its list
// (or its own list is empty).
bool QAVNetioConfigurator_isSelectedI(const QAVNetioConfiguratorInstalledPlugin *installed,
                                      const char *aliasList, const char *secondAliasList) {
    // Both lists must match. Example: a plug-in with "a,b" is selected by the lists "b" and NULL,
    // but not by "b" and "c".
    return QAVNetioAliasList_match(installed->aliasList.value, aliasList) &&
           QAVNetioAliasList_match(installed->aliasList.value, secondAliasList);
}

// Passing NULL for a %s conversion is undefined, and the alias lists given by callers may be NULL,
// so log calls pass them through here.
const char *QAVNetioConfigurator_textOrEmptyI(const char *text) {
    return text != NULL ? text : "";
}

// The worker's cursor of the table, started (and locked when asked) and handed to the guard;
// NULL, logged, when it cannot be.
REDACursor *QAVNetioConfigurator_startCursorI(QAVNetioCursorGuard &guard,
                                              REDACursorPerWorker *cursorPerWorker, const char *tableName,
                                              bool lock, const char *methodName, REDAWorker *worker) {
    // The guard belongs to the caller and finishes the cursor when the caller's scope ends, so the
    // returned pointer must not be kept beyond that scope.
    return QAVNetioTables_startCursor(guard, cursorPerWorker, tableName, lock, QAVNetioConfigurator_SUBMODULE,
                                      methodName, worker);
}

REDACursor *QAVNetioConfigurator_startInstalledPluginsCursorI(QAVNetioCursorGuard &guard,
                                                              QAVNetioConfigurator *configurator, bool lock,
                                                              const char *methodName, REDAWorker *worker) {
    return QAVNetioConfigurator_startCursorI(guard, configurator->installedPluginsCursorPerWorker,
                                             QAV_NETIO_CONFIGURATOR_INSTALLED_PLUGINS_TABLE_NAME, lock,
                                             methodName, worker);
}

// The cursors of the three tables, started and locked installed plug-ins first (the order of
// every operation that uses several tables). False, logged, when one cannot be.
bool QAVNetioConfigurator_startAllCursorsI(QAVNetioCursorGuard &guard, QAVNetioConfigurator *configurator,
                                           REDACursor **installedCursor, REDACursor **destinationCursor,
                                           REDACursor **entryportCursor, const char *methodName,
                                           REDAWorker *worker) {
    *installedCursor =
        QAVNetioConfigurator_startInstalledPluginsCursorI(guard, configurator, true, methodName, worker);
    // A cursor started before the failure already belongs to the guard, so the caller just has to
    // return.
    if (*installedCursor == NULL) {
        return false;
    }
    *destinationCursor = QAVNetioConfigurator_startCursorI(
        guard, configurator->destinationRoutingCursorPerWorker,
        QAV_NETIO_CONFIGURATOR_DESTINATION_ROUTING_TABLE_NAME, true, methodName, worker);
    if (*destinationCursor == NULL) {
        return false;
    }
    *entryportCursor = QAVNetioConfigurator_startCursorI(guard, configurator->entryportRoutingCursorPerWorker,
                                                         QAV_NETIO_CONFIGURATOR_ENTRYPORT_ROUTING_TABLE_NAME,
                                                         true, methodName, worker);
    return *entryportCursor != NULL;
}

// The cursor-per-worker of a routing table named by its constant (the pointer, not the text);
// NULL, logged, for any other name.
REDACursorPerWorker *QAVNetioConfigurator_getRoutingCursorPerWorkerI(QAVNetioConfigurator *configurator,
                                                                     const char *tableName,
                                                                     const char *methodName) {
    // Compares pointers, as the name constants serve as tokens. The cursor-per-worker of the
    // installed plug-ins cannot be reached through this function; its table name is refused like
    // an unknown one.
    if (tableName == QAV_NETIO_CONFIGURATOR_DESTINATION_ROUTING_TABLE_NAME) {
        return configurator->destinationRoutingCursorPerWorker;
    }
    if (tableName == QAV_NETIO_CONFIGURATOR_ENTRYPORT_ROUTING_TABLE_NAME) {
        return configurator->entryportRoutingCursorPerWorker;
    }
    QAVNetioConfigurator_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_ANY_s,
                             "routingTableIn must be either "
                             "QAV_NETIO_CONFIGURATOR_DESTINATION_ROUTING_TABLE_NAME or "
                             "QAV_NETIO_CONFIGURATOR_ENTRYPORT_ROUTING_TABLE_NAME");
    return NULL;
}

// The weak reference of the installed plug-in under the cursor (the plug-in's handle); false,
// logged, when it cannot be had.
bool QAVNetioConfigurator_getPluginHandleI(REDACursor *installedCursor, REDAWeakReference *pluginHandle,
                                           const char *methodName) {
    // The handle is a weak reference and not a pointer: routes store it, and going to it can fail
    // once the plug-in's record has been removed, where a pointer would dangle.
    if (!REDACursor_getWeakReference(installedCursor, NULL, pluginHandle)) {
        QAVNetioConfigurator_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_GET_FAILURE_s, "plugin WR");
        return false;
    }
    return true;
}

const QAVNetioConfiguratorInstalledPlugin *QAVNetioConfigurator_currentInstalledPluginI(
    REDACursor *cursor, VORN_Transport_Plugin **plugin) {
    // The key holds the plug-in pointer, the read-only area the alias list and network address.
    // The record is returned as the pointer the cursor gives, not as a copy, so callers copy the
    // fields they hand out.
    memcpy(plugin, REDACursor_getKey(cursor), sizeof(*plugin));
    return static_cast<const QAVNetioConfiguratorInstalledPlugin *>(REDACursor_getReadOnlyArea(cursor));
}

// Adds a locator to the array unless the array holds an equal one. FALSE when there is no
// room: *truncated is set and the excess is logged with the alias list named; the caller stops.
bool QAVNetioConfigurator_addLocatorI(bool *truncated, int32_t *count, QAVNetioLocator *locators,
                                      int32_t capacity, const QAVNetioLocator *locator, const char *aliasList,
                                      const char *methodName) {
    // The duplicate test comes before the room test, so a locator already present does not count
    // as truncation when the array is full. Example: with capacity 2 and A and B stored, B again
    // gives true, while C sets *truncated and gives false.
    if (QAVNetioLocator_isInArray(locator, *count, locators)) {
        return true;
    }
    if (*count >= capacity) {
        *truncated = true;
        QAVNetioConfigurator_log(QAVLog_LEVEL_WARNING, methodName, &QAV_NETIO_CONFIGURATOR_EXCESS_LOCATORS_sd,
                                 QAVNetioConfigurator_textOrEmptyI(aliasList), capacity);
        return false;
    }
    locators[(*count)++] = *locator;
    return true;
}

// Lifecycle helpers -------------------------------------------------------------------------

void QAVNetioConfigurator_updateActivityStateI(QAVNetioConfigurator *configurator, REDAWorker *worker) {
    const char *const METHOD_NAME = "QAVNetioConfigurator_updateActivityStateI";
    // tablesNotFinalized was raised once per created table, so it reaches 0 in the callback of the
    // last table; the earlier callbacks end here.
    if (--configurator->tablesNotFinalized > 0) {
        return;
    }
    // Set by whichever thread finalizes the last table (the database cleanup thread, usually)
    // and read by the owner waiting to delete: once it is stored, an owner that polls the state
    // may delete the configurator at once, so the listener is read before and nothing of the
    // configurator is touched after.
    const QAVNetioConfiguratorActivityListener listener = configurator->activityListener;
    std::atomic_ref<int32_t>(configurator->state).store(QAV_NETIO_CONFIGURATOR_STATE_FINALIZED);
    QAVNetioConfigurator_log(QAVLog_LEVEL_LOCAL, METHOD_NAME, &QAVLOG_STOPPED_s, "configurator");
    // An abandoned configurator comes through here too: its listener frees the record, which is a
    // further reason why nothing may follow this call.
    if (listener.onStateChange != NULL) {
        listener.onStateChange(configurator, listener.parameter, worker);
    }
}

// tableFinalizeParameter is the configurator that was registered with the table when
// QAVNetioConfigurator_new created it.
void QAVNetioConfigurator_onInstalledPluginsTableFinalizedI(void *tableFinalizeParameter, void *, void *,
                                                            REDAWorker *worker) {
    QAVNetioConfigurator_log(QAVLog_LEVEL_LOCAL, "QAVNetioConfigurator_onInstalledPluginsTableFinalizedI",
                             &QAVLOG_STOPPED_s, QAV_NETIO_CONFIGURATOR_INSTALLED_PLUGINS_TABLE_NAME);
    QAVNetioConfigurator_updateActivityStateI(static_cast<QAVNetioConfigurator *>(tableFinalizeParameter),
                                              worker);
}

void QAVNetioConfigurator_onRoutingTableFinalizedI(void *tableFinalizeParameter, void *, void *,
                                                   REDAWorker *worker) {
    QAVNetioConfigurator_log(QAVLog_LEVEL_LOCAL, "QAVNetioConfigurator_onRoutingTableFinalizedI",
                             &QAVLOG_STOPPED_s, "Routing Table");
    QAVNetioConfigurator_updateActivityStateI(static_cast<QAVNetioConfigurator *>(tableFinalizeParameter),
                                              worker);
}

// Logs the alias list of a removed plug-in and releases nothing: the record holds its data inline,
// and the plug-in object named by the key is neither read nor deleted.
void QAVNetioConfigurator_onInstalledPluginFinalizedI(void *, void *, void *readOnlyArea, void *,
                                                      REDAWorker *) {
    const QAVNetioConfiguratorInstalledPlugin *installed =
        static_cast<const QAVNetioConfiguratorInstalledPlugin *>(readOnlyArea);
    QAVNetioConfigurator_log(QAVLog_LEVEL_LOCAL, "QAVNetioConfigurator_onInstalledPluginFinalizedI",
                             &QAVLOG_STOPPED_s, installed->aliasList.value);
}

// Listener of a configurator that QAVNetioConfigurator_new gave up on after making tables.
void QAVNetioConfigurator_freeAbandonedI(QAVNetioConfigurator *configurator, void *, REDAWorker *) {
    // Runs as the last step of the final table's callback. QAVNetioConfigurator_new gives its
    // caller NULL in this case, so no owner holds the pointer that is freed here.
    memset(configurator, 0, sizeof(*configurator));
    QAVOsapiHeap_freeStructure(configurator);
}

// Removes one table through the calling worker's own cursor, with the table locked. The database
// finalizes it later, so true does not mean that the table's callbacks have run.
bool QAVNetioConfigurator_disableTableI(REDACursorPerWorker *cursorPerWorker, const char *tableName,
                                        REDAWorker *worker) {
    const char *const METHOD_NAME = "QAVNetioConfigurator_disableTableI";
    QAVNetioCursorGuard guard;
    REDACursor *cursor =
        QAVNetioConfigurator_startCursorI(guard, cursorPerWorker, tableName, true, METHOD_NAME, worker);
    return cursor != NULL &&
           QAVNetioTables_removeTable(cursor, tableName, QAVNetioConfigurator_SUBMODULE, METHOD_NAME);
}

// Undoes a partly made configurator: the cursors-per-worker go at once; tables already made
// are removed through cursors of their own, and the record frees itself when the database
// has finalized them.
void QAVNetioConfigurator_abandonI(QAVNetioConfigurator *configurator, const REDAWeakReference *tables,
                                   int32_t tableCount, REDAWorker *worker) {
    // Addresses of the fields, so that a field can be set to NULL once its object is destroyed. A
    // field that is NULL already was not reached before the failure.
    REDACursorPerWorker **cursorsPerWorker[] = {&configurator->installedPluginsCursorPerWorker,
                                                &configurator->destinationRoutingCursorPerWorker,
                                                &configurator->entryportRoutingCursorPerWorker};
    for (REDACursorPerWorker **cursorPerWorker : cursorsPerWorker) {
        if (*cursorPerWorker != NULL) {
            REDADatabase_destroyCursorPerWorker(configurator->database, *cursorPerWorker);
            *cursorPerWorker = NULL;
        }
    }
    // Without a table no finalize callback will come, so the record has to be freed here.
    if (tableCount == 0) {
        QAVOsapiHeap_freeStructure(configurator);
        return;
    }
    // State and listener are in place before the first removal, because the callback that reads
    // the listener may run on another thread once the tables are removed.
    configurator->state = QAV_NETIO_CONFIGURATOR_STATE_DISABLING;
    configurator->activityListener.onStateChange = QAVNetioConfigurator_freeAbandonedI;
    configurator->activityListener.parameter = NULL;
    // The cursors-per-worker are gone at this point, so a local cursor is bound to each table. The
    // nesting undoes just the steps that succeeded: a started cursor is finished, a bound one
    // unbound. The loop reads configurator->database before it removes its table; after the last
    // removal the configurator may already be freed and is not touched again.
    for (int32_t i = 0; i < tableCount; ++i) {
        REDACursor cursor{};
        if (REDADatabase_bindCursor(configurator->database, &cursor, &tables[i], worker)) {
            if (REDACursor_start(&cursor, NULL)) {
                if (REDACursor_lockTable(&cursor)) {
                    REDACursor_removeTable(&cursor, NULL, NULL);
                }
                REDACursor_finish(&cursor);
            }
            REDACursor_unbind(&cursor);
        }
    }
}

// Starts from the top whatever the cursor's position and leaves it on the route found or at the
// end, so a caller that needs a position must set it again. The walk is linear, since routes are
// keyed by number and not by plug-in.
bool QAVNetioConfigurator_hasRouteForPluginI(REDACursor *routingCursor,
                                             const REDAWeakReference *pluginHandle) {
    REDACursor_gotoTop(routingCursor);
    while (REDACursor_gotoNext(routingCursor)) {
        const QAVNetioConfiguratorRoute *route =
            static_cast<const QAVNetioConfiguratorRoute *>(REDACursor_getReadOnlyArea(routingCursor));
        if (QAVNetioConfigurator_sameRecordI(&route->pluginWR, pluginHandle)) {
            return true;
        }
    }
    return false;
}

// Common body for both kinds of route. It looks up the plug-in, fills the route from the plug-in's
// data or the caller's, then writes it under the routing table's lock. A cursor given by the
// caller stays the caller's to finish; one that is NULL is started here and finished by the local
// guard. nextRouteNumber must point to the counter of the same table that tableName and the
// cursors name.
bool QAVNetioConfigurator_addRouteI(QAVNetioConfigurator *configurator, const char *tableName,
                                    REDACursorPerWorker *routingCursorPerWorker, uint32_t *nextRouteNumber,
                                    REDACursor *routingCursor, REDACursor *installedPluginsCursor,
                                    int32_t serviceTransportClass, const QAVNetioAddressRange *range,
                                    const REDAWeakReference *pluginHandle, bool useClass,
                                    const char *methodName, REDAWorker *worker) {
    QAVNetioCursorGuard guard;
    if (installedPluginsCursor == NULL) {
        installedPluginsCursor =
            QAVNetioConfigurator_startInstalledPluginsCursorI(guard, configurator, false, methodName, worker);
        if (installedPluginsCursor == NULL) {
            return false;
        }
    }
    QAVNetioAddress networkAddress;
    // Also leaves the installed-plug-ins cursor on this plug-in's record, which the walk that adds
    // the default routes relies on.
    VORN_Transport_Plugin *plugin = QAVNetioConfigurator_getTransportPlugin(
        configurator, NULL, &networkAddress, pluginHandle, installedPluginsCursor);
    if (plugin == NULL) {
        QAVNetioConfigurator_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_ANY_s,
                                 "could not retrieve an installed plugin instance");
        return false;
    }

    QAVNetioConfiguratorRoute route;
    memset(&route, 0, sizeof(route));  // the padding too: records are printed and copied whole
    // With useClass a route can serve locators of another class than the plug-in's own; otherwise
    // serviceTransportClass is ignored.
    route.serviceTransportClass = useClass ? serviceTransportClass : plugin->property->classid;
    if (range != NULL) {
        route.serviceAddressRange = *range;
    } else {
        // Without a range the route covers the addresses the plug-in can form inside its network
        // address. Example: address_bit_count 32 gives a mask of 96 ones, so the first 12 octets
        // must equal those of the network address and the last 4 are free.
        QAVNetioAddressRange_fromNetworkAddress(&route.serviceAddressRange, &networkAddress,
                                                plugin->property->address_bit_count);
    }
    route.pluginWR = *pluginHandle;

    // Whether the cursor is started here or given, the table is locked before the counter below is
    // read, so two workers cannot take the same route number.
    if (routingCursor == NULL) {
        routingCursor = QAVNetioConfigurator_startCursorI(guard, routingCursorPerWorker, tableName, true,
                                                          methodName, worker);
        if (routingCursor == NULL) {
            return false;
        }
    } else if (!QAVNetioTables_lock(routingCursor, tableName, QAVNetioConfigurator_SUBMODULE, methodName)) {
        return false;
    }
    const uint32_t routeNumber = *nextRouteNumber;
    if (!REDACursor_assertRecord(routingCursor, NULL, NULL, NULL, &routeNumber, &route)) {
        QAVNetioConfigurator_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_ASSERT_FAILURE_s, tableName);
        return false;
    }
    // Raised after success alone, so the number of a failed assertion is used by the next route.
    ++*nextRouteNumber;
    return true;
}

// Removes every route of the plug-in from the table the locked cursor walks. A walk does not
// continue from a record it has just removed: it goes back to the record before the removed
// one (or to the top) and steps on from there, so no list of route numbers (no allocation that
// could throw) is needed.
bool QAVNetioConfigurator_removeRoutesOfPluginI(REDACursor *routingCursor, const char *tableName,
                                                const REDAWeakReference *pluginHandle,
                                                const char *methodName) {
    // Remembers the last route that was kept. Example: routes 0 (A), 1 (B), 2 (B), 3 (A), with B
    // to remove: 0 is kept, 1 is removed, back to 0, the next is 2, removed, back to 0, the next
    // is 3, kept, and the walk ends.
    bool havePrevious = false;
    uint32_t previous = 0;
    REDACursor_gotoTop(routingCursor);
    while (REDACursor_gotoNext(routingCursor)) {
        const auto *route =
            static_cast<const QAVNetioConfiguratorRoute *>(REDACursor_getReadOnlyArea(routingCursor));
        uint32_t routeNumber;
        // The key is copied out while the cursor is on the record; it is needed later, when the
        // cursor has moved on or the record is gone.
        memcpy(&routeNumber, REDACursor_getKey(routingCursor), sizeof(routeNumber));
        if (!QAVNetioConfigurator_sameRecordI(&route->pluginWR, pluginHandle)) {
            havePrevious = true;
            previous = routeNumber;
            continue;
        }
        if (!REDACursor_removeRecord(routingCursor, NULL, NULL)) {
            QAVNetioConfigurator_log(QAVLog_LEVEL_ERROR, methodName, &REDA_TABLE_REMOVE_RECORD_FAILURE_s,
                                     tableName);
            return false;
        }
        // No kept route precedes the removed one, so the walk begins anew. It still comes to an
        // end, because each restart follows a removal and the table is shorter by one.
        if (!havePrevious) {
            REDACursor_gotoTop(routingCursor);
        } else if (!REDACursor_gotoKeyEqual(routingCursor, NULL, &previous)) {
            QAVNetioConfigurator_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_GET_FAILURE_s, tableName);
            return false;
        }
    }
    return true;
}

}  // namespace

// Printing ------------------------------------------------------------------------------------

void QAVNetioConfiguratorRoute_print(const QAVNetioConfiguratorRoute *route, const char *label, int indent) {
    if (QAVLog_printStructHeader(route, label, indent) == NULL) {
        return;
    }
    QAVLog_printIndentedNameAndNull(route, NULL, indent + 1);
    QAVLog_print("serviceTransportClass: %d\n", route->serviceTransportClass);
    QAVNetioAddressRange_print(&route->serviceAddressRange, "serviceAddressRange", indent + 1);
    REDAWeakReference_print(&route->pluginWR, "pluginWR", indent + 1);
}

void QAVNetioConfiguratorInstalledPlugin_print(const QAVNetioConfiguratorInstalledPlugin *plugin,
                                               const char *label, int indent) {
    if (QAVLog_printStructHeader(plugin, label, indent) == NULL) {
        return;
    }
    QAVNetioAliasList_print(&plugin->aliasList, "aliasList", indent + 1);
    QAVNetioAddress_print(&plugin->networkAddress, "networkAddress", indent + 1);
}

// Lifecycle -----------------------------------------------------------------------------------

QAVNetioConfigurator *QAVNetioConfigurator_new(const QAVNetioConfiguratorProperty *property,
                                               REDADatabase *database, REDAExclusiveArea *exclusiveArea,
                                               const QAVNetioConfiguratorActivityListener *listener,
                                               REDAWorker *worker) {
    // Makes the record, then the three tables with their cursors-per-worker. property and listener
    // may be NULL; the other arguments may not. On success the caller owns the configurator and
    // takes it down in this order: QAVNetioConfigurator_disableTables, a wait until
    // QAVNetioConfigurator_isFinalized or the listener reports the end, then
    // QAVNetioConfigurator_delete.
    const char *const METHOD_NAME = "QAVNetioConfigurator_new";
    if (database == NULL || exclusiveArea == NULL || worker == NULL) {
        QAVNetioConfigurator_preconditionFailed(METHOD_NAME);
        return NULL;
    }
    QAVNetioConfigurator *configurator = NULL;
    if (QAVOsapiHeap_allocateStructure(&configurator, QAVNetioConfigurator) == NULL) {
        QAVNetioConfigurator_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVOSAPI_HEAP_STRUCTURE_FAILURE_d,
                                 (int)sizeof(QAVNetioConfigurator));
        return NULL;
    }
    // Copied before the tables are made: the growth settings handed to the database below are
    // pointers into this copy, not into the caller's property.
    configurator->property = property != NULL ? *property : QAV_NETIO_CONFIGURATOR_PROPERTY_DEFAULT;
    configurator->database = database;
    configurator->exclusiveArea = exclusiveArea;
    configurator->state = QAV_NETIO_CONFIGURATOR_STATE_INITIAL;
    if (listener != NULL) {
        configurator->activityListener = *listener;
    }

    // One row per table, so the loop below can make the three tables with the same failure
    // handling. cursorPerWorker is the address of the configurator's field to fill.
    struct TableDescription {
        const char *name;
        const REDAOrderedDataType *keyType;
        const REDAOrderedDataType *readOnlyType;
        REDATableFinalizeFunction onTableFinalized;
        REDATableRecordFinalizeFunction onRecordFinalized;
        const REDAFastBufferPoolGrowthProperty *growth;
        REDACursorPerWorker **cursorPerWorker;
    };
    // The rows stand in the order in which operations start their cursors. The installed plug-ins
    // are keyed by plug-in pointer, both routing tables by route number, and just the first table
    // has a callback for removed records.
    const TableDescription tables[] = {
        {QAV_NETIO_CONFIGURATOR_INSTALLED_PLUGINS_TABLE_NAME, &QAVNetioConfigurator_g_pluginKeyType,
         &QAVNetioConfigurator_g_installedPluginType, QAVNetioConfigurator_onInstalledPluginsTableFinalizedI,
         QAVNetioConfigurator_onInstalledPluginFinalizedI, &configurator->property.installedPluginsGrowth,
         &configurator->installedPluginsCursorPerWorker},
        {QAV_NETIO_CONFIGURATOR_DESTINATION_ROUTING_TABLE_NAME, &QAVNetioConfigurator_g_routeNumberType,
         &QAVNetioConfigurator_g_routeType, QAVNetioConfigurator_onRoutingTableFinalizedI, NULL,
         &configurator->property.destinationRoutingGrowth, &configurator->destinationRoutingCursorPerWorker},
        {QAV_NETIO_CONFIGURATOR_ENTRYPORT_ROUTING_TABLE_NAME, &QAVNetioConfigurator_g_routeNumberType,
         &QAVNetioConfigurator_g_routeType, QAVNetioConfigurator_onRoutingTableFinalizedI, NULL,
         &configurator->property.entryportRoutingGrowth, &configurator->entryportRoutingCursorPerWorker},
    };
    REDAWeakReference tableReferences[3];
    int32_t tableCount = 0;
    for (const TableDescription &table : tables) {
        // The reference goes into the next free place and tableCount rises after success alone, so
        // if the work has to be undone the first tableCount entries are exactly the tables that
        // exist.
        REDAWeakReference *tableReference = &tableReferences[tableCount];
        if (!REDADatabase_createTable(database, tableReference, table.name, table.keyType, table.readOnlyType,
                                      NULL, NULL, exclusiveArea, table.onTableFinalized, configurator,
                                      table.onRecordFinalized, configurator, table.growth, NULL, worker)) {
            QAVNetioConfigurator_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_DATABASE_CREATE_TABLE_FAILURE_s,
                                     table.name);
            QAVNetioConfigurator_abandonI(configurator, tableReferences, tableCount, worker);
            return NULL;
        }
        // Counted before the cursor-per-worker is made: if that fails, this table exists already
        // and must be removed and waited for like the earlier ones.
        ++tableCount;
        ++configurator->tablesNotFinalized;
        // From the first table on the record can no longer simply be freed, and
        // QAVNetioConfigurator_delete refuses it until the tables are finalized.
        configurator->state = QAV_NETIO_CONFIGURATOR_STATE_ENABLED;
        *table.cursorPerWorker = REDADatabase_createCursorPerWorker(database, tableReference);
        if (*table.cursorPerWorker == NULL) {
            QAVNetioConfigurator_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_WORKER_CREATE_OBJECT_FAILURE);
            QAVNetioConfigurator_abandonI(configurator, tableReferences, tableCount, worker);
            return NULL;
        }
    }
    return configurator;
}

bool QAVNetioConfigurator_disableTables(QAVNetioConfigurator *configurator, REDAWorker *worker) {
    // A call in a state other than ENABLED, such as a second call, changes nothing and returns
    // true.
    if (configurator->state != QAV_NETIO_CONFIGURATOR_STATE_ENABLED) {
        return true;
    }
    // Set before the first removal. The last table's callback stores FINALIZED, possibly from
    // another thread; a later write of DISABLING would overwrite it, and the owner would wait for
    // an end that has already come.
    configurator->state = QAV_NETIO_CONFIGURATOR_STATE_DISABLING;
    QAVNetioConfigurator_disableTableI(configurator->installedPluginsCursorPerWorker,
                                       QAV_NETIO_CONFIGURATOR_INSTALLED_PLUGINS_TABLE_NAME, worker);
    QAVNetioConfigurator_disableTableI(configurator->destinationRoutingCursorPerWorker,
                                       QAV_NETIO_CONFIGURATOR_DESTINATION_ROUTING_TABLE_NAME, worker);
    QAVNetioConfigurator_disableTableI(configurator->entryportRoutingCursorPerWorker,
                                       QAV_NETIO_CONFIGURATOR_ENTRYPORT_ROUTING_TABLE_NAME, worker);
    return true;
}

void QAVNetioConfigurator_delete(QAVNetioConfigurator *configurator) {
    if (configurator == NULL) {
        return;
    }
    // INITIAL means that no table was made, FINALIZED that the last table's callback has run. In
    // between, callbacks still depend on the record, so the call is refused and nothing is freed.
    const int32_t state = std::atomic_ref<int32_t>(configurator->state).load();
    if (state != QAV_NETIO_CONFIGURATOR_STATE_FINALIZED && state != QAV_NETIO_CONFIGURATOR_STATE_INITIAL) {
        QAVNetioConfigurator_preconditionFailed("QAVNetioConfigurator_delete");
        return;
    }
    // QAVNetioConfigurator_disableTables works through these objects and leaves them in place, so
    // they are destroyed here, after the tables.
    REDACursorPerWorker *cursorsPerWorker[] = {configurator->installedPluginsCursorPerWorker,
                                               configurator->destinationRoutingCursorPerWorker,
                                               configurator->entryportRoutingCursorPerWorker};
    for (REDACursorPerWorker *cursorPerWorker : cursorsPerWorker) {
        if (cursorPerWorker != NULL) {
            REDADatabase_destroyCursorPerWorker(configurator->database, cursorPerWorker);
        }
    }
    memset(configurator, 0, sizeof(*configurator));
    QAVOsapiHeap_freeStructure(configurator);
}

void QAVNetioConfigurator_getProperty(const QAVNetioConfigurator *configurator,
                                      QAVNetioConfiguratorProperty *property) {
    *property = configurator->property;
}

// Plug-ins --------------------------------------------------------------------------------------

bool QAVNetioConfigurator_prependAutomaticAlias(QAVNetioAliasList *aliasList, VORN_Transport_Plugin *plugin) {
    // A copy is needed because the class name is written over the same buffer. The terminator is
    // forced, as the given list might fill its 129 octets without one. Example: class name "x" and
    // list "a,b" give "x,a,b".
    QAVNetioAliasList previous = *aliasList;
    previous.value[QAVNetioAliasList_LENGTH_MAX] = '\0';
    const char *className = plugin->get_class_name_cEA(plugin);
    QAVNetioAliasList_set(aliasList, className != NULL ? className : "");
    if (previous.value[0] == '\0') {
        return true;  // nothing to append: no trailing empty element
    }
    // Logs "alias list ... is too long" itself when the old list is cut.
    return QAVNetioAliasList_append(aliasList, previous.value);
}

namespace {

// Under the installed-plug-in table's lock.
void QAVNetioConfigurator_noteKindI(QAVNetioConfigurator *configurator, VORN_Transport_Plugin *plugin,
                                    int32_t classid) {
    // Takes the first free slot, which may be one that an uninstalled plug-in gave back. The class
    // is written before the plug-in pointer, and the pointer with release order: a reader without
    // the lock that sees the new pointer also sees its class. In the other order it could compare
    // a stale class.
    for (QAVNetioConfiguratorKind &slot : configurator->installedKinds) {
        if (__atomic_load_n(&slot.plugin, __ATOMIC_RELAXED) == NULL) {
            __atomic_store_n(&slot.classid, classid, __ATOMIC_RELAXED);
            __atomic_store_n(&slot.plugin, plugin, __ATOMIC_RELEASE);
            return;
        }
    }
    // With no free slot the class is not recorded, so from now on the slots cannot prove that a
    // class is missing. Uninstalling a plug-in leaves the flag set.
    __atomic_store_n(&configurator->kindsOverflowed, 1, __ATOMIC_RELEASE);
}

// Under the installed-plug-in table's lock; the plug-in is compared, never read.
void QAVNetioConfigurator_forgetKindI(QAVNetioConfigurator *configurator,
                                      const VORN_Transport_Plugin *plugin) {
    // Clearing the pointer is enough to free the slot; the class may stay, since readers look at
    // it just for a non-NULL pointer. A plug-in that found no slot when it was installed is not
    // met here, and nothing changes.
    for (QAVNetioConfiguratorKind &slot : configurator->installedKinds) {
        if (__atomic_load_n(&slot.plugin, __ATOMIC_RELAXED) == plugin) {
            __atomic_store_n(&slot.plugin, static_cast<VORN_Transport_Plugin *>(NULL), __ATOMIC_RELEASE);
            return;
        }
    }
}

}  // namespace

// Answers without a cursor, lock or worker, from the slots that installing and uninstalling keep
// up to date. Once the slots have overflowed the answer is true for any class, so true means that
// the class may be installed and callers must cope with finding no such plug-in. A NULL
// configurator gives false.
bool QAVNetioConfigurator_hasTransportClass(const QAVNetioConfigurator *configurator, int32_t classid) {
    if (configurator == NULL) {
        return false;
    }
    if (__atomic_load_n(&configurator->kindsOverflowed, __ATOMIC_ACQUIRE) != 0) {
        return true;
    }
    for (const QAVNetioConfiguratorKind &slot : configurator->installedKinds) {
        // Acquire pairs with the release store of the pointer, which is why a relaxed read of the
        // class is enough after it.
        if (__atomic_load_n(&slot.plugin, __ATOMIC_ACQUIRE) != NULL &&
            __atomic_load_n(&slot.classid, __ATOMIC_RELAXED) == classid) {
            return true;
        }
    }
    return false;
}

// Warns about conflicts, builds the record and asserts it under the table's lock. The handle is
// set to the invalid reference before the first check, so after a failure the caller does not hold
// an old one. plugin->property must be set, as the class is read from it.
bool QAVNetioConfigurator_installTransportPlugin(QAVNetioConfigurator *configurator,
                                                 REDAWeakReference *pluginHandle,
                                                 VORN_Transport_Plugin *plugin,
                                                 const QAVNetioAliasList *aliasList,
                                                 const QAVNetioAddress *networkAddress, REDAWorker *worker) {
    const char *const METHOD_NAME = "QAVNetioConfigurator_installTransportPlugin";
    if (pluginHandle != NULL) {
        *pluginHandle = REDA_WEAK_REFERENCE_INVALID;
    }
    if (configurator == NULL || plugin == NULL || plugin->property == NULL || aliasList == NULL ||
        networkAddress == NULL || worker == NULL) {
        QAVNetioConfigurator_preconditionFailed(METHOD_NAME);
        return false;
    }
    QAVNetioCursorGuard guard;
    REDACursor *cursor =
        QAVNetioConfigurator_startInstalledPluginsCursorI(guard, configurator, true, METHOD_NAME, worker);
    if (cursor == NULL) {
        return false;
    }
    // A plug-in of the same class on the same network address is reported, and the new one is
    // installed all the same. The walk does not leave out the plug-in being installed, so
    // installing it again with its old address gives the warning too.
    while (REDACursor_gotoNext(cursor)) {
        VORN_Transport_Plugin *installedPlugin;
        const QAVNetioConfiguratorInstalledPlugin *installed =
            QAVNetioConfigurator_currentInstalledPluginI(cursor, &installedPlugin);
        if (installedPlugin->property->classid == plugin->property->classid &&
            memcmp(&installed->networkAddress, networkAddress, sizeof(QAVNetioAddress)) == 0) {
            char addressText[QAVNetioAddress_STRING_SIZE];
            QAVNetioAddress_toString(networkAddress, addressText, (int32_t)sizeof(addressText));
            QAVNetioConfigurator_log(QAVLog_LEVEL_WARNING, METHOD_NAME,
                                     &QAV_NETIO_CONFIGURATOR_NETWORK_ADDRESS_PREVIOUSLY_USED_ss, addressText,
                                     installed->aliasList.value);
        }
    }

    QAVNetioConfiguratorInstalledPlugin record;
    // The compare of this table works on raw octets, so nothing undefined may remain in the
    // record.
    memset(&record, 0, sizeof(record));
    record.aliasList = *aliasList;
    // The class name becomes the first alias, so a plug-in can be selected by it without the
    // caller listing it. The result is not looked at: a list that had to be cut is installed as
    // cut.
    QAVNetioConfigurator_prependAutomaticAlias(&record.aliasList, plugin);
    record.networkAddress = *networkAddress;

    REDAWeakReference reference = REDA_WEAK_REFERENCE_INVALID;
    int existed = 0;
    // The key is the pointer value, hence &plugin. existed tells whether the plug-in already had a
    // record.
    if (!REDACursor_assertRecord(cursor, NULL, &existed, &reference, &plugin, &record)) {
        QAVNetioConfigurator_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ASSERT_FAILURE_s,
                                 QAV_NETIO_CONFIGURATOR_INSTALLED_PLUGINS_TABLE_NAME);
        return false;
    }
    // A repeated installation must not take a second slot: QAVNetioConfigurator_forgetKindI clears
    // the first one it finds and stops, so the other would keep the class reported after the
    // plug-in is gone.
    if (!existed) {
        QAVNetioConfigurator_noteKindI(configurator, plugin, plugin->property->classid);
    }
    if (pluginHandle != NULL) {
        *pluginHandle = reference;
    }
    return true;
}

// Takes the plug-in's routes out of both routing tables and then its record out of the first, with
// the three tables locked throughout. The plug-in object is neither changed nor freed; that is
// left to the caller.
bool QAVNetioConfigurator_uninstallTransportPlugin(QAVNetioConfigurator *configurator,
                                                   const REDAWeakReference *pluginHandle,
                                                   REDAWorker *worker) {
    const char *const METHOD_NAME = "QAVNetioConfigurator_uninstallTransportPlugin";
    if (configurator == NULL || pluginHandle == NULL || worker == NULL) {
        QAVNetioConfigurator_preconditionFailed(METHOD_NAME);
        return false;
    }
    QAVNetioCursorGuard guard;
    REDACursor *installedCursor = NULL;
    REDACursor *destinationCursor = NULL;
    REDACursor *entryportCursor = NULL;
    if (!QAVNetioConfigurator_startAllCursorsI(guard, configurator, &installedCursor, &destinationCursor,
                                               &entryportCursor, METHOD_NAME, worker)) {
        return false;
    }
    // Tested before anything is removed, so an invalid handle leaves the tables as they were.
    if (!REDACursor_gotoWeakReference(installedCursor, NULL, pluginHandle)) {
        QAVNetioConfigurator_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_GOTO_WR_FAILURE_s,
                                 "invalid pluginHandleIn");
        return false;
    }
    // Routes first, so that no walk meets a route whose plug-in is gone.
    if (!QAVNetioConfigurator_removeRoutesOfPluginI(destinationCursor,
                                                    QAV_NETIO_CONFIGURATOR_DESTINATION_ROUTING_TABLE_NAME,
                                                    pluginHandle, METHOD_NAME) ||
        !QAVNetioConfigurator_removeRoutesOfPluginI(entryportCursor,
                                                    QAV_NETIO_CONFIGURATOR_ENTRYPORT_ROUTING_TABLE_NAME,
                                                    pluginHandle, METHOD_NAME)) {
        return false;
    }
    // The pointer must be read while the record still exists; it is needed after the removal to
    // free the plug-in's slot.
    VORN_Transport_Plugin *plugin = NULL;
    QAVNetioConfigurator_currentInstalledPluginI(installedCursor, &plugin);
    if (!REDACursor_removeRecord(installedCursor, NULL, NULL)) {
        QAVNetioConfigurator_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_REMOVE_RECORD_FAILURE_s,
                                 QAV_NETIO_CONFIGURATOR_INSTALLED_PLUGINS_TABLE_NAME);
        return false;
    }
    QAVNetioConfigurator_forgetKindI(configurator, plugin);
    return true;
}

bool QAVNetioConfigurator_getInstalledTransportPluginCount(QAVNetioConfigurator *configurator, int32_t *count,
                                                           REDAWorker *worker) {
    // *count is written on success alone. It holds for the moment of the call: once the guard has
    // finished the cursor, another worker may install or uninstall plug-ins.
    QAVNetioCursorGuard guard;
    REDACursor *cursor = QAVNetioConfigurator_startInstalledPluginsCursorI(
        guard, configurator, true, "QAVNetioConfigurator_getInstalledTransportPluginCount", worker);
    if (cursor == NULL) {
        return false;
    }
    *count = REDACursor_getTableRecordCount(cursor);
    return true;
}

bool QAVNetioConfigurator_getInstalledTransportPlugins(QAVNetioConfigurator *configurator,
                                                       VORN_Transport_Plugin **plugins, int32_t capacity,
                                                       REDAWorker *worker) {
    QAVNetioCursorGuard guard;
    REDACursor *cursor = QAVNetioConfigurator_startInstalledPluginsCursorI(
        guard, configurator, true, "QAVNetioConfigurator_getInstalledTransportPlugins", worker);
    if (cursor == NULL) {
        return false;
    }
    int32_t copied = 0;
    while (REDACursor_gotoNext(cursor)) {
        // Tested before the write, so plugins takes at most capacity entries. With more plug-ins
        // than that the result is false and the first capacity entries are filled. The number
        // copied is not returned; it has to come from
        // QAVNetioConfigurator_getInstalledTransportPluginCount.
        if (copied >= capacity) {
            return false;
        }
        QAVNetioConfigurator_currentInstalledPluginI(cursor, &plugins[copied++]);
    }
    return true;
}

// Moves the caller's cursor, which must be started, to the plug-in of the handle and reads the
// record there. aliasList and networkAddress may be NULL when they are not wanted. The
// configurator parameter is not used.
VORN_Transport_Plugin *QAVNetioConfigurator_getTransportPlugin(QAVNetioConfigurator *,
                                                               QAVNetioAliasList *aliasList,
                                                               QAVNetioAddress *networkAddress,
                                                               const REDAWeakReference *pluginHandle,
                                                               REDACursor *installedPluginsCursor) {
    if (pluginHandle == NULL || !REDACursor_gotoWeakReference(installedPluginsCursor, NULL, pluginHandle)) {
        QAVNetioConfigurator_log(QAVLog_LEVEL_ERROR, "QAVNetioConfigurator_getTransportPlugin",
                                 &REDA_TABLE_GOTO_WR_FAILURE_s, "invalid pluginHandleIn");
        return NULL;
    }
    VORN_Transport_Plugin *plugin;
    const QAVNetioConfiguratorInstalledPlugin *installed =
        QAVNetioConfigurator_currentInstalledPluginI(installedPluginsCursor, &plugin);
    if (aliasList != NULL) {
        *aliasList = installed->aliasList;
    }
    if (networkAddress != NULL) {
        *networkAddress = installed->networkAddress;
    }
    return plugin;
}

VORN_Transport_Plugin *QAVNetioConfigurator_getTransportPluginFromAlias(QAVNetioConfigurator *configurator,
                                                                        QAVNetioAddress *networkAddress,
                                                                        const char *aliasList,
                                                                        REDAWorker *worker) {
    QAVNetioCursorGuard guard;
    REDACursor *cursor = QAVNetioConfigurator_startInstalledPluginsCursorI(
        guard, configurator, true, "QAVNetioConfigurator_getTransportPluginFromAlias", worker);
    if (cursor == NULL) {
        return NULL;
    }
    // The first matching plug-in of the walk is taken and later ones are not looked at. A NULL or
    // empty aliasList matches whatever plug-in comes first; with no match the result is NULL and
    // *networkAddress is left unwritten.
    while (REDACursor_gotoNext(cursor)) {
        VORN_Transport_Plugin *plugin;
        const QAVNetioConfiguratorInstalledPlugin *installed =
            QAVNetioConfigurator_currentInstalledPluginI(cursor, &plugin);
        if (QAVNetioAliasList_match(installed->aliasList.value, aliasList)) {
            if (networkAddress != NULL) {
                *networkAddress = installed->networkAddress;
            }
            return plugin;
        }
    }
    return NULL;
}

bool QAVNetioConfigurator_getMinMaxMessageSize(QAVNetioConfigurator *configurator, const char *aliasList,
                                               int32_t *size, REDAWorker *worker) {
    QAVNetioCursorGuard guard;
    // Without the table's area: engine writers are made while their owner holds its own areas,
    // which lie above the configurator's.
    REDACursor *cursor = QAVNetioConfigurator_startInstalledPluginsCursorI(
        guard, configurator, false, "QAVNetioConfigurator_getMinMaxMessageSize", worker);
    if (cursor == NULL) {
        return false;
    }
    // Needed because *size starts at 0, below which no real size falls. Example: sizes 60000 and
    // 9000 give 60000 first and then 9000. With no matching plug-in *size stays 0 and the result
    // is still true.
    bool found = false;
    *size = 0;
    while (REDACursor_gotoNext(cursor)) {
        VORN_Transport_Plugin *plugin;
        const QAVNetioConfiguratorInstalledPlugin *installed =
            QAVNetioConfigurator_currentInstalledPluginI(cursor, &plugin);
        if (!QAVNetioAliasList_match(installed->aliasList.value, aliasList)) {
            continue;
        }
        if (!found || plugin->property->message_size_max < *size) {
            *size = plugin->property->message_size_max;
            found = true;
        }
    }
    return true;
}

bool QAVNetioConfigurator_getMaxReceiveSize(QAVNetioConfigurator *configurator, int32_t *size,
                                            REDAWorker *worker) {
    QAVNetioCursorGuard guard;
    REDACursor *cursor = QAVNetioConfigurator_startInstalledPluginsCursorI(
        guard, configurator, false, "QAVNetioConfigurator_getMaxReceiveSize", worker);
    if (cursor == NULL) {
        return false;
    }
    *size = 0;
    // Takes the largest receive size over the installed plug-ins, whatever their aliases, so a
    // buffer of that size is enough for each of them. With none installed *size is 0 and the
    // result true.
    while (REDACursor_gotoNext(cursor)) {
        VORN_Transport_Plugin *plugin;
        QAVNetioConfigurator_currentInstalledPluginI(cursor, &plugin);
        const int32_t receiveSize = VORN_Transport_Plugin_getReceiveSizeMax(plugin);
        if (receiveSize > *size) {
            *size = receiveSize;
        }
    }
    return true;
}

// Routes ----------------------------------------------------------------------------------------

bool QAVNetioConfigurator_addDestinationRouteWithCursorsI(
    QAVNetioConfigurator *configurator, REDACursor *routingCursor, REDACursor *installedPluginsCursor,
    int32_t serviceTransportClass, const QAVNetioAddressRange *range, const REDAWeakReference *pluginHandle,
    bool useClass, REDAWorker *worker) {
    // Binds the common body to the destination table, its cursor-per-worker and its counter, which
    // must belong together. Either cursor may be NULL.
    return QAVNetioConfigurator_addRouteI(
        configurator, QAV_NETIO_CONFIGURATOR_DESTINATION_ROUTING_TABLE_NAME,
        configurator->destinationRoutingCursorPerWorker, &configurator->nextDestinationRouteNumber,
        routingCursor, installedPluginsCursor, serviceTransportClass, range, pluginHandle, useClass,
        "QAVNetioConfigurator_addDestinationRouteWithCursorsI", worker);
}

// Entryport routes take the class of their plug-in: useClass is false, so the invalid class passed
// along is not used.
bool QAVNetioConfigurator_addEntryportRouteWithCursorsI(
    QAVNetioConfigurator *configurator, REDACursor *routingCursor, REDACursor *installedPluginsCursor,
    const QAVNetioAddressRange *range, const REDAWeakReference *pluginHandle, REDAWorker *worker) {
    return QAVNetioConfigurator_addRouteI(
        configurator, QAV_NETIO_CONFIGURATOR_ENTRYPORT_ROUTING_TABLE_NAME,
        configurator->entryportRoutingCursorPerWorker, &configurator->nextEntryportRouteNumber, routingCursor,
        installedPluginsCursor, VORN_TRANSPORT_CLASSID_INVALID, range, pluginHandle, false,
        "QAVNetioConfigurator_addEntryportRouteWithCursorsI", worker);
}

bool QAVNetioConfigurator_addDestinationRoute(QAVNetioConfigurator *configurator,
                                              int32_t serviceTransportClass,
                                              const QAVNetioAddressRange *range,
                                              const REDAWeakReference *pluginHandle, bool useClass,
                                              REDAWorker *worker) {
    // NULL for both cursors makes QAVNetioConfigurator_addRouteI start cursors of its own.
    return QAVNetioConfigurator_addDestinationRouteWithCursorsI(
        configurator, NULL, NULL, serviceTransportClass, range, pluginHandle, useClass, worker);
}

bool QAVNetioConfigurator_addEntryportRoute(QAVNetioConfigurator *configurator,
                                            const QAVNetioAddressRange *range,
                                            const REDAWeakReference *pluginHandle, REDAWorker *worker) {
    return QAVNetioConfigurator_addEntryportRouteWithCursorsI(configurator, NULL, NULL, range, pluginHandle,
                                                              worker);
}

// Gives each installed plug-in a route for its own class and network address in both routing
// tables, unless it has a route there already. Repeated calls therefore add nothing, and routes
// added beforehand take the place of the defaults. A route that cannot be added is logged and the
// walk goes on.
bool QAVNetioConfigurator_addDefaultRoutes(QAVNetioConfigurator *configurator, REDAWorker *worker) {
    const char *const METHOD_NAME = "QAVNetioConfigurator_addDefaultRoutes";
    QAVNetioCursorGuard guard;
    REDACursor *installedCursor = NULL;
    REDACursor *destinationCursor = NULL;
    REDACursor *entryportCursor = NULL;
    if (!QAVNetioConfigurator_startAllCursorsI(guard, configurator, &installedCursor, &destinationCursor,
                                               &entryportCursor, METHOD_NAME, worker)) {
        return false;
    }
    // Adding a route positions the installed-plugins cursor on the same record again, so the
    // walk goes on from where it was.
    while (REDACursor_gotoNext(installedCursor)) {
        REDAWeakReference pluginHandle;
        if (!QAVNetioConfigurator_getPluginHandleI(installedCursor, &pluginHandle, METHOD_NAME)) {
            return false;
        }
        // The two tables are looked at independently: a plug-in may have a destination route of
        // its own and still get a default entryport route.
        if (!QAVNetioConfigurator_hasRouteForPluginI(destinationCursor, &pluginHandle) &&
            !QAVNetioConfigurator_addDestinationRouteWithCursorsI(
                configurator, destinationCursor, installedCursor, VORN_TRANSPORT_CLASSID_INVALID, NULL,
                &pluginHandle, false, worker)) {
            QAVNetioConfigurator_log(QAVLog_LEVEL_ERROR, METHOD_NAME,
                                     &QAV_NETIO_CONFIGURATOR_ADD_ROUTE_FAILURE_s,
                                     QAV_NETIO_CONFIGURATOR_DESTINATION_ROUTING_TABLE_NAME);
        }
        if (!QAVNetioConfigurator_hasRouteForPluginI(entryportCursor, &pluginHandle) &&
            !QAVNetioConfigurator_addEntryportRouteWithCursorsI(
                configurator, entryportCursor, installedCursor, NULL, &pluginHandle, worker)) {
            QAVNetioConfigurator_log(QAVLog_LEVEL_ERROR, METHOD_NAME,
                                     &QAV_NETIO_CONFIGURATOR_ADD_ROUTE_FAILURE_s,
                                     QAV_NETIO_CONFIGURATOR_ENTRYPORT_ROUTING_TABLE_NAME);
        }
        // A failed addition may have left the cursor elsewhere: back to this plug-in.
        if (!REDACursor_gotoWeakReference(installedCursor, NULL, &pluginHandle)) {
            QAVNetioConfigurator_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_GOTO_WR_FAILURE_s,
                                     QAV_NETIO_CONFIGURATOR_INSTALLED_PLUGINS_TABLE_NAME);
            return false;
        }
    }
    return true;
}

// A plug-in may use an address when at least one of its routes in the named table contains it;
// without a route the answer is false. The route's class is not compared. Routing tables have
// cursors of their own, so callers in the middle of a walk over the installed plug-ins keep their
// place.
bool QAVNetioConfigurator_isAddressAllowedByRoutingTable(QAVNetioConfigurator *configurator,
                                                         REDAWorker *worker, const QAVNetioAddress *address,
                                                         const char *tableName,
                                                         const REDAWeakReference *pluginHandle) {
    const char *const METHOD_NAME = "QAVNetioConfigurator_isAddressAllowedByRoutingTable";
    REDACursorPerWorker *cursorPerWorker =
        QAVNetioConfigurator_getRoutingCursorPerWorkerI(configurator, tableName, METHOD_NAME);
    if (cursorPerWorker == NULL) {
        return false;
    }
    QAVNetioCursorGuard guard;
    REDACursor *cursor =
        QAVNetioConfigurator_startCursorI(guard, cursorPerWorker, tableName, false, METHOD_NAME, worker);
    if (cursor == NULL) {
        return false;
    }
    while (REDACursor_gotoNext(cursor)) {
        const QAVNetioConfiguratorRoute *route =
            static_cast<const QAVNetioConfiguratorRoute *>(REDACursor_getReadOnlyArea(cursor));
        if (QAVNetioConfigurator_sameRecordI(&route->pluginWR, pluginHandle) &&
            QAVNetioAddressRange_contains(&route->serviceAddressRange, address)) {
            return true;
        }
    }
    return false;
}

// Prepares a search that QAVNetioConfigurator_gotoNextMatch continues call by call. No guard is
// used, since the cursors must stay started after the return. cursorStack needs room for two more
// entries, and the caller has to finish what is on it after a false result too. The tables are not
// locked here.
bool QAVNetioConfigurator_startMatch(QAVNetioConfigurator *configurator, REDACursor **routingCursor,
                                     REDACursor **installedPluginsCursor, REDACursor **cursorStack,
                                     int32_t *cursorStackCount, const char *tableName, REDAWorker *worker) {
    const char *const METHOD_NAME = "QAVNetioConfigurator_startMatch";
    REDACursorPerWorker *routingCursorPerWorker =
        QAVNetioConfigurator_getRoutingCursorPerWorkerI(configurator, tableName, METHOD_NAME);
    if (routingCursorPerWorker == NULL) {
        return false;
    }
    // Started here, finished by the caller through its stack.
    REDACursor *installed = static_cast<REDACursor *>(
        REDAWorker_assertObject(worker, configurator->installedPluginsCursorPerWorker->objectPerWorker));
    if (installed == NULL || !REDACursor_start(installed, NULL)) {
        QAVNetioConfigurator_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_START_FAILURE_s,
                                 QAV_NETIO_CONFIGURATOR_INSTALLED_PLUGINS_TABLE_NAME);
        return false;
    }
    // Pushed as soon as it is started: if the routing cursor then fails, the caller still finds
    // this one on its stack.
    cursorStack[(*cursorStackCount)++] = installed;
    *installedPluginsCursor = installed;
    REDACursor *routing =
        static_cast<REDACursor *>(REDAWorker_assertObject(worker, routingCursorPerWorker->objectPerWorker));
    if (routing == NULL || !REDACursor_start(routing, NULL)) {
        QAVNetioConfigurator_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_START_FAILURE_s, tableName);
        return false;
    }
    cursorStack[(*cursorStackCount)++] = routing;
    *routingCursor = routing;
    REDACursor_gotoTop(routing);
    return true;
}

// Moves on from where the routing cursor stands to the next route that fits the locator's class,
// address and alias list, so repeated calls give the matches one by one; a plug-in with several
// fitting routes is given several times. On true the installed-plug-ins cursor stands on the
// plug-in found. false means the end of the routes or, logged, a route whose plug-in cannot be
// reached.
bool QAVNetioConfigurator_gotoNextMatch(QAVNetioConfigurator *, REDAWeakReference *pluginHandle,
                                        const QAVNetioLocatorInfo *locatorInfo, REDACursor *routingCursor,
                                        REDACursor *installedPluginsCursor, REDAWorker *) {
    while (REDACursor_gotoNext(routingCursor)) {
        const QAVNetioConfiguratorRoute *route =
            static_cast<const QAVNetioConfiguratorRoute *>(REDACursor_getReadOnlyArea(routingCursor));
        // The tests on the route itself come first, as they need no jump into the other table.
        if (route->serviceTransportClass != locatorInfo->locator.transport ||
            !QAVNetioAddressRange_contains(&route->serviceAddressRange, &locatorInfo->locator.address)) {
            continue;
        }
        if (!REDACursor_gotoWeakReference(installedPluginsCursor, NULL, &route->pluginWR)) {
            QAVNetioConfigurator_log(QAVLog_LEVEL_ERROR, "QAVNetioConfigurator_gotoNextMatch",
                                     &REDA_TABLE_GOTO_WR_FAILURE_s, "invalid routingRecordEntry");
            return false;
        }
        const QAVNetioConfiguratorInstalledPlugin *installed =
            static_cast<const QAVNetioConfiguratorInstalledPlugin *>(
                REDACursor_getReadOnlyArea(installedPluginsCursor));
        if (QAVNetioAliasList_match(locatorInfo->aliasList.value, installed->aliasList.value)) {
            *pluginHandle = route->pluginWR;
            return true;
        }
    }
    return false;
}

// Locators --------------------------------------------------------------------------------------

void QAVNetioAddress_merge(QAVNetioAddress *out, const QAVNetioAddress *networkAddress,
                           const QAVNetioAddress *transportAddress, int32_t addressBitCount) {
    // Counts out of range are brought to the nearest end: a negative one gives the network address
    // alone, one above 128 the transport address alone.
    if (addressBitCount < 0) {
        addressBitCount = 0;
    } else if (addressBitCount > QAVNetioAddress_BIT_COUNT) {
        addressBitCount = QAVNetioAddress_BIT_COUNT;
    }
    // The high-order prefixBits come from the network address, the rest from the transport
    // address. Example: addressBitCount 12 gives 116 bits, so octets 0 to 13 are the network's,
    // octet 14 is shared and octet 15 is the transport's.
    const int32_t prefixBits = QAVNetioAddress_BIT_COUNT - addressBitCount;
    const int32_t wholeOctets = prefixBits / 8;
    const int32_t partialBits = prefixBits % 8;
    // Built aside, so out may be the same object as one of the inputs.
    QAVNetioAddress merged;
    for (int32_t i = 0; i < QAVNetioAddress_LENGTH; ++i) {
        if (i < wholeOctets) {
            merged.octets[i] = networkAddress->octets[i];
        } else if (i == wholeOctets && partialBits != 0) {
            // With partialBits 4 the mask is 0xF0: network octet 0xAB and transport octet 0xCD
            // give 0xAD. The cast of ~networkMask cuts off the high bits that integer promotion
            // adds.
            const uint8_t networkMask = (uint8_t)(0xFF << (8 - partialBits));
            merged.octets[i] = (uint8_t)((networkAddress->octets[i] & networkMask) |
                                         (transportAddress->octets[i] & (uint8_t)~networkMask));
        } else {
            merged.octets[i] = transportAddress->octets[i];
        }
    }
    *out = merged;
}

// Adds a locator for the receive interfaces of the plug-ins that both alias lists select. New
// locators are appended after the *count already in the array and *count is raised, while
// *truncated starts afresh. false comes from a cursor or handle that cannot be had, not from a
// lack of room.
bool QAVNetioConfigurator_populateUnicastLocators(QAVNetioConfigurator *configurator, bool *truncated,
                                                  int32_t *count, QAVNetioLocator *locators, int32_t capacity,
                                                  const char *aliasList, uint32_t port,
                                                  const char *secondAliasList, REDAWorker *worker) {
    const char *const METHOD_NAME = "QAVNetioConfigurator_populateUnicastLocators";
    *truncated = false;
    QAVNetioCursorGuard guard;
    REDACursor *cursor =
        QAVNetioConfigurator_startInstalledPluginsCursorI(guard, configurator, true, METHOD_NAME, worker);
    if (cursor == NULL) {
        return false;
    }
    while (REDACursor_gotoNext(cursor)) {
        VORN_Transport_Plugin *plugin;
        const QAVNetioConfiguratorInstalledPlugin *installed =
            QAVNetioConfigurator_currentInstalledPluginI(cursor, &plugin);
        if (!QAVNetioConfigurator_isSelectedI(installed, aliasList, secondAliasList)) {
            continue;
        }
        VORN_Transport_Interface interfaces[QAV_NETIO_CONFIGURATOR_INTERFACE_CAPACITY];
        memset(interfaces, 0, sizeof(interfaces));
        bool overflow = false;
        int32_t interfaceCount = 0;
        if (!plugin->get_receive_interfaces_cEA(plugin, &overflow, &interfaceCount, interfaces,
                                                QAV_NETIO_CONFIGURATOR_INTERFACE_CAPACITY)) {
            // A plug-in that cannot list its interfaces adds no locators, and the walk goes on
            // with the next one.
            interfaceCount = 0;
        }
        // Never trust a count beyond what was asked for.
        if (interfaceCount < 0) {
            interfaceCount = 0;
        } else if (interfaceCount > QAV_NETIO_CONFIGURATOR_INTERFACE_CAPACITY) {
            interfaceCount = QAV_NETIO_CONFIGURATOR_INTERFACE_CAPACITY;
        }
        // Too many interfaces set *truncated but do not stop the work: those that fitted can still
        // become locators.
        if (overflow) {
            QAVNetioConfigurator_log(
                QAVLog_LEVEL_WARNING, METHOD_NAME, &QAV_NETIO_CONFIGURATOR_EXCESS_INTERFACES_sd,
                QAVNetioConfigurator_textOrEmptyI(aliasList), QAV_NETIO_CONFIGURATOR_INTERFACE_CAPACITY);
            *truncated = true;
        }
        REDAWeakReference pluginHandle;
        if (!QAVNetioConfigurator_getPluginHandleI(cursor, &pluginHandle, METHOD_NAME)) {
            return false;
        }
        for (int32_t i = 0; i < interfaceCount; ++i) {
            QAVNetioLocator locator;
            QAVNetioLocator_initialize(&locator);
            locator.transport = plugin->property->classid;
            // The interface address supplies the low address_bit_count bits and the plug-in's
            // network address the others, so plug-ins on different networks can have equal
            // interface addresses and still give distinct locators.
            QAVNetioAddress_merge(&locator.address, &installed->networkAddress, &interfaces[i].address,
                                  plugin->property->address_bit_count);
            locator.port = port;
            // Interfaces outside the plug-in's entryport routes are left out. A plug-in without an
            // entryport route gets no locator at all, so routes, the default ones included, must
            // be added before locators are asked for.
            if (!QAVNetioConfigurator_isAddressAllowedByRoutingTable(
                    configurator, worker, &locator.address,
                    QAV_NETIO_CONFIGURATOR_ENTRYPORT_ROUTING_TABLE_NAME, &pluginHandle)) {
                continue;
            }
            // A full array ends the search for the remaining plug-ins too. The result is still
            // true, and *truncated tells of the loss.
            if (!QAVNetioConfigurator_addLocatorI(truncated, count, locators, capacity, &locator, aliasList,
                                                  METHOD_NAME)) {
                return true;
            }
        }
    }
    return true;
}

// Forms one address per selected plug-in and adds it as a locator when the requested tests pass.
// With transportAddressText the plug-in parses the text, and address, if given, takes the place of
// the plug-in's network address. Without the text address is used as it is, or zero when it is
// NULL as well.
bool QAVNetioConfigurator_populateLocators(QAVNetioConfigurator *configurator, bool *truncated,
                                           int32_t *count, QAVNetioLocator *locators, int32_t capacity,
                                           const QAVNetioAddress *address, const char *transportAddressText,
                                           uint32_t port, const char *aliasList, const char *secondAliasList,
                                           bool entryport, bool destination, bool multicastOnly,
                                           REDAWorker *worker) {
    const char *const METHOD_NAME = "QAVNetioConfigurator_populateLocators";
    *truncated = false;
    QAVNetioCursorGuard guard;
    REDACursor *cursor =
        QAVNetioConfigurator_startInstalledPluginsCursorI(guard, configurator, true, METHOD_NAME, worker);
    if (cursor == NULL) {
        return false;
    }
    const QAVNetioAddress zeroAddress = {};
    while (REDACursor_gotoNext(cursor)) {
        VORN_Transport_Plugin *plugin;
        const QAVNetioConfiguratorInstalledPlugin *installed =
            QAVNetioConfigurator_currentInstalledPluginI(cursor, &plugin);
        if (!QAVNetioConfigurator_isSelectedI(installed, aliasList, secondAliasList)) {
            continue;
        }
        REDAWeakReference pluginHandle;
        if (!QAVNetioConfigurator_getPluginHandleI(cursor, &pluginHandle, METHOD_NAME)) {
            return false;
        }
        QAVNetioLocator locator;
        QAVNetioLocator_initialize(&locator);
        locator.transport = plugin->property->classid;
        locator.port = port;
        if (transportAddressText != NULL) {
            QAVNetioAddress parsed = {};
            // The plug-in itself reads the text, so what one plug-in refuses may suit the next:
            // the refusal is logged and just this plug-in is skipped.
            if (!plugin->string_to_address_cEA(plugin, &parsed, transportAddressText)) {
                QAVNetioConfigurator_log(QAVLog_LEVEL_WARNING, METHOD_NAME, &QAVLOG_UNRECOGNIZED_FORMAT_ss,
                                         installed->aliasList.value, transportAddressText);
                continue;
            }
            QAVNetioAddress_merge(&locator.address, address != NULL ? address : &installed->networkAddress,
                                  &parsed, plugin->property->address_bit_count);
        } else {
            locator.address = address != NULL ? *address : zeroAddress;
        }
        // A test applies when its flag is set, and a locator that fails one is dropped without a
        // message. A call that adds no locator can therefore still return true.
        if ((entryport && !QAVNetioConfigurator_isAddressAllowedByRoutingTable(
                              configurator, worker, &locator.address,
                              QAV_NETIO_CONFIGURATOR_ENTRYPORT_ROUTING_TABLE_NAME, &pluginHandle)) ||
            (destination && !QAVNetioConfigurator_isAddressAllowedByRoutingTable(
                                configurator, worker, &locator.address,
                                QAV_NETIO_CONFIGURATOR_DESTINATION_ROUTING_TABLE_NAME, &pluginHandle)) ||
            (multicastOnly && !QAVNetioAddress_isMulticast(&locator.address))) {
            continue;
        }
        if (!QAVNetioConfigurator_addLocatorI(truncated, count, locators, capacity, &locator, secondAliasList,
                                              METHOD_NAME)) {
            return true;
        }
    }
    return true;
}

// Splits an address text into a network and a transport part for
// QAVNetioConfigurator_populateLocators. With '#' as the separator, "N#T" gives both parts, "#T"
// leaves the network address to each plug-in, and "N#" is refused. Without a separator the text is
// first tried as a whole address and otherwise handed to the plug-ins as a transport address.
bool QAVNetioConfigurator_populateLocatorsFromAddressString(
    QAVNetioConfigurator *configurator, bool *truncated, int32_t *count, QAVNetioLocator *locators,
    int32_t capacity, const char *addressString, uint32_t port, const char *aliasList,
    const char *secondAliasList, bool entryport, bool destination, bool multicastOnly, REDAWorker *worker) {
    const char *const METHOD_NAME = "QAVNetioConfigurator_populateLocatorsFromAddressString";
    *truncated = false;
    if (addressString == NULL || addressString[0] == '\0') {
        QAVNetioConfigurator_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_UNRECOGNIZED_FORMAT_ss, "<address>",
                                 QAVNetioConfigurator_textOrEmptyI(addressString));
        return false;
    }
    QAVNetioAddress address;
    bool haveAddress = false;
    const char *transportAddressText = NULL;
    const char separator = configurator->property.addressSeparator;
    // strchr finds the terminator when asked for '\0', so a property without a separator has to be
    // kept from that search.
    const char *separatorPosition = separator != '\0' ? strchr(addressString, separator) : NULL;
    if (separatorPosition != NULL) {
        const size_t networkLength = (size_t)(separatorPosition - addressString);
        // Tested before the copy into networkText, which holds this many characters and a
        // terminator. For the message the length is capped at 0x7fffffff, as it is printed as an
        // int.
        if (networkLength > (size_t)QAV_NETIO_CONFIGURATOR_NETWORK_ADDRESS_LENGTH_MAX) {
            QAVNetioConfigurator_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_INSUFFICIENT_SPACE_dd,
                                     QAV_NETIO_CONFIGURATOR_NETWORK_ADDRESS_LENGTH_MAX,
                                     networkLength > 0x7fffffff ? 0x7fffffff : (int)networkLength);
            return false;
        }
        if (networkLength > 0) {
            char networkText[QAV_NETIO_CONFIGURATOR_NETWORK_ADDRESS_LENGTH_MAX + 1];
            memcpy(networkText, addressString, networkLength);
            networkText[networkLength] = '\0';
            if (!QAVNetioAddress_fromString(&address, networkText)) {
                QAVNetioConfigurator_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_UNRECOGNIZED_FORMAT_ss,
                                         "<network_address>", networkText);
                return false;
            }
            haveAddress = true;
        }
        // Points into addressString, behind the separator; the transport part is not copied and
        // has no length limit here.
        transportAddressText = separatorPosition + 1;
        if (transportAddressText[0] == '\0') {
            QAVNetioConfigurator_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_UNRECOGNIZED_FORMAT_ss,
                                     "<transport_address>", addressString);
            return false;
        }
    } else if (QAVNetioAddress_fromString(&address, addressString)) {
        // A complete address needs no parsing by the plug-ins: transportAddressText stays NULL and
        // the selected plug-ins share the same address.
        haveAddress = true;
    } else {
        transportAddressText = addressString;
    }

    if (!QAVNetioConfigurator_populateLocators(configurator, truncated, count, locators, capacity,
                                               haveAddress ? &address : NULL, transportAddressText, port,
                                               aliasList, secondAliasList, entryport, destination,
                                               multicastOnly, worker)) {
        QAVNetioConfigurator_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_UNRECOGNIZED_FORMAT_ss,
                                 transportAddressText != NULL ? "<transport_address>" : "<network_address>",
                                 addressString);
        return false;
    }
    // Excess locators were logged once where they occurred; this message adds the address text
    // they came from.
    if (*truncated) {
        QAVNetioConfigurator_log(QAVLog_LEVEL_WARNING, METHOD_NAME,
                                 &QAV_NETIO_CONFIGURATOR_EXCESS_LOCATORS_sd, addressString, capacity);
    }
    return true;
}

bool QAVNetioConfigurator_splitLocatorString(const char **aliasPart, const char **addressPart,
                                             char *aliasBuffer, const char *locatorString,
                                             const char *separator) {
    const char *const METHOD_NAME = "QAVNetioConfigurator_splitLocatorString";
    if (aliasPart == NULL || addressPart == NULL || aliasBuffer == NULL || locatorString == NULL ||
        separator == NULL) {
        QAVNetioConfigurator_preconditionFailed(METHOD_NAME);
        return false;
    }
    const char *separatorPosition = strstr(locatorString, separator);
    // A missing separator is not an error: the whole string is the address, and the NULL alias
    // part lets the caller use its default list.
    if (separatorPosition == NULL) {
        *aliasPart = NULL;
        *addressPart = locatorString;
        return true;
    }
    const size_t aliasLength = (size_t)(separatorPosition - locatorString);
    // A list of exactly 128 characters passes, and the last octet of the buffer remains for the
    // terminator.
    if (aliasLength > (size_t)QAVNetioAliasList_LENGTH_MAX) {
        QAVNetioConfigurator_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_INSUFFICIENT_SPACE_dd,
                                 QAVNetioAliasList_LENGTH_MAX,
                                 aliasLength > 0x7fffffff ? 0x7fffffff : (int)aliasLength);
        return false;
    }
    // A separator at the very start is refused; a string without aliases has to leave out the
    // separator too.
    if (aliasLength == 0) {
        QAVNetioConfigurator_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_UNRECOGNIZED_FORMAT_ss, "<alias>",
                                 locatorString);
        return false;
    }
    // Zero-filled after the terminator, as every alias list buffer.
    memset(aliasBuffer, 0, (size_t)QAVNetioAliasList_LENGTH_MAX + 1);
    memcpy(aliasBuffer, locatorString, aliasLength);
    *aliasPart = aliasBuffer;
    *addressPart = separatorPosition + strlen(separator);
    return true;
}

// Takes a full locator text, splits off the aliases and sends the rest to the address parser or,
// when no address follows, asks for the receive interfaces of the selected plug-ins. The flags
// entryport and destination reach the address path alone; the interface path tests the entryport
// routes in any case.
bool QAVNetioConfigurator_populateLocatorsFromLocatorString(
    QAVNetioConfigurator *configurator, bool *truncated, int32_t *count, QAVNetioLocator *locators,
    int32_t capacity, const char *locatorString, uint32_t port, const char *defaultAliasList,
    const char *secondAliasList, bool entryport, bool destination, bool multicastOnly, REDAWorker *worker) {
    const char *const METHOD_NAME = "QAVNetioConfigurator_populateLocatorsFromLocatorString";
    *truncated = false;
    if (locatorString == NULL || locatorString[0] == '\0') {
        QAVNetioConfigurator_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_UNRECOGNIZED_FORMAT_ss, "<locator>",
                                 QAVNetioConfigurator_textOrEmptyI(locatorString));
        return false;
    }
    // The property's separator may fill all seven characters.
    char separator[sizeof(configurator->property.locatorSeparator) + 1];
    memcpy(separator, configurator->property.locatorSeparator,
           sizeof(configurator->property.locatorSeparator));
    separator[sizeof(configurator->property.locatorSeparator)] = '\0';

    char aliasBuffer[QAVNetioAliasList_LENGTH_MAX + 1];
    const char *aliasPart = NULL;
    const char *addressPart = NULL;
    if (!QAVNetioConfigurator_splitLocatorString(&aliasPart, &addressPart, aliasBuffer, locatorString,
                                                 separator)) {
        QAVNetioConfigurator_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ANY_FAILURE_s,
                                 "split locator into alias and address");
        return false;
    }
    // Aliases in the string replace the default list and are not added to it; secondAliasList
    // applies in both cases.
    const char *aliases = aliasPart != NULL ? aliasPart : defaultAliasList;
    if (addressPart == NULL || addressPart[0] == '\0') {
        if (!multicastOnly &&
            !QAVNetioConfigurator_populateUnicastLocators(configurator, truncated, count, locators, capacity,
                                                          aliases, port, secondAliasList, worker)) {
            QAVNetioConfigurator_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_UNRECOGNIZED_FORMAT_ss,
                                     "<alias>", locatorString);
            return false;
        }
    } else if (!QAVNetioConfigurator_populateLocatorsFromAddressString(
                   configurator, truncated, count, locators, capacity, addressPart, port, aliases,
                   secondAliasList, entryport, destination, multicastOnly, worker)) {
        QAVNetioConfigurator_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_UNRECOGNIZED_FORMAT_ss,
                                 "<address_string>", locatorString);
        return false;
    }
    if (*truncated) {
        QAVNetioConfigurator_log(QAVLog_LEVEL_WARNING, METHOD_NAME,
                                 &QAV_NETIO_CONFIGURATOR_EXCESS_LOCATORS_sd, locatorString, capacity);
    }
    return true;
}
// Pairs with the store in QAVNetioConfigurator_updateActivityStateI, which reads no field of the
// configurator afterwards, so an owner that polls and gets true may go on to
// QAVNetioConfigurator_delete. The const_cast is there because the atomic_ref is made for a
// non-const int32_t; the state is just read.
bool QAVNetioConfigurator_isFinalized(const QAVNetioConfigurator *configurator) {
    return std::atomic_ref<int32_t>(const_cast<int32_t &>(configurator->state)).load() ==
           QAV_NETIO_CONFIGURATOR_STATE_FINALIZED;
}
