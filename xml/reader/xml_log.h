#pragma once
// The XML module's own message catalogue and the submodule bit its statements test.
// Every statement of the reader is guarded by QAVLog_g_maskXml with this submodule bit
// and level bit 0x1 (errors) or 0x2 (warnings).

#include "platform/log/log.h"

constexpr uint32_t QAVXMLLog_SUBMODULE_READER = 0x1000;

#define QAVXMLLog_error(method, ...) \
    QAVLog_logIf(QAVLog_g_maskXml, QAVXMLLog_SUBMODULE_READER, QAVLog_LEVEL_ERROR, method, __VA_ARGS__)
// Tells a fault of the document the calling thread is parsing on one line: the file (for a file
// parse), the line and the reason (format), in that order, so that a reason never goes in a cut
// line; the parse fails and its drivers and their callers add no line of their own. Outside a
// parse the line is 0. Logged under mask with submoduleBit at the error level.
void QAVXMLParser_reportFault(QAVLogModuleMask *mask, uint32_t submoduleBit, const char *methodName,
                              const char *format, ...) __attribute__((format(printf, 4, 5)));
// Marks the parse the calling thread runs, if any, as failed with its fault already told.
void QAVXMLParser_markFaultTold(void);
// Whether the parse the calling thread runs failed with its fault told: what follows from it
// adds no line.
bool QAVXMLParser_isFaultTold(void);

// A fault of the document being parsed under the reader's mask.
#define QAVXMLLog_fault(method, ...) \
    QAVXMLParser_reportFault(&QAVLog_g_maskXml, QAVXMLLog_SUBMODULE_READER, method, __VA_ARGS__)
#define QAVXMLLog_warning(method, ...) \
    QAVLog_logIf(QAVLog_g_maskXml, QAVXMLLog_SUBMODULE_READER, QAVLog_LEVEL_WARNING, method, __VA_ARGS__)

extern const QAVLogMessageTemplate QAVXML_LOG_NOT_SUPPORTED;                     // 0x021B1000
extern const QAVLogMessageTemplate QAVXML_LOG_BASE_NOT_FOUND_s;                  // 0x021B1001
extern const QAVLogMessageTemplate QAVXML_LOG_PARSE_ERROR_ds;                    // 0x021B1002
extern const QAVLogMessageTemplate QAVXML_LOG_PARSE_ERROR_IN_FILE_s;             // 0x021B1003
extern const QAVLogMessageTemplate QAVXML_LOG_ERROR_PROCESSING_TAG_ds;           // 0x021B1004
extern const QAVLogMessageTemplate QAVXML_LOG_DTD_PARSE_ERROR_ds;                // 0x021B1005
extern const QAVLogMessageTemplate QAVXML_LOG_UNEXPECTED_TAG_ds;                 // 0x021B1006
extern const QAVLogMessageTemplate QAVXML_LOG_TAG_NOT_SUPPORTED_ds;              // 0x021B1007
extern const QAVLogMessageTemplate QAVXML_LOG_UNEXPECTED_ATTRIBUTE_ds;           // 0x021B1008
extern const QAVLogMessageTemplate QAVXML_LOG_CANNOT_CONTAIN_TEXT_ds;            // 0x021B1009
extern const QAVLogMessageTemplate QAVXML_LOG_ATTRIBUTE_REQUIRED_ds;             // 0x021B100A
extern const QAVLogMessageTemplate QAVXML_LOG_INTERNAL_ERROR_ds;                 // 0x021B100B
extern const QAVLogMessageTemplate QAVXML_LOG_INVALID_VALUE_ds;                  // 0x021B100C
extern const QAVLogMessageTemplate QAVXML_LOG_UNDEFINED_ENVIRONMENT_VARIABLE_s;  // 0x021B100D
// Prints of the reader that carry no catalogue code of their own.
extern const QAVLogMessageTemplate
    QAVXML_LOG_PARSE_ERROR_IN_FILE_AT_LINE_sds;  // "Parse error in file '%s' at line %d: %s"
extern const QAVLogMessageTemplate QAVXML_LOG_FILE_TOO_LARGE_sll;  // "Parse error in file '%s': it holds ..."
extern const QAVLogMessageTemplate QAVXML_LOG_CLASS_EXISTS_s;      // "Extension class '%s' already exists"
extern const QAVLogMessageTemplate QAVXML_LOG_OBJECT_EXISTS_ss;    // "%s: XML object with name '%s' ..."
extern const QAVLogMessageTemplate QAVXML_LOG_GETLAST_NULL_s;      // "%s: getLast should NOT return NULL"
extern const QAVLogMessageTemplate
    QAVXML_LOG_FILE_REFUSED_ss;  // "Parse error in file '%s': not read because it %s"
extern const QAVLogMessageTemplate
    QAVXML_LOG_DTD_FILE_ERROR_sds;  // "Parse error in DTD file '%s' at line %d: %s"
