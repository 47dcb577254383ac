#pragma once
// The few slots of the DDS type layer's built-in topic plug-ins that the discovery type
// plug-ins put in their tables. The DDS type layer that owns them is not built yet: what is
// here is the least those tables need, with the behaviour that layer gives them.

#include <cstdint>

#include "wire/cdr/type_plugin.h"

// The participant-attached slot: the default participant data, sized from the participant's
// property list. NULL when it cannot be made (logged by the default participant data).
PRESTypePluginParticipantData DDS_BuiltinTopicDataPlugin_onParticipantAttached(
    void *registrationData, const PRESTypePluginParticipantInfo *participantInfo, int isTopLevel,
    void *containerContext, DDS_TypeCode *typeCode);

// Destroys a sample made by the default endpoint data's sample creator, through its destroyer
// (plain, or with its parameter). endpointData is the default endpoint data; NULL samples are
// ignored.
void DDS_BuiltinTopicDataPlugin_finalizeSample(PRESTypePluginEndpointData endpointData, void *sample);

// The key-kind slot of the keyed string type: the type has a key of its own.
int32_t DDS_KeyedStringPlugin_get_key_kind(void);
