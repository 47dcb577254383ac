#pragma once
// What the untyped data writer and data reader wrappers share over their interface: the entity
// slots reach DDSEntity_impl, the interface's untyped member points to the wrapper itself, and the
// type support that made the typed writer or reader the application holds is kept for deleting it.

#include "dds_cpp/dds_participant.h"
#include "dds_cpp/dds_type_support.h"

template <class Interface>
class DDSEndpoint_impl : public DDSDomainEntity_impl, public Interface {
public:
    explicit DDSEndpoint_impl(DDS_Entity *c_entity) : DDSDomainEntity_impl(c_entity), Interface(this) {}

    DDS_CPP_ENTITY_IMPL_FORWARDS(DDSDomainEntity_impl)
    DDSEntity *get_interfaceI() override { return static_cast<Interface *>(this); }

protected:
    DDSTypeSupport *type_support_ = nullptr;
};
