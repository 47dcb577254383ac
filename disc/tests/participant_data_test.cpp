/*
 * Checks how participant announcements are turned into parameter lists and back, down to the
 * octets, along with their key, key hash, largest size and copies. Tests that write fill a
 * Participant or FullParticipant and pass it to the fixture's write(); tests that read mostly
 * build a list by hand with ListBuilder, pass it to read() and look at the fixture's record_.
 * Variable-length values are read into buffers from three small pools, which the fixture makes
 * before each test. Reading again or tearing down hands those buffers back, and tear-down fails if
 * one is still out. The copy tests add a second record with buffers of its own.
 */
#include "disc/builtin/participant_data.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "disc/builtin/builtin_values.h"
#include "platform/reda/fast_buffer_pool.h"
#include "platform/tests/log_capture.h"
#include "wire/tests/cdr_octets.h"

namespace {

// The same GUID as words and as its sixteen octets in a list. The octets stand the same way round
// in both byte orders, so ListBuilder adds them as they are.
const MIGGuid GUID = {{0x01020304, 0x05060708, 0x090a0b0c}, 0x000001c1};
const CdrOctets GUID_OCTETS = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,
                               0x09, 0x0a, 0x0b, 0x0c, 0x00, 0x00, 0x01, 0xc1};

// These limits size the pools' buffers in SetUp as well as the largest sample in the maximum-size
// test. The string limit is shared by all names and values of a list: four entries with eight
// texts of 16 characters use up the 128.
constexpr int32_t USER_DATA_MAX = 32;
constexpr int32_t PROPERTY_LIST_MAX = 4;
constexpr int32_t PROPERTY_STRING_MAX = 128;

// Right-aligns the octets given in the 16-octet address: {127, 0, 0, 1} starts at index 16 - 4 =
// 12 and fills 12 to 15, leaving zeros before it. An empty list leaves the whole address zero. At
// most 16 octets may be given, since the subtraction is unsigned and would wrap.
QAVNetioLocator locator(int32_t transport, std::initializer_list<uint8_t> lastOctets, uint32_t port) {
    QAVNetioLocator result{};
    result.transport = transport;
    size_t i = 16 - lastOctets.size();
    for (uint8_t octet : lastOctets) {
        result.address.octets[i++] = octet;
    }
    result.port = port;
    return result;
}

bool sameLocator(const QAVNetioLocator &a, const QAVNetioLocator &b) {
    return QAVNetioLocator_compare(&a, &b, true) == 0;
}

// A sample whose record the test fills; the buffers it points to belong to the test.
struct Participant {
    DISCParticipantParameter record{};
    // Points into this same object, so a Participant must not be copied: the copy's sample would
    // still refer to the record of the source.
    DISCBuiltinTopicParticipantData sample{GUID, &record};
    Participant() {
        DISCBuiltinTopicParticipantDataPlugin_initializeSample(&sample);
        // Set again after the initialisation, so that the sample carries this GUID whatever that
        // call leaves in it. The protocol version is not set here at all, yet the tests expect 2.1
        // on the wire.
        sample.participantGuid = GUID;
        record.builtinEndpoints = 0x00000c3f;
        record.vendorId = 0x0101;
        record.leaseDuration = {100, 0x80000000};
        // The third value is a character, not a number: '0' goes out as the octet 0x30.
        record.productVersion = {5, 2, '0', 1};
    }
};

// Everything the writer has: locators of every kind, manager keys, user data, one
// propagated and one local property, a name and a vendor word other than 1.
struct FullParticipant : Participant {
    // The record only points to the user data, properties and name, so they are members here and
    // live as long as the record that refers to them.
    unsigned char userData[5] = {'h', 'e', 'l', 'l', 'o'};
    // The last value of an entry says whether it may be propagated. A written list therefore
    // carries the first entry alone, while a copy of the sample carries both.
    PRESProperty properties[2] = {{(char *)"dds.sys_info.hostname", (char *)"node7", 1},
                                  {(char *)"local.only", (char *)"x", 0}};
    char name[32] = "vorn participant 1";
    FullParticipant() {
        record.defaultUnicastLocators.count = 2;
        record.defaultUnicastLocators.locators[0] = locator(1, {127, 0, 0, 1}, 7411);
        record.defaultUnicastLocators.locators[1] = locator(5, {1}, 7412);
        record.defaultMulticastLocators.count = 1;
        record.defaultMulticastLocators.locators[0] = locator(1, {239, 255, 0, 1}, 7401);
        record.metatrafficUnicastLocators.count = 1;
        record.metatrafficUnicastLocators.locators[0] = locator(1, {127, 0, 0, 1}, 7410);
        record.metatrafficMulticastLocators.count = 1;
        record.metatrafficMulticastLocators.locators[0] = locator(1, {239, 255, 0, 1}, 7400);
        record.managerKeys = {2, {0xdeadbeef, 7, 0, 0}};
        record.userData = {(int32_t)sizeof(userData), (int32_t)sizeof(userData), userData};
        record.property.maximum = 2;
        record.property.length = 2;
        record.property.entries = properties;
        record.participantName = name;
        // Any word but 1 would do: 1 is what a reader assumes when the row is missing, and the row
        // is then not written.
        record.participantVendorWord = 0xffff;
        record.productVersion = {6, 1, 'a', 3};
    }
};

// A parameter list written by hand, one parameter per call.
class ListBuilder {
public:
    // encapsulationId -1: the parameter-list id of the byte order.
    explicit ListBuilder(bool bigEndian = false, int encapsulationId = -1) : bigEndian_(bigEndian) {
        // An explicit id changes the header alone. The parameters after it keep the byte order
        // given by bigEndian, which lets a test put a plain CDR header in front of an otherwise
        // well-formed list.
        const uint16_t id =
            (uint16_t)(encapsulationId >= 0 ? encapsulationId : (bigEndian ? 0x0002 : 0x0003));
        // The id goes high octet first in either byte order, because a reader has to understand it
        // before it knows the order of the rest. The two zero octets after it are the options.
        octets_ = {(uint8_t)(id >> 8), (uint8_t)id, 0, 0};
    }
    // The value padded to 4; length: the length field, when it must lie.
    ListBuilder &parameter(uint16_t parameterId, CdrOctets value, int length = -1) {
        while (value.size() % 4 != 0) {
            value.push_back(0);
        }
        short16(parameterId);
        // Without an override the field counts the padding too: a vendor id of two octets goes out
        // with length 4. An override changes this field and nothing else, so a length of 400 still
        // has just its few real octets behind it.
        short16((uint16_t)(length >= 0 ? length : (int)value.size()));
        octets_.insert(octets_.end(), value.begin(), value.end());
        return *this;
    }
    ListBuilder &word(uint16_t parameterId, uint32_t value) {
        return parameter(parameterId, wordOctets(value));
    }
    ListBuilder &guid() { return parameter(0x0050, GUID_OCTETS); }
    // Appends the sentinel, parameter id 1 with length 0, to the builder's own octets. Call it
    // last and once, since parameters added later would stand behind the end of the list.
    CdrOctets end() {
        short16(1);
        short16(0);
        return octets_;
    }
    CdrOctets withoutSentinel() const { return octets_; }
    // Uses the builder's byte order, so a case that makes its values with this means the same
    // number in both orders. Values spelled out as single octets are not swapped.
    CdrOctets wordOctets(uint32_t value) const {
        CdrOctets out(4);
        MIGOctets_storeUInt32(reinterpret_cast<char *>(out.data()), value, bigEndian_);
        return out;
    }

private:
    void short16(uint16_t value) {
        char two[2];
        MIGOctets_storeUInt16(two, value, bigEndian_);
        octets_.push_back((uint8_t)two[0]);
        octets_.push_back((uint8_t)two[1]);
    }
    bool bigEndian_;
    CdrOctets octets_;
};

