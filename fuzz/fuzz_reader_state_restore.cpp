// A restarting reader's durable state, with rows the input chooses, restored into a real keyed
// reader queue (and, when asked, a keyless one) of {id, value} samples, which then receives a
// stream of the input from four remote writers and anonymous data, and is taken from.
//
// The rows reach the queue by either of the two ways a durable state keeps them: the tables of
// the connection's database (a storage installed for the input, whose reads answer from the
// input's rows, whose writes change them as a database would, and each of whose operations the
// input may make fail), or the store in memory under {connection, durable-state key}, whose rows
// an earlier reader on the same connection and key wrote. That store lasts as long as the
// process and keeps every row it was given: each input writes every row its steps can reach
// (four writers, the topic and four instances), so that no input finds what another left.
// A row is one of {writer, instance or the whole topic} with the last sequence number consumed,
// or one of {instance or the whole topic} with the last source time accepted.
//
// Input layout: [setup] [fail] [row count] [rows, 3 octets each] then steps of 4 octets
// [op] [a] [b] [c]. setup bit 0: the tables (else the store in memory); bit 1: access scope
// topic (else instance); bit 2: destination order by source time; bit 3: no restore (the
// tables are dropped); bit 4: best effort; bits 5-6: checkpoint frequency - 1; bit 7: a keyless
// queue is made over the same rows first. fail: the storage operations that fail (bit 0 open,
// 1 minimums, 2 read number, 3 read time, 4 write number, 5 write time). A row: [what] [low]
// [high]: what bits 0-1 the writer, bits 2-4 the instance (0 the whole topic, 1-4 an instance),
// bit 5 a source time row (seconds) instead of a number row, bits 6-7 how its value v = low |
// high << 8 reads, as a table may hold anything: v, v's high octet as the high word, -v, or the
// largest value less v. A step's op % 6: 0-1 data from writer a % 4 (number 1 + (b & 63) +
// (a >> 2) * 64, plus 2^32 with op bit 7; instance 1 + (c & 3); a source time with c bit 7; the
// receive window from 1 with c bit 6), 2 the same without a writer queue, 3 a take of everything,
// 4 writer a % 4 leaves (its next sample brings it back), 5 the clock a second on or, with a bit
// 7, the durable state shut down.
//
// What must hold, or the target aborts: the queue's invariant checker at the end; and, when the
// rows were read back whole (restore on, no storage operation failing), no sample of a writer's
// queue is taken that the rows say was consumed (anonymous data names no original writer): with topic access
// scope none of a writer's numbers up to the smallest of its rows (the tables) or up to its topic row (the
// store), with instance scope none of a writer's numbers in an instance up to that pair's row. A keyless
// queue ordered by source time starts from the topic's time row.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "commend/reader/reader_service.h"
#include "pres/reader/cst_reader_collator.h"
#include "pres/reader/cst_reader_collator_records.h"
#include "pres/reader/ps_reader_queue_records.h"
#include "pres/reader/virtual_writer_list.h"
#include "pres/service/ps_neighbours.h"
#include "pres/tests/cst_collator_fixture.h"
#include "pres/tests/keyless_queue_fixture.h"

