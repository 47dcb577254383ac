/*
 * Defines the XML layer's own message templates, each a numeric code with a printf-style format.
 */
#include "dds_xml/parser/dds_xml_log.h"

const QAVLogMessageTemplate DDSXML_LOG_STRING_s = {0x020F0032, "%s\n"};
// Takes the document's declared version first, then the running one.
const QAVLogMessageTemplate DDSXML_LOG_VERSION_MISMATCH_ss = {
    0x020F0041,
    "ATTENTION: The version declared in this file (\"%s\") is different from the version of QAV Data "
    "Distribution Service (\"%s\"). If these versions are not compatible, that incompatibility could be the "
    "cause of this error\n"};
const QAVLogMessageTemplate DDSXML_LOG_REGISTER_FAILURE_s = {0x020F0032,
                                                             "Error registering the extension %s\n"};
