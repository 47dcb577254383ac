// Built-in topic keys and the type plug-in operations the built-in topic types share; the
// participant and topic built-in topic data, their plug-ins' pools and the participant
// converter, which fills pooled samples from discovery records.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <functional>
#include <memory>

#include "dds_c/dds_builtin_participant.h"
#include "dds_c/dds_builtin_topic_key.h"
#include "dds_c/dds_string.h"
#include "dds_c/types/builtin_participant_plugin.h"
#include "dds_c/types/builtin_topic_key_plugin.h"
#include "platform/tests/log_capture.h"
#include "wire/cdr/disc_builtin.h"

namespace {

// ---- keys ----

TEST(BuiltinTopicKeyTest, KeyHashGuidOctetsAndKeyAgree) {
    // Each word goes into the hash most significant octet first, whatever the host byte order, so
    // 0x0d0e0fc1 ends up as the octets 13, 14, 15, 0xc1. The last octet is above 0x7f, which would
    // also expose a sign extension when the words are put back together.
    DDS_BuiltinTopicKey_t key = {{0x01020304u, 0x05060708u, 0x090a0b0cu, 0x0d0e0fc1u}};
    MIGKeyHash hash = {};
    ASSERT_EQ(DDS_BuiltinTopicDataPlugin_instanceToKeyHash(nullptr, &hash, &key), 1);
    const unsigned char expected[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0xc1};
    EXPECT_EQ(hash.length, 16u);
    EXPECT_EQ(memcmp(hash.value, expected, 16), 0);

    DDS_BuiltinTopicKey_t back = DDS_BuiltinTopicKey_t_INITIALIZER;
    // The 16 hash octets are fed in as a GUID in wire order. Getting the original four words back
    // shows that hash and GUID use the same octet layout, so either can be turned into the key.
    // The call also returns its destination pointer.
    EXPECT_EQ(DDS_BuiltinTopicKey_from_guidI(&back, hash.value), &back);
    EXPECT_EQ(memcmp(back.value, key.value, sizeof(key.value)), 0);

    // A key of first word 1: the hash is 0, 0, 0, 1 and twelve zeros.
    const DDS_BuiltinTopicKey_t one = {{1u, 0u, 0u, 0u}};
    ASSERT_EQ(DDS_BuiltinTopicDataPlugin_instanceToKeyHash(nullptr, &hash, &one), 1);
    const unsigned char oneOctets[16] = {0, 0, 0, 1};
    EXPECT_EQ(memcmp(hash.value, oneOctets, 16), 0);

    DDS_BuiltinTopicKey_t copied = DDS_BuiltinTopicKey_t_INITIALIZER;
    // The two copy functions take their arguments in opposite orders: copy_fromI has the source
    // first, while copyI has an unused leading argument, then the destination, then the source.
    DDS_BuiltinTopicKey_copy_fromI(&key, &copied);
    EXPECT_EQ(memcmp(copied.value, key.value, sizeof(key.value)), 0);
    DDS_BuiltinTopicKey_t viaSlot = DDS_BuiltinTopicKey_t_INITIALIZER;
    EXPECT_EQ(DDS_BuiltinTopicKey_copyI(nullptr, &viaSlot, &key), 1);
    EXPECT_EQ(memcmp(viaSlot.value, key.value, sizeof(key.value)), 0);
}

TEST(BuiltinTopicKeyTest, SerializedKeyMaxSize) {
    struct Case {
        int encapsulation;
        uint32_t alignment;
        uint32_t size;
    };
    // Without encapsulation the size is the padding to a 4-octet boundary plus 16: from offset 5
    // that is 3 + 16 = 19, from 7 it is 1 + 16 = 17. With encapsulation the offset is padded to 2,
    // then come a 4-octet header and the 16 key octets, aligned afresh after the header: from 1 or
    // 3 that is 1 + 4 + 16 = 21.
    const Case cases[] = {{0, 0, 16}, {0, 5, 19}, {0, 4, 16}, {0, 7, 17}, {1, 0, 20}, {1, 1, 21}, {1, 3, 21}};
    for (const Case &c : cases) {
        EXPECT_EQ(DDS_BuiltinTopicDataPlugin_getSerializedKeyMaxSize(nullptr, c.encapsulation, 1, c.alignment), c.size)
            << "encapsulation " << c.encapsulation << " alignment " << c.alignment;
    }
}

// A stream over a caller's buffer in the given byte order and encapsulation id.
QAVCdrStream makeStream(std::vector<char> &buffer, uint8_t byteOrder, uint16_t encapsulationId) {
    QAVCdrStream stream = {};
    // The stream keeps working on the vector's own storage, so the vector must outlive the stream
    // and must not be resized while the stream is in use.
    QAVCdrStream_setBuffer(&stream, buffer.data(), static_cast<int32_t>(buffer.size()));
    QAVCdrStream_setByteOrder(&stream, byteOrder);
    stream.encapsulationId = encapsulationId;
    return stream;
}

TEST(BuiltinTopicKeyTest, SerializedKeyRoundTripsAndRefusesUnknownEncapsulation) {
    const DDS_BuiltinTopicKey_t key = {{0x01020304u, 0x11121314u, 0x21222324u, 0x000001c1u}};
    // Exactly enough room: 4 octets of encapsulation header and four 4-octet words.
    std::vector<char> buffer(20, 0);
    QAVCdrStream out = makeStream(buffer, QAVCdr_LITTLE_ENDIAN, QAVCdr_ENCAPSULATION_ID_CDR_LE);
    // Saved because the key body is aligned relative to the end of the header. The caller must get
    // its own origin back, or whatever it writes next would be padded from the wrong place.
    char *const origin = out.alignmentOrigin;
    ASSERT_EQ(DDS_BuiltinTopicDataPlugin_serializeKey(nullptr, &key, &out, 1, 1, 1, nullptr), 1);
    EXPECT_EQ(out.alignmentOrigin, origin);
    EXPECT_EQ(QAVCdrStream_getCurrentPositionOffset(&out), 20);
    // The header is 0, 1, 0, 0 and each word follows least significant octet first, so 0x000001c1
    // becomes 0xc1, 1, 0, 0.
    const unsigned char expected[20] = {0, 1, 0, 0, 4, 3, 2, 1, 0x14, 0x13, 0x12, 0x11,
                                        0x24, 0x23, 0x22, 0x21, 0xc1, 1, 0, 0};
    EXPECT_EQ(memcmp(buffer.data(), expected, 20), 0);

    DDS_BuiltinTopicKey_t read = DDS_BuiltinTopicKey_t_INITIALIZER;
    // The stream is deliberately set up as big-endian with id 0, the opposite of what the buffer
    // holds. The key only comes out right if the header in the buffer overrides the stream's
    // preset byte order.
    QAVCdrStream in = makeStream(buffer, QAVCdr_BIG_ENDIAN, 0);
    // deserializeKey takes the address of a pointer to the sample, not the sample itself, hence
    // the extra variable.
    void *readPointer = &read;
    ASSERT_EQ(DDS_BuiltinTopicDataPlugin_deserializeKey(nullptr, &readPointer, nullptr, &in, 1, 1, nullptr), 1);
    EXPECT_EQ(memcmp(read.value, key.value, sizeof(key.value)), 0);

    // The same octets under a big-endian header are read most significant octet first.
    buffer[1] = 0;
    QAVCdrStream asBig = makeStream(buffer, QAVCdr_LITTLE_ENDIAN, 1);
    ASSERT_EQ(DDS_BuiltinTopicDataPlugin_serializedSampleToKey(nullptr, &read, &asBig, 1, 1, nullptr), 1);
    // The first word's octets are 4, 3, 2, 1 in the buffer, which read as 0x04030201 and not as
    // the 0x01020304 that was written. The stream was preset to little-endian, so again the header
    // decided.
    EXPECT_EQ(read.value[0], 0x04030201u);

    // Identifier 2 is refused, and so is a stream that runs out; the key stays as it was.
    const DDS_BuiltinTopicKey_t before = read;
    buffer[1] = 2;
    QAVCdrStream unknown = makeStream(buffer, QAVCdr_LITTLE_ENDIAN, 1);
    EXPECT_EQ(DDS_BuiltinTopicDataPlugin_serializedSampleToKey(nullptr, &read, &unknown, 1, 1, nullptr), 0);
    buffer[1] = 1;
    // 19 octets hold the header and three whole words but only three octets of the fourth, so the
    // failure comes late, after most of the key could already have been read.
    std::vector<char> shortBuffer(buffer.begin(), buffer.begin() + 19);
    QAVCdrStream truncated = makeStream(shortBuffer, QAVCdr_LITTLE_ENDIAN, 1);
    EXPECT_EQ(DDS_BuiltinTopicDataPlugin_serializedSampleToKey(nullptr, &read, &truncated, 1, 1, nullptr), 0);
    EXPECT_EQ(memcmp(read.value, before.value, sizeof(before.value)), 0);

    // Without room for the key, serialization fails.
    QAVCdrStream full = makeStream(shortBuffer, QAVCdr_BIG_ENDIAN, 0);
    EXPECT_EQ(DDS_BuiltinTopicDataPlugin_serializeKey(nullptr, &key, &full, 1, 0, 1, nullptr), 0);
}

// ---- participant data: pooled samples filled from discovery records ----

// Buffers of a pool handed out and not yet back.
int32_t outstanding(const REDAFastBufferPool *pool) {
    // A missing pool counts as -1, so it can't be mistaken for a pool that has lent nothing, which
    // counts as 0.
    if (pool == nullptr) {
        return -1;
    }
    // The free stack holds the buffers that are at home, and its top minus its base is their
    // number. With 4 buffers of which 3 are on the stack, 1 is outstanding. bufferCount grows with
    // the pool, so the result stays right after a pool has grown.
    return pool->bufferCount - static_cast<int32_t>(pool->freeStackTop - pool->freeStack);
}

// The participant plug-in attached to a built-in reader with the given sizing properties,
// detached however the test ends.
class ParticipantReader {
public:
    explicit ParticipantReader(std::vector<std::pair<std::string, std::string>> limits = defaultLimits(),
                               int32_t maxSamples = 4)
        : texts_(std::move(limits)) {
        for (const auto &text : texts_) {
            // The entries only borrow the character pointers of texts_, which is a member and
            // isn't changed after this, so the pointers stay valid as long as the reader does.
            entries_.push_back({text.first.c_str(), text.second.c_str(), 0});
        }
        PRESTypePluginEndpointInfo info{};
        info.endpointKind = PRES_TYPEPLUGIN_ENDPOINT_READER;
        // Pools start with at most two samples, and the initial count never exceeds the maximum: 4
        // gives 2, 1 gives 1 and 0 gives 0.
        info.initialSamples = maxSamples > 2 ? 2 : maxSamples;
        info.maxSamples = maxSamples;
        info.properties.count = static_cast<int32_t>(entries_.size());
        info.properties.entries = entries_.data();
        plugin_ = DDS_ParticipantBuiltinTopicDataPlugin_new();
        // GoogleTest's ASSERT macros can't be used in a constructor, so a failure here just leaves
        // data null. Each test that builds a reader checks data before using it.
        if (plugin_ != nullptr) {
            participantData_ = plugin_->onParticipantAttached(nullptr, nullptr, 1, nullptr, nullptr);
            data = static_cast<DDS_ParticipantBuiltinTopicDataPluginEndpointData *>(
                plugin_->onEndpointAttached(participantData_, &info, 1, nullptr));
        }
    }
    // Undoes the attachment in reverse: endpoint, then participant, then the plug-in table. The
    // table has to go last because both detach functions are called through it.
    ~ParticipantReader() {
        if (data != nullptr) {
            plugin_->onEndpointDetached(data);
        }
        if (participantData_ != nullptr) {
            plugin_->onParticipantDetached(participantData_);
        }
        DISCBuiltin_freeStructure(plugin_);
    }
    // A copy would detach the same endpoint and participant a second time, and its entries_ would
    // still point into the texts of the original.
    ParticipantReader(const ParticipantReader &) = delete;
    ParticipantReader &operator=(const ParticipantReader &) = delete;

