// The kinds of the standard policies in the presentation layer's numbering, and the policies
// whose conversion turns on a kind.
//
// Most kinds keep their numbers in the presentation layer; reliability is shifted by one
// (best effort 1, reliable 2) and the history refilter swaps NONE and ALL (NONE 1, ALL 0), as
// the writer history driver numbers them. A kind that the other side cannot express stops the
// conversion of its policy: the fields written before it keep their new values, the others are
// left as they were.

#include "dds_c/qos/qos_policy_presentation.h"
#include "dds_c/types/dds_log.h"
#include "dds_c/types/presentation_conversions.h"
#include "writer_history/driver/driver.h"

namespace {

// Inclusive test for kinds numbered from 0 without gaps: with last = 1, the values 0 and 1 pass
// while -1 and 2 fail. Callers that pass it copy the number unchanged, so it only suits kinds that
// both sides number alike.
bool DDSQosPolicy_kindWithin(int32_t kind, int32_t last) {
    return kind >= 0 && kind <= last;
}

// The three report helpers differ only in the message they log. Each answers
// DDS_RETCODE_BAD_PARAMETER whether or not the message is printed, so a caller cannot tell them
// apart by the code, and a failing branch can log and return in one statement.
DDS_ReturnCode_t DDSQosPolicy_reportBadParameter(const char *methodName, const char *what) {
    DDSLog_logIf(DDS_SUBMODULE_MASK_QOS, QAVLog_LEVEL_ERROR, methodName, &DDS_LOG_BAD_PARAMETER_s, what);
    return DDS_RETCODE_BAD_PARAMETER;
}

// Used when a value cannot be carried towards the presentation layer; the return code is the same
// as for a bad parameter.
DDS_ReturnCode_t DDSQosPolicy_reportSetFailure(const char *methodName, const char *what) {
    DDSLog_logIf(DDS_SUBMODULE_MASK_QOS, QAVLog_LEVEL_ERROR, methodName, &DDS_LOG_SET_FAILURE_s, what);
    return DDS_RETCODE_BAD_PARAMETER;
}

// Counterpart of the set failure for the way back, when a number read from the presentation layer
// has no DDS kind.
DDS_ReturnCode_t DDSQosPolicy_reportGetFailure(const char *methodName, const char *what) {
    DDSLog_logIf(DDS_SUBMODULE_MASK_QOS, QAVLog_LEVEL_ERROR, methodName, &DDS_LOG_GET_FAILURE_s, what);
    return DDS_RETCODE_BAD_PARAMETER;
}

// The refilter kinds and their presentation numbers, one row each.
struct DDSQosRefilterRow {
    DDS_RefilterQosPolicyKind kind;
    int32_t presentationKind;
};
// Both lookups below scan this one table, so a new row serves both directions at once. Each column
// has to stay free of duplicates: the first matching row wins, and a repeated number would make a
// round trip come back as another kind.
constexpr DDSQosRefilterRow DDS_QOS_REFILTER_ROWS[] = {
    {DDS_NONE_REFILTER_QOS, PRES_WRITER_HISTORY_DRIVER_REFILTER_NONE},
    {DDS_ALL_REFILTER_QOS, PRES_WRITER_HISTORY_DRIVER_REFILTER_ALL},
    {DDS_ON_DEMAND_REFILTER_QOS, PRES_WRITER_HISTORY_DRIVER_REFILTER_ON_DEMAND},
};

// Linear search by the DDS kind. When no row matches, the output is left untouched and nothing is
// logged; the caller turns the false into a return code.
bool DDSQosPolicy_refilterToPresentation(DDS_RefilterQosPolicyKind kind, int32_t *presentationKind) {
    for (const DDSQosRefilterRow &row : DDS_QOS_REFILTER_ROWS) {
        if (row.kind == kind) {
            *presentationKind = row.presentationKind;
            return true;
        }
    }
    return false;
}

// The same search over the other column. Presentation number 0 comes back as DDS_ALL_REFILTER_QOS
// and 1 as DDS_NONE_REFILTER_QOS, which is why a plain copy of the number would exchange the two.
bool DDSQosPolicy_refilterFromPresentation(DDS_RefilterQosPolicyKind *kind, int32_t presentationKind) {
    for (const DDSQosRefilterRow &row : DDS_QOS_REFILTER_ROWS) {
        if (row.presentationKind == presentationKind) {
            *kind = row.kind;
            return true;
        }
    }
    return false;
}

// Folds any nonzero word into DDS_BOOLEAN_TRUE, so 2 or -1 read from the presentation layer still
// compares equal to TRUE afterwards. Only the conversions back to DDS need it; the outgoing ones
// assign the boolean as it is.
DDS_Boolean DDSQosPolicy_booleanOf(int32_t word) {
    return word != 0 ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
}

}  // namespace

