// The delimited text form of string sequences and the tests on their elements.
//
// Splitting writes into two kinds of storage. An owned sequence's strings are its own, so each
// token is stored with DDS_String_replace, sized to the token. A loaned sequence's strings belong
// to the caller and only their pointers are known: the length of the string already in a slot is
// the one size we can trust, so a token is copied into a caller's string only when it is no
// longer than that string, and every token is checked before any is written, so a refused split
// leaves the caller's strings as they were.

#include <cstring>

#include "dds_c/dds_string_seq.h"
#include "dds_c/types/dds_log.h"
#include "platform/osapi/environment.h"

namespace {

const QAVLogMessageTemplate DDS_LOG_SEQUENCE_LENGTH_SETTING_sd = {
    0x020F2100, "ERROR: error setting %s sequence length to %d\n"};
const QAVLogMessageTemplate DDS_LOG_LOANED_STRING_TOO_SHORT_dd = {
    0x020F2101, "ERROR: loaned string of element %d holds fewer than %d characters\n"};

// Tokens go through a working buffer of this size; longer ones get a buffer of their own size.
constexpr size_t DDS_STRING_SEQ_TOKEN_BUFFER_SIZE = 4096;

// An empty text has no token; otherwise each delimiter ends one, and a non-empty rest after
// the last delimiter is one more.
DDS_Long DDSStringSeq_countTokens(const char *text, char delimiter) {
    if (text == nullptr || text[0] == '\0') {
        return 0;
    }
    DDS_Long count = 0;
    const char *p = text;
    for (; *p != '\0'; ++p) {
        if (*p == delimiter) {
            ++count;
        }
    }
    if (p[-1] != delimiter) {
        ++count;
    }
    return count;
}

// The token starting at text: its length, and where the next one starts (past the delimiter).
size_t DDSStringSeq_tokenLength(const char *text, char delimiter) {
    size_t length = 0;
    while (text[length] != '\0' && text[length] != delimiter) {
        ++length;
    }
    return length;
}

const char *DDSStringSeq_nextToken(const char *token, size_t length) {
    return token[length] == '\0' ? token + length : token + length + 1;
}

// Stores text[0..length) into an owned element; false when no string could be allocated.
bool DDSStringSeq_storeOwnedToken(char **element, const char *text, size_t length) {
    char working[DDS_STRING_SEQ_TOKEN_BUFFER_SIZE];
    char *terminated = working;
    if (length >= sizeof(working)) {
        terminated = DDS_String_alloc(length);
        if (terminated == nullptr) {
            return false;
        }
    }
    memcpy(terminated, text, length);
    terminated[length] = '\0';
    const bool stored = DDS_String_replace(element, terminated) != nullptr;
    if (terminated != working) {
        DDS_String_free(terminated);
    }
    return stored;
}

// Every token fits the caller's string in its slot (see the note at the top).
bool DDSStringSeq_loanedTokensFit(DDS_StringSeq *self, const char *text, char delimiter, DDS_Long count,
                                  const char *methodName) {
    const char *token = text;
    for (DDS_Long i = 0; i < count; ++i) {
        const size_t length = DDSStringSeq_tokenLength(token, delimiter);
        char **element = DDS_StringSeq_get_reference(self, i);
        if (element == nullptr || *element == nullptr || strnlen(*element, length) < length) {
            DDSLog_logIf(DDS_SUBMODULE_MASK_QOS, QAVLog_LEVEL_ERROR, methodName,
                         &DDS_LOG_LOANED_STRING_TOO_SHORT_dd, i, static_cast<int>(length));
            return false;
        }
        token = DDSStringSeq_nextToken(token, length);
    }
    return true;
}

}  // namespace

