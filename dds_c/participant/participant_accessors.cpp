#include "dds_c/participant/participant_accessors.h"

#include "dds_c/participant/participant_globals.h"
#include "dds_c/participant/participant_impl.h"
#include "pres/participant/participant.h"

QAVNetioConfigurator *DDS_DomainParticipant_get_netio_configuratorI(DDS_DomainParticipant *participant) {
    return participant->configurator.netio_configurator;
}

REDAWorker *DDS_DomainParticipant_get_workerI(DDS_DomainParticipant *participant) {
    return DDS_DomainParticipantGlobals_get_worker_per_threadI(
        participant->globals != nullptr ? participant->globals
                                        : DDS_DomainParticipantGlobals_get_instanceI());
}

DDS_Boolean DDS_DomainParticipant_is_enabledI(DDS_DomainParticipant *participant) {
    return (participant->presentation_participant != nullptr &&
            participant->presentation_participant->state == PRES_PARTICIPANT_STATE_ENABLED)
               ? DDS_BOOLEAN_TRUE
               : DDS_BOOLEAN_FALSE;
}

DDS_ReturnCode_t DDS_DomainParticipant_get_builtin_transport_propertyI(DDS_DomainParticipant *participant,
                                                                       DDS_TransportBuiltinKind kind,
                                                                       VORN_Transport_Property *property) {
    return DDS_DomainParticipantConfigurator_get_builtin_transport_property(&participant->configurator, kind,
                                                                            property);
}

DDS_ReturnCode_t DDS_DomainParticipant_set_builtin_transport_propertyI(
    DDS_DomainParticipant *participant, DDS_TransportBuiltinKind kind,
    const VORN_Transport_Property *property) {
    return DDS_DomainParticipantConfigurator_set_builtin_transport_property(&participant->configurator, kind,
                                                                            property);
}
