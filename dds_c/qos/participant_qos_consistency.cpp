// The rules a participant QoS must keep, in the order they are checked: the first one broken is
// the one reported, so the same QoS always gets the same report.
//
// Besides each policy's own bounds, the rules tie policies to the resource limits of the same
// QoS: the participant's own user data and properties must fit the room it keeps for every
// participant's, and the discovery writers' watermarks and heartbeat rate must fit the number of
// local writers and readers they announce.

#include "dds_c/qos/discovery_config_qos_presentation.h"
#include "dds_c/qos/participant_qos_presentation.h"
#include "dds_c/types/dds_log.h"

namespace {

// Bundles the arguments so that every rule has one signature and can sit in a table. The pointers
// are borrowed for the length of one check. Only the discovery configuration rule uses participant
// and worker; the others look at qos alone.
struct DDSParticipantQosRuleContext {
    const DDS_DomainParticipantQos *qos;
    PRESParticipant *participant;
    REDAWorker *worker;
};

// True means the rule holds; the checking loop reports a rule that answers false.
typedef bool (*DDSParticipantQosRule)(const DDSParticipantQosRuleContext &context);

// One row of the table: the test and the member names its warning shows. A rule that ties two
// members together fills in both names, which also selects the two-name log message.
struct DDSParticipantQosRuleEntry {
    DDSParticipantQosRule holds;
    const char *name;
    const char *secondName;  // NULL: a rule of one member
};

// Several policy checks take their record as writable although they only read it.
template <class T>
T *DDSParticipantQos_mutable(const T *member) {
    // The QoS arrives as const, so this cast is valid only for callees that do not write through
    // the pointer. Check that before using it for a new call.
    return const_cast<T *>(member);
}

// A length equal to the limit passes: with a limit of 256, 256 octets fit and 257 do not.
bool DDSParticipantQos_userDataFits(const DDSParticipantQosRuleContext &c) {
    return DDS_OctetSeq_get_length(DDSParticipantQos_mutable(&c.qos->user_data.value)) <=
           c.qos->resource_limits.participant_user_data_max_length;
}

bool DDSParticipantQos_defaultUnicast(const DDSParticipantQosRuleContext &c) {
    return DDS_TransportUnicastQosPolicy_is_consistentI(DDSParticipantQos_mutable(&c.qos->default_unicast));
}

bool DDSParticipantQos_wireProtocol(const DDSParticipantQosRuleContext &c) {
    return DDS_WireProtocolQosPolicy_is_consistentI(&c.qos->wire_protocol);
}

bool DDSParticipantQos_discovery(const DDSParticipantQosRuleContext &c) {
    return DDS_DiscoveryQosPolicy_is_consistentI(DDSParticipantQos_mutable(&c.qos->discovery));
}

// The limits' own bounds are checked fifth, so the user data rule has already compared against a
// limit that has not been checked itself. When both rules are broken, the user data is what gets
// reported.
bool DDSParticipantQos_resourceLimits(const DDSParticipantQosRuleContext &c) {
    return DDS_DomainParticipantResourceLimitsQosPolicy_is_consistent(&c.qos->resource_limits);
}

bool DDSParticipantQos_event(const DDSParticipantQosRuleContext &c) {
    return DDS_EventQosPolicy_is_consistentI(&c.qos->event);
}

bool DDSParticipantQos_receiverPool(const DDSParticipantQosRuleContext &c) {
    return DDS_ReceiverPoolQosPolicy_is_consistentI(&c.qos->receiver_pool);
}

bool DDSParticipantQos_database(const DDSParticipantQosRuleContext &c) {
    return DDS_DatabaseQosPolicy_is_consistentI(&c.qos->database);
}

// Hands the participant and worker on unchanged; what they must be is decided by the policy's own
// check.
bool DDSParticipantQos_discoveryConfig(const DDSParticipantQosRuleContext &c) {
    return DDS_DiscoveryConfigQosPolicy_is_consistent(&c.qos->discovery_config, c.participant, c.worker);
}

bool DDSParticipantQos_userObject(const DDSParticipantQosRuleContext &c) {
    return DDS_UserObjectQosPolicy_is_consistentI(&c.qos->user_object);
}

// Two limits from the same QoS go in, one for the list and one for its strings. A failure is still
// logged under the single name "property", without the limit concerned.
bool DDSParticipantQos_propertyFits(const DDSParticipantQosRuleContext &c) {
    return DDS_PropertyQosPolicy_is_consistentI(
        DDSParticipantQos_mutable(&c.qos->property.value), DDS_PROPERTY_QOS_POLICY_PARTICIPANT_KIND,
        c.qos->resource_limits.participant_property_list_max_length,
        c.qos->resource_limits.participant_property_string_max_length);
}

// Unlike the user data and the properties, the name is checked without any of this QoS's resource
// limits.
bool DDSParticipantQos_nameFits(const DDSParticipantQosRuleContext &c) {
    return DDS_EntityNameQosPolicy_is_consistentI(&c.qos->participant_name);
}

// value within 0..count, or no count to keep within.
bool DDSParticipantQos_withinCount(DDS_Long value, DDS_Long count) {
    // A negative count means no bound, and then even a negative value passes. With count 10, the
    // values 0 and 10 pass while 11 and -1 fail; with count 0, only 0 passes.
    return count < 0 || (value >= 0 && value <= count);
}

// With a maximum of 32 local writers, a high watermark of 32 passes and 33 fails. A watermark of
// -1 passes only when the writer count is itself negative.
bool DDSParticipantQos_publicationWatermark(const DDSParticipantQosRuleContext &c) {
    return DDSParticipantQos_withinCount(c.qos->discovery_config.publication_writer.high_watermark,
                                         c.qos->resource_limits.local_writer_allocation.max_count);
}

// Same bound as the watermark, but a rule of its own, so that the log names the field that is out
// of range.
bool DDSParticipantQos_publicationHeartbeats(const DDSParticipantQosRuleContext &c) {
    return DDSParticipantQos_withinCount(
        c.qos->discovery_config.publication_writer.heartbeats_per_max_samples,
        c.qos->resource_limits.local_writer_allocation.max_count);
}

// The subscription writer is measured against the local reader count, where the publication writer
// uses the local writer count. Keep the pairs apart when editing, here and in the names in the
// table.
bool DDSParticipantQos_subscriptionWatermark(const DDSParticipantQosRuleContext &c) {
    return DDSParticipantQos_withinCount(c.qos->discovery_config.subscription_writer.high_watermark,
                                         c.qos->resource_limits.local_reader_allocation.max_count);
}

bool DDSParticipantQos_subscriptionHeartbeats(const DDSParticipantQosRuleContext &c) {
    return DDSParticipantQos_withinCount(
        c.qos->discovery_config.subscription_writer.heartbeats_per_max_samples,
        c.qos->resource_limits.local_reader_allocation.max_count);
}

// Row order is check order and decides which broken rule gets reported. The last four rows compare
// discovery_config with resource_limits, and both policies have passed their own checks in earlier
// rows by then. Put a new rule that ties policies together after the rows of the policies it
// reads.
const DDSParticipantQosRuleEntry DDS_PARTICIPANT_QOS_RULES[] = {
    {DDSParticipantQos_userDataFits, "user_data.value.length",
     "resource_limits.participant_user_data_max_length"},
    {DDSParticipantQos_defaultUnicast, "default_unicast", nullptr},
    {DDSParticipantQos_wireProtocol, "wire_protocol", nullptr},
    {DDSParticipantQos_discovery, "discovery", nullptr},
    {DDSParticipantQos_resourceLimits, "resource_limits", nullptr},
    {DDSParticipantQos_event, "event", nullptr},
    {DDSParticipantQos_receiverPool, "receiver_pool", nullptr},
    {DDSParticipantQos_database, "database", nullptr},
    {DDSParticipantQos_discoveryConfig, "discovery_config", nullptr},
    {DDSParticipantQos_userObject, "user_object", nullptr},
    {DDSParticipantQos_propertyFits, "property", nullptr},
    {DDSParticipantQos_nameFits, "participant_name", nullptr},
    {DDSParticipantQos_publicationWatermark, "discovery_config.publication_writer.high_watermark",
     "resource_limits.local_writer_allocation.max_count"},
    {DDSParticipantQos_publicationHeartbeats,
     "discovery_config.publication_writer.heartbeats_per_max_samples",
     "resource_limits.local_writer_allocation.max_count"},
    {DDSParticipantQos_subscriptionWatermark, "discovery_config.subscription_writer.high_watermark",
     "resource_limits.local_reader_allocation.max_count"},
    {DDSParticipantQos_subscriptionHeartbeats,
     "discovery_config.subscription_writer.heartbeats_per_max_samples",
     "resource_limits.local_reader_allocation.max_count"},
};

}  // namespace

