// Feeds a fuzzed writer stream through the arrival paths of both reader queues, keyed and keyless,
// into read and take: received DATA and disposes with input-chosen sequence numbers, receive
// windows, commit points, coherent sets and source times from two remote writers, samples of the
// anonymous service, lost ranges, commits, the writers counted out and in again (the engine's
// callbacks), local samples, pruning as time goes on, and reads and takes whose loans are held
// across later steps. The queue's invariant checker runs every CHECK_EVERY steps and at the end
// (after every step it took two thirds of each run, and the target hardly explored): whatever the
// stream, every count the queue keeps must agree with its records, and at the end every sample
// must be back with the type plug-in. A fault the checker finds late is still found; the step
// that made it is found by running the reproducer with a smaller CHECK_EVERY.
//
// Input layout: [setup] then steps of 4 octets [op] [a] [b] [c]. setup bit 0 picks the keyless
// queue; bits 1-2 the history and limits; bit 3 best effort; bit 4 destination order by source
// time; bit 5 coherent access of topic scope; bits 6-7 finite autopurge delays.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "commend/reader/reader_service.h"
#include "pres/reader/cst_reader_collator.h"
#include "pres/reader/cst_reader_collator_records.h"
#include "pres/reader/ps_reader_queue_records.h"
#include "pres/service/ps_neighbours.h"
#include "pres/tests/cst_collator_fixture.h"
#include "pres/tests/keyless_queue_fixture.h"

