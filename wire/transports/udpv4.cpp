// The UDPv4 transport: creation, property, interface list and filter, and the operations of
// the configurator. The default socket factory is in udpv4_socket.cpp, sending in
// udpv4_send.cpp, receiving in udpv4_receive.cpp.
//
// The interface list is built once, here, and only read afterwards, so the send and receive
// paths read it without a lock. _multicastSockets has one slot per interface (-1 where the
// interface is not multicast-capable), and _unblockMessage is fixed before the record is
// handed out.

#include "wire/transports/udpv4.h"

#include <cstdio>
#include <cstring>

#include "platform/log/common_messages.h"
#include "platform/osapi/heap.h"
#include "platform/osapi/host.h"
#include "wire/transports/udp_common.h"

// The ids run consecutively from 0x02085000 to 0x02085013, one to a template, so a new message
// takes the next id. The letters that end a name spell its arguments in order: sdXd stands for a
// string, a decimal, a hexadecimal and a decimal. A change of format therefore means changing the
// name and the arguments at the calls with it.
const QAVLogMessageTemplate VORN_TRANSPORT_UDPv4_SETSOCKOPT_FAILURE_sX = {0x02085000,
                                                                          "setsockopt(%s) error %#X\n"};
const QAVLogMessageTemplate VORN_TRANSPORT_UDPv4_IOCTL_FAILURE_sX = {0x02085001, "ioctl(%s) error %#X\n"};
const QAVLogMessageTemplate VORN_TRANSPORT_UDPv4_INVALID_PORT_d = {0x02085002, "invalid port %d\n"};
const QAVLogMessageTemplate VORN_TRANSPORT_UDPv4_PORT_IN_USE_X = {0x02085003, "%#X in use\n"};
const QAVLogMessageTemplate VORN_TRANSPORT_UDPv4_BOUND_X = {0x02085004, "bound to %#X\n"};
const QAVLogMessageTemplate VORN_TRANSPORT_UDPv4_INTERFACE_NAMED_ssdd = {
    0x02085005, "interface %s (%s), enabled=%d, multicast=%d\n"};
const QAVLogMessageTemplate VORN_TRANSPORT_UDPv4_INTERFACE_sdd = {0x02085006,
                                                                  "interface %s, enabled=%d, multicast=%d\n"};
const QAVLogMessageTemplate VORN_TRANSPORT_UDPv4_INTERFACE_FLAG_XX = {0x02085007,
                                                                      "interface %#X, flag %#X\n"};
const QAVLogMessageTemplate VORN_TRANSPORT_UDPv4_NO_INTERFACE_MATCHES_s = {
    0x02085008, "WARNING: No interfaces for transport %s match allowed patterns\n"};
const QAVLogMessageTemplate VORN_TRANSPORT_UDPv4_SENT_sdXd = {0x02085009, "%s sent %d bytes to %#X:%d\n"};
const QAVLogMessageTemplate VORN_TRANSPORT_UDPv4_BLOCKING_sX = {0x0208500a, "%s blocking on %#X\n"};
const QAVLogMessageTemplate VORN_TRANSPORT_UDPv4_WOKE_UP_s = {0x0208500b, "%s woke up\n"};
const QAVLogMessageTemplate VORN_TRANSPORT_UDPv4_RECEIVED_sdXd = {0x0208500c,
                                                                  "%s received %d bytes from %#X:%d\n"};
const QAVLogMessageTemplate VORN_TRANSPORT_UDPv4_SIGNALLING_sX = {0x0208500d, "%s signalling %#X\n"};
const QAVLogMessageTemplate VORN_TRANSPORT_UDPv4_CREATED_MULTICAST_RECV_Xd = {
    0x0208500e, "Created receive resource for multicast %#X:%d\n"};
const QAVLogMessageTemplate VORN_TRANSPORT_UDPv4_CREATED_UNICAST_RECV_d = {
    0x0208500f, "Created receive resource for port %d\n"};
const QAVLogMessageTemplate VORN_TRANSPORT_UDPv4_DELETED_MULTICAST_RECV_Xd = {
    0x02085010, "Deleted receive resource for multicast %#X:%d\n"};
const QAVLogMessageTemplate VORN_TRANSPORT_UDPv4_DELETED_UNICAST_RECV_d = {
    0x02085011, "Deleted receive resource for port %d\n"};
const QAVLogMessageTemplate VORN_TRANSPORT_UDPv4_CREATED_SEND_Xd = {0x02085012,
                                                                    "Created send resource for %#X:%d\n"};
const QAVLogMessageTemplate VORN_TRANSPORT_UDPv4_DELETED_SEND = {0x02085013, "Deleted send resource\n"};

const char *const VORN_TRANSPORT_UDPv4_TEXT_NO_MULTICAST_INTERFACE =
    "No interface found enabled for multicast.";

