// Expiration, autopurge and dropping in the keyed reader queue. Samples come in through the local
// add; entries that a remote writer would have delivered get their writer and lifespan set by the
// tests as delivery sets them. A query slot passing odd values is active throughout, so that the
// invariant checker, run after every step, also audits the slot's counts and member lists.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "pres/reader/cst_reader_collator.h"
#include "pres/tests/cst_collator_fixture.h"

namespace prestest {
namespace {

typedef PRESCstReaderCollatorEntry Entry;

constexpr int32_t WRITE = PRES_CST_READER_COLLATOR_CHANGE_WRITE;
constexpr int32_t DISPOSE = PRES_CST_READER_COLLATOR_CHANGE_DISPOSE;
constexpr int32_t UNREGISTER = PRES_CST_READER_COLLATOR_CHANGE_UNREGISTER;
constexpr int32_t NOT_READ = PRES_NOT_READ_SAMPLE_STATE;
constexpr QAVClockTime INFINITE = QAVClockTime_INFINITE;
constexpr uint32_t HALF = 0x80000000u;    // half a second as a fraction
constexpr uint32_t ALMOST = 0xffffffffu;  // just short of a second

bool CstExpire_copyPair(void *userSample, const void *sample, void * /*context*/) {
    *static_cast<Pair *>(userSample) = *static_cast<const Pair *>(sample);
    return true;
}

bool CstExpire_isOdd(void * /*parameters*/, void * /*filterData*/, void * /*handle*/, const void *sample) {
    return (static_cast<const Pair *>(sample)->value & 1) != 0;
}

PRESCstReaderCollatorProperty CstExpire_property() {
    PRESCstReaderCollatorProperty property = CstCollator::defaultProperty();
    property.qos.history[2] = 100;  // keep-last depth: only max_samples limits these queues
    property.qos.maxQueryConditionFilters = 1;
    return property;
}

struct Loan {
    int32_t count = 0;
    void **samples = nullptr;
    PRESSampleInfo **infos = nullptr;
    PRESPsReaderLoanToken token = 0;
};

// The queue under test and the verbs of these tests; each verb reports whether the step
// succeeded with the queue's invariants intact. Loans still out at the end are finished.
class ExpireQueue : public CstCollator {
public:
    explicit ExpireQueue(const PRESCstReaderCollatorProperty &property = CstExpire_property())
        : CstCollator(&property) {
        if (get() != nullptr && property.qos.maxQueryConditionFilters > 0) {
            PRESQuerySlotChanges report{};
            PRESCstReaderCollator_setQueryCondition(get(), 0, nullptr, nullptr, CstExpire_isOdd, nullptr,
                                                    nullptr, 0, &report);
        }
    }
    ~ExpireQueue() {
        while (!loans_.empty()) {
            finish();
        }
    }

    // The invariants, and no visible entry left without samples: what empties an entry removes it.
    ::testing::AssertionResult verify() const {
        for (const Entry *entry = get()->visibleHead; entry != nullptr; entry = entry->visibleNext) {
            if (REDAInlineList_getSize(&entry->samples) == 0) {
                return ::testing::AssertionFailure() << "visible entry " << entry << " has no samples";
            }
        }
        return check();
    }

    // A write of {id, value}, or a dispose or unregister of id, by writer n at the current time.
    ::testing::AssertionResult add(int32_t id, int32_t value, int32_t kind = WRITE, uint32_t writer = 1) {
        int dataAvailable = 0, lost = 0, rejected = 0;
        int32_t reason = 0;
        PRESInstanceHandle rejectedInstance{};
        PRESReaderStateMask mask = 0;
        PRESQuerySlotChanges report{};
        const Pair pair = {id, value};
        const MIGGuid guid = CstCollator_guid(writer);
        const MIGKeyHash key = CstCollator_keyHash(id);
        const int ok = PRESCstReaderCollator_addSample(
            get(), &dataAvailable, &lost, &rejected, &reason, &rejectedInstance, CstExpire_copyPair,
            kind == WRITE ? &pair : nullptr, nullptr, &guid, &key, &now, kind, &now, &now, &mask, &report);
        if (!ok || lost || rejected) {
            return ::testing::AssertionFailure() << "add of " << id << " kind " << kind << ": result " << ok
                                                 << ", lost " << lost << ", rejected " << rejected;
        }
        return verify();
    }

