// The participant's lists and lookups of its own entities. They read the presentation layer's
// tables under that layer's locks and hand back the API records the presentation objects carry
// as their user objects. The list operations hold the service's (participant's) exclusive area
// from the lock to the unlock, so the groups (topics) cannot change while they are copied; the
// lock is re-entrant for the worker, so a caller may lock, size its sequence and list inside.

#include "dds_c/participant/participant_lookup.h"
#include "dds_c/dds_domain_participant.h"
#include "dds_c/dds_participant_default_qos.h"
#include "dds_c/entity/content_filtered_topic_impl.h"
#include "dds_c/entity/entity_impl.h"
#include "dds_c/entity/topic_impl.h"
#include "dds_c/participant/participant_accessors.h"
#include "dds_c/participant/participant_create_internal.h"
#include "dds_c/participant/participant_entities.h"
#include "dds_c/participant/participant_impl.h"
#include "dds_c/participant/participant_list_fill.h"
#include "dds_c/types/dds_log.h"
#include "dds_c/types/presentation_conversions.h"
#include "disc/builtin/discovery_properties.h"
#include "platform/reda/worker.h"
#include "pres/participant/content_filtered_topic.h"
#include "pres/participant/topic.h"
#include "pres/service/ps_group.h"

namespace {

// Activity labels for the calls below. They go to a DDS_ParticipantActivityGuard for the length of
// a call, unlike the templates after them, which are logged as errors. The FIND one takes the
// topic name as its argument.
const QAVLogMessageTemplate DDS_ACTIVITY_GET_PUBS = {0x020F3F01, "GET_PUBS"};
const QAVLogMessageTemplate DDS_ACTIVITY_GET_SUBS = {0x020F3F02, "GET_SUBS"};
const QAVLogMessageTemplate DDS_ACTIVITY_FIND_TOPIC_s = {0x020F3F03, "FIND Topic(%s)"};
const QAVLogMessageTemplate DDS_ACTIVITY_LOOKUP_ENTITY = {0x020F3F04, "LOOKUP ENTITY"};
const QAVLogMessageTemplate DDS_LOOKUP_LOG_RESERVED_NAME_s = {0x020F3F05, "reserved topic name: %s\n"};
const QAVLogMessageTemplate DDS_LOOKUP_LOG_WORKER_EA_s = {0x020F3F06, "worker %s !EA\n"};
const QAVLogMessageTemplate DDS_LOOKUP_LOG_LOCK_ENTITY = {0x020F3F07, "ERROR: failed to lock entity\n"};
const QAVLogMessageTemplate DDS_LOOKUP_LOG_UNLOCK_ENTITY = {0x020F3F08, "ERROR: failed to unlock entity\n"};

// Group kinds of these operations (0 publishers, 1 subscribers) and the presentation's.
constexpr int32_t DDS_GROUP_KIND_PUBLISHER = 0;
// Callers pass these small API kinds, which are not the presentation's numbers: 1 means
// subscribers here and readers there, but publishers are 0 here and writers are 2 there. A kind
// must go through DDSLookup_groupKind before it reaches the presentation layer.
constexpr int32_t DDS_GROUP_KIND_SUBSCRIBER = 1;
constexpr int32_t PRES_GROUP_KIND_WRITER = 2;
constexpr int32_t PRES_GROUP_KIND_READER = 1;
// The entity kinds that PRESPsService_getNextGroup is asked for: 8 for a user writer group
// (publisher) and 9 for a user reader group (subscriber), as RTPS numbers them.
constexpr uint32_t RTPS_ENTITY_KIND_WRITER_GROUP = 8;
constexpr uint32_t RTPS_ENTITY_KIND_READER_GROUP = 9;

// Fixes the submodule to the domain and the level to error, so each caller gives only its method
// name, the template and the values the template formats. The arguments must match the template's
// format specifiers.
template <typename... Arguments>
void DDSLookup_log(const char *methodName, const QAVLogMessageTemplate *messageTemplate,
                   Arguments... arguments) {
    DDSLog_logIf(DDS_SUBMODULE_MASK_DOMAIN, QAVLog_LEVEL_ERROR, methodName, messageTemplate, arguments...);
}

// The legality check of these lookups: against the participant's own area, with no entity.
bool DDSLookup_isLegal(DDS_DomainParticipant *participant, const char *methodName) {
    // Every code other than OK becomes false, so the exact reason is lost to the callers: the list
    // operations answer ILLEGAL_OPERATION for all of them, and the lookups answer NULL or FALSE.
    return DDS_DomainParticipant_check_entity_legalI(participant, nullptr, methodName) == DDS_RETCODE_OK;
}

// A handle's 16 octets, each group of four read big-endian, as a GUID.
MIGGuid DDSLookup_guidOfHandle(const DDS_InstanceHandle_t *handle) {
    // Octets 0 to 3 make word 0 and octets 12 to 15 make word 3. The first three words become the
    // GUID's prefix and the last its object id.
    uint32_t words[4];
    for (int i = 0; i < 4; ++i) {
        const unsigned char *octets = handle->value + 4 * i;
        // For example octets 01 02 03 04 give 0x01020304 on a host of either byte order. Each
        // octet is widened to uint32_t before the shift, because an octet of 0x80 or more shifted
        // by 24 as a signed int would reach the sign bit.
        words[i] = (uint32_t{octets[0]} << 24) | (uint32_t{octets[1]} << 16) | (uint32_t{octets[2]} << 8) |
                   uint32_t{octets[3]};
    }
    return MIGGuid{{words[0], words[1], words[2]}, words[3]};
}

// The two numbers that name one kind of group to the presentation layer: presentationKind selects
// what is counted and iterated, entityKind what the iterator hands out. They are kept together so
// that a caller cannot mix a writer kind with a reader one.
struct DDSLookup_GroupKind {
    int32_t presentationKind;
    uint32_t entityKind;
};

// Kind 0 gives {2, 8} and kind 1 gives {1, 9}. Any other number would also be taken as
// subscribers, so the functions that accept a kind from outside check it before they come here.
DDSLookup_GroupKind DDSLookup_groupKind(int32_t groupKind) {
    return groupKind == DDS_GROUP_KIND_PUBLISHER
               ? DDSLookup_GroupKind{PRES_GROUP_KIND_WRITER, RTPS_ENTITY_KIND_WRITER_GROUP}
               : DDSLookup_GroupKind{PRES_GROUP_KIND_READER, RTPS_ENTITY_KIND_READER_GROUP};
}

// Steps 5 to 7 of the group lists: the groups' user objects into the sequence, under the lock.
template <typename Seq, typename T>
DDS_ReturnCode_t DDSLookup_fillGroups(PRESPsService *service, DDSParticipantListFill<Seq, T> &fill,
                                      DDSLookup_GroupKind kind, REDAWorker *worker) {
    // The count is read under the lock that the caller holds, so it describes the same groups that
    // the iteration below walks. Preparing the sequence comes before the iterator is taken, so a
    // failure here has nothing to give back.
    if (!fill.prepare(PRESPsService_getUserGroupCount(service, kind.presentationKind))) {
        return DDS_RETCODE_ERROR;
    }
    int32_t failReason = 0;
    // The cursor taken here must go back through PRESPsService_returnIterator. From this point on
    // there is no early return: failures are put in result and end the loop instead.
    REDACursor *iterator = PRESPsService_getIterator(service, &failReason, kind.presentationKind, worker);
    if (iterator == nullptr) {
        DDSLookup_log(fill.methodName, &DDS_LOG_GET_FAILURE_s, "iterator");
        return DDS_RETCODE_ERROR;
    }
    DDS_ReturnCode_t result = DDS_RETCODE_OK;
    PRESGroup *group;
    // The result is tested before the next group is fetched, so the first failed group or append
    // ends the walk without moving the cursor again. A NULL group ends it with the result still
    // OK.
    while (result == DDS_RETCODE_OK &&
           (group = PRESPsService_getNextGroup(service, &failReason, iterator, kind.entityKind, worker)) !=
               nullptr) {
        // The user object is the API record of the group. The cast holds only when T matches the
        // kind: DDS_Publisher * with the writer kinds, DDS_Subscriber * with the reader kinds.
        auto *record = static_cast<T>(PRESEntity_getUserObject(group));
        // A group without an API record makes the whole list fail instead of being skipped, so a
        // list reported as OK has an entry for each group that was walked.
        if (record == nullptr) {
            DDSLookup_log(fill.methodName, &DDS_LOG_GET_FAILURE_s, "userdata");
            result = DDS_RETCODE_ERROR;
        } else {
            result = fill.append(record);
        }
    }
    PRESPsService_returnIterator(service, iterator);
    return result;
}

// The publisher and subscriber lists: the checks, then the fill between lock and unlock.
template <typename Seq, typename T>
DDS_ReturnCode_t DDSLookup_getGroups(DDS_DomainParticipant *self, Seq *sequence,
                                     const typename DDSParticipantListFill<Seq, T>::Family &family,
                                     int32_t groupKind, const char *sequenceName, const char *methodName) {
    // The arguments are checked before self is dereferenced, and the log names the first one that
    // is missing: with both NULL it says self.
    if (self == nullptr || sequence == nullptr) {
        DDSLookup_log(methodName, &DDS_LOG_BAD_PARAMETER_s, self == nullptr ? "self" : sequenceName);
        return DDS_RETCODE_BAD_PARAMETER;
    }
    PRESPsService *service = self->service.service;
    REDAWorker *worker = DDS_DomainParticipant_get_workerI(self);
    if (service == nullptr || worker == nullptr) {
        DDSLookup_log(methodName, &DDS_LOG_GET_FAILURE_s, service == nullptr ? "service" : "worker");
        return DDS_RETCODE_ERROR;
    }
    // Legality is settled before the lock is taken, so a refused call returns without having
    // touched the service's area and with nothing to unlock.
    if (!DDSLookup_isLegal(self, methodName)) {
        return DDS_RETCODE_ILLEGAL_OPERATION;
    }
    int32_t failReason = 0;
    if (!PRESPsService_lock(service, &failReason, nullptr, worker)) {
        DDSLookup_log(methodName, &DDS_LOG_GET_FAILURE_s, "lock");
        return DDS_RETCODE_ERROR;
    }
    // The fill carries the method name and the message for an unusable sequence, so errors found
    // while filling are logged under the public operation and not under this shared helper.
    DDSParticipantListFill<Seq, T> fill{family, sequence, methodName, "length inconsistent with max_length"};
    DDS_ReturnCode_t result = DDSLookup_fillGroups(service, fill, DDSLookup_groupKind(groupKind), worker);
    // Reached whether the fill succeeded or not, since fillGroups reports failure by its result
    // only. A failed unlock turns even a complete list into ERROR, though the sequence has already
    // been filled.
    if (!PRESPsService_unlock(service, &failReason, nullptr, worker)) {
        DDSLookup_log(methodName, &DDS_LOG_GET_FAILURE_s, "unlock");
        result = DDS_RETCODE_ERROR;
    }
    return result;
}

// The topic counterpart of DDSLookup_fillGroups, with the same order of prepare, iterator, walk
// and return. Topics belong to the presentation participant and not to the service, so the caller
// must hold the participant's lock here.
DDS_ReturnCode_t DDSLookup_fillTopics(PRESParticipant *presentation,
                                      DDSParticipantListFill<DDS_TopicSeq, DDS_Topic *> &fill,
                                      REDAWorker *worker) {
    if (!fill.prepare(PRESParticipant_getUserTopicCount(presentation, worker))) {
        return DDS_RETCODE_ERROR;
    }
    int32_t failReason = 0;
    REDACursor *iterator = PRESParticipant_getTopicIterator(presentation, &failReason, worker);
    if (iterator == nullptr) {
        DDSLookup_log(fill.methodName, &DDS_LOG_GET_FAILURE_s, "iterator");
        return DDS_RETCODE_ERROR;
    }
    DDS_ReturnCode_t result = DDS_RETCODE_OK;
    PRESTopic *topic;
    // PRES_TOPIC_KIND_USER restricts the walk to user topics, in line with the user topic count
    // that the sequence was prepared for above.
    while (result == DDS_RETCODE_OK &&
           (topic = PRESPsService_getNextUserTopic(presentation, &failReason, iterator, PRES_TOPIC_KIND_USER,
                                                   worker)) != nullptr) {
        auto *record = static_cast<DDS_Topic *>(PRESEntity_getUserObject(topic));
        if (record == nullptr) {
            DDSLookup_log(fill.methodName, &DDS_LOG_GET_FAILURE_s, "ddsTopic conversion");
            result = DDS_RETCODE_ERROR;
        } else {
            result = fill.append(record);
        }
    }
    // The cursor came from the participant and not from a service, so no service is named when it
    // is given back. This runs after a failed walk too.
    PRESPsService_returnIterator(nullptr, iterator);
    return result;
}

// Step 4 of the topic-description lookup: a built-in topic, made on demand under the table area.
DDS_TopicDescription *DDSLookup_builtinTopic(DDS_DomainParticipant *self, DDS_Boolean *created,
                                             DDS_Boolean *needEnable, DDS_Boolean create, const char *name,
                                             const char *methodName) {
    // The first look is made without the table area, so a topic that exists already, or a lookup
    // that must not create, never enters the area. Without create a missing topic is simply NULL,
    // with nothing logged.
    DDS_Topic *topic = DDS_Builtin_lookup_topicI(&self->builtin, name);
    if (topic != nullptr || !create) {
        return topic != nullptr ? DDS_Topic_as_topicdescriptionI(topic) : nullptr;
    }
    REDAWorker *worker = DDS_DomainParticipant_get_workerI(self);
    REDAExclusiveArea *area = self->concurrency.table_ea;
    // The worker is tested first, since the area is entered on its behalf. Both failures give the
    // same log line and leave with no area held.
    if (worker == nullptr || !REDAWorker_enterExclusiveArea(worker, nullptr, area)) {
        DDSLookup_log(methodName, &DDS_LOOKUP_LOG_WORKER_EA_s, "tableEA");
        return nullptr;
    }
    // Another thread may have made the topic between the first look and the entry into the area.
    // Looking again inside it keeps a second topic from being made under the same name.
    topic = DDS_Builtin_lookup_topicI(&self->builtin, name);
    if (topic == nullptr) {
        // The topic is made disabled, and need_enable is handed on so that the caller can learn
        // whether it has to enable it. Only the thread that really made the topic reports created
        // as TRUE.
        topic = DDS_DomainParticipant_create_builtin_topic_disabledI(self, name, needEnable);
        if (topic != nullptr && created != nullptr) {
            *created = DDS_BOOLEAN_TRUE;
        }
    }
    // A failure to leave is only logged. The topic exists by now, so its description is still
    // returned.
    if (!REDAWorker_leaveExclusiveArea(worker, nullptr, area)) {
        DDSLookup_log(methodName, &DDS_LOOKUP_LOG_WORKER_EA_s, "table EA");
    }
    return topic != nullptr ? DDS_Topic_as_topicdescriptionI(topic) : nullptr;
}

}  // namespace