    static std::vector<std::pair<std::string, std::string>> defaultLimits() {
        return {{"DiscBuiltinUserDataMaxLength", "256"},
                {"DiscBuiltinPropertyListMaxLength", "4"},
                {"DiscBuiltinPropertyStringMaxLength", "64"}};
    }

    // The sample pool sits in the shared default endpoint data, unlike the other six, which are
    // direct members of data. Requires a reader whose attachment succeeded.
    REDAFastBufferPool *samplePool() const {
        auto *defaults = static_cast<PRESTypePluginDefaultEndpointData *>(data->base.defaultEndpointData);
        return defaults->pools->samplePool;
    }
    // Outstanding buffers of the sample pool and the six buffer pools.
    std::vector<int32_t> counts() const {
        // The order is fixed and the tests compare whole vectors: sample, user data, property,
        // metatraffic unicast, metatraffic multicast, default unicast, participant name.
        return {outstanding(samplePool()),
                outstanding(data->userDataPool),
                outstanding(data->propertyPool),
                outstanding(data->metatrafficUnicastLocatorsPool),
                outstanding(data->metatrafficMulticastLocatorsPool),
                outstanding(data->defaultUnicastLocatorsPool),
                outstanding(data->participantNamePool)};
    }
    DDS_ParticipantBuiltinTopicData *getSample() {
        // The reader keeps a single handle, filled in here and handed back by returnSample, so
        // take only one sample at a time from a reader.
        return static_cast<DDS_ParticipantBuiltinTopicData *>(plugin_->getSample(data, &handle_));
    }
    void returnSample(DDS_ParticipantBuiltinTopicData *sample) { plugin_->returnSample(data, sample, handle_); }

