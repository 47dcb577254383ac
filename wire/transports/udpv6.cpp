// The UDPv6 transport: creation, property, interface list and filter, address texts, and the
// operations of the configurator. The default socket factory is in udpv6_socket.cpp, sending
// in udpv6_send.cpp, receiving in udpv6_receive.cpp; what both UDP transports do alike is in
// udp_common.cpp.
//
// The interface list is built once, here, and only read afterwards, so the send and receive
// paths read it without a lock. _interfaces, _interfaceFlags and _interfaceIndices run in
// parallel; _multicastSockets has one slot per interface (-1 where the interface is not
// multicast-capable).

#include "wire/transports/udpv6.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstring>

#include "platform/log/common_messages.h"
#include "platform/osapi/heap.h"
#include "wire/transports/udp_common.h"

// Builds a UDPv6 transport and hands it out as a plugin function table. Creation copies and
// verifies the property, settles the listener and socket factory, opens the default socket,
// selects interfaces, opens their multicast sockets and prepares the unblock message; this order
// matters, because later steps use what earlier ones stored. A failure after the record is
// allocated goes through one finalizer that accepts a half-built record. The remaining functions
// answer queries from that record or turn text into an address.
const QAVLogMessageTemplate VORN_TRANSPORT_UDPv6_RESOLVE_FAILURE_s = {
    0x02089000, "Warning: Could not resolve hostname \"%s\" to IPv6 address\n"};
const QAVLogMessageTemplate VORN_TRANSPORT_UDPv6_RECEIVED_sd = {0x02089001, "%s received %d bytes\n"};

namespace {

// The UDPv4 defaults (a constant, initialised before any code runs) with the IPv6 class and
// address length; the IPv6 fields of their own start off.
VORN_Transport_UDPv6_Property VORN_Transport_UDPv6_makeDefaultProperty() {
    const VORN_Transport_UDPv4_Property &udpv4 = VORN_TRANSPORT_UDPv4_PROPERTY_DEFAULT;
    // Value-initialised, so a field that is not assigned below starts at zero instead of being
    // undefined.
    VORN_Transport_UDPv6_Property property{};
    property.parent = udpv4.parent;
    // Property_verify hands these same two constants to the shared check, so the values copied
    // from UDPv4 must be replaced.
    property.parent.classid = VORN_TRANSPORT_CLASSID_UDPv6;
    property.parent.address_bit_count = VORN_TRANSPORT_UDPv6_ADDRESS_BIT_COUNT;
    property.send_socket_buffer_size = udpv4.send_socket_buffer_size;
    property.recv_socket_buffer_size = udpv4.recv_socket_buffer_size;
    property.unicast_enabled = udpv4.unicast_enabled;
    property.multicast_enabled = udpv4.multicast_enabled;
    property.multicast_ttl = udpv4.multicast_ttl;
    property.multicast_loopback_disabled = udpv4.multicast_loopback_disabled;
    property.ignore_loopback_interface = udpv4.ignore_loopback_interface;
    property.ignore_nonrunning_interfaces = udpv4.ignore_nonrunning_interfaces;
    property.no_zero_copy = udpv4.no_zero_copy;
    property.send_blocking = udpv4.send_blocking;
    property.enable_v4mapped = 0;
    property.transport_priority_mask = udpv4.transport_priority_mask;
    property.transport_priority_mapping_low = udpv4.transport_priority_mapping_low;
    property.transport_priority_mapping_high = udpv4.transport_priority_mapping_high;
    return property;
}

}  // namespace

const VORN_Transport_UDPv6_Property VORN_TRANSPORT_UDPv6_PROPERTY_DEFAULT =
    VORN_Transport_UDPv6_makeDefaultProperty();

