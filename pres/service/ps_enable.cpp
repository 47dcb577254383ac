// Enabling local writers and readers. The entry and the group walk find the endpoint's record
// and copy the group's settings; the common steps check and prepare the record, hand it to the
// writer or reader steps, and the completion announces the enabled endpoint: the minimum lease,
// the link event, the local endpoint config listener and, for endpoints matched among the
// service's own, the assertion as a remote endpoint.

#include "pres/service/ps_enable.h"

#include <cstddef>
#include <cstring>

#include "commend/facade/facade.h"
#include "platform/log/common_messages.h"
#include "platform/osapi/heap.h"
#include "platform/reda/cursor.h"
#include "platform/reda/worker.h"
#include "pres/participant/participant_internal.h"
#include "pres/participant/topic.h"
#include "pres/service/ps_liveliness.h"
#include "pres/service/ps_neighbours.h"
#include "pres/service/ps_remote_endpoint.h"
#include "pres/service/ps_service_internal.h"

// Logged when the participant holds no usable type plug-in data for the topic; the attach then
// stops before the plug-in is called.
const QAVLogMessageTemplate PRES_PS_SERVICE_LOOKUP_PARTICIPANT_DATA_FAILURE = {
    0x020D6001, "Could not lookup participant data\n"};
const QAVLogMessageTemplate PRES_PS_SERVICE_ATTACH_TYPE_PLUGIN_FAILURE = {
    0x020D6002, "failed to attach endpoint to typePlugin\n"};

// PRESPsService_initializeEndpointInfo casts a property sequence's entries straight to
// PRESPropertyEntry instead of copying them. Equal size keeps array steps aligned and equal
// offsets keep each field in place, so a change to only one of the two structs stops the build
// here.
static_assert(sizeof(PRESProperty) == sizeof(PRESPropertyEntry) &&
                  offsetof(PRESProperty, name) == offsetof(PRESPropertyEntry, name) &&
                  offsetof(PRESProperty, value) == offsetof(PRESPropertyEntry, value) &&
                  offsetof(PRESProperty, propagate) == offsetof(PRESPropertyEntry, propagate),
              "a property sequence's entries are read as a type plug-in's property list");

