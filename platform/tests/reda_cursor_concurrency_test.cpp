// Cursors on several threads, each with its own worker: lock-free readers against writers,
// deferred deletion against cursors started on other threads, and a mixed load with the
// cleanup running beside it. scripts/test runs these under the thread sanitizer.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/reda/bucket_hash.h"
#include "platform/reda/cursor.h"
#include "platform/reda/database.h"
#include "platform/tests/cursor_finish_guard.h"
#include "platform/tests/reda_database_fixture.h"
#include "platform/tests/thread_join_guard.h"

namespace {

// Each test builds its table, cursors and workers on the main thread, hands one cursor to each
// extra thread, and lets those threads record what they saw in atomics that the main thread checks
// after joining them. Two tests are stress loops over a table and one races cursor starts against
// deletion; they count anomalies and also require that enough work happened for a zero to mean
// something. The other three step two threads through a fixed order with Handshake, so that a
// removal and a cleanup fall exactly while a foreign cursor is started. In these, deletion is
// observed through the log passed to createTable, whose counts must stay at zero until that cursor
// finishes.
constexpr int REDA_TEST_PATTERN_WORDS = 8;

// A record is consistent when all its words are equal.
struct Pattern {
    // Eight words make 64 bytes, so a record cannot be written or copied as a single 8-byte value
    // and an overlap of the two can show.
    uint64_t words[REDA_TEST_PATTERN_WORDS];
};

// Compares every word with the first: a copy taken halfway from 4 to 5, such as 5 5 5 4 4 4 4 4,
// fails at i = 3. An old but whole copy passes, so the tests check the value itself separately.
bool isConsistent(const Pattern &p) {
    for (int i = 1; i < REDA_TEST_PATTERN_WORDS; ++i) {
        if (p.words[i] != p.words[0]) {
            return false;
        }
    }
    return true;
}

// The value arrives by copy, so a caller may derive it from p->words[0]: the sum is complete
// before the first store changes that word.
void writePattern(Pattern *p, uint64_t value) {
    // Word by word, so that a reader that slipped through would see a mix.
    for (int i = 0; i < REDA_TEST_PATTERN_WORDS; ++i) {
        p->words[i] = value;
    }
}

// Steps that two threads hand each other; every wait is bounded.
class Handshake {
public:
    // Past every step: what a test that returns early gives the other thread, so that its
    // waits end at once and it can be joined.
    static constexpr int EVERY_STEP = 1 << 30;

