// A content-filtered topic's parameters: reading and replacing them (the presentation layer
// recompiles and hands the new filter to every reader of the topic), and the element edits of a
// string-match parameter, a quoted comma-separated list such as 'RED,GREEN'.

#include <cstring>

#include "dds_c/dds_content_filtered_topic.h"
#include "dds_c/dds_sequence.h"
#include "dds_c/dds_string.h"
#include "dds_c/entity/content_filtered_topic_impl.h"
#include "dds_c/participant/participant_accessors.h"
#include "dds_c/participant/participant_entities.h"
#include "dds_c/participant/participant_impl.h"
#include "dds_c/types/dds_log.h"
#include "dds_c/types/presentation_conversions.h"
#include "pres/participant/content_filtered_topic.h"

namespace {

// Parameters are read and replaced as a whole set, and the presentation topic holds the one
// lasting copy. The edits of a single list element build on that: they read the set into a
// temporary sequence, compute the new text with helpers that touch nothing but strings, put it in
// place of the old one and set the whole set again. Every edit therefore passes through the public
// getter and, if something changes, the public setter, with their checks. The temporary sequence
// owns its strings, including the new text.
const QAVLogMessageTemplate DDS_ACTIVITY_GET_CF_PARAMS = {0x020F1400, "GET CF PARAMS"};
const QAVLogMessageTemplate DDS_ACTIVITY_SET_CF_PARAMS = {0x020F1401, "SET CF PARAMS"};
const QAVLogMessageTemplate DDS_LOG_SEQUENCE_LENGTH_sd = {0x020F0002,
                                                          "ERROR: error setting %s sequence length to %d\n"};

void DDSCftParameters_badParameter(const char *method, const char *what) {
    DDSLog_logIf(DDS_SUBMODULE_MASK_TOPIC, QAVLog_LEVEL_ERROR, method, &DDS_LOG_BAD_PARAMETER_s, what);
}

// Asks the participant whether the call is allowed in the present context and logs a refusal under
// the calling method's name. It reads self->participant, so self must have been tested for NULL
// before.
bool DDSCftParameters_legal(DDS_ContentFilteredTopic *self, const char *method) {
    DDS_DomainParticipant *participant = self->participant;
    if (!DDS_DomainParticipant_is_operation_legalI(participant, nullptr, DDS_BOOLEAN_TRUE, nullptr,
                                                   DDS_DomainParticipant_get_workerI(participant))) {
        DDSLog_logIf(DDS_SUBMODULE_MASK_TOPIC, QAVLog_LEVEL_ERROR, method, &DDS_LOG_ILLEGAL_OPERATION);
        return false;
    }
    return true;
}

PRESContentFilteredTopic *DDSCftParameters_presentation(DDS_ContentFilteredTopic *self) {
    return static_cast<PRESContentFilteredTopic *>(self->description.presentation_topic);
}

// Single and double quotes count alike, and no code here checks that an opening quote matches its
// closing one.
bool DDSCftParameters_isQuote(char c) {
    return c == '\'' || c == '"';
}
// Quotes bound an element just as commas do, so that the first and last elements of 'RED,GREEN'
// are recognized in the same way as one in the middle.
bool DDSCftParameters_isSeparator(char c) {
    return c == '\'' || c == '"' || c == ',';
}

// The parameters into a fresh owned sequence, and the index checked against them.
DDS_ReturnCode_t DDSCftParameters_getForEdit(DDS_ContentFilteredTopic *self, DDS_Long index,
                                             DDS_StringSeq *parameters, const char *method) {
    // The sequence must come in empty and owning, so that the getter fills it with strings that
    // the edit may free and replace.
    const DDS_ReturnCode_t result = DDS_ContentFilteredTopic_get_expression_parameters(self, parameters);
    if (result != DDS_RETCODE_OK) {
        return result;
    }
    // The index can be checked only now, since the length is known after the read. With no
    // parameters at all, even index 0 is refused.
    if (index < 0 || index >= DDS_StringSeq_get_length(parameters)) {
        DDSCftParameters_badParameter(method, "index");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    return DDS_RETCODE_OK;
}

// Parameter index replaced by text (taken over, NULL when it could not be made), and the whole set
// handed over.
DDS_ReturnCode_t DDSCftParameters_replace(DDS_ContentFilteredTopic *self, DDS_StringSeq *parameters,
                                          DDS_Long index, char *text) {
    // Tested before the old element is freed, so that a failed allocation leaves the sequence
    // whole for the caller to finalize.
    if (text == nullptr) {
        return DDS_RETCODE_OUT_OF_RESOURCES;
    }
    char **element = DDS_StringSeq_get_reference(parameters, index);
    // The old text is released before its slot takes the new one; text must therefore be a
    // separate string and not point into the old element. From here on the sequence owns it.
    DDS_String_free(*element);
    *element = text;
    return DDS_ContentFilteredTopic_set_expression_parameters(self, parameters);
}

// The list with value added as its last element, inside the list's quotes; NULL when memory
// runs out.
char *DDSCftParameters_appended(const char *old, const char *value) {
    // Example: 'RED,GREEN' (11 characters) and BLUE. The closing quote comes off, leaving 10, the
    // comma makes 11, BLUE makes 15 and the quote put back makes 16, which gives 'RED,GREEN,BLUE'.
    const size_t oldLength = std::strlen(old);
    // With no list there are no quotes to fit into, so the value is taken exactly as given, with
    // any quotes of its own.
    if (oldLength == 0) {
        return DDS_String_dup(value);
    }
    // The extra 1 is for the comma. The terminator is not part of the requested length, as the
    // removal also relies on when it writes one at index n.
    char *text = DDS_String_alloc(oldLength + std::strlen(value) + 1);
    if (text == nullptr) {
        return nullptr;
    }
    std::memcpy(text, old, oldLength + 1);
    size_t length = oldLength;
    char quote = '\0';
    // The closing quote is taken off and remembered, so that the same character can close the
    // longer list. An unquoted list stays unquoted.
    if (DDSCftParameters_isQuote(text[length - 1])) {
        quote = text[--length];
    }
    // A list of just two quotes has no element to separate from: adding RED to '' gives 'RED',
    // without a leading comma.
    const bool emptyQuotedList = oldLength == 2 && DDSCftParameters_isQuote(old[0]);
    if (!emptyQuotedList) {
        text[length++] = ',';
    }
    // The value may come quoted itself. Its opening quote is skipped here and its closing one cut
    // off after the copy; otherwise a quote would end up in the middle of the list.
    const char *element = DDSCftParameters_isQuote(value[0]) ? value + 1 : value;
    const size_t elementLength = std::strlen(element);
    std::memcpy(text + length, element, elementLength);
    length += elementLength;
    if (length > 0 && DDSCftParameters_isQuote(text[length - 1])) {
        --length;
    }
    if (quote != '\0') {
        text[length++] = quote;
    }
    text[length] = '\0';
    return text;
}

// UNFINISHED is kept apart from ABSENT because the removal reports it as
// DDS_RETCODE_PRECONDITION_NOT_MET, whereas an absent element counts as success.
enum class DDSCftRemoval { FOUND, ABSENT, UNFINISHED };

// Finds needle (length n) as a whole element of text: [*start, *end) are the characters to
// remove, the element with the comma that joins it to its neighbours.
DDSCftRemoval DDSCftParameters_findElement(const char *text, const char *needle, size_t n, size_t *start,
                                           size_t *end) {
    // An empty parameter is not a list without the element: it gives UNFINISHED, not ABSENT.
    const size_t length = std::strlen(text);
    if (length == 0) {
        return DDSCftRemoval::UNFINISHED;
    }
    // strstr finds an empty needle at the start of any text, so an empty one is kept from
    // searching and ends as ABSENT. The needle must be terminated at n, because strstr goes by the
    // terminator and the edge test by n.
    const char *found = n > 0 ? std::strstr(text, needle) : nullptr;
    while (found != nullptr) {
        const size_t at = static_cast<size_t>(found - text);
        const size_t after = at + n;
        // A match counts only with an edge on both sides. In 'INFRARED,RED' the search for RED
        // first stops at 6, where the A before it rules it out, and then accepts the match at 10.
        const bool leftEdge = at == 0 || DDSCftParameters_isSeparator(text[at - 1]);
        const bool rightEdge = after == length || DDSCftParameters_isSeparator(text[after]);
        // Exactly one comma goes with the element. In 'RED,GREEN', GREEN is at 5, so [4, 10) is
        // removed with the comma before it, leaving 'RED'; RED is at 1, so [1, 5) is removed with
        // the comma after it, leaving 'GREEN'. A lone element takes no comma and leaves '', which
        // the append knows how to fill.
        if (leftEdge && rightEdge) {
            *start = at > 0 && text[at - 1] == ',' ? at - 1 : at;
            *end = after;
            // The first element has no comma before it: the one after it goes instead.
            if (*start <= 1 && after < length && text[after] == ',') {
                *start = at;
                *end = after + 1;
            }
            return DDSCftRemoval::FOUND;
        }
        // A partial match that reaches the end of the text leaves no room for another. RED in an
        // unquoted INFRARED ends at 8, the text's length, and gives UNFINISHED.
        if (after >= length) {
            return DDSCftRemoval::UNFINISHED;
        }
        // Continues one character further on, not behind the match, so that overlapping matches
        // are not missed.
        found = std::strstr(found + 1, needle);
    }
    return DDSCftRemoval::ABSENT;
}

}  // namespace

DDS_ReturnCode_t DDS_ContentFilteredTopic_get_expression_parameters(DDS_ContentFilteredTopic *self,
                                                                    DDS_StringSeq *parameters) {
    static const char *const METHOD_NAME = "DDS_ContentFilteredTopic_get_expression_parameters";
    if (self == nullptr || parameters == nullptr) {
        DDSCftParameters_badParameter(METHOD_NAME, self == nullptr ? "self" : "parameters");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    // The guard reads self->participant, so it has to come after the NULL test; it covers the rest
    // of the call.
    DDS_ParticipantActivityGuard labels(self->participant, &DDS_ACTIVITY_GET_CF_PARAMS);
    if (!DDSCftParameters_legal(self, METHOD_NAME)) {
        return DDS_RETCODE_ILLEGAL_OPERATION;
    }
    int32_t failReason = PRES_RETCODE_OK;
    int32_t count = 0;
    char **strings =
        PRESContentFilteredTopic_getFilterParameters(DDSCftParameters_presentation(self), &failReason, &count,
                                                     DDS_DomainParticipant_get_workerI(self->participant));
    // Success is judged by the reason and not by the pointer, since NULL strings are a proper
    // answer for a topic without parameters.
    if (failReason != PRES_RETCODE_OK) {
        return DDS_ReturnCode_from_presentation_return_codeI(failReason);
    }
    if (strings == nullptr || count == 0) {
        DDS_StringSeq_set_length(parameters, 0);
        return DDS_RETCODE_OK;
    }
    if (!DDS_StringSeq_ensure_length(parameters, count, count)) {
        DDSLog_logIf(DDS_SUBMODULE_MASK_TOPIC, QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_SEQUENCE_LENGTH_sd,
                     "parameters", count);
        return DDS_RETCODE_OUT_OF_RESOURCES;
    }
    // An owning sequence has its elements replaced by new strings. A sequence on loaned memory
    // keeps its buffers: the text is written into them, so the caller must provide enough room for
    // each string and its terminator, and an element that is NULL stays NULL.
    const bool owned = DDS_StringSeq_has_ownership(parameters);
    for (int32_t i = 0; i < count; ++i) {
        char **element = DDS_StringSeq_get_reference(parameters, i);
        if (owned) {
            // Running out of memory here leaves the elements before i already replaced, so the
            // sequence's content is not to be used after this error.
            if (!DDS_String_replace(element, strings[i])) {
                return DDS_RETCODE_OUT_OF_RESOURCES;
            }
        } else if (*element != nullptr) {
            std::strcpy(*element, strings[i]);
        }
    }
    DDS_StringSeq_set_length(parameters, count);
    return DDS_RETCODE_OK;
}

DDS_ReturnCode_t DDS_ContentFilteredTopic_set_expression_parameters(DDS_ContentFilteredTopic *self,
                                                                    const DDS_StringSeq *parameters) {
    static const char *const METHOD_NAME = "DDS_ContentFilteredTopic_set_expression_parameters";
    auto *sequence = const_cast<DDS_StringSeq *>(parameters);
    // The order of the tests matters: the length is read only once parameters is known not to be
    // NULL. The bound also guarantees that the pointer array below is large enough.
    const char *bad = self == nullptr         ? "self"
                      : parameters == nullptr ? "parameters"
                      : DDS_StringSeq_get_length(sequence) > DDS_CONTENTFILTEREDTOPIC_PARAMETERS_MAX
                          ? "filter_parameters length not in range [0,100]"
                          : nullptr;
    if (bad != nullptr) {
        DDSCftParameters_badParameter(METHOD_NAME, bad);
        return DDS_RETCODE_BAD_PARAMETER;
    }
    DDS_ParticipantActivityGuard labels(self->participant, &DDS_ACTIVITY_SET_CF_PARAMS);
    if (!DDSCftParameters_legal(self, METHOD_NAME)) {
        return DDS_RETCODE_ILLEGAL_OPERATION;
    }
    const int32_t count = DDS_StringSeq_get_length(sequence);
    const char *strings[DDS_CONTENTFILTEREDTOPIC_PARAMETERS_MAX];
    for (int32_t i = 0; i < count; ++i) {
        strings[i] = DDS_StringSeq_get(sequence, i);
        // Checked before anything is handed over, so that a NULL string leaves the topic with its
        // present parameters.
        if (strings[i] == nullptr) {
            return DDS_RETCODE_BAD_PARAMETER;
        }
    }
    // Stays NULL for an empty sequence, which goes to the presentation layer as a set of 0
    // parameters; that is why a NULL block is an error only with a count above 0.
    char **block = nullptr;
    if (count > 0 && (block = PRESContentFilteredTopic_newParameterBlock(strings, count)) == nullptr) {
        return DDS_RETCODE_BAD_PARAMETER;
    }
    int32_t failReason = PRES_RETCODE_OK;
    // The block is handed over with this call and not touched here afterwards. A refusal is
    // translated from the presentation layer's reason.
    if (!PRESContentFilteredTopic_updateFilterParameters(
            DDSCftParameters_presentation(self), &failReason, block, count,
            DDS_DomainParticipant_get_workerI(self->participant))) {
        return DDS_ReturnCode_from_presentation_return_codeI(failReason);
    }
    return DDS_RETCODE_OK;
}

DDS_ReturnCode_t DDS_ContentFilteredTopic_append_to_expression_parameter(DDS_ContentFilteredTopic *self,
                                                                         DDS_Long index, const char *value) {
    static const char *const METHOD_NAME = "DDS_ContentFilteredTopic_append_to_expression_parameter";
    if (self == nullptr) {
        DDSCftParameters_badParameter(METHOD_NAME, "self");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    // Nothing to add is a success. This comes before the read, so neither the index nor the
    // legality of the call is checked in this case.
    if (value == nullptr) {
        return DDS_RETCODE_OK;
    }
    DDS_StringSeq parameters = DDS_SEQUENCE_INITIALIZER;
    DDS_ReturnCode_t result = DDSCftParameters_getForEdit(self, index, &parameters, METHOD_NAME);
    if (result == DDS_RETCODE_OK) {
        // A failed allocation passes through as NULL and is turned into
        // DDS_RETCODE_OUT_OF_RESOURCES by the replacement.
        result =
            DDSCftParameters_replace(self, &parameters, index,
                                     DDSCftParameters_appended(DDS_StringSeq_get(&parameters, index), value));
    }
    // Reached on success and failure alike; it also frees the new text, which the replacement left
    // in the sequence.
    DDS_StringSeq_finalize(&parameters);
    return result;
}

DDS_ReturnCode_t DDS_ContentFilteredTopic_remove_from_expression_parameter(DDS_ContentFilteredTopic *self,
                                                                           DDS_Long index,
                                                                           const char *value) {
    static const char *const METHOD_NAME = "DDS_ContentFilteredTopic_remove_from_expression_parameter";
    if (self == nullptr) {
        DDSCftParameters_badParameter(METHOD_NAME, "self");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    if (value == nullptr) {
        return DDS_RETCODE_OK;
    }
    // The element without its quotes, when it came quoted.
    const char *needle = value;
    // 'RED' with quotes has n = 5; dropping the opening quote gives 4 and the closing one 3. A
    // closing quote is dropped only if there was an opening one.
    size_t n = std::strlen(value);
    if (n > 0 && DDSCftParameters_isQuote(needle[0])) {
        ++needle;
        --n;
        if (n > 0 && DDSCftParameters_isQuote(needle[n - 1])) {
            --n;
        }
    }
    // A copy is needed because the search wants a terminated string, while the shortened needle
    // may still be followed by the value's closing quote.
    char *element = DDS_String_alloc(n);
    if (element == nullptr) {
        return DDS_RETCODE_OUT_OF_RESOURCES;
    }
    std::memcpy(element, needle, n);
    element[n] = '\0';
    DDS_StringSeq parameters = DDS_SEQUENCE_INITIALIZER;
    DDS_ReturnCode_t result = DDSCftParameters_getForEdit(self, index, &parameters, METHOD_NAME);
    if (result == DDS_RETCODE_OK) {
        const char *text = DDS_StringSeq_get(&parameters, index);
        size_t start = 0;
        size_t end = 0;
        switch (DDSCftParameters_findElement(text, element, n, &start, &end)) {
            // The result stays DDS_RETCODE_OK and no parameters are set, so the presentation layer
            // has no recompiling to do.
            case DDSCftRemoval::ABSENT:
                break;
            case DDSCftRemoval::UNFINISHED:
                result = DDS_RETCODE_PRECONDITION_NOT_MET;
                break;
            case DDSCftRemoval::FOUND: {
                // The cut is made in a duplicate, since the sequence keeps owning the old text
                // until the replacement frees it.
                char *shorter = DDS_String_dup(text);
                if (shorter != nullptr) {
                    // Source and target overlap, which memmove allows and memcpy does not. The
                    // added 1 brings the terminator along.
                    std::memmove(shorter + start, shorter + end, std::strlen(shorter + end) + 1);
                }
                // Called even when the duplicate could not be made, to have the NULL reported as
                // DDS_RETCODE_OUT_OF_RESOURCES.
                result = DDSCftParameters_replace(self, &parameters, index, shorter);
                break;
            }
        }
    }
    DDS_String_free(element);
    DDS_StringSeq_finalize(&parameters);
    return result;
}
