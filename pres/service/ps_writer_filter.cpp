// Writer-side filtering of remote readers: the filter indexes of a local writer, the table of
// the pairs that own one, the release of remote readers' compiled filters when their filter
// type is unregistered, and a local reader's change of its own content filter.

#include "pres/service/ps_writer_filter.h"

#include <cstring>

#include "commend/facade/facade.h"
#include "platform/event/event_generator.h"
#include "platform/log/common_messages.h"
#include "platform/osapi/heap.h"
#include "platform/reda/cursor.h"
#include "platform/reda/table.h"
#include "platform/reda/worker.h"
#include "pres/participant/content_filtered_topic.h"
#include "pres/participant/participant_internal.h"
#include "pres/participant/topic.h"
#include "pres/service/ps_enable.h"
#include "pres/service/ps_match.h"
#include "pres/service/ps_neighbours.h"
#include "pres/service/ps_remote_endpoint.h"
#include "pres/service/ps_service_internal.h"
#include "writer_history/driver/driver.h"

namespace {

// Keeps two things in step for each pair of a local writer and a filtered remote reader: a bit in
// the writer's index mask and a record in the filtered table that holds the index. Allocation and
// freeing work on the mask, the assert and remove functions on the table, so a caller has to use
// both sides. Releasing a filter type walks that table first, to detach writers and engines, and
// then the remote readers, to finalize their filters. A local reader's filter change is stored
// under its claim, and an enabled reader is announced after its records are released.
constexpr const char *PRES_PS_WRITER_FILTER_TABLE = PRES_PS_SERVICE_FILTERED_WRITER_REMOTE_READER_TABLE;
constexpr const char *PRES_PS_WRITER_FILTER_PROPERTY_DATA = "content filtered property data";
// Fills the name slot of the copy-failure warning in storePolicy, so that the log points to the
// length limit to look at.
constexpr const char *PRES_PS_WRITER_FILTER_INCONSISTENT_PROPERTY =
    "content filtered property data. Inconsistent contentfilter_property_max_length";

// Covers the time during destruction as well as after it, so a record that is still in its table
// but on its way out is already left alone.
bool PRESPsWriterFilter_isDestroyed(int32_t state) {
    return state == PRES_ENTITY_STATE_BEING_DESTROYED || state == PRES_ENTITY_STATE_DESTROYED;
}

// The three parts must agree. Two references with the same manager and index but different epochs
// do not name the same record, so comparing the index alone could take one filter type for
// another.
bool PRESPsWriterFilter_sameReference(const REDAWeakReference &a, const REDAWeakReference &b) {
    return a.manager == b.manager && a.index == b.index && a.epoch == b.epoch;
}

// Builds the key of a pair, or, with no remote reader given, the lowest key of a writer. Clearing
// the whole key first is what makes the second use work: the reader reference then stays zero, and
// remoteAllFilteredwrrRecord starts its ordered walk from it.
PRESPsServiceFilteredWriterKey PRESPsWriterFilter_key(const PRESPsServiceEndpointKey *writerKey,
                                                      const REDAWeakReference *remoteReaderWR) {
    PRESPsServiceFilteredWriterKey key;
    memset(&key, 0, sizeof(key));
    key.writerGroupObjectId = writerKey->groupObjectId;
    key.writerObjectId = writerKey->objectId;
    if (remoteReaderWR != nullptr) {
        key.remoteReaderWR = *remoteReaderWR;
    }
    return key;
}

// The worker's cursor on "pres filtered writer remote reader", locked, pushed on cursors; NULL,
// logged, when it cannot be.
REDACursor *PRESPsWriterFilter_startCursor(PRESPsService *service, PRESPsServiceCursorStack &cursors,
                                           const char *methodName, REDAWorker *worker) {
    return cursors.push(PRESPsService_startCursor(&service->filteredWriterRemoteReaderTable, 0,
                                                  PRES_PS_WRITER_FILTER_TABLE, true, methodName, worker));
}

// Removes the pair's record the cursor stands on; false, logged, when it cannot.
bool PRESPsWriterFilter_removeRecord(REDACursor *cursor, const char *methodName) {
    if (!REDACursor_removeRecord(cursor, nullptr, nullptr)) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &REDA_TABLE_REMOVE_RECORD_FAILURE_s,
                          PRES_PS_WRITER_FILTER_TABLE);
        return false;
    }
    return true;
}

// Finalizes a remote reader's compiled filter and gives its buffer back to the policy pool.
void PRESPsWriterFilter_dropPolicy(PRESPsService *service, PRESPsServiceRemoteReaderRW *reader,
                                   const char *methodName) {
    PRESContentFilterPolicy *policy = reader->contentFilterPolicy;
    if (policy == nullptr) {
        return;
    }
    // The filter's own clean-up runs before the buffer goes back, because its arguments are read
    // from that buffer. A policy without a finalize function has nothing to run.
    if (policy->finalize != nullptr) {
        policy->finalize(policy->owner, policy->filterData, policy->handle);
    }
    if (service->readerContentFilterPolicyPool == nullptr) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &PRES_PARTICIPANT_RETURN_BUFFER_FAILURE_s,
                          PRES_PS_SERVICE_REMOTE_READER_TABLE);
    } else {
        REDAFastBufferPool_returnBuffer(service->readerContentFilterPolicyPool, policy);
    }
    // Cleared in both branches, so that a second drop returns at the NULL test above and the same
    // filter is not finalized twice. It must happen while the reader's record is claimed, as both
    // the test and the pointer live there.
    reader->contentFilterPolicy = nullptr;
}

