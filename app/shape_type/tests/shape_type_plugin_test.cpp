// ShapeType through its plug-in table, as the presentation layer drives it: the octets other
// applications expect, the key hash they compute, and the colour bound on every path.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/shape_type/shape_type.h"
#include "dds_c/dds_string.h"
#include "wire/cdr/key_hash.h"
#include "wire/cdr/stream.h"
#include "wire/cdr/type_plugin.h"

namespace {

using Octets = std::vector<unsigned char>;

// The plug-in attached to a participant and one endpoint of the kind; detached on destruction.
class ShapeEndpoint {
public:
    // The table comes first, then the participant, then the endpoint, because each attachment is
    // made with the result of the one before. The pools start with one sample and one key and may
    // grow to four.
    explicit ShapeEndpoint(int32_t kind = PRES_TYPEPLUGIN_ENDPOINT_WRITER) : plugin_(ShapeTypePlugin_new()) {
        PRESTypePluginParticipantInfo participantInfo{};
        participant_ =
            plugin_->onParticipantAttached(nullptr, &participantInfo, 1, nullptr, plugin_->typeCode);
        PRESTypePluginEndpointInfo info{};
        info.endpointKind = kind;
        info.initialSamples = 1;
        info.maxSamples = 4;
        info.keyPoolEnabled = 1;
        info.initialKeys = 1;
        info.maxKeys = 4;
        info.batchMaxDataBytes = -1;
        endpoint_ = plugin_->onEndpointAttached(participant_, &info, 1, nullptr);
    }
    ~ShapeEndpoint() {
        // Undone in reverse: the endpoint was attached to the participant data, and both are
        // released through the table, which is therefore deleted last.
        plugin_->onEndpointDetached(endpoint_);
        plugin_->onParticipantDetached(participant_);
        ShapeTypePlugin_delete(plugin_);
    }
    // A copy would detach the same endpoint and participant a second time.
    ShapeEndpoint(const ShapeEndpoint &) = delete;
    ShapeEndpoint &operator=(const ShapeEndpoint &) = delete;

    PRESTypePlugin *plugin() { return plugin_; }
    PRESTypePluginEndpointData data() { return endpoint_; }

    // What serialize (or serialize_key) writes with the header of the id; false when it refuses.
    bool serialize(const ShapeType &shape, uint16_t id, Octets *out, bool key = false) {
        // The filler makes an octet that serialize skips, such as padding left unset, differ from
        // the expected zeros. 256 octets leave room beyond the largest sample, which takes 152.
        out->assign(256, 0xEE);
        QAVCdrStream stream{};
        QAVCdrStream_setBuffer(&stream, reinterpret_cast<char *>(out->data()), (int32_t)out->size());
        QAVCdrStream_setByteOrder(&stream, QAVCdr_HOST_BYTE_ORDER);
        // Both functions take the same arguments, so one call serves the whole sample and the key
        // alone.
        auto serialize = key ? plugin_->serializeKey : plugin_->serialize;
        const int ok = serialize(endpoint_, &shape, &stream, 1, id, 1, nullptr);
        // Cuts the buffer to where the stream stopped, so its size is the number of octets
        // written. After a refusal the contents mean nothing and only the return value counts.
        out->resize((size_t)QAVCdrStream_getCurrentPositionOffset(&stream));
        return ok != 0;
    }

    // The octets are taken by value because the stream wants a pointer to non-const, while the
    // callers pass constants.
    bool deserialize(ShapeType *shape, Octets in) {
        QAVCdrStream stream{};
        QAVCdrStream_setBuffer(&stream, reinterpret_cast<char *>(in.data()), (int32_t)in.size());
        // deserialize takes the address of a sample pointer, so the caller's pointer is put in a
        // local of the right type.
        void *target = shape;
        return plugin_->deserialize(endpoint_, &target, nullptr, &stream, 1, 1, nullptr) != 0;
    }

    bool keyHashOf(const ShapeType &shape, MIGKeyHash *hash) {
        return plugin_->instanceToKeyHash(endpoint_, hash, &shape) != 0;
    }

