// Steps the strict reliable writer's operations and events share: reaching the writer by
// reference, posting its events, time and counter arithmetic, the search for the lowest
// unacknowledged sequence number, the liveliness HEARTBEAT and the removal of one reader.

#include <cstring>

#include "commend/facade/facade.h"
#include "commend/srw/srw_internal.h"
#include "platform/reda/cursor.h"
#include "platform/reda/ordered_data_type.h"
#include "platform/reda/table.h"
#include "wire/mig/generator.h"

// Groups the helpers through which a strict reliable writer tracks what its readers have
// acknowledged and decides when to ask them again. Acknowledgement progress sits in each reader's
// firstUnackedSn, and a search over the reader table turns those into the writer's
// lowestUnackedSn, which is then reported to the sample listener. Follow-up delays kept per reader
// feed one heartbeat event per writer, whose posted time in heartbeatEventTime can be brought
// forward but is not put off here. Table records are changed through cursors: a record is
// positioned on, its read-write area opened, and the area finished before the cursor moves on.
const MIGGuid COMMEND_SRW_NO_READER = {{0, 0, 0}, 0};

// The cast leaves the address as it is, so it holds only for a COMMENDWriterService that sits at
// the very start of a COMMENDSrWriterService.
COMMENDSrWriterService *COMMENDSrWriterService_of(COMMENDWriterService *service) {
    return reinterpret_cast<COMMENDSrWriterService *>(service);
}

// Positions the cursor on the writer's record and opens its read-write area, which stays open for
// the caller on success. A null result means either that the record was not reached or that its
// area could not be opened.
COMMENDSrwWriterRW *COMMENDSrw_modifyWriterByReference(REDACursor *cursor, const REDAWeakReference *writerWR,
                                                       bool gotoAsWarning, bool quietWhenStale,
                                                       const char *methodName) {
    // Stays 0 when writerWR is null, because the goto is then skipped. A null reference therefore
    // does not count as stale and is logged even with quietWhenStale.
    int32_t failReason = 0;
    if (writerWR == nullptr || !REDACursor_gotoWeakReference(cursor, &failReason, writerWR)) {
        const bool stale = failReason == REDA_CURSOR_FAIL_REASON_STALE_WEAK_REFERENCE;
        // A stale reference is an ordinary outcome for a caller whose event outlived its writer,
        // so that caller can ask for silence. Other failures are logged whatever quietWhenStale
        // says.
        if (!(stale && quietWhenStale)) {
            COMMENDSrw_log(gotoAsWarning ? QAVLog_LEVEL_WARNING : QAVLog_LEVEL_ERROR, methodName,
                           &REDA_TABLE_GOTO_WR_FAILURE_s, COMMEND_SRW_WRITER_TABLE_NAME);
        }
        return nullptr;
    }
    COMMENDSrwWriterRW *rw = static_cast<COMMENDSrwWriterRW *>(REDACursor_modifyReadWriteArea(cursor));
    if (rw == nullptr) {
        COMMENDSrw_log(QAVLog_LEVEL_ERROR, methodName, &REDA_TABLE_MODIFY_FAILURE_s,
                       COMMEND_SRW_WRITER_TABLE_NAME);
    }
    return rw;
}

int32_t COMMENDSrw_heartbeatKind(const COMMENDSrwWriterRW *rw) {
    // Batch mode is tested first, so a writer with both modes set sends the batch kind.
    if (rw->heartbeatBatchMode) {
        return MIG_GENERATOR_HEARTBEAT_KIND_BATCH;
    }
    return rw->heartbeatSessionMode ? MIG_GENERATOR_HEARTBEAT_KIND_SESSION
                                    : MIG_GENERATOR_HEARTBEAT_KIND_HEARTBEAT;
}

// Builds the event's storage from the writer reference and, on request, the epoch, then hands it
// to the facade's event generator. The number of identity octets decides which events count as the
// same: with the epoch, events of different epochs differ; without it, the writer reference alone
// identifies the event.
bool COMMENDSrw_postEvent(COMMENDSrWriterService *service, QAVEventGeneratorListener *listener,
                          const QAVClockTime *time, const REDAWeakReference *writerWR, int32_t epoch,
                          bool withEpoch, const char *what, const char *methodName,
                          const QAVClockTime *snooze) {
    unsigned char storage[QAVEventGenerator_STORAGE_SIZE];
    memset(storage, 0, sizeof(storage));  // the identity is octets: no stray padding
    COMMENDSrwEventStorage event;
    // Clears the padding between the members as well, since the whole structure is copied into the
    // storage and its octets may be part of the identity.
    memset(&event, 0, sizeof(event));
    event.writerWR = *writerWR;
    event.epoch = withEpoch ? epoch : 0;
    memcpy(storage, &event, sizeof(event));
    // The shorter identity takes the leading octets of the storage, so it relies on writerWR being
    // the first member of COMMENDSrwEventStorage. Moving that member would make the identity cover
    // something else.
    const int32_t identity =
        withEpoch ? (int32_t)sizeof(COMMENDSrwEventStorage) : (int32_t)sizeof(REDAWeakReference);
    static_assert(sizeof(COMMENDSrwEventStorage) <= QAVEventGenerator_STORAGE_SIZE, "fits an event");
    QAVEventGenerator *generator = service->facade->eventGenerator;
    if (!generator->postEvent(generator, time, snooze, listener, storage, identity)) {
        COMMENDSrw_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_ADD_FAILURE_s, what);
        return false;
    }
    return true;
}

