#pragma once
// The network I/O configurator: the registry of a participant's transports. Three REDA tables
// of the participant's database, all guarded by the configurator's exclusive area:
// - "NetioConfigurator_InstalledPlugins": the plug-ins, each with its alias list (its class
//   name first) and its network address. The weak reference of a plug-in's record is the
//   plug-in's handle towards the rest of the system.
// - "NetioConfigurator_DestinationRouting": which plug-ins may send to which addresses.
// - "NetioConfigurator_EntryportRouting": which plug-ins may receive on which addresses.
// A route is {transport class, address range, plug-in handle} under a running route number.
//
// The receiver and sender walk the matching routes of a locator (startMatch, gotoNextMatch)
// without locking the tables; installation and enumeration lock the installed-plugins table,
// route additions the routing table. Operations that use several tables start the
// installed-plugins cursor before the routing cursors and finish them in reverse order.
//
// States: 0 (no table yet) -new-> 1 enabled -disableTables-> 4 disabling -last table
// finalized-> 8 finalized; delete only in 0 or 8.

#include <cstdint>

#include "platform/log/log.h"
#include "platform/reda/fast_buffer_pool.h"
#include "platform/reda/weak_reference.h"
#include "wire/netio/address.h"
#include "wire/netio/alias_list.h"
#include "wire/netio/locator.h"
#include "wire/netio/transport_plugin.h"

struct REDACursor;
struct REDACursorPerWorker;
struct REDADatabase;
struct REDAExclusiveArea;
struct REDAWorker;
struct QAVNetioConfigurator;

// Submodule bit of QAVLog_g_maskNetio for every statement of the configurator.
constexpr uint32_t QAVNetioConfigurator_SUBMODULE = 0x10;

// The configurator's own messages.
extern const QAVLogMessageTemplate QAV_NETIO_CONFIGURATOR_NETWORK_ADDRESS_PREVIOUSLY_USED_ss;  // 0x02095000
extern const QAVLogMessageTemplate QAV_NETIO_CONFIGURATOR_EXCESS_INTERFACES_sd;                // 0x02095001
extern const QAVLogMessageTemplate QAV_NETIO_CONFIGURATOR_EXCESS_LOCATORS_sd;                  // 0x02095002
extern const QAVLogMessageTemplate QAV_NETIO_CONFIGURATOR_ADD_ROUTE_FAILURE_s;                 // 0x02095003

// Table names. The routing tables are selected by these very pointers, not by their text.
extern const char *const QAV_NETIO_CONFIGURATOR_INSTALLED_PLUGINS_TABLE_NAME;
extern const char *const QAV_NETIO_CONFIGURATOR_DESTINATION_ROUTING_TABLE_NAME;
extern const char *const QAV_NETIO_CONFIGURATOR_ENTRYPORT_ROUTING_TABLE_NAME;

constexpr int32_t QAV_NETIO_CONFIGURATOR_STATE_INITIAL = 0;
constexpr int32_t QAV_NETIO_CONFIGURATOR_STATE_ENABLED = 1;
constexpr int32_t QAV_NETIO_CONFIGURATOR_STATE_DISABLING = 4;
constexpr int32_t QAV_NETIO_CONFIGURATOR_STATE_FINALIZED = 8;

// Receive interfaces asked of a plug-in when populating unicast locators.
constexpr int32_t QAV_NETIO_CONFIGURATOR_INTERFACE_CAPACITY = 64;
// Characters of the network-address part of an address string.
constexpr int32_t QAV_NETIO_CONFIGURATOR_NETWORK_ADDRESS_LENGTH_MAX = 40;

// The description of an entry port or a destination: the locator, its transport priority and
// the transports it is meant for (empty: any).
struct QAVNetioLocatorInfo {
    QAVNetioLocator locator;
    int32_t transport_priority;
    QAVNetioAliasList aliasList;
};

struct QAVNetioConfiguratorProperty {
    REDAFastBufferPoolGrowthProperty installedPluginsGrowth;
    REDAFastBufferPoolGrowthProperty destinationRoutingGrowth;
    REDAFastBufferPoolGrowthProperty entryportRoutingGrowth;
    char addressSeparator;     // between network and transport address: '#'
    char locatorSeparator[7];  // between aliases and address, zero-padded: "://"
};

