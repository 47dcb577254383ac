// Remote writers and readers of the publish-subscribe service: asserting them as discovery
// reports them (a record made by the first assertion of a GUID, its read-write area updated by
// every later one), removing them one at a time, by topic/type pair or by participant, and the
// events that hand them to the matching on the event thread.
//
// Everything a property holds may have come from the network. Before anything is written the
// whole property is checked against the service's limits (octet sequences against their pools'
// buffers, locator and channel counts, partition text, channel expressions, content filter text
// and parameters), and a writer's channel count against what its record's channel arrays were
// made for: an assertion that exceeds them is refused with a log line, so that no copy below
// can run past a buffer. A new record whose assertion fails half-way goes again with what it
// counted (the service's count, its partition and topic/type references), so that the next
// announcement of the GUID starts afresh.
//
// Locks: the table is locked (the service's area) for a whole operation; a record is claimed
// under the remote-endpoint area, which the partition records share. The configuration listener
// is called after the cursor is finished: inside the service area on assertion, outside it on
// removal of one endpoint.

#include <atomic>
#include <cstring>
#include <type_traits>

#include "commend/facade/facade.h"
#include "platform/log/common_messages.h"
#include "platform/osapi/heap.h"
#include "platform/reda/cursor.h"
#include "platform/reda/fast_buffer_pool.h"
#include "platform/reda/table.h"
#include "platform/reda/worker.h"
#include "pres/participant/participant_internal.h"
#include "pres/participant/ps_endpoint.h"
#include "pres/service/ps_enable.h"
#include "pres/service/ps_liveliness.h"
#include "pres/service/ps_local_endpoint.h"
#include "pres/service/ps_neighbours.h"
#include "pres/service/ps_remote_endpoint.h"
#include "pres/service/ps_service_internal.h"

// The letters after the last underscore follow the arguments, s for a text and d for a number, and
// a caller passes them in that order. PRESPsRemoteEndpoint_refuseExcess gives the field's name,
// the announced value and the limit, so a topic name that is too long logs "topic name of 256
// exceeds the maximum 255".
const QAVLogMessageTemplate PRES_PS_SERVICE_REMOTE_EXCEEDS_sdd = {0x020D6130,
                                                                  "%s of %d exceeds the maximum %d\n"};
const QAVLogMessageTemplate PRES_PS_SERVICE_CONTENT_FILTER_POLICY_FAILURE_sd = {
    0x020D6131, "failed to create a content filter policy: filter %s,compile error = %d\n"};
// The first number is the count the property states, the second the length of its channel list. A
// list of two channels stated as three logs 3 and 2. A stated 0 with an empty list is logged as 0
// against 0 and still refused, because a writer without channels must state 1.
const QAVLogMessageTemplate PRES_PS_SERVICE_CHANNEL_COUNT_MISMATCH_dd = {
    0x020D6132, "channel count %d does not match %d channels\n"};

// PRESPsRemoteEndpoint_post copies a storage into a buffer of exactly
// QAVEventGenerator_STORAGE_SIZE octets and does not test the size at run time. These asserts are
// what keeps that memcpy inside the buffer, so a new storage type posted through it belongs in
// this list.
static_assert(sizeof(PRESPsServiceLinkEventStorage) <= QAVEventGenerator_STORAGE_SIZE &&
                  sizeof(PRESPsServiceRemoveRemoteEndpointEventStorage) <= QAVEventGenerator_STORAGE_SIZE &&
                  sizeof(PRESRemoteEndpointMatcher) <= QAVEventGenerator_STORAGE_SIZE,
              "every event storage of the remote endpoints fits an event");
// The matcher travels to its event as raw octets. With four words and nothing between them, the
// three prefix words and the object id are the whole content and no padding is carried along.
static_assert(sizeof(PRESRemoteEndpointMatcher) == 4 * sizeof(uint32_t), "a GUID pattern is four words");

// The tables use a flat key of four words, the rest of the participant a prefix with an object id.
// This conversion and the one below are exact inverses and lose nothing, so a GUID can go through
// a key and back.
MIGGuid PRESPsServiceRemoteEndpointKey_toGuid(const PRESPsServiceRemoteEndpointKey &key) {
    return {{key.hostId, key.appId, key.instanceId}, key.objectId};
}

// The order of the words matters beyond the conversion: the prefix words come before the object
// id, and PRESPsRemoteEndpoint_removeOfPrefix relies on the keys of one prefix lying next to each
// other in the table.
PRESPsServiceRemoteEndpointKey PRESPsServiceRemoteEndpointKey_fromGuid(const MIGGuid &guid) {
    return {guid.prefix.hostId, guid.prefix.appId, guid.prefix.instanceId, guid.objectId};
}

// The object id is left out on purpose of the comparison, so two endpoints of the same participant
// agree here whatever their ids are. The walk over one participant's records uses this as its end
// condition.
bool PRESPsServiceRemoteEndpointKey_hasPrefix(const PRESPsServiceRemoteEndpointKey &key,
                                              const MIGGuidPrefix &prefix) {
    return key.hostId == prefix.hostId && key.appId == prefix.appId && key.instanceId == prefix.instanceId;
}

// ---- what the sample path notes on a reader match ----

// Packed high part first, the high part signed: the words order as the values do.
int64_t PRESPsServiceMatchNotes_packSn(const REDASequenceNumber &sn) {
    // The high part goes through uint32_t first so that a negative one does not spread its sign
    // over the low word. For example {1, 5} packs to 4294967301, which is above {0, 0xffffffff} at
    // 4294967295, and a negative high part gives a negative word that sorts below zero.
    return (int64_t)((uint64_t)(uint32_t)sn.high << 32 | sn.low);
}

REDASequenceNumber PRESPsServiceMatchNotes_unpackSn(int64_t word) {
    // The shift is done unsigned and the narrowing to int32_t brings the sign back: {-1, 0} is
    // packed as 0xffffffff00000000, the shift leaves 0xffffffff, and the cast reads it as -1
    // again.
    return {(int32_t)((uint64_t)word >> 32), (uint32_t)word};
}

int64_t PRESPsServiceMatchNotes_packTime(const QAVClockTime &time) {
    // Seconds lie above the fraction, so comparing two words as integers compares the times: {10,
    // 0x80000000} comes after {10, 0} and before {11, 0}. The time {0, 0} packs to 0, which the
    // folds can use as the lowest start for times that are not negative.
    return (int64_t)((uint64_t)(uint32_t)time.sec << 32 | time.frac);
}

QAVClockTime PRESPsServiceMatchNotes_unpackTime(int64_t word) {
    return {(int32_t)((uint64_t)word >> 32), (uint32_t)word};
}

namespace {

// The notes are the only words of a match's read-only area that change.
std::atomic_ref<int64_t> PRESPsServiceReaderMatchRO_word(const int64_t &word) {
    // An atomic reference to a word with too small an alignment is undefined behaviour. On a
    // platform where int64_t is aligned to four octets but atomic access needs eight, the build
    // stops here instead.
    static_assert(alignof(int64_t) >= std::atomic_ref<int64_t>::required_alignment,
                  "a note is a word an atomic reference may name");
    // The area is reached through a const pointer, while std::atomic_ref needs a word it may store
    // to, hence the cast. The notes are read and written through this helper in the code below; a
    // plain read of the same word beside a store from another thread would be a data race.
    return std::atomic_ref<int64_t>(const_cast<int64_t &>(word));
}

}  // namespace

// Only the holder of the match's area stores, so a load and a store do; both stores are
// sequentially consistent so that an assertion that moved the service's remoteWriterChanges
// after the path read it also folds this note in (the path notes before it reads the count).
void PRESPsServiceReaderMatchRO_noteSample(const PRESPsServiceReaderMatchRO *match,
                                           const REDASequenceNumber &sn, const QAVClockTime &receptionTime) {
    // The note only rises. With 7 noted, a repaired sample 5 that arrives late leaves it alone and
    // sample 9 moves it to 9. The relaxed load is enough for the comparison because the storing
    // thread reads back a word that nobody else stores to.
    std::atomic_ref<int64_t> lastSn = PRESPsServiceReaderMatchRO_word(match->noteLastSn);
    const int64_t packedSn = PRESPsServiceMatchNotes_packSn(sn);
    if (packedSn > lastSn.load(std::memory_order_relaxed)) {
        lastSn.store(packedSn);
    }
    // The reception time is judged apart from the sequence number. A late sample with a low number
    // still shows that the writer was alive when it arrived, so the time may move although the
    // number did not.
    std::atomic_ref<int64_t> time = PRESPsServiceReaderMatchRO_word(match->noteReceptionTime);
    const int64_t packedTime = PRESPsServiceMatchNotes_packTime(receptionTime);
    if (packedTime > time.load(std::memory_order_relaxed)) {
        time.store(packedTime);
    }
}

// The two words are loaded one after the other and need not belong to the same sample: a new
// number may come with the time of the sample before it. The folds take the maximum of each word
// separately, so they do not depend on a common moment.
PRESPsServiceMatchNotes PRESPsServiceReaderMatchRO_loadNotes(const PRESPsServiceReaderMatchRO *match) {
    return {PRESPsServiceReaderMatchRO_word(match->noteLastSn).load(),
            PRESPsServiceReaderMatchRO_word(match->noteReceptionTime).load()};
}

// Answers without writing the record: it starts from the number the record holds for the channel
// and raises it by what the samples noted on the writer's matches since the last fold. If the
// matching table cannot be opened, the record's own number is the answer.
REDASequenceNumber PRESPsService_remoteWriterHighestKnownSn(PRESPsService *service,
                                                            const PRESPsServiceRemoteWriterRW &remoteWriter,
                                                            const MIGGuid &channelGuid, int32_t channel,
                                                            const REDAWeakReference &remoteWriterWR,
                                                            const char *methodName, REDAWorker *worker) {
    if (remoteWriter.channelLastAvailableSn == nullptr || channel < 0 ||
        channel >= remoteWriter.channelCapacity) {
        return remoteWriter.channelLastAvailableSn != nullptr ? remoteWriter.channelLastAvailableSn[channel]
                                                              : REDA_SEQUENCE_NUMBER_UNKNOWN;
    }
    // The fold raises both words of this pair, but only the sequence number is handed back, so the
    // time may simply start at 0. Seeding the number from the record means that an older note
    // cannot lower the result.
    PRESPsServiceMatchNotes notes = {
        PRESPsServiceMatchNotes_packSn(remoteWriter.channelLastAvailableSn[channel]), 0};
    REDACursor *cursor = PRESPsService_startCursor(&service->readerMatchingRemoteWriterTable, 0,
                                                   PRES_PS_SERVICE_READER_MATCHING_REMOTE_WRITER_TABLE, false,
                                                   methodName, worker);
    if (cursor != nullptr) {
        // A channel's GUID is the writer's with the channel number added above the lowest octet of
        // the object id. Taking it off gives the writer's own key: 0x503 for channel 2 becomes
        // 0x503 - 0x200 = 0x303. PRESPsService_foldMatchNotes adds the same offset again to find
        // the channel's matches.
        PRESPsServiceRemoteEndpointKey writerKey = PRESPsServiceRemoteEndpointKey_fromGuid(channelGuid);
        writerKey.objectId -= (uint32_t)channel << 8;
        PRESPsService_foldMatchNotes(cursor, writerKey, remoteWriterWR, channel, &notes);
        REDACursor_finish(cursor);
    }
    return PRESPsServiceMatchNotes_unpackSn(notes.lastSn);
}

// Takes the notes of one match into the writer's record, where PRESPsService_foldMatchNotes walks
// the matches of a whole channel. It writes the record without claiming it, so the caller must
// hold the claim. Both fields only move forward.
void PRESPsService_keepMatchNotes(PRESPsServiceRemoteWriterRW *remoteWriter,
                                  const PRESPsServiceReaderMatchKey &key,
                                  const PRESPsServiceReaderMatchRO &match,
                                  const PRESPsServiceRemoteEndpointKey &remoteWriterGuid) {
    const PRESPsServiceMatchNotes notes = PRESPsServiceReaderMatchRO_loadNotes(&match);
    // The inverse of the offset in a channel's GUID: a match key with object id 0x503 under a
    // writer with 0x303 gives 0x200 >> 8 = 2. The subtraction is unsigned, so a key below the
    // writer's id wraps to a very large channel, which the capacity test below then turns away.
    const uint32_t channel = (key.channelWriterGuid.objectId - remoteWriterGuid.objectId) >> 8;
    // A note of 0 is taken as no sample noted. The channel is compared with the capacity, which is
    // the real length of the array, and not with the channel count, which an assertion may set to
    // a smaller value.
    if (notes.lastSn != 0 && remoteWriter->channelLastAvailableSn != nullptr &&
        channel < (uint32_t)remoteWriter->channelCapacity &&
        notes.lastSn > PRESPsServiceMatchNotes_packSn(remoteWriter->channelLastAvailableSn[channel])) {
        remoteWriter->channelLastAvailableSn[channel] = PRESPsServiceMatchNotes_unpackSn(notes.lastSn);
    }
    // This does not depend on the channel test above: a sample received on one channel shows that
    // the writer as a whole is alive, and the record has a single liveliness time for all its
    // channels.
    if (notes.receptionTime > PRESPsServiceMatchNotes_packTime(remoteWriter->lastLivelinessAssertion)) {
        remoteWriter->lastLivelinessAssertion = PRESPsServiceMatchNotes_unpackTime(notes.receptionTime);
    }
}