// ---- kinds ----

DDS_ReturnCode_t DDS_DurabilityQosPolicy_to_presentation_durability_kind(DDS_DurabilityQosPolicyKind kind,
                                                                         int32_t *presentationKind) {
    // The test comes before the write, so an unknown kind leaves the caller's output as it was.
    if (!DDSQosPolicy_kindWithin(kind, DDS_PERSISTENT_DURABILITY_QOS)) {
        return DDSQosPolicy_reportSetFailure("DDS_DurabilityQosPolicy_to_presentation_durability_kind",
                                             "durability (unknown kind)");
    }
    *presentationKind = kind;
    return DDS_RETCODE_OK;
}

DDS_ReturnCode_t DDS_DurabilityQosPolicy_from_presentation_qos_policy_kind(DDS_DurabilityQosPolicyKind *kind,
                                                                           int32_t presentationKind) {
    // The limit is the presentation layer's own last kind, because the number being tested comes
    // from that side.
    if (!DDSQosPolicy_kindWithin(presentationKind, PRES_DURABILITY_PERSISTENT)) {
        return DDSQosPolicy_reportGetFailure("DDS_DurabilityQosPolicy_from_presentation_qos_policy_kind",
                                             "durability (unknown kind)");
    }
    *kind = presentationKind;
    return DDS_RETCODE_OK;
}

// Shared by the history policy and the durability service policy, so a change to the accepted
// kinds here affects both. The output is written only after the kind has passed.
DDS_ReturnCode_t HistoryQosPolicyKind_to_presentation_qos_policy_kind(DDS_HistoryQosPolicyKind kind,
                                                                      int32_t *presentationKind) {
    if (!DDSQosPolicy_kindWithin(kind, DDS_KEEP_ALL_HISTORY_QOS)) {
        return DDSQosPolicy_reportBadParameter("HistoryQosPolicyKind_to_presentation_qos_policy_kind",
                                               "history (unknown kind)");
    }
    *presentationKind = kind;
    return DDS_RETCODE_OK;
}

// Reverse of the conversion above, also shared by the history and durability service policies; on
// an unknown number the DDS kind keeps its former value.
DDS_ReturnCode_t HistoryQosPolicyKind_from_presentation_qos_policy_kind(DDS_HistoryQosPolicyKind *kind,
                                                                        int32_t presentationKind) {
    if (!DDSQosPolicy_kindWithin(presentationKind, PRES_HISTORY_KEEP_ALL)) {
        return DDSQosPolicy_reportBadParameter("HistoryQosPolicyKind_from_presentation_qos_policy_kind",
                                               "history (unknown kind)");
    }
    *kind = presentationKind;
    return DDS_RETCODE_OK;
}

DDS_ReturnCode_t DDS_ReliabilityQosPolicy_to_presentation_reliability_kind(DDS_ReliabilityQosPolicyKind kind,
                                                                           int32_t *presentationKind) {
    // Mapped case by case because the numbers differ by one between the sides; a range test
    // followed by a copy would turn reliable into best effort.
    switch (kind) {
        case DDS_BEST_EFFORT_RELIABILITY_QOS:
            *presentationKind = PRES_RELIABILITY_BEST_EFFORT;
            return DDS_RETCODE_OK;
        case DDS_RELIABLE_RELIABILITY_QOS:
            *presentationKind = PRES_RELIABILITY_RELIABLE;
            return DDS_RETCODE_OK;
        // Any other kind is reported and the output stays unwritten.
        default:
            return DDSQosPolicy_reportBadParameter(
                "DDS_ReliabilityQosPolicy_to_presentation_reliability_kind", "self");
    }
}

