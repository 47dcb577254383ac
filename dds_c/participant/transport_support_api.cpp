// The public transport-support operations on a participant: registering a plug-in and reading
// or replacing a built-in transport's property record. All of them work on a participant that
// is not enabled yet, between its creation and its enabling.

#include <cstddef>
#include <cstring>

#include "dds_c/dds_transport_qos.h"
#include "dds_c/participant/participant_accessors.h"
#include "dds_c/participant/participant_configurator.h"
#include "dds_c/participant/participant_impl.h"
#include "dds_c/participant/transport_support.h"
#include "dds_c/types/dds_log.h"
#include "platform/reda/weak_reference.h"
#include "wire/netio/configurator.h"

// Checks the arguments and state of the public transport calls, logs what is wrong as an error,
// and passes valid calls on to the participant or its network configurator. Registration fetches
// the participant's worker, converts the aliases, installs the plug-in and returns the resulting
// weak reference inside a handle; a nil handle is its only sign of failure. The property getter
// and setter report through return codes instead, and of the two only the setter tests here
// whether the participant is enabled.
const QAVLogMessageTemplate DDS_TRANSPORT_SUPPORT_LOG_ALREADY_ENABLED = {
    0x020FA100, "ERROR: participant has already beed enabled\n"};

// Registration copies a weak reference into the handle byte by byte, so a difference in size would
// overrun the handle or leave part of it unset.
static_assert(sizeof(((VORN_Transport_Handle *)nullptr)->reference) == sizeof(REDAWeakReference),
              "the handle's reference is a weak reference");
// The copied bytes are later read through the handle's own fields, so index has to sit directly
// after one pointer's worth of bytes.
static_assert(offsetof(REDAWeakReference, index) == sizeof(void *), "weak reference layout");

namespace {

void VORN_Transport_Support_error(const char *methodName, const QAVLogMessageTemplate *messageTemplate,
                                  const char *argument) {
    DDSLog_logIf(DDS_SUBMODULE_MASK_TRANSPORT, QAVLog_LEVEL_ERROR, methodName, messageTemplate, argument);
}

// Registration starts from this value, and its error paths return it unchanged.
VORN_Transport_Handle VORN_Transport_Support_nilHandle() {
    VORN_Transport_Handle handle = VORN_TRANSPORT_HANDLE_NIL;
    return handle;
}

}  // namespace

DDS_Boolean VORN_Transport_Handle_is_nil(const VORN_Transport_Handle *self) {
    // A NULL pointer counts as nil; otherwise all four fields must have their nil values. A
    // successful registration stores a non-NULL participant, so its handle is never nil.
    return (self == nullptr || (self->participant == nullptr && self->reference.manager == nullptr &&
                                self->reference.index == -1 && self->reference.epoch == 0))
               ? DDS_BOOLEAN_TRUE
               : DDS_BOOLEAN_FALSE;
}

VORN_Transport_Handle VORN_Transport_Support_register_transportI(DDS_DomainParticipant *participant,
                                                                 VORN_Transport_Plugin *transport,
                                                                 DDS_StringSeq *aliases,
                                                                 const QAVNetioAddress *network_address,
                                                                 REDAWorker *worker) {
    const char *const METHOD_NAME = "VORN_Transport_Support_register_transport";
    VORN_Transport_Handle handle = VORN_Transport_Support_nilHandle();
    if (participant == nullptr) {
        VORN_Transport_Support_error(METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s,
                                     "participant_in must be  non-NULL");
        return handle;
    }
    // Tested before the remaining arguments, so an enabled participant with a NULL transport logs
    // the enabled error. The message has no placeholder, hence the NULL argument.
    if (DDS_DomainParticipant_is_enabledI(participant)) {
        VORN_Transport_Support_error(METHOD_NAME, &DDS_TRANSPORT_SUPPORT_LOG_ALREADY_ENABLED, nullptr);
        return handle;
    }
    // Names only the first missing argument: when transport and aliases are both NULL, just the
    // transport is logged.
    const char *missing = transport == nullptr         ? "transport_in must be non-NULL"
                          : aliases == nullptr         ? "aliases_in must be non-NULL"
                          : network_address == nullptr ? "network_address_in must be non-NULL"
                                                       : nullptr;
    if (missing != nullptr) {
        VORN_Transport_Support_error(METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s, missing);
        return handle;
    }
    QAVNetioAliasList aliasList;
    // Zeroed first, so the value starts as empty text before the aliases are written into it.
    memset(&aliasList, 0, sizeof(aliasList));
    if (DDS_TransportSelectionQosPolicy_AliasList_from_StringSeq(aliasList.value, aliases) !=
        DDS_RETCODE_OK) {
        VORN_Transport_Support_error(METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s,
                                     "aliases_in could not be converted to internal format");
        return handle;
    }
    REDAWeakReference reference = REDA_WEAK_REFERENCE_INVALID;
    // A NULL worker is caught before the installer is called and ends in the same error as a
    // refused installation. The log then shows the converted aliases.
    if (worker == nullptr || !QAVNetioConfigurator_installTransportPlugin(
                                 DDS_DomainParticipant_get_netio_configuratorI(participant), &reference,
                                 transport, &aliasList, network_address, worker)) {
        VORN_Transport_Support_error(METHOD_NAME, &DDS_CONFIGURATOR_LOG_INSTALL_FAILURE_s, aliasList.value);
        return handle;
    }
    // Copied as bytes because the handle declares its own type for the reference. This and the
    // participant are set only after installation succeeded, so a failure cannot return a
    // half-filled handle.
    memcpy(&handle.reference, &reference, sizeof(reference));
    handle.participant = participant;
    return handle;
}

