// The entity base: kinds from object ids, enabling between the factory's hooks, the entity lock,
// the activity-context labels and the listener re-entry guard.

#include <cstring>

#include "dds_c/dds_builtin_topic_key.h"
#include "dds_c/entity/entity_impl.h"
#include "dds_c/entity/participant_factory_services.h"
#include "dds_c/participant/participant_accessors.h"
#include "dds_c/participant/participant_impl.h"
#include "dds_c/qos/resource_limits_qos_presentation.h"
#include "dds_c/types/dds_log.h"
#include "platform/log/advlog.h"
#include "platform/reda/worker.h"

// Implements the behaviour that entities of differing kinds share, by calling the function
// pointers stored in each record at initialization. An entity either has an owning participant or
// stands for one itself, and that single null test decides where locking, activity labels and the
// listener guard find their participant. Kinds are not stored: they are worked out from the last
// word of the instance handle. The lock and unlock calls, the label push and pop, and the setting
// and clearing of callback information form pairs, and the guard class at the end keeps the label
// pair balanced over a scope.
const QAVLogMessageTemplate DDS_ACTIVITY_ENTITY_sX = {0x020F0002, "%s(%X)"};
const QAVLogMessageTemplate DDS_ACTIVITY_TOPIC_s = {0x020F0003, "T=%s"};
const QAVLogMessageTemplate DDS_ACTIVITY_GET_QOS = {0x020F0005, "GET_QOS"};
const QAVLogMessageTemplate DDS_ACTIVITY_SET_QOS = {0x020F0006, "SET_QOS"};
const QAVLogMessageTemplate DDS_ACTIVITY_SET_LISTENER = {0x020F0008, "SET_LISTENER"};
const QAVLogMessageTemplate DDS_ACTIVITY_ASSERT_LIVELINESS = {0x020F0009, "ASSERT_LIVELINESS"};
const QAVLogMessageTemplate DDS_ACTIVITY_DELETE_CONTAINED = {0x020F000A, "DELETE_CONTAINED"};
const QAVLogMessageTemplate DDS_ACTIVITY_GET_MATCHED_s = {0x020F000B, "GET_MATCHED %s"};
const QAVLogMessageTemplate DDS_ACTIVITY_GET_MATCHED_DATA_s = {0x020F000C, "GET_MATCHED %s DATA"};
const QAVLogMessageTemplate DDS_ACTIVITY_DELETE_s = {0x020F000E, "DELETE %s"};
const QAVLogMessageTemplate DDS_ACTIVITY_GET_DEFAULT_QOS_s = {0x020F000F, "GET_DEFAULT_QOS %s"};
const QAVLogMessageTemplate DDS_ACTIVITY_SET_DEFAULT_QOS_s = {0x020F0010, "SET_DEFAULT_QOS %s"};
const QAVLogMessageTemplate DDS_LOG_LOCK_ENTITY_FAILURE = {0x020F0033, "ERROR: failed to lock entity\n"};
const QAVLogMessageTemplate DDS_LOG_UNLOCK_ENTITY_FAILURE = {0x020F0034, "ERROR: failed to unlock entity\n"};
const QAVLogMessageTemplate DDS_ENTITY_LOG_ENABLED = {0x020F0035, "enabled\n"};
const QAVLogMessageTemplate DDS_ENTITY_LOG_PARENT_NOT_ENABLED_s = {0x020F0036, "ERROR: %s is not enabled\n"};

// Fixes the submodule bit and the error level, so a caller passes only its method name, the
// template and the template's arguments.
#define DDSEntity_logError(method, ...) \
    DDSLog_logIf(DDS_SUBMODULE_MASK_ENTITY, QAVLog_LEVEL_ERROR, method, __VA_ARGS__)

