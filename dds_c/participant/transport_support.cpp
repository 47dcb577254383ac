// Reading transport property records from properties, releasing what the reading allocated,
// creating the built-in kinds' plug-ins from properties, and the process's table of named
// create functions for custom plug-ins.
//
// Custom plug-ins are created only by functions the application hands over as typed pointers
// (the table below) or that a library exports by name: a function address is never read from
// configuration text, since a property can come from a file or the environment.

#include "dds_c/participant/transport_support.h"

#include <cstdlib>
#include <cstring>

#include "dds_c/dds_string.h"
#include "dds_c/dds_string_seq.h"
#include "dds_c/types/dds_log.h"
#include "platform/osapi/heap.h"
#include "platform/osapi/semaphore.h"

// Fills transport property records from text properties, tracks which interface lists that reading
// allocated, and creates UDPv4, UDPv6 and shared-memory plug-ins from the result. A create
// function starts from the kind's defaults, runs the setup function over them, passes the record
// to the kind's constructor, makes the plug-in forget the allocated lists and then frees them, in
// that order. The ownership flags travel through these steps and decide what is forgotten and
// freed. Separately, a fixed process-wide table maps names to create functions; registration and
// lookup hold the global lock while they use it.
const VORN_Transport_Intra_Property VORN_TRANSPORT_INTRA_PROPERTY_DEFAULT = {
    {VORN_TRANSPORT_CLASSID_INTRA, 0, 2, 1024, 9216, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0},
    10,
    92160};

