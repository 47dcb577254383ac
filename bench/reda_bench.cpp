// The hot operations of REDA: buffer get and return, skiplist insert and find, and the
// cursor paths every layer above takes (find by key, find by weak reference, record
// assert and remove), at 1 000 and 100 000 records.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "platform/reda/bucket_hash.h"
#include "platform/reda/cursor.h"
#include "platform/reda/database.h"
#include "platform/reda/fast_buffer_pool.h"
#include "platform/reda/ordered_data_type.h"
#include "platform/reda/skiplist.h"
#include "platform/reda/worker.h"

namespace {

std::vector<uint32_t> shuffledKeys(int count) {
    std::vector<uint32_t> keys(count);
    for (int i = 0; i < count; ++i)
        keys[i] = (uint32_t)i * 2u + 1u;
    std::shuffle(keys.begin(), keys.end(), std::mt19937(7));
    return keys;
}

void BM_FastBufferPoolGetReturn(benchmark::State &state) {
    REDAFastBufferPoolProperty property = REDAFastBufferPoolProperty_DEFAULT;
    REDAFastBufferPool *pool = REDAFastBufferPool_new(64, 8, &property);
    for (auto _ : state) {
        void *buffer = REDAFastBufferPool_getBuffer(pool);
        benchmark::DoNotOptimize(buffer);
        REDAFastBufferPool_returnBuffer(pool, buffer);
    }
    REDAFastBufferPool_delete(pool);
}
BENCHMARK(BM_FastBufferPoolGetReturn);

struct SkiplistFixture {
    REDASkiplistDescription description{};
    REDASkiplist *list = nullptr;
    std::vector<uint32_t> keys;

