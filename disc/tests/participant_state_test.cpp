/*
 * Checks how a sample made of a kind and two GUIDs is serialized, read back, keyed and served
 * through a plugin table. The first tests call the plugin functions directly on streams over local
 * arrays and compare octets, sizes and key hashes. The fixture tests go through the table instead:
 * they attach a participant, then an endpoint, and borrow keys or buffers from that endpoint. The
 * table is shared by the whole process, so the fixture deletes it after its tests, and the last
 * test starts by deleting it too.
 */
#include "disc/builtin/participant_state_plugin.h"

#include <gtest/gtest.h>

#include <array>
#include <thread>
#include <vector>

#include "wire/tests/cdr_octets.h"

namespace {

// The three GUIDs share their last word and differ only in the first three, so telling them apart
// depends on those words.
const MIGGuid G1 = {{0x01020304, 0x05060708, 0x090a0b0c}, 0x000001c1};
const MIGGuid G2 = {{0xa1a2a3a4, 0xb1b2b3b4, 0xc1c2c3c4}, 0x000001c1};
const MIGGuid G3 = {{0x11111111, 0x22222222, 0x33333333}, 0x000001c1};

// The two GUIDs as they travel: every word most significant octet first.
const CdrOctets G1_OCTETS = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,
                             0x09, 0x0a, 0x0b, 0x0c, 0x00, 0x00, 0x01, 0xc1};
const CdrOctets G2_OCTETS = {0xa1, 0xa2, 0xa3, 0xa4, 0xb1, 0xb2, 0xb3, 0xb4,
                             0xc1, 0xc2, 0xc3, 0xc4, 0x00, 0x00, 0x01, 0xc1};

