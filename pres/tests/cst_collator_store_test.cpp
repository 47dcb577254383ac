// Received DATA and batches stored into entries of the keyed reader queue: key hashes from the
// inline QoS or the data, dispose and unregister status, a batch split into one entry per run of
// samples, filter verdicts, the two-call store, and hostile sample infos and inline QoS that must
// be refused without moving outside the received octets. Every test gives the entries back and
// then runs the invariant checker, which also proves that nothing stayed lent or counted.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "commend/reader/reader_service.h"
#include "platform/tests/log_capture.h"
#include "pres/participant/content_filtered_topic.h"
#include "pres/reader/virtual_writer_list.h"
#include "pres/tests/cst_collator_fixture.h"
#include "pres/writer/ps_inline_qos.h"

namespace prestest {
namespace {

typedef PRESCstReaderCollatorEntry Entry;
typedef PRESCstReaderCollatorSample Sample;

// ---- little-endian message octets ----

void put16(std::string &out, uint16_t v) {
    // The low octet goes first, whatever the byte order of the machine running the test: 0x1234
    // becomes 34 12. Every multi-octet field built below goes through here, which matches the
    // little-endian flag 0x01 that Message sets.
    out.push_back((char)(v & 0xff));
    out.push_back((char)(v >> 8));
}
void put32(std::string &out, uint32_t v) {
    // The low half goes first, so 42 becomes 2a 00 00 00. A 64-bit sequence number is not one
    // little-endian run: the tests write its high word and then its low word, each through this
    // function.
    put16(out, (uint16_t)(v & 0xffff));
    put16(out, (uint16_t)(v >> 16));
}
std::string param(uint16_t id, const std::string &value) {
    std::string out;
    put16(out, id);
    // The length counts the value only, not the four octets of id and length before it. No padding
    // is added, so the caller passes a value whose size is already a multiple of four, as the
    // tests here do. The field has 16 bits, so a value must stay below 65536 octets.
    put16(out, (uint16_t)value.size());
    return out + value;
}
std::string sentinel() {
    // Id 1 with length 0 gives the four octets 01 00 00 00 that end a parameter list. The tests of
    // refused input leave it out on purpose, so param() does not append it by itself.
    return param(1, "");
}
std::string keyHashParam(int32_t id) {
    const MIGKeyHash key = CstCollator_keyHash(id);
    // Only the 16 octets of the hash travel. The length member of MIGKeyHash is not sent, so the
    // receiving side has to set it itself for sameKey() to match.
    return param(PRES_INLINE_QOS_PID_KEY_HASH, std::string(reinterpret_cast<const char *>(key.value), 16));
}
std::string statusParam(uint8_t status) {
    // The explicit count 3 is needed because a string built from the literal alone would stop at
    // its first zero octet and be empty. The status bits sit in the fourth octet: status 0x3 gives
    // 00 00 00 03.
    return param(PRES_INLINE_QOS_PID_STATUS_INFO, std::string("\0\0\0", 3) + (char)status);
}
// A sample's octets inside a batch: no encapsulation header.
std::string pairOctets(int32_t id, int32_t value) {
    // The id comes first because the key and the filters read the first long. The result is 8
    // octets, the default Info::length, so a default Info describes exactly one pair.
    std::string out;
    put32(out, (uint32_t)id);
    put32(out, (uint32_t)value);
    return out;
}
std::string keyOctets(int32_t id) {
    std::string out;
    put32(out, (uint32_t)id);
    return out;
}
// The count 4 keeps the leading zero octet, which would otherwise end the string at once. This is
// the encapsulation header for little-endian CDR. It stands once in front of a whole batch, not in
// front of each sample.
const std::string LE_HEADER("\0\1\0\0", 4);

// One sample info of a batch.
struct Info {
    // The flags are not derived from the other fields. A test sets 0x01 to have the time written,
    // 0x04 for the number offset and 0x02 when it fills inlineQos. The default 0x08 marks a sample
    // with data.
    uint8_t flags = 0x08;
    uint32_t length = 8;
    uint16_t octetsToInlineQos = 0xffff;  // 0xffff: computed from the fixed fields
    QAVClockTime time = {0, 0};
    // Written only with flag 0x04. It is the distance from the number of the sample before, so a
    // sample without the flag simply takes the next number.
    uint32_t snOffset = 1;
    std::string inlineQos;  // with its sentinel
};

std::string infoOctets(const Info &info) {
    // The optional fields are gathered first because the offset to the inline QoS, which precedes
    // them on the wire, depends on their total size: 4 octets for the length alone, 8 more with a
    // time, 4 more with a number offset.
    std::string fixed;
    put32(fixed, info.length);
    if (info.flags & 0x01) {
        put32(fixed, (uint32_t)info.time.sec);
        put32(fixed, info.time.frac);
    }
    if (info.flags & 0x04) {
        put32(fixed, info.snOffset);
    }
    std::string out;
    out.push_back(0);
    out.push_back((char)info.flags);
    // The offset counts from the octet after this field. A default info has only its length in
    // between, so it writes 4 and the whole info takes 8 octets. An explicit value is written
    // unchecked, which lets a test point anywhere; 0xffff itself cannot be sent this way.
    put16(out, info.octetsToInlineQos == 0xffff ? (uint16_t)fixed.size() : info.octetsToInlineQos);
    // The inline QoS is appended whatever the flags say, so a test that forgets 0x02 sends octets
    // that the info does not announce.
    return out + fixed + info.inlineQos;
}

// A received message whose octets it owns.
struct Message {
    std::string data;
    std::string inlineQos;
    std::string infos;
    bool batch = false;
    uint8_t flags = 0x01;  // little-endian
    REDASequenceNumber sn = {0, 10};
    QAVClockTime sourceTime = {50, 0};
    // Holds pointers into the strings above, filled in by get(). A copied Message still carries
    // the pointers of its source until its own get() runs, so go through get() and do not read
    // this member of a fresh copy.
    COMMENDReceivedSample received{};

