// The participant's transport configurator: initialization, installation of the built-in and
// custom transports, and finalization. The QoS and property-record operations are in
// participant_configurator_records.cpp.

#include "dds_c/participant/participant_configurator.h"

#include <cstring>

#include "dds_c/dds_string.h"
#include "dds_c/dds_string_seq.h"
#include "dds_c/types/dds_log.h"
#include "dds_c/types/presentation_conversions.h"
#include "platform/event/database_cleanup_thread.h"
#include "platform/log/common_messages.h"
#include "platform/osapi/heap.h"
#include "platform/osapi/library.h"
#include "platform/osapi/semaphore.h"
#include "platform/osapi/socket.h"
#include "platform/reda/worker.h"
#include "wire/cdr/rtps_primitives.h"
#include "wire/transports/configurator_util.h"

const QAVLogMessageTemplate DDS_CONFIGURATOR_LOG_INSTALL_FAILURE_s = {
    0x020F3500, "!install transport plugin aliases = %s\n"};
// The text takes no argument, so its caller passes null for it.
const QAVLogMessageTemplate DDS_CONFIGURATOR_LOG_ADD_DEFAULT_ROUTES_FAILURE = {0x020F3501,
                                                                               "!add default routes\n"};
const QAVLogMessageTemplate DDS_CONFIGURATOR_LOG_s = {0x020F3502, "%s\n"};