namespace {

// RTPS object ids: the participant's own, and the kind octets that name topics.
constexpr uint32_t DDS_PARTICIPANT_OBJECT_ID = 0x000001C1;
// Compared with the whole octet, not a masked part. The first four differ only in their top two
// bits, while 0x3F counts in that exact form alone: 0x7F matches nothing here and ends up as
// unknown.
constexpr uint8_t DDS_TOPIC_KIND_OCTETS[] = {0x0A, 0x4A, 0x8A, 0xCA, 0x3F};
// Bit of the kind octet that marks the middleware's own entities.
constexpr uint8_t DDS_KIND_OCTET_VENDOR_SPECIFIC = 0x40;

// Indexed directly by the DDS_EntityKind value, so the order must follow that enumeration, with
// the writer last because its value is the upper bound of the lookup. Slot 0 also serves values
// outside the range.
const char *const DDS_ENTITY_KIND_NAMES[] = {"<UNKNOWN>", "Participant", "Pub",   "Sub",
                                             "Topic",     "Reader",      "Writer"};

// The participant whose worker, globals and activity entry an entity uses: its owner, or the
// entity itself when it is the participant (whose record starts with its entity).
DDS_DomainParticipant *DDSEntity_participantOrSelf(DDS_Entity *entity) {
    // The null owner is the only evidence for the cast, so an owned entity must have its
    // participant set before anything here is called on it.
    return entity->participant != nullptr ? entity->participant
                                          : reinterpret_cast<DDS_DomainParticipant *>(entity);
}

// The handle through the kind's callback; nil when the kind gives none.
DDS_InstanceHandle_t DDSEntity_handle(DDS_Entity *entity) {
    // Starts as nil because the callback's return value is ignored: only what it writes through
    // the pointer counts, and without a callback nil is what the caller gets.
    DDS_InstanceHandle_t handle = DDS_HANDLE_NIL;
    if (entity->get_instance_handle != nullptr) {
        entity->get_instance_handle(&handle, entity);
    }
    return handle;
}

// The object id: the handle's last four octets, key octets first, then the kind octet.
uint32_t DDSEntity_objectIdOf(const DDS_InstanceHandle_t &handle) {
    // Each octet is widened to 32 unsigned bits before shifting, since a promoted int would run
    // into its sign bit for a first octet of 0x80 or more. Octets 00 00 01 C1 give 0x000001C1.
    return (static_cast<uint32_t>(handle.value[12]) << 24) | (static_cast<uint32_t>(handle.value[13]) << 16) |
           (static_cast<uint32_t>(handle.value[14]) << 8) | static_cast<uint32_t>(handle.value[15]);
}

}  // namespace

// ---- initialization and accessors ----

void DDS_Entity_initializeI(DDS_Entity *entity, DDS_DomainParticipantFactory *factory,
                            DDS_EntityEnableFunction enable,
                            DDS_EntityGetStatusChangesFunction getStatusChanges,
                            DDS_EntityIsEnabledFunction isEnabled,
                            DDS_EntityGetInstanceHandleFunction getInstanceHandle, void *presentationEntity,
                            void *userObject, REDAExclusiveArea *exclusiveArea) {
    entity->enable = enable;
    entity->get_status_changes = getStatusChanges;
    entity->is_enabled = isEnabled;
    entity->get_instance_handle = getInstanceHandle;
    entity->participant_factory = factory;
    entity->user_object = userObject;
    entity->exclusive_area = exclusiveArea;
    // Null is the mark of a participant's own record, which the helpers above and the vendor check
    // rely on. An owned entity gets its owner only after this function returns.
    entity->participant = nullptr;
    // Done last, so the status condition is handed an entity whose callbacks, factory and area are
    // already filled in.
    DDS_StatusCondition_initialize(&entity->status_condition, entity, presentationEntity);
}

void DDS_DomainEntity_initializeI(DDS_Entity *entity, DDS_DomainParticipant *participant,
                                  DDS_EntityEnableFunction enable,
                                  DDS_EntityGetStatusChangesFunction getStatusChanges,
                                  DDS_EntityIsEnabledFunction isEnabled,
                                  DDS_EntityGetInstanceHandleFunction getInstanceHandle,
                                  void *presentationEntity, void *userObject,
                                  REDAExclusiveArea *exclusiveArea) {
    DDS_Entity_initializeI(entity, DDS_DomainParticipant_get_participant_factoryI(participant), enable,
                           getStatusChanges, isEnabled, getInstanceHandle, presentationEntity, userObject,
                           exclusiveArea);
    // Must follow the base initialization, which clears this field; set earlier, the owner would
    // be lost and the entity would be taken for a participant.
    entity->participant = participant;
}