// A reader without a compiled filter uses no type at all, so the NULL test comes before the look
// at the filter's class.
bool PRESPsWriterFilter_usesFilterType(const PRESPsServiceRemoteReaderRW *reader,
                                       const REDAWeakReference &filterTypeWR) {
    return reader->contentFilterPolicy != nullptr &&
           PRESPsWriterFilter_sameReference(reader->contentFilterPolicy->filterClassWR, filterTypeWR);
}

// What one record of the filtered table tells of its remote reader while the reader's record
// is claimed.
struct PRESPsWriterFilterReader {
    // The three members are copies, taken under the claim, so they stay usable after the reader's
    // record is released and while the writer's is claimed.
    bool affected;
    MIGGuid guid;
    int32_t reliable;
};

// One record of the filtered table during the release of a filter type: whether its remote
// reader's filter is of that type, then the writer's index and the engine's use of it. The
// reader keeps its compiled filter until every pair is walked: a reader that two writers filter
// for is known by its filter at each of its records (and no list of readers already released is
// needed), and the engine lets go of the filter before its buffer goes back to the pool. False
// when the walk is to stop.
bool PRESPsWriterFilter_releasePair(PRESPsService *service, const REDAWeakReference &filterTypeWR,
                                    REDACursor *filtered, REDACursor *remoteReaders, REDACursor *writers,
                                    const char *methodName, REDAWorker *worker) {
    const auto *key = static_cast<const PRESPsServiceFilteredWriterKey *>(REDACursor_getKey(filtered));
    const auto *ro = static_cast<const PRESPsServiceFilteredWriterRO *>(REDACursor_getReadOnlyArea(filtered));
    if (key == nullptr || ro == nullptr) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_GET_FAILURE_s, PRES_PS_WRITER_FILTER_TABLE);
        return true;
    }
    // A reader that cannot be found costs just this pair: the result is true and the walk goes on
    // with the next record.
    if (!REDACursor_gotoWeakReference(remoteReaders, nullptr, &key->remoteReaderWR)) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &REDA_TABLE_GOTO_WR_FAILURE_s,
                          PRES_PS_SERVICE_REMOTE_READER_TABLE);
        return true;
    }
    const auto *readerKey =
        static_cast<const PRESPsServiceRemoteEndpointKey *>(REDACursor_getKey(remoteReaders));
    const auto *readerRO =
        static_cast<const PRESPsServiceRemoteReaderRO *>(REDACursor_getReadOnlyArea(remoteReaders));
    auto *reader = static_cast<PRESPsServiceRemoteReaderRW *>(REDACursor_modifyReadWriteArea(remoteReaders));
    if (readerKey == nullptr || readerRO == nullptr || reader == nullptr) {
        // The claim may have succeeded even though the key or the read-only area is missing. It is
        // then finished here, since the next pair uses the same cursor.
        if (reader != nullptr) {
            REDACursor_finishReadWriteArea(remoteReaders);
        }
        PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &REDA_TABLE_MODIFY_FAILURE_s,
                          PRES_PS_SERVICE_REMOTE_READER_TABLE);
        return true;
    }
    const PRESPsWriterFilterReader pair = {PRESPsWriterFilter_usesFilterType(reader, filterTypeWR),
                                           PRESPsServiceRemoteEndpointKey_toGuid(*readerKey),
                                           readerRO->reliable};
    // The reader is released before the writer is claimed, so this step does not hold two claims
    // at once.
    REDACursor_finishReadWriteArea(remoteReaders);
    if (!pair.affected) {
        return true;
    }

    const PRESPsServiceEndpointKey writerKey = {key->writerGroupObjectId, key->writerObjectId};
    // The filtered record names its writer by group and object id, not by weak reference, so the
    // writer is looked up by key. A writer that is not found ends the walk over the pairs; the
    // caller still goes on to release the readers' filters.
    if (!REDACursor_gotoKeyEqual(writers, nullptr, &writerKey)) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &REDA_TABLE_GOTO_KEY_FAILURE_s,
                          PRES_PS_SERVICE_WRITER_TABLE);
        return false;
    }
    auto *writer = static_cast<PRESPsServiceWriterRW *>(REDACursor_modifyReadWriteArea(writers));
    if (writer == nullptr) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &REDA_TABLE_MODIFY_FAILURE_s,
                          PRES_PS_SERVICE_WRITER_TABLE);
        return true;
    }
    // A writer on its way out keeps its index and its pair record here; the walk just moves on.
    if (writer->handle == nullptr || PRESPsWriterFilter_isDestroyed(writer->handle->head.state)) {
        REDACursor_finishReadWriteArea(writers);
        return true;
    }
    // The bit is cleared while the writer's record is claimed, because the mask is shared by the
    // pairs of this writer. The object id and reliability are copied in the same claim, for use
    // after it ends.
    PRESPsService_freeWriterFilterIndex(writer, ro->filterIndex);
    const uint32_t writerObjectId = writer->handle->head.guid.objectId;
    const bool writerReliable = writer->reliable != 0;
    REDACursor_finishReadWriteArea(writers);

    COMMENDWriterService *engine = nullptr;
    // The engine follows from both sides. Reliable writer and reliable reader use the strict
    // reliable engine; a best-effort reader uses the best-effort engine whatever the writer is. A
    // best-effort writer with a reliable reader leaves the pointer NULL, and no engine is told.
    if (writerReliable && pair.reliable != 0) {
        engine = service->srWriterService;
    } else if (pair.reliable == 0) {
        engine = service->beWriterService;
    }
    // The engine is called after both records are released and before the pair's record goes. It
    // must drop its use of the filter here, since the second pass of finalizeFilteredRemoteReader
    // finalizes it.
    if (engine != nullptr && engine->invalidateRemoteFilterPolicy != nullptr) {
        engine->invalidateRemoteFilterPolicy(engine, writerObjectId, &pair.guid, worker);
    }
    // A record that cannot be removed gives false and so ends the walk.
    return PRESPsWriterFilter_removeRecord(filtered, methodName);
}

