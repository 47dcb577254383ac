/*
 * Defines the message templates the header declares, each pairing its own numeric code with a
 * format text; those containing %s need one string argument when logged.
 */
#include "dds_cpp/entity/cpp_log.h"

const QAVLogMessageTemplate DDS_CPP_LOG_CREATE_FAILURE_s = {0x020F9001, "ERROR: Failed to create %s\n"};
const QAVLogMessageTemplate DDS_CPP_LOG_INVALID_s = {0x020F9002, "invalid %s\n"};
const QAVLogMessageTemplate DDS_CPP_LOG_AUTO_ENABLE_FAILURE = {0x020F9003,
                                                               "ERROR: Failed to auto-enable entity\n"};
const QAVLogMessageTemplate DDS_CPP_LOG_SEQUENCE_NOT_INITIALIZED = {0x020F9004,
                                                                    "ERROR: sequence not initialized\n"};
