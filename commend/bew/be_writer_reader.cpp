// The best-effort writer service: matched remote readers, their destination groups and the
// choice of a data encapsulation per destination.

#include <cstring>

#include "commend/bew/be_writer_internal.h"
#include "commend/facade/facade.h"
#include "platform/reda/cursor.h"
#include "platform/reda/database.h"
#include "platform/reda/fast_buffer_pool.h"
#include "wire/netio/netio_tables.h"

namespace {

// A destination that assertRemoteReader made for a new reader: what the later steps need of it.
struct COMMENDBeWriterDestinationMade {
    // Number of entries of transportClasses in use. Filling stops at
    // COMMEND_BE_TRANSPORT_CLASS_MAX, so the classes of further transports that reach the
    // destination are left out.
    int32_t transportClassCount;
    int32_t transportClasses[COMMEND_BE_TRANSPORT_CLASS_MAX];
    // At least 1 once the destination has been added: a locator that names no encapsulation is
    // given the single id 1, so the later choice has something to match against.
    int32_t encapsulationCount;
    uint16_t encapsulations[QAVNetioLocator_ENCAPSULATION_COUNT_MAX];
};

bool COMMENDBeWriter_isMulticastAddress(const QAVNetioAddress *address) {
    const uint8_t *octets = address->octets;
    for (int i = 0; i < 12; ++i) {
        if (octets[i] != 0) {
            return octets[0] == 0xFF;
        }
    }
    return octets[12] >= 0xE0 && octets[12] <= 0xEF;
}

// Compares the manager and the index and leaves the rest of the reference out, unlike
// COMMENDBeWriter_sameReference, which leaves the decision to REDAWeakReference_compare.
// calculateMinMs uses this looser test to match a reader's destinations with the one it was asked
// about.
bool COMMENDBeWriter_sameDestination(const REDAWeakReference *left, const REDAWeakReference *right) {
    return left->manager == right->manager && left->index == right->index;
}

bool COMMENDBeWriter_sameReference(const REDAWeakReference *left, const REDAWeakReference *right) {
    return REDAWeakReference_compare(left, right) == 0;
}

// Linear search over the first count entries; a count of 0 gives false, so a destination with no
// known transport class matches nothing.
bool COMMENDBeWriter_hasClass(const int32_t *classes, int32_t count, int32_t transportClass) {
    for (int32_t i = 0; i < count; ++i) {
        if (classes[i] == transportClass) {
            return true;
        }
    }
    return false;
}

bool COMMENDBeWriter_hasId(const uint16_t *ids, int32_t count, uint16_t id) {
    for (int32_t i = 0; i < count; ++i) {
        if (ids[i] == id) {
            return true;
        }
    }
    return false;
}

// True when the two records have at least one transport class in common. A record without classes
// shares with none, which rules out the candidates compared with it in the election below.
bool COMMENDBeWriter_sharesClass(const COMMENDBeWriterReaderGroupRW *a,
                                 const COMMENDBeWriterReaderGroupRW *b) {
    for (int32_t i = 0; i < a->transportClassCount; ++i) {
        if (COMMENDBeWriter_hasClass(b->transportClasses, b->transportClassCount, a->transportClasses[i])) {
            return true;
        }
    }
    return false;
}

// The arguments that the helpers of one service call pass along together. methodName is the public
// method that was called, so a failure deep in a helper is logged under that name.
struct COMMENDBeWriterServiceStep {
    COMMENDBeWriterService *service;
    const char *methodName;
    REDAWorker *worker;
};

// Adds the locator as a destination of the sender into the next slot of the list; the transport
// classes that reach it are copied out of a buffer of the writer's transport pool, which goes
// back at once. false when the sender could not add it (nothing made).
bool COMMENDBeWriter_addDestinationI(const COMMENDBeWriterServiceStep &step, const COMMENDBeWriterRO *ro,
                                     int32_t transportPriority, const QAVNetioLocator *locator,
                                     REDAWeakReference *slot, COMMENDBeWriterDestinationMade *made,
                                     bool *poolEmpty, bool multicast) {
    *poolEmpty = false;
    // The buffer is used as an array of plugin pointers. The sender is told it has room for
    // transportEncapsulationCount of them, so the buffers of transportPool must be at least that
    // large.
    VORN_Transport_Plugin **plugins =
        static_cast<VORN_Transport_Plugin **>(REDAFastBufferPool_getBuffer(ro->transportPool));
    if (plugins == nullptr) {
        COMMENDBeWriter_log(QAVLog_LEVEL_ERROR, step.methodName, &QAVLOG_GET_FAILURE_s,
                            multicast ? "multicast transport plugin info" : "unicast transport plugin info");
        *poolEmpty = true;
        // poolEmpty lets the callers tell this failure from a destination the sender could not
        // add: an empty pool fails the assertion at once, without asking the listener about an
        // unreachable locator.
        return false;
    }
    QAVNetioLocatorInfo info;
    // Fields of the info that are not set below reach the sender as zero.
    memset(&info, 0, sizeof(info));
    info.locator.transport = locator->transport;
    info.locator.address = locator->address;
    info.locator.port = locator->port;
    info.transport_priority = transportPriority;
    info.aliasList = ro->transportAliases;
    int32_t transportCount = 0;
    const bool added =
        QAVNetioSender_addDestination(step.service->facade->sender, nullptr, &transportCount, plugins,
                                      ro->transportEncapsulationCount, slot, nullptr, &info, step.worker);
    // made is written only on success. After a failure it keeps its old content, and the callers
    // do not raise their count, so that entry is not used.
    if (added) {
        memset(made, 0, sizeof(*made));
        for (int32_t i = 0; i < transportCount && made->transportClassCount < COMMEND_BE_TRANSPORT_CLASS_MAX;
             ++i) {
            // Entries without a plugin or a property are skipped rather than stored, so
            // transportClasses stays dense and transportClassCount can be smaller than
            // transportCount.
            if (plugins[i] != nullptr && plugins[i]->property != nullptr) {
                made->transportClasses[made->transportClassCount++] = plugins[i]->property->classid;
            }
        }
        // The locator's ids are kept in their order, cut at
        // QAVNetioLocator_ENCAPSULATION_COUNT_MAX. The order matters: chooseFirstEncapsulation
        // tries them from the first to the last.
        if (locator->encapsulationCount > 0) {
            made->encapsulationCount = locator->encapsulationCount < QAVNetioLocator_ENCAPSULATION_COUNT_MAX
                                           ? locator->encapsulationCount
                                           : QAVNetioLocator_ENCAPSULATION_COUNT_MAX;
            memcpy(made->encapsulations, locator->encapsulations,
                   sizeof(uint16_t) * (size_t)made->encapsulationCount);
        } else {
            made->encapsulationCount = 1;
            made->encapsulations[0] = 1;
        }
    }
    // Reached on success and failure alike, so the buffer goes back on both paths. The plugin
    // pointers must not be read from it after this, which is why the class ids were copied above.
    REDAFastBufferPool_returnBuffer(ro->transportPool, plugins);
    return added;
}

// A locator the sender cannot reach: printed and reported; false when the listener wants the
// assertion to fail.
bool COMMENDBeWriter_unreachableI(const COMMENDBeWriterServiceStep &step, const COMMENDBeWriterRO *ro,
                                  COMMENDWriterSampleListener *sampleListener, const MIGGuid *readerGuid,
                                  const QAVNetioLocator *locator) {
    QAVNetioSender_reportUnreachable(
        step.service->facade->sender, locator,
        QAVLog_isEnabled(QAVLog_g_maskCommend, COMMEND_SUBMODULE_BE_WRITER, QAVLog_LEVEL_ERROR), 0,
        step.worker);
    // Without a listener, or without its callback, an unreachable locator is tolerated: the caller
    // leaves it out and goes on with the next one.
    if (sampleListener == nullptr || sampleListener->onDestinationUnreachable == nullptr) {
        return true;
    }
    if (!sampleListener->onDestinationUnreachable(sampleListener, &ro->writerGuid, readerGuid, locator,
                                                  step.worker)) {
        COMMENDBeWriter_log(QAVLog_LEVEL_ERROR, step.methodName, &QAVLOG_ANY_FAILURE_s,
                            "onDestinationUnreachable");
        return false;
    }
    return true;
}

// The group of the destination, found through the sender's message size of it.
bool COMMENDBeWriter_groupKeyOfI(const COMMENDBeWriterServiceStep &step, uint32_t writerKey,
                                 const REDAWeakReference *destination, COMMENDBeGroupKey *key) {
    // Receives a value of the query that is not used here; only the message size goes into the
    // key.
    int32_t gatherMax = 0;
    // Clears the whole key, padding included, before its fields are set, so that two keys made for
    // the same destination do not differ in unset bytes.
    memset(key, 0, sizeof(*key));
    key->writerKey = writerKey;
    key->destination = *destination;
    // The message size is part of the group's key, so the destination alone is not enough to find
    // a group: the sender has to be asked first. It must therefore still know the destination,
    // which is one reason why removeRemoteReader releases the destinations last.
    if (!QAVNetioSender_queryLeastCommonCapability(step.service->facade->sender, &key->maxMessageSize,
                                                   &gatherMax, nullptr, destination, 1, step.worker)) {
        COMMENDBeWriter_log(QAVLog_LEVEL_ERROR, step.methodName, &QAVLOG_ANY_FAILURE_s,
                            "determine max message size");
        return false;
    }
    return true;
}

// Claims the writer's group of the destination through the group cursor; NULL when it cannot
// be found or claimed (logged).
COMMENDBeGroupRW *COMMENDBeWriter_claimGroupI(const COMMENDBeWriterServiceStep &step, REDACursor *groupCursor,
                                              uint32_t writerKey, const REDAWeakReference *destination) {
    COMMENDBeGroupKey key;
    if (!COMMENDBeWriter_groupKeyOfI(step, writerKey, destination, &key)) {
        return nullptr;
    }
    if (!REDACursor_gotoKeyEqual(groupCursor, nullptr, &key)) {
        COMMENDBeWriter_log(QAVLog_LEVEL_ERROR, step.methodName, &REDA_TABLE_GOTO_KEY_FAILURE_s,
                            COMMEND_BE_GROUP_TABLE_NAME);
        return nullptr;
    }
    // On success the record stays claimed when this returns. The caller has to end the claim with
    // REDACursor_finishReadWriteArea once it has made its changes.
    COMMENDBeGroupRW *group = static_cast<COMMENDBeGroupRW *>(REDACursor_modifyReadWriteArea(groupCursor));
    if (group == nullptr) {
        COMMENDBeWriter_log(QAVLog_LEVEL_ERROR, step.methodName, &REDA_TABLE_MODIFY_FAILURE_s,
                            COMMEND_BE_GROUP_TABLE_NAME);
    }
    return group;
}

// Elects the group's encapsulation again among the ids of the candidates' record; see
// assertRemoteReader.
void COMMENDBeWriter_electEncapsulationI(REDACursor *wrgCursor, uint32_t writerKey,
                                         const REDAWeakReference *destination, COMMENDBeGroupRW *group) {
    // A start key with the lowest manager and index in both references, so the search below lands
    // on the first record of the writer, whichever reader and destination that has.
    COMMENDKeyUIntTwoWeakReferences first;
    memset(&first, 0, sizeof(first));
    first.first = writerKey;
    first.reference1 = {nullptr, INT32_MIN, 0};
    first.reference2 = {nullptr, INT32_MIN, 0};
    COMMENDBeWriterReaderGroupRW candidates;
    bool haveCandidates = false;
    // The chooser's record for this destination, when it still exists.
    COMMENDKeyUIntTwoWeakReferences chooserKey;
    // The candidates should come from the reader that chose the present encapsulation. If its
    // record is gone, the walk below takes the first record it meets for this destination instead.
    memset(&chooserKey, 0, sizeof(chooserKey));
    chooserKey.first = writerKey;
    chooserKey.reference1 = group->encapsulationChooser;
    chooserKey.reference2 = *destination;
    if (REDACursor_gotoKeyEqual(wrgCursor, nullptr, &chooserKey) &&
        REDACursor_copyReadWriteArea(wrgCursor, nullptr, &candidates, (int32_t)sizeof(candidates), 0, 0)) {
        haveCandidates = true;
    }
    // counts[c] is the number of records that carry candidate c, and alive[c] says that no record
    // met so far has lacked it. Both are indexed by position in candidates.encapsulations, not by
    // encapsulation id.
    int32_t counts[COMMEND_BE_LOCATOR_ENCAPSULATION_MAX] = {};
    bool alive[COMMEND_BE_LOCATOR_ENCAPSULATION_MAX] = {};
    bool walked = false;
    if (!REDACursor_gotoKeyLargerOrEqual(wrgCursor, nullptr, &first)) {
        return;
    }
    do {
        const COMMENDKeyUIntTwoWeakReferences *key =
            static_cast<const COMMENDKeyUIntTwoWeakReferences *>(REDACursor_getKey(wrgCursor));
        // The writer's records lie together in key order, so the first one with another writer key
        // ends the walk.
        if (key->first != writerKey) {
            break;
        }
        // The key sorts by reader before destination, so the records of one destination are
        // scattered among those of the others and the whole range of the writer has to be walked.
        // The continue still evaluates the loop condition and so moves the cursor on.
        if (!COMMENDBeWriter_sameReference(&key->reference2, destination)) {
            continue;
        }
        COMMENDBeWriterReaderGroupRW record;
        if (!REDACursor_copyReadWriteArea(wrgCursor, nullptr, &record, (int32_t)sizeof(record), 0, 0)) {
            continue;
        }
        if (!haveCandidates) {
            candidates = record;
            haveCandidates = true;
        }
        // Delayed until the first matching record, because the candidates may only be known from
        // then on. With no matching record nothing becomes alive and the group stays as it is.
        if (!walked) {
            for (int32_t c = 0; c < candidates.encapsulationCount; ++c) {
                alive[c] = true;
            }
            walked = true;
        }
        // A reader that shares no transport class with the candidates' record rules out all
        // remaining candidates, even where the ids match.
        const bool shares = COMMENDBeWriter_sharesClass(&record, &candidates);
        for (int32_t c = 0; c < candidates.encapsulationCount; ++c) {
            if (!alive[c]) {
                continue;
            }
            if (shares && COMMENDBeWriter_hasId(record.encapsulations, record.encapsulationCount,
                                                candidates.encapsulations[c])) {
                ++counts[c];
            } else {
                // One reader that cannot take the candidate is enough to drop it for good: a group
                // has a single encapsulation for all its readers.
                alive[c] = false;
            }
        }
    } while (REDACursor_gotoNext(wrgCursor));
    if (!haveCandidates) {
        return;
    }
    for (int32_t c = 0; c < candidates.encapsulationCount; ++c) {
        // The first surviving candidate with more users than now wins. Say two readers use id 1,
        // the chooser's record lists {1, 3}, and a third reader is added with {3}. Id 1 is dropped
        // at the third reader; if the first two also carry 3, it counts 3, which is more than 2,
        // so the group moves to 3 with 3 users. If one of them lacks 3, nothing survives and the
        // group keeps id 1.
        if (alive[c] && counts[c] > group->encapsulationUsers) {
            group->encapsulationId = candidates.encapsulations[c];
            group->encapsulationUsers = counts[c];
            return;
        }
    }
}

}  // namespace