// What a changed reader announces; on the heap, as its names and property are large.
struct PRESPsWriterFilterAnnouncement {
    // Its topic name, type name and partition point into the arrays below, so the structure must
    // stay at its address, and alive, until the announcement is over.
    PRESPsReaderProperty property;
    // This array and the next are filled with their sizes passed along, so a change of either
    // length needs no change elsewhere.
    char topicName[256];
    char typeName[256];
    // The partition text with its terminator and the octet the copy needs past it.
    char partition[258];
    PRESProperty *keptProperties;  // from the heap when the property list holds credentials; else NULL
};

// Steps of the policy change after the reader's record is claimed. The cursors are finished
// by the caller's stack; announce is set when the reader is enabled and its announcement is
// filled.
bool PRESPsWriterFilter_storePolicy(PRESPsService *service, PRESPsServiceReaderRW *reader,
                                    const PRESContentFilterPolicy *policy,
                                    const PRESContentFilterProperty *filterProperty, const char *methodName) {
    // The buffer is taken from the pool at the first filter and reused by later changes, so the
    // pointer handed to the queue and the collator stays the same. An empty pool fails the change
    // before anything is altered.
    if (reader->contentFilterPolicy == nullptr) {
        void *buffer = service->readerContentFilterPolicyPool != nullptr
                           ? REDAFastBufferPool_getBuffer(service->readerContentFilterPolicyPool)
                           : nullptr;
        if (buffer == nullptr) {
            PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &PRES_PARTICIPANT_COPY_SEQUENCE_FAILURE_s,
                              PRES_PS_SERVICE_READER_TABLE);
            return false;
        }
        reader->contentFilterPolicy = static_cast<PRESContentFilterPolicy *>(buffer);
    }
    // Without a policy the buffer is kept and reset to an empty policy. The reader's pointer
    // therefore stays set after a filter is taken away, and a non-NULL pointer does not mean that
    // a filter is active.
    if (policy != nullptr) {
        *reader->contentFilterPolicy = *policy;
    } else {
        *reader->contentFilterPolicy = PRESContentFilterPolicy{};
    }
    // The queue and the collator get the reader's own policy, not the caller's, so the caller's
    // may go away after the call. Each of the two is optional.
    if (reader->queue != nullptr) {
        PRESPsReaderQueue_setContentFilter(reader->queue, reader->contentFilterPolicy);
    }
    if (reader->collator != nullptr) {
        PRESCstReaderCollator_setContentFilter(reader->collator, reader->contentFilterPolicy);
    }

    // As with the policy, the text buffer comes from its pool once and is then reused. An empty
    // pool gives false here although the new policy is already in place.
    if (reader->contentFilter.buffer == nullptr) {
        REDAFastBufferPool *pool = service->readerFilterPropertyPool;
        void *buffer = pool != nullptr ? REDAFastBufferPool_getBuffer(pool) : nullptr;
        if (buffer == nullptr) {
            PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &PRES_PARTICIPANT_COPY_SEQUENCE_FAILURE_s,
                              PRES_PS_WRITER_FILTER_PROPERTY_DATA);
            return false;
        }
        reader->contentFilter = PRESContentFilterProperty{};
        reader->contentFilter.buffer = static_cast<char *>(buffer);
        // The room for the property is the size of the pool's buffers, so the copy below is held
        // to what the pool was created with.
        reader->contentFilter.maximumLength = REDAFastBufferPool_getBufferSize(pool);
    }
    // No property given leaves the stored one as it was. A copy that fails is just a warning and
    // the result stays true, because the policy itself already applies; what suffers is the
    // property that is announced.
    if (filterProperty != nullptr &&
        !PRESContentFilterProperty_copy(&reader->contentFilter, filterProperty)) {
        PRESPsService_log(QAVLog_LEVEL_WARNING, methodName, &PRES_PARTICIPANT_COPY_SEQUENCE_FAILURE_s,
                          PRES_PS_WRITER_FILTER_INCONSISTENT_PROPERTY);
    }
    return true;
}

