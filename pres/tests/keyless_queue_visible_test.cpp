// Entries of the keyless reader queue becoming visible: the gates a received entry passes
// (ownership, time-based filter, source-timestamp order, content filter, directed writes), what
// committing does to the implicit instance and the history depth, and local samples.
#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

#include "platform/reda/fast_buffer_pool.h"
#include "pres/participant/content_filtered_topic.h"
#include "pres/reader/ps_reader_queue.h"
#include "pres/reader/ps_reader_queue_records.h"
#include "pres/reader/virtual_writer_list.h"
#include "pres/tests/keyless_queue_fixture.h"

namespace prestest {
namespace {

typedef PRESPsReaderQueueEntry Entry;
typedef PRESPsReaderQueueSample Sample;
typedef PRESPsReaderQueueRemoteWriterQueue Writer;

// The value that received reads as "no source timestamp". A sample given it gets
// hasSourceTimestamp 0, so a test can't use it to mean a real stamp of zero.
constexpr QAVClockTime NO_TIMESTAMP = {0, 0};

// A remote writer queue as activation leaves it, linked into the queue's writer list while the
// test runs (the queue's pools never owned it).
struct TestWriter {
    // Starts value-initialised, so next is null, as the list's tail needs, and virtualWriterRecord
    // stays null until a test that checks duplicates sets it.
    Writer writer{};
    PRESPsReaderQueue *queue = nullptr;