namespace {

const char *const SETUP_PARENT_NAME = "DDS_DomainParticipantConfigurator_setupParentTransportProperty";
const char *const SETUP_SHMEM_NAME = "VORN_Transport_setupShmemProperty";

void VORN_Transport_warn(const char *methodName, const QAVLogMessageTemplate *messageTemplate,
                         const char *argument) {
    DDSLog_logIf(DDS_SUBMODULE_MASK_TRANSPORT, QAVLog_LEVEL_WARNING, methodName, messageTemplate, argument);
}

// Signed 32-bit with automatic base; text that does not begin with a number reads as 0.
int32_t VORN_Transport_readLong(const char *text) {
    // Base 0 lets the prefix choose the base: "0x10" gives 16, "010" gives 8 and "10" gives 10.
    // Parsing stops at the first character that does not fit, so "64k" gives 64.
    return (int32_t)strtol(text, nullptr, 0);
}

// Follows the signed reader's rules for bases and stray text. strtoul also accepts a minus sign,
// so "-1" gives 4294967295 after the cast, the same as "0xFFFFFFFF".
uint32_t VORN_Transport_readUnsignedLong(const char *text) {
    return (uint32_t)strtoul(text, nullptr, 0);
}

// The value of the property named name, or NULL when absent.
const char *VORN_Transport_valueOf(DDS_PropertyQosPolicy *policy, const char *name) {
    // A property whose value is NULL looks the same to callers as an absent one. The returned text
    // is the property's own and not a copy, so callers must not free it.
    DDS_Property_t *property = DDS_PropertyQosPolicyHelper_lookup_property(policy, name);
    return property != nullptr ? property->value : nullptr;
}

// Only a missing value keeps the field. Text that is present but not numeric overwrites it: a
// default of 5 stays 5 without the key and becomes 0 with "abc".
void VORN_Transport_readLongKey(int32_t *field, DDS_PropertyQosPolicy *policy, const char *name) {
    const char *value = VORN_Transport_valueOf(policy, name);
    if (value != nullptr) {
        *field = VORN_Transport_readLong(value);
    }
}

void VORN_Transport_readUnsignedKey(uint32_t *field, DDS_PropertyQosPolicy *policy, const char *name) {
    const char *value = VORN_Transport_valueOf(policy, name);
    if (value != nullptr) {
        *field = VORN_Transport_readUnsignedLong(value);
    }
}

struct ClassidName {
    const char *name;
    int32_t classid;
};

// A name without a row here falls through to the number reader in
// VORN_Transport_classidFromString, so a new class id needs a row before properties can use its
// name.
const ClassidName VORN_TRANSPORT_CLASSID_NAMES[] = {
    {"VORN_TRANSPORT_CLASSID_INVALID", VORN_TRANSPORT_CLASSID_INVALID},
    {"VORN_TRANSPORT_CLASSID_ANY", VORN_TRANSPORT_CLASSID_ANY},
    {"VORN_TRANSPORT_CLASSID_UDPv4", VORN_TRANSPORT_CLASSID_UDPv4},
    {"VORN_TRANSPORT_CLASSID_SHMEM", VORN_TRANSPORT_CLASSID_SHMEM},
    {"VORN_TRANSPORT_CLASSID_INTRA", VORN_TRANSPORT_CLASSID_INTRA},
    {"VORN_TRANSPORT_CLASSID_UDPv6", VORN_TRANSPORT_CLASSID_UDPv6},
    {"VORN_TRANSPORT_CLASSID_WAN", VORN_TRANSPORT_CLASSID_WAN},
    {"VORN_TRANSPORT_CLASSID_DTLS", VORN_TRANSPORT_CLASSID_DTLS},
    {"VORN_TRANSPORT_CLASSID_RESERVED_RANGE", VORN_TRANSPORT_CLASSID_RESERVED_RANGE},
};

// One interface list of the head: its fields, keys and the words of its messages.
struct InterfaceList {
    char ***list;
    int32_t *length;
    const char *key;        // "parent.allow_interfaces"
    const char *listKey;    // "parent.allow_interfaces_list"
    const char *lengthKey;  // "parent.allow_interfaces_list_length"
    const char *noMemory;   // "ERROR: Out of resources for allow interfaces list"
    const char *mismatch;   // "ERROR: Specified allow_interfaces_list_length different ..."
};

// Walks to the terminating NULL and uses no count, so list must be non-NULL and terminated. A
// record's length may therefore already be 0 without its strings being lost.
void VORN_Transport_freeList(char **list) {
    for (char **string = list; *string != nullptr; ++string) {
        DDS_String_free(*string);
    }
    QAVOsapiHeap_freeArray(list);
}

// A NULL-terminated copy of the first count strings of tokens, or NULL when memory ran out.
char **VORN_Transport_copyTokens(DDS_StringSeq *tokens, int32_t count) {
    char **list = nullptr;
    if (QAVOsapiHeap_allocateArray(&list, count + 1, char *) == nullptr) {
        return nullptr;
    }
    // Every slot, the extra one for the terminator included, is NULL before the first copy,
    // because the failure path frees up to the first NULL. With count 3 and a failed copy at index
    // 1, the walk frees index 0 and stops at index 1.
    for (int32_t i = 0; i <= count; ++i) {
        list[i] = nullptr;
    }
    for (int32_t i = 0; i < count; ++i) {
        // Duplicated because the caller finalizes tokens while the list lives on in the record.
        list[i] = DDS_String_dup(*DDS_StringSeq_get_reference(tokens, i));
        if (list[i] == nullptr) {
            VORN_Transport_freeList(list);
            return nullptr;
        }
    }
    return list;
}

// FALSE when memory ran out: the list is then empty and no further head key is read.
bool VORN_Transport_readInterfaceList(const InterfaceList &entry, DDS_Boolean *owned,
                                      DDS_PropertyQosPolicy *policy) {
    // The short key wins: the listKey is looked up only when the short one has no value, and the
    // two are not merged.
    const char *value = VORN_Transport_valueOf(policy, entry.key);
    if (value == nullptr) {
        value = VORN_Transport_valueOf(policy, entry.listKey);
    }
    if (value == nullptr) {
        return true;
    }
    DDS_StringSeq tokens = DDS_SEQUENCE_INITIALIZER;
    if (DDS_StringSeq_from_delimited_string(&tokens, value, ',') != DDS_RETCODE_OK) {
        DDS_StringSeq_finalize(&tokens);
        return true;
    }
    const int32_t count = DDS_StringSeq_get_length(&tokens);
    *entry.length = count;
    // When the split gives no elements, only the length changes. The list pointer and its flag
    // stay, so a list allocated by an earlier reading is still freed by the finalizer.
    if (count > 0) {
        char **list = VORN_Transport_copyTokens(&tokens, count);
        if (list == nullptr) {
            VORN_Transport_warn(SETUP_PARENT_NAME, &DDS_LOG_FAILURE_s, entry.noMemory);
            *entry.length = 0;
            DDS_StringSeq_finalize(&tokens);
            return false;
        }
        // An unflagged list came with the record and belongs to the caller, so its pointer is
        // replaced without freeing it. Setting the flag below hands the new list to the finalizer.
        if (*owned && *entry.list != nullptr) {  // read twice: the first reading's list goes
            VORN_Transport_freeList(*entry.list);
        }
        *entry.list = list;
        *owned = DDS_BOOLEAN_TRUE;
    }
    DDS_StringSeq_finalize(&tokens);
    const char *lengthValue = VORN_Transport_valueOf(policy, entry.lengthKey);
    // The length key is only a cross-check. With "eth0,lo" and a length key of 3, a warning is
    // logged and the stored length stays 2.
    if (lengthValue != nullptr && VORN_Transport_readLong(lengthValue) != count) {
        VORN_Transport_warn(SETUP_PARENT_NAME, &DDS_LOG_FAILURE_s, entry.mismatch);
    }
    return true;
}

// The octets of the sniffer address, right-aligned. FALSE when the keys after it must not be
// read.
bool VORN_Transport_readSnifferAddress(QAVNetioAddress *address, DDS_PropertyQosPolicy *policy) {
    const char *value = VORN_Transport_valueOf(policy, "snifferAddress.network_ordered_value");
    if (value == nullptr) {
        return true;
    }
    DDS_StringSeq elements = DDS_SEQUENCE_INITIALIZER;
    // Starts as false so that both failure branches stop the reading of later keys. An absent
    // address has already returned true above, since it is no error.
    bool readOn = false;
    if (DDS_StringSeq_from_delimited_string(&elements, value, ',') != DDS_RETCODE_OK) {
        VORN_Transport_warn(SETUP_SHMEM_NAME, &DDS_LOG_GET_s, "network_ordered_value from property qos");
    } else if (DDS_StringSeq_get_length(&elements) > (int32_t)sizeof(address->octets)) {
        VORN_Transport_warn(SETUP_SHMEM_NAME, &DDS_LOG_FAILURE_s,
                            "too many elements for network_ordered_value");
    } else {
        const int32_t count = DDS_StringSeq_get_length(&elements);
        // Aligns to the right: "10,0,0,1" fills the last four octets, and those before them keep
        // what the record held. The length check above keeps first from going negative; with no
        // elements nothing is written.
        const int32_t first = (int32_t)sizeof(address->octets) - count;
        for (int32_t i = 0; i < count; ++i) {
            address->octets[first + i] =
                (uint8_t)VORN_Transport_readLong(*DDS_StringSeq_get_reference(&elements, i));
        }
        readOn = true;
    }
    DDS_StringSeq_finalize(&elements);
    return readOn;
}

// The UDP keys both records share, up to and without enable_v4mapped.
template <typename UdpProperty>
void VORN_Transport_readUdpCommonKeys(UdpProperty *property, DDS_PropertyQosPolicy *policy) {
    // A template serves here because the two UDP records are separate types that share these field
    // names. Switches are read as numbers too: "1" sets unicast_enabled to 1, while "true" reads
    // as 0.
    VORN_Transport_readLongKey(&property->send_socket_buffer_size, policy, "send_socket_buffer_size");
    VORN_Transport_readLongKey(&property->recv_socket_buffer_size, policy, "recv_socket_buffer_size");
    VORN_Transport_readLongKey(&property->unicast_enabled, policy, "unicast_enabled");
    VORN_Transport_readLongKey(&property->multicast_enabled, policy, "multicast_enabled");
    VORN_Transport_readLongKey(&property->multicast_ttl, policy, "multicast_ttl");
    VORN_Transport_readLongKey(&property->multicast_loopback_disabled, policy, "multicast_loopback_disabled");
    VORN_Transport_readLongKey(&property->ignore_loopback_interface, policy, "ignore_loopback_interface");
    VORN_Transport_readLongKey(&property->ignore_nonrunning_interfaces, policy,
                               "ignore_nonrunning_interfaces");
    VORN_Transport_readLongKey(&property->no_zero_copy, policy, "no_zero_copy");
    VORN_Transport_readLongKey(&property->send_blocking, policy, "send_blocking");
}

template <typename UdpProperty>
void VORN_Transport_readUdpPriorityKeys(UdpProperty *property, DDS_PropertyQosPolicy *policy) {
    VORN_Transport_readUnsignedKey(&property->transport_priority_mask, policy, "transport_priority_mask");
    VORN_Transport_readUnsignedKey(&property->transport_priority_mapping_low, policy,
                                   "transport_priority_mapping_low");
    VORN_Transport_readUnsignedKey(&property->transport_priority_mapping_high, policy,
                                   "transport_priority_mapping_high");
}

// The process's named create functions.
constexpr int32_t VORN_TRANSPORT_CREATE_FUNCTION_CAPACITY = 16;
// Counted without the terminator. Registration refuses longer names before it touches the table,
// which is what lets strcpy fill the 128-byte name field without a bound of its own.
constexpr size_t VORN_TRANSPORT_CREATE_FUNCTION_NAME_MAX = 127;

// A NULL function marks a free slot, so searching and inserting both test the function and do not
// rely on the name.
struct NamedCreateFunction {
    char name[VORN_TRANSPORT_CREATE_FUNCTION_NAME_MAX + 1];
    VORN_Transport_Plugin_CreateFunction function;
};

// Static storage starts zeroed, so all 16 slots are free before the first registration and no
// set-up call is needed.
NamedCreateFunction VORN_Transport_g_createFunctions[VORN_TRANSPORT_CREATE_FUNCTION_CAPACITY];

// Requires the global lock.
NamedCreateFunction *VORN_Transport_findCreateFunctionI(const char *name) {
    // Scans the whole table because removal leaves gaps, and a used slot may follow a free one.
    // The function test keeps a lookup of "" from matching a free slot, whose name is empty.
    for (NamedCreateFunction &entry : VORN_Transport_g_createFunctions) {
        if (entry.function != nullptr && strcmp(entry.name, name) == 0) {
            return &entry;
        }
    }
    return nullptr;
}

// Requires the global lock and a name already checked for NULL, emptiness and length. A NULL
// function removes the entry, a known name has its function replaced in place, and a new name
// takes the first free slot.
DDS_ReturnCode_t VORN_Transport_registerCreateFunctionI(const char *name,
                                                        VORN_Transport_Plugin_CreateFunction function) {
    NamedCreateFunction *entry = VORN_Transport_findCreateFunctionI(name);
    if (function == nullptr) {
        // Removing a name that is not registered is reported as an error and not ignored.
        if (entry == nullptr) {
            return DDS_RETCODE_PRECONDITION_NOT_MET;
        }
        memset(entry, 0, sizeof(*entry));
        return DDS_RETCODE_OK;
    }
    // Skipped when the name was found, so replacing a function works even in a full table and a
    // name never takes two slots.
    for (int32_t i = 0; entry == nullptr && i < VORN_TRANSPORT_CREATE_FUNCTION_CAPACITY; ++i) {
        if (VORN_Transport_g_createFunctions[i].function == nullptr) {
            entry = &VORN_Transport_g_createFunctions[i];
        }
    }
    if (entry == nullptr) {
        return DDS_RETCODE_OUT_OF_RESOURCES;
    }
    strcpy(entry->name, name);
    entry->function = function;
    return DDS_RETCODE_OK;
}

// The transports read their interface lists once, at creation; a plug-in's copy of its record
// must not keep pointers to the lists the reading is about to free.
void VORN_Transport_forgetLists(VORN_Transport_Plugin *plugin, const VORN_Transport_ListOwnership &flags) {
    // Creation failed, so there is no copy to correct; the caller still frees the lists.
    if (plugin == nullptr) {
        return;
    }
    // The plug-in exposes its record as const, but the list pointers in it have to change after
    // creation.
    VORN_Transport_Property *head = const_cast<VORN_Transport_Property *>(plugin->property);
    struct {
        char ***list;
        int32_t *length;
    } lists[VORN_TRANSPORT_PROPERTY_LIST_COUNT] = {
        {&head->allow_interfaces_list, &head->allow_interfaces_list_length},
        {&head->deny_interfaces_list, &head->deny_interfaces_list_length},
        {&head->allow_multicast_interfaces_list, &head->allow_multicast_interfaces_list_length},
        {&head->deny_multicast_interfaces_list, &head->deny_multicast_interfaces_list_length},
    };
    for (int32_t i = 0; i < VORN_TRANSPORT_PROPERTY_LIST_COUNT; ++i) {
        // Unflagged pointers stay in the plug-in's record, since the finalizer will not free what
        // they point to. The flags must still be as the reading left them, so this has to run
        // before the finalizer, which clears them.
        if (flags.owned[i]) {
            *lists[i].list = nullptr;
            *lists[i].length = 0;
        }
    }
}

}  // namespace