namespace {

constexpr int32_t VORN_TRANSPORT_UDPv6_ADDRESS_TAIL_OFFSET = 12;  // the unblock message's four octets
// Room for this host's name, terminator included.
constexpr int32_t VORN_TRANSPORT_UDPv6_HOST_NAME_SIZE = 64;
constexpr int32_t VORN_TRANSPORT_UDPv6_ERROR_TEXT_SIZE = 1024;

// Stands in when newI gets no listener. It is shared between transports, and its callback ignores
// the listener argument, so it carries no state.
VORN_Transport_UDPv6_InterfaceListener VORN_Transport_UDPv6_g_defaultInterfaceListener = {
    VORN_Transport_UDPv6_InterfaceListener_onInterface,
};

// Checks the entries only; the factory pointer itself must not be null, which newI ensures by
// substituting the default.
bool VORN_Transport_UDPv6_SocketFactory_is_valid(const VORN_Transport_UDPv6_SocketFactory *factory) {
    return factory->create_send_socket != nullptr && factory->create_receive_socket != nullptr &&
           factory->destroy_socket != nullptr;
}

// Translates bit by bit, because the system layer and the transport each define their own flags.
// An interface that is up and multicast-capable but not running yields UP and MULTICAST only;
// system flags without a counterpart are dropped.
uint32_t VORN_Transport_UDPv6_flagsOf(uint32_t systemFlags) {
    uint32_t flags = 0;
    if ((systemFlags & QAVOsapiInterface_FLAG_UP) != 0) {
        flags |= VORN_TRANSPORT_UDPv6_INTERFACE_FLAG_UP;
    }
    if ((systemFlags & QAVOsapiInterface_FLAG_LOOPBACK) != 0) {
        flags |= VORN_TRANSPORT_UDPv6_INTERFACE_FLAG_LOOPBACK;
    }
    if ((systemFlags & QAVOsapiInterface_FLAG_MULTICAST) != 0) {
        flags |= VORN_TRANSPORT_UDPv6_INTERFACE_FLAG_MULTICAST;
    }
    if ((systemFlags & QAVOsapiInterface_FLAG_RUNNING) != 0) {
        flags |= VORN_TRANSPORT_UDPv6_INTERFACE_FLAG_RUNNING;
    }
    return flags;
}

// The entry's IPv6 address; FALSE when the interface has none.
bool VORN_Transport_UDPv6_addressOf(const QAVOsapiInterface *entry, QAVNetioAddress *out) {
    // The address pointer can be null, so it is tested before the family is read; the cast below
    // is valid only for AF_INET6.
    if (entry->address == nullptr || entry->address->sa_family != AF_INET6) {
        return false;
    }
    const struct sockaddr_in6 *address = (const struct sockaddr_in6 *)entry->address;
    memcpy(out->octets, &address->sin6_addr, sizeof(out->octets));
    return true;
}

// Resets the whole record first, because the slot may still hold an interface that the listener
// rejected.
void VORN_Transport_UDPv6_makeInterface(VORN_Transport_Interface *interface, const QAVNetioAddress *address) {
    *interface = VORN_Transport_Interface{};
    interface->transport_classid = VORN_TRANSPORT_CLASSID_UDPv6;
    interface->address = *address;
}

void VORN_Transport_UDPv6_logSkipped(const char *methodName, const QAVOsapiInterface *entry) {
    // Checked first so that the address is not formatted for a message nobody will see.
    if (!QAVLog_isEnabled(QAVLog_g_maskTransport, VORN_TRANSPORT_UDPv6_SUBMODULE, QAVLog_LEVEL_WARNING)) {
        return;
    }
    QAVNetioAddress address;
    // Shown as it stands when the entry has no IPv6 address, which can be the very reason it was
    // skipped.
    char text[QAVNetioAddress_STRING_SIZE] = "<>";
    if (VORN_Transport_UDPv6_addressOf(entry, &address)) {
        QAVNetioAddress_toString(&address, text, (int32_t)sizeof(text));
    }
    QAVLog_printMessage(methodName, &QAVLOG_SKIPPED_s, text);
}

// Sizes the three parallel arrays for the system's full list, so appending kept interfaces needs
// no growth. If an allocation fails, the arrays already obtained stay in the record for finalize
// to free.
bool VORN_Transport_UDPv6_allocateInterfaceArrays(VORN_Transport_UDPv6 *me, int32_t count,
                                                  const char *methodName) {
    if (count == 0) {
        return true;
    }
    if (QAVOsapiHeap_allocateArray(&me->_interfaces, count, VORN_Transport_Interface) == nullptr ||
        QAVOsapiHeap_allocateArray(&me->_interfaceFlags, count, uint32_t) == nullptr ||
        QAVOsapiHeap_allocateArray(&me->_interfaceIndices, count, uint32_t) == nullptr) {
        // The size logged is the sum of the three arrays: for 3 entries, three interface records
        // plus 24 octets of flags and indices.
        QAVLog_logIf(QAVLog_g_maskTransport, VORN_TRANSPORT_UDPv6_SUBMODULE, QAVLog_LEVEL_ERROR, methodName,
                     &QAVLOG_MALLOC_FAILURE_lu,
                     (unsigned long)(count * (sizeof(VORN_Transport_Interface) + 2 * sizeof(uint32_t))));
        return false;
    }
    me->_interfacesCapacity = count;
    return true;
}

// Offers the interface to the listener and appends it when accepted, without the multicast
// flag when the listener cleared it. FALSE when rejected.
bool VORN_Transport_UDPv6_offerInterface(VORN_Transport_UDPv6 *me, const QAVNetioAddress *address,
                                         uint32_t flags, uint32_t index, const char *name) {
    // The candidate is built in the next free slot, but counts only once _interfacesCount is
    // raised. A rejected one is overwritten by the next offer. There is no bounds check: the
    // arrays must have room for one more.
    VORN_Transport_Interface *interface = &me->_interfaces[me->_interfacesCount];
    VORN_Transport_UDPv6_makeInterface(interface, address);
    // Starts true, so a listener writes it only to refuse multicast on an interface it otherwise
    // accepts.
    bool multicast = true;
    if (!me->_interfaceListener->onInterface(me->_interfaceListener, &me->_property.parent, &multicast,
                                             interface, name)) {
        return false;
    }
    if (!multicast) {
        flags &= ~VORN_TRANSPORT_UDPv6_INTERFACE_FLAG_MULTICAST;
    }
    // Flags and index go into the same slot as the interface before the count moves, which keeps
    // the three arrays in step.
    me->_interfaceFlags[me->_interfacesCount] = flags;
    me->_interfaceIndices[me->_interfacesCount] = index;
    ++me->_interfacesCount;
    return true;
}

// Keeps the usable entries of the system's list; the loopback only when nothing else is kept.
bool VORN_Transport_UDPv6_keepInterfaces(VORN_Transport_UDPv6 *me, const QAVOsapiInterface *entries,
                                         int32_t entryCount, const char *methodName) {
    const VORN_Transport_UDPv6_Property *property = &me->_property;
    if (!VORN_Transport_UDPv6_allocateInterfaceArrays(me, entryCount, methodName)) {
        return false;
    }
    // The loopback is remembered during the scan and offered afterwards, since only the complete
    // scan shows whether another interface was kept.
    bool loopbackUp = false;
    uint32_t loopbackFlags = 0;
    uint32_t loopbackIndex = 0;
    int32_t rejectedCount = 0;
    for (int32_t i = 0; i < entryCount; ++i) {
        const QAVOsapiInterface *entry = &entries[i];
        const uint32_t flags = VORN_Transport_UDPv6_flagsOf(entry->flags);
        QAVNetioAddress address;
        // An interface without an IPv6 address has nothing to receive on.
        if ((flags & VORN_TRANSPORT_UDPv6_INTERFACE_FLAG_UP) == 0 ||
            (property->ignore_nonrunning_interfaces &&
             (flags & VORN_TRANSPORT_UDPv6_INTERFACE_FLAG_RUNNING) == 0) ||
            !VORN_Transport_UDPv6_addressOf(entry, &address)) {
            VORN_Transport_UDPv6_logSkipped(methodName, entry);
            continue;
        }
        if (QAVNetioAddress_isIpv6Loopback(&address)) {
            // Used only when nothing else is: see below.
            loopbackUp = true;
            loopbackFlags = flags;
            loopbackIndex = (uint32_t)entry->interfaceIndex;
            continue;
        }
        // At most one slot is used per entry, so the arrays sized by entryCount cannot overflow.
        if (!VORN_Transport_UDPv6_offerInterface(me, &address, flags, (uint32_t)entry->interfaceIndex,
                                                 entry->name)) {
            ++rejectedCount;
        }
    }
    if (me->_interfacesCount > 0) {
        return true;
    }
    // A rejection of every candidate is logged as an error but does not fail creation; the
    // loopback may still be offered.
    if (rejectedCount > 0) {
        QAVLog_logIf(QAVLog_g_maskTransport, VORN_TRANSPORT_UDPv6_SUBMODULE, QAVLog_LEVEL_ERROR, methodName,
                     &VORN_TRANSPORT_UDPv4_NO_INTERFACE_MATCHES_s, VORN_TRANSPORT_CLASS_NAME_UDPv6);
    }
    // Loopback needs both the setting at 0 and a loopback entry that passed the scan. That entry
    // guarantees that the arrays have a slot, and slot 0 is free because nothing was kept. The
    // address is rebuilt as ::1, fifteen zero octets and a final 1. The listener may refuse this
    // one too.
    if (property->ignore_loopback_interface == 0 && loopbackUp) {
        QAVNetioAddress loopback{};
        loopback.octets[QAVNetioAddress_LENGTH - 1] = 1;
        VORN_Transport_UDPv6_offerInterface(me, &loopback, loopbackFlags, loopbackIndex, "loopback");
    }
    // True even with no interface kept: an empty list is a valid result, and later steps check the
    // count.
    return true;
}

// One multicast send socket per multicast-capable interface; the first such interface also
// carries the default socket's multicast datagrams (the unblock messages to groups).
bool VORN_Transport_UDPv6_createMulticastSockets(VORN_Transport_UDPv6 *me, const char *methodName) {
    int32_t created = 0;
    if (!VORN_Transport_Udp_createInterfaceSockets(
            &me->_multicastSockets, me->_interfacesCount, me->_interfaceFlags,
            VORN_TRANSPORT_UDPv6_INTERFACE_FLAG_MULTICAST, VORN_Transport_UDPv6_createInterfaceSocketI,
            VORN_Transport_UDPv6_printInterfaceI, me, &created, VORN_TRANSPORT_UDPv6_SUBMODULE, methodName)) {
        return false;
    }
    // Finds the first interface that got a socket. With sockets {-1, 7, 9} and indices {1, 2, 3},
    // the option is set to 2. IPv6 names the interface by its system index, not by an address as
    // IPv4 does.
    for (int32_t i = 0; i < me->_interfacesCount; ++i) {
        if (me->_multicastSockets[i] != QAVOsapiSocket_INVALID) {
            if (VORN_Transport_Udp_setIntOption(me->_unicastSocket, true,
                                                QAVOsapiSocket_OPTION_MULTICAST_INTERFACE,
                                                (int32_t)me->_interfaceIndices[i]) != 0) {
                VORN_Transport_Udp_logSetOptionFailure(VORN_TRANSPORT_UDPv6_SUBMODULE, QAVLog_LEVEL_WARNING,
                                                       methodName, "MULTICAST_IF");
            }
            // Stops at the first such interface even if the option failed, leaving the default
            // socket with the system's choice.
            break;
        }
    }
    return true;
}

// Opens the default socket, reads the system's interfaces, filters them and opens the multicast
// sockets. On failure it returns without undoing anything; newI then calls finalize, which
// releases what was stored in the record.
bool VORN_Transport_UDPv6_initialize_interfaces(VORN_Transport_UDPv6 *me) {
    const char *const METHOD_NAME = "VORN_Transport_UDPv6_initialize_interfaces";
    VORN_Transport_UDPv6_SocketFactory *factory = me->_socketFactory;
    const VORN_Transport_UDPv6_Property *property = &me->_property;

    // A null interface index asks for the general socket. It has to exist before
    // createMulticastSockets, which sets an option on it.
    me->_unicastSocket = factory->create_send_socket(factory, me, nullptr);
    if (me->_unicastSocket == QAVOsapiSocket_INVALID) {
        QAVLog_logIf(QAVLog_g_maskTransport, VORN_TRANSPORT_UDPv6_SUBMODULE, QAVLog_LEVEL_ERROR, METHOD_NAME,
                     &QAVLOG_CREATION_FAILURE_s, "default unicast socket");
        return false;
    }
    int32_t entryCount = 0;
    QAVOsapiInterface *entries = nullptr;
    if (!QAVOsapiSocket_getInterfaces(AF_INET6, &entryCount, &entries)) {
        QAVLog_logIf(QAVLog_g_maskTransport, VORN_TRANSPORT_UDPv6_SUBMODULE, QAVLog_LEVEL_ERROR, METHOD_NAME,
                     &QAVLOG_ANY_FAILURE_s, "get interfaces");
        return false;
    }
    if (property->multicast_enabled) {
        // Unblock messages sent to a group from this socket must never leave the host.
        me->_unicastPort = VORN_Transport_UDPv6_Socket_bind(me->_unicastSocket, 0);
        if (VORN_Transport_Udp_setIntOption(me->_unicastSocket, true, QAVOsapiSocket_OPTION_MULTICAST_TTL,
                                            0) != 0) {
            VORN_Transport_Udp_logSetOptionFailure(VORN_TRANSPORT_UDPv6_SUBMODULE, QAVLog_LEVEL_WARNING,
                                                   METHOD_NAME, "MULTICAST_TTL");
        }
        // With a hop limit of 0 the datagram stays on the host, so loopback is the way it reaches
        // a receiver here; switched off, the unblock message would be lost.
        if (VORN_Transport_Udp_setIntOption(me->_unicastSocket, true,
                                            QAVOsapiSocket_OPTION_MULTICAST_LOOPBACK, 1) != 0) {
            VORN_Transport_Udp_logSetOptionFailure(VORN_TRANSPORT_UDPv6_SUBMODULE, QAVLog_LEVEL_WARNING,
                                                   METHOD_NAME, "MULTICAST_LOOPBACK on");
        }
    }
    bool ok = VORN_Transport_UDPv6_keepInterfaces(me, entries, entryCount, METHOD_NAME);
    // The list is released whether or not filtering succeeded. The record keeps copies of
    // addresses, flags and indices, not pointers into these entries.
    QAVOsapiSocket_freeInterfaces(entryCount, entries);
    // Skipped for an empty list, so _multicastSockets is created only when there is an interface
    // to serve.
    if (ok && property->multicast_enabled && me->_interfacesCount > 0) {
        ok = VORN_Transport_UDPv6_createMulticastSockets(me, METHOD_NAME);
    }
    return ok;
}

// The message takes the last four octets, 12 to 15, of the first interface's address, so it must
// be built after the interfaces are chosen. With no interface the helper gets a null pointer
// instead.
bool VORN_Transport_UDPv6_buildUnblockMessage(VORN_Transport_UDPv6 *me) {
    const uint8_t *addressTail =
        me->_interfacesCount > 0
            ? &me->_interfaces[0].address.octets[VORN_TRANSPORT_UDPv6_ADDRESS_TAIL_OFFSET]
            : nullptr;
    return VORN_Transport_Udp_buildUnblockMessage(
        me->_unblockMessage, addressTail, VORN_TRANSPORT_UDPv6_SUBMODULE, "VORN_Transport_UDPv6_newI");
}

// Closes what exists and frees the record; for a transport built partly, too.
void VORN_Transport_UDPv6_finalize(VORN_Transport_UDPv6 *me) {
    VORN_Transport_UDPv6_SocketFactory *factory = me->_socketFactory;
    // The factory is stored only after it passed its check. While it is still null no socket has
    // been opened, and just the memory has to go.
    if (factory != nullptr) {
        // The default socket may still be invalid here, for instance when its creation failed, so
        // a custom factory's destroy_socket must accept QAVOsapiSocket_INVALID.
        factory->destroy_socket(factory, me->_unicastSocket);
        // Sockets are closed before the arrays are freed, since closing goes through
        // _multicastSockets and the record itself.
        VORN_Transport_Udp_closeInterfaceSockets(&me->_multicastSockets, me->_interfacesCount,
                                                 VORN_Transport_UDPv6_destroySocketI, me,
                                                 VORN_TRANSPORT_UDPv6_SUBMODULE, nullptr);
    }
    QAVOsapiHeap_freeArray(me->_multicastSockets);
    QAVOsapiHeap_freeArray(me->_interfaces);
    QAVOsapiHeap_freeArray(me->_interfaceFlags);
    QAVOsapiHeap_freeArray(me->_interfaceIndices);
    memset((void *)me, 0, sizeof(*me));
    QAVOsapiHeap_freeStructure(me);
}

// Fills in the operations the configurator calls. The property pointer refers to the transport's
// own copy, so it stays valid until finalize frees the record.
void VORN_Transport_UDPv6_fillTable(VORN_Transport_UDPv6 *me) {
    VORN_Transport_Plugin *table = &me->_parent;
    table->property = &me->_property.parent;
    table->send = VORN_Transport_UDPv6_send;
    table->receive_rEA = VORN_Transport_UDPv6_receive_rEA;
    table->return_receive_loan_rEA = nullptr;  // the octets always lie in the caller's buffer
    table->unblock_receive_rrEA = VORN_Transport_UDPv6_unblock_receive_rrEA;
    table->create_recvresource_rrEA = VORN_Transport_UDPv6_create_recvresource_rrEA;
    table->destroy_recvresource_rrEA = VORN_Transport_UDPv6_destroy_recvresource_rrEA;
    table->share_recvresource_rrEA = VORN_Transport_UDPv6_share_recvresource_rrEA;
    table->unshare_recvresource_rrEA = VORN_Transport_UDPv6_unshare_recvresource_rrEA;
    table->create_sendresource_srEA = VORN_Transport_UDPv6_create_sendresource_srEA;
    table->destroy_sendresource_srEA = VORN_Transport_UDPv6_destroy_sendresource_srEA;
    table->share_sendresource_srEA = VORN_Transport_UDPv6_share_sendresource_srEA;
    table->unshare_sendresource_srEA = VORN_Transport_Plugin_unshareSendResourceTrue;
    table->get_class_name_cEA = VORN_Transport_UDPv6_get_class_name_cEA;
    table->string_to_address_cEA = VORN_Transport_UDPv6_string_to_address_cEA;
    table->get_receive_interfaces_cEA = VORN_Transport_UDPv6_get_receive_interfaces_cEA;
    table->reserved = VORN_Transport_Plugin_reservedTrue;
    table->delete_cEA = VORN_Transport_UDPv6_delete_cEA;
}

}  // namespace