namespace {

using prestest::CstCollator;
using prestest::ReceivedPair;

constexpr size_t kWriters = 4;
constexpr int32_t kInstances = 4;
constexpr size_t kMaxRows = 12;
constexpr size_t kMaxSteps = 64;

[[noreturn]] void fail(const char *what, const std::string &detail) {
    fprintf(stderr, "fuzz_reader_state_restore: %s: %s\n", what, detail.c_str());
    abort();
}

MIGGuid writerGuid(size_t w) {
    return prestest::CstCollator_guid(1 + (uint32_t)w);
}

// 0: the whole topic (zero key hash of length 16), else the instance of that id.
MIGKeyHash keyOf(int32_t instance) {
    if (instance == 0) {
        MIGKeyHash topic{};
        topic.length = 16;
        return topic;
    }
    return prestest::CstCollator_keyHash(instance);
}

typedef std::pair<size_t, int32_t> PairKey;  // {writer, instance}

struct Rows {
    std::map<PairKey, int64_t> numbers;
    std::map<int32_t, int32_t> times;  // seconds, by instance
};

int32_t instanceOfKey(const unsigned char *octets, uint32_t length) {
    for (int32_t i = 0; i <= kInstances; ++i) {
        const MIGKeyHash k = keyOf(i);
        if (k.length == length && memcmp(k.value, octets, 16) == 0) {
            return i;
        }
    }
    return -1;
}

size_t writerOf(const MIGGuid *guid) {
    for (size_t w = 0; w < kWriters; ++w) {
        const MIGGuid g = writerGuid(w);
        if (MIGGuid_compare(&g, guid) == 0) {
            return w;
        }
    }
    return kWriters;
}

// ---- the tables: a storage answering from the input's rows ----

struct Tables {
    Rows rows;
    uint8_t failing = 0;
    bool open = false;
};
Tables tables;

void *Tables_open(PRESOdbcDatabaseConnection *, const unsigned char[16], int restore, int) {
    if ((tables.failing & 1) != 0 || tables.open) {
        return nullptr;
    }
    if (!restore) {
        tables.rows = Rows{};  // dropped first
    }
    tables.open = true;
    return &tables;
}
void Tables_close(void *) {
    tables.open = false;
}
int Tables_writeSn(void *, const MIGGuid *guid, const MIGKeyHash *key, const REDASequenceNumber *sn) {
    if ((tables.failing & 0x10) != 0) {
        return 0;
    }
    const size_t w = writerOf(guid);
    const int32_t i = instanceOfKey(key->value, key->length);
    if (w < kWriters && i >= 0) {
        tables.rows.numbers[{w, i}] = REDASequenceNumber_toInt64(sn);
    }
    return 1;
}
int Tables_readSn(void *, const MIGGuid *guid, const MIGKeyHash *key, REDASequenceNumber *sn, int *found) {
    *found = 0;
    if ((tables.failing & 4) != 0) {
        return 0;
    }
    const auto row = tables.rows.numbers.find({writerOf(guid), instanceOfKey(key->value, key->length)});
    if (row != tables.rows.numbers.end()) {
        REDASequenceNumber_fromInt64(sn, row->second);
        *found = 1;
    }
    return 1;
}
int Tables_writeTime(void *, const PRESReaderQueueVirtualWriterInstance *instance) {
    if ((tables.failing & 0x20) != 0) {
        return 0;
    }
    const int32_t i = instanceOfKey(instance->keyHash, (uint32_t)instance->length);
    if (i >= 0) {
        tables.rows.times[i] = instance->lastSourceTime.sec;
    }
    return 1;
}
int Tables_readTime(void *, PRESReaderQueueVirtualWriterInstance *instance, int *found) {
    *found = 0;
    if ((tables.failing & 8) != 0) {
        return 0;
    }
    if (instance->length == 0) {  // the latest time stored
        for (const auto &[i, seconds] : tables.rows.times) {
            (void)i;
            if (!*found || seconds > instance->lastSourceTime.sec) {
                instance->lastSourceTime = {seconds, 0};
                *found = 1;
            }
        }
        return 1;
    }
    const auto row = tables.rows.times.find(instanceOfKey(instance->keyHash, (uint32_t)instance->length));
    if (row != tables.rows.times.end()) {
        instance->lastSourceTime = {row->second, 0};
        *found = 1;
    }
    return 1;
}
int Tables_readMinimums(void *, void (*each)(void *, const MIGGuid *, const REDASequenceNumber *),
                        void *context) {
    if ((tables.failing & 2) != 0) {
        return 0;
    }
    std::map<size_t, int64_t> minimums;
    for (const auto &[key, sn] : tables.rows.numbers) {
        const auto m = minimums.find(key.first);
        if (m == minimums.end() || sn < m->second) {
            minimums[key.first] = sn;
        }
    }
    for (const auto &[w, sn] : minimums) {
        const MIGGuid guid = writerGuid(w);
        REDASequenceNumber number;
        REDASequenceNumber_fromInt64(&number, sn);
        each(context, &guid, &number);
    }
    return 1;
}

const PRESReaderQueueVirtualWriterListStorage TABLES_STORAGE = {
    Tables_open,      Tables_close,    Tables_writeSn,     Tables_readSn,
    Tables_writeTime, Tables_readTime, Tables_readMinimums};

// ---- the store in memory: the rows an earlier reader on the connection and key wrote ----

PRESOdbcDatabaseConnection *const STORE_CONNECTION = reinterpret_cast<PRESOdbcDatabaseConnection *>(0x5e0);
PRESOdbcDatabaseConnection *const TABLES_CONNECTION = reinterpret_cast<PRESOdbcDatabaseConnection *>(0x7ab);

// Every row reachable, the input's values over zeros.
void writeStore(const unsigned char durableKey[16], const Rows &rows) {
    PRESReaderQueueVirtualWriterList *earlier =
        PRESReaderQueueVirtualWriterList_new(durableKey, nullptr, STORE_CONNECTION);
    if (earlier == nullptr) {
        fail("store", "no list");
    }
    // Anonymous data keeps its rows under no writer (the zero GUID): those are written too.
    for (size_t w = 0; w <= kWriters; ++w) {
        for (int32_t i = 0; i <= kInstances; ++i) {
            PRESReaderQueueVirtualWriter row{};
            row.virtualWriterGuid = w < kWriters ? writerGuid(w) : MIGGuid{};
            row.instanceKey = keyOf(i);
            const auto given = rows.numbers.find({w, i});
            REDASequenceNumber_fromInt64(&row.lastSn, given != rows.numbers.end() ? given->second : 0);
            if (!PRESReaderQueueVirtualWriterList_persistVirtualWriterEntry(earlier, &row, 0)) {
                fail("store", "a row not written");
            }
        }
    }
    for (int32_t i = 0; i <= kInstances; ++i) {
        PRESReaderQueueVirtualWriterInstance row{};
        const MIGKeyHash key = keyOf(i);
        memcpy(row.keyHash, key.value, 16);
        row.length = (int32_t)key.length;
        const auto given = rows.times.find(i);
        row.lastSourceTime = {given != rows.times.end() ? given->second : 0, 0};
        if (!PRESReaderQueueVirtualWriterList_persistInstanceEntry(earlier, &row, 0)) {
            fail("store", "a time row not written");
        }
    }
    PRESReaderQueueVirtualWriterList_delete(earlier);
}

// ---- the input ----

struct Input {
    const uint8_t *data;
    size_t size;
    uint8_t u8() {
        if (size == 0) {
            return 0;
        }
        --size;
        return *data++;
    }
};

Rows readRows(Input &in) {
    Rows rows;
    const size_t count = in.u8() % (kMaxRows + 1);
    for (size_t r = 0; r < count; ++r) {
        const uint8_t what = in.u8();
        const uint8_t low = in.u8(), high = in.u8();
        const int32_t instance = ((what >> 2) & 7) % (kInstances + 1);
        const int32_t v = low | (high << 8);
        const int scale = what >> 6;
        if ((what & 0x20) != 0) {
            const int32_t seconds[4] = {v, (int32_t)(((uint32_t)high << 24) | low), -v, INT32_MAX - v};
            rows.times[instance] = seconds[scale];
        } else {
            const int64_t number[4] = {v, ((int64_t)high << 32) | low, -(int64_t)v, INT64_MAX - v};
            rows.numbers[{(size_t)(what & 3), instance}] = number[scale];
        }
    }
    return rows;
}

// The highest number of a writer (in an instance, at instance scope) that must not be taken.
struct Consumed {
    bool topicScope = false;
    std::map<size_t, int64_t> topic;
    std::map<PairKey, int64_t> pairs;

