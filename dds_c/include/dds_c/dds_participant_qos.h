#pragma once
/* The two QoS records that configure everything below the entities of a process: the
 * participant factory QoS, held once by the factory, and the participant QoS, held by each
 * participant and, as the default for new ones, by the factory. Besides the records, the
 * policies only they hold: the factory's per-thread object limit and QoS profile sources, and
 * the participant's wire protocol (RTPS identifiers and port mapping), built-in transports,
 * exclusive area, protocol and type support policies.
 *
 * Both records own their sequences and strings: initialize them before use, copy into an
 * initialized record, finalize them after. A copy that cannot copy a member reports
 * DDS_RETCODE_ERROR; the members copied before it keep their new values. The participant's
 * type_support.plugin_data is only a pointer, never owned.
 *
 * Consistency checks log the first rule they find broken as a warning and answer
 * DDS_BOOLEAN_FALSE; they never correct a value. */

#include "dds_c/dds_basic.h"
#include "dds_c/dds_data_qos.h"
#include "dds_c/dds_discovery_config_qos.h"
#include "dds_c/dds_discovery_qos.h"
#include "dds_c/dds_property.h"
#include "dds_c/dds_qos_policy.h"
#include "dds_c/dds_resource_limits_qos.h"
#include "dds_c/dds_sequence.h"
#include "dds_c/dds_status.h"
#include "dds_c/dds_thread_qos.h"
#include "dds_c/dds_transport_qos.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- the factory's policies ---- */

/* How many per-thread objects every thread that enters the API may hold; fixed once the
 * process-wide worker factory exists. */
typedef struct DDS_SystemResourceLimitsQosPolicy {
    DDS_Long max_objects_per_thread; /* 1 to 1000000000 */
} DDS_SystemResourceLimitsQosPolicy;

#define DDS_SystemResourceLimitsQosPolicy_INITIALIZER \
    { 1024 }

/* Where QoS profiles are loaded from besides the standard files. */
typedef struct DDS_ProfileQosPolicy {
    struct DDS_StringSeq string_profile; /* XML documents given as text */
    struct DDS_StringSeq url_profile;    /* files and URLs */
    DDS_Boolean skip_current_dir;
    DDS_Boolean skip_env_var;
    DDS_Boolean skip_resource_dir;
    struct DDS_StringSeq profile_dtd; /* a document type definition replacing the built-in one */
} DDS_ProfileQosPolicy;

#define DDS_ProfileQosPolicy_INITIALIZER                                                          \
    {                                                                                             \
        DDS_SEQUENCE_INITIALIZER, DDS_SEQUENCE_INITIALIZER, DDS_BOOLEAN_FALSE, DDS_BOOLEAN_FALSE, \
            DDS_BOOLEAN_FALSE, DDS_SEQUENCE_INITIALIZER                                           \
    }

typedef struct DDS_DomainParticipantFactoryQos {
    DDS_EntityFactoryQosPolicy entity_factory;
    DDS_SystemResourceLimitsQosPolicy resource_limits;
    DDS_ProfileQosPolicy profile;
} DDS_DomainParticipantFactoryQos;

#define DDS_DomainParticipantFactoryQos_INITIALIZER                                            \
    {                                                                                          \
        DDS_EntityFactoryQosPolicy_INITIALIZER, DDS_SystemResourceLimitsQosPolicy_INITIALIZER, \
            DDS_ProfileQosPolicy_INITIALIZER                                                   \
    }

/* The initial values: autoenable, 1024 objects per thread, three empty owned lists, the flags
 * FALSE. DDS_RETCODE_OK, or DDS_RETCODE_BAD_PARAMETER for NULL. */
DDS_ReturnCode_t DDS_DomainParticipantFactoryQos_initialize(DDS_DomainParticipantFactoryQos *self);
/* The defaults, which are the initial values; the profile lists are written empty and owned
 * without freeing what they held, so use it on a record that holds nothing. */
DDS_ReturnCode_t DDS_DomainParticipantFactoryQos_get_defaultI(DDS_DomainParticipantFactoryQos *self);
/* Deep copy into an initialized record. DDS_RETCODE_OK; DDS_RETCODE_BAD_PARAMETER for NULL
 * ("out" / "in"); DDS_RETCODE_ERROR when a profile list cannot be copied. */
DDS_ReturnCode_t DDS_DomainParticipantFactoryQos_copy(DDS_DomainParticipantFactoryQos *self,
                                                      const DDS_DomainParticipantFactoryQos *from);
/* Frees the profile lists. DDS_RETCODE_OK, or DDS_RETCODE_BAD_PARAMETER for NULL. */
DDS_ReturnCode_t DDS_DomainParticipantFactoryQos_finalize(DDS_DomainParticipantFactoryQos *self);
DDS_Boolean DDS_DomainParticipantFactoryQos_is_consistentI(const DDS_DomainParticipantFactoryQos *qos);
/* Whether new_qos may replace current. locked TRUE: the worker factory exists, so the per-thread
 * object limit may not change at all; otherwise it may not rise above limit, the maximum
 * of the worker factory another factory already obtained. */