// The matches of one channel share their key's GUID and with it the table's bucket: they lie
// together in key order, the local readers' object ids after the GUID.
void PRESPsService_foldMatchNotes(REDACursor *matchCursor, const PRESPsServiceRemoteEndpointKey &writerKey,
                                  const REDAWeakReference &remoteWriterWR, int32_t channel,
                                  PRESPsServiceMatchNotes *notes) {
    // A local reader id of 0 makes this the lowest key the channel's matches can have, so the
    // search lands on the first of them. When no key is that high, the function returns and the
    // caller's seed values stand.
    PRESPsServiceReaderMatchKey first = {writerKey, 0};
    first.channelWriterGuid.objectId += (uint32_t)channel << 8;
    if (!REDACursor_gotoKeyLargerOrEqual(matchCursor, nullptr, &first)) {
        return;
    }
    do {
        const auto *key = static_cast<const PRESPsServiceReaderMatchKey *>(REDACursor_getKey(matchCursor));
        // The keys are sorted, so the first match with another channel GUID ends the channel's
        // run. Going on would only visit other writers or other channels.
        if (key == nullptr ||
            memcmp(&key->channelWriterGuid, &first.channelWriterGuid, sizeof(first.channelWriterGuid)) != 0) {
            return;
        }
        const auto *ro =
            static_cast<const PRESPsServiceReaderMatchRO *>(REDACursor_getReadOnlyArea(matchCursor));
        // An equal GUID is not enough. After a writer is removed, its matches stay until the
        // posted event takes them away, and the GUID may have been asserted again by then.
        // Comparing the reference leaves out notes that belong to the earlier record.
        if (ro != nullptr && REDAWeakReference_compare(&ro->remoteWriterWR, &remoteWriterWR) == 0) {
            const PRESPsServiceMatchNotes noted = PRESPsServiceReaderMatchRO_loadNotes(ro);
            // Each word is raised on its own against what the caller put in. Seeded with 10, notes
            // of 12 and 9 give 12; with no match for this record the 10 comes back unchanged.
            notes->lastSn = noted.lastSn > notes->lastSn ? noted.lastSn : notes->lastSn;
            notes->receptionTime =
                noted.receptionTime > notes->receptionTime ? noted.receptionTime : notes->receptionTime;
        }
    } while (REDACursor_gotoNext(matchCursor));
}

namespace {

// Stands in the log where other failures name a table, since the filter text comes from a buffer
// pool.
constexpr const char *PRES_PS_SERVICE_CONTENT_FILTER_PROPERTY_DATA = "content filtered property data";
// The longest topic, type and channel filter name: the read-back buffers hold 256 octets.
constexpr size_t PRES_PS_SERVICE_NAME_MAX_LENGTH = 255;

// The slots receive the general service type. The cast checks nothing, so a slot in this code may
// only be called with a PRESPsService behind the pointer.
PRESPsService *PRESPsRemoteEndpoint_service(PRESService *service) {
    return reinterpret_cast<PRESPsService *>(service);
}

// The caller may pass no fail reason; going through this helper keeps each path that sets one from
// having to test the pointer.
void PRESPsRemoteEndpoint_setFailReason(int32_t *failReason, int32_t value) {
    if (failReason != nullptr) {
        *failReason = value;
    }
}

// Built-in endpoints are left out of the service's endpoint counts and are not reported to the
// configuration listener. Assertion and removal both decide by this test; if they ever differed,
// the count would drift away from the number of records.
bool PRESPsRemoteEndpoint_isBuiltin(uint32_t objectId) {
    return (objectId & PRES_ENTITY_KIND_BUILTIN_BIT) != 0;
}

bool PRESPsRemoteEndpoint_sameTime(const QAVClockTime &a, const QAVClockTime &b) {
    return a.sec == b.sec && a.frac == b.frac;
}

// A missing pool counts as one with buffers of size 0. The checks built on it then refuse content
// that would need a buffer, instead of failing later while the record is being written.
int32_t PRESPsRemoteEndpoint_poolBufferSize(const REDAFastBufferPool *pool) {
    return pool != nullptr ? REDAFastBufferPool_getBufferSize(pool) : 0;
}

// ---- checks of what a property announces ----

bool PRESPsRemoteEndpoint_refuseInvalid(const char *what, const char *methodName) {
    PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_INVALID_s, what);
    return false;
}

bool PRESPsRemoteEndpoint_refuseExcess(const char *what, int32_t value, int32_t maximum,
                                       const char *methodName) {
    // Returns false, like PRESPsRemoteEndpoint_refuseInvalid, so that a check can log and refuse
    // in one return statement.
    PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &PRES_PS_SERVICE_REMOTE_EXCEEDS_sdd, what, value,
                      maximum);
    return false;
}

// Looks at no more than 256 octets, so a text without a terminator is not followed to wherever the
// next zero happens to be. A name of 255 octets passes and one of 256 does not; anything longer is
// reported as 256, because the count stops there.
bool PRESPsRemoteEndpoint_checkName(const char *name, const char *what, const char *methodName) {
    if (name == nullptr) {
        return PRESPsRemoteEndpoint_refuseInvalid(what, methodName);
    }
    const size_t length = strnlen(name, PRES_PS_SERVICE_NAME_MAX_LENGTH + 1);
    if (length > PRES_PS_SERVICE_NAME_MAX_LENGTH) {
        return PRESPsRemoteEndpoint_refuseExcess(what, (int32_t)length,
                                                 (int32_t)PRES_PS_SERVICE_NAME_MAX_LENGTH, methodName);
    }
    return true;
}

// The count has to be bounded before the loop, since the loop uses it as an index into the list's
// locators.
bool PRESPsRemoteEndpoint_checkLocators(const PRESLocatorQosPolicy &list, const char *what,
                                        const char *methodName) {
    if (list.count < 0) {
        return PRESPsRemoteEndpoint_refuseInvalid(what, methodName);
    }
    if (list.count > PRES_LOCATOR_QOS_POLICY_MAX_COUNT) {
        return PRESPsRemoteEndpoint_refuseExcess(what, list.count, PRES_LOCATOR_QOS_POLICY_MAX_COUNT,
                                                 methodName);
    }
    // Each locator has a count of its own that later code relies on, so a list of acceptable
    // length is still refused when one locator announces a negative or too large number of
    // encapsulations.
    for (int32_t i = 0; i < list.count; ++i) {
        const int32_t encapsulations = list.locators[i].encapsulationCount;
        if (encapsulations < 0 || encapsulations > QAVNetioLocator_ENCAPSULATION_COUNT_MAX) {
            return PRESPsRemoteEndpoint_refuseExcess("locator encapsulations", encapsulations,
                                                     QAVNetioLocator_ENCAPSULATION_COUNT_MAX, methodName);
        }
    }
    return true;
}

// The record's buffer for the sequence comes from pool: its size is the most the sequence
// may hold (none without a pool).
bool PRESPsRemoteEndpoint_checkOctets(const PRESSequenceOctet &sequence, const REDAFastBufferPool *pool,
                                      const char *what, const char *methodName) {
    // A length of 0 is valid with or without a buffer and means no data. A positive length without
    // a buffer is refused here, as the later copy would read from NULL.
    if (sequence.length < 0 || (sequence.length > 0 && sequence.buffer == nullptr)) {
        return PRESPsRemoteEndpoint_refuseInvalid(what, methodName);
    }
    // The limit is taken from the same pool that PRESPsRemoteEndpoint_copyOctets later draws the
    // record's buffer from. Whoever changes the pool in one place must change it in the other, or
    // the check no longer covers the copy.
    const int32_t maximum = PRESPsRemoteEndpoint_poolBufferSize(pool);
    if (sequence.length > maximum) {
        return PRESPsRemoteEndpoint_refuseExcess(what, sequence.length, maximum, methodName);
    }
    return true;
}

// The names joined by ',' with their terminator inside the announced buffer, and short enough
// for a key of the partition table.
bool PRESPsRemoteEndpoint_checkPartition(const PRESPsService *service,
                                         const PRESPartitionQosPolicy &partition, const char *methodName) {
    // An endpoint without partition names needs no buffer, so nothing else of the policy is looked
    // at.
    if (partition.length == 0) {
        return true;
    }
    // The buffer must have room for the terminator behind the text: a length of 5 needs a maximum
    // of at least 6. Without this the memchr below could read one octet past the buffer.
    if (partition.length < 0 || partition.buffer == nullptr || partition.maximum <= partition.length) {
        return PRESPsRemoteEndpoint_refuseInvalid("partition", methodName);
    }
    // With a limit of 256 characters the longest accepted text has 255. A limit of 0 gives -1
    // here, which refuses each non-empty partition; the log then shows 0 rather than a negative
    // maximum.
    const int32_t maximum = service->partitionMaxCumulativeCharacters - 1;  // the terminator counted
    if (partition.length > maximum) {
        return PRESPsRemoteEndpoint_refuseExcess("partition", partition.length, maximum > 0 ? maximum : 0,
                                                 methodName);
    }
    // One search settles two questions. For "A,B" with length 3 it looks at four octets and must
    // find the first zero at offset 3: a zero earlier would cut the text short, and no zero at all
    // would leave it without an end.
    if (memchr(partition.buffer, '\0', (size_t)partition.length + 1) != partition.buffer + partition.length) {
        return PRESPsRemoteEndpoint_refuseInvalid("partition", methodName);
    }
    return true;
}

// The end of a text that must lie inside [begin, end); NULL when it does not.
const char *PRESPsRemoteEndpoint_endOfText(const char *text, const char *begin, const char *end) {
    // The text pointer may point outside the buffer altogether, and the order of two pointers into
    // different objects is not specified in C++. Comparing them as integers gives a usable answer
    // for such pointers too.
    const uintptr_t at = reinterpret_cast<uintptr_t>(text);
    if (text == nullptr || at < reinterpret_cast<uintptr_t>(begin) ||
        at >= reinterpret_cast<uintptr_t>(end)) {
        return nullptr;
    }
    // The search covers just the octets from the text to the end of the buffer. A text that starts
    // inside but has no terminator before the end yields NULL, like one that starts outside.
    return static_cast<const char *>(memchr(text, '\0', (size_t)(reinterpret_cast<uintptr_t>(end) - at)));
}

bool PRESPsRemoteEndpoint_checkContentFilter(const PRESPsService *service,
                                             const PRESContentFilterProperty &filter,
                                             const char *methodName) {
    // A NULL topic name is the mark for an unfiltered reader throughout:
    // PRESPsRemoteEndpoint_isSameFilterClass and PRESPsRemoteEndpoint_updateFilterText test the
    // same field. The other fields are not looked at in that case.
    if (filter.contentFilteredTopicName == nullptr) {
        return true;  // the reader filters nothing
    }
    const char *what = "content filter";
    // A filter that is present has at least one octet, because its names must lie in this buffer
    // with their terminators. The length is held against the announced buffer before it is used to
    // compute the end.
    if (filter.buffer == nullptr || filter.length < 1 || filter.length > filter.maximumLength) {
        return PRESPsRemoteEndpoint_refuseInvalid(what, methodName);
    }
    // The record's copy needs the text and one octet more.
    const int32_t room = PRESPsRemoteEndpoint_poolBufferSize(service->readerFilterPropertyPool) - 1;
    // A pool buffer of 1000 octets takes a text of up to 999. Without a pool the room is -1, so
    // the filter is refused, and the log shows 0 as the maximum.
    if (filter.length > room) {
        return PRESPsRemoteEndpoint_refuseExcess(what, filter.length, room > 0 ? room : 0, methodName);
    }
    if (filter.parameterCount < 0 || filter.parameterCount > PRES_CONTENT_FILTER_MAX_PARAMETERS) {
        return PRESPsRemoteEndpoint_refuseExcess("content filter parameters", filter.parameterCount,
                                                 PRES_CONTENT_FILTER_MAX_PARAMETERS, methodName);
    }
    const char *begin = filter.buffer;
    const char *end = begin + filter.length;
    // All four texts have to be present and end inside the buffer. An empty text passes, since its
    // terminator is there; a NULL one is refused by PRESPsRemoteEndpoint_endOfText.
    for (const char *text : {filter.contentFilteredTopicName, filter.relatedTopicName, filter.filterClassName,
                             filter.filterExpression}) {
        if (PRESPsRemoteEndpoint_endOfText(text, begin, end) == nullptr) {
            return PRESPsRemoteEndpoint_refuseInvalid(what, methodName);
        }
    }
    // The parameters lie one behind another, each with its terminator, and only the first is
    // pointed to. For "10" and "20" the first zero is at offset 2, the next parameter starts at 3
    // and ends at 5. If the count claims a third one and the buffer stops there, the start equals
    // the end and the property is refused.
    const char *parameter = filter.parameters;
    for (int32_t i = 0; i < filter.parameterCount; ++i) {
        const char *nul = PRESPsRemoteEndpoint_endOfText(parameter, begin, end);
        if (nul == nullptr) {
            return PRESPsRemoteEndpoint_refuseInvalid("content filter parameters", methodName);
        }
        parameter = nul + 1;
    }
    return true;
}