// Text that matches no name is read as a number, so "0x10" gives 16 and an unknown name such as
// "udp" gives 0. The text must not be NULL; the head reader checks that before calling.
int32_t VORN_Transport_classidFromString(const char *text) {
    for (const ClassidName &entry : VORN_TRANSPORT_CLASSID_NAMES) {
        if (strcmp(entry.name, text) == 0) {
            return entry.classid;
        }
    }
    return VORN_Transport_readLong(text);
}

// The flags must be initialized before the call, because a set flag makes the list reader free the
// list it finds in the record.
void DDS_DomainParticipantConfigurator_setupParentTransportProperty(VORN_Transport_Property *property,
                                                                    VORN_Transport_ListOwnership *flags,
                                                                    DDS_PropertyQosPolicy *policy) {
    const char *classid = VORN_Transport_valueOf(policy, "parent.classid");
    if (classid != nullptr) {
        property->classid = VORN_Transport_classidFromString(classid);
    }
    VORN_Transport_readLongKey(&property->address_bit_count, policy, "parent.address_bit_count");
    VORN_Transport_readUnsignedKey(&property->properties_bitmap, policy, "parent.properties_bitmap");
    VORN_Transport_readLongKey(&property->gather_send_buffer_count_max, policy,
                               "parent.gather_send_buffer_count_max");
    VORN_Transport_readLongKey(&property->message_size_max, policy, "parent.message_size_max");
    const InterfaceList lists[VORN_TRANSPORT_PROPERTY_LIST_COUNT] = {
        {&property->allow_interfaces_list, &property->allow_interfaces_list_length, "parent.allow_interfaces",
         "parent.allow_interfaces_list", "parent.allow_interfaces_list_length",
         "ERROR: Out of resources for allow interfaces list",
         "ERROR: Specified allow_interfaces_list_length different from number of elements in "
         "allow_interfaces_list"},
        {&property->deny_interfaces_list, &property->deny_interfaces_list_length, "parent.deny_interfaces",
         "parent.deny_interfaces_list", "parent.deny_interfaces_list_length",
         "ERROR: Out of resources for deny interfaces list",
         "ERROR: Specified deny_interfaces_list_length different from number of elements in "
         "deny_interfaces_list"},
        {&property->allow_multicast_interfaces_list, &property->allow_multicast_interfaces_list_length,
         "parent.allow_multicast_interfaces", "parent.allow_multicast_interfaces_list",
         "parent.allow_multicast_interfaces_list_length",
         "ERROR: Out of resources for allow multicast interfaces list",
         "ERROR: Specified allow_multicast_interfaces_list_length different from number of elements in "
         "allow_multicast_interfaces_list"},
        {&property->deny_multicast_interfaces_list, &property->deny_multicast_interfaces_list_length,
         "parent.deny_multicast_interfaces", "parent.deny_multicast_interfaces_list",
         "parent.deny_multicast_interfaces_list_length",
         "ERROR: Out of resources for deny multicast interfaces list",
         "ERROR: Specified deny_multicast_interfaces_list_length different from number of elements in "
         "deny_multicast_interfaces_list"},
    };
    // The index joins a list to its flag here, in the finalizer and in VORN_Transport_forgetLists.
    // Reordering one of these tables alone would free or clear the wrong list.
    for (int32_t i = 0; i < VORN_TRANSPORT_PROPERTY_LIST_COUNT; ++i) {
        // Running out of memory ends only the head. Nothing is returned, so the calling setup goes
        // on to its own kind's keys, and lists already read keep their flags for the finalizer.
        if (!VORN_Transport_readInterfaceList(lists[i], &flags->owned[i], policy)) {
            return;
        }
    }
}

