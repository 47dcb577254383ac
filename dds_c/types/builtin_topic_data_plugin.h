#pragma once
// The topic built-in topic data's conversion from the presentation layer's topic property, the
// initializer of pooled samples and the type plug-in of the "DCPSTopic" reader, whose endpoint
// data keeps a pool of topic data buffers.

#include "dds_c/dds_builtin_topic.h"
#include "dds_c/types/builtin_topic_key_plugin.h"
#include "pres/participant/topic.h"

struct DDS_TopicBuiltinTopicDataPluginEndpointData {
    DDSBuiltinTopicPluginEndpointData base;
    REDAFastBufferPool *topicDataPool;
    int32_t topicDataMaxLength;
};

// initialize, then name and type_name buffers of 255 characters; a failed allocation logs
// "!allocate name" or "!allocate type_name" and leaves that member NULL.
void DDS_TopicBuiltinTopicData_initialize_with_namesI(DDS_TopicBuiltinTopicData *self);

// Fills a caller-owned record's policies and topic data (key and names are the caller's). The
// first failing member is logged "ERROR: Failed to get %s" and its code returned.
DDS_ReturnCode_t DDS_TopicBuiltinTopicData_copy_from_presentation_propertyI(
    DDS_TopicBuiltinTopicData *self, const PRESTopicProperty *property);

// The plug-in's own slots.
PRESTypePluginEndpointData DDS_TopicBuiltinTopicDataPlugin_onEndpointAttached(
    PRESTypePluginParticipantData participantData, const PRESTypePluginEndpointInfo *endpointInfo,
    int isTopLevel, void *containerContext);
void DDS_TopicBuiltinTopicDataPlugin_onEndpointDetached(PRESTypePluginEndpointData endpointData);
int DDS_TopicBuiltinTopicDataPlugin_copy(PRESTypePluginEndpointData endpointData, void *destination,
                                         const void *source);
void *DDS_TopicBuiltinTopicDataDataPool_getSample(PRESTypePluginEndpointData endpointData, void **handle);
void DDS_TopicBuiltinTopicDataDataPool_returnSample(PRESTypePluginEndpointData endpointData, void *sample,
                                                    void *handle);

// The table, freed with DISCBuiltin_freeStructure; NULL when the heap has no room.
PRESTypePlugin *DDS_TopicBuiltinTopicDataPlugin_new(void);

// The type name "DDS_TopicBuiltinTopicData".
extern const char *const DDS_TOPIC_BUILTIN_TOPIC_TYPE_NAME;
