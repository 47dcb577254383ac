// Read and query conditions of a data reader: the records in the user areas of the presentation
// conditions, their creation and deletion for the reader, the masks, and a query condition's
// expression and parameters (handed to the presentation layer as one block: the pointers, then
// the strings they point at).

#include <cstring>

#include "dds_c/dds_string.h"
#include "dds_c/entity/participant_factory_services.h"
#include "dds_c/participant/participant_accessors.h"
#include "dds_c/participant/participant_impl.h"
#include "dds_c/subscription/data_reader_impl.h"
#include "dds_c/subscription/read_condition_impl.h"
#include "dds_c/types/dds_log.h"
#include "dds_c/types/presentation_conversions.h"
#include "platform/osapi/heap.h"
#include "pres/reader/ps_reader_condition.h"

// Ties the API's read and query conditions to the conditions that the presentation layer keeps.
// The API record is the user object of a presentation condition: creation translates the state
// masks, has the presentation reader make the condition and then fills that record, which points
// back at both the condition and the reader. Later calls go from the record to its presentation
// condition, so masks, expression and parameters are asked for there and not kept in the record.
// The entry points on the reader test arguments and thread before they hand over to the inner
// create and delete functions.
#define DDSReadCondition_log(level, method, ...) \
    DDSLog_logIf(DDS_SUBMODULE_MASK_DATAREADER, level, method, __VA_ARGS__)

const QAVLogMessageTemplate DDS_READCONDITION_LOG_SEQUENCE_LENGTH_sd = {
    0x020F0002, "ERROR: error setting %s sequence length to %d\n"};
const QAVLogMessageTemplate DDS_ACTIVITY_CREATE_CONDITION_s = {0x020F1806, "CREATE %sCONDITION"};
const QAVLogMessageTemplate DDS_ACTIVITY_DELETE_CONDITION_s = {0x020F1807, "DELETE %sCONDITION"};