bool PRESPsWriterFilter_fillAnnouncement(PRESPsService *service, PRESPsWriterFilterAnnouncement &a,
                                         const PRESPsServiceEndpointKey *key,
                                         const PRESPsServiceEndpointRO *ro,
                                         const PRESPsServiceReaderRW *reader, REDACursor *groups,
                                         const char *methodName, REDAWorker *worker) {
    PRESPsReaderProperty &property = a.property;
    // Starts from the defaults, then takes the read-only settings and after them the changeable
    // ones, so members that neither copy sets still have a defined value.
    property = PRES_PS_READER_PROPERTY_DEFAULT;
    PRESPsServiceReaderRO_copyToProperty(ro, &property);
    // The copy into the property fills only the buffers the property brings; the announcement
    // lends the record's own.
    property.userData = PRESSequenceOctet{};
    property.propertyList = PRESSequenceProperty{};
    if (!PRESPsServiceReaderRW_copyToProperty(reader, service, &property)) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_ANY_FAILURE_s, "copy reader property");
        return false;
    }
    // Lent without copying: the sequence's buffer still belongs to the reader's record.
    property.userData = reader->userData;
    // The list that is announced may differ from the record's. When it had to be built on the
    // heap, keptProperties owns it and the caller frees it after the announcement.
    if (!PRESPsService_announcedPropertyList(&property.propertyList, &a.keptProperties, reader->propertyList,
                                             methodName)) {
        return false;
    }
    property.groupObjectId = key->groupObjectId;
    property.typeCode = reader->typePlugin != nullptr ? reader->typePlugin->typeCode : nullptr;

    property.groupData = PRESSequenceOctet{};
    // The group data comes from the reader group's own record, reached through the second cursor
    // while the reader stays claimed. A group that cannot be found fails the announcement; one
    // that cannot be claimed just leaves the group data empty.
    if (REDACursor_gotoWeakReference(groups, nullptr, &reader->handle->group->recordWR)) {
        auto *group = static_cast<PRESPsReaderGroupRW *>(REDACursor_modifyReadWriteArea(groups));
        if (group != nullptr) {
            property.groupData = group->property.groupData;
            REDACursor_finishReadWriteArea(groups);
        }
    } else {
        PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &REDA_TABLE_GOTO_WR_FAILURE_s,
                          PRES_PS_SERVICE_READER_GROUP_TABLE);
        return false;
    }

    // The names are copied into the announcement's arrays instead of being borrowed from the
    // topic's records, so they last until discovery has been told.
    if (!PRESParticipant_copyStringsFromTopicType(
            service->participant, a.topicName, static_cast<int32_t>(sizeof(a.topicName)), a.typeName,
            static_cast<int32_t>(sizeof(a.typeName)), nullptr, &reader->handle->topicTypeWR, worker)) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_ANY_FAILURE_s, "getType/TopicName");
        return false;
    }
    property.topicName = a.topicName;
    property.typeName = a.typeName;
    if (!PRESParticipant_copyTopicDataFromLocalTopic(service->participant, &property.topicData,
                                                     &reader->handle->topicWR, worker)) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_ANY_FAILURE_s, "get topicData");
        return false;
    }
    property.contentFilter = reader->contentFilter;
    property.partition.maximum = static_cast<int32_t>(sizeof(a.partition));
    property.partition.length = 0;
    property.partition.buffer = a.partition;
    // A reader whose group has no partition is announced with an empty text of length 0: the copy
    // is skipped and this terminator is what remains. Setting it first also keeps the buffer a
    // valid string if the copy fails.
    a.partition[0] = '\0';
    if (!PRESPsService_isNoPartition(&reader->groupPartitionWR) &&
        !PRESPsQosTable_copyPartitionString(service, &property.partition, &reader->groupPartitionWR,
                                            worker)) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_ANY_FAILURE_s, "copy partition");
        return false;
    }
    return true;
}

