#pragma once
// The transport policies in the presentation layer's terms: the alias list an endpoint property
// carries, and the locators a policy gives through the participant's network configurator.
//
// Locator lists are PRESLocatorQosPolicy records (a count and room for four locators). Every
// conversion first empties the list; a conversion that fails leaves the locators it had added,
// counted. A maximum above the list's room is taken as the room: the list is never written past
// its four entries whatever the caller asks.
//
// Results are DDS return codes: 0 OK, 1 ERROR, 3 BAD_PARAMETER, 5 OUT_OF_RESOURCES (an alias list
// that does not fit).

#include <cstdint>

#include "dds_c/dds_transport_qos.h"
#include "platform/log/log.h"
#include "pres/service/ps_endpoint_property.h"
#include "wire/netio/configurator.h"

struct REDAWorker;

// Messages the transport policies share with the operations built over them.
extern const QAVLogMessageTemplate
    DDS_TRANSPORT_LOG_IMMUTABLE_POLICY_s;  // "ERROR: Trying to change immutable policy %s\n"
extern const QAVLogMessageTemplate
    DDS_TRANSPORT_LOG_PRECONDITION;  // "INTERNAL ERROR: precondition not met\n"
extern const QAVLogMessageTemplate DDS_TRANSPORT_LOG_UNICAST_FAILURE_ss;       // U1
extern const QAVLogMessageTemplate DDS_TRANSPORT_LOG_UNICAST_TOO_MANY_dss;     // U2
extern const QAVLogMessageTemplate DDS_TRANSPORT_LOG_UNICAST_NONE_ss;          // U3
extern const QAVLogMessageTemplate DDS_TRANSPORT_LOG_MULTICAST_FAILURE_sss;    // M1
extern const QAVLogMessageTemplate DDS_TRANSPORT_LOG_MULTICAST_TOO_MANY_dsss;  // M2
extern const QAVLogMessageTemplate DDS_TRANSPORT_LOG_MULTICAST_NONE_sss;       // M3

// The highest port a locator can carry.
constexpr int64_t DDS_TRANSPORT_PORT_MAX = 65535;

// How many locators a list may take for the maximum asked: never below 0, never past the
// list's own room (a count read from a list is bounded the same way).
inline int32_t DDSTransportQos_locatorRoom(int32_t maximum) {
    if (maximum > PRES_LOCATOR_QOS_POLICY_MAX_COUNT) {
        return PRES_LOCATOR_QOS_POLICY_MAX_COUNT;
    }
    return maximum < 0 ? 0 : maximum;
}

// A port of the well-known mapping: base + domain gain * domainId + participant gain *
// participantIndex + offset, or -1 when the port leaves 0..65535 (a domain id or participant
// index too large for the mapping). The user ports below and the discovery ports are its cases;
// the discovery ports also refuse a negative domain id or index.
int64_t DDS_RtpsWellKnownPorts_portI(const DDS_RtpsWellKnownPorts_t *ports, DDS_Long domainId,
                                     DDS_Long participantIndex, DDS_Long offset);
int64_t DDS_RtpsWellKnownPorts_userUnicastPortI(const DDS_RtpsWellKnownPorts_t *ports, DDS_Long domainId,
                                                DDS_Long participantIndex);
int64_t DDS_RtpsWellKnownPorts_userMulticastPortI(const DDS_RtpsWellKnownPorts_t *ports, DDS_Long domainId);

// The alias list of the selection into the endpoint property's transportAliasList; the result
// of DDS_TransportSelectionQosPolicy_AliasList_from_StringSeq.
DDS_ReturnCode_t DDS_TransportSelectionQosPolicy_to_presentation_qos_policy(
    DDS_TransportSelectionQosPolicy *self, PRESPsWriterProperty *property);
DDS_ReturnCode_t DDS_TransportSelectionQosPolicy_to_presentation_qos_policy(
    DDS_TransportSelectionQosPolicy *self, PRESPsReaderProperty *property);

// An empty policy: one locator per receive interface of every installed transport that
// enabledTransports admits, on the user unicast port. Otherwise as _to_locators_without_default.
// participantIndex below 0 is logged as a broken precondition and the conversion goes on.
DDS_ReturnCode_t DDS_TransportUnicastQosPolicy_to_default_locators(
    DDS_TransportUnicastQosPolicy *self, PRESLocatorQosPolicy *locators, int32_t maximum, DDS_Long domainId,
    DDS_Long participantIndex, const DDS_RtpsWellKnownPorts_t *ports, const char *enabledTransports,
    QAVNetioConfigurator *configurator, REDAWorker *worker);
// Each setting in turn: its transports intersected with enabledTransports, on its receive_port
// (0: the user unicast port). Stops at the maximum (0) or at the first setting that fails or, with
// transports named, finds no locator (1).
DDS_ReturnCode_t DDS_TransportUnicastQosPolicy_to_locators_without_default(
    QAVNetioConfigurator *configurator, REDAWorker *worker, PRESLocatorQosPolicy *locators,
    DDS_TransportUnicastQosPolicy *self, int32_t maximum, DDS_Long domainId, DDS_Long participantIndex,
    const DDS_RtpsWellKnownPorts_t *ports, const char *enabledTransports);