// Takes the reader out of the group's slots by moving the last used slot into its place, and
// lowers the counts that go with the slots. readerCount is not touched here: a reader that leaves
// the group is taken off it by leaveGroup, while invalidateRemoteFilterPolicy keeps the reader
// counted.
bool COMMENDBeWriterService_removeReaderFromGroupSlots(COMMENDBeGroupRW *group,
                                                       const COMMENDBeRemoteReaderRW *reader,
                                                       const REDAWeakReference *readerWR) {
    int32_t found = -1;
    for (int32_t i = 0; i < group->slotCount && i < COMMEND_BE_GROUP_READER_SLOT_MAX; ++i) {
        if (COMMENDBeWriter_sameReference(&group->readerSlots[i], readerWR)) {
            found = i;
            break;
        }
    }
    // Not listed is no error: multicast readers are not put into slots, nor are readers that came
    // when the slots were full. The counts must then stay as they are, since listing did not raise
    // them.
    if (found < 0) {
        return true;
    }
    // Searches from the end for the last used slot behind the found one; -1 means the found slot
    // is itself the last.
    int32_t last = -1;
    for (int32_t i = COMMEND_BE_GROUP_READER_SLOT_MAX - 1; i > found; --i) {
        if (COMMENDBeWriter_isValidDestination(&group->readerSlots[i])) {
            last = i;
            break;
        }
    }
    // Closes the gap without shifting. With slots {A, B, C}, removing A gives {C, B, invalid} and
    // slotCount 2; removing C only clears slot 2.
    if (last > found) {
        group->readerSlots[found] = group->readerSlots[last];
        group->readerSlots[last] = REDA_WEAK_REFERENCE_INVALID;
    } else {
        group->readerSlots[found] = REDA_WEAK_REFERENCE_INVALID;
    }
    --group->slotCount;
    if (found < group->inlineQosReaderCount) {
        --group->inlineQosReaderCount;
    }
    if (reader->filterIndex >= 0 && reader->filterIndex <= 31) {
        --group->filteredReaderCount;
    }
    return true;
}

// Finds the smallest separation among the writer's readers that are reached through the
// destination, by walking the remote reader table. A reader that is changed or removed must have
// its record updated first, because the value stored there is what counts. The callers pass in the
// group's present value, which stays when the table holds no key to start from.
bool COMMENDBeWriterService_calculateMinMs(COMMENDBeWriterService *service, REDAWorker *worker,
                                           QAVClockTime *minimumSeparation, uint32_t writerKey,
                                           const REDAWeakReference *destination) {
    const char *const METHOD_NAME = "COMMENDBeWriterService_calculateMinMs";
    if (service == nullptr || worker == nullptr || minimumSeparation == nullptr || destination == nullptr) {
        COMMENDBeWriter_preconditionFailed(METHOD_NAME);
        return false;
    }
    COMMENDCursorGuard guard;
    // Uses the second of the worker's remote reader cursors. The first belongs to the assertion or
    // removal that calls this and must not be moved by the walk.
    REDACursor *cursor =
        COMMENDBeWriter_startCursor(guard, service->remoteReaderCursorPerWorker[1],
                                    COMMEND_BE_REMOTE_READER_TABLE_NAME, false, METHOD_NAME, worker);
    if (cursor == nullptr) {
        return false;
    }
    // The writer's key with a zero guid, so the search starts at the beginning of that writer's
    // readers.
    const COMMENDBeRemoteReaderKey first = {writerKey, {{0, 0, 0}, 0}};
    if (!REDACursor_gotoKeyLargerOrEqual(cursor, nullptr, &first)) {
        // Succeeds without writing minimumSeparation, so the caller needs to have set it
        // beforehand.
        return true;
    }
    // Larger than a finite separation, so the first reader reached with one replaces it. If the
    // walk starts but no reader is reached through the destination, the result is infinite.
    QAVClockTime minimum = QAVClockTime_INFINITE;
    do {
        const COMMENDBeRemoteReaderKey *key =
            static_cast<const COMMENDBeRemoteReaderKey *>(REDACursor_getKey(cursor));
        if (key == nullptr) {
            COMMENDBeWriter_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &COMMEND_BE_WRITER_GET_KEY_FAILURE_s,
                                COMMEND_BE_REMOTE_READER_TABLE_NAME);
            return false;
        }
        // The table is sorted by writer key first, so the remaining records belong to other
        // writers.
        if (key->writerKey != writerKey) {
            break;
        }
        const COMMENDBeRemoteReaderRO *ro =
            static_cast<const COMMENDBeRemoteReaderRO *>(REDACursor_getReadOnlyArea(cursor));
        if (ro == nullptr) {
            COMMENDBeWriter_log(QAVLog_LEVEL_ERROR, METHOD_NAME,
                                &COMMEND_BE_WRITER_GET_READ_ONLY_AREA_FAILURE_s,
                                COMMEND_BE_REMOTE_READER_TABLE_NAME);
            return false;
        }
        int32_t count = 0, sign = 0;
        // Gives the destinations the reader is really reached through, the same choice that
        // assertGroups and removeRemoteReader make. A reader therefore counts just for the groups
        // it has joined.
        const REDAWeakReference *destinations = COMMENDBeRemoteReaderRO_destinations(ro, &count, &sign);
        bool reached = false;
        for (int32_t i = 0; i < count && !reached; ++i) {
            reached = COMMENDBeWriter_sameDestination(&destinations[i], destination);
        }
        if (!reached) {
            // In a do-while loop this goes to the condition, so the cursor still moves to the next
            // reader.
            continue;
        }
        QAVClockTime separation;
        // Copies the one field by its offset, without claiming the record for modification.
        if (!REDACursor_copyReadWriteArea(cursor, nullptr, &separation, (int32_t)sizeof(separation),
                                          (int32_t)offsetof(COMMENDBeRemoteReaderRW, minimumSeparation), 0)) {
            COMMENDBeWriter_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_MODIFY_FAILURE_s,
                                COMMEND_BE_REMOTE_READER_TABLE_NAME);
            return false;
        }
        if (QAVClockTime_compare(&separation, &minimum) < 0) {
            minimum = separation;
        }
    } while (REDACursor_gotoNext(cursor));
    *minimumSeparation = minimum;
    return true;
}

