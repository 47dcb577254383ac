/*
 * Forwards participant attachment and sample destruction to the default type plug-in data after
 * checking for null arguments, and answers the key-kind query with a constant.
 */
#include "disc/builtin/builtin_topic_slots.h"

PRESTypePluginParticipantData DDS_BuiltinTopicDataPlugin_onParticipantAttached(
    void *, const PRESTypePluginParticipantInfo *participantInfo, int, void *, DDS_TypeCode *) {
    // Without participant info there is no property list, so null is passed on.
    return PRESTypePluginDefaultParticipantData_new(
        participantInfo != nullptr ? &participantInfo->propertyList : nullptr);
}

void DDS_BuiltinTopicDataPlugin_finalizeSample(PRESTypePluginEndpointData endpointData, void *sample) {
    if (endpointData == nullptr || sample == nullptr) {
        return;
    }
    PRESTypePluginDefaultEndpointData_destroySample(endpointData, sample);
}

int32_t DDS_KeyedStringPlugin_get_key_kind(void) {
    return PRES_TYPEPLUGIN_USER_KEY;
}
