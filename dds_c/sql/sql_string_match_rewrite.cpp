// The "DDSSTRINGMATCH" filter class's rewrite: "<path> MATCH <pattern>" becomes
// "<path> MATCH %0" and the pattern joins parameter 0, so that the SQL compiler sees one
// parameter holding the whole quoted list: color MATCH 'RED' with parameter 0 BLUE becomes
// color MATCH %0 with parameter 0 'RED,BLUE'.
//
// The expression and parameters come from the application and, for a remote reader's filter,
// from a peer. Everything is checked before the caller's sequence is touched, so a refused
// rewrite leaves it as it was. The text after "MATCH" must be one pattern: trailing blanks are
// dropped, a quoted pattern must close with its own quote, and after "%0" nothing but blanks may
// follow. Quotes around parameter 0 are dropped like those around the pattern, since the result
// is quoted once as a whole.

#include <cstring>

#include "dds_c/dds_string.h"
#include "dds_c/sql/sql_filter.h"

namespace {

const char *const DDS_STRINGMATCH_METHOD = "DDS_StringMatchFilter_adjust_parametersI";
const char DDS_STRINGMATCH_OPERATOR[] = " MATCH ";
constexpr size_t DDS_STRINGMATCH_OPERATOR_LENGTH = sizeof(DDS_STRINGMATCH_OPERATOR) - 1;

int DDSStringMatch_refuse(const char *what) {
    DDSLog_logIf(DDS_SUBMODULE_MASK_TOPIC, QAVLog_LEVEL_ERROR, DDS_STRINGMATCH_METHOD,
                 &DDS_LOG_BAD_PARAMETER_s, what);
    return 1;
}

int DDSStringMatch_outOfResources(const char *what) {
    DDSLog_logIf(DDS_SUBMODULE_MASK_TOPIC, QAVLog_LEVEL_ERROR, DDS_STRINGMATCH_METHOD,
                 &DDS_LOG_OUT_OF_RESOURCES_s, what);
    return 1;
}

// A part of a text: [start, start + length).
struct DDSStringMatchSpan {
    const char *start;
    size_t length;
};

bool DDSStringMatch_isQuote(char c) {
    return c == '\'' || c == '"';
}

// The list inside a pattern or parameter: empty for the empty text and for '' and "";
// otherwise without the quotes around it. False when a quoted text does not end with its quote.
bool DDSStringMatch_unquote(DDSStringMatchSpan text, DDSStringMatchSpan *list) {
    if (text.length == 0 || !DDSStringMatch_isQuote(text.start[0])) {
        *list = text;
        return true;
    }
    if (text.length < 2 || text.start[text.length - 1] != text.start[0]) {
        return false;
    }
    *list = DDSStringMatchSpan{text.start + 1, text.length - 2};
    return true;
}

// The pattern text after " MATCH ": a "%0" stands for parameter 0 as it is (an empty pattern).
// Returns 0, or 1 after logging why the text is refused.
int DDSStringMatch_readPattern(const char *afterOperator, DDSStringMatchSpan *pattern) {
    const char *p = afterOperator;
    while (*p == ' ') {
        ++p;
    }
    if (*p == '%') {
        if (p[1] != '0') {
            return DDSStringMatch_refuse("parameter index out of range");
        }
        p += 2;
        if (*p >= '0' && *p <= '9') {
            // "%01" names another parameter than 0, not parameter 0 and a pattern "1".
            return DDSStringMatch_refuse("parameter index out of range");
        }
        while (*p == ' ') {
            ++p;
        }
        if (*p != '\0') {
            return DDSStringMatch_refuse("filter_expression");
        }
        *pattern = DDSStringMatchSpan{p, 0};
        return 0;
    }
    size_t length = strlen(p);
    while (length > 0 && p[length - 1] == ' ') {
        --length;
    }
    if (!DDSStringMatch_unquote(DDSStringMatchSpan{p, length}, pattern)) {
        return DDSStringMatch_refuse("filter_expression");
    }
    return 0;
}

// "'" + pattern + ("," when both are non-empty) + parameter + "'", as a DDS string; NULL when the
// heap refuses.
char *DDSStringMatch_joinParameter(DDSStringMatchSpan pattern, DDSStringMatchSpan parameter) {
    const bool comma = pattern.length > 0 && parameter.length > 0;
    char *joined = DDS_String_alloc(pattern.length + parameter.length + (comma ? 1 : 0) + 2);
    if (joined == nullptr) {
        return nullptr;
    }
    char *p = joined;
    *p++ = '\'';
    memcpy(p, pattern.start, pattern.length);
    p += pattern.length;
    if (comma) {
        *p++ = ',';
    }
    memcpy(p, parameter.start, parameter.length);
    p += parameter.length;
    *p++ = '\'';
    *p = '\0';
    return joined;
}

// Stores text as parameter 0: an owned sequence takes the new string; a loaned one gets it copied
// into the caller's string, which must be long enough. text is freed on every path.
bool DDSStringMatch_storeParameter(DDS_StringSeq *parameters, char *text) {
    char **element = DDS_StringSeq_get_reference(parameters, 0);
    if (element == nullptr) {
        DDS_String_free(text);
        return false;
    }
    if (DDS_StringSeq_has_ownership(parameters)) {
        DDS_String_free(*element);
        *element = text;
        return true;
    }
    const size_t capacity = (*element != nullptr) ? strlen(*element) + 1 : 0;
    const bool stored = DDS_String_copy_or_dupI(element, capacity, text, DDS_STRINGMATCH_METHOD,
                                                "filter_parameters") != nullptr;
    DDS_String_free(text);
    return stored;
}

// Checks the arguments; 0 with the position of " MATCH " in *match, or 1 (logged).
int DDSStringMatch_checkArguments(const char *expression, DDS_StringSeq *parameters, char **new_expression,
                                  const char **match) {
    if (expression == nullptr) {
        return DDSStringMatch_refuse("filter_expression");
    }
    if (parameters == nullptr) {
        return DDSStringMatch_refuse("filter_parameters");
    }
    if (new_expression == nullptr) {
        return DDSStringMatch_refuse("new_expression");
    }
    if (DDS_StringSeq_get_length(parameters) >= 2) {
        return DDSStringMatch_refuse("too many filter_parameters");
    }
    *match = strstr(expression, DDS_STRINGMATCH_OPERATOR);
    if (*match == nullptr) {
        return DDSStringMatch_refuse("filter_expression");
    }
    return 0;
}

}  // namespace

