// Storing received DATA and batches into the keyless queue's temporary entry lists: inline QoS,
// batch runs by original writer, samples without data, and hostile lengths and offsets.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "commend/reader/reader_service.h"
#include "platform/tests/log_capture.h"
#include "pres/participant/content_filtered_topic.h"
#include "pres/reader/virtual_writer_list.h"
#include "pres/tests/keyless_queue_fixture.h"

namespace prestest {
namespace {

// Little-endian octets.
struct Bytes {
    // Grows by appending; each method returns the same object, so calls chain in wire order.
    std::string octets;
    Bytes &u8(uint8_t v) {
        octets.push_back((char)v);
        return *this;
    }
    // Low octet first, whatever the host's byte order: 0x4015 is appended as 15 40. u32 builds on
    // this by sending its low half first.
    Bytes &u16(uint16_t v) { return u8(v & 0xff).u8(v >> 8); }
    Bytes &u32(uint32_t v) { return u16(v & 0xffff).u16(v >> 16); }
    Bytes &raw(const std::string &s) {
        octets += s;
        return *this;
    }
    // A parameter whose value is the given octets.
    Bytes &param(uint16_t id, const std::string &value) {
        // The length is the value's own size and no padding is added, so callers pass values that
        // are already a multiple of four octets long.
        return u16(id).u16((uint16_t)value.size()).raw(value);
    }
    // Id 1 with length 0, the octets 01 00 00 00, which end a parameter list.
    Bytes &sentinel() { return u16(1).u16(0); }
};

// Concatenates 32-bit words without a count or header: words({0, 11}) gives eight octets, which
// read as a sequence number have high part 0 and low part 11.
std::string words(std::initializer_list<uint32_t> values) {
    Bytes b;
    for (uint32_t v : values) {
        b.u32(v);
    }
    return b.octets;
}

// Original writer info: the GUID big-endian, the sequence number in the message's order.
std::string originalWriterInfo(uint32_t id, uint32_t sn) {
    // Just the last octet is set, so the id has to fit in one octet. Read big-endian, it yields a
    // GUID whose objectId is the id and whose other fields are zero, which the duplicates test
    // relies on when it builds the same GUID by hand.
    std::string guid(16, '\0');
    guid[15] = (char)id;
    return guid + words({0, sn});
}

// One batch sample info with its serialized size and optional inline QoS.
std::string batchInfo(uint8_t flags, uint32_t size, const std::string &inlineQos = "") {
    // The 4 is the offset to the inline QoS, counted from the end of the offset field itself: it
    // steps over the four octets of the size. Flag 0x02 is added when there is inline QoS, so 0x08
    // with a list becomes 0x0a.
    Bytes b;
    b.u8(0).u8(flags | (inlineQos.empty() ? 0 : 0x02)).u16(4).u32(size).raw(inlineQos);
    return b.octets;
}

// Holds one queue, one remote writer and one received message. A test fills the message through
// setData or setBatch, runs store(), and looks at the resulting entries through listed() and
// samplesOf().
class KeylessStore : public ::testing::Test {
protected:
    void SetUp() override {
        REDAInlineList_init(&entries);
        // Both GUIDs are the same, so a message without original writer info is attributed to this
        // writer.
        writer.writerGuid = KeylessQueue_guid(1);
        writer.virtualWriterGuid = KeylessQueue_guid(1);
        // The baseline for the lifespan tests: an infinite lifespan in the inline QoS changes
        // nothing, a finite one replaces this value.
        writer.lifespan = QAVClockTime_INFINITE;
        received.coherentSetSequenceNumber = REDA_SEQUENCE_NUMBER_UNKNOWN;
        // Expected sequence numbers count from 7: a DATA is 7, and the samples of a batch are 7,
        // 8, 9 and so on by position.
        received.sample.sequenceNumber = {0, 7};
        received.firstSampleSequenceNumber = {0, 7};
    }
    void TearDown() override {
        // Entries go back before the counters are read, so whatever is still allocated or lent
        // afterwards was leaked by the store. This applies to each test, including those that
        // expect a refusal.
        PRESPsReaderQueue_returnEntryList(queue.get(), &entries, nullptr, nullptr);
        EXPECT_EQ(queue->allocatedSampleCount, 0);
        EXPECT_EQ(queue.endpoint.lent, 0);
    }

