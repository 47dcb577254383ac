// The strings a participant's transports are configured from, as a profile, the environment or
// the application writes them in the property QoS: the built-in transports' records read from
// their properties (interface lists given as a comma list or as numbered entries with a length,
// class ids by name or number, sizes and flags), the list of plug-ins to load and each plug-in's
// aliases split at commas, and the network address. Nothing is created from them here: no socket
// and no library (fuzz_dds_transport_install installs what they configure).
//
// Input layout: lines "name=value" (the first '=' splits; a line without one is a name with an
// empty value), each added to a property QoS as given; the last line may lack its line end.
//
// What must hold, or the target aborts: every reading leaves a record whose interface lists hold
// as many strings as their lengths say, and finalizing frees exactly the lists the reading made
// (the address sanitizer finds a double free or a leak); a split list's elements hold no
// delimiter.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dds_c/dds_property.h"
#include "dds_c/dds_string.h"
#include "dds_c/dds_string_seq.h"
#include "dds_c/participant/transport_support.h"
#include "fuzz/property_lines.h"
#include "wire/netio/address.h"

namespace {

[[noreturn]] void fail(const char *what, const char *detail) {
    fprintf(stderr, "fuzz_dds_transport_properties: %s: %s\n", what, detail);
    abort();
}

void checkLists(const VORN_Transport_Property &property, const char *kind) {
    const struct {
        char **list;
        int32_t length;
    } lists[] = {
        {property.allow_interfaces_list, property.allow_interfaces_list_length},
        {property.deny_interfaces_list, property.deny_interfaces_list_length},
        {property.allow_multicast_interfaces_list, property.allow_multicast_interfaces_list_length},
        {property.deny_multicast_interfaces_list, property.deny_multicast_interfaces_list_length},
    };
    for (const auto &list : lists) {
        if (list.length < 0 || (list.length > 0 && list.list == nullptr)) {
            fail("an interface list's length and strings disagree", kind);
        }
        for (int32_t i = 0; i < list.length; ++i) {
            if (list.list[i] == nullptr) {
                fail("an interface list holds a null string", kind);
            }
            volatile size_t touched = strlen(list.list[i]);
            (void)touched;
        }
    }
}

// The properties under prefix with it removed, read by reader into a record of the kind's
// defaults, checked, then finalized.
template <typename Record>
void readRecord(DDS_PropertyQosPolicy *all, const char *prefix, Record record,
                void (*reader)(Record *, VORN_Transport_ListOwnership *, DDS_PropertyQosPolicy *)) {
    DDS_PropertyQosPolicy under;
    DDS_PropertyQosPolicy_initialize(&under);
    if (DDS_PropertyQosPolicyHelper_get_properties_without_prefix(all, &under.value, prefix) ==
        DDS_RETCODE_OK) {
        VORN_Transport_ListOwnership flags = {};
        reader(&record, &flags, &under);
        checkLists(record.parent, prefix);
        DDS_DomainParticipantConfigurator_finalizeTransportProperty(&record.parent, &flags);
    }
    DDS_PropertyQosPolicy_finalize(&under);
}

void readParent(DDS_PropertyQosPolicy *all) {
    DDS_PropertyQosPolicy under;
    DDS_PropertyQosPolicy_initialize(&under);
    if (DDS_PropertyQosPolicyHelper_get_properties_without_prefix(
            all, &under.value, "dds.transport.custom.") == DDS_RETCODE_OK) {
        VORN_Transport_Property property = VORN_TRANSPORT_UDPv4_PROPERTY_DEFAULT.parent;
        VORN_Transport_ListOwnership flags = {};
        DDS_DomainParticipantConfigurator_setupParentTransportProperty(&property, &flags, &under);
        checkLists(property, "parent");
        DDS_DomainParticipantConfigurator_finalizeParentTransportProperty(&property, &flags);
    }
    DDS_PropertyQosPolicy_finalize(&under);
}

// A comma list split as the plug-in list and the aliases are; every element must be free of
// the delimiter.
void split(const char *text) {
    DDS_StringSeq parts;
    DDS_StringSeq_initialize(&parts);
    if (DDS_StringSeq_from_delimited_string(&parts, text, ',') == DDS_RETCODE_OK) {
        for (DDS_Long i = 0; i < DDS_StringSeq_get_length(&parts); ++i) {
            const char *part = *DDS_StringSeq_get_reference(&parts, i);
            if (part != nullptr && strchr(part, ',') != nullptr) {
                fail("a split element holds the delimiter", part);
            }
        }
    }
    DDS_StringSeq_finalize(&parts);
}

void readNamedValues(DDS_PropertyQosPolicy *all) {
    const DDS_Long count = DDS_PropertyQosPolicyHelper_get_number_of_properties(all);
    for (DDS_Long i = 0; i < count; ++i) {
        const DDS_Property_t *entry = DDS_PropertySeq_get_reference(&all->value, i);
        const char *name = entry->name != nullptr ? entry->name : "";
        const char *value = entry->value != nullptr ? entry->value : "";
        const size_t length = strlen(name);
        auto endsWith = [&](const char *suffix) {
            const size_t n = strlen(suffix);
            return length >= n && strcmp(name + length - n, suffix) == 0;
        };
        if (strcmp(name, "dds.transport.load_plugins") == 0 || endsWith(".aliases")) {
            split(value);
        } else if (endsWith(".network_address")) {
            QAVNetioAddress address = {};
            QAVNetioAddress_fromString(&address, value);
        } else if (endsWith(".classid")) {
            (void)VORN_Transport_classidFromString(value);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    DDS_PropertyQosPolicy all;
    DDS_PropertyQosPolicy_initialize(&all);
    FuzzDds_addPropertyLines(&all, data, size);
    readRecord(&all, "dds.transport.UDPv4.builtin.", VORN_TRANSPORT_UDPv4_PROPERTY_DEFAULT,
               VORN_Transport_setupUDPv4Property);
    readRecord(&all, "dds.transport.UDPv6.builtin.", VORN_TRANSPORT_UDPv6_PROPERTY_DEFAULT,
               VORN_Transport_setupUDPv6Property);
    readRecord(&all, "dds.transport.shmem.builtin.", VORN_TRANSPORT_SHMEM_PROPERTY_DEFAULT,
               VORN_Transport_setupShmemProperty);
    readParent(&all);
    readNamedValues(&all);
    DDS_PropertyQosPolicy_finalize(&all);
    return 0;
}
