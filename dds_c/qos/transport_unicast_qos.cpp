// The transport unicast policy: its settings family, equality and consistency, and the locators
// a writer, a reader or the participant receives unicast data on.
//
// An empty policy stands for "the default": one locator per receive interface of every enabled
// transport, on the user unicast port of the participant. A policy with settings names its own
// transports and ports and never falls back to the default; a setting that names transports but
// finds none of them is an error, not an empty list, so a mistyped alias cannot leave an endpoint
// deaf without a word.

#include <cstring>

#include "dds_c/dds_string_seq.h"
#include "dds_c/dds_transport_qos.h"
#include "dds_c/qos/transport_qos_presentation.h"
#include "dds_c/types/dds_log.h"
#include "dds_c/types/sequence_impl.h"

namespace {

struct DDSTransportUnicastSettingsElement {
    static constexpr bool plain = false;
    static void initialize(DDS_TransportUnicastSettings_t *e) {
        const DDS_TransportUnicastSettings_t initial = DDS_TransportUnicastSettings_t_INITIALIZER;
        *e = initial;
    }
    static void copy(DDS_TransportUnicastSettings_t *dst, const DDS_TransportUnicastSettings_t *src) {
        DDS_TransportUnicastSettings_t_copy(dst, src);
    }
    static void finalize(DDS_TransportUnicastSettings_t *e) {
        if (!DDS_StringSeq_finalize(&e->transports)) {
            DDSLog_logIf(DDS_SUBMODULE_MASK_SEQUENCE, QAVLog_LEVEL_ERROR,
                         "DDS_TransportUnicastSettings_t_finalize", &DDS_LOG_SEQUENCE_NOT_OWNER);
        }
    }
};

int32_t DDSTransportQos_unicastRoom(int32_t maximum) {
    if (maximum > PRES_LOCATOR_QOS_POLICY_MAX_COUNT) {
        return PRES_LOCATOR_QOS_POLICY_MAX_COUNT;
    }
    return maximum < 0 ? 0 : maximum;
}

// What one pass of the configurator needs and reports.
struct DDSUnicastPass {
    const char *transports;  // the setting's alias list; "" for all
    const char *enabledTransports;
    int64_t port;  // -1: outside 0..65535
};

// Adds the unicast locators of one pass. 0 with *truncated set when the maximum was reached,
// 1 when the configurator failed (U1 logged under methodName).
DDS_ReturnCode_t DDSTransportQos_addUnicastLocators(QAVNetioConfigurator *configurator, REDAWorker *worker,
                                                    PRESLocatorQosPolicy *locators, int32_t maximum,
                                                    const DDSUnicastPass &pass, bool *truncated,
                                                    const char *methodName) {
    *truncated = false;
    if (pass.port < 0 || !QAVNetioConfigurator_populateUnicastLocators(
                             configurator, truncated, &locators->count, locators->locators,
                             DDSTransportQos_unicastRoom(maximum), pass.transports,
                             static_cast<uint32_t>(pass.port), pass.enabledTransports, worker)) {
        DDSLog_logIf(DDS_SUBMODULE_MASK_QOS, QAVLog_LEVEL_ERROR, methodName,
                     &DDS_TRANSPORT_LOG_UNICAST_FAILURE_ss, pass.transports, pass.enabledTransports);
        return DDS_RETCODE_ERROR;
    }
    if (*truncated) {
        DDSLog_logIf(DDS_SUBMODULE_MASK_QOS, QAVLog_LEVEL_WARNING, methodName,
                     &DDS_TRANSPORT_LOG_UNICAST_TOO_MANY_dss, maximum, pass.transports,
                     pass.enabledTransports);
    }
    return DDS_RETCODE_OK;
}

void DDSTransportQos_checkParticipantIndex(DDS_Long participantIndex, const char *methodName) {
    if (participantIndex < 0) {
        DDSLog_logIf(DDS_SUBMODULE_MASK_QOS, QAVLog_LEVEL_ERROR, methodName, &DDS_TRANSPORT_LOG_PRECONDITION);
    }
}

// One setting of the policy: 0 to go on, 0 with *stop at the maximum, else the failure.
DDS_ReturnCode_t DDSTransportQos_unicastSettingToLocators(QAVNetioConfigurator *configurator,
                                                          REDAWorker *worker, PRESLocatorQosPolicy *locators,
                                                          DDS_TransportUnicastSettings_t *setting,
                                                          int32_t maximum, int64_t defaultPort,
                                                          const char *enabledTransports, bool *stop) {
    const char *const METHOD_NAME = "DDS_TransportUnicastQosPolicy_to_locators_without_default";
    char aliasList[DDS_TRANSPORT_ALIAS_LIST_LENGTH_MAX + 1];
    const DDS_ReturnCode_t joined =
        DDS_TransportSelectionQosPolicy_AliasList_from_StringSeq(aliasList, &setting->transports);
    if (joined != DDS_RETCODE_OK) {
        DDSLog_logIf(DDS_SUBMODULE_MASK_QOS, QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_FAILURE_s,
                     "determine enabled transport plugins");
        return joined;
    }
    // A port the user set beyond the 16-bit range is refused like a domain too large for the mapping.
    int64_t port = setting->receive_port != 0 ? setting->receive_port : defaultPort;
    if (port > DDS_TRANSPORT_PORT_MAX || port < 0) {
        port = -1;
    }
    const DDSUnicastPass pass = {aliasList, enabledTransports, port};
    const int32_t countBefore = locators->count;
    const DDS_ReturnCode_t added =
        DDSTransportQos_addUnicastLocators(configurator, worker, locators, maximum, pass, stop, METHOD_NAME);
    if (added != DDS_RETCODE_OK || *stop) {
        return added;
    }
    if (locators->count == countBefore && DDS_StringSeq_get_length(&setting->transports) > 0) {
        DDSLog_logIf(DDS_SUBMODULE_MASK_QOS, QAVLog_LEVEL_ERROR, METHOD_NAME,
                     &DDS_TRANSPORT_LOG_UNICAST_NONE_ss, aliasList, enabledTransports);
        return DDS_RETCODE_ERROR;
    }
    return DDS_RETCODE_OK;
}

}  // namespace

