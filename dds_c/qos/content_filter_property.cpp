// The content filter property of a subscription's built-in topic data.
//
// The conversion from the presentation layer's form allocates nothing: the built-in topic data
// lend one strings buffer and one array of parameter pointers, and the property is laid out in
// them. Every string is measured against the room left in the lent buffer (and, where it lies
// in the presentation form's own buffer, against that buffer's end) before it is copied, so a
// property larger than the loan is refused without a single octet written or read past either.

#include <cstdint>
#include <cstring>

#include "dds_c/dds_filter_property.h"
#include "dds_c/dds_string.h"
#include "dds_c/qos/filter_property_presentation.h"
#include "dds_c/types/dds_log.h"

namespace {

#define DDSContentFilter_error(METHOD, TEMPLATE, ARG) \
    DDSLog_logIf(DDS_SUBMODULE_MASK_QOS, QAVLog_LEVEL_ERROR, METHOD, &TEMPLATE, ARG)

constexpr const char *DDS_CONTENT_FILTER_W_LOANS_METHOD =
    "DDS_ContentFilterProperty_from_presentation_qos_policy_w_loansI";

// Where the conversion writes next in the lent strings buffer and how much of it is left.
struct DDSContentFilterLayout {
    const PRESContentFilterProperty *pres;
    char *next;
    size_t room;
};

// How far source may be read: the lent room, and no further than the end of the presentation
// form's buffer when source lies in it (or at its end, where nothing is left to read).
size_t DDSContentFilter_readable(const DDSContentFilterLayout &layout, const char *source) {
    const PRESContentFilterProperty *pres = layout.pres;
    if (pres->buffer == nullptr || pres->length <= 0) {
        return layout.room;
    }
    const uintptr_t begin = reinterpret_cast<uintptr_t>(pres->buffer);
    const uintptr_t end = begin + static_cast<uintptr_t>(pres->length);
    const uintptr_t at = reinterpret_cast<uintptr_t>(source);
    if (at < begin || at > end) {
        return layout.room;
    }
    const size_t inBuffer = static_cast<size_t>(end - at);
    return inBuffer < layout.room ? inBuffer : layout.room;
}

// Copies one terminated string to the next place; NULL when it does not fit what is left.
char *DDSContentFilter_place(DDSContentFilterLayout *layout, const char *source) {
    const char *text = source != nullptr ? source : "";
    const size_t readable = DDSContentFilter_readable(*layout, text);
    const size_t length = strnlen(text, readable);
    if (length >= readable) {
        return nullptr;  // no terminator within what may be read or written
    }
    char *placed = layout->next;
    memcpy(placed, text, length + 1);
    layout->next += length + 1;
    layout->room -= length + 1;
    return placed;
}

bool DDSContentFilter_placeNames(DDS_ContentFilterProperty_t *self, DDSContentFilterLayout *layout) {
    const PRESContentFilterProperty *pres = layout->pres;
    char **const targets[] = {&self->content_filtered_topic_name, &self->related_topic_name,
                              &self->filter_class_name, &self->filter_expression};
    const char *const sources[] = {pres->contentFilteredTopicName, pres->relatedTopicName,
                                   pres->filterClassName, pres->filterExpression};
    char *placed[4] = {};
    for (int i = 0; i < 4; ++i) {
        placed[i] = DDSContentFilter_place(layout, sources[i]);
        if (placed[i] == nullptr) {
            DDSContentFilter_error(DDS_CONTENT_FILTER_W_LOANS_METHOD, DDS_LOG_OUT_OF_RESOURCES_s,
                                   "content filter property");
            return false;
        }
    }
    for (int i = 0; i < 4; ++i) {
        *targets[i] = placed[i];
    }
    return true;
}

// The parameters follow the names; each pointer of the lent sequence points at its copy.
bool DDSContentFilter_placeParameters(DDS_ContentFilterProperty_t *self, DDSContentFilterLayout *layout) {
    const PRESContentFilterProperty *pres = layout->pres;
    const DDS_Long count = pres->parameterCount;
    // Pointers into the lent buffer must never be freed as an owned sequence frees its strings.
    if (count < 0 || (count > 0 && DDS_StringSeq_has_ownership(&self->expression_parameters)) ||
        !DDS_StringSeq_set_length(&self->expression_parameters, count)) {
        DDSContentFilter_error(DDS_CONTENT_FILTER_W_LOANS_METHOD, DDS_LOG_FAILURE_s,
                               "ERROR setting expresion parameters length");
        return false;
    }
    const char *source = pres->parameters;
    for (DDS_Long i = 0; i < count; ++i) {
        char *placed = source != nullptr ? DDSContentFilter_place(layout, source) : nullptr;
        if (placed == nullptr) {
            DDSContentFilter_error(DDS_CONTENT_FILTER_W_LOANS_METHOD, DDS_LOG_OUT_OF_RESOURCES_s,
                                   "content filter property");
            return false;
        }
        *DDS_StringSeq_get_reference(&self->expression_parameters, i) = placed;
        source += strlen(placed) + 1;
    }
    return true;
}

}  // namespace