namespace {

// Greatest number of query parameters accepted, so 100 pass and 101 are refused. The text below
// repeats the limit in words and has to change with it.
constexpr DDS_Long DDS_QUERY_PARAMETERS_MAX = 100;
constexpr const char *DDS_QUERY_PARAMETERS_RANGE = "query_parameters seq length not in range [0,100]";

// Turns an API mask into the presentation layer's form. 0xffff becomes -1, and other masks keep
// just the valid bits: with valid 0x3, 0x1 stays 0x1 and 0x7 becomes 0x3.
int32_t DDSReadCondition_toPresentation(DDS_UnsignedLong mask, DDS_UnsignedLong valid) {
    return mask == 0xffffu ? -1 : static_cast<int32_t>(mask & valid);
}

// Inverse of the translation above, used by the mask getters. As -1 is tested before the bits are
// cut, -1 gives 0xffff while 0x3 stays 0x3, so the two remain distinct for the application.
DDS_UnsignedLong DDSReadCondition_fromPresentation(int32_t mask, DDS_UnsignedLong valid) {
    return mask == -1 ? 0xffffu : (static_cast<DDS_UnsignedLong>(mask) & valid);
}

// The block of n pointers followed by the n strings; NULL for a NULL element or no memory.
char **DDSReadCondition_parameterBlock(DDS_StringSeq *parameters, DDS_Long count) {
    // First pass: room for the pointers, then for each string with its terminator. For the two
    // parameters 10 and 'RED', quotes included, and 8 byte pointers that is 16 + 3 + 6 = 25 bytes,
    // with the strings at offsets 16 and 19.
    size_t size = sizeof(char *) * static_cast<size_t>(count);
    for (DDS_Long i = 0; i < count; ++i) {
        const char *parameter = DDS_StringSeq_get(parameters, i);
        // All elements are checked before anything is allocated, so a null one needs no cleanup
        // and the second pass can use them without testing.
        if (parameter == nullptr) {
            return nullptr;
        }
        size += std::strlen(parameter) + 1;
    }
    char *block = nullptr;
    // The start of the block is used as an array of char pointers, so it must have their
    // alignment; the strings behind it need none.
    QAVOsapiHeap_allocateBufferAligned(&block, static_cast<int32_t>(size),
                                       static_cast<int32_t>(alignof(char *)));
    if (block == nullptr) {
        return nullptr;
    }
    auto **pointers = reinterpret_cast<char **>(block);
    char *text = block + sizeof(char *) * static_cast<size_t>(count);
    // Second pass over the same elements. The lengths are measured again, so the sequence must not
    // change between the passes, or the copies would no longer match the size computed above.
    for (DDS_Long i = 0; i < count; ++i) {
        const char *parameter = DDS_StringSeq_get(parameters, i);
        const size_t length = std::strlen(parameter) + 1;
        std::memcpy(text, parameter, length);
        pointers[i] = text;
        text += length;
    }
    return pointers;
}

// Fills the API record of a condition the presentation layer has just made. The record is obtained
// from that condition and not allocated here; without one the result is null. query selects which
// of the participant's two user object settings applies.
DDS_ReadCondition *DDSReadCondition_record(PRESCondition *condition, DDS_DataReader *reader, bool query) {
    auto *self = static_cast<DDS_ReadCondition *>(PRESPsReadCondition_getUserObject(condition));
    if (self == nullptr) {
        return nullptr;
    }
    const DDS_UserObjectQosPolicy &settings = reader->as_entity.participant->user_object_qos;
    self->as_condition.presentation_condition = condition;
    self->as_condition.participant_factory = DDS_Entity_get_participant_factoryI(&reader->as_entity);
    self->as_condition.user_object = DDS_Entity_get_user_object_pointerI(
        self, static_cast<DDS_Long>(sizeof(*self)),
        query ? &settings.query_condition_user_object : &settings.read_condition_user_object);
    self->reader = reader;
    // Copied into the record because DDS_ReadCondition_finalizeI decides by it whether the
    // deletion hook is called, and does so without going to the reader.
    self->vendor_specific = DDS_Entity_is_vendor_specific(&reader->as_entity);
    return self;
}

}  // namespace

// Creates a read condition without testing whether the calling thread may do so; that is left to
// the caller, as DDS_DataReader_create_readcondition does.
DDS_ReadCondition *DDS_ReadCondition_createI(DDS_DataReader *reader, DDS_SampleStateMask sample_states,
                                             DDS_ViewStateMask view_states,
                                             DDS_InstanceStateMask instance_states) {
    static const char *const METHOD_NAME = "DDS_ReadCondition_createI";
    if (reader == nullptr) {
        DDSReadCondition_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s, "DDS_DataReader");
        return nullptr;
    }
    // Sample and view states are cut to two bits and instance states to three, hence 0x3, 0x3 and
    // 0x7. The mask getters use the same values, so the two places must agree.
    PRESCondition *condition = PRESPsReader_createReadCondition(
        reader->presentation_reader, DDSReadCondition_toPresentation(sample_states, 0x3),
        DDSReadCondition_toPresentation(view_states, 0x3),
        DDSReadCondition_toPresentation(instance_states, 0x7),
        DDS_DomainEntity_get_workerI(&reader->as_entity));
    if (condition == nullptr) {
        DDSReadCondition_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_CREATE_FAILURE_s, "DDS_ReadCondition");
        return nullptr;
    }
    return DDSReadCondition_record(condition, reader, false);
}