DDS_Boolean DDS_Entity_is_enabledI(DDS_Entity *entity) {
    // A null entity and a missing callback both read as not enabled, so callers such as the
    // activity labelling need no test of their own.
    return entity != nullptr && entity->is_enabled != nullptr && entity->is_enabled(entity)
               ? DDS_BOOLEAN_TRUE
               : DDS_BOOLEAN_FALSE;
}

DDS_DomainParticipantFactory *DDS_Entity_get_participant_factoryI(DDS_Entity *entity) {
    return entity->participant_factory;
}

REDAWorker *DDS_DomainEntity_get_workerI(DDS_Entity *entity) {
    // Uses the owner directly, without falling back to the entity itself, so it is meant for
    // entities that a participant owns.
    return DDS_DomainParticipant_get_workerI(entity->participant);
}

void *DDS_Entity_get_user_objectI(DDS_Entity *entity) {
    return entity->user_object;
}

void *DDS_Entity_get_user_object_pointerI(void *record, DDS_Long recordSize,
                                          const DDS_UserObjectSettings_t *settings) {
    // A size below one means that no area was reserved. Otherwise the start is counted back from
    // the end of the block: if the size rule gives 128 octets and the area takes 16, it starts at
    // offset 112, and any padding lies between the record and the area.
    if (settings->size < 1) {
        return nullptr;
    }
    // The area is the block's tail, so that it starts where the record-size rule put it.
    return static_cast<char *>(record) +
           (DDS_UserObjectSettings_get_record_sizeI(settings, recordSize) - settings->size);
}

// ---- kinds ----

DDS_EntityKind DDS_Entity_get_kind_from_guidI(const uint32_t guid[4]) {
    // Only the last word matters, and the three before it are never read. Its low octet is the
    // kind; the upper three take part only in the participant test.
    const uint32_t objectId = guid[3];
    const uint8_t kindOctet = static_cast<uint8_t>(objectId & 0xFF);
    // The whole word has to match. Another id that merely ends in 0xC1 passes through all the
    // later tests and comes out as unknown.
    if (objectId == DDS_PARTICIPANT_OBJECT_ID) {
        return DDS_PARTICIPANT_ENTITY_KIND;
    }
    for (uint8_t topicOctet : DDS_TOPIC_KIND_OCTETS) {
        if (kindOctet == topicOctet) {
            return DDS_TOPIC_ENTITY_KIND;
        }
    }
    // Dropping the top two bits lets one test cover all four variants of a kind: 0x02, 0x42, 0x82
    // and 0xC2 all reduce to 0x02 and are writers.
    const uint8_t low6 = kindOctet & 0x3F;
    if (low6 == 0x02 || low6 == 0x03) {
        return DDS_DATAWRITER_ENTITY_KIND;
    }
    // The same reduction for readers: 0xC7 becomes 0x07, and 0xFC becomes 0x3C.
    if (low6 == 0x04 || low6 == 0x07 || low6 == 0x3C || low6 == 0x3D) {
        return DDS_DATAREADER_ENTITY_KIND;
    }
    // Groups are told apart by the low four bits alone, so 0x08 and 0xC8 are both publishers. This
    // wider mask runs after the endpoint tests, none of whose values end in 8 or 9.
    const uint8_t low4 = kindOctet & 0x0F;
    if (low4 == 0x08) {
        return DDS_PUBLISHER_ENTITY_KIND;
    }
    // 0x3E is compared as a whole octet because its low four bits are not 9; a variant such as
    // 0x7E is therefore unknown.
    if (low4 == 0x09 || kindOctet == 0x3E) {
        return DDS_SUBSCRIBER_ENTITY_KIND;
    }
    return DDS_UNKNOWN_ENTITY_KIND;
}

const char *DDS_Entity_kind_to_stringI(DDS_EntityKind kind) {
    // Made signed so that a negative value is caught by the range test instead of indexing before
    // the table.
    const int32_t index = static_cast<int32_t>(kind);
    return index >= 0 && index <= static_cast<int32_t>(DDS_DATAWRITER_ENTITY_KIND)
               ? DDS_ENTITY_KIND_NAMES[index]
               : DDS_ENTITY_KIND_NAMES[0];
}

