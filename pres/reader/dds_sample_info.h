#pragma once
/* The records that the presentation layer's readers fill and the C API hands to applications
 * unchanged: the API's time, GUID, instance handle and sequence number, and the sample
 * information lent with every sample. They live here, below both layers, and are written so
 * that the C API headers can include them from C as well as from C++. */

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The API's time {seconds, nanoseconds}; negative seconds mark an invalid time. */
typedef struct DDS_Time_t {
    int32_t sec;
    uint32_t nanosec;
} DDS_Time_t;

/* A GUID as the API shows it: sixteen octets, each 32-bit word most significant octet first. */
typedef struct DDS_GUID_t {
    unsigned char value[16];
} DDS_GUID_t;

/* An instance (or entity) handle: the key hash, the number of its significant octets, and
 * whether the handle names anything (a whole 32-bit word, compared as such). Same layout as
 * the presentation layer's PRESInstanceHandle. */
typedef struct DDS_InstanceHandle_t {
    unsigned char value[16];
    uint32_t length;
    int32_t is_valid;
} DDS_InstanceHandle_t;

/* A 64-bit RTPS sequence number as two words; same layout as REDASequenceNumber. */
typedef struct DDS_SequenceNumber_t {
    int32_t high;
    uint32_t low;
} DDS_SequenceNumber_t;

/* The part of the sample information the API hands to applications, copied as one block. */
typedef struct DDS_SampleInfo {
    int32_t sample_state;
    int32_t view_state;
    int32_t instance_state;
    DDS_Time_t source_timestamp; /* {-1, 0} when the sample carried none */
    DDS_InstanceHandle_t instance_handle;
    DDS_InstanceHandle_t publication_handle; /* the nil handle when no known writer sent it */
    int32_t disposed_generation_count;
    int32_t no_writers_generation_count;
    int32_t sample_rank;
    int32_t generation_rank;
    int32_t absolute_generation_rank;
    unsigned char valid_data;
    DDS_Time_t reception_time;
    DDS_SequenceNumber_t writer_sn;
    DDS_SequenceNumber_t reception_sn;
    DDS_GUID_t virtual_writer_guid;
    DDS_SequenceNumber_t virtual_sn;
    DDS_GUID_t original_writer_guid;
    DDS_SequenceNumber_t original_writer_sn;
} DDS_SampleInfo;

#ifdef __cplusplus
}
#endif
