// Samples added to the keyed reader queue from inside the participant: instance states driven by
// writes, disposes and unregisters, resource limits and their reasons, destination order by source
// time, the time-based filter and the data-less samples that announce a NOT_ALIVE instance. The
// invariant checker runs after every step.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/tests/log_capture.h"
#include "pres/tests/cst_collator_fixture.h"

namespace prestest {
namespace {

typedef PRESCstReaderCollatorEntry Entry;
typedef PRESCstReaderCollatorInstance Instance;

// What one local add reported.
struct Added {
    int result = -1;
    int dataAvailable = -1;
    int lost = -1;
    int rejected = -1;
    int32_t reason = -1;
    PRESInstanceHandle handle = {};
    PRESReaderStateMask mask = 0;
};

// Fills the sample the queue lends for the new entry. Both pointers must refer to a Pair. The
// return value tells the queue whether the copy worked, and the third argument is not needed here.
bool CstLocal_copyPair(void *userSample, const void *sample, void *) {
    *static_cast<Pair *>(userSample) = *static_cast<const Pair *>(sample);
    return true;
}

// Leaves the user sample untouched and reports failure, which drives the path where an add must
// undo what it has already set up.
bool CstLocal_failCopy(void *, const void *, void *) {
    return false;
}

// One-letter aliases keep the tables below readable as sequences, so {W, D, W} is a write, a
// dispose and a second write.
constexpr int32_t W = PRES_CST_READER_COLLATOR_CHANGE_WRITE;
constexpr int32_t D = PRES_CST_READER_COLLATOR_CHANGE_DISPOSE;
constexpr int32_t U = PRES_CST_READER_COLLATOR_CHANGE_UNREGISTER;

// One change of instance `id` from writer n (its GUID grows with n), received and stored now.
struct Change {
    int32_t kind = W;
    int32_t id = 1;
    int32_t value = 0;
    // Borrowed, not owned: the pointed-to time must outlive the call to CstLocal_add. Null means
    // the change has no source time.
    const QAVClockTime *sourceTime = nullptr;
    uint32_t writer = 1;
    PRESCstReaderCollatorCopyFunction copy = CstLocal_copyPair;
};

// Runs one change through the queue and gathers its outputs. The optional report collects query
// slot changes and may be reused over several adds.
Added CstLocal_add(CstCollator &queue, const Change &change, PRESQuerySlotChanges *report = nullptr) {
    Added added;
    // The pair lives on this stack frame, so the values seen later through the visible list come
    // from what the copy function stored, not from this object.
    const Pair pair = {change.id, change.value};
    const MIGGuid writer = CstCollator_guid(change.writer);
    const MIGKeyHash keyHash = CstCollator_keyHash(change.id);
    // Just a write passes a sample. A dispose or an unregister passes null and is tied to its
    // instance by the key hash alone. The queue's clock is passed for both times of the change, so
    // reception and storage coincide.
    added.result = PRESCstReaderCollator_addSample(
        queue.get(), &added.dataAvailable, &added.lost, &added.rejected, &added.reason, &added.handle,
        change.copy, change.kind == W ? &pair : nullptr, nullptr, &writer, &keyHash, change.sourceTime,
        change.kind, &queue.now, &queue.now, &added.mask, report);
    return added;
}

// Shortcut for a write by the default writer 1 with the working copy function. Tests that need
// another writer, kind or copy function fill in a Change themselves.
Added CstLocal_write(CstCollator &queue, int32_t id, int32_t value,
                     const QAVClockTime *sourceTime = nullptr) {
    Change change;
    change.id = id;
    change.value = value;
    change.sourceTime = sourceTime;
    return CstLocal_add(queue, change);
}

// Null has two causes: the key is unknown, or the key is still held but has no instance state, as
// after a purge with durable state. A caller that must tell them apart has to look at the entry
// itself.
Instance *CstLocal_instance(CstCollator &queue, int32_t id) {
    const MIGKeyHash keyHash = CstCollator_keyHash(id);
    PRESCstReaderCollatorInstanceEntry *instanceEntry =
        PRESCstReaderCollator_findInstanceEntry(queue.get(), &keyHash);
    return instanceEntry != nullptr ? instanceEntry->instance : nullptr;
}

// The visible list as "id:value" per entry, "id:-" for a sample without data.
std::vector<std::string> CstLocal_visible(CstCollator &queue) {
    std::vector<std::string> shown;
    // The bound ends the walk after 65 entries, so a list that was linked into a cycle gives a
    // failed comparison instead of a test that hangs.
    for (const Entry *entry = queue->visibleHead; entry != nullptr && shown.size() <= 64;
         entry = entry->visibleNext) {
        const Pair *pair = static_cast<const Pair *>(entry->firstSample.userSample);
        // The id comes from the key hash because an entry without data has no pair to read it
        // from. One byte of the hash is enough for the small ids these tests use.
        const std::string id = std::to_string(entry->keyHash.value[3]);
        shown.push_back(entry->hasData && pair != nullptr ? id + ":" + std::to_string(pair->value)
                                                          : id + ":-");
    }
    return shown;
}

// A read or take whose loan is returned at the latest when the test ends.
class CstLocalLoan {
public:
    // Reads or takes at once. The state mask narrows which samples are lent, for example to unread
    // ones, while instance and view states are left open. A caller checks ok and count before
    // using the samples.
    CstLocalLoan(CstCollator &queue, bool take, int32_t sampleStateMask = PRES_ANY_STATE) : queue_(queue) {
        int32_t failReason = 0;
        PRESReaderStateMask mask = 0;
        // Both functions have the same signature, so one call serves for either. A read leaves the
        // samples in the queue and marks them read, while a take removes them from the visible
        // list.
        ok = (take ? PRESCstReaderCollator_take : PRESCstReaderCollator_read)(
            queue.get(), &count, &failReason, &samples, &infos, &token, -1, sampleStateMask, PRES_ANY_STATE,
            PRES_ANY_STATE, -1, &mask, nullptr);
    }
    // Uses the queue through a reference, so a loan has to be destroyed before its queue.
    // Declaring it after the queue in the same scope ensures that, also when an ASSERT leaves the
    // test early.
    ~CstLocalLoan() { finish(); }
    // A copy would hold the same token and samples, and both destructors would return the same
    // loan.
    CstLocalLoan(const CstLocalLoan &) = delete;
    CstLocalLoan &operator=(const CstLocalLoan &) = delete;

    // Can be called more than once: the first call resets count to 0, so a later one, including
    // that of the destructor, does nothing. A loan that got no samples has nothing to return and
    // skips the call.
    void finish() {
        if (count > 0) {
            PRESReaderStateMask mask = 0;
            PRESCstReaderCollator_finish(queue_.get(), samples, token, infos, count, &mask, nullptr, nullptr);
        }
        count = 0;
    }
    // Gives null past the end and also after finish, since count is 0 by then. The index must not
    // be negative.
    const Pair *pair(int32_t i) const { return i < count ? static_cast<const Pair *>(samples[i]) : nullptr; }