bool PRESPsRemoteEndpoint_checkChannels(const PRESPsService *service,
                                        const PRESPsRemoteWriterProperty &property, const char *methodName) {
    const PRESLocatorFilterQosProperty &channels = property.channels;
    // The entries are needed only when there are channels; an empty list may come without them and
    // describes a writer with a single stream of samples.
    if (channels.length < 0 || (channels.length > 0 && channels.entries == nullptr)) {
        return PRESPsRemoteEndpoint_refuseInvalid("channels", methodName);
    }
    // A negative setting is treated as 0, so it means that writers with channels are refused, not
    // that their number is unlimited. The expression limit below is read in the same way.
    const int32_t maximumChannels = service->channelSeqMaxLength > 0 ? service->channelSeqMaxLength : 0;
    if (channels.length > maximumChannels) {
        return PRESPsRemoteEndpoint_refuseExcess("channels", channels.length, maximumChannels, methodName);
    }
    // The filter name is optional and is looked at only when there are channels for it to serve.
    if (channels.length > 0 && channels.filterName != nullptr &&
        !PRESPsRemoteEndpoint_checkName(channels.filterName, "channel filter name", methodName)) {
        return false;
    }
    const int32_t maximumExpression =
        service->channelFilterExpressionMaxLength > 0 ? service->channelFilterExpressionMaxLength : 0;
    // Each channel carries its own locators and expression, and
    // PRESPsRemoteEndpoint_updateChannels copies them into one pooled record later. One bad
    // channel therefore refuses the whole writer; channels are not dropped singly.
    for (int32_t i = 0; i < channels.length; ++i) {
        const PRESLocatorFilter &channel = channels.entries[i];
        if (!PRESPsRemoteEndpoint_checkLocators(channel.locators, "channel locators", methodName)) {
            return false;
        }
        const PRESLocatorFilterExpression &expression = channel.expression;
        if (expression.length < 0 || (expression.length > 0 && expression.buffer == nullptr)) {
            return PRESPsRemoteEndpoint_refuseInvalid("channel filter expression", methodName);
        }
        if (expression.length > maximumExpression) {
            return PRESPsRemoteEndpoint_refuseExcess("channel filter expression", expression.length,
                                                     maximumExpression, methodName);
        }
    }
    // The per-channel arrays are sized from the count: it must be the channels' own.
    const int32_t expected = channels.length > 0 ? channels.length : 1;
    // A writer without channels states 1 for its one sequence number, and one with three channels
    // states 3. Since 0 and negative counts cannot pass, the array allocation and the merge loop
    // in the writer's update can use the number as it is. If an array of last sequence numbers
    // comes with the property, it must have this many elements.
    if (property.channelCount != expected) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &PRES_PS_SERVICE_CHANNEL_COUNT_MISMATCH_dd,
                          property.channelCount, channels.length);
        return false;
    }
    return true;
}

// The pools that hold a remote endpoint's user, group and topic data, by class.
struct PRESPsRemoteEndpointDataPools {
    // A pool here may be NULL. That is not an error by itself: it means that endpoints of this
    // class may announce no data of that kind.
    REDAFastBufferPool *userData;
    REDAFastBufferPool *groupData;
    REDAFastBufferPool *topicData;
};

// The property parameter has no name because its value is not used: its type alone selects this
// overload, which lets the shared templates find the pools of their class at compile time.
PRESPsRemoteEndpointDataPools PRESPsRemoteEndpoint_dataPools(const PRESPsService *service,
                                                             const PRESPsRemoteWriterProperty &) {
    return {service->remoteWriterUserDataPool, service->remoteWriterGroupDataPool,
            service->remoteWriterTopicDataPool};
}

PRESPsRemoteEndpointDataPools PRESPsRemoteEndpoint_dataPools(const PRESPsService *service,
                                                             const PRESPsRemoteReaderProperty &) {
    return {service->remoteReaderUserDataPool, service->remoteReaderGroupDataPool,
            service->remoteReaderTopicDataPool};
}

// What only one class announces: a reader's multicast locators (checked with the unicast ones)
// and content filter, a writer's channels.
bool PRESPsRemoteEndpoint_checkMoreLocators(const PRESPsRemoteWriterProperty &, const char *) {
    // Writers have no list beyond the unicast one; this overload exists so that the shared check
    // can be written once for both classes.
    return true;
}

bool PRESPsRemoteEndpoint_checkMoreLocators(const PRESPsRemoteReaderProperty &property,
                                            const char *methodName) {
    return PRESPsRemoteEndpoint_checkLocators(property.multicastLocators, "multicast locators", methodName);
}

bool PRESPsRemoteEndpoint_checkClassFields(const PRESPsService *service,
                                           const PRESPsRemoteWriterProperty &property,
                                           const char *methodName) {
    // The class-specific part comes last in the shared check, after the names, locators, octets
    // and partition that both classes have.
    return PRESPsRemoteEndpoint_checkChannels(service, property, methodName);
}

bool PRESPsRemoteEndpoint_checkClassFields(const PRESPsService *service,
                                           const PRESPsRemoteReaderProperty &property,
                                           const char *methodName) {
    return PRESPsRemoteEndpoint_checkContentFilter(service, property.contentFilter, methodName);
}

// Runs the checks in order and stops at the first that fails, so one refused property gives one
// reason in the log. It reads the property and the service's settings only and is called before
// the table is locked. The copies made later do not repeat these tests, so a new field that is
// copied into a buffer needs its check here.
template <typename Property>
bool PRESPsRemoteEndpoint_check(const PRESPsService *service, const Property &property,
                                const char *methodName) {
    const PRESPsRemoteEndpointDataPools pools = PRESPsRemoteEndpoint_dataPools(service, property);
    return PRESPsRemoteEndpoint_checkName(property.topicName, "topic name", methodName) &&
           PRESPsRemoteEndpoint_checkName(property.typeName, "type name", methodName) &&
           PRESPsRemoteEndpoint_checkLocators(property.unicastLocators.locators, "unicast locators",
                                              methodName) &&
           PRESPsRemoteEndpoint_checkMoreLocators(property, methodName) &&
           PRESPsRemoteEndpoint_checkOctets(property.userData, pools.userData, "user data", methodName) &&
           PRESPsRemoteEndpoint_checkOctets(property.groupData, pools.groupData, "group data", methodName) &&
           PRESPsRemoteEndpoint_checkOctets(property.topicData, pools.topicData, "topic data", methodName) &&
           PRESPsRemoteEndpoint_checkPartition(service, property.partition, methodName) &&
           PRESPsRemoteEndpoint_checkClassFields(service, property, methodName);
}

// A writer's channel arrays are made once, with the record: a later assertion may not announce
// more channels than they hold.
bool PRESPsRemoteEndpoint_checkRecord(const PRESPsServiceRemoteWriterRW *record,
                                      const PRESPsRemoteWriterProperty &property, const char *methodName) {
    // Unlike the other checks this one needs the record, so it runs after the claim and before the
    // first write. A writer first asserted without channels has room for one number: a later
    // announcement with three channels is refused, while a record made for three accepts one that
    // lists none.
    if (property.channelCount > record->channelCapacity) {
        return PRESPsRemoteEndpoint_refuseExcess("channel count", property.channelCount,
                                                 record->channelCapacity, methodName);
    }
    return true;
}

bool PRESPsRemoteEndpoint_checkRecord(const PRESPsServiceRemoteReaderRW *, const PRESPsRemoteReaderProperty &,
                                      const char *) {
    // A remote reader's record has no arrays whose size is fixed when it is made, so a later
    // assertion has nothing to outgrow.
    return true;
}

// ---- the read-only area of a new record ----

// The fields both classes announce alike.
template <typename RO, typename Property>
void PRESPsRemoteEndpoint_fillCommonReadOnly(RO *ro, const Property &p) {
    // Not known at this point. PRESPsRemoteEndpoint_assert fills it in when it adds the topic/type
    // pair for a new record; for a known record the whole area is not handed to the table.
    ro->topicTypeWR = REDA_WEAK_REFERENCE_INVALID;
    ro->reliable = p.reliability.kind == PRES_RELIABILITY_RELIABLE ? 1 : 0;
    ro->maxBlockingTime = p.reliability.maxBlockingTime;
    ro->liveliness = p.liveliness;
    ro->durability = p.durability;
    ro->ownership.kind = p.ownershipKind;
    ro->presentation = p.presentation;
    ro->destinationOrderKind = p.destinationOrder.kind;
    ro->destinationOrderAccessScope = p.destinationOrder.accessScope;
    ro->sourceTimestampTolerance = p.destinationOrder.sourceTimestampTolerance;
    ro->groupObjectId = p.groupObjectId;
    ro->serviceKind = p.serviceKind;
    ro->virtualGuid = p.virtualGuid;
    ro->dataRepresentation = p.dataRepresentation;
    ro->protocolVersion = p.protocolVersion;
    ro->vendorId = p.vendorId;
    ro->productVersion = p.productVersion;
}

void PRESPsRemoteEndpoint_fillReadOnlyArea(PRESPsServiceRemoteWriterRO *ro,
                                           const PRESPsRemoteWriterProperty &p) {
    // The fields set here are fixed with the record's first assertion. What a writer may change
    // later, such as its strength or deadline, is kept in the read-write area instead.
    PRESPsRemoteEndpoint_fillCommonReadOnly(ro, p);
    ro->sendQueueSize = p.sendQueueSize;
    ro->typeMaxSerializedSize = p.maxSerializedSampleSize;
    // The values are matched to the target by position, so their order must follow the declaration
    // of the record's durability service.
    ro->durabilityService = {
        p.durabilityService.serviceCleanupDelay, p.durabilityService.historyKind,
        p.durabilityService.historyDepth,        p.durabilityService.maxSamples,
        p.durabilityService.maxInstances,        p.durabilityService.maxSamplesPerInstance};
}

void PRESPsRemoteEndpoint_fillReadOnlyArea(PRESPsServiceRemoteReaderRO *ro,
                                           const PRESPsRemoteReaderProperty &p) {
    // The reader's locators are not set here. PRESPsRemoteEndpoint_fillLocators adds them once the
    // table is locked and the endpoint is known not to be ignored.
    PRESPsRemoteEndpoint_fillCommonReadOnly(ro, p);
    ro->expectsInlineQos = p.expectsInlineQos;
    ro->receiveQueueSize = p.receiveQueueSize;
}

// The announced list, or the participant's locators when the endpoint announced none.
bool PRESPsRemoteEndpoint_fillLocatorList(PRESPsService *service, PRESPsServiceRemoteLocators *out,
                                          const PRESLocatorQosPolicy &announced, const MIGGuid &guid,
                                          bool multicast, const char *methodName, REDAWorker *worker) {
    // The participant writes into a local result, so that the record's list stays as it was when
    // the lookup or the check after it fails.
    PRESParticipantLocatorResult result = {};
    const bool filled = multicast ? PRESParticipant_fillRemoteEndpointMulticastLocatorQos(
                                        service->participant, &result, &announced, &guid, worker)
                                  : PRESParticipant_fillRemoteEndpointUnicastLocator(
                                        service->participant, &result, &announced, &guid, worker);
    const char *step =
        multicast ? "fillLocalEndpointMulticastLocatorQos" : "fillLocalEndpointUnicastLocatorQos";
    if (!filled) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_ANY_FAILURE_s, step);
        return false;
    }
    // The participant's lists are bounded when they are kept; checked again before they are.
    if (!PRESPsRemoteEndpoint_checkLocators(result.locators, step, methodName)) {
        return false;
    }
    // Both fields are set together, and only after the list has passed the check. The flag keeps
    // whether the locators are the participant's own or were announced by the endpoint.
    out->isParticipantDefault = result.fromParticipant;
    out->locators = result.locators;
    return true;
}