DDS_EntityKind DDS_Entity_get_entity_kind(DDS_Entity *self) {
    static const char *const METHOD_NAME = "DDS_Entity_get_entity_kind";
    if (self == nullptr) {
        DDSEntity_logError(METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s, "self");
        return DDS_UNKNOWN_ENTITY_KIND;
    }
    const DDS_InstanceHandle_t handle = DDSEntity_handle(self);
    // Covers both a kind without a handle callback and a callback that left the handle nil. The
    // caller sees the same unknown kind as for an unrecognised octet; only the log line tells them
    // apart.
    if (DDS_InstanceHandle_equals(&handle, &DDS_HANDLE_NIL)) {
        DDSEntity_logError(METHOD_NAME, &DDS_LOG_GET_FAILURE_s, "instance_handle");
        return DDS_UNKNOWN_ENTITY_KIND;
    }
    DDS_BuiltinTopicKey_t key;
    // The handle's octets become four host-order words here, which is the form the kind lookup
    // expects, with the object id in the last one.
    DDS_BuiltinTopicKey_from_guidI(&key, handle.value);
    return DDS_Entity_get_kind_from_guidI(key.value);
}

DDS_Boolean DDS_Entity_is_vendor_specific(DDS_Entity *self) {
    static const char *const METHOD_NAME = "DDS_Entity_is_vendor_specific";
    if (self == nullptr) {
        DDSEntity_logError(METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s, "self");
        return DDS_BOOLEAN_FALSE;
    }
    // No owner means that this is a participant, so the participant code answers and the kind
    // octet is not consulted.
    if (self->participant == nullptr) {
        return DDS_DomainParticipant_is_vendor_specific_entityI(
            reinterpret_cast<DDS_DomainParticipant *>(self));
    }
    // Tested here although the handle helper copes with a missing callback: its nil result would
    // pass the bit test below as an ordinary false, with nothing logged.
    if (self->get_instance_handle == nullptr) {
        DDSEntity_logError(METHOD_NAME, &DDS_LOG_GET_FAILURE_s, "instance_handle");
        return DDS_BOOLEAN_FALSE;
    }
    const DDS_InstanceHandle_t handle = DDSEntity_handle(self);
    // Octet 15 is the kind octet, the low end of the object id. 0xC2 has bit 0x40 set and gives
    // true; 0x02 and 0x82 do not.
    return (handle.value[15] & DDS_KIND_OCTET_VENDOR_SPECIFIC) != 0 ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
}

// ---- the public operations every kind shares ----