// The record must hold its defaults on entry, since absent keys change nothing. Head keys carry
// the "parent." prefix, while the UDP keys have none.
void VORN_Transport_setupUDPv4Property(VORN_Transport_UDPv4_Property *property,
                                       VORN_Transport_ListOwnership *flags, DDS_PropertyQosPolicy *policy) {
    DDS_DomainParticipantConfigurator_setupParentTransportProperty(&property->parent, flags, policy);
    VORN_Transport_readUdpCommonKeys(property, policy);
    VORN_Transport_readUdpPriorityKeys(property, policy);
    VORN_Transport_readLongKey(&property->send_ping, policy, "send_ping");
}

void VORN_Transport_setupUDPv6Property(VORN_Transport_UDPv6_Property *property,
                                       VORN_Transport_ListOwnership *flags, DDS_PropertyQosPolicy *policy) {
    DDS_DomainParticipantConfigurator_setupParentTransportProperty(&property->parent, flags, policy);
    VORN_Transport_readUdpCommonKeys(property, policy);
    VORN_Transport_readLongKey(&property->enable_v4mapped, policy, "enable_v4mapped");
    VORN_Transport_readUdpPriorityKeys(property, policy);
}

void VORN_Transport_setupShmemProperty(VORN_Transport_Shmem_Property *property,
                                       VORN_Transport_ListOwnership *flags, DDS_PropertyQosPolicy *policy) {
    DDS_DomainParticipantConfigurator_setupParentTransportProperty(&property->parent, flags, policy);
    VORN_Transport_readLongKey(&property->received_message_count_max, policy, "received_message_count_max");
    VORN_Transport_readLongKey(&property->receive_buffer_size, policy, "receive_buffer_size");
    VORN_Transport_readLongKey(&property->segmentKeyOffset, policy, "segmentKeyOffset");
    VORN_Transport_readLongKey(&property->segmentKeyFactor, policy, "segmentKeyFactor");
    VORN_Transport_readLongKey(&property->semaphoreKeyOffset, policy, "semaphoreKeyOffset");
    VORN_Transport_readLongKey(&property->semaphoreKeyFactor, policy, "semaphoreKeyFactor");
    VORN_Transport_readLongKey(&property->mutexKeyOffset, policy, "mutexKeyOffset");
    VORN_Transport_readLongKey(&property->mutexKeyFactor, policy, "mutexKeyFactor");
    // A bad address leaves snifferPort and maxAllowedWriterDurationMillisec as they were, while
    // the keys read above keep their new values.
    if (!VORN_Transport_readSnifferAddress(&property->snifferAddress, policy)) {
        return;
    }
    VORN_Transport_readLongKey(&property->snifferPort, policy, "snifferPort");
    VORN_Transport_readLongKey(&property->maxAllowedWriterDurationMillisec, policy,
                               "maxAllowedWriterDurationMillisec");
}