// A reader's locator without encapsulations is taken to carry the standard one.
void PRESPsRemoteEndpoint_defaultEncapsulations(PRESLocatorQosPolicy *list) {
    for (int32_t i = 0; i < list->count; ++i) {
        QAVNetioLocator &locator = list->locators[i];
        if (locator.encapsulationCount == 0) {
            locator.encapsulationCount = 1;
            locator.encapsulations[0] = 1;
        }
    }
}

bool PRESPsRemoteEndpoint_fillLocators(PRESPsService *service, PRESPsServiceRemoteWriterRO *ro,
                                       const PRESPsRemoteWriterProperty &p, const MIGGuid &guid,
                                       const char *methodName, REDAWorker *worker) {
    return PRESPsRemoteEndpoint_fillLocatorList(service, &ro->unicast, p.unicastLocators.locators, guid,
                                                false, methodName, worker);
}

bool PRESPsRemoteEndpoint_fillLocators(PRESPsService *service, PRESPsServiceRemoteReaderRO *ro,
                                       const PRESPsRemoteReaderProperty &p, const MIGGuid &guid,
                                       const char *methodName, REDAWorker *worker) {
    if (!PRESPsRemoteEndpoint_fillLocatorList(service, &ro->unicast, p.unicastLocators.locators, guid, false,
                                              methodName, worker) ||
        !PRESPsRemoteEndpoint_fillLocatorList(service, &ro->multicast, p.multicastLocators, guid, true,
                                              methodName, worker)) {
        return false;
    }
    // This runs after both lists are filled, so it also reaches locators that were taken over from
    // the participant and not only those the reader announced.
    PRESPsRemoteEndpoint_defaultEncapsulations(&ro->unicast.locators);
    PRESPsRemoteEndpoint_defaultEncapsulations(&ro->multicast.locators);
    return true;
}

// ---- the read-write area ----

// A sequence with octets takes a pool buffer (once) and the copy; an empty one gives the buffer
// back. The lengths were checked against the pool's buffers before.
bool PRESPsRemoteEndpoint_copyOctets(PRESSequenceOctet *record, const PRESSequenceOctet &property,
                                     REDAFastBufferPool *pool, const char *tableName,
                                     const char *methodName) {
    // The buffer is taken at the first assertion that brings data and then kept. Later ones
    // overwrite it, which works for each accepted length because the check used the pool's buffer
    // size as its maximum.
    if (property.length > 0) {
        if (record->buffer == nullptr &&
            (pool == nullptr || !PRESSequenceOctet_initializeFromPool(record, pool))) {
            PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &PRES_PARTICIPANT_GET_BUFFER_FAILURE_s,
                              tableName);
            return false;
        }
        // When the copy fails, the buffer stays with the record. For a new record the whole
        // assertion is undone by the caller.
        if (!PRESSequenceOctet_copy(record, &property)) {
            PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &PRES_PARTICIPANT_COPY_SEQUENCE_FAILURE_s,
                              tableName);
            return false;
        }
        return true;
    }
    // An announcement that no longer carries the data frees the buffer for other endpoints. A
    // buffer without the pool it came from cannot be returned and counts as a failure.
    if (record->buffer != nullptr && (pool == nullptr || !PRESSequenceOctet_finalizeToPool(record, pool))) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &PRES_PARTICIPANT_RETURN_BUFFER_FAILURE_s,
                          tableName);
        return false;
    }
    record->length = 0;
    return true;
}

// The user, group and topic data, then the partition, of either class.
template <typename RW, typename Property>
bool PRESPsRemoteEndpoint_copyDataAndPartition(PRESPsService *service, RW *rw, const Property &p,
                                               const char *tableName, const char *methodName,
                                               REDAWorker *worker) {
    // The steps stop at the first failure, and fields already copied are not put back. A new
    // record is removed again in that case, while a known one keeps a mixture of old and new
    // values.
    const PRESPsRemoteEndpointDataPools pools = PRESPsRemoteEndpoint_dataPools(service, p);
    if (!PRESPsRemoteEndpoint_copyOctets(&rw->userData, p.userData, pools.userData, tableName, methodName) ||
        !PRESPsRemoteEndpoint_copyOctets(&rw->groupData, p.groupData, pools.groupData, tableName,
                                         methodName) ||
        !PRESPsRemoteEndpoint_copyOctets(&rw->topicData, p.topicData, pools.topicData, tableName,
                                         methodName)) {
        return false;
    }
    // The record holds a counted reference to its partition and not the text. This step replaces
    // it when the announced partition differs, which is why a new record must start with an
    // invalid reference.
    if (!PRESPsService_copyPartitionFromProperty(service, &rw->partitionWR, &p.partition, worker)) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_ANY_FAILURE_s, "partition");
        return false;
    }
    return true;
}

// Both channel arrays with count elements: on the heap past one channel, else the record's
// inline pair.
bool PRESPsRemoteEndpoint_makeChannelArrays(PRESPsServiceRemoteWriterRW *rw, int32_t count,
                                            const char *methodName) {
    // Cleared whether or not the pair is going to be used. For a writer with one channel this is
    // the start value of the merge, so the first number announced above {0, 0} is taken.
    rw->inlineSn[0] = {0, 0};
    rw->inlineSn[1] = {0, 0};
    // One channel needs no heap memory, but the pointers then point into the record itself. They
    // must not be passed to the heap's free, which is why the removal compares them with the
    // addresses of the inline pair first.
    if (count <= 1) {
        rw->channelLastAvailableSn = &rw->inlineSn[0];
        rw->channelSnCopy = &rw->inlineSn[1];
        rw->channelCapacity = 1;
        return true;
    }
    REDASequenceNumber *last = nullptr;
    REDASequenceNumber *copy = nullptr;
    // The record gets its pointers only after both allocations succeeded. If the second fails, the
    // first array is freed here and the record never holds half a pair.
    if (QAVOsapiHeap_allocateArray(&last, count, REDASequenceNumber) == nullptr ||
        QAVOsapiHeap_allocateArray(&copy, count, REDASequenceNumber) == nullptr) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &QAVOSAPI_HEAP_ARRAY_FAILURE_dd, count,
                          (int32_t)sizeof(REDASequenceNumber));
        QAVOsapiHeap_freeArray(last);
        return false;
    }
    rw->channelLastAvailableSn = last;
    rw->channelSnCopy = copy;
    rw->channelCapacity = count;
    return true;
}

// A writer's channels do not change: a record that has channels keeps them, also when an
// announcement lists none (its matches are made per channel when it links, and its removal
// reaches them through the channel count). A record without channels takes them once.
bool PRESPsRemoteEndpoint_updateChannels(PRESPsService *service, PRESPsServiceRemoteWriterRW *rw,
                                         const PRESPsRemoteWriterProperty &p, const char *methodName) {
    const char *table = PRES_PS_SERVICE_REMOTE_WRITER_TABLE;
    // The buffer doubles as the mark that the record has channels. It is taken once, and a later
    // list is not copied over it even if its expressions or locators differ.
    if (p.channels.length >= 1 && rw->channels.buffer == nullptr) {
        if (!PRESLocatorFilterQosProperty_initializeFromPool(
                &rw->channels, service->writerLocatorFilterPropertyPool, service->channelSeqMaxLength,
                service->channelFilterExpressionMaxLength)) {
            PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &PRES_PARTICIPANT_GET_BUFFER_FAILURE_s, table);
            return false;
        }
        if (!PRESLocatorFilterQosProperty_copy(&rw->channels, &p.channels)) {
            PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &PRES_PARTICIPANT_COPY_SEQUENCE_FAILURE_s,
                              table);
            return false;
        }
    }
    // A writer without channels still counts as one, so that loops over the channel count handle
    // its single sequence of samples like any other.
    if (rw->channels.buffer == nullptr) {
        rw->channelCount = 1;
        return true;
    }
    // Never more than the arrays hold (the length was bounded by the capacity when copied).
    rw->channelCount = rw->channels.length <= rw->channelCapacity ? rw->channels.length : rw->channelCapacity;
    return true;
}

// Writes a claimed record in a set order. The notes of the matches must already be folded in, and
// the channel arrays must exist before the merge. The data, partition and channel list follow, as
// they may fail, and the valid mark comes last.
bool PRESPsRemoteEndpoint_update(PRESPsService *service, PRESPsServiceRemoteWriterRW *rw,
                                 const PRESPsRemoteWriterProperty &p, bool isNew, const char *methodName,
                                 REDAWorker *worker) {
    const char *table = PRES_PS_SERVICE_REMOTE_WRITER_TABLE;
    // The old strength is kept beside the new one because samples already on their way still
    // belong to it. The copies of the sequence numbers made below mark how far it applies. An
    // assertion that repeats the strength leaves both fields equal.
    rw->previousOwnershipStrength = rw->ownershipStrength;
    rw->ownershipStrength = p.ownershipStrength;
    rw->legacyDuration = p.legacyDuration;
    rw->deadline = p.deadline;
    rw->latencyBudget = p.latencyBudget;
    rw->mustUnderstand = p.mustUnderstand;
    rw->disablePositiveAcks = p.disablePositiveAcks;
    // Only the first assertion makes the arrays. Making them again for a known record would lose
    // the numbers already reached and leak the earlier arrays.
    if (isNew && !PRESPsRemoteEndpoint_makeChannelArrays(rw, p.channelCount, methodName)) {
        return false;
    }
    // The count was checked against the arrays' capacity: the merge stays inside them.
    rw->channelCount = p.channelCount;
    // The merge never moves a number back. With 10 in the record, an announced 8 leaves 10 and an
    // announced 12 sets 12. The copy then takes the merged value for the channel, so that it marks
    // the point at which this assertion changed the strength.
    for (int32_t i = 0; i < p.channelCount; ++i) {
        if (p.channelLastAvailableSn != nullptr &&
            REDASequenceNumber_compare(&p.channelLastAvailableSn[i], &rw->channelLastAvailableSn[i]) > 0) {
            rw->channelLastAvailableSn[i] = p.channelLastAvailableSn[i];
        }
        rw->channelSnCopy[i] = rw->channelLastAvailableSn[i];
    }
    // Describes this assertion alone: a further announcement with the same lifespan sets it back
    // to 0. The comparison has to come before the new value is stored in the next line.
    rw->lifespanChanged = PRESPsRemoteEndpoint_sameTime(p.lifespan, rw->lifespan) ? 0 : 1;
    rw->lifespan = p.lifespan;
    // PRESPsRemoteEndpoint_updateChannels has the last word on the channel count. If a record with
    // three channels is announced with none, the count is 1 during the merge, which touches
    // channel 0 alone, and is set back to 3 here. The removal needs the 3 to reach the matches of
    // the other channels.
    if (!PRESPsRemoteEndpoint_copyDataAndPartition(service, rw, p, table, methodName, worker) ||
        !PRESPsRemoteEndpoint_updateChannels(service, rw, p, methodName)) {
        return false;
    }
    // Set only after everything above succeeded, so a new record whose assertion fails half-way is
    // not marked valid before it is removed.
    rw->valid = 1;
    // A new writer counts as alive from now on, else its lease would be measured from a time it
    // was not known. A repeated assertion does not refresh the time here; for a known writer it
    // moves with the reception times noted on its matches.
    if (isNew) {
        QAVClock *clock = service->facade != nullptr ? service->facade->clock : nullptr;
        if (clock != nullptr) {
            clock->getTime(clock, &rw->lastLivelinessAssertion);
        }
    }
    return true;
}

// Finalizes the record's compiled filter and gives its buffer back: the reader is unfiltered.
void PRESPsRemoteEndpoint_releaseFilterPolicy(PRESPsService *service, PRESPsServiceRemoteReaderRW *rw) {
    // The finalizer and its arguments are read from the policy, which lies in the pooled buffer,
    // so the buffer must go back after the call. Clearing the pointer makes a second release do
    // nothing.
    PRESContentFilterPolicy *policy = rw->contentFilterPolicy;
    if (policy == nullptr) {
        return;
    }
    if (policy->finalize != nullptr) {
        policy->finalize(policy->owner, policy->filterData, policy->handle);
    }
    REDAFastBufferPool_returnBuffer(service->readerContentFilterPolicyPool, policy);
    rw->contentFilterPolicy = nullptr;
}

// Whether the announced filter is compiled by the class that compiled the policy: only then may
// the compilation take the policy's handle over (reuse or release it). A handle is its class's
// own data; another class would ignore it or misread it.
bool PRESPsRemoteEndpoint_isSameFilterClass(PRESPsService *service, const PRESContentFilterPolicy &policy,
                                            const PRESContentFilterProperty &announced, REDAWorker *worker) {
    // The name in the announcement is looked up to find the class registered under it, and the
    // references are compared rather than the names. A reader that dropped its filter, or one
    // whose class is not found, gives false, and the caller then finalizes the old policy.
    REDAWeakReference classWR = REDA_WEAK_REFERENCE_INVALID;
    return announced.contentFilteredTopicName != nullptr && announced.filterClassName != nullptr &&
           PRESParticipant_lookupContentFilterType(service->participant, announced.filterClassName, nullptr,
                                                   nullptr, nullptr, nullptr, nullptr, nullptr, &classWR,
                                                   false, worker) &&
           REDAWeakReference_compare(&classWR, &policy.filterClassWR) == 0;
}

