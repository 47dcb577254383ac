#pragma once
// The transport plug-in interface: every transport (UDPv4, UDPv6, shared memory, or one a
// participant loads) is reached only through a VORN_Transport_Plugin table that stands at
// the start of the transport's own record, so a transport's record pointer and its table
// pointer are the same address.
//
// Contract between the network I/O layer and a transport:
// - Resources. Receive and send resources are opaque pointers the transport allocates; the
//   network I/O layer stores them and hands them back. Before creating a resource the layer
//   asks every existing resource of the plug-in whether it can be shared; shared resources
//   are counted by the layer, which calls unshare when one of several users goes and
//   destroy when the last one goes (for a receive resource only after unblocking it, once no
//   receive thread services it and no lent buffer is outstanding). The port handed to
//   create_recvresource_rrEA is in/out: the transport writes back the port it bound.
// - Receiving. receive_rEA gets a caller buffer of at least
//   VORN_Transport_Plugin_getReceiveSizeMax octets (message_size_max, or the UDP limit) and
//   writes the message length and pointer: either into the caller's buffer with loan handle
//   -1, or to a buffer of the transport's own with a handle by which
//   return_receive_loan_rEA finds it again. The caller hands the record in with handle 0,
//   so receive_rEA writes the handle of every message it delivers (length above 0). Control
//   traffic the transport recognises itself (ping, unblock) is never delivered.
// - Sending. send gets at most gather_send_buffer_count_max buffers whose total never
//   exceeds message_size_max.
// - Addresses. A transport parses its own address texts and reports its receive interfaces;
//   the configurator merges them with the plug-in's network address.
//
// Suffixes name the exclusive area the caller holds (rEA: the receive resource's, rrEA: the
// receive resource table's, srEA: the send resource table's, cEA: the configurator's); the
// transport takes no lock of its own unless it says so.

#include <cstdint>

#include "platform/log/log.h"
#include "wire/netio/address.h"
#include "wire/netio/locator.h"  // VORN_TRANSPORT_CLASSID_*

struct REDAWorker;
struct VORN_Transport_Plugin;

// Submodule bit of QAVLog_g_maskTransport for the plug-in interface itself.
constexpr uint32_t VORN_TRANSPORT_PLUGIN_SUBMODULE = 0x1;

// properties_bitmap: receive sockets do not block; a receive with nothing waiting returns at
// once with an empty message, and joining a multicast group needs no unblock first.
constexpr uint32_t VORN_TRANSPORT_PROPERTY_BIT_NONBLOCKING_RECEIVE = 0x1;
constexpr int32_t VORN_TRANSPORT_PROPERTY_GATHER_SEND_BUFFER_COUNT_MIN = 3;
constexpr int32_t VORN_TRANSPORT_PROPERTY_ADDRESS_BIT_COUNT_MAX = 128;

// Loan handle of a message whose octets lie in the caller's buffer.
constexpr int32_t VORN_TRANSPORT_MESSAGE_NOT_LOANED = -1;

// receive_rEA results.
constexpr int32_t VORN_TRANSPORT_RECEIVE_FAILURE = 0;
constexpr int32_t VORN_TRANSPORT_RECEIVE_OK = 1;          // a message, or an empty one
constexpr int32_t VORN_TRANSPORT_RECEIVE_UNBLOCKED = -1;  // woken by the unblock message

// The largest UDP payload: a datagram's length field is 16 bits and counts its 8-octet header.
constexpr int32_t VORN_TRANSPORT_UDP_RECEIVE_SIZE_MAX = 65535 - 8;

// Class names of the built-in transports, first in their alias lists.
extern const char *const VORN_TRANSPORT_CLASS_NAME_UDPv4;  // "udpv4"
extern const char *const VORN_TRANSPORT_CLASS_NAME_UDPv6;  // "udpv6"
extern const char *const VORN_TRANSPORT_CLASS_NAME_SHMEM;  // "shmem"