// The announcement of a changed enabled reader: its matches re-evaluated, discovery told, and
// the reader asserted again among the service's own remote endpoints when it is matched with
// them.
void PRESPsWriterFilter_announce(PRESPsService *service, const PRESPsWriterFilterAnnouncement &a,
                                 const REDAWeakReference &readerWR, const MIGGuid &guid, uint32_t readerFlags,
                                 int32_t assertedAsRemote, const char *methodName, REDAWorker *worker) {
    unsigned char storage[QAVEventGenerator_STORAGE_SIZE] = {};
    // The event carries the reader's weak reference and object id instead of a pointer, so the
    // handler has to find the record again when it runs and can notice that it is gone.
    const PRESPsServiceLocalEndpointEventStorage event = {readerWR, guid.objectId};
    static_assert(sizeof(event) <= sizeof(storage), "the event storage holds the reader's reference and id");
    memcpy(storage, &event, sizeof(event));
    QAVEventGenerator *generator = service->facade != nullptr ? service->facade->eventGenerator : nullptr;
    // The matches are re-evaluated by the posted event rather than in this call. Without a
    // generator, or when posting fails, the error is logged and the discovery listener is still
    // told.
    if (generator == nullptr ||
        !generator->postEvent(generator, &QAVClockTime_ZERO, &QAVClockTime_ZERO,
                              &service->eventListeners.modifyLocalEndpointInMatchingTable, storage, 0)) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_ADD_FAILURE_s, "event");
    }
    auto *listener = static_cast<PRESLocalEndpointConfigListener *>(service->localEndpointConfigListener);
    if (listener != nullptr && listener->onEndpointChanged != nullptr) {
        listener->onEndpointChanged(listener, &guid, &a.property, worker);
    }
    // Both conditions are needed: the reader is matched, and it was asserted before as a remote
    // endpoint of this service. The second assertion then brings the changed filter to the
    // service's own writers, which would otherwise keep the old property.
    if ((readerFlags & PRES_ENDPOINT_FLAG_MATCHED) != 0 && assertedAsRemote != 0) {
        // Starts as a plain error, so that a failure which sets no reason is still logged. An
        // ignored endpoint is an expected outcome and is passed over in silence.
        int32_t failReason = PRES_RETCODE_ERROR;
        const PRESPsServiceRemoteEndpointKey key = PRESPsServiceRemoteEndpointKey_fromGuid(guid);
        PRESPsRemoteReaderProperty remote;
        PRESPsRemoteReaderProperty_fromLocalProperty(&remote, &a.property);
        if (!PRESPsService_assertRemoteEndpoint(&service->base, &failReason, &key, &remote, worker) &&
            failReason != PRES_RETCODE_ENTITY_IGNORED) {
            PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_ASSERT_FAILURE_s, "remote endpoint");
        }
    }
}

}  // namespace

// Decides whether the writer filters for this reader, and hands out an index if so. The conditions
// run from left to right and the allocation stands last, so no bit is taken unless the others
// hold. For example, with batching enabled the chain stops at that test, the mask is unchanged and
// the none value comes back. The other bars are a multicast reader, a finite liveliness lease, a
// flow controller and a filter that is absent or not to be applied.
int32_t PRESPsService_getWriterFilterIndexForRemoteReader(PRESPsServiceWriterRW *writer, int32_t filterResult,
                                                          const PRESPsServiceRemoteReaderRO *remoteReaderRO,
                                                          const PRESPsServiceRemoteReaderRW *remoteReaderRW) {
    // A plugin with the serialized-filter tag needs the writer's separate permission below;
    // without a plugin this restriction does not apply.
    const bool serializedOnly =
        writer->typePlugin != nullptr && writer->typePlugin->tag == PRES_TYPEPLUGIN_TAG_SERIALIZED_FILTER;
    int32_t index = PRES_PS_WRITER_FILTER_INDEX_NONE;
    if (remoteReaderRO->multicast.locators.count == 0 && filterResult == PRES_PS_FILTER_MATCH_NO_CHANNELS &&
        remoteReaderRW->contentFilterPolicy != nullptr &&
        remoteReaderRW->contentFilterPolicy->doFilter != 0 &&
        writer->livelinessLeaseDuration.sec == QAVClockTime_INFINITE_SEC && writer->batch.enable == 0 &&
        (!serializedOnly || writer->serializedFilterAllowed != 0) && writer->flowController == nullptr &&
        PRESPsService_allocateWriterFilterIndex(writer, remoteReaderRW, &index)) {
        return index;
    }
    return PRES_PS_WRITER_FILTER_INDEX_NONE;
}

