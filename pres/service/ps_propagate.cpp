// Propagating a topic's topic data and a group's group data and partition to the enabled local
// endpoints concerned: announced again to discovery, asserted again among the service's own
// remote endpoints, and, after a partition change, re-matched on the event thread.

#include "pres/service/ps_propagate.h"

#include <cstring>
#include <type_traits>

#include "commend/facade/facade.h"
#include "platform/event/event_generator.h"
#include "platform/log/common_messages.h"
#include "platform/osapi/heap.h"
#include "platform/reda/cursor.h"
#include "platform/reda/table.h"
#include "platform/reda/worker.h"
#include "pres/participant/participant_internal.h"
#include "pres/participant/ps_endpoint.h"
#include "pres/participant/topic.h"
#include "pres/service/ps_enable.h"
#include "pres/service/ps_endpoint_property.h"
#include "pres/service/ps_local_endpoint.h"
#include "pres/service/ps_remote_endpoint.h"
#include "pres/service/ps_service_internal.h"
#include "pres/service/ps_writer_filter.h"

namespace {

// The walks keep their endpoint and group cursors started while they call discovery's listener
// and assert remote endpoints; slots of their own keep those callees, which use the first slots,
// from restarting them under the walk.
constexpr int32_t PRES_PS_PROPAGATE_ENDPOINT_CURSOR = 3;
constexpr int32_t PRES_PS_PROPAGATE_GROUP_CURSOR = 2;

// What one endpoint is announced with; on the heap, as its properties and names are large. The
// two arrays come from the heap too, when an endpoint needs them, and serve the next endpoints.
struct PRESPsPropagateAnnouncement {
    // Each walk fills just one of the two properties, the one that PRESPsPropagateClass::writers
    // selects, and the filled one is overwritten for the next endpoint.
    PRESPsWriterProperty writer;
    PRESPsReaderProperty reader;
    // Used by the group walk, whose endpoints may belong to different topics. The topic-data walk
    // leaves both buffers alone and points the property at its caller's strings, which are the
    // same for all its endpoints.
    char topicName[256];
    char typeName[256];
    // The partition text with its terminator and the octet the copy needs past it.
    char partition[258];
    PRESProperty *keptProperties;  // the announced property list when the record's holds credentials
    REDASequenceNumber *channelSn;  // a writer's channel numbers, copied while its area is held
    // Counted in elements of channelSn, not in octets. It is 0 as long as no array has been
    // allocated, which the zero-filled heap memory gives from the start.
    int32_t channelCapacity;
    PRESPsRemoteWriterProperty remoteWriter;
    PRESPsRemoteReaderProperty remoteReader;
};

// The heap gives zero-filled memory and no constructor runs: the record must need none.
static_assert(std::is_trivial_v<PRESPsPropagateAnnouncement>, "an announcement is plain data");

// An announcement from the heap, given back with its arrays when the walk is done.
class PRESPsPropagateAnnouncementHolder {
public:
    // A constructor cannot report the failure, so it logs it and get() then returns null. Both
    // walks' entry points test get() before they use the announcement.
    explicit PRESPsPropagateAnnouncementHolder(const char *methodName) {
        if (QAVOsapiHeap_allocateStructure(&announcement_, PRESPsPropagateAnnouncement) == nullptr) {
            PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &QAVOSAPI_HEAP_STRUCTURE_FAILURE_d,
                              static_cast<int32_t>(sizeof(PRESPsPropagateAnnouncement)));
        }
    }
    // The destructor frees the announcement, so a copied holder would free the same memory a
    // second time.
    PRESPsPropagateAnnouncementHolder(const PRESPsPropagateAnnouncementHolder &) = delete;
    PRESPsPropagateAnnouncementHolder &operator=(const PRESPsPropagateAnnouncementHolder &) = delete;
    ~PRESPsPropagateAnnouncementHolder() {
        if (announcement_ != nullptr) {
            // The arrays go first, because the pointers to them are stored in the structure that
            // is freed last.
            QAVOsapiHeap_freeArray(announcement_->keptProperties);
            QAVOsapiHeap_freeArray(announcement_->channelSn);
            QAVOsapiHeap_freeStructure(announcement_);
        }
    }
    PRESPsPropagateAnnouncement *get() const { return announcement_; }

private:
    PRESPsPropagateAnnouncement *announcement_ = nullptr;
};

// What is kept of an endpoint once its area is released.
struct PRESPsPropagateEndpoint {
    MIGGuid guid;
    REDAWeakReference recordWR;
    uint32_t flags;
    int32_t assertedAsRemote;
};

// Which table a walk visits and how it names it.
struct PRESPsPropagateClass {
    // This flag also decides which record type the untyped record pointer is cast to, so it has to
    // agree with the table the cursor walks.
    bool writers;
    const char *endpointTableName;
    const char *groupTableName;
};