namespace {

// The helpers below log under the name of the public operation they work for, not under their own.
constexpr const char *ENABLE_NAME = "DDS_DomainParticipantConfigurator_enable";
constexpr const char *BUILTIN_NAME = "DDS_DomainParticipantConfigurator_setup_builtin_transports";
constexpr const char *CUSTOM_NAME = "DDS_DomainParticipantConfigurator_setup_custom_transports";
constexpr const char *FINALIZE_NAME = "DDS_DomainParticipantConfigurator_finalize";
constexpr const char *LOAD_PLUGINS_PROPERTY = "dds.transport.load_plugins";
constexpr const char *TRANSPORT_PREFIX = "dds.transport.";
// Room beyond the prefix for the longest suffix of a custom entry's property names.
constexpr size_t CUSTOM_NAME_ROOM = 128;

void DDS_Configurator_log(int32_t level, const char *methodName, const QAVLogMessageTemplate *messageTemplate,
                          const char *argument) {
    DDSLog_logIf(DDS_SUBMODULE_MASK_DOMAIN, level, methodName, messageTemplate, argument);
}

void DDS_Configurator_error(const char *methodName, const QAVLogMessageTemplate *messageTemplate,
                            const char *argument) {
    DDS_Configurator_log(QAVLog_LEVEL_ERROR, methodName, messageTemplate, argument);
}

// ---- built-in transports ----

// The properties under prefix, with it removed, into *properties (initialized by the caller).
// The extraction's code; failures are logged with what.
DDS_ReturnCode_t DDS_Configurator_extract(DDS_PropertyQosPolicy *properties, DDS_PropertyQosPolicy *from,
                                          const char *prefix, const char *what, const char *methodName) {
    // The matches go into the value sequence of the caller's policy, which the caller must have
    // initialized and must finalize even when this fails.
    const DDS_ReturnCode_t result =
        DDS_PropertyQosPolicyHelper_get_properties_without_prefix(from, &properties->value, prefix);
    if (result != DDS_RETCODE_OK) {
        DDS_Configurator_error(methodName, &DDS_LOG_GET_s, what);
    }
    return result;
}

// The list is cleared before the append because callers pass an uninitialized local; afterwards it
// holds exactly the one name.
void DDS_Configurator_aliasList(QAVNetioAliasList *list, const char *name) {
    memset(list, 0, sizeof(*list));
    QAVNetioAliasList_append(list, name);
}

// Reads the properties under prefix (when any) into the configurator's record with reader. The
// extraction's code; a failure is logged with what.
template <typename Record>
DDS_ReturnCode_t DDS_Configurator_readBuiltin(Record *record, VORN_Transport_ListOwnership *flags,
                                              void (*reader)(Record *, VORN_Transport_ListOwnership *,
                                                             DDS_PropertyQosPolicy *),
                                              DDS_PropertyQosPolicy *property, const char *prefix,
                                              const char *what) {
    // Without a property policy the record keeps the defaults that initialization gave it, and
    // that is a success.
    if (property == nullptr) {
        return DDS_RETCODE_OK;
    }
    DDS_PropertyQosPolicy properties;
    DDS_PropertyQosPolicy_initialize(&properties);
    const DDS_ReturnCode_t result =
        DDS_Configurator_extract(&properties, property, prefix, what, BUILTIN_NAME);
    // The reader runs only when at least one property has the prefix, so otherwise the record and
    // its flags stay untouched. The reader returns nothing, which leaves the extraction as the
    // only step that can fail here.
    if (result == DDS_RETCODE_OK && DDS_PropertyQosPolicyHelper_get_number_of_properties(&properties) > 0) {
        reader(record, flags, &properties);
    }
    DDS_PropertyQosPolicy_finalize(&properties);
    return result;
}

// The next free built-in slot takes the plug-in; FALSE when the creation failed (logged).
bool DDS_Configurator_keepBuiltin(DDS_DomainParticipantConfigurator *self, int32_t *used,
                                  VORN_Transport_Plugin *plugin, const char *name) {
    // A failed creation is logged but does not stop the setup. The caller goes on to the next
    // transport, and only an empty result at the end becomes an error.
    if (plugin == nullptr) {
        DDS_Configurator_error(BUILTIN_NAME, &DDS_CONFIGURATOR_LOG_INSTALL_FAILURE_s, name);
        return false;
    }
    // Slots are filled without gaps in order of success, not by transport kind: if shared memory
    // fails, UDPv4 takes slot 0.
    self->builtin_plugins[(*used)++] = plugin;
    return true;
}

// Sets up shared memory from the configurator's own record. The return code covers the reading of
// properties only; whether a plug-in was made is told through installed, which the UDP setups need
// for their loopback decision.
DDS_ReturnCode_t DDS_Configurator_setupShmem(DDS_DomainParticipantConfigurator *self, int32_t *used,
                                             bool *installed, const MIGGuid *guid, QAVClock *clock,
                                             DDS_PropertyQosPolicy *property, REDAWorker *worker) {
    const char *const name = "builtin.shmem";
    const DDS_ReturnCode_t result = DDS_Configurator_readBuiltin(
        &self->shmem_property, &self->list_flags[DDS_DOMAINPARTICIPANT_CONFIGURATOR_SHMEM_FLAGS],
        VORN_Transport_setupShmemProperty, property, "dds.transport.shmem.builtin.",
        "dds.transport.shmem.builtin properties from transport properties");
    if (result != DDS_RETCODE_OK) {
        return result;
    }
    QAVNetioAliasList aliases;
    DDS_Configurator_aliasList(&aliases, name);
    // The host part of the participant's GUID is handed to the plug-in, or 0 when the caller has
    // no GUID.
    VORN_Transport_Plugin *plugin = QAVNetioConfiguratorUtil_setupShmemPlugin(
        nullptr, nullptr, self->netio_configurator, guid != nullptr ? guid->prefix.hostId : 0, clock,
        &aliases, &self->shmem_property, worker);
    *installed = DDS_Configurator_keepBuiltin(self, used, plugin, name);
    return DDS_RETCODE_OK;
}

// The host's IPv4 addresses are read only when the decision needs them. A host with more
// addresses than the list holds counts as having another interface: so many addresses on
// loopback alone is not a host this fallback is for.
bool DDS_Configurator_hostHasOtherIpv4Interface() {
    constexpr int32_t CAPACITY = 64;
    QAVOsapiInterfaceInfoV4 entries[CAPACITY];
    const int32_t count = QAVOsapiSocket_getInterfaceListV4(entries, CAPACITY);
    if (count < 0) {
        return true;  // unknown: keep loopback out; the transport reports the failure itself
    }
    // The order matters: a count above 64 settles the answer before the scan, which would
    // otherwise run past the end of entries.
    return count > CAPACITY || DDS_DomainParticipantConfigurator_other_ipv4_interface_upI(entries, count);
}

bool DDS_Configurator_hostHasOtherIpv6Interface() {
    int32_t count = 0;
    QAVOsapiInterface *entries = nullptr;
    // A failed query gives the same answer as in the IPv4 case: another interface is assumed, so
    // an automatic setting keeps loopback out when shared memory is there.
    if (QAVOsapiSocket_getInterfaces(AF_INET6, &count, &entries) == 0) {
        return true;
    }
    const bool other = DDS_DomainParticipantConfigurator_other_ipv6_interface_upI(entries, count);
    // The list belongs to this function once the query succeeded, so the answer is taken before
    // the list is freed.
    QAVOsapiSocket_freeInterfaces(count, entries);
    return other;
}

// The host's interfaces are asked only when the decision depends on them.
int32_t DDS_Configurator_loopbackRule(int32_t ignoreLoopback, bool shmemInstalled,
                                      bool (*hostHasOtherInterface)()) {
    // The query is made only for an automatic (negative) setting with shared memory installed. In
    // the other cases the value of other has no effect on the decision, and true merely fills the
    // argument.
    const bool other = ignoreLoopback < 0 && shmemInstalled ? hostHasOtherInterface() : true;
    return DDS_DomainParticipantConfigurator_decide_ignore_loopbackI(ignoreLoopback, shmemInstalled, other);
}

// Sets up UDPv4 after shared memory has been tried, since the loopback decision depends on that
// result. A plug-in that cannot be created is logged and still gives OK; only unreadable
// properties give an error code.
DDS_ReturnCode_t DDS_Configurator_setupUDPv4(DDS_DomainParticipantConfigurator *self, int32_t *used,
                                             bool shmemInstalled, QAVClock *clock,
                                             DDS_PropertyQosPolicy *property, REDAWorker *worker) {
    const char *const name = "builtin.udpv4";
    const DDS_ReturnCode_t result = DDS_Configurator_readBuiltin(
        &self->udpv4_property, &self->list_flags[DDS_DOMAINPARTICIPANT_CONFIGURATOR_UDPv4_FLAGS],
        VORN_Transport_setupUDPv4Property, property, "dds.transport.UDPv4.builtin.",
        "dds.transport.UDPv4.builtin properties from transport properties");
    if (result != DDS_RETCODE_OK) {
        return result;
    }
    // The decision is written to a copy, so the configurator's record keeps the setting as
    // configured, for example -1 for automatic. The copy is not finalized here: lists read from
    // properties are released through the record and its flags.
    VORN_Transport_UDPv4_Property copy = self->udpv4_property;
    copy.ignore_loopback_interface = DDS_Configurator_loopbackRule(
        copy.ignore_loopback_interface, shmemInstalled, DDS_Configurator_hostHasOtherIpv4Interface);
    QAVNetioAliasList aliases;
    DDS_Configurator_aliasList(&aliases, name);
    VORN_Transport_Plugin *plugin = QAVNetioConfiguratorUtil_setupUDPv4Plugin(
        nullptr, self->netio_configurator, clock, nullptr, &aliases, &copy, worker);
    DDS_Configurator_keepBuiltin(self, used, plugin, name);
    return DDS_RETCODE_OK;
}

DDS_ReturnCode_t DDS_Configurator_setupUDPv6(DDS_DomainParticipantConfigurator *self, int32_t *used,
                                             bool shmemInstalled, QAVClock *clock,
                                             DDS_PropertyQosPolicy *property, REDAWorker *worker) {
    const char *const name = "builtin.udpv6";
    const DDS_ReturnCode_t result = DDS_Configurator_readBuiltin(
        &self->udpv6_property, &self->list_flags[DDS_DOMAINPARTICIPANT_CONFIGURATOR_UDPv6_FLAGS],
        VORN_Transport_setupUDPv6Property, property, "dds.transport.UDPv6.builtin.",
        "dds.transport.UDPv6.builtin properties from transport properties");
    if (result != DDS_RETCODE_OK) {
        return result;
    }
    // UDPv6 comes last, so it is the one left out when the slots are used up. This returns OK
    // without a log line and keeps the store in the slot array within bounds.
    if (*used >= DDS_DOMAINPARTICIPANT_CONFIGURATOR_BUILTIN_MAX) {
        return DDS_RETCODE_OK;
    }
    VORN_Transport_UDPv6_Property copy = self->udpv6_property;
    // The same rule as for UDPv4, but with the IPv6 interfaces: a host with another IPv4 interface
    // and only loopback for IPv6 can get different answers for the two transports.
    copy.ignore_loopback_interface = DDS_Configurator_loopbackRule(
        copy.ignore_loopback_interface, shmemInstalled, DDS_Configurator_hostHasOtherIpv6Interface);
    QAVNetioAliasList aliases;
    DDS_Configurator_aliasList(&aliases, name);
    VORN_Transport_Plugin *plugin = QAVNetioConfiguratorUtil_setupUDPv6Plugin(
        nullptr, self->netio_configurator, clock, nullptr, &aliases, &copy, worker);
    DDS_Configurator_keepBuiltin(self, used, plugin, name);
    return DDS_RETCODE_OK;
}

// ---- custom transports ----

enum CustomKind { CUSTOM_KIND_UDPv4, CUSTOM_KIND_UDPv6, CUSTOM_KIND_SHMEM, CUSTOM_KIND_OTHER };

// How entries of one known kind are recognized and created. Both markers are searched for anywhere
// in the entry's prefix, not only at its start.
struct CustomKindInfo {
    const char *marker;         // P contains it: the kind
    const char *builtinMarker;  // P contains it: a built-in instance
    VORN_Transport_Plugin_CreateFunction create;
    const char *what;  // "UDPv4 transport plugin"
};

// Indexed by CustomKind, so the rows must stay in the order of the enumerators. CUSTOM_KIND_OTHER
// has no row and must be tested for before any access.
const CustomKindInfo CUSTOM_KINDS[] = {
    {"dds.transport.UDPv4", "dds.transport.UDPv4.builtin", VORN_Transport_UDPv4_new_from_properties,
     "UDPv4 transport plugin"},
    {"dds.transport.UDPv6", "dds.transport.UDPv6.builtin", VORN_Transport_UDPv6_new_from_properties,
     "UDPv6 transport plugin"},
    {"dds.transport.shmem", "dds.transport.shmem.builtin", VORN_Transport_Shmem_new_from_properties,
     "shmem transport plugin"},
};

// The first marker found decides. "dds.transport.UDPv4.my1" contains the first row's marker and
// gives CUSTOM_KIND_UDPv4; "dds.transport.my1" contains none and gives CUSTOM_KIND_OTHER, whose
// create function must come from the application or a library.
CustomKind DDS_Configurator_kindOf(const char *prefix) {
    for (int32_t kind = CUSTOM_KIND_UDPv4; kind <= CUSTOM_KIND_SHMEM; ++kind) {
        if (strstr(prefix, CUSTOM_KINDS[kind].marker) != nullptr) {
            return (CustomKind)kind;
        }
    }
    return CUSTOM_KIND_OTHER;
}

// What an entry in progress holds.
struct CustomEntry {
    // The configurator, the prefix and the participant's policy are borrowed. The name buffer, the
    // stripped policy and the aliases belong to the entry and are released by
    // DDS_Configurator_setupEntry.
    DDS_DomainParticipantConfigurator *self;
    int32_t slot;
    const char *prefix;               // P
    char *name;                       // P + a suffix, rebuilt for each lookup
    DDS_PropertyQosPolicy *property;  // the participant's
    DDS_PropertyQosPolicy stripped;   // P + "." removed
    DDS_StringSeq aliases;
    QAVNetioAddress address;  // all zero on entry: nothing is inherited
};

// Looks up prefix plus suffix and returns the value, or null when there is no such property. The
// copies are unchecked: suffix and terminator must fit in CUSTOM_NAME_ROOM, as the longest one
// used, ".create_function_ptr" with 20 characters, does. Each call overwrites the name buffer, but
// the returned value lies in the property and survives later lookups.
const char *DDS_Configurator_entryValue(CustomEntry *entry, const char *suffix) {
    strcpy(entry->name, entry->prefix);
    strcat(entry->name, suffix);
    DDS_Property_t *found = DDS_PropertyQosPolicyHelper_lookup_property(entry->property, entry->name);
    return found != nullptr ? found->value : nullptr;
}

// A library name that the loader resolves only through its search path or as an absolute
// path: a relative path with a directory would be looked up from the working directory.
bool DDS_Configurator_isSafeLibraryName(const char *name) {
    // "libmy.so" and "/opt/my/libmy.so" pass; "my/libmy.so" and "./libmy.so" are refused, because
    // they contain a slash without starting with one.
    return name[0] == '/' || strchr(name, '/') == nullptr;
}

// The create function of an entry of no built-in kind: one the application registered under
// P + ".create_function", else one a library exports. NULL when none (logged).
VORN_Transport_Plugin_CreateFunction DDS_Configurator_customCreateFunction(CustomEntry *entry) {
    // Tested before anything else, so the mere presence of this property refuses the entry, even
    // if it also names a registered function.
    if (DDS_Configurator_entryValue(entry, ".create_function_ptr") != nullptr) {
        // An address read from text would run whatever a profile or the environment names.
        DDS_Configurator_error(CUSTOM_NAME, &DDS_LOG_FAILURE_s,
                               "create_function_ptr refused: register the create function by name "
                               "(VORN_Transport_Support_register_create_function)");
        return nullptr;
    }
    // A registered function wins over a library: when one is found, the library property is not
    // even read and no library is opened for the slot.
    const char *functionName = DDS_Configurator_entryValue(entry, ".create_function");
    VORN_Transport_Plugin_CreateFunction registered =
        VORN_Transport_Support_lookup_create_functionI(functionName);
    if (registered != nullptr) {
        return registered;
    }
    const char *library = DDS_Configurator_entryValue(entry, ".library");
    if (library == nullptr) {
        DDS_Configurator_error(CUSTOM_NAME, &DDS_LOG_GET_s, "transport plugin library from property");
        return nullptr;
    }
    if (!DDS_Configurator_isSafeLibraryName(library)) {
        DDS_Configurator_error(CUSTOM_NAME, &DDS_LOG_FAILURE_s,
                               "library path refused: give a bare name or an absolute path");
        return nullptr;
    }
    // The handle is stored in the slot at once because it must stay open as long as the plug-in
    // lives: the create function, and whatever code the plug-in points to, come from this library.
    entry->self->custom_libraries[entry->slot] = QAVOsapiLibrary_open(library, QAVOsapiLibrary_MODE_NOW);
    if (entry->self->custom_libraries[entry->slot] == nullptr) {
        DDS_Configurator_error(CUSTOM_NAME, &DDS_LOG_FAILURE_s, "failed to load library");
        return nullptr;
    }
    functionName = DDS_Configurator_entryValue(entry, ".create_function");
    if (functionName == nullptr) {
        DDS_Configurator_error(CUSTOM_NAME, &DDS_LOG_GET_s, "transport plugin create function from property");
        return nullptr;
    }
    void *symbol = QAVOsapiLibrary_getSymbolAddress(entry->self->custom_libraries[entry->slot], functionName);
    if (symbol == nullptr) {
        DDS_Configurator_error(CUSTOM_NAME, &DDS_LOG_GET_s, "pointer to transport plugin create function");
        return nullptr;
    }
    // The symbol is untyped, so nothing here can check its signature. The library must export a
    // function of exactly the VORN_Transport_Plugin_CreateFunction type under that name.
    return reinterpret_cast<VORN_Transport_Plugin_CreateFunction>(symbol);
}

// The aliases of the entry: P + ".aliases", else P after its first "dds.transport.".
DDS_ReturnCode_t DDS_Configurator_entryAliases(CustomEntry *entry) {
    const char *aliases = DDS_Configurator_entryValue(entry, ".aliases");
    if (aliases == nullptr) {
        // For the prefix "dds.transport.UDPv4.my1" the default alias is "UDPv4.my1". A prefix
        // without "dds.transport." is used whole. The default is then split at commas like a given
        // list, but holds none, since the prefix itself came from a comma-separated list.
        const char *after = strstr(entry->prefix, TRANSPORT_PREFIX);
        aliases = after != nullptr ? after + strlen(TRANSPORT_PREFIX) : entry->prefix;
    }
    const DDS_ReturnCode_t result = DDS_StringSeq_from_delimited_string(&entry->aliases, aliases, ',');
    if (result != DDS_RETCODE_OK) {
        DDS_Configurator_error(CUSTOM_NAME, &DDS_LOG_GET_s, "aliases from property qos");
    }
    return result;
}

// Creates and registers the plug-in of one entry; the step's code.
DDS_ReturnCode_t DDS_Configurator_installEntry(CustomEntry *entry, CustomKind kind,
                                               DDS_DomainParticipant *participant, REDAWorker *worker) {
    // CUSTOM_KIND_OTHER is sorted out before the table is indexed, as it lies one past the last
    // row.
    VORN_Transport_Plugin_CreateFunction create =
        kind == CUSTOM_KIND_OTHER ? DDS_Configurator_customCreateFunction(entry) : CUSTOM_KINDS[kind].create;
    if (create == nullptr) {
        return DDS_RETCODE_ERROR;
    }
    // The dot is part of what gets removed: with the prefix "dds.transport.UDPv4.my1" the property
    // "dds.transport.UDPv4.my1.aliases" reaches the create function as "aliases". It also keeps
    // the properties of an entry named "my10" out of those of "my1".
    strcpy(entry->name, entry->prefix);
    strcat(entry->name, ".");
    DDS_ReturnCode_t result =
        DDS_Configurator_extract(&entry->stripped, entry->property, entry->name,
                                 "plugin specific properties from property qos", CUSTOM_NAME);
    if (result != DDS_RETCODE_OK) {
        return result;
    }
    // The create function gets the entry's address, all zero so far, as a pointer it can write
    // through, together with the stripped properties.
    VORN_Transport_Plugin *plugin = create(&entry->address, &entry->stripped);
    if (plugin == nullptr) {
        DDS_Configurator_error(
            CUSTOM_NAME, &DDS_LOG_CREATE_FAILURE_s,
            kind == CUSTOM_KIND_OTHER ? "custom transport plugin" : CUSTOM_KINDS[kind].what);
        return DDS_RETCODE_ERROR;
    }
    // Stored before the remaining steps, so that a failure in the aliases, the address or the
    // registration leaves the plug-in where finalization finds and deletes it.
    entry->self->custom_plugins[entry->slot] = plugin;
    result = DDS_Configurator_entryAliases(entry);
    if (result != DDS_RETCODE_OK) {
        return result;
    }
    // Read only after the creation, so a configured address replaces whatever the create function
    // left there. Without the property that address is used for the registration as it stands.
    const char *address = DDS_Configurator_entryValue(entry, ".network_address");
    if (address != nullptr && !QAVNetioAddress_fromString(&entry->address, address)) {
        DDS_Configurator_error(CUSTOM_NAME, &DDS_LOG_GET_s, "network_address from property qos");
        return DDS_RETCODE_ERROR;
    }
    const VORN_Transport_Handle handle = VORN_Transport_Support_register_transportI(
        participant, plugin, &entry->aliases, &entry->address, worker);
    // The registration reports failure only through a nil handle. The handle is not kept; the
    // plug-in is later reached through its slot.
    if (VORN_Transport_Handle_is_nil(&handle)) {
        DDS_Configurator_error(CUSTOM_NAME, &DDS_CONFIGURATOR_LOG_INSTALL_FAILURE_s, "custom transports");
        return DDS_RETCODE_ERROR;
    }
    return DDS_RETCODE_OK;
}

// One entry of "dds.transport.load_plugins": skipped, installed, or the failing step's code.
DDS_ReturnCode_t DDS_Configurator_setupEntry(DDS_DomainParticipantConfigurator *self, int32_t slot,
                                             const char *prefix, DDS_PropertyQosPolicy *property,
                                             DDS_DomainParticipant *participant, REDAWorker *worker) {
    const CustomKind kind = DDS_Configurator_kindOf(prefix);
    // An entry such as "dds.transport.UDPv4.builtin" is refused with an error line but returns OK,
    // so the entries after it are still loaded. Built-in transports are chosen by the mask
    // instead.
    if (kind != CUSTOM_KIND_OTHER && strstr(prefix, CUSTOM_KINDS[kind].builtinMarker) != nullptr) {
        DDS_Configurator_error(
            CUSTOM_NAME, &DDS_CONFIGURATOR_LOG_s,
            "ERROR: Cannot specify builtin transport instance in dds.transport.load_plugins");
        return DDS_RETCODE_OK;
    }
    // Zeroing also sets the address, which the create function and the registration rely on.
    CustomEntry entry = {};
    entry.self = self;
    entry.slot = slot;
    entry.prefix = prefix;
    entry.property = property;
    // Room for the prefix and the longest suffix is taken once, and every later name is built in
    // this buffer.
    entry.name = DDS_String_alloc(strlen(prefix) + CUSTOM_NAME_ROOM);
    if (entry.name == nullptr) {
        DDS_Configurator_error(CUSTOM_NAME, &DDS_LOG_OUT_OF_RESOURCES_s, "transport plugin string");
        return DDS_RETCODE_OUT_OF_RESOURCES;
    }
    DDS_PropertyQosPolicy_initialize(&entry.stripped);
    DDS_StringSeq_initialize(&entry.aliases);
    // All steps that can fail after the allocations are inside this call, so the three releases
    // below run on success and failure alike. Plug-in and library are not among them: they stay in
    // the configurator's slots.
    const DDS_ReturnCode_t result = DDS_Configurator_installEntry(&entry, kind, participant, worker);
    DDS_StringSeq_finalize(&entry.aliases);
    DDS_PropertyQosPolicy_finalize(&entry.stripped);
    DDS_String_free(entry.name);
    return result;
}

// ---- finalization ----

void DDS_Configurator_deletePlugin(VORN_Transport_Plugin **plugin, REDAWorker *worker) {
    // Empty slots are skipped and a deleted one is cleared, so finalizing twice does not delete a
    // plug-in twice.
    if (*plugin != nullptr) {
        (*plugin)->delete_cEA(*plugin, worker);
        *plugin = nullptr;
    }
}

// Waits for the network configurator's tables to be gone; FALSE on timeout (logged).
bool DDS_Configurator_waitForShutdown(DDS_DomainParticipantConfigurator *self) {
    // The semaphore is the one given at initialization, carried as the listener's parameter.
    // Without a listener or a semaphore there is nothing to wait on, and the shutdown counts as
    // done.
    QAVOsapiSemaphore *semaphore = self->shutdown_listener != nullptr
                                       ? static_cast<QAVOsapiSemaphore *>(self->shutdown_listener->parameter)
                                       : nullptr;
    if (semaphore == nullptr) {
        return true;
    }
    QAVClockTime timeout;
    DDS_Duration_to_clock_time(&self->shutdown_timeout, &timeout);
    // Anything but OK from the semaphore counts as a timeout, and the caller must then leave the
    // configurator and its listener in place.
    if (QAVOsapiSemaphore_take(semaphore, &timeout) != QAVOsapiSemaphore_STATUS_OK) {
        DDS_Configurator_error(FINALIZE_NAME, &DDS_LOG_FAILURE_s,
                               "pluggable transports configurator shutdown timeout");
        return false;
    }
    return true;
}

}  // namespace

