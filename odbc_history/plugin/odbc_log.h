#pragma once
// The durable history's log statements: texts through "!%s\n" under the writer-history module's
// ODBC submodule, and the ODBC diagnostics through their own formats.

#include "odbc_history/plugin/odbc_plugin.h"
#include "platform/log/repeated_lines.h"

extern const QAVLogMessageTemplate WRITERHISTORY_ODBC_LOG_TEXT_s;             // "!%s\n"
extern const QAVLogMessageTemplate WRITERHISTORY_ODBC_LOG_DIAGNOSTIC_ss;      // "%s - ODBC: %s\n"
extern const QAVLogMessageTemplate WRITERHISTORY_ODBC_LOG_NO_SPACE_ARRAY_dd;  // heap arrays
extern const QAVLogMessageTemplate WRITERHISTORY_ODBC_LOG_REPEATED_lld;       // the count of lines not said

#define WriterHistoryOdbc_log(level, ...) \
    QAVLog_logIf(QAVLog_g_maskWriterHistory, WRITERHISTORY_SUBMODULE_MASK_ODBC, level, __VA_ARGS__)

// The history whose slot runs on this thread (none while a history is created or destroyed).
extern thread_local const WriterHistoryOdbcHistory *WriterHistoryOdbc_operatingHistory;
// An error line "!text". Within a slot of a history, the same method and text of that history is
// said at most once a second (a failing database fails every operation alike), with the count of
// those not said (QAVLog_sayRepeated); a creation or a destruction says each of its lines.
void WriterHistoryOdbc_logRepeatedText(const char *methodName, const char *text);
// 1 when the line of the method and text is to be said now (*unsaidOut as QAVLog_sayRepeated).
int WriterHistoryOdbc_sayRepeated(const char *methodName, const char *text, int64_t *unsaidOut);

#define WriterHistoryOdbc_logText(methodName, text)                                         \
    do {                                                                                    \
        if (QAVLog_isEnabled(QAVLog_g_maskWriterHistory, WRITERHISTORY_SUBMODULE_MASK_ODBC, \
                             QAVLog_LEVEL_ERROR)) {                                         \
            WriterHistoryOdbc_logRepeatedText(methodName, text);                            \
        }                                                                                   \
    } while (0)
