// A participant's service objects besides its user entities: the three built-in flow controllers
// and the ones the application makes, the content filter classes ("DDSSQL" and "DDSSTRINGMATCH"
// over the SQL filter, and the application's), and the record of its built-in entities.

#include <cstring>

#include "dds_c/dds_content_filtered_topic.h"
#include "dds_c/dds_discovery_config_qos.h"
#include "dds_c/entity/flow_controller_impl.h"
#include "dds_c/entity/topic_impl.h"
#include "dds_c/participant/participant_accessors.h"
#include "dds_c/participant/participant_create_internal.h"
#include "dds_c/participant/participant_entities.h"
#include "dds_c/participant/participant_impl.h"
#include "dds_c/qos/flow_controller_property.h"
#include "dds_c/sql/sql_filter.h"
#include "dds_c/subscription/data_reader_impl.h"
#include "dds_c/subscription/subscriber_impl.h"
#include "dds_c/types/dds_log.h"
#include "platform/log/advlog.h"
#include "platform/osapi/heap.h"

namespace {

// Each template takes a single string. The CREATE and DELETE entries are given the literal
// "FlowController", the others the name the caller passed: a lookup of "fc1" reads "LOOKUP
// FlowController(fc1)".
const QAVLogMessageTemplate DDS_PARTICIPANT_ACTIVITY_CREATE_s = {0x020F4131, "CREATE %s"};
const QAVLogMessageTemplate DDS_PARTICIPANT_ACTIVITY_DELETE_s = {0x020F4132, "DELETE %s"};
const QAVLogMessageTemplate DDS_PARTICIPANT_ACTIVITY_LOOKUP_FC_s = {0x020F4133, "LOOKUP FlowController(%s)"};
const QAVLogMessageTemplate DDS_PARTICIPANT_ACTIVITY_REGISTER_CF_s = {0x020F4134, "REGISTER_CF %s"};
const QAVLogMessageTemplate DDS_PARTICIPANT_ACTIVITY_LOOKUP_CF_s = {0x020F4135, "LOOKUP_CF(%s)"};
const QAVLogMessageTemplate DDS_PARTICIPANT_ACTIVITY_UNREGISTER_CF_s = {0x020F4136, "UNREGISTER_CF %s"};
// Goes along as the number of the CREATE and DELETE entries; the lookup and filter entries pass 0.
// The templates have no placeholder for a number.
constexpr int32_t DDS_FLOW_CONTROLLER_KIND = 100;
// The reserved kind codes of the built-in subscriber's reader group and of the built-in topics.
constexpr int32_t DDS_BUILTIN_SUBSCRIBER_KIND = 62;
constexpr uint32_t DDS_BUILTIN_TOPIC_KIND = 63;
// The longest filter name accepted, in bytes without the terminator.
constexpr size_t DDS_CONTENT_FILTER_NAME_MAX = 255;

// Only for messages with one string argument, here mostly the name of the bad argument or of the
// object that failed. Messages of another shape go to DDSLog_logIf directly.
void DDSParticipantBuiltin_log(const char *method, const QAVLogMessageTemplate *message, const char *what) {
    DDSLog_logIf(DDS_SUBMODULE_MASK_DOMAIN, QAVLog_LEVEL_ERROR, method, message, what);
}

// The participant's entry, then the operation's; left in reverse by the destructor.
class DDSParticipantActivity {
public:
    // Text is the string for the entry's %s. An instance must live on the stack of the thread that
    // made it, since the entries go on that thread's logger context and come off it when the scope
    // ends.
    DDSParticipantActivity(DDS_DomainParticipant *participant, const QAVLogMessageTemplate *entry,
                           int32_t number, const char *text)
        : entry_(entry) {
        // With a NULL worker the calling thread's is used. A NULL result means that the
        // participant's entry was not pushed; the operation's entry is then left out too, and the
        // operation itself goes on without either.
        worker_ = DDS_DomainParticipant_push_activity_contextI(participant, nullptr);
        if (worker_ != nullptr) {
            ADVLOGLogger_enterContext(worker_, entry, number, text);
        }
    }
    ~DDSParticipantActivity() {
        if (worker_ != nullptr) {
            // The operation's entry has to go first: the participant's is popped only when it is
            // on top, so in the other order it would stay on the stack.
            ADVLOGLogger_leaveContext(worker_, entry_);
            DDS_DomainParticipant_pop_activity_contextI(worker_);
        }
    }
    // A copy would leave the same two entries a second time when it is destroyed.
    DDSParticipantActivity(const DDSParticipantActivity &) = delete;
    DDSParticipantActivity &operator=(const DDSParticipantActivity &) = delete;

private:
    // Kept because leaving the context names the same template that entering it did.
    const QAVLogMessageTemplate *entry_;
    // NULL when nothing was pushed, which tells the destructor to pop nothing.
    REDAWorker *worker_;
};

struct DDSBuiltinFlowController {
    // The address of the name variable rather than its value, so the table does not read the
    // variable when it is initialized; the create and delete loops dereference it when they run.
    const char *const *name;
    DDS_FlowControllerTokenBucketProperty_t bucket;
};

// max_tokens, tokens_added_per_period, tokens_leaked_per_period, period, bytes_per_token.
// The default one lets at most 12 datagrams of 16 KB go every millisecond: a large sample's
// fragments in one burst would overflow a receiver's default socket buffer, and each lost
// fragment costs a round of NACK_FRAG and repair. On Linux that buffer (212,992 octets) holds 12
// datagrams whether they carry 8 KB or 16 KB (it counts each at its kernel allocation, some 17 KB
// for either), so the token, which is also the asynchronous writer's fragment size, is 16 KB:
// twice the data per burst for the same room. The period is short so that a 1 MB sample is paced
// over some 6 ms (some 190 MB/s at most) rather than over periods of 10 ms, where a peer's own
// writer takes a few ms; an idle bucket ends its refill, so the short period costs no wake-ups
// while nothing is sent.
const DDSBuiltinFlowController DDS_BUILTIN_FLOW_CONTROLLERS[3] = {
    {&DDS_DEFAULT_FLOW_CONTROLLER_NAME, {12, 12, 0, {0, 1000000}, 16384}},
    {&DDS_FIXED_RATE_FLOW_CONTROLLER_NAME, {-1, -1, -1, {1, 0}, -1}},
    {&DDS_ON_DEMAND_FLOW_CONTROLLER_NAME, {-1, -1, -1, {0x7fffffff, 0x7fffffffu}, -1}},
};

// Registers the SQL filter's functions under the given name with an environment of its own, so two
// names never share one. Returns 0 on success and 1 when the allocation or the registration fails.
// On success the environment stays allocated, as the registered filter's data.
int DDSParticipantBuiltin_registerSqlFilter(DDS_DomainParticipant *participant, const char *name) {
    DDS_SqlFilterEnvironment *environment = nullptr;
    QAVOsapiHeap_allocateStructure(&environment, DDS_SqlFilterEnvironment);
    if (environment == nullptr) {
        return 1;
    }
    *environment = DDS_SQLFILTER_ENVIRONMENT_TEMPLATE;
    const DDS_ContentFilter filter = {DDS_SqlFilter_compile, DDS_SqlFilter_evaluate, DDS_SqlFilter_finalize,
                                      environment};
    // The last two functions go beyond what the public registration call accepts: an application's
    // filter is registered with NULL in both places.
    if (DDS_ContentFilter_register_filter(participant, name, &filter, DDS_SqlFilter_evaluate_serializedI,
                                          DDS_SqlFilter_get_program_wordI) != DDS_RETCODE_OK) {
        DDSParticipantBuiltin_log("DDS_DomainParticipant_register_sql_filterI", &DDS_LOG_CREATE_FAILURE_s,
                                  "sqlfilter");
        // Without a registration the environment still belongs to this function, so it is released
        // here and on no other path.
        QAVOsapiHeap_freeStructure(environment);
        return 1;
    }
    // One flag serves both built-in names: it is set as soon as either is registered and does not
    // tell which.
    participant->filters_registered = 1;
    return 0;
}

}  // namespace

