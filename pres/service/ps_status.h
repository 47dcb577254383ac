#pragma once
// Communication statuses of local writers and readers: the status bits of the presentation
// layer, the status records kept in the endpoint records, the listener records the layer above
// installs with endpoints, groups and the service, and the listener chain that delivers a
// status to at most one of them.

#include <cstdint>

#include "platform/osapi/clock.h"
#include "wire/cdr/rtps_primitives.h"
#include "writer_history/pres_common/pres_common.h"

struct PRESPsReader;
struct PRESPsReaderGroup;
struct PRESPsService;
struct PRESPsWriter;
struct PRESPsWriterGroup;
struct REDAWorker;

// ---- status bits (listener masks, enabled and changed masks of status conditions) ----

constexpr uint32_t PRES_STATUS_SAMPLE_LOST = 0x1u << 1;
constexpr uint32_t PRES_STATUS_DATA_ON_READERS = 0x1u << 2;
constexpr uint32_t PRES_STATUS_SAMPLE_REJECTED = 0x1u << 3;
constexpr uint32_t PRES_STATUS_LIVELINESS_CHANGED = 0x1u << 4;
constexpr uint32_t PRES_STATUS_REQUESTED_DEADLINE_MISSED = 0x1u << 5;
constexpr uint32_t PRES_STATUS_REQUESTED_INCOMPATIBLE_QOS = 0x1u << 6;
// PRES_STATUS_DATA_AVAILABLE (0x80) is declared with the participant's endpoint view.
constexpr uint32_t PRES_STATUS_LIVELINESS_LOST = 0x1u << 8;
constexpr uint32_t PRES_STATUS_OFFERED_DEADLINE_MISSED = 0x1u << 9;
constexpr uint32_t PRES_STATUS_OFFERED_INCOMPATIBLE_QOS = 0x1u << 10;
constexpr uint32_t PRES_STATUS_RELIABLE_READER_ACTIVITY_CHANGED = 0x1u << 11;
constexpr uint32_t PRES_STATUS_REMOTE_WRITER_ACTIVE = 0x1u << 12;  // no counterpart in the layer above
constexpr uint32_t PRES_STATUS_PUBLICATION_MATCHED = 0x1u << 13;
constexpr uint32_t PRES_STATUS_SUBSCRIPTION_MATCHED = 0x1u << 14;
constexpr uint32_t PRES_STATUS_RELIABLE_WRITER_CACHE_CHANGED = 0x1u << 15;
constexpr uint32_t PRES_STATUS_DESTINATION_UNREACHABLE = 0x1u << 16;
constexpr uint32_t PRES_STATUS_SAMPLE_REMOVED = 0x1u << 17;
constexpr uint32_t PRES_STATUS_INSTANCE_REPLACED = 0x1u << 18;

// The mask of a listener that was never installed, and of a cleared one.
constexpr uint32_t PRES_LISTENER_MASK_ALL = 0x6FFFF;

// ---- status records ----

// Offered and requested deadline missed.
struct PRESDeadlineMissedStatus {
    int32_t totalCount;
    int32_t totalCountChange;
    PRESInstanceHandle lastInstanceHandle;
};

// Liveliness lost (writers) and sample lost (readers).
struct PRESCountStatus {
    int32_t totalCount;
    int32_t totalCountChange;
};

struct PRESSampleRejectedStatus {
    int32_t totalCount;
    int32_t totalCountChange;
    int32_t lastReason;
    PRESInstanceHandle lastInstanceHandle;
};

constexpr int32_t PRES_QOS_POLICY_COUNT = 9;

// The presentation layer's number of the data representation policy (no other policy of its own
// numbering has it).
constexpr int32_t PRES_DATA_REPRESENTATION_QOS_POLICY_ID = 29;

struct PRESQosPolicyCount {
    int32_t policyId;
    int32_t count;
};

// Offered (writers) and requested (readers) incompatible QoS. The policies are tested, and
// listed, in the order of PRES_INCOMPATIBLE_QOS_POLICY_IDS.
struct PRESIncompatibleQosStatus {
    int32_t totalCount;
    int32_t totalCountChange;
    int32_t lastPolicyId;  // 0 until the first incompatible pair
    PRESQosPolicyCount policies[PRES_QOS_POLICY_COUNT];
};

// reliability, ownership, presentation, liveliness, durability, deadline, latency budget,
// destination order, data representation
constexpr int32_t PRES_INCOMPATIBLE_QOS_POLICY_IDS[PRES_QOS_POLICY_COUNT] = {
    11, 6, 3, 8, 2, 4, 5, 12, PRES_DATA_REPRESENTATION_QOS_POLICY_ID};

// Publication matched (writers) and subscription matched (readers).
struct PRESMatchedStatus {
    int32_t totalCount;
    int32_t totalCountChange;
    int32_t currentCount;
    int32_t currentCountPeak;
    int32_t currentCountChange;
    PRESInstanceHandle lastHandle;  // the remote GUID, each word big-endian
};