    DDS_ParticipantBuiltinTopicDataPluginEndpointData *data = nullptr;

private:
    std::vector<std::pair<std::string, std::string>> texts_;
    std::vector<PRESPropertyEntry> entries_;
    PRESTypePlugin *plugin_ = nullptr;
    PRESTypePluginParticipantData participantData_ = nullptr;
    void *handle_ = nullptr;
};

// A pooled sample that goes back to its reader however the test ends.
struct PooledSample {
    explicit PooledSample(ParticipantReader &reader) : reader_(reader), sample(reader.getSample()) {}
    ~PooledSample() {
        if (sample != nullptr) {
            reader_.returnSample(sample);
        }
    }
    PooledSample(const PooledSample &) = delete;
    PooledSample &operator=(const PooledSample &) = delete;
    ParticipantReader &reader_;
    DDS_ParticipantBuiltinTopicData *sample;
};

// A discovery record of a remote participant, every member at its largest accepted size.
struct DiscoveredParticipant {
    DiscoveredParticipant() {
        data.participantGuid = {{0x0a0b0c0du, 0x11121314u, 0x21222324u}, 0x000001c1u};
        // data points at the parameter member of this same object. That is why copying is deleted:
        // a copy would still refer to the original's parameter and buffers.
        data.parameter = &parameter;
        // The high octet is the major version and the low octet the minor one, so this is 2.1.
        parameter.protocolVersion = 0x0201;
        parameter.vendorId = 0x0101;
        parameter.leaseDuration = {10, 0};
        parameter.productVersion = {5, 1, 'a', 2};
        parameter.participantVendorWord = 0xffff;
        parameter.builtinEndpoints = 0x3f;
        // 256 is the reader's default limit for user data, and the four properties below likewise
        // match its list limit of 4. One more of user data is already refused.
        setUserData(256);
        setLocators(&parameter.metatrafficUnicastLocators, 4, 7400);
        setLocators(&parameter.metatrafficMulticastLocators, 4, 7500);
        setLocators(&parameter.defaultUnicastLocators, 4, 7600);
        setProperties(4);
        // 255 characters plus the terminator fill 256 octets, the longest name the converter
        // accepts.
        setName(std::string(255, 'n'));
    }
    DiscoveredParticipant(const DiscoveredParticipant &) = delete;
    DiscoveredParticipant &operator=(const DiscoveredParticipant &) = delete;

