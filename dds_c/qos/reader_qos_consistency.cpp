// Whether a data reader QoS holds together, within itself and against the resource limits of
// the participant that will hold the reader.
//
// The rules are one table, walked in the order they are reported: the first broken rule is the
// only one named. A rule that delegates to a policy's own check names the member after the
// policy has named its field; the resource limits' check against the history names its own pair
// and the table adds nothing to it.

#include "dds_c/dds_reader_qos.h"
#include "dds_c/dds_resource_limits_qos.h"
#include "dds_c/dds_status.h"
#include "dds_c/types/dds_log.h"

namespace {

using DDSParticipantLimits = DDS_DomainParticipantResourceLimitsQosPolicy;

// One rule: holds(qos, participant) and, when it does not, the one member ("name") or the two
// ("name" and "otherName") it names; a rule whose check logs for itself names nothing.
struct DDSDataReaderQosRule {
    bool (*holds)(const DDS_DataReaderQos *qos, const DDSParticipantLimits *participant);
    const char *name;
    const char *otherName;
};

bool DDSDataReaderQos_deadlineHolds(const DDS_DataReaderQos *qos, const DDSParticipantLimits *) {
    return DDS_DeadlineQosPolicy_is_consistentI(&qos->deadline);
}

// A reader that filters out samples closer than its separation could never see one per period.
bool DDSDataReaderQos_deadlineCoversSeparation(const DDS_DataReaderQos *qos, const DDSParticipantLimits *) {
    return DDS_Duration_compare(&qos->deadline.period, &qos->time_based_filter.minimum_separation) >= 0;
}

bool DDSDataReaderQos_livelinessHolds(const DDS_DataReaderQos *qos, const DDSParticipantLimits *) {
    return DDS_LivelinessQosPolicy_is_consistentI(&qos->liveliness);
}

bool DDSDataReaderQos_reliabilityHolds(const DDS_DataReaderQos *qos, const DDSParticipantLimits *) {
    return DDS_ReliabilityQosPolicy_is_consistentI(&qos->reliability);
}

bool DDSDataReaderQos_historyHolds(const DDS_DataReaderQos *qos, const DDSParticipantLimits *) {
    return DDS_HistoryQosPolicy_is_consistentI(&qos->history);
}

bool DDSDataReaderQos_limitsFitHistory(const DDS_DataReaderQos *qos, const DDSParticipantLimits *) {
    return DDS_ResourceLimitsQosPolicy_is_consistent_w_historyI(&qos->resource_limits, &qos->history);
}

bool DDSDataReaderQos_resourceLimitsHold(const DDS_DataReaderQos *qos, const DDSParticipantLimits *) {
    return DDS_ResourceLimitsQosPolicy_is_consistentI(&qos->resource_limits);
}

bool DDSDataReaderQos_userDataFits(const DDS_DataReaderQos *qos, const DDSParticipantLimits *participant) {
    return DDS_OctetSeq_get_length(const_cast<DDS_OctetSeq *>(&qos->user_data.value)) <=
           participant->reader_user_data_max_length;
}

bool DDSDataReaderQos_timeBasedFilterHolds(const DDS_DataReaderQos *qos, const DDSParticipantLimits *) {
    return DDS_TimeBasedFilterQosPolicy_is_consistentI(&qos->time_based_filter);
}

bool DDSDataReaderQos_lifecycleHolds(const DDS_DataReaderQos *qos, const DDSParticipantLimits *) {
    return DDS_ReaderDataLifecycleQosPolicy_is_consistentI(&qos->reader_data_lifecycle);
}

bool DDSDataReaderQos_readerLimitsHold(const DDS_DataReaderQos *qos, const DDSParticipantLimits *) {
    return DDS_DataReaderResourceLimitsQosPolicy_is_consistentI(&qos->reader_resource_limits);
}

// One writer alone must not be allowed more samples than the whole queue holds.
bool DDSDataReaderQos_perWriterSamplesFit(const DDS_DataReaderQos *qos, const DDSParticipantLimits *) {
    const DDS_Long maxSamples = qos->resource_limits.max_samples;
    const DDS_Long perWriter = qos->reader_resource_limits.max_samples_per_remote_writer;
    return maxSamples < 0 || perWriter == DDS_LENGTH_UNLIMITED || perWriter <= maxSamples;
}

// A bounded total over the reader's instances must bound its own instances too.
bool DDSDataReaderQos_instancesFitTotal(const DDS_DataReaderQos *qos, const DDSParticipantLimits *) {
    const DDS_Long total = qos->reader_resource_limits.max_total_instances;
    const DDS_Long maxInstances = qos->resource_limits.max_instances;
    return total <= 0 || (maxInstances >= 0 && maxInstances <= total);
}

// Checked whatever the reliability kind, unlike a writer's protocol.
bool DDSDataReaderQos_protocolHolds(const DDS_DataReaderQos *qos, const DDSParticipantLimits *) {
    return DDS_DataReaderProtocolQosPolicy_is_consistentI(&qos->protocol);
}

// The transport checks take mutable records; they write nothing.
bool DDSDataReaderQos_transportSelectionHolds(const DDS_DataReaderQos *qos, const DDSParticipantLimits *) {
    return DDS_TransportSelectionQosPolicy_is_consistentI(
        const_cast<DDS_TransportSelectionQosPolicy *>(&qos->transport_selection));
}

bool DDSDataReaderQos_unicastHolds(const DDS_DataReaderQos *qos, const DDSParticipantLimits *) {
    return DDS_TransportUnicastQosPolicy_is_consistentI(
        const_cast<DDS_TransportUnicastQosPolicy *>(&qos->unicast));
}

bool DDSDataReaderQos_multicastHolds(const DDS_DataReaderQos *qos, const DDSParticipantLimits *) {
    return DDS_TransportMulticastQosPolicy_is_consistentI(
        const_cast<DDS_TransportMulticastQosPolicy *>(&qos->multicast));
}

bool DDSDataReaderQos_encapsulationHolds(const DDS_DataReaderQos *qos, const DDSParticipantLimits *) {
    return DDS_TransportEncapsulationQosPolicy_is_consistentI(
        const_cast<DDS_TransportEncapsulationQosPolicy *>(&qos->encapsulation));
}

bool DDSDataReaderQos_propertyFits(const DDS_DataReaderQos *qos, const DDSParticipantLimits *participant) {
    return DDS_PropertyQosPolicy_is_consistentI(
        const_cast<DDS_PropertySeq *>(&qos->property.value), DDS_PROPERTY_QOS_POLICY_READER_KIND,
        participant->reader_property_list_max_length, participant->reader_property_string_max_length);
}

const DDSDataReaderQosRule DDS_DATAREADER_QOS_RULES[] = {
    {DDSDataReaderQos_deadlineHolds, "deadline", nullptr},
    {DDSDataReaderQos_deadlineCoversSeparation, "deadline.period", "time_based_filter.minimum_separation"},
    {DDSDataReaderQos_livelinessHolds, "liveliness", nullptr},
    {DDSDataReaderQos_reliabilityHolds, "reliability", nullptr},
    {DDSDataReaderQos_historyHolds, "history", nullptr},
    {DDSDataReaderQos_limitsFitHistory, nullptr, nullptr},
    {DDSDataReaderQos_resourceLimitsHold, "resource_limits", nullptr},
    {DDSDataReaderQos_userDataFits, "user_data.value.length",
     "DDS_DomainParticipantQos.resource_limits.reader_user_data_max_length"},
    {DDSDataReaderQos_timeBasedFilterHolds, "time_based_filter", nullptr},
    {DDSDataReaderQos_lifecycleHolds, "reader_data_lifecycle", nullptr},
    {DDSDataReaderQos_readerLimitsHold, "reader_resource_limits", nullptr},
    {DDSDataReaderQos_perWriterSamplesFit, "reader_resource_limits.max_samples_per_remote_writer",
     "resource_limits.max_samples"},
    {DDSDataReaderQos_instancesFitTotal, "reader_resource_limits.max_total_instances",
     "resource_limits.max_instances"},
    {DDSDataReaderQos_protocolHolds, "protocol", nullptr},
    {DDSDataReaderQos_transportSelectionHolds, "transport_selection", nullptr},
    {DDSDataReaderQos_unicastHolds, "unicast", nullptr},
    {DDSDataReaderQos_multicastHolds, "multicast", nullptr},
    {DDSDataReaderQos_encapsulationHolds, "encapsulation", nullptr},
    {DDSDataReaderQos_propertyFits, "property", nullptr},
};

}  // namespace

