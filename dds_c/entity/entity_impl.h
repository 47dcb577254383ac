#pragma once
// The common records of the API's entities and conditions, and the operations the kind-specific
// code builds on. C++ only, inside the API's sources.
//
// Every entity record (participant, publisher, subscriber, topic, writer, reader) starts with
// (the topic: embeds) a DDS_EntityImpl and lives in the user area of its presentation object;
// the entity's status condition comes first, so an entity's address is its status condition's.

#include <cstdint>

#include "dds_c/dds_entity.h"
#include "dds_c/dds_resource_limits_qos.h"
#include "platform/log/log.h"

struct PRESCondition;
struct PRESStatusCondition;
struct REDAExclusiveArea;
struct REDAWorker;

// Entity and condition lines use this bit of the DDS module's submodule mask, topic
// descriptions the topic bit (DDS_SUBMODULE_MASK_TOPIC).
constexpr uint32_t DDS_SUBMODULE_MASK_ENTITY = 0x4;

// The activity-context labels (no line end: they are entries of a context, not lines).
extern const QAVLogMessageTemplate DDS_ACTIVITY_ENTITY_sX;  // "%s(%X)": kind name, entity id
extern const QAVLogMessageTemplate DDS_ACTIVITY_TOPIC_s;    // "T=%s": topic name
// The operation labels pushed after them by the operations of the kinds.
extern const QAVLogMessageTemplate DDS_ACTIVITY_GET_QOS;             // "GET_QOS"
extern const QAVLogMessageTemplate DDS_ACTIVITY_SET_QOS;             // "SET_QOS"
extern const QAVLogMessageTemplate DDS_ACTIVITY_SET_LISTENER;        // "SET_LISTENER"
extern const QAVLogMessageTemplate DDS_ACTIVITY_ASSERT_LIVELINESS;   // "ASSERT_LIVELINESS"
extern const QAVLogMessageTemplate DDS_ACTIVITY_DELETE_CONTAINED;    // "DELETE_CONTAINED"
extern const QAVLogMessageTemplate DDS_ACTIVITY_GET_MATCHED_s;       // "GET_MATCHED %s"
extern const QAVLogMessageTemplate DDS_ACTIVITY_GET_MATCHED_DATA_s;  // "GET_MATCHED %s DATA"
extern const QAVLogMessageTemplate DDS_ACTIVITY_DELETE_s;            // "DELETE %s"
extern const QAVLogMessageTemplate DDS_ACTIVITY_GET_DEFAULT_QOS_s;   // "GET_DEFAULT_QOS %s"
extern const QAVLogMessageTemplate DDS_ACTIVITY_SET_DEFAULT_QOS_s;   // "SET_DEFAULT_QOS %s"
// The entity's lines of its own.
extern const QAVLogMessageTemplate DDS_LOG_LOCK_ENTITY_FAILURE;    // "ERROR: failed to lock entity\n"
extern const QAVLogMessageTemplate DDS_LOG_UNLOCK_ENTITY_FAILURE;  // "ERROR: failed to unlock entity\n"
// The kinds' enabling.
extern const QAVLogMessageTemplate DDS_ENTITY_LOG_ENABLED;               // "enabled\n"
extern const QAVLogMessageTemplate DDS_ENTITY_LOG_PARENT_NOT_ENABLED_s;  // "ERROR: %s is not enabled\n"

// The object id an entity that is not enabled is labelled with.
constexpr uint32_t DDS_ENTITY_OBJECT_ID_UNKNOWN = 0xFFFF;

typedef DDS_ReturnCode_t (*DDS_EntityEnableFunction)(DDS_Entity *entity);
typedef DDS_StatusMask (*DDS_EntityGetStatusChangesFunction)(DDS_Entity *entity);
typedef DDS_Boolean (*DDS_EntityIsEnabledFunction)(DDS_Entity *entity);
typedef DDS_InstanceHandle_t *(*DDS_EntityGetInstanceHandleFunction)(DDS_InstanceHandle_t *handleOut,
                                                                     DDS_Entity *entity);

