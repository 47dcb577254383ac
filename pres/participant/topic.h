#pragma once
// Local topics of the participant: the topic handle, its QoS, its listener and the
// inconsistent-topic status, and the topic/type pairs through which inconsistent topics are
// found. A topic lives in the participant's "localTopic" table; the PRESTopic handle is part
// of the record's read-write area and stays addressable until the database deletes the
// removed record.

#include <cstdint>

#include "pres/participant/participant.h"
#include "pres/participant/status_condition.h"

struct PRESTopic;

// ---- QoS ----

struct PRESDurabilityQosPolicy {
    int32_t kind;
    int32_t directCommunication;
};
struct PRESDurabilityServiceQosPolicy {
    QAVClockTime serviceCleanupDelay;
    int32_t historyKind;
    int32_t historyDepth;
    int32_t maxSamples;
    int32_t maxInstances;
    int32_t maxSamplesPerInstance;
};
struct PRESOwnershipQosPolicy {
    int32_t kind;
};
struct PRESLivelinessQosPolicy {
    int32_t kind;
    QAVClockTime leaseDuration;
};
struct PRESReliabilityQosPolicy {
    int32_t kind;
    QAVClockTime maxBlockingTime;
};
struct PRESDestinationOrderQosPolicy {
    int32_t kind;
    QAVClockTime sourceTimestampTolerance;
};
struct PRESHistoryQosPolicy {
    int32_t kind;
    int32_t depth;
};
struct PRESResourceLimitsQosPolicy {
    int32_t maxSamples;
    int32_t maxInstances;
    int32_t maxSamplesPerInstance;
};

// Everything up to and including vendorSpecific is fixed once the topic is enabled.
struct PRESTopicProperty {
    PRESDurabilityQosPolicy durability;
    PRESDurabilityServiceQosPolicy durabilityService;
    PRESOwnershipQosPolicy ownership;
    PRESLivelinessQosPolicy liveliness;
    PRESReliabilityQosPolicy reliability;
    PRESDestinationOrderQosPolicy destinationOrder;
    PRESHistoryQosPolicy history;
    PRESResourceLimitsQosPolicy resourceLimits;
    int32_t vendorSpecific;  // non-zero: the destroy-all sweep leaves the topic
    QAVClockTime deadline;
    QAVClockTime latencyBudget;
    int32_t transportPriority;
    QAVClockTime lifespan;
    PRESSequenceOctet topicData;
};

// What a topic created without a property gets.
extern const PRESTopicProperty PRES_TOPIC_PROPERTY_DEFAULT;

// ---- the topic ----

constexpr int32_t PRES_TOPIC_STATE_CREATED = 0;
constexpr int32_t PRES_TOPIC_STATE_ENABLED = 1;
constexpr int32_t PRES_TOPIC_STATE_DESTROYED = 3;

// Kind octets of the topics' object ids.
constexpr uint32_t PRES_TOPIC_KIND_USER = 0x0A;
constexpr uint32_t PRES_TOPIC_KIND_VENDOR_SPECIFIC = 0x4A;
constexpr uint32_t PRES_TOPIC_KIND_BUILTIN = 0xCA;
constexpr uint32_t PRES_TOPIC_KIND_NO_PARTICIPANT_LISTENER = 0x3F;

struct PRESTopic {
    int32_t state;  // PRES_TOPIC_STATE_*
    MIGGuid guid;
    PRESParticipant *participant;
    PRESStatusCondition statusCondition;
    void *userObject;
    REDAWeakReference recordWR;     // in "localTopic"
    REDAWeakReference topicTypeWR;  // in "topicType" once enabled, else invalid
};

// The state word that every presentation-layer entity starts with.
bool PRESEntity_isEnabled(const void *entity);

// ---- inconsistent-topic status and listeners ----

constexpr uint32_t PRES_STATUS_INCONSISTENT_TOPIC = 0x1;

struct PRESInconsistentTopicStatus {
    int32_t totalCount;
    int32_t totalCountChange;
};