// Follows the steps of a read condition, with two additions: the parameters are checked in number
// and packed into one block before the creation, and the record is filled with the query settings.
// The thread test is the caller's here too.
DDS_QueryCondition *DDS_QueryCondition_createI(DDS_DataReader *reader, DDS_SampleStateMask sample_states,
                                               DDS_ViewStateMask view_states,
                                               DDS_InstanceStateMask instance_states,
                                               const char *query_expression,
                                               DDS_StringSeq *query_parameters) {
    static const char *const METHOD_NAME = "DDS_QueryCondition_createI";
    if (reader == nullptr) {
        DDSReadCondition_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s, "DDS_DataReader");
        return nullptr;
    }
    const DDS_Long count = query_parameters != nullptr ? DDS_StringSeq_get_length(query_parameters) : 0;
    if (count < 0 || count > DDS_QUERY_PARAMETERS_MAX) {
        DDSReadCondition_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s,
                             DDS_QUERY_PARAMETERS_RANGE);
        return nullptr;
    }
    char **block = nullptr;
    // With count 0, also the case for a null sequence, nothing is packed and block rightly stays
    // null. A null block is a failure only when there are parameters to pack.
    if (count > 0 && (block = DDSReadCondition_parameterBlock(query_parameters, count)) == nullptr) {
        return nullptr;
    }
    // Taken right before the creation so that the comparison after it sees the lines logged during
    // that call. The count is the calling thread's own. If it stands at 7 here and at 8 after a
    // failed creation, the cause is already logged and no second line follows.
    const uint32_t linesBefore = QAVLog_getThreadMessageCount();
    PRESCondition *condition = PRESPsReader_createQueryCondition(
        reader->presentation_reader, DDSReadCondition_toPresentation(sample_states, 0x3),
        DDSReadCondition_toPresentation(view_states, 0x3),
        DDSReadCondition_toPresentation(instance_states, 0x7), query_expression, block, count, "DDSSQL",
        DDS_DomainEntity_get_workerI(&reader->as_entity));
    if (condition == nullptr) {
        // A query that does not compile has had its one line, naming the fault.
        if (QAVLog_getThreadMessageCount() == linesBefore) {
            DDSReadCondition_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_CREATE_FAILURE_s,
                                 "DDS_QueryCondition");
        }
        return nullptr;
    }
    return DDSReadCondition_record(condition, reader, true);
}

