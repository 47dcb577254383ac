// Short names follow the system's convention ("x" is the file "libx.so"), so that one
// configuration names the same library on every system. The loader is never allowed
// to look in the working directory: a library planted there must not be picked up
// in place of the installed one.

#include "platform/osapi/library.h"

#include <cstring>

#include "platform/log/common_messages.h"
#include "platform/osapi/heap.h"
#include "platform/port/library.h"

// A const object at namespace scope is private to its file by default. The extern declarations in
// library.h, included above, give these templates external linkage, so keep the two lists in step.
const QAVLogMessageTemplate QAVOSAPI_LIBRARY_EXTENSION_SPECIFIED = {
    0x02029000,
    "Library extension specified by user. Consider removing extension to prevent library mismatches "
    "(release vs. debug)\n"};
const QAVLogMessageTemplate QAVOSAPI_LIBRARY_MODE_NOT_SUPPORTED_s = {
    0x02029001, "the mode %s is not supported for this architecture\n"};
const QAVLogMessageTemplate QAVOSAPI_LIBRARY_OPEN_FAILURE_s = {0x02029002, "error opening library %s\n"};
const QAVLogMessageTemplate QAVOSAPI_LIBRARY_CLOSE_FAILURE = {0x02029003, "error closing library\n"};
const QAVLogMessageTemplate QAVOSAPI_LIBRARY_SYMBOL_FAILURE_s = {0x02029004, "error getting symbol %s\n"};

namespace {

constexpr const char *QAVOsapiLibrary_OPEN_NAME = "QAVOsapiLibrary_open";
constexpr const char *QAVOsapiLibrary_PREFIX = "lib";
constexpr const char *QAVOsapiLibrary_EXTENSION = ".so";

// Adds the cause as a second message after the general one. The text travels as an argument and
// not as the template, so a percent sign in a path or in the loader's own words is not read as a
// conversion.
void QAVOsapiLibrary_logReason(const char *methodName, const char *reason) {
    QAVLog_logIf(QAVLog_g_maskOsapi, QAVOsapi_SUBMODULE_LIBRARY, QAVLog_LEVEL_ERROR, methodName,
                 &QAVLOG_ANY_s, reason);
}

// The file name of a library name in a new string block, or NULL (logged).
char *QAVOsapiLibrary_fileNameOf(const char *name) {
    char *fileName = nullptr;
    // The search finds the extension anywhere in the name, so "libx.so.2" is also kept as it
    // stands, with neither prefix nor extension added.
    if (strstr(name, QAVOsapiLibrary_EXTENSION) != nullptr) {
        QAVLog_logIf(QAVLog_g_maskOsapi, QAVOsapi_SUBMODULE_LIBRARY, QAVLog_LEVEL_WARNING,
                     QAVOsapiLibrary_OPEN_NAME, &QAVOSAPI_LIBRARY_EXTENSION_SPECIFIED);
        const size_t length = strlen(name);
        if (QAVOsapiHeap_allocateString(&fileName, length + 1) == nullptr) {
            QAVLog_logIf(QAVLog_g_maskOsapi, QAVOsapi_SUBMODULE_LIBRARY, QAVLog_LEVEL_ERROR,
                         QAVOsapiLibrary_OPEN_NAME, &QAVOSAPI_HEAP_STRING_FAILURE_d,
                         static_cast<int>(length));
            return nullptr;
        }
        // One byte more than the length, so the terminating zero is copied too.
        memcpy(fileName, name, length + 1);
        return fileName;
    }
    // "dir/x" becomes "dir/libx.so": the prefix belongs to the last component.
    const char *slash = strrchr(name, '/');
    // Counts the slash itself: for "dir/x" the slash is at index 3, so 4 characters are the
    // directory part. Without a slash it is 0 and the whole name is the last component.
    const size_t directoryLength = (slash == nullptr) ? 0 : static_cast<size_t>(slash - name) + 1;
    // For "dir/x" this is 5 + 3 + 3 = 11, the length of "dir/libx.so"; the block takes one byte
    // more for the terminating zero.
    const size_t length = strlen(name) + strlen(QAVOsapiLibrary_PREFIX) + strlen(QAVOsapiLibrary_EXTENSION);
    if (QAVOsapiHeap_allocateString(&fileName, length + 1) == nullptr) {
        QAVLog_logIf(QAVLog_g_maskOsapi, QAVOsapi_SUBMODULE_LIBRARY, QAVLog_LEVEL_ERROR,
                     QAVOsapiLibrary_OPEN_NAME, &QAVOSAPI_HEAP_STRING_FAILURE_d, static_cast<int>(length));
        return nullptr;
    }
    memcpy(fileName, name, directoryLength);
    // Ends the directory part, since strcat appends at the first zero it finds. Without a
    // directory this leaves an empty string to append to.
    fileName[directoryLength] = '\0';
    strcat(fileName, QAVOsapiLibrary_PREFIX);
    strcat(fileName, name + directoryLength);
    strcat(fileName, QAVOsapiLibrary_EXTENSION);
    return fileName;
}

}  // namespace