// Copies the octets into a properly aligned structure instead of casting the pointer. Null storage
// gives an all-zero event.
COMMENDSrwEventStorage COMMENDSrw_storageOf(const void *storage) {
    COMMENDSrwEventStorage event;
    memset(&event, 0, sizeof(event));
    if (storage != nullptr) {
        memcpy(&event, storage, sizeof(event));
    }
    return event;
}

QAVClockTime COMMENDSrw_elapsedSince(const QAVClockTime *now, const QAVClockTime *since) {
    // An infinite since stands for a time that was not set. Counting from zero then makes the
    // elapsed time equal to now, so a caller sees a long wait instead of a subtraction from
    // infinity.
    const QAVClockTime origin = since->sec == QAVClockTime_INFINITE_SEC ? QAVClockTime_ZERO : *since;
    QAVClockTime elapsed;
    QAVClockTime_subtract(&elapsed, now, &origin);
    return elapsed;
}

QAVClockTime COMMENDSrw_minTime(const QAVClockTime &a, const QAVClockTime &b) {
    return QAVClockTime_compare(&a, &b) <= 0 ? a : b;
}

// Puts the seconds in the high 32 bits and the fraction, in units of 1/2^32 second, in the low 32.
// One and a half seconds becomes 0x180000000, so doubling or scaling the integer carries from the
// fraction into the seconds by itself. The cast through uint32_t keeps a negative second count
// from spreading its sign.
uint64_t COMMENDSrw_timeToUInt64(const QAVClockTime *time) {
    return ((uint64_t)(uint32_t)time->sec << 32) | time->frac;
}

QAVClockTime COMMENDSrw_timeFromUInt64(uint64_t value) {
    return {(int32_t)(uint32_t)(value >> 32), (uint32_t)value};
}

QAVClockTime COMMENDSrw_scaleByPercent(const QAVClockTime *time, int32_t percent) {
    const uint64_t value = COMMENDSrw_timeToUInt64(time);
    const uint64_t factor = percent > 0 ? (uint64_t)percent : 0;
    // The product can need more than 64 bits, as 64 bits of time meet up to 31 bits of percent and
    // 10 bits of 655, so it is formed in 128 bits before the shift.
    const unsigned __int128 scaled = ((unsigned __int128)value * factor * 655u) >> 16;
    return COMMENDSrw_timeFromUInt64((uint64_t)scaled);
}

namespace {

// The shortest follow-up delay: below it a reader that answers at once is asked again before its
// answer can be in (the time a loaded machine takes to pass a datagram through two processes).
constexpr QAVClockTime COMMEND_SRW_FOLLOW_UP_MIN = {0, 42949673};  // 10 ms
// How often a reader matched and not heard from yet is asked for its first answer.
constexpr QAVClockTime COMMEND_SRW_NEW_READER_PERIOD = {0, 429496730};  // 100 ms
// The longest follow-up delay: while anything sent to a reader is unacknowledged it is asked at
// least this often, however long the heartbeat periods.
constexpr QAVClockTime COMMEND_SRW_FOLLOW_UP_MAX = {0, 2147483648u};  // 500 ms
// Unanswered follow-ups at one delay before it doubles.
constexpr int32_t COMMEND_SRW_FOLLOW_UPS_PER_DOUBLING = 3;

// A zero followUpDelay is the mark for a reader with no follow-up running; the functions below
// test for it before using the delay.
bool COMMENDSrw_isZeroTime(const QAVClockTime &time) {
    return time.sec == 0 && time.frac == 0;
}

}  // namespace

QAVClockTime COMMENDSrw_fastPeriod(const COMMENDSrwWriterRW *rw) {
    // A zero or negative fast period means none is set. Passing it on to the minimum would yield a
    // period of no length.
    if (QAVClockTime_compare(&rw->fastHeartbeatPeriod, &QAVClockTime_ZERO) <= 0) {
        return rw->currentHeartbeatPeriod;
    }
    return COMMENDSrw_minTime(rw->fastHeartbeatPeriod, rw->currentHeartbeatPeriod);
}

// Gives the time between HEARTBEATs for one reader. A running follow-up delay can only shorten the
// fast period: with a fast period of 200 ms, a delay of 40 ms gives 40 ms and a delay of 300 ms
// still gives 200 ms.
QAVClockTime COMMENDSrw_readerHeartbeatPeriod(const COMMENDSrwWriterRW *rw,
                                              const COMMENDSrwRemoteReaderRW *reader) {
    if (reader->phase == COMMEND_SRW_READER_PHASE_GIVEN_UP) {
        return rw->currentHeartbeatPeriod;  // asked once a period, no sooner
    }
    const QAVClockTime fast = COMMENDSrw_fastPeriod(rw);
    return COMMENDSrw_isZeroTime(reader->followUpDelay) ? fast
                                                        : COMMENDSrw_minTime(reader->followUpDelay, fast);
}

// Computes the first delay of a follow-up from the reader's repair round trip. A round trip of 30
// ms gives 60 ms, while one of 2 ms gives 4 ms and is raised to the 10 ms minimum.
QAVClockTime COMMENDSrw_followUpStart(const COMMENDSrwWriterRW *rw, const COMMENDSrwRemoteReaderRW *reader) {
    // Twice the shortest time a resend took to show: an answer that has not come by then was
    // lost, or its repair was.
    const uint64_t roundTrip = COMMENDSrw_timeToUInt64(&reader->repairRoundTrip);
    // Doubling is skipped for values whose double would not fit in 64 bits, since a wrapped result
    // would turn a huge delay into a tiny one.
    QAVClockTime start = COMMENDSrw_timeFromUInt64(roundTrip < UINT64_MAX / 2 ? 2 * roundTrip : roundTrip);
    if (QAVClockTime_compare(&start, &COMMEND_SRW_FOLLOW_UP_MIN) < 0) {
        start = COMMEND_SRW_FOLLOW_UP_MIN;
    }
    // The upper bound is applied last and so wins over the minimum: when the fast period is
    // shorter than 10 ms, the delay follows the fast period.
    return COMMENDSrw_minTime(start, COMMENDSrw_followUpMax(rw));
}

