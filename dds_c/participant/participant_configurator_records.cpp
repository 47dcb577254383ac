// The transport configurator's QoS answers and the get and set of the built-in transports'
// property records.

#include <cstring>

#include "dds_c/participant/participant_configurator.h"
#include "dds_c/qos/transport_qos_presentation.h"
#include "dds_c/types/dds_log.h"

// Answers QoS queries and checks from the configurator's stored values, and copies built-in
// transport property records in and out. The getter and setter both go through one lookup that
// maps a transport kind to its record inside the configurator, then compare class ids before
// copying a byte. The QoS functions share only the mask and the participant increment, and the QoS
// setter compares them without changing either. Replacing a record works only before the
// transports are installed, while reading one works in either state.
const QAVLogMessageTemplate DDS_CONFIGURATOR_LOG_NOT_INITIALIZED_s = {
    0x020F3503, "ERROR: Properties for transport '%s' not correctly initialized\n"};

namespace {

// A built-in kind's record in the configurator: its class id, its name in messages and size.
struct BuiltinRecord {
    int32_t classid;
    const char *name;
    // Points into the configurator itself, not at a copy, so writing through it changes the stored
    // property, and it is valid only as long as the configurator is.
    void *record;
    size_t size;
};

// FALSE for a kind without a record.
bool DDS_Configurator_recordOf(BuiltinRecord *out, DDS_DomainParticipantConfigurator *self,
                               DDS_TransportBuiltinKind kind) {
    switch (kind) {
        case DDS_TRANSPORTBUILTIN_UDPv4:
            *out = {VORN_TRANSPORT_CLASSID_UDPv4, "udpv4", &self->udpv4_property,
                    sizeof(self->udpv4_property)};
            return true;
        case DDS_TRANSPORTBUILTIN_SHMEM:
            *out = {VORN_TRANSPORT_CLASSID_SHMEM, "shmem", &self->shmem_property,
                    sizeof(self->shmem_property)};
            return true;
        case DDS_TRANSPORTBUILTIN_INTRA:
            *out = {VORN_TRANSPORT_CLASSID_INTRA, "intra", &self->intra_property,
                    sizeof(self->intra_property)};
            return true;
        case DDS_TRANSPORTBUILTIN_UDPv6:
            *out = {VORN_TRANSPORT_CLASSID_UDPv6, "udpv6", &self->udpv6_property,
                    sizeof(self->udpv6_property)};
            return true;
        // out stays unset here, so callers must test the result before reading it. A mask
        // combining several kinds also ends here unless its value equals one of the cases.
        default:
            return false;
    }
}

// The kind's record, when the caller's record carries its class id (logged otherwise).
DDS_ReturnCode_t DDS_Configurator_checkRecord(BuiltinRecord *out, DDS_DomainParticipantConfigurator *self,
                                              DDS_TransportBuiltinKind kind,
                                              const VORN_Transport_Property *property,
                                              const char *methodName) {
    if (!DDS_Configurator_recordOf(out, self, kind)) {
        DDSLog_logIf(DDS_SUBMODULE_MASK_DOMAIN, QAVLog_LEVEL_ERROR, methodName, &DDS_LOG_BAD_PARAMETER_s,
                     "builtin_transport_kind_in is invalid");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    // The class id is the only evidence of which structure the caller really passed. The copy that
    // follows uses the size of the kind's own record, so a mismatch let through could run past the
    // end of a smaller structure.
    if (property->classid != out->classid) {
        DDSLog_logIf(DDS_SUBMODULE_MASK_DOMAIN, QAVLog_LEVEL_ERROR, methodName,
                     &DDS_CONFIGURATOR_LOG_NOT_INITIALIZED_s, out->name);
        return DDS_RETCODE_PRECONDITION_NOT_MET;
    }
    return DDS_RETCODE_OK;
}

}  // namespace

DDS_ReturnCode_t DDS_DomainParticipantConfigurator_get_qos(const DDS_DomainParticipantConfigurator *self,
                                                           DDS_DomainParticipantQos *qos, REDAWorker *) {
    // Only the mask and the increment are written; the other fields of qos keep what the caller
    // had in them.
    qos->transport_builtin.mask = self->builtin_mask;
    DDS_DomainParticipantConfigurator_get_resource_limits_qosI(self, qos);
    return DDS_RETCODE_OK;
}

void DDS_DomainParticipantConfigurator_get_resource_limits_qosI(const DDS_DomainParticipantConfigurator *self,
                                                                DDS_DomainParticipantQos *qos) {
    qos->resource_limits.remote_participant_allocation.incremental_count = self->remote_participant_increment;
}

DDS_ReturnCode_t DDS_DomainParticipantConfigurator_set_qos(const DDS_DomainParticipantConfigurator *self,
                                                           const DDS_DomainParticipantQos *qos,
                                                           REDAWorker *) {
    const char *const METHOD_NAME = "DDS_DomainParticipantConfigurator_set_qos";
    const int32_t increment = qos->resource_limits.remote_participant_allocation.incremental_count;
    // All negative increments count as the same setting: with -1 stored, -5 is accepted but 0 is
    // refused. With 16 stored, only 16 passes.
    const bool sameIncrement = self->remote_participant_increment < 0
                                   ? increment < 0
                                   : increment == self->remote_participant_increment;
    // Tested before the mask, so when both differ only the increment is logged.
    if (!sameIncrement) {
        DDSLog_logIf(DDS_SUBMODULE_MASK_DOMAIN, QAVLog_LEVEL_ERROR, METHOD_NAME,
                     &DDS_TRANSPORT_LOG_IMMUTABLE_POLICY_s,
                     "remote_participant_allocation.incremental_count");
        return DDS_RETCODE_IMMUTABLE_POLICY;
    }
    if (qos->transport_builtin.mask != self->builtin_mask) {
        DDSLog_logIf(DDS_SUBMODULE_MASK_DOMAIN, QAVLog_LEVEL_ERROR, METHOD_NAME,
                     &DDS_TRANSPORT_LOG_IMMUTABLE_POLICY_s, "transport_builtin");
        return DDS_RETCODE_IMMUTABLE_POLICY;
    }
    return DDS_RETCODE_OK;
}

DDS_ReturnCode_t DDS_DomainParticipantConfigurator_get_builtin_transport_property(
    DDS_DomainParticipantConfigurator *self, DDS_TransportBuiltinKind kind,
    VORN_Transport_Property *property) {
    const char *const METHOD_NAME = "DDS_DomainParticipantConfigurator_get_builtin_transport_property";
    if (property == nullptr) {
        DDSLog_logIf(DDS_SUBMODULE_MASK_DOMAIN, QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s,
                     "builtin_transport_property_inout must be non-NULL");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    BuiltinRecord record;
    // The property is input as well as output: the caller must set its class id before the call,
    // even though the copy then overwrites the whole record.
    const DDS_ReturnCode_t result = DDS_Configurator_checkRecord(&record, self, kind, property, METHOD_NAME);
    if (result == DDS_RETCODE_OK) {
        // A bytewise copy: any pointer held in the record is shared with the configurator
        // afterwards, not duplicated.
        memcpy(static_cast<void *>(property), record.record, record.size);
    }
    return result;
}

DDS_ReturnCode_t DDS_DomainParticipantConfigurator_set_builtin_transport_property(
    DDS_DomainParticipantConfigurator *self, DDS_TransportBuiltinKind kind,
    const VORN_Transport_Property *property) {
    const char *const METHOD_NAME = "DDS_DomainParticipantConfigurator_set_builtin_transport_property";
    // Tested before the arguments, so once the transports are installed even a null property gives
    // DDS_RETCODE_PRECONDITION_NOT_MET.
    if (self->state == 1) {
        DDSLog_logIf(DDS_SUBMODULE_MASK_DOMAIN, QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_CONFIGURATOR_LOG_s,
                     "ERROR: builtin transports already registered");
        return DDS_RETCODE_PRECONDITION_NOT_MET;
    }
    if (property == nullptr) {
        DDSLog_logIf(DDS_SUBMODULE_MASK_DOMAIN, QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s,
                     "builtin_transport_property_in must be non-NULL");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    BuiltinRecord record;
    const DDS_ReturnCode_t result = DDS_Configurator_checkRecord(&record, self, kind, property, METHOD_NAME);
    if (result == DDS_RETCODE_OK) {
        // Replaces the whole record, so a caller changing one field should start from the record
        // the getter returns. On a failed check the stored record is left as it was.
        memcpy(record.record, static_cast<const void *>(property), record.size);
    }
    return result;
}
