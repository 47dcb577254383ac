// Stand-ins for what local endpoint creation calls on subsystems not built yet: the writer's
// immutable inline-QoS serialization takes a buffer of the given pool, writes an empty
// parameter list into it and stores it, as the write path does, and records each call.

#include "pres/tests/ps_endpoint_fakes.h"

#include <cstdint>
#include <cstring>

#include "platform/reda/fast_buffer_pool.h"
#include "pres/service/ps_local_endpoint.h"
#include "pres/service/ps_neighbours.h"

namespace prestest {

PsEndpointFakes g_psEndpointFakes;

}  // namespace prestest

bool PRESPsWriter_serializeImmutableInlineQos(PRESPsServiceWriterRW *writer, const char *topicName,
                                              void *inlineQos[2], REDAFastBufferPool *pool, int32_t zero,
                                              void *endpointData, void *typeSupportData, REDAWorker *worker) {
    (void)zero;
    (void)endpointData;
    (void)worker;
    prestest::PsEndpointFakes &fakes = prestest::g_psEndpointFakes;
    fakes.inlineQosCalls.push_back({writer, topicName != nullptr ? topicName : "", typeSupportData});
    if (!fakes.inlineQosAnswer || pool == nullptr) {
        return false;
    }
    void *buffer = REDAFastBufferPool_getBuffer(pool);
    if (buffer == nullptr) {
        return false;
    }
    // An empty parameter list: the sentinel alone, {length, buffer} as the real one is kept.
    static const unsigned char SENTINEL[4] = {0x01, 0x00, 0x00, 0x00};
    memcpy(buffer, SENTINEL, sizeof(SENTINEL));
    inlineQos[0] = reinterpret_cast<void *>(static_cast<intptr_t>(sizeof(SENTINEL)));
    inlineQos[1] = buffer;
    return true;
}