void DDS_DomainParticipantConfigurator_finalizeParentTransportProperty(VORN_Transport_Property *property,
                                                                       VORN_Transport_ListOwnership *flags) {
    struct {
        char ***list;
        int32_t *length;
    } lists[VORN_TRANSPORT_PROPERTY_LIST_COUNT] = {
        {&property->allow_interfaces_list, &property->allow_interfaces_list_length},
        {&property->deny_interfaces_list, &property->deny_interfaces_list_length},
        {&property->allow_multicast_interfaces_list, &property->allow_multicast_interfaces_list_length},
        {&property->deny_multicast_interfaces_list, &property->deny_multicast_interfaces_list_length},
    };
    for (int32_t i = 0; i < VORN_TRANSPORT_PROPERTY_LIST_COUNT; ++i) {
        if (!flags->owned[i]) {
            continue;
        }
        if (*lists[i].list != nullptr) {
            VORN_Transport_freeList(*lists[i].list);
        }
        *lists[i].list = nullptr;
        *lists[i].length = 0;
        // With the flag cleared, a second call skips the list instead of freeing it again.
        flags->owned[i] = DDS_BOOLEAN_FALSE;
    }
}

void DDS_DomainParticipantConfigurator_finalizeTransportProperty(VORN_Transport_Property *property,
                                                                 VORN_Transport_ListOwnership *flags) {
    if (property != nullptr) {
        DDS_DomainParticipantConfigurator_finalizeParentTransportProperty(property, flags);
    }
}

