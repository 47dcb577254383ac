// Content-filtered topics as the participant creates and deletes them: the record inside the
// presentation layer's content-filtered topic, the parameter block the presentation layer takes
// over, and the "DDSSTRINGMATCH" rewrite before creation.
//
// The presentation layer compiles the expression with the class registered under the filter
// name; a class that is not registered, or an expression it refuses, fails the creation there.

#include <cstddef>
#include <cstring>

#include "dds_c/dds_content_filtered_topic.h"
#include "dds_c/dds_data_reader.h"
#include "dds_c/dds_domain_participant.h"
#include "dds_c/dds_sequence.h"
#include "dds_c/dds_string.h"
#include "dds_c/entity/content_filtered_topic_impl.h"
#include "dds_c/entity/participant_factory_services.h"
#include "dds_c/entity/topic_impl.h"
#include "dds_c/participant/participant_accessors.h"
#include "dds_c/participant/participant_impl.h"
#include "dds_c/qos/resource_limits_qos_presentation.h"
#include "dds_c/sql/sql_filter.h"
#include "dds_c/types/dds_log.h"
#include "dds_c/types/presentation_conversions.h"
#include "pres/participant/content_filtered_topic.h"
#include "pres/participant/participant.h"

// Creation, lookup, finalizing and deletion of content-filtered topics all work on a record that
// lives inside the presentation layer's own object, so nothing here allocates or frees the record
// itself. DDS_ContentFilteredTopic_createI has the presentation topic made, directly or by way of
// the string-match rewrite, and then fills in the record found at its start. The getters, the
// reader association and the deletion go back to the presentation topic through
// description.presentation_topic. The record's participant field marks it as live: creation sets
// it and the finalizer clears it.
#define DDSContentFilteredTopic_log(level, method, ...) \
    DDSLog_logIf(DDS_SUBMODULE_MASK_TOPIC, level, method, __VA_ARGS__)

namespace {

const char *const DDS_STRINGMATCH_FILTER_NAME = "DDSSTRINGMATCH";

const QAVLogMessageTemplate DDS_LOG_PRECONDITION_s = {0x0200001D, "!precondition: %s\n"};

// The parameters as the presentation layer takes them: one block it owns on success; NULL with
// no parameters (count 0). *failed when a parameter is NULL or the block cannot be made.
char **DDSContentFilteredTopic_parameterBlock(const DDS_StringSeq *parameters, int32_t *count, bool *failed) {
    // The cast serves the sequence accessors; the sequence is just read here.
    auto *sequence = const_cast<DDS_StringSeq *>(parameters);
    *count = DDS_StringSeq_get_length(sequence);
    *failed = false;
    // NULL with *failed false is a good result, so the caller must test *failed and not the
    // pointer.
    if (*count == 0) {
        return nullptr;
    }
    // Room for DDS_CONTENTFILTEREDTOPIC_PARAMETERS_MAX pointers: the sequence must hold no more
    // than that when it arrives here.
    const char *strings[DDS_CONTENTFILTEREDTOPIC_PARAMETERS_MAX];
    for (int32_t i = 0; i < *count; ++i) {
        strings[i] = DDS_StringSeq_get(sequence, i);
        // One NULL string refuses the whole set. No line is logged at this point;
        // DDS_ContentFilteredTopic_createI notices the silence and writes the general one.
        if (strings[i] == nullptr) {
            *failed = true;
            return nullptr;
        }
    }
    char **block = PRESContentFilteredTopic_newParameterBlock(strings, *count);
    *failed = block == nullptr;
    return block;
}

PRESContentFilteredTopic *DDSContentFilteredTopic_createPresentationTopic(
    DDS_DomainParticipant *participant, const char *name, DDS_Topic *related, const char *expression,
    const DDS_StringSeq *parameters, const char *filterName, DDS_Boolean vendorSpecific) {
    static const char *const METHOD_NAME = "DDS_ContentFileteredTopic_create_presentation_topicI";
    // Looked up before the parameter block is made, so this early return has no block to dispose
    // of.
    PRESParticipant *presentation = DDS_DomainParticipant_get_presentation_participantI(participant);
    if (presentation == nullptr) {
        DDSContentFilteredTopic_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s, "participant");
        return nullptr;
    }
    // Zeroed first, so that every field not set here reaches the presentation layer as 0; the flag
    // is normalized to exactly 0 or 1.
    PRESContentFilterDescription description = {};
    description.imutable.vendorSpecific = vendorSpecific ? 1 : 0;
    int32_t count = 0;
    bool failed = false;
    char **block = DDSContentFilteredTopic_parameterBlock(parameters, &count, &failed);
    if (failed) {
        return nullptr;
    }
    // From this call on the block is not touched here. The second argument is NULL and no reason
    // for a refusal is collected: the caller sees just a NULL topic. The related topic must
    // already have its presentation topic, since that pointer is passed on as it stands.
    return PRESParticipant_createContentFilteredTopic(
        presentation, nullptr, name, static_cast<PRESTopic *>(related->description.presentation_topic),
        expression, block, count, filterName, &description, DDS_DomainParticipant_get_workerI(participant));
}