// Starts the reader's follow-up afresh, even if one is running, and makes sure the writer's
// heartbeat event comes no later than the new delay. The delay stays set when posting the event
// fails.
bool COMMENDSrw_startFollowUp(COMMENDSrWriterService *service, COMMENDSrwWriterRW *rw,
                              COMMENDSrwRemoteReaderRW *reader, const QAVClockTime *now,
                              const char *methodName) {
    reader->followUpDelay = COMMENDSrw_followUpStart(rw, reader);
    reader->followUpsUnanswered = 0;
    QAVClockTime time;
    QAVClockTime_add(&time, now, &reader->followUpDelay);
    return COMMENDSrw_bringHeartbeatEventForward(service, rw, now, time, methodName);
}

QAVClockTime COMMENDSrw_newReaderPeriod(const COMMENDSrwWriterRW *rw) {
    return COMMENDSrw_minTime(COMMEND_SRW_NEW_READER_PERIOD, COMMENDSrw_fastPeriod(rw));
}

// True for an active reader that is still in one of the new phases; readers that are not active
// are not waited for.
bool COMMENDSrw_awaitsFirstAnswer(const COMMENDSrwRemoteReaderRO *, const COMMENDSrwRemoteReaderRW *reader) {
    return COMMENDSrw_isNew(reader) && (reader->state & COMMEND_SRW_READER_STATE_ACTIVE) != 0;
}

// Sets up a follow-up without posting an event, unlike COMMENDSrw_startFollowUp, so the heartbeat
// event has to be arranged separately.
void COMMENDSrw_awaitAnswer(const COMMENDSrwWriterRW *rw, COMMENDSrwRemoteReaderRW *reader) {
    // A running follow-up is left alone, because restarting it at each call would reset the delay
    // that COMMENDSrw_lengthenFollowUp has built up. Readers still below the in-step phase, given
    // up, inactive or joining late get no follow-up here.
    if (!COMMENDSrw_isZeroTime(reader->followUpDelay) || reader->phase < COMMEND_SRW_READER_PHASE_IN_STEP ||
        reader->phase == COMMEND_SRW_READER_PHASE_GIVEN_UP ||
        (reader->state & COMMEND_SRW_READER_STATE_ACTIVE) == 0 || reader->lateJoiner) {
        return;
    }
    reader->followUpDelay = COMMENDSrw_followUpStart(rw, reader);
    reader->followUpsUnanswered = 0;
}

// Makes the writer's heartbeat event run at the given time or sooner. With the event set for 50 ms
// from now, a request for 60 ms changes nothing and one for 20 ms posts it at 20 ms.
bool COMMENDSrw_bringHeartbeatEventForward(COMMENDSrWriterService *service, COMMENDSrwWriterRW *rw,
                                           const QAVClockTime *now, const QAVClockTime &time,
                                           const char *methodName) {
    if (QAVClockTime_compare(&rw->heartbeatEventTime, now) > 0 &&
        QAVClockTime_compare(&rw->heartbeatEventTime, &time) <= 0) {
        return true;  // it comes by then already
    }
    // A time already come tells nothing: the event may be due and not run yet, have fired and
    // ended (a send failed) or be firing now. It is posted for now then, never later: moved to
    // the time asked for, an event due now would be put off by every call before it runs (a
    // write each millisecond would keep it from ever running).
    const QAVClockTime unset = QAVClockTime_ZERO;
    // Zero means that no event time has been recorded. It also compares as earlier than now, so
    // without the first test a writer with no event would have one posted at once instead of at
    // the requested time.
    const bool come = QAVClockTime_compare(&rw->heartbeatEventTime, &unset) != 0 &&
                      QAVClockTime_compare(&rw->heartbeatEventTime, now) <= 0;
    const QAVClockTime at = come ? *now : time;
    // The event carries the writer's current epoch, which is not advanced here.
    if (!COMMENDSrw_postEvent(service, &service->sendHeartbeatEventListener, &at, &rw->writerWR,
                              rw->heartbeatEpoch, true, "event", methodName)) {
        return false;
    }
    // Recorded only after the post succeeded. Noting the time of an event that was not posted
    // would make later calls return early and wait for something that does not come.
    rw->heartbeatEventTime = at;
    return true;
}

QAVClockTime COMMENDSrw_followUpMin() {
    return COMMEND_SRW_FOLLOW_UP_MIN;
}

// Notes a send that no HEARTBEAT has announced yet and asks for the heartbeat event within 10 ms.
// Further sends in that window find the event already early enough and do not move it, so a burst
// shares one HEARTBEAT.
bool COMMENDSrw_followUpSend(COMMENDSrWriterService *service, COMMENDSrwWriterRW *rw, const QAVClockTime *now,
                             const char *methodName) {
    rw->lastUnannouncedSendTime = *now;
    QAVClockTime time;
    QAVClockTime_add(&time, now, &COMMEND_SRW_FOLLOW_UP_MIN);
    return COMMENDSrw_bringHeartbeatEventForward(service, rw, now, time, methodName);
}