// Builds the file name, refuses what may not be loaded, and hands the rest to the loader. An empty
// name is rejected first because it would otherwise turn into "lib.so".
QAVOsapiLibrary *QAVOsapiLibrary_open(const char *name, int32_t mode) {
    if (name == nullptr || name[0] == '\0') {
        QAVLog_logIf(QAVLog_g_maskOsapi, QAVOsapi_SUBMODULE_LIBRARY, QAVLog_LEVEL_ERROR,
                     QAVOsapiLibrary_OPEN_NAME, &QAVLOG_PRECONDITION_FAILURE);
        QAVLog_onPreconditionFailure();
        return nullptr;
    }
    char *fileName = QAVOsapiLibrary_fileNameOf(name);
    if (fileName == nullptr) {
        return nullptr;
    }
    // Stays null in both refusing branches, so every outcome shares the release and the return at
    // the end.
    void *handle = nullptr;
    if (mode == QAVOsapiLibrary_MODE_LAZY) {
        QAVLog_logIf(QAVLog_g_maskOsapi, QAVOsapi_SUBMODULE_LIBRARY, QAVLog_LEVEL_ERROR,
                     QAVOsapiLibrary_OPEN_NAME, &QAVOSAPI_LIBRARY_MODE_NOT_SUPPORTED_s, "LAZY");
    } else if (fileName[0] != '/' && strchr(fileName, '/') != nullptr) {
        // The loader would resolve it against the working directory.
        QAVLog_logIf(QAVLog_g_maskOsapi, QAVOsapi_SUBMODULE_LIBRARY, QAVLog_LEVEL_ERROR,
                     QAVOsapiLibrary_OPEN_NAME, &QAVOSAPI_LIBRARY_OPEN_FAILURE_s, fileName);
        QAVOsapiLibrary_logReason(QAVOsapiLibrary_OPEN_NAME,
                                  "relative path refused: the working directory is never searched");
    } else {
        // Only an absolute path or a bare file name gets here; the bare name is left to the
        // loader's search paths.
        handle = QAVPortLibrary_open(fileName);
        if (handle == nullptr) {
            QAVLog_logIf(QAVLog_g_maskOsapi, QAVOsapi_SUBMODULE_LIBRARY, QAVLog_LEVEL_ERROR,
                         QAVOsapiLibrary_OPEN_NAME, &QAVOSAPI_LIBRARY_OPEN_FAILURE_s, fileName);
            QAVOsapiLibrary_logReason(QAVOsapiLibrary_OPEN_NAME, QAVPortLibrary_getErrorText());
        }
    }
    QAVOsapiHeap_freeString(fileName);
    // Callers hold the loader's own handle under an opaque type. No record is allocated for it, so
    // closing has nothing else to free.
    return static_cast<QAVOsapiLibrary *>(handle);
}

int QAVOsapiLibrary_close(QAVOsapiLibrary *library) {
    // The null test comes first, so the loader is never asked to close a null handle.
    if (library == nullptr || QAVPortLibrary_close(library) != 0) {
        QAVLog_logIf(QAVLog_g_maskOsapi, QAVOsapi_SUBMODULE_LIBRARY, QAVLog_LEVEL_ERROR,
                     "QAVOsapiLibrary_close", &QAVOSAPI_LIBRARY_CLOSE_FAILURE);
        // With a null library the loader was not called and has no reason to give, so only the
        // general message is logged.
        if (library != nullptr) {
            QAVOsapiLibrary_logReason("QAVOsapiLibrary_close", QAVPortLibrary_getErrorText());
        }
        return 1;
    }
    return 0;
}

void *QAVOsapiLibrary_getSymbolAddress(QAVOsapiLibrary *library, const char *symbol) {
    void *address =
        (library != nullptr && symbol != nullptr) ? QAVPortLibrary_getSymbol(library, symbol) : nullptr;
    // A symbol whose address really is null cannot be told from a missing one here; both are
    // logged as failures.
    if (address == nullptr) {
        QAVLog_logIf(QAVLog_g_maskOsapi, QAVOsapi_SUBMODULE_LIBRARY, QAVLog_LEVEL_ERROR,
                     "QAVOsapiLibrary_getSymbolAddress", &QAVOSAPI_LIBRARY_SYMBOL_FAILURE_s,
                     (symbol != nullptr) ? symbol : "(null)");
    }
    return address;
}