// Takes the lowest free index of the writer and marks it in the mask. The caller must hold the
// claim on the writer's record, as the search and the marking are two steps. On false the output
// holds the none value and the mask is unchanged.
bool PRESPsService_allocateWriterFilterIndex(PRESPsServiceWriterRW *writer,
                                             const PRESPsServiceRemoteReaderRW *remoteReader,
                                             int32_t *indexOut) {
    *indexOut = PRES_PS_WRITER_FILTER_INDEX_NONE;
    int32_t limit = writer->writerResourceLimits.maxRemoteReaderFilters;
    // A limit of zero or less turns writer-side filtering off for this writer, so no index is
    // given.
    if (limit <= 0) {
        return false;
    }
    // The mask has one bit per index: a larger limit is the mask's width.
    if (limit > PRES_PS_WRITER_FILTER_INDEX_COUNT) {
        limit = PRES_PS_WRITER_FILTER_INDEX_COUNT;
    }
    int32_t index = 0;
    // Looks for the first clear bit. With a limit of 4 and a mask of 0b0111, bits 0 to 2 are
    // taken, index becomes 3 and the mask 0b1111. At the next call index runs up to 4, which
    // equals the limit, and the result is false. The range test comes first, which keeps the shift
    // within the mask.
    while (index < limit && (writer->filterIndexMask & (1u << index)) != 0) {
        ++index;
    }
    if (index == limit) {
        return false;
    }
    writer->filterIndexMask |= 1u << index;
    *indexOut = index;
    // The driver takes a list of sessions; this list holds session 0 alone, which matches the
    // count of 1 in the calls below.
    static const int32_t SESSIONS[1] = {0};
    if (writer->historyDriver != nullptr) {
        // Freeing an index does not touch the history, so an index may be handed out again while
        // samples written earlier are still kept. This kind has them evaluated for the new
        // reader's filter; a missing reader is passed on as no policy.
        if (writer->history.refilterKind == PRES_WRITER_HISTORY_DRIVER_REFILTER_ALL) {
            PRESWriterHistoryDriver_refilter(
                writer->historyDriver, index,
                remoteReader != nullptr ? remoteReader->contentFilterPolicy : nullptr, 1, SESSIONS);
        } else if (writer->history.refilterKind == PRES_WRITER_HISTORY_DRIVER_REFILTER_NONE) {
            // This kind runs the refilter without a policy, so the new reader's filter is not
            // evaluated on the samples already held. Other kinds leave the history untouched.
            PRESWriterHistoryDriver_refilter(writer->historyDriver, index, nullptr, 1, SESSIONS);
        }
    }
    return true;
}

// Gives an index back by clearing its bit: freeing 1 in a mask of 0b1011 leaves 0b1001. An index
// outside the range is ignored, which also keeps the shift defined, and freeing an index twice in
// a row has no further effect. The pair's record is not removed here.
void PRESPsService_freeWriterFilterIndex(PRESPsServiceWriterRW *writer, int32_t index) {
    if (index < 0 || index >= PRES_PS_WRITER_FILTER_INDEX_COUNT) {
        return;
    }
    writer->filterIndexMask &= ~(1u << index);
}

// Records which index a pair uses. A pair has at most one record, so a second call for it is an
// error even with the same index; the old record must be removed first. The index itself must have
// been allocated beforehand, since the mask is not checked here.
bool PRESPsService_assertFilteredwrrRecord(PRESPsService *service, const PRESPsServiceEndpointKey *writerKey,
                                           const REDAWeakReference *remoteReaderWR, int32_t index,
                                           REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESPsService_assertFilteredwrrRecord";
    PRESPsServiceCursorStack cursors;
    REDACursor *cursor = PRESPsWriterFilter_startCursor(service, cursors, METHOD_NAME, worker);
    if (cursor == nullptr) {
        return false;
    }
    const PRESPsServiceFilteredWriterKey key = PRESPsWriterFilter_key(writerKey, remoteReaderWR);
    const PRESPsServiceFilteredWriterRO ro = {index};
    int existed = 0;
    // A pair recorded with another index conflicts with the new one rather than being found:
    // either way the pair has a record already.
    if (REDACursor_gotoKeyEqual(cursor, nullptr, &key)) {
        existed = 1;
    } else if (!REDACursor_assertRecord(cursor, nullptr, &existed, nullptr, &key, &ro)) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ASSERT_FAILURE_s,
                          PRES_PS_WRITER_FILTER_TABLE);
        return false;
    }
    if (existed) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ALREADY_CREATED_s,
                          PRES_PS_WRITER_FILTER_TABLE);
        return false;
    }
    return true;
}

// Removes the record of one pair and hands its index back through indexOut, so that the caller can
// free it in the writer's mask. Nothing is freed here. A pair without a record is a success with
// the none value, so the call may be made for readers that were not filtered for.
bool PRESPsService_remoteFilteredwrrRecord(PRESPsService *service, const PRESPsServiceEndpointKey *writerKey,
                                           const REDAWeakReference *remoteReaderWR, int32_t *indexOut,
                                           REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESPsService_remoteFilteredwrrRecord";
    if (indexOut != nullptr) {
        *indexOut = PRES_PS_WRITER_FILTER_INDEX_NONE;
    }
    PRESPsServiceCursorStack cursors;
    REDACursor *cursor = PRESPsWriterFilter_startCursor(service, cursors, METHOD_NAME, worker);
    if (cursor == nullptr) {
        return false;
    }
    const PRESPsServiceFilteredWriterKey key = PRESPsWriterFilter_key(writerKey, remoteReaderWR);
    if (!REDACursor_gotoKeyEqual(cursor, nullptr, &key)) {
        return true;
    }
    // The index has to be read before the removal, because it lies in the record that is about to
    // go.
    const auto *ro = static_cast<const PRESPsServiceFilteredWriterRO *>(REDACursor_getReadOnlyArea(cursor));
    if (ro != nullptr && indexOut != nullptr) {
        *indexOut = ro->filterIndex;
    }
    return PRESPsWriterFilter_removeRecord(cursor, METHOD_NAME);
}