// Counts one more unanswered follow-up and, at each third, doubles the delay up to the maximum.
// Starting from 60 ms with a fast period of at least 500 ms, the delay is 120 ms after three, 240
// ms after six, 480 ms after nine and 500 ms from the twelfth on.
void COMMENDSrw_lengthenFollowUp(const COMMENDSrwWriterRW *rw, COMMENDSrwRemoteReaderRW *reader) {
    if (COMMENDSrw_isZeroTime(reader->followUpDelay)) {
        return;
    }
    // The delay doubles at every third follow-up, not at each: under heavy loss most HEARTBEATs or
    // their answers are lost (at 40 % each way, nearly two in three), and doubling at each would
    // have the delay at a second after seven follow-ups of a reader that is still answering. A
    // reader that does not answer at all still reaches the fast period within a few dozen.
    ++reader->followUpsUnanswered;
    if (reader->followUpsUnanswered % COMMEND_SRW_FOLLOW_UPS_PER_DOUBLING != 0) {
        return;
    }
    const uint64_t delay = COMMENDSrw_timeToUInt64(&reader->followUpDelay);
    const QAVClockTime doubled = COMMENDSrw_timeFromUInt64(delay < UINT64_MAX / 2 ? 2 * delay : delay);
    reader->followUpDelay = COMMENDSrw_minTime(doubled, COMMENDSrw_followUpMax(rw));
}

// The cap is 500 ms or the fast period if that is shorter, so a follow-up does not wait longer
// than the ordinary heartbeat would.
QAVClockTime COMMENDSrw_followUpMax(const COMMENDSrwWriterRW *rw) {
    return COMMENDSrw_minTime(COMMEND_SRW_FOLLOW_UP_MAX, COMMENDSrw_fastPeriod(rw));
}

// Builds the start position for a scan over one writer's readers: go to the first key larger than
// or equal to this one, then move on until writerKey changes.
COMMENDSrwRemoteReaderKey COMMENDSrw_firstReaderKey(uint32_t writerKey) {
    COMMENDSrwRemoteReaderKey key;
    memset(&key, 0, sizeof(key));
    key.writerKey = writerKey;
    return key;
}

// Fills the fields after the writer key with the lowest values, so that a larger-or-equal search
// starts ahead of the writer's groups. The second field is signed, which is why it takes INT32_MIN
// and not zero.
COMMENDKeyUIntIntWeakReference COMMENDSrw_firstGroupKey(uint32_t writerKey) {
    COMMENDKeyUIntIntWeakReference key;
    memset(&key, 0, sizeof(key));
    key.first = writerKey;
    key.second = INT32_MIN;
    key.reference = {nullptr, INT32_MIN, 0};
    return key;
}

COMMENDKeyUIntWeakReference COMMENDSrw_firstWriterLocatorKey(uint32_t writerKey) {
    COMMENDKeyUIntWeakReference key;
    memset(&key, 0, sizeof(key));
    key.first = writerKey;
    key.reference = {nullptr, INT32_MIN, 0};
    return key;
}

// Both references are set to the low starting value. A caller that wants the records of one reader
// only replaces reference1 and keeps reference2 low, as the removal of a reader does.
COMMENDKeyUIntTwoWeakReferences COMMENDSrw_firstWriterReaderLocatorKey(uint32_t writerKey) {
    COMMENDKeyUIntTwoWeakReferences key;
    memset(&key, 0, sizeof(key));
    key.first = writerKey;
    key.reference1 = {nullptr, INT32_MIN, 0};
    key.reference2 = {nullptr, INT32_MIN, 0};
    return key;
}

bool COMMENDSrw_isMulticastLocator(const QAVNetioLocator *locator) {
    const uint8_t *octets = locator->address.octets;
    // A leading octet of 0xFF marks an IPv6 multicast address.
    if (octets[0] == 0xFF) {
        return true;
    }
    // An IPv4 address is held in the last four octets with the twelve before it zero. Anything
    // else in those twelve is an IPv6 address that the first test has already found not to be
    // multicast.
    for (int i = 0; i < 12; ++i) {
        if (octets[i] != 0) {
            return false;
        }
    }
    // IPv4 multicast has the high bits 1110 in its first octet, the values 224 to 239. For example
    // 0xEF masks to 0xE0 and matches, while 0xC0 does not.
    return (octets[12] & 0xF0) == 0xE0;
}

// The interpreter's listener is keyed by the reader's GUID and the writer key together, so one
// remote reader matched with two writers has two separate entries.
MIGInterpreterListenerKey COMMENDSrw_listenerKeyOf(const COMMENDSrwRemoteReaderKey *key) {
    return {key->remoteReaderGuid.prefix, key->remoteReaderGuid.objectId, key->writerKey};
}

// Writes the text into this object's own characters, so the object must live as long as the text
// is used and a second call overwrites the first text. A failed conversion gives an empty string,
// which lets callers pass the result straight to the log.
const char *COMMENDSrwKeyText::of(const void *key, bool fiveWords) {
    REDATextBuffer buffer = {(int32_t)sizeof(characters), characters};
    const char *text = fiveWords ? REDAOrderedDataType_toStringUInt5(key, &buffer)
                                 : REDAOrderedDataType_toStringUInt(key, &buffer);
    return text != nullptr ? text : "";
}