// Hands the deletion to the presentation layer and translates its answer. The record is read
// without a test that it still exists, so DDS_DataReader_delete_readcondition establishes that
// first.
DDS_ReturnCode_t DDS_ReadCondition_deleteI(DDS_ReadCondition *condition) {
    if (condition == nullptr) {
        DDSReadCondition_log(QAVLog_LEVEL_ERROR, "DDS_ReadCondition_deleteI", &DDS_LOG_BAD_PARAMETER_s,
                             "Read Condition");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    // The reader is taken out of the record before the deletion; after the call the record may be
    // gone and must not be read.
    DDS_DataReader *reader = condition->reader;
    return DDS_ReturnCode_from_presentation_return_codeI(PRESPsReader_deleteReadCondition(
        reader->presentation_reader, condition->as_condition.presentation_condition,
        DDS_DomainEntity_get_workerI(&reader->as_entity)));
}

// Gives the deletion hook the condition's user object, together with the hook's own context. hook
// and condition come in as untyped pointers and either may be null; without a condition nothing is
// done.
void DDS_ReadCondition_finalizeI(void *hook, void *condition, REDAWorker *argument) {
    auto *self = static_cast<DDS_ReadCondition *>(condition);
    if (self == nullptr) {
        return;
    }
    const auto *onDelete = static_cast<const DDS_EntityOnDeleteHook *>(hook);
    // A hook must be given, it must have a function, and the condition must not be vendor
    // specific. Conditions made on a vendor specific reader are thus kept from the hook.
    if (onDelete != nullptr && onDelete->on_delete != nullptr && !self->vendor_specific) {
        onDelete->on_delete(onDelete->context, self->as_condition.user_object, argument);
    }
    if (DDS_Condition_get_factoryI(&self->as_condition) == nullptr) {
        DDSReadCondition_log(QAVLog_LEVEL_ERROR, "DDS_ReadCondition_finalizeI", &DDS_LOG_GET_FAILURE_s,
                             "factory");
    }
}

// condition is read without a test and must not be null, unlike in the two functions below, which
// answer null with null.
PRESCondition *DDS_ReadCondition_get_presentation_conditionI(DDS_ReadCondition *condition) {
    return condition->as_condition.presentation_condition;
}

DDS_Condition *DDS_ReadCondition_as_condition(DDS_ReadCondition *self) {
    return self != nullptr ? &self->as_condition : nullptr;
}

DDS_DataReader *DDS_ReadCondition_get_datareader(DDS_ReadCondition *self) {
    return self != nullptr ? self->reader : nullptr;
}

// This and the two getters below ask the presentation condition for the mask at each call and cut
// it with the value used at creation. They make no null test, so they need an existing condition.
DDS_SampleStateMask DDS_ReadCondition_get_sample_state_mask(DDS_ReadCondition *self) {
    return DDSReadCondition_fromPresentation(
        PRESPsReadCondition_getSampleStateMask(self->as_condition.presentation_condition), 0x3);
}

DDS_ViewStateMask DDS_ReadCondition_get_view_state_mask(DDS_ReadCondition *self) {
    return DDSReadCondition_fromPresentation(
        PRESPsReadCondition_getViewStateMask(self->as_condition.presentation_condition), 0x3);
}

DDS_InstanceStateMask DDS_ReadCondition_get_instance_state_mask(DDS_ReadCondition *self) {
    return DDSReadCondition_fromPresentation(
        PRESPsReadCondition_getInstanceStateMask(self->as_condition.presentation_condition), 0x7);
}

// Passes on the pointer the presentation layer gives, without making a copy of the text.
const char *DDS_QueryCondition_get_query_expression(DDS_QueryCondition *self) {
    if (self == nullptr) {
        DDSReadCondition_log(QAVLog_LEVEL_ERROR, "DDS_QueryCondition_get_query_expression",
                             &DDS_LOG_BAD_PARAMETER_s, "self");
        return nullptr;
    }
    return PRESPsQueryCondition_getQueryExpression(self->as_condition.presentation_condition);
}

DDS_ReturnCode_t DDS_QueryCondition_get_query_parameters(DDS_QueryCondition *self,
                                                         DDS_StringSeq *query_parameters) {
    static const char *const METHOD_NAME = "DDS_QueryCondition_get_query_parameters";
    if (self == nullptr || query_parameters == nullptr) {
        DDSReadCondition_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s,
                             self == nullptr ? "self" : "query_parameters");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    int32_t count = 0;
    int32_t failReason = PRES_RETCODE_OK;
    char **parameters = PRESPsQueryCondition_getQueryParameters(self->as_condition.presentation_condition,
                                                                &count, &failReason);
    // Success is judged by failReason and not by the returned pointer. One code has its own
    // translation: an unmet precondition reaches the application as DDS_RETCODE_BAD_PARAMETER.
    if (failReason != PRES_RETCODE_OK) {
        return failReason == PRES_RETCODE_PRECONDITION_NOT_MET
                   ? DDS_RETCODE_BAD_PARAMETER
                   : DDS_ReturnCode_from_presentation_return_codeI(failReason);
    }
    // The sequence needs count elements before the loop, which takes references to them by index.
    // One that cannot reach that length is reported with the length asked for.
    if (!DDS_StringSeq_ensure_length(query_parameters, count, count)) {
        DDSReadCondition_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_READCONDITION_LOG_SEQUENCE_LENGTH_sd,
                             "query parameters", count);
        return DDS_RETCODE_OUT_OF_RESOURCES;
    }
    const bool owned = DDS_StringSeq_has_ownership(query_parameters);
    for (int32_t i = 0; i < count; ++i) {
        // The slot itself is needed and not its value, because replacing an owned string may
        // change the pointer kept in it.
        char **element = DDS_StringSeq_get_reference(query_parameters, i);
        if (owned) {
            DDS_String_replace(element, parameters[i]);
        } else if (*element != nullptr) {
            std::strcpy(*element, parameters[i]);
        }
    }
    DDS_StringSeq_set_length(query_parameters, count);
    return DDS_RETCODE_OK;
}

