#pragma once
/* The logger configuration: one process-wide record through which the application sets how
 * verbose each group of modules is, how each log line is prefixed and where lines go. C99 and
 * C++.
 *
 * Verbosity and print format take effect at once, whether or not a participant exists. The
 * output is installed when the participant machinery starts the logger, and may be chosen only
 * while it is stopped. */

#include "dds_c/dds_basic.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct VORN_Config_Logger VORN_Config_Logger;

/* A level mask: the log levels a module reports (0x1 errors, 0x2 warnings, 0x4 local status,
 * 0x8 remote status, 0x10 periodic traces, 0x20 content); any mask may be given. */
typedef DDS_UnsignedLong VORN_Config_LogVerbosity;
#define VORN_CONFIG_LOG_VERBOSITY_SILENT 0x0u
#define VORN_CONFIG_LOG_VERBOSITY_ERROR 0x1u
#define VORN_CONFIG_LOG_VERBOSITY_WARNING 0x3u
#define VORN_CONFIG_LOG_VERBOSITY_STATUS_LOCAL 0x7u
#define VORN_CONFIG_LOG_VERBOSITY_STATUS_REMOTE 0xfu
#define VORN_CONFIG_LOG_VERBOSITY_STATUS_ALL 0x1fu

/* The groups of modules whose verbosity is set together. */
typedef DDS_Long VORN_Config_LogCategory;
#define VORN_CONFIG_LOG_CATEGORY_PLATFORM 0
#define VORN_CONFIG_LOG_CATEGORY_COMMUNICATION 1
#define VORN_CONFIG_LOG_CATEGORY_DATABASE 2
#define VORN_CONFIG_LOG_CATEGORY_ENTITIES 3
#define VORN_CONFIG_LOG_CATEGORY_API 4

/* A 16-bit value: the high byte chooses the line prefix (0x100 time stamp, 0x200 thread, 0x400
 * activity context, 0x800 the message on a line of its own), the low byte the message itself
 * (0x1 its code, 0x2 its text). */
typedef DDS_UnsignedShort VORN_Config_LogPrintFormat;
#define VORN_CONFIG_LOG_PRINT_FORMAT_TIMESTAMP 0x100u
#define VORN_CONFIG_LOG_PRINT_FORMAT_THREAD 0x200u
#define VORN_CONFIG_LOG_PRINT_FORMAT_CONTEXT 0x400u
#define VORN_CONFIG_LOG_PRINT_FORMAT_NEWLINE 0x800u
#define VORN_CONFIG_LOG_PRINT_FORMAT_CODE 0x1u
#define VORN_CONFIG_LOG_PRINT_FORMAT_TEXT 0x2u
/* Applied when the logger starts and the application set no format. */
#define VORN_CONFIG_LOG_PRINT_FORMAT_DEFAULT 0x412u

/* One log line handed to an application's device. */
typedef struct VORN_Config_LogMessage {
    const char *text; /* the finished line, its line end included */
    void *context;    /* the writing thread's worker, NULL when it has none */
} VORN_Config_LogMessage;

/* An output device of the application: the logger calls write for every line, possibly from
 * several threads at once, and close once when it lets go of the device (when it stops). The
 * application keeps the record alive while it is set. */
typedef struct VORN_Config_LoggerDevice VORN_Config_LoggerDevice;
struct VORN_Config_LoggerDevice {
    void *user_data; /* the application's own; the logger never reads it */
    void (*write)(VORN_Config_LoggerDevice *device, const VORN_Config_LogMessage *message);
    void (*close)(VORN_Config_LoggerDevice *device); /* may be NULL */
};

/* The process's logger record; never NULL. */
VORN_Config_Logger *VORN_Config_Logger_get_instance(void);

/* Sets the verbosity of every category. */
void VORN_Config_Logger_set_verbosity(VORN_Config_Logger *self, VORN_Config_LogVerbosity verbosity);
/* Sets the verbosity of one category's modules; a category outside 0 to 4 changes nothing. */
void VORN_Config_Logger_set_verbosity_by_category(VORN_Config_Logger *self, VORN_Config_LogCategory category,
                                                  VORN_Config_LogVerbosity verbosity);
/* Sets the line prefix and the message parts; the format then survives stops and starts. */
DDS_Boolean VORN_Config_Logger_set_print_format(VORN_Config_Logger *self, VORN_Config_LogPrintFormat format);

/* Lines go to the file at file_name, created when missing and emptied when it exists, once the
 * logger starts (unless a device is set, which takes precedence). NULL goes back to standard
 * output. FALSE, with the previous output kept, when the file cannot be opened or the logger is
 * started. */
DDS_Boolean VORN_Config_Logger_set_output_file(VORN_Config_Logger *self, const char *file_name);
/* Lines go to device once the logger starts; NULL removes it. FALSE while the logger is started. */
DDS_Boolean VORN_Config_Logger_set_output_device(VORN_Config_Logger *self, VORN_Config_LoggerDevice *device);
/* TRUE: starting the logger installs no output; the application installs its own devices in the
 * advanced logger. FALSE while the logger is started. */
DDS_Boolean VORN_Config_Logger_set_output_by_application(VORN_Config_Logger *self, DDS_Boolean chosen);
/* TRUE: the participant machinery does not start the logger, and the core log keeps writing to
 * the console. FALSE while the logger is started. */
DDS_Boolean VORN_Config_Logger_set_disabled(VORN_Config_Logger *self, DDS_Boolean disabled);

#ifdef __cplusplus
}
#endif
