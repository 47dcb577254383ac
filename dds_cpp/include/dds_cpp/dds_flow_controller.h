#pragma once
// A flow controller of a participant, wrapped in the user-object area of its C flow controller.

#include "dds_c/dds_basic.h"
#include "dds_c/dds_flow_controller.h"

class DDSDomainParticipant;

class DDSFlowController {
public:
    virtual DDSFlowController *get_implI() = 0;
    virtual DDS_ReturnCode_t set_property(const DDS_FlowControllerProperty_t &property) = 0;
    virtual DDS_ReturnCode_t get_property(DDS_FlowControllerProperty_t &property) = 0;
    virtual DDS_ReturnCode_t trigger_flow() = 0;
    virtual const char *get_name() = 0;
    virtual DDSDomainParticipant *get_participant() = 0;
    virtual ~DDSFlowController() = default;
};
