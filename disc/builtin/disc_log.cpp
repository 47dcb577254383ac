#include "disc/builtin/disc_log.h"

const QAVLogMessageTemplate DISC_LOG_OUT_OF_BUFFERS = {0x020c0000, "out of buffers\n"};
const QAVLogMessageTemplate DISC_LOG_UNMATCHED_MAX_LENGTH_d = {0x020c0001,
                                                               "unmatched max length in sequence: %d\n"};
const QAVLogMessageTemplate DISC_LOG_TYPE_CODE_TOO_LONG_s = {
    0x020c0002,
    "Problems sending the type code information associated with the topic %s\n. Check "
    "type_code_max_serialized_length parameter in <domainQos>.resource_limits\n"};
