#pragma once
// What the transport policies built over a sequence of settings (unicast, multicast,
// encapsulation) do alike: copy and release the sequence, compare it setting by setting, check
// each setting's transports, and walk the settings into locators. The policies differ only in
// the sequence family, so each passes its family's operations once, as a
// DDSTransportSettingsFamily, and keeps its own method names for the log lines.

#include <cstdint>

#include "dds_c/dds_string_seq.h"
#include "dds_c/qos/transport_qos_presentation.h"
#include "dds_c/types/dds_log.h"
#include "dds_c/types/sequence_impl.h"

// The operations of one settings family (Seq of T) the shared steps use.
template <class Seq, class T>
struct DDSTransportSettingsFamily {
    Seq *(*copy)(Seq *self, const Seq *src);
    DDS_Boolean (*setMaximum)(Seq *self, DDS_Long newMax);
    DDS_Long (*getLength)(Seq *self);
    T *(*getReference)(Seq *self, DDS_Long i);
    DDS_Boolean (*isEqual)(const T *left, const T *right);
};

// The family record of the settings sequence Seq of T, whose settings compare with isEqual.
#define DDS_TRANSPORT_SETTINGS_FAMILY(Seq, T, isEqual)                                \
    DDSTransportSettingsFamily<Seq, T> {                                              \
        Seq##_copy, Seq##_set_maximum, Seq##_get_length, Seq##_get_reference, isEqual \
    }

// What every settings copy starts with: the NULL check and the transports copied; false, logged
// under methodName, when either fails.
template <class T>
bool DDSTransportQos_copySettingTransports(T *self, const T *from, const char *methodName) {
    if (self == nullptr || from == nullptr) {
        DDSLog_logIf(DDS_SUBMODULE_MASK_QOS, QAVLog_LEVEL_ERROR, methodName, &DDS_LOG_BAD_PARAMETER_s,
                     self == nullptr ? "self" : "from");
        return false;
    }
    if (DDS_StringSeq_copy(&self->transports, &from->transports) == nullptr) {
        DDSLog_logIf(DDS_SUBMODULE_MASK_QOS, QAVLog_LEVEL_ERROR, methodName, &DDS_LOG_COPY_FAILURE_s,
                     "transports");
        return false;
    }
    return true;
}

// Two settings of a family with a port, equal or the first difference logged under methodName:
// one of them missing, the port, what ownDifference(left, right) names (the family's own fields;
// NULL for none), the transports.
template <class T, class OwnDifference>
DDS_Boolean DDSTransportQos_settingEqual(const T *left, const T *right, const char *methodName,
                                         OwnDifference ownDifference) {
    if (left == right) {
        return DDS_BOOLEAN_TRUE;
    }
    const char *difference = nullptr;
    if (left == nullptr || right == nullptr) {
        difference = "default_unicast value";
    } else if (left->receive_port != right->receive_port) {
        difference = "default_unicast value.receive_port";
    } else if ((difference = ownDifference(*left, *right)) != nullptr) {
        // named by the family
    } else if (!DDS_StringSeq_equalsI(const_cast<DDS_StringSeq *>(&left->transports),
                                      const_cast<DDS_StringSeq *>(&right->transports))) {
        difference = "default_unicast value.transports";
    } else {
        return DDS_BOOLEAN_TRUE;
    }
    DDSLog_logIf(DDS_SUBMODULE_MASK_QOS, QAVLog_LEVEL_ERROR, methodName,
                 &DDS_TRANSPORT_LOG_IMMUTABLE_POLICY_s, difference);
    return DDS_BOOLEAN_FALSE;
}

// The policy's settings copied from `from`; NULL (logged as a bad parameter) for a NULL argument.
template <class Policy, class Seq, class T>
Policy *DDSTransportQos_copyPolicy(Policy *self, const Policy *from,
                                   const DDSTransportSettingsFamily<Seq, T> &family, const char *methodName) {
    if (self == nullptr || from == nullptr) {
        DDSLog_logIf(DDS_SUBMODULE_MASK_QOS, QAVLog_LEVEL_ERROR, methodName, &DDS_LOG_BAD_PARAMETER_s,
                     self == nullptr ? "self" : "from");
        return nullptr;
    }
    return family.copy(&self->value, &from->value) != nullptr ? self : nullptr;
}

