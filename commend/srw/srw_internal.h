#pragma once
// What the strict reliable writer's files share; nothing outside commend/srw/ includes it.

#include <cstdint>

#include "commend/common/cursor.h"
#include "commend/common/log.h"
#include "commend/srw/srw_service.h"
#include "platform/log/common_messages.h"
#include "wire/mig/generator.h"

struct REDACursor;

#define COMMENDSrw_log(level, ...) \
    QAVLog_logIf(QAVLog_g_maskCommend, COMMEND_SUBMODULE_SR_WRITER, level, __VA_ARGS__)
#define COMMENDSrw_isLogging(level) QAVLog_isEnabled(QAVLog_g_maskCommend, COMMEND_SUBMODULE_SR_WRITER, level)
#define COMMENDSrw_preconditionFailed(methodName)                                     \
    do {                                                                              \
        COMMENDSrw_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_PRECONDITION_FAILURE); \
        QAVLog_onPreconditionFailure();                                               \
    } while (0)

// The GUID of a submessage meant for no particular reader.
extern const MIGGuid COMMEND_SRW_NO_READER;
// 100 microseconds: the shortest ack-delay update period.
constexpr QAVClockTime COMMEND_SRW_ACK_DELAY_UPDATE_PERIOD_MIN = {0, 0x68DB8};
// About 0.75 ms: no keep-duration decrease follows another sooner.
constexpr QAVClockTime COMMEND_SRW_KEEP_DURATION_HOLD_OFF = {0, 3221225};

COMMENDSrWriterService *COMMENDSrWriterService_of(COMMENDWriterService *service);

// The cursor of the handle, started (and locked when asked); NULL, logged, when it cannot be.
// Inline: a write starts one or two.
inline REDACursor *COMMENDSrw_startCursor(COMMENDCursorGuard &guard, REDACursorPerWorker *cursorPerWorker,
                                          const char *tableName, bool lock, const char *methodName,
                                          REDAWorker *worker) {
    return COMMENDCursor_start(guard, cursorPerWorker, tableName, lock, COMMEND_SUBMODULE_SR_WRITER,
                               methodName, worker);
}

// Positions the cursor on the writer of the reference and claims its read-write area; NULL,
// logged, otherwise. A stale reference logs "!goto WR" at warning level when gotoAsWarning,
// and not at all when it is only stale and quietWhenStale.
COMMENDSrwWriterRW *COMMENDSrw_modifyWriterByReference(REDACursor *cursor, const REDAWeakReference *writerWR,
                                                       bool gotoAsWarning, bool quietWhenStale,
                                                       const char *methodName);

// A writer whose sample or activity listener is NULL is destroyed.
inline bool COMMENDSrw_isDestroyed(const COMMENDSrwWriterRW *rw) {
    return rw->sampleListener == nullptr || rw->activityListener == nullptr;
}

// A synchronous writer holds written samples back, from heldFromSn on (srw_write.cpp).
inline bool COMMENDSrw_holding(const COMMENDSrwWriterRW *rw) {
    const REDASequenceNumber none = {0, 0};
    return REDASequenceNumber_compare(&rw->heldFromSn, &none) != 0 &&
           REDASequenceNumber_compare(&rw->heldFromSn, &rw->lastAvailableSn) <= 0;
}

// The held numbers from first to last have gone out: what is held starts after them.
void COMMENDSrw_noteHeldSent(COMMENDSrwWriterRW *rw, const REDASequenceNumber &first,
                             const REDASequenceNumber &last);

// The HEARTBEAT kind of the writer: batch, else session, else plain.
int32_t COMMENDSrw_heartbeatKind(const COMMENDSrwWriterRW *rw);

// Posts one of the writer's events at time with the snooze (0 unless given), its storage {writer, epoch} (or
// the writer alone when withEpoch is false); "!add %s\n" with what on failure.
bool COMMENDSrw_postEvent(COMMENDSrWriterService *service, QAVEventGeneratorListener *listener,
                          const QAVClockTime *time, const REDAWeakReference *writerWR, int32_t epoch,
                          bool withEpoch, const char *what, const char *methodName,
                          const QAVClockTime *snooze = &QAVClockTime_ZERO);
// The writer reference and epoch of an event's storage.
COMMENDSrwEventStorage COMMENDSrw_storageOf(const void *storage);