namespace {

// ---- asserting a remote reader: the steps of COMMENDBeWriterService_assertRemoteReader ----

// What the steps of one assertion share; lives on the caller's stack for the call.
struct COMMENDBeAssertReader {
    // Passed to the helpers that assertion and removal have in common.
    COMMENDBeWriterServiceStep step;
    const COMMENDBeRemoteReaderInfo *info;
    const MIGGuid *remoteReaderGuid;
    REDACursor *writerCursor = nullptr;
    REDACursor *readerCursor = nullptr;  // locked
    REDACursor *groupCursor = nullptr;   // locked
    REDACursor *wrgCursor = nullptr;     // locked
    // The writer's exclusive area. The reader, group and destination records made by this
    // assertion are all created with it, so they share the writer's area.
    REDAExclusiveArea *writerArea = nullptr;
    uint32_t writerKey = 0;
    // Points into the writer's record, unlike the writer member below, which is a copy.
    const COMMENDBeWriterRO *ro = nullptr;
    COMMENDBeWriterRW writer;  // a copy, up to its statistics
    COMMENDBeRemoteReaderKey readerKey;
    // Filled when the reader's record is found or made. It identifies the reader in the group's
    // slots, in the (reader, destination) records and as a group's encapsulation chooser.
    REDAWeakReference readerWR = REDA_WEAK_REFERENCE_INVALID;
    COMMENDBeRemoteReaderRO readerRO;  // the record's, or the one being made
    bool known = false;                // the reader had a record: its groups are only updated
    // Entry i describes multicastDestinations[i] of readerRO, and unicastMade does the same for
    // the unicast ones. Both are filled for a new reader only; a known reader returns before they
    // are read.
    COMMENDBeWriterDestinationMade multicastMade[COMMEND_BE_REMOTE_READER_DESTINATION_MAX];
    COMMENDBeWriterDestinationMade unicastMade[COMMEND_BE_REMOTE_READER_DESTINATION_MAX];
    // What the groups take of the reader's read-write area.
    QAVClockTime previousSeparation;
    // The separation now in force. It is kept here, like filterIndex, because the reader's record
    // is no longer claimed when the groups are brought up to date.
    QAVClockTime separation;
    int32_t filterIndex = COMMEND_FILTER_INDEX_NONE;
    // The destinations the reader is reached through (into readerRO) and one group per each.
    const REDAWeakReference *destinations = nullptr;
    int32_t destinationCount = 0;
    int32_t sign = 0;  // -1: multicast, +1: unicast
    // Either multicastMade or unicastMade, matching sign, so made[d] belongs to destinations[d].
    const COMMENDBeWriterDestinationMade *made = nullptr;
    // Kept from assertGroup so that the encapsulation step can find the same groups again without
    // asking the sender for the message size.
    COMMENDBeGroupKey groupKeys[COMMEND_BE_REMOTE_READER_DESTINATION_MAX];
    // Set by initGroup; tells assertGroup that the locator was filled in and the status listener
    // has to hear of the new pair.
    bool groupMade[COMMEND_BE_REMOTE_READER_DESTINATION_MAX] = {};
};

// Releases the destinations of the reader's read-only area: multicast ones first.
void COMMENDBeWriter_releaseDestinationsI(const COMMENDBeWriterServiceStep &step,
                                          const COMMENDBeRemoteReaderRO *readerRO) {
    COMMENDFacade *facade = step.service->facade;
    // Goes by the counts, which are raised only after the sender has added a destination. This
    // lets the same function serve a removed reader and a new one whose set-up stopped halfway.
    for (int32_t i = 0; i < readerRO->multicastCount; ++i) {
        facade->removeDestination(facade, nullptr, &readerRO->multicastDestinations[i], step.worker);
    }
    for (int32_t i = 0; i < readerRO->unicastCount; ++i) {
        facade->removeDestination(facade, nullptr, &readerRO->unicastDestinations[i], step.worker);
    }
}

// Goes to the writer (the reader cursor locked beside it) and copies its read-write area;
// then looks the reader up.
bool COMMENDBeAssertReader_findWriter(COMMENDBeAssertReader &r, COMMENDCursorGuard &guard,
                                      const REDAWeakReference *writerWR) {
    const COMMENDBeWriterServiceStep &step = r.step;
    r.readerCursor = COMMENDBeWriter_startBesideWriterI(
        step.service, guard, writerWR, &r.writerCursor, step.service->remoteReaderCursorPerWorker[0],
        COMMEND_BE_REMOTE_READER_TABLE_NAME, true, step.methodName, step.worker);
    if (r.readerCursor == nullptr) {
        return false;
    }
    r.writerArea = REDACursor_getRecordExclusiveArea(r.writerCursor);
    r.writerKey = *static_cast<const uint32_t *>(REDACursor_getKey(r.writerCursor));
    r.ro = static_cast<const COMMENDBeWriterRO *>(REDACursor_getReadOnlyArea(r.writerCursor));
    if (!COMMENDBeWriter_copyWriterI(r.writerCursor, &r.writer, step.methodName)) {
        return false;
    }
    // Key of the reader within this writer: the same remote reader matched by two writers has two
    // records.
    r.readerKey = COMMENDBeWriter_remoteReaderKey(r.writerKey, r.remoteReaderGuid);
    memset(&r.readerRO, 0, sizeof(r.readerRO));  // compared octet by octet
    // Unused entries must hold an invalid reference, not zeroes, because later steps test the
    // entries with COMMENDBeWriter_isValidDestination.
    for (int32_t i = 0; i < COMMEND_BE_REMOTE_READER_DESTINATION_MAX; ++i) {
        r.readerRO.multicastDestinations[i] = REDA_WEAK_REFERENCE_INVALID;
        r.readerRO.unicastDestinations[i] = REDA_WEAK_REFERENCE_INVALID;
    }
    // Decides between the two ways through the assertion: a found reader keeps its destinations
    // and has its values updated, a new one gets destinations, a record, group membership and
    // encapsulations.
    r.known = REDACursor_gotoKeyEqual(r.readerCursor, nullptr, &r.readerKey) != 0;
    return true;
}

// The reader's record, found: claimed, with its read-only area copied.
COMMENDBeRemoteReaderRW *COMMENDBeAssertReader_claimKnownReader(COMMENDBeAssertReader &r) {
    // The claim stays open on return; assertRemoteReader ends it after updateReader has written
    // the new values.
    COMMENDBeRemoteReaderRW *readerRW =
        static_cast<COMMENDBeRemoteReaderRW *>(REDACursor_modifyReadWriteArea(r.readerCursor));
    if (readerRW == nullptr || !REDACursor_getWeakReference(r.readerCursor, nullptr, &r.readerWR)) {
        COMMENDBeWriter_log(QAVLog_LEVEL_ERROR, r.step.methodName, &QAVLOG_ANY_FAILURE_s,
                            "get remoteWR failed");
        return nullptr;
    }
    // Copied so that destinations can point into r and stay usable after the reader cursor has
    // moved.
    r.readerRO = *static_cast<const COMMENDBeRemoteReaderRO *>(REDACursor_getReadOnlyArea(r.readerCursor));
    return readerRW;
}

// The preferred locators, each as a destination of its kind; false when one fails the
// assertion.
bool COMMENDBeAssertReader_addPreferredDestinations(COMMENDBeAssertReader &r) {
    COMMENDBeRemoteReaderRO &readerRO = r.readerRO;
    const QAVNetioLocatorList *preferred = r.info->preferredLocators;
    bool poolEmpty = false;
    for (uint32_t i = 0; preferred != nullptr && i < preferred->length; ++i) {
        const QAVNetioLocator *locator = &preferred->locators[i];
        const bool multicast = COMMENDBeWriter_isMulticastAddress(&locator->address);
        // A reference to the counter of the locator's kind, so ++count below raises multicastCount
        // or unicastCount directly.
        int32_t &count = multicast ? readerRO.multicastCount : readerRO.unicastCount;
        if (count >= COMMEND_BE_REMOTE_READER_DESTINATION_MAX) {
            continue;  // the record holds four of each kind; further ones are ignored
        }
        REDAWeakReference *slot =
            multicast ? &readerRO.multicastDestinations[count] : &readerRO.unicastDestinations[count];
        COMMENDBeWriterDestinationMade *made = multicast ? &r.multicastMade[count] : &r.unicastMade[count];
        if (COMMENDBeWriter_addDestinationI(r.step, r.ro, r.writer.transportPriority, locator, slot, made,
                                            &poolEmpty, multicast)) {
            // Raised on success only. A locator that failed but was tolerated leaves the count
            // alone, and the next one of its kind reuses the slot, so the used entries stay
            // without gaps.
            ++count;
        } else if (poolEmpty || !COMMENDBeWriter_unreachableI(r.step, r.ro, r.writer.sampleListener,
                                                              r.remoteReaderGuid, locator)) {
            *slot = REDA_WEAK_REFERENCE_INVALID;
            return false;
        } else {
            *slot = REDA_WEAK_REFERENCE_INVALID;
        }
    }
    return true;
}

// The multicast locators (the multicast addresses among them) as destinations; false when one
// fails the assertion.
bool COMMENDBeAssertReader_addMulticastDestinations(COMMENDBeAssertReader &r) {
    COMMENDBeRemoteReaderRO &readerRO = r.readerRO;
    const QAVNetioLocatorList *multicastList = r.info->multicastLocators;
    bool poolEmpty = false;
    for (uint32_t i = 0; multicastList != nullptr && i < multicastList->length; ++i) {
        const QAVNetioLocator *locator = &multicastList->locators[i];
        // A unicast address in the multicast list is passed over silently, as is a locator for
        // which the record has no room.
        if (!COMMENDBeWriter_isMulticastAddress(&locator->address) ||
            readerRO.multicastCount >= COMMEND_BE_REMOTE_READER_DESTINATION_MAX) {
            continue;
        }
        const int32_t n = readerRO.multicastCount;
        if (COMMENDBeWriter_addDestinationI(r.step, r.ro, r.writer.transportPriority, locator,
                                            &readerRO.multicastDestinations[n], &r.multicastMade[n],
                                            &poolEmpty, true)) {
            ++readerRO.multicastCount;
        } else {
            readerRO.multicastDestinations[n] = REDA_WEAK_REFERENCE_INVALID;
            // The order of the test matters: with an empty pool the locator was not even tried, so
            // it is not reported as unreachable and the assertion fails directly.
            if (poolEmpty || !COMMENDBeWriter_unreachableI(r.step, r.ro, r.writer.sampleListener,
                                                           r.remoteReaderGuid, locator)) {
                return false;
            }
        }
    }
    return true;
}

// The unicast locators as destinations; false when one fails the assertion.
bool COMMENDBeAssertReader_addUnicastDestinations(COMMENDBeAssertReader &r) {
    COMMENDBeRemoteReaderRO &readerRO = r.readerRO;
    const QAVNetioLocatorList *unicastList = r.info->unicastLocators;
    bool poolEmpty = false;
    // No room check is made here. assertRemoteReader has refused more than four locators, and this
    // runs only when unicastCount is still 0, so n stays within the record.
    for (uint32_t i = 0; i < unicastList->length; ++i) {
        const QAVNetioLocator *locator = &unicastList->locators[i];
        const int32_t n = readerRO.unicastCount;
        if (COMMENDBeWriter_addDestinationI(r.step, r.ro, r.writer.transportPriority, locator,
                                            &readerRO.unicastDestinations[n], &r.unicastMade[n], &poolEmpty,
                                            false)) {
            ++readerRO.unicastCount;
        } else {
            readerRO.unicastDestinations[n] = REDA_WEAK_REFERENCE_INVALID;
            if (locator->transport == VORN_TRANSPORT_CLASSID_SHMEM && !poolEmpty) {
                continue;  // a shared-memory peer on another host: not an error
            }
            if (poolEmpty || !COMMENDBeWriter_unreachableI(r.step, r.ro, r.writer.sampleListener,
                                                           r.remoteReaderGuid, locator)) {
                return false;
            }
        }
    }
    return true;
}

// The reader's destinations: the preferred locators, else its multicast and unicast ones (each
// kind only when no preferred locator gave one of it).
bool COMMENDBeAssertReader_addDestinations(COMMENDBeAssertReader &r) {
    if (!COMMENDBeAssertReader_addPreferredDestinations(r)) {
        return false;
    }
    // Taken before the other lists are used, because those raise the same counters. With one
    // preferred unicast locator and no preferred multicast one, the multicast list is still used
    // but the unicast list is ignored.
    const bool preferredMulticast = r.readerRO.multicastCount > 0;
    const bool preferredUnicast = r.readerRO.unicastCount > 0;
    if (!preferredMulticast && !COMMENDBeAssertReader_addMulticastDestinations(r)) {
        return false;
    }
    return preferredUnicast || COMMENDBeAssertReader_addUnicastDestinations(r);
}

// A new reader: the destinations, then the record. Destinations made for a reader whose record
// cannot be made are released again: no removeRemoteReader could find them.
COMMENDBeRemoteReaderRW *COMMENDBeAssertReader_makeReader(COMMENDBeAssertReader &r) {
    const char *methodName = r.step.methodName;
    // On failure readerRO still counts the destinations added before the failing one, and these
    // are released below.
    bool failed = !COMMENDBeAssertReader_addDestinations(r);
    // Logged without failing the assertion: a record without a unicast destination is still made,
    // for instance for a reader with multicast destinations alone.
    if (!failed && r.readerRO.unicastCount == 0) {
        COMMENDBeWriter_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_CREATION_FAILURE_s,
                            "reachable destination");
    }
    // Has to be set before the record is made, since readerRO is handed over as its read-only
    // area.
    r.readerRO.expectsInlineQos = r.info->expectsInlineQos ? 1 : 0;
    COMMENDBeRemoteReaderRW *readerRW = nullptr;
    int existed = 0;
    if (!failed) {
        readerRW = static_cast<COMMENDBeRemoteReaderRW *>(REDACursor_assertAndModifyReadWriteArea(
            r.readerCursor, nullptr, &existed, &r.readerWR, &r.readerKey, &r.readerRO, r.writerArea));
        // findWriter did not find the reader, so a record that exists by now is treated as a
        // failure and its content is left alone.
        if (readerRW == nullptr || existed) {
            COMMENDBeWriter_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_ASSERT_FAILURE_s,
                                COMMEND_BE_REMOTE_READER_TABLE_NAME);
            failed = true;
        }
    }
    if (failed) {
        COMMENDBeWriter_releaseDestinationsI(r.step, &r.readerRO);
        return nullptr;
    }
    // Starts the record from zero, then sets the fields whose empty value is a named constant. The
    // record is still claimed on return, as with claimKnownReader, so both ways continue with
    // updateReader.
    memset(readerRW, 0, sizeof(*readerRW));
    readerRW->filterIndex = COMMEND_FILTER_INDEX_NONE;
    for (int32_t i = 0; i < COMMEND_BE_REMOTE_READER_DESTINATION_MAX; ++i) {
        readerRW->unicastEncapsulationId[i] = COMMEND_BE_ENCAPSULATION_NONE;
    }
    return readerRW;
}

