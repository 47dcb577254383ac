#pragma once
// The durable history's log statements: texts through "!%s\n" under the writer-history module's
// ODBC submodule, and the ODBC diagnostics through their own formats.

#include "odbc_history/plugin/odbc_plugin.h"

extern const QAVLogMessageTemplate WRITERHISTORY_ODBC_LOG_TEXT_s;             // "!%s\n"
extern const QAVLogMessageTemplate WRITERHISTORY_ODBC_LOG_DIAGNOSTIC_ss;      // "%s - ODBC: %s\n"
extern const QAVLogMessageTemplate WRITERHISTORY_ODBC_LOG_NO_SPACE_ARRAY_dd;  // heap arrays

#define WriterHistoryOdbc_log(level, ...) \
    QAVLog_logIf(QAVLog_g_maskWriterHistory, WRITERHISTORY_SUBMODULE_MASK_ODBC, level, __VA_ARGS__)
#define WriterHistoryOdbc_logText(methodName, text) \
    WriterHistoryOdbc_log(QAVLog_LEVEL_ERROR, methodName, &WRITERHISTORY_ODBC_LOG_TEXT_s, text)