// Compiles the reader's filter into the record's policy buffer, or leaves the reader unfiltered.
// The record's compiled filter goes to the compilation when the same class compiles the new one,
// which then owns it whatever the outcome; any other is finalized here first, as nothing else will.
bool PRESPsRemoteEndpoint_updateFilterPolicy(PRESPsService *service, PRESPsServiceRemoteReaderRW *rw,
                                             const PRESPsRemoteReaderProperty &p, const char *methodName,
                                             REDAWorker *worker) {
    const char *table = PRES_PS_SERVICE_REMOTE_READER_TABLE;
    // After this step a policy still in the record belongs to the class that is about to compile.
    // In the other cases, a changed class, an unknown one or a dropped filter, it has been
    // finalized and the pointer is NULL, so the compilation starts without an earlier handle.
    if (rw->contentFilterPolicy != nullptr &&
        !PRESPsRemoteEndpoint_isSameFilterClass(service, *rw->contentFilterPolicy, p.contentFilter, worker)) {
        PRESPsRemoteEndpoint_releaseFilterPolicy(service, rw);
    }
    // The result goes into a local policy first. The record's buffer still holds the earlier one,
    // which is passed in as the policy to take over and must not be overwritten during the call.
    PRESContentFilterPolicy compiled = {};
    int32_t error = PRES_RETCODE_OK;
    const bool compiledOk = PRESParticipant_createContentFilteredTopicPolicy(
        service->participant, &error, rw, &p.contentFilter, &compiled, rw->contentFilterPolicy, p.typeCode,
        worker);
    // A filter that cannot be compiled does not refuse the reader. It is logged as a warning, and
    // the path below leaves the reader unfiltered and returns true, so it is matched and receives
    // samples without this filter being applied.
    if (!compiledOk) {
        const char *name = p.contentFilter.filterClassName != nullptr ? p.contentFilter.filterClassName : "";
        PRESPsService_log(QAVLog_LEVEL_WARNING, methodName, &PRES_PS_SERVICE_CONTENT_FILTER_POLICY_FAILURE_sd,
                          name, error);
    }
    // A successful compilation may still say that there is nothing to filter. That case is handled
    // like a failed one: the record ends without a policy.
    if (compiledOk && compiled.doFilter != 0) {
        if (rw->contentFilterPolicy == nullptr) {
            rw->contentFilterPolicy = static_cast<PRESContentFilterPolicy *>(
                REDAFastBufferPool_getBuffer(service->readerContentFilterPolicyPool));
            // The new handle is so far known only to the local policy. It is finalized before
            // returning, as nothing else could reach it afterwards.
            if (rw->contentFilterPolicy == nullptr) {
                PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &PRES_PARTICIPANT_COPY_SEQUENCE_FAILURE_s,
                                  table);
                if (compiled.finalize != nullptr) {
                    compiled.finalize(compiled.owner, compiled.filterData, compiled.handle);
                }
                return false;
            }
        }
        *rw->contentFilterPolicy = compiled;
        return true;
    }
    if (rw->contentFilterPolicy != nullptr) {
        // Its handle went to the compilation, which owns it now: only the buffer is the record's.
        REDAFastBufferPool_returnBuffer(service->readerContentFilterPolicyPool, rw->contentFilterPolicy);
        rw->contentFilterPolicy = nullptr;
    }
    return true;
}

bool PRESPsRemoteEndpoint_updateFilterText(PRESPsService *service, PRESPsServiceRemoteReaderRW *rw,
                                           const PRESPsRemoteReaderProperty &p, const char *methodName) {
    PRESContentFilterProperty &text = rw->contentFilter;
    // Keeps the announced text beside the compiled policy. The buffer is taken once and reused by
    // later filters; the check against the pool's buffer size, with one octet to spare, is what
    // lets the copy fit each time.
    if (p.contentFilter.contentFilteredTopicName != nullptr) {
        if (text.buffer == nullptr) {
            void *buffer = REDAFastBufferPool_getBuffer(service->readerFilterPropertyPool);
            if (buffer == nullptr) {
                PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &PRES_PARTICIPANT_COPY_SEQUENCE_FAILURE_s,
                                  PRES_PS_SERVICE_CONTENT_FILTER_PROPERTY_DATA);
                return false;
            }
            // The fields are reset before the buffer is attached, so that the copy starts from an
            // empty property that knows only its buffer and size.
            text = PRESContentFilterProperty{};
            text.buffer = static_cast<char *>(buffer);
            text.maximumLength = REDAFastBufferPool_getBufferSize(service->readerFilterPropertyPool);
        }
        text.length = 0;
        if (!PRESContentFilterProperty_copy(&text, &p.contentFilter)) {
            PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &PRES_PARTICIPANT_COPY_SEQUENCE_FAILURE_s,
                              PRES_PS_SERVICE_CONTENT_FILTER_PROPERTY_DATA);
            return false;
        }
        return true;
    }
    // The reader no longer filters: the buffer goes back, and the reset that follows also clears
    // the names and parameters, so the record keeps no pointer into a buffer that may soon serve
    // another reader.
    if (text.buffer != nullptr) {
        REDAFastBufferPool_returnBuffer(service->readerFilterPropertyPool, text.buffer);
    }
    text = PRESContentFilterProperty{};
    return true;
}

// The flag for a new record is not used, because nothing in a reader's record is made only once.
// The filter is compiled from the announced property and not from the text in the record, so
// compiling before the text is copied is correct.
bool PRESPsRemoteEndpoint_update(PRESPsService *service, PRESPsServiceRemoteReaderRW *rw,
                                 const PRESPsRemoteReaderProperty &p, bool, const char *methodName,
                                 REDAWorker *worker) {
    const char *table = PRES_PS_SERVICE_REMOTE_READER_TABLE;
    rw->timeBasedFilterMinimumSeparation = p.timeBasedFilterMinimumSeparation;
    rw->deadline = p.deadline;
    rw->latencyBudget = p.latencyBudget;
    rw->disablePositiveAcks = p.disablePositiveAcks;
    if (!PRESPsRemoteEndpoint_updateFilterPolicy(service, rw, p, methodName, worker) ||
        !PRESPsRemoteEndpoint_updateFilterText(service, rw, p, methodName) ||
        !PRESPsRemoteEndpoint_copyDataAndPartition(service, rw, p, table, methodName, worker)) {
        return false;
    }
    // Reached only when the filter, the text, the data and the partition are in place.
    rw->valid = 1;
    return true;
}

// ---- the two classes ----

struct PRESPsRemoteWriterClass {
    using Property = PRESPsRemoteWriterProperty;
    using RO = PRESPsServiceRemoteWriterRO;
    using RW = PRESPsServiceRemoteWriterRW;
    // This struct and its reader twin carry what the templates below need to serve both classes.
    // The constant is the index into the service's counts and allocation limits, so both arrays
    // have to be laid out by the same enumeration.
    static constexpr PRESPsServiceEntityClass COUNT = PRES_PS_SERVICE_REMOTE_WRITER;
    static constexpr const char *TABLE = PRES_PS_SERVICE_REMOTE_WRITER_TABLE;
    static const PRESPsServiceTable *table(const PRESPsService *service) {
        return &service->remoteWriterTable;
    }
    // The number goes into the removal event, which takes away a writer's matches per channel.
    static int32_t channelCount(const RW *rw) { return rw->channelCount; }
};

struct PRESPsRemoteReaderClass {
    using Property = PRESPsRemoteReaderProperty;
    using RO = PRESPsServiceRemoteReaderRO;
    using RW = PRESPsServiceRemoteReaderRW;
    static constexpr PRESPsServiceEntityClass COUNT = PRES_PS_SERVICE_REMOTE_READER;
    static constexpr const char *TABLE = PRES_PS_SERVICE_REMOTE_READER_TABLE;
    static const PRESPsServiceTable *table(const PRESPsService *service) {
        return &service->remoteReaderTable;
    }
    // Readers have no channels, so their removal event carries 0.
    static int32_t channelCount(const RW *) { return 0; }
};

// The table's cursor (the first), started, its table locked, pushed to cursors; NULL, logged,
// when it cannot be.
template <typename Class>
REDACursor *PRESPsRemoteEndpoint_lockTable(PRESPsService *service, PRESPsServiceCursorStack &cursors,
                                           const char *methodName, REDAWorker *worker) {
    // The stack takes the cursor over and hands the pointer on. The operations rely on this in
    // their early returns, which do not finish the cursor themselves.
    return cursors.push(
        PRESPsService_startCursor(Class::table(service), 0, Class::TABLE, true, methodName, worker));
}

// The read-only area of the record the cursor stands on; NULL, logged, when it has none.
template <typename Class>
const typename Class::RO *PRESPsRemoteEndpoint_readOnlyArea(REDACursor *cursor, const char *methodName) {
    // The area belongs to the record, so what is needed after a removal, such as the topic/type
    // reference, must be copied out while the record is still there.
    const auto *ro = static_cast<const typename Class::RO *>(REDACursor_getReadOnlyArea(cursor));
    if (ro == nullptr) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &PRES_PARTICIPANT_GET_READ_ONLY_AREA_FAILURE_s,
                          Class::TABLE);
    }
    return ro;
}

// The read-write area of the record the cursor stands on, claimed; NULL, logged, when it cannot be.
template <typename Class>
typename Class::RW *PRESPsRemoteEndpoint_claim(REDACursor *cursor, const char *methodName) {
    // The claim lasts until REDACursor_finishReadWriteArea is called on the same cursor, and the
    // record's fields may be changed only in between.
    auto *rw = static_cast<typename Class::RW *>(REDACursor_modifyReadWriteArea(cursor));
    if (rw == nullptr) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &REDA_TABLE_MODIFY_FAILURE_s, Class::TABLE);
    }
    return rw;
}

// ---- events and the configuration listener ----

bool PRESPsRemoteEndpoint_post(PRESPsService *service, QAVEventGeneratorListener *listener,
                               const void *storage, size_t size) {
    // Events carry a storage of fixed size, so the smaller structure is copied to the front of a
    // zeroed buffer and the rest stays defined. The caller's size must not exceed the buffer,
    // which the asserts at the top ensure for the types in use.
    unsigned char buffer[QAVEventGenerator_STORAGE_SIZE] = {};
    memcpy(buffer, storage, size);
    // A service without a facade or generator gives the same false as a refused post; what that
    // means is up to the caller, which undoes a new record but only logs a failed removal event.
    QAVEventGenerator *generator = service->facade != nullptr ? service->facade->eventGenerator : nullptr;
    return generator != nullptr &&
           generator->postEvent(generator, &QAVClockTime_ZERO, &QAVClockTime_ZERO, listener, buffer, 0) != 0;
}

// The event that takes a removed record's matches away; a refused post is only logged.
void PRESPsRemoteEndpoint_postRemoval(PRESPsService *service, const PRESPsServiceRemoteEndpointKey &key,
                                      int32_t channelCount, const char *methodName) {
    // The event carries the key and not a reference, because the record is already gone from the
    // table by the time it is handled. The lowest octet of the object id is passed as the kind, as
    // in the assertion's event.
    const PRESPsServiceRemoveRemoteEndpointEventStorage storage = {key, key.objectId & 0xffu, channelCount};
    if (!PRESPsRemoteEndpoint_post(service, &service->eventListeners.removeRemoteEndpointInMatchingTable,
                                   &storage, sizeof(storage))) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_ADD_FAILURE_s, "event");
    }
}

PRESRemoteEndpointConfigListener *PRESPsRemoteEndpoint_configListener(const PRESPsService *service) {
    return static_cast<PRESRemoteEndpointConfigListener *>(service->remoteEndpointConfigListener);
}

void PRESPsRemoteEndpoint_announceRemoved(PRESPsService *service, const PRESPsServiceRemoteEndpointKey &key,
                                          REDAWorker *worker) {
    PRESRemoteEndpointConfigListener *listener = PRESPsRemoteEndpoint_configListener(service);
    // Tests from the cheapest reason to stay silent onwards: no listener, a listener that does not
    // want removals, and a built-in endpoint, which is not reported on assertion either.
    if (listener == nullptr || listener->onRemoteEndpointRemoved == nullptr ||
        PRESPsRemoteEndpoint_isBuiltin(key.objectId)) {
        return;
    }
    const MIGGuid guid = PRESPsServiceRemoteEndpointKey_toGuid(key);
    listener->onRemoteEndpointRemoved(listener, &guid, worker);
}

// ---- what the sample path noted ----