struct DDS_ConditionImpl {
    PRESCondition *presentation_condition;  // holds the trigger value
    void *user_object;                      // the C++ wrapper of the condition, or NULL
    // Through which the calling thread's worker is found; fetched from the singleton on first
    // use when NULL.
    DDS_DomainParticipantFactory *participant_factory;
};

struct DDS_StatusConditionImpl {
    DDS_Condition as_condition;  // its presentation condition is the presentation entity's
    DDS_Entity *entity;          // the owner
};

struct DDS_EntityImpl {
    DDS_StatusCondition status_condition;  // first: the entity's address is its status condition's
    void *user_object;                     // start of the user-object area, or NULL
    REDAExclusiveArea *exclusive_area;     // guards the entity, or NULL
    DDS_DomainParticipant *participant;    // the owner; NULL in the participant's own record
    DDS_EntityEnableFunction enable;
    DDS_EntityGetStatusChangesFunction get_status_changes;
    DDS_EntityIsEnabledFunction is_enabled;
    DDS_EntityGetInstanceHandleFunction get_instance_handle;
    DDS_DomainParticipantFactory *participant_factory;
};

// The kind of a topic description.
constexpr int32_t DDS_TOPIC_DESCRIPTION_KIND_TOPIC = 0;
constexpr int32_t DDS_TOPIC_DESCRIPTION_KIND_CONTENT_FILTERED = 2;

struct DDS_TopicDescriptionImpl {
    int32_t _kind;             // DDS_TOPIC_DESCRIPTION_KIND_*; anything else is refused
    void *presentation_topic;  // PRESTopic, or PRESContentFilteredTopic for kind 2
    DDS_DomainParticipant *participant;
    void *user_object;               // of the owning record: where the description's wrapper lives
    int32_t key_kind;                // the type plug-in's: 0 without key
    const char *endpoint_type_name;  // the type plug-in's type name, or NULL
};

// ---- entities ----

// Stores the callbacks, the factory, the user object and the area; no participant. Then the
// status condition over the presentation entity's. For the participant's own record.
void DDS_Entity_initializeI(DDS_Entity *entity, DDS_DomainParticipantFactory *factory,
                            DDS_EntityEnableFunction enable,
                            DDS_EntityGetStatusChangesFunction getStatusChanges,
                            DDS_EntityIsEnabledFunction isEnabled,
                            DDS_EntityGetInstanceHandleFunction getInstanceHandle, void *presentationEntity,
                            void *userObject, REDAExclusiveArea *exclusiveArea);
// The same with the participant's factory, then the participant set: every entity a participant
// owns.
void DDS_DomainEntity_initializeI(DDS_Entity *entity, DDS_DomainParticipant *participant,
                                  DDS_EntityEnableFunction enable,
                                  DDS_EntityGetStatusChangesFunction getStatusChanges,
                                  DDS_EntityIsEnabledFunction isEnabled,
                                  DDS_EntityGetInstanceHandleFunction getInstanceHandle,
                                  void *presentationEntity, void *userObject,
                                  REDAExclusiveArea *exclusiveArea);
DDS_Boolean DDS_Entity_is_enabledI(DDS_Entity *entity);
DDS_DomainParticipantFactory *DDS_Entity_get_participant_factoryI(DDS_Entity *entity);
REDAWorker *DDS_DomainEntity_get_workerI(DDS_Entity *entity);
// guid: four host-order words read big-endian from the GUID's sixteen octets.
DDS_EntityKind DDS_Entity_get_kind_from_guidI(const uint32_t guid[4]);
const char *DDS_Entity_kind_to_stringI(DDS_EntityKind kind);
// Enter and leave the entity's exclusive area with the calling thread's worker; OK without area.
DDS_ReturnCode_t DDS_Entity_lockI(DDS_Entity *entity);
DDS_ReturnCode_t DDS_Entity_unlockI(DDS_Entity *entity);
// Pushes the participant's entry and the entity's "%s(%X)"; returns the context to pop (the
// worker), NULL when the thread has no logger context.
REDAWorker *DDS_Entity_push_activity_contextI(DDS_Entity *entity, REDAWorker *worker);
void DDS_Entity_pop_activity_contextI(REDAWorker *context);
// The listener re-entry guard around a user callback of the entity.
DDS_Boolean DDS_Entity_set_callback_infoI(DDS_Entity *entity, int32_t statusKind,
                                          DDS_Boolean recursionAllowed, REDAWorker *worker);