// Hand-made pools as the participant plug-in would size them, and a record to read into.
class ParticipantDataTest : public ::testing::Test {
protected:
    void SetUp() override {
        const REDAFastBufferPoolProperty property = {{2, 8, -1}, 0, 0, 0};
        pools_.userDataPool = REDAFastBufferPool_new(USER_DATA_MAX, 1, &property);
        pools_.participantNamePool = REDAFastBufferPool_new(DISC_BUILTIN_NAME_BUFFER_SIZE, 1, &property);
        pools_.propertyPool = REDAFastBufferPool_new(
            PRESSequenceProperty_getPoolBufferSize(PROPERTY_LIST_MAX, PROPERTY_STRING_MAX), 8, &property);
        ASSERT_NE(pools_.userDataPool, nullptr);
        ASSERT_NE(pools_.participantNamePool, nullptr);
        ASSERT_NE(pools_.propertyPool, nullptr);
        pools_.propertyListMaxLength = PROPERTY_LIST_MAX;
        pools_.propertyStringMaxLength = PROPERTY_STRING_MAX;
        pools_.userDataMaxLength = USER_DATA_MAX;
        // Computed from the same two limits as the property pool's buffers. Change them together,
        // or the maximum size and what a read can hold no longer agree.
        pools_.propertyListMaxSerializedSize =
            DISCBuiltin_getPropertyQosPolicyMaxSizeSerialized(0, PROPERTY_LIST_MAX, PROPERTY_STRING_MAX);
        endpointData_.pools = &pools_;
        // A read needs a record to fill, and a sample without one is refused. This one is reused
        // by each read() of a test.
        received_.parameter = &record_;
    }
    void TearDown() override {
        // The last read may still hold buffers. They have to go back before the pools are counted,
        // and before the pools are deleted.
        releaseReceived();
        // Every buffer a read took went back: nothing is still out of a pool.
        for (REDAFastBufferPool *pool :
             {pools_.userDataPool, pools_.participantNamePool, pools_.propertyPool}) {
            // A pool can be null here when its creation failed and SetUp stopped at the assertion;
            // tear-down runs all the same.
            if (pool != nullptr) {
                // The height of the free stack is the number of buffers at rest, which has to
                // equal the number the pool has made. A read that fails halfway and loses a buffer
                // is caught here, even though its test only looked at the result.
                EXPECT_EQ(pool->freeStackTop - pool->freeStack, pool->bufferCount);
                REDAFastBufferPool_delete(pool);
            }
        }
    }
    // What return-sample does with the buffers of a received record.
    void releaseReceived() {
        if (record_.userData.buffer != nullptr) {
            REDAFastBufferPool_returnBuffer(pools_.userDataPool, record_.userData.buffer);
        }
        // Cleared once the buffer is back, because this runs before each read and again in
        // TearDown. A pointer left behind would return the same buffer twice.
        record_.userData = {};
        PRESSequenceProperty_finalizeToPool(&record_.property, pools_.propertyPool);
        if (record_.participantName != nullptr) {
            REDAFastBufferPool_returnBuffer(pools_.participantNamePool, record_.participantName);
            record_.participantName = nullptr;
        }
    }
    // Gives the octets written, or an empty list when the writer refuses; a successful write is
    // never empty, as it has at least the header. The 0x7777 passed below does not show up in the
    // expected lists, which begin with 0x0002 or 0x0003 according to the stream's byte order. A
    // smaller room tests what happens when the space runs out.
    CdrOctets write(const DISCBuiltinTopicParticipantData &sample, uint8_t byteOrder, int32_t room = 1024) {
        std::vector<char> buffer((size_t)room, 0);
        QAVCdrStream stream{};
        QAVCdrStream_setBuffer(&stream, buffer.data(), room);
        QAVCdrStream_setByteOrder(&stream, byteOrder);
        if (!DISCBuiltinTopicParticipantDataPlugin_serialize(&endpointData_, &sample, &stream, 1, 0x7777, 1,
                                                             nullptr)) {
            return {};
        }
        return CdrOctets(buffer.begin(), buffer.begin() + QAVCdrStream_getCurrentPositionOffset(&stream));
    }
    // Reads into received_ (after releasing what it held), from a stream of the other order
    // than the list's, so that only the header can set it.
    bool read(const CdrOctets &octets, bool withEndpointData = true) {
        // Has to come before the record is filled again: new buffers would overwrite the pointers
        // to the old ones, which could then no longer be returned.
        releaseReceived();
        std::vector<char> copy(octets.begin(), octets.end());
        QAVCdrStream stream{};
        QAVCdrStream_setBuffer(&stream, copy.data(), (int32_t)copy.size());
        QAVCdrStream_setByteOrder(
            &stream, octets.size() > 1 && octets[1] == 0x02 ? QAVCdr_LITTLE_ENDIAN : QAVCdr_BIG_ENDIAN);
        void *sample = &received_;
        // Without endpoint data the reader has no pools to take buffers from. Plain values can
        // still be read then, but user data, a name or a property list fail.
        const int ok = DISCBuiltinTopicParticipantDataPlugin_deserialize(
            withEndpointData ? &endpointData_ : nullptr, &sample, nullptr, &stream, 1, 1, nullptr);
        return ok == 1;
    }

    DISCParticipantDataPools pools_{};
    DISCBuiltinTopicPluginEndpointData endpointData_{};
    DISCParticipantParameter record_{};
    DISCBuiltinTopicParticipantData received_{};
};

// ---- writing ----