DDS_ReturnCode_t DDS_ReliabilityQosPolicy_from_presentation_reliability_kind(
    DDS_ReliabilityQosPolicyKind *kind, int32_t presentationKind) {
    // Undoes the shift: 1 becomes best effort and 2 becomes reliable. A presentation number of 0,
    // as in a zeroed structure, matches neither case and is refused.
    switch (presentationKind) {
        case PRES_RELIABILITY_BEST_EFFORT:
            *kind = DDS_BEST_EFFORT_RELIABILITY_QOS;
            return DDS_RETCODE_OK;
        case PRES_RELIABILITY_RELIABLE:
            *kind = DDS_RELIABLE_RELIABILITY_QOS;
            return DDS_RETCODE_OK;
        default:
            return DDSQosPolicy_reportBadParameter(
                "DDS_ReliabilityQosPolicy_from_presentation_reliability_kind", "src");
    }
}

// The service kind is a plain DDS_Long with a literal upper limit, so just 0 and 1 pass. Accepting
// a further kind means raising the limit here and in the reverse conversion together.
DDS_ReturnCode_t DDS_ServiceQosPolicy_to_presentation_service_kind(DDS_Long kind, int32_t *presentationKind) {
    if (!DDSQosPolicy_kindWithin(kind, 1)) {
        return DDSQosPolicy_reportSetFailure("DDS_ServiceQosPolicy_to_presentation_service_kind",
                                             "service (unknown kind)");
    }
    *presentationKind = kind;
    return DDS_RETCODE_OK;
}

DDS_ReturnCode_t DDS_ServiceQosPolicy_from_presentation_service_kind(DDS_Long *kind,
                                                                     int32_t presentationKind) {
    // Must keep the same limit as the outgoing conversion, or a kind that was accepted one way
    // would be refused on the way back.
    if (!DDSQosPolicy_kindWithin(presentationKind, 1)) {
        return DDSQosPolicy_reportGetFailure("DDS_ServiceQosPolicy_from_presentation_service_kind",
                                             "service (unknown kind)");
    }
    *kind = presentationKind;
    return DDS_RETCODE_OK;
}

// ---- durability ----

DDS_ReturnCode_t DDS_DurabilityQosPolicy_to_presentation_qos_policy(const DDS_DurabilityQosPolicy *self,
                                                                    PRESDurabilityQosPolicy *pres) {
    // The kind is converted straight into the target field. If it is refused, the early return
    // below also keeps directCommunication from being touched, so the target stays wholly
    // unchanged.
    const DDS_ReturnCode_t result =
        DDS_DurabilityQosPolicy_to_presentation_durability_kind(self->kind, &pres->kind);
    if (result != DDS_RETCODE_OK) {
        return result;
    }
    pres->directCommunication = self->direct_communication;
    return DDS_RETCODE_OK;
}

DDS_ReturnCode_t DDS_DurabilityQosPolicy_from_presentation_qos_policy(DDS_DurabilityQosPolicy *self,
                                                                      const PRESDurabilityQosPolicy *pres) {
    // Same order as the outgoing conversion: a refused kind returns before direct_communication is
    // written, leaving the whole policy as it was.
    const DDS_ReturnCode_t result =
        DDS_DurabilityQosPolicy_from_presentation_qos_policy_kind(&self->kind, pres->kind);
    if (result != DDS_RETCODE_OK) {
        return result;
    }
    // The presentation field is a word rather than a DDS boolean, so it is normalized instead of
    // copied.
    self->direct_communication = DDSQosPolicy_booleanOf(pres->directCommunication);
    return DDS_RETCODE_OK;
}

// ---- history and durability service ----

DDS_ReturnCode_t DDS_HistoryQosPolicy_to_presentation_qos_policy(const DDS_HistoryQosPolicy *self,
                                                                 PRESPsHistoryQosPolicy *pres) {
    // Not const, unlike the result in the durability conversions, because a refilter failure
    // further down replaces it. A refused kind returns at once, before either the refilter or the
    // depth is considered.
    DDS_ReturnCode_t result = HistoryQosPolicyKind_to_presentation_qos_policy_kind(self->kind, &pres->kind);
    if (result != DDS_RETCODE_OK) {
        return result;
    }
    // An unknown refilter is refused quietly, and the depth still travels.
    if (!DDSQosPolicy_refilterToPresentation(self->refilter, &pres->refilterKind)) {
        result = DDS_RETCODE_BAD_PARAMETER;
    }
    // Reached even when the refilter was refused. The caller then gets DDS_RETCODE_BAD_PARAMETER
    // together with a new kind, a new depth and the old refilterKind, so a failure code does not
    // mean that nothing changed.
    pres->depth = self->depth;
    return result;
}

