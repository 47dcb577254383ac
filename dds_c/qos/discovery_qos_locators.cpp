// The discovery policy turned into what a participant's lower layers use: the well-known
// discovery ports, the unicast and multicast locators its discovery traffic arrives on, and the
// transport settings of the discovery plug-ins' own endpoints.
//
// The messages of the locator conversions are those of the transport policies: the same
// configurator walk, reported in the same words.

#include <cstring>

#include "dds_c/dds_string_seq.h"
#include "dds_c/qos/discovery_qos_presentation.h"
#include "dds_c/qos/transport_qos_presentation.h"
#include "dds_c/types/dds_log.h"
#include "disc/sedp/simple_endpoint_discovery.h"
#include "disc/spdp/simple_participant_plugin.h"

// Turns the discovery policy into locators, ports and plug-in settings held in the caller's
// structures. Both locator conversions run through one frame that checks the arguments, empties
// the list and joins the enabled transports into an alias list; a callback then computes the port
// and has the configurator fill in the locators. The two property conversions use the same join to
// give each discovery endpoint its alias list, and copy the transport priority to the writers.
// Success is 0, and a failure is logged and returned as a nonzero value.
const QAVLogMessageTemplate DDS_DISCOVERY_LOG_UNICAST_PORT_dd = {
    0x020F2706, "ERROR: domain id %d and participant index %d give no discovery port in 0..65535\n"};
const QAVLogMessageTemplate DDS_DISCOVERY_LOG_MULTICAST_PORT_d = {
    0x020F2707, "ERROR: domain id %d gives no discovery port in 0..65535\n"};

// The join below is given a bare pointer and no size, so the longest list plus its NUL must match
// the field. Changing one constant alone stops the build.
static_assert(DDS_TRANSPORT_ALIAS_LIST_LENGTH_MAX + 1 == PRES_TRANSPORT_ALIAS_LIST_SIZE,
              "the alias list of the policy fills the endpoint property's field exactly");

