#pragma once
/* Transport support: registering a transport plug-in with a disabled participant, reading and
 * replacing the property record of a built-in transport, and naming create functions of custom
 * transport plug-ins so that "dds.transport.load_plugins" can find them. C99 and C++.
 *
 * The plug-in table (VORN_Transport_Plugin), the property records (VORN_Transport_Property and
 * the records of the built-in transports that extend it) and the 16-octet network address
 * (QAVNetioAddress) belong to the network layer; this header names them as incomplete records.
 * C++ callers complete them with wire/netio/transport_plugin.h, wire/transports/udpv4.h,
 * udpv6.h and shmem.h. */

#include "dds_c/dds_basic.h"
#include "dds_c/dds_entity_types.h"
#include "dds_c/dds_participant_qos.h"
#include "dds_c/dds_property.h"
#include "dds_c/dds_string_seq.h"

#ifdef __cplusplus
/* The class ids are the network layer's constants. */
#include "wire/netio/locator.h"
#else
#define VORN_TRANSPORT_CLASSID_INVALID (-1)
#define VORN_TRANSPORT_CLASSID_ANY 0
#define VORN_TRANSPORT_CLASSID_UDPv4 1
#define VORN_TRANSPORT_CLASSID_SHMEM 2
#define VORN_TRANSPORT_CLASSID_INTRA 3
#define VORN_TRANSPORT_CLASSID_UDPv6 5
#define VORN_TRANSPORT_CLASSID_WAN 7
#define VORN_TRANSPORT_CLASSID_DTLS 100
#define VORN_TRANSPORT_CLASSID_RESERVED_RANGE 1000
#endif

#ifdef __cplusplus
extern "C" {
#endif

struct VORN_Transport_Plugin;
struct VORN_Transport_Property;
struct QAVNetioAddress;

/* The kinds of the built-in transports: the bits of the participant QoS's transport_builtin mask
 * (DDS_TRANSPORTBUILTIN_UDPv4 1, _SHMEM 2 and _UDPv6 8 are in dds_participant_qos.h) and the
 * kind argument of the property operations below. Kind 4, the intra-process transport, has a
 * property record only. */
typedef DDS_Long DDS_TransportBuiltinKind;
#define DDS_TRANSPORTBUILTIN_INTRA 0x4

/* What registering a plug-in gives: the participant and the network configurator's reference to
 * the plug-in's record {manager, index, epoch}. The nil handle is all zero but the index, -1. */
typedef struct VORN_Transport_Handle {
    DDS_DomainParticipant *participant;
    struct {
        void *manager;
        DDS_Long index;
        DDS_UnsignedLong epoch;
    } reference;
} VORN_Transport_Handle;

#define VORN_TRANSPORT_HANDLE_NIL \
    {                             \
        NULL, {                   \
            NULL, -1, 0           \
        }                         \
    }

/* TRUE when the handle is the nil handle (NULL: TRUE). */
DDS_Boolean VORN_Transport_Handle_is_nil(const VORN_Transport_Handle *self);

/* Installs the plug-in in the participant's network configurator under the aliases and the
 * network address (16 octets). Only while the participant is not enabled; the nil handle on any
 * failure (logged). The plug-in belongs to the participant until it is deleted. */
VORN_Transport_Handle VORN_Transport_Support_register_transport(
    DDS_DomainParticipant *participant_in, struct VORN_Transport_Plugin *transport_in,
    struct DDS_StringSeq *aliases_in, const struct QAVNetioAddress *network_address_in);

/* Copies the participant's record of a built-in kind into the caller's record, whose classid the
 * caller sets to the kind's class id beforehand. */
DDS_ReturnCode_t VORN_Transport_Support_get_builtin_transport_property(
    DDS_DomainParticipant *participant_in, DDS_TransportBuiltinKind builtin_transport_kind_in,
    struct VORN_Transport_Property *builtin_transport_property_inout);

/* Replaces the participant's record of a built-in kind with the caller's (copied as it is; the
 * interface lists stay the caller's and must outlive the participant). Refused once the
 * participant is enabled or its built-in transports are installed. */
DDS_ReturnCode_t VORN_Transport_Support_set_builtin_transport_property(
    DDS_DomainParticipant *participant_in, DDS_TransportBuiltinKind builtin_transport_kind_in,
    const struct VORN_Transport_Property *builtin_transport_property_in);

/* A custom transport's create function: the plug-in made from the properties of its
 * "dds.transport.load_plugins" entry (names without the entry's prefix), or NULL. It may write
 * the plug-in's network address (16 octets, all zero on entry). */
typedef struct VORN_Transport_Plugin *(*VORN_Transport_Plugin_CreateFunction)(
    struct QAVNetioAddress *network_address_out, DDS_PropertyQosPolicy *property_in);

/* Names a create function for the whole process. An entry P of "dds.transport.load_plugins"
 * whose property P + ".create_function" holds a registered name uses that function and loads no
 * library. A NULL function removes the name. 0 OK; 3 BAD_PARAMETER for a NULL or empty name or
 * one longer than 127 characters; 5 OUT_OF_RESOURCES when 16 names are registered already; 4
 * PRECONDITION_NOT_MET when removing a name that is not registered. A name registered again
 * gets the new function. */
DDS_ReturnCode_t VORN_Transport_Support_register_create_function(
    const char *name, VORN_Transport_Plugin_CreateFunction function);

#ifdef __cplusplus
}
#endif