// A walk must be given the constant that matches its cursor. PRES_PS_PROPAGATE_WRITERS with a
// cursor on the reader table would make the helpers read a reader's record as a writer's.
constexpr PRESPsPropagateClass PRES_PS_PROPAGATE_WRITERS = {true, PRES_PS_SERVICE_WRITER_TABLE,
                                                            PRES_PS_SERVICE_WRITER_GROUP_TABLE};
constexpr PRESPsPropagateClass PRES_PS_PROPAGATE_READERS = {false, PRES_PS_SERVICE_READER_TABLE,
                                                            PRES_PS_SERVICE_READER_GROUP_TABLE};

bool PRESPsPropagate_isUnlinkedReader(uint32_t objectId) {
    // The mask keeps the low six bits of the id and drops the top two of its last octet, so ids
    // ending in 0x07 and 0xc7 both give 0x07 and are compared alike.
    const uint32_t kind = objectId & 0x3fu;
    return kind == PRES_ENTITY_KIND_VENDOR_READER_NO_KEY || kind == PRES_ENTITY_KIND_VENDOR_READER_WITH_KEY;
}

// What a writer's and a reader's announcement take alike from the endpoint's record: the buffers
// it lends (user data, the properties that may be announced), its group, its type code and its
// acknowledgement mode. False, logged, when the announced property list cannot be had.
template <typename Property, typename EndpointRW>
bool PRESPsPropagate_fillFromRecord(Property &p, PRESPsPropagateAnnouncement &a, const PRESPsServiceEndpointKey *key,
                                    const EndpointRW *endpoint, const char *methodName) {
    p.userData = endpoint->userData;
    // The property ends up with either the endpoint's own list or the one kept in the
    // announcement. On failure the property stays partly filled, and the callers pass over the
    // endpoint rather than announce it.
    if (!PRESPsService_announcedPropertyList(&p.propertyList, &a.keptProperties, endpoint->propertyList,
                                             methodName)) {
        return false;
    }
    p.groupObjectId = key->groupObjectId;
    // An endpoint without a type plugin is still announced, with a null type code.
    p.typeCode = endpoint->typePlugin != nullptr ? endpoint->typePlugin->typeCode : nullptr;
    p.disablePositiveAcks = endpoint->disablePositiveAcks;
    return true;
}

// The parts of a writer's announcement that come from its own record. The property starts from
// the defaults for every writer, so that nothing of the previous one stays in it.
bool PRESPsPropagate_fillWriter(PRESPsService *service, PRESPsPropagateAnnouncement &a,
                                const PRESPsServiceEndpointKey *key, const PRESPsServiceEndpointRO *ro,
                                const PRESPsServiceWriterRW *writer, const char *methodName) {
    PRESPsWriterProperty &p = a.writer;
    p = PRES_PS_WRITER_PROPERTY_DEFAULT;
    PRESPsServiceWriterRO_copyToProperty(ro, &p);
    // The copy fills only the buffers the property brings; the announcement lends the record's.
    p.userData = PRESSequenceOctet{};
    p.propertyList = PRESSequenceProperty{};
    // Emptied for the same reason as the two sequences above: what the defaults or the read-only
    // copy left here must not be taken for a buffer to fill.
    p.locatorFilter = PRESLocatorFilterQosProperty{};
    PRESPsServiceWriterRW_copyToProperty(writer, service, &p);
    // This has to come after the copy from the record, which was given an empty filter. Here the
    // record's own filter takes the place of that empty one.
    p.locatorFilter = writer->locatorFilter;
    p.locatorFilterPolicy = writer->locatorFilterPolicy;
    return PRESPsPropagate_fillFromRecord(p, a, key, writer, methodName);
}

bool PRESPsPropagate_fillReader(PRESPsService *service, PRESPsPropagateAnnouncement &a,
                                const PRESPsServiceEndpointKey *key, const PRESPsServiceEndpointRO *ro,
                                const PRESPsServiceReaderRW *reader, const char *methodName) {
    // The order is the same as for a writer: defaults, read-only part, emptied sequences,
    // read-write part, and last the members lent by the record. A reader lends its content filter
    // where a writer lends its locator filter.
    PRESPsReaderProperty &p = a.reader;
    p = PRES_PS_READER_PROPERTY_DEFAULT;
    PRESPsServiceReaderRO_copyToProperty(ro, &p);
    p.userData = PRESSequenceOctet{};
    p.propertyList = PRESSequenceProperty{};
    PRESPsServiceReaderRW_copyToProperty(reader, service, &p);
    p.contentFilter = reader->contentFilter;
    return PRESPsPropagate_fillFromRecord(p, a, key, reader, methodName);
}