// The head of every transport's property record; the transports' own properties extend it.
struct VORN_Transport_Property {
    int32_t classid;            // VORN_TRANSPORT_CLASSID_INVALID is rejected
    int32_t address_bit_count;  // low-order address bits the transport assigns, 0 to 128
    uint32_t properties_bitmap;
    int32_t gather_send_buffer_count_max;  // at least 3
    int32_t message_size_max;              // octets
    // Interface name or address patterns: NULL or empty allows all.
    char **allow_interfaces_list;
    int32_t allow_interfaces_list_length;
    char **deny_interfaces_list;
    int32_t deny_interfaces_list_length;
    char **allow_multicast_interfaces_list;
    int32_t allow_multicast_interfaces_list_length;
    char **deny_multicast_interfaces_list;
    int32_t deny_multicast_interfaces_list_length;
};

// One element of a gather list, or the caller's receive buffer.
struct VORN_Transport_Buffer {
    uint32_t length;  // octets
    char *pointer;
};

// What receive_rEA fills.
struct VORN_Transport_Message {
    VORN_Transport_Buffer buffer;  // length of the message, its first octet
    int32_t loan_handle;           // VORN_TRANSPORT_MESSAGE_NOT_LOANED when in the caller's buffer
};

// A receive interface as get_receive_interfaces_cEA reports it.
struct VORN_Transport_Interface {
    int32_t transport_classid;
    QAVNetioAddress address;  // network order
    uint32_t reserved;        // the built-in transports leave it zero
};
static_assert(sizeof(VORN_Transport_Interface) == 24, "interface record is 24 octets");

// Opaque resource handles, allocated by the transport.
typedef void *VORN_Transport_RecvResource;
typedef void *VORN_Transport_SendResource;

// TRUE when the message was handed to the transport.
typedef bool (*VORN_Transport_SendFunction)(VORN_Transport_Plugin *plugin,
                                            VORN_Transport_SendResource sendResource,
                                            const QAVNetioAddress *destinationAddress,
                                            uint32_t destinationPort, int32_t transportPriority,
                                            const VORN_Transport_Buffer *buffers, int32_t bufferCount,
                                            REDAWorker *worker);
// VORN_TRANSPORT_RECEIVE_OK, VORN_TRANSPORT_RECEIVE_UNBLOCKED or VORN_TRANSPORT_RECEIVE_FAILURE.
typedef int32_t (*VORN_Transport_ReceiveFunction)(VORN_Transport_Plugin *plugin,
                                                  VORN_Transport_Message *messageOut,
                                                  const VORN_Transport_Buffer *buffer,
                                                  VORN_Transport_RecvResource recvResource,
                                                  REDAWorker *worker);
typedef void (*VORN_Transport_ReturnReceiveLoanFunction)(VORN_Transport_Plugin *plugin,
                                                         VORN_Transport_RecvResource recvResource,
                                                         VORN_Transport_Message *message, REDAWorker *worker);
typedef bool (*VORN_Transport_UnblockReceiveFunction)(VORN_Transport_Plugin *plugin,
                                                      VORN_Transport_RecvResource recvResource,
                                                      REDAWorker *worker);
// multicastAddress: the group to join, or NULL. *port is in/out: the port actually bound.
typedef bool (*VORN_Transport_CreateRecvResourceFunction)(VORN_Transport_Plugin *plugin,
                                                          VORN_Transport_RecvResource *recvResourceOut,
                                                          uint32_t *port,
                                                          const QAVNetioAddress *multicastAddress,
                                                          int32_t transportPriority);
typedef void (*VORN_Transport_DestroyRecvResourceFunction)(VORN_Transport_Plugin *plugin,
                                                           VORN_Transport_RecvResource recvResource);
// Share: TRUE when the resource can also receive for this port and address. Unshare: TRUE
// when the resource no longer serves them.
typedef bool (*VORN_Transport_ShareRecvResourceFunction)(VORN_Transport_Plugin *plugin,
                                                         VORN_Transport_RecvResource recvResource,
                                                         uint32_t port,
                                                         const QAVNetioAddress *multicastAddress,
                                                         int32_t transportPriority);
typedef bool (*VORN_Transport_CreateSendResourceFunction)(VORN_Transport_Plugin *plugin,
                                                          VORN_Transport_SendResource *sendResourceOut,
                                                          const QAVNetioAddress *destinationAddress,
                                                          uint32_t destinationPort,
                                                          int32_t transportPriority);
typedef void (*VORN_Transport_DestroySendResourceFunction)(VORN_Transport_Plugin *plugin,
                                                           VORN_Transport_SendResource sendResource);