DDS_ReturnCode_t DDS_HistoryQosPolicy_from_presentation_qos_policy(DDS_HistoryQosPolicy *self,
                                                                   const PRESPsHistoryQosPolicy *pres) {
    DDS_ReturnCode_t result = HistoryQosPolicyKind_from_presentation_qos_policy_kind(&self->kind, pres->kind);
    if (result != DDS_RETCODE_OK) {
        return result;
    }
    // Mirrors the outgoing direction: an unknown refilter number changes the result without a log
    // line, self->refilter keeps its value, and the depth is still read.
    if (!DDSQosPolicy_refilterFromPresentation(&self->refilter, pres->refilterKind)) {
        result = DDS_RETCODE_BAD_PARAMETER;
    }
    self->depth = pres->depth;
    return result;
}

DDS_ReturnCode_t DDS_DurabilityServiceQosPolicy_to_presentation_qos_policy(
    const DDS_DurabilityServiceQosPolicy *self, PRESPsDurabilityServiceQosPolicy *pres) {
    // Converted before the kind is examined, so the cleanup delay is already replaced when an
    // unknown history kind ends the call; the depth and the three limits then keep their old
    // values.
    DDS_Duration_to_clock_time(&self->service_cleanup_delay, &pres->serviceCleanupDelay);
    const DDS_ReturnCode_t result =
        HistoryQosPolicyKind_to_presentation_qos_policy_kind(self->history_kind, &pres->historyKind);
    if (result != DDS_RETCODE_OK) {
        return result;
    }
    // The durability service has no refilter of its own; its history takes the default one.
    pres->word1 = PRES_WRITER_HISTORY_DRIVER_REFILTER_NONE;
    // The depth and the limits are copied as they stand, with no range check in this conversion.
    pres->historyDepth = self->history_depth;
    pres->maxSamples = self->max_samples;
    pres->maxInstances = self->max_instances;
    pres->maxSamplesPerInstance = self->max_samples_per_instance;
    return DDS_RETCODE_OK;
}

DDS_ReturnCode_t DDS_DurabilityServiceQosPolicy_from_presentation_qos_policy(
    DDS_DurabilityServiceQosPolicy *self, const PRESPsDurabilityServiceQosPolicy *pres) {
    // As on the way out, the delay arrives even if the history kind is then refused.
    DDS_Duration_from_clock_time(&self->service_cleanup_delay, &pres->serviceCleanupDelay);
    const DDS_ReturnCode_t result =
        HistoryQosPolicyKind_from_presentation_qos_policy_kind(&self->history_kind, pres->historyKind);
    if (result != DDS_RETCODE_OK) {
        return result;
    }
    // word1 is not read back, since the DDS policy has no field to receive a refilter.
    self->history_depth = pres->historyDepth;
    self->max_samples = pres->maxSamples;
    self->max_instances = pres->maxInstances;
    self->max_samples_per_instance = pres->maxSamplesPerInstance;
    return DDS_RETCODE_OK;
}

// ---- liveliness, reliability, ownership, service ----

DDS_ReturnCode_t LivelinessQosPolicy_to_presentation_qos_policy(const DDS_LivelinessQosPolicy *self,
                                                                PRESLivelinessQosPolicy *pres) {
    // The kind is tested before anything is written, so a refused liveliness policy leaves both
    // the kind and the lease duration of the target unchanged. Moving the duration up would break
    // that.
    if (!DDSQosPolicy_kindWithin(self->kind, DDS_MANUAL_BY_TOPIC_LIVELINESS_QOS)) {
        return DDSQosPolicy_reportSetFailure("LivelinessQosPolicy_to_presentation_qos_policy",
                                             "livliness (unknown kind)");
    }
    pres->kind = self->kind;
    DDS_Duration_to_clock_time(&self->lease_duration, &pres->leaseDuration);
    return DDS_RETCODE_OK;
}

DDS_ReturnCode_t LivelinessQosPolicy_from_presentation_qos_policy(DDS_LivelinessQosPolicy *self,
                                                                  const PRESLivelinessQosPolicy *pres) {
    // Same all-or-nothing order on the way back, with the limit taken from the presentation side's
    // numbering.
    if (!DDSQosPolicy_kindWithin(pres->kind, PRES_LIVELINESS_MANUAL_BY_TOPIC)) {
        return DDSQosPolicy_reportGetFailure("LivelinessQosPolicy_from_presentation_qos_policy",
                                             "livliness (unknown kind)");
    }
    self->kind = pres->kind;
    DDS_Duration_from_clock_time(&self->lease_duration, &pres->leaseDuration);
    return DDS_RETCODE_OK;
}

