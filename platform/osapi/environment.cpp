// A configuration value comes from a file when one is named and readable, else from
// the environment. File text is filtered chunk by chunk with the state carried over,
// so a comment or a run of white space may straddle two reads. A separator run is
// written only when the next ordinary character comes and something precedes it: a
// leading or final run is never written, and a value that fits once its final
// separator is dropped is never reported cut.

#include "platform/osapi/environment.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "platform/log/common_messages.h"
#include "platform/port/process.h"

const QAVLogMessageTemplate QAVOSAPI_ENV_FILE_NOT_FOUND_s = {0x02021000, "file %s not found\n"};
const QAVLogMessageTemplate QAVOSAPI_ENV_USING_FILE_s = {0x02021001, "using file %s\n"};
const QAVLogMessageTemplate QAVOSAPI_ENV_FILE_TOO_LONG_sd = {
    0x02021002,
    "file %s longer than %d item characters: the item cut there and those after it are ignored\n"};
const QAVLogMessageTemplate QAVOSAPI_ENV_FILE_REFUSED_ss = {
    0x02021007, "file %s is not read because it %s; the environment variable %s is used instead\n"};
const QAVLogMessageTemplate QAVOSAPI_ENV_FILE_READ_ERROR_ds = {0x02021003, "error %d reading file %s\n"};
const QAVLogMessageTemplate QAVOSAPI_ENV_VARIABLE_NOT_FOUND_s = {0x02021004,
                                                                 "environment variable %s not found\n"};
const QAVLogMessageTemplate QAVOSAPI_ENV_USING_VARIABLE_s = {0x02021005, "using environment variable %s\n"};
const QAVLogMessageTemplate QAVOSAPI_ENV_VARIABLE_TOO_LONG_sd = {
    0x02021006, "environment variable %s longer than %d characters\n"};

namespace {

constexpr const char *QAVOsapi_ENV_VAR_OR_FILE_GET_NAME = "QAVOsapi_envVarOrFileGet";
// Octets asked of one read.
constexpr size_t QAVOsapi_CONFIG_CHUNK_SIZE = 255;

bool QAVOsapi_isConfigWhiteSpace(char c, char separator) {
    return c == '\n' || c == '\r' || c == '\t' || c == ' ' || c == separator;
}

void QAVOsapi_logEnvironment(uint32_t level, const QAVLogMessageTemplate *messageTemplate, const char *text) {
    QAVLog_logIf(QAVLog_g_maskOsapi, QAVOsapi_SUBMODULE_ENVIRONMENT, level, QAVOsapi_ENV_VAR_OR_FILE_GET_NAME,
                 messageTemplate, text);
}

// The file's filtered content into buffer; false on a read error (logged).
bool QAVOsapi_readConfigFile(char *buffer, FILE *file, const char *fileName, char separator,
                             char commentChar) {
    // The value is limited to the configuration text size whatever room the caller has.
    const int32_t capacity = QAVOsapi_CONFIG_TEXT_SIZE - 1;
    QAVOsapiConfigTextFilter filter{};
    int32_t length = 0;
    char chunk[QAVOsapi_CONFIG_CHUNK_SIZE];
    while (feof(file) == 0) {
        const size_t read = fread(chunk, 1, sizeof(chunk), file);
        if (read == 0) {
            if (feof(file) == 0) {
                QAVLog_logIf(QAVLog_g_maskOsapi, QAVOsapi_SUBMODULE_ENVIRONMENT, QAVLog_LEVEL_ERROR,
                             QAVOsapi_ENV_VAR_OR_FILE_GET_NAME, &QAVOSAPI_ENV_FILE_READ_ERROR_ds,
                             ferror(file), fileName);
            }
            break;
        }
        if (!QAVOsapi_filterConfigText(&filter, buffer, &length, capacity, chunk, static_cast<int32_t>(read),
                                       separator, commentChar)) {
            // The item that did not fit is cut: a stub of it ("udp" of "udpv4://...") would be
            // read as an item of its own, so it goes, and what follows it is not read.
            // (A pending separator run means the last item written is whole.)
            while (!filter.inSeparatorRun && length > 0 && buffer[length - 1] != separator) {
                --length;
            }
            if (!filter.inSeparatorRun && length > 0) {
                --length;
            }
            buffer[length] = '\0';
            QAVLog_logIf(QAVLog_g_maskOsapi, QAVOsapi_SUBMODULE_ENVIRONMENT, QAVLog_LEVEL_WARNING,
                         QAVOsapi_ENV_VAR_OR_FILE_GET_NAME, &QAVOSAPI_ENV_FILE_TOO_LONG_sd, fileName,
                         QAVOsapi_CONFIG_TEXT_SIZE);
            return !ferror(file);
        }
    }
    if (ferror(file) != 0) {
        QAVLog_logIf(QAVLog_g_maskOsapi, QAVOsapi_SUBMODULE_ENVIRONMENT, QAVLog_LEVEL_ERROR,
                     QAVOsapi_ENV_VAR_OR_FILE_GET_NAME, &QAVOSAPI_ENV_FILE_READ_ERROR_ds, -1, fileName);
        return false;
    }
    buffer[length] = '\0';
    return true;
}

}  // namespace