    void check(size_t w, int32_t instance, int64_t sn) const {
        const auto t = topic.find(w);
        const auto p = pairs.find({w, instance});
        const int64_t bound =
            topicScope ? (t != topic.end() ? t->second : 0) : (p != pairs.end() ? p->second : 0);
        if (sn <= bound) {
            fail("taken again", "writer " + std::to_string(w) + " instance " + std::to_string(instance) +
                                    " number " + std::to_string(sn) + " consumed up to " +
                                    std::to_string(bound));
        }
    }
};

Consumed consumedOf(const Rows &rows, bool inTables, bool topicScope) {
    Consumed c;
    c.topicScope = topicScope;
    for (const auto &[key, sn] : rows.numbers) {
        if (inTables) {
            const auto m = c.topic.find(key.first);
            if (m == c.topic.end() || sn < m->second) {
                c.topic[key.first] = sn;
            }
        } else if (key.second == 0) {
            c.topic[key.first] = sn;
        }
        if (key.second != 0) {
            c.pairs[key] = sn;
        }
    }
    return c;
}

// ---- the queues ----

void setUp(PRESReaderQueueQos *qos, PRESReaderQueueDurableState *durable, MIGGuid *virtualGuid,
           uint8_t setup) {
    qos->history[0] = 1;  // keep all
    qos->reliability = (setup & 0x10) != 0 ? 1 : 2;
    qos->presentation.access_scope = (setup & 2) != 0 ? 1 : 0;
    if ((setup & 4) != 0) {
        qos->destinationOrder[0] = 1;
    }
    durable->filterRedundantSamples = 1;
    durable->restore = (setup & 8) != 0 ? 0 : 1;
    durable->checkpointFrequency = 1 + ((setup >> 5) & 3);
    *virtualGuid = prestest::CstCollator_guid(0xf0);
}

int readClock(QAVClock *, QAVClockTime *out) {
    *out = QAVClockTime{100, 0};
    return 1;
}

// A keyless queue made over the rows and deleted again.
void makeKeyless(uint8_t setup, PRESOdbcDatabaseConnection *connection, const Rows *wholeRows) {
    PRESPsReaderQueueProperty property = prestest::KeylessQueue::defaultProperty();
    setUp(&property.qos, &property.durableState, &property.virtualGuid, setup);
    prestest::PairEndpoint endpoint;
    const PRESTypePlugin plugin = prestest::Pair_queuePlugin(0);
    QAVClock clock{};
    clock.getTime = readClock;
    PRESPsReaderQueue *queue =
        PRESPsReaderQueue_new(&property, &plugin, &endpoint, &clock, nullptr, nullptr, connection);
    if (queue == nullptr) {
        return;  // the tables could not be opened
    }
    if (wholeRows != nullptr && property.qos.destinationOrder[0] == 1) {
        const auto topic = wholeRows->times.find(0);
        const int32_t expected = topic != wholeRows->times.end() ? topic->second : 0;
        if (queue->lastSourceTimestamp.sec != expected) {
            fail("keyless", "started from another source time than the topic's row");
        }
    }
    PRESPsReaderQueue_delete(queue);
}

class Keyed {
public:
    Keyed(uint8_t setup, PRESOdbcDatabaseConnection *connection) {
        PRESCstReaderCollatorProperty property = CstCollator::defaultProperty();
        setUp(&property.qos, &property.durableState, &property.virtualGuid, setup);
        property.samples.initial = 4;
        property.samples.max = 32;
        property.instances.initial = 1;
        property.instances.max = kInstances;
        queue_ = std::make_unique<CstCollator>(&property, PRES_TYPEPLUGIN_GUID_KEY, nullptr, connection);
    }

