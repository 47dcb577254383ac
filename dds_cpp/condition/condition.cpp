/*
 * Gives C conditions their C++ faces by building each read or query wrapper in place, in the area
 * the C condition offers as its user object. Creation asks the C reader for a condition,
 * constructs the wrapper there, and the constructor then records the wrapper's interface pointer
 * as the new user object. That pointer lets deletion match a wrapper address to its C condition
 * without reading the wrapper. Other calls are forwarded to the C pointer kept at each level of
 * the class chain.
 */
#include <new>

#include "dds_c/entity/entity_impl.h"
#include "dds_c/subscription/read_condition_impl.h"
#include "dds_cpp/dds_condition.h"
#include "dds_cpp/dds_entity.h"
#include "dds_cpp/dds_subscription.h"
#include "dds_cpp/entity/cpp_log.h"

namespace {

// The null test comes first because forming a member's address through a null pointer is
// undefined; a null condition stays null for the base constructor.
DDS_Condition *as_c_condition(DDS_ReadCondition *condition) {
    return condition != nullptr ? &condition->as_condition : nullptr;
}

}  // namespace

// Drops the pointers without deleting the C condition, whose deletion goes through the C reader.
DDSCondition_impl::~DDSCondition_impl() {
    c_condition_ = nullptr;
    reserved_ = nullptr;
}

DDS_Boolean DDSCondition_impl::get_trigger_value() {
    return DDS_Condition_get_trigger_value(c_condition_);
}

// The entity given here is what get_entity() hands back later, and
// DDSReadCondition_impl::get_datareader depends on that. Unlike the read condition, this
// constructor records no user object; DDSEntity_impl does it for the status condition it embeds.
DDSStatusCondition_impl::DDSStatusCondition_impl(DDS_StatusCondition *c_status_condition, DDSEntity *entity)
    : DDSCondition_impl(c_status_condition != nullptr ? &c_status_condition->as_condition : nullptr) {
    c_status_condition_ = c_status_condition;
    entity_ = entity;
}

DDSStatusCondition_impl::~DDSStatusCondition_impl() {
    c_status_condition_ = nullptr;
    entity_ = nullptr;
}

DDS_StatusMask DDSStatusCondition_impl::get_enabled_statuses() {
    return DDS_StatusCondition_get_enabled_statuses(c_status_condition_);
}

DDS_ReturnCode_t DDSStatusCondition_impl::set_enabled_statuses(DDS_StatusMask mask) {
    return DDS_StatusCondition_set_enabled_statuses(c_status_condition_, mask);
}

DDSReadCondition_impl::DDSReadCondition_impl(DDS_ReadCondition *c_read_condition)
    : DDSCondition_impl(as_c_condition(c_read_condition)) {
    c_read_condition_ = c_read_condition;
    // The cast picks the DDSReadCondition face before the pointer becomes a void pointer. Whoever
    // reads it back must cast to that same type, since a void pointer keeps no record of which
    // base it addressed.
    DDS_Condition_set_user_objectI(c_condition_, static_cast<DDSReadCondition *>(this));
}

DDSReadCondition_impl::~DDSReadCondition_impl() {
    c_read_condition_ = nullptr;
}

DDS_SampleStateMask DDSReadCondition_impl::get_sample_state_mask() {
    return DDS_ReadCondition_get_sample_state_mask(c_read_condition_);
}

DDS_ViewStateMask DDSReadCondition_impl::get_view_state_mask() {
    return DDS_ReadCondition_get_view_state_mask(c_read_condition_);
}

DDS_InstanceStateMask DDSReadCondition_impl::get_instance_state_mask() {
    return DDS_ReadCondition_get_instance_state_mask(c_read_condition_);
}

// Walks from the C reader to its wrapper, then to that wrapper's status condition and the entity
// it names. A missing C reader passes through from_c_entityI as null, and the dynamic_cast gives
// null if the entity is not a data reader.
DDSDataReader *DDSReadCondition_impl::get_datareader() {
    DDS_DataReader *c_reader = c_read_condition_ != nullptr ? c_read_condition_->reader : nullptr;
    DDSEntity_impl *impl = DDSEntity_impl::from_c_entityI(reinterpret_cast<DDS_Entity *>(c_reader));
    if (impl == nullptr) {
        return nullptr;
    }
    // A reader's status condition names its typed reader: the pointer the application holds.
    return dynamic_cast<DDSDataReader *>(impl->get_statuscondition_implI()->get_entity());
}

