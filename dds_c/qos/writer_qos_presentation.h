#pragma once
// The data writer QoS against its participant and in the presentation layer's terms: the
// record's consistency check, its conversion into the writer property the publish-subscribe
// service creates a writer from (which hands the protocol values on to the reliability engine),
// and the way back when a writer's QoS is read.
//
// What these operations ask of the participant is gathered in DDSEntityQosParticipant
// (entity_qos_participant.h), the record the reader's operations take as well.

#include <cstdint>

#include "dds_c/dds_resource_limits_qos.h"
#include "dds_c/dds_writer_qos.h"
#include "dds_c/qos/entity_qos_participant.h"
#include "pres/participant/participant.h"
#include "pres/service/ps_endpoint_property.h"
#include "wire/netio/configurator.h"

struct REDAWorker;

// The rules of the record in their order, the first one broken warned about (submodule 0x80).
// writerFlag points to the existing writer's flag when a writer's QoS is being changed, NULL
// when a QoS is checked for a new writer. participant may be NULL: the rules that need it are
// then skipped (the publish mode is checked without flow controllers).
DDS_Boolean DDS_DataWriterQos_is_consistentI(const DDS_DataWriterQos *qos,
                                             const DDSEntityQosParticipant *participant,
                                             const DDS_Boolean *writerFlag);

// Copies from a topic QoS the policies both records hold; declared with the topic QoS.

// The writer property for the QoS. The caller initializes the property (the default writer
// property) before; the default-locator marker is cleared here only when the unicast or
// selection policy gave locators. The property's user data and property list are views of the
// QoS, valid while it is unchanged; the arrays this allocates (property entries, encapsulations,
// channel entries) are released with DDS_DataWriterQos_release_presentation_qosI.
DDS_ReturnCode_t DDS_DataWriterQos_to_presentation_qosI(DDS_DataWriterQos *qos,
                                                        PRESPsWriterProperty *property,
                                                        const DDSEntityQosParticipant *participant);
// Releases what DDS_DataWriterQos_to_presentation_qosI allocated into the property.
void DDS_DataWriterQos_release_presentation_qosI(PRESPsWriterProperty *property);

// The QoS from a writer property. The transport lists and the channels are taken from the
// caller's records, the vendor-specific flag from vendorSpecific; participant may be NULL
// (the publish mode then reads the flow controller's name without it).
DDS_ReturnCode_t DDS_DataWriterQos_from_presentation_qos(
    DDS_DataWriterQos *qos, const PRESPsWriterProperty *property,
    const DDS_TransportSelectionQosPolicy *transportSelection, const DDS_TransportUnicastQosPolicy *unicast,
    const DDS_TransportEncapsulationQosPolicy *encapsulation, const DDS_MultiChannelQosPolicy *multiChannel,
    DDS_Boolean vendorSpecific, const DDSEntityQosParticipant *participant);

// Prepares the QoS to be filled in place by the presentation layer: the user data's maximum
// raised to userDataMax with the property's view on it, then a property list of propertyCount
// entries and propertyStringMax characters. 0, or the first failure.
DDS_ReturnCode_t DDS_DataWriterQos_setup_presentation_qosI(DDS_DataWriterQos *qos,
                                                           PRESPsWriterProperty *property,
                                                           DDS_Long userDataMax, DDS_Long propertyCount,
                                                           DDS_Long propertyStringMax);
// Frees the property list of the setup.
DDS_ReturnCode_t DDS_DataWriterQos_finalize_presentation_qosI(PRESPsWriterProperty *property);

// ---- the writer's own policies ----
// None of these fails or logs.

void DDS_DataWriterResourceLimitsQosPolicy_to_presentation_qos_policy(
    const DDS_DataWriterResourceLimitsQosPolicy *self, PRESPsWriterResourceLimitsQosPolicy *pres);
void DDS_DataWriterResourceLimitsQosPolicy_from_presentation_qos_policy(
    DDS_DataWriterResourceLimitsQosPolicy *self, const PRESPsWriterResourceLimitsQosPolicy *pres);
// The virtual GUID, the four flags and the reliable protocol into the writer property.
void DDS_DataWriterProtocolQosPolicy_to_presentation_qos_policy(const DDS_DataWriterProtocolQosPolicy *self,
                                                                PRESPsWriterProperty *property);
void DDS_DataWriterProtocolQosPolicy_from_presentation_qos_policy(DDS_DataWriterProtocolQosPolicy *self,
                                                                  const PRESPsWriterProperty *property,
                                                                  DDS_Boolean vendorSpecific);
void DDS_BatchQosPolicy_to_presentation_qos_policy(const DDS_BatchQosPolicy *self,
                                                   PRESPsBatchQosPolicy *pres);
void DDS_BatchQosPolicy_from_presentation_qos_policy(DDS_BatchQosPolicy *self,
                                                     const PRESPsBatchQosPolicy *pres);
