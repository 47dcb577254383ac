// The ODBC history against the in-memory history as its model: the same seeded random sequence
// of register, write, dispose, unregister (as the driver's unregister sample and through
// unregister_instance), acknowledge, make_sample_reclaimable, purge, find_instance, find_sample,
// the sample walk, set_deadline and check_deadline, and a restart of the durable history from
// its tables, goes to both through the writer-history plug-in table, and after every step both
// must give the same answers (the code, the counts, the first and last available numbers, the
// stored numbers, the instances given up for room, and what a lookup, walk or deadline check
// yielded). A mismatch prints the seed and the steps that led to it; VORN_MODEL_SEED=N repeats
// one seed. The durable history runs with and without its in-memory state. Lifespans stay
// infinite: the durable history prunes expired samples in more of its slots than the in-memory
// one (its non-reclaimable count among them), so the two part by design.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "odbc_history/plugin/odbc_history_internal.h"
#include "odbc_history/tests/odbc_history_fixture.h"
#include "platform/reda/fast_buffer_pool.h"
#include "writer_history/memory/memory_history.h"
#include "writer_history/memory/memory_plugin.h"
#include "writer_history/registry/plugin_list.h"

namespace {

int64_t snValue(const REDASequenceNumber &sn) {
    return REDASequenceNumber_toInt64(&sn);
}

// The driver's side of one history: its data buffers and the instances it was told to give up.
struct ModelListener {
    REDAFastBufferPool *pool = nullptr;
    int32_t bufferSize = 0;
    std::vector<int> replaced;
};

ModelListener *listenerOf(WriterHistoryCallbacks *callbacks) {
    return static_cast<ModelListener *>(callbacks->listenerData);
}

void *Model_createBufferPool(WriterHistoryCallbacks *callbacks, int32_t size, int32_t alignment, int32_t) {
    ModelListener *listener = listenerOf(callbacks);
    listener->bufferSize = size < 1 ? 1 : size;
    REDAFastBufferPoolProperty property = REDAFastBufferPoolProperty_DEFAULT;
    listener->pool = REDAFastBufferPool_new(listener->bufferSize, alignment, &property);
    return listener->pool != nullptr ? listener : nullptr;
}

void Model_destroyBufferPool(void *allocator) {
    ModelListener *listener = static_cast<ModelListener *>(allocator);
    REDAFastBufferPool_delete(listener->pool);
    listener->pool = nullptr;
}

int Model_getBuffer(void *allocator, WriterHistoryBuffer *buffer, uint16_t, const void *) {
    ModelListener *listener = static_cast<ModelListener *>(allocator);
    if (listener == nullptr) {
        return 0;
    }
    buffer->pointer = static_cast<char *>(REDAFastBufferPool_getBuffer(listener->pool));
    buffer->length = buffer->pointer != nullptr ? listener->bufferSize : 0;
    return 1;
}

void Model_returnBuffer(void *allocator, WriterHistoryBuffer *buffer, uint16_t) {
    REDAFastBufferPool_returnBuffer(static_cast<ModelListener *>(allocator)->pool, buffer->pointer);
}

int32_t Model_onRemoveSample(WriterHistoryCallbacks *, const WriterHistoryBuffer *) {
    return 0;
}

int32_t Model_onReplaceInstance(WriterHistoryCallbacks *callbacks, const MIGKeyHash *keyHash) {
    listenerOf(callbacks)->replaced.push_back(keyHash->value[0]);
    return 0;
}

int32_t Model_closeBatch(WriterHistoryCallbacks *) {
    return 0;
}

int32_t Model_finalizeBatchSample(WriterHistoryCallbacks *, WriterHistorySample *,
                                  WriterHistoryBatchSampleInfo *, int32_t) {
    return 0;
}

enum class Op {
    Register,
    Write,
    Dispose,
    Unregister,
    Acknowledge,
    Purge,
    UnregisterInstance,
    FindInstance,
    Walk,
    FindSample,
    MakeReclaimable,
    SetDeadline,
    CheckDeadline,
    Restart
};

const char *opName(Op op) {
    static const char *const names[] = {"register",
                                        "write",
                                        "dispose",
                                        "unregister",
                                        "acknowledge",
                                        "purge",
                                        "unregister_instance",
                                        "find_instance",
                                        "walk from",
                                        "find_sample",
                                        "make_sample_reclaimable",
                                        "set_deadline (ms)",
                                        "check_deadline",
                                        "restart"};
    return names[static_cast<int>(op)];
}

struct Step {
    Op op;
    int argument;  // the key; a sequence number for acknowledge, walk, find and reclaim; ms for a period
};

// What one history answers after one step.
struct Answer {
    int32_t code = 0;
    int32_t sampleCount = 0;
    int32_t instanceCount = 0;
    int32_t nonReclaimable = 0;
    int64_t firstAvailable = 0;
    int64_t lastAvailable = 0;
    std::vector<int64_t> stored;   // sequence numbers, oldest first
    std::vector<int> replaced;     // keys given up for room, in order
    std::vector<int64_t> yielded;  // find_instance: its registered flag; a walk: the numbers and kinds
    bool operator==(const Answer &) const = default;
};

std::string describe(const Answer &a) {
    std::ostringstream out;
    out << "code " << a.code << ", samples " << a.sampleCount << ", instances " << a.instanceCount
        << ", non-reclaimable " << a.nonReclaimable << ", first " << a.firstAvailable << ", last "
        << a.lastAvailable << ", stored [";
    for (int64_t sn : a.stored) {
        out << ' ' << sn;
    }
    out << " ], replaced [";
    for (int k : a.replaced) {
        out << ' ' << k;
    }
    out << " ], yielded [";
    for (int64_t v : a.yielded) {
        out << ' ' << v;
    }
    out << " ]";
    return out.str();
}

// The limits and kinds one run uses; both histories get the same property.
struct ModelConfig {
    const char *name;
    int32_t historyKind;
    int32_t depth;
    int32_t maxSamples;
    int32_t maxInstances;
    int32_t maxSamplesPerInstance;
    int32_t instanceReplacement;
    int32_t deadlineMs;         // -1: infinite
    const char *inMemoryState;  // the durable history's attribute: "1" keeps lists of its rows
    int32_t replaceEmptyInstances;
};

QAVClockTime msOrInfinite(int32_t ms) {
    return ms < 0 ? QAVClockTime_INFINITE
                  : QAVClockTime{ms / 1000,
                                 static_cast<uint32_t>((static_cast<uint64_t>(ms % 1000) << 32) / 1000)};
}

// One history under test, driven only through its plug-in table.
class ModelSide {
public:
    ModelSide(const char *name, WriterHistoryPlugin *plugin) : name_(name), plugin_(plugin) {
        callbacks_.listenerData = &listener_;
        callbacks_.createBufferPool = Model_createBufferPool;
        callbacks_.destroyBufferPool = Model_destroyBufferPool;
        callbacks_.getBuffer = Model_getBuffer;
        callbacks_.returnBuffer = Model_returnBuffer;
        callbacks_.initializeSample = OdbcTest_initializeSample;
        callbacks_.initializeInstance = OdbcTest_initializeInstance;
        callbacks_.closeBatch = Model_closeBatch;
        callbacks_.finalizeBatchSample = Model_finalizeBatchSample;
        callbacks_.onRemoveSample = Model_onRemoveSample;
        callbacks_.onReplaceInstance = Model_onReplaceInstance;
    }
    ~ModelSide() {
        if (history_ != nullptr) {
            EXPECT_EQ(0, plugin_->destroyHistory(plugin_, history_)) << name_;
            history_ = nullptr;
        }
        if (dropAttributes_ != nullptr &&
            plugin_->createHistory(plugin_, &history_, &property_, &callbacks_, &guid_, dropAttributes_,
                                   clock_, scope_) == 0) {
            EXPECT_EQ(0, plugin_->destroyHistory(plugin_, history_)) << name_ << ": its tables stay";
        }
    }
    int32_t create(const WriterHistoryProperty &property, const MIGGuid &guid,
                   const WriterHistoryAttributeSeq &attributes, QAVClock *clock, void *scope) {
        property_ = property;
        guid_ = guid;
        clock_ = clock;
        scope_ = scope;
        return plugin_->createHistory(plugin_, &history_, &property, &callbacks_, &guid, &attributes, clock,
                                      scope);
    }
    // The durable history gives up its records and is made again from its tables; the model
    // takes everything as delivered, as the restore does.
    void setRestartAttributes(const WriterHistoryAttributeSeq *restart,
                              const WriterHistoryAttributeSeq *drop) {
        restartAttributes_ = restart;
        dropAttributes_ = drop;
    }
    WriterHistoryPluginHistory *history() const { return history_; }

