// The condition base and the entity's status condition over the presentation layer's.

#include <cstddef>

#include "dds_c/entity/entity_impl.h"
#include "dds_c/entity/participant_factory_services.h"
#include "dds_c/types/dds_log.h"
#include "dds_c/types/presentation_conversions.h"
#include "pres/participant/participant.h"
#include "pres/participant/service.h"
#include "pres/participant/status_condition.h"
#include "pres/participant/topic.h"
#include "pres/service/ps_group.h"
#include "pres/service/ps_local_endpoint.h"
#include "pres/service/ps_service.h"

// Links each API-level condition to its presentation-layer counterpart and forwards reads and mask
// changes to it. Initialising a status condition finds that counterpart from the kind encoded in
// the entity's GUID, then stores pointers in both directions. The operations below dereference the
// stored pointer without a null test, so initialisation must have succeeded first. Later calls
// obtain a worker through the condition's factory before touching the presentation condition, and
// status masks and return codes are converted at the boundary.
#define DDSCondition_logError(method, ...) \
    DDSLog_logIf(DDS_SUBMODULE_MASK_ENTITY, QAVLog_LEVEL_ERROR, method, __VA_ARGS__)

namespace {

// The kind test casts whatever it is given to PRESTopic and reads its GUID. If one of these
// layouts moved the field, the test would read unrelated bytes, so the build stops instead.
static_assert(offsetof(PRESTopic, guid) == offsetof(PRESGroup, guid) &&
                  offsetof(PRESTopic, guid) == offsetof(PRESLocalEndpoint, guid) &&
                  offsetof(PRESTopic, guid) == offsetof(PRESParticipant, guid),
              "participants, topics, groups and endpoints keep their GUID at the same place");

// The GUID every presentation topic, group and endpoint keeps after its state word, as the four
// host-order words the kind test reads.
DDS_EntityKind DDSCondition_kindOfPresentationEntity(const void *presentationEntity) {
    // Participants, topics, groups and endpoints all start {state, GUID}; the topic's layout
    // stands for all.
    const MIGGuid &guid = static_cast<const PRESTopic *>(presentationEntity)->guid;
    const uint32_t words[4] = {guid.prefix.hostId, guid.prefix.appId, guid.prefix.instanceId, guid.objectId};
    return DDS_Entity_get_kind_from_guidI(words);
}

}  // namespace

// The argument must point to the start of a participant, topic, group or endpoint, because its
// GUID is read before the type is known. Null and any other kind give null.
PRESStatusCondition *DDS_PresentationEntity_get_status_conditionI(void *presentationEntity) {
    if (presentationEntity == nullptr) {
        return nullptr;
    }
    switch (DDSCondition_kindOfPresentationEntity(presentationEntity)) {
        case DDS_TOPIC_ENTITY_KIND:
        case DDS_PUBLISHER_ENTITY_KIND:
        case DDS_SUBSCRIBER_ENTITY_KIND:
        case DDS_DATAWRITER_ENTITY_KIND:
        case DDS_DATAREADER_ENTITY_KIND:
            return PRESEntity_getStatusCondition(presentationEntity);
        // A participant holds its status condition as a member, so the result points into the
        // participant and is valid only as long as it is.
        case DDS_PARTICIPANT_ENTITY_KIND:
            return &static_cast<PRESParticipant *>(presentationEntity)->statusCondition;
        default:
            return nullptr;
    }
}

// ---- condition base ----

void DDS_Condition_initializeI(DDS_Condition *condition, DDS_DomainParticipantFactory *factory,
                               PRESCondition *presentationCondition) {
    condition->presentation_condition = presentationCondition;
    condition->participant_factory = factory;
}

// This is the API-level user object. The presentation condition has a separate one, which status
// condition initialisation uses for the link back to the API object.
void DDS_Condition_set_user_objectI(DDS_Condition *condition, void *userObject) {
    condition->user_object = userObject;
}

// A condition initialised with a null factory picks up the singleton on first use and remembers
// it, so later calls skip the lookup.
DDS_DomainParticipantFactory *DDS_Condition_get_factoryI(DDS_Condition *condition) {
    if (condition->participant_factory == nullptr) {
        condition->participant_factory = DDS_DomainParticipantFactory_get_instance();
    }
    return condition->participant_factory;
}

// Only a missing factory is logged here; a null worker is passed on silently, and the callers in
// this file log it.
REDAWorker *DDS_Condition_get_workerI(DDS_Condition *condition) {
    DDS_DomainParticipantFactory *factory = DDS_Condition_get_factoryI(condition);
    if (factory == nullptr) {
        DDSCondition_logError("DDS_Condition_get_workerI", &DDS_LOG_GET_FAILURE_s, "factory");
        return nullptr;
    }
    return DDS_DomainParticipantFactory_get_workerI(factory);
}

// False means either not triggered or failed, so a caller can tell the two apart only from the
// log.
DDS_Boolean DDS_Condition_get_trigger_value(DDS_Condition *self) {
    static const char *const METHOD_NAME = "DDS_Condition_get_trigger_value";
    if (self == nullptr) {
        DDSCondition_logError(METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s, "self");
        return DDS_BOOLEAN_FALSE;
    }
    if (DDS_Condition_get_workerI(self) == nullptr) {
        DDSCondition_logError(METHOD_NAME, &DDS_LOG_GET_FAILURE_s, "worker");
        return DDS_BOOLEAN_FALSE;
    }
    return self->presentation_condition->triggerValue == PRES_CONDITION_TRIGGER_TRUE ? DDS_BOOLEAN_TRUE
                                                                                     : DDS_BOOLEAN_FALSE;
}

