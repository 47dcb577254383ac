// The locator filter policy of a publication's built-in topic data.
//
// Its filter name is owned, except when it points at one of the built-in filter class names,
// which are constants: every path that replaces or releases the name leaves those alone.

#include <cstring>

#include "dds_c/dds_filter_property.h"
#include "dds_c/dds_string.h"
#include "dds_c/qos/filter_property_presentation.h"
#include "dds_c/types/dds_log.h"
#include "dds_c/types/locator_presentation.h"

namespace {

#define DDSLocatorFilterQos_log(LEVEL, METHOD, TEMPLATE, ARG) \
    DDSLog_logIf(DDS_SUBMODULE_MASK_QOS, LEVEL, METHOD, &TEMPLATE, ARG)

bool DDSLocatorFilterQos_isBuiltinName(const char *name) {
    return name == DDS_SQLFILTER_NAME || name == DDS_STRINGMATCHFILTER_NAME;
}

// The name steps of the copy: an equal name is kept, else the old one goes (a built-in one is
// only let go of) and from's is duplicated; a built-in name stays when from has none. False
// when the duplicate cannot be allocated.
bool DDSLocatorFilterQos_takeName(char **name, const char *from) {
    if (*name != nullptr && from != nullptr && strcmp(*name, from) == 0) {
        return true;
    }
    if (from == nullptr) {
        if (!DDSLocatorFilterQos_isBuiltinName(*name)) {
            DDS_String_free(*name);
            *name = nullptr;
        }
        return true;
    }
    if (!DDSLocatorFilterQos_isBuiltinName(*name)) {
        DDS_String_free(*name);
    }
    *name = DDS_String_dup(from);
    return *name != nullptr;
}

}  // namespace

extern "C" void DDS_LocatorFilterQosPolicy_initialize(DDS_LocatorFilterQosPolicy *self) {
    if (self == nullptr) {
        DDSLocatorFilterQos_log(QAVLog_LEVEL_WARNING, "DDS_LocatorFilterQosPolicy_initialize",
                                DDS_LOG_FAILURE_s, "bad parameter");
        return;
    }
    DDS_LocatorFilterSeq_initialize(&self->locator_filters);
    self->filter_name = nullptr;
}

extern "C" DDS_LocatorFilterQosPolicy *DDS_LocatorFilterQosPolicy_copy(
    DDS_LocatorFilterQosPolicy *self, const DDS_LocatorFilterQosPolicy *from) {
    static const char *const METHOD_NAME = "DDS_LocatorFilterQosPolicy_copy";
    if (self == nullptr || from == nullptr) {
        DDSLocatorFilterQos_log(QAVLog_LEVEL_WARNING, METHOD_NAME, DDS_LOG_FAILURE_s, "bad parameter");
        return nullptr;
    }
    if (!DDSLocatorFilterQos_takeName(&self->filter_name, from->filter_name) ||
        DDS_LocatorFilterSeq_copy(&self->locator_filters, &from->locator_filters) == nullptr) {
        DDSLocatorFilterQos_log(QAVLog_LEVEL_ERROR, METHOD_NAME, DDS_LOG_FAILURE_s, "copy policy");
        return nullptr;
    }
    return self;
}

extern "C" void DDS_LocatorFilterQosPolicy_finalize(DDS_LocatorFilterQosPolicy *self) {
    if (self == nullptr) {
        DDSLocatorFilterQos_log(QAVLog_LEVEL_WARNING, "DDS_LocatorFilterQosPolicy_finalize",
                                DDS_LOG_FAILURE_s, "bad parameter");
        return;
    }
    if (!DDSLocatorFilterQos_isBuiltinName(self->filter_name)) {
        DDS_String_free(self->filter_name);
    }
    self->filter_name = nullptr;
    // A lent buffer is the lender's to release: the sequence only forgets it.
    if (DDS_LocatorFilterSeq_has_ownership(&self->locator_filters)) {
        DDS_LocatorFilterSeq_finalize(&self->locator_filters);
    } else {
        DDS_LocatorFilterSeq_initialize(&self->locator_filters);
    }
}

DDS_ReturnCode_t DDS_LocatorFilterQosPolicy_from_presentation_qos_property(
    DDS_LocatorFilterQosPolicy *self, const PRESLocatorFilterQosProperty *pres) {
    static const char *const METHOD_NAME = "DDS_LocatorFilterQosPolicy_from_presentation_qos_property";
    if (self == nullptr || pres == nullptr) {
        DDSLocatorFilterQos_log(QAVLog_LEVEL_WARNING, METHOD_NAME, DDS_LOG_BAD_PARAMETER_s,
                                self == nullptr ? "self" : "src");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    // The name area holds at most 255 characters and the terminator; nothing past it is read.
    if (pres->filterName != nullptr && strnlen(pres->filterName, PRES_LOCATOR_FILTER_NAME_MAX_LENGTH) ==
                                           PRES_LOCATOR_FILTER_NAME_MAX_LENGTH) {
        DDSLocatorFilterQos_log(QAVLog_LEVEL_ERROR, METHOD_NAME, DDS_LOG_FAILURE_s, "filter name too long");
        return DDS_RETCODE_ERROR;
    }
    if (!DDSLocatorFilterQos_takeName(&self->filter_name, pres->filterName)) {
        DDSLocatorFilterQos_log(QAVLog_LEVEL_ERROR, METHOD_NAME, DDS_LOG_COPY_FAILURE_s, "filter_name");
        return DDS_RETCODE_ERROR;
    }
    return DDS_LocatorFilterSeq_from_presentation_sequence(&self->locator_filters, pres);
}

DDS_ReturnCode_t DDS_LocatorFilterQosPolicy_setup_presentation_qosI(void *first,
                                                                    PRESLocatorFilterQosProperty *pres,
                                                                    DDS_Long count,
                                                                    DDS_Long expressionMaximum) {
    return DDS_LocatorFilterSeq_setup_presentation_qosI(first, pres, count, expressionMaximum);
}

DDS_ReturnCode_t DDS_LocatorFilterQosPolicy_finalize_presentation_qosI(PRESLocatorFilterQosProperty *pres) {
    return DDS_LocatorFilterSeq_finalize_presentation_qosI(pres);
}