// Checks the arguments, puts the participant's default in place of the default marker, tests the
// property against the participant and only then creates. NULL is returned for each refusal, and
// nothing has been made by then.
DDS_FlowController *DDS_DomainParticipant_create_flowcontrollerI(
    DDS_DomainParticipant *participant, const char *name, DDS_Boolean builtin,
    const DDS_FlowControllerProperty_t *property) {
    const char *const METHOD_NAME = "DDS_DomainParticipant_create_flowcontrollerI";
    if (participant == nullptr || name == nullptr || property == nullptr) {
        // Reports the first NULL argument in the order self, name, property; with both name and
        // property NULL, the log says "name".
        DDSParticipantBuiltin_log(METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s,
                                  participant == nullptr ? "self"
                                  : name == nullptr      ? "name"
                                                         : "property");
        return nullptr;
    }
    // Comes after the NULL checks because the participant is needed to push its entry. It lasts
    // until the return, so the inconsistency error below is logged inside the CREATE entry.
    DDSParticipantActivity activity(participant, &DDS_PARTICIPANT_ACTIVITY_CREATE_s, DDS_FLOW_CONTROLLER_KIND,
                                    "FlowController");
    // The default is recognized by its address, not by its contents. The swap comes before the
    // consistency test, so the participant's current default is tested like a property the caller
    // supplies.
    if (property == DDS_FLOW_CONTROLLER_PROPERTY_DEFAULT) {
        property = &participant->default_flowcontroller_property;
    }
    // The test also takes the participant's RTPS overhead, so its outcome can depend on the
    // participant and not on the property alone.
    if (!DDS_FlowControllerProperty_is_consistentI(property, participant->rtps_overhead)) {
        DDSLog_logIf(DDS_SUBMODULE_MASK_DOMAIN, QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_INCONSISTENT_QOS);
        return nullptr;
    }
    return DDS_FlowController_createI(participant, name, builtin, property);
}

