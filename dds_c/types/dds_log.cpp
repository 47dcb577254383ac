/*
 * Defines the message templates that the C API's log statements share, each pairing a numeric code
 * with a printf-style format. The include is needed for linkage as well as for the type: a
 * namespace-scope const is internal to its file in C++ unless an extern declaration, here the
 * header's, comes first. The codes run without gaps from 0x020F0001 to 0x020F0016, so a new shared
 * template takes the next number. The suffix of a name lists the arguments its format consumes,
 * and a log call has to pass exactly those.
 */
#include "dds_c/types/dds_log.h"

const QAVLogMessageTemplate DDS_LOG_BAD_PARAMETER_s = {0x020F0001, "ERROR: Bad parameter: %s\n"};
const QAVLogMessageTemplate DDS_LOG_COPY_FAILURE_s = {0x020F0002, "ERROR: Failed to copy %s\n"};
const QAVLogMessageTemplate DDS_LOG_SET_FAILURE_s = {0x020F0003, "ERROR: Failed to set %s\n"};
const QAVLogMessageTemplate DDS_LOG_GET_FAILURE_s = {0x020F0004, "ERROR: Failed to get %s\n"};
const QAVLogMessageTemplate DDS_LOG_INCONSISTENT_POLICY_s = {0x020F0005, "inconsistent QoS policy: %s\n"};
// Two %s conversions, hence _ss: a call passes both policy names in the order they should be read.
const QAVLogMessageTemplate DDS_LOG_INCONSISTENT_POLICIES_ss = {0x020F0006,
                                                                "inconsistent QoS policies: %s and %s\n"};
const QAVLogMessageTemplate DDS_LOG_INCONSISTENT_QOS = {
    0x020F0007, "ERROR: Inconsistent QoS (more information at WARN verbosity level)\n"};
const QAVLogMessageTemplate DDS_LOG_NOT_ENABLED = {0x020F0008, "not enabled\n"};
const QAVLogMessageTemplate DDS_LOG_ILLEGAL_OPERATION = {0x020F0009, "INTERNAL ERROR: illegal operation\n"};
const QAVLogMessageTemplate DDS_LOG_CREATE_FAILURE_s = {0x020F000A, "!create %s\n"};
const QAVLogMessageTemplate DDS_LOG_DELETE_FAILURE_s = {0x020F000B, "!delete %s\n"};
const QAVLogMessageTemplate DDS_LOG_GET_s = {0x020F000C, "!get %s\n"};
const QAVLogMessageTemplate DDS_LOG_ENABLE_FAILURE_s = {0x020F000D, "!enable %s\n"};
const QAVLogMessageTemplate DDS_LOG_INIT_FAILURE_s = {0x020F000E, "!init %s\n"};
const QAVLogMessageTemplate DDS_LOG_FAILURE_s = {0x020F000F, "!%s\n"};
const QAVLogMessageTemplate DDS_LOG_TAKE_MUTEX_FAILURE = {0x020F0010, "!take mutex\n"};
const QAVLogMessageTemplate DDS_LOG_GIVE_MUTEX_FAILURE = {0x020F0011, "!give mutex\n"};
const QAVLogMessageTemplate DDS_LOG_ASSERT_s = {0x020F0012, "!assert %s\n"};
const QAVLogMessageTemplate DDS_LOG_AVAILABLE_SPACE_dd = {0x020F0013, "available space %d < %d\n"};
// %lu reads an unsigned long, so a size of another integer type has to be cast at the call.
const QAVLogMessageTemplate DDS_LOG_MALLOC_FAILURE_lu = {0x020F0014, "!malloc %lu bytes\n"};
const QAVLogMessageTemplate DDS_LOG_MEMORY_ALLOCATION_dd = {0x020F0015,
                                                            "memory allocation: original %d, new %d\n"};
const QAVLogMessageTemplate DDS_LOG_OUT_OF_RESOURCES_s = {0x020F0016, "ERROR: Out of resources for %s\n"};