    // The periodic purge: the current time, nothing recomputed, no minimum, not forced.
    ::testing::AssertionResult purge(int expected) {
        return prune(0, 0, nullptr, PRES_CST_READER_COLLATOR_PRUNE_WRITER, nullptr, 0, expected);
    }

    // Also checks the query report: slot 0 is reported exactly when its mask changed.
    ::testing::AssertionResult prune(int32_t minimumCount, int recompute, const void *key, int32_t mode,
                                     const QAVClockTime *duration, int force, int expected) {
        PRESReaderStateMask mask = 0xffff;
        PRESQuerySlotChanges report{};
        const PRESReaderStateMask slotBefore = slotMask();
        const int result = PRESCstReaderCollator_pruneAndUpdate(get(), &now, minimumCount, recompute, key,
                                                                mode, duration, force, &mask, &report);
        if (result != expected || mask != get()->counters.mask) {
            return ::testing::AssertionFailure() << "prune gave " << result << " with mask 0x" << std::hex
                                                 << mask << ", queue mask 0x" << get()->counters.mask;
        }
        const bool reported = (report.mask & 1u) != 0;
        if (reported != (slotMask() != slotBefore) || (reported && report.states[0] != slotMask())) {
            return ::testing::AssertionFailure()
                   << "slot mask 0x" << std::hex << slotBefore << " -> 0x" << slotMask() << ", report 0x"
                   << report.mask << " / 0x" << report.states[0];
        }
        return verify();
    }

    PRESReaderStateMask slotMask() const {
        return get()->querySlots != nullptr ? get()->querySlots[0].counters.mask : 0;
    }

    ::testing::AssertionResult drop(const MIGKeyHash *key, int32_t count, int batch, int expected,
                                    int32_t expectedDropped) {
        PRESReaderStateMask mask = 0xffff;
        int32_t dropped = -1;
        const int result =
            PRESCstReaderCollator_dropCollatorEntries(&mask, get(), &dropped, key, count, batch);
        if (result != expected || dropped != expectedDropped || mask != get()->counters.mask) {
            return ::testing::AssertionFailure()
                   << "drop gave " << result << " with " << dropped << " dropped";
        }
        return verify();
    }

    // Reads (or takes) up to max samples of every state; the loan stays out until finish.
    ::testing::AssertionResult read(int32_t max = -1, int take = 0) {
        Loan loan;
        int32_t failReason = 0;
        PRESReaderStateMask mask = 0;
        PRESQuerySlotChanges report{};
        const int ok =
            take ? PRESCstReaderCollator_take(get(), &loan.count, &failReason, &loan.samples, &loan.infos,
                                              &loan.token, max, -1, -1, -1, -1, &mask, &report)
                 : PRESCstReaderCollator_read(get(), &loan.count, &failReason, &loan.samples, &loan.infos,
                                              &loan.token, max, -1, -1, -1, -1, &mask, &report);
        if (!ok) {
            return ::testing::AssertionFailure() << "read failed with " << failReason;
        }
        if (loan.count > 0) {
            loans_.push_back(loan);
        }
        return verify();
    }

    // The values lent by the oldest loan still out; "-" for a sample without data.
    std::string lent() const {
        std::string text;
        if (loans_.empty()) {
            return text;
        }
        const Loan &loan = loans_.front();
        for (int32_t i = 0; i < loan.count; ++i) {
            text += (i ? " " : "") + (loan.infos[i]->valid_data
                                          ? std::to_string(static_cast<const Pair *>(loan.samples[i])->value)
                                          : std::string("-"));
        }
        return text;
    }

    // Finishes the oldest loan still out.
    ::testing::AssertionResult finish() {
        if (loans_.empty()) {
            return ::testing::AssertionFailure() << "no loan to finish";
        }
        Loan loan = loans_.front();
        loans_.erase(loans_.begin());
        PRESReaderStateMask mask = 0;
        PRESQuerySlotChanges report{};
        PRESCstReaderCollator_finish(get(), loan.samples, loan.token, loan.infos, loan.count, &mask, &report,
                                     nullptr);
        return verify();
    }

    // "id=value" for each visible sample with data and "id!" for each without, oldest first.
    std::string contents() const {
        std::string text;
        for (const Entry *entry = get()->visibleHead; entry != nullptr; entry = entry->visibleNext) {
            for (const REDAInlineListNode *node = REDAInlineList_getFirst(&entry->samples); node != nullptr;
                 node = REDAInlineListNode_getNext(node)) {
                const PRESCstReaderCollatorSample *sample =
                    reinterpret_cast<const PRESCstReaderCollatorSample *>(node);
                text += text.empty() ? "" : " ";
                text += std::to_string(entry->keyHash.value[3]) +
                        (sample->hasSerializedData
                             ? "=" + std::to_string(static_cast<const Pair *>(sample->userSample)->value)
                             : "!");
            }
        }
        return text;
    }