    COMMENDReceivedSample *get() {
        // Each call starts from zero, since a store writes into the received sample, for example
        // the coherent set number. A second store of the same message therefore sees it as if just
        // received.
        std::memset(&received, 0, sizeof(received));
        MIGGeneratorSample &s = received.sample;
        s.sequenceNumber = sn;
        // The inline QoS flag follows from the string, unlike in Info, where the test sets it by
        // hand. The flags for data (0x04) and key only (0x08) are left to whoever fills the
        // message.
        s.flags = (uint8_t)(flags | (inlineQos.empty() ? 0 : 0x02));
        s.sourceTimestamp = sourceTime;
        s.timestampValid = 1;
        // These point straight into the strings of this Message, so it must outlive the use of the
        // result and its strings must not change meanwhile. Without data the payload is null with
        // length 0, as in the dispose and unregister cases.
        s.receivedPayload = {(uint32_t)data.size(), data.empty() ? nullptr : data.data()};
        s.inlineQos = {(uint32_t)inlineQos.size(), inlineQos.empty() ? nullptr : inlineQos.data()};
        if (batch) {
            // For plain DATA the sample info stays null and empty from the memset.
            s.sampleInfo = {(uint32_t)infos.size(), infos.data()};
        }
        received.firstSampleSequenceNumber = sn;
        received.coherentSetSequenceNumber = REDA_SEQUENCE_NUMBER_UNKNOWN;
        return &received;
    }
};

Message dataMessage(int32_t id, int32_t value, const std::string &inlineQos = "") {
    Message m;
    m.data = Pair_serialized(id, value);
    m.flags = 0x01 | 0x04;
    m.inlineQos = inlineQos;
    return m;
}

Message batchMessage(const std::vector<Info> &infos, const std::string &octets) {
    Message m;
    m.batch = true;
    m.flags = 0x01 | 0x04;
    // The octets and the infos are joined without being compared. A test can thus announce a
    // length that the data does not have, or an info with no octets at all.
    m.data = LE_HEADER + octets;
    for (const Info &info : infos) {
        m.infos += infoOctets(info);
    }
    return m;
}

// The queue with a list of stored entries, given back before every check.
struct Stored {
    CstCollator &queue;
    REDAInlineList entries{};
    // Both start at -1, which no test expects, so a store that fails to set its count is noticed.
    int32_t newSamples = -1;
    int result = -1;

    explicit Stored(CstCollator &q) : queue(q) { REDAInlineList_init(&entries); }
    // Gives the entries back even when an ASSERT leaves the test early. For this a Stored must be
    // declared after its queue, so that it is destroyed first.
    ~Stored() { giveBack(); }
    // A copy would hold the same list nodes and give the entries back a second time.
    Stored(const Stored &) = delete;
    Stored &operator=(const Stored &) = delete;

    int store(Message &m, int build = 1, int deserialize = 1, int durableCheck = 0) {
        // The 7 is the ownership strength that the tests look for in each entry. Mind the order:
        // the collator takes the durable check before build and deserialize, while store() takes
        // it last.
        result =
            PRESCstReaderCollator_storeSampleToEntry(queue.get(), &newSamples, &entries, nullptr, m.get(), 7,
                                                     m.batch ? 1 : 0, durableCheck, build, deserialize);
        return result;
    }
    std::vector<Entry *> list() const {
        std::vector<Entry *> out;
        for (REDAInlineListNode *n = REDAInlineList_getFirst(&entries); n != nullptr;
             n = REDAInlineListNode_getNext(n)) {
            out.push_back(REDAInlineListNode_getRecord<Entry>(n));
        }
        return out;
    }
    // Runs twice after expectAllBack(): once there and once in the destructor. The first call has
    // to leave the list empty for the second to do nothing.
    void giveBack() { PRESCstReaderCollator_returnCollatorEntries(queue.get(), &entries, nullptr, nullptr); }
};

std::vector<Sample *> samplesOf(Entry *entry) {
    // The pointers lead into the entry and are good only until the entries are given back, so the
    // tests read what they need before expectAllBack().
    std::vector<Sample *> out;
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&entry->samples); n != nullptr;
         n = REDAInlineListNode_getNext(n)) {
        out.push_back(REDAInlineListNode_getRecord<Sample>(n));
    }
    return out;
}

bool sameKey(const MIGKeyHash &a, const MIGKeyHash &b) {
    // All 16 octets are compared whatever the length says, so a key hash with stray octets behind
    // a shorter length does not count as equal.
    return a.length == b.length && std::memcmp(a.value, b.value, 16) == 0;
}

// Nothing stayed counted or lent once the entries went back.
void expectAllBack(Stored &stored) {
    // The give-back has to come first, as the counts below cover the stored entries too. Entry and
    // sample pointers taken from this Stored must not be used after this call.
    stored.giveBack();
    EXPECT_EQ(stored.queue->sampleCount, 0);
    EXPECT_EQ(stored.queue.endpoint.lent, 0);
    EXPECT_TRUE(stored.queue.check());
}

// ---- DATA ----

struct DataCase {
    const char *name;
    Message message;
    int32_t keyId;   // the entry's key hash
    int32_t status;  // PRES_CST_READER_COLLATOR_STATUS_* bits
    int32_t value;   // of the user sample; -1: no data
};