// Decides the loopback setting without asking the host, so its outcome depends on the arguments
// alone. A setting of 0 or more is kept. With -1, loopback is ignored (1) only if shared memory is
// installed and another interface is up; shared memory on a host with loopback alone gives 0, and
// so does missing shared memory.
int32_t DDS_DomainParticipantConfigurator_decide_ignore_loopbackI(int32_t ignore_loopback,
                                                                  bool shmem_installed,
                                                                  bool other_interface_up) {
    if (ignore_loopback >= 0) {
        return ignore_loopback;
    }
    return shmem_installed && other_interface_up ? 1 : 0;
}

bool DDS_DomainParticipantConfigurator_other_ipv4_interface_upI(const QAVOsapiInterfaceInfoV4 *entries,
                                                                int32_t count) {
    constexpr uint32_t LOOPBACK_ADDRESS = 0x7F000001;
    for (int32_t i = 0; i < count; ++i) {
        if ((entries[i].flags & QAVOsapiInterfaceInfoV4_FLAG_UP) != 0 &&
            entries[i].address != LOOPBACK_ADDRESS) {
            return true;
        }
    }
    return false;
}

// Unlike the IPv4 scan this goes by a flag, not by the address: an entry counts when it is up,
// marked as not loopback, and has an address at all.
bool DDS_DomainParticipantConfigurator_other_ipv6_interface_upI(const QAVOsapiInterface *entries,
                                                                int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
        if ((entries[i].flags & QAVOsapiInterface_FLAG_UP) != 0 &&
            (entries[i].flags & QAVOsapiInterface_FLAG_NOT_LOOPBACK) != 0 && entries[i].address != nullptr) {
            return true;
        }
    }
    return false;
}

