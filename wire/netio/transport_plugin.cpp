/*
 * Supplies what transports share behind the plug-in table: class names, a check of the property
 * head, table entries that simply succeed, and the sizing of receive buffers. The functions keep
 * no state between calls and work from their arguments alone.
 */
#include "wire/netio/transport_plugin.h"

#include "platform/log/common_messages.h"

const char *const VORN_TRANSPORT_CLASS_NAME_UDPv4 = "udpv4";
const char *const VORN_TRANSPORT_CLASS_NAME_UDPv6 = "udpv6";
const char *const VORN_TRANSPORT_CLASS_NAME_SHMEM = "shmem";

// The property must not be NULL. A failed check only clears ok, so a later check that passes
// cannot hide it; message_size_max and the interface lists are not looked at.
bool VORN_Transport_Property_verify(const VORN_Transport_Property *property) {
    const char *const METHOD_NAME = "VORN_Transport_Property_verify";
    bool ok = true;

    if (property->classid == VORN_TRANSPORT_CLASSID_INVALID) {
        QAVLog_logIf(QAVLog_g_maskTransport, VORN_TRANSPORT_PLUGIN_SUBMODULE, QAVLog_LEVEL_WARNING,
                     METHOD_NAME, &QAVLOG_ANY_FAILURE_s, "invalid classid");
        ok = false;
    }
    if (property->gather_send_buffer_count_max < VORN_TRANSPORT_PROPERTY_GATHER_SEND_BUFFER_COUNT_MIN) {
        // A plain debug line, without a line end of its own.
        if (QAVLog_isEnabled(QAVLog_g_maskTransport, VORN_TRANSPORT_PLUGIN_SUBMODULE, QAVLog_LEVEL_WARNING)) {
            // QAVLog_print takes no mask or level, so the test around it does the filtering.
            QAVLog_print("%s: gather_send_buffer_count_max %d < min %d", METHOD_NAME,
                         property->gather_send_buffer_count_max,
                         VORN_TRANSPORT_PROPERTY_GATHER_SEND_BUFFER_COUNT_MIN);
        }
        ok = false;
    }
    // Both ends are allowed: 0 and 128 pass, -1 and 129 fail.
    if (property->address_bit_count < 0 ||
        property->address_bit_count > VORN_TRANSPORT_PROPERTY_ADDRESS_BIT_COUNT_MAX) {
        QAVLog_logIf(QAVLog_g_maskTransport, VORN_TRANSPORT_PLUGIN_SUBMODULE, QAVLog_LEVEL_WARNING,
                     METHOD_NAME, &QAVLOG_INVALID_s, "address_bit_count");
        ok = false;
    }
    return ok;
}

// Reads none of its arguments, so the resource stays as it is.
bool VORN_Transport_Plugin_unshareSendResourceTrue(VORN_Transport_Plugin *, VORN_Transport_SendResource,
                                                   const QAVNetioAddress *, uint32_t, int32_t) {
    return true;
}

bool VORN_Transport_Plugin_unshareRecvResourceTrue(VORN_Transport_Plugin *, VORN_Transport_RecvResource,
                                                   uint32_t, const QAVNetioAddress *, int32_t) {
    return true;
}

bool VORN_Transport_Plugin_reservedTrue(VORN_Transport_Plugin *) {
    return true;
}

int32_t VORN_Transport_Plugin_getReceiveSizeMax(const VORN_Transport_Plugin *plugin) {
    const VORN_Transport_Property *property = plugin->property;
    const bool udp = property->classid == VORN_TRANSPORT_CLASSID_UDPv4 ||
                     property->classid == VORN_TRANSPORT_CLASSID_UDPv6;
    // Raises the size, never lowers it: a UDP message_size_max of 9216 gives 65527, while 9216 on
    // another class stays 9216.
    if (udp && property->message_size_max < VORN_TRANSPORT_UDP_RECEIVE_SIZE_MAX) {
        return VORN_TRANSPORT_UDP_RECEIVE_SIZE_MAX;
    }
    return property->message_size_max;
}