    bool made() const { return queue_->get() != nullptr; }

    void step(uint8_t op, uint8_t a, uint8_t b, uint8_t c, const Consumed *consumed) {
        switch (op % 6) {
            case 0:
            case 1:
                arrive(op, a, b, c, false);
                break;
            case 2:
                arrive(op, a, b, c, true);
                break;
            case 3:
                take(consumed);
                break;
            case 4:
                close(a % kWriters);
                break;
            default:
                if ((a & 0x80) != 0) {
                    // As the reader's shutdown does: its state reads and writes nothing more, so
                    // what the rows say no longer binds what it shows.
                    PRESCstReaderCollator_shutdownVirtualWriterList(queue_->get());
                    stopped_ = true;
                } else {
                    queue_->advance(1);
                }
                break;
        }
    }

    void end(const Consumed *consumed) {
        take(consumed);
        for (size_t w = 0; w < kWriters; ++w) {
            close(w);
        }
        const ::testing::AssertionResult sound = queue_->check();
        if (!sound) {
            fail("keyed", sound.message());
        }
    }

private:
    PRESCstReaderCollatorRemoteWriterQueue *writer(size_t w) {
        if (writers_[w] == nullptr) {
            int32_t reason = 0;
            REDASequenceNumber firstSn{};
            const MIGGuid zero{};
            const MIGGuid guid = writerGuid(w);
            const QAVClockTime lifespan = QAVClockTime_INFINITE;
            writers_[w] = PRESCstReaderCollator_getRemoteWriterQueue(queue_->get(), &reason, &firstSn, &guid,
                                                                     &zero, &lifespan, nullptr, 0, 0);
        }
        return writers_[w];
    }