    // Works from a whole serialized sample, header included, and not from a serialized key.
    bool keyHashOfSerialized(Octets in, MIGKeyHash *hash) {
        QAVCdrStream stream{};
        QAVCdrStream_setBuffer(&stream, reinterpret_cast<char *>(in.data()), (int32_t)in.size());
        return plugin_->serializedSampleToKeyHash(endpoint_, &stream, hash, 1, nullptr) != 0;
    }

private:
    PRESTypePlugin *plugin_;
    PRESTypePluginParticipantData participant_ = nullptr;
    PRESTypePluginEndpointData endpoint_ = nullptr;
};

// A sample over a colour buffer of its own, wide enough for colours past the bound.
struct Shape {
    explicit Shape(const std::string &color, DDS_Long x = 0, DDS_Long y = 0, DDS_Long size = 0)
        : text(color) {
        // Resizing and reserving can both move the text, so its address is taken only after them.
        // The extra character is the NUL that ends the colour.
        text.resize(color.size() + 1, '\0');
        text.reserve(SHAPE_TYPE_COLOR_BOUND + 8);
        sample = {text.data(), x, y, size};
    }
    std::string text;
    ShapeType sample;
};

// A pooled-style sample with the real 129-octet buffer.
struct OwnedShape {
    // create_data supplies the colour buffer that deserialize and the copy functions write into,
    // so this struct is the destination in the tests, while Shape is the source.
    OwnedShape() : sample(ShapeType_create_data()) {}
    ~OwnedShape() { ShapeTypePlugin_delete_sample(sample); }
    OwnedShape(const OwnedShape &) = delete;
    OwnedShape &operator=(const OwnedShape &) = delete;
    ShapeType *sample;
};

// Four octets of header, then the length 5, which counts the NUL, then BLUE with its NUL, three of
// padding to reach a multiple of 4, and x = 100, y = -2 and shapesize = 30. That is 4 + 4 + 5 + 3
// + 12 = 28.
const Octets BLUE_BE = {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05, 'B',  'L',  'U',  'E',  0x00, 0x00,
                        0x00, 0x00, 0x00, 0x00, 0x00, 0x64, 0xFF, 0xFF, 0xFF, 0xFE, 0x00, 0x00, 0x00, 0x1E};
// The header's id keeps its most significant octet first, 00 01, while the length and the numbers
// after it are reversed.
const Octets BLUE_LE = {0x00, 0x01, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 'B',  'L',  'U',  'E',  0x00, 0x00,
                        0x00, 0x00, 0x64, 0x00, 0x00, 0x00, 0xFE, 0xFF, 0xFF, 0xFF, 0x1E, 0x00, 0x00, 0x00};

TEST(ShapeTypePlugin, BlueIsTwentyEightOctetsInEitherByteOrderAndReadsBack) {
    ShapeEndpoint endpoint;
    Shape blue("BLUE", 100, -2, 30);
    for (const auto &[id, golden] : {std::pair{QAVCdr_ENCAPSULATION_ID_CDR_BE, BLUE_BE},
                                     std::pair{QAVCdr_ENCAPSULATION_ID_CDR_LE, BLUE_LE}}) {
        SCOPED_TRACE(id);
        Octets octets;
        ASSERT_TRUE(endpoint.serialize(blue.sample, id, &octets));
        EXPECT_EQ(octets, golden);
        EXPECT_EQ(endpoint.plugin()->getSerializedSampleSize(endpoint.data(), 1, id, 0, &blue.sample), 28u);
        OwnedShape read;
        // Reads the fixed octets and not what serialize just wrote, so an error made alike in both
        // directions would still show.
        ASSERT_TRUE(endpoint.deserialize(read.sample, golden));
        EXPECT_STREQ(read.sample->color, "BLUE");
        EXPECT_EQ(read.sample->x, 100);
        EXPECT_EQ(read.sample->y, -2);
        EXPECT_EQ(read.sample->shapesize, 30);
    }
}

TEST(ShapeTypePlugin, SizeFunctionsAgreeWithWhatSerializeWrites) {
    ShapeEndpoint endpoint;
    PRESTypePlugin *plugin = endpoint.plugin();
    const std::string longest(SHAPE_TYPE_COLOR_MAX_LENGTH, 'c');
    // With the NUL these colours take 1, 2, 4, 5, 7 and 129 octets, so every amount of padding
    // from 0 to 3 occurs before x.
    for (const std::string &color : {std::string(), std::string("R"), std::string("RED"), std::string("BLUE"),
                                     std::string("PURPLE"), longest}) {
        SCOPED_TRACE(color.size());
        Shape shape(color, 1, 2, 3);
        Octets octets;
        ASSERT_TRUE(endpoint.serialize(shape.sample, QAVCdr_ENCAPSULATION_ID_CDR_LE, &octets));
        EXPECT_EQ(plugin->getSerializedSampleSize(endpoint.data(), 1, QAVCdr_ENCAPSULATION_ID_CDR_LE, 0,
                                                  &shape.sample),
                  octets.size());
        // Without the header the members start where the stream stands, 4-aligned from there.
        for (uint32_t alignment : {0u, 1u, 2u, 3u, 4u, 6u}) {
            // For BLUE at alignment 1 the next multiple of 4 is 4 and the members take 28 - 4 =
            // 24, so the end is at 28 and the function must answer 27, of which 3 are padding. At
            // alignment 6 the end is 8 + 24 = 32 and the answer is 26.
            EXPECT_EQ(
                plugin->getSerializedSampleSize(endpoint.data(), 0, 0, alignment, &shape.sample) + alignment,
                ((alignment + 3) & ~3u) + octets.size() - 4)
                << "alignment " << alignment;
        }
        EXPECT_LE(octets.size(), plugin->getSerializedSampleMaxSize(endpoint.data(), 1, 1, 0));
        EXPECT_GE(octets.size(), plugin->getSerializedSampleMinSize(endpoint.data(), 1, 1, 0));
    }
    Octets empty;
    ASSERT_TRUE(endpoint.serialize(Shape("").sample, QAVCdr_ENCAPSULATION_ID_CDR_BE, &empty));
    // The empty colour still takes its length and a NUL: 4 of header, 4 of length, 1 of NUL, 3 of
    // padding and 12 for the numbers make 24. Without the header the minimum below is 20.
    EXPECT_EQ(empty.size(), 24u);
    EXPECT_EQ(plugin->getSerializedSampleMinSize(endpoint.data(), 0, 0, 0), 20u);
    // The longest colour takes 129 octets with its NUL: 4 + 4 + 129 = 137, padded to 140, plus 12
    // is 152. The key alone, without header or padding, is 4 + 129 = 133.
    EXPECT_EQ(plugin->getSerializedSampleMaxSize(endpoint.data(), 1, 0, 0), 152u);
    EXPECT_EQ(plugin->getSerializedKeyMaxSize(endpoint.data(), 0, 0, 0), 133u);
    EXPECT_EQ(plugin->getSerializedSampleMaxSize(endpoint.data(), 1, 0, 1), 153u);  // the header 2-aligned

    // Only the two CDR encapsulations exist: the sizes say 1 for any other, serialize refuses.
    Shape blue("BLUE");
    Octets refused;
    // A refusal has to come from serialize itself; a size of 1 is still a number and does not
    // signal an error to a caller that only adds sizes up.
    EXPECT_FALSE(endpoint.serialize(blue.sample, 2, &refused));
    EXPECT_EQ(plugin->getSerializedSampleMaxSize(endpoint.data(), 1, 2, 0), 1u);
    EXPECT_EQ(plugin->getSerializedSampleMinSize(endpoint.data(), 1, 2, 0), 1u);
    EXPECT_EQ(plugin->getSerializedKeyMaxSize(endpoint.data(), 1, 2, 0), 1u);
    EXPECT_EQ(plugin->getSerializedSampleSize(endpoint.data(), 1, 2, 0, &blue.sample), 1u);
}

TEST(ShapeTypePlugin, KeyHashIsTheMd5OfTheBigEndianColourWhateverTheEncapsulation) {
    ShapeEndpoint endpoint;
    // MD5(00 00 00 05 'B' 'L' 'U' 'E' 00), as every RTPS peer computes it.
    const unsigned char expected[16] = {0xca, 0xc2, 0x17, 0xc3, 0x18, 0x36, 0x3f, 0x8e,
                                        0xf1, 0x16, 0x0e, 0xee, 0xde, 0xf9, 0xe8, 0x86};
    MIGKeyHash fromSample{};
    // These coordinates differ from those in the serialized samples below, yet all must give one
    // hash: only the colour identifies the instance.
    ASSERT_TRUE(endpoint.keyHashOf(Shape("BLUE", 5, 6, 7).sample, &fromSample));
    // The nine octets of this key would fit in a hash of 16, but a key that can reach 133 octets
    // is always digested, however short the actual one is.
    EXPECT_EQ(fromSample.length, 16u);
    EXPECT_EQ(memcmp(fromSample.value, expected, 16), 0);
    // The little-endian sample must give the same hash, so its length cannot be digested in the
    // order it arrived in.
    for (const Octets &serialized : {BLUE_BE, BLUE_LE}) {
        MIGKeyHash fromWire{};
        ASSERT_TRUE(endpoint.keyHashOfSerialized(serialized, &fromWire));
        EXPECT_EQ(fromWire.length, 16u);
        EXPECT_EQ(memcmp(fromWire.value, expected, 16), 0);
    }
    // The same endpoint's scratch stream serves the next key without leftovers of a longer one.
    MIGKeyHash longer{}, again{};
    // This colour makes a key of 4 + 17 = 21 octets, so leftovers after the 9 of BLUE would change
    // the digest.
    ASSERT_TRUE(endpoint.keyHashOf(Shape("MAGENTA-AND-MORE").sample, &longer));
    ASSERT_TRUE(endpoint.keyHashOf(Shape("BLUE").sample, &again));
    EXPECT_EQ(memcmp(again.value, expected, 16), 0);
}

TEST(ShapeTypePlugin, ColoursOfOneHundredTwentyEightCharactersPassAndLongerOnesAreRefusedEverywhere) {
    ShapeEndpoint endpoint;
    PRESTypePlugin *plugin = endpoint.plugin();
    // The two colours sit on either side of the bound, and Shape reserves room past it, so the
    // longer one is a well-formed string that only the bound rules out.
    Shape longest(std::string(128, 'a'), 1, 2, 3);
    Shape tooLong(std::string(129, 'b'), 1, 2, 3);

    Octets octets;
    ASSERT_TRUE(endpoint.serialize(longest.sample, QAVCdr_ENCAPSULATION_ID_CDR_BE, &octets));
    // The last octet of the big-endian length: 128 characters and the NUL.
    EXPECT_EQ(octets[7], 129);
    OwnedShape read;
    ASSERT_TRUE(endpoint.deserialize(read.sample, octets));
    EXPECT_EQ(std::string(read.sample->color), std::string(128, 'a'));
    // Both are filled from the accepted colour first, so that the refused copies further down have
    // contents to leave untouched.
    OwnedShape copy, key;
    EXPECT_TRUE(ShapeType_copy(copy.sample, &longest.sample));
    EXPECT_TRUE(plugin->instanceToKey(endpoint.data(), key.sample, &longest.sample));
    MIGKeyHash hash{};
    EXPECT_TRUE(endpoint.keyHashOf(longest.sample, &hash));
    // The final argument selects the key alone; the bound has to hold on that path too.
    EXPECT_TRUE(endpoint.serialize(longest.sample, QAVCdr_ENCAPSULATION_ID_CDR_BE, &octets, true));

    EXPECT_FALSE(endpoint.serialize(tooLong.sample, QAVCdr_ENCAPSULATION_ID_CDR_BE, &octets));
    EXPECT_FALSE(endpoint.serialize(tooLong.sample, QAVCdr_ENCAPSULATION_ID_CDR_LE, &octets, true));
    EXPECT_FALSE(ShapeType_copy(copy.sample, &tooLong.sample));
    EXPECT_FALSE(plugin->instanceToKey(endpoint.data(), key.sample, &tooLong.sample));
    EXPECT_FALSE(endpoint.keyHashOf(tooLong.sample, &hash));
    // The refused copies left the destinations as they were.
    EXPECT_EQ(std::string(copy.sample->color), std::string(128, 'a'));
    EXPECT_EQ(std::string(key.sample->color), std::string(128, 'a'));

    // From the wire: a length of 130 is refused (even with the octets there), 0 is the empty colour.
    Octets received = {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 130};
    // The rest is laid out as a real sample would be: 130 octets of colour, 2 of padding to go
    // from 138 to 140, and 12 for the numbers. With the NUL in the last colour octet, nothing but
    // the length is out of range.
    received.resize(received.size() + 130 + 2 + 12, 'z');
    received[8 + 129] = 0;
    EXPECT_FALSE(endpoint.deserialize(read.sample, received));
    EXPECT_FALSE(endpoint.keyHashOfSerialized(received, &hash));
    // A length of 0 brings not even a NUL, so x = 9 follows directly, then 8 and 7. The sample
    // being read into still holds the long colour, which must be emptied.
    const Octets emptyLength = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9, 0, 0, 0, 8, 0, 0, 0, 7};
    ASSERT_TRUE(endpoint.deserialize(read.sample, emptyLength));
    EXPECT_STREQ(read.sample->color, "");
    EXPECT_EQ(read.sample->x, 9);
    EXPECT_EQ(read.sample->shapesize, 7);
}

