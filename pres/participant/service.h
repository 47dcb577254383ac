#pragma once
// The table through which the participant reaches the services registered with it (the
// publish-subscribe service): the first member of every service record. Every slot takes the
// service record first and the worker last; a fail reason out (NULL allowed) where shown.
// Slots the participant does not call are kept as reserved words so that the numbering stays
// the services' own. The records the slots pass (group and endpoint properties, listeners,
// remote endpoint keys and properties) belong to the service and are opaque here.
//
// A group and a local endpoint each start with the head below, so that the participant can
// forward an operation on them to the service that made them.

#include <cstdint>

#include "wire/cdr/rtps_primitives.h"
#include "wire/cdr/type_plugin.h"
#include "writer_history/pres_common/pres_sequence.h"

struct PRESGroup;
struct PRESLocalEndpoint;
struct PRESRemoteEndpointMatcher;
struct PRESService;
struct REDAWeakReference;
struct REDAWorker;

struct PRESService {
    // 0: the new group or NULL; *autoenableOut receives the group's autoenable setting.
    PRESGroup *(*createGroup)(PRESService *service, int32_t *failReason, int32_t *autoenableOut,
                              int32_t groupKind, const void *groupProperty, const void *listener,
                              uint32_t listenerMask, void *userObject, REDAWorker *worker);
    bool (*destroyGroup)(PRESService *service, int32_t *failReason, PRESGroup *group, REDAWorker *worker);
    bool (*hasGroup)(PRESService *service, REDAWorker *worker);  // 2
    PRESLocalEndpoint *(*createLocalEndpoint)(PRESService *service, int32_t *failReason,
                                              int32_t *autoenableOut, PRESGroup *group,
                                              const REDAWeakReference *topicWR,
                                              const PRESTypePlugin *typePlugin, MIGEntityId objectId,
                                              const void *endpointProperty, const void *listener,
                                              uint32_t listenerMask, REDAWorker *worker);
    bool (*destroyLocalEndpoint)(PRESService *service, int32_t *failReason, PRESGroup *group,
                                 PRESLocalEndpoint *endpoint, REDAWorker *worker);
    bool (*assertRemoteEndpoint)(PRESService *service, int32_t *failReason, const void *remoteEndpointKey,
                                 const void *remoteEndpointProperty, REDAWorker *worker);  // 5
    bool (*removeRemoteEndpoint)(PRESService *service, int32_t *failReason, const MIGGuid *remoteEndpointGuid,
                                 REDAWorker *worker);
    bool (*removeRemoteEndpointsByTopic)(PRESService *service, int32_t *failReason, int32_t *removedCountOut,
                                         const REDAWeakReference *topicTypeWR, REDAWorker *worker);
    bool (*removeMatchingRemoteEndpoints)(PRESService *service, const PRESRemoteEndpointMatcher *matcher,
                                          REDAWorker *worker);
    bool (*unregisterRemoteEndpoint)(PRESService *service, int32_t *failReason, void *firstArgument,
                                     void *secondArgument, REDAWorker *worker);
    void *reserved10;  // 10
    bool (*notifyOfTopicDataChange)(PRESService *service, const void *topicReference,
                                    const PRESSequenceOctet *topicData, REDAWorker *worker);
    bool (*setLocalEndpointConfigListener)(PRESService *service, void *listener, REDAWorker *worker);
    void *reserved13;
    bool (*setRemoteEndpointConfigListener)(PRESService *service, void *listener, REDAWorker *worker);
    void *reserved15;  // 15
    bool (*notifyOfContentFilterPolicyChange)(PRESService *service, void *reader, int32_t one,
                                              const void *filterPolicy, const void *filterProperty,
                                              REDAWorker *worker);
    void *(*lookupEntity)(PRESService *service, void *context, const MIGGuid *guid, REDAWorker *worker);
    bool (*enableGroup)(PRESService *service, int32_t *failReason, PRESGroup *group, REDAWorker *worker);
    bool (*enableLocalEndpoint)(PRESService *service, int32_t *failReason, PRESLocalEndpoint *endpoint,
                                REDAWorker *worker);
    void *reserved20;  // 20
    void *reserved21;
    void *reserved22;
    bool (*enableAllEntities)(PRESService *service, int32_t *failReason, REDAWorker *worker);
    bool (*destroyAllEntities)(PRESService *service, int32_t *failReason, REDAWorker *worker);
    void *reserved25;  // 25
    void *reserved26;
    void *reserved27;
    void *reserved28;
    bool (*setLocalEndpointListener)(PRESService *service, int32_t *failReason, PRESLocalEndpoint *endpoint,
                                     const void *listener, uint32_t mask, REDAWorker *worker);
    void *reserved30;  // 30
    void *reserved31;
    void *reserved32;
    void *reserved33;
    void *reserved34;
    void *reserved35;  // 35
    void *reserved36;
    void *reserved37;
    void (*cleanup)(PRESService *service, REDAWorker *worker);
    bool (*finalizeFilteredRemoteReader)(PRESService *service, const REDAWeakReference *filterTypeWR,
                                         REDAWorker *worker);
};

// The head of a group's and of a local endpoint's record.
struct PRESGroup {
    int32_t state;
    MIGGuid guid;
    PRESService *service;  // the service that made it
};

struct PRESLocalEndpoint {
    int32_t state;
    MIGGuid guid;
    PRESService *service;
};
