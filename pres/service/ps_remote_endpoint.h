#pragma once
// The records of the remote writers and readers that discovery reports ("pres psRemoteWriter",
// "pres psRemoteReader"), of the matches between local and remote endpoints ("pres writer
// matching remote reader", "pres reader matching remote writer") and of the writer-side filter
// indexes ("pres filtered writer remote reader"). Fields are in the order the service's parts
// list them; everything not named at creation starts at zero.

#include <cstdint>

#include "platform/osapi/clock.h"
#include "platform/reda/sequence_number.h"
#include "platform/reda/weak_reference.h"
#include "pres/participant/content_filtered_topic.h"
#include "pres/participant/participant.h"
#include "pres/participant/topic.h"
#include "wire/cdr/rtps_primitives.h"
#include "writer_history/pres_common/pres_common.h"
#include "writer_history/pres_common/pres_sequence.h"

struct PRESPsReaderQueueRemoteWriterQueue;
struct PRESCstReaderCollatorRemoteWriterQueue;
struct PRESPsServiceReaderRW;

// ---- remote endpoints ----

// Key of both remote endpoint tables: the GUID as four host-order words.
struct PRESPsServiceRemoteEndpointKey {
    uint32_t hostId;
    uint32_t appId;
    uint32_t instanceId;
    uint32_t objectId;
};

// The GUID a key stands for, and back: the same four words in the same order.
MIGGuid PRESPsServiceRemoteEndpointKey_toGuid(const PRESPsServiceRemoteEndpointKey &key);
PRESPsServiceRemoteEndpointKey PRESPsServiceRemoteEndpointKey_fromGuid(const MIGGuid &guid);
// Whether the key's endpoint belongs to the participant with the GUID prefix.
bool PRESPsServiceRemoteEndpointKey_hasPrefix(const PRESPsServiceRemoteEndpointKey &key,
                                              const MIGGuidPrefix &prefix);

// A locator list with the word that says where it came from: 0 announced by the endpoint,
// 1 taken from its participant.
struct PRESPsServiceRemoteLocators {
    int32_t isParticipantDefault;
    PRESLocatorQosPolicy locators;
};

// The read-only area of "pres psRemoteWriter", fixed when the record is created.
struct PRESPsServiceRemoteWriterRO {
    REDAWeakReference topicTypeWR;  // the participant's remote topic/type pair
    int32_t reliable;               // 1 when the announced reliability kind is reliable
    QAVClockTime maxBlockingTime;
    PRESPsServiceRemoteLocators unicast;
    int32_t sendQueueSize;
    int32_t typeMaxSerializedSize;
    PRESLivelinessQosPolicy liveliness;
    PRESDurabilityQosPolicy durability;
    PRESDurabilityServiceQosPolicy durabilityService;
    PRESOwnershipQosPolicy ownership;
    PRESPresentationQosPolicy presentation;
    int32_t destinationOrderKind;
    int32_t destinationOrderAccessScope;
    QAVClockTime sourceTimestampTolerance;
    uint32_t groupObjectId;
    int32_t serviceKind;
    MIGGuid virtualGuid;
    PRESDataRepresentationQosPolicy dataRepresentation;  // as announced; empty: XCDR
    uint16_t protocolVersion;                            // major in the high octet
    uint16_t vendorId;
    PRESProductVersion productVersion;
};

// The read-write area of "pres psRemoteWriter".
struct PRESPsServiceRemoteWriterRW {
    QAVClockTime lastLivelinessAssertion;  // the service clock's time at creation
    int32_t ownershipStrength;
    QAVClockTime legacyDuration;
    REDASequenceNumber *channelLastAvailableSn;  // one per channel; inlineSn[0] up to one channel
    int32_t previousOwnershipStrength;
    REDASequenceNumber *channelSnCopy;  // inlineSn[1] up to one channel
    REDASequenceNumber inlineSn[2];
    QAVClockTime deadline;
    QAVClockTime lifespan;
    int32_t lifespanChanged;
    PRESSequenceOctet userData;   // "remoteWriterUserDataBufferPool"
    PRESSequenceOctet groupData;  // "remoteWriterGroupDataBufferPool"
    PRESSequenceOctet topicData;  // "remoteWriterTopicDataBufferPool"
    QAVClockTime latencyBudget;
    REDAWeakReference partitionWR;
    PRESLocatorFilterQosProperty channels;  // buffer from "writerLocatorFilterPropertyBufferPool"
    int32_t channelCount;                   // 1 when the writer has no channels
    int32_t valid;                          // 1 after a complete assertion
    int32_t mustUnderstand;
    int32_t disablePositiveAcks;
    int32_t aliveMatchCount;  // matches with local readers in state 1
    // Elements the two channel arrays were made with when the record was created; channelCount
    // never exceeds it, whatever later assertions announce.
    int32_t channelCapacity;
};

