#pragma once
// The participant built-in topic data's conversions from the presentation layer and from
// discovery, and its type plug-in with the buffer pools of the built-in reader.
//
// The converter fills a sample of the reader's sample pool without allocating for the
// variable-length members (the property names and values excepted): user data, the property
// sequence, the three locator sequences and the name are lent buffers of the endpoint data's
// pools, sized once when the reader was attached. Discovered data that does not fit those
// buffers, or that needs a pool the reader has not got, is refused before anything is copied
// past a buffer; a refused sample keeps what it was lent so far and the return-sample slot
// takes it back.

#include "dds_c/dds_builtin_participant.h"
#include "dds_c/types/builtin_topic_key_plugin.h"
#include "disc/builtin/disc_parameter.h"
#include "pres/participant/participant.h"

// Locators a locator pool buffer holds: as many as a discovery locator list can carry.
constexpr int32_t DDS_PARTICIPANT_BUILTIN_TOPIC_LOCATORS_PER_BUFFER = PRES_LOCATOR_QOS_POLICY_MAX_COUNT;

struct DDS_ParticipantBuiltinTopicDataPluginEndpointData {
    DDSBuiltinTopicPluginEndpointData base;
    REDAFastBufferPool *userDataPool;
    REDAFastBufferPool *propertyPool;
    REDAFastBufferPool *metatrafficUnicastLocatorsPool;
    REDAFastBufferPool *metatrafficMulticastLocatorsPool;
    REDAFastBufferPool *defaultUnicastLocatorsPool;
    REDAFastBufferPool *participantNamePool;
    int32_t propertyListMaxLength;
    int32_t propertyStringMaxLength;
    int32_t userDataMaxLength;
};

// Fills a caller-owned sample (key and name are the caller's). The first failing member is
// logged "ERROR: Failed to get %s" and its code returned.
DDS_ReturnCode_t DDS_ParticipantBuiltinTopicData_copy_from_presentation_propertyI(
    DDS_ParticipantBuiltinTopicData *self, const PRESRemoteParticipantProperty *property);
DDS_ReturnCode_t DDS_ParticipantBuiltinTopicData_copy_from_presentation_propertyI(
    DDS_ParticipantBuiltinTopicData *self, const PRESParticipantProperty *property);

// The converter of the "DCPSParticipant" reader: sample from the reader's sample pool,
// discoveredData a DISCBuiltinTopicParticipantData, endpointData the reader's
// DDS_ParticipantBuiltinTopicDataPluginEndpointData. false, logged, when the data does not fit.
bool DDS_ParticipantBuiltinTopicDataTransform(void *sample, const void *discoveredData, void *endpointData);

// The plug-in's own slots.
PRESTypePluginEndpointData DDS_ParticipantBuiltinTopicDataPlugin_onEndpointAttached(
    PRESTypePluginParticipantData participantData, const PRESTypePluginEndpointInfo *endpointInfo,
    int isTopLevel, void *containerContext);
void DDS_ParticipantBuiltinTopicDataPlugin_onEndpointDetached(PRESTypePluginEndpointData endpointData);
int DDS_ParticipantBuiltinTopicDataPlugin_copy(PRESTypePluginEndpointData endpointData, void *destination,
                                               const void *source);
void *DDS_ParticipantBuiltinTopicDataPlugin_getSample(PRESTypePluginEndpointData endpointData, void **handle);
void DDS_ParticipantBuiltinTopicDataPlugin_returnSample(PRESTypePluginEndpointData endpointData, void *sample,
                                                        void *handle);

// The table, freed with DISCBuiltin_freeStructure; NULL when the heap has no room.
PRESTypePlugin *DDS_ParticipantBuiltinTopicDataPlugin_new(void);

// The type name "DDS_ParticipantBuiltinTopicData".
extern const char *const DDS_PARTICIPANT_BUILTIN_TOPIC_TYPE_NAME;

// ---- shared by the record's conversion and the converter ----

// What both read of a participant, whichever record holds it.
struct DDSParticipantDiscoveredView {
    uint16_t protocolVersion;  // major in the high octet
    uint16_t vendorId;         // first octet in the high octet
    const PRESLocatorQosPolicy *metatrafficUnicastLocators;
    const PRESLocatorQosPolicy *metatrafficMulticastLocators;
    const PRESLocatorQosPolicy *defaultUnicastLocators;
    QAVClockTime leaseDuration;
    const PRESSequenceOctet *userData;
    const PRESSequenceProperty *propertyList;
    PRESProductVersion productVersion;
    uint32_t pluginPromiscuityKind;
    uint32_t builtinEndpointMask;
    const char *participantName;  // NULL: no name
};

DDSParticipantDiscoveredView DDSParticipantDiscoveredView_fromPresentation(const PRESRemoteParticipantProperty &p);
DDSParticipantDiscoveredView DDSParticipantDiscoveredView_fromPresentation(const PRESParticipantProperty &p);
DDSParticipantDiscoveredView DDSParticipantDiscoveredView_fromDiscovery(const DISCParticipantParameter &p);
// Protocol version, vendor id, endpoint mask, lease, product version and promiscuity (0xffff,
// or 1 for any other value).
void DDSParticipantData_fillFixedMembers(DDS_ParticipantBuiltinTopicData *self,
                                         const DDSParticipantDiscoveredView &view);