DDS_ReturnCode_t DDS_ReliabilityQosPolicy_to_presentation_qos_policy(const DDS_ReliabilityQosPolicy *self,
                                                                     PRESReliabilityQosPolicy *pres) {
    // The blocking time is converted first and regardless of the kind. When the kind is then
    // refused, the target holds the new time beside its old kind, in contrast to liveliness above.
    DDS_Duration_to_clock_time(&self->max_blocking_time, &pres->maxBlockingTime);
    // The kind conversion does its own logging, so its result is passed on without a second
    // report.
    return DDS_ReliabilityQosPolicy_to_presentation_reliability_kind(self->kind, &pres->kind);
}

DDS_ReturnCode_t DDS_ReliabilityQosPolicy_from_presentation_qos_policy(DDS_ReliabilityQosPolicy *self,
                                                                       const PRESReliabilityQosPolicy *pres) {
    // Here too the time is read before the kind can fail, so an error leaves a new
    // max_blocking_time with the former kind.
    DDS_Duration_from_clock_time(&self->max_blocking_time, &pres->maxBlockingTime);
    return DDS_ReliabilityQosPolicy_from_presentation_reliability_kind(&self->kind, pres->kind);
}

DDS_ReturnCode_t OwnershipQosPolicy_to_presentation_qos_policy(const DDS_OwnershipQosPolicy *self,
                                                               PRESOwnershipQosPolicy *pres) {
    // The kind is the only field this conversion carries, so a refusal leaves the target entirely
    // as it was.
    if (!DDSQosPolicy_kindWithin(self->kind, DDS_EXCLUSIVE_OWNERSHIP_QOS)) {
        return DDSQosPolicy_reportSetFailure("OwnershipQosPolicy_to_presentation_qos_policy",
                                             "ownership (unknown kind)");
    }
    pres->kind = self->kind;
    return DDS_RETCODE_OK;
}

DDS_ReturnCode_t OwnershipQosPolicy_from_presentation_qos_policy(DDS_OwnershipQosPolicy *self,
                                                                 const PRESOwnershipQosPolicy *pres) {
    // Tested against the last presentation kind before the copy; a refused number does not reach
    // self.
    if (!DDSQosPolicy_kindWithin(pres->kind, PRES_OWNERSHIP_EXCLUSIVE)) {
        return DDSQosPolicy_reportGetFailure("OwnershipQosPolicy_from_presentation_qos_policy",
                                             "ownership (unknown kind)");
    }
    self->kind = pres->kind;
    return DDS_RETCODE_OK;
}

DDS_ReturnCode_t DDS_ServiceQosPolicy_to_presentation_qos_policy(const DDS_ServiceQosPolicy *self,
                                                                 int32_t *pres) {
    // The presentation form of this policy is a bare int32_t rather than a structure, so the
    // caller's pointer goes directly to the kind conversion, which writes it only on success.
    return DDS_ServiceQosPolicy_to_presentation_service_kind(self->kind, pres);
}

DDS_ReturnCode_t DDS_ServiceQosPolicy_from_presentation_qos_policy(DDS_ServiceQosPolicy *self,
                                                                   const int32_t *pres) {
    // Reads the bare word and leaves the range test and the reporting to the kind conversion.
    return DDS_ServiceQosPolicy_from_presentation_service_kind(&self->kind, *pres);
}

// ---- destination order ----

// Both the kind and the scope are examined, each reported, and the tolerance converted
// whatever they were, so one call tells the whole story.
DDS_ReturnCode_t DDS_DestinationOrderQosPolicy_to_presentation_qos_policy(
    const DDS_DestinationOrderQosPolicy *self, PRESPsDestinationOrderQosPolicy *pres) {
    const char *const methodName = "DDS_DestinationOrderQosPolicy_to_presentation_qos_policy";
    // Starts as OK and is only ever overwritten by a failure. A valid scope therefore cannot hide
    // an unknown kind found before it, and when both are wrong there are two log lines but one
    // return code.
    DDS_ReturnCode_t result = DDS_RETCODE_OK;
    if (DDSQosPolicy_kindWithin(self->kind, DDS_BY_SOURCE_TIMESTAMP_DESTINATIONORDER_QOS)) {
        pres->kind = self->kind;
    } else {
        result = DDSQosPolicy_reportBadParameter(methodName, "destination order (unknown kind)");
    }
    // The scope has a literal limit: 0 and 1 are copied, anything else is reported and
    // pres->accessScope keeps its value.
    if (DDSQosPolicy_kindWithin(self->scope, 1)) {
        pres->accessScope = self->scope;
    } else {
        result = DDSQosPolicy_reportBadParameter(methodName, "destination order (unknown accesScope)");
    }
    DDS_Duration_to_clock_time(&self->source_timestamp_tolerance, &pres->sourceTimestampTolerance);
    return result;
}

