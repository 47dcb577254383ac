// $(NAME) expansion works left to right on a copy of the text and writes into the caller's
// buffer only at the end. Values are expanded recursively rather than by rescanning the whole
// text as it grows: a name being expanded is on a small stack, so a variable that refers to
// itself is an error at once instead of an endless rescan, and the depth and the total count
// of references bound the work whatever the environment holds.

#include "xml/reader/helper.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include <sys/stat.h>

#include "platform/log/common_messages.h"
#include "platform/osapi/environment.h"
#include "platform/osapi/heap.h"
#include "xml/reader/xml_log.h"

const char *QAVXMLHelper_getAttributeValue(const char **attributes, const char *name) {
    if (attributes == nullptr || name == nullptr) {
        return nullptr;
    }
    for (int32_t i = 0; attributes[i] != nullptr; i += 2) {
        if (strcmp(attributes[i], name) == 0) {
            return attributes[i + 1];
        }
    }
    return nullptr;
}

int32_t QAVXMLHelper_getAttributeCount(const char **attributes) {
    int32_t count = 0;
    if (attributes != nullptr) {
        while (attributes[2 * count] != nullptr) {
            ++count;
        }
    }
    return count;
}

static bool QAVXMLHelper_isWhiteSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

char *QAVXMLHelper_trimString(char *text) {
    if (text == nullptr) {
        return text;
    }
    size_t start = 0;
    while (QAVXMLHelper_isWhiteSpace(text[start])) {
        ++start;
    }
    size_t end = strlen(text);
    while (end > start && QAVXMLHelper_isWhiteSpace(text[end - 1])) {
        --end;
    }
    memmove(text, text + start, end - start);
    text[end - start] = '\0';
    return text;
}

char *QAVXMLHelper_copyString(const char *methodName, const char *text) {
    if (text == nullptr) {
        return nullptr;
    }
    size_t length = strlen(text);
    char *copy = nullptr;
    if (length >= (size_t)INT32_MAX || QAVOsapiHeap_allocateString(&copy, length + 1) == nullptr) {
        QAVXMLLog_error(methodName, &QAVOSAPI_HEAP_STRING_FAILURE_d, (int)(length + 1));
        return nullptr;
    }
    memcpy(copy, text, length + 1);
    return copy;
}

namespace {

const char *const EXPAND_METHOD = "QAVXMLHelper_expandEnvironmentVariables";

// The state one expansion shares between its levels.
struct Expansion {
    char *out;           // the result, at most QAVXMLHelper_TEXT_MAX_LENGTH characters
    int32_t length;      // characters in out
    int32_t references;  // references expanded so far, at every depth
    const char *names[QAVXMLHelper_EXPANSION_MAX_DEPTH];  // the variables being expanded
    int32_t depth;                                        // entries of names in use
    char last[65];  // the last variable expanded at the outermost level (as much as is shown)
    char *why;      // the caller's room for the reason of a failure, whySize characters
    size_t whySize;
};

// Writes the reason of the failure into the caller's room; returns false.
bool Expansion_fail(Expansion *expansion, const char *format, ...) __attribute__((format(printf, 2, 3)));
bool Expansion_fail(Expansion *expansion, const char *format, ...) {
    if (expansion->why != nullptr && expansion->whySize > 0) {
        va_list arguments;
        va_start(arguments, format);
        vsnprintf(expansion->why, expansion->whySize, format, arguments);
        va_end(arguments);
    }
    return false;
}

// Appends count characters; false when the text would pass the limit. The variable blamed is
// the one whose value is being expanded, or else the last one expanded before this literal text.
bool Expansion_append(Expansion *expansion, const char *text, size_t count) {
    if ((size_t)expansion->length + count > (size_t)QAVXMLHelper_TEXT_MAX_LENGTH) {
        const char *blamed = expansion->depth > 0 ? expansion->names[expansion->depth - 1] : expansion->last;
        return Expansion_fail(expansion, "$(%.64s): the expanded text would pass %d characters", blamed,
                              QAVXMLHelper_TEXT_MAX_LENGTH);
    }
    memcpy(expansion->out + expansion->length, text, count);
    expansion->length += (int32_t)count;
    expansion->out[expansion->length] = '\0';
    return true;
}

bool Expansion_expandText(Expansion *expansion, const char *text);

// Appends the expanded value of the variable name; false on any bound or a self-reference.
bool Expansion_expandVariable(Expansion *expansion, const char *name) {
    for (int32_t i = 0; i < expansion->depth; ++i) {
        if (strcmp(expansion->names[i], name) == 0) {
            return Expansion_fail(expansion, "$(%.64s) refers to itself, through its own value or others",
                                  name);
        }
    }
    if (expansion->depth >= QAVXMLHelper_EXPANSION_MAX_DEPTH) {
        return Expansion_fail(expansion, "$(%.64s): references nested more than %d deep", name,
                              QAVXMLHelper_EXPANSION_MAX_DEPTH);
    }
    if (++expansion->references > QAVXMLHelper_EXPANSION_MAX_REFERENCES) {
        return Expansion_fail(expansion, "$(%.64s): more than %d references in one text, values included",
                              name, QAVXMLHelper_EXPANSION_MAX_REFERENCES);
    }
    if (expansion->depth == 0) {
        // The name is kept for the failure line only: a longer one is cut there on purpose.
        snprintf(expansion->last, sizeof(expansion->last), "%.*s", (int)sizeof(expansion->last) - 1, name);
    }
    char value[QAVOsapi_CONFIG_TEXT_SIZE];
    if (QAVOsapi_envVarOrFileGet(value, (int32_t)sizeof(value), name, nullptr, 0, 0) == nullptr) {
        QAVXMLLog_warning(EXPAND_METHOD, &QAVXML_LOG_UNDEFINED_ENVIRONMENT_VARIABLE_s, name);
        return true;
    }
    expansion->names[expansion->depth++] = name;
    bool expanded = Expansion_expandText(expansion, value);
    --expansion->depth;
    return expanded;
}

// Appends text with its references expanded.
bool Expansion_expandText(Expansion *expansion, const char *text) {
    const char *cursor = text;
    for (;;) {
        const char *reference = strstr(cursor, "$(");
        const char *close = reference != nullptr ? strchr(reference + 2, ')') : nullptr;
        if (close == nullptr) {
            return Expansion_append(expansion, cursor, strlen(cursor));
        }
        if (!Expansion_append(expansion, cursor, (size_t)(reference - cursor))) {
            return false;
        }
        size_t nameLength = (size_t)(close - (reference + 2));
        // A value read from the environment may be longer than a text, and so may a name in it.
        char name[QAVXMLHelper_NAME_MAX_LENGTH + 1];
        if (nameLength > (size_t)QAVXMLHelper_NAME_MAX_LENGTH) {
            return Expansion_fail(expansion, "a variable name of %d characters (at most %d): %.32s...",
                                  (int)nameLength, QAVXMLHelper_NAME_MAX_LENGTH, reference + 2);
        }
        memcpy(name, reference + 2, nameLength);
        name[nameLength] = '\0';
        if (!Expansion_expandVariable(expansion, name)) {
            return false;
        }
        cursor = close + 1;
    }
}

}  // namespace

