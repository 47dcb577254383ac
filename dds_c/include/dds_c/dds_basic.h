#pragma once
/* The C API's basic types: the IDL primitive types, booleans, return codes, durations and times,
 * instance handles, status masks and QoS policy ids. C99 and C++. */

#include <stddef.h>
#include <stdint.h>

#include "pres/reader/dds_sample_info.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef unsigned char DDS_Boolean; /* one octet: 1 TRUE, 0 FALSE */
typedef unsigned char DDS_Octet;
typedef char DDS_Char;
typedef int16_t DDS_Short;
typedef uint16_t DDS_UnsignedShort;
typedef int32_t DDS_Long;
typedef uint32_t DDS_UnsignedLong;
typedef int64_t DDS_LongLong;
typedef uint64_t DDS_UnsignedLongLong;
typedef float DDS_Float;
typedef double DDS_Double;
typedef uint32_t DDS_Wchar;

#define DDS_BOOLEAN_TRUE ((DDS_Boolean)1)
#define DDS_BOOLEAN_FALSE ((DDS_Boolean)0)

/* Wherever a count or limit accepts it: no limit. */
#define DDS_LENGTH_UNLIMITED (-1)

typedef DDS_Long DDS_ReturnCode_t;
#define DDS_RETCODE_OK 0
#define DDS_RETCODE_ERROR 1
#define DDS_RETCODE_UNSUPPORTED 2
#define DDS_RETCODE_BAD_PARAMETER 3
#define DDS_RETCODE_PRECONDITION_NOT_MET 4
#define DDS_RETCODE_OUT_OF_RESOURCES 5
#define DDS_RETCODE_NOT_ENABLED 6
#define DDS_RETCODE_IMMUTABLE_POLICY 7
#define DDS_RETCODE_INCONSISTENT_POLICY 8
#define DDS_RETCODE_ALREADY_DELETED 9
#define DDS_RETCODE_TIMEOUT 10
#define DDS_RETCODE_NO_DATA 11
#define DDS_RETCODE_ILLEGAL_OPERATION 12

/* A span of time; infinite when either field is 0x7fffffff. */
typedef struct DDS_Duration_t {
    DDS_Long sec;
    DDS_UnsignedLong nanosec;
} DDS_Duration_t;

#define DDS_DURATION_INFINITE_SEC 0x7fffffff
#define DDS_DURATION_INFINITE_NSEC 0x7fffffffu
#define DDS_DURATION_ZERO_SEC 0
#define DDS_DURATION_ZERO_NSEC 0u

/* DDS_Time_t, DDS_GUID_t, DDS_InstanceHandle_t, DDS_SequenceNumber_t and DDS_SampleInfo are the
 * records the presentation layer fills (pres/reader/dds_sample_info.h). */

typedef DDS_UnsignedLong DDS_StatusMask;
typedef DDS_Long DDS_QosPolicyId_t;

#ifdef __cplusplus
}
#endif
