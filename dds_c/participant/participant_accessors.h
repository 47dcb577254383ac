#pragma once
// Accessors of the participant record that the transport support reaches it through.

#include "dds_c/dds_basic.h"
#include "dds_c/dds_entity_types.h"
#include "dds_c/dds_transport_support.h"

struct QAVNetioConfigurator;
struct REDAWorker;

// The network I/O configurator of the participant's transport configurator.
QAVNetioConfigurator *DDS_DomainParticipant_get_netio_configuratorI(DDS_DomainParticipant *participant);
// The calling thread's worker from the participant's globals (the process's globals when the
// record names none), made on first use; NULL before the worker factory exists.
REDAWorker *DDS_DomainParticipant_get_workerI(DDS_DomainParticipant *participant);
// TRUE when the presentation participant is enabled.
DDS_Boolean DDS_DomainParticipant_is_enabledI(DDS_DomainParticipant *participant);
// The transport configurator's get and set of a built-in transport's property record.
DDS_ReturnCode_t DDS_DomainParticipant_get_builtin_transport_propertyI(
    DDS_DomainParticipant *participant, DDS_TransportBuiltinKind kind,
    struct VORN_Transport_Property *property);
DDS_ReturnCode_t DDS_DomainParticipant_set_builtin_transport_propertyI(
    DDS_DomainParticipant *participant, DDS_TransportBuiltinKind kind,
    const struct VORN_Transport_Property *property);
