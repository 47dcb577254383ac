// The built-in topics' names, their table, the record of a participant's built-in entities and
// the registrations of the built-in topic types with a participant and of the built-in readers
// with the discovery plug-in manager.

#include "dds_c/types/builtin_topics.h"

#include <cstring>

#include "dds_c/types/builtin_participant_plugin.h"
#include "dds_c/types/builtin_publication_plugin.h"
#include "dds_c/types/builtin_topic_data_plugin.h"

namespace {

// The names are spelled only here. The table, the exported pointers and the registration list
// refer to these arrays, so an edit changes the lookups and the registration together.
constexpr char PARTICIPANT_TOPIC[] = "DCPSParticipant";
constexpr char PUBLICATION_TOPIC[] = "DCPSPublication";
constexpr char SUBSCRIPTION_TOPIC[] = "DCPSSubscription";
constexpr char TOPIC_TOPIC[] = "DCPSTopic";
constexpr char PARTICIPANT_TYPE[] = "DDS_ParticipantBuiltinTopicData";
constexpr char PUBLICATION_TYPE[] = "DDS_PublicationBuiltinTopicData";
constexpr char SUBSCRIPTION_TYPE[] = "DDS_SubscriptionBuiltinTopicData";
constexpr char TOPIC_TYPE[] = "DDS_TopicBuiltinTopicData";

// Discovery keeps no topic records to convert: the "DCPSTopic" reader gets nothing from it.
bool DDS_Builtin_topicTransform(void *, const void *, void *) {
    return false;
}

// One row for each topic. A row's position must equal the topic's DDS_BUILTIN_TOPIC_INDEX
// constant, because the name search returns the position and the slot switches compare it with
// those constants.
struct BuiltinTopicEntry {
    const char *topicName;
    const char *typeName;
    DDS_BuiltinTopicTransform transform;
};

// By index.
const BuiltinTopicEntry BUILTIN_TOPICS[DDS_BUILTIN_TOPIC_COUNT] = {
    {PARTICIPANT_TOPIC, PARTICIPANT_TYPE, &DDS_ParticipantBuiltinTopicDataTransform},
    {PUBLICATION_TOPIC, PUBLICATION_TYPE, &DDS_PublicationBuiltinTopicDataTransform},
    {SUBSCRIPTION_TOPIC, SUBSCRIPTION_TYPE, &DDS_SubscriptionBuiltinTopicDataTransform},
    {TOPIC_TOPIC, TOPIC_TYPE, &DDS_Builtin_topicTransform},
};

// -1 for NULL and for names that are none of the four.
int32_t indexOf(const char *name) {
    // Tested first because strcmp must not be given NULL; the lookups and setters below rely on
    // this and do no check of their own.
    if (name == nullptr) {
        return -1;
    }
    // The match is exact and depends on case: "DCPSTopic" gives 3, the last row, while "dcpstopic"
    // gives -1.
    for (int32_t i = 0; i < DDS_BUILTIN_TOPIC_COUNT; ++i) {
        if (strcmp(name, BUILTIN_TOPICS[i].topicName) == 0) {
            return i;
        }
    }
    return -1;
}

// Returns the address of the field and not its value, so that the lookup and the setter share one
// mapping. An unknown or NULL name arrives as -1 and ends in the default case.
DDS_Topic **topicSlot(DDS_Builtin *self, const char *name) {
    switch (indexOf(name)) {
        case DDS_BUILTIN_TOPIC_INDEX_PARTICIPANT:
            return &self->participantTopic;
        case DDS_BUILTIN_TOPIC_INDEX_PUBLICATION:
            return &self->publicationTopic;
        case DDS_BUILTIN_TOPIC_INDEX_SUBSCRIPTION:
            return &self->subscriptionTopic;
        case DDS_BUILTIN_TOPIC_INDEX_TOPIC:
            return &self->topicTopic;
        default:
            return nullptr;
    }
}

// The same mapping for the readers. A topic added to the table needs a case in both switches, or
// its lookups give NULL and its setters do nothing.
DDS_DataReader **readerSlot(DDS_Builtin *self, const char *name) {
    switch (indexOf(name)) {
        case DDS_BUILTIN_TOPIC_INDEX_PARTICIPANT:
            return &self->participantReader;
        case DDS_BUILTIN_TOPIC_INDEX_PUBLICATION:
            return &self->publicationReader;
        case DDS_BUILTIN_TOPIC_INDEX_SUBSCRIPTION:
            return &self->subscriptionReader;
        case DDS_BUILTIN_TOPIC_INDEX_TOPIC:
            return &self->topicReader;
        default:
            return nullptr;
    }
}

}  // namespace

const char *const DDS_PARTICIPANT_TOPIC_NAME = PARTICIPANT_TOPIC;
const char *const DDS_TOPIC_TOPIC_NAME = TOPIC_TOPIC;
const char *const DDS_PUBLICATION_TOPIC_NAME = PUBLICATION_TOPIC;
const char *const DDS_SUBSCRIPTION_TOPIC_NAME = SUBSCRIPTION_TOPIC;
const char *const DDS_PARTICIPANT_TYPE_NAME = PARTICIPANT_TYPE;
const char *const DDS_TOPIC_TYPE_NAME = TOPIC_TYPE;
const char *const DDS_PUBLICATION_TYPE_NAME = PUBLICATION_TYPE;
const char *const DDS_SUBSCRIPTION_TYPE_NAME = SUBSCRIPTION_TYPE;

