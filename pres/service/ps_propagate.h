#pragma once
// Propagating changes of a topic's topic data and of a group's group data and partition to the
// enabled local endpoints concerned: each is announced again to discovery through the local
// endpoint config listener, asserted again among the service's own remote endpoints when it is
// matched and asserted as remote, and, after a partition change, re-matched on the event thread.

#include <cstdint>

#include "pres/participant/service.h"
#include "pres/service/ps_group.h"
#include "pres/service/ps_service.h"

struct REDAWorker;

// Slot 11 of the service table: the topic data of the topic-type record that topicReference (a
// REDAWeakReference) designates changed. False when the topic's names cannot be read or the walk
// stops early.
bool PRESPsService_notifyOfTopicDataChange(PRESService *service, const void *topicReference,
                                           const PRESSequenceOctet *topicData, REDAWorker *worker);

// Re-announces every enabled writer and reader of the topic-type record with the new topic data.
// Posts no event: topic data takes no part in matching. False when a cursor cannot start or an
// endpoint's partition text cannot be copied (the endpoints not yet visited keep their old
// announcement); the failures of single endpoints are logged and leave the endpoint.
bool PRESPsService_notifyOfTopicDataChangeWithStrings(PRESPsService *service, const REDAWeakReference *topicTypeWR,
                                                      const PRESSequenceOctet *topicData, const char *topicName,
                                                      const char *typeName, REDAWorker *worker);

// Called by PRESPsService_setGroupProperty, inside the service's area, when the group data or the
// partition of the group changed: every enabled endpoint of the group is announced again with
// the new group data and partition; with partitionChanged its own partition reference follows
// the group's and every matched one is re-matched through the local-endpoint-modified event.
// False only when a cursor cannot start; the failures of single endpoints are logged.
bool PRESPsService_notifyOfGroupDataOrPartitionChange(PRESPsService *service, PRESGroup *group,
                                                      const PRESSequenceOctet *groupData,
                                                      const PRESPartitionQosPolicy *partition,
                                                      bool partitionChanged, REDAWorker *worker);