// Callback for createInterfaceSockets, which carries the transport as an untyped pointer. The
// factory receives a pointer to the interface's system index, whereas the default socket is
// requested with null.
QAVOsapiSocket VORN_Transport_UDPv6_createInterfaceSocketI(void *transport, int32_t interface) {
    VORN_Transport_UDPv6 *me = (VORN_Transport_UDPv6 *)transport;
    return me->_socketFactory->create_send_socket(me->_socketFactory, me, &me->_interfaceIndices[interface]);
}

void VORN_Transport_UDPv6_printInterfaceI(void *transport, int32_t interface) {
    QAVNetioAddress_print(&((VORN_Transport_UDPv6 *)transport)->_interfaces[interface].address, "interface",
                          0);
}

// Closes through the factory that created the socket, so a custom factory sees each of its sockets
// again.
bool VORN_Transport_UDPv6_destroySocketI(void *transport, QAVOsapiSocket socket) {
    VORN_Transport_UDPv6 *me = (VORN_Transport_UDPv6 *)transport;
    return me->_socketFactory->destroy_socket(me->_socketFactory, socket);
}

bool VORN_Transport_UDPv6_isMulticastAddress(const QAVNetioAddress *address) {
    return QAVNetioAddress_isMulticast(address);
}

bool VORN_Transport_UDPv6_isIpv4MappedAddress(const QAVNetioAddress *address) {
    for (int i = 0; i < 10; ++i) {
        if (address->octets[i] != 0) {
            return false;
        }
    }
    return address->octets[10] == 0xFF && address->octets[11] == 0xFF;
}