    // A DATA over data_ and inlineQos_, little-endian.
    void setData(const std::string &data, const std::string &inlineQos = "") {
        // The strings are copied into the fixture because the message keeps raw pointers; callers
        // pass temporaries that are gone by the time store() runs.
        data_ = data;
        inlineQos_ = inlineQos;
        // Bit 0x01 is little-endian, 0x02 inline QoS present, 0x04 data present; a DATA with both
        // has 0x07. The sample info is left alone, so infos from an earlier setBatch stay until
        // they are cleared.
        received.sample.flags = 0x01 | (data.empty() ? 0 : 0x04) | (inlineQos.empty() ? 0 : 0x02);
        received.sample.receivedPayload = {(uint32_t)data_.size(), data_.data()};
        received.sample.inlineQos = {(uint32_t)inlineQos_.size(), inlineQos_.data()};
    }
    // The message itself gets no inline QoS; in a batch each info carries its own list.
    void setBatch(const std::string &data, const std::string &infos) {
        setData(data);
        infos_ = infos;
        received.sample.sampleInfo = {(uint32_t)infos_.size(), infos_.data()};
    }

    // The defaults store a single DATA in one pass that both creates the entries and deserializes.
    // The literal 5 is the ownership strength that the first test looks for in the entry.
    int store(int batch = 0, int create = 1, int deserialize = 1) {
        return PRESPsReaderQueue_storeSampleToEntry(queue.get(), &reason, &count, &entries, &writer,
                                                    &received, 5, batch, checkVirtualWriters, create,
                                                    deserialize);
    }

    // The pointers are borrowed from the queue and must not be used after returnEntryList.
    std::vector<PRESPsReaderQueueEntry *> listed() {
        std::vector<PRESPsReaderQueueEntry *> out;
        for (REDAInlineListNode *n = REDAInlineList_getFirst(&entries); n != nullptr;
             n = REDAInlineListNode_getNext(n)) {
            out.push_back(REDAInlineListNode_getRecord<PRESPsReaderQueueEntry>(n));
        }
        return out;
    }

    static std::vector<PRESPsReaderQueueSample *> samplesOf(PRESPsReaderQueueEntry *entry) {
        std::vector<PRESPsReaderQueueSample *> out;
        for (REDAInlineListNode *n = REDAInlineList_getFirst(&entry->samples); n != nullptr;
             n = REDAInlineListNode_getNext(n)) {
            out.push_back(REDAInlineListNode_getRecord<PRESPsReaderQueueSample>(n));
        }
        return out;
    }