// Removes the records of one writer by walking a range of the ordered table. The writer's index
// mask is not changed, so this does not make the indexes available again.
bool PRESPsService_remoteAllFilteredwrrRecord(PRESPsService *service,
                                              const PRESPsServiceEndpointKey *writerKey, REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESPsService_remoteAllFilteredwrrRecord";
    PRESPsServiceCursorStack cursors;
    REDACursor *cursor = PRESPsWriterFilter_startCursor(service, cursors, METHOD_NAME, worker);
    if (cursor == nullptr) {
        return false;
    }
    // The zero reference orders before every reference of a record.
    const PRESPsServiceFilteredWriterKey first = PRESPsWriterFilter_key(writerKey, nullptr);
    // No key at or above the lower bound means that the writer has no pairs, which is a success.
    if (!REDACursor_gotoKeyLargerOrEqual(cursor, nullptr, &first)) {
        return true;
    }
    do {
        const auto *key = static_cast<const PRESPsServiceFilteredWriterKey *>(REDACursor_getKey(cursor));
        // The keys of one writer lie next to each other, so the first key with another group or
        // object id ends the walk. For writer 5 of group 2 the walk starts at (2, 5, zero
        // reference) and stops, for example, at (2, 6, ...).
        if (key == nullptr || key->writerGroupObjectId != writerKey->groupObjectId ||
            key->writerObjectId != writerKey->objectId) {
            break;
        }
        if (!PRESPsWriterFilter_removeRecord(cursor, METHOD_NAME)) {
            return false;
        }
    } while (REDACursor_gotoNext(cursor));
    return true;
}

// Lets go of a filter type in two passes: the first detaches the writers and engines from the
// filters, the second finalizes the filters themselves. The order matters, because the first pass
// recognizes affected readers by the filter they still hold. Failures are logged and the result is
// true on each path, so a caller cannot learn from it whether the release was complete.
bool PRESPsService_finalizeFilteredRemoteReader(PRESService *serviceTable,
                                                const REDAWeakReference *filterTypeWR, REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESPsService_finalizeFilteredRemoteReader";
    auto *service = reinterpret_cast<PRESPsService *>(serviceTable);
    if (filterTypeWR == nullptr) {
        return true;
    }
    PRESPsServiceCursorStack cursors;
    REDACursor *filtered = PRESPsWriterFilter_startCursor(service, cursors, METHOD_NAME, worker);
    // Each cursor is started only if the one before it was, so the single test of the last one
    // covers the three.
    REDACursor *remoteReaders =
        filtered == nullptr ? nullptr
                            : cursors.push(PRESPsService_startCursor(&service->remoteReaderTable, 0,
                                                                     PRES_PS_SERVICE_REMOTE_READER_TABLE,
                                                                     false, METHOD_NAME, worker));
    REDACursor *writers =
        remoteReaders == nullptr
            ? nullptr
            : cursors.push(PRESPsService_startCursor(&service->writerTable, 0, PRES_PS_SERVICE_WRITER_TABLE,
                                                     false, METHOD_NAME, worker));
    if (writers == nullptr) {
        return true;
    }
    // Stops early when a pair asks for it; the second pass runs regardless.
    for (bool more = REDACursor_gotoNext(filtered) != 0; more; more = REDACursor_gotoNext(filtered) != 0) {
        if (!PRESPsWriterFilter_releasePair(service, *filterTypeWR, filtered, remoteReaders, writers,
                                            METHOD_NAME, worker)) {
            break;
        }
    }
    // Every reader of the type, whether a writer filtered for it or not, loses its filter.
    if (!REDACursor_lockTable(remoteReaders)) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_LOCK_FAILURE_s,
                          PRES_PS_SERVICE_REMOTE_READER_TABLE);
        return true;
    }
    // The first pass left this cursor on whichever reader it looked up last, so without going back
    // to the top the readers before it would be missed.
    REDACursor_gotoTop(remoteReaders);
    while (REDACursor_gotoNext(remoteReaders)) {
        auto *reader =
            static_cast<PRESPsServiceRemoteReaderRW *>(REDACursor_modifyReadWriteArea(remoteReaders));
        // A record that cannot be claimed is logged and skipped, so it keeps its filter while the
        // remaining readers are still handled.
        if (reader == nullptr) {
            PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_MODIFY_FAILURE_s,
                              PRES_PS_SERVICE_REMOTE_READER_TABLE);
            continue;
        }
        // Tested again for each reader under its own claim, and the filter is dropped within the
        // same claim, so the pointer cannot change between the test and the drop.
        if (PRESPsWriterFilter_usesFilterType(reader, *filterTypeWR)) {
            PRESPsWriterFilter_dropPolicy(service, reader, METHOD_NAME);
        }
        REDACursor_finishReadWriteArea(remoteReaders);
    }
    return true;
}