constexpr QAVNetioConfiguratorProperty QAV_NETIO_CONFIGURATOR_PROPERTY_DEFAULT = {
    {2, -1, -1}, {4, -1, -1}, {4, -1, -1}, '#', {':', '/', '/', '\0', '\0', '\0', '\0'}};

// Called once, when the last table has been finalized (state 8).
typedef void (*QAVNetioConfiguratorActivityListenerOnStateChange)(QAVNetioConfigurator *configurator,
                                                                  void *parameter, REDAWorker *worker);
struct QAVNetioConfiguratorActivityListener {
    QAVNetioConfiguratorActivityListenerOnStateChange onStateChange;
    void *parameter;
};

constexpr int32_t QAV_NETIO_CONFIGURATOR_KIND_SLOTS = 16;

// One installed plug-in's transport class id; a NULL plugin marks a free slot.
struct QAVNetioConfiguratorKind {
    VORN_Transport_Plugin *plugin;
    int32_t classid;
};

struct QAVNetioConfigurator {
    QAVNetioConfiguratorProperty property;
    REDADatabase *database;
    REDAExclusiveArea *exclusiveArea;     // of all three tables
    uint32_t nextDestinationRouteNumber;  // under the destination-routing table's lock
    uint32_t nextEntryportRouteNumber;    // under the entry-port routing table's lock
    REDACursorPerWorker *installedPluginsCursorPerWorker;
    REDACursorPerWorker *destinationRoutingCursorPerWorker;
    REDACursorPerWorker *entryportRoutingCursorPerWorker;
    int32_t state;
    int32_t tablesNotFinalized;
    QAVNetioConfiguratorActivityListener activityListener;
    // The class id of each installed plug-in, noted at installation (a plug-in's property may be
    // gone by the time it is uninstalled), changed under the installed-plug-in table's lock and
    // read without any: the callers that ask hold areas that lock must not be taken under. More
    // plug-ins than slots set kindsOverflowed, and every class id then counts as installed.
    QAVNetioConfiguratorKind installedKinds[QAV_NETIO_CONFIGURATOR_KIND_SLOTS];
    int32_t kindsOverflowed;
};

// Read-only area of an installed plug-in's record (key: the plug-in's address). No padding:
// compared octet by octet.
struct QAVNetioConfiguratorInstalledPlugin {
    QAVNetioAliasList aliasList;
    QAVNetioAddress networkAddress;
};
static_assert(sizeof(QAVNetioConfiguratorInstalledPlugin) == 145, "alias list and network address");

// Read-only area of a route (key: the route number).
struct QAVNetioConfiguratorRoute {
    int32_t serviceTransportClass;
    QAVNetioAddressRange serviceAddressRange;
    REDAWeakReference pluginWR;  // the installed-plugin record
};

void QAVNetioConfiguratorRoute_print(const QAVNetioConfiguratorRoute *route, const char *label, int indent);
void QAVNetioConfiguratorInstalledPlugin_print(const QAVNetioConfiguratorInstalledPlugin *plugin,
                                               const char *label, int indent);

// Lifecycle ---------------------------------------------------------------------------------

// property NULL: QAV_NETIO_CONFIGURATOR_PROPERTY_DEFAULT; listener may be NULL. NULL on failure.
QAVNetioConfigurator *QAVNetioConfigurator_new(const QAVNetioConfiguratorProperty *property,
                                               REDADatabase *database, REDAExclusiveArea *exclusiveArea,
                                               const QAVNetioConfiguratorActivityListener *listener,
                                               REDAWorker *worker);
// Only when enabled: state 4 and the three tables removed. TRUE in every state.
bool QAVNetioConfigurator_disableTables(QAVNetioConfigurator *configurator, REDAWorker *worker);
// Only in state 0 or 8; else "!precondition\n" and the configurator stays. NULL is ignored.
void QAVNetioConfigurator_delete(QAVNetioConfigurator *configurator);
// TRUE once the configurator's last table is finalized (the database cleanup thread, usually,
// sets the state): an acquiring read, so an owner that sees it may delete the configurator.
bool QAVNetioConfigurator_isFinalized(const QAVNetioConfigurator *configurator);
void QAVNetioConfigurator_getProperty(const QAVNetioConfigurator *configurator,
                                      QAVNetioConfiguratorProperty *property);

// Plug-ins ----------------------------------------------------------------------------------