DDS_ReturnCode_t DDS_Entity_enable(DDS_Entity *self) {
    if (self == nullptr) {
        DDSEntity_logError("DDS_Entity_enable", &DDS_LOG_BAD_PARAMETER_s, "self");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    // A record without a factory falls back to the singleton, so the hooks can still be looked up.
    DDS_DomainParticipantFactory *factory = self->participant_factory != nullptr
                                                ? self->participant_factory
                                                : DDS_DomainParticipantFactory_get_instance();
    const DDS_EntityHookRecord *hooks = DDS_DomainParticipantFactory_get_participant_listener(factory);
    // Whatever the first hook returns is handed unchanged to the second, which lets the pair share
    // state for one call. It stays null when there is no first hook.
    void *beforeValue = nullptr;
    if (hooks->before_enable != nullptr) {
        beforeValue = hooks->before_enable(self, hooks->hook_data);
    }
    if (self->enable == nullptr) {
        return DDS_RETCODE_OK;
    }
    const DDS_ReturnCode_t result = self->enable(self);
    // Runs after a failed enable as well, and learns of the failure from the result. The hook
    // cannot change what the caller receives.
    if (hooks->after_enable != nullptr) {
        hooks->after_enable(self, result, beforeValue, hooks->hook_data);
    }
    return result;
}

DDS_StatusCondition *DDS_Entity_get_statuscondition(DDS_Entity *self) {
    if (self == nullptr) {
        DDSEntity_logError("DDS_Entity_get_statuscondition", &DDS_LOG_BAD_PARAMETER_s, "self");
        return nullptr;
    }
    // Points into the entity's record, so it is valid only as long as the entity is and must not
    // be freed by itself.
    return &self->status_condition;
}

DDS_StatusMask DDS_Entity_get_status_changes(DDS_Entity *self) {
    if (self == nullptr) {
        DDSEntity_logError("DDS_Entity_get_status_changes", &DDS_LOG_BAD_PARAMETER_s, "self");
        return 0;
    }
    // Zero stands for no changes, but also for a kind without the callback.
    return self->get_status_changes != nullptr ? self->get_status_changes(self) : 0;
}

DDS_InstanceHandle_t DDS_Entity_get_instance_handle(DDS_Entity *self) {
    if (self == nullptr) {
        DDSEntity_logError("DDS_Entity_get_instance_handle", &DDS_LOG_BAD_PARAMETER_s, "self");
        return DDS_HANDLE_NIL;
    }
    return DDSEntity_handle(self);
}

// ---- the entity lock ----

DDS_ReturnCode_t DDS_Entity_lockI(DDS_Entity *entity) {
    static const char *const METHOD_NAME = "DDS_Entity_lockI";
    // Without an area there is nothing to enter, and the unlock makes the same test, so callers
    // can pair the two without checking.
    if (entity->exclusive_area == nullptr) {
        return DDS_RETCODE_OK;
    }
    DDS_DomainParticipant *participant = DDSEntity_participantOrSelf(entity);
    REDAWorker *worker = DDS_DomainParticipant_get_workerI(participant);
    if (worker == nullptr) {
        DDSEntity_logError(METHOD_NAME, &DDS_LOG_GET_s, "NULL worker");
        return DDS_RETCODE_ERROR;
    }
    // Asked before entering, so that a refused lock order comes back as an illegal operation,
    // distinct from the plain error of a failed enter. In both cases the area is not held and the
    // caller must not unlock.
    if (!DDS_DomainParticipant_is_operation_legalI(participant, entity->exclusive_area, DDS_BOOLEAN_FALSE,
                                                   nullptr, worker)) {
        DDSEntity_logError(METHOD_NAME, &DDS_LOG_ILLEGAL_OPERATION);
        return DDS_RETCODE_ILLEGAL_OPERATION;
    }
    if (!REDAWorker_enterExclusiveArea(worker, nullptr, entity->exclusive_area)) {
        DDSEntity_logError(METHOD_NAME, &DDS_LOG_FAILURE_s, "lock");
        return DDS_RETCODE_ERROR;
    }
    return DDS_RETCODE_OK;
}

DDS_ReturnCode_t DDS_Entity_unlockI(DDS_Entity *entity) {
    static const char *const METHOD_NAME = "DDS_Entity_unlockI";
    if (entity->exclusive_area == nullptr) {
        return DDS_RETCODE_OK;
    }
    // The worker is looked up again rather than remembered from the lock, so the unlock has to run
    // on the thread that locked.
    REDAWorker *worker = DDS_DomainParticipant_get_workerI(DDSEntity_participantOrSelf(entity));
    if (worker == nullptr) {
        DDSEntity_logError(METHOD_NAME, &DDS_LOG_GET_s, "NULL worker");
        return DDS_RETCODE_ERROR;
    }
    return REDAWorker_leaveExclusiveArea(worker, nullptr, entity->exclusive_area) ? DDS_RETCODE_OK
                                                                                  : DDS_RETCODE_ERROR;
}

// ---- activity context ----

REDAWorker *DDS_Entity_push_activity_contextI(DDS_Entity *entity, REDAWorker *worker) {
    // The placeholder stays unless the entity is enabled, and the handle is read for the label's
    // number only then.
    uint32_t objectId = DDS_ENTITY_OBJECT_ID_UNKNOWN;
    if (DDS_Entity_is_enabledI(entity)) {
        objectId = DDSEntity_objectIdOf(DDSEntity_handle(entity));
    }
    // The participant's entry goes on first, so the entity's label nests inside it. A null result
    // means no context was obtained, and then no label is added.
    REDAWorker *context =
        DDS_DomainParticipant_push_activity_contextI(DDSEntity_participantOrSelf(entity), worker);
    if (context != nullptr) {
        // The number and the text travel as separate arguments, whatever their order in the
        // template. An enabled writer with object id 0x00000102 is labelled Writer(102), and one
        // not yet enabled Writer(FFFF).
        ADVLOGLogger_enterContext(context, &DDS_ACTIVITY_ENTITY_sX, static_cast<int32_t>(objectId),
                                  DDS_Entity_kind_to_stringI(DDS_Entity_get_entity_kind(entity)));
    }
    return context;
}

void DDS_Entity_pop_activity_contextI(REDAWorker *context) {
    if (context == nullptr) {
        return;
    }
    // Undoes the push from the inside out: the entity's label has to go before the participant's
    // entry beneath it.
    ADVLOGLogger_leaveContext(context, &DDS_ACTIVITY_ENTITY_sX);
    DDS_DomainParticipant_pop_activity_contextI(context);
}

DDS_EntityActivityGuard::DDS_EntityActivityGuard(DDS_Entity *entity, REDAWorker *worker,
                                                 const QAVLogMessageTemplate *operation, int32_t number,
                                                 const char *text, DDS_TopicDescription *topic)
    : context_(DDS_Entity_push_activity_contextI(entity, worker)), topicPushed_(false), operation_(nullptr) {
    if (context_ == nullptr) {
        return;
    }
    if (topic != nullptr) {
        DDS_TopicDescription_push_activity_contextI(topic, context_);
        topicPushed_ = true;
    }
    // The operation is remembered only if its label was really entered, so the destructor never
    // removes an entry that belongs to someone else.
    if (operation != nullptr && ADVLOGLogger_enterContext(context_, operation, number, text) != nullptr) {
        operation_ = operation;
    }
}

DDS_EntityActivityGuard::~DDS_EntityActivityGuard() {
    // A null context means that the constructor stopped before pushing anything.
    if (context_ == nullptr) {
        return;
    }
    if (operation_ != nullptr) {
        ADVLOGLogger_leaveContext(context_, operation_);
    }
    if (topicPushed_) {
        DDS_TopicDescription_pop_activity_contextI(context_);
    }
    DDS_Entity_pop_activity_contextI(context_);
}

// ---- listener re-entry guard ----

DDS_Boolean DDS_Entity_set_callback_infoI(DDS_Entity *entity, int32_t statusKind,
                                          DDS_Boolean recursionAllowed, REDAWorker *worker) {
    // The flag is inverted on the way down, since the participant's function takes the opposite
    // sense: recursion allowed is passed as false.
    return DDS_DomainParticipant_set_callback_infoI(
        DDSEntity_participantOrSelf(entity), entity, entity->exclusive_area, statusKind,
        recursionAllowed ? DDS_BOOLEAN_FALSE : DDS_BOOLEAN_TRUE, worker);
}

DDS_Boolean DDS_Entity_clear_callback_infoI(DDS_Entity *entity, REDAWorker *worker) {
    // Takes no status kind or area: the participant and the worker alone identify what to clear,
    // so pass the worker that was given when it was set.
    return DDS_DomainParticipant_clear_callback_infoI(DDSEntity_participantOrSelf(entity), worker);
}

DDS_Boolean DDS_Entity_begin_finalizeI(DDS_Entity *entity, const void *onDelete, REDAWorker *argument) {
    // A participant's own record has no owner either and also gets false, so this start suits only
    // entities that a participant owns.
    if (entity == nullptr || entity->participant == nullptr) {
        return DDS_BOOLEAN_FALSE;
    }
    // The pointer arrives untyped and is read as a hook record without any check, so callers must
    // pass exactly that type or null.
    const auto *hook = static_cast<const DDS_EntityOnDeleteHook *>(onDelete);
    // The vendor check comes last, so the handle is fetched only when there is a hook to call. The
    // hook receives the user object before the caller goes on with finalizing.
    if (hook != nullptr && hook->on_delete != nullptr && !DDS_Entity_is_vendor_specific(entity)) {
        hook->on_delete(hook->context, entity->user_object, argument);
    }
    return DDS_BOOLEAN_TRUE;
}
