// The RTPS id generator: the host's ids read once, and a counter that gives every participant
// of the process its own instance number (the first is 1), so that GUID prefixes made from
// (host, process, instance) never repeat within the process.

#include "dds_c/participant/participant_globals.h"
#include "dds_c/types/dds_log.h"
#include "platform/osapi/heap.h"
#include "platform/osapi/host.h"

namespace {

template <typename... Arguments>
void DDSAppIdGenerator_logError(const char *methodName, const QAVLogMessageTemplate *messageTemplate,
                                Arguments... arguments) {
    DDSLog_logIf(DDS_SUBMODULE_MASK_DOMAIN, QAVLog_LEVEL_ERROR, methodName, messageTemplate, arguments...);
}

// Builds the word by value, so the result does not depend on the host's byte order: octets 01 02
// 03 04 give 0x01020304. Widening before the shift keeps an octet of 0x80 or more out of the sign
// bit of an int.
uint32_t DDSAppIdGenerator_bigEndianWord(const uint8_t *octets) {
    return ((uint32_t)octets[0] << 24) | ((uint32_t)octets[1] << 16) | ((uint32_t)octets[2] << 8) |
           (uint32_t)octets[3];
}

}  // namespace

DDS_RtpsAppIdGenerator *DDS_RtpsAppIdGenerator_newI(void) {
    const char *const METHOD_NAME = "DDS_RtpsAppIdGenerator_newI";
    DDS_RtpsAppIdGenerator *generator = NULL;
    if (QAVOsapiHeap_allocateStructure(&generator, DDS_RtpsAppIdGenerator) == NULL) {
        DDSAppIdGenerator_logError(METHOD_NAME, &QAVOSAPI_HEAP_STRUCTURE_FAILURE_d,
                                   (int)sizeof(DDS_RtpsAppIdGenerator));
        return NULL;
    }
    generator->mutex = QAVOsapiSemaphore_new(QAVOsapiSemaphore_KIND_MUTEX, NULL);
    if (generator->mutex == NULL) {
        DDSAppIdGenerator_logError(METHOD_NAME, &DDS_LOG_CREATE_FAILURE_s, "RtpsAppIdGenerator mutex");
        DDS_RtpsAppIdGenerator_deleteI(generator);
        return NULL;
    }
    // Generation increments before it returns, so starting at 0 makes the first number 1 and
    // leaves 0 to mean failure.
    generator->instance_counter = 0;
    // The host, hardware and process ids are written only here, which is why their getters read
    // them without the mutex.
    generator->host_id = QAVOsapiHost_getId();
    QAVOsapiHost_getHWAddress(generator->hardware_address);
    generator->process_id = (uint32_t)QAVOsapiProcess_getId();
    return generator;
}

void DDS_RtpsAppIdGenerator_deleteI(DDS_RtpsAppIdGenerator *generator) {
    if (generator == NULL) {
        return;
    }
    // Deleted before the structure is cleared, as clearing loses the pointer. No thread may still
    // be generating a number.
    QAVOsapiSemaphore_delete(generator->mutex);
    *generator = DDS_RtpsAppIdGenerator{};
    QAVOsapiHeap_freeStructure(generator);
}

uint32_t DDS_RtpsAppIdGenerator_generate_rtps_instance_id(DDS_RtpsAppIdGenerator *generator) {
    const char *const METHOD_NAME = "DDS_RtpsAppIdGenerator_generate_rtps_instance_id";
    if (QAVOsapiSemaphore_take(generator->mutex, NULL) != QAVOsapiSemaphore_STATUS_OK) {
        DDSAppIdGenerator_logError(METHOD_NAME, &DDS_LOG_TAKE_MUTEX_FAILURE);
        return 0;
    }
    // Copied to a local under the mutex, so another thread's increment cannot change the number
    // returned. If giving the mutex back fails, the number is still used up and therefore still
    // returned.
    const uint32_t instance = ++generator->instance_counter;
    if (QAVOsapiSemaphore_give(generator->mutex) != QAVOsapiSemaphore_STATUS_OK) {
        DDSAppIdGenerator_logError(METHOD_NAME, &DDS_LOG_GIVE_MUTEX_FAILURE);
    }
    return instance;
}

// Draws from the same counter as the plain instance id, so each call uses up a number. Process
// 0x1234 with instance 5 gives 0x123405. Only the low 8 bits of the instance and the low 24 of the
// process id survive: instance 257 gives the same low byte as instance 1.
uint32_t DDS_RtpsAppIdGenerator_generate_mac_instance_id(DDS_RtpsAppIdGenerator *generator) {
    const uint32_t instance = DDS_RtpsAppIdGenerator_generate_rtps_instance_id(generator);
    return (generator->process_id << 8) | (instance & 0xffu);
}

uint32_t DDS_RtpsAppIdGenerator_get_host_idI(const DDS_RtpsAppIdGenerator *generator) {
    return generator->host_id;
}

uint32_t DDS_RtpsAppIdGenerator_get_process_idI(const DDS_RtpsAppIdGenerator *generator) {
    return generator->process_id;
}

uint32_t DDS_RtpsAppIdGenerator_get_hardware_address_highI(const DDS_RtpsAppIdGenerator *generator) {
    return DDSAppIdGenerator_bigEndianWord(&generator->hardware_address[0]);
}

// Reads octets 4 to 7, so the hardware address must hold at least 8 octets; the high word takes
// the first four.
uint32_t DDS_RtpsAppIdGenerator_get_hardware_address_lowI(const DDS_RtpsAppIdGenerator *generator) {
    return DDSAppIdGenerator_bigEndianWord(&generator->hardware_address[4]);
}

// Application 0x12 with instance 3 gives 0x1203. The instance is not masked here, so it must be at
// most 0xff to stay out of the application's bits, whose top 8 are shifted out. The result is
// negative when bit 31 ends up set.
int32_t DDS_RtpsAppIdGenerator_get_thread_identityI(uint32_t applicationId, uint32_t instanceId) {
    return (int32_t)((applicationId << 8) | instanceId);
}