    void setUserData(int32_t length) {
        userData.assign(static_cast<size_t>(length), 0xab);
        // The view is rebuilt after each assign because the vector may have moved its storage.
        // Length and maximum are equal here; a test that wants them to disagree changes the view
        // afterwards.
        parameter.userData = {length, length, userData.data()};
    }
    // count is what the record claims; at most four locators are stored.
    static void setLocators(PRESLocatorQosPolicy *list, int32_t count, uint32_t port) {
        *list = {};
        list->count = count;
        for (int32_t i = 0; i < count && i < PRES_LOCATOR_QOS_POLICY_MAX_COUNT; ++i) {
            list->locators[i].transport = 1;
            list->locators[i].port = port + static_cast<uint32_t>(i);
            // Port and address both depend on the index, so a mixed-up list or position is
            // noticed: index 3 of a list starting at 7400 has port 7403 and last address octet 4.
            list->locators[i].address.octets[15] = static_cast<uint8_t>(i + 1);
        }
    }
    void setProperties(int32_t count) {
        propertyTexts.clear();
        properties.clear();
        for (int32_t i = 0; i < count; ++i) {
            propertyTexts.push_back("name" + std::to_string(i));
            propertyTexts.push_back("value" + std::to_string(i));
        }
        // The pointers are taken in a second loop, once every text is stored. While propertyTexts
        // grows it may move its strings, and short ones keep their characters inside the string
        // object, so pointers taken earlier would dangle.
        for (int32_t i = 0; i < count; ++i) {
            properties.push_back({propertyTexts[2 * i].data(), propertyTexts[2 * i + 1].data(), 1});
        }
        // An empty list is passed as a null pointer with length and maximum 0.
        parameter.property = {count, count, properties.empty() ? nullptr : properties.data(), 0, 0, nullptr};
    }
    void setName(const std::string &text) {
        // The name is kept as a char vector so that its terminator is an ordinary last element,
        // which a test can overwrite. A std::string would keep its own terminator behind the text.
        name.assign(text.begin(), text.end());
        name.push_back('\0');
        parameter.participantName = name.data();
    }