// The pieces add up to 4 + 2 + 2 + 8 + 4 + 4 = 24 octets: a 20-octet RTPS header and one
// submessage header whose length is zero. An RTPS reader that does not know the ping therefore
// still finds a well-formed message with nothing in it to act on.
const uint8_t VORN_TRANSPORT_UDPv4_PING[VORN_TRANSPORT_UDPv4_PING_SIZE] = {
    0x52, 0x54, 0x50, 0x53,                          // "RTPS"
    0x02, 0x01,                                      // protocol version 2.1
    0x01, 0x01,                                      // vendor id
    0x56, 0x4F, 0x52, 0x4E, 0x50, 0x49, 0x4E, 0x47,  // "VORNPING", the prefix's first 8 octets
    0x00, 0x00, 0x00, 0x00,                          // the rest of the prefix
    0x01, 0x01, 0x00, 0x00                           // PAD, flag E, no body
};

// Used when newI gets a null property. The designated initializers must stay in the order in which
// the structures declare their fields, or the code does not compile. Empty allow lists restrict
// nothing, a multicast_ttl of 1 keeps group datagrams on the local network, and the -1 of
// ignore_loopback_interface is a marker that newI turns into 0 before anything reads it.
const VORN_Transport_UDPv4_Property VORN_TRANSPORT_UDPv4_PROPERTY_DEFAULT = {
    .parent =
        {
            .classid = VORN_TRANSPORT_CLASSID_UDPv4,
            .address_bit_count = VORN_TRANSPORT_UDPv4_ADDRESS_BIT_COUNT,
            .properties_bitmap = 0,
            .gather_send_buffer_count_max = VORN_TRANSPORT_UDPv4_GATHER_SEND_BUFFER_COUNT_MAX_DEFAULT,
            .message_size_max = VORN_TRANSPORT_UDPv4_MESSAGE_SIZE_MAX_DEFAULT,
            .allow_interfaces_list = nullptr,
            .allow_interfaces_list_length = 0,
            .deny_interfaces_list = nullptr,
            .deny_interfaces_list_length = 0,
            .allow_multicast_interfaces_list = nullptr,
            .allow_multicast_interfaces_list_length = 0,
            .deny_multicast_interfaces_list = nullptr,
            .deny_multicast_interfaces_list_length = 0,
        },
    .send_socket_buffer_size = VORN_TRANSPORT_UDPv4_SOCKET_BUFFER_SIZE_DEFAULT,
    .recv_socket_buffer_size = VORN_TRANSPORT_UDPv4_RECV_SOCKET_BUFFER_SIZE_DEFAULT,
    .unicast_enabled = 1,
    .multicast_enabled = 1,
    .multicast_ttl = 1,
    .multicast_loopback_disabled = 0,
    .ignore_loopback_interface = -1,
    .ignore_nonrunning_interfaces = 0,
    .no_zero_copy = 0,
    .send_blocking = VORN_TRANSPORT_UDPv4_BLOCKING_ALWAYS,
    .transport_priority_mask = 0,
    .transport_priority_mapping_low = 0,
    .transport_priority_mapping_high = 0xff,
    .send_ping = 1,
};

