#pragma once
// Helpers shared by the type plug-in's own sources (type_plugin.cpp,
// type_plugin_endpoint_data.cpp); not public API.

#include <cstdint>

#include "platform/log/log.h"

#define PRESTypePlugin_logError(methodName, ...)                                                    \
    QAVLog_logIf(QAVLog_g_maskPres, PRES_SUBMODULE_MASK_TYPEPLUGIN, QAVLog_LEVEL_ERROR, methodName, \
                 __VA_ARGS__)

#define PRESTypePlugin_preconditionFailed(methodName, condition)                        \
    do {                                                                                \
        PRESTypePlugin_logError(methodName, &QAVLOG_PRECONDITION_FAILURE_s, condition); \
        QAVLog_onPreconditionFailure();                                                 \
    } while (0)

enum PRESTypePluginNumberParse {
    PRES_TYPEPLUGIN_NUMBER_OK,
    PRES_TYPEPLUGIN_NUMBER_MALFORMED,     // not a number at all
    PRES_TYPEPLUGIN_NUMBER_OUT_OF_RANGE,  // a number, but not a signed 32-bit one
};

// The whole text (blanks around it allowed) as one signed 32-bit integer. base 10, or 0
// for C notation (0x hexadecimal, leading 0 octal).
PRESTypePluginNumberParse PRESTypePlugin_parseInt32(const char *text, int base, int32_t *value);
