// The inter-participant data type: its key written most significant octet first in both
// byte orders, its key hash, the sizes its plug-in announces, and received samples bounded by
// the endpoint's data length.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "pres/participant/inter_participant.h"

namespace {

class InterParticipantTypeTest : public ::testing::Test {
protected:
    void SetUp() override {
        plugin = PRESInterParticipantDataTypePlugin_new();
        ASSERT_NE(plugin, nullptr);
        participantData = plugin->onParticipantAttached(nullptr, nullptr, 1, nullptr, nullptr);
        ASSERT_NE(participantData, nullptr);
    }
    void TearDown() override {
        for (PRESTypePluginEndpointData endpoint : endpoints) {
            plugin->onEndpointDetached(endpoint);
        }
        plugin->onParticipantDetached(participantData);
        PRESInterParticipantDataTypePlugin_deleteTable(plugin);
    }
    // An endpoint (a reader unless told), with "PRESInterParticipantDataMaxLength" when maxLength
    // is given.
    PRESTypePluginEndpointData attach(const char *maxLength, int32_t kind = PRES_TYPEPLUGIN_ENDPOINT_READER) {
        PRESTypePluginEndpointInfo info{};
        info.endpointKind = kind;
        info.initialSamples = 1;
        info.maxSamples = 4;
        info.keyPoolEnabled = 1;
        info.initialKeys = 1;
        info.maxKeys = 4;
        entry = {PRES_INTER_PARTICIPANT_DATA_MAX_LENGTH, maxLength, 0};
        info.properties = {maxLength != nullptr ? 1 : 0, &entry};
        PRESTypePluginEndpointData endpoint = plugin->onEndpointAttached(participantData, &info, 1, nullptr);
        EXPECT_NE(endpoint, nullptr);
        if (endpoint != nullptr) {
            endpoints.push_back(endpoint);
        }
        return endpoint;
    }
    static QAVCdrStream stream(std::vector<char> &buffer, uint8_t byteOrder) {
        QAVCdrStream s{};
        QAVCdrStream_setBuffer(&s, buffer.data(), (int32_t)buffer.size());
        QAVCdrStream_setByteOrder(&s, byteOrder);
        return s;
    }