namespace {

using prestest::CstCollator;
using prestest::KeylessQueue;
using prestest::ReceivedPair;

// The writer index comes from one bit, a >> 7, so it is 0 or 1. With fewer slots writers_[w] would
// run past the array, and with more the steps would never pick the extra ones.
constexpr size_t kWriters = 2;
// With the setup octet, 256 steps of 4 octets use 1025 octets of input; whatever follows them is
// ignored.
constexpr size_t kMaxSteps = 256;
constexpr size_t kMaxLoans = 4;
constexpr size_t CHECK_EVERY = 16;

// Aborting makes the fuzzer keep the input as a crash; the text on stderr tells which queue or
// which moment failed.
void fail(const char *what, const std::string &detail) {
    fprintf(stderr, "reader queue arrival: %s: %s\n", what, detail.c_str());
    abort();
}

// The settings of one input, applied to either queue's shared part.
void applySetup(PRESReaderQueueQos *qos, uint8_t setup) {
    // Only the qos part is written here, so each constructor can set its sample limits afterwards
    // without undoing a choice made from the setup octet.
    qos->reliability = (setup & 0x08) != 0 ? 1 : 2;
    // Values 2 and 3 share the default branch. Setup 0x04, for example, gives (0x04 >> 1) & 3 = 2,
    // hence keep last with depth 16, which is more than the 12 samples either queue may hold, so
    // the limits bind before the depth does.
    switch ((setup >> 1) & 0x3) {
        case 0:
            qos->history[0] = 0;  // keep last, depth 2
            qos->history[2] = 2;
            break;
        case 1:
            qos->history[0] = 1;  // keep all
            break;
        default:
            qos->history[0] = 0;
            qos->history[2] = 16;
            break;
    }
    if ((setup & 0x10) != 0) {
        qos->destinationOrder[0] = 1;
        qos->destinationOrder[1] = 0;
    }
    if ((setup & 0x20) != 0) {
        qos->presentation = {1, 1, 0};
    }
    if ((setup & 0x40) != 0) {
        qos->autopurgeDisposedSamplesDelay = {1, 0};
    }
    if ((setup & 0x80) != 0) {
        qos->autopurgeNoWriterSamplesDelay = {2, 0};
    }
}

// A sample as the engine hands it on: the writer's number, the instance and value, a dispose or
// data, optionally in a coherent set and with a source time.
std::unique_ptr<ReceivedPair> makeSample(uint8_t a, uint8_t b, uint8_t c, const MIGGuid &writer,
                                         uint32_t now) {
    // Sequence numbers stay within 1 to 64, so a short run of steps readily produces duplicates,
    // gaps and late arrivals. For a = 0x85 the number is 6, and bit 7 has already picked writer 1
    // in step.
    const int64_t sn = 1 + (a & 0x3f);
    // The instance id runs from 1 to 4 while the keyed queue is limited to 3 instances, so an
    // input can ask for one more than fits.
    auto pair = std::make_unique<ReceivedPair>(sn, 1 + (b & 0x3), (int32_t)c, writer);
    if ((b & 0x04) != 0) {
        pair->asDispose();
    }
    // The set number, 1 to 8, is chosen independently of the sample's own number, so a sample may
    // claim a set that begins before it, at it or after it.
    if ((b & 0x08) != 0) {
        pair->inCoherentSet(1 + ((b >> 4) & 0x7));
    }
    // The low two bits of c give a source time from now - 2 to now + 1 seconds. The same octet is
    // also the sample's value: c = 0x83 means value 131 stamped one second ahead of the reception
    // time.
    if ((c & 0x80) != 0) {
        // Around the reception time, so that order, equality and the tolerance all come up.
        pair->withSourceTime({(int32_t)(now - 2 + (c & 0x3)), 0});
    }
    return pair;
}

// What one successful read or take handed out. The arrays are on loan from the queue, so all four
// fields have to be kept together and passed back to the finish call of the same queue.
struct Loan {
    int32_t count = 0;
    void **samples = nullptr;
    PRESSampleInfo **infos = nullptr;
    PRESPsReaderLoanToken token = 0;
};

// ---- the keyed queue ----

class Keyed {
public:
    // Builds the queue and attaches both writers before any step runs, because the steps pass
    // writers_[w] on without testing it for null.
    explicit Keyed(uint8_t setup) {
        PRESCstReaderCollatorProperty property = CstCollator::defaultProperty();
        applySetup(&property.qos, setup);
        // Small limits, so that admission refuses and room is made often.
        property.samples.initial = 4;
        // The limits are chosen to overlap: two writers at 8 each could bring 16 samples and three
        // instances at 6 each could hold 18, both above the total of 12. Depending on the stream,
        // the writer, the instance or the total limit can be the first one reached.
        property.samples.max = 12;
        property.maxSamplesPerInstance = 6;
        property.maxSamplesPerRemoteWriter = 8;
        property.instances.initial = 1;
        property.instances.max = 3;
        queue_ = std::make_unique<CstCollator>(&property);
        // Any setup value is expected to yield a queue, so a refusal counts as a failure rather
        // than as an input to skip.
        if (queue_->get() == nullptr) {
            fail("keyed", "no queue");
        }
        for (size_t i = 0; i < kWriters; ++i) {
            open(i);
        }
    }

    // The remainder maps any op octet to an action, so no input is rejected. Arrivals own two of
    // the twelve values. Most helpers reuse the bits of a, b and c for several choices, so
    // changing one decoding changes what existing corpus inputs do.
    void step(uint8_t op, uint8_t a, uint8_t b, uint8_t c) {
        const size_t w = a >> 7;
        switch (op % 12) {
            case 0:
            case 1:
                arrive(w, a, b, c);
                break;
            case 2:
                arriveAnonymous(a, b, c);
                break;
            case 3:
            case 4:
                lostOrCommit(w, op % 12 == 3, a, b);
                break;
            // The counts, reason, key and changes are required outputs that nobody reads here; the
            // target judges the queue by verify, not by what a call reports.
            case 5: {
                uint16_t mask = 0;
                PRESQuerySlotChanges changes{};
                int32_t lost = 0, rejected = 0, reason = 0;
                MIGKeyHash key{};
                PRESCstReaderCollator_commitPendingRemoteWriterQueues(queue_->get(), &lost, &rejected,
                                                                      &reason, &key, &queue_->now,
                                                                      &queue_->now, &mask, &changes, nullptr);
                break;
            }
            case 6:
                readOrTake(a, b);
                break;
            case 7:
                finishOldest();
                break;
            case 8: {
                // Time moves first, so the prune that follows sees the new clock. When a & 3 is 0
                // the clock is asked to move by nothing and the prune runs at an unchanged time.
                queue_->advance(a & 0x3);
                PRESReaderStateMask mask = 0;
                PRESQuerySlotChanges changes{};
                PRESCstReaderCollator_pruneAndUpdate(queue_->get(), &queue_->now, 0, 0, nullptr, 0, nullptr,
                                                     0, &mask, &changes);
                break;
            }
            case 9:
                livelinessOf(w, (b & 1) != 0);
                break;
            case 10:
                addLocal(a, b, c);
                break;
            default:
                reopen(w);
                break;
        }
    }

