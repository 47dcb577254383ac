/*
 * Lets tests drive a writer history through its plug-in table with a fake driver and a clock they
 * move by hand. The fakes find their FakeDriver through listenerData or through the allocator
 * pointer, count or record their calls, and obey the switches a test sets on the driver. A test
 * changes property and driver first, then calls create(); from there the wrappers pass the clock's
 * current time where an operation needs one. Those that add, return or acknowledge samples end in
 * checkCounts(), which recomputes the history's counters from its lists. Added samples land in the
 * shared count and samples, where returnLast() picks them up.
 */
#include "writer_history/tests/memory_history_fixture.h"

#include <algorithm>
#include <cstring>

namespace whtest {

namespace {

FakeDriver *driverOf(WriterHistoryCallbacks *callbacks) {
    return static_cast<FakeDriver *>(callbacks->listenerData);
}

// The cast is valid only while the QAVClock is the first member of ManualClock, because the
// history is given the address of that member. The result 1 means success, unlike the plug-in's
// codes, where 0 does.
int ManualClock_getTime(QAVClock *clock, QAVClockTime *outTime) {
    *outTime = reinterpret_cast<ManualClock *>(clock)->now;
    return 1;
}

// Returns the driver itself as the allocator, so the buffer functions can cast it back, or null
// when the pool could not be made. The driver has room for one pool, so it serves one live history
// at a time.
void *Fake_createBufferPool(WriterHistoryCallbacks *callbacks, int32_t bufferSize, int32_t alignment,
                            int32_t initialCount) {
    FakeDriver *driver = driverOf(callbacks);
    REDAFastBufferPoolProperty property = REDAFastBufferPoolProperty_DEFAULT;
    property.growth.initial = initialCount < 1 ? 1 : initialCount;
    // Sizes and initial counts below 1 are raised to 1, so the pool is not asked for empty
    // buffers.
    driver->bufferSize = bufferSize < 1 ? 1 : bufferSize;
    driver->bufferPool = REDAFastBufferPool_new(driver->bufferSize, alignment, &property);
    return driver->bufferPool != nullptr ? driver : nullptr;
}

void Fake_destroyBufferPool(void *allocator) {
    FakeDriver *driver = static_cast<FakeDriver *>(allocator);
    REDAFastBufferPool_delete(driver->bufferPool);
    // Cleared so that a test can tell from a null pool that the history gave its allocator back.
    driver->bufferPool = nullptr;
}

// Returns 0 only for a missing allocator. Running out of buffers still returns 1 and shows as a
// null pointer with length 0, so a caller has to look at the buffer too.
int Fake_getBuffer(void *allocator, WriterHistoryBuffer *buffer, uint16_t, const void *) {
    FakeDriver *driver = static_cast<FakeDriver *>(allocator);
    if (driver == nullptr) {
        return 0;
    }
    // Recorded before the length is overwritten below: it is the requested size on entry and the
    // granted size on return.
    driver->requestedLengths.push_back(buffer->length);
    if (driver->buffersExhausted) {
        buffer->length = 0;
        buffer->pointer = nullptr;
        return 1;
    }
    buffer->pointer = static_cast<char *>(REDAFastBufferPool_getBuffer(driver->bufferPool));
    // The granted length is the pool's full buffer size, whatever was requested.
    buffer->length = buffer->pointer != nullptr ? driver->bufferSize : 0;
    if (buffer->pointer != nullptr) {
        ++driver->buffersOut;
    }
    return 1;
}

void Fake_returnBuffer(void *allocator, WriterHistoryBuffer *buffer, uint16_t) {
    FakeDriver *driver = static_cast<FakeDriver *>(allocator);
    REDAFastBufferPool_returnBuffer(driver->bufferPool, buffer->pointer);
    --driver->buffersOut;
}

// The call is counted and the instance linked before the simulated failure, so a test sees the
// attempt even when the result is 2.
int32_t Fake_initializeSample(WriterHistoryCallbacks *callbacks, WriterHistorySample *sample,
                              WriterHistoryInstance *instance, int32_t, int32_t, const void *, const void *) {
    FakeDriver *driver = driverOf(callbacks);
    ++driver->initializeSampleCalls;
    sample->instance = instance;
    if (driver->failInitializeSample) {
        return 2;
    }
    // Serializes the sample's number as its data, shortening the buffer to it as a driver does.
    WriterHistoryBuffer *buffer =
        sample->serializedData != nullptr ? &sample->serializedData[0].buffer : nullptr;
    // Only the first encapsulation's buffer is filled. The length is noted before it shrinks to 8
    // bytes, so a 64-byte buffer is recorded as 64 and handed on as 8. The copy does not check the
    // length, so buffers must hold at least 8 bytes.
    if (driver->serializeSn && buffer != nullptr && buffer->pointer != nullptr) {
        driver->lengthsFilled.push_back(buffer->length);
        const int64_t sn = value(sample->sn);
        memcpy(buffer->pointer, &sn, sizeof(sn));
        buffer->length = (int32_t)sizeof(sn);
    }
    return 0;
}

int32_t Fake_finalizeSample(WriterHistoryCallbacks *callbacks, WriterHistorySample *) {
    ++driverOf(callbacks)->finalizeSampleCalls;
    return 0;
}

int32_t Fake_initializeInstance(WriterHistoryCallbacks *callbacks, WriterHistoryInstance *, int32_t,
                                const void *) {
    ++driverOf(callbacks)->initializeInstanceCalls;
    return 0;
}

int32_t Fake_finalizeInstance(WriterHistoryCallbacks *callbacks, WriterHistoryInstance *) {
    ++driverOf(callbacks)->finalizeInstanceCalls;
    return 0;
}

int32_t Fake_closeBatch(WriterHistoryCallbacks *callbacks) {
    ++driverOf(callbacks)->closeBatchCalls;
    return 0;
}

int32_t Fake_finalizeBatchSample(WriterHistoryCallbacks *callbacks, WriterHistorySample *,
                                 WriterHistoryBatchSampleInfo *, int32_t count) {
    // One element per call, so tests check both how many cuts happened and how large each was: {3}
    // is one cut of three samples.
    driverOf(callbacks)->finalizedBatchCounts.push_back(count);
    return 0;
}

int32_t Fake_evaluateSample(WriterHistoryCallbacks *callbacks, const void *, int32_t session,
                            int32_t *acceptedOut, int32_t *cacheableOut) {
    FakeDriver *driver = driverOf(callbacks);
    ++driver->evaluateCalls;
    // A session without an entry in the map is accepted and cacheable. An entry holds the accepted
    // flag first and the cacheable flag second.
    auto found = driver->acceptance.find(session);
    *acceptedOut = found != driver->acceptance.end() ? found->second.first : 1;
    *cacheableOut = found != driver->acceptance.end() ? found->second.second : 1;
    return 0;
}

int32_t Fake_onRemoveSample(WriterHistoryCallbacks *callbacks, const WriterHistoryBuffer *cookie) {
    // Copies the bytes by length, so the record outlives the history's buffer and the cookie needs
    // no terminating zero.
    driverOf(callbacks)->removedCookies.emplace_back(cookie->pointer, (size_t)cookie->length);
    return 0;
}

int32_t Fake_onReplaceInstance(WriterHistoryCallbacks *callbacks, const MIGKeyHash *keyHash) {
    FakeDriver *driver = driverOf(callbacks);
    // Recorded before the hook runs, so a hook can already see its own key in the list.
    driver->replacedKeys.push_back(keyNumber(*keyHash));
    if (driver->onReplace) {
        driver->onReplace(*keyHash);
    }
    return 0;
}

}  // namespace

void FakeDriver_install(WriterHistoryCallbacks *callbacks, FakeDriver *driver) {
    callbacks->listenerData = driver;
    callbacks->createBufferPool = Fake_createBufferPool;
    callbacks->destroyBufferPool = Fake_destroyBufferPool;
    callbacks->getBuffer = Fake_getBuffer;
    callbacks->returnBuffer = Fake_returnBuffer;
    callbacks->initializeSample = Fake_initializeSample;
    callbacks->finalizeSample = Fake_finalizeSample;
    callbacks->initializeInstance = Fake_initializeInstance;
    callbacks->finalizeInstance = Fake_finalizeInstance;
    callbacks->closeBatch = Fake_closeBatch;
    callbacks->finalizeBatchSample = Fake_finalizeBatchSample;
    // Left null by default, so a history runs without a filter; tryCreate() fills it in when the
    // driver's evaluate switch is set.
    callbacks->evaluateSample = nullptr;
    callbacks->onRemoveSample = Fake_onRemoveSample;
    callbacks->onReplaceInstance = Fake_onReplaceInstance;
    callbacks->interchangeableBuffers = 0;
}

// Gives other test code access to the filter, whose own function is local to this namespace block.
int32_t FakeDriver_evaluateSample(WriterHistoryCallbacks *callbacks, const void *userSample, int32_t session,
                                  int32_t *acceptedOut, int32_t *cacheableOut) {
    return Fake_evaluateSample(callbacks, userSample, session, acceptedOut, cacheableOut);
}

// Sets a small keyed, volatile, keep-last history of depth 1 with one session, unlimited samples
// and instances, and no lifespan or deadline. The property points at the fixture's arrays, so a
// test can change their elements as well up to creation.
MemoryHistoryTest::MemoryHistoryTest() {
    clock.clock.getTime = ManualClock_getTime;
    clock.now = ms(1000);
    encapsulations[0].encapsulationId = 1;
    encapsulations[0].returnMode = 1;
    encapsulations[1].encapsulationId = 0;
    encapsulations[1].returnMode = 1;
    maxSampleSizes[0] = {64, 4};
    maxSampleSizes[1] = {64, 4};
    maxKeySizes[0] = {20, 4};
    maxKeySizes[1] = {20, 4};

    property.keyless = 0;
    property.samples = {4, -1, -1};
    property.instances = {4, -1, -1};
    property.maxSamplesPerInstance = -1;
    property.instanceHashBuckets = 16;
    property.deadlinePeriod = QAVClockTime_INFINITE;
    property.historyKind = WRITERHISTORY_HISTORY_KIND_KEEP_LAST;
    property.historyDepth = 1;
    property.durabilityKind = WRITERHISTORY_DURABILITY_KIND_VOLATILE;
    property.lifespan = QAVClockTime_INFINITE;
    property.inlineQosMaxSize = 124;
    property.inlineQosAlignment = 4;
    property.minSampleKeepDuration = QAVClockTime_ZERO;
    property.maxSampleKeepDuration = QAVClockTime_ZERO;
    property.sessionCount = 1;
    property.nonCacheableSessionIds = nonCacheable;
    property.batchDataAlignment = 4;
    property.batchMetaDataAlignment = 4;
    property.initialBatches = 2;
    property.maxBatches = -1;
    property.reserved = -1;
    property.sourceTimestampTolerance = QAVClockTime_ZERO;
    // Both encapsulation slots are filled above but only the first is used; a test gets the second
    // by raising this count to 2.
    property.encapsulationCount = 1;
    property.encapsulations = encapsulations;
    property.maxSampleSizes = maxSampleSizes;
    property.maxKeySizes = maxKeySizes;
    property.cookieMaxLength = 16;

    FakeDriver_install(&callbacks, &driver);

    EXPECT_EQ(0, VORN_WriterHistory_MemoryPlugin_create(&plugin));
}

// The history goes before the plug-in that made it. The buffer check comes last because
// outstanding loans may keep buffers until the history is destroyed.
MemoryHistoryTest::~MemoryHistoryTest() {
    destroy();
    if (plugin != nullptr) {
        EXPECT_EQ(0, plugin->destroy(plugin));
    }
    // Every data buffer the history drew went back by the end.
    EXPECT_EQ(0, driver.buffersOut);
}

// Hands back the raw code without expectations, so tests can provoke a failing creation. The
// driver's evaluate switch is read here, so it must be set beforehand.
int32_t MemoryHistoryTest::tryCreate() {
    if (driver.evaluate) {
        callbacks.evaluateSample = Fake_evaluateSample;
    }
    MIGGuid guid{};
    return plugin->createHistory(plugin, &history, &property, &callbacks, &guid, nullptr, &clock.clock,
                                 nullptr);
}

// A failed ASSERT leaves only this function, which is why tests wrap the call in
// ASSERT_NO_FATAL_FAILURE.
void MemoryHistoryTest::create() {
    ASSERT_EQ(0, tryCreate());
    ASSERT_NE(nullptr, history);
    checkCounts();
}

void MemoryHistoryTest::destroy() {
    if (history != nullptr) {
        EXPECT_EQ(0, plugin->destroyHistory(plugin, history));
        // Makes a second call harmless, so a test may destroy early and the destructor can still
        // call this.
        history = nullptr;
    }
}

// Overwrites count and samples, so loans from an earlier add must be returned first or their
// pointers are lost to returnLast(). The counters are checked after a refused add as well, since a
// failure must leave them consistent.
int32_t MemoryHistoryTest::add(int32_t kind, uint32_t k, bool noUserSample, const WriterHistoryBuffer *cookie,
                               const QAVClockTime *sourceTimestamp, int32_t mayCreate,
                               const unsigned char *relatedIdentity) {
    const MIGKeyHash keyHash = key(k);
    const uint32_t masks[2] = {0, 0};
    const int32_t code =
        plugin->addSample(plugin, &count, samples, sessionIndices, firstSns, firstVirtualSns, history, kind,
                          &keyHash, sourceTimestamp, 0, noUserSample ? nullptr : &userSample, cookie, masks,
                          relatedIdentity, nullptr, &clock.now, mayCreate);
    checkCounts();
    return code;
}

int32_t MemoryHistoryTest::returnLoan(WriterHistorySample *sample, int32_t *reclaimedOut) {
    int32_t reclaimed = 0;
    const int32_t code = plugin->returnSampleLoan(plugin, &reclaimed, history, sample, &clock.now);
    if (reclaimedOut != nullptr) {
        *reclaimedOut = reclaimed;
    }
    checkCounts();
    return code;
}

// Returns the loans of the latest add or flush and combines their results: the output is nonzero
// if at least one return reclaimed something. Resetting count makes a repeated call do nothing
// instead of returning a loan twice.
void MemoryHistoryTest::returnLast(int32_t *reclaimedOut) {
    int32_t any = 0;
    for (int32_t i = 0; i < count; ++i) {
        int32_t reclaimed = 0;
        EXPECT_EQ(0, returnLoan(samples[i], &reclaimed));
        any |= reclaimed;
    }
    count = 0;
    if (reclaimedOut != nullptr) {
        *reclaimedOut = any;
    }
}

// The number is the first one still needed, so below = 3 acknowledges 1 and 2 and leaves 3
// waiting.
int32_t MemoryHistoryTest::acknowledge(int32_t session, int64_t below, int32_t *reclaimedOut) {
    int32_t reclaimed = 0;
    REDASequenceNumber firstVirtual;
    const REDASequenceNumber number = sn(below);
    const int32_t code = plugin->changeFirstNonReclaimableSn(plugin, &reclaimed, &firstVirtual, history,
                                                             session, &number, &clock.now);
    if (reclaimedOut != nullptr) {
        *reclaimedOut = reclaimed;
    }
    checkCounts();
    return code;
}

int64_t MemoryHistoryTest::firstAvailable(int32_t session) {
    REDASequenceNumber first;
    REDASequenceNumber firstVirtual;
    EXPECT_EQ(0, plugin->getFirstAvailableSn(plugin, &first, &firstVirtual, history, 1, &session));
    return value(first);
}

int64_t MemoryHistoryTest::lastAvailable(int32_t session) {
    REDASequenceNumber last;
    EXPECT_EQ(0, plugin->getLastAvailableSn(plugin, &last, history, 1, &session));
    return value(last);
}

int32_t MemoryHistoryTest::nonReclaimable(int32_t session) {
    // Starts at -1 so that an output left unwritten cannot pass for a count of 0.
    int32_t counted = -1;
    EXPECT_EQ(0, plugin->getNonReclaimableSamplesCount(plugin, &counted, history, 1, &session));
    return counted;
}

int32_t MemoryHistoryTest::findInstance(uint32_t k, WriterHistoryInstance **instanceOut,
                                        int32_t withoutLoan) {
    const MIGKeyHash keyHash = key(k);
    WriterHistoryInstance *instance = nullptr;
    const int32_t code = plugin->findInstance(plugin, &instance, history, &keyHash, withoutLoan);
    if (instanceOut != nullptr) {
        *instanceOut = instance;
    }
    return code;
}

// Skips the return code; since the pointer starts as null, a lookup that sets nothing yields null.
// The cast relies on the public instance being the first member of the memory instance.
WriterHistoryMemoryInstance *MemoryHistoryTest::instanceOf(uint32_t k) {
    WriterHistoryInstance *instance = nullptr;
    findInstance(k, &instance, 1);
    return reinterpret_cast<WriterHistoryMemoryInstance *>(instance);
}

// Lists the session's own numbers, one per sample, so a batch appears once however many samples it
// carries.
std::vector<int64_t> MemoryHistoryTest::sessionSns(int32_t session) {
    std::vector<int64_t> numbers;
    const REDASkiplist *list = &memory()->sessionManager->sessions[session].samples;
    for (REDASkiplistNode *node = REDASkiplist_getFirstNode(list); node != nullptr;
         node = REDASkiplistNode_getNext(node)) {
        numbers.push_back(value(static_cast<WriterHistorySample *>(node->userData)->sn));
    }
    return numbers;
}

// Gives each listed entry's starting number. A batch entry of several samples shows only its
// oldest, and entries held just by a loan are in another list and do not appear.
std::vector<int64_t> MemoryHistoryTest::entrySns() {
    std::vector<int64_t> numbers;
    for (REDAInlineListNode *node = REDAInlineList_getFirst(&memory()->entries); node != nullptr;
         node = REDAInlineListNode_getNext(node)) {
        numbers.push_back(value(WriterHistoryMemoryEntry_ofHistoryNode(node)->sn));
    }
    return numbers;
}

// Recounts everything from the lists and compares it with the stored counters, so a missed update
// shows at the operation that caused it. The ASSERTs guard pointers used right after them and end
// the check early.
void MemoryHistoryTest::checkCounts() {
    if (history == nullptr) {
        return;
    }
    WriterHistoryMemoryHistory *h = memory();
    WriterHistorySessionManager *manager = h->sessionManager;
    std::map<const WriterHistoryMemoryInstance *, std::pair<int32_t, int32_t>>
        perInstance;  // {samples, non-reclaimable}
    int32_t samplesHeld = 0;
    int32_t nonReclaimableSamples = 0;
    for (REDAInlineListNode *node = REDAInlineList_getFirst(&h->entries); node != nullptr;
         node = REDAInlineListNode_getNext(node)) {
        const WriterHistoryMemoryEntry *entry = WriterHistoryMemoryEntry_ofHistoryNode(node);
        ASSERT_EQ(0, entry->removed) << "a listed entry is not removed";
        int32_t waiting = 0;
        for (int32_t i = 0; i < entry->sessionSampleCount; ++i) {
            const WriterHistorySample *sample = entry->sessionSamples[i].sample;
            ASSERT_NE(nullptr, sample) << "a listed entry keeps every session sample";
            // Each session sample stores its position in the sample's entries array, and that slot
            // must point back to the entry. A batch sample has several entries, so the position is
            // needed to find the right one.
            ASSERT_EQ(entry, sample->entries[entry->sessionSamples[i].position]) << "links agree both ways";
            waiting += WriterHistorySample_isReclaimable(sample) ? 0 : 1;
        }
        EXPECT_EQ(waiting, entry->nonReclaimableSessions) << "entry " << value(entry->sn);
        // This entry is embedded in the history and may be listed like the others, but its samples
        // are not part of the counters. Its links and waiting sessions are still checked above.
        if (entry == &h->coherentEndEntry) {
            continue;
        }
        samplesHeld += entry->sampleCount;
        // An end marker counts as a held sample but not as one waiting for acknowledgment. A batch
        // of 2 and 1 samples plus a marker thus holds 4 and has 3 waiting.
        if (entry->kind != WRITERHISTORY_SAMPLE_KIND_END_COHERENT_SET && entry->nonReclaimableSessions > 0) {
            nonReclaimableSamples += entry->sampleCount;
        }
        if (entry->instance != nullptr) {
            auto &counts = perInstance[entry->instance];
            counts.first += entry->sampleCount;
            if (entry->nonReclaimableSessions > 0) {
                counts.second += entry->sampleCount;
            }
        }
    }
    // Entries already removed but still on loan count towards the history's samples, yet not
    // towards their instance, so perInstance is left alone here.
    for (REDAInlineListNode *node = REDAInlineList_getFirst(&h->heldEntries); node != nullptr;
         node = REDAInlineListNode_getNext(node)) {
        const WriterHistoryMemoryEntry *entry = WriterHistoryMemoryEntry_ofHistoryNode(node);
        EXPECT_EQ(1, entry->removed);
        EXPECT_TRUE(WriterHistoryMemoryEntry_isLoaned(entry)) << "a held entry is held by a loan";
        samplesHeld += entry->sampleCount;
    }
    EXPECT_EQ(samplesHeld, h->sampleCount) << "history samples";
    EXPECT_EQ(h->sampleCount, h->statistics->sampleCount);
    EXPECT_EQ(nonReclaimableSamples, h->nonReclaimableCount) << "history non-reclaimable samples";

    int32_t indexed = 0;
    // Walks every bucket of the index instead of the entries, so instances without samples are
    // covered too.
    for (int32_t b = 0; b < h->instances->bucketCount; ++b) {
        for (REDASkiplistNode *node = REDASkiplist_getFirstNode(&h->instances->buckets[b]); node != nullptr;
             node = REDASkiplistNode_getNext(node)) {
            const WriterHistoryMemoryInstance *instance =
                static_cast<WriterHistoryMemoryInstance *>(node->userData);
            ++indexed;
            EXPECT_EQ(0, instance->removed);
            // Looking up an instance that has no listed entry creates a pair of zeros, which is
            // just what its counters must then hold.
            const auto counts = perInstance[instance];
            EXPECT_EQ(counts.first, instance->sampleCount)
                << "instance " << keyNumber(instance->parent.keyHash);
            EXPECT_EQ(counts.second, instance->nonReclaimableCount)
                << "instance non-reclaimable " << keyNumber(instance->parent.keyHash);
        }
    }
    EXPECT_EQ(indexed, h->instanceCount);

    for (int32_t s = 0; s < manager->sessionCount; ++s) {
        const WriterHistorySession *session = &manager->sessions[s];
        // Counts samples and not entries, so a batch waiting for acknowledgment adds 1 to its
        // session however many samples it carries. End markers are left out, as in the history's
        // count.
        int32_t waiting = 0;
        for (REDASkiplistNode *node = REDASkiplist_getFirstNode(&session->samples); node != nullptr;
             node = REDASkiplistNode_getNext(node)) {
            const WriterHistorySample *sample = static_cast<WriterHistorySample *>(node->userData);
            EXPECT_EQ(0, sample->detached);
            EXPECT_GT(sample->liveEntries, 0) << "a listed sample carries an entry";
            if (sample->kind != WRITERHISTORY_SAMPLE_KIND_END_COHERENT_SET &&
                !WriterHistorySample_isReclaimable(sample)) {
                ++waiting;
            }
        }
        EXPECT_EQ(waiting, session->nonReclaimableCount) << "session " << s;
    }
}

}  // namespace whtest
