/*
 * Defines the message templates of the XML module, pairing a numeric code with a printf-style
 * format. The header's extern declarations, seen first through this include, give these constants
 * external linkage, which a namespace-scope const would otherwise lack. A suffix after the last
 * underscore spells the arguments in order: s for %s, d for %d, l for %lld. Callers must pass
 * arguments in that order.
 */
#include "xml/reader/xml_log.h"

const QAVLogMessageTemplate QAVXML_LOG_NOT_SUPPORTED = {0x021B1000,
                                                        "There is no XML support for this architecture\n"};
const QAVLogMessageTemplate QAVXML_LOG_BASE_NOT_FOUND_s = {0x021B1001, "Base object '%s' not found\n"};
const QAVLogMessageTemplate QAVXML_LOG_PARSE_ERROR_ds = {0x021B1002, "Parse error at line %d: %s\n"};
const QAVLogMessageTemplate QAVXML_LOG_PARSE_ERROR_IN_FILE_s = {0x021B1003, "Parse error in file '%s'\n"};
const QAVLogMessageTemplate QAVXML_LOG_ERROR_PROCESSING_TAG_ds = {
    0x021B1004, "Parse error at line %d: Error processing tag '%s'\n"};
// Same format text as QAVXML_LOG_PARSE_ERROR_ds, so in a printed line only the code tells the two
// apart.
const QAVLogMessageTemplate QAVXML_LOG_DTD_PARSE_ERROR_ds = {0x021B1005, "Parse error at line %d: %s\n"};
const QAVLogMessageTemplate QAVXML_LOG_UNEXPECTED_TAG_ds = {0x021B1006,
                                                            "Parse error at line %d: Unexpected tag '%s'\n"};
const QAVLogMessageTemplate QAVXML_LOG_TAG_NOT_SUPPORTED_ds = {
    0x021B1007, "Parse error at line %d: tag '%s' not supported\n"};
const QAVLogMessageTemplate QAVXML_LOG_UNEXPECTED_ATTRIBUTE_ds = {
    0x021B1008, "Parse error at line %d: Unexpected attribute '%s'\n"};
const QAVLogMessageTemplate QAVXML_LOG_CANNOT_CONTAIN_TEXT_ds = {
    0x021B1009, "Parse error at line %d: The element %s cannot contain text\n"};
const QAVLogMessageTemplate QAVXML_LOG_ATTRIBUTE_REQUIRED_ds = {
    0x021B100A, "Parse error at line %d: Attribute '%s' is required\n"};
const QAVLogMessageTemplate QAVXML_LOG_INTERNAL_ERROR_ds = {0x021B100B,
                                                            "Internal error while parsing line %d: %s\n"};
const QAVLogMessageTemplate QAVXML_LOG_INVALID_VALUE_ds = {
    0x021B100C, "Parse error at line %d: The value associated to the tag '%s' is not valid\n"};
const QAVLogMessageTemplate QAVXML_LOG_UNDEFINED_ENVIRONMENT_VARIABLE_s = {
    0x021B100D, "Undefined environment variable %s\n"};
// From here several templates share 0x02000005, so that code alone does not identify the message;
// the text does.
const QAVLogMessageTemplate QAVXML_LOG_PARSE_ERROR_IN_FILE_AT_LINE_sds = {
    0x02000005, "Parse error in file '%s' at line %d: %s\n"};
// Both sizes are printed with %lld, so the arguments must be long long; a narrower integer would
// be misread from the variable arguments.
const QAVLogMessageTemplate QAVXML_LOG_FILE_TOO_LARGE_sll = {
    0x02000005,
    "Parse error in file '%s': it holds %lld octets or more, and a file read as XML may hold at most %lld\n"};
const QAVLogMessageTemplate QAVXML_LOG_CLASS_EXISTS_s = {0x02000005, "Extension class '%s' already exists\n"};
const QAVLogMessageTemplate QAVXML_LOG_OBJECT_EXISTS_ss = {0x02000005,
                                                           "%s: XML object with name '%s' already exists\n"};
const QAVLogMessageTemplate QAVXML_LOG_GETLAST_NULL_s = {0x02000005, "%s: getLast should NOT return NULL\n"};
// The second argument completes the sentence after "because it", so it has to be a verb phrase.
const QAVLogMessageTemplate QAVXML_LOG_FILE_REFUSED_ss = {
    0x02000005, "Parse error in file '%s': not read because it %s\n"};
// Shares its code with QAVXML_LOG_DTD_PARSE_ERROR_ds but also names the DTD file.
const QAVLogMessageTemplate QAVXML_LOG_DTD_FILE_ERROR_sds = {0x021B1005,
                                                             "Parse error in DTD file '%s' at line %d: %s\n"};