// The parts of either announcement that come from the endpoint's own record.
bool PRESPsPropagate_fill(PRESPsService *service, const PRESPsPropagateClass &cls, PRESPsPropagateAnnouncement &a,
                          const PRESPsServiceEndpointKey *key, const PRESPsServiceEndpointRO *ro, void *record,
                          const char *methodName) {
    // The casts hold because the record was claimed through a cursor on the table that cls names.
    // The result lands in a.writer or a.reader, and the other property is left as it was.
    return cls.writers
               ? PRESPsPropagate_fillWriter(service, a, key, ro, static_cast<PRESPsServiceWriterRW *>(record),
                                            methodName)
               : PRESPsPropagate_fillReader(service, a, key, ro, static_cast<PRESPsServiceReaderRW *>(record),
                                            methodName);
}

// The record asserted among the service's own remote endpoints, built while the endpoint's area is
// held: a writer's channel numbers are copied out of its record, into an array that grows as the
// writers need. False, logged, when it cannot grow.
bool PRESPsPropagate_buildRemote(PRESPsPropagateAnnouncement &a, const PRESPsServiceWriterRW *writer,
                                 const char *methodName) {
    // A null writer stands for a reader, and both callers pass null when they walk the reader
    // table. The remote record is derived from the local property, so names, partition, group data
    // and topic data must already be set in it.
    if (writer == nullptr) {
        PRESPsRemoteReaderProperty_fromLocalProperty(&a.remoteReader, &a.reader);
        return true;
    }
    // A writer without a channel array counts as having no channels, whatever its count says. The
    // remote property is then built with a null array and a count of 0.
    const int32_t count =
        writer->channels.lastAvailableSn != nullptr && writer->channels.count > 0 ? writer->channels.count : 0;
    // The array grows but does not shrink. With writers of 2, 5 and 3 channels in turn, it is
    // allocated for 2, replaced by one for 5, and reused as it is for 3. The old contents need not
    // be saved, since the numbers are copied afresh for each writer.
    if (count > a.channelCapacity) {
        QAVOsapiHeap_freeArray(a.channelSn);
        a.channelSn = nullptr;
        // Set to 0 before the allocation is tried, so that after a failure the capacity does not
        // claim an array that was just freed, and the next writer with channels tries to allocate
        // again.
        a.channelCapacity = 0;
        if (QAVOsapiHeap_allocateArray(&a.channelSn, count, REDASequenceNumber) == nullptr) {
            PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &QAVOSAPI_HEAP_ARRAY_FAILURE_dd, count,
                              static_cast<int32_t>(sizeof(REDASequenceNumber)));
            return false;
        }
        a.channelCapacity = count;
    }
    for (int32_t i = 0; i < count; ++i) {
        a.channelSn[i] = writer->channels.lastAvailableSn[i];
    }
    PRESPsRemoteWriterProperty_fromLocalProperty(&a.remoteWriter, &a.writer, count > 0 ? a.channelSn : nullptr,
                                                 count);
    return true;
}

// Discovery told of the endpoint's new announcement, and the endpoint asserted again among the
// service's own remote endpoints when it is matched and asserted as remote. Called with the
// endpoint's area released: both may reach the endpoint through cursors of their own.
void PRESPsPropagate_announce(PRESPsService *service, const PRESPsPropagateAnnouncement &a, bool writers,
                              const PRESPsPropagateEndpoint &endpoint, const char *methodName,
                              REDAWorker *worker) {
    // Without a listener, or with one that has no callback, discovery is not told, but the
    // assertion among the remote endpoints below still takes place.
    auto *listener = static_cast<PRESLocalEndpointConfigListener *>(service->localEndpointConfigListener);
    // The callback receives the property as an untyped pointer and no writer flag, so what it
    // points to depends on the kind of endpoint the guid belongs to.
    const void *property = writers ? static_cast<const void *>(&a.writer) : &a.reader;
    if (listener != nullptr && listener->onEndpointChanged != nullptr) {
        listener->onEndpointChanged(listener, &endpoint.guid, property, worker);
    }
    // The same condition decides in both walks whether PRESPsPropagate_buildRemote is called. Keep
    // the three places alike: if this one let more endpoints through, the remote record left over
    // from an earlier endpoint would be asserted under this one's key. The flags are those read
    // while the endpoint's area was held.
    if ((endpoint.flags & PRES_ENDPOINT_FLAG_MATCHED) == 0 || endpoint.assertedAsRemote == 0) {
        return;
    }
    // Starts as a plain error, so that a failure that sets no reason is still logged. An endpoint
    // that is being ignored is an expected outcome and is passed over silently.
    int32_t failReason = PRES_RETCODE_ERROR;
    const PRESPsServiceRemoteEndpointKey key = PRESPsServiceRemoteEndpointKey_fromGuid(endpoint.guid);
    const void *remote = writers ? static_cast<const void *>(&a.remoteWriter) : &a.remoteReader;
    if (!PRESPsService_assertRemoteEndpoint(&service->base, &failReason, &key, remote, worker) &&
        failReason != PRES_RETCODE_ENTITY_IGNORED) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_ASSERT_FAILURE_s, "remote endpoint");
    }
}