    // Appends the writer at the tail of the queue's list. The caller gives the strength twice,
    // here for the writer's record and in received for the entry, so a test can make the two
    // differ.
    TestWriter(PRESPsReaderQueue *q, uint32_t n, int32_t strength) : queue(q) {
        writer.writerGuid = writer.virtualWriterGuid = KeylessQueue_guid(n);
        writer.ownershipStrength = strength;
        writer.alive = 1;
        writer.lifespan = QAVClockTime_INFINITE;
        writer.prev = q->remoteWriterTail;
        (q->remoteWriterTail != nullptr ? q->remoteWriterTail->next : q->remoteWriterHead) = &writer;
        q->remoteWriterTail = &writer;
    }
    // Unlinks through whichever neighbours exist and moves head or tail where there are none, so
    // writers may go in any order. Each TestWriter is declared after its queue and so is destroyed
    // first, while the list it edits still exists.
    ~TestWriter() {
        (writer.prev != nullptr ? writer.prev->next : queue->remoteWriterHead) = writer.next;
        (writer.next != nullptr ? writer.next->prev : queue->remoteWriterTail) = writer.prev;
    }
    // The queue's list holds the address of the writer member. A copy would share its neighbours
    // without being linked, and its destructor would then edit the list a second time.
    TestWriter(const TestWriter &) = delete;
    TestWriter &operator=(const TestWriter &) = delete;
};

// Adds a further sample to an entry whose first sample is built in. It raises the allocated count
// and copies it to the statistics, but leaves countedSampleCount to received, which raises that
// for first and further samples alike. Returns null when the pool has no buffer.
Sample *newSample(PRESPsReaderQueue *q, Entry *entry) {
    auto *sample = static_cast<Sample *>(REDAFastBufferPool_getBuffer(q->samplePool));
    if (sample == nullptr) {
        return nullptr;
    }
    *sample = Sample{};
    // Has to follow the reset above, which would overwrite an initialised list head.
    REDAInlineList_init(&sample->filterMemberNodes);
    sample->data = q->typePlugin->getSample(q->endpointData, &sample->dataHandle);
    sample->hasData = 1;
    sample->entry = entry;
    sample->sampleState = PRES_NOT_READ_SAMPLE_STATE;
    // Adding at the back keeps the samples in the order of the values given, which committedValues
    // and the filters that walk an entry depend on.
    REDAInlineList_addNodeToBack(&entry->samples, &sample->node);
    ++q->allocatedSampleCount;
    q->statistics->currentSamples = q->allocatedSampleCount;
    return sample;
}

// An entry as the storing path hands it over: one sample per value, all stamped with source
// (none when zero), counted, directed to this reader.
Entry *received(KeylessQueue &queue, const Writer &writer, std::initializer_list<int32_t> values,
                QAVClockTime source = NO_TIMESTAMP, int32_t strength = 0) {
    PRESPsReaderQueue *q = queue.get();
    Entry *entry = PRESPsReaderQueue_getQueueEntry(q, nullptr, 1, 1, 1);
    if (entry == nullptr) {
        return nullptr;
    }
    entry->writerGuid = entry->virtualWriterGuid = entry->originalWriterGuid = writer.writerGuid;
    entry->writerGuidValid = 1;
    entry->directedToReader = 1;
    entry->ownershipStrength = strength;
    bool first = true;
    for (int32_t value : values) {
        Sample *sample = first ? &entry->firstSample : newSample(q, entry);
        if (sample == nullptr) {
            // Hands back the half-built entry along with the samples already linked to it. The
            // null result then reaches offer, which reports it as a test failure.
            PRESPsReaderQueue_returnQueueEntry(entry, q);
            return nullptr;
        }
        first = false;
        *static_cast<Pair *>(sample->data) = Pair{0, value};
        // A fixed size makes the byte statistics easy to check: four filtered samples must add up
        // to 32 bytes, three to 24.
        sample->serializedSize = 8;
        sample->sourceTimestamp = source;
        sample->hasSourceTimestamp = QAVClockTime_compare(&source, &NO_TIMESTAMP) != 0 ? 1 : 0;
        // Counted before the entry is offered, so a gate that drops a sample has to take it off
        // again. The tests check this by comparing countedSampleCount with what was committed.
        ++q->countedSampleCount;
    }
    return entry;
}

// Offers the entry to the queue; 1 when it became visible.
int offer(KeylessQueue &queue, Entry *entry, Writer *writer) {
    // Returns -1, which matches neither the 1 nor the 0 the tests expect, so a failed allocation
    // can't pass for an entry that a gate refused.
    if (entry == nullptr) {
        ADD_FAILURE() << "no entry to offer";
        return -1;
    }
    PRESReaderStateMask mask = 0;
    // The same clock serves as reception time and as current time, so a test sets both through
    // queue.now. The state mask is required by the call but dropped here.
    return PRESPsReaderQueue_addQueueEntryToPolled(&mask, &queue.changes, queue.get(), entry, &queue.now,
                                                   &queue.now, writer);
}

// Walks the committed entries from the head and, inside each, its sample list. The result
// therefore shows commit order first and order within the entry second, and an entry with several
// samples gives several values.
std::vector<int32_t> committedValues(const PRESPsReaderQueue *q) {
    std::vector<int32_t> out;
    for (const Entry *entry = q->committedHead; entry != nullptr; entry = entry->committedNext) {
        for (REDAInlineListNode *n = REDAInlineList_getFirst(&entry->samples); n != nullptr;
             n = REDAInlineListNode_getNext(n)) {
            out.push_back(static_cast<const Pair *>(REDAInlineListNode_getRecord<Sample>(n)->data)->value);
        }
    }
    return out;
}

// Exclusive ownership with a depth of 10, so the history limit pushes nothing out and the
// committed count reflects the ownership gate alone.
PRESPsReaderQueueProperty exclusive() {
    PRESPsReaderQueueProperty property = KeylessQueue::defaultProperty();
    property.qos.ownershipKind = 1;
    property.qos.history[2] = 10;
    return property;
}

// Each case offers A, then B, then A again. With GUIDs 5 and 3 and equal strength 5, B's sample
// shows and B becomes owner, so A's second sample is refused. With the GUIDs swapped B is refused
// and A goes on. Strength is compared first, and the GUID decides only a tie.
TEST(KeylessQueueVisible, ExclusiveOwnerIsTheStrongestThenTheLowestGuid) {
    // owner A's GUID and strength, then B's; whether B's sample shows, and then whether A's does.
    const struct {
        const char *name;
        uint32_t a;
        uint32_t b;
        int32_t strengthB;
        bool bShows;
        bool aShowsAfter;
    } cases[] = {
        {"equal strength, B's GUID lower: B takes over", 5, 3, 5, true, false},
        {"equal strength, B's GUID higher: A keeps it", 3, 5, 5, false, true},
        {"B stronger with a higher GUID", 3, 5, 6, true, false},
        {"B weaker with a lower GUID", 5, 3, 4, false, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const PRESPsReaderQueueProperty property = exclusive();
        KeylessQueue queue(&property);
        ASSERT_NE(queue.get(), nullptr);
        TestWriter a(queue.get(), c.a, 5);
        TestWriter b(queue.get(), c.b, c.strengthB);
        ASSERT_EQ(offer(queue, received(queue, a.writer, {1}, NO_TIMESTAMP, 5), &a.writer), 1);
        EXPECT_EQ(offer(queue, received(queue, b.writer, {2}, NO_TIMESTAMP, c.strengthB), &b.writer),
                  c.bShows ? 1 : 0);
        EXPECT_EQ(offer(queue, received(queue, a.writer, {3}, NO_TIMESTAMP, 5), &a.writer),
                  c.aShowsAfter ? 1 : 0);
        EXPECT_EQ(MIGGuid_compare(&queue->ownerGuid, c.bShows ? &b.writer.writerGuid : &a.writer.writerGuid),
                  0);
        // Two in every case: A's first sample, then either B's or A's second, because exactly one
        // of them owns the instance.
        EXPECT_EQ(queue->committedSampleCount, 2);
        EXPECT_TRUE(queue.check());
    }
}

// The owner is elected at strength 5 and then sends a sample with strength 3, while another writer
// of strength 4 is linked but has sent nothing. With the deadline set the other writer takes over
// and the sample is refused. Without it the owner stays, the sample shows, and the recorded
// strength drops to 3.
TEST(KeylessQueueVisible, OwnerThatWeakensKeepsItsPlaceOnlyIfNobodyBeatsIt) {
    for (const bool deadline : {true, false}) {
        SCOPED_TRACE(deadline ? "deadline set: re-elected" : "no deadline: keeps its place");
        const PRESPsReaderQueueProperty property = exclusive();
        KeylessQueue queue(&property);
        ASSERT_NE(queue.get(), nullptr);
        queue->deadlineEnabled = deadline ? 1 : 0;
        TestWriter owner(queue.get(), 1, 5);
        TestWriter other(queue.get(), 2, 4);
        ASSERT_EQ(offer(queue, received(queue, owner.writer, {1}, NO_TIMESTAMP, 5), &owner.writer), 1);
        // Only the entry carries the new strength 3; the writer's own record still says 5.
        EXPECT_EQ(offer(queue, received(queue, owner.writer, {2}, NO_TIMESTAMP, 3), &owner.writer),
                  deadline ? 0 : 1);
        const MIGGuid &expected = deadline ? other.writer.writerGuid : owner.writer.writerGuid;
        EXPECT_EQ(MIGGuid_compare(&queue->ownerGuid, &expected), 0);
        EXPECT_EQ(queue->ownerStrength, deadline ? 4 : 3);
        EXPECT_TRUE(queue.check());
    }
}

// With a separation of 1 s, the sample at 10 s shows, the one at 10.5 s is refused, and the one at
// 11 s shows because a gap of exactly 1 s is enough. Time is measured from the last sample shown,
// not from the last one offered.
TEST(KeylessQueueVisible, TimeBasedFilterKeepsOneSamplePerSeparation) {
    PRESPsReaderQueueProperty property = KeylessQueue::defaultProperty();
    property.qos.minimumSeparation = {1, 0};
    property.qos.history[2] = 10;
    KeylessQueue queue(&property);
    ASSERT_NE(queue.get(), nullptr);
    TestWriter w(queue.get(), 1, 0);
    queue.now = {10, 0};
    EXPECT_EQ(offer(queue, received(queue, w.writer, {1}), &w.writer), 1);
    // Fractions count in units of 1/2^32 s, so this is 10.5 s.
    queue.now = {10, 0x80000000u};
    EXPECT_EQ(offer(queue, received(queue, w.writer, {2}), &w.writer), 0);
    queue.now = {11, 0};
    EXPECT_EQ(offer(queue, received(queue, w.writer, {3}), &w.writer), 1);
    queue.now = {12, 0};
    // All four samples share one time, so the first uses up the separation and the other three are
    // dropped. The call still returns 1, since part of the entry became visible.
    EXPECT_EQ(offer(queue, received(queue, w.writer, {4, 5, 6, 7}), &w.writer), 1);
    EXPECT_EQ(committedValues(queue.get()), (std::vector<int32_t>{1, 3, 4}));
    // One sample from 10.5 s and three from 12 s, at 8 bytes each.
    EXPECT_EQ(queue->statistics->timeFilteredSamples, 4);
    EXPECT_EQ(queue->statistics->timeFilteredBytes, 32);
    EXPECT_EQ(queue->statistics->timeFilteredSamplesSinceReset, 4);
    EXPECT_EQ(queue->countedSampleCount, 3);
    EXPECT_EQ(queue->allocatedSampleCount, 3);
    EXPECT_TRUE(queue.check());
}

TEST(KeylessQueueVisible, BySourceTimestampRefusesOlderAndLaterTies) {
    // The first sample is stamped 50 s and comes from writer 5. On equal stamps a lower GUID still
    // gets in (3) and a higher one does not (7). The last two cases measure from a reception time
    // of 100 s: a stamp of 102 s lies 2 s ahead and exceeds the 1 s tolerance, while 100.5 s is
    // within it.
    const struct {
        const char *name;
        QAVClockTime source;
        uint32_t writer;  // the first sample came from writer 5
        QAVClockTime tolerance;
        bool shows;
    } cases[] = {
        {"100 ms older", {49, 0xE6666666u}, 5, QAVClockTime_INFINITE, false},
        {"same timestamp, lower GUID", {50, 0}, 3, QAVClockTime_INFINITE, true},
        {"same timestamp, higher GUID", {50, 0}, 7, QAVClockTime_INFINITE, false},
        {"later", {51, 0}, 7, QAVClockTime_INFINITE, true},
        {"2 s after reception, tolerance 1 s", {102, 0}, 5, {1, 0}, false},
        {"0.5 s after reception, tolerance 1 s", {100, 0x80000000u}, 5, {1, 0}, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        PRESPsReaderQueueProperty property = KeylessQueue::defaultProperty();
        property.qos.destinationOrder[0] = 1;
        property.qos.sourceTimestampTolerance = c.tolerance;
        property.qos.history[2] = 10;
        KeylessQueue queue(&property);
        ASSERT_NE(queue.get(), nullptr);
        TestWriter first(queue.get(), 5, 0);
        // When the case reuses writer 5, the second writer gets GUID 6 and stays idle, so two
        // linked writers never share a GUID.
        TestWriter second(queue.get(), c.writer == 5 ? 6 : c.writer, 0);
        Writer *next = c.writer == 5 ? &first.writer : &second.writer;
        ASSERT_EQ(offer(queue, received(queue, first.writer, {1}, {50, 0}), &first.writer), 1);
        EXPECT_EQ(offer(queue, received(queue, *next, {2}, c.source), next), c.shows ? 1 : 0);
        EXPECT_EQ(queue->committedSampleCount, c.shows ? 2 : 1);
        EXPECT_TRUE(queue.check());
    }
}

// With old samples filtered, the walk removes stamps not after the last shown one up to the first
// later one; unstamped samples are passed over and kept.
TEST(KeylessQueueVisible, OldSamplesAreRemovedUpToTheFirstNewerOne) {
    PRESPsReaderQueueProperty property = KeylessQueue::defaultProperty();
    property.durableState.filterOldSamples = 1;
    property.qos.history[2] = 10;
    KeylessQueue queue(&property);
    ASSERT_NE(queue.get(), nullptr);
    TestWriter w(queue.get(), 1, 0);
    ASSERT_EQ(offer(queue, received(queue, w.writer, {1}, {50, 0}), &w.writer), 1);
    Entry *entry = received(queue, w.writer, {2, 3, 4, 5, 6}, {49, 0});
    ASSERT_NE(entry, nullptr);
    // Against the last shown stamp of 50, value 2 (49) goes, 3 has no stamp and is kept, 4 (50)
    // goes because it is not later, and 5 (51) ends the walk. Value 6 (40) is therefore kept
    // although it is older. These stamps replace the common one given by received.
    const QAVClockTime stamps[] = {{49, 0}, {0, 0}, {50, 0}, {51, 0}, {40, 0}};
    int32_t i = 0;
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&entry->samples); n != nullptr && i < 5;
         n = REDAInlineListNode_getNext(n), ++i) {
        Sample *sample = REDAInlineListNode_getRecord<Sample>(n);
        sample->sourceTimestamp = stamps[i];
        sample->hasSourceTimestamp = stamps[i].sec != 0 ? 1 : 0;
    }
    ASSERT_EQ(offer(queue, entry, &w.writer), 1);
    EXPECT_EQ(committedValues(queue.get()), (std::vector<int32_t>{1, 3, 5, 6}));
    EXPECT_EQ(queue->lastSourceTimestamp.sec, 40) << "the last sample's stamp, as committed";
    // The commit left 40 as the last stamp, and a sample stamped 40 is not later than that, so it
    // is refused.
    EXPECT_EQ(offer(queue, received(queue, w.writer, {7}, {40, 0}), &w.writer), 0);
    EXPECT_EQ(queue->allocatedSampleCount, 4);
    EXPECT_TRUE(queue.check());
}

// These gates act on the entry as a whole. A durable reader without direct communication takes
// samples only from the service, which the kind 2 and kind 3 cases show from either side. For a
// volatile reader the direct communication setting makes no difference.
TEST(KeylessQueueVisible, WholeEntryGates) {
    const struct {
        const char *name;
        int32_t durabilityKind;
        int32_t directCommunication;
        int32_t serviceKind;
        int32_t directed;
        int32_t firstHasData;
        bool shows;
    } cases[] = {
        {"volatile, directed, with data", 0, 1, 0, 1, 1, true},
        {"directed to another reader", 0, 1, 0, 0, 1, false},
        {"durable without direct communication, from a writer", 2, 0, 0, 1, 1, false},
        {"durable without direct communication, from the service", 3, 0, 1, 1, 1, true},
        {"volatile without direct communication", 0, 0, 0, 1, 1, true},
        {"a first sample without data", 0, 1, 0, 1, 0, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        PRESPsReaderQueueProperty property = KeylessQueue::defaultProperty();
        property.qos.durability[0] = c.durabilityKind;
        property.qos.durability[1] = c.directCommunication;
        KeylessQueue queue(&property);
        ASSERT_NE(queue.get(), nullptr);
        TestWriter w(queue.get(), 1, 0);
        w.writer.serviceKind = c.serviceKind;
        Entry *entry = received(queue, w.writer, {1});
        ASSERT_NE(entry, nullptr);
        entry->directedToReader = c.directed;
        if (!c.firstHasData) {
            // As the storing path leaves a DATA without payload: the shared stand-in, no data owned.
            Sample *first = &entry->firstSample;
            // The buffer goes back before its pointer is overwritten, since nothing else refers to
            // it. With hasData at 0 the sample no longer owns what data points to.
            queue->typePlugin->returnSample(queue->endpointData, first->data, first->dataHandle);
            first->data = queue->sharedSample;
            first->hasData = 0;
        }
        EXPECT_EQ(offer(queue, entry, &w.writer), c.shows ? 1 : 0);
        EXPECT_EQ(queue->committedSampleCount, c.shows ? 1 : 0);
        // A refused entry has to give up both its counted and its allocated sample. received had
        // raised the counted number to 1, so it must be back at 0.
        EXPECT_EQ(queue->countedSampleCount, queue->committedSampleCount);
        EXPECT_EQ(queue->allocatedSampleCount, queue->committedSampleCount);
        EXPECT_TRUE(queue.check());
    }
}

// Looks only at the last argument, the sample. Comparing with 0 rather than 1 also keeps negative
// odd values, whose remainder in C++ is -1.
bool keepsOdd(void *, void *, void *, const void *sample) {
    return static_cast<const Pair *>(sample)->value % 2 != 0;
}

// From {1, 2, 3, 4} the samples 2 and 4 are removed and the rest shows. The entry holding only 6
// loses its sole sample, so that call returns 0. Together that makes three filtered samples and 24
// bytes.
TEST(KeylessQueueVisible, ContentFilterRemovesTheSamplesItRefuses) {
    PRESPsReaderQueueProperty property = KeylessQueue::defaultProperty();
    property.qos.history[2] = 10;
    KeylessQueue queue(&property);
    ASSERT_NE(queue.get(), nullptr);
    PRESContentFilterPolicy filter{};
    int compiled = 0;
    filter.handle = &compiled;
    filter.evaluate = keepsOdd;
    queue->contentFilter = &filter;
    TestWriter w(queue.get(), 1, 0);
    EXPECT_EQ(offer(queue, received(queue, w.writer, {1, 2, 3, 4}), &w.writer), 1);
    EXPECT_EQ(offer(queue, received(queue, w.writer, {6}), &w.writer), 0);
    EXPECT_EQ(committedValues(queue.get()), (std::vector<int32_t>{1, 3}));
    EXPECT_EQ(queue->statistics->contentFilteredSamples, 3);
    EXPECT_EQ(queue->statistics->contentFilteredBytes, 24);
    EXPECT_EQ(queue->allocatedSampleCount, 2);
    EXPECT_TRUE(queue.check());
    // The filter is a local declared after the queue and so dies before it. Clearing the pointer
    // keeps the queue's teardown from seeing a dangling one.
    queue->contentFilter = nullptr;
}

// After the last writer is lost, the next sample makes the instance alive again. Only the
// no-writers generation goes up, because the instance was never disposed. The new entry keeps its
// own copy of that count, and the pending placeholder is cleared.
TEST(KeylessQueueVisible, CommitRevivesTheInstanceAndRaisesOnlyTheLeftStatesGeneration) {
    KeylessQueue queue;
    ASSERT_NE(queue.get(), nullptr);
    TestWriter w(queue.get(), 1, 0);
    ASSERT_EQ(offer(queue, received(queue, w.writer, {1}), &w.writer), 1);
    EXPECT_EQ(queue->instanceState, PRES_ALIVE_INSTANCE_STATE);
    EXPECT_EQ(queue->viewState, PRES_NEW_VIEW_STATE);
    EXPECT_EQ(queue->noWritersGenerationCount, 0);
    EXPECT_EQ(queue->disposedGenerationCount, 0);
    queue.loseLastWriter(w.writer.writerGuid);
    queue.advance(1);
    ASSERT_EQ(offer(queue, received(queue, w.writer, {2}), &w.writer), 1);
    EXPECT_EQ(queue->instanceState, PRES_ALIVE_INSTANCE_STATE);
    EXPECT_EQ(queue->placeholderPending, 0);
    EXPECT_EQ(queue->noWritersGenerationCount, 1);
    EXPECT_EQ(queue->disposedGenerationCount, 0);
    EXPECT_EQ(queue->committedTail->noWritersGenerationCount, 1);
    EXPECT_EQ(QAVClockTime_compare(&queue->lastAcceptedTime, &queue.now), 0);
    EXPECT_TRUE(queue.check());
}

TEST(KeylessQueueVisible, KeepLastPushesOutTheOldestButALoanedOneStaysAllocated) {
    PRESPsReaderQueueProperty property = KeylessQueue::defaultProperty();
    property.qos.history[0] = 0;
    property.qos.history[2] = 2;
    KeylessQueue queue(&property);
    ASSERT_NE(queue.get(), nullptr);
    TestWriter w(queue.get(), 1, 0);
    ASSERT_EQ(offer(queue, received(queue, w.writer, {1}), &w.writer), 1);
    ASSERT_EQ(offer(queue, received(queue, w.writer, {2}), &w.writer), 1);
    int32_t count = 0;
    int32_t reason = 0;
    void **samples = nullptr;
    PRESSampleInfo **infos = nullptr;
    PRESPsReaderLoanToken token = -1;
    ASSERT_EQ(PRESPsReaderQueue_read(queue.get(), &count, &reason, &samples, &infos, &token, 1,
                                     PRES_ANY_STATE, PRES_ANY_STATE, PRES_ANY_STATE, -1, nullptr, nullptr),
              1);
    ASSERT_EQ(count, 1);
    // Taken before the next offer, which removes this entry from the committed list. The loan
    // keeps it allocated, so the pointer can be read until PRESPsReaderQueue_finish; after that it
    // must not be used.
    Entry *oldest = queue->committedHead;
    ASSERT_EQ(offer(queue, received(queue, w.writer, {3}), &w.writer), 1);
    EXPECT_EQ(committedValues(queue.get()), (std::vector<int32_t>{2, 3}));
    EXPECT_EQ(oldest->removed, 1);
    EXPECT_EQ(oldest->firstSample.removed, 1);
    // Samples 2 and 3 are committed, and 1 is marked removed but still on loan.
    EXPECT_EQ(queue->allocatedSampleCount, 3);  // the loaned sample waits for its finish
    EXPECT_TRUE(queue.check());
    PRESPsReaderQueue_finish(queue.get(), samples, count, infos, count, nullptr, nullptr);
    EXPECT_EQ(queue->allocatedSampleCount, 2);
    EXPECT_TRUE(queue.check());
}

TEST(KeylessQueueVisible, CommitStampsLifespanFromTheWriter) {
    KeylessQueue queue;
    ASSERT_NE(queue.get(), nullptr);
    TestWriter w(queue.get(), 1, 0);
    w.writer.lifespan = {2, 0x80000000u};
    queue.now = {10, 0x80000000u};
    ASSERT_EQ(offer(queue, received(queue, w.writer, {1}), &w.writer), 1);
    // 10.5 s plus a lifespan of 2.5 s. The two halves overflow the 32-bit fraction to exactly 0,
    // so the carry has to reach the seconds: 10 + 2 + 1 = 13.
    const QAVClockTime expected = {13, 0};
    EXPECT_EQ(QAVClockTime_compare(&queue->committedTail->expiration, &expected), 0);
    EXPECT_TRUE(queue.check());
}

// The counterpart of keepsOdd, installed as a query condition. It decides which slot a sample
// joins and not whether the sample is shown.
bool keepsEven(void *, void *, void *, const void *sample) {
    return static_cast<const Pair *>(sample)->value % 2 == 0;
}

TEST(KeylessQueueVisible, CommittedSamplesJoinTheQuerySlotsTheyPass) {
    PRESPsReaderQueueProperty property = KeylessQueue::defaultProperty();
    property.qos.maxQueryConditionFilters = 2;
    property.qos.history[2] = 10;
    KeylessQueue queue(&property);
    ASSERT_NE(queue.get(), nullptr);
    PRESPsReaderQueue_setQueryCondition(queue.get(), 1, nullptr, nullptr, keepsEven, nullptr, nullptr, 0,
                                        &queue.changes);
    TestWriter w(queue.get(), 1, 0);
    // Setting the condition also writes to these changes. The reset makes sure that the bit
    // checked below comes from the offer.
    queue.changes = PRESQuerySlotChanges{};
    ASSERT_EQ(offer(queue, received(queue, w.writer, {1, 2, 3, 4}), &w.writer), 1);
    // Values 2 and 4 pass the condition. All four samples are committed all the same.
    EXPECT_EQ(queue->querySlots[1].unreadCount, 2);
    EXPECT_EQ(REDAInlineList_getSize(&queue->querySlots[1].members), 2);
    // Slot n has bit 1 << n in the mask, so slot 1 is 2.
    EXPECT_NE(queue.changes.mask & 2u, 0u) << "the slot went from empty to holding samples";
    EXPECT_TRUE(queue.check());
}

// Out of member nodes the call fails, but the entry stays committed with every count agreeing.
TEST(KeylessQueueVisible, ExhaustedMemberNodesFailTheCallButKeepTheEntry) {
    PRESPsReaderQueueProperty property = KeylessQueue::defaultProperty();
    property.qos.maxQueryConditionFilters = 1;
    property.qos.history[2] = 10;
    KeylessQueue queue(&property);
    ASSERT_NE(queue.get(), nullptr);
    PRESPsReaderQueue_setQueryCondition(queue.get(), 0, nullptr, nullptr, keepsEven, nullptr, nullptr, 0,
                                        &queue.changes);
    REDAFastBufferPoolProperty one{};
    // Leaves room for a single member node: sample 2 takes it and sample 4 finds none.
    one.growth = {1, 1, 0};
    REDAFastBufferPool *small =
        REDAFastBufferPool_new((int32_t)sizeof(PRESPsReaderQueueSampleFilterMemberNode), 8, &one);
    ASSERT_NE(small, nullptr);
    REDAFastBufferPool_delete(queue->filterMemberNodePool);  // nothing taken from it yet
    queue->filterMemberNodePool = small;
    TestWriter w(queue.get(), 1, 0);
    // A finite lifespan lets the test see that the expiration is still stamped when joining the
    // query slot fails.
    w.writer.lifespan = {5, 0};
    // Here 0 does not mean that the entry was refused. Both samples are committed, and a caller
    // must not return the entry to the pool on the strength of this result.
    EXPECT_EQ(offer(queue, received(queue, w.writer, {2, 4}), &w.writer), 0);
    EXPECT_EQ(committedValues(queue.get()), (std::vector<int32_t>{2, 4}));
    EXPECT_EQ(queue->querySlots[0].unreadCount, 1);
    ASSERT_NE(queue->committedTail, nullptr);
    EXPECT_EQ(queue->committedTail->expiration.sec, queue.now.sec + 5);
    EXPECT_TRUE(queue.check());
}

// The same virtual writer's samples arriving again through a second writer are shown once.
TEST(KeylessQueueVisible, DurableDuplicatesOfAVirtualWriterAreShownOnce) {
    PRESPsReaderQueueProperty property = KeylessQueue::defaultProperty();
    property.durableState.filterRedundantSamples = 1;
    property.qos.history[2] = 10;
    KeylessQueue queue(&property);
    ASSERT_NE(queue.get(), nullptr);
    ASSERT_NE(queue->virtualWriterList, nullptr);
    TestWriter origin(queue.get(), 1, 0);
    TestWriter relay(queue.get(), 2, 0);
    // Each writer needs its record in the queue's list before it offers anything: the origin's
    // record tracks the last sequence number shown, and the relay's is what a sample refers to
    // when it remembers who else brought it.
    origin.writer.virtualWriterRecord = PRESReaderQueueVirtualWriterList_assertEntry(
        queue->virtualWriterList, &origin.writer.virtualWriterGuid, 1);
    relay.writer.virtualWriterRecord = PRESReaderQueueVirtualWriterList_assertEntry(
        queue->virtualWriterList, &relay.writer.virtualWriterGuid, 1);
    ASSERT_NE(origin.writer.virtualWriterRecord, nullptr);
    ASSERT_NE(relay.writer.virtualWriterRecord, nullptr);
    // Entry of writer w whose samples carry the origin's virtual sequence numbers first, first + 1, ...
    auto virtualEntry = [&](TestWriter &w, std::initializer_list<int32_t> values, uint32_t first) {
        Entry *entry = received(queue, w.writer, values);
        if (entry == nullptr) {
            return entry;
        }
        // Names the origin for the relay's entries too. The origin's GUID with the original
        // sequence number identifies a sample, whichever writer delivers it.
        entry->originalWriterGuid = origin.writer.virtualWriterGuid;
        uint32_t sn = first;
        for (REDAInlineListNode *n = REDAInlineList_getFirst(&entry->samples); n != nullptr;
             n = REDAInlineListNode_getNext(n)) {
            Sample *sample = REDAInlineListNode_getRecord<Sample>(n);
            sample->originalWriterGuid = origin.writer.virtualWriterGuid;
            sample->originalSn = sample->sn = {0, sn++};
        }
        return entry;
    };
    ASSERT_EQ(offer(queue, virtualEntry(origin, {1, 2}, 1), &origin.writer), 1);
    EXPECT_EQ(origin.writer.virtualWriterRecord->lastSn.low, 2u);
    EXPECT_EQ(offer(queue, virtualEntry(relay, {1, 2}, 1), &relay.writer), 0) << "both already shown";
    // Sequence number 2 was already shown and is dropped; 3 is new, so the entry becomes visible
    // with one sample and the origin's last number moves to 3.
    ASSERT_EQ(offer(queue, virtualEntry(relay, {2, 3}, 2), &relay.writer), 1);
    EXPECT_EQ(committedValues(queue.get()), (std::vector<int32_t>{1, 2, 3}));
    EXPECT_EQ(origin.writer.virtualWriterRecord->lastSn.low, 3u);
    ASSERT_EQ(REDAInlineList_getSize(&queue->committedTail->samples), 1);
    const Sample *relayed =
        REDAInlineListNode_getRecord<Sample>(REDAInlineList_getFirst(&queue->committedTail->samples));
    ASSERT_EQ(relayed->extraVirtualWriterCount, 1) << "the relay that brought it is remembered";
    EXPECT_EQ(relayed->extraVirtualWriters[0].virtualWriter, relay.writer.virtualWriterRecord);
    // Six samples were offered and three of them were duplicates, whose memory has to be back in
    // the pool.
    EXPECT_EQ(queue->allocatedSampleCount, 3);
    EXPECT_TRUE(queue.check());
}

// With a persistent list ordering by source timestamp survives a restart (each commit writes the
// instance's timestamp), and a sample relayed again by another writer is remembered for it.
TEST(KeylessQueueVisible, PersistentListLearnsTheTimestampAndTheRelaysOfEachSample) {
    // An arbitrary value that the test itself never dereferences. What matters is that both lists
    // below get the same connection and the same key, so the second finds what the first wrote.
    PRESOdbcDatabaseConnection *connection = reinterpret_cast<PRESOdbcDatabaseConnection *>(0x6b6b0033);
    PRESPsReaderQueueProperty property = KeylessQueue::defaultProperty();
    property.durableState.filterRedundantSamples = 1;
    property.qos.destinationOrder[0] = 1;
    property.qos.history[2] = 10;
    unsigned char key[16] = {0x33, 0x56};
    KeylessQueue queue(&property);
    ASSERT_NE(queue.get(), nullptr);
    PRESReaderQueueVirtualWriterList *persistent =
        PRESReaderQueueVirtualWriterList_new(key, nullptr, connection);
    ASSERT_NE(persistent, nullptr);
    // The swap comes before any writer record is created. Records belong to the list that made
    // them, so one taken from the old list would dangle after this delete.
    PRESReaderQueueVirtualWriterList_delete(queue->virtualWriterList);
    queue->virtualWriterList = persistent;
    TestWriter w(queue.get(), 1, 0);
    w.writer.virtualWriterRecord =
        PRESReaderQueueVirtualWriterList_assertEntry(persistent, &w.writer.virtualWriterGuid, 1);
    Entry *entry = received(queue, w.writer, {1}, {60, 7});
    ASSERT_NE(entry, nullptr);
    entry->firstSample.originalSn = entry->firstSample.sn = {0, 1};
    ASSERT_EQ(offer(queue, entry, &w.writer), 1);

    // The same sample again through a relay: remembered on the committed copy while it has room,
    // written to the relay's durable record at once when the copy is already persisted.
    TestWriter relay(queue.get(), 2, 0);
    relay.writer.virtualWriterRecord =
        PRESReaderQueueVirtualWriterList_assertEntry(persistent, &relay.writer.virtualWriterGuid, 1);
    ASSERT_NE(relay.writer.virtualWriterRecord, nullptr);
    // Keeps the origin's GUID and original number 1, which mark it as the same sample, but carries
    // the relay's own number in sn. That second number is the one remembered for the relay.
    auto duplicate = [&](uint32_t relaySn) {
        Entry *again = received(queue, relay.writer, {1}, {60, 7});
        if (again != nullptr) {
            again->originalWriterGuid = again->firstSample.originalWriterGuid = w.writer.virtualWriterGuid;
            again->firstSample.originalSn = {0, 1};
            again->firstSample.sn = {0, relaySn};
        }
        return again;
    };
    // received names the original writer on the entry only. The committed sample needs it as well
    // before duplicates naming that origin are offered.
    entry->firstSample.originalWriterGuid = w.writer.virtualWriterGuid;
    EXPECT_EQ(offer(queue, duplicate(4), &relay.writer), 0);
    ASSERT_EQ(entry->firstSample.extraVirtualWriterCount, 1);
    EXPECT_EQ(entry->firstSample.extraVirtualWriters[0].virtualWriter, relay.writer.virtualWriterRecord);
    EXPECT_EQ(entry->firstSample.extraVirtualWriters[0].sn.low, 4u);
    // Set by hand to reach the other path. With the committed copy already persisted, the next
    // duplicate adds no extra writer to it and instead moves the relay's last and last persisted
    // numbers straight to 5.
    entry->firstSample.persisted = 1;
    EXPECT_EQ(offer(queue, duplicate(5), &relay.writer), 0);
    EXPECT_EQ(entry->firstSample.extraVirtualWriterCount, 1);
    EXPECT_EQ(relay.writer.virtualWriterRecord->lastSn.low, 5u);
    EXPECT_EQ(relay.writer.virtualWriterRecord->lastPersistedSn.low, 5u);
    EXPECT_TRUE(queue.check());

    // Opened while the first list is still in use, so the timestamp found here comes from storage
    // and not from the memory of the first list.
    PRESReaderQueueVirtualWriterList *reopened =
        PRESReaderQueueVirtualWriterList_new(key, nullptr, connection);
    ASSERT_NE(reopened, nullptr);
    PRESReaderQueueVirtualWriterInstance instance{};
    instance.length = 16;
    int found = 0;
    EXPECT_TRUE(PRESReaderQueueVirtualWriterList_restoreInstanceEntry(reopened, &instance, &found));
    EXPECT_TRUE(found);
    EXPECT_EQ(instance.lastSourceTime.sec, 60);
    EXPECT_EQ(instance.lastSourceTime.frac, 7u);
    // Only the reopened list is deleted here. The queue still points at the first one, and so do
    // the records of both writers.
    PRESReaderQueueVirtualWriterList_delete(reopened);
}

// ---- local samples ----

struct Local {
    // The flags start at -1, a value the tests don't expect, so a call that leaves one unwritten
    // is noticed. One Local is reused over several calls, and a later call overwrites the results
    // of an earlier one.
    int dataAvailable = -1;
    int rejected = -1;
    int32_t reason = 0;
    PRESReaderStateMask mask = 0;
};

int fillValue(void *data, void *argument, void *) {
    const int32_t value = *static_cast<const int32_t *>(argument);
    // A negative value makes the fill fail without touching the data, which lets a test reach the
    // failure path of PRESPsReaderQueue_addSample.
    if (value < 0) {
        return 0;
    }
    *static_cast<Pair *>(data) = Pair{0, value};
    return 1;
}

int addLocal(KeylessQueue &queue, Local &out, int32_t value, const QAVClockTime *source = nullptr,
             int unregister = 0) {
    // No TestWriter has this GUID in these tests: a local sample needs no linked remote writer.
    // The address of value is passed on as the fill's argument and is valid only during this call.
    const MIGGuid writer = KeylessQueue_guid(9);
    return PRESPsReaderQueue_addSample(queue.get(), &out.dataAvailable, &out.rejected, &out.reason, fillValue,
                                       &value, nullptr, &writer, source, unregister, &queue.now, &queue.now,
                                       &out.mask, &queue.changes);
}

// At the sample limit keep last makes room from the oldest sample that can be freed: one on loan
// leaves the committed list but frees nothing, so the next goes too. Keep all refuses.
TEST(KeylessQueueVisible, LocalSamplesAreCommittedReplacedAndRejected) {
    const struct {
        const char *what;
        int32_t history;
        bool loanOldest;
        int stored;
        std::vector<int32_t> committed;
        int32_t allocated;
    } cases[] = {
        {"keep last 2", 0, false, 1, {2, 3}, 2},
        {"keep all", 1, false, 0, {1, 2}, 2},
        {"keep last 2, the oldest on loan", 0, true, 1, {3}, 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        PRESPsReaderQueueProperty property = KeylessQueue::defaultProperty();
        property.qos.history[0] = c.history;
        property.qos.history[2] = 2;
        KeylessQueue queue(&property);
        ASSERT_NE(queue.get(), nullptr);
        // Set on the finished queue so that the limit equals the depth, and the third sample meets
        // a full queue. In the loan case sample 1 leaves the list but stays allocated, 2 is freed,
        // and 3 takes its place: committed {3}, allocated 2.
        queue->maxSamples = 2;
        Local out;
        for (int32_t value = 1; value <= 2; ++value) {
            queue.advance(1);
            ASSERT_EQ(addLocal(queue, out, value), 1);
            EXPECT_EQ(out.dataAvailable, 1);
        }
        struct Loan {
            KeylessQueue &queue;
            void **samples = nullptr;
            PRESSampleInfo **infos = nullptr;
            int32_t count = 0;
            // Returns the loan even when an ASSERT leaves the test early. The guard is declared
            // after the queue, so it runs while the queue still exists; with nothing on loan
            // samples is null and it does nothing.
            ~Loan() {
                if (samples != nullptr) {
                    PRESPsReaderQueue_finish(queue.get(), samples, count, infos, count, nullptr, nullptr);
                }
            }
        } loan{queue};
        if (c.loanOldest) {
            int32_t reason = 0;
            PRESPsReaderLoanToken token = -1;
            ASSERT_EQ(PRESPsReaderQueue_read(queue.get(), &loan.count, &reason, &loan.samples, &loan.infos,
                                             &token, 1, PRES_ANY_STATE, PRES_ANY_STATE, PRES_ANY_STATE, -1,
                                             nullptr, nullptr),
                      1);
            ASSERT_EQ(loan.count, 1);
        }
        queue.advance(1);
        EXPECT_EQ(addLocal(queue, out, 3), c.stored);
        EXPECT_EQ(committedValues(queue.get()), c.committed);
        EXPECT_EQ(queue->allocatedSampleCount, c.allocated);  // a loaned sample waits for its finish
        if (c.stored == 0) {
            EXPECT_EQ(out.rejected, 1);
            EXPECT_EQ(out.reason, 2);
            EXPECT_EQ(out.dataAvailable, 0);
        } else {
            EXPECT_EQ(out.rejected, 0);
        }
        EXPECT_EQ(queue->instanceState, PRES_ALIVE_INSTANCE_STATE);
        EXPECT_TRUE(queue.check());
    }
}

// Each call after the first breaks one rule and has to leave the queue as it was. All of them
// return 0, and the check of rejected shows that such a refusal is reported differently from
// hitting the sample limit.
TEST(KeylessQueueVisible, LocalSampleRefusals) {
    PRESPsReaderQueueProperty property = KeylessQueue::defaultProperty();
    property.qos.destinationOrder[0] = 1;
    property.qos.history[2] = 10;
    KeylessQueue queue(&property);
    ASSERT_NE(queue.get(), nullptr);
    Local out;
    const QAVClockTime at50 = {50, 0};
    const QAVClockTime at40 = {40, 0};
    ASSERT_EQ(addLocal(queue, out, 1, &at50), 1);
    EXPECT_EQ(out.dataAvailable, 1);
    queue.advance(1);
    EXPECT_EQ(addLocal(queue, out, -1, &at50), 0) << "the fill fails";
    EXPECT_EQ(addLocal(queue, out, 2), 0) << "no source timestamp";
    EXPECT_EQ(addLocal(queue, out, 3, &at40), 0) << "older source timestamp";
    EXPECT_EQ(out.rejected, 0);
    // Moves the clock back behind the time at which the first sample was accepted.
    queue.now = {90, 0};
    EXPECT_EQ(addLocal(queue, out, 4, &at50), 0) << "earlier than the last accepted one";
    EXPECT_EQ(committedValues(queue.get()), (std::vector<int32_t>{1}));
    // Whatever a refused call took for its sample has to be given back, so both counts stay at 1.
    EXPECT_EQ(queue->countedSampleCount, 1);
    EXPECT_EQ(queue->allocatedSampleCount, 1);
    EXPECT_TRUE(queue.check());
}

TEST(KeylessQueueVisible, LocalUnregisterOnlyActsOnAnAliveInstance) {
    KeylessQueue queue;
    ASSERT_NE(queue.get(), nullptr);
    Local out;
    ASSERT_EQ(addLocal(queue, out, 1), 1);
    queue.advance(1);
    EXPECT_EQ(addLocal(queue, out, 0, nullptr, 1), 1);
    EXPECT_EQ(out.dataAvailable, 1);
    EXPECT_EQ(queue->instanceState, PRES_NOT_ALIVE_NO_WRITERS_INSTANCE_STATE);
    EXPECT_EQ(queue->placeholderPending, 1);
    // The placeholder is pending but has no writer GUID to show.
    EXPECT_EQ(queue->placeholderGuidValid, 0);
    EXPECT_TRUE(queue.check());
    const REDASequenceNumber sequence = queue->receptionSequenceCounter;
    // A second unregister succeeds without effect: no data is announced, and the reception
    // sequence counter stays where the copy above recorded it.
    EXPECT_EQ(addLocal(queue, out, 0, nullptr, 1), 1);
    EXPECT_EQ(out.dataAvailable, 0);
    EXPECT_EQ(REDASequenceNumber_compare(&queue->receptionSequenceCounter, &sequence), 0);
    queue.advance(1);
    ASSERT_EQ(addLocal(queue, out, 2), 1);
    EXPECT_EQ(queue->instanceState, PRES_ALIVE_INSTANCE_STATE);
    // One revival, one generation: the repeated unregister added nothing.
    EXPECT_EQ(queue->noWritersGenerationCount, 1);
    EXPECT_TRUE(queue.check());
}

}  // namespace
}  // namespace prestest
