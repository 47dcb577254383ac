// The receive side of the shared-memory transport over a segment whose every octet the input
// chooses: the user data of a mapping (segment header, then the queue) that another
// process may have left corrupt or made hostile.
//
// The input is copied into a buffer of exactly its size, standing for the octets this
// process mapped, so any access outside the mapping is caught by the address sanitizer.
// On it run, as a receiving process does: the writer's and the reader's opening checks, the
// receive loop (non-blocking, so it never waits) with every loan returned, the stuck-head
// snapshots and skip, the drain, and, on a fresh copy, the decision whether a segment taken
// over from a dead creator is reused. Every loop here is bounded by the transport itself.

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "platform/log/log.h"
#include "wire/transports/shmem.h"

namespace {

// A small queue so that inputs of a few hundred octets can hold a whole segment:
// 20 + (15 x 4 + 64 + 190 truncated to 8) + 256 = 588 octets.
VORN_Transport_Plugin *fuzzTransport() {
    static VORN_Transport_Plugin *plugin = [] {
        QAVLog_g_maskTransport.levelMask = 0;  // corrupt input logs on every run: keep quiet
        QAVLog_g_maskReda.levelMask = 0;
        VORN_Transport_Shmem_Property property = VORN_TRANSPORT_SHMEM_PROPERTY_DEFAULT;
        property.parent.properties_bitmap |= VORN_TRANSPORT_PROPERTY_BIT_NONBLOCKING_RECEIVE;
        property.parent.message_size_max = 64;
        property.received_message_count_max = 4;
        property.receive_buffer_size = 256;
        return VORN_Transport_Shmem_newI(&property, nullptr);
    }();
    return plugin;
}

void receiveEverything(VORN_Transport_Plugin *plugin, VORN_Transport_Shmem_RecvResource *resource) {
    // One message per call at most, and a sound queue holds at most messageCountMax: the
    // bound is only there so that a fault shows up as a fuzzer time-out, not here.
    const int32_t callsMax = resource->_queue.messageCountMax + 2;
    for (int32_t i = 0; i < callsMax; ++i) {
        VORN_Transport_Message message = {{0, nullptr}, 0};
        if (plugin->receive_rEA(plugin, &message, nullptr, resource, nullptr) != VORN_TRANSPORT_RECEIVE_OK ||
            message.buffer.length == 0) {
            return;
        }
        // Touch every octet lent: they must all lie in the mapping.
        volatile uint8_t sum = 0;
        for (uint32_t k = 0; k < message.buffer.length; ++k) {
            sum = (uint8_t)(sum + (uint8_t)message.buffer.pointer[k]);
        }
        plugin->return_receive_loan_rEA(plugin, resource, &message, nullptr);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    VORN_Transport_Plugin *plugin = fuzzTransport();
    if (plugin == nullptr || size > 1 << 16) {
        return 0;
    }
    VORN_Transport_Shmem *me = (VORN_Transport_Shmem *)plugin;
    // new[] gives the 16-aligned start a mapping's user data has.
    std::unique_ptr<uint8_t[]> mapping(new uint8_t[size > 0 ? size : 1]);

    // A writer's view, then the reader's, of the segment as found.
    memcpy(mapping.get(), data, size);
    VORN_Transport_Shmem_SegmentHeader *header = nullptr;
    REDAConcurrentQueue writerQueue;
    VORN_Transport_Shmem_openSegmentI(&header, &writerQueue, mapping.get(), (uint32_t)size, 0);

    VORN_Transport_Shmem_RecvResource *resource = new VORN_Transport_Shmem_RecvResource();
    resource->_port = 7410;
    if (VORN_Transport_Shmem_openSegmentI(&resource->_header, &resource->_queue, mapping.get(),
                                          (uint32_t)size, 0) == VORN_TRANSPORT_SHMEM_OPEN_OK) {
        REDAConcurrentQueueSnapshot first;
        const bool haveFirst = REDAConcurrentQueue_getState(&resource->_queue, &first) != 0;
        receiveEverything(plugin, resource);
        REDAConcurrentQueueSnapshot later;
        if (haveFirst && REDAConcurrentQueue_getState(&resource->_queue, &later) &&
            REDAConcurrentQueue_isStuck(&resource->_queue, &first, &later)) {
            VORN_Transport_Shmem_skipStuckMessageI(&resource->_queue, &later);
            receiveEverything(plugin, resource);
        }
        VORN_Transport_Shmem_drainQueueI(&resource->_queue);
    }
    delete resource;

    // The same octets as a segment taken over from a dead creator.
    memcpy(mapping.get(), data, size);
    REDAConcurrentQueue adopted;
    if (VORN_Transport_Shmem_adoptSegmentI(me, &header, &adopted, mapping.get(), (uint32_t)size, 7410)) {
        REDAConcurrentQueueSnapshot drained;
        REDAConcurrentQueue_getState(&adopted, &drained);
    }
    return 0;
}