TEST(CstCollatorStore, DataKeyHashAndStatus) {
    Message keyOnly;
    // Flag 0x08 instead of 0x04 says that the payload holds just the key: the header and the four
    // octets of the id, with no value behind them.
    keyOnly.flags = 0x01 | 0x08;
    keyOnly.data = LE_HEADER + keyOctets(5);
    Message dispose;
    dispose.inlineQos = keyHashParam(6) + statusParam(0x1) + sentinel();
    Message unregister;
    unregister.inlineQos = keyHashParam(6) + statusParam(0x2) + sentinel();
    Message both;
    both.inlineQos = keyHashParam(6) + statusParam(0x3) + sentinel();
    const DataCase cases[] = {
        {"key hash computed from the data", dataMessage(3, 30), 3, 0, 30},
        {"key hash parameter wins over the data", dataMessage(3, 31, keyHashParam(9) + sentinel()), 9, 0, 31},
        {"key-only DATA hashes its serialized key", keyOnly, 5, 0, -1},
        {"dispose", dispose, 6, PRES_CST_READER_COLLATOR_STATUS_DISPOSED, -1},
        {"unregister", unregister, 6, PRES_CST_READER_COLLATOR_STATUS_UNREGISTERED, -1},
        {"dispose and unregister", both, 6,
         PRES_CST_READER_COLLATOR_STATUS_DISPOSED | PRES_CST_READER_COLLATOR_STATUS_UNREGISTERED, -1},
    };
    // Each case is copied because storing fills in the message, and the table is const. A fresh
    // queue per case keeps the counts below at exactly one sample.
    for (DataCase c : cases) {
        SCOPED_TRACE(c.name);
        CstCollator queue(nullptr, PRES_TYPEPLUGIN_USER_KEY);
        Stored stored(queue);
        ASSERT_EQ(stored.store(c.message), 1);
        const std::vector<Entry *> entries = stored.list();
        ASSERT_EQ(entries.size(), 1u);
        Entry *entry = entries[0];
        EXPECT_TRUE(sameKey(entry->keyHash, CstCollator_keyHash(c.keyId)));
        EXPECT_TRUE(sameKey(entry->firstSample.keyHash, CstCollator_keyHash(c.keyId)));
        EXPECT_EQ(entry->status, c.status);
        EXPECT_EQ(entry->firstSample.sn.low, 10u);
        // No original writer is named in these messages, so the original number falls back to the
        // message's own number, 10.
        EXPECT_EQ(entry->firstSample.originalWriterSn.low, 10u);
        EXPECT_EQ(entry->firstSample.sourceTime.sec, 50);
        EXPECT_EQ(entry->ownershipStrength, 7);
        EXPECT_EQ(entry->counted, 1);
        EXPECT_EQ(stored.newSamples, 1);
        EXPECT_EQ(queue->sampleCount, 1);
        if (c.value >= 0) {
            ASSERT_NE(entry->firstSample.userSample, nullptr);
            EXPECT_EQ(static_cast<Pair *>(entry->firstSample.userSample)->value, c.value);
        } else if (!(c.message.flags & 0x08)) {
            // A message with neither data nor key still gets a user sample, the queue's scratch
            // sample, rather than null. The key-only case, with flag 0x08, is left out of this
            // check.
            EXPECT_EQ(entry->firstSample.userSample, queue->scratchSample);
        }
        // The key hash computation must not move the data stream off the data.
        if (c.value >= 0) {
            // Both data cases serialize id 3, including the one whose key hash parameter names key
            // 9. The id in the user sample thus comes from the data even when the key does not.
            EXPECT_EQ(static_cast<Pair *>(entry->firstSample.userSample)->id, 3);
        }
        expectAllBack(stored);
    }
}

TEST(CstCollatorStore, InlineQosValuesReachEntryAndMessage) {
    CstCollator queue;
    std::string coherent;
    // The sequence number goes high word first: 0, then 42.
    put32(coherent, 0);
    put32(coherent, 42);
    std::string lifespan;
    put32(lifespan, 3);
    put32(lifespan, 0);
    std::string strength;
    put32(strength, 99);
    Message m = dataMessage(1, 1,
                            param(PRES_INLINE_QOS_PID_COHERENT_SET, coherent) +
                                param(PRES_INLINE_QOS_PID_LIFESPAN, lifespan) +
                                param(PRES_INLINE_QOS_PID_OWNERSHIP_STRENGTH, strength) + sentinel());
    Stored stored(queue);
    ASSERT_EQ(stored.store(m), 1);
    ASSERT_EQ(stored.list().size(), 1u);
    Entry *entry = stored.list()[0];
    // The store also writes the number back into the received message, where get() had put the
    // unknown number.
    EXPECT_EQ(m.received.coherentSetSequenceNumber.low, 42u);
    EXPECT_EQ(entry->coherentSetSn.low, 42u);
    EXPECT_EQ(entry->lifespan.sec, 3);
    // The strength from the parameter is kept apart from the one handed to the store: 99 here,
    // while ownershipStrength takes the 7 passed by Stored::store().
    EXPECT_EQ(entry->strengthParameter, 99);
    // No parameter here names a reader, and such a message counts as directed to this one.
    EXPECT_EQ(entry->directedToThisReader, 1);
    expectAllBack(stored);
}