// Takes the information's separation, signature and filter (statistics start again), and keeps
// what the groups need of them.
void COMMENDBeAssertReader_updateReader(COMMENDBeAssertReader &r, COMMENDBeRemoteReaderRW *readerRW) {
    const COMMENDBeRemoteReaderInfo *info = r.info;
    // Has to be read before the next line replaces it. updateGroupSeparation needs the old value
    // to see whether this reader could have been the one that set the group's minimum. For a new
    // reader it is zero and is not looked at.
    r.previousSeparation = readerRW->minimumSeparation;
    readerRW->minimumSeparation = info->minimumSeparation;
    memcpy(readerRW->filterSignature, info->filterSignature, sizeof(readerRW->filterSignature));
    // Points into the record itself, so a copy of this structure would still refer to the
    // statistics of the original record.
    readerRW->statistics = &readerRW->statisticsBlock;
    memset(&readerRW->statisticsBlock, 0, sizeof(readerRW->statisticsBlock));
    // COMMEND_BE_FILTER_INDEX_UNCHANGED keeps the index stored earlier. For a new reader that is
    // COMMEND_FILTER_INDEX_NONE, set by makeReader.
    if (info->filterIndex != COMMEND_BE_FILTER_INDEX_UNCHANGED) {
        readerRW->filterIndex = info->filterIndex;
    }
    r.filterIndex = readerRW->filterIndex;
    r.separation = readerRW->minimumSeparation;
}

