#pragma once
// Enabling local writers and readers: the service slot, the walk over a group's endpoints, the
// steps shared by both classes and the completion that announces an enabled endpoint, with
// what the writer- and reader-specific steps hand back to that completion.

#include <cstdint>

#include "platform/osapi/clock.h"
#include "platform/reda/weak_reference.h"
#include "pres/participant/ps_endpoint.h"
#include "pres/service/ps_endpoint_property.h"
#include "pres/service/ps_group.h"
#include "pres/service/ps_local_endpoint.h"
#include "pres/service/ps_service.h"

struct REDACursor;
struct REDAExclusiveArea;
struct REDAWorker;

// Endpoint classes of the enabling (those of the group kinds): 1 reader, 2 writer.
constexpr int32_t PRES_PS_SERVICE_ENDPOINT_CLASS_READER = PRES_GROUP_KIND_READER;
constexpr int32_t PRES_PS_SERVICE_ENDPOINT_CLASS_WRITER = PRES_GROUP_KIND_WRITER;

// Endpoint flags bit 0: the endpoint takes part in matching.
constexpr uint32_t PRES_PS_SERVICE_ENDPOINT_FLAG_MATCHED = 0x1;

// The fail reason of an assertion refused because the GUID is on the participant's ignored list.
constexpr int32_t PRES_RETCODE_ENTITY_IGNORED = 0x020D1013;

// What endpoint discovery installs to hear of local endpoints; each operation gets the endpoint's
// GUID, its PRESPsWriterProperty or PRESPsReaderProperty and the worker. Results are not looked at.
struct PRESLocalEndpointConfigListener;
typedef int (*PRESLocalEndpointConfigListenerFunction)(PRESLocalEndpointConfigListener *listener,
                                                       const MIGGuid *guid, const void *property,
                                                       REDAWorker *worker);
struct PRESLocalEndpointConfigListener {
    PRESLocalEndpointConfigListenerFunction onEndpointEnabled;
    PRESLocalEndpointConfigListenerFunction onEndpointChanged;
    PRESLocalEndpointConfigListenerFunction onEndpointDestroyed;
};

// The storage of the link event posted for an enabled matched endpoint.
struct PRESPsServiceLinkEventStorage {
    REDAWeakReference endpointWR;
    uint32_t entityKind;  // the low octet of the object id
};

// Shared between the common steps, the class-specific steps and the completion of one enabling.
struct PRESPsServiceEndpointEnabling {
    // Given to the class-specific steps.
    int32_t endpointClass;
    QAVClockTime enableTime;
    const PRESPsServiceEndpointKey *key;
    const PRESPsServiceEndpointRO *readOnlyArea;
    REDAExclusiveArea *recordExclusiveArea;  // the lock of the endpoint for the engine and history
    REDAWeakReference endpointWR;
    MIGGuid guid;
    uint32_t entityKind;
    const PRESSequenceOctet *groupData;
    const REDAWeakReference *groupPartitionWR;
    const PRESAsynchronousPublisherQosPolicy *asynchronousPublisher;  // writers only
    // Filled by the class-specific steps once the handle is enabled.
    bool announce;        // false: enabled without discovery property, lease, link event or listener
    bool matched;         // endpoint flags bit 0
    bool assertAsRemote;  // matched and asserted-as-remote
    PRESPsWriterProperty writerProperty;  // for discovery (writers)
    PRESPsReaderProperty readerProperty;  // for discovery (readers)
    char topicName[256];
    char typeName[256];
    char partition[256];
    // The endpoint as a remote endpoint of its own service (writers or readers).
    PRESPsRemoteWriterProperty remoteWriterProperty;
    PRESPsRemoteReaderProperty remoteReaderProperty;
    const void *remoteEndpointProperty;  // the record asserted as remote endpoint
    QAVClockTime livelinessLeaseDuration;
    int32_t livelinessKind;
    // Heap blocks of the class-specific steps, freed with the enabling.
    void *temporaries[4];
    // The next enabling waiting for its completion (PRESPsEnableCompletions).
    PRESPsServiceEndpointEnabling *nextCompletion;
};

// Enabled endpoints whose completion (minimum lease, link event, local endpoint config listener,
// assertion as a remote endpoint) waits until the caller has finished its cursors. The listener
// announces the endpoint by writing through the discovery writers, and the assertion walks the
// local endpoints: both start the worker's cursors on the service's tables, and a cursor that is
// started again while its caller still walks with it loses the caller's table lock, which then
// stays held by this thread for good.
class PRESPsEnableCompletions {
public:
    PRESPsEnableCompletions() = default;
    PRESPsEnableCompletions(const PRESPsEnableCompletions &) = delete;
    PRESPsEnableCompletions &operator=(const PRESPsEnableCompletions &) = delete;
    // Frees the enablings never completed.
    ~PRESPsEnableCompletions();

    // Takes the heap-held enabling; completions run in the order they were added.
    void add(PRESPsServiceEndpointEnabling *enabling);
    // Completes and frees every enabling added; call it once no cursor of the caller is started.
    void run(PRESPsService *service, REDAWorker *worker);

private:
    PRESPsServiceEndpointEnabling *first_ = nullptr;
    PRESPsServiceEndpointEnabling *last_ = nullptr;
};

// ---- the service's entry points ----

// Slot enableLocalEndpoint: enables one writer or reader of an enabled group; true at once for an
// enabled endpoint.
bool PRESPsService_enableLocalEndpoint(PRESService *service, int32_t *failReason, PRESLocalEndpoint *endpoint,
                                       REDAWorker *worker);
// The cursor is on the endpoint's record in its table (started and locked by the caller); the
// caller holds the service's area. endpointClass 1 reader or 2 writer. The completion of an
// enabled endpoint goes to completions, which the caller runs after finishing its cursors.
bool PRESPsService_enableLocalEndpointWithCursor(
    PRESPsService *service, int32_t endpointClass, const PRESSequenceOctet *groupData,
    const REDAWeakReference *groupPartitionWR, const PRESPresentationQosPolicy *groupPresentation,
    const PRESAsynchronousPublisherQosPolicy *asynchronousPublisher, REDACursor *cursor,
    PRESPsEnableCompletions *completions, REDAWorker *worker);

// Attaches the endpoint to its type plug-in with the info the class-specific steps filled: the
// plug-in's participant data for the topic, then on_endpoint_attached. An attach that returns no
// endpoint data fails; a plug-in without on_endpoint_attached goes on with NULL, except a built-in
// type with its type code, which cannot work without one.
bool PRESPsService_attachEndpointToTypePlugin(PRESPsService *service, const PRESTypePlugin *typePlugin,
                                              const REDAWeakReference *topicWR,
                                              const PRESTypePluginEndpointInfo *info, void **endpointDataOut,
                                              const char *methodName, REDAWorker *worker);
// The fields of the endpoint info both classes fill alike: kind, instance handle, property list,
// type-support data and user object; every other field 0.
void PRESPsService_initializeEndpointInfo(PRESTypePluginEndpointInfo *info, int32_t endpointKind,
                                          const MIGGuid *guid, const PRESSequenceProperty *properties,
                                          void *typeSupportData, void *userObject);

// The engine readers a reader holds (anonymous, strict reliable, best-effort), each destroyed in
// its service and its reference cleared: what a failed enabling made goes again, and what a
// destroyed reader holds goes with it. The services' answers are not looked at.
void PRESPsService_destroyEngineReaders(PRESPsService *service, PRESPsServiceReaderRW *reader,
                                        MIGEntityId objectId, REDAWorker *worker);
