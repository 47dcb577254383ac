// The transport selection policy, the alias list it becomes, and what the three transport
// policies share: their messages and the well-known port arithmetic.
//
// An alias list is what the network configurator selects transports by: aliases joined with ','
// in at most 128 characters. A list that does not fit is refused as a whole rather than cut,
// because a cut list would silently select fewer transports than the user named.

#include <cstring>

#include "dds_c/dds_string_seq.h"
#include "dds_c/dds_transport_qos.h"
#include "dds_c/qos/transport_qos_presentation.h"
#include "dds_c/types/dds_log.h"
#include "dds_c/types/sequence_impl.h"

// In these templates the letters ending a name list its arguments in order: dss takes an int and
// two strings, and no suffix means no arguments. Text and suffix must change together, since the
// variadic log call cannot check them. The extern declarations in the included header give these
// constants external linkage, which a namespace-scope const would otherwise lack.
const QAVLogMessageTemplate DDS_TRANSPORT_LOG_IMMUTABLE_POLICY_s = {
    0x020F4600, "ERROR: Trying to change immutable policy %s\n"};
const QAVLogMessageTemplate DDS_TRANSPORT_LOG_PRECONDITION = {0x020F4601,
                                                              "INTERNAL ERROR: precondition not met\n"};
const QAVLogMessageTemplate DDS_TRANSPORT_LOG_UNICAST_FAILURE_ss = {
    0x020F4603, "!determine unicast transport locators, transports = \"%s\", enabled_transports = \"%s\"\n"};
const QAVLogMessageTemplate DDS_TRANSPORT_LOG_UNICAST_TOO_MANY_dss = {
    0x020F4604,
    "too many (> %d) unicast transport locators, ignoring some; transports = \"%s\", enabled_transports = "
    "\"%s\"\n"};
const QAVLogMessageTemplate DDS_TRANSPORT_LOG_UNICAST_NONE_ss = {
    0x020F4605, "no unicast locators for: transports = \"%s\", enabled_transports = \"%s\"\n"};
const QAVLogMessageTemplate DDS_TRANSPORT_LOG_MULTICAST_FAILURE_sss = {
    0x020F4606,
    "!determine multicast transport locators, multicast address = \"%s\", transports = \"%s\", "
    "enabled_transports = \"%s\"\n"};
const QAVLogMessageTemplate DDS_TRANSPORT_LOG_MULTICAST_TOO_MANY_dsss = {
    0x020F4607,
    "too many (> %d) multicast transport locators, ignoring some; multicast address = \"%s\", transports = "
    "\"%s\", enabled_transports = \"%s\"\n"};
const QAVLogMessageTemplate DDS_TRANSPORT_LOG_MULTICAST_NONE_sss = {
    0x020F4608,
    "no multicast locators for: multicast address = \"%s\", transports = \"%s\", enabled_transports = "
    "\"%s\"\n"};

namespace {

// Used only by the alias list conversion below, so it stays local; its number fills the gap in the
// run above and must not be reused there.
const QAVLogMessageTemplate DDS_TRANSPORT_LOG_ALIAS_LIST_CAPACITY_ds = {
    0x020F4602, "exceeded internal alias list capacity of %d characters; using \"%s\" ignoring the rest\n"};

}  // namespace

// Computes the port in 64 bits and returns -1 for anything outside 0..65535. With base 7400, gains
// 250 and 2 and offset 11, domain 1 and participant 3 give 7400 + 250 + 6 + 11 = 7667, while
// domain 233 gives 65667 and so -1. Only the result is ranged: a negative domain or index is not
// refused here if the sum still lands on a port.
int64_t DDS_RtpsWellKnownPorts_portI(const DDS_RtpsWellKnownPorts_t *ports, DDS_Long domainId,
                                     DDS_Long participantIndex, DDS_Long offset) {
    if (ports == nullptr) {
        return -1;
    }
    // Every step checked: the gains come from configuration, and a domain too large for them
    // must be refused, not wrapped into some other domain's port.
    int64_t domainPart = 0;
    int64_t participantPart = 0;
    int64_t port = 0;
    // The order matters: each builtin stores its result and returns true on overflow, and || stops
    // at the first one. The products are thus ready before they are added, and port is set by the
    // third step before the last two read it.
    if (__builtin_mul_overflow(static_cast<int64_t>(ports->domain_id_gain), domainId, &domainPart) ||
        __builtin_mul_overflow(static_cast<int64_t>(ports->participant_id_gain), participantIndex,
                               &participantPart) ||
        __builtin_add_overflow(static_cast<int64_t>(ports->port_base), domainPart, &port) ||
        __builtin_add_overflow(port, participantPart, &port) || __builtin_add_overflow(port, offset, &port)) {
        return -1;
    }
    return port >= 0 && port <= DDS_TRANSPORT_PORT_MAX ? port : -1;
}

