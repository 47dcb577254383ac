#pragma once
// The log statements of the DDS module's XML layer: the parser, the QoS objects and the
// policy-element handlers. Each statement tests the DDS module's mask with the XML submodule
// bit and a level bit before it formats anything:
//   DDSXMLLog_error(METHOD_NAME, &QAVXML_LOG_PARSE_ERROR_ds, line, "integer expected");
// The parse messages share the XML module's catalogue entries (xml/reader/xml_log.h): the same
// texts, printed under the DDS module's masks.

#include "dds_c/types/dds_log.h"
#include "platform/log/common_messages.h"
#include "xml/reader/xml_log.h"

constexpr uint32_t DDS_SUBMODULE_MASK_XML = 0x20000;

#define DDSXMLLog_error(method, ...) \
    DDSLog_logIf(DDS_SUBMODULE_MASK_XML, QAVLog_LEVEL_ERROR, method, __VA_ARGS__)
// A fault of the document being parsed, on one line with its file and line (xml/reader/xml_log.h).
#define DDSXMLLog_fault(method, ...) \
    QAVXMLParser_reportFault(&QAVLog_g_maskDds, DDS_SUBMODULE_MASK_XML, method, __VA_ARGS__)
#define DDSXMLLog_warning(method, ...) \
    DDSLog_logIf(DDS_SUBMODULE_MASK_XML, QAVLog_LEVEL_WARNING, method, __VA_ARGS__)

extern const QAVLogMessageTemplate DDSXML_LOG_STRING_s;  // 0x020F0032 "%s"
// 0x020F0041: the version of a document that broke the DTD differs from this build's.
extern const QAVLogMessageTemplate DDSXML_LOG_VERSION_MISMATCH_ss;
extern const QAVLogMessageTemplate DDSXML_LOG_REGISTER_FAILURE_s;  // "Error registering the extension %s"