// Before an assertion changes a claimed remote writer's strength: the service's count of
// remote writer changes moves, so that every match takes the strength again, then what the
// samples noted on the matches is folded in. In this order every sample that read the count
// before it moved, and keeps the strength it had, counts in the numbers up to which samples
// keep the previous strength. False when the matching table cannot be walked.
bool PRESPsRemoteEndpoint_takeMatchNotes(PRESPsService *service, PRESPsServiceRemoteWriterRW *rw,
                                         const PRESPsServiceRemoteEndpointKey &key,
                                         const REDAWeakReference &recordWR, bool isNew,
                                         const char *methodName, REDAWorker *worker) {
    // The increment uses the default sequentially consistent order, which pairs with the stores in
    // PRESPsServiceReaderMatchRO_noteSample. Folding first and counting afterwards would lose a
    // sample noted between the two steps.
    service->remoteWriterChanges.fetch_add(1);
    // A new record has no matches yet, as they are made by the event posted at the end of its
    // assertion, and its channel arrays do not exist at this point, so there is nothing to fold.
    return isNew ||
           PRESPsService_foldMatchNotesIntoRemoteWriter(service, rw, key, recordWR, methodName, worker);
}

}  // namespace

bool PRESPsService_foldMatchNotesIntoRemoteWriter(PRESPsService *service, PRESPsServiceRemoteWriterRW *rw,
                                                  const PRESPsServiceRemoteEndpointKey &key,
                                                  const REDAWeakReference &recordWR, const char *methodName,
                                                  REDAWorker *worker) {
    // A writer without arrays or without a usable reference has nothing to fold, which counts as
    // success. False is kept for the case where the matching table could not be opened.
    if (rw->channelLastAvailableSn == nullptr || recordWR.manager == nullptr) {
        return true;
    }
    REDACursor *cursor = PRESPsService_startCursor(&service->readerMatchingRemoteWriterTable, 0,
                                                   PRES_PS_SERVICE_READER_MATCHING_REMOTE_WRITER_TABLE, false,
                                                   methodName, worker);
    if (cursor == nullptr) {
        return false;
    }
    // The time runs through all channels while the number starts afresh for each one. If channel 0
    // raises the time from 10 s to 12 s and channel 1 has a note of 11 s, the record ends with 12
    // s.
    PRESPsServiceMatchNotes latest = {0, PRESPsServiceMatchNotes_packTime(rw->lastLivelinessAssertion)};
    // The loop covers the capacity and not the channel count, so each number the record has room
    // for is brought up to date, whatever the last assertion stated.
    for (int32_t channel = 0; channel < rw->channelCapacity; ++channel) {
        PRESPsServiceMatchNotes notes = {PRESPsServiceMatchNotes_packSn(rw->channelLastAvailableSn[channel]),
                                         latest.receptionTime};
        PRESPsService_foldMatchNotes(cursor, key, recordWR, channel, &notes);
        rw->channelLastAvailableSn[channel] = PRESPsServiceMatchNotes_unpackSn(notes.lastSn);
        latest.receptionTime = notes.receptionTime;
    }
    REDACursor_finish(cursor);
    // Written once, after the last channel. As the fold was seeded with the record's own time, it
    // cannot go back.
    rw->lastLivelinessAssertion = PRESPsServiceMatchNotes_unpackTime(latest.receptionTime);
    return true;
}

namespace {

// ---- removal of a claimed record ----

void PRESPsRemoteEndpoint_releaseClassResources(PRESPsService *service, PRESPsServiceRemoteReaderRW *rw) {
    // The compiled filter is given back with the removal itself and does not wait for the table to
    // free the record.
    PRESPsRemoteEndpoint_releaseFilterPolicy(service, rw);
}

// A match that still names the removed writer takes its strength again and so learns that its
// writer went, as it did when every sample claimed the writer's record.
void PRESPsRemoteEndpoint_releaseClassResources(PRESPsService *service, PRESPsServiceRemoteWriterRW *) {
    service->remoteWriterChanges.fetch_add(1);
}

// How a removal reports a partition reference it could not drop.
struct PRESPsRemoteEndpointPartitionFailure {
    // The message and its text are passed in because the callers word the same failure
    // differently; the handling does not change with them.
    const QAVLogMessageTemplate *message;
    const char *text;
};
constexpr PRESPsRemoteEndpointPartitionFailure PRES_PS_SERVICE_REMOVE_PARTITION_FAILURE = {
    &QAVLOG_ANY_FAILURE_s, "removePartition"};

// The cursor stands on the record (its table locked) and rw is its claimed read-write area:
// marks it invalid, removes it and gives back what it holds counted: its partition reference,
// the service's count and a reader's compiled filter. The pooled buffers go with the record's
// finalizer when the table frees it.
template <typename Class>
bool PRESPsRemoteEndpoint_removeClaimed(PRESPsService *service, REDACursor *cursor, typename Class::RW *rw,
                                        bool builtin,
                                        const PRESPsRemoteEndpointPartitionFailure &partitionFailure,
                                        const char *methodName, REDAWorker *worker) {
    // The mark is cleared before the record leaves the table, so whoever reaches the area through
    // a reference kept elsewhere sees that the endpoint is gone. The area is still used after the
    // removal below, which is why the callers finish the claim only after this function.
    rw->valid = 0;
    if (!REDACursor_removeRecord(cursor, nullptr, nullptr)) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &REDA_TABLE_REMOVE_RECORD_FAILURE_s, Class::TABLE);
        return false;
    }
    // A record without a partition holds no counted reference and has nothing to drop. The
    // reference is made invalid afterwards so that it cannot be dropped a second time; a failure
    // is only logged, because the record itself has already been removed.
    if (!PRESPsService_isNoPartition(&rw->partitionWR)) {
        if (!PRESPsQosTable_removePartition(service, &rw->partitionWR, worker)) {
            PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, partitionFailure.message,
                              partitionFailure.text);
        }
        rw->partitionWR = REDA_WEAK_REFERENCE_INVALID;
    }
    // The counterpart of the increment in PRESPsRemoteEndpoint_assert, with the same exception for
    // built-in endpoints. The test against 0 keeps the count from going negative.
    if (!builtin && service->count[Class::COUNT] > 0) {
        --service->count[Class::COUNT];
    }
    PRESPsRemoteEndpoint_releaseClassResources(service, rw);
    return true;
}

// The same for a record that the service's matches know: the record released, the event that
// removes its matches posted. A writer's heap channel arrays go at once with freeChannelArrays,
// else with the record's finalizer.
template <typename Class>
bool PRESPsRemoteEndpoint_removeAndPost(PRESPsService *service, REDACursor *cursor, typename Class::RW *rw,
                                        const PRESPsServiceRemoteEndpointKey &key, bool freeChannelArrays,
                                        const char *methodName, REDAWorker *worker) {
    // Read before the record is taken apart, since the event posted at the end needs the number to
    // find the matches of each channel.
    const int32_t channelCount = Class::channelCount(rw);
    if (!PRESPsRemoteEndpoint_removeClaimed<Class>(
            service, cursor, rw, PRESPsRemoteEndpoint_isBuiltin(key.objectId),
            PRES_PS_SERVICE_REMOVE_PARTITION_FAILURE, methodName, worker)) {
        return false;
    }
    // Reader records have no such arrays, and the branch is not compiled for them.
    if constexpr (std::is_same_v<Class, PRESPsRemoteWriterClass>) {
        // The inline pair is part of the record; heap arrays freed here are not left to a
        // record that stays in the table until it is freed.
        if (freeChannelArrays) {
            // Each pointer is compared with its own half of the inline pair: for a writer with one
            // channel both are equal and nothing is freed, while one with three channels has two
            // heap arrays that go here.
            if (rw->channelLastAvailableSn != &rw->inlineSn[0]) {
                QAVOsapiHeap_freeArray(rw->channelLastAvailableSn);
            }
            if (rw->channelSnCopy != &rw->inlineSn[1]) {
                QAVOsapiHeap_freeArray(rw->channelSnCopy);
            }
            // With the pointers at NULL and the capacity at 0, later uses of the record, including
            // its finalizer, find no arrays. PRESPsService_keepMatchNotes and the folds test for
            // exactly this.
            rw->channelLastAvailableSn = nullptr;
            rw->channelSnCopy = nullptr;
            rw->channelCapacity = 0;
        }
    }
    // The claim is given up before the event is posted, so the record is not held any longer while
    // the generator does its work.
    REDACursor_finishReadWriteArea(cursor);
    PRESPsRemoteEndpoint_postRemoval(service, key, channelCount, methodName);
    return true;
}

// A new record whose assertion failed goes again with what it counted, the topic/type
// reference included; nothing was announced of it.
template <typename Class>
void PRESPsRemoteEndpoint_undoNew(PRESPsService *service, REDACursor *cursor,
                                  const PRESPsServiceRemoteEndpointKey &key,
                                  const REDAWeakReference &topicTypeWR, const char *methodName,
                                  REDAWorker *worker) {
    // The record is looked up again by its key, so the function does not depend on where the
    // failed step left the cursor. The claim of the assertion has been finished by then and a new
    // one is taken for the removal.
    if (REDACursor_gotoKeyEqual(cursor, nullptr, &key)) {
        auto *rw = PRESPsRemoteEndpoint_claim<Class>(cursor, methodName);
        if (rw != nullptr) {
            PRESPsRemoteEndpoint_removeClaimed<Class>(
                service, cursor, rw, PRESPsRemoteEndpoint_isBuiltin(key.objectId),
                PRES_PS_SERVICE_REMOVE_PARTITION_FAILURE, methodName, worker);
            REDACursor_finishReadWriteArea(cursor);
        }
    }
    // Done after the record is gone, since the record names the pair, and also when the record
    // could not be claimed. An invalid reference means that the assertion had added none.
    if (topicTypeWR.manager != nullptr &&
        !PRESParticipant_removeRemoteTopicType(service->participant, &topicTypeWR, worker)) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_REMOVE_FAILURE_s, "remoteTopicType");
    }
}

// ---- assertion ----

// A new remote writer's lease, taken into the readers' liveliness check under the service's area
// (a remote participant's announcer carries the participant's lease: its silence is found within
// that lease, not at the check's cap).
void PRESPsRemoteEndpoint_noteLease(PRESPsService *service, const QAVClockTime &lease, const char *methodName,
                                    REDAWorker *worker) {
    // An infinite lease cannot run out, so it has no influence on how often the readers' check
    // must look.
    if (QAVClockTime_isInfinite(&lease)) {
        return;
    }
    // The table's cursor must be finished before this call, as the area is entered anew here.
    // Failures are logged and not returned: the writer is already asserted and its link event
    // posted, so they do not undo it.
    if (!REDAWorker_enterExclusiveArea(worker, nullptr, service->serviceExclusiveArea)) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_SEMAPHORE_TAKE_FAILURE);
        return;
    }
    if (!PRESPsService_noteRemoteWriterLease(service, &lease, methodName)) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_ADD_FAILURE_s, "reader liveliness check");
    }
    if (!REDAWorker_leaveExclusiveArea(worker, nullptr, service->serviceExclusiveArea)) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_SEMAPHORE_GIVE_FAILURE);
    }
}