    int32_t apply(const Step &step, const QAVClockTime &now) {
        yielded_.clear();
        const MIGKeyHash keyHash = odbcTestKey(static_cast<uint8_t>(step.argument));
        switch (step.op) {
            case Op::Register:
                return plugin_->registerInstance(plugin_, history_, &keyHash, &userSample_, &now, &now);
            case Op::Write:
                return add(WRITERHISTORY_SAMPLE_KIND_WRITE, keyHash, now, 1);
            case Op::Dispose:
                return add(WRITERHISTORY_SAMPLE_KIND_DISPOSE, keyHash, now, 1);
            case Op::Unregister:
                return add(WRITERHISTORY_SAMPLE_KIND_UNREGISTER, keyHash, now, 0);
            case Op::Acknowledge: {
                // 0: everything written so far, as when no reader is matched.
                REDASequenceNumber sn;
                REDASequenceNumber_fromInt64(&sn, step.argument);
                if (step.argument == 0) {
                    const int32_t all = WRITERHISTORY_SESSION_ALL;
                    plugin_->getNextSn(plugin_, &sn, history_, 1, &all);
                }
                int32_t reclaimed = 0;
                REDASequenceNumber firstVirtual = {};
                return plugin_->changeFirstNonReclaimableSn(plugin_, &reclaimed, &firstVirtual, history_, 0,
                                                            &sn, &now);
            }
            case Op::Purge:
                return plugin_->purgeInstance(plugin_, history_, &keyHash);
            case Op::UnregisterInstance:
                return plugin_->unregisterInstance(plugin_, history_, &keyHash, &now, &now);
            case Op::FindInstance:
                return findInstance(keyHash);
            case Op::Walk:
                return walk(step.argument);
            case Op::FindSample:
                return findSample(step.argument, now);
            case Op::MakeReclaimable: {
                REDASequenceNumber sn;
                REDASequenceNumber_fromInt64(&sn, step.argument);
                int32_t reclaimed = 0;
                return plugin_->makeSampleReclaimable(plugin_, &reclaimed, history_, nullptr, 0, &sn, &now);
            }
            case Op::SetDeadline: {
                const QAVClockTime period = msOrInfinite(step.argument);
                return plugin_->setDeadline(plugin_, history_, &period);
            }
            case Op::CheckDeadline:
                return checkDeadline(now);
            case Op::Restart:
                return restart(now);
        }
        return -1;
    }