extern "C" void DDS_ContentFilterProperty_initialize(DDS_ContentFilterProperty_t *self) {
    if (self == nullptr) {
        DDSContentFilter_error("DDS_ContentFilterProperty_initialize", DDS_LOG_BAD_PARAMETER_s, "self");
        return;
    }
    self->content_filtered_topic_name = nullptr;
    self->related_topic_name = nullptr;
    self->filter_class_name = nullptr;
    self->filter_expression = nullptr;
    DDS_StringSeq_initialize(&self->expression_parameters);
}

extern "C" void DDS_ContentFilterProperty_finalize(DDS_ContentFilterProperty_t *self) {
    if (self == nullptr) {
        DDSContentFilter_error("DDS_ContentFilterProperty_finalize", DDS_LOG_BAD_PARAMETER_s, "self");
        return;
    }
    char **const strings[] = {&self->content_filtered_topic_name, &self->related_topic_name,
                              &self->filter_class_name, &self->filter_expression};
    for (char **string : strings) {
        DDS_String_free(*string);
        *string = nullptr;
    }
    DDS_StringSeq_finalize(&self->expression_parameters);
}

extern "C" DDS_ContentFilterProperty_t *DDS_ContentFilterProperty_copy(
    DDS_ContentFilterProperty_t *self, const DDS_ContentFilterProperty_t *from) {
    static const char *const METHOD_NAME = "DDS_ContentFilterProperty_copy";
    if (self == nullptr || from == nullptr) {
        DDSContentFilter_error(METHOD_NAME, DDS_LOG_BAD_PARAMETER_s, self == nullptr ? "self" : "from");
        return nullptr;
    }
    char **const targets[] = {&self->content_filtered_topic_name, &self->related_topic_name,
                              &self->filter_class_name, &self->filter_expression};
    const char *const sources[] = {from->content_filtered_topic_name, from->related_topic_name,
                                   from->filter_class_name, from->filter_expression};
    for (int i = 0; i < 4; ++i) {
        DDS_String_free(*targets[i]);
        *targets[i] = DDS_String_dup(sources[i]);
        if (sources[i] != nullptr && *targets[i] == nullptr) {
            DDSContentFilter_error(METHOD_NAME, DDS_LOG_COPY_FAILURE_s, "content filter property");
            return nullptr;
        }
    }
    if (DDS_StringSeq_copy(&self->expression_parameters, &from->expression_parameters) == nullptr) {
        DDSContentFilter_error(METHOD_NAME, DDS_LOG_COPY_FAILURE_s, "expression_parameters");
        return nullptr;
    }
    return self;
}

int DDS_ContentFilterProperty_from_presentation_qos_policy_w_loansI(DDS_ContentFilterProperty_t *self,
                                                                    const PRESContentFilterProperty *pres,
                                                                    DDS_Long length) {
    if (self == nullptr || pres == nullptr) {
        DDSContentFilter_error(DDS_CONTENT_FILTER_W_LOANS_METHOD, DDS_LOG_BAD_PARAMETER_s,
                               self == nullptr ? "self" : "src");
        return 1;
    }
    if (self->content_filtered_topic_name == nullptr) {
        DDSContentFilter_error(DDS_CONTENT_FILTER_W_LOANS_METHOD, DDS_LOG_FAILURE_s,
                               "NULL content filter topic name");
        return 1;
    }
    DDSContentFilterLayout layout = {pres, self->content_filtered_topic_name,
                                     length > 0 ? static_cast<size_t>(length) : 0};
    return DDSContentFilter_placeNames(self, &layout) && DDSContentFilter_placeParameters(self, &layout) ? 0
                                                                                                         : 1;
}