// The flags, asserted-as-remote word and handle of either kind of record.
struct PRESPsPropagateRecordView {
    // The flags and the asserted-as-remote word are copied, but the other members point into the
    // record or its handle. Use a view just while the endpoint's area is claimed; what is needed
    // later goes into PRESPsPropagateEndpoint.
    uint32_t flags;
    int32_t assertedAsRemote;
    PRESLocalEndpoint *head;
    REDAWeakReference *partitionWR;
    const REDAWeakReference *topicWR;
    const REDAWeakReference *topicTypeWR;
    const REDAWeakReference *recordWR;
};

// The initialisers are positional, so a change to the order of the view's fields has to be made in
// both returns. The partition reference is not const because the group walk hands it to
// PRESPsService_copyPartitionFromProperty when the partition changes.
PRESPsPropagateRecordView PRESPsPropagate_view(bool writers, void *record) {
    if (writers) {
        auto *w = static_cast<PRESPsServiceWriterRW *>(record);
        return {w->writerFlags,          w->assertedAsRemote,       &w->handle->head,
                &w->groupPartitionWR,    &w->handle->topicWR,       &w->handle->topicTypeWR, &w->handle->recordWR};
    }
    auto *r = static_cast<PRESPsServiceReaderRW *>(record);
    return {r->readerFlags,       r->assertedAsRemote, &r->handle->head,
            &r->groupPartitionWR, &r->handle->topicWR, &r->handle->topicTypeWR, &r->handle->recordWR};
}

// All three parts have to agree. References with the same manager and index but different epochs
// count as different records.
bool PRESPsPropagate_sameRecord(const REDAWeakReference &a, const REDAWeakReference &b) {
    return a.manager == b.manager && a.index == b.index && a.epoch == b.epoch;
}

// NEXT costs the walk one endpoint, while STOP ends it and makes the notification fail. Whatever
// the step, PRESPsPropagate_topicWalk finishes the endpoint's area, so
// PRESPsPropagate_topicEndpoint can return from anywhere without releasing it.
enum class PRESPsPropagateStep { NEXT, ANNOUNCE, STOP };

