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
#include "dds_c/qos/transport_settings_seq.h"
#include "dds_c/types/dds_log.h"
#include "dds_c/types/sequence_impl.h"

namespace {

// Turns a unicast policy into receive locators, and supplies the element operations and the family
// record through which the shared templates copy, release, compare and check its settings. A
// conversion clears the caller's locator count once and works out the participant's default port.
// It then runs one configurator pass for an empty policy, or one pass per setting. Every pass
// works on the same locator list and count, so the count is both the fill level and the evidence
// that a setting found something. A full list ends the walk without an error, while a refused port
// or a failed pass ends it with one.
struct DDSTransportUnicastSettingsElement {
    static constexpr bool plain = false;
    static void initialize(DDS_TransportUnicastSettings_t *e) {
        // Overwrites the slot without releasing anything, so it is for memory that owns no
        // transports yet.
        const DDS_TransportUnicastSettings_t initial = DDS_TransportUnicastSettings_t_INITIALIZER;
        *e = initial;
    }
    static void copy(DDS_TransportUnicastSettings_t *dst, const DDS_TransportUnicastSettings_t *src) {
        DDS_TransportUnicastSettings_t_copy(dst, src);
    }
    static void finalize(DDS_TransportUnicastSettings_t *e) {
        // This operation has no result to return, so a transports sequence that refuses to be
        // finalized is reported only in the log.
        if (!DDS_StringSeq_finalize(&e->transports)) {
            DDSLog_logIf(DDS_SUBMODULE_MASK_SEQUENCE, QAVLog_LEVEL_ERROR,
                         "DDS_TransportUnicastSettings_t_finalize", &DDS_LOG_SEQUENCE_NOT_OWNER);
        }
    }
};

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
    // The port is tested first, so the cast further down never sees -1, which would turn into port
    // 4294967295.
    if (pass.port < 0 || !QAVNetioConfigurator_populateUnicastLocators(
                             configurator, truncated, &locators->count, locators->locators,
                             DDSTransportQos_locatorRoom(maximum), pass.transports,
                             static_cast<uint32_t>(pass.port), pass.enabledTransports, worker)) {
        // A refused port and a failed configurator share this message, which shows the two
        // transport lists but not the port.
        DDSLog_logIf(DDS_SUBMODULE_MASK_QOS, QAVLog_LEVEL_ERROR, methodName,
                     &DDS_TRANSPORT_LOG_UNICAST_FAILURE_ss, pass.transports, pass.enabledTransports);
        return DDS_RETCODE_ERROR;
    }
    // Reaching the maximum is not a failure: the warning is logged, 0 is returned, and the caller
    // learns of it only through *truncated.
    if (*truncated) {
        DDSLog_logIf(DDS_SUBMODULE_MASK_QOS, QAVLog_LEVEL_WARNING, methodName,
                     &DDS_TRANSPORT_LOG_UNICAST_TOO_MANY_dss, maximum, pass.transports,
                     pass.enabledTransports);
    }
    return DDS_RETCODE_OK;
}

// Logs a negative index and nothing more; both conversions carry on and compute the port with it.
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
    // The extra octet is for the terminating NUL of the longest list.
    char aliasList[DDS_TRANSPORT_ALIAS_LIST_LENGTH_MAX + 1];
    int64_t port = -1;
    const DDS_ReturnCode_t joined = DDSTransportQos_settingAliasesAndPort(
        &setting->transports, setting->receive_port, defaultPort, aliasList, &port, METHOD_NAME);
    // Already logged under METHOD_NAME by the join, so the code is only handed on; being non-zero,
    // it ends the walk over the settings.
    if (joined != DDS_RETCODE_OK) {
        return joined;
    }
    const DDSUnicastPass pass = {aliasList, enabledTransports, port};
    // Earlier settings may have filled part of the list, so only the growth shows what this one
    // found: with 2 locators before and 2 after, it matched nothing.
    const int32_t countBefore = locators->count;
    const DDS_ReturnCode_t added =
        DDSTransportQos_addUnicastLocators(configurator, worker, locators, maximum, pass, stop, METHOD_NAME);
    // Has to come before the test for no match: a setting that meets a full list may add nothing
    // although its transports exist, and would be reported as naming unknown ones.
    if (added != DDS_RETCODE_OK || *stop) {
        return added;
    }
    // A setting without transports asks for all of them, so finding none is accepted; only a
    // setting that names transports fails here.
    if (locators->count == countBefore && DDS_StringSeq_get_length(&setting->transports) > 0) {
        DDSLog_logIf(DDS_SUBMODULE_MASK_QOS, QAVLog_LEVEL_ERROR, METHOD_NAME,
                     &DDS_TRANSPORT_LOG_UNICAST_NONE_ss, aliasList, enabledTransports);
        return DDS_RETCODE_ERROR;
    }
    return DDS_RETCODE_OK;
}

}  // namespace