// "DDSSTRINGMATCH": the rewrite works on a copy of the parameters, which it changes.
PRESContentFilteredTopic *DDSContentFilteredTopic_createStringMatch(
    DDS_DomainParticipant *participant, const char *name, DDS_Topic *related, const char *expression,
    const DDS_StringSeq *parameters, const char *filterName, DDS_Boolean vendorSpecific) {
    // All three start out empty, so the single cleanup at the end serves the refused and the
    // successful path alike.
    DDS_StringSeq rewritten = DDS_SEQUENCE_INITIALIZER;
    char *newExpression = nullptr;
    PRESContentFilteredTopic *topic = nullptr;
    // The order matters: the rewrite edits the copy in place, so it runs only once the copy has
    // succeeded. If the copy fails, newExpression is still NULL.
    if (DDS_StringSeq_copy(&rewritten, parameters) == nullptr ||
        DDS_StringMatchFilter_adjust_parametersI(expression, &rewritten, &newExpression) != 0) {
        DDSContentFilteredTopic_log(QAVLog_LEVEL_ERROR, "DDS_ContentFilteredTopic_createI",
                                    &DDS_LOG_PRECONDITION_s, "bad parameters");
    } else {
        // The new expression and the changed parameters belong together; passing either with the
        // caller's original counterpart would pair an expression with the wrong parameters. The
        // filter name is passed on unchanged, so a class must be registered under that very name.
        topic = DDSContentFilteredTopic_createPresentationTopic(participant, name, related, newExpression,
                                                                &rewritten, filterName, vendorSpecific);
    }
    // Released after the creation call has returned, because that call still reads both.
    DDS_String_free(newExpression);
    DDS_StringSeq_finalize(&rewritten);
    return topic;
}

}  // namespace

// The size reserved for the record plus the user-object area. It must be computed from the same
// record type as the user-object lookup in DDS_ContentFilteredTopic_createI, or the area found
// there would not be the area reserved here.
DDS_Long DDS_ContentFilteredTopic_get_record_sizeI(const DDS_UserObjectSettings_t *settings) {
    return DDS_UserObjectSettings_get_record_sizeI(
        settings, static_cast<DDS_Long>(sizeof(DDS_ContentFilteredTopicImpl)));
}

// Related topic and filter name must not be NULL: both are used at once without a test. The
// presentation topic is created first and the record filled in afterwards, as the record's memory
// comes with that topic.
DDS_ContentFilteredTopic *DDS_ContentFilteredTopic_createI(DDS_DomainParticipant *participant,
                                                           const char *name, DDS_Topic *related_topic,
                                                           const char *expression,
                                                           const DDS_StringSeq *parameters,
                                                           const char *filter_name) {
    static const char *const METHOD_NAME = "DDS_ContentFilteredTopic_createI";
    // The filtered topic inherits this from its related topic; the finalizer later decides by it
    // whether to run the on-delete hook.
    const DDS_Boolean vendorSpecific = DDS_Entity_is_vendor_specific(DDS_Topic_as_entityI(related_topic));
    // The count must be taken before the creation starts. Comparing it afterwards shows whether
    // this thread has already logged a reason, so a failure is reported once: "bad parameters"
    // from the string-match path, for example, suppresses the general line below.
    const uint32_t linesBefore = QAVLog_getThreadMessageCount();
    // The comparison is exact and case-sensitive; any other spelling takes the direct path with
    // its expression and parameters unchanged.
    PRESContentFilteredTopic *presentation =
        std::strcmp(filter_name, DDS_STRINGMATCH_FILTER_NAME) == 0
            ? DDSContentFilteredTopic_createStringMatch(participant, name, related_topic, expression,
                                                        parameters, filter_name, vendorSpecific)
            : DDSContentFilteredTopic_createPresentationTopic(participant, name, related_topic, expression,
                                                              parameters, filter_name, vendorSpecific);
    if (presentation == nullptr) {
        // An expression that does not compile has had its one line, naming the fault.
        if (QAVLog_getThreadMessageCount() == linesBefore) {
            DDSContentFilteredTopic_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_CREATE_FAILURE_s,
                                        "DDS_ContentFilteredTopic");
        }
        return nullptr;
    }
    // The record is the first member of the presentation topic, so it is obtained from it and
    // lives exactly as long as it does.
    auto *self = static_cast<DDS_ContentFilteredTopic *>(PRESUtil_getFirstMember(presentation));
    if (self == nullptr) {
        DDSContentFilteredTopic_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_CREATE_FAILURE_s, "userdata");
        return nullptr;
    }
    // The area lies behind the record, hence the record size as an argument; the settings must be
    // those the record size was computed with.
    void *userObject =
        DDS_Entity_get_user_object_pointerI(self, static_cast<DDS_Long>(sizeof(*self)),
                                            &participant->user_object_qos.content_filtered_topic_user_object);
    // These two pointers refer to the record itself, so a record must not be copied or moved in
    // memory.
    self->as_topicdescription = &self->description;
    self->self = self;
    // The type name is the related topic's, as filtering does not change the type. The
    // presentation topic stored here is what the deletion, the getters and the reader association
    // cast back later.
    DDS_TopicDescription_initializeI(
        &self->description, participant, DDS_TOPIC_DESCRIPTION_KIND_CONTENT_FILTERED, name,
        DDS_TopicDescription_get_type_name(DDS_Topic_as_topicdescriptionI(related_topic)), presentation,
        userObject);
    self->user_object = userObject;
    // A participant that is not NULL is what makes the finalizer treat this as a live record.
    self->participant = participant;
    self->related_topic = related_topic;
    self->vendor_specific_entity = vendorSpecific;
    return self;
}

