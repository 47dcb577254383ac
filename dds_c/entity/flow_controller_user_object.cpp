/*
 * Claims and reports a flow controller's wrapper area through a flag in its record, so that asking
 * for the area stays separate from taking it.
 */
#include "dds_c/entity/flow_controller_user_object.h"

#include "dds_c/entity/flow_controller_impl.h"

void *DDS_FlowController_get_user_objectI(DDS_FlowController *flow_controller) {
    if (flow_controller == nullptr || flow_controller->user_object == nullptr) {
        return nullptr;
    }
    flow_controller->user_object_used = DDS_BOOLEAN_TRUE;
    return flow_controller->user_object;
}

void *DDS_FlowController_get_used_user_objectI(DDS_FlowController *flow_controller) {
    if (flow_controller == nullptr || !flow_controller->user_object_used) {
        // Room alone is not enough: an unclaimed area also gives NULL.
        return nullptr;
    }
    return flow_controller->user_object;
}
