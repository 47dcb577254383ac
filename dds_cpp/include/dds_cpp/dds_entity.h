#pragma once
// The entity interfaces of the C++ API and the implementation base every entity wrapper shares.
// An implementation object lives inside its C entity (in the entity's user-object area): it is
// constructed there in place and its storage goes with the C entity. Nothing here allocates.

#include "dds_c/dds_basic.h"
#include "dds_c/dds_entity.h"
#include "dds_c/dds_entity_types.h"
#include "dds_cpp/dds_condition.h"

class DDSEntity {
public:
    virtual DDSEntity *get_implI() = 0;
    virtual DDS_ReturnCode_t enable() = 0;
    virtual DDSStatusCondition *get_statuscondition() = 0;
    virtual DDS_StatusMask get_status_changes() = 0;
    virtual DDS_InstanceHandle_t get_instance_handle() = 0;
    virtual ~DDSEntity() = default;
};

class DDSDomainEntity : public DDSEntity {};

class DDSEntity_impl : public DDSEntity {
public:
    explicit DDSEntity_impl(DDS_Entity *c_entity);
    ~DDSEntity_impl() override;

    DDSEntity *get_implI() override { return this; }
    DDS_ReturnCode_t enable() override;
    DDSStatusCondition *get_statuscondition() override;
    DDS_StatusMask get_status_changes() override;
    DDS_InstanceHandle_t get_instance_handle() override;
    // The pointer the application holds for this entity: the kind's interface.
    virtual DDSEntity *get_interfaceI() { return this; }

    DDS_Entity *get_c_entityI() const { return c_entity_; }
    DDSStatusCondition_impl *get_statuscondition_implI() { return &status_condition_; }

    // The implementation object of a C entity: the start of its user-object area, null for null.
    static DDSEntity_impl *from_c_entityI(DDS_Entity *c_entity);

protected:
    DDSStatusCondition_impl status_condition_;
    DDS_Entity *c_entity_;
};

// The interface slots of every DDSEntity-derived interface of an implementation reach the bodies
// of DDSEntity_impl, whichever interface pointer the application holds.
#define DDS_CPP_ENTITY_IMPL_FORWARDS(ImplBase)            \
    DDSEntity *get_implI() override {                     \
        return ImplBase::get_implI();                     \
    }                                                     \
    DDS_ReturnCode_t enable() override {                  \
        return ImplBase::enable();                        \
    }                                                     \
    DDSStatusCondition *get_statuscondition() override {  \
        return ImplBase::get_statuscondition();           \
    }                                                     \
    DDS_StatusMask get_status_changes() override {        \
        return ImplBase::get_status_changes();            \
    }                                                     \
    DDS_InstanceHandle_t get_instance_handle() override { \
        return ImplBase::get_instance_handle();           \
    }

class DDSDomainEntity_impl : public DDSEntity_impl, public DDSDomainEntity {
public:
    explicit DDSDomainEntity_impl(DDS_Entity *c_entity) : DDSEntity_impl(c_entity) {}
    DDS_CPP_ENTITY_IMPL_FORWARDS(DDSEntity_impl)
};
