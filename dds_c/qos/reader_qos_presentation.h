#pragma once
// The data reader QoS in the presentation layer's terms: the reader property the service
// creates a reader from, and the same property read back into a QoS.
//
// To the property the QoS goes partly as views: the user data and the property list point into
// the QoS's own buffers (the property list's entry array is allocated and is the caller's to
// free with QAVOsapiHeap_freeArray(property->propertyList.entries)), so the property lives no
// longer than the QoS is left unchanged. For the way back the setup points the user data view at
// the QoS's buffer and allocates a property list the service can fill without allocating;
// finalize_presentation_qosI releases that list.
//
// Results are DDS return codes; a failure is logged under the data reader submodule with the
// member that failed.

#include <cstdint>

#include "dds_c/dds_reader_qos.h"
#include "dds_c/qos/discovery_config_qos_presentation.h"
#include "dds_c/qos/entity_qos_participant.h"
#include "pres/service/ps_endpoint_property.h"
#include "wire/netio/configurator.h"

struct REDAWorker;

// The reader resource limits field by field (the booleans as 32-bit words) and back; the
// property's growth steps and filler words are left as the caller set them.
void DDS_DataReaderResourceLimitsQosPolicy_to_presentation_qos_policy(
    const DDS_DataReaderResourceLimitsQosPolicy *self, PRESPsReaderResourceLimitsQosPolicy *pres);
void DDS_DataReaderResourceLimitsQosPolicy_from_presentation_qos_policy(
    DDS_DataReaderResourceLimitsQosPolicy *self, const PRESPsReaderResourceLimitsQosPolicy *pres);

// The GUID a virtual GUID's sixteen octets stand for (each word most significant octet first).
// The way back is DDS_GUID_to_octetsI of the reader queues (pres/reader/reader_state.h).
void DDS_GUID_from_octetsI(const DDS_GUID_t *octets, MIGGuid *guid);

// QoS to property. unused is not read. The property should start from what the service expects
// of a new reader (PRES_PS_READER_PROPERTY_DEFAULT): the members the QoS does not give (topic
// and type, group, flags) are left as they are, and the default-locator marker is cleared only
// when the QoS yields unicast locators.
DDS_ReturnCode_t DDS_DataReaderQos_to_presentation_qos(DDS_DataReaderQos *qos, PRESPsReaderProperty *property,
                                                       void *unused,
                                                       const DDSEntityQosParticipant *participant);
// Property to QoS (an initialized record whose user data has room for the property's octets, as
// the setup below gives it). The transport lists are not in the property: they are copied from the
// caller's lists, which may be NULL to leave the QoS's own as they are. The QoS's rtps_object_id is
// not in the property either and is left as it is.
DDS_ReturnCode_t DDS_DataReaderQos_from_presentation_qos(
    DDS_DataReaderQos *qos, const PRESPsReaderProperty *property,
    const DDS_TransportSelectionQosPolicy *transport_selection, const DDS_TransportUnicastQosPolicy *unicast,
    const DDS_TransportMulticastQosPolicy *multicast,
    const DDS_TransportEncapsulationQosPolicy *encapsulation, DDS_Boolean vendor_specific);

// Prepare a property for reading a reader back: user data room of user_data_max octets in the
// QoS's own buffer, and a property list of property_count entries and property_string_max
// characters. The first failure's code.
DDS_ReturnCode_t DDS_DataReaderQos_setup_presentation_qosI(DDS_DataReaderQos *qos,
                                                           PRESPsReaderProperty *property,
                                                           DDS_Long user_data_max, DDS_Long property_count,
                                                           DDS_Long property_string_max);
DDS_ReturnCode_t DDS_DataReaderQos_finalize_presentation_qosI(PRESPsReaderProperty *property);
