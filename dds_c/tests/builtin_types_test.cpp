// The built-in data types through their plug-in tables, as the presentation layer drives them:
// attached to a participant and an endpoint, then serializing, deserializing, sizing and keying
// samples. The expected octets are written out by hand.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "dds_c/dds_builtin_types.h"
#include "dds_c/dds_string.h"
#include "dds_c/types/builtin_type_plugin.h"
#include "platform/osapi/heap.h"
#include "platform/tests/log_capture.h"
#include "wire/cdr/key_hash.h"
#include "wire/cdr/stream.h"

namespace {

using Octets = std::vector<unsigned char>;

// One type's table attached to a participant and to one endpoint of the given kind; detached and
// freed on destruction.
class BuiltinEndpoint {
public:
    // Attaching can stop at three points: no table, participant refused, endpoint refused. The
    // constructor then returns early and leaves the later pointers null, so a test sees the result
    // through attached() or participantData() and the destructor still undoes exactly what was
    // done.
    BuiltinEndpoint(PRESTypePlugin *(*newPlugin)(void),
                    int32_t endpointKind = PRES_TYPEPLUGIN_ENDPOINT_READER,
                    std::vector<PRESPropertyEntry> participantProperties = {},
                    std::vector<PRESPropertyEntry> endpointProperties = {})
        : participantProperties_(std::move(participantProperties)),
          endpointProperties_(std::move(endpointProperties)) {
        plugin_ = newPlugin();
        if (plugin_ == nullptr) {
            return;
        }
        PRESTypePluginParticipantInfo participantInfo{};
        // The info structure gets only a count and a pointer into the member vector. The entries
        // therefore live as long as this object and not just for the length of the attach call.
        participantInfo.propertyList = {(int32_t)participantProperties_.size(),
                                        participantProperties_.data()};
        participantData_ =
            plugin_->onParticipantAttached(nullptr, &participantInfo, 1, nullptr, plugin_->typeCode);
        if (participantData_ == nullptr) {
            return;
        }
        PRESTypePluginEndpointInfo endpointInfo{};
        endpointInfo.endpointKind = endpointKind;
        endpointInfo.initialSamples = 1;
        endpointInfo.maxSamples = 4;
        // Keys are pooled only for the types whose table reports a user key. The plain string and
        // octets types attach without a key pool.
        endpointInfo.keyPoolEnabled = plugin_->getKeyKind() == PRES_TYPEPLUGIN_USER_KEY;
        endpointInfo.initialKeys = 1;
        endpointInfo.maxKeys = 4;
        endpointInfo.batchMaxDataBytes = -1;
        endpointInfo.properties = {(int32_t)endpointProperties_.size(), endpointProperties_.data()};
        endpointData_ = plugin_->onEndpointAttached(participantData_, &endpointInfo, 1, nullptr);
    }
    // Teardown runs in the reverse order of attaching: samples, endpoint, participant, then the
    // table. The table has to go last because every earlier step is called through its function
    // pointers. If the constructor stopped early, lent_ is empty and the null checks skip whatever
    // was not attached.
    ~BuiltinEndpoint() {
        // Lent samples belong to the endpoint, so they go back while its data still exists, each
        // with the handle that getSample issued for it.
        for (auto &[sample, handle] : lent_) {
            plugin_->returnSample(endpointData_, sample, handle);
        }
        if (endpointData_ != nullptr) {
            plugin_->onEndpointDetached(endpointData_);
        }
        if (participantData_ != nullptr) {
            plugin_->onParticipantDetached(participantData_);
        }
        QAVOsapiHeap_freeStructure(plugin_);
    }
    BuiltinEndpoint(const BuiltinEndpoint &) = delete;
    BuiltinEndpoint &operator=(const BuiltinEndpoint &) = delete;

    // The endpoint is attached last, so non-null endpoint data also means that the table and the
    // participant data are there.
    bool attached() const { return endpointData_ != nullptr; }
    PRESTypePlugin *plugin() { return plugin_; }
    PRESTypePluginParticipantData participantData() { return participantData_; }
    PRESTypePluginEndpointData data() { return endpointData_; }
    const DDS_BuiltinTypeSizes *sizes() { return DDS_BuiltinTypePlugin_getEndpointSizes(endpointData_); }

    // A pooled sample (reader endpoints), given back on destruction.
    template <class T>
    T *sample() {
        void *handle = nullptr;
        void *sample = plugin_->getSample(endpointData_, &handle);
        // Only samples that were really handed out are recorded. When getSample returns null the
        // caller gets null and the destructor has nothing to return.
        if (sample != nullptr) {
            lent_.emplace_back(sample, handle);
        }
        return static_cast<T *>(sample);
    }

    // The octets serialize writes, or nullopt-like empty with ok false.
    bool serialize(const void *sample, uint16_t encapsulationId, Octets *out, int32_t capacity = 4096) {
        // The buffer starts as 0xEE rather than zero so that an alignment gap the plug-in skips
        // without writing shows up in the comparison. In the keyed string case the octet after
        // "ab" and its NUL must be 0, and a skipped one would read 0xEE.
        out->assign((size_t)capacity, 0xEE);
        QAVCdrStream stream{};
        QAVCdrStream_setBuffer(&stream, reinterpret_cast<char *>(out->data()), capacity);
        // The stream starts little-endian whatever encapsulation id is asked for. The big-endian
        // cases can match only if serialize sets the byte order from the id itself.
        QAVCdrStream_setByteOrder(&stream, QAVCdr_LITTLE_ENDIAN);
        const int ok = plugin_->serialize(endpointData_, sample, &stream, 1, encapsulationId, 1, nullptr);
        // The vector is cut to the stream position, so its size is the number of octets written,
        // header included. After a refusal it holds whatever came before the failure.
        out->resize((size_t)QAVCdrStream_getCurrentPositionOffset(&stream));
        return ok != 0;
    }