// Prepares the record and the network configurator but installs no transport; that is left to
// enable. The database, the area and the semaphore are borrowed, so they must outlive the
// configurator, while the listener is allocated and freed here. On failure the record has been
// finalized and is zero-filled.
DDS_ReturnCode_t DDS_DomainParticipantConfigurator_initialize(
    DDS_DomainParticipantConfigurator *self, const DDS_DomainParticipantQos *qos,
    QAVEventActiveDatabase *database, REDAExclusiveArea *table_area, QAVOsapiSemaphore *shutdown_semaphore,
    const DDS_Duration_t *shutdown_timeout, REDAWorker *worker) {
    // Finalization can run after any failure below because of this: empty slots, zero list flags
    // and a null network configurator tell it what was never made.
    memset(self, 0, sizeof(*self));
    self->builtin_mask = qos->transport_builtin.mask;
    self->remote_participant_increment = qos->resource_limits.remote_participant_allocation.incremental_count;
    self->database = database;
    // If this allocation fails, the network configurator stays null too, so the single test below
    // handles both failures.
    if (QAVOsapiHeap_allocateStructure(&self->shutdown_listener,
                                       DDS_DomainParticipantConfiguratorShutdownListener) != nullptr) {
        self->shutdown_listener->onStateChange = DDS_DomainParticipantConfigurator_onShutdown;
        self->shutdown_listener->parameter = shutdown_semaphore;
        self->shutdown_timeout = *shutdown_timeout;
        self->netio_configurator = QAVNetioConfigurator_new(
            &QAV_NETIO_CONFIGURATOR_PROPERTY_DEFAULT, database != nullptr ? database->database : nullptr,
            table_area, self->shutdown_listener, worker);
    }
    if (self->netio_configurator == nullptr) {
        DDS_Configurator_error("DDS_DomainParticipantConfigurator_initialize", &DDS_LOG_CREATE_FAILURE_s,
                               "pluggable transports configurator");
        DDS_DomainParticipantConfigurator_finalize(self, worker);
        return DDS_RETCODE_OUT_OF_RESOURCES;
    }
    // Defaults are set only now, so a failed initialization finalizes zeroed records. Properties
    // read by enable overwrite parts of these.
    self->intra_property = VORN_TRANSPORT_INTRA_PROPERTY_DEFAULT;
    self->shmem_property = VORN_TRANSPORT_SHMEM_PROPERTY_DEFAULT;
    self->udpv4_property = VORN_TRANSPORT_UDPv4_PROPERTY_DEFAULT;
    self->udpv6_property = VORN_TRANSPORT_UDPv6_PROPERTY_DEFAULT;
    self->table_area = table_area;
    return DDS_RETCODE_OK;
}

