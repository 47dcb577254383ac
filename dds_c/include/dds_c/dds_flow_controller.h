#pragma once
/* The settings of a flow controller: the token bucket that paces the asynchronous writers
 * attached to it, and the order in which it serves them. The participant keeps a default
 * property that flow controllers created without one copy. A negative count is unlimited. */

#include "dds_c/dds_basic.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct DDS_FlowControllerTokenBucketProperty_t {
    DDS_Long max_tokens;               /* tokens the bucket holds at most; -1 unlimited */
    DDS_Long tokens_added_per_period;  /* -1 fills the bucket each period */
    DDS_Long tokens_leaked_per_period; /* tokens dropped each period; -1 empties it */
    DDS_Duration_t period;
    DDS_Long bytes_per_token; /* -1: a token sends any amount */
} DDS_FlowControllerTokenBucketProperty_t;

typedef struct DDS_FlowControllerProperty_t {
    DDS_Long scheduling_policy; /* 0 or 1 */
    DDS_FlowControllerTokenBucketProperty_t token_bucket;
    DDS_Long builtin_flag; /* a boolean: TRUE creates the controller as a built-in one */
} DDS_FlowControllerProperty_t;

#define DDS_FlowControllerProperty_t_INITIALIZER \
    { 1, {-1, -1, 0, {1, 0u}, -1}, DDS_BOOLEAN_FALSE }

/* The one default record (DDS_FlowControllerProperty_get_default copies it). Passed where a
 * property is taken, DDS_FLOW_CONTROLLER_PROPERTY_DEFAULT stands for the participant's default
 * flow controller property; it is recognized by address. */
extern const DDS_FlowControllerProperty_t DDS_FLOW_CONTROLLER_PROPERTY_DEFAULT_RECORD;
#define DDS_FLOW_CONTROLLER_PROPERTY_DEFAULT (&DDS_FLOW_CONTROLLER_PROPERTY_DEFAULT_RECORD)

/* A flow controller of a participant: made and deleted through the participant
 * (DDS_DomainParticipant_create_flowcontrollerI, DDS_DomainParticipant_delete_flowcontroller). */
typedef struct DDS_FlowControllerImpl DDS_FlowController;

/* The name the participant knows it by (owned by the flow controller); NULL (logged) for NULL. */
const char *DDS_FlowController_get_name(DDS_FlowController *self);
/* DDS_RETCODE_BAD_PARAMETER for a NULL argument; DDS_RETCODE_ERROR when the settings cannot be
 * read. */
DDS_ReturnCode_t DDS_FlowController_get_property(DDS_FlowController *self,
                                                 DDS_FlowControllerProperty_t *property);

/* Copies the default record into self. 0 OK, 3 for NULL. */
DDS_ReturnCode_t DDS_FlowControllerProperty_get_default(DDS_FlowControllerProperty_t *self);
/* Copies the whole record, builtin_flag included. 0 OK, 3 for a NULL argument. */
DDS_ReturnCode_t DDS_FlowControllerProperty_copy(DDS_FlowControllerProperty_t *self,
                                                 const DDS_FlowControllerProperty_t *from);

#ifdef __cplusplus
}
#endif
