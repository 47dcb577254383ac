// The discovery type plug-ins: their process-wide tables, the pools an attached endpoint gets
// from its properties, the roll-back of a failed attach, and samples that take and give back
// every pooled buffer.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "disc/builtin/builtin_topic_slots.h"
#include "disc/builtin/builtin_values.h"
#include "disc/builtin/disc_parameter.h"
#include "disc/builtin/endpoint_data.h"
#include "disc/builtin/participant_data.h"
#include "disc/builtin/type_plugins.h"
#include "platform/reda/fast_buffer_pool.h"
#include "platform/tests/log_capture.h"

namespace {

// Chooses which of the three tables a test works on. A new value needs a case in topicName and in
// tableSlot, and samplePools treats whatever is not PUBLICATION as a subscription.
enum class Topic { PARTICIPANT, PUBLICATION, SUBSCRIPTION };

// Used only to label failures through SCOPED_TRACE, so a text can change without changing what a
// test accepts.
const char *topicName(Topic topic) {
    switch (topic) {
        case Topic::PARTICIPANT:
            return "participant";
        case Topic::PUBLICATION:
            return "publication";
        case Topic::SUBSCRIPTION:
            return "subscription";
    }
    // Reached only by a value outside the enum, since the switch returns for all three topics.
    return "?";
}

// Hands out the address of the slot, not the table in it, so that a test can watch the slot being
// emptied and filled again. The getter builds the table when the slot is empty, so callers go
// through here instead of keeping a table pointer across a deletion.
PRESTypePlugin **tableSlot(Topic topic) {
    switch (topic) {
        case Topic::PARTICIPANT:
            return DISCBuiltinTopicParticipantDataPlugin_get();
        case Topic::PUBLICATION:
            return DISCBuiltinTopicPublicationDataPlugin_get();
        case Topic::SUBSCRIPTION:
            return DISCBuiltinTopicSubscriptionDataPlugin_get();
    }
    return nullptr;
}

// Buffers of a pool that are handed out and not back.
int32_t buffersOut(const REDAFastBufferPool *pool) {
    // A pool that was left out because its limit is absent has handed out nothing, so tests can
    // pass optional pools without checking them first.
    if (pool == nullptr) {
        return 0;
    }
    // The distance from the base of the free stack to its top is the number of buffers waiting in
    // the pool. With 4 buffers made and 3 on the stack, 4 - 3 = 1 is out.
    return pool->bufferCount - (int32_t)(pool->freeStackTop - pool->freeStack);
}

// The endpoint info a discovery endpoint gets, with its limits as properties.
struct Endpoint {
    // The default of 2 initial and 4 maximum samples gives pools with some room to grow; tests
    // about missing or exhausted pools pass their own numbers.
    explicit Endpoint(int32_t kind, std::vector<std::pair<std::string, std::string>> limits = {},
                      int32_t initialSamples = 2, int32_t maxSamples = 4)
        : texts(std::move(limits)) {
        for (const auto &text : texts) {
            // Each entry borrows its name and value from the strings in texts, so texts must not
            // change once entries are made.
            entries.push_back({text.first.c_str(), text.second.c_str(), 0});
        }
        info.endpointKind = kind;
        info.initialSamples = initialSamples;
        info.maxSamples = maxSamples;
        // Count and address are taken after the loop, because push_back may move the array while
        // it grows.
        info.properties.count = (int32_t)entries.size();
        info.properties.entries = entries.data();
    }
    // info points into entries, and entries into texts. An Endpoint is therefore used where it was
    // built and has to live at least until the attach has read it.
    std::vector<std::pair<std::string, std::string>> texts;
    std::vector<PRESPropertyEntry> entries;
    // Value-initialised, so that the fields the constructor does not set hold no leftover stack
    // contents.
    PRESTypePluginEndpointInfo info{};
};

// Every limit at a small value, so every pool of every topic is made.
std::vector<std::pair<std::string, std::string>> allLimits() {
    // All the values differ, so a pool sized from the wrong property shows up as a wrong size.
    // Several tests repeat these numbers (4 and 64 for properties, 8 and 16 for locator filters,
    // 32 for user data), so change them together.
    return {{"DiscBuiltinUserDataMaxLength", "32"},
            {"DiscBuiltinPropertyListMaxLength", "4"},
            {"DiscBuiltinPropertyStringMaxLength", "64"},
            {"DiscBuiltinTopicDataMaxLength", "24"},
            {"DiscBuiltinTopicGroupDataMaxLength", "20"},
            {"DiscBuiltinPartitionMaxLength", "40"},
            {"DiscBuiltinMaxPartitions", "3"},
            {"DiscBuiltinTypeCodeMaxLength", "128"},
            {"DiscBuiltinCFTPropertyMaxLength", "96"},
            {"DiscBuiltinLocatorFilterSeqMaxLength", "8"},
            {"DiscBuiltinLocatorFilterExpMaxLength", "16"}};
}

// A plug-in attached to one endpoint of a participant, detached again however the test ends.
class Attached {
public:
    // Attaches the participant first, because the endpoint attach takes the participant's data as
    // an argument. Nothing is asserted here: a failed attach leaves data_ null, and each test
    // checks data() for the outcome it expects.
    Attached(Topic topic, const Endpoint &endpoint) {
        PRESTypePlugin **slot = tableSlot(topic);
        if (slot != nullptr) {
            plugin_ = *slot;
            participantData_ = plugin_->onParticipantAttached(nullptr, nullptr, 1, nullptr, nullptr);
            data_ = plugin_->onEndpointAttached(participantData_, &endpoint.info, 1, nullptr);
        }
    }
    // Detaches in the reverse order of the attach. After a failed endpoint attach data_ is null,
    // so only the participant is detached; the roll-back test relies on this.
    ~Attached() {
        if (data_ != nullptr) {
            plugin_->onEndpointDetached(data_);
        }
        if (participantData_ != nullptr) {
            plugin_->onParticipantDetached(participantData_);
        }
    }
    // A copy would hold the same data pointers and detach them a second time.
    Attached(const Attached &) = delete;
    Attached &operator=(const Attached &) = delete;