TEST_F(ParticipantDataTest, AMinimalParticipantWritesItsFixedRowsInBothByteOrders) {
    Participant minimal;
    // The rows add up to 72 octets: 4 of header, 20 for the GUID, three rows of 8, 12 for the
    // lease, 8 for the product version and 4 for the sentinel. The empty locator lists, manager
    // keys, user data, properties and name leave no row, and neither does a vendor word of 1.
    const CdrOctets bigEndian = {
        0x00, 0x02, 0x00, 0x00,                                      // PL_CDR_BE, options
        0x00, 0x50, 0x00, 0x10,                                      // participant GUID
        0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a,  //
        0x0b, 0x0c, 0x00, 0x00, 0x01, 0xc1,                          //
        0x00, 0x58, 0x00, 0x04, 0x00, 0x00, 0x0c, 0x3f,              // builtin endpoint set
        0x00, 0x15, 0x00, 0x04, 0x02, 0x01, 0x00, 0x00,              // protocol version 2.1
        0x00, 0x16, 0x00, 0x04, 0x01, 0x01, 0x00, 0x00,              // vendor id
        0x00, 0x02, 0x00, 0x08, 0x00, 0x00, 0x00, 0x64,              // lease duration {100 s,
        0x80, 0x00, 0x00, 0x00,                                      //   0.5}
        0x80, 0x00, 0x00, 0x04, 0x05, 0x02, 0x30, 0x01,              // product version 5.2.'0'.1
        0x00, 0x01, 0x00, 0x00,                                      // sentinel
    };
    // What swaps against the big-endian list are the parameter ids, the lengths, the endpoint set
    // and the two words of the lease. The GUID, both versions and the vendor id are strings of
    // octets and stay as they are.
    const CdrOctets littleEndian = {
        0x00, 0x03, 0x00, 0x00,                                      // PL_CDR_LE, options
        0x50, 0x00, 0x10, 0x00,                                      // participant GUID, same octets
        0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a,  //
        0x0b, 0x0c, 0x00, 0x00, 0x01, 0xc1,                          //
        0x58, 0x00, 0x04, 0x00, 0x3f, 0x0c, 0x00, 0x00,              // builtin endpoint set
        0x15, 0x00, 0x04, 0x00, 0x02, 0x01, 0x00, 0x00,              // protocol version: octets as they stand
        0x16, 0x00, 0x04, 0x00, 0x01, 0x01, 0x00, 0x00,              // vendor id
        0x02, 0x00, 0x08, 0x00, 0x64, 0x00, 0x00, 0x00,              // lease duration
        0x00, 0x00, 0x00, 0x80,                                      //
        0x00, 0x80, 0x04, 0x00, 0x05, 0x02, 0x30, 0x01,              // product version
        0x01, 0x00, 0x00, 0x00,                                      // sentinel
    };
    const CdrOctets writtenBig = write(minimal.sample, QAVCdr_BIG_ENDIAN);
    const CdrOctets writtenLittle = write(minimal.sample, QAVCdr_LITTLE_ENDIAN);
    EXPECT_TRUE(CdrTest_octetsEqual(bigEndian, writtenBig.data(), writtenBig.size()));
    EXPECT_TRUE(CdrTest_octetsEqual(littleEndian, writtenLittle.data(), writtenLittle.size()));
}

// The PIDs of a written list in order, walked by hand.
std::vector<uint16_t> parameterIds(const CdrOctets &list) {
    std::vector<uint16_t> ids;
    // The second octet of the header tells the byte order, which the ids and lengths below are
    // then read in. An empty list, as a failed write returns, gives no ids at all.
    const int bigEndian = list.size() > 1 && list[1] == 0x02;
    size_t at = 4;
    while (at + 4 <= list.size()) {
        const uint16_t id = MIGOctets_loadUInt16(reinterpret_cast<const char *>(&list[at]), bigEndian);
        const uint16_t length =
            MIGOctets_loadUInt16(reinterpret_cast<const char *>(&list[at + 2]), bigEndian);
        ids.push_back(id);
        // The sentinel's id is kept in the result before the walk stops, so expected lists of ids
        // end in 0x0001.
        if (id == 1) {
            break;
        }
        // The length leaves out the four octets of id and length but includes padding, so this
        // lands on the next row: the GUID row at offset 4 has length 16, and the next one starts
        // at 4 + 4 + 16 = 24.
        at += 4 + length;
    }
    return ids;
}

TEST_F(ParticipantDataTest, AFullParticipantWritesEveryRowInOrderAndReadsBack) {
    FullParticipant full;
    for (uint8_t byteOrder : {QAVCdr_BIG_ENDIAN, QAVCdr_LITTLE_ENDIAN}) {
        SCOPED_TRACE(byteOrder == QAVCdr_BIG_ENDIAN ? "big-endian" : "little-endian");
        const CdrOctets list = write(full.sample, byteOrder);
        ASSERT_FALSE(list.empty());
        // A list value takes one row per element, hence 0x0031 twice for two default unicast
        // locators and 0x0012 twice for two manager keys. The order matters for 0x0016: the reader
        // accepts 0x8000 and 0x8001 only once it has seen this vendor's id, so the id has to be
        // written ahead of them.
        const std::vector<uint16_t> expectedIds = {0x0050, 0x0058, 0x0015, 0x0016, 0x0031, 0x0031,
                                                   0x0048, 0x0032, 0x0033, 0x0012, 0x0012, 0x0002,
                                                   0x002c, 0x0059, 0x8000, 0x8001, 0x0062, 0x0001};
        EXPECT_EQ(parameterIds(list), expectedIds);

        ASSERT_TRUE(read(list));
        const DISCParticipantParameter &r = record_;
        EXPECT_EQ(MIGGuid_compare(&received_.participantGuid, &GUID), 0);
        EXPECT_EQ(r.builtinEndpoints, 0x00000c3fu);
        // The high octet is the major version and the low one the minor: octets 02 01 are version
        // 2.1.
        EXPECT_EQ(r.protocolVersion, 0x0201);
        EXPECT_EQ(r.vendorId, 0x0101);
        const PRESLocatorQosPolicy *lists[] = {&r.defaultUnicastLocators, &r.defaultMulticastLocators,
                                               &r.metatrafficUnicastLocators,
                                               &r.metatrafficMulticastLocators};
        const PRESLocatorQosPolicy *sent[] = {
            &full.record.defaultUnicastLocators, &full.record.defaultMulticastLocators,
            &full.record.metatrafficUnicastLocators, &full.record.metatrafficMulticastLocators};
        // Both arrays name the four lists in the same order, so one index pairs a received list
        // with the one sent. The count is asserted first, since the inner loop runs over what was
        // sent.
        for (int l = 0; l < 4; ++l) {
            ASSERT_EQ(lists[l]->count, sent[l]->count) << "list " << l;
            for (int i = 0; i < sent[l]->count; ++i) {
                EXPECT_TRUE(sameLocator(lists[l]->locators[i], sent[l]->locators[i]))
                    << "list " << l << " #" << i;
            }
        }
        ASSERT_EQ(r.managerKeys.count, 2);
        EXPECT_EQ(r.managerKeys.keys[0], 0xdeadbeefu);
        EXPECT_EQ(r.managerKeys.keys[1], 7u);
        EXPECT_EQ(r.leaseDuration.sec, 100);
        EXPECT_EQ(r.leaseDuration.frac, 0x80000000u);
        ASSERT_EQ(r.userData.length, 5);
        EXPECT_EQ(memcmp(r.userData.buffer, "hello", 5), 0);
        ASSERT_EQ(r.property.length, 1);  // the local entry stays here
        EXPECT_STREQ(r.property.entries[0].name, "dds.sys_info.hostname");
        EXPECT_STREQ(r.property.entries[0].value, "node7");
        EXPECT_EQ(r.productVersion.major, 6);
        EXPECT_EQ(r.productVersion.release, 'a');
        EXPECT_EQ(r.productVersion.revision, 3);
        EXPECT_EQ(r.participantVendorWord, 0xffffu);
        ASSERT_NE(r.participantName, nullptr);
        EXPECT_STREQ(r.participantName, "vorn participant 1");
    }
}