// now - since, where an unset time (0x7FFFFFFF seconds) counts as 0.
QAVClockTime COMMENDSrw_elapsedSince(const QAVClockTime *now, const QAVClockTime *since);
// The smaller of the two, seconds first.
QAVClockTime COMMENDSrw_minTime(const QAVClockTime &a, const QAVClockTime &b);
// The time as one 64-bit value (seconds high, fraction low) and back.
uint64_t COMMENDSrw_timeToUInt64(const QAVClockTime *time);
QAVClockTime COMMENDSrw_timeFromUInt64(uint64_t value);

// value x percent x 655 / 65536 on the 64-bit time value: percent / 100, as the keep duration
// is scaled.
QAVClockTime COMMENDSrw_scaleByPercent(const QAVClockTime *time, int32_t percent);

// The fast heartbeat period, never longer than the current one.
QAVClockTime COMMENDSrw_fastPeriod(const COMMENDSrwWriterRW *rw);
// The period of a reader that misses samples: the fast heartbeat period (the periodic one only
// applies once everything is acknowledged), or its follow-up delay while it is being repaired.
QAVClockTime COMMENDSrw_readerHeartbeatPeriod(const COMMENDSrwWriterRW *rw,
                                              const COMMENDSrwRemoteReaderRW *reader);
// The first follow-up delay of the reader: twice its quickest answer, at least the shortest
// follow-up delay, at most the fast heartbeat period.
QAVClockTime COMMENDSrw_followUpStart(const COMMENDSrwWriterRW *rw, const COMMENDSrwRemoteReaderRW *reader);
// The reader asked for samples or fragments: its follow-up delay starts over, and the periodic
// heartbeat event is brought forward to look at it by then. False (logged) when the event could
// not be posted.
bool COMMENDSrw_startFollowUp(COMMENDSrWriterService *service, COMMENDSrwWriterRW *rw,
                              COMMENDSrwRemoteReaderRW *reader, const QAVClockTime *now,
                              const char *methodName);
// How often a reader matched and not heard from yet is asked for its first answer: 100 ms, or
// the fast heartbeat period when shorter.
QAVClockTime COMMENDSrw_newReaderPeriod(const COMMENDSrwWriterRW *rw);
// Whether the reader is in a NEW phase (COMMEND_SRW_READER_PHASE_NEW*).
inline bool COMMENDSrw_isNew(const COMMENDSrwRemoteReaderRW *reader) {
    return reader->phase <= COMMEND_SRW_READER_PHASE_NEW_ASKED;
}
// Whether the reader is still asked for its answer: an active reader in a NEW phase. Until it
// answers, a reader that missed the HEARTBEAT at the match does not know where the writer's
// samples for it start.
bool COMMENDSrw_awaitsFirstAnswer(const COMMENDSrwRemoteReaderRO *readerRO,
                                  const COMMENDSrwRemoteReaderRW *reader);
// A HEARTBEAT asked the reader, which has not acknowledged all that was sent to it, for an answer:
// unless it is being followed up already (its delay then goes on from where it stands), it is
// from the shortest delay on (twice its quickest answer), so that a lost HEARTBEAT, a lost answer
// or a lost request costs tens of milliseconds, not a heartbeat period, whether or not a write
// waits for the answer. Only readers in step or lacking: new ones are asked as new, inactive
// readers and late joiners are left alone.
void COMMENDSrw_awaitAnswer(const COMMENDSrwWriterRW *rw, COMMENDSrwRemoteReaderRW *reader);
// The periodic heartbeat event comes by time: posted there unless it is pending for a time
// between now and then. False (logged) when it could not be posted.
bool COMMENDSrw_bringHeartbeatEventForward(COMMENDSrWriterService *service, COMMENDSrwWriterRW *rw,
                                           const QAVClockTime *now, const QAVClockTime &time,
                                           const char *methodName);
// A synchronous writer sent a sample without a HEARTBEAT after it: the readers that have had none
// since get one by the shortest follow-up delay, the periodic heartbeat event brought forward.
// False (logged) when the event could not be posted.
bool COMMENDSrw_followUpSend(COMMENDSrWriterService *service, COMMENDSrwWriterRW *rw, const QAVClockTime *now,
                             const char *methodName);
// How long after the last unannounced send a reader that has had no HEARTBEAT since is due one.
QAVClockTime COMMENDSrw_followUpMin();
// A follow-up HEARTBEAT went to the reader unanswered so far: at every third such, the next waits
// twice as long, up to COMMENDSrw_followUpMax.
void COMMENDSrw_lengthenFollowUp(const COMMENDSrwWriterRW *rw, COMMENDSrwRemoteReaderRW *reader);
// The longest follow-up delay: 500 ms, or the fast heartbeat period when shorter.
QAVClockTime COMMENDSrw_followUpMax(const COMMENDSrwWriterRW *rw);