VORN_Transport_Handle VORN_Transport_Support_register_transport(DDS_DomainParticipant *participant_in,
                                                                VORN_Transport_Plugin *transport_in,
                                                                DDS_StringSeq *aliases_in,
                                                                const QAVNetioAddress *network_address_in) {
    // The worker is fetched only from a non-NULL participant. A NULL one is still passed on, so
    // that the shared function logs the error and returns the nil handle.
    REDAWorker *worker =
        participant_in != nullptr ? DDS_DomainParticipant_get_workerI(participant_in) : nullptr;
    return VORN_Transport_Support_register_transportI(participant_in, transport_in, aliases_in,
                                                      network_address_in, worker);
}

DDS_ReturnCode_t VORN_Transport_Support_get_builtin_transport_property(
    DDS_DomainParticipant *participant_in, DDS_TransportBuiltinKind builtin_transport_kind_in,
    VORN_Transport_Property *builtin_transport_property_inout) {
    const char *const METHOD_NAME = "VORN_Transport_Support_get_builtin_transport_property";
    if (participant_in == nullptr) {
        VORN_Transport_Support_error(METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s,
                                     "participant_in must be  non-NULL");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    if (builtin_transport_property_inout == nullptr) {
        VORN_Transport_Support_error(METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s,
                                     "builtin_transport_property_inout must be  non-NULL");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    // The kind is not checked here but passed on as given, and the accessor's return code goes
    // back to the caller unchanged.
    return DDS_DomainParticipant_get_builtin_transport_propertyI(participant_in, builtin_transport_kind_in,
                                                                 builtin_transport_property_inout);
}

DDS_ReturnCode_t VORN_Transport_Support_set_builtin_transport_property(
    DDS_DomainParticipant *participant_in, DDS_TransportBuiltinKind builtin_transport_kind_in,
    const VORN_Transport_Property *builtin_transport_property_in) {
    const char *const METHOD_NAME = "VORN_Transport_Support_set_builtin_transport_property";
    if (participant_in == nullptr) {
        VORN_Transport_Support_error(METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s,
                                     "participant_in must be  non-NULL");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    // Both pointers are checked before the enabled state, unlike in registration: a NULL record on
    // an enabled participant gives DDS_RETCODE_BAD_PARAMETER, not
    // DDS_RETCODE_PRECONDITION_NOT_MET.
    if (builtin_transport_property_in == nullptr) {
        VORN_Transport_Support_error(METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s,
                                     "builtin_transport_property_in must be  non-NULL");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    // The record can be replaced only before enabling; afterwards the call is refused and the
    // setter below is not reached.
    if (DDS_DomainParticipant_is_enabledI(participant_in)) {
        VORN_Transport_Support_error(METHOD_NAME, &DDS_TRANSPORT_SUPPORT_LOG_ALREADY_ENABLED, nullptr);
        return DDS_RETCODE_PRECONDITION_NOT_MET;
    }
    return DDS_DomainParticipant_set_builtin_transport_propertyI(participant_in, builtin_transport_kind_in,
                                                                 builtin_transport_property_in);
}
