/*
 * Defines the call interface between the participant and a service: a struct of function pointers
 * that the service fills in, and two record heads that lead back to it. To act on a group or an
 * endpoint, the participant follows the service pointer in its head and calls the matching slot,
 * passing that same service as the first argument. Groups come first, since creating an endpoint
 * needs one. Properties and listeners cross as void pointers, so caller and service have to agree
 * on the record behind each. Slots are reached by their offset, so both sides must be built with
 * the same order.
 */
#pragma once
// The table through which the participant reaches the services registered with it (the
// publish-subscribe service): the first member of every service record. Every slot takes the
// service record first and the worker last; a fail reason out (NULL allowed) where shown.
// The records the slots pass (group and endpoint properties, listeners,
// remote endpoint keys and properties) belong to the service and are opaque here.
//
// A group and a local endpoint each start with the head below, so that the participant can
// forward an operation on them to the service that made them.

#include <cstdint>

#include "wire/cdr/rtps_primitives.h"
#include "wire/cdr/type_plugin.h"
#include "writer_history/pres_common/pres_sequence.h"

// Pointers are all the table needs of these types. PRESService, PRESGroup and PRESLocalEndpoint
// are completed further down; the others stay incomplete here, so code that sees only this header
// can pass them on but not look inside.
struct PRESGroup;
struct PRESLocalEndpoint;
struct PRESPsServiceListener;
struct REDAExclusiveArea;
struct PRESRemoteEndpointMatcher;
struct PRESService;
struct REDAWeakReference;
struct REDAWorker;