struct PRESTopicListener {
    void (*onInconsistentTopic)(PRESTopicListener *listener, PRESTopic *topic,
                                const PRESInconsistentTopicStatus *status, REDAWorker *worker);
};

struct PRESParticipantListener {
    void (*onInconsistentTopic)(PRESParticipantListener *listener, PRESTopic *topic,
                                const PRESInconsistentTopicStatus *status, REDAWorker *worker);
};

// ---- creation, lookup, destruction ----

// kindOrObjectId: a kind octet alone gets the next entity key; anything above it is taken as
// the whole object id.
PRESTopic *PRESParticipant_createTopic(PRESParticipant *participant, int32_t *failReason,
                                       int32_t *autoenableOut, const char *topicName, const char *typeName,
                                       uint32_t kindOrObjectId, const PRESTopicProperty *property,
                                       PRESTopicListener *listener, uint32_t listenerMask,
                                       REDAWorker *worker);
bool PRESParticipant_destroyTopic(PRESParticipant *participant, int32_t *failReason, PRESTopic *topic,
                                  REDAWorker *worker);
// The cursor stands on the topic's record, the table locked and the record claimed.
bool PRESParticipant_destroyOneTopicWithCursor(PRESParticipant *participant, int32_t *failReason,
                                               REDACursor *cursor, void *record, bool force,
                                               REDAWorker *worker);
void PRESParticipant_finalizeLocalTopicRecord(void *participant, void *key, void *readOnlyArea,
                                              void *readWriteArea, REDAWorker *worker);
PRESTopic *PRESParticipant_lookupTopic(PRESParticipant *participant, const char *name, REDAWorker *worker);
bool PRESParticipant_lookupTopicWR(PRESParticipant *participant, REDAWeakReference *weakReferenceOut,
                                   const char *name, REDAWorker *worker);
PRESTopic *PRESParticipant_lookupTopicorTopicTypeWR(PRESParticipant *participant,
                                                    REDAWeakReference *topicWeakReferenceOut,
                                                    const char *name, REDAWorker *worker);
// An enabled topic of the name, waiting for it up to the timeout (NULL: without limit).
PRESTopic *PRESParticipant_findTopic(PRESParticipant *participant, const char *name,
                                     const QAVClockTime *timeout, REDAWorker *worker);
PRESTypePlugin *PRESParticipant_getTypePluginFromTopicType(PRESParticipant *participant,
                                                           const PRESTopic *topic, REDAWorker *worker);

// ---- enabling ----

bool PRESTopic_enable(PRESTopic *topic, int32_t *failReason, REDAWorker *worker);
// The cursor stands on the topic's record with the table locked.
bool PRESParticipant_enableOneTopicWithCursor(PRESParticipant *participant, int32_t *failReason,
                                              REDACursor *cursor, REDAWorker *worker);

// ---- property and topic data ----

bool PRESTopic_setTopicProperty(PRESTopic *topic, int32_t *failReason, const PRESTopicProperty *property,
                                REDAWorker *worker);
// The caller's topic data descriptor receives a copy of the bytes when it has a buffer.
bool PRESTopic_getProperty(PRESTopic *topic, PRESTopicProperty *propertyOut, REDAWorker *worker);
bool PRESParticipant_getPropertyFromLocalTopic(PRESParticipant *participant, PRESTopicProperty *propertyOut,
                                               const REDAWeakReference *topicWR, REDAWorker *worker);
const char *PRESTopic_getTopicName(PRESTopic *topic, REDAWorker *worker);
const char *PRESTopic_getTopicNameFromWR(PRESParticipant *participant, const REDAWeakReference *topicWR,
                                         REDAWorker *worker);
const char *PRESTopic_getTypeName(PRESTopic *topic, REDAWorker *worker);

// Enter and leave the participant's exclusiveArea.
bool PRESParticipant_lock(PRESParticipant *participant, int32_t *failReason, REDAWorker *worker);
bool PRESParticipant_unlock(PRESParticipant *participant, int32_t *failReason, REDAWorker *worker);
// The topic's maximum, length and buffer: the octets stay in the topic's buffer.
bool PRESParticipant_copyTopicDataFromLocalTopic(PRESParticipant *participant,
                                                 PRESSequenceOctet *topicDataOut,
                                                 const REDAWeakReference *topicWR, REDAWorker *worker);