// A group just made for the destination d: empty, with the reader's separation, its job agent
// for an asynchronous writer, and the destination's locator for the status listener.
bool COMMENDBeAssertReader_initGroup(COMMENDBeAssertReader &r, int32_t d, COMMENDBeGroupRW *group,
                                     const REDAWeakReference &groupWR, QAVNetioLocator *locator) {
    COMMENDBeWriterService *service = r.step.service;
    COMMENDFacade *facade = service->facade;
    const COMMENDBeWriterRO *ro = r.ro;
    r.groupMade[d] = true;
    memset(group, 0, sizeof(*group));
    group->statistics = &group->statisticsBlock;
    group->minimumSeparation = r.separation;
    // The count carries the kind of the destination in its sign: +1 for the first unicast reader,
    // -1 for the first multicast one. Later readers add the same sign, so three multicast readers
    // give -3, and 0 means that nobody is left.
    group->readerCount = r.sign;
    group->encapsulationId = COMMEND_BE_ENCAPSULATION_NONE;
    // Zeroed memory is not the invalid reference, so the slots have to be set one by one after the
    // memset.
    for (REDAWeakReference &slot : group->readerSlots) {
        slot = REDA_WEAK_REFERENCE_INVALID;
    }
    group->encapsulationChooser = REDA_WEAK_REFERENCE_INVALID;
    // A token bucket marks the asynchronous writer mentioned above; without one the agent stays
    // null and removeGroup has none to remove.
    if (ro->tokenBucket != nullptr) {
        unsigned char agentKey[QAVEventJobDispatcher_KEY_SIZE];
        // The key is the service pointer followed directly by the group's weak reference; the rest
        // stays zero. QAVEventJobDispatcher_KEY_SIZE must have room for both.
        memset(agentKey, 0, sizeof(agentKey));
        memcpy(agentKey, &service, sizeof(service));
        memcpy(agentKey + sizeof(service), &groupWR, sizeof(groupWR));
        group->agent = QAVEventJobDispatcher_assertAgent(
            facade->jobDispatcher, ro->tokenBucket, ro->agentThread, COMMENDBeWriterService_agentFunction,
            agentKey, nullptr, r.step.worker);
        if (group->agent == nullptr) {
            COMMENDBeWriter_log(QAVLog_LEVEL_ERROR, r.step.methodName, &QAVLOG_ANY_FAILURE_s,
                                "assert job agent");
            return false;
        }
    }
    // Only a group just made gets its locator filled in, which is enough because assertGroup reads
    // it for such groups alone.
    if (!QAVNetioSender_getLocatorFromWR(facade->sender, locator, &r.destinations[d], r.step.worker)) {
        COMMENDBeWriter_log(QAVLog_LEVEL_ERROR, r.step.methodName, &QAVLOG_ANY_FAILURE_s, "getLocatorFromWR");
        return false;
    }
    return true;
}

// A group that existed: its separation lowered to the reader's, or computed again over its
// readers when the reader's old separation was the group's.
bool COMMENDBeAssertReader_updateGroupSeparation(COMMENDBeAssertReader &r, int32_t d,
                                                 COMMENDBeGroupRW *group) {
    // A smaller value can be taken over directly, because the group's value is the minimum over
    // its readers. Raising it needs a walk over the readers, since another one may hold the old
    // minimum.
    if (QAVClockTime_compare(&group->minimumSeparation, &r.separation) > 0) {
        // Say the group is at 50 ms and the reader now asks for 20 ms: the group takes 20 ms
        // without looking at the other readers.
        group->minimumSeparation = r.separation;
    } else if (r.known && QAVClockTime_compare(&group->minimumSeparation, &r.previousSeparation) == 0) {
        // Say the group is at 10 ms with readers at 10 ms and 50 ms, and the first changes to 80
        // ms. Its old value equals the group's, so the walk runs and gives 50 ms. The reader's
        // record already holds 80 ms by then.
        QAVClockTime minimum = group->minimumSeparation;
        if (!COMMENDBeWriterService_calculateMinMs(r.step.service, r.step.worker, &minimum, r.writerKey,
                                                   &r.destinations[d])) {
            COMMENDBeWriter_log(QAVLog_LEVEL_ERROR, r.step.methodName, &QAVLOG_ANY_FAILURE_s,
                                "calculateMinMs");
            return false;
        }
        group->minimumSeparation = minimum;
    }
    return true;
}

// A group made (+1) or removed (-1) is counted in the writer's record; the caller holds the
// writer's area through the group's record, so this claim only re-enters it. A group made
// takes the numbers the hand-off shortcut kept.
bool COMMENDBeWriter_countGroupI(const COMMENDBeWriterServiceStep &step, REDACursor *writerCursor,
                                 int32_t change) {
    COMMENDBeWriterRW *rw = static_cast<COMMENDBeWriterRW *>(REDACursor_modifyReadWriteArea(writerCursor));
    if (rw == nullptr) {
        COMMENDBeWriter_log(QAVLog_LEVEL_ERROR, step.methodName, &REDA_TABLE_MODIFY_FAILURE_s,
                            COMMEND_BE_WRITER_TABLE_NAME);
        return false;
    }
    rw->groupCount += change;
    // Only an added group takes the kept numbers over; a removal just lowers the count.
    if (change > 0) {
        // What the writes without a reader kept goes to the record before the group can be sent to.
        const COMMENDBeWriterRO *ro =
            static_cast<const COMMENDBeWriterRO *>(REDACursor_getReadOnlyArea(writerCursor));
        COMMENDBeWriterShortcut_giveKept(ro != nullptr ? ro->shortcut : nullptr, rw);
    }
    REDACursor_finishReadWriteArea(writerCursor);
    return true;
}

// Lists the reader in one of the group's slots: the readers that expect inline QoS first.
void COMMENDBeAssertReader_listReader(const COMMENDBeAssertReader &r, COMMENDBeGroupRW *group) {
    if (r.readerRO.expectsInlineQos) {
        // Shifts the used slots up by one to free slot 0: {A, B} becomes {C, A, B} for a new
        // reader C. Running from the top down keeps a slot from being overwritten before it is
        // copied. The caller has checked that one more slot fits.
        for (int32_t i = group->slotCount; i > 0; --i) {
            group->readerSlots[i] = group->readerSlots[i - 1];
        }
        group->readerSlots[0] = r.readerWR;
        ++group->inlineQosReaderCount;
    } else {
        group->readerSlots[group->slotCount] = r.readerWR;
    }
    ++group->slotCount;
    // Indexes outside 0 to 31 do not count as filtered, among them the reader without a filter.
    if (r.filterIndex >= 0 && r.filterIndex <= 31) {
        ++group->filteredReaderCount;
    }
}

// The group of the destination d: made (a new reader) or found, its separation and readers
// brought up to date; a new group reported to the status listener.
bool COMMENDBeAssertReader_assertGroup(COMMENDBeAssertReader &r, int32_t d) {
    const char *methodName = r.step.methodName;
    COMMENDBeGroupKey &key = r.groupKeys[d];
    // The key is written into r.groupKeys[d], where chooseGroupEncapsulation picks it up later.
    if (!COMMENDBeWriter_groupKeyOfI(r.step, r.writerKey, &r.destinations[d], &key)) {
        return false;
    }
    COMMENDBeGroupRW *group = nullptr;
    REDAWeakReference groupWR = REDA_WEAK_REFERENCE_INVALID;
    int existed = 0;
    // A known reader has joined its groups before, so a group that is missing now is a failure and
    // none is made for it. For a new reader the group may already exist through another reader at
    // the same destination.
    if (r.known) {
        existed = REDACursor_gotoKeyEqual(r.groupCursor, nullptr, &key);
        group = existed ? static_cast<COMMENDBeGroupRW *>(REDACursor_modifyReadWriteArea(r.groupCursor))
                        : nullptr;
    } else {
        group = static_cast<COMMENDBeGroupRW *>(REDACursor_assertAndModifyReadWriteArea(
            r.groupCursor, nullptr, &existed, &groupWR, &key, nullptr, r.writerArea));
    }
    if (group == nullptr) {
        COMMENDBeWriter_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_ASSERT_FAILURE_s,
                            COMMEND_BE_GROUP_TABLE_NAME);
        return false;
    }
    QAVNetioLocator locator;
    // Not reached by a known reader, whose missing group has returned above. groupWR is therefore
    // valid here, as the assert call for a new reader has filled it.
    if (!existed) {
        // Counted as soon as its record exists: a group whose set-up fails below stays in the
        // table, and writes must keep walking to it as they always did.
        if (!COMMENDBeWriter_countGroupI(r.step, r.writerCursor, +1) ||
            !COMMENDBeAssertReader_initGroup(r, d, group, groupWR, &locator)) {
            return false;
        }
    } else {
        if (!COMMENDBeAssertReader_updateGroupSeparation(r, d, group)) {
            return false;
        }
        // A known reader was counted when it was first asserted; counting it again would keep the
        // group alive after its last reader had left.
        if (!r.known) {
            group->readerCount += r.sign;
        }
    }
    // Only unicast readers are listed by name. When the slots are full the reader is still part of
    // readerCount, so slotCount can be smaller than the number of readers.
    if (!r.known && r.sign > 0 && group->slotCount < COMMEND_BE_GROUP_READER_SLOT_MAX) {
        COMMENDBeAssertReader_listReader(r, group);
    }
    // The claim on the group ends before the listener is called, so the callback does not run
    // inside it.
    REDACursor_finishReadWriteArea(r.groupCursor);
    COMMENDWriterStatusListener *statusListener = r.writer.statusListener;
    if (r.groupMade[d] && statusListener != nullptr && statusListener->onNewWriterLocatorPair != nullptr) {
        statusListener->onNewWriterLocatorPair(statusListener, &r.ro->writerGuid, r.writerKey, &locator,
                                               r.step.worker);
    }
    return true;
}

// One group per destination the reader is reached through.
bool COMMENDBeAssertReader_assertGroups(COMMENDBeAssertReader &r, COMMENDCursorGuard &guard) {
    // Chooses the kind of destination the reader joins groups for and sets sign to match.
    // Destinations of the other kind stay in readerRO and are released on removal.
    r.destinations = COMMENDBeRemoteReaderRO_destinations(&r.readerRO, &r.destinationCount, &r.sign);
    r.made = r.sign < 0 ? r.multicastMade : r.unicastMade;
    r.groupCursor =
        COMMENDBeWriter_startCursor(guard, r.step.service->groupCursorPerWorker[0],
                                    COMMEND_BE_GROUP_TABLE_NAME, true, r.step.methodName, r.step.worker);
    if (r.groupCursor == nullptr) {
        return false;
    }
    for (int32_t d = 0; d < r.destinationCount; ++d) {
        // Such an entry gets neither a group nor a usable group key, so chooseEncapsulations has
        // to skip it by the same test.
        if (!COMMENDBeWriter_isValidDestination(&r.destinations[d])) {
            continue;
        }
        if (!COMMENDBeAssertReader_assertGroup(r, d)) {
            return false;
        }
    }
    return true;
}

