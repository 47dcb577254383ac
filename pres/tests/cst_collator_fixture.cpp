// The invariant checker of the keyed reader queue recomputes every count from the records
// themselves. To find the records that no list of the queue reaches (entries withdrawn while on
// loan, samples taken while on loan) it enumerates what each pool has handed out: a pool's
// blocks are replayed from its growth property, and the buffers not on its free stack are out.
// Everything out must be reachable from the visible list, a remote writer's queue, a loan (an
// info lent) or the deferred list; whatever is not was leaked.
#include "pres/tests/cst_collator_fixture.h"

#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/reda/fast_buffer_pool.h"
#include "platform/reda/hashed_skiplist.h"

namespace prestest {

namespace {

// ---- pool enumeration ----

// The growth step after a block that took the pool to count buffers (the pool's own rule).
int32_t CstCollator_nextGrowthStep(const REDAFastBufferPoolProperty *property, int32_t count, int32_t step) {
    // The arithmetic runs in 64 bits because doubling a large 32-bit step, and the 3 * next below,
    // would overflow int32_t. The result must match the pool's own growth exactly, or the replay
    // in CstCollator_outBuffers gives blocks the wrong length.
    const REDAFastBufferPoolGrowthProperty *growth = &property->growth;
    int64_t next = 2 * (int64_t)step;
    // A positive increment caps the doubled step: after a step of 32 with increment 50 the next
    // step is 50, not 64. A zero increment ends the growth unless the limits are ignored, and a
    // negative one leaves the doubling uncapped.
    if (growth->increment >= 1) {
        next = next > growth->increment ? growth->increment : next;
    } else if (growth->increment == 0 && !property->growthLimitsIgnored) {
        next = 0;
    }
    // The last block absorbs a small remainder instead of leaving it for a tiny block of its own.
    // With a first step of 32, a negative increment and maximal 100, doubling asks for 64, but 68
    // buffers remain, which is less than 96, so the step becomes 68 and the pool ends at exactly
    // 100.
    if (!property->growthLimitsIgnored && growth->maximal >= 0) {
        if (count >= growth->maximal) {
            next = 0;
        } else if ((int64_t)growth->maximal - count < (3 * next) / 2) {
            next = (int64_t)growth->maximal - count;
        }
    }
    // Keeps count plus the returned step within INT32_MAX, so the caller's running int32_t sum
    // cannot overflow.
    const int64_t room = (int64_t)INT32_MAX - count;
    return (int32_t)(next < room ? next : room);
}

// The buffers the pool has handed out; false when its blocks cannot be replayed.
bool CstCollator_outBuffers(const REDAFastBufferPool *pool, std::set<const void *> *out) {
    // The set is cleared first, so a null pool, one the queue was configured without, yields an
    // empty set and counts as replayed.
    out->clear();
    if (pool == nullptr) {
        return true;
    }
    // A block does not tell its own length here, so the lengths are derived again from the growth
    // property, oldest first, until they add up to bufferCount. A step of 0 ends the loop too,
    // which keeps a pool that disagrees with its property from spinning forever.
    std::vector<int32_t> steps;
    int32_t count = 0;
    for (int32_t step = pool->property.growth.initial; count < pool->bufferCount && step > 0;
         step = CstCollator_nextGrowthStep(&pool->property, count, step)) {
        steps.push_back(step);
        count += step;
    }
    std::vector<const REDAFastBufferPoolBlock *> blocks;  // newest first
    for (const REDAFastBufferPoolBlock *block = pool->blockList; block != nullptr; block = block->next) {
        blocks.push_back(block);
    }
    // Both the buffer total and the number of blocks must match the replay. Without this check a
    // wrong step would make the loop below walk past the end of a block or miss buffers at its
    // end.
    if (count != pool->bufferCount || blocks.size() != steps.size()) {
        return false;
    }
    // The free stack is copied as the half-open range from freeStack up to freeStackTop, so the
    // top pointer stands one past the last free buffer.
    const std::set<const void *> free(pool->freeStack, pool->freeStackTop);
    for (size_t i = 0; i < blocks.size(); ++i) {
        const char *first = static_cast<const char *>(blocks[i]->buffers);
        // The blocks run newest first and the steps oldest first, hence the reversed index. With
        // steps 32 and 68, blocks[0] is the newest block and gets steps[1], 68 buffers.
        for (int32_t b = 0; b < steps[steps.size() - 1 - i]; ++b) {
            const void *buffer = first + (size_t)b * (size_t)pool->bufferSize;
            if (free.count(buffer) == 0) {
                out->insert(buffer);
            }
        }
    }
    return true;
}

// ---- the audit ----

typedef PRESCstReaderCollatorEntry Entry;
typedef PRESCstReaderCollatorSample Sample;
typedef PRESCstReaderCollatorInstance Instance;
typedef PRESCstReaderCollatorInstanceEntry InstanceEntry;

// Limits what is printed, not what is gathered: the audit still records further faults, and
// CstCollator_checkInvariants adds how many were left out.
constexpr size_t MAX_REPORTED = 25;

// What the audit found out, shared by its steps.
struct Audit {
    // The queue under audit is only read through this const pointer; what the audit derives goes
    // into the sets and lists below.
    const PRESCstReaderCollator *collator;
    // The steps append here and mostly carry on, so one run can report several broken counts. An
    // empty list at the end is what makes the audit succeed.
    std::vector<std::string> faults;
    // Out of the pools.
    std::set<const void *> entries, samples, instances, instanceEntries, infos, writerQueues, sampleNodes,
        instanceNodes, counters;
    // Reached.
    std::vector<const Entry *> visible;  // in visible order
    // Filled together with visible by CstCollator_walkVisible. It serves as the membership test
    // behind CstCollator_isVisible, so it must be complete before any check step runs.
    std::map<const Entry *, size_t> visiblePosition;
    // Where the walks found an entry. An entry may be visible and lent at once, since reading
    // without taking lends samples that stay in the queue, but a visible entry may be neither
    // queued nor deferred.
    std::set<const Entry *> queued, deferred, lent;
    // A set, because several infos may lend the same sample; the number of loans is checked
    // against the samples' own loanCount instead.
    std::set<const Sample *> lentSamples;
    // The instances in the order of the stateHead list, gathered by CstCollator_checkIndex. The
    // instance and query slot checks iterate over this list, so they must come after it.
    std::vector<const Instance *> withState;
};

// The text argument is a chain of stream operands, so a caller can write "entry " << entry without
// building a string first. The do-while makes the macro a single statement, usable in an unbraced
// if. A fresh stream per fault keeps a std::hex from leaking into the next message.
#define CST_FAULT(audit, text)                    \
    do {                                          \
        std::ostringstream message_;              \
        message_ << text;                         \
        (audit).faults.push_back(message_.str()); \
    } while (0)

bool CstCollator_isVisible(const Audit &audit, const Entry *entry) {
    return audit.visiblePosition.count(entry) != 0;
}

// Samples linked in the entry, bounded so a broken list cannot loop.
std::vector<const Sample *> CstCollator_linkedSamples(Audit &audit, const Entry *entry) {
    std::vector<const Sample *> linked;
    // The cast below takes the list node for the start of the sample, so node has to stay the
    // first member of the sample type.
    for (const REDAInlineListNode *node = REDAInlineList_getFirst(&entry->samples); node != nullptr;
         node = REDAInlineListNode_getNext(node)) {
        // An entry can link its embedded firstSample plus samples from the pool, so more than
        // audit.samples.size() + 1 links can only come from a cycle. With nothing out of the
        // sample pool the limit is 1, and the walk stops once 2 samples have been linked and a
        // third node follows.
        if (linked.size() > audit.samples.size() + 1) {
            CST_FAULT(audit, "sample list of entry " << entry << " loops");
            break;
        }
        const Sample *sample = reinterpret_cast<const Sample *>(node);
        if (sample->entry != entry) {
            CST_FAULT(audit, "sample " << sample << " linked in entry " << entry << " names entry "
                                       << sample->entry);
        }
        // The embedded firstSample lives inside the entry and never appears in the sample pool's
        // set, so it is exempt from the pool test.
        if (sample != &entry->firstSample && audit.samples.count(sample) == 0) {
            CST_FAULT(audit,
                      "sample " << sample << " of entry " << entry << " is not out of the sample pool");
        }
        linked.push_back(sample);
    }
    // The kept size is compared with the links really found, since the later sums partly rely on
    // REDAInlineList_getSize.
    if ((int32_t)linked.size() != REDAInlineList_getSize(&entry->samples)) {
        CST_FAULT(audit, "entry " << entry << " counts " << REDAInlineList_getSize(&entry->samples)
                                  << " samples, links " << linked.size());
    }
    return linked;
}

// Fills the nine sets of buffers handed out, which the later steps treat as the truth about what
// exists. Optional pools may be null and then leave their set empty.
bool CstCollator_enumeratePools(Audit &audit) {
    const PRESCstReaderCollator *c = audit.collator;
    const struct {
        const REDAFastBufferPool *pool;
        std::set<const void *> *out;
        const char *name;
    } pools[] = {{c->entryPool, &audit.entries, "entry"},
                 {c->samplePool, &audit.samples, "sample"},
                 {c->instancePool, &audit.instances, "instance"},
                 {c->instanceEntryPool, &audit.instanceEntries, "instance entry"},
                 {c->infoPool, &audit.infos, "info"},
                 {c->remoteWriterPool, &audit.writerQueues, "remote writer"},
                 {c->sampleFilterNodePool, &audit.sampleNodes, "sample filter node"},
                 {c->instanceFilterNodePool, &audit.instanceNodes, "instance filter node"},
                 {c->filteredSampleCounterPool, &audit.counters, "filtered sample counter"}};
    for (const auto &pool : pools) {
        if (!CstCollator_outBuffers(pool.pool, pool.out)) {
            CST_FAULT(audit,
                      "the " << pool.name << " pool's blocks cannot be replayed from its growth property");
            // One pool that cannot be replayed ends the whole audit. With an incomplete set, sound
            // records would be reported as not out of their pool, and the walks would lose their
            // loop bounds.
            return false;
        }
    }
    return true;
}

// Follows the visible list from head to tail and records its order, which later serves as the
// reference for the instances' entry lists and for the first-unread cursors.
void CstCollator_walkVisible(Audit &audit) {
    const PRESCstReaderCollator *c = audit.collator;
    const Entry *previous = nullptr;
    for (const Entry *entry = c->visibleHead; entry != nullptr; entry = entry->visibleNext) {
        // The list can hold no more entries than the pool has handed out, so exceeding that number
        // proves a cycle. Returning here also skips the tail and count checks, which would only
        // repeat the same damage.
        if (audit.visible.size() > audit.entries.size()) {
            CST_FAULT(audit, "visible list loops");
            return;
        }
        // Tested before any field of the entry is read: a pointer that is not out of the pool may
        // lead to a recycled or foreign buffer, and following its visibleNext could crash the
        // test.
        if (audit.entries.count(entry) == 0) {
            CST_FAULT(audit, "visible entry " << entry << " is not out of the entry pool");
            return;
        }
        if (entry->visiblePrevious != previous) {
            CST_FAULT(audit, "visible entry " << entry << " links back to " << entry->visiblePrevious
                                              << ", not " << previous);
        }
        if (entry->removed) {
            CST_FAULT(audit, "visible entry " << entry << " is marked removed");
        }
        audit.visiblePosition[entry] = audit.visible.size();
        audit.visible.push_back(entry);
        previous = entry;
    }
    // For an empty list previous is still null, so the tail has to be null as well.
    if (c->visibleTail != previous) {
        CST_FAULT(audit, "visible tail " << c->visibleTail << " is not the last entry " << previous);
    }
    if (c->visibleEntryCount != (int32_t)audit.visible.size()) {
        CST_FAULT(audit, "visibleEntryCount " << c->visibleEntryCount << ", visible entries "
                                              << audit.visible.size());
    }
}

// Collects the entries that are alive without being visible: those waiting in a remote writer's
// skiplist, and those on the deferred list, which are removed but still have samples on loan.
void CstCollator_walkQueuedAndDeferred(Audit &audit) {
    for (const void *buffer : audit.writerQueues) {
        const PRESCstReaderCollatorRemoteWriterQueue *queue =
            static_cast<const PRESCstReaderCollatorRemoteWriterQueue *>(buffer);
        // A queue whose skiplist has no head has no entries to walk, so it is passed over before
        // its first node is asked for.
        if (queue->entries.head == nullptr) {
            continue;
        }
        for (REDASkiplistNode *node = REDASkiplist_getFirstNode(&queue->entries); node != nullptr;
             node = REDASkiplistNode_getNext(node)) {
            audit.queued.insert(static_cast<const Entry *>(node->userData));
        }
    }
    // The deferred list links entries through the same leading node that ties a visible entry into
    // its instance's entry list. An entry can therefore sit on only one of the two lists at a
    // time.
    const REDAInlineList *list = &audit.collator->deferredEntries;
    for (const REDAInlineListNode *node = REDAInlineList_getFirst(list); node != nullptr;
         node = REDAInlineListNode_getNext(node)) {
        const Entry *entry = reinterpret_cast<const Entry *>(node);
        // A failed insert means the entry was met before, so the list has turned back on itself.
        // The size test bounds the walk as well.
        if (audit.deferred.size() > audit.entries.size() || !audit.deferred.insert(entry).second) {
            CST_FAULT(audit, "deferred list loops");
            return;
        }
        // An entry is deferred because it was removed while loans still needed its memory. One
        // that is not removed, or that has no loans left, has no reason to be on this list.
        if (!entry->removed || entry->loanCount <= 0) {
            CST_FAULT(audit, "deferred entry " << entry << " is " << (entry->removed ? "" : "not ")
                                               << "removed with " << entry->loanCount << " loans");
        }
    }
}

// The samples lent through the infos out of the info pool, and their entries.
void CstCollator_walkLoans(Audit &audit) {
    for (const void *buffer : audit.infos) {
        const PRESSampleInfo *info = static_cast<const PRESSampleInfo *>(buffer);
        const Sample *sample = static_cast<const Sample *>(info->sample_record);
        // An info without a sample record lends nothing that can be followed here. It still counts
        // in audit.infos, where CstCollator_checkSamples compares the number of infos with the
        // number of loans.
        if (sample == nullptr) {
            continue;
        }
        audit.lentSamples.insert(sample);
        // The entry named by the sample is looked up in the pool's set by address alone, so a
        // stale pointer is reported and does not get into the lent set.
        if (audit.entries.count(sample->entry) == 0) {
            CST_FAULT(audit, "lent sample " << sample << " names entry " << sample->entry
                                            << ", which is not out of the entry pool");
            continue;
        }
        audit.lent.insert(sample->entry);
        if (sample->loanCount <= 0) {
            CST_FAULT(audit, "lent sample " << sample << " counts " << sample->loanCount << " loans");
        }
    }
}

// Runs after the walks and does the leak check proper: an entry that was handed out but that no
// list, queue or loan leads to could never be given back.
void CstCollator_checkEntriesReached(Audit &audit) {
    for (const void *buffer : audit.entries) {
        const Entry *entry = static_cast<const Entry *>(buffer);
        const bool visible = CstCollator_isVisible(audit, entry);
        // Being lent is enough on its own: an entry withdrawn from the queue may survive only
        // through the infos that still name its samples.
        if (!visible && !audit.queued.count(entry) && !audit.lent.count(entry) &&
            !audit.deferred.count(entry)) {
            CST_FAULT(audit, "entry " << entry
                                      << " is out of the pool but neither visible, queued, lent nor deferred"
                                      << (entry->removed ? " (removed)" : ""));
        }
        if (visible && (audit.queued.count(entry) || audit.deferred.count(entry))) {
            CST_FAULT(audit, "visible entry " << entry << " is also queued or deferred");
        }
    }
}

// A sample is live while it is linked in its entry or on loan.
bool CstCollator_isLive(const Sample *sample) {
    return REDAInlineListNode_isLinked(&sample->node) || sample->loanCount > 0;
}

// The entries' samples: READ counts, loans, the sample count and the loaned samples.
void CstCollator_checkSamples(Audit &audit) {
    // Gathers the samples through two routes, the links in the entries and the infos lent, and
    // then recomputes the totals from that union. A sample found both ways is counted once because
    // reached is a set.
    const PRESCstReaderCollator *c = audit.collator;
    std::map<const Entry *, int32_t> entryLoans;
    int64_t countedSamples = 0;
    int64_t loans = 0;
    std::set<const Sample *> reached;
    for (const void *buffer : audit.entries) {
        const Entry *entry = static_cast<const Entry *>(buffer);
        int32_t read = 0;
        for (const Sample *sample : CstCollator_linkedSamples(audit, entry)) {
            reached.insert(sample);
            // The comparison adds 1 for a READ sample and 0 otherwise; the total is what
            // readSampleCount of a visible entry must equal.
            read += sample->sampleState == PRES_READ_SAMPLE_STATE;
            if (sample->sampleState != PRES_READ_SAMPLE_STATE &&
                sample->sampleState != PRES_NOT_READ_SAMPLE_STATE) {
                CST_FAULT(audit, "sample " << sample << " has sample state " << sample->sampleState);
            }
            // Taking a sample from a visible entry has to unlink it. If it stayed linked, a later
            // read could hand out the same sample again.
            if (CstCollator_isVisible(audit, entry) && sample->taken) {
                CST_FAULT(audit,
                          "sample " << sample << " of visible entry " << entry << " is taken but linked");
            }
        }
        if (CstCollator_isVisible(audit, entry) && entry->readSampleCount != read) {
            CST_FAULT(audit, "entry " << entry << " readSampleCount " << entry->readSampleCount
                                      << ", READ samples " << read);
        }
    }
    // A taken sample on loan is no longer linked in its entry, so only the info that lends it
    // still leads to it. Without this step it would be reported as leaked.
    for (const Sample *sample : audit.lentSamples) {
        reached.insert(sample);
    }
    // Samples embedded in entries are not in this set; they come and go with their entry and
    // cannot leak on their own.
    for (const void *buffer : audit.samples) {
        if (reached.count(static_cast<const Sample *>(buffer)) == 0) {
            CST_FAULT(audit, "sample " << buffer << " is out of the sample pool but neither linked nor lent");
        }
    }
    for (const Sample *sample : reached) {
        if (!CstCollator_isLive(sample)) {
            continue;
        }
        // For an entry with two linked samples, one of them lent twice, this adds 2 to the entry's
        // loans and 2 to the total. If the entry is counted, its two samples also add 2 to
        // countedSamples.
        entryLoans[sample->entry] += sample->loanCount;
        loans += sample->loanCount;
        countedSamples += sample->entry->counted ? 1 : 0;
    }
    for (const void *buffer : audit.entries) {
        const Entry *entry = static_cast<const Entry *>(buffer);
        // The map yields 0 for an entry that none of the live samples named, so an entry without
        // loans has to carry a loanCount of 0.
        if (entry->loanCount != entryLoans[entry]) {
            CST_FAULT(audit, "entry " << entry << " loanCount " << entry->loanCount << ", its samples' loans "
                                      << entryLoans[entry]);
        }
    }
    if (c->sampleCount != countedSamples) {
        CST_FAULT(audit,
                  "sampleCount " << c->sampleCount << ", samples of counted entries " << countedSamples);
    }
    // A not-alive entry takes one unit of room as an entry, whatever samples it links. The two
    // flags exclude each other, or the same entry would stand twice against max_samples.
    int64_t notAlive = 0;
    for (const void *buffer : audit.entries) {
        const Entry *entry = static_cast<const Entry *>(buffer);
        notAlive += entry->countedNotAlive ? 1 : 0;
        if (entry->countedNotAlive && entry->counted) {
            CST_FAULT(audit, "entry " << entry << " counts both as samples and as a not-alive entry");
        }
    }
    if (c->notAliveSampleCount != notAlive) {
        CST_FAULT(audit, "notAliveSampleCount " << c->notAliveSampleCount << ", not-alive entries held "
                                                << notAlive);
    }
    // Whatever made it (dispose, unregister, a writer gone), an instance's not-alive entry holds
    // its room under max_samples.
    for (const void *buffer : audit.instances) {
        const Instance *instance = static_cast<const Instance *>(buffer);
        const Entry *pending = instance->pendingNotAliveEntry;
        // The pool test comes before countedNotAlive is read, so a pending pointer to an entry
        // that is no longer out of the pool is not followed.
        if (pending != nullptr && audit.entries.count(pending) != 0 && !pending->countedNotAlive) {
            CST_FAULT(audit, "instance " << instance << " not-alive entry " << pending
                                         << " takes no room under max_samples");
        }
    }
    if (c->statistics->currentSamples != c->sampleCount) {
        CST_FAULT(audit, "current-samples statistic " << c->statistics->currentSamples << ", sampleCount "
                                                      << c->sampleCount);
    }
    if (c->loanedSamples != loans) {
        CST_FAULT(audit, "loanedSamples " << c->loanedSamples << ", loans of the samples " << loans);
    }
    // Each loan of a sample is carried by one info, so a sample lent twice needs two infos. A
    // difference means that an info or a loan was returned without the other.
    if ((int64_t)audit.infos.size() != loans) {
        CST_FAULT(audit, audit.infos.size() << " infos lent for " << loans << " sample loans");
    }
}

// The counted samples are what stands against max_samples in the free count: the samples of the
// counted entries still held (visible, waiting in a writer's queue or kept by a loan) plus, per
// remote writer, what the reliability engine holds of it beyond the writer's waiting entries.
// Each writer's waiting samples are those of the entries in its queue.
void CstCollator_checkCountedSamples(Audit &audit) {
    const PRESCstReaderCollator *c = audit.collator;
    // What the engine holds for a writer beyond the entries waiting in its queue. The waiting
    // samples are left out because their entries are already covered by sampleCount, and adding
    // them here would count them twice.
    int64_t engineHeld = 0;
    for (const void *buffer : audit.writerQueues) {
        const auto *queue = static_cast<const PRESCstReaderCollatorRemoteWriterQueue *>(buffer);
        int64_t waiting = 0;
        if (queue->entries.head != nullptr) {
            for (REDASkiplistNode *node = REDASkiplist_getFirstNode(&queue->entries); node != nullptr;
                 node = REDASkiplistNode_getNext(node)) {
                waiting += REDAInlineList_getSize(&static_cast<const Entry *>(node->userData)->samples);
            }
        }
        if (queue->waitingSamples != waiting) {
            CST_FAULT(audit, "remote writer " << queue << " waitingSamples " << queue->waitingSamples
                                              << ", samples of its queued entries " << waiting);
        }
        // The waiting samples are part of what is held for the writer, so the difference added
        // below must not be negative.
        if (queue->samplesHeld < queue->waitingSamples) {
            CST_FAULT(audit, "remote writer " << queue << " holds " << queue->samplesHeld
                                              << " samples, fewer than its " << queue->waitingSamples
                                              << " waiting");
        }
        // A writer with samplesHeld 5 and waitingSamples 2 adds 3. With a sampleCount of 10 and no
        // other writer, countedSamples has to be 13.
        engineHeld += queue->samplesHeld - queue->waitingSamples;
    }
    if (c->countedSamples != c->sampleCount + engineHeld) {
        CST_FAULT(audit, "countedSamples " << c->countedSamples << ", samples of counted entries "
                                           << c->sampleCount << " plus " << engineHeld
                                           << " held by the engine for the writers");
    }
}

// Checks the visible entries against their instances: the instance must be out of its pool before
// the entry list inside it is compared, which is why that test is the first branch.
void CstCollator_checkVisibleSamples(Audit &audit) {
    int64_t linked = 0;
    for (const Entry *entry : audit.visible) {
        linked += REDAInlineList_getSize(&entry->samples);
        if (audit.instances.count(entry->instance) == 0) {
            CST_FAULT(audit, "visible entry " << entry << " has instance " << entry->instance
                                              << ", not out of the instance pool");
        } else if (entry->node.list != &entry->instance->entries) {
            CST_FAULT(audit, "visible entry " << entry << " is not in its instance's entry list");
        }
    }
    // Counts linked samples of visible entries only, so samples waiting in a writer's queue, or
    // taken and still on loan, stay out of visibleSampleCount.
    if (audit.collator->visibleSampleCount != linked) {
        CST_FAULT(audit, "visibleSampleCount " << audit.collator->visibleSampleCount
                                               << ", samples of visible entries " << linked);
    }
}

// Checks that info budgets and infos on loan add up to the configured totals. Samples with valid
// data and those without draw on separate budgets, so the lent infos are first split by
// valid_data.
void CstCollator_checkBudgets(Audit &audit) {
    const PRESCstReaderCollator *c = audit.collator;
    int32_t valid = 0;
    for (const void *buffer : audit.infos) {
        valid += static_cast<const PRESSampleInfo *>(buffer)->valid_data ? 1 : 0;
    }
    const int32_t invalid = (int32_t)audit.infos.size() - valid;
    const PRESCstReaderCollatorProperty *p = &c->property;
    // A budget of -1 stands for no limit and is not checked. Otherwise what is left plus what is
    // lent must give infos.max: with a maximum of 100 and 30 valid infos lent, the budget has to
    // be 70.
    if (c->validInfoBudget != -1 && c->validInfoBudget + valid != p->infos.max) {
        CST_FAULT(audit, "valid-data info budget " << c->validInfoBudget << " with " << valid << " lent, of "
                                                   << p->infos.max);
    }
    // The widening happens before the addition and the multiplication, so large limits do not
    // overflow. With outstandingReads.max 2 and instances.max 10 the total is 30, and 4 invalid
    // infos lent leave a budget of 26.
    const int64_t invalidTotal = ((int64_t)p->outstandingReads.max + 1) * p->instances.max;
    if (c->invalidInfoBudget != -1 && c->invalidInfoBudget + invalid != invalidTotal) {
        CST_FAULT(audit, "invalid-data info budget " << c->invalidInfoBudget << " with " << invalid
                                                     << " lent, of " << invalidTotal);
    }
}

// The index, the free list and the instances-with-state list.
void CstCollator_checkIndex(Audit &audit) {
    const PRESCstReaderCollator *c = audit.collator;
    std::set<const InstanceEntry *> indexed;
    // The iteration starts with a null node and is bounded by the instance entries out of the
    // pool; a repeated entry counts as a loop. Returning then leaves withState empty, so the later
    // per-instance loops have nothing to go over.
    for (REDASkiplistNode *node = PRESCstReaderCollator_nextIndexNode(c, nullptr); node != nullptr;
         node = PRESCstReaderCollator_nextIndexNode(c, node)) {
        const InstanceEntry *instanceEntry = PRESCstReaderCollator_instanceEntryOfKey(node->userData);
        if (indexed.size() > audit.instanceEntries.size() || !indexed.insert(instanceEntry).second) {
            CST_FAULT(audit, "instance index loops");
            return;
        }
        if (audit.instanceEntries.count(instanceEntry) == 0) {
            CST_FAULT(audit, "indexed instance entry " << instanceEntry << " is not out of its pool");
        }
        // An instance entry stays in the index when its instance goes away and is then kept on the
        // free list. So it has either an instance or a place on that list, never both and never
        // neither.
        const bool onFreeList = instanceEntry->node.list == &c->freeInstanceEntries;
        if ((instanceEntry->instance == nullptr) != onFreeList) {
            CST_FAULT(audit, "instance entry " << instanceEntry << (onFreeList ? " on" : " off")
                                               << " the free list has instance " << instanceEntry->instance);
        }
    }
    // Three numbers must agree: the nodes walked, the index's own nodeCount, and the instance
    // entries out of the pool. An entry that was handed out but never indexed shows up here.
    if (indexed.size() != audit.instanceEntries.size() ||
        (size_t)c->instanceIndex->nodeCount != indexed.size()) {
        CST_FAULT(audit, "index holds " << indexed.size() << " instance entries (counts "
                                        << c->instanceIndex->nodeCount << "), "
                                        << audit.instanceEntries.size() << " are out of their pool");
    }
    if ((size_t)REDAInlineList_getSize(&c->freeInstanceEntries) > indexed.size()) {
        CST_FAULT(audit, "free list longer than the index");
    }
    const Instance *previous = nullptr;
    for (const Instance *instance = c->stateHead; instance != nullptr; instance = instance->stateNext) {
        // The membership test precedes any read of the instance's fields, including stateNext, so
        // a stale link ends the walk instead of being followed.
        if (audit.withState.size() > audit.instances.size() || audit.instances.count(instance) == 0) {
            CST_FAULT(audit,
                      "instances-with-state list loops or holds " << instance << ", not out of its pool");
            return;
        }
        if (instance->statePrevious != previous) {
            CST_FAULT(audit, "instance " << instance << " links back to " << instance->statePrevious);
        }
        // The instance entry is looked up in the index before it is dereferenced. The link must
        // hold in both directions, or a lookup by key would reach a different instance than the
        // state list does.
        if (indexed.count(instance->instanceEntry) == 0 || instance->instanceEntry->instance != instance) {
            CST_FAULT(audit, "instance " << instance << " and its instance entry " << instance->instanceEntry
                                         << " do not name each other in the index");
        }
        // The array of per-slot counters exists exactly when query condition filters are
        // configured. The slot checks index it by slot, so an instance without it is passed over
        // there.
        if ((instance->filteredSampleCounters != nullptr) != (c->property.qos.maxQueryConditionFilters > 0)) {
            CST_FAULT(audit,
                      "instance " << instance << " per-slot counters " << instance->filteredSampleCounters);
        }
        audit.withState.push_back(instance);
        previous = instance;
    }
    // The tail, the kept count, the list length and the pool must agree. An instance that was
    // handed out but dropped from the list is caught by the last comparison.
    if (c->stateTail != previous || (size_t)c->instanceCount != audit.withState.size() ||
        audit.withState.size() != audit.instances.size()) {
        CST_FAULT(audit, "instanceCount " << c->instanceCount << ", instances with state "
                                          << audit.withState.size() << ", out of the pool "
                                          << audit.instances.size());
    }
}

// The first-unread cursor is never past an entry with a NOT_READ sample and is set while one exists.
void CstCollator_checkCursor(Audit &audit, const std::vector<const Entry *> &order, const Entry *cursor,
                             const char *owner, const void *ownerRecord) {
    // order.size() stands for "no unread entry". The outer loop also ends once the value changes,
    // so the index kept is the first one in order.
    size_t firstUnread = order.size();
    for (size_t i = 0; i < order.size() && firstUnread == order.size(); ++i) {
        for (const REDAInlineListNode *node = REDAInlineList_getFirst(&order[i]->samples); node != nullptr;
             node = REDAInlineListNode_getNext(node)) {
            if (reinterpret_cast<const Sample *>(node)->sampleState == PRES_NOT_READ_SAMPLE_STATE) {
                firstUnread = i;
                break;
            }
        }
    }
    // Again order.size() means "not found", which is also the result for a null cursor.
    size_t position = order.size();
    for (size_t i = 0; i < order.size(); ++i) {
        position = order[i] == cursor ? i : position;
    }
    // The cursor may lag behind but must not run ahead. For entries A with READ, B with NOT_READ
    // and C behind them, a cursor on A or B passes, while C or null would make a search for unread
    // samples miss B. With nothing unread, null or any entry of the order passes.
    if (cursor != nullptr && position == order.size()) {
        CST_FAULT(audit, owner << " " << ownerRecord << " first-unread entry " << cursor
                               << " is not one of its entries");
    } else if (firstUnread != order.size() && (cursor == nullptr || position > firstUnread)) {
        CST_FAULT(audit, owner << " " << ownerRecord << " first-unread entry " << cursor << " is past entry "
                               << order[firstUnread] << ", which holds a NOT_READ sample");
    }
}

// The state is compared with sampleState, so callers pass READ or NOT_READ. It answers whether an
// entry has at least one such sample, which is what the per-instance entry counts are made of.
bool CstCollator_hasSampleIn(const Entry *entry, PRESInstanceState state) {
    for (const REDAInlineListNode *node = REDAInlineList_getFirst(&entry->samples); node != nullptr;
         node = REDAInlineListNode_getNext(node)) {
        if (reinterpret_cast<const Sample *>(node)->sampleState == state) {
            return true;
        }
    }
    return false;
}

// Adds one per instance, not per sample, to the counter selected by instance state, view state and
// READ or NOT_READ side. An instance with both kinds of samples is added once on each side.
void CstCollator_addState(int32_t counters[PRES_READER_STATE_COUNTER_COUNT], const Instance *instance,
                          PRESInstanceState side) {
    counters[PRESReaderStateMask_index(instance->instanceState, instance->viewState, side)] += 1;
}

// Shared by the queue's counters and those of the query slots. It recomputes the mask from the
// expected counters, not the kept ones, so a wrong counter cannot hide a wrong mask.
void CstCollator_compareCounters(Audit &audit, const PRESReaderStateCounters *kept,
                                 const int32_t recomputed[PRES_READER_STATE_COUNTER_COUNT],
                                 const std::string &owner) {
    PRESReaderStateMask mask = 0;
    for (int32_t i = 0; i < PRES_READER_STATE_COUNTER_COUNT; ++i) {
        if (kept->counters[i] != recomputed[i]) {
            CST_FAULT(audit, owner << " counter " << i << " is " << kept->counters[i] << ", instances "
                                   << recomputed[i]);
        }
        // A bit is set exactly when its counter is nonzero: with counters 0 and 3 in use the mask
        // is 0x9. A stale bit would make a state lookup promise samples that are not there.
        mask = (PRESReaderStateMask)(mask | (recomputed[i] != 0 ? 1u << i : 0u));
    }
    if (kept->mask != mask) {
        CST_FAULT(audit,
                  owner << " mask 0x" << std::hex << kept->mask << ", counters give 0x" << mask << std::dec);
    }
}

// A value of 0 means that no state has been assigned yet. CstCollator_addState needs both states
// to find a counter index, so callers test this first.
bool CstCollator_hasStates(const Instance *instance) {
    return instance->instanceState != 0 && instance->viewState != 0;
}

// An instance's alive writers are its attached writers whose queue is active, each attached once.
// (Tests may attach writer queues of their own, so the queues need not come from the pool.)
void CstCollator_checkWriters(Audit &audit, const Instance *instance) {
    // The set catches both a writer attached twice and a list that loops, since either brings up
    // the same queue again. The alive count is then not compared, as it would be built from a
    // partial walk.
    std::set<const void *> attached;
    int32_t alive = 0;
    for (const REDAInlineListNode *n = REDAInlineList_getFirst(&instance->writers); n != nullptr;
         n = REDAInlineListNode_getNext(n)) {
        const auto *writer = reinterpret_cast<const PRESCstReaderCollatorRemoteWriterInstance *>(n);
        if (!attached.insert(writer->writerQueue).second) {
            CST_FAULT(audit,
                      "instance " << instance << " lists writer queue " << writer->writerQueue << " twice");
            return;
        }
        alive += writer->writerQueue->active ? 1 : 0;
    }
    if (instance->aliveWriterCount != alive) {
        CST_FAULT(audit, "instance " << instance << " aliveWriterCount " << instance->aliveWriterCount
                                     << ", active writers attached " << alive);
    }
}

// Per instance: its entries, read and unread entry counts, held and counted samples, cursor; then
// the queue's counters and the instances-with-entries list.
void CstCollator_checkInstances(Audit &audit) {
    const PRESCstReaderCollator *c = audit.collator;
    // Built by going through the visible list, so each vector holds an instance's entries in
    // visible order and can be compared directly with the instance's own list.
    std::map<const Instance *, std::vector<const Entry *>> entriesOf;
    for (const Entry *entry : audit.visible) {
        entriesOf[entry->instance].push_back(entry);
    }
    std::map<const Instance *, std::pair<int32_t, int32_t>> heldAndCounted;
    // Starts from the lent samples, so those taken and no longer linked are included, and then
    // adds the linked ones. Being a set, it counts a sample once even if it is both linked and on
    // loan.
    std::set<const Sample *> live(audit.lentSamples.begin(), audit.lentSamples.end());
    for (const void *buffer : audit.entries) {
        const Entry *entry = static_cast<const Entry *>(buffer);
        for (const REDAInlineListNode *n = REDAInlineList_getFirst(&entry->samples); n;
             n = REDAInlineListNode_getNext(n)) {
            live.insert(reinterpret_cast<const Sample *>(n));
        }
    }
    for (const Sample *sample : live) {
        // Samples of entries still waiting in a writer's queue are left out: they do not yet
        // belong to what the instance holds. Samples of removed entries stay in as long as they
        // are linked or on loan.
        if (CstCollator_isLive(sample) && !audit.queued.count(sample->entry)) {
            heldAndCounted[sample->entry->instance].first += 1;
            heldAndCounted[sample->entry->instance].second += sample->entry->counted ? 1 : 0;
        }
    }
    int32_t counters[PRES_READER_STATE_COUNTER_COUNT] = {};
    std::set<const Instance *> withEntries;
    for (const Instance *instance : audit.withState) {
        const std::vector<const Entry *> &entries = entriesOf[instance];
        std::vector<const Entry *> listed;
        // The walk stops one entry beyond the expected number. That is enough to make the
        // comparison fail and also ends a looping list: with 2 visible entries at most 3 are
        // collected.
        for (const REDAInlineListNode *n = REDAInlineList_getFirst(&instance->entries);
             n && listed.size() <= entries.size(); n = REDAInlineListNode_getNext(n)) {
            listed.push_back(reinterpret_cast<const Entry *>(n));
        }
        // The vectors are compared element by element, so the same entries in a different order
        // are a fault too.
        if (listed != entries) {
            CST_FAULT(audit, "instance " << instance << " lists " << listed.size() << " entries, "
                                         << entries.size()
                                         << " visible entries are its, or in another order");
        }
        int32_t read = 0;
        int32_t unread = 0;
        // An entry with samples of both kinds counts on both sides, so the two counts may add up
        // to more than the number of entries. For one entry with a READ and a NOT_READ sample the
        // expected pair is 1/1.
        for (const Entry *entry : entries) {
            read += CstCollator_hasSampleIn(entry, PRES_READ_SAMPLE_STATE);
            unread += CstCollator_hasSampleIn(entry, PRES_NOT_READ_SAMPLE_STATE);
        }
        if (instance->readEntryCount != read || instance->unreadEntryCount != unread) {
            CST_FAULT(audit, "instance " << instance << " read/unread entry counts "
                                         << instance->readEntryCount << "/" << instance->unreadEntryCount
                                         << ", entries " << read << "/" << unread);
        }
        // Without both states there is no counter to add to, so the instance is reported here and
        // left out of the recomputed counters.
        if ((read || unread) && !CstCollator_hasStates(instance)) {
            CST_FAULT(audit, "instance " << instance << " holds samples without a view and instance state");
        } else if (read || unread) {
            if (read)
                CstCollator_addState(counters, instance, PRES_READ_SAMPLE_STATE);
            if (unread)
                CstCollator_addState(counters, instance, PRES_NOT_READ_SAMPLE_STATE);
        }
        // The first number counts live samples, the second those whose entry is counted against
        // max_samples. An instance without live samples gets 0/0 from the map.
        const std::pair<int32_t, int32_t> held = heldAndCounted[instance];
        if (instance->entryCount != held.first || instance->countedSampleCount != held.second) {
            CST_FAULT(audit, "instance " << instance << " held/counted samples " << instance->entryCount
                                         << "/" << instance->countedSampleCount << ", live samples "
                                         << held.first << "/" << held.second);
        }
        CstCollator_checkWriters(audit, instance);
        // The same cursor rule applies to an instance over its own entries and, after the loop, to
        // the queue over the whole visible list.
        CstCollator_checkCursor(audit, entries, instance->firstUnreadEntry, "instance", instance);
        if (!entries.empty()) {
            withEntries.insert(instance);
        }
    }
    CstCollator_compareCounters(audit, &c->counters, counters, "queue");
    std::set<const Instance *> listed;
    for (const REDAInlineListNode *n = REDAInlineList_getFirst(&c->instancesWithEntries); n != nullptr;
         n = REDAInlineListNode_getNext(n)) {
        if (!listed.insert(reinterpret_cast<const Instance *>(n)).second ||
            listed.size() > audit.instances.size()) {
            CST_FAULT(audit, "instances-with-entries list loops");
            break;
        }
    }
    // Compared as sets, so the order of this list is not checked, only that it holds exactly the
    // instances with at least one visible entry.
    if (listed != withEntries) {
        CST_FAULT(audit, "instances-with-entries lists " << listed.size() << " instances, "
                                                         << withEntries.size() << " instances have entries");
    }
    // The visible list as a whole is the order for the queue's own cursor.
    CstCollator_checkCursor(audit, audit.visible, c->firstUnreadEntry, "queue", c);
}

// The member samples of one slot from its lists; false when a list is malformed.
void CstCollator_slotMembers(Audit &audit, int32_t slot, std::multiset<const Sample *> *members,
                             std::set<const void *> *sampleNodes, std::set<const void *> *instanceNodes) {
    const PRESCstReaderCollator *c = audit.collator;
    const PRESCstReaderCollatorQueryFilterInfo *info = &c->querySlots[slot];
    // Used by both list layouts. In the flat layout member is null, and in the grouped one it is
    // the instance record whose list holds the node, so a node hanging under the wrong record is
    // noticed.
    auto takeSampleNode = [&](const REDAInlineListNode *node, const void *member) {
        const PRESCstReaderCollatorSampleFilterNode *sampleNode =
            reinterpret_cast<const PRESCstReaderCollatorSampleFilterNode *>(node);
        sampleNodes->insert(sampleNode);
        if (sampleNode->slot != slot || sampleNode->instanceMember != member) {
            CST_FAULT(audit,
                      "slot " << slot << " member node " << sampleNode << " names slot " << sampleNode->slot);
        }
        // A multiset keeps duplicates: a sample with two nodes in the same slot appears twice and
        // then differs from the passing samples, where it appears once.
        members->insert(sampleNode->sample);
    };
    for (const REDAInlineListNode *node = REDAInlineList_getFirst(&info->members); node != nullptr;
         node = REDAInlineListNode_getNext(node)) {
        if (sampleNodes->size() + instanceNodes->size() >
            audit.sampleNodes.size() + audit.instanceNodes.size()) {
            CST_FAULT(audit, "slot " << slot << " member list loops");
            return;
        }
        // Without an instance filter node pool, the slot's list links the sample nodes directly.
        // With it, the list links one record per instance, and the sample nodes hang in that
        // record's own list.
        if (c->instanceFilterNodePool == nullptr) {
            takeSampleNode(node, nullptr);
            continue;
        }
        const PRESCstReaderCollatorInstanceFilterNode *member =
            reinterpret_cast<const PRESCstReaderCollatorInstanceFilterNode *>(node);
        instanceNodes->insert(member);
        // The null test comes first because the cell's address is taken through the instance. The
        // record and the cell must point at each other, and a record whose last sample has left
        // should have been given back, so an empty one is a fault.
        if (member->instance == nullptr || member->cell != &member->instance->filteredSampleCounters[slot] ||
            member->cell->member != member || REDAInlineList_getSize(&member->samples) == 0) {
            CST_FAULT(audit, "slot " << slot << " instance member record " << member
                                     << " is empty or not its instance's cell");
        }
        for (const REDAInlineListNode *n = REDAInlineList_getFirst(&member->samples); n != nullptr;
             n = REDAInlineListNode_getNext(n)) {
            takeSampleNode(n, member);
            // A record groups the samples of one instance. A foreign sample would distort the
            // per-instance readCount and unreadCount even where the slot's total is right.
            if (reinterpret_cast<const PRESCstReaderCollatorSampleFilterNode *>(n)->sample->entry->instance !=
                member->instance) {
                CST_FAULT(audit, "slot " << slot << " member record of instance " << member->instance
                                         << " holds a sample of another instance");
            }
        }
    }
}

// Recomputes one slot twice over, from the query masks of the visible samples and from the slot's
// member lists, and requires both to agree with the kept counts. The nodes met are added to sets
// that the caller shares between slots.
void CstCollator_checkQuerySlot(Audit &audit, int32_t slot, std::set<const void *> *sampleNodes,
                                std::set<const void *> *instanceNodes) {
    const PRESCstReaderCollator *c = audit.collator;
    const PRESCstReaderCollatorQueryFilterInfo *info = &c->querySlots[slot];
    // The slot number is a bit position in queryMask and activeQuerySlots: slot 3 is tested with
    // 0x8.
    const uint32_t bit = 1u << slot;
    std::multiset<const Sample *> passing;
    std::map<const Instance *, std::pair<int32_t, int32_t>> counts;
    for (const Entry *entry : audit.visible) {
        for (const REDAInlineListNode *n = REDAInlineList_getFirst(&entry->samples); n;
             n = REDAInlineListNode_getNext(n)) {
            const Sample *sample = reinterpret_cast<const Sample *>(n);
            if ((sample->queryMask & bit) == 0) {
                continue;
            }
            // The passing samples come from visible entries only, so a sample that leaves the
            // visible list must also leave the slot's members or the comparison at the end fails.
            // In the pair, first counts READ samples and second the rest.
            passing.insert(sample);
            (sample->sampleState == PRES_READ_SAMPLE_STATE ? counts[entry->instance].first
                                                           : counts[entry->instance].second) += 1;
        }
    }
    int32_t counters[PRES_READER_STATE_COUNTER_COUNT] = {};
    for (const Instance *instance : audit.withState) {
        if (instance->filteredSampleCounters == nullptr) {
            continue;
        }
        const PRESCstReaderCollatorFilteredSampleCounter *cell = &instance->filteredSampleCounters[slot];
        // Instances without passing samples get 0/0 from the map, so counts left over from samples
        // long gone are found as well.
        const std::pair<int32_t, int32_t> expected = counts[instance];
        if (cell->readCount != expected.first || cell->unreadCount != expected.second) {
            CST_FAULT(audit, "slot " << slot << " instance " << instance << " passing READ/NOT_READ "
                                     << cell->readCount << "/" << cell->unreadCount << ", samples "
                                     << expected.first << "/" << expected.second);
        }
        // The slot's state counters count instances, as the queue's do: 5 passing READ samples of
        // one instance add 1, not 5.
        if ((expected.first || expected.second) && CstCollator_hasStates(instance)) {
            if (expected.first)
                CstCollator_addState(counters, instance, PRES_READ_SAMPLE_STATE);
            if (expected.second)
                CstCollator_addState(counters, instance, PRES_NOT_READ_SAMPLE_STATE);
        }
        // In the grouped layout a member record exists exactly while the instance has passing
        // samples. It must be made with the first one and given back with the last.
        if (c->instanceFilterNodePool != nullptr &&
            (cell->member != nullptr) != (expected.first + expected.second > 0)) {
            CST_FAULT(audit, "slot " << slot << " instance " << instance << " member record " << cell->member
                                     << " with " << expected.first + expected.second << " passing samples");
        }
    }
    // Switching a slot off has to clear its bit in the samples' masks. Otherwise a query that
    // later gets the slot would start with samples matched for another one.
    if ((c->activeQuerySlots & bit) == 0 && !passing.empty()) {
        CST_FAULT(audit, "inactive slot " << slot << " has " << passing.size() << " passing samples");
    }
    CstCollator_compareCounters(audit, &info->counters, counters, "slot " + std::to_string(slot));
    std::multiset<const Sample *> members;
    CstCollator_slotMembers(audit, slot, &members, sampleNodes, instanceNodes);
    // Equal multisets prove that the lists hold the very same samples, not merely as many of them.
    // The kept passingSampleCount is compared with the list length separately.
    if (members != passing || info->passingSampleCount != (int32_t)members.size()) {
        CST_FAULT(audit, "slot " << slot << " has " << members.size() << " members (counts "
                                 << info->passingSampleCount << "), " << passing.size()
                                 << " visible samples pass it, or not the same");
    }
}

void CstCollator_checkQuerySlots(Audit &audit) {
    const PRESCstReaderCollator *c = audit.collator;
    // These sets collect the nodes of the slots together, because the slots draw their nodes from
    // common pools and only the union can be compared with what is out.
    std::set<const void *> sampleNodes;
    std::set<const void *> instanceNodes;
    for (int32_t slot = 0; slot < c->property.qos.maxQueryConditionFilters && c->querySlots != nullptr;
         ++slot) {
        CstCollator_checkQuerySlot(audit, slot, &sampleNodes, &instanceNodes);
    }
    // A node that is out of its pool but in no slot's list was leaked, and one that is in a list
    // but not out was given back too early. Either makes the sets differ.
    if (sampleNodes != audit.sampleNodes || instanceNodes != audit.instanceNodes) {
        CST_FAULT(audit, "member nodes out of their pools: " << audit.sampleNodes.size() << " sample and "
                                                             << audit.instanceNodes.size()
                                                             << " instance; in lists " << sampleNodes.size()
                                                             << " and " << instanceNodes.size());
    }
    // The slots were checked from their own lists above. Here the link is followed the other way,
    // from a sample to its nodes, since removing a sample relies on that list to find its
    // memberships.
    for (const Entry *entry : audit.visible) {
        for (const REDAInlineListNode *n = REDAInlineList_getFirst(&entry->samples); n;
             n = REDAInlineListNode_getNext(n)) {
            const Sample *sample = reinterpret_cast<const Sample *>(n);
            uint32_t slots = 0;
            for (const REDAInlineListNode *m = REDAInlineList_getFirst(&sample->queryMembers); m != nullptr;
                 m = REDAInlineListNode_getNext(m)) {
                // A filter node carries two links. The slot's list uses the one at its start,
                // while the sample's list uses sampleNode further inside, so the offset has to be
                // subtracted to get back to the node.
                const PRESCstReaderCollatorSampleFilterNode *node =
                    reinterpret_cast<const PRESCstReaderCollatorSampleFilterNode *>(
                        reinterpret_cast<const char *>(m) -
                        offsetof(PRESCstReaderCollatorSampleFilterNode, sampleNode));
                // A node that names another sample adds no bit, so the mask comparison below
                // reports it. A sample in slots 0 and 2 collects 0x5.
                slots |= node->sample == sample ? 1u << node->slot : 0u;
            }
            if (slots != sample->queryMask || (sample->queryMask & ~c->activeQuerySlots) != 0) {
                CST_FAULT(audit, "sample " << sample << " query mask 0x" << std::hex << sample->queryMask
                                           << ", member of slots 0x" << slots << std::dec);
            }
        }
    }
}

}  // namespace

::testing::AssertionResult CstCollator_checkInvariants(const PRESCstReaderCollator *collator) {
    // A missing queue is a failure and not a crash, so a test may pass on the result of a failed
    // creation.
    if (collator == nullptr) {
        return ::testing::AssertionFailure() << "no queue";
    }
    Audit audit;
    audit.collator = collator;
    // The order matters: the pools give the sets of existing records, the walks fill the reached
    // sets, and the checks read both. CstCollator_checkIndex must precede the instance and slot
    // checks, which iterate over the withState list it gathers.
    if (CstCollator_enumeratePools(audit)) {
        CstCollator_walkVisible(audit);
        CstCollator_walkQueuedAndDeferred(audit);
        CstCollator_walkLoans(audit);
        CstCollator_checkEntriesReached(audit);
        CstCollator_checkSamples(audit);
        CstCollator_checkCountedSamples(audit);
        CstCollator_checkVisibleSamples(audit);
        CstCollator_checkBudgets(audit);
        CstCollator_checkIndex(audit);
        CstCollator_checkInstances(audit);
        CstCollator_checkQuerySlots(audit);
    }
    if (audit.faults.empty()) {
        return ::testing::AssertionSuccess();
    }
    ::testing::AssertionResult result = ::testing::AssertionFailure();
    for (size_t i = 0; i < audit.faults.size() && i < MAX_REPORTED; ++i) {
        result << "\n  " << audit.faults[i];
    }
    if (audit.faults.size() > MAX_REPORTED) {
        result << "\n  ... " << audit.faults.size() - MAX_REPORTED << " more";
    }
    return result;
}

// Only the low byte of id is kept, so tests need ids from 0 to 255 for distinct keys: 1 and 257
// give the same hash.
MIGKeyHash CstCollator_keyHash(int32_t id) {
    MIGKeyHash keyHash{};
    keyHash.value[3] = static_cast<unsigned char>(id);
    keyHash.length = 16;
    return keyHash;
}

// n goes into both the prefix and the object id, and the low byte of the object id stays 0xc2: n =
// 1 gives 0x2c2 and n = 2 gives 0x3c2. Different small n therefore give different writers.
MIGGuid CstCollator_guid(uint32_t n) {
    return MIGGuid{{0x01010101u, 0x02020202u, n}, 0x000001c2u + (n << 8)};
}

ReceivedPair::ReceivedPair(int64_t sn, int32_t id, int32_t value, const MIGGuid &writer)
    : payload(Pair_serialized(id, value)), id(id) {
    // Zeroes the whole record first, so fields that are not set below do not carry random stack
    // content into the queue.
    std::memset(&received, 0, sizeof(received));
    REDASequenceNumber_fromInt64(&received.sample.sequenceNumber, sn);
    received.sample.virtualSequenceNumber = REDA_SEQUENCE_NUMBER_UNKNOWN;
    received.sample.thirdSequenceNumber = REDA_SEQUENCE_NUMBER_UNKNOWN;
    received.sample.keyHash.length = 16;
    received.sample.flags = 0x01 | 0x04;  // little endian, serialized data
    received.sample.receivedPayload.length = static_cast<uint32_t>(payload.size());
    // The record points into this object's own payload string and does not own the bytes. The
    // object has to outlive any use of received, and the payload must not be changed after this.
    received.sample.receivedPayload.pointer = payload.data();
    received.sample.contentFilterInfoOffset = -1;
    // The first sequence number equals the sample's own and the count is 1, so the record stands
    // for a single sample and not a batch.
    received.firstSampleSequenceNumber = received.sample.sequenceNumber;
    received.coherentSetSequenceNumber = REDA_SEQUENCE_NUMBER_UNKNOWN;
    received.sampleCount = 1;
    received.writerGuid = writer;
}

void ReceivedPair::addParameter(uint16_t pid, const std::string &value) {
    // A parameter is a 2-byte id, a 2-byte length and the value. Id and length are copied in host
    // order, which agrees with the little endian flag on a little endian machine. No padding is
    // added, so the value's size should be a multiple of 4, as RTPS parameter lists require.
    std::string parameter(4, '\0');
    const uint16_t length = static_cast<uint16_t>(value.size());
    std::memcpy(&parameter[0], &pid, 2);
    std::memcpy(&parameter[2], &length, 2);
    parameters.push_back(parameter + value);
    // The list is rebuilt from the stored parameters on every call because the sentinel has to
    // come last; appending to the old string would put the new parameter behind it. A single
    // 8-byte value gives 4 + 8 + 4 = 16 bytes.
    inlineQos.clear();
    for (const std::string &p : parameters) {
        inlineQos += p;
    }
    inlineQos += std::string("\x01\0\0\0", 4);  // the sentinel
    received.sample.flags |= 0x02;
    // Length and pointer are set anew each time, since rebuilding the string may have moved its
    // storage and left the earlier pointer dangling.
    received.sample.inlineQos.length = static_cast<uint32_t>(inlineQos.size());
    received.sample.inlineQos.pointer = inlineQos.data();
}

// The value is the sequence number the set starts with, as its high word followed by its low word
// in host order, 8 bytes in all.
void ReceivedPair::inCoherentSet(int64_t setStart) {
    REDASequenceNumber set;
    REDASequenceNumber_fromInt64(&set, setStart);
    std::string value(8, '\0');
    std::memcpy(&value[0], &set.high, 4);
    std::memcpy(&value[4], &set.low, 4);
    addParameter(0x0056, value);
}

void ReceivedPair::fromOriginalWriter(const MIGGuid &original, int64_t originalSn) {
    const uint32_t words[4] = {original.prefix.hostId, original.prefix.appId, original.prefix.instanceId,
                               original.objectId};
    std::string value;
    for (uint32_t word : words) {  // a GUID is big endian on the wire
        // Shifting from the top byte down gives big endian order on any host: the word 0x000002c2
        // becomes 00 00 02 c2.
        for (int shift = 24; shift >= 0; shift -= 8) {
            value.push_back(static_cast<char>((word >> shift) & 0xff));
        }
    }
    REDASequenceNumber sn;
    REDASequenceNumber_fromInt64(&sn, originalSn);
    std::string number(8, '\0');
    std::memcpy(&number[0], &sn.high, 4);
    std::memcpy(&number[4], &sn.low, 4);
    // The 16 GUID bytes and the 8 sequence number bytes form one 24-byte value. Unlike the GUID,
    // the number is in host order, like the parameter headers.
    addParameter(0x0061, value + number);
}

// Dispose and unregister differ only in the status bit they pass on; bit 0 marks the one and bit 1
// the other.
void ReceivedPair::asDispose() {
    asStatusOnly(0x01);
}

void ReceivedPair::asUnregister() {
    asStatusOnly(0x02);
}

// Turns the record into one without data. The key then travels as a parameter, derived from the id
// given at construction, because there is no payload left to read it from.
void ReceivedPair::asStatusOnly(char statusBits) {
    const MIGKeyHash key = CstCollator_keyHash(id);
    // The length is given explicitly because the hash contains zero bytes, at which a plain C
    // string conversion would stop.
    addParameter(0x0070, std::string(reinterpret_cast<const char *>(key.value), 16));
    // The status is a 4-byte big endian word, so the bits go into its last byte. The explicit
    // length 3 keeps the leading zeros, which would otherwise end the string at once.
    addParameter(0x0071, std::string("\0\0\0", 3) + statusBits);
    // The serialized data flag must be cleared along with the payload, or the flags would announce
    // data that the null pointer cannot deliver.
    received.sample.flags = static_cast<uint8_t>(received.sample.flags & ~0x04);
    received.sample.receivedPayload.length = 0;
    received.sample.receivedPayload.pointer = nullptr;
}

// The time takes effect only together with the valid flag, which the zeroed record leaves at 0.
void ReceivedPair::withSourceTime(QAVClockTime time) {
    received.sample.sourceTimestamp = time;
    received.sample.timestampValid = 1;
}

PRESCstReaderCollatorProperty CstCollator::defaultProperty() {
    PRESCstReaderCollatorProperty property;
    PRESCstReaderCollatorProperty_setDefault(&property);
    return property;
}

CstCollator::CstCollator(const PRESCstReaderCollatorProperty *property, int32_t keyKind,
                         const PRESPsReaderQueueInfoCallbacks *infoCallbacks,
                         PRESOdbcDatabaseConnection *connection)
    : plugin(Pair_queuePlugin(keyKind)) {
    // The clock is completed before the queue is created, since the constructor call below already
    // receives its address. The owner pointer leads back to this fixture, so the fixture must stay
    // at the same address while the queue exists.
    clock_.clock.getTime = readClock;
    clock_.owner = this;
    collator_ = PRESCstReaderCollator_new(property, &plugin, &endpoint, &clock_.clock, nullptr, infoCallbacks,
                                          connection);
}

CstCollator::~CstCollator() {
    // A queue whose records no longer agree may give a record back twice when deleted, and the
    // pool's check then aborts the whole executable: such a queue is left behind (reported here
    // and by the leak check at exit) so that only the test that broke it fails.
    if (collator_ != nullptr) {
        // The audit runs before the deletion, while the records are still there to be compared.
        const ::testing::AssertionResult sound = CstCollator_checkInvariants(collator_);
        if (!sound) {
            ADD_FAILURE() << "the broken queue is left undeleted: " << sound.message();
            return;
        }
    }
    PRESCstReaderCollator_delete(collator_);
    // Read after the deletion, because deleting the queue is its last chance to return lent user
    // samples and destroy the ones it created. The endpoint belongs to the fixture and is still
    // alive at this point.
    if (collator_ != nullptr && (endpoint.lent != 0 || endpoint.created != endpoint.destroyed)) {
        ADD_FAILURE() << "the queue kept " << endpoint.lent << " lent and "
                      << endpoint.created - endpoint.destroyed << " created user samples";
    }
}

// Moves the fixture's own time forward in place; no real time passes, so tests of time-dependent
// behaviour need not sleep.
void CstCollator::advance(int32_t seconds, uint32_t fraction) {
    const QAVClockTime step = {seconds, fraction};
    QAVClockTime_add(&now, &now, &step);
}

// The queue passes back the address of the inner clock, and the cast to Clock works because that
// member stands at the start of the structure. The time returned is the fixture's now, which
// stands still until a test changes it.
int CstCollator::readClock(QAVClock *clock, QAVClockTime *out) {
    *out = reinterpret_cast<Clock *>(clock)->owner->now;
    return 1;
}

}  // namespace prestest