int QAVOsapi_filterConfigText(QAVOsapiConfigTextFilter *filter, char *out, int32_t *outLength,
                              int32_t outCapacity, const char *text, int32_t length, char separator,
                              char commentChar) {
    for (int32_t i = 0; i < length; ++i) {
        const char c = text[i];
        if (filter->inComment) {
            if (c == '\n') {
                filter->inComment = 0;
                filter->inSeparatorRun = 1;
            }
            continue;
        }
        if (commentChar != '\0' && c == commentChar) {
            filter->inComment = 1;
            continue;
        }
        if (QAVOsapi_isConfigWhiteSpace(c, separator)) {
            filter->inSeparatorRun = 1;
            continue;
        }
        // A run before the first item separates nothing: it is dropped as a final run is.
        const bool writeSeparator = filter->inSeparatorRun && *outLength > 0;
        const int32_t needed = writeSeparator ? 2 : 1;
        if (*outLength + needed > outCapacity) {
            return 0;
        }
        if (writeSeparator) {
            out[(*outLength)++] = separator;
        }
        filter->inSeparatorRun = 0;
        out[(*outLength)++] = c;
    }
    return 1;
}

char *QAVOsapi_envVarOrFileGet(char *buffer, int32_t bufferSize, const char *variableName,
                               const char *fileName, char separator, char commentChar) {
    if (buffer == nullptr || bufferSize < QAVOsapi_CONFIG_TEXT_SIZE) {
        QAVLog_logIf(QAVLog_g_maskOsapi, QAVOsapi_SUBMODULE_ENVIRONMENT, QAVLog_LEVEL_ERROR,
                     QAVOsapi_ENV_VAR_OR_FILE_GET_NAME, &QAVLOG_PRECONDITION_FAILURE);
        QAVLog_onPreconditionFailure();
        return nullptr;
    }
    if (variableName == nullptr) {
        if (fileName != nullptr) {
            QAVLog_logIf(QAVLog_g_maskOsapi, QAVOsapi_SUBMODULE_ENVIRONMENT, QAVLog_LEVEL_ERROR,
                         QAVOsapi_ENV_VAR_OR_FILE_GET_NAME, &QAVLOG_PRECONDITION_FAILURE);
            QAVLog_onPreconditionFailure();
        }
        return nullptr;
    }
    if (fileName != nullptr) {
        const char *why = "";
        FILE *file = QAVOsapi_boundedFileOpenForReading(fileName, QAVOsapi_FILE_MAX_SIZE, &why);
        if (file == nullptr && strcmp(why, "does not exist") == 0) {
            QAVOsapi_logEnvironment(QAVLog_LEVEL_LOCAL, &QAVOSAPI_ENV_FILE_NOT_FOUND_s, fileName);
        } else if (file == nullptr) {
            QAVLog_logIf(QAVLog_g_maskOsapi, QAVOsapi_SUBMODULE_ENVIRONMENT, QAVLog_LEVEL_ERROR,
                         QAVOsapi_ENV_VAR_OR_FILE_GET_NAME, &QAVOSAPI_ENV_FILE_REFUSED_ss, fileName, why,
                         variableName);
        } else {
            QAVOsapi_logEnvironment(QAVLog_LEVEL_LOCAL, &QAVOSAPI_ENV_USING_FILE_s, fileName);
            const bool read = QAVOsapi_readConfigFile(buffer, file, fileName, separator, commentChar);
            fclose(file);
            return read ? buffer : nullptr;
        }
    }
    const char *value = QAVPortEnvironment_get(variableName);
    if (value == nullptr) {
        QAVOsapi_logEnvironment(QAVLog_LEVEL_LOCAL, &QAVOSAPI_ENV_VARIABLE_NOT_FOUND_s, variableName);
        return nullptr;
    }
    QAVOsapi_logEnvironment(QAVLog_LEVEL_LOCAL, &QAVOSAPI_ENV_USING_VARIABLE_s, variableName);
    const size_t length = strlen(value);
    const size_t room = static_cast<size_t>(bufferSize) - 1;
    if (length > room) {
        QAVLog_logIf(QAVLog_g_maskOsapi, QAVOsapi_SUBMODULE_ENVIRONMENT, QAVLog_LEVEL_ERROR,
                     QAVOsapi_ENV_VAR_OR_FILE_GET_NAME, &QAVOSAPI_ENV_VARIABLE_TOO_LONG_sd, variableName,
                     bufferSize - 1);
    }
    const size_t copied = (length > room) ? room : length;
    memcpy(buffer, value, copied);
    buffer[copied] = '\0';
    return buffer;
}