    PRESTypePlugin *plugin() const { return plugin_; }
    PRESTypePluginEndpointData data() const { return data_; }
    // The cast is unchecked: Pools must be the type that belongs to the attached topic, such as
    // DISCParticipantDataPools for PARTICIPANT, and data() must not be null. Tests assert the
    // latter before they call this.
    template <typename Pools>
    Pools *pools() const {
        return static_cast<Pools *>(static_cast<DISCBuiltinTopicPluginEndpointData *>(data_)->pools);
    }
    // Leads to the sample pool, which is not among the topic's own pools. Like pools(), it needs
    // data() to be non-null.
    PRESTypePluginDefaultEndpointData *defaultData() const {
        return static_cast<DISCBuiltinTopicPluginEndpointData *>(data_)->defaultEndpointData;
    }

private:
    PRESTypePlugin *plugin_ = nullptr;
    PRESTypePluginParticipantData participantData_ = nullptr;
    PRESTypePluginEndpointData data_ = nullptr;
};

// ---- tables ----

TEST(DiscTypePluginTables, EachTopicHasItsOwnTableWithTheSharedSlots) {
    struct Case {
        Topic topic;
        const char *typeName;
        PRESTypePluginGetSampleFunction getSample;
        PRESTypePluginSerializeFunction serialize;
        PRESTypePluginOnEndpointDetachedCallback onEndpointDetached;
    };
    // Publication and subscription share one detach function, while the participant has its own.
    // Their getSample and serialize functions all differ, so a table filled with another topic's
    // functions is caught.
    const Case cases[] = {
        {Topic::PARTICIPANT, "DISCBuiltinTopicParticipant", DISCBuiltinTopicParticipantDataPlugin_getSample,
         DISCBuiltinTopicParticipantDataPlugin_serialize,
         DISCBuiltinTopicParticipantDataPlugin_onEndpointDetached},
        {Topic::PUBLICATION, "DISCBuiltinTopicPublication", DISCBuiltinTopicPublicationDataPool_getSample,
         DISCBuiltinTopicPublicationDataPlugin_serialize,
         DISCBuiltinTopicEndpointDataPlugin_onEndpointDetached},
        {Topic::SUBSCRIPTION, "DISCBuiltinTopicSubscription", DISCBuiltinTopicSubscriptionDataPool_getSample,
         DISCBuiltinTopicSubscriptionDataPlugin_serialize,
         DISCBuiltinTopicEndpointDataPlugin_onEndpointDetached},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(topicName(c.topic));
        PRESTypePlugin **slot = tableSlot(c.topic);
        // The assertions on the slot and the table stop the test, since everything after them
        // reads through these pointers.
        ASSERT_NE(slot, nullptr);
        const PRESTypePlugin *plugin = *slot;
        ASSERT_NE(plugin, nullptr);
        EXPECT_STREQ(PRESTypePlugin_getTypeName(plugin), c.typeName);
        EXPECT_EQ(plugin->getSample, c.getSample);
        EXPECT_EQ(plugin->serialize, c.serialize);
        EXPECT_EQ(plugin->onEndpointDetached, c.onEndpointDetached);
        // Instances are told apart by their GUID key hash alone.
        ASSERT_NE(plugin->getKeyKind, nullptr);
        EXPECT_EQ(plugin->getKeyKind(), PRES_TYPEPLUGIN_GUID_KEY);
        EXPECT_EQ(plugin->tag, PRES_TYPEPLUGIN_TAG_DEFAULT);
        // Only the major version is pinned; a change of the minor version passes.
        EXPECT_EQ(plugin->version.major, 2);
        // These three slots are expected to be empty, so code that works through the table has to
        // check them before calling.
        EXPECT_EQ(plugin->typeCode, nullptr);
        EXPECT_EQ(plugin->getKey, nullptr);
        EXPECT_EQ(plugin->getSerializedSampleSize, nullptr);
        // Only their presence is checked here. What the buffer slots do is covered by the test
        // that gives a writer its serialization buffer.
        EXPECT_NE(plugin->getBuffer, nullptr);
        EXPECT_NE(plugin->returnBuffer, nullptr);
    }
}

TEST(DiscTypePluginTables, ParticipantsShareTheTablesUntilTheSlotIsEmptied) {
    for (Topic topic : {Topic::PARTICIPANT, Topic::PUBLICATION, Topic::SUBSCRIPTION}) {
        SCOPED_TRACE(topicName(topic));
        // The slot outlives the table it holds, so first can still be read after the deletion
        // below and shows the rebuilt table later.
        PRESTypePlugin **first = tableSlot(topic);
        ASSERT_NE(first, nullptr);
        ASSERT_NE(*first, nullptr);
        // Copied into a string, because the table that supplies the name is deleted before the
        // name is compared again.
        const std::string typeName = PRESTypePlugin_getTypeName(*first);
        const PRESTypePlugin *table = *first;
        // A second participant finds the same slot holding the same table.
        PRESTypePlugin **second = tableSlot(topic);
        EXPECT_EQ(second, first);
        EXPECT_EQ(*second, table);

        // No endpoint is attached in this test, so nothing still works through the table when it
        // goes.
        DISCBuiltinTopicDataPlugin_deleteFromSlot(first);
        EXPECT_EQ(*first, nullptr);

        // Built again on the next get, by threads racing for it: all see one table.
        std::vector<const PRESTypePlugin *> seen(8, nullptr);
        // Each thread writes only its own element of seen, which has its full size before the
        // first thread starts, so the results need no lock.
        std::vector<std::thread> threads;
        for (size_t i = 0; i < seen.size(); ++i) {
            // The index and the topic are captured by value, since the loop variable moves on
            // while the threads run.
            threads.emplace_back([&seen, i, topic] {
                PRESTypePlugin **slot = tableSlot(topic);
                seen[i] = slot != nullptr ? *slot : nullptr;
            });
        }
        // The joins make every write to seen visible to this thread; the slot and the results are
        // compared only afterwards.
        for (std::thread &thread : threads) {
            thread.join();
        }
        ASSERT_NE(*first, nullptr);
        // The results are compared with the table now in the slot. Nothing is claimed about the
        // deleted one, because the new table may be allocated at the same address.
        for (const PRESTypePlugin *plugin : seen) {
            EXPECT_EQ(plugin, *first);
        }
        // One side is a std::string, so this compares the text of the names and not their
        // addresses.
        EXPECT_EQ(PRESTypePlugin_getTypeName(*first), typeName);
    }
}

TEST(DiscTypePluginTables, SerializedKeyMaxSizeCountsHeaderGuidAndSentinel) {
    struct Case {
        int includeEncapsulation;
        uint32_t offset;
        uint32_t expected;
    };
    // A parameter header of 4 octets, a GUID of 16 and a sentinel of 4 make 24, and the
    // encapsulation header adds 4 more for 28. From offset 1 there are 3 octets of padding in
    // front: 3 + 24 = 27, or 31 with the encapsulation.
    const Case cases[] = {
        {1, 0, 28},
        {0, 0, 24},
        // From an odd offset the parameter header first pads to 4.
        {0, 1, 27},
        {1, 1, 31},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "encapsulation " << c.includeEncapsulation << " offset " << c.offset);
        // The size depends only on the arguments, so null endpoint data will do here.
        EXPECT_EQ(DISCBuiltinTopicEndpointDataPlugin_getSerializedKeyMaxSize(nullptr, c.includeEncapsulation,
                                                                             0, c.offset),
                  c.expected);
    }
}