// Gives an existing query new parameters, under the same limit and in the same block form as at
// creation. An empty sequence is passed on as a null block with count 0. The expression is not
// touched.
DDS_ReturnCode_t DDS_QueryCondition_set_query_parameters(DDS_QueryCondition *self,
                                                         DDS_StringSeq *query_parameters) {
    static const char *const METHOD_NAME = "DDS_QueryCondition_set_query_parameters";
    if (self == nullptr || query_parameters == nullptr) {
        DDSReadCondition_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s,
                             self == nullptr ? "self" : "query_parameters");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    const DDS_Long count = DDS_StringSeq_get_length(query_parameters);
    if (count < 0 || count > DDS_QUERY_PARAMETERS_MAX) {
        DDSReadCondition_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s,
                             DDS_QUERY_PARAMETERS_RANGE);
        return DDS_RETCODE_BAD_PARAMETER;
    }
    char **block = nullptr;
    if (count > 0 && (block = DDSReadCondition_parameterBlock(query_parameters, count)) == nullptr) {
        return DDS_RETCODE_BAD_PARAMETER;
    }
    int32_t failReason = PRES_RETCODE_OK;
    // failReason is read only when the call has failed. The worker comes from the condition's
    // reader, since the record holds none of its own.
    if (!PRESPsQueryCondition_setQueryParameters(self->as_condition.presentation_condition, &failReason,
                                                 block, count,
                                                 DDS_DomainEntity_get_workerI(&self->reader->as_entity))) {
        return DDS_ReturnCode_from_presentation_return_codeI(failReason);
    }
    return DDS_RETCODE_OK;
}

// ---- the reader's side ----

DDS_ReadCondition *DDS_DataReader_create_readcondition(DDS_DataReader *self,
                                                       DDS_SampleStateMask sample_states,
                                                       DDS_ViewStateMask view_states,
                                                       DDS_InstanceStateMask instance_states) {
    static const char *const METHOD_NAME = "DDS_DataReader_create_readcondition";
    if (self == nullptr) {
        DDSReadCondition_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s, "self");
        return nullptr;
    }
    REDAWorker *worker = DDS_DomainEntity_get_workerI(&self->as_entity);
    DDS_EntityActivityGuard labels(&self->as_entity, worker, &DDS_ACTIVITY_CREATE_CONDITION_s, 0, "READ",
                                   self->topic_description);
    // No exclusive area is passed and the flag is TRUE. The creation of both kinds and the
    // deletion make this same call, so a change to it belongs in all three.
    if (!DDS_DomainParticipant_is_operation_legalI(self->as_entity.participant, nullptr, DDS_BOOLEAN_TRUE,
                                                   nullptr, worker)) {
        DDSReadCondition_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_ILLEGAL_OPERATION);
        return nullptr;
    }
    return DDS_ReadCondition_createI(self, sample_states, view_states, instance_states);
}

// Makes the same tests in the same order as for a read condition. The expression and the
// parameters are not looked at here but in the inner function and the presentation layer.
DDS_QueryCondition *DDS_DataReader_create_querycondition(
    DDS_DataReader *self, DDS_SampleStateMask sample_states, DDS_ViewStateMask view_states,
    DDS_InstanceStateMask instance_states, const char *query_expression, DDS_StringSeq *query_parameters) {
    static const char *const METHOD_NAME = "DDS_DataReader_create_querycondition";
    if (self == nullptr) {
        DDSReadCondition_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s, "self");
        return nullptr;
    }
    REDAWorker *worker = DDS_DomainEntity_get_workerI(&self->as_entity);
    DDS_EntityActivityGuard labels(&self->as_entity, worker, &DDS_ACTIVITY_CREATE_CONDITION_s, 0, "READ",
                                   self->topic_description);
    if (!DDS_DomainParticipant_is_operation_legalI(self->as_entity.participant, nullptr, DDS_BOOLEAN_TRUE,
                                                   nullptr, worker)) {
        DDSReadCondition_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_ILLEGAL_OPERATION);
        return nullptr;
    }
    return DDS_QueryCondition_createI(self, sample_states, view_states, instance_states, query_expression,
                                      query_parameters);
}