// One endpoint of the topic-data walk, its area claimed by the caller's cursor: NEXT when it is
// left, ANNOUNCE when its announcement is filled, STOP when its partition text cannot be copied.
PRESPsPropagateStep PRESPsPropagate_topicEndpoint(PRESPsService *service, const PRESPsPropagateClass &cls,
                                                  REDACursor *cursor, REDACursor *groups, void *record,
                                                  const REDAWeakReference *topicTypeWR,
                                                  const PRESSequenceOctet *topicData, const char *topicName,
                                                  const char *typeName, PRESPsPropagateAnnouncement &a,
                                                  PRESPsPropagateEndpoint &endpoint, const char *methodName,
                                                  REDAWorker *worker) {
    const auto *ro = static_cast<const PRESPsServiceEndpointRO *>(REDACursor_getReadOnlyArea(cursor));
    if (ro == nullptr) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &PRES_PARTICIPANT_GET_READ_ONLY_AREA_FAILURE_s,
                          cls.endpointTableName);
        return PRESPsPropagateStep::NEXT;
    }
    const PRESPsPropagateRecordView view = PRESPsPropagate_view(cls.writers, record);
    if (view.head->state != PRES_ENTITY_STATE_ENABLED) {
        return PRESPsPropagateStep::NEXT;
    }
    const auto *key = static_cast<const PRESPsServiceEndpointKey *>(REDACursor_getKey(cursor));
    if (key == nullptr) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &PRES_PARTICIPANT_GET_KEY_FAILURE_s,
                          cls.endpointTableName);
        return PRESPsPropagateStep::NEXT;
    }
    // The walk goes through the whole table, as the endpoint key begins with the group and says
    // nothing of the topic. Endpoints of other topics drop out here, before the announcement is
    // filled and the group looked up.
    if (!PRESPsPropagate_sameRecord(*view.topicTypeWR, *topicTypeWR)) {
        return PRESPsPropagateStep::NEXT;
    }
    if (!PRESPsPropagate_fill(service, cls, a, key, ro, record, methodName)) {
        return PRESPsPropagateStep::NEXT;
    }

    // The group's group data, read with the endpoint's area held and released at once.
    const REDAWeakReference &groupWR =
        cls.writers ? static_cast<PRESPsServiceWriterRW *>(record)->handle->group->recordWR
                    : static_cast<PRESPsServiceReaderRW *>(record)->handle->group->recordWR;
    // The group cursor is moved anew for each endpoint, because neighbouring endpoints in the
    // table may belong to different groups. A group that cannot be reached costs just this
    // endpoint its announcement.
    if (!REDACursor_gotoWeakReference(groups, nullptr, &groupWR)) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &REDA_TABLE_GOTO_WR_FAILURE_s, cls.groupTableName);
        return PRESPsPropagateStep::NEXT;
    }
    void *group = REDACursor_modifyReadWriteArea(groups);
    if (group == nullptr) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_GET_FAILURE_s, cls.groupTableName);
        return PRESPsPropagateStep::NEXT;
    }
    const PRESSequenceOctet groupData = cls.writers
                                            ? static_cast<PRESPsWriterGroupRW *>(group)->property.groupData
                                            : static_cast<PRESPsReaderGroupRW *>(group)->property.groupData;
    REDACursor_finishReadWriteArea(groups);

    // Stays zeroed for an endpoint without a partition, so the text that an earlier endpoint left
    // in the announcement's buffer is not announced for this one.
    PRESPartitionQosPolicy partition = {};
    if (!PRESPsService_isNoPartition(view.partitionWR)) {
        // The copy is offered all 258 octets of the buffer, with a length of 0. The buffer is
        // shared by the endpoints of the walk, so it is also cut to an empty string before the
        // text is written.
        partition = {static_cast<int32_t>(sizeof(a.partition)), 0, a.partition};
        a.partition[0] = '\0';
        if (!PRESPsQosTable_copyPartitionString(service, &partition, view.partitionWR, worker)) {
            if (cls.writers) {
                PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_GET_FAILURE_s, "partition");
            } else {
                PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_ANY_FAILURE_s, "copy partition");
            }
            // The other failures in this function pass over one endpoint. This one ends the walk,
            // and when it happens among the writers the readers are not walked at all.
            return PRESPsPropagateStep::STOP;
        }
    }
    // These members do not come from the endpoint's record, so PRESPsPropagate_fill has not set
    // them. They have to be in place before PRESPsPropagate_buildRemote below, which derives the
    // remote record from this property. The casts are there because the property's name pointers
    // are not const; the strings remain the caller's.
    if (cls.writers) {
        a.writer.groupData = groupData;
        a.writer.topicData = *topicData;
        a.writer.topicName = const_cast<char *>(topicName);
        a.writer.typeName = const_cast<char *>(typeName);
        a.writer.partition = partition;
    } else {
        a.reader.groupData = groupData;
        a.reader.topicData = *topicData;
        a.reader.topicName = const_cast<char *>(topicName);
        a.reader.typeName = const_cast<char *>(typeName);
        a.reader.partition = partition;
    }
    // Taken as values, because the caller finishes the endpoint's area as soon as this returns and
    // the view's pointers must not be used after that.
    endpoint = {view.head->guid, *view.recordWR, view.flags, view.assertedAsRemote};
    // The remote record is built just for endpoints that PRESPsPropagate_announce will assert.
    // Unlinked readers are left out since the walk does not announce them. If the channel array
    // cannot grow, the endpoint is passed over altogether, so discovery is not told of it either.
    if ((view.flags & PRES_ENDPOINT_FLAG_MATCHED) != 0 && view.assertedAsRemote != 0 &&
        !(!cls.writers && PRESPsPropagate_isUnlinkedReader(endpoint.guid.objectId)) &&
        !PRESPsPropagate_buildRemote(a, cls.writers ? static_cast<PRESPsServiceWriterRW *>(record) : nullptr,
                                     methodName)) {
        return PRESPsPropagateStep::NEXT;
    }
    return PRESPsPropagateStep::ANNOUNCE;
}

// Walks one endpoint table for a topic-data change; false when the walk stopped early.
bool PRESPsPropagate_topicWalk(PRESPsService *service, const PRESPsPropagateClass &cls, REDACursor *cursor,
                               REDACursor *groups, const REDAWeakReference *topicTypeWR,
                               const PRESSequenceOctet *topicData, const char *topicName, const char *typeName,
                               PRESPsPropagateAnnouncement &a, const char *methodName, REDAWorker *worker) {
    // The cursors are started by the caller, and this puts the walk before the table's first
    // record.
    REDACursor_gotoTop(cursor);
    while (REDACursor_gotoNext(cursor) != 0) {
        void *record = REDACursor_modifyReadWriteArea(cursor);
        if (record == nullptr) {
            PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &REDA_TABLE_MODIFY_FAILURE_s,
                              cls.endpointTableName);
            // No area was claimed, so the step that finishes it is skipped as well.
            continue;
        }
        PRESPsPropagateEndpoint endpoint = {};
        const PRESPsPropagateStep step =
            PRESPsPropagate_topicEndpoint(service, cls, cursor, groups, record, topicTypeWR, topicData, topicName,
                                          typeName, a, endpoint, methodName, worker);
        // Finished on every outcome and before the announcement, since the listener and the
        // assertion may claim the same endpoint through other cursors.
        REDACursor_finishReadWriteArea(cursor);
        if (step == PRESPsPropagateStep::STOP) {
            return false;
        }
        if (step == PRESPsPropagateStep::ANNOUNCE &&
            !(!cls.writers && PRESPsPropagate_isUnlinkedReader(endpoint.guid.objectId))) {
            PRESPsPropagate_announce(service, a, cls.writers, endpoint, methodName, worker);
        }
    }
    return true;
}