// Installs the transports once per configurator, however many threads ask. The order is built-in,
// custom, default routes, under the table area. If the built-in or custom step fails, the state
// stays 0 and its code is returned.
DDS_ReturnCode_t DDS_DomainParticipantConfigurator_enable(DDS_DomainParticipantConfigurator *self,
                                                          const MIGGuid *guid, QAVClock *clock,
                                                          DDS_DomainParticipant *participant,
                                                          DDS_PropertyQosPolicy *property,
                                                          REDAWorker *worker) {
    // Read without the area by threads that find the transports installed: the acquiring read
    // pairs with the releasing store below, after the installation it announces.
    if (__atomic_load_n(&self->state, __ATOMIC_ACQUIRE) == 1) {
        return DDS_RETCODE_OK;
    }
    if (!REDAWorker_enterExclusiveArea(worker, nullptr, self->table_area)) {
        DDS_Configurator_error(ENABLE_NAME, &REDA_WORKER_EA_FAILURE_s, "tableEA");
        return DDS_RETCODE_ERROR;
    }
    // The first test ran without the area, so it may be out of date by now. Without this second
    // test two threads could both install. A plain read is enough, since the state is written
    // inside the area.
    if (self->state == 1) {  // another thread installed them while this one waited
        REDAWorker_leaveExclusiveArea(worker, nullptr, self->table_area);
        return DDS_RETCODE_OK;
    }
    DDS_ReturnCode_t result = DDS_DomainParticipantConfigurator_setup_builtin_transports(
        self, self->builtin_mask, guid, clock, property, worker);
    if (result != DDS_RETCODE_OK) {
        DDS_Configurator_error(ENABLE_NAME, &DDS_CONFIGURATOR_LOG_INSTALL_FAILURE_s, "builtin transports");
        REDAWorker_leaveExclusiveArea(worker, nullptr, self->table_area);
        return result;
    }
    // Custom transports are described by properties alone, so without a policy there are none to
    // load.
    if (property != nullptr) {
        result =
            DDS_DomainParticipantConfigurator_setup_custom_transports(self, property, participant, worker);
        if (result != DDS_RETCODE_OK) {
            DDS_Configurator_error(ENABLE_NAME, &DDS_CONFIGURATOR_LOG_INSTALL_FAILURE_s, "custom transports");
            REDAWorker_leaveExclusiveArea(worker, nullptr, self->table_area);
            return result;
        }
    }
    if (!QAVNetioConfigurator_addDefaultRoutes(self->netio_configurator, worker)) {
        DDS_Configurator_error(ENABLE_NAME, &DDS_CONFIGURATOR_LOG_ADD_DEFAULT_ROUTES_FAILURE, nullptr);
        result = DDS_RETCODE_ERROR;
    }
    // Stored after the plug-ins are in place. An earlier store would let another thread pass the
    // first test and use transports still being installed.
    __atomic_store_n(&self->state, 1, __ATOMIC_RELEASE);
    // A failure to leave is logged but does not change the result, as the installation itself is
    // already finished.
    if (!REDAWorker_leaveExclusiveArea(worker, nullptr, self->table_area)) {
        DDS_Configurator_error(ENABLE_NAME, &REDA_WORKER_EA_FAILURE_s, "tableEA");
    }
    return result;
}