    // Reads the octets into the sample; the position where the stream stopped goes to *stopped.
    bool deserialize(void *sample, const Octets &in, int32_t *stopped = nullptr) {
        // The stream takes a mutable pointer while the input is const, so it reads from a copy of
        // exactly the input's size.
        Octets copy = in;
        QAVCdrStream stream{};
        QAVCdrStream_setBuffer(&stream, reinterpret_cast<char *>(copy.data()), (int32_t)copy.size());
        QAVCdrStream_setByteOrder(&stream, QAVCdr_LITTLE_ENDIAN);
        // The deserialize slot takes the address of the sample pointer. Handing it a local keeps
        // the caller's own pointer out of reach of the plug-in.
        void *target = sample;
        void *auxiliary = nullptr;
        const int ok = plugin_->deserialize(endpointData_, &target, &auxiliary, &stream, 1, 1, nullptr);
        // The position is reported after a failure too, which lets a test check that a refused
        // read did not run beyond its input.
        if (stopped != nullptr) {
            *stopped = QAVCdrStream_getCurrentPositionOffset(&stream);
        }
        return ok != 0;
    }

private:
    // These two lists back the raw pointers in the attach structures, so they must not be changed
    // while the plug-in is attached.
    std::vector<PRESPropertyEntry> participantProperties_;
    std::vector<PRESPropertyEntry> endpointProperties_;
    // The three pointers are filled in this order and each needs the one before it. Null means
    // that the step was not reached or failed.
    PRESTypePlugin *plugin_ = nullptr;
    PRESTypePluginParticipantData participantData_ = nullptr;
    PRESTypePluginEndpointData endpointData_ = nullptr;
    // Each pair is a sample and the handle that must accompany it in returnSample.
    std::vector<std::pair<void *, void *>> lent_;
};

// Builds the four-octet encapsulation header: the id in the second octet and two zero option
// octets. Only the low octet of the id is kept, which is enough for the ids up to 7 used here.
Octets header(uint16_t id) {
    return {0x00, (unsigned char)id, 0x00, 0x00};
}

// Joins the parts without adding padding, so alignment octets have to be spelled out in the
// expected data.
Octets concat(std::initializer_list<Octets> parts) {
    Octets all;
    for (const Octets &part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

// ---- serialized form ----

struct SerializeCase {
    const char *name;
    PRESTypePlugin *(*newPlugin)(void);
    // The argument is the sample's address. For the string type the sample is itself a pointer, so
    // the lambdas dereference once to reach the text buffer.
    std::function<void(void *)> fill;  // into a pooled sample
    // Id 0 selects big-endian and id 1 little-endian, as the length words in the expected octets
    // show.
    uint16_t encapsulationId;
    Octets expected;
};

DDS_Octet g_threeOctets[] = {1, 2, 3};
DDS_Octet g_twoOctets[] = {9, 8};

// String lengths count the terminating NUL, so "hi" is written with length 3 and the empty string
// with length 1 and a single zero octet. Octet sequences carry their plain length and no
// terminator.
std::vector<SerializeCase> serializeCases() {
    return {
        {"string hi little-endian", DDS_StringPlugin_new, [](void *s) { strcpy(*(DDS_String *)s, "hi"); }, 1,
         concat({header(1), {0x03, 0, 0, 0, 'h', 'i', 0}})},
        {"string hi big-endian", DDS_StringPlugin_new, [](void *s) { strcpy(*(DDS_String *)s, "hi"); }, 0,
         concat({header(0), {0, 0, 0, 0x03, 'h', 'i', 0}})},
        {"empty string", DDS_StringPlugin_new, [](void *) {}, 1, concat({header(1), {1, 0, 0, 0, 0}})},
        {"octets", DDS_OctetsPlugin_new,
         [](void *s) {
             // A pooled sample arrives with its value buffer allocated, so the octets are copied
             // into it instead of replacing the pointer, which would lose the buffer.
             auto *o = (DDS_Octets *)s;
             o->length = 3;
             memcpy(o->value, g_threeOctets, 3);
         },
         1, concat({header(1), {3, 0, 0, 0, 1, 2, 3}})},
        {"octets length 0 without value", DDS_OctetsPlugin_new,
         [](void *s) {
             // The pooled buffer is released before the pointer is cleared, otherwise it would
             // leak. A null value is accepted only together with length 0; the refusal cases pair
             // it with length 2.
             auto *o = (DDS_Octets *)s;
             DDS_OctetBuffer_free(o->value);
             o->value = nullptr;
             o->length = 0;
         },
         1, concat({header(1), {0, 0, 0, 0}})},
        {"keyed string, value aligned after the key", DDS_KeyedStringPlugin_new,
         [](void *s) {
             // After the header the key takes octets 0 to 6: a length word of 3, then 'a', 'b' and
             // NUL. The value's length word needs a multiple of 4, so one zero octet fills
             // position 7 and the word starts at 8.
             auto *k = (DDS_KeyedString *)s;
             strcpy(k->key, "ab");
             strcpy(k->value, "hi");
         },
         1, concat({header(1), {3, 0, 0, 0, 'a', 'b', 0, 0, 3, 0, 0, 0, 'h', 'i', 0}})},
        {"keyed octets big-endian", DDS_KeyedOctetsPlugin_new,
         [](void *s) {
             // The key "k" takes 4 + 2 octets, so two zero octets bring the next length word to
             // offset 8. The two value octets follow with no terminator and no padding at the end.
             auto *k = (DDS_KeyedOctets *)s;
             strcpy(k->key, "k");
             k->length = 2;
             memcpy(k->value, g_twoOctets, 2);
         },
         0, concat({header(0), {0, 0, 0, 2, 'k', 0, 0, 0, 0, 0, 0, 2, 9, 8}})},
    };
}

TEST(BuiltinTypesTest, SamplesSerializeToTheirCdrFormAndBack) {
    for (const SerializeCase &c : serializeCases()) {
        SCOPED_TRACE(c.name);
        // Both endpoints are attached with the default reader kind, even the one named writer,
        // because the samples are drawn from the reader's pool.
        BuiltinEndpoint writer(c.newPlugin);
        BuiltinEndpoint reader(c.newPlugin);
        ASSERT_TRUE(writer.attached() && reader.attached());
        void *sample = writer.sample<void>();
        ASSERT_NE(sample, nullptr);
        c.fill(sample);
        Octets written;
        ASSERT_TRUE(writer.serialize(sample, c.encapsulationId, &written));
        // The comparison covers header, padding and length as well as content, so a stray octet at
        // the end fails it too.
        EXPECT_EQ(written, c.expected);
        // The size of the sample is what serialize wrote, and no more than the maximum.
        EXPECT_EQ(writer.plugin()->getSerializedSampleSize(writer.data(), 1, c.encapsulationId, 0, sample),
                  written.size());
        EXPECT_LE(written.size(),
                  writer.plugin()->getSerializedSampleMaxSize(writer.data(), 1, c.encapsulationId, 0));
        EXPECT_GE(written.size(),
                  writer.plugin()->getSerializedSampleMinSize(writer.data(), 1, c.encapsulationId, 0));

        // The received sample is checked by serializing it again and comparing octets. That works
        // for all four types without a comparison written for each one.
        void *received = reader.sample<void>();
        ASSERT_NE(received, nullptr);
        ASSERT_TRUE(reader.deserialize(received, written));
        Octets again;
        ASSERT_TRUE(reader.serialize(received, c.encapsulationId, &again));
        EXPECT_EQ(again, c.expected);
    }
}

// ---- refusals when writing ----

struct RefusalCase {
    const char *name;
    PRESTypePlugin *(*newPlugin)(void);
    std::function<void(void *)> fill;
    uint16_t encapsulationId;
    // The whole message including its newline must appear in the captured log, so rewording a
    // message in the plug-in means changing it here as well.
    std::string log;
};

// The two kinds of bound differ by one. Octets may fill their allocation, so 2048 passes and 2049
// is the first length refused. Strings need room for the NUL, so with an allocation of 1024 a text
// of 1023 characters passes and 1024 is refused.
std::vector<RefusalCase> refusalCases() {
    return {
        {"octets of negative length", DDS_OctetsPlugin_new, [](void *s) { ((DDS_Octets *)s)->length = -1; },
         1, "DDS_OctetsPlugin_serialize:length cannot be smaller than zero\n"},
        {"octets without value", DDS_OctetsPlugin_new,
         [](void *s) {
             // This is the null value that the length 0 case allows, now with length 2, so there
             // are octets to write and nowhere to read them from.
             auto *o = (DDS_Octets *)s;
             DDS_OctetBuffer_free(o->value);
             o->value = nullptr;
             o->length = 2;
         },
         1, "DDS_OctetsPlugin_serialize:value can be NULL only when length is zero\n"},
        {"octets longer than the allocation", DDS_OctetsPlugin_new,
         [](void *s) { ((DDS_Octets *)s)->length = 2049; }, 1,
         "DDS_OctetsPlugin_serialize:value length 2049 cannot be greater than alloc size 2048 (the "
         "participant "
         "property dds.builtin_type.octets.max_size raises it)\n"},
        {"keyed octets longer than the allocation", DDS_KeyedOctetsPlugin_new,
         [](void *s) { ((DDS_KeyedOctets *)s)->length = 3000; }, 1,
         "DDS_KeyedOctetsPlugin_serialize:value length 3000 cannot be greater than alloc size 2048 (the "
         "participant property dds.builtin_type.keyed_octets.max_size raises it)\n"},
        {"keyed octets without key", DDS_KeyedOctetsPlugin_new,
         [](void *s) {
             // The key is freed before it is cleared because the pooled sample owned that buffer.
             auto *k = (DDS_KeyedOctets *)s;
             DDS_String_free(k->key);
             k->key = nullptr;
         },
         1, "DDS_KeyedOctetsPlugin_serialize:key cannot be NULL\n"},
        {"string without text", DDS_StringPlugin_new,
         [](void *s) {
             DDS_String_free(*(DDS_String *)s);
             *(DDS_String *)s = nullptr;
         },
         1, "DDS_StringPlugin_serialize:string cannot be NULL\n"},
        {"string of 1024 characters", DDS_StringPlugin_new,
         [](void *s) {
             // The pooled buffer has room for 1023 characters and the NUL, so the longer text
             // cannot be copied into it. The old buffer is freed and the sample takes over a new
             // string, which goes back to the pool with it.
             DDS_String_free(*(DDS_String *)s);
             *(DDS_String *)s = DDS_String_dup(std::string(1024, 'x').c_str());
         },
         1, "DDS_StringPlugin_serialize:string length cannot be greater or equal than alloc size\n"},
        {"keyed string without value", DDS_KeyedStringPlugin_new,
         [](void *s) {
             auto *k = (DDS_KeyedString *)s;
             DDS_String_free(k->value);
             k->value = nullptr;
         },
         1, "DDS_KeyedStringPlugin_serialize:value cannot be NULL\n"},
        {"keyed string whose key reaches the allocation", DDS_KeyedStringPlugin_new,
         [](void *s) {
             // Only the key is oversized here. The value stays as the pool delivered it, so the
             // message has to name the key.
             auto *k = (DDS_KeyedString *)s;
             DDS_String_free(k->key);
             k->key = DDS_String_dup(std::string(1024, 'k').c_str());
         },
         1, "DDS_KeyedStringPlugin_serialize:key length cannot be greater or equal than alloc key size\n"},
        {"unknown encapsulation", DDS_StringPlugin_new, [](void *) {}, 2,
         "DDS_StringPlugin_serialize:serialization error: cdr encapsulation\n"},
    };
}

TEST(BuiltinTypesTest, WritingRefusesSamplesThatBreakTheirBounds) {
    for (const RefusalCase &c : refusalCases()) {
        SCOPED_TRACE(c.name);
        BuiltinEndpoint reader(c.newPlugin);
        ASSERT_TRUE(reader.attached());
        void *sample = reader.sample<void>();
        ASSERT_NE(sample, nullptr);
        c.fill(sample);
        // Capturing starts after the sample has been filled, so messages from attaching or from
        // the pool cannot satisfy the check.
        LogCapture capture(&QAVLog_g_maskDds);
        Octets written;
        EXPECT_FALSE(reader.serialize(sample, c.encapsulationId, &written));
        EXPECT_TRUE(capture.contains(c.log)) << capture.text();
    }
}

TEST(BuiltinTypesTest, StringJustBelowTheAllocationIsWritten) {
    BuiltinEndpoint reader(DDS_StringPlugin_new);
    ASSERT_TRUE(reader.attached());
    DDS_String *sample = reader.sample<DDS_String>();
    ASSERT_NE(sample, nullptr);
    // Exactly 1023 of the 1024 octets are set and the last one is left alone. The test relies on
    // that octet being zero in a pooled string, since it ends the text.
    memset(*sample, 'x', 1023);
    Octets written;
    ASSERT_TRUE(reader.serialize(sample, 1, &written));
    // The sum is the header, the length word, and 1023 characters with their NUL.
    EXPECT_EQ(written.size(), 4u + 4u + 1024u);
    // A stream without room fails without a message.
    LogCapture capture(&QAVLog_g_maskDds);
    // The header and length word fit into 100 octets but the 1024 octets of text do not. Running
    // out of room is kept apart from an invalid sample, which does log.
    EXPECT_FALSE(reader.serialize(sample, 1, &written, 100));
    EXPECT_TRUE(capture.lines().empty()) << capture.text();
}

// ---- hostile input ----

struct HostileCase {
    const char *name;
    PRESTypePlugin *(*newPlugin)(void);
    Octets input;
    std::string log;
};

// The oversized lengths are little-endian words one above the allocation: 0x01, 0x04 is 1025
// against 1024, and 0x01, 0x08 is 2049 against 2048. Where the announced octets really follow, the
// refusal must come from the allocation bound and not from the data running out. In the string
// case without NUL the length matches the data, so only the missing terminator can be the reason.
std::vector<HostileCase> hostileCases() {
    return {
        {"truncated header",
         DDS_StringPlugin_new,
         {0x00, 0x01},
         "DDS_StringPlugin_deserialize:deserialization error: cdr encapsulation\n"},
        {"unknown encapsulation", DDS_StringPlugin_new, concat({header(7), {1, 0, 0, 0, 0}}),
         "DDS_StringPlugin_deserialize:deserialization error: cdr encapsulation\n"},
        {"string length past the data", DDS_StringPlugin_new, concat({header(1), {9, 0, 0, 0, 'h', 'i', 0}}),
         "DDS_StringPlugin_deserialize:deserialization error: sample\n"},
        {"string longer than the allocation", DDS_StringPlugin_new,
         concat({header(1), {0x01, 0x04, 0, 0}, Octets(1025, 'x')}),
         "DDS_StringPlugin_deserialize:deserialization error: sample\n"},
        {"string without its NUL", DDS_StringPlugin_new, concat({header(1), {2, 0, 0, 0, 'h', 'i'}}),
         "DDS_StringPlugin_deserialize:deserialization error: sample\n"},
        {"octets longer than the allocation", DDS_OctetsPlugin_new,
         concat({header(1), {0x01, 0x08, 0, 0}, Octets(2049, 7)}),
         "DDS_OctetsPlugin_deserialize:value length is greater than alloc size\n"},
        {"octets of negative length", DDS_OctetsPlugin_new, concat({header(1), {0xFF, 0xFF, 0xFF, 0xFF}}),
         "DDS_OctetsPlugin_deserialize:deserialization error: length\n"},
        {"octets past the data", DDS_OctetsPlugin_new, concat({header(1), {5, 0, 0, 0, 1, 2}}),
         "DDS_OctetsPlugin_deserialize:deserialization error: value\n"},
        {"octets without length", DDS_OctetsPlugin_new, concat({header(1), {5, 0}}),
         "DDS_OctetsPlugin_deserialize:deserialization error: length\n"},
        {"keyed string key longer than the key allocation", DDS_KeyedStringPlugin_new,
         concat({header(1), {0x01, 0x04, 0, 0}, Octets(1025, 'k')}),
         "DDS_KeyedStringPlugin_deserialize:deserialization error: key\n"},
        {"keyed string without value", DDS_KeyedStringPlugin_new, concat({header(1), {2, 0, 0, 0, 'k', 0}}),
         "DDS_KeyedStringPlugin_deserialize:deserialization error: value\n"},
        {"keyed octets length past the allocation", DDS_KeyedOctetsPlugin_new,
         concat({header(1), {2, 0, 0, 0, 'k', 0, 0, 0, 0x01, 0x08, 0, 0}}),
         "DDS_KeyedOctetsPlugin_deserialize:value length is greater than alloc size\n"},
    };
}

TEST(BuiltinTypesTest, ReadingRefusesDataThatBreaksItsBounds) {
    for (const HostileCase &c : hostileCases()) {
        SCOPED_TRACE(c.name);
        BuiltinEndpoint reader(c.newPlugin);
        ASSERT_TRUE(reader.attached());
        void *sample = reader.sample<void>();
        ASSERT_NE(sample, nullptr);
        LogCapture capture(&QAVLog_g_maskDds);
        int32_t stopped = -1;
        // The return value, the position and the message are all checked, since a read could fail
        // as expected and still have moved beyond its input.
        EXPECT_FALSE(reader.deserialize(sample, c.input, &stopped));
        // Each input is also the full size of the stream's buffer, so a larger position would mean
        // that the plug-in advanced past the end.
        EXPECT_LE(stopped, (int32_t)c.input.size());
        EXPECT_TRUE(capture.contains(c.log)) << capture.text();
    }
}

TEST(BuiltinTypesTest, ZeroLengthStringReadsAsEmpty) {
    BuiltinEndpoint reader(DDS_KeyedStringPlugin_new);
    ASSERT_TRUE(reader.attached());
    DDS_KeyedString *sample = reader.sample<DDS_KeyedString>();
    ASSERT_NE(sample, nullptr);
    // Both fields start with old text. If a zero length merely skipped the field, the key would
    // still read "old".
    strcpy(sample->key, "old");
    strcpy(sample->value, "old");
    // A zero length has no octets after it, not even a NUL. The value's length word therefore
    // follows directly at offset 4, big-endian 2 for 'v' and its NUL.
    ASSERT_TRUE(reader.deserialize(sample, concat({header(0), {0, 0, 0, 0, 0, 0, 0, 2, 'v', 0}})));
    EXPECT_STREQ(sample->key, "");
    EXPECT_STREQ(sample->value, "v");
}

// ---- keys ----

MIGKeyHash keyHashOf(BuiltinEndpoint &endpoint, const char *key) {
    MIGKeyHash hash{};
    DDS_KeyedString *sample = endpoint.sample<DDS_KeyedString>();
    if (sample == nullptr) {
        // The fatal ASSERT macros return without a value and cannot be used in a function that
        // returns a hash. The failure is recorded and an all-zero hash is returned.
        ADD_FAILURE() << "no sample";
        return hash;
    }
    strcpy(sample->key, key);
    EXPECT_TRUE(endpoint.plugin()->instanceToKeyHash(endpoint.data(), &hash, sample));
    return hash;
}

TEST(BuiltinTypesTest, ShortKeysAreTheirOwnHashAndLongerOnesTheirDigest) {
    // With a maximum key size of 12 the largest serialized key is 4 + 12 = 16 octets, just the
    // size of the hash, so the key is stored as it is. The choice depends on the maximum and not
    // on the key at hand: the same "ab" is digested below, where the maximum is 4 + 1024.
    BuiltinEndpoint shortKeys(DDS_KeyedStringPlugin_new, PRES_TYPEPLUGIN_ENDPOINT_READER,
                              {{"dds.builtin_type.keyed_string.max_key_size", "12", 0}});
    ASSERT_TRUE(shortKeys.attached());
    const MIGKeyHash padded = keyHashOf(shortKeys, "ab");
    // The big-endian length 3, the two letters and the NUL make 7 octets, and zeros fill the other
    // 9.
    const unsigned char expected[16] = {0, 0, 0, 3, 'a', 'b', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(memcmp(padded.value, expected, 16), 0);
    EXPECT_EQ(padded.length, 16u);

    // With the default maximum key size the hash is the MD5 of the same big-endian key.
    BuiltinEndpoint longKeys(DDS_KeyedStringPlugin_new);
    ASSERT_TRUE(longKeys.attached());
    const MIGKeyHash digest = keyHashOf(longKeys, "ab");
    char serializedKey[7] = {0, 0, 0, 3, 'a', 'b', 0};
    QAVCdrStream keyStream{};
    QAVCdrStream_setBuffer(&keyStream, serializedKey, 7);
    // The key was placed in the buffer by hand, so the position is moved to where serializing
    // those 7 octets would have left it before the digest is taken.
    QAVCdrStream_incrementCurrentPosition(&keyStream, 7);
    unsigned char md5[16];
    QAVCdrStream_computeMD5(&keyStream, md5);
    EXPECT_EQ(memcmp(digest.value, md5, 16), 0);
    EXPECT_EQ(digest.length, 16u);
}

TEST(BuiltinTypesTest, SerializedSampleHashesAsItsInstance) {
    for (auto newPlugin : {DDS_KeyedStringPlugin_new, DDS_KeyedOctetsPlugin_new}) {
        BuiltinEndpoint reader(newPlugin);
        ASSERT_TRUE(reader.attached());
        // Both keyed samples start with the key.
        char **sample = reader.sample<char *>();
        ASSERT_NE(sample, nullptr);
        // The 32 characters exceed the 16 octets of a hash, so the key could not be stored there
        // directly. The sample is addressed through its first member, which lets one loop body
        // serve both types.
        strcpy(*sample, "a key longer than sixteen octets");
        MIGKeyHash fromInstance{};
        ASSERT_TRUE(reader.plugin()->instanceToKeyHash(reader.data(), &fromInstance, sample));
        Octets written;
        // The sample is written little-endian while the key hash is built from the big-endian key.
        // Equal hashes therefore show that the key is converted and not digested as it stands in
        // the data.
        ASSERT_TRUE(reader.serialize(sample, 1, &written));
        QAVCdrStream stream{};
        // No byte order is set on this stream. It is left to the encapsulation header at the start
        // of the data to tell how the key is to be read.
        QAVCdrStream_setBuffer(&stream, reinterpret_cast<char *>(written.data()), (int32_t)written.size());
        MIGKeyHash fromData{};
        ASSERT_TRUE(
            reader.plugin()->serializedSampleToKeyHash(reader.data(), &stream, &fromData, 1, nullptr));
        EXPECT_EQ(memcmp(fromData.value, fromInstance.value, 16), 0);
    }
}

TEST(BuiltinTypesTest, KeysMoveBetweenSamplesWithinTheKeyAllocation) {
    BuiltinEndpoint reader(DDS_KeyedOctetsPlugin_new, PRES_TYPEPLUGIN_ENDPOINT_READER,
                           {{"dds.builtin_type.keyed_octets.max_key_size", "8", 0}});
    ASSERT_TRUE(reader.attached());
    DDS_KeyedOctets *instance = reader.sample<DDS_KeyedOctets>();
    DDS_KeyedOctets *holder = reader.sample<DDS_KeyedOctets>();
    ASSERT_TRUE(instance != nullptr && holder != nullptr);
    // Seven characters and the NUL fill the key allocation of 8 completely, the longest key this
    // endpoint accepts.
    strcpy(instance->key, "seven77");
    ASSERT_TRUE(reader.plugin()->instanceToKey(reader.data(), holder, instance));
    EXPECT_STREQ(holder->key, "seven77");

    // A sample without key buffer gets one.
    DDS_KeyedOctets bare{};
    ASSERT_TRUE(reader.plugin()->keyToInstance(reader.data(), &bare, holder));
    EXPECT_STREQ(bare.key, "seven77");
    // The buffer was allocated for a sample that is not from the pool, so the test has to free it.
    DDS_String_free(bare.key);

    // A key of the allocation's size is refused, not copied past the holder's buffer.
    DDS_KeyedOctets tooLong{};
    // Eight characters need nine octets with the NUL, one more than the allocation. The key points
    // to a local array, so it must not be freed.
    char longKey[] = "eight888";
    tooLong.key = longKey;
    LogCapture capture(&QAVLog_g_maskDds);
    EXPECT_FALSE(reader.plugin()->instanceToKey(reader.data(), holder, &tooLong));
    EXPECT_TRUE(capture.contains("DDS_KeyedOctetsPlugin_instance_to_key:!coping key\n")) << capture.text();

    // The serialized key round-trips, and its maximum is the length word and the key buffer.
    char buffer[64] = {};
    QAVCdrStream stream{};
    QAVCdrStream_setBuffer(&stream, buffer, sizeof(buffer));
    // The key is serialized with its own header. The position checked next is 4 for the header, 4
    // for the length word and 8 for the text and NUL, which equals the maximum because this key
    // uses its whole allocation.
    ASSERT_TRUE(reader.plugin()->serializeKey(reader.data(), instance, &stream, 1, 1, 1, nullptr));
    EXPECT_EQ(QAVCdrStream_getCurrentPositionOffset(&stream), 4 + 4 + 8);
    EXPECT_EQ(reader.plugin()->getSerializedKeyMaxSize(reader.data(), 1, 1, 0), 4u + 4u + 8u);
    // The same buffer is read back, so the stream has to return to its start first.
    QAVCdrStream_resetPosition(&stream);
    // The holder still has "seven77" from the earlier copy. Without clearing it the last
    // comparison would pass even if deserializeKey wrote nothing.
    memset(holder->key, 0, 8);
    void *target = holder;
    ASSERT_TRUE(reader.plugin()->deserializeKey(reader.data(), &target, nullptr, &stream, 1, 1, nullptr));
    EXPECT_STREQ(holder->key, "seven77");
}

// ---- sizes and configuration ----

TEST(BuiltinTypesTest, DefaultKeyedOctetsWriterSizes) {
    BuiltinEndpoint writer(DDS_KeyedOctetsPlugin_new, PRES_TYPEPLUGIN_ENDPOINT_WRITER);
    ASSERT_TRUE(writer.attached());
    EXPECT_EQ(writer.sizes()->allocKeySize, 1024);
    EXPECT_EQ(writer.sizes()->allocSize, 2048);
    // Header 4, key length and key up to 1032, then length 4 and 2048 octets.
    EXPECT_EQ(writer.plugin()->getSerializedSampleMaxSize(writer.data(), 1, 1, 0), 3084u);
    // The smallest sample is a header of 4, a key length word of 4, the NUL of an empty key, 3
    // octets of padding and a value length word of 4: 4 + 4 + 1 + 3 + 4 = 16.
    EXPECT_EQ(writer.plugin()->getSerializedSampleMinSize(writer.data(), 1, 1, 0), 16u);
    // This endpoint is of the writer kind, so the sample is created directly instead of being
    // taken through sample(). The destructor does not know about it, and destroySample below must
    // release it before the endpoint is detached.
    DDS_KeyedOctets *sample = static_cast<DDS_KeyedOctets *>(writer.plugin()->createSample(writer.data()));
    ASSERT_NE(sample, nullptr);
    // The 1023 characters leave the last octet of the 1024 for the NUL, so the key and the 2048
    // value octets both reach their maximum.
    memset(sample->key, 'k', 1023);
    sample->length = 2048;
    Octets written;
    // The stream has exactly the computed maximum as its capacity. If the maximum were one octet
    // too small, the largest valid sample would not fit.
    EXPECT_TRUE(writer.serialize(sample, 1, &written, 3084));
    EXPECT_EQ(written.size(), 3084u);
    writer.plugin()->destroySample(writer.data(), sample);

    LogCapture capture(&QAVLog_g_maskDds);
    // An unknown encapsulation id gives a size of 1 together with a message, so a caller cannot
    // recognise the failure by testing for 0.
    EXPECT_EQ(writer.plugin()->getSerializedSampleMaxSize(writer.data(), 1, 5, 0), 1u);
    EXPECT_TRUE(
        capture.contains("DDS_KeyedOctetsPlugin_get_serialized_sample_max_size:invalid encapsulation id 5\n"))
        << capture.text();
}

TEST(BuiltinTypesTest, SizesAtAnUnalignedStart) {
    BuiltinEndpoint reader(DDS_KeyedStringPlugin_new);
    ASSERT_TRUE(reader.attached());
    DDS_KeyedString *sample = reader.sample<DDS_KeyedString>();
    ASSERT_NE(sample, nullptr);
    strcpy(sample->key, "abcd");
    strcpy(sample->value, "hi");
    // From offset 1 without header: to 4, key 4 + 5 to 13, to 16, value 4 + 3 to 23.
    EXPECT_EQ(reader.plugin()->getSerializedSampleSize(reader.data(), 0, 1, 1, sample), 22u);
    // The first 3 octets align offset 1 to 4. No padding is needed between key and value, because
    // a full key of 1024 octets ends on a multiple of 4.
    EXPECT_EQ(reader.plugin()->getSerializedSampleMaxSize(reader.data(), 0, 1, 1),
              3u + 4u + 1024u + 4u + 1024u);
}

TEST(BuiltinTypesTest, SizePropertiesOutOfBoundsFailTheAttach) {
    LogCapture capture(&QAVLog_g_maskDds);
    // The requested allocation of 2048 is twice the string type's default of 1024. The participant
    // refuses it, and the constructor returns before it tries the endpoint.
    BuiltinEndpoint participant(DDS_StringPlugin_new, PRES_TYPEPLUGIN_ENDPOINT_READER,
                                {{"dds.builtin_type.string.alloc_size", "2048", 0}});
    EXPECT_EQ(participant.participantData(), nullptr);
    EXPECT_TRUE(capture.contains(
        "DDS_StringPlugin_on_participant_attached:ERROR: Failed to initialize participant data\n"))
        << capture.text();

    // Clearing removes the participant's message, so the next check can be met only by what the
    // second attach logs.
    capture.clear();
    // The setting is given to the endpoint alone. The participant attaches normally and only the
    // endpoint fails, which also exercises the destructor with participant data but no endpoint
    // data.
    BuiltinEndpoint writer(DDS_OctetsPlugin_new, PRES_TYPEPLUGIN_ENDPOINT_WRITER, {},
                           {{"dds.builtin_type.octets.max_size", "100", 0}});
    EXPECT_NE(writer.participantData(), nullptr);
    EXPECT_FALSE(writer.attached());
    EXPECT_TRUE(
        capture.contains("DDS_OctetsPlugin_on_endpoint_attached:ERROR: Failed to initialize endpoint data\n"))
        << capture.text();

    // An endpoint may lower its allocation below the participant's maximum.
    BuiltinEndpoint lowered(DDS_OctetsPlugin_new, PRES_TYPEPLUGIN_ENDPOINT_READER, {},
                            {{"dds.builtin_type.octets.alloc_size", "16", 0}});
    ASSERT_TRUE(lowered.attached());
    EXPECT_EQ(lowered.sizes()->allocSize, 16);
    // Lowering the allocation to 16 leaves the maximum at the participant's 2048, so the two sizes
    // have to be kept as separate values.
    EXPECT_EQ(lowered.sizes()->maxSize, 2048);
}

TEST(BuiltinTypesTest, ParticipantTypeCodeCarriesTheParticipantsMaxima) {
    BuiltinEndpoint endpoint(DDS_KeyedStringPlugin_new, PRES_TYPEPLUGIN_ENDPOINT_READER,
                             {{"dds.builtin_type.keyed_string.max_key_size", "12", 0},
                              {"dds.builtin_type.keyed_string.max_size", "300", 0}});
    ASSERT_TRUE(endpoint.attached());
    const PRESTypePluginBuiltinTypeConfig *config =
        DDS_BuiltinTypePlugin_getParticipantConfig(endpoint.participantData());
    ASSERT_NE(config, nullptr);
    const DDS_TypeCode *clone = config->typeCode;
    ASSERT_NE(clone, nullptr);
    // The maxima must go into a copy. The table's type code is static, so bounds written into it
    // would also be seen by participants configured differently.
    ASSERT_NE(clone, endpoint.plugin()->typeCode);
    EXPECT_STREQ(clone->name, "DDS::KeyedString");
    ASSERT_EQ(clone->member_count, 2u);
    EXPECT_STREQ(clone->members[0].name, "key");
    EXPECT_EQ(clone->members[0].flags & DDS_TypeCodeMember_FLAG_KEY, DDS_TypeCodeMember_FLAG_KEY);
    // The type code's bounds are the configured sizes as given, 12 for the key and 300 for the
    // value.
    EXPECT_EQ(clone->members[0].type->length, 12u);
    EXPECT_EQ(clone->members[1].type->length, 300u);
    // The static type code keeps its bounds of 0.
    EXPECT_EQ(endpoint.plugin()->typeCode->members[0].type->length, 0u);
    EXPECT_EQ(endpoint.plugin()->typeCode->members[1].type->length, 0u);
}

TEST(BuiltinTypesTest, TablesCarryTheirTypeAndKey) {
    struct {
        PRESTypePlugin *(*newPlugin)(void);
        const char *typeName;
        const char *(*getTypeName)(void);
        int32_t keyKind;
    } cases[] = {
        {DDS_StringPlugin_new, "DDS::String", DDS_StringTypeSupport_get_type_name, PRES_TYPEPLUGIN_NO_KEY},
        {DDS_OctetsPlugin_new, "DDS::Octets", DDS_OctetsTypeSupport_get_type_name, PRES_TYPEPLUGIN_NO_KEY},
        {DDS_KeyedStringPlugin_new, "DDS::KeyedString", DDS_KeyedStringTypeSupport_get_type_name,
         PRES_TYPEPLUGIN_USER_KEY},
        {DDS_KeyedOctetsPlugin_new, "DDS::KeyedOctets", DDS_KeyedOctetsTypeSupport_get_type_name,
         PRES_TYPEPLUGIN_USER_KEY},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.typeName);
        // The table is used without being attached, so the test owns it and frees it at the end of
        // each round.
        PRESTypePlugin *plugin = c.newPlugin();
        ASSERT_NE(plugin, nullptr);
        EXPECT_STREQ(plugin->typeName, c.typeName);
        EXPECT_STREQ(c.getTypeName(), c.typeName);
        EXPECT_STREQ(plugin->typeCode->name, c.typeName);
        EXPECT_EQ(plugin->getKeyKind(), c.keyKind);
        // The key slots are filled only for keyed types. Code that drives a table has to look at
        // the key kind, or test the pointer, before it calls them.
        const bool keyed = c.keyKind == PRES_TYPEPLUGIN_USER_KEY;
        EXPECT_EQ(plugin->instanceToKeyHash != nullptr, keyed);
        EXPECT_EQ(plugin->serializeKey != nullptr, keyed);
        // This slot is null for the keyed types as well, so a key kind of user key does not mean
        // that every key function is present.
        EXPECT_EQ(plugin->serializedSampleToKey, nullptr);
        EXPECT_EQ(plugin->tag, PRES_TYPEPLUGIN_TAG_DEFAULT);
        EXPECT_TRUE(PRESTypePlugin_isBuiltinType(plugin));
        QAVOsapiHeap_freeStructure(plugin);
    }
}

// ---- copies and sequences ----

TEST(BuiltinTypesTest, CopySlotFillsMissingBuffersAndRefusesWhatDoesNotFit) {
    BuiltinEndpoint reader(DDS_KeyedStringPlugin_new, PRES_TYPEPLUGIN_ENDPOINT_READER,
                           {{"dds.builtin_type.keyed_string.max_size", "8", 0}});
    ASSERT_TRUE(reader.attached());
    char key[] = "key";
    char value[] = "value";
    // The source points to local arrays and owns nothing. Only the destination's buffers are freed
    // at the end.
    DDS_KeyedString source{key, value};
    // Both pointers start as null, so the copy has to allocate them. The size given to the
    // endpoint, 8 for the value, then limits what may be copied.
    DDS_KeyedString destination{};
    ASSERT_TRUE(reader.plugin()->copySample(reader.data(), &destination, &source));
    EXPECT_STREQ(destination.key, "key");
    EXPECT_STREQ(destination.value, "value");

    // Eight characters and the NUL need nine octets, one more than the maximum of 8.
    char tooLong[] = "12345678";
    source.value = tooLong;
    LogCapture capture(&QAVLog_g_maskDds);
    EXPECT_FALSE(reader.plugin()->copySample(reader.data(), &destination, &source));
    // A refused copy leaves the earlier value in place and does not store a shortened text.
    EXPECT_STREQ(destination.value, "value");
    EXPECT_TRUE(capture.contains("DDS_KeyedStringPlugin_copy:ERROR: Failed to copy sample\n"))
        << capture.text();
    DDS_String_free(destination.key);
    DDS_String_free(destination.value);
}

TEST(BuiltinTypesTest, CopiesNeedBothSides) {
    LogCapture capture(&QAVLog_g_maskDds);
    DDS_Octets empty{};
    EXPECT_FALSE(DDS_Octets_copy(nullptr, &empty));
    DDS_String none = nullptr;
    EXPECT_FALSE(DDS_String_copy(&none, &none));
    DDS_Octet octets[2] = {1, 2};
    DDS_Octets source{2, octets};
    // Unlike the copySample slot tested above, this function does not allocate a missing buffer.
    // The caller has to provide one before copying.
    EXPECT_FALSE(DDS_Octets_copy(&empty, &source));  // no destination buffer
    EXPECT_TRUE(capture.contains("DDS_Octets_copy:ERROR: Failed to copy sample\n")) << capture.text();
    EXPECT_TRUE(capture.contains("DDS_String_copy:ERROR: Failed to copy sample\n")) << capture.text();
}

TEST(BuiltinTypesTest, SequencesTakeAndGiveBackALoan) {
    LogCapture capture(&QAVLog_g_maskDds);
    DDS_KeyedOctetsSeq seq = DDS_SEQUENCE_INITIALIZER;
    DDS_KeyedOctets samples[2] = {};
    DDS_KeyedOctets *pointers[2] = {&samples[0], &samples[1]};
    // A fresh sequence owns its empty buffer, so there is no loan to give back and the call is
    // refused with a message.
    EXPECT_FALSE(DDS_KeyedOctetsSeq_unloan(&seq));
    EXPECT_TRUE(capture.contains("DDS_KeyedOctetsSeq_unloan:!assert buffer must be loaned\n"))
        << capture.text();
    // The length 3 is above the maximum of 2. The refusal leaves the sequence untouched, otherwise
    // the valid loan that follows would fail.
    EXPECT_FALSE(DDS_KeyedOctetsSeq_loan_discontiguous(&seq, pointers, 3, 2));
    ASSERT_TRUE(DDS_KeyedOctetsSeq_loan_discontiguous(&seq, pointers, 2, 2));
    // While the loan lasts the sequence holds the caller's pointer array itself and does not own
    // it, so the array must outlive the loan.
    EXPECT_FALSE(seq.owned);
    EXPECT_EQ(seq.discontiguous_buffer, pointers);
    // The length may move between 0 and the loaned maximum of 2, so 1 is accepted while 3 and -1
    // are refused.
    EXPECT_TRUE(DDS_KeyedOctetsSeq_set_length(&seq, 1));
    EXPECT_FALSE(DDS_KeyedOctetsSeq_set_length(&seq, 3));
    EXPECT_FALSE(DDS_KeyedOctetsSeq_set_length(&seq, -1));
    // The loan is returned although the length is still 1. Afterwards the sequence owns its
    // storage again and is empty, as the checks of length and maximum show.
    ASSERT_TRUE(DDS_KeyedOctetsSeq_unloan(&seq));
    EXPECT_TRUE(seq.owned);
    EXPECT_EQ(seq.length, 0);
    EXPECT_EQ(seq.maximum, 0);

    DDS_OctetsSeq octetsSeq = DDS_SEQUENCE_INITIALIZER;
    DDS_KeyedStringSeq stringSeq = DDS_SEQUENCE_INITIALIZER;
    EXPECT_TRUE(DDS_OctetsSeq_set_length(&octetsSeq, 0));
    // A new sequence has a maximum of 0. Setting its length does not allocate, so 0 is the only
    // length it accepts.
    EXPECT_FALSE(DDS_KeyedStringSeq_set_length(&stringSeq, 1));
}

}  // namespace