    PRESTypePlugin *plugin = nullptr;
    PRESTypePluginParticipantData participantData = nullptr;
    std::vector<PRESTypePluginEndpointData> endpoints;
    PRESPropertyEntry entry{};
};

const unsigned char KEY_OCTETS[16] = {0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 1};

TEST_F(InterParticipantTypeTest, TheKeyIsWrittenMostSignificantFirstInBothByteOrders) {
    PRESTypePluginEndpointData endpoint = attach(nullptr);
    ASSERT_NE(endpoint, nullptr);
    PRESInterParticipantParameter sample = {{1, 2, 3, PRES_INTER_PARTICIPANT_KIND_AUTOMATIC},
                                            {0, 0, nullptr}};
    for (uint8_t order : {QAVCdr_LITTLE_ENDIAN, QAVCdr_BIG_ENDIAN}) {
        std::vector<char> buffer(64, 0x55);
        QAVCdrStream s = stream(buffer, order);
        ASSERT_TRUE(plugin->serialize(endpoint, &sample, &s, 0, 0, 1, nullptr));
        // The key, then a zero count in the stream's order: 20 octets.
        ASSERT_EQ(QAVCdrStream_getCurrentPositionOffset(&s), 20) << (int)order;
        EXPECT_EQ(memcmp(buffer.data(), KEY_OCTETS, 16), 0) << (int)order;
        EXPECT_EQ(memcmp(buffer.data() + 16, "\0\0\0\0", 4), 0);

        // Read back through a fresh sample, with the encapsulation header this time.
        std::vector<char> framed(64, 0);
        QAVCdrStream w = stream(framed, order);
        ASSERT_TRUE(
            plugin->serialize(endpoint, &sample, &w, 1, order == QAVCdr_BIG_ENDIAN ? 0 : 1, 1, nullptr));
        EXPECT_EQ(QAVCdrStream_getCurrentPositionOffset(&w), 24);
        EXPECT_EQ(memcmp(framed.data() + 4, KEY_OCTETS, 16), 0);
        PRESInterParticipantParameter read{};
        void *readSample = &read;
        QAVCdrStream r = stream(framed, QAVCdr_LITTLE_ENDIAN);
        ASSERT_TRUE(plugin->deserialize(endpoint, &readSample, nullptr, &r, 1, 1, nullptr));
        EXPECT_EQ(memcmp(&read.key, &sample.key, sizeof(read.key)), 0);
        EXPECT_EQ(read.data.length, 0);
    }
    MIGKeyHash hash{};
    ASSERT_TRUE(plugin->instanceToKeyHash(endpoint, &hash, &sample));
    EXPECT_EQ(hash.length, 16u);
    EXPECT_EQ(memcmp(hash.value, KEY_OCTETS, 16), 0);

    // A key that does not fit fails; a key hash from serialized octets is the same.
    std::vector<char> small(10);
    QAVCdrStream tooSmall = stream(small, QAVCdr_LITTLE_ENDIAN);
    EXPECT_FALSE(PRESInterParticipantKey_serialize(endpoint, &sample.key, &tooSmall));
    std::vector<char> framed(64, 0);
    QAVCdrStream w = stream(framed, QAVCdr_LITTLE_ENDIAN);
    ASSERT_TRUE(plugin->serialize(endpoint, &sample, &w, 1, 1, 1, nullptr));
    QAVCdrStream r = stream(framed, QAVCdr_LITTLE_ENDIAN);
    MIGKeyHash fromSerialized{};
    ASSERT_TRUE(plugin->serializedSampleToKeyHash(endpoint, &r, &fromSerialized, 1, nullptr));
    EXPECT_EQ(memcmp(&fromSerialized, &hash, sizeof(hash)), 0);

    EXPECT_EQ(plugin->getKeyKind(), PRES_TYPEPLUGIN_USER_KEY);
    EXPECT_EQ(PRESInterParticipantKey_getMaxSizeSerialized(0), 16u);
    EXPECT_EQ(plugin->getSerializedKeyMaxSize(endpoint, 0, 1, 0), 16u);
    EXPECT_EQ(plugin->getSerializedKeyMaxSize(endpoint, 1, 1, 0), 20u);
    EXPECT_EQ(plugin->getSerializedSampleMaxSize(endpoint, 0, 1, 0), 20u);
    EXPECT_STREQ(plugin->typeName, "PRESInterParticipant");
}

TEST_F(InterParticipantTypeTest, ReceivedDataIsBoundedByTheEndpointsMaximum) {
    PRESTypePluginEndpointData bounded = attach("8");
    PRESTypePluginEndpointData unbounded = attach(nullptr);
    ASSERT_NE(bounded, nullptr);
    ASSERT_NE(unbounded, nullptr);
    EXPECT_EQ(plugin->getSerializedSampleMaxSize(bounded, 0, 1, 0), 28u);
    EXPECT_EQ(plugin->getSerializedSampleMaxSize(bounded, 1, 1, 0), 32u);

    unsigned char bytes[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    auto encode = [&](int32_t length) {
        PRESInterParticipantParameter sample = {{1, 2, 3, 2}, {9, length, bytes}};
        std::vector<char> buffer(64, 0);
        QAVCdrStream s = stream(buffer, QAVCdr_LITTLE_ENDIAN);
        EXPECT_TRUE(plugin->serialize(bounded, &sample, &s, 1, 1, 1, nullptr));
        return buffer;
    };
    auto decode = [&](PRESTypePluginEndpointData endpoint, std::vector<char> &buffer,
                      PRESInterParticipantParameter *out) {
        void *sample = out;
        QAVCdrStream s = stream(buffer, QAVCdr_LITTLE_ENDIAN);
        return plugin->deserialize(endpoint, &sample, nullptr, &s, 1, 1, nullptr) != 0;
    };
    std::vector<char> eight = encode(8);
    std::vector<char> nine = encode(9);
    std::vector<char> empty = encode(0);

    PRESInterParticipantParameter read{};
    ASSERT_TRUE(decode(bounded, eight, &read));
    ASSERT_EQ(read.data.length, 8);
    EXPECT_EQ(memcmp(read.data.buffer, bytes, 8), 0);
    plugin->returnSample(bounded, &read, nullptr);  // the buffer goes back to the data pool
    EXPECT_EQ(read.data.buffer, nullptr);

    read = {};
    EXPECT_FALSE(decode(bounded, nine, &read));
    EXPECT_EQ(read.data.buffer, nullptr);  // nothing of the pool kept by a refused sample
    read = {};
    ASSERT_TRUE(decode(bounded, empty, &read));
    EXPECT_EQ(read.data.buffer, nullptr);
    EXPECT_EQ(read.data.maximum, 0);

    // Without the property only empty data is accepted.
    read = {};
    EXPECT_FALSE(decode(unbounded, eight, &read));
    read = {};
    EXPECT_TRUE(decode(unbounded, empty, &read));

    // Encapsulations other than CDR (and parameter lists, below) are refused: PL_CDR2_BE.
    eight[1] = 0x0a;
    read = {};
    EXPECT_FALSE(decode(bounded, eight, &read));
}

// Another vendor marks its messages as a parameter list (PL_CDR_LE, captured; PL_CDR_BE alike)
// although what follows the header is the plain CDR of the message: they are read as CDR of that
// byte order, with their key and key hash.
TEST_F(InterParticipantTypeTest, MessagesMarkedAsParameterListsAreReadAsPlainCdr) {
    PRESTypePluginEndpointData endpoint = attach("256");
    ASSERT_NE(endpoint, nullptr);
    const unsigned char PREFIX_AND_KIND[16] = {0x01, 0x0f, 0x7f, 0x01, 0x44, 0x6c, 0x27, 0xb6,
                                               0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01};
    struct Case {
        const char *name;
        std::vector<unsigned char> header;
        std::vector<unsigned char> count;  // one octet of data follows
    };
    const Case cases[] = {{"PL_CDR_LE", {0x00, 0x03, 0x00, 0x00}, {1, 0, 0, 0}},
                          {"PL_CDR_BE", {0x00, 0x02, 0x00, 0x00}, {0, 0, 0, 1}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<char> message(c.header.begin(), c.header.end());
        message.insert(message.end(), PREFIX_AND_KIND, PREFIX_AND_KIND + 16);
        message.insert(message.end(), c.count.begin(), c.count.end());
        message.push_back(0x5a);
        PRESInterParticipantParameter read{};
        void *readSample = &read;
        QAVCdrStream r = stream(message, QAVCdr_LITTLE_ENDIAN);
        ASSERT_TRUE(plugin->deserialize(endpoint, &readSample, nullptr, &r, 1, 1, nullptr));
        EXPECT_EQ(read.key.hostId, 0x010f7f01u);
        EXPECT_EQ(read.key.appId, 0x446c27b6u);
        EXPECT_EQ(read.key.instanceId, 0u);
        EXPECT_EQ(read.key.kind, PRES_INTER_PARTICIPANT_KIND_AUTOMATIC);
        ASSERT_EQ(read.data.length, 1);
        EXPECT_EQ(read.data.buffer[0], 0x5a);
        plugin->returnSample(endpoint, &read, nullptr);
        MIGKeyHash hash{};
        QAVCdrStream h = stream(message, QAVCdr_LITTLE_ENDIAN);
        ASSERT_TRUE(plugin->serializedSampleToKeyHash(endpoint, &h, &hash, 1, nullptr));
        EXPECT_EQ(hash.length, 16u);
        EXPECT_EQ(memcmp(hash.value, PREFIX_AND_KIND, 16), 0);
    }
}

// A writer's serialization buffers are sized by its own endpoint's bound: the largest message
// fits one, whatever encapsulation the caller asks for.
TEST_F(InterParticipantTypeTest, AWriterEndpointsBuffersHoldItsLargestMessage) {
    PRESTypePluginEndpointData writer = attach("8", PRES_TYPEPLUGIN_ENDPOINT_WRITER);
    ASSERT_NE(writer, nullptr);
    unsigned char bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    PRESInterParticipantParameter sample = {{1, 2, 3, 2}, {8, 8, bytes}};
    for (uint16_t encapsulation : {QAVCdr_ENCAPSULATION_ID_CDR_BE, QAVCdr_ENCAPSULATION_ID_CDR_LE}) {
        PRESTypePluginSerializationBuffer buffer{};
        ASSERT_TRUE(plugin->getBuffer(writer, &buffer, encapsulation, &sample));
        ASSERT_NE(buffer.pointer, nullptr);
        EXPECT_GE(buffer.length, 32);
        QAVCdrStream s{};
        QAVCdrStream_setBuffer(&s, buffer.pointer, buffer.length);
        EXPECT_TRUE(plugin->serialize(writer, &sample, &s, 1, encapsulation, 1, nullptr));
        EXPECT_EQ(QAVCdrStream_getCurrentPositionOffset(&s), 32);
        plugin->returnBuffer(writer, &buffer, encapsulation);
    }
}

}  // namespace

namespace {

// A writer whose pools were refused is enabled without endpoint data; the service then still asks
// the plug-in for sizes and may hand it received data: no slot may read the missing record.
TEST_F(InterParticipantTypeTest, SlotsWithoutEndpointDataReadNothingAndLendNothing) {
    EXPECT_EQ(plugin->getSerializedSampleMaxSize(nullptr, 1, QAVCdr_ENCAPSULATION_ID_CDR_BE, 0),
              plugin->getSerializedSampleMaxSize(attach(nullptr), 1, QAVCdr_ENCAPSULATION_ID_CDR_BE, 0));
    std::vector<char> buffer = {0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 1, 0, 0, 0, 0};
    QAVCdrStream in = stream(buffer, QAVCdr_BIG_ENDIAN);
    PRESInterParticipantParameter received = {};
    void *sample = &received;
    EXPECT_FALSE(plugin->deserialize(nullptr, &sample, nullptr, &in, 0, 1, nullptr));
    EXPECT_EQ(received.data.buffer, nullptr);
    QAVCdrStream again = stream(buffer, QAVCdr_BIG_ENDIAN);
    MIGKeyHash hash = {};
    EXPECT_FALSE(plugin->serializedSampleToKeyHash(nullptr, &again, &hash, 0, nullptr));
}

}  // namespace