DDS_ReturnCode_t DDS_DomainParticipantConfigurator_setup_builtin_transports(
    DDS_DomainParticipantConfigurator *self, int32_t mask, const MIGGuid *guid, QAVClock *clock,
    DDS_PropertyQosPolicy *property, REDAWorker *worker) {
    // An empty mask is a valid choice, for a participant with custom transports only. Returning
    // here keeps it from being taken for a failure by the test on used below.
    if (mask == 0) {
        return DDS_RETCODE_OK;
    }
    int32_t used = 0;
    bool shmemInstalled = false;
    DDS_ReturnCode_t result = DDS_RETCODE_OK;
    // Shared memory must come first, because both UDP setups take shmemInstalled into their
    // loopback decision.
    if ((mask & DDS_TRANSPORTBUILTIN_SHMEM) != 0) {
        result = DDS_Configurator_setupShmem(self, &used, &shmemInstalled, guid, clock, property, worker);
    }
    // Each step runs only if the properties of the one before were readable. A failed plug-in does
    // not stop the chain: with shared memory and UDPv4 requested and shared memory failing, UDPv4
    // is set up with shmemInstalled false, an automatic setting then gives 0, and loopback stays
    // in use.
    if (result == DDS_RETCODE_OK && (mask & DDS_TRANSPORTBUILTIN_UDPv4) != 0) {
        result = DDS_Configurator_setupUDPv4(self, &used, shmemInstalled, clock, property, worker);
    }
    if (result == DDS_RETCODE_OK && (mask & DDS_TRANSPORTBUILTIN_UDPv6) != 0) {
        result = DDS_Configurator_setupUDPv6(self, &used, shmemInstalled, clock, property, worker);
    }
    if (result != DDS_RETCODE_OK) {
        return result;
    }
    // One working transport is enough for success. This is reached with 0 when every requested
    // plug-in failed, or when the mask has only bits not handled above.
    if (used == 0) {
        DDS_Configurator_error(BUILTIN_NAME, &DDS_CONFIGURATOR_LOG_INSTALL_FAILURE_s,
                               "*. Failed to create builtin transports.");
        return DDS_RETCODE_ERROR;
    }
    return DDS_RETCODE_OK;
}