    DISCParticipantParameter parameter = {};
    DISCBuiltinTopicParticipantData data = {};
    std::vector<unsigned char> userData;
    std::vector<std::string> propertyTexts;
    std::vector<PRESProperty> properties;
    std::vector<char> name;
};

TEST(ParticipantBuiltinTopicDataTest, ConverterFillsPooledSampleAndReturnGivesEveryBufferBack) {
    ParticipantReader reader;
    ASSERT_NE(reader.data, nullptr);
    const std::vector<int32_t> start = reader.counts();
    // All zeros rather than -1 also proves that every one of the seven pools exists.
    ASSERT_EQ(start, (std::vector<int32_t>{0, 0, 0, 0, 0, 0, 0}));
    DiscoveredParticipant discovered;
    {
        PooledSample pooled(reader);
        DDS_ParticipantBuiltinTopicData *sample = pooled.sample;
        ASSERT_NE(sample, nullptr);
        ASSERT_TRUE(DDS_ParticipantBuiltinTopicDataTransform(sample, &discovered.data, reader.data));
        // Exactly one buffer from each pool: a whole list, such as four locators or 256 octets of
        // user data, fits into a single buffer.
        EXPECT_EQ(reader.counts(), (std::vector<int32_t>{1, 1, 1, 1, 1, 1, 1}));

        // The key is the three GUID prefix words followed by the object id, taken over as they
        // are.
        const DDS_BuiltinTopicKey_t key = {{0x0a0b0c0du, 0x11121314u, 0x21222324u, 0x000001c1u}};
        EXPECT_EQ(memcmp(sample->key.value, key.value, sizeof(key.value)), 0);
        ASSERT_EQ(DDS_OctetSeq_get_length(&sample->user_data.value), 256);
        EXPECT_EQ(*DDS_OctetSeq_get_reference(&sample->user_data.value, 255), 0xab);
        ASSERT_EQ(DDS_PropertySeq_get_length(&sample->property.value), 4);
        EXPECT_STREQ(DDS_PropertySeq_get_reference(&sample->property.value, 3)->value, "value3");
        const struct {
            DDS_LocatorSeq *seq;
            DDS_UnsignedLong port;
        } lists[] = {{&sample->metatraffic_unicast_locators, 7400},
                     {&sample->metatraffic_multicast_locators, 7500},
                     {&sample->default_unicast_locators, 7600}};
        for (const auto &list : lists) {
            ASSERT_EQ(DDS_LocatorSeq_get_length(list.seq), 4);
            // The last element is checked, which has to be copied along with the rest: port 7400 +
            // 3 and address octet 3 + 1 for the first list.
            EXPECT_EQ(DDS_LocatorSeq_get_reference(list.seq, 3)->port, list.port + 3);
            EXPECT_EQ(DDS_LocatorSeq_get_reference(list.seq, 3)->address[15], 4);
        }
        EXPECT_EQ(sample->protocol_version.major, 2);
        EXPECT_EQ(sample->protocol_version.minor, 1);
        EXPECT_EQ(sample->vendor_id.vendorId[0], 1);
        EXPECT_EQ(sample->builtin_endpoint_mask, 0x3fu);
        EXPECT_EQ(sample->lease_duration.sec, 10);
        EXPECT_EQ(sample->lease_duration.nanosec, 0u);
        EXPECT_EQ(sample->product_version.release, 'a');
        EXPECT_EQ(sample->plugin_promiscuity_kind, 0xffff);
        ASSERT_NE(sample->participant_name.name, nullptr);
        EXPECT_EQ(std::string(sample->participant_name.name), std::string(255, 'n'));

        // The record's deep copy owns everything it holds (LSan checks the finalize).
        DDS_ParticipantBuiltinTopicData copy;
        DDS_ParticipantBuiltinTopicData_initialize(&copy);
        EXPECT_EQ(DDS_ParticipantBuiltinTopicData_copy(&copy, sample), &copy);
        EXPECT_EQ(DDS_LocatorSeq_get_length(&copy.default_unicast_locators), 4);
        EXPECT_STREQ(copy.participant_name.name, sample->participant_name.name);
        // Equal text at a different address: the copy has its own name and doesn't share the
        // pooled buffer, which goes back with the sample.
        EXPECT_NE(copy.participant_name.name, sample->participant_name.name);
        DDS_ParticipantBuiltinTopicData_finalize(&copy);
    }
    // The inner scope has ended, so the pooled sample has been returned and each pool must be back
    // at its starting count.
    EXPECT_EQ(reader.counts(), start);
}

TEST(ParticipantBuiltinTopicDataTest, RecordBeyondTheReaderBuffersIsRefusedAndLendsNothingForGood) {
    struct Case {
        const char *what;
        std::function<void(DiscoveredParticipant &)> hostile;
        const char *line;
    };
    // Each case breaks one limit of an otherwise acceptable record. The locator cases only raise
    // the count to 5, with storage for four, and the property case claims a length of 4 with a
    // maximum of 2, so a converter that trusted the claimed length would read past the end of the
    // list.
    const Case cases[] = {
        {"user data one past its maximum", [](DiscoveredParticipant &d) { d.setUserData(257); },
         "DDS_ParticipantBuiltinTopicDataTransform:!unmatched user data max length\n"},
        {"user data longer than its own view",
         [](DiscoveredParticipant &d) { d.parameter.userData.length = d.parameter.userData.maximum + 1; },
         "DDS_ParticipantBuiltinTopicDataTransform:!unmatched user data max length\n"},
        {"five metatraffic unicast locators",
         [](DiscoveredParticipant &d) { d.parameter.metatrafficUnicastLocators.count = 5; },
         "DDS_ParticipantBuiltinTopicDataTransform:!unmatched metatraffic unicast locators max length\n"},
        {"five metatraffic multicast locators",
         [](DiscoveredParticipant &d) { d.parameter.metatrafficMulticastLocators.count = 5; },
         "DDS_ParticipantBuiltinTopicDataTransform:!unmatched metatraffic multicast locators max length\n"},
        {"five default unicast locators",
         [](DiscoveredParticipant &d) { d.parameter.defaultUnicastLocators.count = 5; },
         "DDS_ParticipantBuiltinTopicDataTransform:!unmatched default unicast locators max length\n"},
        {"a name of 256 characters", [](DiscoveredParticipant &d) { d.setName(std::string(256, 'n')); },
         "DDS_ParticipantBuiltinTopicDataTransform:!participant name exceeds max length\n"},
        {"a name without its terminator",
         [](DiscoveredParticipant &d) {
             d.setName(std::string(300, 'n'));
             // Leaves 301 characters and no zero among them. The length check must stop at its own
             // limit; a plain strlen would run past the end of the vector.
             d.name.back() = 'n';
         },
         "DDS_ParticipantBuiltinTopicDataTransform:!participant name exceeds max length\n"},
        {"a property list longer than its own room",
         [](DiscoveredParticipant &d) { d.parameter.property.maximum = 2; },
         "DDS_ParticipantBuiltinTopicDataTransform:ERROR: Failed to get property\n"},
    };
    // One reader serves all the cases, so a buffer lost by one refusal would show at once in the
    // counts and would also starve the cases after it.
    ParticipantReader reader;
    ASSERT_NE(reader.data, nullptr);
    const std::vector<int32_t> start = reader.counts();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        DiscoveredParticipant discovered;
        c.hostile(discovered);
        // The capture must exist before the conversion, since the refusal is logged during the
        // call.
        LogCapture capture(&QAVLog_g_maskDds);
        {
            PooledSample pooled(reader);
            ASSERT_NE(pooled.sample, nullptr);
            EXPECT_FALSE(DDS_ParticipantBuiltinTopicDataTransform(pooled.sample, &discovered.data, reader.data));
            if (pooled.sample->participant_name.name != nullptr) {
                // Even a refused sample may only carry a properly terminated name. strnlen stops
                // at 256, so a missing terminator yields 256 and fails the check instead of
                // reading on.
                EXPECT_LE(strnlen(pooled.sample->participant_name.name, 256), 255u);
            }
        }
        EXPECT_TRUE(capture.contains(c.line)) << capture.text();
        // Checked after the sample has gone back, so buffers lent before the refusal have to be
        // home again too.
        EXPECT_EQ(reader.counts(), start);
    }
}