// ---- endpoint data ----

TEST(DiscTypePluginEndpointData, PoolsFollowTheEndpointsLimits) {
    // The same endpoint is attached to each topic in turn. Every block detaches its plug-in at its
    // end, so only one attach exists at a time.
    Endpoint endpoint(PRES_TYPEPLUGIN_ENDPOINT_READER, allLimits());
    {
        Attached participant(Topic::PARTICIPANT, endpoint);
        ASSERT_NE(participant.data(), nullptr);
        const DISCParticipantDataPools *pools = participant.pools<DISCParticipantDataPools>();
        ASSERT_NE(pools, nullptr);
        // Tests reach the sample pool through this back pointer, so it has to be the very object
        // that the endpoint data holds.
        EXPECT_EQ(pools->defaultEndpointData, participant.defaultData());
        EXPECT_EQ(pools->userDataMaxLength, 32);
        ASSERT_NE(pools->userDataPool, nullptr);
        EXPECT_EQ(REDAFastBufferPool_getBufferSize(pools->userDataPool), 32);
        ASSERT_NE(pools->participantNamePool, nullptr);
        // None of the limits sets the length of a name: the 256 here, and for the topic and type
        // names below, is not taken from allLimits().
        EXPECT_EQ(REDAFastBufferPool_getBufferSize(pools->participantNamePool), 256);
        ASSERT_NE(pools->propertyPool, nullptr);
        // The property reader lays its entries and strings out in one buffer.
        EXPECT_GE(REDAFastBufferPool_getBufferSize(pools->propertyPool),
                  PRESSequenceProperty_getPoolBufferSize(4, 64));
        EXPECT_GT(pools->propertyListMaxSerializedSize, 0);
    }
    {
        Attached subscription(Topic::SUBSCRIPTION, endpoint);
        ASSERT_NE(subscription.data(), nullptr);
        const DISCSubscriptionDataPools *pools = subscription.pools<DISCSubscriptionDataPools>();
        ASSERT_NE(pools, nullptr);
        // Apart from the two names, each size is the value of its own property in allLimits(), so
        // two limits read the wrong way round fail here.
        const std::pair<REDAFastBufferPool *, int32_t> expected[] = {
            {pools->topicNamePool, 256}, {pools->typeNamePool, 256},
            {pools->userDataPool, 32},   {pools->topicDataPool, 24},
            {pools->groupDataPool, 20},  {pools->partitionPool, 40},
            {pools->typeCodePool, 128},  {pools->contentFilterPropertyPool, 96},
        };
        for (size_t i = 0; i < sizeof(expected) / sizeof(expected[0]); ++i) {
            SCOPED_TRACE(i);
            ASSERT_NE(expected[i].first, nullptr);
            EXPECT_EQ(REDAFastBufferPool_getBufferSize(expected[i].first), expected[i].second);
        }
        // The number of partitions is kept as a plain limit next to the pool, whose 40 octets
        // bound the partition data as a whole.
        EXPECT_EQ(pools->maxPartitions, 3);
    }
    {
        Attached publication(Topic::PUBLICATION, endpoint);
        ASSERT_NE(publication.data(), nullptr);
        const DISCPublicationDataPools *pools = publication.pools<DISCPublicationDataPools>();
        ASSERT_NE(pools, nullptr);
        ASSERT_NE(pools->locatorFilterPool, nullptr);
        // As many filters as the limit allows, with expressions of the maximum length, fit a
        // buffer of the pool (eight, so that the pool's rounding of its buffers hides no shortfall).
        std::vector<char> wire;
        // Appends the lowest octet first, so 8 becomes 08 00 00 00. This has to match the
        // little-endian order set on the stream below.
        auto word = [&wire](uint32_t value) {
            for (int i = 0; i < 4; ++i) {
                wire.push_back((char)(value >> (8 * i)));
            }
        };
        // Writes a CDR string: a length that counts the terminating zero, the characters, the
        // zero, then padding to a multiple of 4. "f" takes 4 + 2 + 2 = 8 octets; 16 letters take 4
        // + 17 + 3 = 24.
        auto text = [&wire, &word](const std::string &value) {
            word((uint32_t)value.size() + 1);
            wire.insert(wire.end(), value.begin(), value.end());
            wire.push_back('\0');
            while (wire.size() % 4 != 0) {
                wire.push_back('\0');
            }
        };
        // The count equals DiscBuiltinLocatorFilterSeqMaxLength. The whole input is 4 octets of
        // count, 8 for the string "f" and 8 filters of 4 + 24 each, 236 in all.
        word(8);
        text("f");
        for (char letter = 'a'; letter < 'a' + 8; ++letter) {
            word(0);  // no locators
            // Sixteen characters is exactly DiscBuiltinLocatorFilterExpMaxLength, so the
            // terminating zero comes on top of the limit and the pool's buffers must have room for
            // it.
            text(std::string(16, letter));
        }
        QAVCdrStream stream{};
        QAVCdrStream_setBuffer(&stream, wire.data(), (int32_t)wire.size());
        QAVCdrStream_setByteOrder(&stream, QAVCdr_LITTLE_ENDIAN);
        PRESLocatorFilterQosProperty filters{};
        EXPECT_TRUE(DISCBuiltin_deserializeLocatorFilterQosProperty(nullptr, &filters, &stream, 0, 0, 0,
                                                                    pools->locatorFilterPool));
        // The checks on the result are EXPECTs, so that a failure still reaches the return of the
        // buffer below.
        EXPECT_EQ(filters.length, 8);
        // The reader took this buffer from the endpoint's pool, so it goes back before the end of
        // the block detaches the publication.
        if (filters.buffer != nullptr) {
            REDAFastBufferPool_returnBuffer(pools->locatorFilterPool, filters.buffer);
        }
    }
}