VORN_Transport_Plugin *VORN_Transport_UDPv4_new_from_properties(QAVNetioAddress *,
                                                                DDS_PropertyQosPolicy *properties) {
    VORN_Transport_UDPv4_Property property = VORN_TRANSPORT_UDPv4_PROPERTY_DEFAULT;
    // Zeroed flags say that no list is owned yet. Otherwise the reader could take a list already
    // in the defaults for its own and free it.
    VORN_Transport_ListOwnership flags = {};
    VORN_Transport_setupUDPv4Property(&property, &flags, properties);
    // The lists must still exist during this call, since the transport reads them at creation.
    VORN_Transport_Plugin *plugin = VORN_Transport_UDPv4_newI(&property, nullptr, nullptr, nullptr);
    // Has to precede the finalizer, both because it needs the flags and so that the plug-in is
    // never left pointing at freed lists.
    VORN_Transport_forgetLists(plugin, flags);
    // Runs even when plugin is NULL, so a failed creation does not leak the lists.
    DDS_DomainParticipantConfigurator_finalizeParentTransportProperty(&property.parent, &flags);
    return plugin;
}

// Keeps the order of the UDPv4 function for the same reasons: read, create, forget, free.
VORN_Transport_Plugin *VORN_Transport_UDPv6_new_from_properties(QAVNetioAddress *,
                                                                DDS_PropertyQosPolicy *properties) {
    VORN_Transport_UDPv6_Property property = VORN_TRANSPORT_UDPv6_PROPERTY_DEFAULT;
    VORN_Transport_ListOwnership flags = {};
    VORN_Transport_setupUDPv6Property(&property, &flags, properties);
    VORN_Transport_Plugin *plugin = VORN_Transport_UDPv6_newI(&property, nullptr, nullptr, nullptr);
    VORN_Transport_forgetLists(plugin, flags);
    DDS_DomainParticipantConfigurator_finalizeParentTransportProperty(&property.parent, &flags);
    return plugin;
}