// Walks the table until a rule fails. The qos pointer is dereferenced by the very first rule, so
// it must not be null.
DDS_Boolean DDS_DomainParticipantQos_is_consistentI(const DDS_DomainParticipantQos *qos,
                                                    PRESParticipant *participant, REDAWorker *worker) {
    const char *const METHOD_NAME = "DDS_DomainParticipantQos_is_consistentI";
    const DDSParticipantQosRuleContext context = {qos, participant, worker};
    for (const DDSParticipantQosRuleEntry &rule : DDS_PARTICIPANT_QOS_RULES) {
        if (rule.holds(context)) {
            continue;
        }
        // The two messages take a different number of names, so the choice must follow secondName.
        if (rule.secondName == nullptr) {
            DDSLog_logIf(DDS_SUBMODULE_MASK_DOMAIN, QAVLog_LEVEL_WARNING, METHOD_NAME,
                         &DDS_LOG_INCONSISTENT_POLICY_s, rule.name);
        } else {
            DDSLog_logIf(DDS_SUBMODULE_MASK_DOMAIN, QAVLog_LEVEL_WARNING, METHOD_NAME,
                         &DDS_LOG_INCONSISTENT_POLICIES_ss, rule.name, rule.secondName);
        }
        // Leaving at the first broken rule gives one warning from this function per call; later
        // rules are not evaluated, and a QoS with several faults shows them one call at a time.
        return DDS_BOOLEAN_FALSE;
    }
    return DDS_BOOLEAN_TRUE;
}