    // The newest visible entry.
    Entry *newest() const { return get()->visibleTail; }

    // Whether id's instance still has state.
    bool hasInstance(int32_t id) const {
        const MIGKeyHash key = CstCollator_keyHash(id);
        const PRESCstReaderCollatorInstanceEntry *instanceEntry =
            PRESCstReaderCollator_findInstanceEntry(get(), &key);
        return instanceEntry != nullptr && instanceEntry->instance != nullptr;
    }

    size_t loansOut() const { return loans_.size(); }

private:
    std::vector<Loan> loans_;
};

// What delivery does for an entry of a remote writer with a lifespan (the arrival path is not
// built yet): writer information, and the expiration armed from the arrival timestamp.
void CstExpire_deliveredBy(Entry *entry, uint32_t writer, QAVClockTime lifespan) {
    entry->writerGuid = CstCollator_guid(writer);
    entry->virtualWriterGuid = entry->writerGuid;
    entry->originalWriterGuid = entry->writerGuid;
    entry->writerInfoValid = 1;
    entry->lifespan = lifespan;
    QAVClockTime_add(&entry->expirationTime, &entry->arrivalTimestamp, &lifespan);
}

// ---- pruning ----

// With infinite lifespans and delays nothing ever qualifies, whatever group is recomputed, even
// when the pass is forced or the time handed in is far ahead.
TEST(CstCollatorExpire, InfiniteLifespansAndDelaysRemoveNothing) {
    ExpireQueue q;
    ASSERT_NE(q.get(), nullptr);
    EXPECT_EQ(q->expirationChecksEnabled, 0);
    ASSERT_TRUE(q.add(1, 1));
    ASSERT_TRUE(q.add(1, 2));
    ASSERT_TRUE(q.add(2, 3));
    ASSERT_TRUE(q.add(3, 5));
    ASSERT_TRUE(q.add(1, 0, DISPOSE));
    ASSERT_TRUE(q.add(2, 0, UNREGISTER));
    const std::string before = q.contents();
    ASSERT_EQ(before, "1=1 1=2 2=3 3=5 1! 2!");
    const MIGGuid writer = CstCollator_guid(1);
    const MIGKeyHash key = CstCollator_keyHash(1);
    const struct {
        int recompute;
        const void *key;
        int32_t mode;
        int force;
    } cases[] = {
        {0, nullptr, PRES_CST_READER_COLLATOR_PRUNE_WRITER, 0},
        {0, nullptr, PRES_CST_READER_COLLATOR_PRUNE_WRITER, 1},
        {1, &writer, PRES_CST_READER_COLLATOR_PRUNE_WRITER, 1},
        {1, key.value, PRES_CST_READER_COLLATOR_PRUNE_ALIVE, 1},
        {1, nullptr, PRES_CST_READER_COLLATOR_PRUNE_DISPOSED, 1},
        {1, key.value, PRES_CST_READER_COLLATOR_PRUNE_DISPOSED, 1},
        {1, nullptr, PRES_CST_READER_COLLATOR_PRUNE_NO_WRITERS, 1},
    };
    q.now = {1000000, 0};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "mode " << c.mode << " recompute " << c.recompute << " force " << c.force);
        EXPECT_TRUE(q.prune(0, c.recompute, c.key, c.mode, &INFINITE, c.force, 0));
        EXPECT_EQ(q.contents(), before);
    }
}

