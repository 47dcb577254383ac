// The transport multicast policy: its settings family, equality and consistency, and the
// locators a reader (or a writer's channel) receives group traffic on.
//
// The same conversion serves the reader's policy, where only group addresses make sense, and a
// writer's channels, whose destinations may be any address the transports can reach; the caller
// says which with the multicast-required flag.

#include <cstring>

#include "dds_c/dds_string.h"
#include "dds_c/dds_string_seq.h"
#include "dds_c/dds_transport_qos.h"
#include "dds_c/qos/transport_qos_presentation.h"
#include "dds_c/qos/transport_settings_seq.h"
#include "dds_c/types/dds_log.h"
#include "dds_c/types/sequence_impl.h"

namespace {

// Copies into an element that must already be initialized, because its old address is freed or
// replaced here.
void DDSTransportMulticastSettings_copyElement(DDS_TransportMulticastSettings_t *dst,
                                               const DDS_TransportMulticastSettings_t *src) {
    DDS_StringSeq_copy(&dst->transports, &src->transports);
    if (src->receive_address == nullptr) {
        DDS_String_free(dst->receive_address);
        // Cleared after the free, since a later copy or finalize would otherwise free the same
        // string again.
        dst->receive_address = nullptr;
    } else {
        DDS_String_replace(&dst->receive_address, src->receive_address);
    }
    dst->receive_port = src->receive_port;
}

// Tells the sequence macro how to treat its elements. A setting owns its alias sequence and its
// address string, so a copy of the bytes would leave two elements owning the same memory.
struct DDSTransportMulticastSettingsElement {
    static constexpr bool plain = false;
    static void initialize(DDS_TransportMulticastSettings_t *e) {
        const DDS_TransportMulticastSettings_t initial = DDS_TransportMulticastSettings_t_INITIALIZER;
        *e = initial;
    }
    static void copy(DDS_TransportMulticastSettings_t *dst, const DDS_TransportMulticastSettings_t *src) {
        DDSTransportMulticastSettings_copyElement(dst, src);
    }
    static void finalize(DDS_TransportMulticastSettings_t *e) {
        // A sequence that cannot be finalized is logged, and the address is still released below.
        if (!DDS_StringSeq_finalize(&e->transports)) {
            DDSLog_logIf(DDS_SUBMODULE_MASK_SEQUENCE, QAVLog_LEVEL_ERROR,
                         "DDS_TransportMulticastSettings_t_finalize", &DDS_LOG_SEQUENCE_NOT_OWNER);
        }
        DDS_String_free(e->receive_address);
        e->receive_address = nullptr;
    }
};

// Two addresses byte by byte; two missing addresses are the same address.
bool DDSTransportMulticastSettings_sameAddress(const char *left, const char *right) {
    if (left == nullptr || right == nullptr) {
        // At least one side is null here, so the pointers are equal only when both are. A null
        // address and an empty string therefore differ.
        return left == right;
    }
    return strcmp(left, right) == 0;
}

// The values of one conversion, held together so that the lookup and the three log messages use
// the same ones. The strings are borrowed: transports points at the caller's local alias buffer.
struct DDSMulticastPass {
    const char *address;
    const char *transports;
    const char *enabledTransports;
    int64_t port;  // -1: outside 0..65535
};

// One setting: 0 to go on, 0 with *stop at the maximum, else the failure.
DDS_ReturnCode_t DDSTransportQos_multicastSettingToLocators(
    DDS_TransportMulticastSettings_t *setting, PRESLocatorQosPolicy *locators, int32_t maximum,
    int64_t defaultPort, const char *enabledTransports, QAVNetioConfigurator *configurator,
    bool multicastRequired, REDAWorker *worker, const char *methodName, bool *stop) {
    // One more than the longest list, for the terminating zero.
    char aliasList[DDS_TRANSPORT_ALIAS_LIST_LENGTH_MAX + 1];
    // Wider than a port and signed, so that -1 can mark an unusable one.
    int64_t port = -1;
    const DDS_ReturnCode_t joined = DDSTransportQos_settingAliasesAndPort(
        &setting->transports, setting->receive_port, defaultPort, aliasList, &port, methodName);
    if (joined != DDS_RETCODE_OK) {
        return joined;
    }
    // A null address becomes an empty string so the log messages have something to print; the test
    // below still looks at the setting itself. That test also refuses a negative port before the
    // cast to uint32_t, which would turn -1 into 4294967295.
    const DDSMulticastPass pass = {setting->receive_address != nullptr ? setting->receive_address : "",
                                   aliasList, enabledTransports, port};
    // Bounds what is written to the array, while the warning below reports the maximum the caller
    // asked for.
    const int32_t room = DDSTransportQos_locatorRoom(maximum);
    // Settings append to one shared list, so what this setting contributed is judged by the change
    // in the count. With 2 locators before and 2 after, it added none.
    const int32_t countBefore = locators->count;
    *stop = false;
    // A missing address cannot be turned into locators; the consistency check refuses it first.
    if (setting->receive_address == nullptr || pass.port < 0 ||
        !QAVNetioConfigurator_populateLocatorsFromAddressString(
            configurator, stop, &locators->count, locators->locators, room, pass.address,
            static_cast<uint32_t>(pass.port), pass.transports, pass.enabledTransports, true, false,
            multicastRequired, worker)) {
        DDSLog_logIf(DDS_SUBMODULE_MASK_QOS, QAVLog_LEVEL_ERROR, methodName,
                     &DDS_TRANSPORT_LOG_MULTICAST_FAILURE_sss, pass.address, pass.transports,
                     pass.enabledTransports);
        return DDS_RETCODE_ERROR;
    }
    // Reaching the maximum is no failure: the locators found so far are kept, and *stop stays set
    // for the loop over the settings. It is tested before the check for no new locators, so a
    // setting that met an already full list is not reported as unreachable.
    if (*stop) {
        DDSLog_logIf(DDS_SUBMODULE_MASK_QOS, QAVLog_LEVEL_WARNING, methodName,
                     &DDS_TRANSPORT_LOG_MULTICAST_TOO_MANY_dsss, maximum, pass.address, pass.transports,
                     pass.enabledTransports);
        return DDS_RETCODE_OK;
    }
    // Finding nothing is an error only when the setting names transports. With an empty alias list
    // it passes, and the count is simply unchanged.
    if (locators->count == countBefore && DDS_StringSeq_get_length(&setting->transports) > 0) {
        DDSLog_logIf(DDS_SUBMODULE_MASK_QOS, QAVLog_LEVEL_ERROR, methodName,
                     &DDS_TRANSPORT_LOG_MULTICAST_NONE_sss, pass.address, pass.transports,
                     pass.enabledTransports);
        return DDS_RETCODE_ERROR;
    }
    return DDS_RETCODE_OK;
}

}  // namespace