TEST(ParticipantBuiltinTopicDataTest, ReaderWithoutPoolsConvertsOnlyEmptyRecords) {
    // No sample count: no pools. An empty record still converts (into a caller's sample).
    ParticipantReader reader(ParticipantReader::defaultLimits(), 0);
    ASSERT_NE(reader.data, nullptr);
    EXPECT_EQ(reader.data->userDataPool, nullptr);
    EXPECT_EQ(reader.data->participantNamePool, nullptr);
    // There is no sample pool to draw from, so the sample lives on the stack and the test
    // initializes and finalizes it itself.
    DDS_ParticipantBuiltinTopicData sample;
    DDS_ParticipantBuiltinTopicData_initialize(&sample);
    DiscoveredParticipant discovered;
    discovered.setUserData(0);
    discovered.setProperties(0);
    for (PRESLocatorQosPolicy *list : {&discovered.parameter.metatrafficUnicastLocators,
                                       &discovered.parameter.metatrafficMulticastLocators,
                                       &discovered.parameter.defaultUnicastLocators}) {
        list->count = 0;
    }
    // A null name means no name, so the converter doesn't need the name pool. Each other
    // variable-length member is empty as well, and only the fixed members and the key are filled.
    discovered.parameter.participantName = nullptr;
    EXPECT_TRUE(DDS_ParticipantBuiltinTopicDataTransform(&sample, &discovered.data, reader.data));
    EXPECT_EQ(sample.participant_name.name, nullptr);
    EXPECT_EQ(sample.key.value[3], 0x1c1u);

    LogCapture capture(&QAVLog_g_maskDds);
    discovered.setUserData(1);
    EXPECT_FALSE(DDS_ParticipantBuiltinTopicDataTransform(&sample, &discovered.data, reader.data));
    EXPECT_TRUE(capture.contains("DDS_ParticipantBuiltinTopicDataTransform:!NULL userDataPool\n"));
    // User data is emptied again so that the missing name pool is the only thing left that can
    // stop the conversion.
    discovered.setUserData(0);
    discovered.setName("peer");
    EXPECT_FALSE(DDS_ParticipantBuiltinTopicDataTransform(&sample, &discovered.data, reader.data));
    EXPECT_TRUE(capture.contains("DDS_ParticipantBuiltinTopicDataTransform:!NULL participantNamePool\n"));
    DDS_ParticipantBuiltinTopicData_finalize(&sample);
}

