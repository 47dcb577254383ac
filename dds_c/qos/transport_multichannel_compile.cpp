// A multi-channel writer's channel filters: each channel's expression compiled once, when the
// writer is made, so that each sample is matched to its channels without parsing anything.
// Channel expressions are always SQL, whatever filter class the policy names.

#include <new>

#include "dds_c/dds_channel_settings.h"
#include "dds_c/dds_string_seq.h"
#include "dds_c/publication/data_writer_impl.h"
#include "dds_c/qos/transport_qos_presentation.h"
#include "dds_c/sql/sql_filter.h"
#include "dds_c/types/dds_log.h"
#include "wire/cdr/type_plugin.h"

namespace {

void DDSMultiChannelCompile_log(int level, const char *text) {
    DDSLog_logIf(DDS_SUBMODULE_MASK_QOS, level, "DDS_MultiChannelQosPolicy_compile", &DDS_LOG_FAILURE_s,
                 text);
}

// The writer history asks for a yes or no as an int.
int DDSMultiChannelCompile_evaluate(void *context, void *program, const void *sample) {
    return DDS_SqlFilter_evaluate(context, program, sample) != DDS_BOOLEAN_FALSE ? 1 : 0;
}

int DDSMultiChannelCompile_evaluateSerialized(void *context, void *program, QAVCdrStream *stream) {
    return DDS_SqlFilter_evaluate_serializedI(context, program, stream) != DDS_BOOLEAN_FALSE ? 1 : 0;
}

}  // namespace

int DDS_MultiChannelQosPolicy_compile(DDS_Topic *topic, const PRESTypePlugin *plugin,
                                      const DDS_MultiChannelQosPolicy *policy,
                                      DDS_DataWriterChannelFilter *filter) {
    if (topic == nullptr || plugin == nullptr || policy == nullptr || filter == nullptr) {
        DDSMultiChannelCompile_log(QAVLog_LEVEL_WARNING, "bad parameter");
        return 3;
    }
    auto *channels = const_cast<DDS_ChannelSettingsSeq *>(&policy->channels);
    const DDS_Long count = DDS_ChannelSettingsSeq_get_length(channels);
    *filter = {};
    if (count == 0) {
        return 0;
    }
    const DDS_Long maximum = DDS_ChannelSettingsSeq_get_maximum(channels);
    filter->entries = new (std::nothrow) DDS_DataWriterChannelFilterEntry[maximum]();
    if (filter->entries == nullptr) {
        DDSMultiChannelCompile_log(QAVLog_LEVEL_ERROR, "allocation failure");
        return 1;
    }
    *filter = {DDSMultiChannelCompile_evaluate,
               DDSMultiChannelCompile_evaluateSerialized,
               DDS_SqlFilter_finalize,
               maximum,
               count,
               filter->entries};
    // The compiler keeps nothing of its environment: a copy of the template serves every channel.
    DDS_SqlFilterEnvironment environment = DDS_SQLFILTER_ENVIRONMENT_TEMPLATE;
    DDS_StringSeq noParameters = DDS_SEQUENCE_INITIALIZER;
    for (DDS_Long i = 0; i < count; ++i) {
        const DDS_ChannelSettings_t *channel = DDS_ChannelSettingsSeq_get_reference(channels, i);
        if (channel == nullptr || channel->filter_expression == nullptr) {
            DDSMultiChannelCompile_log(QAVLog_LEVEL_ERROR, "missing filter_expression");
            return 3;
        }
        DDS_DataWriterChannelFilterEntry &entry = filter->entries[i];
        if (channel->filter_expression[0] == '\0') {
            entry = {nullptr, 1, 0};
            continue;
        }
        void *program = nullptr;
        const DDS_ReturnCode_t result =
            DDS_SqlFilter_compile(&environment, &program, channel->filter_expression, &noParameters,
                                  plugin->typeCode, plugin->typeName, nullptr);
        if (result != DDS_RETCODE_OK || program == nullptr) {
            DDSMultiChannelCompile_log(QAVLog_LEVEL_ERROR, "compilation failure");
            return 1;
        }
        entry = {program, 0, DDS_SqlFilter_get_program_wordI(&environment, program)};
    }
    return 0;
}