DDS_SEQUENCE_DEFINE(DDS_TransportUnicastSettingsSeq, DDS_TransportUnicastSettings_t,
                    DDSTransportUnicastSettingsElement);

extern "C" DDS_TransportUnicastSettings_t *DDS_TransportUnicastSettings_t_copy(
    DDS_TransportUnicastSettings_t *self, const DDS_TransportUnicastSettings_t *from) {
    const char *const METHOD_NAME = "DDS_TransportUnicastSettings_t_copy";
    if (self == nullptr || from == nullptr) {
        DDSLog_logIf(DDS_SUBMODULE_MASK_QOS, QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s,
                     self == nullptr ? "self" : "from");
        return nullptr;
    }
    if (DDS_StringSeq_copy(&self->transports, &from->transports) == nullptr) {
        DDSLog_logIf(DDS_SUBMODULE_MASK_QOS, QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_COPY_FAILURE_s,
                     "transports");
        return nullptr;
    }
    self->receive_port = from->receive_port;
    return self;
}

extern "C" DDS_Boolean DDS_TransportUnicastSettings_is_equal(const DDS_TransportUnicastSettings_t *left,
                                                             const DDS_TransportUnicastSettings_t *right) {
    const char *const METHOD_NAME = "DDS_TransportUnicastSettings_is_equal";
    if (left == right) {
        return DDS_BOOLEAN_TRUE;
    }
    const char *difference = nullptr;
    if (left == nullptr || right == nullptr) {
        difference = "default_unicast value";
    } else if (left->receive_port != right->receive_port) {
        difference = "default_unicast value.receive_port";
    } else if (!DDS_StringSeq_equalsI(const_cast<DDS_StringSeq *>(&left->transports),
                                      const_cast<DDS_StringSeq *>(&right->transports))) {
        difference = "default_unicast value.transports";
    } else {
        return DDS_BOOLEAN_TRUE;
    }
    DDSLog_logIf(DDS_SUBMODULE_MASK_QOS, QAVLog_LEVEL_ERROR, METHOD_NAME,
                 &DDS_TRANSPORT_LOG_IMMUTABLE_POLICY_s, difference);
    return DDS_BOOLEAN_FALSE;
}