namespace {

// Both states refuse enabling: an endpoint whose destruction has begun must not be enabled again,
// even though its record can still be found.
bool PRESPsEnable_isDestroyed(int32_t state) {
    return state == PRES_ENTITY_STATE_BEING_DESTROYED || state == PRES_ENTITY_STATE_DESTROYED;
}

// The class of an entity kind: 2 writers, 1 readers, 0 no local endpoint.
int32_t PRESPsEnable_classOfKind(uint32_t objectId) {
    // The kind is derived from the object id alone, so no record is needed. The 0 result makes the
    // entry point fail before it opens a cursor.
    switch (PRESPsService_getEndpointKind(objectId)) {
        case PRES_ENDPOINT_KIND_WRITER:
            return PRES_PS_SERVICE_ENDPOINT_CLASS_WRITER;
        case PRES_ENDPOINT_KIND_READER:
            return PRES_PS_SERVICE_ENDPOINT_CLASS_READER;
        default:
            return 0;
    }
}

const char *PRESPsEnable_endpointTableName(int32_t endpointClass) {
    return endpointClass == PRES_PS_SERVICE_ENDPOINT_CLASS_WRITER ? PRES_PS_SERVICE_WRITER_TABLE
                                                                  : PRES_PS_SERVICE_READER_TABLE;
}

// Any class other than the writer's falls through to the reader table, so a caller has to rule out
// other values first. The entry, the group walk's caller and the common function each do so.
const PRESPsServiceTable *PRESPsEnable_endpointTable(PRESPsService *service, int32_t endpointClass) {
    return endpointClass == PRES_PS_SERVICE_ENDPOINT_CLASS_WRITER ? &service->writerTable
                                                                  : &service->readerTable;
}

// Frees an enabling with the class-specific steps' heap blocks.
void PRESPsEnable_free(PRESPsServiceEndpointEnabling *enabling) {
    // The loop variable is a reference to the slot, so the slot itself is cleared after its block
    // is freed. Failed enablings also end here, possibly before the class-specific steps ran, so
    // each slot must hold either NULL or a block this function may free.
    for (void *&block : enabling->temporaries) {
        if (block != nullptr) {
            QAVOsapiHeap_freeBlock(block, 0, "QAVOsapiHeap_freeArray", QAVOsapiHeap_TAG_ARRAY);
            block = nullptr;
        }
    }
    // The structure goes last, because the temporaries array is stored inside it.
    QAVOsapiHeap_freeBlock(enabling, 0, "QAVOsapiHeap_freeStructure", QAVOsapiHeap_TAG_STRUCTURE);
}

// Finishes the record's read-write area on exits that still hold it.
class PRESPsEnableRecordClaim {
public:
    // Takes over an area that REDACursor_modifyReadWriteArea has already opened on the cursor.
    // Copying is deleted because two claims on one cursor would finish the same area twice.
    explicit PRESPsEnableRecordClaim(REDACursor *cursor) : cursor_(cursor) {}
    PRESPsEnableRecordClaim(const PRESPsEnableRecordClaim &) = delete;
    PRESPsEnableRecordClaim &operator=(const PRESPsEnableRecordClaim &) = delete;
    ~PRESPsEnableRecordClaim() { release(); }
    // Clearing the pointer makes a second call do nothing, so an explicit release followed by the
    // destructor finishes the area once.
    void release() {
        if (cursor_ != nullptr) {
            REDACursor_finishReadWriteArea(cursor_);
            cursor_ = nullptr;
        }
    }

private:
    REDACursor *cursor_;
};

// The completion steps, after the class-specific steps enabled the handle and the caller finished
// its cursors: the listener and the assertion reach the service's tables through their own.
void PRESPsEnable_complete(PRESPsService *service, PRESPsServiceEndpointEnabling &enabling,
                           const char *methodName, REDAWorker *worker) {
    const QAVClockTime infinite = QAVClockTime_INFINITE;
    // Returns no result to its caller: the endpoint is already enabled by now, so a failed step is
    // logged and the following steps still run.
    if (!PRESPsService_updateMinLeaseDuration(service, &infinite, &enabling.livelinessLeaseDuration,
                                              enabling.endpointClass, enabling.livelinessKind, worker)) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_ANY_FAILURE_s, "updateMinLeaseDuration");
    }

    // The event carries the endpoint's weak reference and kind by value, not a pointer to the
    // enabling, which is freed as soon as the completion returns. Both times are zero, so no delay
    // is asked for. A service without a facade or event generator logs the same failure as a
    // refused post.
    if (enabling.matched) {
        unsigned char storage[QAVEventGenerator_STORAGE_SIZE] = {};
        static_assert(sizeof(PRESPsServiceLinkEventStorage) <= sizeof(storage),
                      "the link event storage holds the endpoint's reference and kind");
        PRESPsServiceLinkEventStorage link = {enabling.endpointWR, enabling.entityKind};
        // Copied as bytes into the zeroed generic buffer that postEvent takes; the assertion above
        // stops the build if the link data outgrows that buffer.
        memcpy(storage, &link, sizeof(link));
        QAVEventGenerator *generator = service->facade != nullptr ? service->facade->eventGenerator : nullptr;
        if (generator == nullptr ||
            !generator->postEvent(generator, &QAVClockTime_ZERO, &QAVClockTime_ZERO,
                                  &service->eventListeners.linkToRemoteEndpoint, storage, 0)) {
            PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_ADD_FAILURE_s, "event");
        }
    }

    // Both the listener and its slot are optional. The property goes out as an untyped pointer
    // into the enabling, so it is valid only during the call: the enabling is freed right after
    // its completion.
    auto *listener = static_cast<PRESLocalEndpointConfigListener *>(service->localEndpointConfigListener);
    const void *property = enabling.endpointClass == PRES_PS_SERVICE_ENDPOINT_CLASS_WRITER
                               ? static_cast<const void *>(&enabling.writerProperty)
                               : static_cast<const void *>(&enabling.readerProperty);
    if (listener != nullptr && listener->onEndpointEnabled != nullptr) {
        listener->onEndpointEnabled(listener, &enabling.guid, property, worker);
    }

    if (enabling.assertAsRemote) {
        // Starts as the general error so that a failure which sets no reason is still logged. Only
        // PRES_RETCODE_ENTITY_IGNORED is passed over silently, since an ignored endpoint is an
        // expected outcome here.
        int32_t failReason = PRES_RETCODE_ERROR;
        const PRESPsServiceRemoteEndpointKey key = {enabling.guid.prefix.hostId, enabling.guid.prefix.appId,
                                                    enabling.guid.prefix.instanceId, enabling.guid.objectId};
        if (!PRESPsService_assertRemoteEndpoint(&service->base, &failReason, &key,
                                                enabling.remoteEndpointProperty, worker) &&
            failReason != PRES_RETCODE_ENTITY_IGNORED) {
            PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_ASSERT_FAILURE_s, "remote endpoint");
        }
    }
}