// Loads the entries of the comma-separated load_plugins property in their order. The first failing
// entry ends the loop and its code is returned; plug-ins of earlier entries stay in their slots
// until finalization.
DDS_ReturnCode_t DDS_DomainParticipantConfigurator_setup_custom_transports(
    DDS_DomainParticipantConfigurator *self, DDS_PropertyQosPolicy *property,
    DDS_DomainParticipant *participant, REDAWorker *worker) {
    DDS_Property_t *loadPlugins =
        DDS_PropertyQosPolicyHelper_lookup_property(property, LOAD_PLUGINS_PROPERTY);
    if (loadPlugins == nullptr) {
        return DDS_RETCODE_OK;
    }
    DDS_StringSeq entries = DDS_SEQUENCE_INITIALIZER;
    DDS_ReturnCode_t result = DDS_StringSeq_from_delimited_string(&entries, loadPlugins->value, ',');
    if (result != DDS_RETCODE_OK) {
        DDS_Configurator_error(CUSTOM_NAME, &DDS_LOG_GET_s, "transport plugins to load from property qos");
        DDS_StringSeq_finalize(&entries);
        return result;
    }
    int32_t count = DDS_StringSeq_get_length(&entries);
    // The surplus is dropped from the end of the list and only warned about, so the call can still
    // succeed. The limit is also the bound of the slot arrays, as an entry's position is its slot.
    if (count > DDS_DOMAINPARTICIPANT_CONFIGURATOR_CUSTOM_MAX) {
        DDS_Configurator_log(QAVLog_LEVEL_WARNING, CUSTOM_NAME, &DDS_CONFIGURATOR_LOG_s,
                             "More transport plugins specified than allowed. Only allowed number of plugins "
                             "will be loaded.");
        count = DDS_DOMAINPARTICIPANT_CONFIGURATOR_CUSTOM_MAX;
    }
    for (int32_t i = 0; i < count && result == DDS_RETCODE_OK; ++i) {
        // A skipped entry leaves its slot empty: in a list whose first entry is a built-in
        // instance, the second one still goes to slot 1.
        result = DDS_Configurator_setupEntry(self, i, *DDS_StringSeq_get_reference(&entries, i), property,
                                             participant, worker);
    }
    DDS_StringSeq_finalize(&entries);
    return result;
}