// Posts the event that evaluates a matched endpoint's matches again after its partition changed.
void PRESPsPropagate_postModifyEvent(PRESPsService *service, bool writers, const PRESPsPropagateEndpoint &endpoint,
                                     const char *methodName) {
    // Zeroed so that the octets behind the event have a defined value when the whole storage is
    // handed to the generator.
    unsigned char storage[QAVEventGenerator_STORAGE_SIZE] = {};
    // The event carries a weak reference and the object id instead of a pointer to the record,
    // because it is handled later, when the endpoint may be gone.
    const PRESPsServiceLocalEndpointEventStorage event = {endpoint.recordWR, endpoint.guid.objectId};
    static_assert(sizeof(event) <= sizeof(storage), "the event storage holds the endpoint's reference and id");
    // Copied octet by octet because a plain character array promises no alignment for the event's
    // type. The assertion above keeps the copy within the storage.
    memcpy(storage, &event, sizeof(event));
    COMMENDFacade *facade = service->facade;
    QAVEventGenerator *generator = facade != nullptr ? facade->eventGenerator : nullptr;
    // A reader's matches are evaluated after what it has already received; a writer's at once.
    QAVClockTime time = QAVClockTime_ZERO;
    // Stays true for a writer, whose time is left at zero and needs no clock. For a reader, a
    // missing clock or a failed reading counts as a failure to post.
    bool timed = true;
    if (!writers) {
        QAVClock *clock = facade != nullptr ? facade->clock : nullptr;
        timed = clock != nullptr && clock->getTime(clock, &time);
    }
    // The tests run from left to right, so a missing generator is not called through. Failure is
    // logged but not returned: the caller goes on to announce the endpoint even when its matches
    // will not be evaluated again.
    if (generator == nullptr || !timed ||
        !generator->postEvent(generator, &time, &QAVClockTime_ZERO,
                              &service->eventListeners.modifyLocalEndpointInMatchingTable, storage, 0)) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_ADD_FAILURE_s, "event");
    }
}

// One endpoint of a group's walk, its area claimed by the caller's cursor: true when its
// announcement is filled.
bool PRESPsPropagate_groupEndpoint(PRESPsService *service, const PRESPsPropagateClass &cls, REDACursor *cursor,
                                   const PRESPsServiceEndpointKey *key, void *record,
                                   const PRESSequenceOctet *groupData, const PRESPartitionQosPolicy *partition,
                                   bool partitionChanged, PRESPsPropagateAnnouncement &a,
                                   PRESPsPropagateEndpoint &endpoint, const char *methodName, REDAWorker *worker) {
    const auto *ro = static_cast<const PRESPsServiceEndpointRO *>(REDACursor_getReadOnlyArea(cursor));
    if (ro == nullptr) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &PRES_PARTICIPANT_GET_READ_ONLY_AREA_FAILURE_s,
                          cls.endpointTableName);
        return false;
    }
    const PRESPsPropagateRecordView view = PRESPsPropagate_view(cls.writers, record);
    if (view.head->state != PRES_ENTITY_STATE_ENABLED) {
        return false;
    }
    // Done while the endpoint's area is held, since the partition reference lies in its record.
    // When just the group data changed, the reference stays as it is.
    if (partitionChanged &&
        !PRESPsService_copyPartitionFromProperty(service, view.partitionWR, partition, worker)) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_ANY_FAILURE_s, "copyPartitionFromProperty");
        return false;
    }
    if (!PRESPsPropagate_fill(service, cls, a, key, ro, record, methodName)) {
        return false;
    }
    // Unlike the topic-data walk, this one may meet a different topic at every endpoint, so names
    // and topic data are looked up each time. The first call also yields the reference to the
    // local topic, which the second one needs to find the topic data.
    REDAWeakReference localTopicWR = REDA_WEAK_REFERENCE_INVALID;
    if (!PRESParticipant_copyStringsFromTopicType(
            service->participant, a.topicName, static_cast<int32_t>(sizeof(a.topicName)), a.typeName,
            static_cast<int32_t>(sizeof(a.typeName)), &localTopicWR, view.topicTypeWR, worker)) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_ANY_FAILURE_s, "getType/TopicName");
        return false;
    }
    PRESSequenceOctet topicData = {};
    if (!PRESParticipant_copyTopicDataFromLocalTopic(service->participant, &topicData, &localTopicWR, worker)) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_ANY_FAILURE_s, "get topicData");
        return false;
    }
    // The caller's group data and partition are announced for every endpoint, even when
    // partitionChanged is false. The caller must therefore always pass both, non-null and current,
    // and not just the one that changed.
    if (cls.writers) {
        a.writer.groupData = *groupData;
        a.writer.partition = *partition;
        // Points at the announcement's own buffer, which the next endpoint's lookup overwrites, so
        // the property describes this endpoint only until the walk moves on.
        a.writer.topicName = a.topicName;
        a.writer.typeName = a.typeName;
        a.writer.topicData = topicData;
    } else {
        a.reader.groupData = *groupData;
        a.reader.partition = *partition;
        a.reader.topicName = a.topicName;
        a.reader.typeName = a.typeName;
        a.reader.topicData = topicData;
    }
    endpoint = {view.head->guid, *view.recordWR, view.flags, view.assertedAsRemote};
    // Must stay in step with the condition in PRESPsPropagate_announce, which asserts the remote
    // record built here. When the build fails, the endpoint gets neither an announcement nor an
    // event to evaluate its matches.
    if ((view.flags & PRES_ENDPOINT_FLAG_MATCHED) != 0 && view.assertedAsRemote != 0 &&
        !(!cls.writers && PRESPsPropagate_isUnlinkedReader(endpoint.guid.objectId))) {
        return PRESPsPropagate_buildRemote(a, cls.writers ? static_cast<PRESPsServiceWriterRW *>(record) : nullptr,
                                           methodName);
    }
    return true;
}

}  // namespace