// A record per (reader, destination) with the transport classes and encapsulations the
// destination was made with: the candidates when a group's encapsulation is elected again.
bool COMMENDBeAssertReader_recordDestinations(COMMENDBeAssertReader &r, COMMENDCursorGuard &guard) {
    r.wrgCursor = COMMENDBeWriter_startCursor(guard, r.step.service->writerReaderGroupCursorPerWorker,
                                              COMMEND_BE_WRITER_READER_GROUP_TABLE_NAME, true,
                                              r.step.methodName, r.step.worker);
    if (r.wrgCursor == nullptr) {
        return false;
    }
    // These records have to be in place before chooseEncapsulations runs, as an election walks
    // them and must count the new reader too.
    for (int32_t d = 0; d < r.destinationCount; ++d) {
        COMMENDKeyUIntTwoWeakReferences key;
        memset(&key, 0, sizeof(key));
        key.first = r.writerKey;
        key.reference1 = r.readerWR;
        key.reference2 = r.destinations[d];
        const COMMENDBeWriterDestinationMade &made = r.made[d];
        COMMENDBeWriterReaderGroupRW record;
        memset(&record, 0, sizeof(record));
        record.transportClassCount = made.transportClassCount;
        memcpy(record.transportClasses, made.transportClasses, sizeof(made.transportClasses));
        record.encapsulationCount = made.encapsulationCount;
        memcpy(record.encapsulations, made.encapsulations, sizeof(made.encapsulations));
        int existed = 0;
        // The reader is new, so a record already there for the pair is treated as a failure.
        if (!REDACursor_assertRecordWithReadWriteArea(r.wrgCursor, nullptr, &existed, nullptr, &key, nullptr,
                                                      &record, r.writerArea) ||
            existed) {
            COMMENDBeWriter_log(QAVLog_LEVEL_ERROR, r.step.methodName, &QAVLOG_ASSERT_FAILURE_s,
                                COMMEND_BE_WRITER_READER_GROUP_TABLE_NAME);
            return false;
        }
    }
    return true;
}

// A group without an encapsulation takes the first of the destination's that a transport of
// the writer reaching it carries.
bool COMMENDBeAssertReader_chooseFirstEncapsulation(const COMMENDBeAssertReader &r,
                                                    const COMMENDBeWriterDestinationMade &destination,
                                                    COMMENDBeGroupRW *group) {
    const COMMENDBeWriterRO *ro = r.ro;
    // The destination's ids form the outer loop, so its order decides, not the order of the
    // writer's transports. If the destination lists {3, 1} and a transport that reaches it carries
    // {1, 3}, the group takes 3.
    for (int32_t l = 0; l < destination.encapsulationCount; ++l) {
        for (int32_t t = 0; t < ro->transportEncapsulationCount; ++t) {
            const COMMENDTransportEncapsulationInfo &entry = ro->transportEncapsulations[t];
            // A transport that carries the id but does not reach this destination must not decide
            // the choice.
            if (entry.transport == nullptr ||
                !COMMENDBeWriter_hasClass(destination.transportClasses, destination.transportClassCount,
                                          entry.transport->property->classid)) {
                continue;
            }
            const int32_t ids = entry.encapsulationCount < COMMEND_TRANSPORT_ENCAPSULATION_ID_MAX
                                    ? entry.encapsulationCount
                                    : COMMEND_TRANSPORT_ENCAPSULATION_ID_MAX;
            if (COMMENDBeWriter_hasId(entry.encapsulations, ids, destination.encapsulations[l])) {
                group->encapsulationId = destination.encapsulations[l];
                // The reader being asserted is the first user; chooseGroupEncapsulation recognises
                // the value 1 and records it as the chooser.
                group->encapsulationUsers = 1;
                return true;
            }
        }
    }
    return false;
}

// The encapsulation the reader takes at its unicast destination d (index: its position among
// the writer's, kept when found).
void COMMENDBeAssertReader_setReaderEncapsulation(COMMENDBeAssertReader &r, int32_t d,
                                                  uint16_t encapsulationId, int32_t index) {
    // Multicast destinations have no such entry in the reader's record, so nothing is stored for
    // them. The reader cursor is placed again because the record was released before the groups
    // were handled.
    if (r.sign > 0 && REDACursor_gotoKeyEqual(r.readerCursor, nullptr, &r.readerKey)) {
        COMMENDBeRemoteReaderRW *rw =
            static_cast<COMMENDBeRemoteReaderRW *>(REDACursor_modifyReadWriteArea(r.readerCursor));
        if (rw != nullptr) {
            rw->unicastEncapsulationId[d] = encapsulationId;
            // A negative index means that the id was not found among the writer's encapsulations;
            // the stored position then stays as it was.
            if (index >= 0) {
                rw->unicastEncapsulationIndex[d] = index;
            }
            REDACursor_finishReadWriteArea(r.readerCursor);
        }
    }
}

// The group of the destination d keeps its encapsulation when the destination takes it, else
// elects one again, or takes the destination's first when it had none. A destination left
// without one is unreachable: false when the listener wants the assertion to fail.
bool COMMENDBeAssertReader_chooseGroupEncapsulation(COMMENDBeAssertReader &r, int32_t d) {
    const char *methodName = r.step.methodName;
    if (!REDACursor_gotoKeyEqual(r.groupCursor, nullptr, &r.groupKeys[d])) {
        COMMENDBeWriter_log(QAVLog_LEVEL_ERROR, methodName, &REDA_TABLE_GOTO_KEY_FAILURE_s, "groupKey");
        return false;
    }
    COMMENDBeGroupRW *group = static_cast<COMMENDBeGroupRW *>(REDACursor_modifyReadWriteArea(r.groupCursor));
    if (group == nullptr) {
        COMMENDBeWriter_log(QAVLog_LEVEL_ERROR, methodName, &REDA_TABLE_MODIFY_FAILURE_s,
                            COMMEND_BE_GROUP_TABLE_NAME);
        return false;
    }
    const COMMENDBeWriterDestinationMade &destination = r.made[d];
    bool chosen = false;
    // Three cases: an empty group takes the destination's first usable id, a group whose id the
    // destination lists gains a user, and otherwise an election looks for an id that suits all
    // readers there.
    if (group->encapsulationId == COMMEND_BE_ENCAPSULATION_NONE) {
        chosen = COMMENDBeAssertReader_chooseFirstEncapsulation(r, destination, group);
    } else if (COMMENDBeWriter_hasId(destination.encapsulations, destination.encapsulationCount,
                                     group->encapsulationId)) {
        ++group->encapsulationUsers;
        chosen = true;
    } else {
        COMMENDBeWriter_electEncapsulationI(r.wrgCursor, r.writerKey, &r.destinations[d], group);
        // The election may leave the group as it was, so success shows only in whether the group's
        // id is now one the destination lists.
        chosen = COMMENDBeWriter_hasId(destination.encapsulations, destination.encapsulationCount,
                                       group->encapsulationId);
    }
    if (!chosen) {
        // The claim ends before the reader's record is changed and the listener is asked; group
        // must not be used after this.
        REDACursor_finishReadWriteArea(r.groupCursor);
        COMMENDBeAssertReader_setReaderEncapsulation(r, d, COMMEND_BE_ENCAPSULATION_NONE, 0);
        QAVNetioLocator locator;
        // If the locator cannot be had from the sender, there is nothing to show the listener, and
        // the assertion goes on as if it had agreed.
        if (QAVNetioSender_getLocatorFromWR(r.step.service->facade->sender, &locator, &r.destinations[d],
                                            r.step.worker) &&
            !COMMENDBeWriter_unreachableI(r.step, r.ro, r.writer.sampleListener, r.remoteReaderGuid,
                                          &locator)) {
            return false;
        }
        return true;
    }
    // The count is 1 only just after chooseFirstEncapsulation: a further user makes it at least 2,
    // and an election needs more users than before. The chooser is therefore the reader whose
    // destination gave the id.
    if (group->encapsulationUsers == 1) {
        group->encapsulationChooser = r.readerWR;
    }
    const int32_t index = COMMENDBeWriterRO_encapsulationIndex(r.ro, group->encapsulationId);
    // An id that is not among the writer's falls back to position 0 for the group, while the
    // reader's own stored position is left unchanged.
    group->encapsulationIndex = index >= 0 ? index : 0;
    // Copied out because the group's area is released on the next line and must not be read
    // afterwards.
    const uint16_t encapsulationId = group->encapsulationId;
    REDACursor_finishReadWriteArea(r.groupCursor);
    COMMENDBeAssertReader_setReaderEncapsulation(r, d, encapsulationId, index);
    return true;
}