FILE *QAVOsapi_fileOpen(const char *path, const char *mode) {
    if (path == nullptr || mode == nullptr) {
        return nullptr;
    }
    return fopen(path, mode);
}

FILE *QAVOsapi_regularFileOpenForReading(const char *path) {
    return QAVOsapi_boundedFileOpenForReading(path, INT64_MAX, nullptr);
}

namespace {

const char *QAVOsapi_whyNotOpened(int error) {
    switch (error) {
        case ENOENT:
        case ENOTDIR:
            return "does not exist";
        case EACCES:
        case EPERM:
            return "cannot be read (permissions)";
        case ENAMETOOLONG:
            return "has a name too long for the system";
        default:
            return "cannot be opened";
    }
}

const char *QAVOsapi_whyNotRegular(const struct stat &status) {
    return S_ISDIR(status.st_mode) ? "is a folder, not a file"
                                   : "is not a regular file (a FIFO, a device or a socket)";
}

// The text of the size refusal for the bound every caller uses, and a general one for others.
const char *QAVOsapi_whyTooLarge(int64_t maxSize) {
    return maxSize == QAVOsapi_FILE_MAX_SIZE ? "holds more than 67108864 octets (64 MiB)"
                                             : "holds more octets than a file of its kind may";
}

}  // namespace

FILE *QAVOsapi_boundedFileOpenForReading(const char *path, int64_t maxSize, const char **why) {
    const char *ignored = nullptr;
    const char **reason = why != nullptr ? why : &ignored;
    *reason = "does not exist";
    if (path == nullptr) {
        return nullptr;
    }
    // Not blocking: a FIFO's open waits for a writer. The kind and size are read from the open
    // descriptor, so the name cannot be swapped between the check and the open.
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        *reason = QAVOsapi_whyNotOpened(errno);
        return nullptr;
    }
    struct stat status = {};
    const int flags = fcntl(fd, F_GETFL);
    FILE *file = nullptr;
    if (fstat(fd, &status) != 0 || flags == -1) {
        *reason = "cannot be opened";
    } else if (!S_ISREG(status.st_mode)) {
        *reason = QAVOsapi_whyNotRegular(status);
    } else if ((int64_t)status.st_size > maxSize) {
        *reason = QAVOsapi_whyTooLarge(maxSize);
    } else if (fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0) {
        file = fdopen(fd, "rb");
        *reason = file != nullptr ? "" : "cannot be opened";
    }
    if (file == nullptr) {
        close(fd);
    }
    return file;
}

bool QAVOsapi_isReadableBoundedFile(const char *path, int64_t maxSize, const char **why) {
    FILE *file = QAVOsapi_boundedFileOpenForReading(path, maxSize, why);
    if (file == nullptr) {
        return false;
    }
    fclose(file);
    return true;
}
