#pragma once
// The participant's transport configurator: it owns the participant's network configurator,
// keeps the property records of the built-in transports, installs the built-in transports the
// QoS's transport_builtin mask selects and the plug-ins "dds.transport.load_plugins" names,
// and tears all of them down when the participant goes.
//
// States: 0 until the transports are installed, 1 afterwards (installation runs once, inside
// the table exclusive area, the state tested again there). The property records may be
// replaced only in state 0; they are read and replaced without a lock.
//
// Messages go out under the DDS module's participant submodule with the operation's name, at
// error level, except the warning about too many plug-ins.

#include <cstdint>

#include "dds_c/dds_basic.h"
#include "dds_c/dds_participant_qos.h"
#include "dds_c/dds_property.h"
#include "dds_c/participant/transport_support.h"
#include "platform/log/log.h"
#include "wire/netio/configurator.h"

struct MIGGuid;
struct QAVClock;
struct QAVEventActiveDatabase;
struct QAVOsapiInterface;
struct QAVOsapiInterfaceInfoV4;
struct QAVOsapiLibrary;
struct QAVOsapiSemaphore;
struct REDAExclusiveArea;
struct REDAWorker;

// The configurator's messages.
extern const QAVLogMessageTemplate
    DDS_CONFIGURATOR_LOG_INSTALL_FAILURE_s;  // "!install transport plugin aliases = %s\n"
extern const QAVLogMessageTemplate
    DDS_CONFIGURATOR_LOG_ADD_DEFAULT_ROUTES_FAILURE;        // "!add default routes\n"
extern const QAVLogMessageTemplate DDS_CONFIGURATOR_LOG_s;  // "%s\n"
extern const QAVLogMessageTemplate
    DDS_CONFIGURATOR_LOG_NOT_INITIALIZED_s;  // "ERROR: Properties for transport '%s' not correctly
                                             // initialized\n"

constexpr int32_t DDS_DOMAINPARTICIPANT_CONFIGURATOR_BUILTIN_MAX = 4;
constexpr int32_t DDS_DOMAINPARTICIPANT_CONFIGURATOR_CUSTOM_MAX = 8;

// Indexes of the list-ownership flag sets.
constexpr int32_t DDS_DOMAINPARTICIPANT_CONFIGURATOR_INTRA_FLAGS = 0;
constexpr int32_t DDS_DOMAINPARTICIPANT_CONFIGURATOR_SHMEM_FLAGS = 1;
constexpr int32_t DDS_DOMAINPARTICIPANT_CONFIGURATOR_UDPv4_FLAGS = 2;
constexpr int32_t DDS_DOMAINPARTICIPANT_CONFIGURATOR_UDPv6_FLAGS = 3;

// The shutdown listener is the network configurator's activity listener:
// {DDS_DomainParticipantConfigurator_onShutdown, the shutdown semaphore}.
typedef QAVNetioConfiguratorActivityListener DDS_DomainParticipantConfiguratorShutdownListener;

struct DDS_DomainParticipantConfigurator {
    int32_t state;
    QAVEventActiveDatabase *database;  // its REDADatabase and cleanup thread
    DDS_DomainParticipantConfiguratorShutdownListener *shutdown_listener;
    DDS_Duration_t shutdown_timeout;
    QAVNetioConfigurator *netio_configurator;
    int32_t builtin_mask;
    int32_t remote_participant_increment;
    VORN_Transport_Plugin *builtin_plugins[DDS_DOMAINPARTICIPANT_CONFIGURATOR_BUILTIN_MAX];
    VORN_Transport_Plugin *custom_plugins[DDS_DOMAINPARTICIPANT_CONFIGURATOR_CUSTOM_MAX];
    QAVOsapiLibrary *custom_libraries[DDS_DOMAINPARTICIPANT_CONFIGURATOR_CUSTOM_MAX];
    VORN_Transport_Intra_Property intra_property;
    VORN_Transport_Shmem_Property shmem_property;
    VORN_Transport_UDPv4_Property udpv4_property;
    VORN_Transport_UDPv6_Property udpv6_property;
    VORN_Transport_ListOwnership list_flags[4];  // intra, shared memory, UDPv4, UDPv6
    REDAExclusiveArea *table_area;
};