// The topic's GUID as an instance handle: its four words most significant octet first.
bool PRESParticipant_getInstanceHandleFromLocalTopic(PRESParticipant *participant,
                                                     PRESInstanceHandle *handleOut,
                                                     const REDAWeakReference *topicWR, REDAWorker *worker);
// The worker's "localTopic" cursor, started and before the first record; the caller finishes it.
// Whether one of the participant's local topics, of any kind, has this user object (the record of
// the layer above), found by address alone: a topic deleted already has nothing left to read.
bool PRESParticipant_hasTopicWithUserObject(PRESParticipant *participant, const void *userObject,
                                            REDAWorker *worker);
REDACursor *PRESParticipant_getTopicIterator(PRESParticipant *participant, int32_t *failReason,
                                             REDAWorker *worker);
// The next topic whose kind octet is kind, or NULL at the end.
PRESTopic *PRESPsService_getNextUserTopic(PRESParticipant *participant, int32_t *failReason,
                                          REDACursor *iterator, uint32_t kind, REDAWorker *worker);

// ---- counting ----

bool PRESParticipant_changeLocalEndpointCountInLocalTopic(PRESParticipant *participant,
                                                          const REDAWeakReference *topicWR, int32_t delta,
                                                          REDAWorker *worker);
int32_t PRESParticipant_getUserTopicCount(PRESParticipant *participant, REDAWorker *worker);
bool PRESParticipant_getLocalTopicByGuid(PRESParticipant *participant, REDAWeakReference *topicTypeWROut,
                                         const MIGGuid *guid, REDAWorker *worker);

// ---- inconsistent topics ----

bool PRESParticipant_incrementInconsistentTopicCount(PRESParticipant *participant,
                                                     const REDAWeakReference *topicWR, REDAWorker *worker);
// record: the topic's read-write area, claimed by the caller.
bool PRESParticipant_invokeInconsistentTopicListener(PRESParticipant *participant, void *record,
                                                     const REDAWeakReference *topicWR, REDAWorker *worker);
void PRESParticipant_deliverInconsistentTopicStatus(PRESParticipant *participant, void *record,
                                                    REDAWorker *worker);
int PRESParticipant_onInvokeInconsistentTopicListenerEvent(QAVEventGeneratorListener *listener,
                                                           QAVClockTime *newTime, QAVClockTime *newSnooze,
                                                           const QAVClockTime *now, const QAVClockTime *time,
                                                           const QAVClockTime *snooze, const void *storage,
                                                           REDAWorker *worker);
int PRESParticipant_notifyInconsistentTopicListenerEvent(QAVEventGeneratorListener *listener,
                                                         QAVClockTime *newTime, QAVClockTime *newSnooze,
                                                         const QAVClockTime *now, const QAVClockTime *time,
                                                         const QAVClockTime *snooze, const void *storage,
                                                         REDAWorker *worker);
bool PRESTopic_getInconsistentTopicStatus(PRESTopic *topic, PRESInconsistentTopicStatus *statusOut,
                                          bool clear, REDAWorker *worker);
uint32_t PRESTopic_getStatusChanges(PRESTopic *topic, REDAWorker *worker);
bool PRESTopic_setListener(PRESTopic *topic, int32_t *failReason, PRESTopicListener *listener, uint32_t mask,
                           REDAWorker *worker);
bool PRESParticipant_setListener(PRESParticipant *participant, PRESParticipantListener *listener,
                                 uint32_t mask);
bool PRESParticipant_setLocalEndpointconfigListener(PRESParticipant *participant, int32_t serviceId,
                                                    void *listener, REDAWorker *worker);
bool PRESParticipant_setRemoteEndpointconfigListener(PRESParticipant *participant, int32_t serviceId,
                                                     void *listener, REDAWorker *worker);

// ---- topic/type pairs ----