char *QAVXMLHelper_expandEnvironmentVariablesExplained(char *text, char *why, size_t whySize) {
    if (text == nullptr || strstr(text, "$(") == nullptr) {
        return text;
    }
    char source[QAVXMLHelper_TEXT_MAX_LENGTH + 1];
    size_t length = strnlen(text, QAVXMLHelper_TEXT_MAX_LENGTH);
    memcpy(source, text, length);
    source[length] = '\0';
    Expansion expansion = {};
    expansion.out = text;
    expansion.why = why;
    expansion.whySize = whySize;
    text[0] = '\0';
    return Expansion_expandText(&expansion, source) ? text : nullptr;
}

char *QAVXMLHelper_expandEnvironmentVariables(char *text) {
    char why[QAVXMLHelper_EXPANSION_REASON_SIZE] = "";
    char *expanded = QAVXMLHelper_expandEnvironmentVariablesExplained(text, why, sizeof(why));
    if (expanded == nullptr && text != nullptr) {
        QAVXMLLog_error(EXPAND_METHOD, &QAVLOG_ANY_s, why);
    }
    return expanded;
}

QAVXMLHelper_FileRead QAVXMLHelper_readFile(FILE *file, char **content, int64_t *size) {
    *content = nullptr;
    *size = 0;
    struct stat info;
    if (fstat(fileno(file), &info) != 0) {
        return QAVXMLHelper_FILE_UNREADABLE;
    }
    // One octet more than the bound is asked for, so that a file that grew since fstat is seen
    // passing it too.
    const int64_t room = info.st_size > QAVXMLHelper_FILE_MAX_SIZE ? 0 : QAVXMLHelper_FILE_MAX_SIZE + 1;
    if (room == 0) {
        *size = (int64_t)info.st_size;
        return QAVXMLHelper_FILE_TOO_LARGE;
    }
    int64_t capacity = (int64_t)info.st_size + 1;
    char *buffer = nullptr;
    if (QAVOsapiHeap_allocateString(&buffer, capacity + 1) == nullptr) {
        return QAVXMLHelper_FILE_NO_MEMORY;
    }
    int64_t length = 0;
    for (;;) {
        length += (int64_t)fread(buffer + length, 1, (size_t)(capacity - length), file);
        if (ferror(file)) {
            QAVOsapiHeap_freeString(buffer);
            return QAVXMLHelper_FILE_UNREADABLE;
        }
        if (length > QAVXMLHelper_FILE_MAX_SIZE) {
            QAVOsapiHeap_freeString(buffer);
            *size = length;
            return QAVXMLHelper_FILE_TOO_LARGE;
        }
        if (length < capacity) {
            break;  // end of file
        }
        // The file grew since fstat: room for more, up to one past the bound.
        capacity = capacity * 2 < room ? capacity * 2 : room;
        if (QAVOsapiHeap_reallocateString(&buffer, capacity + 1) == nullptr) {
            QAVOsapiHeap_freeString(buffer);
            return QAVXMLHelper_FILE_NO_MEMORY;
        }
    }
    buffer[length] = '\0';
    *content = buffer;
    *size = length;
    return QAVXMLHelper_FILE_READ;
}