    // Taking the maximum keeps the step from going back. Once EVERY_STEP is reached, a later
    // reach(2) from the other thread changes nothing and no wait can block again.
    void reach(int step) {
        std::lock_guard<std::mutex> lock(mutex_);
        step_ = std::max(step_, step);
        changed_.notify_all();
    }
    // Returns false if the step is not reached within 30 seconds. The predicate tests the stored
    // step, so a step reached before the wait began counts too, and a spurious wakeup just waits
    // on.
    bool waitFor(int step) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return step_ >= step; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    // Zero stands for nothing reached yet, which is why the step enums of the tests start at 1: a
    // wait for step 0 would return at once.
    int step_ = 0;
};

using REDACursorConcurrencyTest = REDADatabaseFixture;

// Three writers increment one shared record while three readers copy it, alternating between the
// locked and the lock-free way. Torn copies, values that go back and lost increments would each
// show in a different check.
TEST_F(REDACursorConcurrencyTest, LockFreeReadersNeverSeeATornRecord) {
    constexpr int WRITERS = 3, READERS = 3, WRITES_PER_WRITER = 4000;
    const REDAWeakReference table = createTable("shared", sizeof(Pattern));
    // Starting from zero makes the final value equal to the number of increments.
    const Pattern zero = {};
    insert(cursorFor(table), 1, &zero);

    std::vector<REDACursor *> writers, readers;
    for (int i = 0; i < WRITERS; ++i) {
        writers.push_back(cursorFor(table, newWorker(("writer" + std::to_string(i)).c_str())));
    }
    for (int i = 0; i < READERS; ++i) {
        readers.push_back(cursorFor(table, newWorker(("reader" + std::to_string(i)).c_str())));
    }

    // Each writer counts itself out after its last write, and the readers poll this to know when
    // to stop.
    std::atomic<int> writersLeft{WRITERS};
    std::atomic<int> torn{0}, backwards{0}, failedClaims{0};
    std::atomic<long> lockFreeCopies{0}, lockedCopies{0};
    std::vector<std::thread> threads;
    for (REDACursor *cursor : writers) {
        // The cursor is captured by value because the loop variable changes with the next thread.
        // Everything else is captured by reference and outlives the threads, which are joined
        // before the test returns.
        threads.emplace_back([&, cursor] {
            const uint32_t key = 1;
            for (int n = 0; n < WRITES_PER_WRITER; ++n) {
                REDACursor_start(cursor, nullptr);
                // The area is claimed before the old value is read and given back only after the
                // new one is written. Reading outside the claim would let two writers both turn 41
                // into 42 and lose one increment.
                Pattern *p = REDACursor_gotoKeyEqual(cursor, nullptr, &key)
                                 ? static_cast<Pattern *>(REDACursor_modifyReadWriteArea(cursor))
                                 : nullptr;
                if (p == nullptr) {
                    ++failedClaims;
                } else {
                    writePattern(p, p->words[0] + 1);
                    REDACursor_finishReadWriteArea(cursor);
                }
                REDACursor_finish(cursor);
            }
            --writersLeft;
        });
    }
    for (REDACursor *cursor : readers) {
        threads.emplace_back([&, cursor] {
            const uint32_t key = 1;
            uint64_t last = 0;
            bool writing = true;
            // One more pass once they are done, and at least one copy of each kind even when a
            // loaded machine lets the writers finish before this reader got going.
            for (int n = 0; writing || n < 2; ++n) {
                // Read before the copy, not after: a pass that sees 0 here begins after the last
                // write, so the final pass works on the finished record. If the writers are done
                // from the start, n = 0 and n = 1 still run and n = 2 ends the loop.
                writing = writersLeft.load() > 0;
                // Even passes give 0 and copy with locking, odd passes give 1 and copy without, so
                // the two guaranteed passes cover both kinds.
                const int noLock = n & 1;
                REDACursor_start(cursor, nullptr);
                Pattern copy;
                if (REDACursor_gotoKeyEqual(cursor, nullptr, &key) &&
                    REDACursor_copyReadWriteArea(cursor, nullptr, &copy, sizeof(copy), 0, noLock)) {
                    ++(noLock ? lockFreeCopies : lockedCopies);
                    if (!isConsistent(copy)) {
                        // A torn copy is not compared with the last value, since its first word
                        // says nothing about the whole record.
                        ++torn;
                    } else if (copy.words[0] < last) {
                        // The record only ever grows, so a value below one this reader has already
                        // seen means that an older state came back. An equal value is fine: no
                        // write fell between the two copies.
                        ++backwards;
                    } else {
                        last = copy.words[0];
                    }
                }
                REDACursor_finish(cursor);
            }
        });
    }
    for (std::thread &t : threads) {
        t.join();
    }
    EXPECT_EQ(torn.load(), 0);
    EXPECT_EQ(backwards.load(), 0);
    EXPECT_EQ(failedClaims.load(), 0);
    // Without these two checks the test would pass even if every copy failed, because nothing
    // would then be counted as torn.
    EXPECT_GT(lockFreeCopies.load(), 0);
    EXPECT_GT(lockedCopies.load(), 0);

    // Writers never lost an update: the record area serialized them.
    REDACursor *cursor = cursorFor(table);
    ASSERT_TRUE(REDACursor_start(cursor, nullptr));
    const uint32_t key = 1;
    ASSERT_TRUE(REDACursor_gotoKeyEqual(cursor, nullptr, &key));
    Pattern final;
    ASSERT_TRUE(REDACursor_copyReadWriteArea(cursor, nullptr, &final, sizeof(final), 0, 1));
    EXPECT_TRUE(isConsistent(final));
    // 3 writers with 4000 increments each give 12000; any increment lost to an overlap would leave
    // less.
    EXPECT_EQ(final.words[0], (uint64_t)WRITERS * WRITES_PER_WRITER);
    REDACursor_finish(cursor);
}

// The other thread stands on record 7 while this one removes it and runs the cleanup. The record
// must remain readable there, its weak reference must already be refused, and deletion must wait
// until that cursor finishes.
TEST_F(REDACursorConcurrencyTest, RemovedRecordStaysForACursorOfAnotherThread) {
    const REDAWeakReference table = createTable("shared", sizeof(Pattern), &log);
    REDACursor *mine = cursorFor(table);
    REDACursor *theirs = cursorFor(table, newWorker("other"));
    Pattern sevens;
    writePattern(&sevens, 7);
    REDAWeakReference reference;
    insert(mine, 7, &sevens, &reference);

    Handshake handshake;
    enum { POSITIONED = 1, REMOVED, CHECKED, MAY_FINISH, FINISHED };
    std::atomic<bool> sawRecord{false}, sawStale{false};
    std::thread other([&] {
        const uint32_t key = 7;
        REDACursor_start(theirs, nullptr);
        // If the lookup fails, the thread goes straight on to FINISHED. As the highest step it
        // ends all waits of the main thread, and sawRecord stays false, so the test fails without
        // hanging.
        if (REDACursor_gotoKeyEqual(theirs, nullptr, &key)) {
            handshake.reach(POSITIONED);
            if (handshake.waitFor(REMOVED)) {
                Pattern copy;
                // The removed record is read in place, without lock and without a new lookup: both
                // its area and its key must still hold 7.
                sawRecord = REDACursor_copyReadWriteArea(theirs, nullptr, &copy, sizeof(copy), 0, 1) &&
                            isConsistent(copy) && copy.words[0] == 7 &&
                            *static_cast<const uint32_t *>(REDACursor_getKey(theirs)) == 7;
                int32_t failReason = 0;
                // Comes after the copy because it tries to move the cursor. The reference goes
                // stale with the removal although the memory is still there, and failReason is
                // looked at only once the call has failed.
                sawStale = !REDACursor_gotoWeakReference(theirs, &failReason, &reference) &&
                           failReason == REDA_CURSOR_FAIL_REASON_STALE_WEAK_REFERENCE;
            }
            handshake.reach(CHECKED);
            handshake.waitFor(MAY_FINISH);
        }
        REDACursor_finish(theirs);
        handshake.reach(FINISHED);
    });
    // Declared after the handshake and the thread, so it is destroyed before them. When an ASSERT
    // returns early, it lets the other thread run through its waits and joins it; destroying a
    // joinable std::thread would end the process.
    const ThreadJoinGuard joinOther(other, [&] { handshake.reach(Handshake::EVERY_STEP); });

    ASSERT_TRUE(handshake.waitFor(POSITIONED));
    ASSERT_TRUE(remove(mine, 7));
    ASSERT_TRUE(cleanup());
    EXPECT_EQ(log.recordCount(), 0);
    handshake.reach(REMOVED);
    ASSERT_TRUE(handshake.waitFor(CHECKED));
    // A second pass after the failed move to the stale reference: the cursor is still started, and
    // that alone must keep the record.
    ASSERT_TRUE(cleanup());
    EXPECT_EQ(log.recordCount(), 0);
    handshake.reach(MAY_FINISH);
    ASSERT_TRUE(handshake.waitFor(FINISHED));
    other.join();
    EXPECT_TRUE(sawRecord.load());
    EXPECT_TRUE(sawStale.load());

    // Two passes run before the count is checked, so the test leaves open which of them deletes
    // the record.
    ASSERT_TRUE(cleanup());
    ASSERT_TRUE(cleanup());
    ASSERT_EQ(log.recordCount(), 1);
    EXPECT_EQ(log.recordKeys[0], 7u);
}

// The same scheme for a whole table: the foreign cursor must be able to go on reading until it
// finishes, and must then be refused a new start.
TEST_F(REDACursorConcurrencyTest, RemovedTableStaysForACursorOfAnotherThread) {
    const REDAWeakReference table = createTable("doomed", sizeof(Pattern), &log);
    REDACursor *mine = cursorFor(table);
    REDACursor *theirs = cursorFor(table, newWorker("other"));
    Pattern fives;
    writePattern(&fives, 5);
    insert(mine, 5, &fives);

    Handshake handshake;
    enum { POSITIONED = 1, REMOVED, FINISHED };
    std::atomic<bool> sawRecord{false}, refusedRestart{false};
    std::thread other([&] {
        const uint32_t key = 5;
        REDACursor_start(theirs, nullptr);
        if (REDACursor_gotoKeyEqual(theirs, nullptr, &key)) {
            handshake.reach(POSITIONED);
            if (handshake.waitFor(REMOVED)) {
                Pattern copy;
                // The last argument is 0 here, so the locked way of copying has to work in a
                // removed table as well.
                sawRecord = REDACursor_copyReadWriteArea(theirs, nullptr, &copy, sizeof(copy), 0, 0) &&
                            isConsistent(copy) && copy.words[0] == 5;
            }
        }
        REDACursor_finish(theirs);
        int32_t failReason = 0;
        // This start comes before the main thread's next cleanup, which waits for FINISHED. The
        // refusal therefore comes from the removal itself and not from a table already deleted. A
        // refused start is not followed by a finish.
        refusedRestart =
            !REDACursor_start(theirs, &failReason) && failReason == REDA_CURSOR_FAIL_REASON_TABLE_REMOVED;
        handshake.reach(FINISHED);
    });
    const ThreadJoinGuard joinOther(other, [&] { handshake.reach(Handshake::EVERY_STEP); });

    ASSERT_TRUE(handshake.waitFor(POSITIONED));
    ASSERT_TRUE(REDACursor_start(mine, nullptr));
    // Covers the ASSERTs below: if locking or removing fails, the cursor is still finished when
    // the test returns.
    const CursorFinishGuard finishMine(mine);
    ASSERT_TRUE(REDACursor_lockTable(mine));
    ASSERT_TRUE(REDACursor_removeTable(mine, nullptr, nullptr));
    // Finished by hand before the cleanup, so that from here on only the other thread's cursor can
    // be what keeps the table.
    REDACursor_finish(mine);
    ASSERT_TRUE(cleanup());
    EXPECT_EQ(log.tableFinalizeCount.load(), 0);
    // The name goes away with the deletion, not with the removal, so the table can still be found
    // while the cursor holds it.
    EXPECT_TRUE(REDADatabase_findTable(database, nullptr, "doomed", worker));
    handshake.reach(REMOVED);
    ASSERT_TRUE(handshake.waitFor(FINISHED));
    other.join();
    EXPECT_TRUE(sawRecord.load());
    EXPECT_TRUE(refusedRestart.load());

    ASSERT_TRUE(cleanup());
    EXPECT_EQ(log.tableFinalizeCount.load(), 1);
    // The record was never removed by itself; deleting the table finalizes it along with the
    // table.
    EXPECT_EQ(log.recordCount(), 1);
    EXPECT_FALSE(REDADatabase_findTable(database, nullptr, "doomed", worker));
}

// A removal releases the record's weak reference before the table epoch moves on: a cursor
// that can still land on the record through its reference has started before the removal,
// so the cleanup keeps the record for it. The other thread holds the database area, which
// stops the removal right where it releases the reference.
TEST_F(REDACursorConcurrencyTest, WeakReferenceIsReleasedBeforeTheTableEpochMoves) {
    const REDAWeakReference table = createTable("shared", sizeof(Pattern), &log);
    REDACursor *mine = cursorFor(table);
    REDAWorker *otherWorker = newWorker("other");
    REDACursor *theirs = cursorFor(table, otherWorker);
    REDAWeakReference reference;
    insert(mine, 3, nullptr, &reference);
    // Taken before the removal, as the value that the other thread must still see while the
    // removal is stopped halfway.
    const int32_t epochBefore = mine->table->tableEpoch.load();

    Handshake handshake;
    enum { HOLDING = 1, RELEASED, MAY_FINISH, FINISHED };
    std::atomic<int32_t> epochSeen{0}, startEpoch{0};
    std::atomic<bool> landed{false}, sawRemoval{false};
    std::thread other([&] {
        REDACursor_start(theirs, nullptr);
        // The admin area is fetched through a short start so that the removal can be watched
        // later. The pointer stays usable after the finish because the main thread runs no cleanup
        // before RELEASED.
        REDARecordAdminArea *admin =
            REDACursor_gotoWeakReference(theirs, nullptr, &reference) ? adminOf(theirs) : nullptr;
        REDACursor_finish(theirs);
        if (admin != nullptr && REDAWorker_enterExclusiveArea(otherWorker, nullptr, databaseArea)) {
            // Announced only with the database area held. If the removal began earlier, it could
            // run through and leave no halfway state to look at.
            handshake.reach(HOLDING);
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            // A removal epoch other than zero shows that the removal has marked the record. It is
            // then at, or on its way to, the area held here, so the reference cannot have been
            // released yet.
            while (admin->removalEpoch.load() == 0 && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::yield();
            }
            // Read again because the loop may also have ended at its deadline.
            sawRemoval = admin->removalEpoch.load() != 0;
            epochSeen = theirs->table->tableEpoch.load();
            // This start falls inside the halted removal, after the record was marked and before
            // its reference is released: the latest kind of start that can still land on the
            // record.
            REDACursor_start(theirs, nullptr);
            startEpoch = theirs->startEpoch.load();
            landed = REDACursor_gotoWeakReference(theirs, nullptr, &reference) != 0;
            // Lets the removal continue. Until then the main thread is blocked inside remove, so
            // it cannot get to wait for RELEASED.
            REDAWorker_leaveExclusiveArea(otherWorker, nullptr, databaseArea);
        }
        handshake.reach(RELEASED);
        // The cursor stays started and on the record during the main thread's cleanup, which must
        // keep the record because of it.
        handshake.waitFor(MAY_FINISH);
        REDACursor_finish(theirs);
        handshake.reach(FINISHED);
    });
    const ThreadJoinGuard joinOther(other, [&] { handshake.reach(Handshake::EVERY_STEP); });

    ASSERT_TRUE(handshake.waitFor(HOLDING));
    ASSERT_TRUE(remove(mine, 3));
    ASSERT_TRUE(handshake.waitFor(RELEASED));
    // Fatal, because without a seen removal the epochs and the landing below were not taken at the
    // moment this test is about.
    ASSERT_TRUE(sawRemoval.load());
    EXPECT_EQ(epochSeen.load(), epochBefore);
    EXPECT_EQ(startEpoch.load(), epochBefore);
    EXPECT_TRUE(landed.load());
    ASSERT_TRUE(cleanup());
    EXPECT_EQ(log.recordCount(), 0);  // kept for the cursor that stands on it
    handshake.reach(MAY_FINISH);
    ASSERT_TRUE(handshake.waitFor(FINISHED));
    other.join();
    ASSERT_TRUE(cleanup());
    EXPECT_EQ(log.recordCount(), 1);
}

// Writers assert, change and remove records under the table lock while walkers go through
// the table without it and the cleanup reclaims removed records beside them. A record's
// words all hold (key << 32 | version).
TEST_F(REDACursorConcurrencyTest, WalkersWritersAndCleanup) {
    constexpr int WRITERS = 2, WALKERS = 2, OPERATIONS_PER_WRITER = 1500, KEYS_PER_WRITER = 40;
    const REDAHashedSkiplistHashDescription hash = {REDAHashedSkiplist_hashUInt, 4};
    const REDAWeakReference table = createTable("busy", sizeof(Pattern), &log, &hash);

    std::vector<REDACursor *> writers, walkers;
    for (int i = 0; i < WRITERS; ++i) {
        writers.push_back(cursorFor(table, newWorker(("writer" + std::to_string(i)).c_str())));
    }
    for (int i = 0; i < WALKERS; ++i) {
        walkers.push_back(cursorFor(table, newWorker(("walker" + std::to_string(i)).c_str())));
    }
    REDAWorker *cleaner = newWorker("cleaner");

    // References of records the writers made, {reference, key}; walkers follow them.
    constexpr int REFERENCES = 64;
    // Keeps each reference together with its key. Without it a walker could pair a new reference
    // with the old key and report a wrong referent that never existed.
    std::mutex referencesMutex;
    // Slots not filled yet hold the invalid reference, which the walkers try like any other and
    // expect to fail.
    std::vector<std::pair<REDAWeakReference, uint32_t>> references(REFERENCES,
                                                                   {REDA_WEAK_REFERENCE_INVALID, 0});
    std::atomic<int> writersLeft{WRITERS};
    std::atomic<int> removals{0}, failures{0}, inconsistent{0}, wrongReferent{0};
    std::atomic<long> recordsSeen{0}, referencesFollowed{0};
    std::vector<std::thread> threads;
    for (int w = 0; w < WRITERS; ++w) {
        threads.emplace_back([&, w] {
            REDACursor *cursor = writers[w];
            std::minstd_rand random(w + 1);
            // The writer's own record of which keys exist. It needs no lock and stays exact
            // because the writers' keys do not overlap: 0 to 39 for the first and 1000 to 1039 for
            // the second.
            std::set<uint32_t> present;
            for (int n = 0; n < OPERATIONS_PER_WRITER; ++n) {
                const uint32_t key = (uint32_t)(w * 1000 + random() % KEYS_PER_WRITER);
                REDACursor_start(cursor, nullptr);
                REDACursor_lockTable(cursor);
                // A key that is present is removed about half the time and otherwise changed; an
                // absent key is always asserted.
                if (present.count(key) != 0 && random() % 2 == 0) {
                    // Starts at 1, so that a call which does not report a fresh removal counts as
                    // a failure. The count of removals must be exact for the last check of the
                    // test.
                    int alreadyRemoved = 1;
                    if (REDACursor_gotoKeyEqual(cursor, nullptr, &key) &&
                        REDACursor_removeRecord(cursor, nullptr, &alreadyRemoved) && !alreadyRemoved) {
                        ++removals;
                        present.erase(key);
                    } else {
                        ++failures;
                    }
                } else {
                    int existed = 1;
                    REDAWeakReference reference;
                    Pattern *p = static_cast<Pattern *>(REDACursor_assertAndModifyReadWriteArea(
                        cursor, nullptr, &existed, &reference, &key, nullptr, recordArea));
                    if (p == nullptr) {
                        ++failures;
                    } else {
                        if (!existed) {
                            std::lock_guard<std::mutex> lock(referencesMutex);
                            // The slots form a ring shared by both writers: n = 70 overwrites slot
                            // 6. Older references drop out, while those of records removed since
                            // stay in place and give the walkers stale ones to try.
                            references[n % REFERENCES] = {reference, key};
                        }
                        // The low half counts the writes since the record was created, the high
                        // half names its key. A new record of key 1002 goes from 0 to (1002 << 32
                        // | 1). With 1500 operations the version cannot spill into the key.
                        const uint64_t version = (p->words[0] & 0xFFFFFFFF) + 1;
                        writePattern(p, ((uint64_t)key << 32) | version);
                        present.insert(key);
                    }
                }
                REDACursor_finish(cursor);
            }
            --writersLeft;
        });
    }
    for (REDACursor *cursor : walkers) {
        threads.emplace_back([&, cursor] {
            bool writing = true;
            for (int n = 0; writing; ++n) {
                // As with the readers of the first test, the flag is read before the pass, so one
                // whole walk follows the last write.
                writing = writersLeft.load() > 0;
                REDACursor_start(cursor, nullptr);
                REDACursor_gotoTop(cursor);
                while (REDACursor_gotoNext(cursor)) {
                    // The key is read from the record and compared with the key stored in its
                    // words, so a mix-up of two records shows even when all eight words agree.
                    const uint32_t key = *static_cast<const uint32_t *>(REDACursor_getKey(cursor));
                    Pattern copy;
                    if (REDACursor_copyReadWriteArea(cursor, nullptr, &copy, sizeof(copy), 0, n & 1)) {
                        ++recordsSeen;
                        // A brand-new record may still be all zeros from its creation.
                        if (!isConsistent(copy) || (copy.words[0] != 0 && (copy.words[0] >> 32) != key)) {
                            ++inconsistent;
                        }
                    }
                }
                // A reference lands only on the record it names, never on a reused one.
                for (int i = 0; i < REFERENCES; ++i) {
                    std::pair<REDAWeakReference, uint32_t> entry;
                    {
                        // Only the copy of the pair is made under the mutex; the lookup runs
                        // outside it, so that walkers and writers do not serialize on the test's
                        // own lock.
                        std::lock_guard<std::mutex> lock(referencesMutex);
                        entry = references[i];
                    }
                    // Failing is normal here, for an empty slot or a removed record; only landing
                    // on a different key is an error.
                    if (REDACursor_gotoWeakReference(cursor, nullptr, &entry.first)) {
                        ++referencesFollowed;
                        if (*static_cast<const uint32_t *>(REDACursor_getKey(cursor)) != entry.second) {
                            ++wrongReferent;
                        }
                    }
                }
                REDACursor_finish(cursor);
            }
        });
    }
    threads.emplace_back([&] {
        while (writersLeft.load() > 0) {
            if (!REDADatabase_cleanup(database, nullptr, cleaner)) {
                ++failures;
            }
        }
    });
    for (std::thread &t : threads) {
        t.join();
    }
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(inconsistent.load(), 0);
    EXPECT_EQ(wrongReferent.load(), 0);
    EXPECT_GT(recordsSeen.load(), 0);
    EXPECT_GT(referencesFollowed.load(), 0);
    EXPECT_GT(removals.load(), 0);

    ASSERT_TRUE(cleanup());
    // Each removed record must have been finalized exactly once, whether by the cleaner or by the
    // last pass. Records still present are not in either count.
    EXPECT_EQ(log.recordCount(), removals.load());
}

// Cursors that do nothing but start, look up a few keys and finish, beside a writer that
// asserts and removes those keys and the cleanup deleting what was removed: a record is
// deleted only once no cursor may stand on it, whatever point of its start a cursor is at
// (its "starting" mark, or its epoch stored without a full fence). A deleted record's
// read-write area is overwritten with a mark, which no lookup may ever read.
TEST_F(REDACursorConcurrencyTest, StartsBesideRemovalsAndCleanupNeverReachADeletedRecord) {
    constexpr int STARTERS = 3, KEYS = 8, OPERATIONS = 4000;
    // Static, so that the finalizer below can take the address of DELETED without capturing it; a
    // lambda that captures could not be converted to a function pointer.
    static constexpr uint64_t ALIVE = 0x5A5A5A5A5A5A5A5A, DELETED = 0xDEADDEADDEADDEAD;
    REDAOrderedDataType rwType = {sizeof(uint64_t), 8, nullptr, nullptr};
    std::atomic<int> deletedRecords{0};
    // Runs when a record is deleted. Its first argument is the counter handed to createTable
    // below.
    const REDATableRecordFinalizeFunction markDeleted = [](void *count, void *, void *, void *rw,
                                                           REDAWorker *) {
        memcpy(rw, &DELETED, sizeof(DELETED));
        ++*static_cast<std::atomic<int> *>(count);
    };
    REDAWeakReference table = REDA_WEAK_REFERENCE_INVALID;
    ASSERT_EQ(
        REDADatabase_createTable(database, &table, "churn", &uintKey, nullptr, &rwType, nullptr, tableArea,
                                 nullptr, nullptr, markDeleted, &deletedRecords, nullptr, nullptr, worker),
        1);
    tables.push_back(table);
    REDACursor *writer = cursorFor(table, newWorker("writer"));
    std::vector<REDACursor *> starters;
    for (int i = 0; i < STARTERS; ++i) {
        starters.push_back(cursorFor(table, newWorker(("starter" + std::to_string(i)).c_str())));
    }
    REDAWorker *cleaner = newWorker("cleaner");

    std::atomic<bool> writing{true};
    std::atomic<int> removals{0}, failures{0}, deletedSeen{0}, running{0};
    std::atomic<long> found{0};
    std::vector<std::thread> threads;
    threads.emplace_back([&] {
        // On a loaded machine the other threads may not have run at all by the time the
        // operations are done: the writer waits for each to have made a first pass, and goes on
        // (in whole rounds of keys, for a bounded time) until a lookup has found a record.
        while (running.load() < STARTERS + 1) {
            std::this_thread::yield();
        }
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // Each round of 8 keys asserts all of them or removes all of them, so ending only at a
        // multiple of 8 leaves no round half done. The usual 4000 operations are 500 rounds, 250
        // of them removing, which gives 2000 removals.
        for (int n = 0; n < OPERATIONS || (n % KEYS != 0) ||
                        (found.load() == 0 && std::chrono::steady_clock::now() < giveUp);
             ++n) {
            const uint32_t key = (uint32_t)(n % KEYS);
            REDACursor_start(writer, nullptr);
            REDACursor_lockTable(writer);
            int removed = 1;
            if (REDACursor_gotoKeyEqual(writer, nullptr, &key)) {
                if (REDACursor_removeRecord(writer, nullptr, &removed) && !removed) {
                    ++removals;
                } else {
                    ++failures;
                }
            } else {
                uint64_t *area = static_cast<uint64_t *>(REDACursor_assertAndModifyReadWriteArea(
                    writer, nullptr, nullptr, nullptr, &key, nullptr, recordArea));
                if (area == nullptr) {
                    ++failures;
                } else {
                    *area = ALIVE;
                }
            }
            REDACursor_finish(writer);
        }
        // Ends the starters and the cleaner, which test this flag before each pass.
        writing = false;
    });
    for (REDACursor *cursor : starters) {
        threads.emplace_back([&, cursor] {
            for (bool first = true; writing.load(); first = false) {
                if (!REDACursor_start(cursor, nullptr)) {
                    ++failures;
                    continue;
                }
                // All eight lookups run under one start, so the cursor moves between records while
                // the writer may be removing any of them.
                for (uint32_t key = 0; key < KEYS; ++key) {
                    uint64_t value = 0;
                    if (REDACursor_gotoKeyEqual(cursor, nullptr, &key) &&
                        REDACursor_copyReadWriteArea(cursor, nullptr, &value, sizeof(value), 0, 0)) {
                        ++found;
                        // Only the deletion mark is an error. A value read before the writer has
                        // stored ALIVE is allowed.
                        if (value == DELETED) {
                            ++deletedSeen;
                        }
                    }
                }
                REDACursor_finish(cursor);
                if (first) {
                    // Counted after the finish, so the writer is released only once a whole start,
                    // lookup and finish has been done.
                    ++running;
                }
            }
        });
    }
    threads.emplace_back([&] {
        for (bool first = true; writing.load(); first = false) {
            if (!REDADatabase_cleanup(database, nullptr, cleaner)) {
                ++failures;
            }
            if (first) {
                ++running;
            }
        }
    });
    for (std::thread &t : threads) {
        t.join();
    }
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(deletedSeen.load(), 0);
    EXPECT_GT(found.load(), 0);
    ASSERT_TRUE(cleanup());
    ASSERT_TRUE(cleanup());
    // Every removal must end in one deletion: fewer would mean a record left behind, more a record
    // finalized twice or without being removed.
    EXPECT_EQ(deletedRecords.load(), removals.load());
}

}  // namespace