// ---- status condition ----

void DDS_StatusCondition_initialize(DDS_StatusCondition *condition, DDS_Entity *entity,
                                    void *presentationEntity) {
    // Looking this up before the parameter test works because a null entity gives a null
    // condition. The one test below then also rejects entities of a kind without a status
    // condition.
    PRESStatusCondition *presentationCondition =
        DDS_PresentationEntity_get_status_conditionI(presentationEntity);
    if (condition == nullptr || entity == nullptr || presentationCondition == nullptr) {
        DDSCondition_logError("DDS_StatusCondition_initialize", &DDS_LOG_BAD_PARAMETER_s, "self");
        return;
    }
    condition->entity = entity;
    // The presentation condition now holds the address of this object, so the object must not be
    // moved or copied elsewhere while that link is in use.
    PRESCondition_setUserObject(&presentationCondition->base, condition);
    DDS_Condition_initializeI(&condition->as_condition, entity->participant_factory,
                              &presentationCondition->base);
    // The base initialiser leaves this field alone, so without this line it would keep whatever
    // the memory held.
    condition->as_condition.user_object = nullptr;
    // This has to come last, as it reads the factory and presentation pointers set above. The
    // entity is not locked, so the mask is stored against an empty set of changes.
    DDS_StatusCondition_set_enabled_statusesI(condition, DDS_STATUS_CONDITION_INITIAL_ENABLED_STATUSES,
                                              DDS_BOOLEAN_FALSE);
}

DDS_ReturnCode_t DDS_StatusCondition_set_enabled_statusesI(DDS_StatusCondition *condition,
                                                           DDS_StatusMask mask, DDS_Boolean lockEntity) {
    static const char *const METHOD_NAME = "DDS_StatusCondition_set_enabled_statusesI";
    if (condition == nullptr) {
        DDSCondition_logError(METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s, "self");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    REDAWorker *worker = DDS_Condition_get_workerI(&condition->as_condition);
    if (worker == nullptr) {
        DDSCondition_logError(METHOD_NAME, &DDS_LOG_GET_FAILURE_s, "worker");
        return DDS_RETCODE_ERROR;
    }
    // The entity's changes are read under its lock so that the trigger computed from them
    // matches the mask being stored.
    DDS_StatusMask currentChanges = 0;
    // An entity that is not enabled is never locked, even on request: lockEntity true with a
    // disabled entity leaves locked false and currentChanges 0.
    const bool locked = lockEntity && DDS_Entity_is_enabledI(condition->entity);
    if (locked) {
        // Returning here leaves the old mask in place, since nothing has been written yet.
        if (DDS_Entity_lockI(condition->entity) != DDS_RETCODE_OK) {
            DDSCondition_logError(METHOD_NAME, &DDS_LOG_LOCK_ENTITY_FAILURE);
            return DDS_RETCODE_ERROR;
        }
        currentChanges = DDS_Entity_get_status_changes(condition->entity);
    }
    // The stored pointer is the address of the base member, so this cast back is valid only while
    // base stays the first member of PRESStatusCondition.
    const int32_t presentationResult = PRESStatusCondition_set_enabled_statuses(
        reinterpret_cast<PRESStatusCondition *>(condition->as_condition.presentation_condition),
        DDS_StatusMask_to_presentation_maskI(mask), DDS_StatusMask_to_presentation_maskI(currentChanges),
        worker);
    // The mask has already been handed over by now, so an unlock failure is only logged and the
    // caller still receives the presentation layer's result.
    if (locked && DDS_Entity_unlockI(condition->entity) != DDS_RETCODE_OK) {
        DDSCondition_logError(METHOD_NAME, &DDS_LOG_UNLOCK_ENTITY_FAILURE);
    }
    return DDS_ReturnCode_from_presentation_return_codeI(presentationResult);
}

DDS_ReturnCode_t DDS_StatusCondition_set_enabled_statuses(DDS_StatusCondition *self, DDS_StatusMask mask) {
    return DDS_StatusCondition_set_enabled_statusesI(self, mask, DDS_BOOLEAN_TRUE);
}

// Zero stands for an empty mask as well as for a failure, which only the log distinguishes.
DDS_StatusMask DDS_StatusCondition_get_enabled_statuses(DDS_StatusCondition *self) {
    static const char *const METHOD_NAME = "DDS_StatusCondition_get_enabled_statuses";
    if (self == nullptr) {
        DDSCondition_logError(METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s, "self");
        return 0;
    }
    if (DDS_Condition_get_workerI(&self->as_condition) == nullptr) {
        DDSCondition_logError(METHOD_NAME, &DDS_LOG_GET_FAILURE_s, "worker");
        return 0;
    }
    return DDS_StatusMask_from_presentation_maskI(PRESStatusCondition_getEnabledStatuses(
        reinterpret_cast<const PRESStatusCondition *>(self->as_condition.presentation_condition)));
}