namespace {

#define DDSDiscovery_log(levelBit, ...) DDSLog_logIf(DDS_SUBMODULE_MASK_QOS, levelBit, __VA_ARGS__)

const char *const DDS_DISCOVERY_ALIAS_LIST_FAILURE = "determine enabled transport plugins";

// The enabled transports joined into aliasList (PRES_TRANSPORT_ALIAS_LIST_SIZE octets).
DDS_ReturnCode_t DDSDiscovery_aliasList(char *aliasList, DDS_StringSeq *transports, const char *method) {
    // aliasList must have the full PRES_TRANSPORT_ALIAS_LIST_SIZE octets, since its size is not
    // passed on. The code of a failed join is returned as it is, so callers see it and not a plain
    // 1.
    const DDS_ReturnCode_t result =
        DDS_TransportSelectionQosPolicy_AliasList_from_StringSeq(aliasList, transports);
    if (result != DDS_RETCODE_OK) {
        DDSDiscovery_log(QAVLog_LEVEL_ERROR, method, &DDS_LOG_FAILURE_s, DDS_DISCOVERY_ALIAS_LIST_FAILURE);
    }
    return result;
}

// Names the first null argument in the order tested. The output alias list and the worker are not
// looked at; the frame below accepts a null output alias list.
bool DDSDiscovery_checkArguments(const DDS_DiscoveryQosPolicy *self, const PRESLocatorQosPolicy *locators,
                                 const DDS_RtpsWellKnownPorts_t *ports,
                                 const QAVNetioConfigurator *configurator, const char *method) {
    const char *bad = self == nullptr           ? "self"
                      : locators == nullptr     ? "locators"
                      : ports == nullptr        ? "well_known_ports"
                      : configurator == nullptr ? "configurator"
                                                : nullptr;
    if (bad != nullptr) {
        DDSDiscovery_log(QAVLog_LEVEL_ERROR, method, &DDS_LOG_BAD_PARAMETER_s, bad);
        return false;
    }
    return true;
}

// The frame both locator conversions share: the arguments checked, the list emptied, the
// enabled transports joined and, when they joined, addLocators(aliasList) for the rest; the alias
// list is handed back whatever happened after the arguments passed.
template <class AddLocators>
int DDSDiscovery_toLocators(DDS_DiscoveryQosPolicy *self, PRESLocatorQosPolicy *locators, char *aliasListOut,
                            const DDS_RtpsWellKnownPorts_t *ports, const QAVNetioConfigurator *configurator,
                            const char *method, AddLocators addLocators) {
    // When this fails, neither the locator list nor the output alias list has been touched.
    if (!DDSDiscovery_checkArguments(self, locators, ports, configurator, method)) {
        return 1;
    }
    // Emptied before anything else can fail, so a failed join or a missing port leaves an empty
    // list and not the locators of an earlier call.
    locators->count = 0;
    // Zero-filled because the whole array is copied out below, even after a failed join.
    char aliasList[PRES_TRANSPORT_ALIAS_LIST_SIZE] = {};
    int result = DDSDiscovery_aliasList(aliasList, &self->enabled_transports, method);
    if (result == DDS_RETCODE_OK) {
        result = addLocators(static_cast<const char *>(aliasList));
    }
    if (aliasListOut != nullptr) {
        // Copies the full array and not just the string, so the caller's buffer must be
        // PRES_TRANSPORT_ALIAS_LIST_SIZE octets long.
        memcpy(aliasListOut, aliasList, sizeof(aliasList));
    }
    return result;
}

// Makes a single configurator call for all the enabled transports. Too many locators, or none, is
// a warning and still returns 0; only a failure of the configurator returns 1.
int DDSDiscovery_addUnicastLocators(DDS_DiscoveryQosPolicy *self, PRESLocatorQosPolicy *locators,
                                    const char *aliasList, uint32_t port, int32_t maximum,
                                    QAVNetioConfigurator *configurator, REDAWorker *worker,
                                    const char *method) {
    const int32_t capacity = DDSTransportQos_locatorRoom(maximum);
    bool truncated = false;
    int32_t count = 0;
    // The enabled list is the only alias restriction of the discovery locators.
    const bool populated = QAVNetioConfigurator_populateUnicastLocators(
        configurator, &truncated, &count, locators->locators, capacity, aliasList, port, nullptr, worker);
    // Stored before the result is examined, so the list's count agrees with what the configurator
    // reported on failure too.
    locators->count = count;
    if (!populated) {
        DDSDiscovery_log(QAVLog_LEVEL_ERROR, method, &DDS_TRANSPORT_LOG_UNICAST_FAILURE_ss, aliasList, "");
        return 1;
    }
    // The locators that fitted are kept. The other warning, for no locator at all, is given only
    // when the policy names transports; with an empty list, finding none is accepted quietly.
    if (truncated) {
        DDSDiscovery_log(QAVLog_LEVEL_WARNING, method, &DDS_TRANSPORT_LOG_UNICAST_TOO_MANY_dss, capacity,
                         aliasList, "");
    } else if (count == 0 && DDS_StringSeq_get_length(&self->enabled_transports) > 0) {
        DDSDiscovery_log(QAVLog_LEVEL_WARNING, method, &DDS_TRANSPORT_LOG_UNICAST_NONE_ss, aliasList, "");
    }
    return 0;
}

// Goes through the receive addresses one by one and gathers their locators in one list, with a
// single capacity shared by them all.
int DDSDiscovery_addMulticastLocators(DDS_DiscoveryQosPolicy *self, PRESLocatorQosPolicy *locators,
                                      const char *aliasList, uint32_t port, int32_t maximum,
                                      QAVNetioConfigurator *configurator, REDAWorker *worker,
                                      const char *method) {
    const int32_t capacity = DDSTransportQos_locatorRoom(maximum);
    int32_t count = 0;
    const DDS_Long length = DDS_StringSeq_get_length(&self->multicast_receive_addresses);
    for (DDS_Long i = 0; i < length; ++i) {
        const char *address = DDS_StringSeq_get(&self->multicast_receive_addresses, i);
        // A null entry must not reach a %s of the log, so the messages show an empty string
        // instead.
        const char *shown = address != nullptr ? address : "";
        // The count runs on from one address to the next. If the first address brings it from 0 to
        // 2 and the second leaves it at 2, the second one gave nothing and is warned about below.
        const int32_t before = count;
        bool truncated = false;
        // Group addresses only: an alias-only entry must not turn into unicast locators.
        const bool populated = QAVNetioConfigurator_populateLocatorsFromLocatorString(
            configurator, &truncated, &count, locators->locators, capacity, address, port, aliasList,
            aliasList, true, false, true, worker);
        locators->count = count;
        if (!populated) {
            DDSDiscovery_log(QAVLog_LEVEL_ERROR, method, &DDS_TRANSPORT_LOG_MULTICAST_FAILURE_sss, shown,
                             aliasList, "");
            return 1;
        }
        if (truncated) {
            DDSDiscovery_log(QAVLog_LEVEL_WARNING, method, &DDS_TRANSPORT_LOG_MULTICAST_TOO_MANY_dsss,
                             capacity, shown, aliasList, "");
            // A full list has no room for the remaining addresses, so the walk ends here; the
            // locators gathered so far stand and the result is still 0.
            break;
        }
        // An address without a locator does not fail the conversion, and the next one is still
        // tried.
        if (count == before) {
            DDSDiscovery_log(QAVLog_LEVEL_WARNING, method, &DDS_TRANSPORT_LOG_MULTICAST_NONE_sss, shown,
                             aliasList, "");
        }
    }
    return 0;
}

}  // namespace