// The bare numbers at the ends of some lines are zero-based slot positions. Position 5, for
// example, lies 40 octets into the table where pointers have 8. A slot inserted in the middle
// moves all those after it. Because the table opens the service's record, an implementation can
// cast its first argument back to that record.
struct PRESService {
    // 0: the new group or NULL; exclusiveArea NULL: the service's own.
    PRESGroup *(*createGroup)(PRESService *service, int32_t *failReason, int32_t *ignored, int32_t groupKind,
                              const void *groupProperty, const void *listener, uint32_t listenerMask,
                              REDAExclusiveArea *exclusiveArea, REDAWorker *worker);
    bool (*destroyGroup)(PRESService *service, int32_t *failReason, PRESGroup *group, REDAWorker *worker);
    bool (*hasGroup)(PRESService *service, REDAWorker *worker);  // 2
    // *autoenableOut receives the group's autoenable setting.
    PRESLocalEndpoint *(*createLocalEndpoint)(PRESService *service, int32_t *failReason,
                                              int32_t *autoenableOut, PRESGroup *group,
                                              const REDAWeakReference *topicWR,
                                              const PRESTypePlugin *typePlugin, MIGEntityId objectId,
                                              const void *endpointProperty, const void *listener,
                                              uint32_t listenerMask, REDAWorker *worker);
    // Takes the group as well as the endpoint, because the endpoint's head names its service but
    // not its group.
    bool (*destroyLocalEndpoint)(PRESService *service, int32_t *failReason, PRESGroup *group,
                                 PRESLocalEndpoint *endpoint, REDAWorker *worker);
    // The property behind the void pointer must match the class of the key's GUID: the remote
    // writer and remote reader properties have different layouts, and the compiler cannot tell a
    // wrong one.
    bool (*assertRemoteEndpoint)(PRESService *service, int32_t *failReason, const void *remoteEndpointKey,
                                 const void *remoteEndpointProperty, REDAWorker *worker);  // 5
    bool (*removeRemoteEndpoint)(PRESService *service, int32_t *failReason, const MIGGuid *remoteEndpointGuid,
                                 REDAWorker *worker);
    // One call can take out several endpoints, so their number has its own output and the result
    // is left to tell success from failure.
    bool (*removeRemoteEndpointsByTopic)(PRESService *service, int32_t *failReason, int32_t *removedCountOut,
                                         const REDAWeakReference *topicTypeWR, REDAWorker *worker);
    // Has no fail reason, so a caller learns no more than true or false.
    bool (*removeMatchingRemoteEndpoints)(PRESService *service, const PRESRemoteEndpointMatcher *matcher,
                                          REDAWorker *worker);
    bool (*unregisterRemoteEndpoint)(PRESService *service, int32_t *failReason, void *firstArgument,
                                     void *secondArgument, REDAWorker *worker);
    // Occupies a position of its own, so it cannot be dropped without moving the slots that
    // follow.
    bool (*noOperation)(PRESService *service);  // 10: accepts the call
    bool (*notifyOfTopicDataChange)(PRESService *service, const void *topicReference,
                                    const PRESSequenceOctet *topicData, REDAWorker *worker);
    bool (*setLocalEndpointConfigListener)(PRESService *service, void *listener, REDAWorker *worker);
    // Takes no worker, unlike the setter, so an implementation has none to hand on to calls that
    // want one.
    void *(*getLocalEndpointConfigListener)(PRESService *service);
    bool (*setRemoteEndpointConfigListener)(PRESService *service, void *listener, REDAWorker *worker);
    void *(*getRemoteEndpointConfigListener)(PRESService *service);  // 15
    bool (*notifyOfContentFilterPolicyChange)(PRESService *service, void *reader, int32_t one,
                                              const void *filterPolicy, const void *filterProperty,
                                              REDAWorker *worker);
    void *(*lookupEntity)(PRESService *service, void *context, const MIGGuid *guid, REDAWorker *worker);
    bool (*enableGroup)(PRESService *service, int32_t *failReason, PRESGroup *group, REDAWorker *worker);
    // Creating and enabling are separate steps. The autoenable setting that createLocalEndpoint
    // reports is what a caller needs to decide whether to go straight on to this call.
    bool (*enableLocalEndpoint)(PRESService *service, int32_t *failReason, PRESLocalEndpoint *endpoint,
                                REDAWorker *worker);
    bool (*setServiceListener)(PRESService *service, PRESPsServiceListener *listener, uint32_t mask);  // 20
    PRESPsServiceListener *(*getServiceListener)(PRESService *service);
    bool (*enable)(PRESService *service, int32_t *failReason, REDAWorker *worker);
    bool (*enableAllEntities)(PRESService *service, int32_t *failReason, REDAWorker *worker);
    bool (*destroyAllEntities)(PRESService *service, int32_t *failReason, REDAWorker *worker);
    // Returns nothing, so a caller cannot see a refusal here; shutdown has both a result and a
    // fail reason.
    void (*deleteService)(PRESService *service, REDAWorker *worker);  // 25
    bool (*shutdown)(PRESService *service, int32_t *failReason, REDAWorker *worker);
    bool (*setLocalEndpointProperty)(PRESService *service, int32_t *failReason, PRESLocalEndpoint *endpoint,
                                     const void *property, REDAWorker *worker);
    // propertyOut accepts a pointer to any record, so the caller must supply the property type
    // that belongs to this endpoint.
    bool (*getLocalEndpointProperty)(PRESService *service, void *propertyOut, PRESLocalEndpoint *endpoint,
                                     REDAWorker *worker);
    bool (*setLocalEndpointListener)(PRESService *service, int32_t *failReason, PRESLocalEndpoint *endpoint,
                                     const void *listener, uint32_t mask, REDAWorker *worker);
    // Only the listener comes back, not the mask that was set with it.
    const void *(*getLocalEndpointListener)(PRESService *service, PRESLocalEndpoint *endpoint,
                                            REDAWorker *worker);  // 30
    bool (*setGroupProperty)(PRESService *service, int32_t *failReason, PRESGroup *group,
                             const void *property, REDAWorker *worker);
    bool (*getGroupProperty)(PRESService *service, void *propertyOut, PRESGroup *group, REDAWorker *worker);
    bool (*setGroupListener)(PRESService *service, int32_t *failReason, PRESGroup *group,
                             const void *listener, uint32_t mask, REDAWorker *worker);
    const void *(*getGroupListener)(PRESService *service, PRESGroup *group, REDAWorker *worker);
    // Returns a single endpoint. Where several in the group share a topic name, a caller that
    // needs a particular one has to use the GUID lookup that follows.
    PRESLocalEndpoint *(*lookupEndpointFromGroup)(PRESService *service, PRESGroup *group,
                                                  const char *topicName, REDAWorker *worker);  // 35
    PRESLocalEndpoint *(*lookupEndpointByGuidFromGroup)(PRESService *service, PRESGroup *group,
                                                        const MIGGuid *guid, REDAWorker *worker);
    bool (*destroyAllLocalEndpointsInGroup)(PRESService *service, int32_t *failReason, PRESGroup *group,
                                            REDAWorker *worker);
    void (*cleanup)(PRESService *service, REDAWorker *worker);
    bool (*finalizeFilteredRemoteReader)(PRESService *service, const REDAWeakReference *filterTypeWR,
                                         REDAWorker *worker);
};
// Catches a slot added or dropped without this count being changed: positions 0 to 39 make 40
// pointers, 320 octets where a pointer has 8. Two slots that change places leave the size as it is
// and pass unnoticed.
static_assert(sizeof(PRESService) == 40 * sizeof(void *), "the service table has 40 slots");

// The head of a group's and of a local endpoint's record.
struct PRESGroup {
    // Records that begin with this head rely on the order of its three members; a member put in
    // front of service would move it for all code that reads it through the head.
    int32_t state;
    MIGGuid guid;
    PRESService *service;  // the service that made it
};

// Same members in the same order as PRESGroup, but a distinct type, so the compiler rejects a
// group where a slot wants an endpoint.
struct PRESLocalEndpoint {
    int32_t state;
    MIGGuid guid;
    // Selects the table and is also its first argument, as in
    // endpoint->service->enableLocalEndpoint(endpoint->service, ...).
    PRESService *service;
};
