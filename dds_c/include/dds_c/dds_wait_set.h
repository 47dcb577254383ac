#pragma once
/* Wait sets and guard conditions: a thread blocks in DDS_WaitSet_wait until one of the conditions
 * attached to the wait set is true (a status condition of an entity, a read or query condition of
 * a reader, a guard condition) or the timeout runs out. C99 and C++.
 *
 * A condition may be attached to several wait sets, and a wait set holds any number of
 * conditions; one thread at a time waits on a wait set. Deleting a reader's condition (or the
 * reader with its conditions) detaches it from every wait set; a wait set must not be deleted
 * while a thread waits on it. */

#include "dds_c/dds_basic.h"
#include "dds_c/dds_entity.h"
#include "dds_c/dds_sequence.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct DDS_WaitSetImpl DDS_WaitSet;
typedef struct DDS_GuardConditionImpl DDS_GuardCondition;

/* The conditions of a wait set: the sequence holds pointers, never the conditions. */
DDS_SEQUENCE_DECLARE(DDS_ConditionSeq, DDS_Condition *);

/* An entity's status condition as the condition a wait set attaches. */
DDS_Condition *DDS_StatusCondition_as_condition(DDS_StatusCondition *self);

/* NULL (logged) when the wait set's semaphore cannot be made. */
DDS_WaitSet *DDS_WaitSet_new(void);
/* Detaches every condition first. DDS_RETCODE_PRECONDITION_NOT_MET while a thread waits on it. */
DDS_ReturnCode_t DDS_WaitSet_delete(DDS_WaitSet *self);
/* Attaching a condition that is attached already is DDS_RETCODE_OK and changes nothing. A true
 * condition wakes a thread that waits. */
DDS_ReturnCode_t DDS_WaitSet_attach_condition(DDS_WaitSet *self, DDS_Condition *condition);
/* DDS_RETCODE_PRECONDITION_NOT_MET for a condition that is not attached. */
DDS_ReturnCode_t DDS_WaitSet_detach_condition(DDS_WaitSet *self, DDS_Condition *condition);
/* Blocks until an attached condition is true or timeout has passed (DDS_DURATION_INFINITE_SEC:
 * no limit); then active_conditions holds the true ones (an owned sequence grows; a loaned one too
 * short gives DDS_RETCODE_OUT_OF_RESOURCES). DDS_RETCODE_TIMEOUT leaves it empty;
 * DDS_RETCODE_PRECONDITION_NOT_MET when another thread waits already. */
DDS_ReturnCode_t DDS_WaitSet_wait(DDS_WaitSet *self, DDS_ConditionSeq *active_conditions,
                                  const DDS_Duration_t *timeout);
/* Every attached condition, in the order they were attached. */
DDS_ReturnCode_t DDS_WaitSet_get_conditions(DDS_WaitSet *self, DDS_ConditionSeq *attached_conditions);

/* A condition whose trigger value the application sets; it starts false. NULL (logged) when no
 * participant factory can be had. */
DDS_GuardCondition *DDS_GuardCondition_new(void);
/* Detaches it from every wait set first. */
DDS_ReturnCode_t DDS_GuardCondition_delete(DDS_GuardCondition *self);
DDS_ReturnCode_t DDS_GuardCondition_set_trigger_value(DDS_GuardCondition *self, DDS_Boolean value);
DDS_Condition *DDS_GuardCondition_as_condition(DDS_GuardCondition *self);

#ifdef __cplusplus
}
#endif
