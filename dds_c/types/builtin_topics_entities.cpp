// Enabling the participant's built-in entities: the topics first, then the subscriber, then the
// readers, each through the entity base so the factory's enable hooks see them.

#include "dds_c/entity/topic_impl.h"
#include "dds_c/types/builtin_topics.h"
#include "dds_c/types/dds_log.h"

namespace {

constexpr const char *ENABLE_METHOD = "DDS_Builtin_enableI";

// The subscriber's and the readers' records start with their entity.
DDS_Entity *DDS_Builtin_entityOfSubscriber(DDS_Subscriber *subscriber) {
    return reinterpret_cast<DDS_Entity *>(subscriber);
}

DDS_Entity *DDS_Builtin_entityOfReader(DDS_DataReader *reader) {
    return reinterpret_cast<DDS_Entity *>(reader);
}

struct DDS_BuiltinEnableStep {
    DDS_Entity *entity;  // NULL: the slot is empty, nothing to enable
    const char *label;   // named in the log when enabling fails
};

}  // namespace

DDS_ReturnCode_t DDS_Builtin_enableI(DDS_Builtin *self) {
    auto topicEntity = [](DDS_Topic *topic) {
        return topic != nullptr ? DDS_Topic_as_entityI(topic) : nullptr;
    };
    // The labels are the ones operators know from the log; the readers of participants,
    // publications and subscriptions share the subscriber's.
    const DDS_BuiltinEnableStep steps[] = {
        {topicEntity(self->subscriptionTopic), "built-in subscription topic"},
        {topicEntity(self->publicationTopic), "built-in publication topic"},
        {topicEntity(self->topicTopic), "built-in topic topic"},
        {topicEntity(self->participantTopic), "built-in participant topic"},
        {DDS_Builtin_entityOfSubscriber(self->subscriber), "built-in subscriber"},
        {DDS_Builtin_entityOfReader(self->subscriptionReader), "built-in subscriber"},
        {DDS_Builtin_entityOfReader(self->publicationReader), "built-in subscriber"},
        {DDS_Builtin_entityOfReader(self->topicReader), "built-in topic"},
        {DDS_Builtin_entityOfReader(self->participantReader), "built-in subscriber"},
    };
    for (const DDS_BuiltinEnableStep &step : steps) {
        if (step.entity == nullptr) {
            continue;
        }
        const DDS_ReturnCode_t result = DDS_Entity_enable(step.entity);
        if (result != DDS_RETCODE_OK) {
            DDSLog_logIf(DDS_SUBMODULE_MASK_BUILTIN_TOPIC, QAVLog_LEVEL_ERROR, ENABLE_METHOD,
                         &DDS_LOG_ENABLE_FAILURE_s, step.label);
            return result;
        }
    }
    return DDS_RETCODE_OK;
}