// The first key of a writer's records in the remote reader table.
COMMENDSrwRemoteReaderKey COMMENDSrw_firstReaderKey(uint32_t writerKey);
// The first keys of a writer's records in the three other tables.
COMMENDKeyUIntIntWeakReference COMMENDSrw_firstGroupKey(uint32_t writerKey);
COMMENDKeyUIntWeakReference COMMENDSrw_firstWriterLocatorKey(uint32_t writerKey);
COMMENDKeyUIntTwoWeakReferences COMMENDSrw_firstWriterReaderLocatorKey(uint32_t writerKey);

// An IPv4 multicast address (octets 0 to 11 zero, octet 12 in 0xE0..0xEF) or an IPv6 one
// (octet 0 is 0xFF).
bool COMMENDSrw_isMulticastLocator(const QAVNetioLocator *locator);

// The interpreter's key of a remote reader.
MIGInterpreterListenerKey COMMENDSrw_listenerKeyOf(const COMMENDSrwRemoteReaderKey *key);

// The key as "!goto key" and "!delete" print it.
struct COMMENDSrwKeyText {
    char characters[REDAOrderedDataType_TO_STRING_UINT5_ROOM];
    const char *of(const void *key, bool fiveWords);
};

// Counting.
void COMMENDSrwCounter_add(COMMENDSrwCounter *counter, int64_t value);
void COMMENDSrwSendCounters_clearChanges(COMMENDSrwSendCounters *counters);
void COMMENDSrwLocatorStats_clearChanges(COMMENDSrwLocatorStats *stats);
// Requires: both areas held. One HEARTBEAT (or GAP of octets) in the writer's and the
// reader's statistics.
void COMMENDSrw_countHeartbeat(COMMENDSrwWriterRW *writer, COMMENDSrwRemoteReaderRW *reader);
void COMMENDSrw_countGap(COMMENDSrwWriterRW *writer, COMMENDSrwRemoteReaderRW *reader, int32_t octets);

// The reader's first unacknowledged number into its record and its statistics.
void COMMENDSrw_setFirstUnackedSn(COMMENDSrwRemoteReaderRW *reader, const REDASequenceNumber *sn);
// Requires: both areas held. The reader's phase (COMMEND_SRW_READER_PHASE_*), the writer's counts
// of new and lacking readers following it. A reader removed leaves through GIVEN_UP.
void COMMENDSrw_setPhase(COMMENDSrwWriterRW *rw, COMMENDSrwRemoteReaderRW *reader, int32_t phase);

// Requires: the writer's area held. Commits a new lowest unacknowledged number: the counts,
// lowestUnackedSn, the sample listener (with the virtual number when withVirtual) and the
// statistics.
void COMMENDSrw_commitLowestUnackedSn(COMMENDSrwWriterRW *rw, const COMMENDSrwWriterRO *ro,
                                      const REDASequenceNumber *sn, int32_t behind, int32_t at,
                                      bool withVirtual, REDAWorker *worker);

// The search for the lowest unacknowledged number over a writer's active positive-ack
// readers, fed one reader at a time.
struct COMMENDSrwLowestUnackedSearch {
    REDASequenceNumber lowest;     // W: the writer's current number
    REDASequenceNumber candidate;  // M: starts at lastAvailableSn + 1
    int32_t behind;
    int32_t at;
    int32_t atCandidate;
    bool anyPastJoin;
    REDASequenceNumber smallestPastJoin;  // A
    bool anyJoin;
    REDASequenceNumber smallestJoin;  // H

    void start(const COMMENDSrwWriterRW *rw);
    // A reader that takes part (active, positive acknowledgements); its GUID becomes the
    // statistics' slowest reader when it sets the candidate, or when it is at the lowest
    // number and guidAtLowest.
    void add(COMMENDSrwWriterRW *rw, const COMMENDSrwRemoteReaderRW *reader, const MIGGuid *guid,
             bool guidAtLowest);
};

// The remote reader under the cursor opened for modification (its read-only area through
// readerRO); NULL, logged under methodName, when the record cannot be modified.
COMMENDSrwRemoteReaderRW *COMMENDSrw_modifyRemoteReader(REDACursor *cursor,
                                                        const COMMENDSrwRemoteReaderRO **readerRO,
                                                        const char *methodName);

