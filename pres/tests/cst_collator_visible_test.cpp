// Received entries made visible in the keyed reader queue: entries built here as a remote
// writer's arrival leaves them (writer GUIDs, strength, status bits, batches) and handed to the
// queue one by one. Instance states with their generation counts, writers leaving, exclusive
// ownership, keep-last depth, the time-based filter, directed writes and the rejections with the
// key hash they report. The invariant checker runs after every step.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/reda/fast_buffer_pool.h"
#include "platform/reda/skiplist.h"
#include "pres/reader/virtual_writer_list.h"
#include "pres/tests/cst_collator_fixture.h"

namespace prestest {
namespace {

typedef PRESCstReaderCollatorInstance Instance;

constexpr PRESInstanceState ALIVE = PRES_ALIVE_INSTANCE_STATE;
constexpr PRESInstanceState DISPOSED = PRES_NOT_ALIVE_DISPOSED_INSTANCE_STATE;
constexpr PRESInstanceState NO_WRITERS = PRES_NOT_ALIVE_NO_WRITERS_INSTANCE_STATE;
// View states share the type of the instance states, so a Step row can hold both and compare them
// in the same way.
constexpr PRESInstanceState NEW = PRES_NEW_VIEW_STATE;
constexpr PRESInstanceState NOT_NEW = PRES_NOT_NEW_VIEW_STATE;

// Status bits rather than an enumeration: one message can carry both, as the case with DISPOSE |
// UNREGISTER does.
constexpr int32_t DISPOSE = PRES_CST_READER_COLLATOR_STATUS_DISPOSED;
constexpr int32_t UNREGISTER = PRES_CST_READER_COLLATOR_STATUS_UNREGISTERED;

// A matched writer as the arrival path keeps it; its GUID grows with n.
struct Writer {
    explicit Writer(uint32_t n) {
        // Every field not set below must start at zero or null, because the tests hand this
        // structure to the queue without going through the code that normally fills it.
        std::memset(&queue, 0, sizeof(queue));
        queue.writerGuid = CstCollator_guid(n);
        // The writer writes on its own behalf, so its virtual GUID equals its real one.
        queue.virtualWriterGuid = queue.writerGuid;
        // Samples of this writer do not expire unless a test shortens the lifespan before sending,
        // as the coherent set test does with five seconds.
        queue.lifespan = QAVClockTime_INFINITE;
        // A message's strength goes into the entry only; no test writes it here. The ownership
        // test later compares this field with the instance's strength, so it relies on the queue
        // to have updated it.
        queue.ownershipStrength = PRES_CST_READER_COLLATOR_NO_OWNER_STRENGTH;
        queue.active = 1;
    }
    PRESCstReaderCollatorRemoteWriterQueue queue;
};

// One received message of instance `id`: data (with `extra` further batch samples) or none,
// with its status bits and the writer's strength.
struct Message {
    // The defaults describe one sample with value 0 on instance 1, directed to this reader, so a
    // test sets only the fields it is about.
    int32_t id = 1;
    int32_t value = 0;
    bool hasData = true;
    int32_t status = 0;
    int32_t strength = 0;
    // The entry ends up with 1 + extra samples holding consecutive values: value 10 with extra 2
    // gives 10, 11 and 12. It has no effect when hasData is false.
    int32_t extra = 0;
    bool directed = true;
};

// What one arrival reported. The numbers start at -1, so an output the call left unwritten, or an
// entry that could not be built, matches neither an expected 0 nor an expected 1.
struct Outcome {
    int result = -1;
    int notKept = -1;
    int dataAvailable = -1;
    int32_t failureKind = -1;
    int dropped = -1;
    int rejected = -1;
    int32_t reason = -1;
    PRESInstanceHandle key = {};
};

// Links a further batch sample with data, counted as the store counts it.
bool CstVisible_addBatchSample(CstCollator &queue, PRESCstReaderCollatorEntry *entry, int32_t id,
                               int32_t value) {
    // The sample must come from the queue's own pool, because the queue returns it there when it
    // lets go of the entry.
    auto *sample =
        static_cast<PRESCstReaderCollatorSample *>(REDAFastBufferPool_getBuffer(queue->samplePool));
    if (sample == nullptr) {
        return false;
    }
    // Clears whatever the pool buffer held before; the fields not assigned below rely on being
    // zero.
    std::memset(sample, 0, sizeof(*sample));
    sample->entry = entry;
    sample->sampleState = PRES_NOT_READ_SAMPLE_STATE;
    REDAInlineList_init(&sample->queryMembers);
    sample->hasSerializedData = 1;
    // The handle is stored beside the user sample so that both can be given back to the plugin
    // together.
    sample->userSample = queue.plugin.getSample(&queue.endpoint, &sample->userSampleHandle);
    if (sample->userSample == nullptr) {
        // Nothing has been linked or counted yet, so returning the buffer undoes the whole
        // attempt.
        REDAFastBufferPool_returnBuffer(queue->samplePool, sample);
        return false;
    }
    *static_cast<Pair *>(sample->userSample) = {id, value};
    // Appending at the back keeps batch order equal to list order, which CstVisible_shown and the
    // loops that number samples depend on.
    REDAInlineList_addNodeToBack(&entry->samples, &sample->node);
    // The counts move together with the link. CstVisible_giveBack later takes the samples off
    // countedSamples itself and leaves sampleCount to the call that returns the entry.
    ++queue->sampleCount;
    ++queue->countedSamples;
    queue->statistics->currentSamples = queue->sampleCount;
    return true;
}

// Builds the entry as the arrival path stores it (counted); NULL when none could be taken.
PRESCstReaderCollatorEntry *CstVisible_build(CstCollator &queue, Writer *writer, const Message &message) {
    int32_t failReason = 0;
    // The entry arrives with its first sample already in place, with or without a user sample
    // according to hasData. Further batch samples are linked separately below.
    PRESCstReaderCollatorEntry *entry =
        PRESCstReaderCollator_getCollatorEntry(queue.get(), &failReason, 1, message.hasData ? 1 : 0, 0, 1, 1);
    if (entry == nullptr) {
        ADD_FAILURE() << "no entry";
        return nullptr;
    }
    // Accounts for the entry's first sample, which exists even without data. Batch samples add
    // their own count, so the total equals the length of the entry's sample list, the amount
    // CstVisible_giveBack subtracts.
    ++queue->countedSamples;
    // CstVisible_instance derives its lookup key with the same function, so an id leads from the
    // message to the instance it changed.
    entry->keyHash = CstCollator_keyHash(message.id);
    entry->status = message.status;
    entry->ownershipStrength = message.strength;
    entry->directedToThisReader = message.directed ? 1 : 0;
    // Anonymous entries get number 99, which no Writer in these tests uses, so they can't be taken
    // for a matched writer's.
    const MIGGuid guid = writer != nullptr ? writer->queue.writerGuid : CstCollator_guid(99);
    entry->writerGuid = guid;
    entry->virtualWriterGuid = guid;
    // With the original writer equal to the sender, a sample can later be looked up by the
    // writer's own GUID.
    entry->originalWriterGuid = guid;
    entry->writerInfoValid = 1;
    // Without data there is no value to store, so the user sample is left alone and extra is
    // ignored.
    if (message.hasData) {
        *static_cast<Pair *>(entry->firstSample.userSample) = {message.id, message.value};
        for (int32_t i = 1; i <= message.extra; ++i) {
            if (!CstVisible_addBatchSample(queue, entry, message.id, message.value + i)) {
                ADD_FAILURE() << "no batch sample";
            }
        }
    }
    return entry;
}

// Gives back an entry the queue did not keep, as the arrival path does.
void CstVisible_giveBack(CstCollator &queue, PRESCstReaderCollatorEntry *entry) {
    // The size must be read before the entry is returned, since the list belongs to the entry. A
    // batch of three takes three off the count, undoing what building it added.
    queue->countedSamples -= REDAInlineList_getSize(&entry->samples);
    PRESCstReaderCollator_returnCollatorEntry(entry, queue.get());
}

// Makes the built entry visible; one not kept goes back.
Outcome CstVisible_receive(CstCollator &queue, Writer *writer, const Message &message) {
    Outcome outcome;
    PRESCstReaderCollatorEntry *entry = CstVisible_build(queue, writer, message);
    // The untouched outcome, all -1, goes back to the caller and fails its comparisons, in
    // addition to the failure already recorded while building.
    if (entry == nullptr) {
        return outcome;
    }
    PRESReaderStateMask mask = 0;
    // Both time arguments come from the fixture's clock, so a test controls arrival times through
    // queue.advance. An anonymous message passes no writer queue at all; the GUID in its entry is
    // the only trace of a sender.
    outcome.result = PRESCstReaderCollator_addCollatorEntryToPolled(
        &outcome.notKept, &outcome.dataAvailable, queue.get(), &outcome.failureKind, &outcome.dropped,
        &outcome.rejected, &outcome.reason, &outcome.key, entry, &queue.now, &queue.now,
        writer != nullptr ? &writer->queue : nullptr, &mask, nullptr);
    // Ownership depends on this flag: a kept entry belongs to the queue from here on, while one
    // not kept still belongs to the caller and would stay taken from the pool if it weren't
    // returned.
    if (outcome.notKept) {
        CstVisible_giveBack(queue, entry);
    }
    return outcome;
}

// Looks up the instance of an id by key hash. Null means either that the key is unknown or that
// its entry has no instance attached. The tests call this again after each arrival instead of
// holding on to an old pointer.
Instance *CstVisible_instance(CstCollator &queue, int32_t id) {
    const MIGKeyHash keyHash = CstCollator_keyHash(id);
    PRESCstReaderCollatorInstanceEntry *instanceEntry =
        PRESCstReaderCollator_findInstanceEntry(queue.get(), &keyHash);
    return instanceEntry != nullptr ? instanceEntry->instance : nullptr;
}

// The visible list as "value" per sample with data, "-" per sample without.
std::string CstVisible_shown(CstCollator &queue) {
    std::string shown;
    // Bounds the walk to 63 entries, so a list that was wrongly linked into a ring fails the
    // comparison instead of hanging the test.
    int32_t guard = 0;
    for (const PRESCstReaderCollatorEntry *entry = queue->visibleHead; entry != nullptr && ++guard < 64;
         entry = entry->visibleNext) {
        // Entries are walked in visible order and the samples within each entry in batch order, so
        // an entry with two samples left contributes two words, such as "11 12".
        for (REDAInlineListNode *node = REDAInlineList_getFirst(&entry->samples); node != nullptr;
             node = REDAInlineListNode_getNext(node)) {
            const auto *sample = REDAInlineListNode_getRecord<PRESCstReaderCollatorSample>(node);
            shown += shown.empty() ? "" : " ";
            shown += sample->hasSerializedData
                         ? std::to_string(static_cast<const Pair *>(sample->userSample)->value)
                         : std::string("-");
        }
    }
    return shown;
}

// A read or take whose loan ends at the latest with the test.
class CstVisibleLoan {
public:
    // Starts the read or take at once, asking for samples in any state. The queue is held by
    // reference, so it must outlive this object; declaring the loan after the queue ensures that.
    CstVisibleLoan(CstCollator &queue, bool take) : queue_(queue) {
        int32_t failReason = 0;
        PRESReaderStateMask mask = 0;
        ok = (take ? PRESCstReaderCollator_take : PRESCstReaderCollator_read)(
            queue.get(), &count, &failReason, &samples, &infos, &token, -1, PRES_ANY_STATE, PRES_ANY_STATE,
            PRES_ANY_STATE, -1, &mask, nullptr);
    }
    ~CstVisibleLoan() { finish(); }
    // A copy would hold the same token and return the same loan a second time from its destructor.
    CstVisibleLoan(const CstVisibleLoan &) = delete;
    CstVisibleLoan &operator=(const CstVisibleLoan &) = delete;
    void finish() {
        // A count of zero means that nothing is on loan, either because nothing was returned or
        // because finish already ran. This makes the destructor harmless after an explicit finish.
        if (count > 0) {
            PRESReaderStateMask mask = 0;
            PRESCstReaderCollator_finish(queue_.get(), samples, token, infos, count, &mask, nullptr, nullptr);
        }
        // Marks the loan as ended; from here on info gives null for every index from 0 up.
        count = 0;
    }
    // Gives null at or beyond count. The tests assert the count first, so that the pointers they
    // follow are known to exist.
    const PRESSampleInfo *info(int32_t i) const { return i < count ? infos[i] : nullptr; }