// On success the record is gone together with the presentation topic, and the caller must not use
// the pointer again. A refusal comes back as the presentation layer's reason, translated to a DDS
// return code.
DDS_ReturnCode_t DDS_ContentFilteredTopic_deleteI(DDS_ContentFilteredTopic *topic) {
    if (topic == nullptr) {
        return DDS_RETCODE_OK;
    }
    DDS_DomainParticipant *participant = topic->participant;
    int32_t failReason = 0;
    if (!PRESParticipant_destroyContentFilteredTopic(
            DDS_DomainParticipant_get_presentation_participantI(participant), &failReason,
            static_cast<PRESContentFilteredTopic *>(topic->description.presentation_topic),
            DDS_DomainParticipant_get_workerI(participant))) {
        DDSContentFilteredTopic_log(QAVLog_LEVEL_ERROR, "DDS_ContentFilteredTopic_deleteI",
                                    &DDS_LOG_DELETE_FAILURE_s, "PRESContentFilteredTopic");
        return DDS_ReturnCode_from_presentation_return_codeI(failReason);
    }
    return DDS_RETCODE_OK;
}

namespace {

// Packs the caller's function and its data into one object, because the presentation layer's
// search carries a single data pointer.
struct DDSContentFilteredTopicAccept {
    DDS_Boolean (*accept)(DDS_ContentFilteredTopic *, void *);
    void *data;
};

}  // namespace

// Walks the participant's topics through the presentation layer and adapts its untyped test to the
// typed accept function. A missing participant or function gives NULL without a log line, the same
// answer as when nothing matches.
DDS_ContentFilteredTopic *DDS_ContentFilteredTopic_findI(
    DDS_DomainParticipant *participant, DDS_Boolean (*accept)(DDS_ContentFilteredTopic *topic, void *data),
    void *data) {
    if (participant == nullptr || accept == nullptr) {
        return nullptr;
    }
    DDSContentFilteredTopicAccept test = {accept, data};
    // The lambda captures nothing, so that it can convert to a plain function pointer; accept and
    // data therefore travel through test, which stays on this stack frame for the length of the
    // call.
    return static_cast<DDS_ContentFilteredTopic *>(PRESParticipant_findContentFilteredTopicUserObject(
        participant->presentation.participant,
        [](void *userObject, void *testData) {
            const auto *t = static_cast<const DDSContentFilteredTopicAccept *>(testData);
            return t->accept(static_cast<DDS_ContentFilteredTopic *>(userObject), t->data) !=
                   DDS_BOOLEAN_FALSE;
        },
        &test, DDS_DomainParticipant_get_workerI(participant)));
}