    void close(size_t w) {
        if (writers_[w] == nullptr) {
            return;
        }
        uint16_t mask = 0;
        PRESQuerySlotChanges changes{};
        PRESCstReaderCollator_returnRemoteWriterQueue(queue_->get(), writers_[w], &mask, &changes,
                                                      &queue_->now, &queue_->now, 1);
        writers_[w] = nullptr;
    }

    // A sample's value is its place among the samples sent: who sent which number, anonymously or
    // not. With op bit 7 the number has a high word of 1, as a stream restored far on goes on.
    void arrive(uint8_t op, uint8_t a, uint8_t b, uint8_t c, bool anonymous) {
        const size_t w = a % kWriters;
        const int64_t sn =
            1 + (b & 0x3f) + ((int64_t)(a >> 2) << 6) + ((op & 0x80) != 0 ? (int64_t)1 << 32 : 0);
        const int32_t instance = 1 + (c & 3);
        const int32_t value = (int32_t)sent_.size();
        sent_.push_back({w, sn, anonymous});
        ReceivedPair pair(sn, instance, value, writerGuid(w));
        if ((c & 0x80) != 0) {
            pair.withSourceTime({(int32_t)queue_->now.sec - 2 + ((c >> 2) & 3), 0});
        }
        int dataAvailable = 0;
        int32_t lost = 0, rejected = 0, reason = 0, word = 0;
        MIGKeyHash key{};
        uint16_t mask = 0;
        PRESQuerySlotChanges changes{};
        if (anonymous) {
            PRESCstReaderCollator_newAnonData(queue_->get(), &dataAvailable, &lost, &rejected, &reason, &key,
                                              &pair.received, &queue_->now, &queue_->now, &mask, &changes,
                                              nullptr);
            return;
        }
        PRESCstReaderCollatorRemoteWriterQueue *queue = writer(w);
        if (queue == nullptr) {
            return;
        }
        MIGSequenceNumberSet window{};
        REDASequenceNumber_fromInt64(&window.base, (c & 0x40) != 0 ? 1 : sn);
        REDASequenceNumber commit;
        REDASequenceNumber_fromInt64(&commit, sn + 1);
        PRESCstReaderCollator_newData(queue_->get(), &dataAvailable, &lost, &rejected, &reason, &key, &word,
                                      queue, &window, &commit, 1, &pair.received, 0, 0, &queue_->now,
                                      &queue_->now, &mask, &changes, nullptr);
    }