// Applies a new content filter to a local reader and makes it known. The filter is stored under
// the claim on the reader's record; for an enabled reader an announcement is then built from the
// record, the records are released and the others are told. False means that the filter could not
// be stored or the announcement not built; in the second case the new filter is already in force
// locally.
bool PRESPsService_notifyOfContentFilterPolicyChange(PRESService *serviceTable, void *readerHandle, int32_t,
                                                     const void *filterPolicy, const void *filterProperty,
                                                     REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESPsService_notifyOfContentFilterPolicyChange";
    auto *service = reinterpret_cast<PRESPsService *>(serviceTable);
    auto *handle = static_cast<PRESPsReader *>(readerHandle);
    if (handle == nullptr) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_PRECONDITION_FAILURE);
        return false;
    }
    PRESPsServiceCursorStack cursors;
    REDACursor *readers = cursors.push(PRESPsService_startCursor(
        &service->readerTable, 0, PRES_PS_SERVICE_READER_TABLE, false, METHOD_NAME, worker));
    REDACursor *groups = readers == nullptr
                             ? nullptr
                             : cursors.push(PRESPsService_startCursor(&service->readerGroupTable, 0,
                                                                      PRES_PS_SERVICE_READER_GROUP_TABLE,
                                                                      false, METHOD_NAME, worker));
    if (groups == nullptr) {
        return false;
    }
    if (!REDACursor_gotoWeakReference(readers, nullptr, &handle->recordWR)) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_GOTO_WR_FAILURE_s,
                          PRES_PS_SERVICE_READER_TABLE);
        return false;
    }
    const auto *key = static_cast<const PRESPsServiceEndpointKey *>(REDACursor_getKey(readers));
    const auto *ro = static_cast<const PRESPsServiceEndpointRO *>(REDACursor_getReadOnlyArea(readers));
    if (key == nullptr || ro == nullptr) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &PRES_PARTICIPANT_GET_READ_ONLY_AREA_FAILURE_s,
                          PRES_PS_SERVICE_READER_TABLE);
        return false;
    }
    auto *reader = static_cast<PRESPsServiceReaderRW *>(REDACursor_modifyReadWriteArea(readers));
    if (reader == nullptr) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_MODIFY_FAILURE_s,
                          PRES_PS_SERVICE_READER_TABLE);
        return false;
    }
    const int32_t state = reader->handle->head.state;
    // A reader being destroyed needs no new filter, so this counts as success. The claim is left
    // to the cursor stack, as on the other early returns.
    if (PRESPsWriterFilter_isDestroyed(state)) {
        return true;
    }
    if (!PRESPsWriterFilter_storePolicy(
            service, reader, static_cast<const PRESContentFilterPolicy *>(filterPolicy),
            static_cast<const PRESContentFilterProperty *>(filterProperty), METHOD_NAME)) {
        return false;
    }
    // A reader that is not enabled yet has the filter stored and nothing else: no event, no
    // discovery and no heap use.
    if (state != PRES_ENTITY_STATE_ENABLED) {
        return true;
    }

    PRESPsWriterFilterAnnouncement *announcement = nullptr;
    if (QAVOsapiHeap_allocateStructure(&announcement, PRESPsWriterFilterAnnouncement) == nullptr) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVOSAPI_HEAP_STRUCTURE_FAILURE_d,
                          static_cast<int32_t>(sizeof(PRESPsWriterFilterAnnouncement)));
        return false;
    }
    // Must run while the reader is still claimed, since it reads the record throughout. A failure
    // is not returned at once, because the announcement still has to be freed below.
    const bool filled = PRESPsWriterFilter_fillAnnouncement(service, *announcement, key, ro, reader, groups,
                                                            METHOD_NAME, worker);
    // The values the announcement needs later are copied now, as the reader's record must not be
    // read once the cursors are finished.
    const REDAWeakReference readerWR = reader->handle->recordWR;
    const MIGGuid guid = reader->handle->head.guid;
    const uint32_t readerFlags = reader->readerFlags;
    const int32_t assertedAsRemote = reader->assertedAsRemote;
    // The reader's record is released before anyone is told: the listener and the assertion may
    // reach it through cursors of their own.
    cursors.finishAll();
    // The mask takes the low six bits, which drops the top two bits of the kind octet: both 0x07
    // and 0xC7 give 0x07. The comparison below is therefore independent of those two bits.
    const uint32_t kind = guid.objectId & 0x3fu;
    // The two vendor reader kinds get their filter stored but are not announced, and the call
    // still succeeds for them.
    if (filled && kind != PRES_ENTITY_KIND_VENDOR_READER_NO_KEY &&
        kind != PRES_ENTITY_KIND_VENDOR_READER_WITH_KEY) {
        PRESPsWriterFilter_announce(service, *announcement, readerWR, guid, readerFlags, assertedAsRemote,
                                    METHOD_NAME, worker);
    }
    // Frees the property list before the structure that holds its pointer, and does so whether or
    // not the announcement was sent.
    QAVOsapiHeap_freeArray(announcement->keptProperties);
    QAVOsapiHeap_freeStructure(announcement);
    // Reports whether the announcement could be built. Trouble while telling the others is logged
    // in announce and does not show in the result.
    return filled;
}
