/*
 * Gives each condition kind an abstract interface for the application and an implementation class
 * that forwards to a C condition. An implementation derives both from DDSCondition_impl and from
 * its interface, and DDSCondition is not a virtual base, so one object holds several DDSCondition
 * parts at different addresses. get_implI goes from whichever part the caller holds to the
 * implementation part, and get_interfaceI goes back to the part the application sees. Read
 * conditions add state masks and a reader, and query conditions add an expression with parameters
 * on top of that.
 */
#pragma once
// Conditions: what an application waits on. The status condition wrapper lives inside its
// entity's implementation object; read and query condition wrappers live in the user-object area
// of their C condition. None is allocated by the C++ layer.

#include "dds_c/dds_basic.h"
#include "dds_c/dds_data_reader.h"
#include "dds_c/dds_entity.h"
#include "dds_c/dds_entity_types.h"
#include "dds_c/dds_string_seq.h"

class DDSEntity;
class DDSDataReader;

class DDSCondition {
public:
    // Callers holding an interface pointer must go through this call to reach the implementation.
    // A plain reinterpretation of the pointer would land on the wrong base part of the object.
    virtual DDSCondition *get_implI() = 0;
    virtual DDS_Boolean get_trigger_value() = 0;
    // Virtual, so destroying through an interface pointer runs the whole implementation's
    // destructor. The storage belongs to the C side or to the entity object, so do not use delete
    // on a condition.
    virtual ~DDSCondition() = default;
};

class DDSStatusCondition : public DDSCondition {
public:
    virtual DDS_StatusMask get_enabled_statuses() = 0;
    virtual DDS_ReturnCode_t set_enabled_statuses(DDS_StatusMask mask) = 0;
    virtual DDSEntity *get_entity() = 0;

protected:
    DDS_StatusCondition *c_status_condition_ = nullptr;
    DDSEntity *entity_ = nullptr;
};

class DDSReadCondition : public DDSCondition {
public:
    virtual DDS_SampleStateMask get_sample_state_mask() = 0;
    virtual DDS_ViewStateMask get_view_state_mask() = 0;
    virtual DDS_InstanceStateMask get_instance_state_mask() = 0;
    virtual DDSDataReader *get_datareader() = 0;

protected:
    DDS_ReadCondition *c_read_condition_ = nullptr;
};

class DDSQueryCondition : public DDSReadCondition {
public:
    virtual const char *get_query_expression() = 0;
    virtual DDS_ReturnCode_t get_query_parameters(DDS_StringSeq &parameters) = 0;
    virtual DDS_ReturnCode_t set_query_parameters(const DDS_StringSeq &parameters) = 0;

protected:
    DDS_QueryCondition *c_query_condition_ = nullptr;
};

// Holds the one body of get_trigger_value that status and read implementations share, working from
// the generic C condition pointer. Both conversion calls return this here, since a plain condition
// has a single DDSCondition part.
class DDSCondition_impl : public DDSCondition {
public:
    explicit DDSCondition_impl(DDS_Condition *c_condition) : c_condition_(c_condition) {}
    ~DDSCondition_impl() override;
    DDSCondition *get_implI() override { return this; }
    DDS_Boolean get_trigger_value() override;
    virtual DDSCondition *get_interfaceI() { return this; }

protected:
    DDS_Condition *c_condition_;
    void *reserved_ = nullptr;
};