// The policy's settings released: 0, 3 for NULL, 1 when the sequence is on loan.
template <class Policy, class Seq, class T>
DDS_ReturnCode_t DDSTransportQos_finalizePolicy(Policy *self,
                                                const DDSTransportSettingsFamily<Seq, T> &family,
                                                const char *methodName) {
    if (self == nullptr) {
        DDSLog_logIf(DDS_SUBMODULE_MASK_QOS, QAVLog_LEVEL_ERROR, methodName, &DDS_LOG_BAD_PARAMETER_s,
                     "self");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    if (!family.setMaximum(&self->value, 0)) {
        DDSLog_logIf(DDS_SUBMODULE_MASK_QOS, QAVLog_LEVEL_ERROR, methodName, &DDS_LOG_SEQUENCE_NOT_OWNER);
        return DDS_RETCODE_ERROR;
    }
    return DDS_RETCODE_OK;
}

// Two settings sequences, the same length and setting by setting equal; a length that differs is
// logged under methodName, a setting that differs by the family's own comparison.
template <class Seq, class T>
DDS_Boolean DDSTransportQos_settingsEqual(Seq *left, Seq *right,
                                          const DDSTransportSettingsFamily<Seq, T> &family,
                                          const char *methodName) {
    if (left == right) {
        return DDS_BOOLEAN_TRUE;
    }
    const DDS_Long length = family.getLength(left);
    if (length != family.getLength(right)) {
        DDSLog_logIf(DDS_SUBMODULE_MASK_QOS, QAVLog_LEVEL_ERROR, methodName,
                     &DDS_TRANSPORT_LOG_IMMUTABLE_POLICY_s, "sequence length");
        return DDS_BOOLEAN_FALSE;
    }
    for (DDS_Long i = 0; i < length; ++i) {
        if (!family.isEqual(family.getReference(left, i), family.getReference(right, i))) {
            return DDS_BOOLEAN_FALSE;
        }
    }
    return DDS_BOOLEAN_TRUE;
}

// Every setting consistent: its transports hold no NULL or empty alias, and settingProblem (the
// family's own rules; a description or NULL) finds nothing. The first problem is logged.
template <class Seq, class T, class SettingProblem>
DDS_Boolean DDSTransportQos_settingsConsistent(Seq *settings,
                                               const DDSTransportSettingsFamily<Seq, T> &family,
                                               const char *methodName, SettingProblem settingProblem) {
    const DDS_Long length = family.getLength(settings);
    for (DDS_Long i = 0; i < length; ++i) {
        T *setting = family.getReference(settings, i);
        const char *problem = nullptr;
        if (DDS_StringSeq_has_null_elementI(&setting->transports)) {
            problem = "value[i].transports (null string)";
        } else if (DDS_StringSeq_has_empty_elementI(&setting->transports)) {
            problem = "value[i].transports (empty string)";
        } else {
            problem = settingProblem(setting);
        }
        if (problem != nullptr) {
            DDSLog_logIf(DDS_SUBMODULE_MASK_QOS, QAVLog_LEVEL_WARNING, methodName,
                         &DDS_LOG_INCONSISTENT_POLICY_s, problem);
            return DDS_BOOLEAN_FALSE;
        }
    }
    return DDS_BOOLEAN_TRUE;
}

// Each setting in turn through toLocators(setting, &stop), which returns 0 to go on, 0 with stop
// set at the maximum, else the failure that ends the walk.
template <class Seq, class T, class ToLocators>
DDS_ReturnCode_t DDSTransportQos_settingsToLocators(Seq *settings,
                                                    const DDSTransportSettingsFamily<Seq, T> &family,
                                                    ToLocators toLocators) {
    const DDS_Long length = family.getLength(settings);
    for (DDS_Long i = 0; i < length; ++i) {
        bool stop = false;
        const DDS_ReturnCode_t result = toLocators(family.getReference(settings, i), &stop);
        if (result != DDS_RETCODE_OK || stop) {
            return result;
        }
    }
    return DDS_RETCODE_OK;
}

// The start of one setting's conversion: its transports joined into aliasList
// (DDS_TRANSPORT_ALIAS_LIST_LENGTH_MAX + 1 octets) and its port (receivePort, 0 for defaultPort;
// -1 when outside 0..65535: a port the user set beyond the 16-bit range is refused like a domain
// too large for the mapping). The join's failure is logged under methodName and returned.
DDS_ReturnCode_t DDSTransportQos_settingAliasesAndPort(DDS_StringSeq *transports, DDS_Long receivePort,
                                                       int64_t defaultPort, char *aliasList, int64_t *port,
                                                       const char *methodName);