    KeylessQueue queue;
    PRESPsReaderQueueRemoteWriterQueue writer{};
    COMMENDReceivedSample received{};
    REDAInlineList entries{};
    int32_t reason = 0;
    int32_t count = 0;
    // Off by default, as the queue has no virtual writer list unless a test creates one.
    int checkVirtualWriters = 0;
    // Backing storage for the pointers in received; changing one of these strings directly would
    // leave the message pointing at old octets.
    std::string data_, inlineQos_, infos_;
};

TEST_F(KeylessStore, DataBecomesOneEntryWithItsSampleDeserialized) {
    // The lifespan equals the writer's: only its presence bit changes anything.
    setData(Pair_serialized(0, 42), Bytes().param(0x2b, words({0x7fffffff, 0xffffffff})).sentinel().octets);
    ASSERT_EQ(store(), 1);
    auto list = listed();
    ASSERT_EQ(list.size(), 1u);
    PRESPsReaderQueueEntry *entry = list[0];
    EXPECT_EQ(count, 1);
    // The exact comparison also shows that no other parameter was taken to be present.
    EXPECT_EQ(entry->inlineQosMask, 0x400u);
    // An infinite lifespan must not switch expiration on.
    EXPECT_EQ(queue->expirationInUse, 0);
    EXPECT_EQ(entry->sn.low, 7u);
    EXPECT_EQ(entry->ownershipStrength, 5);
    EXPECT_EQ(entry->writerGuidValid, 1);
    // Without original writer info the entry falls back to the writer's virtual GUID, and the
    // sample's original sequence number to the DATA's own 7.
    EXPECT_EQ(MIGGuid_compare(&entry->originalWriterGuid, &writer.virtualWriterGuid), 0);
    EXPECT_EQ(entry->directedToReader, 1);
    auto samples = samplesOf(entry);
    ASSERT_EQ(samples.size(), 1u);
    EXPECT_EQ(samples[0]->originalSn.low, 7u);
    ASSERT_NE(samples[0]->data, nullptr);
    EXPECT_EQ(static_cast<Pair *>(samples[0]->data)->value, 42);
}

// The last two cases differ in bit 0x4000 of the parameter id, which marks a parameter the
// receiver must understand: 0x4015 refuses the DATA, 0x0015 is skipped.
TEST_F(KeylessStore, InlineQosThatRefusesTheData) {
    struct Case {
        const char *name;
        std::string inlineQos;
        int stored;
    };
    const Case cases[] = {
        // The second parameter ends exactly at the list's end, without a sentinel.
        {"no sentinel", Bytes().param(0x1a, words({1, 0})).param(0x1d, words({1})).octets, 0},
        {"must-understand unknown", Bytes().param(0x4015, words({1})).sentinel().octets, 0},
        {"unknown ignored", Bytes().param(0x0015, words({1})).sentinel().octets, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        count = 0;
        setData(Pair_serialized(0, 1), c.inlineQos);
        // One number serves as return value, list size and count, since a stored DATA gives
        // exactly one entry and a refused one gives none.
        EXPECT_EQ(store(), c.stored);
        EXPECT_EQ(listed().size(), (size_t)c.stored);
        EXPECT_EQ(count, c.stored);
        // Empties the list between cases; otherwise the next size check would include this case's
        // entry.
        PRESPsReaderQueue_returnEntryList(queue.get(), &entries, nullptr, nullptr);
        EXPECT_EQ(queue->allocatedSampleCount, 0);
    }
}

TEST_F(KeylessStore, NewLifespanAndCoherentSetAndDirectedWrite) {
    MIGGuid other = KeylessQueue_guid(9);
    setData(Pair_serialized(0, 1), Bytes()
                                       .param(0x2b, words({3, 0}))
                                       .param(0x56, words({0, 11}))
                                       .param(0x57, words({other.prefix.hostId, other.prefix.appId,
                                                           other.prefix.instanceId, other.objectId}))
                                       .sentinel()
                                       .octets);
    ASSERT_EQ(store(), 1);
    auto list = listed();
    ASSERT_EQ(list.size(), 1u);
    // The new lifespan is written to the writer's own state, not just to the entry, and a finite
    // one turns expiration on for the queue.
    EXPECT_EQ(writer.lifespan.sec, 3);
    EXPECT_EQ(queue->expirationInUse, 1);
    // The inline value replaces the unknown coherent set number given in SetUp.
    EXPECT_EQ(list[0]->coherentSetSn.low, 11u);
    // The DATA is addressed to a GUID other than this reader's. It is still stored, but marked as
    // not directed here.
    EXPECT_EQ(list[0]->directedToReader, 0);
}

TEST_F(KeylessStore, ContentFilterInfoUsesTheBitOfThisReadersSignature) {
    PRESContentFilterPolicy filter{};
    filter.doFilter = 1;
    std::memset(filter.signature, 0x5a, sizeof(filter.signature));
    queue->contentFilter = &filter;
    const std::string foreign(16, '\x11');
    const std::string ours(16, '\x5a');
    // Bits count from the most significant one, in the order of the signatures. Ours comes second,
    // so 0x40000000 is our bit and gives 1, while 0x80000000 belongs to the foreign signature and
    // leaves ours at 2.
    for (uint32_t bitmap : {0x40000000u, 0x80000000u}) {
        SCOPED_TRACE(bitmap);
        setData(Pair_serialized(0, 1),
                Bytes().param(0x55, words({1, bitmap, 2}) + foreign + ours).sentinel().octets);
        ASSERT_EQ(store(), 1);
        auto list = listed();
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list[0]->writerFilterResult, bitmap == 0x40000000u ? 1 : 2);
        EXPECT_EQ(list[0]->inlineQosMask & 0x2000u, 0x2000u);
        PRESPsReaderQueue_returnEntryList(queue.get(), &entries, nullptr, nullptr);
    }
    // The filter is a local of this test, and TearDown still uses the queue after it is gone.
    queue->contentFilter = nullptr;
}

// Sample data of a batch: the encapsulation header once, then each sample's two longs.
std::string batchData(std::initializer_list<int32_t> values) {
    // Two values give 4 + 2 * 8 = 20 octets. The sizes in the infos cover the eight octets of a
    // sample, not the header.
    Bytes b;
    b.u8(0).u8(1).u16(0);
    for (int32_t v : values) {
        b.u32(0).u32((uint32_t)v);
    }
    return b.octets;
}

TEST_F(KeylessStore, BatchSplitsIntoRunsByOriginalWriter) {
    std::string infos;
    // The last sample returns to the first writer without being adjacent to its earlier ones. Runs
    // are not merged across another writer, so the result is three entries of 2, 1 and 1 samples,
    // in batch order.
    const uint32_t writers[] = {0xa, 0xa, 0xb, 0xa};
    for (uint32_t i = 0; i < 4; ++i) {
        infos +=
            batchInfo(0x08, 8, Bytes().param(0x61, originalWriterInfo(writers[i], 20 + i)).sentinel().octets);
    }
    setBatch(batchData({1, 2, 3, 4}), infos);
    ASSERT_EQ(store(1), 1);
    EXPECT_EQ(count, 4);
    auto list = listed();
    ASSERT_EQ(list.size(), 3u);
    const size_t expectedSizes[] = {2, 1, 1};
    // Runs on across the entries, so it also checks that splitting loses and reorders nothing. For
    // value 3, the original sequence number is 19 + 3 = 22 and the sample's own is 6 + 3 = 9.
    int32_t value = 1;
    for (size_t i = 0; i < list.size(); ++i) {
        EXPECT_EQ(list[i]->batchIndex, (int32_t)i);
        auto samples = samplesOf(list[i]);
        ASSERT_EQ(samples.size(), expectedSizes[i]);
        for (PRESPsReaderQueueSample *s : samples) {
            ASSERT_NE(s->data, nullptr);
            EXPECT_EQ(static_cast<Pair *>(s->data)->value, value);
            EXPECT_EQ(s->originalSn.low, (uint32_t)(19 + value));
            EXPECT_EQ(s->sn.low, (uint32_t)(6 + value));
            ++value;
        }
    }
    EXPECT_NE(MIGGuid_compare(&list[0]->originalWriterGuid, &list[1]->originalWriterGuid), 0);
    EXPECT_EQ(MIGGuid_compare(&list[0]->originalWriterGuid, &list[2]->originalWriterGuid), 0);
}

TEST_F(KeylessStore, BatchSamplesWithoutDataOrDropped) {
    // {data of size 0, dropped, no data, data}
    setBatch(batchData({9}),
             batchInfo(0x08, 0) + batchInfo(0x10, 0) + batchInfo(0x00, 0) + batchInfo(0x08, 8));
    ASSERT_EQ(store(1), 1);
    // The dropped info is neither counted nor listed; the one without data is both.
    EXPECT_EQ(count, 3);
    auto list = listed();
    ASSERT_EQ(list.size(), 1u);
    auto samples = samplesOf(list[0]);
    ASSERT_EQ(samples.size(), 3u);
    EXPECT_EQ(samples[0]->hasData, 1);
    EXPECT_NE(samples[0]->data, nullptr);  // a buffer, nothing deserialized into it
    EXPECT_EQ(samples[1]->hasData, 0);
    EXPECT_EQ(samples[1]->data, queue->sharedSample);
    // The three infos before it have size 0, so this sample starts right behind the encapsulation
    // header.
    EXPECT_EQ(static_cast<Pair *>(samples[2]->data)->value, 9);
    EXPECT_EQ(samples[2]->sn.low, 10u);  // 7 + one per info, the dropped one included
}

// A sample whose data the type cannot read (the Pair's value is missing) is dropped, not refused:
// refusing the message would have a reliable writer send it again and again, holding back what
// follows. It is logged once with its writer and sequence number.
TEST_F(KeylessStore, ASampleTheTypeCannotDeserializeIsDroppedAndLoggedWithItsWriter) {
    const std::string writerWords = "01000001.02000001.03000001.00000202";
    {
        SCOPED_TRACE("DATA");
        // A capture for each block, so that the line count below covers one case alone.
        LogCapture log(&QAVLog_g_maskPres);
        setData(Pair_serialized(0, 3).substr(0, 8));  // encapsulation and id only
        // Success with an empty list: the caller sees the message as handled.
        ASSERT_EQ(store(), 1);
        EXPECT_TRUE(listed().empty());
        ASSERT_EQ(log.lines().size(), 1u) << log.text();
        EXPECT_NE(log.text().find(writerWords + ", sn 7"), std::string::npos) << log.text();
    }
    {
        SCOPED_TRACE("batch");
        LogCapture log(&QAVLog_g_maskPres);
        std::string data = batchData({1});
        // The explicit length is needed, as a plain literal would end at its first zero octet.
        data += std::string("\0\0\0\0", 4);  // the second sample: an id without its value
        // Cuts off the second encapsulation header, since a batch has just one. The samples then
        // start at octets 4, 12 and 16, and the third is found through the size 4 that the second
        // declares.
        data += batchData({3}).substr(4);
        setBatch(data, batchInfo(0x08, 8) + batchInfo(0x08, 4) + batchInfo(0x08, 8));
        count = 0;
        ASSERT_EQ(store(1), 1);
        auto list = listed();
        ASSERT_EQ(list.size(), 1u);
        auto samples = samplesOf(list[0]);
        ASSERT_EQ(samples.size(), 2u);  // the unreadable one left, as a dropped sample does
        EXPECT_EQ(static_cast<Pair *>(samples[0]->data)->value, 1);
        EXPECT_EQ(static_cast<Pair *>(samples[1]->data)->value, 3);
        // The unreadable sample keeps its number 8, so the one after it is 9.
        EXPECT_EQ(samples[1]->sn.low, 9u);
        ASSERT_EQ(log.lines().size(), 1u) << log.text();
        EXPECT_NE(log.text().find(writerWords + ", sn 8"), std::string::npos) << log.text();
    }
}

// The same batch big-endian in its encapsulation, whatever the submessage's own byte order.
std::string bigEndianBatchData(std::initializer_list<int32_t> values) {
    // Second octet 0 means big-endian, where batchData writes 1. The length is given because the
    // octets are zeros.
    std::string octets("\x00\x00\x00\x00", 4);
    for (int32_t v : values) {
        for (uint32_t word : {0u, (uint32_t)v}) {
            // Most significant octet first: 5 becomes 00 00 00 05.
            for (int shift = 24; shift >= 0; shift -= 8) {
                octets.push_back((char)((word >> shift) & 0xff));
            }
        }
    }
    return octets;
}

TEST_F(KeylessStore, FirstPassRemembersPositionsAndSecondDeserializes) {
    // setData always flags the message little-endian and the infos are little-endian too, so the
    // big-endian round fails if the second pass takes the byte order from the message instead of
    // the encapsulation.
    for (const bool bigEndian : {false, true}) {
        SCOPED_TRACE(bigEndian ? "big-endian encapsulation" : "little-endian encapsulation");
        setBatch(bigEndian ? bigEndianBatchData({5, 6}) : batchData({5, 6}),
                 batchInfo(0x08, 8) + batchInfo(0x08, 8));
        count = 0;
        // Creates entries and samples but deserializes nothing, hence the null data below.
        ASSERT_EQ(store(1, 1, 0), 1);
        EXPECT_EQ(count, 2);
        auto list = listed();
        ASSERT_EQ(list.size(), 1u);
        auto samples = samplesOf(list[0]);
        ASSERT_EQ(samples.size(), 2u);
        EXPECT_EQ(samples[0]->data, nullptr);
        count = 0;
        // Works on the entries left by the first pass. The sample pointers taken before it are
        // checked again afterwards, so the pass has to fill those same samples rather than make
        // new ones.
        ASSERT_EQ(store(1, 0, 1), 1);
        EXPECT_EQ(count, 2);
        ASSERT_NE(samples[0]->data, nullptr);
        ASSERT_NE(samples[1]->data, nullptr);
        EXPECT_EQ(static_cast<Pair *>(samples[0]->data)->value, 5);
        EXPECT_EQ(static_cast<Pair *>(samples[1]->data)->value, 6);
        PRESPsReaderQueue_returnEntryList(queue.get(), &entries, nullptr, nullptr);
    }
}

// Samples already delivered through another writer of the same virtual writer are left out.
TEST_F(KeylessStore, DuplicatesOfAVirtualWriterAreDiscarded) {
    unsigned char key[16] = {};
    // Deletes the list however the test ends, also when an ASSERT returns early. The destructor
    // runs before TearDown, so the queue's pointer is cleared to keep TearDown away from the freed
    // list.
    struct ListGuard {
        PRESPsReaderQueue *queue;
        ~ListGuard() {
            PRESReaderQueueVirtualWriterList_delete(queue->virtualWriterList);
            queue->virtualWriterList = nullptr;
        }
    } guard{queue.get()};
    queue->virtualWriterList = PRESReaderQueueVirtualWriterList_new(key, nullptr, nullptr);
    ASSERT_NE(queue->virtualWriterList, nullptr);
    MIGGuid original{};
    // Same GUID as originalWriterInfo(0xa, ...) puts on the wire, so the store finds this record.
    original.objectId = 0xa;
    PRESReaderQueueVirtualWriter *record =
        PRESReaderQueueVirtualWriterList_assertEntry(queue->virtualWriterList, &original, 1);
    ASSERT_NE(record, nullptr);
    // Everything up to and including 21 counts as delivered.
    record->lastSn = {0, 21};
    checkVirtualWriters = 1;

    // A's 20 and 21 were delivered; A's 22 and B's 5 were not. Each run keeps its own record.
    std::string infos;
    for (uint32_t sn = 20; sn <= 22; ++sn) {
        infos += batchInfo(0x08, 8, Bytes().param(0x61, originalWriterInfo(0xa, sn)).sentinel().octets);
    }
    // Its number 5 is below A's 21, so it would be lost if the second run were compared with A's
    // record.
    infos += batchInfo(0x08, 8, Bytes().param(0x61, originalWriterInfo(0xb, 5)).sentinel().octets);
    setBatch(batchData({1, 2, 3, 4}), infos);
    ASSERT_EQ(store(1), 1);
    EXPECT_EQ(count, 2);
    auto list = listed();
    ASSERT_EQ(list.size(), 2u);
    auto samples = samplesOf(list[0]);
    ASSERT_EQ(samples.size(), 1u);
    EXPECT_EQ(samples[0]->originalSn.low, 22u);
    EXPECT_EQ(list[0]->virtualWriterRecord, record);
    MIGGuid otherOriginal{};
    otherOriginal.objectId = 0xb;
    // Asserting the same GUID again must yield the record the store attached to the second entry.
    EXPECT_EQ(list[1]->virtualWriterRecord,
              PRESReaderQueueVirtualWriterList_assertEntry(queue->virtualWriterList, &otherOriginal, 1));
    // The entries refer to records of the list, so they go back before the guard deletes it; the
    // check at the end also needs an empty list.
    PRESPsReaderQueue_returnEntryList(queue.get(), &entries, nullptr, nullptr);

    // A single DATA already delivered: nothing is kept, and that is no error.
    count = 0;
    // setData does not clear the infos of the batch above.
    received.sample.sampleInfo = {0, nullptr};
    // 21 is the boundary: equal to the last delivered number, so already a duplicate.
    setData(Pair_serialized(0, 1), Bytes().param(0x61, originalWriterInfo(0xa, 21)).sentinel().octets);
    EXPECT_EQ(store(), 1);
    EXPECT_EQ(count, 0);
    EXPECT_TRUE(listed().empty());
}

TEST_F(KeylessStore, HostileBatchInfosRefuseTheWholeBatch) {
    struct Case {
        const char *name;
        std::string infos;
    };
    Bytes farOffset;  // octets to inline QoS past the list: read as signed 16 bits it would go back
    // Flags 0x0a announce data and inline QoS. The offset 0xfff0 is 65520 unsigned but -16 as
    // signed 16 bits.
    farOffset.u8(0).u8(0x0a).u16(0xfff0).u32(8);
    // In three cases a good info precedes the bad one, so a sample may already be stored when the
    // fault is found and has to be given back. Size 0xfffffff8 would be -8 if read as signed, and
    // the short info has 5 of the 8 octets of its fixed part.
    const Case cases[] = {
        {"size past the data", batchInfo(0x08, 8) + batchInfo(0x08, 0x7ffffff0)},
        {"size over 31 bits", batchInfo(0x08, 0xfffffff8)},
        {"offset to inline qos past the list", batchInfo(0x08, 8) + farOffset.octets},
        {"short info", batchInfo(0x08, 8) + std::string(5, '\0')},
        {"inline qos without sentinel",
         batchInfo(0x08, 8, Bytes().param(0x61, originalWriterInfo(1, 1)).octets)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        count = 0;
        setBatch(batchData({1, 2}), c.infos);
        EXPECT_EQ(store(1), 0);
        EXPECT_TRUE(listed().empty());
        // Checked for each case, so that a leak is reported under the name of the case that caused
        // it.
        EXPECT_EQ(queue->allocatedSampleCount, 0);
        EXPECT_EQ(queue.endpoint.lent, 0);
    }
}

TEST_F(KeylessStore, EncapsulationOtherThanCdrFailsWhenFilteringSerialized) {
    const int32_t tag = queue.plugin.tag;
    queue.plugin.tag = PRES_PS_READER_QUEUE_SERIALIZED_FILTER_TAG;
    queue->activeQuerySlotMask = 0;
    PRESContentFilterPolicy filter{};
    filter.doFilter = 1;
    // Accepts everything, so the refusal below can't come from the filter's verdict.
    filter.evaluateOnSerialized = [](void *, void *, void *, const void *) { return true; };
    queue->contentFilter = &filter;
    std::string data = Pair_serialized(0, 1);
    // The second octet of the encapsulation header: 0 and 1 are the two byte orders of plain CDR,
    // 2 is neither.
    data[1] = 2;
    setData(data);
    EXPECT_EQ(store(), 0);
    EXPECT_TRUE(listed().empty());
    // The same octets with the valid value restored: that this DATA is stored shows the
    // encapsulation alone caused the refusal.
    data[1] = 1;
    setData(data);
    ASSERT_EQ(store(), 1);
    auto list = listed();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]->firstSample.filterResult, PRES_PS_READER_QUEUE_FILTER_PASSED);
    // Detaches the local filter and puts the tag back before TearDown returns the entries.
    queue->contentFilter = nullptr;
    queue.plugin.tag = tag;
}

}  // namespace
}  // namespace prestest