namespace {

// Written as a number with the first octet in the top byte, the same form in which the addresses
// of the system's list are compared and formatted here.
constexpr uint32_t VORN_TRANSPORT_UDPv4_LOOPBACK_ADDRESS = 0x7f000001;  // 127.0.0.1
// Entries asked of the system at first; doubled while the host has more.
constexpr int32_t VORN_TRANSPORT_UDPv4_INTERFACE_LIST_START = 8;
// An IPv4 address fills the last four of the 16 address octets, so positions 0 to 11 stay zero and
// 12 to 15 hold the address.
constexpr int32_t VORN_TRANSPORT_UDPv4_IPV4_OFFSET = 12;  // of the address octets

// One object serves every transport created without a listener of its own. Sharing it works
// because the callback ignores its listener argument and takes the filter lists from the transport
// it is given.
VORN_Transport_UDPv4_InterfaceListener VORN_Transport_UDPv4_g_defaultInterfaceListener = {
    VORN_Transport_UDPv4_InterfaceListener_onInterface,
};

// All three callbacks are called without a further null check, two of them while the transport is
// still being built or torn down, so newI refuses a factory that lacks one.
bool VORN_Transport_UDPv4_SocketFactory_is_valid(const VORN_Transport_UDPv4_SocketFactory *factory) {
    return factory->create_send_socket != nullptr && factory->create_receive_socket != nullptr &&
           factory->destroy_socket != nullptr;
}

uint32_t VORN_Transport_UDPv4_ipv4Of(const VORN_Transport_Interface *interface) {
    return QAVNetioAddress_getIpv4(&interface->address);
}

void VORN_Transport_UDPv4_printInterface(const VORN_Transport_Interface *interface) {
    char text[16];
    VORN_Transport_UDPv4_formatIpv4(text, sizeof(text), VORN_Transport_UDPv4_ipv4Of(interface));
    QAVLog_print("interface %s\n", text);
}

// Translates bit by bit, so the transport's flag values need not equal the system's, and a system
// flag not named here is dropped. The ALWAYS bit is set even for an input of 0. The MULTICAST bit
// matters most afterwards: it decides which interfaces get a socket of their own.
uint32_t VORN_Transport_UDPv4_flagsOf(uint32_t systemFlags) {
    uint32_t flags = VORN_TRANSPORT_UDPv4_INTERFACE_FLAG_ALWAYS;
    if ((systemFlags & QAVOsapiInterfaceInfoV4_FLAG_UP) != 0) {
        flags |= VORN_TRANSPORT_UDPv4_INTERFACE_FLAG_UP;
    }
    if ((systemFlags & QAVOsapiInterfaceInfoV4_FLAG_BROADCAST) != 0) {
        flags |= VORN_TRANSPORT_UDPv4_INTERFACE_FLAG_BROADCAST;
    }
    if ((systemFlags & QAVOsapiInterfaceInfoV4_FLAG_MULTICAST) != 0) {
        flags |= VORN_TRANSPORT_UDPv4_INTERFACE_FLAG_MULTICAST;
    }
    if ((systemFlags & QAVOsapiInterfaceInfoV4_FLAG_LOOPBACK) != 0) {
        flags |= VORN_TRANSPORT_UDPv4_INTERFACE_FLAG_LOOPBACK;
    }
    if ((systemFlags & QAVOsapiInterfaceInfoV4_FLAG_POINT_TO_POINT) != 0) {
        flags |= VORN_TRANSPORT_UDPv4_INTERFACE_FLAG_POINT_TO_POINT;
    }
    return flags;
}

// The whole record is reset first, which leaves the twelve leading octets zero; isMulticastAddress
// needs them so to recognise an IPv4 address. The address then goes in with its most significant
// byte first: 0xC0A80105 becomes 192, 168, 1, 5 in octets 12 to 15, whatever the processor's byte
// order.
void VORN_Transport_UDPv4_makeInterface(VORN_Transport_Interface *interface, uint32_t address) {
    *interface = VORN_Transport_Interface{};
    interface->transport_classid = VORN_TRANSPORT_CLASSID_UDPv4;
    interface->address.octets[12] = (uint8_t)(address >> 24);
    interface->address.octets[13] = (uint8_t)(address >> 16);
    interface->address.octets[14] = (uint8_t)(address >> 8);
    interface->address.octets[15] = (uint8_t)address;
}

// The system's IPv4 address list: *entriesOut (freed by the caller) and the count, or -1.
int32_t VORN_Transport_UDPv4_readInterfaceList(QAVOsapiInterfaceInfoV4 **entriesOut) {
    const char *const METHOD_NAME = "VORN_Transport_UDPv4_initialize_interfaces";
    int32_t capacity = VORN_TRANSPORT_UDPv4_INTERFACE_LIST_START;
    QAVOsapiInterfaceInfoV4 *entries = nullptr;
    // Each pass allocates, asks, and then returns or frees the array and tries again with a larger
    // one, so no more than one array exists at a time. It is a loop and not a single retry because
    // addresses can be added to the host between two calls.
    for (;;) {
        if (QAVOsapiHeap_allocateArray(&entries, capacity, QAVOsapiInterfaceInfoV4) == nullptr) {
            QAVLog_logIf(QAVLog_g_maskTransport, VORN_TRANSPORT_UDPv4_SUBMODULE, QAVLog_LEVEL_ERROR,
                         METHOD_NAME, &QAVLOG_MALLOC_FAILURE_lu,
                         (unsigned long)(capacity * sizeof(QAVOsapiInterfaceInfoV4)));
            return -1;
        }
        int32_t count = QAVOsapiSocket_getInterfaceListV4(entries, capacity);
        if (count < 0) {
            // Logged before the array is freed, so that the error number read is the one the list
            // call left behind.
            QAVLog_logIf(QAVLog_g_maskTransport, VORN_TRANSPORT_UDPv4_SUBMODULE, QAVLog_LEVEL_ERROR,
                         METHOD_NAME, &VORN_TRANSPORT_UDPv4_IOCTL_FAILURE_sX, "SIO_GET_INTERFACE_LIST",
                         (unsigned)QAVOsapiSocket_getLastError());
            QAVOsapiHeap_freeArray(entries);
            return -1;
        }
        // The count says how many addresses the host has, which can be more than were written.
        // Only a count within capacity means a complete list. A count of 0 also returns here, with
        // an allocated array that the caller has to free.
        if (count <= capacity) {
            *entriesOut = entries;
            return count;
        }
        // The host has more addresses than fitted: ask again with room for them all.
        QAVOsapiHeap_freeArray(entries);
        entries = nullptr;
        // Doubles until the count fits: with 20 addresses and a capacity of 8, it goes to 16 and
        // then 32, and the next pass asks with room for 32.
        while (capacity < count) {
            capacity *= 2;
        }
    }
}

// Makes the default socket, then the filtered interface list, then the per-interface multicast
// sockets; each step uses what the one before stored in the record. On failure it leaves the
// finished parts there, and newI hands them to finalize. Only the system's list is local, and it
// is freed on each way out.
bool VORN_Transport_UDPv4_initialize_interfaces(VORN_Transport_UDPv4 *me) {
    const char *const METHOD_NAME = "VORN_Transport_UDPv4_initialize_interfaces";
    VORN_Transport_UDPv4_SocketFactory *factory = me->_socketFactory;
    const VORN_Transport_UDPv4_Property *property = &me->_property;

    // The null interface asks for a socket tied to no interface, and the factory reports its port
    // in _unicastPort. The per-interface sockets are made by the same callback, but with an
    // interface and no place for a port.
    me->_unicastSocket = factory->create_send_socket(factory, &me->_unicastPort, me, nullptr);
    if (me->_unicastSocket == QAVOsapiSocket_INVALID) {
        QAVLog_logIf(QAVLog_g_maskTransport, VORN_TRANSPORT_UDPv4_SUBMODULE, QAVLog_LEVEL_ERROR, METHOD_NAME,
                     &QAVLOG_CREATION_FAILURE_s, "default unicast socket");
        return false;
    }
    if (property->multicast_enabled) {
        // Unblock messages sent to a group from this socket must never leave the host.
        if (VORN_Transport_Udp_setIntOption(me->_unicastSocket, false, QAVOsapiSocket_OPTION_MULTICAST_TTL,
                                            0) != 0) {
            VORN_Transport_Udp_logSetOptionFailure(VORN_TRANSPORT_UDPv4_SUBMODULE, QAVLog_LEVEL_WARNING,
                                                   METHOD_NAME, "MULTICAST_TTL");
        }
        // Loopback has to be on for the TTL of 0 above to be useful: the datagram stays off the
        // network, and the looped-back copy is what reaches group members on this host. If either
        // option cannot be set, a warning is logged and the transport is still created.
        if (VORN_Transport_Udp_setIntOption(me->_unicastSocket, false,
                                            QAVOsapiSocket_OPTION_MULTICAST_LOOPBACK, 1) != 0) {
            VORN_Transport_Udp_logSetOptionFailure(VORN_TRANSPORT_UDPv4_SUBMODULE, QAVLog_LEVEL_WARNING,
                                                   METHOD_NAME, "MULTICAST_LOOPBACK on");
        }
    }

    QAVOsapiInterfaceInfoV4 *entries = nullptr;
    int32_t entryCount = VORN_Transport_UDPv4_readInterfaceList(&entries);
    if (entryCount < 0) {
        return false;
    }
    if (entryCount > 0) {
        // Both arrays get a slot for every system entry, although entries that are down, refused
        // or loopback leave some unused. No index below can therefore run past the end, and slot 0
        // exists for the loopback fallback, since loopback was itself one of the entries.
        if (QAVOsapiHeap_allocateArray(&me->_interfaces, entryCount, VORN_Transport_Interface) == nullptr ||
            QAVOsapiHeap_allocateArray(&me->_interfaceFlags, entryCount, uint32_t) == nullptr) {
            QAVLog_logIf(QAVLog_g_maskTransport, VORN_TRANSPORT_UDPv4_SUBMODULE, QAVLog_LEVEL_ERROR,
                         METHOD_NAME, &QAVLOG_MALLOC_FAILURE_lu,
                         (unsigned long)(entryCount * (sizeof(VORN_Transport_Interface) + sizeof(uint32_t))));
            QAVOsapiHeap_freeArray(entries);
            return false;
        }
        me->_interfacesCapacity = entryCount;
    }

    bool loopbackUp = false;
    uint32_t loopbackFlags = 0;
    int32_t rejectedCount = 0;
    // An entry leaves this loop in one of four ways: down and skipped, loopback and remembered,
    // refused by the listener and counted, or accepted and stored. Only the last advances
    // _interfacesCount, so the accepted interfaces lie without gaps from slot 0.
    for (int32_t i = 0; i < entryCount; ++i) {
        const QAVOsapiInterfaceInfoV4 *entry = &entries[i];
        QAVLog_logIf(QAVLog_g_maskTransport, VORN_TRANSPORT_UDPv4_SUBMODULE, QAVLog_LEVEL_LOCAL, METHOD_NAME,
                     &VORN_TRANSPORT_UDPv4_INTERFACE_FLAG_XX, entry->address, entry->flags);
        if ((entry->flags & QAVOsapiInterfaceInfoV4_FLAG_UP) == 0) {
            // The level is tested first so that the address is turned into text only when the
            // message will be printed.
            if (QAVLog_isEnabled(QAVLog_g_maskTransport, VORN_TRANSPORT_UDPv4_SUBMODULE,
                                 QAVLog_LEVEL_WARNING)) {
                char text[16];
                VORN_Transport_UDPv4_formatIpv4(text, sizeof(text), entry->address);
                QAVLog_printMessage(METHOD_NAME, &QAVLOG_SKIPPED_s, text);
            }
            continue;
        }
        uint32_t flags = VORN_Transport_UDPv4_flagsOf(entry->flags);
        if (entry->address == VORN_TRANSPORT_UDPv4_LOOPBACK_ADDRESS) {
            // Used only when nothing else is: see below.
            loopbackUp = true;
            loopbackFlags = flags;
            continue;
        }
        // The slot is filled before the listener is asked, because the listener needs the address.
        // If it refuses, the count stays and the next entry overwrites the slot; a refused last
        // entry may stay behind, but beyond _interfacesCount, where nothing here reads it.
        VORN_Transport_Interface *interface = &me->_interfaces[me->_interfacesCount];
        VORN_Transport_UDPv4_makeInterface(interface, entry->address);
        bool multicast = true;
        if (!me->_interfaceListener->onInterface(me->_interfaceListener, me, &multicast, interface,
                                                 nullptr)) {
            ++rejectedCount;
            continue;
        }
        // The listener can only take multicast away. An interface the system reports without it
        // stays without it, even when the listener leaves the value true.
        if (!multicast) {
            flags &= ~VORN_TRANSPORT_UDPv4_INTERFACE_FLAG_MULTICAST;
        }
        // The flags are stored under the same index as the interface. _multicastSockets follows
        // that numbering too, so the three arrays must never be reordered or compacted separately.
        me->_interfaceFlags[me->_interfacesCount] = flags;
        ++me->_interfacesCount;
    }
    QAVOsapiHeap_freeArray(entries);

    // Reached with nothing accepted. The message about patterns appears only if the listener
    // refused something; a host with just loopback up gets no error. Neither case ends the
    // creation, and loopback may still be taken below.
    if (me->_interfacesCount == 0) {
        if (rejectedCount > 0) {
            QAVLog_logIf(QAVLog_g_maskTransport, VORN_TRANSPORT_UDPv4_SUBMODULE, QAVLog_LEVEL_ERROR,
                         METHOD_NAME, &VORN_TRANSPORT_UDPv4_NO_INTERFACE_MATCHES_s,
                         VORN_TRANSPORT_CLASS_NAME_UDPv4);
        }
        if (property->ignore_loopback_interface == 0 && loopbackUp) {
            VORN_Transport_Interface *interface = &me->_interfaces[0];
            VORN_Transport_UDPv4_makeInterface(interface, VORN_TRANSPORT_UDPv4_LOOPBACK_ADDRESS);
            bool multicast = true;
            if (me->_interfaceListener->onInterface(me->_interfaceListener, me, &multicast, interface,
                                                    "loopback")) {
                if (!multicast) {
                    loopbackFlags &= ~VORN_TRANSPORT_UDPv4_INTERFACE_FLAG_MULTICAST;
                }
                me->_interfaceFlags[0] = loopbackFlags;
                me->_interfacesCount = 1;
            }
        }
    }

    // An empty interface list is a valid outcome: the transport is created with its default socket
    // only, and _multicastSockets stays null.
    if (!property->multicast_enabled || me->_interfacesCount == 0) {
        return true;
    }
    int32_t created = 0;
    // The sockets are closed later with _interfacesCount as the array's length, so that count must
    // not change from here on. When one socket fails, the array with those already made stays in
    // the record, and finalize closes them.
    if (!VORN_Transport_Udp_createInterfaceSockets(
            &me->_multicastSockets, me->_interfacesCount, me->_interfaceFlags,
            VORN_TRANSPORT_UDPv4_INTERFACE_FLAG_MULTICAST, VORN_Transport_UDPv4_createInterfaceSocketI,
            VORN_Transport_UDPv4_printInterfaceI, me, &created, VORN_TRANSPORT_UDPv4_SUBMODULE,
            METHOD_NAME)) {
        return false;
    }
    // The first multicast interface also carries the default socket's group datagrams.
    for (int32_t i = 0; i < me->_interfacesCount; ++i) {
        // Takes the first slot that holds a socket: with -1 in slot 0 and a socket in slot 1, the
        // default socket sends its group datagrams through interface 1. The search ends there even
        // if the option fails, which costs a warning and leaves the system's own choice of
        // interface.
        if (me->_multicastSockets[i] != QAVOsapiSocket_INVALID) {
            if (VORN_Transport_UDPv4_setMulticastInterface(me->_unicastSocket, &me->_interfaces[i]) != 0) {
                VORN_Transport_Udp_logSetOptionFailure(VORN_TRANSPORT_UDPv4_SUBMODULE, QAVLog_LEVEL_WARNING,
                                                       METHOD_NAME, "MULTICAST_IF");
            }
            break;
        }
    }
    return true;
}

// Needs the interface list, so it runs after initialize_interfaces. It puts the first interface's
// IPv4 octets into the message, or zeros when there is no interface. Two transports in one process
// would share that address and the process id; the random word is what tells their messages apart.
bool VORN_Transport_UDPv4_buildUnblockMessage(VORN_Transport_UDPv4 *me) {
    const uint8_t *addressTail = me->_interfacesCount > 0
                                     ? &me->_interfaces[0].address.octets[VORN_TRANSPORT_UDPv4_IPV4_OFFSET]
                                     : nullptr;
    return VORN_Transport_Udp_buildUnblockMessage(
        me->_unblockMessage, addressTail, VORN_TRANSPORT_UDPv4_SUBMODULE, "VORN_Transport_UDPv4_newI");
}

// Closes what exists and frees the record; for a transport built partly, too.
void VORN_Transport_UDPv4_finalize(VORN_Transport_UDPv4 *me) {
    VORN_Transport_UDPv4_SocketFactory *factory = me->_socketFactory;
    // A null factory means that creation failed before any socket could be made. Otherwise
    // destroy_socket is called even if the default socket was never opened, so a factory has to
    // accept QAVOsapiSocket_INVALID there.
    if (factory != nullptr) {
        factory->destroy_socket(factory, me->_unicastSocket);
        // Runs before the interface arrays and the record are released, since closing goes through
        // the record's factory and uses its interface count. The null method name leaves the
        // reporting of a failed close to the factory.
        VORN_Transport_Udp_closeInterfaceSockets(&me->_multicastSockets, me->_interfacesCount,
                                                 VORN_Transport_UDPv4_destroySocketI, me,
                                                 VORN_TRANSPORT_UDPv4_SUBMODULE, nullptr);
    }
    QAVOsapiHeap_freeArray(me->_multicastSockets);
    if (me->_interfaces != nullptr) {
        QAVOsapiHeap_freeArray(me->_interfaces);
    }
    if (me->_interfaceFlags != nullptr) {
        QAVOsapiHeap_freeArray(me->_interfaceFlags);
    }
    memset((void *)me, 0, sizeof(*me));
    QAVOsapiHeap_freeStructure(me);
}

void VORN_Transport_UDPv4_fillTable(VORN_Transport_UDPv4 *me) {
    VORN_Transport_Plugin *table = &me->_parent;
    // Points into the record itself, not at the caller's property, so it stays valid exactly as
    // long as the transport does.
    table->property = &me->_property.parent;
    table->send = VORN_Transport_UDPv4_send;
    table->receive_rEA = VORN_Transport_UDPv4_receive_rEA;
    table->return_receive_loan_rEA = nullptr;  // the octets always lie in the caller's buffer
    table->unblock_receive_rrEA = VORN_Transport_UDPv4_unblock_receive_rrEA;
    table->create_recvresource_rrEA = VORN_Transport_UDPv4_create_recvresource_rrEA;
    table->destroy_recvresource_rrEA = VORN_Transport_UDPv4_destroy_recvresource_rrEA;
    table->share_recvresource_rrEA = VORN_Transport_UDPv4_share_recvresource_rrEA;
    table->unshare_recvresource_rrEA = VORN_Transport_UDPv4_unshare_recvresource_rrEA;
    table->create_sendresource_srEA = VORN_Transport_UDPv4_create_sendresource_srEA;
    table->destroy_sendresource_srEA = VORN_Transport_UDPv4_destroy_sendresource_srEA;
    table->share_sendresource_srEA = VORN_Transport_UDPv4_share_sendresource_srEA;
    table->unshare_sendresource_srEA = VORN_Transport_Plugin_unshareSendResourceTrue;
    table->get_class_name_cEA = VORN_Transport_UDPv4_get_class_name_cEA;
    table->string_to_address_cEA = VORN_Transport_UDPv4_string_to_address_cEA;
    table->get_receive_interfaces_cEA = VORN_Transport_UDPv4_get_receive_interfaces_cEA;
    table->reserved = VORN_Transport_Plugin_reservedTrue;
    table->delete_cEA = VORN_Transport_UDPv4_delete_cEA;
}

}  // namespace