namespace {

// Carries the caller's function and its data together, because the presentation layer's search
// hands a single untyped pointer to its test.
struct DDSReadConditionAccept {
    DDS_Boolean (*accept)(DDS_ReadCondition *, DDS_Boolean, void *);
    void *data;
};

}  // namespace

// Searches the reader's conditions for one that the caller's function accepts and returns its
// record. Null stands for no match and for a missing reader or function alike, and nothing is
// logged here.
DDS_ReadCondition *DDS_DataReader_find_readconditionI(DDS_DataReader *reader,
                                                      DDS_Boolean (*accept)(DDS_ReadCondition *condition,
                                                                            DDS_Boolean query, void *data),
                                                      void *data) {
    if (reader == nullptr || accept == nullptr) {
        return nullptr;
    }
    DDSReadConditionAccept test = {accept, data};
    return static_cast<DDS_ReadCondition *>(PRESPsReader_findConditionUserObject(
        reader->presentation_reader,
        [](void *userObject, bool query, void *testData) {
            // The lambda captures nothing, so it can be passed as a plain function pointer; what
            // it needs arrives through testData, which points at the local test above and is valid
            // only while the search runs.
            const auto *t = static_cast<const DDSReadConditionAccept *>(testData);
            return t->accept(static_cast<DDS_ReadCondition *>(userObject),
                             query ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE, t->data) != DDS_BOOLEAN_FALSE;
        },
        &test, DDS_DomainEntity_get_workerI(&reader->as_entity)));
}

// Deletes a condition through the reader that made it. Membership is tested before legality, so a
// condition of another reader gets DDS_RETCODE_PRECONDITION_NOT_MET even on a thread that may not
// delete.
DDS_ReturnCode_t DDS_DataReader_delete_readcondition(DDS_DataReader *self, DDS_ReadCondition *condition) {
    static const char *const METHOD_NAME = "DDS_DataReader_delete_readcondition";
    if (self == nullptr) {
        DDSReadCondition_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s, "self");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    REDAWorker *worker = DDS_DomainEntity_get_workerI(&self->as_entity);
    DDS_EntityActivityGuard labels(&self->as_entity, worker, &DDS_ACTIVITY_DELETE_CONDITION_s, 0, "READ",
                                   self->topic_description);
    if (condition == nullptr) {
        DDSReadCondition_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s, "condition");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    // Nothing of the condition is read before the reader knows it as its own: one deleted already
    // has no record left, and another reader's is refused alike.
    if (!PRESPsReader_hasConditionWithUserObject(self->presentation_reader, condition, worker)) {
        DDSReadCondition_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_DELETE_FAILURE_s,
                             "condition: not a condition of this reader (deleted already?)");
        return DDS_RETCODE_PRECONDITION_NOT_MET;
    }
    if (!DDS_DomainParticipant_is_operation_legalI(self->as_entity.participant, nullptr, DDS_BOOLEAN_TRUE,
                                                   nullptr, worker)) {
        DDSReadCondition_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_ILLEGAL_OPERATION);
        return DDS_RETCODE_ILLEGAL_OPERATION;
    }
    // By now the condition is known to be this reader's own, so the inner function may read the
    // record.
    return DDS_ReadCondition_deleteI(condition);
}