// The read-only area of "pres psRemoteReader".
struct PRESPsServiceRemoteReaderRO {
    REDAWeakReference topicTypeWR;
    int32_t reliable;
    int32_t expectsInlineQos;
    QAVClockTime maxBlockingTime;
    PRESPsServiceRemoteLocators unicast;
    PRESPsServiceRemoteLocators multicast;
    int32_t receiveQueueSize;
    PRESLivelinessQosPolicy liveliness;
    PRESDurabilityQosPolicy durability;
    PRESOwnershipQosPolicy ownership;
    PRESPresentationQosPolicy presentation;
    int32_t destinationOrderKind;
    int32_t destinationOrderAccessScope;
    QAVClockTime sourceTimestampTolerance;
    uint32_t groupObjectId;
    int32_t serviceKind;
    MIGGuid virtualGuid;
    PRESDataRepresentationQosPolicy dataRepresentation;  // as announced; empty: XCDR
    uint16_t protocolVersion;
    uint16_t vendorId;
    PRESProductVersion productVersion;
};

// The read-write area of "pres psRemoteReader".
struct PRESPsServiceRemoteReaderRW {
    QAVClockTime timeBasedFilterMinimumSeparation;
    QAVClockTime deadline;
    PRESSequenceOctet userData;   // "remoteReaderUserDataBufferPool"
    PRESSequenceOctet groupData;  // "remoteReaderGroupDataBufferPool"
    PRESSequenceOctet topicData;  // "remoteReaderTopicDataBufferPool"
    QAVClockTime latencyBudget;
    // A buffer of "readerContentFilterPolicyBufferPool"; NULL when the reader is not filtered.
    PRESContentFilterPolicy *contentFilterPolicy;
    PRESContentFilterProperty contentFilter;  // text from "readerFilterPropertyBufferPool"
    REDAWeakReference partitionWR;
    int32_t valid;
    int32_t disablePositiveAcks;
};

// ---- matches ----

// States of a match record.
constexpr uint32_t PRES_MATCH_STATE_CREATED = 0x40000000;  // not linked yet
constexpr uint32_t PRES_MATCH_STATE_ACTIVE = 1;
constexpr uint32_t PRES_MATCH_STATE_INACTIVE = 2;
constexpr uint32_t PRES_MATCH_STATE_REMOVED = 0x40000004;

// Bits of a match's asserted-services word.
constexpr uint32_t PRES_MATCH_SERVICE_BEST_EFFORT = 0x1;
constexpr uint32_t PRES_MATCH_SERVICE_RELIABLE = 0x2;

// Key of "pres writer matching remote reader": the remote reader's GUID, then the local
// writer's object id.
struct PRESPsServiceWriterMatchKey {
    PRESPsServiceRemoteEndpointKey remoteReaderGuid;
    uint32_t writerObjectId;
};

struct PRESPsServiceWriterMatchRO {
    REDAWeakReference writerWR;        // in "pres psWriter"
    REDAWeakReference remoteReaderWR;  // in "pres psRemoteReader"
};

struct PRESPsServiceWriterMatchRW {
    uint32_t state;
    int32_t matched;  // partition, filter and QoS all matched
    uint32_t assertedServices;
    REDAWeakReference engineRemoteReaderWR;  // filled by the reliable writer service
    PRESSequenceOctet channelMatchState;     // buffer from "locatorFilterMatchStatusBufferPool"
    // The signature of the reader's filter that the writer's history holds its verdicts for
    // (zeros: none), so that a reader announced again with the same filter keeps them.
    unsigned char filterSignature[16];
};

