#include "pres/tests/ps_group_fakes.h"

#include "platform/reda/cursor.h"
#include "platform/reda/fast_buffer_pool.h"
#include "pres/service/ps_enable.h"
#include "pres/service/ps_local_endpoint.h"
#include "pres/service/ps_neighbours.h"

// A connection pool that owns heap memory, so that the sanitizer reports a group that is
// never deleted.
struct PRESOdbcDatabaseConnectionGroup {
    int32_t connectionCount;
};

namespace prestest {

PsGroupFakes &psGroupFakes() {
    static PsGroupFakes fakes;
    return fakes;
}

}  // namespace prestest

using prestest::psGroupFakes;

PRESOdbcDatabaseConnectionGroup *PRESOdbcDatabaseConnectionGroup_new(void) {
    if (psGroupFakes().failConnectionGroup) {
        return nullptr;
    }
    ++psGroupFakes().connectionGroupsCreated;
    return new PRESOdbcDatabaseConnectionGroup{0};
}

void PRESOdbcDatabaseConnectionGroup_delete(PRESOdbcDatabaseConnectionGroup *group) {
    if (group != nullptr) {
        ++psGroupFakes().connectionGroupsDeleted;
        delete group;
    }
}

bool PRESPsReader_destroyAllConditionsWithCursor(PRESPsService *, void *, REDACursor *readerCursor,
                                                 REDAWorker *) {
    const auto *key = static_cast<const PRESPsServiceEndpointKey *>(REDACursor_getKey(readerCursor));
    if (key == nullptr) {
        return false;
    }
    psGroupFakes().conditionCalls.push_back(key->objectId);
    return key->objectId != psGroupFakes().failConditionsOf;
}

namespace {

void PsGroupFakes_destroyEngineWriters(PRESPsService *service, const PRESPsServiceWriterRW *writer,
                                       uint32_t objectId, REDAWorker *worker) {
    if ((writer->writerFlags & PRES_ENDPOINT_FLAG_ANONYMOUS) != 0 && service->anonWriterService != nullptr) {
        service->anonWriterService->destroyWriter(service->anonWriterService, objectId, worker);
    }
    if ((writer->writerFlags & PRES_ENDPOINT_FLAG_MATCHED) == 0) {
        return;
    }
    for (int32_t i = 0; i < writer->channels.count; ++i) {
        const uint32_t key = objectId + 0x100u * static_cast<uint32_t>(i);
        if (writer->reliable && service->srWriterService != nullptr) {
            service->srWriterService->destroyWriter(service->srWriterService, key, worker);
        }
        if (service->beWriterService != nullptr) {
            service->beWriterService->destroyWriter(service->beWriterService, key, worker);
        }
    }
}

}  // namespace

// As the service's destruction ends: the engine readers or writers and a writer's inline QoS
// buffer gone, the handle
// destroyed, the listener cleared, the group partition reference given back, the record removed, and the
// service's user-endpoint count and the group's endpoint count lowered. (The topic's endpoint count is the
// caller's to restore.)
bool PRESPsService_destroyLocalEndpointWithCursor(PRESPsService *service, int32_t *failReason,
                                                  int32_t endpointClass, void *groupRecord,
                                                  REDACursor *endpointCursor, REDAWorker *worker) {
    const auto *key = static_cast<const PRESPsServiceEndpointKey *>(REDACursor_getKey(endpointCursor));
    if (key == nullptr) {
        return false;
    }
    psGroupFakes().destroyCalls.push_back({endpointClass, key->objectId});
    if (key->objectId == psGroupFakes().failDestroyOf) {
        if (failReason != nullptr) {
            *failReason = psGroupFakes().destroyFailReason;
        }
        return false;
    }
    void *record = REDACursor_modifyReadWriteArea(endpointCursor);
    if (record == nullptr) {
        return false;
    }
    PRESLocalEndpoint *head = endpointClass == 1
                                  ? &static_cast<PRESPsServiceReaderRW *>(record)->handle->head
                                  : &static_cast<PRESPsServiceWriterRW *>(record)->handle->head;
    if (head->state == PRES_ENTITY_STATE_BEING_DESTROYED || head->state == PRES_ENTITY_STATE_DESTROYED) {
        return false;
    }
    REDAWeakReference *partitionWR = nullptr;
    if (endpointClass == 1) {
        auto *reader = static_cast<PRESPsServiceReaderRW *>(record);
        // The engine readers the reader holds go (the state is not asked: tests set it by hand).
        PRESPsService_destroyEngineReaders(service, reader, key->objectId, worker);
        reader->listener = nullptr;
        reader->listenerMask = PRES_LISTENER_MASK_ALL;
        partitionWR = &reader->groupPartitionWR;
    } else {
        auto *writer = static_cast<PRESPsServiceWriterRW *>(record);
        // So do the engine writers of an enabled writer, one per channel and service, and its
        // serialized inline QoS.
        if (head->state == PRES_ENTITY_STATE_ENABLED) {
            PsGroupFakes_destroyEngineWriters(service, writer, key->objectId, worker);
        }
        if (writer->inlineQos[1] != nullptr) {
            REDAFastBufferPool_returnBuffer(service->writerInlineQosPool, writer->inlineQos[1]);
            writer->inlineQos[0] = nullptr;
            writer->inlineQos[1] = nullptr;
        }
        writer->listener = nullptr;
        writer->listenerMask = PRES_LISTENER_MASK_ALL;
        partitionWR = &writer->groupPartitionWR;
    }
    if (!PRESPsService_isNoPartition(partitionWR)) {
        PRESPsQosTable_removePartition(service, partitionWR, worker);
        *partitionWR = REDA_WEAK_REFERENCE_INVALID;
    }
    head->state = PRES_ENTITY_STATE_DESTROYED;
    if (!REDACursor_removeRecord(endpointCursor, nullptr, nullptr)) {
        return false;
    }
    if ((key->objectId & PRES_ENTITY_KIND_BUILTIN_BIT) == 0) {
        --service->count[endpointClass == 1 ? PRES_PS_SERVICE_LOCAL_READER : PRES_PS_SERVICE_LOCAL_WRITER];
    }
    if (endpointClass == 1) {
        --static_cast<PRESPsReaderGroupRW *>(groupRecord)->localEndpointCount;
    } else {
        --static_cast<PRESPsWriterGroupRW *>(groupRecord)->localEndpointCount;
    }
    return true;
}
