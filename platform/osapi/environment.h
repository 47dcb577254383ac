#pragma once
// Configuration values read from a file or an environment variable, and file opening.

#include <cstdint>
#include <cstdio>

#include "platform/log/log.h"

// Submodule bit of QAVLog_g_maskOsapi for environment variables and files (digit 1).
constexpr uint32_t QAVOsapi_SUBMODULE_ENVIRONMENT = 0x1;

// The smallest buffer QAVOsapi_envVarOrFileGet accepts; a file yields at most one less.
constexpr int32_t QAVOsapi_CONFIG_TEXT_SIZE = 4096;

extern const QAVLogMessageTemplate QAVOSAPI_ENV_FILE_NOT_FOUND_s;      // 0x02021000
extern const QAVLogMessageTemplate QAVOSAPI_ENV_USING_FILE_s;          // 0x02021001
extern const QAVLogMessageTemplate QAVOSAPI_ENV_FILE_TOO_LONG_sd;      // 0x02021002
extern const QAVLogMessageTemplate QAVOSAPI_ENV_FILE_READ_ERROR_ds;    // 0x02021003
extern const QAVLogMessageTemplate QAVOSAPI_ENV_VARIABLE_NOT_FOUND_s;  // 0x02021004
extern const QAVLogMessageTemplate QAVOSAPI_ENV_USING_VARIABLE_s;      // 0x02021005
extern const QAVLogMessageTemplate QAVOSAPI_ENV_VARIABLE_TOO_LONG_sd;  // 0x02021006
extern const QAVLogMessageTemplate QAVOSAPI_ENV_FILE_REFUSED_ss;       // 0x02021007

// State of QAVOsapi_filterConfigText that carries from one chunk of text to the next.
struct QAVOsapiConfigTextFilter {
    int inSeparatorRun;  // a separator run was read and not yet written
    int inComment;       // between the comment character and the end of its line
};

// Appends text[0..length) to out at *outLength, turning each run of newlines, carriage
// returns, tabs, blanks and separators into one separator and dropping comments (from
// commentChar, 0 for none, to the end of its line, whose newline then counts as white
// space). A run's separator is written just before the next other character, and only
// when out already holds something, so neither a leading nor a final run is written.
// Writes no more than outCapacity characters in all (*outLength included) and does not
// terminate; returns 0 when a character did not fit.
int QAVOsapi_filterConfigText(QAVOsapiConfigTextFilter *filter, char *out, int32_t *outLength,
                              int32_t outCapacity, const char *text, int32_t length, char separator,
                              char commentChar);

// The content of fileName (filtered as above, at most 4095 characters, no leading
// or final separator) when it is given and can be opened, else the value of
// variableName (unfiltered, cut to bufferSize - 1 characters); the buffer, or NULL when
// neither gives a value. bufferSize must be at least QAVOsapi_CONFIG_TEXT_SIZE.
char *QAVOsapi_envVarOrFileGet(char *buffer, int32_t bufferSize, const char *variableName,
                               const char *fileName, char separator, char commentChar);

// fopen with the standard modes; NULL on failure.
FILE *QAVOsapi_fileOpen(const char *path, const char *mode);
// The file at path opened for reading in binary mode when it is a regular file; NULL (without
// waiting) for anything else: a FIFO, a device or a folder, whose open or read could block for
// ever or never end.
FILE *QAVOsapi_regularFileOpenForReading(const char *path);

// The most a file read from outside (a document, a DTD, a list of peers) may hold: every reader
// of such files refuses a larger one rather than read it.
constexpr int64_t QAVOsapi_FILE_MAX_SIZE = 64 * 1024 * 1024;

// The one way a file from outside is opened for reading: path opened in binary mode when it is
// a regular file that can be read and holds at most maxSize octets; NULL otherwise, without
// waiting (a FIFO's open waits for a writer, a device's read may never end). *why (when why is
// not NULL) is then a constant text that ends "... because it <why>", e.g. "does not exist",
// "is a folder, not a file", "is not a regular file (a FIFO, a device or a socket)",
// "holds more than 67108864 octets" or "cannot be read (permissions)"; on success it is "".
FILE *QAVOsapi_boundedFileOpenForReading(const char *path, int64_t maxSize, const char **why);
// Whether path names a regular file that the call above would open, with the same *why.
bool QAVOsapi_isReadableBoundedFile(const char *path, int64_t maxSize, const char **why);