    void check() { verify("after some steps"); }

    // Returns the loans first and the writers next, so the last verify sees a queue with nothing
    // lent and neither remote writer attached. It has to be the final call, since close leaves
    // both slots null.
    void end() {
        while (!loans_.empty()) {
            finishOldest();
        }
        for (size_t i = 0; i < kWriters; ++i) {
            close(i);
        }
        verify("at the end");
    }

private:
    // The only place where the fixture's checker is consulted; its message goes into the failure
    // text together with the moment named by the caller.
    void verify(const char *when) {
        const ::testing::AssertionResult sound = queue_->check();
        if (!sound) {
            fail(when, sound.message());
        }
    }

    void open(size_t i) {
        int32_t reason = 0;
        REDASequenceNumber firstSn{};
        const MIGGuid zero{};
        // The guids are built from 1 and 2, apart from the 9 used for anonymous samples and the 5
        // used for local ones. A reopened slot gets the same guid again, so the queue meets a
        // writer it has already known.
        const MIGGuid guid = prestest::CstCollator_guid(1 + (uint32_t)i);
        const QAVClockTime lifespan = QAVClockTime_INFINITE;
        writers_[i] = PRESCstReaderCollator_getRemoteWriterQueue(queue_->get(), &reason, &firstSn, &guid,
                                                                 &zero, &lifespan, nullptr, 0, 0);
        // Stopping here is what guarantees a non-null slot after open, on which arrive,
        // lostOrCommit and livelinessOf rely.
        if (writers_[i] == nullptr) {
            fail("keyed", "no remote writer queue");
        }
    }

    // Detaches a writer from the queue. Loans are left alone, so samples may still be out on loan
    // when their writer goes, which is one of the orders reopen brings up.
    void close(size_t i) {
        if (writers_[i] == nullptr) {
            return;
        }
        uint16_t mask = 0;
        PRESQuerySlotChanges changes{};
        PRESCstReaderCollator_returnRemoteWriterQueue(queue_->get(), writers_[i], &mask, &changes,
                                                      &queue_->now, &queue_->now, 1);
        // Clearing the slot makes a second close do nothing instead of returning the same writer
        // queue twice.
        writers_[i] = nullptr;
    }

    // The old writer queue must be returned first: open overwrites the slot, and the pointer
    // needed to return it would be lost.
    void reopen(size_t i) {
        close(i);
        open(i);
    }