    // The answers every history gives through the table, and the counts of its own record.
    void observe(Answer *answer, int32_t instanceCount, std::vector<int64_t> stored) {
        const int32_t all = WRITERHISTORY_SESSION_ALL;
        REDASequenceNumber sn = {};
        EXPECT_EQ(0, plugin_->getFirstAvailableSn(plugin_, &sn, nullptr, history_, 1, &all)) << name_;
        answer->firstAvailable = snValue(sn);
        EXPECT_EQ(0, plugin_->getLastAvailableSn(plugin_, &sn, history_, 1, &all)) << name_;
        answer->lastAvailable = snValue(sn);
        EXPECT_EQ(0,
                  plugin_->getNonReclaimableSamplesCount(plugin_, &answer->nonReclaimable, history_, 1, &all))
            << name_;
        answer->instanceCount = instanceCount;
        answer->sampleCount = static_cast<int32_t>(stored.size());
        answer->stored = std::move(stored);
        answer->replaced = listener_.replaced;
        answer->yielded = yielded_;
    }

private:
    // A sample by number: the numbers reported beside it and, when found, its number and kind.
    int32_t findSample(int argument, const QAVClockTime &now) {
        REDASequenceNumber sn;
        REDASequenceNumber_fromInt64(&sn, argument);
        WriterHistorySample *sample = nullptr;
        REDASequenceNumber first = {}, last = {}, firstVirtual = {}, lastVirtual = {};
        const int32_t code = plugin_->findSample(plugin_, &sample, &first, &last, &firstVirtual, &lastVirtual,
                                                 history_, 0, &sn, &now);
        yielded_.push_back(snValue(first));
        if (sample != nullptr) {
            yielded_.push_back(snValue(sample->sn));
            yielded_.push_back(sample->kind);
            int32_t reclaimed = 0;
            EXPECT_EQ(0, plugin_->returnSampleLoan(plugin_, &reclaimed, history_, sample, &now)) << name_;
        }
        return code;
    }

    // The count of instances that missed, the one that missed when it is alone, the next check time.
    int32_t checkDeadline(const QAVClockTime &now) {
        int32_t missed = 0;
        MIGKeyHash keyHash = {};
        QAVClockTime next = {};
        const int32_t code = plugin_->checkDeadline(plugin_, &missed, &keyHash, &next, history_, &now);
        // Which of several due instances is named differs by design: the durable history names
        // the highest key hash, which its one query finds first.
        yielded_.push_back(missed);
        yielded_.push_back(missed == 1 ? keyHash.value[0] : 0);
        yielded_.push_back(next.sec);
        yielded_.push_back(next.frac);
        return code;
    }

    int32_t restart(const QAVClockTime &now) {
        if (restartAttributes_ == nullptr) {
            REDASequenceNumber next = {};
            const int32_t all = WRITERHISTORY_SESSION_ALL;
            plugin_->getNextSn(plugin_, &next, history_, 1, &all);
            int32_t reclaimed = 0;
            REDASequenceNumber firstVirtual = {};
            return plugin_->changeFirstNonReclaimableSn(plugin_, &reclaimed, &firstVirtual, history_, 0,
                                                        &next, &now);
        }
        const int32_t destroyed = plugin_->destroyHistory(plugin_, history_);
        history_ = nullptr;
        if (destroyed != 0) {
            return destroyed;
        }
        return plugin_->createHistory(plugin_, &history_, &property_, &callbacks_, &guid_, restartAttributes_,
                                      clock_, scope_);
    }

    // find_instance without a loan. A loan's return differs by design: the in-memory history
    // then gives up an unregistered instance whose samples are all acknowledged, samples and
    // all, while the durable one lets an instance go only once it has no sample left (its fixed
    // tests cover that return).
    int32_t findInstance(const MIGKeyHash &keyHash) {
        WriterHistoryInstance *instance = nullptr;
        const int32_t code = plugin_->findInstance(plugin_, &instance, history_, &keyHash, 1);
        if (code == WRITERHISTORY_RETCODE_OK && instance != nullptr) {
            yielded_.push_back(instance->registered);
        }
        return code;
    }