// The purge does nothing for a queue whose expiration checks are off, unless forced (the reader
// group's walk); an entry counts as expired at its expiration time, not before.
TEST(CstCollatorExpire, ChecksFlagForceAndTheExpirationInstant) {
    const struct {
        int checksEnabled;
        int force;
        QAVClockTime at;  // the entry expires at 102
        const char *left;
    } cases[] = {
        {1, 0, {102, 0}, "1=2"},
        {1, 0, {101, ALMOST}, "1=1 1=2"},
        {0, 0, {107, 0}, "1=1 1=2"},  // checks off: the purge has no work
        {0, 1, {107, 0}, "1=2"},      // the group walk forces it
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "checks " << c.checksEnabled << " force " << c.force << " at "
                                        << c.at.sec << "+" << c.at.frac);
        ExpireQueue q;
        ASSERT_NE(q.get(), nullptr);
        ASSERT_TRUE(q.add(1, 1));
        CstExpire_deliveredBy(q.newest(), 7, {2, 0});
        ASSERT_TRUE(q.add(1, 2));
        q->expirationChecksEnabled = c.checksEnabled;
        q.now = c.at;
        const bool removes = std::string(c.left) == "1=2";
        ASSERT_TRUE(q.prune(0, 0, nullptr, 0, nullptr, c.force, removes ? 1 : 0));
        EXPECT_EQ(q.contents(), c.left);
    }
}

// A dispose (or the last unregister) under an autopurge delay: the instance's data and its
// not-alive sample go together once the delay has passed since the state change, and the
// instance with them; other instances stay. Delay 0 purges at the dispose itself.
TEST(CstCollatorExpire, AutopurgeRemovesTheNotAliveInstanceWithItsSamples) {
    const struct {
        int32_t kind;
        QAVClockTime delay;
        QAVClockTime wait;
        bool gone;
    } cases[] = {
        {DISPOSE, {0, 0}, {0, 0}, true},
        {DISPOSE, {1, 0}, {0, ALMOST}, false},
        {DISPOSE, {1, 0}, {1, 0}, true},
        {UNREGISTER, {0, 0}, {0, 0}, true},
        {UNREGISTER, {2, HALF}, {2, HALF - 1}, false},
        {UNREGISTER, {2, HALF}, {2, HALF}, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << c.kind << " delay " << c.delay.sec << "+"
                                        << c.delay.frac << " wait " << c.wait.sec << "+" << c.wait.frac);
        PRESCstReaderCollatorProperty property = CstExpire_property();
        (c.kind == DISPOSE ? property.qos.autopurgeDisposedSamplesDelay
                           : property.qos.autopurgeNoWriterSamplesDelay) = c.delay;
        ExpireQueue q(property);
        ASSERT_NE(q.get(), nullptr);
        EXPECT_EQ(q->expirationChecksEnabled, 1);
        ASSERT_TRUE(q.add(1, 1));
        ASSERT_TRUE(q.add(2, 3));
        ASSERT_TRUE(q.add(1, 5));
        q.advance(5);
        ASSERT_TRUE(q.add(1, 0, c.kind));
        q.advance(c.wait.sec, c.wait.frac);
        ASSERT_TRUE(q.purge(c.gone && c.delay.sec + c.delay.frac != 0 ? 1 : 0));
        EXPECT_EQ(q.contents(), c.gone ? "2=3" : "1=1 2=3 1=5 1!");
        EXPECT_EQ(q.hasInstance(1), !c.gone);
        EXPECT_TRUE(q.hasInstance(2));
        if (c.gone) {
            // Only instance 2's unread samples remain for the read conditions.
            EXPECT_EQ(q->counters.mask, 1u << PRESReaderStateMask_index(1, 1, NOT_READ));
        }
    }
}

// Data under autopurge expires at the earlier of its lifespan's end and the purge; the
// not-alive sample at the purge alone.
TEST(CstCollatorExpire, DataExpiresAtTheEarlierOfLifespanAndPurge) {
    PRESCstReaderCollatorProperty property = CstExpire_property();
    property.qos.autopurgeDisposedSamplesDelay = {5, 0};
    ExpireQueue q(property);
    ASSERT_NE(q.get(), nullptr);
    ASSERT_TRUE(q.add(1, 1));
    CstExpire_deliveredBy(q.newest(), 7, {2, 0});  // ends at 102
    ASSERT_TRUE(q.add(1, 3));
    CstExpire_deliveredBy(q.newest(), 7, {60, 0});  // ends at 160, after the purge
    q.advance(1);
    ASSERT_TRUE(q.add(1, 0, DISPOSE));  // purge at 106
    const struct {
        QAVClockTime at;
        int removed;
        const char *left;
    } steps[] = {
        {{101, ALMOST}, 0, "1=1 1=3 1!"},
        {{102, 0}, 1, "1=3 1!"},
        {{105, ALMOST}, 0, "1=3 1!"},
        {{106, 0}, 1, ""},
    };
    for (const auto &s : steps) {
        SCOPED_TRACE(testing::Message() << "at " << s.at.sec << "+" << s.at.frac);
        q.now = s.at;
        ASSERT_TRUE(q.purge(s.removed));
        EXPECT_EQ(q.contents(), s.left);
    }
    EXPECT_FALSE(q.hasInstance(1));
}