// Of a reader: alive and not-alive remote writers; of a writer: active and inactive reliable
// remote readers.
struct PRESLivelinessChangedStatus {
    int32_t aliveCount;
    int32_t notAliveCount;
    int32_t aliveCountChange;
    int32_t notAliveCountChange;
    PRESInstanceHandle lastHandle;
};

// Kinds of reliable writer cache events, and the index of each in the status's counts.
constexpr int32_t PRES_RELIABLE_QUEUE_EMPTY = 0;
constexpr int32_t PRES_RELIABLE_QUEUE_FULL = 1;
constexpr int32_t PRES_RELIABLE_QUEUE_LOW_WATERMARK = 2;
constexpr int32_t PRES_RELIABLE_QUEUE_HIGH_WATERMARK = 3;
constexpr int32_t PRES_RELIABLE_QUEUE_EVENT_KIND_COUNT = 4;

struct PRESReliableQueueEventCount {
    int32_t kind;  // PRES_RELIABLE_QUEUE_*
    int32_t totalCount;
    int32_t totalCountChange;
};

// The reliable writer cache changed status.
struct PRESReliableQueueStatus {
    int32_t lastKind;  // -1 until the first event
    PRESReliableQueueEventCount events[PRES_RELIABLE_QUEUE_EVENT_KIND_COUNT];
    int32_t unacknowledgedSampleCount;
    int32_t unacknowledgedSampleCountPeak;
};

// ---- listeners ----
// A status slot takes (listener, handle, a copy of the status, worker). The listener's own
// fields come first so that the layer above can embed one at the head of its own record.

struct PRESPsWriterListener;
typedef void (*PRESPsWriterListenerDeadlineFunction)(PRESPsWriterListener *listener, PRESPsWriter *writer,
                                                     const PRESDeadlineMissedStatus *status,
                                                     REDAWorker *worker);
typedef void (*PRESPsWriterListenerIncompatibleQosFunction)(PRESPsWriterListener *listener,
                                                            PRESPsWriter *writer,
                                                            const PRESIncompatibleQosStatus *status,
                                                            REDAWorker *worker);
typedef void (*PRESPsWriterListenerCountFunction)(PRESPsWriterListener *listener, PRESPsWriter *writer,
                                                  const PRESCountStatus *status, REDAWorker *worker);
typedef void (*PRESPsWriterListenerLivelinessChangedFunction)(PRESPsWriterListener *listener,
                                                              PRESPsWriter *writer,
                                                              const PRESLivelinessChangedStatus *status,
                                                              REDAWorker *worker);
typedef void (*PRESPsWriterListenerMatchedFunction)(PRESPsWriterListener *listener, PRESPsWriter *writer,
                                                    const PRESMatchedStatus *status, REDAWorker *worker);
typedef void (*PRESPsWriterListenerReliableQueueFunction)(PRESPsWriterListener *listener,
                                                          PRESPsWriter *writer,
                                                          const PRESReliableQueueStatus *status,
                                                          REDAWorker *worker);

// Also the shape of PRESPsWriterGroupListener and of the writer part of PRESPsServiceListener.
// The slots after onReliableWriterCacheChanged are called by the writer callbacks with
// arguments of their own; they are kept as untyped words here.
struct PRESPsWriterListener {
    PRESPsWriterListenerDeadlineFunction onOfferedDeadlineMissed;
    PRESPsWriterListenerIncompatibleQosFunction onOfferedIncompatibleQos;
    PRESPsWriterListenerCountFunction onLivelinessLost;
    PRESPsWriterListenerLivelinessChangedFunction onLivelinessChanged;
    PRESPsWriterListenerMatchedFunction onPublicationMatched;
    PRESPsWriterListenerReliableQueueFunction onReliableWriterCacheChanged;
    void *onDataRequest;
    void *onDataReturn;
    void *onSampleRemoved;
    void *onDestinationUnreachable;
    void *onInstanceReplaced;
};
typedef PRESPsWriterListener PRESPsWriterGroupListener;

// The argument of onSampleRemoved: the cookie's first word twice, then its
// second.
struct PRESPsServiceSampleRemovedInfo {
    int32_t cookieLength;
    int32_t cookieLengthCopy;
    const char *cookie;
};
typedef void (*PRESPsWriterListenerSampleRemovedFunction)(PRESPsWriterListener *listener,
                                                          PRESPsWriter *writer,
                                                          const PRESPsServiceSampleRemovedInfo *info,
                                                          REDAWorker *worker);
typedef void (*PRESPsWriterListenerInstanceReplacedFunction)(PRESPsWriterListener *listener,
                                                             PRESPsWriter *writer,
                                                             const PRESInstanceHandle *instance,
                                                             REDAWorker *worker);