CdrOctets concat(std::initializer_list<CdrOctets> parts) {
    CdrOctets out;
    for (const CdrOctets &part : parts) {
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

bool sameGuid(const MIGGuid &a, const MIGGuid &b) {
    return MIGGuid_compare(&a, &b) == 0;
}

// A stream over a marked buffer of 64 octets.
struct Buffer {
    // The stream is set up over this array in the same object, so a copied Buffer would have a
    // stream still working on the original's octets.
    std::array<char, 64> octets;
    QAVCdrStream stream{};
    explicit Buffer(uint8_t byteOrder) {
        octets.fill((char)CDR_TEST_FILL);
        QAVCdrStream_setBuffer(&stream, octets.data(), (int32_t)octets.size());
        QAVCdrStream_setByteOrder(&stream, byteOrder);
    }
    // Octets written or read so far, counted from the start of the buffer and including any
    // encapsulation header.
    int32_t used() const { return QAVCdrStream_getCurrentPositionOffset(&stream); }
};

TEST(ParticipantStateType, SamplesTravelAsFortyOctetsWithTheHeader) {
    struct Case {
        const char *name;
        uint16_t encapsulationId;
        int32_t kind;
        // The first four octets are the header, whose id is most significant octet first in both
        // encapsulations; the next four are the kind in the chosen byte order. Kind 0 looks the
        // same either way, so the kind 2 rows are the ones that show the order: 2, 0, 0, 0 against
        // 0, 0, 0, 2.
        CdrOctets headerAndKind;
    };
    const Case cases[] = {
        {"little-endian, kind 0", QAVCdr_ENCAPSULATION_ID_CDR_LE, 0, {0x00, 0x01, 0x00, 0x00, 0, 0, 0, 0}},
        {"little-endian, kind 2", QAVCdr_ENCAPSULATION_ID_CDR_LE, 2, {0x00, 0x01, 0x00, 0x00, 2, 0, 0, 0}},
        {"big-endian, kind 2", QAVCdr_ENCAPSULATION_ID_CDR_BE, 2, {0x00, 0x00, 0x00, 0x00, 0, 0, 0, 2}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const DISCParticipantStateParameter sample = {c.kind, G1, G2};
        Buffer out(c.encapsulationId == QAVCdr_ENCAPSULATION_ID_CDR_LE ? QAVCdr_LITTLE_ENDIAN
                                                                       : QAVCdr_BIG_ENDIAN);
        ASSERT_EQ(DISCParticipantStateParameterPlugin_serialize(nullptr, &sample, &out.stream, 1,
                                                                c.encapsulationId, 1, nullptr),
                  1);
        // The expected octets are 8 + 16 + 16 = 40. The GUID part is the same for both
        // encapsulations; only the header and the kind change.
        EXPECT_TRUE(CdrTest_octetsEqual(concat({c.headerAndKind, G1_OCTETS, G2_OCTETS}), out.octets.data(),
                                        (size_t)out.used()));

        // Read back from a stream of the other byte order: the header decides.
        QAVCdrStream in{};
        QAVCdrStream_setBuffer(&in, out.octets.data(), out.used());
        QAVCdrStream_setByteOrder(&in, c.encapsulationId == QAVCdr_ENCAPSULATION_ID_CDR_LE
                                           ? QAVCdr_BIG_ENDIAN
                                           : QAVCdr_LITTLE_ENDIAN);
        DISCParticipantStateParameter back{};
        // Deserialize takes the address of a sample pointer, not the sample itself, hence the
        // extra variable.
        void *holder = &back;
        ASSERT_EQ(
            DISCParticipantStateParameterPlugin_deserialize(nullptr, &holder, nullptr, &in, 1, 1, nullptr),
            1);
        EXPECT_EQ(back.kind, c.kind);
        EXPECT_TRUE(sameGuid(back.participantGuid, G1));
        EXPECT_TRUE(sameGuid(back.subjectGuid, G2));
    }
    // With the header: 4 + 4 for the kind + 2 * 16 for the GUIDs = 40, and 36 without it. The key
    // is one GUID, so 4 + 16 = 20 and 16.
    EXPECT_EQ(DISCParticipantStateParameterPlugin_getSerializedSampleMaxSize(nullptr, 1, 1, 0), 40u);
    EXPECT_EQ(DISCParticipantStateParameterPlugin_getSerializedSampleMaxSize(nullptr, 0, 1, 0), 36u);
    EXPECT_EQ(DISCParticipantStateParameterPlugin_getSerializedKeyMaxSize(nullptr, 1, 1, 0), 20u);
    EXPECT_EQ(DISCParticipantStateParameterPlugin_getSerializedKeyMaxSize(nullptr, 0, 1, 0), 16u);
}

TEST(ParticipantStateType, MalformedInputIsRefused) {
    const DISCParticipantStateParameter sample = {0, G1, G2};
    Buffer out(QAVCdr_LITTLE_ENDIAN);
    ASSERT_EQ(DISCParticipantStateParameterPlugin_serialize(nullptr, &sample, &out.stream, 1, 1, 1, nullptr),
              1);
    struct Case {
        const char *name;
        // How many octets the reader is given. 39 is one short of a whole sample; 6 leaves two
        // octets after the header where the kind needs four.
        int32_t length;
        uint8_t firstIdOctet;  // second octet of the encapsulation id
    };
    const Case cases[] = {
        {"parameter-list encapsulation", 40, 0x03},
        {"truncated subject GUID", 39, 0x01},
        {"truncated kind", 6, 0x01},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh copy for each case, so the good sample in out stays intact.
        std::array<char, 64> copy = out.octets;
        // Writing 0x01 puts back the little-endian id already there, so the truncated cases fail
        // on length alone. 0x03 changes the id while all 40 octets remain, so that case fails on
        // the id alone.
        copy[1] = (char)c.firstIdOctet;
        QAVCdrStream in{};
        QAVCdrStream_setBuffer(&in, copy.data(), c.length);
        DISCParticipantStateParameter back{};
        void *holder = &back;
        EXPECT_EQ(
            DISCParticipantStateParameterPlugin_deserialize(nullptr, &holder, nullptr, &in, 1, 1, nullptr),
            0);
    }
    // A sample that does not fit is refused rather than cut.
    QAVCdrStream small{};
    // One octet less than the 40 a sample needs with its header.
    std::array<char, 39> tooSmall{};
    QAVCdrStream_setBuffer(&small, tooSmall.data(), (int32_t)tooSmall.size());
    EXPECT_EQ(DISCParticipantStateParameterPlugin_serialize(nullptr, &sample, &small, 1, 1, 1, nullptr), 0);
}

TEST(ParticipantStateType, TheSubjectGuidAloneIdentifiesTheInstance) {
    // The first two samples differ only in the participant GUID and must hash alike; the third
    // changes the subject and must not.
    const DISCParticipantStateParameter fromG1 = {0, G1, G2};
    const DISCParticipantStateParameter fromG3 = {0, G3, G2};
    const DISCParticipantStateParameter aboutG3 = {0, G1, G3};
    MIGKeyHash a{}, b{}, c{};
    ASSERT_EQ(DISCParticipantStateParameterPlugin_instanceToKeyHash(nullptr, &a, &fromG1), 1);
    ASSERT_EQ(DISCParticipantStateParameterPlugin_instanceToKeyHash(nullptr, &b, &fromG3), 1);
    ASSERT_EQ(DISCParticipantStateParameterPlugin_instanceToKeyHash(nullptr, &c, &aboutG3), 1);
    EXPECT_EQ(a.length, 16u);
    // The hash is the subject GUID's 16 octets as they travel, not a digest of them.
    EXPECT_TRUE(CdrTest_octetsEqual(G2_OCTETS, a.value, sizeof(a.value)));
    EXPECT_EQ(memcmp(a.value, b.value, 16), 0);
    EXPECT_NE(memcmp(a.value, c.value, 16), 0);

    // The serialized key gives the same hash, whatever the byte order it was written in.
    for (uint16_t id : {QAVCdr_ENCAPSULATION_ID_CDR_BE, QAVCdr_ENCAPSULATION_ID_CDR_LE}) {
        SCOPED_TRACE(id);
        // The stream starts little-endian for both ids, so the big-endian pass also covers a
        // stream whose initial order disagrees with the id.
        Buffer key(QAVCdr_LITTLE_ENDIAN);
        // The key comes from fromG3 while the hash it is compared with came from fromG1, so a
        // participant GUID leaking into the key would show here.
        ASSERT_EQ(DISCParticipantStateParameterPlugin_serializeKey(nullptr, &fromG3, &key.stream, 1, id, 1,
                                                                   nullptr),
                  1);
        EXPECT_EQ(key.used(), 20);
        QAVCdrStream in{};
        QAVCdrStream_setBuffer(&in, key.octets.data(), key.used());
        MIGKeyHash fromKey{};
        ASSERT_EQ(
            DISCParticipantStateParameterPlugin_serializedSampleToKeyHash(nullptr, &in, &fromKey, 1, nullptr),
            1);
        EXPECT_EQ(memcmp(fromKey.value, a.value, 16), 0);
    }
}

// Attaches endpoints through the table as the presentation layer does.
class ParticipantStateEndpoint : public ::testing::Test {
protected:
    void SetUp() override {
        slot_ = DISCParticipantStateParameterPlugin_get();
        ASSERT_NE(slot_, nullptr);
        ASSERT_NE(*slot_, nullptr);
    }
    // Releases in reverse order of attaching: endpoint, participant, then the table, which must go
    // last because the detach calls are reached through it. The null checks cover a test that
    // stopped before attaching.
    void TearDown() override {
        if (endpointData_ != nullptr) {
            (*slot_)->onEndpointDetached(endpointData_);
        }
        if (participantData_ != nullptr) {
            (*slot_)->onParticipantDetached(participantData_);
        }
        DISCParticipantStateParameterPlugin_delete();
    }
    // Call it once per test. A second call would overwrite the stored handles, and TearDown would
    // detach only the latest pair.
    PRESTypePluginEndpointData attach(int32_t kind) {
        PRESTypePluginEndpointInfo info{};
        info.endpointKind = kind;
        info.initialSamples = 1;
        info.maxSamples = 4;
        info.keyPoolEnabled = 1;
        info.initialKeys = 1;
        info.maxKeys = 2;
        info.batchMaxSamples = -1;
        info.batchMaxDataBytes = -1;
        info.initialBatches = 1;
        info.maxBatches = -1;
        const PRESTypePluginParticipantInfo participantInfo = {};
        participantData_ = (*slot_)->onParticipantAttached(nullptr, &participantInfo, 1, nullptr, nullptr);
        // Needs the participant data from the line above, so the participant has to be attached
        // first.
        endpointData_ = (*slot_)->onEndpointAttached(participantData_, &info, 1, nullptr);
        return endpointData_;
    }
    // Points to the slot that holds the table pointer, not to the table, so the table is reached
    // by dereferencing twice.
    PRESTypePlugin **slot_ = nullptr;
    PRESTypePluginParticipantData participantData_ = nullptr;
    PRESTypePluginEndpointData endpointData_ = nullptr;
};

TEST_F(ParticipantStateEndpoint, AKeyBecomesAnInstanceOfKindTwoAboutTheSubject) {
    PRESTypePlugin *plugin = *slot_;
    ASSERT_NE(attach(PRES_TYPEPLUGIN_ENDPOINT_READER), nullptr);
    EXPECT_EQ(plugin->getKeyKind(), PRES_TYPEPLUGIN_USER_KEY);
    // Filled by getKey and handed back with the key in returnKey.
    void *keyHandle = nullptr;
    void *key = plugin->getKey(endpointData_, &keyHandle);
    ASSERT_NE(key, nullptr);
    const DISCParticipantStateParameter written = {0, G1, G2};
    ASSERT_EQ(plugin->instanceToKey(endpointData_, key, &written), 1);
    // Starts with values that differ from the expected result in all three fields, so a field that
    // keyToInstance left untouched would be noticed.
    DISCParticipantStateParameter rebuilt = {7, G3, G3};
    ASSERT_EQ(plugin->keyToInstance(endpointData_, &rebuilt, key), 1);
    plugin->returnKey(endpointData_, key, keyHandle);
    // A key carries only the subject GUID, so the kind is set to a fixed value and the participant
    // GUID to zero; the 0 and G1 that were written do not come back.
    EXPECT_EQ(rebuilt.kind, DISC_PARTICIPANT_STATE_KIND_FROM_KEY);
    EXPECT_TRUE(sameGuid(rebuilt.participantGuid, MIGGuid{}));
    EXPECT_TRUE(sameGuid(rebuilt.subjectGuid, G2));
}

TEST_F(ParticipantStateEndpoint, AWriterGetsBuffersForWholeSamples) {
    PRESTypePlugin *plugin = *slot_;
    ASSERT_NE(attach(PRES_TYPEPLUGIN_ENDPOINT_WRITER), nullptr);
    PRESTypePluginSerializationBuffer buffer{};
    const DISCParticipantStateParameter sample = {0, G1, G2};
    ASSERT_EQ(plugin->getBuffer(endpointData_, &buffer, QAVCdr_ENCAPSULATION_ID_CDR_LE, &sample), 1);
    ASSERT_NE(buffer.pointer, nullptr);
    // The buffer may be longer than a sample, so the test asks for at least 40 octets and gives
    // the stream the full length.
    EXPECT_GE(buffer.length, 40);
    QAVCdrStream stream{};
    QAVCdrStream_setBuffer(&stream, buffer.pointer, buffer.length);
    EXPECT_EQ(
        plugin->serialize(endpointData_, &sample, &stream, 1, QAVCdr_ENCAPSULATION_ID_CDR_LE, 1, nullptr), 1);
    plugin->returnBuffer(endpointData_, &buffer, QAVCdr_ENCAPSULATION_ID_CDR_LE);
}

TEST(ParticipantStateTable, OneTablePerProcessUntilDeleted) {
    // First users racing on an empty slot all get the one table.
    DISCParticipantStateParameterPlugin_delete();
    // Sized before the threads start, so each thread writes its own element without a lock and the
    // vector never reallocates under them.
    std::vector<PRESTypePlugin *> seen(8, nullptr);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i) {
        // The index is captured by value because the loop goes on changing it while the threads
        // run.
        threads.emplace_back([&seen, i] { seen[i] = *DISCParticipantStateParameterPlugin_get(); });
    }
    // Joining first makes the threads' writes visible here before the results are read.
    for (std::thread &thread : threads) {
        thread.join();
    }
    ASSERT_NE(seen[0], nullptr);
    for (PRESTypePlugin *plugin : seen) {
        EXPECT_EQ(plugin, seen[0]);
    }
    const PRESTypePlugin *plugin = seen[0];
    EXPECT_EQ(plugin->tag, PRES_TYPEPLUGIN_TAG_DEFAULT);
    EXPECT_EQ(plugin->version.major, 2);
    EXPECT_EQ(plugin->typeName, nullptr);
    EXPECT_EQ(plugin->getSerializedSampleMinSize, nullptr);
    EXPECT_EQ(plugin->serializedSampleToKey, nullptr);

    // From here on the pointers in seen and plugin must not be followed; the slot has to be asked
    // again.
    DISCParticipantStateParameterPlugin_delete();
    PRESTypePlugin **slot = DISCParticipantStateParameterPlugin_get();
    EXPECT_NE(*slot, nullptr);  // built again after the delete
    DISCParticipantStateParameterPlugin_delete();
    // The slot outlives the table: deleting resets the pointer inside it to null, so an address
    // kept from an earlier get can still be read.
    EXPECT_EQ(*slot, nullptr);
}

}  // namespace
