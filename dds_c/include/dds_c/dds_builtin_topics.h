#pragma once
/* The four built-in topics through which an application reads what discovery found: their
 * names and the names of their data types. A topic name is compared byte for byte, case
 * sensitive, up to its terminating zero. */

#include "dds_c/dds_basic.h"
#include "dds_c/dds_entity_types.h"

#ifdef __cplusplus
extern "C" {
#endif

extern const char *const DDS_PARTICIPANT_TOPIC_NAME;  /* "DCPSParticipant" */
extern const char *const DDS_TOPIC_TOPIC_NAME;        /* "DCPSTopic" */
extern const char *const DDS_PUBLICATION_TOPIC_NAME;  /* "DCPSPublication" */
extern const char *const DDS_SUBSCRIPTION_TOPIC_NAME; /* "DCPSSubscription" */

extern const char *const DDS_PARTICIPANT_TYPE_NAME;  /* "DDS_ParticipantBuiltinTopicData" */
extern const char *const DDS_TOPIC_TYPE_NAME;        /* "DDS_TopicBuiltinTopicData" */
extern const char *const DDS_PUBLICATION_TYPE_NAME;  /* "DDS_PublicationBuiltinTopicData" */
extern const char *const DDS_SUBSCRIPTION_TYPE_NAME; /* "DDS_SubscriptionBuiltinTopicData" */

/* The type name each built-in data type is registered under (the constants above). */
const char *DDS_ParticipantBuiltinTopicDataTypeSupport_get_type_name(void);
const char *DDS_PublicationBuiltinTopicDataTypeSupport_get_type_name(void);
const char *DDS_SubscriptionBuiltinTopicDataTypeSupport_get_type_name(void);
const char *DDS_TopicBuiltinTopicDataTypeSupport_get_type_name(void);

/* Register the type with the participant under type_name (the participant keeps its own copy of
 * the type's plug-in table). DDS_RETCODE_ERROR for a NULL participant or when the table cannot
 * be made; otherwise the participant's answer (a name registered already: DDS_RETCODE_OK, the
 * first registration stays). */
DDS_ReturnCode_t DDS_ParticipantBuiltinTopicDataTypeSupport_register_type(DDS_DomainParticipant *participant,
                                                                          const char *type_name);
DDS_ReturnCode_t DDS_PublicationBuiltinTopicDataTypeSupport_register_type(DDS_DomainParticipant *participant,
                                                                          const char *type_name);
DDS_ReturnCode_t DDS_SubscriptionBuiltinTopicDataTypeSupport_register_type(DDS_DomainParticipant *participant,
                                                                           const char *type_name);
DDS_ReturnCode_t DDS_TopicBuiltinTopicDataTypeSupport_register_type(DDS_DomainParticipant *participant,
                                                                    const char *type_name);

#ifdef __cplusplus
}
#endif