// The steps of PRESPsService_enableLocalEndpointWithCursor on one enabling record.
bool PRESPsEnable_run(PRESPsService *service, PRESPsServiceEndpointEnabling &enabling, int32_t endpointClass,
                      const char *tableName, const PRESSequenceOctet *groupData,
                      const REDAWeakReference *groupPartitionWR,
                      const PRESPresentationQosPolicy *groupPresentation,
                      const PRESAsynchronousPublisherQosPolicy *asynchronousPublisher, REDACursor *cursor,
                      const char *methodName, REDAWorker *worker) {
    // Order matters in these steps: the state is checked before anything in the record is changed,
    // and the fields the writer or reader steps receive in the enabling are filled before those
    // steps are called.
    const bool isWriter = endpointClass == PRES_PS_SERVICE_ENDPOINT_CLASS_WRITER;
    enabling.endpointClass = endpointClass;
    // Taken before the record is touched, so a missing facade, a missing clock or a failed reading
    // leaves the endpoint as it was.
    QAVClock *clock = service->facade != nullptr ? service->facade->clock : nullptr;
    if (clock == nullptr || !clock->getTime(clock, &enabling.enableTime)) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_GET_FAILURE_s, "time");
        return false;
    }

    void *record = REDACursor_modifyReadWriteArea(cursor);
    if (record == nullptr) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &REDA_TABLE_MODIFY_FAILURE_s, tableName);
        return false;
    }
    // From here on each return, successful or not, finishes the read-write area through the
    // claim's destructor. The class-specific steps below therefore run while the area is still
    // open.
    PRESPsEnableRecordClaim claim(cursor);
    enabling.readOnlyArea = static_cast<const PRESPsServiceEndpointRO *>(REDACursor_getReadOnlyArea(cursor));
    if (enabling.readOnlyArea == nullptr) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &PRES_PARTICIPANT_GET_READ_ONLY_AREA_FAILURE_s,
                          tableName);
        return false;
    }
    auto *writer = isWriter ? static_cast<PRESPsServiceWriterRW *>(record) : nullptr;
    auto *reader = isWriter ? nullptr : static_cast<PRESPsServiceReaderRW *>(record);
    PRESLocalEndpoint &head = isWriter ? writer->handle->head : reader->handle->head;
    // Enabling twice counts as success and changes nothing in the record. This lets the group walk
    // pass over endpoints that were enabled earlier without reporting a failure.
    if (head.state == PRES_ENTITY_STATE_ENABLED) {
        return true;
    }
    if (PRESPsEnable_isDestroyed(head.state)) {
        PRESPsService_log(QAVLog_LEVEL_LOCAL, methodName, &QAVLOG_ALREADY_DESTROYED_s, tableName);
        return false;
    }
    enabling.key = static_cast<const PRESPsServiceEndpointKey *>(REDACursor_getKey(cursor));
    if (enabling.key == nullptr) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &PRES_PARTICIPANT_GET_KEY_FAILURE_s, tableName);
        return false;
    }
    PRESParticipant *participant = service->participant;
    // A pointer into the handle, not a copy: the lookup below gets the handle's own topicTypeWR to
    // work on, while the topic's reference is only read. If the lookup fails, the endpoint is not
    // enabled.
    REDAWeakReference *topicTypeWR = isWriter ? &writer->handle->topicTypeWR : &reader->handle->topicTypeWR;
    const REDAWeakReference *topicWR = isWriter ? &writer->handle->topicWR : &reader->handle->topicWR;
    if (!PRESParticipant_getTopicTypeWR(participant, topicTypeWR, topicWR, worker)) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_ANY_FAILURE_s, "topic enabled");
        return false;
    }
    // The group's presentation is stored in the record before the class-specific steps receive it.
    // A failure further down does not take the copy back; a later attempt writes it again.
    if (isWriter) {
        writer->groupPresentation = *groupPresentation;
    } else {
        reader->groupPresentation = *groupPresentation;
    }
    enabling.recordExclusiveArea = REDACursor_getRecordExclusiveArea(cursor);
    if (enabling.recordExclusiveArea == nullptr) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &REDA_TABLE_MODIFY_FAILURE_s, tableName);
        return false;
    }
    enabling.endpointWR = isWriter ? writer->handle->recordWR : reader->handle->recordWR;
    enabling.guid = head.guid;
    // Keeps the lowest octet of the object id: 0x00000103 gives 0x03.
    enabling.entityKind = head.guid.objectId & 0xffu;
    // These pointers are borrowed from the caller, like the key and read-only area from the
    // cursor. When one endpoint is enabled they point at locals of PRESPsEnable_withCursors, which
    // are gone before the completion runs, so the completion steps must not read them.
    enabling.groupData = groupData;
    enabling.groupPartitionWR = groupPartitionWR;
    enabling.asynchronousPublisher = isWriter ? asynchronousPublisher : nullptr;

    // The record stays positioned and open for both variants. Their result decides whether the
    // enabling can be queued for completion at all.
    const bool classOk =
        isWriter ? PRESPsService_enableLocalWriterWithCursor(service, &enabling, cursor, writer, worker)
                 : PRESPsService_enableLocalReaderWithCursor(service, &enabling, cursor, reader, worker);
    return classOk;
}