// Shared with the send and receive sources -------------------------------------------------

void VORN_Transport_UDPv4_formatIpv4(char *text, size_t size, uint32_t address) {
    snprintf(text, size, "%d.%d.%d.%d", (int)((address >> 24) & 0xff), (int)((address >> 16) & 0xff),
             (int)((address >> 8) & 0xff), (int)(address & 0xff));
}

// The context is the transport, and the position indexes _interfaces without a check, so it must
// lie below _interfacesCount. The null port pointer tells the factory that nobody wants this
// socket's port.
QAVOsapiSocket VORN_Transport_UDPv4_createInterfaceSocketI(void *transport, int32_t interface) {
    VORN_Transport_UDPv4 *me = (VORN_Transport_UDPv4 *)transport;
    return me->_socketFactory->create_send_socket(me->_socketFactory, nullptr, me,
                                                  &me->_interfaces[interface]);
}

void VORN_Transport_UDPv4_printInterfaceI(void *transport, int32_t interface) {
    VORN_Transport_UDPv4_printInterface(&((VORN_Transport_UDPv4 *)transport)->_interfaces[interface]);
}

bool VORN_Transport_UDPv4_destroySocketI(void *transport, QAVOsapiSocket socket) {
    VORN_Transport_UDPv4 *me = (VORN_Transport_UDPv4 *)transport;
    return me->_socketFactory->destroy_socket(me->_socketFactory, socket);
}