// The content filter info verdict for the reader's own filter signature, and a refused info.
TEST(CstCollatorStore, ContentFilterInfoVerdict) {
    // No evaluator is set in this policy, so the verdict can come only from the parameter. The
    // signature a0 to af is what ties the parameter to this reader's filter.
    PRESContentFilterPolicy filter{};
    filter.doFilter = 1;
    for (int i = 0; i < 16; ++i) {
        filter.signature[i] = (unsigned char)(0xa0 + i);
    }
    const std::string signature(reinterpret_cast<const char *>(filter.signature), 16);
    auto info = [&](uint32_t words, uint32_t bitmap) {
        std::string v;
        // The value holds the number of bitmaps, one bitmap, the number of signatures (1) and the
        // signature. One bitmap is written whatever number is announced, also in the case that
        // says 2.
        put32(v, words);
        put32(v, bitmap);
        put32(v, 1);
        return param(PRES_INLINE_QOS_PID_CONTENT_FILTER_INFO, v + signature) + sentinel();
    };
    struct {
        const char *name;
        uint32_t words;
        uint32_t bitmap;
        int result;
        int32_t verdict;
    } cases[] = {
        {"bit 31 set passes", 1, 0x80000000u, 1, PRES_CST_READER_COLLATOR_FILTER_PASSED},
        {"bit 31 clear fails", 1, 0x40000000u, 1, PRES_CST_READER_COLLATOR_FILTER_FAILED},
        {"two bitmaps refuse the message", 2, 0x80000000u, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        CstCollator queue;
        queue->contentFilter = &filter;
        Message m = dataMessage(1, 1, info(c.words, c.bitmap));
        Stored stored(queue);
        ASSERT_EQ(stored.store(m), c.result);
        if (c.result == 1) {
            ASSERT_EQ(stored.list().size(), 1u);
            EXPECT_EQ(stored.list()[0]->firstSample.filterResult, c.verdict);
        } else {
            EXPECT_TRUE(stored.list().empty());
        }
        expectAllBack(stored);
        queue->contentFilter = nullptr;
    }
}

// ---- batches ----

// Samples of instances A, A, B (disposed), A, a sample without payload and a final A: the runs
// become entries 0, 1, 2, 3, each sample with its own number, time and user sample.
TEST(CstCollatorStore, BatchSplitsIntoEntriesPerRun) {
    CstCollator queue(nullptr, PRES_TYPEPLUGIN_USER_KEY);
    Info a1;
    a1.flags = 0x08 | 0x01;
    a1.time = {70, 5};
    Info a2;  // no time flag: a1's time
    Info b;
    // The offset counts from the sample before: a1 has the message's number 10 and a2 has 11, so b
    // gets 11 + 5 = 16. Counting from the start of the message would give 15.
    b.flags = 0x08 | 0x02 | 0x04;
    b.snOffset = 5;
    b.inlineQos = statusParam(0x1) + sentinel();
    Info a3;
    Info none;
    // This sample has no octets in the data, which is why six infos go with five pairs. It uses up
    // number 18 but is not stored, and it does not end the run around it.
    none.flags = 0x10;
    none.length = 0;
    Info a4;
    a4.flags = 0x08 | 0x02;
    // The hash in the parameter equals the one computed from a3's data, so a4 joins a3's entry
    // although the two keys were found in different ways.
    a4.inlineQos = keyHashParam(1) + sentinel();
    Message m =
        batchMessage({a1, a2, b, a3, none, a4}, pairOctets(1, 10) + pairOctets(1, 11) + pairOctets(2, 20) +
                                                    pairOctets(1, 12) + pairOctets(1, 13));
    Stored stored(queue);
    ASSERT_EQ(stored.store(m), 1);
    const std::vector<Entry *> entries = stored.list();
    // Three entries come out: a1 and a2, then b, then a3 and a4. The last two do not go back into
    // the first entry with the same key, since only neighbouring samples share an entry.
    ASSERT_EQ(entries.size(), 3u);
    struct {
        int32_t key;
        int32_t status;
        std::vector<int32_t> values;
        std::vector<uint32_t> sns;
    } expected[] = {
        {1, 0, {10, 11}, {10, 11}},
        {2, PRES_CST_READER_COLLATOR_STATUS_DISPOSED, {20}, {16}},
        {1, 0, {12, 13}, {17, 19}},
    };
    for (size_t i = 0; i < entries.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(entries[i]->indexInMessage, (int32_t)i);
        // The entry keeps the number of the message, 10 for all three, while each sample carries
        // its own. indexInMessage is what tells the entries of one message apart.
        EXPECT_EQ(entries[i]->sn.low, 10u);
        EXPECT_EQ(entries[i]->ownershipStrength, 7);
        EXPECT_TRUE(sameKey(entries[i]->keyHash, CstCollator_keyHash(expected[i].key)));
        EXPECT_EQ(entries[i]->status, expected[i].status);
        const std::vector<Sample *> samples = samplesOf(entries[i]);
        ASSERT_EQ(samples.size(), expected[i].values.size());
        for (size_t j = 0; j < samples.size(); ++j) {
            ASSERT_NE(samples[j]->userSample, nullptr);
            EXPECT_EQ(static_cast<Pair *>(samples[j]->userSample)->value, expected[i].values[j]);
            EXPECT_EQ(samples[j]->sn.low, expected[i].sns[j]);
        }
    }
    // Times: a1's own, inherited by a2 and every later sample without a time.
    EXPECT_EQ(samplesOf(entries[0])[0]->sourceTime.sec, 70);
    EXPECT_EQ(samplesOf(entries[0])[1]->sourceTime.sec, 70);
    EXPECT_EQ(samplesOf(entries[2])[1]->sourceTime.sec, 70);
    EXPECT_EQ(stored.newSamples, 5);
    EXPECT_EQ(queue->sampleCount, 5);
    expectAllBack(stored);
}

// A run ends where the key hash, the status or the original writer changes.
TEST(CstCollatorStore, BatchRunsBreakOnKeyStatusOrOriginalWriter) {
    auto withQos = [](const std::string &inlineQos) {
        Info info;
        info.flags = 0x08 | 0x02;
        info.inlineQos = inlineQos + sentinel();
        return info;
    };
    // A 16-octet GUID followed by the number 3, high word first. The first sample of each batch
    // names no original writer, so this one cannot match it.
    std::string otherWriter(16, '\x11');
    put32(otherWriter, 0);
    put32(otherWriter, 3);
    struct {
        const char *name;
        Info second;
        size_t entries;
    } cases[] = {
        {"same key, same status", Info{}, 1},
        {"same key, unregistered", withQos(statusParam(0x2)), 2},
        {"same key, other original writer",
         withQos(param(PRES_INLINE_QOS_PID_ORIGINAL_WRITER_INFO, otherWriter)), 2},
        {"other key", withQos(keyHashParam(5)), 2},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        CstCollator queue(nullptr, PRES_TYPEPLUGIN_USER_KEY);
        // Both samples carry id 1 and the first has no inline QoS, so only the second sample's
        // inline QoS can end the run. In the last case its key 5 wins over the id in the data.
        Message m = batchMessage({Info{}, c.second}, pairOctets(1, 1) + pairOctets(1, 2));
        Stored stored(queue);
        ASSERT_EQ(stored.store(m), 1);
        EXPECT_EQ(stored.list().size(), c.entries);
        // This counts samples, not entries, so it is 2 whether the batch became one entry or two.
        EXPECT_EQ(stored.newSamples, 2);
        expectAllBack(stored);
    }
}

// Built first without deserializing (to learn what would be stored), then deserialized on the
// same list: the second call finds each sample's octets again.
TEST(CstCollatorStore, BatchBuiltThenDeserialized) {
    CstCollator queue(nullptr, PRES_TYPEPLUGIN_USER_KEY);
    Info first;
    first.flags = 0x08 | 0x01;
    first.time = {60, 0};
    Message m =
        batchMessage({first, Info{}, Info{}}, pairOctets(1, 10) + pairOctets(2, 20) + pairOctets(1, 11));
    Stored stored(queue);
    // Build without deserialize, with the durable check on. The samples are counted already, but
    // no user sample is lent yet.
    ASSERT_EQ(stored.store(m, 1, 0, 1), 1);
    EXPECT_EQ(stored.newSamples, 3);
    EXPECT_EQ(queue.endpoint.lent, 0);
    // The keys are 1, 2, 1. The third sample gets an entry of its own because the run of key 1 was
    // broken by key 2.
    ASSERT_EQ(stored.list().size(), 3u);
    // Now deserialize without build, on the list from the first call. The message must be the
    // same, with its strings untouched, or the octets would no longer belong to the samples.
    ASSERT_EQ(stored.store(m, 0, 1, 0), 1);
    const std::vector<Entry *> entries = stored.list();
    ASSERT_EQ(entries.size(), 3u);
    const int32_t values[] = {10, 20, 11};
    for (size_t i = 0; i < entries.size(); ++i) {
        ASSERT_EQ(samplesOf(entries[i]).size(), 1u);
        Pair *pair = static_cast<Pair *>(samplesOf(entries[i])[0]->userSample);
        ASSERT_NE(pair, nullptr);
        EXPECT_EQ(pair->value, values[i]);
    }
    EXPECT_EQ(queue.endpoint.lent, 3);
    expectAllBack(stored);
}

// A filter that passes the samples whose id (the first long) is 1.
bool CstStore_passesIdOne(void *, void *, void *, const void *serialized) {
    // The stream is copied so that reading the id does not move the caller's position. A stream
    // too short for a long makes the result false, and id is not looked at.
    QAVCdrStream stream = *static_cast<const QAVCdrStream *>(serialized);
    int32_t id = 0;
    return QAVCdrStream_deserializeLong(&stream, &id) && id == 1;
}

TEST(CstCollatorStore, ReaderFilterRunsOnSerializedSamples) {
    CstCollator queue(nullptr, PRES_TYPEPLUGIN_USER_KEY);
    // Lets the type plugin's samples be filtered in serialized form, which is the only evaluator
    // the policy below offers.
    queue.plugin.tag = PRES_TYPEPLUGIN_TAG_SERIALIZED_FILTER;
    PRESContentFilterPolicy filter{};
    filter.doFilter = 1;
    filter.evaluateOnSerialized = CstStore_passesIdOne;
    queue->contentFilter = &filter;
    {
        SCOPED_TRACE("DATA, past its encapsulation header");
        for (int32_t id : {1, 2}) {
            Message m = dataMessage(id, 5);
            Stored stored(queue);
            ASSERT_EQ(stored.store(m), 1);
            ASSERT_EQ(stored.list().size(), 1u);
            // A sample that fails the filter is still stored, and the store still returns 1. The
            // verdict is only recorded on the sample.
            EXPECT_EQ(
                stored.list()[0]->firstSample.filterResult,
                id == 1 ? PRES_CST_READER_COLLATOR_FILTER_PASSED : PRES_CST_READER_COLLATOR_FILTER_FAILED);
            expectAllBack(stored);
        }
    }
    {
        SCOPED_TRACE("batch samples, each from its own first octet");
        // The failing sample comes first, so a filter that read the second sample from the start
        // of the batch would see id 2 again and fail it too.
        Message m = batchMessage({Info{}, Info{}}, pairOctets(2, 20) + pairOctets(1, 10));
        Stored stored(queue);
        ASSERT_EQ(stored.store(m), 1);
        ASSERT_EQ(stored.list().size(), 2u);
        EXPECT_EQ(samplesOf(stored.list()[0])[0]->filterResult, PRES_CST_READER_COLLATOR_FILTER_FAILED);
        EXPECT_EQ(samplesOf(stored.list()[1])[0]->filterResult, PRES_CST_READER_COLLATOR_FILTER_PASSED);
        expectAllBack(stored);
    }
    // The filter is declared after the queue and so is destroyed before it. The queue must let go
    // of it here, or it would be torn down with a pointer to a dead object.
    queue->contentFilter = nullptr;
}

// A query that passes the samples whose id (the first long of their serialized form) is the
// one its filter data names.
bool CstStore_queryById(void *, void *filterData, void *, const void *serialized) {
    // Working on a copy matters more here, as several slots evaluate the same sample in turn.
    // Reading from the original would leave the second slot at the value instead of the id.
    QAVCdrStream stream = *static_cast<const QAVCdrStream *>(serialized);
    int32_t id = 0;
    return QAVCdrStream_deserializeLong(&stream, &id) && id == *static_cast<const int32_t *>(filterData);
}
bool CstStore_queryNever(void *, void *, void *, const void *) {
    // Passed beside CstStore_queryById as the other evaluator of each slot. It rejects everything,
    // so a bit in a mask can only have come from the serialized form.
    return false;
}

// With the query slots evaluated on the serialized form, each stored sample's mask says which
// slots it passes, every slot reading from the sample's first octet.
TEST(CstCollatorStore, QueryMasksFromSerializedSamples) {
    PRESCstReaderCollatorProperty property = CstCollator::defaultProperty();
    // Three slots, numbered 0 to 2. The test fills the first and the last and leaves slot 1 empty,
    // so that a mask counted by filled slots rather than by slot number would show.
    property.qos.maxQueryConditionFilters = 3;
    CstCollator queue(&property, PRES_TYPEPLUGIN_USER_KEY);
    queue.plugin.tag = PRES_TYPEPLUGIN_TAG_SERIALIZED_FILTER;
    int32_t one = 1;
    int32_t two = 2;
    // The filter data is handed over as a pointer to a local variable, which must live until the
    // slot is removed at the end of the test.
    ASSERT_EQ(PRESCstReaderCollator_setQueryCondition(queue.get(), 0, nullptr, &one, CstStore_queryNever,
                                                      CstStore_queryById, nullptr, 0, nullptr),
              1);
    ASSERT_EQ(PRESCstReaderCollator_setQueryCondition(queue.get(), 2, nullptr, &two, CstStore_queryNever,
                                                      CstStore_queryById, nullptr, 0, nullptr),
              1);
    {
        SCOPED_TRACE("DATA");
        Message m = dataMessage(2, 5);
        Stored stored(queue);
        ASSERT_EQ(stored.store(m), 1);
        ASSERT_EQ(stored.list().size(), 1u);
        // The bit is the slot number: id 2 passes slot 2 alone, and 1 << 2 is 0x4. A position in
        // the order of setting would give 0x2.
        EXPECT_EQ(stored.list()[0]->firstSample.queryMask, 0x4u);
        expectAllBack(stored);
    }
    {
        SCOPED_TRACE("batch");
        Message m =
            batchMessage({Info{}, Info{}, Info{}}, pairOctets(1, 1) + pairOctets(2, 2) + pairOctets(3, 3));
        Stored stored(queue);
        ASSERT_EQ(stored.store(m), 1);
        ASSERT_EQ(stored.list().size(), 3u);
        // Id 1 passes slot 0, id 2 passes slot 2, and id 3 passes neither but is stored all the
        // same with an empty mask.
        const uint32_t masks[] = {0x1u, 0x4u, 0x0u};
        for (size_t i = 0; i < 3; ++i) {
            ASSERT_EQ(samplesOf(stored.list()[i]).size(), 1u);
            EXPECT_EQ(samplesOf(stored.list()[i])[0]->queryMask, masks[i]);
        }
        expectAllBack(stored);
    }
    PRESCstReaderCollator_removeQueryCondition(queue.get(), 0);
    PRESCstReaderCollator_removeQueryCondition(queue.get(), 2);
}

std::string originalWriterParam(uint32_t sn) {
    // Sixteen equal octets read as four words of 0x11111111 in either byte order, which is the
    // GUID that the durable tests register.
    std::string value(16, '\x11');
    put32(value, 0);
    put32(value, sn);
    return param(PRES_INLINE_QOS_PID_ORIGINAL_WRITER_INFO, value);
}

// Under topic access scope, what the durable state shows as received from the original writer
// (up to number 10 here) is given back; the rest of the message is stored.
TEST(CstCollatorStore, DurableCheckGivesBackWhatWasReceived) {
    PRESCstReaderCollatorProperty property = CstCollator::defaultProperty();
    property.qos.presentation.access_scope = 1;
    property.durableState.filterRedundantSamples = 1;
    CstCollator queue(&property, PRES_TYPEPLUGIN_USER_KEY);
    // The durable state exists because filterRedundantSamples is set in the property. The tests
    // write the received numbers straight into it.
    ASSERT_NE(queue->durableState, nullptr);
    MIGGuid original{};
    original.prefix = {0x11111111u, 0x11111111u, 0x11111111u};
    original.objectId = 0x11111111u;
    PRESReaderQueueVirtualWriter *record =
        PRESReaderQueueVirtualWriterList_assertEntry(queue->durableState, &original, 1);
    ASSERT_NE(record, nullptr);
    record->lastSn = {0, 10};
    for (uint32_t sn : {10u, 11u}) {
        SCOPED_TRACE(sn);
        Message m = dataMessage(1, 1, originalWriterParam(sn) + sentinel());
        Stored stored(queue);
        // Giving a sample back is not a refusal: the store returns 1 for number 10 too, with an
        // empty list. The message's own number is 10 both times, so the original number must be
        // what decides.
        ASSERT_EQ(stored.store(m, 1, 1, 1), 1);
        EXPECT_EQ(stored.list().size(), sn > 10 ? 1u : 0u);
        EXPECT_EQ(stored.newSamples, sn > 10 ? 1 : 0);
        expectAllBack(stored);
    }
    {
        SCOPED_TRACE("batch");
        auto withOriginal = [](uint32_t sn) {
            Info info;
            info.flags = 0x08 | 0x02;
            info.inlineQos = originalWriterParam(sn) + sentinel();
            return info;
        };
        // Against last number 10, samples 9 and 10 are given back and 12 stays. The surviving
        // sample stands in the middle, so dropping has to work at both ends of a batch.
        Message m = batchMessage({withOriginal(9), withOriginal(12), withOriginal(10)},
                                 pairOctets(1, 1) + pairOctets(1, 2) + pairOctets(1, 3));
        Stored stored(queue);
        ASSERT_EQ(stored.store(m, 1, 1, 1), 1);
        ASSERT_EQ(stored.list().size(), 1u);
        ASSERT_EQ(samplesOf(stored.list()[0]).size(), 1u);
        EXPECT_EQ(samplesOf(stored.list()[0])[0]->originalWriterSn.low, 12u);
        EXPECT_EQ(stored.newSamples, 1);
        expectAllBack(stored);
    }
}

// The channels of a multi-channel writer bring its samples each in its own order: number 12 shown
// (through one channel) before 11 (through another) leaves 11 still to come, while what was shown
// is given back; a number passed over further back than the window reads as shown.
TEST(CstCollatorStore, DurableCheckKeepsANumberPassedOverForLater) {
    PRESCstReaderCollatorProperty property = CstCollator::defaultProperty();
    property.qos.presentation.access_scope = 1;
    property.durableState.filterRedundantSamples = 1;
    CstCollator queue(&property, PRES_TYPEPLUGIN_USER_KEY);
    ASSERT_NE(queue->durableState, nullptr);
    MIGGuid original{};
    original.prefix = {0x11111111u, 0x11111111u, 0x11111111u};
    original.objectId = 0x11111111u;
    PRESReaderQueueVirtualWriter *record =
        PRESReaderQueueVirtualWriterList_assertEntry(queue->durableState, &original, 1);
    ASSERT_NE(record, nullptr);
    record->lastSn = {0, 10};
    const REDASequenceNumber twelve = {0, 12};
    // The last shown number goes from 10 to 12, and 11 is remembered as passed over.
    PRESReaderQueueVirtualWriter_markShown(record, &twelve);
    const auto storedCount = [&](uint32_t sn) {
        Message m = dataMessage(1, 1, originalWriterParam(sn) + sentinel());
        Stored stored(queue);
        // EXPECT and not ASSERT, because an ASSERT can only be used in a function that returns
        // void. The count is taken before expectAllBack(), which empties the list.
        EXPECT_EQ(stored.store(m, 1, 1, 1), 1);
        const size_t count = stored.list().size();
        expectAllBack(stored);
        return count;
    };
    const struct {
        uint32_t sn;
        size_t stored;
    } cases[] = {{9, 0}, {10, 0}, {11, 1}, {12, 0}, {13, 1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.sn);
        EXPECT_EQ(storedCount(c.sn), c.stored);
    }
    const REDASequenceNumber eleven = {0, 11};
    PRESReaderQueueVirtualWriter_markShown(record, &eleven);
    EXPECT_EQ(storedCount(11), 0u);
    // 13 passed over, then a jump further than the window: 13 now reads as shown, the numbers the
    // window still holds as passed over.
    const REDASequenceNumber far = {0, 13 + 1 + PRES_READER_QUEUE_VIRTUAL_WRITER_HOLE_WINDOW};
    PRESReaderQueueVirtualWriter_markShown(record, &far);
    EXPECT_EQ(storedCount(13), 0u);
    EXPECT_EQ(storedCount(far.low - 1), 1u);
    // This is number 14, the lowest that the window still holds. The next line asks for 13 again,
    // just outside, which pins the edge to the exact number.
    EXPECT_EQ(storedCount(far.low - PRES_READER_QUEUE_VIRTUAL_WRITER_HOLE_WINDOW), 1u);
    EXPECT_EQ(storedCount(far.low - PRES_READER_QUEUE_VIRTUAL_WRITER_HOLE_WINDOW - 1), 0u);
}

// Under instance access scope what was received is counted per instance: each instance's own
// record of the original writer decides, not the writer's topic-wide number, and an instance that
// never heard from the writer has received nothing. An instance entry made for the look-up does
// not stay behind.
TEST(CstCollatorStore, DurableCheckAtInstanceScopeCountsPerInstance) {
    PRESCstReaderCollatorProperty property = CstCollator::defaultProperty();
    property.qos.presentation.access_scope = 0;
    property.durableState.filterRedundantSamples = 1;
    CstCollator queue(&property, PRES_TYPEPLUGIN_USER_KEY);
    ASSERT_NE(queue->durableState, nullptr);
    MIGGuid original{};
    original.prefix = {0x11111111u, 0x11111111u, 0x11111111u};
    original.objectId = 0x11111111u;
    PRESReaderQueueVirtualWriter *record =
        PRESReaderQueueVirtualWriterList_assertEntry(queue->durableState, &original, 0);
    ASSERT_NE(record, nullptr);
    record->lastSn = {0, 20};  // what a topic-scope reader would go by
    const MIGKeyHash one = CstCollator_keyHash(1);
    const MIGKeyHash two = CstCollator_keyHash(2);
    PRESCstReaderCollatorInstanceEntry *instanceOne =
        PRESCstReaderCollator_addInstanceEntry(queue.get(), &one, 0, nullptr, &queue.now);
    ASSERT_NE(instanceOne, nullptr);
    int32_t reason = 0;
    PRESCstReaderCollatorInstanceVirtualWriter *node =
        PRESCstReaderCollator_getInstanceVirtualWriterEntry(queue.get(), &reason, instanceOne, record);
    ASSERT_NE(node, nullptr);
    node->lastSn = {0, 10};
    // Taken after instance 1 was added, so an entry left behind by a look-up for instance 2 would
    // raise the count above it.
    const int32_t instances = queue->instanceCount;

    const struct {
        int32_t id;
        uint32_t sn;
        bool stored;
    } cases[] = {{1, 10, false}, {1, 11, true}, {2, 5, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "instance " << c.id << ", number " << c.sn);
        Message m = dataMessage(c.id, 1, originalWriterParam(c.sn) + sentinel());
        Stored stored(queue);
        ASSERT_EQ(stored.store(m, 1, 1, 1), 1);
        EXPECT_EQ(stored.list().size(), c.stored ? 1u : 0u);
        EXPECT_EQ(PRESCstReaderCollator_findInstanceEntry(queue.get(), &two), nullptr);
        EXPECT_EQ(queue->instanceCount, instances);
        expectAllBack(stored);
    }
    {
        SCOPED_TRACE("batch");
        auto sample = [](uint32_t sn) {
            Info info;
            info.flags = 0x08 | 0x02;
            info.inlineQos = originalWriterParam(sn) + sentinel();
            return info;
        };
        // Sample 9 of instance 1 is given back, 3 of instance 2 stays although it is lower, and 12
        // of instance 1 stays. With the first sample gone, the list starts with instance 2.
        Message m = batchMessage({sample(9), sample(3), sample(12)},
                                 pairOctets(1, 1) + pairOctets(2, 2) + pairOctets(1, 3));
        Stored stored(queue);
        ASSERT_EQ(stored.store(m, 1, 1, 1), 1);
        ASSERT_EQ(stored.list().size(), 2u);
        ASSERT_EQ(samplesOf(stored.list()[0]).size(), 1u);
        ASSERT_EQ(samplesOf(stored.list()[1]).size(), 1u);
        EXPECT_TRUE(sameKey(stored.list()[0]->keyHash, two));
        EXPECT_EQ(samplesOf(stored.list()[0])[0]->originalWriterSn.low, 3u);
        EXPECT_TRUE(sameKey(stored.list()[1]->keyHash, one));
        EXPECT_EQ(samplesOf(stored.list()[1])[0]->originalWriterSn.low, 12u);
        EXPECT_EQ(stored.newSamples, 2);
        expectAllBack(stored);
    }
}

// ---- hostile input ----

// Offsets and lengths from the network that point past what was received refuse the whole
// message: nothing stays stored, counted or lent.
TEST(CstCollatorStore, HostileBatchInfosAreRefused) {
    Info offsetPastList;
    offsetPastList.octetsToInlineQos = 0xfff0;  // as a signed 16-bit value: 16 octets backwards
    Info lengthPastData;
    // One octet more than the single pair that follows, the smallest length that reaches past the
    // data.
    lengthPastData.length = 9;
    Info hugeLength;
    // Negative when taken as a signed 32-bit value, so it would pass a signed comparison with the
    // size of the data.
    hugeLength.length = 0x80000000u;
    Info noSentinel;
    noSentinel.flags = 0x08 | 0x02;
    // The key hash parameter itself is complete. The list simply ends where the next parameter or
    // the sentinel has to be read.
    noSentinel.inlineQos = keyHashParam(1);
    Info paramPastList;
    paramPastList.flags = 0x08 | 0x02;
    // Ten octets remain: the id, the length and 6 of the 16 octets that the length promises.
    paramPastList.inlineQos = param(0x0070, std::string(16, 'k')).substr(0, 10);
    Info tooShortForKey;
    // Two octets hold only half of the four-octet id. The data really has these two octets, so the
    // length is right and it is the key that cannot be read.
    tooShortForKey.length = 2;
    Info mustUnderstand;
    mustUnderstand.flags = 0x08 | 0x02;
    // Bit 0x4000 marks a parameter that a reader must understand. The parameter is well formed and
    // the sentinel is there, so nothing but the unknown id can cause the refusal.
    mustUnderstand.inlineQos = param(0x4000 | 0x3ff0, "abcd") + sentinel();
    struct {
        const char *name;
        Message message;
    } cases[] = {
        {"offset to inline QoS past the list",
         batchMessage({Info{}, offsetPastList}, pairOctets(1, 1) + pairOctets(1, 2))},
        {"serialized length past the data", batchMessage({lengthPastData}, pairOctets(1, 1))},
        {"serialized length beyond 31 bits", batchMessage({hugeLength}, pairOctets(1, 1))},
        {"parameter list without sentinel", batchMessage({noSentinel}, pairOctets(1, 1))},
        {"parameter longer than the list", batchMessage({paramPastList}, pairOctets(1, 1))},
        {"unknown must-understand parameter", batchMessage({mustUnderstand}, pairOctets(1, 1))},
        {"info cut inside its fixed fields", batchMessage({Info{}}, pairOctets(1, 1))},
        {"sample too short for its key", batchMessage({Info{}, tooShortForKey}, pairOctets(1, 1) + "ab")},
    };
    // Cuts the default info from 8 octets to 6, in the middle of its length field. The index goes
    // by position, so a case added above the cut info has to move it.
    cases[6].message.infos.resize(6);
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        CstCollator queue(nullptr, PRES_TYPEPLUGIN_USER_KEY);
        Stored stored(queue);
        // In some cases a good sample comes first. It must be undone together with the rest, which
        // the empty list and the counts after it show.
        EXPECT_EQ(stored.store(c.message), 0);
        EXPECT_TRUE(stored.list().empty());
        expectAllBack(stored);
    }
}