// Requires: the writer's area held and the search fed with every reader. Stores the counts
// and commits what the search found (the pastJoin rule, else the candidate), walking the
// writer's active readers again on the cursor when the pastJoin rule applies. FALSE when the
// cursor fails.
bool COMMENDSrw_finishLowestUnackedSearch(COMMENDSrwLowestUnackedSearch *search, COMMENDSrwWriterRW *rw,
                                          const COMMENDSrwWriterRO *ro, uint32_t writerKey,
                                          REDACursor *readerCursor, bool withVirtual, const char *methodName,
                                          REDAWorker *worker);

// Requires: the writer's area held. Sends a HEARTBEAT with flags for every reader (zero GUID)
// to the writer's destination group: a liveliness HEARTBEAT. trace: the line to log before
// (true) or after (false) adding it.
bool COMMENDSrw_sendLivelinessHeartbeat(COMMENDSrWriterService *service, COMMENDSrwWriterRW *rw,
                                        const COMMENDSrwWriterRO *ro, uint32_t writerKey, bool traceBefore,
                                        const QAVLogMessageTemplate *trace, const char *methodName,
                                        REDAWorker *worker);

// Requires: the tables locked, the writer's area held, the cursor on the reader. Gives back
// what the reader holds (its destinations, its writer-reader-locator records and their
// transport buffers), removes the record and its interpreter listener. The writer-locator
// records are left to the caller. FALSE, logged, when the record cannot be removed.
bool COMMENDSrw_removeReaderRecordTableEA(COMMENDSrWriterService *service, const COMMENDSrwWriterRO *writerRO,
                                          REDACursor *readerCursor, REDACursor *writerReaderLocatorCursor,
                                          const char *methodName, REDAWorker *worker);

// Jobs of an asynchronous writer ----------------------------------------------------------------

// The key of each of the writer's three job groups in the job dispatcher.
constexpr int32_t COMMEND_SRW_JOB_KIND_SEND = 0;
constexpr int32_t COMMEND_SRW_JOB_KIND_SAMPLE_REPAIR = 1;
constexpr int32_t COMMEND_SRW_JOB_KIND_FRAGMENT_REPAIR = 2;
struct COMMENDSrwJobGroupKey {
    int32_t kind;  // COMMEND_SRW_JOB_KIND_*
    REDAWeakReference writerWR;
};
static_assert(sizeof(COMMENDSrwJobGroupKey) <= QAVEventJobDispatcher_KEY_SIZE, "fits a group key");

// The defined job's key of a new sample: its number and whether a HEARTBEAT goes with it (the
// rest of the 32 octets zero). A sample repair's key is the number alone.
struct COMMENDSrwSendJobKey {
    REDASequenceNumber sn;
    int32_t heartbeatDue;
};
// A fragment repair's key: the sample, the range of fragment indexes (counted from 0) and the
// reader asking. Jobs compare by the first four words: the same sample with overlapping ranges
// is the same job.
struct COMMENDSrwFragmentJobKey {
    int32_t high;
    uint32_t low;
    uint32_t firstFragment;
    uint32_t lastFragment;
    REDAWeakReference readerWR;
};
static_assert(sizeof(COMMENDSrwFragmentJobKey) <= QAVEventJobDispatcher_KEY_SIZE, "fits a job key");

// What a scheduled job carries to the agent that sends it.
struct COMMENDSrwJobParameter {
    REDAWeakReference readerWR;  // the reader a repair is for; invalid for a new sample
    int32_t nextFragment;        // 0 sent whole; else the next fragment to send, counted from 1
    int32_t carriedTokens;       // budget set aside towards the next fragments
    int32_t encapsulationIndex;  // the writer's descriptor to send
};
static_assert(sizeof(COMMENDSrwJobParameter) <= QAVEventJobDispatcher_KEY_SIZE, "fits a job's storage");

// Sending samples -------------------------------------------------------------------------------

// Samples on loan that one message may carry before it is flushed.
constexpr int32_t COMMEND_SRW_LOANS_PER_MESSAGE_MAX = 32;
// Parameter ids the writer adds to the inline QoS.
constexpr uint16_t COMMEND_SRW_PID_CONTENT_FILTER_INFO = 0x0055;
constexpr uint16_t COMMEND_SRW_PID_DIRECTED_WRITE = 0x0057;

// The index of the writer's encapsulation descriptor with the id: the cached index when it
// names that id, else the first that does (the cache takes it); -1 when none does.
int32_t COMMENDSrw_findDescriptorIndex(const COMMENDSrwWriterRO *ro, uint16_t id, int32_t *cache);
// The cached index, which every write to a destination finds, is read here without a call.
inline int32_t COMMENDSrw_descriptorIndex(const COMMENDSrwWriterRO *ro, uint16_t id, int32_t *cache) {
    if (cache != nullptr && *cache >= 0 && *cache < ro->encapsulationInfoCount &&
        ro->encapsulationInfo[*cache].encapsulationId == id) {
        return *cache;
    }
    return COMMENDSrw_findDescriptorIndex(ro, id, cache);
}