    int ok = 0;
    int32_t count = 0;
    void **samples = nullptr;
    PRESSampleInfo **infos = nullptr;
    PRESPsReaderLoanToken token = 0;

private:
    CstCollator &queue_;
};

// Keep-all history, so that depth trims nothing unless a test asks for it.
PRESCstReaderCollatorProperty CstVisible_property() {
    PRESCstReaderCollatorProperty property = CstCollator::defaultProperty();
    // The first history field selects the kind: 1 keeps all, and the keep-last test sets it to 0
    // with its depth in history[2].
    property.qos.history[0] = 1;
    return property;
}

// ---- instance states ----

// One step of a writer's life on instance 1 and what the instance shows after it.
struct Step {
    // Any other number is a 1-based index into the test's writers, so 1 selects writers[0].
    uint32_t writer;  // 0: anonymous
    bool hasData;
    int32_t status;
    // Concerns the arriving entry only. An entry can be refused and still change the state, in
    // which case a "-" may appear that the queue added itself.
    int kept;                 // the entry stayed visible
    PRESInstanceState state;  // 0: the instance has no state
    PRESInstanceState view;
    // Both generation columns are the instance's totals after the step, not the change the step
    // made.
    int32_t disposedGenerations;
    int32_t noWritersGenerations;
};

// One sequence of steps run against a fresh queue, with the setting for disposes of unregistered
// instances it runs under.
struct StateCase {
    const char *name;
    bool showDisposeOfUnregistered;
    std::vector<Step> steps;
    // Samples with data appear as the index of the step that sent them, because the test uses that
    // index as the value.
    const char *shown;  // what stays visible at the end
};

// Plays each case step by step and compares the instance after every arrival. Taking the first
// case, steps 0, 3 and 5 carry data and steps 1, 2 and 4 are disposes, so "0 3 5" at the end shows
// that all data survived and no "-" is left over.
TEST(CstCollatorVisibleTest, StatusAndDataDriveTheInstanceStateAndGenerations) {
    // In the two-writer case the first unregister changes nothing, as writer 2 still holds the
    // instance; the second leads to NO_WRITERS. The data after it raises the no-writers generation
    // to 1. Where a refused unregister is followed by "0 -", the "-" is a sample the queue made,
    // as the entry itself was not kept.
    const StateCase cases[] = {
        {"data, dispose, dispose, data, dispose, data",
         false,
         {{1, true, 0, 1, ALIVE, NEW, 0, 0},
          {1, false, DISPOSE, 1, DISPOSED, NEW, 0, 0},
          {1, false, DISPOSE, 0, DISPOSED, NEW, 0, 0},
          {1, true, 0, 1, ALIVE, NEW, 1, 0},
          {1, false, DISPOSE, 1, DISPOSED, NEW, 1, 0},
          {1, true, 0, 1, ALIVE, NEW, 2, 0}},
         // each return to ALIVE supersedes the not-alive sample of the dispose before it
         "0 3 5"},
        {"the last writer unregistering leaves no writers; data brings the instance back",
         false,
         {{1, true, 0, 1, ALIVE, NEW, 0, 0},
          {2, true, 0, 1, ALIVE, NEW, 0, 0},
          {1, false, UNREGISTER, 0, ALIVE, NEW, 0, 0},
          {2, false, UNREGISTER, 0, NO_WRITERS, NEW, 0, 0},
          {2, true, 0, 1, ALIVE, NEW, 0, 1}},
         "0 1 4"},
        {"a dispose of an instance never seen shows it disposed (a late joiner learns of it)",
         false,
         {{1, false, DISPOSE, 1, DISPOSED, NEW, 0, 0}},
         "-"},
        {"a dispose of an instance never seen shows it disposed when so set too",
         true,
         {{1, false, DISPOSE, 1, DISPOSED, NEW, 0, 0}},
         "-"},
        {"a dispose of an instance without writers is ignored",
         false,
         {{1, true, 0, 1, ALIVE, NEW, 0, 0},
          {1, false, UNREGISTER, 0, NO_WRITERS, NEW, 0, 0},
          {1, false, DISPOSE, 0, NO_WRITERS, NEW, 0, 0}},
         "0 -"},
        {"a dispose of an instance without writers counts as its return first when so set",
         true,
         {{1, true, 0, 1, ALIVE, NEW, 0, 0},
          {1, false, UNREGISTER, 0, NO_WRITERS, NEW, 0, 0},
          {1, false, DISPOSE, 1, DISPOSED, NEW, 0, 1}},
         "0 -"},
        {"data that carries dispose and unregister shows the data, then the disposed instance",
         false,
         {{1, true, DISPOSE | UNREGISTER, 1, DISPOSED, NEW, 0, 0}},
         "0 -"},
        {"an unregister of an instance never seen leaves nothing",
         false,
         {{1, false, UNREGISTER, 0, 0, 0, 0, 0}},
         ""},
        {"anonymous data and its dispose",
         false,
         {{0, true, 0, 1, ALIVE, NEW, 0, 0}, {0, false, DISPOSE, 1, DISPOSED, NEW, 0, 0}},
         "0 -"},
    };
    for (const StateCase &c : cases) {
        SCOPED_TRACE(c.name);
        PRESCstReaderCollatorProperty property = CstVisible_property();
        property.propagateDisposeOfUnregisteredInstances = c.showDisposeOfUnregistered ? 1 : 0;
        // The queue's final check reads the writers' queues: they outlive it.
        Writer writers[] = {Writer(1), Writer(2)};
        CstCollator queue(&property);
        ASSERT_NE(nullptr, queue.get());
        int32_t value = 0;
        for (const Step &step : c.steps) {
            SCOPED_TRACE(value);
            Message message;
            // The value is also the step's index, which the trace reports and the shown string is
            // built from; it advances for steps without data too.
            message.value = value++;
            message.hasData = step.hasData;
            message.status = step.status;
            const Outcome outcome =
                CstVisible_receive(queue, step.writer == 0 ? nullptr : &writers[step.writer - 1], message);
            // The invariants come first and stop the test when broken, because the checks after
            // them follow pointers inside the queue.
            ASSERT_TRUE(queue.check());
            // An entry that is merely ignored still counts as handled: the result is 1 for kept
            // and refused steps alike.
            EXPECT_EQ(1, outcome.result);
            EXPECT_EQ(step.kept, !outcome.notKept);
            // Not being kept here comes from the state rules and must not be reported as a
            // rejection.
            EXPECT_EQ(0, outcome.rejected);
            const Instance *instance = CstVisible_instance(queue, 1);
            // A row with state 0 accepts both a missing instance and one without state, and skips
            // the remaining checks, which would need an instance to look at.
            if (step.state == 0) {
                // a writer's instance stays known without state until the writer leaves it
                EXPECT_TRUE(instance == nullptr || instance->instanceState == 0);
                continue;
            }
            ASSERT_NE(nullptr, instance);
            EXPECT_EQ(step.state, instance->instanceState);
            EXPECT_EQ(step.view, instance->viewState);
            EXPECT_EQ(step.disposedGenerations, instance->disposedGenerationCount);
            EXPECT_EQ(step.noWritersGenerations, instance->noWritersGenerationCount);
        }
        EXPECT_EQ(c.shown, CstVisible_shown(queue));
    }
}

// What the application reads: the not-alive sample without data, and the generations each
// sample arrived under; a read makes the view NOT_NEW until the instance comes back.
TEST(CstCollatorVisibleTest, ReadersSeeTheNotAliveSampleAndTheGenerationsOfEachArrival) {
    const PRESCstReaderCollatorProperty property = CstVisible_property();
    Writer writer(1);
    CstCollator queue(&property);
    ASSERT_NE(nullptr, queue.get());
    Message data;
    Message unregister;
    unregister.hasData = false;
    unregister.status = UNREGISTER;
    CstVisible_receive(queue, &writer, data);
    ASSERT_TRUE(queue.check());
    {
        // The scope ends the loan before the next arrival. Reading, not taking, leaves the sample
        // in the queue while still changing the view state checked below.
        CstVisibleLoan loan(queue, false);
        ASSERT_EQ(1, loan.count);
    }
    ASSERT_TRUE(queue.check());
    const Instance *instance = CstVisible_instance(queue, 1);
    ASSERT_NE(nullptr, instance);
    EXPECT_EQ(NOT_NEW, instance->viewState);

    const Outcome left = CstVisible_receive(queue, &writer, unregister);
    ASSERT_TRUE(queue.check());
    EXPECT_EQ(1, left.dataAvailable);  // the state change is news
    {
        CstVisibleLoan loan(queue, false);
        // The sample read before is returned again, since a read removes nothing and the loan asks
        // for any state; the not-alive sample follows it.
        ASSERT_EQ(2, loan.count);
        EXPECT_EQ(1, loan.info(0)->valid_data);
        EXPECT_EQ(0, loan.info(1)->valid_data);
        EXPECT_EQ(NO_WRITERS, loan.info(1)->instance_state);
    }
    ASSERT_TRUE(queue.check());
    data.value = 7;
    CstVisible_receive(queue, &writer, data);
    ASSERT_TRUE(queue.check());
    // Looked up afresh, since the arrival may have changed what the earlier pointer referred to.
    instance = CstVisible_instance(queue, 1);
    ASSERT_NE(nullptr, instance);
    EXPECT_EQ(NEW, instance->viewState);  // back from NO_WRITERS
    CstVisibleLoan loan(queue, true);
    ASSERT_EQ(2, loan.count);  // the not-alive sample was superseded
    // The counts belong to each sample's arrival, not to the moment of reading: the first sample
    // came before the writer left and keeps 0, while the one sent after the return carries 1.
    EXPECT_EQ(0, loan.info(0)->no_writers_generation_count);
    EXPECT_EQ(1, loan.info(1)->no_writers_generation_count);
    EXPECT_EQ(1, loan.info(1)->valid_data);
}

// ---- ownership ----

TEST(CstCollatorVisibleTest, ExclusiveOwnershipKeepsTheStrongestWriterWithTheLowerGuidOnEqualStrength) {
    PRESCstReaderCollatorProperty property = CstVisible_property();
    property.qos.ownershipKind = 1;
    // The GUID of a lies between those of c (1) and b (3), so a tie at strength 10 can be tried
    // from both sides: b must lose it and c must win it.
    Writer a(2);
    Writer b(3);
    Writer c(1);  // lower GUID than a
    CstCollator queue(&property);
    ASSERT_NE(nullptr, queue.get());
    // The owner column is the expected owner after the message, including for messages that are
    // refused.
    struct Row {
        Writer *writer;
        int32_t strength;
        int kept;
        Writer *owner;
    } rows[] = {
        {&a, 10, 1, &a},     {&b, 5, 0, &a},  // weaker
        {&b, 10, 0, &a},                      // equal strength, higher GUID
        {&c, 10, 1, &c},                      // equal strength, lower GUID takes over
        {&a, 10, 0, &c},                      // the former owner is now refused
        {&b, 11, 1, &b},                      // a stronger writer takes over
        {nullptr, 0, 0, &b},                  // anonymous data never overrides an owner
    };
    // Counts refused messages too, so the kept rows 0, 3 and 5 give the expected text "0 3 5".
    // Samples of former owners stay visible after a stronger writer takes over.
    int32_t value = 0;
    std::string expected;
    for (const Row &row : rows) {
        SCOPED_TRACE(value);
        Message message;
        message.value = value;
        message.strength = row.strength;
        const Outcome outcome = CstVisible_receive(queue, row.writer, message);
        ASSERT_TRUE(queue.check());
        EXPECT_EQ(row.kept, !outcome.notKept);
        if (row.kept) {
            expected += (expected.empty() ? "" : " ") + std::to_string(value);
        }
        const Instance *instance = CstVisible_instance(queue, 1);
        ASSERT_NE(nullptr, instance);
        EXPECT_EQ(0, MIGGuid_compare(&row.owner->queue.writerGuid, &instance->ownerGuid));
        // The test gave the strength to the entry alone, so both sides of this comparison are
        // values held by the queue's own structures.
        EXPECT_EQ(row.owner->queue.ownershipStrength, instance->ownerStrength);
        ++value;
    }
    EXPECT_EQ(expected, CstVisible_shown(queue));

    // The owner leaving clears the ownership, so the next writer's data is kept.
    Message unregister;
    unregister.hasData = false;
    unregister.status = UNREGISTER;
    unregister.strength = 11;
    CstVisible_receive(queue, &b, unregister);
    ASSERT_TRUE(queue.check());
    const Instance *instance = CstVisible_instance(queue, 1);
    ASSERT_NE(nullptr, instance);
    EXPECT_EQ(PRES_CST_READER_COLLATOR_NO_OWNER_STRENGTH, instance->ownerStrength);
    Message late;
    late.value = 100;
    // Weaker than every strength that ever owned the instance, so this message can be kept only
    // because no owner is left.
    late.strength = 1;
    EXPECT_EQ(0, CstVisible_receive(queue, &a, late).notKept);
    ASSERT_TRUE(queue.check());
}

// ---- history and filters ----

TEST(CstCollatorVisibleTest, KeepLastDepthReplacesTheOldestEvenOnLoanWhichStaysValidUntilFinish) {
    PRESCstReaderCollatorProperty property = CstVisible_property();
    property.qos.history[0] = 0;
    // Two samples per instance, so the third arrival below has to push one out.
    property.qos.history[2] = 2;
    Writer writer(1);
    CstCollator queue(&property);
    ASSERT_NE(nullptr, queue.get());
    Message message;
    CstVisible_receive(queue, &writer, message);
    message.value = 1;
    CstVisible_receive(queue, &writer, message);
    ASSERT_TRUE(queue.check());
    CstVisibleLoan loan(queue, false);
    ASSERT_EQ(2, loan.count);
    message.value = 2;
    // Sample 0 is on loan when this arrives. It leaves the visible list at once, but its memory
    // must last until the loan ends.
    const Outcome third = CstVisible_receive(queue, &writer, message);
    ASSERT_TRUE(queue.check());
    EXPECT_EQ(0, third.notKept);
    EXPECT_EQ("1 2", CstVisible_shown(queue));
    EXPECT_EQ(0, static_cast<const Pair *>(loan.samples[0])->value);  // still valid on loan
    // Ended explicitly rather than by the destructor, because the count of lent user samples below
    // is right only once the displaced sample has been released.
    loan.finish();
    ASSERT_TRUE(queue.check());
    // Only the two samples still visible hold a user sample now.
    EXPECT_EQ(2, queue.endpoint.lent);

    // A batch larger than the depth keeps its own newest samples.
    message.value = 10;
    // The batch carries 10, 11 and 12 into a depth of two: samples 1 and 2 leave, and so does the
    // batch's own 10.
    message.extra = 2;
    CstVisible_receive(queue, &writer, message);
    ASSERT_TRUE(queue.check());
    EXPECT_EQ("11 12", CstVisible_shown(queue));
    EXPECT_EQ(2, queue->sampleCount);
}

TEST(CstCollatorVisibleTest, MinimumSeparationFiltersLateEntriesAndAllButTheFirstSampleOfABatch) {
    PRESCstReaderCollatorProperty property = CstVisible_property();
    // One second between samples of an instance.
    property.qos.minimumSeparation = {1, 0};
    Writer writer(1);
    CstCollator queue(&property);
    ASSERT_NE(nullptr, queue.get());
    Message message;
    // All three samples share one arrival time, so only the first passes; the other two are
    // filtered out of an entry that is itself kept.
    message.extra = 2;  // a batch of three
    EXPECT_EQ(0, CstVisible_receive(queue, &writer, message).notKept);
    ASSERT_TRUE(queue.check());
    EXPECT_EQ("0", CstVisible_shown(queue));
    EXPECT_EQ(2, queue->statistics->timeFilteredSamples);

    // The second argument is a binary fraction of a second: 0x80000000 out of 2^32 is 0.5.
    queue.advance(0, 0x80000000u);  // half a second
    message.value = 5;
    message.extra = 0;
    EXPECT_EQ(1, CstVisible_receive(queue, &writer, message).notKept);
    ASSERT_TRUE(queue.check());
    // Two samples from the batch plus this one. A filtered sample that leaves its entry empty
    // makes the whole entry not kept.
    EXPECT_EQ(3, queue->statistics->timeFilteredSamples);
    EXPECT_EQ(3, queue->statistics->timeFilteredSamplesSinceReset);

    // The filtered entry did not restart the interval: only half a second has passed since it, but
    // the distance to sample 0 is now exactly one second, and that is enough.
    queue.advance(0, 0x80000000u);  // a full second after the first
    message.value = 6;
    EXPECT_EQ(0, CstVisible_receive(queue, &writer, message).notKept);
    ASSERT_TRUE(queue.check());
    EXPECT_EQ("0 6", CstVisible_shown(queue));

    // Another instance has its own separation.
    message.id = 2;
    message.value = 7;
    // No time has passed since value 6, so this is kept only because the separation is tracked for
    // each instance.
    EXPECT_EQ(0, CstVisible_receive(queue, &writer, message).notKept);
    ASSERT_TRUE(queue.check());
}

TEST(CstCollatorVisibleTest, DataDirectedToAnotherReaderIsNotKeptButItsDisposeActs) {
    const PRESCstReaderCollatorProperty property = CstVisible_property();
    Writer writer(1);
    CstCollator queue(&property);
    ASSERT_NE(nullptr, queue.get());
    Message message;
    CstVisible_receive(queue, &writer, message);
    message.value = 1;
    // Stays false for the dispose further down as well, which reuses this message.
    message.directed = false;
    EXPECT_EQ(1, CstVisible_receive(queue, &writer, message).notKept);
    ASSERT_TRUE(queue.check());
    EXPECT_EQ("0", CstVisible_shown(queue));
    message.value = 2;
    // The message still has data. The data is not kept, but the status bit is applied, so the
    // queue reports news and shows a "-" while value 2 never appears.
    message.status = DISPOSE;
    const Outcome disposed = CstVisible_receive(queue, &writer, message);
    ASSERT_TRUE(queue.check());
    EXPECT_EQ(1, disposed.notKept);
    EXPECT_EQ(1, disposed.dataAvailable);
    EXPECT_EQ("0 -", CstVisible_shown(queue));
    const Instance *instance = CstVisible_instance(queue, 1);
    ASSERT_NE(nullptr, instance);
    EXPECT_EQ(DISPOSED, instance->instanceState);
}

// ---- rejections ----

struct RejectCase {
    // A limit to configure, the messages that run into it, and everything the last one must
    // report.
    const char *name;
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    void (*configure)(PRESCstReaderCollatorProperty *);
    std::vector<std::pair<uint32_t, int32_t>> messages;  // (writer, instance id); the last is refused
    // The way a refusal is returned depends on the limit: the instance and writer limits give
    // result 1 with failure kind 0, while samples per instance under keep-all gives result 0 with
    // a failure kind of its own.
    int result;
    int32_t failureKind;
    int32_t reason;
};

// A rejected sample is reported rejected, with its reason and key, and never dropped (lost) too.
TEST(CstCollatorVisibleTest, RejectionsReportTheirReasonAndTheKeyHashOfTheRejectedSample) {
    // Each limit is filled exactly before the last message: one instance, one writer on instance
    // 3, or two samples on instance 4.
    const RejectCase cases[] = {
        {"instances limit",
         [](PRESCstReaderCollatorProperty *p) {
             p->instances = {1, 1, -1};
         },
         {{1, 1}, {1, 2}},
         1,
         0,
         PRES_CST_READER_COLLATOR_REJECTED_INSTANCES_LIMIT},
        {"remote writers per instance",
         [](PRESCstReaderCollatorProperty *p) {
             p->remoteWritersPerInstance = {1, 1, -1};
         },
         {{1, 3}, {2, 3}},
         1,
         0,
         PRES_CST_READER_COLLATOR_REJECTED_REMOTE_WRITERS_PER_INSTANCE_LIMIT},
        {"samples per instance under keep-all",
         [](PRESCstReaderCollatorProperty *p) {
             p->maxSamplesPerInstance = 2;
             p->qos.history[0] = 1;
         },
         {{1, 4}, {1, 4}, {1, 4}},
         0,
         PRES_CST_READER_COLLATOR_FAILURE_REJECTED,
         PRES_CST_READER_COLLATOR_REJECTED_SAMPLES_PER_INSTANCE_LIMIT},
    };
    for (const RejectCase &c : cases) {
        SCOPED_TRACE(c.name);
        PRESCstReaderCollatorProperty property = CstVisible_property();
        c.configure(&property);
        Writer writers[] = {Writer(1), Writer(2)};
        CstCollator queue(&property);
        ASSERT_NE(nullptr, queue.get());
        // Declared outside the loop so that the outcome of the last message, the refused one, is
        // what remains to be checked.
        Outcome outcome;
        int32_t value = 0;
        for (const auto &[writer, id] : c.messages) {
            Message message;
            message.id = id;
            message.value = value++;
            outcome = CstVisible_receive(queue, &writers[writer - 1], message);
            ASSERT_TRUE(queue.check());
        }
        EXPECT_EQ(c.result, outcome.result);
        EXPECT_EQ(1, outcome.notKept);
        EXPECT_EQ(1, outcome.rejected);
        EXPECT_EQ(0, outcome.dropped) << "a rejected sample reached the reader: it is not lost as well";
        EXPECT_EQ(c.reason, outcome.reason);
        EXPECT_EQ(c.failureKind, outcome.failureKind);
        // The key has to identify the refused sample's instance even where that instance was never
        // created, as with the instances limit.
        EXPECT_EQ(1, outcome.key.isValid);
        const MIGKeyHash expected = CstCollator_keyHash(c.messages.back().second);
        EXPECT_EQ(0, std::memcmp(expected.value, outcome.key.keyHash.value, sizeof(expected.value)));
        // All messages but the last were kept, and the refused one left no count behind: three
        // messages leave two samples.
        EXPECT_EQ(static_cast<int32_t>(c.messages.size()) - 1, queue->sampleCount);
    }
}

// ---- coherent sets ----

int32_t CstVisible_compareBySn(const void *left, const void *right) {
    // Orders entries by sequence number, so the first node in the list is the earliest entry of
    // the set.
    return REDASequenceNumber_compare(&static_cast<const PRESCstReaderCollatorEntry *>(left)->sn,
                                      &static_cast<const PRESCstReaderCollatorEntry *>(right)->sn);
}

// A writer's waiting coherent set, given back whole when the test ends.
class CstVisibleSet {
public:
    // If the list can't be initialised, ok stays 0 and the destructor leaves the list alone.
    explicit CstVisibleSet(CstCollator &queue) : queue_(queue) {
        ok = REDASkiplist_init(&list_, &queue->writerEntriesDescription, CstVisible_compareBySn, nullptr, 0,
                               0);
    }
    ~CstVisibleSet() {
        REDASkiplistNode *node;
        // Empties the list from the front until no first node remains. Each entry is unlinked
        // before it is given back, since the list must not refer to an entry that has returned to
        // its pool.
        while (ok && (node = REDASkiplist_getFirstNode(&list_)) != nullptr) {
            auto *entry = static_cast<PRESCstReaderCollatorEntry *>(node->userData);
            REDASkiplist_deleteNode(&list_, REDASkiplist_removeNodeEA(&list_, entry));
            CstVisible_giveBack(queue_, entry);
        }
        // Runs after the loop, when no entry is linked any more.
        if (ok) {
            REDASkiplist_finalize(&list_);
        }
    }
    // A copy would give the same entries back twice.
    CstVisibleSet(const CstVisibleSet &) = delete;
    CstVisibleSet &operator=(const CstVisibleSet &) = delete;