DDS_Boolean DDS_Entity_clear_callback_infoI(DDS_Entity *entity, REDAWorker *worker);
void *DDS_Entity_get_user_objectI(DDS_Entity *entity);
// The start every record finalizer shares: false for an entity whose record was never built (its
// creation failed half-way: no participant); otherwise the wrapper layer hears of the deletion
// through onDelete (a DDS_EntityOnDeleteHook, or NULL), except for the middleware's own entities.
DDS_Boolean DDS_Entity_begin_finalizeI(DDS_Entity *entity, const void *onDelete, REDAWorker *argument);

// Where the user-object area starts in the block at record that holds a kind's record of
// recordSize octets and its area, by the participant's settings for the kind; NULL without area
// (size < 1). The block's size and alignment are DDS_UserObjectSettings_get_record_sizeI's and
// DDS_Entity_get_user_object_alignmentI's (dds_c/qos/resource_limits_qos_presentation.h).
void *DDS_Entity_get_user_object_pointerI(void *record, DDS_Long recordSize,
                                          const DDS_UserObjectSettings_t *settings);

// ---- conditions ----

void DDS_Condition_initializeI(DDS_Condition *condition, DDS_DomainParticipantFactory *factory,
                               PRESCondition *presentationCondition);
void DDS_Condition_set_user_objectI(DDS_Condition *condition, void *userObject);
DDS_DomainParticipantFactory *DDS_Condition_get_factoryI(DDS_Condition *condition);
REDAWorker *DDS_Condition_get_workerI(DDS_Condition *condition);

// Over the status condition that the presentation entity (topic, group or endpoint) embeds;
// every status but 0x40000000 enabled.
void DDS_StatusCondition_initialize(DDS_StatusCondition *condition, DDS_Entity *entity,
                                    void *presentationEntity);
// lockEntity: take the entity lock (when enabled) so that the mask and the entity's present
// changes are consistent.
DDS_ReturnCode_t DDS_StatusCondition_set_enabled_statusesI(DDS_StatusCondition *condition,
                                                           DDS_StatusMask mask, DDS_Boolean lockEntity);
// The status condition a presentation topic, group or endpoint embeds, found by the kind of its
// GUID; NULL for any other object.
PRESStatusCondition *DDS_PresentationEntity_get_status_conditionI(void *presentationEntity);

// ---- topic descriptions ----

// The topic name is not kept: it is read from the presentation topic on each call.
void DDS_TopicDescription_initializeI(DDS_TopicDescription *description, DDS_DomainParticipant *participant,
                                      int32_t kind, const char *topicName, const char *typeName,
                                      void *presentationTopic, void *userObject);
DDS_Boolean DDS_TopicDescription_is_content_filteredI(const DDS_TopicDescription *description);
// Pushes "T=%s" with the topic name on context (a worker); NULL context does nothing.
void DDS_TopicDescription_push_activity_contextI(DDS_TopicDescription *description, REDAWorker *context);
void DDS_TopicDescription_pop_activity_contextI(REDAWorker *context);

// ---- labelling an operation's log lines ----

// While alive, the calling worker's log lines carry the entity's labels: the participant's
// entry, "%s(%X)", "T=%s" when a topic description is given, then the operation's label when
// one is given. Leaving the scope pops them in reverse order, whichever way the operation
// returns. A thread without logger context gets no labels and nothing to pop.
class DDS_EntityActivityGuard {
public:
    DDS_EntityActivityGuard(DDS_Entity *entity, REDAWorker *worker, const QAVLogMessageTemplate *operation,
                            int32_t number = 0, const char *text = nullptr,
                            DDS_TopicDescription *topic = nullptr);
    ~DDS_EntityActivityGuard();
    DDS_EntityActivityGuard(const DDS_EntityActivityGuard &) = delete;
    DDS_EntityActivityGuard &operator=(const DDS_EntityActivityGuard &) = delete;

    REDAWorker *context() const { return context_; }

private:
    REDAWorker *context_;
    bool topicPushed_;
    const QAVLogMessageTemplate *operation_;  // NULL when none was pushed
};