TEST(DiscTypePluginEndpointData, AbsentOrNonPositiveLimitsLeaveTheirPoolsOut) {
    // Zero and negative limits stand next to absent ones. The property string length is given
    // without a list length, and that alone must not produce a property pool.
    Endpoint endpoint(PRES_TYPEPLUGIN_ENDPOINT_READER, {{"DiscBuiltinTopicDataMaxLength", "0"},
                                                        {"DiscBuiltinPartitionMaxLength", "-5"},
                                                        {"DiscBuiltinPropertyStringMaxLength", "100"}});
    Attached subscription(Topic::SUBSCRIPTION, endpoint);
    ASSERT_NE(subscription.data(), nullptr);
    const DISCSubscriptionDataPools *pools = subscription.pools<DISCSubscriptionDataPools>();
    ASSERT_NE(pools, nullptr);
    // These three pools depend on no limit in the list, so they exist even when every optional
    // pool is left out.
    EXPECT_NE(pools->parameterPool, nullptr);
    EXPECT_NE(pools->topicNamePool, nullptr);
    EXPECT_NE(pools->typeNamePool, nullptr);
    for (const REDAFastBufferPool *pool :
         {pools->userDataPool, pools->topicDataPool, pools->groupDataPool, pools->partitionPool,
          pools->contentFilterPropertyPool, pools->typeCodePool, pools->propertyPool}) {
        EXPECT_EQ(pool, nullptr);
    }
}

TEST(DiscTypePluginEndpointData, NoSamplesMeansNoPools) {
    // With 0 initial and 0 maximum samples there is nothing to hold, although all the limits are
    // set.
    Endpoint endpoint(PRES_TYPEPLUGIN_ENDPOINT_READER, allLimits(), 0, 0);
    Attached participant(Topic::PARTICIPANT, endpoint);
    ASSERT_NE(participant.data(), nullptr);
    const DISCParticipantDataPools *pools = participant.pools<DISCParticipantDataPools>();
    ASSERT_NE(pools, nullptr);
    EXPECT_EQ(pools->parameterPool, nullptr);
    EXPECT_EQ(pools->userDataPool, nullptr);
    // The limit itself is still recorded although its pool is not made, so a null pool does not
    // mean that no limit was given.
    EXPECT_EQ(pools->userDataMaxLength, 32);
    void *handle = nullptr;
    // Set up just before the call whose message it has to catch.
    LogCapture capture(&QAVLog_g_maskDisc);
    EXPECT_EQ(participant.plugin()->getSample(participant.data(), &handle), nullptr);
    EXPECT_TRUE(capture.contains("DISCBuiltinTopicParticipantDataPlugin_getSample:!create sample\n"))
        << capture.text();
}

TEST(DiscTypePluginEndpointData, AWriterGetsSerializationBuffersSizedForItsLargestSample) {
    // This test alone attaches a writer, the kind of endpoint whose serialization buffers it
    // takes; the others attach readers.
    Endpoint endpoint(PRES_TYPEPLUGIN_ENDPOINT_WRITER, allLimits());
    for (Topic topic : {Topic::PARTICIPANT, Topic::PUBLICATION, Topic::SUBSCRIPTION}) {
        SCOPED_TRACE(topicName(topic));
        Attached writer(topic, endpoint);
        ASSERT_NE(writer.data(), nullptr);
        // The 1 asks for the size with the encapsulation header, so that the buffer requested next
        // has room for a complete serialized sample.
        const uint32_t maxSize = writer.plugin()->getSerializedSampleMaxSize(writer.data(), 1, 0, 0);
        PRESTypePluginSerializationBuffer buffer = {(int32_t)maxSize, nullptr};
        ASSERT_TRUE(
            writer.plugin()->getBuffer(writer.data(), &buffer, QAVCdr_ENCAPSULATION_ID_CDR_LE, nullptr));
        ASSERT_NE(buffer.pointer, nullptr);
        // The pool may hand out more than was asked for, but never less than the largest sample
        // needs.
        EXPECT_GE(buffer.length, (int32_t)maxSize);
        // Given back while the endpoint is still attached, since the buffers belong to its
        // endpoint data.
        writer.plugin()->returnBuffer(writer.data(), &buffer, QAVCdr_ENCAPSULATION_ID_CDR_LE);
    }
}