// The entry's steps inside the service's area: the endpoint's and its group's records, the
// group's settings copied, then the common steps on the endpoint's cursor.
bool PRESPsEnable_withCursors(PRESPsService *service, int32_t endpointClass, PRESLocalEndpoint *endpoint,
                              PRESPsEnableCompletions *completions, const char *methodName,
                              REDAWorker *worker) {
    const bool isWriter = endpointClass == PRES_PS_SERVICE_ENDPOINT_CLASS_WRITER;
    const char *tableName = PRESPsEnable_endpointTableName(endpointClass);
    const char *groupTableName =
        isWriter ? PRES_PS_SERVICE_WRITER_GROUP_TABLE : PRES_PS_SERVICE_READER_GROUP_TABLE;
    // Declared before the two record claims, so on every exit the claims are destroyed first and
    // finish their areas while the cursors still exist.
    PRESPsServiceCursorStack cursors;
    REDACursor *cursor = cursors.push(PRESPsService_startCursor(
        PRESPsEnable_endpointTable(service, endpointClass), 0, tableName, true, methodName, worker));
    if (cursor == nullptr) {
        return false;
    }
    REDACursor *groupCursor = cursors.push(
        PRESPsService_startCursor(isWriter ? &service->writerGroupTable : &service->readerGroupTable, 0,
                                  groupTableName, true, methodName, worker));
    if (groupCursor == nullptr) {
        return false;
    }
    // The cast from the common endpoint to the writer or reader works only while the common head
    // is the first member of both handles. The class must match the handle's real type, which is
    // why the entry derives it from the endpoint's own object id.
    const REDAWeakReference *recordWR = isWriter ? &reinterpret_cast<PRESPsWriter *>(endpoint)->recordWR
                                                 : &reinterpret_cast<PRESPsReader *>(endpoint)->recordWR;
    if (!REDACursor_gotoWeakReference(cursor, nullptr, recordWR)) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &REDA_TABLE_GOTO_WR_FAILURE_s, tableName);
        return false;
    }
    void *record = REDACursor_modifyReadWriteArea(cursor);
    if (record == nullptr) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &REDA_TABLE_MODIFY_FAILURE_s, tableName);
        return false;
    }
    PRESPsEnableRecordClaim endpointClaim(cursor);
    const PRESLocalEndpoint &head = isWriter ? static_cast<PRESPsServiceWriterRW *>(record)->handle->head
                                             : static_cast<PRESPsServiceReaderRW *>(record)->handle->head;
    // Checked here before the group is followed through the handle, and again in PRESPsEnable_run,
    // which the group walk reaches without passing through this function.
    if (PRESPsEnable_isDestroyed(head.state)) {
        PRESPsService_log(QAVLog_LEVEL_LOCAL, methodName, &QAVLOG_ALREADY_DESTROYED_s, tableName);
        return false;
    }
    // The group is reached through the handle stored in the endpoint's record, so that record must
    // still be open here.
    const REDAWeakReference *groupWR =
        isWriter ? &static_cast<PRESPsServiceWriterRW *>(record)->handle->group->recordWR
                 : &static_cast<PRESPsServiceReaderRW *>(record)->handle->group->recordWR;
    if (!REDACursor_gotoWeakReference(groupCursor, nullptr, groupWR)) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &REDA_TABLE_GOTO_WR_FAILURE_s, groupTableName);
        return false;
    }
    void *groupRecord = REDACursor_modifyReadWriteArea(groupCursor);
    if (groupRecord == nullptr) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_GET_FAILURE_s, groupTableName);
        return false;
    }
    PRESPsEnableRecordClaim groupClaim(groupCursor);
    // Copies: the group's record is released before the endpoint is enabled.
    PRESSequenceOctet groupData = {};
    REDAWeakReference partitionWR = REDA_WEAK_REFERENCE_INVALID;
    PRESPresentationQosPolicy presentation = {};
    PRESAsynchronousPublisherQosPolicy asynchronousPublisher = {};
    // Starts as a state that the check below refuses; both branches replace it with the group's
    // real state.
    int32_t groupState = PRES_ENTITY_STATE_CREATED;
    if (isWriter) {
        const auto *group = static_cast<const PRESPsWriterGroupRW *>(groupRecord);
        groupState = group->handle->head.state;
        groupData = group->property.groupData;
        partitionWR = group->partitionWR;
        presentation = group->property.presentation;
        asynchronousPublisher = group->property.asynchronousPublisher;
    } else {
        const auto *group = static_cast<const PRESPsReaderGroupRW *>(groupRecord);
        groupState = group->handle->head.state;
        groupData = group->property.groupData;
        partitionWR = group->partitionWR;
        presentation = group->property.presentation;
    }
    // An endpoint cannot be enabled ahead of its group. The group walk makes no such check and
    // works with the settings its caller passes.
    if (groupState != PRES_ENTITY_STATE_ENABLED) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_ANY_FAILURE_s, "group enabled");
        return false;
    }
    // Both areas are finished before the common steps, because PRESPsEnable_run opens the
    // read-write area again on the same endpoint cursor and finishes it itself.
    groupClaim.release();
    endpointClaim.release();
    if (!PRESPsService_enableLocalEndpointWithCursor(
            service, endpointClass, &groupData, &partitionWR, &presentation,
            isWriter ? &asynchronousPublisher : nullptr, cursor, completions, worker)) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_ANY_FAILURE_s, "enable local endpoint");
        return false;
    }
    return true;
}