// The untyped parameters fit the presentation layer's callback. The hook may be NULL, and so may
// its on_delete; the record is still marked as finalized then.
void DDS_ContentFilteredTopic_finalizeI(void *hook, void *topic, REDAWorker *argument) {
    auto *self = static_cast<DDS_ContentFilteredTopic *>(topic);
    const auto *onDelete = static_cast<const DDS_EntityOnDeleteHook *>(hook);
    // A NULL participant means that creation did not get as far as setting it, or that the record
    // has been finalized already. Either way the hook must not run, since user_object cannot be
    // relied on.
    if (self == nullptr || self->participant == nullptr) {
        return;
    }
    // Runs before the participant is cleared and while the record's memory still exists. The
    // middleware's own topics are skipped, as the hook is meant for wrappers of user topics.
    if (onDelete != nullptr && onDelete->on_delete != nullptr && !self->vendor_specific_entity) {
        onDelete->on_delete(onDelete->context, self->user_object, argument);
    }
    self->participant = nullptr;  // finalized: a reused block is not taken for a record
}

// Gets from the embedded description back to the record around it, the reverse of
// DDS_ContentFilteredTopic_as_topicdescription.
DDS_ContentFilteredTopic *DDS_ContentFilteredTopic_narrow(DDS_TopicDescription *self) {
    if (self == nullptr) {
        DDSContentFilteredTopic_log(QAVLog_LEVEL_ERROR, "DDS_ContentFilteredTopic_narrow",
                                    &DDS_LOG_BAD_PARAMETER_s, "self");
        return nullptr;
    }
    // The kind has to be tested before the pointer arithmetic, which would give a meaningless
    // address for a description inside another sort of record. A different kind is an ordinary
    // answer and is not logged, unlike NULL.
    if (self->_kind != DDS_TOPIC_DESCRIPTION_KIND_CONTENT_FILTERED) {
        return nullptr;
    }
    // The description is not at the start of the record, so a plain cast would be wrong. Two
    // pointers come before it: with 8-byte pointers the step back is 16 bytes.
    return reinterpret_cast<DDS_ContentFilteredTopic *>(reinterpret_cast<char *>(self) -
                                                        offsetof(DDS_ContentFilteredTopicImpl, description));
}

// Uses the pointer stored at creation; NULL in gives NULL out, without a log line.
DDS_TopicDescription *DDS_ContentFilteredTopic_as_topicdescription(DDS_ContentFilteredTopic *self) {
    return self != nullptr ? self->as_topicdescription : nullptr;
}

DDS_Topic *DDS_ContentFilteredTopic_get_related_topic(DDS_ContentFilteredTopic *self) {
    if (self == nullptr) {
        DDSContentFilteredTopic_log(QAVLog_LEVEL_ERROR, "DDS_ContentFilteredTopic_get_related_topic",
                                    &DDS_LOG_BAD_PARAMETER_s, "self");
        return nullptr;
    }
    // The pointer given at creation, handed out as stored.
    return self->related_topic;
}

const char *DDS_ContentFilteredTopic_get_filter_expression(DDS_ContentFilteredTopic *self) {
    if (self == nullptr) {
        DDSContentFilteredTopic_log(QAVLog_LEVEL_ERROR, "DDS_ContentFilteredTopic_get_filter_expression",
                                    &DDS_LOG_BAD_PARAMETER_s, "self");
        return nullptr;
    }
    // The expression is not kept in the record but asked of the presentation layer. A
    // "DDSSTRINGMATCH" topic was created there with the rewritten expression, not with the text
    // its creator passed.
    return PRESContentFilteredTopic_getFilterExpression(
        static_cast<PRESContentFilteredTopic *>(self->description.presentation_topic),
        DDS_DomainParticipant_get_workerI(self->participant));
}

// The result is inverted against the usual sense: DDS_BOOLEAN_TRUE reports failure.
DDS_Boolean DDS_ContentFilteredTopic_associate_readerI(DDS_Subscriber *subscriber,
                                                       DDS_TopicDescription *description,
                                                       PRESLocalEndpoint *reader) {
    // A description that is not a content-filtered topic narrows to NULL and counts as a failure
    // too, so the caller should come here just for filtered topics.
    DDS_ContentFilteredTopic *self = DDS_ContentFilteredTopic_narrow(description);
    if (self == nullptr || reader == nullptr) {
        return DDS_BOOLEAN_TRUE;
    }
    int32_t failReason = PRES_RETCODE_OK;
    // Runs with the subscriber's worker, not the participant's. The fail reason is required by the
    // call but goes no further: the caller learns only that it failed.
    const bool associated = PRESContentFilteredTopic_associateReader(
        static_cast<PRESContentFilteredTopic *>(self->description.presentation_topic), reader, &failReason,
        DDS_DomainEntity_get_workerI(DDS_Subscriber_as_entity(subscriber)));
    return associated ? DDS_BOOLEAN_FALSE : DDS_BOOLEAN_TRUE;
}
