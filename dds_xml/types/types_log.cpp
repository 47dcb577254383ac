/*
 * Defines the two error templates for expression parse failures; both take the column first, then
 * a text.
 */
#include "dds_xml/types/types_log.h"

const QAVLogMessageTemplate DDSXML_LOG_EXPRESSION_ERROR_ds = {0x020F4400,
                                                              "expression parse error at column %d: %s\n"};
const QAVLogMessageTemplate DDSXML_LOG_EXPRESSION_TOO_LONG_ds = {
    0x020F4401, "expression parse error at column %d: token '%s' is too long\n"};
