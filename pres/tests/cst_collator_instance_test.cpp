// Instances, ownership and entries of the keyed reader queue, and the shared counter moves, with
// the invariant checker after every step. Samples are made visible here the way delivery does it,
// from the queue's own steps (entry, instance, visible list, counters), so these tests depend on
// nothing but this part of the queue.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <random>
#include <vector>

#include "platform/reda/fast_buffer_pool.h"
#include "platform/reda/hashed_skiplist.h"
#include "platform/reda/ordered_data_type.h"
#include "platform/tests/log_capture.h"
#include "pres/tests/cst_collator_fixture.h"

namespace prestest {
namespace {

// Drives the queue's entry, instance, ownership and counter functions directly, with small helpers
// standing in for delivery, read, take and loan return. The queue functions do part of the
// bookkeeping and the helpers move the remaining counts by hand, so both halves must stay in step
// for the checker to pass. An entry enters through putVisible and leaves through removeEntry; if
// it is lent at that moment, its buffer and sample counts stay held until endLoan ends the last
// loan. Refusals are judged by the returned null, the reason code and the log text a LogCapture
// collects. The last test mixes all these moves at random.
typedef PRESCstReaderCollatorEntry Entry;
typedef PRESCstReaderCollatorInstance Instance;

// A write of {id, value} made visible as delivery does: NULL when a limit refused it.
Entry *putVisible(CstCollator &queue, int32_t id, int32_t value, const QAVClockTime *expiration = nullptr) {
    PRESCstReaderCollator *c = queue.get();
    int32_t reason = 0;
    // With these flags the entry counts against the sample limit and gets a user sample of its
    // own. The value and key hash must be filled in before assertInstance, which is given the
    // entry and, for key kind 2, ends up with a serialized key made from that value.
    Entry *entry = PRESCstReaderCollator_getCollatorEntry(c, &reason, 1, 1, 0, 1, 1);
    if (entry == nullptr) {
        return nullptr;
    }
    *static_cast<Pair *>(entry->firstSample.userSample) = Pair{id, value};
    entry->keyHash = CstCollator_keyHash(id);
    if (expiration != nullptr) {
        entry->expirationTime = *expiration;
    }
    PRESCstReaderCollatorInstanceEntry *instanceEntry =
        PRESCstReaderCollator_assertInstance(&queue.now, nullptr, c, nullptr, entry, nullptr, 1);
    // The order of the two tests matters: addEntryToInstance is only reached with a non-null
    // instance entry to take the instance from.
    if (instanceEntry == nullptr ||
        PRESCstReaderCollator_addEntryToInstance(entry, c, instanceEntry->instance, &reason, 1) == nullptr) {
        // Whichever step refused, the entry is not yet visible or counted by hand, so handing it
        // back is the whole undo. Kept, it would be a pool record the checker cannot reach.
        PRESCstReaderCollator_returnCollatorEntry(entry, c);
        return nullptr;
    }
    Instance *instance = instanceEntry->instance;
    // These counts have different lifetimes. historyCount drops as soon as the entry is withdrawn,
    // while entryCount, countedSampleCount and the queue's countedSamples stay up until the entry
    // is really returned, which a loan can delay.
    ++instance->entryCount;
    ++instance->countedSampleCount;
    ++instance->historyCount;
    ++c->countedSamples;
    // State 0 means the instance was never given its states. They must be set before the entry is
    // counted below, so that the gain lands under alive and new; a change from no state with
    // counts already held is logged as illegal.
    if (instance->instanceState == 0) {
        PRESCstReaderCollator_changeInstanceState(c, instance, PRES_ALIVE_INSTANCE_STATE, PRES_NEW_VIEW_STATE,
                                                  nullptr, "put");
    }
    PRESCstReaderCollator_appendVisibleEntry(c, entry);
    // A new entry holds one NOT_READ sample, so it counts on the unread side only. readFirst later
    // moves it to the read side.
    PRESCstReaderCollator_instanceGainsEntryOnSide(c, instance, PRES_NOT_READ_SAMPLE_STATE);
    return entry;
}

// Reads the entry's first sample as read does: NOT_READ becomes READ with the side counts.
void readFirst(CstCollator &queue, Entry *entry) {
    PRESCstReaderCollatorSample *sample = &entry->firstSample;
    // A second read of the same sample must change nothing, or readSampleCount would exceed the
    // number of READ samples.
    if (sample->sampleState == PRES_READ_SAMPLE_STATE) {
        return;
    }
    sample->sampleState = PRES_READ_SAMPLE_STATE;
    // An entry counts on the read side from its first READ sample and on the unread side until its
    // last sample is read. With one sample both moves happen in this call; with two samples,
    // reading one leaves the entry counted on both sides.
    if (++entry->readSampleCount == 1) {
        PRESCstReaderCollator_instanceGainsEntryOnSide(queue.get(), entry->instance, PRES_READ_SAMPLE_STATE);
    }
    if (entry->readSampleCount == REDAInlineList_getSize(&entry->samples)) {
        PRESCstReaderCollator_instanceLosesEntryOnSide(queue.get(), entry->instance,
                                                       PRES_NOT_READ_SAMPLE_STATE);
    }
}

// A visible entry leaves the queue as take or pruning leaves it, freed unless lent.
void removeEntry(CstCollator &queue, Entry *entry) {
    // The instance is fetched first because the entry may go back to the pool below and must not
    // be read after that.
    Instance *instance = entry->instance;
    instance->historyCount -= REDAInlineList_getSize(&entry->samples);
    // Also takes the entry out of the side counts and of any query slot it is a member of; nothing
    // here does so by hand, yet the random test calls this for entries with query members and the
    // checker still agrees.
    PRESCstReaderCollator_withdrawEntry(queue.get(), entry, nullptr);
    // A lent entry is withdrawn but keeps its buffer and its sample counts, because the reader
    // still uses the sample. endLoan then performs the same four steps.
    if (entry->loanCount == 0) {
        const int32_t samples = REDAInlineList_getSize(&entry->samples);
        instance->entryCount -= samples;
        instance->countedSampleCount -= samples;
        queue->countedSamples -= samples;
        PRESCstReaderCollator_returnCollatorEntry(entry, queue.get());
    }
}

// A loan of the entry's first sample with its info, as read lends it; and its end.
PRESSampleInfo *lend(CstCollator &queue, Entry *entry) {
    PRESSampleInfo *info = static_cast<PRESSampleInfo *>(REDAFastBufferPool_getBuffer(queue->infoPool));
    // The info carries the way back to its sample, and endLoan finds the sample, its entry and its
    // instance through this pointer alone.
    info->sample_record = &entry->firstSample;
    info->valid_data = 1;
    // Three counts move together for one loan: the sample's, the entry's, which decides whether
    // the buffer may be returned, and the queue's, which the checker compares with the infos lent.
    ++entry->firstSample.loanCount;
    ++entry->loanCount;
    ++queue->loanedSamples;
    return info;
}

// Undoes lend, taking the sample and entry from the info before clearing its pointer and returning
// it. An entry that is still visible just loses a loan; one withdrawn meanwhile is freed here when
// its last loan ends. historyCount is left alone because removeEntry or the expiration already
// lowered it. Returning the entry also takes it off the deferred list, as the expiration test
// checks.
void endLoan(CstCollator &queue, PRESSampleInfo *info) {
    PRESCstReaderCollatorSample *sample = static_cast<PRESCstReaderCollatorSample *>(info->sample_record);
    Entry *entry = sample->entry;
    --sample->loanCount;
    --entry->loanCount;
    --queue->loanedSamples;
    info->sample_record = nullptr;
    REDAFastBufferPool_returnBuffer(queue->infoPool, info);
    if (entry->removed && entry->loanCount == 0) {
        const int32_t samples = REDAInlineList_getSize(&entry->samples);
        entry->instance->entryCount -= samples;
        entry->instance->countedSampleCount -= samples;
        queue->countedSamples -= samples;
        PRESCstReaderCollator_returnCollatorEntry(entry, queue.get());
    }
}

// Gives null when the key is not in the index. Being in the index is not the same as having an
// instance: a key can stay there after its state was removed, so callers must check the result.
Instance *instanceOf(CstCollator &queue, int32_t id) {
    const MIGKeyHash key = CstCollator_keyHash(id);
    PRESCstReaderCollatorInstanceEntry *instanceEntry =
        PRESCstReaderCollator_findInstanceEntry(queue.get(), &key);
    return instanceEntry != nullptr ? instanceEntry->instance : nullptr;
}

// Keys survive their state only with durable state at instance scope.
PRESCstReaderCollatorProperty durableInstanceScope() {
    PRESCstReaderCollatorProperty p = CstCollator::defaultProperty();
    p.durableState.filterRedundantSamples = 1;
    p.qos.presentation.access_scope = 0;
    return p;
}

// The callers take the instance's entries out first, so only state is left to remove. The ASSERT
// macros return from this helper alone: a failure is recorded, but the calling test goes on to its
// next line.
void dropState(CstCollator &queue, int32_t id) {
    Instance *instance = instanceOf(queue, id);
    ASSERT_NE(instance, nullptr);
    ASSERT_TRUE(PRESCstReaderCollator_removeInstance(instance->instanceEntry, queue.get(), 1));
}

TEST(CstCollatorInstance, TotalInstancesLimitRecyclesTheOldestFreeKey) {
    PRESCstReaderCollatorProperty p = durableInstanceScope();
    // The second number is the maximum, so the index holds at most two keys, with or without
    // state.
    p.totalInstances = {1, 2, -1};
    CstCollator queue(&p);
    ASSERT_NE(queue.get(), nullptr);
    LogCapture capture(&QAVLog_g_maskPres);
    ASSERT_NE(putVisible(queue, 1, 10), nullptr);
    ASSERT_NE(putVisible(queue, 2, 20), nullptr);
    ASSERT_TRUE(queue.check());
    // Both keys lose their state but keep their place in the index, 1 first.
    for (int32_t id : {1, 2}) {
        // Each instance has one entry and nothing was read, so the first unread entry is the only
        // one. It has to go before the state does.
        removeEntry(queue, instanceOf(queue, id)->firstUnreadEntry);
        dropState(queue, id);
        ASSERT_TRUE(queue.check());
    }
    const MIGKeyHash key1 = CstCollator_keyHash(1);
    const MIGKeyHash key2 = CstCollator_keyHash(2);
    ASSERT_NE(PRESCstReaderCollator_findInstanceEntry(queue.get(), &key1), nullptr);
    EXPECT_EQ(REDAInlineList_getSize(&queue->freeInstanceEntries), 2);

    ASSERT_NE(putVisible(queue, 3, 30), nullptr);  // takes the place of key 1, the oldest
    EXPECT_TRUE(queue.check());
    EXPECT_EQ(PRESCstReaderCollator_findInstanceEntry(queue.get(), &key1), nullptr);
    EXPECT_NE(PRESCstReaderCollator_findInstanceEntry(queue.get(), &key2), nullptr);
    // The message appears although the put of key 3 succeeded: reaching the limit is logged and
    // then answered by recycling a free key.
    EXPECT_TRUE(capture.contains("PRESCstReaderCollator_addInstanceEntry:exceeded max total instances\n"));

    // Now keys 3 and 4 fill the index and both have state, so the free list is empty and the put
    // of key 5 below must fail.
    ASSERT_NE(putVisible(queue, 4, 40), nullptr);  // then of key 2
    EXPECT_EQ(PRESCstReaderCollator_findInstanceEntry(queue.get(), &key2), nullptr);
    // The text of the earlier recycling is dropped, so what is checked next can only come from the
    // refused put.
    capture.clear();
    EXPECT_EQ(putVisible(queue, 5, 50), nullptr);  // nothing left to recycle
    EXPECT_TRUE(capture.contains("PRESCstReaderCollator_addInstanceEntry:unexpected error\n"))
        << capture.text();
    EXPECT_EQ(queue->instanceIndex->nodeCount, 2);
    EXPECT_TRUE(queue.check());
}

TEST(CstCollatorInstance, InstancesLimitRefusesStateEvenWithFreeKeys) {
    PRESCstReaderCollatorProperty p = durableInstanceScope();
    // This limits instances that have state, apart from the number of known keys. Key 1 gives up
    // its state and key 2 takes the only place, while key 1 remains in the index.
    p.instances = {1, 1, -1};
    CstCollator queue(&p);
    ASSERT_NE(queue.get(), nullptr);
    LogCapture capture(&QAVLog_g_maskPres);
    ASSERT_NE(putVisible(queue, 1, 10), nullptr);
    removeEntry(queue, instanceOf(queue, 1)->firstUnreadEntry);
    dropState(queue, 1);
    ASSERT_NE(putVisible(queue, 2, 20), nullptr);
    ASSERT_TRUE(queue.check());

    // Key 1 is still known, without state: it looks up as the nil handle and may not come back.
    PRESInstanceHandle handle = PRES_INSTANCE_HANDLE_NIL;
    const uint32_t key1[4] = {1, 0, 0, 0};
    PRESCstReaderCollator_lookupInstanceFromKey(queue.get(), key1, &handle);
    EXPECT_EQ(handle.isValid, 0);
    // Finding key 1 in the index is not enough: giving it state again would make a second instance
    // with state where one is allowed. The refused put returns its entry, and the instance count
    // stays at 1.
    EXPECT_EQ(putVisible(queue, 1, 11), nullptr);
    EXPECT_TRUE(capture.contains(
        "PRESCstReaderCollator_addRegisteredInstanceEntry:exceeded max total registered instances\n"));
    EXPECT_TRUE(capture.contains("PRESCstReaderCollator_assertInstance:!add instance entry\n"));
    EXPECT_EQ(queue->instanceCount, 1);
    EXPECT_TRUE(queue.check());
}

// The key words are numbers: octet 3 of the key hash is the low octet of word 0 whatever the host.
TEST(CstCollatorInstance, LookupFromKeyWritesWordsMostSignificantOctetFirst) {
    CstCollator queue;
    ASSERT_NE(putVisible(queue, 5, 50), nullptr);
    PRESInstanceHandle handle = PRES_INSTANCE_HANDLE_NIL;
    // Word 0 is the number 5, written as octets 0, 0, 0, 5, so the 5 lands in octet 3 of the hash,
    // where Pair puts the id.
    const uint32_t key5[4] = {5, 0, 0, 0};
    PRESCstReaderCollator_lookupInstanceFromKey(queue.get(), key5, &handle);
    EXPECT_EQ(handle.isValid, 1);
    EXPECT_EQ(handle.keyHash.value[3], 5);
    EXPECT_EQ(handle.keyHash.length, 16u);
    // Here the 5 lands in octet 0 instead, which makes a different hash. The handle still holds
    // the valid result of the lookup before, so the check also proves that a miss overwrites it
    // with an invalid one.
    const uint32_t swapped[4] = {0x05000000u, 0, 0, 0};
    PRESCstReaderCollator_lookupInstanceFromKey(queue.get(), swapped, &handle);
    EXPECT_EQ(handle.isValid, 0);

    // The stored sample has value 50 and this one 0, yet it is found: only the id takes part in
    // the key.
    const Pair sample{5, 0};
    handle = PRES_INSTANCE_HANDLE_NIL;
    PRESCstReaderCollator_lookupInstance(queue.get(), &sample, &handle);
    EXPECT_EQ(handle.isValid, 1);
    const Pair unknown{6, 0};
    PRESCstReaderCollator_lookupInstance(queue.get(), &unknown, &handle);
    EXPECT_EQ(handle.isValid, 0);
    EXPECT_TRUE(queue.check());
}

TEST(CstCollatorInstance, KeyKind2KeepsTheSerializedKey) {
    CstCollator queue(nullptr, PRES_TYPEPLUGIN_USER_KEY);
    ASSERT_NE(queue->serializedKeyPool, nullptr);
    // The id 0x0102 has two different low octets, so their order in the stored key can be seen: 02
    // first, then 01.
    ASSERT_NE(putVisible(queue, 0x0102, 7), nullptr);
    Instance *instance = instanceOf(queue, 0x0102);
    ASSERT_NE(instance, nullptr);
    ASSERT_NE(instance->key, nullptr);
    const unsigned char *key = static_cast<const unsigned char *>(instance->key);
    EXPECT_EQ(key[0], 0x02);  // little-endian CDR, no header
    EXPECT_EQ(key[1], 0x01);
    removeEntry(queue, instance->firstUnreadEntry);
    // The instance pointer must not be used after this. The entry was withdrawn first, so the
    // removal takes the state and, in this configuration, the index entry too.
    ASSERT_TRUE(PRESCstReaderCollator_removeInstance(instance->instanceEntry, queue.get(), 1));
    EXPECT_EQ(queue->instanceIndex->nodeCount, 0);  // no durable state: the key goes too
    EXPECT_TRUE(queue.check());
}

TEST(CstCollatorInstance, EntryLimitsAndFailures) {
    PRESCstReaderCollatorProperty p = CstCollator::defaultProperty();
    // Two samples in all but one per instance, so the limits can be met separately: the second put
    // of key 1 fails on its instance while the queue still has room for one more sample.
    p.samples = {2, 2, -1};
    p.maxSamplesPerInstance = 1;
    CstCollator queue(&p);
    ASSERT_NE(queue.get(), nullptr);
    LogCapture capture(&QAVLog_g_maskPres);
    ASSERT_NE(putVisible(queue, 1, 10), nullptr);
    EXPECT_EQ(putVisible(queue, 1, 11), nullptr);  // one sample per instance
    EXPECT_TRUE(
        capture.contains("PRESCstReaderCollator_addEntryToInstance:exceeded max entriesPerInstance\n"));
    // This fits only because the refused put gave its entry back; had it kept its place, the total
    // of two would already be used up.
    ASSERT_NE(putVisible(queue, 2, 20), nullptr);
    ASSERT_TRUE(queue.check());

    int32_t reason = 0;
    EXPECT_EQ(PRESCstReaderCollator_getCollatorEntry(queue.get(), &reason, 1, 1, 0, 1, 1), nullptr);
    EXPECT_EQ(reason, PRES_CST_READER_COLLATOR_ENTRY_LIMIT);
    // Only the second and the last number differ from the refused call above. With both at 0 the
    // entry passes the full sample limit, and it has no user sample of its own to fill.
    Entry *uncounted = PRESCstReaderCollator_getCollatorEntry(queue.get(), &reason, 1, 0, 0, 1, 0);
    ASSERT_NE(uncounted, nullptr);  // a data-less sample does not count and shares the scratch sample
    EXPECT_EQ(uncounted->firstSample.userSample, queue->scratchSample);
    PRESCstReaderCollator_returnCollatorEntry(uncounted, queue.get());

    // Frees one of the two counted places, so the next refusal cannot be due to the sample limit.
    // Setting the endpoint's limit to what it has already lent then makes creating the user sample
    // fail, which has its own reason code.
    removeEntry(queue, instanceOf(queue, 2)->firstUnreadEntry);
    queue.endpoint.lendLimit = queue.endpoint.lent;
    reason = 0;
    EXPECT_EQ(PRESCstReaderCollator_getCollatorEntry(queue.get(), &reason, 1, 1, 0, 1, 1), nullptr);
    EXPECT_EQ(reason, PRES_CST_READER_COLLATOR_ENTRY_OUT_OF_RESOURCES);
    EXPECT_TRUE(capture.contains("PRESCstReaderCollator_getCollatorEntry:!create userData\n"));
    EXPECT_TRUE(queue.check());
}

// One row of the StrongerWriter table. The owner and writer numbers go through CstCollator_guid,
// so a smaller number is a lower GUID.
struct OwnerCase {
    const char *name;
    int32_t ownerStrength;
    uint32_t owner;  // 0: no owner
    int32_t strength;
    uint32_t writer;
    int expected;
};

TEST(CstCollatorInstance, StrongerWriter) {
    // Strength decides first, then the lower GUID. Against owner 5 at equal strength 5, writer 4
    // wins, writer 6 loses and writer 5 is accepted, so the owner can go on writing. With no
    // owner, a writer with the same strength value as the instance still wins. Strengths may be
    // negative: -2 beats -3.
    const OwnerCase cases[] = {
        {"no owner", PRES_CST_READER_COLLATOR_NO_OWNER_STRENGTH, 0,
         PRES_CST_READER_COLLATOR_NO_OWNER_STRENGTH, 9, 1},
        {"stronger", 5, 1, 6, 9, 1},
        {"weaker", 5, 9, 4, 1, 0},
        {"equal, lower GUID", 5, 5, 5, 4, 1},
        {"equal, the owner itself", 5, 5, 5, 5, 1},
        {"equal, higher GUID", 5, 5, 5, 6, 0},
        {"negative strengths", -3, 5, -2, 9, 1},
    };
    for (const OwnerCase &c : cases) {
        SCOPED_TRACE(c.name);
        Instance instance{};
        instance.ownerStrength = c.ownerStrength;
        instance.ownerGuid = c.owner != 0 ? CstCollator_guid(c.owner) : MIGGuid{};
        PRESCstReaderCollatorRemoteWriterQueue writer{};
        writer.ownershipStrength = c.strength;
        writer.writerGuid = CstCollator_guid(c.writer);
        EXPECT_EQ(PRESCstReaderCollator_isStrongerWriter(&instance, &writer), c.expected);
    }
}

// Makes an active writer with infinite lifespan. Writers built here agree on the lifespan, so
// attaching several to one instance does not log an inconsistency unless a test changes it.
PRESCstReaderCollatorRemoteWriterQueue writerQueue(uint32_t guid, int32_t strength) {
    PRESCstReaderCollatorRemoteWriterQueue queue{};
    queue.writerGuid = CstCollator_guid(guid);
    queue.ownershipStrength = strength;
    queue.active = 1;
    queue.lifespan = QAVClockTime_INFINITE;
    return queue;
}

TEST(CstCollatorInstance, OwnershipFollowsStrengthThenTheLowerGuid) {
    PRESCstReaderCollatorProperty p = CstCollator::defaultProperty();
    p.qos.ownershipKind = 1;
    // The writers are attached by address, so they are declared before the queue: locals are
    // destroyed in reverse order, and the writers outlive the queue and its instance.
    PRESCstReaderCollatorRemoteWriterQueue high = writerQueue(7, 3);
    PRESCstReaderCollatorRemoteWriterQueue low = writerQueue(2, 3);
    PRESCstReaderCollatorRemoteWriterQueue strong = writerQueue(9, 8);
    CstCollator queue(&p);
    ASSERT_NE(putVisible(queue, 1, 10), nullptr);
    Instance *instance = instanceOf(queue, 1);
    ASSERT_TRUE(PRESCstReaderCollator_assertRemoteWriterInstance(queue.get(), instance, &high));
    ASSERT_TRUE(PRESCstReaderCollator_assertRemoteWriterInstance(queue.get(), instance, &low));
    // Both writers have strength 3, so GUID 2 wins over GUID 7 although it was attached later.
    PRESCstReaderCollator_selectOwner(instance, 0);
    EXPECT_EQ(MIGGuid_compare(&instance->ownerGuid, &low.writerGuid), 0);

    // A missed deadline passes the instance to the next writer, the silent owner excluded.
    PRESCstReaderCollator_selectOwner(instance, 1);
    EXPECT_EQ(MIGGuid_compare(&instance->ownerGuid, &high.writerGuid), 0);
    // The excluded writer writes again: attaching clears its mark; equal strength, lower GUID.
    ASSERT_TRUE(PRESCstReaderCollator_assertRemoteWriterInstance(queue.get(), instance, &low));
    PRESCstReaderCollator_updateOwner(queue.get(), &low, 0);
    EXPECT_EQ(MIGGuid_compare(&instance->ownerGuid, &low.writerGuid), 0);

    // Strength 8 beats 3 even though GUID 9 is the highest of the three; the GUID only matters
    // between equals.
    ASSERT_TRUE(PRESCstReaderCollator_assertRemoteWriterInstance(queue.get(), instance, &strong));
    PRESCstReaderCollator_updateOwner(queue.get(), &strong, 0);
    EXPECT_EQ(MIGGuid_compare(&instance->ownerGuid, &strong.writerGuid), 0);
    EXPECT_EQ(instance->ownerStrength, 8);
    // The strong writer goes quiet (what inactivation does to the writer and its instance).
    strong.active = 0;
    --instance->aliveWriterCount;
    // The last argument is 1 for a writer that is lost rather than writing. The choice falls back
    // to the two writers of strength 3, and GUID 2 wins again over 7.
    PRESCstReaderCollator_updateOwner(queue.get(), &strong, 1);
    EXPECT_EQ(MIGGuid_compare(&instance->ownerGuid, &low.writerGuid), 0);
    EXPECT_EQ(instance->ownerStrength, 3);
    EXPECT_TRUE(queue.check());
}

TEST(CstCollatorInstance, AttachingAWriterAgainCountsItOnce) {
    PRESCstReaderCollatorProperty p = CstCollator::defaultProperty();
    // At most one writer per instance, so the second is refused unless it is exempt.
    p.remoteWritersPerInstance = {1, 1, -1};
    PRESCstReaderCollatorRemoteWriterQueue first = writerQueue(1, 0);
    PRESCstReaderCollatorRemoteWriterQueue second = writerQueue(2, 0);
    PRESCstReaderCollatorRemoteWriterQueue exempt = writerQueue(3, 0);
    CstCollator queue(&p);
    ASSERT_NE(putVisible(queue, 1, 10), nullptr);
    Instance *instance = instanceOf(queue, 1);
    LogCapture capture(&QAVLog_g_maskPres);
    exempt.exempt = 1;
    // Differs from the infinite lifespan of the first writer. The difference is logged but does
    // not stop the writer from being attached.
    exempt.lifespan = {5, 0};
    EXPECT_TRUE(PRESCstReaderCollator_assertRemoteWriterInstance(queue.get(), instance, &first));
    // Attaching the same writer again succeeds at the limit, since it takes no new place, and the
    // alive count stays at 1.
    EXPECT_TRUE(PRESCstReaderCollator_assertRemoteWriterInstance(queue.get(), instance, &first));
    EXPECT_EQ(instance->aliveWriterCount, 1);
    EXPECT_FALSE(PRESCstReaderCollator_assertRemoteWriterInstance(queue.get(), instance, &second));
    EXPECT_TRUE(capture.contains(
        "PRESCstReaderCollator_assertRemoteWriterInstance:exceeded max remoteWritersPerInstance\n"));
    EXPECT_TRUE(PRESCstReaderCollator_assertRemoteWriterInstance(queue.get(), instance, &exempt));
    EXPECT_TRUE(
        capture.contains("PRESCstReaderCollator_assertRemoteWriterInstance:inconsistent lifespan between "
                         "writers of the same instance\n"));
    // The first writer and the exempt one make two, over the limit of 1; the refused writer left
    // nothing behind.
    EXPECT_EQ(REDAInlineList_getSize(&instance->writers), 2);
    EXPECT_TRUE(queue.check());
}

TEST(CstCollatorInstance, ExpiredEntriesGoUpToTheMaximumAndWaitForTheirLoans) {
    CstCollator queue;
    // The queue's clock starts at 100 seconds, so 50 has already expired and 500 has not. The
    // values 1, 2 and 4 are expired, 3 is not.
    const QAVClockTime past = {50, 0};
    const QAVClockTime future = {500, 0};
    Entry *lent = putVisible(queue, 1, 1, &past);
    ASSERT_NE(lent, nullptr);
    ASSERT_NE(putVisible(queue, 1, 2, &past), nullptr);
    ASSERT_NE(putVisible(queue, 1, 3, &future), nullptr);
    ASSERT_NE(putVisible(queue, 1, 4, &past), nullptr);
    Instance *instance = instanceOf(queue, 1);
    PRESSampleInfo *info = lend(queue, lent);
    ASSERT_TRUE(queue.check());

    // The lent entry leaves the queue but gives nothing back; the next expired one makes the sample.
    EXPECT_EQ(
        PRESCstReaderCollator_removeExpiredInstanceEntries(queue.get(), instance, &queue.now, 1, nullptr), 1);
    ASSERT_TRUE(queue.check());
    EXPECT_EQ(queue->visibleEntryCount, 2);
    EXPECT_TRUE(lent->removed);
    EXPECT_EQ(REDAInlineList_getSize(&queue->deferredEntries), 1);
    // A maximum of 0 sets no bound: value 4 goes although it lies behind the unexpired 3. The call
    // returns 0 although an entry left, so the result cannot be read as the number of entries
    // withdrawn.
    EXPECT_EQ(
        PRESCstReaderCollator_removeExpiredInstanceEntries(queue.get(), instance, &queue.now, 0, nullptr), 0);
    ASSERT_TRUE(queue.check());
    ASSERT_EQ(queue->visibleEntryCount, 1);
    EXPECT_EQ(static_cast<Pair *>(queue->visibleHead->firstSample.userSample)->value, 3);
    // Only value 3 is left in the history; the lent entry left it when it was withdrawn, before
    // its loan ended.
    EXPECT_EQ(instance->historyCount, 1);

    // Only now does the lent entry give its sample back, which brings the sample count down to the
    // one visible entry.
    endLoan(queue, info);
    EXPECT_EQ(REDAInlineList_getSize(&queue->deferredEntries), 0);
    EXPECT_EQ(queue->sampleCount, 1);
    EXPECT_TRUE(queue.check());
}

// The instance's cursor stays on its own entries: withdrawing its first unread entry moves it to
// the instance's next entry, even when another instance's entry lies between them.
TEST(CstCollatorInstance, WithdrawingMovesTheCursorsWithinTheirLists) {
    CstCollator queue;
    Entry *a1 = putVisible(queue, 1, 1);
    Entry *b1 = putVisible(queue, 2, 1);
    Entry *a2 = putVisible(queue, 1, 2);
    ASSERT_TRUE(a1 && b1 && a2);
    EXPECT_EQ(queue->firstUnreadEntry, a1);
    // The two cursors part here: the queue's moves to the next visible entry, b1, while instance 1
    // skips b1 and goes to its own a2.
    removeEntry(queue, a1);
    ASSERT_TRUE(queue.check());
    EXPECT_EQ(queue->firstUnreadEntry, b1);
    EXPECT_EQ(instanceOf(queue, 1)->firstUnreadEntry, a2);
    // Reading does not have to move the queue's cursor. It may lag on a read entry but never pass
    // an unread one, and withdrawing b1 below moves it on to a2.
    readFirst(queue, b1);
    ASSERT_TRUE(queue.check());
    removeEntry(queue, b1);
    EXPECT_EQ(queue->firstUnreadEntry, a2);
    EXPECT_TRUE(queue.check());
}

// A state change moves the instance's contributions; one from no state with counts already held
// is logged, and the counts still land where they belong.
TEST(CstCollatorInstance, StateChangesMoveTheCounters) {
    PRESCstReaderCollatorProperty p = CstCollator::defaultProperty();
    p.qos.maxQueryConditionFilters = 2;
    CstCollator queue(&p);
    // Bits 0 and 1 make both query slots active. Only slot 1 gets a member, so slot 0 shows
    // whether an uninvolved slot stays out of the reports.
    queue->activeQuerySlots = 0x3;
    Entry *entry = putVisible(queue, 1, 1);
    ASSERT_NE(entry, nullptr);
    Instance *instance = entry->instance;
    ASSERT_TRUE(
        PRESCstReaderCollator_addSampleToQueryFilterQueueFnc(queue.get(), instance, &entry->firstSample, 1));
    // Bit 1 stands for slot 1, matching the member list the sample was just put on. List, mask and
    // the counter gain below must all agree, or the checker fails.
    entry->firstSample.queryMask = 0x2;
    PRESQuerySlotChanges report{};
    PRESCstReaderCollator_instanceGainsQuerySample(queue.get(), instance, 1, PRES_NOT_READ_SAMPLE_STATE,
                                                   &report);
    const PRESReaderStateMask aliveNewUnread = PRESReaderStateMask_fromStateMasks(
        PRES_NOT_READ_SAMPLE_STATE, PRES_NEW_VIEW_STATE, PRES_ALIVE_INSTANCE_STATE);
    EXPECT_EQ(report.mask, 0x2u);
    EXPECT_EQ(report.states[1], aliveNewUnread);
    EXPECT_EQ(queue->counters.mask, aliveNewUnread);
    ASSERT_TRUE(queue.check());

    report = PRESQuerySlotChanges{};
    // The instance still holds one unread entry and one unread sample in slot 1, so both
    // contributions move from alive and new to disposed and not new. The old bits disappear
    // because no other instance holds them up.
    PRESCstReaderCollator_changeInstanceState(queue.get(), instance, PRES_NOT_ALIVE_DISPOSED_INSTANCE_STATE,
                                              PRES_NOT_NEW_VIEW_STATE, &report, "test");
    const PRESReaderStateMask disposedUnread = PRESReaderStateMask_fromStateMasks(
        PRES_NOT_READ_SAMPLE_STATE, PRES_NOT_NEW_VIEW_STATE, PRES_NOT_ALIVE_DISPOSED_INSTANCE_STATE);
    EXPECT_EQ(queue->counters.mask, disposedUnread);
    EXPECT_EQ(report.mask, 0x2u);  // slot 0 holds nothing of the instance: not reported
    EXPECT_EQ(report.states[1], disposedUnread);
    ASSERT_TRUE(queue.check());

    LogCapture capture(&QAVLog_g_maskPres);
    instance->instanceState = 0;  // as if the instance had never been given its states
    instance->viewState = 0;
    // An instance without state contributes to no counter, so the queue's and the slot's counters
    // are emptied to match. Left as they were, the change below would count the entry and the
    // query sample twice. The instance's own counts are kept; they are what makes the change
    // illegal.
    queue->counters = PRESReaderStateCounters{};
    queue->querySlots[1].counters = PRESReaderStateCounters{};
    PRESCstReaderCollator_changeInstanceState(queue.get(), instance, PRES_ALIVE_INSTANCE_STATE,
                                              PRES_NEW_VIEW_STATE, nullptr, "addSample ->NEW");
    EXPECT_TRUE(capture.contains(
        "PRESCstReaderCollator_changeInstanceState:!Illegal state change requested addSample ->NEW\n"));
    EXPECT_EQ(queue->counters.mask, aliveNewUnread);
    EXPECT_TRUE(queue.check());
}

TEST(CstCollatorInstance, FromStateMasks) {
    EXPECT_EQ(PRESReaderStateMask_fromStateMasks(-1, -1, -1), PRES_READER_STATE_MASK_ALL);
    // An argument of -1 selects every state of its kind, and the result is where all three kinds
    // meet. 0x0AAA has every second bit set from bit 1 up to bit 11, so neighbouring bits differ
    // only in the sample state.
    EXPECT_EQ(PRESReaderStateMask_fromStateMasks(PRES_NOT_READ_SAMPLE_STATE, -1, -1), 0x0AAA);
    // One view state and one instance state with both sample states leave a single pair of bits,
    // 10 and 11, which is 0x0C00.
    EXPECT_EQ(PRESReaderStateMask_fromStateMasks(-1, PRES_NOT_NEW_VIEW_STATE,
                                                 PRES_NOT_ALIVE_NO_WRITERS_INSTANCE_STATE),
              0x0C00);
    // A kind with no state selected leaves nothing to meet, whatever the others allow.
    EXPECT_EQ(PRESReaderStateMask_fromStateMasks(0, -1, -1), 0);
}

// A caller's list of new entries goes back from a given entry to its end, and out of a skiplist
// that holds them.
TEST(CstCollatorInstance, ReturningTheTailOfAListOfNewEntries) {
    CstCollator queue;
    REDAInlineList entries;
    REDAInlineList_init(&entries);
    REDASkiplist ordered;
    ASSERT_TRUE(REDASkiplist_init(&ordered, &queue->writerEntriesDescription,
                                  REDAOrderedDataType_comparePointer, nullptr, 0, 0));
    Entry *made[3] = {};
    int32_t reason = 0;
    for (Entry *&entry : made) {
        entry = PRESCstReaderCollator_getCollatorEntry(queue.get(), &reason, 1, 1, 0, 1, 1);
        ASSERT_NE(entry, nullptr);
        // Each entry is in the list in order of creation and in the skiplist in order of address,
        // so the tail of the list need not be the tail of the skiplist.
        REDAInlineList_addNodeToBack(&entries, &entry->node);
        ASSERT_NE(REDASkiplist_assertNodeEA(&ordered, nullptr, entry, 0, 0), nullptr);
    }
    EXPECT_EQ(queue->sampleCount, 3);
    // Starting at the second of three entries, two go back and the first stays in both containers.
    // The sample count falls from 3 to 1, and one user sample is still lent by the endpoint.
    PRESCstReaderCollator_returnCollatorEntries(queue.get(), &entries, made[1], &ordered);
    EXPECT_EQ(REDAInlineList_getSize(&entries), 1);
    EXPECT_EQ(ordered.nodeCount, 1);
    EXPECT_EQ(queue->sampleCount, 1);
    EXPECT_EQ(queue.endpoint.lent, 1);
    // A null start means the whole list, and a null skiplist means there is none to take the
    // entries out of.
    PRESCstReaderCollator_returnCollatorEntries(queue.get(), &entries, nullptr, nullptr);
    EXPECT_EQ(REDAInlineList_getSize(&entries), 0);
    EXPECT_EQ(queue->sampleCount, 0);
    REDASkiplist_finalize(&ordered);
    EXPECT_TRUE(queue.check());
}

// A pooled entry comes back with whatever its last sample left in it. Whatever that was (here:
// every octet one pattern, then another), a new entry must read the same, the extra virtual
// writers beyond their count aside: no field is left out of the clear unless given its value.
TEST(CstCollatorInstance, ANewEntryKeepsNothingOfItsBufferPreviousSample) {
    CstCollator queue;
    using Sample = PRESCstReaderCollatorSample;
    constexpr size_t extrasBegin = offsetof(Entry, firstSample) + offsetof(Sample, extraVirtualWriters);
    constexpr size_t extrasEnd = extrasBegin + sizeof(Sample::extraVirtualWriters);
    std::vector<unsigned char> images[2];
    // The two patterns differ in every bit, so an octet that a new entry leaves unwritten must
    // differ between the two images.
    const unsigned char patterns[2] = {0xa5, 0x5a};
    int32_t reason = 0;
    for (int i = 0; i < 2; ++i) {
        Entry *used = PRESCstReaderCollator_getCollatorEntry(queue.get(), &reason, 1, 1, 0, 1, 1);
        ASSERT_NE(used, nullptr);
        PRESCstReaderCollator_returnCollatorEntry(used, queue.get());
        std::memset(static_cast<void *>(used), patterns[i], sizeof(Entry));
        // Asked for without data or counting, so this entry takes the path that sets the least by
        // itself. Both rounds need the same buffer, because pointers from the entry into itself
        // would otherwise differ for no fault of the clear.
        Entry *entry = PRESCstReaderCollator_getCollatorEntry(queue.get(), &reason, 1, 0, 0, 0, 0);
        ASSERT_EQ(entry, used) << "the pool hands back the buffer just returned";
        const unsigned char *bytes = reinterpret_cast<const unsigned char *>(entry);
        // The image is two pieces joined: all before the extra virtual writers and all after them.
        images[i].assign(bytes, bytes + extrasBegin);
        images[i].insert(images[i].end(), bytes + extrasEnd, bytes + sizeof(Entry));
        // A sample with none of the optional parts shows none.
        EXPECT_EQ(entry->coherentSetSn.high, -1);
        EXPECT_EQ(entry->coherentSetSn.low, 0xffffffffu);
        EXPECT_EQ(entry->directedToThisReader, 1);
        EXPECT_TRUE(PRESCstReaderCollator_isInfiniteTime(entry->lifespan));
        EXPECT_TRUE(PRESCstReaderCollator_isInfiniteTime(entry->expirationTime));
        EXPECT_EQ(entry->firstSample.extraVirtualWriterCount, 0);
        EXPECT_EQ(entry->firstSample.hasSourceTime, 0);
        EXPECT_EQ(entry->parameterPresence, 0u);
        EXPECT_EQ(entry->status, 0);
        EXPECT_EQ(REDAInlineList_getSize(&entry->samples), 1);
        EXPECT_EQ(REDAInlineList_getSize(&entry->firstSample.queryMembers), 0);
        EXPECT_EQ(REDAInlineList_getFirst(&entry->firstSample.queryMembers), nullptr);
        PRESCstReaderCollator_returnCollatorEntry(entry, queue.get());
    }
    ASSERT_EQ(images[0].size(), images[1].size());
    for (size_t at = 0; at < images[0].size(); ++at) {
        // Turns a position in the joined image back into an offset in the entry: from extrasBegin
        // on, the size of the skipped part is added, so position extrasBegin is reported as
        // extrasEnd.
        const size_t offset = at < extrasBegin ? at : at + (extrasEnd - extrasBegin);
        EXPECT_EQ(images[0][at], images[1][at]) << "octet " << offset << " of the entry kept its old value";
    }
    EXPECT_TRUE(queue.check());
}

TEST(CstCollatorInstance, AssertTellsFoundAndExisted) {
    CstCollator queue(nullptr);
    int32_t reason = 0;
    Entry *entry = PRESCstReaderCollator_getCollatorEntry(queue.get(), &reason, 1, 0, 0, 0, 0);
    ASSERT_NE(entry, nullptr);
    // There is no user sample to take a key from, so the key hash is set by hand; it alone
    // identifies the instance.
    entry->keyHash = CstCollator_keyHash(3);
    // Starts as neither 0 nor 1, so a result that was not written would show.
    int found = -1;
    int existed = -1;
    ASSERT_NE(
        PRESCstReaderCollator_assertInstance(&queue.now, &found, queue.get(), &existed, entry, nullptr, 1),
        nullptr);
    EXPECT_EQ(found, 0);
    EXPECT_EQ(existed, 0);
    Instance *instance = instanceOf(queue, 3);
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(instance->key, nullptr);  // a data-less sample brings no key
    EXPECT_EQ(instance->ownerStrength, PRES_CST_READER_COLLATOR_NO_OWNER_STRENGTH);
    EXPECT_EQ(instance->deadlineBase.sec, queue.now.sec);
    // The entry was never added to the instance, so it can be used to ask again; this time both
    // results must say the instance was already there.
    ASSERT_NE(
        PRESCstReaderCollator_assertInstance(&queue.now, &found, queue.get(), &existed, entry, nullptr, 1),
        nullptr);
    EXPECT_EQ(found, 1);
    EXPECT_EQ(existed, 1);
    PRESCstReaderCollator_returnCollatorEntry(entry, queue.get());
    EXPECT_TRUE(queue.check());
}

// Random puts, reads, state changes, query memberships, withdrawals, expirations and loans over
// a few instances; every count is recomputed after every step.
TEST(CstCollatorInstance, RandomSequencesKeepEveryCount) {
    // The generator is seeded with the loop number and gives the same sequence for the same seed,
    // so a failure can be repeated from the seed and step in its message.
    for (uint32_t seed = 1; seed <= 6; ++seed) {
        SCOPED_TRACE(seed);
        PRESCstReaderCollatorProperty p = CstCollator::defaultProperty();
        p.qos.maxQueryConditionFilters = 2;
        const int32_t ordered = (int32_t)(seed % 2);
        p.qos.presentation = {ordered, 0, ordered};  // flat member lists on odd seeds
        CstCollator queue(&p);
        ASSERT_NE(queue.get(), nullptr);
        queue->activeQuerySlots = 0x3;
        std::mt19937 random(seed);
        std::vector<PRESSampleInfo *> loans;
        const PRESInstanceState states[] = {PRES_ALIVE_INSTANCE_STATE, PRES_NOT_ALIVE_DISPOSED_INSTANCE_STATE,
                                            PRES_NOT_ALIVE_NO_WRITERS_INSTANCE_STATE};
        for (int step = 0; step < 300; ++step) {
            const int32_t id = (int32_t)(random() % 4);
            Entry *pick = nullptr;
            const int32_t visible = queue->visibleEntryCount;
            if (visible > 0) {
                pick = queue->visibleHead;
                // Walks a random number of links from the head, at most one less than the visible
                // count, so the walk always ends on an entry.
                for (int32_t skip = (int32_t)(random() % visible); skip > 0; --skip) {
                    pick = pick->visibleNext;
                }
            }
            switch (random() % 7) {
                case 0:
                case 1: {
                    // Expires 0 to 4 seconds from now. The clock moves one second in the default
                    // case, so entries run out at different steps.
                    const QAVClockTime expiration = {queue.now.sec + (int32_t)(random() % 5), 0};
                    Entry *entry = putVisible(queue, id, step, &expiration);
                    for (int32_t slot = 0; entry != nullptr && slot < 2; ++slot) {
                        // Even ids pass slot 0 and odd ids slot 1, so each sample is offered to
                        // one slot. The mask bit and the counter follow only if the member was
                        // really added.
                        if ((id + slot) % 2 == 0 &&
                            PRESCstReaderCollator_addSampleToQueryFilterQueueFnc(queue.get(), entry->instance,
                                                                                 &entry->firstSample, slot)) {
                            entry->firstSample.queryMask |= 1u << slot;
                            PRESCstReaderCollator_instanceGainsQuerySample(
                                queue.get(), entry->instance, slot, PRES_NOT_READ_SAMPLE_STATE, nullptr);
                        }
                    }
                    break;
                }
                case 2:
                    if (pick != nullptr) {
                        // The query counters move before readFirst, because the test looks for
                        // NOT_READ; after the read no slot would match and the sample would stay
                        // counted as unread.
                        for (int32_t slot = 0; slot < 2; ++slot) {
                            if (pick->firstSample.queryMask & (1u << slot) &&
                                pick->firstSample.sampleState == PRES_NOT_READ_SAMPLE_STATE) {
                                PRESCstReaderCollator_instanceLosesQuerySample(
                                    queue.get(), pick->instance, slot, PRES_NOT_READ_SAMPLE_STATE, nullptr);
                                PRESCstReaderCollator_instanceGainsQuerySample(
                                    queue.get(), pick->instance, slot, PRES_READ_SAMPLE_STATE, nullptr);
                            }
                        }
                        readFirst(queue, pick);
                    }
                    break;
                case 3:
                    if (pick != nullptr) {
                        PRESCstReaderCollator_changeInstanceState(
                            queue.get(), pick->instance, states[random() % 3], 1 + (int32_t)(random() % 2),
                            nullptr, "random");
                    }
                    break;
                case 4:
                    if (pick != nullptr) {
                        // A picked entry may be on loan. It then leaves the visible list and
                        // cannot be picked again, but stays held until its loan ends in case 5 or
                        // after the loop.
                        removeEntry(queue, pick);
                    }
                    break;
                case 5:
                    // Lends an entry that has no loan; otherwise ends the newest open loan, so
                    // loans and withdrawals come to overlap.
                    if (pick != nullptr && pick->loanCount == 0) {
                        loans.push_back(lend(queue, pick));
                    } else if (!loans.empty()) {
                        endLoan(queue, loans.back());
                        loans.pop_back();
                    }
                    break;
                default:
                    queue.advance(1);
                    for (Instance *instance = queue->stateHead; instance != nullptr;
                         instance = instance->stateNext) {
                        PRESCstReaderCollator_removeExpiredInstanceEntries(queue.get(), instance, &queue.now,
                                                                           0, nullptr);
                    }
                    break;
            }
            ASSERT_TRUE(queue.check()) << "after step " << step;
        }
        // Ends the loans still open, so that withdrawn entries are freed and counted down. The
        // queue's destructor fails the test if user samples are not all given back.
        for (PRESSampleInfo *info : loans) {
            endLoan(queue, info);
        }
        EXPECT_TRUE(queue.check());
    }
}

}  // namespace
}  // namespace prestest