// Works in this order: check the property, lock the table, refuse ignored endpoints, fill in the
// locators, settle the topic/type pair, create or claim the record, update it, post the event, and
// at last unlock and tell the listener. A path that fails after a new topic/type reference was
// added has to give that reference back.
template <typename Class>
bool PRESPsRemoteEndpoint_assert(PRESPsService *service, int32_t *failReason,
                                 const PRESPsServiceRemoteEndpointKey &key,
                                 const typename Class::Property &property, const char *methodName,
                                 REDAWorker *worker) {
    PRESParticipant *participant = service->participant;
    const MIGGuid guid = PRESPsServiceRemoteEndpointKey_toGuid(key);
    const bool builtin = PRESPsRemoteEndpoint_isBuiltin(key.objectId);

    // Check, then act: nothing is written for a property that exceeds the service's limits.
    if (!PRESPsRemoteEndpoint_check(service, property, methodName)) {
        return false;
    }
    // Zeroed as a whole and not only field by field, because padding between fields would
    // otherwise hold whatever was on the stack.
    typename Class::RO ro;
    memset(static_cast<void *>(&ro), 0, sizeof(ro));  // its octets are compared whole
    PRESPsRemoteEndpoint_fillReadOnlyArea(&ro, property);

    PRESPsServiceCursorStack cursors;
    REDACursor *cursor = PRESPsRemoteEndpoint_lockTable<Class>(service, cursors, methodName, worker);
    if (cursor == nullptr) {
        return false;
    }
    // Tested with the table locked. An ignored endpoint is no failure of the service, so it gets
    // its own reason and no log line.
    if (PRESParticipant_isEndpointIgnored(participant, &guid, worker)) {
        PRESPsRemoteEndpoint_setFailReason(failReason, PRES_RETCODE_IGNORED);
        return false;
    }
    if (!PRESPsRemoteEndpoint_fillLocators(service, &ro, property, guid, methodName, worker)) {
        return false;
    }

    // The first reference is the one tested for being ignored, for known and new records alike.
    // The second is set only if this call added it, and it alone decides whether a failing path
    // has something to give back.
    REDAWeakReference topicTypeWR = REDA_WEAK_REFERENCE_INVALID;
    REDAWeakReference addedTopicTypeWR = REDA_WEAK_REFERENCE_INVALID;  // taken for a new record
    // Decides between looking up the topic/type pair and adding it. A known record already holds
    // its reference, and adding another for each announcement would keep the pair from ever being
    // released.
    const bool known = REDACursor_gotoKeyEqual(cursor, nullptr, &key) != 0;
    if (known) {
        if (!PRESParticipant_lookupRemoteTopicType(participant, &topicTypeWR, property.topicName,
                                                   property.typeName, worker)) {
            PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_ANY_FAILURE_s, "lookupRemoteTopicType");
            return false;
        }
    } else {
        // A negative maximum means no limit. With a maximum of 10 and ten records counted, the
        // next new endpoint is refused, while assertions of the ten known ones go on, as this is
        // tested for new records only.
        const int32_t maximum = service->allocation[Class::COUNT].allocation.maximal;
        if (!builtin && maximum >= 0 && service->count[Class::COUNT] >= maximum) {
            PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &PRES_PARTICIPANT_EXCEED_MAXIMUM_sd,
                              Class::TABLE, maximum);
            return false;
        }
        if (!PRESParticipant_addRemoteTopicType(participant, nullptr, &ro.topicTypeWR, property.topicName,
                                                property.typeName, worker)) {
            PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_ANY_FAILURE_s, "addRemoteTopicType");
            return false;
        }
        // The reference goes into the read-only area before the record is made from it; the
        // removal functions later read it there to drop it.
        topicTypeWR = ro.topicTypeWR;
        addedTopicTypeWR = ro.topicTypeWR;
    }
    // A new endpoint of an ignored topic is refused like a known one.
    if (PRESParticipant_isRemoteTopicTypeIgnored(participant, &topicTypeWR, worker)) {
        // For a new endpoint the pair was added just above in order to be tested, so it is
        // released again. A known endpoint added nothing and its record stays as it is.
        PRESPsRemoteEndpoint_setFailReason(failReason, PRES_RETCODE_IGNORED);
        if (addedTopicTypeWR.manager != nullptr) {
            PRESParticipant_removeRemoteTopicType(participant, &addedTopicTypeWR, worker);
        }
        return false;
    }

    // A known record keeps the read-only area it was made with: no area is given to compare.
    int existed = 0;
    REDAWeakReference recordWR = REDA_WEAK_REFERENCE_INVALID;
    // Creates the record or claims the existing one in a single step and reports which of the two
    // happened. The record is claimed when this returns, so each path from here on has to finish
    // the read-write area.
    auto *rw = static_cast<typename Class::RW *>(
        REDACursor_assertAndModifyReadWriteArea(cursor, nullptr, &existed, &recordWR, &key,
                                                known ? nullptr : &ro, service->remoteEndpointExclusiveArea));
    if (rw == nullptr) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_ASSERT_FAILURE_s, Class::TABLE);
        if (addedTopicTypeWR.manager != nullptr) {
            PRESParticipant_removeRemoteTopicType(participant, &addedTopicTypeWR, worker);
        }
        return false;
    }
    // Taken from the table's own answer, which decides from here on what is initialized and
    // counted and which event is posted.
    const bool isNew = existed == 0;
    if (!isNew) {
        // The record keeps the reference it was made with; the one looked up adds nothing.
        if (!PRESPsRemoteEndpoint_checkRecord(rw, property, methodName)) {
            REDACursor_finishReadWriteArea(cursor);
            return false;
        }
    } else {
        // The partition step would otherwise take what stands in the new record for a reference to
        // replace. The count rises here, before the update can fail, because
        // PRESPsRemoteEndpoint_undoNew takes it back through the common removal.
        rw->partitionWR = REDA_WEAK_REFERENCE_INVALID;
        if (!builtin) {
            ++service->count[Class::COUNT];
        }
    }
    // For writers the samples' notes have to be folded in before the update moves the strength. If
    // the fold fails, the update is not run and the record keeps its strength.
    bool updated = true;
    if constexpr (std::is_same_v<Class, PRESPsRemoteWriterClass>) {
        updated = PRESPsRemoteEndpoint_takeMatchNotes(service, rw, key, recordWR, isNew, methodName, worker);
    }
    updated = updated && PRESPsRemoteEndpoint_update(service, rw, property, isNew, methodName, worker);
    // Finished on success and failure alike, before the record may be undone, since undoing claims
    // it again.
    REDACursor_finishReadWriteArea(cursor);
    if (!updated) {
        if (isNew) {
            PRESPsRemoteEndpoint_undoNew<Class>(service, cursor, key, addedTopicTypeWR, methodName, worker);
        }
        return false;
    }

    // The event names the record by reference and kind. A new record is to be linked with the
    // local endpoints it matches, a known one has its existing and possible matches evaluated
    // again.
    const PRESPsServiceLinkEventStorage storage = {recordWR, key.objectId & 0xffu};
    QAVEventGeneratorListener *listener = isNew
                                              ? &service->eventListeners.linkToLocalEndpoint
                                              : &service->eventListeners.modifyRemoteEndpointInMatchingTable;
    if (!PRESPsRemoteEndpoint_post(service, listener, &storage, sizeof(storage))) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_ADD_FAILURE_s, "event");
        // A new record nobody will link goes again: the next announcement makes it anew.
        if (isNew) {
            PRESPsRemoteEndpoint_undoNew<Class>(service, cursor, key, addedTopicTypeWR, methodName, worker);
        }
        // For a known record the update stands although its matches are not evaluated again; the
        // caller learns of it through the false result.
        return false;
    }
    // The steps below enter the service's area on their own and call out to the listener, so the
    // table must be released first.
    cursors.finishAll();
    if constexpr (std::is_same_v<Class, PRESPsRemoteWriterClass>) {
        // The lease is part of the record's fixed area and does not change with later assertions,
        // so it is taken into the check once.
        if (isNew) {
            PRESPsRemoteEndpoint_noteLease(service, property.liveliness.leaseDuration, methodName, worker);
        }
    }

    if (builtin) {
        return true;
    }
    // From here on the assertion has succeeded: the record is in the table and its event is
    // posted. Not getting the area means only that the listener is not told, hence the true
    // result.
    if (!REDAWorker_enterExclusiveArea(worker, nullptr, service->serviceExclusiveArea)) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_SEMAPHORE_TAKE_FAILURE);
        return true;
    }
    PRESRemoteEndpointConfigListener *configListener = PRESPsRemoteEndpoint_configListener(service);
    if (configListener != nullptr) {
        // The listener hears of an addition or a change, according to whether this call made the
        // record, and either callback may be missing. It receives the property as announced and
        // may use it during the call; what the record keeps are its own copies.
        if (isNew && configListener->onRemoteEndpointAdded != nullptr) {
            configListener->onRemoteEndpointAdded(configListener, &guid, &property, worker);
        } else if (!isNew && configListener->onRemoteEndpointChanged != nullptr) {
            int32_t changed = 0;  // the listener's own word
            configListener->onRemoteEndpointChanged(configListener, &guid, &changed, &property, worker);
        }
    }
    if (!REDAWorker_leaveExclusiveArea(worker, nullptr, service->serviceExclusiveArea)) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_SEMAPHORE_GIVE_FAILURE);
    }
    return true;
}

// ---- removal ----

template <typename Class>
bool PRESPsRemoteEndpoint_remove(PRESPsService *service, int32_t *failReason,
                                 const PRESPsServiceRemoteEndpointKey &key, const char *methodName,
                                 REDAWorker *worker) {
    PRESPsServiceCursorStack cursors;
    REDACursor *cursor = PRESPsRemoteEndpoint_lockTable<Class>(service, cursors, methodName, worker);
    if (cursor == nullptr) {
        return false;
    }
    // An unknown endpoint is reported as not found without a log line, so the caller can tell it
    // from a real failure, which leaves the general error in place.
    if (!REDACursor_gotoKeyEqual(cursor, nullptr, &key)) {
        PRESPsRemoteEndpoint_setFailReason(failReason, PRES_RETCODE_NOT_FOUND);
        return false;
    }
    const auto *ro = PRESPsRemoteEndpoint_readOnlyArea<Class>(cursor, methodName);
    if (ro == nullptr) {
        return false;
    }
    // Copied out because the reference is needed after the record, and its read-only area with it,
    // has been removed.
    const REDAWeakReference topicTypeWR = ro->topicTypeWR;
    auto *rw = PRESPsRemoteEndpoint_claim<Class>(cursor, methodName);
    if (rw == nullptr ||
        !PRESPsRemoteEndpoint_removeAndPost<Class>(service, cursor, rw, key, true, methodName, worker)) {
        return false;
    }
    // Drops the reference that was taken when the record was made. A failure is only logged: the
    // endpoint is already removed and its event posted, so the removal still counts as done.
    if (!PRESParticipant_removeRemoteTopicType(service->participant, &topicTypeWR, worker)) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_REMOVE_FAILURE_s, "remoteTopicType");
    }
    // The table is released before the listener is called, so a listener may turn back to the
    // service without meeting this cursor's lock.
    cursors.finishAll();
    PRESPsRemoteEndpoint_announceRemoved(service, key, worker);
    return true;
}

// Removes every record of one table whose topic/type reference names the pair; the pair keeps
// the references (the participant pins an ignored pair). *removed counts on.
template <typename Class>
bool PRESPsRemoteEndpoint_removeByTopic(PRESPsService *service, int32_t *removed,
                                        const REDAWeakReference &topicTypeWR, const char *methodName,
                                        REDAWorker *worker) {
    PRESPsServiceCursorStack cursors;
    REDACursor *cursor = PRESPsRemoteEndpoint_lockTable<Class>(service, cursors, methodName, worker);
    if (cursor == nullptr) {
        return false;
    }
    REDACursor_gotoTop(cursor);
    // Removing the current record does not end the walk: the cursor goes on to the next one from
    // where it stood. Records already removed stay removed when a later one fails.
    while (REDACursor_gotoNext(cursor)) {
        const auto *ro = PRESPsRemoteEndpoint_readOnlyArea<Class>(cursor, methodName);
        if (ro == nullptr) {
            return false;
        }
        if (ro->topicTypeWR.manager != topicTypeWR.manager || ro->topicTypeWR.index != topicTypeWR.index) {
            continue;
        }
        const auto *keyArea = static_cast<const PRESPsServiceRemoteEndpointKey *>(REDACursor_getKey(cursor));
        if (keyArea == nullptr) {
            PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &PRES_PARTICIPANT_GET_KEY_FAILURE_s,
                              Class::TABLE);
            return false;
        }
        // The key is copied because it is used for the event and the listener after its record has
        // been removed.
        const PRESPsServiceRemoteEndpointKey key = *keyArea;
        auto *rw = PRESPsRemoteEndpoint_claim<Class>(cursor, methodName);
        // The heap arrays of a writer are left to the record's finalizer here, other than in the
        // removal of a single endpoint.
        if (rw == nullptr ||
            !PRESPsRemoteEndpoint_removeAndPost<Class>(service, cursor, rw, key, false, methodName, worker)) {
            return false;
        }
        ++*removed;
        // The listener is called inside the loop, while the cursor is still started and the table
        // locked, and so must not wait for something that needs this table.
        PRESPsRemoteEndpoint_announceRemoved(service, key, worker);
    }
    return true;
}