// Keeps a running total and the amount since the changes were last cleared; both must move
// together.
void COMMENDSrwCounter_add(COMMENDSrwCounter *counter, int64_t value) {
    counter->total += value;
    counter->change += value;
}

// Treats the structure as an array of counter pairs and zeroes each change, leaving the totals.
// This works only while the structure holds nothing but COMMENDSrwCounter members.
void COMMENDSrwSendCounters_clearChanges(COMMENDSrwSendCounters *counters) {
    COMMENDSrwCounter *pairs = reinterpret_cast<COMMENDSrwCounter *>(counters);
    for (size_t i = 0; i < sizeof(*counters) / sizeof(COMMENDSrwCounter); ++i) {
        pairs[i].change = 0;
    }
}

void COMMENDSrwLocatorStats_clearChanges(COMMENDSrwLocatorStats *stats) {
    COMMENDSrwCounter *pairs = reinterpret_cast<COMMENDSrwCounter *>(stats);
    for (size_t i = 0; i < sizeof(*stats) / sizeof(COMMENDSrwCounter); ++i) {
        pairs[i].change = 0;
    }
}

// Guards the two loops above that walk the structures as arrays of pairs. Adding a counter means
// raising the number here; a member of another type must not be added, even if its size would
// satisfy the check.
static_assert(sizeof(COMMENDSrwSendCounters) == 15 * sizeof(COMMENDSrwCounter), "fifteen pairs");
static_assert(sizeof(COMMENDSrwLocatorStats) == 10 * sizeof(COMMENDSrwCounter), "ten pairs");

// Books one HEARTBEAT with both the writer and the reader, so the same send shows in both sets of
// statistics.
void COMMENDSrw_countHeartbeat(COMMENDSrwWriterRW *writer, COMMENDSrwRemoteReaderRW *reader) {
    for (COMMENDSrwSendCounters *counters : {&writer->stats->counters, &reader->stats->counters}) {
        COMMENDSrwCounter_add(&counters->sentHeartbeatCount, 1);
        COMMENDSrwCounter_add(&counters->sentHeartbeatBytes, COMMEND_SRW_HEARTBEAT_OCTETS);
    }
}

// Unlike a HEARTBEAT, a GAP varies in size, so the caller passes its octets.
void COMMENDSrw_countGap(COMMENDSrwWriterRW *writer, COMMENDSrwRemoteReaderRW *reader, int32_t octets) {
    for (COMMENDSrwSendCounters *counters : {&writer->stats->counters, &reader->stats->counters}) {
        COMMENDSrwCounter_add(&counters->sentGapCount, 1);
        COMMENDSrwCounter_add(&counters->sentGapBytes, octets);
    }
}

// Keeps the copy in the reader's statistics equal to the working value; assigning firstUnackedSn
// directly would leave the statistics behind.
void COMMENDSrw_setFirstUnackedSn(COMMENDSrwRemoteReaderRW *reader, const REDASequenceNumber *sn) {
    reader->firstUnackedSn = *sn;
    reader->stats->firstUnackedSn = *sn;
}

// Changes a reader's phase and keeps the writer's counts of new and lacking readers in line with
// it. Going from NEW_ASKED to LACKING takes one from newReaderCount and adds one to
// lackingReaderCount; setting the same phase again changes neither. Phase changes that bypass this
// function would make the counts drift.
void COMMENDSrw_setPhase(COMMENDSrwWriterRW *rw, COMMENDSrwRemoteReaderRW *reader, int32_t phase) {
    const auto isNew = [](int32_t p) { return p <= COMMEND_SRW_READER_PHASE_NEW_ASKED ? 1 : 0; };
    const auto isLacking = [](int32_t p) { return p == COMMEND_SRW_READER_PHASE_LACKING ? 1 : 0; };
    // The old phase is still needed for both differences, so it is overwritten last.
    rw->newReaderCount += isNew(phase) - isNew(reader->phase);
    rw->lackingReaderCount += isLacking(phase) - isLacking(reader->phase);
    reader->phase = phase;
}

// Stores a new lowest number with its two reader counts and tells the sample listener.
void COMMENDSrw_commitLowestUnackedSn(COMMENDSrwWriterRW *rw, const COMMENDSrwWriterRO *ro,
                                      const REDASequenceNumber *sn, int32_t behind, int32_t at,
                                      bool withVirtual, REDAWorker *worker) {
    rw->readersBehindLowestUnackedCount = behind;
    rw->readersAtLowestUnackedCount = at;
    // Set before the listener is called, because the listener receives a pointer to this very
    // field and would otherwise read the old number.
    rw->lowestUnackedSn = *sn;
    COMMENDWriterSampleListener *listener = rw->sampleListener;
    if (listener != nullptr && listener->onFirstUnackedSnChange != nullptr) {
        // The virtual number is passed only when the caller asks for it; otherwise the listener
        // gets null in its place.
        listener->onFirstUnackedSnChange(listener, withVirtual ? &rw->lowestUnackedVirtualSn : nullptr,
                                         &ro->writerHandle, &rw->lowestUnackedSn, worker);
    }
    rw->stats->lowestUnackedSn = *sn;
}

// Lowest unacknowledged search ---------------------------------------------------------------

void COMMENDSrwLowestUnackedSearch::start(const COMMENDSrwWriterRW *rw) {
    lowest = rw->lowestUnackedSn;
    // The candidate begins one past the last available sample, which is where a reader that has
    // acknowledged everything stands. With the last sample at 10 it starts at 11, and if no reader
    // lowers it, the search ends with all samples acknowledged.
    candidate = rw->lastAvailableSn;
    REDASequenceNumber_plusplus(&candidate);
    behind = 0;
    at = 0;
    atCandidate = 0;
    anyPastJoin = false;
    smallestPastJoin = {0, 0};
    anyJoin = false;
    smallestJoin = {0, 0};
}