struct PRESPsReaderListener;
typedef void (*PRESPsReaderListenerDeadlineFunction)(PRESPsReaderListener *listener, PRESPsReader *reader,
                                                     const PRESDeadlineMissedStatus *status,
                                                     REDAWorker *worker);
typedef void (*PRESPsReaderListenerIncompatibleQosFunction)(PRESPsReaderListener *listener,
                                                            PRESPsReader *reader,
                                                            const PRESIncompatibleQosStatus *status,
                                                            REDAWorker *worker);
typedef void (*PRESPsReaderListenerSampleRejectedFunction)(PRESPsReaderListener *listener,
                                                           PRESPsReader *reader,
                                                           const PRESSampleRejectedStatus *status,
                                                           REDAWorker *worker);
typedef void (*PRESPsReaderListenerLivelinessChangedFunction)(PRESPsReaderListener *listener,
                                                              PRESPsReader *reader,
                                                              const PRESLivelinessChangedStatus *status,
                                                              REDAWorker *worker);
typedef void (*PRESPsReaderListenerCountFunction)(PRESPsReaderListener *listener, PRESPsReader *reader,
                                                  const PRESCountStatus *status, REDAWorker *worker);
typedef void (*PRESPsReaderListenerMatchedFunction)(PRESPsReaderListener *listener, PRESPsReader *reader,
                                                    const PRESMatchedStatus *status, REDAWorker *worker);
typedef void (*PRESPsReaderListenerDataAvailableFunction)(PRESPsReaderListener *listener,
                                                          PRESPsReader *reader, REDAWorker *worker);
typedef void (*PRESPsReaderListenerRemoteWriterActiveFunction)(PRESPsReaderListener *listener,
                                                               PRESPsReader *reader,
                                                               const MIGGuid *remoteWriterGuid,
                                                               REDAWorker *worker);

struct PRESPsReaderListener {
    PRESPsReaderListenerDeadlineFunction onRequestedDeadlineMissed;
    PRESPsReaderListenerIncompatibleQosFunction onRequestedIncompatibleQos;
    PRESPsReaderListenerSampleRejectedFunction onSampleRejected;
    PRESPsReaderListenerLivelinessChangedFunction onLivelinessChanged;
    PRESPsReaderListenerCountFunction onSampleLost;
    PRESPsReaderListenerMatchedFunction onSubscriptionMatched;
    PRESPsReaderListenerDataAvailableFunction onDataAvailable;
    PRESPsReaderListenerRemoteWriterActiveFunction onRemoteWriterActive;  // left empty by the layer above
};

struct PRESPsReaderGroupListener;
typedef void (*PRESPsReaderGroupListenerDataOnReadersFunction)(PRESPsReaderGroupListener *listener,
                                                               PRESPsReaderGroup *group, REDAWorker *worker);

// The reader slots, then onDataOnReaders.
struct PRESPsReaderGroupListener {
    PRESPsReaderListener readerListener;
    PRESPsReaderGroupListenerDataOnReadersFunction onDataOnReaders;
};

// A call through the service listener passes the address of the part concerned as listener.
struct PRESPsServiceListener {
    PRESPsReaderGroupListener readerGroupListener;
    PRESPsWriterGroupListener writerGroupListener;
};

// ---- the status state of local endpoints, kept in their records ----

struct PRESPsWriterStatusState {
    uint32_t deadlineEpoch;
    int32_t deadlineChanged;    // 1 at creation
    int32_t deadlineCheckWord;  // 1 at creation; used by the deadline events
    PRESDeadlineMissedStatus offeredDeadlineMissed;
    PRESCountStatus livelinessLost;
    PRESIncompatibleQosStatus offeredIncompatibleQos;
    PRESLivelinessChangedStatus reliableReaderActivity;
    PRESMatchedStatus publicationMatched;
    PRESReliableQueueStatus reliableWriterCache;
    PRESInstanceHandle furtherInstanceHandles[2];
};

struct PRESPsReaderStatusState {
    uint32_t deadlineEpoch;
    int32_t deadlineChanged;  // 1 at creation
    PRESDeadlineMissedStatus requestedDeadlineMissed;
    PRESIncompatibleQosStatus requestedIncompatibleQos;
    PRESSampleRejectedStatus sampleRejected;
    PRESLivelinessChangedStatus livelinessChanged;
    PRESCountStatus sampleLost;
    PRESMatchedStatus subscriptionMatched;
    PRESInstanceHandle furtherInstanceHandles[2];
};

// Sets the status state of a new endpoint: instance handles with a zero key of length 16 and
// not valid, the deadline flags 1, the incompatible-QoS policy ids, the cache event kinds and
// last kind -1, every count 0.
void PRESPsWriterStatusState_initialize(PRESPsWriterStatusState *state);
void PRESPsReaderStatusState_initialize(PRESPsReaderStatusState *state);