DDS_ReturnCode_t DDS_DestinationOrderQosPolicy_from_presentation_qos_policy(
    DDS_DestinationOrderQosPolicy *self, const PRESPsDestinationOrderQosPolicy *pres) {
    const char *const methodName = "DDS_DestinationOrderQosPolicy_from_presentation_qos_policy";
    DDS_ReturnCode_t result = DDS_RETCODE_OK;
    // Works like the outgoing direction: each field is stored only if its own number is in range,
    // so an unknown kind can come back with the scope updated and the kind unchanged.
    if (DDSQosPolicy_kindWithin(pres->kind, PRES_DESTINATION_ORDER_BY_SOURCE)) {
        self->kind = pres->kind;
    } else {
        result = DDSQosPolicy_reportBadParameter(methodName, "destination order (unknown kind)");
    }
    if (DDSQosPolicy_kindWithin(pres->accessScope, 1)) {
        self->scope = pres->accessScope;
    } else {
        result = DDSQosPolicy_reportBadParameter(methodName, "destination order (unknown accesScope)");
    }
    // Runs after either failure as well, so the tolerance in self is replaced even when the call
    // answers DDS_RETCODE_BAD_PARAMETER.
    DDS_Duration_from_clock_time(&self->source_timestamp_tolerance, &pres->sourceTimestampTolerance);
    return result;
}

// ---- presentation ----

DDS_ReturnCode_t PresentationQosPolicy_to_presentation_qos_policy(const DDS_PresentationQosPolicy *self,
                                                                  PRESPresentationQosPolicy *pres) {
    const char *const methodName = "PresentationQosPolicy_to_presentation_qos_policy";
    // Both access flags are written before the scope is looked at, so they hold their new values
    // even when the scope is refused as unsupported or unknown.
    pres->coherent_access = self->coherent_access;
    pres->ordered_access = self->ordered_access;
    switch (self->access_scope) {
        // Instance and topic scope share one branch because their numbers are copied unchanged.
        case DDS_INSTANCE_PRESENTATION_QOS:
        case DDS_TOPIC_PRESENTATION_QOS:
            pres->access_scope = self->access_scope;
            return DDS_RETCODE_OK;
        case DDS_GROUP_PRESENTATION_QOS:
            // Group access is understood but not offered by the presentation layer.
            DDSLog_logIf(DDS_SUBMODULE_MASK_QOS, QAVLog_LEVEL_ERROR, methodName, &DDS_LOG_SET_FAILURE_s,
                         "DDS_GROUP_PRESENTATION_QOS (unsupported)");
            // A separate code lets the caller tell a known scope that is not offered from an
            // unknown number, which gets DDS_RETCODE_BAD_PARAMETER below. In both cases
            // pres->access_scope is not written.
            return DDS_RETCODE_UNSUPPORTED;
        default:
            return DDSQosPolicy_reportSetFailure(methodName, "presentation (unknown kind)");
    }
}

DDS_ReturnCode_t PresentationQosPolicy_from_presentation_qos_policy(DDS_PresentationQosPolicy *self,
                                                                    const PRESPresentationQosPolicy *pres) {
    // The flags are normalized and stored first, so they change even if the scope that follows is
    // refused.
    self->coherent_access = DDSQosPolicy_booleanOf(pres->coherent_access);
    self->ordered_access = DDSQosPolicy_booleanOf(pres->ordered_access);
    // The range includes group scope, so that number is accepted when read back although the
    // outgoing conversion answers unsupported for it. A number outside the range leaves
    // self->access_scope as it was.
    if (!DDSQosPolicy_kindWithin(pres->access_scope, DDS_GROUP_PRESENTATION_QOS)) {
        return DDSQosPolicy_reportGetFailure("PresentationQosPolicy_from_presentation_qos_policy",
                                             "presentation (unknown kind)");
    }
    self->access_scope = pres->access_scope;
    return DDS_RETCODE_OK;
}
