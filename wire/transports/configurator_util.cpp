// The set-up of the built-in transports. The three set-ups differ only in the transport they
// create, its default alias and its network address, so all go through one installing helper.

#include "wire/transports/configurator_util.h"

#include <cstring>

#include "platform/log/common_messages.h"
#include "wire/transports/shmem.h"
#include "wire/transports/udpv4.h"
#include "wire/transports/udpv6.h"

namespace {

// Creates the built-in transports and brings them up in a configurator. Each set-up creates its
// plug-in and hands it to one helper, which picks the alias list, calls the common installation
// and deletes the plug-in if that fails. The common installation registers the plug-in first and
// then adds two routes through the handle used for the registration. The shared-memory set-up has
// one step more: it may generate a network address from the class id and host id before
// installing. A failed installation is logged twice, by the common operation and then under the
// name of the set-up that was called.
void QAVNetioConfiguratorUtil_logError(const char *methodName, const QAVLogMessageTemplate *messageTemplate,
                                       const char *text) {
    QAVLog_logIf(QAVLog_g_maskNetio, QAVNetioConfigurator_SUBMODULE, QAVLog_LEVEL_ERROR, methodName,
                 messageTemplate, text);
}

// Sets up a transport just created, under aliasList or else the default alias; deletes it
// when it could not be installed ("!%s\n" with setupText).
VORN_Transport_Plugin *QAVNetioConfiguratorUtil_installCreatedI(
    REDAWeakReference *pluginHandleOut, QAVNetioConfigurator *configurator,
    const QAVNetioAliasList *aliasList, const char *defaultAlias, const QAVNetioAddress *networkAddress,
    VORN_Transport_Plugin *plugin, const char *setupText, const char *methodName, REDAWorker *worker) {
    // Declared outside the if because aliasList may point to it until the installation call below
    // has returned.
    QAVNetioAliasList defaultList{};
    if (aliasList == nullptr) {
        QAVNetioAliasList_append(&defaultList, defaultAlias);
        aliasList = &defaultList;
    }
    // False means that the plug-in was not installed, so the deletion below cannot hit an
    // installed one. A failed route still gives true and keeps the plug-in.
    if (!QAVNetioConfiguratorUtil_setupTransportPlugin(pluginHandleOut, configurator, aliasList,
                                                       networkAddress, nullptr, plugin, worker)) {
        plugin->delete_cEA(plugin, worker);
        QAVNetioConfiguratorUtil_logError(methodName, &QAVLOG_ANY_FAILURE_s, setupText);
        return nullptr;
    }
    return plugin;
}

}  // namespace

bool QAVNetioConfiguratorUtil_setupTransportPlugin(REDAWeakReference *pluginHandleOut,
                                                   QAVNetioConfigurator *configurator,
                                                   const QAVNetioAliasList *aliasList,
                                                   const QAVNetioAddress *networkAddress,
                                                   const QAVNetioAddressRange *range,
                                                   VORN_Transport_Plugin *plugin, REDAWorker *worker) {
    const char *const METHOD_NAME = "QAVNetioConfiguratorUtil_setupTransportPlugin";
    const QAVNetioAliasList emptyList{};
    const QAVNetioAddress zeroAddress{};
    // The route calls need a handle even when the caller wants none, so a local one stands in for
    // it.
    REDAWeakReference localHandle = REDA_WEAK_REFERENCE_INVALID;
    REDAWeakReference *handle = pluginHandleOut != nullptr ? pluginHandleOut : &localHandle;

    // NULL aliases and address are replaced by empty values here, whereas a NULL range is passed
    // on as it is to both route calls.
    if (!QAVNetioConfigurator_installTransportPlugin(
            configurator, handle, plugin, aliasList != nullptr ? aliasList : &emptyList,
            networkAddress != nullptr ? networkAddress : &zeroAddress, worker)) {
        QAVNetioConfiguratorUtil_logError(METHOD_NAME, &QAVLOG_ANY_s, "!install transport plugin");
        return false;
    }
    // From here on the plug-in is installed: a missing route is reported, not undone.
    if (!QAVNetioConfigurator_addDestinationRoute(configurator, plugin->property->classid, range, handle,
                                                  false, worker)) {
        QAVNetioConfiguratorUtil_logError(METHOD_NAME, &QAVLOG_ANY_s, "!add destination route");
    }
    // Tried even when the destination route failed; the two results are independent.
    if (!QAVNetioConfigurator_addEntryportRoute(configurator, range, handle, worker)) {
        QAVNetioConfiguratorUtil_logError(METHOD_NAME, &QAVLOG_ANY_s, "!add entryport route");
    }
    // True even if both routes failed: on false, the helper above would delete a plug-in that is
    // still installed.
    return true;
}