// Installs the plug-in under its class name followed by aliasList. pluginHandle may be NULL.
bool QAVNetioConfigurator_installTransportPlugin(QAVNetioConfigurator *configurator,
                                                 REDAWeakReference *pluginHandle,
                                                 VORN_Transport_Plugin *plugin,
                                                 const QAVNetioAliasList *aliasList,
                                                 const QAVNetioAddress *networkAddress, REDAWorker *worker);
// Removes the plug-in's record and every route of it. Resources the receiver or sender made
// on the plug-in are theirs to release first. FALSE when the handle names no plug-in.
bool QAVNetioConfigurator_uninstallTransportPlugin(QAVNetioConfigurator *configurator,
                                                   const REDAWeakReference *pluginHandle, REDAWorker *worker);
// The list becomes the plug-in's class name followed by the old list. FALSE when cut.
bool QAVNetioConfigurator_prependAutomaticAlias(QAVNetioAliasList *aliasList, VORN_Transport_Plugin *plugin);
// Whether a plug-in of this transport class id is installed; takes no lock.
bool QAVNetioConfigurator_hasTransportClass(const QAVNetioConfigurator *configurator, int32_t classid);
bool QAVNetioConfigurator_getInstalledTransportPluginCount(QAVNetioConfigurator *configurator, int32_t *count,
                                                           REDAWorker *worker);
// Plug-ins in table order; FALSE when more than capacity are installed.
bool QAVNetioConfigurator_getInstalledTransportPlugins(QAVNetioConfigurator *configurator,
                                                       VORN_Transport_Plugin **plugins, int32_t capacity,
                                                       REDAWorker *worker);
// Requires: installedPluginsCursor started. Leaves it on the plug-in's record; NULL when the
// handle is stale.
VORN_Transport_Plugin *QAVNetioConfigurator_getTransportPlugin(QAVNetioConfigurator *configurator,
                                                               QAVNetioAliasList *aliasList,
                                                               QAVNetioAddress *networkAddress,
                                                               const REDAWeakReference *pluginHandle,
                                                               REDACursor *installedPluginsCursor);
// The first plug-in in table order that the alias list selects (NULL or "" selects any).
VORN_Transport_Plugin *QAVNetioConfigurator_getTransportPluginFromAlias(QAVNetioConfigurator *configurator,
                                                                        QAVNetioAddress *networkAddress,
                                                                        const char *aliasList,
                                                                        REDAWorker *worker);
// The smallest message_size_max of the plug-ins the alias list selects; 0 when none. Reads the
// table without its area, so a caller may hold areas above the configurator's.
bool QAVNetioConfigurator_getMinMaxMessageSize(QAVNetioConfigurator *configurator, const char *aliasList,
                                               int32_t *size, REDAWorker *worker);

// The largest VORN_Transport_Plugin_getReceiveSizeMax of the installed plug-ins; 0 when none.
// Reads the table without its area, so a caller may hold areas above the configurator's.
bool QAVNetioConfigurator_getMaxReceiveSize(QAVNetioConfigurator *configurator, int32_t *size,
                                            REDAWorker *worker);

// Routes ------------------------------------------------------------------------------------

// range NULL: the range of the plug-in's network address. The class is the plug-in's, or
// serviceTransportClass when useClass is set.
bool QAVNetioConfigurator_addDestinationRoute(QAVNetioConfigurator *configurator,
                                              int32_t serviceTransportClass,
                                              const QAVNetioAddressRange *range,
                                              const REDAWeakReference *pluginHandle, bool useClass,
                                              REDAWorker *worker);
bool QAVNetioConfigurator_addEntryportRoute(QAVNetioConfigurator *configurator,
                                            const QAVNetioAddressRange *range,
                                            const REDAWeakReference *pluginHandle, REDAWorker *worker);
// The cursors, when given, are started (and may be locked) by the caller, who finishes them.
bool QAVNetioConfigurator_addDestinationRouteWithCursorsI(
    QAVNetioConfigurator *configurator, REDACursor *routingCursor, REDACursor *installedPluginsCursor,
    int32_t serviceTransportClass, const QAVNetioAddressRange *range, const REDAWeakReference *pluginHandle,
    bool useClass, REDAWorker *worker);
