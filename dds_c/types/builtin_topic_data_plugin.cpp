// The type plug-in of the topic built-in topic data: samples with their name buffers, and the
// topic data pool of the "DCPSTopic" reader.

#include <cstring>

#include "dds_c/types/builtin_topic_data_plugin.h"
#include "dds_c/types/dds_log.h"
#include "disc/builtin/type_plugins.h"
#include "platform/osapi/heap.h"

// Connects the topic record to the built-in topic plug-in machinery: it creates and destroys
// samples, sets up the endpoint's single pool and fills the table of plug-in functions. Attach
// reads the topic data limit, describes the pool from it and hands both to the shared helper.
// Detach rebuilds the same description to take the pool down, and also cleans up after a failed
// attach. Samples are obtained and returned through the shared helpers, with a lent topic data
// buffer going back to its pool before its sample.
const char *const DDS_TOPIC_BUILTIN_TOPIC_TYPE_NAME = "DDS_TopicBuiltinTopicData";

namespace {

// Returns null only when the structure itself cannot be allocated. If a name buffer is missing,
// the sample is still returned with that name null, since the initializer just logs it.
void *DDSTopicPlugin_createSample(void) {
    DDS_TopicBuiltinTopicData *sample = nullptr;
    if (QAVOsapiHeap_allocateStructure(&sample, DDS_TopicBuiltinTopicData) == nullptr) {
        return nullptr;
    }
    memset(sample, 0, sizeof(*sample));
    DDS_TopicBuiltinTopicData_initialize_with_namesI(sample);
    return sample;
}

// Finalizing comes first, as the name buffers are reachable only through the sample.
void DDSTopicPlugin_destroySample(void *sample) {
    if (sample == nullptr) {
        return;
    }
    DDS_TopicBuiltinTopicData_finalize(static_cast<DDS_TopicBuiltinTopicData *>(sample));
    QAVOsapiHeap_freeStructure(sample);
}

constexpr int32_t DDS_TOPIC_PLUGIN_POOL_COUNT = 1;

// Used by attach and detach alike, so both describe the pool identically. The spec stores the
// address of the pool field in data, so data must stay in place while the spec is in use.
void DDSTopicPlugin_poolSpecs(DDS_TopicBuiltinTopicDataPluginEndpointData *data,
                              DDSBuiltinTopicPoolSpec specs[DDS_TOPIC_PLUGIN_POOL_COUNT]) {
    specs[0] = {&data->topicDataPool, data->topicDataMaxLength, 1, "topic data pool", nullptr, nullptr, 0};
}

}  // namespace

PRESTypePluginEndpointData DDS_TopicBuiltinTopicDataPlugin_onEndpointAttached(
    PRESTypePluginParticipantData participantData, const PRESTypePluginEndpointInfo *endpointInfo, int,
    void *) {
    const char *const METHOD_NAME = "DDS_TopicBuiltinTopicDataPlugin_onEndpointAttached";
    DDS_TopicBuiltinTopicDataPluginEndpointData *data = nullptr;
    // The test for null comes first, so a missing endpointInfo returns before anything is
    // allocated.
    if (endpointInfo == nullptr ||
        QAVOsapiHeap_allocateStructure(&data, DDS_TopicBuiltinTopicDataPluginEndpointData) == nullptr) {
        return nullptr;
    }
    // Zeroing first leaves the pool pointer null until a pool is created, which the detach on the
    // failure path below depends on. The limit must then be stored before the specs are built,
    // because it becomes the buffer size.
    memset(data, 0, sizeof(*data));
    data->topicDataMaxLength =
        DISCBuiltinTopicDataPlugin_readLimit(endpointInfo, DISC_BUILTIN_TOPIC_DATA_MAX_LENGTH_PROPERTY);
    DDSBuiltinTopicPoolSpec specs[DDS_TOPIC_PLUGIN_POOL_COUNT];
    DDSTopicPlugin_poolSpecs(data, specs);
    if (!DDSBuiltinTopicPlugin_attach(&data->base, participantData, endpointInfo, DDSTopicPlugin_createSample,
                                      DDSTopicPlugin_destroySample, specs, DDS_TOPIC_PLUGIN_POOL_COUNT,
                                      METHOD_NAME)) {
        // Detaching releases whatever the failed attach had set up and the structure itself, so
        // data must not be touched afterwards.
        DDS_TopicBuiltinTopicDataPlugin_onEndpointDetached(data);
        return nullptr;
    }
    return data;
}