// Key of "pres reader matching remote writer": the remote writer's GUID with the channel
// index added to the object id shifted left by 8, then the local reader's object id.
struct PRESPsServiceReaderMatchKey {
    PRESPsServiceRemoteEndpointKey channelWriterGuid;
    uint32_t readerObjectId;
};

struct PRESPsServiceReaderMatchRO {
    REDAWeakReference readerWR;        // in "pres psReader"
    REDAWeakReference remoteWriterWR;  // in "pres psRemoteWriter"
    // What the samples of this channel told of the remote writer, noted by the sample path
    // without reaching the remote writer's record: the highest sequence number received and
    // the latest reception time, each packed high part first in one word (0: none yet). The
    // only words of this area that change: stored atomically under the match's area, loaded
    // atomically by whoever folds them into the remote writer's values, so reading them
    // takes no lock (see PRESPsService_foldMatchNotes).
    int64_t noteLastSn;
    int64_t noteReceptionTime;
};

struct PRESPsServiceReaderMatchRW {
    uint32_t state;
    int32_t matched;
    uint32_t assertedServices;
    PRESPsReaderQueueRemoteWriterQueue *keylessWriterQueue;
    PRESCstReaderCollatorRemoteWriterQueue *keyedWriterQueue;
    PRESPsServiceRemoteEndpointKey remoteWriterGuid;  // without the channel
    int32_t firstChannel;
    REDASequenceNumber awaitedSn;  // {0xffffffff, 0xffffffff}: unknown
    REDASequenceNumber committedSn;
    // The remote writer's strength as the sample path needs it, copied from its record when
    // the service's remoteWriterChanges stood at strengthChanges (strengthCopied 1): the
    // strength, the one before the last assertion, and the channel's number up to which a
    // sample keeps the one before (strengthChannelKnown 0: every sample has the present one).
    int32_t strengthCopied;
    uint32_t strengthChanges;
    int32_t ownershipStrength;
    int32_t previousOwnershipStrength;
    int32_t strengthChannelKnown;
    REDASequenceNumber strengthChangeSn;
    // The read-write area of the reader readerWR names, noted by the first callback that claimed
    // it, so that later ones reach it without claiming it again. It never moves while the
    // record lives; a callback proves the record alive by readerWR before using it.
    PRESPsServiceReaderRW *readerRecord;
};

struct PRESPsService;
struct REDACursor;
struct REDAWorker;

// What the sample path noted on a remote writer's matches, packed as in the match's words.
struct PRESPsServiceMatchNotes {
    int64_t lastSn;
    int64_t receptionTime;
};

int64_t PRESPsServiceMatchNotes_packSn(const REDASequenceNumber &sn);
REDASequenceNumber PRESPsServiceMatchNotes_unpackSn(int64_t word);
int64_t PRESPsServiceMatchNotes_packTime(const QAVClockTime &time);
QAVClockTime PRESPsServiceMatchNotes_unpackTime(int64_t word);

// The sample path's note of one sample on its match (whose area it holds): the number when
// higher than the noted one, the reception time when later.
void PRESPsServiceReaderMatchRO_noteSample(const PRESPsServiceReaderMatchRO *match,
                                           const REDASequenceNumber &sn, const QAVClockTime &receptionTime);
// The same words loaded.
PRESPsServiceMatchNotes PRESPsServiceReaderMatchRO_loadNotes(const PRESPsServiceReaderMatchRO *match);

// The highest of what the sample path noted on every local reader's match of one channel of
// the remote writer with key writerKey whose record remoteWriterWR names (a match of a
// removed record with the same GUID does not count). matchCursor is a started cursor of the
// reader matching table, left somewhere on it. Reads no read-write area and takes no record
// area, so that it may run under the remote writer's area. Notes start as they are given.
void PRESPsService_foldMatchNotes(REDACursor *matchCursor, const PRESPsServiceRemoteEndpointKey &writerKey,
                                  const REDAWeakReference &remoteWriterWR, int32_t channel,
                                  PRESPsServiceMatchNotes *notes);