bool VORN_Transport_UDPv4_isMulticastAddress(const QAVNetioAddress *address) {
    const uint8_t *octets = address->octets;
    if (octets[0] == 0xFF) {
        return true;
    }
    for (int i = 0; i < VORN_TRANSPORT_UDPv4_IPV4_OFFSET; ++i) {
        if (octets[i] != 0) {
            return false;
        }
    }
    return octets[12] >= 0xE0 && octets[12] <= 0xEF;
}

// Public operations ------------------------------------------------------------------------

bool VORN_Transport_UDPv4_Property_verify(const VORN_Transport_UDPv4_Property *property) {
    return VORN_Transport_Udp_verifyProperty(
        &property->parent, VORN_TRANSPORT_CLASSID_UDPv4, VORN_TRANSPORT_UDPv4_ADDRESS_BIT_COUNT,
        property->send_socket_buffer_size, property->recv_socket_buffer_size, property->unicast_enabled,
        property->multicast_enabled, VORN_TRANSPORT_UDPv4_SUBMODULE, "VORN_Transport_UDPv4_Property_verify");
}

// Turns the address into text and lets the shared filter compare that, and the name if there is
// one, with the lists in the transport's property. The property must therefore be in the record
// before the interfaces are read, as newI arranges.
bool VORN_Transport_UDPv4_InterfaceListener_onInterface(VORN_Transport_UDPv4_InterfaceListener *,
                                                        VORN_Transport_UDPv4 *transport, bool *multicast,
                                                        const VORN_Transport_Interface *interface,
                                                        const char *name) {
    char text[16];
    VORN_Transport_UDPv4_formatIpv4(text, sizeof(text), VORN_Transport_UDPv4_ipv4Of(interface));
    return VORN_Transport_Udp_filterInterface(&transport->_property.parent, text, name, multicast,
                                              VORN_TRANSPORT_UDPv4_SUBMODULE,
                                              "VORN_Transport_UDPv4_InterfaceListener_onInterface");
}

