// The wire protocol policy: the participant's RTPS identifiers and its port mapping.
//
// The mapping must never give two participants, or two domains, the same port: within one
// domain the participant indexes must fit in one domain's gain, and the built-in and user ports
// of one participant must stay apart by less than either gain so that they do not run into the
// next participant's or the next domain's ports. The rules are checked in one fixed order and
// the first one broken is named, so the same bad policy always gets the same report.

#include <cstdlib>

#include "dds_c/dds_participant_qos.h"
#include "dds_c/types/dds_log.h"

namespace {

typedef DDS_Boolean (*DDSWireProtocolRule)(const DDS_WireProtocolQosPolicy *policy);

DDS_Long DDSWireProtocol_distance(DDS_Long a, DDS_Long b) {
    // Only reached with both offsets non-negative, so the difference fits.
    return std::abs(a - b);
}

DDS_Boolean DDSWireProtocol_portBasePositive(const DDS_WireProtocolQosPolicy *p) {
    return p->rtps_well_known_ports.port_base > 0;
}

DDS_Boolean DDSWireProtocol_gainsPositive(const DDS_WireProtocolQosPolicy *p) {
    return p->rtps_well_known_ports.domain_id_gain >= 1 && p->rtps_well_known_ports.participant_id_gain >= 1;
}

DDS_Boolean DDSWireProtocol_indexFitsDomainGain(const DDS_WireProtocolQosPolicy *p) {
    const DDS_RtpsWellKnownPorts_t &ports = p->rtps_well_known_ports;
    if (ports.participant_id_gain >= ports.domain_id_gain) {
        return DDS_BOOLEAN_TRUE;
    }
    return p->participant_id < ports.domain_id_gain / ports.participant_id_gain;
}

DDS_Boolean DDSWireProtocol_offsetsNotNegative(const DDS_WireProtocolQosPolicy *p) {
    const DDS_RtpsWellKnownPorts_t &ports = p->rtps_well_known_ports;
    return ports.builtin_multicast_port_offset >= 0 && ports.builtin_unicast_port_offset >= 0 &&
           ports.user_multicast_port_offset >= 0 && ports.user_unicast_port_offset >= 0;
}

DDS_Boolean DDSWireProtocol_offsetsUnique(const DDS_WireProtocolQosPolicy *p) {
    const DDS_RtpsWellKnownPorts_t &ports = p->rtps_well_known_ports;
    const DDS_Long offsets[] = {ports.builtin_multicast_port_offset, ports.builtin_unicast_port_offset,
                                ports.user_multicast_port_offset, ports.user_unicast_port_offset};
    for (size_t i = 0; i < 4; ++i) {
        for (size_t j = i + 1; j < 4; ++j) {
            if (offsets[i] == offsets[j]) {
                return DDS_BOOLEAN_FALSE;
            }
        }
    }
    return DDS_BOOLEAN_TRUE;
}

DDS_Boolean DDSWireProtocol_multicastWithinDomainGain(const DDS_WireProtocolQosPolicy *p) {
    const DDS_RtpsWellKnownPorts_t &ports = p->rtps_well_known_ports;
    return DDSWireProtocol_distance(ports.builtin_multicast_port_offset, ports.user_multicast_port_offset) <
           ports.domain_id_gain;
}

DDS_Boolean DDSWireProtocol_unicastWithinDomainGain(const DDS_WireProtocolQosPolicy *p) {
    const DDS_RtpsWellKnownPorts_t &ports = p->rtps_well_known_ports;
    return DDSWireProtocol_distance(ports.builtin_unicast_port_offset, ports.user_unicast_port_offset) <
           ports.domain_id_gain;
}

DDS_Boolean DDSWireProtocol_unicastWithinParticipantGain(const DDS_WireProtocolQosPolicy *p) {
    const DDS_RtpsWellKnownPorts_t &ports = p->rtps_well_known_ports;
    return DDSWireProtocol_distance(ports.builtin_unicast_port_offset, ports.user_unicast_port_offset) <
           ports.participant_id_gain;
}

DDS_Boolean DDSWireProtocol_autoIdKindKnown(const DDS_WireProtocolQosPolicy *p) {
    return p->rtps_auto_id_kind == DDS_RTPS_AUTO_ID_FROM_IP ||
           p->rtps_auto_id_kind == DDS_RTPS_AUTO_ID_FROM_MAC;
}

struct DDSWireProtocolRuleEntry {
    DDSWireProtocolRule holds;
    const char *broken;  // the text of the warning when the rule does not hold
};

// In the order they are checked: each rule may rely on the ones before it holding.
const DDSWireProtocolRuleEntry DDS_WIRE_PROTOCOL_RULES[] = {
    {DDSWireProtocol_portBasePositive, "port_base > 0"},
    {DDSWireProtocol_gainsPositive, "X_id_gain > 0"},
    {DDSWireProtocol_indexFitsDomainGain, "participant_index < (domain_id_gain / participant_id_gain)"},
    {DDSWireProtocol_offsetsNotNegative, "X_port_offset >= 0"},
    {DDSWireProtocol_offsetsUnique, "X_port_offset unique"},
    {DDSWireProtocol_multicastWithinDomainGain,
     "domain_id_gain > abs(builtin_multicast_port_offset - user_multicast_port_offset)"},
    {DDSWireProtocol_unicastWithinDomainGain,
     "domain_id_gain > abs(builtin_unicast_port_offset - user_unicast_port_offset)"},
    {DDSWireProtocol_unicastWithinParticipantGain,
     "participant_id_gain > abs(builtin_unicast_port_offset - user_unicast_port_offset)"},
    {DDSWireProtocol_autoIdKindKnown,
     "rtps_auto_id_kind should be  DDS_RTPS_AUTO_ID_FROM_IP or DDS_RTPS_AUTO_ID_FROM_MAC"},
};

}  // namespace