    // Every sample from a stored number on (0: from the oldest): its number and kind.
    int32_t walk(int from) {
        REDASequenceNumber start;
        REDASequenceNumber_fromInt64(&start, from);
        const int32_t code =
            plugin_->beginSampleIteration(plugin_, history_, 0, from != 0 ? &start : nullptr);
        if (code != WRITERHISTORY_RETCODE_OK) {
            return code;
        }
        WriterHistorySample *sample = nullptr;
        while (plugin_->nextSample(plugin_, &sample, history_, 0) == WRITERHISTORY_RETCODE_OK &&
               sample != nullptr) {
            yielded_.push_back(snValue(sample->sn));
            yielded_.push_back(sample->kind);
        }
        return plugin_->endSampleIteration(plugin_, history_, 0);
    }

    // add_sample; the loan goes back at once, as the driver's write does once the sample is sent.
    int32_t add(int32_t kind, const MIGKeyHash &keyHash, const QAVClockTime &now, int32_t mayCreate) {
        int32_t count = 0;
        WriterHistorySample *sample = nullptr;
        int32_t sessionIndex = 0;
        REDASequenceNumber firstAvailable = {};
        REDASequenceNumber firstVirtual = {};
        const uint32_t masks[2] = {0, 0};
        const int32_t code = plugin_->addSample(
            plugin_, &count, &sample, &sessionIndex, &firstAvailable, &firstVirtual, history_, kind, &keyHash,
            &now, 0, &userSample_, nullptr, masks, nullptr, nullptr, &now, mayCreate);
        if (code == WRITERHISTORY_RETCODE_OK && sample != nullptr) {
            int32_t reclaimed = 0;
            EXPECT_EQ(0, plugin_->returnSampleLoan(plugin_, &reclaimed, history_, sample, &now)) << name_;
        }
        return code;
    }

    const char *name_;
    WriterHistoryPlugin *plugin_;
    WriterHistoryPluginHistory *history_ = nullptr;
    WriterHistoryProperty property_{};
    MIGGuid guid_{};
    QAVClock *clock_ = nullptr;
    void *scope_ = nullptr;
    const WriterHistoryAttributeSeq *restartAttributes_ = nullptr;  // NULL: the model
    const WriterHistoryAttributeSeq *dropAttributes_ = nullptr;
    ModelListener listener_;
    WriterHistoryCallbacks callbacks_{};
    int userSample_ = 7;  // handed to the listener, never read
    std::vector<int64_t> yielded_;
};

// Seeds that once found a fault, run every time before the random ones: a write that made a
// disposed instance alive again left its row disposed, so its deadline was never checked
// (278622704); a write that registered an instance again left its row unregistered, so a restart
// found it unregistered (961967714); a sample made reclaimable while the reclaim cursor stood
// behind an acknowledgement took the non-reclaimable bound back (3130019685); a restart after a
// purge of the instance of the newest sample gave that sample's number again (3468473903); a
// dispose that registered again an instance disposed before it was unregistered left its row
// unregistered, so a restart found it unregistered (163602661). Without in-memory state: a row
// stored as reclaimable from the start left the non-reclaimable count wrong once it was read back
// from the table (278622704, 1331563611); the first available number stepped on by one onto a
// number without a row (278622704, 1331563611), and find_sample read it before it was worked out
// again (1331563611).
const uint32_t MODEL_REGRESSION_SEEDS[] = {278622704,  961967714, 3130019685,
                                           3468473903, 163602661, 1331563611};

// VORN_MODEL_SEED=N runs that seed alone; VORN_MODEL_SEEDS=N draws N random seeds (2 by default).
void seedsFromEnvironment(std::vector<uint32_t> *seeds) {
    const char *fixed = getenv("VORN_MODEL_SEED");
    if (fixed != nullptr && fixed[0] != '\0') {
        seeds->push_back(static_cast<uint32_t>(strtoul(fixed, nullptr, 10)));
        return;
    }
    seeds->assign(std::begin(MODEL_REGRESSION_SEEDS), std::end(MODEL_REGRESSION_SEEDS));
    const char *drawn = getenv("VORN_MODEL_SEEDS");
    const uint32_t count = drawn != nullptr ? static_cast<uint32_t>(strtoul(drawn, nullptr, 10)) : 2;
    std::random_device device;
    for (uint32_t i = 0; i < count; ++i) {
        seeds->push_back(device());
    }
}

// A step drawn from what both histories have seen: keys from a set larger than the instance
// limit, acknowledgements anywhere up to the next number. A walk starts at a stored number or at
// the oldest: the in-memory history refuses a start it does not store, which the durable one
// does not look up.
Step randomStep(std::mt19937 &random, int64_t nextSn, const std::vector<int64_t> &stored, bool deadlines) {
    const int keyCount = 5;
    std::uniform_int_distribution<int> pick(0, 99);
    const int p = pick(random);
    const int k = std::uniform_int_distribution<int>(1, keyCount)(random);
    const int anySn = static_cast<int>(std::uniform_int_distribution<int64_t>(1, nextSn)(random));
    if (p < 8) {
        return {Op::Register, k};
    }
    if (p < 38) {
        return {Op::Write, k};
    }
    if (p < 46) {
        return {Op::Dispose, k};
    }
    if (p < 52) {
        return {Op::Unregister, k};
    }
    if (p < 57) {
        return {Op::UnregisterInstance, k};
    }
    if (p < 67) {
        return {Op::Acknowledge, anySn};
    }
    if (p < 70) {
        return {Op::MakeReclaimable, 0};  // its number is the model's oldest not yet reclaimable
    }
    if (p < 74) {
        return {Op::FindInstance, k};
    }
    if (p < 80) {
        return {Op::FindSample, anySn};
    }
    if (p < 85) {
        const size_t at = std::uniform_int_distribution<size_t>(0, stored.size())(random);
        return {Op::Walk, at < stored.size() ? static_cast<int>(stored[at]) : 0};
    }
    // With deadlines, periods change and are checked; without, the durable history restarts.
    // Not both: a restored history's deadlines start again from the restart, with the period its
    // writer was created with.
    if (p < 90 && deadlines) {
        return {Op::SetDeadline, std::uniform_int_distribution<int>(1, 20)(random)};
    }
    if (p < 96 && deadlines) {
        return {Op::CheckDeadline, 0};
    }
    if (p < 96) {
        return {Op::Restart, 0};
    }
    return {Op::Purge, k};
}

class OdbcHistoryModelTest : public ::testing::TestWithParam<const char *> {
protected:
    void SetUp() override {
        ODBC_TEST_REQUIRE_DSN(GetParam(), dsn);
        dsn_ = dsn;
        ASSERT_EQ(1, odbcTestRegisterPlugins(&registry_));
        registered_ = true;
        odbc_ = PRESPsWriterHistoryPluginList_findPlugin(&registry_, WRITERHISTORY_ODBC_PLUGIN_NAME);
        memory_ = PRESPsWriterHistoryPluginList_findPlugin(&registry_, WRITERHISTORY_MEMORY_PLUGIN_NAME);
        ASSERT_NE(nullptr, odbc_);
        ASSERT_NE(nullptr, memory_);
        clock_.clock.getTime = OdbcTestClock_getTime;
    }
    void TearDown() override {
        if (registered_) {
            PRESPsWriterHistoryPluginList_delete(&registry_);
        }
    }