extern "C" DDS_ReturnCode_t DDS_StringSeq_to_delimited_string(DDS_StringSeq *self, char *buffer,
                                                              DDS_UnsignedLong size, char delimiter) {
    const char *const METHOD_NAME = "DDS_StringSeq_to_delimited_string";
    if (self == nullptr || buffer == nullptr || size == 0) {
        DDSLog_logIf(DDS_SUBMODULE_MASK_QOS, QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s,
                     self == nullptr ? "self" : "buffer");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    const DDS_Long count = DDS_StringSeq_get_length(self);
    DDS_UnsignedLong position = 0;
    for (DDS_Long i = 0; i < count; ++i) {
        const char *string = DDS_StringSeq_get(self, i);
        if (string == nullptr) {
            DDSLog_logIf(DDS_SUBMODULE_MASK_QOS, QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s,
                         "NULL string");
            buffer[0] = '\0';
            return DDS_RETCODE_BAD_PARAMETER;
        }
        const size_t length = strlen(string);
        if (length + 1 > size - position) {
            DDSLog_logIf(DDS_SUBMODULE_MASK_QOS, QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_AVAILABLE_SPACE_dd,
                         static_cast<int>(size), static_cast<int>(position + length + 1));
            buffer[0] = '\0';
            return DDS_RETCODE_OUT_OF_RESOURCES;
        }
        memcpy(buffer + position, string, length);
        buffer[position + length] = delimiter;
        position += static_cast<DDS_UnsignedLong>(length) + 1;
    }
    buffer[position > 0 ? position - 1 : 0] = '\0';
    return DDS_RETCODE_OK;
}

extern "C" DDS_ReturnCode_t DDS_StringSeq_from_delimited_string(DDS_StringSeq *self, const char *text,
                                                                char delimiter) {
    const char *const METHOD_NAME = "DDS_StringSeq_from_delimited_string";
    const DDS_Long count = DDSStringSeq_countTokens(text, delimiter);
    if (count == 0) {
        DDS_StringSeq_set_length(self, 0);
        return DDS_RETCODE_OK;
    }
    const DDS_Long previousLength = DDS_StringSeq_get_length(self);
    if (!DDS_StringSeq_ensure_length(self, count, count)) {
        DDSLog_logIf(DDS_SUBMODULE_MASK_QOS, QAVLog_LEVEL_ERROR, METHOD_NAME,
                     &DDS_LOG_SEQUENCE_LENGTH_SETTING_sd, text, count);
        return DDS_RETCODE_OUT_OF_RESOURCES;
    }
    const bool owned = DDS_StringSeq_has_ownership(self);
    if (!owned && !DDSStringSeq_loanedTokensFit(self, text, delimiter, count, METHOD_NAME)) {
        DDS_StringSeq_set_length(self, previousLength);
        return DDS_RETCODE_OUT_OF_RESOURCES;
    }
    const char *token = text;
    for (DDS_Long i = 0; i < count; ++i) {
        const size_t length = DDSStringSeq_tokenLength(token, delimiter);
        char **element = DDS_StringSeq_get_reference(self, i);
        if (owned) {
            if (!DDSStringSeq_storeOwnedToken(element, token, length)) {
                DDSLog_logIf(DDS_SUBMODULE_MASK_QOS, QAVLog_LEVEL_ERROR, METHOD_NAME,
                             &DDS_LOG_OUT_OF_RESOURCES_s, "token");
                return DDS_RETCODE_OUT_OF_RESOURCES;
            }
        } else {
            memcpy(*element, token, length);
            (*element)[length] = '\0';
        }
        token = DDSStringSeq_nextToken(token, length);
    }
    return DDS_RETCODE_OK;
}

extern "C" DDS_ReturnCode_t DDS_StringSeq_from_environment_variable_or_file(
    DDS_StringSeq *self, const char *variableName, const char *fileName, char delimiter, char commentChar) {
    const char *const METHOD_NAME = "DDS_StringSeq_from_environment_variable_or_file";
    char buffer[QAVOsapi_CONFIG_TEXT_SIZE];
    if (QAVOsapi_envVarOrFileGet(buffer, sizeof(buffer), variableName, fileName, delimiter, commentChar) ==
        nullptr) {
        return DDS_RETCODE_NO_DATA;
    }
    if (DDS_StringSeq_from_delimited_string(self, buffer, delimiter) != DDS_RETCODE_OK) {
        DDSLog_logIf(DDS_SUBMODULE_MASK_QOS, QAVLog_LEVEL_WARNING, METHOD_NAME, &DDS_LOG_COPY_FAILURE_s,
                     variableName);
        return DDS_RETCODE_NO_DATA;
    }
    return DDS_RETCODE_OK;
}

extern "C" DDS_Boolean DDS_StringSeq_has_null_elementI(DDS_StringSeq *self) {
    const DDS_Long length = DDS_StringSeq_get_length(self);
    for (DDS_Long i = 0; i < length; ++i) {
        if (DDS_StringSeq_get(self, i) == nullptr) {
            return DDS_BOOLEAN_TRUE;
        }
    }
    return DDS_BOOLEAN_FALSE;
}

extern "C" DDS_Boolean DDS_StringSeq_has_empty_elementI(DDS_StringSeq *self) {
    const DDS_Long length = DDS_StringSeq_get_length(self);
    for (DDS_Long i = 0; i < length; ++i) {
        const char *string = DDS_StringSeq_get(self, i);
        if (string != nullptr && string[0] == '\0') {
            return DDS_BOOLEAN_TRUE;
        }
    }
    return DDS_BOOLEAN_FALSE;
}

extern "C" DDS_Boolean DDS_StringSeq_equalsI(DDS_StringSeq *self, DDS_StringSeq *other) {
    const DDS_Long length = DDS_StringSeq_get_length(self);
    if (length != DDS_StringSeq_get_length(other)) {
        return DDS_BOOLEAN_FALSE;
    }
    for (DDS_Long i = 0; i < length; ++i) {
        const char *a = DDS_StringSeq_get(self, i);
        const char *b = DDS_StringSeq_get(other, i);
        if (a == b) {
            continue;
        }
        if (a == nullptr || b == nullptr || strcmp(a, b) != 0) {
            return DDS_BOOLEAN_FALSE;
        }
    }
    return DDS_BOOLEAN_TRUE;
}