extern "C" void DDS_WireProtocolQosPolicy_get_default(DDS_WireProtocolQosPolicy *self) {
    if (self == nullptr) {
        DDSLog_logIf(DDS_SUBMODULE_MASK_QOS, QAVLog_LEVEL_ERROR, "DDS_WireProtocolQosPolicy_get_default",
                     &DDS_LOG_BAD_PARAMETER_s, "self");
        return;
    }
    static const DDS_WireProtocolQosPolicy DEFAULT = DDS_WireProtocolQosPolicy_INITIALIZER;
    *self = DEFAULT;
}

extern "C" DDS_Boolean DDS_WireProtocolQosPolicy_is_consistentI(const DDS_WireProtocolQosPolicy *self) {
    for (const DDSWireProtocolRuleEntry &rule : DDS_WIRE_PROTOCOL_RULES) {
        if (!rule.holds(self)) {
            DDSLog_logIf(DDS_SUBMODULE_MASK_QOS, QAVLog_LEVEL_WARNING,
                         "DDS_WireProtocolQosPolicy_is_consistentI", &DDS_LOG_INCONSISTENT_POLICY_s,
                         rule.broken);
            return DDS_BOOLEAN_FALSE;
        }
    }
    return DDS_BOOLEAN_TRUE;
}

extern "C" DDS_Boolean DDS_WireProtocolQosPolicy_is_equalI(const DDS_WireProtocolQosPolicy *left,
                                                           const DDS_WireProtocolQosPolicy *right) {
    const DDS_RtpsWellKnownPorts_t &a = left->rtps_well_known_ports;
    const DDS_RtpsWellKnownPorts_t &b = right->rtps_well_known_ports;
    return left->participant_id == right->participant_id && left->rtps_host_id == right->rtps_host_id &&
           left->rtps_app_id == right->rtps_app_id && left->rtps_instance_id == right->rtps_instance_id &&
           a.port_base == b.port_base && a.domain_id_gain == b.domain_id_gain &&
           a.participant_id_gain == b.participant_id_gain &&
           a.builtin_multicast_port_offset == b.builtin_multicast_port_offset &&
           a.builtin_unicast_port_offset == b.builtin_unicast_port_offset &&
           a.user_multicast_port_offset == b.user_multicast_port_offset &&
           a.user_unicast_port_offset == b.user_unicast_port_offset &&
           left->rtps_reserved_port_mask == right->rtps_reserved_port_mask &&
           left->rtps_auto_id_kind == right->rtps_auto_id_kind;
}
