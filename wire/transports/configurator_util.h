#pragma once
// Bringing up the built-in transports in a participant's network I/O configurator: one
// operation per built-in transport creates it (default or given property) and installs it
// under a default or given alias list; a common operation installs any plug-in and adds its
// destination and entry-port routes.
//
// The participant calls them in the order shared memory, UDPv4, UDPv6 (for the transports
// its mask selects) with the alias lists "builtin.shmem", "builtin.udpv4" and
// "builtin.udpv6", then QAVNetioConfigurator_addDefaultRoutes. The configurator puts each
// plug-in's class name first in its alias list.
//
// A transport whose installation fails is deleted again. Once installed, a transport stays
// installed and is returned even when a route could not be added (logged): a caller that
// deletes it must first uninstall it (QAVNetioConfigurator_uninstallTransportPlugin).
// Every log statement uses QAVLog_g_maskNetio with QAVNetioConfigurator_SUBMODULE, at error
// level.

#include <cstdint>

#include "platform/reda/weak_reference.h"
#include "wire/netio/address.h"
#include "wire/netio/alias_list.h"
#include "wire/netio/configurator.h"
#include "wire/netio/transport_plugin.h"

struct QAVClock;
struct REDAWorker;
struct VORN_Transport_Shmem_Property;
struct VORN_Transport_UDPv4_Property;
struct VORN_Transport_UDPv4_SocketFactory;
struct VORN_Transport_UDPv6_Property;
struct VORN_Transport_UDPv6_SocketFactory;

// Installs the plug-in (aliasList NULL: empty; networkAddress NULL: 16 zero octets;
// pluginHandleOut NULL: not returned) and adds its destination route and entry-port route
// over the range (NULL: the range of the network address). FALSE ("!install transport
// plugin") only when the installation failed; a failed route is logged ("!add destination
// route", "!add entryport route") and the result stays TRUE.
bool QAVNetioConfiguratorUtil_setupTransportPlugin(REDAWeakReference *pluginHandleOut,
                                                   QAVNetioConfigurator *configurator,
                                                   const QAVNetioAliasList *aliasList,
                                                   const QAVNetioAddress *networkAddress,
                                                   const QAVNetioAddressRange *range,
                                                   VORN_Transport_Plugin *plugin, REDAWorker *worker);

// Creates the UDPv4 transport (property NULL: the defaults; socketFactory NULL: the default
// one; the default interface listener; the clock) and sets it up with the alias list
// ("udpv4" when NULL), the all-zero network address and the default range. The plug-in, or
// NULL: "!create plugin" when creation failed, "!setup" when the installation failed (the
// transport is then deleted).
VORN_Transport_Plugin *QAVNetioConfiguratorUtil_setupUDPv4Plugin(
    REDAWeakReference *pluginHandleOut, QAVNetioConfigurator *configurator, QAVClock *clock,
    VORN_Transport_UDPv4_SocketFactory *socketFactory, const QAVNetioAliasList *aliasList,
    const VORN_Transport_UDPv4_Property *property, REDAWorker *worker);

// The same for the UDPv6 transport ("udpv6" when no alias list is given).
VORN_Transport_Plugin *QAVNetioConfiguratorUtil_setupUDPv6Plugin(
    REDAWeakReference *pluginHandleOut, QAVNetioConfigurator *configurator, QAVClock *clock,
    VORN_Transport_UDPv6_SocketFactory *socketFactory, const QAVNetioAliasList *aliasList,
    const VORN_Transport_UDPv6_Property *property, REDAWorker *worker);

// Creates the shared-memory transport (property NULL: the defaults; the clock) and sets it
// up with the alias list ("shmem" when NULL), the network address and its range. A network
// address that is NULL or all zero is generated from the transport's class id and the host
// id (the first word of the participant's GUID prefix): processes on one host whose host ids
// agree in their low twelve bits share it. A given buffer receives the generated address. The
// plug-in, or NULL: "!create !plugin" when creation failed, "!!setup" when the installation
// failed (the transport is then deleted).
VORN_Transport_Plugin *QAVNetioConfiguratorUtil_setupShmemPlugin(
    REDAWeakReference *pluginHandleOut, QAVNetioAddress *networkAddress, QAVNetioConfigurator *configurator,
    uint32_t hostId, QAVClock *clock, const QAVNetioAliasList *aliasList,
    const VORN_Transport_Shmem_Property *property, REDAWorker *worker);

// The shared-memory network address: one octal digit per octet, most significant first:
// octets 0-1 the two low octal digits of a, 2-5 the four of b, 6-8 the three of c, 9 the low
// digit of d, 10-11 the two of e. Octets 12 to 15 are not written. TRUE.
bool QAVNetioConfiguratorUtil_makeShmemNetworkAddress(QAVNetioAddress *address, uint32_t a, uint32_t b,
                                                      uint32_t c, uint32_t d, uint32_t e);