// Offsets are unsigned 16-bit values added in 32 bits: a sample info whose inline QoS starts
// more than 32 KiB after its offset field is read there, not 32 KiB before it.
TEST(CstCollatorStore, FarInlineQosOffsetIsRead) {
    CstCollator queue(nullptr, PRES_TYPEPLUGIN_USER_KEY);
    Info far;
    far.flags = 0x08 | 0x02;
    // The 4 octets of the length plus 0x8000 octets of filler make 0x8004, or 32772. Read as a
    // signed 16-bit value it would be -32764.
    far.octetsToInlineQos = 0x8004;
    far.inlineQos = std::string(0x8000, '\0') + keyHashParam(9) + sentinel();
    Message m = batchMessage({far}, pairOctets(1, 1));
    Stored stored(queue);
    ASSERT_EQ(stored.store(m), 1);
    ASSERT_EQ(stored.list().size(), 1u);
    // Key 9 stands only in the far parameter, while the data has id 1. The hash of 9 proves that
    // the list was read at the right place.
    EXPECT_TRUE(sameKey(stored.list()[0]->keyHash, CstCollator_keyHash(9)));
    expectAllBack(stored);
}

TEST(CstCollatorStore, HostileDataInlineQosIsRefused) {
    struct {
        const char *name;
        std::string inlineQos;
    } cases[] = {
        {"no sentinel", keyHashParam(1)},
        {"parameter past the list", param(0x0070, std::string(16, 'k')).substr(0, 12)},
        {"unknown must-understand parameter", param(0x4000 | 0x3ff0, "abcd") + sentinel()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        CstCollator queue(nullptr, PRES_TYPEPLUGIN_USER_KEY);
        Message m = dataMessage(1, 1, c.inlineQos);
        Stored stored(queue);
        EXPECT_EQ(stored.store(m), 0);
        EXPECT_TRUE(stored.list().empty());
        expectAllBack(stored);
    }
    {
        SCOPED_TRACE("data too short for the type");
        CstCollator queue(nullptr, PRES_TYPEPLUGIN_USER_KEY);
        Message m = dataMessage(1, 1);
        // Leaves the 4-octet header and 2 octets of the id. Without a key hash parameter the key
        // has to come from the data, so there is nothing to fall back on.
        m.data.resize(6);
        Stored stored(queue);
        EXPECT_EQ(stored.store(m), 0);
        expectAllBack(stored);
    }
}

// A refused DATA whose line is not printed (errors off) takes no turn from the next one: printed
// again, the next refusal within the second is said at once, with nothing counted unlogged.
TEST(CstCollatorStore, ARefusalNotPrintedTakesNoTurnFromTheNextLine) {
    CstCollator queue(nullptr, PRES_TYPEPLUGIN_USER_KEY);
    LogCapture log(&QAVLog_g_maskPres, 0);
    // The first round refuses with errors switched off, the second with errors switched on. The
    // same queue serves both, since the limit on printed lines has to carry over from one to the
    // other.
    for (const uint32_t levels : {0u, QAVLog_LEVEL_ERROR}) {
        QAVLog_setMask(&QAVLog_g_maskPres, 0xffffffff, levels);
        Message m = dataMessage(1, 1);
        m.data.resize(6);  // too short for its key, which no key hash gives
        Stored stored(queue);
        EXPECT_EQ(stored.store(m), 0);
        expectAllBack(stored);
    }
    // Exactly one line is expected, from the second round. Had the silent refusal taken the turn,
    // there would be no line; had it been counted as held back, the line would end with 1 instead
    // of 0.
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{"PRESCstReaderCollator_storeSampleToEntry:refused DATA from "
                                       "00000000.00000000.00000000 writer 0x0: no key hash in its inline QoS "
                                       "and no key readable from its data (0 more refused unlogged)\n"});
}

