// Status masks, QoS policy ids and incompatible-QoS counts between the API and the presentation
// layer, and the exclusive-area policy record.
//
// The two layers number both their status bits and their policies differently: the API keeps
// the DDS standard's values (and its own statuses and policies high above them), the
// presentation layer packs its bits and ids densely. Both translations are fixed tables.

#include <cstdint>

#include "dds_c/types/dds_log.h"
#include "dds_c/types/presentation_conversions.h"
#include "dds_c/types/sequence_impl.h"
#include "pres/service/ps_status.h"

DDS_SEQUENCE_DEFINE(DDS_QosPolicyCountSeq, DDS_QosPolicyCount, DDSPlainElement<DDS_QosPolicyCount>);

namespace {

struct DDSStatusBitPair {
    DDS_StatusMask dds;
    uint32_t presentation;
};

// One to one; a bit of either side missing here is dropped by both translations.
constexpr DDSStatusBitPair DDS_STATUS_BIT_PAIRS[] = {
    {DDS_INCONSISTENT_TOPIC_STATUS, 0x00001u},  // the topic's own status bit
    {DDS_OFFERED_DEADLINE_MISSED_STATUS, PRES_STATUS_OFFERED_DEADLINE_MISSED},
    {DDS_REQUESTED_DEADLINE_MISSED_STATUS, PRES_STATUS_REQUESTED_DEADLINE_MISSED},
    {DDS_OFFERED_INCOMPATIBLE_QOS_STATUS, PRES_STATUS_OFFERED_INCOMPATIBLE_QOS},
    {DDS_REQUESTED_INCOMPATIBLE_QOS_STATUS, PRES_STATUS_REQUESTED_INCOMPATIBLE_QOS},
    {DDS_SAMPLE_LOST_STATUS, PRES_STATUS_SAMPLE_LOST},
    {DDS_SAMPLE_REJECTED_STATUS, PRES_STATUS_SAMPLE_REJECTED},
    {DDS_DATA_ON_READERS_STATUS, PRES_STATUS_DATA_ON_READERS},
    {DDS_DATA_AVAILABLE_STATUS, 0x00080u},  // the endpoints' data-available bit
    {DDS_LIVELINESS_LOST_STATUS, PRES_STATUS_LIVELINESS_LOST},
    {DDS_LIVELINESS_CHANGED_STATUS, PRES_STATUS_LIVELINESS_CHANGED},
    {DDS_PUBLICATION_MATCHED_STATUS, PRES_STATUS_PUBLICATION_MATCHED},
    {DDS_SUBSCRIPTION_MATCHED_STATUS, PRES_STATUS_SUBSCRIPTION_MATCHED},
    {DDS_DATA_WRITER_INSTANCE_REPLACED_STATUS, PRES_STATUS_INSTANCE_REPLACED},
    {DDS_RELIABLE_WRITER_CACHE_CHANGED_STATUS, PRES_STATUS_RELIABLE_WRITER_CACHE_CHANGED},
    {DDS_RELIABLE_READER_ACTIVITY_CHANGED_STATUS, PRES_STATUS_RELIABLE_READER_ACTIVITY_CHANGED},
    // Carried both ways although no event of this system raises them.
    {0x40000000u, PRES_STATUS_DESTINATION_UNREACHABLE},
    {0x80000000u, PRES_STATUS_SAMPLE_REMOVED},
};

// The API's id for each presentation id 0 .. 28; -1 where the presentation layer has none.
// 0 .. 14 are the standard's in both; the presentation layer puts the rest of the standard's
// policies at 16 .. 20 and 22 .. 24 and its own in between and after.
constexpr DDS_QosPolicyId_t DDS_QOS_POLICY_ID_OF_PRESENTATION_ID[] = {
    DDS_INVALID_QOS_POLICY_ID,                // 0
    DDS_USERDATA_QOS_POLICY_ID,               // 1
    DDS_DURABILITY_QOS_POLICY_ID,             // 2
    DDS_PRESENTATION_QOS_POLICY_ID,           // 3
    DDS_DEADLINE_QOS_POLICY_ID,               // 4
    DDS_LATENCYBUDGET_QOS_POLICY_ID,          // 5
    DDS_OWNERSHIP_QOS_POLICY_ID,              // 6
    DDS_OWNERSHIPSTRENGTH_QOS_POLICY_ID,      // 7
    DDS_LIVELINESS_QOS_POLICY_ID,             // 8
    DDS_TIMEBASEDFILTER_QOS_POLICY_ID,        // 9
    DDS_PARTITION_QOS_POLICY_ID,              // 10
    DDS_RELIABILITY_QOS_POLICY_ID,            // 11
    DDS_DESTINATIONORDER_QOS_POLICY_ID,       // 12
    DDS_HISTORY_QOS_POLICY_ID,                // 13
    DDS_RESOURCELIMITS_QOS_POLICY_ID,         // 14
    -1,                                       // 15
    DDS_ENTITYFACTORY_QOS_POLICY_ID,          // 16
    DDS_WRITERDATALIFECYCLE_QOS_POLICY_ID,    // 17
    DDS_READERDATALIFECYCLE_QOS_POLICY_ID,    // 18
    DDS_TOPICDATA_QOS_POLICY_ID,              // 19
    DDS_GROUPDATA_QOS_POLICY_ID,              // 20
    DDS_ASYNCHRONOUSPUBLISHER_QOS_POLICY_ID,  // 21
    DDS_TRANSPORTPRIORITY_QOS_POLICY_ID,      // 22
    DDS_LIFESPAN_QOS_POLICY_ID,               // 23
    DDS_DURABILITYSERVICE_QOS_POLICY_ID,      // 24
    DDS_PUBLISHMODE_QOS_POLICY_ID,            // 25
    1025,                                     // 26 an own policy without a record in this API
    DDS_BATCH_QOS_POLICY_ID,                  // 27
    DDS_MULTICHANNEL_QOS_POLICY_ID,           // 28
    DDS_DATAREPRESENTATION_QOS_POLICY_ID,     // 29
};

constexpr int32_t DDS_PRESENTATION_POLICY_ID_COUNT = static_cast<int32_t>(
    sizeof(DDS_QOS_POLICY_ID_OF_PRESENTATION_ID) / sizeof(DDS_QOS_POLICY_ID_OF_PRESENTATION_ID[0]));
static_assert(DDS_PRESENTATION_POLICY_ID_COUNT == 30, "one entry per presentation policy id 0 .. 29");

}  // namespace