// Recomputing a state group touches the instances in that state only, and only the keyed one
// when a key is given.
TEST(CstCollatorExpire, StateGroupsRecomputeOnlyTheirInstances) {
    ExpireQueue q;  // infinite delays: nothing is armed by the state changes themselves
    ASSERT_NE(q.get(), nullptr);
    q->expirationChecksEnabled = 1;  // as a finite delay set later does
    ASSERT_TRUE(q.add(1, 1));
    ASSERT_TRUE(q.add(2, 3));
    ASSERT_TRUE(q.add(3, 5));
    ASSERT_TRUE(q.add(4, 7));
    ASSERT_TRUE(q.add(1, 0, DISPOSE));
    ASSERT_TRUE(q.add(2, 0, DISPOSE));
    ASSERT_TRUE(q.add(3, 0, UNREGISTER));
    q.advance(10);
    QAVClockTime zero{};
    const MIGKeyHash two = CstCollator_keyHash(2);
    const MIGKeyHash four = CstCollator_keyHash(4);
    const struct {
        const void *key;
        int32_t mode;
        const char *left;
    } steps[] = {
        {two.value, PRES_CST_READER_COLLATOR_PRUNE_DISPOSED, "1=1 3=5 4=7 1! 3!"},
        {nullptr, PRES_CST_READER_COLLATOR_PRUNE_NO_WRITERS, "1=1 4=7 1!"},
        {four.value, PRES_CST_READER_COLLATOR_PRUNE_ALIVE, "1=1 4=7 1!"},  // data keeps its lifespan
        {nullptr, PRES_CST_READER_COLLATOR_PRUNE_DISPOSED, "4=7"},
    };
    for (const auto &s : steps) {
        SCOPED_TRACE(testing::Message() << "mode " << s.mode);
        ASSERT_TRUE(
            q.prune(0, 1, s.key, s.mode, &zero, 0, 1 - (s.mode == PRES_CST_READER_COLLATOR_PRUNE_ALIVE)));
        EXPECT_EQ(q.contents(), s.left);
    }
    EXPECT_TRUE(q.hasInstance(4));
    EXPECT_FALSE(q.hasInstance(1) || q.hasInstance(2) || q.hasInstance(3));
}

// An instance that comes back to ALIVE gets its data entries' expiration back from their
// lifespan: the purge armed while it was disposed no longer applies.
TEST(CstCollatorExpire, BackToAliveDisarmsThePurge) {
    PRESCstReaderCollatorProperty property = CstExpire_property();
    property.qos.autopurgeDisposedSamplesDelay = {5, 0};
    ExpireQueue q(property);
    ASSERT_NE(q.get(), nullptr);
    ASSERT_TRUE(q.add(1, 1));
    ASSERT_TRUE(q.add(1, 3));
    CstExpire_deliveredBy(q.newest(), 7, {30, 0});
    ASSERT_TRUE(q.add(1, 0, DISPOSE));  // both armed at 105
    q.advance(1);
    ASSERT_TRUE(q.add(1, 5));  // ALIVE again
    const MIGKeyHash key = CstCollator_keyHash(1);
    ASSERT_TRUE(q.prune(0, 1, key.value, PRES_CST_READER_COLLATOR_PRUNE_ALIVE, nullptr, 0, 0));
    q.now = {110, 0};
    ASSERT_TRUE(q.purge(0));
    EXPECT_EQ(q.contents(), "1=1 1=3 1=5");
    q.now = {130, 0};  // the lifespan still holds
    ASSERT_TRUE(q.purge(1));
    EXPECT_EQ(q.contents(), "1=1 1=5");
}