// ---- the key hash of a message ----

TEST(CstCollatorStore, LastInstanceKeyHash) {
    CstCollator queue(nullptr, PRES_TYPEPLUGIN_USER_KEY);
    Info dispose;  // no payload but a key hash
    // Flag 0x10 with length 0: no octets in the data belong to this sample, so its key can come
    // only from the inline QoS.
    dispose.flags = 0x10 | 0x02;
    dispose.length = 0;
    dispose.inlineQos = keyHashParam(4) + statusParam(0x1) + sentinel();
    Info broken;
    // Announces 100 octets where the batch has 8.
    broken.length = 100;
    struct {
        const char *name;
        Message message;
        int result;
        int32_t key;  // 0: the all-zero key hash
    } cases[] = {
        {"DATA from its data", dataMessage(3, 1), 1, 3},
        {"DATA from its key hash parameter", dataMessage(3, 1, keyHashParam(8) + sentinel()), 1, 8},
        {"batch: its last sample's, not the zero key",
         batchMessage({Info{}, Info{}}, pairOctets(1, 1) + pairOctets(2, 2)), 1, 2},
        {"batch ending with a dispose", batchMessage({Info{}, dispose}, pairOctets(1, 1)), 1, 4},
        {"batch whose data is short", batchMessage({broken}, pairOctets(1, 1)), 0, 0},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Starts from an unrelated key, so a call that leaves the result untouched does not pass
        // for a right one.
        MIGKeyHash key = CstCollator_keyHash(77);
        EXPECT_EQ(PRESCstReaderCollator_getLastInstanceKeyHash(queue.get(), &key, c.message.get()), c.result);
        MIGKeyHash expected{};
        // On a refusal the result is expected to be the zero key with length 16, not the key that
        // was there before.
        expected.length = 16;
        if (c.key != 0) {
            expected = CstCollator_keyHash(c.key);
        }
        EXPECT_TRUE(sameKey(key, expected));
    }
    // The cases share one queue and have no entries to give back, so the look-up itself must not
    // leave a sample lent.
    EXPECT_EQ(queue.endpoint.lent, 0);
    EXPECT_TRUE(queue.check());
}

}  // namespace
}  // namespace prestest