// The signatures of the readers whose writer-side filter passed a sample, as the content
// filter info carries them.
struct COMMENDSrwFilterInfo {
    int32_t count;
    uint32_t bitmap;  // bit 31 - i: signature i passed
    uint8_t signatures[COMMEND_SRW_LOCATOR_COUNT_MAX][16];
    void clear() {
        count = 0;
        bitmap = 0;
    }
    void add(const uint8_t *signature, bool passed);
};

// One send of a sample: a copy of the history's descriptor with the parameters this send adds
// (directed write, content filter info) in piece B, in front of the sample's own inline QoS, so
// that the history's descriptor, which other threads may be sending at the same time, is never
// changed. The octets must stay in place until the message that carries the copy is sent.
struct COMMENDSrwOutgoingSample {
    MIGGeneratorSample sample;
    VORN_Transport_Buffer pieceB;
    char octets[256];

    // Prepares the copy of source: the directed write when source names a directed reader, the
    // filter info when given (and not empty), the sample's own piece B after them, a sentinel
    // when the sample has no list of its own; flag Q as any list is sent; the piece A flag as
    // given. False (logged) when the sample's piece B does not fit beside the parameters: the
    // copy then goes out without them.
    bool prepare(const MIGGeneratorSample *source, const COMMENDSrwFilterInfo *filter, int32_t pieceAFlag,
                 const char *methodName);
    // The sample to send for source with the piece A flag given, to every reader of a message
    // (no directed write, no filter info): source itself when the copy prepare makes would
    // equal it (its flags and piece A flag already the ones the copy gets), else the prepared
    // copy. The copy of some 250 octets is thus made only when it differs.
    const MIGGeneratorSample *prepareForAll(const MIGGeneratorSample *source, int32_t pieceAFlag,
                                            const char *methodName);
};

// Inline: every write asks both.
inline bool COMMENDSrw_sameGuid(const MIGGuid *a, const MIGGuid *b) {
    return a->prefix.hostId == b->prefix.hostId && a->prefix.appId == b->prefix.appId &&
           a->prefix.instanceId == b->prefix.instanceId && a->objectId == b->objectId;
}

// A sample whose GUID field names a reader is meant for that reader alone (the zero GUID,
// COMMEND_SRW_NO_READER, names none).
inline bool COMMENDSrw_isDirected(const MIGGeneratorSample *sample) {
    const MIGGuid &g = sample->directedReaderGuid;
    return (g.prefix.hostId | g.prefix.appId | g.prefix.instanceId | g.objectId) != 0;
}

// The samples one message carries, with the encapsulations serialized for them by the sender.
struct COMMENDSrwLoans {
    struct Loan {
        MIGGeneratorSample *sample;
        uint32_t serializedMask;  // bit i: descriptor i was serialized for this send
    };
    Loan loan[COMMEND_SRW_LOANS_PER_MESSAGE_MAX];
    COMMENDSrwOutgoingSample outgoing[COMMEND_SRW_LOANS_PER_MESSAGE_MAX];
    int32_t count;
};

// Serializes the sample for the descriptor when it carries data or a key and has no octets for
// it yet; the descriptor's bit goes into *serializedMask. False (the warning "!%s\n" "serialize
// sample" logged) when it cannot be.
bool COMMENDSrw_serializeOnDemand(COMMENDSrwWriterRW *rw, const COMMENDSrwWriterRO *ro,
                                  MIGGeneratorSample *sample, int32_t index, uint32_t *serializedMask,
                                  const char *methodName, REDAWorker *worker);
// The same, with the case of every write whose history serialized the sample (a valid index
// whose payload has its octets already: nothing to do) answered here without a call.
inline bool COMMENDSrw_serializeFor(COMMENDSrwWriterRW *rw, const COMMENDSrwWriterRO *ro,
                                    MIGGeneratorSample *sample, int32_t index, uint32_t *serializedMask,
                                    const char *methodName, REDAWorker *worker) {
    if ((sample->flags & (MIG_DATA_FLAG_DATA | MIG_DATA_FLAG_KEY)) == 0) {
        return true;
    }
    if (index >= 0 && index < ro->encapsulationInfoCount && sample->payloads != nullptr &&
        sample->payloads[index].pointer != nullptr) {
        return true;
    }
    return COMMENDSrw_serializeOnDemand(rw, ro, sample, index, serializedMask, methodName, worker);
}
// Hands back the serialization buffers of the mask's descriptors that are to be returned after
// use, then (when finishLoan) the loan. False when a buffer could not be returned ("!%s\n"
// "return serialization buffer"); the rest goes back all the same.
bool COMMENDSrw_returnSample(COMMENDSrwWriterRW *rw, const COMMENDSrwWriterRO *ro, MIGGeneratorSample *sample,
                             uint32_t serializedMask, bool finishLoan, const char *methodName,
                             REDAWorker *worker);