// Stands outside the unnamed namespaces because other files call this sequence's functions, as the
// writer QoS comparison does.
DDS_SEQUENCE_DEFINE(DDS_TransportUnicastSettingsSeq, DDS_TransportUnicastSettings_t,
                    DDSTransportUnicastSettingsElement);

namespace {

// The macro builds the function names by pasting suffixes such as _copy and _get_length onto the
// sequence's name, so the sequence must keep that naming.
const auto DDS_TRANSPORT_UNICAST_SETTINGS_FAMILY = DDS_TRANSPORT_SETTINGS_FAMILY(
    DDS_TransportUnicastSettingsSeq, DDS_TransportUnicastSettings_t, DDS_TransportUnicastSettings_is_equal);

}  // namespace

extern "C" DDS_TransportUnicastSettings_t *DDS_TransportUnicastSettings_t_copy(
    DDS_TransportUnicastSettings_t *self, const DDS_TransportUnicastSettings_t *from) {
    const char *const METHOD_NAME = "DDS_TransportUnicastSettings_t_copy";
    if (!DDSTransportQos_copySettingTransports(self, from, METHOD_NAME)) {
        return nullptr;
    }
    // Set only after the transports were copied, so a failed copy leaves the target's port as it
    // was.
    self->receive_port = from->receive_port;
    return self;
}

extern "C" DDS_Boolean DDS_TransportUnicastSettings_is_equal(const DDS_TransportUnicastSettings_t *left,
                                                             const DDS_TransportUnicastSettings_t *right) {
    return DDSTransportQos_settingEqual(
        left, right, "DDS_TransportUnicastSettings_is_equal",
        [](const DDS_TransportUnicastSettings_t &, const DDS_TransportUnicastSettings_t &) -> const char * {
            // A unicast setting has no fields beyond the port and the transports, which the shared
            // step compares itself; NULL sends it on to the transports.
            return nullptr;
        });
}

extern "C" DDS_TransportUnicastQosPolicy *DDS_TransportUnicastQosPolicy_copy(
    DDS_TransportUnicastQosPolicy *self, const DDS_TransportUnicastQosPolicy *from) {
    return DDSTransportQos_copyPolicy(self, from, DDS_TRANSPORT_UNICAST_SETTINGS_FAMILY,
                                      "DDS_TransportUnicastQosPolicy_copy");
}

extern "C" DDS_ReturnCode_t DDS_TransportUnicastQosPolicy_finalize(DDS_TransportUnicastQosPolicy *self) {
    // Releases by setting the sequence's maximum to 0; a sequence on loan refuses that, and the
    // refusal becomes the error result.
    return DDSTransportQos_finalizePolicy(self, DDS_TRANSPORT_UNICAST_SETTINGS_FAMILY,
                                          "DDS_TransportUnicastQosPolicy_finalize");
}

extern "C" DDS_Boolean DDS_TransportUnicastQosPolicy_is_consistentI(DDS_TransportUnicastQosPolicy *self) {
    return DDSTransportQos_settingsConsistent(
        &self->value, DDS_TRANSPORT_UNICAST_SETTINGS_FAMILY, "DDS_TransportUnicastQosPolicy_is_consistentI",
        [](DDS_TransportUnicastSettings_t *setting) -> const char * {
            // Port 0 passes because it stands for the participant's default. There is no upper
            // limit here: 70000 passes too, and is refused only when the setting is turned into
            // locators.
            return setting->receive_port < 0 ? "value[i].receive_port<0" : nullptr;
        });
}