typedef bool (*VORN_Transport_ShareSendResourceFunction)(VORN_Transport_Plugin *plugin,
                                                         VORN_Transport_SendResource sendResource,
                                                         const QAVNetioAddress *destinationAddress,
                                                         uint32_t destinationPort, int32_t transportPriority);
typedef const char *(*VORN_Transport_GetClassNameFunction)(VORN_Transport_Plugin *plugin);
typedef bool (*VORN_Transport_StringToAddressFunction)(VORN_Transport_Plugin *plugin,
                                                       QAVNetioAddress *addressOut, const char *text);
// Fills at most `capacity` records; *overflow set when the transport has more.
typedef bool (*VORN_Transport_GetReceiveInterfacesFunction)(VORN_Transport_Plugin *plugin, bool *overflowOut,
                                                            int32_t *countOut,
                                                            VORN_Transport_Interface *interfacesOut,
                                                            int32_t capacity);
typedef bool (*VORN_Transport_ReservedFunction)(VORN_Transport_Plugin *plugin);
// Destroys the transport and frees its record; every resource is gone by then.
typedef void (*VORN_Transport_DeleteFunction)(VORN_Transport_Plugin *plugin, REDAWorker *worker);

// The table at the start of every transport record; slots in this order.
struct VORN_Transport_Plugin {
    const VORN_Transport_Property *property;  // the head of the transport's full property
    VORN_Transport_SendFunction send;
    VORN_Transport_ReceiveFunction receive_rEA;
    VORN_Transport_ReturnReceiveLoanFunction return_receive_loan_rEA;  // NULL when it never lends
    VORN_Transport_UnblockReceiveFunction unblock_receive_rrEA;
    VORN_Transport_CreateRecvResourceFunction create_recvresource_rrEA;
    VORN_Transport_DestroyRecvResourceFunction destroy_recvresource_rrEA;
    VORN_Transport_ShareRecvResourceFunction share_recvresource_rrEA;
    VORN_Transport_ShareRecvResourceFunction unshare_recvresource_rrEA;
    VORN_Transport_CreateSendResourceFunction create_sendresource_srEA;
    VORN_Transport_DestroySendResourceFunction destroy_sendresource_srEA;
    VORN_Transport_ShareSendResourceFunction share_sendresource_srEA;
    VORN_Transport_ShareSendResourceFunction unshare_sendresource_srEA;
    VORN_Transport_GetClassNameFunction get_class_name_cEA;
    VORN_Transport_StringToAddressFunction string_to_address_cEA;
    VORN_Transport_GetReceiveInterfacesFunction get_receive_interfaces_cEA;
    VORN_Transport_ReservedFunction reserved;
    VORN_Transport_DeleteFunction delete_cEA;
};
static_assert(sizeof(VORN_Transport_Plugin) == 18 * sizeof(void *), "18 slots");

// TRUE when the head is sound: classid not invalid, at least 3 gather buffers,
// address_bit_count in 0..128. Every check runs and logs its own warning.
bool VORN_Transport_Property_verify(const VORN_Transport_Property *property);

// The room a caller's receive buffer needs so that receive_rEA delivers whatever the transport
// can receive whole. A UDP transport's message_size_max bounds only what it sends: a peer may
// send any datagram up to the UDP limit (another implementation's fragments of a large sample
// do), and a datagram longer than the buffer would be cut short. Any other transport receives
// at most its message_size_max.
int32_t VORN_Transport_Plugin_getReceiveSizeMax(const VORN_Transport_Plugin *plugin);

// The entries the built-in transports fill with an operation that only returns TRUE
// (unshare of send resources, unshare of shared-memory receive resources, reserved).
bool VORN_Transport_Plugin_unshareSendResourceTrue(VORN_Transport_Plugin *plugin,
                                                   VORN_Transport_SendResource sendResource,
                                                   const QAVNetioAddress *destinationAddress,
                                                   uint32_t destinationPort, int32_t transportPriority);
bool VORN_Transport_Plugin_unshareRecvResourceTrue(VORN_Transport_Plugin *plugin,
                                                   VORN_Transport_RecvResource recvResource, uint32_t port,
                                                   const QAVNetioAddress *multicastAddress,
                                                   int32_t transportPriority);
bool VORN_Transport_Plugin_reservedTrue(VORN_Transport_Plugin *plugin);