const char *DDS_ParticipantBuiltinTopicDataTypeSupport_get_type_name(void) {
    return PARTICIPANT_TYPE;
}
const char *DDS_PublicationBuiltinTopicDataTypeSupport_get_type_name(void) {
    return PUBLICATION_TYPE;
}
const char *DDS_SubscriptionBuiltinTopicDataTypeSupport_get_type_name(void) {
    return SUBSCRIPTION_TYPE;
}
const char *DDS_TopicBuiltinTopicDataTypeSupport_get_type_name(void) {
    return TOPIC_TYPE;
}

// ---- name lookups ----

DDS_Boolean DDS_Builtin_is_builtin_topicI(const char *name) {
    return indexOf(name) >= 0 ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
}

const char *DDS_Builtin_get_type_nameI(const char *name) {
    const int32_t index = indexOf(name);
    // The string has static storage, so the caller must not free it. The index is tested first
    // because -1 would read before the table.
    return index >= 0 ? BUILTIN_TOPICS[index].typeName : nullptr;
}

DDS_Boolean DDS_Builtin_get_topic_indexI(int32_t *index, const char *name) {
    // The position goes through a local so that *index keeps its old value when the name is
    // unknown.
    const int32_t found = indexOf(name);
    if (found < 0) {
        return DDS_BOOLEAN_FALSE;
    }
    *index = found;
    return DDS_BOOLEAN_TRUE;
}

DDS_BuiltinTopicTransform DDS_Builtin_get_transformI(int32_t index) {
    // Keeps the table access within 0 to DDS_BUILTIN_TOPIC_COUNT - 1.
    if (index < 0 || index >= DDS_BUILTIN_TOPIC_COUNT) {
        return nullptr;
    }
    return BUILTIN_TOPICS[index].transform;
}

// ---- the record ----

void DDS_Builtin_initializeI(DDS_Builtin *self) {
    *self = DDS_Builtin{};
}

// NULL can mean that the name is no built-in topic or that its topic has not been set.
// DDS_Builtin_is_builtin_topicI tells the two apart.
DDS_Topic *DDS_Builtin_lookup_topicI(DDS_Builtin *self, const char *name) {
    DDS_Topic **slot = topicSlot(self, name);
    return slot != nullptr ? *slot : nullptr;
}

DDS_DataReader *DDS_Builtin_lookup_datareaderI(DDS_Builtin *self, const char *name) {
    DDS_DataReader **slot = readerSlot(self, name);
    return slot != nullptr ? *slot : nullptr;
}

// Stores the bare pointer and overwrites an earlier one without releasing it, so a caller that
// replaces a topic must still hold the old one. Passing NULL as the topic clears the slot, and an
// unknown name is ignored without any report.
void DDS_Builtin_set_topicI(DDS_Builtin *self, DDS_Topic *topic, const char *name) {
    DDS_Topic **slot = topicSlot(self, name);
    if (slot != nullptr) {
        *slot = topic;
    }
}

// The name comes before the reader here, while DDS_Builtin_set_topicI takes the name last.
void DDS_Builtin_set_datareaderI(DDS_Builtin *self, const char *name, DDS_DataReader *reader) {
    DDS_DataReader **slot = readerSlot(self, name);
    if (slot != nullptr) {
        *slot = reader;
    }
}

// ---- registration ----

DDS_ReturnCode_t DDS_Builtin_register_typesI(DDS_DomainParticipant *participant) {
    using Register = DDS_ReturnCode_t (*)(DDS_DomainParticipant *, const char *);
    // Each type name must agree with the one in BUILTIN_TOPICS, since DDS_Builtin_get_type_nameI
    // hands out that one for a topic.
    static const struct {
        Register registerType;
        const char *typeName;
    } ORDER[DDS_BUILTIN_TOPIC_COUNT] = {
        {&DDS_ParticipantBuiltinTopicDataTypeSupport_register_type, PARTICIPANT_TYPE},
        {&DDS_PublicationBuiltinTopicDataTypeSupport_register_type, PUBLICATION_TYPE},
        {&DDS_SubscriptionBuiltinTopicDataTypeSupport_register_type, SUBSCRIPTION_TYPE},
        {&DDS_TopicBuiltinTopicDataTypeSupport_register_type, TOPIC_TYPE},
    };
    for (const auto &entry : ORDER) {
        const DDS_ReturnCode_t code = entry.registerType(participant, entry.typeName);
        // The first failure ends the loop and its code is returned. Nothing is undone: if the
        // publication type fails, the participant type stays registered and the other two are
        // never tried.
        if (code != DDS_RETCODE_OK) {
            return code;
        }
    }
    return DDS_RETCODE_OK;
}

// A bad argument and a refusal by the manager both come back as false, so the caller cannot tell
// them apart. The worker is passed on without a check.
DDS_Boolean DDS_Builtin_register_reader_with_discoveryI(DISCPluginManager *manager, int32_t index,
                                                        PRESPsReader *reader, REDAWorker *worker) {
    // The index has to be checked before the call below, whose arguments already read the table
    // with it.
    if (manager == nullptr || reader == nullptr || index < 0 || index >= DDS_BUILTIN_TOPIC_COUNT) {
        return DDS_BOOLEAN_FALSE;
    }
    // Only a result of exactly 1 counts as success; another nonzero value would be reported as
    // false.
    return DISCPluginManager_registerBuiltinTopic(manager, index, reader, BUILTIN_TOPICS[index].transform,
                                                  worker) == 1
               ? DDS_BOOLEAN_TRUE
               : DDS_BOOLEAN_FALSE;
}
