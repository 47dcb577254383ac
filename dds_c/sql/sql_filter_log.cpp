// The SQL filter's message templates and its default alignments. The environment template is in
// sql_filter_environment.cpp: it names the member-path lookups, and code that only logs (the
// evaluator) must not pull them in.
#include "dds_c/sql/sql_filter.h"

// The filter's internal errors are fragments of the calling function's line (no line end).
const QAVLogMessageTemplate DDS_LOG_SQLFILTER_INTERNAL_ERROR_s = {0x020F3400, "internal error: %s"};
// The text goes out as the caller passes it; the template adds no line end.
const QAVLogMessageTemplate DDS_LOG_SQLFILTER_s = {0x020F3401, "%s"};
// The name's suffix lists the arguments in order, s for a string and d for an integer, so a
// changed format needs a changed name and changed callers.
const QAVLogMessageTemplate DDS_LOG_SQLFILTER_MEMBER_NOT_FOUND_s = {0x020F3402,
                                                                    "member starting with [%s] not found\n"};
// The argument is the highest index allowed, not the element count: an array of 10 passes 9.
const QAVLogMessageTemplate DDS_LOG_SQLFILTER_INDEX_RANGE_d = {0x020F3403, "index < 0 || index > %d\n"};
const QAVLogMessageTemplate DDS_LOG_SQLFILTER_BRACKET_MISSING = {0x020F3404, "] missing on array index\n"};
// Found comes before expected; both are integers, so swapped arguments would still format without
// an error.
const QAVLogMessageTemplate DDS_LOG_SQLFILTER_DIMENSIONS_dd = {
    0x020F3405, "incorrrect number of array dimensions: %d found, expected %d\n"};
// The actual length comes first, then the limit it exceeds, as in 12 > 10.
const QAVLogMessageTemplate DDS_LOG_SQLFILTER_SEQUENCE_RANGE_dd = {0x020F3406,
                                                                   "sequence length out of range: %d > %d\n"};
const QAVLogMessageTemplate DDS_LOG_SQLFILTER_NOT_PRIMITIVE_s = {
    0x020F3407, "symbol starting with [%s] is not a primitive\n"};
const QAVLogMessageTemplate DDS_LOG_SQLFILTER_NOT_AGGREGATE_s = {
    0x020F3408, "symbol starting with [%s] is not a union or struct\n"};
const QAVLogMessageTemplate DDS_LOG_SQLFILTER_NOT_ENUM_s = {0x020F3409,
                                                            "symbol starting with [%s] is not an enum\n"};
const QAVLogMessageTemplate DDS_LOG_SQLFILTER_COMPILER_FAILED_d = {
    0x020F340A, "SQL compiler failed with error-code: %d\n"};
const QAVLogMessageTemplate DDS_LOG_SQLFILTER_PARSE_ERROR_ds = {0x020F4400,
                                                                "expression parse error at column %d: %s\n"};
const QAVLogMessageTemplate DDS_LOG_SQLFILTER_EXPRESSION_ERROR_dss = {
    0x020F4402, "content filter expression refused at column %d: %s: \"%s\"\n"};
// The string is the whole joined list, so the number is what tells which entry was refused.
const QAVLogMessageTemplate DDS_LOG_SQLFILTER_PARAMETER_ERROR_ds = {
    0x020F4403,
    "content filter parameter %d of \"%s\" (joined with ':') is not a number, TRUE, FALSE or a quoted "
    "string\n"};
// Its code falls between those of the parse and expression errors above, so declaration order does
// not show which codes are free.
const QAVLogMessageTemplate DDS_LOG_SQLFILTER_TOKEN_TOO_LONG_ds = {
    0x020F4401, "expression parse error at column %d: token '%s' is too long\n"};

// Entries are found by position and each is a power of two. Raising the count without adding a
// value here would leave a trailing 0, which is not a usable alignment.
const DDS_UnsignedShort DDS_SQLFILTER_DEFAULT_ALIGNMENTS[DDS_SQLFILTER_ALIGN_COUNT] = {1, 2, 4, 4,
                                                                                       8, 8, 1, 8};
