#pragma once
// The read and query condition record (one record for both kinds) and what the reader reaches
// conditions through. The record lives in the user area of its presentation condition; the
// wrapper's user-object area follows it.

#include "dds_c/dds_data_reader.h"
#include "dds_c/entity/entity_impl.h"

struct PRESCondition;
struct REDAWorker;

struct DDS_ReadConditionImpl {
    DDS_Condition as_condition;  // first: a read condition is a condition
    DDS_DataReader *reader;
    DDS_Boolean vendor_specific;  // the reader's, at creation
};

// NULL (logged) on failure; the reader has checked the calling thread.
DDS_ReadCondition *DDS_ReadCondition_createI(DDS_DataReader *reader, DDS_SampleStateMask sample_states,
                                             DDS_ViewStateMask view_states,
                                             DDS_InstanceStateMask instance_states);
// At most 100 parameters; the query is compiled by the "DDSSQL" filter.
DDS_QueryCondition *DDS_QueryCondition_createI(DDS_DataReader *reader, DDS_SampleStateMask sample_states,
                                               DDS_ViewStateMask view_states,
                                               DDS_InstanceStateMask instance_states,
                                               const char *query_expression, DDS_StringSeq *query_parameters);
// Read and query conditions alike; the reader has checked the condition is its own.
DDS_ReturnCode_t DDS_ReadCondition_deleteI(DDS_ReadCondition *condition);
// The reader's first read or query condition (query tells which) that accept takes, called with
// each and data, or NULL: the wrapper layer finds its own by address this way, reading nothing of
// one deleted already.
DDS_ReadCondition *DDS_DataReader_find_readconditionI(DDS_DataReader *reader,
                                                      DDS_Boolean (*accept)(DDS_ReadCondition *condition,
                                                                            DDS_Boolean query, void *data),
                                                      void *data);
// The record finalizer the factory installs for read and query conditions: hook is a
// DDS_EntityOnDeleteHook (or NULL) whose on-delete function destroys the wrapper of a condition
// that is not the middleware's own.
void DDS_ReadCondition_finalizeI(void *hook, void *condition, REDAWorker *argument);
PRESCondition *DDS_ReadCondition_get_presentation_conditionI(DDS_ReadCondition *condition);