// Every loan of the list, as above; the list is empty afterwards.
bool COMMENDSrw_returnLoans(COMMENDSrwWriterRW *rw, const COMMENDSrwWriterRO *ro, COMMENDSrwLoans *loans,
                            const char *methodName, REDAWorker *worker);

// The length of the sample's payload for the descriptor (0 when it has none). Read twice by
// every write: inline.
inline int32_t COMMENDSrw_payloadLength(const COMMENDSrwWriterRO *ro, const MIGGeneratorSample *sample,
                                        int32_t index) {
    if (index < 0 || index >= ro->encapsulationInfoCount || sample->payloads == nullptr) {
        return 0;
    }
    return (int32_t)sample->payloads[index].length;
}

// Whether the sample is a batch: it has sample information for the encapsulation index.
bool COMMENDSrw_isBatch(const MIGGeneratorSample *sample, int32_t index);
// Adds the DATA kind of the writer (DATA_BATCH, DATA_SESSION or DATA); "!add %s to MIG\n" with
// the kind's name on failure.
bool COMMENDSrw_addData(MIGGenerator *generator, const COMMENDSrwWriterRW *rw, int32_t *size,
                        const MIGGuid *readerGuid, uint32_t writerKey, const MIGGeneratorSample *sample,
                        int32_t index, const char *methodName, REDAWorker *worker);
// Adds a GAP [start, end) with no bitmap; "!add GAP to MIG\n" on failure.
bool COMMENDSrw_addGap(MIGGenerator *generator, int32_t *size, const MIGGuid *readerGuid, uint32_t writerKey,
                       const REDASequenceNumber *start, const REDASequenceNumber *end, const char *methodName,
                       REDAWorker *worker);
// Adds a HEARTBEAT with flags 0 of the writer's kind announcing first..last; "!add HEARTBEAT to
// MIG\n" on failure.
bool COMMENDSrw_addHeartbeat(MIGGenerator *generator, const COMMENDSrwWriterRW *rw, uint8_t flags,
                             const MIGGuid *readerGuid, uint32_t writerKey, const REDASequenceNumber *first,
                             const REDASequenceNumber *last, const REDASequenceNumber *firstVirtual,
                             const REDASequenceNumber *lastVirtual, const char *methodName,
                             REDAWorker *worker);

// Counting into the writer's and a reader's counters. Inline: every send counts into the
// writer's, its readers' and its destinations' statistics.
// One send of octets into a count and its bytes (as COMMENDSrwCounter_add on each).
inline void COMMENDSrw_countSend(COMMENDSrwCounter *count, COMMENDSrwCounter *bytes, int64_t octets) {
    count->total += 1;
    count->change += 1;
    bytes->total += octets;
    bytes->change += octets;
}
inline void COMMENDSrw_countPushed(COMMENDSrwSendCounters *counters, int32_t octets) {
    COMMENDSrw_countSend(&counters->pushedSampleCount, &counters->pushedSampleBytes, octets);
}
inline void COMMENDSrw_countRepaired(COMMENDSrwSendCounters *counters, int32_t octets) {
    COMMENDSrw_countSend(&counters->repairedSampleCount, &counters->repairedSampleBytes, octets);
}
inline void COMMENDSrw_countFiltered(COMMENDSrwSendCounters *counters, int32_t octets) {
    COMMENDSrw_countSend(&counters->filteredSampleCount, &counters->filteredSampleBytes, octets);
}
inline void COMMENDSrw_countGapInto(COMMENDSrwSendCounters *counters, int32_t octets) {
    COMMENDSrw_countSend(&counters->sentGapCount, &counters->sentGapBytes, octets);
}
inline void COMMENDSrw_countHeartbeatInto(COMMENDSrwSendCounters *counters) {
    COMMENDSrw_countSend(&counters->sentHeartbeatCount, &counters->sentHeartbeatBytes,
                         COMMEND_SRW_HEARTBEAT_OCTETS);
}
// One send of the kind (COMMEND_SRW_STATS_*) into a writer-locator record's statistics.
void COMMENDSrw_countLocator(COMMENDSrwWriterLocatorRW *locator, int32_t kind, int32_t octets);
// The same into the statistics a writer-locator record's stats pointer names. Only under the
// writer's area (every record of the writer is under it), on a record not removed since.
inline void COMMENDSrw_countLocatorStats(COMMENDSrwLocatorStats *s, int32_t kind, int32_t octets) {
    if (kind == COMMEND_SRW_STATS_PUSHED) {
        COMMENDSrw_countSend(&s->pushedSampleCount, &s->pushedSampleBytes, octets);
    } else if (kind == COMMEND_SRW_STATS_REPAIRED) {
        COMMENDSrw_countSend(&s->repairedSampleCount, &s->repairedSampleBytes, octets);
    } else if (kind == COMMEND_SRW_STATS_HEARTBEAT) {
        COMMENDSrw_countSend(&s->sentHeartbeatCount, &s->sentHeartbeatBytes, octets);
    } else if (kind == COMMEND_SRW_STATS_GAP) {
        COMMENDSrw_countSend(&s->sentGapCount, &s->sentGapBytes, octets);
    } else if (kind == COMMEND_SRW_STATS_FILTERED) {
        COMMENDSrw_countSend(&s->filteredSampleCount, &s->filteredSampleBytes, octets);
    }
}