TEST(ParticipantBuiltinTopicDataTest, ExhaustedPoolIsOutOfResources) {
    // One user data buffer: a second sample finds the pool empty and may not grow it.
    ParticipantReader reader(ParticipantReader::defaultLimits(), 1);
    ASSERT_NE(reader.data, nullptr);
    DiscoveredParticipant discovered;
    PooledSample first(reader);
    ASSERT_NE(first.sample, nullptr);
    ASSERT_TRUE(DDS_ParticipantBuiltinTopicDataTransform(first.sample, &discovered.data, reader.data));
    // The second sample belongs to the caller and isn't drawn from the reader, so the failure
    // arises at the user data pool and not already at the sample pool, which first has emptied.
    DDS_ParticipantBuiltinTopicData other;
    DDS_ParticipantBuiltinTopicData_initialize(&other);
    LogCapture capture(&QAVLog_g_maskDds);
    EXPECT_FALSE(DDS_ParticipantBuiltinTopicDataTransform(&other, &discovered.data, reader.data));
    EXPECT_TRUE(capture.contains("DDS_ParticipantBuiltinTopicDataTransform:ERROR: Out of resources for user data\n"));
    DDS_ParticipantBuiltinTopicData_finalize(&other);
}

TEST(ParticipantBuiltinTopicDataTest, FixedMembersFromEveryVendorWordAndVersion) {
    struct Case {
        uint32_t vendorWord;
        DDS_Long promiscuity;
    };
    // Only the exact word 0xffff is carried over; everything else becomes 1. The case 0x1ffff has
    // 0xffff in its low 16 bits, so it would come out wrong if the word were cut to 16 bits before
    // the comparison.
    const Case cases[] = {{0xffff, 0xffff}, {0, 1}, {1, 1}, {2, 1}, {0x1ffff, 1}};
    for (const Case &c : cases) {
        DiscoveredParticipant discovered;
        discovered.parameter.participantVendorWord = c.vendorWord;
        DDS_ParticipantBuiltinTopicData sample;
        DDS_ParticipantBuiltinTopicData_initialize(&sample);
        // The fixed members need no buffers, so they can be filled without a reader or its pools.
        DDSParticipantData_fillFixedMembers(&sample,
                                            DDSParticipantDiscoveredView_fromDiscovery(discovered.parameter));
        EXPECT_EQ(sample.plugin_promiscuity_kind, c.promiscuity) << c.vendorWord;
        EXPECT_EQ(sample.protocol_version.major, 2);
        EXPECT_EQ(sample.protocol_version.minor, 1);
        DDS_ParticipantBuiltinTopicData_finalize(&sample);
    }
}