// Contains two DDSCondition parts, one from each base. A direct conversion of this to DDSCondition
// is therefore ambiguous and does not compile, which is why the conversions below name a base
// first.
class DDSStatusCondition_impl : public DDSCondition_impl, public DDSStatusCondition {
public:
    DDSStatusCondition_impl(DDS_StatusCondition *c_status_condition, DDSEntity *entity);
    ~DDSStatusCondition_impl() override;
    DDSCondition *get_implI() override { return static_cast<DDSCondition_impl *>(this); }
    // Without this override the class would stay abstract: the body inherited from
    // DDSCondition_impl does not fill the pure slot that comes in through DDSStatusCondition.
    DDS_Boolean get_trigger_value() override { return DDSCondition_impl::get_trigger_value(); }
    DDSCondition *get_interfaceI() override { return static_cast<DDSStatusCondition *>(this); }
    DDS_StatusMask get_enabled_statuses() override;
    DDS_ReturnCode_t set_enabled_statuses(DDS_StatusMask mask) override;
    DDSEntity *get_entity() override { return entity_; }
    // Writer and reader creation point the condition at the typed object the application holds.
    void set_entityI(DDSEntity *entity) { entity_ = entity; }
};

class DDSReadCondition_impl : public DDSCondition_impl, public DDSReadCondition {
public:
    explicit DDSReadCondition_impl(DDS_ReadCondition *c_read_condition);
    ~DDSReadCondition_impl() override;
    DDSCondition *get_implI() override { return static_cast<DDSCondition_impl *>(this); }
    DDS_Boolean get_trigger_value() override { return DDSCondition_impl::get_trigger_value(); }
    DDSCondition *get_interfaceI() override { return static_cast<DDSReadCondition *>(this); }
    virtual DDS_ReadCondition *get_c_conditionI() { return c_read_condition_; }
    DDS_SampleStateMask get_sample_state_mask() override;
    DDS_ViewStateMask get_view_state_mask() override;
    DDS_InstanceStateMask get_instance_state_mask() override;
    DDSDataReader *get_datareader() override;

    // The read condition's wrapper, made in the user-object area of a new C read condition.
    static DDSReadCondition *createI(DDS_DataReader *c_reader, DDS_SampleStateMask sample_states,
                                     DDS_ViewStateMask view_states, DDS_InstanceStateMask instance_states);
};

// Has three DDSCondition parts and two DDSReadCondition parts, so c_read_condition_ exists twice
// in one object. Qualify the name with a base when using it, or the access is ambiguous.
class DDSQueryCondition_impl : public DDSReadCondition_impl, public DDSQueryCondition {
public:
    explicit DDSQueryCondition_impl(DDS_QueryCondition *c_query_condition);
    ~DDSQueryCondition_impl() override;
    DDSCondition *get_implI() override { return static_cast<DDSCondition_impl *>(this); }
    DDS_Boolean get_trigger_value() override;
    DDSCondition *get_interfaceI() override { return static_cast<DDSQueryCondition *>(this); }
    // The application holds the DDSQueryCondition side, whose read-condition slots would otherwise
    // be pure. These forwards send them to DDSReadCondition_impl, which works on its own copy of
    // c_read_condition_.
    DDS_SampleStateMask get_sample_state_mask() override {
        return DDSReadCondition_impl::get_sample_state_mask();
    }
    DDS_ViewStateMask get_view_state_mask() override { return DDSReadCondition_impl::get_view_state_mask(); }
    DDS_InstanceStateMask get_instance_state_mask() override {
        return DDSReadCondition_impl::get_instance_state_mask();
    }
    DDSDataReader *get_datareader() override { return DDSReadCondition_impl::get_datareader(); }
    const char *get_query_expression() override;
    DDS_ReturnCode_t get_query_parameters(DDS_StringSeq &parameters) override;
    DDS_ReturnCode_t set_query_parameters(const DDS_StringSeq &parameters) override;

    static DDSQueryCondition *createI(DDS_DataReader *c_reader, DDS_SampleStateMask sample_states,
                                      DDS_ViewStateMask view_states, DDS_InstanceStateMask instance_states,
                                      const char *query_expression, const DDS_StringSeq &query_parameters);
};

// Deletes a read or query condition of c_reader; a null condition is OK and does nothing.
DDS_ReturnCode_t DDSReadCondition_deleteI(DDS_DataReader *c_reader, DDSReadCondition *condition);
