#pragma once
// Writer groups (publishers) and reader groups (subscribers) of the publish-subscribe service:
// their properties, the records of "pres psWriterGroup" and "pres psReaderGroup", the handles
// the layer above holds (embedded in the records) and the service's operations on them.

#include <cstdint>

#include "platform/event/event_generator.h"
#include "platform/osapi/semaphore.h"
#include "platform/reda/inline_list.h"

#include "pres/participant/service.h"
#include "pres/participant/status_condition.h"
#include "pres/service/ps_service.h"
#include "pres/service/ps_status.h"
#include "writer_history/pres_common/pres_sequence.h"

struct PRESOdbcDatabaseConnectionGroup;
struct REDACursor;

// Group kind numbers of the operations that take one.
constexpr int32_t PRES_GROUP_KIND_NONE = 0;
constexpr int32_t PRES_GROUP_KIND_READER = 1;
constexpr int32_t PRES_GROUP_KIND_WRITER = 2;

// Kind octets: low four bits 8 writer group, 9 reader group; 0x3e is the participant's
// built-in subscriber.
constexpr uint32_t PRES_ENTITY_KIND_WRITER_GROUP = 0x08;
constexpr uint32_t PRES_ENTITY_KIND_READER_GROUP = 0x09;
constexpr uint32_t PRES_ENTITY_KIND_BUILTIN_SUBSCRIBER = 0x3e;

// 1 for a reader group, 2 for a writer group, 0 for neither.
int32_t PRESPsService_getGroupKindFromObjectId(uint32_t objectId);

struct PRESPsThreadSettings {
    int32_t priority;
    int32_t stackSize;
    int32_t mask;
    QAVOsapiCpuBitmap cpuBitmap;  // the CPUs the thread may run on and their rotation
};

// The writer group's settings for the publishing and batch threads of its writers.
struct PRESAsynchronousPublisherQosPolicy {
    int32_t disableAsynchronousWrite;
    PRESPsThreadSettings asynchronousPublisherThread;
    int32_t disableAsynchronousBatch;
    PRESPsThreadSettings asynchronousBatchThread;
    int32_t asynchronousBatchBlockingKind;
};

struct PRESPsReaderGroupProperty {
    int32_t serviceId;  // kept, not used by the service
    PRESPresentationQosPolicy presentation;
    PRESPartitionQosPolicy partition;
    PRESSequenceOctet groupData;
    int32_t autoenableCreatedEntities;
    int32_t isExempt;  // left by destroyAllEntities: the built-in and vendor-specific subscribers
};

struct PRESPsWriterGroupProperty {
    int32_t serviceId;
    PRESPresentationQosPolicy presentation;
    PRESPartitionQosPolicy partition;
    PRESSequenceOctet groupData;
    PRESAsynchronousPublisherQosPolicy asynchronousPublisher;
    int32_t autoenableCreatedEntities;
    int32_t isExempt;  // vendor-specific publishers
};

// What createGroup uses when it is given no property.
extern const PRESPsReaderGroupProperty PRES_PS_READER_GROUP_PROPERTY_DEFAULT;
extern const PRESPsWriterGroupProperty PRES_PS_WRITER_GROUP_PROPERTY_DEFAULT;

// Handle states of groups and local endpoints.
constexpr int32_t PRES_ENTITY_STATE_CREATED = 0;
constexpr int32_t PRES_ENTITY_STATE_ENABLED = 1;
constexpr int32_t PRES_ENTITY_STATE_BEING_DESTROYED = 2;
constexpr int32_t PRES_ENTITY_STATE_DESTROYED = 3;

// The handles. The head (state, GUID, service) is what the participant forwards through.
struct PRESPsReaderGroup {
    PRESGroup head;
    PRESParticipant *participant;
    PRESStatusCondition statusCondition;
    void *userObject;  // the subscriber's record inside this group's record, or NULL
    REDAWeakReference recordWR;
    int32_t dataOnReadersPending;  // data on readers not delivered yet
};

struct PRESPsWriterGroup {
    PRESGroup head;
    PRESParticipant *participant;
    PRESStatusCondition statusCondition;
    void *userObject;
    REDAWeakReference recordWR;
    REDAExclusiveArea *exclusiveArea;
    // Used by the writer-group operations; 0 at creation.
    int32_t batchFlushingWriterCount;
    void *batchEventGenerator;
    void *batchEventTimer;
    void *batchSemaphore;
    // Given to the batch event generator by its first batch-flushing writer.
    QAVEventGeneratorThreadListener batchThreadListener;  // stopped: {onStoppedBatchEventGenerator, this}
    QAVEventGeneratorListener batchFlushListener;         // the writers' flush events
};

// The read-write area of "pres psReaderGroup"; the subscriber's user object follows it at
// the user-object alignment.
struct PRESPsReaderGroupRW {
    int32_t localEndpointCount;
    PRESPsReaderGroup *handle;  // &handleStorage
    PRESPsReaderGroupListener *listener;
    uint32_t listenerMask;
    PRESPsReaderGroupProperty property;  // its partition descriptor is not used
    REDAWeakReference partitionWR;
    int32_t accessCount;
    PRESPsReaderGroup handleStorage;
    PRESOdbcDatabaseConnectionGroup *connectionGroup;
};

