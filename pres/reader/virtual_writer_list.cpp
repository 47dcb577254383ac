// The durable reader state: the records live in the list; with a database connection, the rows
// a list writes go to the storage odbc_history installs (the list's RS and RI tables), or, when
// none is installed, to a process-wide store under {connection, durable-state key}, so that a
// later list on the same connection and key restores them as a restarted reader would.
// A list that restores from tables starts each virtual writer's topic-wide stream at the
// smallest number stored for that writer: a row of an instance that was consumed less far must
// not be skipped.
//
// The store is shared by every reader of the process and guarded by its own mutex; a list itself
// is used under its reader's exclusive area. No exception leaves these functions: allocation
// failures are reported as the operation's failure.
#include "pres/reader/virtual_writer_list.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "pres/reader/cst_reader_collator_log.h"

namespace {

typedef std::array<unsigned char, 16> Octets16;

// One key hash of a row: its octets and meaningful length.
typedef std::pair<Octets16, uint32_t> RowKeyHash;

Octets16 PRESReaderQueueVirtualWriterList_guidKey(const MIGGuid *guid) {
    Octets16 key{};
    std::memcpy(key.data(), guid, sizeof(*guid));
    return key;
}

RowKeyHash PRESReaderQueueVirtualWriterList_rowKeyHash(const unsigned char octets[16], uint32_t length) {
    RowKeyHash key{};
    std::memcpy(key.first.data(), octets, 16);
    key.second = length;
    return key;
}

// The rows of one {connection, durable-state key}.
struct DurableRows {
    std::map<std::pair<Octets16, RowKeyHash>, REDASequenceNumber> virtualWriters;
    std::map<RowKeyHash, QAVClockTime> instances;
};

struct DurableStore {
    std::mutex mutex;
    std::map<std::pair<const PRESOdbcDatabaseConnection *, Octets16>, DurableRows> rows;
};

DurableStore &PRESReaderQueueVirtualWriterList_store() {
    static DurableStore store;
    return store;
}

std::atomic<const PRESReaderQueueVirtualWriterListStorage *> PRESReaderQueueVirtualWriterList_g_storage{
    nullptr};

}  // namespace

struct PRESReaderQueueVirtualWriterList {
    Octets16 durableStateKey;
    PRESReaderQueueVirtualWriterListProperty property;
    PRESOdbcDatabaseConnection *connection;  // NULL: in memory only
    int persistenceStopped;                  // shutdownOdbc was called
    int32_t checkpointCalls;                 // persists asked with the checkpoint flag
    std::vector<std::unique_ptr<PRESReaderQueueVirtualWriter>> records;
    const PRESReaderQueueVirtualWriterListStorage *storage;  // NULL: the store in memory
    void *tables;                                            // the storage's handle while persistent
    // What the tables held at creation: per virtual writer the smallest number of its rows.
    std::map<Octets16, REDASequenceNumber> restoredMinimums;
};

