// What the typed writers and readers of every type share beyond their templates.

#include "dds_c/dds_domain_participant.h"
#include "dds_cpp/dds_participant.h"
#include "dds_cpp/dds_typed_data.h"
#include "dds_cpp/entity/cpp_log.h"
#include "wire/cdr/type_plugin.h"

namespace {
// The typed readers and writers log under the C++ API's data submodule.
constexpr uint32_t DDS_CPP_SUBMODULE_MASK_TYPED_DATA = 0x10;
}  // namespace

void DDSTypedDataReader_logUnloanFailureI() {
    DDSLog_logIf(DDS_CPP_SUBMODULE_MASK_TYPED_DATA, QAVLog_LEVEL_ERROR, "TDataReader::return_loan",
                 &DDS_LOG_FAILURE_s, "unloan sequence");
}

void DDSTypedData_logNarrowFailureI(const char *method, const char *what) {
    DDSLog_logIf(DDS_CPP_SUBMODULE_MASK_TYPED_DATA, QAVLog_LEVEL_ERROR, method, &DDS_LOG_BAD_PARAMETER_s,
                 what);
}

DDS_ReturnCode_t DDSTypeSupport_register_pluginI(DDS_DomainParticipant *c_participant, const char *type_name,
                                                 PRESTypePlugin *plugin, DDSTypeSupport *type_support) {
    if (c_participant == nullptr || plugin == nullptr) {
        return DDS_RETCODE_ERROR;
    }
    plugin->typeSupport = type_support;
    return DDS_DomainParticipant_register_type(c_participant, type_name, plugin, nullptr);
}

DDS_DomainParticipant *DDSTypeSupport_c_participantI(DDSDomainParticipant *participant) {
    return participant != nullptr ? participant->get_c_participantI() : nullptr;
}