    WriterHistoryProperty property(const ModelConfig &c) {
        encapsulation_.encapsulationId = 1;
        WriterHistoryProperty p{};
        p.samples = {4, c.maxSamples, -1};
        p.instances = {4, c.maxInstances, -1};
        p.maxSamplesPerInstance = c.maxSamplesPerInstance;
        p.instanceHashBuckets = 16;
        p.deadlinePeriod = msOrInfinite(c.deadlineMs);
        p.historyKind = c.historyKind;
        p.historyDepth = c.depth;
        p.durabilityKind = 1;  // transient local: acknowledged samples stay until room is needed
        p.lifespan = QAVClockTime_INFINITE;
        p.inlineQosMaxSize = 124;
        p.inlineQosAlignment = 4;
        p.sessionCount = 1;
        p.nonCacheableSessionIds = &noSession_;
        p.batchDataAlignment = 4;
        p.batchMetaDataAlignment = 4;
        p.initialBatches = 2;
        p.maxBatches = -1;
        p.reserved = -1;
        p.encapsulationCount = 1;
        p.encapsulations = &encapsulation_;
        p.maxSampleSizes = &sampleSize_;
        p.maxKeySizes = &keySize_;
        p.instanceReplacement = c.instanceReplacement;
        p.replaceEmptyInstances = c.replaceEmptyInstances;
        return p;
    }

    static std::vector<int64_t> memoryStored(WriterHistoryPluginHistory *history) {
        std::vector<int64_t> numbers;
        WriterHistoryMemoryHistory *h = WriterHistoryMemoryPlugin_historyOf(history);
        for (REDAInlineListNode *node = REDAInlineList_getFirst(&h->entries); node != nullptr;
             node = REDAInlineListNode_getNext(node)) {
            numbers.push_back(snValue(WriterHistoryMemoryEntry_ofHistoryNode(node)->sn));
        }
        return numbers;
    }

    // What the WS table holds: the durable truth, not the history's memory of it.
    static std::vector<int64_t> odbcStored(WriterHistoryPluginHistory *history) {
        WriterHistoryOdbcHistory *h = static_cast<WriterHistoryOdbcHistory *>(history);
        const DLDRIVEROdbc &odbc = h->connection->driver;
        const std::string sql = std::string("SELECT sn_low FROM WS") + h->id + " ORDER BY sn_high, sn_low";
        std::vector<int64_t> numbers;
        long long value = 0;
        SQLLEN indicator = 0;
        EXPECT_TRUE(SQL_SUCCEEDED(odbc.SQLExecDirect(h->hStmt, (SQLCHAR *)sql.c_str(), SQL_NTS))) << sql;
        odbc.SQLBindCol(h->hStmt, 1, SQL_C_SBIGINT, &value, 0, &indicator);
        while (SQL_SUCCEEDED(odbc.SQLFetch(h->hStmt))) {
            numbers.push_back(value);
        }
        odbc.SQLFreeStmt(h->hStmt, SQL_UNBIND);
        odbc.SQLFreeStmt(h->hStmt, SQL_CLOSE);
        return numbers;
    }