// Null for the property, the factory or the listener selects the default. Once the record is
// allocated, every failure goes through finalize, so the caller gets a complete transport or null.
// The caller keeps ownership of a factory or listener it passes, and the factory must outlive the
// transport because deletion closes the sockets through it.
VORN_Transport_Plugin *VORN_Transport_UDPv4_newI(const VORN_Transport_UDPv4_Property *property,
                                                 VORN_Transport_UDPv4_SocketFactory *socketFactory,
                                                 VORN_Transport_UDPv4_InterfaceListener *interfaceListener,
                                                 QAVClock *clock) {
    const char *const METHOD_NAME = "VORN_Transport_UDPv4_newI";
    VORN_Transport_UDPv4 *me = nullptr;
    if (QAVOsapiHeap_allocateStructure(&me, VORN_Transport_UDPv4) == nullptr) {
        QAVLog_logIf(QAVLog_g_maskTransport, VORN_TRANSPORT_UDPv4_SUBMODULE, QAVLog_LEVEL_ERROR, METHOD_NAME,
                     &QAVLOG_MALLOC_FAILURE_lu, (unsigned long)sizeof(VORN_Transport_UDPv4));
        return nullptr;
    }
    // Set before any path can reach finalize with a factory in place. A zero left here would be a
    // valid descriptor number, and a failed creation would then close a socket or file that is not
    // the transport's.
    me->_unicastSocket = QAVOsapiSocket_INVALID;
    // The assignment copies the pointers to the interface lists, not the arrays behind them, so
    // the caller's arrays must still exist while the filter reads them during creation.
    me->_property = property != nullptr ? *property : VORN_TRANSPORT_UDPv4_PROPERTY_DEFAULT;
    // A negative value leaves the choice to the transport, which settles on 0: loopback is used,
    // but only when no other interface was accepted.
    if (me->_property.ignore_loopback_interface < 0) {
        me->_property.ignore_loopback_interface = 0;
    }
    if (!VORN_Transport_UDPv4_Property_verify(&me->_property)) {
        QAVLog_logIf(QAVLog_g_maskTransport, VORN_TRANSPORT_UDPv4_SUBMODULE, QAVLog_LEVEL_ERROR, METHOD_NAME,
                     &QAVLOG_ANY_s, "Invalid transport properties.");
        VORN_Transport_UDPv4_finalize(me);
        return nullptr;
    }
    me->_interfaceListener =
        interfaceListener != nullptr ? interfaceListener : &VORN_Transport_UDPv4_g_defaultInterfaceListener;
    VORN_Transport_UDPv4_SocketFactory *factory =
        socketFactory != nullptr ? socketFactory : VORN_Transport_UDPv4_SocketFactory_getDefault();
    // The factory is checked before it is stored in the record. If it were stored first, finalize
    // would find it there and could call the very callback that is missing.
    if (!VORN_Transport_UDPv4_SocketFactory_is_valid(factory)) {
        QAVLog_logIf(QAVLog_g_maskTransport, VORN_TRANSPORT_UDPv4_SUBMODULE, QAVLog_LEVEL_ERROR, METHOD_NAME,
                     &QAVLOG_PRECONDITION_FAILURE_s,
                     "!VORN_Transport_UDPv4_SocketFactory_is_valid(me->_socketFactory)");
        QAVLog_onPreconditionFailure();
        VORN_Transport_UDPv4_finalize(me);
        return nullptr;
    }
    me->_socketFactory = factory;
    // Must come before initialize_interfaces, which opens the first sockets.
    if (!QAVOsapiSocketModule_init()) {
        QAVLog_logIf(QAVLog_g_maskTransport, VORN_TRANSPORT_UDPv4_SUBMODULE, QAVLog_LEVEL_ERROR, METHOD_NAME,
                     &QAVLOG_OS_FAILURE_sX, "QAVOsapiSocketModule_init",
                     (unsigned)QAVOsapiSocket_getLastError());
        VORN_Transport_UDPv4_finalize(me);
        return nullptr;
    }
    if (!VORN_Transport_UDPv4_initialize_interfaces(me) || !VORN_Transport_UDPv4_buildUnblockMessage(me)) {
        VORN_Transport_UDPv4_finalize(me);
        return nullptr;
    }
    // The function table is filled only after everything else has succeeded, so no operation can
    // be called through it on a half-built transport.
    VORN_Transport_UDPv4_fillTable(me);
    me->_clock = clock;
    return &me->_parent;
}