// Accepts null. The structure is freed last, because the specs point into it and the helper works
// on its base member.
void DDS_TopicBuiltinTopicDataPlugin_onEndpointDetached(PRESTypePluginEndpointData endpointData) {
    if (endpointData == nullptr) {
        return;
    }
    auto *data = static_cast<DDS_TopicBuiltinTopicDataPluginEndpointData *>(endpointData);
    DDSBuiltinTopicPoolSpec specs[DDS_TOPIC_PLUGIN_POOL_COUNT];
    DDSTopicPlugin_poolSpecs(data, specs);
    DDSBuiltinTopicPlugin_detach(&data->base, specs, DDS_TOPIC_PLUGIN_POOL_COUNT);
    QAVOsapiHeap_freeStructure(data);
}

// Translates the record copy's pointer result into 1 or 0. The endpoint data is unused, so no pool
// is passed to the copy.
int DDS_TopicBuiltinTopicDataPlugin_copy(PRESTypePluginEndpointData, void *destination, const void *source) {
    if (DDS_TopicBuiltinTopicData_copy(static_cast<DDS_TopicBuiltinTopicData *>(destination),
                                       static_cast<const DDS_TopicBuiltinTopicData *>(source)) == nullptr) {
        DDSLog_logIf(DDS_SUBMODULE_MASK_BUILTIN_TOPIC, QAVLog_LEVEL_ERROR,
                     "DDS_TopicBuiltinTopicDataPlugin_copy", &DDS_LOG_COPY_FAILURE_s,
                     "topic built-in topic data");
        return 0;
    }
    return 1;
}

void *DDS_TopicBuiltinTopicDataDataPool_getSample(PRESTypePluginEndpointData endpointData, void **handle) {
    return DDSBuiltinTopicPlugin_getSample(endpointData, handle,
                                           "DDS_TopicBuiltinTopicDataDataPool_getSample");
}

void DDS_TopicBuiltinTopicDataDataPool_returnSample(PRESTypePluginEndpointData endpointData, void *sampleIn,
                                                    void *handle) {
    auto *data = static_cast<DDS_TopicBuiltinTopicDataPluginEndpointData *>(endpointData);
    auto *sample = static_cast<DDS_TopicBuiltinTopicData *>(sampleIn);
    if (data == nullptr || sample == nullptr) {
        return;
    }
    DDS_OctetSeq *value = &sample->topic_data.value;
    // Only a lent buffer belongs to the pool; one owned by the sequence must not be put there. The
    // pointer is read before the unloan, after which the sequence no longer refers to it.
    if (!DDS_OctetSeq_has_ownership(value)) {
        DDS_Octet *lent = DDS_OctetSeq_get_contiguous_bufferI(value);
        DDS_OctetSeq_unloan(value);
        if (lent != nullptr && data->topicDataPool != nullptr) {
            REDAFastBufferPool_returnBuffer(data->topicDataPool, lent);
        }
    }
    DDS_TopicBuiltinTopicData_finalize(sample);
    DDSBuiltinTopicPlugin_returnSample(endpointData, sample, handle);
}

// The entries are positional: attach, detach, copy, get, return and the type name, so their order
// must match the slots structure.
PRESTypePlugin *DDS_TopicBuiltinTopicDataPlugin_new(void) {
    const DDSBuiltinTopicPluginTypeSlots slots = {
        DDS_TopicBuiltinTopicDataPlugin_onEndpointAttached,
        DDS_TopicBuiltinTopicDataPlugin_onEndpointDetached,
        DDS_TopicBuiltinTopicDataPlugin_copy,
        DDS_TopicBuiltinTopicDataDataPool_getSample,
        DDS_TopicBuiltinTopicDataDataPool_returnSample,
        DDS_TOPIC_BUILTIN_TOPIC_TYPE_NAME,
    };
    return DDSBuiltinTopicPlugin_newTable(&slots);
}