    // Runs one seed of one configuration; false at the first step where the two differ.
    bool run(const ModelConfig &config, uint32_t seed, int steps, uint32_t objectId) {
        std::mt19937 random(seed);
        const auto next = [&](int i, const ModelSide &model, Step *step) {
            if (i >= steps) {
                return false;
            }
            REDASequenceNumber nextSn = {};
            const int32_t all = WRITERHISTORY_SESSION_ALL;
            memory_->getNextSn(memory_, &nextSn, model.history(), 1, &all);
            *step = randomStep(random, snValue(nextSn), memoryStored(model.history()), config.deadlineMs >= 0);
            if (step->op == Op::MakeReclaimable) {
                // Samples are made reclaimable one by one from the oldest that is not, as a
                // best-effort asynchronous publication completes them; with none left, a number
                // neither stores is "not found" to the in-memory history and nothing to change to
                // the durable one, so it is looked up instead.
                REDASequenceNumber oldest = {};
                QAVClockTime expiry = {};
                memory_->getFirstNonReclaimableSn(memory_, &oldest, &expiry, model.history(), 1, &all);
                step->argument = static_cast<int>(snValue(oldest));
                if (snValue(oldest) >= snValue(nextSn)) {
                    step->op = Op::FindSample;
                }
            }
            return true;
        };
        std::ostringstream label;
        label << "seed " << seed;
        return drive(config, seed, objectId, label.str(), next);
    }

    // Runs a fixed list of steps; false at the first step where the two differ.
    bool runScript(const ModelConfig &config, const std::vector<Step> &script, uint32_t objectId) {
        const auto next = [&](int i, const ModelSide &, Step *step) {
            if (i >= static_cast<int>(script.size())) {
                return false;
            }
            *step = script[static_cast<size_t>(i)];
            return true;
        };
        return drive(config, 0x5C, objectId, "script", next);
    }

    // Both histories made with one configuration take the steps `next` gives, each compared.
    template <typename Next>
    bool drive(const ModelConfig &config, uint32_t appId, uint32_t objectId, const std::string &label,
               Next next) {
        const WriterHistoryProperty p = property(config);
        MIGGuid guid = {};
        guid.prefix.hostId = 0x3073;
        guid.prefix.appId = appId;
        guid.objectId = objectId;
        // The tables stay for a restart (restore 0 first drops what an earlier run left), and go
        // with a last history made only to drop them.
        WriterHistoryAttribute odbcAttributes[] = {{"dsn", dsn_},
                                                   {"cleanup_on_destroy", "0"},
                                                   {"restore", "0"},
                                                   {"in_memory_state", config.inMemoryState}};
        const WriterHistoryAttributeSeq odbcSeq = {4, 4, odbcAttributes};
        WriterHistoryAttribute restartAttributes[] = {{"dsn", dsn_},
                                                      {"cleanup_on_destroy", "0"},
                                                      {"restore", "1"},
                                                      {"in_memory_state", config.inMemoryState}};
        const WriterHistoryAttributeSeq restartSeq = {4, 4, restartAttributes};
        WriterHistoryAttribute dropAttributes[] = {{"dsn", dsn_},
                                                   {"cleanup_on_destroy", "1"},
                                                   {"restore", "0"},
                                                   {"in_memory_state", config.inMemoryState}};
        const WriterHistoryAttributeSeq dropSeq = {4, 4, dropAttributes};
        const WriterHistoryAttributeSeq noAttributes = {0, 0, nullptr};
        clock_.now = {100, 0};
        ModelSide model("memory", memory_);
        ModelSide durable("odbc", odbc_);
        if (model.create(p, guid, noAttributes, &clock_.clock, &registry_) != 0 ||
            durable.create(p, guid, odbcSeq, &clock_.clock, &registry_) != 0) {
            ADD_FAILURE() << config.name << ": a history could not be created";
            return false;
        }
        durable.setRestartAttributes(&restartSeq, &dropSeq);
        std::vector<Step> done;
        Step step = {};
        for (int i = 0; next(i, model, &step); ++i) {
            done.push_back(step);
            // Every step is a millisecond later, so alive and dispose times order the instances.
            clock_.now.frac += 0x418937;
            Answer expected, actual;
            expected.code = model.apply(step, clock_.now);
            // The in-memory history tells a full instance (13) from a full history; the durable
            // one answers 3 for both, as the driver treats them alike.
            if (expected.code == WRITERHISTORY_RETCODE_INSTANCE_HISTORY_FULL) {
                expected.code = WRITERHISTORY_RETCODE_HISTORY_FULL;
            }
            actual.code = durable.apply(step, clock_.now);
            model.observe(&expected, WriterHistoryMemoryPlugin_historyOf(model.history())->instanceCount,
                          memoryStored(model.history()));
            durable.observe(&actual,
                            static_cast<int32_t>(
                                static_cast<WriterHistoryOdbcHistory *>(durable.history())->instanceCount),
                            odbcStored(durable.history()));
            if (!(expected == actual)) {
                std::ostringstream trace;
                for (const Step &s : done) {
                    trace << "  " << opName(s.op) << ' ' << s.argument << '\n';
                }
                ADD_FAILURE() << config.name << " on " << GetParam() << ", " << label << ", step " << i + 1
                              << ":\n"
                              << trace.str() << "memory: " << describe(expected)
                              << "\nodbc:   " << describe(actual);
                return false;
            }
        }
        return true;
    }

