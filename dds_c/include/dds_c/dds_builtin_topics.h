#pragma once
/* The four built-in topics through which an application reads what discovery found: their
 * names and the names of their data types. A topic name is compared byte for byte, case
 * sensitive, up to its terminating zero. */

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

#ifdef __cplusplus
}
#endif