DDS_SEQUENCE_DEFINE(DDS_TransportMulticastSettingsSeq, DDS_TransportMulticastSettings_t,
                    DDSTransportMulticastSettingsElement);

namespace {

// Ties the sequence, its element type and the element equality together for the shared templates,
// which every policy function below reaches directly or through another one.
const auto DDS_TRANSPORT_MULTICAST_SETTINGS_FAMILY =
    DDS_TRANSPORT_SETTINGS_FAMILY(DDS_TransportMulticastSettingsSeq, DDS_TransportMulticastSettings_t,
                                  DDS_TransportMulticastSettings_is_equal);

}  // namespace

extern "C" DDS_Boolean DDS_TransportMulticastSettings_is_equal(
    const DDS_TransportMulticastSettings_t *left, const DDS_TransportMulticastSettings_t *right) {
    // The callback supplies the part special to multicast, the address comparison. It returns NULL
    // for equal addresses and otherwise the member name to report; the rest of the setting is left
    // to the shared function.
    return DDSTransportQos_settingEqual(left, right, "DDS_TransportMulticastSettings_is_equal",
                                        [](const DDS_TransportMulticastSettings_t &l,
                                           const DDS_TransportMulticastSettings_t &r) -> const char * {
                                            return DDSTransportMulticastSettings_sameAddress(
                                                       l.receive_address, r.receive_address)
                                                       ? nullptr
                                                       : "default_unicast value.receive_address";
                                        });
}

// Works on a bare sequence and logs under the caller's method name, so settings held outside a
// multicast policy can be compared too.
extern "C" DDS_Boolean DDS_TransportMulticastSettingsSeq_is_equalI(DDS_TransportMulticastSettingsSeq *left,
                                                                   DDS_TransportMulticastSettingsSeq *right,
                                                                   const char *methodName) {
    return DDSTransportQos_settingsEqual(left, right, DDS_TRANSPORT_MULTICAST_SETTINGS_FAMILY, methodName);
}