VORN_Transport_Plugin *QAVNetioConfiguratorUtil_setupUDPv4Plugin(
    REDAWeakReference *pluginHandleOut, QAVNetioConfigurator *configurator, QAVClock *clock,
    VORN_Transport_UDPv4_SocketFactory *socketFactory, const QAVNetioAliasList *aliasList,
    const VORN_Transport_UDPv4_Property *property, REDAWorker *worker) {
    const char *const METHOD_NAME = "QAVNetioConfiguratorUtil_setupUDPv4Plugin";
    VORN_Transport_Plugin *plugin = VORN_Transport_UDPv4_newI(property, socketFactory, nullptr, clock);
    // Nothing exists to delete yet, and pluginHandleOut has not been touched.
    if (plugin == nullptr) {
        QAVNetioConfiguratorUtil_logError(METHOD_NAME, &QAVLOG_CREATION_FAILURE_s, "plugin");
        return nullptr;
    }
    return QAVNetioConfiguratorUtil_installCreatedI(pluginHandleOut, configurator, aliasList,
                                                    VORN_TRANSPORT_CLASS_NAME_UDPv4, nullptr, plugin, "setup",
                                                    METHOD_NAME, worker);
}

VORN_Transport_Plugin *QAVNetioConfiguratorUtil_setupUDPv6Plugin(
    REDAWeakReference *pluginHandleOut, QAVNetioConfigurator *configurator, QAVClock *clock,
    VORN_Transport_UDPv6_SocketFactory *socketFactory, const QAVNetioAliasList *aliasList,
    const VORN_Transport_UDPv6_Property *property, REDAWorker *worker) {
    const char *const METHOD_NAME = "QAVNetioConfiguratorUtil_setupUDPv6Plugin";
    VORN_Transport_Plugin *plugin = VORN_Transport_UDPv6_newI(property, socketFactory, nullptr, clock);
    if (plugin == nullptr) {
        QAVNetioConfiguratorUtil_logError(METHOD_NAME, &QAVLOG_CREATION_FAILURE_s, "plugin");
        return nullptr;
    }
    return QAVNetioConfiguratorUtil_installCreatedI(pluginHandleOut, configurator, aliasList,
                                                    VORN_TRANSPORT_CLASS_NAME_UDPv6, nullptr, plugin, "setup",
                                                    METHOD_NAME, worker);
}

VORN_Transport_Plugin *QAVNetioConfiguratorUtil_setupShmemPlugin(
    REDAWeakReference *pluginHandleOut, QAVNetioAddress *networkAddress, QAVNetioConfigurator *configurator,
    uint32_t hostId, QAVClock *clock, const QAVNetioAliasList *aliasList,
    const VORN_Transport_Shmem_Property *property, REDAWorker *worker) {
    const char *const METHOD_NAME = "QAVNetioConfiguratorUtil_setupShmemPlugin";
    VORN_Transport_Plugin *plugin = VORN_Transport_Shmem_newI(property, clock);
    if (plugin == nullptr) {
        QAVNetioConfiguratorUtil_logError(METHOD_NAME, &QAVLOG_CREATION_FAILURE_s, "!plugin");
        return nullptr;
    }
    const QAVNetioAddress zeroAddress{};
    // Works on a copy, so the caller's buffer changes only when an address is generated.
    QAVNetioAddress address = networkAddress != nullptr ? *networkAddress : zeroAddress;
    // A single non-zero octet is enough to keep the caller's address unchanged. When the branch is
    // taken, the copy is all zero, which matters because the generator leaves octets 12 to 15
    // alone.
    if (memcmp(address.octets, zeroAddress.octets, sizeof(address.octets)) == 0) {
        // With an address bit count of 0 this address is the whole address of every
        // shared-memory locator of the host.
        QAVNetioConfiguratorUtil_makeShmemNetworkAddress(&address, (uint32_t)plugin->property->classid,
                                                         hostId, 0, 0, 0);
        // Written before the installation, so the buffer keeps the generated address even if this
        // function then returns NULL.
        if (networkAddress != nullptr) {
            *networkAddress = address;
        }
    }
    return QAVNetioConfiguratorUtil_installCreatedI(pluginHandleOut, configurator, aliasList,
                                                    VORN_TRANSPORT_CLASS_NAME_SHMEM, &address, plugin,
                                                    "!setup", METHOD_NAME, worker);
}

// Spreads the low bits of the five values over twelve octets, each holding 0 to 7. Higher bits are
// dropped without an error, so values that differ only there give the same address: host ids
// 0x12345678 and 0x00000678 both yield 3, 1, 7, 0 in octets 2 to 5.
bool QAVNetioConfiguratorUtil_makeShmemNetworkAddress(QAVNetioAddress *address, uint32_t a, uint32_t b,
                                                      uint32_t c, uint32_t d, uint32_t e) {
    // {value, number of low octal digits}, in octet order.
    const struct {
        uint32_t value;
        int digits;
    } fields[] = {{a, 2}, {b, 4}, {c, 3}, {d, 1}, {e, 2}};
    // Runs on across the fields without a reset, ending at 2 + 4 + 3 + 1 + 2 = 12. Changing one
    // digit count moves every later field, and the sum must not exceed the size of the octet
    // array.
    int octet = 0;
    for (const auto &field : fields) {
        for (int digit = field.digits - 1; digit >= 0; --digit) {
            // Three bits make one octal digit. For b = 668 (octal 1234) the shifts by 9, 6, 3 and
            // 0 leave 1, 2, 3 and 4 after masking.
            address->octets[octet++] = (uint8_t)((field.value >> (3 * digit)) & 7u);
        }
    }
    return true;
}