// The encapsulation of each destination's group.
bool COMMENDBeAssertReader_chooseEncapsulations(COMMENDBeAssertReader &r) {
    for (int32_t d = 0; d < r.destinationCount; ++d) {
        if (!COMMENDBeWriter_isValidDestination(&r.destinations[d])) {
            continue;
        }
        if (!COMMENDBeAssertReader_chooseGroupEncapsulation(r, d)) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool COMMENDBeWriterService_assertRemoteReader(COMMENDWriterService *serviceIn,
                                               const REDAWeakReference *writerWR, void *,
                                               const MIGGuid *remoteReaderGuid, const COMMENDPresHandle *,
                                               const void *description, REDAWorker *worker) {
    const char *const METHOD_NAME = "COMMENDBeWriterService_assertRemoteReader";
    COMMENDBeWriterService *service = COMMENDBeWriterService_of(serviceIn);
    const COMMENDBeRemoteReaderInfo *info = static_cast<const COMMENDBeRemoteReaderInfo *>(description);
    // The limits of four unicast locators and one multicast locator protect the arrays of the
    // reader's record; addUnicastDestinations relies on the first one. The multicast list may be
    // null, the unicast list may be empty but not null.
    if (service == nullptr || writerWR == nullptr || remoteReaderGuid == nullptr || info == nullptr ||
        info->unicastLocators == nullptr || info->unicastLocators->length > 4 ||
        (info->multicastLocators != nullptr && info->multicastLocators->length > 1)) {
        COMMENDBeWriter_preconditionFailed(METHOD_NAME);
        return false;
    }
    COMMENDBeAssertReader r;
    r.step = {service, METHOD_NAME, worker};
    r.info = info;
    r.remoteReaderGuid = remoteReaderGuid;
    COMMENDCursorGuard guard;
    if (!COMMENDBeAssertReader_findWriter(r, guard, writerWR)) {
        return false;
    }
    // Both ways return the reader's record claimed, or null after logging the failure, so the
    // update below treats known and new readers alike.
    COMMENDBeRemoteReaderRW *readerRW =
        r.known ? COMMENDBeAssertReader_claimKnownReader(r) : COMMENDBeAssertReader_makeReader(r);
    if (readerRW == nullptr) {
        return false;
    }
    COMMENDBeAssertReader_updateReader(r, readerRW);
    // The groups below may recompute their separation over all readers, this one included.
    REDACursor_finishReadWriteArea(r.readerCursor);
    // From here on the reader has its record, through which removeRemoteReader can find its
    // destinations, so a failing step does not release them itself.
    if (!COMMENDBeAssertReader_assertGroups(r, guard)) {
        return false;
    }
    if (r.known) {
        return true;  // a known reader keeps its destinations and their encapsulations
    }
    // The order is needed: the records written by the first call are the candidates that an
    // election in the second call reads.
    return COMMENDBeAssertReader_recordDestinations(r, guard) &&
           COMMENDBeAssertReader_chooseEncapsulations(r);
}

namespace {

// ---- removing a remote reader: the steps of COMMENDBeWriterService_removeRemoteReader ----

// What the steps of one removal share; lives on the caller's stack for the call.
struct COMMENDBeRemoveReader {
    COMMENDBeWriterServiceStep step;
    uint32_t writerKey;
    REDACursor *writerCursor = nullptr;
    REDACursor *readerCursor = nullptr;  // locked
    REDACursor *groupCursor = nullptr;   // locked
    const COMMENDBeWriterRO *ro = nullptr;
    // Used for the status listener, which has to be told when a group goes.
    COMMENDBeWriterRW writer;  // a copy, up to its statistics
    // The removed reader's areas (read-write up to its statistics) and reference.
    REDAWeakReference readerWR = REDA_WEAK_REFERENCE_INVALID;
    // Copies of the reader's areas, because its record is removed before the groups are visited
    // and the destinations are released.
    COMMENDBeRemoteReaderRO readerRO;
    COMMENDBeRemoteReaderRW readerRW;
    const REDAWeakReference *destinations = nullptr;  // into readerRO
    int32_t destinationCount = 0;
    int32_t sign = 0;  // -1: multicast, +1: unicast
};

// Starts the writer cursor and the locked reader cursor, goes to the writer and copies its
// read-write area.
bool COMMENDBeRemoveReader_findWriter(COMMENDBeRemoveReader &r, COMMENDCursorGuard &guard) {
    const COMMENDBeWriterServiceStep &step = r.step;
    r.writerCursor =
        COMMENDBeWriter_startCursor(guard, step.service->writerCursorPerWorker[0],
                                    COMMEND_BE_WRITER_TABLE_NAME, false, step.methodName, step.worker);
    // The reader cursor is started only if the writer cursor was, so one null test below covers
    // both failures.
    r.readerCursor = r.writerCursor == nullptr
                         ? nullptr
                         : COMMENDBeWriter_startCursor(guard, step.service->remoteReaderCursorPerWorker[0],
                                                       COMMEND_BE_REMOTE_READER_TABLE_NAME, true,
                                                       step.methodName, step.worker);
    if (r.readerCursor == nullptr) {
        return false;
    }
    char text[REDAOrderedDataType_TO_STRING_UINT5_ROOM];
    REDATextBuffer buffer = {(int32_t)sizeof(text), text};
    if (!REDACursor_gotoKeyEqual(r.writerCursor, nullptr, &r.writerKey)) {
        COMMENDBeWriter_log(QAVLog_LEVEL_ERROR, step.methodName, &REDA_TABLE_GOTO_KEY_FAILURE_s,
                            REDAOrderedDataType_toStringUInt(&r.writerKey, &buffer));
        return false;
    }
    r.ro = static_cast<const COMMENDBeWriterRO *>(REDACursor_getReadOnlyArea(r.writerCursor));
    return COMMENDBeWriter_copyWriterI(r.writerCursor, &r.writer, step.methodName);
}

// Copies the reader's areas and reference out of its record, then removes the record.
bool COMMENDBeRemoveReader_removeRecord(COMMENDBeRemoveReader &r, const MIGGuid *remoteReaderGuid) {
    const char *methodName = r.step.methodName;
    const COMMENDBeRemoteReaderKey readerKey = COMMENDBeWriter_remoteReaderKey(r.writerKey, remoteReaderGuid);
    if (!REDACursor_gotoKeyEqual(r.readerCursor, nullptr, &readerKey)) {
        char text[REDAOrderedDataType_TO_STRING_UINT5_ROOM];
        REDATextBuffer buffer = {(int32_t)sizeof(text), text};
        COMMENDBeWriter_log(QAVLog_LEVEL_ERROR, methodName, &REDA_TABLE_GOTO_KEY_FAILURE_s,
                            REDAOrderedDataType_toStringUInt5(&readerKey, &buffer));
        return false;
    }
    // Must be copied before the record is removed: the destinations, the separation, the filter
    // index and the reference are still needed to leave the groups.
    r.readerRO = *static_cast<const COMMENDBeRemoteReaderRO *>(REDACursor_getReadOnlyArea(r.readerCursor));
    if (!REDACursor_getWeakReference(r.readerCursor, nullptr, &r.readerWR) ||
        !REDACursor_copyReadWriteArea(r.readerCursor, nullptr, &r.readerRW,
                                      (int32_t)offsetof(COMMENDBeRemoteReaderRW, statisticsBlock), 0, 0)) {
        COMMENDBeWriter_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_ANY_FAILURE_s, "failed to get remoteWR");
        return false;
    }
    // The record goes before the groups are visited. When leaveGroup computes a separation again,
    // the walk over the readers then no longer meets this one.
    if (!REDACursor_removeRecord(r.readerCursor, nullptr, nullptr)) {
        COMMENDBeWriter_log(QAVLog_LEVEL_ERROR, methodName, &REDA_TABLE_REMOVE_RECORD_FAILURE_s,
                            COMMEND_BE_REMOTE_READER_TABLE_NAME);
        return false;
    }
    return true;
}

// The group (claimed) of the destination d had the reader as its last: its job agent goes,
// then the record, and the status listener hears of it.
bool COMMENDBeRemoveReader_removeGroup(COMMENDBeRemoveReader &r, int32_t d, COMMENDBeGroupRW *group) {
    const char *methodName = r.step.methodName;
    COMMENDFacade *facade = r.step.service->facade;
    // The agent goes first, and the group is not removed if that fails, so no agent is left behind
    // for a record that is gone.
    if (group->agent != nullptr) {
        if (!QAVEventJobDispatcher_removeAgent(facade->jobDispatcher, group->agent, r.step.worker)) {
            COMMENDBeWriter_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_ANY_FAILURE_s, "remove job agent");
            return false;
        }
        group->agent = nullptr;
    }
    QAVNetioLocator locator;
    // The locator has to be read now, while the sender still has the destination; the listener
    // gets it after the group's record has been removed.
    if (!QAVNetioSender_getLocatorFromWR(facade->sender, &locator, &r.destinations[d], r.step.worker)) {
        COMMENDBeWriter_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_ANY_FAILURE_s, "getLocatorFromWR");
        return false;
    }
    if (!COMMENDBeWriter_countGroupI(r.step, r.writerCursor, -1)) {
        return false;
    }
    // Ends the claim taken in claimGroupI before the record is removed; group must not be used
    // after this.
    REDACursor_finishReadWriteArea(r.groupCursor);
    if (!REDACursor_removeRecord(r.groupCursor, nullptr, nullptr)) {
        COMMENDBeWriter_log(QAVLog_LEVEL_ERROR, methodName, &REDA_TABLE_REMOVE_RECORD_FAILURE_s,
                            COMMEND_BE_GROUP_TABLE_NAME);
        return false;
    }
    COMMENDWriterStatusListener *statusListener = r.writer.statusListener;
    if (statusListener != nullptr && statusListener->onDeletedWriterLocatorPair != nullptr) {
        statusListener->onDeletedWriterLocatorPair(statusListener, &r.ro->writerGuid, r.writerKey, &locator,
                                                   r.step.worker);
    }
    return true;
}

