// Registering the built-in data types and the built-in topic types with a participant: each
// makes the type's plug-in table, hands it to the participant (which keeps a copy of its own)
// and frees it whatever the outcome.

#include "dds_c/dds_builtin_topics.h"
#include "dds_c/dds_builtin_types.h"
#include "dds_c/dds_domain_participant.h"
#include "dds_c/types/builtin_participant_plugin.h"
#include "dds_c/types/builtin_publication_plugin.h"
#include "dds_c/types/builtin_topic_data_plugin.h"
#include "dds_c/types/builtin_topics.h"
#include "dds_c/types/builtin_type_plugin.h"
#include "platform/osapi/heap.h"
#include "wire/cdr/type_plugin.h"

namespace {

// Gives eight public registration functions one shared path: each passes its participant, its type
// name and the address of a plug-in constructor to a single helper, which does all the work. The
// helper checks the participant, builds the table, registers it and returns whatever code the
// registration gave. A missing participant and a constructor that returns null both end as
// DDS_RETCODE_ERROR before anything is registered. Nothing is kept between calls, so adding a type
// takes only another constructor and a one-line function.
DDS_ReturnCode_t DDSTypeSupport_registerTable(DDS_DomainParticipant *participant, const char *typeName,
                                              PRESTypePlugin *(*newTable)(void)) {
    // Tested before the table is built, so this early return has nothing to free.
    if (participant == nullptr) {
        return DDS_RETCODE_ERROR;
    }
    PRESTypePlugin *table = newTable();
    if (table == nullptr) {
        return DDS_RETCODE_ERROR;
    }
    // The code is held in a variable because the table must be freed before returning, on success
    // and failure alike. The type name is passed on unchecked here, so judging it is left to the
    // participant.
    const DDS_ReturnCode_t result = DDS_DomainParticipant_register_type(participant, typeName, table, nullptr);
    QAVOsapiHeap_freeStructure(table);
    return result;
}

}  // namespace

// ---- the built-in data types ----

DDS_ReturnCode_t DDS_StringTypeSupport_register_type(DDS_DomainParticipant *participant, const char *type_name) {
    // Passes the constructor itself, not a table: the helper calls it only once the participant is
    // known to be present.
    return DDSTypeSupport_registerTable(participant, type_name, &DDS_StringPlugin_new);
}

DDS_ReturnCode_t DDS_OctetsTypeSupport_register_type(DDS_DomainParticipant *participant, const char *type_name) {
    return DDSTypeSupport_registerTable(participant, type_name, &DDS_OctetsPlugin_new);
}

DDS_ReturnCode_t DDS_KeyedStringTypeSupport_register_type(DDS_DomainParticipant *participant,
                                                          const char *type_name) {
    return DDSTypeSupport_registerTable(participant, type_name, &DDS_KeyedStringPlugin_new);
}

DDS_ReturnCode_t DDS_KeyedOctetsTypeSupport_register_type(DDS_DomainParticipant *participant,
                                                          const char *type_name) {
    return DDSTypeSupport_registerTable(participant, type_name, &DDS_KeyedOctetsPlugin_new);
}

// ---- the built-in topic types ----

DDS_ReturnCode_t DDS_ParticipantBuiltinTopicDataTypeSupport_register_type(DDS_DomainParticipant *participant,
                                                                          const char *type_name) {
    // Same path as the data types above; only the constructor differs, so both groups report
    // failures alike.
    return DDSTypeSupport_registerTable(participant, type_name, &DDS_ParticipantBuiltinTopicDataPlugin_new);
}

DDS_ReturnCode_t DDS_PublicationBuiltinTopicDataTypeSupport_register_type(DDS_DomainParticipant *participant,
                                                                          const char *type_name) {
    return DDSTypeSupport_registerTable(participant, type_name, &DDS_PublicationBuiltinTopicDataPlugin_new);
}

DDS_ReturnCode_t DDS_SubscriptionBuiltinTopicDataTypeSupport_register_type(DDS_DomainParticipant *participant,
                                                                           const char *type_name) {
    return DDSTypeSupport_registerTable(participant, type_name, &DDS_SubscriptionBuiltinTopicDataPlugin_new);
}

DDS_ReturnCode_t DDS_TopicBuiltinTopicDataTypeSupport_register_type(DDS_DomainParticipant *participant,
                                                                    const char *type_name) {
    return DDSTypeSupport_registerTable(participant, type_name, &DDS_TopicBuiltinTopicDataPlugin_new);
}