    bool add(Writer &writer, Message message, int64_t setSn) {
        // The entry is built and counted like any arrival but never made visible; it waits in this
        // list only.
        PRESCstReaderCollatorEntry *entry = CstVisible_build(queue_, &writer, message);
        if (entry == nullptr) {
            return false;
        }
        // Numbers run 1, 2, 3 in the order of the calls, which keeps the list in the order the
        // test added the entries.
        entry->sn = REDASequenceNumber{0, ++sn_};
        // The set number is what separates one set from the next in the same list, so entries of
        // sets 1 and 2 can stand side by side.
        entry->coherentSetSn = REDASequenceNumber{0, static_cast<uint32_t>(setSn)};
        return REDASkiplist_assertNodeEA(&list_, nullptr, entry, 0, 0) != nullptr;
    }
    int committable(Writer &writer, int32_t *reason, const QAVClockTime *now) {
        // An empty list gives a null node, and the conditional below then passes a null entry with
        // it instead of following the node.
        REDASkiplistNode *first = REDASkiplist_getFirstNode(&list_);
        return PRESCstReaderCollator_isSetCommittable(
            queue_.get(), reason, &writer.queue,
            first != nullptr ? static_cast<PRESCstReaderCollatorEntry *>(first->userData) : nullptr, first,
            now, nullptr);
    }

