#pragma once
// Dynamic libraries loaded at run time (database drivers, transport plug-ins,
// monitoring).
//
// Names: a name without ".so" is the library's short name: "x" is loaded as "libx.so",
// "dir/x" as "dir/libx.so". A name that contains ".so" is taken as the file name,
// after a warning. The working directory is never searched: a file name without a
// slash is found only through the system loader's paths, and a relative path with a
// slash is refused; give an absolute path to load a file from a place of your own.

#include <cstdint>

#include "platform/log/log.h"

// Submodule bit of QAVLog_g_maskOsapi for libraries (digit 9).
constexpr uint32_t QAVOsapi_SUBMODULE_LIBRARY = 0x100;

// Modes of QAVOsapiLibrary_open.
constexpr int32_t QAVOsapiLibrary_MODE_LAZY = 1;  // not supported: open returns NULL
constexpr int32_t QAVOsapiLibrary_MODE_NOW = 2;   // any mode but LAZY loads at once

extern const QAVLogMessageTemplate QAVOSAPI_LIBRARY_EXTENSION_SPECIFIED;   // 0x02029000
extern const QAVLogMessageTemplate QAVOSAPI_LIBRARY_MODE_NOT_SUPPORTED_s;  // 0x02029001
extern const QAVLogMessageTemplate QAVOSAPI_LIBRARY_OPEN_FAILURE_s;        // 0x02029002
extern const QAVLogMessageTemplate QAVOSAPI_LIBRARY_CLOSE_FAILURE;         // 0x02029003
extern const QAVLogMessageTemplate QAVOSAPI_LIBRARY_SYMBOL_FAILURE_s;      // 0x02029004

struct QAVOsapiLibrary;

// The loaded library, or NULL ("error opening library %s\n" with the file name,
// followed by the loader's reason).
QAVOsapiLibrary *QAVOsapiLibrary_open(const char *name, int32_t mode);
// 0 when unloaded, non-zero on failure ("error closing library\n"). NULL is a failure.
int QAVOsapiLibrary_close(QAVOsapiLibrary *library);
// The symbol's address, or NULL ("error getting symbol %s\n").
void *QAVOsapiLibrary_getSymbolAddress(QAVOsapiLibrary *library, const char *symbol);
