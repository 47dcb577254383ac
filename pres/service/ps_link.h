#pragma once
// Linking local writers and readers with the remote endpoints that match them: the two link
// events, the four walks that record each eligible pair in "pres writer matching remote reader"
// or "pres reader matching remote writer" and register the matched remote endpoint with the
// reliability engine (and, for a remote writer, give it a queue in the local reader), and the
// matched and liveliness-changed statuses those links and their later changes update.
//
// The walks run on the event thread. A walk started by a local endpoint keeps that endpoint's
// record entered for the whole walk; one started by a remote endpoint works from a copy of the
// remote record and enters each local record only while its pair is handled. Matching records
// are always asserted under the local endpoint record's area, so a local record's area also
// guards its matches.

#include <cstdint>

#include "commend/ber/be_reader_service.h"
#include "commend/bew/be_writer_service.h"
#include "commend/srr/sr_reader_service.h"
#include "commend/srw/srw_service.h"
#include "platform/event/event_generator.h"
#include "platform/log/log.h"
#include "platform/osapi/clock.h"
#include "platform/reda/weak_reference.h"
#include "pres/service/ps_status.h"
#include "wire/cdr/rtps_primitives.h"
#include "wire/netio/locator.h"
#include "writer_history/pres_common/pres_sequence.h"

struct PRESLocalEndpoint;

struct PRESPsService;
struct PRESPsServiceReaderRW;
struct PRESPsServiceWriterRW;
struct REDAWorker;

// The lines linking writes; re-matching writes the same ones, so that a pair linked either way
// reads the same in the log.
extern const QAVLogMessageTemplate PRES_PS_LINK_ASSERT_REMOTE_sxs;
extern const QAVLogMessageTemplate PRES_PS_LINK_LIVELINESS_CHANGE_ss;

// Whether channel i may carry samples to the reader: its 32-bit flag in the match state, read
// only inside the buffer the state holds.
bool PRESPsLink_channelFlag(const PRESSequenceOctet &state, int32_t channel);

// A match state whose buffer goes back to the service's pool when the pair is done.
class PRESPsLinkMatchState {
public:
    explicit PRESPsLinkMatchState(PRESPsService *service) : service_(service) {}
    PRESPsLinkMatchState(const PRESPsLinkMatchState &) = delete;
    PRESPsLinkMatchState &operator=(const PRESPsLinkMatchState &) = delete;
    ~PRESPsLinkMatchState();
    PRESSequenceOctet sequence = {0, 0, nullptr};

private:
    PRESPsService *service_;
};

// How a match changed; the matched and liveliness-changed statuses count by it.
enum PRESMatchChangeKind : int32_t {
    PRES_MATCH_CHANGE_NEW_ACTIVE = 0,
    PRES_MATCH_CHANGE_BECAME_ACTIVE = 1,
    PRES_MATCH_CHANGE_ACTIVE_DELETED = 2,
    PRES_MATCH_CHANGE_BECAME_INACTIVE = 3,
    PRES_MATCH_CHANGE_INACTIVE_DROPPED = 4,
};

// What a remote reader is registered with on the two writer services: the records the strict
// reliable and the best-effort writer services take as the reader's description. Both begin
// with the same fields (unicast, multicast and channel locator lists, expects-inline-QoS,
// writer-side filter index and filter signature); the reliable one goes on with the durability
// mode (2 for a volatile reader, else 1), the reader's disable-positive-acknowledgements flag
// and the old-peer flag, the best-effort one with the reader's time-based-filter minimum
// separation. The lists point at locator nodes of the linking operation.
struct PRESRemoteReaderLinkProperty {
    COMMENDRemoteReaderProperty reliable;
    COMMENDBeRemoteReaderInfo bestEffort;
};

// What a remote writer (one channel of it) is registered with on the two reader services: for
// the best-effort reader service the channel's locators and their count; for the strict
// reliable one the reader's window (twice, PRES_PS_RELIABLE_READER_WINDOW), the writer's
// unicast locators, the channel's locators, the channel's last-available sequence number, the
// first sequence number to accept (from the reader's queue), whether the writer's service kind
// is 1, its disable-positive-acknowledgements flag and the old-peer flag.
struct PRESRemoteWriterLinkProperty {
    COMMENDRemoteWriterProperty reliable;
    COMMENDBeRemoteWriterLocators bestEffort;
};

// The receive window and ACKNACK set size a reliable reader gives every remote writer: the
// engine's whole window, so that one ACKNACK asks for everything missing. What the writer
// announced of its send queue plays no part: a writer that announces none is taken as a queue
// of 1, and a window that small would make the reader ask for one missing sample per HEARTBEAT
// from writers that repair only what is asked. The reader's own limits bound each ACKNACK
// through the room its queue reports, and a sample beyond them is refused (and counted) there.
constexpr int32_t PRES_PS_RELIABLE_READER_WINDOW = COMMEND_SRR_WINDOW_SIZE_MAX;

// The service's match hook (its status listener, installed while participant monitoring is
// on): its data word, then four entries. Writer-locator pairs are reported by the writer
// callbacks; linking calls onNewMatchingPair, the removal of matches onDeletedMatchingPair,
// each with the data word, the local endpoint (its handle's head: the GUID, and the handle whose
// user object names the endpoint to the layer above) and the remote endpoint's GUID, for user
// local endpoints only. The callers hold cursors of the service's tables, so an entry must not
// look the endpoint up in them again; the handle is what it may use. Any entry may be empty.
typedef void (*PRESPsServiceStatusListenerLocatorPairFunction)(void *listenerData,
                                                               const PRESLocalEndpoint *writer,
                                                               const QAVNetioLocator *locator,
                                                               REDAWorker *worker);