// The repair event: answers the request a reader's negative acknowledgements left in its
// record (or its groups').
int COMMENDSrWriterService_onSendDataEvent(QAVEventGeneratorListener *listener, QAVClockTime *newTime,
                                           QAVClockTime *newSnooze, const QAVClockTime *now,
                                           const QAVClockTime *time, const QAVClockTime *snooze,
                                           const void *storage, REDAWorker *worker);

// The request of a reader taken from its record or its groups, and whom it is answered to.
struct COMMENDSrwRequest {
    MIGSequenceNumberSet set;  // set bits: asked for
    bool heartbeatRequested;
    bool multicast;        // answered through the groups' multicast destinations
    MIGGuid responseGuid;  // the reader, or no particular reader
    REDAWeakReference multicastDestination[COMMEND_SRW_LOCATOR_COUNT_MAX];
    int32_t multicastDestinationCount;
};

// Requires: the writer's and the reader's areas held. Takes the reader's pending request into
// *request and resets what held it (the reader's nackedSnSet, or its groups' nackSet and flags,
// on the group cursor). False when the request is not this reader's to answer (a group without
// multicast repair holds another reader's request) or a group cannot be reached. now: stamps
// groupHeartbeatTime when setGroupHeartbeatTime.
bool COMMENDSrw_takeRequest(COMMENDSrwWriterRW *rw, const COMMENDSrwRemoteReaderRO *readerRO,
                            COMMENDSrwRemoteReaderRW *reader, const MIGGuid *readerGuid,
                            REDACursor *groupCursor, const QAVClockTime *now, bool setGroupHeartbeatTime,
                            COMMENDSrwRequest *request, const char *methodName);

// Requires: the writer's and the reader's areas held. Nack suppression: the numbers resent
// within the writer's nackSuppressionDuration (the reader's lastRepairSet) are cleared from set
// (set bits: asked for), so that the requests a reader sent before the repair reached it do not
// bring the same samples again, while numbers not resent are answered at once. True when the
// request is suppressed: nothing it asked for is left, or (a request of no number) its end is
// not past lastRepairFirstSn within the duration of the last response.
bool COMMENDSrw_suppressResent(const COMMENDSrwWriterRW *rw, const COMMENDSrwRemoteReaderRW *reader,
                               MIGSequenceNumberSet *set, const QAVClockTime *now);

// How long the numbers a synchronous response resent are not resent again to the reader: the
// writer's nackSuppressionDuration when set, else the reader's measured repairRoundTrip.
QAVClockTime COMMENDSrw_resendHoldOff(const COMMENDSrwWriterRW *rw, const COMMENDSrwRemoteReaderRW *reader);

// An ACKNACK came from the reader answer after its last HEARTBEAT (taken before the ACKNACK was
// handled): repairRoundTrip becomes answer when that is shorter.
void COMMENDSrw_noteAnswerTime(COMMENDSrwRemoteReaderRW *reader, const QAVClockTime &answer);

// The traces of one kind of synchronous repair response.
struct COMMENDSrwRepairTraces {
    const QAVLogMessageTemplate *unavailableGap;  // [N, V): numbers the history does not hold
    bool unavailableGapNamesReader;               // its arguments name the reader before the range
    const QAVLogMessageTemplate *filteredGap;
    const QAVLogMessageTemplate *undirectedGap;
    const QAVLogMessageTemplate *heartbeat;
};