// Replaces an address of this host by ::1 and copies any other unchanged. If the transport holds
// 2001:db8::5, that address becomes ::1, while 2001:db8::6 is returned as given. False means that
// the address is local but loopback is ignored by the property; mappedOut is then not written.
bool VORN_Transport_UDPv6_mapLocalAddress(const VORN_Transport_UDPv6 *transport,
                                          const QAVNetioAddress *address, QAVNetioAddress *mappedOut) {
    for (int32_t i = 0; i < transport->_interfacesCount; ++i) {
        if (memcmp(transport->_interfaces[i].address.octets, address->octets, QAVNetioAddress_LENGTH) == 0) {
            if (transport->_property.ignore_loopback_interface > 0) {
                return false;
            }
            *mappedOut = QAVNetioAddress{};
            mappedOut->octets[QAVNetioAddress_LENGTH - 1] = 1;
            return true;
        }
    }
    *mappedOut = *address;
    return true;
}

// Only the fields passed here are checked; the others, such as the priority mapping, are taken as
// they are.
bool VORN_Transport_UDPv6_Property_verify(const VORN_Transport_UDPv6_Property *property) {
    return VORN_Transport_Udp_verifyProperty(
        &property->parent, VORN_TRANSPORT_CLASSID_UDPv6, VORN_TRANSPORT_UDPv6_ADDRESS_BIT_COUNT,
        property->send_socket_buffer_size, property->recv_socket_buffer_size, property->unicast_enabled,
        property->multicast_enabled, VORN_TRANSPORT_UDPv6_SUBMODULE, "VORN_Transport_UDPv6_Property_verify");
}