// Only the head of the record can own lists, so finalizing property.parent releases everything the
// shared-memory reading left allocated in the record.
VORN_Transport_Plugin *VORN_Transport_Shmem_new_from_properties(QAVNetioAddress *,
                                                                DDS_PropertyQosPolicy *properties) {
    VORN_Transport_Shmem_Property property = VORN_TRANSPORT_SHMEM_PROPERTY_DEFAULT;
    VORN_Transport_ListOwnership flags = {};
    VORN_Transport_setupShmemProperty(&property, &flags, properties);
    VORN_Transport_Plugin *plugin = VORN_Transport_Shmem_newI(&property, nullptr);
    VORN_Transport_forgetLists(plugin, flags);
    DDS_DomainParticipantConfigurator_finalizeParentTransportProperty(&property.parent, &flags);
    return plugin;
}

DDS_ReturnCode_t VORN_Transport_Support_register_create_function(
    const char *name, VORN_Transport_Plugin_CreateFunction function) {
    // The NULL test comes first because the other two read the name. A name of 127 characters
    // passes and one of 128 is refused.
    if (name == nullptr || name[0] == '\0' || strlen(name) > VORN_TRANSPORT_CREATE_FUNCTION_NAME_MAX) {
        DDSLog_logIf(DDS_SUBMODULE_MASK_TRANSPORT, QAVLog_LEVEL_ERROR,
                     "VORN_Transport_Support_register_create_function", &DDS_LOG_BAD_PARAMETER_s, "name");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    // One lock covers both the search and the change, so two threads registering the same new name
    // cannot each take a slot.
    QAVOsapi_global_lock();
    const DDS_ReturnCode_t result = VORN_Transport_registerCreateFunctionI(name, function);
    QAVOsapi_global_unlock();
    return result;
}

VORN_Transport_Plugin_CreateFunction VORN_Transport_Support_lookup_create_functionI(const char *name) {
    if (name == nullptr) {
        return nullptr;
    }
    QAVOsapi_global_lock();
    NamedCreateFunction *entry = VORN_Transport_findCreateFunctionI(name);
    // The pointer is copied out under the lock, because the entry may be replaced or cleared once
    // the lock is released. The caller gets the function that was registered at the moment of the
    // lookup.
    VORN_Transport_Plugin_CreateFunction function = entry != nullptr ? entry->function : nullptr;
    QAVOsapi_global_unlock();
    return function;
}