extern "C" DDS_TransportMulticastQosPolicy *DDS_TransportMulticastQosPolicy_copy(
    DDS_TransportMulticastQosPolicy *self, const DDS_TransportMulticastQosPolicy *from) {
    return DDSTransportQos_copyPolicy(self, from, DDS_TRANSPORT_MULTICAST_SETTINGS_FAMILY,
                                      "DDS_TransportMulticastQosPolicy_copy");
}

extern "C" DDS_ReturnCode_t DDS_TransportMulticastQosPolicy_finalize(DDS_TransportMulticastQosPolicy *self) {
    return DDSTransportQos_finalizePolicy(self, DDS_TRANSPORT_MULTICAST_SETTINGS_FAMILY,
                                          "DDS_TransportMulticastQosPolicy_finalize");
}

extern "C" DDS_Boolean DDS_TransportMulticastQosPolicy_is_consistentI(DDS_TransportMulticastQosPolicy *self) {
    return DDSTransportQos_settingsConsistent(&self->value, DDS_TRANSPORT_MULTICAST_SETTINGS_FAMILY,
                                              "DDS_TransportMulticastQosPolicy_is_consistentI",
                                              [](DDS_TransportMulticastSettings_t *setting) -> const char * {
                                                  // A null address is refused here, before the
                                                  // conversion would fail on it. An empty string is
                                                  // not null and passes this test.
                                                  if (setting->receive_address == nullptr) {
                                                      return "value[i].receive_address (null address)";
                                                  }
                                                  // This callback looks at the lower bound alone. A
                                                  // port above 65535 is met later, in the conversion,
                                                  // where it shows up as -1 and makes the setting
                                                  // fail.
                                                  return setting->receive_port < 0 ? "value[i].receive_port<0"
                                                                                   : nullptr;
                                              });
}

extern "C" DDS_Boolean DDS_TransportMulticastQosPolicy_is_equalI(DDS_TransportMulticastQosPolicy *left,
                                                                 DDS_TransportMulticastQosPolicy *right) {
    // Saves the walk for one and the same policy. Otherwise both pointers must be valid.
    if (left == right) {
        return DDS_BOOLEAN_TRUE;
    }
    return DDS_TransportMulticastSettingsSeq_is_equalI(&left->value, &right->value,
                                                       "DDS_TransportMulticastQosPolicy_is_equalI");
}

DDS_ReturnCode_t DDS_TransportMulticastSettingsSeq_to_locators(
    DDS_TransportMulticastSettingsSeq *self, PRESLocatorQosPolicy *locators, int32_t maximum,
    DDS_Long domainId, const DDS_RtpsWellKnownPorts_t *ports, const char *enabledTransports,
    QAVNetioConfigurator *configurator, bool multicastRequired, REDAWorker *worker, const char *methodName) {
    // The result replaces whatever the list held. From here on the settings append to it, so the
    // maximum applies to all of them together, not to each one.
    locators->count = 0;
    // Worked out once, as it is the same for all settings. It depends on the domain and not on a
    // participant index, so participants of one domain that use the same port mapping share it.
    const int64_t defaultPort = DDS_RtpsWellKnownPorts_userMulticastPortI(ports, domainId);
    // The callback captures by reference, including the local defaultPort, so it may be used only
    // during this call. It handles one setting and reports through stop when the list is full.
    return DDSTransportQos_settingsToLocators(self, DDS_TRANSPORT_MULTICAST_SETTINGS_FAMILY,
                                              [&](DDS_TransportMulticastSettings_t *setting, bool *stop) {
                                                  return DDSTransportQos_multicastSettingToLocators(
                                                      setting, locators, maximum, defaultPort,
                                                      enabledTransports, configurator, multicastRequired,
                                                      worker, methodName, stop);
                                              });
}

DDS_ReturnCode_t DDS_TransportMulticastQosPolicy_to_locators(
    DDS_TransportMulticastQosPolicy *self, PRESLocatorQosPolicy *locators, int32_t maximum, DDS_Long domainId,
    const DDS_RtpsWellKnownPorts_t *ports, const char *enabledTransports, QAVNetioConfigurator *configurator,
    REDAWorker *worker) {
    // The flag is true because this is the reader's policy, which accepts group addresses only.
    // Callers with other destinations use the sequence function directly and pass their own flag.
    return DDS_TransportMulticastSettingsSeq_to_locators(&self->value, locators, maximum, domainId, ports,
                                                         enabledTransports, configurator, true, worker,
                                                         "DDS_TransportMulticastQosPolicy_to_locators");
}