    // Hands one sample to the queue as coming from an attached writer. The guid given to
    // makeSample must be built from 1 + w, as in open, so that the sample and its writer queue
    // agree.
    void arrive(size_t w, uint8_t a, uint8_t b, uint8_t c) {
        const std::unique_ptr<ReceivedPair> pair =
            makeSample(a, b, c, prestest::CstCollator_guid(1 + (uint32_t)w), (uint32_t)queue_->now.sec);
        MIGSequenceNumberSet window{};
        // The window starts at a number taken from c, not from the sample, so the sample can lie
        // below, at or above the base.
        REDASequenceNumber_fromInt64(&window.base, 1 + (c & 0x3f));
        REDASequenceNumber commit;
        // Bit 6 of c commits up to the sample itself; otherwise the commit point is one below the
        // window base. With a = 0x05 the sample is 6: c = 0x43 gives base 4 and commit 6, while c
        // = 0x03 gives base 4 and commit 3.
        REDASequenceNumber_fromInt64(&commit, (c & 0x40) != 0 ? 1 + (a & 0x3f) : (c & 0x3f));
        int dataAvailable = 0;
        int32_t lost = 0, rejected = 0, reason = 0, word = 0;
        MIGKeyHash key{};
        uint16_t mask = 0;
        PRESQuerySlotChanges changes{};
        // The sample count is 1 and pair stays alive until the call returns. Bit 6 of b feeds both
        // the b >> 6 argument and the coherent set number, so those two choices are not
        // independent.
        PRESCstReaderCollator_newData(queue_->get(), &dataAvailable, &lost, &rejected, &reason, &key, &word,
                                      writers_[w], &window, &commit, 1, &pair->received, b >> 6, (a >> 6) & 1,
                                      &queue_->now, &queue_->now, &mask, &changes, nullptr);
    }

    // This path takes no writer queue, window or commit point, so bits 6 and 7 of a have no effect
    // here.
    void arriveAnonymous(uint8_t a, uint8_t b, uint8_t c) {
        const std::unique_ptr<ReceivedPair> pair =
            makeSample(a, b, c, prestest::CstCollator_guid(9), (uint32_t)queue_->now.sec);
        int dataAvailable = 0;
        int32_t lost = 0, rejected = 0, reason = 0;
        MIGKeyHash key{};
        uint16_t mask = 0;
        PRESQuerySlotChanges changes{};
        PRESCstReaderCollator_newAnonData(queue_->get(), &dataAvailable, &lost, &rejected, &reason, &key,
                                          &pair->received, &queue_->now, &queue_->now, &mask, &changes,
                                          nullptr);
    }

    // Both calls take the same arguments, and lostRange picks between them. The number is 1 to 64
    // as for samples, so it can name ones already received or not yet seen.
    void lostOrCommit(size_t w, bool lostRange, uint8_t a, uint8_t b) {
        REDASequenceNumber sn;
        REDASequenceNumber_fromInt64(&sn, 1 + (a & 0x3f));
        int32_t lost = 0, rejected = 0, reason = 0;
        MIGKeyHash key{};
        uint16_t mask = 0;
        PRESQuerySlotChanges changes{};
        // Bit 7 of b passes -1, otherwise the low three bits pass 0 to 7: b = 0x80 gives -1 and b
        // = 0x0b gives 3.
        const int32_t missing = (b & 0x80) != 0 ? -1 : (b & 0x7);
        if (lostRange) {
            PRESCstReaderCollator_lostData(queue_->get(), &lost, &rejected, &reason, &key, writers_[w], &sn,
                                           missing, &queue_->now, &queue_->now, &mask, &changes, nullptr);
        } else {
            PRESCstReaderCollator_commitData(queue_->get(), &lost, &rejected, &reason, &key, writers_[w], &sn,
                                             missing, &queue_->now, &queue_->now, &mask, &changes, nullptr);
        }
    }

    // No record is kept of the current state, so a stream may activate an active writer or
    // inactivate one twice in a row.
    void livelinessOf(size_t w, bool alive) {
        if (alive) {
            PRESCstReaderCollator_activateRemoteWriterQueue(queue_->get(), writers_[w]);
            return;
        }
        uint16_t mask = 0;
        PRESQuerySlotChanges changes{};
        PRESCstReaderCollator_inactivateRemoteWriterQueue(queue_->get(), writers_[w], &mask, &changes,
                                                          &queue_->now, &queue_->now);
    }

    // Copy callback for addSample: the first argument is the destination and the second the
    // source. It cannot fail, and the third argument is unused.
    static bool copyPair(void *userSample, const void *sample, void *) {
        *static_cast<prestest::Pair *>(userSample) = *static_cast<const prestest::Pair *>(sample);
        return true;
    }