bool PRESParticipant_assertTopicTypeWeakReference(PRESParticipant *participant, int32_t *failReason,
                                                  REDAWeakReference *topicTypeWROut,
                                                  int32_t *inconsistentCountOut,
                                                  const REDAWeakReference *topicStringWR,
                                                  const REDAWeakReference *typeStringWR,
                                                  const REDAWeakReference *localTopicWR, REDAWorker *worker);
bool PRESParticipant_removeTopicTypeWeakReference(PRESParticipant *participant,
                                                  const REDAWeakReference *topicTypeWR, REDAWorker *worker);
bool PRESParticipant_addRemoteTopicType(PRESParticipant *participant, int32_t *failReason,
                                        REDAWeakReference *topicTypeWROut, const char *topicName,
                                        const char *typeName, REDAWorker *worker);
bool PRESParticipant_lookupRemoteTopicType(PRESParticipant *participant, REDAWeakReference *topicTypeWROut,
                                           const char *topicName, const char *typeName, REDAWorker *worker);
bool PRESParticipant_isRemoteTopicTypeIgnored(PRESParticipant *participant,
                                              const REDAWeakReference *topicTypeWR, REDAWorker *worker);
bool PRESParticipant_removeRemoteTopicType(PRESParticipant *participant, const REDAWeakReference *topicTypeWR,
                                           REDAWorker *worker);
// False without a log when the topic is not enabled.
bool PRESParticipant_getTopicTypeWR(PRESParticipant *participant, REDAWeakReference *topicTypeWROut,
                                    const REDAWeakReference *localTopicWR, REDAWorker *worker);
// Each output is optional; a failed copy makes the result false, the others are still made.
bool PRESParticipant_copyStringsFromTopicType(PRESParticipant *participant, char *topicNameBuffer,
                                              int32_t topicNameSize, char *typeNameBuffer,
                                              int32_t typeNameSize, REDAWeakReference *localTopicWROut,
                                              const REDAWeakReference *topicTypeWR, REDAWorker *worker);
bool PRESParticipant_lockTopicType(PRESParticipant *participant, REDAWorker *worker);
bool PRESParticipant_unlockTopicType(PRESParticipant *participant, REDAWorker *worker);
// The worker's "topicType" cursor, started; countOut (optional) receives the record count.
REDACursor *PRESParticipant_getTopicTypeIterator(PRESParticipant *participant, int32_t *countOut,
                                                 REDAWorker *worker);
// The discovered-topic listing: the table's area is held from begin to end by the worker
// that began. A pair with a local topic is reported by the topic's handle (built-in and
// internal topics are left out); one without by {0, index, 0xFFFFFFFF, epoch} of its record's
// weak reference, most significant octet first.
bool PRESParticipant_beginGetTopicTypes(PRESParticipant *participant, void **iteratorOut, int32_t *countOut,
                                        REDAWorker *worker);
// False at the end (failReason OK) or on failure.
bool PRESParticipant_getNextTopicType(PRESParticipant *participant, int32_t *failReason, void *iterator,
                                      PRESInstanceHandle *handleOut, REDAWorker *worker);
bool PRESParticipant_endGetTopicTypes(PRESParticipant *participant, void *iterator, REDAWorker *worker);
bool PRESParticipant_getTopicTypeByHandle(PRESParticipant *participant, REDAWeakReference *topicTypeWROut,
                                          const PRESInstanceHandle *handle, REDAWorker *worker);
// A pair without a local topic fills the names and fails with UNSUPPORTED.
bool PRESParticipant_getTopicPropertyByHandle(PRESParticipant *participant, int32_t *failReason,
                                              PRESTopicProperty *topicPropertyOut, char *topicNameBuffer,
                                              int32_t topicNameSize, char *typeNameBuffer,
                                              int32_t typeNameSize, const PRESInstanceHandle *handle,
                                              REDAWorker *worker);
// Marks the pair ignored for good and has every service drop its remote endpoints.
bool PRESParticipant_ignoreTopicByHandle(PRESParticipant *participant, int32_t *failReason,
                                         const PRESInstanceHandle *handle, REDAWorker *worker);
