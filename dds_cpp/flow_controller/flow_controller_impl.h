#pragma once
// The flow controller wrapper, constructed in the user-object area of its C flow controller. The
// C flow controller's in-use flag tells a wrapped one from one the C layer made by itself.

#include "dds_c/dds_flow_controller.h"
#include "dds_cpp/dds_flow_controller.h"
#include "dds_cpp/dds_participant.h"

class DDSFlowController_impl : public DDSFlowController {
public:
    explicit DDSFlowController_impl(DDS_FlowController *c_flow_controller)
        : c_flow_controller_(c_flow_controller) {}
    ~DDSFlowController_impl() override { c_flow_controller_ = nullptr; }

    DDSFlowController *get_implI() override { return this; }
    DDS_ReturnCode_t set_property(const DDS_FlowControllerProperty_t &property) override;
    DDS_ReturnCode_t get_property(DDS_FlowControllerProperty_t &property) override;
    DDS_ReturnCode_t trigger_flow() override;
    const char *get_name() override;
    DDSDomainParticipant *get_participant() override;
    virtual DDSFlowController *get_interfaceI() { return this; }

    DDS_FlowController *get_c_flow_controllerI() const { return c_flow_controller_; }

    static DDSFlowController_impl *createI(DDS_DomainParticipant *c_participant, const char *name,
                                           const DDS_FlowControllerProperty_t &property);
    // The wrapper already in the C flow controller's area, or null.
    static DDSFlowController_impl *from_c_flow_controllerI(DDS_FlowController *c_flow_controller);
    // Claims the area of a flow controller the C layer made and wraps it; null without area.
    static DDSFlowController_impl *initializeI(DDS_FlowController *c_flow_controller);
    // The wrapper of the participant's flow controller of that name, made on the first lookup of a
    // flow controller the C layer made by itself; null when there is none or it has no area.
    static DDSFlowController_impl *lookupI(DDS_DomainParticipant *c_participant, const char *name);
    static DDS_ReturnCode_t deleteI(DDS_DomainParticipant *c_participant,
                                    DDSFlowController_impl *flow_controller);

private:
    DDS_FlowController *c_flow_controller_;
};
