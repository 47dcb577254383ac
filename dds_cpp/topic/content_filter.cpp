// Content filters across the language boundary, both ways: the bridge through which the C layer
// calls a filter written in C++, and DDSSqlFilter, through which C++ reaches the C layer's SQL
// filter. The bridge runs on whatever thread compiles or evaluates (evaluation on the receive
// threads for every sample tested), so it adds one virtual call and nothing else, and stops any
// exception a user filter throws: the C layer above it cannot unwind.

#include <exception>

#include "dds_c/sql/sql_filter.h"
#include "dds_cpp/entity/cpp_log.h"
#include "dds_cpp/topic/topic_impl.h"

const QAVLogMessageTemplate DDS_CPP_LOG_FILTER_EXCEPTION_ss = {0x020F9201,
                                                               "!content filter %s threw an exception: %s\n"};

namespace {

// The SQL filter as the C layer registers it. Compilation only reads its environment, so one
// constant record serves every participant.
const DDS_ContentFilter DDS_CPP_SQL_FILTER = {
    DDS_SqlFilter_compile, DDS_SqlFilter_evaluate, DDS_SqlFilter_finalize,
    const_cast<DDS_SqlFilterEnvironment *>(&DDS_SQLFILTER_ENVIRONMENT_TEMPLATE)};

void DDSContentFilter_logException(const char *operation, const char *what) {
    DDSLog_logIf(DDS_CPP_SUBMODULE_MASK_TOPIC, QAVLog_LEVEL_ERROR, "DDSContentFilter_forward",
                 &DDS_CPP_LOG_FILTER_EXCEPTION_ss, operation, what);
}

}  // namespace

DDSSqlFilter::DDSSqlFilter() : c_filter_(&DDS_CPP_SQL_FILTER) {}

DDS_ReturnCode_t DDSSqlFilter::compile(void **new_compile_data, const char *expression,
                                       const DDS_StringSeq &parameters, const DDS_TypeCode *type_code,
                                       const char *type_class_name, void *old_compile_data) {
    return c_filter_->compile(c_filter_->filter_data, new_compile_data, expression, &parameters, type_code,
                              type_class_name, old_compile_data);
}

DDS_Boolean DDSSqlFilter::evaluate(void *compile_data, const void *sample) {
    return c_filter_->evaluate(c_filter_->filter_data, compile_data, sample);
}

void DDSSqlFilter::finalize(void *compile_data) {
    c_filter_->finalize(c_filter_->filter_data, compile_data);
}

DDS_ReturnCode_t DDSContentFilter_forward_compileI(void *filter_data, void **new_compile_data,
                                                   const char *expression, const DDS_StringSeq *parameters,
                                                   const DDS_TypeCode *type_code, const char *type_class_name,
                                                   void *old_compile_data) {
    try {
        return static_cast<DDSContentFilter *>(filter_data)
            ->compile(new_compile_data, expression, *parameters, type_code, type_class_name,
                      old_compile_data);
    } catch (const std::exception &e) {
        DDSContentFilter_logException("compile", e.what());
    } catch (...) {
        DDSContentFilter_logException("compile", "not a std::exception");
    }
    return DDS_RETCODE_ERROR;
}

DDS_Boolean DDSContentFilter_forward_evaluateI(void *filter_data, void *compile_data, const void *sample) {
    try {
        return static_cast<DDSContentFilter *>(filter_data)->evaluate(compile_data, sample);
    } catch (const std::exception &e) {
        DDSContentFilter_logException("evaluate", e.what());
    } catch (...) {
        DDSContentFilter_logException("evaluate", "not a std::exception");
    }
    // A filter that cannot decide passes nothing.
    return DDS_BOOLEAN_FALSE;
}

void DDSContentFilter_forward_finalizeI(void *filter_data, void *compile_data) {
    try {
        static_cast<DDSContentFilter *>(filter_data)->finalize(compile_data);
    } catch (const std::exception &e) {
        DDSContentFilter_logException("finalize", e.what());
    } catch (...) {
        DDSContentFilter_logException("finalize", "not a std::exception");
    }
}