typedef void (*PRESPsServiceStatusListenerMatchingPairFunction)(void *listenerData,
                                                                const PRESLocalEndpoint *localEndpoint,
                                                                const MIGGuid *remoteGuid,
                                                                REDAWorker *worker);
struct PRESPsServiceStatusListener {
    void *listenerData;
    PRESPsServiceStatusListenerLocatorPairFunction onNewWriterLocatorPair;
    PRESPsServiceStatusListenerLocatorPairFunction onDeletedWriterLocatorPair;
    PRESPsServiceStatusListenerMatchingPairFunction onNewMatchingPair;
    PRESPsServiceStatusListenerMatchingPairFunction onDeletedMatchingPair;
};

// The locator nodes one linking operation builds its engine lists from: room for a unicast, a
// multicast and a channel list of four locators each.
constexpr int32_t PRES_PS_SERVICE_LINK_LOCATOR_NODE_MAX = 3 * PRES_LOCATOR_QOS_POLICY_MAX_COUNT;
struct PRESPsServiceLocatorNodes {
    QAVNetioLocator node[PRES_PS_SERVICE_LINK_LOCATOR_NODE_MAX];
};

// ---- the link events (timed-event listeners of the service; each returns 0) ----

// A local endpoint was enabled (storage: PRESPsServiceLinkEventStorage): a writer is linked
// with the remote readers, a reader with the remote writers. Nothing while the service is off.
int PRESPsService_onLinkToRemoteEndpointEvent(QAVEventGeneratorListener *listener, QAVClockTime *outNewTime,
                                              QAVClockTime *outNewSnooze, const QAVClockTime *now,
                                              const QAVClockTime *time, const QAVClockTime *snooze,
                                              const void *storage, REDAWorker *worker);
// A remote endpoint was asserted for the first time (same storage): a remote reader is linked
// with the local writers, a remote writer with the local readers.
int PRESPsService_onLinkToLocalEndpointEvent(QAVEventGeneratorListener *listener, QAVClockTime *outNewTime,
                                             QAVClockTime *outNewSnooze, const QAVClockTime *now,
                                             const QAVClockTime *time, const QAVClockTime *snooze,
                                             const void *storage, REDAWorker *worker);

// ---- the four walks ----
// Each is true when it finished (also with nothing to link, a reference gone stale or an
// endpoint that is no longer enabled) and false, logged, at the first failure that stops it;
// the links made before that failure stay. A pair whose matching record cannot be asserted
// (one of another record of the remote endpoint stands) stops nothing: that pair alone is left,
// logged, the walk links the others and then returns false.

bool PRESPsService_linkToRemoteReader(PRESPsService *service, const REDAWeakReference *localWriterWR,
                                      REDAWorker *worker);
bool PRESPsService_linkToLocalWriter(PRESPsService *service, const REDAWeakReference *remoteReaderWR,
                                     REDAWorker *worker);
bool PRESPsService_linkToRemoteWriter(PRESPsService *service, const REDAWeakReference *localReaderWR,
                                      REDAWorker *worker);
bool PRESPsService_linkToLocalReader(PRESPsService *service, const REDAWeakReference *remoteWriterWR,
                                     REDAWorker *worker);

// ---- statuses ----
// The caller holds the endpoint record's area with its cursor's claim dropped: the statuses go
// through the listener chain.

// NEW_ACTIVE counts a new match into the publication-matched status; ACTIVE_DELETED and
// INACTIVE_DROPPED count one out; with reliable set every kind also moves the reliable reader
// activity counts. Each status changed is delivered. Returns kind.
PRESMatchChangeKind PRESPsService_updateWriterMatchStatus(PRESPsService *service,
                                                          PRESPsServiceWriterRW *writer,
                                                          const MIGGuid *remoteReaderGuid, int32_t reliable,
                                                          PRESMatchChangeKind kind, REDAWorker *worker);
// The reader twin: the subscription-matched status as for writers, and the liveliness-changed
// status (alive and not-alive remote writers) for every kind.
void PRESPsService_updateReaderMatchStatus(PRESPsService *service, PRESPsServiceReaderRW *reader,
                                           const MIGGuid *remoteWriterGuid, PRESMatchChangeKind kind,
                                           REDAWorker *worker);
// Applies the change to the two counts and their changes; the last handle becomes the remote
// GUID. An unknown kind counts as ACTIVE_DELETED. Returns status.
PRESLivelinessChangedStatus *PRESPsService_updateLivelinessChangedCounts(PRESLivelinessChangedStatus *status,
                                                                         PRESMatchChangeKind kind,
                                                                         const MIGGuid *remoteGuid);

// ---- locator lists for the engine ----

// Appends the locators at the list's tail, copied into the nodes from *nodeIndex on, and
// advances *nodeIndex. A list's nodes are consecutive, so a list is built whole before the
// next one starts. False, with the list unchanged, for a count outside 0 to 4, too few nodes
// left, or a list whose tail is not the next node.
bool PRESPsService_appendLocatorsToList(int32_t *nodeIndex, PRESPsServiceLocatorNodes *nodes,
                                        QAVNetioLocatorList *list, const PRESLocatorQosPolicy *locators);