DDS_Boolean DDS_DomainParticipantFactoryQos_check_immutableI(const DDS_DomainParticipantFactoryQos *current,
                                                             const DDS_DomainParticipantFactoryQos *new_qos,
                                                             DDS_Boolean locked, DDS_Long limit);

/* The flags, then string_profile, url_profile and profile_dtd, stopping at the first list that
 * cannot be copied. self, or NULL. */
DDS_ProfileQosPolicy *DDS_ProfileQosPolicy_copy(DDS_ProfileQosPolicy *self, const DDS_ProfileQosPolicy *from);
/* Finalizes each list that owns its buffer; a loaned list is left alone. */
void DDS_ProfileQosPolicy_finalize(DDS_ProfileQosPolicy *self);
DDS_Boolean DDS_ProfileQosPolicy_is_consistentI(const DDS_ProfileQosPolicy *self);
DDS_Boolean DDS_SystemResourceLimitsQosPolicy_is_consistentI(const DDS_SystemResourceLimitsQosPolicy *self);

/* ---- the wire protocol: the participant's RTPS identity and ports ---- */

/* An identifier of 0 lets participant creation choose it. */
#define DDS_RTPS_AUTO_ID 0

typedef DDS_Long DDS_RtpsReservedPortKindMask;
#define DDS_RTPS_RESERVED_PORT_BUILTIN_UNICAST 0x1
#define DDS_RTPS_RESERVED_PORT_BUILTIN_MULTICAST 0x2
#define DDS_RTPS_RESERVED_PORT_USER_UNICAST 0x4
#define DDS_RTPS_RESERVED_PORT_USER_MULTICAST 0x8
#define DDS_RTPS_RESERVED_PORT_MASK_DEFAULT 0x7
#define DDS_RTPS_RESERVED_PORT_MASK_ALL (-1)
#define DDS_RTPS_RESERVED_PORT_MASK_NONE 0

/* Where the automatic identifiers come from. */
typedef DDS_Long DDS_RtpsAutoIdKind;
#define DDS_RTPS_AUTO_ID_FROM_IP 0
#define DDS_RTPS_AUTO_ID_FROM_MAC 1

typedef struct DDS_WireProtocolQosPolicy {
    DDS_Long participant_id;           /* participant index; -1: enabling reserves one */
    DDS_UnsignedLong rtps_host_id;     /* first word of the GUID prefix */
    DDS_UnsignedLong rtps_app_id;      /* second word */
    DDS_UnsignedLong rtps_instance_id; /* third word */
    DDS_RtpsWellKnownPorts_t rtps_well_known_ports;
    DDS_RtpsReservedPortKindMask rtps_reserved_port_mask;
    DDS_RtpsAutoIdKind rtps_auto_id_kind;
} DDS_WireProtocolQosPolicy;

#define DDS_WireProtocolQosPolicy_INITIALIZER                                                        \
    {                                                                                                \
        -1, DDS_RTPS_AUTO_ID, DDS_RTPS_AUTO_ID, DDS_RTPS_AUTO_ID, DDS_RTPS_WELL_KNOWN_PORTS_DEFAULT, \
            DDS_RTPS_RESERVED_PORT_MASK_DEFAULT, DDS_RTPS_AUTO_ID_FROM_IP                            \
    }

/* The initial values, which are the defaults. NULL is refused ("self"). */
void DDS_WireProtocolQosPolicy_get_default(DDS_WireProtocolQosPolicy *self);
/* The port mapping must give every participant index and domain distinct ports. */
DDS_Boolean DDS_WireProtocolQosPolicy_is_consistentI(const DDS_WireProtocolQosPolicy *self);
DDS_Boolean DDS_WireProtocolQosPolicy_is_equalI(const DDS_WireProtocolQosPolicy *left,
                                                const DDS_WireProtocolQosPolicy *right);

/* ---- the participant's smaller policies ---- */

/* Which built-in transports a participant installs. */
typedef DDS_Long DDS_TransportBuiltinKindMask;
#define DDS_TRANSPORTBUILTIN_UDPv4 0x1
#define DDS_TRANSPORTBUILTIN_SHMEM 0x2
#define DDS_TRANSPORTBUILTIN_UDPv6 0x8
#define DDS_TRANSPORTBUILTIN_MASK_DEFAULT (DDS_TRANSPORTBUILTIN_UDPv4 | DDS_TRANSPORTBUILTIN_SHMEM)
#define DDS_TRANSPORTBUILTIN_MASK_ALL (-1)
#define DDS_TRANSPORTBUILTIN_MASK_NONE 0

typedef struct DDS_TransportBuiltinQosPolicy {
    DDS_TransportBuiltinKindMask mask;
} DDS_TransportBuiltinQosPolicy;