    void addLocal(uint8_t a, uint8_t b, uint8_t c) {
        const prestest::Pair pair = {1 + (b & 0x3), (int32_t)c};
        const MIGGuid writer = prestest::CstCollator_guid(5);
        // The key hash is computed from the id in the same pair, so key and data name the same
        // instance even when no data is passed.
        const MIGKeyHash key = prestest::CstCollator_keyHash(pair.id);
        // Gives 0, 1 or 2. Only the write kind passes the pair itself; the other kinds pass null
        // and leave the key hash to identify the instance.
        const int32_t kind = a % 3;
        // One second before now or now itself, and used only when bit 7 of c is set. For c = 0x81
        // the source time is now and the value is 129.
        const QAVClockTime source = {queue_->now.sec - 1 + (c & 0x1), 0};
        int dataAvailable = 0, lost = 0, rejected = 0;
        int32_t reason = 0;
        PRESInstanceHandle handle{};
        PRESReaderStateMask mask = 0;
        PRESQuerySlotChanges changes{};
        PRESCstReaderCollator_addSample(
            queue_->get(), &dataAvailable, &lost, &rejected, &reason, &handle, copyPair,
            kind == PRES_CST_READER_COLLATOR_CHANGE_WRITE ? &pair : nullptr, nullptr, &writer, &key,
            (c & 0x80) != 0 ? &source : nullptr, kind, &queue_->now, &queue_->now, &mask, &changes);
    }

    // Reads or takes with limits and states from the input, and records the loan so that later
    // steps run while it is out.
    void readOrTake(uint8_t a, uint8_t b) {
        // Making room before the call keeps the held loans at four or fewer, as at most one is
        // added below.
        if (loans_.size() >= kMaxLoans) {
            finishOldest();
        }
        Loan loan;
        int32_t failReason = 0;
        PRESReaderStateMask mask = 0;
        PRESQuerySlotChanges changes{};
        // A zero in the low bits becomes -1 for the maximum and PRES_ANY_STATE for the states, so
        // neither call is made with an empty request. For a = 0x0b the call is a take of at most 3
        // samples.
        const int32_t max = (a & 0x7) == 0 ? -1 : (a & 0x7);
        const int32_t sampleStates = (b & 0x3) == 0 ? PRES_ANY_STATE : (b & 0x3);
        const int take = (a >> 3) & 1;
        // Read and take share one signature, so a single call site serves both and they get
        // identical arguments. On failure nothing is recorded, as no loan is owed.
        if (!(take ? PRESCstReaderCollator_take : PRESCstReaderCollator_read)(
                queue_->get(), &loan.count, &failReason, &loan.samples, &loan.infos, &loan.token, max,
                sampleStates, PRES_ANY_STATE, PRES_ANY_STATE, -1, &mask, &changes)) {
            return;
        }
        // An empty result is not kept, so finish is only ever called with a positive count.
        if (loan.count > 0) {
            loans_.push_back(loan);
        }
        // The loan returned is the oldest one, not necessarily the one just made: with two already
        // held, the first of them goes back and the new one stays out.
        if ((a & 0x10) == 0) {
            finishOldest();  // else the loan stays out across the steps to come
        }
    }

    void finishOldest() {
        if (loans_.empty()) {
            return;
        }
        // Copied, not referenced, because the erase on the next line would leave a reference to
        // the first element naming another loan or none.
        const Loan loan = loans_.front();
        loans_.erase(loans_.begin());
        PRESReaderStateMask mask = 0;
        PRESQuerySlotChanges changes{};
        PRESCstReaderCollator_finish(queue_->get(), loan.samples, loan.token, loan.infos, loan.count, &mask,
                                     &changes, nullptr);
    }