extern "C" DDS_Boolean DDS_DataReaderQos_is_consistentI(
    const DDS_DataReaderQos *qos, const DDS_DomainParticipantResourceLimitsQosPolicy *participant) {
    static const char *const METHOD_NAME = "DDS_DataReaderQos_is_consistentI";
    if (qos == nullptr || participant == nullptr) {
        DDSLog_logIf(DDS_SUBMODULE_MASK_DATAREADER, QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s,
                     qos == nullptr ? "qos" : "participant");
        return DDS_BOOLEAN_FALSE;
    }
    for (const DDSDataReaderQosRule &rule : DDS_DATAREADER_QOS_RULES) {
        if (rule.holds(qos, participant)) {
            continue;
        }
        if (rule.otherName != nullptr) {
            DDSLog_logIf(DDS_SUBMODULE_MASK_DATAREADER, QAVLog_LEVEL_WARNING, METHOD_NAME,
                         &DDS_LOG_INCONSISTENT_POLICIES_ss, rule.name, rule.otherName);
        } else if (rule.name != nullptr) {
            DDSLog_logIf(DDS_SUBMODULE_MASK_DATAREADER, QAVLog_LEVEL_WARNING, METHOD_NAME,
                         &DDS_LOG_INCONSISTENT_POLICY_s, rule.name);
        }
        return DDS_BOOLEAN_FALSE;
    }
    return DDS_BOOLEAN_TRUE;
}