#define DDS_TransportBuiltinQosPolicy_INITIALIZER \
    { DDS_TRANSPORTBUILTIN_MASK_DEFAULT }

typedef struct DDS_DomainParticipantProtocolQosPolicy {
    DDS_Boolean vendor_specific_entity;
} DDS_DomainParticipantProtocolQosPolicy;

#define DDS_DomainParticipantProtocolQosPolicy_INITIALIZER \
    { DDS_BOOLEAN_FALSE }

/* Data handed to the type plug-ins; not owned. Shared with the reader and writer QoS:
 * whichever header comes first declares it. */
/* ---- the participant QoS ---- */

typedef struct DDS_DomainParticipantQos {
    DDS_UserDataQosPolicy user_data;
    DDS_EntityFactoryQosPolicy entity_factory;
    DDS_WireProtocolQosPolicy wire_protocol;
    DDS_TransportBuiltinQosPolicy transport_builtin;
    DDS_TransportUnicastQosPolicy default_unicast;
    DDS_DiscoveryQosPolicy discovery;
    DDS_DomainParticipantResourceLimitsQosPolicy resource_limits;
    DDS_EventQosPolicy event;
    DDS_ReceiverPoolQosPolicy receiver_pool;
    DDS_DatabaseQosPolicy database;
    DDS_DiscoveryConfigQosPolicy discovery_config;
    DDS_ExclusiveAreaQosPolicy exclusive_area;
    DDS_PropertyQosPolicy property;
    DDS_EntityNameQosPolicy participant_name;
    DDS_UserObjectQosPolicy user_object;
    DDS_DomainParticipantProtocolQosPolicy protocol;
    DDS_TypeSupportQosPolicy type_support;
} DDS_DomainParticipantQos;

/* The initial values: empty lists, no participant name, every user object {0, 0}. The
 * defaults (DDS_DomainParticipantQos_get_defaultI) differ in the discovery peers, the thread
 * settings, the discovery configuration's publish modes, the placeholder name and the user
 * object alignments. */
#define DDS_DomainParticipantQos_INITIALIZER                                                                 \
    {                                                                                                        \
        DDS_UserDataQosPolicy_INITIALIZER, DDS_EntityFactoryQosPolicy_INITIALIZER,                           \
            DDS_WireProtocolQosPolicy_INITIALIZER, DDS_TransportBuiltinQosPolicy_INITIALIZER,                \
            DDS_TransportUnicastQosPolicy_INITIALIZER, DDS_DiscoveryQosPolicy_INITIALIZER,                   \
            DDS_DomainParticipantResourceLimitsQosPolicy_INITIALIZER, DDS_EventQosPolicy_INITIALIZER,        \
            DDS_ReceiverPoolQosPolicy_INITIALIZER, DDS_DatabaseQosPolicy_INITIALIZER,                        \
            DDS_DiscoveryConfigQosPolicy_INITIALIZER, {DDS_BOOLEAN_FALSE, -1}, {DDS_SEQUENCE_INITIALIZER},   \
            {NULL}, DDS_UserObjectQosPolicy_INITIALIZER, DDS_DomainParticipantProtocolQosPolicy_INITIALIZER, \
            DDS_TypeSupportQosPolicy_INITIALIZER                                                             \
    }

/* The initial values over whatever the record held, every owned member initialized empty.
 * DDS_RETCODE_OK, or DDS_RETCODE_BAD_PARAMETER for NULL. */
DDS_ReturnCode_t DDS_DomainParticipantQos_initialize(DDS_DomainParticipantQos *self);
/* The defaults, member by member. The discovery peers come from the peers file or environment
 * variable: when they cannot be read, that failure is returned at once and the members after
 * discovery keep what they held. protocol is left as it is. Like every default, it does not free
 * what the members held: use it on a record just initialized. */
DDS_ReturnCode_t DDS_DomainParticipantQos_get_defaultI(DDS_DomainParticipantQos *self);
/* Deep copy into an initialized record, user data included. DDS_RETCODE_OK;
 * DDS_RETCODE_BAD_PARAMETER for NULL ("out" / "in"); DDS_RETCODE_ERROR when a member cannot be
 * copied (logged with its name; the members before it keep their new values). */
DDS_ReturnCode_t DDS_DomainParticipantQos_copy(DDS_DomainParticipantQos *self,
                                               const DDS_DomainParticipantQos *from);
/* The copy, with or without the user data. */
DDS_ReturnCode_t DDS_DomainParticipantQos_copyI(DDS_DomainParticipantQos *self,
                                                const DDS_DomainParticipantQos *from,
                                                DDS_Boolean copy_user_data);
/* Frees everything the record owns. DDS_RETCODE_OK, or DDS_RETCODE_BAD_PARAMETER for NULL. */
DDS_ReturnCode_t DDS_DomainParticipantQos_finalize(DDS_DomainParticipantQos *self);

#ifdef __cplusplus
}
#endif