    int ok = 0;
    int32_t count = 0;
    void **samples = nullptr;
    PRESSampleInfo **infos = nullptr;
    PRESPsReaderLoanToken token = 0;

private:
    CstCollator &queue_;
};

// Builds the mask of exactly one combination of instance, view and sample state. Masks of several
// combinations are made by or-ing such bits, as the supersede test does for a read and an unread
// sample.
PRESReaderStateMask CstLocal_bit(PRESInstanceState instanceState, PRESInstanceState viewState,
                                 PRESInstanceState sampleState) {
    return (PRESReaderStateMask)(1u << PRESReaderStateMask_index(instanceState, viewState, sampleState));
}

constexpr PRESInstanceState ALIVE = PRES_ALIVE_INSTANCE_STATE;
constexpr PRESInstanceState DISPOSED = PRES_NOT_ALIVE_DISPOSED_INSTANCE_STATE;
constexpr PRESInstanceState NO_WRITERS = PRES_NOT_ALIVE_NO_WRITERS_INSTANCE_STATE;
constexpr PRESInstanceState NEW = PRES_NEW_VIEW_STATE;
constexpr PRESInstanceState NOT_READ = PRES_NOT_READ_SAMPLE_STATE;

// ---- writes ----

TEST(CstCollatorLocalTest, WriteShowsAnUnreadSampleOfANewAliveInstanceStampedAsGiven) {
    CstCollator queue;
    const QAVClockTime source = {90, 5};
    Added first = CstLocal_write(queue, 1, 10, &source);
    // The invariant check is an ASSERT here and in the other tests: once the lists or counts
    // disagree, further steps on the queue would only produce misleading failures.
    ASSERT_TRUE(queue.check());
    queue.advance(1);
    Added second = CstLocal_write(queue, 2, 20);
    ASSERT_TRUE(queue.check());

    for (const Added &added : {first, second}) {
        EXPECT_EQ(1, added.result);
        EXPECT_EQ(1, added.dataAvailable);
        EXPECT_EQ(0, added.lost);
        EXPECT_EQ(0, added.rejected);
        EXPECT_EQ(CstLocal_bit(ALIVE, NEW, NOT_READ), added.mask);
    }
    EXPECT_EQ((std::vector<std::string>{"1:10", "2:20"}), CstLocal_visible(queue));
    EXPECT_EQ(2, queue->sampleCount);
    EXPECT_EQ(2, queue->instanceCount);

    const Entry *entry = queue->visibleHead;
    ASSERT_NE(nullptr, entry);
    const MIGGuid writer = CstCollator_guid(1);
    EXPECT_EQ(0, MIGGuid_compare(&writer, &entry->writerGuid));
    EXPECT_EQ(0, MIGGuid_compare(&writer, &entry->virtualWriterGuid));
    EXPECT_EQ(0, entry->writerInfoValid);  // no remote writer behind it
    EXPECT_EQ(0, entry->status);
    EXPECT_EQ(1, entry->firstSample.hasSourceTime);
    EXPECT_EQ(0, QAVClockTime_compare(&source, &entry->firstSample.sourceTime));
    // The second write passed no source time, and the entry records that as absent instead of
    // filling in the reception time.
    EXPECT_EQ(0, entry->visibleNext->firstSample.hasSourceTime);
    // The fixture's clock starts at 100 seconds and was advanced by one between the writes, hence
    // 100 and 101. The source time of 90 plays no part in the arrival time.
    EXPECT_EQ(100, entry->arrivalTimestamp.sec);
    EXPECT_EQ(101, entry->visibleNext->arrivalTimestamp.sec);
    // Arrival stamps count up from 1 in order of arrival and do not depend on the clock.
    EXPECT_EQ(1u, entry->arrivalStamp.low);
    EXPECT_EQ(2u, entry->visibleNext->arrivalStamp.low);
    // The queue still remembers the first write's source time, because the later write had none
    // and must not overwrite it.
    EXPECT_EQ(0, QAVClockTime_compare(&source, &queue->lastSourceTime));

    const Instance *instance = CstLocal_instance(queue, 1);
    ASSERT_NE(nullptr, instance);
    EXPECT_EQ(ALIVE, instance->instanceState);
    EXPECT_EQ(NEW, instance->viewState);
    EXPECT_EQ(1, instance->historyCount);
    // This is the reception time, 100, and not the source time, 90. The last source time is kept
    // separately on the key's entry, which is checked next.
    EXPECT_EQ(100, instance->lastSampleTime.sec);
    EXPECT_EQ(0, QAVClockTime_compare(&source, &instance->instanceEntry->lastSourceTime));
}

// ---- instance states ----

struct StateCase {
    const char *name;
    std::vector<int32_t> kinds;  // changes of instance 1, in order
    // Refers to the last change alone. The earlier ones are checked just for their result and for
    // the invariants.
    int lastDataAvailable;
    PRESInstanceState instanceState;  // 0: the instance has no state left
    int32_t disposedGenerations;
    int32_t noWritersGenerations;
    std::vector<std::string> visible;
    int32_t sampleCount;  // a pending not-alive sample does not count
};

TEST(CstCollatorLocalTest, ChangeKindsDriveTheInstanceState) {
    // Values are positions in the sequence. In {W, D, W} the writes have values 0 and 2, and the
    // data-less entry of the dispose at position 1 is withdrawn when the second write revives the
    // instance, which leaves 1:0 and 1:2. A change that does not move the state, such as a second
    // dispose, reports no data and adds no entry.
    const StateCase cases[] = {
        {"dispose", {W, D}, 1, DISPOSED, 0, 0, {"1:0", "1:-"}, 1},
        {"unregister", {W, U}, 1, NO_WRITERS, 0, 0, {"1:0", "1:-"}, 1},
        {"write after dispose", {W, D, W}, 1, ALIVE, 1, 0, {"1:0", "1:2"}, 2},
        {"write after unregister", {W, U, W}, 1, ALIVE, 0, 1, {"1:0", "1:2"}, 2},
        {"dispose of a NO_WRITERS instance", {W, U, D}, 0, NO_WRITERS, 0, 0, {"1:0", "1:-"}, 1},
        {"second dispose", {W, D, D}, 0, DISPOSED, 0, 0, {"1:0", "1:-"}, 1},
        {"unregister after dispose", {W, D, U}, 0, DISPOSED, 0, 0, {"1:0", "1:-"}, 1},
        {"dispose, write, dispose", {W, D, W, D}, 1, DISPOSED, 1, 0, {"1:0", "1:2", "1:-"}, 2},
        {"dispose of an unknown instance", {D}, 0, 0, 0, 0, {}, 0},
        {"unregister of an unknown instance", {U}, 0, 0, 0, 0, {}, 0},
    };
    PRESCstReaderCollatorProperty deep = CstCollator::defaultProperty();
    // The default depth is 1, which would let a second write replace the first. Ten keeps the
    // whole history of a row visible.
    deep.qos.history[2] = 10;
    for (const StateCase &c : cases) {
        SCOPED_TRACE(c.name);
        CstCollator queue(&deep);
        Added added;
        for (size_t i = 0; i < c.kinds.size(); ++i) {
            Change change;
            change.kind = c.kinds[i];
            change.value = (int32_t)i;
            // Overwritten on each pass, so the checks after the loop see what the last change
            // reported. A change that has no effect, even one for an unknown instance, still
            // returns 1.
            added = CstLocal_add(queue, change);
            EXPECT_EQ(1, added.result) << "change " << i;
            ASSERT_TRUE(queue.check()) << "after change " << i;
            queue.advance(1);
        }
        EXPECT_EQ(c.lastDataAvailable, added.dataAvailable);
        EXPECT_EQ(c.visible, CstLocal_visible(queue));
        EXPECT_EQ(c.sampleCount, queue->sampleCount);
        const Instance *instance = CstLocal_instance(queue, 1);
        // A dispose or unregister of an instance never written must not create one, so there is
        // neither a state nor a count to inspect and the row ends here.
        if (c.instanceState == 0) {
            EXPECT_EQ(nullptr, instance);
            EXPECT_EQ(0, queue->instanceCount);
            continue;
        }
        ASSERT_NE(nullptr, instance);
        EXPECT_EQ(c.instanceState, instance->instanceState);
        // Nothing was read in these rows, so the view state stays NEW, even after the instance was
        // disposed and revived.
        EXPECT_EQ(NEW, instance->viewState);
        EXPECT_EQ(c.disposedGenerations, instance->disposedGenerationCount);
        EXPECT_EQ(c.noWritersGenerations, instance->noWritersGenerationCount);
        const Entry *pending = instance->pendingNotAliveEntry;
        if (c.instanceState == ALIVE) {
            EXPECT_EQ(nullptr, pending);
        } else {
            ASSERT_NE(nullptr, pending);
            // The announcement of a NOT_ALIVE state follows the instance's data, so a reader meets
            // the data first and the new state last.
            EXPECT_EQ(queue->visibleTail, pending);
            // Not being counted is why {W, D} shows two entries while sampleCount is 1.
            EXPECT_EQ(0, pending->counted);
            EXPECT_EQ(c.instanceState == DISPOSED ? PRES_CST_READER_COLLATOR_STATUS_DISPOSED
                                                  : PRES_CST_READER_COLLATOR_STATUS_UNREGISTERED,
                      pending->status);
        }
    }
}

// The entry of a revived instance carries the generations that were current when it arrived.
TEST(CstCollatorLocalTest, EntriesCarryTheGenerationCountsOfTheirArrival) {
    PRESCstReaderCollatorProperty property = CstCollator::defaultProperty();
    // With the default depth of 1 only the last write would survive and there would be no earlier
    // generations to compare.
    property.qos.history[2] = 10;
    CstCollator queue(&property);
    // The dispose and the unregister each leave an entry that the next write withdraws, so three
    // entries remain. They carry {0, 0} at first, {1, 0} after the revival from the dispose, and
    // {1, 1} after the revival from the unregister. Older entries keep their counts.
    for (int32_t kind : {W, D, W, U, W}) {
        Change change;
        change.kind = kind;
        ASSERT_EQ(1, CstLocal_add(queue, change).result);
        ASSERT_TRUE(queue.check());
    }
    std::vector<std::pair<int32_t, int32_t>> generations;
    for (const Entry *entry = queue->visibleHead; entry != nullptr; entry = entry->visibleNext) {
        generations.emplace_back(entry->disposedGenerationCount, entry->noWritersGenerationCount);
    }
    EXPECT_EQ((std::vector<std::pair<int32_t, int32_t>>{{0, 0}, {1, 0}, {1, 1}}), generations);
}

// ---- limits ----

struct LimitCase {
    const char *name;
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    void (*configure)(PRESCstReaderCollatorProperty *);
    std::vector<int32_t> ids;  // one write each, value = position
    Added last;                // what the last write reports (handle: its instance's key hash)
    std::vector<std::string> visible;
};

TEST(CstCollatorLocalTest, LimitsRefuseWithTheirReasons) {
    // Builds the expected outputs of a row. The data-available flag and the handle keep their
    // defaults, since the loop derives their expected values from the rejection.
    auto reported = [](int result, int lost, int rejected, int32_t reason) {
        Added added;
        added.result = result;
        added.lost = lost;
        added.rejected = rejected;
        added.reason = reason;
        return added;
    };
    const LimitCase cases[] = {
        {"instances limit rejects the sample, still a success, and loses nothing",
         [](PRESCstReaderCollatorProperty *p) {
             // With room for one instance the write of id 2 is refused. Unlike the two sample
             // limits below, this refusal still returns 1, so a caller has to look at the rejected
             // output to notice it.
             p->instances = {1, 1, -1};
         },
         {1, 2},
         reported(1, 0, 1, PRES_CST_READER_COLLATOR_REJECTED_INSTANCES_LIMIT),
         {"1:0"}},
        {"samples limit under keep-all",
         [](PRESCstReaderCollatorProperty *p) {
             // The third write, of instance 3 with value 2, finds both places used. Keep-all may
             // not drop anything to make room, so the call itself fails with 0.
             p->samples = {2, 2, -1};
             p->qos.history[0] = 1;
         },
         {1, 2, 3},
         reported(0, 0, 1, PRES_CST_READER_COLLATOR_REJECTED_SAMPLES_LIMIT),
         {"1:0", "2:1"}},
        {"samples-per-instance limit under keep-all",
         [](PRESCstReaderCollatorProperty *p) {
             // Four writes go to instance 1, and the fourth, with value 3, is the one refused. The
             // values 0 to 2 stay.
             p->maxSamplesPerInstance = 3;
             p->qos.history[0] = 1;
         },
         {1, 1, 1, 1},
         reported(0, 0, 1, PRES_CST_READER_COLLATOR_REJECTED_SAMPLES_PER_INSTANCE_LIMIT),
         {"1:0", "1:1", "1:2"}},
        {"keep-last depth replaces the instance's oldest sample",
         [](PRESCstReaderCollatorProperty *p) { p->qos.history[2] = 2; },
         {1, 2, 1, 1},
         reported(1, 0, 0, PRES_CST_READER_COLLATOR_REJECTED_NONE),
         {"2:1", "1:2", "1:3"}},
        {"samples limit under keep-last drops the instance's oldest",
         [](PRESCstReaderCollatorProperty *p) {
             // Depth 5 is never reached, so it is the total of two that forces a drop. The third
             // write belongs to instance 1 and pushes out that instance's own oldest, 1:0, leaving
             // 2:1 and 1:2.
             p->samples = {2, 2, -1};
             p->qos.history[2] = 5;
         },
         {1, 2, 1},
         reported(1, 0, 0, PRES_CST_READER_COLLATOR_REJECTED_NONE),
         {"2:1", "1:2"}},
        {"samples limit under keep-last spares an instance's only sample",
         [](PRESCstReaderCollatorProperty *p) {
             // Instance 2 has no sample of its own to give up when its first write arrives. The
             // room comes from instance 1, which holds two: 1:0 goes and 1:1 stays.
             p->samples = {2, 2, -1};
             p->qos.history[2] = 5;
         },
         {1, 1, 2},
         reported(1, 0, 0, PRES_CST_READER_COLLATOR_REJECTED_NONE),
         {"1:1", "2:2"}},
        {"keep-all ignores the depth",
         [](PRESCstReaderCollatorProperty *p) {
             p->qos.history[0] = 1;
             // A depth of 1 would leave just 1:2 under keep-last. All three samples stay, so the
             // depth has no say once keep-all is set.
             p->qos.history[2] = 1;
         },
         {1, 1, 1},
         reported(1, 0, 0, PRES_CST_READER_COLLATOR_REJECTED_NONE),
         {"1:0", "1:1", "1:2"}},
    };
    for (const LimitCase &c : cases) {
        SCOPED_TRACE(c.name);
        PRESCstReaderCollatorProperty property = CstCollator::defaultProperty();
        c.configure(&property);
        CstCollator queue(&property);
        Added added;
        for (size_t i = 0; i < c.ids.size(); ++i) {
            added = CstLocal_write(queue, c.ids[i], (int32_t)i);
            ASSERT_TRUE(queue.check()) << "after write " << i;
        }
        EXPECT_EQ(c.last.result, added.result);
        EXPECT_EQ(c.last.lost, added.lost);
        EXPECT_EQ(c.last.rejected, added.rejected);
        EXPECT_EQ(c.last.reason, added.reason);
        // On a rejection the handle must name the refused instance, even if the queue holds no
        // such instance, so it is compared with the key hash of the last id written.
        if (c.last.rejected) {
            const MIGKeyHash keyHash = CstCollator_keyHash(c.ids.back());
            EXPECT_EQ(1, added.handle.isValid);
            EXPECT_EQ(0, memcmp(keyHash.value, added.handle.keyHash.value, 16));
        }
        EXPECT_EQ(c.last.rejected ? 0 : 1, added.dataAvailable);
        EXPECT_EQ(c.visible, CstLocal_visible(queue));
    }
}

// ---- destination order ----

struct OrderCase {
    const char *name;
    QAVClockTime source;
    int writerInfoValid;
    uint32_t writer;  // its GUID against the last accepted writer's, guid(5)
    QAVClockTime tolerance;
    int inOrder;
};

// Last accepted {100, 0} from guid(5); received at {100, 0}.
TEST(CstCollatorLocalTest, DestinationOrderChecksTimeThenWriterThenTolerance) {
    const QAVClockTime thirty = {30, 0};
    const QAVClockTime infinite = QAVClockTime_INFINITE;
    // The upper bound is reception plus tolerance and is exclusive: with 100 and 30, {129,
    // 0xffffffff} passes and {130, 0} does not. On equal source times a writer up to guid(5)
    // passes and guid(6) is refused, but just when the entry has valid writer information.
    const OrderCase cases[] = {
        {"earlier", {99, 0xffffffff}, 1, 1, thirty, 0},
        {"later", {100, 1}, 0, 9, thirty, 1},
        {"same time, lower writer", {100, 0}, 1, 4, thirty, 1},
        {"same time, same writer", {100, 0}, 1, 5, thirty, 1},
        {"same time, greater writer", {100, 0}, 1, 6, thirty, 0},
        {"same time, no writer information", {100, 0}, 0, 9, thirty, 1},
        {"ahead within the tolerance", {129, 0xffffffff}, 0, 1, thirty, 1},
        {"ahead by the tolerance", {130, 0}, 0, 1, thirty, 0},
        {"far ahead, infinite tolerance", {1000, 0}, 0, 1, infinite, 1},
    };
    CstCollator queue;
    // A real write creates the instance and its key entry. Its own source state does not matter,
    // as the lines below overwrite it.
    ASSERT_EQ(1, CstLocal_write(queue, 1, 0).result);
    Instance *instance = CstLocal_instance(queue, 1);
    ASSERT_NE(nullptr, instance);
    const QAVClockTime last = {100, 0};
    const QAVClockTime reception = {100, 0};
    // The same last time and writer are set on the key's entry and on the queue, because the
    // instance check and the topic check each use their own record.
    instance->instanceEntry->lastSourceTime = last;
    instance->instanceEntry->lastSourceWriterGuid = CstCollator_guid(5);
    queue->lastSourceTime = last;
    queue->lastSourceWriterGuid = CstCollator_guid(5);
    for (const OrderCase &c : cases) {
        SCOPED_TRACE(c.name);
        // The entry lives on the stack and is never linked into the queue. Zeroing it gives the
        // fields that the row does not set a defined value.
        Entry entry = {};
        entry.writerInfoValid = c.writerInfoValid;
        entry.writerGuid = CstCollator_guid(c.writer);
        // The checks receive the sample alone, while the writer's GUID and its valid flag are on
        // the entry. This link connects the two.
        entry.firstSample.entry = &entry;
        entry.firstSample.sourceTime = c.source;
        entry.firstSample.hasSourceTime = 1;
        // The rows depend on the checks not updating the last accepted time: if the accepted {100,
        // 1} of the second row were recorded, the following rows at {100, 0} would count as
        // earlier.
        EXPECT_EQ(c.inOrder, PRESCstReaderCollator_isInOrderForInstance(&entry.firstSample, instance,
                                                                        &reception, &c.tolerance));
        EXPECT_EQ(c.inOrder, PRESCstReaderCollator_isInOrderForTopic(queue.get(), &entry.firstSample,
                                                                     &reception, &c.tolerance));
    }
}

struct OrderedAdd {
    int32_t kind;
    int32_t id;
    int32_t sourceSec;  // -1: no source time
    // Expected lost output of this add. An add that is not lost must also report data available.
    int lost;
};

struct OrderedCase {
    const char *name;
    int32_t scope;
    QAVClockTime tolerance;
    std::vector<OrderedAdd> adds;
    std::vector<std::string> visible;
};

TEST(CstCollatorLocalTest, SourceTimeOrderLosesLateSamplesAtItsScope) {
    const QAVClockTime thirty = {30, 0};
    // At instance scope 94 is lost behind 95 of instance 1, while 90 of instance 2 is fine because
    // that instance starts its own order. At topic scope the same 90 is lost behind the 95 of
    // instance 1. Reception is at 100, so with a tolerance of 30 a source time of 131 is too far
    // ahead.
    const OrderedCase cases[] = {
        {"instance scope orders each instance alone",
         0,
         thirty,
         {{W, 1, 95, 0}, {W, 2, 90, 0}, {W, 1, 94, 1}, {W, 2, 96, 0}},
         {"1:0", "2:1", "2:3"}},
        {"topic scope orders across instances",
         1,
         thirty,
         {{W, 1, 95, 0}, {W, 2, 90, 1}, {W, 2, 96, 0}},
         {"1:0", "2:2"}},
        {"other scopes accept", 2, thirty, {{W, 1, 95, 0}, {W, 1, 90, 0}}, {"1:0", "1:1"}},
        {"a write needs a source time, a dispose does not",
         0,
         thirty,
         {{W, 1, 95, 0}, {W, 1, -1, 1}, {D, 1, -1, 0}},
         {"1:0", "1:-"}},
        {"a late dispose is lost too", 0, thirty, {{W, 1, 95, 0}, {D, 1, 94, 1}}, {"1:0"}},
        {"equal times are kept at either scope, only older ones are lost",
         1,
         thirty,
         {{W, 1, 95, 0}, {W, 1, 95, 0}, {W, 2, 95, 0}, {D, 2, 95, 0}, {W, 1, 94, 1}},
         {"1:0", "1:1", "2:2", "2:-"}},
        {"too far ahead of the reception", 0, thirty, {{W, 1, 95, 0}, {W, 1, 131, 1}}, {"1:0"}},
        {"an infinite tolerance accepts any future", 0, QAVClockTime_INFINITE, {{W, 1, 5000, 0}}, {"1:0"}},
    };
    for (const OrderedCase &c : cases) {
        SCOPED_TRACE(c.name);
        PRESCstReaderCollatorProperty property = CstCollator::defaultProperty();
        // The first element turns on ordering by source time and the second selects the scope, 0
        // for instance and 1 for topic.
        property.qos.destinationOrder[0] = 1;
        property.qos.destinationOrder[1] = c.scope;
        property.qos.sourceTimestampTolerance = c.tolerance;
        property.qos.history[2] = 10;
        CstCollator queue(&property);
        for (size_t i = 0; i < c.adds.size(); ++i) {
            const OrderedAdd &a = c.adds[i];
            const QAVClockTime source = {a.sourceSec, 0};
            Change change;
            change.kind = a.kind;
            change.id = a.id;
            change.value = (int32_t)i;
            // A row with -1 passes null, so the odd time built from it above never reaches the
            // queue.
            change.sourceTime = a.sourceSec >= 0 ? &source : nullptr;
            const Added added = CstLocal_add(queue, change);
            // Losing a sample to the order is not an error: the call returns 1 and the lost output
            // alone tells what happened.
            EXPECT_EQ(1, added.result) << "add " << i;
            EXPECT_EQ(a.lost, added.lost) << "add " << i;
            EXPECT_EQ(a.lost ? 0 : 1, added.dataAvailable) << "add " << i;
            ASSERT_TRUE(queue.check()) << "after add " << i;
        }
        EXPECT_EQ(c.visible, CstLocal_visible(queue));
    }
}

// A dispose or an unregister holds no data, yet its sample takes room under max_samples until it
// is taken: a stream of state changes cannot grow a keep-all queue past the limit.
TEST(CstCollatorLocalTest, NotAliveSamplesTakeRoomUnderMaxSamplesUntilTaken) {
    for (const int32_t kind : {D, U}) {
        SCOPED_TRACE(kind == D ? "dispose" : "unregister");
        PRESCstReaderCollatorProperty property = CstCollator::defaultProperty();
        // The two writes and the first state change fill the three places, although sampleCount
        // leaves the state change out. A fourth addition of either sort must be refused.
        property.samples = {3, 3, -1};
        property.qos.history[0] = 1;
        CstCollator queue(&property);
        ASSERT_NE(nullptr, queue.get());
        ASSERT_EQ(1, CstLocal_write(queue, 1, 0).result);
        ASSERT_EQ(1, CstLocal_write(queue, 2, 1).result);
        Change change;
        change.kind = kind;
        change.id = 1;
        ASSERT_EQ(1, CstLocal_add(queue, change).result);
        ASSERT_TRUE(queue.check());
        const Added refused = CstLocal_write(queue, 3, 2);
        EXPECT_EQ(0, refused.result);
        EXPECT_EQ(1, refused.rejected);
        EXPECT_EQ(PRES_CST_READER_COLLATOR_REJECTED_SAMPLES_LIMIT, refused.reason);
        change.id = 2;
        // This state change is for instance 2, which is still alive, so it needs an entry of its
        // own. It is refused, and the visible list below shows no trace of it.
        EXPECT_EQ(0, CstLocal_add(queue, change).result) << "a state change past the limit";
        ASSERT_TRUE(queue.check());
        EXPECT_EQ((std::vector<std::string>{"1:0", "2:1", "1:-"}), CstLocal_visible(queue));
        {
            // The inner block returns the loan at its closing brace. The room has to be free again
            // before the write that follows, which is expected to succeed.
            CstLocalLoan taken(queue, true);
            ASSERT_TRUE(taken.ok);
            // The take hands out the data-less sample along with the two that hold data.
            EXPECT_EQ(3, taken.count);
        }
        ASSERT_TRUE(queue.check());
        EXPECT_EQ(1, CstLocal_write(queue, 3, 2).result);
        ASSERT_TRUE(queue.check());
    }
}

// ---- time-based filter ----

TEST(CstCollatorLocalTest, MinimumSeparationFiltersAndCountsWritesOfOneInstance) {
    PRESCstReaderCollatorProperty property = CstCollator::defaultProperty();
    // One second between accepted samples of the same instance. The depth of 10 below keeps
    // replacement out of the picture, so a sample missing from the list can only have been
    // filtered.
    property.qos.minimumSeparation = {1, 0};
    property.qos.history[2] = 10;
    CstCollator queue(&property);
    ASSERT_EQ(1, CstLocal_write(queue, 1, 1).dataAvailable);
    ASSERT_TRUE(queue.check());
    // The second argument is a fraction of a second in units of 1/2^32, so 0x80000000 is one half.
    queue.advance(0, 0x80000000u);  // half a second
    const Added filtered = CstLocal_write(queue, 1, 2);
    ASSERT_TRUE(queue.check());
    // A filtered sample counts as a success and is neither lost nor rejected. Its trace is the
    // missing data-available flag and the statistics counters checked at the end.
    EXPECT_EQ(1, filtered.result);
    EXPECT_EQ(0, filtered.dataAvailable);
    EXPECT_EQ(0, filtered.lost);
    EXPECT_EQ(0, filtered.rejected);
    EXPECT_EQ(1, CstLocal_write(queue, 2, 3).dataAvailable);  // another instance has its own base
    ASSERT_TRUE(queue.check());
    queue.advance(0, 0x80000000u);
    // Instance 1 was accepted at 100.0, filtered at 100.5 and is written again at 101.0. That
    // passes because the gap is measured from the accepted sample. Had the filtered one moved the
    // base, the gap would be half a second and this write would be dropped too.
    EXPECT_EQ(1, CstLocal_write(queue, 1, 4).dataAvailable);  // a full second after the first
    ASSERT_TRUE(queue.check());

    EXPECT_EQ((std::vector<std::string>{"1:1", "2:3", "1:4"}), CstLocal_visible(queue));
    EXPECT_EQ(1, queue->statistics->timeFilteredSamples);
    EXPECT_EQ(1, queue->statistics->timeFilteredSamplesSinceReset);
}

// ---- failures ----

TEST(CstCollatorLocalTest, FailuresGiveEverythingBack) {
    {
        SCOPED_TRACE("copy fails");
        CstCollator queue;
        // Catches the module's messages while it is in scope, so the test can check that the
        // failure was logged for the expected reason.
        LogCapture log(&QAVLog_g_maskPres);
        Change change;
        change.copy = CstLocal_failCopy;
        const Added added = CstLocal_add(queue, change);
        ASSERT_TRUE(queue.check());
        EXPECT_EQ(0, added.result);
        EXPECT_EQ(0, added.dataAvailable);
        EXPECT_NE(std::string::npos, log.text().find("!transform"));
        // The failing copy comes after the entry and the instance were set up, so the counts and
        // the number of lent user samples must all be back at 0.
        EXPECT_EQ(0, queue->sampleCount);
        EXPECT_EQ(0, queue->instanceCount);
        EXPECT_EQ(0, queue.endpoint.lent);
    }
    {
        SCOPED_TRACE("no user sample");
        CstCollator queue;
        ASSERT_EQ(1, CstLocal_write(queue, 1, 1).result);
        // Caps the endpoint at what it has already lent, so the next request for a user sample
        // fails while the existing sample is unaffected.
        queue.endpoint.lendLimit = queue.endpoint.lent;
        LogCapture log(&QAVLog_g_maskPres);
        const Added added = CstLocal_write(queue, 2, 2);
        ASSERT_TRUE(queue.check());
        EXPECT_EQ(0, added.result);
        // Running out of user samples is a plain failure and not a rejection by a resource limit,
        // so the rejected output stays 0.
        EXPECT_EQ(0, added.rejected);
        EXPECT_NE(std::string::npos, log.text().find("!create entry"));
        EXPECT_EQ((std::vector<std::string>{"1:1"}), CstLocal_visible(queue));
        EXPECT_EQ(1, queue->instanceCount);
    }
}

// ---- replacing and superseding what a reader holds ----

TEST(CstCollatorLocalTest, KeepLastDepthOneReplacesASampleThatStaysValidOnLoan) {
    CstCollator queue;  // keep-last, depth 1
    ASSERT_EQ(1, CstLocal_write(queue, 1, 10).result);
    // A read and not a take, so the sample is both on loan and still in the visible list when the
    // next write replaces it.
    CstLocalLoan loan(queue, false);
    ASSERT_EQ(1, loan.count);
    ASSERT_TRUE(queue.check());

    const Added added = CstLocal_write(queue, 1, 11);
    ASSERT_TRUE(queue.check());
    EXPECT_EQ(1, added.result);
    EXPECT_EQ(1, added.dataAvailable);
    EXPECT_EQ((std::vector<std::string>{"1:11"}), CstLocal_visible(queue));
    ASSERT_NE(nullptr, loan.pair(0));
    EXPECT_EQ(10, loan.pair(0)->value);  // the replaced sample is still the reader's
    // The replaced entry has left the visible list but cannot be freed while the reader uses it,
    // so it waits on the deferred list. That is why two user samples are out: the lent 10 and the
    // visible 11.
    EXPECT_EQ(1, REDAInlineList_getSize(&queue->deferredEntries));
    EXPECT_EQ(2, queue.endpoint.lent);

    // Returned by hand so that the release can be observed. The deferred entry is freed here, and
    // the destructor later finds nothing to do.
    loan.finish();
    ASSERT_TRUE(queue.check());
    EXPECT_EQ(0, REDAInlineList_getSize(&queue->deferredEntries));
    EXPECT_EQ(1, queue.endpoint.lent);
    EXPECT_EQ((std::vector<std::string>{"1:11"}), CstLocal_visible(queue));
}

// At max_samples under keep-last the oldest sample makes room, unless a reader holds it: its room
// comes back only at the finish, so the new sample is refused by the samples limit.
TEST(CstCollatorLocalTest, KeepLastAtTheSamplesLimitCannotDropWhatIsOnLoan) {
    PRESCstReaderCollatorProperty property = CstCollator::defaultProperty();
    property.samples = {1, 1, -1};
    // The depth is well above the one sample held, so the samples limit and not the depth decides.
    // This is the difference from the depth-one test above, where the new sample is accepted while
    // the old one is on loan.
    property.qos.history[2] = 5;
    CstCollator queue(&property);
    ASSERT_EQ(1, CstLocal_write(queue, 1, 1).result);
    CstLocalLoan loan(queue, false);
    ASSERT_EQ(1, loan.count);
    const Added added = CstLocal_write(queue, 1, 2);
    // A refused write must leave the lent sample and the counts as they were, so the invariants
    // are checked before the loan is returned.
    ASSERT_TRUE(queue.check());
    EXPECT_EQ(0, added.result);
    EXPECT_EQ(1, added.rejected);
    EXPECT_EQ(PRES_CST_READER_COLLATOR_REJECTED_SAMPLES_LIMIT, added.reason);
    loan.finish();
    ASSERT_TRUE(queue.check());
    // Once the loan is back the oldest sample can be dropped again, so this write replaces 1:1 and
    // leaves 1:3 alone.
    EXPECT_EQ(1, CstLocal_write(queue, 1, 3).dataAvailable);
    ASSERT_TRUE(queue.check());
    EXPECT_EQ((std::vector<std::string>{"1:3"}), CstLocal_visible(queue));
}

struct SupersedeCase {
    const char *name;
    bool readNotAlive;  // the not-alive sample was read and is still lent when it is superseded
    bool byWrite;       // superseded by a local write rather than directly
};

// After the data was read, the instance's only unread sample is its not-alive one: superseding it
// must take the NOT_READ side with it, so a NOT_READ read condition goes 0 -> 1 -> 0.
TEST(CstCollatorLocalTest, SupersedingTheNotAliveSampleTakesItsSideOfTheCounts) {
    const SupersedeCase cases[] = {
        {"unread, withdrawn", false, false},
        {"read and lent, withdrawn", true, false},
        {"unread, superseded by a write", false, true},
    };
    // Covers the unread combinations of every view and instance state. A single and with it tells
    // whether the queue holds anything unread.
    const PRESReaderStateMask notRead =
        PRESReaderStateMask_fromStateMasks(PRES_NOT_READ_SAMPLE_STATE, PRES_ANY_STATE, PRES_ANY_STATE);
    for (const SupersedeCase &c : cases) {
        SCOPED_TRACE(c.name);
        PRESCstReaderCollatorProperty property = CstCollator::defaultProperty();
        // The data sample has to survive the later write, so that its read side of the counts can
        // be compared.
        property.qos.history[2] = 10;
        CstCollator queue(&property);
        ASSERT_EQ(1, CstLocal_write(queue, 1, 1).result);
        {
            // Reading and returning the data sample at once leaves it visible but read, so the
            // queue has nothing unread before the unregister.
            CstLocalLoan read(queue, false);
            ASSERT_EQ(1, read.count);
        }
        ASSERT_TRUE(queue.check());
        EXPECT_EQ(0, queue->counters.mask & notRead);
        Change unregister;
        unregister.kind = U;
        // The instance has no unread data, so the NOT_READ bit in the returned mask can only come
        // from the new data-less sample.
        EXPECT_NE(0, CstLocal_add(queue, unregister).mask & notRead);
        ASSERT_TRUE(queue.check());

        CstLocalLoan lent(queue, false, PRES_NOT_READ_SAMPLE_STATE);
        if (c.readNotAlive) {
            ASSERT_EQ(1, lent.count);
            ASSERT_TRUE(queue.check());
        } else {
            lent.finish();
        }
        Instance *instance = CstLocal_instance(queue, 1);
        ASSERT_NE(nullptr, instance);
        ASSERT_NE(nullptr, instance->pendingNotAliveEntry);
        if (c.byWrite) {
            ASSERT_EQ(1, CstLocal_write(queue, 1, 2).result);
            // The write turns the instance alive again, which moves the already read 1:1 to the
            // ALIVE side of the counts as well. Together with the unread 1:2 that gives exactly
            // two bits, and none may remain for NO_WRITERS.
            EXPECT_EQ(CstLocal_bit(ALIVE, NEW, NOT_READ) | CstLocal_bit(ALIVE, NEW, PRES_READ_SAMPLE_STATE),
                      queue->counters.mask);
            EXPECT_EQ((std::vector<std::string>{"1:1", "1:2"}), CstLocal_visible(queue));
        } else {
            PRESCstReaderCollator_removeNotAliveEntry(queue.get(), instance, nullptr);
            EXPECT_EQ(0, queue->counters.mask & notRead);
            EXPECT_EQ((std::vector<std::string>{"1:1"}), CstLocal_visible(queue));
        }
        ASSERT_TRUE(queue.check());
        EXPECT_EQ(nullptr, instance->pendingNotAliveEntry);
        // A superseded entry that a reader still holds is parked on the deferred list until the
        // finish below. One that is not on loan is released directly.
        EXPECT_EQ(c.readNotAlive ? 1 : 0, REDAInlineList_getSize(&queue->deferredEntries));
        // Does nothing in the rows where the loan was already returned.
        lent.finish();
        ASSERT_TRUE(queue.check());
        EXPECT_EQ(0, REDAInlineList_getSize(&queue->deferredEntries));
    }
}

// ---- autopurge after a local dispose or unregister ----

struct PurgeCase {
    const char *name;
    int32_t kind;
    QAVClockTime noWritersDelay;
    QAVClockTime disposedDelay;
    std::vector<std::string> visible;
};

TEST(CstCollatorLocalTest, ANotAliveChangePurgesAtOnceWithAZeroDelayOfItsState) {
    const QAVClockTime zero = QAVClockTime_ZERO;
    const QAVClockTime never = QAVClockTime_INFINITE;
    // A delay acts on its own state alone. A dispose with a disposed delay of 0 empties the queue,
    // while an unregister under the same setting leaves 1:0 and its data-less entry in place,
    // because the no-writers delay is infinite.
    const PurgeCase cases[] = {
        {"dispose, disposed delay 0", D, never, zero, {}},
        {"unregister, no-writers delay 0", U, zero, never, {}},
        {"unregister, disposed delay 0", U, never, zero, {"1:0", "1:-"}},
        {"dispose, no-writers delay 0", D, zero, never, {"1:0", "1:-"}},
    };
    for (const PurgeCase &c : cases) {
        SCOPED_TRACE(c.name);
        PRESCstReaderCollatorProperty property = CstCollator::defaultProperty();
        property.qos.autopurgeNoWriterSamplesDelay = c.noWritersDelay;
        property.qos.autopurgeDisposedSamplesDelay = c.disposedDelay;
        CstCollator queue(&property);
        ASSERT_EQ(1, CstLocal_write(queue, 1, 0).result);
        Change change;
        change.kind = c.kind;
        const Added added = CstLocal_add(queue, change);
        ASSERT_TRUE(queue.check());
        EXPECT_EQ(1, added.result);
        // The change reports data available even if the purge has removed the instance by the time
        // the call returns, so a reader may wake up and find nothing.
        EXPECT_EQ(1, added.dataAvailable);
        EXPECT_EQ(c.visible, CstLocal_visible(queue));
        EXPECT_EQ(c.visible.empty() ? 0 : 1, queue->instanceCount);
        EXPECT_EQ(c.visible.empty() ? 0 : 1, queue->sampleCount);
    }
}

// With durable state at instance scope a purged instance keeps its key on the free list; the key's
// next instance takes it off again, so purging that one too links it once.
TEST(CstCollatorLocalTest, AKeyKeptWithoutStateComesBackAndIsPurgedAgain) {
    PRESCstReaderCollatorProperty property = CstCollator::defaultProperty();
    // These two settings make the queue remember a key after its instance is gone. The zero delay
    // below then purges the instance inside the dispose itself, without a separate prune.
    property.durableState.filterRedundantSamples = 1;
    property.qos.presentation.access_scope = 0;
    property.qos.autopurgeDisposedSamplesDelay = QAVClockTime_ZERO;
    CstCollator queue(&property);
    // One round would not show a key linked twice. In the second and third rounds the write must
    // take the key off the free list and the dispose must put it back, so the size goes 0, 1, 0, 1
    // and never reaches 2.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(1, CstLocal_write(queue, 1, round).result);
        ASSERT_TRUE(queue.check());
        EXPECT_EQ(0, REDAInlineList_getSize(&queue->freeInstanceEntries));
        Change dispose;
        dispose.kind = D;
        ASSERT_EQ(1, CstLocal_add(queue, dispose).result);
        ASSERT_TRUE(queue.check());
        EXPECT_EQ(0, queue->instanceCount);
        EXPECT_EQ(1, REDAInlineList_getSize(&queue->freeInstanceEntries));
    }
}

// ---- query slots ----

// Passes samples whose value reaches the threshold, or whose id is the wanted one; counts calls.
struct CstLocalQuery {
    int32_t threshold = 0;
    int32_t id = -1;  // >= 0: a key-only query on the id
    // Raised through the pointer the queue was given, so the test can see how often the queue
    // asked and not just what it was told.
    int32_t calls = 0;
};

// Reads the sample without a null check, so it relies on being called for samples with data. A
// non-negative id makes it a key-only query that ignores the value.
bool CstLocal_evaluateQuery(void *, void *filterData, void *, const void *sample) {
    CstLocalQuery *query = static_cast<CstLocalQuery *>(filterData);
    const Pair *pair = static_cast<const Pair *>(sample);
    ++query->calls;
    return query->id >= 0 ? pair->id == query->id : pair->value >= query->threshold;
}

struct QueryCase {
    const char *name;
    int32_t tag;
    // Bit 0 belongs to the value query and bit 1 to the key-only one.
    std::vector<uint32_t> masks;  // the query mask of each visible entry
    int32_t keyOnlyCalls;
};

// Slot 0 passes values from 5, slot 1 (key-only) instance 1. A local sample's key-only answer is
// evaluated once per new instance and reused; a data-less sample joins every slot that reads more
// than the key. A type whose filters run on serialized data gives local data samples no slot.
TEST(CstCollatorLocalTest, LocalSamplesJoinTheQuerySlotsTheyPass) {
    // In the first row value 3 of instance 1 passes only the key query, 0x2; value 7 of instance 2
    // only the value query, 0x1; value 9 of instance 1 both, 0x3. The dispose of instance 2 has no
    // value to test and joins slot 0, 0x1. Three writes touch two new instances, hence two
    // key-only calls.
    const QueryCase cases[] = {
        {"filters on deserialized samples", PRES_TYPEPLUGIN_TAG_DEFAULT, {0x2, 0x1, 0x3, 0x1}, 2},
        {"filters on serialized data", PRES_TYPEPLUGIN_TAG_SERIALIZED_FILTER, {0x0, 0x0, 0x0, 0x1}, 0},
    };
    for (const QueryCase &c : cases) {
        SCOPED_TRACE(c.name);
        PRESCstReaderCollatorProperty property = CstCollator::defaultProperty();
        property.qos.maxQueryConditionFilters = 2;
        property.qos.history[2] = 10;
        CstCollator queue(&property);
        // Set before the conditions are installed and before the first add, so that the whole row
        // runs with one kind of filter.
        queue.plugin.tag = c.tag;
        CstLocalQuery byValue;
        byValue.threshold = 5;
        CstLocalQuery byKey;
        byKey.id = 1;
        // The argument before the last marks a query as key-only: 0 here for the value query and 1
        // for the key query below.
        ASSERT_EQ(
            1, PRESCstReaderCollator_setQueryCondition(queue.get(), 0, nullptr, &byValue,
                                                       CstLocal_evaluateQuery, nullptr, nullptr, 0, nullptr));
        ASSERT_EQ(
            1, PRESCstReaderCollator_setQueryCondition(queue.get(), 1, nullptr, &byKey,
                                                       CstLocal_evaluateQuery, nullptr, nullptr, 1, nullptr));
        // Shared by the four adds, so at the end it can be compared with the slot's current state.
        PRESQuerySlotChanges report = {};
        Change change;
        for (const std::pair<int32_t, int32_t> &write :
             std::vector<std::pair<int32_t, int32_t>>{{1, 3}, {2, 7}, {1, 9}}) {
            change.id = write.first;
            change.value = write.second;
            ASSERT_EQ(1, CstLocal_add(queue, change, &report).dataAvailable);
            ASSERT_TRUE(queue.check());
        }
        change.kind = D;
        change.id = 2;
        ASSERT_EQ(1, CstLocal_add(queue, change, &report).dataAvailable);
        ASSERT_TRUE(queue.check());

        std::vector<uint32_t> masks;
        for (const Entry *entry = queue->visibleHead; entry != nullptr; entry = entry->visibleNext) {
            masks.push_back(entry->firstSample.queryMask);
        }
        EXPECT_EQ(c.masks, masks);
        EXPECT_EQ(c.keyOnlyCalls, byKey.calls);
        const PRESReaderStateMask unreadAlive = CstLocal_bit(ALIVE, NEW, NOT_READ);
        const PRESReaderStateMask unreadDisposed = CstLocal_bit(DISPOSED, NEW, NOT_READ);
        EXPECT_EQ(0x1u, report.mask & 0x1u);  // slot 0 saw the disposed instance at least
        EXPECT_EQ(unreadDisposed, queue->querySlots[0].counters.mask & unreadDisposed);
        // Slot 1 holds the samples of instance 1, which is alive and unread, so one bit is
        // expected. In the serialized row it holds nothing and its mask is 0.
        EXPECT_EQ(c.masks[0] != 0 ? unreadAlive : 0, queue->querySlots[1].counters.mask);
        EXPECT_EQ(queue->querySlots[0].counters.mask, report.states[0]);
    }
}

// ---- random sequences ----

struct RandomCase {
    const char *name;
    void (*configure)(PRESCstReaderCollatorProperty *);
    // Installs the value query and the key query, so the counts of the slots are exercised along
    // with those of the queue.
    bool querySlots;
};

// Local writes, disposes and unregisters of four instances, interleaved with reads, takes,
// finishes of loans held across later steps, prunes and clock moves; every count is checked after
// every step. Fixed seeds: a failure names its seed and step and replays.
TEST(CstCollatorLocalTest, RandomSequencesKeepEveryCount) {
    const RandomCase cases[] = {
        {"keep-last depth 1", [](PRESCstReaderCollatorProperty *) {}, false},
        {"keep-last depth 2 at max_samples, query slots",
         [](PRESCstReaderCollatorProperty *p) {
             // Four instances at depth 2 could hold eight samples, more than max_samples allows,
             // so both ways of dropping the oldest sample come into play.
             p->samples = {4, 6, -1};
             p->qos.history[2] = 2;
         },
         true},
        {"keep-all with every limit",
         [](PRESCstReaderCollatorProperty *p) {
             p->samples = {4, 8, -1};
             p->maxSamplesPerInstance = 3;
             // The changes use four ids, so the instance limit is met as well as the two sample
             // limits.
             p->instances = {2, 3, -1};
             p->qos.history[0] = 1;
         },
         true},
        {"source-time order, time-based filter, autopurge",
         [](PRESCstReaderCollatorProperty *p) {
             p->qos.destinationOrder[0] = 1;
             p->qos.destinationOrder[1] = 1;
             // A quarter of a second. The clock moves by less than three quarters at a time, so
             // writes fall on both sides of the separation.
             p->qos.minimumSeparation = {0, 0x40000000u};
             p->qos.autopurgeDisposedSamplesDelay = {1, 0};
             // Unregistered instances vanish within the add, while disposed ones stay for a second
             // and are left for a later step to purge.
             p->qos.autopurgeNoWriterSamplesDelay = QAVClockTime_ZERO;
             p->qos.history[2] = 3;
         },
         false},
    };
    for (const RandomCase &c : cases) {
        for (uint32_t seed : {1u, 2u, 3u}) {
            SCOPED_TRACE(std::string(c.name) + ", seed " + std::to_string(seed));
            PRESCstReaderCollatorProperty property = CstCollator::defaultProperty();
            // The number of slots is fixed by the property, so it has to be set before the queue
            // is created.
            property.qos.maxQueryConditionFilters = c.querySlots ? 2 : 0;
            c.configure(&property);
            CstCollator queue(&property);
            CstLocalQuery byValue;
            byValue.threshold = 50;
            CstLocalQuery byKey;
            byKey.id = 2;
            if (c.querySlots) {
                ASSERT_EQ(1, PRESCstReaderCollator_setQueryCondition(queue.get(), 0, nullptr, &byValue,
                                                                     CstLocal_evaluateQuery, nullptr, nullptr,
                                                                     0, nullptr));
                ASSERT_EQ(1, PRESCstReaderCollator_setQueryCondition(queue.get(), 1, nullptr, &byKey,
                                                                     CstLocal_evaluateQuery, nullptr, nullptr,
                                                                     1, nullptr));
            }
            // The standard fixes the output sequence of this generator, so a seed gives the same
            // rolls wherever the test runs. Adding or reordering a call to it changes the rest of
            // that sequence.
            std::mt19937 random(seed);
            // Declared after the queue so that an ASSERT that leaves the test returns the loans
            // before the queue is destroyed.
            std::vector<std::unique_ptr<CstLocalLoan>> loans;
            for (int step = 0; step < 400; ++step) {
                // Rolls below 55 make a change. The other ranges fall through if their condition
                // fails: with three loans open, 55 to 74 finishes one instead, and with none open,
                // 75 to 89 prunes.
                const uint32_t roll = random() % 100;
                if (roll < 55) {
                    Change change;
                    const uint32_t kind = random() % 10;
                    // Out of ten changes about seven are writes, two disposes and one an
                    // unregister, so instances are revived often enough to build up generations.
                    change.kind = kind < 7 ? W : (kind < 9 ? D : U);
                    change.id = 1 + (int32_t)(random() % 4);
                    change.value = (int32_t)(random() % 100);
                    change.writer = 1 + random() % 3;
                    // The second is the current one or the one before, and the fraction is
                    // arbitrary, so a source time may lie behind or slightly ahead of the clock
                    // and some changes arrive out of order.
                    const QAVClockTime source = {queue.now.sec - (int32_t)(random() % 2), (uint32_t)random()};
                    change.sourceTime = random() % 4 != 0 ? &source : nullptr;
                    // The result is ignored on purpose: a change may be refused, filtered or lost
                    // depending on the history so far. What must hold regardless is the check at
                    // the end of the step.
                    CstLocal_add(queue, change);
                } else if (roll < 75 && loans.size() < 3) {
                    const int32_t mask = random() % 2 ? PRES_ANY_STATE : PRES_NOT_READ_SAMPLE_STATE;
                    loans.push_back(std::make_unique<CstLocalLoan>(queue, random() % 2 == 0, mask));
                } else if (roll < 90 && !loans.empty()) {
                    // Erasing destroys the loan, and its destructor returns it. The position is
                    // random, so loans are not returned in the order in which they were made.
                    loans.erase(loans.begin() + (long)(random() % loans.size()));
                } else if (roll < 95) {
                    PRESReaderStateMask mask = 0;
                    PRESCstReaderCollator_pruneAndUpdate(queue.get(), &queue.now, 0, 0, nullptr,
                                                         PRES_CST_READER_COLLATOR_PRUNE_DISPOSED, nullptr, 0,
                                                         &mask, nullptr);
                } else {
                    queue.advance(0, (uint32_t)random() % 0xC0000000u);
                }
                ASSERT_TRUE(queue.check()) << "step " << step;
            }
            // Returning the remaining loans releases the deferred entries, and the final check
            // confirms that the counts still agree.
            loans.clear();
            ASSERT_TRUE(queue.check()) << "after the last finish";
        }
    }
}

// ---- not-alive samples ----

TEST(CstCollatorLocalTest, NotAliveSampleCarriesItsWriterAndSequenceNumbers) {
    CstCollator queue;
    ASSERT_EQ(1, CstLocal_write(queue, 1, 1).result);
    ASSERT_EQ(1, CstLocal_write(queue, 2, 2).result);
    Instance *first = CstLocal_instance(queue, 1);
    Instance *second = CstLocal_instance(queue, 2);
    ASSERT_NE(nullptr, first);
    ASSERT_NE(nullptr, second);
    // The writer and the virtual writer differ, as do the sequence numbers 7 and 70, so a mix-up
    // between the two pairs would show.
    const MIGGuid writer = CstCollator_guid(3);
    const MIGGuid virtualWriter = CstCollator_guid(4);
    const REDASequenceNumber sn = {0, 7};
    const REDASequenceNumber virtualSn = {0, 70};
    const QAVClockTime source = {99, 0};
    // What the state changes do before they announce the new state.
    PRESCstReaderCollator_changeInstanceState(queue.get(), first, NO_WRITERS, NEW, nullptr, "test");
    PRESCstReaderCollator_changeInstanceState(queue.get(), second, DISPOSED, NEW, nullptr, "test");
    ASSERT_EQ(1, PRESCstReaderCollator_addNotAliveSample(first, queue.get(), &source, &queue.now, &queue.now,
                                                         &writer, &virtualWriter, &sn, &virtualSn, nullptr));
    ASSERT_TRUE(queue.check());
    ASSERT_EQ(1, PRESCstReaderCollator_addNotAliveSample(second, queue.get(), nullptr, &queue.now, &queue.now,
                                                         nullptr, nullptr, nullptr, nullptr, nullptr));
    ASSERT_TRUE(queue.check());

    const Entry *withWriter = first->pendingNotAliveEntry;
    ASSERT_NE(nullptr, withWriter);
    EXPECT_EQ(1, withWriter->writerInfoValid);
    EXPECT_EQ(0, MIGGuid_compare(&writer, &withWriter->writerGuid));
    EXPECT_EQ(0, MIGGuid_compare(&virtualWriter, &withWriter->virtualWriterGuid));
    // The original writer is taken from the virtual writer, and its sequence number from the
    // virtual one, which is why 70 and not 7 is expected for it.
    EXPECT_EQ(0, MIGGuid_compare(&virtualWriter, &withWriter->originalWriterGuid));
    EXPECT_EQ(7u, withWriter->sn.low);
    EXPECT_EQ(7u, withWriter->firstSample.sn.low);
    EXPECT_EQ(70u, withWriter->originalWriterSn.low);
    EXPECT_EQ(70u, withWriter->firstSample.originalWriterSn.low);
    EXPECT_EQ(1, withWriter->firstSample.hasSourceTime);
    EXPECT_EQ(0, withWriter->counted);
    EXPECT_EQ(0, withWriter->hasData);

    const Entry *anonymous = second->pendingNotAliveEntry;
    ASSERT_NE(nullptr, anonymous);
    EXPECT_EQ(0, anonymous->writerInfoValid);
    // Without a writer the sequence numbers are marked as unknown by a high part of -1, on the
    // entry and on its sample alike. A zero would look like a real number.
    EXPECT_EQ(-1, anonymous->sn.high);
    EXPECT_EQ(-1, anonymous->originalWriterSn.high);
    EXPECT_EQ(-1, anonymous->firstSample.sn.high);
    EXPECT_EQ(0, anonymous->firstSample.hasSourceTime);
    EXPECT_EQ(queue->visibleTail, anonymous);
    // Four entries are visible but two are counted: the written ones.
    EXPECT_EQ(2, queue->sampleCount);
}

// A NOT_ALIVE_NO_WRITERS announcement is never lost to destination order: only its time goes.
TEST(CstCollatorLocalTest, LateNoWritersAnnouncementKeepsTheSampleWithoutItsTime) {
    PRESCstReaderCollatorProperty property = CstCollator::defaultProperty();
    // Turns on source time order, under which a late local dispose would be lost, as the order
    // test above shows.
    property.qos.destinationOrder[0] = 1;
    CstCollator queue(&property);
    const QAVClockTime written = {95, 0};
    ASSERT_EQ(1, CstLocal_write(queue, 1, 1, &written).result);
    Instance *instance = CstLocal_instance(queue, 1);
    ASSERT_NE(nullptr, instance);
    // What the removal of its last writer does before it announces the state.
    PRESCstReaderCollator_changeInstanceState(queue.get(), instance, NO_WRITERS, NEW, nullptr, "test");
    // Five seconds before the written sample, so the order check fails for this time.
    const QAVClockTime late = {90, 0};
    ASSERT_EQ(1, PRESCstReaderCollator_addNotAliveSample(instance, queue.get(), &late, &queue.now, &queue.now,
                                                         nullptr, nullptr, nullptr, nullptr, nullptr));
    ASSERT_TRUE(queue.check());
    const Entry *pending = instance->pendingNotAliveEntry;
    ASSERT_NE(nullptr, pending);
    // The late time is dropped instead of the sample, so the reader still learns that the writers
    // are gone.
    EXPECT_EQ(0, pending->firstSample.hasSourceTime);
    // The last accepted time stays at 95. Taking over 90 would move it back and let later samples
    // pass that are older than what was already delivered.
    EXPECT_EQ(0, QAVClockTime_compare(&written, &queue->lastSourceTime));
    EXPECT_EQ((std::vector<std::string>{"1:1", "1:-"}), CstLocal_visible(queue));
}

}  // namespace
}  // namespace prestest