// Only the sequence type, the kind and the names differ from get_subscribers; the checks, the lock
// and the fill are shared in DDSLookup_getGroups. A caller that already holds the lock through
// lock_all_groupsI may call this, since the lock is re-entrant for its worker.
DDS_ReturnCode_t DDS_DomainParticipant_get_publishers(DDS_DomainParticipant *self,
                                                      DDS_PublisherSeq *publishers) {
    // The table of sequence operations is the same for every call, so one constant instance serves
    // them all; the fill keeps it as its family.
    static const DDSParticipantListFill<DDS_PublisherSeq, DDS_Publisher *>::Family FAMILY =
        DDS_PARTICIPANT_LIST_FAMILY(DDS_PublisherSeq);
    DDS_ParticipantActivityGuard labels(self, &DDS_ACTIVITY_GET_PUBS);
    return DDSLookup_getGroups<DDS_PublisherSeq, DDS_Publisher *>(self, publishers, FAMILY,
                                                                  DDS_GROUP_KIND_PUBLISHER, "publishers",
                                                                  "DDS_DomainParticipant_get_publishers");
}

// The same path as get_publishers with kind 1, which DDSLookup_groupKind turns into the reader
// group kinds 1 and 9.
DDS_ReturnCode_t DDS_DomainParticipant_get_subscribers(DDS_DomainParticipant *self,
                                                       DDS_SubscriberSeq *subscribers) {
    static const DDSParticipantListFill<DDS_SubscriberSeq, DDS_Subscriber *>::Family FAMILY =
        DDS_PARTICIPANT_LIST_FAMILY(DDS_SubscriberSeq);
    DDS_ParticipantActivityGuard labels(self, &DDS_ACTIVITY_GET_SUBS);
    return DDSLookup_getGroups<DDS_SubscriberSeq, DDS_Subscriber *>(self, subscribers, FAMILY,
                                                                    DDS_GROUP_KIND_SUBSCRIBER, "subscribers",
                                                                    "DDS_DomainParticipant_get_subscribers");
}