// Takes one reader into the search. With the lowest at 5, the last sample at 10 and readers at 8,
// 7 and 7, the candidate goes from 11 to 8 and then 7, and atCandidate ends at 2.
void COMMENDSrwLowestUnackedSearch::add(COMMENDSrwWriterRW *rw, const COMMENDSrwRemoteReaderRW *reader,
                                        const MIGGuid *guid, bool guidAtLowest) {
    const REDASequenceNumber *r = &reader->firstUnackedSn;
    const int toLowest = REDASequenceNumber_compare(r, &lowest);
    if (toLowest < 0) {
        ++behind;
    } else if (toLowest == 0) {
        ++at;
        // A reader exactly at the current lowest number is named in the statistics only if the
        // caller asks for it.
        if (guidAtLowest) {
            rw->stats->lowestUnackedReaderGuid = *guid;
        }
    } else if (behind == 0 && at == 0) {
        // Reached only while no reader is at or behind the current lowest number. Once one is, the
        // number cannot advance to the candidate, and looking further for it would be wasted.
        const int toCandidate = REDASequenceNumber_compare(r, &candidate);
        if (toCandidate < 0) {
            candidate = *r;
            rw->stats->lowestUnackedReaderGuid = *guid;
            // A new, smaller candidate starts its own count, since readers counted before stood at
            // a larger number.
            atCandidate = 1;
        } else if (toCandidate == 0) {
            ++atCandidate;
        }
    }
    // Tracked apart from the candidate and regardless of where the reader stands, because the
    // final step needs the smallest position among readers past their join to see whether late
    // joiners alone hold the number back.
    if (reader->pastJoinSn && (!anyPastJoin || REDASequenceNumber_compare(r, &smallestPastJoin) < 0)) {
        anyPastJoin = true;
        smallestPastJoin = *r;
    }
    if (REDASequenceNumber_compare(&reader->joinSn, &COMMEND_SRW_SN_UNSET) != 0 &&
        (!anyJoin || REDASequenceNumber_compare(&reader->joinSn, &smallestJoin) < 0)) {
        anyJoin = true;
        smallestJoin = reader->joinSn;
    }
}

// Turns the collected result into the writer's state. The counts are refreshed in either case, and
// the lowest number is committed only if it can move: past late joiners, or to the candidate when
// no reader is at or behind the old value.
bool COMMENDSrw_finishLowestUnackedSearch(COMMENDSrwLowestUnackedSearch *search, COMMENDSrwWriterRW *rw,
                                          const COMMENDSrwWriterRO *ro, uint32_t writerKey,
                                          REDACursor *readerCursor, bool withVirtual, const char *methodName,
                                          REDAWorker *worker) {
    rw->readersBehindLowestUnackedCount = search->behind;
    rw->readersAtLowestUnackedCount = search->at;
    const REDASequenceNumber &w = search->lowest;
    const REDASequenceNumber &a = search->smallestPastJoin;
    // Both tests together mean that whatever holds the number down is a reader not yet past its
    // join. With the lowest at 5, a late joiner at 6 with join number 20 and another reader past
    // its join at 9, the number moves to 9, leaving one reader behind it and one at it.
    if (search->anyPastJoin && REDASequenceNumber_compare(&w, &a) < 0 &&
        REDASequenceNumber_compare(&search->candidate, &a) < 0) {
        // Late joiners do not hold the lowest number below their join number: it moves on to
        // the first reader past its join, or the first join number, whichever is smaller.
        REDASequenceNumber n = a;
        if (search->anyJoin && REDASequenceNumber_compare(&search->smallestJoin, &n) < 0) {
            n = search->smallestJoin;
        }
        int32_t behind = 0;
        int32_t at = 0;
        const COMMENDSrwRemoteReaderKey first = COMMENDSrw_firstReaderKey(writerKey);
        // The counts from the search were taken against the old lowest number and the candidate,
        // so the readers are gone through again to count them against the new one.
        for (int more = REDACursor_gotoKeyLargerOrEqual(readerCursor, nullptr, &first); more;
             more = REDACursor_gotoNext(readerCursor)) {
            if (static_cast<const COMMENDSrwRemoteReaderKey *>(REDACursor_getKey(readerCursor))->writerKey !=
                writerKey) {
                break;
            }
            COMMENDSrwRemoteReaderRW reader;
            // Works on a copy because this pass only reads. On failure the function returns before
            // the commit, so the lowest number stays as it was and the listener is not called.
            if (!REDACursor_copyReadWriteArea(readerCursor, nullptr, &reader, (int32_t)sizeof(reader), 0,
                                              0)) {
                COMMENDSrw_log(QAVLog_LEVEL_ERROR, methodName, &REDA_TABLE_MODIFY_FAILURE_s,
                               COMMEND_SRW_REMOTE_READER_TABLE_NAME);
                return false;
            }
            if ((reader.state & COMMEND_SRW_READER_STATE_ACTIVE) == 0) {
                continue;
            }
            const int c = REDASequenceNumber_compare(&reader.firstUnackedSn, &n);
            behind += c < 0 ? 1 : 0;
            at += c == 0 ? 1 : 0;
        }
        COMMENDSrw_commitLowestUnackedSn(rw, ro, &n, behind, at, withVirtual, worker);
    } else if (search->behind == 0 && search->at == 0 &&
               REDASequenceNumber_compare(&w, &search->candidate) < 0) {
        const REDASequenceNumber m = search->candidate;
        COMMENDSrw_commitLowestUnackedSn(rw, ro, &m, 0, search->atCandidate, withVirtual, worker);
    }
    return true;
}