// Looks up the names behind the topic reference once and leaves the walks to
// PRESPsService_notifyOfTopicDataChangeWithStrings. The reference must be a weak reference to the
// topic's type record, and the service table must belong to a PRESPsService, as both are cast
// without a check.
bool PRESPsService_notifyOfTopicDataChange(PRESService *serviceTable, const void *topicReference,
                                           const PRESSequenceOctet *topicData, REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESPsService_notifyOfTopicDataChange";
    auto *service = reinterpret_cast<PRESPsService *>(serviceTable);
    const auto *topicTypeWR = static_cast<const REDAWeakReference *>(topicReference);
    char topicName[256];
    char typeName[256];
    if (!PRESParticipant_copyStringsFromTopicType(service->participant, topicName,
                                                  static_cast<int32_t>(sizeof(topicName)), typeName,
                                                  static_cast<int32_t>(sizeof(typeName)), nullptr, topicTypeWR,
                                                  worker)) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ANY_FAILURE_s, "getType/TopicName");
        return false;
    }
    if (!PRESPsService_notifyOfTopicDataChangeWithStrings(service, topicTypeWR, topicData, topicName, typeName,
                                                          worker)) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ANY_FAILURE_s,
                          "PRESPsService_notifyOfTopicDataChangeWithStrings");
        return false;
    }
    return true;
}

// For callers that already have the topic's names. Writers are walked before readers, with one
// announcement serving both walks. A true result means that neither walk was stopped, not that
// every endpoint was announced: failures that concern one endpoint are logged and passed over.
bool PRESPsService_notifyOfTopicDataChangeWithStrings(PRESPsService *service, const REDAWeakReference *topicTypeWR,
                                                      const PRESSequenceOctet *topicData, const char *topicName,
                                                      const char *typeName, REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESPsService_notifyOfTopicDataChangeWithStrings";
    PRESPsServiceCursorStack cursors;
    REDACursor *writers = cursors.push(PRESPsService_startCursor(
        &service->writerTable, PRES_PS_PROPAGATE_ENDPOINT_CURSOR, PRES_PS_SERVICE_WRITER_TABLE, false, METHOD_NAME,
        worker));
    REDACursor *readers = writers == nullptr ? nullptr
                                             : cursors.push(PRESPsService_startCursor(
                                                   &service->readerTable, PRES_PS_PROPAGATE_ENDPOINT_CURSOR,
                                                   PRES_PS_SERVICE_READER_TABLE, false, METHOD_NAME, worker));
    REDACursor *writerGroups =
        readers == nullptr ? nullptr
                           : cursors.push(PRESPsService_startCursor(&service->writerGroupTable,
                                                                    PRES_PS_PROPAGATE_GROUP_CURSOR,
                                                                    PRES_PS_SERVICE_WRITER_GROUP_TABLE, false,
                                                                    METHOD_NAME, worker));
    REDACursor *readerGroups =
        writerGroups == nullptr ? nullptr
                                : cursors.push(PRESPsService_startCursor(&service->readerGroupTable,
                                                                         PRES_PS_PROPAGATE_GROUP_CURSOR,
                                                                         PRES_PS_SERVICE_READER_GROUP_TABLE, false,
                                                                         METHOD_NAME, worker));
    // Each cursor is started only if the one before it was, so testing the last one covers all
    // four.
    if (readerGroups == nullptr) {
        return false;
    }
    const PRESPsPropagateAnnouncementHolder announcement(METHOD_NAME);
    if (announcement.get() == nullptr) {
        return false;
    }
    // The readers are walked only when the writers' walk came to its end.
    return PRESPsPropagate_topicWalk(service, PRES_PS_PROPAGATE_WRITERS, writers, writerGroups, topicTypeWR,
                                     topicData, topicName, typeName, *announcement.get(), METHOD_NAME, worker) &&
           PRESPsPropagate_topicWalk(service, PRES_PS_PROPAGATE_READERS, readers, readerGroups, topicTypeWR,
                                     topicData, topicName, typeName, *announcement.get(), METHOD_NAME, worker);
}