    std::unique_ptr<CstCollator> queue_;
    // A null slot means that the writer is detached. These pointers and those in loans_ are plain
    // handles, and destroying this object gives none of them back, so end must run first.
    PRESCstReaderCollatorRemoteWriterQueue *writers_[kWriters] = {};
    std::vector<Loan> loans_;
};

// ---- the keyless queue ----

class Keyless {
public:
    // The keyless counterpart of Keyed, with no instance limits to set. Two writers at 8 samples
    // each exceed the total of 12, so both the writer limit and the total can refuse.
    explicit Keyless(uint8_t setup) {
        PRESPsReaderQueueProperty property = KeylessQueue::defaultProperty();
        applySetup(&property.qos, setup);
        property.samples.initial = 4;
        property.samples.max = 12;
        property.maxSamplesPerRemoteWriter = 8;
        queue_ = std::make_unique<KeylessQueue>(&property);
        if (queue_->get() == nullptr) {
            fail("keyless", "no queue");
        }
        for (size_t i = 0; i < kWriters; ++i) {
            open(i);
        }
    }

    // Eight divides 256 evenly, so arrivals get exactly three eighths of the op values. Time is
    // not moved by any of these steps.
    void step(uint8_t op, uint8_t a, uint8_t b, uint8_t c) {
        const size_t w = a >> 7;
        switch (op % 8) {
            case 0:
            case 1:
            case 2:
                arrive(w, a, b, c);
                break;
            case 3:
            case 4:
                lostOrCommit(w, op % 8 == 3, a, b);
                break;
            case 5:
                readOrTake(a, b);
                break;
            case 6:
                finishOldest();
                break;
            default:
                close(w);
                open(w);
                break;
        }
    }

    void check() { verify("after some steps"); }

    // Keeps the same order as the keyed queue: loans, then writers, then the last verify.
    void end() {
        while (!loans_.empty()) {
            finishOldest();
        }
        for (size_t i = 0; i < kWriters; ++i) {
            close(i);
        }
        verify("at the end");
    }

private:
    void verify(const char *when) {
        const ::testing::AssertionResult sound = queue_->check();
        if (!sound) {
            fail(when, sound.message());
        }
    }

    void open(size_t i) {
        int32_t reason = 0;
        REDASequenceNumber firstSn{};
        const MIGGuid zero{};
        const MIGGuid guid = prestest::KeylessQueue_guid(1 + (uint32_t)i);
        const QAVClockTime lifespan = QAVClockTime_INFINITE;
        writers_[i] = PRESPsReaderQueue_getRemoteWriterQueue(queue_->get(), &reason, &firstSn, &guid, &zero,
                                                             &lifespan, nullptr, 0, 0);
        if (writers_[i] == nullptr) {
            fail("keyless", "no remote writer queue");
        }
    }

    void close(size_t i) {
        if (writers_[i] == nullptr) {
            return;
        }
        uint16_t mask = 0;
        // Changes go to the record held by the fixture, which all calls of this class share,
        // whereas Keyed uses a fresh one for each call.
        PRESPsReaderQueue_returnRemoteWriterQueue(queue_->get(), writers_[i], &mask, &queue_->changes,
                                                  &queue_->now, &queue_->now);
        writers_[i] = nullptr;
    }

    void arrive(size_t w, uint8_t a, uint8_t b, uint8_t c) {
        const std::unique_ptr<ReceivedPair> pair =
            makeSample(a, b, c, prestest::KeylessQueue_guid(1 + (uint32_t)w), (uint32_t)queue_->now.sec);
        MIGSequenceNumberSet window{};
        REDASequenceNumber_fromInt64(&window.base, 1 + (c & 0x3f));
        REDASequenceNumber commit;
        // Decoded as in Keyed::arrive: either the sample's own number or one below the window
        // base, so an octet triple means the same arrival for both queues.
        REDASequenceNumber_fromInt64(&commit, (c & 0x40) != 0 ? 1 + (a & 0x3f) : (c & 0x3f));
        int dataAvailable = 0;
        int32_t lost = 0, rejected = 0, reason = 0, word = 0;
        uint16_t mask = 0;
        PRESPsReaderQueue_newData(queue_->get(), &dataAvailable, &lost, &rejected, &reason, &word,
                                  writers_[w], &window, &commit, 1, &pair->received, b >> 6, (a >> 6) & 1,
                                  &queue_->now, &queue_->now, &mask, &queue_->changes, nullptr);
    }