    const char *dsn_ = nullptr;
    PRESPsWriterHistoryPluginList registry_{};
    bool registered_ = false;
    WriterHistoryPlugin *odbc_ = nullptr;
    WriterHistoryPlugin *memory_ = nullptr;
    OdbcTestClock clock_{};
    PRESPsServiceEncapsulationInfo encapsulation_{};
    WriterHistorySizeAndAlignment sampleSize_ = {64, 4};
    WriterHistorySizeAndAlignment keySize_ = {20, 4};
    int32_t noSession_ = 0;
};

// Room is made only inside an instance: by the depth of keep-last, by the per-instance limit of
// keep-all. The sample limit of the history is left unbounded because there the two histories
// choose different samples by design: the in-memory one gives up the new sample's own instance's
// oldest acknowledged sample first, the durable one the oldest acknowledged sample of the whole
// table (its scan from scanStartSn). With a limit of instances the durable history runs with its
// in-memory state: without it, its table does not tell an instance registered again after its
// dispose (the in-memory history's alive instance, disposed still) from a disposed one, so the
// replacement of such an instance parts by design (the scripted test below covers the table's
// choices). Restarts are left out with the limit (deadlines on): a restored history's times of
// instances start again, and so does the order in which they are replaced. Without in-memory
// state the durable history makes no room inside an instance under keep-all (it would have to
// walk the instance's rows), so keep-all runs with in-memory state only.
const ModelConfig MODEL_CONFIGS[] = {
    {"keep-last 2", WRITERHISTORY_HISTORY_KIND_KEEP_LAST, 2, -1, -1, -1, WRITERHISTORY_REPLACE_UNREGISTERED,
     -1, "1", 0},
    {"keep-all, 3 per instance", WRITERHISTORY_HISTORY_KIND_KEEP_ALL, 1, -1, -1, 3,
     WRITERHISTORY_REPLACE_UNREGISTERED, -1, "1", 0},
    {"keep-last 3, deadline 10 ms", WRITERHISTORY_HISTORY_KIND_KEEP_LAST, 3, -1, -1, -1,
     WRITERHISTORY_REPLACE_UNREGISTERED, 10, "1", 0},
    {"keep-last 2, no in-memory state", WRITERHISTORY_HISTORY_KIND_KEEP_LAST, 2, -1, -1, -1,
     WRITERHISTORY_REPLACE_UNREGISTERED, -1, "0", 0},
    {"keep-last 3, deadline 10 ms, no in-memory state", WRITERHISTORY_HISTORY_KIND_KEEP_LAST, 3, -1, -1, -1,
     WRITERHISTORY_REPLACE_UNREGISTERED, 10, "0", 0},
    {"keep-all, 3 instances, alive or disposed replaced, deadline 10 ms", WRITERHISTORY_HISTORY_KIND_KEEP_ALL,
     1, -1, 3, -1, WRITERHISTORY_REPLACE_ALIVE_OR_DISPOSED, 10, "1", 0},
    {"keep-last 2, 3 instances, alive replaced, empty ones first, deadline 10 ms",
     WRITERHISTORY_HISTORY_KIND_KEEP_LAST, 2, -1, 3, -1, WRITERHISTORY_REPLACE_ALIVE, 10, "1", 1},
};

TEST_P(OdbcHistoryModelTest, GivesTheAnswersOfTheInMemoryHistoryAtEveryStep) {
    std::vector<uint32_t> seeds;
    seedsFromEnvironment(&seeds);
    uint32_t objectId = 0x300;
    for (const ModelConfig &config : MODEL_CONFIGS) {
        for (uint32_t seed : seeds) {
            printf("model %s on %s: seed %u\n", config.name, GetParam(), seed);
            if (!run(config, seed, 40, ++objectId)) {
                break;
            }
        }
    }
}

// A history full of instances makes room for a new one as the in-memory history does: an
// unregistered instance whose samples every reader has goes first (an empty one first of all when
// empty instances may be replaced), then the instance the replacement kind names, and only the
// instance that goes loses its samples; a new instance that finds no room is refused and keeps
// nothing of the others from being stored. Five instances at most, every sample acknowledged
// after its write (no reader is matched) unless said; the late reader's view (the walk from the
// oldest) closes each script.
std::vector<Step> roomScript(int which) {
    std::vector<Step> s;
    const auto write = [&](Op op, int key, bool acknowledged = true) {
        s.push_back({op, key});
        if (acknowledged) {
            s.push_back({Op::Acknowledge, 0});
        }
    };
    if (which == 0) {
        // Written twice each, one disposed, one unregistered, then three new ones; then a dispose
        // of every key, which replaces instances in turn.
        for (int round = 0; round < 2; ++round) {
            for (int k = 0; k < 5; ++k) {
                write(Op::Write, k);
            }
        }
        write(Op::Dispose, 1);
        write(Op::Unregister, 2);
        for (int k = 5; k < 8; ++k) {
            write(Op::Write, k);
        }
        for (int k = 0; k < 8; ++k) {
            write(Op::Dispose, k);
        }
    } else {
        // Two registered without a sample (empty), one disposed, one whose sample waits for its
        // acknowledgement, one unregistered; new instances until none may come, then all
        // acknowledged and more.
        s.push_back({Op::Register, 0});
        s.push_back({Op::Register, 1});
        write(Op::Write, 2);
        write(Op::Dispose, 2);
        write(Op::Write, 3, false);
        write(Op::Write, 4);
        write(Op::Unregister, 4);
        for (int k = 5; k < 9; ++k) {
            write(Op::Write, k, false);
        }
        s.push_back({Op::Acknowledge, 0});
        write(Op::Write, 9);
        write(Op::Dispose, 5);
        write(Op::Write, 10);
    }
    s.push_back({Op::Walk, 0});
    return s;
}

TEST_P(OdbcHistoryModelTest, MakesRoomForANewInstanceAsTheInMemoryHistoryDoes) {
    const int32_t KEEP_ALL = WRITERHISTORY_HISTORY_KIND_KEEP_ALL;
    const int32_t KEEP_LAST = WRITERHISTORY_HISTORY_KIND_KEEP_LAST;
    // Every replacement kind, with and without empty instances replaced first, keep-all and
    // keep-last 1, with and without in-memory state: each kind meets each of the other three
    // choices both ways.
    const struct {
        const char *name;
        int32_t replacement;
        int32_t replaceEmpty;
        int32_t historyKind;
        const char *inMemoryState;
    } cases[] = {
        {"unregistered", WRITERHISTORY_REPLACE_UNREGISTERED, 0, KEEP_ALL, "1"},
        {"unregistered, no in-memory state", WRITERHISTORY_REPLACE_UNREGISTERED, 0, KEEP_ALL, "0"},
        {"unregistered, empty first, keep-last", WRITERHISTORY_REPLACE_UNREGISTERED, 1, KEEP_LAST, "1"},
        {"unregistered, empty first, no in-memory state", WRITERHISTORY_REPLACE_UNREGISTERED, 1, KEEP_ALL,
         "0"},
        {"alive", WRITERHISTORY_REPLACE_ALIVE, 0, KEEP_ALL, "1"},
        {"alive, empty first, keep-last, no in-memory state", WRITERHISTORY_REPLACE_ALIVE, 1, KEEP_LAST, "0"},
        {"disposed, no in-memory state", WRITERHISTORY_REPLACE_DISPOSED, 0, KEEP_ALL, "0"},
        {"disposed, empty first, keep-last", WRITERHISTORY_REPLACE_DISPOSED, 1, KEEP_LAST, "1"},
        {"alive then disposed, keep-last", WRITERHISTORY_REPLACE_ALIVE_THEN_DISPOSED, 0, KEEP_LAST, "1"},
        {"alive then disposed, empty first, no in-memory state", WRITERHISTORY_REPLACE_ALIVE_THEN_DISPOSED, 1,
         KEEP_ALL, "0"},
        {"disposed then alive, keep-last, no in-memory state", WRITERHISTORY_REPLACE_DISPOSED_THEN_ALIVE, 0,
         KEEP_LAST, "0"},
        {"disposed then alive, empty first", WRITERHISTORY_REPLACE_DISPOSED_THEN_ALIVE, 1, KEEP_ALL, "1"},
        {"alive or disposed", WRITERHISTORY_REPLACE_ALIVE_OR_DISPOSED, 0, KEEP_ALL, "1"},
        {"alive or disposed, empty first, keep-last, no in-memory state",
         WRITERHISTORY_REPLACE_ALIVE_OR_DISPOSED, 1, KEEP_LAST, "0"},
    };
    uint32_t objectId = 0x600;
    for (const auto &c : cases) {
        const ModelConfig config = {c.name, c.historyKind, 1, -1, 5, -1, c.replacement, -1, c.inMemoryState,
                                    c.replaceEmpty};
        for (int script = 0; script < 2; ++script) {
            EXPECT_TRUE(runScript(config, roomScript(script), ++objectId)) << c.name << ", script " << script;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Sources, OdbcHistoryModelTest, ::testing::ValuesIn(ODBC_TEST_DSN_VARIABLES));

}  // namespace