// DDS_RETCODE_BAD_PARAMETER covers both a NULL argument and a flow controller this participant
// does not know; otherwise the result is that of the destruction.
DDS_ReturnCode_t DDS_DomainParticipant_delete_flowcontroller(DDS_DomainParticipant *participant,
                                                             DDS_FlowController *flow_controller) {
    if (participant == nullptr || flow_controller == nullptr) {
        DDSParticipantBuiltin_log("DDS_DomainParticipant_delete_flowcontroller", &DDS_LOG_BAD_PARAMETER_s,
                                  participant == nullptr ? "self" : "fc");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    DDSParticipantActivity activity(participant, &DDS_PARTICIPANT_ACTIVITY_DELETE_s, DDS_FLOW_CONTROLLER_KIND,
                                    "FlowController");
    // Nothing of the flow controller is read before the participant knows it as its own: one
    // deleted already has its record back in the table's pool, maybe holding another.
    const auto same = [](DDS_FlowController *own, void *given) {
        // Compares the two addresses and follows neither, which is what allows a pointer to a
        // record already given back to be tested at all.
        return own == given ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
    };
    // The search runs over this participant's own flow controllers, so one that belongs to another
    // participant is refused here as well.
    if (DDS_FlowController_findI(participant, same, flow_controller) == nullptr) {
        DDSParticipantBuiltin_log("DDS_DomainParticipant_delete_flowcontroller", &DDS_LOG_BAD_PARAMETER_s,
                                  "fc (not one of this participant: deleted already?)");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    return DDS_FlowController_destroyI(flow_controller);
}

// Finds built-in and application flow controllers alike, since both kinds are made through
// DDS_FlowController_createI. NULL stands for an unknown name as well as for a NULL argument; only
// the latter is logged here.
DDS_FlowController *DDS_DomainParticipant_lookup_flowcontroller(DDS_DomainParticipant *participant,
                                                                const char *name) {
    if (participant == nullptr || name == nullptr) {
        DDSParticipantBuiltin_log("DDS_DomainParticipant_lookup_flowcontroller", &DDS_LOG_BAD_PARAMETER_s,
                                  participant == nullptr ? "self" : "name");
        return nullptr;
    }
    DDSParticipantActivity activity(participant, &DDS_PARTICIPANT_ACTIVITY_LOOKUP_FC_s, 0, name);
    return DDS_FlowController_lookupI(participant, name);
}

// Calls DDS_FlowController_createI directly, so the table's properties do not pass through the
// consistency test of the general create call. It stops at the first failure and returns 1,
// leaving those already made in place: if the third fails, the first two remain for the delete
// function below.
int DDS_DomainParticipant_createBuiltinFlowControllersI(DDS_DomainParticipant *participant) {
    for (const DDSBuiltinFlowController &builtin : DDS_BUILTIN_FLOW_CONTROLLERS) {
        // Only the token bucket differs between the three; the first and last fields are the same
        // for all.
        const DDS_FlowControllerProperty_t property = {1, builtin.bucket, DDS_BOOLEAN_FALSE};
        if (DDS_FlowController_createI(participant, *builtin.name, DDS_BOOLEAN_TRUE, &property) == nullptr) {
            DDSParticipantBuiltin_log("DDS_DomainParticipant_createBuiltinFlowControllersI",
                                      &DDS_LOG_CREATE_FAILURE_s, *builtin.name);
            return 1;
        }
    }
    return 0;
}

// Looks each one up by name instead of keeping pointers, so it also works after a creation that
// stopped halfway.
int DDS_DomainParticipant_deleteBuiltinFlowControllersI(DDS_DomainParticipant *participant) {
    for (const DDSBuiltinFlowController &builtin : DDS_BUILTIN_FLOW_CONTROLLERS) {
        DDS_FlowController *found = DDS_FlowController_lookupI(participant, *builtin.name);
        // A missing flow controller counts as done. A failed destruction ends the loop and leaves
        // the later ones in place; a further call skips those already gone and tries the rest
        // again.
        if (found != nullptr && DDS_FlowController_destroyI(found) != DDS_RETCODE_OK) {
            DDSParticipantBuiltin_log("DDS_DomainParticipant_deleteBuiltinFlowControllersI",
                                      &DDS_LOG_DELETE_FAILURE_s, *builtin.name);
            return 1;
        }
    }
    return 0;
}

// The common path for application filters: it checks the arguments, sets the activity entry and
// registers. The built-in SQL filters do not come through here; they call
// DDS_ContentFilter_register_filter themselves.
DDS_ReturnCode_t DDS_DomainParticipant_register_contentfilterI(
    DDS_DomainParticipant *participant, const char *filter_name, const DDS_ContentFilter *filter,
    DDS_ContentFilterEvaluateSerializedFunction evaluate_serialized, DDS_ContentFilterQueryFunction query) {
    // The order matters: the name is tested for NULL before its first character is read. strnlen
    // looks at 256 bytes at most, so a name of 255 bytes gives 255 and passes, while one of 300
    // gives 256 and is refused as "filter_name". An empty name is refused too.
    const char *bad = participant == nullptr ? "self"
                      : (filter_name == nullptr || filter_name[0] == '\0' ||
                         strnlen(filter_name, DDS_CONTENT_FILTER_NAME_MAX + 1) > DDS_CONTENT_FILTER_NAME_MAX)
                          ? "filter_name"
                      : filter == nullptr ? "contentFilter"
                                          : nullptr;
    if (bad != nullptr) {
        DDSParticipantBuiltin_log("DDS_DomainParticipant_register_contentfilterI", &DDS_LOG_BAD_PARAMETER_s,
                                  bad);
        return DDS_RETCODE_BAD_PARAMETER;
    }
    DDSParticipantActivity activity(participant, &DDS_PARTICIPANT_ACTIVITY_REGISTER_CF_s, 0, filter_name);
    return DDS_ContentFilter_register_filter(participant, filter_name, filter, evaluate_serialized, query);
}

// Checks the name for NULL only; the length limits of the registration are not applied again.
DDS_ContentFilter *DDS_DomainParticipant_lookup_contentfilter(DDS_DomainParticipant *self,
                                                              const char *filter_name) {
    if (self == nullptr || filter_name == nullptr) {
        DDSParticipantBuiltin_log("DDS_DomainParticipant_lookup_contentfilter", &DDS_LOG_BAD_PARAMETER_s,
                                  self == nullptr ? "self" : "_name");
        return nullptr;
    }
    DDSParticipantActivity activity(self, &DDS_PARTICIPANT_ACTIVITY_LOOKUP_CF_s, 0, filter_name);
    return DDS_ContentFilter_lookup_filter(self, filter_name);
}

// Takes any name, the two built-in ones included: no test here sets them apart from the
// application's filters.
DDS_ReturnCode_t DDS_DomainParticipant_unregister_contentfilter(DDS_DomainParticipant *self,
                                                                const char *filter_name) {
    if (self == nullptr || filter_name == nullptr) {
        DDSParticipantBuiltin_log("DDS_DomainParticipant_unregister_contentfilter", &DDS_LOG_BAD_PARAMETER_s,
                                  self == nullptr ? "self" : "_name");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    DDSParticipantActivity activity(self, &DDS_PARTICIPANT_ACTIVITY_UNREGISTER_CF_s, 0, filter_name);
    return DDS_ContentFilter_unregister_filter(self, filter_name, nullptr);
}

// Returns 0 on success and 1 on failure, not a DDS return code; the same holds for the string
// match form below.
int DDS_DomainParticipant_register_sql_filterI(DDS_DomainParticipant *participant) {
    return DDSParticipantBuiltin_registerSqlFilter(participant, "DDSSQL");
}

int DDS_DomainParticipant_register_stringmatch_filterI(DDS_DomainParticipant *participant) {
    return DDSParticipantBuiltin_registerSqlFilter(participant, "DDSSTRINGMATCH");
}

// The record is part of the participant itself, so the pointer is valid only as long as the
// participant is. The participant must not be NULL.
DDS_Builtin *DDS_DomainParticipant_get_builtinI(DDS_DomainParticipant *participant) {
    return &participant->builtin;
}

// Does not shut down entities the record refers to. Where there are any,
// DDS_DomainParticipant_deleteBuiltinEntities has to run first, because it finds them through this
// record.
void DDS_DomainParticipant_reset_builtinI(DDS_DomainParticipant *participant) {
    DDS_Builtin_initializeI(&participant->builtin);
}

// The NULL test is needed because the record's subscriber is itself NULL until one is made;
// without it, a NULL argument would then compare equal and give TRUE.
DDS_Boolean DDS_DomainParticipant_is_builtin_subscriberI(DDS_DomainParticipant *participant,
                                                         DDS_Subscriber *subscriber) {
    return subscriber != nullptr && participant->builtin.subscriber == subscriber ? DDS_BOOLEAN_TRUE
                                                                                  : DDS_BOOLEAN_FALSE;
}

DDS_Boolean DDS_DomainParticipant_get_default_builtin_datareader_qosI(DDS_DomainParticipant *participant,
                                                                      DDS_DataReaderQos *qos,
                                                                      const char *topic_name) {
    return DDS_Builtin_get_default_datareader_qosI(&participant->builtin, qos, topic_name, participant);
}

// Shuts the built-in entities down while holding the participant's table area. Returns 0 on
// success and 1 on failure; when the area cannot be entered, nothing has been deleted.
int DDS_DomainParticipant_deleteBuiltinEntities(REDAWorker *worker, DDS_DomainParticipant *participant) {
    const char *const METHOD_NAME = "DDS_DomainParticipant_deleteBuiltinEntities";
    if (!REDAWorker_enterExclusiveArea(worker, nullptr, participant->concurrency.table_ea)) {
        DDSLog_logIf(DDS_SUBMODULE_MASK_DOMAIN, QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_WORKER_EA_FAILURE_s,
                     "tableEA");
        return 1;
    }
    // The outcome is kept rather than returned at once, so that the area is left after a failed
    // shutdown too.
    const int result = DDS_Builtin_shutdownI(&participant->builtin, participant) != DDS_RETCODE_OK ? 1 : 0;
    if (result != 0) {
        DDSParticipantBuiltin_log(METHOD_NAME, &DDS_LOG_DELETE_FAILURE_s, "built-in entities");
    }
    // A failure to leave is only logged: the result speaks of the shutdown alone.
    if (!REDAWorker_leaveExclusiveArea(worker, nullptr, participant->concurrency.table_ea)) {
        DDSLog_logIf(DDS_SUBMODULE_MASK_DOMAIN, QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_WORKER_EA_FAILURE_s,
                     "tableEA");
    }
    return result;
}

// ---- built-in subscriber and topics ----

DDS_Subscriber *DDS_DomainParticipant_create_builtin_subscriber_disabledI(DDS_DomainParticipant *participant,
                                                                          DDS_Boolean *need_enable) {
    const char *const METHOD_NAME = "DDS_DomainParticipant_create_builtin_subscriber_disabledI";
    if (participant == nullptr) {
        DDSParticipantBuiltin_log(METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s, "self");
        return nullptr;
    }
    // Asked before the QoS is set up, so a refusal has nothing to release.
    if (DDS_DomainParticipant_check_entity_legalI(participant, nullptr, METHOD_NAME) != DDS_RETCODE_OK) {
        return nullptr;
    }
    // The initializer has to come first: the QoS must be in a valid state before it is filled and
    // later finalized.
    DDS_SubscriberQos qos = DDS_SubscriberQos_INITIALIZER;
    DDS_Builtin_get_default_subscriber_qosI(&qos);
    DDS_Subscriber *subscriber = DDS_Subscriber_createI(need_enable, participant, &qos, DDS_BOOLEAN_TRUE,
                                                        nullptr, 0, DDS_BUILTIN_SUBSCRIBER_KIND, nullptr);
    // Finalized before the result is looked at, so the QoS is released whether or not the
    // subscriber was made.
    DDS_SubscriberQos_finalize(&qos);
    if (subscriber == nullptr) {
        DDSParticipantBuiltin_log(METHOD_NAME, &DDS_LOG_CREATE_FAILURE_s, "subscriber");
        return nullptr;
    }
    // Recorded only on success. From here on the getter below returns this subscriber instead of
    // making one, and DDS_DomainParticipant_is_builtin_subscriberI recognizes it.
    participant->builtin.subscriber = subscriber;
    DDSLog_logIf(DDS_SUBMODULE_MASK_DOMAIN, QAVLog_LEVEL_LOCAL, METHOD_NAME,
                 &DDS_PARTICIPANT_LOG_CREATED_SUBSCRIBER);
    return subscriber;
}

// Returns the built-in subscriber, making it on first demand when create is set. Both output flags
// are optional. NULL means that there is none and create was not set, or that the table area or
// the creation failed.
DDS_Subscriber *DDS_DomainParticipant_get_builtin_subscriberI(DDS_DomainParticipant *participant,
                                                              DDS_Boolean *created, DDS_Boolean *need_enable,
                                                              DDS_Boolean create) {
    const char *const METHOD_NAME = "DDS_DomainParticipant_get_builtin_subscriberI";
    if (participant == nullptr) {
        DDSParticipantBuiltin_log(METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s, "self");
        return nullptr;
    }
    // Cleared before anything else can return, so a caller that gets an existing subscriber or a
    // failure reads FALSE and not an old value.
    if (created != nullptr) {
        *created = DDS_BOOLEAN_FALSE;
    }
    if (need_enable != nullptr) {
        *need_enable = DDS_BOOLEAN_FALSE;
    }
    // Once the subscriber exists, calls end here without entering the table area.
    if (participant->builtin.subscriber != nullptr || !create) {
        return participant->builtin.subscriber;
    }
    // Looked at again inside the table area, so that concurrent first demands make one.
    REDAWorker *worker = DDS_DomainParticipant_get_workerI(participant);
    REDAExclusiveArea *table = participant->concurrency.table_ea;
    if (!REDAWorker_enterExclusiveArea(worker, nullptr, table)) {
        DDSLog_logIf(DDS_SUBMODULE_MASK_DOMAIN, QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_WORKER_EA_FAILURE_s,
                     "tableEA");
        return nullptr;
    }
    // The order of the conditions decides who reports the creation. If threads A and B both saw
    // NULL above, A enters first, creates and sets its *created to TRUE; B then finds the
    // subscriber, stops at the first condition and keeps FALSE. A NULL created skips only the
    // report, not the creation.
    if (participant->builtin.subscriber == nullptr &&
        DDS_DomainParticipant_create_builtin_subscriber_disabledI(participant, need_enable) != nullptr &&
        created != nullptr) {
        *created = DDS_BOOLEAN_TRUE;
    }
    if (!REDAWorker_leaveExclusiveArea(worker, nullptr, table)) {
        DDSLog_logIf(DDS_SUBMODULE_MASK_DOMAIN, QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_WORKER_EA_FAILURE_s,
                     "tableEA");
    }
    // Read again from the record, which covers all outcomes: made by this call, made by another
    // thread meanwhile, or still NULL after a failed creation.
    return participant->builtin.subscriber;
}

// Makes the topic without asking whether one is already recorded under that name, and without
// entering the table area itself; both are left to the caller.
DDS_Topic *DDS_DomainParticipant_create_builtin_topic_disabledI(DDS_DomainParticipant *participant,
                                                                const char *topic_name,
                                                                DDS_Boolean *need_enable) {
    const char *const METHOD_NAME = "DDS_DomainParticipant_create_builtin_topic_disabledI";
    if (participant == nullptr || topic_name == nullptr) {
        DDSParticipantBuiltin_log(METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s,
                                  participant == nullptr ? "self" : "topic_name");
        return nullptr;
    }
    if (DDS_DomainParticipant_check_entity_legalI(participant, nullptr, METHOD_NAME) != DDS_RETCODE_OK) {
        return nullptr;
    }
    // The type follows from the topic name. A name without a built-in type gives NULL, which skips
    // the creation below and ends in the same failure path, after the QoS has been finalized.
    const char *typeName = DDS_Builtin_get_type_nameI(topic_name);
    DDS_TopicQos qos = DDS_TopicQos_INITIALIZER;
    DDS_Builtin_get_default_topic_qosI(&qos);
    DDS_Topic *topic = typeName == nullptr
                           ? nullptr
                           : DDS_Topic_createI(need_enable, participant, topic_name, typeName, &qos,
                                               DDS_BOOLEAN_TRUE, nullptr, 0, DDS_BUILTIN_TOPIC_KIND, nullptr);
    DDS_TopicQos_finalize(&qos);
    if (topic == nullptr) {
        DDSParticipantBuiltin_log(METHOD_NAME, &DDS_LOG_CREATE_FAILURE_s, "topic");
        return nullptr;
    }
    // The topic name goes along because the record holds several built-in topics and needs it to
    // tell which one this is.
    DDS_Builtin_set_topicI(&participant->builtin, topic, topic_name);
    DDSLog_logIf(DDS_SUBMODULE_MASK_DOMAIN, QAVLog_LEVEL_LOCAL, METHOD_NAME,
                 &DDS_PARTICIPANT_LOG_CREATED_TOPIC_ss, topic_name, typeName);
    return topic;
}

// With a NULL participant or reader nothing is registered and the result is 0.
int DDS_DomainParticipant_register_builtin_readerI(DDS_DomainParticipant *participant,
                                                   DDS_DataReader *reader) {
    if (participant == nullptr || reader == nullptr) {
        return 0;
    }
    // Discovery is given the reader's topic name together with its presentation reader, not the
    // DDS reader itself, so the reader must already have both its topic description and its
    // presentation reader.
    return DDS_DomainParticipantDiscovery_register_builtin_reader(
        &participant->discovery, DDS_TopicDescription_get_name(reader->topic_description),
        reader->presentation_reader, DDS_DomainParticipant_get_workerI(participant));
}

// The public form. It passes no serialized evaluation and no query function, and leaves the
// argument checks to the internal call, so a bad argument is logged under that call's name.
DDS_ReturnCode_t DDS_DomainParticipant_register_contentfilter(DDS_DomainParticipant *self,
                                                              const char *filter_name,
                                                              const DDS_ContentFilter *contentfilter) {
    return DDS_DomainParticipant_register_contentfilterI(self, filter_name, contentfilter, nullptr, nullptr);
}