extern "C" DDS_TransportUnicastQosPolicy *DDS_TransportUnicastQosPolicy_copy(
    DDS_TransportUnicastQosPolicy *self, const DDS_TransportUnicastQosPolicy *from) {
    const char *const METHOD_NAME = "DDS_TransportUnicastQosPolicy_copy";
    if (self == nullptr || from == nullptr) {
        DDSLog_logIf(DDS_SUBMODULE_MASK_QOS, QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s,
                     self == nullptr ? "self" : "from");
        return nullptr;
    }
    return DDS_TransportUnicastSettingsSeq_copy(&self->value, &from->value) != nullptr ? self : nullptr;
}

extern "C" DDS_ReturnCode_t DDS_TransportUnicastQosPolicy_finalize(DDS_TransportUnicastQosPolicy *self) {
    const char *const METHOD_NAME = "DDS_TransportUnicastQosPolicy_finalize";
    if (self == nullptr) {
        DDSLog_logIf(DDS_SUBMODULE_MASK_QOS, QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s,
                     "self");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    if (!DDS_TransportUnicastSettingsSeq_set_maximum(&self->value, 0)) {
        DDSLog_logIf(DDS_SUBMODULE_MASK_QOS, QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_SEQUENCE_NOT_OWNER);
        return DDS_RETCODE_ERROR;
    }
    return DDS_RETCODE_OK;
}

extern "C" DDS_Boolean DDS_TransportUnicastQosPolicy_is_consistentI(DDS_TransportUnicastQosPolicy *self) {
    const char *const METHOD_NAME = "DDS_TransportUnicastQosPolicy_is_consistentI";
    const DDS_Long length = DDS_TransportUnicastSettingsSeq_get_length(&self->value);
    for (DDS_Long i = 0; i < length; ++i) {
        DDS_TransportUnicastSettings_t *setting =
            DDS_TransportUnicastSettingsSeq_get_reference(&self->value, i);
        const char *problem = nullptr;
        if (DDS_StringSeq_has_null_elementI(&setting->transports)) {
            problem = "value[i].transports (null string)";
        } else if (DDS_StringSeq_has_empty_elementI(&setting->transports)) {
            problem = "value[i].transports (empty string)";
        } else if (setting->receive_port < 0) {
            problem = "value[i].receive_port<0";
        }
        if (problem != nullptr) {
            DDSLog_logIf(DDS_SUBMODULE_MASK_QOS, QAVLog_LEVEL_WARNING, METHOD_NAME,
                         &DDS_LOG_INCONSISTENT_POLICY_s, problem);
            return DDS_BOOLEAN_FALSE;
        }
    }
    return DDS_BOOLEAN_TRUE;
}

extern "C" DDS_Boolean DDS_TransportUnicastQosPolicy_is_equalI(DDS_TransportUnicastQosPolicy *left,
                                                               DDS_TransportUnicastQosPolicy *right) {
    const char *const METHOD_NAME = "DDS_TransportUnicastQosPolicy_is_equalI";
    if (left == right) {
        return DDS_BOOLEAN_TRUE;
    }
    const DDS_Long length = DDS_TransportUnicastSettingsSeq_get_length(&left->value);
    if (length != DDS_TransportUnicastSettingsSeq_get_length(&right->value)) {
        DDSLog_logIf(DDS_SUBMODULE_MASK_QOS, QAVLog_LEVEL_ERROR, METHOD_NAME,
                     &DDS_TRANSPORT_LOG_IMMUTABLE_POLICY_s, "sequence length");
        return DDS_BOOLEAN_FALSE;
    }
    for (DDS_Long i = 0; i < length; ++i) {
        if (!DDS_TransportUnicastSettings_is_equal(
                DDS_TransportUnicastSettingsSeq_get_reference(&left->value, i),
                DDS_TransportUnicastSettingsSeq_get_reference(&right->value, i))) {
            return DDS_BOOLEAN_FALSE;
        }
    }
    return DDS_BOOLEAN_TRUE;
}

DDS_ReturnCode_t DDS_TransportUnicastQosPolicy_to_default_locators(
    DDS_TransportUnicastQosPolicy *self, PRESLocatorQosPolicy *locators, int32_t maximum, DDS_Long domainId,
    DDS_Long participantIndex, const DDS_RtpsWellKnownPorts_t *ports, const char *enabledTransports,
    QAVNetioConfigurator *configurator, REDAWorker *worker) {
    const char *const METHOD_NAME = "DDS_TransportUnicastQosPolicy_to_default_locators";
    if (DDS_TransportUnicastSettingsSeq_get_length(&self->value) > 0) {
        return DDS_TransportUnicastQosPolicy_to_locators_without_default(configurator, worker, locators, self,
                                                                         maximum, domainId, participantIndex,
                                                                         ports, enabledTransports);
    }
    DDSTransportQos_checkParticipantIndex(participantIndex, METHOD_NAME);
    return DDS_TransportUnicastQosPolicy_default_locatorsI(locators, maximum, domainId, participantIndex,
                                                           ports, enabledTransports, configurator, worker,
                                                           METHOD_NAME);
}

DDS_ReturnCode_t DDS_TransportUnicastQosPolicy_default_locatorsI(
    PRESLocatorQosPolicy *locators, int32_t maximum, DDS_Long domainId, DDS_Long participantIndex,
    const DDS_RtpsWellKnownPorts_t *ports, const char *enabledTransports, QAVNetioConfigurator *configurator,
    REDAWorker *worker, const char *methodName) {
    locators->count = 0;
    const DDSUnicastPass pass = {"", enabledTransports,
                                 DDS_RtpsWellKnownPorts_userUnicastPortI(ports, domainId, participantIndex)};
    bool truncated = false;
    return DDSTransportQos_addUnicastLocators(configurator, worker, locators, maximum, pass, &truncated,
                                              methodName);
}

DDS_ReturnCode_t DDS_TransportUnicastQosPolicy_to_locators_without_default(
    QAVNetioConfigurator *configurator, REDAWorker *worker, PRESLocatorQosPolicy *locators,
    DDS_TransportUnicastQosPolicy *self, int32_t maximum, DDS_Long domainId, DDS_Long participantIndex,
    const DDS_RtpsWellKnownPorts_t *ports, const char *enabledTransports) {
    const char *const METHOD_NAME = "DDS_TransportUnicastQosPolicy_to_locators_without_default";
    DDSTransportQos_checkParticipantIndex(participantIndex, METHOD_NAME);
    locators->count = 0;
    const int64_t defaultPort = DDS_RtpsWellKnownPorts_userUnicastPortI(ports, domainId, participantIndex);
    const DDS_Long length = DDS_TransportUnicastSettingsSeq_get_length(&self->value);
    for (DDS_Long i = 0; i < length; ++i) {
        bool stop = false;
        const DDS_ReturnCode_t result = DDSTransportQos_unicastSettingToLocators(
            configurator, worker, locators, DDS_TransportUnicastSettingsSeq_get_reference(&self->value, i),
            maximum, defaultPort, enabledTransports, &stop);
        if (result != DDS_RETCODE_OK || stop) {
            return result;
        }
    }
    return DDS_RETCODE_OK;
}
