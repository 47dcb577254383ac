// The flow controller wrapper. It lives in the user-object area of its C flow controller; the C
// flow controller's in-use flag tells whether the area already holds one, since the participant
// makes its built-in flow controllers without the C++ layer. Every lookup after the first finds
// the same wrapper.

#include <new>

#include "dds_c/dds_flow_controller.h"
#include "dds_c/entity/entity_impl.h"
#include "dds_c/entity/flow_controller_impl.h"
#include "dds_cpp/flow_controller/flow_controller_impl.h"

DDS_ReturnCode_t DDSFlowController_impl::set_property(const DDS_FlowControllerProperty_t &property) {
    return DDS_FlowController_set_property(c_flow_controller_, &property);
}

DDS_ReturnCode_t DDSFlowController_impl::get_property(DDS_FlowControllerProperty_t &property) {
    return DDS_FlowController_get_property(c_flow_controller_, &property);
}

DDS_ReturnCode_t DDSFlowController_impl::trigger_flow() {
    return DDS_FlowController_trigger_flow(c_flow_controller_);
}

const char *DDSFlowController_impl::get_name() {
    return DDS_FlowController_get_name(c_flow_controller_);
}

// Goes through the participant's entity wrapper, because the C flow controller knows just the C
// participant. The result is null when that participant has no wrapper; the final static_cast is
// unchecked and relies on the entity being a participant.
DDSDomainParticipant *DDSFlowController_impl::get_participant() {
    DDS_DomainParticipant *c_participant = DDS_FlowController_get_participant(c_flow_controller_);
    if (c_participant == nullptr) {
        return nullptr;
    }
    DDSEntity_impl *impl = DDSEntity_impl::from_c_entityI(DDS_DomainParticipant_as_entity(c_participant));
    return impl == nullptr ? nullptr : static_cast<DDSDomainParticipant *>(impl->get_interfaceI());
}

// Creates the C flow controller first, since the wrapper's memory belongs to it. A null result
// leaves no new flow controller behind.
DDSFlowController_impl *DDSFlowController_impl::createI(DDS_DomainParticipant *c_participant,
                                                        const char *name,
                                                        const DDS_FlowControllerProperty_t &property) {
    DDS_FlowController *c_flow_controller =
        DDS_DomainParticipant_create_flowcontrollerI(c_participant, name, DDS_BOOLEAN_FALSE, &property);
    if (c_flow_controller == nullptr) {
        return nullptr;  // the C layer has said why
    }
    void *area = DDS_FlowController_get_user_objectI(c_flow_controller);
    if (area == nullptr) {
        // Without an area there can be no wrapper to return, so the C flow controller just made is
        // taken back rather than left in the participant with no handle for the caller.
        DDS_DomainParticipant_delete_flowcontroller(c_participant, c_flow_controller);
        return nullptr;
    }
    return new (area) DDSFlowController_impl(c_flow_controller);
}

// Asks for the used user object, which is null for a flow controller not yet wrapped, whereas
// get_user_objectI gives the area to construct in.
DDSFlowController_impl *DDSFlowController_impl::from_c_flow_controllerI(
    DDS_FlowController *c_flow_controller) {
    if (c_flow_controller == nullptr) {
        return nullptr;
    }
    return static_cast<DDSFlowController_impl *>(DDS_FlowController_get_used_user_objectI(c_flow_controller));
}

// Constructs without looking for an existing wrapper, so call it just for a flow controller that
// has none, as lookupI does.
DDSFlowController_impl *DDSFlowController_impl::initializeI(DDS_FlowController *c_flow_controller) {
    if (c_flow_controller == nullptr) {
        return nullptr;
    }
    void *area = DDS_FlowController_get_user_objectI(c_flow_controller);
    return area == nullptr ? nullptr : new (area) DDSFlowController_impl(c_flow_controller);
}

// The wrapper must not be null, as its C pointer is read from it before the C layer is called.
DDS_ReturnCode_t DDSFlowController_impl::deleteI(DDS_DomainParticipant *c_participant,
                                                 DDSFlowController_impl *flow_controller) {
    return DDS_DomainParticipant_delete_flowcontroller(c_participant,
                                                       flow_controller->get_c_flow_controllerI());
}

DDSFlowController_impl *DDSFlowController_impl::lookupI(DDS_DomainParticipant *c_participant,
                                                        const char *name) {
    DDS_FlowController *c_flow_controller = DDS_DomainParticipant_lookup_flowcontroller(c_participant, name);
    if (c_flow_controller == nullptr) {
        return nullptr;
    }
    // The existing wrapper is tried first: constructing again in the same area would overwrite an
    // object the application may already hold. For a built-in flow controller the first lookup
    // takes the initializeI path, and a second one returns the same pointer from here.
    DDSFlowController_impl *existing = from_c_flow_controllerI(c_flow_controller);
    return existing != nullptr ? existing : initializeI(c_flow_controller);
}