void DDS_DomainParticipantConfigurator_finalize_builtin_transportsI(DDS_DomainParticipantConfigurator *self,
                                                                    REDAWorker *worker) {
    // The intra-process record is never read from properties.
    DDS_DomainParticipantConfigurator_finalizeTransportProperty(
        &self->shmem_property.parent, &self->list_flags[DDS_DOMAINPARTICIPANT_CONFIGURATOR_SHMEM_FLAGS]);
    // The flags passed are the ones the UDPv4 reader was given. They are still zero if no property
    // was read, as the defaults were assigned without touching them.
    DDS_DomainParticipantConfigurator_finalizeTransportProperty(
        &self->udpv4_property.parent, &self->list_flags[DDS_DOMAINPARTICIPANT_CONFIGURATOR_UDPv4_FLAGS]);
    DDS_DomainParticipantConfigurator_finalizeTransportProperty(
        &self->udpv6_property.parent, &self->list_flags[DDS_DOMAINPARTICIPANT_CONFIGURATOR_UDPv6_FLAGS]);
    // Plug-ins are deleted in reverse order of installation. Slots never filled are null and pass
    // through the helper without effect.
    for (int32_t i = DDS_DOMAINPARTICIPANT_CONFIGURATOR_BUILTIN_MAX - 1; i >= 0; --i) {
        DDS_Configurator_deletePlugin(&self->builtin_plugins[i], worker);
    }
}

void DDS_DomainParticipantConfigurator_finalize_custom_transportsI(DDS_DomainParticipantConfigurator *self,
                                                                   REDAWorker *worker) {
    for (int32_t i = DDS_DOMAINPARTICIPANT_CONFIGURATOR_CUSTOM_MAX - 1; i >= 0; --i) {
        // Empty slots can lie between used ones, so the loop goes on past them instead of
        // stopping.
        if (self->custom_plugins[i] == nullptr) {
            continue;
        }
        // The plug-in goes before its library, since its delete function may be code in that
        // library and closing it first would leave the call pointing at unmapped memory. Plug-ins
        // of the known kinds have no library.
        DDS_Configurator_deletePlugin(&self->custom_plugins[i], worker);
        if (self->custom_libraries[i] != nullptr) {
            QAVOsapiLibrary_close(self->custom_libraries[i]);
            self->custom_libraries[i] = nullptr;
        }
    }
}

// Takes down the plug-ins first, then the network configurator, whose tables are removed
// asynchronously. Only an OK result zero-fills the record; after an error or a timeout the
// configurator and the listener are kept, because the shutdown callback may still come.
DDS_ReturnCode_t DDS_DomainParticipantConfigurator_finalize(DDS_DomainParticipantConfigurator *self,
                                                            REDAWorker *worker) {
    self->table_area = nullptr;
    DDS_DomainParticipantConfigurator_finalize_builtin_transportsI(self, worker);
    DDS_DomainParticipantConfigurator_finalize_custom_transportsI(self, worker);
    // Initialization did not get as far as a network configurator, so there are no tables to wait
    // for and only the listener, possibly null, is left to free.
    if (self->netio_configurator == nullptr) {
        QAVOsapiHeap_freeStructure(self->shutdown_listener);
        memset(self, 0, sizeof(*self));
        return DDS_RETCODE_OK;
    }
    // This only starts the shutdown. Its end is announced through the listener, which gives the
    // semaphore awaited below.
    if (!QAVNetioConfigurator_disableTables(self->netio_configurator, worker)) {
        DDS_Configurator_error(FINALIZE_NAME, &DDS_LOG_DELETE_FAILURE_s, "pluggable transports configurator");
        return DDS_RETCODE_ERROR;
    }
    QAVEventTimer *timer = self->database != nullptr ? self->database->timer : nullptr;
    // The timer belongs to the active database and is woken to get the cleanup going before the
    // wait. Without a database or timer nobody could be woken, so the call ends with an error
    // instead of waiting for the whole timeout.
    if (timer == nullptr || timer->wakeup(timer) != 1) {
        DDS_Configurator_error(FINALIZE_NAME, &DDS_LOG_FAILURE_s, "wakeup active database for cleanup");
        return DDS_RETCODE_ERROR;
    }
    if (!DDS_Configurator_waitForShutdown(self)) {
        return DDS_RETCODE_TIMEOUT;
    }
    // Deleted only after the wait has succeeded, and the listener after it, since the configurator
    // was created with a pointer to that listener.
    QAVNetioConfigurator_delete(self->netio_configurator);
    QAVOsapiHeap_freeStructure(self->shutdown_listener);
    memset(self, 0, sizeof(*self));
    return DDS_RETCODE_OK;
}

// The listener's callback, run when the network configurator changes state. It wakes the thread
// waiting in finalization. With a null semaphore it does nothing, which matches the wait being
// skipped in that case. A failed give is logged here and shows up in finalization as a timeout.
void DDS_DomainParticipantConfigurator_onShutdown(QAVNetioConfigurator *, void *semaphore, REDAWorker *) {
    if (semaphore != nullptr &&
        QAVOsapiSemaphore_give(static_cast<QAVOsapiSemaphore *>(semaphore)) != QAVOsapiSemaphore_STATUS_OK) {
        DDS_Configurator_error("DDS_DomainParticipantConfigurator_onShutdown", &QAVLOG_SEMAPHORE_GIVE_FAILURE,
                               nullptr);
    }
}
