#pragma once
/* The settings of a flow controller: the token bucket that paces the asynchronous writers
 * attached to it, and the order in which it serves them. The participant keeps a default
 * property that flow controllers created without one copy. A negative count is unlimited. */

#include "dds_c/dds_basic.h"
#include "dds_c/dds_entity_types.h"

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

/* A flow controller of a participant: made, found and deleted through the participant. An
 * asynchronous writer whose publish mode names it hands its samples to it, and they go on the
 * network as its token bucket allows: every period tokens_added_per_period tokens (at most
 * max_tokens held), each worth bytes_per_token bytes. With an infinite period the bucket is
 * refilled only by DDS_FlowController_trigger_flow. Every participant has three built-in ones,
 * named by DDS_DEFAULT_FLOW_CONTROLLER_NAME, DDS_FIXED_RATE_FLOW_CONTROLLER_NAME (every second)
 * and DDS_ON_DEMAND_FLOW_CONTROLLER_NAME (infinite period). A flow controller is no entity: it has
 * no listener and no status condition. Its operations may be called from any thread. */
typedef struct DDS_FlowControllerImpl DDS_FlowController;

/* A new flow controller of the participant named name (copied), or NULL (logged): a NULL argument,
 * an inconsistent property, or a name already taken (a built-in one's included). property may be
 * DDS_FLOW_CONTROLLER_PROPERTY_DEFAULT (the participant's default property). builtin is
 * DDS_BOOLEAN_FALSE for an application's controller. The participant owns the result. */
DDS_FlowController *DDS_DomainParticipant_create_flowcontrollerI(
    DDS_DomainParticipant *participant, const char *name, DDS_Boolean builtin,
    const DDS_FlowControllerProperty_t *property);
/* DDS_RETCODE_OK, DDS_RETCODE_BAD_PARAMETER for a NULL argument or a flow controller that is not the
 * participant's (one deleted already, whose memory is not read), DDS_RETCODE_PRECONDITION_NOT_MET
 * while a writer of the participant uses it (it stays as it was). */
DDS_ReturnCode_t DDS_DomainParticipant_delete_flowcontroller(DDS_DomainParticipant *participant,
                                                             DDS_FlowController *flow_controller);
/* The participant's flow controller of that name, or NULL (also for a NULL argument, logged). */
DDS_FlowController *DDS_DomainParticipant_lookup_flowcontroller(DDS_DomainParticipant *participant,
                                                                const char *name);

/* The name the participant knows it by (owned by the flow controller); NULL (logged) for NULL. */
const char *DDS_FlowController_get_name(DDS_FlowController *self);
/* The participant that made it; NULL (logged) for NULL. */
DDS_DomainParticipant *DDS_FlowController_get_participant(DDS_FlowController *self);
/* DDS_RETCODE_BAD_PARAMETER for a NULL argument; DDS_RETCODE_ERROR when the settings cannot be
 * read. builtin_flag tells whether the controller is one of the middleware's own. */
DDS_ReturnCode_t DDS_FlowController_get_property(DDS_FlowController *self,
                                                 DDS_FlowControllerProperty_t *property);
/* Changes the token bucket at once (a new period from the next refill). property may be
 * DDS_FLOW_CONTROLLER_PROPERTY_DEFAULT (the participant's default property).
 * DDS_RETCODE_BAD_PARAMETER for a NULL argument or an inconsistent property;
 * DDS_RETCODE_INCONSISTENT_POLICY when it would change what is fixed at creation: the scheduling
 * policy, builtin_flag, or whether the period is infinite. A refused change changes nothing. */
DDS_ReturnCode_t DDS_FlowController_set_property(DDS_FlowController *self,
                                                 const DDS_FlowControllerProperty_t *property);
/* Refills the bucket now, once, as a period's end would: how an on-demand controller releases
 * samples. DDS_RETCODE_BAD_PARAMETER for NULL, DDS_RETCODE_ERROR when the bucket cannot be
 * reached. */
DDS_ReturnCode_t DDS_FlowController_trigger_flow(DDS_FlowController *self);

/* Copies the default record into self. 0 OK, 3 for NULL. */
DDS_ReturnCode_t DDS_FlowControllerProperty_get_default(DDS_FlowControllerProperty_t *self);
/* Copies the whole record, builtin_flag included. 0 OK, 3 for a NULL argument. */
DDS_ReturnCode_t DDS_FlowControllerProperty_copy(DDS_FlowControllerProperty_t *self,
                                                 const DDS_FlowControllerProperty_t *from);

#ifdef __cplusplus
}
#endif