DDS_ReturnCode_t DDS_DomainParticipantConfigurator_initialize(
    DDS_DomainParticipantConfigurator *self, const DDS_DomainParticipantQos *qos,
    QAVEventActiveDatabase *database, REDAExclusiveArea *table_area, QAVOsapiSemaphore *shutdown_semaphore,
    const DDS_Duration_t *shutdown_timeout, REDAWorker *worker);

// Installs the transports once. guid: its host id goes to the shared-memory set-up.
DDS_ReturnCode_t DDS_DomainParticipantConfigurator_enable(DDS_DomainParticipantConfigurator *self,
                                                          const MIGGuid *guid, QAVClock *clock,
                                                          DDS_DomainParticipant *participant,
                                                          DDS_PropertyQosPolicy *property,
                                                          REDAWorker *worker);

DDS_ReturnCode_t DDS_DomainParticipantConfigurator_setup_builtin_transports(
    DDS_DomainParticipantConfigurator *self, int32_t mask, const MIGGuid *guid, QAVClock *clock,
    DDS_PropertyQosPolicy *property, REDAWorker *worker);

// worker: the enabling thread's, which holds the table area while the plug-ins are registered.
DDS_ReturnCode_t DDS_DomainParticipantConfigurator_setup_custom_transports(
    DDS_DomainParticipantConfigurator *self, DDS_PropertyQosPolicy *property,
    DDS_DomainParticipant *participant, REDAWorker *worker);

// DDS_RETCODE_TIMEOUT when the network configurator's tables were not gone within the shutdown
// timeout: the plug-ins are deleted by then and a later call finishes the rest.
DDS_ReturnCode_t DDS_DomainParticipantConfigurator_finalize(DDS_DomainParticipantConfigurator *self,
                                                            REDAWorker *worker);
void DDS_DomainParticipantConfigurator_finalize_builtin_transportsI(DDS_DomainParticipantConfigurator *self,
                                                                    REDAWorker *worker);
void DDS_DomainParticipantConfigurator_finalize_custom_transportsI(DDS_DomainParticipantConfigurator *self,
                                                                   REDAWorker *worker);

// What a built-in UDP transport is created with when its ignore_loopback_interface was left to
// installation (negative): 1 when shared memory was installed to carry the host's own traffic and
// another interface is up to carry the rest, else 0. Ignoring loopback on a host where it is the
// only interface up would leave the transport with no interface and fail enabling with the
// default QoS. A given value (0 or positive) is kept.
int32_t DDS_DomainParticipantConfigurator_decide_ignore_loopbackI(int32_t ignore_loopback,
                                                                  bool shmem_installed,
                                                                  bool other_interface_up);
// Whether entries hold an IPv4 address up other than 127.0.0.1, the one address the UDPv4
// transport keeps back for the loopback fallback.
bool DDS_DomainParticipantConfigurator_other_ipv4_interface_upI(const QAVOsapiInterfaceInfoV4 *entries,
                                                                int32_t count);
// Whether entries hold an interface up, not loopback, with an IPv6 address.
bool DDS_DomainParticipantConfigurator_other_ipv6_interface_upI(const QAVOsapiInterface *entries,
                                                                int32_t count);

// The network configurator's call once its last table is gone: gives the semaphore.
void DDS_DomainParticipantConfigurator_onShutdown(QAVNetioConfigurator *netio_configurator, void *semaphore,
                                                  REDAWorker *worker);

DDS_ReturnCode_t DDS_DomainParticipantConfigurator_get_qos(const DDS_DomainParticipantConfigurator *self,
                                                           DDS_DomainParticipantQos *qos, REDAWorker *worker);
void DDS_DomainParticipantConfigurator_get_resource_limits_qosI(const DDS_DomainParticipantConfigurator *self,
                                                                DDS_DomainParticipantQos *qos);
DDS_ReturnCode_t DDS_DomainParticipantConfigurator_set_qos(const DDS_DomainParticipantConfigurator *self,
                                                           const DDS_DomainParticipantQos *qos,
                                                           REDAWorker *worker);

DDS_ReturnCode_t DDS_DomainParticipantConfigurator_get_builtin_transport_property(
    DDS_DomainParticipantConfigurator *self, DDS_TransportBuiltinKind kind,
    VORN_Transport_Property *property);
DDS_ReturnCode_t DDS_DomainParticipantConfigurator_set_builtin_transport_property(
    DDS_DomainParticipantConfigurator *self, DDS_TransportBuiltinKind kind,
    const VORN_Transport_Property *property);