DDS_StatusMask DDS_StatusMask_to_presentation_maskI(DDS_StatusMask mask) {
    uint32_t presentationMask = 0;
    for (const DDSStatusBitPair &pair : DDS_STATUS_BIT_PAIRS) {
        if ((mask & pair.dds) != 0) {
            presentationMask |= pair.presentation;
        }
    }
    return presentationMask;
}

DDS_StatusMask DDS_StatusMask_from_presentation_maskI(uint32_t presentationMask) {
    DDS_StatusMask mask = 0;
    for (const DDSStatusBitPair &pair : DDS_STATUS_BIT_PAIRS) {
        if ((presentationMask & pair.presentation) != 0) {
            mask |= pair.dds;
        }
    }
    return mask;
}

DDS_QosPolicyId_t DDS_QosPolicyId_from_presentation_idI(int32_t presentationId) {
    const DDS_QosPolicyId_t id = presentationId >= 0 && presentationId < DDS_PRESENTATION_POLICY_ID_COUNT
                                     ? DDS_QOS_POLICY_ID_OF_PRESENTATION_ID[presentationId]
                                     : -1;
    if (id < 0) {
        DDSLog_logIf(DDS_SUBMODULE_MASK_QOS, QAVLog_LEVEL_ERROR, "DDS_QosPolicyId_from_presentation_idI",
                     &DDS_LOG_GET_FAILURE_s, "policy ID (unknown ID)");
    }
    return id;
}

DDS_ReturnCode_t DDS_QosPolicyCountSeq_from_presentation_sequence(DDS_QosPolicyCountSeq *seq,
                                                                  const PRESQosPolicyCount *pairs,
                                                                  int32_t pairCount) {
    static const char *const METHOD_NAME = "DDS_QosPolicyCountSeq_from_presentation_sequence";
    if (pairs == nullptr && pairCount > 0) {
        DDSLog_logIf(DDS_SUBMODULE_MASK_QOS, QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s,
                     "pairs");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    // Room for every pair first; the pairs that are kept need no more.
    if (DDS_QosPolicyCountSeq_get_maximum(seq) < pairCount) {
        DDS_QosPolicyCountSeq_set_maximum(seq, pairCount);
        DDS_QosPolicyCountSeq_set_length(seq, DDS_QosPolicyCountSeq_get_maximum(seq));
    } else {
        DDS_QosPolicyCountSeq_set_length(seq, pairCount);
    }
    if (DDS_QosPolicyCountSeq_get_length(seq) != pairCount) {
        DDSLog_logIf(DDS_SUBMODULE_MASK_QOS, QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_FAILURE_s,
                     "unable to resize sequence");
        return DDS_RETCODE_OUT_OF_RESOURCES;
    }
    // A pair that was never incompatible leaves no entry: the next kept pair overwrites it.
    int32_t kept = 0;
    for (int32_t j = 0; j < pairCount; ++j) {
        DDS_QosPolicyCount *entry = DDS_QosPolicyCountSeq_get_reference(seq, kept);
        entry->count = pairs[j].count;
        if (pairs[j].count > 0) {
            entry->policy_id = DDS_QosPolicyId_from_presentation_idI(pairs[j].policyId);
            ++kept;
        }
    }
    if (!DDS_QosPolicyCountSeq_set_length(seq, kept)) {
        DDSLog_logIf(DDS_SUBMODULE_MASK_QOS, QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_FAILURE_s,
                     "unable to shrink sequence");
        return DDS_RETCODE_ERROR;
    }
    return DDS_RETCODE_OK;
}

DDS_ExclusiveAreaQosPolicy *DDS_BooleanLong_initializeI(DDS_ExclusiveAreaQosPolicy *policy) {
    if (policy != nullptr) {
        policy->use_shared_exclusive_area = DDS_BOOLEAN_FALSE;
        policy->level = -1;
    }
    return policy;
}

DDS_Boolean DDS_LongPair_equalsI(const DDS_ExclusiveAreaQosPolicy *a, const DDS_ExclusiveAreaQosPolicy *b) {
    if (a == nullptr || b == nullptr) {
        return a == b ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
    }
    return a->use_shared_exclusive_area == b->use_shared_exclusive_area && a->level == b->level
               ? DDS_BOOLEAN_TRUE
               : DDS_BOOLEAN_FALSE;
}