// A pool that cannot be made fails the attach, names the pool and leaves nothing behind
// (the leak checker sees every pool made before it).
TEST(DiscTypePluginEndpointData, APoolThatCannotBeMadeRollsBackTheAttach) {
    struct Case {
        Topic topic;
        std::pair<std::string, std::string> limit;
        const char *method;
        const char *pool;
    };
    const Case cases[] = {
        // 2 buffers of 2e9 octets pass what one block of a pool may take.
        {Topic::PARTICIPANT,
         {"DiscBuiltinUserDataMaxLength", "2000000000"},
         "DISCBuiltinTopicParticipantDataPlugin_onEndpointAttached",
         "user data pool"},
        // The last pool of each topic, after all the others were made.
        {Topic::PARTICIPANT,
         {"DiscBuiltinPropertyListMaxLength", "2000000000"},
         "DISCBuiltinTopicParticipantDataPlugin_onEndpointAttached",
         "property list pool"},
        {Topic::PUBLICATION,
         {"DiscBuiltinLocatorFilterSeqMaxLength", "2000000000"},
         "DISCBuiltinTopicPublicationDataPlugin_onEndpointAttached",
         "locatorFilter pool"},
        {Topic::SUBSCRIPTION,
         {"DiscBuiltinPropertyListMaxLength", "100000000"},
         "DISCBuiltinTopicSubscriptionDataPlugin_onEndpointAttached",
         "property pool"},
        {Topic::SUBSCRIPTION,
         {"DiscBuiltinCFTPropertyMaxLength", "2000000000"},
         "DISCBuiltinTopicSubscriptionDataPlugin_onEndpointAttached",
         "content filter property pool"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pool);
        // The other limits keep their small values, so the pools that come before the failing one
        // are really made and the roll-back has something to undo.
        std::vector<std::pair<std::string, std::string>> limits = allLimits();
        for (auto &limit : limits) {
            // Replaces the value in place, so that the name occurs only once in the list. A case
            // must therefore name a limit that allLimits() contains; otherwise nothing changes and
            // the attach succeeds.
            if (limit.first == c.limit.first) {
                limit.second = c.limit.second;
            }
        }
        Endpoint endpoint(PRES_TYPEPLUGIN_ENDPOINT_READER, limits);
        // Must exist before the attach, because the constructor of Attached is what logs the
        // failure.
        LogCapture capture(&QAVLog_g_maskDisc);
        Attached attached(c.topic, endpoint);
        EXPECT_EQ(attached.data(), nullptr);
        // The message joins the method and the pool of the case, for instance
        // "DISCBuiltinTopicParticipantDataPlugin_onEndpointAttached:!create user data pool".
        EXPECT_TRUE(capture.contains(std::string(c.method) + ":!create " + c.pool + "\n")) << capture.text();
    }
}

// The presentation layer keeps an endpoint whose attach failed, with no endpoint data: each slot
// that takes endpoint data then fails as an empty pool would, and gives back nothing.
TEST(DiscTypePluginEndpointData, WithoutEndpointDataEverySlotFails) {
    for (Topic topic : {Topic::PARTICIPANT, Topic::PUBLICATION, Topic::SUBSCRIPTION}) {
        SCOPED_TRACE(topicName(topic));
        // Works on the table directly, because Attached would supply endpoint data.
        PRESTypePlugin **slot = tableSlot(topic);
        ASSERT_NE(slot, nullptr);
        const PRESTypePlugin *plugin = *slot;
        PRESTypePluginSerializationBuffer buffer = {64, nullptr};
        EXPECT_EQ(plugin->getBuffer(nullptr, &buffer, QAVCdr_ENCAPSULATION_ID_CDR_LE, nullptr), 0);
        // A failed getBuffer must leave the pointer null, as this same buffer is passed to
        // returnBuffer next.
        EXPECT_EQ(buffer.pointer, nullptr);
        plugin->returnBuffer(nullptr, &buffer, QAVCdr_ENCAPSULATION_ID_CDR_LE);
        EXPECT_EQ(plugin->createSample(nullptr), nullptr);
        // There is no result to check here, nor for returnBuffer and returnSample: the test is
        // that they return at all when given null.
        plugin->destroySample(nullptr, nullptr);
        void *handle = nullptr;
        LogCapture capture(&QAVLog_g_maskDisc);
        EXPECT_EQ(plugin->getSample(nullptr, &handle), nullptr);
        // Looks only for the end of the message, because the function name in front of it differs
        // by topic.
        EXPECT_NE(capture.text().find(":!create sample\n"), std::string::npos) << capture.text();
        plugin->returnSample(nullptr, nullptr, nullptr);
    }
}

// ---- samples ----

// Takes one buffer of pool into *buffer, as a value reader does.
template <typename T>
void fillFrom(REDAFastBufferPool *pool, T **buffer) {
    // An ASSERT leaves only this helper, not the test that called it. The buffer's contents are
    // whatever the pool hands out, so a caller sets any length or entry that it relies on.
    ASSERT_NE(pool, nullptr);
    *buffer = static_cast<T *>(REDAFastBufferPool_getBuffer(pool));
    ASSERT_NE(*buffer, nullptr);
}