namespace {

bool PRESReaderQueueVirtualWriterList_writes(const PRESReaderQueueVirtualWriterList *list) {
    return list->connection != nullptr && !list->persistenceStopped;
}

// With the checkpoint flag only every checkpoint-frequency-th call reaches the store.
bool PRESReaderQueueVirtualWriterList_isCheckpointDue(PRESReaderQueueVirtualWriterList *list,
                                                      int checkpoint) {
    if (!checkpoint) {
        return true;
    }
    const int32_t frequency = list->property.checkpointFrequency < 1 ? 1 : list->property.checkpointFrequency;
    list->checkpointCalls = (list->checkpointCalls + 1) % frequency;
    return list->checkpointCalls == 0;
}

bool PRESReaderQueueVirtualWriterList_inTables(const PRESReaderQueueVirtualWriterList *list) {
    return list->tables != nullptr;
}

void PRESReaderQueueVirtualWriterList_keepMinimum(void *context, const MIGGuid *virtualWriterGuid,
                                                  const REDASequenceNumber *sn) {
    auto *list = static_cast<PRESReaderQueueVirtualWriterList *>(context);
    try {
        list->restoredMinimums[PRESReaderQueueVirtualWriterList_guidKey(virtualWriterGuid)] = *sn;
    } catch (const std::exception &) {
        // Only a restore hint is lost: that writer starts from its first sample.
    }
}

// A persistent list with storage opens its tables and, restoring, reads the minimums.
bool PRESReaderQueueVirtualWriterList_openTables(PRESReaderQueueVirtualWriterList *list) {
    list->storage = PRESReaderQueueVirtualWriterList_g_storage.load();
    if (list->connection == nullptr || list->storage == nullptr) {
        list->storage = nullptr;
        return true;
    }
    list->tables = list->storage->open(list->connection, list->durableStateKey.data(), list->property.restore,
                                       list->property.destinationOrderKind == 1);
    if (list->tables == nullptr) {
        return false;
    }
    return !list->property.restore ||
           list->storage->readMinimums(list->tables, PRESReaderQueueVirtualWriterList_keepMinimum, list) != 0;
}

// Requires: the store's mutex is held.
DurableRows &PRESReaderQueueVirtualWriterList_rows(const PRESReaderQueueVirtualWriterList *list) {
    return PRESReaderQueueVirtualWriterList_store().rows[{list->connection, list->durableStateKey}];
}

}  // namespace

void PRESReaderQueueVirtualWriterList_keyOfGuid(unsigned char key[16], const MIGGuid *guid) {
    const uint32_t words[4] = {guid->prefix.hostId, guid->prefix.appId, guid->prefix.instanceId,
                               guid->objectId};
    for (int i = 0; i < 4; ++i) {
        for (int octet = 0; octet < 4; ++octet) {
            key[4 * i + octet] = (unsigned char)(words[i] >> (24 - 8 * octet));
        }
    }
}

PRESReaderQueueVirtualWriterList *PRESReaderQueueVirtualWriterList_new(
    const unsigned char durableStateKey[16], const PRESReaderQueueVirtualWriterListProperty *property,
    PRESOdbcDatabaseConnection *connection) {
    PRESReaderQueueVirtualWriterList *list = new (std::nothrow) PRESReaderQueueVirtualWriterList();
    if (list == nullptr) {
        return nullptr;
    }
    std::memcpy(list->durableStateKey.data(), durableStateKey, 16);
    if (property != nullptr) {
        list->property = *property;
    } else {
        list->property = {{2, -1, -1}, 0, 1, 0, 1, {30, 0}};
    }
    list->connection = connection;
    if (!PRESReaderQueueVirtualWriterList_openTables(list)) {
        PRESReaderQueueVirtualWriterList_delete(list);
        return nullptr;
    }
    return list;
}

void PRESReaderQueueVirtualWriterList_setStorage(const PRESReaderQueueVirtualWriterListStorage *storage) {
    PRESReaderQueueVirtualWriterList_g_storage.store(storage);
}

int PRESReaderQueueVirtualWriterList_isPersistent(const PRESReaderQueueVirtualWriterList *list) {
    return list != nullptr && list->connection != nullptr;
}

