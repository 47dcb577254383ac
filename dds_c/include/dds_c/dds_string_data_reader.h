#pragma once
/* The typed reader of the built-in string type "DDS::String" (dds_c/dds_builtin_types.h): a data
 * reader whose read and take fill a DDS_StringSeq. It is the data reader itself under another
 * name; every operation forwards to the untyped one of dds_c/dds_data_reader.h. C99 and C++.
 *
 * On loan (an empty sequence of maximum 0) the sequence receives the reader's own strings until
 * DDS_StringDataReader_return_loan; by copy (an owned sequence of positive maximum) each string is
 * copied into the sequence's element, which is allocated at the type's string size when NULL. */

#include "dds_c/dds_basic.h"
#include "dds_c/dds_data_reader.h"
#include "dds_c/dds_sample_info_seq.h"
#include "dds_c/dds_sequence.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef DDS_DataReader DDS_StringDataReader;

/* The reader itself: no check of its type. */
DDS_StringDataReader *DDS_StringDataReader_narrow(DDS_DataReader *reader);
DDS_DataReader *DDS_StringDataReader_as_datareader(DDS_StringDataReader *reader);

/* DDS_RETCODE_NO_DATA leaves received_data with length 0; a NULL received_data is
 * DDS_RETCODE_BAD_PARAMETER; other results are the untyped operation's. */
DDS_ReturnCode_t DDS_StringDataReader_read(DDS_StringDataReader *self, DDS_StringSeq *received_data,
                                           DDS_SampleInfoSeq *info_seq, DDS_Long max_samples,
                                           DDS_SampleStateMask sample_states, DDS_ViewStateMask view_states,
                                           DDS_InstanceStateMask instance_states);
DDS_ReturnCode_t DDS_StringDataReader_take(DDS_StringDataReader *self, DDS_StringSeq *received_data,
                                           DDS_SampleInfoSeq *info_seq, DDS_Long max_samples,
                                           DDS_SampleStateMask sample_states, DDS_ViewStateMask view_states,
                                           DDS_InstanceStateMask instance_states);
DDS_ReturnCode_t DDS_StringDataReader_read_w_condition(DDS_StringDataReader *self,
                                                       DDS_StringSeq *received_data,
                                                       DDS_SampleInfoSeq *info_seq, DDS_Long max_samples,
                                                       DDS_ReadCondition *condition);
DDS_ReturnCode_t DDS_StringDataReader_take_w_condition(DDS_StringDataReader *self,
                                                       DDS_StringSeq *received_data,
                                                       DDS_SampleInfoSeq *info_seq, DDS_Long max_samples,
                                                       DDS_ReadCondition *condition);
DDS_ReturnCode_t DDS_StringDataReader_read_instance(DDS_StringDataReader *self, DDS_StringSeq *received_data,
                                                    DDS_SampleInfoSeq *info_seq, DDS_Long max_samples,
                                                    const DDS_InstanceHandle_t *a_handle,
                                                    DDS_SampleStateMask sample_states,
                                                    DDS_ViewStateMask view_states,
                                                    DDS_InstanceStateMask instance_states);
DDS_ReturnCode_t DDS_StringDataReader_take_instance(DDS_StringDataReader *self, DDS_StringSeq *received_data,
                                                    DDS_SampleInfoSeq *info_seq, DDS_Long max_samples,
                                                    const DDS_InstanceHandle_t *a_handle,
                                                    DDS_SampleStateMask sample_states,
                                                    DDS_ViewStateMask view_states,
                                                    DDS_InstanceStateMask instance_states);
DDS_ReturnCode_t DDS_StringDataReader_read_next_instance(
    DDS_StringDataReader *self, DDS_StringSeq *received_data, DDS_SampleInfoSeq *info_seq,
    DDS_Long max_samples, const DDS_InstanceHandle_t *previous_handle, DDS_SampleStateMask sample_states,
    DDS_ViewStateMask view_states, DDS_InstanceStateMask instance_states);
DDS_ReturnCode_t DDS_StringDataReader_take_next_instance(
    DDS_StringDataReader *self, DDS_StringSeq *received_data, DDS_SampleInfoSeq *info_seq,
    DDS_Long max_samples, const DDS_InstanceHandle_t *previous_handle, DDS_SampleStateMask sample_states,
    DDS_ViewStateMask view_states, DDS_InstanceStateMask instance_states);
DDS_ReturnCode_t DDS_StringDataReader_read_next_instance_w_condition(
    DDS_StringDataReader *self, DDS_StringSeq *received_data, DDS_SampleInfoSeq *info_seq,
    DDS_Long max_samples, const DDS_InstanceHandle_t *previous_handle, DDS_ReadCondition *condition);
DDS_ReturnCode_t DDS_StringDataReader_take_next_instance_w_condition(
    DDS_StringDataReader *self, DDS_StringSeq *received_data, DDS_SampleInfoSeq *info_seq,
    DDS_Long max_samples, const DDS_InstanceHandle_t *previous_handle, DDS_ReadCondition *condition);
/* Copies the next unread sample's string into received_data, which must hold it; a NULL buffer
 * is DDS_RETCODE_ERROR. */
DDS_ReturnCode_t DDS_StringDataReader_read_next_sample(DDS_StringDataReader *self, char *received_data,
                                                       DDS_SampleInfo *sample_info);
DDS_ReturnCode_t DDS_StringDataReader_take_next_sample(DDS_StringDataReader *self, char *received_data,
                                                       DDS_SampleInfo *sample_info);
/* Gives a loan back and leaves both sequences empty and owned. Two owned sequences are nothing on
 * loan: DDS_RETCODE_OK without asking the reader (a second return of one loan is therefore OK);
 * sequences this reader did not lend together give DDS_RETCODE_PRECONDITION_NOT_MET. */
DDS_ReturnCode_t DDS_StringDataReader_return_loan(DDS_StringDataReader *self, DDS_StringSeq *received_data,
                                                  DDS_SampleInfoSeq *info_seq);

#ifdef __cplusplus
}
#endif