// The endpoint's steps on its cursors, then its completion once they are finished.
bool PRESPsEnable_fromHandle(PRESPsService *service, int32_t endpointClass, PRESLocalEndpoint *endpoint,
                             const char *methodName, REDAWorker *worker) {
    // Lives outside PRESPsEnable_withCursors so that the queued enabling outlasts that function's
    // cursors. If it fails, the destructor here frees whatever was queued without announcing it.
    PRESPsEnableCompletions completions;
    if (!PRESPsEnable_withCursors(service, endpointClass, endpoint, &completions, methodName, worker)) {
        return false;
    }
    completions.run(service, worker);
    return true;
}

}  // namespace

// Frees what was queued but never run. After a full run the list is empty and nothing happens
// here.
PRESPsEnableCompletions::~PRESPsEnableCompletions() {
    while (first_ != nullptr) {
        PRESPsServiceEndpointEnabling *enabling = first_;
        first_ = enabling->nextCompletion;
        PRESPsEnable_free(enabling);
    }
}

// Takes ownership of the enabling. Adding at the tail keeps the order of enabling: after A and
// then B, first_ is A and last_ is B, so A is announced first.
void PRESPsEnableCompletions::add(PRESPsServiceEndpointEnabling *enabling) {
    enabling->nextCompletion = nullptr;
    if (last_ == nullptr) {
        first_ = enabling;
    } else {
        last_->nextCompletion = enabling;
    }
    last_ = enabling;
}