extern "C" DDS_Boolean DDS_TransportUnicastQosPolicy_is_equalI(DDS_TransportUnicastQosPolicy *left,
                                                               DDS_TransportUnicastQosPolicy *right) {
    // Also makes two NULL policies equal. Past this point both pointers are dereferenced, so a
    // single NULL is not allowed.
    if (left == right) {
        return DDS_BOOLEAN_TRUE;
    }
    return DDSTransportQos_settingsEqual(&left->value, &right->value, DDS_TRANSPORT_UNICAST_SETTINGS_FAMILY,
                                         "DDS_TransportUnicastQosPolicy_is_equalI");
}

DDS_ReturnCode_t DDS_TransportUnicastQosPolicy_to_default_locators(
    DDS_TransportUnicastQosPolicy *self, PRESLocatorQosPolicy *locators, int32_t maximum, DDS_Long domainId,
    DDS_Long participantIndex, const DDS_RtpsWellKnownPorts_t *ports, const char *enabledTransports,
    QAVNetioConfigurator *configurator, REDAWorker *worker) {
    const char *const METHOD_NAME = "DDS_TransportUnicastQosPolicy_to_default_locators";
    // The settings path clears the count and checks the participant index itself, so it is entered
    // before either happens here and a bad index is logged once.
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

// Needs no policy object, so the default locators can be had without one; the log lines carry the
// caller's methodName.
DDS_ReturnCode_t DDS_TransportUnicastQosPolicy_default_locatorsI(
    PRESLocatorQosPolicy *locators, int32_t maximum, DDS_Long domainId, DDS_Long participantIndex,
    const DDS_RtpsWellKnownPorts_t *ports, const char *enabledTransports, QAVNetioConfigurator *configurator,
    REDAWorker *worker, const char *methodName) {
    locators->count = 0;
    const DDSUnicastPass pass = {"", enabledTransports,
                                 DDS_RtpsWellKnownPorts_userUnicastPortI(ports, domainId, participantIndex)};
    // Not handed to the caller: a list cut off at the maximum still returns 0, with the warning in
    // the log as the only sign.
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
    // Cleared once for the whole policy and not per setting, because the settings add to one list.
    // A policy without settings therefore yields 0 and an empty list.
    locators->count = 0;
    // Used only by settings whose receive_port is 0, so a default out of range does no harm to
    // settings that name their own port.
    const int64_t defaultPort = DDS_RtpsWellKnownPorts_userUnicastPortI(ports, domainId, participantIndex);
    return DDSTransportQos_settingsToLocators(&self->value, DDS_TRANSPORT_UNICAST_SETTINGS_FAMILY,
                                              [&](DDS_TransportUnicastSettings_t *setting, bool *stop) {
                                                  return DDSTransportQos_unicastSettingToLocators(
                                                      configurator, worker, locators, setting, maximum,
                                                      defaultPort, enabledTransports, stop);
                                              });
}

// Kept out of the unnamed namespace because it is declared in the shared header for the other
// transport policies.
DDS_ReturnCode_t DDSTransportQos_settingAliasesAndPort(DDS_StringSeq *transports, DDS_Long receivePort,
                                                       int64_t defaultPort, char *aliasList, int64_t *port,
                                                       const char *methodName) {
    const DDS_ReturnCode_t joined =
        DDS_TransportSelectionQosPolicy_AliasList_from_StringSeq(aliasList, transports);
    if (joined != DDS_RETCODE_OK) {
        DDSLog_logIf(DDS_SUBMODULE_MASK_QOS, QAVLog_LEVEL_ERROR, methodName, &DDS_LOG_FAILURE_s,
                     "determine enabled transport plugins");
        return joined;
    }
    *port = receivePort != 0 ? receivePort : defaultPort;
    // With a default of 7411, a receivePort of 0 gives 7411 and 8000 stays 8000, while 70000 and
    // -5 both become -1.
    if (*port > DDS_TRANSPORT_PORT_MAX || *port < 0) {
        *port = -1;
    }
    // Returned for a port of -1 as well: the caller must look at *port, as the unicast pass does
    // when it refuses a negative one.
    return DDS_RETCODE_OK;
}