bool QAVNetioConfigurator_addEntryportRouteWithCursorsI(
    QAVNetioConfigurator *configurator, REDACursor *routingCursor, REDACursor *installedPluginsCursor,
    const QAVNetioAddressRange *range, const REDAWeakReference *pluginHandle, REDAWorker *worker);
// For every plug-in without a route of its own in a routing table, its default route there.
bool QAVNetioConfigurator_addDefaultRoutes(QAVNetioConfigurator *configurator, REDAWorker *worker);
bool QAVNetioConfigurator_isAddressAllowedByRoutingTable(QAVNetioConfigurator *configurator,
                                                         REDAWorker *worker, const QAVNetioAddress *address,
                                                         const char *tableName,
                                                         const REDAWeakReference *pluginHandle);

// The match walk. startMatch starts the installed-plugins cursor, then the routing cursor of
// the named table, and pushes both on the caller's stack (*cursorStackCount grows by two);
// the caller finishes them, last pushed first. gotoNextMatch returns the handle of the next
// route's plug-in that serves the locator; a plug-in may come back once per matching route.
bool QAVNetioConfigurator_startMatch(QAVNetioConfigurator *configurator, REDACursor **routingCursor,
                                     REDACursor **installedPluginsCursor, REDACursor **cursorStack,
                                     int32_t *cursorStackCount, const char *tableName, REDAWorker *worker);
bool QAVNetioConfigurator_gotoNextMatch(QAVNetioConfigurator *configurator, REDAWeakReference *pluginHandle,
                                        const QAVNetioLocatorInfo *locatorInfo, REDACursor *routingCursor,
                                        REDACursor *installedPluginsCursor, REDAWorker *worker);

// Locators ----------------------------------------------------------------------------------
// In all of these *count is the number of entries already in the array (new ones are
// appended), *truncated is cleared on entry and set when something was left out for lack of
// room, and a plug-in is selected when its alias list is empty or when each given list is
// empty (or NULL) or shares an element with it.

bool QAVNetioConfigurator_populateUnicastLocators(QAVNetioConfigurator *configurator, bool *truncated,
                                                  int32_t *count, QAVNetioLocator *locators, int32_t capacity,
                                                  const char *aliasList, uint32_t port,
                                                  const char *secondAliasList, REDAWorker *worker);
// address NULL: with a transport address text the plug-in's network address stands in.
bool QAVNetioConfigurator_populateLocators(QAVNetioConfigurator *configurator, bool *truncated,
                                           int32_t *count, QAVNetioLocator *locators, int32_t capacity,
                                           const QAVNetioAddress *address, const char *transportAddressText,
                                           uint32_t port, const char *aliasList, const char *secondAliasList,
                                           bool entryport, bool destination, bool multicastOnly,
                                           REDAWorker *worker);
// "<network address>#<transport address>", "#<transport address>", an address, or a
// transport address text alone.
bool QAVNetioConfigurator_populateLocatorsFromAddressString(
    QAVNetioConfigurator *configurator, bool *truncated, int32_t *count, QAVNetioLocator *locators,
    int32_t capacity, const char *addressString, uint32_t port, const char *aliasList,
    const char *secondAliasList, bool entryport, bool destination, bool multicastOnly, REDAWorker *worker);
// Without the separator: *aliasPart NULL and *addressPart the whole string. Else the alias
// part is copied into aliasBuffer (QAVNetioAliasList_LENGTH_MAX + 1 octets) and *addressPart
// points after the separator.
bool QAVNetioConfigurator_splitLocatorString(const char **aliasPart, const char **addressPart,
                                             char *aliasBuffer, const char *locatorString,
                                             const char *separator);
// "<aliases>://<address>"; without aliases the default alias list applies, without an address
// the unicast locators of the selected plug-ins (unless multicastOnly).
bool QAVNetioConfigurator_populateLocatorsFromLocatorString(
    QAVNetioConfigurator *configurator, bool *truncated, int32_t *count, QAVNetioLocator *locators,
    int32_t capacity, const char *locatorString, uint32_t port, const char *defaultAliasList,
    const char *secondAliasList, bool entryport, bool destination, bool multicastOnly, REDAWorker *worker);

// Merges a network address and a transport address: the first (128 - addressBitCount) bits
// from the network address, the rest from the transport address.
void QAVNetioAddress_merge(QAVNetioAddress *out, const QAVNetioAddress *networkAddress,
                           const QAVNetioAddress *transportAddress, int32_t addressBitCount);