// Recomputes the lowest unacknowledged number from the whole set of the writer's readers instead
// of from one reader's change. The same cursor serves the search and then the possible second
// pass, which positions it anew.
bool COMMENDSrWriterService_updateLowestUnackedSnByAll(COMMENDSrWriterService *service,
                                                       COMMENDSrwWriterRW *rw, const COMMENDSrwWriterRO *ro,
                                                       uint32_t writerKey, REDAWorker *worker) {
    const char *const METHOD_NAME = "COMMENDSrWriterService_updateLowestUnackedSnByAll";
    COMMENDCursorGuard guard;
    REDACursor *cursor =
        COMMENDSrw_startCursor(guard, service->remoteReaderCursorPerWorker[2],
                               COMMEND_SRW_REMOTE_READER_TABLE_NAME, false, METHOD_NAME, worker);
    if (cursor == nullptr) {
        return false;
    }
    COMMENDSrwLowestUnackedSearch search;
    search.start(rw);
    const COMMENDSrwRemoteReaderKey first = COMMENDSrw_firstReaderKey(writerKey);
    for (int more = REDACursor_gotoKeyLargerOrEqual(cursor, nullptr, &first); more;
         more = REDACursor_gotoNext(cursor)) {
        const COMMENDSrwRemoteReaderKey *key =
            static_cast<const COMMENDSrwRemoteReaderKey *>(REDACursor_getKey(cursor));
        // Keys are ordered by writer first, so the first key of another writer ends this writer's
        // readers.
        if (key->writerKey != writerKey) {
            break;
        }
        const COMMENDSrwRemoteReaderRO *readerRO = nullptr;
        COMMENDSrwRemoteReaderRW *reader = COMMENDSrw_modifyRemoteReader(cursor, &readerRO, METHOD_NAME);
        if (reader == nullptr) {
            return false;
        }
        // Readers that are inactive or have positive acknowledgements disabled take no part in the
        // search, so they do not hold the number back.
        if ((reader->state & COMMEND_SRW_READER_STATE_ACTIVE) != 0 && !readerRO->disablePositiveAcks) {
            search.add(rw, reader, &key->remoteReaderGuid, false);
        }
        // Closes the area opened by COMMENDSrw_modifyRemoteReader before the cursor moves to the
        // next record.
        REDACursor_finishReadWriteArea(cursor);
    }
    return COMMENDSrw_finishLowestUnackedSearch(&search, rw, ro, writerKey, cursor, true, METHOD_NAME,
                                                worker);
}

// Liveliness ------------------------------------------------------------------------------------

bool COMMENDSrw_sendLivelinessHeartbeat(COMMENDSrWriterService *service, COMMENDSrwWriterRW *rw,
                                        const COMMENDSrwWriterRO *ro, uint32_t writerKey, bool traceBefore,
                                        const QAVLogMessageTemplate *trace, const char *methodName,
                                        REDAWorker *worker) {
    MIGGenerator *generator = service->facade->generator;
    if (!MIGGenerator_beginMessage(generator, MIG_GENERATOR_BYTE_ORDER_DEFAULT, ro->destinationGroup, nullptr,
                                   0, rw->transportPriority, worker)) {
        COMMENDSrw_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_ANY_FAILURE_s, "beginMessage");
        return false;
    }
    const auto traceLine = [&] {
        COMMENDSrw_log(QAVLog_LEVEL_PERIODIC, methodName, trace, methodName, writerKey,
                       (unsigned)rw->firstAvailableSn.high, rw->firstAvailableSn.low,
                       (unsigned)rw->lastAvailableSn.high, rw->lastAvailableSn.low);
    };
    if (traceBefore) {
        traceLine();
    }
    // Raised only once the message has begun, so a failed begin uses up no count. A failure after
    // this point leaves the number used, and the next HEARTBEAT carries a higher one.
    ++rw->heartbeatCount;
    // Announces the available range to the writer's whole destination group and not to a single
    // reader. The FINAL flag means no answer is required, and the LIVELINESS flag marks the
    // HEARTBEAT as a sign of life.
    bool ok = MIGGenerator_addHeartbeat(generator, MIG_HEARTBEAT_FLAG_FINAL | MIG_HEARTBEAT_FLAG_LIVELINESS,
                                        &COMMEND_SRW_NO_READER, writerKey, &rw->firstAvailableSn,
                                        &rw->lastAvailableSn, &rw->firstVirtualSn, &rw->lastVirtualSn,
                                        rw->heartbeatCount, COMMENDSrw_heartbeatKind(rw), worker);
    if (!ok) {
        COMMENDSrw_log(QAVLog_LEVEL_ERROR, methodName, &COMMEND_ADD_TO_MIG_FAILURE_s, "HEARTBEAT");
    } else if (!traceBefore) {
        traceLine();
    }
    // A message that was begun is finished even when adding the HEARTBEAT failed, so the generator
    // is not left with it open. Either failure makes the result false.
    if (!MIGGenerator_finishMessage(generator, worker)) {
        COMMENDSrw_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_ANY_FAILURE_s, "finishMessage");
        ok = false;
    }
    return ok;
}

// Removing a reader ----------------------------------------------------------------------------