// The write that revives the instance recomputes by itself: nothing armed while the instance was
// disposed or without writers survives it, whichever state it left.
TEST(CstCollatorExpire, ARevivingWriteDisarmsThePurgeAtOnce) {
    for (const int32_t kind : {DISPOSE, UNREGISTER}) {
        SCOPED_TRACE(testing::Message() << "kind " << kind);
        PRESCstReaderCollatorProperty property = CstExpire_property();
        property.qos.autopurgeDisposedSamplesDelay = {5, 0};
        property.qos.autopurgeNoWriterSamplesDelay = {5, 0};
        ExpireQueue q(property);
        ASSERT_NE(q.get(), nullptr);
        ASSERT_TRUE(q.add(1, 1));
        ASSERT_TRUE(q.add(1, 3));
        CstExpire_deliveredBy(q.newest(), 7, {30, 0});
        ASSERT_TRUE(q.add(1, 0, kind));  // both armed at 105
        q.advance(1);
        ASSERT_TRUE(q.add(1, 5));
        q.now = {110, 0};
        ASSERT_TRUE(q.purge(0));
        EXPECT_EQ(q.contents(), "1=1 1=3 1=5");
        q.now = {130, 0};
        ASSERT_TRUE(q.purge(1));
        EXPECT_EQ(q.contents(), "1=1 1=5");
    }
}

// A writer's lifespan shortened to 1 s recomputes that writer's entries alone; its entry
// without data keeps its expiration.
TEST(CstCollatorExpire, WriterLifespanRecomputesOnlyThatWritersEntries) {
    ExpireQueue q;
    ASSERT_NE(q.get(), nullptr);
    q->expirationChecksEnabled = 1;  // as a writer's finite lifespan sets it
    const struct {
        int32_t id;
        int32_t value;
        int32_t kind;
        uint32_t writer;
    } samples[] = {
        {1, 1, WRITE, 1}, {1, 3, WRITE, 2}, {2, 5, WRITE, 1}, {2, 7, WRITE, 2}, {2, 0, DISPOSE, 1}};
    for (const auto &s : samples) {
        ASSERT_TRUE(q.add(s.id, s.value, s.kind, s.writer));
        CstExpire_deliveredBy(q.newest(), s.writer, INFINITE);
    }
    q.advance(0, HALF);
    const MIGGuid writer = CstCollator_guid(1);
    QAVClockTime second{1, 0};
    ASSERT_TRUE(q.prune(0, 1, &writer, PRES_CST_READER_COLLATOR_PRUNE_WRITER, &second, 0, 0));
    EXPECT_EQ(q.contents(), "1=1 1=3 2=5 2=7 2!");
    q.now = {101, 0};
    ASSERT_TRUE(q.purge(1));
    EXPECT_EQ(q.contents(), "1=3 2=7 2!");
    q.now = {1000000, 0};
    ASSERT_TRUE(q.purge(0));
    EXPECT_EQ(q.contents(), "1=3 2=7 2!");
}

// An entry whose lifespan ends while on loan leaves the queue at once; what was lent stays
// valid and goes back at finish.
TEST(CstCollatorExpire, LifespanExpiringOnLoanLeavesTheQueueAndFreesAtFinish) {
    ExpireQueue q;
    ASSERT_NE(q.get(), nullptr);
    q->expirationChecksEnabled = 1;
    ASSERT_TRUE(q.add(1, 1));
    CstExpire_deliveredBy(q.newest(), 7, {1, 0});
    ASSERT_TRUE(q.add(2, 3));
    ASSERT_TRUE(q.read());
    ASSERT_EQ(q.lent(), "1 3");
    const int32_t lentBefore = q.endpoint.lent;
    q.advance(1);
    ASSERT_TRUE(q.purge(1));
    EXPECT_EQ(q.contents(), "2=3");
    EXPECT_EQ(q->visibleSampleCount, 1);
    EXPECT_EQ(q.lent(), "1 3");
    EXPECT_EQ(q.endpoint.lent, lentBefore);  // nothing lent went back yet
    ASSERT_TRUE(q.read());                   // a second loan no longer sees it
    EXPECT_EQ(q.loansOut(), 2u);
    ASSERT_TRUE(q.finish());
    EXPECT_EQ(q.endpoint.lent, lentBefore - 1);
    ASSERT_TRUE(q.finish());
    EXPECT_EQ(q->sampleCount, 1);
    EXPECT_TRUE(q.hasInstance(1));  // still ALIVE
}

