#pragma once
/* What every entity of the C API shares: enabling, the status condition and its enabled
 * statuses, the status changes, the instance handle and the kind of an entity; the trigger value
 * of a condition; the name, type names, key kind and participant of a topic description.
 * C99 and C++. The records themselves are internal; callers hold pointers only. */

#include "dds_c/dds_basic.h"
#include "dds_c/dds_entity_types.h"
#include "dds_c/dds_status.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct DDS_EntityImpl DDS_Entity;
typedef struct DDS_ConditionImpl DDS_Condition;
typedef struct DDS_StatusConditionImpl DDS_StatusCondition;
typedef struct DDS_TopicDescriptionImpl DDS_TopicDescription;
typedef struct DDS_DomainParticipantFactoryImpl DDS_DomainParticipantFactory;

/* The kind of an entity, as its RTPS object id tells it. */
typedef enum DDS_EntityKind {
    DDS_UNKNOWN_ENTITY_KIND = 0,
    DDS_PARTICIPANT_ENTITY_KIND = 1,
    DDS_PUBLISHER_ENTITY_KIND = 2,
    DDS_SUBSCRIBER_ENTITY_KIND = 3,
    DDS_TOPIC_ENTITY_KIND = 4,
    DDS_DATAREADER_ENTITY_KIND = 5,
    DDS_DATAWRITER_ENTITY_KIND = 6
} DDS_EntityKind;

/* Every status but 0x40000000 (destination unreachable): what a status condition starts with. */
#define DDS_STATUS_CONDITION_INITIAL_ENABLED_STATUSES ((DDS_StatusMask)0xBFFFFFFFu)

/* Runs the factory's before- and after-enable hooks around the kind's own enabling. An entity
 * whose kind has nothing to enable is enabled at once (and the after hook is not run). */
DDS_ReturnCode_t DDS_Entity_enable(DDS_Entity *self);
DDS_StatusCondition *DDS_Entity_get_statuscondition(DDS_Entity *self);
/* The statuses changed since they were last read; 0 for an entity whose kind has none. */
DDS_StatusMask DDS_Entity_get_status_changes(DDS_Entity *self);
/* DDS_HANDLE_NIL for an entity whose kind gives no handle. */
DDS_InstanceHandle_t DDS_Entity_get_instance_handle(DDS_Entity *self);
/* TRUE for the middleware's internal entities (bit 0x40 of the kind octet; a participant
 * answers with its own QoS flag). */
DDS_Boolean DDS_Entity_is_vendor_specific(DDS_Entity *self);
DDS_EntityKind DDS_Entity_get_entity_kind(DDS_Entity *self);

DDS_Boolean DDS_Condition_get_trigger_value(DDS_Condition *self);

DDS_StatusMask DDS_StatusCondition_get_enabled_statuses(DDS_StatusCondition *self);
DDS_ReturnCode_t DDS_StatusCondition_set_enabled_statuses(DDS_StatusCondition *self, DDS_StatusMask mask);

/* The names are read from the presentation layer on each call. */
const char *DDS_TopicDescription_get_name(DDS_TopicDescription *self);
const char *DDS_TopicDescription_get_type_name(DDS_TopicDescription *self);
const char *DDS_TopicDescription_get_endpoint_type_name(DDS_TopicDescription *self);
/* 0 for a type without key, non-zero for a keyed one. */
DDS_ReturnCode_t DDS_TopicDescription_get_key_kind(DDS_TopicDescription *self, DDS_Long *key_kind);
DDS_DomainParticipant *DDS_TopicDescription_get_participant(DDS_TopicDescription *self);

#ifdef __cplusplus
}
#endif
