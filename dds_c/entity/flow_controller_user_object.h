#pragma once
// The wrapper layer's claim on a flow controller's user-object area. Unlike entities, flow
// controllers are made by the participant itself too (the built-in ones); the in-use flag tells a
// wrapped flow controller from one nobody has wrapped yet.

#include "dds_c/dds_flow_controller.h"

// Marks the area in use and returns it; NULL for NULL or when the participant gave no room.
void *DDS_FlowController_get_user_objectI(DDS_FlowController *flow_controller);
// The area when it is in use, else NULL.
void *DDS_FlowController_get_used_user_objectI(DDS_FlowController *flow_controller);
