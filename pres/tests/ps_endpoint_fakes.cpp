// Stand-ins for what local endpoint creation calls on subsystems not built yet: the writer's
// immutable inline-QoS serialization takes a buffer of the given pool and stores it, as the
// write path does, and records each call for the tests.

#include "pres/tests/ps_endpoint_fakes.h"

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
    inlineQos[0] = buffer;
    inlineQos[1] = buffer;
    return true;
}