bool COMMENDSrw_removeReaderRecordTableEA(COMMENDSrWriterService *service, const COMMENDSrwWriterRO *writerRO,
                                          REDACursor *readerCursor, REDACursor *writerReaderLocatorCursor,
                                          const char *methodName, REDAWorker *worker) {
    COMMENDFacade *facade = service->facade;
    // Key and read-only area are copied, since the record goes away below while the key is still
    // needed for the interpreter's listener.
    const COMMENDSrwRemoteReaderKey key =
        *static_cast<const COMMENDSrwRemoteReaderKey *>(REDACursor_getKey(readerCursor));
    const COMMENDSrwRemoteReaderRO ro =
        *static_cast<const COMMENDSrwRemoteReaderRO *>(REDACursor_getReadOnlyArea(readerCursor));
    REDAWeakReference readerWR = REDA_WEAK_REFERENCE_INVALID;
    // Looked up before the record is removed, as the locator records of this reader are found
    // through this reference.
    REDACursor_lookupWeakReference(readerCursor, nullptr, &readerWR);

    // Released as matching added them: multicast ones with the writer's group, unicast ones
    // with it only when the reader has no multicast destination.
    for (int32_t i = 0; i < ro.multicastDestinationCount; ++i) {
        facade->removeDestination(facade, writerRO->destinationGroup, &ro.multicastDestination[i], worker);
    }
    QAVNetioDestinationGroup *unicastGroup =
        ro.multicastDestinationCount == 0 ? writerRO->destinationGroup : nullptr;
    for (int32_t i = 0; i < ro.unicastDestinationCount; ++i) {
        facade->removeDestination(facade, unicastGroup, &ro.unicastDestination[i], worker);
    }

    // The writer-reader-locator records of the reader, with their transport buffers.
    if (writerReaderLocatorCursor != nullptr && readerWR.manager != nullptr) {
        COMMENDKeyUIntTwoWeakReferences first = COMMENDSrw_firstWriterReaderLocatorKey(key.writerKey);
        first.reference1 = readerWR;
        // Each round searches again from the same key, because the record found last has been
        // removed and the next one of this reader is now the first match.
        while (REDACursor_gotoKeyLargerOrEqual(writerReaderLocatorCursor, nullptr, &first)) {
            const COMMENDKeyUIntTwoWeakReferences *found =
                static_cast<const COMMENDKeyUIntTwoWeakReferences *>(
                    REDACursor_getKey(writerReaderLocatorCursor));
            if (found->first != key.writerKey ||
                REDAWeakReference_compare(&found->reference1, &readerWR) != 0) {
                break;
            }
            COMMENDSrwWriterReaderLocatorRW *pair = static_cast<COMMENDSrwWriterReaderLocatorRW *>(
                REDACursor_modifyReadWriteArea(writerReaderLocatorCursor));
            if (pair != nullptr) {
                if (pair->transports != nullptr && writerRO->transportPluginPool != nullptr) {
                    // The transport buffer goes back to the writer's pool before its record is
                    // removed, since afterwards nothing here would still point to it.
                    REDAFastBufferPool_returnBuffer(writerRO->transportPluginPool, pair->transports);
                }
                pair->transports = nullptr;
                REDACursor_finishReadWriteArea(writerReaderLocatorCursor);
            }
            if (!REDACursor_removeRecord(writerReaderLocatorCursor, nullptr, nullptr)) {
                COMMENDSrw_log(QAVLog_LEVEL_ERROR, methodName, &REDA_TABLE_REMOVE_RECORD_FAILURE_s,
                               COMMEND_SRW_WRITER_READER_LOCATOR_TABLE_NAME);
                // Leaving the loop is needed here: the search would find the same record again and
                // go round forever. The reader's own record is still removed after this.
                break;
            }
        }
    }

    if (!REDACursor_removeRecord(readerCursor, nullptr, nullptr)) {
        COMMENDSrw_log(QAVLog_LEVEL_ERROR, methodName, &REDA_TABLE_REMOVE_RECORD_FAILURE_s,
                       COMMEND_SRW_REMOTE_READER_TABLE_NAME);
        return false;
    }
    const MIGInterpreterListenerKey listenerKey = COMMENDSrw_listenerKeyOf(&key);
    // Comes after the record's removal, so a false result from here means that the reader is
    // already gone from the table while its listener could not be removed.
    if (!MIGInterpreter_remove(facade->interpreter, &listenerKey, worker)) {
        COMMENDSrwKeyText text;
        COMMENDSrw_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_DELETION_FAILURE_s, text.of(&key, true));
        return false;
    }
    return true;
}

// Gives both areas of the record under the cursor. The read-only pointer is filled in even when
// the read-write area cannot be opened. On success that area stays open, and the caller finishes
// it before moving the cursor.
COMMENDSrwRemoteReaderRW *COMMENDSrw_modifyRemoteReader(REDACursor *cursor,
                                                        const COMMENDSrwRemoteReaderRO **readerRO,
                                                        const char *methodName) {
    *readerRO = static_cast<const COMMENDSrwRemoteReaderRO *>(REDACursor_getReadOnlyArea(cursor));
    auto *reader = static_cast<COMMENDSrwRemoteReaderRW *>(REDACursor_modifyReadWriteArea(cursor));
    if (reader == nullptr) {
        COMMENDSrw_log(QAVLog_LEVEL_ERROR, methodName, &REDA_TABLE_MODIFY_FAILURE_s,
                       COMMEND_SRW_REMOTE_READER_TABLE_NAME);
    }
    return reader;
}
