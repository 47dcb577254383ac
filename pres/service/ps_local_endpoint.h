#pragma once
// Local writers and readers of the publish-subscribe service: the records of "pres psWriter"
// and "pres psReader", the handles the layer above holds (embedded in the records), the
// service's operations that create them and read their listeners and properties.

#include <cstdint>

#include "pres/participant/participant.h"
#include "pres/participant/service.h"
#include "pres/participant/status_condition.h"
#include "pres/service/ps_endpoint_property.h"
#include "pres/service/ps_group.h"
#include "pres/service/ps_service.h"
#include "pres/service/ps_status.h"

// Entity kinds (PRESEntityKind, PRES_ENTITY_KIND_*) are those of the wire representation.
constexpr uint32_t PRES_ENTITY_KIND_VENDOR_SPECIFIC_BIT = 0x40;

// Endpoint classes of PRESPsService_getEndpointKind.
constexpr int32_t PRES_ENDPOINT_KIND_NONE = 0;
constexpr int32_t PRES_ENDPOINT_KIND_WRITER = 1;
constexpr int32_t PRES_ENDPOINT_KIND_READER = 2;

// The class of an object id's kind octet.
int32_t PRESPsService_getEndpointKind(uint32_t objectId);

// Local writer and reader handles. The head (state, GUID, service) is what the participant
// forwards through.
struct PRESPsWriter {
    PRESLocalEndpoint head;
    PRESParticipant *participant;
    PRESStatusCondition statusCondition;
    void *userObject;  // the data writer's record inside this writer's record, or NULL
    PRESPsWriterGroup *group;
    REDAWeakReference topicWR;      // the participant's local topic
    REDAWeakReference topicTypeWR;  // invalid until enabled
    REDAWeakReference recordWR;     // in "pres psWriter"
    int32_t writeWords[2];          // 0 at creation; used by the write path
};

struct PRESPsReader {
    PRESLocalEndpoint head;
    PRESParticipant *participant;
    PRESStatusCondition statusCondition;
    void *userObject;
    PRESPsReaderGroup *group;
    REDAWeakReference topicWR;
    REDAWeakReference topicTypeWR;
    REDAWeakReference recordWR;     // in "pres psReader"
    int32_t dataAvailablePending;  // data available not delivered yet
};

// Key of both endpoint tables.
struct PRESPsServiceEndpointKey {
    uint32_t groupObjectId;
    uint32_t objectId;
};

// The read-only area of both endpoint tables, copied from the participant at creation.
struct PRESPsServiceEndpointRO {
    uint16_t protocolVersion;
    uint16_t vendorId;
    PRESProductVersion productVersion;
};

// The read-write area of "pres psWriter"; the data writer's user object follows it at the
// user-object alignment. Fields are in the order the service's parts list them; those filled
// by enabling, the write path and the events are 0 at creation.
struct PRESPsServiceWriterRW {
    PRESPsWriterListener *listener;
    uint32_t listenerMask;
    PRESPsWriterGroupListener *groupListener;
    uint32_t groupListenerMask;
    PRESPsWriter *handle;  // &handleStorage
    PRESPsWriterStatusState status;
    // ...the remaining fields of the local writer record...
    PRESPsWriter handleStorage;
};

// The read-write area of "pres psReader"; the data reader's user object follows it.
struct PRESPsServiceReaderRW {
    PRESPsReaderListener *listener;
    uint32_t listenerMask;
    PRESPsReaderGroupListener *groupListener;
    uint32_t groupListenerMask;
    PRESPsReader *handle;  // &handleStorage
    int32_t dataOnReadersBypass;
    PRESPsReaderStatusState status;
    // ...the remaining fields of the local reader record...
    PRESPsReader handleStorage;
};

// ---- the service's operations on local endpoints (slots of PRESService) ----

PRESLocalEndpoint *PRESPsService_createLocalEndpoint(PRESService *service, int32_t *failReason,
                                                     int32_t *autoenableOut, PRESGroup *group,
                                                     const REDAWeakReference *topicWR,
                                                     const PRESTypePlugin *typePlugin, MIGEntityId kindOrObjectId,
                                                     const void *property, const void *listener,
                                                     uint32_t listenerMask, REDAWorker *worker);
const void *PRESPsService_getLocalEndpointListener(PRESService *service, PRESLocalEndpoint *endpoint,
                                                   REDAWorker *worker);
bool PRESPsService_setLocalEndpointListener(PRESService *service, int32_t *failReason,
                                            PRESLocalEndpoint *endpoint, const void *listener, uint32_t mask,
                                            REDAWorker *worker);
// Fills the caller's PRESPsWriterProperty or PRESPsReaderProperty from the endpoint's record.
bool PRESPsService_getLocalEndpointProperty(PRESService *service, void *propertyOut,
                                            PRESLocalEndpoint *endpoint, REDAWorker *worker);

// Pending statuses of an endpoint: 0 unless its handle is enabled.
uint32_t PRESPsService_getWriterStatusChanges(const PRESPsServiceWriterRW *writer);
uint32_t PRESPsService_getReaderStatusChanges(const PRESPsServiceReaderRW *reader);

// ---- copies between an endpoint property and an endpoint record ----

bool PRESPsServiceWriterRW_copyFromProperty(int32_t *failReason, PRESPsServiceWriterRW *writer,
                                            PRESPsService *service, const PRESPsWriterProperty *property,
                                            const PRESPresentationQosPolicy *groupPresentation,
                                            const REDAWeakReference *groupPartitionWR, bool checkImmutable,
                                            REDAWorker *worker);
bool PRESPsServiceReaderRW_copyFromProperty(int32_t *failReason, PRESPsServiceReaderRW *reader,
                                            PRESPsService *service, const PRESPsReaderProperty *property,
                                            const PRESPresentationQosPolicy *groupPresentation,
                                            const REDAWeakReference *groupPartitionWR, bool checkImmutable,
                                            REDAWorker *worker);
bool PRESPsServiceWriterRW_copyToProperty(const PRESPsServiceWriterRW *writer, PRESPsService *service,
                                          PRESPsWriterProperty *property);
bool PRESPsServiceReaderRW_copyToProperty(const PRESPsServiceReaderRW *reader, PRESPsService *service,
                                          PRESPsReaderProperty *property);
bool PRESPsServiceWriterRO_copyToProperty(const PRESPsServiceEndpointRO *versionData,
                                          PRESPsWriterProperty *property);
bool PRESPsServiceReaderRO_copyToProperty(const PRESPsServiceEndpointRO *versionData,
                                          PRESPsReaderProperty *property);

// ---- record finalizers of the two endpoint tables ----

void PRESPsService_writerTableRecordFinalize(void *service, void *key, void *readOnlyArea,
                                             void *readWriteArea, REDAWorker *worker);
void PRESPsService_readerTableRecordFinalize(void *service, void *key, void *readOnlyArea,
                                             void *readWriteArea, REDAWorker *worker);