TEST_F(ParticipantDataTest, TheVendorWordIsWrittenOnlyWhenNotOne) {
    // The reader assumes 1 when the row is missing, so leaving out a 1 loses nothing. A 0 does
    // have to be written, or it would come back as 1.
    for (uint32_t word : {1u, 0u, 0xffffu}) {
        SCOPED_TRACE(word);
        Participant participant;
        participant.record.participantVendorWord = word;
        const CdrOctets list = write(participant.sample, QAVCdr_LITTLE_ENDIAN);
        const std::vector<uint16_t> ids = parameterIds(list);
        const bool written = std::find(ids.begin(), ids.end(), 0x8001) != ids.end();
        EXPECT_EQ(written, word != 1);
        if (written) {
            // 0x8001, length 4, the word little-endian, right before the sentinel.
            ASSERT_GE(list.size(), 12u);
            // The row can be found from the end because this participant has no name; a name is
            // written between the vendor word and the sentinel. The row's 8 octets are followed by
            // the sentinel's 4, hence 12 and 4.
            const CdrOctets tail(list.end() - 12, list.end() - 4);
            EXPECT_TRUE(
                CdrTest_octetsEqual({0x01, 0x80, 0x04, 0x00, (uint8_t)word, (uint8_t)(word >> 8), 0x00, 0x00},
                                    tail.data(), tail.size()));
        }
    }
}