TEST(DiscTypePluginSamples, AReturnedParticipantSampleGivesBackEveryBuffer) {
    Endpoint endpoint(PRES_TYPEPLUGIN_ENDPOINT_READER, allLimits());
    Attached participant(Topic::PARTICIPANT, endpoint);
    ASSERT_NE(participant.data(), nullptr);
    DISCParticipantDataPools *pools = participant.pools<DISCParticipantDataPools>();
    // Includes the sample pool, which belongs to the default endpoint data, so the sample itself
    // is counted as well as what hangs from it.
    const REDAFastBufferPool *all[] = {pools->defaultEndpointData->pools->samplePool, pools->parameterPool,
                                       pools->userDataPool, pools->propertyPool, pools->participantNamePool};

    void *handle = nullptr;
    auto *sample = static_cast<DISCBuiltinTopicParticipantData *>(
        participant.plugin()->getSample(participant.data(), &handle));
    ASSERT_NE(sample, nullptr);
    ASSERT_NE(sample->parameter, nullptr);
    // Kept in a local because returning the sample sets sample->parameter to null, and the fields
    // of the parameter are checked after that.
    DISCParticipantParameter *parameter = sample->parameter;
    fillFrom(pools->userDataPool, &parameter->userData.buffer);
    parameter->userData.maximum = REDAFastBufferPool_getBufferSize(pools->userDataPool);
    // A length other than zero, so that the check after the return can tell a reset from a field
    // that was never set.
    parameter->userData.length = 3;
    // The 4 and 64 are the property limits of allLimits(), from which the pool's buffers were
    // sized.
    ASSERT_TRUE(PRESSequenceProperty_initializeFromPool(4, 64, &parameter->property, pools->propertyPool));
    fillFrom(pools->participantNamePool, &parameter->participantName);
    // Shows that buffersOut notices a buffer in use; without this, the zeros below could also come
    // from a count that never moves.
    EXPECT_EQ(buffersOut(pools->parameterPool), 1);

    participant.plugin()->returnSample(participant.data(), sample, handle);
    for (const REDAFastBufferPool *pool : all) {
        EXPECT_EQ(buffersOut(pool), 0);
    }
    // The sample and its parameter are back in their pools, but the memory stays readable while
    // the endpoint is attached. Cleared pointers keep the next user of the memory from giving the
    // same buffers back again.
    EXPECT_EQ(sample->parameter, nullptr);
    EXPECT_EQ(parameter->userData.buffer, nullptr);
    EXPECT_EQ(parameter->userData.length, 0);
    EXPECT_EQ(parameter->property.entries, nullptr);
    EXPECT_EQ(parameter->participantName, nullptr);
}

TEST(DiscTypePluginSamples, AReturnedPublicationSampleGivesBackEveryBuffer) {
    Endpoint endpoint(PRES_TYPEPLUGIN_ENDPOINT_READER, allLimits());
    Attached publication(Topic::PUBLICATION, endpoint);
    ASSERT_NE(publication.data(), nullptr);
    DISCPublicationDataPools *pools = publication.pools<DISCPublicationDataPools>();
    // The pools of the topic and type names are listed although the test fills neither: getSample
    // already took a buffer from each.
    const REDAFastBufferPool *all[] = {pools->defaultEndpointData->pools->samplePool,
                                       pools->parameterPool,
                                       pools->topicNamePool,
                                       pools->typeNamePool,
                                       pools->userDataPool,
                                       pools->groupDataPool,
                                       pools->topicDataPool,
                                       pools->partitionPool,
                                       pools->typeCodePool,
                                       pools->propertyPool,
                                       pools->locatorFilterPool};

    void *handle = nullptr;
    auto *sample = static_cast<DISCBuiltinTopicPublicationData *>(
        publication.plugin()->getSample(publication.data(), &handle));
    ASSERT_NE(sample, nullptr);
    ASSERT_NE(sample->parameter, nullptr);
    DISCPublicationParameter *parameter = sample->parameter;
    fillFrom(pools->userDataPool, &parameter->userData.buffer);
    fillFrom(pools->groupDataPool, &parameter->groupData.buffer);
    fillFrom(pools->topicDataPool, &parameter->topicData.buffer);
    fillFrom(pools->partitionPool, &parameter->partition.buffer);
    fillFrom(pools->typeCodePool, &parameter->typeCode);
    fillFrom(pools->locatorFilterPool, &parameter->locatorFilter.buffer);
    // The entries lie inside the buffer, so there is one block to give back for both pointers, and
    // both must be cleared.
    parameter->locatorFilter.entries = reinterpret_cast<PRESLocatorFilter *>(parameter->locatorFilter.buffer);
    parameter->locatorFilter.length = 1;
    ASSERT_TRUE(PRESSequenceProperty_initializeFromPool(4, 64, &parameter->property, pools->propertyPool));

    publication.plugin()->returnSample(publication.data(), sample, handle);
    for (size_t i = 0; i < sizeof(all) / sizeof(all[0]); ++i) {
        // The pools carry no names here, so a failure is found by its index in the list above.
        SCOPED_TRACE(i);
        EXPECT_EQ(buffersOut(all[i]), 0);
    }
    EXPECT_EQ(parameter->topicName, nullptr);
    EXPECT_EQ(parameter->typeCode, nullptr);
    EXPECT_EQ(parameter->locatorFilter.entries, nullptr);
    EXPECT_EQ(parameter->locatorFilter.length, 0);
    EXPECT_EQ(parameter->partition.buffer, nullptr);
}

