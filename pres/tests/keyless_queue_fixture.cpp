// The keyless reader queue's test fixture: the queue, a commit step through its records and the
// invariant checker.
#include "pres/tests/keyless_queue_fixture.h"

#include <sstream>

#include "platform/reda/fast_buffer_pool.h"

namespace prestest {

namespace {

typedef PRESPsReaderQueueEntry Entry;
typedef PRESPsReaderQueueSample Sample;

// What the checker recomputes from the committed list.
struct Recount {
    // Counts samples, not entries: an entry holding three samples adds 3.
    int32_t samples = 0;
    // An entry with both READ and NOT_READ samples counts once here and once in entriesWithUnread,
    // so the two can add up to more than the number of entries.
    int32_t entriesWithRead = 0;
    int32_t entriesWithUnread = 0;
    int32_t loaned = 0;
    // The slot arrays are indexed by the slot's bit number in the masks. For each slot,
    // slotMembers is the sum of slotRead and slotUnread.
    int32_t slotRead[PRES_QUERY_SLOT_MAX] = {};
    int32_t slotUnread[PRES_QUERY_SLOT_MAX] = {};
    int32_t slotMembers[PRES_QUERY_SLOT_MAX] = {};
    // Set at the first entry that holds a NOT_READ sample, so that the position of
    // firstUnreadEntry is judged once, at that entry.
    bool unreadSeen = false;
    bool firstUnreadSeen = false;
};

// Checks one sample against its entry and the active query slots, then adds it to the slot
// tallies. False ends the whole walk, because counts taken from inconsistent records would mean
// nothing.
bool KeylessQueue_checkSample(const PRESPsReaderQueue *queue, const Entry *entry, const Sample *sample,
                              Recount *r, std::ostringstream &why) {
    if (sample->entry != entry) {
        why << "a sample names another entry; ";
        return false;
    }
    // A sample has one member node for each active slot it matches. With a slot mask of binary 101
    // and only slot 0 active, one node is expected.
    if (REDAInlineList_getSize(&sample->filterMemberNodes) !=
        __builtin_popcount(sample->querySlotMask & queue->activeQuerySlotMask)) {
        why << "a sample's member nodes do not match its slot mask; ";
        return false;
    }
    for (int32_t slot = 0; slot < PRES_QUERY_SLOT_MAX; ++slot) {
        // Bits of inactive slots may remain in the sample's mask, so they are skipped here just as
        // the count above leaves them out.
        if ((sample->querySlotMask & queue->activeQuerySlotMask & (1u << slot)) == 0) {
            continue;
        }
        ++r->slotMembers[slot];
        ++(sample->sampleState == PRES_READ_SAMPLE_STATE ? r->slotRead : r->slotUnread)[slot];
    }
    return true;
}

// Walks the committed list from head to tail, checking links and each entry's own count while
// filling the recount. The first broken rule ends the walk with false, and the totals are then
// incomplete.
bool KeylessQueue_checkEntries(const PRESPsReaderQueue *queue, Recount *r, std::ostringstream &why) {
    const Entry *previous = nullptr;
    for (const Entry *entry = queue->committedHead; entry != nullptr; entry = entry->committedNext) {
        // Each entry must point back to the one just visited. This also ends the walk if the links
        // form a cycle, because an entry reached a second time by another way can name only one
        // predecessor.
        if (entry->committedPrev != previous || entry->removed) {
            why << "the committed list's links are broken; ";
            return false;
        }
        // Noted before the entry's samples are judged, since firstUnreadEntry may be the very
        // entry that holds the first NOT_READ sample.
        if (entry == queue->firstUnreadEntry) {
            r->firstUnreadSeen = true;
        }
        int32_t read = 0;
        int32_t count = 0;
        for (REDAInlineListNode *n = REDAInlineList_getFirst(&entry->samples); n != nullptr;
             n = REDAInlineListNode_getNext(n)) {
            const Sample *sample = REDAInlineListNode_getRecord<Sample>(n);
            if (!KeylessQueue_checkSample(queue, entry, sample, r, why)) {
                return false;
            }
            ++count;
            read += sample->sampleState == PRES_READ_SAMPLE_STATE ? 1 : 0;
        }
        if (read != entry->readSampleCount) {
            why << "an entry counts " << entry->readSampleCount << " READ samples, holds " << read << "; ";
            return false;
        }
        // The pointer may stand before the first entry with a NOT_READ sample, but not after it.
        // With A fully read and B unread, A or B passes, while a later entry or null fails.
        if (read < count && !r->unreadSeen) {
            r->unreadSeen = true;
            if (!r->firstUnreadSeen) {
                why << "the first unread entry is past an entry with a NOT_READ sample; ";
                return false;
            }
        }
        r->samples += count;
        r->entriesWithRead += read > 0 ? 1 : 0;
        r->entriesWithUnread += read < count ? 1 : 0;
        r->loaned += entry->loanCount;
        previous = entry;
    }
    // For an empty list previous is still null, so the tail must be null too.
    if (previous != queue->committedTail) {
        why << "the committed tail is not the last entry; ";
        return false;
    }
    // Null is accepted here because a list without unread samples needs no such entry; the loop
    // has already refused null when there was one.
    if (queue->firstUnreadEntry != nullptr && !r->firstUnreadSeen) {
        why << "the first unread entry is not committed; ";
        return false;
    }
    return true;
}

// Adds a mismatch to the report instead of stopping, so one failure message can show several wrong
// counters together.
void KeylessQueue_compare(std::ostringstream &why, const char *what, int64_t kept, int64_t counted) {
    if (kept != counted) {
        why << what << " is " << kept << ", counted " << counted << "; ";
    }
}

// Compares the kept figures of each active slot with the recount. A pending placeholder counts as
// one sample, read or unread by its own state, but it has no member node. With two READ members
// and a READ placeholder, readCount must be 3 while the member list adds only 2.
void KeylessQueue_checkSlots(const PRESPsReaderQueue *queue, const Recount &r, std::ostringstream &why) {
    for (int32_t slot = 0; slot < PRES_QUERY_SLOT_MAX; ++slot) {
        if ((queue->activeQuerySlotMask & (1u << slot)) == 0) {
            continue;
        }
        const PRESPsReaderQueueQueryFilterInfo *info = &queue->querySlots[slot];
        const bool placeholder = queue->placeholderPending != 0;
        const bool placeholderRead = queue->placeholderSampleState == PRES_READ_SAMPLE_STATE;
        why << "";
        KeylessQueue_compare(why, "a slot's read count", info->readCount,
                             r.slotRead[slot] + (placeholder && placeholderRead ? 1 : 0));
        KeylessQueue_compare(why, "a slot's unread count", info->unreadCount,
                             r.slotUnread[slot] + (placeholder && !placeholderRead ? 1 : 0));
        KeylessQueue_compare(why, "a slot's member list", REDAInlineList_getSize(&info->members),
                             r.slotMembers[slot]);
    }
}

}  // namespace

::testing::AssertionResult KeylessQueue_checkInvariants(const PRESPsReaderQueue *queue) {
    // A missing queue is an ordinary test failure, so check() can be called without testing the
    // pointer first.
    if (queue == nullptr) {
        return ::testing::AssertionFailure() << "no queue";
    }
    std::ostringstream why;
    Recount r;
    // Broken links or entries are reported alone, since comparing counters with a half-finished
    // recount would only add misleading messages.
    if (!KeylessQueue_checkEntries(queue, &r, why)) {
        return ::testing::AssertionFailure() << why.str();
    }
    const bool placeholder = queue->placeholderPending != 0;
    const bool placeholderRead = queue->placeholderSampleState == PRES_READ_SAMPLE_STATE;
    KeylessQueue_compare(why, "committedSampleCount", queue->committedSampleCount, r.samples);
    // A pending placeholder counts as an entry here and in the unread total below, though it is
    // not in the committed list. committedSampleCount above leaves it out.
    KeylessQueue_compare(why, "entriesWithReadSamples", queue->entriesWithReadSamples,
                         r.entriesWithRead + (placeholder && placeholderRead ? 1 : 0));
    KeylessQueue_compare(why, "entriesWithUnreadSamples", queue->entriesWithUnreadSamples,
                         r.entriesWithUnread + (placeholder && !placeholderRead ? 1 : 0));
    KeylessQueue_compare(why, "the statistics' current samples", queue->statistics->currentSamples,
                         queue->allocatedSampleCount);
    // Only a lower bound can be checked, because the walk does not see loans on entries outside
    // the committed list. The same holds for allocated samples below.
    if (queue->loanedSampleCount < r.loaned) {
        why << "loanedSampleCount " << queue->loanedSampleCount << " is below the committed entries' loans "
            << r.loaned << "; ";
    }
    if (queue->allocatedSampleCount < r.samples) {
        why << "allocatedSampleCount " << queue->allocatedSampleCount << " is below the committed samples; ";
    }
    if (queue->loanedSampleCount == 0 && queue->remoteWriterHead == nullptr) {
        // Nothing on loan and no writer queue: every sample that exists is committed.
        KeylessQueue_compare(why, "allocatedSampleCount", queue->allocatedSampleCount, r.samples);
        KeylessQueue_compare(why, "countedSampleCount", queue->countedSampleCount, r.samples);
    }
    KeylessQueue_checkSlots(queue, r, why);
    const std::string problems = why.str();
    // The comparisons write only on a mismatch, so an empty report means that all of them agreed.
    if (!problems.empty()) {
        return ::testing::AssertionFailure() << problems;
    }
    return ::testing::AssertionSuccess();
}

// Builds a distinct GUID for each n. The shift leaves the low byte of the object id at 0x02: n = 2
// gives prefix words ending in 02 and object id 0x00000302.
MIGGuid KeylessQueue_guid(uint32_t n) {
    MIGGuid guid{};
    guid.prefix = {0x01000000u + n, 0x02000000u + n, 0x03000000u + n};
    guid.objectId = 0x00000102u + (n << 8);
    return guid;
}

// Creates the queue over the fixture's own plugin, endpoint and clock. Creation may fail and leave
// queue_ null, so tests check get() before using the queue.
KeylessQueue::KeylessQueue(const PRESPsReaderQueueProperty *property,
                           const PRESPsReaderQueueInfoCallbacks *infoCallbacks)
    : plugin(Pair_queuePlugin(0)) {
    // The clock is completed before its address goes to the queue, so that a read during creation
    // already works. It keeps a pointer to this fixture, which must therefore stay at the same
    // address.
    clock_.clock.getTime = readClock;
    clock_.owner = this;
    queue_ =
        PRESPsReaderQueue_new(property, &plugin, &endpoint, &clock_.clock, nullptr, infoCallbacks, nullptr);
}

KeylessQueue::~KeylessQueue() {
    // A queue whose records no longer agree may give a record back twice when deleted, and the
    // pool's check then aborts the whole executable: such a queue is left behind so that only
    // the test that broke it fails.
    if (queue_ != nullptr) {
        const ::testing::AssertionResult sound = KeylessQueue_checkInvariants(queue_);
        if (!sound) {
            ADD_FAILURE() << "the broken queue is left undeleted: " << sound.message();
            // Leaving here also skips the count of lent and created samples, which could not
            // balance for a queue that was not deleted.
            return;
        }
    }
    PRESPsReaderQueue_delete(queue_);
    // The counts are read after deletion, when every user sample should be back. queue_ is only
    // compared with null here, no longer dereferenced.
    if (queue_ != nullptr && (endpoint.lent != 0 || endpoint.created != endpoint.destroyed)) {
        ADD_FAILURE() << "the queue kept " << endpoint.lent << " lent and "
                      << endpoint.created - endpoint.destroyed << " created user samples";
    }
}

PRESPsReaderQueueProperty KeylessQueue::defaultProperty() {
    PRESPsReaderQueueProperty property;
    PRESPsReaderQueueProperty_setDefault(&property);
    return property;
}

// Puts a filled entry at the tail of the committed list and updates the instance state, counters
// and query slots. The caller must have set the sample's data and the writer GUIDs, and the entry
// must not be in the list yet. countedSampleCount is left to the caller.
void KeylessQueue_commitEntry(PRESPsReaderQueue *q, PRESPsReaderQueueEntry *entry, const QAVClockTime &now,
                              QAVClockTime lifespan, PRESQuerySlotChanges *changes) {
    PRESPsReaderQueueSample *sample = &entry->firstSample;
    entry->receptionTime = entry->arrivalTime = now;
    entry->lifespan = lifespan;
    // Without a finite lifespan the entry never expires. Otherwise expiration is now plus
    // lifespan: committed at 10 s with 5 s to live, it expires at 15 s.
    entry->expiration = QAVClockTime_INFINITE;
    if (!QAVClockTime_isInfinite(&lifespan)) {
        QAVClockTime_add(&entry->expiration, &now, &lifespan);
        // Only ever raised here: a later entry with an infinite lifespan must not switch off
        // expiration for the earlier ones.
        q->expirationInUse = 1;
    }
    // A sample that arrives after the last writer was lost revives the instance. The generation
    // count rises before it is copied into the entry below, so with a count of 0 the new entry
    // records 1.
    if (q->instanceState == PRES_NOT_ALIVE_NO_WRITERS_INSTANCE_STATE) {
        PRESPsReaderQueue_consumePlaceholder(q, changes);
        q->placeholderGuidValid = 0;
        ++q->noWritersGenerationCount;
        q->instanceState = PRES_ALIVE_INSTANCE_STATE;
        q->viewState = PRES_NEW_VIEW_STATE;
        // Runs before the entry is linked, so pruning works on the earlier entries and cannot meet
        // the half-committed one.
        PRESPsReaderQueue_pruneAndUpdate(q, &now, 0, 1, nullptr, PRES_PS_READER_QUEUE_EXPIRE_ALIVE, nullptr,
                                         0, nullptr, changes);
    } else if (q->instanceState != PRES_ALIVE_INSTANCE_STATE) {
        // Reached from any other state that is not alive, such as the 0 of a new queue. The view
        // becomes NEW but no generation is added here; an instance already alive keeps its view
        // state.
        q->instanceState = PRES_ALIVE_INSTANCE_STATE;
        q->viewState = PRES_NEW_VIEW_STATE;
    }
    entry->receptionSequence = q->receptionSequenceCounter;
    REDASequenceNumber_plusplus(&q->receptionSequenceCounter);
    entry->noWritersGenerationCount = q->noWritersGenerationCount;
    entry->disposedGenerationCount = q->disposedGenerationCount;
    // The old tail is saved as the back link before the tail moves, and an empty list sets the
    // head instead. committedNext is not written, so the entry must arrive with it null for the
    // list to end here.
    entry->committedPrev = q->committedTail;
    (q->committedTail != nullptr ? q->committedTail->committedNext : q->committedHead) = entry;
    q->committedTail = entry;
    // An earlier unread entry keeps its place, since this pointer must not move past it.
    if (q->firstUnreadEntry == nullptr) {
        q->firstUnreadEntry = entry;
    }
    ++q->committedSampleCount;
    ++q->entriesWithUnreadSamples;
    q->deadlineBase = now;
    q->lastWriterGuid = entry->writerGuid;
    // The evaluation comes first because the loop below reads the sample's slot mask to decide
    // where it needs a member node.
    PRESPsReaderQueue_evaluateQuerySlots(q, sample);
    PRESPsReaderQueue_sampleEntersQuerySlots(q, sample, PRES_NOT_READ_SAMPLE_STATE, changes);
    for (int32_t slot = 0; slot < PRES_QUERY_SLOT_MAX; ++slot) {
        // The same mask test as in the checker: a slot that matches but is not active gets no
        // node.
        if ((sample->querySlotMask & q->activeQuerySlotMask & (1u << slot)) != 0) {
            PRESPsReaderQueue_addSampleToQueryFilterQueueFnc(q, sample, slot);
        }
    }
}

// Takes an entry from the queue, fills it as if a writer had sent the value, and commits it at the
// fixture's current time. Returns null, with nothing committed, if the queue gives no entry.
PRESPsReaderQueueEntry *KeylessQueue::commit(int32_t value, const MIGGuid &writer, QAVClockTime lifespan) {
    PRESPsReaderQueue *q = queue_;
    PRESPsReaderQueueEntry *entry = PRESPsReaderQueue_getQueueEntry(q, nullptr, 1, 1, 1);
    if (entry == nullptr) {
        return nullptr;
    }
    PRESPsReaderQueueSample *sample = &entry->firstSample;
    *static_cast<Pair *>(sample->data) = Pair{0, value};
    // The sequence number comes from the value, so equal values give equal numbers, and a negative
    // value wraps to a large unsigned one.
    entry->sn = {0, (uint32_t)value};
    sample->sn = entry->sn;
    // One GUID serves as the real, virtual and original writer, so the sample looks as if it came
    // directly from its writer.
    entry->writerGuid = entry->virtualWriterGuid = entry->originalWriterGuid = writer;
    entry->writerGuidValid = 1;
    KeylessQueue_commitEntry(q, entry, now, lifespan, &changes);
    ++q->countedSampleCount;
    return entry;
}

// Appends a further unread sample to an entry that is already committed, keeping by hand the
// counters that the checker compares. Returns null if the pool or the type plugin gives nothing;
// the sample's sequence number stays zero.
PRESPsReaderQueueSample *KeylessQueue::addSample(PRESPsReaderQueueEntry *entry, int32_t value) {
    PRESPsReaderQueue *q = queue_;
    auto *sample = static_cast<PRESPsReaderQueueSample *>(REDAFastBufferPool_getBuffer(q->samplePool));
    if (sample == nullptr) {
        return nullptr;
    }
    *sample = PRESPsReaderQueueSample{};
    // Must follow the assignment above, which clears the whole record and would wipe an
    // initialized list.
    REDAInlineList_init(&sample->filterMemberNodes);
    sample->data = q->typePlugin->getSample(q->endpointData, &sample->dataHandle);
    if (sample->data == nullptr) {
        // The record goes back before any list or counter was touched, so a failure here leaves
        // the queue's counts as they were.
        REDAFastBufferPool_returnBuffer(q->samplePool, sample);
        return nullptr;
    }
    *static_cast<Pair *>(sample->data) = Pair{0, value};
    sample->hasData = 1;
    sample->entry = entry;
    sample->sampleState = PRES_NOT_READ_SAMPLE_STATE;
    // Taken before the new node is added. An entry with 2 of 2 samples read had none unread and
    // now counts as an unread entry; with 1 of 2 read it was counted already. After the append
    // this test would be true in both cases.
    const bool hadUnread = entry->readSampleCount < REDAInlineList_getSize(&entry->samples);
    REDAInlineList_addNodeToBack(&entry->samples, &sample->node);
    ++q->allocatedSampleCount;
    // The statistics repeat the allocated count, and the checker fails if the two differ.
    q->statistics->currentSamples = q->allocatedSampleCount;
    ++q->committedSampleCount;
    ++q->countedSampleCount;
    if (!hadUnread) {
        ++q->entriesWithUnreadSamples;
        if (q->firstUnreadEntry == nullptr) {
            q->firstUnreadEntry = entry;
        }
    }
    PRESPsReaderQueue_evaluateQuerySlots(q, sample);
    PRESPsReaderQueue_sampleEntersQuerySlots(q, sample, PRES_NOT_READ_SAMPLE_STATE, &changes);
    for (int32_t slot = 0; slot < PRES_QUERY_SLOT_MAX; ++slot) {
        if ((sample->querySlotMask & q->activeQuerySlotMask & (1u << slot)) != 0) {
            PRESPsReaderQueue_addSampleToQueryFilterQueueFnc(q, sample, slot);
        }
    }
    return sample;
}

// Passes one GUID and one time for both arguments of each pair, as commit also makes no difference
// between the real and virtual writer.
void KeylessQueue::loseLastWriter(const MIGGuid &writer) {
    PRESPsReaderQueue_createPlaceholder(queue_, &writer, &writer, 1, &now, &now, &changes);
}

// Moves only the fixture's time. The queue is not called, so nothing expires at this step; it sees
// the new time when it next reads the clock.
void KeylessQueue::advance(int32_t seconds, uint32_t fraction) {
    const QAVClockTime step = {seconds, fraction};
    QAVClockTime_add(&now, &now, &step);
}

// The queue passes back the address of the inner clock. The cast to Clock works only while clock
// is that struct's first member.
int KeylessQueue::readClock(QAVClock *clock, QAVClockTime *out) {
    *out = reinterpret_cast<Clock *>(clock)->owner->now;
    return 1;
}

}  // namespace prestest
