#include "pres/tests/ps_group_fakes.h"

#include "platform/reda/cursor.h"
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

bool PRESPsService_enableAllLocalEndpointsInGroupWithCursor(
    PRESPsService *, int32_t groupKind, uint32_t groupObjectId, const PRESSequenceOctet *groupData,
    const REDAWeakReference *groupPartitionWR, const PRESPresentationQosPolicy *groupPresentation,
    const PRESAsynchronousPublisherQosPolicy *asynchronousPublisher, REDAWorker *) {
    prestest::PsGroupFakes::EnableCall call = {};
    call.groupKind = groupKind;
    call.groupObjectId = groupObjectId;
    if (groupData->length > 0) {
        call.groupData.assign(groupData->buffer, groupData->buffer + groupData->length);
    }
    call.partitionWR = *groupPartitionWR;
    call.presentation = *groupPresentation;
    call.hasAsynchronousPublisher = asynchronousPublisher != nullptr;
    if (asynchronousPublisher != nullptr) {
        call.asynchronousPublisher = *asynchronousPublisher;
    }
    psGroupFakes().enableCalls.push_back(call);
    return psGroupFakes().enableAnswer;
}

// As the service's destruction ends: the handle destroyed, the listener cleared, the record
// removed and the group's endpoint count lowered.
bool PRESPsService_destroyLocalEndpointWithCursor(PRESPsService *, int32_t *failReason, int32_t endpointClass,
                                                  void *groupRecord, REDACursor *endpointCursor,
                                                  REDAWorker *) {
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
    if (endpointClass == 1) {
        static_cast<PRESPsServiceReaderRW *>(record)->listener = nullptr;
        static_cast<PRESPsServiceReaderRW *>(record)->listenerMask = PRES_LISTENER_MASK_ALL;
    } else {
        static_cast<PRESPsServiceWriterRW *>(record)->listener = nullptr;
        static_cast<PRESPsServiceWriterRW *>(record)->listenerMask = PRES_LISTENER_MASK_ALL;
    }
    head->state = PRES_ENTITY_STATE_DESTROYED;
    if (!REDACursor_removeRecord(endpointCursor, nullptr, nullptr)) {
        return false;
    }
    if (endpointClass == 1) {
        --static_cast<PRESPsReaderGroupRW *>(groupRecord)->localEndpointCount;
    } else {
        --static_cast<PRESPsWriterGroupRW *>(groupRecord)->localEndpointCount;
    }
    return true;
}

bool PRESPsService_notifyOfGroupDataOrPartitionChange(PRESPsService *, PRESGroup *group,
                                                      const PRESSequenceOctet *groupData,
                                                      const PRESPartitionQosPolicy *partition,
                                                      bool partitionChanged, REDAWorker *) {
    prestest::PsGroupFakes::NotifyCall call = {};
    call.group = group;
    if (groupData->length > 0) {
        call.groupData.assign(groupData->buffer, groupData->buffer + groupData->length);
    }
    if (partition->length > 0) {
        call.partition.assign(partition->buffer, static_cast<size_t>(partition->length));
    }
    call.partitionChanged = partitionChanged;
    psGroupFakes().notifyCalls.push_back(call);
    return psGroupFakes().notifyAnswer;
}
