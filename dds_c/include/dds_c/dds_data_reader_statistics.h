#pragma once
/* What a data reader's queue holds and what the reliable protocol counted for it: the cache
 * status and the protocol statistics of the reader and of one writer it is matched with.
 * C99 and C++. Each getter needs an enabled reader (DDS_RETCODE_NOT_ENABLED). */

#include "dds_c/dds_basic.h"
#include "dds_c/dds_data_reader.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct DDS_DataReaderCacheStatus {
    DDS_LongLong sample_count_peak;
    DDS_LongLong sample_count;
} DDS_DataReaderCacheStatus;

/* A counter with its change since the last getter that cleared changes. */
typedef struct DDS_DataReaderProtocolCount {
    DDS_LongLong total;
    DDS_LongLong change;
} DDS_DataReaderProtocolCount;

/* A sequence number {high, low}; {-1, 0xffffffff} when unknown. */
typedef struct DDS_DataReaderProtocolSequenceNumber {
    DDS_Long high;
    DDS_UnsignedLong low;
} DDS_DataReaderProtocolSequenceNumber;

/* Bytes count whole submessages. The filtered counts are the queue's (zero for one matched
 * writer); the sequence numbers and the missing count are known for one matched writer only. */
typedef struct DDS_DataReaderProtocolStatus {
    DDS_DataReaderProtocolCount received_sample_count;
    DDS_DataReaderProtocolCount received_sample_bytes;
    DDS_DataReaderProtocolCount duplicate_sample_count;
    DDS_DataReaderProtocolCount duplicate_sample_bytes;
    DDS_DataReaderProtocolCount filtered_sample_count;
    DDS_DataReaderProtocolCount filtered_sample_bytes;
    DDS_DataReaderProtocolCount received_heartbeat_count;
    DDS_DataReaderProtocolCount received_heartbeat_bytes;
    DDS_DataReaderProtocolCount sent_ack_count;
    DDS_DataReaderProtocolCount sent_ack_bytes;
    DDS_DataReaderProtocolCount sent_nack_count;
    DDS_DataReaderProtocolCount sent_nack_bytes;
    DDS_DataReaderProtocolCount received_gap_count;
    DDS_DataReaderProtocolCount received_gap_bytes;
    DDS_DataReaderProtocolCount rejected_sample_count;
    DDS_DataReaderProtocolSequenceNumber first_available_sample_sequence_number;
    DDS_DataReaderProtocolSequenceNumber last_available_sample_sequence_number;
    DDS_DataReaderProtocolSequenceNumber last_committed_sample_sequence_number;
    DDS_Long uncommitted_sample_count;
} DDS_DataReaderProtocolStatus;

/* The queue's present and peak sample counts; never reset. */
DDS_ReturnCode_t DDS_DataReader_get_datareader_cache_status_ex(DDS_DataReader *self,
                                                               DDS_DataReaderCacheStatus *status,
                                                               DDS_Boolean clear_change);
DDS_ReturnCode_t DDS_DataReader_get_datareader_cache_status(DDS_DataReader *self,
                                                            DDS_DataReaderCacheStatus *status);
/* clear_change zeroes the changes after the copy (the plain getter clears them). */
DDS_ReturnCode_t DDS_DataReader_get_datareader_protocol_status_ex(DDS_DataReader *self,
                                                                  DDS_DataReaderProtocolStatus *status,
                                                                  DDS_Boolean clear_change);
DDS_ReturnCode_t DDS_DataReader_get_datareader_protocol_status(DDS_DataReader *self,
                                                               DDS_DataReaderProtocolStatus *status);
/* A NULL or nil publication_handle is DDS_RETCODE_BAD_PARAMETER. */
DDS_ReturnCode_t DDS_DataReader_get_matched_publication_datareader_protocol_status_ex(
    DDS_DataReader *self, DDS_DataReaderProtocolStatus *status,
    const DDS_InstanceHandle_t *publication_handle, DDS_Boolean clear_change);
DDS_ReturnCode_t DDS_DataReader_get_matched_publication_datareader_protocol_status(
    DDS_DataReader *self, DDS_DataReaderProtocolStatus *status,
    const DDS_InstanceHandle_t *publication_handle);

#ifdef __cplusplus
}
#endif
