/*
 * Ties a C entity to its C++ wrapper and forwards the entity calls to the C layer. The wrapper
 * embeds its status condition, so the pointer get_statuscondition returns lives exactly as long as
 * the wrapper.
 */
#include "dds_c/entity/entity_impl.h"
#include "dds_cpp/dds_entity.h"

DDSEntity_impl::DDSEntity_impl(DDS_Entity *c_entity)
    : status_condition_(DDS_Entity_get_statuscondition(c_entity), this), c_entity_(c_entity) {
    // Waitsets hand back a condition's user object: it must be what the application holds.
    DDS_Condition_set_user_objectI(
        reinterpret_cast<DDS_Condition *>(DDS_Entity_get_statuscondition(c_entity)),
        static_cast<DDSStatusCondition *>(&status_condition_));
}

DDSEntity_impl::~DDSEntity_impl() {
    c_entity_ = nullptr;
}

DDS_ReturnCode_t DDSEntity_impl::enable() {
    return DDS_Entity_enable(c_entity_);
}

DDSStatusCondition *DDSEntity_impl::get_statuscondition() {
    return &status_condition_;
}

DDS_StatusMask DDSEntity_impl::get_status_changes() {
    return DDS_Entity_get_status_changes(c_entity_);
}

DDS_InstanceHandle_t DDSEntity_impl::get_instance_handle() {
    return DDS_Entity_get_instance_handle(c_entity_);
}

// The user object must have been stored as a DDSEntity_impl pointer: a cast from a void pointer
// cannot adjust the address to another base.
DDSEntity_impl *DDSEntity_impl::from_c_entityI(DDS_Entity *c_entity) {
    if (c_entity == nullptr) {
        return nullptr;
    }
    return static_cast<DDSEntity_impl *>(DDS_Entity_get_user_objectI(c_entity));
}
