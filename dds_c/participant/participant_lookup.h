#pragma once
// The participant's lookups that other parts of the API use; the public ones are in
// dds_c/dds_domain_participant.h.

#include "dds_c/dds_domain_participant.h"
#include "wire/cdr/rtps_primitives.h"

// Group kinds: 0 publishers, 1 subscribers. A caller that lists groups locks them, sizes its
// sequence with the count and lists inside the lock (it is re-entrant for the worker).
DDS_ReturnCode_t DDS_DomainParticipant_lock_all_groupsI(DDS_DomainParticipant *participant,
                                                        int32_t groupKind);
DDS_ReturnCode_t DDS_DomainParticipant_unlock_all_groupsI(DDS_DomainParticipant *participant,
                                                          int32_t groupKind);
// 0 on a bad argument (logged).
int32_t DDS_DomainParticipant_get_user_group_countI(DDS_DomainParticipant *participant, int32_t groupKind);

// The topic description of the name: a built-in topic (made, disabled, when create is set and it
// does not exist yet; *created then TRUE), a content-filtered topic or a topic; NULL (logged) for
// a name discovery keeps for itself. created and need_enable may be NULL.
DDS_TopicDescription *DDS_DomainParticipant_lookup_topicdescriptionI(DDS_DomainParticipant *participant,
                                                                     DDS_Boolean *created,
                                                                     DDS_Boolean *need_enable,
                                                                     DDS_Boolean create,
                                                                     const char *topic_name);
// The topic of the name, made disabled with the default topic QoS when missing; two threads that
// ask for the same missing topic make it once.
DDS_Topic *DDS_DomainParticipant_check_and_create_topic_if_no_existI(DDS_DomainParticipant *participant,
                                                                     DDS_Boolean *created,
                                                                     DDS_Boolean *need_enable,
                                                                     const char *topic_name,
                                                                     const char *type_name);
// key must not be NULL.
DDS_Entity *DDS_DomainParticipant_lookup_entityI(DDS_DomainParticipant *participant,
                                                 const DDS_BuiltinTopicKey_t *key);
// The GUID a handle carries: each of its four 4-octet groups read big-endian.
MIGGuid DDS_DomainParticipant_guid_from_handleI(const DDS_InstanceHandle_t *handle);
