// Enabling and deleting the participant's built-in entities. Enabling goes topics first, then the
// subscriber, then the readers, each through the entity base so the factory's enable hooks see
// them; deletion goes the other way round through the public delete operations, so the hooks see
// it as any deletion.

#include "dds_c/dds_domain_participant.h"
#include "dds_c/dds_subscriber.h"
#include "dds_c/entity/topic_impl.h"
#include "dds_c/types/builtin_topics.h"
#include "dds_c/types/dds_log.h"

namespace {

constexpr const char *ENABLE_METHOD = "DDS_Builtin_enableI";
constexpr const char *SHUTDOWN_METHOD = "DDS_Builtin_shutdownI";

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

// One slot of the record to empty: the entity goes with deleteOne, the slot is cleared as soon as
// it has gone; a refusal is logged with the label and leaves the slot.
template <typename Entity, typename Delete>
DDS_ReturnCode_t DDS_Builtin_deleteSlot(Entity **slot, const char *label, Delete deleteOne) {
    if (*slot == nullptr) {
        return DDS_RETCODE_OK;
    }
    const DDS_ReturnCode_t result = deleteOne(*slot);
    if (result != DDS_RETCODE_OK) {
        DDSLog_logIf(DDS_SUBMODULE_MASK_BUILTIN_TOPIC, QAVLog_LEVEL_ERROR, SHUTDOWN_METHOD,
                     &DDS_LOG_DELETE_FAILURE_s, label);
        return result;
    }
    *slot = nullptr;
    return DDS_RETCODE_OK;
}

struct DDS_BuiltinReaderSlot {
    DDS_DataReader **slot;
    const char *label;
};

struct DDS_BuiltinTopicSlot {
    DDS_Topic **slot;
    const char *label;
};

// The readers, then the subscriber. Readers are only ever deleted through their subscriber: with
// no subscriber in the record there is none to delete them through, and they are left.
DDS_ReturnCode_t DDS_Builtin_deleteSubscriberAndReaders(DDS_Builtin *self,
                                                        DDS_DomainParticipant *participant) {
    if (self->subscriber == nullptr) {
        return DDS_RETCODE_OK;
    }
    const DDS_BuiltinReaderSlot readers[] = {
        {&self->subscriptionReader, "built-in subscription data reader"},
        {&self->publicationReader, "built-in publication data reader"},
        {&self->topicReader, "built-in topic data reader"},
        {&self->participantReader, "built-in participant data reader"},
    };
    DDS_Subscriber *subscriber = self->subscriber;
    for (const DDS_BuiltinReaderSlot &reader : readers) {
        const DDS_ReturnCode_t result = DDS_Builtin_deleteSlot(
            reader.slot, reader.label,
            [subscriber](DDS_DataReader *one) { return DDS_Subscriber_delete_datareader(subscriber, one); });
        if (result != DDS_RETCODE_OK) {
            return result;
        }
    }
    return DDS_Builtin_deleteSlot(&self->subscriber, "built-in subscriber",
                                  [participant](DDS_Subscriber *one) {
                                      return DDS_DomainParticipant_delete_subscriber(participant, one);
                                  });
}

}  // namespace

DDS_ReturnCode_t DDS_Builtin_shutdownI(DDS_Builtin *self, DDS_DomainParticipant *participant) {
    DDS_ReturnCode_t result = DDS_Builtin_deleteSubscriberAndReaders(self, participant);
    if (result != DDS_RETCODE_OK) {
        return result;
    }
    const DDS_BuiltinTopicSlot topics[] = {
        {&self->subscriptionTopic, "built-in subscription topic"},
        {&self->publicationTopic, "built-in publication topic"},
        {&self->topicTopic, "built-in topic topic"},
        {&self->participantTopic, "built-in participant topic"},
    };
    for (const DDS_BuiltinTopicSlot &topic : topics) {
        result = DDS_Builtin_deleteSlot(topic.slot, topic.label, [participant](DDS_Topic *one) {
            return DDS_DomainParticipant_delete_topic(participant, one);
        });
        if (result != DDS_RETCODE_OK) {
            return result;
        }
    }
    return DDS_RETCODE_OK;
}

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