// A discovery port of a negative domain or participant index is refused outright: the peers
// could not compute it.
int64_t DDS_RtpsWellKnownPorts_builtinMulticastPortI(const DDS_RtpsWellKnownPorts_t *ports,
                                                     DDS_Long domainId) {
    // The participant index is passed as 0 because all participants of a domain share the group
    // port. The signed 64-bit result keeps -1 apart from every real port.
    return ports == nullptr || domainId < 0
               ? -1
               : DDS_RtpsWellKnownPorts_portI(ports, domainId, 0, ports->builtin_multicast_port_offset);
}

int64_t DDS_RtpsWellKnownPorts_builtinUnicastPortI(const DDS_RtpsWellKnownPorts_t *ports, DDS_Long domainId,
                                                   DDS_Long participantIndex) {
    // Unlike the group port, this one depends on the participant index too, so a participant that
    // has no index yet, given as a negative number, gets -1.
    return ports == nullptr || domainId < 0 || participantIndex < 0
               ? -1
               : DDS_RtpsWellKnownPorts_portI(ports, domainId, participantIndex,
                                              ports->builtin_unicast_port_offset);
}

int DDS_DiscoveryQosPolicy_to_unicast_locators(DDS_DiscoveryQosPolicy *self, PRESLocatorQosPolicy *locators,
                                               char *aliasListOut, const DDS_RtpsWellKnownPorts_t *ports,
                                               int32_t maximum, DDS_Long domainId, DDS_Long participantIndex,
                                               QAVNetioConfigurator *configurator, REDAWorker *worker) {
    const char *const METHOD_NAME = "DDS_DiscoveryQosPolicy_to_unicast_locators";
    // The callback captures by reference, which holds because the frame calls it before returning
    // and does not keep it.
    return DDSDiscovery_toLocators(
        self, locators, aliasListOut, ports, configurator, METHOD_NAME, [&](const char *aliasList) {
            const int64_t port =
                DDS_RtpsWellKnownPorts_builtinUnicastPortI(ports, domainId, participantIndex);
            // Tested before the cast below, which would turn -1 into 4294967295. The locator list
            // stays empty in this case, but the joined alias list is still handed back.
            if (port < 0) {
                DDSDiscovery_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_DISCOVERY_LOG_UNICAST_PORT_dd,
                                 domainId, participantIndex);
                return 1;
            }
            return DDSDiscovery_addUnicastLocators(self, locators, aliasList, static_cast<uint32_t>(port),
                                                   maximum, configurator, worker, METHOD_NAME);
        });
}