// Takes the reader out of the group of the destination d: the group goes with its last reader;
// else its separation is computed again when the reader's could have been its minimum, and the
// reader no longer uses its encapsulation.
bool COMMENDBeRemoveReader_leaveGroup(COMMENDBeRemoveReader &r, int32_t d) {
    COMMENDBeGroupRW *group =
        COMMENDBeWriter_claimGroupI(r.step, r.groupCursor, r.writerKey, &r.destinations[d]);
    if (group == nullptr) {
        return false;
    }
    COMMENDBeWriterService_removeReaderFromGroupSlots(group, &r.readerRW, &r.readerWR);
    // readerCount carries the kind in its sign, so one test serves both: 1 equals +1 for the last
    // unicast reader, -1 equals -1 for the last multicast one. With three multicast readers, -3 is
    // not -1, and the count becomes -2.
    const bool last = group->readerCount == r.sign;
    group->readerCount -= r.sign;
    if (last) {
        return COMMENDBeRemoveReader_removeGroup(r, d, group);
    }
    // The group's value is the minimum of its readers, so a leaving reader with a larger one
    // cannot have set it. With the group at 10 ms, a reader at 50 ms leaves without a walk, while
    // one at 10 ms starts it, since another reader may or may not ask for 10 ms too.
    if (QAVClockTime_compare(&group->minimumSeparation, &r.readerRW.minimumSeparation) >= 0) {
        QAVClockTime minimum = group->minimumSeparation;
        if (!COMMENDBeWriterService_calculateMinMs(r.step.service, r.step.worker, &minimum, r.writerKey,
                                                   &r.destinations[d])) {
            COMMENDBeWriter_log(QAVLog_LEVEL_ERROR, r.step.methodName, &QAVLOG_ANY_FAILURE_s,
                                "calculateMinMs");
            return false;
        }
        group->minimumSeparation = minimum;
    }
    if (group->encapsulationId != COMMEND_BE_ENCAPSULATION_NONE && --group->encapsulationUsers <= 0) {
        group->encapsulationUsers = 0;
        // With no users left the group has no encapsulation again, and the next new reader chooses
        // one as for a group just made.
        group->encapsulationId = COMMEND_BE_ENCAPSULATION_NONE;
    }
    REDACursor_finishReadWriteArea(r.groupCursor);
    return true;
}

// Removes the reader's (reader, destination) records.
bool COMMENDBeRemoveReader_removeDestinationRecords(COMMENDBeRemoveReader &r, COMMENDCursorGuard &guard) {
    const char *methodName = r.step.methodName;
    REDACursor *wrgCursor = COMMENDBeWriter_startCursor(
        guard, r.step.service->writerReaderGroupCursorPerWorker, COMMEND_BE_WRITER_READER_GROUP_TABLE_NAME,
        true, methodName, r.step.worker);
    if (wrgCursor == nullptr) {
        return false;
    }
    // The reader's reference with the lowest destination reference, so the search finds the first
    // of this reader's records.
    COMMENDKeyUIntTwoWeakReferences first;
    memset(&first, 0, sizeof(first));
    first.first = r.writerKey;
    first.reference1 = r.readerWR;
    first.reference2 = {nullptr, INT32_MIN, 0};
    if (!REDACursor_gotoKeyLargerOrEqual(wrgCursor, nullptr, &first)) {
        COMMENDBeWriter_log(QAVLog_LEVEL_ERROR, methodName, &REDA_TABLE_GOTO_KEY_FAILURE_s, "readerGroupKey");
        return false;
    }
    do {
        const COMMENDKeyUIntTwoWeakReferences *key =
            static_cast<const COMMENDKeyUIntTwoWeakReferences *>(REDACursor_getKey(wrgCursor));
        // The records of one reader lie together in key order; the first one of another reader or
        // writer means that they are all gone.
        if (key->first != r.writerKey || !COMMENDBeWriter_sameReference(&key->reference1, &r.readerWR)) {
            break;
        }
        // After a removal the search starts again from the same key instead of stepping on from
        // the removed record, and finds the reader's next record until none is left.
        if (!REDACursor_removeRecord(wrgCursor, nullptr, nullptr)) {
            COMMENDBeWriter_log(QAVLog_LEVEL_ERROR, methodName, &REDA_TABLE_REMOVE_RECORD_FAILURE_s,
                                COMMEND_BE_WRITER_READER_GROUP_TABLE_NAME);
            return false;
        }
    } while (REDACursor_gotoKeyLargerOrEqual(wrgCursor, nullptr, &first));
    return true;
}

// The reader leaves the group of each of its destinations; its (reader, destination) records go.
bool COMMENDBeRemoveReader_leaveGroups(COMMENDBeRemoveReader &r, COMMENDCursorGuard &guard) {
    for (int32_t d = 0; d < r.destinationCount; ++d) {
        if (!COMMENDBeRemoveReader_leaveGroup(r, d)) {
            return false;
        }
    }
    return COMMENDBeRemoveReader_removeDestinationRecords(r, guard);
}

}  // namespace

bool COMMENDBeWriterService_removeRemoteReader(COMMENDWriterService *serviceIn, uint32_t writerKey,
                                               const MIGGuid *remoteReaderGuid, REDAWorker *worker) {
    const char *const METHOD_NAME = "COMMENDBeWriterService_removeRemoteReader";
    COMMENDBeWriterService *service = COMMENDBeWriterService_of(serviceIn);
    if (service == nullptr || remoteReaderGuid == nullptr || worker == nullptr) {
        COMMENDBeWriter_preconditionFailed(METHOD_NAME);
        return false;
    }
    COMMENDBeRemoveReader r;
    r.step = {service, METHOD_NAME, worker};
    r.writerKey = writerKey;
    COMMENDCursorGuard guard;
    if (!COMMENDBeRemoveReader_findWriter(r, guard) ||
        !COMMENDBeRemoveReader_removeRecord(r, remoteReaderGuid)) {
        return false;
    }
    // Applied to the copied read-only area, this makes the same choice as assertion did, so the
    // groups visited are the ones the reader joined.
    r.destinations = COMMENDBeRemoteReaderRO_destinations(&r.readerRO, &r.destinationCount, &r.sign);
    r.groupCursor = COMMENDBeWriter_startCursor(guard, service->groupCursorPerWorker[0],
                                                COMMEND_BE_GROUP_TABLE_NAME, true, METHOD_NAME, worker);
    if (r.groupCursor == nullptr) {
        return false;
    }
    // A reader without a usable first destination has joined no group, so just its destinations
    // remain to be released.
    if (r.destinationCount > 0 && COMMENDBeWriter_isValidDestination(&r.destinations[0]) &&
        !COMMENDBeRemoveReader_leaveGroups(r, guard)) {
        return false;
    }
    // Comes last because leaving the groups still needs the destinations at the sender, for the
    // message size in the group key and for the locator shown to the listener.
    COMMENDBeWriter_releaseDestinationsI(r.step, &r.readerRO);
    return true;
}

// Takes the reader out of the slots of its groups and clears its filter index. The reader stays
// matched: its record, its destinations and its part in readerCount are left alone.
bool COMMENDBeWriterService_invalidateRemoteFilterPolicy(COMMENDWriterService *serviceIn, uint32_t writerKey,
                                                         const MIGGuid *remoteReaderGuid,
                                                         REDAWorker *worker) {
    const char *const METHOD_NAME = "COMMENDBeWriterService_invalidateRemoteFilterPolicy";
    COMMENDBeWriterService *service = COMMENDBeWriterService_of(serviceIn);
    if (service == nullptr || remoteReaderGuid == nullptr || worker == nullptr) {
        COMMENDBeWriter_preconditionFailed(METHOD_NAME);
        return false;
    }
    const COMMENDBeWriterServiceStep step = {service, METHOD_NAME, worker};
    COMMENDCursorGuard guard;
    REDACursor *readerCursor =
        COMMENDBeWriter_startCursor(guard, service->remoteReaderCursorPerWorker[0],
                                    COMMEND_BE_REMOTE_READER_TABLE_NAME, true, METHOD_NAME, worker);
    if (readerCursor == nullptr) {
        return false;
    }
    const COMMENDBeRemoteReaderKey readerKey = COMMENDBeWriter_remoteReaderKey(writerKey, remoteReaderGuid);
    if (!REDACursor_gotoKeyEqual(readerCursor, nullptr, &readerKey)) {
        char text[REDAOrderedDataType_TO_STRING_UINT5_ROOM];
        REDATextBuffer buffer = {(int32_t)sizeof(text), text};
        COMMENDBeWriter_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_GOTO_KEY_FAILURE_s,
                            REDAOrderedDataType_toStringUInt5(&readerKey, &buffer));
        return false;
    }
    REDAWeakReference readerWR = REDA_WEAK_REFERENCE_INVALID;
    const COMMENDBeRemoteReaderRO *readerRO =
        static_cast<const COMMENDBeRemoteReaderRO *>(REDACursor_getReadOnlyArea(readerCursor));
    COMMENDBeRemoteReaderRW *readerRW =
        static_cast<COMMENDBeRemoteReaderRW *>(REDACursor_modifyReadWriteArea(readerCursor));
    if (readerRW == nullptr || !REDACursor_getWeakReference(readerCursor, nullptr, &readerWR)) {
        COMMENDBeWriter_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ANY_FAILURE_s, "get remoteWR failed");
        return false;
    }
    int32_t destinationCount = 0, sign = 0;
    // Points into the reader's record, not into a copy, which holds because this method does not
    // remove the record or move the reader cursor while it visits the groups.
    const REDAWeakReference *destinations =
        COMMENDBeRemoteReaderRO_destinations(readerRO, &destinationCount, &sign);
    // Without a usable destination there is no group that lists the reader, and the call succeeds
    // with the filter index unchanged.
    if (destinationCount == 0 || !COMMENDBeWriter_isValidDestination(&destinations[0])) {
        return true;
    }
    REDACursor *groupCursor = COMMENDBeWriter_startCursor(
        guard, service->groupCursorPerWorker[0], COMMEND_BE_GROUP_TABLE_NAME, false, METHOD_NAME, worker);
    if (groupCursor == nullptr) {
        return false;
    }
    for (int32_t d = 0; d < destinationCount; ++d) {
        COMMENDBeGroupRW *group = COMMENDBeWriter_claimGroupI(step, groupCursor, writerKey, &destinations[d]);
        if (group == nullptr) {
            return false;
        }
        COMMENDBeWriterService_removeReaderFromGroupSlots(group, readerRW, &readerWR);
        // Each group is released before the next one is claimed, as the same cursor moves on to
        // it.
        REDACursor_finishReadWriteArea(groupCursor);
    }
    // Has to follow the loop: removeReaderFromGroupSlots reads the filter index from this record
    // to decide whether filteredReaderCount goes down. Clearing it earlier would leave the groups
    // counting a filtered reader that they no longer list.
    readerRW->filterIndex = COMMEND_FILTER_INDEX_NONE;
    return true;
}