const char *VORN_Transport_UDPv4_get_class_name_cEA(VORN_Transport_Plugin *) {
    return VORN_TRANSPORT_CLASS_NAME_UDPv4;
}

bool VORN_Transport_UDPv4_string_to_address_cEA(VORN_Transport_Plugin *, QAVNetioAddress *addressOut,
                                                const char *text) {
    *addressOut = QAVNetioAddress{};
    // A text that already is an address is converted directly; only what does not parse, such as a
    // host name, goes on to the lookup, which may have to wait for a name server.
    if (text != nullptr && QAVNetioAddress_fromString(addressOut, text)) {
        return true;
    }
    struct in_addr resolved;
    if (QAVOsapiSocket_getHostByName(&resolved, text) != 0) {
        QAVLog_logIf(QAVLog_g_maskTransport, VORN_TRANSPORT_UDPv4_SUBMODULE, QAVLog_LEVEL_ERROR,
                     "VORN_Transport_UDPv4_string_to_address_cEA", &QAVLOG_ANY_FAILURE_s,
                     "QAVOsapiSocket_getHostByName");
        return false;
    }
    // s_addr is already in network byte order, so its four bytes are copied as they lie, with no
    // swap. They land in octets 12 to 15, the layout that makeInterface writes and
    // isMulticastAddress reads.
    memcpy(&addressOut->octets[VORN_TRANSPORT_UDPv4_IPV4_OFFSET], &resolved.s_addr, sizeof(resolved.s_addr));
    return true;
}

bool VORN_Transport_UDPv4_get_receive_interfaces_cEA(VORN_Transport_Plugin *plugin, bool *overflowOut,
                                                     int32_t *countOut,
                                                     VORN_Transport_Interface *interfacesOut,
                                                     int32_t capacity) {
    // newI handed out the address of _parent, and this cast takes it back to the whole record.
    // That holds only while _parent is the first member of the structure.
    const VORN_Transport_UDPv4 *me = (const VORN_Transport_UDPv4 *)plugin;
    return VORN_Transport_Udp_copyReceiveInterfaces(me->_interfaces, me->_interfacesCount, overflowOut,
                                                    countOut, interfacesOut, capacity);
}

void VORN_Transport_UDPv4_delete_cEA(VORN_Transport_Plugin *plugin, REDAWorker *) {
    // Closes the sockets and frees the record at once without waiting for anyone, so no thread may
    // still be sending or receiving through the transport, and the plugin pointer is invalid
    // afterwards.
    VORN_Transport_UDPv4_finalize((VORN_Transport_UDPv4 *)plugin);
}
