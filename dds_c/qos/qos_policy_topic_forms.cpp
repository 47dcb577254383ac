// The history, destination order and durability service in the topic property's narrower
// forms. Each goes through the service form, so a value is checked, reported and converted in
// one place, and copies back only what the topic form holds: the fields the service form
// conversion did not reach keep what the topic form had.

#include "dds_c/qos/qos_policy_presentation.h"
#include "dds_c/types/presentation_conversions.h"

DDS_ReturnCode_t DDS_HistoryQosPolicy_to_presentation_qos_policy(const DDS_HistoryQosPolicy *self,
                                                                 PRESHistoryQosPolicy *pres) {
    PRESPsHistoryQosPolicy service = {pres->kind, 0, pres->depth};
    const DDS_ReturnCode_t result = DDS_HistoryQosPolicy_to_presentation_qos_policy(self, &service);
    pres->kind = service.kind;
    pres->depth = service.depth;
    return result;
}

DDS_ReturnCode_t DDS_HistoryQosPolicy_from_presentation_qos_policy(DDS_HistoryQosPolicy *self,
                                                                   const PRESHistoryQosPolicy *pres) {
    const DDS_ReturnCode_t result =
        HistoryQosPolicyKind_from_presentation_qos_policy_kind(&self->kind, pres->kind);
    if (result != DDS_RETCODE_OK) {
        return result;
    }
    self->depth = pres->depth;
    return DDS_RETCODE_OK;
}

DDS_ReturnCode_t DDS_DestinationOrderQosPolicy_to_presentation_qos_policy(
    const DDS_DestinationOrderQosPolicy *self, PRESDestinationOrderQosPolicy *pres) {
    PRESPsDestinationOrderQosPolicy service = {pres->kind, 0, pres->sourceTimestampTolerance};
    const DDS_ReturnCode_t result = DDS_DestinationOrderQosPolicy_to_presentation_qos_policy(self, &service);
    pres->kind = service.kind;
    pres->sourceTimestampTolerance = service.sourceTimestampTolerance;
    return result;
}

DDS_ReturnCode_t DDS_DestinationOrderQosPolicy_from_presentation_qos_policy(
    DDS_DestinationOrderQosPolicy *self, const PRESDestinationOrderQosPolicy *pres) {
    // The topic form has no scope: the record keeps its own, whatever it holds.
    const DDS_Long scope = self->scope;
    const PRESPsDestinationOrderQosPolicy service = {pres->kind, 0, pres->sourceTimestampTolerance};
    const DDS_ReturnCode_t result =
        DDS_DestinationOrderQosPolicy_from_presentation_qos_policy(self, &service);
    self->scope = scope;
    return result;
}

namespace {

// The service form of a topic's durability service: the same values; the topic form has no refilter.
PRESPsDurabilityServiceQosPolicy serviceFormOf(const PRESDurabilityServiceQosPolicy &topic) {
    PRESPsDurabilityServiceQosPolicy service = {};
    service.serviceCleanupDelay = topic.serviceCleanupDelay;
    service.historyKind = topic.historyKind;
    service.historyDepth = topic.historyDepth;
    service.maxSamples = topic.maxSamples;
    service.maxInstances = topic.maxInstances;
    service.maxSamplesPerInstance = topic.maxSamplesPerInstance;
    return service;
}

}  // namespace

DDS_ReturnCode_t DDS_DurabilityServiceQosPolicy_to_presentation_qos_policy(
    const DDS_DurabilityServiceQosPolicy *self, PRESDurabilityServiceQosPolicy *pres) {
    PRESPsDurabilityServiceQosPolicy service = serviceFormOf(*pres);
    const DDS_ReturnCode_t result = DDS_DurabilityServiceQosPolicy_to_presentation_qos_policy(self, &service);
    pres->serviceCleanupDelay = service.serviceCleanupDelay;
    pres->historyKind = service.historyKind;
    pres->historyDepth = service.historyDepth;
    pres->maxSamples = service.maxSamples;
    pres->maxInstances = service.maxInstances;
    pres->maxSamplesPerInstance = service.maxSamplesPerInstance;
    return result;
}

DDS_ReturnCode_t DDS_DurabilityServiceQosPolicy_from_presentation_qos_policy(
    DDS_DurabilityServiceQosPolicy *self, const PRESDurabilityServiceQosPolicy *pres) {
    const PRESPsDurabilityServiceQosPolicy service = serviceFormOf(*pres);
    return DDS_DurabilityServiceQosPolicy_from_presentation_qos_policy(self, &service);
}