DDSReadCondition *DDSReadCondition_impl::createI(DDS_DataReader *c_reader, DDS_SampleStateMask sample_states,
                                                 DDS_ViewStateMask view_states,
                                                 DDS_InstanceStateMask instance_states) {
    DDS_ReadCondition *c_condition =
        DDS_DataReader_create_readcondition(c_reader, sample_states, view_states, instance_states);
    if (c_condition == nullptr || c_condition->as_condition.user_object == nullptr) {
        return nullptr;
    }
    // Here the user object is still the bare area. The constructor overwrites it with the
    // interface pointer, so it serves as the place to construct in just once.
    auto *impl = new (c_condition->as_condition.user_object) DDSReadCondition_impl(c_condition);
    return static_cast<DDSReadCondition *>(impl);
}

DDSQueryCondition_impl::DDSQueryCondition_impl(DDS_QueryCondition *c_query_condition)
    : DDSReadCondition_impl(c_query_condition) {
    c_query_condition_ = c_query_condition;
    // Replaces the read-condition interface the base recorded.
    DDS_Condition_set_user_objectI(c_condition_, static_cast<DDSQueryCondition *>(this));
}

// Destructors run from here down to DDSCondition_impl, each clearing the pointers its own level
// added.
DDSQueryCondition_impl::~DDSQueryCondition_impl() {
    c_query_condition_ = nullptr;
}

// Brings a nonzero result to exactly DDS_BOOLEAN_TRUE. The qualified name calls the base version
// directly; an unqualified call would recurse into this override.
DDS_Boolean DDSQueryCondition_impl::get_trigger_value() {
    return DDSCondition_impl::get_trigger_value() ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
}

const char *DDSQueryCondition_impl::get_query_expression() {
    return DDS_QueryCondition_get_query_expression(c_query_condition_);
}

DDS_ReturnCode_t DDSQueryCondition_impl::get_query_parameters(DDS_StringSeq &parameters) {
    return DDS_QueryCondition_get_query_parameters(c_query_condition_, &parameters);
}

DDS_ReturnCode_t DDSQueryCondition_impl::set_query_parameters(const DDS_StringSeq &parameters) {
    return DDS_QueryCondition_set_query_parameters(c_query_condition_,
                                                   const_cast<DDS_StringSeq *>(&parameters));
}

DDSQueryCondition *DDSQueryCondition_impl::createI(DDS_DataReader *c_reader,
                                                   DDS_SampleStateMask sample_states,
                                                   DDS_ViewStateMask view_states,
                                                   DDS_InstanceStateMask instance_states,
                                                   const char *query_expression,
                                                   const DDS_StringSeq &query_parameters) {
    DDS_QueryCondition *c_condition = DDS_DataReader_create_querycondition(
        c_reader, sample_states, view_states, instance_states, query_expression,
        const_cast<DDS_StringSeq *>(&query_parameters));
    if (c_condition == nullptr || c_condition->as_condition.user_object == nullptr) {
        return nullptr;
    }
    // The base constructor records the read face first and the query face replaces it, so the find
    // in DDSReadCondition_deleteI must cast a query condition's user object through
    // DDSQueryCondition.
    auto *impl = new (c_condition->as_condition.user_object) DDSQueryCondition_impl(c_condition);
    return static_cast<DDSQueryCondition *>(impl);
}

DDS_ReturnCode_t DDSReadCondition_deleteI(DDS_DataReader *c_reader, DDSReadCondition *condition) {
    if (condition == nullptr) {
        return DDS_RETCODE_OK;
    }
    // The condition is found among the reader's by its address before anything of it is read: one
    // deleted already left its wrapper in a pooled buffer that another condition may hold now. A
    // condition's user object is its wrapper's read or query condition face.
    const auto is_wanted = [](DDS_ReadCondition *c_condition, DDS_Boolean query, void *wanted) {
        void *face = c_condition->as_condition.user_object;
        // Each branch first casts to the type that was stored, then moves to the read condition
        // face, the one the caller's pointer has. Comparing the stored query face directly could
        // miss a match, as the two faces may lie at different addresses.
        DDSReadCondition *own = query
                                    ? static_cast<DDSReadCondition *>(static_cast<DDSQueryCondition *>(face))
                                    : static_cast<DDSReadCondition *>(face);
        return own != nullptr && own == wanted ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
    };
    DDS_ReadCondition *c_condition = DDS_DataReader_find_readconditionI(c_reader, is_wanted, condition);
    // No match means nothing is deleted: the caller gets a precondition error, while a null
    // condition above counts as success.
    if (c_condition == nullptr) {
        DDSLog_logIf(DDS_CPP_SUBMODULE_MASK_SUBSCRIPTION, QAVLog_LEVEL_ERROR,
                     "DDSDataReader_impl::delete_readcondition", &DDS_LOG_DELETE_FAILURE_s,
                     "condition: not a condition of this reader (deleted already?)");
        return DDS_RETCODE_PRECONDITION_NOT_MET;
    }
    return DDS_DataReader_delete_readcondition(c_reader, c_condition);
}