void PRESPsEnableCompletions::run(PRESPsService *service, REDAWorker *worker) {
    while (first_ != nullptr) {
        // The entry is unlinked before its completion calls out to the listener, so the list never
        // points at an enabling that is about to be freed. Clearing last_ with the final entry
        // lets a later add start a new list.
        PRESPsServiceEndpointEnabling *enabling = first_;
        first_ = enabling->nextCompletion;
        if (first_ == nullptr) {
            last_ = nullptr;
        }
        PRESPsEnable_complete(service, *enabling, "PRESPsService_enableLocalEndpointWithCursor", worker);
        PRESPsEnable_free(enabling);
    }
}

void PRESPsService_initializeEndpointInfo(PRESTypePluginEndpointInfo *info, int32_t endpointKind,
                                          const MIGGuid *guid, const PRESSequenceProperty *properties,
                                          void *typeSupportData, void *userObject) {
    *info = PRESTypePluginEndpointInfo{};
    info->endpointKind = endpointKind;
    // Writes the GUID as 16 octets, highest octet of each word first, whatever the machine's byte
    // order. A hostId of 0x0A0B0C0D becomes 0A 0B 0C 0D at indexes 0 to 3, and objectId fills
    // indexes 12 to 15.
    const uint32_t words[4] = {guid->prefix.hostId, guid->prefix.appId, guid->prefix.instanceId,
                               guid->objectId};
    for (int32_t i = 0; i < 4; ++i) {
        for (int32_t octet = 0; octet < 4; ++octet) {
            info->endpointHandle.keyHash.value[i * 4 + octet] =
                static_cast<unsigned char>(words[i] >> (24 - 8 * octet));
        }
    }
    info->endpointHandle.keyHash.length = MIG_GUID_SIZE;
    info->endpointHandle.isValid = 1;
    info->properties.count = properties->length;
    // Only the pointer is stored, so the property sequence must stay alive and unchanged for as
    // long as the info is used.
    info->properties.entries = reinterpret_cast<const PRESPropertyEntry *>(properties->entries);
    info->typeSupportData = typeSupportData;
    info->userObject = userObject;
}