    int ok = 0;

private:
    CstCollator &queue_;
    REDASkiplist list_ = {};
    uint32_t sn_ = 0;
};

// A waiting set, what may follow it, and the expected answer with its reason.
struct SetCase {
    const char *name;
    std::vector<std::pair<int32_t, int32_t>> set;  // (instance id, batch samples) of set 1
    // A value other than 0 is also the instance id of that following entry.
    int32_t nextSetId;                             // an entry of set 2 after it; 0: none
    int committable;
    int32_t reason;
};

// Instance 1 already holds one sample; max_samples_per_instance is 2.
TEST(CstCollatorVisibleTest, ACoherentSetIsCommittableOnlyWhenEachInstanceCanHoldItsSamples) {
    // The limit is 2 and instance 1 holds one. Two more make 3, which could fit once the held
    // sample goes, hence "not yet". Three for instance 2 exceed the limit by themselves, hence
    // "never", whether in one batch or split as 1 + 2 around an entry of instance 3. In the last
    // case 1 + 1 fits, and counting set 2 would wrongly make 3.
    const SetCase cases[] = {
        {"fits", {{1, 1}, {2, 1}, {2, 1}}, 0, 1, 0},
        {"not yet: the held sample is in the way",
         {{1, 1}, {1, 1}},
         0,
         0,
         PRES_CST_READER_COLLATOR_SET_NOT_YET},
        {"never: larger than an instance may hold", {{2, 3}}, 0, 0, PRES_CST_READER_COLLATOR_SET_NEVER},
        {"an instance counted over the set's entries",
         {{2, 1}, {3, 1}, {2, 2}},
         0,
         0,
         PRES_CST_READER_COLLATOR_SET_NEVER},
        {"the next set is not counted", {{1, 1}}, 1, 1, 0},
    };
    for (const SetCase &c : cases) {
        SCOPED_TRACE(c.name);
        PRESCstReaderCollatorProperty property = CstCollator::defaultProperty();
        // A depth well above the limit of 2, so that the limit decides the answers and not the
        // history depth.
        property.qos.history[2] = 10;
        property.maxSamplesPerInstance = 2;
        Writer writer(1);
        CstCollator queue(&property);
        ASSERT_NE(nullptr, queue.get());
        Message held;
        CstVisible_receive(queue, &writer, held);
        ASSERT_TRUE(queue.check());
        {
            // The inner scope gives the waiting entries back before the final check and the
            // comparison of the visible list.
            CstVisibleSet set(queue);
            ASSERT_TRUE(set.ok);
            for (const auto &[id, samples] : c.set) {
                Message message;
                message.id = id;
                // The first sample comes with the entry, so a batch of three needs two extra.
                message.extra = samples - 1;
                ASSERT_TRUE(set.add(writer, message, 1));
            }
            if (c.nextSetId != 0) {
                Message message;
                message.id = c.nextSetId;
                ASSERT_TRUE(set.add(writer, message, 2));
            }
            // Starts at a value no case expects, so a committable set must actively report reason
            // 0.
            int32_t reason = -1;
            EXPECT_EQ(c.committable, set.committable(writer, &reason, &queue.now));
            EXPECT_EQ(c.reason, reason);
        }
        ASSERT_TRUE(queue.check());
        // Asking whether a set can be committed, whatever the answer, has left the held sample in
        // place and shown nothing of the set.
        EXPECT_EQ("0", CstVisible_shown(queue));
    }
}

TEST(CstCollatorVisibleTest, ACoherentSetWaitingForRoomGetsItFromExpiredSamples) {
    PRESCstReaderCollatorProperty property = CstCollator::defaultProperty();
    property.qos.history[2] = 10;
    // A single held sample fills the instance, so the set has to wait for it to go.
    property.maxSamplesPerInstance = 1;
    Writer writer(1);
    CstCollator queue(&property);
    ASSERT_NE(nullptr, queue.get());
    // Set before the held sample arrives, so that its expiry is worked out from five seconds
    // rather than from the infinite default.
    writer.queue.lifespan = {5, 0};
    Message held;
    CstVisible_receive(queue, &writer, held);
    ASSERT_TRUE(queue.check());
    {
        CstVisibleSet set(queue);
        ASSERT_TRUE(set.ok);
        ASSERT_TRUE(set.add(writer, Message(), 1));
        int32_t reason = -1;
        EXPECT_EQ(0, set.committable(writer, &reason, &queue.now));
        EXPECT_EQ(PRES_CST_READER_COLLATOR_SET_NOT_YET, reason);
        // Exactly the lifespan, with nothing to spare: a sample counts as expired once its full
        // five seconds have passed.
        queue.advance(5);
        // The set, the writer and the limit are the same as for the first answer; only the time
        // differs, and the answer turns from "not yet" to committable.
        EXPECT_EQ(1, set.committable(writer, &reason, &queue.now));
    }
    ASSERT_TRUE(queue.check());
    EXPECT_EQ("", CstVisible_shown(queue));  // the expired sample made the room
}

// ---- durable state ----

TEST(CstCollatorVisibleTest, AnInstanceKeepsOneRecordPerVirtualWriterWithinItsLimit) {
    PRESCstReaderCollatorProperty property = CstVisible_property();
    // Room for one virtual writer record in each instance, so the second writer below must be
    // refused.
    property.virtualWritersPerInstance = {1, 1, -1};
    Writer writer(1);
    CstCollator queue(&property);
    ASSERT_NE(nullptr, queue.get());
    // Only needed to bring instance 1 into being, because the records hang from its instance
    // entry.
    CstVisible_receive(queue, &writer, Message());
    ASSERT_TRUE(queue.check());
    const Instance *instance = CstVisible_instance(queue, 1);
    ASSERT_NE(nullptr, instance);
    PRESReaderQueueVirtualWriter first = {};
    first.virtualWriterGuid = CstCollator_guid(7);
    PRESReaderQueueVirtualWriter second = {};
    second.virtualWriterGuid = CstCollator_guid(8);
    int32_t reason = 0;
    // The first request creates the record, which points to the caller's virtual writer and starts
    // at sequence number zero.
    PRESCstReaderCollatorInstanceVirtualWriter *record = PRESCstReaderCollator_getInstanceVirtualWriterEntry(
        queue.get(), &reason, instance->instanceEntry, &first);
    ASSERT_NE(nullptr, record);
    EXPECT_EQ(&first, record->virtualWriter);
    EXPECT_EQ(0, REDASequenceNumber_compare(&record->lastSn, &REDA_SEQUENCE_NUMBER_ZERO));
    // Leaves a mark in the record, so the next request shows that it finds the same record instead
    // of resetting it or making another.
    record->lastSn = REDASequenceNumber{0, 4};
    EXPECT_EQ(record, PRESCstReaderCollator_getInstanceVirtualWriterEntry(queue.get(), &reason,
                                                                          instance->instanceEntry, &first));
    EXPECT_EQ(4u, record->lastSn.low);
    // A different virtual writer needs a second record; the call gives null and names the limit as
    // its reason.
    EXPECT_EQ(nullptr, PRESCstReaderCollator_getInstanceVirtualWriterEntry(queue.get(), &reason,
                                                                           instance->instanceEntry, &second));
    EXPECT_EQ(PRES_CST_READER_COLLATOR_VIRTUAL_WRITER_LIMIT, reason);
    ASSERT_TRUE(queue.check());
}

TEST(CstCollatorVisibleTest, ASampleIsFoundByItsOriginalWriterAndSequenceNumber) {
    const PRESCstReaderCollatorProperty property = CstVisible_property();
    Writer a(1);
    Writer b(2);
    CstCollator queue(&property);
    ASSERT_NE(nullptr, queue.get());
    Message message;
    // Two samples per entry: writer a sends values 0 and 1, writer b sends 10 and 11, each pair
    // numbered 10 and 11.
    message.extra = 1;
    for (Writer *writer : {&a, &b}) {
        PRESCstReaderCollatorEntry *entry = CstVisible_build(queue, writer, message);
        ASSERT_NE(nullptr, entry);
        uint32_t sn = 10;
        for (REDAInlineListNode *node = REDAInlineList_getFirst(&entry->samples); node != nullptr;
             node = REDAInlineListNode_getNext(node)) {
            // The numbers have to be written between building and adding the entry, which is why
            // this test does not use CstVisible_receive.
            REDAInlineListNode_getRecord<PRESCstReaderCollatorSample>(node)->originalWriterSn = {0, sn++};
        }
        Outcome outcome;
        PRESCstReaderCollator_addCollatorEntryToPolled(
            &outcome.notKept, &outcome.dataAvailable, queue.get(), &outcome.failureKind, &outcome.dropped,
            &outcome.rejected, &outcome.reason, &outcome.key, entry, &queue.now, &queue.now, &writer->queue,
            nullptr, nullptr);
        ASSERT_EQ(0, outcome.notKept);
        message.value = 10;
    }
    ASSERT_TRUE(queue.check());
    const REDASequenceNumber eleven = {0, 11};
    const REDASequenceNumber twelve = {0, 12};
    const PRESCstReaderCollatorSample *found =
        PRESCstReaderCollator_findSampleByOriginalWriter(queue.get(), &eleven, &b.queue.writerGuid);
    ASSERT_NE(nullptr, found);
    // Both writers have a sample numbered 11. Writer a's holds value 1, so finding value 11 proves
    // that the GUID took part in the search.
    EXPECT_EQ(11, static_cast<const Pair *>(found->userSample)->value);
    // Writer a's numbers stop at 11, so nothing matches 12.
    EXPECT_EQ(nullptr,
              PRESCstReaderCollator_findSampleByOriginalWriter(queue.get(), &twelve, &a.queue.writerGuid));
}

// A durable reader drops what it received before from the same original writer.
TEST(CstCollatorVisibleTest, ADurableReaderDropsSamplesItAlreadyReceivedFromTheOriginalWriter) {
    PRESCstReaderCollatorProperty property = CstVisible_property();
    property.durableState.filterRedundantSamples = 1;
    Writer writer(1);
    CstCollator queue(&property);
    ASSERT_NE(nullptr, queue.get());
    ASSERT_NE(nullptr, queue->durableState);
    // The rows build on each other, as the queue and its memory of received numbers last for the
    // whole test.
    struct Row {
        // Values are ten times the sequence number, so 60 in the shown text is the sample numbered
        // 6.
        uint32_t firstSn;
        int32_t samples;
        int kept;
        const char *shown;
    } rows[] = {
        {5, 1, 1, "50"},
        {4, 3, 1, "50 60"},  // 4 and 5 again, then 6
        {3, 1, 0, "50 60"},
        {7, 3, 1, "50 60 70 80 90"},
        {8, 1, 0, "50 60 70 80 90"},  // received within the batch 7 to 9
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.firstSn);
        Message message;
        message.value = static_cast<int32_t>(row.firstSn) * 10;
        message.extra = row.samples - 1;
        PRESCstReaderCollatorEntry *entry = CstVisible_build(queue, &writer, message);
        ASSERT_NE(nullptr, entry);
        uint32_t sn = row.firstSn;
        int32_t value = message.value;
        // Replaces the consecutive values from the build, such as 40, 41 and 42, by 40, 50 and 60,
        // so that each sample's value tells its sequence number.
        for (REDAInlineListNode *node = REDAInlineList_getFirst(&entry->samples); node != nullptr;
             node = REDAInlineListNode_getNext(node)) {
            auto *sample = REDAInlineListNode_getRecord<PRESCstReaderCollatorSample>(node);
            sample->originalWriterSn = {0, sn++};
            *static_cast<Pair *>(sample->userSample) = {1, value};
            value += 10;
        }
        Outcome outcome;
        // The result is 1 even when every sample of the entry was redundant; only notKept tells
        // the two outcomes apart.
        EXPECT_EQ(1, PRESCstReaderCollator_addCollatorEntryToPolled(
                         &outcome.notKept, &outcome.dataAvailable, queue.get(), &outcome.failureKind,
                         &outcome.dropped, &outcome.rejected, &outcome.reason, &outcome.key, entry,
                         &queue.now, &queue.now, &writer.queue, nullptr, nullptr));
        // Only an entry with no new sample comes back here. One that was partly redundant stays
        // with the queue, without its dropped samples.
        if (outcome.notKept) {
            CstVisible_giveBack(queue, entry);
        }
        ASSERT_TRUE(queue.check());
        EXPECT_EQ(row.kept, !outcome.notKept);
        EXPECT_EQ(row.shown, CstVisible_shown(queue));
    }
}

}  // namespace
}  // namespace prestest