// The records of one table whose GUID prefix is the pattern's, from the first key not below it.
template <typename Class>
bool PRESPsRemoteEndpoint_removeOfPrefix(PRESPsService *service, REDACursor *cursor,
                                         const PRESRemoteEndpointMatcher &pattern,
                                         const PRESPsRemoteEndpointPartitionFailure &partitionFailure,
                                         const PRESPsRemoteEndpointPartitionFailure &topicTypeFailure,
                                         const char *methodName, REDAWorker *worker) {
    // The pattern's object id sets where the walk begins: with 0 it starts at the participant's
    // first endpoint, with a higher one the records below it are not visited.
    const PRESPsServiceRemoteEndpointKey start = {pattern.prefix.hostId, pattern.prefix.appId,
                                                  pattern.prefix.instanceId, pattern.objectId};
    if (!REDACursor_gotoKeyLargerOrEqual(cursor, nullptr, &start)) {
        return true;
    }
    do {
        const auto *keyArea = static_cast<const PRESPsServiceRemoteEndpointKey *>(REDACursor_getKey(cursor));
        if (keyArea == nullptr) {
            PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_GET_FAILURE_s, Class::TABLE);
            return false;
        }
        const PRESPsServiceRemoteEndpointKey key = *keyArea;
        // The keys of one prefix lie together, so the first foreign prefix ends the walk. This
        // also covers a search that landed directly on another participant's record.
        if (!PRESPsServiceRemoteEndpointKey_hasPrefix(key, pattern.prefix)) {
            break;
        }
        const auto *ro = PRESPsRemoteEndpoint_readOnlyArea<Class>(cursor, methodName);
        if (ro == nullptr) {
            return false;
        }
        // Reference and key are copied first, as both are used after the record is gone.
        const REDAWeakReference topicTypeWR = ro->topicTypeWR;
        auto *rw = PRESPsRemoteEndpoint_claim<Class>(cursor, methodName);
        if (rw == nullptr) {
            return false;
        }
        // Uses the plain removal without an event for each record.
        // PRESPsService_removeMatchingRemoteEndpoints posts one event with the whole pattern,
        // which takes the matches of all of them away.
        if (!PRESPsRemoteEndpoint_removeClaimed<Class>(service, cursor, rw,
                                                       PRESPsRemoteEndpoint_isBuiltin(key.objectId),
                                                       partitionFailure, methodName, worker)) {
            return false;
        }
        REDACursor_finishReadWriteArea(cursor);
        PRESPsRemoteEndpoint_announceRemoved(service, key, worker);
        if (!PRESParticipant_removeRemoteTopicType(service->participant, &topicTypeWR, worker)) {
            PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, topicTypeFailure.message,
                              topicTypeFailure.text);
        }
    } while (REDACursor_gotoNext(cursor));
    return true;
}

}  // namespace

// ---- slots ----

bool PRESPsService_assertRemoteEndpoint(PRESService *serviceTable, int32_t *failReason,
                                        const void *remoteEndpointKey, const void *remoteEndpointProperty,
                                        REDAWorker *worker) {
    // The reason starts as the general error, and the paths for an ignored endpoint replace it.
    // The kind encoded in the key's object id selects the class and with it the type the untyped
    // property is read as, so the caller has to pass the property struct that belongs to the kind.
    const char *const METHOD_NAME = "PRESPsService_assertRemoteEndpoint";
    PRESPsRemoteEndpoint_setFailReason(failReason, PRES_RETCODE_ERROR);
    PRESPsService *service = PRESPsRemoteEndpoint_service(serviceTable);
    const auto *key = static_cast<const PRESPsServiceRemoteEndpointKey *>(remoteEndpointKey);
    const int32_t endpointKind =
        key != nullptr ? PRESPsService_getEndpointKind(key->objectId) : PRES_ENDPOINT_KIND_NONE;
    // A NULL key is given the kind NONE above, so this one test covers a missing key, an object id
    // that is no endpoint and a missing property.
    if (endpointKind == PRES_ENDPOINT_KIND_NONE || remoteEndpointProperty == nullptr) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_PRECONDITION_FAILURE);
        return false;
    }
    if (endpointKind == PRES_ENDPOINT_KIND_WRITER) {
        return PRESPsRemoteEndpoint_assert<PRESPsRemoteWriterClass>(
            service, failReason, *key,
            *static_cast<const PRESPsRemoteWriterProperty *>(remoteEndpointProperty), METHOD_NAME, worker);
    }
    return PRESPsRemoteEndpoint_assert<PRESPsRemoteReaderClass>(
        service, failReason, *key, *static_cast<const PRESPsRemoteReaderProperty *>(remoteEndpointProperty),
        METHOD_NAME, worker);
}

bool PRESPsService_removeRemoteEndpoint(PRESService *serviceTable, int32_t *failReason,
                                        const MIGGuid *remoteEndpointGuid, REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESPsService_removeRemoteEndpoint";
    PRESPsRemoteEndpoint_setFailReason(failReason, PRES_RETCODE_ERROR);
    PRESPsService *service = PRESPsRemoteEndpoint_service(serviceTable);
    // A NULL GUID is turned into the kind NONE, so the test below handles it together with an
    // object id that is neither a writer nor a reader.
    const int32_t endpointKind = remoteEndpointGuid != nullptr
                                     ? PRESPsService_getEndpointKind(remoteEndpointGuid->objectId)
                                     : PRES_ENDPOINT_KIND_NONE;
    if (endpointKind == PRES_ENDPOINT_KIND_NONE) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_PRECONDITION_FAILURE);
        return false;
    }
    const PRESPsServiceRemoteEndpointKey key = PRESPsServiceRemoteEndpointKey_fromGuid(*remoteEndpointGuid);
    if (endpointKind == PRES_ENDPOINT_KIND_WRITER) {
        return PRESPsRemoteEndpoint_remove<PRESPsRemoteWriterClass>(service, failReason, key, METHOD_NAME,
                                                                    worker);
    }
    return PRESPsRemoteEndpoint_remove<PRESPsRemoteReaderClass>(service, failReason, key, METHOD_NAME,
                                                                worker);
}

bool PRESPsService_removeRemoteEndpointsByTopic(PRESService *serviceTable, int32_t *failReason,
                                                int32_t *removedCountOut,
                                                const REDAWeakReference *topicTypeWR, REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESPsService_removeRemoteEndpointsByTopic";
    PRESPsRemoteEndpoint_setFailReason(failReason, PRES_RETCODE_ERROR);
    PRESPsService *service = PRESPsRemoteEndpoint_service(serviceTable);
    if (topicTypeWR == nullptr) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_PRECONDITION_FAILURE);
        return false;
    }
    // Counts over both tables, writers first. The caller's variable is written only when both
    // walks succeeded; after a failure it keeps its old value, although some endpoints may have
    // been removed.
    int32_t removed = 0;
    if (!PRESPsRemoteEndpoint_removeByTopic<PRESPsRemoteWriterClass>(service, &removed, *topicTypeWR,
                                                                     METHOD_NAME, worker) ||
        !PRESPsRemoteEndpoint_removeByTopic<PRESPsRemoteReaderClass>(service, &removed, *topicTypeWR,
                                                                     METHOD_NAME, worker)) {
        return false;
    }
    if (removedCountOut != nullptr) {
        *removedCountOut = removed;
    }
    return true;
}

bool PRESPsService_removeMatchingRemoteEndpoints(PRESService *serviceTable,
                                                 const PRESRemoteEndpointMatcher *matcher,
                                                 REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESPsService_removeMatchingRemoteEndpoints";
    PRESPsService *service = PRESPsRemoteEndpoint_service(serviceTable);
    if (matcher == nullptr) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_PRECONDITION_FAILURE);
        return false;
    }
    // Both tables are locked before the first record goes, readers first, and stay locked to the
    // end. A failure to open the second therefore leaves both unchanged.
    PRESPsServiceCursorStack cursors;
    REDACursor *readers =
        PRESPsRemoteEndpoint_lockTable<PRESPsRemoteReaderClass>(service, cursors, METHOD_NAME, worker);
    if (readers == nullptr) {
        return false;
    }
    REDACursor *writers =
        PRESPsRemoteEndpoint_lockTable<PRESPsRemoteWriterClass>(service, cursors, METHOD_NAME, worker);
    if (writers == nullptr) {
        return false;
    }
    // Only the all-zero prefix (an object id across participants) is left to the removal of the
    // matches: any other is one participant's, whatever its words; other vendors' prefixes may
    // hold a zero word, and their records would otherwise outlive them.
    const MIGGuidPrefix &prefix = matcher->prefix;
    // The prefix {0, 7, 0} is one participant's and its records are removed here. For {0, 0, 0}
    // the records stay, and the event below carries the pattern to the matches.
    if (prefix.hostId != 0 || prefix.appId != 0 || prefix.instanceId != 0) {
        if (!PRESPsRemoteEndpoint_removeOfPrefix<PRESPsRemoteReaderClass>(
                service, readers, *matcher, {&QAVLOG_REMOVE_FAILURE_s, "partition"},
                {&QAVLOG_REMOVE_FAILURE_s, "RemoteTopicType"}, METHOD_NAME, worker) ||
            !PRESPsRemoteEndpoint_removeOfPrefix<PRESPsRemoteWriterClass>(
                service, writers, *matcher, PRES_PS_SERVICE_REMOVE_PARTITION_FAILURE,
                {&QAVLOG_ANY_FAILURE_s, "removeRemoteTopicType"}, METHOD_NAME, worker)) {
            return false;
        }
    }
    // Posted for each pattern, the all-zero prefix included. If it fails, the result is false
    // although the records are already removed.
    if (!PRESPsRemoteEndpoint_post(service, &service->eventListeners.removeMatchingRemoteEndpoints, matcher,
                                   sizeof(*matcher))) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ADD_FAILURE_s, "event");
        return false;
    }
    return true;
}

// A remote endpoint holds nothing here that a separate unregistering would release, so the slot
// reports success and looks at none of its other arguments.
bool PRESPsService_unregisterRemoteEndpoint(PRESService *, int32_t *failReason, void *, void *,
                                            REDAWorker *) {
    PRESPsRemoteEndpoint_setFailReason(failReason, PRES_RETCODE_OK);
    return true;
}

// ---- a local endpoint as a remote one ----

namespace {

// What a local endpoint of either class announces alike.
template <typename Remote, typename Local>
void PRESPsRemoteEndpoint_fromCommonLocal(Remote *remote, const Local *local) {
    *remote = Remote{};
    // The target has just been reset, so a field that neither this function nor its caller sets
    // has its default value. Text such as the topic name is taken over as a pointer, so the local
    // property must outlive the use of the remote one.
    remote->reserved = 0;
    remote->unicastLocators = local->unicastLocators;
    remote->topicName = local->topicName;
    remote->typeName = local->typeName;
    remote->groupObjectId = local->groupObjectId;
    remote->typeCode = local->typeCode;
    remote->reliability = local->reliability;
    remote->liveliness = local->liveliness;
    remote->durability = local->durability;
    remote->ownershipKind = local->ownershipKind;
    remote->presentation = local->presentation;
    remote->destinationOrder = local->destinationOrder;
    remote->deadline = local->deadline;
    remote->latencyBudget = local->latencyBudget;
    // The one common field that is not taken from the local endpoint: it gets the constant for
    // this implementation's own data representation.
    remote->dataRepresentation = PRES_DATA_REPRESENTATION_OWN;
    remote->userData = local->userData;
    remote->groupData = local->groupData;
    remote->topicData = local->topicData;
    remote->partition = local->partition;
    remote->propertyList = local->propertyList;
    remote->virtualGuid = local->virtualGuid;
    remote->serviceKind = local->serviceKind;
    remote->protocolVersion = local->protocolVersion;
    remote->vendorId = local->vendorId;
    remote->productVersion = local->productVersion;
    remote->mustUnderstand = local->mustUnderstand;
    remote->disablePositiveAcks = local->disablePositiveAcks;
}

}  // namespace

// Describes a local writer the way discovery would announce a remote one. The sequence number
// array stays the caller's and is only pointed to; it needs channelCount elements. The count must
// be the number of the writer's channels, or 1 when it has none, else an assertion of the result
// is refused.
void PRESPsRemoteWriterProperty_fromLocalProperty(PRESPsRemoteWriterProperty *remote,
                                                  const PRESPsWriterProperty *local,
                                                  REDASequenceNumber *channelLastAvailableSn,
                                                  int32_t channelCount) {
    PRESPsRemoteEndpoint_fromCommonLocal(remote, local);
    remote->expectsAcknowledgement = local->expectsAcknowledgement;
    remote->sendQueueSize = local->sendQueueSize;
    remote->maxSerializedSampleSize = local->maxSerializedSampleSize;
    remote->ownershipStrength = local->ownershipStrength;
    // Some fields change their name on the way: the local persistence becomes the legacy duration,
    // and the local locator filter below becomes the channel list.
    remote->legacyDuration = local->persistence;
    remote->durabilityService = local->durabilityService;
    remote->lifespan = local->lifespan;
    remote->channels = local->locatorFilter;
    remote->channelLastAvailableSn = channelLastAvailableSn;
    remote->channelCount = channelCount;
}

// The reader's version needs no further arguments, as readers have no channels. A local reader
// without a content filter passes on the NULL topic name that marks an unfiltered reader.
void PRESPsRemoteReaderProperty_fromLocalProperty(PRESPsRemoteReaderProperty *remote,
                                                  const PRESPsReaderProperty *local) {
    PRESPsRemoteEndpoint_fromCommonLocal(remote, local);
    remote->multicastLocators = local->multicastLocators;
    remote->expectsInlineQos = local->expectsInlineQos;
    remote->receiveQueueSize = local->receiveQueueSize;
    remote->timeBasedFilterMinimumSeparation = local->timeBasedFilterMinimumSeparation;
    remote->contentFilter = local->contentFilter;
}