bool PRESPsService_attachEndpointToTypePlugin(PRESPsService *service, const PRESTypePlugin *typePlugin,
                                              const REDAWeakReference *topicWR,
                                              const PRESTypePluginEndpointInfo *info, void **endpointDataOut,
                                              const char *methodName, REDAWorker *worker) {
    *endpointDataOut = nullptr;
    PRESTypePluginParticipantData participantData = nullptr;
    if (!PRESParticipant_lookupTypePluginParticipantData(service->participant, *topicWR, &participantData,
                                                         worker)) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &PRES_PS_SERVICE_LOOKUP_PARTICIPANT_DATA_FAILURE);
        return false;
    }
    // Kept apart from the result so that the check below can tell a plug-in that has no attach
    // slot from one whose attach returned nothing.
    const bool attaches = typePlugin->onEndpointAttached != nullptr;
    if (attaches) {
        *endpointDataOut = typePlugin->onEndpointAttached(participantData, info, 1, nullptr);
    }
    // An attach that returned nothing has failed (its plug-in logged why), and the plug-in's
    // other slots would be handed NULL for their pools: a writer could then neither write nor
    // dispose, and so never be deleted. A plug-in that attaches nothing keeps no endpoint data,
    // except a built-in type, which cannot work without it.
    if (*endpointDataOut == nullptr &&
        (attaches || (typePlugin->typeCode != nullptr && PRESTypePlugin_isBuiltinType(typePlugin)))) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &PRES_PS_SERVICE_ATTACH_TYPE_PLUGIN_FAILURE);
        return false;
    }
    return true;
}

bool PRESPsService_enableLocalEndpointWithCursor(
    PRESPsService *service, int32_t endpointClass, const PRESSequenceOctet *groupData,
    const REDAWeakReference *groupPartitionWR, const PRESPresentationQosPolicy *groupPresentation,
    const PRESAsynchronousPublisherQosPolicy *asynchronousPublisher, REDACursor *cursor,
    PRESPsEnableCompletions *completions, REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESPsService_enableLocalEndpointWithCursor";
    const bool isWriter = endpointClass == PRES_PS_SERVICE_ENDPOINT_CLASS_WRITER;
    // Has to come first: the table choice and the casts in the steps below treat any class that is
    // not a writer as a reader.
    if (!isWriter && endpointClass != PRES_PS_SERVICE_ENDPOINT_CLASS_READER) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_PRECONDITION_FAILURE);
        return false;
    }
    const char *tableName = PRESPsEnable_endpointTableName(endpointClass);

    // Heap-held: the two discovery properties and their texts are large for a thread's stack.
    PRESPsServiceEndpointEnabling *enabling = nullptr;
    if (QAVOsapiHeap_allocateStructure(&enabling, PRESPsServiceEndpointEnabling) == nullptr) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVOSAPI_HEAP_STRUCTURE_FAILURE_d,
                          static_cast<int32_t>(sizeof(PRESPsServiceEndpointEnabling)));
        return false;
    }
    const bool ok =
        PRESPsEnable_run(service, *enabling, endpointClass, tableName, groupData, groupPartitionWR,
                         groupPresentation, asynchronousPublisher, cursor, METHOD_NAME, worker);
    // Ownership splits here: an enabling marked for announcement passes to the completions, and
    // any other is freed at once. Success without the mark is still success. The caller must run
    // the completions after finishing its cursors, or they are dropped unannounced.
    if (ok && enabling->announce) {
        completions->add(enabling);
    } else {
        PRESPsEnable_free(enabling);
    }
    return ok;
}