    explicit SkiplistFixture(int count) : keys(shuffledKeys(count)) {
        REDASkiplist_newDefaultAllocator(&description, 16, count);
        list = REDASkiplist_new(&description, REDAOrderedDataType_compareUInt, nullptr, 0, 0);
    }
    ~SkiplistFixture() {
        REDASkiplist_delete(list);
        REDASkiplist_deleteDefaultAllocator(&description);
    }
    void fill() {
        for (uint32_t &key : keys)
            REDASkiplist_assertNodeEA(list, nullptr, &key, 0, 0);
    }
};

// One pass inserts every key of a shuffled set into an empty list; the pools keep
// their nodes between passes, so this measures ordering and linking, not the heap.
void BM_SkiplistInsert(benchmark::State &state) {
    SkiplistFixture fixture((int)state.range(0));
    for (auto _ : state) {
        fixture.fill();
        state.PauseTiming();
        REDASkiplist_clear(fixture.list);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SkiplistInsert)->Arg(1000)->Arg(100000);

// A queue as the writer history's per-session lists use it: every key is the largest so far
// (an append at the tail) and the oldest node leaves from the front; N nodes stay in the list.
void BM_SkiplistAppendAndRemoveFirst(benchmark::State &state) {
    const int count = (int)state.range(0);
    SkiplistFixture fixture(count);
    for (int i = 0; i < count; ++i) {
        fixture.keys[i] = (uint32_t)i;
        REDASkiplist_assertNodeEA(fixture.list, nullptr, &fixture.keys[i], 0, 0);
    }
    uint32_t nextKey = (uint32_t)count;
    for (auto _ : state) {
        REDASkiplistNode *first = REDASkiplist_removeFirstNodeEA(fixture.list);
        uint32_t *slot = static_cast<uint32_t *>(first->userData);
        REDASkiplist_deleteNode(fixture.list, first);
        *slot = nextKey++;
        benchmark::DoNotOptimize(REDASkiplist_assertNodeEA(fixture.list, nullptr, slot, 0, 0));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SkiplistAppendAndRemoveFirst)->Arg(32)->Arg(1000);

void BM_SkiplistFind(benchmark::State &state) {
    SkiplistFixture fixture((int)state.range(0));
    fixture.fill();
    size_t next = 0;
    for (auto _ : state) {
        const uint32_t key = fixture.keys[next];
        benchmark::DoNotOptimize(REDASkiplist_findNodeEA(fixture.list, &key));
        next = (next + 1) % fixture.keys.size();
    }
}
BENCHMARK(BM_SkiplistFind)->Arg(1000)->Arg(100000);

struct Value {
    uint64_t counter;
    uint64_t checksum;
};

// A database with one table keyed by a 32-bit word, N records of 16 octets, one worker.
struct TableFixture {
    REDAWorkerFactory *factory = nullptr;
    REDAWorker *worker = nullptr;
    REDAExclusiveArea *databaseArea = nullptr;
    REDADatabase *database = nullptr;
    REDAExclusiveArea *tableArea = nullptr;
    REDAWeakReference table{};
    REDACursorPerWorker *cursorPerWorker = nullptr;
    REDAOrderedDataType keyType{}, valueType{};
    std::vector<uint32_t> keys;
    std::vector<REDAWeakReference> references;

    explicit TableFixture(int count) : keys(shuffledKeys(count)), references(count) {
        factory = REDAWorkerFactory_new(16);
        worker = REDAWorkerFactory_createWorker(factory, "bench");
        databaseArea = REDAWorkerFactory_createExclusiveArea(factory, 50);
        REDADatabaseProperty property = REDA_DATABASE_PROPERTY_DEFAULT;
        property.expectedNodes = count;
        database = REDADatabase_new(factory, databaseArea, &property, worker);
        tableArea = REDADatabase_createExclusiveArea(database, 10, worker);
        REDAOrderedDataType_define(&keyType, 4, 4, REDAOrderedDataType_compareUInt, nullptr);
        REDAOrderedDataType_define(&valueType, sizeof(Value), 8, nullptr, nullptr);
        const REDAHashedSkiplistHashDescription hash = {REDAHashedSkiplist_hashUInt, 1024};
        const REDAFastBufferPoolGrowthProperty growth = {count, -1, -1};
        REDADatabase_createTable(database, &table, "bench", &keyType, nullptr, &valueType, &hash, tableArea,
                                 nullptr, nullptr, nullptr, nullptr, &growth, nullptr, worker);
        cursorPerWorker = REDADatabase_createCursorPerWorker(database, &table);

        REDACursor *cursor = this->cursor();
        REDACursor_start(cursor, nullptr);
        REDACursor_lockTable(cursor);
        for (int i = 0; i < count; ++i) {
            const Value value = {keys[i], ~(uint64_t)keys[i]};
            REDACursor_assertRecordWithReadWriteArea(cursor, nullptr, nullptr, &references[i], &keys[i],
                                                     nullptr, &value, nullptr);
        }
        REDACursor_finish(cursor);
    }
    ~TableFixture() {
        REDACursor *cursor = this->cursor();
        REDACursor_start(cursor, nullptr);
        REDACursor_lockTable(cursor);
        REDACursor_removeTable(cursor, nullptr, nullptr);
        REDACursor_finish(cursor);
        REDADatabase_destroyCursorPerWorker(database, cursorPerWorker);
        REDADatabase_releaseExclusiveArea(database, tableArea, worker);
        REDADatabase_cleanup(database, nullptr, worker);
        REDADatabase_delete(database, worker);
        REDAWorkerFactory_destroyWorker(factory, worker);
        REDAWorkerFactory_destroyExclusiveArea(factory, databaseArea);
        REDAWorkerFactory_delete(factory);
    }
    REDACursor *cursor() {
        return (REDACursor *)REDAWorker_assertObject(worker, cursorPerWorker->objectPerWorker);
    }
};

// Start, position on the i-th record with goToRecord(cursor, i), copy its read-write area
// without a lock, finish: the read path of every layer above.
template <typename GoToRecord>
void findAndCopy(benchmark::State &state, TableFixture &fixture, GoToRecord goToRecord) {
    REDACursor *cursor = fixture.cursor();
    size_t next = 0;
    Value value;
    for (auto _ : state) {
        REDACursor_start(cursor, nullptr);
        if (goToRecord(cursor, next)) {
            REDACursor_copyReadWriteArea(cursor, nullptr, &value, sizeof(value), 0, 0);
        }
        REDACursor_finish(cursor);
        benchmark::DoNotOptimize(value);
        next = (next + 1) % fixture.keys.size();
    }
}

void BM_CursorFindByKey(benchmark::State &state) {
    TableFixture fixture((int)state.range(0));
    findAndCopy(state, fixture, [&fixture](REDACursor *cursor, size_t i) {
        return REDACursor_gotoKeyEqual(cursor, nullptr, &fixture.keys[i]);
    });
}
BENCHMARK(BM_CursorFindByKey)->Arg(1000)->Arg(100000);

void BM_CursorFindByWeakReference(benchmark::State &state) {
    TableFixture fixture((int)state.range(0));
    findAndCopy(state, fixture, [&fixture](REDACursor *cursor, size_t i) {
        return REDACursor_gotoWeakReference(cursor, nullptr, &fixture.references[i]);
    });
}
BENCHMARK(BM_CursorFindByWeakReference)->Arg(1000)->Arg(100000);

// Assert a new record and remove it again, as discovery does for short-lived remote
// entities; the cleanup that reclaims removed records runs every 1000 iterations.
void BM_CursorAssertAndRemove(benchmark::State &state) {
    TableFixture fixture((int)state.range(0));
    REDACursor *cursor = fixture.cursor();
    uint32_t key = 0;  // even keys are never in the table
    int sinceCleanup = 0;
    const Value value = {1, 2};
    for (auto _ : state) {
        key += 2;
        REDACursor_start(cursor, nullptr);
        REDACursor_lockTable(cursor);
        REDACursor_assertRecordWithReadWriteArea(cursor, nullptr, nullptr, nullptr, &key, nullptr, &value,
                                                 nullptr);
        if (REDACursor_gotoKeyEqual(cursor, nullptr, &key)) {
            REDACursor_removeRecord(cursor, nullptr, nullptr);
        }
        REDACursor_finish(cursor);
        if (++sinceCleanup == 1000) {
            state.PauseTiming();
            REDADatabase_cleanup(fixture.database, nullptr, fixture.worker);
            sinceCleanup = 0;
            state.ResumeTiming();
        }
    }
}
BENCHMARK(BM_CursorAssertAndRemove)->Arg(1000)->Arg(100000);

}  // namespace
