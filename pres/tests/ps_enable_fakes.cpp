/*
 * Records what an enabling hands to its class-specific step, then carries out the part of that
 * step the enabling's completion reads. The template copies the inputs into a ClassCall, attaches
 * the endpoint to its type plug-in, marks the handle enabled and writes the flags, lease and
 * liveliness kind back into the enabling. The log and the object id told to fail live in one
 * static object behind psEnableFakes(), which outlives a single test, so reset() has to run
 * between tests.
 */
#include "pres/tests/ps_enable_fakes.h"

#include "platform/osapi/semaphore.h"

#include <cstring>

#include "pres/service/ps_enable.h"
#include "pres/service/ps_local_endpoint.h"
#include "pres/service/ps_neighbours.h"
#include "pres/service/ps_remote_endpoint.h"

namespace prestest {

PsEnableFakes &psEnableFakes() {
    static PsEnableFakes fakes;
    return fakes;
}

void PsEnableFakes::reset() {
    classCalls.clear();
    failEnableOf = 0;
}

}  // namespace prestest

using prestest::psEnableFakes;

namespace {

// What both class stand-ins do, on the record's common fields.
template <typename Record>
bool PsEnableFakes_enable(PRESPsService *service, PRESPsServiceEndpointEnabling *enabling, Record *record,
                          const PRESPresentationQosPolicy &presentation, uint32_t flags,
                          int32_t assertedAsRemote, const QAVClockTime &lease, int32_t livelinessKind,
                          REDAWorker *worker) {
    // Value-initialised, so asynchronousPublisher and endpointData read as zero and null in a call
    // that does not fill them.
    prestest::PsEnableFakes::ClassCall call = {};
    call.endpointClass = enabling->endpointClass;
    call.objectId = enabling->guid.objectId;
    if (enabling->groupData->length > 0) {
        call.groupData.assign(reinterpret_cast<const char *>(enabling->groupData->buffer),
                              enabling->groupData->length);
    }
    call.partitionWR = *enabling->groupPartitionWR;
    call.presentation = presentation;
    call.hasAsynchronousPublisher = enabling->asynchronousPublisher != nullptr;
    if (enabling->asynchronousPublisher != nullptr) {
        call.asynchronousPublisher = *enabling->asynchronousPublisher;
    }
    call.hasExclusiveArea = enabling->recordExclusiveArea != nullptr;
    const bool fail = enabling->guid.objectId == psEnableFakes().failEnableOf;
    if (!fail) {
        PRESTypePluginEndpointInfo info = {};
        PRESPsService_initializeEndpointInfo(&info, enabling->endpointClass, &enabling->guid,
                                             &record->propertyList, record->typeSupportData,
                                             record->handle->userObject);
        void *endpointData = nullptr;
        if (!PRESPsService_attachEndpointToTypePlugin(
                service, record->typePlugin, &record->handle->topicWR, &info, &endpointData,
                "PRESPsService_enableLocalEndpointWithCursor", worker)) {
            // A refused attachment is logged too, with endpointData still null.
            psEnableFakes().classCalls.push_back(call);
            return false;
        }
        call.endpointData = endpointData;
    }
    psEnableFakes().classCalls.push_back(call);
    if (fail) {
        return false;
    }
    record->handle->head.state = PRES_ENTITY_STATE_ENABLED;
    // The low six bits decide: 0xfc gives 0x3c and is not announced, while 0xc2 gives 0x02 and is.
    // matched then needs announce, and assertAsRemote needs matched, so the order of these lines
    // matters.
    const uint32_t kind = enabling->entityKind & 0x3fu;
    enabling->announce = kind != 0x3c && kind != 0x3d;
    enabling->matched = (flags & PRES_PS_SERVICE_ENDPOINT_FLAG_MATCHED) != 0 && enabling->announce;
    enabling->assertAsRemote = enabling->matched && assertedAsRemote != 0;
    enabling->livelinessLeaseDuration = lease;
    enabling->livelinessKind = livelinessKind;
    return true;
}

}  // namespace