bool PRESPsService_notifyOfGroupDataOrPartitionChange(PRESPsService *service, PRESGroup *group,
                                                      const PRESSequenceOctet *groupData,
                                                      const PRESPartitionQosPolicy *partition,
                                                      bool partitionChanged, REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESPsService_notifyOfGroupDataOrPartitionChange";
    PRESPsServiceCursorStack cursors;
    REDACursor *writers = cursors.push(PRESPsService_startCursor(
        &service->writerTable, PRES_PS_PROPAGATE_ENDPOINT_CURSOR, PRES_PS_SERVICE_WRITER_TABLE, false, METHOD_NAME,
        worker));
    REDACursor *readers = writers == nullptr ? nullptr
                                             : cursors.push(PRESPsService_startCursor(
                                                   &service->readerTable, PRES_PS_PROPAGATE_ENDPOINT_CURSOR,
                                                   PRES_PS_SERVICE_READER_TABLE, false, METHOD_NAME, worker));
    // The reader cursor is not started when the writer cursor fails, so this one test covers both.
    if (readers == nullptr) {
        return false;
    }
    const uint32_t groupObjectId = group->guid.objectId;
    const int32_t groupKind = PRESPsService_getGroupKindFromObjectId(groupObjectId);
    // A group that holds neither writers nor readers has no endpoints to tell, which counts as
    // success.
    if (groupKind != PRES_GROUP_KIND_WRITER && groupKind != PRES_GROUP_KIND_READER) {
        return true;
    }
    const PRESPsPropagateClass &cls =
        groupKind == PRES_GROUP_KIND_WRITER ? PRES_PS_PROPAGATE_WRITERS : PRES_PS_PROPAGATE_READERS;
    REDACursor *cursor = cls.writers ? writers : readers;
    // The walk relies on the table being ordered by group first and endpoint second; 0 is the
    // smallest second part. With keys (5,9), (7,3), (7,8) and (9,1), a search for group 7 starts
    // at {7,0} and lands on (7,3).
    const PRESPsServiceEndpointKey first = {groupObjectId, 0};
    // No key this large exists, so the group has no endpoints. Leaving here also spares the heap
    // allocation below.
    if (REDACursor_gotoKeyLargerOrEqual(cursor, nullptr, &first) == 0) {
        return true;
    }
    const PRESPsPropagateAnnouncementHolder announcement(METHOD_NAME);
    if (announcement.get() == nullptr) {
        return false;
    }
    PRESPsPropagateAnnouncement &a = *announcement.get();
    // The search already stands on a record, so the body runs before the first advance. A continue
    // inside it jumps to the loop's condition, which still moves the cursor on, so an endpoint
    // that fails is not visited again.
    do {
        const auto *key = static_cast<const PRESPsServiceEndpointKey *>(REDACursor_getKey(cursor));
        if (key == nullptr) {
            PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_GET_FAILURE_s, cls.endpointTableName);
            continue;
        }
        // The first key of another group ends the walk, as the group's endpoints lie side by side.
        // In the example above, (9,1) ends it after (7,8). For a group without endpoints, the
        // search may land on such a key at once.
        if (key->groupObjectId != groupObjectId) {
            break;
        }
        void *record = REDACursor_modifyReadWriteArea(cursor);
        if (record == nullptr) {
            PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_MODIFY_FAILURE_s,
                              cls.endpointTableName);
            continue;
        }
        PRESPsPropagateEndpoint endpoint = {};
        const bool filled = PRESPsPropagate_groupEndpoint(service, cls, cursor, key, record, groupData, partition,
                                                          partitionChanged, a, endpoint, METHOD_NAME, worker);
        // Finished before the event is posted and the endpoint announced, whether or not the
        // announcement could be filled.
        REDACursor_finishReadWriteArea(cursor);
        if (!filled) {
            continue;
        }
        const bool matched = (endpoint.flags & PRES_ENDPOINT_FLAG_MATCHED) != 0;
        // Comes before the test for unlinked readers, so such a reader still has its matches
        // evaluated after a partition change although it is not announced.
        if (matched && partitionChanged) {
            PRESPsPropagate_postModifyEvent(service, cls.writers, endpoint, METHOD_NAME);
        }
        if (!cls.writers && PRESPsPropagate_isUnlinkedReader(endpoint.guid.objectId)) {
            continue;
        }
        PRESPsPropagate_announce(service, a, cls.writers, endpoint, METHOD_NAME, worker);
    } while (REDACursor_gotoNext(cursor) != 0);
    // Reached even when single endpoints failed: those failures are logged and do not change the
    // result.
    return true;
}
