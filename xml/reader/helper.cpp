// $(NAME) expansion works left to right on a copy of the text and writes into the caller's
// buffer only at the end. Values are expanded recursively rather than by rescanning the whole
// text as it grows: a name being expanded is on a small stack, so a variable that refers to
// itself is an error at once instead of an endless rescan, and the depth and the total count
// of references bound the work whatever the environment holds.

#include "xml/reader/helper.h"

#include <cstring>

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
    char *out;           // the result, kept below QAVXMLHelper_TEXT_MAX_LENGTH characters
    int32_t length;      // characters in out
    int32_t references;  // references expanded so far, at every depth
    const char *names[QAVXMLHelper_EXPANSION_MAX_DEPTH];  // the variables being expanded
    int32_t depth;                                        // entries of names in use
};

// Appends count characters; false when the text would reach the limit.
bool Expansion_append(Expansion *expansion, const char *text, size_t count) {
    if ((size_t)expansion->length + count >= (size_t)QAVXMLHelper_TEXT_MAX_LENGTH) {
        QAVXMLLog_error(EXPAND_METHOD, &QAVLOG_ANY_s, "expanded text too long");
        return false;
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
            QAVXMLLog_error(EXPAND_METHOD, &QAVLOG_ANY_FAILURE_s,
                            "expand an environment variable that refers to itself");
            return false;
        }
    }
    if (expansion->depth >= QAVXMLHelper_EXPANSION_MAX_DEPTH ||
        ++expansion->references > QAVXMLHelper_EXPANSION_MAX_REFERENCES) {
        QAVXMLLog_error(EXPAND_METHOD, &QAVLOG_ANY_FAILURE_s,
                        "expand environment variables nested or repeated too often");
        return false;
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
            QAVXMLLog_error(EXPAND_METHOD, &QAVXML_LOG_VARIABLE_NAME_TOO_LONG_dds, (int)nameLength,
                            QAVXMLHelper_NAME_MAX_LENGTH, reference + 2);
            return false;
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

char *QAVXMLHelper_expandEnvironmentVariables(char *text) {
    if (text == nullptr || strstr(text, "$(") == nullptr) {
        return text;
    }
    char source[QAVXMLHelper_TEXT_MAX_LENGTH + 1];
    size_t length = strnlen(text, QAVXMLHelper_TEXT_MAX_LENGTH);
    memcpy(source, text, length);
    source[length] = '\0';
    Expansion expansion = {};
    expansion.out = text;
    text[0] = '\0';
    return Expansion_expandText(&expansion, source) ? text : nullptr;
}