// Follows the same steps as DDSLookup_getGroups but stands alone, because topics are guarded by
// the presentation participant's lock and counted and iterated through the participant instead of
// the service.
DDS_ReturnCode_t DDS_DomainParticipant_get_topics(DDS_DomainParticipant *self, DDS_TopicSeq *topics) {
    const char *const METHOD_NAME = "DDS_DomainParticipant_get_topics";
    static const DDSParticipantListFill<DDS_TopicSeq, DDS_Topic *>::Family FAMILY =
        DDS_PARTICIPANT_LIST_FAMILY(DDS_TopicSeq);
    if (self == nullptr || topics == nullptr) {
        DDSLookup_log(METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s, self == nullptr ? "self" : "topics");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    PRESParticipant *presentation = self->presentation.participant;
    REDAWorker *worker = DDS_DomainParticipant_get_workerI(self);
    if (presentation == nullptr || worker == nullptr) {
        DDSLookup_log(METHOD_NAME, &DDS_LOG_GET_FAILURE_s,
                      presentation == nullptr ? "presentation participant" : "worker");
        return DDS_RETCODE_ERROR;
    }
    if (!DDSLookup_isLegal(self, METHOD_NAME)) {
        return DDS_RETCODE_ILLEGAL_OPERATION;
    }
    int32_t failReason = 0;
    // Held from before the count until after the last append. Without it a topic could come or go
    // between sizing the sequence and filling it.
    if (!PRESParticipant_lock(presentation, &failReason, worker)) {
        DDSLookup_log(METHOD_NAME, &DDS_LOG_GET_FAILURE_s, "lock");
        return DDS_RETCODE_ERROR;
    }
    DDSParticipantListFill<DDS_TopicSeq, DDS_Topic *> fill{FAMILY, topics, METHOD_NAME,
                                                           "length inconsistent with max_length"};
    DDS_ReturnCode_t result = DDSLookup_fillTopics(presentation, fill, worker);
    // The unlock runs after a failed fill as well, and its own failure replaces the fill's result
    // with ERROR.
    if (!PRESParticipant_unlock(presentation, &failReason, worker)) {
        DDSLookup_log(METHOD_NAME, &DDS_LOG_GET_FAILURE_s, "unlock");
        result = DDS_RETCODE_ERROR;
    }
    return result;
}

// Locking and unlocking every group of a kind check the same arguments and parts; only the
// service's operation and the word logged on its failure differ.
static DDS_ReturnCode_t DDSLookup_takeAllGroups(
    const char *methodName, DDS_DomainParticipant *participant, int32_t groupKind,
    bool (*operation)(PRESPsService *, int32_t *, void *, REDAWorker *), const char *operationName) {
    // The kind is checked but not passed on: the operation receives only the service and the
    // worker. A lock taken for publishers is therefore the same lock as one taken for subscribers,
    // and it covers both.
    if (participant == nullptr ||
        (groupKind != DDS_GROUP_KIND_PUBLISHER && groupKind != DDS_GROUP_KIND_SUBSCRIBER)) {
        DDSLookup_log(methodName, &DDS_LOG_BAD_PARAMETER_s, participant == nullptr ? "self" : "groupKind");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    PRESPsService *service = participant->service.service;
    REDAWorker *worker = DDS_DomainParticipant_get_workerI(participant);
    int32_t failReason = 0;
    // The tests run from left to right, so the operation is called only when both the service and
    // the worker exist. The log below repeats the order to name the part that failed.
    if (service == nullptr || worker == nullptr || !operation(service, &failReason, nullptr, worker)) {
        DDSLookup_log(methodName, &DDS_LOG_GET_FAILURE_s,
                      service == nullptr ? "service" : (worker == nullptr ? "worker" : operationName));
        return DDS_RETCODE_ERROR;
    }
    return DDS_RETCODE_OK;
}

// Each successful lock needs a matching unlock_all_groupsI from the same worker, after the caller
// has sized its sequence and listed. On any other result nothing is held and the unlock must not
// be called.
DDS_ReturnCode_t DDS_DomainParticipant_lock_all_groupsI(DDS_DomainParticipant *participant,
                                                        int32_t groupKind) {
    return DDSLookup_takeAllGroups("DDS_DomainParticipant_lock_all_groupsI", participant, groupKind,
                                   PRESPsService_lock, "lock");
}

// Gives back one lock_all_groupsI. A failure is reported as ERROR, and the arguments are checked
// as they were for the lock.
DDS_ReturnCode_t DDS_DomainParticipant_unlock_all_groupsI(DDS_DomainParticipant *participant,
                                                          int32_t groupKind) {
    return DDSLookup_takeAllGroups("DDS_DomainParticipant_unlock_all_groupsI", participant, groupKind,
                                   PRESPsService_unlock, "unlock");
}

// A count of 0 means either no groups or a refused call, and only the log tells them apart. No
// lock is taken here, so the number stays true only while the caller holds the groups' lock.
int32_t DDS_DomainParticipant_get_user_group_countI(DDS_DomainParticipant *participant, int32_t groupKind) {
    const char *const METHOD_NAME = "DDS_DomainParticipant_get_user_group_countI";
    if (participant == nullptr ||
        (groupKind != DDS_GROUP_KIND_PUBLISHER && groupKind != DDS_GROUP_KIND_SUBSCRIBER)) {
        DDSLookup_log(METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s, participant == nullptr ? "self" : "groupKind");
        return 0;
    }
    if (participant->service.service == nullptr) {
        DDSLookup_log(METHOD_NAME, &DDS_LOG_GET_FAILURE_s, "service");
        return 0;
    }
    return PRESPsService_getUserGroupCount(participant->service.service,
                                           DDSLookup_groupKind(groupKind).presentationKind);
}

DDS_Topic *DDS_DomainParticipant_find_topic(DDS_DomainParticipant *self, const char *topic_name,
                                            const DDS_Duration_t *timeout) {
    const char *const METHOD_NAME = "DDS_DomainParticipant_find_topic";
    if (self == nullptr || topic_name == nullptr || timeout == nullptr) {
        DDSLookup_log(METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s,
                      self == nullptr ? "self" : (topic_name == nullptr ? "topic_name" : "timeout"));
        return nullptr;
    }
    // A participant that is not enabled is refused before any search, with a log line of its own.
    if (!DDS_DomainParticipant_is_enabledI(self)) {
        DDSLookup_log(METHOD_NAME, &DDS_LOG_NOT_ENABLED);
        return nullptr;
    }
    if (!DDSLookup_isLegal(self, METHOD_NAME)) {
        return nullptr;
    }
    // Made only after the checks, because the label formats topic_name. It stays in place while
    // the search below runs, which is where the call may spend its timeout.
    DDS_ParticipantActivityGuard labels(self, &DDS_ACTIVITY_FIND_TOPIC_s, topic_name);
    QAVClockTime limit;
    DDS_Duration_to_clock_time(timeout, &limit);
    // The search waits for the topic for at most the limit converted from the caller's timeout; a
    // zero timeout asks only for what exists now. No topic within the limit gives NULL with no log
    // line from this function.
    PRESTopic *topic = PRESParticipant_findTopic(self->presentation.participant, topic_name, &limit,
                                                 DDS_DomainParticipant_get_workerI(self));
    return topic != nullptr ? static_cast<DDS_Topic *>(PRESEntity_getUserObject(topic)) : nullptr;
}

// Tries the kinds of topic in a fixed order: built-in, then content-filtered, then plain topic.
// The first kind that matches decides the answer. An unknown name gives NULL, and only a built-in
// topic is ever created here.
DDS_TopicDescription *DDS_DomainParticipant_lookup_topicdescriptionI(DDS_DomainParticipant *self,
                                                                     DDS_Boolean *created,
                                                                     DDS_Boolean *need_enable,
                                                                     DDS_Boolean create,
                                                                     const char *topic_name) {
    const char *const METHOD_NAME = "DDS_DomainParticipant_lookup_topicdescriptionI";
    if (self == nullptr || topic_name == nullptr) {
        DDSLookup_log(METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s, self == nullptr ? "self" : "topic_name");
        return nullptr;
    }
    if (DISCBuiltin_isDiscoveryTopicName(topic_name)) {
        DDSLookup_log(METHOD_NAME, &DDS_LOOKUP_LOG_RESERVED_NAME_s, topic_name);
        return nullptr;
    }
    if (!DDSLookup_isLegal(self, METHOD_NAME)) {
        return nullptr;
    }
    // The flags are cleared only after the checks above have passed, so a refused call leaves them
    // as the caller set them. From here on they are FALSE unless a topic is created.
    if (created != nullptr) {
        *created = DDS_BOOLEAN_FALSE;
    }
    if (need_enable != nullptr) {
        *need_enable = DDS_BOOLEAN_FALSE;
    }
    // A built-in name is settled here for good: when the topic is missing and may not be made, the
    // answer is NULL and the user's topics are not searched.
    if (DDS_Builtin_is_builtin_topicI(topic_name)) {
        return DDSLookup_builtinTopic(self, created, need_enable, create, topic_name, METHOD_NAME);
    }
    REDAWorker *worker = DDS_DomainParticipant_get_workerI(self);
    PRESContentFilteredTopic *filtered =
        PRESParticipant_lookupContentFilteredTopic(self->presentation.participant, topic_name, worker);
    if (filtered != nullptr) {
        // A filtered topic's API record is reached through its first member, not through
        // PRESEntity_getUserObject as for a plain topic. The record already holds its own topic
        // description.
        auto *record = static_cast<DDS_ContentFilteredTopic *>(PRESUtil_getFirstMember(filtered));
        return record != nullptr ? record->as_topicdescription : nullptr;
    }
    PRESTopic *topic = PRESParticipant_lookupTopic(self->presentation.participant, topic_name, worker);
    auto *record = topic != nullptr ? static_cast<DDS_Topic *>(PRESEntity_getUserObject(topic)) : nullptr;
    return record != nullptr ? DDS_Topic_as_topicdescriptionI(record) : nullptr;
}

// Create is TRUE, so looking up the name of a built-in topic can bring that topic into being.
// Neither flag is asked for, so the caller cannot tell a topic just made from an older one.
DDS_TopicDescription *DDS_DomainParticipant_lookup_topicdescription(DDS_DomainParticipant *self,
                                                                    const char *topic_name) {
    return DDS_DomainParticipant_lookup_topicdescriptionI(self, nullptr, nullptr, DDS_BOOLEAN_TRUE,
                                                          topic_name);
}

DDS_Topic *DDS_DomainParticipant_check_and_create_topic_if_no_existI(DDS_DomainParticipant *self,
                                                                     DDS_Boolean *created,
                                                                     DDS_Boolean *need_enable,
                                                                     const char *topic_name,
                                                                     const char *type_name) {
    const char *const METHOD_NAME = "DDS_DomainParticipant_check_and_create_topic_if_no_existI";
    if (self == nullptr || topic_name == nullptr || type_name == nullptr) {
        DDSLookup_log(METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s,
                      self == nullptr ? "self" : (topic_name == nullptr ? "topic_name" : "type_name"));
        return nullptr;
    }
    if (DDS_DomainParticipant_get_workerI(self) == nullptr) {
        DDSLookup_log(METHOD_NAME, &DDS_LOG_GET_FAILURE_s, "worker");
        return nullptr;
    }
    if (!DDSLookup_isLegal(self, METHOD_NAME)) {
        return nullptr;
    }
    if (created != nullptr) {
        *created = DDS_BOOLEAN_FALSE;
    }
    if (need_enable != nullptr) {
        *need_enable = DDS_BOOLEAN_FALSE;
    }
    // Zero seconds and zero nanoseconds: both looks below ask for a topic that exists now and do
    // not wait for one to appear.
    const DDS_Duration_t noWait = {0, 0};
    DDS_Topic *topic = DDS_DomainParticipant_find_topic(self, topic_name, &noWait);
    if (topic != nullptr) {
        return topic;
    }
    // The entity lock makes the second look and the creation one step, so two threads asking for
    // the same missing topic create it once.
    if (DDS_Entity_lockI(&self->as_entity) != DDS_RETCODE_OK) {
        DDSLookup_log(METHOD_NAME, &DDS_LOOKUP_LOG_LOCK_ENTITY);
        return nullptr;
    }
    // This look is the one that decides. A thread that waited for the lock while another made the
    // topic finds it here and returns it with created still FALSE.
    topic = DDS_DomainParticipant_find_topic(self, topic_name, &noWait);
    if (topic == nullptr) {
        // A missing topic gets the default QoS and no listener with an empty mask. It comes back
        // disabled, so a caller that sees need_enable TRUE has to enable it.
        topic = DDS_DomainParticipant_create_topic_disabledI(self, need_enable, topic_name, type_name,
                                                             DDS_TOPIC_QOS_DEFAULT, nullptr, 0);
        if (topic != nullptr && created != nullptr) {
            *created = DDS_BOOLEAN_TRUE;
        }
    }
    // The result no longer depends on the lock, so a failed unlock is logged and the topic is
    // still returned.
    if (DDS_Entity_unlockI(&self->as_entity) != DDS_RETCODE_OK) {
        DDSLookup_log(METHOD_NAME, &DDS_LOOKUP_LOG_UNLOCK_ENTITY);
    }
    return topic;
}

DDS_Entity *DDS_DomainParticipant_lookup_entityI(DDS_DomainParticipant *self,
                                                 const DDS_BuiltinTopicKey_t *key) {
    // The kind is read from the GUID itself, before anything is searched. A participant's own key
    // and a key of unknown kind are turned away here, since neither names an entity contained in
    // the participant.
    const DDS_EntityKind kind = DDS_Entity_get_kind_from_guidI(key->value);
    if (kind == DDS_UNKNOWN_ENTITY_KIND || kind == DDS_PARTICIPANT_ENTITY_KIND) {
        return nullptr;
    }
    if (!DDSLookup_isLegal(self, "DDS_DomainParticipant_lookup_entityI")) {
        return nullptr;
    }
    // The key's four words are taken over in order, three as the prefix and one as the object id.
    // They are already host integers, so no byte order is applied, unlike the octets of a handle.
    const MIGGuid guid = {{key->value[0], key->value[1], key->value[2]}, key->value[3]};
    void *presentation = PRESParticipant_lookupEntity(self->presentation.participant, nullptr, &guid,
                                                      DDS_DomainParticipant_get_workerI(self));
    void *record = presentation != nullptr ? PRESEntity_getUserObject(presentation) : nullptr;
    if (record == nullptr) {
        return nullptr;
    }
    // Every record but the topic's begins with its entity; a topic points at its own.
    return kind == DDS_TOPIC_ENTITY_KIND ? DDS_Topic_as_entityI(static_cast<DDS_Topic *>(record))
                                         : static_cast<DDS_Entity *>(record);
}

DDS_Entity *DDS_DomainParticipant_lookup_entity(DDS_DomainParticipant *self,
                                                const DDS_BuiltinTopicKey_t *key) {
    if (self == nullptr || key == nullptr) {
        DDSLookup_log("DDS_DomainParticipant_lookup_entity", &DDS_LOG_BAD_PARAMETER_s,
                      self == nullptr ? "self" : "key");
        return nullptr;
    }
    DDS_ParticipantActivityGuard labels(self, &DDS_ACTIVITY_LOOKUP_ENTITY);
    return DDS_DomainParticipant_lookup_entityI(self, key);
}

DDS_Boolean DDS_DomainParticipant_contains_entity(DDS_DomainParticipant *self,
                                                  const DDS_InstanceHandle_t *handle) {
    const char *const METHOD_NAME = "DDS_DomainParticipant_contains_entity";
    // A handle that is not marked valid is refused and logged like a NULL one, so FALSE can mean a
    // bad argument as well as an entity that is not here.
    if (self == nullptr || handle == nullptr || !handle->is_valid) {
        DDSLookup_log(METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s, self == nullptr ? "self" : "a-handle");
        return DDS_BOOLEAN_FALSE;
    }
    if (!DDSLookup_isLegal(self, METHOD_NAME)) {
        return DDS_BOOLEAN_FALSE;
    }
    // The question is answered by the GUID alone: no entity is fetched, so an API record plays no
    // part in the result.
    const MIGGuid guid = DDSLookup_guidOfHandle(handle);
    return PRESParticipant_containsEntity(self->presentation.participant, &guid) ? DDS_BOOLEAN_TRUE
                                                                                 : DDS_BOOLEAN_FALSE;
}

MIGGuid DDS_DomainParticipant_guid_from_handleI(const DDS_InstanceHandle_t *handle) {
    // The handle is read without a check for NULL or for is_valid; the caller must have made both.
    return DDSLookup_guidOfHandle(handle);
}