// The highest number known of one channel (channelGuid) of a remote writer whose record
// remoteWriterWR names: its record's last-available number with what the samples noted on its
// matches. Unknown when the record has no channel arrays.
REDASequenceNumber PRESPsService_remoteWriterHighestKnownSn(PRESPsService *service,
                                                            const PRESPsServiceRemoteWriterRW &remoteWriter,
                                                            const MIGGuid &channelGuid, int32_t channel,
                                                            const REDAWeakReference &remoteWriterWR,
                                                            const char *methodName, REDAWorker *worker);

// What the samples noted on every match of a claimed remote writer record (key, recordWR)
// folded into its last-available numbers and liveliness time. False when the matching table
// cannot be walked.
bool PRESPsService_foldMatchNotesIntoRemoteWriter(PRESPsService *service, PRESPsServiceRemoteWriterRW *rw,
                                                  const PRESPsServiceRemoteEndpointKey &key,
                                                  const REDAWeakReference &recordWR, const char *methodName,
                                                  REDAWorker *worker);

// A reader match that goes hands what was noted on it to its remote writer's claimed record
// (remoteWriterGuid: the match's, without the channel), where the folds still find it.
void PRESPsService_keepMatchNotes(PRESPsServiceRemoteWriterRW *remoteWriter,
                                  const PRESPsServiceReaderMatchKey &key,
                                  const PRESPsServiceReaderMatchRO &match,
                                  const PRESPsServiceRemoteEndpointKey &remoteWriterGuid);

// ---- writer-side filtering ----

// Key of "pres filtered writer remote reader": the local writer's key, then the remote
// reader's record, ordered by index, epoch and manager.
struct PRESPsServiceFilteredWriterKey {
    uint32_t writerGroupObjectId;
    uint32_t writerObjectId;
    REDAWeakReference remoteReaderWR;
};

// The read-only area: the filter index, 0 to 31.
struct PRESPsServiceFilteredWriterRO {
    int32_t filterIndex;
};

// ---- asserting, removing, reading back and walking remote endpoints ----

struct PRESPsService;
struct PRESPsRemoteReaderProperty;
struct PRESPsRemoteWriterProperty;
struct PRESPsReaderProperty;
struct PRESPsWriterProperty;
struct PRESRemoteEndpointMatcher;
struct PRESService;
struct REDACursor;
struct REDAWorker;

// What endpoint discovery installs (slot setRemoteEndpointConfigListener) to hear of the remote
// endpoints the service keeps. Built-in endpoints are never reported. Results are not looked at.
struct PRESRemoteEndpointConfigListener;
typedef int (*PRESRemoteEndpointConfigListenerOnAdded)(PRESRemoteEndpointConfigListener *listener,
                                                       const MIGGuid *guid, const void *property,
                                                       REDAWorker *worker);
// The word behind changedWord is the listener's own: the service never sets it.
typedef int (*PRESRemoteEndpointConfigListenerOnChanged)(PRESRemoteEndpointConfigListener *listener,
                                                         const MIGGuid *guid, int32_t *changedWord,
                                                         const void *property, REDAWorker *worker);
typedef int (*PRESRemoteEndpointConfigListenerOnRemoved)(PRESRemoteEndpointConfigListener *listener,
                                                         const MIGGuid *guid, REDAWorker *worker);
struct PRESRemoteEndpointConfigListener {
    PRESRemoteEndpointConfigListenerOnAdded onRemoteEndpointAdded;
    PRESRemoteEndpointConfigListenerOnChanged onRemoteEndpointChanged;
    PRESRemoteEndpointConfigListenerOnRemoved onRemoteEndpointRemoved;
};

// The storage of the event that takes a removed remote endpoint out of the matching tables.
// A new or changed remote endpoint's event carries a PRESPsServiceLinkEventStorage (the
// record's weak reference and kind octet); a participant's removal carries the GUID pattern.
struct PRESPsServiceRemoveRemoteEndpointEventStorage {
    PRESPsServiceRemoteEndpointKey guid;
    uint32_t entityKind;   // the low octet of the object id
    int32_t channelCount;  // a writer's; 0 for a reader
};

// Slots 5 to 9. The key of an assertion is a PRESPsServiceRemoteEndpointKey (the GUID) and its
// property a PRESPsRemoteWriterProperty or PRESPsRemoteReaderProperty by the GUID's class.
// Every length and count of the property is bounded by the service's limits before anything is
// copied: an assertion that exceeds them is refused with a log line. A new record whose
// assertion fails half-way is removed again, so that nothing of it stays counted.
bool PRESPsService_assertRemoteEndpoint(PRESService *service, int32_t *failReason,
                                        const void *remoteEndpointKey, const void *remoteEndpointProperty,
                                        REDAWorker *worker);