int DDS_StringMatchFilter_adjust_parametersI(const char *expression, struct DDS_StringSeq *parameters,
                                             char **new_expression) {
    const char *match = nullptr;
    DDSStringMatchSpan pattern{nullptr, 0};
    if (DDSStringMatch_checkArguments(expression, parameters, new_expression, &match) != 0 ||
        DDSStringMatch_readPattern(match + DDS_STRINGMATCH_OPERATOR_LENGTH, &pattern) != 0) {
        return 1;
    }
    const char *old = (DDS_StringSeq_get_length(parameters) > 0) ? DDS_StringSeq_get(parameters, 0) : nullptr;
    DDSStringMatchSpan parameter{"", 0};
    if (old != nullptr && !DDSStringMatch_unquote(DDSStringMatchSpan{old, strlen(old)}, &parameter)) {
        return DDSStringMatch_refuse("filter_parameters");
    }

    const size_t prefix = (size_t)(match - expression) + DDS_STRINGMATCH_OPERATOR_LENGTH;
    char *rewritten = DDS_String_alloc(prefix + 2);
    if (rewritten == nullptr) {
        return DDSStringMatch_outOfResources("DDS_String_alloc");
    }
    memcpy(rewritten, expression, prefix);
    memcpy(rewritten + prefix, "%0", 3);

    char *joined = DDSStringMatch_joinParameter(pattern, parameter);
    if (joined == nullptr) {
        DDS_String_free(rewritten);
        return DDSStringMatch_outOfResources("DDS_String_alloc");
    }
    if (DDS_StringSeq_get_length(parameters) == 0 && !DDS_StringSeq_ensure_length(parameters, 1, 1)) {
        DDS_String_free(joined);
        DDS_String_free(rewritten);
        return DDSStringMatch_outOfResources("DDD_StringSeq_insure_length");
    }
    if (!DDSStringMatch_storeParameter(parameters, joined)) {
        DDS_String_free(rewritten);
        return DDSStringMatch_outOfResources("filter_parameters");
    }
    *new_expression = rewritten;
    return 0;
}