PRESReaderQueueVirtualWriter *PRESReaderQueueVirtualWriterList_assertEntry(
    PRESReaderQueueVirtualWriterList *list, const MIGGuid *virtualWriterGuid, int perTopic) {
    // One record per virtual writer at every scope; the caller keys instances.
    for (const std::unique_ptr<PRESReaderQueueVirtualWriter> &record : list->records) {
        if (MIGGuid_compare(&record->virtualWriterGuid, virtualWriterGuid) == 0) {
            return record.get();
        }
    }
    // Every original writer a sample names gets a record kept as long as the reader: the bound
    // keeps a peer that names ever new ones from growing the list (and its linear search).
    const int32_t maximum = list->property.virtualWriters.max;
    if (maximum >= 0 && (int64_t)list->records.size() >= maximum) {
        QAVLog_logIf(QAVLog_g_maskPres, PRES_SUBMODULE_MASK_CST_READER_COLLATOR, QAVLog_LEVEL_WARNING,
                     "PRESReaderQueueVirtualWriterList_assertEntry", &PRES_LOG_EXCEEDED_MAX_s,
                     "virtualWriters");
        return nullptr;
    }
    try {
        std::unique_ptr<PRESReaderQueueVirtualWriter> record(new PRESReaderQueueVirtualWriter{});
        record->virtualWriterGuid = *virtualWriterGuid;
        record->instanceKey.length = 16;
        list->records.push_back(std::move(record));
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
    PRESReaderQueueVirtualWriter *record = list->records.back().get();
    // A restoring reader starts a writer's topic-wide stream where the reader it replaces stopped.
    int found = 0;
    if (perTopic && list->property.restore && PRESReaderQueueVirtualWriterList_inTables(list)) {
        const auto minimum =
            list->restoredMinimums.find(PRESReaderQueueVirtualWriterList_guidKey(virtualWriterGuid));
        if (minimum != list->restoredMinimums.end()) {
            record->lastSn = record->lastPersistedSn = minimum->second;
        }
    } else if (perTopic && list->property.restore &&
               !PRESReaderQueueVirtualWriterList_restoreVirtualWriterEntry(list, record, &found)) {
        list->records.pop_back();
        return nullptr;
    }
    return record;
}

PRESReaderQueueVirtualWriter *PRESReaderQueueVirtualWriterList_findEntryToCheck(
    PRESReaderQueueVirtualWriterList *list, const MIGGuid *virtualWriterGuid, int perTopic, bool *failed) {
    *failed = false;
    // Only a restoring list kept in tables or on a connection starts a record from stored numbers.
    if (list->property.restore &&
        (PRESReaderQueueVirtualWriterList_inTables(list) || list->connection != nullptr)) {
        PRESReaderQueueVirtualWriter *record =
            PRESReaderQueueVirtualWriterList_assertEntry(list, virtualWriterGuid, perTopic);
        *failed = record == nullptr;
        return record;
    }
    for (const std::unique_ptr<PRESReaderQueueVirtualWriter> &record : list->records) {
        if (MIGGuid_compare(&record->virtualWriterGuid, virtualWriterGuid) == 0) {
            return record.get();
        }
    }
    return nullptr;
}

int32_t PRESReaderQueueVirtualWriterList_getEntryCount(const PRESReaderQueueVirtualWriterList *list) {
    return (int32_t)list->records.size();
}

bool PRESReaderQueueVirtualWriterList_hasUnheldEntries(const PRESReaderQueueVirtualWriterList *list) {
    for (const std::unique_ptr<PRESReaderQueueVirtualWriter> &record : list->records) {
        if (record->writerQueues <= 0) {
            return true;
        }
    }
    return false;
}

int32_t PRESReaderQueueVirtualWriterList_forgetUnheldEntries(PRESReaderQueueVirtualWriterList *list,
                                                             const PRESReaderQueueVirtualWriter *const *used,
                                                             int32_t usedCount, const MIGGuid *kept,
                                                             int32_t keptCount) {
    if (list->connection != nullptr) {
        return 0;
    }
    const PRESReaderQueueVirtualWriter *const *usedEnd = used + usedCount;
    const auto guidLess = [](const MIGGuid &left, const MIGGuid &right) {
        return MIGGuid_compare(&left, &right) < 0;
    };
    const size_t before = list->records.size();
    std::erase_if(list->records, [&](const std::unique_ptr<PRESReaderQueueVirtualWriter> &record) {
        return record->writerQueues <= 0 &&
               !std::binary_search(used, usedEnd, record.get(),
                                   std::less<const PRESReaderQueueVirtualWriter *>()) &&
               !std::binary_search(kept, kept + keptCount, record->virtualWriterGuid, guidLess);
    });
    // Room kept for the writers the reader had at its peak would be held for good.
    if (list->records.capacity() > 2 * list->records.size() + 8) {
        try {
            list->records.shrink_to_fit();
        } catch (const std::bad_alloc &) {
            // Only the spare room stays.
        }
    }
    return (int32_t)(before - list->records.size());
}

int PRESReaderQueueVirtualWriterList_persistVirtualWriterEntry(PRESReaderQueueVirtualWriterList *list,
                                                               PRESReaderQueueVirtualWriter *entry,
                                                               int checkpoint) {
    if (!PRESReaderQueueVirtualWriterList_isCheckpointDue(list, checkpoint)) {
        return 1;
    }
    if (PRESReaderQueueVirtualWriterList_inTables(list)) {
        if (!list->storage->writeSn(list->tables, &entry->virtualWriterGuid, &entry->instanceKey,
                                    &entry->lastSn)) {
            return 0;
        }
    } else if (PRESReaderQueueVirtualWriterList_writes(list)) {
        try {
            std::lock_guard<std::mutex> guard(PRESReaderQueueVirtualWriterList_store().mutex);
            PRESReaderQueueVirtualWriterList_rows(list)
                .virtualWriters[{PRESReaderQueueVirtualWriterList_guidKey(&entry->virtualWriterGuid),
                                 PRESReaderQueueVirtualWriterList_rowKeyHash(
                                     entry->instanceKey.value, entry->instanceKey.length)}] = entry->lastSn;
        } catch (const std::exception &) {
            return 0;
        }
    }
    entry->lastPersistedSn = entry->lastSn;
    return 1;
}

int PRESReaderQueueVirtualWriterList_restoreVirtualWriterEntry(PRESReaderQueueVirtualWriterList *list,
                                                               PRESReaderQueueVirtualWriter *entry,
                                                               int *found) {
    *found = 0;
    if (PRESReaderQueueVirtualWriterList_inTables(list)) {
        REDASequenceNumber stored = {};
        if (!list->storage->readSn(list->tables, &entry->virtualWriterGuid, &entry->instanceKey, &stored,
                                   found)) {
            return 0;
        }
        if (*found) {
            PRESReaderQueueVirtualWriter_setLastSn(entry, &stored);
            entry->lastPersistedSn = stored;
        }
        return 1;
    }
    if (!PRESReaderQueueVirtualWriterList_writes(list)) {
        return 1;
    }
    try {
        std::lock_guard<std::mutex> guard(PRESReaderQueueVirtualWriterList_store().mutex);
        const DurableRows &rows = PRESReaderQueueVirtualWriterList_rows(list);
        const auto row =
            rows.virtualWriters.find({PRESReaderQueueVirtualWriterList_guidKey(&entry->virtualWriterGuid),
                                      PRESReaderQueueVirtualWriterList_rowKeyHash(
                                          entry->instanceKey.value, entry->instanceKey.length)});
        if (row != rows.virtualWriters.end()) {
            PRESReaderQueueVirtualWriter_setLastSn(entry, &row->second);
            entry->lastPersistedSn = row->second;
            *found = 1;
        }
    } catch (const std::exception &) {
        return 0;
    }
    return 1;
}

int PRESReaderQueueVirtualWriterList_persistInstanceEntry(
    PRESReaderQueueVirtualWriterList *list, const PRESReaderQueueVirtualWriterInstance *instance,
    int checkpoint) {
    if (!PRESReaderQueueVirtualWriterList_isCheckpointDue(list, checkpoint)) {
        return 1;
    }
    if (PRESReaderQueueVirtualWriterList_inTables(list)) {
        return list->storage->writeTime(list->tables, instance);
    }
    if (!PRESReaderQueueVirtualWriterList_writes(list)) {
        return 1;
    }
    try {
        std::lock_guard<std::mutex> guard(PRESReaderQueueVirtualWriterList_store().mutex);
        PRESReaderQueueVirtualWriterList_rows(list).instances[PRESReaderQueueVirtualWriterList_rowKeyHash(
            instance->keyHash, (uint32_t)instance->length)] = instance->lastSourceTime;
    } catch (const std::exception &) {
        return 0;
    }
    return 1;
}

int PRESReaderQueueVirtualWriterList_restoreInstanceEntry(PRESReaderQueueVirtualWriterList *list,
                                                          PRESReaderQueueVirtualWriterInstance *instance,
                                                          int *found) {
    *found = 0;
    if (PRESReaderQueueVirtualWriterList_inTables(list)) {
        return list->storage->readTime(list->tables, instance, found);
    }
    if (!PRESReaderQueueVirtualWriterList_writes(list)) {
        return 1;
    }
    try {
        std::lock_guard<std::mutex> guard(PRESReaderQueueVirtualWriterList_store().mutex);
        const DurableRows &rows = PRESReaderQueueVirtualWriterList_rows(list);
        const auto row = rows.instances.find(
            PRESReaderQueueVirtualWriterList_rowKeyHash(instance->keyHash, (uint32_t)instance->length));
        if (row != rows.instances.end()) {
            instance->lastSourceTime = row->second;
            *found = 1;
        }
    } catch (const std::exception &) {
        return 0;
    }
    return 1;
}

void PRESReaderQueueVirtualWriterList_shutdownOdbc(PRESReaderQueueVirtualWriterList *list) {
    if (list != nullptr) {
        list->persistenceStopped = 1;
        if (list->tables != nullptr) {
            list->storage->close(list->tables);
            list->tables = nullptr;
        }
    }
}

void PRESReaderQueueVirtualWriterList_delete(PRESReaderQueueVirtualWriterList *list) {
    PRESReaderQueueVirtualWriterList_shutdownOdbc(list);
    delete list;
}

int PRESReaderQueueVirtualWriterList_persistConsumption(PRESReaderQueueVirtualWriterList *list,
                                                        const PRESReaderQueueVirtualWriter *virtualWriter,
                                                        const MIGKeyHash *instanceKey,
                                                        REDASequenceNumber *written,
                                                        const REDASequenceNumber *sn) {
    if (REDASequenceNumber_compare(sn, written) <= 0) {
        return 1;
    }
    PRESReaderQueueVirtualWriter row = *virtualWriter;
    row.lastSn = *sn;
    row.lastPersistedSn = *written;
    if (instanceKey != nullptr) {
        row.instanceKey = *instanceKey;
    }
    if (!PRESReaderQueueVirtualWriterList_persistVirtualWriterEntry(list, &row, 1)) {
        return 0;
    }
    *written = row.lastPersistedSn;
    return 1;
}

// ---- the numbers shown ----

namespace {

constexpr int64_t HOLE_WINDOW = PRES_READER_QUEUE_VIRTUAL_WRITER_HOLE_WINDOW;
constexpr int64_t HOLE_WORDS = PRES_READER_QUEUE_VIRTUAL_WRITER_HOLE_WORDS;

bool PRESReaderQueueShownNumbers_isHole(const uint64_t *holes, int64_t index) {
    return ((holes[index / 64] >> (index % 64)) & 1u) != 0;
}

void PRESReaderQueueShownNumbers_clearHole(uint64_t *holes, int64_t index) {
    holes[index / 64] &= ~(uint64_t{1} << (index % 64));
}

// The window moves up by distance (1 to HOLE_WINDOW): what was bit i becomes bit i + distance,
// word by word; the numbers between the old last shown (itself shown) and the new one, bits 0 to
// distance - 2, are passed over.
void PRESReaderQueueShownNumbers_advance(uint64_t *holes, int64_t distance) {
    if (distance == 1) {
        // The next number, as every sample shown in order: nothing passed over, and without
        // holes in the window nothing to move either.
        uint64_t anyHole = 0;
        for (int64_t w = 0; w < HOLE_WORDS; ++w) {
            anyHole |= holes[w];
        }
        if (anyHole == 0) {
            return;
        }
    }
    if (distance < 64) {
        // Less than a word, as every sample shown in order moves it: each word takes the top
        // bits of the one below, with no division and no word moved.
        for (int64_t w = HOLE_WORDS - 1; w >= 1; --w) {
            holes[w] = holes[w] << distance | holes[w - 1] >> (64 - distance);
        }
        holes[0] = holes[0] << distance | ((uint64_t{1} << (distance - 1)) - 1);
        return;
    }
    const int64_t wordShift = distance / 64;
    const int64_t bitShift = distance % 64;
    for (int64_t w = HOLE_WORDS - 1; w >= 0; --w) {
        const int64_t from = w - wordShift;
        uint64_t word = 0;
        if (from >= 0) {
            word = holes[from] << bitShift;
            if (bitShift != 0 && from >= 1) {
                word |= holes[from - 1] >> (64 - bitShift);
            }
        }
        holes[w] = word;
    }
    int64_t passedOver = distance - 1;
    for (int64_t w = 0; passedOver > 0; ++w) {
        holes[w] |= passedOver >= 64 ? ~uint64_t{0} : (uint64_t{1} << passedOver) - 1;
        passedOver -= 64;
    }
}

}  // namespace

bool PRESReaderQueueShownNumbers_wasShown(const REDASequenceNumber *lastSn, const uint64_t *holes,
                                          const REDASequenceNumber *sn) {
    if (REDASequenceNumber_compare(sn, lastSn) > 0) {
        return false;
    }
    const int64_t index = REDASequenceNumber_toInt64(lastSn) - 1 - REDASequenceNumber_toInt64(sn);
    return index < 0 || index >= HOLE_WINDOW || !PRESReaderQueueShownNumbers_isHole(holes, index);
}

void PRESReaderQueueShownNumbers_markShown(REDASequenceNumber *lastSn, uint64_t *holes,
                                           const REDASequenceNumber *sn) {
    const int64_t last = REDASequenceNumber_toInt64(lastSn);
    const int64_t number = REDASequenceNumber_toInt64(sn);
    if (number > last) {
        const int64_t distance = number - last;
        if (last == 0) {
            // The first sample shown: a reader that joins late does not wait for what came before.
        } else if (distance >= HOLE_WINDOW + 1) {
            // Every number the window keeps lies between: all passed over.
            for (int64_t w = 0; w < HOLE_WORDS; ++w) {
                holes[w] = ~uint64_t{0};
            }
        } else {
            PRESReaderQueueShownNumbers_advance(holes, distance);
        }
        *lastSn = *sn;
        return;
    }
    const int64_t index = last - 1 - number;
    if (index >= 0 && index < HOLE_WINDOW) {
        PRESReaderQueueShownNumbers_clearHole(holes, index);
    }
}

void PRESReaderQueueShownNumbers_setLastSn(REDASequenceNumber *lastSn, uint64_t *holes,
                                           const REDASequenceNumber *sn) {
    *lastSn = *sn;
    for (int64_t w = 0; w < HOLE_WORDS; ++w) {
        holes[w] = 0;
    }
}

bool PRESReaderQueueVirtualWriter_wasShown(const PRESReaderQueueVirtualWriter *record,
                                           const REDASequenceNumber *sn) {
    return PRESReaderQueueShownNumbers_wasShown(&record->lastSn, record->holes, sn);
}

void PRESReaderQueueVirtualWriter_markShown(PRESReaderQueueVirtualWriter *record,
                                            const REDASequenceNumber *sn) {
    PRESReaderQueueShownNumbers_markShown(&record->lastSn, record->holes, sn);
}

void PRESReaderQueueVirtualWriter_setLastSn(PRESReaderQueueVirtualWriter *record,
                                            const REDASequenceNumber *sn) {
    PRESReaderQueueShownNumbers_setLastSn(&record->lastSn, record->holes, sn);
}