// Each setting's receive_address for its transports intersected with enabledTransports, on its
// receive_port (0: the user multicast port), receivable addresses only and, with
// multicastRequired, group addresses only. Messages under methodName.
DDS_ReturnCode_t DDS_TransportMulticastSettingsSeq_to_locators(
    DDS_TransportMulticastSettingsSeq *self, PRESLocatorQosPolicy *locators, int32_t maximum,
    DDS_Long domainId, const DDS_RtpsWellKnownPorts_t *ports, const char *enabledTransports,
    QAVNetioConfigurator *configurator, bool multicastRequired, REDAWorker *worker, const char *methodName);
DDS_ReturnCode_t DDS_TransportMulticastQosPolicy_to_locators(
    DDS_TransportMulticastQosPolicy *self, PRESLocatorQosPolicy *locators, int32_t maximum, DDS_Long domainId,
    const DDS_RtpsWellKnownPorts_t *ports, const char *enabledTransports, QAVNetioConfigurator *configurator,
    REDAWorker *worker);

// The default unicast locators alone (what an empty unicast policy gives), with the messages
// under methodName.
DDS_ReturnCode_t DDS_TransportUnicastQosPolicy_default_locatorsI(
    PRESLocatorQosPolicy *locators, int32_t maximum, DDS_Long domainId, DDS_Long participantIndex,
    const DDS_RtpsWellKnownPorts_t *ports, const char *enabledTransports, QAVNetioConfigurator *configurator,
    REDAWorker *worker, const char *methodName);

// ---- encapsulations ----

// The policy as the presentation layer's encapsulation list: one entry per alias of every
// setting (one entry for all transports when a setting names none), each with the installed
// plug-in the alias names and its network address. With merge, an entry for a plug-in already
// listed adds its ids to that entry. The list's array is (re)allocated when too small and
// belongs to the list: release it with _finalize_presentation_qos_policyI. 0, 1 (allocation, or
// an alias that names no installed transport) or 3 (a NULL argument).
DDS_ReturnCode_t DDS_TransportEncapsulationQosPolicy_to_presentation_qos_policy(
    DDS_TransportEncapsulationQosPolicy *self, PRESPsEncapsulationSettingSeq *list, bool merge,
    QAVNetioConfigurator *configurator, REDAWorker *worker);
void DDS_TransportEncapsulationQosPolicy_finalize_presentation_qos_policyI(
    PRESPsEncapsulationSettingSeq *list);
// Marks the locators with the ids of every setting whose transport they belong to. An empty
// unicast list is first filled with the default unicast locators. multicastMaximum is not read:
// the multicast list is only marked, never grown.
DDS_ReturnCode_t DDS_TransportEncapsulationQosPolicy_to_presentation_locators(
    DDS_TransportEncapsulationQosPolicy *self, PRESLocatorQosPolicy *unicastLocators, int32_t maximum,
    PRESLocatorQosPolicy *multicastLocators, int32_t multicastMaximum, DDS_Long domainId,
    DDS_Long participantIndex, const DDS_RtpsWellKnownPorts_t *ports, const char *enabledTransports,
    QAVNetioConfigurator *configurator, REDAWorker *worker);

// ---- multi-channel writers ----

// The participant's resource limits that bound a multi-channel policy.
struct DDSMultiChannelLimits {
    DDS_Long channelSeqMaxLength;
    DDS_Long channelFilterExpressionMaxLength;  // characters
};

// TRUE, or FALSE with the first rule broken logged: no more channels than the limit, a filter
// name shorter than 256 characters, every channel with an expression of at most the limit and
// at most four multicast settings. limits stands for the participant whose resource limits
// apply; NULL is refused like a NULL participant.
DDS_Boolean DDS_MultiChannelQosPolicy_is_consistentI(DDS_MultiChannelQosPolicy *self,
                                                     const DDSMultiChannelLimits *limits);
// The channels as the writer's locator-filter property (a view of the policy's strings; the
// entry array is the caller's to free with QAVOsapiHeap_freeArray(property->buffer)). 0, 1, or 3
// for a NULL policy or property.
DDS_ReturnCode_t DDS_MultiChannelQosPolicy_to_presentation_qos_property(
    DDS_MultiChannelQosPolicy *self, PRESLocatorFilterQosProperty *property, DDS_Long domainId,
    const DDS_RtpsWellKnownPorts_t *ports, const char *enabledTransports, QAVNetioConfigurator *configurator,
    REDAWorker *worker);

struct DDS_DataWriterChannelFilter;
struct PRESTypePlugin;
// Compiles every channel's filter expression (SQL, without parameters) against the writer's type
// into filter: an empty expression passes every sample. No channels: filter all zero. 0; 1 when
// an expression does not compile or memory runs out; 3 for a NULL argument or a channel without
// an expression. What was built before a failure stays in filter for its owner to release.
int DDS_MultiChannelQosPolicy_compile(DDS_Topic *topic, const PRESTypePlugin *plugin,
                                      const DDS_MultiChannelQosPolicy *policy,
                                      DDS_DataWriterChannelFilter *filter);