TEST(DiscTypePluginSamples, AReturnedSubscriptionSampleGivesBackItsContentFilter) {
    Endpoint endpoint(PRES_TYPEPLUGIN_ENDPOINT_READER, allLimits());
    Attached subscription(Topic::SUBSCRIPTION, endpoint);
    ASSERT_NE(subscription.data(), nullptr);
    DISCSubscriptionDataPools *pools = subscription.pools<DISCSubscriptionDataPools>();

    void *handle = nullptr;
    auto *sample = static_cast<DISCBuiltinTopicSubscriptionData *>(
        subscription.plugin()->getSample(subscription.data(), &handle));
    ASSERT_NE(sample, nullptr);
    ASSERT_NE(sample->parameter, nullptr);
    DISCSubscriptionParameter *parameter = sample->parameter;
    fillFrom(pools->contentFilterPropertyPool, &parameter->contentFilterProperty.buffer);
    // Points into the pooled buffer instead of owning memory. After the return it has to be null
    // as well, or it would refer to a buffer that another sample may hold.
    parameter->contentFilterProperty.contentFilteredTopicName = parameter->contentFilterProperty.buffer;
    fillFrom(pools->userDataPool, &parameter->userData.buffer);

    subscription.plugin()->returnSample(subscription.data(), sample, handle);
    // Two of these pools were drawn on by hand above and the other two by getSample.
    for (const REDAFastBufferPool *pool : {pools->contentFilterPropertyPool, pools->userDataPool,
                                           pools->topicNamePool, pools->parameterPool}) {
        EXPECT_EQ(buffersOut(pool), 0);
    }
    EXPECT_EQ(parameter->contentFilterProperty.contentFilteredTopicName, nullptr);
}

TEST(DiscTypePluginSamples, AnEndpointSampleStartsWithItsGetSampleDefaults) {
    Endpoint endpoint(PRES_TYPEPLUGIN_ENDPOINT_READER, allLimits());
    Attached publication(Topic::PUBLICATION, endpoint);
    ASSERT_NE(publication.data(), nullptr);
    void *handle = nullptr;
    auto *sample = static_cast<DISCBuiltinTopicPublicationData *>(
        publication.plugin()->getSample(publication.data(), &handle));
    ASSERT_NE(sample, nullptr);
    const DISCPublicationParameter *parameter = sample->parameter;
    ASSERT_NE(parameter, nullptr);
    // Both names have a buffer from the start, holding an empty string, while the type code and
    // the locator filter stay null until data calls for them.
    ASSERT_NE(parameter->topicName, nullptr);
    ASSERT_NE(parameter->typeName, nullptr);
    EXPECT_STREQ(parameter->topicName, "");
    EXPECT_STREQ(parameter->typeName, "");
    EXPECT_EQ(parameter->vendorId, 0);
    EXPECT_EQ(parameter->typeCode, nullptr);
    EXPECT_EQ(parameter->locatorFilter.buffer, nullptr);
    EXPECT_EQ(parameter->locatorFilter.length, 0);
    // The reader's defaults otherwise.
    EXPECT_EQ(parameter->endpointLocatorsDefaulted, 1);
    EXPECT_EQ(parameter->protocolVersion, 0x0201);
    EXPECT_EQ(parameter->ownershipStrength, 1);
    EXPECT_EQ(parameter->unicastLocators.count, 0);
    publication.plugin()->returnSample(publication.data(), sample, handle);
}

// The pools an endpoint sample's get takes from.
struct SamplePools {
    REDAFastBufferPool *sample;
    REDAFastBufferPool *parameter;
    REDAFastBufferPool *topicName;
    REDAFastBufferPool *typeName;
};

// Only for the two endpoint topics. A PARTICIPANT would fall through to the subscription's cast,
// which does not fit its pools.
SamplePools samplePools(Topic topic, const Attached &attached) {
    REDAFastBufferPool *sample = attached.defaultData()->pools->samplePool;
    if (topic == Topic::PUBLICATION) {
        const auto *pools = attached.pools<DISCPublicationDataPools>();
        return {sample, pools->parameterPool, pools->topicNamePool, pools->typeNamePool};
    }
    const auto *pools = attached.pools<DISCSubscriptionDataPools>();
    return {sample, pools->parameterPool, pools->topicNamePool, pools->typeNamePool};
}

// A get that cannot take a buffer gives back what it took and leaves every pool as it was.
TEST(DiscTypePluginSamples, AGetThatRunsOutGivesBackWhatItTook) {
    struct Case {
        Topic topic;
        const char *method;
        const char *word;
    };
    // The word does two jobs: it selects the pool to empty and is the text expected in the log.
    // The cases cover both topics, and a shortage of each of the three buffers that hang from a
    // sample.
    const Case cases[] = {
        {Topic::PUBLICATION, "DISCBuiltinTopicPublicationDataPool_getSample", "topic name"},
        {Topic::SUBSCRIPTION, "DISCBuiltinTopicSubscriptionDataPool_getSample", "type name"},
        {Topic::SUBSCRIPTION, "DISCBuiltinTopicSubscriptionDataPool_getSample", "parameter"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(topicName(c.topic)) + " " + c.word);
        // One sample at most, so the pools cannot grow past what the first get takes.
        Endpoint endpoint(PRES_TYPEPLUGIN_ENDPOINT_READER, allLimits(), 1, 1);
        Attached attached(c.topic, endpoint);
        ASSERT_NE(attached.data(), nullptr);
        const SamplePools pools = samplePools(c.topic, attached);
        // A word other than the two names selects the parameter pool, so a new case with another
        // word needs its own branch here.
        REDAFastBufferPool *emptied = std::string(c.word) == "topic name"  ? pools.topicName
                                      : std::string(c.word) == "type name" ? pools.typeName
                                                                           : pools.parameter;
        // Takes the only buffer this pool may have, so that the getSample below finds it empty.
        void *taken = REDAFastBufferPool_getBuffer(emptied);
        ASSERT_NE(taken, nullptr);

        LogCapture capture(&QAVLog_g_maskDisc);
        void *handle = nullptr;
        EXPECT_EQ(attached.plugin()->getSample(attached.data(), &handle), nullptr);
        EXPECT_TRUE(capture.contains(std::string(c.method) + ":!create " + c.word + "\n")) << capture.text();
        // The buffer taken by the test goes back before the count; otherwise the emptied pool
        // would show 1 out whatever getSample did.
        REDAFastBufferPool_returnBuffer(emptied, taken);
        for (const REDAFastBufferPool *pool :
             {pools.sample, pools.parameter, pools.topicName, pools.typeName}) {
            EXPECT_EQ(buffersOut(pool), 0);
        }
        // And the sample is there for the next get.
        void *sample = attached.plugin()->getSample(attached.data(), &handle);
        // With a maximum of one sample this succeeds only if the failed get really gave back its
        // sample and all the other buffers.
        EXPECT_NE(sample, nullptr);
        attached.plugin()->returnSample(attached.data(), sample, handle);
    }
}