TEST_F(ParticipantDataTest, APropertyListWithNothingToSendIsLeftOut) {
    char local[] = "dds.sys_info.hostname", host[] = "node7";
    // Both credentials are flagged for propagation and still have to stay here: the flag alone
    // does not send an entry. When nothing is left to send, the whole 0x0059 row is missing rather
    // than holding an empty list.
    char key[] = "dds.sec.auth.private_key", pem[] = "k";
    char password[] = "acme.password", secret[] = "s";
    char shared[] = "acme.colour", blue[] = "blue";
    const struct {
        const char *name;
        std::vector<PRESProperty> entries;
        bool written;
    } cases[] = {
        {"a local entry and credentials", {{local, host, 0}, {key, pem, 1}, {password, secret, 1}}, false},
        {"one entry to propagate among them", {{local, host, 0}, {key, pem, 1}, {shared, blue, 1}}, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Participant participant;
        std::vector<PRESProperty> entries = c.entries;
        participant.record.property.maximum = (int32_t)entries.size();
        participant.record.property.length = (int32_t)entries.size();
        participant.record.property.entries = entries.data();
        const std::vector<uint16_t> ids = parameterIds(write(participant.sample, QAVCdr_LITTLE_ENDIAN));
        // A failed write gives no ids either, and would otherwise pass for a list that rightly
        // left the property row out.
        ASSERT_FALSE(ids.empty());
        EXPECT_EQ(c.written, std::find(ids.begin(), ids.end(), 0x0059) != ids.end());
    }
}

TEST_F(ParticipantDataTest, AParticipantThatDoesNotFitIsNotWritten) {
    FullParticipant full;
    const CdrOctets whole = write(full.sample, QAVCdr_LITTLE_ENDIAN);
    ASSERT_FALSE(whole.empty());
    // One octet short of the sentinel, or of the name, fails the whole write.
    EXPECT_TRUE(write(full.sample, QAVCdr_LITTLE_ENDIAN, (int32_t)whole.size() - 1).empty());
    // Twelve octets less take away the sentinel's 4 and the last 8 of the name row. That row has
    // 28: id and length, the string's own length, 18 characters with their terminator, and one
    // octet of padding. The room thus ends after the twelfth character.
    EXPECT_TRUE(write(full.sample, QAVCdr_LITTLE_ENDIAN, (int32_t)whole.size() - 12).empty());
    // A record whose counts were never bounded is refused rather than read past its slots.
    full.record.managerKeys.count = 5;
    EXPECT_TRUE(write(full.sample, QAVCdr_LITTLE_ENDIAN).empty());
    // Back within bounds, so that the next refusal can come from the locator count alone.
    full.record.managerKeys.count = 0;
    full.record.defaultMulticastLocators.count = 5;
    EXPECT_TRUE(write(full.sample, QAVCdr_LITTLE_ENDIAN).empty());
}

// ---- reading ----

TEST_F(ParticipantDataTest, AListOfTheGuidAloneGivesTheDefaults) {
    // This list has no row but the GUID, so the values below are what the reader itself puts in
    // for missing rows, whatever the record held before.
    ASSERT_TRUE(read(ListBuilder().guid().end()));
    const DISCParticipantParameter &r = record_;
    EXPECT_EQ(r.protocolVersion, 0x0201);
    EXPECT_EQ(r.vendorId, 0);
    for (const PRESLocatorQosPolicy *list : {&r.metatrafficUnicastLocators, &r.metatrafficMulticastLocators,
                                             &r.defaultUnicastLocators, &r.defaultMulticastLocators}) {
        EXPECT_EQ(list->count, 0);
        // The unused slots are reset as well, not just the count. A slot's port can be filled in
        // before its locator arrives, so what lies beyond the count is not without effect.
        for (const QAVNetioLocator &slot : list->locators) {
            EXPECT_TRUE(sameLocator(slot, locator(-1, {}, 0)));
        }
    }
    EXPECT_EQ(r.managerKeys.count, 0);
    // A missing lease is read as the largest seconds and fraction, which is how RTPS writes an
    // infinite duration, and not as zero.
    EXPECT_EQ(r.leaseDuration.sec, 0x7fffffff);
    EXPECT_EQ(r.leaseDuration.frac, 0xffffffffu);
    EXPECT_EQ(r.userData.buffer, nullptr);
    EXPECT_EQ(r.property.entries, nullptr);
    EXPECT_EQ(r.productVersion.major, 0);
    EXPECT_EQ(r.productVersion.minor, 0);
    EXPECT_EQ(r.productVersion.release, '0');
    EXPECT_EQ(r.productVersion.revision, 0);
    EXPECT_EQ(r.participantVendorWord, 1u);
    EXPECT_EQ(r.builtinEndpoints, 0u);
    EXPECT_EQ(r.participantName, nullptr);
}

// One list to read and what should come of it. The list function gets a builder that already holds
// the GUID and adds to it in that builder's byte order, so each case is run in both orders. The
// check is called only for an accepted list and may be null. With withEndpointData false the
// reader gets no pools.
struct ReadCase {
    const char *name;
    std::function<CdrOctets(ListBuilder &)> list;
    bool accepted;
    std::function<void(const DISCParticipantParameter &)> check = nullptr;
    bool withEndpointData = true;
};

// Differs from the default version 0.0.'0'.0 in all four values, so a row that was read can be
// told from one that was ignored.
const CdrOctets OTHER_PRODUCT = {9, 8, '7', 6};

void expectDefaultVendorValues(const DISCParticipantParameter &r) {
    EXPECT_EQ(r.productVersion.major, 0);
    EXPECT_EQ(r.productVersion.release, '0');
    EXPECT_EQ(r.participantVendorWord, 1u);
}

const std::vector<ReadCase> &readCases() {
    static const std::vector<ReadCase> cases = {
        {"another vendor's 0x8000 and 0x8001 are ignored",
         [](ListBuilder &b) {
             // Ids with the bit 0x8000 are left to each vendor, so their meaning depends on the
             // vendor id read before them. With a foreign id these octets may mean something else,
             // and the defaults have to stand.
             return b.parameter(0x0016, {0x01, 0x10}).parameter(0x8000, OTHER_PRODUCT).word(0x8001, 7).end();
         },
         true, expectDefaultVendorValues},
        {"this vendor's 0x8000 and 0x8001 are read",
         [](ListBuilder &b) {
             return b.parameter(0x0016, {0x01, 0x01}).parameter(0x8000, OTHER_PRODUCT).word(0x8001, 7).end();
         },
         true,
         [](const DISCParticipantParameter &r) {
             EXPECT_EQ(r.productVersion.major, 9);
             EXPECT_EQ(r.productVersion.revision, 6);
             EXPECT_EQ(r.participantVendorWord, 7u);
         }},
        {"0x8000 without a vendor id is ignored",
         [](ListBuilder &b) { return b.parameter(0x8000, OTHER_PRODUCT).end(); }, true,
         expectDefaultVendorValues},
        {"0x8000 before this vendor's id is ignored",
         [](ListBuilder &b) {
             // The reader decides at the moment it meets the row and does not go back. The vendor
             // id that follows is stored, as the check shows, but comes too late for the product
             // version before it.
             return b.parameter(0x8000, OTHER_PRODUCT).parameter(0x0016, {0x01, 0x01}).end();
         },
         true,
         [](const DISCParticipantParameter &r) {
             EXPECT_EQ(r.vendorId, 0x0101);
             expectDefaultVendorValues(r);
         }},
        {"deprecated address 0 adds no locator", [](ListBuilder &b) { return b.word(0x000c, 0).end(); }, true,
         [](const DISCParticipantParameter &r) {
             EXPECT_EQ(r.metatrafficUnicastLocators.count, 0);
             EXPECT_EQ(r.defaultUnicastLocators.count, 0);
         }},
        {"deprecated address, then its port",
         [](ListBuilder &b) { return b.word(0x000c, 0xc0a80105).word(0x000d, 7410).end(); }, true,
         [](const DISCParticipantParameter &r) {
             ASSERT_EQ(r.metatrafficUnicastLocators.count, 1);
             EXPECT_TRUE(
                 sameLocator(r.metatrafficUnicastLocators.locators[0], locator(1, {192, 168, 1, 5}, 7410)));
             EXPECT_EQ(r.defaultUnicastLocators.count, 0);
         }},
        {"a deprecated port applies to addresses that follow it",
         [](ListBuilder &b) { return b.word(0x000d, 7410).word(0x000c, 0xc0a80105).end(); }, true,
         [](const DISCParticipantParameter &r) {
             // The port arrives while the list is still empty and has to be kept for the address
             // after it. These rows may therefore come in either order with the same result.
             ASSERT_EQ(r.metatrafficUnicastLocators.count, 1);
             EXPECT_EQ(r.metatrafficUnicastLocators.locators[0].port, 7410u);
         }},
        {"deprecated multicast address and default port",
         [](ListBuilder &b) { return b.word(0x000b, 0xeffe0001).word(0x000e, 7411).end(); }, true,
         [](const DISCParticipantParameter &r) {
             ASSERT_EQ(r.metatrafficMulticastLocators.count, 1);
             // The word 0xeffe0001 is 239.254.0.1. Its port stays 0 because 0x000e is the port of
             // the default unicast list, not of this one.
             EXPECT_TRUE(
                 sameLocator(r.metatrafficMulticastLocators.locators[0], locator(1, {239, 254, 0, 1}, 0)));
             // The list has no locator yet, but the port is already in its last slot, waiting for
             // an address that may follow.
             EXPECT_EQ(r.defaultUnicastLocators.locators[3].port, 7411u);
         }},
        {"four default unicast locators fill the list",
         [](ListBuilder &b) {
             // A locator row is 24 octets: the transport as a word, the port as a word and 16
             // octets of address. Only the two words follow the builder's byte order.
             CdrOctets one = b.wordOctets(1);
             const CdrOctets port = b.wordOctets(7475);
             one.insert(one.end(), port.begin(), port.end());
             one.insert(one.end(), {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 127, 0, 0, 1});
             return b.parameter(0x0031, one)
                 .parameter(0x0031, one)
                 .parameter(0x0031, one)
                 .parameter(0x0031, one)
                 .end();
         },
         true,
         [](const DISCParticipantParameter &r) {
             ASSERT_EQ(r.defaultUnicastLocators.count, 4);
             EXPECT_TRUE(sameLocator(r.defaultUnicastLocators.locators[3], locator(1, {127, 0, 0, 1}, 7475)));
         }},
        {"a fifth default unicast locator fails the sample",
         [](ListBuilder &b) {
             // As many octets as one whole locator, so no row is cut short. The list has four
             // slots, and one row too many fails the whole sample instead of being dropped.
             const CdrOctets one(24, 0);
             for (int i = 0; i < 5; ++i) {
                 b.parameter(0x0031, one);
             }
             return b.end();
         },
         false},
        {"a fifth deprecated address fails the sample",
         [](ListBuilder &b) {
             // None of these addresses is zero, so each takes a slot; a zero address would add no
             // locator and the list would never overflow.
             for (uint32_t i = 1; i <= 5; ++i) {
                 b.word(0x000b, 0xeffe0000 + i);
             }
             return b.end();
         },
         false},
        {"a fifth manager key fails the sample",
         [](ListBuilder &b) {
             for (uint32_t i = 1; i <= 5; ++i) {
                 b.word(0x0012, i);
             }
             return b.end();
         },
         false},
        {"unknown parameters are skipped, and vendor ones whatever their must-understand bit",
         [](ListBuilder &b) {
             // Three kinds of unknown id: 0x0fff has neither special bit, 0x8007 is a vendor's,
             // and 0xc007 is a vendor's with the must-understand bit 0x4000 as well. That bit
             // makes the reader refuse an unknown id only when the vendor bit is clear, as with
             // 0x7777 in the test of refused announcements.
             return b.parameter(0x0fff, {1, 2, 3, 4, 5, 6, 7, 8})
                 .word(0x8007, 3)
                 .word(0xc007, 3)
                 .guid()
                 .end();
         },
         true, [](const DISCParticipantParameter &) {}},
        {"a known parameter with its must-understand bit is read",
         [](ListBuilder &b) { return b.word(0x4058, 0x3f).end(); }, true,
         [](const DISCParticipantParameter &r) { EXPECT_EQ(r.builtinEndpoints, 0x3fu); }},
        {"a parameter longer than its value is skipped to its end",
         [](ListBuilder &b) {
             // A lease takes 8 octets, but this row has 12. The reader has to go on from the row's
             // end; continuing where the value ended would take the 0xee octets for the next id
             // and length.
             return b.parameter(0x0002, {0, 0, 0, 9, 0, 0, 0, 0, 0xee, 0xee, 0xee, 0xee})
                 .word(0x0058, 0x3f)
                 .end();
         },
         true, [](const DISCParticipantParameter &r) { EXPECT_EQ(r.builtinEndpoints, 0x3fu); }},
        {"a GUID longer than its parameter fails rather than read the next one",
         [](ListBuilder &b) {
             // The GUID needs 16 octets and its row has 8. The row after it takes exactly 8 more,
             // so a read past the end would swallow it whole, find the next id in step and accept
             // the list. The first GUID, from the test's loop, is complete, so the failure comes
             // from this one.
             return b.parameter(0x0050, {1, 2, 3, 4, 5, 6, 7, 8})
                 .parameter(0x0015, {2, 1, 0, 0}, 4)
                 .word(0x58, 1)
                 .end();
         },
         false},
        {"a list without sentinel fails", [](ListBuilder &b) { return b.guid().withoutSentinel(); }, false},
        {"plain little-endian CDR is refused",
         [](ListBuilder &) { return ListBuilder(false, 0x0001).guid().end(); }, false},
        {"plain big-endian CDR is refused",
         [](ListBuilder &) { return ListBuilder(true, 0x0000).guid().end(); }, false},
        {"user data longer than the pool's buffers fails",
         [](ListBuilder &b) {
             // The length word says 33, and 33 octets do follow, so the list itself is well
             // formed. What refuses it is the pool's buffer, which holds 32.
             CdrOctets value = b.wordOctets(USER_DATA_MAX + 1);
             value.resize(4 + USER_DATA_MAX + 1, 'u');
             return b.parameter(0x002c, value).end();
         },
         false},
        {"user data without endpoint data fails",
         [](ListBuilder &b) {
             // The four zero octets are a length of 0. Even an empty value fails when there are no
             // pools to read it with.
             return b.parameter(0x002c, {0, 0, 0, 0}).end();
         },
         false, nullptr, false},
        {"a name without endpoint data fails",
         [](ListBuilder &b) {
             return b.parameter(0x0062, {0, 0, 0, 0}).end();
         },
         false, nullptr, false},
        {"a property list without endpoint data fails",
         [](ListBuilder &b) {
             return b.parameter(0x0059, {0, 0, 0, 0}).end();
         },
         false, nullptr, false},
        {"plain values need no endpoint data",
         [](ListBuilder &b) { return b.guid().word(0x0058, 0x3f).end(); }, true,
         [](const DISCParticipantParameter &r) { EXPECT_EQ(r.builtinEndpoints, 0x3fu); }, false},
    };
    return cases;
}

TEST_F(ParticipantDataTest, ReceivedListsAreReadAsTheRulesSay) {
    for (bool bigEndian : {false, true}) {
        for (const ReadCase &c : readCases()) {
            SCOPED_TRACE(std::string(c.name) + (bigEndian ? ", big-endian" : ", little-endian"));
            // A new builder for each case and order, since a case appends its rows to the one it
            // gets.
            ListBuilder builder(bigEndian);
            builder.guid();  // every announcement needs one; the cases add what they test
            const CdrOctets list = c.list(builder);
            const bool accepted = read(list, c.withEndpointData);
            EXPECT_EQ(accepted, c.accepted);
            // A refused read may stop with the record half filled, so nothing is asked of its
            // values then. Its buffers still go back with the next read or in TearDown.
            if (accepted && c.check) {
                c.check(record_);
            }
        }
    }
}

TEST_F(ParticipantDataTest, AnnouncementsThatNameNoParticipantOrCannotBeUnderstoodAreRefusedWithAWarning) {
    struct Case {
        const char *name;
        CdrOctets list;
        const char *warning;
    };
    // The reader can refuse a list for many reasons, so each case also names the warning it
    // expects. An all-zero GUID counts as none. The id 0x7777 has the must-understand bit but not
    // the vendor bit, and stands between a good GUID and a known row, so it is the one thing to
    // object to.
    const Case cases[] = {
        {"header and sentinel only", ListBuilder().end(), "!read DISCParticipant sample: no GUID"},
        {"no GUID among other values", ListBuilder().word(0x0058, 1).end(),
         "!read DISCParticipant sample: no GUID"},
        {"the unknown GUID", ListBuilder().parameter(0x0050, CdrOctets(16, 0)).end(),
         "!read DISCParticipant sample: no GUID"},
        {"an unknown must-understand parameter", ListBuilder().guid().word(0x7777, 1).word(0x0058, 1).end(),
         "!read DISCParticipant sample: must-understand parameter 0x7777 not understood"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Has to exist before the read, which is when the warning is logged.
        LogCapture capture(&QAVLog_g_maskDisc);
        EXPECT_FALSE(read(c.list));
        EXPECT_NE(std::string::npos, capture.text().find(c.warning)) << capture.text();
    }
}

TEST_F(ParticipantDataTest, ASampleWithoutRecordIsRefused) {
    const CdrOctets list = ListBuilder().guid().end();
    std::vector<char> copy(list.begin(), list.end());
    QAVCdrStream stream{};
    QAVCdrStream_setBuffer(&stream, copy.data(), (int32_t)copy.size());
    // Calls the reader directly because the fixture's read() passes a sample that has a record.
    // The list is a good one, so the missing record is the reason for the refusal.
    DISCBuiltinTopicParticipantData bare{GUID, nullptr};
    void *sample = &bare;
    EXPECT_EQ(DISCBuiltinTopicParticipantDataPlugin_deserialize(&endpointData_, &sample, nullptr, &stream, 1,
                                                                1, nullptr),
              0);
}

// ---- key ----

TEST_F(ParticipantDataTest, TheKeyIsTheGuidParameterAlone) {
    Participant participant;
    std::vector<char> buffer(64, 0);
    QAVCdrStream stream{};
    QAVCdrStream_setBuffer(&stream, buffer.data(), (int32_t)buffer.size());
    QAVCdrStream_setByteOrder(&stream, QAVCdr_LITTLE_ENDIAN);
    ASSERT_EQ(DISCBuiltinTopicParticipantDataPlugin_serializeKey(&endpointData_, &participant.sample, &stream,
                                                                 1, 0, 1, nullptr),
              1);
    // These 28 octets are the header, the GUID row of 20 and the sentinel. The key keeps the form
    // of a parameter list, so it too starts with an encapsulation id and ends in a sentinel.
    const CdrOctets expected = {0x00, 0x03, 0x00, 0x00, 0x50, 0x00, 0x10, 0x00, 0x01, 0x02,
                                0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c,
                                0x00, 0x00, 0x01, 0xc1, 0x01, 0x00, 0x00, 0x00};
    const int32_t used = QAVCdrStream_getCurrentPositionOffset(&stream);
    EXPECT_TRUE(CdrTest_octetsEqual(expected, buffer.data(), (size_t)used));

    struct Case {
        const char *name;
        CdrOctets list;
        bool accepted;
    };
    // The key reader is stricter than the sample reader: a row other than the GUID is refused,
    // even one just as long. A list without a GUID is accepted, where a sample would be refused.
    const Case cases[] = {
        {"the key list", expected, true},
        {"a whole sample's list", write(participant.sample, QAVCdr_BIG_ENDIAN), false},
        {"another parameter as long as a GUID",
         ListBuilder().guid().parameter(0x0062, CdrOctets(16, 'n')).end(), false},
        {"no GUID", ListBuilder().end(), true},  // the GUID stays zero
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<char> copy(c.list.begin(), c.list.end());
        QAVCdrStream in{};
        QAVCdrStream_setBuffer(&in, copy.data(), (int32_t)copy.size());
        // Starts with a GUID that is neither zero nor the expected one, so a reader that leaves it
        // untouched is noticed. It has no record either: reading a key does not need one.
        DISCBuiltinTopicParticipantData key{{{9, 9, 9}, 9}, nullptr};
        void *sample = &key;
        EXPECT_EQ(DISCBuiltinTopicParticipantDataPlugin_deserializeKey(&endpointData_, &sample, nullptr, &in,
                                                                       1, 1, nullptr),
                  c.accepted ? 1 : 0);
        if (c.accepted) {
            // A list of header and sentinel is 4 + 4 = 8 octets long, so a longer one among the
            // accepted cases holds the GUID. For the short one the GUID has to come out as zeros.
            const MIGGuid expectedGuid = c.list.size() > 8 ? GUID : MIGGuid{};
            EXPECT_EQ(MIGGuid_compare(&key.participantGuid, &expectedGuid), 0);
        }
    }
}

TEST_F(ParticipantDataTest, TheKeyHashIsTheGuidFoundInTheSerializedSample) {
    MIGKeyHash fromInstance{};
    Participant participant;
    ASSERT_EQ(DISCBuiltinTopicParticipantDataPlugin_instanceToKeyHash(&endpointData_, &fromInstance,
                                                                      &participant.sample),
              1);
    // The GUID is exactly as long as the hash, so its 16 octets are the hash as they stand, with
    // no digest taken.
    EXPECT_EQ(fromInstance.length, 16u);
    EXPECT_TRUE(CdrTest_octetsEqual(GUID_OCTETS, fromInstance.value, 16));

    struct Case {
        const char *name;
        CdrOctets list;
        bool found;
    };
    // The search goes by ids and lengths alone. It passes over 0x7777, which a full read would
    // refuse, and takes the GUID wherever it stands before the sentinel. It has to give up on a
    // length of 400 in a short list rather than step outside the buffer.
    const Case cases[] = {
        {"written sample, big-endian", write(participant.sample, QAVCdr_BIG_ENDIAN), true},
        {"GUID after other parameters", ListBuilder().word(0x0058, 1).word(0x7777, 2).guid().end(), true},
        {"no GUID before the sentinel", ListBuilder().word(0x0058, 1).end(), false},
        {"GUID cut short", ListBuilder().parameter(0x0050, {1, 2, 3, 4, 5, 6, 7, 8}).end(), false},
        {"a length past the end", ListBuilder().parameter(0x0058, {0, 0, 0, 1}, 400).guid().end(), false},
        {"no sentinel", ListBuilder().word(0x0058, 1).withoutSentinel(), false},
        {"plain CDR", ListBuilder(false, 0x0001).guid().end(), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<char> copy(c.list.begin(), c.list.end());
        QAVCdrStream in{};
        QAVCdrStream_setBuffer(&in, copy.data(), (int32_t)copy.size());
        MIGKeyHash keyHash{};
        ASSERT_EQ(DISCBuiltinTopicParticipantDataPlugin_serializedSampleToKeyHash(&endpointData_, &in,
                                                                                  &keyHash, 1, nullptr),
                  c.found ? 1 : 0);
        if (c.found) {
            // Both ways to the hash have to agree, or one participant would look like two
            // instances depending on whether its hash came from the sample or from its octets.
            EXPECT_EQ(memcmp(keyHash.value, fromInstance.value, 16), 0);
        }
    }
}

// ---- maximum size ----

TEST_F(ParticipantDataTest, TheLargestParticipantFitsInTheMaximumSize) {
    // The fixed rows from offset 0 with the header, every limit 0.
    EXPECT_EQ(DISCBuiltinTopicParticipantDataPlugin_getSerializedSampleMaxSizeWithLimits(0, 1, 0, 0, 0),
              976u);
    // 10 octets of user data add 10, and 2 of padding before the next header.
    EXPECT_EQ(DISCBuiltinTopicParticipantDataPlugin_getSerializedSampleMaxSizeWithLimits(0, 1, 10, 0, 0),
              988u);

    // Every list full, every limit used up, a name of 255 characters.
    FullParticipant largest;
    for (PRESLocatorQosPolicy *list :
         {&largest.record.defaultUnicastLocators, &largest.record.defaultMulticastLocators,
          &largest.record.metatrafficUnicastLocators, &largest.record.metatrafficMulticastLocators}) {
        // All four slots of all four lists are used, which makes 16 locator rows; the values do
        // not matter for the size, as each locator takes the same room.
        list->count = 4;
        for (QAVNetioLocator &slot : list->locators) {
            slot = locator(1, {10, 0, 0, 1}, 7400);
        }
    }
    largest.record.managerKeys = {4, {1, 2, 3, 4}};
    unsigned char userData[USER_DATA_MAX];
    memset(userData, 'u', sizeof(userData));
    largest.record.userData = {USER_DATA_MAX, USER_DATA_MAX, userData};
    // Four entries whose names and values hold PROPERTY_STRING_MAX characters in all.
    std::vector<std::string> texts;
    for (int i = 0; i < 2 * PROPERTY_LIST_MAX; ++i) {
        // The limit of 128 divided by eight texts leaves 16 characters each: 15 times a letter,
        // and the digit added on the next line. Names and values alternate, so entry i takes texts
        // 2i and 2i + 1.
        texts.emplace_back(PROPERTY_STRING_MAX / (2 * PROPERTY_LIST_MAX) - 1, (char)('a' + i));
        texts.back() += (char)('0' + i);
    }
    PRESProperty entries[PROPERTY_LIST_MAX];
    for (int i = 0; i < PROPERTY_LIST_MAX; ++i) {
        // The pointers are taken only now that the vector is full, because growing it could move
        // the strings and leave them dangling. Each entry is flagged for propagation, since one
        // that stays here would add nothing to the size.
        entries[i] = {texts[2 * i].data(), texts[2 * i + 1].data(), 1};
    }
    largest.record.property = {PROPERTY_LIST_MAX, PROPERTY_LIST_MAX, entries, 0, 0, nullptr};
    // With its terminator this takes 256 octets, the longest name that a copy accepts as well.
    std::string name(255, 'n');
    largest.record.participantName = name.data();

    const uint32_t maxSize =
        DISCBuiltinTopicParticipantDataPlugin_getSerializedSampleMaxSize(&endpointData_, 1, 0, 0);
    // The buffer is exactly as large as the computed maximum, so a maximum that is too small makes
    // this write fail. One that is larger than needed would not show here.
    const CdrOctets list = write(largest.sample, QAVCdr_LITTLE_ENDIAN, (int32_t)maxSize);
    ASSERT_FALSE(list.empty()) << "max size " << maxSize;
    EXPECT_EQ(parameterIds(list).size(), 31u);  // 16 locators, 4 keys, 10 other rows, the sentinel
    // The largest sample also has to fit the buffers of the pools, which follow the same limits.
    ASSERT_TRUE(read(list));
    EXPECT_EQ(record_.property.length, PROPERTY_LIST_MAX);
    EXPECT_EQ(strlen(record_.participantName), 255u);
}

// ---- copy ----

class ParticipantCopyTest : public ParticipantDataTest {
protected:
    void SetUp() override {
        // Comes first because it makes the pools, one of which provides the destination's property
        // list below.
        ParticipantDataTest::SetUp();
        destination_.parameter = &destinationRecord_;
        DISCBuiltinTopicParticipantDataPlugin_initializeSample(&destination_);
        // The destination's buffers are attached after the initialisation, so nothing it resets
        // can take them away again. The maximum is what a copy may fill, and the length starts at
        // 0.
        destinationRecord_.userData = {USER_DATA_MAX, 0, destinationUserData_};
        ASSERT_TRUE(PRESSequenceProperty_initializeFromPool(
            PROPERTY_LIST_MAX, PROPERTY_STRING_MAX, &destinationRecord_.property, pools_.propertyPool));
        destinationRecord_.participantName = destinationName_;
    }
    void TearDown() override {
        // Goes back before the base class counts the pools' buffers and deletes the pools. The
        // user data and the name are plain arrays of this fixture and are not returned to a pool.
        PRESSequenceProperty_finalizeToPool(&destinationRecord_.property, pools_.propertyPool);
        ParticipantDataTest::TearDown();
    }
    int copy(const DISCBuiltinTopicParticipantData &source) {
        return DISCBuiltinTopicParticipantDataPlugin_copySample(&endpointData_, &destination_, &source);
    }
    unsigned char destinationUserData_[USER_DATA_MAX] = {};
    // Filled beforehand so that a copy which leaves the old name in place can be told from one
    // that empties it.
    char destinationName_[DISC_BUILTIN_NAME_BUFFER_SIZE] = "stale";
    DISCParticipantParameter destinationRecord_{};
    DISCBuiltinTopicParticipantData destination_{};
};

TEST_F(ParticipantCopyTest, ACopyCarriesEveryValue) {
    FullParticipant full;
    ASSERT_EQ(copy(full.sample), 1);
    const DISCParticipantParameter &d = destinationRecord_;
    EXPECT_EQ(MIGGuid_compare(&destination_.participantGuid, &GUID), 0);
    ASSERT_EQ(d.defaultUnicastLocators.count, 2);
    EXPECT_TRUE(
        sameLocator(d.defaultUnicastLocators.locators[0], full.record.defaultUnicastLocators.locators[0]));
    EXPECT_TRUE(
        sameLocator(d.defaultUnicastLocators.locators[1], full.record.defaultUnicastLocators.locators[1]));
    EXPECT_EQ(d.metatrafficMulticastLocators.count, 1);
    ASSERT_EQ(d.managerKeys.count, 2);
    EXPECT_EQ(d.managerKeys.keys[0], 0xdeadbeefu);
    EXPECT_EQ(d.leaseDuration.sec, 100);
    EXPECT_EQ(d.builtinEndpoints, 0x00000c3fu);
    EXPECT_EQ(d.vendorId, 0x0101);
    ASSERT_EQ(d.userData.length, 5);
    EXPECT_EQ(memcmp(d.userData.buffer, "hello", 5), 0);
    EXPECT_EQ(d.userData.buffer, destinationUserData_);  // into the destination's own buffer
    // Both entries, where a written list holds one: the copy stays in this process, so the local
    // property goes with it.
    ASSERT_EQ(d.property.length, 2);
    EXPECT_STREQ(d.property.entries[1].name, "local.only");
    // The text has to be the destination's own, not a pointer into the source, so that the copy
    // does not depend on how long the source lives.
    EXPECT_NE(d.property.entries[1].name, full.properties[1].name);
    EXPECT_EQ(d.productVersion.release, 'a');
    EXPECT_EQ(d.participantVendorWord, 0xffffu);
    EXPECT_STREQ(d.participantName, "vorn participant 1");

    // A source without name or user data empties the destination's.
    Participant bare;
    // Copies into the same destination, which still holds everything from the full participant; d
    // refers to that record. Values missing in the source have to clear what is there. The name
    // becomes an empty string and not null, so its buffer stays attached for the next copy.
    ASSERT_EQ(copy(bare.sample), 1);
    EXPECT_STREQ(d.participantName, "");
    EXPECT_EQ(d.userData.length, 0);
    EXPECT_EQ(d.property.length, 0);
    EXPECT_EQ(d.defaultUnicastLocators.count, 0);
}

TEST_F(ParticipantCopyTest, ACopyThatCannotHoldTheSourceFails) {
    struct Case {
        const char *name;
        // Makes either the source or the destination unfit for the copy, one fault at a time, so a
        // refusal can be put down to that fault.
        std::function<void(FullParticipant &source, DISCParticipantParameter &destination)> spoil;
    };
    // Static so that the lambda below can use it without a capture. With its terminator it needs
    // 257 octets, one more than the longest accepted name.
    static std::string longName(256, 'n');
    const Case cases[] = {
        {"source without record",
         [](FullParticipant &s, DISCParticipantParameter &) { s.sample.parameter = nullptr; }},
        {"too many locators",
         [](FullParticipant &s, DISCParticipantParameter &) {
             s.record.metatrafficUnicastLocators.count = 5;
         }},
        {"too many manager keys",
         [](FullParticipant &s, DISCParticipantParameter &) { s.record.managerKeys.count = 5; }},
        {"user data larger than the destination",
         [](FullParticipant &, DISCParticipantParameter &d) { d.userData.maximum = 4; }},
        {"user data without destination buffer",
         [](FullParticipant &, DISCParticipantParameter &d) { d.userData.buffer = nullptr; }},
        {"more properties than the destination holds",
         [](FullParticipant &, DISCParticipantParameter &d) { d.property.maximum = 1; }},
        {"a name of 256 characters",
         [](FullParticipant &s, DISCParticipantParameter &) { s.record.participantName = longName.data(); }},
        {"a name without destination buffer",
         [](FullParticipant &, DISCParticipantParameter &d) { d.participantName = nullptr; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FullParticipant source;
        // Keeps the limits and buffer pointers, not what the buffers hold. They have to be
        // restored after each case: the next one needs a whole destination, and TearDown returns
        // the property list through this record.
        const DISCParticipantParameter saved = destinationRecord_;
        c.spoil(source, destinationRecord_);
        EXPECT_EQ(copy(source.sample), 0);
        destinationRecord_ = saved;
    }
    // A destination without record fails too.
    FullParticipant source;
    destination_.parameter = nullptr;
    EXPECT_EQ(copy(source.sample), 0);
    // Put back for the last copy, which is expected to succeed.
    destination_.parameter = &destinationRecord_;
    // 255 characters are a name like any other.
    std::string longest(255, 'n');
    source.record.participantName = longest.data();
    EXPECT_EQ(copy(source.sample), 1);
}

}  // namespace