TEST(ShapeTypePlugin, EveryTruncationOfASampleIsRefused) {
    ShapeEndpoint endpoint;
    for (const Octets &whole : {BLUE_BE, BLUE_LE}) {
        // Cuts at every length from 0 to 27, so the end falls inside the header, the length, the
        // colour, the padding and each number in turn.
        for (size_t length = 0; length < whole.size(); ++length) {
            OwnedShape read;
            MIGKeyHash hash{};
            EXPECT_FALSE(endpoint.deserialize(read.sample, Octets(whole.begin(), whole.begin() + length)))
                << length;
            // The key is complete after 4 of header, 4 of length and 5 of colour. From 13 octets
            // on, the test expects nothing about the hash of a cut sample.
            if (length < 13) {  // the key ends with the colour's NUL
                EXPECT_FALSE(
                    endpoint.keyHashOfSerialized(Octets(whole.begin(), whole.begin() + length), &hash))
                    << length;
            }
        }
    }
}

TEST(ShapeTypePlugin, TableAndTypeCodeAreWhatPeersExpect) {
    // The other tests attach a writer; this one attaches a reader, so that kind of endpoint is
    // covered as well.
    ShapeEndpoint reader(PRES_TYPEPLUGIN_ENDPOINT_READER);
    ASSERT_NE(reader.data(), nullptr);
    PRESTypePlugin *plugin = reader.plugin();
    EXPECT_EQ(plugin->tag, 0x561234);
    EXPECT_STREQ(plugin->typeName, "ShapeType");
    EXPECT_EQ(plugin->getKeyKind(), PRES_TYPEPLUGIN_USER_KEY);
    EXPECT_EQ(plugin->reserved, nullptr);
    EXPECT_EQ(plugin->typeSupport, nullptr);

    const DDS_TypeCode *tc = plugin->typeCode;
    // The same object, not just an equal description, so the checks below hold for both ways of
    // reaching the type code.
    ASSERT_EQ(tc, ShapeType_get_typecode());
    EXPECT_EQ(tc->kind, (uint32_t)DDS_TK_STRUCT);
    EXPECT_STREQ(tc->name, "ShapeType");
    ASSERT_EQ(tc->member_count, 4u);
    const char *names[] = {"color", "x", "y", "shapesize"};
    for (uint32_t i = 0; i < 4; ++i) {
        EXPECT_STREQ(tc->members[i].name, names[i]);
        // Only the first member, the colour, carries the key flag, in line with a hash that
        // ignores the coordinates.
        EXPECT_EQ(tc->members[i].flags & DDS_TypeCodeMember_FLAG_KEY, i == 0 ? 1 : 0) << names[i];
        EXPECT_EQ(tc->members[i].type->kind, (uint32_t)(i == 0 ? DDS_TK_STRING : DDS_TK_LONG));
    }
    // The bound counts characters without the NUL, hence 128 here against 129 in the serialized
    // length.
    EXPECT_EQ(tc->members[0].type->length, 128u);

    // Pooled samples come with their colour buffer.
    void *handle = nullptr;
    // The handle filled in here belongs to this sample and has to go back with it in returnSample.
    auto *pooled = static_cast<ShapeType *>(plugin->getSample(reader.data(), &handle));
    ASSERT_NE(pooled, nullptr);
    ASSERT_NE(pooled->color, nullptr);
    Shape longest(std::string(128, 'q'));
    // Copying a colour of the full 128 characters shows that the pooled buffer has room for the
    // longest one allowed.
    EXPECT_TRUE(ShapeType_copy(pooled, &longest.sample));
    // Given back while the endpoint is still attached, since the destructor detaches it at the end
    // of the test.
    plugin->returnSample(reader.data(), pooled, handle);
}

}  // namespace
