#pragma once
// The record of a flow controller: it lives in the user area of its presentation flow
// controller, and the application's wrapper (when the C++ API builds one) in the user-object
// area after it. A flow controller is no entity: no status condition, no listener.

#include "dds_c/dds_entity_types.h"
#include "dds_c/dds_flow_controller.h"
#include "dds_c/dds_resource_limits_qos.h"
#include "pres/participant/flow_controller.h"

struct REDAWorker;

struct DDS_FlowControllerImpl {
    DDS_Boolean user_object_used;  // set once the wrapper layer has built its object
    void *user_object;             // NULL when the participant's settings give it no room
    DDS_DomainParticipant *participant;
    PRESFlowController *presentation;
    DDS_Boolean is_vendor_specific;  // fixed at creation
};

// The record with a user object of settings {size, alignment}.
DDS_Long DDS_FlowController_get_record_sizeI(const DDS_UserObjectSettings_t *settings);
// A flow controller of the property, or NULL (logged: "name not unique" for a taken name). The
// property's builtin_flag makes it one of the middleware's own whatever builtin says.
DDS_FlowController *DDS_FlowController_createI(DDS_DomainParticipant *participant, const char *name,
                                               DDS_Boolean builtin,
                                               const DDS_FlowControllerProperty_t *property);
// DDS_RETCODE_OK (also for NULL), or the presentation layer's refusal.
DDS_ReturnCode_t DDS_FlowController_destroyI(DDS_FlowController *flowController);
DDS_FlowController *DDS_FlowController_lookupI(DDS_DomainParticipant *participant, const char *name);
// The participant's first flow controller that accept takes (called with each flow controller and
// data), or NULL: an address is compared with the participant's own, never read.
DDS_FlowController *DDS_FlowController_findI(DDS_DomainParticipant *participant,
                                             DDS_Boolean (*accept)(DDS_FlowController *flowController,
                                                                   void *data),
                                             void *data);
// For the wrapper layer: marks the user-object area taken and returns it (NULL when the
// participant's settings give it no room).
void *DDS_FlowController_get_user_objectI(DDS_FlowController *flowController);
// The user-object area once the wrapper layer took it, else NULL.
void *DDS_FlowController_get_used_user_objectI(DDS_FlowController *flowController);
// The record finalizer the factory installs: hook is a DDS_EntityOnDeleteHook (or NULL) whose
// on-delete function gets the wrapper's area when one was built, else NULL.
void DDS_FlowController_finalizeI(void *hook, void *flowController, REDAWorker *argument);