// Requires: the writer's and the reader's areas held, the reader's request taken. Answers it
// synchronously (DATA, GAPs, the closing HEARTBEAT when asked for, within the byte limit),
// one message per designated encapsulation of the destinations. heartbeatAllowed: a closing
// HEARTBEAT may still be sent. Sets the reader's lastRepairTime and lastRepairSet (the numbers
// resent as DATA). False on a failure that ended the response (logged).
bool COMMENDSrw_repairNow(COMMENDSrWriterService *service, COMMENDSrwWriterRW *rw,
                          const COMMENDSrwWriterRO *ro, uint32_t writerKey,
                          const COMMENDSrwRemoteReaderRO *readerRO, COMMENDSrwRemoteReaderRW *reader,
                          const COMMENDSrwRequest *request, bool heartbeatAllowed, const QAVClockTime *now,
                          const COMMENDSrwRepairTraces *traces, const char *methodName, REDAWorker *worker);

// Message templates of the sending operations (codes 0x020B70xx, level 0x10 unless said).
extern const QAVLogMessageTemplate COMMEND_SRW_WRITE_UNSERIALIZABLE_GAP_sxxxxxXXXX;
extern const QAVLogMessageTemplate COMMEND_SRW_WRITE_SCHEDULES_JOB_sxXX;
extern const QAVLogMessageTemplate COMMEND_SRW_WRITE_FILTERED_GAP_sxxxxxXXXX;
extern const QAVLogMessageTemplate COMMEND_SRW_DIRECTED_GAP_sxxxxxXXXX;
extern const QAVLogMessageTemplate COMMEND_SRW_DIRECTED_PREEMPTIVE_GAP_sxxxxxXXXX;
extern const QAVLogMessageTemplate COMMEND_SRW_AGENT_GAP_sxXXXX;
extern const QAVLogMessageTemplate COMMEND_SRW_AGENT_SENDS_sxXX;
extern const QAVLogMessageTemplate COMMEND_SRW_AGENT_SENDS_FRAGMENTS_sxXXuu;
extern const QAVLogMessageTemplate COMMEND_SRW_AGENT_GAP_SHORT_sxXX;
extern const QAVLogMessageTemplate COMMEND_SRW_AGENT_PIGGYBACK_HEARTBEAT_sxXXXX;
extern const QAVLogMessageTemplate COMMEND_SRW_NON_POSITIVE_FRAGMENT_SIZE;  // "%s" with the text
extern const QAVLogMessageTemplate COMMEND_SRW_REPAIR_SCHEDULES_JOB_sxXX;
extern const QAVLogMessageTemplate COMMEND_SRW_REPAIR_GAP_sxXXXX;
extern const QAVLogMessageTemplate COMMEND_SRW_REPAIR_HEARTBEAT_sxXXXX;
extern const QAVLogMessageTemplate COMMEND_SRW_REPAIR_FILTERED_GAP_sxxxxxXX;
extern const QAVLogMessageTemplate COMMEND_SRW_REPAIR_UNDIRECTED_GAP_sxxxxxxxxxXX;
extern const QAVLogMessageTemplate COMMEND_SRW_REPAIR_INVALID_GAP_sxXXXX;
extern const QAVLogMessageTemplate COMMEND_SRW_REPAIR_PIGGYBACK_HEARTBEAT_sxXXXX;
extern const QAVLogMessageTemplate COMMEND_SRW_ACK_RECEIVED_sxxxxxXXd;
extern const QAVLogMessageTemplate COMMEND_SRW_VOLATILE_PREEMPTIVE_GAP_sxxxxx;
extern const QAVLogMessageTemplate COMMEND_SRW_RESPONSE_HEARTBEAT_sxXXXX;
extern const QAVLogMessageTemplate COMMEND_SRW_UNAVAILABLE_GAP_sxxxxxXXXX;
extern const QAVLogMessageTemplate COMMEND_SRW_NACK_FILTERED_GAP_sxxxxxXX;
extern const QAVLogMessageTemplate COMMEND_SRW_NACK_UNDIRECTED_GAP_sxxxxxxxxxXX;
extern const QAVLogMessageTemplate COMMEND_SRW_FRAGMENT_REPAIR_JOB_sxXXdd;
extern const QAVLogMessageTemplate COMMEND_SRW_FRAGMENT_GAP_sxXXXX;
extern const QAVLogMessageTemplate COMMEND_SRW_FRAGMENT_RESPONSE_HEARTBEAT_sxXXXX;