TEST(ParticipantBuiltinTopicDataTest, RecordLifeAndConversionFromPresentationProperty) {
    DDS_ParticipantBuiltinTopicData sample;
    DDS_ParticipantBuiltinTopicData_initialize(&sample);
    EXPECT_EQ(sample.lease_duration.sec, DDS_DURATION_INFINITE_SEC);
    // The default release is the character '0', not the number 0.
    EXPECT_EQ(sample.product_version.release, '0');
    EXPECT_EQ(sample.plugin_promiscuity_kind, 1);
    EXPECT_EQ(sample.participant_name.name, nullptr);

    // The lookup of a discovered participant fills a caller-owned record: it grows as needed.
    DiscoveredParticipant discovered;
    PRESRemoteParticipantProperty property = {};
    property.protocolVersion = 0x0201;
    property.metatrafficUnicastLocators = discovered.parameter.metatrafficUnicastLocators;
    property.defaultUnicastLocators = discovered.parameter.defaultUnicastLocators;
    // These are shallow views into discovered, so it has to stay alive for as long as property is
    // being converted.
    property.userData = discovered.parameter.userData;
    property.propertyList = discovered.parameter.property;
    // Any kind other than 0xffff is reported as 1, as with the vendor word, so this 2 is read back
    // as 1 below.
    property.pluginPromiscuityKind = 2;
    property.leaseDuration = {3, 0};
    ASSERT_EQ(DDS_ParticipantBuiltinTopicData_copy_from_presentation_propertyI(&sample, &property), DDS_RETCODE_OK);
    EXPECT_EQ(DDS_OctetSeq_get_length(&sample.user_data.value), 256);
    EXPECT_EQ(DDS_PropertySeq_get_length(&sample.property.value), 4);
    EXPECT_EQ(DDS_LocatorSeq_get_length(&sample.metatraffic_unicast_locators), 4);
    // The multicast list was never set in property and keeps its zero count, which gives an empty
    // sequence and no error.
    EXPECT_EQ(DDS_LocatorSeq_get_length(&sample.metatraffic_multicast_locators), 0);
    EXPECT_EQ(sample.plugin_promiscuity_kind, 1);
    EXPECT_EQ(sample.lease_duration.sec, 3);

    LogCapture capture(&QAVLog_g_maskDds);
    // The sample still holds the values of the first conversion. A failure on this list must leave
    // it in a state that can be finalized at the end.
    property.metatrafficMulticastLocators.count = 5;
    EXPECT_NE(DDS_ParticipantBuiltinTopicData_copy_from_presentation_propertyI(&sample, &property), DDS_RETCODE_OK);
    EXPECT_TRUE(capture.contains("DDS_ParticipantBuiltinTopicData_copy_from_presentation_propertyI:ERROR: Failed to "
                                 "get metatraffic_multicast_locators\n"))
        << capture.text();

    EXPECT_EQ(DDS_ParticipantBuiltinTopicData_copy(&sample, nullptr), nullptr);
    EXPECT_TRUE(capture.contains("DDS_ParticipantBuiltinTopicData_copy:ERROR: Bad parameter: src\n"));
    // A null record is reported in the log and otherwise ignored, so the call must return without
    // touching it.
    DDS_ParticipantBuiltinTopicData_initialize(nullptr);
    EXPECT_TRUE(capture.contains("DDS_ParticipantBuiltinTopicData_initialize:ERROR: Bad parameter: self\n"));
    DDS_ParticipantBuiltinTopicData_finalize(&sample);
}

TEST(ParticipantBuiltinTopicDataTest, PluginTableCarriesTheSharedSlots) {
    // The custom deleter frees the table even when the ASSERT below or a later failure ends the
    // test early.
    std::unique_ptr<PRESTypePlugin, void (*)(void *)> plugin(DDS_ParticipantBuiltinTopicDataPlugin_new(),
                                                             DISCBuiltin_freeStructure);
    ASSERT_NE(plugin, nullptr);
    EXPECT_STREQ(plugin->typeName, "DDS_ParticipantBuiltinTopicData");
    EXPECT_EQ(plugin->tag, 0x561234);
    EXPECT_EQ(plugin->version.major, 2);
    EXPECT_EQ(plugin->getKeyKind(), 2);
    // The sample serialize slot is filled but refuses, even with every pointer null, and the
    // matching maximum size is 0. These topic samples are built by the converter from discovery
    // records instead.
    EXPECT_EQ(plugin->serialize(nullptr, nullptr, nullptr, 1, 1, 1, nullptr), 0);
    EXPECT_EQ(plugin->getSerializedSampleMaxSize(nullptr, 1, 1, 0), 0u);
    // The same result as the direct call in the key tests: from offset 5 there are 3 octets of
    // padding and 16 of key, so the table uses the shared key function.
    EXPECT_EQ(plugin->getSerializedKeyMaxSize(nullptr, 0, 1, 5), 19u);
    EXPECT_EQ(plugin->typeCode, nullptr);
    EXPECT_NE(plugin->getBuffer, nullptr);
}

}  // namespace