namespace {

// The walk of PRESPsService_enableAllLocalEndpointsInGroupWithCursor over the group's records.
bool PRESPsEnable_walkGroup(PRESPsService *service, int32_t groupKind, uint32_t groupObjectId,
                            const PRESSequenceOctet *groupData, const REDAWeakReference *groupPartitionWR,
                            const PRESPresentationQosPolicy *groupPresentation,
                            const PRESAsynchronousPublisherQosPolicy *asynchronousPublisher,
                            PRESPsEnableCompletions *completions, const char *methodName,
                            REDAWorker *worker) {
    const bool isWriter = groupKind == PRES_PS_SERVICE_ENDPOINT_CLASS_WRITER;
    const char *tableName = PRESPsEnable_endpointTableName(groupKind);
    PRESPsServiceCursorStack cursors;
    REDACursor *cursor = cursors.push(PRESPsService_startCursor(
        PRESPsEnable_endpointTable(service, groupKind), 0, tableName, true, methodName, worker));
    if (cursor == nullptr) {
        return false;
    }
    // Object id 0 is the lowest key a group can have, so the search lands on the group's first
    // endpoint. If the group is empty it finds nothing, or a record of another group that ends the
    // loop on its first pass; both return true.
    const PRESPsServiceEndpointKey first = {groupObjectId, 0};
    if (!REDACursor_gotoKeyLargerOrEqual(cursor, nullptr, &first)) {
        return true;
    }
    // The group's endpoints share one bucket, in object-id order; the walk ends at the first
    // record of another group.
    bool allEnabled = true;
    // The cursor already stands on a record, so the first pass does not advance. The step sits in
    // the loop header, so the continue after an unreadable key still moves on instead of reading
    // the same record again.
    for (bool more = true; more; more = REDACursor_gotoNext(cursor) != 0) {
        const auto *key = static_cast<const PRESPsServiceEndpointKey *>(REDACursor_getKey(cursor));
        if (key == nullptr) {
            PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_GET_FAILURE_s, tableName);
            allEnabled = false;
            continue;
        }
        if (key->groupObjectId != groupObjectId) {
            break;
        }
        if (!PRESPsService_enableLocalEndpointWithCursor(
                service, groupKind, groupData, groupPartitionWR, groupPresentation,
                isWriter ? asynchronousPublisher : nullptr, cursor, completions, worker)) {
            PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_ANY_FAILURE_s, "enable endpoint");
            // One failure does not end the walk; the remaining endpoints are still tried and only
            // the final result reports it.
            allEnabled = false;
        }
    }
    return allEnabled;
}

}  // namespace

bool PRESPsService_enableAllLocalEndpointsInGroupWithCursor(
    PRESPsService *service, int32_t groupKind, uint32_t groupObjectId, const PRESSequenceOctet *groupData,
    const REDAWeakReference *groupPartitionWR, const PRESPresentationQosPolicy *groupPresentation,
    const PRESAsynchronousPublisherQosPolicy *asynchronousPublisher, REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESPsService_enableAllLocalEndpointsInGroupWithCursor";
    // A group kind that is neither reader nor writer has no endpoints in these tables, so there is
    // nothing to enable and nothing to fail.
    if (groupKind != PRES_PS_SERVICE_ENDPOINT_CLASS_READER &&
        groupKind != PRES_PS_SERVICE_ENDPOINT_CLASS_WRITER) {
        return true;
    }
    PRESPsEnableCompletions completions;
    const bool allEnabled =
        PRESPsEnable_walkGroup(service, groupKind, groupObjectId, groupData, groupPartitionWR,
                               groupPresentation, asynchronousPublisher, &completions, METHOD_NAME, worker);
    // Runs after the walk has returned and its cursors are gone, and also when some endpoints
    // failed, so that those which were enabled are still announced.
    completions.run(service, worker);
    return allEnabled;
}

bool PRESPsService_enableLocalEndpoint(PRESService *serviceTable, int32_t *failReason,
                                       PRESLocalEndpoint *endpoint, REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESPsService_enableLocalEndpoint";
    auto *service = reinterpret_cast<PRESPsService *>(serviceTable);
    // The caller may pass NULL. Nothing later in this function changes the reason, so success is
    // told by the return value alone.
    if (failReason != nullptr) {
        *failReason = PRES_RETCODE_ERROR;
    }
    // Held until the end, so the cursors, the enabling and its completion, including the listener
    // call, all run inside the service's area. Past this point no path returns before the area is
    // left.
    if (!REDAWorker_enterExclusiveArea(worker, nullptr, service->serviceExclusiveArea)) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_SEMAPHORE_TAKE_FAILURE);
        return false;
    }
    bool ok = false;
    const int32_t endpointClass = PRESPsEnable_classOfKind(endpoint->guid.objectId);
    if (endpointClass == 0) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_PRECONDITION_FAILURE);
    } else {
        ok = PRESPsEnable_fromHandle(service, endpointClass, endpoint, METHOD_NAME, worker);
    }
    // A failure to leave is only logged: the result still tells whether the endpoint was enabled.
    if (!REDAWorker_leaveExclusiveArea(worker, nullptr, service->serviceExclusiveArea)) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_SEMAPHORE_GIVE_FAILURE);
    }
    return ok;
}