int DDS_DiscoveryQosPolicy_to_multicast_locators(DDS_DiscoveryQosPolicy *self, PRESLocatorQosPolicy *locators,
                                                 char *aliasListOut, const DDS_RtpsWellKnownPorts_t *ports,
                                                 int32_t maximum, DDS_Long domainId,
                                                 QAVNetioConfigurator *configurator, REDAWorker *worker) {
    const char *const METHOD_NAME = "DDS_DiscoveryQosPolicy_to_multicast_locators";
    // Same path as the unicast conversion, but there is no participant index to pass, and the
    // addresses come from the policy's receive list rather than from the transports' own
    // interfaces.
    return DDSDiscovery_toLocators(
        self, locators, aliasListOut, ports, configurator, METHOD_NAME, [&](const char *aliasList) {
            const int64_t port = DDS_RtpsWellKnownPorts_builtinMulticastPortI(ports, domainId);
            // A negative port ends the conversion even when the policy has no receive addresses,
            // since the port is computed before the list is walked.
            if (port < 0) {
                DDSDiscovery_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_DISCOVERY_LOG_MULTICAST_PORT_d,
                                 domainId);
                return 1;
            }
            return DDSDiscovery_addMulticastLocators(self, locators, aliasList, static_cast<uint32_t>(port),
                                                     maximum, configurator, worker, METHOD_NAME);
        });
}

int DDS_DiscoveryQosPolicy_to_spdp_property(DDS_DiscoveryQosPolicy *self,
                                            DISCSimpleParticipantDiscoveryPluginProperty *property) {
    const char *const METHOD_NAME = "DDS_DiscoveryQosPolicy_to_spdp_property";
    if (self == nullptr || property == nullptr) {
        DDSDiscovery_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s,
                         self == nullptr ? "self" : "property");
        return 1;
    }
    // Any nonzero value becomes exactly 1.
    property->acceptUnknownPeers = self->accept_unknown_peers ? 1 : 0;
    property->metatrafficTransportPriority = self->metatraffic_transport_priority;
    // The writer gets its own copy of the priority besides the plug-in's; the proxy reader
    // receives only an alias list.
    property->participantStateWriter.transportPriority = self->metatraffic_transport_priority;
    char *const aliasLists[] = {property->enabledTransports,
                                property->participantStateWriter.transportAliasList,
                                property->participantProxyReader.transportAliasList};
    // Joins anew for each destination. The first failure returns at once, with the flag, the
    // priorities and any earlier lists already written, so the property should not be used then.
    for (char *aliasList : aliasLists) {
        const DDS_ReturnCode_t result =
            DDSDiscovery_aliasList(aliasList, &self->enabled_transports, METHOD_NAME);
        if (result != DDS_RETCODE_OK) {
            return result;
        }
    }
    return 0;
}

int DDS_DiscoveryQosPolicy_to_sedp_property(DDS_DiscoveryQosPolicy *self,
                                            DISCSimpleEndpointDiscoveryPluginProperty *property) {
    const char *const METHOD_NAME = "DDS_DiscoveryQosPolicy_to_sedp_property";
    if (self == nullptr || property == nullptr) {
        DDSDiscovery_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s,
                         self == nullptr ? "self" : "property");
        return 1;
    }
    // The readers and writers for publications and for subscriptions all get the same transports,
    // so endpoint discovery uses just those the policy enables.
    char *const aliasLists[] = {
        property->publicationReader.transportAliasList, property->subscriptionReader.transportAliasList,
        property->publicationWriter.transportAliasList, property->subscriptionWriter.transportAliasList};
    for (char *aliasList : aliasLists) {
        const DDS_ReturnCode_t result =
            DDSDiscovery_aliasList(aliasList, &self->enabled_transports, METHOD_NAME);
        if (result != DDS_RETCODE_OK) {
            return result;
        }
    }
    // Set after the lists, so a failed join leaves both priorities as they were, whereas the
    // participant conversion above writes its own first.
    property->publicationWriter.transportPriority = self->metatraffic_transport_priority;
    property->subscriptionWriter.transportPriority = self->metatraffic_transport_priority;
    return 0;
}