// NOT_FOUND, nothing logged, when the GUID has no record.
bool PRESPsService_removeRemoteEndpoint(PRESService *service, int32_t *failReason,
                                        const MIGGuid *remoteEndpointGuid, REDAWorker *worker);
bool PRESPsService_removeRemoteEndpointsByTopic(PRESService *service, int32_t *failReason,
                                                int32_t *removedCountOut,
                                                const REDAWeakReference *topicTypeWR, REDAWorker *worker);
// The matcher is the GUID pattern: the records of its prefix go when no prefix word is 0; the
// event that removes the matches is posted whatever the pattern.
bool PRESPsService_removeMatchingRemoteEndpoints(PRESService *service,
                                                 const PRESRemoteEndpointMatcher *matcher,
                                                 REDAWorker *worker);
// OK and true; nothing else.
bool PRESPsService_unregisterRemoteEndpoint(PRESService *service, int32_t *failReason, void *firstArgument,
                                            void *secondArgument, REDAWorker *worker);

// The property with which a local endpoint is asserted among its own service's remote
// endpoints: the announcement fields of its discovery property (the views of its sequences and
// texts, not copies) and, for a writer, its channels' last-available numbers.
void PRESPsRemoteWriterProperty_fromLocalProperty(PRESPsRemoteWriterProperty *remote,
                                                  const PRESPsWriterProperty *local,
                                                  REDASequenceNumber *channelLastAvailableSn,
                                                  int32_t channelCount);
void PRESPsRemoteReaderProperty_fromLocalProperty(PRESPsRemoteReaderProperty *remote,
                                                  const PRESPsReaderProperty *local);

// A remote endpoint's record read back into a property whose buffers the caller gives: topic
// and type names of 256 octets, the three octet sequences, the partition text and, for a
// writer, the channel buffer (left untouched when it has no entries). With a local endpoint's
// GUID, only a remote endpoint matched with it is read (NOT_FOUND otherwise). OK on success.
bool PRESPsService_getRemoteReaderProperty(PRESPsService *service, int32_t *failReason,
                                           PRESPsRemoteReaderProperty *propertyOut,
                                           const MIGGuid *localWriterGuid, const MIGGuid *remoteReaderGuid,
                                           REDAWorker *worker);
bool PRESPsService_getRemoteWriterProperty(PRESPsService *service, int32_t *failReason,
                                           PRESPsRemoteWriterProperty *propertyOut,
                                           const MIGGuid *localReaderGuid, const MIGGuid *remoteWriterGuid,
                                           REDAWorker *worker);

// Walks of a remote endpoint table: begin, next until it gives false, end, on one thread. The
// table stays locked from begin to end, so the count given at the start (non-built-in remote
// endpoints) stays right. Each next gives the instance handle of one valid, non-built-in remote
// endpoint (its GUID's words most significant octet first, length 16, valid); the service's own
// endpoints asserted as remote ones only with includeOwn. At the end: false with OK.
bool PRESPsService_beginGetRemoteReaders(PRESPsService *service, REDACursor **cursorOut, int32_t *countOut,
                                         REDAWorker *worker);
bool PRESPsService_getNextRemoteReader(PRESPsService *service, int32_t *failReason, bool includeOwn,
                                       REDACursor *cursor, PRESInstanceHandle *handleOut, REDAWorker *worker);
bool PRESPsService_endGetRemoteReaders(PRESPsService *service, REDACursor *cursor, REDAWorker *worker);
bool PRESPsService_beginGetRemoteWriters(PRESPsService *service, REDACursor **cursorOut, int32_t *countOut,
                                         REDAWorker *worker);
bool PRESPsService_getNextRemoteWriter(PRESPsService *service, int32_t *failReason, bool includeOwn,
                                       REDACursor *cursor, PRESInstanceHandle *handleOut, REDAWorker *worker);
bool PRESPsService_endGetRemoteWriters(PRESPsService *service, REDACursor *cursor, REDAWorker *worker);
