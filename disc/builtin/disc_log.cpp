/*
 * Defines the message templates for discovery logging, each pairing a numeric id with a
 * printf-style text; callers must pass arguments in placeholder order, so
 * DISC_LOG_NOT_UNDERSTOOD_sx takes a string and then an integer, shown as four hexadecimal digits.
 */
#include "disc/builtin/disc_log.h"

const QAVLogMessageTemplate DISC_LOG_OUT_OF_BUFFERS = {0x020c0000, "out of buffers\n"};
const QAVLogMessageTemplate DISC_LOG_UNMATCHED_MAX_LENGTH_d = {0x020c0001,
                                                               "unmatched max length in sequence: %d\n"};
const QAVLogMessageTemplate DISC_LOG_TYPE_CODE_TOO_LONG_s = {
    0x020c0002,
    "Problems sending the type code information associated with the topic %s\n. Check "
    "type_code_max_serialized_length parameter in <domainQos>.resource_limits\n"};
const QAVLogMessageTemplate DISC_LOG_NO_GUID_s = {0x020c0003, "!read %s sample: no GUID, sample ignored\n"};
const QAVLogMessageTemplate DISC_LOG_NOT_UNDERSTOOD_sx = {
    0x020c0004, "!read %s sample: must-understand parameter 0x%04x not understood, sample ignored\n"};