    // Only a lost count comes back here; unlike the keyed calls, these report no rejection, reason
    // or key.
    void lostOrCommit(size_t w, bool lostRange, uint8_t a, uint8_t b) {
        REDASequenceNumber sn;
        REDASequenceNumber_fromInt64(&sn, 1 + (a & 0x3f));
        int32_t lost = 0;
        uint16_t mask = 0;
        const int32_t missing = (b & 0x80) != 0 ? -1 : (b & 0x7);
        if (lostRange) {
            PRESPsReaderQueue_lostData(queue_->get(), &lost, writers_[w], &sn, missing, &queue_->now,
                                       &queue_->now, &mask, &queue_->changes, nullptr);
        } else {
            PRESPsReaderQueue_commitData(queue_->get(), &lost, writers_[w], &sn, missing, &queue_->now,
                                         &queue_->now, &mask, &queue_->changes, nullptr);
        }
    }

    void readOrTake(uint8_t a, uint8_t b) {
        if (loans_.size() >= kMaxLoans) {
            finishOldest();
        }
        Loan loan;
        int32_t failReason = 0;
        PRESReaderStateMask mask = 0;
        const int32_t max = (a & 0x7) == 0 ? -1 : (a & 0x7);
        const int32_t sampleStates = (b & 0x3) == 0 ? PRES_ANY_STATE : (b & 0x3);
        const int take = (a >> 3) & 1;
        if (!(take ? PRESPsReaderQueue_take : PRESPsReaderQueue_read)(
                queue_->get(), &loan.count, &failReason, &loan.samples, &loan.infos, &loan.token, max,
                sampleStates, PRES_ANY_STATE, PRES_ANY_STATE, -1, &mask, &queue_->changes)) {
            return;
        }
        if (loan.count > 0) {
            loans_.push_back(loan);
        }
        if ((a & 0x10) == 0) {
            finishOldest();
        }
    }

    // Loans go back in the order they were made. The count is passed twice, once for the samples
    // and once for the infos, which the read or take returned in equal number.
    void finishOldest() {
        if (loans_.empty()) {
            return;
        }
        const Loan loan = loans_.front();
        loans_.erase(loans_.begin());
        PRESReaderStateMask mask = 0;
        PRESPsReaderQueue_finish(queue_->get(), loan.samples, loan.count, loan.infos, loan.count, &mask,
                                 &queue_->changes);
    }

    std::unique_ptr<KeylessQueue> queue_;
    PRESPsReaderQueueRemoteWriterQueue *writers_[kWriters] = {};
    std::vector<Loan> loans_;
};

// Works with any class that is built from the setup octet and has step, check and end. The queue
// is made anew for each input, so nothing carries over and a failing input reproduces by itself.
template <typename Queue>
void run(uint8_t setup, const uint8_t *steps, size_t count) {
    Queue queue(setup);
    for (size_t i = 0; i < count; ++i) {
        const uint8_t *s = steps + 4 * i;
        queue.step(s[0], s[1], s[2], s[3]);
        // Counting from i + 1 puts the first check after a full group: 40 steps are checked after
        // steps 16 and 32, and the remaining 8 are covered by end.
        if ((i + 1) % CHECK_EVERY == 0) {
            queue.check();
        }
    }
    queue.end();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) {
        return 0;
    }
    const uint8_t setup = data[0];
    // An incomplete last step is dropped: 12 octets give 11 / 4 = 2 steps and 3 unused octets. A
    // single octet gives no steps, yet still builds the queue, attaches and returns the writers
    // and verifies.
    size_t steps = (size - 1) / 4;
    if (steps > kMaxSteps) {
        steps = kMaxSteps;
    }
    // Bit 0 is read only here; applySetup ignores it, so two inputs that differ in this bit alone
    // give both queues the same settings.
    if ((setup & 0x01) != 0) {
        run<Keyless>(setup, data + 1, steps);
    } else {
        run<Keyed>(setup, data + 1, steps);
    }
    return 0;
}
