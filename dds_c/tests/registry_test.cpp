/*
 * Tests the registry, a store that keeps one reference-counted value per name, and after it the
 * version queries and the composing of the version text. The registry tests share a fixture whose
 * factory supplies the create and destroy callbacks and counts their calls per name, so a test can
 * tell a new value from a shared one. Some checks read the registry's internal list directly, to
 * see reference counts and links that the return codes do not show. Log capture pins the exact
 * trace and error lines, and a counting allocator makes chosen allocations of the registry's
 * creation fail. Registries made through the fixture are deleted in tear-down; a test that calls
 * DDS_Registry_new itself must delete the result itself.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "dds_c/dds_registry.h"
#include "dds_c/participant/registry_internal.h"
#include "dds_c/participant/version_internal.h"
#include "platform/osapi/heap_test_support.h"
#include "platform/osapi/version.h"
#include "platform/tests/log_capture.h"

namespace {

// Makes one value per name and checks that each is destroyed as itself, once.
struct ValueFactory {
    // Held by both callbacks while they touch the maps, so that a registry that let two threads in
    // at once would show as a wrong count and not as a data race here.
    std::mutex mutex;
    // Map nodes do not move, so an address stays valid while other names are added, and a name
    // created again gets the same address as before.
    std::map<std::string, int> values;  // the values are the addresses of these ints
    std::map<std::string, int> creates;
    std::map<std::string, int> destroys;
    // Read by both callbacks: it must not change between the creation and the destruction of a
    // value, or the destruction is recorded as wrong.
    bool returnNull = false;
    bool slowCreate = false;  // widens the window in which an unguarded registry would create twice
    // Names whose destroy callback received a different pointer than the one made for them;
    // tear-down expects none.
    std::vector<std::string> wrongDestroys;
};

// Counts the call and returns the address of the name's entry in the factory, or NULL when
// returnNull is set. The first use of a name inserts its entry, so its count goes from 0 to 1.
void *createValue(const char *name, void *param) {
    ValueFactory *factory = static_cast<ValueFactory *>(param);
    if (factory->slowCreate) {
        // The yields come before the mutex is taken. Inside it, two simultaneous creations would
        // queue up and the window for a double creation would not widen.
        for (int i = 0; i < 2000; ++i) {
            std::this_thread::yield();
        }
    }
    std::lock_guard<std::mutex> lock(factory->mutex);
    ++factory->creates[name];
    return factory->returnNull ? nullptr : &factory->values[name];
}

// Works out again which pointer createValue gives for this name and compares. A mismatch is only
// noted here, so the verdict falls in the fixture's tear-down, after the registries are deleted
// too.
void destroyValue(const char *name, void *value, void *param) {
    ValueFactory *factory = static_cast<ValueFactory *>(param);
    std::lock_guard<std::mutex> lock(factory->mutex);
    ++factory->destroys[name];
    void *expected = factory->returnNull ? nullptr : &factory->values[name];
    if (value != expected) {
        factory->wrongDestroys.push_back(name);
    }
}

// Fixture with one default registry, further ones on demand, and one factory serving them all.
class RegistryTest : public ::testing::Test {
protected:
    // A failed creation leaves registry_ null without ending the test, which is why the tests that
    // use it begin by asserting it is not null.
    void SetUp() override { registry_ = make(DDS_REGISTRY_PROPERTY_DEFAULT); }

    // The factory is still alive while the registries are deleted, because members are destroyed
    // only after tear-down. The wrong-destroy check comes last so that it covers the whole test.
    void TearDown() override {
        for (DDS_Registry *registry : registries_) {
            DDS_Registry_delete(registry);
        }
        EXPECT_TRUE(factory_.wrongDestroys.empty());
    }

    // Remembers the registry for tear-down, so a caller must not delete it: that would delete it
    // twice.
    DDS_Registry *make(const DDS_RegistryProperty &property) {
        DDS_Boolean ok = DDS_BOOLEAN_FALSE;
        DDS_Registry *registry = DDS_Registry_new(&ok, &property);
        EXPECT_EQ(ok, DDS_BOOLEAN_TRUE);
        if (registry != nullptr) {
            registries_.push_back(registry);
        }
        return registry;
    }

    // Passes the factory as the parameter of both callbacks. A null registry argument selects
    // registry_, so a test of a null registry has to call DDS_Registry_addRecord directly.
    void *add(const std::string &name, DDS_Boolean *ok = nullptr, DDS_Registry *registry = nullptr) {
        return DDS_Registry_addRecord(ok, registry != nullptr ? registry : registry_, name.c_str(),
                                      createValue, &factory_, destroyValue, &factory_);
    }

    DDS_Long remove(const std::string &name) { return DDS_Registry_removeRecord(registry_, name.c_str()); }

    // Walks the list both ways and checks every link against the count; returns the names in
    // list order (newest first).
    std::vector<std::string> names() {
        std::vector<std::string> seen;
        DDS_RegistryList *list = registry_->list;
        // The first record's back link holds the list itself, not null, so the walk starts with
        // the list as the expected predecessor.
        void *previous = list;
        DDS_RegistryRecord *last = nullptr;
        for (DDS_RegistryRecord *record = list->first; record != nullptr; record = record->next) {
            EXPECT_EQ(record->previous, previous) << record->name;
            EXPECT_EQ(record->list, list);
            // The name must point into the record's own storage. The callers here pass text of
            // temporary strings, which is gone soon after the add.
            EXPECT_EQ(record->name, record->nameStorage);
            seen.emplace_back(record->name);
            previous = record;
            last = record;
            // Stops a walk over a list that has become a ring; the tests keep far fewer records
            // than this.
            if (seen.size() > 64) {
                ADD_FAILURE() << "the list does not end";
                break;
            }
        }
        // For an empty list this expects a null last pointer, since the loop never ran.
        EXPECT_EQ(list->last, last);
        EXPECT_EQ((int32_t)seen.size(), list->count);
        return seen;
    }

    ValueFactory factory_;
    DDS_Registry *registry_ = nullptr;
    std::vector<DDS_Registry *> registries_;
};

// Two additions make one record with two references, so the first removal keeps the value and the
// second destroys it.
TEST_F(RegistryTest, AddingANameTwiceSharesOneValueUntilTheSecondRemoval) {
    ASSERT_NE(registry_, nullptr);
    DDS_Boolean ok = DDS_BOOLEAN_FALSE;
    void *first = add("a", &ok);
    EXPECT_EQ(ok, DDS_BOOLEAN_TRUE);
    EXPECT_EQ(first, &factory_.values["a"]);
    ok = DDS_BOOLEAN_FALSE;
    EXPECT_EQ(add("a", &ok), first);
    EXPECT_EQ(ok, DDS_BOOLEAN_TRUE);
    EXPECT_EQ(factory_.creates["a"], 1);
    // The list counts records, not references: it stays 1 after two additions.
    EXPECT_EQ(registry_->list->count, 1);

    // The same code comes back whether the removal drops one reference or the whole record; only
    // the destroy count tells the two apart.
    EXPECT_EQ(remove("a"), DDS_REGISTRY_RECORD_RELEASED);
    EXPECT_EQ(factory_.destroys["a"], 0);
    EXPECT_EQ(names(), std::vector<std::string>{"a"});
    EXPECT_EQ(remove("a"), DDS_REGISTRY_RECORD_RELEASED);
    EXPECT_EQ(factory_.destroys["a"], 1);
    EXPECT_TRUE(names().empty());
    EXPECT_EQ(remove("a"), DDS_REGISTRY_RECORD_NOT_FOUND);
    EXPECT_EQ(factory_.destroys["a"], 1);

    // A name added again after its last removal is made anew.
    EXPECT_EQ(add("a"), first);
    // The count goes to 2 although the pointer equals the first one, because the factory reuses
    // the address kept under that name.
    EXPECT_EQ(factory_.creates["a"], 2);
    EXPECT_EQ(remove("a"), DDS_REGISTRY_RECORD_RELEASED);
}

// The names are chosen to be confused by a careless comparison: prefixes of one another, the empty
// name, and a pair that differs only in case.
TEST_F(RegistryTest, NamesMatchOnlyWithTheSameLengthAndCharacters) {
    ASSERT_NE(registry_, nullptr);
    for (const char *name : {"ab", "abc", "a", "", "aB"}) {
        add(name);
    }
    // New records go to the front, so the names come back in the reverse of the order they were
    // added.
    EXPECT_EQ(names(), (std::vector<std::string>{"aB", "", "a", "abc", "ab"}));
    for (const char *name : {"ab", "abc", "a", "", "aB"}) {
        EXPECT_EQ(factory_.creates[name], 1) << '"' << name << '"';
        EXPECT_EQ(DDS_Registry_lookupRecordI(registry_->list, name)->value, &factory_.values[name]);
    }
    EXPECT_EQ(DDS_Registry_lookupRecordI(registry_->list, "abcd"), nullptr);
    for (const char *name : {"ab", "abc", "a", "", "aB"}) {
        EXPECT_EQ(remove(name), DDS_REGISTRY_RECORD_RELEASED);
    }
}

// Removing from the front, the back and the middle keeps both directions of the list whole.
TEST_F(RegistryTest, RemovalInAnyOrderMendsTheList) {
    ASSERT_NE(registry_, nullptr);
    // With n3 at the front and n0 at the back, {0, 1, 2, 3} always removes the back and {3, 2, 1,
    // 0} always the front. {1, 2, 0, 3} takes n1 and n2 from the middle, then n0 from the back,
    // and n3 as the only record left.
    const std::vector<std::vector<int>> orders = {
        {0, 1, 2, 3}, {3, 2, 1, 0}, {1, 2, 0, 3}, {2, 0, 3, 1}, {3, 0, 2, 1}};
    for (const std::vector<int> &order : orders) {
        SCOPED_TRACE(::testing::PrintToString(order));
        std::vector<std::string> expected;
        for (int i = 0; i < 4; ++i) {
            add("n" + std::to_string(i));
            // Inserted at the front to mirror the list's newest-first order.
            expected.insert(expected.begin(), "n" + std::to_string(i));
        }
        ASSERT_EQ(names(), expected);
        for (int i : order) {
            const std::string name = "n" + std::to_string(i);
            EXPECT_EQ(remove(name), DDS_REGISTRY_RECORD_RELEASED);
            std::erase(expected, name);
            EXPECT_EQ(names(), expected);
            EXPECT_EQ(DDS_Registry_lookupRecordI(registry_->list, name.c_str()), nullptr);
        }
    }
    for (int i = 0; i < 4; ++i) {
        const std::string name = "n" + std::to_string(i);
        // Each round empties the list, so the next one has to create its values anew: five orders
        // give five creations and five destructions per name.
        EXPECT_EQ(factory_.creates[name], (int)orders.size());
        EXPECT_EQ(factory_.destroys[name], (int)orders.size());
    }
}

// The name is added twice so that a removal wrongly matched to it would show as a count of 1
// instead of 2, even though the record would still be listed.
TEST_F(RegistryTest, RemovingAnUnknownNameChangesNothing) {
    ASSERT_NE(registry_, nullptr);
    add("a");
    add("a");
    EXPECT_EQ(remove("b"), DDS_REGISTRY_RECORD_NOT_FOUND);
    EXPECT_EQ(remove("aa"), DDS_REGISTRY_RECORD_NOT_FOUND);
    EXPECT_EQ(names(), std::vector<std::string>{"a"});
    EXPECT_EQ(DDS_Registry_lookupRecordI(registry_->list, "a")->referenceCount, 2);
    EXPECT_EQ(remove("a"), DDS_REGISTRY_RECORD_RELEASED);
    EXPECT_EQ(remove("a"), DDS_REGISTRY_RECORD_RELEASED);
    EXPECT_EQ(factory_.destroys["a"], 1);
}

// The length limit is checked before the lock is taken: a refused name leaves no lock trace.
TEST_F(RegistryTest, NameLengthLimit) {
    ASSERT_NE(registry_, nullptr);
    struct Case {
        size_t length;
        bool accepted;
    };
    // 128 characters is the longest name the default property accepts and 129 the shortest it
    // refuses.
    for (const Case &c : {Case{128, true}, Case{129, false}, Case{1000, false}}) {
        SCOPED_TRACE(c.length);
        // Captures without the error-level filter used elsewhere, so the lock and unlock traces
        // are seen as well.
        LogCapture capture(&QAVLog_g_maskDds);
        const std::string name(c.length, 'x');
        // Starts as true so that a refusal has to write false itself; the accepted case is told
        // apart by the returned value and the trace.
        DDS_Boolean ok = DDS_BOOLEAN_TRUE;
        void *value = add(name, &ok);
        EXPECT_EQ(ok, c.accepted ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE);
        EXPECT_EQ(value, c.accepted ? &factory_.values[name] : nullptr);
        if (c.accepted) {
            // Compared before the removal below, so that the lines come from the addition alone.
            EXPECT_EQ(capture.lines(),
                      (std::vector<std::string>{"DDS_Registry_lock:Locking the storage service\n",
                                                "DDS_Registry_unlock:Unlocking the storage service\n"}));
            EXPECT_EQ(remove(name), DDS_REGISTRY_RECORD_RELEASED);
        } else {
            EXPECT_EQ(capture.lines(),
                      std::vector<std::string>{
                          "DDS_Registry_addRecord:ERROR: Bad parameter: name length too long\n"});
            EXPECT_EQ(factory_.creates[name], 0);
        }
    }
    // The limit is the property's.
    DDS_RegistryProperty shortNames = DDS_REGISTRY_PROPERTY_DEFAULT;
    // The terminating zero is not counted: with a limit of 3, "abc" fits and "abcd" does not.
    shortNames.max_name_length = 3;
    DDS_Registry *registry = make(shortNames);
    ASSERT_NE(registry, nullptr);
    DDS_Boolean ok = DDS_BOOLEAN_FALSE;
    EXPECT_NE(add("abc", &ok, registry), nullptr);
    EXPECT_EQ(ok, DDS_BOOLEAN_TRUE);
    EXPECT_EQ(add("abcd", &ok, registry), nullptr);
    EXPECT_EQ(ok, DDS_BOOLEAN_FALSE);
    EXPECT_EQ(DDS_Registry_removeRecord(registry, "abc"), DDS_REGISTRY_RECORD_RELEASED);
}

// A null result alone does not mean failure, so callers have to look at the ok flag. The record
// still counts references: two additions, one creation, and a destruction only at the second
// removal.
TEST_F(RegistryTest, ANullValueIsRegisteredLikeAnyOther) {
    ASSERT_NE(registry_, nullptr);
    factory_.returnNull = true;
    DDS_Boolean ok = DDS_BOOLEAN_FALSE;
    EXPECT_EQ(add("n", &ok), nullptr);
    EXPECT_EQ(ok, DDS_BOOLEAN_TRUE);
    ok = DDS_BOOLEAN_FALSE;
    EXPECT_EQ(add("n", &ok), nullptr);
    EXPECT_EQ(ok, DDS_BOOLEAN_TRUE);
    EXPECT_EQ(factory_.creates["n"], 1);
    EXPECT_EQ(remove("n"), DDS_REGISTRY_RECORD_RELEASED);
    EXPECT_EQ(factory_.destroys["n"], 0);
    EXPECT_EQ(remove("n"), DDS_REGISTRY_RECORD_RELEASED);
    EXPECT_EQ(factory_.destroys["n"], 1);  // with the NULL value (checked in tear-down)
}

TEST_F(RegistryTest, BadArgumentsAreRefused) {
    ASSERT_NE(registry_, nullptr);
    // Only error-level lines are kept, so the list below holds the refusals without lock traces.
    LogCapture capture(&QAVLog_g_maskDds, QAVLog_LEVEL_ERROR);
    DDS_Boolean ok = DDS_BOOLEAN_TRUE;
    EXPECT_EQ(DDS_Registry_addRecord(&ok, nullptr, "a", createValue, &factory_, destroyValue, &factory_),
              nullptr);
    EXPECT_EQ(ok, DDS_BOOLEAN_FALSE);
    ok = DDS_BOOLEAN_TRUE;
    EXPECT_EQ(
        DDS_Registry_addRecord(&ok, registry_, nullptr, createValue, &factory_, destroyValue, &factory_),
        nullptr);
    EXPECT_EQ(ok, DDS_BOOLEAN_FALSE);
    // Bad arguments give the same code as an unknown name; only the log line tells them apart.
    EXPECT_EQ(DDS_Registry_removeRecord(nullptr, "a"), DDS_REGISTRY_RECORD_NOT_FOUND);
    EXPECT_EQ(DDS_Registry_removeRecord(registry_, nullptr), DDS_REGISTRY_RECORD_NOT_FOUND);
    EXPECT_EQ(capture.lines(),
              (std::vector<std::string>{"DDS_Registry_addRecord:ERROR: Bad parameter: self\n",
                                        "DDS_Registry_addRecord:ERROR: Bad parameter: name\n",
                                        "DDS_Registry_removeRecord:ERROR: Bad parameter: self\n",
                                        "DDS_Registry_removeRecord:ERROR: Bad parameter: name\n"}));
    // Tested with empty() because indexing the map by a name would insert an entry.
    EXPECT_TRUE(factory_.creates.empty());
    // Without create and destroy functions the value is NULL and removal destroys nothing.
    EXPECT_EQ(DDS_Registry_addRecord(&ok, registry_, "bare", nullptr, nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(ok, DDS_BOOLEAN_TRUE);
    EXPECT_EQ(DDS_Registry_removeRecord(registry_, "bare"), DDS_REGISTRY_RECORD_RELEASED);
}

// Deletion succeeds even with records left. It logs one line and does not run their destroy
// callbacks, so the values remain their owner's to release.
TEST_F(RegistryTest, DeletingARegistryThatHoldsRecordsSaysSo) {
    LogCapture capture(&QAVLog_g_maskDds, QAVLog_LEVEL_ERROR);
    DDS_Boolean ok = DDS_BOOLEAN_FALSE;
    // Made directly, not through make(), since this test deletes it and tear-down must not do so
    // again. The null property is accepted.
    DDS_Registry *holding = DDS_Registry_new(&ok, nullptr);
    ASSERT_NE(holding, nullptr);
    EXPECT_EQ(ok, DDS_BOOLEAN_TRUE);
    add("kept", nullptr, holding);
    add("also kept", nullptr, holding);
    EXPECT_EQ(DDS_Registry_delete(holding), DDS_BOOLEAN_TRUE);
    EXPECT_EQ(capture.lines(),
              std::vector<std::string>{"DDS_Registry_delete:The list of records is not empty\n"});
    EXPECT_TRUE(factory_.destroys.empty());

    capture.clear();
    DDS_Registry *empty = DDS_Registry_new(nullptr, nullptr);
    ASSERT_NE(empty, nullptr);
    add("gone", nullptr, empty);
    EXPECT_EQ(DDS_Registry_removeRecord(empty, "gone"), DDS_REGISTRY_RECORD_RELEASED);
    EXPECT_EQ(DDS_Registry_delete(empty), DDS_BOOLEAN_TRUE);
    // Deleting a null registry also reports success, and it logs nothing, as the check after it
    // shows.
    EXPECT_EQ(DDS_Registry_delete(nullptr), DDS_BOOLEAN_TRUE);
    EXPECT_TRUE(capture.lines().empty());
}

// Only a thread-safe registry has a mutex, and only its lock and unlock trace at the status level.
TEST_F(RegistryTest, LockingTracesOnlyAThreadSafeRegistry) {
    struct Case {
        DDS_Long threadSafe;
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases = {
        {1,
         {"DDS_Registry_lock:Locking the storage service\n",
          "DDS_Registry_lock:Locking the storage service\n",
          "DDS_Registry_unlock:Unlocking the storage service\n",
          "DDS_Registry_unlock:Unlocking the storage service\n"}},
        {0, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.threadSafe);
        DDS_RegistryProperty property = DDS_REGISTRY_PROPERTY_DEFAULT;
        property.thread_safe = c.threadSafe;
        DDS_Registry *registry = make(property);
        ASSERT_NE(registry, nullptr);
        // Without thread safety there is no mutex, yet lock and unlock below still return true, so
        // callers need not tell the two kinds apart.
        EXPECT_EQ(registry->mutex != nullptr, c.threadSafe != 0);
        // Starts after the registry is made, so its creation adds no lines.
        LogCapture capture(&QAVLog_g_maskDds);
        // Re-entrant: a create function may use the registry while it is locked.
        EXPECT_EQ(DDS_Registry_lock(registry), DDS_BOOLEAN_TRUE);
        EXPECT_EQ(DDS_Registry_lock(registry), DDS_BOOLEAN_TRUE);
        EXPECT_EQ(DDS_Registry_unlock(registry), DDS_BOOLEAN_TRUE);
        EXPECT_EQ(DDS_Registry_unlock(registry), DDS_BOOLEAN_TRUE);
        EXPECT_EQ(capture.lines(), c.lines);
    }
}

// Eight threads add the same new name at about the same moment; one creation and one shared
// pointer show that the lookup and the creation happen under one lock.
TEST_F(RegistryTest, ConcurrentFirstAdditionsMakeTheValueOnce) {
    ASSERT_NE(registry_, nullptr);
    constexpr int THREADS = 8;
    factory_.slowCreate = true;
    std::atomic<int> ready{0};
    std::vector<void *> values(THREADS, nullptr);
    std::vector<std::thread> threads;
    for (int i = 0; i < THREADS; ++i) {
        threads.emplace_back([&, i] {
            ++ready;
            // A starting gate: no thread adds before the eighth has started, otherwise the early
            // ones could finish before any contention arises.
            while (ready.load() < THREADS) {
                std::this_thread::yield();
            }
            // Each thread writes its own element of a vector that is already at full size, so no
            // lock is needed.
            values[i] = add("shared");
        });
    }
    for (std::thread &thread : threads) {
        thread.join();
    }
    EXPECT_EQ(factory_.creates["shared"], 1);
    for (void *value : values) {
        EXPECT_EQ(value, &factory_.values["shared"]);
    }
    // One creation but eight references, so exactly eight removals are needed.
    EXPECT_EQ(DDS_Registry_lookupRecordI(registry_->list, "shared")->referenceCount, THREADS);
    // Destroying a std::thread that is still joinable ends the program, so the joins above must
    // come first.
    threads.clear();
    for (int i = 0; i < THREADS; ++i) {
        threads.emplace_back([&] { EXPECT_EQ(remove("shared"), DDS_REGISTRY_RECORD_RELEASED); });
    }
    for (std::thread &thread : threads) {
        thread.join();
    }
    EXPECT_EQ(factory_.destroys["shared"], 1);
    EXPECT_TRUE(names().empty());
}

TEST_F(RegistryTest, AnExhaustedRecordPoolRefusesNewNamesOnly) {
    DDS_RegistryProperty property = DDS_REGISTRY_PROPERTY_DEFAULT;
    property.record_pool.initial = 1;
    // With a maximum of one record and no growth, a second name finds the pool empty.
    property.record_pool.maximal = 1;
    property.record_pool.increment = 0;
    DDS_Registry *registry = make(property);
    ASSERT_NE(registry, nullptr);
    LogCapture capture(&QAVLog_g_maskDds, QAVLog_LEVEL_ERROR);
    DDS_Boolean ok = DDS_BOOLEAN_FALSE;
    EXPECT_NE(add("one", &ok, registry), nullptr);
    EXPECT_EQ(ok, DDS_BOOLEAN_TRUE);
    EXPECT_EQ(add("two", &ok, registry), nullptr);
    EXPECT_EQ(ok, DDS_BOOLEAN_FALSE);
    // The create callback was not called for the refused name, so the failed addition leaves no
    // value to destroy.
    EXPECT_EQ(factory_.creates["two"], 0);
    EXPECT_NE(add("one", &ok, registry), nullptr);  // an existing name needs no record
    EXPECT_EQ(ok, DDS_BOOLEAN_TRUE);
    EXPECT_EQ(
        capture.lines(),
        std::vector<std::string>{"DDS_Registry_addRecord:ERROR: Out of resources for dds registry record\n"});
    // The lock was given back on the failure path: another thread can still use the registry.
    std::thread other(
        [&] { EXPECT_EQ(DDS_Registry_removeRecord(registry, "one"), DDS_REGISTRY_RECORD_RELEASED); });
    // The lock is re-entrant, so this thread could take it again even if it were still held. Only
    // another thread notices a lock left behind, by hanging here.
    other.join();
    // "one" was added twice, and this second removal returns its record to the pool, which is what
    // lets "two" be added next.
    EXPECT_EQ(DDS_Registry_removeRecord(registry, "one"), DDS_REGISTRY_RECORD_RELEASED);
    EXPECT_EQ(add("two", &ok, registry), &factory_.values["two"]);
    EXPECT_EQ(DDS_Registry_removeRecord(registry, "two"), DDS_REGISTRY_RECORD_RELEASED);
}

// Fails the n-th system allocation from installation on.
std::atomic<int> g_allocationsUntilFailure{0};

// fetch_sub returns the value before the subtraction. Starting at 3, the calls see 3, 2 and 1 and
// the third fails; after that the counter is at 0 or below and calls go through again, so each run
// has a single failure.
void *failingAllocateZeroed(size_t size) {
    if (g_allocationsUntilFailure.fetch_sub(1) == 1) {
        return nullptr;
    }
    return calloc(1, size);
}

// Only zeroed allocations are counted; realloc and free are the plain library functions and match
// the calloc used above.
const QAVOsapiHeapSystemAllocator FAILING_ALLOCATOR = {failingAllocateZeroed, realloc, free};

// Takes the counting allocator out again at the end of the block, however the block is left.
struct AllocatorGuard {
    ~AllocatorGuard() { QAVOsapiHeap_setSystemAllocator(nullptr); }
};

// Every allocation of DDS_Registry_new may fail; each failure names the part that could not be
// made, frees the rest (the sanitizer checks) and reports ok 0.
TEST_F(RegistryTest, CreationNamesThePartThatCouldNotBeMade) {
    std::vector<std::string> failures;
    bool made = false;
    // Moves the failure one allocation further each round. When n exceeds the number of
    // allocations creation makes, it succeeds and the loop ends; 50 is only a bound against never
    // getting there.
    for (int n = 1; n < 50 && !made; ++n) {
        LogCapture capture;
        DDS_Boolean ok = DDS_BOOLEAN_TRUE;
        DDS_Registry *registry = nullptr;
        {
            AllocatorGuard guard;
            // Set before the allocator is installed, so that the count starts with the first
            // allocation made through it.
            g_allocationsUntilFailure = n;
            QAVOsapiHeap_setSystemAllocator(&FAILING_ALLOCATOR);
            registry = DDS_Registry_new(&ok, &DDS_REGISTRY_PROPERTY_DEFAULT);
        }
        if (registry != nullptr) {
            EXPECT_EQ(ok, DDS_BOOLEAN_TRUE);
            DDS_Registry_delete(registry);
            made = true;
            continue;
        }
        EXPECT_EQ(ok, DDS_BOOLEAN_FALSE);
        std::vector<std::string> own;
        for (const std::string &line : capture.lines()) {
            // Finding the text at position 0 means the line starts with it. Lines from deeper
            // layers are left out, and exactly one must come from DDS_Registry_new itself.
            if (line.rfind("DDS_Registry_new:", 0) == 0) {
                own.push_back(line);
            }
        }
        ASSERT_EQ(own.size(), 1u) << capture.text();
        // A part that takes several allocations gives the same line in consecutive rounds. Folding
        // these leaves one line per part, in the order the parts are made.
        if (failures.empty() || failures.back() != own[0]) {
            failures.push_back(own[0]);
        }
    }
    // Shows that the loop got past the last allocation, so the list of failures is complete.
    EXPECT_TRUE(made);
    EXPECT_EQ(failures, (std::vector<std::string>{
                            "DDS_Registry_new:ERROR: Out of resources for dds registry\n",
                            "DDS_Registry_new:ERROR: Out of resources for dds registry list\n",
                            "DDS_Registry_new:ERROR: Out of resources for dds registry record pool\n",
                            "DDS_Registry_new:ERROR: Out of resources for dds registry mutex\n"}));
}

// Versions -------------------------------------------------------------------------------------

TEST(VersionTest, VersionTextJoinsTheCoreAndApiBuildStrings) {
    const char *text = VORN_Config_Version_to_string();
    EXPECT_STREQ(text, "vorncore1.5d.rev00-vornc1.5d.rev00");
    // 18 characters for the core, one for the dash and 15 for the API.
    EXPECT_EQ(strlen(text), 34u);
    EXPECT_EQ(VORN_Config_Version_to_string(), text);  // one process-wide text
}

TEST(VersionTest, VersionRecords) {
    // Filled with nines so that an octet left unwritten would show.
    DDS_ProductVersion_t current = {9, 9, 9, 9};
    EXPECT_EQ(DDS_ProductVersion_get_current(&current), &current);
    // 0x64 is the character 'd', the release letter. The record is compared as raw memory, which
    // the size check below supports by ruling out padding.
    const char expected[4] = {4, 5, 0x64, 0};
    EXPECT_EQ(memcmp(&current, expected, 4), 0);
    EXPECT_EQ(sizeof(DDS_ProductVersion_t), 4u);

    const DDS_ProductVersion_t *product = VORN_Config_Version_get_product_version();
    EXPECT_EQ(memcmp(product, expected, 4), 0);
    EXPECT_EQ(VORN_Config_Version_get_product_version(), product);

    const VORN_Config_LibraryVersion_t *api = VORN_Config_Version_get_c_api_version();
    EXPECT_EQ(api->major, 1);
    EXPECT_EQ(api->minor, 5);
    EXPECT_EQ(api->release, 'd');
    EXPECT_EQ(api->revision, 0);

    const VORN_Config_LibraryVersion_t *core = VORN_Config_Version_get_core_version();
    const QAVCoreLibraryVersion *library = QAVCoreLibrary_getVersion();
    EXPECT_EQ(core->major, 1);
    EXPECT_EQ(core->minor, 5);
    EXPECT_EQ(core->release, 'd');
    EXPECT_EQ(core->revision, 0);
    EXPECT_EQ(core->major, library->major);
    // The core library calls this field build, while the public record calls it revision.
    EXPECT_EQ(core->revision, library->build);
    EXPECT_EQ(VORN_Config_Version_get_core_version(), core);
}

TEST(VersionTest, ProductVersionCopiesOctetByOctet) {
    // Includes the extremes of a signed octet, so that a conversion that changes the sign or clips
    // the value would be caught.
    const DDS_ProductVersion_t versions[] = {{4, 5, 'd', 0}, {0, 0, '0', 0}, {-1, 127, -128, 1}};
    for (const DDS_ProductVersion_t &in : versions) {
        DDS_ProductVersion_t copy = {};
        EXPECT_EQ(DDS_ProductVersion_copy(&copy, &in), &copy);
        EXPECT_EQ(memcmp(&copy, &in, 4), 0);

        PRESProductVersion presentation = {};
        EXPECT_EQ(DDS_ProductVersion_to_presentation(&in, &presentation), &presentation);
        // The casts compare both sides as signed octets, whatever the signedness of the public
        // field.
        EXPECT_EQ(presentation.major, (int8_t)in.major);
        EXPECT_EQ(presentation.minor, (int8_t)in.minor);
        EXPECT_EQ(presentation.release, (int8_t)in.release);
        EXPECT_EQ(presentation.revision, (int8_t)in.revision);

        DDS_ProductVersion_t back = {};
        EXPECT_EQ(DDS_ProductVersion_from_presentation(&back, &presentation), &back);
        EXPECT_EQ(memcmp(&back, &in, 4), 0);
    }
}

// The text is cut to 63 characters; which part was cut is logged.
TEST(VersionTest, ComposedTextIsCutTo63Characters) {
    struct Case {
        std::string core;
        std::string api;
        std::string text;
        std::vector<std::string> lines;
    };
    const std::string coreTooLong = "VORN_Config_Version_to_string:!core version string is too long\n";
    const std::string apiTooLong = "VORN_Config_Version_to_string:!API version string is too long\n";
    // The dash counts towards the 63: 10 + 1 + 52 just fits, and one more API character is cut and
    // logged. A core of 62 leaves room for the dash only, one of 63 not even for that, and in both
    // cases just the API is reported. From 64 on the core itself is cut and both lines appear.
    const std::vector<Case> cases = {
        {"core", "api", "core-api", {}},
        {std::string(10, 'c'), std::string(52, 'a'), std::string(10, 'c') + "-" + std::string(52, 'a'), {}},
        {std::string(10, 'c'),
         std::string(53, 'a'),
         std::string(10, 'c') + "-" + std::string(52, 'a'),
         {apiTooLong}},
        {std::string(62, 'c'), "api", std::string(62, 'c') + "-", {apiTooLong}},
        {std::string(63, 'c'), "api", std::string(63, 'c'), {apiTooLong}},
        {std::string(64, 'c'), "api", std::string(63, 'c'), {coreTooLong, apiTooLong}},
        {std::string(200, 'c'), "", std::string(63, 'c'), {coreTooLong, apiTooLong}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.core.size());
        LogCapture capture(&QAVLog_g_maskDds, QAVLog_LEVEL_ERROR);
        // Eight spare octets beyond the text size, filled with '#', make a write past the end
        // visible without damaging other memory.
        char text[VORN_Config_Version_TEXT_SIZE + 8];
        memset(text, '#', sizeof(text));
        VORN_Config_Version_compose_textI(text, c.core.c_str(), c.api.c_str());
        // Reading the buffer as a string also checks the terminating zero: without it, the '#'
        // filling would join the text.
        EXPECT_EQ(std::string(text), c.text);
        EXPECT_EQ(text[VORN_Config_Version_TEXT_SIZE], '#');  // nothing written past the 64 characters
        EXPECT_EQ(capture.lines(), c.lines);
    }
}

}  // namespace