// Removal stops once the removed samples reach a non-zero minimum, oldest first; the result
// tells whether that many (at least one) went.
TEST(CstCollatorExpire, MinimumCountStopsTheRemoval) {
    ExpireQueue q;
    ASSERT_NE(q.get(), nullptr);
    q->expirationChecksEnabled = 1;
    for (int32_t value = 1; value <= 7; value += 2) {
        ASSERT_TRUE(q.add(value, value));
        CstExpire_deliveredBy(q.newest(), 7, {1, 0});
    }
    q.advance(2);
    ASSERT_TRUE(q.prune(1, 0, nullptr, 0, nullptr, 0, 1));
    EXPECT_EQ(q.contents(), "3=3 5=5 7=7");
    ASSERT_TRUE(q.prune(2, 0, nullptr, 0, nullptr, 0, 1));
    EXPECT_EQ(q.contents(), "7=7");
    ASSERT_TRUE(q.prune(3, 0, nullptr, 0, nullptr, 0, 0));  // only one left to remove
    EXPECT_EQ(q.contents(), "");
    ASSERT_TRUE(q.prune(0, 0, nullptr, 0, nullptr, 0, 0));
}

// ---- dropping ----

// Keep-last, max_samples 3, instance 2 (one sample, the oldest) and instance 1 (two). A batch
// names no instance, so the oldest sample of an instance that keeps another goes first, not
// instance 2's only one; a named instance loses its own oldest entry.
TEST(CstCollatorExpire, DropPrefersTheNamedInstanceElseSparesTheLastOfEach) {
    const MIGKeyHash none{{}, 16};
    const MIGKeyHash one = CstCollator_keyHash(1);
    const MIGKeyHash two = CstCollator_keyHash(2);
    const MIGKeyHash unknown = CstCollator_keyHash(9);
    const struct {
        const char *name;
        const MIGKeyHash *key;
        int batch;
        int32_t count;
        int result;
        int32_t dropped;
        const char *left;
    } cases[] = {
        {"batch, no instance", &none, 1, 1, 1, 1, "2=5 1=3"},
        {"batch, unknown instance", &unknown, 1, 1, 1, 1, "2=5 1=3"},
        {"no key", nullptr, 0, 1, 1, 1, "2=5 1=3"},
        {"batch, instance 2", &two, 1, 1, 1, 1, "1=1 1=3"},
        {"single, instance 2", &two, 0, 1, 1, 1, "1=1 1=3"},
        {"single, instance 1", &one, 0, 1, 1, 1, "2=5 1=3"},
        {"batch, two, no instance", &none, 1, 2, 1, 2, "1=3"},  // then the oldest of any
        {"batch, all and more", &none, 1, 4, 0, 3, ""},
        {"batch, instance 2 stops at its entry", &two, 1, 2, 0, 1, "1=1 1=3"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        PRESCstReaderCollatorProperty property = CstExpire_property();
        property.samples.max = 3;
        ExpireQueue q(property);
        ASSERT_NE(q.get(), nullptr);
        ASSERT_TRUE(q.add(2, 5));
        ASSERT_TRUE(q.add(1, 1));
        ASSERT_TRUE(q.add(1, 3));
        ASSERT_TRUE(q.drop(c.key, c.count, c.batch, c.result, c.dropped));
        EXPECT_EQ(q.contents(), c.left);
        EXPECT_EQ(q->sampleCount, 3 - c.dropped);
        EXPECT_TRUE(q.hasInstance(1) && q.hasInstance(2));  // ALIVE instances stay
    }
}

// Not-alive samples are never dropped: the walk over all instances stops in each entry at its
// first sample without data.
TEST(CstCollatorExpire, DropLeavesNotAliveSamples) {
    ExpireQueue q;
    ASSERT_NE(q.get(), nullptr);
    ASSERT_TRUE(q.add(1, 1));
    ASSERT_TRUE(q.add(2, 3));
    ASSERT_TRUE(q.add(2, 0, DISPOSE));
    ASSERT_TRUE(q.add(1, 5));
    const MIGKeyHash none{{}, 16};
    ASSERT_TRUE(q.drop(&none, 5, 1, 0, 3));
    EXPECT_EQ(q.contents(), "2!");
    EXPECT_TRUE(q.hasInstance(2));
}

// A dropped sample on loan leaves the queue at once and stays valid until finish. The single
// mode does not count an entry on loan as room made.
TEST(CstCollatorExpire, DropOnLoanDefersTheFree) {
    const MIGKeyHash none{{}, 16};
    const MIGKeyHash one = CstCollator_keyHash(1);
    const struct {
        const char *name;
        const MIGKeyHash *key;
        int batch;
        int result;
        int32_t dropped;
    } cases[] = {
        {"oldest of all", &none, 1, 1, 1},
        {"batch, instance 1", &one, 1, 1, 1},
        {"single, instance 1", &one, 0, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ExpireQueue q;
        ASSERT_NE(q.get(), nullptr);
        ASSERT_TRUE(q.add(1, 1));
        ASSERT_TRUE(q.add(1, 3));
        ASSERT_TRUE(q.read(1));
        ASSERT_EQ(q.lent(), "1");
        ASSERT_TRUE(q.drop(c.key, 1, c.batch, c.result, c.dropped));
        EXPECT_EQ(q.contents(), "1=3");
        EXPECT_EQ(q->sampleCount, 2);  // the lent sample still holds its room
        EXPECT_EQ(q.lent(), "1");
        ASSERT_TRUE(q.finish());
        EXPECT_EQ(q->sampleCount, 1);
        EXPECT_EQ(q->loanedSamples, 0);
    }
}

// ---- a random walk ----

// Adds, reads, takes, finishes, prunes and drops in random order with lifespans and autopurge
// delays in play; the invariants must hold after every step.
TEST(CstCollatorExpire, RandomSequencesKeepTheBookkeeping) {
    for (uint32_t seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        std::mt19937 random(seed);
        auto pick = [&random](uint32_t n) { return static_cast<int32_t>(random() % n); };
        PRESCstReaderCollatorProperty property = CstExpire_property();
        property.samples.max = 6;
        property.qos.history[2] = 3;
        property.qos.autopurgeDisposedSamplesDelay = {pick(3), 0};
        property.qos.autopurgeNoWriterSamplesDelay = {pick(3), HALF};
        ExpireQueue q(property);
        ASSERT_NE(q.get(), nullptr);
        for (int step = 0; step < 150; ++step) {
            SCOPED_TRACE(testing::Message() << "step " << step);
            const int32_t id = 1 + pick(4);
            const MIGKeyHash key = CstCollator_keyHash(id);
            switch (pick(9)) {
                case 0:
                case 1: {
                    int dataAvailable = 0, lost = 0, rejected = 0;
                    int32_t reason = 0;
                    PRESInstanceHandle handle{};
                    PRESReaderStateMask mask = 0;
                    const Pair pair = {id, pick(100)};
                    const MIGGuid guid = CstCollator_guid(1 + pick(2));
                    const int32_t kind = pick(5) == 0 ? 1 + pick(2) : WRITE;
                    PRESCstReaderCollator_addSample(q.get(), &dataAvailable, &lost, &rejected, &reason,
                                                    &handle, CstExpire_copyPair, &pair, nullptr, &guid, &key,
                                                    &q.now, kind, &q.now, &q.now, &mask, nullptr);
                    ASSERT_TRUE(q.verify());
                    if (kind == WRITE && dataAvailable && pick(2) == 0) {
                        CstExpire_deliveredBy(q.newest(), 1 + pick(2), {pick(4), 0});
                    }
                    break;
                }
                case 2:
                    ASSERT_TRUE(q.read(1 + pick(3), pick(2)));
                    break;
                case 3:
                    if (q.loansOut() > 0) {
                        ASSERT_TRUE(q.finish());
                    }
                    break;
                case 4: {
                    q.advance(0, HALF);
                    PRESReaderStateMask mask = 0xffff;
                    PRESCstReaderCollator_pruneAndUpdate(q.get(), &q.now, pick(3), 0, nullptr, 0, nullptr,
                                                         pick(2), &mask, nullptr);
                    ASSERT_EQ(mask, q->counters.mask);
                    ASSERT_TRUE(q.verify());
                    break;
                }
                case 5: {
                    const MIGGuid writer = CstCollator_guid(1 + pick(2));
                    QAVClockTime lifespan{pick(3), 0};
                    PRESCstReaderCollator_pruneAndUpdate(q.get(), &q.now, 0, 1, &writer,
                                                         PRES_CST_READER_COLLATOR_PRUNE_WRITER, &lifespan, 0,
                                                         nullptr, nullptr);
                    ASSERT_TRUE(q.verify());
                    break;
                }
                case 6: {
                    int32_t dropped = 0;
                    PRESCstReaderCollator_dropCollatorEntries(nullptr, q.get(), &dropped,
                                                              pick(2) ? &key : nullptr, 1 + pick(3), pick(2));
                    ASSERT_TRUE(q.verify());
                    break;
                }
                default:
                    q.advance(0, HALF);
                    break;
            }
        }
        while (q.loansOut() > 0) {
            ASSERT_TRUE(q.finish());
        }
        EXPECT_EQ(q->loanedSamples, 0);
    }
}

}  // namespace
}  // namespace prestest