struct PRESPsWriterGroupRW {
    int32_t localEndpointCount;
    PRESPsWriterGroup *handle;
    PRESPsWriterGroupListener *listener;
    uint32_t listenerMask;
    PRESPsWriterGroupProperty property;
    REDAWeakReference partitionWR;
    int32_t coherentChangesCount;
    int32_t suspensionCount;
    PRESPsWriterGroup handleStorage;
    // The publisher-wide waits for acknowledgements or asynchronous sends in progress
    // (PRESPsWriterGroupWaiter); empty when zeroed, changed only under the publisher's claim.
    REDAInlineList waiters;
};

// ---- the service's group operations (slots of PRESService) ----

PRESGroup *PRESPsService_createGroup(PRESService *service, int32_t *failReason, int32_t *ignored,
                                     int32_t kind, const void *property, const void *listener,
                                     uint32_t listenerMask, REDAExclusiveArea *exclusiveArea,
                                     REDAWorker *worker);
bool PRESPsService_destroyGroup(PRESService *service, int32_t *failReason, PRESGroup *group,
                                REDAWorker *worker);
bool PRESPsService_hasGroup(PRESService *service, REDAWorker *worker);
void *PRESPsService_lookupEntity(PRESService *service, void *ignored, const MIGGuid *guid,
                                 REDAWorker *worker);
bool PRESPsService_enableGroup(PRESService *service, int32_t *failReason, PRESGroup *group,
                               REDAWorker *worker);
bool PRESPsService_setGroupProperty(PRESService *service, int32_t *failReason, PRESGroup *group,
                                    const void *property, REDAWorker *worker);
// The caller gives the buffers of the group data and partition of *propertyOut.
bool PRESPsService_getGroupProperty(PRESService *service, void *propertyOut, PRESGroup *group,
                                    REDAWorker *worker);
bool PRESPsService_setGroupListener(PRESService *service, int32_t *failReason, PRESGroup *group,
                                    const void *listener, uint32_t mask, REDAWorker *worker);
const void *PRESPsService_getGroupListener(PRESService *service, PRESGroup *group, REDAWorker *worker);
// A PRESPsWriter or PRESPsReader of the group on that topic, or NULL.
PRESLocalEndpoint *PRESPsService_lookupEndpointFromGroup(PRESService *service, PRESGroup *group,
                                                         const char *topicName, REDAWorker *worker);
PRESLocalEndpoint *PRESPsService_lookupEndpointByGuidFromGroup(PRESService *service, PRESGroup *group,
                                                               const MIGGuid *guid, REDAWorker *worker);
bool PRESPsService_destroyAllLocalEndpointsInGroup(PRESService *service, int32_t *failReason,
                                                   PRESGroup *group, REDAWorker *worker);

// ---- iteration over the groups, for the layer above ----

REDACursor *PRESPsService_getIterator(PRESPsService *service, int32_t *failReason, int32_t groupKind,
                                      REDAWorker *worker);
PRESGroup *PRESPsService_getNextGroup(PRESPsService *ignored, int32_t *failReason, REDACursor *cursor,
                                      uint32_t kind, REDAWorker *ignoredWorker);
void PRESPsService_returnIterator(PRESPsService *ignored, REDACursor *cursor);
// Whether one of the service's groups of the kind (PRES_GROUP_KIND_WRITER or _READER), of any
// entity kind, has this user object (the record of the layer above), found by address alone: a
// group deleted already has nothing left to read.
bool PRESPsService_hasGroupWithUserObject(PRESPsService *service, int32_t groupKind, const void *userObject,
                                          REDAWorker *worker);

// ---- inner operations, with a cursor already on the group's record ----

bool PRESPsService_enableGroupWithCursor(PRESPsService *service, int32_t groupKind, REDACursor *cursor,
                                         REDAWorker *worker);
bool PRESPsService_destroyGroupWithCursor(PRESPsService *service, int32_t *failReason, int32_t groupKind,
                                          REDACursor *cursor, void *groupRecord, REDAWorker *worker);
bool PRESPsService_destroyAllLocalEndpointsInGroupWithCursor(PRESPsService *service, int32_t *failReason,
                                                             int32_t groupKind, void *groupRecord,
                                                             REDAWorker *worker);

// ---- copies between a group property and a group record ----

bool PRESPsServiceWriterGroupRW_copyFromProperty(int32_t *failReason, PRESPsWriterGroupRW *record,
                                                 PRESPsService *service,
                                                 const PRESPsWriterGroupProperty *property,
                                                 bool checkImmutable, REDAWorker *worker);
bool PRESPsServiceReaderGroupRW_copyFromProperty(int32_t *failReason, PRESPsReaderGroupRW *record,
                                                 PRESPsService *service,
                                                 const PRESPsReaderGroupProperty *property,
                                                 bool checkImmutable, REDAWorker *worker);