    void take(const Consumed *consumed) {
        int32_t count = 0, failReason = 0;
        void **samples = nullptr;
        PRESSampleInfo **infos = nullptr;
        PRESPsReaderLoanToken token = 0;
        PRESReaderStateMask mask = 0;
        PRESQuerySlotChanges changes{};
        if (!PRESCstReaderCollator_take(queue_->get(), &count, &failReason, &samples, &infos, &token, -1,
                                        PRES_ANY_STATE, PRES_ANY_STATE, PRES_ANY_STATE, -1, &mask,
                                        &changes)) {
            return;
        }
        for (int32_t i = 0; i < count; ++i) {
            if (consumed == nullptr || stopped_ || !infos[i]->valid_data) {
                continue;
            }
            // Anonymous data is checked under no writer's rows: its writer is known only by the
            // message's source, never as an original writer.
            const auto *pair = static_cast<const prestest::Pair *>(samples[i]);
            if (pair->value < 0 || (size_t)pair->value >= sent_.size()) {
                fail("taken", "a value that was never sent: " + std::to_string(pair->value));
            }
            const Sent &sent = sent_[(size_t)pair->value];
            if (!sent.anonymous) {
                consumed->check(sent.writer, pair->id, sent.sn);
            }
        }
        if (count > 0) {
            PRESCstReaderCollator_finish(queue_->get(), samples, token, infos, count, &mask, &changes,
                                         nullptr);
        }
    }

    struct Sent {
        size_t writer;
        int64_t sn;
        bool anonymous;
    };

    std::unique_ptr<CstCollator> queue_;
    PRESCstReaderCollatorRemoteWriterQueue *writers_[kWriters] = {};
    std::vector<Sent> sent_;
    bool stopped_ = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Input in = {data, size};
    const uint8_t setup = in.u8();
    const uint8_t failing = in.u8();
    const Rows rows = readRows(in);
    const bool inTables = (setup & 1) != 0;
    const bool restore = (setup & 8) == 0;

    PRESOdbcDatabaseConnection *connection = inTables ? TABLES_CONNECTION : STORE_CONNECTION;
    if (inTables) {
        tables = Tables{rows, (uint8_t)(failing & 0x3F), false};
        PRESReaderQueueVirtualWriterList_setStorage(&TABLES_STORAGE);
    } else {
        PRESReaderQueueVirtualWriterList_setStorage(nullptr);
    }
    unsigned char durableKey[16];
    const MIGGuid reader = prestest::CstCollator_guid(0xf0);
    PRESReaderQueueVirtualWriterList_keyOfGuid(durableKey, &reader);

    // What the rows say was consumed holds only when they were all read back.
    const bool whole = restore && (!inTables || (failing & 0x0F) == 0);
    if ((setup & 0x80) != 0) {
        if (!inTables) {
            writeStore(durableKey, rows);
        }
        makeKeyless(setup, connection, whole ? &rows : nullptr);
        if (inTables) {
            tables.rows = restore ? rows : Rows{};  // what the keyless queue wrote goes
        }
    }
    if (!inTables) {
        writeStore(durableKey, rows);
    }
    const Consumed consumed = consumedOf(rows, inTables, (setup & 2) != 0);
    {
        Keyed keyed(setup, connection);
        if (!keyed.made()) {
            if (!inTables || (failing & 3) == 0) {
                fail("keyed", "no queue");
            }
        } else {
            for (size_t s = 0; s < kMaxSteps && in.size >= 4; ++s) {
                const uint8_t op = in.u8(), a = in.u8(), b = in.u8(), c = in.u8();
                keyed.step(op, a, b, c, whole ? &consumed : nullptr);
            }
            keyed.end(whole ? &consumed : nullptr);
        }
    }
    PRESReaderQueueVirtualWriterList_setStorage(nullptr);
    return 0;
}