// The default filter works on text: the address is formatted first, so that the shared filter can
// be given both the address text and the interface name. The result accepts or rejects the
// interface, and multicast may be cleared separately.
bool VORN_Transport_UDPv6_InterfaceListener_onInterface(VORN_Transport_UDPv6_InterfaceListener *,
                                                        const VORN_Transport_Property *property,
                                                        bool *multicast,
                                                        const VORN_Transport_Interface *interface,
                                                        const char *name) {
    char text[QAVNetioAddress_STRING_SIZE];
    QAVNetioAddress_toString(&interface->address, text, (int32_t)sizeof(text));
    return VORN_Transport_Udp_filterInterface(property, text, name, multicast, VORN_TRANSPORT_UDPv6_SUBMODULE,
                                              "VORN_Transport_UDPv6_InterfaceListener_onInterface");
}

// Null for property, factory or listener selects the default. The property is copied, but factory,
// listener and clock are kept by pointer, so they must outlive the transport. Returns null on
// failure, with the partial record already released.
VORN_Transport_Plugin *VORN_Transport_UDPv6_newI(const VORN_Transport_UDPv6_Property *property,
                                                 VORN_Transport_UDPv6_SocketFactory *socketFactory,
                                                 VORN_Transport_UDPv6_InterfaceListener *interfaceListener,
                                                 QAVClock *clock) {
    const char *const METHOD_NAME = "VORN_Transport_UDPv6_newI";
    VORN_Transport_UDPv6 *me = nullptr;
    if (QAVOsapiHeap_allocateStructure(&me, VORN_Transport_UDPv6) == nullptr) {
        QAVLog_logIf(QAVLog_g_maskTransport, VORN_TRANSPORT_UDPv6_SUBMODULE, QAVLog_LEVEL_ERROR, METHOD_NAME,
                     &QAVLOG_MALLOC_FAILURE_lu, (unsigned long)sizeof(VORN_Transport_UDPv6));
        return nullptr;
    }
    // Set before anything can fail, so that finalize does not mistake a leftover descriptor number
    // for an open socket.
    me->_unicastSocket = QAVOsapiSocket_INVALID;
    me->_property = property != nullptr ? *property : VORN_TRANSPORT_UDPv6_PROPERTY_DEFAULT;
    // Negative settings are folded into 0 because the field is tested in two ways: keepInterfaces
    // compares with 0, mapLocalAddress asks for more than 0. A remaining -1 would drop the
    // loopback interface in one and permit loopback in the other.
    if (me->_property.ignore_loopback_interface < 0) {
        me->_property.ignore_loopback_interface = 0;
    }
    if (!VORN_Transport_UDPv6_Property_verify(&me->_property)) {
        QAVLog_logIf(QAVLog_g_maskTransport, VORN_TRANSPORT_UDPv6_SUBMODULE, QAVLog_LEVEL_ERROR, METHOD_NAME,
                     &QAVLOG_ANY_s, "Invalid transport properties.");
        VORN_Transport_UDPv6_finalize(me);
        return nullptr;
    }
    // Must be set before initialize_interfaces, which offers every candidate to this listener.
    me->_interfaceListener =
        interfaceListener != nullptr ? interfaceListener : &VORN_Transport_UDPv6_g_defaultInterfaceListener;
    VORN_Transport_UDPv6_SocketFactory *factory =
        socketFactory != nullptr ? socketFactory : VORN_Transport_UDPv6_SocketFactory_getDefault();
    if (!VORN_Transport_UDPv6_SocketFactory_is_valid(factory)) {
        QAVLog_logIf(QAVLog_g_maskTransport, VORN_TRANSPORT_UDPv6_SUBMODULE, QAVLog_LEVEL_ERROR, METHOD_NAME,
                     &QAVLOG_PRECONDITION_FAILURE_s,
                     "!VORN_Transport_UDPv6_SocketFactory_is_valid(me->_socketFactory)");
        QAVLog_onPreconditionFailure();
        VORN_Transport_UDPv6_finalize(me);
        return nullptr;
    }
    // Stored only now, after the check: finalize calls through any factory it finds in the record,
    // and a table with a null entry would crash there.
    me->_socketFactory = factory;
    if (!QAVOsapiSocketModule_init()) {
        VORN_Transport_Udp_logOsFailure(VORN_TRANSPORT_UDPv6_SUBMODULE, QAVLog_LEVEL_ERROR, METHOD_NAME,
                                        "QAVOsapiSocketModule_init");
        VORN_Transport_UDPv6_finalize(me);
        return nullptr;
    }
    // The short-circuit matters, since the unblock message reads the interface list that the first
    // call builds.
    if (!VORN_Transport_UDPv6_initialize_interfaces(me) || !VORN_Transport_UDPv6_buildUnblockMessage(me)) {
        VORN_Transport_UDPv6_finalize(me);
        return nullptr;
    }
    VORN_Transport_UDPv6_fillTable(me);
    me->_clock = clock;
    // The caller gets the embedded table, and the operations cast it back to the full record. That
    // works only while _parent lies at the very start of VORN_Transport_UDPv6.
    return &me->_parent;
}