// ---- the limits on received data ----

// A participant announcement written by a writer whose endpoint allows user data.
std::vector<char> serializedParticipant(bool withUserData) {
    // A reader endpoint is enough, because serialize writes to a stream over our own memory and
    // needs no serialization buffer. Its limits are those of allLimits(), so a user data pool
    // exists.
    Endpoint announcer(PRES_TYPEPLUGIN_ENDPOINT_READER, allLimits());
    Attached writer(Topic::PARTICIPANT, announcer);
    std::vector<char> octets;
    // Failures are reported by an empty result, since ASSERT cannot be used in a function that
    // returns a value. The caller asserts that the octets are not empty.
    if (writer.data() == nullptr) {
        return octets;
    }
    void *handle = nullptr;
    auto *sample =
        static_cast<DISCBuiltinTopicParticipantData *>(writer.plugin()->getSample(writer.data(), &handle));
    if (sample == nullptr) {
        return octets;
    }
    DISCBuiltinTopicParticipantDataPlugin_initializeSample(sample);
    // The reading test compares the first word, 0x01020304, to see that the announcement was
    // really read.
    sample->participantGuid = {{0x01020304, 0x05060708, 0x090a0b0c}, 0x000001c1};
    DISCParticipantDataPools *pools = writer.pools<DISCParticipantDataPools>();
    if (withUserData) {
        // The buffer has to come from the pool before the copy, and returnSample gives it back
        // there. Its 32 octets hold the 3 that are written.
        PRESSequenceOctet_initializeFromPool(&sample->parameter->userData, pools->userDataPool);
        memcpy(sample->parameter->userData.buffer, "abc", 3);
        sample->parameter->userData.length = 3;
    }
    octets.assign(1024, 0);
    QAVCdrStream stream{};
    QAVCdrStream_setBuffer(&stream, octets.data(), (int32_t)octets.size());
    QAVCdrStream_setByteOrder(&stream, QAVCdr_LITTLE_ENDIAN);
    if (writer.plugin()->serialize(writer.data(), sample, &stream, 1, 0, 1, nullptr)) {
        // Cuts the 1024 octets down to what was written, so that the reader is not given the zeros
        // behind it.
        octets.resize(QAVCdrStream_getCurrentPositionOffset(&stream));
    } else {
        octets.clear();
    }
    // Reached whether or not serialize succeeded, and before writer is destroyed, so the sample is
    // back before its pools go.
    writer.plugin()->returnSample(writer.data(), sample, handle);
    return octets;
}

TEST(DiscTypePluginLimits, WithoutAUserDataLimitAnAnnouncementWithUserDataIsRejected) {
    // Only the property list has a limit, so this reader has no room for user data, unlike the
    // endpoint that wrote the announcement.
    Endpoint reader(PRES_TYPEPLUGIN_ENDPOINT_READER, {{"DiscBuiltinPropertyListMaxLength", "4"}});
    Attached participant(Topic::PARTICIPANT, reader);
    ASSERT_NE(participant.data(), nullptr);
    // The announcement without user data comes first as a control: it differs only in the user
    // data, so the rejection of the second can be put down to that.
    for (bool withUserData : {false, true}) {
        SCOPED_TRACE(withUserData ? "with user data" : "without user data");
        // Declared ahead of the stream, which reads from this memory without a copy of its own.
        std::vector<char> octets = serializedParticipant(withUserData);
        ASSERT_FALSE(octets.empty());
        void *handle = nullptr;
        void *sample = participant.plugin()->getSample(participant.data(), &handle);
        ASSERT_NE(sample, nullptr);
        QAVCdrStream stream{};
        QAVCdrStream_setBuffer(&stream, octets.data(), (int32_t)octets.size());
        const int read =
            participant.plugin()->deserialize(participant.data(), &sample, nullptr, &stream, 1, 1, nullptr);
        // Accepted exactly when there is no user data: the same reader must take the first
        // announcement and refuse the second.
        EXPECT_EQ(read != 0, !withUserData);
        if (read) {
            const auto *participantSample = static_cast<DISCBuiltinTopicParticipantData *>(sample);
            EXPECT_EQ(participantSample->participantGuid.prefix.hostId, 0x01020304u);
        }
        // Done after a refused announcement too, so the count below shows that a read broken off
        // halfway still leaves the parameter returnable.
        participant.plugin()->returnSample(participant.data(), sample, handle);
        EXPECT_EQ(buffersOut(participant.pools<DISCParticipantDataPools>()->parameterPool), 0);
    }
}

}  // namespace