int64_t DDS_RtpsWellKnownPorts_userUnicastPortI(const DDS_RtpsWellKnownPorts_t *ports, DDS_Long domainId,
                                                DDS_Long participantIndex) {
    // The NULL test cannot be left to the general function, because the offset is read from ports
    // while the arguments are built.
    return ports == nullptr ? -1
                            : DDS_RtpsWellKnownPorts_portI(ports, domainId, participantIndex,
                                                           ports->user_unicast_port_offset);
}

// Passes participant index 0, which removes the participant term: every participant of a domain
// gets the same multicast port. With base 7400, domain gain 250 and offset 1, domain 1 gives 7651.
int64_t DDS_RtpsWellKnownPorts_userMulticastPortI(const DDS_RtpsWellKnownPorts_t *ports, DDS_Long domainId) {
    return ports == nullptr
               ? -1
               : DDS_RtpsWellKnownPorts_portI(ports, domainId, 0, ports->user_multicast_port_offset);
}

extern "C" DDS_ReturnCode_t DDS_TransportSelectionQosPolicy_finalize(DDS_TransportSelectionQosPolicy *self) {
    const char *const METHOD_NAME = "DDS_TransportSelectionQosPolicy_finalize";
    if (self == nullptr) {
        DDSLog_logIf(DDS_SUBMODULE_MASK_QOS, QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s,
                     "self");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    // A refusal by the sequence is reported as not owning its buffer and returned as an error. The
    // multi-channel policy's finalize differs: it detaches a loaned buffer and succeeds.
    if (!DDS_StringSeq_finalize(&self->enabled_transports)) {
        DDSLog_logIf(DDS_SUBMODULE_MASK_QOS, QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_SEQUENCE_NOT_OWNER);
        return DDS_RETCODE_ERROR;
    }
    return DDS_RETCODE_OK;
}

extern "C" DDS_TransportSelectionQosPolicy *DDS_TransportSelectionQosPolicy_copy(
    DDS_TransportSelectionQosPolicy *self, const DDS_TransportSelectionQosPolicy *from) {
    const char *const METHOD_NAME = "DDS_TransportSelectionQosPolicy_copy";
    if (self == nullptr || from == nullptr) {
        DDSLog_logIf(DDS_SUBMODULE_MASK_QOS, QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s,
                     self == nullptr ? "self" : "from");
        return nullptr;
    }
    // The sequence is the only thing copied, so nullptr means either a NULL argument or a failed
    // sequence copy; success returns self.
    if (DDS_StringSeq_copy(&self->enabled_transports, &from->enabled_transports) == nullptr) {
        DDSLog_logIf(DDS_SUBMODULE_MASK_QOS, QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_COPY_FAILURE_s,
                     "enabled_transports");
        return nullptr;
    }
    return self;
}

// Buffer must have room for DDS_TRANSPORT_ALIAS_LIST_LENGTH_MAX + 1 characters, the extra one for
// the NUL. Separators count too: aliases of 64 and 63 characters make exactly 128 with the comma
// and fit, while two of 64 make 129 and do not.
extern "C" DDS_ReturnCode_t DDS_TransportSelectionQosPolicy_AliasList_from_StringSeq(char *buffer,
                                                                                     DDS_StringSeq *aliases) {
    const char *const METHOD_NAME = "DDS_TransportSelectionQosPolicy_AliasList_from_StringSeq";
    const DDS_ReturnCode_t result =
        DDS_StringSeq_to_delimited_string(aliases, buffer, DDS_TRANSPORT_ALIAS_LIST_LENGTH_MAX + 1, ',');
    // Only the overflow gets a message here; other failures are just returned. The warning shows
    // what buffer holds, but the result stays OUT_OF_RESOURCES, so a caller must check it and not
    // use the list merely because buffer has text in it.
    if (result == DDS_RETCODE_OUT_OF_RESOURCES) {
        DDSLog_logIf(DDS_SUBMODULE_MASK_QOS, QAVLog_LEVEL_WARNING, METHOD_NAME,
                     &DDS_TRANSPORT_LOG_ALIAS_LIST_CAPACITY_ds, DDS_TRANSPORT_ALIAS_LIST_LENGTH_MAX, buffer);
    }
    return result;
}

// Writes straight into the property's own array, which must hold the full list length plus the
// NUL. Neither pointer is checked, so both must be valid.
DDS_ReturnCode_t DDS_TransportSelectionQosPolicy_to_presentation_qos_policy(
    DDS_TransportSelectionQosPolicy *self, PRESPsWriterProperty *property) {
    return DDS_TransportSelectionQosPolicy_AliasList_from_StringSeq(property->transportAliasList,
                                                                    &self->enabled_transports);
}

// The same conversion for a reader; the property type alone picks the overload, and the two must
// stay alike so that writers and readers select transports the same way.
DDS_ReturnCode_t DDS_TransportSelectionQosPolicy_to_presentation_qos_policy(
    DDS_TransportSelectionQosPolicy *self, PRESPsReaderProperty *property) {
    return DDS_TransportSelectionQosPolicy_AliasList_from_StringSeq(property->transportAliasList,
                                                                    &self->enabled_transports);
}

extern "C" DDS_Boolean DDS_TransportSelectionQosPolicy_is_consistentI(DDS_TransportSelectionQosPolicy *self) {
    const char *const METHOD_NAME = "DDS_TransportSelectionQosPolicy_is_consistentI";
    const char *problem = nullptr;
    // A NULL element is looked for first, so the search for empty strings runs only when every
    // element is a real string. An empty alias is refused because joining would leave nothing
    // between two commas, as in "a,,b".
    if (DDS_StringSeq_has_null_elementI(&self->enabled_transports)) {
        problem = "enabled_transports (null string)";
    } else if (DDS_StringSeq_has_empty_elementI(&self->enabled_transports)) {
        problem = "enabled_transports (empty string)";
    }
    if (problem != nullptr) {
        DDSLog_logIf(DDS_SUBMODULE_MASK_QOS, QAVLog_LEVEL_WARNING, METHOD_NAME,
                     &DDS_LOG_INCONSISTENT_POLICY_s, problem);
        return DDS_BOOLEAN_FALSE;
    }
    return DDS_BOOLEAN_TRUE;
}

extern "C" DDS_Boolean DDS_TransportSelectionQosPolicy_is_equalI(DDS_TransportSelectionQosPolicy *left,
                                                                 DDS_TransportSelectionQosPolicy *right) {
    const char *const METHOD_NAME = "DDS_TransportSelectionQosPolicy_is_equalI";
    // The pointer test answers for a policy compared with itself without reading it. Otherwise
    // both sides are dereferenced and must not be NULL.
    if (left == right || DDS_StringSeq_equalsI(&left->enabled_transports, &right->enabled_transports)) {
        return DDS_BOOLEAN_TRUE;
    }
    // A difference is logged as an attempt to change an immutable policy, so this serves to check
    // a new policy against the one in force; used as a plain comparison it would log an error for
    // each unequal pair.
    DDSLog_logIf(DDS_SUBMODULE_MASK_QOS, QAVLog_LEVEL_ERROR, METHOD_NAME,
                 &DDS_TRANSPORT_LOG_IMMUTABLE_POLICY_s, "enabled_transports");
    return DDS_BOOLEAN_FALSE;
}