const char *VORN_Transport_UDPv6_get_class_name_cEA(VORN_Transport_Plugin *) {
    return VORN_TRANSPORT_CLASS_NAME_UDPv6;
}

// The text stays valid until the next call on the same thread and is cut to 1023 characters if
// longer.
const char *VORN_Transport_UDPv6_getErrorText(int code) {
    // One buffer per thread: address texts may be resolved on several threads at once.
    static thread_local char text[VORN_TRANSPORT_UDPv6_ERROR_TEXT_SIZE];
    snprintf(text, sizeof(text), "%s", QAVOsapiSocket_getErrorText(code));
    return text;
}

// Tries a literal address first and the resolver second, so a literal needs no name lookup. A null
// text stands for this host's own name, and a null plugin is allowed.
bool VORN_Transport_UDPv6_string_to_address_cEA(VORN_Transport_Plugin *plugin, QAVNetioAddress *addressOut,
                                                const char *text) {
    const char *const METHOD_NAME = "VORN_Transport_UDPv6_string_to_address_cEA";
    char hostName[VORN_TRANSPORT_UDPv6_HOST_NAME_SIZE];
    const char *name = text;
    bool ok = true;
    // With a plugin, newI has already initialised the socket module; without one it must be done
    // here, before the host name or the resolver is used.
    if (plugin == nullptr && !QAVOsapiSocketModule_init()) {
        VORN_Transport_Udp_logOsFailure(VORN_TRANSPORT_UDPv6_SUBMODULE, QAVLog_LEVEL_ERROR, METHOD_NAME,
                                        "QAVOsapiSocketModule_init");
        ok = false;
    }
    if (ok && name == nullptr) {
        if (QAVOsapiSocket_getHostName(hostName, (int32_t)sizeof(hostName)) != 0) {
            VORN_Transport_Udp_logOsFailure(VORN_TRANSPORT_UDPv6_SUBMODULE, QAVLog_LEVEL_ERROR, METHOD_NAME,
                                            "gethostname");
            ok = false;
        } else {
            name = hostName;
        }
    }
    if (ok && QAVNetioAddress_fromString(addressOut, name)) {
        return true;
    }
    if (ok) {
        struct in6_addr resolved;
        // The code is the resolver's result, not errno, so it is kept for the log and for
        // getErrorText.
        const int code = QAVOsapiSocket_getHostByNameV6(&resolved, name);
        if (code == 0) {
            memcpy(addressOut->octets, &resolved, sizeof(addressOut->octets));
            return true;
        }
        QAVLog_logIf(QAVLog_g_maskTransport, VORN_TRANSPORT_UDPv6_SUBMODULE, QAVLog_LEVEL_ERROR, METHOD_NAME,
                     &QAVLOG_OS_FAILURE_sX, "getaddrinfo", (unsigned)code);
        if (QAVLog_isEnabled(QAVLog_g_maskTransport, VORN_TRANSPORT_UDPv6_SUBMODULE, QAVLog_LEVEL_WARNING)) {
            QAVLog_print("%s:  %s\n", METHOD_NAME, VORN_Transport_UDPv6_getErrorText(code));
        }
    }
    // Every failure ends here, after its more specific message. The name is still null when the
    // text was null and the module or host name call failed, hence the substitute for %s.
    QAVLog_logIf(QAVLog_g_maskTransport, VORN_TRANSPORT_UDPv6_SUBMODULE, QAVLog_LEVEL_ERROR, METHOD_NAME,
                 &VORN_TRANSPORT_UDPv6_RESOLVE_FAILURE_s, name != nullptr ? name : "");
    return false;
}

// Copies from the list fixed at creation, so interfaces that appear later are not reported. The
// shared helper receives the caller's capacity along with the overflow flag and the count to fill
// in.
bool VORN_Transport_UDPv6_get_receive_interfaces_cEA(VORN_Transport_Plugin *plugin, bool *overflowOut,
                                                     int32_t *countOut,
                                                     VORN_Transport_Interface *interfacesOut,
                                                     int32_t capacity) {
    const VORN_Transport_UDPv6 *me = (const VORN_Transport_UDPv6 *)plugin;
    return VORN_Transport_Udp_copyReceiveInterfaces(me->_interfaces, me->_interfacesCount, overflowOut,
                                                    countOut, interfacesOut, capacity);
}

// The plugin pointer is dead after this call, because it points into the record that finalize
// frees.
void VORN_Transport_UDPv6_delete_cEA(VORN_Transport_Plugin *plugin, REDAWorker *) {
    VORN_Transport_UDPv6_finalize((VORN_Transport_UDPv6 *)plugin);
}
