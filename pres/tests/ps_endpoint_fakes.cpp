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

// The status-state initializers belong with the listener chain's code; until that is merged
// here, these stand in for them, doing what their declaration says. They go with that merge.
namespace {

void PsEndpointFakes_clearHandle(PRESInstanceHandle *handle) {
    *handle = PRES_INSTANCE_HANDLE_NIL;
}

void PsEndpointFakes_initializeIncompatibleQos(PRESIncompatibleQosStatus *status) {
    *status = PRESIncompatibleQosStatus{};
    for (int32_t i = 0; i < PRES_QOS_POLICY_COUNT; ++i) {
        status->policies[i].policyId = PRES_INCOMPATIBLE_QOS_POLICY_IDS[i];
    }
}

}  // namespace

void PRESPsWriterStatusState_initialize(PRESPsWriterStatusState *state) {
    *state = PRESPsWriterStatusState{};
    state->deadlineChanged = 1;
    state->deadlineCheckWord = 1;
    PsEndpointFakes_clearHandle(&state->offeredDeadlineMissed.lastInstanceHandle);
    PsEndpointFakes_initializeIncompatibleQos(&state->offeredIncompatibleQos);
    PsEndpointFakes_clearHandle(&state->reliableReaderActivity.lastHandle);
    PsEndpointFakes_clearHandle(&state->publicationMatched.lastHandle);
    state->reliableWriterCache.lastKind = -1;
    for (int32_t i = 0; i < PRES_RELIABLE_QUEUE_EVENT_KIND_COUNT; ++i) {
        state->reliableWriterCache.events[i].kind = i;
    }
    for (PRESInstanceHandle &handle : state->furtherInstanceHandles) {
        PsEndpointFakes_clearHandle(&handle);
    }
}

void PRESPsReaderStatusState_initialize(PRESPsReaderStatusState *state) {
    *state = PRESPsReaderStatusState{};
    state->deadlineChanged = 1;
    PsEndpointFakes_clearHandle(&state->requestedDeadlineMissed.lastInstanceHandle);
    PsEndpointFakes_initializeIncompatibleQos(&state->requestedIncompatibleQos);
    PsEndpointFakes_clearHandle(&state->sampleRejected.lastInstanceHandle);
    PsEndpointFakes_clearHandle(&state->livelinessChanged.lastHandle);
    PsEndpointFakes_clearHandle(&state->subscriptionMatched.lastHandle);
    for (PRESInstanceHandle &handle : state->furtherInstanceHandles) {
        PsEndpointFakes_clearHandle(&handle);
    }
}
