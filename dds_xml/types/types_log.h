#pragma once
// The messages of the XML type definitions. They go out under the DDS module's XML submodule at
// the error level, like the rest of the XML layer (dds_xml/parser/dds_xml_log.h).

#include "dds_xml/parser/dds_xml_log.h"

extern const QAVLogMessageTemplate DDSXML_LOG_EXPRESSION_ERROR_ds;     // 0x020F4400
extern const QAVLogMessageTemplate DDSXML_LOG_EXPRESSION_TOO_LONG_ds;  // 0x020F4401
